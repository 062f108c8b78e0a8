// 2-D drawing with a real GL context, judged by the pixels drawn at known places and by
// what was uploaded: characters, pictures from the WAD and from files, the console
// background with its version text, fills, the fade, the crosshair and the errors.
#include "client/view.h"
#include "tests/render_gl/test_gl_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using namespace gltest;

// Draws characters, pictures, fills and the crosshair into a real GL frame and compares single
// pixels with the colours worked out from the source data. Where pixels cannot tell, the tests
// look at what Recorder saw: uploads, filters and the texture bound at each glBegin. The
// expectations come from the raw lumps and files through the helpers here, and drawing runs on the
// state the base fixture set up. Tests that draw twice on one spot call Begin in between, since
// the helpers expect the clear colour behind transparent texels.
class DrawTest : public GLTest {
protected:
    // A glyph of the character set (index 255 transparent after loading).
    static uint8_t GlyphPixel(int ch, int x, int y)
    {
        // The set is 128 pixels wide with 16 glyphs of 8 by 8 to a row. 'A' is 65, so it sits in
        // row 4, column 1, and its top left pixel is at 32 * 128 + 8.
        const auto* font = static_cast<const uint8_t*>(W_GetLumpByName("conchars"));
        return font[((ch >> 4) * 8 + y) * 128 + (ch & 15) * 8 + x];
    }

    void ExpectGlyphAt(int ch, int x0, int y0)
    {
        // Transparent pixels are checked too, so the place must still hold the clear colour before
        // the glyph is drawn.
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                uint8_t p = GlyphPixel(ch, x, y);
                EXPECT_EQ(Pixel(x0 + x, y0 + y), p == 255 ? Background() : PaletteRgb(p))
                    << "char " << ch << " at " << x << "," << y;
            }
    }

    // An 8-bit picture drawn 1:1 at (x0, y0), transparent where 255.
    void ExpectPictureAt(const uint8_t* pixels, int pitch, int w, int h, int x0, int y0)
    {
        // The pitch is separate from the width so that a part of a larger picture can be checked
        // by passing a pointer to its first pixel.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t p = pixels[y * pitch + x];
                EXPECT_EQ(Pixel(x0 + x, y0 + y), p == 255 ? Background() : PaletteRgb(p)) << x << "," << y;
            }
    }

    static Bytes GameFile(const char* path)
    {
        // The bytes are copied at once, while com_filesize still belongs to this load. A missing
        // file gives an empty vector, so callers assert the size before indexing.
        const unsigned char* data = COM_LoadTempFile(path);
        return data ? Bytes(data, data + com_filesize) : Bytes();
    }

    static const uint8_t* LumpPixels(const char* name)
    {
        return WadPic_Pixels(static_cast<const WadPic*>(W_GetLumpByName(name)));
    }

    static int Near(Rgb a, Rgb b)
    {
        // The largest difference in a single channel, not the sum, so a tolerance of 2 means no
        // channel is off by more than 2.
        int d = 0;
        for (int i = 0; i < 3; i++)
            d = std::max(d, std::abs(a[i] - b[i]));
        return d;
    }
};

TEST_F(DrawTest, StartUpTexturesAndNumbers)
{
    // Asserted rather than expected because the slots up to index 6 are dereferenced below.
    ASSERT_GE(GL_TextureCount(), 8);
    const TextureSlot* charset = GL_TextureAt(0);
    EXPECT_STREQ(charset->identifier, "charset");
    EXPECT_EQ(charset->width, 128);
    EXPECT_EQ(charset->height, 256);
    EXPECT_EQ(char_texture, charset->texnum);
    EXPECT_STREQ(GL_TextureAt(1)->identifier, "conback");
    // Three numbers reserved after the console background: translation and the scrap blocks.
    EXPECT_EQ(scrap.texnum, GL_TextureAt(1)->texnum + 2);
    for (int i = 2; i < 7; i++) {
        const TextureSlot* crosshair = GL_TextureAt(i);
        // The scrap uses its own number and the next, so the crosshair images follow directly:
        // slot 2 has scrap.texnum + 2 and slot 6 has scrap.texnum + 6.
        EXPECT_EQ(crosshair->texnum, scrap.texnum + 1 + (i - 1));
        EXPECT_EQ(crosshair->width, 8);
        EXPECT_EQ(Recorder::FiltersOf(crosshair->texnum), (std::array<int, 2>{GL_NEAREST, GL_NEAREST}));
    }
    // The console size is a whole multiple of the window: the font is not smoothed.
    EXPECT_EQ(Recorder::FiltersOf(char_texture), (std::array<int, 2>{GL_NEAREST, GL_NEAREST}));
    EXPECT_EQ(Run("gl_smoothfont\n"), "gl_smoothfont is 0\n");
    EXPECT_EQ(Run("gl_smoothfont 1\n"), "");
    // The switch must reach the font texture that was uploaded at start-up, not just later ones.
    EXPECT_EQ(Recorder::FiltersOf(char_texture), (std::array<int, 2>{GL_LINEAR, GL_LINEAR}));
}

