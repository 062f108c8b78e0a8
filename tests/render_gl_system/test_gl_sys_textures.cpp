// kestrane-gl's extension checks and paletted textures on a recording GL that advertises
// what Mesa lacks (GL_SGIS_multitexture, GL_EXT_shared_texture_palette) and, as Mesa does,
// hands out an entry point for any name: only listed extensions may have theirs asked for.
#include "tests/render_gl/test_r3d_fixture.h"

#include <random>
#include <set>

#include "platform/gl/gl.h"
#include "render_gl/gl_forms.h"
#include "render_gl_system/gl_sys_textures.h"

namespace {

using r3dtest::Recording;

// One glTexImage2D call as the fake received it. The texels are copied during the call, so a test
// can still compare them after the uploader has reused or freed its buffer.
struct Upload8 {
    int level, internal, width, height, format;
    std::vector<uint8_t> texels;
};

// All state here is static because GL entry points are plain function pointers, with no object to
// carry it. It therefore outlives a test, and SystemGL::SetUp clears what a test counts or
// searches.
struct FakeDriver {
    static inline std::string extensions, renderer;
    static inline std::vector<std::string> asked;
    static inline std::vector<Upload8> uploads;
    static inline std::vector<std::pair<int, int>> pixelStores;
    static inline std::vector<double> colorTableArgs;
    static inline std::vector<uint8_t> colorTable;
    // Starts at 4, the GL default, and follows the last GL_UNPACK_ALIGNMENT set. Under 4, a
    // 2-texel row of one-byte indices would be read as 4 bytes, which is why the fake glTexImage2D
    // insists on 1 for 8-bit levels.
    static inline int unpackAtUpload = 4;

