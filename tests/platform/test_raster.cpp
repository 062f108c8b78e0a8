// The rasteriser on tiny targets: depth, blending, alpha test, culling, strips, the fill
// rule, clipping, perspective, mip levels, fog, 16-bit formats, clears, gamma and bands.
#include "platform/raster/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Vertex {
    float x, y, z;
    uint32_t color;
    float u, v;
};
const SrVertexLayout kLayout = SrLayoutXyz(false, true, 1);

// A target of w x h whose clip space is its pixels: (x, y) in pixels, z the depth 0..1.
struct Target {
    SrSurface color;
    SrDepthBuffer depth;
    SrState state;
    explicit Target(int w = 8, int h = 8, SrFormat format = SrFormat::XRGB8888)
    {
        SrSurfaceInit(&color, w, h, format);
        SrDepthInit(&depth, w, h, 24);
        SrStateDefaults(&state);
        state.lighting = false;
        state.cull = SR_CULL_NONE;
        state.stages[0].colorOp = SR_OP_SELECTARG1;
        state.stages[0].colorArg1 = SR_ARG_DIFFUSE;
        state.stages[0].alphaArg1 = SR_ARG_DIFFUSE;
        state.viewport = {0, 0, w, h, 0, 1};
        state.projection = SrIdentity();
        state.projection.m[0][0] = 2.0f / float(w);
        state.projection.m[1][1] = -2.0f / float(h);
        state.projection.m[3][0] = -1;
        state.projection.m[3][1] = 1;
        SrClear(&color, &depth, {0, 0, w, h}, SR_CLEAR_COLOR | SR_CLEAR_DEPTH, 0xFF000000u, 1.0f);
    }
    bool Draw(std::vector<Vertex> v, SrPrim prim = SrPrim::List, const std::vector<uint16_t>& idx = {})
    {
        return SrDraw(state, &color, &depth, kLayout, v.data(), uint32_t(v.size()), idx.empty() ? nullptr : idx.data(),
                      uint32_t(idx.size()), prim);
    }
    // The whole target as one clockwise fan.
    void Fill(float z, uint32_t c)
    {
        float w = float(color.width), h = float(color.height);
        Draw({{0, 0, z, c, 0, 0}, {w, 0, z, c, 1, 0}, {w, h, z, c, 1, 1}, {0, h, z, c, 0, 1}}, SrPrim::Fan);
    }
    uint32_t At(int x, int y) const { return SrUnpack(color.format, color.Row(y) + x * SrFormatBytes(color.format)); }
    int Count(uint32_t c) const
    {
        int n = 0;
        for (int y = 0; y < color.height; y++)
            for (int x = 0; x < color.width; x++)
                n += (At(x, y) & 0xFFFFFF) == (c & 0xFFFFFF);
        return n;
    }
};

TEST(Raster, DepthFunctionsAgainstTheStoredValue)
{
    struct Case {
        int func;
        bool less, equal, greater;  // passes when the new depth is below, at, above the stored one
    } cases[] = {
        {SR_CMP_NEVER, false, false, false},       {SR_CMP_LESS, true, false, false},
        {SR_CMP_EQUAL, false, true, false},        {SR_CMP_LESSEQUAL, true, true, false},
        {SR_CMP_GREATER, false, false, true},      {SR_CMP_NOTEQUAL, true, false, true},
        {SR_CMP_GREATEREQUAL, false, true, true},  {SR_CMP_ALWAYS, true, true, true},
    };
    for (const Case& c : cases) {
        const float news[3] = {0.25f, 0.5f, 0.75f};
        const bool pass[3] = {c.less, c.equal, c.greater};
        for (int k = 0; k < 3; k++) {
            Target t;
            t.state.zFunc = SR_CMP_ALWAYS;
            t.Fill(0.5f, 0xFF0000FFu);
            t.state.zFunc = c.func;
            t.Fill(news[k], 0xFFFF0000u);
            EXPECT_EQ(t.At(3, 3) == 0xFFFF0000u, pass[k]) << "func " << c.func << " new " << news[k];
            uint32_t stored = t.depth.values[3 * 8 + 3];
            EXPECT_EQ(stored, SrDepthQuantise(t.depth, pass[k] ? news[k] : 0.5f));
        }
    }
    // The write mask keeps the colour test but not the depth.
    Target m;
    m.Fill(0.5f, 0xFF0000FFu);
    m.state.zWrite = false;
    m.Fill(0.25f, 0xFFFF0000u);
    EXPECT_EQ(m.At(1, 1), 0xFFFF0000u);
    EXPECT_EQ(m.depth.values[9], SrDepthQuantise(m.depth, 0.5f));
    // A reversed range: z 0 lands at 1, z 1 at 0.5; GEQUAL keeps the nearer (larger) one.
    Target r;
    r.state.viewport.minZ = 1;
    r.state.viewport.maxZ = 0.5f;
    r.state.zFunc = SR_CMP_GREATEREQUAL;
    SrClear(&r.color, &r.depth, {0, 0, 8, 8}, SR_CLEAR_DEPTH, 0, 0.0f);
    r.Fill(1.0f, 0xFF0000FFu);  // at 0.5
    r.Fill(0.0f, 0xFF00FF00u);  // at 1: in front
    r.Fill(0.5f, 0xFFFF0000u);  // at 0.75: behind
    EXPECT_EQ(r.At(4, 4), 0xFF00FF00u);
    EXPECT_EQ(r.depth.values[4 * 8 + 4], SrDepthQuantise(r.depth, 1.0f));
}

