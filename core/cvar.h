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

// Head of the registered variables, ascending byte order of names.
extern ConsoleVariable* cvar_vars;

// What Cvar_Set reaches above the core; the host fills these. Null hooks do nothing.
struct CvarHooks {
    bool (*serverActive)();                      // a local server is running
    void (*printToAllClients)(const char* text);  // announce to every player of it
    bool (*keysToMenu)();                        // key input goes to a menu
};
extern CvarHooks cvar_hooks;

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

// Forgets every registration (tests that restart memory); records keep their fields.
void Cvar_ClearState();