    static void BindEXT(GLenum, GLuint) {}
    static void MTexCoord(GLenum unit, GLfloat s, GLfloat t) { Recording::Add("glMTexCoord2fSGIS", {double(unit), s, t}); }
    static void Select(GLenum unit) { Recording::Add("glSelectTextureSGIS", {double(unit)}); }
    // Takes the table as packed RGB, three bytes an entry, so the 256 entries the tests expect
    // copy 768 bytes.
    static void ColorTable(GLenum target, GLenum internal, GLsizei n, GLenum format, GLenum type, const void* t)
    {
        colorTableArgs = {double(target), double(internal), double(n), double(format), double(type)};
        auto* p = static_cast<const uint8_t*>(t);
        colorTable.assign(p, p + n * 3);
    }
    static void PixelStore(GLenum pname, GLint v)
    {
        pixelStores.push_back({int(pname), v});
        if (pname == GL_UNPACK_ALIGNMENT)
            unpackAtUpload = v;
    }
    // Logs the name before answering, so a test can tell that an entry point was asked for even
    // when nothing ever calls it. The answer is non-null for any name and so says nothing about
    // support.
    static void* Lookup(const char* name)
    {
        asked.push_back(name);
        std::string n = name;
        if (n == "glBindTextureEXT")
            return reinterpret_cast<void*>(&BindEXT);
        if (n == "glMTexCoord2fSGIS")
            return reinterpret_cast<void*>(&MTexCoord);
        if (n == "glSelectTextureSGIS")
            return reinterpret_cast<void*>(&Select);
        if (n == "glColorTableEXT")
            return reinterpret_cast<void*>(&ColorTable);
        if (n == "glPixelStorei")
            return reinterpret_cast<void*>(&PixelStore);
        return reinterpret_cast<void*>(&BindEXT);  // like Mesa: something for any name
    }
    static bool Asked(const std::string& name)
    {
        return std::find(asked.begin(), asked.end(), name) != asked.end();
    }
};

// Layers the fake driver over the R3DTest recording. The base set-up runs first so that the GL
// functions replaced here stay replaced. A test then changes the extension or renderer string and
// calls the check under test, which reads the string at that moment.
class SystemGL : public r3dtest::R3DTest {
protected:
    void SetUp() override
    {
        R3DTest::SetUp();
        FakeDriver::extensions = "GL_ARB_multitexture GL_EXT_texture_object ";
        FakeDriver::renderer = "llvmpipe";
        FakeDriver::asked.clear();
        FakeDriver::uploads.clear();
        FakeDriver::pixelStores.clear();
        FakeDriver::colorTableArgs.clear();
        // Kept whole so that TearDown can put back the real lookup. Otherwise later tests would go
        // on resolving names through the fake.
        savedWgl = ks_wgl;
        ks_wgl.getProcAddress = FakeDriver::Lookup;
        // Any name but GL_EXTENSIONS gets the renderer string. The pointer goes into a static
        // std::string, so it holds only until a test assigns that string again.
        ks_gl.glGetString = [](GLenum name) {
            const std::string& s = name == GL_EXTENSIONS ? FakeDriver::extensions : FakeDriver::renderer;
            return reinterpret_cast<const GLubyte*>(s.c_str());
        };
        ks_gl.glEnable = [](GLenum cap) { Recording::Add("glEnable", {double(cap)}); };
        // Copies width * height bytes for colour-index data and four times that otherwise, so
        // pixels must point at a full level and not be null. A 4 by 4 level is 16 bytes as indices
        // and 64 as RGBA.
        ks_gl.glTexImage2D = [](GLenum, GLint level, GLint internal, GLsizei w, GLsizei h, GLint, GLenum format,
                                GLenum, const void* pixels) {
            // An 8-bit level is read with the alignment in force, as a driver reads it.
            size_t bytes = format == GL_COLOR_INDEX ? size_t(w) * h : size_t(w) * h * 4;
            auto* p = static_cast<const uint8_t*>(pixels);
            FakeDriver::uploads.push_back({level, internal, w, h, int(format), {p, p + bytes}});
            if (format == GL_COLOR_INDEX)
                EXPECT_EQ(FakeDriver::unpackAtUpload, 1) << "level " << level;
        };
        gl_mtex = MultitextureEntryPoints{};
        GLS_ResetTextures();
        gl_maxUploadSize = 1024;
        // Back to the defaults first, so upload8 is the one hook this fixture sets.
        gl_formHooks = GLFormHooks{};
        gl_formHooks.upload8 = GLS_Upload8;
    }
    void TearDown() override
    {
        gl_formHooks = GLFormHooks{};
        gl_mtex = MultitextureEntryPoints{};
        GLS_ResetTextures();
        ks_wgl = savedWgl;
        R3DTest::TearDown();
    }
    // The fixed seed gives the same 768 bytes on each call and each run, so expected colours stay
    // reproducible.
    void Palette(unsigned char palette[768])
    {
        std::mt19937 rng(7);
        for (int i = 0; i < 768; i++)
            palette[i] = uint8_t(rng());
    }
    // Works only in a fixture that passes -8bit. The palette is set before the path is switched on
    // because switching on sends the shared table to the driver. Uploads are cleared at the end so
    // a test counts its own from zero. A failed ASSERT leaves this helper only, not the calling
    // test.
    void StartPaletted()
    {
        unsigned char palette[768];
        Palette(palette);
        VID_SetPalette(palette);
        GLS_PaletteChanged(palette);
        FakeDriver::extensions = "GL_EXT_shared_texture_palette ";
        VID_InitPalettedTextures();
        ASSERT_TRUE(gl_palettedTextures);
        FakeDriver::uploads.clear();
    }
    GLContextFunctions savedWgl;
};

class SystemGLEightBit : public SystemGL {
protected:
    std::vector<std::string> Switches() const override { return {"-8bit"}; }
};
class SystemGLNoMtex : public SystemGL {
protected:
    std::vector<std::string> Switches() const override { return {"-nomtex"}; }
};
class SystemGLGl11 : public SystemGL {
protected:
    std::vector<std::string> Switches() const override { return {"-gl11"}; }
};

// Tries three extension lists in turn on the same state. The order matters: the successful one
// comes last, since the first two expect gl_mtex to be still unavailable.
TEST_F(SystemGL, MultitextureOnlyInTheSgisFormAndEntryPointsOnlyWhenListed)
{
    {
        PrintCapture print;
        GLS_CheckMultitexture();
        EXPECT_EQ(print.Text(), "") << "an ARB-only driver gets nothing, silently";
    }
    EXPECT_FALSE(gl_mtex.available);
    EXPECT_FALSE(FakeDriver::Asked("glMTexCoord2fSGIS") || FakeDriver::Asked("glSelectTextureSGIS") ||
                 FakeDriver::Asked("glActiveTextureARB"));

    FakeDriver::extensions = "GL_ARB_multitexture GL_SGIS_multitexture";
    GLS_CheckMultitexture();
    // The list ends right after GL_SGIS_multitexture, so the name is there but does not count.
    // This is why the other lists in these tests end in a space or go on with another name.
    EXPECT_FALSE(gl_mtex.available) << "the name must be followed by a space";

    FakeDriver::extensions = "GL_SGIS_multitexture GL_EXT_texture_object";
    PrintCapture print;
    GLS_CheckMultitexture();
    EXPECT_EQ(print.Text(), "Multitexture extensions found.\n");
    ASSERT_TRUE(gl_mtex.available);
    EXPECT_EQ(gl_mtex.texture0, 0x835Eu);
    EXPECT_EQ(gl_mtex.texture1, 0x835Fu);
    EXPECT_EQ(gl_mtex.currentUnit, 0x835Eu);
}

TEST_F(SystemGLNoMtex, NomtexLeavesSgisOff)
{
    // The name is listed with its trailing space, so the switch alone keeps multitexture off.
    FakeDriver::extensions = "GL_SGIS_multitexture ";
    GLS_CheckMultitexture();
    EXPECT_FALSE(gl_mtex.available);
    EXPECT_FALSE(FakeDriver::Asked("glSelectTextureSGIS"));
}

TEST_F(SystemGL, TextureObjectsFromTheExtensionOrTheSystemLibrary)
{
    GL_CheckTextureObjects();
    EXPECT_EQ(reinterpret_cast<void*>(ks_gl.glBindTexture), reinterpret_cast<void*>(&FakeDriver::BindEXT));

    // The first half has already asked for glBindTextureEXT, so without this the check below would
    // find that old entry.
    FakeDriver::asked.clear();
    FakeDriver::extensions = "GL_ARB_multitexture ";
    ASSERT_TRUE(Plat_GLOpenSystemLibrary()) << "libGL.so.1 is on this machine";
    GL_CheckTextureObjects();
    EXPECT_FALSE(FakeDriver::Asked("glBindTextureEXT"));
    EXPECT_EQ(reinterpret_cast<void*>(ks_gl.glBindTexture), Plat_GLSystemLibraryProc("glBindTexture"));
    // Rules out a pass above by comparing null with null.
    EXPECT_NE(Plat_GLSystemLibraryProc("glBindTexture"), nullptr);
}

TEST_F(SystemGLGl11, Gl11TakesTheSystemLibrarysBindEvenWhenTheExtensionIsListed)
{
    GL_CheckTextureObjects();
    EXPECT_FALSE(FakeDriver::Asked("glBindTextureEXT"));
    EXPECT_EQ(reinterpret_cast<void*>(ks_gl.glBindTexture), Plat_GLSystemLibraryProc("glBindTexture"));
}

TEST_F(SystemGL, UploadLimitFromGlMaxSizeAndOld3dfxRenderers)
{
    // "Voodoo3dfx" has the chip name in lower case and not at the start, and keeps the full 1024.
    const std::pair<const char*, int> cases[] = {
        {"llvmpipe", 1024}, {"3DFX Voodoo", 256}, {"Mesa Glide driver", 256}, {"Voodoo3dfx", 1024}};
    for (auto [renderer, limit] : cases) {
        // Set again for each renderer, so a limit of 256 in one round cannot carry over into the
        // next.
        Cvar_Set("gl_max_size", "1024");
        FakeDriver::renderer = renderer;
        GLS_InitUploadLimit();
        EXPECT_EQ(gl_maxUploadSize, limit) << renderer;
    }
    // No second GLS_InitUploadLimit: changing the cvar alone must move the limit.
    Cvar_Set("gl_max_size", "64");
    EXPECT_EQ(gl_maxUploadSize, 64) << "a change applies to the next upload";
}

TEST_F(SystemGL, PalettedPathNeedsTheSwitchAndTheExtension)
{
    // The extension is listed here, so the missing switch is the only reason to stay off. The next
    // test turns this round, with the switch given and the extension absent.
    FakeDriver::extensions = "GL_EXT_shared_texture_palette ";
    VID_InitPalettedTextures();
    EXPECT_FALSE(gl_palettedTextures) << "no -8bit";
    EXPECT_FALSE(FakeDriver::Asked("glColorTableEXT"));
}

TEST_F(SystemGLEightBit, EightBitWithoutTheExtensionStaysOffSilently)
{
    PrintCapture print;
    VID_InitPalettedTextures();
    EXPECT_FALSE(gl_palettedTextures);
    EXPECT_FALSE(FakeDriver::Asked("glColorTableEXT"));
    EXPECT_EQ(print.Text(), "");
}

TEST_F(SystemGLEightBit, StartLoadsTheSharedTableOnce)
{
    unsigned char palette[768];
    Palette(palette);
    VID_SetPalette(palette);
    GLS_PaletteChanged(palette);
    FakeDriver::extensions = "GL_EXT_shared_texture_palette ";
    PrintCapture print;
    VID_InitPalettedTextures();
    EXPECT_EQ(print.Text(), "8-bit GL extensions enabled.\n");
    EXPECT_TRUE(gl_palettedTextures);
    ASSERT_EQ(Recording::Named("glEnable").size(), 1u);
    EXPECT_EQ(Recording::Named("glEnable")[0].args[0], double(GL_SHARED_TEXTURE_PALETTE_EXT));
    EXPECT_EQ(FakeDriver::colorTableArgs,
              (std::vector<double>{0x81FB, double(GL_RGB), 256, double(GL_RGB), double(GL_UNSIGNED_BYTE)}));
    EXPECT_EQ(FakeDriver::colorTable, std::vector<uint8_t>(palette, palette + 768))
        << "index 255 keeps its colour in the table";
    // Entry 255 is transparent in the RGBA palette, its top byte being zero, while the shared
    // table has no alpha and holds its plain colour.
    EXPECT_EQ(PaletteRGBA[255] >> 24, 0u);
}

TEST_F(SystemGL, InverseTableIsTheNearestEntryLowerIndexOnTies)
{
    unsigned char palette[768];
    Palette(palette);
    // Entry 9 repeats entry 3: a bucket nearest to that colour takes 3.
    memcpy(palette + 9 * 3, palette + 3 * 3, 3);
    // (4, 4, 4) is the exact centre of bucket 0, so entries 3 and 9 both lie at distance 0 and
    // only the tie rule decides.
    palette[3 * 3] = palette[3 * 3 + 1] = palette[3 * 3 + 2] = 4;
    palette[9 * 3] = palette[9 * 3 + 1] = palette[9 * 3 + 2] = 4;
    GLS_PaletteChanged(palette);
    EXPECT_EQ(InversePalette15[0], 3) << "(4, 4, 4) itself, the lower of two equal entries";
    std::mt19937 rng(3);
    for (int n = 0; n < 200; n++) {
        int i = int(rng() % 32768);
        // Each bucket index packs five bits a channel, red lowest, and stands for the middle of an
        // 8-wide step. Index 33 is red 1, green 1, blue 0, so its colour is (12, 12, 4).
        int r = (i & 31) * 8 + 4, g = (i >> 5 & 31) * 8 + 4, b = (i >> 10 & 31) * 8 + 4;
        int best = 0, bestD = 1 << 30;
        for (int k = 0; k < 256; k++) {
            int d = (r - palette[k * 3]) * (r - palette[k * 3]) + (g - palette[k * 3 + 1]) * (g - palette[k * 3 + 1]) +
                    (b - palette[k * 3 + 2]) * (b - palette[k * 3 + 2]);
            // Strictly less, so of equally near entries the lowest index stays.
            if (d < bestD) {
                bestD = d;
                best = k;
            }
        }
        EXPECT_EQ(InversePalette15[i], best) << i;
    }
    // A new palette is searched again.
    palette[0] = palette[1] = palette[2] = 4;
    // Entry 0 now ties with 3 and 9 at distance 0 and wins as the lowest, which shows that the
    // table was rebuilt.
    GLS_PaletteChanged(palette);
    EXPECT_EQ(InversePalette15[0], 0);
}

TEST_F(SystemGLEightBit, ThinMipmappedTextureKeepsItsRowsAndAlignment)
{
    StartPaletted();
    uint8_t texels[64];
    // Values run from 1 to 190 without repeats, so a shifted row would show, and none is the
    // transparent index 255.
    for (int i = 0; i < 64; i++)
        texels[i] = uint8_t(i * 3 + 1);
    GL_Upload8(texels, 64, 1, TEXF_MIPMAP);
    // Widths 64, 32, 16, 8, 4, 2 and 1 make seven levels.
    ASSERT_EQ(FakeDriver::uploads.size(), 7u);
    for (size_t i = 0; i < FakeDriver::uploads.size(); i++) {
        const Upload8& u = FakeDriver::uploads[i];
        EXPECT_EQ(u.level, int(i));
        EXPECT_EQ(u.internal, 0x80E5);
        EXPECT_EQ(u.format, int(GL_COLOR_INDEX));
        EXPECT_EQ(u.width, 64 >> i);
        EXPECT_EQ(u.height, 1);
        // One row cannot be halved: each level is the start of the one above.
        EXPECT_EQ(u.texels, std::vector<uint8_t>(texels, texels + (64 >> i))) << "level " << i;
    }
    // The alignment must be back at 4 once the last level is up, or later uploads would be read
    // with the wrong row padding.
    EXPECT_EQ(FakeDriver::pixelStores.back(), (std::pair<int, int>{int(GL_UNPACK_ALIGNMENT), 4}));
}

TEST_F(SystemGLEightBit, HalvingAveragesThroughTheInverseTable)
{
    StartPaletted();
    uint8_t texels[4] = {10, 20, 30, 40};
    GL_Upload8(texels, 2, 2, TEXF_MIPMAP);
    ASSERT_EQ(FakeDriver::uploads.size(), 2u);
    uint32_t r = 0, g = 0, b = 0;
    for (uint8_t t : texels) {
        r += PaletteRGBA[t] & 255;
        g += PaletteRGBA[t] >> 8 & 255;
        b += PaletteRGBA[t] >> 16 & 255;
    }
    // Each sum covers four texels, so shifting by 5 divides by 4 for the average and by 8 for the
    // five-bit bucket. A red sum of 400 averages 100 and gives bucket 12.
    EXPECT_EQ(FakeDriver::uploads[1].texels, (std::vector<uint8_t>{InversePalette15[(b >> 5) << 10 | (g >> 5) << 5 | (r >> 5)]}));
}

TEST_F(SystemGLEightBit, TransparentTexelsAndTheFirstScrapBlockStayRgba)
{
    StartPaletted();
    uint8_t seeThrough[16] = {255, 1, 2, 3};
    uint8_t solid[16] = {4, 1, 2, 3};
    GL_Upload8(seeThrough, 4, 4, TEXF_ALPHA);
    GL_Upload8(solid, 4, 4, TEXF_ALPHA);
    // Both scrap blocks go in with the same size and no alpha flag, so the flag cannot be what
    // keeps the first one RGBA.
    GL_Upload8(scrap.texels[0], 4, 4, 0);
    GL_Upload8(scrap.texels[1], 4, 4, 0);
    ASSERT_EQ(FakeDriver::uploads.size(), 4u);
    EXPECT_EQ(FakeDriver::uploads[0].format, int(GL_RGBA));
    EXPECT_EQ(FakeDriver::uploads[1].internal, 0x80E5) << "the alpha flag dropped: no texel is 255";
    EXPECT_EQ(FakeDriver::uploads[2].format, int(GL_RGBA));
    EXPECT_EQ(FakeDriver::uploads[3].internal, 0x80E5) << "the second block goes 8-bit";
}

TEST_F(SystemGLEightBit, ResizedUploadsAreSampledAndTooBigIsFatal)
{
    StartPaletted();
    uint8_t texels[3 * 2] = {1, 2, 3, 4, 5, 6};
    // Width 3 is rounded up to 4 and height 2 stays. Without TEXF_MIPMAP there is a single upload.
    GL_Upload8Paletted(texels, 3, 2, 0);
    ASSERT_EQ(FakeDriver::uploads.size(), 1u);
    EXPECT_EQ(FakeDriver::uploads[0].width, 4);
    // Half a step in, 3/4 of a texel a step: 0.375, 1.125, 1.875, 2.625.
    EXPECT_EQ(FakeDriver::uploads[0].texels, (std::vector<uint8_t>{1, 2, 2, 3, 4, 5, 5, 6}));
    // Raised well above 1024 so that the upload limit cannot shrink the image before the size
    // check. The next SetUp puts it back.
    gl_maxUploadSize = 1 << 20;
    // Static so that the captureless lambda can use it, and to keep a megabyte off the stack.
    static uint8_t big[1024 * 1024];
    EXPECT_EQ(FatalMessageOf([] { GL_Upload8Paletted(big, 1024, 1024, 0); }), "GL_LoadTexture: too big");
}

}  // namespace
