// The menus, judged by what they draw (a variant table that records pictures and the
// console hook that records characters) and by the commands and variables they leave
// behind after key sequences.
#include "tests/support/program_layers.h"
#include "client/ui/menu.h"
#include "core/variant.h"
#include "server/sv/server.h"
#include "tests/client/test_cl_fixture.h"

#include <filesystem>
#include <map>
#include <memory>

namespace {

using cltest::ClientTest;

// One picture drawn, with x and y in screen pixels as the draw hook received them.
struct PicCall {
    std::string name;
    int x, y;
};
std::vector<PicCall> pics;
// The two logs measure x differently. The character hook takes 160 off and stores menu x, while
// pics keep screen x, so DrewPic adds the 160 back.
std::map<std::pair<int, int>, int> chars;  // (x, y) -> last character drawn there
// The hooks are plain function pointers that capture nothing, so what they record and what they
// answer is kept in globals that SetUp resets.
std::vector<std::string> questions;
bool answerYes = true;
bool fullscreen = true;
int quitCalls;

// The picture must stay the first member: NameOf turns the ScreenPic pointer that the menu hands
// back into a pointer to the whole struct.
struct NamedPic {
    ScreenPic pic;
    std::string name;
};
// Entries are not removed between tests, so a picture pointer that menu code keeps stays valid for
// the whole run.
std::map<std::string, std::unique_ptr<NamedPic>> picsByName;

// Gives the same pointer for the same name, creating the picture on first use. Its width of 160
// puts centred titles at menu x (320 - 160) / 2 = 80.
ScreenPic* Named(const char* name)
{
    auto& slot = picsByName[name];
    if (!slot) {
        slot = std::make_unique<NamedPic>();
        slot->name = name;
        slot->pic = {160, 24};
    }
    return &slot->pic;
}

// Works for pointers that came from Named and for no others, since it reads the name stored behind
// the picture.
std::string NameOf(ScreenPic* p) { return reinterpret_cast<NamedPic*>(p)->name; }

// Builds the draw table that logs instead of drawing. Plain and transparent pictures are logged
// alike; the recoloured player picture gets the prefix "translated " so that a test can tell it
// apart.
TestProgram Recording()
{
    TestProgram p{};
    p.id.kind = BuildKind::GL;
    Draw2DLayer& v = p.draw;
    v.Draw_CachePic = Named;
    v.Draw_Pic = [](int x, int y, ScreenPic* p) { pics.push_back({NameOf(p), x, y}); };
    v.Draw_TransPic = [](int x, int y, ScreenPic* p) { pics.push_back({NameOf(p), x, y}); };
    v.Draw_TranslatedPlayerPic = [](int x, int y, ScreenPic* p, const unsigned char*) {
        pics.push_back({"translated " + NameOf(p), x, y});
    };
    v.Draw_FadeScreen = [] { pics.push_back({"fade", 160, 0}); };
    p.screen.SCR_AskYesNo = [](const char* text, float) {
        questions.push_back(text);
        return answerYes;
    };
    p.video.VID_IsFullscreen = [] { return fullscreen; };
    return p;
}

// Built once. Its hooks read the globals when they are called, so a test can change answerYes or
// fullscreen without building it again.
TestProgram table = Recording();

// Variables of modules this test program does not start.
ConsoleVariable extraVars[] = {
    {"viewsize", "100"},    {"fov", "90"},         {"gamma", "1"},          {"bgmvolume", "1"},
    {"volume", "0.7"},      {"cd_enabled", "1"},   {"_windowed_mouse", "0"}, {"ks_maxfps", "72"},
    {"vid_consize", "0"},   {"crosshair", "0"},    {"cl_crosshaircentered", "0"}, {"teamplay", "0"},
    {"coop", "0"},          {"skill", "1"},        {"fraglimit", "0"},      {"timelimit", "0"},
    {"sensitivity", "3"},   {"freelook", "0"},     {"ambient_level", "0.3"},
};

// Adds what the menus need after Menu_Init has registered its own. A name that is already known
// keeps its real handler, which the new game test relies on for "disconnect"; the others are
// recorded.
void Registrations()
{
    Menu_Init();
    for (ConsoleVariable& v : extraVars)
        if (!Cvar_FindVar(v.name))
            Cvar_RegisterVariable(&v, nullptr);
    // The program's own hostname object is registered, not a copy, so that the setup test can read
    // hostname.string directly.
    if (!Cvar_FindVar("hostname"))
        Cvar_RegisterVariable(&hostname, nullptr);
    for (const char* c : {"name", "color", "load", "save", "map", "maxplayers", "disconnect", "listen", "stopdemo",
                          "resetall", "exec"})
        if (!Cmd_Exists(c))
            Cmd_AddCommand(c, cltest::RecordCommand);
}

// Puts the recording table and hooks in place and starts a test with the menu closed, the keys in
// the game and no server. Tests send keys straight to the menu and then look at the logs, the
// variables and the queued commands.
struct MenuTest : ClientTest {
    static void SetUpTestSuite() { cltest::StartClientWith(Registrations); }

    void SetUp() override
    {
        ClientTest::SetUp();
        UseProgram(table);
        menu_screen = MenuScreen{};
        menu_screen.width = 640;  // menu x 0 is screen x 160
        pics.clear();
        chars.clear();
        questions.clear();
        answerYes = true;
        fullscreen = true;
        quitCalls = 0;
        cl_hooks.quit = [] { quitCalls++; };
        // Later characters replace earlier ones at the same place, as on a screen. A slider's knob
        // therefore hides the bar character below it.
        con_drawHooks.drawCharacter = [](int x, int y, int num) { chars[{x - 160, y}] = num; };
        key_dest = key_game;
        menu_state = m_none;
        Menu_Multi_ClearState();
        sv.active = 0;
        svs.maxclients = 1;
        svs.maxclientslimit = 16;
        cl.intermission = 0;
    }
    void TearDown() override
    {
        // Table and character hook go first, so that nothing the base class does while closing
        // down is drawn into this test's logs.
        UseNoProgram();
        con_drawHooks.drawCharacter = nullptr;
        key_dest = key_game;
        menu_state = m_none;
        sv.active = 0;
        ClientTest::TearDown();
    }

