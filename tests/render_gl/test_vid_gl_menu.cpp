// The video options menu of the GL video window, driven through the menu framework with
// its keys, judged by the characters it draws, the questions it asks, the mode cvars it
// leaves and the mode the window ends up in.
#include "client/ui/keys.h"
#include "client/ui/menu.h"
#include "core/console.h"
#include "tests/render_gl/test_vid_fixture.h"
#include "tests/support/program_layers.h"
#include "tests/support/once.h"

#include <map>

namespace {

std::map<std::pair<int, int>, int> chars;  // (menu x, y) -> character drawn there
std::vector<std::string> questions;

// The GL program as far as the menus reach it.
TestProgram MenuProgram()
{
    TestProgram p{};
    p.id = {BuildKind::GL, "kestrane-gl", "GL"};
    p.video.VID_IsFullscreen = VID_IsFullscreen;
    p.video.VID_MenuEnter = VID_MenuEnter;
    p.video.VID_MenuDraw = VID_MenuDraw;
    p.video.VID_MenuKey = VID_MenuKey;
    p.screen.SCR_AskYesNo = [](const char* text, float) {
        questions.push_back(text);
        return true;
    };
    return p;
}
const TestProgram program = MenuProgram();

// What the options menu reads of modules this program does not start.
ConsoleVariable optionVars[] = {{"viewsize", "100"}, {"fov", "90"},       {"gamma", "1"},
                                {"sensitivity", "3"}, {"bgmvolume", "1"}, {"volume", "0.7"}};

class VidMenuTest : public vidtest::VidTest {
protected:
    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            vidtest::VidTest::SetUpTestSuite();
            Menu_Init();
            for (ConsoleVariable& v : optionVars)
                Cvar_RegisterVariable(&v, nullptr);
        });
    }

    void SetUp() override
    {
        vidtest::VidTest::SetUp();
        if (IsSkipped())
            return;
        UseProgram(program);
        chars.clear();
        questions.clear();
        con_drawHooks.drawCharacter = [](int x, int y, int num) { chars[std::pair(x, y)] = num; };
        menu_screen = MenuScreen{};
        key_dest = key_game;
        menu_state = m_none;
    }

    void TearDown() override
    {
        con_drawHooks.drawCharacter = nullptr;
        UseNoProgram();
        key_dest = key_game;
        menu_state = m_none;
        vidtest::VidTest::TearDown();
    }

    // Starts the window on a 32-bit desktop with these display modes.
    void Start(std::vector<PlatDisplayMode> list, std::vector<std::string> switches = {})
    {
        Display(vidtest::kDesktop32, std::move(list));
        vidtest::VidTest::Start(std::move(switches));
    }

    // Keys as the key dispatcher hands them over, then the commands they queued.
    std::string Keys(std::initializer_list<int> keys)
    {
        for (int k : keys)
            Menu_Keydown(k, 0);
        return Run("");
    }

    // One menu frame: the text drawn on the line at y from menu x 16 on.
    static std::map<int, std::string> Frame()
    {
        chars.clear();
        Menu_Draw();
        std::map<int, std::string> lines;
        for (const auto& [at, num] : chars) {
            auto [x, y] = at;
            if (x < 16 || num == 12 || num == 13)  // not the cursor
                continue;
            std::string& line = lines[y];
            size_t column = size_t(x - 16) / 8;
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column] = char(num & 127);
        }
        return lines;
    }

    // What the last frame drew in the plain set on the line at y, left to right.
    static std::string PlainText(int y)
    {
        std::string text;
        for (const auto& [at, num] : chars)
            if (at.second == y && num >= 32 && num < 128)
                text += char(num);
        return text;
    }

    // The row of the list cursor (characters 12 and 13) at menu x; -1 when none.
    static int CursorY(int x)
    {
        for (const auto& [at, num] : chars)
            if (at.first == x && (num == 12 || num == 13))
                return at.second;
        return -1;
    }

    static std::string Size()
    {
        return std::string(Cvar_VariableString("vid_width")) + "x" + Cvar_VariableString("vid_height");
    }

    // Moves the video menu's cursor to the row drawn at y.
    void CursorTo(int y)
    {
        for (int i = 0; i < 6; i++) {
            Frame();
            if (CursorY(168) == y)
                return;
            Keys({K_DOWNARROW});
        }
        FAIL() << "no row at " << y;
    }
};