TEST_F(DrawTest, CharactersAtKnownPlaces)
{
    Con_DrawCharacter(16, 8, 'A');
    ExpectGlyphAt('A', 16, 8);
    Draw_ConsoleString(40, 8, "B C");
    ExpectGlyphAt('B', 40, 8);
    // Each character moves on by 8, the space included: B at 40, the space at 48, C at 56.
    ExpectGlyphAt('C', 56, 8);
    // Codes from 128 up are the second half of the set: 196 is row 12, column 4.
    Con_DrawCharacter(80, 20, 128 + 'D');
    ExpectGlyphAt(128 + 'D', 80, 20);

    // Spaces (plain and coloured) and characters above the screen draw nothing.
    size_t batches = Recorder::batches.size();
    Con_DrawCharacter(0, 30, ' ');
    // 160 is 128 + 32, the space of the second half.
    Con_DrawCharacter(0, 30, 160);
    Con_DrawCharacter(0, -8, 'A');
    Draw_ConsoleString(0, -8, "AB");
    EXPECT_EQ(Recorder::batches.size(), batches);
    // At -7 the glyph's last row is still on the screen, so this one must be drawn, unlike the one
    // at -8.
    Con_DrawCharacter(0, -7, 'A');
    EXPECT_EQ(Recorder::batches.size(), batches + 1);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(Pixel(x, 33), Background());
}

TEST_F(DrawTest, PicturesAtKnownPlaces)
{
    // Without smoothing each screen pixel shows exactly one texel, which the exact comparisons
    // below need.
    Run("gl_texturemode GL_NEAREST\n");
    // A small WAD picture sits in the scrap with its rectangle inset by 0.01 texel.
    auto* shells = static_cast<GLPic*>(Draw_PicFromWad("sb_shells"));
    ASSERT_EQ(shells->width, 24);
    EXPECT_EQ(shells->texnum, scrap.texnum);
    // Loading only places the picture in the scrap; the upload waits for the first draw, after
    // which the flag is clear again.
    EXPECT_TRUE(scrap.dirty);
    // Recovers the whole texel corner from the inset coordinate. For a left edge at 48, sl is
    // 48.01 / 256, and multiplying back and taking off 0.01 gives 48; the rounding absorbs float
    // error.
    float x = std::round(shells->sl * 256 - 0.01f), y = std::round(shells->tl * 256 - 0.01f);
    EXPECT_FLOAT_EQ(shells->sl, (x + 0.01f) / 256);
    EXPECT_FLOAT_EQ(shells->sh, (x + 24 - 0.01f) / 256);
    EXPECT_FLOAT_EQ(shells->tl, (y + 0.01f) / 256);
    EXPECT_FLOAT_EQ(shells->th, (y + 24 - 0.01f) / 256);
    // A second request by the same name returns the same picture, so it takes no more room in the
    // scrap.
    EXPECT_EQ(Draw_PicFromWad("sb_shells"), shells);
    Draw_Pic(100, 50, shells);
    EXPECT_FALSE(scrap.dirty);
    ExpectPictureAt(LumpPixels("sb_shells"), 24, 24, 24, 100, 50);

    // A large one gets a texture of its own and the whole of it.
    auto* tile = static_cast<GLPic*>(Draw_PicFromWad("backtile"));
    // Neither of the two scrap blocks may hold it.
    EXPECT_NE(tile->texnum, scrap.texnum);
    EXPECT_NE(tile->texnum, scrap.texnum + 1);
    EXPECT_EQ(tile->sh, 1.0f);
    Draw_TransPic(200, 10, tile);
    const uint8_t* tilePixels = LumpPixels("backtile");
    ExpectPictureAt(tilePixels, 64, 64, 64, 200, 10);

    // A region of it, and the border tiled from screen coordinates.
    Begin();
    Draw_PicRegion(10, 20, tile, 4, 2, 8, 6);
    // The region starts 4 columns and 2 rows into the tile, so the pointer moves on by 2 rows of
    // 64 plus 4.
    ExpectPictureAt(tilePixels + 2 * 64 + 4, 64, 8, 6, 10, 20);
    Draw_TileBackground(60, 100, 80, 40);
    // The tile repeats every 64 pixels from the screen's corner, not the rectangle's. Screen 60,
    // 100 is tile column 60, row 36, and four columns is as far as it goes before wrapping. 128,
    // 128 is the tile's corner again.
    ExpectPictureAt(tilePixels + (100 % 64) * 64 + 60, 64, 4, 4, 60, 100);
    ExpectPictureAt(tilePixels, 64, 4, 4, 128, 128);

    // A missing lump and a lump that is not a picture fail with different messages.
    EXPECT_EQ(FatalMessageOf([] { Draw_PicFromWad("nosuch"); }), "W_GetLumpinfo: nosuch not found");
    EXPECT_EQ(FatalMessageOf([] { Draw_PicFromWad("conchars"); }), "Draw_PicFromWad: conchars is not a picture");
}

