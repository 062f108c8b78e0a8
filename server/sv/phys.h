// Physics: one frame moves every entity by its move type, runs thinks when their time has
// come, and pushes, slides, steps and drops things through the world's traces.
#pragma once
#include "core/mathlib.h"
#include "server/sv/world.h"
#include "server/vm/progs.h"

constexpr int MAX_CLIP_PLANES = 5;

// The physics frame of the server: the frame time is the host's.
void SV_Physics();

void SV_Physics_client(Edict* ent, int slot);
void SV_Physics_Pusher(Edict* ent);
void SV_Physics_None(Edict* ent);
void SV_Physics_Noclip(Edict* ent);
void SV_Physics_Step(Edict* ent);
// Toss, bounce, fly and fly-missile.
void SV_Physics_Toss(Edict* ent);

// False when the think freed the entity.
bool SV_RunThink(Edict* ent);
void SV_Impact(Edict* e1, Edict* e2);
void SV_CheckVelocity(Edict* ent);
void SV_AddGravity(Edict* ent);
// Blocked bits: 1 floor, 2 wall or step.
int SV_ClipVelocity(const Vec3 in, const Vec3 normal, Vec3 out, float overbounce);
// Blocked bits: 1 floor, 2 wall or step, 3 or 7 when trapped. steptrace (may be null)
// receives the last wall hit.
int SV_FlyMove(Edict* ent, float time, TraceResult* steptrace);
TraceResult SV_PushEntity(Edict* ent, const Vec3 push);
void SV_PushMove(Edict* pusher, float movetime);
void SV_PushRotate(Edict* pusher, float movetime);

// True when the water level is above 1.
bool SV_CheckWater(Edict* ent);
void SV_CheckWaterTransition(Edict* ent);
void SV_CheckStuck(Edict* ent);
void SV_WalkMove(Edict* ent);
void SV_WallFriction(Edict* ent, const TraceResult* trace);
int SV_TryUnstick(Edict* ent, const Vec3 oldvel);
