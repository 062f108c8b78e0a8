// The screen update with a real GL context (the off-screen driver where there is no
// display): the layout, the centre message, the loading plaque, the modal question,
// screenshots, the matrix effect and what one update calls, through a recording variant.
#include "tests/support/program_layers.h"
#include "client/ui/sbar.h"
#include "client/view.h"
#include "core/variant.h"
#include "platform/window/window.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_screen.h"
#include "render_gl/gl_subset.h"
#include "render_gl/vid_gl.h"
#include "tests/client/test_cl_fixture.h"

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace {

using cltest::ClientTest;

struct Glyph {
    int x, y, num;
};

// The log is static because the hooks that write it are plain function pointers, whose lambdas
// cannot capture a test object. Calls and glyphs are kept apart: calls hold order and arguments as
// text, glyphs hold positions for the row checks.
struct Record {
    static inline std::vector<std::string> calls;
    static inline std::vector<Glyph> glyphs;
    static inline std::map<const ScreenPic*, std::string> names;
    static inline bool hwAllowed;
    static inline bool loadingDuringDraw;
    static inline bool (*realSwap)(PlatWindow*);

    // Leaves names, hwAllowed and realSwap alone, since the pictures, the chosen gamma answer and
    // the real swap function must outlive a single frame's log.
    static void Clear()
    {
        calls.clear();
        glyphs.clear();
        loadingDuringDraw = false;
    }
    static void Add(std::string s) { calls.push_back(std::move(s)); }
    // Hands out one picture per name, at a fixed address: std::map does not move its elements when
    // others are added, so a pointer kept by the screen code stays a valid key in names.
    static ScreenPic* Named(const std::string& name, int w, int h)
    {
        static std::map<std::string, ScreenPic> pics;
        ScreenPic& p = pics[name];
        p = {w, h};
        names[&p] = name;
        return &p;
    }
    static bool Has(const std::string& s) { return std::find(calls.begin(), calls.end(), s) != calls.end(); }
    // Position of the first matching call, or -1 if there was none; the order test relies on that
    // -1 being below every real position.
    static int Index(const std::string& s)
    {
        auto it = std::find(calls.begin(), calls.end(), s);
        return it == calls.end() ? -1 : int(it - calls.begin());
    }
    // The x of the first glyph recorded on the row, which is the left edge only when the row is
    // drawn left to right. An empty row gives -1.
    static int FirstX(int y)
    {
        for (const Glyph& g : glyphs)
            if (g.y == y)
                return g.x;
        return -1;
    }
    // The glyphs drawn on one row, as text.
    static std::string Row(int y)
    {
        // Joined in the order of drawing, not sorted by x, so text drawn out of order would read
        // scrambled.
        std::string s;
        for (const Glyph& g : glyphs)
            if (g.y == y)
                s += char(g.num);
        return s;
    }
};

TestProgram MakeVariant()
{
    TestProgram p{};
    p.id = {BuildKind::GL, "kestrane-gl", "GL"};
    p.render.R_RenderView = [] { Record::Add("render"); };
    // Read at the time of the call, so a test can switch hardware gamma on and off between frames.
    p.video.VID_HardwareGammaAllowed = [] { return Record::hwAllowed; };
    Draw2DLayer& v = p.draw;
    v.Draw_FadeScreen = [] { Record::Add("fade"); };
    // The made-up sizes here and below feed the expected positions: a 128x24 cached picture
    // centred on 640 pixels starts at (640 - 128) / 2 = 256.
    v.Draw_PicFromWad = [](const char* name) { return Record::Named(name, 24, 24); };
    v.Draw_CachePic = [](const char* path) { return Record::Named(path, 128, 24); };
    v.Draw_Pic = [](int x, int y, ScreenPic* pic) {
        // Sampled while a picture is being drawn, because the plaque flag is already off again
        // when SCR_ShowLoadingPlaque returns. The |= keeps a true from one picture when later ones
        // say false.
        Record::loadingDuringDraw |= SCR_DrawingLoadingPlaque();
        Record::Add("pic " + Record::names[pic] + " " + std::to_string(x) + " " + std::to_string(y));
    };
    v.Draw_TileBackground = [](int x, int y, int w, int h) {
        Record::Add("tile " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                    std::to_string(h));
    };
    v.Draw_FillColor = [](int x, int y, int w, int h, int c) {
        Record::Add("fill " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                    std::to_string(h) + " " + std::to_string(c));
    };
    return p;
}
const TestProgram variant = MakeVariant();

// The GL calls that tell the screen's own passes apart, recorded on their way through.
struct RecordPasses {
    // Initialised before the constructor body runs, so it holds the table as it was before any
    // entry is replaced, and the destructor can put it back.
    GLSubset saved = ks_gl;
    RecordPasses()
    {
        // Static so that the captureless lambdas can reach it. It is assigned separately because a
        // static initialiser would run for the first object only and leave a later one with an old
        // table.
        static GLSubset real;
        real = ks_gl;
        ks_gl.glOrtho = [](GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
            Record::Add("begin2d");
            real.glOrtho(l, r, b, t, n, f);
        };
        ks_gl.glColor4f = [](GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
            // Matches exactly the red half blend that the order test puts into v_blend. Exact
            // comparison works because 0, 0.5 and 1 have exact float values; change the two places
            // together.
            if (a == 0.5f && r == 1 && g == 0 && b == 0)
                Record::Add("blend");
            real.glColor4f(r, g, b, a);
        };
        ks_gl.glColor4ubv = [](const GLubyte* c) {
            Record::Add("crosshair");
            real.glColor4ubv(c);
        };
        ks_gl.glBlendFunc = [](GLenum sf, GLenum df) {
            // Other blend functions pass through unlogged; this pair of factors is what marks the
            // contrast pass.
            if (sf == GL_DST_COLOR && df == GL_ONE)
                Record::Add("contrast");
            real.glBlendFunc(sf, df);
        };
    }
    ~RecordPasses() { ks_gl = saved; }
};

unsigned char palette[768];
bool videoUp;
std::string videoError;

// Key events from the window reach the keys with the window's key data as key number.
int SameKey(int keyData) { return keyData; }

// Runs once for the suite. If the video system does not start, it returns before a window or GL
// context is asked for, and videoUp then makes each test skip itself.
void StartScreen()
{
    UseProgram(variant);
    View_Init();
    Con_Init();
    Hud_Init();
    videoUp = Plat_VideoStart();
    if (!videoUp) {
        videoError = Plat_VideoError();
        return;
    }
    // Static because its address is handed over, and the pointer must stay valid after this
    // function returns.
    static const PlatDisplayMode desktop{1920, 1080, 32, 60};
    static const std::vector<PlatDisplayMode> modes = {{640, 480, 32, 60}, {1024, 768, 32, 60}};
    Plat_SetTestDisplay(&desktop, modes);
    ks_wgl = gl_systemContextFunctions;
    // Saved before the entry is replaced; taken afterwards, it would be the wrapper itself and the
    // swap would call itself without end.
    Record::realSwap = ks_wgl.swapBuffers;
    ks_wgl.swapBuffers = [](PlatWindow* w) {
        Record::Add("swap");
        return Record::realSwap(w);
    };
    Cvar_Set("vid_consize", "0");
    VID_Init(palette);
    SCR_Init();
}

struct ScreenTest : ClientTest {
    static void SetUpTestSuite() { cltest::StartClientWith(StartScreen); }

    void SetUp() override
    {
        // The skip comes before the base class is set up, so TearDown has to make the same check.
        if (!videoUp)
            GTEST_SKIP() << "no video system here: " << videoError;
        ClientTest::SetUp();
        // Needed for each test, since TearDown takes the program away again.
        UseProgram(variant);
        vid_windowHooks.mapKey = SameKey;
        vid_windowHooks.keyEvent = [](int key, int character, bool down) { Key_Event(key, character, down); };
        con_drawHooks = ConsoleDrawHooks{};
        // Glyphs are recorded and not drawn, so the rows can be compared as text without reading
        // pixels back.
        con_drawHooks.drawCharacter = [](int x, int y, int num) { Record::glyphs.push_back({x, y, num}); };
        con_drawHooks.consoleWidth = [] { return int(vid.width); };
        for (const char* name : {"viewsize", "fov", "cl_sbar", "scr_centertime", "scr_printspeed", "crosshair",
                                 "cl_scoreboard_clean", "showpause"})
            Cvar_Reset(name);
        // Releases the scoreboard in case an earlier test stopped between its +showscores and
        // -showscores.
        Cmd_ExecuteString("-showscores", src_command);
        com_conHidden = false;
        key_dest = key_game;
        Record::hwAllowed = false;
        // A plaque still up would hold back the next frames. This comes before the clear, so that
        // nothing it may log reaches the test.
        SCR_HideLoadingPlaque();
        Record::Clear();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped the test, and then there is nothing to
        // undo.
        if (!videoUp)
            return;
        UseNoProgram();
        con_drawHooks = ConsoleDrawHooks{};
        cls.state = ca_disconnected;
        cl.intermission = 0;
        ClientTest::TearDown();
    }

    // Resizes through the same console commands a player would use, then checks that the viewport
    // took the size. A failed assertion leaves only this function: the calling test goes on, with
    // the failure recorded.
    static void Window(int width, int height)
    {
        PrintCapture quiet;
        Cbuf_AddText(("vid_fullscreen 0\nvid_width " + std::to_string(width) + "\nvid_height " +
                      std::to_string(height) + "\nvid_restart\n")
                         .c_str());
        Cbuf_Execute();
        int x, y, w, h;
        VID_GetViewport(&x, &y, &w, &h);
        ASSERT_EQ(w, width) << quiet.Text();
        ASSERT_EQ(h, height);
    }

    // Connected, in the start map, signed on.
    void InGame()
    {
        EnterLevel();
        cls.signon = 4;
        cl.stats[STAT_HEALTH] = 100;
        // A fresh message time keeps the net icon out of the frame; it shows up once the last
        // message is more than 0.3 s old.
        cl.last_received_message = float(host_clock.realtime);
        Con_ClearNotify();
    }

    // Clears first, so that the log afterwards describes exactly one update.
    static void Frame()
    {
        Record::Clear();
        SCR_DrawFrame();
    }
};

// At viewsize 100 the bar takes 48 lines and leaves 480 - 48 = 432. At 25 the value is raised to
// 30: 640 * 0.3 = 192 wide and 480 * 0.3 = 144 high, centred at x = (640 - 192) / 2 = 224 and y =
// (432 - 144) / 2 = 144. With cl_sbar 0 the view is centred in all 480 lines, though 48 are still
// reported for the bar.
TEST_F(ScreenTest, LayoutFollowsViewsizeTheBarAndIntermission)
{
    Window(640, 480);
    struct Case {
        const char* viewsize;
        const char* sbar;
        int intermission;
        const char* stored;
        int lines;
        ViewRect rect;
    };
    const Case cases[] = {
        {"100", "1", 0, "100", 48, {0, 0, 640, 432, nullptr}},
        {"110", "1", 0, "110", 24, {0, 0, 640, 456, nullptr}},
        {"120", "1", 0, "120", 0, {0, 0, 640, 480, nullptr}},
        {"130", "1", 0, "120", 0, {0, 0, 640, 480, nullptr}},
        {"25", "1", 0, "30", 48, {224, 144, 192, 144, nullptr}},
        {"50", "0", 0, "50", 48, {160, 120, 320, 240, nullptr}},
        {"50", "1", 1, "50", 0, {0, 0, 640, 480, nullptr}},
    };
    for (const Case& c : cases) {
        Cvar_Set("viewsize", c.viewsize);
        Cvar_Set("cl_sbar", c.sbar);
        cl.intermission = c.intermission;
        SCR_LayoutView();
        const ViewRect& r = r_refdef.viewRect;
        // The layout writes a clamped size back to the variable, so 130 reads as 120 afterwards
        // and 25 as 30.
        EXPECT_STREQ(Cvar_VariableString("viewsize"), c.stored) << c.viewsize;
        EXPECT_EQ(scr.sbLines, c.lines) << c.viewsize;
        // Compares the four numbers only; the pointer at the end of ViewRect is left out.
        EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height), std::tie(c.rect.x, c.rect.y, c.rect.width, c.rect.height))
            << c.viewsize << " sbar " << c.sbar;
    }
    cl.intermission = 0;

    // sizeup and sizedown step by 10 and lay out again on the next frame.
    Cvar_Set("viewsize", "100");
    Cbuf_AddText("sizedown\n");
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("viewsize"), "90");
    // The command only raises the flag. The next frame does the layout and lowers it, giving 640 *
    // 0.9 = 576 pixels of width.
    EXPECT_EQ(vid.recalcRefdef, 1);
    SCR_DrawFrame();
    EXPECT_EQ(vid.recalcRefdef, 0);
    EXPECT_EQ(r_refdef.viewRect.width, 576);
}

