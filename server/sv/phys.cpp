// Physics. Pushers move on their own local time and carry or shove whatever they meet,
// restoring everything when something will not give way. Everything else slides along
// the planes it hits, players also stepping up stairs.
#include "server/sv/phys.h"

#include "core/console.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "model/model.h"
#include "server/sv/server.h"
#include "server/sv/move.h"
#include "server/vm/vm_world.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// A clipped velocity component between -0.1 and 0.1 becomes exactly 0 in SV_ClipVelocity, so tiny
// leftovers don't keep an entity creeping.
constexpr float STOP_EPSILON = 0.1f;
// The upward part of a surface normal must exceed this to count as standing ground: 0.7 is the
// cosine of about 45.6 degrees, so steeper slopes are slid along, not stood on.
constexpr float FLOOR_NORMAL_Z = 0.7f;

const Vec3 kOrigin = {0, 0, 0};

double FrameTime() { return host_clock.frametime; }

int Flags(const Edict* e) { return COM_FloatToInt(e->v.flags); }
void SetFlag(Edict* e, int flag) { e->v.flags = float(Flags(e) | flag); }
void ClearFlag(Edict* e, int flag) { e->v.flags = float(Flags(e) & ~flag); }
int MoveType(const Edict* e) { return COM_FloatToInt(e->v.move_type); }

Edict* World() { return PROG_TO_EDICT(0); }

bool IsZero(const Vec3 v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// Not a number or infinite, told by the exponent bits alone.
bool BadFloat(float f) { return (std::bit_cast<uint32_t>(f) & 0x7f800000u) == 0x7f800000u; }

// Sets self and other and leaves them changed afterwards. The global time is the caller's duty:
// the functions here set it before they call, except FailPush, which leaves it as it stands.
void RunCallback(VmFunction f, Edict* self, Edict* other)
{
    pr_global_struct->self = EDICT_TO_PROG(self);
    pr_global_struct->other = EDICT_TO_PROG(other);
    PR_ExecuteProgram(f);
}

void StartSound(Edict* ent, const char* sample) { pr_world.startSound(ent, 0, sample, 255, 1); }

// Entities a push moved, for putting them back when it fails.
struct PushedList {
    // The arrays run in parallel, with count entries in use. A push visits an entity number once,
    // so MAX_EDICTS places are enough.
    Vec3 from[MAX_EDICTS];
    Edict* edict[MAX_EDICTS];
    bool turned[MAX_EDICTS];  // a rotation turned it with the pusher
    int count = 0;
};

// Whether a push must take the entity along.
bool PushCandidate(Edict* pusher, Edict* check, const Vec3 mins, const Vec3 maxs)
{
    int mt = MoveType(check);
    if (mt == MOVETYPE_PUSH || mt == MOVETYPE_NONE || mt == MOVETYPE_NOCLIP)
        return false;
    // Riders always move; others only when the pusher's new place overlaps them.
    bool rides = (Flags(check) & FL_ONGROUND) && check->v.ground_entity == EDICT_TO_PROG(pusher);
    // The box comparison is a cheap rejection; boxes that merely touch don't overlap. What passes
    // still needs SV_TestEntityPosition to find it stuck, which works only because the callers
    // link the pusher at its new place first.
    if (!rides) {
        for (int i = 0; i < 3; i++)
            if (check->v.abs_min[i] >= maxs[i] || check->v.abs_max[i] <= mins[i])
                return false;
        if (!SV_TestEntityPosition(check))
            return false;
    }
    return true;
}

enum class PushOutcome { Clear, Ignored, Blocked };

// Moves a candidate along with the pusher; a blocked candidate that cannot be squeezed
// into a point stops the push.
PushOutcome PushAlong(Edict* pusher, Edict* check, const Vec3 move, PushedList& moved)
{
    // SV_Physics_Toss and SV_Physics_Step don't let an entity fall while FL_ONGROUND is set, so
    // the flag goes and their next run looks for the floor again. Walkers drop and regain it in
    // SV_WalkMove.
    if (MoveType(check) != MOVETYPE_WALK)
        ClearFlag(check, FL_ONGROUND);
    // Recorded before the move, so that the last entry is the blocker itself when FailPush needs
    // its old origin.
    int n = moved.count++;
    Vec_Copy(check->v.origin, moved.from[n]);
    moved.edict[n] = check;
    moved.turned[n] = false;

    // The pusher already stands in its new place, perhaps overlapping the entity. Left solid, it
    // would stop the very move that is meant to clear it.
    pusher->v.solid = SOLID_NOT;
    SV_PushEntity(check, move);
    pusher->v.solid = SOLID_BSP;

    // With the pusher solid again, an entity that is still stuck was held by something else.
    if (!SV_TestEntityPosition(check))
        return PushOutcome::Clear;
    // A box without width, such as a corpse flattened by an earlier push, never stops the pusher.
    if (check->v.mins[0] == check->v.maxs[0])
        return PushOutcome::Ignored;
    if (check->v.solid == SOLID_NOT || check->v.solid == SOLID_TRIGGER) {
        // A corpse: it becomes a point at its feet.
        check->v.mins[0] = check->v.mins[1] = 0;
        Vec_Copy(check->v.mins, check->v.maxs);
        return PushOutcome::Ignored;
    }
    return PushOutcome::Blocked;
}

// Undoes a push that `check` blocked; `undo` restores the pusher's own position.
template <typename Undo> void FailPush(Edict* pusher, Edict* check, float movetime, PushedList& moved, const Vec3 amove,
                                       Undo undo)
{
    // The blocker and the pusher go back before the blocked callback, so the program sees both
    // where they were. The other entities follow after it. Taking movetime off local_time keeps
    // the pusher's think from coming due for a move that didn't happen.
    Vec_Copy(moved.from[moved.count - 1], check->v.origin);
    SV_LinkEdict(check, true);
    undo();
    SV_LinkEdict(pusher, false);
    pusher->v.local_time -= movetime;

    if (pusher->v.blocked)
        RunCallback(pusher->v.blocked, pusher, check);

    // Origins are restored for the whole list, but angles only where turned is set: the blocker
    // and the ignored entities never had amove added.
    for (int i = 0; i < moved.count; i++) {
        Edict* e = moved.edict[i];
        Vec_Copy(moved.from[i], e->v.origin);
        if (moved.turned[i])
            Vec_Subtract(e->v.angles, amove, e->v.angles);
        SV_LinkEdict(e, false);
    }
}

}  // namespace

