// Palette shifts and entity smoothing of the software program.
#include "render_soft/view_soft.h"

#include <algorithm>
#include <cstring>

#include "client/client.h"
#include "client/video_layer.h"
#include "client/view.h"
#include "core/common.h"
#include "core/hoststate.h"
#include "render_soft/r_main.h"

// Zero leaves out the colour shifts; the gamma table is still applied.
ConsoleVariable r_polyblend{"r_polyblend", "1", 1};

void View_ShiftPalette(const uint8_t* base, const ColorShift* shifts, bool blend, const uint8_t* gamma, uint8_t* out)
{
    for (int i = 0; i < 256; i++) {
        int64_t c[3] = {base[i * 3], base[i * 3 + 1], base[i * 3 + 2]};
        // The shifts apply in turn, each to the result of the one before. A value of 100 with
        // destination 255 and percent 128 gains 155 * 128 >> 8 = 77 and becomes 177. The 64-bit
        // arithmetic leaves room for large percentages.
        if (blend)
            for (int j = 0; j < NUM_CSHIFTS; j++)
                for (int k = 0; k < 3; k++)
                    c[k] += (int64_t(shifts[j].percent) * (shifts[j].destcolor[k] - c[k])) >> 8;
        // Shifts come from free variables and the server: keep the gamma lookup inside its table.
        for (int k = 0; k < 3; k++)
            out[i * 3 + k] = gamma[std::clamp(c[k], int64_t(0), int64_t(255))];
    }
}

void View_UpdatePaletteSoft()
{
    View_CalcPowerupCshift();
    // Changes are noted before the fades below, so a fade made here can count as a change only in
    // the next call, though a palette built now already uses the faded values.
    const bool changed = View_NoteShiftChanges();
    ColorShift& damage = cl.cshifts[CSHIFT_DAMAGE];
    ColorShift& bonus = cl.cshifts[CSHIFT_BONUS];
    // Damage fades by 150 a second and bonus by 100, both stopping at zero: a frame of 0.02
    // seconds takes 3 from damage.
    damage.percent -= COM_FloatToInt(float(host_clock.frametime * 150));
    if (damage.percent <= 0)
        damage.percent = 0;
    bonus.percent -= COM_FloatToInt(float(host_clock.frametime * 100));
    if (bonus.percent <= 0)
        bonus.percent = 0;
    const bool gammaChanged = View_CheckGamma();
    if (!changed && !gammaChanged)
        return;
    const uint8_t* base = cl_hooks.basePalette ? cl_hooks.basePalette() : nullptr;
    if (!base || !ks_video.VID_ApplyShiftedPalette)
        return;
    uint8_t palette[768];
    View_ShiftPalette(base, cl.cshifts, r_polyblend.value != 0, v_gammatable, palette);
    ks_video.VID_ApplyShiftedPalette(palette);
}

namespace {

// The weight of the start position, falling smoothly from 1 at b 0 through 0.5 at b 0.5 to 0 at b
// 1.
float Ease(float b) { return 2 * b * b * b - 3 * b * b + 1; }

// One smoothing record: start and target with their start time; returns the blend.
float Follow(float& startTime, float* start, float* target, float* value)
{
    const float now = float(cl.time);
    const float elapsed = now - startTime;
    // A cleared record, or one over a second old, starts afresh with start and target equal, so
    // nothing glides.
    if (startTime == 0 || elapsed > 1) {
        Vec_Copy(value, start);
        Vec_Copy(value, target);
        startTime = now;
    }
    // A new value makes the old target the start and returns 0, so movement begins from there.
    if (value[0] != target[0] || value[1] != target[1] || value[2] != target[2]) {
        Vec_Copy(target, start);
        Vec_Copy(value, target);
        startTime = now;
        return 0;
    }
    if (cl.paused)
        return 1;
    // The blend completes in a tenth of a second; 0.05 seconds gives 0.5.
    return std::min(10 * elapsed, 1.0f);
}

}  // namespace

void R_LerpEntityOrigin(ClientEntity* ent)
{
    if (r_interpolate_transform.value == 0)
        return;
    EntityBlend& e = ent->blend;
    const float b = Follow(e.originStartTime, e.prevOrigin, e.currOrigin, ent->origin);
    const float from = Ease(b), to = 1 - from;
    // The blend overwrites ent->origin, so the unsmoothed position must be back there before the
    // next call, or Follow takes the blend for a new target.
    for (int k = 0; k < 3; k++)
        ent->origin[k] = from * e.prevOrigin[k] + to * e.currOrigin[k];
}

void R_LerpEntityAngles(ClientEntity* ent)
{
    if (r_interpolate_transform.value == 0)
        return;
    EntityBlend& e = ent->blend;
    const float b = Follow(e.angleStartTime, e.prevAngles, e.currAngles, ent->angles);
    const float from = Ease(b), to = 1 - from;
    for (int k = 0; k < 3; k++) {
        // Turns the short way round: from 350 to 10 the difference is -340, which becomes 20.
        float d = e.currAngles[k] - e.prevAngles[k];
        if (d > 180)
            d -= 360;
        else if (d < -180)
            d += 360;
        ent->angles[k] = from * e.prevAngles[k] + to * (e.prevAngles[k] + d);
    }
}

void R_ResetEntityLerp(ClientEntity* ent)
{
    EntityBlend& e = ent->blend;
    e.prevPose = e.currPose;
    e.frameStartTime = 0;
    // Zero start times make Follow begin anew on the next call.
    e.originStartTime = e.angleStartTime = 0;
    Vec_Clear(e.prevOrigin);
    Vec_Clear(e.currOrigin);
    Vec_Clear(e.prevAngles);
    Vec_Clear(e.currAngles);
}
