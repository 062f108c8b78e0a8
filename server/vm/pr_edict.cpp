// Entities: allocation, the map's entity text, printing and the save-game blocks.
#include "server/vm/progs.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "server/vm/pr_internal.h"
#include "server/vm/vm_world.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps the entity records, one block of equal-sized slots starting at pr_edicts, and turns their
// fields and the program's globals into text and back. ED_LoadFromFile drives the map load: for
// each block of text it takes a record, has ED_ParseEdict fill it key by key through
// ED_ParseKeyValue, drops it if the mode or skill rules it out, and otherwise runs the function
// named after its class. ED_Write and ED_WriteGlobals produce the quoted pairs that ED_ParseEdict
// and ED_ParseGlobals read back. Names are resolved through the program's definitions, so a
// program must be loaded first.
constexpr int SPAWNFLAG_NOT_EASY = 256;
constexpr int SPAWNFLAG_NOT_MEDIUM = 512;
constexpr int SPAWNFLAG_NOT_HARD = 1024;
constexpr int SPAWNFLAG_NOT_DEATHMATCH = 2048;
constexpr int MOVETYPE_STEP = 4;

Edict* EdictAt(int n) { return reinterpret_cast<Edict*>(pr_edicts + size_t(n) * size_t(pr_edictSize)); }

// Vector parts ("origin_x") and empty names are not printed or saved on their own.
bool SkipFieldName(const char* name)
{
    size_t len = strlen(name);
    return len >= 2 && name[len - 2] == '_';
}

// Looks at the raw bits over as many words as the type has, so a float of -0.0, whose sign bit is
// set, counts as a value and is printed and saved.
bool AllZero(const VmWord* v, int type)
{
    for (int j = 0; j < PR_TypeWords(type); j++)
        if (v[j].i)
            return false;
    return true;
}

const char* FunctionName(VmFunction f)
{
    if (f < 0 || f >= pr_header.functionCount)
        return nullptr;
    return pr_strings + pr_functions[f].name;
}

}  // namespace

// ---- numbers ----

Edict* EDICT_NUM(int n)
{
    if (n < 0 || n >= MAX_EDICTS || !pr_edicts)
        Sys_FatalError("EDICT_NUM: bad number %i", n);
    return EdictAt(n);
}

// The reverse of EDICT_NUM, but stricter: the pointer must hit the start of a record in use. If
// records were 400 bytes, a distance of 1200 would give 3, while 1210 would fail on its remainder
// of 10.
int NUM_FOR_EDICT(const Edict* e)
{
    ptrdiff_t d = reinterpret_cast<const uint8_t*>(e) - pr_edicts;
    if (!pr_edicts || d < 0 || d % pr_edictSize != 0 || d / pr_edictSize >= pr_numEdicts)
        Sys_FatalError("NUM_FOR_EDICT: bad pointer");
    return int(d / pr_edictSize);
}

int ED_EntityNumber(VmEntity value)
{
    if (!pr_edicts)
        return -1;
    uint32_t n = PR_EntityIndex(uint32_t(value));
    return n < uint32_t(MAX_EDICTS) ? int(n) : -1;
}

Edict* PR_CheckEdict(VmEntity value)
{
    int n = ED_EntityNumber(value);
    if (n < 0)
        PR_RunError("bad entity");
    return EdictAt(n);
}

// ---- allocation ----

void ED_ClearEdict(Edict* e)
{
    // Wipes the field words but not the header in front of them, where just the free mark is reset
    // and freeTime keeps its old value.
    memset(ED_FieldWords(e), 0, size_t(pr_header.entityFieldCount) * 4);
    e->free = 0;
}

// Takes the first free record that has rested long enough and extends the used range when there is
// none. A record freed at 10.0 can be reused once the time is past 10.5; one freed before time 2
// can be reused at once.
Edict* ED_Alloc()
{
    int i;
    // Record 0 is the world and the next ones belong to the clients, so with 4 clients the search
    // starts at 5.
    for (i = PR_MaxClients() + 1; i < pr_numEdicts; i++) {
        Edict* e = EDICT_NUM(i);
        // A record freed a moment ago may still be in clients' interpolation.
        if (e->free && (e->freeTime < 2 || PR_ServerTime() - e->freeTime > 0.5)) {
            ED_ClearEdict(e);
            return e;
        }
    }
    if (i >= MAX_EDICTS)
        Sys_FatalError("ED_Alloc: no free edicts");
    pr_numEdicts = i + 1;
    Edict* e = EDICT_NUM(i);
    ED_ClearEdict(e);
    return e;
}

