// The 3-D frame on a small world built here: faces emitted through the BSP walk, edges
// turned into spans that cover every view pixel once, and whole frames drawn through the
// graphics kit's paged full-screen mode, whose pixels are addressable only while locked.
#include "client/client.h"
#include "client/cl_ents.h"
#include "client/renderer.h"
#include "client/ui/keys.h"
#include "client/ui/sbar.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "model/model.h"
#include "platform/mgl/mgl.h"
#include "platform/window/window.h"
#include "render_soft/d_init.h"
#include "render_soft/d_sky.h"
#include "render_soft/d_surf.h"
#include "render_soft/draw_soft.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/vid_soft.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Faces, all on one node, seen from the origin looking along +x:
// 0 and 1 side by side at x = 100 sharing a vertical edge, 2 a large face at x = 200
// behind them, 3 off to the left outside the view.
struct World {
    Vec3 vertexes[20];
    BspEdge edges[24];
    int32_t surfedges[20];
    SplitPlane planes[4];
    TextureProjection texinfo[5];
    BrushSurface faces[5];
    BrushSurface* marks[4];
    BspNode node;
    BspLeaf leafs[2];
    Model model;
    struct alignas(16) TextureBlock {
        uint8_t bytes[sizeof(MipTexture) + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2];
    } textures[5];
};
World w;

void Quad(int face, int firstVertex, int firstEdge, float x, float y0, float y1, float z0, float z1)
{
    // Clockwise on the screen: top left, top right, bottom right, bottom left (u grows with -y).
    const float corners[4][3] = {{x, y1, z1}, {x, y0, z1}, {x, y0, z0}, {x, y1, z0}};
    for (int i = 0; i < 4; i++)
        Vec_Copy(corners[i], w.vertexes[firstVertex + i]);
    BrushSurface& f = w.faces[face];
    f = BrushSurface{};
    f.firstEdge = 4 * face;
    f.numEdges = 4;
    f.plane = &w.planes[x == 100 ? 0 : 1];
    f.flags = SURF_PLANEBACK;
    f.texinfo = &w.texinfo[face];
    for (int i = 0; i < 4; i++) {
        w.edges[firstEdge + i].v[0] = uint16_t(firstVertex + i);
        w.edges[firstEdge + i].v[1] = uint16_t(firstVertex + (i + 1) % 4);
        w.surfedges[4 * face + i] = firstEdge + i;
    }
    for (int i = 0; i < MAX_LIGHTMAPS; i++)
        f.styles[i] = 255;
    // s = -y, t = -z, so the extents follow the quad.
    TextureProjection& t = w.texinfo[face];
    t = TextureProjection{};
    t.vecs[0][1] = -1;
    t.vecs[1][2] = -1;
    t.mipAdjust = 1;
    auto* tex = reinterpret_cast<MipTexture*>(w.textures[face].bytes);
    *tex = MipTexture{};
    tex->width = tex->height = 16;
    uint32_t offset = sizeof(MipTexture);
    for (int m = 0; m < 4; m++) {
        tex->mipOffsets[m] = offset;
        memset(w.textures[face].bytes + offset, 10 * (face + 1), size_t((16 >> m) * (16 >> m)));
        offset += uint32_t((16 >> m) * (16 >> m));
    }
    t.texture = tex;
    f.textureMins[0] = int16_t(std::floor(-y1 / 16) * 16);
    f.extents[0] = int16_t(std::ceil(-y0 / 16) * 16 - f.textureMins[0]);
    f.textureMins[1] = int16_t(std::floor(-z1 / 16) * 16);
    f.extents[1] = int16_t(std::ceil(-z0 / 16) * 16 - f.textureMins[1]);
}

