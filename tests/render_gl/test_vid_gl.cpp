// The GL video window against a display whose modes the test chooses, with a real GL
// context (the off-screen driver where there is no display).
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "core/variant.h"
#include "platform/system.h"
#include "platform/window/window.h"
#include "render_gl/gl_screen.h"
#include "render_gl/gl_subset.h"
#include "render_gl/vid_gl.h"
#include "tests/support/fatal.h"
#include "tests/render_gl/test_vid_fixture.h"
#include "tests/support/print_capture.h"
#include "tests/support/once.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using vidtest::kDesktop32;

// The status bar variable is supplied by this test program, and the suite set-up below registers
// it. The activation test relies on it to see its value stored and brought back.
ConsoleVariable cl_sbar{"cl_sbar", "0.5"};

// Thrown from the exit hook, so that a request to leave the program ends in the test instead of
// ending the process.
struct ExitCalled {};
void ThrowOnExit(int) { throw ExitCalled{}; }

class VidTest : public vidtest::VidTest {
protected:
    // Hides the base set-up and calls it first: the console and the variable system must exist
    // before cl_sbar can be registered.
    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            vidtest::VidTest::SetUpTestSuite();
            Cvar_RegisterVariable(&cl_sbar, nullptr);
        });
    }

    // A pixel of the frame just presented. Mesa's swap copies, so the back buffer still
    // holds it (its front buffer is not readable under an X server without a screen).
    std::array<uint8_t, 3> PresentedPixel()
    {
        std::array<uint8_t, 3> px{};
        // Waits until all drawing is done, so that the pixel read is the final one.
        ks_gl.glFinish();
        ks_gl.glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

// Entry 0 of the table is the window, and the display's modes follow from 1. The second run
// differs only in -noadjustaspect, which keeps the very wide mode at its real width.
TEST_F(VidTest, ModeTableFromTheDisplay)
{
    struct Case {
        std::vector<std::string> switches;
        std::vector<std::string> descriptions;  // entries 1 onward
    };
    // A description holds 16 characters, so "1280x1024x32 60Hz", which has 17, loses its z.
    const Case cases[] = {
        {{"-window"}, {"640x480x32 60Hz", "1280x1024x32 60H", "320x240x16 75Hz", "800x600x16 75Hz"}},
        {{"-window", "-noadjustaspect"}, {"640x480x32 60Hz", "2560x1024x32 60H", "320x240x16 75Hz", "800x600x16 75Hz"}},
    };
    for (const auto& c : cases) {
        // A duplicate, an 8-bit mode and an oversized one are left out.
        Display(kDesktop32, {{640, 480, 32, 60}, {640, 480, 32, 60}, {640, 480, 8, 60}, {2560, 1024, 32, 60},
                             {12000, 800, 32, 60}, {320, 240, 16, 75}, {800, 600, 16, 75}});
        Start(c.switches);
        // Seven modes are listed and three of them dropped; with the window entry that makes five.
        ASSERT_EQ(VID_ModeCount(), (int)c.descriptions.size() + 1);
        EXPECT_EQ(VID_ModeRecord(0)->type, 0);
        EXPECT_EQ(VID_ModeRecord(0)->width, 640);
        EXPECT_EQ(VID_ModeRecord(0)->height, 480);
        EXPECT_STREQ(VID_DescribeMode(0), "640x480x32 60Hz windowed");
        for (size_t i = 0; i < c.descriptions.size(); i++)
            EXPECT_STREQ(VID_ModeRecord((int)i + 1)->description, c.descriptions[i].c_str()) << i;
        // Only the first case has a single switch, and there 2560x1024 is offered as 1280x1024
        // with the half-screen mark.
        EXPECT_EQ(VID_ModeRecord(2)->halfScreen, c.switches.size() == 1 ? 1 : 0);
        // An index past the table gives a placeholder record here, but a null pointer from
        // VID_ModeDescription.
        EXPECT_STREQ(VID_ModeRecord(99)->description, "Bad mode");
        EXPECT_EQ(VID_ModeDescription(99), nullptr);
        // The console listing leaves out the window entry, so it counts 4 where VID_ModeCount
        // gives 5.
        EXPECT_EQ(Run("vid_describemodes\n"),
                  std::string("    640 x  480 x 32 : 60\n   ") + (c.switches.size() == 1 ? "1280" : "2560") +
                      " x 1024 x 32 : 60\n    320 x  240 x 16 : 75\n    800 x  600 x 16 : 75\n4 modes\n");
        // Each case needs a start of its own, as the table is built from the display and the
        // switches at that time.
        VID_Shutdown();
    }
}

TEST_F(VidTest, StartModeSearchAndItsFailures)
{
    struct Case {
        PlatDisplayMode desktop;
        std::vector<std::string> switches;
        const char* expected;  // the current mode's description, or the fatal text
        bool fatal;
    };
    // Behind the window entry 0 these become modes 1, 2 and 3, so -mode 3 is 800x600 at 75 Hz and
    // -mode 7 lies past the end.
    const std::vector<PlatDisplayMode> list = {{640, 480, 24, 60}, {800, 600, 16, 60}, {800, 600, 16, 75}};
    // 640x480 exists only at 24 bits. It is found when no depth is asked for on a 16 bit desktop,
    // but not with -bpp 16, and not on an 8 bit desktop.
    const Case cases[] = {
        // Without -bpp a width listed only at 24 bits is found after 16 and 32.
        {{1024, 768, 16, 60}, {}, "640x480x24 60Hz fullscreen", false},
        {{1024, 768, 16, 60}, {"-bpp", "16"}, "Specified video mode not available", true},
        {{1024, 768, 8, 60}, {}, "Specified video mode not available", true},
        {{1024, 768, 16, 60}, {"-width", "800", "-height", "600"}, "800x600x16 60Hz fullscreen", false},
        {{1024, 768, 16, 60}, {"-mode", "3"}, "800x600x16 75Hz fullscreen", false},
        {{1024, 768, 16, 60}, {"-mode", "7"}, "Bad video mode", true},
        {{1024, 768, 16, 60}, {"-current"}, "Desktop resolution (1024x768x24)", false},
        {{1024, 768, 8, 60}, {"-window"}, "Can't run in non-RGB mode", true},
    };
    for (const auto& c : cases) {
        Display(c.desktop, list);
        std::string got;
        // Success and failure both leave their text in got, so one comparison serves both; the
        // checks on c.fatal make sure that the text came by the expected route.
        try {
            Start(c.switches);
            got = VID_DescribeMode(VID_CurrentMode());
            EXPECT_FALSE(c.fatal) << got;
        } catch (const FatalError& e) {
            got = e.what();
            EXPECT_TRUE(c.fatal) << got;
        }
        EXPECT_EQ(got, c.expected) << c.switches.size();
        // Also run after a failed start, so that the next case does not begin with half of the
        // last one.
        VID_Shutdown();
    }
    // With no modes at all a full-screen start must fail, and the console must say why.
    Display(kDesktop32, {});
    {
        PrintCapture capture;
        EXPECT_THROW(Start({}), FatalError);
        EXPECT_NE(capture.Text().find("No fullscreen DIB modes found\n"), std::string::npos);
    }
}

// One window session taken through a chain of restarts. The cvars keep their values from step to
// step, also after a refused restart, so the order of the steps matters.
TEST_F(VidTest, ModeSwitchesThroughTheCvars)
{
    // Without switches the start is full screen at 640x480.
    Start({});
    PlatWindow* first = VID_Window();
    ASSERT_NE(first, nullptr);
    // State 2 is full screen; a plain window gives 0 further down.
    EXPECT_EQ(VID_WindowState(), 2);
    EXPECT_TRUE(VID_IsFullscreen());
    EXPECT_TRUE(VID_CanToggleMode());
    EXPECT_STREQ(Cvar_VariableString("vid_width"), "640");

    // Unchanged cvars change nothing.
    EXPECT_EQ(Run("vid_restart\n"), "");
    // The same window pointer shows that no new window was made.
    EXPECT_EQ(VID_Window(), first);

    EXPECT_EQ(vid.conWidth, 640);
    // Setting the size has no effect by itself; vid_restart reads the cvars and applies them
    // together.
    EXPECT_EQ(Run("vid_width 800\nvid_height 600\nvid_restart\n"), "Video mode 800x600x32 60Hz initialized.\n");
    EXPECT_EQ(vid.conWidth, 800);
    EXPECT_EQ(vid.conHeight, 600);
    int w, h;
    Plat_WindowClientSize(VID_Window(), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    PlatDisplayMode asked{};
    ASSERT_TRUE(Plat_RequestedDisplayMode(&asked));
    EXPECT_EQ(asked.width, 800);

    // A halved mode asks the display for its real width.
    Run("vid_width 1280\nvid_height 1024\nvid_restart\n");
    ASSERT_TRUE(Plat_RequestedDisplayMode(&asked));
    EXPECT_EQ(asked.width, 2560);
    EXPECT_EQ(asked.height, 1024);

    // The height is still 1024 from the step before. A size that is not in the table is refused
    // and the running mode stays.
    EXPECT_EQ(Run("vid_width 1000\nvid_restart\n"), "1000x1024x32 60Hz is not a valid fullscreen mode\n");
    EXPECT_STREQ(VID_ModeDescription(VID_CurrentMode()), "1280x1024x32 60H");

    // In a window any size will do down to 320 x 200, and the width is checked before the height
    // is of interest.
    EXPECT_EQ(Run("vid_fullscreen 0\nvid_width 300\nvid_restart\n"), "Window width can't be less than 320\n");
    EXPECT_EQ(Run("vid_width 700\nvid_height 150\nvid_restart\n"), "Window height can't be less than 200\n");
    // 700x500 is not among the display's modes, which matters only in full screen.
    EXPECT_EQ(Run("vid_height 500\nvid_restart\n"), "Video mode 700x500x32 60Hz initialized.\n");
    EXPECT_EQ(VID_WindowState(), 0);
    // A window leaves the display in its desktop mode, so no mode is on request.
    EXPECT_FALSE(Plat_RequestedDisplayMode(&asked));
    EXPECT_STREQ(Cvar_VariableString("vid_fullscreen"), "0");
    // Entry 0 is rewritten with the size of the current window.
    EXPECT_STREQ(VID_DescribeMode(0), "700x500x32 60Hz windowed");

    // A forced restart goes through even though no cvar has changed.
    EXPECT_EQ(Run("vid_force_restart\n"), "Forced video restart ...\nVideo mode 700x500x32 60Hz initialized.\n");

    // The context went over to the new window and still draws.
    ks_gl.glClearColor(0, 0, 1, 1);
    ks_gl.glClear(GL_COLOR_BUFFER_BIT);
    VID_EndFrame();
    EXPECT_EQ(PresentedPixel(), (std::array<uint8_t, 3>{0, 0, 255}));
}

// Giving the size on the command line fixes the mode: vid_restart then does nothing and prints
// nothing, whatever the cvars say.
TEST_F(VidTest, SwitchingIsLockedByStartSwitchesUntilUnlocked)
{
    Start({"-window", "-width", "640"});
    EXPECT_FALSE(VID_CanToggleMode());
    EXPECT_EQ(Run("vid_width 800\nvid_height 600\nvid_fullscreen 1\nvid_restart\n"), "");
    EXPECT_EQ(VID_WindowState(), 0);
    // Unlocking first sets the cvars back to the running mode, so the values tried while locked do
    // not take effect with the next restart.
    Run("vid_unlock\n");
    EXPECT_STREQ(Cvar_VariableString("vid_width"), "640");
    EXPECT_STREQ(Cvar_VariableString("vid_fullscreen"), "0");
    EXPECT_EQ(Run("vid_width 800\nvid_height 600\nvid_refreshrate 60\nvid_fullscreen 1\nvid_restart\n"),
              "Video mode 800x600x32 60Hz initialized.\n");
    EXPECT_EQ(VID_WindowState(), 2);
}

// A new vid_consize applies at once, without a restart. When the chosen size does not fit the
// window, the console takes the window's size and a note is printed.
TEST_F(VidTest, ConsoleSizeFollowsTheChoice)
{
    struct Case {
        int width, height;
        const char* consize;
        int conWidth, conHeight;
        bool note;
    };
    // Choice 1 halves the window, 2 asks for 640 and 3 for 320 across. Half of 600 is 300, too
    // narrow, so the window's own size is used, with the height brought down to a multiple of 8:
    // 450 becomes 448. Choice -1 halves 1024x768 but leaves 800x600 whole.
    const Case cases[] = {
        {600, 450, "1", 600, 448, true}, {1024, 768, "1", 512, 384, false}, {1024, 768, "-1", 512, 384, false},
        {800, 600, "-1", 800, 600, false}, {1024, 768, "0", 1024, 768, false}, {1024, 768, "3", 320, 240, false},
        {1024, 768, "2", 640, 480, false}, {600, 450, "2", 600, 448, true},
    };
    for (const auto& c : cases) {
        Start({"-window", "-width", std::to_string(c.width), "-height", std::to_string(c.height)});
        // Begins after the start, so only the note from this choice is caught.
        PrintCapture capture;
        Cvar_Set("vid_consize", c.consize);
        EXPECT_EQ(vid.conWidth, c.conWidth) << c.width << " " << c.consize;
        EXPECT_EQ(vid.conHeight, c.conHeight) << c.width << " " << c.consize;
        EXPECT_EQ(vid.width, c.conWidth);
        EXPECT_EQ(capture.Text().find("console size unavailable") != std::string::npos, c.note) << capture.Text();
        // The next start must not begin with this case's choice.
        Cvar_Reset("vid_consize");
        VID_Shutdown();
    }
}

// Plain globals, because the GL entry that reads them is a bare function and cannot carry state.
// Setting them changes what the next GL_Init sees.
const char* fakeExtensions = "";
const char* fakeRenderer = "";
const GLubyte* FakeGetString(GLenum name)
{
    switch (name) {
    case GL_VENDOR: return (const GLubyte*)"Test vendor";
    case GL_RENDERER: return (const GLubyte*)fakeRenderer;
    case GL_VERSION: return (const GLubyte*)"1.1 test";
    case GL_EXTENSIONS: return (const GLubyte*)fakeExtensions;
    default: return nullptr;
    }
}
void FakeSelect(GLenum) {}
void FakeCoord(GLenum, GLfloat, GLfloat) {}
// Knows just the two multitexture pairs, SGIS and ARB, and gives null for every other name.
void* FakeLookup(const char* name)
{
    if (!strcmp(name, "glMTexCoord2fSGIS") || !strcmp(name, "glMultiTexCoord2fARB"))
        return (void*)&FakeCoord;
    if (!strcmp(name, "glSelectTextureSGIS") || !strcmp(name, "glActiveTextureARB"))
        return (void*)&FakeSelect;
    return nullptr;
}

// Starts with the real driver, then swaps in fake strings and a fake lookup and runs GL_Init again
// for each set of extensions.
TEST_F(VidTest, DriverStringsAndExtensionChecks)
{
    PrintCapture capture;
    Start({"-window"});
    ASSERT_NE(VID_GLString(0), nullptr);
    ASSERT_NE(VID_GLString(1), nullptr);
    ASSERT_NE(VID_GLString(2), nullptr);
    // The indices 0, 1 and 2 give driver strings, 1 being the renderer; 3 is past the end and
    // gives null.
    EXPECT_NE(capture.Text().find(std::string("GL_RENDERER: ") + VID_GLString(1) + "\n"), std::string::npos);
    EXPECT_EQ(VID_GLString(3), nullptr);

    // Only the strings and the lookup are replaced, so the rest of what GL_Init calls still
    // reaches the real context.
    ks_gl.glGetString = FakeGetString;
    ks_wgl.getProcAddress = FakeLookup;
    fakeRenderer = "Intel(R) test adapter";
    // The ARB name occurs only as the start of a longer one, so a plain substring search would
    // wrongly report it.
    fakeExtensions = "GL_EXT_foo GL_ARB_multitexture_ext GL_EXT_foo_bar GL_SGIS_multitexture WGL_EXT_swap_control_tear";
    // Set to 0 so that the 1 expected after GL_Init must come from the Intel case.
    Cvar_Set("gl_clear", "0");
    {
        PrintCapture init;
        GL_Init();
        EXPECT_NE(init.Text().find("GL_VENDOR: Test vendor\n"), std::string::npos);
        EXPECT_NE(init.Text().find("Intel Display Adapter detected."), std::string::npos);
        // Only the SGIS name is followed by a space: the ARB name is merely a prefix.
        EXPECT_NE(init.Text().find("GL_SGIS_multitexture extensions found\n"), std::string::npos) << init.Text();
    }
    EXPECT_STREQ(Cvar_VariableString("gl_clear"), "1");
    EXPECT_TRUE(gl_mtex.available);
    // These are the SGIS texture numbers; the ARB extension numbers its units differently, as the
    // second run shows.
    EXPECT_EQ(gl_mtex.texture0, 0x835Eu);
    EXPECT_EQ(gl_mtex.texture1, 0x835Fu);
    EXPECT_EQ(gl_mtex.currentUnit, 0x835Eu);

    // A name counts only as a whole word of the list. Beginnings and endings of listed names fail,
    // as do a name with a space in it, an empty one and null.
    const std::pair<const char*, int> names[] = {
        {"GL_EXT_foo", 1},           {"GL_EXT_foo_bar", 1},       {"GL_ARB_multitexture", 0},
        {"GL_EXT_fo", 0},            {"WGL_EXT_swap_control", 0}, {"GL_SGIS_multitexture", 1},
        {"GL_EXT_foo GL_ARB", 0},    {"", 0},                     {nullptr, 0},
        {"EXT_foo", 0},
    };
    for (const auto& [name, want] : names)
        EXPECT_EQ(GL_HasExtension(name), want) << (name ? name : "(null)");

    // With both extensions present the ARB one is taken.
    fakeExtensions = "GL_ARB_multitexture GL_SGIS_multitexture ";
    fakeRenderer = "other";
    {
        PrintCapture init;
        GL_Init();
        EXPECT_NE(init.Text().find("GL_ARB_multitexture extensions found\n"), std::string::npos);
        EXPECT_EQ(init.Text().find("Intel"), std::string::npos);
    }
    // The ARB number for the second unit, which shows that the SGIS numbers of the first run were
    // replaced.
    EXPECT_EQ(gl_mtex.texture1, 0x84C1u);

    fakeExtensions = "GL_EXT_foo";
    {
        PrintCapture init;
        GL_Init();
        EXPECT_NE(init.Text().find("WARNING: Multitexture not supported\n"), std::string::npos);
    }
    // It was true after the two runs before, so GL_Init has to clear it and not just leave it
    // alone.
    EXPECT_FALSE(gl_mtex.available);
    // Puts the real functions back before TearDown shuts the window down.
    ks_wgl = gl_systemContextFunctions;
}

// The start applies the gamma to the caller's palette in place, so the test reads its results from
// there.
TEST_F(VidTest, PaletteAndItsGamma)
{
    struct Case {
        std::vector<std::string> switches;
        float gamma;
        std::array<int, 3> out;  // bytes 0, 127 and 255 of an identity ramp
    };
    // The results fit 255 * ((i + 1) / 256) ^ gamma + 0.5, cut to a whole number: byte 127 at 0.7
    // is 255 * 0.6156 + 0.5, so 157. A gamma of 0 gives the default 0.7, 3 is held to 1.0 and 0.1
    // is raised to 0.3.
    const Case cases[] = {
        {{"-window"}, 0.7f, {5, 157, 255}},
        {{"-window", "-gamma", "0"}, 0.7f, {5, 157, 255}},
        {{"-window", "-gamma", "3"}, 1.0f, {1, 128, 255}},
        {{"-window", "-gamma", "0.1"}, 0.3f, {48, 207, 255}},
    };
    for (const auto& c : cases) {
        // Refilled for each case, because the start before has already altered it.
        for (int i = 0; i < 768; i++)
            palette[i] = (unsigned char)(i % 256);
        Start(c.switches);
        EXPECT_FLOAT_EQ(vid_paletteGamma, c.gamma);
        EXPECT_EQ(palette[0], c.out[0]);
        EXPECT_EQ(palette[127], c.out[1]);
        EXPECT_EQ(palette[255], c.out[2]);
        VID_Shutdown();
    }
    unsigned char pal[768];
    for (int i = 0; i < 768; i++)
        pal[i] = (unsigned char)i;
    VID_SetPalette(pal);
    // Entry 1 is made of bytes 3, 4 and 5, with red in the lowest byte and alpha 255.
    EXPECT_EQ(PaletteRGBA[1], 0xFF000000u | 3u | 4u << 8 | 5u << 16);
    // The last entry is the transparent one: it is 0, alpha included, whatever colour the palette
    // has there.
    EXPECT_EQ(PaletteRGBA[255], 0u);
}

TEST_F(VidTest, HardwareGammaFollowsActivationAndIsRestored)
{
    Start({"-window"});
    // saved is the ramp found at the start, which must come back; custom is the game's own.
    std::array<uint16_t, PLAT_GAMMA_RAMP_SIZE> saved{}, custom{}, now{};
    if (!Plat_GetGammaRamp(VID_Window(), saved.data()))
        GTEST_SKIP() << "this video driver has no gamma ramp";
    for (size_t i = 0; i < custom.size(); i++)
        custom[i] = (uint16_t)(i * 80);

    // Activation alone is not enough: hardware gamma becomes active at the end of the next frame.
    VID_OnActivate(true, false);
    VID_EndFrame();
    ASSERT_TRUE(VID_HardwareGammaActive());
    VID_SetGammaRamp(custom.data());
    Plat_GetGammaRamp(VID_Window(), now.data());
    EXPECT_EQ(now, custom);

    // Losing the focus puts the saved ramp back at once, while the active state only drops with
    // the next frame.
    VID_OnActivate(false, false);
    Plat_GetGammaRamp(VID_Window(), now.data());
    EXPECT_EQ(now, saved);
    VID_EndFrame();
    EXPECT_FALSE(VID_HardwareGammaActive());

    VID_OnActivate(true, false);
    VID_EndFrame();
    Plat_GetGammaRamp(VID_Window(), now.data());
    // The custom ramp was remembered, so it returns without being set again.
    EXPECT_EQ(now, custom);

    // Full-screen only: a window puts the saved ramp back.
    Cvar_Set("vid_hwgammacontrol", "1");
    VID_EndFrame();
    EXPECT_FALSE(VID_HardwareGammaActive());
    Plat_GetGammaRamp(VID_Window(), now.data());
    EXPECT_EQ(now, saved);

    // With 2 a window may use the ramp too, so there is something for the explicit restore to
    // undo.
    Cvar_Set("vid_hwgammacontrol", "2");
    VID_EndFrame();
    VID_RestoreOriginalRamp();
    Plat_GetGammaRamp(VID_Window(), now.data());
    EXPECT_EQ(now, saved);
}

int swaps;
// Counts and then passes the call on, so the frame is still really presented.
bool CountingSwap(PlatWindow* w)
{
    swaps++;
    return Plat_GLSwapBuffers(w);
}

TEST_F(VidTest, EndOfFramePresentsUnlessTheUpdateIsSkipped)
{
    Start({"-window"});
    // Replaced after the start, so only swaps made by the test's own frames are of interest; the
    // counter is set to 0 next.
    ks_wgl.swapBuffers = CountingSwap;
    swaps = 0;
    ks_gl.glClearColor(0, 1, 0, 1);
    ks_gl.glClear(GL_COLOR_BUFFER_BIT);
    VID_EndFrame();
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(PresentedPixel(), (std::array<uint8_t, 3>{0, 255, 0}));

    // A global flag, set for this one frame only; left on, it would stop the frames of later tests
    // as well.
    sys_skipUpdate = true;
    VID_EndFrame();
    sys_skipUpdate = false;
    // Still 1, so the skipped frame did not swap.
    EXPECT_EQ(swaps, 1);

    // The default state is in place.
    GLint v = 0;
    ks_gl.glGetIntegerv(0x0BC1 /* GL_ALPHA_TEST_FUNC */, &v);
    EXPECT_EQ(v, (GLint)GL_GREATER);
    ks_gl.glGetIntegerv(0x0B45 /* GL_CULL_FACE_MODE */, &v);
    EXPECT_EQ(v, (GLint)GL_FRONT);
    ks_wgl = gl_systemContextFunctions;
}

bool HostUp() { return true; }

// Follows a full-screen window through losing and regaining the focus: the display mode is
// released and asked for again, cl_sbar is set aside and restored, and a restart follows some
// frames later.
TEST_F(VidTest, FullscreenActivationStoresSbarAndForcesARestart)
{
    // Set before the start; the window code asks this hook whether the host is up.
    vid_windowHooks.hostInitialized = HostUp;
    Start({});
    Cvar_Set("cl_sbar", "0.5");
    VID_OnActivate(true, false);
    // An empty command runs whatever is already waiting in the command buffer.
    Run("");
    VID_OnActivate(false, false);
    // While the window is inactive cl_sbar is 1, and the 0.5 is kept elsewhere until it is active
    // again.
    EXPECT_STREQ(Cvar_VariableString("cl_sbar"), "1");
    PlatDisplayMode asked{};
    EXPECT_FALSE(Plat_RequestedDisplayMode(&asked));
    VID_OnActivate(true, false);
    EXPECT_FLOAT_EQ(Cvar_VariableValue("cl_sbar"), 0.5f);
    ASSERT_TRUE(Plat_RequestedDisplayMode(&asked));
    EXPECT_EQ(asked.width, 640);

    // The restart is put in the command buffer at the end of the fifth frame: after four there is
    // nothing to run, after one more it appears.
    for (int i = 0; i < 4; i++)
        VID_EndFrame();
    EXPECT_EQ(Run(""), "");
    VID_EndFrame();
    EXPECT_EQ(Run(""), "Forced video restart ...\nVideo mode 640x480x32 60Hz initialized.\n");
}

TEST_F(VidTest, ARestartStillQueuedAtShutdownIsDropped)
{
    vid_windowHooks.hostInitialized = HostUp;
    vid_windowHooks.musicPlaying = [] { return true; };  // deactivation then runs the buffer
    Start({});
    VID_OnActivate(false, false);
    VID_OnActivate(true, false);  // back in full screen: a forced restart 5 frames on
    Run("");
    // The fifth frame queues the restart, and nothing runs the buffer before the shutdown does.
    for (int i = 0; i < 5; i++)
        VID_EndFrame();
    PrintCapture capture;
    EXPECT_EQ(FatalMessageOf([] { VID_Shutdown(); }), "");
    EXPECT_EQ(capture.Text().find("Video mode"), std::string::npos) << "no window is made at shutdown";
}

std::vector<std::tuple<int, int, bool>> keys;
int buttonState;
// Key 58 maps to 136 and any other to itself plus 1000, so the list shows that events went through
// this hook.
int MapKey(int keyData) { return keyData == 58 ? 136 : keyData + 1000; }
void KeyEvent(int key, int character, bool down) { keys.emplace_back(key, character, down); }
void Buttons(int state) { buttonState = state; }

// Events are put in the window's queue and must arrive, in order, at the hooks when the queue is
// pumped.
TEST_F(VidTest, WindowEventsReachTheKeysAndTheMouse)
{
    Start({"-window"});
    keys.clear();
    vid_windowHooks.mapKey = MapKey;
    vid_windowHooks.keyEvent = KeyEvent;
    vid_windowHooks.mouseButtons = Buttons;
    auto inject = [](PlatWindowEvent e) { Plat_InjectWindowEvent(e); };
    inject({.kind = PlatEventKind::Key, .keyData = 4, .character = 'a', .down = true});
    inject({.kind = PlatEventKind::Key, .keyData = 58, .character = 'x', .down = false});
    inject({.kind = PlatEventKind::MouseWheel, .wheel = 1});
    // A wheel event gives one press and release, 244 for up and 245 for down, so -2 still makes
    // just one pair.
    inject({.kind = PlatEventKind::MouseWheel, .wheel = -2});
    inject({.kind = PlatEventKind::MouseButtons, .buttons = 5});
    // At least five, since the window system may add events of its own.
    EXPECT_GE(VID_PumpEvents(), 5);
    // The release of key 58 arrives with character 0, although the event carried an 'x'.
    const std::vector<std::tuple<int, int, bool>> want = {
        {1004, 'a', true}, {136, 0, false}, {244, 0, true}, {244, 0, false}, {245, 0, true}, {245, 0, false}};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(buttonState, 5);

    // Without cl_confirmquit the close request leaves at once.
    Sys_SetExitHook(ThrowOnExit);
    inject({.kind = PlatEventKind::Close});
    EXPECT_THROW(VID_PumpEvents(), ExitCalled);
}

// A screen with only its desktop mode (a 1024x768 X server) still offers the standard sizes,
// so that the default full-screen 640x480 starts there.
TEST_F(VidTest, AScreenWithoutTheDefaultModeStillStartsInIt)
{
    const PlatDisplayMode desktop{1024, 768, 32, 60};
    const PlatDisplayMode own[] = {desktop};
    // Unlike Display in the fixture, this describes a screen by its own modes, to which the
    // standard sizes are then added.
    Plat_SetTestScreen(&desktop, own);
    Start({});
    EXPECT_TRUE(VID_IsFullscreen());
    PlatDisplayMode asked{};
    ASSERT_TRUE(Plat_RequestedDisplayMode(&asked));
    EXPECT_EQ(asked.width, 640);
    EXPECT_EQ(asked.height, 480);
    std::string modes = Run("vid_describemodes\n");
    // The sizes are padded to four columns, as the listing prints them.
    for (const char* size : {" 320 x  200 x 32", " 512 x  384 x 32", " 800 x  600 x 32", "1024 x  768 x 32"})
        EXPECT_NE(modes.find(size), std::string::npos) << size << "\n" << modes;
}

// What the window's mode set does around the new window, seen from a key event that the
// mode set dispatches.
bool screenOffDuringModeSet;
// Counts calls of the clip hook; a global because the hook is a plain function pointer.
int clips;

TEST_F(VidTest, ModeSetPausesTheScreenFillsTheWindowAndWaits)
{
    // Notes the loading flag at the moment the key event is delivered, which is during the mode
    // set.
    vid_windowHooks.keyEvent = [](int, int, bool) { screenOffDuringModeSet = scr.disabledForLoading; };
    vid_windowHooks.mapKey = MapKey;
    screenOffDuringModeSet = false;
    scr.disabledForLoading = false;
    // Injected before the start, so that it is waiting when the mode set pumps events.
    Plat_InjectWindowEvent({.kind = PlatEventKind::Key, .keyData = 4, .down = true});
    double start = Plat_MonotonicSeconds();
    Start({"-window"});
    // The mode set waits at least a tenth of a second.
    EXPECT_GE(Plat_MonotonicSeconds() - start, 0.1);
    EXPECT_TRUE(screenOffDuringModeSet);
    // The flag is put back when the mode set is over, so the screen draws again.
    EXPECT_FALSE(scr.disabledForLoading);
    EXPECT_EQ(Plat_WindowBlackFills(Plat_MainWindow()), 1);
}

TEST_F(VidTest, MovingTheWindowClipsThePointerAndFullScreenMinimisesOnFocusLoss)
{
    Start({});
    ASSERT_TRUE(VID_IsFullscreen());
    clips = 0;
    vid_windowHooks.clipCursor = [] { clips++; };
    // Moving the window shifts its area on the desktop, so the pointer has to be clipped anew,
    // once for the move.
    Plat_InjectWindowEvent({.kind = PlatEventKind::Move, .x = 10, .y = 20});
    VID_PumpEvents();
    EXPECT_EQ(clips, 1);

    EXPECT_FALSE(Plat_WindowMinimised(Plat_MainWindow()));
    Plat_InjectWindowEvent({.kind = PlatEventKind::FocusLost});
    VID_PumpEvents();
    EXPECT_TRUE(Plat_WindowMinimised(Plat_MainWindow()));

    // A window keeps its place when the focus goes.
    Cvar_Set("vid_fullscreen", "0");
    Run("vid_restart\n");
    ASSERT_FALSE(VID_IsFullscreen());
    // The window may still be minimised from the first half; restored, it shows what the second
    // loss of focus does.
    Plat_RestoreWindow(Plat_MainWindow());
    Plat_InjectWindowEvent({.kind = PlatEventKind::FocusLost});
    VID_PumpEvents();
    EXPECT_FALSE(Plat_WindowMinimised(Plat_MainWindow()));
}

// Sizes are listed once each, 640x480 and then 800x600, whatever their rates. The rates belong to
// the chosen size and are 60, 75 and 85 for 640x480.
TEST_F(VidTest, MenuListsStepSizesAndRatesWithWrapAround)
{
    Display(kDesktop32, {{640, 480, 32, 60}, {640, 480, 32, 75}, {800, 600, 32, 60}, {640, 480, 16, 85}});
    Start({"-window"});
    auto size = [] { return std::string(Cvar_VariableString("vid_width")) + "x" + Cvar_VariableString("vid_height"); };
    auto rate = [] { return (int)Cvar_VariableValue("vid_refreshrate"); };

    // Stepping changes only the cvars; no restart is run in this test.
    VID_StepResolution(1);
    EXPECT_EQ(size(), "800x600");
    EXPECT_EQ(rate(), 60);
    // 800x600 is the last size, so the step wraps round to the first.
    VID_StepResolution(1);
    EXPECT_EQ(size(), "640x480");
    // One step back from 60, the first rate, wraps to 85, which the display lists only at 16 bits.
    VID_StepRefreshRate(-1);
    EXPECT_EQ(rate(), 85);
    // And one step on from 85 wraps to 60 again.
    VID_StepRefreshRate(1);
    EXPECT_EQ(rate(), 60);
    VID_StepRefreshRate(1);
    EXPECT_EQ(rate(), 75);

    // A rate the size does not have becomes its first one.
    Cvar_Set("vid_refreshrate", "50");
    VID_CollectRefreshRates();
    EXPECT_EQ(rate(), 60);
    // A size that is not listed steps from the first.
    Cvar_Set("vid_width", "1000");
    // 1000x480 is not listed, so the step lands on the first entry, 640x480, and not on 800x600.
    VID_StepResolution(1);
    EXPECT_EQ(size(), "640x480");
}

}  // namespace
