// The texture manager with a real GL context: what it uploads (sizes, levels, formats,
// texels), when it reuses a slot, the filter modes, freeing world textures, the bind cache
// and the scrap atlas.
#include "tests/render_gl/test_gl_fixture.h"
#include "render_gl/gl_forms.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace gltest;

class TextureTest : public GLTest {
protected:
    // Draws a texture over a rectangle with its texels at pixel centres.
    void DrawTexture(int texnum, int x, int y, int w, int h)
    {
        GL_BindTexnum(texnum);
        ks_gl.glBegin(GL_QUADS);
        ks_gl.glTexCoord2f(0, 0);
        ks_gl.glVertex2f(float(x), float(y));
        ks_gl.glTexCoord2f(1, 0);
        ks_gl.glVertex2f(float(x + w), float(y));
        ks_gl.glTexCoord2f(1, 1);
        ks_gl.glVertex2f(float(x + w), float(y + h));
        ks_gl.glTexCoord2f(0, 1);
        ks_gl.glVertex2f(float(x), float(y + h));
        ks_gl.glEnd();
    }

    std::vector<std::array<int, 3>> Levels(int texnum)
    {
        std::vector<std::array<int, 3>> out;
        for (const Upload& u : Recorder::UploadsOf(texnum))
            out.push_back({u.level, u.width, u.height});
        return out;
    }
};

TEST_F(TextureTest, EightAndThirtyTwoBitImagesReadBack)
{
    // 8-bit, opaque: every texel is its palette colour.
    const Bytes solid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int a = GL_LoadTexture("solid", 4, 4, solid.data(), 0);
    DrawTexture(a, 20, 30, 4, 4);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(Pixel(20 + i % 4, 30 + i / 4), PaletteRgb(solid[i])) << i;
    ASSERT_EQ(Recorder::UploadsOf(a).size(), 1u);
    EXPECT_EQ(Recorder::UploadsOf(a)[0].format, 3);

    // Index 255 is transparent and the alpha test drops it; without any 255 the alpha flag
    // gives the solid format.
    const Bytes holed = {255, 200, 200, 255};
    int b = GL_LoadTexture("holed", 2, 2, holed.data(), TEXF_ALPHA);
    int c = GL_LoadTexture("opaque", 2, 2, solid.data(), TEXF_ALPHA);
    DrawTexture(b, 40, 30, 2, 2);
    EXPECT_EQ(Pixel(40, 30), Background());
    EXPECT_EQ(Pixel(41, 30), PaletteRgb(200));
    EXPECT_EQ(Recorder::UploadsOf(b)[0].format, 4);
    EXPECT_EQ(Recorder::UploadsOf(c)[0].format, 3);

    // 32-bit: exact colours (no upload gamma without -gamma), the pixels left as they were.
    Bytes rgba = {250, 0, 0, 255, 0, 250, 0, 255, 0, 0, 250, 255, 10, 100, 200, 255};
    const Bytes before = rgba;
    int d = GL_LoadTexture32("rgba", 2, 2, rgba.data(), 0);
    EXPECT_EQ(rgba, before);
    DrawTexture(d, 60, 30, 2, 2);
    EXPECT_EQ(Pixel(60, 30), (Rgb{250, 0, 0}));
    EXPECT_EQ(Pixel(61, 30), (Rgb{0, 250, 0}));
    EXPECT_EQ(Pixel(60, 31), (Rgb{0, 0, 250}));
    EXPECT_EQ(Pixel(61, 31), (Rgb{10, 100, 200}));
}

TEST_F(TextureTest, UploadGammaTable)
{
    struct Case {
        const char* gamma;  // null: no switch
        std::vector<std::pair<int, int>> entries;
    };
    auto expected = [](double g, int i) {
        return std::min(255, int(std::trunc(255 * std::pow((i + 0.5) / 255.5, g) + 0.5)));
    };
    const Case cases[] = {
        {nullptr, {{0, 0}, {100, 100}, {255, 255}}},
        {"1.5", {{0, 0}, {100, 100}, {255, 255}}},
        {"0.5", {{0, expected(0.5, 0)}, {100, expected(0.5, 100)}, {255, 255}}},
        {"0.1", {{10, expected(0.3, 10)}, {128, expected(0.3, 128)}}},  // raised to 0.3
    };
    for (const Case& c : cases) {
        std::vector<std::string> a = {"test"};
        if (c.gamma)
            a.insert(a.end(), {"-gamma", c.gamma});
        std::vector<char*> v;
        for (auto& s : a)
            v.push_back(s.data());
        COM_InitArgv(int(v.size()), v.data());
        GL_BuildUploadGammaTable();
        for (auto [i, value] : c.entries)
            EXPECT_EQ(gl_uploadGamma[i], value) << (c.gamma ? c.gamma : "none") << " " << i;
    }
    // A 32-bit load passes red, green and blue through it in place, alpha untouched.
    Bytes rgba = {100, 128, 10, 77};
    GL_LoadTexture32("gamma", 1, 1, rgba.data(), 0);
    EXPECT_EQ(rgba, (Bytes{uint8_t(expected(0.3, 100)), uint8_t(expected(0.3, 128)), uint8_t(expected(0.3, 10)), 77}));
}