TEST_F(ScreenTest, FieldOfViewKeepsTheVerticalAngleOfA4To3ViewOnWideWindows)
{
    Cvar_Set("cl_sbar", "0");
    struct Case {
        int width, height;
        const char* fov;
        float fovX, fovY;
        const char* stored;
    };
    const Case cases[] = {
        {1024, 768, "90", 90.0f, 73.7398f, "90"},
        {1280, 720, "90", 106.2602f, 73.7398f, "90"},
        {1024, 768, "5", 10.0f, 7.5083f, "10"},
        {1024, 768, "200", 170.0f, 166.6929f, "170"},
    };
    for (const Case& c : cases) {
        Window(c.width, c.height);
        Cvar_Set("fov", c.fov);
        SCR_LayoutView();
        EXPECT_STREQ(Cvar_VariableString("fov"), c.stored);
        EXPECT_NEAR(r_refdef.fovX, c.fovX, 0.01) << c.width << " fov " << c.fov;
        EXPECT_NEAR(r_refdef.fovY, c.fovY, 0.01) << c.width << " fov " << c.fov;
    }
    // SCR_LayoutView clamps before converting, so the fatal error is reached here by calling the
    // conversion directly.
    EXPECT_EQ(FatalMessageOf([] { SCR_ConvertFov(0.5f, 4, 3); }), "Bad fov: 0.500000");
    EXPECT_EQ(FatalMessageOf([] { SCR_ConvertFov(180, 4, 3); }), "Bad fov: 180.000000");
}

