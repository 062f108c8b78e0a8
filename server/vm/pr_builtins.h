// The builtins: native functions the game logic calls by number (a function whose first
// statement is -n is builtin n).
#pragma once
#include "server/vm/progs.h"

using BuiltinFunction = void (*)();

constexpr int BUILTIN_COUNT = 79;
extern BuiltinFunction BuiltinTable[BUILTIN_COUNT];
extern const int pr_numBuiltins;

// Arguments and results in the parameter and return words.
inline float& G_FLOAT(int o) { return pr_globals[o].f; }
inline int32_t& G_INT(int o) { return pr_globals[o].i; }
inline float* G_VECTOR(int o) { return &pr_globals[o].f; }
inline const char* G_STRING(int o) { return PR_GetString(pr_globals[o].i); }
// A checked entity argument ("bad entity" otherwise).
inline Edict* G_EDICT(int o) { return PR_CheckEdict(pr_globals[o].i); }
inline void RETURN_EDICT(const Edict* e) { G_INT(OFS_RETURN) = EDICT_TO_PROG(e); }
