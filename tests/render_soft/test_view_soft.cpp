// The software palette shifts and the smoothing of entity origins and angles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/client.h"
#include "client/video_layer.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/memory.h"
#include "core/hoststate.h"
#include "render_soft/r_main.h"
#include "render_soft/view_soft.h"

namespace {

// The palettes and the counter are at file scope because the hooks that use them capture nothing.
uint8_t basePalette[768];
uint8_t lastPalette[768];
int applied;

// Feeds View_UpdatePaletteSoft a grey base palette through one hook and catches the result through
// another, so a test sees both the colours sent and how often they were sent.
class SoftPalette : public ::testing::Test {
protected:
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(8 << 20);
    static void SetUpTestSuite()
    {
        Memory_Init(memory.data(), int(memory.size()));
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        // The tests change gamma by name with Cvar_Set, so the variable has to be registered
        // first.
        Cvar_RegisterVariable(&v_gamma, nullptr);
    }
    void SetUp() override
    {
        cl = ClientState{};
        // Colour n is the grey n, n, n, so byte 30 of a palette without shifts is 10.
        for (int i = 0; i < 768; i++)
            basePalette[i] = uint8_t(i / 3);
        cl_hooks.basePalette = [] { return static_cast<const uint8_t*>(basePalette); };
        ks_video.VID_ApplyShiftedPalette = [](const unsigned char* p) {
            memcpy(lastPalette, p, 768);
            applied++;
        };
        applied = 0;
        r_polyblend.value = 1;
        Cvar_Set("gamma", "1");
        // Takes up the gamma just set, so a value left by an earlier test is not counted as a
        // change in the first update.
        View_CheckGamma();
        host_clock.frametime = 0.1;
    }
    void TearDown() override
    {
        cl_hooks.basePalette = nullptr;
        ks_video.VID_ApplyShiftedPalette = nullptr;
    }
};

TEST(SoftPaletteShift, ShiftsApplyInOrderAndStayInsideTheGammaTable)
{
    uint8_t base[768], gamma[256], out[768];
    for (int i = 0; i < 768; i++)
        base[i] = uint8_t(i / 3);
    // An inverted table makes the lookup visible: with gamma[i] = i a missing lookup would go
    // unnoticed.
    for (int i = 0; i < 256; i++)
        gamma[i] = uint8_t(255 - i);
    ColorShift shifts[NUM_CSHIFTS] = {};
    shifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 128};
    View_ShiftPalette(base, shifts, true, gamma, out);
    // Colour 100: red 100 + (128 x 155 >> 8) = 177, green 100 - 50 = 50; then the gamma table.
    EXPECT_EQ(out[300], 255 - 177);
    EXPECT_EQ(out[301], 255 - 50);
    // Without blending only gamma applies.
    View_ShiftPalette(base, shifts, false, gamma, out);
    EXPECT_EQ(out[300], 255 - 100);
    // A wild percent from the server or v_cshift is clamped before the gamma lookup.
    shifts[CSHIFT_DAMAGE] = {{100000, -100000, 0}, 2000000};
    View_ShiftPalette(base, shifts, true, gamma, out);
    // The shifted red is held at 255 and the green at 0, so the lookup stays within its 256
    // entries and gives 0 and 255.
    EXPECT_EQ(out[300], 0);
    EXPECT_EQ(out[301], 255);
}

