// The builtins. Arguments are read through the checked helpers of pr_builtins.h; what
// reaches the world, the models or the clients goes through pr_world.
#include "server/vm/pr_builtins.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/mathlib.h"
#include "core/msg.h"
#include "core/random.h"
#include "core/sys.h"
#include "server/vm/pr_internal.h"
#include "server/vm/vm_world.h"

#include <cmath>
#include <csignal>
#include <cstring>

namespace {

// The svc_ values are the leading byte of the messages built here. What follows each one is laid
// out by hand in the builtin that writes it, so the number, the field order and the code that
// parses them have to change together.
constexpr int svc_print = 8;
constexpr int svc_lightstyle = 12;
constexpr int svc_spawnstatic = 20;
constexpr int svc_centerprint = 26;
constexpr int svc_spawnstaticsound = 29;

// These repeat the values of the same names in server/sv/world.h. Both sets test the entity's
// `flags`, so they must stay equal.
constexpr int FL_FLY = 1;
constexpr int FL_SWIM = 2;
constexpr int FL_NOTARGET = 128;
constexpr int FL_ONGROUND = 512;
// Compared with the float field take_damage. PF_aim considers just the entities that hold exactly
// this value.
constexpr float DAMAGE_AIM = 2;

// One bit per leaf: 65536 leaves take 8192 bytes.
constexpr int CHECK_MASK_BYTES = 65536 / 8;  // leaves the check-client mask can hold

// The visibility row of the client chosen last. NewCheckClient copies it and PF_check_client tests
// against it on later calls, until the next client is chosen.
uint8_t checkPvs[CHECK_MASK_BYTES];
// How many bits of checkPvs are valid. 0 means there is no row, and PF_check_client then finds
// nobody.
int checkPvsLeaves;

// Serves as both corners of a box of no size, which makes a swept-box trace a plain line, and as
// the bounds of a model that has none.
const Vec3 kOrigin = {0, 0, 0};

// The number of a checked entity argument.
int EdictNumberArg(int o)
{
    // A reference that names no entity comes back negative and stops the program here, so callers
    // can use the number with EDICT_NUM unchecked.
    int n = ED_EntityNumber(G_INT(o));
    if (n < 0)
        PR_RunError("bad entity");
    return n;
}

// `self` is a global that game logic can write, so it is checked on each use, not once at entry to
// the program.
Edict* Self() { return PR_CheckEdict(pr_global_struct->self); }

void ReturnString(const char* text) { G_INT(OFS_RETURN) = PR_SetString(text); }

// The print builtins' arguments first .. argc - 1, joined (255 characters at most).
const char* VarString(int first)
{
    // The buffer is static: the text holds until the next VarString call, so use it up before
    // joining other arguments.
    static char out[256];
    out[0] = 0;
    // Each parameter slot is three words wide, enough for a vector, hence the step of 3. Text
    // beyond the buffer is cut off.
    for (int i = first; i < pr_argc; i++)
        COM_Strlcat(out, G_STRING(OFS_PARM0 + i * 3), sizeof out);
    return out;
}

// Stops the program when the server has no such buffer, so the result can be written to without a
// null test.
SizeBuffer* ServerBuffer(VmMessageDest dest)
{
    SizeBuffer* sb = pr_world.serverBuffer(dest);
    if (!sb)
        PR_RunError("no server to write to");
    return sb;
}

// The write builtins take the destination in parameter 0 and the value in parameter 1. For MSG_ONE
// the recipient is not an argument: it is the global msg_entity, which game logic must set before
// the write.
SizeBuffer* WriteDest()
{
    int dest = COM_FloatToInt(G_FLOAT(OFS_PARM0));
    switch (dest) {
    case MSG_BROADCAST:
    case MSG_ALL:
    case MSG_INIT:
        return ServerBuffer(VmMessageDest(dest));
    case MSG_ONE: {
        // Entities 1 to the client limit are the players, and entity n uses client slot n - 1.
        // Entity 0 and those above the limit are refused.
        int n = ED_EntityNumber(pr_global_struct->msg_entity);
        if (n < 1 || n > PR_MaxClients())
            PR_RunError("WriteDest: not a client");
        SizeBuffer* sb = pr_world.clientMessage(n - 1);
        if (!sb)
            PR_RunError("no server to write to");
        return sb;
    }
    default:
        PR_RunError("WriteDest: bad destination");
    }
}

// Index in a precache list, or -1: the list ends at its first empty entry.
int FindInList(const char** list, int size, const char* name)
{
    // The size is tested before the entry, so a full list with no null at its end is not read
    // past.
    for (int i = 0; i < size && list[i]; i++)
        if (!strcmp(list[i], name))
            return i;
    return -1;
}

int ModelIndex(const char* name)
{
    // An entity with no model name is sent as index 0 without a search. A name that is missing
    // from the list is fatal to the server here, whereas PF_set_model raises a program error for
    // it.
    if (!name[0])
        return 0;
    int i = FindInList(pr_world.modelPrecache, MAX_MODELS, name);
    if (i < 0)
        Sys_FatalError("SV_ModelIndex: model %s not precached", name);
    return i;
}

void SetMinMaxSize(Edict* e, const float* min, const float* max)
{
    // The three axes are checked before anything is stored, so a bad box leaves the entity
    // unchanged. Equal corners pass, which allows a box of no size.
    for (int i = 0; i < 3; i++)
        if (min[i] > max[i])
            PR_RunError("backwards mins/maxs");
    Vec_Copy(min, e->v.mins);
    Vec_Copy(max, e->v.maxs);
    Vec_Subtract(max, min, e->v.size);
    // The world finds an entity by the box it was linked with, so it has to be relinked once mins
    // and maxs have changed.
    pr_world.linkEdict(e, false);
}

// Names from game logic become file paths on the server and on every client.
void CheckPrecacheName(const char* s)
{
    // The signed cast makes bytes from 128 up negative, so this one test refuses an empty name and
    // one that starts with a control character, a space or a high byte.
    if (static_cast<signed char>(s[0]) <= ' ')
        PR_RunError("Bad string");
    // Refuses absolute paths and any name with two dots in a row, even inside a word, so a name
    // cannot climb out of the game's directory.
    if (s[0] == '/' || strstr(s, ".."))
        PR_RunError("Bad string");
}

// Gives the entity number, from 1, or -1 for an entity that is not a player. Callers subtract 1 to
// get the client slot. A reference that is no entity at all still stops the program.
int ClientArg(int o)
{
    int n = EdictNumberArg(o);
    return n >= 1 && n <= PR_MaxClients() ? n : -1;
}

void ClientTextMessage(int code)
{
    // A target that is not a player costs just a console line and the program goes on, unlike
    // PF_stuff_command, which stops it. When the client has no message buffer the text is dropped
    // silently.
    int n = EdictNumberArg(OFS_PARM0);
    const char* s = VarString(1);
    if (n < 1 || n > PR_MaxClients()) {
        Con_Printf("tried to sprint to a non-client\n");
        return;
    }
    if (SizeBuffer* sb = pr_world.clientMessage(n - 1)) {
        Msg_WriteChar(sb, code);
        Msg_WriteString(sb, s);
    }
}

int YawOf(const float* v)
{
    // atan2 gives -180 to 180 degrees. The result is a whole number of degrees with negative
    // angles moved up a turn, so -90 comes back as 270.
    int yaw = COM_FloatToInt(atan2(v[1], v[0]) * 180 / KS_PI);
    return yaw < 0 ? yaw + 360 : yaw;
}

// ---- the table's entries ----

void PF_Unimplemented() { PR_RunError("unimplemented builtin"); }

// The three axes are left in globals, not returned. PF_aim reads forward_vector, so game logic has
// to call this with the shooter's angles first.
void PF_make_vectors()
{
    Vec_AnglesToAxes(G_VECTOR(OFS_PARM0), pr_global_struct->forward_vector, pr_global_struct->right_vector,
                     pr_global_struct->up_vector);
}

void PF_set_origin()
{
    Edict* e = G_EDICT(OFS_PARM0);
    Vec_Copy(G_VECTOR(OFS_PARM1), e->v.origin);
    // Without the relink, traces and touch tests would still find the entity at its old place.
    pr_world.linkEdict(e, false);
}

void PF_set_model()
{
    Edict* e = G_EDICT(OFS_PARM0);
    const char* m = G_STRING(OFS_PARM1);
    int i = FindInList(pr_world.modelPrecache, MAX_MODELS, m);
    if (i < 0)
        PR_RunError("no precache: %s\n", m);
    // The field keeps the program's string reference, while model_index keeps the position in the
    // precache list. Both are set here so that they agree.
    e->v.model = G_INT(OFS_PARM1);
    e->v.model_index = float(i);
    Vec3 mins, maxs;
    // The model's bounds replace any size the entity had, so a size of its own must be set after
    // the model. A model without bounds gives a box of no size.
    if (pr_world.modelBounds(i, mins, maxs))
        SetMinMaxSize(e, mins, maxs);
    else
        SetMinMaxSize(e, kOrigin, kOrigin);
}

void PF_set_size()
{
    Edict* e = G_EDICT(OFS_PARM0);
    SetMinMaxSize(e, G_VECTOR(OFS_PARM1), G_VECTOR(OFS_PARM2));
}

void PF_break()
{
    Con_Printf("break statement\n");
    // Only a build made for debugging game logic stops in the debugger here.
#ifdef KS_VM_BREAK_TRAP
    std::raise(SIGTRAP);
#endif
}

// The low 15 bits divided by 32767 give 0 to 1 with both ends possible, so code that scales the
// result to an index must allow for exactly 1.
void PF_random() { G_FLOAT(OFS_RETURN) = float(ks_rand() & 0x7fff) / float(0x7fff); }

void PF_sound()
{
    Edict* entity = G_EDICT(OFS_PARM0);
    int channel = COM_FloatToInt(G_FLOAT(OFS_PARM1));
    const char* sample = G_STRING(OFS_PARM2);
    // Game logic gives volume as 0 to 1, which becomes 0 to 255. A value outside that range ends
    // the server in the check below, not just the program.
    int volume = COM_FloatToInt(G_FLOAT(OFS_PARM3) * 255);
    float attenuation = G_FLOAT(OFS_PARM4);
    if (volume < 0 || volume > 255)
        Sys_FatalError("SV_StartSound: volume = %i", volume);
    // Written as a negated range so that a NaN, which fails both comparisons, is refused as well.
    if (!(attenuation >= 0 && attenuation <= 4))
        Sys_FatalError("SV_StartSound: attenuation = %f", attenuation);
    if (channel < 0 || channel > 7)
        Sys_FatalError("SV_StartSound: channel = %i", channel);
    pr_world.startSound(entity, channel, sample, volume, attenuation);
}

void PF_normalize()
{
    const float* v = G_VECTOR(OFS_PARM0);
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    Vec3 out = {0, 0, 0};
    // A zero vector has no direction and is returned as zero, which avoids dividing by its length.
    if (len != 0) {
        float scale = 1 / len;
        Vec_Scale(v, scale, out);
    }
    Vec_Copy(out, G_VECTOR(OFS_RETURN));
}

void PrintSelf()
{
    // A self that is no entity is passed over, so the error being reported still reaches
    // Host_Error.
    int n = ED_EntityNumber(pr_global_struct->self);
    if (n >= 0)
        ED_Print(EDICT_NUM(n));
}

void PF_error()
{
    const char* s = VarString(0);
    // pr_xfunction is null when no program function is running, and the name is then left blank.
    Con_Printf("======SERVER ERROR in %s:\n%s\n", pr_xfunction ? PR_GetString(pr_xfunction->name) : "", s);
    PrintSelf();
    Host_Error("Program error");
}

void PF_object_error()
{
    const char* s = VarString(0);
    Con_Printf("======OBJECT ERROR in %s:\n%s\n", pr_xfunction ? PR_GetString(pr_xfunction->name) : "", s);
    int n = ED_EntityNumber(pr_global_struct->self);
    if (n >= 0) {
        // The entity is printed before it is freed, since the print needs its fields. Freeing it
        // is what sets this builtin apart from PF_error.
        ED_Print(EDICT_NUM(n));
        ED_Free(EDICT_NUM(n));
    }
    Host_Error("Program error");
}

void PF_vector_length()
{
    const float* v = G_VECTOR(OFS_PARM0);
    G_FLOAT(OFS_RETURN) = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void PF_vector_to_yaw()
{
    const float* v = G_VECTOR(OFS_PARM0);
    // A vector that points straight up or down, or is zero, has no heading and gives yaw 0.
    G_FLOAT(OFS_RETURN) = v[1] == 0 && v[0] == 0 ? 0.0f : float(YawOf(v));
}

void PF_spawn() { RETURN_EDICT(ED_Alloc()); }

void PF_remove() { ED_Free(G_EDICT(OFS_PARM0)); }

void PF_trace_line()
{
    const float* v1 = G_VECTOR(OFS_PARM0);
    const float* v2 = G_VECTOR(OFS_PARM1);
    int type = COM_FloatToInt(G_FLOAT(OFS_PARM2));
    Edict* ent = G_EDICT(OFS_PARM3);
    // Both corners are zero, so this traces a line. The results go into the trace_ globals, where
    // the next trace_line overwrites them.
    VmTrace trace = pr_world.move(v1, kOrigin, kOrigin, v2, type, ent);
    GlobalVars* gv = pr_global_struct;
    gv->trace_allsolid = trace.allSolid;
    gv->trace_startsolid = trace.startSolid;
    gv->trace_fraction = trace.fraction;
    gv->trace_inwater = trace.inWater;
    gv->trace_inopen = trace.inOpen;
    Vec_Copy(trace.endPos, gv->trace_endpos);
    Vec_Copy(trace.planeNormal, gv->trace_plane_normal);
    gv->trace_plane_dist = trace.planeDist;
    // No entity hit is stored as 0, the value the searching builtins also return for nothing
    // found.
    gv->trace_ent = trace.ent ? EDICT_TO_PROG(trace.ent) : 0;
}

// The next client to look at: from after the last one, wrapping, the first in use, alive and
// not hidden from monsters; the last one stays when a whole round finds nobody.
int NewCheckClient(int check)
{
    int maxclients = PR_MaxClients();
    // The stored number may be 0 before the first choice, or above the current limit, so it is
    // brought into 1..maxclients before the search starts.
    if (check < 1)
        check = 1;
    if (check > maxclients)
        check = maxclients;
    // With four clients and the last choice 2, the order is 3, 4, 1, 2. With 4 it starts again at
    // 1.
    int i = check == maxclients ? 1 : check + 1;
    Edict* ent;
    for (;; i++) {
        if (i == maxclients + 1)
            i = 1;
        ent = EDICT_NUM(i);
        // Must come before the test for dead or hidden players: it is what ends the loop after a
        // full round. It also means the client returned may itself be dead, so the caller looks at
        // it again.
        if (i == check)
            break;
        if (ent->free || ent->v.health <= 0 || (COM_FloatToInt(ent->v.flags) & FL_NOTARGET))
            continue;
        break;
    }

    // The row is taken from the client's eyes, not its origin, and is copied because it is used
    // until the next choice.
    Vec3 org;
    Vec_Add(ent->v.origin, ent->v.view_offset, org);
    int leaf = pr_world.pointInLeaf(org);
    const uint8_t* pvs = pr_world.leafVisibility(leaf);
    int leaves = pr_world.leafCount();
    if (leaves < 0)
        leaves = 0;
    // The leaf count is held to what checkPvs can store, so the copy cannot run past the array.
    if (leaves > CHECK_MASK_BYTES * 8)
        leaves = CHECK_MASK_BYTES * 8;
    checkPvsLeaves = pvs ? leaves : 0;
    // Rounded up to whole bytes: 10 leaves need (10 + 7) / 8 = 2 bytes.
    if (pvs)
        memcpy(checkPvs, pvs, size_t(leaves + 7) / 8);
    return i;
}

void PF_check_client()
{
    // Set first, so that each early return below reports nobody.
    G_INT(OFS_RETURN) = 0;
    if (PR_MaxClients() < 1)
        return;
    // A new client is chosen at most once per tenth of a second and shared by the entities that
    // ask in between. They therefore test against the same row, which may be that old.
    if (PR_ServerTime() - pr_level.lastCheckTime >= 0.1) {
        pr_level.lastCheck = NewCheckClient(pr_level.lastCheck);
        pr_level.lastCheckTime = PR_ServerTime();
    }
    Edict* ent = EDICT_NUM(pr_level.lastCheck);
    // Tested on each call, because the client may have died or left since it was chosen.
    if (ent->free || ent->v.health <= 0)
        return;
    Edict* self = Self();
    Vec3 view;
    Vec_Add(self->v.origin, self->v.view_offset, view);
    // Bit 0 of the row stands for leaf 1, so leaf 12 is bit 11: byte 1, bit 3. Leaf 0 has no bit
    // and becomes -1, which fails the range test.
    int l = pr_world.pointInLeaf(view) - 1;
    if (l < 0 || l >= checkPvsLeaves || !(checkPvs[l >> 3] & (1 << (l & 7))))
        return;
    RETURN_EDICT(ent);
}

// Searches from the entity after the one given, so passing each result back in walks through the
// matches until 0 is returned.
void PF_Find()
{
    int e = EdictNumberArg(OFS_PARM0);
    // Read as unsigned, so one comparison refuses negative field numbers along with those that are
    // too large.
    uint32_t f = G_INT(OFS_PARM1);
    if (f >= uint32_t(pr_header.entityFieldCount))
        PR_RunError("bad field");
    const char* s = G_STRING(OFS_PARM2);
    for (e++; e < pr_numEdicts; e++) {
        Edict* ed = EDICT_NUM(e);
        if (ed->free)
            continue;
        // Compares the text, not the references, since equal strings may be stored at different
        // places. The field is taken to be a string without a check of its type.
        if (!strcmp(PR_GetString(ED_FieldWords(ed)[f].i), s)) {
            RETURN_EDICT(ed);
            return;
        }
    }
    G_INT(OFS_RETURN) = 0;
}

// The slot a name lands in is the index by which the sound or model is known from then on. Entries
// are filled from the front without gaps, which FindInList relies on.
void Precache(const char** list, int size, bool model)
{
    if (PR_ServerActive())
        PR_RunError("PF_Precache_*: Precache can only be done in spawn functions");
    const char* s = G_STRING(OFS_PARM0);
    // The name is returned unchanged, so game logic can precache and assign in one expression.
    G_INT(OFS_RETURN) = G_INT(OFS_PARM0);
    CheckPrecacheName(s);
    for (int i = 0; i < size; i++) {
        if (!list[i]) {
            // The list keeps the pointer, not a copy, so the text must stay in place for as long
            // as the list is used.
            list[i] = s;
            if (model)
                pr_world.loadModel(i, s);
            return;
        }
        // A repeated name ends the search here, so it takes no second slot and its model is not
        // loaded again.
        if (!strcmp(list[i], s))
            return;
    }
    PR_RunError(model ? "PF_precache_model: overflow" : "PF_precache_sound: overflow");
}

void PF_precache_sound() { Precache(pr_world.soundPrecache, MAX_SOUNDS, false); }
void PF_precache_model() { Precache(pr_world.modelPrecache, MAX_MODELS, true); }

void PF_stuff_command()
{
    int n = ClientArg(OFS_PARM0);
    if (n < 0)
        PR_RunError("Parm 0 not a client");
    pr_world.sendCommandToClient(n - 1, G_STRING(OFS_PARM1));
}

void PF_find_radius()
{
    const float* org = G_VECTOR(OFS_PARM0);
    float rad = G_FLOAT(OFS_PARM1);
    // Matches are linked through their `chain` fields, newest in front, so the list starts at the
    // highest entity number and ends at 0. The next call relinks the entities it finds, so a list
    // should be walked before searching again.
    VmEntity chain = 0;
    for (int i = 1; i < pr_numEdicts; i++) {
        Edict* ent = EDICT_NUM(i);
        if (ent->free || ent->v.solid == 0)
            continue;
        Vec3 eorg;
        // Distance is measured to the middle of the box: with origin 100, mins -16 and maxs 48 on
        // an axis, the middle is 116. Brush models often have their origin far from their shape.
        for (int j = 0; j < 3; j++)
            eorg[j] = float(org[j] - (ent->v.origin[j] + (ent->v.mins[j] + ent->v.maxs[j]) * 0.5));
        if (Vec_Length(eorg) > rad)
            continue;
        ent->v.chain = chain;
        chain = EDICT_TO_PROG(ent);
    }
    G_INT(OFS_RETURN) = chain;
}

void PF_broadcast_print() { pr_world.printToAllClients(VarString(0)); }
void PF_client_print() { ClientTextMessage(svc_print); }
void PF_center_print() { ClientTextMessage(svc_centerprint); }
// The text is passed as an argument, not as the format, so a percent sign in it prints as it is.
void PF_debug_print() { Con_DevPrintf("%s", VarString(0)); }

void PF_float_to_string()
{
    float v = G_FLOAT(OFS_PARM0);
    int32_t whole = COM_FloatToInt(v);
    // Whole values print without a decimal: 3 gives "3", while 2.5 gives "  2.5", padded to five
    // places. The comparison is in double because a float cannot hold each 32-bit integer exactly.
    if (double(v) == double(whole))
        COM_FormatBounded(pr_tempString, PR_TEMP_STRING_SIZE, "%d", whole);
    else
        COM_FormatBounded(pr_tempString, PR_TEMP_STRING_SIZE, "%5.1f", v);
    // pr_tempString is shared with PF_vector_to_string, so the next call of either replaces this
    // text. Game logic has to use it before converting another value.
    ReturnString(pr_tempString);
}

void PF_vector_to_string()
{
    const float* v = G_VECTOR(OFS_PARM0);
    COM_FormatBounded(pr_tempString, PR_TEMP_STRING_SIZE, "'%5.1f %5.1f %5.1f'", v[0], v[1], v[2]);
    ReturnString(pr_tempString);
}

void PF_core_dump() { ED_PrintEdicts(); }
void PF_trace_on() { pr_trace = true; }
void PF_trace_off() { pr_trace = false; }
void PF_entity_print() { ED_Print(EDICT_NUM(EdictNumberArg(OFS_PARM0))); }

void PF_walk_move()
{
    Edict* ent = Self();
    float yaw = G_FLOAT(OFS_PARM0);
    float dist = G_FLOAT(OFS_PARM1);
    // An entity in mid-air cannot walk: it stays where it is and the call reports failure.
    if (!(COM_FloatToInt(ent->v.flags) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        G_FLOAT(OFS_RETURN) = 0;
        return;
    }
    // Yaw is in degrees, with 0 along x and 90 along y. The step has no height of its own.
    double rad = yaw * KS_PI * 2 / 360;
    Vec3 move = {float(std::cos(rad) * dist), float(std::sin(rad) * dist), 0};

    // The step may run touch callbacks, which change the current function and self.
    struct Restore {
        // The members take their values when `restore` is declared, and the destructor puts them
        // back on leaving the function, so the declaration must stay ahead of moveStep.
        ProgsFunction* function = pr_xfunction;
        VmEntity self = pr_global_struct->self;
        ~Restore()
        {
            pr_xfunction = function;
            pr_global_struct->self = self;
        }
    } restore;
    // The result is stored after moveStep returns, so it replaces whatever a touch callback left
    // in the return slot.
    G_FLOAT(OFS_RETURN) = pr_world.moveStep(ent, move, true) ? 1.0f : 0.0f;
}

void PF_drop_to_floor()
{
    Edict* ent = Self();
    Vec3 end;
    Vec_Copy(ent->v.origin, end);
    end[2] -= 256;
    // Sweeps the entity's own box down 256 units, passing the entity itself so that it does not
    // block its own fall.
    VmTrace trace = pr_world.move(ent->v.origin, ent->v.mins, ent->v.maxs, end, 0, ent);
    // Fraction 1 means no floor within reach, and allSolid means the box is stuck. Either way the
    // entity is left untouched and 0 is returned.
    if (trace.fraction == 1 || trace.allSolid) {
        G_FLOAT(OFS_RETURN) = 0;
        return;
    }
    // The origin has to be stored before the relink, which works from the entity's current
    // position.
    Vec_Copy(trace.endPos, ent->v.origin);
    pr_world.linkEdict(ent, false);
    ent->v.flags = float(COM_FloatToInt(ent->v.flags) | FL_ONGROUND);
    ent->v.ground_entity = trace.ent ? EDICT_TO_PROG(trace.ent) : 0;
    G_FLOAT(OFS_RETURN) = 1;
}

void PF_light_style()
{
    int style = COM_FloatToInt(G_FLOAT(OFS_PARM0));
    const char* val = G_STRING(OFS_PARM1);
    if (style < 0 || style >= MAX_LIGHTSTYLES) {
        Con_DevPrintf("PF_light_style: bad style %i\n", style);
        return;
    }
    // The table keeps the pointer, so the string has to outlive this call. While the server is not
    // yet active, storing it is the whole effect; afterwards the clients in the game are told as
    // well.
    pr_world.lightStyles[style] = val;
    if (!PR_ServerActive())
        return;
    for (int j = 0; j < PR_MaxClients(); j++) {
        if (!pr_world.clientInGame(j))
            continue;
        if (SizeBuffer* sb = pr_world.clientMessage(j)) {
            Msg_WriteChar(sb, svc_lightstyle);
            Msg_WriteChar(sb, style);
            Msg_WriteString(sb, val);
        }
    }
}

void PF_nearest_integer()
{
    float f = G_FLOAT(OFS_PARM0);
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. This relies on the conversion
    // dropping the fraction.
    G_FLOAT(OFS_RETURN) = float(COM_FloatToInt(f > 0 ? f + 0.5 : f - 0.5));
}

void PF_floor() { G_FLOAT(OFS_RETURN) = float(std::floor(double(G_FLOAT(OFS_PARM0)))); }
void PF_ceil() { G_FLOAT(OFS_RETURN) = float(std::ceil(double(G_FLOAT(OFS_PARM0)))); }
void PF_check_bottom() { G_FLOAT(OFS_RETURN) = pr_world.checkBottom(G_EDICT(OFS_PARM0)) ? 1.0f : 0.0f; }
void PF_point_contents() { G_FLOAT(OFS_RETURN) = float(pr_world.pointContents(G_VECTOR(OFS_PARM0))); }
void PF_fabs() { G_FLOAT(OFS_RETURN) = std::fabs(G_FLOAT(OFS_PARM0)); }

bool TeamMates(const Edict* a, const Edict* b)
{
    // Team 0 means no team, so two players without one are not mates even when teamplay is on.
    return Cvar_VariableValue("teamplay") && a->v.team > 0 && a->v.team == b->v.team;
}

// Returns the direction to shoot in: straight ahead when that already hits a target, otherwise
// forward tilted up or down toward the best visible target in the cone.
void PF_aim()
{
    Edict* ent = G_EDICT(OFS_PARM0);
    const float* forward = pr_global_struct->forward_vector;
    Vec3 start, end, dir;
    Vec_Copy(ent->v.origin, start);
    // Shots are taken to start 20 units above the origin, and the traces below start there too.
    start[2] += 20;

    // Straight ahead first.
    Vec_MulAdd(start, 2048, forward, end);
    VmTrace tr = pr_world.move(start, kOrigin, kOrigin, end, 0, ent);
    if (tr.ent && tr.ent->v.take_damage == DAMAGE_AIM && !TeamMates(ent, tr.ent)) {
        Vec_Copy(forward, G_VECTOR(OFS_RETURN));
        return;
    }

    // Then the target nearest to the aim within the cone.
    ConsoleVariable* aim = Cvar_FindVar("sv_aim");
    // This is a cosine, so larger means nearer to the aim: 0.93 is a cone of about 22 degrees to
    // each side. It rises with each target accepted, which narrows the cone for the rest.
    float bestDist = aim ? aim->value : 0.93f;
    Edict* best = nullptr;
    for (int i = 1; i < pr_numEdicts; i++) {
        Edict* check = EDICT_NUM(i);
        if (check->v.take_damage != DAMAGE_AIM || check == ent || TeamMates(ent, check))
            continue;
        for (int j = 0; j < 3; j++)
            end[j] = float(check->v.origin[j] + 0.5 * (check->v.mins[j] + check->v.maxs[j]));
        Vec_Subtract(end, start, dir);
        Vec_Normalize(dir);
        float dist = Vec_Dot(dir, forward);
        // Done before the trace, so targets outside the current cone cost no trace.
        if (dist < bestDist)
            continue;
        tr = pr_world.move(start, kOrigin, kOrigin, end, 0, ent);
        // The target counts just when the line to its middle reaches it first, not when a wall or
        // another entity is in the way.
        if (tr.ent == check) {
            bestDist = dist;
            best = check;
        }
    }

    if (best) {
        // Corrects the height but not the heading. With forward (1, 0, 0) and the target at offset
        // (100, 30, 40), dist is 100 and the result is (100, 0, 40) before normalizing: the
        // sideways 30 is ignored.
        Vec_Subtract(best->v.origin, ent->v.origin, dir);
        float dist = Vec_Dot(dir, forward);
        Vec_Scale(forward, dist, end);
        end[2] = dir[2];
        Vec_Normalize(end);
        Vec_Copy(end, G_VECTOR(OFS_RETURN));
    } else {
        Vec_Copy(forward, G_VECTOR(OFS_RETURN));
    }
}

void PF_cvar() { G_FLOAT(OFS_RETURN) = Cvar_VariableValue(G_STRING(OFS_PARM0)); }
// The text is queued as given, so game logic must supply the newline that ends the command.
void PF_local_command() { Cbuf_AddText(G_STRING(OFS_PARM0)); }

void PF_next_entity()
{
    // Starts after the given entity, so a walk begun at entity 0 visits those in use in rising
    // order and ends when 0 comes back.
    for (int i = EdictNumberArg(OFS_PARM0) + 1; i < pr_numEdicts; i++) {
        Edict* ent = EDICT_NUM(i);
        if (!ent->free) {
            RETURN_EDICT(ent);
            return;
        }
    }
    G_INT(OFS_RETURN) = 0;
}

void PF_particle()
{
    pr_world.startParticle(G_VECTOR(OFS_PARM0), G_VECTOR(OFS_PARM1), COM_FloatToInt(G_FLOAT(OFS_PARM2)),
                           COM_FloatToInt(G_FLOAT(OFS_PARM3)));
}

void PF_change_yaw()
{
    Edict* ent = Self();
    float current = WrapAngle(ent->v.angles[1]);
    float ideal = ent->v.ideal_yaw;
    float speed = ent->v.yaw_speed;
    if (current == ideal)
        return;
    // Turns the shorter way round. From 350 to 10 the difference is -340, which becomes 20; with a
    // yaw_speed of 15 the new yaw is 365, wrapped to 5. ideal_yaw is not wrapped here, so it
    // should already lie within one turn.
    float move = ideal - current;
    if (ideal > current) {
        if (move >= 180)
            move = move - 360;
    } else {
        if (move <= -180)
            move = move + 360;
    }
    if (move > 0) {
        if (move > speed)
            move = speed;
    } else {
        if (move < -speed)
            move = -speed;
    }
    ent->v.angles[1] = WrapAngle(current + move);
}

void PF_vector_to_angles()
{
    const float* v = G_VECTOR(OFS_PARM0);
    float yaw, pitch;
    if (v[1] == 0 && v[0] == 0) {
        yaw = 0;
        // Straight up is 90. Straight down is 270, and a zero vector gets 270 too.
        pitch = v[2] > 0 ? 90.0f : 270.0f;
    } else {
        yaw = float(YawOf(v));
        double forward = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1]);
        // Upward slopes give a positive pitch here, and downward ones are moved up a turn, so -45
        // becomes 315.
        int p = COM_FloatToInt(atan2(v[2], forward) * 180 / KS_PI);
        pitch = float(p < 0 ? p + 360 : p);
    }
    // A vector result fills three words from OFS_RETURN: pitch, yaw and roll.
    G_FLOAT(OFS_RETURN + 0) = pitch;
    G_FLOAT(OFS_RETURN + 1) = yaw;
    G_FLOAT(OFS_RETURN + 2) = 0;
}

int ValueArg() { return COM_FloatToInt(G_FLOAT(OFS_PARM1)); }

void PF_write_byte() { Msg_WriteByte(WriteDest(), ValueArg()); }
void PF_write_char() { Msg_WriteChar(WriteDest(), ValueArg()); }
void PF_write_short() { Msg_WriteShort(WriteDest(), ValueArg()); }
void PF_write_long() { Msg_WriteLong(WriteDest(), ValueArg()); }
void PF_write_coord() { Msg_WriteCoord(WriteDest(), G_FLOAT(OFS_PARM1)); }
void PF_write_angle() { Msg_WriteAngle(WriteDest(), G_FLOAT(OFS_PARM1)); }
void PF_write_string() { Msg_WriteString(WriteDest(), G_STRING(OFS_PARM1)); }
// Entities travel as their number in a short, not as the reference the program holds.
void PF_write_entity() { Msg_WriteShort(WriteDest(), EdictNumberArg(OFS_PARM1)); }

void PF_move_to_goal() { pr_world.moveToGoal(G_FLOAT(OFS_PARM0)); }

// Loads and records nothing: it hands the name back, as the other precache builtins do.
void PF_precache_file() { G_INT(OFS_RETURN) = G_INT(OFS_PARM0); }

// Turns an entity into a message in the MSG_INIT buffer and gives up its slot. Nothing on the
// server tracks it afterwards, so game logic must not use the reference again.
void PF_make_static()
{
    Edict* ent = G_EDICT(OFS_PARM0);
    SizeBuffer* sb = ServerBuffer(MSG_INIT);
    Msg_WriteByte(sb, svc_spawnstatic);
    Msg_WriteByte(sb, ModelIndex(PR_GetString(ent->v.model)));
    Msg_WriteByte(sb, COM_FloatToInt(ent->v.frame));
    Msg_WriteByte(sb, COM_FloatToInt(ent->v.colormap));
    Msg_WriteByte(sb, COM_FloatToInt(ent->v.skin));
    // Origin and angle alternate axis by axis, and the reader must take them in the same order.
    for (int i = 0; i < 3; i++) {
        Msg_WriteCoord(sb, ent->v.origin[i]);
        Msg_WriteAngle(sb, ent->v.angles[i]);
    }
    // Comes last because the fields written above are read from this entity.
    ED_Free(ent);
}

// The name goes into the command buffer: nothing in it may end or add a command.
bool SafeMapName(const char* s)
{
    if (strstr(s, ".."))
        return false;
    // Read as unsigned so that bytes from 128 up are not mistaken for control characters. They are
    // allowed here, unlike at the start of a precache name.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++)
        if (*p < ' ' || *p == 127 || *p == ';' || *p == '"')
            return false;
    return true;
}

void PF_change_level()
{
    // The first request of a level wins. Several players may touch the exit in one frame, and
    // later calls must not queue a second change.
    if (pr_level.changeLevelIssued)
        return;
    const char* s = G_STRING(OFS_PARM0);
    char text[1024];
    // A name too long for the buffer is refused, not cut short, since a cut name would be another
    // map and would lose the newline that ends the command.
    if (!SafeMapName(s) || COM_FormatLimited(text, sizeof text, "changelevel %s\n", s) < 0)
        PR_RunError("PF_change_level: bad map name");
    pr_level.changeLevelIssued = true;
    Cbuf_AddText(text);
}

void PF_cvar_set()
{
    const char* var = G_STRING(OFS_PARM0);
    const char* val = G_STRING(OFS_PARM1);
    // The third argument is optional and sets whether changes of the variable are announced to
    // players. It is stored before Cvar_Set, so it already holds for this change. With it, an
    // unknown variable ends the call early.
    if (pr_argc >= 3) {
        ConsoleVariable* cv = Cvar_FindVar(var);
        if (!cv) {
            Con_Printf("Cvar_Set: variable %s not found\n", var);
            return;
        }
        // Passwords are never announced to players.
        if (strcmp(cv->name, "rcon_password") && strcmp(cv->name, "ks_password"))
            cv->server = COM_FloatToInt(G_FLOAT(OFS_PARM2));
    }
    Cvar_Set(var, val);
}

void PF_ambient_sound()
{
    const float* pos = G_VECTOR(OFS_PARM0);
    const char* samp = G_STRING(OFS_PARM1);
    float vol = G_FLOAT(OFS_PARM2);
    float attenuation = G_FLOAT(OFS_PARM3);
    int soundnum = FindInList(pr_world.soundPrecache, MAX_SOUNDS, samp);
    // A missing sound is just reported and the program goes on, unlike a missing model in
    // PF_set_model.
    if (soundnum < 0) {
        Con_Printf("no precache: %s\n", samp);
        return;
    }
    SizeBuffer* sb = ServerBuffer(MSG_INIT);
    Msg_WriteByte(sb, svc_spawnstaticsound);
    for (int i = 0; i < 3; i++)
        Msg_WriteCoord(sb, pos[i]);
    Msg_WriteByte(sb, soundnum);
    // Both values are scaled to fit a byte: volume 1 is sent as 255 and attenuation 1 as 64, and
    // the reader has to divide by the same factors.
    Msg_WriteByte(sb, COM_FloatToInt(vol * 255));
    Msg_WriteByte(sb, COM_FloatToInt(attenuation * 64));
}

void PF_set_spawn_parms()
{
    int n = ClientArg(OFS_PARM0);
    if (n < 0)
        PR_RunError("Entity is not a client");
    // When the client has no stored parameters, the globals keep their earlier values.
    if (const float* parms = pr_world.spawnParms(n - 1))
        for (int i = 0; i < NUM_SPAWN_PARMS; i++)
            pr_globals[OFS_SPAWN_PARM1 + i].f = parms[i];
}

}  // namespace