void BuildWorld()
{
    w = World{};
    w.planes[0] = SplitPlane{{1, 0, 0}, 100, 0, 0, {}};
    w.planes[1] = SplitPlane{{1, 0, 0}, 200, 0, 0, {}};
    w.planes[2] = SplitPlane{{1, 0, 0}, 50, 0, 0, {}};
    Quad(0, 0, 1, 100, 0, 30, -20, 20);
    // Face 1 shares face 0's right edge (vertices 1 -> 2), walked the other way.
    {
        Quad(1, 4, 5, 100, -30, 0, -20, 20);
        // Its corners: top left = vertex 1, top right = 4, bottom right = 5, bottom left = 2.
        const float tr[3] = {100, -30, 20}, br[3] = {100, -30, -20};
        Vec_Copy(tr, w.vertexes[4]);
        Vec_Copy(br, w.vertexes[5]);
        w.edges[5] = {{1, 4}};
        w.edges[6] = {{4, 5}};
        w.edges[7] = {{5, 2}};
        w.surfedges[4] = 5;
        w.surfedges[5] = 6;
        w.surfedges[6] = 7;
        w.surfedges[7] = -2;
    }
    Quad(2, 8, 9, 200, -120, 120, -100, 100);
    Quad(3, 12, 13, 100, 500, 560, -20, 20);
    for (int i = 0; i < 4; i++)
        w.marks[i] = &w.faces[i];

    for (BspNodeBase* b : {static_cast<BspNodeBase*>(&w.node), static_cast<BspNodeBase*>(&w.leafs[0]),
                           static_cast<BspNodeBase*>(&w.leafs[1])}) {
        for (int j = 0; j < 3; j++) {
            b->minMaxs[j] = -4096;
            b->minMaxs[3 + j] = 4096;
        }
    }
    w.node.contents = 0;
    w.node.plane = &w.planes[2];
    w.node.children[0] = &w.leafs[0];
    w.node.children[1] = &w.leafs[1];
    w.node.firstSurface = 0;
    w.node.numSurfaces = 4;
    w.leafs[0].contents = CONTENTS_SOLID;
    w.leafs[1].contents = CONTENTS_EMPTY;
    w.leafs[1].firstMarkSurface = w.marks;
    w.leafs[1].numMarkSurfaces = 4;
    for (BspLeaf& l : w.leafs)
        l.parent = &w.node;

    Model& m = w.model;
    COM_CopyBounded(m.name, "maps/fixture.bsp", sizeof m.name);
    m.type = mod_brush;
    m.isWorld = 1;
    m.vertexes = w.vertexes;
    m.numVertexes = 16;
    m.edges = w.edges;
    m.numEdges = 20;
    m.surfedges = w.surfedges;
    m.numSurfedges = 16;
    m.planes = w.planes;
    m.numPlanes = 3;
    m.texinfos = w.texinfo;
    m.numTexinfo = 4;
    m.surfaces = w.faces;
    m.numSurfaces = 4;
    m.numModelSurfaces = 4;
    m.markSurfaces = w.marks;
    m.numMarkSurfaces = 4;
    m.nodes = &w.node;
    m.numNodes = 1;
    m.leafs = w.leafs;
    m.numLeafs = 1;
}

// What a stub surface drawer saw: how often each pixel was covered and by which surface.
struct Coverage {
    int width = 0, height = 0;
    std::vector<int> count, owner;
    int spans = 0;
    int At(int x, int y) const { return owner[size_t(y) * width + x]; }
};
Coverage coverage;

void RecordSpans()
{
    for (int i = 1; i < r_stage.surfaceNext; i++) {
        const ScanSurface& s = r_stage.surfaces[i];
        for (int k = s.spans; k >= 0; k = r_stage.spans[k].next) {
            const ScreenSpan& span = r_stage.spans[k];
            coverage.spans++;
            for (int x = span.u; x < span.u + span.count; x++) {
                coverage.count[size_t(span.v) * coverage.width + x]++;
                coverage.owner[size_t(span.v) * coverage.width + x] = i;
            }
        }
    }
}

