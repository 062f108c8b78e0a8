// The 3-D view of both GL programs: screenshots of fixed views of the render test map,
// probed where the world, its lighting, a model, the weapon and the sky must show, and the
// same frames of kestrane-gl and kestrane-d3d8 compared.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top row first
    bool ok() const { return width > 0; }
    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// The screenshots are uncompressed 24-bit TGA, rows bottom first.
Image ReadScreenshot(const std::string& path)
{
    Image img;
    std::string d = ReadFile(path);
    if (d.size() < 18 || d[2] != 2 || uint8_t(d[16]) != 24)
        return img;
    int w = uint8_t(d[12]) | uint8_t(d[13]) << 8, h = uint8_t(d[14]) | uint8_t(d[15]) << 8;
    size_t start = 18 + uint8_t(d[0]);
    if (d.size() < start + size_t(w) * h * 3)
        return img;
    img.width = w;
    img.height = h;
    img.rgb.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const char* p = &d[start + (size_t(h - 1 - y) * w + x) * 3];
            uint8_t* o = &img.rgb[(size_t(y) * w + x) * 3];
            o[0] = uint8_t(p[2]);
            o[1] = uint8_t(p[1]);
            o[2] = uint8_t(p[0]);
        }
    return img;
}

// Mean colour of a square of side 2r + 1 around (x, y).
std::array<double, 3> Mean(const Image& img, int x, int y, int r = 3)
{
    std::array<double, 3> m{0, 0, 0};
    int n = 0;
    for (int j = y - r; j <= y + r; j++)
        for (int i = x - r; i <= x + r; i++) {
            for (int c = 0; c < 3; c++)
                m[c] += img.At(i, j)[c];
            n++;
        }
    for (double& v : m)
        v /= n;
    return m;
}

double Brightness(const std::array<double, 3>& c) { return (c[0] + c[1] + c[2]) / 3; }
double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

