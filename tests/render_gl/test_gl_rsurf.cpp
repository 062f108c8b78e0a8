// World faces and lightmaps: texels from samples and styles, dynamic light, the dirty
// rectangle, block allocation, the lightmap formats and their uploads, face polygons and
// the rebuild rules.
#include "tests/render_gl/test_r3d_fixture.h"

namespace {

using namespace r3dtest;

class SurfaceTest : public R3DTest {
protected:
    void SetUp() override
    {
        R3DTest::SetUp();
        // The format must be chosen after the base set-up and before any lightmap is built, as it
        // fixes the bytes per texel.
        GL_ChooseLightmapFormat();
    }
    // The 9 x 9 texels of the tiny world's face, built into a buffer of its own.
    std::vector<uint8_t> Build(int bytes)
    {
        std::vector<uint8_t> out(size_t(9 * 9 * bytes), 0);
        // The row step is nine texels exactly, so the rows lie end to end and texel (s, t) is at t
        // x 9 + s.
        R_BuildSurfaceLightmap(&world.model, &world.surfaces[0], out.data(), 9 * bytes);
        return out;
    }
};

TEST_F(SurfaceTest, TexelsFollowSamplesStylesAndFullbright)
{
    ASSERT_EQ(lightmaps.format, GL_LUMINANCE);
    // Index 40 is 4 x 9 + 4, the centre texel. 128 x 264 = 33792, and 33792 >> 8 = 132.
    EXPECT_EQ(Build(1)[40], 132) << "sample 128 under style 0 at 264";
    // The face keeps the style value it was built with, which is how a later change of style is
    // noticed.
    EXPECT_EQ(world.surfaces[0].cachedLight[0], 264);

    // A second style adds its own block of samples.
    world.surfaces[0].styles[1] = 5;
    r_lightStyleValues[5] = 550;
    EXPECT_EQ(Build(1)[0], 255) << "clamped";
    // 255 marks an unused style slot, so the face is back to one style.
    world.surfaces[0].styles[1] = 255;

    Cvar_Set("r_fullbright", "1");
    EXPECT_EQ(Build(1)[0], 255);
    Cvar_Set("r_fullbright", "0");

    // Four-byte texels keep their colour bytes and store the inverse light in alpha.
    lightmaps.format = GL_RGBA;
    // Format and size are changed together, as the texels are written in steps of this many bytes.
    lightmaps.bytes = 4;
    std::vector<uint8_t> rgba = Build(4);
    EXPECT_EQ(rgba[40 * 4 + 3], 255 - 255) << "min(33792 >> 7, 255)";
    // The colour byte is still the zero the buffer was filled with.
    EXPECT_EQ(rgba[40 * 4], 0);
}

TEST_F(SurfaceTest, DynamicLightAddsOnlyWhenMarkedThisFrame)
{
    DynamicLight& dl = cl_dlights[0];
    dl.origin[0] = 16;  // 16 units in front of the face's centre at (0, 0, 64)
    dl.origin[2] = 64;
    dl.radius = 200;
    dl.die = 100;
    // Built before the face is marked: the light is alive and near, yet adds nothing.
    uint8_t plain = Build(1)[4 * 9 + 4];
    world.surfaces[0].dlightBits = 1;
    // The bits count only with the current frame's number beside them; older marks are ignored.
    world.surfaces[0].dlightFrame = r.frameCount;
    std::vector<uint8_t> lit = Build(1);
    EXPECT_EQ(plain, 132);
    // At the centre 200 - 16 = 184 is left of the radius, and 132 + 184 = 316 is clamped to 255.
    EXPECT_EQ(lit[4 * 9 + 4], 255) << "centre texel: 132 + (184 - 0)";
    EXPECT_GT(lit[4 * 9 + 4], lit[0]) << "the light falls off towards the corner";
    EXPECT_EQ(world.surfaces[0].cachedDlight, 1);
}

TEST_F(SurfaceTest, DirtyRectangleGrowsToCoverFaces)
{
    struct Case {
        LightmapRect start;
        int s, t, w, h;
        LightmapRect want;
    };
    // An empty rectangle starts at 128, the block's size, so any face moves its near edges. In the
    // second case the old far edges are 10 + 5 = 15 and 20 + 6 = 26, which become the size once
    // the corner is at 0, 0. In the third, the width is 30 + 4 - 10 = 24 and the height 40 + 4 -
    // 20 = 24.
    const Case cases[] = {
        {{128, 128, 0, 0}, 10, 20, 5, 6, {10, 20, 5, 6}},   // empty: only the far edges count
        {{10, 20, 5, 6}, 0, 0, 2, 2, {0, 0, 15, 26}},      // up and left: the old far edges stay
        {{10, 20, 5, 6}, 30, 40, 4, 4, {10, 20, 24, 24}},  // down and right
        {{10, 20, 5, 6}, 11, 21, 2, 2, {10, 20, 5, 6}},    // inside: unchanged
    };
    for (const Case& c : cases) {
        LightmapRect rect = c.start;
        R_GrowDirtyRect(&rect, c.s, c.t, c.w, c.h);
        EXPECT_EQ(rect.left, c.want.left);
        EXPECT_EQ(rect.top, c.want.top);
        EXPECT_EQ(rect.width, c.want.width);
        EXPECT_EQ(rect.height, c.want.height);
    }
}

TEST_F(SurfaceTest, BlocksFillAndThenRefuse)
{
    memset(lightmaps.allocated, 0, sizeof lightmaps.allocated);
    int block, s, t;
    ASSERT_TRUE(AllocBlock(100, 10, &block, &s, &t));
    EXPECT_EQ((std::array{block, s, t}), (std::array{0, 0, 0}));
    ASSERT_TRUE(AllocBlock(20, 10, &block, &s, &t));
    EXPECT_EQ((std::array{block, s, t}), (std::array{0, 100, 0})) << "beside the first, at the top";
    // The first row has 128 - 120 = 8 columns left, so a width of 100 has to go below, at the
    // height of 10.
    ASSERT_TRUE(AllocBlock(100, 10, &block, &s, &t));
    EXPECT_EQ((std::array{block, s, t}), (std::array{0, 0, 10}));
    // Sixteen full-width strips of 8 fill a block of 128 rows, so this is enough for 64 blocks
    // even if all were empty. The last calls may fail, which is why their results aren't checked.
    for (int i = 0; i < 64 * 16; i++)
        AllocBlock(128, 8, &block, &s, &t);
    EXPECT_FALSE(AllocBlock(8, 8, &block, &s, &t));
}

TEST_F(SurfaceTest, FacePolygonCarriesTextureAndLightmapCoordinates)
{
    BrushSurface& f = world.surfaces[0];
    f.lightS = 3;
    f.lightT = 5;
    R_BuildSurfacePolygon(&world.model, &f);
    ASSERT_NE(f.polys, nullptr);
    ASSERT_EQ(f.polys->numVerts, 4);
    // A vertex holds its position, then the texture coordinates, then the lightmap coordinates.
    const float* v = f.polys->verts[2];  // (0, 64, 128)
    EXPECT_FLOAT_EQ(v[1], 64);
    EXPECT_FLOAT_EQ(v[3], 1);  // 64 / 64
    EXPECT_FLOAT_EQ(v[4], 2);  // 128 / 64
    // The face's own s starts at -64, so 64 + 64 is the distance into the face. 3 x 16 moves it to
    // the face's place in the block, 8 is half a light texel, and 2048 is 128 texels of 16 units.
    EXPECT_FLOAT_EQ(v[5], (64 + 64 + 3 * 16 + 8) / 2048.0f);
    EXPECT_FLOAT_EQ(v[6], (128 - 0 + 5 * 16 + 8) / 2048.0f);
}

TEST_F(SurfaceTest, RebuildOnlyWhenAStyleChangesAndDynamicIsOn)
{
    lightmaps.texnums = 100;
    cl.model_precache[1] = &world.model;
    GL_BuildAllLightmaps();
    BrushSurface& f = world.surfaces[0];
    ASSERT_EQ(f.lightmapBlock, 0);
    // Block 0 starts the buffer and rows are 128 texels of one byte, so this is the face's first
    // texel.
    uint8_t* texel = &lightmaps.texels[size_t(f.lightT) * 128 + size_t(f.lightS)];
    ASSERT_EQ(*texel, 132);
    // Drawing a face reads the current entity, so the world has to be set as that first.
    r.currentEntity = &r_worldEntity;
    r_worldEntity.model = &world.model;

    // The face was built at 264, so its remembered style value is now out of date.
    r_lightStyleValues[0] = 550;
    Cvar_Set("r_dynamic", "0");
    R_DrawSurface(&f);
    EXPECT_EQ(*texel, 132) << "r_dynamic 0 leaves the texels";
    EXPECT_FALSE(lightmaps.modified[0]);
    R_DrawLightmapChains();

    Cvar_Set("r_dynamic", "1");
    R_DrawSurface(&f);
    // 128 x 550 >> 8 = 275, clamped to 255.
    EXPECT_EQ(*texel, 255);
    EXPECT_TRUE(lightmaps.modified[0]);
    Recording::calls.clear();
    R_DrawLightmapChains();
    auto sub = Recording::Named("glTexSubImage2D");
    ASSERT_EQ(sub.size(), 1u);
    // Uploads take full rows of the block: all 128 columns, but just the face's 9 rows from lightT
    // on.
    EXPECT_EQ(sub[0].args, (std::vector<double>{0, double(f.lightT), 128, 9, double(GL_LUMINANCE)}));
    auto blend = Recording::Named("glBlendFunc");
    ASSERT_FALSE(blend.empty());
    // These factors add up to twice texture times light, so a texel near 128 leaves the texture as
    // it is. That is why a full sample range is stored at half strength.
    EXPECT_EQ(blend[0].args, (std::vector<double>{double(GL_DST_COLOR), double(GL_SRC_COLOR)}));

    // Unchanged styles: nothing rebuilt, nothing uploaded.
    Recording::calls.clear();
    // The rebuild stored 550 as the face's style value, so it now matches.
    R_DrawSurface(&f);
    R_DrawLightmapChains();
    EXPECT_TRUE(Recording::Named("glTexSubImage2D").empty());
}

// The lightmap switches: a later one wins; intensity uploads as luminance texels into an
// intensity texture; 16-bit texels fall back to four bytes with a note.
struct FormatCase {
    const char* sw;
    GLenum format;
    int bytes;
    // GL also accepts a plain component count, 1 or 4, as the internal format.
    int internal;
    GLenum upload;
};

class LightmapFormatTest : public SurfaceTest, public testing::WithParamInterface<FormatCase> {
protected:
    // SetUp picks the format, so the switch has to be in place before it runs.
    std::vector<std::string> Switches() const override { return {GetParam().sw}; }
};

TEST_P(LightmapFormatTest, UploadsInAFormatGLTakes)
{
    const FormatCase& c = GetParam();
    PrintCapture capture;
    lightmaps.texnums = 100;
    cl.model_precache[1] = &world.model;
    GL_BuildAllLightmaps();
    EXPECT_EQ(lightmaps.format, c.format);
    EXPECT_EQ(lightmaps.bytes, c.bytes);
    auto up = Recording::Named("glTexImage2D");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].args, (std::vector<double>{0, double(c.internal), 128, 128, double(c.upload)}));
    // Comparing two truth values checks both ways: the note must appear for -lm_2 and must not for
    // the other switches.
    EXPECT_EQ(capture.Text().find("not supported") != std::string::npos, std::string(c.sw) == "-lm_2");
}