class FrameTest : public ::testing::Test {
protected:
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(32 << 20);
    static void SetUpTestSuite()
    {
        static bool done = false;  // once for both suites of this program
        if (done)
            return;
        done = true;
        Memory_Init(memory.data(), (int)memory.size());
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cvar_RegisterVariable(&scr_viewsize, nullptr);
        Cvar_RegisterVariable(&cl_sbar, nullptr);
        R_Init();
    }
    void SetUp() override
    {
        mark = Hunk_GetLowMark();
        BuildWorld();
        cl = ClientState{};
        cl.worldmodel = &w.model;
        cl_entities[0].model = &w.model;
        cl_numVisibleEntities = 0;
        Cvar_Set("r_maxedges", "0");
        Cvar_Set("r_maxsurfs", "0");
        R_PrepareNewMap();
        r_refdef.viewOrigin[0] = r_refdef.viewOrigin[1] = r_refdef.viewOrigin[2] = 0;
        r_refdef.viewAngles[0] = r_refdef.viewAngles[1] = r_refdef.viewAngles[2] = 0;
        r_refdef.fovX = 90;
    }
    void TearDown() override
    {
        r_drawSurfaceList = D_DrawSurfaceList;
        Cvar_Set("r_draworder", "0");
        cl.worldmodel = nullptr;
        cl_entities[0].model = nullptr;
        Hunk_FreeToLowMark(mark);
    }
    // The walk and the scan of one frame over a width x height view, spans recorded.
    void ScanFrame(int width, int height, bool entities = false)
    {
        vid.width = width;
        vid.height = height;
        vid.aspect = 1;
        R_OnViewChanged(ViewRect{0, 0, width, height, nullptr}, 0, 1);
        coverage = Coverage{width, height, std::vector<int>(size_t(width * height)),
                            std::vector<int>(size_t(width * height)), 0};
        r_drawSurfaceList = RecordSpans;
        r_frame.frameCount++;
        r_frame.visFrame++;
        w.node.visFrame = w.leafs[0].visFrame = w.leafs[1].visFrame = r_frame.visFrame;
        Vec_AnglesToAxes(r_refdef.viewAngles, r_frame.forward, r_frame.right, r_frame.up);
        Vec_Copy(r_refdef.viewOrigin, r_frame.origin);
        R_TransformFrustum();
        Vec_Copy(r_frame.forward, r_frame.baseForward);
        Vec_Copy(r_frame.right, r_frame.baseRight);
        Vec_Copy(r_frame.up, r_frame.baseUp);
        Vec_Copy(r_frame.origin, r_frame.baseOrigin);
        R_SetupFrustumIndexes();
        R_StartEdgeFrame();
        R_DrawWorld();
        if (entities)
            R_DrawBrushEntities();
        R_ScanEdgeList();
    }
    int SurfaceOf(int face) const
    {
        for (int i = 2; i < r_stage.surfaceNext; i++)
            if (r_stage.surfaces[i].data == &w.faces[face])
                return i;
        return -1;
    }
    void ExpectEachPixelOnce() const
    {
        int wrong = 0;
        for (int c : coverage.count)
            wrong += c != 1;
        EXPECT_EQ(wrong, 0);
    }
    int mark = 0;
};