TEST_F(ScreenTest, CentreMessageLayoutTimingAndTypeOut)
{
    Window(640, 480);
    InGame();
    host_clock.frametime = 0.5;

    // Two lines start at 35% of the height, each centred; the message lasts scr_centertime.
    SCR_ShowCenterMessage("Hello\nthe world");
    // Each frame uses up 0.5 s of the message's time: frames 0 to 2 show it, and in the fourth,
    // with 2 s gone, it has disappeared.
    for (int frame = 0; frame < 4; frame++) {
        Frame();
        bool shown = frame < 3;
        // 35% of 480 is 168, and rows are 8 pixels apart, so the second line is at 176.
        EXPECT_EQ(Record::Row(168), shown ? "Hello" : "") << frame;
        EXPECT_EQ(Record::Row(176), shown ? "the world" : "") << frame;
        if (shown) {
            EXPECT_EQ(Record::FirstX(168), (640 - 5 * 8) / 2);
        }
    }

    // Five lines start at 48; a line holds at most 40 characters.
    SCR_ShowCenterMessage(("1\n2\n3\n4\n" + std::string(50, 'x')).c_str());
    Frame();
    EXPECT_EQ(Record::Row(48), "1");
    // The fifth line lies at 48 + 4 * 8 = 80. Of its 50 characters, 40 are drawn on that row.
    EXPECT_EQ(Record::Row(80), std::string(40, 'x'));

    // Not over the console or a menu, nor over a clean scoreboard.
    SCR_ShowCenterMessage("hidden");
    key_dest = key_menu;
    Frame();
    EXPECT_EQ(Record::Row(168), "");
    key_dest = key_game;
    Cvar_Set("cl_scoreboard_clean", "1");
    Cmd_ExecuteString("+showscores", src_command);
    Frame();
    EXPECT_EQ(Record::Row(168), "");
    Cmd_ExecuteString("-showscores", src_command);
    Frame();
    // The message was held back for two frames but not dropped, so it appears while it still has
    // time left.
    EXPECT_EQ(Record::Row(168), "hidden");

    // During the finale the text types out at scr_printspeed characters a second, and
    // stays after its time is up.
    cl.intermission = 2;
    cl.time = 10;
    SCR_ShowCenterMessage("The end\nof it");
    host_clock.frametime = 5;
    // Counting starts at cl.time 10. After 0.5 s there are 4 characters, so the speed is 8 a
    // second; after 1.25 s there are 10, which is 7 of the first line and 3 of the second, the
    // line break not counting.
    for (auto [time, top, bottom] : {std::tuple{10.5, "The ", ""}, {11.25, "The end", "of "}, {20.0, "The end", "of it"}}) {
        cl.time = time;
        Frame();
        EXPECT_EQ(Record::Row(168), top) << time;
        EXPECT_EQ(Record::Row(176), bottom) << time;
    }
}

