// The alias rasteriser and sprite drawer on small buffers: winding, edge tables, coverage,
// the z test, transparency and the blend schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/client.h"
#include "client/view.h"
#include "core/memory.h"
#include "render_soft/d_init.h"
#include "render_soft/r_alias.h"
#include "render_soft/r_main.h"
#include "render_soft/r_sprite.h"

namespace {

// Draws triangles, sprites and a small alias model into a 64x48 colour and depth buffer and counts
// or inspects the pixels. The Raster fixture points d_raster and d_polyset at its own buffers, and
// the sprite and model fixtures add a camera looking down +x from the origin. Both buffers start
// at 0: in colour that means undrawn, in depth it means farthest, since nearer surfaces have
// larger values. The edge, step, blend and frame selection functions are checked directly, without
// drawing.
constexpr int W = 64, H = 48;

class Raster : public ::testing::Test {
protected:
    std::vector<uint8_t> screen = std::vector<uint8_t>(W * H, 0);
    std::vector<int16_t> zbuffer = std::vector<int16_t>(W * H, 0);
    std::vector<uint8_t> skin = std::vector<uint8_t>(16 * 16, 7);
    std::vector<uint8_t> colormap = std::vector<uint8_t>(64 * 256);
    std::vector<AliasTriangle> tris;
    std::vector<AliasProjectedVertex> verts;

    void SetUp() override
    {
        d_raster = RasterContext{};
        d_raster.viewBuffer = screen.data();
        d_raster.viewRowBytes = W;
        d_raster.zWidth = W;
        d_raster.zBuffer = zbuffer.data();
        // The rasteriser finds its rows through these two tables, so they have to match the
        // buffers' width. Only the first 48 entries are filled.
        for (int y = 0; y < H; y++) {
            d_raster.rowOffsets[y] = y * W;
            d_raster.zRows[y] = zbuffer.data() + y * W;
        }
        r_refdef.extents.rectRight = W;
        r_refdef.extents.rectBottom = H;
        // Row r of the colour map adds r to the texel, so the light row shows in the pixel.
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < 256; c++)
                colormap[size_t(r * 256 + c)] = uint8_t(c + r);
        D_PolysetPatchColormap(colormap.data());
        // The skin is 7 throughout, so a pixel is 7 plus its light row and a drawn pixel cannot be
        // confused with an empty one.
        d_polyset = PolysetDesc{skin.data(), 16, 16, 8 << 16, nullptr, nullptr, 0, 0};
    }
    // Returns an index, not a pointer, because verts may move as it grows; Draw takes the address
    // once the list is complete. The default depth of 1 << 30 is stored as 0x4000 in the 16 bit z
    // buffer.
    int Vertex(int u, int v, int zi = 1 << 30, int light = 0)
    {
        verts.push_back({u, v, 0, 0, light, zi, 0, 0});
        return int(verts.size() - 1);
    }
    void Triangle(int a, int b, int c) { tris.push_back({1, {a, b, c}}); }
    void Draw()
    {
        d_polyset.verts = verts.data();
        d_polyset.triangles = tris.data();
        d_polyset.numTriangles = int(tris.size());
        D_PolysetDrawTriangles();
    }
    int Drawn() const
    {
        int n = 0;
        for (uint8_t p : screen)
            n += p != 0;
        return n;
    }
};

TEST_F(Raster, OnlyNegativeCrossProductsAreDrawn)
{
    const struct {
        int u[3], v[3];
        bool drawn;
    } cases[] = {
        {{10, 30, 10}, {10, 10, 30}, true},    // negative cross product
        {{10, 10, 30}, {10, 30, 10}, false},   // the other winding
        {{10, 20, 30}, {10, 20, 30}, false},   // degenerate: zero
    };
    // Taken as (y0 - y1)(x0 - x2) - (x0 - x1)(y0 - y2), the first case gives -400, the second 400
    // and the third 0. The z buffer is cleared too, since old depths could hide a triangle that
    // should be drawn.
    for (const auto& c : cases) {
        std::fill(screen.begin(), screen.end(), 0);
        std::fill(zbuffer.begin(), zbuffer.end(), 0);
        verts.clear();
        tris.clear();
        Triangle(Vertex(c.u[0], c.v[0]), Vertex(c.u[1], c.v[1]), Vertex(c.u[2], c.v[2]));
        Draw();
        EXPECT_EQ(Drawn() > 0, c.drawn) << c.u[1] << "," << c.v[1];
    }
}

