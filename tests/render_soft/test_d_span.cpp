// The span drawers, the z spans and the sky on small buffers.
#include "client/client.h"
#include "model/model.h"
#include "render_soft/d_init.h"
#include "render_soft/d_sky.h"
#include "render_soft/d_span.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_main.h"
#include "render_soft/vid_soft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int W = 64, ROWS = 4;
constexpr int TW = 64, TH = 8;

class SpanTest : public ::testing::Test {
protected:
    std::vector<uint8_t> screen = std::vector<uint8_t>(W * ROWS, 0xEE);
    std::vector<int16_t> zbuffer = std::vector<int16_t>(W * ROWS, 0);
    // The texture in an allocation of exactly its size: a read outside it is caught.
    std::unique_ptr<uint8_t[]> texels = std::make_unique<uint8_t[]>(TW * TH);
    ScreenSpan spans[4];

    void SetUp() override
    {
        d_raster = RasterContext{};
        d_raster.viewBuffer = screen.data();
        for (int y = 0; y < ROWS; y++) {
            d_raster.rowOffsets[y] = y * W;
            d_raster.zRows[y] = zbuffer.data() + y * W;
        }
        for (int i = 0; i < TW * TH; i++)
            texels[size_t(i)] = uint8_t(i % TW + 100 * (i / TW >= 4));  // column, +100 on the lower rows
        r_stage.spans = spans;
        d_gradients = SpanGradients{};
        SpanGradients& g = d_gradients;
        // 1/z = 1 everywhere (z = 65536): s/z and t/z in texels are s and t themselves.
        g.ziOrigin = 1;
        g.sDivZOrigin = 0.5f;
        g.sDivZStepU = 1;
        g.tDivZOrigin = 2.5f;
        g.texels = texels.get();
        g.texelsWidth = TW;
        g.sExtent = (TW << 16) - 1;
        g.tExtent = (TH << 16) - 1;
    }
    void Span(int i, int u, int v, int count, int next = -1) { spans[i] = ScreenSpan{u, v, count, next}; }
};

TEST_F(SpanTest, EveryPixelTakesItsOwnTexelAcrossSegments)
{
    for (auto drawer : {D_DrawTexturedSpans8, D_DrawTexturedSpans16}) {
        for (int count : {1, 2, 7, 8, 9, 15, 16, 17, 33, 60}) {
            std::fill(screen.begin(), screen.end(), 0xEE);
            Span(0, 2, 1, count);
            drawer(spans);
            for (int x = 0; x < W; x++) {
                const int want = x >= 2 && x < 2 + count ? x : 0xEE;
                ASSERT_EQ(screen[size_t(W + x)], want) << count << " pixel " << x;
            }
            EXPECT_EQ(screen[0], 0xEE);  // row 0 untouched
        }
    }
}

TEST_F(SpanTest, CoordinatesOutsideTheImageAreClamped)
{
    SpanGradients& g = d_gradients;
    struct {
        float sOrigin, sStep, tOrigin;
        int first, last;  // texels at the span's ends
    } cases[] = {
        {-1000, 0, 2.5f, 0, 0},          // left of the image
        {5000, 0, 2.5f, TW - 1, TW - 1},  // right of it
        {0.5f, 100, 2.5f, 0, TW - 1},    // running far off the right
        {0.5f, 1000, 2.5f, 0, 0},        // past the integer range: the indefinite value clamps low
        {0.5f, 1, -50, 0, 49},           // above: row 0
        {0.5f, 1, 500, 100, 149},        // below: the last row
    };
    for (auto c : cases) {
        for (auto drawer : {D_DrawTexturedSpans8, D_DrawTexturedSpans16}) {
            g.sDivZOrigin = c.sOrigin;
            g.sDivZStepU = c.sStep;
            g.tDivZOrigin = c.tOrigin;
            Span(0, 0, 0, 50);
            drawer(spans);
            EXPECT_EQ(screen[0], c.first) << c.sOrigin << " " << c.tOrigin;
            EXPECT_EQ(screen[49], c.last) << c.sOrigin << " " << c.tOrigin;
        }
    }
    // 1/z of zero or NaN gives no defined coordinate: still inside the image.
    g.ziOrigin = 0;
    Span(0, 0, 0, 20);
    D_DrawTexturedSpans16(spans);
    g.ziOrigin = std::nanf("");
    D_DrawTexturedSpans8(spans);
}

