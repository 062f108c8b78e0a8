// The view: bob, roll, kicks, idle sway, stair smoothing and the view definition from the
// client state; colour shifts, blends, gamma table and ramps; pitch drift; the volume bar
// and the names over players.
#include "tests/client/test_view_fixture.h"
#include "tests/support/expect_vec.h"

#include <cmath>

using namespace cltest;
using namespace viewtest;

namespace {

constexpr float kEps = 1e-3f;

void ExpectShift(const ColorShift& s, int r, int g, int b, int percent)
{
    EXPECT_EQ(s.destcolor[0], r);
    EXPECT_EQ(s.destcolor[1], g);
    EXPECT_EQ(s.destcolor[2], b);
    EXPECT_EQ(s.percent, percent);
}

Msg Damage(int armor, int blood, float x, float y, float z)
{
    Msg m;
    m.Byte(svc_damage).Byte(armor).Byte(blood).Coord(x).Coord(y).Coord(z);
    return m;
}

}  // namespace

using ViewMath = ViewTest;

TEST_F(ViewMath, RollFollowsSideSpeedUpToTheFullAngle)
{
    Set("cl_rollangle", "2");
    Set("cl_rollspeed", "200");
    const Vec3 angles = {0, 0, 0};  // right is -y
    struct Case {
        Vec3 velocity;
        float roll;
    } cases[] = {
        {{0, -100, 0}, 1},   // half the full speed to the right
        {{0, 300, 0}, -2},   // beyond it, to the left
        {{0, -200, 0}, 2},   // exactly full speed
        {{250, 0, 0}, 0},    // straight ahead
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(View_CalcRoll(angles, c.velocity), c.roll) << c.velocity[0] << " " << c.velocity[1];
}

TEST_F(ViewMath, BobRisesAndFallsOverItsPeriodWithinItsLimits)
{
    Set("cl_bobcycle", "0.6");
    Set("cl_bobup", "0.5");
    cl.velocity[0] = 300;
    cl.velocity[1] = 400;  // 500 horizontal
    cl.velocity[2] = -999;  // vertical speed does not count
    struct Case {
        const char* bob;
        double time;
        float expected;
    } cases[] = {
        {"0.002", 0.75, 1.0f},    // a quarter into the period: top of the rise, sin = 1
        {"0.002", 0.45, -0.4f},   // three quarters: bottom, 0.3 - 0.7
        {"0.002", 0.60, 0.3f},    // start of a period: sin 0
        {"0.1", 0.75, 4.0f},      // clamped above
        {"0.1", 0.45, -7.0f},     // clamped below
    };
    for (const Case& c : cases) {
        Set("cl_bob", c.bob);
        cl.time = c.time;
        EXPECT_NEAR(View_CalcBob(), c.expected, kEps) << c.bob << " at " << c.time;
    }
    // A zero period gives no bob rather than a view at NaN.
    Set("cl_bobcycle", "0");
    EXPECT_EQ(View_CalcBob(), 0);
}

TEST_F(ViewMath, ViewDefinitionFromTheClientState)
{
    EnterLevel();
    Player(100, 200, 24, 10, 90);
    cl.velocity[1] = 50;
    cl.stats[STAT_WEAPON] = 1;
    cl.stats[STAT_WEAPONFRAME] = 3;
    View_CalcRefdef();

    const float k = 1.0f / 32;
    ExpectVec(r_refdef.viewOrigin, 100 + k, 200 + k, 24 + k + 22, kEps);
    ExpectVec(r_refdef.viewAngles, 10, 90, 0, kEps);
    EXPECT_FLOAT_EQ(cl_entities[1].angles[0], -10);  // the body's pitch is the other way round
    ExpectVec(cl.viewent.angles, -10, 90, 0, kEps);
    EXPECT_EQ(cl.viewent.model, cl.model_precache[1]);
    EXPECT_EQ(cl.viewent.frame, 3);
    // viewsize 100 raises the weapon by 2 (bob 0).
    ExpectVec(cl.viewent.origin, 100 + k, 200 + k, 24 + k + 22 + 2, kEps);

    // A stat off the precache list is no weapon; r_truegunangle keeps it where it is.
    cl.stats[STAT_WEAPON] = 100000;
    Set("r_truegunangle", "1");
    View_CalcRefdef();
    EXPECT_EQ(cl.viewent.model, nullptr);
    EXPECT_NEAR(cl.viewent.origin[2], 24 + k + 22, kEps);

    // The weapon offset: x along right, y down, z along forward (yaw 90: forward +y, right +x).
    Player(100, 200, 24, 0, 90);
    Set("r_viewmodeloffset", "3 1 2");
    View_CalcRefdef();
    ExpectVec(cl.viewent.origin, 100 + k + 3, 200 + k + 2, 24 + k + 22 - 1, kEps);
}

TEST_F(ViewMath, EyeOffsetsStayNearTheBody)
{
    // Yaw 90, pitch 10: forward is (0, cos 10, -sin 10).
    Player(100, 200, 24, 10, 90);
    Set("scr_ofsx", "50");
    View_CalcRefdef();
    const float k = 1.0f / 32;
    float dz = -50 * std::sin(10 * float(KS_PI) / 180);
    ExpectVec(r_refdef.viewOrigin, 100 + k, 200 + 14, 24 + k + 22 + dz, kEps);

    Set("scr_ofsx", "0");
    Set("scr_ofsz", "-100");
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewOrigin[2], 24 - 22, kEps);
    Set("scr_ofsz", "100");
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewOrigin[2], 24 + 30, kEps);
}