// ---- common ----

bool SV_RunThink(Edict* ent)
{
    // Returns false when the think freed the entity, and the caller must then leave it alone. With
    // sv.time 10.0 and a frame of 0.05, a next_think of 10.03 runs now with the global time at
    // 10.03, one of 9.9 runs at 10.0, and one of 10.2 waits.
    float thinktime = ent->v.next_think;
    if (thinktime <= 0 || thinktime > sv.time + FrameTime())
        return true;
    if (thinktime < sv.time)
        thinktime = float(sv.time);  // nothing stays in the past
    // Cleared before the callback, because the think may set its own next time, which clearing
    // afterwards would wipe out.
    ent->v.next_think = 0;
    pr_global_struct->time = thinktime;
    RunCallback(ent->v.think, ent, World());
    return !ent->free;
}

// Runs the touch functions of both sides, skipping a side that is SOLID_NOT. The second side is
// tested after the first has run, so it sees what that one changed. Self and other are put back
// for a caller that is still using them; either entity may have been freed on return.
void SV_Impact(Edict* e1, Edict* e2)
{
    GlobalVars* gv = pr_global_struct;
    VmEntity oldSelf = gv->self;
    VmEntity oldOther = gv->other;
    gv->time = float(sv.time);
    if (e1->v.touch && e1->v.solid != SOLID_NOT)
        RunCallback(e1->v.touch, e1, e2);
    if (e2->v.touch && e2->v.solid != SOLID_NOT)
        RunCallback(e2->v.touch, e2, e1);
    gv->self = oldSelf;
    gv->other = oldOther;
}

void SV_CheckVelocity(Edict* ent)
{
    for (int i = 0; i < 3; i++) {
        // Bad values are replaced before the limits are applied: comparisons with a NaN are false,
        // so the clamp below would let it through.
        if (BadFloat(ent->v.velocity[i])) {
            Con_Printf("Got a NaN velocity on %s\n", PR_GetString(ent->v.class_name));
            ent->v.velocity[i] = 0;
        }
        if (BadFloat(ent->v.origin[i])) {
            Con_Printf("Got a NaN origin on %s\n", PR_GetString(ent->v.class_name));
            ent->v.origin[i] = 0;
        }
        // The limit holds per axis, so a diagonal speed can exceed sv_maxvelocity.
        if (ent->v.velocity[i] > sv_maxvelocity.value)
            ent->v.velocity[i] = sv_maxvelocity.value;
        else if (ent->v.velocity[i] < -sv_maxvelocity.value)
            ent->v.velocity[i] = -sv_maxvelocity.value;
    }
}

