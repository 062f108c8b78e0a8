// The particle plotter: the near limit, the z test and the right-hand bound.
#include <gtest/gtest.h>

#include <vector>

#include "client/particles.h"
#include "render_soft/d_init.h"
#include "render_soft/r_main.h"
#include "render_soft/r_part.h"

namespace {

// The buffer is twice as wide as the view, so columns 32 to 63 show any pixel drawn past the right
// edge.
constexpr int W = 64, H = 48, VIEW_W = 32;

class Plot : public ::testing::Test {
protected:
    std::vector<uint8_t> screen = std::vector<uint8_t>(W * H, 0);
    std::vector<int16_t> zbuffer = std::vector<int16_t>(W * H, 0);
    Particle p{};
    void SetUp() override
    {
        d_raster = RasterContext{};
        d_raster.viewBuffer = screen.data();
        d_raster.viewRowBytes = d_raster.zWidth = W;
        for (int y = 0; y < H; y++) {
            d_raster.rowOffsets[y] = y * W;
            d_raster.zRows[y] = zbuffer.data() + y * W;
        }
        d_raster.pixMin = 1;
        d_raster.pixMax = 3;
        d_raster.pixShift = 8;
        // The view is the left half of the buffer.
        d_raster.particleRight = VIEW_W - d_raster.pixMax;
        d_raster.particleBottom = H - d_raster.pixMax;
        r_frame = SoftFrameView{};
        const Vec3 fwd = {1, 0, 0}, right = {0, -1, 0}, up = {0, 0, 1};
        Vec_Copy(fwd, r_frame.forward);
        Vec_Copy(right, r_frame.right);
        Vec_Copy(up, r_frame.up);
        r_frame.xScaleShrink = r_frame.yScaleShrink = VIEW_W / 2.0f;
        r_frame.xCenter = VIEW_W / 2.0f;
        r_frame.yCenter = H / 2.0f;
        // Must follow the r_frame setup, since the scaled vectors are derived from those axes and
        // scales.
        R_DrawParticles();  // sets the plotter's scaled vectors; the pool is empty
        p.color = 42;
    }
    int Drawn() const
    {
        int n = 0;
        for (uint8_t c : screen)
            n += c == 42;
        return n;
    }
    // The viewer stands at the origin looking along +x, so x is the depth and a negative y lies to
    // the right.
    void At(float x, float y)
    {
        p.origin[0] = x;
        p.origin[1] = y;
        p.origin[2] = 0;
        D_PlotParticle(&p);
    }
};

TEST_F(Plot, NearerThanEightUnitsIsNotDrawn)
{
    At(7.9f, 0);
    EXPECT_EQ(Drawn(), 0);
    At(8, 0);
    EXPECT_GT(Drawn(), 0);
}

TEST_F(Plot, AnEqualDepthIsDrawnANearerOneIsNot)
{
    // The z buffer stores 32768 / depth, so larger is nearer: 16 units give 2048. A stored 2048
    // lets the particle through, 2049 hides it.
    const int32_t depth = int32_t(1.0f / 16 * 32768);
    std::fill(zbuffer.begin(), zbuffer.end(), int16_t(depth));
    At(16, 0);
    EXPECT_GT(Drawn(), 0);
    std::fill(screen.begin(), screen.end(), 0);
    std::fill(zbuffer.begin(), zbuffer.end(), int16_t(depth + 1));
    At(16, 0);
    EXPECT_EQ(Drawn(), 0);
}

TEST_F(Plot, SquaresNearTheRightEdgeStayInsideTheView)
{
    // At depth 8 the screen column is 16 - 2y, so the sweep runs from column 56 to 16 in
    // quarter-pixel steps and crosses the edge at y = -8.
    for (float y = -20; y <= 0; y += 0.125f)
        At(8, y);
    int outside = 0, lastColumn = 0;
    for (int row = 0; row < H; row++) {
        for (int x = VIEW_W; x < W; x++)
            outside += screen[size_t(row * W + x)] == 42;
        lastColumn += screen[size_t(row * W + VIEW_W - 1)] == 42;
    }
    EXPECT_EQ(outside, 0);
    // Column 31 must be reached, otherwise a bound that is too tight would pass as well.
    EXPECT_GT(lastColumn, 0);
}

}  // namespace