// The position is the builtin number compiled into the game program, so entries must not be moved
// or removed. Unused numbers hold PF_Unimplemented, which stops the program with an error instead
// of calling a null pointer. The precache functions appear under two numbers each.
BuiltinFunction BuiltinTable[BUILTIN_COUNT] = {
    PF_Unimplemented,   // 0
    PF_make_vectors,    // 1
    PF_set_origin,      // 2
    PF_set_model,       // 3
    PF_set_size,        // 4
    PF_Unimplemented,   // 5
    PF_break,           // 6
    PF_random,          // 7
    PF_sound,           // 8
    PF_normalize,       // 9
    PF_error,           // 10
    PF_object_error,    // 11
    PF_vector_length,   // 12
    PF_vector_to_yaw,   // 13
    PF_spawn,           // 14
    PF_remove,          // 15
    PF_trace_line,      // 16
    PF_check_client,    // 17
    PF_Find,            // 18
    PF_precache_sound,  // 19
    PF_precache_model,  // 20
    PF_stuff_command,   // 21
    PF_find_radius,     // 22
    PF_broadcast_print, // 23
    PF_client_print,    // 24
    PF_debug_print,     // 25
    PF_float_to_string, // 26
    PF_vector_to_string,// 27
    PF_core_dump,       // 28
    PF_trace_on,        // 29
    PF_trace_off,       // 30
    PF_entity_print,    // 31
    PF_walk_move,       // 32
    PF_Unimplemented,   // 33
    PF_drop_to_floor,   // 34
    PF_light_style,     // 35
    PF_nearest_integer, // 36
    PF_floor,           // 37
    PF_ceil,            // 38
    PF_Unimplemented,   // 39
    PF_check_bottom,    // 40
    PF_point_contents,  // 41
    PF_Unimplemented,   // 42
    PF_fabs,            // 43
    PF_aim,             // 44
    PF_cvar,            // 45
    PF_local_command,   // 46
    PF_next_entity,     // 47
    PF_particle,        // 48
    PF_change_yaw,      // 49
    PF_Unimplemented,   // 50
    PF_vector_to_angles,// 51
    PF_write_byte,      // 52
    PF_write_char,      // 53
    PF_write_short,     // 54
    PF_write_long,      // 55
    PF_write_coord,     // 56
    PF_write_angle,     // 57
    PF_write_string,    // 58
    PF_write_entity,    // 59
    PF_Unimplemented,   // 60
    PF_Unimplemented,   // 61
    PF_Unimplemented,   // 62
    PF_Unimplemented,   // 63
    PF_Unimplemented,   // 64
    PF_Unimplemented,   // 65
    PF_Unimplemented,   // 66
    PF_move_to_goal,    // 67 SV_MoveToGoal
    PF_precache_file,   // 68
    PF_make_static,     // 69
    PF_change_level,    // 70
    PF_Unimplemented,   // 71
    PF_cvar_set,        // 72
    PF_center_print,    // 73
    PF_ambient_sound,   // 74
    PF_precache_model,  // 75
    PF_precache_sound,  // 76
    PF_precache_file,   // 77
    PF_set_spawn_parms, // 78
};
const int pr_numBuiltins = BUILTIN_COUNT;
