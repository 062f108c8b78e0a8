// Monster movement. A walking monster's step is traced from a step height above the
// wished spot down to a step below it, and kept only while the floor stays under all four
// corners of its box; the chase tries the direct diagonal, then the axes, then anything.
#include "server/sv/move.h"

#include "core/random.h"
#include "model/model.h"
#include "server/sv/world.h"
#include "server/vm/pr_builtins.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr int BUILTIN_CHANGE_YAW = 49;
constexpr float DI_NODIR = -1;

const Vec3 kOrigin = {0, 0, 0};

bool HasFlag(const Edict* e, int flag) { return COM_FloatToInt(e->v.flags) & flag; }
void ClearFlag(Edict* e, int flag) { e->v.flags = float(COM_FloatToInt(e->v.flags) & ~flag); }

Edict* World() { return PROG_TO_EDICT(0); }

}  // namespace

bool SV_CheckBottom(Edict* ent)
{
    Vec3 mins, maxs, start, stop;
    Vec_Add(ent->v.origin, ent->v.mins, mins);
    Vec_Add(ent->v.origin, ent->v.maxs, maxs);

    // Quick test: solid just below all four corners.
    start[2] = mins[2] - 1;
    bool allSolid = true;
    for (int x = 0; x <= 1 && allSolid; x++)
        for (int y = 0; y <= 1 && allSolid; y++) {
            start[0] = x ? maxs[0] : mins[0];
            start[1] = y ? maxs[1] : mins[1];
            if (SV_PointContents(start) != CONTENTS_SOLID)
                allSolid = false;
        }
    if (allSolid)
        return true;

    // Otherwise the floor under the middle, and no corner much lower than it.
    start[2] = mins[2];
    start[0] = stop[0] = (mins[0] + maxs[0]) * 0.5f;
    start[1] = stop[1] = (mins[1] + maxs[1]) * 0.5f;
    stop[2] = start[2] - 2 * STEPSIZE;
    TraceResult trace = SV_Move(start, kOrigin, kOrigin, stop, MOVE_NOMONSTERS, ent);
    if (trace.fraction == 1)
        return false;
    float mid = trace.endpos[2];

    for (int x = 0; x <= 1; x++)
        for (int y = 0; y <= 1; y++) {
            start[0] = stop[0] = x ? maxs[0] : mins[0];
            start[1] = stop[1] = y ? maxs[1] : mins[1];
            trace = SV_Move(start, kOrigin, kOrigin, stop, MOVE_NOMONSTERS, ent);
            if (trace.fraction == 1 || mid - trace.endpos[2] > STEPSIZE)
                return false;
        }
    return true;
}

