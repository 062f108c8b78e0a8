// The 2-D layer of the software build, into the 8-bit frame buffer.
#include "render_soft/draw_soft.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/audio/snd_dma.h"
#include "client/view.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/sys.h"
#include "core/version.h"
#include "core/wad.h"
#include "render_soft/vid_soft.h"

namespace {

// Copies palette-index bytes into two targets: characters and the console background go to
// vid.conBuffer, while pictures, tiles, fills and the fade go to vid.buffer. Draw_Init must fetch
// the glyph sheet, the disc and the border tile from the wad before these can show. Pictures from
// files go through named slots whose data can disappear from the cache and be loaded again.
// Picture calls stop the program on a rectangle that leaves the screen, but tiles and fills are
// clipped to it.
constexpr int CHARSET_SIZE = 128;
constexpr int CONBACK_TEXT_ROW = 186;

// The path is the key and stays once set; the data behind cache can go away, and Draw_CachePic
// then loads it into the same slot.
struct CachedPic {
    char path[SOFT_CACHED_PIC_PATH];
    CacheUser cache;
};
CachedPic cachedPics[SOFT_MAX_CACHED_PICS];
int numCachedPics;

// A sheet 128 pixels wide holding 16 rows of 16 glyphs, 8x8 each; null until Draw_Init.
const uint8_t* conchars;
ScreenPic* discPic;
const uint8_t* backtilePixels;
int backtileWidth, backtileHeight;

// A picture lump of `size` bytes is whole: sizes not negative and every pixel inside.
bool PictureFits(const ScreenPic* pic, int64_t size)
{
    // The 8 counts the width and height ahead of the pixels, so a 320x200 picture needs 64008
    // bytes. The 64-bit product keeps huge sizes from wrapping to a small number that would pass.
    return pic->width >= 0 && pic->height >= 0 && 8 + int64_t(pic->width) * pic->height <= size;
}

// The destination rectangle lies on the screen (computed without overflow).
bool OnScreen(int x, int y, int width, int height)
{
    return x >= 0 && y >= 0 && int64_t(x) + width <= vid.width && int64_t(y) + height <= vid.height;
}

// Clips a rectangle to the screen; false when nothing is left.
bool ClipToScreen(int& x, int& y, int& width, int& height)
{
    // The arguments change only on success. For example, x = -10 with width 30 becomes x = 0 with
    // width 20.
    int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + width, vid.width);
    int64_t y1 = std::min<int64_t>(int64_t(y) + height, vid.height);
    if (x1 <= x0 || y1 <= y0 || !vid.buffer)
        return false;
    x = int(x0), y = int(y0), width = int(x1 - x0), height = int(y1 - y0);
    return true;
}

// Checks nothing: callers must hold a non-null vid.buffer and a position already known to be on
// the screen.
uint8_t* Dest(int x, int y) { return vid.buffer + ptrdiff_t(y) * vid.rowBytes + x; }

}  // namespace

// Wipes the cache handles without releasing what they refer to, so it fits only when the cache
// memory itself starts over.
void Draw_ResetCache()
{
    numCachedPics = 0;
    memset(cachedPics, 0, sizeof cachedPics);
}

void Draw_Init()
{
    const WadLumpInfo* chars = W_GetLumpinfo("conchars");
    if (chars->size < CHARSET_SIZE * CHARSET_SIZE)
        Sys_FatalError("Draw_Init: conchars is %d bytes, not %d", chars->size, CHARSET_SIZE * CHARSET_SIZE);
    conchars = static_cast<const uint8_t*>(W_GetLumpByName("conchars"));
    discPic = Draw_PicFromWad("disc");
    ScreenPic* tile = Draw_PicFromWad("backtile");
    // Draw_TileBackground divides by both sizes, so a zero must not get past this point.
    if (tile->width <= 0 || tile->height <= 0)
        Sys_FatalError("Draw_Init: backtile is %dx%d", tile->width, tile->height);
    backtileWidth = tile->width;
    backtileHeight = tile->height;
    backtilePixels = SoftPic_Pixels(tile);

    Draw_ConnectConsoleHooks();
}