    // Calls the menu directly and not through Key_Event, so key_dest and the bindings play no
    // part.
    static void Keys(std::initializer_list<int> keys)
    {
        for (int k : keys)
            Menu_Keydown(k, 0);
    }
    static void Type(const std::string& text)
    {
        for (char c : text)
            Menu_Keydown(uint8_t(c), uint8_t(c));
    }
    // Executes the whole buffer, including commands a menu queued earlier. Call Queued before the
    // next Run if those commands are to be checked.
    static void Run(const char* text)
    {
        Cbuf_AddText(text);
        Cbuf_Execute();
    }
    // Commands the menus queued, as the test commands ran them.
    static std::vector<std::string> Queued()
    {
        // Empties the record first, so the result holds just the commands that were still waiting
        // in the buffer.
        cltest::executed.clear();
        Cbuf_Execute();
        return cltest::executed;
    }
    static void Draw()
    {
        // Both logs are emptied before drawing, so they describe a single frame.
        pics.clear();
        chars.clear();
        Menu_Draw();
    }
    // The text drawn on one row from x on, alternate characters turned back to plain.
    static std::string TextAt(int x, int y)
    {
        std::string s;
        // Characters are 8 pixels apart, and the x parameter itself moves along. The text ends at
        // the first place without a character or with a code whose low seven bits are below 32,
        // which leaves out cursors and box parts.
        for (auto it = chars.find({x, y}); it != chars.end() && (it->second & 127) >= 32;
             it = chars.find({x += 8, y}))
            s += char(it->second & 127);
        return s;
    }
    static bool DrewPic(const std::string& name, int x, int y)
    {
        for (const PicCall& p : pics)
            if (p.name == name && p.x == x + 160 && p.y == y)
                return true;
        return false;
    }
    // The row of the list cursor drawn at column x (characters 12 and 13), rows from y0 in steps.
    static int CursorRow(int x, int y0, int step)
    {
        // Draws afresh, then takes the topmost cursor character in the column; '=' is the mark of
        // the key menu while it waits for a key. With rows from 32 in steps of 8, y 120 gives (120
        // - 32) / 8 = 11.
        Draw();
        for (auto& [pos, c] : chars)
            if (pos.first == x && (c == 12 || c == 13 || c == '='))
                return (pos.second - y0) / step;
        return -1;
    }
    // Moves a list cursor to row with DOWNARROW.
    static void MoveTo(int row, int x, int y0, int step)
    {
        // The limit of 40 presses ends the search when the cursor skips the wanted row. A failed
        // ASSERT here returns from this function alone, and the calling test goes on.
        for (int i = 0; i < 40 && CursorRow(x, y0, step) != row; i++)
            Keys({K_DOWNARROW});
        ASSERT_EQ(CursorRow(x, y0, step), row);
    }
};

// ---- framework and main menus ----

TEST_F(MenuTest, MainMenuWrapsEntersAndToggles)
{
    Run("togglemenu\n");
    EXPECT_EQ(key_dest, key_menu);
    EXPECT_EQ(menu_state, m_main);
    Draw();
    EXPECT_TRUE(DrewPic("gfx/dvplaque.lmp", 16, 4));
    EXPECT_TRUE(DrewPic("gfx/ttl_main.lmp", 80, 4));  // (320 - 160) / 2
    EXPECT_TRUE(DrewPic("gfx/mainmenu.lmp", 72, 32));
    EXPECT_TRUE(menu_screen.copyEverything);

    Keys({K_UPARROW});  // 0 -> 4 (quit)
    Keys({K_DOWNARROW, K_DOWNARROW});  // -> 0 -> 1
    Draw();
    bool cursorAtRow1 = false;
    // A prefix test: the rest of the cursor picture's name is left open, and what counts is that
    // it stands at the second row.
    for (const PicCall& p : pics)
        cursorAtRow1 |= p.name.rfind("gfx/menudot", 0) == 0 && p.x == 160 + 54 && p.y == 52;
    EXPECT_TRUE(cursorAtRow1);
    Keys({K_UPARROW, K_ENTER});
    EXPECT_EQ(menu_state, m_singleplayer);

    Run("togglemenu\n");  // another menu: back to the main menu
    EXPECT_EQ(menu_state, m_main);
    Run("togglemenu\n");  // the main menu: closed
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(menu_state, m_none);

    // Nothing is drawn while the keys go elsewhere.
    Draw();
    EXPECT_TRUE(pics.empty());
}

TEST_F(MenuTest, EscapeFromMainMenuGivesBackTheDemoNumber)
{
    cls.state = ca_connected;  // so the demo loop does not start again here
    cls.demonum = 3;
    Run("menu_main\n");
    EXPECT_EQ(cls.demonum, -1);
    // Saving the number a second time would put the -1 over the 3, and the demo loop would be lost
    // on leaving.
    Run("menu_main\n");  // already in the menu: the saved number stays
    Keys({K_ESCAPE});
    EXPECT_EQ(cls.demonum, 3);
    EXPECT_EQ(key_dest, key_game);
    cls.state = ca_disconnected;
}

TEST_F(MenuTest, NewGameAsksOnlyWhenAServerRuns)
{
    Run("menu_singleplayer\n");
    Keys({K_ENTER});
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(Queued(), (std::vector<std::string>{"maxplayers 1", "map start"}));
    EXPECT_EQ(key_dest, key_game);

    sv.active = 1;
    answerYes = false;
    Run("menu_singleplayer\n");
    Keys({K_ENTER});
    EXPECT_EQ(questions, (std::vector<std::string>{"Are you sure you want to\nstart a new game?\n"}));
    // A refusal queues nothing and leaves the menu open, which is why ENTER can be pressed again
    // below without reopening it.
    EXPECT_TRUE(Queued().empty());
    answerYes = true;
    bool shutDown = false;
    // The hook cannot capture the local variable, so it reaches it through a static pointer.
    static bool* flag;
    flag = &shutDown;
    cl_hooks.shutdownServer = [](bool) { *flag = true; };
    Keys({K_ENTER});
    EXPECT_EQ(Queued(), (std::vector<std::string>{"maxplayers 1", "map start"}));
    EXPECT_TRUE(shutDown);  // the client's own "disconnect" ran first
}

TEST_F(MenuTest, LoadMenuListsSaveFilesAndLoadsOnlyUsedSlots)
{
    cltest::ScratchGameDir game;
    // The second line of a save file is its description, with underscores for blanks. The one here
    // is longer than the 39 characters a slot shows, and that of s11 has leading blanks, which are
    // skipped.
    std::ofstream(game.dir / "s0.sav") << "5\nThe_Start_____________kills:__0/__3_and_more_beyond\n1\n";
    std::ofstream(game.dir / "s11.sav") << "5\n   short\n";
    Run("menu_load\n");
    Draw();
    EXPECT_TRUE(DrewPic("gfx/p_load.lmp", 80, 4));
    EXPECT_EQ(TextAt(16, 32), "The Start             kills:  0/  3 and");  // 39 characters
    EXPECT_EQ(TextAt(16, 32 + 8), "--- UNUSED SLOT ---");
    EXPECT_EQ(TextAt(16, 32 + 88), "short");

    // From slot 0 UPARROW and LEFTARROW wrap to 11 and back.
    MoveTo(0, 8, 32, 8);
    Keys({K_UPARROW});
    EXPECT_EQ(CursorRow(8, 32, 8), 11);
    Keys({K_RIGHTARROW, K_LEFTARROW});
    EXPECT_EQ(CursorRow(8, 32, 8), 11);
    Keys({K_DOWNARROW, K_DOWNARROW, K_ENTER});  // slot 1 is unused: nothing happens
    EXPECT_EQ(menu_state, m_load);
    EXPECT_TRUE(Queued().empty());
    // From slot 1 two steps left go to 0 and then wrap to 11, the other slot that has a file.
    Keys({K_LEFTARROW, K_LEFTARROW, K_ENTER});
    EXPECT_EQ(menu_state, m_none);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"load s11"}));

    Run("menu_load\n");
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, m_singleplayer);
}

