// The software video layer on the graphics kit's memory surfaces, with display modes
// and kit modes chosen by the test (SDL's off-screen driver holds the window).
#include "client/ui/keys.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "platform/mgl/mgl.h"
#include "platform/window/window.h"
#include "render_soft/d_init.h"
#include "render_soft/d_span.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/vid_soft.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"
#include "tests/support/once.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The single heap for every test in this file. Its size, 24 << 20 = 25,165,824 bytes, is also what
// SetUp reports as host_parms.memsize, so a test can leave a chosen amount of room by setting
// minimumMemory to this size less that amount.
alignas(16) unsigned char memoryBlock[24 << 20];

// ks_variant keeps a pointer to this table, so it needs static storage rather than a place in a
// test.
const VariantTable softVariant = {.kind = BuildKind::Soft, .programName = "kestrane-soft", .rendererTag = "Soft"};

// Wider than 640, so the windowed default is entry 1 unless -noautostretch is given, and 32 bits
// deep, so the desktop has no palette of its own.
constexpr PlatDisplayMode kDesktop{1024, 768, 32, 60};
// The fifth value is the number of pages the kit offers. Three here let the same mode be run with
// either two or three pages, while the single page of kBanked512 rules out flipping.
constexpr MglModeInfo kPaged640{30, 640, 480, 8, 3, MglAccess::Linear};
constexpr MglModeInfo kPaged800{31, 800, 600, 8, 2, MglAccess::Linear};
constexpr MglModeInfo kBanked512{32, 512, 384, 8, 1, MglAccess::Banked};

// What the hostMinimumMemory hook answers. The hook's lambda captures nothing, so the value has to
// live outside the fixture; SetUp puts it back to 0.
int minimumMemory = 0;

// One string the video menu printed, with its place. The flag tells which hook printed it: true
// for printWhite, false for printAlternate.
struct DrawnText {
    int x, y;
    std::string text;
    bool white;
};
// Filled by the menu's print hooks. Clear it before each SWVid_MenuDraw that is to be examined:
// the lookup takes the first entry at a position, so an older drawing would hide the new one.
std::vector<DrawnText> drawn;
int optionsEntered = 0;