// Can run before Draw_Init because the hooked functions test conchars and discPic for null before
// using them.
void Draw_ConnectConsoleHooks()
{
    con_drawHooks.drawCharacter = Con_DrawCharacter;
    con_drawHooks.drawString = Draw_ConsoleString;
    con_drawHooks.drawBackground = Draw_ConsoleBackground;
    con_drawHooks.consoleWidth = [] { return (int)vid.conWidth; };
    com_fileHooks.discBegin = Draw_DiscBegin;
    com_fileHooks.discEnd = Draw_DiscEnd;
}

// Returns a pointer into the wad's own lump, not a copy. The size is compared with 8 first so that
// the header is read only when it is there.
ScreenPic* Draw_PicFromWad(const char* name)
{
    const WadLumpInfo* info = W_GetLumpinfo(name);
    auto* pic = static_cast<ScreenPic*>(W_GetLumpByName(name));
    if (info->size < 8 || !PictureFits(pic, info->size))
        Sys_FatalError("Draw_PicFromWad: %s is not a whole picture", name);
    return pic;
}

// Finds the slot by a linear search on the path, then returns its data or loads it. Ask again for
// each use instead of keeping the pointer, since a later lookup may find the data gone.
ScreenPic* Draw_CachePic(const char* path)
{
    int i = 0;
    while (i < numCachedPics && strcmp(path, cachedPics[i].path) != 0)
        i++;
    if (i == numCachedPics) {
        if (numCachedPics == SOFT_MAX_CACHED_PICS)
            Sys_FatalError("menu_numcachepics == MAX_CACHED_PICS");
        // A longer path would be cut when stored, would never match again, and would take a new
        // slot on each call.
        if (strlen(path) >= SOFT_CACHED_PIC_PATH)
            Sys_FatalError("Draw_CachePic: path too long: %s", path);
        COM_CopyBounded(cachedPics[i].path, path, SOFT_CACHED_PIC_PATH);
        numCachedPics++;
    }
    CachedPic& slot = cachedPics[i];
    if (auto* pic = static_cast<ScreenPic*>(Cache_Lookup(&slot.cache)))
        return pic;
    COM_LoadCacheFile(path, &slot.cache);
    auto* pic = static_cast<ScreenPic*>(slot.cache.data);
    if (!pic || com_filesize < 8)
        Sys_FatalError("Draw_CachePic: failed to load %s", path);
    // The byte order is fixed in place once per load; a cache hit returns above, so the sizes are
    // not swapped a second time.
    pic->width = LittleLong(pic->width);
    pic->height = LittleLong(pic->height);
    if (!PictureFits(pic, com_filesize))
        Sys_FatalError("Draw_CachePic: failed to load %s", path);
    return pic;
}

// Takes console coordinates. Only the top edge clips a glyph; one crossing another edge is
// reported and dropped whole.
void Con_DrawCharacter(int x, int y, int num)
{
    if (y <= -8)
        return;
    if (y > vid.conHeight - 8 || x < 0 || x > vid.conWidth - 8) {
        Con_DevPrintf("Con_DrawCharacter: (%i, %i)\n", x, y);
        return;
    }
    if (!vid.conBuffer || !conchars)
        return;
    num &= 255;
    // The high four bits choose the glyph row and the low four the column: 'A' (65) is row 4,
    // column 1, at offset 4 * 8 * 128 + 8 = 4104.
    const uint8_t* source = conchars + (num >> 4) * 8 * CHARSET_SIZE + (num & 15) * 8;
    int rows = 8;
    // With y = -3 the first three glyph rows are skipped and five are drawn from the top of the
    // buffer.
    if (y < 0) {
        source += -y * CHARSET_SIZE;
        rows = 8 + y;
        y = 0;
    }
    uint8_t* dest = vid.conBuffer + ptrdiff_t(y) * vid.conRowBytes + x;
    // Byte 0 is see-through in glyphs, unlike pictures, where 255 is.
    for (; rows > 0; rows--, source += CHARSET_SIZE, dest += vid.conRowBytes)
        for (int i = 0; i < 8; i++)
            if (source[i])
                dest[i] = source[i];
}

void Draw_ConsoleString(int x, int y, const char* text)
{
    for (; *text; text++, x += 8)
        Con_DrawCharacter(x, y, (unsigned char)*text);
}

