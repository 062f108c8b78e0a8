/*
 * Keeps the registered console variables in one linked list sorted by name and sends later changes
 * through Cvar_Set. That call replaces the text, derives the float from it, and only then notifies
 * players, the change callback and a captured remote reply. The toggle, cycle and reset commands,
 * as well as a variable name typed as a command, all end there. A variable must be registered
 * before it can be set, because the lookup sees only the list.
 */
#include "core/cvar.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

ConsoleVariable* cvar_vars;
CvarHooks cvar_hooks;

ConsoleVariable* Cvar_FindVar(const char* name)
{
    for (ConsoleVariable* v = cvar_vars; v; v = v->next)
        if (!strcmp(name, v->name))
            return v;
    return nullptr;
}

float Cvar_VariableValue(const char* name)
{
    ConsoleVariable* v = Cvar_FindVar(name);
    return v ? COM_StringToFloat(v->string) : 0;
}

const char* Cvar_VariableString(const char* name)
{
    ConsoleVariable* v = Cvar_FindVar(name);
    return v ? v->string : "";
}

const char* Cvar_CompleteVariable(const char* partial)
{
    size_t len = strlen(partial);
    if (!len)
        return nullptr;
    for (ConsoleVariable* v = cvar_vars; v; v = v->next)
        if (!strncmp(partial, v->name, len))
            return v->name;
    return nullptr;
}

// A refused variable stays out of the list with its initial text untouched, so Cvar_Set can't find
// it and won't pass a literal to Z_Free. The current and default texts are separate copies because
// each is freed on its own.
void Cvar_RegisterVariable(ConsoleVariable* variable, void (*onChange)())
{
    if (Cvar_FindVar(variable->name)) {
        Con_Printf("Can't register variable %s, already defined\n", variable->name);
        return;
    }
    if (Cmd_Exists(variable->name)) {
        Con_Printf("Cvar_RegisterVariable: %s is a command\n", variable->name);
        return;
    }
    const char* initial = variable->string;
    variable->string = COM_CopyString(initial);
    variable->value = COM_StringToFloat(variable->string);
    variable->defaultString = COM_CopyString(initial);

    // Walking the address of each link lets one store handle the empty list, the front, the middle
    // and the end alike.
    ConsoleVariable** at = &cvar_vars;
    while (*at && strcmp((*at)->name, variable->name) < 0)
        at = &(*at)->next;
    variable->next = *at;
    *at = variable;
    variable->onChange = onChange;
}

// Replaces a zone text; the new text may be the old one, so copy before freeing.
static void ReplaceText(const char** slot, const char* text)
{
    char* copy = COM_CopyString(text);
    Z_Free(const_cast<char*>(*slot));
    *slot = copy;
}

// A remote-console reply being captured also learns what was set.
static void CaptureForRcon(const char* name, const char* text)
{
    SizeBuffer* reply = con_printCapture;
    if (!reply)
        return;
    // Signed arithmetic: long texts must not wrap the room test around.
    int64_t room = static_cast<int64_t>(reply->maxSize) - static_cast<int64_t>(strlen(name)) -
                   static_cast<int64_t>(strlen(text)) - 64;
    // The 64 spare bytes cover the fixed wording (13 characters) and the terminator. With maxSize
    // 8192, a 7-letter name and a 3-letter text, the line is added only while curSize is below
    // 8118.
    if (reply->curSize >= room)
        return;
    SZ_Print(reply, "\"");
    SZ_Print(reply, name);
    SZ_Print(reply, "\" set to \"");
    SZ_Print(reply, text);
    SZ_Print(reply, "\"\n");
}

// An out-of-range value goes back through Cvar_Set, which calls this again with the limit. Setting
// 500 stores "400", the inner call queues the message for 400, and the outer one returns without a
// second message.
static void ApplyLag(ConsoleVariable* var)
{
    float v = var->value;
    if (v < 0) {
        Cvar_Set(var->name, "0");
        return;
    }
    if (v > 400) {
        Cvar_Set(var->name, "400");
        return;
    }
    if (v == 0 && cvar_hooks.keysToMenu && cvar_hooks.keysToMenu())
        return;
    char line[64];
    snprintf(line, sizeof line, "say \"%cping +%d%c\"\n", 157, COM_FloatToInt(v), 159);
    Cbuf_AddText(line);
}

void Cvar_Set(const char* name, const char* value)
{
    ConsoleVariable* var = Cvar_FindVar(name);
    if (!var) {
        Con_Printf("Cvar_Set: variable %s not found\n", name);
        return;
    }
    // Must be taken before ReplaceText, which frees the old text.
    bool changed = strcmp(var->string, value) != 0;
    ReplaceText(&var->string, value);
    var->value = COM_StringToFloat(var->string);
    // Until the host is initialised, each set also moves the default, so Cvar_Reset later returns
    // to the last start-up value.
    if (!host_initialized)
        ReplaceText(&var->defaultString, var->string);

    if (var->server == 1 && changed && cvar_hooks.serverActive && cvar_hooks.serverActive() &&
        cvar_hooks.printToAllClients) {
        std::string text = std::string("\"") + var->name + "\" changed to \"" + var->string + "\"\n";
        cvar_hooks.printToAllClients(text.c_str());
    }
    if (var->onChange && changed)
        var->onChange();

    // A callback may have run commands since: name and value may be gone, var is not.
    CaptureForRcon(var->name, var->string);

    // Not tied to changed: setting the same lag again queues the message again.
    if (!strcmp(var->name, "ks_lag"))
        ApplyLag(var);
}