TEST_F(FrameTest, FacesBecomeEdgesAndSurfacesOnce)
{
    ScanFrame(64, 48);
    // Faces 0, 1 and 2 make surfaces; face 3 lies outside the left plane.
    EXPECT_EQ(r_stage.surfaceNext - 2, 3);
    ASSERT_GE(SurfaceOf(0), 2);
    ASSERT_GE(SurfaceOf(1), 2);
    ASSERT_GE(SurfaceOf(2), 2);
    EXPECT_EQ(SurfaceOf(3), -1);
    // Keys: the leaf took 0, then one a face in node order.
    EXPECT_EQ(w.leafs[1].key, 0);
    EXPECT_LT(r_stage.surfaces[SurfaceOf(0)].key, r_stage.surfaces[SurfaceOf(2)].key);

    // Horizontal edges make no screen edges: faces 0 and 2 their two sides, face 1 its
    // right side (the shared one is re-used).
    EXPECT_EQ(r_stage.edgeNext - R_EDGE_SENTINELS, 5);
    int shared = 0;
    for (int i = R_EDGE_SENTINELS; i < r_stage.edgeNext; i++) {
        const ScreenEdge& e = r_stage.edges[i];
        if (e.owner == 2) {
            shared++;
            EXPECT_EQ(e.surfaces[0], uint32_t(SurfaceOf(0)));  // face 0 ends there
            EXPECT_EQ(e.surfaces[1], uint32_t(SurfaceOf(1)));  // face 1 starts there
        }
    }
    EXPECT_EQ(shared, 1);
    // The face outside the view stamped its edges as clipped for this frame.
    const uint32_t stamp = EDGE_CLIPPED_BIT | uint32_t(r_frame.frameCount);
    for (int e = 13; e < 17; e++)
        EXPECT_EQ(R_EdgeCache()[e], stamp) << e;
    // The depth gradient of a face at x = 100 is 1/100 everywhere.
    const ScanSurface& s = r_stage.surfaces[SurfaceOf(0)];
    EXPECT_NEAR(s.ziOrigin + 10 * s.ziStepU + 7 * s.ziStepV, 0.01f, 1e-6);
}

TEST_F(FrameTest, SpansCoverEveryPixelOnceWithTheNearestOnTop)
{
    ScanFrame(64, 48);
    ExpectEachPixelOnce();
    // The centre: the near pair; left and right of it at mid height the far face; the top
    // row only the background.
    EXPECT_EQ(coverage.At(27, 24), SurfaceOf(0));
    EXPECT_EQ(coverage.At(36, 24), SurfaceOf(1));
    EXPECT_EQ(coverage.At(15, 24), SurfaceOf(2));
    EXPECT_EQ(coverage.At(49, 30), SurfaceOf(2));
    EXPECT_EQ(coverage.At(2, 24), 1);
    EXPECT_EQ(coverage.At(32, 1), 1);

    // Reverse order draws the farthest: the far face owns the centre.
    Cvar_Set("r_draworder", "1");
    ScanFrame(64, 48);
    ExpectEachPixelOnce();
    EXPECT_EQ(coverage.At(32, 24), SurfaceOf(2));
}

TEST_F(FrameTest, EmptyViewIsOneBackgroundSpanPerRow)
{
    r_refdef.viewAngles[1] = 180;  // looking away from every face
    ScanFrame(40, 30);
    EXPECT_EQ(r_stage.surfaceNext, 2);
    EXPECT_EQ(coverage.spans, 30);
    ExpectEachPixelOnce();
    for (int y = 0; y < 30; y++)
        EXPECT_EQ(coverage.At(39, y), 1);
}

TEST_F(FrameTest, TurnedViewsStillCoverEachPixelOnce)
{
    // Edges cross and re-sort while the view rolls and pitches over the faces.
    for (float roll : {0.f, 17.f, 45.f, 90.f, 133.f}) {
        for (float pitch : {-20.f, 0.f, 12.5f}) {
            r_refdef.viewAngles[0] = pitch;
            r_refdef.viewAngles[2] = roll;
            ScanFrame(96, 64);
            ExpectEachPixelOnce();
        }
    }
}

}  // namespace