TEST_F(ViewMath, DamageKicksTheViewAndFadesOverTheKickTime)
{
    EnterLevel();
    Player(0, 0, 0);
    Set("v_kicktime", "0.5");
    Set("v_kickroll", "0.6");
    Set("v_kickpitch", "0.6");
    host_clock.frametime = 0.1;

    // From the right (-y): 10 counts x 1 x 0.6 of roll, no pitch.
    ASSERT_EQ(Parse(Damage(0, 4, 0, -100, 0)), "");
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewAngles[2], 6, kEps);
    EXPECT_NEAR(r_refdef.viewAngles[0], 0, kEps);
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewAngles[2], 0.8f * 6, kEps);

    // From ahead: pitch.
    ASSERT_EQ(Parse(Damage(0, 4, 100, 0, 0)), "");
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewAngles[0], 6, kEps);
    EXPECT_NEAR(r_refdef.viewAngles[2], 0, kEps);

    // A kick length set to 0 while a kick runs ends it instead of dividing by 0.
    Set("v_kicktime", "0");
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewAngles[0], 0, kEps);

    // Dead: the view lies on its side.
    cl.stats[STAT_HEALTH] = 0;
    View_CalcRefdef();
    EXPECT_EQ(r_refdef.viewAngles[2], 80);
}

TEST_F(ViewMath, IdleSwayMovesTheViewButNotTheWeapon)
{
    Player(0, 0, 0, 5, 30);
    Set("v_idlescale", "2");
    cl.time = 1.3;
    View_CalcRefdef();
    float roll = 2 * std::sin(1.3f * 0.5f) * 0.1f;
    float pitch = 2 * std::sin(1.3f * 1.0f) * 0.3f;
    float yaw = 2 * std::sin(1.3f * 2.0f) * 0.3f;
    ExpectVec(r_refdef.viewAngles, 5 + pitch, 30 + yaw, roll, kEps);
    ExpectVec(cl.viewent.angles, -(5 + pitch) - pitch, 30, 0, kEps);

    // The intermission view sways at full strength from the entity's own place and angles.
    Set("v_idlescale", "0");
    static Model anything;
    cl.viewent.model = &anything;
    cl_entities[1].angles[0] = 7;
    cl_entities[1].angles[1] = 8;
    cl_entities[1].angles[2] = 0;
    View_CalcIntermissionRefdef();
    ExpectVec(r_refdef.viewOrigin, 0, 0, 0, kEps);
    ExpectVec(r_refdef.viewAngles, 7 + pitch / 2, 8 + yaw / 2, roll / 2, kEps);
    EXPECT_EQ(cl.viewent.model, nullptr);
}