TEST(PolysetEdgeTable, TwelveRowsFromTheRowOrder)
{
    const struct {
        int y0, y1, y2, row;
    } cases[] = {
        {1, 1, 2, 2}, {2, 2, 1, 5}, {1, 2, 1, 9}, {2, 1, 2, 8}, {1, 2, 2, 11}, {2, 1, 1, 10},
        {1, 2, 3, 0}, {2, 1, 3, 1}, {3, 2, 1, 7}, {1, 3, 2, 4}, {3, 1, 2, 3},
    };
    // With three different rows the index adds 1 if y0 > y1, 2 if y0 > y2 and 4 if y1 > y2, so (3,
    // 1, 2) gives 3. Sums 2 and 5 would need contradictory orders, so those rows serve the ties y0
    // = y1; rows 8 to 11 serve the other ties.
    for (const auto& c : cases)
        EXPECT_EQ(D_PolysetSelectEdgeTable(c.y0, c.y1, c.y2), c.row) << c.y0 << c.y1 << c.y2;
    // y0 = 2 > y2 = 1, y1 = 3 > y2: row 0 + 2 + 4.
    EXPECT_EQ(D_PolysetSelectEdgeTable(2, 3, 1), 6);
}

TEST(PolysetStepTable, FloorQuotientAndRemainder)
{
    for (int dv = 1; dv <= 16; dv++)
        for (int du = -15; du <= 16; du++) {
            const FloorDivEntry& e = D_FloorDivTable(du, dv);
            // The quotient rounds down, not towards zero: -7 / 3 gives -3 with remainder 2. The
            // remainder therefore stays non-negative, as an edge stepper that only adds errors up
            // needs.
            EXPECT_EQ(e.quotient, int(std::floor(double(du) / dv)));
            EXPECT_EQ(e.quotient * dv + e.remainder, du);
            EXPECT_GE(e.remainder, 0);
        }
    // A zero divisor is a valid lookup and gives 0.
    EXPECT_EQ(D_FloorDivTable(5, 0).quotient, 0);
}

// Two triangles sharing a diagonal cover a rectangle: every pixel once, none outside.
TEST_F(Raster, TwoTrianglesCoverARectangleExactlyOnce)
{
    const struct {
        int x0, y0, x1, y1;
    } rects[] = {{4, 4, 20, 12}, {10, 3, 11, 40}, {0, 0, 63, 47}, {30, 20, 33, 45}};
    for (const auto& r : rects) {
        std::vector<int> count(W * H, 0);
        verts.clear();
        tris.clear();
        const int a = Vertex(r.x0, r.y0), b = Vertex(r.x1, r.y0), c = Vertex(r.x1, r.y1), d = Vertex(r.x0, r.y1);
        // Both halves share the edge from b to d and are wound alike, so neither is dropped as
        // facing away.
        Triangle(a, b, d);
        Triangle(b, c, d);
        // Count coverage through the z test: each draw lowers nothing, so reset per pass.
        for (int t = 0; t < 2; t++) {
            std::fill(screen.begin(), screen.end(), 0);
            std::fill(zbuffer.begin(), zbuffer.end(), 0);
            d_polyset.verts = verts.data();
            d_polyset.triangles = &tris[size_t(t)];
            d_polyset.numTriangles = 1;
            D_PolysetDrawTriangles();
            for (int i = 0; i < W * H; i++)
                count[size_t(i)] += screen[size_t(i)] != 0;
        }
        int outside = 0, twice = 0, missing = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const int n = count[size_t(y * W + x)];
                // Left and top edges belong to the rectangle, right and bottom do not, so {10, 3,
                // 11, 40} is one column of 37 pixels.
                const bool in = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                outside += !in && n;
                twice += n > 1;
                missing += in && n == 0;
            }
        EXPECT_EQ(outside, 0) << r.x0 << "," << r.y0;
        EXPECT_EQ(twice, 0) << r.x0 << "," << r.y0;
        EXPECT_EQ(missing, 0) << r.x0 << "," << r.y0;
    }
}

TEST_F(Raster, ZTestKeepsTheNearerAndLightPicksTheColourMapRow)
{
    Triangle(Vertex(0, 0, 0x20000000, 5 << 8), Vertex(40, 0, 0x20000000, 5 << 8), Vertex(0, 40, 0x20000000, 5 << 8));
    zbuffer[size_t(2 * W + 2)] = 0x3000;  // nearer than the triangle
    Draw();
    EXPECT_EQ(screen[size_t(1 * W + 1)], 7 + 5);
    // The depth kept is the upper 16 bits of zi: 0x20000000 becomes 0x2000, which loses to the
    // 0x3000 placed at (2, 2).
    EXPECT_EQ(zbuffer[size_t(1 * W + 1)], 0x2000);
    EXPECT_EQ(screen[size_t(2 * W + 2)], 0);
    EXPECT_EQ(zbuffer[size_t(2 * W + 2)], 0x3000);
}

