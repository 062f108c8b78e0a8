// The frame pipeline's tables: the view rectangle, the per-map array sizes, the warp
// rectangle, the reports and the built-in tables.
#include "client/client.h"
#include "client/ui/sbar.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/memory.h"
#include "model/model.h"
#include "render_soft/d_init.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/vid_soft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Fixture around one 32 MB arena and one R_Init for the whole suite. Tests share the hunk, the
// console variables and the globals cl, vid and d_raster, so whatever a test changes has to be put
// back before the next one runs.
class RMainTest : public ::testing::Test {
protected:
    // Static storage, because Memory_Init hands this block to the hunk once and every test then
    // works inside it. It must not be resized after SetUpTestSuite.
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(32 << 20);
    static void SetUpTestSuite()
    {
        Memory_Init(memory.data(), (int)memory.size());
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cvar_RegisterVariable(&scr_viewsize, nullptr);
        Cvar_RegisterVariable(&cl_sbar, nullptr);
        // Heap-allocated and kept for the life of the process: registration takes a pointer, and
        // later tests still reach the variable by the name lcd_x.
        Cvar_RegisterVariable(new ConsoleVariable{"lcd_x", "0"}, nullptr);
        R_Init();
    }
    void SetUp() override { mark = Hunk_GetLowMark(); }
    // Rolling the hunk back to the mark from SetUp drops what the test allocated. The view
    // variables return to 100, 1 and 0, which tests that don't set them rely on.
    void TearDown() override
    {
        Hunk_FreeToLowMark(mark);
        Cvar_Set("viewsize", "100");
        Cvar_Set("cl_sbar", "1");
        Cvar_Set("lcd_x", "0");
        cl.intermission = 0;
        cl.worldmodel = nullptr;
    }
    int mark = 0;
};

TEST_F(RMainTest, ViewRectangleFollowsViewsize)
{
    // Size is viewsize percent of the input, centred in what the status bar leaves. For 30 at
    // 320x200 with 48 lines: width 96, height 60, x = (320 - 96) / 2 = 112, y = (152 - 60) / 2 =
    // 46. For 50 at 80x60 the 40 columns are raised to 96, so x = (80 - 96) / 2 = -8, and the
    // height stays limited to 60.
    struct Case {
        const char* viewsize;
        int intermission;
        const char* sbar;
        const char* lcd;
        int inWidth, inHeight, lines;
        ViewRect want;
    } cases[] = {
        {"100", 0, "1", "0", 320, 200, 48, {0, 0, 320, 152, nullptr}},
        {"110", 0, "1", "0", 320, 200, 24, {0, 0, 320, 176, nullptr}},
        {"120", 0, "1", "0", 320, 200, 0, {0, 0, 320, 200, nullptr}},
        {"30", 0, "1", "0", 320, 200, 48, {112, 46, 96, 60, nullptr}},
        {"50", 0, "1", "0", 640, 480, 48, {160, 96, 320, 240, nullptr}},
        {"100", 1, "1", "0", 320, 200, 48, {0, 0, 320, 200, nullptr}},  // intermission: whole screen
        {"100", 0, "0", "0", 320, 200, 48, {0, 0, 320, 200, nullptr}},  // bar drawn over the view
        {"100", 0, "1", "1", 320, 200, 48, {0, 0, 320, 76, nullptr}},   // lcd_x halves y and height
        {"50", 0, "1", "0", 80, 60, 0, {-8, 0, 96, 60, nullptr}},       // widened to 96, size follows
        {"55", 0, "1", "0", 300, 200, 0, {70, 45, 160, 110, nullptr}},  // 165 & ~7, 110 even
    };
    for (const Case& c : cases) {
        Cvar_Set("viewsize", c.viewsize);
        Cvar_Set("cl_sbar", c.sbar);
        Cvar_Set("lcd_x", c.lcd);
        // Set again for every row, since the intermission row would otherwise give the rows after
        // it the whole screen.
        cl.intermission = c.intermission;
        ViewRect out{};
        R_ComputeViewRect(ViewRect{0, 0, c.inWidth, c.inHeight, nullptr}, out, c.lines);
        EXPECT_EQ(out.x, c.want.x) << c.viewsize << " " << c.inWidth;
        EXPECT_EQ(out.y, c.want.y) << c.viewsize << " " << c.inWidth;
        EXPECT_EQ(out.width, c.want.width) << c.viewsize << " " << c.inWidth;
        EXPECT_EQ(out.height, c.want.height) << c.viewsize << " " << c.inWidth;
    }
}