namespace {

constexpr MglModeInfo kPaged640{30, 640, 480, 8, 3, MglAccess::Linear};
const VariantTable softVariant = {.kind = BuildKind::Soft, .programName = "kestrane-soft", .rendererTag = "Soft"};

// Whole frames in the kit's paged 640x480 mode: the pixels exist only while locked, and
// the frame unlocks around its extra sound mixes.
class FullScreenFrameTest : public FrameTest {
protected:
    void SetUp() override
    {
        if (!Plat_VideoStart())
            GTEST_SKIP() << "no video system here: " << Plat_VideoError();
        ks_variant = &softVariant;
        swvid_modeSetPauseMilliseconds = 0;
        host_parms.memsize = int(memory.size());
        swvid_hooks = SoftVideoHooks{};
        swvid_hooks.hostMinimumMemory = [] { return 0; };
        highMark = Hunk_GetHighMark();
        for (int i = 0; i < 768; i++)
            palette[i] = uint8_t(i / 3);
        for (int i = 0; i < COLORMAP_SIZE; i++)
            colormap[i] = uint8_t(i & 255);  // every light row shows the texel itself
        colormap[8192] = 32;
        vid.colormap = colormap;
        static const PlatDisplayMode desktop{1024, 768, 32, 60};
        Plat_SetTestDisplay(&desktop, {});
        Mgl_SetTestModes(std::vector<MglModeInfo>{kPaged640});
        args = {"test", "-nosound"};
        for (auto& a : args)
            argv.push_back(a.data());
        COM_InitArgv((int)argv.size(), argv.data());
        host_initialized = false;
        VID_Init(palette);
        host_initialized = true;
        swv.forceModeSet = true;
        ASSERT_TRUE(VID_SetMode(4, palette));
        swv.forceModeSet = false;
        ASSERT_EQ(vid.width, 640);
        ASSERT_EQ(vid.buffer, nullptr);  // not addressable until locked
        // The video layer's commands stay; the world's arrays go with each test.
        FrameTest::SetUp();
        R_OnViewChanged(ViewRect{0, 0, 640, 480, nullptr}, 0, 1);
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        VID_Shutdown();
        Plat_SetTestDisplay(nullptr, {});
        Mgl_SetTestModes({});
        Hunk_FreeToHighMark(highMark);
        char* none[] = {(char*)"test"};
        COM_InitArgv(1, none);
        FrameTest::TearDown();
    }
    uint8_t At(int x, int y) const { return vid.buffer[size_t(y) * vid.rowBytes + x]; }
    int highMark = 0;
    uint8_t palette[768];
    uint8_t colormap[COLORMAP_SIZE];
    std::vector<std::string> args;
    std::vector<char*> argv;
};

TEST_F(FullScreenFrameTest, WorldAndTwoDLayerDrawnThroughTheLock)
{
    Cvar_Set("r_clearcolor", "2");
    VID_AcquireFrameBuffer();
    R_RenderView();
    ASSERT_NE(vid.buffer, nullptr);
    EXPECT_EQ(d_raster.viewBuffer, vid.buffer);
    // Faces 0, 1 and 2 carry the texels 10, 20 and 30; the background r_clearcolor.
    EXPECT_EQ(At(300, 240), 10);
    EXPECT_EQ(At(340, 240), 20);
    EXPECT_EQ(At(150, 240), 30);
    EXPECT_EQ(At(490, 300), 30);
    EXPECT_EQ(At(600, 240), 2);
    EXPECT_EQ(At(320, 10), 2);
    // The depth of a face at x = 100: 1/100 in 1.31, high half.
    EXPECT_NEAR(d_raster.zRows[240][300], int(0.01 * 2147483648.0) >> 16, 1);
    EXPECT_LT(d_raster.zRows[10][320], 0);  // the background lies behind everything

    // The 2-D layer over it, with the fade's own unlocks between.
    Draw_FillColor(0, 0, 8, 8, 77);
    Draw_FadeScreen();
    ASSERT_NE(vid.buffer, nullptr);
    EXPECT_EQ(At(300, 240), 10);  // kept: column 0 of four on an even row
    EXPECT_EQ(At(301, 240), 0);
    EXPECT_EQ(At(4, 2), 77);
    VID_ReleaseFrameBuffer();
    EXPECT_EQ(vid.buffer, nullptr);
    EXPECT_EQ(d_raster.viewBuffer, nullptr);
}

TEST_F(FullScreenFrameTest, TimeRefreshTurnsTheViewAndReports)
{
    r_refdef.viewAngles[1] = 33.7f;
    PrintCapture capture;
    R_TimeRefresh_f();
    EXPECT_NE(capture.Text().find(" seconds ("), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find(" fps)\n"), std::string::npos) << capture.Text();
    EXPECT_EQ(r_refdef.viewAngles[1], 33.0f);
    EXPECT_EQ(vid.buffer, nullptr);
}

}  // namespace