TEST_F(Raster, SubdivisionFillsTheSameTriangleWithoutLeavingIt)
{
    Triangle(Vertex(4, 4), Vertex(20, 4), Vertex(4, 20));
    // Draw type 1 selects recursive splitting. The corners are plotted by a separate call before
    // the triangle is drawn.
    d_polyset.drawType = 1;
    D_PolysetPlotVertices(verts.data(), 3);
    Draw();
    int outside = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (screen[size_t(y * W + x)] && (x < 4 || y < 4 || x + y > 25))
                outside++;
    EXPECT_EQ(outside, 0);
    // Half of the 16 x 16 square is 128 pixels, with 20 allowed for the edges.
    EXPECT_GT(Drawn(), 16 * 16 / 2 - 20);
}

TEST_F(Raster, TriangleTallerThanTheSpanBufferIsNotDrawnPastIt)
{
    // Rows beyond the raster tables: the triangle is refused, nothing is written.
    Triangle(Vertex(0, 0), Vertex(40, 0), Vertex(0, 5000));
    Draw();
    EXPECT_EQ(Drawn(), 0);
}

TEST(AliasBlend, FrameThreeToFourOverATenthOfASecond)
{
    ClientEntity e{};
    // -1 means no pose has been shown yet, so the first call has nothing to blend from and takes
    // pose 3 directly.
    e.blend.prevPose = e.blend.currPose = -1;
    EXPECT_EQ(R_AliasBlendWeight(&e, 3, 0.1f, false, false, 10.0), 0);
    EXPECT_EQ(e.blend.currPose, 3);
    EXPECT_EQ(R_AliasBlendWeight(&e, 4, 0.1f, false, false, 10.5), 0);
    EXPECT_EQ(e.blend.prevPose, 3);
    EXPECT_EQ(e.blend.currPose, 4);
    // The blend to pose 4 began at 10.5 and lasts 0.1 s, so 0.05 s later it is half done. At 11.0
    // the ratio would be 5 and is held at 1.
    EXPECT_NEAR(R_AliasBlendWeight(&e, 4, 0.1f, false, false, 10.55), 0.5, 1e-3);
    EXPECT_EQ(R_AliasBlendWeight(&e, 4, 0.1f, false, false, 11.0), 1);
    // Paused: the target pose at once.
    EXPECT_EQ(R_AliasBlendWeight(&e, 5, 0.1f, false, true, 12.0), 1);
    EXPECT_EQ(e.blend.currPose, 5);
    // The view model at pose 0 restarts.
    EXPECT_EQ(R_AliasBlendWeight(&e, 0, 0.1f, true, false, 13.0), 0);
    EXPECT_EQ(e.blend.prevPose, 0);
}

class SpriteDraw : public Raster {
protected:
    std::vector<uint8_t> pixels = std::vector<uint8_t>(8 * 8, 3);
    // 8 x 8 texels span 4 units to each side of the origin. Seen from 40 units with a scale of 32,
    // that is about 6.4 pixels across.
    SpriteFrame frame{8, 8, 4, -4, -4, 4, 0, nullptr};
    ClientEntity ent{};
    void SetUp() override
    {
        Raster::SetUp();
        frame.pixels = pixels.data();
        r_frame = SoftFrameView{};
        Vec3 fwd = {1, 0, 0}, right = {0, -1, 0}, up = {0, 0, 1};
        Vec_Copy(fwd, r_frame.forward);
        Vec_Copy(right, r_frame.right);
        Vec_Copy(up, r_frame.up);
        r_frame.xScale = r_frame.yScale = W / 2.0f;
        r_frame.xScaleInv = r_frame.yScaleInv = 2.0f / W;
        r_frame.xCenter = W / 2.0f - 0.5f;
        r_frame.yCenter = H / 2.0f - 0.5f;
        SoftwareViewExtents& e = r_refdef.extents;
        e.aliasRect = ViewRect{0, 0, W, H, nullptr};
        e.fRectXAdj = e.fRectYAdj = -0.5f;
        e.fRectRightAdj = W - 0.5f;
        e.fRectBottomAdj = H - 0.5f;
        // A frustum wide enough for the test view: four planes through the eye.
        const float planes[4][3] = {{0.7f, 0.7f, 0}, {0.7f, -0.7f, 0}, {0.7f, 0, 0.7f}, {0.7f, 0, -0.7f}};
        for (int i = 0; i < 4; i++) {
            Vec_Copy(planes[i], r_viewClip[i].normal);
            r_viewClip[i].dist = 0;
        }
        Vec3 at = {40, 0, 0};
        Vec_Copy(at, ent.origin);
        // r_modelOrigin is the eye relative to the entity, here (-40, 0, 0). It has to be computed
        // again whenever a test moves the entity.
        Vec_Subtract(r_frame.origin, ent.origin, r_modelOrigin);
    }
};