TEST_F(TextureTest, ReuseByIdentifierSizeAndCrc)
{
    Bytes pixels(16, 7);
    int first = GL_LoadTexture("skin", 4, 4, pixels.data(), 0);
    size_t uploads = Recorder::uploads.size();
    EXPECT_EQ(GL_LoadTexture("skin", 4, 4, pixels.data(), 0), first);
    EXPECT_EQ(Recorder::uploads.size(), uploads);

    // Changed pixels, or another size: the same slot and number, uploaded again.
    pixels[5] = 9;
    EXPECT_EQ(GL_LoadTexture("skin", 4, 4, pixels.data(), 0), first);
    EXPECT_EQ(GL_LoadTexture("skin", 8, 2, pixels.data(), 0), first);
    EXPECT_EQ(Recorder::UploadsOf(first).size(), 3u);
    EXPECT_EQ(Recorder::UploadsOf(first).back().width, 8);
    // Identifiers match case-sensitively.
    EXPECT_NE(GL_LoadTexture("SKIN", 8, 2, pixels.data(), 0), first);

    // Anonymous images always get a new number.
    int anon = GL_LoadTexture("", 4, 4, pixels.data(), 0);
    EXPECT_NE(GL_LoadTexture("", 4, 4, pixels.data(), 0), anon);

    // 32-bit: by identifier and size; another size ends the game.
    Bytes rgba(16, 1);
    int wall = GL_LoadTexture32("wall", 2, 2, rgba.data(), TEXF_WORLD);
    uploads = Recorder::uploads.size();
    EXPECT_EQ(GL_LoadTexture32("wall", 2, 2, rgba.data(), TEXF_WORLD), wall);
    EXPECT_EQ(Recorder::uploads.size(), uploads);
    EXPECT_EQ(HostErrorOf([&] { GL_LoadTexture32("wall", 1, 4, rgba.data(), 0); }),
              "GL_LoadTexture: cache mismatch");

    // A dedicated server keeps the slot but uploads nothing.
    cls.state = ca_dedicated;
    int dedicated = GL_LoadTexture("server", 4, 4, pixels.data(), 0);
    EXPECT_GT(dedicated, anon);
    EXPECT_TRUE(Recorder::UploadsOf(dedicated).empty());
}

TEST_F(TextureTest, UploadSizesLevelsAndLimits)
{
    struct Case {
        int width, height, flags, picmip, limit;
        std::vector<std::array<int, 3>> levels;  // level, width, height
        const char* error;  // the Host_Error: model skins come from the server's list
    };
    const Case cases[] = {
        {320, 200, TEXF_ALPHA, 0, 1024, {{0, 512, 256}}, ""},
        {320, 200, TEXF_ALPHA, 1, 1024, {{0, 256, 128}}, ""},
        {8, 2, TEXF_MIPMAP, 0, 1024, {{0, 8, 2}, {1, 4, 1}, {2, 2, 1}, {3, 1, 1}}, ""},
        {1024, 8, 0, 0, 256, {{0, 256, 8}}, ""},
        {4, 4, 0, 40, 1024, {{0, 1, 1}}, ""},  // picmip masked to 8: nothing left but one texel
        {3, 3, 0, 0, 1024, {}, "GL_Upload8: s&3"},
        {0, 4, 0, 0, 1024, {}, "GL_LoadTexture: bad size 0x4"},
        {1024, 512, 0, 0, 1024, {}, "GL_Upload8: too big"},  // beyond the conversion buffer
    };
    for (const Case& c : cases) {
        Cvar_SetValue("gl_picmip", float(c.picmip));
        gl_maxUploadSize = c.limit;
        Bytes pixels(size_t(std::max(c.width * c.height, 1)), 3);
        int texnum = 0;
        std::string error = HostErrorOf([&] { texnum = GL_LoadTexture("", c.width, c.height, pixels.data(), c.flags); });
        EXPECT_EQ(error, c.error) << c.width << "x" << c.height;
        if (!*c.error) {
            EXPECT_EQ(Levels(texnum), c.levels) << c.width << "x" << c.height;
        }
    }
    // A refused upload is not remembered as made.
    Bytes odd(9, 3);
    for (int attempt = 0; attempt < 2; attempt++)
        EXPECT_EQ(HostErrorOf([&] { GL_LoadTexture("odd", 3, 3, odd.data(), 0); }), "GL_Upload8: s&3");
    gl_maxUploadSize = 4096;
    Bytes rgba(2048 * 1024 * 4);
    EXPECT_EQ(HostErrorOf([&] { GL_LoadTexture32("", 2048, 1024, rgba.data(), 0); }), "GL_LoadTexture: too big");
}