TEST_F(MenuTest, SaveMenuOpensOnlyInALocalSinglePlayerGame)
{
    cltest::ScratchGameDir game;
    // One condition is broken at a time: no server, then four client slots, then an intermission.
    // The menu opens once all three are right.
    Run("menu_save\n");  // no local server
    EXPECT_EQ(key_dest, key_game);
    sv.active = 1;
    svs.maxclients = 4;
    Run("menu_save\n");
    EXPECT_EQ(key_dest, key_game);
    svs.maxclients = 1;
    cl.intermission = 1;
    Run("menu_save\n");
    EXPECT_EQ(key_dest, key_game);
    cl.intermission = 0;
    Run("menu_save\n");
    ASSERT_EQ(menu_state, m_save);
    MoveTo(2, 8, 32, 8);
    Keys({K_ENTER});
    // Slot 2 has no file in the scratch directory. Unlike loading, saving accepts an unused slot.
    EXPECT_EQ(Queued(), (std::vector<std::string>{"save s2"}));
    EXPECT_EQ(key_dest, key_game);
}

TEST_F(MenuTest, HelpPagesWrap)
{
    Run("help\n");
    Draw();
    EXPECT_NE(TextAt(32, 48).find("Kestrane version"), std::string::npos);
    EXPECT_EQ(TextAt(32, 136), "<-- Previous            Next -->");
    // There are seven pages. Page 0 is text and pages 1 to 6 show help0 to help5, so a picture's
    // number is one below its page. UPARROW turns forward here.
    Keys({K_LEFTARROW});  // page 0 -> 6
    Draw();
    EXPECT_TRUE(DrewPic("gfx/help5.lmp", 0, 0));
    Keys({K_UPARROW, K_RIGHTARROW});  // -> 0 -> 1
    Draw();
    EXPECT_TRUE(DrewPic("gfx/help0.lmp", 0, 0));
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, m_main);
}

TEST_F(MenuTest, QuitMenuAsksAndReturnsWhereItCameFrom)
{
    Run("menu_quit\n");
    EXPECT_EQ(menu_state, m_quit);
    Draw();
    EXPECT_EQ(TextAt(16, 28 + 8 * 19), "    Press y to exit");
    Keys({'n'});
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(quitCalls, 0);

    // From another menu: drawn over it, and 'N' or ESC go back to it.
    Run("menu_options\nmenu_quit\nmenu_quit\n");
    Draw();
    EXPECT_TRUE(DrewPic("gfx/p_option.lmp", 80, 4));
    EXPECT_EQ(menu_state, m_quit);
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, m_options);
    EXPECT_EQ(key_dest, key_menu);

    Run("menu_quit\n");
    Keys({'x'});
    EXPECT_EQ(menu_state, m_quit);
    // The capital letter is accepted as well. The quit hook only counts here, so the test can
    // still see that the keys went to the console.
    Keys({'Y'});
    EXPECT_EQ(quitCalls, 1);
    EXPECT_EQ(key_dest, key_console);
}