TEST_F(SpriteDraw, ParallelSpriteDrawsAndTransparentTexelsLeaveBothBuffers)
{
    pixels[0] = 255;
    ASSERT_TRUE(R_OrientSprite(SPR_VP_PARALLEL, &ent));
    r_sprite.frame = &frame;
    R_SetupAndDrawSprite(ent.origin, r_modelOrigin);
    EXPECT_GT(Drawn(), 20);
    // The top-left texel is transparent: its screen corner keeps pixel and depth.
    int transparentSpots = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (!screen[size_t(y * W + x)] && zbuffer[size_t(y * W + x)] == 0 && x > 20 && x < 44 && y > 12 && y < 36)
                transparentSpots++;
    EXPECT_GT(transparentSpots, 0);
    // A coloured pixel must have written its depth too, or later surfaces would be tested against
    // stale values.
    for (size_t i = 0; i < screen.size(); i++)
        if (screen[i])
            EXPECT_NE(zbuffer[i], 0);
}

TEST_F(SpriteDraw, SeenFromBehindOrStraightAboveIsNotDrawn)
{
    // An oriented sprite facing away from the eye.
    Vec3 away = {0, 180, 0};
    Vec_Copy(away, ent.angles);
    ASSERT_TRUE(R_OrientSprite(SPR_ORIENTED, &ent));
    r_sprite.frame = &frame;
    // Orienting succeeds for a sprite that faces away; it is the drawing call that rejects it.
    R_SetupAndDrawSprite(ent.origin, r_modelOrigin);
    EXPECT_EQ(Drawn(), 0);
    // An upright sprite straight below the eye.
    Vec3 below = {0, 0, 40};
    Vec_Copy(below, r_modelOrigin);
    // Seen along its own upright axis, the sprite has no horizontal direction to turn towards, so
    // orienting fails and the drawing step must be skipped.
    EXPECT_FALSE(R_OrientSprite(SPR_FACING_UPRIGHT, &ent));
}

TEST_F(SpriteDraw, AnOutlineClippedAwayDrawsNothing)
{
    // Wholly outside the left plane: the clipped outline keeps fewer than three points.
    Vec3 aside = {40, 200, 0};
    Vec_Copy(aside, ent.origin);
    Vec_Subtract(r_frame.origin, ent.origin, r_modelOrigin);
    ASSERT_TRUE(R_OrientSprite(SPR_VP_PARALLEL, &ent));
    r_sprite.frame = &frame;
    R_SetupAndDrawSprite(ent.origin, r_modelOrigin);
    EXPECT_EQ(Drawn(), 0);
    EXPECT_EQ(std::count(zbuffer.begin(), zbuffer.end(), 0), W * H);
}

TEST(SpriteFrames, GroupsPickByTimeAndBadFramesFallBackToZero)
{
    SpriteFrame a{}, b{};
    // The intervals are end times, not lengths: the first member lasts until 0.1 and the second
    // until 0.3, after which the group repeats. Time 0.35 is 0.05 into the second round and picks
    // the first member again.
    float intervals[2] = {0.1f, 0.3f};
    SpriteFrame* members[2] = {&a, &b};
    SpriteGroup group{2, intervals, members};
    SpriteFrame single{};
    SpriteFrameEntry entries[2] = {{0, &single, nullptr}, {1, nullptr, &group}};
    SpriteModel sprite{0, 8, 8, 2, 0, entries};
    ClientEntity e{};
    e.frame = 1;
    EXPECT_EQ(R_GetSpriteFrame(&sprite, &e, 0.05), &a);
    EXPECT_EQ(R_GetSpriteFrame(&sprite, &e, 0.25), &b);
    EXPECT_EQ(R_GetSpriteFrame(&sprite, &e, 0.35), &a);
    e.frame = 9;
    // Frame 9 is beyond the two entries, so entry 0 is used.
    EXPECT_EQ(R_GetSpriteFrame(&sprite, &e, 0.0), &single);
}

}  // namespace

