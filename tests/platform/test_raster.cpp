// The software rasteriser on an 8 x 8 target: coverage, depth, blending, fog, alpha test
// and two texture stages, checked against values worked out by hand.
#include "platform/raster/raster.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int W = 8, H = 8;

struct Target {
    std::vector<uint32_t> color = std::vector<uint32_t>(W * H, 0xFF000000u);
    std::vector<float> depth = std::vector<float>(W * H, 1.0f);
    RasterTarget Get()
    {
        RasterTarget t;
        t.width = W, t.height = H, t.color = color.data(), t.depth = depth.data(), t.clip = {0, 0, W, H};
        return t;
    }
    uint32_t At(int x, int y) const { return color[y * W + x]; }
};

RasterVertex V(float x, float y, float z, uint32_t color, float s = 0, float t = 0, float fog = 1)
{
    return {x, y, z, 1.0f, color, fog, {{s, t}, {s, t}}};
}

// The whole target as two clockwise triangles with texture coordinates 0..1.
void Quad(Target& t, const RasterState& s, float z, uint32_t color, float fog = 1)
{
    RasterTarget rt = t.Get();
    Raster_DrawTriangle(rt, s, V(0, 0, z, color, 0, 0, fog), V(W, 0, z, color, 1, 0, fog), V(W, H, z, color, 1, 1, fog));
    Raster_DrawTriangle(rt, s, V(0, 0, z, color, 0, 0, fog), V(W, H, z, color, 1, 1, fog), V(0, H, z, color, 0, 1, fog));
}

RasterState Untextured()
{
    RasterState s;
    s.cull = RASTER_CULL_NONE;
    s.stages[0].colorOp = RASTER_OP_SELECTARG1;
    s.stages[0].colorArg1 = RASTER_ARG_DIFFUSE;
    s.stages[0].alphaOp = RASTER_OP_SELECTARG1;
    s.stages[0].alphaArg1 = RASTER_ARG_DIFFUSE;
    return s;
}

TEST(Raster, CoversPixelCentresOnceAndCulls)
{
    Target t;
    RasterState s = Untextured();
    // Additive blending shows a pixel drawn twice along the shared diagonal.
    s.blend = true;
    s.srcBlend = s.dstBlend = RASTER_BLEND_ONE;
    s.depthTest = false;
    Quad(t, s, 0.5f, 0xFF404040u);
    for (int i = 0; i < W * H; i++)
        ASSERT_EQ(t.color[i], 0xFF404040u) << "pixel " << i;

    // A triangle over the left half of pixel centres x < 4 only.
    Target half;
    RasterState plain = Untextured();
    RasterTarget rt = half.Get();
    Raster_DrawTriangle(rt, plain, V(0, 0, 0, 0xFFFF0000u), V(4, 0, 0, 0xFFFF0000u), V(4, 8, 0, 0xFFFF0000u));
    EXPECT_EQ(half.At(3, 0), 0xFFFF0000u);
    EXPECT_EQ(half.At(3, 6), 0xFFFF0000u);
    EXPECT_EQ(half.At(3, 7), 0xFF000000u);  // left of the edge x = y / 2
    EXPECT_EQ(half.At(0, 7), 0xFF000000u);  // below the diagonal
    EXPECT_EQ(half.At(4, 0), 0xFF000000u);

    // Clockwise on the screen is culled by CW culling, kept by CCW culling.
    Target culled;
    RasterState cw = Untextured();
    cw.cull = RASTER_CULL_CW;
    Quad(culled, cw, 0, 0xFFFFFFFFu);
    EXPECT_EQ(culled.At(4, 4), 0xFF000000u);
    cw.cull = RASTER_CULL_CCW;
    Quad(culled, cw, 0, 0xFFFFFFFFu);
    EXPECT_EQ(culled.At(4, 4), 0xFFFFFFFFu);
}

TEST(Raster, DepthTestAndWrite)
{
    Target t;
    RasterState s = Untextured();
    Quad(t, s, 0.5f, 0xFFFF0000u);
    Quad(t, s, 0.7f, 0xFF00FF00u);  // behind: rejected
    EXPECT_EQ(t.At(2, 5), 0xFFFF0000u);
    EXPECT_FLOAT_EQ(t.depth[5 * W + 2], 0.5f);
    s.depthWrite = false;
    Quad(t, s, 0.3f, 0xFF0000FFu);  // in front, but leaves the depth alone
    EXPECT_EQ(t.At(2, 5), 0xFF0000FFu);
    EXPECT_FLOAT_EQ(t.depth[5 * W + 2], 0.5f);
    s.depthFunc = RASTER_CMP_GREATER;
    Quad(t, s, 0.6f, 0xFFFFFFFFu);
    EXPECT_EQ(t.At(2, 5), 0xFFFFFFFFu);
}