TEST_F(MenuTest, DrawingFunctions)
{
    menu_state = m_main;  // any state; the functions draw directly
    chars.clear();
    // Ten bar characters from x 100 end at 100 + 9 * 8 = 172, with the end pieces at 92 and 180.
    // The knob moves over those 72 pixels and values outside 0 to 1 are clamped.
    Menu_DrawSlider(100, 10, 2);  // clamped to 1
    EXPECT_EQ(chars[std::make_pair(92, 10)], 128);
    EXPECT_EQ(chars[std::make_pair(180, 10)], 130);
    EXPECT_EQ(chars[std::make_pair(172, 10)], 131);  // the knob over the last bar character
    chars.clear();
    Menu_DrawSlider(100, 10, -1);
    EXPECT_EQ(chars[std::make_pair(100, 10)], 131);

    pics.clear();
    // A width of 3 characters is rounded up to two columns of 16 pixels, so the right edge lands
    // at 8 + 2 * 16 = 40. The pieces come column by column, left to right.
    Menu_DrawTextBox(0, 0, 3, 2);  // two 16-pixel columns
    std::vector<std::string> names;
    // Cuts the eight characters "gfx/box_" and turns screen x back into menu x.
    for (const PicCall& p : pics)
        names.push_back(p.name.substr(8) + "@" + std::to_string(p.x - 160) + "," + std::to_string(p.y));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "tl.lmp@0,0",   "ml.lmp@0,8",   "ml.lmp@0,16",   "bl.lmp@0,24",   "tm.lmp@8,0",
                         "mm.lmp@8,8",   "mm2.lmp@8,16", "bm.lmp@8,24",   "tm.lmp@24,0",   "mm.lmp@24,8",
                         "mm2.lmp@24,16", "bm.lmp@24,24", "tr.lmp@40,0",  "mr.lmp@40,8",   "mr.lmp@40,16",
                         "br.lmp@40,24"}));

    // Colours 16 to 31 become the shirt's row from 48, and 96 to 111 the trousers' row from 144.
    // That second row runs backwards, 96 to 159 and 111 to 144; colours outside both ranges stay
    // as they are.
    Menu_BuildTranslation(3 * 16, 9 * 16);
    EXPECT_EQ(menu_translationTable[15], 15);
    EXPECT_EQ(menu_translationTable[16], 48);
    EXPECT_EQ(menu_translationTable[31], 63);
    EXPECT_EQ(menu_translationTable[96], 159);  // upper rows reversed
    EXPECT_EQ(menu_translationTable[111], 144);
    EXPECT_EQ(menu_translationTable[112], 112);
}

TEST_F(MenuTest, FailedConnectionReopensTheMenuItCameFrom)
{
    ASSERT_NE(net_clientHooks.connectFailed, nullptr);
    net_tcpipAvailable = true;
    Run("menu_multiplayer\n");
    Keys({K_ENTER});  // join a game -> transport
    ASSERT_EQ(menu_state, m_net);
    Keys({K_ENTER});
    ASSERT_EQ(menu_state, m_lanconfig);
    Draw();
    EXPECT_TRUE(chars.count({80, 124}));  // joining over TCP/IP starts on the address row
    Type("10.0.0.9");
    Keys({K_ENTER});
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"stopdemo", "connect \"10.0.0.9\""}));

    // Called by hand in place of the network code. The menu has closed by now and must remember
    // from which screen the connection was started.
    net_clientHooks.connectFailed("Connection refused");
    EXPECT_EQ(key_dest, key_menu);
    EXPECT_EQ(menu_state, m_lanconfig);
    Draw();
    EXPECT_EQ(TextAt(88, 148), "Connection refused");
    // Only once: a later failure leaves the keys where they are.
    Menu_Close();
    net_clientHooks.connectFailed("again");
    EXPECT_EQ(key_dest, key_game);
    // SetUp does not touch the network flags, so a test that sets one has to put it back.
    net_tcpipAvailable = false;
}

// ---- options, preferences and keys ----

struct OptionsTest : MenuTest {
    // Needs the options menu open, since MoveTo looks for the cursor in what is drawn.
    static void OptionRow(int row) { MoveTo(row, 200, 32, 8); }
    static void PrefRow(int row) { MoveTo(row, 200, 32, 8); }
};

TEST_F(OptionsTest, SlidersChangeTheirVariablesWithinBounds)
{
    // One key press from a given start. The rows cover a normal step, a stop at a limit, or a
    // switch: viewsize goes from 100 to 110 but stays at 120. RIGHTARROW lowers gamma, and m_pitch
    // changes its sign whichever arrow is used.
    struct Case {
        int row;
        const char* var;
        const char* start;
        int key;
        float expected;
    };
    const Case cases[] = {
        {3, "viewsize", "100", K_RIGHTARROW, 110}, {3, "viewsize", "120", K_RIGHTARROW, 120},
        {3, "viewsize", "30", K_LEFTARROW, 30},     {4, "fov", "90", K_LEFTARROW, 90},
        {4, "fov", "100", K_ENTER, 101},           {5, "gamma", "1", K_RIGHTARROW, 0.95f},
        {5, "gamma", "0.5", K_RIGHTARROW, 0.5f},   {5, "gamma", "0.9", K_LEFTARROW, 0.95f},
        {6, "sensitivity", "21", K_RIGHTARROW, 21}, {6, "sensitivity", "1", K_LEFTARROW, 1},
        {7, "bgmvolume", "0", K_LEFTARROW, 0},     {8, "volume", "0.95", K_RIGHTARROW, 1},
        {8, "volume", "0.5", K_LEFTARROW, 0.4f},   {11, "m_pitch", "0.022", K_LEFTARROW, -0.022f},
        {10, "freelook", "1", K_RIGHTARROW, 0},    {12, "lookspring", "0", K_ENTER, 1},
    };
    Run("menu_options\n");
    for (const Case& c : cases) {
        OptionRow(c.row);
        Cvar_Set(c.var, c.start);
        Keys({c.key});
        // Steps such as 0.05 have no exact binary form, so the values are compared with a small
        // tolerance.
        EXPECT_NEAR(Cvar_VariableValue(c.var), c.expected, 1e-5) << c.var << " from " << c.start;
    }
    // The slider shows the value: viewsize 120 puts the knob at the right end.
    Cvar_Set("viewsize", "120");
    Draw();
    // The slider begins at x 220 and its knob has 72 pixels to travel; row 3 is drawn at 32 + 3 *
    // 8 = 56.
    EXPECT_EQ(chars[std::make_pair(220 + 72, 32 + 24)], 131);
}