namespace {

// A one-frame alias model built in memory: a 16x16 square facing the eye at the origin,
// the eye looking down +x. Bytes map to world units one for one from scaleOrigin.
class AliasModelDraw : public Raster {
protected:
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(4 << 20);
    static void SetUpTestSuite() { Memory_Init(memory.data(), int(memory.size())); }
    // This pointer and the ones into the block below stay valid only while the cache keeps the
    // block in place; the tests make no other cache allocation in between.
    uint8_t* block = nullptr;  // the model's cache block
    Model model{};
    ClientEntity ent{};
    SoftAliasModelDesc* desc = nullptr;
    TriVertex* pose = nullptr;
    AliasFrameSlot* slot = nullptr;

    // Hands out room for count items at the running offset and then rounds the offset up to a
    // multiple of 16, so 20 bytes used would advance it by 32. The first offset has to be aligned
    // by the caller.
    template <typename T> T* Place(int& at, int count)
    {
        T* p = reinterpret_cast<T*>(block + at);
        at += int(sizeof(T)) * count;
        at = (at + 15) & ~15;
        return p;
    }
    void SetUp() override
    {
        Raster::SetUp();
        block = static_cast<uint8_t*>(Cache_Alloc(&model.cache, 4096, "square"));
        memset(block, 0, 4096);
        auto* h = reinterpret_cast<SoftAliasHeader*>(block);
        int at = int(sizeof(SoftAliasHeader) + sizeof(AliasFrameSlot));
        at = (at + 15) & ~15;
        slot = SoftAlias_Frames(h);
        desc = Place<SoftAliasModelDesc>(at, 1);
        // The header refers to its parts by offset from the start of the block, not by address.
        h->modelOffset = int32_t(reinterpret_cast<uint8_t*>(desc) - block);
        auto* st = Place<AliasStVert>(at, 4);
        h->stVertsOffset = int32_t(reinterpret_cast<uint8_t*>(st) - block);
        auto* skins = Place<SoftSkinDesc>(at, 1);
        h->skinDescOffset = int32_t(reinterpret_cast<uint8_t*>(skins) - block);
        uint8_t* texels = Place<uint8_t>(at, 64);
        memset(texels, 9, 64);
        skins[0] = {0, nullptr, int32_t(texels - block)};
        auto* tri = Place<AliasTriangle>(at, 4);
        h->trianglesOffset = int32_t(reinterpret_cast<uint8_t*>(tri) - block);
        // Both windings of the two halves: one of each pair faces the eye.
        const AliasTriangle t[4] = {{1, {0, 1, 2}}, {1, {0, 2, 3}}, {1, {0, 2, 1}}, {1, {0, 3, 2}}};
        memcpy(tri, t, sizeof t);
        pose = Place<TriVertex>(at, 4);
        const TriVertex corners[4] = {{{0, 0, 0}, 0}, {{0, 16, 0}, 0}, {{0, 16, 16}, 0}, {{0, 0, 16}, 0}};
        memcpy(pose, corners, sizeof corners);
        // Skin coordinates are 16.16 fixed point, so 7 << 16 is the last column or row of the 8 x
        // 8 skin.
        const AliasStVert stv[4] = {{0, 0, 0}, {0, 7 << 16, 0}, {0, 7 << 16, 7 << 16}, {0, 0, 7 << 16}};
        memcpy(st, stv, sizeof stv);
        *slot = AliasFrameSlot{};
        // Culling works from this box and drawing from the vertices, so a test that moves the
        // vertices has to move the box with them.
        slot->bboxMin = {{0, 0, 0}, 0};
        slot->bboxMax = {{0, 16, 16}, 0};
        slot->frame = int32_t(reinterpret_cast<uint8_t*>(pose) - block);
        *desc = SoftAliasModelDesc{};
        for (int i = 0; i < 3; i++)
            desc->scale[i] = 1;
        desc->numSkins = desc->numFrames = 1;
        desc->skinWidth = desc->skinHeight = 8;
        desc->numVerts = 4;
        desc->numTris = 4;
        desc->size = 16;
        model.type = mod_alias;
        ent.model = &model;
        ent.colormap = colormap.data();

        r_frame = SoftFrameView{};
        const Vec3 fwd = {1, 0, 0}, right = {0, -1, 0}, up = {0, 0, 1};
        Vec_Copy(fwd, r_frame.forward);
        Vec_Copy(right, r_frame.right);
        Vec_Copy(up, r_frame.up);
        r_frame.xScale = r_frame.yScale = W / 2.0f;
        r_frame.xCenter = W / 2.0f - 0.5f;
        r_frame.yCenter = H / 2.0f - 0.5f;
        // Models beyond this distance are drawn by splitting; 1000 keeps the test distances on the
        // plain path.
        r_frame.aliasTransition = 1000;
        SoftwareViewExtents& e = r_refdef.extents;
        e.aliasRect = ViewRect{0, 0, W, H, nullptr};
        e.aliasRectRight = W - 1;
        e.aliasRectBottom = H - 1;
        e.fRectX = e.fRectY = 0;
        e.fRectRight = W;
        e.fRectBottom = H;
        r_aliasEntity = &ent;
    }
    // The memory is shared by the suite while model goes with the fixture, so the block is freed
    // before its owner disappears.
    void TearDown() override { Cache_Free(&model.cache); }
    // The square at distance x, centred on the view axis.
    void At(float x)
    {
        desc->scaleOrigin[0] = x;
        // The square's bytes run from 0 to 16, so an origin of -8 puts them at -8 to 8 around the
        // axis.
        desc->scaleOrigin[1] = desc->scaleOrigin[2] = -8;
        Vec_Subtract(r_frame.origin, ent.origin, r_modelOrigin);
    }
    bool CullAndDraw()
    {
        // Culling comes first: it decides whether to draw at all and records in trivial_accept how
        // the model lies in the view.
        if (!R_AliasCullModel())
            return false;
        R_AliasDrawModel(AliasLighting{128, 64, {-1, 0, 0}});
        return true;
    }
};

TEST_F(AliasModelDraw, WhollyVisibleSquareIsAcceptedAndDrawnOnce)
{
    At(40);  // 16 units wide at 40: about 13 pixels
    ASSERT_TRUE(CullAndDraw());
    // Bit 1 means wholly inside, so no clipping is needed; bit 2 adds drawing by splitting, which
    // makes the 3 below.
    EXPECT_EQ(ent.trivial_accept, 1);
    const int plain = Drawn();
    // 16 * 32 / 40 is 12.8 pixels a side, or about 164 in all.
    EXPECT_GT(plain, 100);
    EXPECT_LT(plain, 16 * 16);
    // Far enough for subdivision: the same square by recursive splitting.
    std::fill(screen.begin(), screen.end(), 0);
    std::fill(zbuffer.begin(), zbuffer.end(), 0);
    r_frame.aliasTransition = 0;
    ASSERT_TRUE(CullAndDraw());
    EXPECT_EQ(ent.trivial_accept, 3);
    EXPECT_NEAR(Drawn(), plain, plain / 5);
}

TEST_F(AliasModelDraw, BehindTheNearPlaneIsNotDrawnAndStraddlingIsClipped)
{
    At(-30);
    EXPECT_FALSE(CullAndDraw());
    EXPECT_EQ(Drawn(), 0);
    // Leaning through z = 5: the near corners are cut, the rest is drawn.
    pose[1].v[0] = pose[2].v[0] = 16;
    slot->bboxMax.v[0] = 16;
    At(-6);
    ASSERT_TRUE(CullAndDraw());
    EXPECT_EQ(ent.trivial_accept, 0);
    EXPECT_GT(Drawn(), 0);
    // Wider than the view on both sides: clipped to the view, nothing outside it.
    pose[1].v[0] = pose[2].v[0] = 0;
    slot->bboxMax.v[0] = 0;
    // At distance 6 the square is about 85 pixels across, more than the view in both directions,
    // so clipping should leave most of the screen covered.
    At(6);
    ASSERT_TRUE(CullAndDraw());
    EXPECT_EQ(ent.trivial_accept, 0);
    EXPECT_GT(Drawn(), W * H / 2);
}

TEST_F(AliasModelDraw, AMissingColourMapIsFatal)
{
    At(40);
    ent.colormap = nullptr;
    // Culling passes without a colour map, so the error can only come from the drawing call.
    ASSERT_TRUE(R_AliasCullModel());
    EXPECT_ANY_THROW(R_AliasDrawModel(AliasLighting{128, 64, {-1, 0, 0}}));
}

}  // namespace