// The plaque is drawn by one complete update inside SCR_ShowLoadingPlaque, after which further
// updates return without drawing or swapping.
TEST_F(ScreenTest, LoadingPlaqueDrawsOneFrameThenHoldsTheScreen)
{
    Window(640, 480);
    // Not signed on: no plaque.
    SCR_ShowLoadingPlaque();
    EXPECT_TRUE(Record::calls.empty());

    InGame();
    Record::Clear();
    SCR_ShowLoadingPlaque();
    EXPECT_TRUE(Record::Has("pic gfx/loading.lmp 256 204"));  // (640 - 128) / 2, (480 - 48 - 24) / 2
    EXPECT_TRUE(Record::loadingDuringDraw);
    EXPECT_FALSE(SCR_DrawingLoadingPlaque());
    EXPECT_EQ(std::count(Record::calls.begin(), Record::calls.end(), "swap"), 1);

    // Held until hidden, or for at most 60 seconds.
    Frame();
    EXPECT_TRUE(Record::calls.empty());
    // Exactly 60 s still holds the screen; the limit has to be passed, which the extra second
    // below does.
    host_clock.realtime += 60;
    Frame();
    EXPECT_TRUE(Record::calls.empty());
    host_clock.realtime += 1;
    Frame();
    EXPECT_TRUE(Record::Has("swap"));
    EXPECT_FALSE(Record::Has("pic gfx/loading.lmp 256 204"));

    SCR_ShowLoadingPlaque();
    // Hiding releases the screen at once, without the clock moving.
    SCR_HideLoadingPlaque();
    Frame();
    EXPECT_TRUE(Record::Has("swap"));
}