TEST_F(OptionsTest, AlwaysRunCycles)
{
    Run("menu_options\n");
    OptionRow(9);
    auto shown = [] {
        Draw();
        return TextAt(220, 32 + 72);
    };
    // The row keeps no state of its own but judges it from the speed variables, so setting two of
    // them is enough to make it show "off".
    Cvar_Set("cl_forwardspeed", "200");
    Cvar_Set("cl_upspeed", "200");
    EXPECT_EQ(shown(), "off");
    Keys({K_LEFTARROW});
    EXPECT_EQ(shown(), "on");
    EXPECT_EQ(Cvar_VariableValue("cl_forwardspeed"), 400);
    Keys({K_RIGHTARROW});
    EXPECT_EQ(shown(), "maximum");
    EXPECT_EQ(Cvar_VariableValue("cl_sidespeed"), 999);
    Cvar_Set("cl_upspeed", "250");  // a custom speed counts as maximum: next is off
    Keys({K_ENTER});
    EXPECT_EQ(shown(), "off");
    EXPECT_EQ(Cvar_VariableValue("cl_upspeed"), 200);
    // Switching off restores a different normal value for each variable: 350 sideways, 200
    // upwards.
    EXPECT_EQ(Cvar_VariableValue("cl_sidespeed"), 350);
}

TEST_F(OptionsTest, LockedRowsAskInsteadOfChanging)
{
    // "-gamma" locks the brightness row and "-window" the video row. Pressing a key on a locked
    // row puts up a notice through SCR_AskYesNo, so questions counts the notices.
    cltest::SetArgs({"-gamma", "1.2", "-window"});
    ks_video.VID_MenuEnter = [] { menu_state = m_video; };
    Run("menu_options\n");
    OptionRow(5);
    Cvar_Set("gamma", "0.8");
    Keys({K_RIGHTARROW});
    EXPECT_FLOAT_EQ(Cvar_VariableValue("gamma"), 0.8f);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].rfind("Brightness adjustment cannot\n", 0), 0u);
    // Gamma through the GL layer's own ramp is not the device ramp that "-gamma" takes away.
    ks_video.VID_SetLayerGamma = [](const unsigned char*) {};
    Keys({K_RIGHTARROW});
    // The hook is taken out straight after the key, so that the layer's gamma does not affect the
    // rest of the test.
    ks_video.VID_SetLayerGamma = nullptr;
    EXPECT_NEAR(Cvar_VariableValue("gamma"), 0.75f, 1e-6);
    EXPECT_EQ(questions.size(), 1u);
    OptionRow(15);
    Draw();
    EXPECT_EQ(TextAt(220, 32 + 8 * 15), "[locked]");
    Keys({K_ENTER});
    EXPECT_EQ(menu_state, m_options);
    // The second notice is for the video row; the brightness change through the layer added none.
    EXPECT_EQ(questions.size(), 2u);

    cltest::SetArgs({});
    Keys({K_ENTER});
    EXPECT_EQ(menu_state, m_video);
}

TEST_F(OptionsTest, CursorSkipsRowsTheWindowCannotOffer)
{
    Run("menu_options\n");
    OptionRow(0);
    // Going up from row 0 would end on 16, "Use Mouse", but that row needs a window and row 15
    // needs a video menu, so the cursor goes on to 14.
    Keys({K_UPARROW});  // full screen and no video menu: neither "Use Mouse" nor "Video Options"
    EXPECT_EQ(CursorRow(200, 32, 8), 14);
    Keys({K_DOWNARROW});
    EXPECT_EQ(CursorRow(200, 32, 8), 0);
    Draw();
    EXPECT_EQ(TextAt(16, 32 + 8 * 16), "");

    fullscreen = false;
    ks_video.VID_MenuEnter = [] {};
    Cvar_Set("_windowed_mouse", "0");
    Keys({K_UPARROW});
    EXPECT_EQ(CursorRow(200, 32, 8), 16);
    EXPECT_EQ(TextAt(16, 32 + 8 * 16), "             Use Mouse");
    Keys({K_ENTER});
    EXPECT_EQ(Cvar_VariableValue("_windowed_mouse"), 1);
    fullscreen = true;
    // The cursor was left on row 16, which is not offered any more, so reopening has to move it to
    // one that is.
    Run("menu_main\nmenu_options\n");  // reopened full screen: off "Use Mouse"
    EXPECT_EQ(CursorRow(200, 32, 8), 0);
}

TEST_F(OptionsTest, ResetAsksThenQueuesTheDefaults)
{
    Run("menu_options\n");
    OptionRow(2);
    answerYes = false;
    Keys({K_ENTER});
    EXPECT_TRUE(Queued().empty());
    answerYes = true;
    Cvar_Set("viewsize", "50");
    Keys({K_ENTER});
    // Called to run the buffer; the returned list is not needed. The menu only queues the reset,
    // so the variable must be read after this.
    Queued();
    EXPECT_EQ(Cvar_VariableValue("viewsize"), 100);  // "resetall" ran
}

