// World collision: the area tree that entities link into, trigger touching, point
// contents and swept-box traces through clip hulls and against solid entities.
#pragma once
#include <cstdint>

#include "core/common.h"
#include "core/mathlib.h"
#include "server/vm/progs.h"

struct CollisionHull;
struct Model;

// Contents beyond the model loader's: the six currents, which count as water.
constexpr int CONTENTS_CURRENT_0 = -9;
constexpr int CONTENTS_CURRENT_90 = -10;
constexpr int CONTENTS_CURRENT_180 = -11;
constexpr int CONTENTS_CURRENT_270 = -12;
constexpr int CONTENTS_CURRENT_UP = -13;
constexpr int CONTENTS_CURRENT_DOWN = -14;

// `solid` values.
constexpr int SOLID_NOT = 0;
constexpr int SOLID_TRIGGER = 1;
constexpr int SOLID_BBOX = 2;
constexpr int SOLID_SLIDEBOX = 3;
constexpr int SOLID_BSP = 4;

// `move_type` values.
constexpr int MOVETYPE_NONE = 0;
constexpr int MOVETYPE_WALK = 3;
constexpr int MOVETYPE_STEP = 4;
constexpr int MOVETYPE_FLY = 5;
constexpr int MOVETYPE_TOSS = 6;
constexpr int MOVETYPE_PUSH = 7;
constexpr int MOVETYPE_NOCLIP = 8;
constexpr int MOVETYPE_FLYMISSILE = 9;
constexpr int MOVETYPE_BOUNCE = 10;

// `flags` bits.
constexpr int FL_FLY = 1;
constexpr int FL_SWIM = 2;
constexpr int FL_CLIENT = 8;
constexpr int FL_INWATER = 16;
constexpr int FL_MONSTER = 32;
constexpr int FL_GODMODE = 64;
constexpr int FL_NOTARGET = 128;
constexpr int FL_ITEM = 256;
constexpr int FL_ONGROUND = 512;
constexpr int FL_PARTIALGROUND = 1024;
constexpr int FL_WATERJUMP = 2048;

// Trace types of SV_Move.
constexpr int MOVE_NORMAL = 0;
constexpr int MOVE_NOMONSTERS = 1;
constexpr int MOVE_MISSILE = 2;

constexpr int AREA_DEPTH = 4;
constexpr int AREA_NODES = 32;

// Deeper than any real hull; a walk that goes on longer has met a cycle.
constexpr int MAX_HULL_DEPTH = 1024;

struct TraceResult {
    int32_t allsolid;    // the whole move was inside solid
    int32_t startsolid;  // the start point was in solid
    int32_t inopen;
    int32_t inwater;
    float fraction;      // of the move completed, 0..1
    Vec3 endpos;
    SplitPlane plane;    // the surface hit (normal and dist)
    Edict* ent;          // null when nothing was hit
};

struct AreaNode {
    int32_t axis;  // 0 x, 1 y, -1 leaf
    float dist;
    AreaNode* children[2];
    Link trigger_edicts;
    Link solid_edicts;
};

extern AreaNode sv_areanodes[AREA_NODES];
extern int sv_numareanodes;

// At map start, after the world model is loaded (sv.worldmodel).
void SV_ClearWorld();

void SV_UnlinkEdict(Edict* ent);
// Relinks after a change of origin or size; touchTriggers runs the touch of every
// trigger the new box overlaps.
void SV_LinkEdict(Edict* ent, bool touchTriggers);

// Contents of hull 0 of the world, currents read as water.
int SV_PointContents(const Vec3 p);
int SV_HullPointContents(const CollisionHull* hull, int num, const Vec3 p);

// The world edict when the entity's box at its origin starts in solid, else null.
Edict* SV_TestEntityPosition(Edict* ent);

// The hull to trace a mover of the given box against, and the offset of its origin.
// Non-BSP entities share one box hull: traces are not re-entrant.
const CollisionHull* SV_HullForEntity(Edict* ent, const Vec3 mins, const Vec3 maxs, Vec3 offset);
// A box hull around mins..maxs (the shared one).
const CollisionHull* SV_HullForBox(const Vec3 mins, const Vec3 maxs);

// True when the segment reached no solid on this branch.
bool SV_RecursiveHullCheck(const CollisionHull* hull, int num, float p1f, float p2f, const Vec3 p1, const Vec3 p2,
                           TraceResult* trace);
// The same walk speaking for another caller: its fatal text for a bad node, and the
// developer message printed when backing off an impact passes the start (none when null).
struct HullCheckVoice {
    const char* badNode;
    const char* backupPastStart;
};
bool SV_RecursiveHullCheckAs(const HullCheckVoice& voice, const CollisionHull* hull, int num, float p1f, float p2f,
                             const Vec3 p1, const Vec3 p2, TraceResult* trace);

TraceResult SV_ClipMoveToEntity(Edict* ent, const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end);
TraceResult SV_Move(const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end, int type, Edict* passedict);

// Fills the VM's world and physics seams with this module's functions.
void SV_InstallWorldBuiltins();
