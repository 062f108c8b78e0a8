// The 3-D view of each frame, the screen tints and gamma, pitch centring, the volume bar
// and the names over players during demo playback.
#include "client/view.h"

#include "client/chase.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/msg.h"
#include "core/variant.h"
#include "model/model.h"
#include "server/sv/user.h"
#include "client/video_layer.h"
#include "client/ui/draw2d.h"
#include "client/screen_layer.h"
#include "client/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Builds the player's view for a frame and the colour tints laid over it. View_RenderView fills
// r_refdef from the viewed entity, either through View_CalcRefdef or through the plainer
// intermission form, and passes it to the renderer through hooks that may be null. The tints live
// in cl.cshifts. View_CalcBlend mixes them into v_blend, which View_UpdateGammaRamp turns into a
// device ramp and ApplyShiftedPalette into a shifted palette. Both paths keep the last values they
// used, so unchanged tints and gamma cost no rebuild. The kick and stair state carries over from
// one frame to the next.
ViewDefinition r_refdef;
// At 0 percent the colour has no effect until `v_cshift` gives it a strength.
ColorShift cshift_empty{{130, 80, 50}, 0};
float v_blend[4];
uint8_t v_gammatable[256];
uint8_t v_ramps[3][256];
uint16_t v_deviceRamp[3][256];
bool v_volumeChanged;

ConsoleVariable v_gamma{"gamma", "0.7", 1};
ConsoleVariable v_contrast{"contrast", "1", 1};
ConsoleVariable gl_hwblend{"gl_hwblend", "1"};
ConsoleVariable crosshair{"crosshair", "1", 1};
ConsoleVariable cl_crossx{"cl_crossx", "0", 1};
ConsoleVariable cl_crossy{"cl_crossy", "0", 1};
ConsoleVariable cl_crosshaircentered{"cl_crosshaircentered", "1", 1};
ConsoleVariable scr_autoid{"scr_autoid", "0", 1};