// Runs the video layer from start to shutdown on invented displays. SetUp resets the shared state,
// a test then calls Start to build the mode table and set a first mode, and usually SetMode to
// pick the one it wants. TearDown shuts the layer down before giving back the hunk memory that the
// mode used.
class VidSoftTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The heap, commands and variables are made once and outlive each test. That is why SetUp
        // resets variables by name and TearDown frees the hunk back to a mark instead of starting
        // afresh.
        OncePerProgram([] {
            Memory_Init(memoryBlock, sizeof memoryBlock);
            Cbuf_Init();
            Cmd_Init();
            Cvar_Init();
            // The tests set dozens of modes, so the pause that goes with a mode set is removed.
            swvid_modeSetPauseMilliseconds = 0;
        });
    }

    void SetUp() override
    {
        // Checked before anything is changed, so a machine without video skips the test and leaves
        // the shared state as it was.
        if (!Plat_VideoStart())
            GTEST_SKIP() << "no video system here: " << Plat_VideoError();
        ks_variant = &softVariant;
        host_parms.memsize = sizeof memoryBlock;
        // A fixed clock makes timed behaviour repeatable; the menu test moves it on by hand to end
        // a mode trial.
        host_clock.realtime = 100;
        minimumMemory = 0;
        swvid_hooks = SoftVideoHooks{};
        swvid_hooks.hostMinimumMemory = [] { return minimumMemory; };
        // Values set by one test would otherwise reach the next. The lookup comes first because a
        // variable may not be registered until the video layer has been started once.
        for (const char* name : {"vid_mode", "vid_nopageflip", "_vid_default_mode_win", "vid_config_x",
                                 "vid_config_y", "vid_stretch_by_2", "_windowed_mouse", "vid_window_x", "vid_window_y"})
            if (Cvar_FindVar(name))
                Cvar_Reset(name);
        // Taken before Start, so it marks the hunk without any video block. TearDown frees back to
        // it, and the buffer test compares the block's position with it.
        highMark = Hunk_GetHighMark();
        for (int i = 0; i < 768; i++)
            palette[i] = (unsigned char)(255 - i / 3);
        // Left full of zeros on purpose: the mode table test checks that starting the video layer
        // replaces them.
        memset(colormap, 0, sizeof colormap);
        colormap[8192] = 32;  // fullbright starts at 256 - 32
        vid.colormap = colormap;
        Display({});
        Mgl_SetTestModes({});
    }

    void TearDown() override
    {
        // Also runs after tests that have already shut the layer down themselves, so a second
        // VID_Shutdown in a row has to be harmless.
        VID_Shutdown();
        // The test display and kit lists are withdrawn while the fixture's vectors behind them
        // still exist.
        Plat_SetTestDisplay(nullptr, {});
        Mgl_SetTestModes({});
        Hunk_FreeToHighMark(highMark);
        char* none[] = {(char*)"test"};
        // Drops the test's switches, whose strings belong to the fixture and go away with it.
        COM_InitArgv(1, none);
        key_dest = key_game;
    }

    // Sets the desktop and the modes it offers. The list is stored in the fixture first and handed
    // over from there, so the data outlives this call. An empty list means a desktop that offers
    // no full-screen modes.
    void Display(std::vector<PlatDisplayMode> list, PlatDisplayMode desktop = kDesktop)
    {
        displayModes = std::move(list);
        Plat_SetTestDisplay(&desktop, displayModes);
    }

    // Starts the video layer as the program would with these switches and returns what it printed.
    // Empty kitModes selects the kit's built-in list. It may be called several times in a test,
    // with VID_Shutdown in between.
    std::string Start(std::vector<std::string> switches, std::vector<MglModeInfo> kitModes = {})
    {
        kit = std::move(kitModes);
        Mgl_SetTestModes(kit);
        args = {"test", "-nosound"};
        args.insert(args.end(), switches.begin(), switches.end());
        // The pointers are collected only after args is complete. Adding a string can move the
        // ones already there, which would leave earlier pointers dangling.
        argv.clear();
        for (auto& a : args)
            argv.push_back(a.data());
        COM_InitArgv((int)argv.size(), argv.data());
        PrintCapture capture;
        // VID_Init runs with the host marked as not yet initialised, as at program start. The flag
        // is raised afterwards, so later commands and mode sets see a running host.
        host_initialized = false;
        VID_Init(palette);
        host_initialized = true;
        return capture.Text();
    }

    // Executes console text at once and returns what it printed. Each command in the text needs
    // its own newline.
    std::string Run(const char* text)
    {
        PrintCapture capture;
        Cbuf_AddText(text);
        Cbuf_Execute();
        return capture.Text();
    }

    std::vector<std::string> Descriptions()
    {
        std::vector<std::string> out;
        for (int i = 0; i < swv.modeCount; i++)
            out.push_back(swv.modes[i].description);
        return out;
    }

    // The assertion leaves only this helper when it fails. The test is marked as failed but goes
    // on with its next line.
    void SetMode(int mode) { ASSERT_TRUE(VID_SetMode(mode, palette)); }

    // Stays 0 if SetUp skips the test; TearDown runs even then.
    int highMark = 0;
    std::vector<PlatDisplayMode> displayModes;
    std::vector<MglModeInfo> kit;
    std::vector<std::string> args;
    std::vector<char*> argv;
    unsigned char palette[768];
    uint8_t colormap[COLORMAP_SIZE];
};