namespace {

// An active edge that steps left of the head (float error in a real frame) stops at the
// head instead of walking off the front of the list.
TEST(EdgeList, SteppingLeftOfTheHeadStopsThere)
{
    static ScreenEdge edges[R_EDGE_SENTINELS + 2];
    r_stage.edges = edges;
    edges[0] = ScreenEdge{10 << 20, 0, -1, 4, {0, 1}, -1, 0, -1};
    edges[4] = ScreenEdge{12 << 20, -5 << 20, 0, 5, {0, 2}, -1, 0, -1};
    edges[5] = ScreenEdge{20 << 20, 1 << 20, 4, 1, {2, 0}, -1, 0, -1};
    edges[1] = ScreenEdge{(40 << 20) + 0xFFFFF, 0, 5, 2, {1, 0}, -1, 0, -1};
    edges[2] = ScreenEdge{-1, 0, 1, 3, {0, 0}, -1, 0, -1};
    edges[3] = ScreenEdge{int32_t(0xD0000000u), 0, 2, -1, {0, 0}, -1, 0, -1};
    R_AdvanceActiveEdges(4);
    EXPECT_EQ(edges[4].u, 7 << 20);
    EXPECT_EQ(edges[0].next, 4);
    EXPECT_EQ(edges[4].prev, 0);
    EXPECT_EQ(edges[4].next, 5);
    EXPECT_EQ(edges[5].u, 21 << 20);
    // Crossing edges swap places within the same step.
    edges[4].uStep = 30 << 20;
    R_AdvanceActiveEdges(4);
    EXPECT_EQ(edges[0].next, 5);
    EXPECT_EQ(edges[5].next, 4);
    EXPECT_EQ(edges[4].next, 1);
    EXPECT_EQ(edges[1].prev, 4);
}

}  // namespace