void SV_AddGravity(Edict* ent)
{
    // A missing or zero gravity field means normal weight. With sv_gravity 800 and a frame of
    // 0.05, normal weight takes 40 off the vertical speed, and a field of 0.5 takes 20.
    float g = 1;
    if (VmWord* field = ED_OptionalField(ent, pr_optionalFields.gravity); field && field->f != 0)
        g = field->f;
    ent->v.velocity[2] = float(ent->v.velocity[2] - g * sv_gravity.value * FrameTime());
}

int SV_ClipVelocity(const Vec3 in, const Vec3 normal, Vec3 out, float overbounce)
{
    // Removes the part of the velocity that runs into the plane. For (100, 0, -50) on a flat
    // floor, overbounce 1 leaves (100, 0, 0), while 1.5 gives a backoff of -75 and leaves (100, 0,
    // 25). In and out may be the same array, since backoff is computed before the first write. A
    // ceiling returns 0.
    int blocked = 0;
    if (normal[2] > 0)
        blocked |= 1;  // floor
    if (normal[2] == 0)
        blocked |= 2;  // wall or step
    float backoff = Vec_Dot(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        out[i] = in[i] - normal[i] * backoff;
        if (out[i] > -STOP_EPSILON && out[i] < STOP_EPSILON)
            out[i] = 0;
    }
    return blocked;
}

int SV_FlyMove(Edict* ent, float time, TraceResult* steptrace)
{
    // Slides for the given time through at most four hits. The result has bit 1 for a floor and
    // bit 2 for a vertical plane; 3 also means trapped or out of plane slots, and 7 a dead stop in
    // a corner. A non-null steptrace receives the last vertical plane hit and is otherwise left
    // untouched.
    Vec3 planes[MAX_CLIP_PLANES];
    Vec3 primalVelocity, originalVelocity, newVelocity, end;
    Vec_Copy(ent->v.velocity, originalVelocity);
    // primalVelocity keeps the motion wished at the start for the turn-back test at the end, while
    // originalVelocity is renewed whenever the entity covers ground.
    Vec_Copy(ent->v.velocity, primalVelocity);
    int numplanes = 0;
    int blocked = 0;
    float timeLeft = time;

    for (int bump = 0; bump < 4; bump++) {
        if (IsZero(ent->v.velocity))
            break;
        for (int i = 0; i < 3; i++)
            end[i] = ent->v.origin[i] + timeLeft * ent->v.velocity[i];
        TraceResult trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);

        if (trace.allsolid) {
            // Trapped inside another solid.
            Vec_Clear(ent->v.velocity);
            return 3;
        }
        if (trace.fraction > 0) {
            // Covered some distance: the clip planes start over.
            Vec_Copy(trace.endpos, ent->v.origin);
            Vec_Copy(ent->v.velocity, originalVelocity);
            numplanes = 0;
        }
        if (trace.fraction == 1)
            break;
        if (!trace.ent)
            Sys_FatalError("SV_FlyMove: !trace.ent");

        // Floor and on-ground are separate: landing on something that isn't SOLID_BSP reports the
        // floor bit but doesn't set FL_ONGROUND.
        if (trace.plane.normal[2] > FLOOR_NORMAL_Z) {
            blocked |= 1;
            if (trace.ent->v.solid == SOLID_BSP) {
                SetFlag(ent, FL_ONGROUND);
                ent->v.ground_entity = EDICT_TO_PROG(trace.ent);
            }
        }
        if (trace.plane.normal[2] == 0) {
            blocked |= 2;
            if (steptrace)
                *steptrace = trace;
        }

        // The touch functions run before the velocity is clipped, so they see the speed of the
        // impact. They may also free the entity, which ends the slide.
        SV_Impact(ent, trace.ent);
        if (ent->free)
            break;

        // Only the unused share of the time remains: 0.1 seconds with a hit at fraction 0.25
        // leaves 0.075.
        timeLeft -= timeLeft * trace.fraction;
        if (numplanes >= MAX_CLIP_PLANES) {
            Vec_Clear(ent->v.velocity);
            return 3;
        }
        Vec_Copy(trace.plane.normal, planes[numplanes]);
        numplanes++;

        // A velocity clipped to one plane that moves away from all the others.
        int i;
        // Clips start from originalVelocity, not from the last clipped result, so one plane's cut
        // doesn't carry over into the try with another.
        for (i = 0; i < numplanes; i++) {
            SV_ClipVelocity(originalVelocity, planes[i], newVelocity, 1);
            int j;
            for (j = 0; j < numplanes; j++)
                if (j != i && Vec_Dot(newVelocity, planes[j]) < 0)
                    break;
            if (j == numplanes)
                break;
        }
        if (i != numplanes) {
            Vec_Copy(newVelocity, ent->v.velocity);
        } else {
            // Along the crease of two planes, or stuck in a corner.
            if (numplanes != 2) {
                // One plane alone always passes the search above, so this is three or more planes
                // with no way out along a single one.
                Vec_Clear(ent->v.velocity);
                return 7;
            }
            // The cross product points along the line where both planes meet, and only motion
            // along it is kept. Two walls facing +x and +y give (0, 0, 1), so an entity pressed
            // into their corner keeps just its vertical speed.
            Vec3 dir;
            Vec_Cross(planes[0], planes[1], dir);
            float d = Vec_Dot(dir, ent->v.velocity);
            Vec_Scale(dir, d, ent->v.velocity);
        }

        // Never turn back against the wished motion: that would oscillate in corners.
        if (Vec_Dot(ent->v.velocity, primalVelocity) <= 0) {
            Vec_Clear(ent->v.velocity);
            return blocked;
        }
    }
    return blocked;
}