TEST_F(ViewMath, StepsUpAreSmoothed)
{
    const float k = 1.0f / 32;
    Player(0, 0, 24);
    View_CalcRefdef();  // in the air: the eye follows at once
    cl.onground = 1;
    cl.time = 10.1;
    cl.oldtime = 10.0;
    // Up 16: the eye climbs 8 in the 0.1 s and stays 8 behind.
    cl_entities[1].origin[2] = 40;
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewOrigin[2], 40 + k + 22 - 8, kEps);
    // Up another 20: at most 12 behind.
    cl_entities[1].origin[2] = 60;
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewOrigin[2], 60 + k + 22 - 12, kEps);
    EXPECT_NEAR(cl.viewent.origin[2], 60 + k + 22 - 12 + 2, kEps);
}

TEST_F(ViewMath, GunKickAddsThePunchAngle)
{
    Player(0, 0, 0, 0, 0);
    cl.punchangle[0] = -4;
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewAngles[0], 0, kEps);
    Set("v_gunkick", "1");
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewAngles[0], -4, kEps);
}

// ---- pitch drift ----

using PitchDrift = ViewTest;

TEST_F(PitchDrift, CentresTowardTheIdealPitchAndStopsThere)
{
    cl.onground = 1;
    cl.time = 5;
    cl.viewangles[0] = 10;
    cl.idealpitch = 0;
    host_clock.frametime = 0.01;
    View_StartPitchDrift();
    EXPECT_EQ(cl.pitchvel, 500);
    View_DriftPitch();  // 0.01 x 500
    EXPECT_NEAR(cl.viewangles[0], 5, kEps);
    EXPECT_NEAR(cl.pitchvel, 505, kEps);
    View_DriftPitch();  // 5.05 would pass it
    EXPECT_EQ(cl.viewangles[0], 0);
    EXPECT_EQ(cl.pitchvel, 0);

    // Stopped at this client time: a start in the same frame does nothing.
    View_StopPitchDrift();
    View_StartPitchDrift();
    EXPECT_EQ(cl.pitchvel, 0);
    EXPECT_TRUE(cl.nodrift);

    // Running forward for longer than v_centermove starts it again.
    cl.time = 6;
    cl.cmd.forwardmove = 400;
    host_clock.frametime = 0.1;
    View_DriftPitch();
    EXPECT_TRUE(cl.nodrift);
    View_DriftPitch();  // 0.2 > 0.15
    EXPECT_FALSE(cl.nodrift);
    EXPECT_EQ(cl.pitchvel, 500);

    // In the air nothing drifts.
    cl.onground = 0;
    View_DriftPitch();
    EXPECT_EQ(cl.pitchvel, 0);
}

// ---- colour shifts and blends ----

using Shifts = ViewTest;

TEST_F(Shifts, DamageCountsAtLeastTenAndPicksItsColour)
{
    EnterLevel();
    Player(0, 0, 0);
    cl.time = 3;
    struct Case {
        int armor, blood;
        int percent;
        int r, g, b;
    } cases[] = {
        {0, 4, 30, 255, 0, 0},       // 10 counts at least
        {10, 5, 60, 200, 100, 100},  // armour took more
        {20, 40, 150, 220, 50, 50},  // 30 counts: +90, clamped at 150
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Parse(Damage(c.armor, c.blood, 0, 0, 0)), "");
        ExpectShift(cl.cshifts[CSHIFT_DAMAGE], c.r, c.g, c.b, c.percent);
    }
    EXPECT_FLOAT_EQ(cl.faceanimtime, 3.2f);
    // The message was read whole.
    EXPECT_EQ(Parse(Damage(0, 1, 0, 0, 0).Byte(svc_nop)), "");
}

