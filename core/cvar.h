// Console variables: static records owned by their modules, registered into one sorted list.
#pragma once
#include <cstdint>
#include <cstdio>

struct ConsoleVariable {
    const char* name;
    const char* string;        // initial literal, then a zone copy
    int32_t archive;
    int32_t server;
    float value;
    ConsoleVariable* next;
    const char* defaultString;
    void (*onChange)();
};

void Cvar_Init();
void Cvar_RegisterVariable(ConsoleVariable* variable, void (*onChange)());
ConsoleVariable* Cvar_FindVar(const char* name);
float Cvar_VariableValue(const char* name);
const char* Cvar_VariableString(const char* name);
const char* Cvar_CompleteVariable(const char* partial);
void Cvar_Set(const char* name, const char* value);
void Cvar_SetValue(const char* name, float value);
void Cvar_Reset(const char* name);
int Cvar_Command();
void Cvar_WriteVariables(FILE* file);