// Moves in one straight trace without sliding and leaves the velocity to the caller. Linking with
// touches and the impact can both run program code, so the entity may be free on return.
TraceResult SV_PushEntity(Edict* ent, const Vec3 push)
{
    Vec3 end;
    Vec_Add(ent->v.origin, push, end);
    // Triggers and non-solid entities pass through monsters. FLYMISSILE is tested first, so it
    // keeps its own trace type whatever its solidity.
    int type = MOVE_NORMAL;
    if (MoveType(ent) == MOVETYPE_FLYMISSILE)
        type = MOVE_MISSILE;
    else if (ent->v.solid == SOLID_TRIGGER || ent->v.solid == SOLID_NOT)
        type = MOVE_NOMONSTERS;
    TraceResult trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, type, ent);
    Vec_Copy(trace.endpos, ent->v.origin);
    SV_LinkEdict(ent, true);
    if (trace.ent)
        SV_Impact(ent, trace.ent);
    return trace;
}

// ---- pushers ----

void SV_PushMove(Edict* pusher, float movetime)
{
    if (IsZero(pusher->v.velocity)) {
        // The local clock runs on while the pusher stands still; otherwise a think set for the end
        // of a wait would never come due.
        pusher->v.local_time += movetime;
        return;
    }
    Vec3 move, mins, maxs, pushorig;
    // These are the bounds at the destination, against which PushCandidate compares the others.
    for (int i = 0; i < 3; i++) {
        move[i] = pusher->v.velocity[i] * movetime;
        mins[i] = pusher->v.abs_min[i] + move[i];
        maxs[i] = pusher->v.abs_max[i] + move[i];
    }
    Vec_Copy(pusher->v.origin, pushorig);
    // The pusher moves first and without a trace; what it meets must give way afterwards, or
    // FailPush takes it all back.
    Vec_Add(pusher->v.origin, move, pusher->v.origin);
    pusher->v.local_time += movetime;
    SV_LinkEdict(pusher, false);

    PushedList moved;
    // Starts at 1 because the world is never pushed.
    for (int e = 1; e < pr_numEdicts; e++) {
        Edict* check = EDICT_NUM(e);
        if (check->free || !PushCandidate(pusher, check, mins, maxs))
            continue;
        if (PushAlong(pusher, check, move, moved) == PushOutcome::Blocked) {
            // Nothing is turned in a straight push, so the angle to undo is zero.
            FailPush(pusher, check, movetime, moved, kOrigin, [&] { Vec_Copy(pushorig, pusher->v.origin); });
            return;
        }
    }
}