namespace {

constexpr int PITCH = 0;
constexpr int YAW = 1;
constexpr int ROLL = 2;

// Items bits of the powerups.
constexpr int IT_INVISIBILITY = 1 << 19;
constexpr int IT_INVULNERABILITY = 1 << 20;
constexpr int IT_SUIT = 1 << 21;
constexpr int IT_QUAD = 1 << 22;

// A nonzero lcd_x switches View_RenderView to two views. Each eye is moved sideways by lcd_x units
// and turned by lcd_yaw degrees from the middle.
ConsoleVariable lcd_x{"lcd_x", "0"};
ConsoleVariable lcd_yaw{"lcd_yaw", "0"};
ConsoleVariable v_centermove{"v_centermove", "0.15"};
ConsoleVariable v_centerspeed{"v_centerspeed", "500"};
ConsoleVariable v_iyaw_cycle{"v_iyaw_cycle", "2"};
ConsoleVariable v_iroll_cycle{"v_iroll_cycle", "0.5"};
ConsoleVariable v_ipitch_cycle{"v_ipitch_cycle", "1"};
ConsoleVariable v_iyaw_level{"v_iyaw_level", "0.3"};
ConsoleVariable v_iroll_level{"v_iroll_level", "0.1"};
ConsoleVariable v_ipitch_level{"v_ipitch_level", "0.3"};
ConsoleVariable v_idlescale{"v_idlescale", "0"};
ConsoleVariable r_viewmodeloffset{"r_viewmodeloffset", "0", 1};
ConsoleVariable cl_colorshow{"cl_colorshow", "0", 1};
ConsoleVariable gl_cshiftpercent{"gl_cshiftpercent", "100"};
ConsoleVariable scr_ofsx{"scr_ofsx", "0"};
ConsoleVariable scr_ofsy{"scr_ofsy", "0"};
ConsoleVariable scr_ofsz{"scr_ofsz", "0"};
ConsoleVariable cl_rollspeed{"cl_rollspeed", "200", 1};
ConsoleVariable cl_rollangle{"cl_rollangle", "0", 1};
ConsoleVariable cl_bob{"cl_bob", "0", 1};
ConsoleVariable cl_bobcycle{"cl_bobcycle", "0.6"};
ConsoleVariable cl_bobup{"cl_bobup", "0"};
ConsoleVariable v_kicktime{"v_kicktime", "0", 1};
ConsoleVariable v_kickroll{"v_kickroll", "0", 1};
ConsoleVariable v_kickpitch{"v_kickpitch", "0", 1};
ConsoleVariable v_gunkick{"v_gunkick", "0", 1};
ConsoleVariable ks_waterblend{"ks_waterblend", "0", 1};
ConsoleVariable ks_quadblend{"ks_quadblend", "0.3", 1};
ConsoleVariable ks_pentblend{"ks_pentblend", "0.3", 1};
ConsoleVariable ks_ringblend{"ks_ringblend", "0", 1};
ConsoleVariable ks_suitblend{"ks_suitblend", "0.3", 1};

// Damage kick.
float kickTime;
// Roll and pitch in degrees at full strength; View_CalcViewRoll scales both down as kickTime runs
// out.
float kickRoll;
float kickPitch;

// Stair smoothing.
float oldEyeZ;

float appliedGamma = -1;  // none yet

// What the device ramp was last built from.
float rampBlend[4];
// No clamped gamma or contrast can be -1, so the first View_UpdateGammaRamp call finds a change
// and builds the ramp even with an all-zero blend.
float rampGamma = -1;
float rampContrast = -1;
float rampHwblend = -1;

// In host_clock.realtime seconds; the bar shows while the clock is below it.
double volumeHideTime;


bool IsSoft() { return ks_variant && ks_variant->kind == BuildKind::Soft; }

// A missing hook counts as no, so callers then take the path without the device ramp.
bool HardwareGammaAllowed()
{
    return !IsSoft() && ks_video.VID_HardwareGammaAllowed && ks_video.VID_HardwareGammaAllowed();
}

bool HardwareGammaActive() { return ks_video.VID_HardwareGammaActive && ks_video.VID_HardwareGammaActive(); }

// trunc(255 x ((v + 0.5) / 255.5) ^ g + 0.5), kept in 0..255.
int GammaCorrect(int v, float g)
{
    // The half added to v keeps the base above 0 even for black, and 255 maps to 255 for whatever
    // exponent. Exponents below 1 brighten: v 64 at g 0.7 gives 255 x 0.2524 ^ 0.7 + 0.5 = 97.8,
    // so 97.
    double c = 255 * std::pow((v + 0.5) / 255.5, double(g)) + 0.5;
    return std::clamp(COM_FloatToInt(c), 0, 255);
}

// Clamps a variable into lo..hi, writing the clamped value back when it was outside.
float ClampVariable(ConsoleVariable& v, float lo, float hi)
{
    float value = std::clamp(v.value, lo, hi);
    if (value != v.value)
        Cvar_SetValue(v.name, value);
    return value;
}

void SetShift(ColorShift& shift, int r, int g, int b, int percent)
{
    shift.destcolor[0] = r;
    shift.destcolor[1] = g;
    shift.destcolor[2] = b;
    shift.percent = percent;
}

// The damage and bonus flashes die away with frame time.
void FadeFlashes()
{
    // Percent drops by 150 a second for damage and 100 for bonus, stopping at 0. A frame of 0.1 s
    // takes 15 from the first and 10 from the second.
    ColorShift& damage = cl.cshifts[CSHIFT_DAMAGE];
    ColorShift& bonus = cl.cshifts[CSHIFT_BONUS];
    damage.percent = std::max(0, damage.percent - COM_FloatToInt(host_clock.frametime * 150));
    bonus.percent = std::max(0, bonus.percent - COM_FloatToInt(host_clock.frametime * 100));
}

float IdleSway(const ConsoleVariable& cycle, const ConsoleVariable& level, float scale)
{
    // A sine over client time: cycle is in radians a second and level x scale is the swing in
    // degrees. With cycle 2, level 0.3 and scale 1 the angle moves between -0.3 and 0.3 about
    // every 3.1 seconds.
    return float(scale * std::sin(cl.time * cycle.value) * level.value);
}

void View_AddIdle(float scale)
{
    r_refdef.viewAngles[ROLL] += IdleSway(v_iroll_cycle, v_iroll_level, scale);
    r_refdef.viewAngles[PITCH] += IdleSway(v_ipitch_cycle, v_ipitch_level, scale);
    r_refdef.viewAngles[YAW] += IdleSway(v_iyaw_cycle, v_iyaw_level, scale);
}

void View_CalcViewRoll(const ClientEntity* ent)
{
    // The sideways lean is added to what the angles already hold, so r_refdef.viewAngles must have
    // been set for this frame beforehand.
    r_refdef.viewAngles[ROLL] += View_CalcRoll(ent->angles, cl.velocity);
    if (kickTime > 0) {
        // A kick time left over from a kick length since set to 0 ends the kick.
        if (v_kicktime.value > 0) {
            // The kick fades in a straight line from 1 to 0. With v_kicktime 0.5 and 0.25 seconds
            // left, half of kickRoll and kickPitch is applied. A last frame that takes kickTime
            // below 0 simply fails the test above next time.
            float f = kickTime / v_kicktime.value;
            r_refdef.viewAngles[ROLL] += f * kickRoll;
            r_refdef.viewAngles[PITCH] += f * kickPitch;
            kickTime -= float(host_clock.frametime);
        } else {
            kickTime = 0;
        }
    }
    // Assigned, not added: a dead player's view lies on its side whatever the lean and kick gave.
    // Idle sway still comes on top, since View_AddIdle runs later.
    if (cl.stats[STAT_HEALTH] <= 0)
        r_refdef.viewAngles[ROLL] = 80;
}

void View_BoundOffsets(const ClientEntity* ent)
{
    float* eye = r_refdef.viewOrigin;
    const float* org = ent->origin;
    // Keeps bob and the scr_ofs offsets within a box around the entity. For an entity at x 100 the
    // eye's x stays in 86..114. Stair smoothing and the chase camera come after this and are not
    // held by it.
    eye[0] = std::clamp(eye[0], org[0] - 14, org[0] + 14);
    eye[1] = std::clamp(eye[1], org[1] - 14, org[1] + 14);
    eye[2] = std::clamp(eye[2], org[2] - 22, org[2] + 30);
}

void View_CalcGunAngle(ClientEntity* view)
{
    // The weapon's pitch has the opposite sign to the view's, as with entity angles. The roll is
    // not assigned here: it is the view roll that View_CalcRefdef has just copied in, less the
    // sway.
    view->angles[YAW] = r_refdef.viewAngles[YAW];
    view->angles[PITCH] = -r_refdef.viewAngles[PITCH];
    float scale = v_idlescale.value;
    view->angles[ROLL] -= IdleSway(v_iroll_cycle, v_iroll_level, scale);
    view->angles[PITCH] -= IdleSway(v_ipitch_cycle, v_ipitch_level, scale);
    view->angles[YAW] -= IdleSway(v_iyaw_cycle, v_iyaw_level, scale);
}

// `viewsize` steps that would show the weapon's cut-off bottom raise it a little.
float WeaponRaise()
{
    if (Cvar_VariableValue("r_truegunangle"))
        return 0;
    float size = Cvar_VariableValue("viewsize");
    // Exact matches only, so sizes between the listed steps get no raise.
    if (size == 110 || size == 90)
        return 1;
    if (size == 100)
        return 2;
    if (size == 80)
        return 0.5f;
    return 0;
}

// The view the sound listens from.
void NoteRenderedView()
{
    // Called before the stereo offsets are applied, so the listener sits midway between the two
    // eyes.
    Vec_Copy(r_refdef.viewOrigin, cl.vieworg);
    Vec_AnglesToAxes(r_refdef.viewAngles, cl.vforward, cl.vright, cl.vup);
}

void RenderOnce()
{
    if (ks_render.R_RenderView)
        ks_render.R_RenderView();
}

void SpreadLights()
{
    if (ks_render.R_SpreadDynamicLights)
        ks_render.R_SpreadDynamicLights();
}

void SetInterlace(int field)
{
    if (ks_video.VID_SetInterlace)
        ks_video.VID_SetInterlace(field);
}

// Two views into alternate screen lines, one for each eye.
void RenderStereo()
{
    Vec3 forward, right, up;
    // The right axis is taken once, before the yaw changes, so both eyes are shifted along the
    // same line.
    Vec_AnglesToAxes(r_refdef.viewAngles, forward, right, up);

    SetInterlace(1);
    r_refdef.viewAngles[YAW] -= lcd_yaw.value;
    Vec_MulAdd(r_refdef.viewOrigin, -lcd_x.value, right, r_refdef.viewOrigin);
    RenderOnce();

    SetInterlace(2);
    // View_RenderView did this for the first eye; the second rendering needs its own call.
    SpreadLights();
    // Twice the offset, because the view already stands one offset to the other side: from
    // -lcd_yaw this reaches +lcd_yaw, and the origin likewise.
    r_refdef.viewAngles[YAW] += 2 * lcd_yaw.value;
    Vec_MulAdd(r_refdef.viewOrigin, 2 * lcd_x.value, right, r_refdef.viewOrigin);
    RenderOnce();

    SetInterlace(0);
    r_refdef.viewRect.height *= 2;
}

bool IsZero(const Vec3 v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

}  // namespace

ViewForms view_forms;

static void View_RegisterRampGamma()
{
    Cvar_RegisterVariable(&gl_hwblend, nullptr);
    Cvar_RegisterVariable(&v_gamma, nullptr);
    Cvar_RegisterVariable(&v_contrast, nullptr);
}

// Without the device ramp gamma starts at 1 and has no blend or contrast controls.
void View_RegisterGammaAlone()
{
    // Set before registering, so that the variable is registered with this text in place of the
    // 0.7 it was built with.
    v_gamma.string = "1";
    Cvar_RegisterVariable(&v_gamma, nullptr);
}

void View_Init()
{
    Cmd_AddCommand("v_cshift", View_CShift_f);
    Cmd_AddCommand("bf", View_BonusFlash_f);
    Cmd_AddCommand("centerview", View_StartPitchDrift);

    Cvar_RegisterVariable(&lcd_x, nullptr);
    Cvar_RegisterVariable(&lcd_yaw, nullptr);
    // A program's own form comes first; without one the build kind decides which gamma variables
    // exist.
    if (view_forms.registerGamma)
        view_forms.registerGamma();
    else if (IsSoft())
        View_RegisterGammaAlone();
    else
        View_RegisterRampGamma();
    for (ConsoleVariable* v :
         {&v_centermove, &v_centerspeed, &v_iyaw_cycle, &v_iroll_cycle, &v_ipitch_cycle, &v_iyaw_level,
          &v_iroll_level, &v_ipitch_level, &v_idlescale, &crosshair, &r_viewmodeloffset, &cl_crossx, &cl_crossy,
          &cl_crosshaircentered, &cl_colorshow, &gl_cshiftpercent, &scr_ofsx, &scr_ofsy, &scr_ofsz, &cl_rollspeed,
          &cl_rollangle, &cl_bob, &cl_bobcycle, &cl_bobup, &v_kicktime, &v_kickroll, &v_kickpitch, &v_gunkick,
          &ks_waterblend, &ks_quadblend, &ks_pentblend, &ks_ringblend, &ks_suitblend, &scr_autoid})
        Cvar_RegisterVariable(v, nullptr);

    // Starts as the identity table, so lookups are valid before View_CheckGamma first applies the
    // variable.
    View_BuildGammaTable(1);
}

// ---- bob, roll, pitch drift ----

float View_CalcRoll(const Vec3 angles, const Vec3 velocity) { return SV_CalcRoll(angles, velocity); }

// Gives the eye's height offset from walking, in units. It grows with horizontal speed, is 0 when
// standing still, and is also used by View_CalcRefdef to push the weapon forward.
float View_CalcBob()
{
    // A zero period has no phase.
    if (cl_bobcycle.value == 0)
        return 0;
    double period = cl_bobcycle.value;
    // The position inside the current period as a fraction: at time 1.5 with a period of 0.6 it is
    // 0.5.
    double cycle = (cl.time - std::trunc(cl.time / period) * period) / period;
    // The rise, a share `up` of the period, covers the sine's positive half and the fall its
    // negative half. With up 0.5, a cycle of 0.25 gives a quarter turn, the top of the bob. With
    // up 0 a cycle of 0 or more goes to the fall, so nothing is divided by 0.
    double up = cl_bobup.value;
    // With the rise taking the whole period the fall never comes (nor its division by 0).
    double phase = cycle < up || up >= 1 ? KS_PI * cycle / up : KS_PI + KS_PI * (cycle - up) / (1 - up);
    double speed = std::sqrt(double(cl.velocity[0]) * cl.velocity[0] + double(cl.velocity[1]) * cl.velocity[1]);
    // The factor runs from -0.4 to 1, so the bob lifts more than it lowers. At speed 320 and
    // cl_bob 0.02 the top would be 6.4, which the clamp cuts to 4.
    double bob = speed * cl_bob.value * (0.3 + 0.7 * std::sin(phase));
    return float(std::clamp(bob, -7.0, 4.0));
}

void View_StartPitchDrift()
{
    // View_StopPitchDrift stamps the current time, so a stop wins over a start made at the same
    // client time.
    if (cl.laststop == cl.time)
        return;  // something else is keeping it from drifting
    // A drift already under way keeps its speed; repeated calls do not reset the acceleration.
    if (cl.nodrift || !cl.pitchvel) {
        cl.pitchvel = v_centerspeed.value;
        cl.nodrift = 0;
        cl.driftmove = 0;
    }
}

void View_StopPitchDrift()
{
    cl.laststop = cl.time;
    cl.nodrift = 1;
    cl.pitchvel = 0;
}

// Works in two phases told apart by cl.nodrift. While it is set, forward running is timed until it
// triggers View_StartPitchDrift; once it is clear, the pitch is moved towards cl.idealpitch.
void View_DriftPitch()
{
    float frametime = float(host_clock.frametime);
    if (cl_noclipAngles || !cl.onground || cls.demoplayback) {
        cl.driftmove = 0;
        cl.pitchvel = 0;
        return;
    }

    // Centring starts once the player has run forward for a while.
    if (cl.nodrift) {
        // Anything below full forward speed resets the timer, so only an unbroken run longer than
        // v_centermove seconds starts centring.
        if (std::fabs(cl.cmd.forwardmove) < cl_forwardspeed.value)
            cl.driftmove = 0;
        else
            cl.driftmove += frametime;
        if (cl.driftmove > v_centermove.value)
            View_StartPitchDrift();
        return;
    }

    float delta = cl.idealpitch - cl.viewangles[PITCH];
    // nodrift stays 0 here. If idealpitch changes later, the pitch follows it again, picking up
    // speed from 0.
    if (!delta) {
        cl.pitchvel = 0;
        return;
    }
    // The step uses the speed from before this frame's increase. At 500 degrees a second and a
    // frame of 0.01 s it is 5 degrees, and the next frame starts from 505.
    float move = frametime * cl.pitchvel;
    cl.pitchvel += frametime * v_centerspeed.value;
    if (delta > 0) {
        // The last step is cut to the remaining angle, so the pitch lands on the ideal and does
        // not swing past it.
        if (move > delta) {
            cl.pitchvel = 0;
            move = delta;
        }
        cl.viewangles[PITCH] += move;
    } else {
        if (move > -delta) {
            cl.pitchvel = 0;
            move = -delta;
        }
        cl.viewangles[PITCH] -= move;
    }
}

// ---- gamma ----

void View_BuildGammaTable(float g)
{
    // Gamma 1 bypasses the formula and copies the index unchanged.
    for (int i = 0; i < 256; i++)
        v_gammatable[i] = uint8_t(g == 1 ? i : GammaCorrect(i, g));
}

bool View_CheckGamma()
{
    if (v_gamma.value == appliedGamma)
        return false;
    // The clamped value has to go back into the variable: otherwise a setting of 5 would differ
    // from the applied 3 on each call and rebuild the table each time.
    appliedGamma = ClampVariable(v_gamma, 0.3f, 3);
    View_BuildGammaTable(appliedGamma);
    if (ks_video.VID_SetLayerGamma)
        ks_video.VID_SetLayerGamma(v_gammatable);
    if (ks_screen.SCR_RecalcViewLayout)
        ks_screen.SCR_RecalcViewLayout();
    return true;
}

// ---- colour shifts ----

void View_ParseDamage()
{
    // All five values are read before anything else, in message order, since the reads advance the
    // message that follows.
    int armor = Msg_ReadByte();
    int blood = Msg_ReadByte();
    Vec3 from;
    for (float& f : from)
        f = Msg_ReadCoord();

    // Half of the total damage but at least 10, so small hits still show. Armour 10 and blood 20
    // give 15, which adds 45 percent to the flash; hits add up to a limit of 150.
    float count = std::max(blood * 0.5f + armor * 0.5f, 10.0f);
    cl.faceanimtime = float(cl.time + 0.2);

    ColorShift& damage = cl.cshifts[CSHIFT_DAMAGE];
    damage.percent = std::clamp(COM_FloatToInt(damage.percent + 3 * count), 0, 150);
    // The more the armour took, the paler the red: most of it, some of it, or none.
    if (armor > blood)
        SetShift(damage, 200, 100, 100, damage.percent);
    else if (armor)
        SetShift(damage, 220, 50, 50, damage.percent);
    else
        SetShift(damage, 255, 0, 0, damage.percent);

    const ClientEntity* ent = &cl_entities[cl.viewentity];
    // Turns the damage position into a unit direction relative to the player. Its share along the
    // right axis becomes roll and its share along the forward axis pitch.
    Vec_Subtract(from, ent->origin, from);
    Vec_Normalize(from);
    Vec3 forward, right, up;
    Vec_AnglesToAxes(ent->angles, forward, right, up);
    kickRoll = count * Vec_Dot(from, right) * v_kickroll.value;
    kickPitch = count * Vec_Dot(from, forward) * v_kickpitch.value;
    kickTime = v_kicktime.value;
}

void View_CShift_f()
{
    // Changes only the preset. It reaches the screen when View_SetContentsColor, or View_CalcBlend
    // while not connected, copies it into the contents shift.
    SetShift(cshift_empty, COM_StringToInt(Cmd_Argv(1)), COM_StringToInt(Cmd_Argv(2)), COM_StringToInt(Cmd_Argv(3)),
             COM_StringToInt(Cmd_Argv(4)));
}

// Sets a fixed 50 percent, so repeated pickups restart the flash and do not add up as damage does.
void View_BonusFlash_f() { SetShift(cl.cshifts[CSHIFT_BONUS], 215, 186, 69, 50); }

void View_SetContentsColor(int contents)
{
    ColorShift& shift = cl.cshifts[CSHIFT_CONTENTS];
    switch (contents) {
    case CONTENTS_EMPTY:
    case CONTENTS_SOLID:
        shift = cshift_empty;
        break;
    case CONTENTS_SLIME:
        shift = cshift_slime;
        break;
    case CONTENTS_LAVA:
        shift = cshift_lava;
        break;
    default:
        shift = cshift_water;
    }
    // Scales the copy, not the preset, so repeated calls do not compound. Water's 128 at
    // ks_waterblend 0.5 gives 64, and at 0 the tint is off. The `v_cshift` preset is scaled too.
    shift.percent = COM_FloatToInt(shift.percent * ks_waterblend.value);
}

void View_CalcPowerupCshift()
{
    ColorShift& shift = cl.cshifts[CSHIFT_POWERUP];
    // One tint at a time: with several powerups the first match in this order wins, so quad hides
    // the suit. At the default 0.3, quad gives 0.3 x 30 = 9 percent.
    if (cl.items & IT_QUAD)
        SetShift(shift, 0, 0, 255, COM_FloatToInt(ks_quadblend.value * 30));
    else if (cl.items & IT_SUIT)
        SetShift(shift, 0, 255, 0, COM_FloatToInt(ks_suitblend.value * 20));
    else if (cl.items & IT_INVISIBILITY)
        SetShift(shift, 100, 100, 100, COM_FloatToInt(ks_ringblend.value * 100));
    else if (cl.items & IT_INVULNERABILITY)
        SetShift(shift, 255, 255, 0, COM_FloatToInt(ks_pentblend.value * 30));
    else
        shift.percent = 0;
}

void View_CalcBlend()
{
    bool hardware = HardwareGammaAllowed();
    // On the device ramp path the powerup tint and the fading are handled here; View_UpdatePalette
    // does both itself before calling this.
    if (hardware) {
        if (cls.state == ca_connected) {
            View_CalcPowerupCshift();
        } else {
            // Without a game, water and powerup tints left from the last one must not stay on the
            // screen.
            cl.cshifts[CSHIFT_CONTENTS] = cshift_empty;
            cl.cshifts[CSHIFT_POWERUP].percent = 0;
        }
        FadeFlashes();
    }

    float scaled = gl_cshiftpercent.value;
    bool tinted = scaled && Cvar_VariableValue("gl_polyblend");
    float color[3] = {0, 0, 0};
    float alpha = 0;
    for (int j = 0; j < NUM_CSHIFTS; j++) {
        const ColorShift& shift = cl.cshifts[j];
        float s;
        if (hardware && j == CSHIFT_CONTENTS)
            s = shift.percent / 100.0f / 255.0f;
        else if (hardware ? tinted : scaled != 0)
            s = scaled * shift.percent / 100.0f / 255.0f;
        else
            continue;
        // Skipping empty shifts also keeps alpha above 0 for the division below.
        if (s <= 0)
            continue;
        // Layers each shift over the ones before it. Two shifts of 0.5 give alpha 0.5, then 0.75;
        // the second has a share of 0.5 / 0.75, two thirds of the colour, and the first keeps one
        // third.
        alpha += s * (1 - alpha);
        float share = s / alpha;
        for (int c = 0; c < 3; c++)
            color[c] = color[c] * (1 - share) + shift.destcolor[c] * share;
    }
    for (int c = 0; c < 3; c++)
        v_blend[c] = color[c] / 255;
    v_blend[3] = std::clamp(alpha, 0.0f, 1.0f);
}

void View_UpdateGammaRamp()
{
    bool changed = false;
    if (memcmp(rampBlend, v_blend, sizeof v_blend)) {
        memcpy(rampBlend, v_blend, sizeof v_blend);
        changed = true;
    }
    // The cached values are those of the variables, before the palette correction further down, so
    // the next comparison is like with like.
    float gamma = ClampVariable(v_gamma, 0.3f, 3);
    if (gamma != rampGamma) {
        rampGamma = gamma;
        changed = true;
    }
    float contrast = ClampVariable(v_contrast, 1, 3);
    if (contrast != rampContrast) {
        rampContrast = contrast;
        changed = true;
    }
    if (gl_hwblend.value != rampHwblend) {
        rampHwblend = gl_hwblend.value;
        changed = true;
    }
    if (!changed)
        return;

    // With alpha 0 the blend drops out of the ramp: add becomes 0 and scale 1.
    float a = HardwareGammaActive() && gl_hwblend.value ? v_blend[3] : 0;
    float add[3];
    // Each entry moves towards the tint by alpha. For pure red at alpha 0.2 and contrast 1, entry
    // 100 becomes 80 + 51 = 131 in red and 80 in green and blue, before gamma.
    for (int c = 0; c < 3; c++)
        add[c] = a * v_blend[c] * 255;
    float scale = 1 - a;

    // Textures already carry the palette's gamma; the ramp adds only the rest.
    float baked = ks_video.VID_PaletteGamma ? ks_video.VID_PaletteGamma() : 1;
    if (baked < 1) {
        // Raising contrast to the same power and dividing gamma by it keeps the total as set. With
        // gamma 0.7 and a palette already at 0.7, the ramp's own gamma is 1.
        contrast = std::pow(contrast, baked);
        gamma /= baked;
    }

    for (int i = 0; i < 256; i++)
        for (int c = 0; c < 3; c++) {
            int v = std::clamp(COM_FloatToInt(contrast * (i * scale + add[c])), 0, 255);
            // The ramp takes 16-bit entries, so the 8-bit result goes into the high byte: 255
            // becomes 65280.
            v_deviceRamp[c][i] = uint16_t(GammaCorrect(v, gamma) * 256);
        }
    if (ks_video.VID_SetGammaRamp)
        ks_video.VID_SetGammaRamp(&v_deviceRamp[0][0]);
}

bool View_NoteShiftChanges()
{
    bool changed = false;
    // Goes through all shifts without stopping at the first difference, because each changed one
    // must be copied or it would be reported again next time.
    for (int i = 0; i < NUM_CSHIFTS; i++) {
        ColorShift& now = cl.cshifts[i];
        ColorShift& before = cl.prev_cshifts[i];
        if (now.percent != before.percent || memcmp(now.destcolor, before.destcolor, sizeof now.destcolor)) {
            before = now;
            changed = true;
        }
    }
    return changed;
}

namespace {

// The ramps from the blend through the gamma table, and the base palette through them.
void ApplyShiftedPalette()
{
    float a = v_blend[3];
    for (int i = 0; i < 256; i++)
        for (int c = 0; c < 3; c++) {
            // The tint is mixed in before the gamma lookup, so gamma applies to the blended
            // colour.
            int v = std::clamp(COM_FloatToInt(i * (1 - a) + a * v_blend[c] * 255), 0, 255);
            v_ramps[c][i] = v_gammatable[v];
        }

    const uint8_t* base = cl_hooks.basePalette ? cl_hooks.basePalette() : nullptr;
    if (!base || !ks_video.VID_ApplyShiftedPalette)
        return;
    uint8_t palette[768];
    // The palette is 256 triples of r, g, b, so i % 3 picks the channel's ramp.
    for (int i = 0; i < 768; i++)
        palette[i] = v_ramps[i % 3][base[i]];
    ks_video.VID_ApplyShiftedPalette(palette);
}

}  // namespace

void View_UpdatePalette()
{
    View_CalcPowerupCshift();
    // Compared before the fade: the stored copy holds the unfaded percent, so the drop made below
    // counts as a change next frame and the palette follows the flash down to 0.
    bool changed = View_NoteShiftChanges();
    FadeFlashes();
    if (!changed)
        return;
    View_CalcBlend();
    ApplyShiftedPalette();
}

void View_UpdateLayerPalette()
{
    View_CalcPowerupCshift();
    bool changed = View_CheckGamma();
    // Must run even when gamma has changed, so the stored shifts stay up to date; a short-circuit
    // `||` would skip it.
    changed |= View_NoteShiftChanges();
    FadeFlashes();
    if (changed)
        ApplyShiftedPalette();
}

// ---- the view ----

void View_CalcRefdef()
{
    View_DriftPitch();

    ClientEntity* ent = &cl_entities[cl.viewentity];
    ClientEntity* view = &cl.viewent;
    float* eye = r_refdef.viewOrigin;

    // Entity pitch has the opposite sign to view pitch. The negation is undone below, where the
    // axes are taken from the entity's angles.
    ent->angles[YAW] = cl.smoothed_viewangles[YAW];
    ent->angles[PITCH] = -cl.smoothed_viewangles[PITCH];

    float bob = View_CalcBob();

    // The small offset keeps the eye off exact polygon boundaries.
    for (int i = 0; i < 3; i++)
        eye[i] = ent->origin[i] + 1.0f / 32;
    eye[2] += cl.viewheight + bob;
    Vec_Copy(cl.smoothed_viewangles, r_refdef.viewAngles);

    View_CalcViewRoll(ent);
    View_AddIdle(v_idlescale.value);

    Vec3 angles, forward, right, up;
    // These axes come from the entity's angles, without this frame's kick and idle sway, so the
    // eye and weapon offsets do not shake with them.
    Vec_Copy(ent->angles, angles);
    angles[PITCH] = -angles[PITCH];
    Vec_AnglesToAxes(angles, forward, right, up);
    for (int i = 0; i < 3; i++)
        eye[i] += scr_ofsx.value * forward[i] + scr_ofsy.value * right[i] + scr_ofsz.value * up[i];
    View_BoundOffsets(ent);

    // Taken after roll and sway but before the gun kick is added, so the punch moves the view and
    // not the weapon's angles.
    Vec_Copy(r_refdef.viewAngles, view->angles);
    View_CalcGunAngle(view);

    Vec_MulAdd(eye, 0.4f * bob, forward, view->origin);
    if (r_viewmodeloffset.string && r_viewmodeloffset.string[0]) {
        // Parsed here, not with the command tokeniser: a frame can be drawn inside a command.
        float ofs[3] = {0, 0, 0};
        // Numbers are right, down and forward. Those missing from the text stay 0, so "2" moves
        // the weapon 2 units right.
        sscanf(r_viewmodeloffset.string, "%f %f %f", &ofs[0], &ofs[1], &ofs[2]);
        for (int i = 0; i < 3; i++)
            view->origin[i] += ofs[0] * right[i] - ofs[1] * up[i] + ofs[2] * forward[i];
    }
    view->origin[2] += WeaponRaise();

    // The weapon comes from the server's stats: an index off the precache list is no weapon.
    int weapon = cl.stats[STAT_WEAPON];
    view->model = weapon >= 0 && weapon < MAX_CL_PRECACHE ? cl.model_precache[weapon] : nullptr;
    view->frame = cl.stats[STAT_WEAPONFRAME];
    view->colormap = CL_VideoColormap();

    if (v_gunkick.value)
        Vec_Add(r_refdef.viewAngles, cl.punchangle, r_refdef.viewAngles);

    // Steps up are smoothed: the eye climbs at 80 units a second, at most 12 behind.
    if (cl.onground && ent->origin[2] > oldEyeZ) {
        // Stepping up 16 units from 0 with a frame of 0.0125 s: oldEyeZ becomes 1, is raised to 4,
        // and the eye is drawn 12 low. The next frame it reaches 5 and the eye is 11 low. The
        // weapon gets the same offset, so it does not shift against the view.
        oldEyeZ += float(cl.time - cl.oldtime) * 80;
        oldEyeZ = std::min(oldEyeZ, ent->origin[2]);
        oldEyeZ = std::max(oldEyeZ, ent->origin[2] - 12);
        eye[2] += oldEyeZ - ent->origin[2];
        view->origin[2] += oldEyeZ - ent->origin[2];
    } else {
        // In the air, going down or on level ground there is no lag, and the next step up starts
        // from the current height.
        oldEyeZ = ent->origin[2];
    }

    if (chase_active.value && !CL_CheatFree())
        Chase_Update();
}

void View_CalcIntermissionRefdef()
{
    const ClientEntity* ent = &cl_entities[cl.viewentity];
    Vec_Copy(ent->origin, r_refdef.viewOrigin);
    Vec_Copy(ent->angles, r_refdef.viewAngles);
    // No weapon is shown during intermission.
    cl.viewent.model = nullptr;
    // A fixed scale of 1, so the camera sways even with v_idlescale at 0.
    View_AddIdle(1);
}

void View_RenderView()
{
    if (con.forcedUp)
        return;

    // Eye offsets are a single-player view tool.
    if (cl.maxclients > 1) {
        Cvar_Set("scr_ofsx", "0");
        Cvar_Set("scr_ofsy", "0");
        Cvar_Set("scr_ofsz", "0");
    }

    // With no game there is nothing to render, but the blend is still updated so the flashes fade
    // and the old tints clear.
    if (HardwareGammaAllowed() && cls.state != ca_connected) {
        View_CalcBlend();
        return;
    }

    // While paused neither form runs, and the origin and angles already in r_refdef are drawn
    // again.
    if (cl.intermission)
        View_CalcIntermissionRefdef();
    else if (!cl.paused)
        View_CalcRefdef();
    NoteRenderedView();

    SpreadLights();
    if (lcd_x.value)
        RenderStereo();
    else
        RenderOnce();

    // The high four bits of cl_color choose a row of sixteen palette entries and 8 picks one from
    // its middle: 0x4D gives 0x40 + 8 = 72.
    if (IsSoft() && cl_colorshow.value && !cls.demoplayback && cl.maxclients > 1 && ks_draw.Draw_FillColor)
        ks_draw.Draw_FillColor(12, 12, 16, 16, (COM_FloatToInt(cl_color.value) & 0xF0) + 8);
}

// ---- overlays ----

void View_DrawVolume()
{
    double now = host_clock.realtime;
    if (v_volumeChanged) {
        // A further change while the bar is showing restarts the two seconds.
        volumeHideTime = now + 2;
        v_volumeChanged = false;
    }
    if (volumeHideTime > now + 2)
        volumeHideTime = 0;  // the clock went back
    if (now >= volumeHideTime || !con_drawHooks.drawCharacter || !con_drawHooks.consoleWidth)
        return;

    // Ten characters of 8 units take 80, which leaves a margin of 8 at the right edge.
    int x = con_drawHooks.consoleWidth() - 88;  // the 2-D layer's width
    float volume = Cvar_VariableValue("volume");
    // The extra 0.05 rounds to the nearest tenth: volume 0.56 lights six marks, 0.54 five.
    for (int i = 1; i <= 10; i++)
        con_drawHooks.drawCharacter(x + (i - 1) * 8, 8, i / 10.0f <= volume + 0.05f ? 139 : 11);
    if (con_drawHooks.drawString)
        con_drawHooks.drawString(x, 16, "volume");
}

void View_DrawAutoId()
{
    if (!scr_autoid.value || cls.state != ca_connected || !cls.demoplayback)
        return;
    if (!cl.scores || !con_drawHooks.drawString)
        return;
    const ViewRect& rect = r_refdef.viewRect;
    if (rect.width <= 0 || rect.height <= 0)
        return;
    float aspect = float(rect.width) / float(rect.height);

    // Score slot i belongs to entity i + 1, so the count stops one short of the entity array's
    // size.
    int slots = std::min(cl.maxclients, MAX_CL_ENTITIES - 1);
    for (int i = 0; i < slots; i++) {
        const ClientEntity* ent = &cl_entities[i + 1];
        if (!ent->model || ent->modelindex != cl_modelindex[MI_PLAYER])
            continue;
        if (ent->frame >= 41 && ent->frame <= 102)
            continue;  // dying or dead

        Vec3 impact;
        Chase_TraceLine(r_refdef.viewOrigin, ent->origin, impact);
        // An impact point of exactly zero is taken as a clear line; anything else means the world
        // hides the player.
        if (!IsZero(impact))
            continue;

        // The name is anchored 32 units above the entity's origin.
        Vec3 head = {ent->origin[0], ent->origin[1], ent->origin[2] + 32};
        Vec3 screen;
        Mat4_WorldToScreen(head, screen, r_refdef.viewAngles, r_refdef.viewOrigin, aspect, r_refdef.fovY);
        if (screen[2] > 1)
            continue;
        // Screen positions are fractions of the view rectangle, with height counted from the
        // bottom. In a 320 x 200 rectangle at 0, 0, the point 0.25, 0.75 lands at 80, 50.
        con_drawHooks.drawString(COM_FloatToInt(rect.x + screen[0] * rect.width),
                                 COM_FloatToInt(rect.y + (1 - screen[1]) * rect.height), cl.scores[i].name);
    }
}