void Cvar_SetValue(const char* name, float value)
{
    char text[64];
    // Whole numbers are written without decimals: 3 becomes "3", 0.5 becomes "0.500000". The limit
    // is 2^31, the first float past int's range, so the cast stays defined; larger values,
    // infinities and NaN take the %f branch.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 2147483648.0f)
        snprintf(text, sizeof text, "%d", static_cast<int>(value));
    else
        snprintf(text, sizeof text, "%f", static_cast<double>(value));
    Cvar_Set(name, text);
}

void Cvar_Reset(const char* name)
{
    ConsoleVariable* var = Cvar_FindVar(name);
    if (!var) {
        Con_Printf("variable \"%s\" not found\n", name);
        return;
    }
    Cvar_Set(var->name, var->defaultString);
}

// Returns 0 when the first word names no variable, leaving the caller to deal with it. Only the
// first argument is used as the value, so one with spaces has to arrive as a single argument.
int Cvar_Command()
{
    ConsoleVariable* v = Cvar_FindVar(Cmd_Argv(0));
    if (!v)
        return 0;
    if (Cmd_Argc() == 1) {
        Con_Printf("\"%s\" is \"%s\"\n", v->name, v->string);
        return 1;
    }
    Cvar_Set(v->name, Cmd_Argv(1));
    return 1;
}

void Cvar_WriteVariables(FILE* file)
{
    fprintf(file, "\n// Variables\n\n");
    for (ConsoleVariable* v = cvar_vars; v; v = v->next)
        if (v->archive)
            fprintf(file, "%s \"%s\"\n", v->name, v->string);
}

void Cvar_ClearState()
{
    cvar_vars = nullptr;
}

// ---- commands ----

namespace {

void Cvar_List_f()
{
    const char* prefix = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
    size_t plen = prefix ? strlen(prefix) : 0;
    int count = 0;
    Con_Printf("\n");
    for (ConsoleVariable* v = cvar_vars; v; v = v->next) {
        if (prefix && strncmp(v->name, prefix, plen))
            continue;
        Con_Printf("%s is [%s]\n", v->name, v->string);
        count++;
    }
    Con_Printf("\n%i cvar(s)", count);
    if (prefix)
        Con_Printf(" beginning with \"%s\"", prefix);
    Con_Printf("\n\n");
}

void Cvar_Toggle_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("toggle <cvar> : toggle cvar\n");
        return;
    }
    // Any non-zero value counts as on, so 0.5 toggles to "0". An unknown name reads as 0 and is
    // then reported by Cvar_Set.
    Cvar_Set(Cmd_Argv(1), Cvar_VariableValue(Cmd_Argv(1)) ? "0" : "1");
}

// In the variable's own precision; beyond float range only an infinity can match.
float ToFloat(double v)
{
    // Converting a finite double beyond float's range is undefined, so such values don't reach the
    // cast.
    if (std::isnan(v) || std::fabs(v) <= FLT_MAX)
        return static_cast<float>(v);
    return v > 0 ? INFINITY : -INFINITY;
}

void Cvar_Cycle_f()
{
    int argc = Cmd_Argc();
    if (argc < 3) {
        Con_Printf("cycle <cvar> <value list>: cycle cvar through a list of values\n");
        return;
    }
    ConsoleVariable* var = Cvar_FindVar(Cmd_Argv(1));
    int i = 2;
    // For "cycle x 1 2 3" argc is 5. A current value of 2 stops at i = 3 and argument 4, "3", is
    // next; a value of 3 stops at i = 4, where i + 1 is no longer below argc, so argument 2, "1",
    // is used.
    for (; var && i < argc; i++) {
        const char* candidate = Cmd_Argv(i);
        double number = atof(candidate);
        // Zero readings ("0", words) compare as text, the rest as numbers.
        if (number == 0 ? !strcmp(candidate, var->string) : ToFloat(number) == var->value)
            break;
    }
    // No match, or a match on the last value, wraps to the first.
    const char* next = var && i + 1 < argc ? Cmd_Argv(i + 1) : Cmd_Argv(2);
    Cvar_Set(Cmd_Argv(1), next);
}

void Cvar_Reset_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("reset <cvar> : reset cvar to default\n");
        return;
    }
    Cvar_Reset(Cmd_Argv(1));
}

void Cvar_ResetAll_f()
{
    for (ConsoleVariable* v = cvar_vars; v; v = v->next)
        Cvar_Reset(v->name);
}

}  // namespace

void Cvar_Init()
{
    Cmd_AddCommand("cvarlist", Cvar_List_f);
    Cmd_AddCommand("toggle", Cvar_Toggle_f);
    Cmd_AddCommand("cycle", Cvar_Cycle_f);
    Cmd_AddCommand("resetcvar", Cvar_Reset_f);
    Cmd_AddCommand("resetall", Cvar_ResetAll_f);
}