const std::vector<PlatDisplayMode> kModes = {
    {640, 480, 32, 60}, {640, 480, 32, 75}, {800, 600, 32, 60}, {1280, 1024, 32, 60}, {1280, 720, 32, 60}};

TEST_F(VidMenuTest, OpensWithTheCurrentModeAndDrawsItsRows)
{
    Start(kModes);
    // Unapplied values from before are replaced by the mode in use.
    Cvar_Set("vid_width", "1000");
    Cvar_Set("vid_refreshrate", "50");
    Run("menu_video\n");
    EXPECT_EQ(key_dest, key_menu);
    EXPECT_EQ(menu_state, m_video);
    EXPECT_TRUE(menu_enterSound);
    EXPECT_EQ(Size(), "640x480");

    auto lines = Frame();
    EXPECT_FALSE(menu_enterSound);
    EXPECT_EQ(lines[32], std::string(92 / 8, ' ') + "Video Options");
    // Labels from x 16, values from x 184 (column 21), the aspect at x 264 (column 31).
    EXPECT_EQ(lines[48], "        Video mode   640x480   4:3");
    EXPECT_EQ(lines[56], "       Color depth   32 [locked]");
    EXPECT_EQ(lines[64], "      Refresh rate   60 Hz");
    EXPECT_EQ(lines[72], "        Fullscreen   on");
    EXPECT_EQ(lines[88], "      Test changes");
    EXPECT_EQ(lines[96], "     Apply changes");
    EXPECT_EQ(lines.count(80), 0u);

    // Values in the alternate set, the aspect in the plain one.
    EXPECT_EQ(chars[std::pair(184, 48)], '6' + 128);
    EXPECT_EQ(chars[std::pair(264, 48)], '4');
    EXPECT_EQ(chars[std::pair(16 + 8 * 8, 48)], 'V' + 128);

    // Aspect names for the listed shapes only.
    struct Shape {
        const char *width, *height, *aspect;
    };
    const Shape shapes[] = {
        {"1280", "1024", "5:4"}, {"1280", "720", "16:9"}, {"1280", "800", "8:5"}, {"1280", "768", "5:3"},
        {"1400", "900", "14:9"}, {"1000", "1000", ""},     {"640", "0", ""},       {"1e30", "480", ""},
    };
    for (const Shape& s : shapes) {
        Cvar_Set("vid_width", s.width);
        Cvar_Set("vid_height", s.height);
        Frame();
        EXPECT_EQ(PlainText(48), s.aspect) << s.width << "x" << s.height;
    }
}

TEST_F(VidMenuTest, ArrowsStepSizesRatesAndFullscreenAndEscapeDropsThem)
{
    Start(kModes);
    VID_MenuEnter();
    CursorTo(48);
    Keys({K_RIGHTARROW});
    EXPECT_EQ(Size(), "800x600");
    EXPECT_EQ(Frame()[48], "        Video mode   800x600   4:3");
    Keys({K_RIGHTARROW, K_RIGHTARROW});
    EXPECT_EQ(Size(), "1280x720");
    Keys({K_RIGHTARROW});
    EXPECT_EQ(Size(), "640x480");  // wraps
    Keys({K_LEFTARROW});
    EXPECT_EQ(Size(), "1280x720");
    Keys({K_ENTER});  // ENTER steps forward as well
    EXPECT_EQ(Size(), "640x480");
    EXPECT_TRUE(menu_enterSound);

    Keys({K_DOWNARROW, K_DOWNARROW});
    EXPECT_EQ(Frame()[64], "      Refresh rate   60 Hz");
    EXPECT_EQ(CursorY(168), 64);
    Keys({K_RIGHTARROW});
    EXPECT_EQ(Cvar_VariableValue("vid_refreshrate"), 75);
    Keys({K_RIGHTARROW});
    EXPECT_EQ(Cvar_VariableValue("vid_refreshrate"), 60);
    Keys({K_LEFTARROW});
    EXPECT_EQ(Cvar_VariableValue("vid_refreshrate"), 75);

    Keys({K_DOWNARROW, K_LEFTARROW});
    EXPECT_STREQ(Cvar_VariableString("vid_fullscreen"), "0");
    EXPECT_EQ(Frame()[72], "        Fullscreen   off");
    Keys({K_RIGHTARROW});
    EXPECT_STREQ(Cvar_VariableString("vid_fullscreen"), "1");
    Keys({K_ENTER});
    EXPECT_STREQ(Cvar_VariableString("vid_fullscreen"), "0");

    // Nothing was applied: the window is still what it was, and ESC forgets the choices.
    EXPECT_EQ(VID_WindowState(), 2);
    EXPECT_STREQ(VID_ModeDescription(VID_CurrentMode()), "640x480x32 60Hz");
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, m_options);
    EXPECT_EQ(key_dest, key_menu);
    EXPECT_EQ(Size(), "640x480");
    EXPECT_STREQ(Cvar_VariableString("vid_refreshrate"), "60");
    EXPECT_STREQ(Cvar_VariableString("vid_fullscreen"), "1");
    EXPECT_TRUE(questions.empty());
}