TEST(Raster, BlendFactorPairs)
{
    struct Case {
        int src, dst;
        uint32_t s, d, expected;
    } cases[] = {
        // The pairs the renderers use.
        {SR_BLEND_SRCALPHA, SR_BLEND_INVSRCALPHA, 0x80FF0000u, 0xFF0000C8u, 0x80800064u},
        {SR_BLEND_DESTCOLOR, SR_BLEND_SRCCOLOR, 0xFF808080u, 0xFF4080C0u, 0xFF4080C0u},
        {SR_BLEND_ZERO, SR_BLEND_INVSRCCOLOR, 0xFF40C000u, 0xFF808080u, 0xFF602080u},
        {SR_BLEND_ONE, SR_BLEND_ONE, 0xFF802010u, 0xFF90E010u, 0xFFFFFF20u},
        {SR_BLEND_DESTCOLOR, SR_BLEND_ONE, 0xFF808080u, 0xFF4080C0u, 0xFF60C0FFu},
        {SR_BLEND_ONE, SR_BLEND_ZERO, 0x12345678u, 0xFFFFFFFFu, 0x12345678u},
        // The others, each once.
        {SR_BLEND_INVSRCCOLOR, SR_BLEND_ZERO, 0xFF00FF40u, 0xFF000000u, 0x00000030u},
        {SR_BLEND_DESTALPHA, SR_BLEND_INVDESTALPHA, 0xFFFFFFFFu, 0x40000000u, 0x70404040u},
        {SR_BLEND_INVDESTCOLOR, SR_BLEND_ZERO, 0xFFFFFFFFu, 0xFF00FF40u, 0x00FF00BFu},
        {SR_BLEND_SRCALPHASAT, SR_BLEND_ZERO, 0xC0FFFFFFu, 0x80000000u, 0xC07F7F7Fu},
    };
    // Through a stage and with no stage at all (the diffuse colour as it is).
    for (bool stage : {true, false})
    for (const Case& c : cases) {
        Target t(4, 4, SrFormat::ARGB8888);
        SrClear(&t.color, nullptr, {0, 0, 4, 4}, SR_CLEAR_COLOR, c.d, 1);
        if (!stage)
            t.state.stages[0].colorOp = SR_OP_DISABLE;
        t.state.zEnable = false;
        t.state.blend = true;
        t.state.srcBlend = c.src;
        t.state.dstBlend = c.dst;
        t.Fill(0, c.s);
        uint32_t got = t.At(2, 2);
        // Only the channels the case pins down.
        uint32_t mask = c.expected == 0x12345678u ? 0xFFFFFFFFu : 0x00FFFFFFu;
        if (c.src == SR_BLEND_DESTALPHA || c.src == SR_BLEND_SRCALPHASAT)
            mask = 0xFFFFFFFFu;
        EXPECT_EQ(got & mask, c.expected & mask) << "src " << c.src << " dst " << c.dst << (stage ? "" : " no stage");
    }
}

TEST(Raster, AlphaTestAtItsEdges)
{
    struct Case {
        int func, ref;
        uint32_t alpha;
        bool drawn;
    } cases[] = {
        {SR_CMP_GREATER, 169, 169, false}, {SR_CMP_GREATER, 169, 170, true},  {SR_CMP_GREATEREQUAL, 169, 169, true},
        {SR_CMP_LESS, 0, 0, false},        {SR_CMP_EQUAL, 255, 255, true},    {SR_CMP_NOTEQUAL, 255, 255, false},
        {SR_CMP_LESSEQUAL, 10, 11, false}, {SR_CMP_ALWAYS, 255, 0, true},     {SR_CMP_NEVER, 0, 255, false},
    };
    for (const Case& c : cases) {
        Target t;
        t.state.alphaTest = true;
        t.state.alphaFunc = c.func;
        t.state.alphaRef = c.ref;
        t.Fill(0.5f, c.alpha << 24 | 0xFFFFFF);
        EXPECT_EQ((t.At(5, 5) & 0xFFFFFF) == 0xFFFFFF, c.drawn) << c.func << " " << c.ref << " " << c.alpha;
        // A tested-away pixel leaves the depth alone too.
        EXPECT_EQ(t.depth.values[5 * 8 + 5] == SrDepthQuantise(t.depth, 0.5f), c.drawn);
    }
}

