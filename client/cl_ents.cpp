// Entity interpolation and relinking, and the dynamic lights.
#include "client/cl_ents.h"
#include "client/cl_input.h"

#include "client/client.h"
#include "client/ui/sbar.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/random.h"
#include "core/variant.h"
#include "model/model.h"
#include "server/sv/server.h"
#include "client/renderer.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>

// Turns the last two server updates of each entity into the positions, angles, lights and trails
// of the current frame. CL_RelinkEntities drives it: CL_LerpPoint first settles the clock and the
// blend fraction, then each live entity is placed, given its effects and put on the visible list.
// Lights live in the shared cl_dlights table, where an entity's number is its key. The list is
// rebuilt on each relink, so entries added earlier are lost.
ClientEntity* cl_visibleEntities[MAX_CL_VISIBLE_ENTITIES];
int cl_numVisibleEntities;

namespace {

// Tested per axis, not as a length: a move of (80, 80, 80) is still interpolated, one of (101, 0,
// 0) is not.
constexpr float kTeleportDistance = 100;  // a move this far on one axis is not interpolated

bool IsSoftBuild() { return ks_variant && Variant_IsSoft(); }

// An angle difference brought into -180..180, so that turns take the short way.
float ShortAngle(float d)
{
    // One correction suffices for differences within -540..540. From 350 to 10 the difference -340
    // becomes 20, so halfway is 360 and not 180.
    if (d > 180)
        return d - 360;
    if (d < -180)
        return d + 360;
    return d;
}

// from + f x (to - from) on each axis, the short way round.
void LerpAngles(const Vec3 from, const Vec3 to, float f, Vec3 out)
{
    for (int j = 0; j < 3; j++)
        out[j] = from[j] + f * ShortAngle(to[j] - from[j]);
}

// For jumps in an entity's motion, so that the renderer's own blending doesn't join two unrelated
// places.
void ResetEntityBlend(ClientEntity* ent)
{
    if (IsSoftBuild() && ks_render.R_ResetEntityBlend)
        ks_render.R_ResetEntityBlend(ent);
}

// A light owned by the entity that lives for the given time.
DynamicLight* EntityLight(int key, const Vec3 origin, float radius, float lifetime)
{
    // The key finds the entity's existing light, so a second light for the same entity in one
    // frame replaces the first.
    DynamicLight* dl = CL_AllocDlight(key);
    Vec_Copy(origin, dl->origin);
    dl->radius = radius;
    dl->die = float(cl.time + lifetime);
    return dl;
}

// The order matters: these lights share one key, so the last flag set decides which remains, and a
// rocket's light from AddTrail replaces them in turn.
void AddEffectLights(int num, ClientEntity* ent)
{
    if (ent->effects & EF_BRIGHTFIELD && ks_render.R_SpawnEntityParticles)
        ks_render.R_SpawnEntityParticles(ent);
    if (ent->effects & EF_MUZZLEFLASH) {
        Vec3 origin, forward, right, up;
        Vec_Copy(ent->origin, origin);
        origin[2] += 16;
        Vec_AnglesToAxes(ent->angles, forward, right, up);
        Vec_MulAdd(origin, 18, forward, origin);
        // The random part adds 0 to 31, so the radius flickers between 200 and 231.
        DynamicLight* dl = EntityLight(num, origin, float(200 + (ks_rand() & 31)), 0.1f);
        dl->minlight = 32;
    }
    if (ent->effects & EF_BRIGHTLIGHT) {
        Vec3 origin;
        Vec_Copy(ent->origin, origin);
        origin[2] += 16;
        // Expires almost at once; relinking makes it again for as long as the flag is set.
        EntityLight(num, origin, float(400 + (ks_rand() & 31)), 0.001f);
    }
    if (ent->effects & EF_DIMLIGHT)
        EntityLight(num, ent->origin, float(200 + (ks_rand() & 31)), 0.001f);
}

// The model's trail from where the entity was to where it is now; the first flag wins.
void AddTrail(int num, ClientEntity* ent, const Vec3 oldOrigin)
{
    struct TrailFlag {
        int flag;
        int kind;
    };
    // Ordered by priority: a model flagged both MF_GIB and MF_ROCKET leaves trail 2 and gets no
    // rocket light.
    static constexpr TrailFlag kTrails[] = {
        {MF_GIB, 2}, {MF_ZOMGIB, 4}, {MF_TRACER, 3}, {MF_TRACER2, 5}, {MF_ROCKET, 0}, {MF_GRENADE, 1}, {MF_TRACER3, 6},
    };
    for (const TrailFlag& t : kTrails) {
        if (!(ent->model->flags & t.flag))
            continue;
        if (t.flag == MF_ROCKET)
            EntityLight(num, ent->origin, 200, 0.01f);
        if (ks_render.R_SpawnTrail) {
            Vec3 start;
            Vec_Copy(oldOrigin, start);
            ks_render.R_SpawnTrail(start, ent->origin, t.kind);
        }
        return;
    }
}

void AddVisible(ClientEntity* ent)
{
    // When the list is full, further entities are dropped silently, so low numbers win.
    if (cl_numVisibleEntities < MAX_CL_VISIBLE_ENTITIES)
        cl_visibleEntities[cl_numVisibleEntities++] = ent;
}

// The angles the view and the chase camera use: turned smoothly after a server set them,
// unless the player is firing.
void SmoothViewAngles(float frac)
{
    int attack = CL_AttackButtonState();
    bool turning = cl_angleturn_deadline > host_clock.realtime && ks_smoothcam.value && !(attack & 3);
    // A demo blends its recorded angles whatever the turning conditions say.
    if (cls.demoplayback || turning)
        LerpAngles(cl.mviewangles[1], cl.mviewangles[0], frac, cl.smoothed_viewangles);
    else
        Vec_Copy(cl.viewangles, cl.smoothed_viewangles);
}

}  // namespace

