// The 3-D view of the three GL programs: screenshots of fixed views of the render test map,
// probed where the world, its lighting, a model, the weapon and the sky must show, and the
// same frames of kestrane-gl, kestrane-d3d8 and kestrane-d3d7 compared.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
    script += "r_lightmap 1\n" + Waits(3) + "screenshot\nr_lightmap 0\n";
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
    EXPECT_GT(Brightness(wall), 2 * Brightness(side)) << "the lit wall outshines the dark one";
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
    for (int i = LIT0; i < LIT3; i++) {
        double d = Distance(Mean(r.shots[i], FAR_WALL_X, FAR_WALL_Y), Mean(r.shots[i + 1], FAR_WALL_X, FAR_WALL_Y));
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

// The same views through two back ends, at the same game times. They differ mostly where
// textures are minified far off (the back ends pick and filter mip levels apart); the old
// sky scrolls with real time, so its frame differs more.
void CompareViews(const char* first, const char* second, double floor, double skyFloor)
{
    const RenderRun& a = Views(first);
    const RenderRun& b = Views(second);
    ASSERT_EQ(a.result.status, 0) << a.log;
    ASSERT_EQ(b.result.status, 0) << b.log;
    const char* names[NUM_SHOTS] = {"lit", "lit+1", "lit+2", "lit+3", "lightmap", "fullbright", "no entities",
                                    "old sky"};
    for (int i = 0; i < NUM_SHOTS; i++) {
        ASSERT_TRUE(a.shots[i].ok() && b.shots[i].ok());
        ASSERT_EQ(a.shots[i].rgb.size(), b.shots[i].rgb.size());
        double psnr = Psnr(a.shots[i], b.shots[i]);
        printf("PSNR %s / %s %-12s %.1f dB\n", first, second, names[i], psnr);
        EXPECT_GT(psnr, i == OLD_SKY ? skyFloor : floor) << names[i];
    }
}

TEST(RenderCompare, GLAndDirect3D8FramesAgree) { CompareViews("kestrane-gl", "kestrane-d3d8", 30, 18); }

// The Direct3D 7 device draws through the same rasteriser as the Direct3D 8 one. Its gamma
// reaches the models' light through the gamma table rather than a device ramp, which shades
// them (and the weapon) apart; without entities the world agrees as closely as the others.
void CompareWithDirect3D7(const char* other)
{
    CompareViews(other, "kestrane-d3d7", 30, 18);
    const RenderRun& a = Views(other);
    const RenderRun& b = Views("kestrane-d3d7");
    ASSERT_TRUE(a.shots[NO_ENTITIES].ok() && b.shots[NO_ENTITIES].ok());
    EXPECT_GT(Psnr(a.shots[NO_ENTITIES], b.shots[NO_ENTITIES]), 45) << other;
}

TEST(RenderCompare, GLAndDirect3D7FramesAgree) { CompareWithDirect3D7("kestrane-gl"); }
TEST(RenderCompare, Direct3D8AndDirect3D7FramesAgree) { CompareWithDirect3D7("kestrane-d3d8"); }

}  // namespace