void SV_PushRotate(Edict* pusher, float movetime)
{
    if (IsZero(pusher->v.angular_velocity)) {
        pusher->v.local_time += movetime;
        return;
    }
    // Rotates by taking dot products with the axes of the opposite turn. The middle one is negated
    // because the axis points right while y grows to the left. For a yaw of +90, a rider at (10,
    // 0, 0) from the pusher's origin goes to (0, 10, 0), a move of (-10, 10, 0).
    Vec3 amove, back, forward, right, up, pushorigangles;
    for (int i = 0; i < 3; i++) {
        amove[i] = pusher->v.angular_velocity[i] * movetime;
        back[i] = -amove[i];
    }
    Vec_AnglesToAxes(back, forward, right, up);
    Vec_Copy(pusher->v.angles, pushorigangles);
    Vec_Add(pusher->v.angles, amove, pusher->v.angles);
    pusher->v.local_time += movetime;
    SV_LinkEdict(pusher, false);

    PushedList moved;
    for (int e = 1; e < pr_numEdicts; e++) {
        Edict* check = EDICT_NUM(e);
        if (check->free || !PushCandidate(pusher, check, pusher->v.abs_min, pusher->v.abs_max))
            continue;

        // Where the turn takes the candidate's origin about the pusher's.
        Vec3 org, org2, move;
        Vec_Subtract(check->v.origin, pusher->v.origin, org);
        org2[0] = Vec_Dot(org, forward);
        org2[1] = -Vec_Dot(org, right);
        org2[2] = Vec_Dot(org, up);
        Vec_Subtract(org2, org, move);

        PushOutcome outcome = PushAlong(pusher, check, move, moved);
        if (outcome == PushOutcome::Blocked) {
            FailPush(pusher, check, movetime, moved, amove, [&] { Vec_Copy(pushorigangles, pusher->v.angles); });
            return;
        }
        // Only an entity that came along freely turns with the pusher. The mark lets FailPush
        // subtract the same angles if a later entity blocks.
        if (outcome == PushOutcome::Clear) {
            Vec_Add(check->v.angles, amove, check->v.angles);
            moved.turned[moved.count - 1] = true;
        }
    }
}

void SV_Physics_Pusher(Edict* ent)
{
    // A pusher's next_think is on its own local clock, and the move is cut short to end on it: at
    // local time 5.0 with a frame of 0.1, a next_think of 5.04 gives 0.04 seconds of movement. One
    // that already lies in the past, 0 included, gives no movement at all, so a pusher needs a
    // pending think to move.
    float oldltime = ent->v.local_time;
    float thinktime = ent->v.next_think;
    float movetime;
    if (thinktime < ent->v.local_time + FrameTime()) {
        movetime = thinktime - ent->v.local_time;
        if (movetime < 0)
            movetime = 0;
    } else {
        movetime = float(FrameTime());
    }

    if (movetime != 0) {
        if (!IsZero(ent->v.angular_velocity) && ent->v.solid == SOLID_BSP)
            SV_PushRotate(ent, float(FrameTime()));
        else
            SV_PushMove(ent, movetime);  // advances local_time
    }

    // The think runs only when this frame's advance passed its time. A blocked push has set
    // local_time back, so its think waits. The program still gets the server's time, not the local
    // one.
    if (thinktime > oldltime && thinktime <= ent->v.local_time) {
        ent->v.next_think = 0;
        pr_global_struct->time = float(sv.time);
        RunCallback(ent->v.think, ent, World());
    }
}

// ---- simple move types ----

void SV_Physics_None(Edict* ent) { SV_RunThink(ent); }

void SV_Physics_Noclip(Edict* ent)
{
    // Moves without a trace and links without touches, so nothing stops it and it sets nothing
    // off.
    if (!SV_RunThink(ent))
        return;
    float ft = float(FrameTime());
    Vec_MulAdd(ent->v.angles, ft, ent->v.angular_velocity, ent->v.angles);
    Vec_MulAdd(ent->v.origin, ft, ent->v.velocity, ent->v.origin);
    SV_LinkEdict(ent, false);
}

void SV_CheckWaterTransition(Edict* ent)
{
    // Codes at or below CONTENTS_WATER count as liquid here. The splash plays only when the stored
    // type shows that the surface was crossed, not while the entity stays on one side.
    int cont = SV_PointContents(ent->v.origin);
    if (ent->v.water_type == 0) {
        // Just spawned: no splash.
        ent->v.water_type = float(cont);
        ent->v.water_level = 1;
        return;
    }
    if (cont <= CONTENTS_WATER) {
        if (ent->v.water_type == CONTENTS_EMPTY)
            StartSound(ent, "misc/h2ohit1.wav");
        ent->v.water_type = float(cont);
        ent->v.water_level = 1;
    } else {
        if (ent->v.water_type != CONTENTS_EMPTY)
            StartSound(ent, "misc/h2ohit1.wav");
        ent->v.water_type = CONTENTS_EMPTY;
        ent->v.water_level = float(cont);
    }
}