TEST_F(OptionsTest, PreferencesCycleAndSkipHeadings)
{
    Run("menu_preferences\n");
    // Rows between the stops are headings or blank: 6 is followed by 10, 16 by 18, and the last
    // row, 19, by 2.
    PrefRow(6);
    Keys({K_DOWNARROW});
    EXPECT_EQ(CursorRow(200, 32, 8), 10);
    Keys({K_UPARROW});
    EXPECT_EQ(CursorRow(200, 32, 8), 6);
    PrefRow(16);
    Keys({K_DOWNARROW});
    EXPECT_EQ(CursorRow(200, 32, 8), 18);
    Keys({K_DOWNARROW, K_DOWNARROW});  // 19 -> 2
    EXPECT_EQ(CursorRow(200, 32, 8), 2);
    Keys({K_UPARROW});
    EXPECT_EQ(CursorRow(200, 32, 8), 19);

    struct Case {
        int row;
        const char* var;
        const char* start;
        int key;
        const char* expected;
        const char* shown;
    };
    // The rate of 100 is not among the row's own values, so the arrows go to the next one on
    // either side: 200 or 72. The ends join, 250 to 72 and 72 to 250, and vid_consize likewise
    // joins 2 to -1.
    const Case cases[] = {
        {14, "ks_maxfps", "100", K_RIGHTARROW, "200", "200 fps"},
        {14, "ks_maxfps", "100", K_LEFTARROW, "72", "72 fps"},
        {14, "ks_maxfps", "250", K_ENTER, "72", "72 fps"},
        {14, "ks_maxfps", "72", K_LEFTARROW, "250", "250 fps"},
        {16, "vid_consize", "2", K_RIGHTARROW, "-1", "auto"},
        {16, "vid_consize", "-1", K_RIGHTARROW, "0", "100%"},
        {16, "vid_consize", "0", K_LEFTARROW, "-1", "auto"},
        {2, "crosshair", "0", K_RIGHTARROW, "1", "on"},
        {12, "ambient_level", "0", K_ENTER, "0.3", "on"},
    };
    for (const Case& c : cases) {
        PrefRow(c.row);
        Cvar_Set(c.var, c.start);
        Keys({c.key});
        // Compared as text, which also fixes the form in which the value is written, such as
        // "0.3".
        EXPECT_EQ(std::string(Cvar_VariableString(c.var)), c.expected) << c.var << " from " << c.start;
        Draw();
        EXPECT_EQ(TextAt(220, 32 + 8 * c.row), c.shown) << c.var;
    }
    Cvar_Set("ks_maxfps", "100");
    Draw();
    EXPECT_EQ(TextAt(220, 32 + 8 * 14), "custom");

    // The crosshair goes off -> on -> centered -> off, and back.
    PrefRow(2);
    // Two variables hold three states. Starting from 1 with centering off, the first step turns
    // centering on and the second clears crosshair; going back from off arrives at centered, with
    // both at 1.
    Cvar_Set("crosshair", "1");
    Keys({K_RIGHTARROW});
    EXPECT_EQ(Cvar_VariableValue("cl_crosshaircentered"), 1);
    Keys({K_RIGHTARROW});
    EXPECT_EQ(Cvar_VariableValue("crosshair"), 0);
    Keys({K_LEFTARROW});
    EXPECT_EQ(Cvar_VariableValue("crosshair"), 1);
    EXPECT_EQ(Cvar_VariableValue("cl_crosshaircentered"), 1);
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, m_options);
}

TEST_F(OptionsTest, KeyMenuBindsAndUnbinds)
{
    for (int k = 0; k < KEY_COUNT; k++)
        if (key_bindings[k] && !strncmp(key_bindings[k], "+attack", 7))
            Key_SetBinding(k, "");
    Run("menu_keys\n");
    MoveTo(0, 130, 48, 8);
    Draw();
    EXPECT_EQ(TextAt(140, 48), "???");

    Keys({K_ENTER});
    Draw();
    EXPECT_EQ(chars[std::make_pair(130, 48)], '=');
    Keys({K_ESCAPE});  // cancelled
    // Runs a bind command if the cancelled entry had queued one. New bindings go through the
    // command buffer, so the checks further down also wait for this call.
    Cbuf_Execute();
    EXPECT_EQ(menu_state, m_keys);
    Draw();
    EXPECT_EQ(TextAt(140, 48), "???");

    Keys({K_ENTER, 'k'});
    Keys({K_ENTER, K_MOUSE1});
    Cbuf_Execute();
    ASSERT_NE(key_bindings['k'], nullptr);
    EXPECT_STREQ(key_bindings['k'], "+attack");
    Draw();
    EXPECT_EQ(TextAt(140, 48), "k");
    // The places follow the length of the first name: "k" takes 8 pixels from 140, a gap of 8
    // leads to 156, and the second key stands 24 further on, at 180.
    EXPECT_EQ(TextAt(156, 48), "or");
    EXPECT_EQ(TextAt(180, 48), "MOUSE1");

    // A third key replaces both.
    Keys({K_ENTER, 'j'});
    Cbuf_Execute();
    EXPECT_EQ(key_bindings['k'], nullptr);
    EXPECT_EQ(key_bindings[K_MOUSE1], nullptr);
    EXPECT_STREQ(key_bindings['j'], "+attack");

    Keys({'`'});  // not waiting: nothing
    Keys({K_ENTER, '`'});  // the console key is never bound
    Cbuf_Execute();
    EXPECT_TRUE(!key_bindings['`'] || strcmp(key_bindings['`'], "+attack"));

    Keys({K_BACKSPACE});
    // Checked without running the buffer: BACKSPACE removes the binding at once, whereas adding
    // one is queued.
    EXPECT_EQ(key_bindings['j'], nullptr);
    Keys({K_UPARROW});  // wraps to "center view"
    EXPECT_EQ(CursorRow(130, 48, 8), 17);
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, m_options);
}

// ---- multiplayer ----

TEST_F(MenuTest, SetupWritesNameAndColourCommands)
{
    Cvar_Set("_cl_name", "player");
    Cvar_Set("_cl_color", "53");  // 3 * 16 + 5
    Cvar_Set("hostname", "box");
    Run("menu_setup\n");
    Draw();
    EXPECT_EQ(TextAt(168, 40), "box");
    EXPECT_EQ(TextAt(168, 56), "player");
    EXPECT_TRUE(DrewPic("translated gfx/menuplyr.lmp", 176, 76));
    // The preview uses the colours split from 53: the shirt's row starts at 3 * 16 = 48 and the
    // trousers' at 5 * 16 = 80.
    EXPECT_EQ(menu_translationTable[16], 48);
    EXPECT_EQ(menu_translationTable[96], 80);

    // HOME goes to the host name and one step down to the player name, where "player" loses its
    // last letter and "x" then makes it "playex".
    Keys({K_HOME, K_DOWNARROW, K_BACKSPACE});
    Type("x");
    Keys({K_DOWNARROW, K_DOWNARROW, K_RIGHTARROW});  // shirt 4
    Keys({K_DOWNARROW, K_LEFTARROW, K_LEFTARROW, K_LEFTARROW, K_LEFTARROW, K_LEFTARROW, K_LEFTARROW});
    EXPECT_TRUE(Queued().empty());  // nothing reaches the game before Accept Changes
    Keys({K_END, K_ENTER});
    EXPECT_EQ(Queued(), (std::vector<std::string>{"name \"playex\"", "color 4 13"}));  // 5 - 6 wraps to 13
    EXPECT_EQ(menu_state, m_multiplayer);
    // The host name was not edited, so accepting queues no command for it and the variable keeps
    // its value.
    EXPECT_STREQ(hostname.string, "box");

    // Names stop at 15 characters.
    Run("menu_setup\n");
    Keys({K_HOME, K_DOWNARROW});
    Type("abcdefghijklmnopq");
    Draw();
    // Six characters were there already, so nine of those typed fit: 6 + 9 = 15. The menu still
    // holds "playex" from the accepted edit.
    EXPECT_EQ(TextAt(168, 56), "playexabcdefghi");
    // The name command is merely recorded in this program, so _cl_name is still "player", and that
    // is what the menu shows once the edit has been dropped.
    Keys({K_ESCAPE});  // the edit is dropped
    Run("menu_setup\n");
    Draw();
    EXPECT_EQ(TextAt(168, 56), "player");
    Keys({K_ESCAPE});
}