double Psnr(const Image& a, const Image& b)
{
    double se = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) {
        double d = double(a.rgb[i]) - b.rgb[i];
        se += d * d;
    }
    double mse = se / double(a.rgb.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Where the view of t_render shows what (320 x 240 window, eye at the player start).
constexpr int FAR_WALL_X = 160, FAR_WALL_Y = 70;  // the far wall, beside the fluttering light
constexpr int SIDE_WALL_X = 40, SIDE_WALL_Y = 80;  // the dark north wall near the eye
constexpr int MODEL_X = 160, MODEL_Y = 130;        // the ammo box
constexpr int WEAPON_X = 210, WEAPON_Y = 170;
constexpr int SKY_X = 160, SKY_Y = 10;
constexpr int LIGHT_EDGE_X = 90, LIGHT_EDGE_Y = 70;  // where the lit patch of the far wall ends

enum Shot { LIT0, LIT1, LIT2, LIT3, LIGHTMAP, FULLBRIGHT, NO_ENTITIES, OLD_SKY, NUM_SHOTS };

struct RenderRun {
    ProgramResult result;
    std::string log;
    std::vector<Image> shots;
};

// One run of a program through every view. Game time steps 0.05 s a frame however fast
// the program runs, so the first four frames fall in consecutive tenths of a second, where
// the fluttering light style always changes.
RenderRun RunViews(const std::string& program, int port)
{
    std::string script = "host_framerate 0.05\ncon_notifytime 0\ncrosshair 0\ngl_flashblend 0\n" + Waits(40) +
                         "screenshot\n";
    for (int i = 0; i < 3; i++)
        script += Waits(2) + "screenshot\n";
    // kestrane-d3d7 has two texture units, so it draws the world's faces at once (gl_texsort
    // 0), light and texture together whatever r_lightmap says; the lightmaps alone need the
    // sorted path.
    bool direct = program == "kestrane-d3d7";
    script += std::string(direct ? "gl_texsort 1\n" : "") + "r_lightmap 1\n" + Waits(3) + "screenshot\nr_lightmap 0\n" +
              (direct ? "gl_texsort 0\n" : "");
    script += "r_fullbright 1\n" + Waits(3) + "screenshot\nr_fullbright 0\n";
    script += "r_drawentities 0\n" + Waits(3) + "screenshot\nr_drawentities 1\n";
    script += "r_oldsky 1\n" + Waits(3) + "screenshot\n";
    script += "sky\nsky nosuch\nsky a/../b\npointfile\nr_speeds 1\nwait\nr_speeds 0\ncl_confirmquit 0\nquit\n";
    RenderRun run;
    std::string base = MakeGameBase();
    WriteFile(base + "/zu1/e2e.cfg", script);
    run.result = RunProgram(program,
                            {"-noassocdem", "-noiplog", "-basedir", base, "-port", std::to_string(port), "-condebug",
                             "-window", "-width", "320", "-height", "240", "+map", "t_render", "+exec", "e2e.cfg"},
                            "", 120);
    run.log = ReadFile(base + "/zu1/dvconsole.log");
    for (int i = 0; i < NUM_SHOTS; i++) {
        char name[64];
        snprintf(name, sizeof name, "/zu1/drevo%04d.tga", i);
        run.shots.push_back(ReadScreenshot(base + name));
    }
    return run;
}

// Each program runs once for the whole set.
const RenderRun& Views(const std::string& program)
{
    static std::map<std::string, RenderRun> runs;
    auto it = runs.find(program);
    if (it == runs.end())
        it = runs.emplace(program, RunViews(program, program == "kestrane-gl" ? 27991 : program == "kestrane-d3d8" ? 27992 : 27993)).first;
    return it->second;
}

// kestrane-d3d8 blends its lightmaps as twice texture x light, so a strongly lit wall
// outshines its texture; kestrane-gl and kestrane-d3d7 store the light inverted through the
// gamma table and blend texture x light, never above the texture, so a strong light
// saturates there.
bool Overbright(const std::string& program) { return program == "kestrane-d3d8"; }

class RenderViews : public testing::TestWithParam<const char*> {
protected:
    const RenderRun& run() { return Views(GetParam()); }
    void SetUp() override
    {
        const RenderRun& r = run();
        ASSERT_EQ(r.result.status, 0) << r.result.output << r.log;
        for (int i = 0; i < NUM_SHOTS; i++)
            ASSERT_TRUE(r.shots[i].ok()) << "screenshot " << i << "\n" << r.log;
        ASSERT_EQ(r.shots[0].width, 320);
    }
};

TEST_P(RenderViews, WorldIsTexturedAndLit)
{
    const RenderRun& r = run();
    auto wall = Mean(r.shots[LIT0], FAR_WALL_X, FAR_WALL_Y);
    EXPECT_GT(wall[0], wall[1] + 40) << "brick red on the far wall";
    auto side = Mean(r.shots[LIT0], SIDE_WALL_X, SIDE_WALL_Y);
    if (Overbright(GetParam()))
        EXPECT_GT(Brightness(wall), 2 * Brightness(side)) << "the lit wall outshines the dark one";
    else
        EXPECT_NEAR(Brightness(wall), Brightness(Mean(r.shots[FULLBRIGHT], FAR_WALL_X, FAR_WALL_Y)), 4)
            << "the lit wall shows its texture as it is";
}

TEST_P(RenderViews, LightmapOnlyIsGreyAndFullbrightIsFlat)
{
    const RenderRun& r = run();
    for (auto [x, y] : {std::pair{FAR_WALL_X, FAR_WALL_Y}, std::pair{SIDE_WALL_X, SIDE_WALL_Y}}) {
        const uint8_t* p = r.shots[LIGHTMAP].At(x, y);
        EXPECT_NEAR(p[0], p[1], 2) << x << "," << y;
        EXPECT_NEAR(p[1], p[2], 2) << x << "," << y;
    }
    EXPECT_GT(Brightness(Mean(r.shots[LIGHTMAP], FAR_WALL_X, FAR_WALL_Y)),
              Brightness(Mean(r.shots[LIGHTMAP], SIDE_WALL_X, SIDE_WALL_Y)) + 50);
    if (!Overbright(GetParam()))
        return;
    // Without light the dark wall shows its texture as it is, the lit one no brighter.
    auto side = Mean(r.shots[FULLBRIGHT], SIDE_WALL_X, SIDE_WALL_Y);
    EXPECT_GT(Brightness(side), 2 * Brightness(Mean(r.shots[LIT0], SIDE_WALL_X, SIDE_WALL_Y)));
    EXPECT_LT(Brightness(Mean(r.shots[FULLBRIGHT], FAR_WALL_X, FAR_WALL_Y)),
              Brightness(Mean(r.shots[LIT0], FAR_WALL_X, FAR_WALL_Y)));
}

TEST_P(RenderViews, FlickeringStyleChangesTheWallBetweenFrames)
{
    const RenderRun& r = run();
    int changes = 0;
    std::string seen;
    // Where kestrane-gl's light saturates mid-wall, the flutter shows at the patch's edge.
    int x = Overbright(GetParam()) ? FAR_WALL_X : LIGHT_EDGE_X,
        y = Overbright(GetParam()) ? FAR_WALL_Y : LIGHT_EDGE_Y;
    for (int i = LIT0; i < LIT3; i++) {
        double d = Distance(Mean(r.shots[i], x, y), Mean(r.shots[i + 1], x, y));
        seen += std::to_string(d) + " ";
        if (d > 6)
            changes++;
    }
    EXPECT_GE(changes, 2) << seen;
}

TEST_P(RenderViews, ModelsGoWithDrawEntitiesOff)
{
    const RenderRun& r = run();
    auto model = Mean(r.shots[LIT0], MODEL_X, MODEL_Y, 2);
    auto floor = Mean(r.shots[NO_ENTITIES], MODEL_X, MODEL_Y, 2);
    EXPECT_GT(Distance(model, floor), 30) << "the ammo box is drawn, and gone without entities";
    EXPECT_GT(Distance(Mean(r.shots[LIT0], WEAPON_X, WEAPON_Y), Mean(r.shots[NO_ENTITIES], WEAPON_X, WEAPON_Y)), 30)
        << "the weapon likewise";
}

TEST_P(RenderViews, SkyBoxFromTheWorldKeyAndTheOldSky)
{
    const RenderRun& r = run();
    auto box = Mean(r.shots[LIT0], SKY_X, SKY_Y, 2);
    // The top of the dusk box's east face: a violet sky.
    EXPECT_GT(box[2], box[1] + 25);
    EXPECT_GT(box[0], box[1] + 15);
    EXPECT_GT(Distance(box, Mean(r.shots[OLD_SKY], SKY_X, SKY_Y, 2)), 30) << "r_oldsky draws the map's own sky";
    EXPECT_TRUE(Has(r.log, "\"sky\" is \"dusk\"\n")) << r.log;
    EXPECT_TRUE(Has(r.log, "Couldn't load gfx/env/nosuchrt.tga\n")) << r.log;
    EXPECT_TRUE(Has(r.log, "Bad sky name \"a/../b\"\n")) << r.log;
}

TEST_P(RenderViews, CommandsAndSpeedsPrint)
{
    const RenderRun& r = run();
    EXPECT_TRUE(Has(r.log, "couldn't open maps/t_render.pts\n")) << r.log;
    EXPECT_TRUE(Has(r.log, " ms  ")) << r.log;
    EXPECT_TRUE(Has(r.log, " wpoly ")) << r.log;
    EXPECT_FALSE(Has(r.log, "ERROR")) << r.log;
}

// The start map from its player start: the pool in the hall's corner turns see-through
// with r_wateralpha, and the map's point file is read.
TEST_P(RenderViews, StartMapWaterAlphaAndPointFile)
{
    std::string base = MakeGameBase();
    std::string script = "host_framerate 0.05\ncon_notifytime 0\ncrosshair 0\n" + Waits(30) +
                         "screenshot\nr_wateralpha 0.3\n" + Waits(3) + "screenshot\npointfile\ncl_confirmquit 0\nquit\n";
    WriteFile(base + "/zu1/e2e.cfg", script);
    ProgramResult result = RunProgram(GetParam(),
                                      {"-noassocdem", "-noiplog", "-basedir", base, "-port", "27994", "-condebug",
                                       "-window", "-width", "320", "-height", "240", "+map", "start", "+exec", "e2e.cfg"},
                                      "", 120);
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(result.status, 0) << result.output << log;
    Image opaque = ReadScreenshot(base + "/zu1/drevo0000.tga"), clear = ReadScreenshot(base + "/zu1/drevo0001.tga");
    ASSERT_TRUE(opaque.ok() && clear.ok()) << log;
    auto water = Mean(opaque, 10, 160, 2);
    EXPECT_GT(water[2], water[0] + 30) << "the pool's surface is blue";
    EXPECT_GT(Distance(water, Mean(clear, 10, 160, 2)), 60) << "and shows the pool's floor through it";
    EXPECT_TRUE(Has(log, "Reading maps/start.pts...\n")) << log;
    EXPECT_TRUE(Has(log, "20 points read\n")) << log;
}

INSTANTIATE_TEST_SUITE_P(GLPrograms, RenderViews, testing::Values("kestrane-gl", "kestrane-d3d8", "kestrane-d3d7"));

// The same views through both back ends, at the same game times. They differ mostly where
// textures are minified far off (the two pick and filter mip levels apart); the old sky
// scrolls with real time, so its frame differs more. Where lightmaps show, the two blend
// them apart (see Overbright): the lit frames agree less, the lightmap alone not at all.
TEST(RenderCompare, GLAndDirect3D8FramesAgree)
{
    const RenderRun& gl = Views("kestrane-gl");
    const RenderRun& d3d = Views("kestrane-d3d8");
    ASSERT_EQ(gl.result.status, 0) << gl.log;
    ASSERT_EQ(d3d.result.status, 0) << d3d.log;
    const char* names[NUM_SHOTS] = {"lit", "lit+1", "lit+2", "lit+3", "lightmap", "fullbright", "no entities",
                                    "old sky"};
    for (int i = 0; i < NUM_SHOTS; i++) {
        ASSERT_TRUE(gl.shots[i].ok() && d3d.shots[i].ok());
        ASSERT_EQ(gl.shots[i].rgb.size(), d3d.shots[i].rgb.size());
        double psnr = Psnr(gl.shots[i], d3d.shots[i]);
        printf("PSNR %-12s %.1f dB\n", names[i], psnr);
        if (i == LIGHTMAP)
            continue;
        double floor = i == FULLBRIGHT ? 30 : 18;
        EXPECT_GT(psnr, floor) << names[i];
    }
}

// kestrane-d3d7 against the other two: the rasteriser of kestrane-d3d8 with the lightmaps of
// kestrane-gl (stored inverted, see Overbright), and gamma through the light tables rather
// than a device ramp, which shades the models (and the weapon) apart.
void CompareWithDirect3D7(const char* other, double floor)
{
    const RenderRun& a = Views(other);
    const RenderRun& b = Views("kestrane-d3d7");
    ASSERT_EQ(a.result.status, 0) << a.log;
    ASSERT_EQ(b.result.status, 0) << b.log;
    const char* names[NUM_SHOTS] = {"lit", "lit+1", "lit+2", "lit+3", "lightmap", "fullbright", "no entities",
                                    "old sky"};
    for (int i = 0; i < NUM_SHOTS; i++) {
        ASSERT_TRUE(a.shots[i].ok() && b.shots[i].ok());
        ASSERT_EQ(a.shots[i].rgb.size(), b.shots[i].rgb.size());
        double psnr = Psnr(a.shots[i], b.shots[i]);
        printf("PSNR %s / kestrane-d3d7 %-12s %.1f dB\n", other, names[i], psnr);
        if (i == LIGHTMAP || i == OLD_SKY)
            continue;
        EXPECT_GT(psnr, floor) << names[i];
    }
}

TEST(RenderCompare, GLAndDirect3D7FramesAgree) { CompareWithDirect3D7("kestrane-gl", 24); }
TEST(RenderCompare, Direct3D8AndDirect3D7FramesAgree) { CompareWithDirect3D7("kestrane-d3d8", 20); }

// ---- kestrane-gl's own forms ----

struct GLShot {
    ProgramResult result;
    std::string base, log;
    std::vector<Image> shots;
};

// kestrane-gl on a map with extra switches, running a script after the first 40 frames
// (those of the lit view of RunViews); the screenshots it took, in order.
GLShot RunGL(const std::string& map, const std::vector<std::string>& switches, const std::string& script, int port,
             bool sized = true)
{
    GLShot run;
    run.base = MakeGameBase();
    WriteFile(run.base + "/zu1/e2e.cfg", "host_framerate 0.05\ncon_notifytime 0\ncrosshair 0\ngl_flashblend 0\n" +
                                             Waits(40) + script + "cl_confirmquit 0\nquit\n");
    std::vector<std::string> args = {"-noassocdem", "-noiplog", "-basedir", run.base, "-port", std::to_string(port),
                                     "-condebug"};
    // A size on the command line locks the mode.
    if (sized)
        args.insert(args.end(), {"-window", "-width", "320", "-height", "240"});
    args.insert(args.end(), switches.begin(), switches.end());
    for (const char* a : {"+map", map.c_str(), "+exec", "e2e.cfg"})
        args.push_back(a);
    run.result = RunProgram("kestrane-gl", args, "", 120);
    run.log = ReadFile(run.base + "/zu1/dvconsole.log");
    for (int i = 0;; i++) {
        char name[64];
        snprintf(name, sizeof name, "/zu1/drevo%04d.tga", i);
        Image img = ReadScreenshot(run.base + name);
        if (!img.ok())
            break;
        run.shots.push_back(img);
    }
    return run;
}

// Mesa lists neither the shared palette nor SGIS multitexture: -8bit changes nothing, and
// the direct world path draws in two passes what the sorted one draws.
TEST(GLSystemForms, EightBitTexsortZeroAndGl11DrawTheSameView)
{
    const RenderRun& plain = Views("kestrane-gl");
    ASSERT_EQ(plain.result.status, 0) << plain.log;
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::string script;
        double psnr;
    };
    const Case cases[] = {{"-8bit", {"-8bit"}, "", 99},
                          {"gl_texsort 0", {}, "gl_texsort 0\nwait\n", 40},
                          {"-gl11", {"-gl11"}, "", 99}};
    int port = 27995;
    for (const Case& c : cases) {
        GLShot run = RunGL("t_render", c.switches, c.script + "screenshot\n", port++);
        ASSERT_EQ(run.result.status, 0) << c.name << run.result.output << run.log;
        ASSERT_EQ(run.shots.size(), 1u) << c.name << run.log;
        double psnr = Psnr(plain.shots[LIT0], run.shots[0]);
        printf("PSNR %-12s %.1f dB\n", c.name, psnr);
        EXPECT_GE(psnr, c.psnr) << c.name;
        EXPECT_FALSE(Has(run.log, "8-bit GL extensions enabled.")) << c.name;
        EXPECT_FALSE(Has(run.log, "Multitexture extensions found.")) << c.name;
    }
}