// The slot stays in the block and pr_numEdicts does not shrink. Fields not reset here, such as
// class_name, keep their values until ED_ClearEdict runs on reuse.
void ED_Free(Edict* ed)
{
    pr_world.unlinkEdict(ed);
    ed->free = 1;
    EntityFields& v = ed->v;
    v.model = 0;
    v.take_damage = 0;
    v.model_index = 0;
    v.colormap = 0;
    v.skin = 0;
    v.frame = 0;
    Vec_Clear(v.origin);
    Vec_Clear(v.angles);
    v.next_think = -1;
    v.solid = 0;
    ed->freeTime = float(PR_ServerTime());
}

// ---- values as text ----

const char* PR_ValueString(int type, const VmWord* val)
{
    // The one buffer is reused by each call, so a result must be printed or copied before the next
    // call. Floats are rounded to one decimal here; PR_SaveValueString makes the text meant for
    // reading back.
    static char line[256];
    type &= ~DEF_SAVEGLOBAL;
    switch (type) {
    case ev_void:
        COM_FormatBounded(line, sizeof line, "void");
        break;
    case ev_string:
        COM_FormatBounded(line, sizeof line, "%s", PR_GetString(val->i));
        break;
    case ev_float:
        COM_FormatBounded(line, sizeof line, "%5.1f", val->f);
        break;
    case ev_vector:
        COM_FormatBounded(line, sizeof line, "'%5.1f %5.1f %5.1f'", val[0].f, val[1].f, val[2].f);
        break;
    case ev_entity: {
        int n = ED_EntityNumber(val->i);
        if (n >= 0)
            COM_FormatBounded(line, sizeof line, "entity %i", n);
        else
            COM_FormatBounded(line, sizeof line, "bad entity %i", val->i);
        break;
    }
    case ev_field: {
        const ProgsDef* d = ED_FieldAtOffset(val->i);
        if (d)
            COM_FormatBounded(line, sizeof line, ".%s", pr_strings + d->name);
        else
            COM_FormatBounded(line, sizeof line, ".<field %i>", val->i);
        break;
    }
    case ev_function: {
        const char* name = FunctionName(val->i);
        if (name)
            COM_FormatBounded(line, sizeof line, "%s()", name);
        else
            COM_FormatBounded(line, sizeof line, "bad function %i", val->i);
        break;
    }
    case ev_pointer:
        COM_FormatBounded(line, sizeof line, "pointer");
        break;
    default:
        COM_FormatBounded(line, sizeof line, "bad type %i", type);
        break;
    }
    return line;
}

// Writes values in the form ED_ParseKeyValue takes: a vector as three bare numbers, an entity as
// its record number, a field or function by name. Names are used because offsets and function
// numbers can shift when the program is rebuilt.
const char* PR_SaveValueString(int type, const VmWord* val)
{
    static char line[256];
    type &= ~DEF_SAVEGLOBAL;
    switch (type) {
    case ev_void:
        COM_FormatBounded(line, sizeof line, "void");
        break;
    case ev_string:
        COM_FormatBounded(line, sizeof line, "%s", PR_GetString(val->i));
        break;
    case ev_float:
        COM_FormatBounded(line, sizeof line, "%f", val->f);
        break;
    case ev_vector:
        COM_FormatBounded(line, sizeof line, "%f %f %f", val[0].f, val[1].f, val[2].f);
        break;
    case ev_entity:
        // A bad value saves as the world rather than as a number the loader refuses.
        COM_FormatBounded(line, sizeof line, "%i", ED_EntityNumber(val->i) > 0 ? ED_EntityNumber(val->i) : 0);
        break;
    case ev_field: {
        const ProgsDef* d = ED_FieldAtOffset(val->i);
        COM_FormatBounded(line, sizeof line, "%s", d ? pr_strings + d->name : "");
        break;
    }
    case ev_function: {
        const char* name = FunctionName(val->i);
        COM_FormatBounded(line, sizeof line, "%s", name ? name : "");
        break;
    }
    default:
        COM_FormatBounded(line, sizeof line, "bad type %i", type);
        break;
    }
    return line;
}

