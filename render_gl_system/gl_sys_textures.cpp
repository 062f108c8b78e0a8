/*
 * Binds textures, detects multitexture and uploads textures as 8-bit palette indices when the
 * driver has a shared texture palette and "-8bit" is given. GLS_PaletteChanged builds the inverse
 * palette with which smaller mipmap levels are turned back into indices. VID_InitPalettedTextures
 * hands PaletteRGBA to GL, so the palette has to be filled in before it runs. From then on
 * gl_palettedTextures steers GLS_Upload8 and GLS_TranslatePlayerSkin to the paletted path; while
 * it is false, the first declines and the second uses the ordinary skin code. GLS_ResetTextures
 * drops this state, after which the set-up has to run again.
 */
#include "render_gl_system/gl_sys_textures.h"

#include <algorithm>
#include <cstring>

#include "client/client.h"
#include "core/common.h"
#include "core/console.h"
#include "core/sys.h"
#include "platform/gl/gl.h"
#include "render_gl/gl_rmain.h"
#include "render_gl/gl_texture.h"
#include "render_gl/vid_gl.h"

// Nearest palette index for a 15-bit colour, with red in the low five bits, green in the middle
// and blue on top.
uint8_t InversePalette15[32768];
bool gl_palettedTextures;
ConsoleVariable gl_max_size{"gl_max_size", "1024"};

namespace {

using ColorTableFn = void (*)(GLenum target, GLenum internalFormat, GLsizei width, GLenum format, GLenum type,
                              const void* table);
using PixelStoreFn = void (*)(GLenum pname, GLint param);

ColorTableFn colorTable;
PixelStoreFn pixelStore;
// Holds the resized base level, then each smaller level written over the one before.
// GL_Upload8Paletted checks the scaled size against it first.
uint8_t scratch[GL_SCALED_TEXELS];
// The palette InversePalette15 was last built from; it means something only while tableBuilt is
// set.
unsigned char tablePalette[768];
bool tableBuilt;

const char* Extensions()
{
    const GLubyte* s = ks_gl.glGetString ? ks_gl.glGetString(GL_EXTENSIONS) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : "";
}

void* Lookup(const char* name) { return ks_wgl.getProcAddress ? ks_wgl.getProcAddress(name) : nullptr; }

// Rounds up to a power of two, drops gl_picmip halvings, then applies the upload limit. A size of
// 100 becomes 128, and 64 with gl_picmip at 1. The mask keeps the shift count below 32, and the
// final max matters because a large shift leaves 0.
int ScaledSize(int size)
{
    int64_t p = 1;
    while (p < size && p < (1 << 30))
        p <<= 1;
    int scaled = int(p) >> ((int)gl_picmip.value & 31);
    scaled = std::min(scaled, gl_maxUploadSize);
    return std::max(scaled, 1);
}

void SetLimit() { gl_maxUploadSize = std::max((int)gl_max_size.value, 1); }

void UploadLevel(int level, int width, int height, const uint8_t* texels)
{
    // Rows of 1, 2 or 3 bytes would be read as padded to 4.
    if (pixelStore)
        pixelStore(GL_UNPACK_ALIGNMENT, 1);
    ks_gl.glTexImage2D(GL_TEXTURE_2D, level, GL_COLOR_INDEX8_EXT, width, height, 0, GL_COLOR_INDEX,
                       GL_UNSIGNED_BYTE, texels);
    // Back to 4, GL's default, which other uploads may rely on.
    if (pixelStore)
        pixelStore(GL_UNPACK_ALIGNMENT, 4);
}

}  // namespace

bool GLS_ExtensionListed(const char* name) { return strstr(Extensions(), name) != nullptr; }

// Takes glBindTexture from the extension or, when that is not listed or "-gl11" is given, from the
// system library's GL 1.1 export. Both have the same signature, so callers use one pointer either
// way. Finding neither is a fatal error.
void GL_CheckTextureObjects()
{
    void* bind = nullptr;
    if (*Extensions() && GLS_ExtensionListed("GL_EXT_texture_object") && !COM_CheckParm("-gl11")) {
        bind = Lookup("glBindTextureEXT");
        if (!bind)
            Sys_FatalError("GetProcAddress for BindTextureEXT failed");
    } else {
        if (!Plat_GLOpenSystemLibrary())
            Sys_FatalError("Couldn't load opengl32.dll\n");
        bind = Plat_GLSystemLibraryProc("glBindTexture");
        if (!bind)
            Sys_FatalError("No texture objects!");
    }
    ks_gl.glBindTexture = reinterpret_cast<void (*)(GLenum, GLuint)>(bind);
}