TEST_F(MenuTest, NameMakerReachesTheGameOnlyThroughAccept)
{
    Cvar_Set("_cl_name", "ab");
    Run("menu_setup\n");
    Keys({K_ESCAPE});  // the setup's name is taken from _cl_name again
    Run("menu_setup\nmenu_namemaker\n");
    // PGUP and HOME go to the first character of the table. With 16 characters to a row, four rows
    // down and one to the right give 4 * 16 + 1 = 65, the letter 'A'.
    Keys({K_PGUP, K_HOME, K_DOWNARROW, K_DOWNARROW, K_DOWNARROW, K_DOWNARROW, K_RIGHTARROW, K_ENTER});  // code 65
    Type("z");
    Draw();
    EXPECT_EQ(TextAt(128, 16), "abAz");
    Keys({K_UPARROW, K_UPARROW, K_UPARROW, K_UPARROW, K_UPARROW});  // row 4 -> 0 -> OK (16)
    Draw();
    EXPECT_TRUE(chars.count({128, 184}));
    Keys({K_ENTER});
    EXPECT_EQ(menu_state, m_setup);
    Draw();
    EXPECT_EQ(TextAt(168, 56), "abAz");
    // OK hands the name back to the setup menu alone. The ESC that follows drops it, and the
    // variable was not changed at any point.
    EXPECT_STREQ(cl_name.string, "ab");
    Keys({K_ESCAPE});
    Run("menu_setup\n");
    Draw();
    EXPECT_EQ(TextAt(168, 56), "ab");
}

TEST_F(MenuTest, NoTransportMeansNoNetworkGames)
{
    // With neither transport there is nothing to join or host over, so those two rows do nothing,
    // while the player setup can still be opened.
    net_ipxAvailable = net_tcpipAvailable = false;
    Run("menu_multiplayer\n");
    Draw();
    EXPECT_EQ(TextAt(52, 148), "No Communications Available");
    Keys({K_ENTER});  // join
    EXPECT_EQ(menu_state, m_multiplayer);
    Keys({K_DOWNARROW, K_ENTER});  // new game
    EXPECT_EQ(menu_state, m_multiplayer);
    Keys({K_DOWNARROW, K_ENTER});  // setup works
    EXPECT_EQ(menu_state, m_setup);
    Keys({K_ESCAPE});
}

TEST_F(MenuTest, LanConfigKeepsAValidPortAndLowerCaseAddress)
{
    net_tcpipAvailable = true;
    net_defaulthostport = 26000;
    Run("menu_multiplayer\n");
    Keys({K_ENTER});  // join over TCP/IP
    Keys({K_ENTER});
    ASSERT_EQ(menu_state, m_lanconfig);
    Draw();
    EXPECT_EQ(TextAt(80, 32), "Join Game - TCP/IP");
    EXPECT_EQ(TextAt(160, 72), "26000");
    Keys({K_DOWNARROW});  // address -> port
    Keys({K_BACKSPACE, K_BACKSPACE, K_BACKSPACE, K_BACKSPACE, K_BACKSPACE});
    // The port is checked as it is typed. The last 0 would make 70000, above the highest port
    // number 65535, so that digit is refused and the four before it stay.
    Type("70000");
    Draw();
    EXPECT_EQ(TextAt(160, 72), "7000");  // 70000 was refused, 7000 kept
    Keys({K_BACKSPACE, K_BACKSPACE, K_BACKSPACE, K_BACKSPACE});
    Type("9x");
    Draw();
    EXPECT_EQ(TextAt(160, 72), "9");

    Keys({K_UPARROW});  // port -> address
    // Clears an address that an earlier test may have left in the field. Presses beyond its start
    // have no effect.
    for (int i = 0; i < 30; i++)
        Keys({K_BACKSPACE});
    Type("Host.Example");
    Draw();
    EXPECT_EQ(TextAt(104, 124), "host.example");
    Keys({K_ENTER});
    // The port typed in the menu takes effect with ENTER, together with the connect command.
    EXPECT_EQ(net_hostport, 9);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"stopdemo", "connect \"host.example\""}));
    net_tcpipAvailable = false;
    // The ports and the transport flag outlive the test, so they go back to their defaults here.
    net_hostport = net_defaulthostport = DEFAULT_NET_HOSTPORT;
}