TEST_F(DrawTest, TransPicRejectsPlacesOffTheScreen)
{
    ScreenPic* disc = Draw_PicFromWad("disc");  // 24 x 24 on 320 x 200
    struct Case {
        int x, y;
        bool fatal;
    };
    // The picture may touch the edges but not cross them: 296 + 24 is 320 and 176 + 24 is 200,
    // while 297 or 177 goes one over.
    const Case cases[] = {{0, 0, false}, {296, 176, false}, {-1, 0, true}, {0, -1, true}, {297, 0, true}, {0, 177, true}};
    // An empty message means that no fatal error was raised.
    for (const Case& c : cases)
        EXPECT_EQ(FatalMessageOf([&] { Draw_TransPic(c.x, c.y, disc); }),
                  c.fatal ? "Draw_TransPic: bad coordinates" : "")
            << c.x << "," << c.y;
}

TEST_F(DrawTest, ConsoleBackgroundCarriesTheVersionText)
{
    const TextureSlot* slot = GL_TextureAt(1);
    ASSERT_STREQ(slot->identifier, "conback");
    std::vector<Upload> uploads = Recorder::UploadsOf(slot->texnum);
    // A single upload means the text was put into the picture before it was sent, not added
    // afterwards.
    ASSERT_EQ(uploads.size(), 1u);

    // What the upload should hold: the file's picture with the text in the font, row 186,
    // ending at column 317, each glyph pixel raised by 96; resampled as every upload is.
    Bytes file = GameFile("gfx/conback.lmp");
    // An 8-byte header, then one byte per pixel.
    ASSERT_EQ(file.size(), 8u + 320 * 200);
    // Fifteen characters of 8 pixels are 120, so the text starts at column 197 and its last pixel
    // column is 316.
    const std::string text = "(Kestrane) 4.33";
    uint8_t* pixels = file.data() + 8;
    int changed = 0;
    for (size_t i = 0; i < text.size(); i++)
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                uint8_t p = GlyphPixel((uint8_t)text[i], x, y);
                if (p != 255) {
                    // The cast wraps the sum to a byte, so a glyph index above 159 comes round to
                    // a low one.
                    pixels[(186 + y) * 320 + 317 - 8 * int(text.size()) + 8 * int(i) + x] = uint8_t(p + 96);
                    changed++;
                }
            }
    // Guards against blank glyphs, with which the comparison would pass without any text.
    EXPECT_GT(changed, 50);
    std::vector<uint32_t> rgba(320 * 200);
    for (int i = 0; i < 320 * 200; i++)
        rgba[i] = PaletteRGBA[pixels[i]];
    // 512 by 256 are the next powers of two above 320 by 200.
    Bytes expected(512 * 256 * 4);
    // The same resampler makes the expected texels, so this test judges the picture's content and
    // not the resampling.
    GL_ResampleRGBA(reinterpret_cast<const uint8_t*>(rgba.data()), 320, 200, expected.data(), 512, 256);
    EXPECT_EQ(uploads[0].width, 512);
    EXPECT_TRUE(uploads[0].texels == expected);
}