TEST_F(Shifts, ContentsPowerupsAndCommands)
{
    Set("ks_waterblend", "0.5");
    struct Case {
        int contents;
        ColorShift expected;
    } contents[] = {
        {CONTENTS_EMPTY, {{130, 80, 50}, 0}},  {CONTENTS_SOLID, {{130, 80, 50}, 0}},
        {CONTENTS_WATER, {{130, 80, 50}, 64}}, {CONTENTS_SLIME, {{0, 25, 5}, 75}},
        {CONTENTS_LAVA, {{255, 80, 0}, 75}},   {CONTENTS_SKY, {{130, 80, 50}, 64}},
    };
    for (const Case& c : contents) {
        SCOPED_TRACE(c.contents);
        View_SetContentsColor(c.contents);
        const ColorShift& e = c.expected;
        ExpectShift(cl.cshifts[CSHIFT_CONTENTS], e.destcolor[0], e.destcolor[1], e.destcolor[2], e.percent);
    }

    Set("ks_ringblend", "0.5");
    struct Powerup {
        int items;
        ColorShift expected;
    } powerups[] = {
        {(1 << 22) | (1 << 20), {{0, 0, 255}, 9}},  // quad and pent: quad only
        {1 << 21, {{0, 255, 0}, 6}},
        {1 << 19, {{100, 100, 100}, 50}},
        {1 << 20, {{255, 255, 0}, 9}},
    };
    for (const Powerup& p : powerups) {
        SCOPED_TRACE(p.items);
        cl.items = p.items;
        View_CalcPowerupCshift();
        const ColorShift& e = p.expected;
        ExpectShift(cl.cshifts[CSHIFT_POWERUP], e.destcolor[0], e.destcolor[1], e.destcolor[2], e.percent);
    }
    cl.items = 0;
    View_CalcPowerupCshift();
    EXPECT_EQ(cl.cshifts[CSHIFT_POWERUP].percent, 0);

    Cmd_ExecuteString("bf", src_command);
    ExpectShift(cl.cshifts[CSHIFT_BONUS], 215, 186, 69, 50);
    Cmd_ExecuteString("v_cshift 10 20 30 40", src_command);
    View_SetContentsColor(CONTENTS_EMPTY);
    ExpectShift(cl.cshifts[CSHIFT_CONTENTS], 10, 20, 30, 20);
    Cmd_ExecuteString("v_cshift 130 80 50 0", src_command);
}

TEST_F(Shifts, BlendAccumulatesTheShiftsInOrder)
{
    cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 150};
    View_CalcBlend();
    float s1 = 150 / 255.0f;
    EXPECT_NEAR(v_blend[0], 1, kEps);
    EXPECT_NEAR(v_blend[1], 0, kEps);
    EXPECT_NEAR(v_blend[3], s1, kEps);

    // Bonus over damage: alpha 0.5882 + 0.1961 x 0.4118, the bonus colour at 0.1961 / alpha.
    cl.cshifts[CSHIFT_BONUS] = {{215, 186, 69}, 50};
    View_CalcBlend();
    float s2 = 50 / 255.0f;
    float a = s1 + s2 * (1 - s1);
    float share = s2 / a;
    EXPECT_NEAR(v_blend[3], a, kEps);
    EXPECT_NEAR(v_blend[0], (255 * (1 - share) + 215 * share) / 255, kEps);
    EXPECT_NEAR(v_blend[1], 186 * share / 255, kEps);
    EXPECT_NEAR(v_blend[2], 69 * share / 255, kEps);

    // Half strength, and none at all.
    Set("gl_cshiftpercent", "50");
    cl.cshifts[CSHIFT_BONUS].percent = 0;
    View_CalcBlend();
    EXPECT_NEAR(v_blend[3], 0.5f * s1, kEps);
    Set("gl_cshiftpercent", "0");
    View_CalcBlend();
    EXPECT_EQ(v_blend[3], 0);
}

