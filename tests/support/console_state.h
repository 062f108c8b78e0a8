// Forgets every command and variable before the memory they live in starts over, with
// each variable's text back at its default, so that registering it again starts afresh
// instead of copying a text out of the old zone.
#pragma once
#include "core/cmd.h"
#include "core/cvar.h"

#include <map>
#include <string>

inline void ForgetCommandsAndVariables()
{
    static std::map<const ConsoleVariable*, std::string> defaults;
    for (ConsoleVariable* v = cvar_vars; v; v = v->next) {
        std::string& text = defaults[v];
        text = v->defaultString ? v->defaultString : v->string;
        v->string = text.c_str();
    }
    Cmd_ClearState();
    Cvar_ClearState();
}