namespace {

// "%i(name)value" or "%i(?]", padded to 20 characters and one more space.
const char* PaddedGlobal(char (&line)[128], int offset, bool withValue)
{
    // The range test comes before the lookup because the offset can be a raw statement operand.
    const ProgsDef* def = offset >= 0 && offset < pr_header.globalCount ? ED_GlobalAtOffset(offset) : nullptr;
    if (!def)
        COM_FormatBounded(line, sizeof line, "%i(?]", offset);
    else if (withValue)
        COM_FormatBounded(line, sizeof line, "%i(%s)%s", offset, pr_strings + def->name,
                          PR_ValueString(def->type, &pr_globals[def->offset]));
    else
        COM_FormatBounded(line, sizeof line, "%i(%s)", offset, pr_strings + def->name);
    size_t len = strlen(line);
    while (len < 20 && len < sizeof line - 2)
        line[len++] = ' ';
    line[len++] = ' ';
    line[len] = 0;
    return line;
}

}  // namespace

const char* PR_GlobalString(int offset)
{
    static char line[128];
    return PaddedGlobal(line, offset, true);
}

const char* PR_GlobalName(int offset)
{
    static char line[128];
    return PaddedGlobal(line, offset, false);
}

// ---- printing entities ----

void ED_Print(Edict* ed)
{
    if (ed->free) {
        Con_Printf("FREE\n");
        return;
    }
    Con_Printf("\nEDICT %i:\n", ED_EntityNumber(EDICT_TO_PROG(ed)));
    const VmWord* fields = ED_FieldWords(ed);
    for (int i = 1; i < pr_header.fieldDefCount; i++) {
        const ProgsDef* d = &pr_fieldDefs[i];
        const char* name = pr_strings + d->name;
        if (SkipFieldName(name))
            continue;
        const VmWord* v = fields + d->offset;
        if (AllZero(v, d->type))
            continue;
        char line[300];
        COM_FormatBounded(line, sizeof line, "%-15s%s\n", name, PR_ValueString(d->type, v));
        // Printed through %s so that a percent sign inside a string field is not taken as a
        // format.
        Con_Printf("%s", line);
    }
}

void ED_PrintNum(int n) { ED_Print(EDICT_NUM(n)); }

void ED_PrintEdicts()
{
    Con_Printf("%i entities\n", pr_numEdicts);
    for (int i = 0; i < pr_numEdicts; i++)
        ED_PrintNum(i);
}

void ED_PrintEdict_f()
{
    // Checked against the records in use before ED_PrintNum is called, since a bad number in
    // EDICT_NUM is a fatal error and a mistyped command should not be.
    int i = COM_StringToInt(Cmd_Argv(1));
    if (i < 0 || i >= pr_numEdicts) {
        Con_Printf("Bad edict number\n");
        return;
    }
    ED_PrintNum(i);
}

void ED_PrintEdicts_f() { ED_PrintEdicts(); }

void ED_Count_f()
{
    // The groups overlap: one live entity with a model, a solid value and step movement adds to
    // all four. Free records are part of num_edicts alone.
    int active = 0, models = 0, solid = 0, step = 0;
    for (int i = 0; i < pr_numEdicts; i++) {
        Edict* ent = EDICT_NUM(i);
        if (ent->free)
            continue;
        active++;
        if (ent->v.solid)
            solid++;
        if (PR_GetString(ent->v.model)[0])
            models++;
        if (ent->v.move_type == MOVETYPE_STEP)
            step++;
    }
    Con_Printf("num_edicts:%3i\n", pr_numEdicts);
    Con_Printf("active    :%3i\n", active);
    Con_Printf("view      :%3i\n", models);
    Con_Printf("touch     :%3i\n", solid);
    Con_Printf("step      :%3i\n", step);
}

// ---- save-game blocks ----

void ED_Write(FILE* f, Edict* ed)
{
    fprintf(f, "{\n");
    // A free record is written as an empty block, which ED_ParseEdict turns back into a free
    // record because it finds no key in it.
    if (ed->free) {
        fprintf(f, "}\n");
        return;
    }
    const VmWord* fields = ED_FieldWords(ed);
    for (int i = 1; i < pr_header.fieldDefCount; i++) {
        const ProgsDef* d = &pr_fieldDefs[i];
        const char* name = pr_strings + d->name;
        if (SkipFieldName(name))
            continue;
        const VmWord* v = fields + d->offset;
        // Zero fields can be left out because ED_ParseEdict clears a record other than the world
        // before filling it.
        if (AllZero(v, d->type))
            continue;
        fprintf(f, "\"%s\" ", name);
        fprintf(f, "\"%s\"\n", PR_SaveValueString(d->type, v));
    }
    fprintf(f, "}\n");
}