void GLS_CheckMultitexture()
{
    // Cleared first, so that each early return leaves multitexture unavailable and no pointers
    // from a previous context.
    gl_mtex = MultitextureEntryPoints{};
    if (!GLS_ExtensionListed("GL_SGIS_multitexture ") || COM_CheckParm("-nomtex"))
        return;
    Con_Printf("Multitexture extensions found.\n");
    gl_mtex.multiTexCoord2f = reinterpret_cast<void (*)(GLenum, GLfloat, GLfloat)>(Lookup("glMTexCoord2fSGIS"));
    gl_mtex.selectTexture = reinterpret_cast<void (*)(GLenum)>(Lookup("glSelectTextureSGIS"));
    // Listed without its entry points: drawn as if it were not listed.
    if (!gl_mtex.multiTexCoord2f || !gl_mtex.selectTexture) {
        gl_mtex = MultitextureEntryPoints{};
        return;
    }
    gl_mtex.available = true;
    // currentUnit starts equal to texture0, the unit taken as selected before any switch.
    gl_mtex.texture0 = gl_mtex.currentUnit = 0x835E;
    gl_mtex.texture1 = 0x835F;
}

void VID_InitPalettedTextures()
{
    gl_palettedTextures = false;
    if (!GLS_ExtensionListed("GL_EXT_shared_texture_palette") || !COM_CheckParm("-8bit"))
        return;
    colorTable = reinterpret_cast<ColorTableFn>(Lookup("glColorTableEXT"));
    pixelStore = reinterpret_cast<PixelStoreFn>(Lookup("glPixelStorei"));
    if (!colorTable)
        return;
    Con_SafePrintf("8-bit GL extensions enabled.\n");
    ks_gl.glEnable(GL_SHARED_TEXTURE_PALETTE_EXT);
    unsigned char table[768];
    // PaletteRGBA keeps red in its lowest byte, while GL is given packed RGB triples: the word
    // 0x00030201 becomes the bytes 1, 2, 3.
    for (int i = 0; i < 256; i++) {
        table[i * 3] = uint8_t(PaletteRGBA[i]);
        table[i * 3 + 1] = uint8_t(PaletteRGBA[i] >> 8);
        table[i * 3 + 2] = uint8_t(PaletteRGBA[i] >> 16);
    }
    colorTable(GL_SHARED_TEXTURE_PALETTE_EXT, GL_RGB, 256, GL_RGB, GL_UNSIGNED_BYTE, table);
    // Set last, so paletted uploads begin only once GL has the colour table.
    gl_palettedTextures = true;
}