TEST_F(ScreenTest, ModalQuestionIsAnsweredByAKeyOrTheTimeOut)
{
    Window(640, 480);
    cls.state = ca_disconnected;
    // SCR_AskYesNo does not return until it has an answer or times out, so the key events have to
    // be queued before it is called.
    auto press = [](int key) {
        Plat_InjectWindowEvent({.kind = PlatEventKind::Key, .keyData = key, .down = true});
        Plat_InjectWindowEvent({.kind = PlatEventKind::Key, .keyData = key, .down = false});
    };
    struct Case {
        int key;
        bool answer;
    };
    for (Case c : {Case{'y', true}, {'n', false}, {K_ESCAPE, false}}) {
        Record::Clear();
        // A key pressed before the question does not answer it.
        key_lastpress = 'y';
        // A key that is no answer comes first: the question has to pass over it and go on waiting
        // for the next one.
        press('a');
        press(c.key);
        EXPECT_EQ(SCR_AskYesNo("Really?\n", 0), c.answer) << c.key;
    }
    // The question's frame: faded screen, the text centred from 35% of the height.
    EXPECT_TRUE(Record::Has("fade"));
    EXPECT_EQ(Record::Row(168), "Really?");
    EXPECT_EQ(Record::FirstX(168), (640 - 7 * 8) / 2);

    // Without a key the time-out says no, and the next key is not swallowed.
    double start = Sys_Seconds();
    EXPECT_FALSE(SCR_AskYesNo("Keep?\n", 0.05f));
    EXPECT_GE(Sys_Seconds() - start, 0.05);
    EXPECT_EQ(key_count, 0);

    cls.state = ca_dedicated;
    // No key is queued and no time-out given: a dedicated server gets its yes without waiting.
    EXPECT_TRUE(SCR_AskYesNo("Quit?\n", 0));
    cls.state = ca_disconnected;
}

