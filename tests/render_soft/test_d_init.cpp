// The rasteriser's frame set-up and the tables rebuilt on a view or mode change.
#include <gtest/gtest.h>

#include <vector>

#include "client/view.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/memory.h"
#include "render_soft/d_init.h"
#include "render_soft/d_span.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/vid_soft.h"
#include "tests/support/console_state.h"

namespace {

// Sets up the software rasteriser on plain buffers and checks the state that D_InitRasterizer,
// D_OnViewChanged and D_BeginFrame leave in d_raster. SetUp clears the globals, registers the
// variables and describes a 640x480 mode; each test then changes vid, r_frame, r_refdef or a
// variable and calls the function again, because the derived tables and limits follow only on such
// a call. The 4 MB arena is shared by the tests and handed to Memory_Init afresh for each one.
class RasterTest : public ::testing::Test {
protected:
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(4 << 20);
    std::vector<uint8_t> frame = std::vector<uint8_t>(size_t(800 * 600));
    std::vector<uint8_t> warp = std::vector<uint8_t>(size_t(WARP_BUFFER_WIDTH * WARP_BUFFER_HEIGHT));
    std::vector<int16_t> zbuffer = std::vector<int16_t>(size_t(640 * 480));

    void SetUp() override
    {
        ForgetCommandsAndVariables();
        Memory_Init(memory.data(), int(memory.size()));
        d_raster = RasterContext{};
        r_frame = SoftFrameView{};
        // The zone that held last test's texts is gone: register from the defaults again.
        d_subdiv16.string = "1";
        d_mipcap.string = "0";
        d_mipscale.string = "1";
        D_InitRasterizer();
        RememberVariableTexts();
        // A 640x480 mode with 800 bytes a row, the view below a status bar.
        vid = {.buffer = frame.data(), .rowBytes = 800, .width = 640, .height = 480};
        // The buffers are attached after the reset of d_raster and r_frame above, which would
        // otherwise wipe these pointers.
        d_raster.zBuffer = zbuffer.data();
        r_frame.warpBuffer = warp.data();
        r_frame.pixelAspect = 1;
        r_frame.xScale = 320;
        r_frame.yScale = 240;
        r_refdef.viewRect = {8, 4, 624, 432, nullptr};
    }
};

TEST_F(RasterTest, InitRegistersTheVariablesAndSetsTheBackEnd)
{
    const struct {
        const char* name;
        const char* value;
        int archive;
    } vars[] = {{"d_subdiv16", "1", 0}, {"d_mipcap", "0", 1}, {"d_mipscale", "1", 0}};
    for (const auto& v : vars) {
        ConsoleVariable* c = Cvar_FindVar(v.name);
        ASSERT_NE(c, nullptr) << v.name;
        EXPECT_STREQ(c->string, v.value);
        EXPECT_EQ(c->archive, v.archive) << v.name;
    }
    EXPECT_EQ(d_raster.pixelBytes, 1);
    EXPECT_FLOAT_EQ(d_raster.aliasScale, 1.0f);
    EXPECT_TRUE(d_raster.aliasRecursiveSubdivision);
}

TEST_F(RasterTest, ViewChangeBuildsRowAndZTables)
{
    D_OnViewChanged();
    EXPECT_EQ(d_raster.zWidth, 640);
    // Depth values are 16 bits wide, so a row of 640 takes 1280 bytes; zRows counts in elements,
    // hence y * 640 below.
    EXPECT_EQ(d_raster.zRowBytes, 1280);
    // The larger of xScale 320 and yScale 240 is taken; with yScale raised to 400 further down,
    // the factor becomes 400.
    EXPECT_FLOAT_EQ(d_raster.mipScaleFactor, 320);
    for (int y : {0, 1, 239, 479}) {
        EXPECT_EQ(d_raster.rowOffsets[y], y * 800);
        EXPECT_EQ(d_raster.zRows[y], zbuffer.data() + y * 640);
    }
    EXPECT_EQ(d_raster.rowOffsets[480], 0);  // rows below the mode are left alone

    // While warping the rows are those of the 320-wide warp buffer; the z rows stay.
    r_frame.warping = true;
    r_frame.yScale = 400;
    D_OnViewChanged();
    EXPECT_EQ(d_raster.rowOffsets[199], 199 * 320);
    EXPECT_EQ(d_raster.zRows[199], zbuffer.data() + 199 * 640);
    EXPECT_FLOAT_EQ(d_raster.mipScaleFactor, 400);
}

TEST_F(RasterTest, TablesStopAtTheirSizeAndWithoutAZBuffer)
{
    std::vector<uint8_t> tall(size_t(2048 * 2));
    // A mode of 2048 rows asks for more than the tables hold, so filling must end at
    // MAX_RASTER_ROWS.
    vid = {.buffer = tall.data(), .rowBytes = 2, .width = 2, .height = 2048};
    d_raster.zBuffer = nullptr;
    D_OnViewChanged();
    EXPECT_EQ(d_raster.rowOffsets[MAX_RASTER_ROWS - 1], (MAX_RASTER_ROWS - 1) * 2);
    // With no z buffer the row pointers have to be null, not offsets counted from a null base.
    EXPECT_EQ(d_raster.zRows[MAX_RASTER_ROWS - 1], nullptr);
}

TEST_F(RasterTest, ParticleLimitsFollowTheViewWidthAndAspect)
{
    // The expected values fit pixMin = width / 320 and pixMax = width / 80, cut to whole numbers
    // and at least 1: width 96 gives 1 and 1, width 1280 gives 4 and 16. The last two rows bracket
    // the aspect limit: 1.4 keeps the shift at 0, 1.5 makes it 1.
    const struct {
        int width;
        float aspect;
        int pixMin, pixMax, pixShift, yAspectShift;
    } cases[] = {
        {320, 1.0f, 1, 4, 7, 0}, {640, 1.0f, 2, 8, 6, 0}, {96, 1.0f, 1, 1, 8, 0},
        {1280, 1.0f, 4, 16, 4, 0}, {320, 1.4f, 1, 4, 7, 0}, {320, 1.5f, 1, 4, 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        r_refdef.viewRect = {16, 10, c.width, 200, nullptr};
        r_frame.pixelAspect = c.aspect;
        D_OnViewChanged();
        EXPECT_EQ(d_raster.pixMin, c.pixMin);
        EXPECT_EQ(d_raster.pixMax, c.pixMax);
        EXPECT_EQ(d_raster.pixShift, c.pixShift);
        EXPECT_EQ(d_raster.yAspectShift, c.yAspectShift);
        EXPECT_EQ(d_raster.viewX, 16);
        EXPECT_EQ(d_raster.viewY, 10);
        EXPECT_EQ(d_raster.particleRight, 16 + c.width - c.pixMax);
        // The limits leave room for the largest particle inside the view: at width 320 the right
        // one is 16 + 320 - 4 = 332, and at aspect 1.5 the bottom one is 210 - (4 << 1) = 202, as
        // particles are then twice as tall.
        EXPECT_EQ(d_raster.particleBottom, 10 + 200 - (c.pixMax << c.yAspectShift));
    }
}

TEST_F(RasterTest, FrameSetUpPicksBufferMipsAndDrawer)
{
    // The block is never filled in; the test needs only an aligned address to recognise as the
    // rover.
    alignas(8) char storage[16];
    auto* block = reinterpret_cast<SurfaceCacheBlock*>(storage);
    sc_rover = block;
    d_raster.cacheWrapped = true;
    D_BeginFrame();
    EXPECT_EQ(d_raster.viewBuffer, frame.data());
    EXPECT_EQ(d_raster.viewRowBytes, 800);
    EXPECT_EQ(d_raster.cacheRoverAtFrameStart, block);
    EXPECT_FALSE(d_raster.cacheWrapped);
    EXPECT_EQ(d_raster.spanDrawer, &D_DrawTexturedSpans16);
    // The rover is global and storage is local, so the pointer is cleared before it can outlive
    // the block.
    sc_rover = nullptr;

    r_frame.warping = true;
    Cvar_Set("d_subdiv16", "0");
    Cvar_Set("d_mipscale", "2");
    D_BeginFrame();
    EXPECT_EQ(d_raster.viewBuffer, warp.data());
    EXPECT_EQ(d_raster.viewRowBytes, WARP_BUFFER_WIDTH);
    EXPECT_EQ(d_raster.spanDrawer, &D_DrawTexturedSpans8);
    // d_mipscale multiplies base thresholds of 1, 0.4 and 0.2, so a scale of 2 gives 2, 0.8 and
    // 0.4.
    EXPECT_FLOAT_EQ(d_raster.mipThresholds[0], 2.0f);
    EXPECT_FLOAT_EQ(d_raster.mipThresholds[1], 0.8f);
    EXPECT_FLOAT_EQ(d_raster.mipThresholds[2], 0.4f);

    const struct {
        const char* cap;
        int minMip;
    } caps[] = {{"-1", 0}, {"0", 0}, {"2.9", 2}, {"3", 3}, {"5", 3}, {"99999999999", 3}, {"-99999999999", 0}};
    for (const auto& c : caps) {
        Cvar_Set("d_mipcap", c.cap);
        D_BeginFrame();
        EXPECT_EQ(d_raster.minMip, c.minMip) << c.cap;
    }
}

} // namespace