TEST_F(Shifts, HardwareGammaBlendFadesFlashesAndKeepsTheContentsTint)
{
    Calls::hwAllowed = true;
    Connect();
    host_clock.frametime = 0.1;
    cl.cshifts[CSHIFT_CONTENTS] = {{130, 80, 50}, 255};
    cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 150};
    cl.cshifts[CSHIFT_BONUS] = {{215, 186, 69}, 50};
    Set("gl_polyblend", "0");
    View_CalcBlend();
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].percent, 135);
    EXPECT_EQ(cl.cshifts[CSHIFT_BONUS].percent, 40);
    // Only the contents shift, at percent / 100 / 255, with gl_polyblend off.
    EXPECT_NEAR(v_blend[3], 0.01f, kEps);
    EXPECT_NEAR(v_blend[0], 130 / 255.0f, kEps);

    // The damage flash is gone after one second of frames.
    for (int i = 0; i < 9; i++)
        View_CalcBlend();
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].percent, 0);
    EXPECT_EQ(cl.cshifts[CSHIFT_BONUS].percent, 0);

    // Not connected: the contents tint goes back to the empty preset, the powerup to nothing.
    cls.state = ca_disconnected;
    cl.items = 1 << 22;
    View_CalcBlend();
    ExpectShift(cl.cshifts[CSHIFT_CONTENTS], 130, 80, 50, 0);
    EXPECT_EQ(cl.cshifts[CSHIFT_POWERUP].percent, 0);

    // The Direct3D 7 build never takes the hardware form.
    UseProgram(d3d7Variant);
    cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 150};
    View_CalcBlend();
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].percent, 150);
    EXPECT_NEAR(v_blend[3], 150 / 255.0f, kEps);
}

TEST_F(Shifts, PaletteIsRebuiltOnlyWhenAShiftChanges)
{
    host_clock.frametime = 0.1;
    for (auto& s : cl.prev_cshifts)
        s = ColorShift{};
    for (auto& s : cl.cshifts)
        s = ColorShift{};
    View_UpdatePalette();
    EXPECT_EQ(Calls::palettes, 0);

    cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 128};
    View_UpdatePalette();
    ASSERT_EQ(Calls::palettes, 1);
    // The flash fades before the blend is taken: (1, 0, 0) at 113 / 255, through the
    // identity gamma table over the test palette, whose entry i is (i, i, i).
    EXPECT_EQ(cl.cshifts[CSHIFT_DAMAGE].percent, 113);
    float a = 113 / 255.0f;
    for (int i : {0, 100, 255}) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(Calls::palette[i * 3 + 0], std::min(255, int(i * (1 - a) + a * 255)), 1);
        EXPECT_NEAR(Calls::palette[i * 3 + 1], int(i * (1 - a)), 1);
        EXPECT_NEAR(Calls::palette[i * 3 + 2], int(i * (1 - a)), 1);
    }

    // The fade itself is the next change; once at 0 nothing more happens.
    View_UpdatePalette();
    EXPECT_EQ(Calls::palettes, 2);
    cl.cshifts[CSHIFT_DAMAGE].percent = 0;
    View_UpdatePalette();
    View_UpdatePalette();
    EXPECT_EQ(Calls::palettes, 3);

    // The Direct3D 7 build's form: a gamma change alone rebuilds and reaches its layer.
    UseProgram(d3d7Variant);
    Set("gamma", "2");
    View_UpdateLayerPalette();
    EXPECT_EQ(Calls::palettes, 4);
    ASSERT_EQ(Calls::d3d7Table.size(), 256u);
    EXPECT_EQ(Calls::d3d7Table[100], v_gammatable[100]);
    EXPECT_EQ(Calls::palette[100 * 3], v_gammatable[100]);
    View_UpdateLayerPalette();
    EXPECT_EQ(Calls::palettes, 4);
    // It keeps the blend the 3-D view took instead of taking it again.
    v_blend[3] = 0.5f;
    cl.cshifts[CSHIFT_BONUS] = {{0, 0, 255}, 50};
    View_UpdateLayerPalette();
    EXPECT_EQ(v_blend[3], 0.5f);
    EXPECT_EQ(Calls::palettes, 5);
}