TEST_F(RMainTest, UnderwaterRectangleFitsTheWarpBuffer)
{
    ViewRect rect{};
    int lines = 48;
    float aspect = 1.0f;
    R_WarpViewRect(640, 480, rect, lines, aspect);
    // 320/640 scales 480 to 240, then 200/240 scales 320 to 266.
    EXPECT_EQ(rect.width, 266);
    EXPECT_EQ(rect.height, 200);
    // The bar lines shrink by the same factor as the height: 48 * 200 / 480 = 20.
    EXPECT_EQ(lines, 20);
    // The float sizes before truncation, 266.67 by 200, enter the ratio. Here it comes to 0.75 *
    // 1.3333, about 1, because both axes were scaled alike.
    EXPECT_NEAR(aspect, (200.0f / 266.6667f) * (640.0f / 480.0f), 1e-4);
    // The view rectangle taken from it then drops to a multiple of 8.
    Cvar_Set("cl_sbar", "1");
    ViewRect view{};
    R_ComputeViewRect(rect, view, lines);
    // 266 with its low three bits cleared is 264. This needs viewsize 100, the value TearDown
    // leaves behind.
    EXPECT_EQ(view.width, 264);

    lines = 48;
    aspect = 1.0f;
    R_WarpViewRect(320, 200, rect, lines, aspect);
    // A picture that already fits the 320x200 buffer keeps its size, and the bar lines and the
    // aspect stay as passed in.
    EXPECT_EQ(rect.width, 320);
    EXPECT_EQ(lines, 48);
    EXPECT_EQ(aspect, 1.0f);
}

TEST_F(RMainTest, PerMapArraysOnTheHunkOnlyAboveTheStaticSizes)
{
    // Requests up to 2400 edges and 800 surfaces get the static arrays at their full size, even
    // for 0. One more of either moves that array to the hunk with exactly the requested count.
    struct Case {
        const char* edges;
        const char* surfaces;
        int edgeCount, surfaceCount;
        bool edgesOnHunk, surfacesOnHunk;
    } cases[] = {
        {"0", "0", 2400, 800, false, false},
        {"2400", "800", 2400, 800, false, false},
        {"2401", "801", 2401, 801, true, true},
        {"100000", "100000", 100000, 100000, true, true},
    };
    for (const Case& c : cases) {
        Cvar_Set("r_maxedges", c.edges);
        Cvar_Set("r_maxsurfs", c.surfaces);
        // Measured before R_PrepareNewMap so that the difference afterwards is what this one call
        // took from the hunk.
        int before = Hunk_GetLowMark();
        R_PrepareNewMap();
        EXPECT_EQ(R_EdgeCapacity(), c.edgeCount) << c.edges;
        EXPECT_EQ(R_SurfaceCapacity(), c.surfaceCount) << c.surfaces;
        EXPECT_EQ(R_EdgesOnHunk(), c.edgesOnHunk) << c.edges;
        EXPECT_EQ(R_SurfacesOnHunk(), c.surfacesOnHunk) << c.surfaces;
        size_t used = size_t(Hunk_GetLowMark() - before);
        // The hunk block for edges holds R_EDGE_SENTINELS entries beyond the capacity that
        // R_EdgeCapacity reports. Leaving them out of the size would make the upper bound below
        // fail or hide an undersized block.
        size_t want = (c.edgesOnHunk ? sizeof(ScreenEdge) * size_t(c.edgeCount + R_EDGE_SENTINELS) : 0) +
                      (c.surfacesOnHunk ? sizeof(ScanSurface) * size_t(c.surfaceCount) : 0);
        EXPECT_GE(used, want);
        // Less than 64 bytes of overhead is allowed for both allocations together. With the static
        // arrays want is 0, so anything sizeable on the hunk fails here.
        EXPECT_LT(used, want + 64);
        // Released every round. At the size limits checked below, the last row takes about 3.6 MB
        // of edges and 6.4 MB of surfaces.
        Hunk_FreeToLowMark(before);
    }
    // 100000 of each, the defaults, stay compact on a 64-bit host.
    EXPECT_LE(sizeof(ScreenEdge), 36u);
    EXPECT_LE(sizeof(ScanSurface), 64u);
}