TEST_F(DrawTest, TranslucentConsoleAndPictures)
{
    // Texel row 150 of the background: opaque at lines 151 (screen row 101), at 0.8 alpha at
    // lines 100 (screen row 50).
    Draw_ConsoleBackground(151);
    // Twenty columns, 16 apart, are sampled at full opacity to serve as the source colours for the
    // blend.
    std::vector<Rgb> opaque;
    for (int x = 0; x < 320; x += 16)
        opaque.push_back(Pixel(x, 101));
    // The opaque picture must go first, or the translucent one would blend over it instead of the
    // clear colour.
    Begin();
    Draw_ConsoleBackground(100);
    int differs = 0;
    for (int i = 0, x = 0; x < 320; x += 16, i++) {
        Rgb blended;
        for (int k = 0; k < 3; k++)
            blended[k] = int(opaque[i][k] * 0.8f + Background()[k] * 0.2f + 0.5f);
        EXPECT_LE(Near(Pixel(x, 50), blended), 2) << x;
        // At least one sample must change clearly, or an opaque draw would pass within the
        // tolerance.
        differs += Near(opaque[i], blended) > 4;
    }
    EXPECT_GT(differs, 0);

    // Pictures with transparent texels take the alpha too (the status bar's opacity).
    Run("gl_texturemode GL_NEAREST\n");
    ScreenPic* shells = Draw_PicFromWad("sb_shells");
    Begin();
    Draw_Pic(100, 50, shells);
    // The middle of the 24 by 24 picture. It must be an opaque texel, which the assertion below
    // checks, or halving it would prove nothing.
    Rgb full = Pixel(112, 62);
    ASSERT_NE(full, Background());
    Begin();
    Draw_PicAlpha(100, 50, shells, 0.5f);
    Rgb half;
    for (int k = 0; k < 3; k++)
        half[k] = int(full[k] * 0.5f + Background()[k] * 0.5f + 0.5f);
    EXPECT_LE(Near(Pixel(112, 62), half), 2);

    // An alpha over 1 reaches the GL as 1: not every layer's glColor4f clamps.
    static std::vector<float> alphas;
    alphas.clear();
    auto colour = ks_gl.glColor4f;
    // A GL entry is a plain function pointer, so the lambda cannot capture and the list has to be
    // static. The hook does not forward the call, so the real entry is put back right after the
    // one draw.
    ks_gl.glColor4f = [](GLfloat, GLfloat, GLfloat, GLfloat a) { alphas.push_back(a); };
    Draw_PicAlpha(100, 50, shells, 1.5f);
    ks_gl.glColor4f = colour;
    ASSERT_FALSE(alphas.empty());
    EXPECT_EQ(alphas[0], 1.0f);
}

TEST_F(DrawTest, CachedPicturesAndTheirErrors)
{
    size_t uploads = Recorder::uploads.size();
    ScreenPic* ranking = Draw_CachePic("gfx/ranking.lmp");
    EXPECT_EQ(Draw_CachePic("gfx/ranking.lmp"), ranking);
    // Two requests and one upload: the second came from the cache.
    EXPECT_EQ(Recorder::uploads.size(), uploads + 1);
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/nosuch.lmp"); }), "Draw_CachePic: failed to load gfx/nosuch.lmp");

    char dirTemplate[] = "/tmp/ks_gldraw_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::filesystem::path dir = dirTemplate;
    // This directory is searched ahead of the game's own, so the oversized menuplyr.lmp below
    // replaces the real one for this test.
    COM_AddGameDirectory(dir.c_str());
    // The header promises 100 pixels and 99 follow.
    WriteFileBytes(dir / "gfx/lying.lmp", PictureFile(10, 10, Bytes(99, 1)));
    // Five bytes cannot hold the 8-byte header.
    WriteFileBytes(dir / "gfx/short.lmp", Bytes(5, 1));
    // 65 * 64 is 4160, just over the limit of 4096, though the file itself is well formed.
    WriteFileBytes(dir / "gfx/menuplyr.lmp", PictureFile(65, 64, Bytes(65 * 64, 1)));
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/lying.lmp"); }), "Draw_CachePic: gfx/lying.lmp is not a picture");
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/short.lmp"); }), "Draw_CachePic: gfx/short.lmp is not a picture");
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/menuplyr.lmp"); }),
              "Draw_CachePic: gfx/menuplyr.lmp is larger than 4096 pixels");

    // 128 slots in all, one taken above; failed loads took none.
    for (int i = 1; i < MAX_CACHED_PICS; i++) {
        char name[32];
        snprintf(name, sizeof name, "gfx/p%d.lmp", i);
        WriteFileBytes(dir / name, PictureFile(2, 2, Bytes(4, uint8_t(i))));
        ASSERT_EQ(FatalMessageOf([&] { Draw_CachePic(name); }), "") << i;
    }
    // A full cache still serves what it holds; only a new name is fatal.
    EXPECT_EQ(Draw_CachePic("gfx/p5.lmp")->width, 2);
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/complete.lmp"); }), "menu_numcachepics == MAX_CACHED_PICS");
    std::filesystem::remove_all(dir);
}