// At 150 a second, each frame of 0.1 s takes 15 off the percent, so 150 is gone after ten updates.
TEST_F(SoftPalette, DamageFlashFadesWithinASecond)
{
    cl.cshifts[CSHIFT_DAMAGE] = {{255, 0, 0}, 150};
    View_UpdatePaletteSoft();
    EXPECT_EQ(applied, 1);
    EXPECT_GT(lastPalette[0], 0);  // black turned red
    int frames = 0;
    // The limit of 100 ends the loop if the flash does not fade; the check on frames then fails.
    while (cl.cshifts[CSHIFT_DAMAGE].percent > 0 && frames < 100) {
        View_UpdatePaletteSoft();
        frames++;
    }
    EXPECT_LE(frames, 10);  // 150 a second at 0.1 s a frame
    // One more update after the percent has reached 0, so the unshifted colours have surely been
    // sent before they are checked.
    View_UpdatePaletteSoft();
    EXPECT_EQ(lastPalette[0], 0);  // back to the base colours
    const int before = applied;
    View_UpdatePaletteSoft();
    EXPECT_EQ(applied, before);  // nothing changed: the palette is not sent again
}

TEST_F(SoftPalette, WithoutBlendingThePaletteStillFollowsGamma)
{
    r_polyblend.value = 0;
    cl.cshifts[CSHIFT_CONTENTS] = {{255, 0, 0}, 200};
    View_UpdatePaletteSoft();
    EXPECT_EQ(lastPalette[30], 10);  // no shift shows
    const int before = applied;
    Cvar_Set("gamma", "0.5");
    View_UpdatePaletteSoft();
    EXPECT_EQ(applied, before + 1);
    // Gamma goes back to 1 and is applied at once, so the change is not left for the next test.
    Cvar_Set("gamma", "1");
    View_UpdatePaletteSoft();
}

// R_LerpEntityOrigin reads the target from the entity's origin and writes the smoothed position
// over it. Frame therefore stores the target again each time, as a server update would; otherwise
// the last smoothed position would become the new target.
class Smoothing : public ::testing::Test {
protected:
    ClientEntity e{};
    void SetUp() override
    {
        cl = ClientState{};
        cl.time = 5;
        r_interpolate_transform.value = 1;
    }
    void TearDown() override { r_interpolate_transform.value = 0; }
    void Frame(double t, float x)
    {
        cl.time = t;
        e.origin[0] = x;
        R_LerpEntityOrigin(&e);
    }
};

// The glide starts when the target changes, at 5.01. At 5.06 half of the tenth has passed, giving
// 2.5 of 5 units, and by 5.2 it is over. The very first position is taken as it is.
TEST_F(Smoothing, SmallMovesGlideOverATenthOfASecond)
{
    Frame(5.0, 0);
    EXPECT_EQ(e.origin[0], 0);
    Frame(5.01, 5);       // the server moves it 5 units
    EXPECT_EQ(e.origin[0], 0);
    Frame(5.06, 5);
    EXPECT_NEAR(e.origin[0], 2.5, 0.1);
    Frame(5.2, 5);
    EXPECT_EQ(e.origin[0], 5);
}

TEST_F(Smoothing, AResetShowsAJumpAtOnce)
{
    Frame(5.0, 0);
    R_ResetEntityLerp(&e);  // the client resets entities that jump more than 100 units
    // Without the reset this frame would still show 0, as the second frame of the test above does.
    Frame(5.01, 200);
    EXPECT_EQ(e.origin[0], 200);
}

// From 350 to 10 the plain difference is -340, which is taken as +20. After half the time the
// angle is 350 + 10 = 360.
TEST_F(Smoothing, AnglesTakeTheShortWayRound)
{
    e.angles[1] = 350;
    R_LerpEntityAngles(&e);
    cl.time = 5.01;
    e.angles[1] = 10;
    R_LerpEntityAngles(&e);
    cl.time = 5.06;
    e.angles[1] = 10;
    R_LerpEntityAngles(&e);
    EXPECT_NEAR(e.angles[1], 360, 1);  // half way from 350 to 370, not 180
}

TEST_F(Smoothing, PausedShowsTheTarget)
{
    Frame(5.0, 0);
    Frame(5.01, 5);
    cl.paused = 1;
    // Unpaused, a tenth of the glide would show about 0.5 here.
    Frame(5.02, 5);
    EXPECT_EQ(e.origin[0], 5);
}

}  // namespace
