// What the VM needs from the server, the world and the models, in one table. Until the
// server fills it, each entry keeps a default that does nothing or raises a run error.
#pragma once
#include <cstdint>

#include "core/mathlib.h"
#include "core/msg.h"
#include "server/sv/server.h"  // sv.time, sv.active, svs.maxclients
#include "server/vm/progs.h"

constexpr int MAX_MODELS = 256;
constexpr int MAX_SOUNDS = 256;
constexpr int MAX_LIGHTSTYLES = 64;

// A swept-box trace as the trace builtins report it.
struct VmTrace {
    bool allSolid;
    bool startSolid;
    bool inOpen;
    bool inWater;
    float fraction;
    Vec3 endPos;
    Vec3 planeNormal;
    float planeDist;
    Edict* ent;  // null when nothing was hit
};

// Message destinations of the write builtins (argument 0).
enum VmMessageDest { MSG_BROADCAST = 0, MSG_ONE = 1, MSG_ALL = 2, MSG_INIT = 3 };

struct VmWorldHooks {
    // World links (a touching link runs trigger callbacks).
    void (*linkEdict)(Edict* ent, bool touchTriggers);
    void (*unlinkEdict)(Edict* ent);
    // type: 0 normal, 1 no monsters, 2 missile.
    VmTrace (*move)(const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end, int type, Edict* passEdict);
    int (*pointContents)(const Vec3 point);
    // Physics.
    bool (*moveStep)(Edict* ent, const Vec3 move, bool relink);
    bool (*checkBottom)(Edict* ent);
    void (*moveToGoal)(float distance);  // for self
    // Models: load a precached name into the server's model list; bounds of a list entry
    // (false when the entry holds no model).
    void (*loadModel)(int index, const char* name);
    bool (*modelBounds)(int index, Vec3 mins, Vec3 maxs);
    // Visibility: leaf number of a point (0 is the outside leaf), the visible-leaf bit mask
    // of a leaf ((leafCount + 7) / 8 bytes, may be null) and the world's leaf count.
    int (*pointInLeaf)(const Vec3 point);
    const uint8_t* (*leafVisibility)(int leaf);
    int (*leafCount)();
    // Events for every client.
    void (*startSound)(Edict* ent, int channel, const char* sample, int volume, float attenuation);
    void (*startParticle)(const Vec3 origin, const Vec3 dir, int colour, int count);
    // Message buffers: datagram (MSG_BROADCAST), reliable datagram (MSG_ALL), sign-on (MSG_INIT).
    SizeBuffer* (*serverBuffer)(VmMessageDest dest);
    // A slot's reliable message (null without a server), and whether the slot is active
    // or spawned.
    SizeBuffer* (*clientMessage)(int slot);
    bool (*clientInGame)(int slot);
    void (*printToAllClients)(const char* text);
    void (*sendCommandToClient)(int slot, const char* text);
    const float* (*spawnParms)(int slot);  // NUM_SPAWN_PARMS values, or null

    // The server's lists: names MAX_MODELS, MAX_SOUNDS and MAX_LIGHTSTYLES long. Entry 0 of
    // the precache lists is set at map start, so the game's names start at 1.
    const char** modelPrecache;
    const char** soundPrecache;
    const char** lightStyles;
};

extern VmWorldHooks pr_world;
// Back to the defaults, interim lists cleared.
void PR_ResetWorldHooks();
// Clears the interim lists when the server has not replaced them (map start).
void PR_ClearInterimLists();

// Level state of the builtins (reset by PR_LoadProgs).
struct VmLevelState {
    int lastCheck;          // check-client choice
    double lastCheckTime;
    bool changeLevelIssued;
};
extern VmLevelState pr_level;

inline int PR_MaxClients() { return svs.maxclients; }
inline double PR_ServerTime() { return sv.time; }
// Active means the level has finished loading: precaching is over.
inline bool PR_ServerActive() { return sv.active; }