// A file that cannot be opened gives an empty vector, which the size checks then report.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A row of 642 pixels has 1926 bytes, which is not a multiple of 4, while 640 pixels make 1920,
// which is. The file must hold the bare pixels in both cases, so its size is 18 + 3 * width * 480.
TEST_F(ScreenTest, ScreenshotIsATgaOfTheBackBufferBottomRowFirst)
{
    // 642 pixels make rows that the system library pads; 640 do not.
    for (int width : {640, 642}) {
        Window(width, 480);
        // A new directory for each width, so that both screenshots get number 0000.
        cltest::ScratchGameDir dir;
        // Blue below, red above.
        ks_gl.glViewport(0, 0, width, 480);
        ks_gl.glClearColor(0, 0, 1, 1);
        ks_gl.glClear(GL_COLOR_BUFFER_BIT);
        ks_gl.glMatrixMode(GL_PROJECTION);
        ks_gl.glLoadIdentity();
        // Puts y = 0 at the top, so the quad from 0 to 240 covers the upper half, while the file
        // counts its rows from the bottom.
        ks_gl.glOrtho(0, width, 480, 0, -1, 1);
        ks_gl.glMatrixMode(GL_MODELVIEW);
        ks_gl.glLoadIdentity();
        ks_gl.glDisable(GL_TEXTURE_2D);
        ks_gl.glDisable(GL_ALPHA_TEST);
        ks_gl.glColor4f(1, 0, 0, 1);
        ks_gl.glBegin(GL_QUADS);
        ks_gl.glVertex2f(0, 0);
        ks_gl.glVertex2f(float(width), 0);
        ks_gl.glVertex2f(float(width), 240);
        ks_gl.glVertex2f(0, 240);
        ks_gl.glEnd();
        // GL state outlives the test, so what was switched off for the flat quad is switched on
        // again.
        ks_gl.glEnable(GL_TEXTURE_2D);
        ks_gl.glEnable(GL_ALPHA_TEST);
        ks_gl.glColor4f(1, 1, 1, 1);

        PrintCapture capture;
        Cbuf_AddText("screenshot\n");
        Cbuf_Execute();
        EXPECT_EQ(capture.Text(), "Wrote drevo0000.tga\n");
        std::vector<uint8_t> tga = ReadFile(dir.dir / "drevo0000.tga");
        // Must stop the test on failure, because the lambda below indexes the file without a
        // bounds check.
        ASSERT_EQ(tga.size(), 18u + 3u * width * 480);
        std::vector<uint8_t> header(18, 0);
        // An uncompressed true-colour image. The sizes are stored low byte first: 642 is 0x0282
        // and gives 0x82, 0x02.
        header[2] = 2;
        header[12] = uint8_t(width & 0xFF);
        header[13] = uint8_t(width >> 8);
        header[14] = 480 & 0xFF;
        header[15] = 480 >> 8;
        header[16] = 24;
        EXPECT_EQ(std::vector<uint8_t>(tga.begin(), tga.begin() + 18), header);
        auto pixel = [&](int x, int y) {  // y from the bottom
            size_t at = 18 + 3 * (size_t(y) * width + x);
            return std::array<int, 3>{tga[at], tga[at + 1], tga[at + 2]};
        };
        const std::array<int, 3> blue{255, 0, 0}, red{0, 0, 255};  // B, G, R
        // Left, middle and right columns on the rows beside the colour edge: padding left in the
        // data would shift the later rows and show up here.
        for (int x : {0, width / 2, width - 1}) {
            EXPECT_EQ(pixel(x, 0), blue) << width << " " << x;
            EXPECT_EQ(pixel(x, 239), blue) << width << " " << x;
            EXPECT_EQ(pixel(x, 240), red) << width << " " << x;
            EXPECT_EQ(pixel(x, 479), red) << width << " " << x;
        }
    }
}