// Picks a slot in three steps: the light with the same key, then an expired one, then slot 0, even
// if that is still lit. Key 0 means no owner and skips the first step, so such lights don't
// replace each other by key. The slot comes back reset except for its key; the caller fills in the
// rest.
DynamicLight* CL_AllocDlight(int key)
{
    DynamicLight* end = std::end(cl_dlights);
    DynamicLight* dl = end;
    if (key)
        dl = std::find_if(cl_dlights, end, [key](const DynamicLight& l) { return l.key == key; });
    if (dl == end)
        dl = std::find_if(cl_dlights, end, [](const DynamicLight& l) { return l.die < cl.time; });
    if (dl == end)
        dl = &cl_dlights[0];
    *dl = DynamicLight{};
    dl->key = key;
    return dl;
}

void CL_DecayLights()
{
    float elapsed = float(cl.time - cl.oldtime);
    for (DynamicLight& dl : cl_dlights) {
        if (dl.die < cl.time || !dl.radius)
            continue;
        // Clamped at 0 because a negative radius would pass the test above and go on shrinking.
        dl.radius -= elapsed * dl.decay;
        if (dl.radius < 0)
            dl.radius = 0;
    }
}

// Gives the place of cl.ctime between the last two messages as 0..1, and corrects the clocks when
// they have drifted out of that interval.
float CL_LerpPoint()
{
    double f = cl.mtime[0] - cl.mtime[1];
    if (!f || cl_nolerp.value || cls.timedemo || sv.active) {
        cl.time = cl.ctime = cl.mtime[0];
        return 1;
    }
    if (f > 0.1) {
        // Long gaps are cut to the last 0.1 seconds. With messages at 9.8 and 10.0 the start
        // becomes 9.9, and a clock of 9.95 gives 0.5.
        cl.mtime[1] = cl.mtime[0] - 0.1;
        f = 0.1;
    }
    double frac = (cl.ctime - cl.mtime[1]) / f;
    if (frac < 0) {
        // Within 1% of the interval only the fraction is clamped; beyond that the clocks are
        // pulled back to the nearer message time.
        if (frac < -0.01)
            cl.time = cl.ctime = cl.mtime[1];
        return 0;
    }
    if (frac > 1) {
        if (frac > 1.01)
            cl.time = cl.ctime = cl.mtime[0];
        return 1;
    }
    return float(frac);
}