// Checks the order of the table: three windowed modes at 0 to 2, then the full-screen ones from 3.
// With any full-screen mode the default is 3; with none it is the windowed entry 1.
TEST_F(VidSoftTest, ModeTableFromTheKitAndTheDesktop)
{
    using W = std::vector<std::string>;
    struct Case {
        std::vector<std::string> switches;
        std::vector<MglModeInfo> kit;
        std::vector<PlatDisplayMode> display;
        W descriptions;
        int defaultMode;
        std::string printed;
    };
    const W windowed{"320x240", "640x480", "800x600"};
    auto with = [&](W more) {
        W all = windowed;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // In the desktop case with four modes, 1600x600 at half width becomes 800x600, which is
    // already listed, and the second 640x480 is dropped too. Two sizes remain, and the 320x240
    // twin in front of them makes three.
    const Case cases[] = {
        // The built-in kit: VGA 320x200 takes the default place.
        {{}, {}, {}, with({"320x200", "320x240", "400x300", "512x384", "640x480", "800x600", "1024x768", "1280x1024"}), 3, ""},
        // Nothing narrow: a stretched twin of the smallest wide mode is the default.
        {{}, {kPaged640, kPaged800}, {}, with({"320x240", "640x480", "800x600"}), 3, ""},
        // Desktop modes: wide ones at half width, duplicates dropped, a stretched twin first.
        {{"-dibonly"}, {}, {{640, 480, 8, 0}, {800, 600, 8, 0}, {1600, 600, 8, 0}, {640, 480, 8, 0}},
         with({"320x240", "640x480", "800x600"}), 3, ""},
        // No 8-bit desktop mode: the deepest of each size.
        {{"-dibonly"}, {}, {{640, 480, 16, 0}, {640, 480, 32, 0}}, with({"320x240", "640x480"}), 3,
         "No 8-bpp fullscreen DIB modes found\n"},
        {{"-dibonly", "-nofulldib"}, {}, {{640, 480, 8, 0}}, windowed, 1, ""},
        {{"-dibonly"}, {}, {}, windowed, 1, "No 8-bpp fullscreen DIB modes found\nNo fullscreen DIB modes found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches.empty() ? "" : c.switches[0]);
        Display(c.display);
        std::string printed = Start(c.switches, c.kit);
        EXPECT_EQ(Descriptions(), c.descriptions);
        EXPECT_EQ(swv.defaultMode, c.defaultMode);
        // An empty expected text is found in any output, so only the cases that name a message
        // check the printing.
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        // Each case needs its own start, as the table is built from the switches, kit and desktop
        // in force at that moment.
        VID_Shutdown();
    }
    // The DIB cases' entries: the twin is stretched, the deep one keeps its depth.
    Display({{640, 480, 16, 0}, {640, 480, 32, 0}});
    // The starts above have already rewritten the map. Blanking it again makes the check at the
    // end of the test depend on this start alone.
    memset(colormap, 0, sizeof colormap);
    colormap[8192] = 32;
    Start({"-dibonly"});
    // Entry 3 is the 320x240 twin and entry 4 the real 640x480. That size was offered at 16 and 32
    // bits, and the 32-bit one is kept.
    EXPECT_EQ(swv.modes[3].stretched, 1);
    EXPECT_EQ(swv.modes[4].bpp, 32);
    EXPECT_EQ(swv.modes[4].type, SWMODE_FULLSCREEN_DIB);
    // Index 0 is never drawn, and the fullbright colours start where the map says.
    for (uint8_t b : colormap)
        ASSERT_NE(b, 0);
    EXPECT_EQ(vid.fullbright, 256 - 32);
}

// The limit lies just above 640: a desktop 640 wide gets entry 0, one of 641 gets entry 1, the
// 640x480 window. With -noautostretch it is entry 0 however wide the desktop is.
TEST_F(VidSoftTest, WindowedDefaultFollowsTheDesktopWidth)
{
    struct Case {
        int desktopWidth;
        std::vector<std::string> switches;
        int windowedDefault;
    };
    const Case cases[] = {{640, {}, 0}, {641, {}, 1}, {1024, {"-noautostretch"}, 0}};
    for (const auto& c : cases) {
        Display({}, {c.desktopWidth, 480, 32, 60});
        Start(c.switches, {kPaged640});
        EXPECT_EQ(swv.windowedDefault, c.windowedDefault) << c.desktopWidth;
        VID_Shutdown();
    }
}

// The kit's two modes give a table of six: windowed 0 to 2, the stretched 320x240 twin at 3,
// 640x480 at 4 and 800x600 at 5. Index 6 is therefore the first one out of range.
TEST_F(VidSoftTest, ModeCommandsAndVariables)
{
    Start({}, {kPaged640, kPaged800});
    EXPECT_EQ(Run("vid_nummodes\n"), "6 video modes are available\n");
    EXPECT_STREQ(VID_GetModeDescription(4), "640x480 fullscreen DirectDraw");
    EXPECT_STREQ(VID_GetModeDescription(1), "640x480 windowed");
    EXPECT_EQ(VID_GetModeDescription(6), nullptr);
    // A bad index gives a placeholder entry here, not null as from VID_GetModeDescription, so its
    // fields can be read without a check.
    EXPECT_STREQ(SWVid_ModeEntry(-1).description, "Bad mode");
    EXPECT_STREQ(VID_GetModeKindText(3), "320x240 fullscreen");

    // The configurable entry is raised to its least size when next used.
    Run("vid_config_x 100\nvid_config_y 100\n");
    // Entry 2 is the configurable window, 800x600 until now. The requested 100x100 becomes
    // 640x400.
    EXPECT_STREQ(VID_GetModeText(2), "640x400");

    // Modes whose buffers do not fit are marked.
    minimumMemory = int(sizeof memoryBlock) - 1'000'000;
    // The minimum now leaves 1,000,000 bytes. At two bytes a pixel the z buffer of 320x240 takes
    // 153,600 and fits with its surface cache; that of 800x600 takes 960,000, and the cache on top
    // goes over.
    std::string modes = Run("vid_describemodes\n");
    EXPECT_NE(modes.find(" 0: 320x240 windowed\n"), std::string::npos) << modes;
    EXPECT_NE(modes.find("**: 800x600 fullscreen DirectDraw\n"), std::string::npos) << modes;
    EXPECT_NE(modes.find("[**: not enough system RAM for mode]"), std::string::npos);
    EXPECT_EQ(VID_GetModeTextIfFits(5), nullptr);
    // Restored first, so that the mode change below is turned down for its number and not for lack
    // of memory.
    minimumMemory = 0;

    // An impossible mode is written back as the current one.
    int current = swv.currentMode;
    Cvar_Set("vid_mode", "99");
    // Setting the variable changes nothing by itself; VID_Update acts on it. Entry 99 does not
    // exist, so the mode stays and the variable is corrected to match it.
    VID_Update(nullptr);
    EXPECT_EQ((int)vid_mode.value, current);
    EXPECT_EQ(swv.currentMode, current);
}

// Follows the page count through the state that depends on it. With one page the frame is drawn in
// a memory context and copied; with more it is drawn straight into a page and there is no such
// context. Two pages wait for the retrace, three do not.
TEST_F(VidSoftTest, SettingModesSizesTheBuffers)
{
    struct Case {
        int mode;
        std::vector<std::string> switches;
        const char* nopageflip;
        int width, height, pages;
        bool memoryContext;
        bool waits;
        int state;
    };
    const Case cases[] = {
        {0, {}, "0", 320, 240, 1, true, false, SWMODE_WINDOWED},
        {1, {}, "0", 320, 240, 1, true, false, SWMODE_WINDOWED},  // stretched
        {4, {}, "0", 640, 480, 2, false, true, SWMODE_FULLSCREEN_MGL},
        {4, {"-notriplebuf"}, "0", 640, 480, 3, false, false, SWMODE_FULLSCREEN_MGL},
        {4, {}, "1", 640, 480, 1, true, false, SWMODE_FULLSCREEN_MGL},
        {3, {}, "0", 320, 240, 1, true, false, SWMODE_FULLSCREEN_MGL},  // stretched twin
        {5, {}, "0", 512, 384, 1, true, false, SWMODE_FULLSCREEN_MGL},  // banked, one page
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Start(c.switches, {kPaged640, kBanked512});
        Cvar_Set("vid_nopageflip", c.nopageflip);
        int before = Hunk_GetHighMark();
        // Forced so that the set is carried out even if the start already chose this mode, since
        // vid_nopageflip has changed in the meantime.
        swv.forceModeSet = true;
        SetMode(c.mode);
        swv.forceModeSet = false;
        EXPECT_EQ(swv.modeState, c.state);
        EXPECT_EQ(vid.width, c.width);
        EXPECT_EQ(vid.height, c.height);
        EXPECT_EQ(vid.conWidth, c.width);
        EXPECT_EQ(vid.numPages, c.pages);
        EXPECT_EQ(swv.waitForRetrace, c.waits);
        bool memory = c.state == SWMODE_WINDOWED ? swv.windowedMemoryDC != nullptr : swv.fullscreenMemoryDC != nullptr;
        EXPECT_EQ(memory, c.memoryContext);
        // This is 1 for square pixels on a 4:3 screen, as in all these cases: 480 / 640 x 4 / 3 =
        // 1.
        EXPECT_FLOAT_EQ(vid.aspect, float(c.height) / float(c.width) * 4.0f / 3.0f);
        EXPECT_EQ((int)vid_mode.value, c.mode);
        // One "video" block: the z buffer, then the surface cache; the previous one is freed.
        EXPECT_EQ(swv.surfaceCacheSize, D_SurfaceCacheSize(c.width, c.height));
        // The z buffer has two bytes a pixel: 153,600 bytes at 320x240 and 614,400 at 640x480. The
        // block grows down from the high end of the hunk, so its size is the rise of the high mark
        // since the block was allocated.
        int blockBytes = Hunk_GetHighMark() - swv.videoHighMark, needed = 2 * c.width * c.height + swv.surfaceCacheSize;
        EXPECT_GE(blockBytes, needed);
        EXPECT_LE(blockBytes, needed + 64);  // with the block's header
        EXPECT_EQ(swv.videoHighMark, highMark) << before;  // the start-up mode's block was freed first
        // The z buffer has to come first in the block; the surface cache takes what follows it.
        EXPECT_EQ((uint8_t*)d_raster.zBuffer, swv.videoBlock);
        VID_Shutdown();
        // Brings the mark back to where SetUp found it, which the position check of the next case
        // relies on.
        Hunk_FreeToHighMark(highMark);
    }
}

// Entry 5 is 800x600, whose z buffer and surface cache need more than the 1,000,000 bytes left.
// The refusal must leave the window set just before it fully in place: number, state and size.
TEST_F(VidSoftTest, ModeThatDoesNotFitFallsBack)
{
    Start({}, {kPaged640, kPaged800});
    SetMode(0);
    minimumMemory = int(sizeof memoryBlock) - 1'000'000;
    PrintCapture capture;
    EXPECT_FALSE(VID_SetMode(5, palette));
    EXPECT_NE(capture.Text().find("Not enough memory for video mode\n"), std::string::npos);
    EXPECT_EQ(swv.currentMode, 0);
    EXPECT_EQ(swv.modeState, SWMODE_WINDOWED);
    EXPECT_EQ(vid.width, 320);
}

// The lock nests. The first acquire maps the page and fills vid.buffer and the renderer's view
// pointer, further ones only count, and the release that brings the count to 0 clears both
// pointers again.
TEST_F(VidSoftTest, FrameBufferLock)
{
    Start({}, {kPaged640});
    SetMode(4);
    // Read before locking, so the check below shows that two acquires began direct access just
    // once.
    int begins = Mgl_DirectAccessBegins();
    EXPECT_EQ(vid.buffer, nullptr);
    VID_AcquireFrameBuffer();
    VID_AcquireFrameBuffer();
    ASSERT_NE(vid.buffer, nullptr);
    EXPECT_EQ(vid.rowBytes, 640);
    EXPECT_EQ(d_raster.viewBuffer, vid.buffer);
    EXPECT_EQ(Mgl_DirectAccessBegins(), begins + 1);

    // A file operation runs unlocked and finds the lock at the same depth afterwards.
    int seenDepth = -1;
    // The hook's lambda captures nothing, but it can reach a static, which is pointed at this
    // test's variable.
    static int* seen;
    seen = &seenDepth;
    auto saved = sys_hooks.suspendBufferLock;
    // Wraps the suspend call to record the state in the middle of the file operation: the lock
    // count, plus 100 if the buffer is still mapped. Only 0 means that both were gone.
    sys_hooks.suspendBufferLock = [] {
        int n = VID_SuspendBufferLock();
        *seen = swv.lockCount + (vid.buffer ? 100 : 0);
        return n;
    };
    EXPECT_EQ(Sys_FileExists("no such file"), -1);
    sys_hooks.suspendBufferLock = saved;
    EXPECT_EQ(seenDepth, 0);
    EXPECT_EQ(swv.lockCount, 2);
    EXPECT_NE(vid.buffer, nullptr);

    VID_ReleaseFrameBuffer();
    EXPECT_NE(vid.buffer, nullptr);
    VID_ReleaseFrameBuffer();
    EXPECT_EQ(vid.buffer, nullptr);
    EXPECT_EQ(d_raster.viewBuffer, nullptr);
    EXPECT_FALSE(Mgl_DirectAccessActive());
    // The count is already 0, so one release too many is a fatal error. The count is then cleared
    // by hand before the windowed part.
    EXPECT_EQ(FatalMessageOf([] { VID_ReleaseFrameBuffer(); }), "Unbalanced unlock");

    // In a window the pixels are always there and the lock counts nothing.
    swv.lockCount = 0;
    SetMode(0);
    uint8_t* pixels = vid.buffer;
    // One acquire and two releases would be fatal with pages; here the count stays at 0 and the
    // pointer does not move.
    VID_AcquireFrameBuffer();
    VID_ReleaseFrameBuffer();
    VID_ReleaseFrameBuffer();
    EXPECT_EQ(vid.buffer, pixels);
    EXPECT_EQ(swv.lockCount, 0);
}

// Only the listed rectangles are copied, scaled by two. The one at 100,50 of 20x10 covers 200 to
// 239 across and 100 to 119 down in the window, so 239,119 has changed and 240,120 has not. The
// rectangles form a linked list, first and then second.
TEST_F(VidSoftTest, FramesShownThroughDirtyRectangles)
{
    Start({}, {kPaged640});
    SetMode(1);  // 640x480 shown from a 320x240 surface
    VID_Update(nullptr);  // the palette change shows the whole (empty) screen once
    memset(vid.buffer, 7, size_t(vid.rowBytes) * vid.height);
    VideoRect second{100, 50, 20, 10, nullptr};
    VideoRect first{0, 0, 4, 4, &second};
    VID_Update(&first);
    const uint8_t* shown = Mgl_ShownPixels(swv.windowedDC);
    // Rows are 640 bytes apart because these are the window's pixels, not the 320 wide surface.
    auto at = [&](int x, int y) { return shown[y * 640 + x]; };
    EXPECT_EQ(at(0, 0), 7);
    EXPECT_EQ(at(7, 7), 7);
    EXPECT_EQ(at(8, 8), 0);
    EXPECT_EQ(at(200, 100), 7);
    EXPECT_EQ(at(239, 119), 7);
    EXPECT_EQ(at(240, 120), 0);
    EXPECT_EQ(at(400, 400), 0);

    // A new palette on a desktop without one shows everything at the next update.
    VID_SetPalette(palette);
    // The same two small rectangles are passed, yet the pixel at 400,400 outside them now shows
    // the 7 written into the surface earlier.
    VID_Update(&first);
    EXPECT_EQ(at(400, 400), 7);
}

// Drawing starts on page 1 while page 0 is shown. An update shows the page just drawn and moves
// drawing to the next, wrapping at the page count: after the first flip that is page 0 of two, or
// page 2 of three.
TEST_F(VidSoftTest, PageFlips)
{
    struct Case {
        std::vector<std::string> switches;
        int pages;
        bool waits;
    };
    const Case cases[] = {{{}, 2, true}, {{"-notriplebuf"}, 3, false}};
    for (const auto& c : cases) {
        Start(c.switches, {kPaged640});
        SetMode(4);
        ASSERT_EQ(vid.numPages, c.pages);
        EXPECT_EQ(Mgl_ActivePage(swv.fullscreenDC), 1);
        EXPECT_EQ(Mgl_VisualPage(swv.fullscreenDC), 0);
        // Draw into the page being drawn, flip, and it is the one shown.
        VID_AcquireFrameBuffer();
        vid.buffer[0] = 42;
        VID_ReleaseFrameBuffer();
        VideoRect all{0, 0, vid.width, vid.height, nullptr};
        VID_Update(&all);
        EXPECT_EQ(Mgl_VisualPage(swv.fullscreenDC), 1);
        EXPECT_EQ(Mgl_ActivePage(swv.fullscreenDC), 2 % c.pages);
        EXPECT_EQ(Mgl_LastFlipWaited(swv.fullscreenDC), c.waits);
        EXPECT_EQ(Mgl_ShownPixels(swv.fullscreenDC)[0], 42);
        VID_Update(&all);
        EXPECT_EQ(Mgl_VisualPage(swv.fullscreenDC), 2 % c.pages);
        VID_Shutdown();
    }
}

// A palette reaches the context of the current mode, the window's first and then the full-screen
// one, and a copy stays in swv.palette. The products wrap to a byte, so colour 5 is 105, 112, 119.
TEST_F(VidSoftTest, PaletteInstall)
{
    Start({}, {kPaged640});
    SetMode(0);
    unsigned char shifted[768];
    for (int i = 0; i < 768; i++)
        shifted[i] = (unsigned char)(i * 7);
    VID_ApplyShiftedPalette(shifted);
    const MglPaletteEntry* p = Mgl_RealizedPalette(swv.windowedDC);
    EXPECT_EQ(p[5].red, shifted[15]);
    EXPECT_EQ(p[5].green, shifted[16]);
    EXPECT_EQ(p[5].blue, shifted[17]);
    EXPECT_EQ(memcmp(swv.palette, shifted, 768), 0);

    SetMode(4);
    VID_SetPalette(palette);
    EXPECT_EQ(Mgl_RealizedPalette(swv.fullscreenDC)[255].red, palette[765]);

    // Minimised: kept for later, not loaded.
    swv.minimised = true;
    // Entry 765 is 235 in shifted and 0 in palette, so the two checks tell the kept copy from the
    // colours still loaded.
    VID_SetPalette(shifted);
    EXPECT_EQ(Mgl_RealizedPalette(swv.fullscreenDC)[255].red, palette[765]);
    EXPECT_EQ(swv.palette[765], shifted[765]);
}

// Begin saves the pixels it covers and draws over them, both in the buffer and on the screen; End
// puts the saved ones back. The two calls must therefore be given the same place and size.
TEST_F(VidSoftTest, DirectRectanglesDrawAndTakeAway)
{
    Start({}, {kPaged640});
    SetMode(0);
    memset(vid.buffer, 5, size_t(vid.rowBytes) * vid.height);
    // Row by row: 1 and 2 above, 3 and 4 below.
    const uint8_t disc[4] = {1, 2, 3, 4};
    SWVid_BeginDirectRect(10, 20, disc, 2, 2);
    const uint8_t* shown = Mgl_ShownPixels(swv.windowedDC);
    EXPECT_EQ(shown[20 * 320 + 10], 1);
    EXPECT_EQ(shown[21 * 320 + 11], 4);
    EXPECT_EQ(vid.buffer[21 * vid.rowBytes + 10], 3);
    SWVid_EndDirectRect(10, 20, 2, 2);
    EXPECT_EQ(shown[20 * 320 + 10], 5);
    EXPECT_EQ(vid.buffer[21 * vid.rowBytes + 11], 5);

    // Wider than the backing store, or past the screen's edge: left alone.
    std::vector<uint8_t> wide(25 * 2, 9);
    SWVid_BeginDirectRect(0, 0, wide.data(), 25, 2);
    // A 2x2 picture at column 319 would end at 321 of 320, and one at row 239 at 241 of 240. Such
    // a picture is refused whole, not cut to the edge.
    SWVid_BeginDirectRect(319, 0, disc, 2, 2);
    SWVid_BeginDirectRect(0, 239, disc, 2, 2);
    EXPECT_EQ(vid.buffer[0], 5);
    EXPECT_EQ(vid.buffer[319], 5);
    EXPECT_EQ(vid.buffer[239 * vid.rowBytes], 5);

    // With pages the picture goes straight onto the page shown.
    SetMode(4);
    ASSERT_EQ(vid.numPages, 2);
    SWVid_BeginDirectRect(8, 8, disc, 2, 2);
    EXPECT_EQ(Mgl_ShownPixels(swv.fullscreenDC)[8 * 640 + 8], 1);
    // Drawing on the shown page must not disturb the flipping, so the page being drawn is still 1
    // afterwards.
    EXPECT_EQ(Mgl_ActivePage(swv.fullscreenDC), 1);
    SWVid_EndDirectRect(8, 8, 2, 2);
    EXPECT_EQ(Mgl_ShownPixels(swv.fullscreenDC)[8 * 640 + 8], 0);
}

// Entry 3 is the stretched twin, so 4 is the plain 640x480. Losing the focus gives the desktop its
// own mode back and falls to the windowed default, but the full-screen mode is remembered and set
// again on activation.
TEST_F(VidSoftTest, DibModeLosingTheFocusDropsToAWindow)
{
    Display({{640, 480, 8, 0}});
    Start({"-dibonly"});
    SetMode(4);
    ASSERT_EQ(swv.modeState, SWMODE_FULLSCREEN_DIB);
    PlatDisplayMode requested{};
    ASSERT_TRUE(Plat_RequestedDisplayMode(&requested));
    EXPECT_EQ(requested.width, 640);
    VID_OnActivate(false, false);
    EXPECT_EQ(swv.modeState, SWMODE_WINDOWED);
    EXPECT_EQ(swv.currentMode, swv.windowedDefault);
    EXPECT_FALSE(Plat_RequestedDisplayMode(&requested));
    VID_OnActivate(true, false);
    EXPECT_EQ(swv.modeState, SWMODE_FULLSCREEN_DIB);
    EXPECT_EQ(swv.currentMode, 4);
}

TEST_F(VidSoftTest, WindowEventsReachTheKeys)
{
    Start({}, {kPaged640});
    SetMode(0);
    VID_PumpEvents();  // the activation of the window just shown, which clears the keys
    key_dest = key_console;  // keys typed into the console line bind nothing
    PlatWindowEvent press{};
    press.kind = PlatEventKind::Key;
    press.keyData = 0x1E << 16;  // A
    press.character = 'a';
    press.down = true;
    Plat_InjectWindowEvent(press);
    // At least one, because the window may have queued events of its own beside the injected key.
    EXPECT_GE(VID_PumpEvents(), 1);
    EXPECT_TRUE(key_down['a']);
    press.down = false;
    Plat_InjectWindowEvent(press);
    PlatWindowEvent wheel{};
    wheel.kind = PlatEventKind::MouseWheel;
    wheel.wheel = -1;
    Plat_InjectWindowEvent(wheel);
    VID_PumpEvents();
    EXPECT_FALSE(key_down['a']);
    EXPECT_EQ(key_lastpress, K_MWHEELDOWN);

    // Moving the window keeps its place for the next start.
    PlatWindowEvent move{};
    move.kind = PlatEventKind::Move;
    move.x = 40;
    move.y = 30;
    Plat_InjectWindowEvent(move);
    VID_PumpEvents();
    EXPECT_EQ((int)vid_window_x.value, 40);
    EXPECT_EQ((int)vid_window_y.value, 30);

    // Losing the focus stops the sound; the task-switch answer follows block_switch.
    PlatWindowEvent focus{};
    focus.kind = PlatEventKind::Activate;
    focus.active = false;
    Plat_InjectWindowEvent(focus);
    VID_PumpEvents();
    EXPECT_FALSE(swv.appActive);
    EXPECT_FALSE(swv.soundActive);
    // Message 1 blocks drawing and message 2 allows it again. Both are answered with 2, until
    // block_switch is set and the answer to 1 becomes 0.
    EXPECT_EQ(Mgl_SimulateTaskSwitch(1), 2);
    EXPECT_TRUE(scr_blockDrawing);
    EXPECT_EQ(Mgl_SimulateTaskSwitch(2), 2);
    EXPECT_FALSE(scr_blockDrawing);
    Cvar_Set("block_switch", "1");
    EXPECT_EQ(Mgl_SimulateTaskSwitch(1), 0);
    // SetUp does not reset this variable, so it is put back here.
    Cvar_Set("block_switch", "0");
}

// The menu has three columns, 104 pixels apart from x = 16, with the windowed modes at y = 52 and
// the full-screen ones at y = 84. The cursor counts through both rows: 0 to 2 windowed, 3 to 5
// full-screen.
TEST_F(VidSoftTest, VideoMenuListsAndKeys)
{
    // Clears SetUp's memory hook as well; this test uses only the printing and options hooks.
    swvid_hooks = SoftVideoHooks{};
    swvid_hooks.printWhite = [](int x, int y, const char* t) { drawn.push_back({x, y, t, true}); };
    swvid_hooks.printAlternate = [](int x, int y, const char* t) { drawn.push_back({x, y, t, false}); };
    swvid_hooks.optionsMenu = [] { optionsEntered++; };
    optionsEntered = 0;
    MglModeInfo vga{MGL_MODE_VGA_320X200, 320, 200, 8, 1, MglAccess::Linear};
    MglModeInfo wide{33, 360, 240, 8, 2, MglAccess::Linear};
    // Given out of order, so the menu has to sort by width. The VGA mode comes last here and still
    // becomes the default.
    Start({}, {kPaged800, kPaged640, wide, vga});
    SetMode(0);
    drawn.clear();
    SWVid_MenuDraw();
    auto find = [](int x, int y) -> const DrawnText* {
        for (const auto& d : drawn)
            if (d.x == x && d.y == y)
                return &d;
        return nullptr;
    };
    ASSERT_NE(find(16, 52), nullptr);
    EXPECT_EQ(find(16, 52)->text, "320x240");
    EXPECT_TRUE(find(16, 52)->white);  // the current mode
    EXPECT_EQ(find(120, 52)->text, "640x480");
    EXPECT_FALSE(find(120, 52)->white);
    EXPECT_EQ(find(96, 68)->text, "Fullscreen Modes");
    // Full-screen entries by width, 360 wide ones left out.
    EXPECT_EQ(find(16, 84)->text, "320x200");
    EXPECT_EQ(find(120, 84)->text, "640x480");
    EXPECT_EQ(find(224, 84)->text, "800x600");
    // With the 360 wide mode left out, three entries fill a single row and nothing is printed on
    // the line below.
    EXPECT_EQ(find(16, 92), nullptr);
    EXPECT_EQ(find(16, 164)->text, "D to set default: 320x240 windowed");
    EXPECT_EQ(find(24, 172)->text, "Current default: 320x200 fullscreen");

    // Cursor moves: left wraps within the row, down to the full-screen row and back.
    swv.menuCursor = 0;
    SWVid_MenuKey(K_LEFTARROW);
    EXPECT_EQ(swv.menuCursor, 2);
    SWVid_MenuKey(K_DOWNARROW);
    EXPECT_EQ(swv.menuCursor, 5);
    SWVid_MenuKey(K_DOWNARROW);
    EXPECT_EQ(swv.menuCursor, 2);
    SWVid_MenuKey(K_UPARROW);
    EXPECT_EQ(swv.menuCursor, 5);
    SWVid_MenuKey(K_RIGHTARROW);
    EXPECT_EQ(swv.menuCursor, 3);

    // Enter sets the entry's mode; D keeps it as the default; T tests another.
    SWVid_MenuKey(K_ENTER);
    EXPECT_STREQ(VID_GetModeText(swv.currentMode), "320x200");
    SWVid_MenuKey('d');
    EXPECT_EQ((int)_vid_default_mode_win.value, swv.currentMode);
    EXPECT_FALSE(swv.firstUpdate);
    // The mode to return to when the trial below ends.
    swv.realMode = swv.currentMode;
    swv.menuCursor = 4;
    SWVid_MenuKey('t');
    EXPECT_TRUE(swv.testing);
    EXPECT_STREQ(VID_GetModeText(swv.currentMode), "640x480");
    drawn.clear();
    SWVid_MenuDraw();
    EXPECT_EQ(find(104, 156)->text, "TESTING 640x480");
    SWVid_MenuKey(K_ESCAPE);  // ignored while testing
    EXPECT_EQ(optionsEntered, 0);
    // Six seconds is longer than a trial lasts, and VID_Update is what notices that it has run
    // out.
    host_clock.realtime += 6;
    VID_Update(nullptr);
    EXPECT_FALSE(swv.testing);
    EXPECT_STREQ(VID_GetModeText(swv.currentMode), "320x200");
    SWVid_MenuKey(K_ESCAPE);
    EXPECT_EQ(optionsEntered, 1);
}

}  // namespace