void Draw_Crosshair()
{
    if (crosshair.value == 0)
        return;
    const ViewRect& r = r_refdef.viewRect;
    // Four is half a glyph, which puts the middle of the 8x8 cell on the point instead of its
    // corner.
    int adjust = cl_crosshaircentered.value != 0 ? 0 : 4;
    int x = COM_FloatToInt(float(r.x + r.width / 2) + cl_crossx.value) - adjust;
    int y = COM_FloatToInt(float(r.y + r.height / 2) + cl_crossy.value) - adjust;
    Con_DrawCharacter(x, y, '+');
}

void Draw_Pic(int x, int y, ScreenPic* pic)
{
    if (!OnScreen(x, y, pic->width, pic->height))
        Sys_FatalError("Draw_Pic: bad coordinates");
    Draw_PicRegion(x, y, pic, 0, 0, pic->width, pic->height);
}

// Copies every byte, 255 included, without transparency. Source rows advance by the whole
// picture's width, not the region's.
void Draw_PicRegion(int x, int y, ScreenPic* pic, int srcx, int srcy, int width, int height)
{
    if (!OnScreen(x, y, width, height))
        Sys_FatalError("Draw_Pic: bad coordinates");
    // The region itself must lie inside the picture.
    if (srcx < 0 || srcy < 0 || int64_t(srcx) + width > pic->width || int64_t(srcy) + height > pic->height)
        Sys_FatalError("Draw_Pic: bad coordinates");
    if (!vid.buffer)
        return;
    const uint8_t* source = SoftPic_Pixels(pic) + ptrdiff_t(srcy) * pic->width + srcx;
    uint8_t* dest = Dest(x, y);
    for (int row = 0; row < height; row++, source += pic->width, dest += vid.rowBytes)
        memcpy(dest, source, size_t(width));
}

void Draw_TransPic(int x, int y, ScreenPic* pic)
{
    Draw_TranslatedPlayerPic(x, y, pic, nullptr);
}

// Index 255 is tested before translation, so a table can neither recolour the see-through pixels
// nor make others see-through. A null table copies the indices as they are.
void Draw_TranslatedPlayerPic(int x, int y, ScreenPic* pic, const unsigned char* translation)
{
    if (!OnScreen(x, y, pic->width, pic->height))
        Sys_FatalError("Draw_TransPic: bad coordinates");
    if (!vid.buffer)
        return;
    const uint8_t* source = SoftPic_Pixels(pic);
    uint8_t* dest = Dest(x, y);
    for (int row = 0; row < pic->height; row++, source += pic->width, dest += vid.rowBytes)
        for (int i = 0; i < pic->width; i++)
            if (source[i] != 255)
                dest[i] = translation ? translation[source[i]] : source[i];
}

// Shows the lowest part of the scaled picture at the top of the console, so it appears to slide
// down as lines grows. The version is stamped on every call because the picture may have been
// freshly loaded.
void Draw_ConsoleBackground(int lines)
{
    ScreenPic* conback = Draw_CachePic("gfx/conback.lmp");
    const int picWidth = conback->width, picHeight = conback->height;
    uint8_t* pixels = const_cast<uint8_t*>(SoftPic_Pixels(conback));

    // The version, stamped into the picture itself where it fits.
    char text[32];
    snprintf(text, sizeof text, "(Kestrane) %4.2f", KS_VERSION_NUMBER);
    const int n = int(strlen(text));
    // Right-aligns the text to end at column 309: 15 characters start at 309 - 120 = 189.
    const int column = 309 - 8 * n;
    if (conchars && column >= 0 && column + 8 * n <= picWidth && CONBACK_TEXT_ROW + 8 <= picHeight) {
        for (int i = 0; i < n; i++) {
            int num = (unsigned char)text[i];
            const uint8_t* glyph = conchars + (num >> 4) * 8 * CHARSET_SIZE + (num & 15) * 8;
            // Nonzero glyph bytes are stored plus 96 and zeros leave the picture alone. Stamping
            // the same text again changes nothing.
            for (int row = 0; row < 8; row++)
                for (int k = 0; k < 8; k++)
                    if (uint8_t v = glyph[row * CHARSET_SIZE + k])
                        pixels[(CONBACK_TEXT_ROW + row) * picWidth + column + 8 * i + k] = uint8_t(v + 96);
        }
    }

    if (lines < 1 || !vid.conBuffer || picWidth <= 0 || picHeight <= 0 || vid.conWidth <= 0 || vid.conHeight <= 0)
        return;
    lines = std::min(lines, vid.conHeight);
    // A 16.16 step: a 320-wide picture on a 640-wide console steps 32768, half a texel, so x = 3
    // reads texel 1.
    const uint32_t step = uint32_t((int64_t(picWidth) << 16) / vid.conWidth);
    uint8_t* dest = vid.conBuffer;
    for (int i = 0; i < lines; i++, dest += vid.conRowBytes) {
        // With 100 lines of a 200-line console and a 200-row picture, rows 100 to 199 are shown.
        int row = int(int64_t(vid.conHeight - lines + i) * picHeight / vid.conHeight);
        const uint8_t* source = pixels + ptrdiff_t(row) * picWidth;
        if (vid.conWidth == picWidth) {
            memcpy(dest, source, size_t(picWidth));
            continue;
        }
        uint32_t f = 0;
        for (int x = 0; x < vid.conWidth; x++, f += step)
            dest[x] = source[std::min<uint32_t>(f >> 16, uint32_t(picWidth - 1))];
    }
}

