// State shared by the VM's own files only.
#pragma once
#include <bit>
#include <cstdint>

#include "server/vm/progs.h"

// Entity values are checked without a division: v * inverse (of the odd part of the edict
// size, mod 2^32) rotated right by the size's power of two is the entity number when v is
// a multiple of the size, and at least 2^(32 - shift) otherwise.
extern uint32_t pr_edictInverse;
extern int pr_edictShift;
// floor(2^64 / edict size) + 1: (p * magic) >> 64 is p / size for every 32-bit p.
extern uint64_t pr_edictMagic;

inline uint32_t PR_EntityIndex(uint32_t value) { return std::rotr(value * pr_edictInverse, pr_edictShift); }
inline uint32_t PR_EdictOf(uint32_t byteOffset)
{
    return uint32_t((static_cast<unsigned __int128>(byteOffset) * pr_edictMagic) >> 64);
}

// The temporary text of the formatting builtins; it lives on the hunk beside the program
// so that its string value is a plain offset.
constexpr int PR_TEMP_STRING_SIZE = 128;
extern char* pr_tempString;

// Words per value type, for the all-zero tests of printing and saving.
inline int PR_TypeWords(int type) { return (type & ~DEF_SAVEGLOBAL) == ev_vector ? 3 : 1; }