TEST_F(ScreenTest, ScreenshotTakesTheFirstFreeNumber)
{
    Window(640, 480);
    cltest::ScratchGameDir dir;
    auto touch = [&](int n) {
        char name[32];
        snprintf(name, sizeof name, "drevo%04d.tga", n);
        std::ofstream(dir.dir / name) << "x";
    };
    auto shot = [] {
        PrintCapture capture;
        Cbuf_AddText("screenshot\n");
        Cbuf_Execute();
        return capture.Text();
    };
    touch(0);
    touch(1);
    EXPECT_EQ(shot(), "Wrote drevo0002.tga\n");
    // Leaves a gap at 3, which has to be filled before the numbering goes on past the existing 4
    // to 5.
    touch(4);
    EXPECT_EQ(shot(), "Wrote drevo0003.tga\n");
    EXPECT_EQ(shot(), "Wrote drevo0005.tga\n");
    for (int n = 0; n < 10000; n++)
        touch(n);
    EXPECT_EQ(shot(), "Error: Cannot create more than 10000 screenshots\n");
    // The last file still has its one byte, so a full directory does not cost an existing
    // screenshot.
    EXPECT_EQ(ReadFile(dir.dir / "drevo9999.tga"), std::vector<uint8_t>{'x'});
}

// Viewsize 90 makes a 576x432 view. Together with the 48 lines of the bar this fills the height,
// so the border is just two strips, (640 - 576) / 2 = 32 pixels wide.
TEST_F(ScreenTest, OneUpdateDrawsInItsOrder)
{
    Window(640, 480);
    InGame();
    Cvar_Set("viewsize", "90");
    Cvar_Set("cl_sbar", "1");

    // A red half blend, a contrast boost and a drawn crosshair, so that each pass shows.
    RecordPasses passes;
    // Registered only if it is not known yet, as another test or program part may have done so
    // before.
    if (!Cvar_FindVar(crosshairalpha.name))
        Cvar_RegisterVariable(&crosshairalpha, nullptr);
    Cvar_Set("crosshair", "3");
    Cvar_Set("contrast", "1.5");
    // v_blend is a global that other tests draw with, so its values are put back straight after
    // the frame.
    const float savedBlend[4] = {v_blend[0], v_blend[1], v_blend[2], v_blend[3]};
    v_blend[0] = 1, v_blend[1] = 0, v_blend[2] = 0, v_blend[3] = 0.5f;
    Record::hwAllowed = true;
    Frame();
    std::copy(savedBlend, savedBlend + 4, v_blend);
    // Reset by hand because contrast is not in the list that SetUp resets, unlike crosshair.
    Cvar_Reset("contrast");
    const std::vector<std::string> order = {"render",    "begin2d",  "blend", "tile 0 0 32 432", "tile 608 0 32 432",
                                            "crosshair", "contrast", "swap"};
    int last = -1;
    for (const std::string& call : order) {
        int at = Record::Index(call);
        // Positions must rise strictly. A call that is missing gives -1 and fails as well, since
        // last is never below -1.
        EXPECT_GT(at, last) << call;
        last = at;
    }
    // The bar knows the layout it draws in.
    EXPECT_EQ(hud_screen.lines, 48);
    EXPECT_EQ(hud_screen.width, 640);
    EXPECT_EQ(hud_screen.pages, 3);
    EXPECT_EQ(vid.numPages, 3);

    // Without hardware gamma no 2-D blend and no contrast pass; a full view has no border.
    Record::hwAllowed = false;
    Cvar_Set("viewsize", "100");
    Cvar_Set("cl_sbar", "0");
    // Renewed before the frame so that the net icon is absent for the right reason, before the
    // message is made 0.5 s old.
    cl.last_received_message = float(host_clock.realtime);
    Frame();
    EXPECT_FALSE(Record::Has("blend"));
    EXPECT_FALSE(Record::Has("contrast"));
    EXPECT_FALSE(Record::Has("pic net 64 0"));
    // No server message for 0.3 s: the net icon, except in a demo.
    cl.last_received_message = float(host_clock.realtime - 0.5);
    Frame();
    EXPECT_TRUE(Record::Has("pic net 64 0"));
    cls.demoplayback = 1;
    Frame();
    EXPECT_FALSE(Record::Has("pic net 64 0"));
    cls.demoplayback = 0;
    // Looks at the demo frame just drawn, which has the same full view without the bar.
    EXPECT_TRUE(std::none_of(Record::calls.begin(), Record::calls.end(),
                             [](const std::string& c) { return c.rfind("tile", 0) == 0; }));
    EXPECT_TRUE(Record::Has("crosshair"));

    // A paused game shows the pause picture; the finale has no crosshair.
    cl.paused = 1;
    Frame();
    // Centred above the bar's lines: (640 - 128) / 2 = 256 and (480 - 48 - 24) / 2 = 204.
    EXPECT_TRUE(Record::Has("pic gfx/pause.lmp 256 204"));
    cl.paused = 0;
    cl.intermission = 2;
    Frame();
    EXPECT_FALSE(Record::Has("crosshair"));
    EXPECT_TRUE(Record::Has("swap"));
    cl.intermission = 0;

    // A map download shows its bar.
    cls.webdl_running = 1;
    cls.webdl_progress = 0.5;
    Frame();
    EXPECT_TRUE(Record::Has("fill 0 0 640 20 98"));
    EXPECT_TRUE(Record::Has("fill 0 8 248 8 8"));
    cls.webdl_running = 0;

    // Disconnected: the console covers the screen and the 3-D view is not drawn.
    cls.state = ca_disconnected;
    cls.signon = 0;
    Frame();
    EXPECT_FALSE(Record::Has("render"));
    EXPECT_FALSE(Record::Has("crosshair"));
    EXPECT_TRUE(hud_screen.consoleFull);
    EXPECT_TRUE(Record::Has("swap"));

    // A dedicated server draws nothing.
    cls.state = ca_dedicated;
    Frame();
    EXPECT_TRUE(Record::calls.empty());
    cls.state = ca_disconnected;
}

