// Monster movement: steps across the floor that keep the feet on the ground, and the
// chase of a goal around obstacles. Also the walk, check-bottom and move-to-goal builtins.
#pragma once
#include "core/mathlib.h"
#include "server/vm/progs.h"

constexpr float STEPSIZE = 18;

// True when the box stands on ground at all four bottom corners.
bool SV_CheckBottom(Edict* ent);
// Tries the move; false leaves the entity where it was. relink links it with touches.
bool SV_MoveStep(Edict* ent, const Vec3 move, bool relink);
bool SV_StepDirection(Edict* ent, float yaw, float dist);
void SV_FixCheckBottom(Edict* ent);
void SV_NewChaseDir(Edict* actor, Edict* goal, float dist);
bool SV_CloseEnough(Edict* ent, Edict* goal, float dist);
// The builtin: a step of `self` toward its goal entity.
void SV_MoveToGoal(float dist);