TEST(Raster, CullModesAndStripParity)
{
    const uint32_t c = 0xFFFFFFFFu;
    std::vector<Vertex> cw = {{0, 0, 0, c, 0, 0}, {8, 0, 0, c, 0, 0}, {0, 8, 0, c, 0, 0}};  // clockwise on screen
    std::vector<Vertex> ccw = {cw[0], cw[2], cw[1]};
    struct Case {
        int cull;
        bool cwDrawn, ccwDrawn;
    } cases[] = {{SR_CULL_NONE, true, true}, {SR_CULL_CW, false, true}, {SR_CULL_CCW, true, false}};
    for (const Case& k : cases) {
        Target a, b;
        a.state.cull = b.state.cull = k.cull;
        a.Draw(cw);
        b.Draw(ccw);
        EXPECT_EQ(a.At(1, 1) == c, k.cwDrawn) << k.cull;
        EXPECT_EQ(b.At(1, 1) == c, k.ccwDrawn) << k.cull;
    }
    // A 4-vertex strip is two triangles of the same facing: culling keeps both.
    Target s;
    s.state.cull = SR_CULL_CCW;
    s.Draw({{0, 0, 0, c, 0, 0}, {8, 0, 0, c, 0, 0}, {0, 8, 0, c, 0, 0}, {8, 8, 0, c, 0, 0}}, SrPrim::Strip);
    EXPECT_EQ(s.Count(c), 64);
    // The same through indices; an index past the vertices draws nothing at all.
    Target i;
    i.state.cull = SR_CULL_CCW;
    std::vector<Vertex> quad = {{0, 0, 0, c, 0, 0}, {8, 0, 0, c, 0, 0}, {0, 8, 0, c, 0, 0}, {8, 8, 0, c, 0, 0}};
    EXPECT_FALSE(i.Draw(quad, SrPrim::List, {0, 1, 2, 2, 1, 4}));
    EXPECT_EQ(i.Count(c), 0);
    EXPECT_TRUE(i.Draw(quad, SrPrim::List, {0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(i.Count(c), 64);
}

TEST(Raster, TopLeftRuleTouchesEveryPixelOnce)
{
    // Triangles sharing edges through pixel centres, added up: every pixel exactly once.
    const float xs[] = {0.5f, 3.5f, 8};
    const float ys[] = {0, 2.5f, 8};
    Target t;
    t.state.zEnable = false;
    t.state.blend = true;
    t.state.srcBlend = t.state.dstBlend = SR_BLEND_ONE;
    const uint32_t c = 0xFF101010u;
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++) {
            Vertex a{xs[i], ys[j], 0, c, 0, 0}, b{xs[i + 1], ys[j], 0, c, 0, 0};
            Vertex d{xs[i], ys[j + 1], 0, c, 0, 0}, e{xs[i + 1], ys[j + 1], 0, c, 0, 0};
            t.Draw({a, b, e, a, e, d});
        }
    // Column 0's centres lie on the left edge x 0.5, which owns them.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(t.At(x, y), 0xFF101010u) << x << "," << y;
    // A bottom edge through the centres of row 4 does not own them.
    Target b;
    b.Draw({{0, 0, 0, c, 0, 0}, {8, 0, 0, c, 0, 0}, {8, 4.5f, 0, c, 0, 0}, {0, 0, 0, c, 0, 0}, {8, 4.5f, 0, c, 0, 0},
            {0, 4.5f, 0, c, 0, 0}});
    EXPECT_EQ(b.At(2, 3), c);
    EXPECT_EQ(b.At(2, 4), 0xFF000000u);
}

TEST(Raster, ClipsAtTheNearPlaneAndAroundTheViewport)
{
    // A view-blend sized triangle far outside the viewport still covers all of it.
    Target v(8, 8);
    v.state.zEnable = false;
    v.state.viewport = {2, 2, 4, 4, 0, 1};
    const uint32_t c = 0xFF00FF00u;
    // In the viewport's own clip space.
    v.state.projection = SrIdentity();
    v.Draw({{-400, 400, 0.5f, c, 0, 0}, {400, 400, 0.5f, c, 0, 0}, {0, -400, 0.5f, c, 0, 0}});
    EXPECT_EQ(v.Count(c), 16);
    EXPECT_EQ(v.At(1, 1), 0xFF000000u);  // outside the viewport
    // A triangle crossing the near plane (z < 0 behind it): only the part in front is drawn.
    Target n(8, 8);
    n.state.zEnable = false;
    n.state.projection = SrIdentity();
    n.Draw({{-1, 1, -1, c, 0, 0}, {1, 1, 1, c, 0, 0}, {1, -1, 1, c, 0, 0}, {-1, 1, -1, c, 0, 0}, {1, -1, 1, c, 0, 0},
            {-1, -1, -1, c, 0, 0}});
    EXPECT_EQ(n.Count(c), 32);  // z crosses 0 at x = 0: the right half
    EXPECT_EQ(n.At(5, 3), c);
    EXPECT_EQ(n.At(2, 3), 0xFF000000u);
}

// A texture of w x h ARGB texels from a function of (x, y, level).
template <typename F>
void FillTexture(SrTexture* tex, F f)
{
    for (size_t l = 0; l < tex->levels.size(); l++) {
        SrSurface& s = tex->levels[l].surface;
        int pitch;
        uint8_t* p = SrLock(&s, &pitch);
        for (int y = 0; y < s.height; y++)
            for (int x = 0; x < s.width; x++)
                SrPack(s.format, p + y * pitch + x * SrFormatBytes(s.format), f(x, y, int(l)));
        SrUnlock(&s);
    }
}

// w = z, so x and y shrink with the distance; the depth is z / 2.
SrMatrix Perspective()
{
    SrMatrix p{};
    p.m[0][0] = 1;
    p.m[1][1] = 1;
    p.m[2][3] = 1;
    p.m[2][2] = 0.5f;
    return p;
}

void Textured(Target* t, SrTexture* tex, SrFilter filter, SrFilter mip)
{
    SrStage& s = t->state.stages[0];
    s.texture = tex;
    s.colorOp = s.alphaOp = SR_OP_SELECTARG1;
    s.colorArg1 = s.alphaArg1 = SR_ARG_TEXTURE;
    s.magFilter = s.minFilter = filter;
    s.mipFilter = mip;
    t->state.zEnable = false;
}

TEST(Raster, PerspectiveCorrectTexturing)
{
    // A floor quad receding from z = 1 (bottom) to z = 3 (top) under w = z; the texture is
    // red for u < 0.5 and blue beyond, u running along the depth.
    Target t(16, 16);
    SrTexture tex;
    SrTextureInit(&tex, 2, 1, 1, SrFormat::XRGB8888);
    FillTexture(&tex, [](int x, int, int) { return x == 0 ? 0xFFFF0000u : 0xFF0000FFu; });
    Textured(&t, &tex, SrFilter::Point, SrFilter::None);
    t.state.stages[0].addressU = t.state.stages[0].addressV = SR_ADDRESS_CLAMP;
    SrMatrix p{};
    p.m[0][0] = 1;  // x
    p.m[1][1] = 1;  // y
    p.m[2][3] = 1;  // w = z
    p.m[2][2] = 0.5f;
    t.state.projection = p;
    const uint32_t c = 0xFFFFFFFFu;
    // Vertices (x, y, z): screen y = y / z; the quad spans screen y from -1 (z 1) to 1/3 (z 3).
    std::vector<Vertex> q = {{-1, -1, 1, c, 0, 0}, {1, -1, 1, c, 0, 0}, {3, 1, 3, c, 1, 0}, {-3, 1, 3, c, 1, 0}};
    for (Vertex& v : q)
        v.u = v.z == 1 ? 0.0f : 1.0f;
    t.Draw(q, SrPrim::Fan);
    // u = 0.5 is half way in depth (z = 2), at screen y 0: pixel row 8 is the boundary. An
    // affine mapping would put it half way up the quad on screen, at row 10 (y = -1/3).
    EXPECT_EQ(t.At(8, 7), 0xFF0000FFu);
    EXPECT_EQ(t.At(8, 8), 0xFFFF0000u);
    EXPECT_EQ(t.At(8, 10), 0xFFFF0000u);
}

// A texture updated between two queued draws: the first draws what it was queued with,
// the second the new texels, as if each had been drawn at once.
TEST(Raster, QueuedDrawsKeepTheTexelsTheyWereQueuedWith)
{
    Target t(4, 2);
    SrTexture tex;
    SrTextureInit(&tex, 1, 1, 1, SrFormat::XRGB8888);
    FillTexture(&tex, [](int, int, int) { return 0xFFFF0000u; });
    Textured(&t, &tex, SrFilter::Point, SrFilter::None);
    const uint32_t c = 0xFFFFFFFFu;
    SrDefer(true);
    t.Draw({{0, 0, 0, c, 0, 0}, {2, 0, 0, c, 0, 0}, {2, 2, 0, c, 0, 0}, {0, 2, 0, c, 0, 0}}, SrPrim::Fan);
    FillTexture(&tex, [](int, int, int) { return 0xFF0000FFu; });
    t.Draw({{2, 0, 0, c, 0, 0}, {4, 0, 0, c, 0, 0}, {4, 2, 0, c, 0, 0}, {2, 2, 0, c, 0, 0}}, SrPrim::Fan);
    SrDefer(false);
    EXPECT_EQ(t.At(0, 0), 0xFFFF0000u);
    EXPECT_EQ(t.At(3, 1), 0xFF0000FFu);
}

TEST(Raster, MipLevelFromScreenDerivatives)
{
    const uint32_t colors[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu, 0xFF808080u};
    SrTexture tex;
    ASSERT_TRUE(SrTextureInit(&tex, 64, 64, 0, SrFormat::XRGB8888));
    ASSERT_EQ(tex.levels.size(), 7u);
    FillTexture(&tex, [&](int, int, int l) { return colors[l]; });
    struct Case {
        int size;
        SrFilter mip;
        uint32_t expected;
    } cases[] = {
        {64, SrFilter::Point, colors[0]}, {32, SrFilter::Point, colors[1]}, {16, SrFilter::Point, colors[2]},
        {16, SrFilter::None, colors[0]},  {24, SrFilter::Point, colors[1]},
        // Trilinear half way between levels 1 and 2 (64 texels over 2^1.5 * 16 pixels).
        {23, SrFilter::Linear, 0xFF007F80u},
    };
    for (const Case& k : cases) {
        Target t(64, 64);
        Textured(&t, &tex, SrFilter::Point, k.mip);
        float s = float(k.size);
        const uint32_t c = 0xFFFFFFFFu;
        t.Draw({{0, 0, 0, c, 0, 0}, {s, 0, 0, c, 1, 0}, {s, s, 0, c, 1, 1}, {0, s, 0, c, 0, 1}}, SrPrim::Fan);
        uint32_t got = t.At(k.size / 2, k.size / 2);
        if (k.mip == SrFilter::Linear) {
            EXPECT_NEAR(int(got & 255), 0x80, 24);
            EXPECT_NEAR(int((got >> 8) & 255), 0x7F, 24);
            EXPECT_EQ(got >> 16 & 255, 0u);
        } else {
            EXPECT_EQ(got, k.expected) << k.size;
        }
    }
    // A sampling copy follows the level's bytes after an unlock.
    FillTexture(&tex, [](int, int, int) { return 0xFF123456u; });
    EXPECT_EQ(SrTextureSampling(&tex, 3)[0], 0xFF123456u);
}

TEST(Raster, ShortRowsGiveTheGeneralPathsBytes)
{
    // The 2-D rows (one stage, texture only) against the same texture through a second
    // stage that passes it on, which takes the general path: the same bytes.
    SrTexture tex;
    SrTextureInit(&tex, 5, 3, 0, SrFormat::ARGB8888);
    FillTexture(&tex, [](int x, int y, int l) { return 0x80000000u | uint32_t(x * 50) << 16 | uint32_t(y * 90) << 8 | uint32_t(l * 60 + 7); });
    struct Case {
        SrFilter filter;
        int address;
        float s0, t0, s1, t1;
    } cases[] = {
        {SrFilter::Linear, SR_ADDRESS_WRAP, -0.3f, 0.1f, 1.7f, 0.9f}, {SrFilter::Linear, SR_ADDRESS_CLAMP, -0.3f, 0.1f, 1.7f, 2.9f},
        {SrFilter::Point, SR_ADDRESS_WRAP, 0, 0, 3, 2},               {SrFilter::Linear, SR_ADDRESS_WRAP, 1, 1, 0, 0},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> out[2];
        for (int general = 0; general < 2; general++) {
            Target t(16, 16, SrFormat::ARGB8888);
            Textured(&t, &tex, k.filter, SrFilter::None);
            t.state.stages[0].addressU = t.state.stages[0].addressV = k.address;
            t.state.alphaTest = true;
            t.state.alphaFunc = SR_CMP_GREATER;
            t.state.alphaRef = 100;
            if (general) {
                t.state.stages[1].colorOp = t.state.stages[1].alphaOp = SR_OP_SELECTARG1;
                t.state.stages[1].colorArg1 = t.state.stages[1].alphaArg1 = SR_ARG_CURRENT;
            }
            const uint32_t c = 0xFFFFFFFFu;
            t.Draw({{1, 2, 0, c, k.s0, k.t0}, {15, 2, 0, c, k.s1, k.t0}, {15, 13, 0, c, k.s1, k.t1}, {1, 13, 0, c, k.s0, k.t1}},
                   SrPrim::Fan);
            out[general] = t.color.bytes;
        }
        EXPECT_EQ(out[0], out[1]) << int(k.filter) << " " << k.address;
    }
}

TEST(Raster, FogFromEyeDepth)
{
    struct Case {
        int mode;
        float start, end, density, depth;
        uint32_t expected;
    } cases[] = {
        {SR_FOG_LINEAR, 50, 800, 1, 425, 0xFF80807Fu},    // half way: half fog colour
        {SR_FOG_LINEAR, 50, 800, 1, 10, 0xFFFFFF00u},     // before the start: none
        {SR_FOG_LINEAR, 50, 800, 1, 900, 0xFF0000FFu},    // past the end: all fog
        {SR_FOG_EXP, 0, 1, 0.01f, 68.916f, 0xFF80807Fu},  // e^-0.689 = 0.502
        {SR_FOG_EXP2, 0, 1, 0.01f, 83.016f, 0xFF80807Fu},
    };
    for (const Case& k : cases) {
        for (bool table : {true, false}) {
            Target t;
            t.state.zEnable = false;
            t.state.fog = true;
            (table ? t.state.fogTableMode : t.state.fogVertexMode) = k.mode;
            t.state.fogStart = k.start;
            t.state.fogEnd = k.end;
            t.state.fogDensity = k.density;
            t.state.fogColor = 0x000000FFu;
            // Eye depth is the view-space distance; the projection ignores z.
            t.state.view.m[3][2] = -k.depth;
            t.state.projection.m[2][2] = 0;
            t.Fill(0, 0xFFFFFF00u);
            EXPECT_EQ(t.At(4, 4), k.expected) << k.mode << " " << k.depth << (table ? " table" : " vertex");
        }
    }
}

TEST(Raster, FormatsRoundTrip)
{
    struct Case {
        SrFormat format;
        uint32_t in, out;
    } cases[] = {
        {SrFormat::RGB565, 0xFFFF8000u, 0xFFFF8200u},   {SrFormat::XRGB1555, 0x00FF8000u, 0xFFFF8400u},
        {SrFormat::ARGB1555, 0x7FFF8000u, 0x00FF8400u}, {SrFormat::ARGB1555, 0x80FFFFFFu, 0xFFFFFFFFu},
        {SrFormat::ARGB4444, 0x80FF8010u, 0x88FF8811u}, {SrFormat::L8, 0xFF306090u, 0xFF606060u},
        {SrFormat::A8, 0x7F123456u, 0x7F000000u},       {SrFormat::RGB888, 0x00102030u, 0xFF102030u},
        {SrFormat::XRGB8888, 0x00102030u, 0xFF102030u}, {SrFormat::ARGB8888, 0x01102030u, 0x01102030u},
    };
    for (const Case& c : cases) {
        uint8_t p[4] = {};
        SrPack(c.format, p, c.in);
        EXPECT_EQ(SrUnpack(c.format, p), c.out) << int(c.format);
    }
    // A 16-bit target holds 16 bits: (255, 128, 0) reads back as (255, 130, 0).
    Target t(4, 4, SrFormat::RGB565);
    EXPECT_EQ(t.color.pitch, 8);
    t.state.zEnable = false;
    t.Fill(0, 0xFFFF8000u);
    EXPECT_EQ(t.At(1, 1), 0xFFFF8200u);
    uint16_t raw;
    std::memcpy(&raw, t.color.Row(1) + 2, 2);
    EXPECT_EQ(raw, 0xFC00u);
    // Blending reads the target back through its format.
    t.state.blend = true;
    t.state.srcBlend = t.state.dstBlend = SR_BLEND_ONE;
    t.Fill(0, 0xFF000001u);
    EXPECT_EQ(t.At(1, 1), 0xFFFF8200u);  // 1 more blue is lost below 5 bits
    // Pitch padding moves rows, not texels.
    SrSurface padded;
    ASSERT_TRUE(SrSurfaceInit(&padded, 3, 2, SrFormat::RGB565, 6));
    EXPECT_EQ(padded.pitch, 6 + 8);
    EXPECT_FALSE(SrSurfaceInit(&padded, 0, 2, SrFormat::RGB565));
    EXPECT_FALSE(SrSurfaceInit(&padded, 2, 2, SrFormat::Unknown));
}

TEST(Raster, ClearsInsideTheRectangleOnly)
{
    Target t;
    SrClear(&t.color, &t.depth, {2, 3, 6, 5}, SR_CLEAR_COLOR | SR_CLEAR_DEPTH, 0xFF00FF00u, 0.25f);
    EXPECT_EQ(t.Count(0xFF00FF00u), 8);
    EXPECT_EQ(t.At(2, 3), 0xFF00FF00u);
    EXPECT_EQ(t.At(6, 3), 0xFF000000u);
    EXPECT_EQ(t.At(2, 5), 0xFF000000u);
    EXPECT_EQ(t.depth.values[3 * 8 + 5], SrDepthQuantise(t.depth, 0.25f));
    EXPECT_EQ(t.depth.values[3 * 8 + 6], SrDepthQuantise(t.depth, 1.0f));
    // A rectangle past the edges is cut to the target.
    SrClear(&t.color, nullptr, {-5, -5, 50, 1}, SR_CLEAR_COLOR, 0xFFFFFFFFu, 0);
    EXPECT_EQ(t.Count(0xFFFFFFFFu), 8);
}

TEST(Raster, GammaActsOnThePresentedFrameOnly)
{
    Target t(2, 2);
    t.state.zEnable = false;
    t.Fill(0, 0xFF204060u);
    SrPresentSink sink;
    SrGammaTable g;
    for (int i = 0; i < 256; i++)
        g.r[i] = g.g[i] = g.b[i] = uint16_t((255 - i) * 257);
    SrSetGamma(&sink, &g);
    SrPresent(&sink, t.color);
    EXPECT_EQ(sink.presents, 1);
    EXPECT_EQ(sink.frame[3] & 0xFFFFFF, 0xDFBF9Fu);
    EXPECT_EQ(t.At(1, 1), 0xFF204060u);
    SrSetGamma(&sink, nullptr);
    SrPresent(&sink, t.color);
    EXPECT_EQ(sink.frame[3] & 0xFFFFFF, 0x204060u);
    // An identity ramp shows the frame as it is.
    for (int i = 0; i < 256; i++)
        g.r[i] = g.g[i] = g.b[i] = uint16_t(i * 257);
    SrSetGamma(&sink, &g);
    SrPresent(&sink, t.color);
    EXPECT_EQ(sink.frame[3] & 0xFFFFFF, 0x204060u);
}

TEST(Raster, BandsGiveTheSameBytesOnAnyNumberOfThreads)
{
    // A perspective, textured, blended, depth-tested scene big enough to be cut into bands.
    SrTexture tex;
    SrTextureInit(&tex, 16, 16, 0, SrFormat::ARGB8888);
    FillTexture(&tex, [](int x, int y, int l) { return uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | uint32_t(l * 40) | 0xC0000000u; });
    auto render = [&](int threads) {
        SrSetThreads(threads);
        Target t(320, 240);
        Textured(&t, &tex, SrFilter::Linear, SrFilter::Linear);
        t.state.zEnable = true;
        t.state.blend = true;
        t.state.srcBlend = SR_BLEND_SRCALPHA;
        t.state.dstBlend = SR_BLEND_INVSRCALPHA;
        t.state.stages[0].colorOp = SR_OP_MODULATE;
        t.state.stages[0].colorArg2 = SR_ARG_DIFFUSE;
        t.state.projection = Perspective();
        std::vector<Vertex> q = {{-1, -1, 1, 0xFFFF8040u, 0, 0}, {1, -1, 1, 0xFF40FF80u, 4, 0},
                                 {3, 1, 3, 0xFF8040FFu, 4, 4},   {-3, 1, 3, 0xFFFFFFFFu, 0, 4}};
        t.Draw(q, SrPrim::Fan);
        return t.color.bytes;
    };
    std::vector<uint8_t> one = render(1);
    EXPECT_EQ(render(4), one);
    EXPECT_EQ(render(3), one);
    SrSetThreads(0);
}

// A small 3-D frame as the world renderer sends it: trilinear walls with depth, a lightmap
// pass blended over them, a translucent gouraud pass, many small triangles, a clear of part
// of the view and a texture changed between two draws.
struct SceneResult {
    std::vector<uint32_t> frame;
    std::vector<uint32_t> depth;
};

SceneResult RenderScene(int threads, bool defer)
{
    SrSetThreads(threads);
    if (defer)
        SrDefer(true);
    SrTexture wall, light;
    SrTextureInit(&wall, 32, 32, 0, SrFormat::XRGB8888);
    FillTexture(&wall, [](int x, int y, int l) { return 0xFF000000u | uint32_t((x ^ y) * 8) << 16 | uint32_t(l * 50) << 8 | uint32_t(y * 8); });
    SrTextureInit(&light, 8, 8, 1, SrFormat::XRGB8888);
    FillTexture(&light, [](int x, int y, int) { return 0xFF000000u | (uint32_t(40 + x * 20) * 0x010101u + uint32_t(y)); });
    Target t(256, 192);
    t.state.projection = Perspective();
    t.state.zEnable = true;
    t.state.zFunc = SR_CMP_LESSEQUAL;
    // Quads of a floor and two walls in a grid, each as two listed triangles.
    std::vector<Vertex> world;
    auto quad = [&](const float (*c)[3], uint32_t color) {
        const float uv[4][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
        for (int k : {0, 1, 2, 0, 2, 3})
            world.push_back({c[k][0], c[k][1], c[k][2], color, uv[k][0], uv[k][1]});
    };
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 10; j++) {
            float x0 = -2.5f + 0.5f * i, x1 = x0 + 0.5f, z0 = 1 + 0.6f * j, z1 = z0 + 0.6f;
            const float floor[4][3] = {{x0, -0.6f, z0}, {x1, -0.6f, z0}, {x1, -0.6f, z1}, {x0, -0.6f, z1}};
            quad(floor, 0xFFFFFFFFu);
            float y0 = -0.6f + 0.2f * i, y1 = y0 + 0.2f;
            const float left[4][3] = {{-1.2f, y0, z0}, {-1.2f, y0, z1}, {-1.2f, y1, z1}, {-1.2f, y1, z0}};
            quad(left, 0xFFFFFFFFu);
            const float right[4][3] = {{1.3f, y0, z1}, {1.3f, y0, z0}, {1.3f, y1, z0}, {1.3f, y1, z1}};
            quad(right, 0xFFFFFFFFu);
        }
    Textured(&t, &wall, SrFilter::Linear, SrFilter::Linear);
    t.state.zEnable = true;
    t.Draw(world);
    // The lightmap over what the walls left, at the same depth.
    t.state.stages[0].texture = &light;
    t.state.stages[0].mipFilter = SrFilter::None;
    t.state.zWrite = false;
    t.state.blend = true;
    t.state.srcBlend = SR_BLEND_DESTCOLOR;
    t.state.dstBlend = SR_BLEND_SRCCOLOR;
    t.Draw(world);
    // The wall texture changes between two draws: the first keeps the old texels.
    FillTexture(&wall, [](int x, int y, int) { return 0xFF204080u + uint32_t(x + y); });
    SrClear(&t.color, &t.depth, {100, 20, 180, 60}, SR_CLEAR_COLOR | SR_CLEAR_DEPTH, 0xFF102030u, 0.9f);
    t.state.zWrite = true;
    t.state.blend = false;
    t.state.stages[0].texture = &wall;
    std::vector<Vertex> small;
    for (int i = 0; i < 300; i++) {
        float x = -1.5f + 0.01f * float(i), y = -0.5f + 0.003f * float(i), z = 2 + 0.01f * float(i % 37);
        uint32_t c = 0x80000000u | uint32_t(i * 0x010203);
        small.push_back({x, y, z, c, 0, 0});
        small.push_back({x + 0.08f, y + 0.01f, z, c, 1, 0});
        small.push_back({x + 0.02f, y + 0.07f, z + 0.3f, c, 0, 1});
    }
    t.Draw(small);
    t.state.blend = true;
    t.state.srcBlend = SR_BLEND_SRCALPHA;
    t.state.dstBlend = SR_BLEND_INVSRCALPHA;
    t.state.stages[0].colorOp = SR_OP_MODULATE;
    t.state.stages[0].colorArg2 = SR_ARG_DIFFUSE;
    const std::vector<Vertex> glass = {{-1, -0.5f, 1.5f, 0x80FF0000u, 0, 0}, {1, -0.5f, 1.5f, 0x4000FF00u, 3, 0},
                                       {1, 0.5f, 4, 0xC00000FFu, 3, 3},   {-1, 0.5f, 4, 0x80FFFFFFu, 0, 3}};
    t.Draw(glass, SrPrim::Fan);
    SrPresentSink sink;
    SrPresent(&sink, t.color);
    SrFlush();
    SceneResult r{sink.frame, t.depth.values};
    if (defer)
        SrDefer(false);
    return r;
}

TEST(Raster, AFrameGivesTheSameBytesOnAnyNumberOfThreadsQueuedOrNot)
{
    const SceneResult direct = RenderScene(1, false);
    // Something of each pass is on the screen.
    int lit = 0, cleared = 0;
    for (uint32_t c : direct.frame) {
        lit += (c & 0xFFFFFF) != 0;
        cleared += (c & 0xFFFFFF) == 0x102030u;
    }
    EXPECT_GT(lit, 256 * 192 / 3);
    EXPECT_GT(cleared, 100);
    for (int threads : {1, 2, 5, 8}) {
        const SceneResult queued = RenderScene(threads, true);
        EXPECT_EQ(queued.frame, direct.frame) << threads << " threads";
        EXPECT_EQ(queued.depth, direct.depth) << threads << " threads";
    }
    EXPECT_EQ(RenderScene(6, false).frame, direct.frame);
    SrSetThreads(0);
}

TEST(Raster, BadInputIsRefusedOrDrawnHarmlessly)
{
    Target t;
    const uint32_t c = 0xFFFFFFFFu;
    // Non-numbers, huge coordinates and slivers draw what they can and nothing outside.
    const float nan = std::nanf(""), inf = INFINITY;
    std::vector<std::vector<Vertex>> odd = {
        {{nan, 0, 0, c, 0, 0}, {8, 0, 0, c, 0, 0}, {0, 8, 0, c, 0, 0}},
        {{inf, 0, 0, c, 0, 0}, {8, -inf, 0, c, 0, 0}, {0, 8, 0, c, 0, 0}},
        {{-1e30f, -1e30f, 0.5f, c, -1e30f, 1e30f}, {1e30f, 0, 0.5f, c, 1e30f, 0}, {0, 1e30f, 0.5f, c, 0, 1e30f}},
        {{0, 0, 0, c, 0, 0}, {8, 1e-3f, 0, c, 1e6f, 0}, {8, 0, 0, c, 0, 1e6f}},
    };
    for (auto& v : odd)
        EXPECT_TRUE(t.Draw(v));
    SrTexture tex;
    SrTextureInit(&tex, 3, 5, 0, SrFormat::ARGB8888);  // levels that do not halve exactly
    Textured(&t, &tex, SrFilter::Linear, SrFilter::Linear);
    for (auto& v : odd)
        EXPECT_TRUE(t.Draw(v));
    // Layouts past their stride, a missing or unsuitable target, too few vertices.
    Vertex v[3] = {};
    SrVertexLayout bad = kLayout;
    bad.texOffset[0] = kLayout.stride - 4;
    EXPECT_FALSE(SrDraw(t.state, &t.color, nullptr, bad, v, 3, nullptr, 0, SrPrim::List));
    EXPECT_FALSE(SrDraw(t.state, nullptr, nullptr, kLayout, v, 3, nullptr, 0, SrPrim::List));
    SrSurface l8;
    SrSurfaceInit(&l8, 4, 4, SrFormat::L8);
    EXPECT_FALSE(SrDraw(t.state, &l8, nullptr, kLayout, v, 3, nullptr, 0, SrPrim::List));
    EXPECT_TRUE(SrDraw(t.state, &t.color, nullptr, kLayout, v, 2, nullptr, 0, SrPrim::Fan));
    // Blits refuse rectangles outside either surface.
    SrRect outside{2, 2, 9, 4};
    EXPECT_FALSE(SrBlit(&l8, nullptr, t.color, &outside));
    EXPECT_TRUE(SrBlit(&l8, nullptr, t.color, nullptr));
}

TEST(Raster, LossScripts)
{
    SrLossController c;
    EXPECT_FALSE(SrLossOnPresent(&c));
    SrLossForce(&c, {SrLossKind::FocusLoss, 2, 1, 1});
    EXPECT_FALSE(SrLossOnPresent(&c));  // the loss starts at the second present
    EXPECT_TRUE(SrLossOnPresent(&c));
    EXPECT_EQ(SrLossPoll(&c), SrCoop::Lost);
    EXPECT_FALSE(SrLossRestore(&c));  // too early
    EXPECT_EQ(SrLossPoll(&c), SrCoop::Lost);
    EXPECT_EQ(SrLossPoll(&c), SrCoop::NotReset);
    EXPECT_FALSE(SrLossRestore(&c));  // the scripted failure
    EXPECT_TRUE(SrLossRestore(&c));
    EXPECT_EQ(SrLossPoll(&c), SrCoop::Ok);
    SrLossForce(&c, {SrLossKind::ModeChanged, 0, 0, 0});
    EXPECT_TRUE(SrLossOnPresent(&c));
    EXPECT_EQ(SrLossPoll(&c), SrCoop::WrongMode);
    // Focus: only a full-screen device is lost.
    SrLossController f;
    SrLossFocus(&f, false, false);
    EXPECT_FALSE(f.lost);
    SrLossFocus(&f, false, true);
    EXPECT_TRUE(SrLossOnPresent(&f));
    EXPECT_EQ(SrLossPoll(&f), SrCoop::NotReset);
}

}  // namespace