TEST_F(SpanTest, DepthIsOneOverZInTheHighHalf)
{
    SpanGradients& g = d_gradients;
    auto want = [&](int u, int v, int i) {
        const float zi = g.ziOrigin + float(v) * g.ziStepV + float(u) * g.ziStepU;
        const uint32_t start = uint32_t(int32_t(zi * 2147483648.0f));
        const uint32_t step = uint32_t(int32_t(g.ziStepU * 2147483648.0f));
        return int16_t(uint16_t((start + step * uint32_t(i)) >> 16));
    };
    // An odd start and an odd length.
    g.ziOrigin = 0.01f;
    g.ziStepU = 0.0001f;
    g.ziStepV = 0;
    Span(0, 3, 0, 7);
    D_WriteSpanDepth(spans);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(zbuffer[size_t(3 + i)], want(3, 0, i)) << i;
    EXPECT_EQ(zbuffer[2], 0);
    EXPECT_EQ(zbuffer[10], 0);

    // Row 1 nearer than 0.5 gets 0x4000 throughout; row 2 after it steps again.
    g.ziOrigin = 0.9f;
    g.ziStepV = -0.25f;
    Span(1, 0, 1, 5, 2);
    Span(2, 10, 2, 4);
    D_WriteSpanDepth(&spans[1]);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(zbuffer[size_t(W + i)], 0x4000) << i;
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(zbuffer[size_t(2 * W + 10 + i)], want(10, 2, i)) << i;
    EXPECT_NE(zbuffer[size_t(2 * W + 10)], zbuffer[size_t(2 * W + 13)]);
}


TEST(Sky, TimeScrollsWithAPeriodOf512Seconds)
{
    cl.time = 512.5;
    R_SetSkyFrame();
    EXPECT_FLOAT_EQ(r_skyTime, 0.5f);
    cl.time = 100.25;
    R_SetSkyFrame();
    EXPECT_FLOAT_EQ(r_skyTime, 100.25f);
    cl.time = 0;
}

TEST(Sky, FrontLayerCoversTheBackButWhereItIsZero)
{
    alignas(16) static uint8_t block[sizeof(MipTexture) + 256 * 128];
    auto* t = reinterpret_cast<MipTexture*>(block);
    *t = MipTexture{};
    t->width = 256;
    t->height = 128;
    t->mipOffsets[0] = sizeof(MipTexture);
    uint8_t* p = block + sizeof(MipTexture);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 256; x++)
            p[y * 256 + x] = x < 128 ? uint8_t((x + y) % 3 == 0 ? 0 : 10) : uint8_t(200 + (y & 7));
    R_BuildSkyLayers(t);
    cl.time = 0;
    R_SetSkyFrame();
    R_ComposeSky();
    for (int y = 0; y < 128; y += 9)
        for (int x = 0; x < 128; x += 7)
            EXPECT_EQ(r_skySource[y][x], (x + y) % 3 == 0 ? 200 + (y & 7) : 10) << x << "," << y;
    // Half a second later the front has moved 4 texels over the back.
    cl.time = 0.5;
    R_SetSkyFrame();
    R_ComposeSky();
    EXPECT_EQ(r_skySource[0][0], ((0 + 4) + (0 + 4)) % 3 == 0 ? 200 : 10);
    // A sky of another size is tiled, never read beyond its texels.
    std::vector<uint8_t> small(sizeof(MipTexture) + 16 * 8 + 16);
    auto* s = reinterpret_cast<MipTexture*>(small.data());
    *s = MipTexture{};
    s->width = 16;
    s->height = 8;
    s->mipOffsets[0] = sizeof(MipTexture);
    R_BuildSkyLayers(s);
    cl.time = 0;
}

TEST_F(SpanTest, SkySpansOfThirtyThreePixels)
{
    cl.time = 3;
    R_SetSkyFrame();
    r_refdef.viewRect = ViewRect{0, 0, W, ROWS, nullptr};
    vid.width = W;
    vid.height = ROWS;
    for (int i = 0; i < 3; i++)
        r_frame.forward[i] = r_frame.right[i] = r_frame.up[i] = 0;
    r_frame.forward[0] = 1;
    r_frame.right[1] = -1;
    r_frame.up[2] = 1;
    for (int y = 0; y < SKY_SIZE; y++)
        for (int x = 0; x < SKY_SIZE; x++)
            r_skySource[y][x] = uint8_t(x ^ (y << 1));
    Span(0, 5, 2, 33);
    D_DrawSkySpans(spans);
    // The first and the 33rd pixel come straight from their own directions.
    for (int u : {5, 37}) {
        int32_t s, t;
        D_SkyPixelToTexel(float(u), 2, s, t);
        EXPECT_EQ(screen[size_t(2 * W + u)], r_skySource[(t >> 16) & 127][(s >> 16) & 127]) << u;
    }
    EXPECT_EQ(screen[size_t(2 * W + 4)], 0xEE);
    EXPECT_EQ(screen[size_t(2 * W + 38)], 0xEE);
    vid = VideoDefinition{};
    cl.time = 0;
}

}  // namespace