TEST_F(ScreenTest, MatrixEffectRunsDownToItsTextAndPutsTheCrosshairBack)
{
    Window(640, 480);
    Cvar_Set("crosshair", "3");
    // Not in a game yet, so the command must neither start the effect nor touch the crosshair.
    Cbuf_AddText("matrix\n");
    Cbuf_Execute();
    EXPECT_FALSE(R_MatrixEffectRunning());
    EXPECT_STREQ(Cvar_VariableString("crosshair"), "3");

    InGame();
    Cvar_Set("viewsize", "120");  // no bar: only the effect draws glyphs
    key_dest = key_console;
    // Started twice on purpose: the effect sets crosshair to 0, and a second start that saved this
    // value would lose the 3.
    Cbuf_AddText("matrix\nmatrix\n");
    Cbuf_Execute();
    EXPECT_TRUE(R_MatrixEffectRunning());
    EXPECT_EQ(key_dest, key_game);
    EXPECT_STREQ(Cvar_VariableString("crosshair"), "0");

    // Only the effect's glyphs at its cells; at the end the centred text line.
    std::set<int> allowed;
    // Allows three sets of ten glyphs, from 48, 18 and 176, and below them the letters of the
    // text, plain or with 128 added.
    for (int d = 0; d < 10; d++)
        for (int base : {int('0'), 18, 176})
            allowed.insert(base + d);
    for (char c : std::string("KESTRANE")) {
        allowed.insert(c);
        allowed.insert(c + 128);
    }
    std::string lastText;
    int frames = 0;
    // The limit keeps an effect that does not end from hanging the test; the check after the loop
    // then fails.
    while (R_MatrixEffectRunning() && frames < 2000) {
        Frame();
        frames++;
        std::map<int, int> letters;  // x -> glyph
        for (const Glyph& g : Record::glyphs) {
            if (g.y >= 8 * 150)
                continue;  // not the effect's
            ASSERT_TRUE(allowed.count(g.num)) << g.num << " at frame " << frames;
            ASSERT_EQ((g.x - 8) % 8, 0);
            ASSERT_EQ(g.y % 8, 0);
            // The mask removes the added 128, so 203 becomes 75, a 'K'. The digit glyphs come out
            // below 'A' and are not taken for letters.
            if ((g.num & 0x7F) >= 'A')
                letters[g.x] = g.num & 0x7F;
        }
        // Frames without letters leave the text alone, so it ends up as the last one that was
        // visible. The map is ordered by x, so the letters read left to right whatever the order
        // of drawing.
        if (!letters.empty()) {
            lastText.clear();
            for (auto [x, c] : letters)
                lastText += char(c);
        }
    }
    EXPECT_FALSE(R_MatrixEffectRunning());
    EXPECT_EQ(lastText, "KESTRANE");
    EXPECT_GT(frames, 900);
    // The second start did not save the hidden value.
    EXPECT_STREQ(Cvar_VariableString("crosshair"), "3");
}

}  // namespace