// Only an upload at its own size without mipmaps goes through the program's single-level form.
TEST_F(TextureTest, SingleLevelFormTakesOnlyUnscaledUnmippedUploads)
{
    static std::vector<std::array<int, 3>> single;  // format, width, height
    single.clear();
    gl_formHooks.uploadSingleLevel = [](int format, int w, int h, const unsigned char*) {
        single.push_back({format, w, h});
    };
    Cvar_SetValue("gl_picmip", 0);
    gl_maxUploadSize = 1024;
    Bytes pixels(64 * 64, 3);
    GL_LoadTexture("single-same", 64, 32, pixels.data(), 0);
    GL_LoadTexture("single-mipped", 64, 64, pixels.data(), TEXF_MIPMAP);
    GL_LoadTexture("single-scaled", 48, 32, pixels.data(), 0);
    gl_formHooks.uploadSingleLevel = nullptr;
    EXPECT_EQ(single, (std::vector<std::array<int, 3>>{{gl_solid_format, 64, 32}}));
}

TEST_F(TextureTest, ResampleAndHalve)
{
    // Point sampling from half a step in; rows by integer scaling.
    const uint8_t in[3 * 2 * 4] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6};
    uint8_t out[4 * 4 * 4];
    GL_ResampleRGBA(in, 3, 2, out, 4, 4);
    const int expected[16] = {1, 2, 2, 3, 1, 2, 2, 3, 4, 5, 5, 6, 4, 5, 5, 6};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(out[i * 4], expected[i]) << i;

    // 2x2 averages rounded down, packed from the start; a single row is left alone.
    uint8_t block[4 * 2 * 4] = {};
    const int reds[8] = {10, 20, 30, 41, 11, 21, 31, 40};
    for (int i = 0; i < 8; i++)
        block[i * 4] = uint8_t(reds[i]);
    GL_HalveRGBA(block, 4, 2);
    EXPECT_EQ(block[0], 15);  // (10 + 20 + 11 + 21) / 4
    EXPECT_EQ(block[4], 35);  // (30 + 41 + 31 + 40) / 4 rounded down
    uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    GL_HalveRGBA(row, 2, 1);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[4], 5);
    // One texel wide: the column's pairs.
    uint8_t column[8] = {10, 0, 0, 0, 21, 0, 0, 0};
    GL_HalveRGBA(column, 1, 2);
    EXPECT_EQ(column[0], 15);
}

TEST_F(TextureTest, TextureModeCommand)
{
    EXPECT_EQ(Run("gl_texturemode\n"), "GL_LINEAR_MIPMAP_LINEAR\n");
    Bytes pixels(16, 1);
    int mipmapped = GL_LoadTexture("mip", 4, 4, pixels.data(), TEXF_MIPMAP);
    int plain = GL_LoadTexture("plain", 4, 4, pixels.data(), 0);
    EXPECT_EQ(Recorder::FiltersOf(mipmapped), (std::array<int, 2>{GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR}));
    EXPECT_EQ(Recorder::FiltersOf(plain), (std::array<int, 2>{GL_LINEAR, GL_LINEAR}));

    EXPECT_EQ(Run("gl_texturemode gl_nearest\n"), "");
    EXPECT_EQ(Recorder::FiltersOf(mipmapped), (std::array<int, 2>{GL_NEAREST, GL_NEAREST}));
    EXPECT_EQ(Recorder::FiltersOf(plain), (std::array<int, 2>{GL_LINEAR, GL_LINEAR}));
    int later = GL_LoadTexture("later", 4, 4, pixels.data(), 0);
    EXPECT_EQ(Recorder::FiltersOf(later), (std::array<int, 2>{GL_NEAREST, GL_NEAREST}));
    EXPECT_EQ(Run("gl_texturemode\n"), "GL_NEAREST\n");

    EXPECT_EQ(Run("gl_texturemode GL_LINEAR_MIPMAP_NEAREST\n"), "");
    EXPECT_EQ(Recorder::FiltersOf(mipmapped), (std::array<int, 2>{GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR}));
    EXPECT_EQ(Run("gl_texturemode blurry\n"), "bad filter name\n");
    EXPECT_EQ(Run("gl_texturemode\n"), "GL_LINEAR_MIPMAP_NEAREST\n");
    gl_filter_min = 0x1234;
    EXPECT_EQ(Run("gl_texturemode\n"), "current filter is unknown???\n");
}