bool SV_MoveStep(Edict* ent, const Vec3 move, bool relink)
{
    Vec3 oldorg, neworg, end;
    Vec_Copy(ent->v.origin, oldorg);
    Vec_Add(ent->v.origin, move, neworg);

    // Flyers and swimmers do not step: a move with a height correction toward the
    // enemy, then one without.
    if (HasFlag(ent, FL_SWIM | FL_FLY)) {
        Edict* enemy = PR_CheckEdict(ent->v.enemy);
        for (int i = 0; i < 2; i++) {
            Vec_Add(ent->v.origin, move, neworg);
            if (i == 0 && enemy != World()) {
                float dz = ent->v.origin[2] - enemy->v.origin[2];
                if (dz > 40)
                    neworg[2] -= 8;
                if (dz < 30)
                    neworg[2] += 8;
            }
            TraceResult trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, neworg, MOVE_NORMAL, ent);
            if (trace.fraction == 1) {
                if (HasFlag(ent, FL_SWIM) && SV_PointContents(trace.endpos) == CONTENTS_EMPTY)
                    return false;  // a swimmer would leave the water
                Vec_Copy(trace.endpos, ent->v.origin);
                if (relink)
                    SV_LinkEdict(ent, true);
                return true;
            }
            if (enemy == World())
                break;
        }
        return false;
    }

    // Down from a step above the wished position to a step below it.
    neworg[2] += STEPSIZE;
    Vec_Copy(neworg, end);
    end[2] -= STEPSIZE * 2;
    TraceResult trace = SV_Move(neworg, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
    if (trace.allsolid)
        return false;
    if (trace.startsolid) {
        neworg[2] -= STEPSIZE;
        trace = SV_Move(neworg, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
        if (trace.allsolid || trace.startsolid)
            return false;
    }
    if (trace.fraction == 1) {
        // The floor was pulled away: fall.
        if (HasFlag(ent, FL_PARTIALGROUND)) {
            Vec_Add(ent->v.origin, move, ent->v.origin);
            if (relink)
                SV_LinkEdict(ent, true);
            ClearFlag(ent, FL_ONGROUND);
            return true;
        }
        return false;  // it would walk off an edge
    }

    Vec_Copy(trace.endpos, ent->v.origin);
    if (!SV_CheckBottom(ent)) {
        if (HasFlag(ent, FL_PARTIALGROUND)) {
            // Mostly off the floor already and trying to get back.
            if (relink)
                SV_LinkEdict(ent, true);
            return true;
        }
        Vec_Copy(oldorg, ent->v.origin);
        return false;
    }

    ClearFlag(ent, FL_PARTIALGROUND);
    ent->v.ground_entity = trace.ent ? EDICT_TO_PROG(trace.ent) : 0;
    if (relink)
        SV_LinkEdict(ent, true);
    return true;
}

bool SV_StepDirection(Edict* ent, float yaw, float dist)
{
    ent->v.ideal_yaw = yaw;
    BuiltinTable[BUILTIN_CHANGE_YAW]();  // turns self

    float rad = float(yaw * KS_PI * 2 / 360);
    Vec3 move = {float(std::cos(rad) * dist), float(std::sin(rad) * dist), 0};
    Vec3 oldorigin;
    Vec_Copy(ent->v.origin, oldorigin);
    bool moved = SV_MoveStep(ent, move, false);
    if (moved) {
        // Not turned far enough yet to walk that way.
        float delta = ent->v.angles[1] - ent->v.ideal_yaw;
        if (delta > 45 && delta < 315)
            Vec_Copy(oldorigin, ent->v.origin);
    }
    SV_LinkEdict(ent, true);
    return moved;
}

void SV_FixCheckBottom(Edict* ent) { ent->v.flags = float(COM_FloatToInt(ent->v.flags) | FL_PARTIALGROUND); }

void SV_NewChaseDir(Edict* actor, Edict* goal, float dist)
{
    float olddir = WrapAngle(float(COM_FloatToInt(actor->v.ideal_yaw / 45) * 45));
    float turnaround = WrapAngle(olddir - 180);

    float deltax = goal->v.origin[0] - actor->v.origin[0];
    float deltay = goal->v.origin[1] - actor->v.origin[1];
    float d1 = deltax > 10 ? 0 : deltax < -10 ? 180 : DI_NODIR;
    float d2 = deltay < -10 ? 270 : deltay > 10 ? 90 : DI_NODIR;

    // The direct diagonal.
    if (d1 != DI_NODIR && d2 != DI_NODIR) {
        float tdir;
        if (d1 == 0)
            tdir = d2 == 90 ? 45 : 315;
        else
            tdir = d2 == 90 ? 135 : 215;
        if (tdir != turnaround && SV_StepDirection(actor, tdir, dist))
            return;
    }

    // Then the axes, the longer first (or either, at random).
    if ((ks_rand() & 1) || std::abs(COM_FloatToInt(deltay)) > std::abs(COM_FloatToInt(deltax))) {
        float t = d1;
        d1 = d2;
        d2 = t;
    }
    if (d1 != DI_NODIR && d1 != turnaround && SV_StepDirection(actor, d1, dist))
        return;
    if (d2 != DI_NODIR && d2 != turnaround && SV_StepDirection(actor, d2, dist))
        return;

    // No direct way: keep on, then anything but back, then back.
    if (olddir != DI_NODIR && SV_StepDirection(actor, olddir, dist))
        return;
    if (ks_rand() & 1) {
        for (int tdir = 0; tdir <= 315; tdir += 45)
            if (float(tdir) != turnaround && SV_StepDirection(actor, float(tdir), dist))
                return;
    } else {
        for (int tdir = 315; tdir >= 0; tdir -= 45)
            if (float(tdir) != turnaround && SV_StepDirection(actor, float(tdir), dist))
                return;
    }
    if (turnaround != DI_NODIR && SV_StepDirection(actor, turnaround, dist))
        return;

    actor->v.ideal_yaw = olddir;  // cannot move
    // The floor may have gone from under it altogether.
    if (!SV_CheckBottom(actor))
        SV_FixCheckBottom(actor);
}

bool SV_CloseEnough(Edict* ent, Edict* goal, float dist)
{
    for (int i = 0; i < 3; i++) {
        if (goal->v.abs_min[i] > ent->v.abs_max[i] + dist)
            return false;
        if (goal->v.abs_max[i] < ent->v.abs_min[i] - dist)
            return false;
    }
    return true;
}

void SV_MoveToGoal(float dist)
{
    Edict* ent = PR_CheckEdict(pr_global_struct->self);
    Edict* goal = PR_CheckEdict(ent->v.goal_entity);
    if (!HasFlag(ent, FL_ONGROUND | FL_FLY | FL_SWIM)) {
        G_FLOAT(OFS_RETURN) = 0;
        return;
    }
    // The next step would reach the enemy.
    if (PR_CheckEdict(ent->v.enemy) != World() && SV_CloseEnough(ent, goal, dist))
        return;
    if ((ks_rand() & 3) == 1 || !SV_StepDirection(ent, ent->v.ideal_yaw, dist))
        SV_NewChaseDir(ent, goal, dist);
}