TEST_F(MenuTest, GameOptionsWrapAndLimit)
{
    net_tcpipAvailable = true;
    svs.maxclients = 1;
    svs.maxclientslimit = 4;
    Run("menu_multiplayer\n");
    Keys({K_DOWNARROW, K_ENTER, K_ENTER});  // new game -> TCP/IP -> LAN configuration
    ASSERT_EQ(menu_state, m_lanconfig);
    Draw();
    EXPECT_EQ(TextAt(80, 32), "New Game - TCP/IP");
    Keys({K_ENTER});  // OK
    ASSERT_EQ(menu_state, m_gameoptions);
    Draw();
    // The menu offers no game for one player: with maxclients at 1 it begins at the limit, which
    // this test set to 4.
    EXPECT_EQ(TextAt(160, 56), "4");  // a single slot takes the limit

    auto value = [](int y) {
        Draw();
        return TextAt(160, y);
    };
    Keys({K_DOWNARROW, K_RIGHTARROW});  // max players above the limit
    EXPECT_EQ(value(56), "4");
    EXPECT_EQ(TextAt(64, 146), "  More than 4 players   ");
    // The notice is timed by the host clock, which the test moves by hand. Six seconds later it is
    // gone; value() draws the frame that the line after it reads.
    host_clock.realtime += 6;
    EXPECT_EQ(value(56), "4");
    EXPECT_EQ(TextAt(64, 146), "");

    Keys({K_DOWNARROW, K_DOWNARROW});  // teamplay
    // Three choices are usual, so 2 is followed by 0. With com_ostrel set there are more, and the
    // same key goes from 2 to 3, which is shown as "Tag".
    Cvar_Set("teamplay", "2");
    Keys({K_RIGHTARROW});
    EXPECT_EQ(Cvar_VariableValue("teamplay"), 0);
    Keys({K_LEFTARROW});
    EXPECT_EQ(Cvar_VariableValue("teamplay"), 2);
    EXPECT_EQ(value(72), "Friendly Fire");
    com_ostrel = true;
    Keys({K_RIGHTARROW});
    EXPECT_EQ(Cvar_VariableValue("teamplay"), 3);
    EXPECT_EQ(value(72), "Tag");
    com_ostrel = false;
    Cvar_Set("teamplay", "0");

    Keys({K_DOWNARROW, K_DOWNARROW});  // frag limit
    // The frag limit stops at 100, and one step further wraps to 0, shown as "none".
    Cvar_Set("fraglimit", "100");
    Keys({K_RIGHTARROW});
    EXPECT_EQ(value(88), "none");
    Keys({K_LEFTARROW});
    EXPECT_EQ(value(88), "100 frags");
    Cvar_Set("fraglimit", "0");

    // LEFTARROW on the first episode wraps to the last one and on its first level to the last
    // level, which is how the start command comes to name dm6.
    Keys({K_DOWNARROW, K_DOWNARROW, K_LEFTARROW});  // episode 0 -> the last
    Keys({K_DOWNARROW, K_LEFTARROW});              // its last level
    Keys({K_DOWNARROW, K_ENTER});                  // row 0: begin
    EXPECT_EQ(Queued(), (std::vector<std::string>{"stopdemo", "listen 0", "maxplayers 4", "map dm6"}));
    net_tcpipAvailable = false;
}

TEST_F(MenuTest, SearchWithoutResultsReturnsAfterThreeSeconds)
{
    net_slistInProgress = true;  // a search already runs: nothing new is started here
    Menu_Search_f();
    EXPECT_EQ(menu_state, m_search);
    Keys({K_ESCAPE, K_ENTER});  // ignored
    EXPECT_EQ(menu_state, m_search);
    // Ends the search by hand with nothing found. The menu stays 2.9 seconds so that the message
    // can be read and leaves by itself at 2.9 + 0.2 = 3.1.
    net_slistInProgress = false;
    net_hostcacheCount = 0;
    Draw();
    EXPECT_EQ(TextAt(72, 64), "No Drevo servers found");
    host_clock.realtime += 2.9;
    Draw();
    EXPECT_EQ(menu_state, m_search);
    host_clock.realtime += 0.2;
    Draw();
    EXPECT_EQ(menu_state, m_lanconfig);
}

TEST_F(MenuTest, ServerListSortsAndConnects)
{
    net_hostcacheCount = 3;
    const char* names[] = {"zeta", "alpha", "mid"};
    // The address ends in the index before sorting, which shows that an entry moves as a whole.
    // The first, zeta, has no player limit and is listed without a player count.
    for (int i = 0; i < 3; i++) {
        net_hostcache[i] = HostCacheEntry{};
        snprintf(net_hostcache[i].name, sizeof net_hostcache[i].name, "%s", names[i]);
        snprintf(net_hostcache[i].map, sizeof net_hostcache[i].map, "start");
        snprintf(net_hostcache[i].cname, sizeof net_hostcache[i].cname, "10.0.0.%d:26000", i);
        net_hostcache[i].users = i;
        net_hostcache[i].maxusers = i ? 8 : 0;
    }
    Run("menu_main\n");
    Menu_ServerList_f();
    Draw();
    EXPECT_EQ(TextAt(16, 32), "alpha           start            1/ 8");
    EXPECT_EQ(TextAt(16, 48), "zeta            start          ");
    Keys({K_UPARROW, K_ENTER});  // wraps to the last: zeta
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"connect \"10.0.0.0:26000\""}));
    // The server list is remembered as the place to return to, just as the LAN configuration is
    // when an address was typed there.
    net_clientHooks.connectFailed("No answer");
    EXPECT_EQ(menu_state, m_slist);
    net_hostcacheCount = 0;
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, m_lanconfig);
}

}  // namespace

TEST_F(OptionsTest, VideoMenuWithoutAnEnterHookIsEnteredByTheMenu)
{
    // The software video layer installs only its draw and key hooks.
    static int keys;
    keys = 0;
    // VID_MenuEnter is left out on purpose: the menu then has to take the keys and set its state
    // itself, and still pass key presses on to the video layer.
    ks_video.VID_MenuDraw = [] {};
    ks_video.VID_MenuKey = [](int) { keys++; };
    Run("menu_video\n");
    EXPECT_EQ(key_dest, key_menu);
    EXPECT_EQ(menu_state, m_video);
    Keys({K_DOWNARROW});
    EXPECT_EQ(keys, 1);
}

TEST_F(OptionsTest, NoVideoMenuAtAllSaysSoAndStaysInTheOptions)
{
    std::string out;
    {
        PrintCapture capture;
        Run("menu_video\n");
        out = capture.Text();
    }
    // Searched for and not compared whole, so other output of the command does not matter. The
    // capture ends with its block, before the menu state is checked.
    EXPECT_NE(out.find("the Direct3D version does not support in-game video mode changes\n"), std::string::npos);
    EXPECT_EQ(key_dest, key_menu);
    EXPECT_EQ(menu_state, m_options);
    // Should the state be reached anyway, it draws nothing and any key leaves it.
    menu_state = m_video;
    Draw();
    Keys({'x'});
    EXPECT_EQ(menu_state, m_options);
}