TEST_F(DrawTest, TranslatedPlayerPicture)
{
    ScreenPic* player = Draw_CachePic("gfx/menuplyr.lmp");
    ASSERT_EQ(player->width, 48);
    ASSERT_EQ(player->height, 56);
    uint8_t translation[256];
    // The table reverses the indices, 10 becoming 245, so no index maps to itself and a skipped
    // translation shows.
    for (int i = 0; i < 256; i++)
        translation[i] = uint8_t(255 - i);
    size_t before = Recorder::uploads.size();
    Draw_TranslatedPlayerPic(10, 10, player, translation);
    ASSERT_EQ(Recorder::uploads.size(), before + 1);
    const Upload& u = Recorder::uploads.back();
    // The number just before the scrap is the one reserved for translated pictures.
    EXPECT_EQ(u.texnum, GLuint(scrap.texnum - 1));
    EXPECT_EQ(u.width, 64);
    EXPECT_EQ(u.format, 4);

    Bytes file = GameFile("gfx/menuplyr.lmp");
    ASSERT_EQ(file.size(), 8u + 48 * 56);
    int transparent = 0;
    for (int v = 0; v < 64; v++)
        for (int x = 0; x < 64; x++) {
            // The 48 by 56 picture is stretched to 64 by 64 by taking the nearest source pixel at
            // or before each place: row 63 reads 63 * 56 / 64 = 55 and column 63 reads 47, the
            // last of each.
            uint8_t p = file[8 + ((v * 56) >> 6) * 48 + ((x * 48) >> 6)];
            // Transparency is decided on the source index. A source pixel 0 translates to 255 here
            // and still takes its colour from the palette.
            uint32_t want = p == 255 ? 255u : PaletteRGBA[translation[p]];
            uint32_t got;
            memcpy(&got, &u.texels[size_t(v * 64 + x) * 4], 4);
            ASSERT_EQ(got, want) << x << "," << v;
            transparent += p == 255;
        }
    // Makes sure the picture exercised the transparent branch at all.
    EXPECT_GT(transparent, 0);
}

TEST_F(DrawTest, FillsAndTheFade)
{
    const unsigned char* pal = VID_Palette();
    Draw_FillColor(10, 10, 4, 4, 100);
    // Three bytes per entry, so colour 100 starts at byte 300.
    Rgb fill = {pal[300], pal[301], pal[302]};
    EXPECT_LE(Near(Pixel(11, 11), fill), 1);
    // The fill covers columns 10 to 13; 14 is the first one outside.
    EXPECT_EQ(Pixel(14, 11), Background());
    Draw_FadeScreen();
    for (auto [x, y, base] : {std::tuple{11, 11, fill}, std::tuple{100, 100, Background()}}) {
        // The fade leaves a fifth of each channel: the background 10, 20, 30 becomes 2, 4, 6.
        Rgb faded = {int(base[0] * 0.2f + 0.5f), int(base[1] * 0.2f + 0.5f), int(base[2] * 0.2f + 0.5f)};
        EXPECT_LE(Near(Pixel(x, y), faded), 2) << x;
    }
}