void SV_Physics_Toss(Edict* ent)
{
    // Something at rest is not moved at all until FL_ONGROUND is cleared, as PushAlong does when a
    // pusher carries or shoves it.
    if (!SV_RunThink(ent))
        return;
    if (Flags(ent) & FL_ONGROUND)
        return;

    SV_CheckVelocity(ent);
    int mt = MoveType(ent);
    if (mt != MOVETYPE_FLY && mt != MOVETYPE_FLYMISSILE)
        SV_AddGravity(ent);

    float ft = float(FrameTime());
    Vec_MulAdd(ent->v.angles, ft, ent->v.angular_velocity, ent->v.angles);
    Vec3 move;
    Vec_Scale(ent->v.velocity, ft, move);
    TraceResult trace = SV_PushEntity(ent, move);
    // The impact inside SV_PushEntity may have freed the entity, for example a missile removed by
    // its own touch.
    if (trace.fraction == 1 || ent->free)
        return;

    // A factor of 1.5 returns half the speed of the impact. Falling at 200 onto a flat floor
    // rebounds at 100 and flies on; falling at 100 rebounds at 50, which is under 60, and comes to
    // rest.
    float backoff = mt == MOVETYPE_BOUNCE ? 1.5f : 1;
    SV_ClipVelocity(ent->v.velocity, trace.plane.normal, ent->v.velocity, backoff);

    // Come to rest on a floor, unless bouncing up from it fast enough.
    if (trace.plane.normal[2] > FLOOR_NORMAL_Z) {
        if (ent->v.velocity[2] < 60 || mt != MOVETYPE_BOUNCE) {
            SetFlag(ent, FL_ONGROUND);
            ent->v.ground_entity = trace.ent ? EDICT_TO_PROG(trace.ent) : 0;
            Vec_Clear(ent->v.velocity);
            Vec_Clear(ent->v.angular_velocity);
        }
    }
    SV_CheckWaterTransition(ent);
}