namespace {

// Brush entities over the fixture: one wholly in the near leaf, one (a floor below the
// eye) across the node's plane, split into a piece per leaf.
TEST_F(FrameTest, BrushEntitiesTakeTheKeysOfTheirLeaves)
{
    // The far side of the node becomes an open leaf, the node's plane at x = 150.
    w.leafs[0].contents = CONTENTS_EMPTY;
    w.planes[2].dist = 150;
    // Face 4: a floor at z = -50 from x = 60 to 240, facing up.
    w.planes[3] = SplitPlane{{0, 0, 1}, -50, 2, 0, {}};
    const float corners[4][3] = {{240, 40, -50}, {240, -40, -50}, {60, -40, -50}, {60, 40, -50}};
    for (int i = 0; i < 4; i++) {
        Vec_Copy(corners[i], w.vertexes[16 + i]);
        w.edges[17 + i].v[0] = uint16_t(16 + i);
        w.edges[17 + i].v[1] = uint16_t(16 + (i + 1) % 4);
        w.surfedges[16 + i] = 17 + i;
    }
    BrushSurface& floor = w.faces[4];
    floor = w.faces[0];
    floor.firstEdge = 16;
    floor.plane = &w.planes[3];
    floor.flags = 0;
    w.model.numSurfaces = 5;
    w.model.numSurfedges = 20;
    w.model.numEdges = 24;
    w.model.numVertexes = 20;

    Model inside = w.model, across = w.model;
    inside.firstModelSurface = 0;  // face 0 alone, at x = 100
    inside.numModelSurfaces = 1;
    inside.mins[0] = 100, inside.mins[1] = 0, inside.mins[2] = -20;
    inside.maxs[0] = 100, inside.maxs[1] = 30, inside.maxs[2] = 20;
    across.firstModelSurface = 4;
    across.numModelSurfaces = 1;
    across.mins[0] = 60, across.mins[1] = -40, across.mins[2] = -50;
    across.maxs[0] = 240, across.maxs[1] = 40, across.maxs[2] = -50;
    for (Model* m : {&inside, &across})
        m->hulls[0].firstClipNode = 0;
    static ClientEntity ents[2];
    ents[0] = ClientEntity{};
    ents[1] = ClientEntity{};
    ents[0].model = &inside;
    ents[1].model = &across;
    cl_visibleEntities[0] = &ents[0];
    cl_visibleEntities[1] = &ents[1];
    cl_numVisibleEntities = 2;
    // Only the entities: the world's own faces are not on the node now.
    w.node.numSurfaces = 0;

    ScanFrame(96, 64, true);
    cl_numVisibleEntities = 0;
    std::vector<int> keys;
    int pieces = 0;
    for (int i = 2; i < r_stage.surfaceNext; i++) {
        const ScanSurface& s = r_stage.surfaces[i];
        EXPECT_EQ(s.inSubmodel, 1);
        if (s.data == &w.faces[0]) {
            EXPECT_EQ(s.key, w.leafs[1].key);
            EXPECT_EQ(s.entity, &ents[0]);
        } else if (s.data == &floor) {
            pieces++;
            keys.push_back(s.key);
            EXPECT_EQ(s.entity, &ents[1]);
        }
    }
    EXPECT_EQ(pieces, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
    for (int k : keys)
        EXPECT_TRUE(k == w.leafs[0].key || k == w.leafs[1].key) << k;
    ExpectEachPixelOnce();
    // The floor's pieces together cover the rows below the horizon at the centre column.
    EXPECT_NE(coverage.At(48, 60), 1);
    EXPECT_EQ(coverage.At(48, 2), 1);
    // The view vectors are the world's again.
    EXPECT_EQ(r_frame.forward[0], r_frame.baseForward[0]);
    EXPECT_EQ(r_frame.origin[0], r_frame.baseOrigin[0]);
}

}  // namespace

namespace {

// The screen update over the frame: the whole screen on as many updates as there are
// pages after a layout, then only what changed (here everything above the status bar).
TEST_F(FullScreenFrameTest, ScreenUpdatesShowOnlyWhatChanged)
{
    for (ConsoleVariable* v : {&scr_fov, &scr_conspeed, &scr_centertime, &scr_printspeed})
        if (!Cvar_FindVar(v->name))
            Cvar_RegisterVariable(v, nullptr);
    ks_render.R_RenderView = R_RenderView;
    con.initialised = 1;
    scr_soft = SoftScreenState{};
    scr_soft.initialised = true;
    cls.state = ca_connected;
    cls.signon = 4;
    key_dest = key_game;
    cl.stats[STAT_HEALTH] = 100;  // alive and long after any pickup: the bar settles
    cl.time = 100;
    scr_fullUpdate = 0;
    Cvar_Set("viewsize", "100");
    const int pages = vid.numPages;
    ASSERT_GE(pages, 1);
    std::vector<std::array<int, 4>> shown;
    for (int i = 0; i < pages + 3; i++) {
        host_clock.frametime = 0.1;
        SCR_DrawFrame();
        shown.push_back({scr_soft.lastRect[0], scr_soft.lastRect[1], scr_soft.lastRect[2], scr_soft.lastRect[3]});
    }
    EXPECT_EQ(scr_soft.sbLines, 48);
    // Whole screens while the pages are cleared (and the bar redrawn on each page), then
    // only the part above the status bar, where the centre-message area lies.
    const std::array<int, 4> whole{0, 0, 640, 480}, top{0, 0, 640, 432};
    for (int i = 0; i < pages; i++)
        EXPECT_EQ(shown[size_t(i)], whole) << "update " << i;
    for (int i = pages + 1; i < pages + 3; i++)
        EXPECT_EQ(shown[size_t(i)], top) << "update " << i;
    // The world was drawn into the frame: the texels of face 0 at the centre-left.
    VID_AcquireFrameBuffer();
    EXPECT_EQ(At(300, 216), 10);
    VID_ReleaseFrameBuffer();
    // A new view size starts the whole-screen updates again.
    Cvar_Set("viewsize", "110");
    SCR_DrawFrame();
    EXPECT_EQ(scr_soft.lastRect[2], 640);
    EXPECT_EQ(scr_soft.lastRect[3], 480);
    EXPECT_EQ(scr_soft.sbLines, 24);

    ks_render.R_RenderView = nullptr;
    cls.state = ca_disconnected;
    cls.signon = 0;
    con.initialised = 0;
    scr_soft.initialised = false;
}

}  // namespace

namespace {

uint64_t Fnv(uint64_t h, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i++)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

// Whole frames of textured, lit faces from near and far (every mip level), straight and
// turned, through both span drawers: the drawn pixels and depths must stay exactly what they
// were when these sums were taken. A change here means the renderer's output changed; when
// that is meant, take the new sums.
TEST_F(FullScreenFrameTest, FramesKeepTheirPixelsAndDepths)
{
    // The whole screen is the view, whatever an earlier test laid out.
    Cvar_Set("viewsize", "100");
    scr_soft.sbLines = 0;
    R_OnViewChanged(ViewRect{0, 0, 640, 480, nullptr}, 0, vid.aspect);
    for (int face = 0; face < 3; face++) {
        auto* tex = reinterpret_cast<MipTexture*>(w.textures[face].bytes);
        for (int m = 0; m < 4; m++) {
            uint8_t* p = w.textures[face].bytes + tex->mipOffsets[m];
            const int size = 16 >> m;
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++)
                    p[y * size + x] = uint8_t(x * 3 + y * 5 + face * 40 + m * 7);
        }
    }
    // Light samples that vary across each face, in one style.
    static uint8_t light[3][18 * 18];
    for (int face = 0; face < 3; face++) {
        for (int i = 0; i < 18 * 18; i++)
            light[face][i] = uint8_t(40 + (i * 37 + face * 11) % 200);
        w.faces[face].samples = light[face];
        w.faces[face].styles[0] = 0;
    }
    w.model.lightData = light[0];
    w.model.lightDataSize = int32_t(sizeof light);
    // Light rows that differ: the lighting shows in the pixels.
    for (int i = 0; i < COLORMAP_SIZE; i++)
        colormap[i] = uint8_t((i & 255) + 3 * (i >> 8));
    colormap[8192] = 32;