void GLS_PaletteChanged(const unsigned char* palette)
{
    // Gives entry 255 its palette colour with zero alpha. It comes before the early return, so it
    // happens on every call, even when the table is kept.
    PaletteRGBA[255] = uint32_t(palette[765]) | uint32_t(palette[766]) << 8 | uint32_t(palette[767]) << 16;
    // Mode sets ask for the same palette again; the search is the costly part.
    if (tableBuilt && memcmp(tablePalette, palette, sizeof tablePalette) == 0)
        return;
    memcpy(tablePalette, palette, sizeof tablePalette);
    tableBuilt = true;
    for (int i = 0; i < 32768; i++) {
        // Each 5-bit step stands for eight colour values, and adding 4 takes the middle of them:
        // index 31 is red 252, green 4, blue 4. On equal distances the lower palette index wins.
        int r = (i & 31) * 8 + 4, g = (i >> 5 & 31) * 8 + 4, b = (i >> 10 & 31) * 8 + 4;
        int best = 0, bestDistance = 1 << 30;
        for (int k = 0; k < 256; k++) {
            int dr = r - palette[k * 3], dg = g - palette[k * 3 + 1], db = b - palette[k * 3 + 2];
            int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        InversePalette15[i] = uint8_t(best);
    }
}

void GLS_InitUploadLimit()
{
    Cvar_RegisterVariable(&gl_max_size, SetLimit);
    const GLubyte* s = ks_gl.glGetString ? ks_gl.glGetString(GL_RENDERER) : nullptr;
    const char* renderer = s ? reinterpret_cast<const char*>(s) : "";
    if (strncasecmp(renderer, "3dfx", 4) == 0 || strstr(renderer, "Glide"))
        Cvar_Set("gl_max_size", "256");
    // Covers the case where the cvar was not set above, so the limit follows gl_max_size either
    // way.
    SetLimit();
}

// Returns true only if it uploaded the texture; on false nothing has been sent to GL.
bool GLS_Upload8(const unsigned char* pixels, int width, int height, int flags)
{
    // The first scrap block stays RGBA; it is the one the 2-D pictures blend from.
    if (!gl_palettedTextures || pixels == scrap.texels[0])
        return false;
    GL_Upload8Paletted(pixels, width, height, flags);
    return true;
}

// Picks the nearest texel without blending, since averaged indices would mean unrelated colours.
// Columns step in 16.16 fixed point from half a step in: going from 4 to 2 columns, the step is
// 0x20000 and columns 1 and 3 are taken.
void GL_Resample8Bit(const uint8_t* in, int inWidth, int inHeight, uint8_t* out, int outWidth, int outHeight)
{
    uint32_t step = uint32_t(int64_t(inWidth) * 0x10000 / outWidth);
    for (int i = 0; i < outHeight; i++, out += outWidth) {
        const uint8_t* row = in + int64_t(inWidth) * (int64_t(i) * inHeight / outHeight);
        uint32_t frac = step >> 1;
        for (int j = 0; j < outWidth; j++, frac += step)
            out[j] = row[frac >> 16];
    }
}

// Averages each 2x2 block as colours and looks up the nearest index. It works in place because the
// output position never passes the texels still to be read.
void GL_Halve8Bit(uint8_t* data, int width, int height)
{
    if (height < 2)
        return;
    uint8_t* out = data;
    for (int i = 0; i + 1 < height; i += 2) {
        const uint8_t* row = data + int64_t(i) * width;
        for (int j = 0; j < width; j += 2) {
            // A one-texel-wide image pairs its column with itself.
            int right = j + 1 < width ? j + 1 : j;
            uint32_t c[4] = {PaletteRGBA[row[j]], PaletteRGBA[row[right]], PaletteRGBA[row[width + j]],
                             PaletteRGBA[row[width + right]]};
            // Each sum of four channels is at most 1020, so a shift by 5 both divides by four and
            // keeps the top five bits: 1020 gives 31.
            uint32_t r = 0, g = 0, b = 0;
            for (uint32_t v : c) {
                r += v & 255;
                g += v >> 8 & 255;
                b += v >> 16 & 255;
            }
            *out++ = InversePalette15[(b >> 5) << 10 | (g >> 5) << 5 | (r >> 5)];
        }
    }
}

// Uploads to the texture bound at the time, so callers bind first.
void GL_Upload8Paletted(const unsigned char* pixels, int width, int height, int flags)
{
    if (width <= 0 || height <= 0)
        Sys_FatalError("GL_Upload8Paletted: bad size %dx%d", width, height);
    int64_t count = int64_t(width) * height;
    if (flags & TEXF_ALPHA) {
        if (!std::any_of(pixels, pixels + count, [](uint8_t p) { return p == 255; }))
            flags &= ~TEXF_ALPHA;
    }
    int scaledWidth = ScaledSize(width), scaledHeight = ScaledSize(height);
    if (int64_t(scaledWidth) * scaledHeight > GL_SCALED_TEXELS)
        Sys_FatalError("GL_LoadTexture: too big");
    bool mipmap = flags & TEXF_MIPMAP;
    bool resized = scaledWidth != width || scaledHeight != height;
    // Only an image that needs neither resizing nor mipmaps goes up straight from the caller's
    // pixels. The others go through scratch, because halving overwrites its input.
    if (!resized && !mipmap) {
        UploadLevel(0, width, height, pixels);
    } else {
        if (resized)
            GL_Resample8Bit(pixels, width, height, scratch, scaledWidth, scaledHeight);
        else
            memcpy(scratch, pixels, size_t(count));
        UploadLevel(0, scaledWidth, scaledHeight, scratch);
        // Halving needs the size of the level before, so the dimensions shrink only afterwards. An
        // 8x2 image goes on to 4x1, 2x1 and 1x1.
        for (int level = 1; mipmap && (scaledWidth > 1 || scaledHeight > 1); level++) {
            GL_Halve8Bit(scratch, scaledWidth, scaledHeight);
            scaledWidth = std::max(scaledWidth / 2, 1);
            scaledHeight = std::max(scaledHeight / 2, 1);
            UploadLevel(level, scaledWidth, scaledHeight, scratch);
        }
    }
    // Without mipmaps the minifying filter must not be a mipmap one, or GL treats the texture as
    // incomplete; the magnifying filter is used for both.
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLfloat(mipmap ? gl_filter_min : gl_filter_max));
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLfloat(gl_filter_max));
}

void GLS_TranslatePlayerSkin(int slot)
{
    if (!gl_palettedTextures) {
        R_TranslatePlayerSkin(slot);
        return;
    }
    PlayerSkinSource s;
    if (!R_PlayerSkinSource(slot, &s))
        return;
    static uint8_t translated[512 * 256];
    // The buffer is static and shared by all slots, so it still holds the previous skin until
    // cleared.
    memset(translated, 0, sizeof translated);
    R_ResamplePlayerSkin(s, s.table, translated);
    GL_BindTexnum(r.playerTextures + slot);
    GL_Upload8Paletted(translated, s.width, s.height, 0);
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_MODULATE));
}

void GLS_ResetTextures()
{
    gl_palettedTextures = false;
    colorTable = nullptr;
    pixelStore = nullptr;
    // Makes the next GLS_PaletteChanged rebuild the inverse table even for an unchanged palette.
    tableBuilt = false;
}