TEST_F(TextureTest, FreeTexturesDropsWorldTexturesInOrder)
{
    int before = GL_TextureCount();
    Bytes pixels(16, 2);
    int w1 = GL_LoadTexture("w1", 4, 4, pixels.data(), TEXF_WORLD);
    GL_LoadTexture("o1", 4, 4, pixels.data(), 0);
    int w2 = GL_LoadTexture("w2", 4, 4, pixels.data(), TEXF_WORLD);
    int o2 = GL_LoadTexture("o2", 4, 4, pixels.data(), 0);

    Cvar_Set("gl_free_world_textures", "0");
    GL_FreeTextures();
    EXPECT_EQ(GL_TextureCount(), before + 4);
    EXPECT_TRUE(Recorder::deleted.empty());

    Cvar_Set("gl_free_world_textures", "1");
    GL_FreeTextures();
    ASSERT_EQ(GL_TextureCount(), before + 2);
    EXPECT_STREQ(GL_TextureAt(before)->identifier, "o1");
    EXPECT_STREQ(GL_TextureAt(before + 1)->identifier, "o2");
    EXPECT_EQ(Recorder::deleted, (std::vector<GLuint>{GLuint(w1), GLuint(w2)}));
    // Freed numbers are not handed out again.
    EXPECT_GT(GL_LoadTexture("w1", 4, 4, pixels.data(), TEXF_WORLD), o2);
}

TEST_F(TextureTest, BindCacheAndTextureUnits)
{
    Recorder::binds.clear();
    GL_BindTexnum(50);
    GL_BindTexnum(50);
    EXPECT_EQ(Recorder::binds, (std::vector<GLuint>{50}));
    Cvar_Set("gl_nobind", "1");
    GL_BindTexnum(51);
    EXPECT_EQ(Recorder::binds.back(), GLuint(char_texture));
    Cvar_Set("gl_nobind", "0");

    if (!gl_mtex.available)
        GTEST_SKIP() << "no multitexture in this driver";
    GL_BindTexnum(50);
    Recorder::binds.clear();
    GL_EnableSecondUnit();
    GL_BindTexnum(50);  // unit 1 has nothing bound yet
    GL_DisableSecondUnit();
    GL_BindTexnum(50);  // unit 0 still has it
    EXPECT_EQ(Recorder::binds, (std::vector<GLuint>{50}));
    EXPECT_EQ(gl_mtex.currentUnit, gl_mtex.texture0);
}

TEST_F(TextureTest, ScrapPacksRowsThenTheSecondBlock)
{
    scrap = ScrapAtlas{};
    // 63-wide pieces: four to a row (the last column is never a candidate), four rows a block.
    for (int i = 0; i < 32; i++) {
        int x = -1, y = -1;
        EXPECT_EQ(Scrap_AllocBlock(63, 63, &x, &y), i / 16) << i;
        EXPECT_EQ(x, 63 * (i % 4)) << i;
        EXPECT_EQ(y, 63 * (i / 4 % 4)) << i;
    }
    int x, y;
    EXPECT_EQ(FatalMessageOf([&] { Scrap_AllocBlock(63, 63, &x, &y); }), "Scrap_AllocBlock: full");
    // The lowest place wins, the leftmost among equals.
    scrap = ScrapAtlas{};
    const std::array<int, 4> pieces[] = {{24, 24, 0, 0}, {24, 10, 24, 0}, {207, 30, 48, 0}, {40, 5, 0, 24}, {8, 5, 40, 10}};
    for (const auto& p : pieces) {
        EXPECT_EQ(Scrap_AllocBlock(p[0], p[1], &x, &y), 0);
        EXPECT_EQ(x, p[2]) << p[0] << "x" << p[1];
        EXPECT_EQ(y, p[3]) << p[0] << "x" << p[1];
    }
}

}  // namespace