TEST(Raster, BlendsFogsAndAlphaTests)
{
    // Source alpha 128 over (0, 0, 200): red 255 * 128/255 = 128, blue 200 * 127/255 = 99.6.
    Target t;
    for (auto& c : t.color)
        c = 0xFF0000C8u;
    RasterState s = Untextured();
    s.blend = true;
    s.srcBlend = RASTER_BLEND_SRCALPHA;
    s.dstBlend = RASTER_BLEND_INVSRCALPHA;
    Quad(t, s, 0.5f, 0x80FF0000u);
    EXPECT_EQ(t.At(1, 1) & 0xFFFFFF, 0x800064u);

    // Fog factor 0.25 towards blue: white becomes (64, 64, 255).
    Target f;
    RasterState fog = Untextured();
    fog.fog = true;
    fog.fogColor = 0xFF0000FFu;
    Quad(f, fog, 0.5f, 0xFFFFFFFFu, 0.25f);
    EXPECT_EQ(f.At(6, 2), 0xFF4040FFu);

    // Alpha 170 fails "greater than 170"; 171 passes.
    Target a;
    RasterState at = Untextured();
    at.alphaTest = true;
    at.alphaFunc = RASTER_CMP_GREATER;
    at.alphaRef = 170;
    Quad(a, at, 0.5f, 0xAAFFFFFFu);
    EXPECT_EQ(a.At(3, 3), 0xFF000000u);
    Quad(a, at, 0.5f, 0xABFFFFFFu);
    EXPECT_EQ(a.At(3, 3), 0xABFFFFFFu);
}

TEST(Raster, TwoTextureStages)
{
    // Texels left to right, top to bottom; the right-hand top texel is transparent.
    RasterTexture base{2, 2, {0xFFC86432u, 0x00FFFFFFu, 0xFF000000u, 0xFFFFFFFFu}};
    RasterTexture light{2, 2, {0xFF0A141Eu, 0xFF0A141Eu, 0xFF0A141Eu, 0xFF0A141Eu}};
    RasterState s;
    s.cull = RASTER_CULL_NONE;
    s.stages[0] = {&base, RASTER_OP_MODULATE, RASTER_ARG_TEXTURE, RASTER_ARG_DIFFUSE,
                   RASTER_OP_SELECTARG1, RASTER_ARG_TEXTURE, RASTER_ARG_DIFFUSE, 0, false, false, false};
    s.stages[1] = {&light, RASTER_OP_ADD, RASTER_ARG_TEXTURE, RASTER_ARG_CURRENT,
                   RASTER_OP_SELECTARG2, RASTER_ARG_TEXTURE, RASTER_ARG_CURRENT, 1, false, false, false};
    s.alphaTest = true;
    s.alphaFunc = RASTER_CMP_GREATER;
    s.alphaRef = 170;
    Target t;
    Quad(t, s, 0.5f, 0xFF80FFFFu);
    // (200, 100, 50) x (128, 255, 255) = (100.4, 100, 50), then + (10, 20, 30).
    EXPECT_EQ(t.At(1, 1), 0xFF6E7850u);
    EXPECT_EQ(t.At(6, 1), 0xFF000000u);  // alpha 0: tested away
    EXPECT_EQ(t.At(1, 6), 0xFF0A141Eu);  // black texel plus the second stage
    // White x (128, 255, 255) + (10, 20, 30): green and blue saturate.
    EXPECT_EQ(t.At(6, 6), 0xFF8AFFFFu);

    // Clamped addressing repeats the edge texel; wrapped addressing the opposite one.
    RasterStage wrap{&base};
    EXPECT_EQ(Raster_Sample(wrap, 1.25f, 0.25f), 0xFFC86432u);
    RasterStage clamp{&base};
    clamp.clampU = true;
    EXPECT_EQ(Raster_Sample(clamp, 1.25f, 0.25f), 0x00FFFFFFu);
    // Bilinear halfway down the left column: (200, 100, 50) and black.
    RasterStage linear{&base};
    linear.linear = true;
    EXPECT_EQ(Raster_Sample(linear, 0.25f, 0.5f), 0xFF643219u);
}

}  // namespace