// ---- gamma ----

using Gamma = ViewTest;

TEST_F(Gamma, TableFollowsThePowerCurve)
{
    View_BuildGammaTable(1);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(v_gammatable[i], i);
    // 255 x ((i + 0.5) / 255.5) ^ g + 0.5, truncated.
    View_BuildGammaTable(0.5f);
    EXPECT_EQ(v_gammatable[0], 11);
    EXPECT_EQ(v_gammatable[64], 128);
    EXPECT_EQ(v_gammatable[255], 255);
    View_BuildGammaTable(2);
    EXPECT_EQ(v_gammatable[0], 0);
    EXPECT_EQ(v_gammatable[100], 39);
    EXPECT_EQ(v_gammatable[255], 255);
    View_BuildGammaTable(1);
}

TEST_F(Gamma, CheckClampsWritesBackAndReportsOnce)
{
    Set("gamma", "5");
    EXPECT_TRUE(View_CheckGamma());
    EXPECT_STREQ(Cvar_VariableString("gamma"), "3");
    EXPECT_EQ(Calls::layouts, 1);
    EXPECT_EQ(v_gammatable[100], 16);  // 255 x (100.5 / 255.5) ^ 3
    EXPECT_FALSE(View_CheckGamma());

    Set("gamma", "0.1");
    EXPECT_TRUE(View_CheckGamma());
    EXPECT_FLOAT_EQ(Cvar_VariableValue("gamma"), 0.3f);
    Set("gamma", "1");
    EXPECT_TRUE(View_CheckGamma());
    EXPECT_EQ(v_gammatable[100], 100);
}

TEST_F(Gamma, DeviceRampCarriesContrastGammaAndTheBlend)
{
    // Force a change first so that the defaults below are applied.
    Set("gl_hwblend", "0");
    View_UpdateGammaRamp();
    Set("gl_hwblend", "1");
    Set("gamma", "1");
    v_blend[0] = v_blend[1] = v_blend[2] = v_blend[3] = 0;
    Calls::ramps = 0;

    Set("contrast", "0.5");
    View_UpdateGammaRamp();
    EXPECT_STREQ(Cvar_VariableString("contrast"), "1");
    ASSERT_EQ(Calls::ramps, 1);
    EXPECT_EQ(Calls::ramp[0], 0);
    EXPECT_EQ(Calls::ramp[100], 100 * 256);
    EXPECT_EQ(Calls::ramp[255], 255 * 256);
    View_UpdateGammaRamp();
    EXPECT_EQ(Calls::ramps, 1);  // nothing changed

    Set("contrast", "2");
    View_UpdateGammaRamp();
    EXPECT_EQ(Calls::ramp[100], 200 * 256);
    EXPECT_EQ(Calls::ramp[200], 255 * 256);

    // Gamma already in the palette at 0.5: contrast 2 ^ 0.5, gamma 1 / 0.5.
    Calls::paletteGamma = 0.5f;
    Set("contrast", "3");
    View_UpdateGammaRamp();
    int v = int(std::pow(3.0f, 0.5f) * 100);
    int expected = int(255 * std::pow((v + 0.5) / 255.5, 2.0) + 0.5);
    EXPECT_EQ(Calls::ramp[100], expected * 256);
    Calls::paletteGamma = 1;

    // The blend goes into the ramp only while hardware gamma is active with gl_hwblend.
    Set("contrast", "1");
    v_blend[0] = 1;
    v_blend[3] = 0.5f;
    View_UpdateGammaRamp();
    EXPECT_EQ(Calls::ramp[0], 0);
    Calls::hwActive = true;
    Set("gl_hwblend", "0");
    View_UpdateGammaRamp();
    EXPECT_EQ(Calls::ramp[0], 0);
    Set("gl_hwblend", "1");
    View_UpdateGammaRamp();
    EXPECT_EQ(Calls::ramp[0], 127 * 256);          // red: 0 x 0.5 + 127.5
    EXPECT_EQ(Calls::ramp[256 + 200], 100 * 256);  // green: 200 x 0.5
    v_blend[0] = v_blend[3] = 0;
}