void CL_RelinkEntities()
{
    // Comes first because it may move cl.time, which the rotation and the light lifetimes below
    // depend on.
    float frac = CL_LerpPoint();

    // The match clock in the status bar ticks with the whole seconds.
    if (Cvar_VariableValue("ks_timer") && std::floor(cl.oldtime) != std::floor(cl.time))
        Hud_Changed();

    cl_numVisibleEntities = 0;

    for (int j = 0; j < 3; j++)
        cl.velocity[j] = cl.mvelocity[1][j] + frac * (cl.mvelocity[0][j] - cl.mvelocity[1][j]);

    SmoothViewAngles(frac);

    float rotation = WrapAngle(float(cl.time * 100));
    bool drawViewEntity = Cvar_VariableValue("chase_active") && !CL_CheatFree();
    bool soft = IsSoftBuild();

    // Starting at 1 also keeps the light keys nonzero, as matching by owner requires.
    for (int i = 1; i < cl.num_entities; i++) {
        ClientEntity* ent = &cl_entities[i];
        if (!ent->model) {
            if (ent->forcelink && ks_render.R_UnlinkEntityFragments)
                ks_render.R_UnlinkEntityFragments(ent);
            continue;
        }
        // Not in the last message: gone.
        if (ent->msgtime != cl.mtime[0]) {
            // Without a model, later passes skip the entity until one is set again. The time test
            // still holds after CL_LerpPoint, which changes only mtime[1].
            ent->model = nullptr;
            ResetEntityBlend(ent);
            continue;
        }

        // Where the last relink left the entity; the trail starts here.
        Vec3 oldOrigin;
        Vec_Copy(ent->origin, oldOrigin);

        if (ent->forcelink) {
            // No usable earlier position to blend from, so the newest one is taken whole.
            Vec_Copy(ent->msg_origins[0], ent->origin);
            Vec_Copy(ent->msg_angles[0], ent->angles);
        } else {
            float f = frac;
            Vec3 delta;
            Vec_Subtract(ent->msg_origins[0], ent->msg_origins[1], delta);
            for (float d : delta)
                if (d > kTeleportDistance || d < -kTeleportDistance) {
                    // Places the entity at its newest origin, and its angles with it, instead of
                    // sliding it across the gap.
                    f = 1;
                    ResetEntityBlend(ent);
                    break;
                }
            Vec_MulAdd(ent->msg_origins[1], f, delta, ent->origin);
            LerpAngles(ent->msg_angles[1], ent->msg_angles[0], f, ent->angles);
        }
        if (soft && ks_render.R_LerpEntityOrigin)
            ks_render.R_LerpEntityOrigin(ent);
        if (soft && ks_render.R_LerpEntityAngles)
            ks_render.R_LerpEntityAngles(ent);

        if (ent->model->flags & MF_ROTATE) {
            ent->angles[1] = rotation;
            // Rises 0 to 10 units, twice per turn: at rotation 45 the sine is 1 and the lift 10.
            // The origin was set from the messages above, so lifts don't add up.
            if (cl_bobbing.value)
                ent->origin[2] += float((std::sin(rotation / 90 * KS_PI) + 1) * 5);
        }

        AddEffectLights(i, ent);
        AddTrail(i, ent, oldOrigin);

        ent->forcelink = 0;

        if (!soft && ent->alpha == 0)
            ent->alpha = 1;
        // Tested last, so the player's own entity still gives off lights and trails when it isn't
        // drawn.
        if (i == cl.viewentity && !drawViewEntity)
            continue;
        AddVisible(ent);
    }
}
