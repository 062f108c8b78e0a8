// kestrane-gl's world forms on the recording GL: colinear vertices out of face polygons,
// the underwater warp and faces seen from both sides, the gl_texsort 0 path in two passes
// and on two SGIS units, and the inverted one-byte lightmaps.
#include "tests/render_gl/test_r3d_fixture.h"

#include <cmath>

#include "render_gl/gl_forms.h"
#include "render_gl_system/gl_sys_world.h"

namespace {

using namespace r3dtest;

// Drives the GLS_ hooks over the base fixture's small world and reads back the GL calls that
// Recording noted. SetUp installs the hooks, builds the lightmaps and leaves an empty call list
// with one face stamped for the current frame. A test then picks a path by console variable and
// face flags, passes the face to GLS_NodeSurface or R_DrawSurface, and checks the order and
// arguments of what was drawn. The hooks and multitexture entry points are globals, so both ends
// of a test reset them.
class SystemWorld : public R3DTest {
protected:
    void SetUp() override
    {
        R3DTest::SetUp();
        gl_formHooks = GLFormHooks{};
        gl_formHooks.nodeSurface = GLS_NodeSurface;
        gl_formHooks.drawPolygon = GLS_DrawPolygon;
        gl_formHooks.polygonBuilt = GLS_PolygonBuilt;
        gl_formHooks.invertedLightmaps = true;
        gl_mtex = MultitextureEntryPoints{};
        ks_gl.glTexEnvf = [](GLenum, GLenum, GLfloat mode) { Recording::Add("glTexEnvf", {mode}); };
        ks_gl.glEnable = [](GLenum cap) { Recording::Add("glEnable", {double(cap)}); };
        host_clock.realtime = 0.5;
        lightmaps.texnums = 100;
        cl.model_precache[1] = &world.model;
        // The build comes after the hooks and the precache slot are set, so that it works on this
        // model with invertedLightmaps already on.
        GL_BuildAllLightmaps();
        for (SurfacePolygon*& c : lightmaps.chains)
            c = nullptr;  // a frame starts with none
        face = &world.surfaces[0];
        face->visFrame = r.frameCount;
        // Whatever the set-up sent to GL is dropped here, since the tests count calls by name and
        // index them from 0.
        Recording::calls.clear();
    }
    void TearDown() override
    {
        gl_formHooks = GLFormHooks{};
        gl_mtex = MultitextureEntryPoints{};
        cl.model_precache[1] = nullptr;
        R3DTest::TearDown();
    }
    BrushSurface* face = nullptr;
};

// A 128 x 64 rectangle whose edges were split: 8 vertices, 4 of them on the edges.
SurfacePolygon* SplitRectangle(std::vector<uint8_t>& storage)
{
    // The polygon lives inside the caller's storage: it lasts no longer than the vector, and the
    // next call with the same vector resets it to eight vertices.
    storage.assign(size_t(SurfacePolygon_Bytes(8)), 0);
    auto* p = reinterpret_cast<SurfacePolygon*>(storage.data());
    // Corners sit at the even indices and edge midpoints at the odd ones, so the survivors should
    // carry the tags 0, 2, 4 and 6.
    const float corners[8][2] = {{0, 0}, {64, 0}, {128, 0}, {128, 32}, {128, 64}, {64, 64}, {0, 64}, {0, 32}};
    p->numVerts = 8;
    for (int i = 0; i < 8; i++) {
        p->verts[i][0] = corners[i][0];
        p->verts[i][1] = corners[i][1];
        p->verts[i][3] = float(i);  // which vertex it was
    }
    return p;
}

TEST_F(SystemWorld, ColinearVerticesLeaveTheRectangleItsCorners)
{
    std::vector<uint8_t> storage;
    SurfacePolygon* p = SplitRectangle(storage);
    EXPECT_EQ(GLS_RemoveColinearVertices(p), 4);
    ASSERT_EQ(p->numVerts, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(p->verts[i][3], float(i * 2)) << "corner " << i << " keeps its place and coordinates";

    // Kept with gl_keeptjunctions, with r_waterwarp, and on underwater faces.
    struct Case {
        const char* variable;
        int flags;
    };
    // Each condition is tried with the other two off, which shows that any one of them is enough
    // to keep all eight vertices. The variable goes back to 0 before the next case for that
    // reason.
    for (Case c : {Case{"gl_keeptjunctions", 0}, Case{"r_waterwarp", 0}, Case{nullptr, SURF_UNDERWATER}}) {
        p = SplitRectangle(storage);
        if (c.variable)
            Cvar_Set(c.variable, "1");
        BrushSurface f{};
        f.flags = c.flags;
        GLS_PolygonBuilt(&f, p);
        EXPECT_EQ(p->numVerts, 8) << (c.variable ? c.variable : "underwater");
        if (c.variable)
            Cvar_Set(c.variable, "0");
    }
    // With none of the three conditions the same hook does reduce the polygon to its corners.
    p = SplitRectangle(storage);
    BrushSurface f{};
    GLS_PolygonBuilt(&f, p);
    EXPECT_EQ(p->numVerts, 4);
}

TEST_F(SystemWorld, WarpMovesXAndYBySinePatterns)
{
    const float v[3] = {10, 20, 30};
    float out[3];
    GLS_WarpVertex(v, 0.5, out);
    // The sine arguments fit coordinate * 0.05 + time: at time 0.5, y = 20 gives 1.5, z = 30 gives
    // 2.0 and x = 10 gives 1.0. So x is moved by y and z, y by x and z, and z stays as it was.
    EXPECT_NEAR(out[0], 10 + 8 * std::sin(1.5) * std::sin(2.0), 1e-4);
    EXPECT_NEAR(out[1], 20 + 8 * std::sin(1.0) * std::sin(2.0), 1e-4);
    EXPECT_EQ(out[2], 30);
}

TEST_F(SystemWorld, UnderwaterFacesAreTakenFromBehindAndDrawnWarped)
{
    face->flags |= SURF_UNDERWATER;
    face->polys->flags |= SURF_UNDERWATER;
    GLS_NodeSurface(face, true);
    EXPECT_EQ(world.texture->chain, nullptr) << "without r_waterwarp the back side is skipped";

    Cvar_Set("r_waterwarp", "1");
    GLS_NodeSurface(face, true);
    ASSERT_EQ(world.texture->chain, face);
    // Unhooks the face from its texture again, as it is drawn directly below and not through the
    // chain.
    world.texture->chain = nullptr;

    R_DrawSurface(face);
    auto begins = Recording::Named("glBegin");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].args[0], double(GL_TRIANGLE_FAN));
    auto vertices = Recording::Named("glVertex");
    ASSERT_EQ(vertices.size(), size_t(face->polys->numVerts));
    float expected[3];
    // 0.5 is the host_clock.realtime from SetUp, the time the drawing code is expected to warp by.
    GLS_WarpVertex(face->polys->verts[0], 0.5, expected);
    EXPECT_NEAR(vertices[0].args[0], expected[0], 1e-4);
    EXPECT_NEAR(vertices[0].args[1], expected[1], 1e-4);
    // Without this check a warp that moved nothing could go unnoticed.
    EXPECT_NE(vertices[0].args[1], face->polys->verts[0][1]);
}