void ED_WriteGlobals(FILE* f)
{
    // Unlike entity fields, zero values are written too, because ED_ParseGlobals clears nothing
    // first and a missing name would keep its present value.
    fprintf(f, "{\n");
    for (int i = 0; i < pr_header.globalDefCount; i++) {
        const ProgsDef* def = &pr_globalDefs[i];
        if (!(def->type & DEF_SAVEGLOBAL))
            continue;
        int type = def->type & ~DEF_SAVEGLOBAL;
        if (type != ev_string && type != ev_float && type != ev_entity)
            continue;
        fprintf(f, "\"%s\" ", pr_strings + def->name);
        fprintf(f, "\"%s\"\n", PR_SaveValueString(type, &pr_globals[def->offset]));
    }
    fprintf(f, "}\n");
}

// ---- reading entity text ----

bool ED_ParseKeyValue(VmWord* base, const ProgsDef* key, const char* text)
{
    // base is either a record's field words or the globals block, and the definition's offset
    // counts words from there. A false result makes both callers raise Host_Error.
    VmWord* d = base + key->offset;
    switch (key->type & ~DEF_SAVEGLOBAL) {
    case ev_string:
        d->i = PR_SetString(ED_NewString(text));
        break;
    case ev_float:
        d->f = float(atof(text));
        break;
    case ev_vector: {
        char buf[128];
        // Cutting the copy to 127 characters bounds the loop below: even a text without spaces
        // fits in number with its terminator.
        COM_CopyBounded(buf, text, sizeof buf);
        const char* p = buf;
        for (int i = 0; i < 3; i++) {
            char number[128];
            size_t n = 0;
            // Parts end at a space. From "0 90 0" come 0, 90 and 0; with "10 20" the third part is
            // empty and atof gives 0.
            while (*p && *p != ' ')
                number[n++] = *p++;
            number[n] = 0;
            d[i].f = float(atof(number));
            if (*p)
                p++;
        }
        break;
    }
    case ev_entity: {
        int n = COM_StringToInt(text);
        if (n < 0 || n >= MAX_EDICTS || !pr_edicts)
            return false;
        d->i = EDICT_TO_PROG(EDICT_NUM(n));
        break;
    }
    case ev_field: {
        const ProgsDef* def = ED_FindField(text);
        if (!def) {
            Con_Printf("Can't find field %s\n", text);
            return false;
        }
        // The global of the same word holds the field's offset in compiled programs.
        if (def->offset >= pr_header.globalCount)
            return false;
        d->i = pr_globals[def->offset].i;
        break;
    }
    case ev_function: {
        ProgsFunction* func = ED_FindFunction(text);
        if (!func) {
            Con_Printf("Can't find function %s\n", text);
            return false;
        }
        d->i = VmFunction(func - pr_functions);
        break;
    }
    default:
        break;
    }
    return true;
}

const char* ED_ParseEdict(const char* data, Edict* ent)
{
    bool init = false;
    // The world keeps what was set in it before the parse. Others start from zero, which the
    // blocks of ED_Write rely on.
    if (ent != EDICT_NUM(0))
        memset(ED_FieldWords(ent), 0, size_t(pr_header.entityFieldCount) * 4);

    for (;;) {
        data = COM_Parse(data);
        if (com_token[0] == '}')
            break;
        if (!data)
            Sys_FatalError("ED_ParseEntity: EOF without closing brace");

        // Editors write a single yaw as "angle"; lights use "light" for light_lev.
        bool angleHack = !strcmp(com_token, "angle");
        char keyname[256];
        if (angleHack)
            COM_CopyBounded(keyname, "angles", sizeof keyname);
        else if (!strcmp(com_token, "light"))
            COM_CopyBounded(keyname, "light_lev", sizeof keyname);
        else
            COM_CopyBounded(keyname, com_token, sizeof keyname);
        for (size_t n = strlen(keyname); n && keyname[n - 1] == ' '; n--)
            keyname[n - 1] = 0;

        data = COM_Parse(data);
        if (!data)
            Sys_FatalError("ED_ParseEntity: EOF without closing brace");
        if (com_token[0] == '}')
            Sys_FatalError("ED_ParseEntity: closing brace without data");
        // Set before the key is judged, so a block with nothing but ignored or unknown keys still
        // counts as an entity.
        init = true;

        if (keyname[0] == '_')
            continue;
        const ProgsDef* key = ED_FindField(keyname);
        if (!key) {
            if (strcmp(keyname, "sky") && strcmp(keyname, "fog"))
                Con_Printf("'%s' is not a field\n", keyname);
            continue;
        }

        char value[COM_TOKEN_SIZE];
        if (angleHack) {
            char yaw[32];
            COM_CopyBounded(yaw, com_token, sizeof yaw);
            // The angles are pitch, yaw and roll, so a yaw of 90 becomes "0 90 0".
            COM_FormatBounded(value, sizeof value, "0 %s 0", yaw);
        } else {
            COM_CopyBounded(value, com_token, sizeof value);
        }
        if (!ED_ParseKeyValue(ED_FieldWords(ent), key, value))
            Host_Error("ED_ParseEdict: parse error");
    }
    if (!init)
        ent->free = 1;
    return data;
}