    struct View {
        float x, y, z, pitch, yaw, roll;
    };
    const View views[] = {
        {0, 0, 0, 0, 0, 0},        {40, 5, -3, 0, 0, 0},     {-300, 0, 0, 0, 0, 0},
        {-1400, 40, 20, 2, 3, 0},  {0, 0, 0, -12, 21, 17},   {20, -15, 8, 9, -28, -40},
        {-150, 60, -30, 5, -12, 95},
    };
    uint64_t sums[2] = {0xCBF29CE484222325ull, 0xCBF29CE484222325ull};
    for (int subdiv : {1, 0}) {
        Cvar_Set("d_subdiv16", subdiv ? "1" : "0");
        for (const View& v : views) {
            r_refdef.viewOrigin[0] = v.x, r_refdef.viewOrigin[1] = v.y, r_refdef.viewOrigin[2] = v.z;
            r_refdef.viewAngles[0] = v.pitch, r_refdef.viewAngles[1] = v.yaw, r_refdef.viewAngles[2] = v.roll;
            VID_AcquireFrameBuffer();
            R_RenderView();
            ASSERT_NE(vid.buffer, nullptr);
            for (int y = 0; y < 480; y++) {
                sums[0] = Fnv(sums[0], vid.buffer + size_t(y) * vid.rowBytes, 640);
                sums[1] = Fnv(sums[1], d_raster.zRows[y], 640 * sizeof(int16_t));
            }
            VID_ReleaseFrameBuffer();
        }
    }
    Cvar_Set("d_subdiv16", "1");
    for (int face = 0; face < 3; face++)
        w.faces[face].samples = nullptr;
    w.model.lightData = nullptr;
    EXPECT_EQ(sums[0], 0x2047469AC24EB245ull) << std::hex << sums[0];
    EXPECT_EQ(sums[1], 0x0F2993348A3D8065ull) << std::hex << sums[1];
}

}  // namespace