TEST_F(SystemWorld, TexsortZeroWithoutMultitextureDrawsTwoPassesAtOnce)
{
    Cvar_Set("gl_texsort", "0");
    GLS_NodeSurface(face, false);
    EXPECT_EQ(world.texture->chain, nullptr);
    auto begins = Recording::Named("glBegin");
    ASSERT_EQ(begins.size(), 2u) << "texture, then the blended lightmap";
    auto blends = Recording::Named("glBlendFunc");
    ASSERT_FALSE(blends.empty());
    // This blend multiplies what is on screen by one minus the lightmap texel, which suits
    // inverted lightmaps: texel 0 leaves the texture at full brightness and 255 turns it black.
    EXPECT_EQ(blends[0].args, (std::vector<double>{GL_ZERO, GL_ONE_MINUS_SRC_COLOR}));
    auto coords = Recording::Named("glTexCoord2f");
    int n = face->polys->numVerts;
    ASSERT_EQ(coords.size(), size_t(2 * n));
    // The first n coordinates belong to the texture pass, so index n is the first vertex of the
    // lightmap pass; verts[][5] holds its lightmap s.
    EXPECT_FLOAT_EQ(float(coords[n].args[0]), face->polys->verts[0][5]) << "the second pass has lightmap coordinates";
    for (int b = 0; b < MAX_LIGHTMAP_BLOCKS; b++)
        EXPECT_EQ(lightmaps.chains[b], nullptr) << "nothing left for the lightmap pass";
}

