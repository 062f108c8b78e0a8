// Interim: replaced by the console-variable module.
#include "core/cvar.h"
#include "core/console.h"
#include <cstdlib>
void Cvar_RegisterVariable(ConsoleVariable* v, void (*cb)()) { v->value = (float)atof(v->string); v->onChange = cb; }
float Cvar_VariableValue(const char*) { return 0; }
void Cvar_SetValue(const char*, float) {}
void Cvar_Set(const char*, const char*) {}