// ---- rendering ----

using Render = ViewTest;

TEST_F(Render, RendersOnceOrTwiceForTheStereoView)
{
    EnterLevel(1);
    Player(0, 0, 0, 0, 0);  // right is -y
    View_RenderView();
    EXPECT_EQ(Calls::renders, 1);
    EXPECT_EQ(Calls::lightSpreads, 1);
    EXPECT_TRUE(Calls::interlace.empty());
    // The sound listens from the rendered view.
    ExpectVec(cl.vieworg, r_refdef.viewOrigin[0], r_refdef.viewOrigin[1], r_refdef.viewOrigin[2], kEps);
    ExpectVec(cl.vforward, 1, 0, 0, kEps);

    Calls::Reset();
    Set("lcd_x", "2");
    Set("lcd_yaw", "5");
    r_refdef.viewRect.height = 100;
    View_RenderView();
    ASSERT_EQ(Calls::renders, 2);
    EXPECT_EQ(Calls::lightSpreads, 2);
    EXPECT_EQ(Calls::interlace, (std::vector<int>{1, 2, 0}));
    const float k = 1.0f / 32;
    const auto& first = Calls::renderedViews[0];
    const auto& second = Calls::renderedViews[1];
    EXPECT_NEAR(first[1], k + 2, kEps);  // -2 along right
    EXPECT_NEAR(first[4], -5, kEps);
    EXPECT_NEAR(second[1], k - 2, kEps);
    EXPECT_NEAR(second[4], 5, kEps);
    EXPECT_EQ(r_refdef.viewRect.height, 200);
}

TEST_F(Render, WhatStopsOrShortensTheView)
{
    Player(0, 0, 0);
    con.forcedUp = 1;
    View_RenderView();
    EXPECT_EQ(Calls::renders, 0);
    con.forcedUp = 0;

    // Hardware gamma without a connection: only the blend.
    Calls::hwAllowed = true;
    cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 100};
    View_RenderView();
    EXPECT_EQ(Calls::renders, 0);
    EXPECT_GT(v_blend[3], 0);
    Calls::hwAllowed = false;

    // Paused: the last view is drawn again as it was.
    cl.paused = 1;
    r_refdef.viewOrigin[0] = 77;
    View_RenderView();
    EXPECT_EQ(Calls::renders, 1);
    EXPECT_EQ(r_refdef.viewOrigin[0], 77);
}

TEST_F(Render, MultiplayerDropsEyeOffsetsAndTheSoftwareBuildShowsTheShirtColour)
{
    EnterLevel(4);
    Player(0, 0, 0);
    Set("scr_ofsz", "10");
    Set("cl_colorshow", "1");
    Set("_cl_color", "75");  // shirt 4, pants 11
    View_RenderView();
    EXPECT_EQ(Cvar_VariableValue("scr_ofsz"), 0);
    EXPECT_TRUE(Calls::fills.empty());  // not the software build

    UseProgram(softVariant);
    View_RenderView();
    ASSERT_EQ(Calls::fills.size(), 1u);
    EXPECT_EQ(Calls::fills[0], (std::vector<int>{12, 12, 16, 16, 0x48}));
    Set("_cl_color", "0");
}

// ---- overlays ----

using Overlays = ViewTest;

