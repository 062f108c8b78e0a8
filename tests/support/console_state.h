// Starting commands and variables over with the memory they live in. A variable registered
// again copies its current text, which by then lies in the old zone and may hold what a
// test set (before the host is up, a set also moves the default): so each variable is put
// back to the text it was registered with first.
#pragma once
#include "core/cmd.h"
#include "core/cvar.h"

#include <map>
#include <string>

namespace consolestate {
inline std::map<const ConsoleVariable*, std::string> registeredTexts;
}

// Remembers the text of each variable not yet remembered: call it right after the
// registrations, before a test sets anything.
inline void RememberVariableTexts()
{
    for (ConsoleVariable* v = cvar_vars; v; v = v->next)
        consolestate::registeredTexts.try_emplace(v, v->string);
}

// Forgets every command and variable, each variable back at its remembered text; call it
// before the memory starts over.
inline void ForgetCommandsAndVariables()
{
    RememberVariableTexts();
    for (ConsoleVariable* v = cvar_vars; v; v = v->next)
        v->string = consolestate::registeredTexts.at(v).c_str();
    Cmd_ClearState();
    Cvar_ClearState();
}