void SV_Physics_Step(Edict* ent)
{
    // Monsters fall when the ground goes; they move only by their steps otherwise.
    if (!(Flags(ent) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        // Decided before the move, because landing clips the falling speed away. With sv_gravity
        // 800 the sound needs a fall faster than 80.
        bool hitsound = ent->v.velocity[2] < sv_gravity.value * -0.1f;
        SV_AddGravity(ent);
        SV_CheckVelocity(ent);
        SV_FlyMove(ent, float(FrameTime()), nullptr);
        SV_LinkEdict(ent, true);
        if ((Flags(ent) & FL_ONGROUND) && hitsound)
            StartSound(ent, "demon/dland2.wav");
    }
    SV_RunThink(ent);
    SV_CheckWaterTransition(ent);
}

// ---- players ----

bool SV_CheckWater(Edict* ent)
{
    // Probes one unit above the feet, then the middle of the box, then the eyes, going higher only
    // while the lower point is in liquid. That gives levels 0 to 3. The result is true from level
    // 2 up, where SV_Physics_client stops applying gravity.
    Vec3 point = {ent->v.origin[0], ent->v.origin[1], ent->v.origin[2] + ent->v.mins[2] + 1};
    ent->v.water_level = 0;
    ent->v.water_type = CONTENTS_EMPTY;
    int cont = SV_PointContents(point);
    if (cont <= CONTENTS_WATER) {
        ent->v.water_type = float(cont);
        ent->v.water_level = 1;
        point[2] = ent->v.origin[2] + (ent->v.mins[2] + ent->v.maxs[2]) * 0.5f;
        if (SV_PointContents(point) <= CONTENTS_WATER) {
            ent->v.water_level = 2;
            point[2] = ent->v.origin[2] + ent->v.view_offset[2];
            if (SV_PointContents(point) <= CONTENTS_WATER)
                ent->v.water_level = 3;
        }
    }
    return ent->v.water_level > 1;
}

void SV_CheckStuck(Edict* ent)
{
    // old_origin holds the last place where the player was not stuck, so it is renewed only when
    // the test passes.
    if (!SV_TestEntityPosition(ent)) {
        Vec_Copy(ent->v.origin, ent->v.old_origin);
        return;
    }
    Vec3 org;
    Vec_Copy(ent->v.origin, org);
    Vec_Copy(ent->v.old_origin, ent->v.origin);
    if (!SV_TestEntityPosition(ent)) {
        SV_LinkEdict(ent, true);
        return;
    }
    // Searches upward from the stuck spot: 18 heights, and at each one the nine offsets of -1 to 1
    // on x and y. The lowest free place wins.
    for (int z = 0; z < 18; z++)
        for (int i = -1; i <= 1; i++)
            for (int j = -1; j <= 1; j++) {
                ent->v.origin[0] = org[0] + i;
                ent->v.origin[1] = org[1] + j;
                ent->v.origin[2] = org[2] + z;
                if (!SV_TestEntityPosition(ent)) {
                    SV_LinkEdict(ent, true);
                    return;
                }
            }
    // No free place was found, so the player stays where he was and old_origin remains for the
    // next try.
    Vec_Copy(org, ent->v.origin);
}

void SV_WallFriction(Edict* ent, const TraceResult* trace)
{
    Vec3 forward, right, up;
    Vec_AnglesToAxes(ent->v.view_angle, forward, right, up);
    // Looking straight at the wall gives -1 + 0.5 = -0.5, which halves the horizontal speed along
    // it. Looking more than 60 degrees away from head on makes d positive and costs nothing.
    float d = Vec_Dot(trace->plane.normal, forward) + 0.5f;
    if (d >= 0)
        return;
    // Running into the wall head on: lose the speed along it too.
    float i = Vec_Dot(trace->plane.normal, ent->v.velocity);
    Vec3 into, side;
    Vec_Scale(trace->plane.normal, i, into);
    Vec_Subtract(ent->v.velocity, into, side);
    ent->v.velocity[0] = side[0] * (1 + d);
    ent->v.velocity[1] = side[1] * (1 + d);
}

int SV_TryUnstick(Edict* ent, const Vec3 oldvel)
{
    // Eight shifts of 2 units, the axes before the diagonals. After each one a tenth of a second
    // of movement is tried with the old horizontal velocity.
    static constexpr float kNudges[8][2] = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}, {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
    Vec3 oldorg;
    Vec_Copy(ent->v.origin, oldorg);
    for (const auto& nudge : kNudges) {
        Vec3 dir = {nudge[0], nudge[1], 0};
        SV_PushEntity(ent, dir);
        ent->v.velocity[0] = oldvel[0];
        ent->v.velocity[1] = oldvel[1];
        ent->v.velocity[2] = 0;
        TraceResult steptrace;
        int clip = SV_FlyMove(ent, 0.1f, &steptrace);
        // The shift itself accounts for only 2 units, so more than 4 on an axis shows that the
        // player really got away.
        if (std::fabs(oldorg[1] - ent->v.origin[1]) > 4 || std::fabs(oldorg[0] - ent->v.origin[0]) > 4)
            return clip;
        Vec_Copy(oldorg, ent->v.origin);
    }
    Vec_Clear(ent->v.velocity);
    return 7;  // still not moving
}

void SV_WalkMove(Edict* ent)
{
    // A plain slide first, unless it looks like a step was in the way.
    int oldonground = Flags(ent) & FL_ONGROUND;
    // The flag is earned again during the move, by the slide or by the push down at the end; left
    // set, it would survive walking off an edge.
    ClearFlag(ent, FL_ONGROUND);
    Vec3 oldorg, oldvel;
    Vec_Copy(ent->v.origin, oldorg);
    Vec_Copy(ent->v.velocity, oldvel);
    // Zeroed, because SV_FlyMove fills it only when it hits a vertical plane.
    TraceResult steptrace{};
    int clip = SV_FlyMove(ent, float(FrameTime()), &steptrace);

    if (!(clip & 2))
        return;  // not blocked by a wall or step
    if (!oldonground && ent->v.water_level == 0)
        return;  // no stairs up while jumping
    if (MoveType(ent) != MOVETYPE_WALK)
        return;  // gibbed by a trigger
    if (sv_nostep.value != 0)
        return;
    if (Flags(ent) & FL_WATERJUMP)
        return;

    // The result of the plain slide is kept in case the step ends on bad ground.
    Vec3 nosteporg, nostepvel;
    Vec_Copy(ent->v.origin, nosteporg);
    Vec_Copy(ent->v.velocity, nostepvel);

    // Up a step, forward, and down again.
    Vec_Copy(oldorg, ent->v.origin);
    Vec3 upmove = {0, 0, STEPSIZE};
    // Goes down by the step height plus this frame's fall: with a vertical speed of -100 and a
    // frame of 0.05, that is -18 - 5 = -23.
    Vec3 downmove = {0, 0, float(-STEPSIZE + oldvel[2] * FrameTime())};
    SV_PushEntity(ent, upmove);
    // The slide that stopped at the step has already clipped the velocity, so the second try
    // starts from the old horizontal speed, kept level.
    ent->v.velocity[0] = oldvel[0];
    ent->v.velocity[1] = oldvel[1];
    ent->v.velocity[2] = 0;
    clip = SV_FlyMove(ent, float(FrameTime()), &steptrace);

    // Stepping up made no progress: float rounding in the hulls may hold it; nudge it.
    if (clip && std::fabs(oldorg[1] - ent->v.origin[1]) < 0.03125f && std::fabs(oldorg[0] - ent->v.origin[0]) < 0.03125f)
        clip = SV_TryUnstick(ent, oldvel);
    // Still blocked from a step higher up, so this is a wall and not a stair.
    if (clip & 2)
        SV_WallFriction(ent, &steptrace);

    TraceResult downtrace = SV_PushEntity(ent, downmove);
    if (downtrace.plane.normal[2] > FLOOR_NORMAL_Z) {
        if (downtrace.ent && downtrace.ent->v.solid == SOLID_BSP) {
            SetFlag(ent, FL_ONGROUND);
            ent->v.ground_entity = EDICT_TO_PROG(downtrace.ent);
        }
    } else {
        // Not on good ground after the step (a wall by a slope): the plain move stands.
        Vec_Copy(nosteporg, ent->v.origin);
        Vec_Copy(nostepvel, ent->v.velocity);
    }
}

void SV_Physics_client(Edict* ent, int slot)
{
    // Entities of unused slots neither think nor move, though their numbers stay reserved for
    // players.
    if (!svs.clients || !svs.clients[slot].active)
        return;

    GlobalVars* gv = pr_global_struct;
    gv->time = float(sv.time);
    gv->self = EDICT_TO_PROG(ent);
    PR_ExecuteProgram(gv->player_pre_think_function);

    SV_CheckVelocity(ent);
    // Read after the pre-think, which may have changed the move type.
    int mt = MoveType(ent);
    switch (mt) {
    case MOVETYPE_NONE:
        if (!SV_RunThink(ent))
            return;
        break;
    case MOVETYPE_WALK:
        if (!SV_RunThink(ent))
            return;
        // SV_CheckWater stands first so that it always runs: SV_WalkMove relies on the water level
        // it stores.
        if (!SV_CheckWater(ent) && !(Flags(ent) & FL_WATERJUMP))
            SV_AddGravity(ent);
        // Must come before the move, since a slide that starts inside a solid only clears the
        // velocity.
        SV_CheckStuck(ent);
        SV_WalkMove(ent);
        break;
    case MOVETYPE_TOSS:
    case MOVETYPE_BOUNCE:
        SV_Physics_Toss(ent);
        break;
    case MOVETYPE_FLY:
        if (!SV_RunThink(ent))
            return;
        SV_FlyMove(ent, float(FrameTime()), nullptr);
        break;
    case MOVETYPE_NOCLIP:
        if (!SV_RunThink(ent))
            return;
        Vec_MulAdd(ent->v.origin, float(FrameTime()), ent->v.velocity, ent->v.origin);
        break;
    default:
        Sys_FatalError("SV_Physics_client: bad movetype %i", mt);
    }

    // Thinks and touches have overwritten self and time by now, so both are set again for the
    // post-think.
    SV_LinkEdict(ent, true);
    gv->time = float(sv.time);
    gv->self = EDICT_TO_PROG(ent);
    PR_ExecuteProgram(gv->player_post_think_function);
}

void SV_Physics()
{
    GlobalVars* gv = pr_global_struct;
    gv->self = EDICT_TO_PROG(World());
    gv->other = EDICT_TO_PROG(World());
    gv->time = float(sv.time);
    PR_ExecuteProgram(gv->start_frame_function);

    // The count is read every step: what spawns during the frame moves in it too.
    for (int i = 0; i < pr_numEdicts; i++) {
        Edict* ent = EDICT_NUM(i);
        if (ent->free)
            continue;
        // The count falls by one per frame, so a value of 2 relinks the entities for two frames.
        if (gv->force_retouch != 0)
            SV_LinkEdict(ent, true);  // a teleporter or trigger changed: touch again

        // Entity numbers 1 to maxclients belong to the players, so entity 1 is slot 0. The world,
        // number 0, goes through the switch like the rest.
        if (i > 0 && i <= svs.maxclients) {
            SV_Physics_client(ent, i - 1);
            continue;
        }
        switch (int mt = MoveType(ent)) {
        case MOVETYPE_PUSH:
            SV_Physics_Pusher(ent);
            break;
        case MOVETYPE_NONE:
            SV_Physics_None(ent);
            break;
        case MOVETYPE_NOCLIP:
            SV_Physics_Noclip(ent);
            break;
        case MOVETYPE_STEP:
            SV_Physics_Step(ent);
            break;
        case MOVETYPE_TOSS:
        case MOVETYPE_BOUNCE:
        case MOVETYPE_FLY:
        case MOVETYPE_FLYMISSILE:
            SV_Physics_Toss(ent);
            break;
        default:
            Sys_FatalError("SV_Physics: bad movetype %i", mt);
        }
    }

    if (gv->force_retouch != 0)
        gv->force_retouch -= 1;
    // The clock advances last, so the whole frame works from its starting time, and SV_RunThink
    // looks ahead by one frame to catch what falls due within it.
    sv.time += FrameTime();
}