TEST_F(RMainTest, ReportsAndBuiltInTables)
{
    // The report is two thirds of the shortage, rounded down: 5 gives 10 / 3 = 3, and 1 gives 0.
    struct {
        int shortEdges, report;
    } reports[] = {{5, 3}, {1, 0}, {2, 1}, {0, 0}, {300, 200}};
    for (auto r : reports)
        EXPECT_EQ(R_EdgesShortReport(r.shortEdges), r.report) << r.shortEdges;

    EXPECT_EQ(r_turbulenceTables[0][0], 0x80000);
    // A table holds offset plus sine with 128 entries to the period, so entry 32 is the crest and
    // entry 96 the trough. The crest is twice the amplitude, 0x100000. The expected value repeats
    // the formula because truncation can drop the result by one, and the checks against round
    // numbers allow a difference of 2.
    EXPECT_EQ(r_turbulenceTables[0][32], int(std::trunc((1 + std::sin(32 * 6.28318f / 128)) * 0x80000)));
    EXPECT_NEAR(r_turbulenceTables[0][32], 0x100000, 2);
    EXPECT_NEAR(r_turbulenceTables[0][96], 0, 2);
    EXPECT_EQ(r_turbulenceTables[1][0], 3);
    EXPECT_EQ(r_turbulenceTables[1][32], int(std::trunc((1 + std::sin(32 * 6.28318f / 128)) * 3)));
    EXPECT_EQ(r_turbulenceTables[1][96], 0);

    // The checker of each mip level: 255 where (column < half) equals (row < half).
    ASSERT_NE(r_notexture, nullptr);
    EXPECT_EQ(r_notexture->width, 16u);
    for (int m = 0; m < MIP_LEVELS; m++) {
        // Level 0 is 16 wide with half 8, level 1 is 8 wide with half 4. The indices below hit the
        // first pixel of each quadrant and then the last pixel of the level; at level 0 they are
        // 0, 8, 128, 136 and 255.
        const int size = 16 >> m, half = size / 2;
        const uint8_t* p = MipTexture_Pixels(r_notexture, m);
        EXPECT_EQ(p[0], 255) << m;
        EXPECT_EQ(p[half], 0) << m;
        EXPECT_EQ(p[half * size], 0) << m;
        EXPECT_EQ(p[half * size + half], 255) << m;
        EXPECT_EQ(p[size * size - 1], 255) << m;
    }
    // The 25 variables, with the two sizes raised at start-up.
    for (const char* name : {"r_draworder", "r_speeds", "r_timegraph", "r_graphheight", "r_drawflat", "r_ambient",
                             "r_clearcolor", "r_waterwarp", "r_fullbright", "r_drawentities", "r_drawviewmodel",
                             "r_truegunangle", "r_polymodelstats", "r_dspeeds", "r_reportsurfout", "r_maxsurfs",
                             "r_numsurfs", "r_reportedgeout", "r_maxedges", "r_numedges", "r_aliastransbase",
                             "r_aliastransadj", "r_interpolate_animation", "r_interpolate_transform",
                             "r_interpolate_weapon"})
        EXPECT_NE(Cvar_FindVar(name), nullptr) << name;
    EXPECT_TRUE(Cmd_Exists("timerefresh"));
}

TEST_F(RMainTest, LineGraphNeverWritesAboveTheScreen)
{
    // A view of 40x30 at the top of a buffer that holds exactly its rows.
    std::vector<uint8_t> pixels(40 * 30, 7);
    vid.buffer = pixels.data();
    vid.rowBytes = 40;
    vid.width = 40;
    vid.height = 30;
    // Both the video definition and the raster context point into the local vector, so both are
    // cleared at the end of the test, before it is destroyed.
    d_raster.viewBuffer = pixels.data();
    d_raster.viewRowBytes = 40;
    r_refdef.viewRect = ViewRect{0, 0, 40, 30, nullptr};
    // Far taller than the 30 rows. Without a limit the bar would climb from row 28 past the start
    // of the buffer.
    Cvar_Set("r_graphheight", "100000");
    R_DrawLineGraph(5, 28, 3);
    EXPECT_EQ(pixels[28 * 40 + 5], 0xFF);
    EXPECT_EQ(pixels[27 * 40 + 5], 0x30);
    EXPECT_EQ(pixels[1 * 40 + 5], 0x30);  // the bar reaches the top and stops there
    EXPECT_EQ(pixels[0 * 40 + 5], 7);
    Cvar_Set("r_graphheight", "10");
    vid = VideoDefinition{};
    d_raster.viewBuffer = nullptr;
}

}  // namespace