TEST(GLSystemForms, EnvmapWritesSixViewsAndTimerefreshTimesItsFrames)
{
    GLShot run = RunGL("t_render", {}, "envmap\nwait\ntimerefresh\nwait\ndisconnect\nwait\ntimerefresh\nwait\n", 27998);
    ASSERT_EQ(run.result.status, 0) << run.result.output << run.log;
    for (int i = 0; i < 6; i++) {
        std::string env = ReadFile(run.base + "/zu1/env" + std::to_string(i) + ".rgb");
        EXPECT_EQ(env.size(), 262144u) << i;
    }
    // Each view looks elsewhere.
    EXPECT_NE(ReadFile(run.base + "/zu1/env0.rgb"), ReadFile(run.base + "/zu1/env2.rgb"));
    size_t first = run.log.find(" seconds (");
    ASSERT_NE(first, std::string::npos) << run.log;
    EXPECT_TRUE(Has(run.log.substr(first), " fps)\n"));
    EXPECT_EQ(run.log.find(" seconds (", first + 1), std::string::npos) << "nothing while disconnected";
}

// A new window size through vid_restart keeps the context, so every texture stays.
TEST(GLSystemForms, VideoRestartKeepsTheTextures)
{
    GLShot run = RunGL("t_render", {}, "vid_width 400\nvid_height 300\nvid_fullscreen 0\nvid_restart\n" + Waits(5) +
                       "screenshot\n", 27993, false);
    ASSERT_EQ(run.result.status, 0) << run.result.output << run.log;
    ASSERT_EQ(run.shots.size(), 1u) << run.log;
    ASSERT_EQ(run.shots[0].width, 400);
    auto wall = Mean(run.shots[0], FAR_WALL_X * 400 / 320, FAR_WALL_Y * 300 / 240);
    EXPECT_GT(wall[0], wall[1] + 40) << "brick red on the far wall";
    EXPECT_FALSE(Has(run.log, "ERROR")) << run.log;
}