void Draw_TileBackground(int x, int y, int width, int height)
{
    if (!backtilePixels || !ClipToScreen(x, y, width, height))
        return;
    // Clipping has made x and y non-negative, so the remainders are valid tile positions. The
    // pattern is anchored to the screen's corner, so neighbouring fills join up; with a 64-wide
    // tile, x = 70 starts at tile column 6 and copies 58 pixels first.
    int tileRow = y % backtileHeight;
    for (int row = 0; row < height;) {
        int blockHeight = std::min(backtileHeight - tileRow, height - row);
        int tileColumn = x % backtileWidth;
        for (int column = 0; column < width;) {
            int blockWidth = std::min(backtileWidth - tileColumn, width - column);
            const uint8_t* source = backtilePixels + tileRow * backtileWidth + tileColumn;
            uint8_t* dest = Dest(x + column, y + row);
            for (int r = 0; r < blockHeight; r++, source += backtileWidth, dest += vid.rowBytes)
                memcpy(dest, source, size_t(blockWidth));
            column += blockWidth;
            tileColumn = 0;
        }
        row += blockHeight;
        tileRow = 0;
    }
}

void Draw_FillColor(int x, int y, int width, int height, int color)
{
    if (!ClipToScreen(x, y, width, height))
        return;
    uint8_t* dest = Dest(x, y);
    for (int row = 0; row < height; row++, dest += vid.rowBytes)
        memset(dest, color, size_t(width));
}

namespace {

// The mixer may run while the buffer is unlocked; the pixel pointers are read again after.
void MixWithBufferUnlocked()
{
    VID_ReleaseFrameBuffer();
    S_ExtraUpdate();
    VID_AcquireFrameBuffer();
}

}  // namespace

void Draw_FadeScreen()
{
    MixWithBufferUnlocked();
    // Tested after the buffer is taken again, as it may have come back null.
    if (vid.buffer) {
        for (int y = 0; y < vid.height; y++) {
            uint8_t* row = Dest(0, y);
            // Three of four pixels become index 0. Even rows keep x = 0, 4, 8 and odd rows keep x
            // = 2, 6, 10.
            const int kept = 2 * (y & 1);
            for (int x = 0; x < vid.width; x++)
                if ((x & 3) != kept)
                    row[x] = 0;
        }
    }
    MixWithBufferUnlocked();
}

// Draw_DiscEnd tests the same conditions, so a begin and its end are either both issued or both
// skipped. The exact size matters because 24x24 is passed on regardless of the picture.
void Draw_DiscBegin()
{
    if (discPic && discPic->width == 24 && discPic->height == 24 && vid.width >= 24 && vid.height >= 24)
        SWVid_BeginDirectRect(vid.width - 24, 0, SoftPic_Pixels(discPic), 24, 24);
}

void Draw_DiscEnd()
{
    if (discPic && discPic->width == 24 && discPic->height == 24 && vid.width >= 24 && vid.height >= 24)
        SWVid_EndDirectRect(vid.width - 24, 0, 24, 24);
}