TEST_F(VidMenuTest, UpAndDownWrapOverTheSixRows)
{
    Start(kModes);
    VID_MenuEnter();
    CursorTo(48);
    const int down[] = {56, 64, 72, 88, 96, 48};
    for (int y : down) {
        Keys({K_DOWNARROW});
        Frame();
        EXPECT_EQ(CursorY(168), y);
    }
    Keys({K_UPARROW});
    Frame();
    EXPECT_EQ(CursorY(168), 96);
}

TEST_F(VidMenuTest, ApplyAndTestSwitchTheMode)
{
    Start(kModes);
    VID_MenuEnter();
    CursorTo(48);
    Keys({K_RIGHTARROW});  // 800x600
    CursorTo(96);
    EXPECT_EQ(Keys({K_ENTER}), "Video mode 800x600x32 60Hz initialized.\n");
    EXPECT_STREQ(VID_ModeDescription(VID_CurrentMode()), "800x600x32 60Hz");
    EXPECT_EQ(menu_state, m_video);

    // To a window through "Test changes"; the question is answered yes by default.
    CursorTo(72);
    Keys({K_ENTER});
    CursorTo(88);
    EXPECT_EQ(Keys({K_ENTER}), "Video mode 800x600x32 60Hz initialized.\n");
    EXPECT_EQ(VID_WindowState(), 0);
    EXPECT_STREQ(Cvar_VariableString("vid_fullscreen"), "0");
    EXPECT_EQ(Frame()[72], "        Fullscreen   off");
}

TEST_F(VidMenuTest, LockedChoicesAskInsteadOfChanging)
{
    const char* depthQuestion =
        "Colordepth (bits per pixel) must be set\nusing -bpp 16 or -bpp 32 from the\ncommand line.\n\nPress Y or "
        "N to continue.";
    const char* fullscreenQuestion =
        "Changing between fullscreen and\nwindowed mode is not available\nbecause your color depth does\nnot "
        "match the desktop.\n\nRemove -bpp from your command line\nto have this available.\n\nPress Y or N to "
        "continue.";
    // A full-screen depth other than the desktop's keeps the window full screen.
    Start({{640, 480, 16, 60}, {800, 600, 16, 60}}, {"-bpp", "16"});
    VID_MenuEnter();
    auto lines = Frame();
    EXPECT_EQ(lines[56], "       Color depth   16 [locked]");
    EXPECT_EQ(lines[72], "        Fullscreen   on [locked]");

    CursorTo(56);
    Keys({K_ENTER, K_LEFTARROW, K_RIGHTARROW});
    CursorTo(72);
    Keys({K_LEFTARROW, K_RIGHTARROW, K_ENTER});
    EXPECT_STREQ(Cvar_VariableString("vid_fullscreen"), "1");
    EXPECT_EQ(questions, (std::vector<std::string>{depthQuestion, fullscreenQuestion}));
    EXPECT_EQ(VID_WindowState(), 2);
}

TEST_F(VidMenuTest, TheOptionsMenuReachesIt)
{
    Start(kModes);
    Run("menu_options\n");
    ASSERT_EQ(menu_state, m_options);
    // Down to "Video Options" (full screen offers no "Use Mouse" after it).
    for (int i = 0; i < 17 && (Frame(), CursorY(200)) != 32 + 8 * 15; i++)
        Keys({K_DOWNARROW});
    EXPECT_EQ(Frame()[32 + 8 * 15], "         Video Options");
    EXPECT_EQ(CursorY(200), 32 + 8 * 15);
    Keys({K_ENTER});
    EXPECT_EQ(menu_state, m_video);
    EXPECT_EQ(Frame()[32], std::string(92 / 8, ' ') + "Video Options");
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, m_options);
}

TEST_F(VidMenuTest, NothingOpensWithoutAWindow)
{
    VID_MenuEnter();
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(menu_state, m_none);
}

}  // namespace