// Two players on the network test map, each recording a demo; the deathmatch starts face
// across the room, so one of them has the other in view. Played back with scr_autoid the
// name shows over that player; without it the frame has none.
TEST(GLSystemForms, DemoShowsTheOtherPlayersName)
{
    std::string serverBase = MakeGameBase();
    RunningProgram server;
    ASSERT_TRUE(StartProgram(&server, "kestrane-gl",
                             {"-dedicated", "-noassocdem", "-noiplog", "-basedir", serverBase, "-ip", "127.0.0.1",
                              "-port", "28051", "+developer", "1", "+maxplayers", "2", "+deathmatch", "1", "+map",
                              "t_net"}));
    for (int i = 0; i < 300 && !Has(ProgramOutput(server), "Server spawned.\n"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Has(ProgramOutput(server), "Server spawned.\n")) {
        FinishProgram(server, 5);
        FAIL() << ProgramOutput(server);
    }

    const char* names[2] = {"alpha", "bravo"};
    std::string bases[2];
    RunningProgram clients[2];
    for (int i = 0; i < 2; i++) {
        bases[i] = MakeGameBase();
        // At most 50 frames a second, so the 200 frames recorded cover more of the demo than
        // the 2 s that playback shows.
        WriteFile(bases[i] + "/zu1/e2e.cfg", "ks_maxfps 50\n" + Waits(250) + "record seen\n" + Waits(200) +
                                                 "stop\n" + Waits(10) + "cl_confirmquit 0\nquit\n");
        ASSERT_TRUE(StartProgram(&clients[i], "kestrane-gl",
                                 {"-noassocdem", "-noiplog", "-basedir", bases[i], "-ip", "127.0.0.1", "-port",
                                  std::to_string(28052 + i), "-window", "-width", "320", "-height", "240", "+_cl_name",
                                  names[i], "+connect", "127.0.0.1:28051", "+exec", "e2e.cfg"}));
    }
    for (RunningProgram& c : clients)
        EXPECT_EQ(FinishProgram(c, 90).status, 0);
    if (write(server.stdinFd, "quit\n", 5) != 5)
        ADD_FAILURE() << "server input";
    FinishProgram(server, 30);

    int withNames = 0;
    for (int i = 0; i < 2; i++) {
        ASSERT_GT(ReadFile(bases[i] + "/zu1/seen.dem").size(), 1000u) << names[i];
        Image frames[2];
        for (int autoid = 0; autoid < 2; autoid++) {
            WriteFile(bases[i] + "/zu1/play.cfg", "host_framerate 0.05\ncon_notifytime 0\ncrosshair 0\nscr_autoid " +
                                                      std::to_string(autoid) + "\nplaydemo seen\n" + Waits(40) +
                                                      "screenshot\ncl_confirmquit 0\nquit\n");
            ProgramResult r = RunProgram("kestrane-gl",
                                         {"-noassocdem", "-noiplog", "-basedir", bases[i], "-port",
                                          std::to_string(28054 + i), "-window", "-width", "320", "-height", "240",
                                          "+exec", "play.cfg"},
                                         "", 60);
            ASSERT_EQ(r.status, 0) << r.output;
            char shot[64];
            snprintf(shot, sizeof shot, "/zu1/drevo%04d.tga", autoid);
            frames[autoid] = ReadScreenshot(bases[i] + shot);
            ASSERT_TRUE(frames[autoid].ok()) << names[i] << " " << autoid;
        }
        int changed = 0;
        for (size_t k = 0; k < frames[0].rgb.size(); k += 3)
            changed += frames[0].rgb[k] != frames[1].rgb[k] || frames[0].rgb[k + 1] != frames[1].rgb[k + 1];
        printf("%s's demo: %d pixels differ with names\n", names[i], changed);
        withNames += changed > 20;
    }
    EXPECT_GE(withNames, 1) << "one player sees the other's name";
}

// The pool of the start map with its surface see-through and its fluttering light held:
// with r_waterwarp its floor sways from frame to frame; without it the floor stands still.
TEST(GLSystemForms, WaterWarpMovesWhatLiesUnderWater)
{
    GLShot run = RunGL("start", {},
                       "r_wateralpha 0\nr_fullbright 1\nwait\nwait\nscreenshot\nwait\nwait\nscreenshot\nr_waterwarp 1\nwait\nwait\n"
                       "screenshot\n" +
                           Waits(5) + "screenshot\n",
                       27999);
    ASSERT_EQ(run.result.status, 0) << run.result.output << run.log;
    ASSERT_EQ(run.shots.size(), 4u) << run.log;
    double still = 0, swaying = 0;
    for (int y = 142; y < 164; y += 3)
        for (int x = 4; x < 56; x += 4) {
            still += Distance(Mean(run.shots[0], x, y, 1), Mean(run.shots[1], x, y, 1));
            swaying += Distance(Mean(run.shots[2], x, y, 1), Mean(run.shots[3], x, y, 1));
        }
    EXPECT_LT(still, 1);
    EXPECT_GT(swaying, 50);
}

}  // namespace