// Multitexture entry points that record the unit with each call, so a test can tell which unit got
// which coordinates.
struct Units {
    static void Select(GLenum unit) { Recording::Add("select", {double(unit)}); }
    static void Coord(GLenum unit, GLfloat s, GLfloat t) { Recording::Add("mtex", {double(unit), s, t}); }
};

TEST_F(SystemWorld, TexsortZeroOnTwoSgisUnitsUploadsDirtyRowsFirst)
{
    gl_mtex = {Units::Select, Units::Coord, 0x835E, 0x835F, 0x835E, true};
    Cvar_Set("gl_texsort", "0");
    int block = face->lightmapBlock;
    lightmaps.modified[block] = true;
    // Only the top of 3 and the height of 9 show up in the upload expected below: whole rows are
    // sent, from x 0 over the full width of 128.
    lightmaps.rects[block] = {0, 3, 9, 9};
    GLS_NodeSurface(face, false);
    ASSERT_EQ(Recording::Named("glBegin").size(), 1u);
    auto envs = Recording::Named("glTexEnvf");
    ASSERT_EQ(envs.size(), 2u);
    EXPECT_EQ(envs[0].args[0], double(GL_REPLACE));
    // GL_BLEND on the second unit scales the first unit's colour by one minus the texel, the
    // single-pass counterpart of the blend function in the two-pass path.
    EXPECT_EQ(envs[1].args[0], double(GL_BLEND));
    auto coords = Recording::Named("mtex");
    ASSERT_EQ(coords.size(), size_t(2 * face->polys->numVerts));
    // Coordinates alternate between the units for each vertex, texture first and lightmap second.
    EXPECT_EQ(coords[0].args[0], 0x835E);
    EXPECT_EQ(coords[1].args[0], 0x835F);
    EXPECT_FLOAT_EQ(float(coords[1].args[1]), face->polys->verts[0][5]);
    // The dirty rows went up before the polygon, from the dirty top over its height.
    size_t sub = 0, begin = 0;
    // Positions are stored plus one, so that 0 still means the call was never made.
    for (size_t i = 0; i < Recording::calls.size(); i++) {
        if (Recording::calls[i].name == "glTexSubImage2D")
            sub = i + 1;
        if (Recording::calls[i].name == "glBegin")
            begin = i + 1;
    }
    ASSERT_GT(sub, 0u);
    EXPECT_LT(sub, begin);
    EXPECT_EQ(Recording::Named("glTexSubImage2D")[0].args, (std::vector<double>{0, 3, 128, 9, double(GL_LUMINANCE)}));
    EXPECT_FALSE(lightmaps.modified[block]);
    // A left edge equal to the block width of 128 marks the rectangle as empty once its rows are
    // uploaded.
    EXPECT_EQ(lightmaps.rects[block].left, 128);
}

TEST_F(SystemWorld, OneByteLightmapsHoldTheInvertedGammaLight)
{
    for (int i = 0; i < 256; i++)
        v_gammatable[i] = uint8_t(255 - i / 2);  // any table: the texel follows it
    std::vector<uint8_t> out(81);
    memset(world.light, 32, sizeof world.light);
    R_BuildSurfaceLightmap(&world.model, face, out.data(), 9);
    // 32 * 264 >> 7 is 66, the table gives 255 - 33 = 222 there, and the inverted texel is 33.
    EXPECT_EQ(out[0], 255 - v_gammatable[32 * 264 >> 7]);
    memset(world.light, 255, sizeof world.light);
    R_BuildSurfaceLightmap(&world.model, face, out.data(), 9);
    // 255 * 264 >> 7 would be 525, past the end of the table, so the index has to stop at 255; the
    // table holds 128 there and the texel is 127.
    EXPECT_EQ(out[0], 255 - v_gammatable[255]) << "clamped";
}

}  // namespace