TEST_F(DrawTest, CrosshairColourAndStyles)
{
    struct ColorCase {
        const char* text;
        std::array<int, 3> rgb;
    };
    Rgb p251 = PaletteRgb(251), p15 = PaletteRgb(15), p1 = PaletteRgb(1);
    // Three numbers are a colour, while one is a palette index. With two, the first is taken as
    // the index and the second is ignored. Spaces around the numbers do no harm.
    const ColorCase colors[] = {
        {"255 0 0", {255, 0, 0}}, {"251", p251}, {"15", p15}, {"1 2", p1}, {"  10 20 30 ", {10, 20, 30}}};
    for (const ColorCase& c : colors) {
        uint8_t rgba[4];
        Draw_CrosshairColor(c.text, rgba);
        EXPECT_EQ((Rgb{rgba[0], rgba[1], rgba[2]}), c.rgb) << c.text;
        EXPECT_EQ(rgba[3], 255);
    }

    // The full screen as the view puts its centre at 160, 100.
    r_refdef.viewRect = {0, 0, 320, 200, nullptr};
    ConsoleVariable* vars[] = {&crosshair, &cl_crossx, &cl_crossy, &cl_crosshaircentered};
    for (ConsoleVariable* v : vars)
        Cvar_RegisterVariable(v, nullptr);
    const int image0 = GL_TextureAt(2)->texnum;
    struct StyleCase {
        const char* style;
        const char* alpha;
        int texture;  // bound for the one batch; -1 none
    };
    // The value is cut to a whole number, so 2.9 is style 2, the first image, and 6 is the fifth.
    // Styles 1 and 7 use the character set. Zero alpha suppresses an image but not the character
    // of style 1.
    const StyleCase styles[] = {{"1", "1", char_texture}, {"7", "1", char_texture}, {"2.9", "1", image0},
                                {"6", "1", image0 + 4},     {"2", "0", -1},          {"1", "0", char_texture},
                                {"0", "1", -1}};
    for (const StyleCase& s : styles) {
        Cvar_Set("crosshair", s.style);
        Cvar_Set("crosshairalpha", s.alpha);
        // Only the batches of the one call below may be compared.
        Recorder::batches.clear();
        Draw_Crosshair();
        if (s.texture < 0)
            EXPECT_TRUE(Recorder::batches.empty()) << s.style;
        else
            EXPECT_EQ(Recorder::batches, (std::vector<GLuint>{GLuint(s.texture)})) << s.style << " " << s.alpha;
    }
    // The character crosshair is centred on the view.
    Begin();
    Cvar_Set("crosshair", "1");
    Draw_Crosshair();
    // Half of the 8-pixel glyph is taken off the centre, 160 - 4 and 100 - 4.
    ExpectGlyphAt('+', 156, 96);
}

// Builds a game folder that holds gfx.wad but no console background, then runs the normal set-up
// on it. The wad is taken from the generated game, so that start-up gets as far as the missing
// picture.
class DrawWithoutConsoleBackgroundTest : public DrawTest {
protected:
    // The test body calls Draw_Init itself, where it can catch the fatal message.
    bool StartDrawing() const override { return false; }
    std::string BaseDir() const override { return base.string(); }

    void SetUp() override
    {
        char name[] = "/tmp/ks_gldraw_base_XXXXXX";
        base = mkdtemp(name) ? name : "/tmp/ks_gldraw_base";
        // The generated game's gfx.wad alone.
        Memory_Init(memoryBlock, sizeof memoryBlock);
        // The file system is brought up on the generated game just to read the wad.
        std::string game = GameDir();
        char* a[] = {(char*)"test", (char*)"-basedir", game.data()};
        COM_InitArgv(3, a);
        COM_InitFilesystem();
        const unsigned char* wad = COM_LoadHunkFile("gfx.wad");
        ASSERT_NE(wad, nullptr);
        WriteFileBytes(base / "zu1/gfx.wad", Bytes(wad, wad + com_filesize));
        // The copy is on disk by now. The file system closes here because the base set-up starts
        // it again, with the memory reset and the new folder as its base.
        COM_ShutdownFilesystem();
        DrawTest::SetUp();
    }
    void TearDown() override
    {
        // The file system is shut down before its files are removed.
        DrawTest::TearDown();
        std::filesystem::remove_all(base);
    }
    std::filesystem::path base;
};

TEST_F(DrawWithoutConsoleBackgroundTest, StartUpFails)
{
    EXPECT_EQ(FatalMessageOf([] { Draw_Init(); }), "Couldn't load gfx/conback.lmp");
}

}  // namespace