void ED_ParseGlobals(const char* data)
{
    for (;;) {
        data = COM_Parse(data);
        if (com_token[0] == '}')
            break;
        if (!data)
            Sys_FatalError("ED_ParseEntity: EOF without closing brace");
        char keyname[64];
        COM_CopyBounded(keyname, com_token, sizeof keyname);

        data = COM_Parse(data);
        if (!data)
            Sys_FatalError("ED_ParseEntity: EOF without closing brace");
        if (com_token[0] == '}')
            Sys_FatalError("ED_ParseEntity: closing brace without data");

        const ProgsDef* key = ED_FindGlobal(keyname);
        if (!key) {
            // The value has been read already, so skipping an unknown name keeps names and values
            // in step.
            Con_Printf("'%s' is not a global\n", keyname);
            continue;
        }
        char value[COM_TOKEN_SIZE];
        COM_CopyBounded(value, com_token, sizeof value);
        if (!ED_ParseKeyValue(pr_globals, key, value))
            Host_Error("ED_ParseGlobals: parse error");
    }
}

void ED_LoadFromFile(const char* data)
{
    Edict* ent = nullptr;
    int inhibit = 0;
    // Set before the first spawn function runs, so that spawn code sees the current server time.
    pr_global_struct->time = float(PR_ServerTime());

    for (;;) {
        data = COM_Parse(data);
        if (!data)
            break;
        if (com_token[0] != '{')
            Sys_FatalError("ED_LoadFromFile: found %s when expecting {", com_token);

        // ent is null just for the first block, which therefore fills the world in record 0; each
        // later block gets a record from ED_Alloc.
        ent = ent ? ED_Alloc() : EDICT_NUM(0);
        data = ED_ParseEdict(data, ent);

        // In deathmatch just the 2048 flag counts; otherwise the skill picks one flag, and skills
        // above 2 share the hard one. A value of 768 (256 + 512) keeps the entity out of skills 0
        // and 1 but not 2.
        int flags = COM_FloatToInt(ent->v.spawn_flags);
        if (Cvar_VariableValue("deathmatch")) {
            if (flags & SPAWNFLAG_NOT_DEATHMATCH) {
                ED_Free(ent);
                inhibit++;
                continue;
            }
        } else if ((pr_currentSkill == 0 && (flags & SPAWNFLAG_NOT_EASY)) ||
                   (pr_currentSkill == 1 && (flags & SPAWNFLAG_NOT_MEDIUM)) ||
                   (pr_currentSkill >= 2 && (flags & SPAWNFLAG_NOT_HARD))) {
            ED_Free(ent);
            inhibit++;
            continue;
        }

        if (!ent->v.class_name) {
            Con_Printf("No classname for:\n");
            // Printed before it is freed, because ED_Print shows nothing but FREE for a free
            // record.
            ED_Print(ent);
            ED_Free(ent);
            continue;
        }
        ProgsFunction* func = ED_FindFunction(PR_GetString(ent->v.class_name));
        if (!func) {
            Con_Printf("No spawn function for:\n");
            ED_Print(ent);
            ED_Free(ent);
            continue;
        }
        // The spawn function learns which entity it works on through self, so this must be set
        // before the call.
        pr_global_struct->self = EDICT_TO_PROG(ent);
        PR_ExecuteProgram(VmFunction(func - pr_functions));
    }
    Con_DevPrintf("%i entities inhibited\n", inhibit);
}