TEST_F(Overlays, VolumeBarShowsForTwoSeconds)
{
    con_drawHooks.consoleWidth = [] { return 320; };
    con_drawHooks.drawCharacter = [](int x, int, int glyph) { Calls::chars.emplace_back(x, glyph); };
    con_drawHooks.drawString = [](int x, int y, const char* text) {
        Calls::strings.push_back(text);
        Calls::stringAt.emplace_back(x, y);
    };
    Set("volume", "0.5");
    host_clock.realtime = 100;
    View_DrawVolume();
    EXPECT_TRUE(Calls::chars.empty());

    v_volumeChanged = true;
    View_DrawVolume();
    EXPECT_FALSE(v_volumeChanged);
    ASSERT_EQ(Calls::chars.size(), 10u);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(Calls::chars[i].first, 232 + 8 * i);
        EXPECT_EQ(Calls::chars[i].second, i < 5 ? 139 : 11) << i;
    }
    EXPECT_EQ(Calls::strings, (std::vector<std::string>{"volume"}));
    EXPECT_EQ(Calls::stringAt[0], (std::pair<int, int>{232, 16}));

    Calls::chars.clear();
    host_clock.realtime = 101.9;
    View_DrawVolume();
    EXPECT_EQ(Calls::chars.size(), 10u);
    Calls::chars.clear();
    host_clock.realtime = 102;
    View_DrawVolume();
    EXPECT_TRUE(Calls::chars.empty());

    // A clock that went back does not keep the bar up.
    host_clock.realtime = 100;
    v_volumeChanged = true;
    View_DrawVolume();
    Calls::chars.clear();
    host_clock.realtime = 50;
    View_DrawVolume();
    EXPECT_TRUE(Calls::chars.empty());
}

TEST_F(Overlays, NamesOverVisiblePlayersDuringDemoPlayback)
{
    con_drawHooks.drawString = [](int x, int y, const char* text) {
        Calls::strings.push_back(text);
        Calls::stringAt.emplace_back(x, y);
    };
    EnterLevel(4);
    cls.demoplayback = 1;
    Set("scr_autoid", "1");
    snprintf(cl.scores[0].name, sizeof cl.scores[0].name, "ahead");
    snprintf(cl.scores[1].name, sizeof cl.scores[1].name, "walled");
    snprintf(cl.scores[2].name, sizeof cl.scores[2].name, "dead");

    // The eye in the hall looking east; one player ahead in the hall, one beyond its wall,
    // one ahead but in a death frame.
    r_refdef.viewRect = {0, 0, 320, 200, nullptr};
    r_refdef.fovY = 60;
    Vec3 eye = {-448, 0, 46};
    Vec_Copy(eye, r_refdef.viewOrigin);
    Vec_Clear(r_refdef.viewAngles);
    struct Player {
        Vec3 origin;
        int frame;
    } players[] = {{{-300, 0, 14}, 0}, {{0, 200, 24}, 0}, {{-300, 20, 14}, 50}};
    for (int i = 0; i < 3; i++) {
        ClientEntity* ent = &cl_entities[i + 1];
        ent->model = cl.model_precache[cl_modelindex[MI_PLAYER]];
        ent->modelindex = cl_modelindex[MI_PLAYER];
        ent->frame = players[i].frame;
        Vec_Copy(players[i].origin, ent->origin);
    }
    ASSERT_NE(cl_entities[1].model, nullptr);

    View_DrawAutoId();
    ASSERT_EQ(Calls::strings, (std::vector<std::string>{"ahead"}));
    // Straight ahead at the eye's height: the centre of the view.
    EXPECT_NEAR(Calls::stringAt[0].first, 160, 1);
    EXPECT_NEAR(Calls::stringAt[0].second, 100, 1);

    // Only while a demo plays.
    Calls::strings.clear();
    cls.demoplayback = 0;
    View_DrawAutoId();
    EXPECT_TRUE(Calls::strings.empty());
}
