// The chase camera. It runs after the eye is placed and moves only the view definition.
#include "client/chase.h"

#include "client/client.h"
#include "client/view.h"
#include "core/common.h"

#include <cmath>
#include <initializer_list>

// Replaces the eye position in the view definition with a camera position, and its angles with
// angles to suit. Chase_Update works on r_refdef in place, so it needs the player's eye there
// already and must run once per placed eye. It doesn't test chase_active for zero; whether it runs
// at all is up to the caller.
ConsoleVariable chase_back{"chase_back", "100"};
ConsoleVariable chase_up{"chase_up", "16"};
ConsoleVariable chase_right{"chase_right", "0"};
ConsoleVariable chase_active{"chase_active", "0"};
ConsoleVariable chase_yaw{"chase_yaw", "0"};
ConsoleVariable chase_roll{"chase_roll", "0"};
ConsoleVariable chase_pitch{"chase_pitch", "45"};

namespace {

Vec3 chaseDest;

// Exactly (0, 0, 0) is how a trace reports that nothing was hit, so the comparison needs no
// tolerance.
bool IsZero(const Vec3 v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

}  // namespace

void Chase_Init()
{
    for (ConsoleVariable* v : {&chase_back, &chase_up, &chase_right, &chase_active, &chase_yaw, &chase_roll, &chase_pitch})
        Cvar_RegisterVariable(v, nullptr);
}

void Chase_TraceLine(const Vec3 start, const Vec3 end, Vec3 impact) { CL_TraceLine(start, end, impact); }

void Chase_Update()
{
    float* eye = r_refdef.viewOrigin;
    Vec3 impact;

    if (COM_FloatToInt(chase_active.value) == 2) {
        // Mode 2 offsets along the world axes, so the camera doesn't swing round as the player
        // turns.
        chaseDest[0] = eye[0] + chase_back.value;
        chaseDest[1] = eye[1] + chase_right.value;
        chaseDest[2] = eye[2] + chase_up.value;
        Chase_TraceLine(eye, chaseDest, impact);
        // On a hit the camera stops at the impact point instead of behind the wall.
        if (!IsZero(impact))
            Vec_Copy(impact, chaseDest);
        Vec_Copy(chaseDest, eye);
        r_refdef.viewAngles[0] = chase_pitch.value;
        r_refdef.viewAngles[1] = chase_yaw.value;
        r_refdef.viewAngles[2] = chase_roll.value;
        return;
    }

    Vec3 forward, right, up;
    Vec_AnglesToAxes(cl.smoothed_viewangles, forward, right, up);
    for (int i = 0; i < 3; i++)
        chaseDest[i] = eye[i] - forward[i] * chase_back.value - right[i] * chase_right.value;
    // Replaces the height from the loop, so looking up or down leaves the camera's height alone.
    chaseDest[2] = eye[2] + chase_up.value;

    // Aim at what the player looks at, so the crosshair still points there.
    Vec3 aim, d;
    Vec_MulAdd(eye, 4096, forward, aim);
    // Must come before the eye is overwritten below: the aim is traced from the player's eye, not
    // the camera.
    Chase_TraceLine(eye, aim, impact);
    Vec_Subtract(impact, eye, d);
    float dist = Vec_Dot(d, forward);
    // Keeps the divisor positive when a wall touches the eye. A hit 30 below the eye at distance
    // 100 gives a pitch of about 16.7, positive being down.
    if (dist < 1)
        dist = 1;
    r_refdef.viewAngles[0] = float(-std::atan2(d[2], dist) / KS_PI * 180);
    r_refdef.viewAngles[1] -= chase_yaw.value;

    Chase_TraceLine(eye, chaseDest, impact);
    if (!IsZero(impact))
        Vec_Copy(impact, chaseDest);
    Vec_Copy(chaseDest, eye);
}