INSTANTIATE_TEST_SUITE_P(
    Switches, LightmapFormatTest,
    testing::Values(FormatCase{"-lm_1", GL_LUMINANCE, 1, 1, GL_LUMINANCE}, FormatCase{"-lm_a", GL_ALPHA, 1, 1, GL_ALPHA},
                    FormatCase{"-lm_i", GL_INTENSITY, 1, int(GL_INTENSITY), GL_LUMINANCE},
                    FormatCase{"-lm_2", GL_RGBA, 4, 4, GL_RGBA}, FormatCase{"-lm_4", GL_RGBA, 4, 4, GL_RGBA}));

TEST_F(SurfaceTest, AnimatedTexturesFollowTimeAndTheEntityFrame)
{
    // Zeroed raw storage with the type's alignment stands for the textures, so every field not set
    // below is zero or null.
    alignas(MipTexture) uint8_t blocks[4][sizeof(MipTexture)]{};
    MipTexture* t[4];
    for (int i = 0; i < 4; i++)
        t[i] = reinterpret_cast<MipTexture*>(blocks[i]);
    // +0slime, +1slime cycling over 0.2 s; +aslime the alternate, alone.
    t[0]->animTotal = t[1]->animTotal = 2;
    // Each texture's range is in tenths of a second: at 0.05 s the step is 0, inside the first's 0
    // to 1, and at 0.15 s it is 1, which belongs to the second.
    t[0]->animMin = 0;
    t[0]->animMax = 1;
    t[1]->animMin = 1;
    t[1]->animMax = 2;
    t[0]->animNext = t[1];
    t[1]->animNext = t[0];
    t[0]->alternateAnims = t[2];
    ClientEntity e{};
    r.currentEntity = &e;
    cl.time = 0.05;
    EXPECT_EQ(R_TextureAnimation(t[0]), t[0]);
    cl.time = 0.15;
    EXPECT_EQ(R_TextureAnimation(t[0]), t[1]);
    // Any entity frame other than 0 selects the alternate chain; its texture has no cycle of its
    // own and comes back directly.
    e.frame = 1;
    EXPECT_EQ(R_TextureAnimation(t[0]), t[2]);
    e.frame = 0;
    // The time is still 0.15 s, so the search has to go past the first texture and meets the null
    // link.
    t[0]->animNext = nullptr;
    EXPECT_EQ(FatalMessageOf([&] { R_TextureAnimation(t[0]); }), "R_TextureAnimation: broken cycle");
}

}  // namespace
