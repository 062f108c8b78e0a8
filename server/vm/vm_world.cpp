// Defaults of the server seams: with no world loaded, what needs one is a run error and
// what only informs others does nothing.
#include "server/vm/vm_world.h"

#include <cstring>

// Backs the pr_world table through which the VM reaches the server, world and models. The table
// starts as a copy of kDefaults, whose three name lists point at arrays private to this file.
// PR_ResetWorldHooks puts that copy back, and PR_ClearInterimLists empties just those lists that
// pr_world still points at, so a server's own lists are left alone.
VmLevelState pr_level;

namespace {

// Static storage, so entry 0 is null rather than "" until PR_ClearInterimLists has run once.
const char* interimModels[MAX_MODELS];
const char* interimSounds[MAX_SOUNDS];
const char* interimStyles[MAX_LIGHTSTYLES];

void NoLink(Edict*, bool) {}
void NoUnlink(Edict*) {}
// There is no return statement: this relies on PR_RunError not coming back.
VmTrace NoMove(const Vec3, const Vec3, const Vec3, const Vec3, int, Edict*) { PR_RunError("trace: no world loaded"); }
int NoPointContents(const Vec3) { PR_RunError("pointcontents: no world loaded"); }
bool NoMoveStep(Edict*, const Vec3, bool) { PR_RunError("walkmove: no world loaded"); }
bool NoCheckBottom(Edict*) { PR_RunError("checkbottom: no world loaded"); }
void NoMoveToGoal(float) { PR_RunError("movetogoal: no world loaded"); }
void NoLoadModel(int, const char*) {}
bool NoModelBounds(int, Vec3, Vec3) { return false; }
int NoPointInLeaf(const Vec3) { return 0; }
const uint8_t* NoLeafVisibility(int) { return nullptr; }
int NoLeafCount() { return 0; }
void NoSound(Edict*, int, const char*, int, float) {}
void NoParticle(const Vec3, const Vec3, int, int) {}
SizeBuffer* NoServerBuffer(VmMessageDest) { return nullptr; }
SizeBuffer* NoClientMessage(int) { return nullptr; }
bool NoClientInGame(int) { return false; }
void NoPrintToAll(const char*) {}
void NoCommandToClient(int, const char*) {}
const float* NoSpawnParms(int) { return nullptr; }

// Filled by position, in the field order of VmWorldHooks. The last three share a type, so swapping
// them would still compile.
constexpr VmWorldHooks kDefaults = {
    NoLink, NoUnlink, NoMove, NoPointContents, NoMoveStep, NoCheckBottom, NoMoveToGoal,
    NoLoadModel, NoModelBounds, NoPointInLeaf, NoLeafVisibility, NoLeafCount,
    NoSound, NoParticle, NoServerBuffer, NoClientMessage, NoClientInGame, NoPrintToAll,
    NoCommandToClient, NoSpawnParms,
    interimModels, interimSounds, interimStyles,
};

}  // namespace

VmWorldHooks pr_world = kDefaults;

void PR_ResetWorldHooks()
{
    pr_world = kDefaults;
    // Must follow the assignment: the clearing compares pointers, and only now do they match
    // again.
    PR_ClearInterimLists();
}

void PR_ClearInterimLists()
{
    // Entry 0 is the empty name, as the server sets it at map start.
    if (pr_world.modelPrecache == interimModels) {
        memset(interimModels, 0, sizeof interimModels);
        interimModels[0] = "";
    }
    if (pr_world.soundPrecache == interimSounds) {
        memset(interimSounds, 0, sizeof interimSounds);
        interimSounds[0] = "";
    }
    // Light styles get no empty name; entry 0 stays null like the rest.
    if (pr_world.lightStyles == interimStyles)
        memset(interimStyles, 0, sizeof interimStyles);
}
