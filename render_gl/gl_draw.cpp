// 2-D drawing in the GL renderer.
#include "render_gl/gl_draw.h"
#include "render_gl/gl_forms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>

#include "client/ui/sbar.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/sys.h"
#include "core/version.h"
#include "core/wad.h"
#include "render_gl/gl_texture.h"
#include "render_gl/vid_gl.h"

ConsoleVariable crosshairalpha{"crosshairalpha", "1", 1};
ConsoleVariable crosshaircolor{"crosshaircolor", "15", 1};
ConsoleVariable crosshairsize{"crosshairsize", "1", 1};

namespace {

// The font is a square of 16 by 16 characters, each 8 by 8 pixels, one palette index per byte.
constexpr int CHARSET_SIZE = 128;
constexpr int CHARSET_PIXELS = CHARSET_SIZE * CHARSET_SIZE;
constexpr int CONBACK_TEXT_END = 59837;  // row 186, column 317 of a 320-wide picture
constexpr int CONBACK_PITCH = 320;
// Draw_TranslatedPlayerPic divides by this size with a shift of 6, so the two must change
// together.
constexpr int TRANSLATED_SIZE = 64;
constexpr int CROSSHAIR_IMAGES = 5;

// '#' marks the crosshair colour (palette index 254), the rest is transparent.
constexpr const char* crosshairImages[CROSSHAIR_IMAGES][8] = {
    {"...#....", "........", "...#....", "#.#.#.#.", "...#....", "........", "...#....", "........"},
    {"........", "........", "...#....", "..###...", "...#....", "........", "........", "........"},
    {"........", "........", "........", "...#....", "........", "........", "........", "........"},
    {"#......#", ".#....#.", "..#..#..", "........", "........", "..#..#..", ".#....#.", "#......#"},
    {"..###...", "........", "#.....#.", "#..#..#.", "#.....#.", "........", "..###...", "........"},
};

struct WadPicEntry {
    const WadLumpInfo* lump;
    GLPic pic;
};

// WAD pictures by lump, so a lump asked for twice gets the one picture.
std::deque<WadPicEntry> wadPics;
// A fixed array, so the picture pointers handed out by Draw_CachePic keep their address. Only the
// first numCachedPics slots hold pictures.
CachedPicSlot cachedPics[MAX_CACHED_PICS];
int numCachedPics;

unsigned char* conchars;  // the font lump, index 0 made transparent
bool charsetLoaded;
int smoothFont = 1;
GLPic conback;
ScreenPic* discPic;
ScreenPic* backtilePic;
int crosshairTextures[CROSSHAIR_IMAGES];
int translateTexture;

// The palette indices of gfx/menuplyr.lmp, kept by Draw_CachePic because the uploaded texture can
// no longer be recoloured through a translation table.
uint8_t menuplyrPixels[MENUPLYR_PIXELS];
int menuplyrWidth, menuplyrHeight;

// Valid only for pictures that really are a GLPic, as those from Draw_PicFromWad and Draw_CachePic
// are.
GLPic* Gl(ScreenPic* pic) { return static_cast<GLPic*>(pic); }

// Changes whichever texture is bound, so the caller binds or uploads the right one first.
void SetFilter(int filter)
{
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLfloat)filter);
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLfloat)filter);
}

// The texture coordinate goes first because glVertex2f emits the vertex with the coordinate
// current at that moment.
void Vertex(float x, float y, float s, float t)
{
    ks_gl.glTexCoord2f(s, t);
    ks_gl.glVertex2f(x, y);
}

// One quad inside a begin/end batch.
void QuadVertices(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    Vertex(x0, y0, s0, t0);
    Vertex(x1, y0, s1, t0);
    Vertex(x1, y1, s1, t1);
    Vertex(x0, y1, s0, t1);
}

void Quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    ks_gl.glBegin(GL_QUADS);
    QuadVertices(x0, y0, x1, y1, s0, t0, s1, t1);
    ks_gl.glEnd();
}

void PicQuad(int x, int y, GLPic* gl)
{
    GL_BindTexnum(gl->texnum);
    Quad((float)x, (float)y, (float)(x + gl->width), (float)(y + gl->height), gl->sl, gl->tl, gl->sh, gl->th);
}

// The drawn size is separate from the texture's own: the console background is stretched to the
// console size this way, since the coordinates run from 0 to 1 regardless.
void WholeTexture(GLPic& gl, int width, int height, int texnum)
{
    gl.width = width;
    gl.height = height;
    gl.texnum = texnum;
    gl.sl = gl.tl = 0;
    gl.sh = gl.th = 1;
}

void ApplySmoothFont()
{
    GL_BindTexnum(char_texture);
    SetFilter(smoothFont ? GL_LINEAR : GL_NEAREST);
}

void Draw_LoadCharset()
{
    WadLumpInfo* info = W_GetLumpinfo("conchars");
    if (info->size < CHARSET_PIXELS)
        Sys_FatalError("Draw_Init: conchars is too small");
    conchars = static_cast<unsigned char*>(W_GetLumpByName("conchars"));
    // Changes the lump in place, so DrawVersionText can test for 255 too; a second run over the
    // same lump changes nothing.
    for (int i = 0; i < CHARSET_PIXELS; i++)
        if (conchars[i] == 0)
            conchars[i] = 255;
    // Each row of characters fills the top half of a 16-row band.
    static uint8_t banded[CHARSET_SIZE * 256];
    memset(banded, 0, sizeof banded);
    // A row of 16 characters is 8 * 128 = 1024 bytes and a band is 16 * 128 = 2048. Row 4
    // therefore starts at byte 8192, a quarter of the way down the texture, which is the 4 / 16
    // that CharacterVertices computes.
    for (int row = 0; row < 16; row++)
        memcpy(banded + row * 2048, conchars + row * 1024, 1024);
    char_texture = GL_LoadTexture("charset", CHARSET_SIZE, 256, banded, TEXF_ALPHA);
    charsetLoaded = true;
    ApplySmoothFont();
}

// A picture file's header and pixels after checking that the file holds them.
bool ReadPicture(const unsigned char* data, int length, int* width, int* height)
{
    // The two 4-byte sizes must be there before they are read.
    if (length < 8)
        return false;
    int32_t w, h;
    // Copied bytewise, so the file data needs no particular alignment.
    memcpy(&w, data, 4);
    memcpy(&h, data + 4, 4);
    *width = LittleLong(w);
    *height = LittleLong(h);
    // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the
    // check. Negative sizes are refused; a zero size is accepted, and bytes beyond the pixels are
    // ignored.
    return *width >= 0 && *height >= 0 && 8 + (int64_t)*width * *height <= length;
}

// Writes the text into the background's pixels before they are uploaded, right-aligned so that it
// ends at CONBACK_TEXT_END whatever its length. It reads the glyphs from conchars, so the charset
// must be loaded first.
void DrawVersionText(unsigned char* pixels, int width, int height)
{
    char text[32];
    snprintf(text, sizeof text, "(Kestrane) %4.2f", KS_VERSION_NUMBER);
    int length = (int)strlen(text);
    int64_t count = (int64_t)width * height;
    for (int i = 0; i < length; i++) {
        int ch = (unsigned char)text[i];
        // A row of glyphs takes 1024 bytes and a glyph is 8 pixels wide: 'K' (0x4B) is row 4,
        // column 11, at offset 4096 + 88 = 4184.
        const unsigned char* glyph = conchars + ((ch >> 4) << 10) + ((ch & 15) << 3);
        // With 15 characters the first starts at 59837 - 120 = 59717, which is row 186, column
        // 197.
        int64_t at = CONBACK_TEXT_END + 8 * i - 8 * length;
        for (int r = 0; r < 8; r++)
            for (int x = 0; x < 8; x++) {
                // The row step is fixed at 320 even if the picture has another width, so each
                // target is checked against the real pixel count before it is written.
                int64_t dest = at + r * CONBACK_PITCH + x;
                unsigned char c = glyph[r * CHARSET_SIZE + x];
                if (c != 255 && dest >= 0 && dest < count)
                    pixels[dest] = (unsigned char)(c + 96);
            }
    }
}

// The file data is only needed until GL_LoadTexture has taken the pixels; the high hunk is then
// put back to its mark. The version text has to go in between the size check and the upload.
void Draw_LoadConsoleBackground()
{
    int mark = Hunk_GetHighMark();
    unsigned char* data = COM_LoadTempFile("gfx/conback.lmp");
    if (!data)
        Sys_FatalError("Couldn't load gfx/conback.lmp");
    int width, height;
    if (!ReadPicture(data, com_filesize, &width, &height))
        Sys_FatalError("gfx/conback.lmp is not a picture");
    unsigned char* pixels = data + 8;
    DrawVersionText(pixels, width, height);
    WholeTexture(conback, vid.conWidth, vid.conHeight, GL_LoadTexture("conback", width, height, pixels, 0));
    Hunk_FreeToHighMark(mark);
}

void LoadCrosshairs()
{
    for (int n = 0; n < CROSSHAIR_IMAGES; n++) {
        uint8_t image[64];
        for (int i = 0; i < 64; i++)
            image[i] = crosshairImages[n][i / 8][i % 8] == '#' ? 254 : 255;
        crosshairTextures[n] = GL_LoadTexture("", 8, 8, image, TEXF_ALPHA);
        // Works on the texture GL_LoadTexture has just handled, so nothing that binds another may
        // come between.
        SetFilter(GL_NEAREST);
    }
}

void SmoothFont_f()
{
    if (Cmd_Argc() < 2) {
        Con_Printf("gl_smoothfont is %d\n", smoothFont);
        return;
    }
    GL_SetSmoothFont(COM_StringToInt(Cmd_Argv(1)));
}

// Small pictures are only copied into the scrap's memory when loaded. Uploading here, ahead of the
// next draw, lets several of them share one upload.
void UploadScrapWhenDirty()
{
    if (scrap.dirty)
        Scrap_UploadBlocks();
}

}  // namespace

void GL_SetSmoothFont(int value)
{
    // Stored even when it cannot be applied yet; Draw_LoadCharset reads it once the font texture
    // exists.
    smoothFont = value;
    // While a mode change has no context current, the next console-size pass applies it.
    if (charsetLoaded && ks_wgl.currentContext && ks_wgl.currentContext())
        ApplySmoothFont();
}

void Draw_SetConsoleSize(int width, int height)
{
    conback.width = width;
    conback.height = height;
}

// The order matters: the console background needs the glyphs from Draw_LoadCharset, and
// scrap.texnum must be set before Draw_PicFromWad derives a small picture's texture number from
// it.
void Draw_Init()
{
    for (ConsoleVariable* v :
         {&gl_nobind, &gl_picmip, &crosshairalpha, &crosshaircolor, &crosshairsize, &gl_free_world_textures})
        Cvar_RegisterVariable(v, nullptr);
    if (gl_formHooks.initUploadLimit) {
        gl_formHooks.initUploadLimit();
    } else {
        GLint maxSize = 0;
        ks_gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        // A query that yields nothing leaves the earlier limit in place.
        if (maxSize > 0)
            gl_maxUploadSize = maxSize;
    }
    Cmd_AddCommand("gl_texturemode", GL_TextureMode_f);
    Cmd_AddCommand("gl_smoothfont", SmoothFont_f);
    Draw_LoadCharset();
    Draw_LoadConsoleBackground();
    // The first of the three names is for the recoloured player picture, and the scrap blocks are
    // numbered from the second.
    translateTexture = GL_ReserveTexnums(3);
    scrap.texnum = translateTexture + 1;
    LoadCrosshairs();
    discPic = Draw_PicFromWad("disc");
    backtilePic = Draw_PicFromWad("backtile");
}

ScreenPic* Draw_PicFromWad(const char* name)
{
    const WadLumpInfo* info = W_GetLumpinfo(name);
    for (WadPicEntry& e : wadPics)
        if (e.lump == info)
            return &e.pic;
    // Only picture lumps had their headers checked when the WAD was loaded.
    if (info->type != TYP_QPIC)
        Sys_FatalError("Draw_PicFromWad: %s is not a picture", name);
    const WadPic* lump = static_cast<const WadPic*>(W_GetLumpByName(name));
    const unsigned char* pixels = WadPic_Pixels(lump);
    // A deque does not move its elements when it grows at the end, so pointers returned for
    // earlier pictures stay valid.
    GLPic& gl = wadPics.emplace_back(WadPicEntry{info, {}}).pic;
    gl.width = lump->width;
    gl.height = lump->height;
    // Pictures under 64 in both directions share the scrap textures, which saves binds; one of 64
    // by 10 gets a texture of its own.
    if (lump->width < 64 && lump->height < 64) {
        int x = 0, y = 0;
        int block = Scrap_AllocBlock(lump->width, lump->height, &x, &y);
        scrap.dirty = true;
        for (int i = 0; i < lump->height; i++)
            memcpy(&scrap.texels[block][(y + i) * SCRAP_SIZE + x], pixels + i * lump->width, (size_t)lump->width);
        gl.texnum = scrap.texnum + block;
        // The edges are drawn in by a hundredth of a texel to keep sampling off the neighbouring
        // pictures: at x = 16 and width 24 the range is 16.01 to 39.99, over SCRAP_SIZE.
        gl.sl = (x + 0.01f) / (float)SCRAP_SIZE;
        gl.sh = (x + lump->width - 0.01f) / (float)SCRAP_SIZE;
        gl.tl = (y + 0.01f) / (float)SCRAP_SIZE;
        gl.th = (y + lump->height - 0.01f) / (float)SCRAP_SIZE;
    } else {
        WholeTexture(gl, lump->width, lump->height, GL_LoadTexture("", lump->width, lump->height, pixels, TEXF_ALPHA));
    }
    return &gl;
}

// The path is the key, compared exactly. A failed load ends in a fatal error, so callers get no
// null for a missing file.
ScreenPic* Draw_CachePic(const char* path)
{
    for (int i = 0; i < numCachedPics; i++)
        if (!strcmp(path, cachedPics[i].path))
            return &cachedPics[i].pic;
    if (numCachedPics == MAX_CACHED_PICS)
        Sys_FatalError("menu_numcachepics == MAX_CACHED_PICS");
    // A path cut short on copying would never match its full name again, and each call would take
    // another slot.
    if (strlen(path) >= CACHED_PIC_PATH_SIZE)
        Sys_FatalError("Draw_CachePic: %s: name too long", path);
    unsigned char* data = COM_LoadTempFile(path);
    if (!data)
        Sys_FatalError("Draw_CachePic: failed to load %s", path);
    int width, height;
    if (!ReadPicture(data, com_filesize, &width, &height))
        Sys_FatalError("Draw_CachePic: %s is not a picture", path);
    const unsigned char* pixels = data + 8;
    if (!strcmp(path, "gfx/menuplyr.lmp")) {
        // Checked before the copy, since menuplyrPixels has a fixed size while the file sets its
        // own dimensions.
        if ((int64_t)width * height > MENUPLYR_PIXELS)
            Sys_FatalError("Draw_CachePic: %s is larger than %d pixels", path, MENUPLYR_PIXELS);
        memcpy(menuplyrPixels, pixels, (size_t)width * height);
        menuplyrWidth = width;
        menuplyrHeight = height;
    }
    // The slot is taken only for a picture that loaded.
    CachedPicSlot& slot = cachedPics[numCachedPics];
    COM_CopyBounded(slot.path, path, sizeof slot.path);
    WholeTexture(slot.pic, width, height, GL_LoadTexture("", width, height, pixels, TEXF_ALPHA));
    numCachedPics++;
    return &slot.pic;
}

namespace {

// A character's quad inside a batch; spaces (also the coloured ones) draw nothing.
void CharacterVertices(int x, int y, int num)
{
    // Masking with 127 catches both 32 and 160, the space in the upper half of the set.
    if ((num & 127) == 32)
        return;
    // For 'A' (65) row is 4 and col is 1, giving s from 0.0625 to 0.125 and t from 0.25 to
    // 0.28125. The height is 1/32, not 1/16, because the glyphs fill only half of each band.
    int row = (num & 255) >> 4, col = num & 15;
    QuadVertices((float)x, (float)y, (float)(x + 8), (float)(y + 8), col / 16.0f, row / 16.0f, col / 16.0f + 1 / 16.0f,
                 row / 16.0f + 1 / 32.0f);
}

}  // namespace

void Con_DrawCharacter(int x, int y, int num)
{
    // A glyph is 8 high, so at y = -8 it ends at the screen's top edge and nothing shows; at -7
    // one row is still visible.
    if ((num & 127) == 32 || y < -7)
        return;
    GL_BindTexnum(char_texture);
    ks_gl.glBegin(GL_QUADS);
    CharacterVertices(x, y, num);
    ks_gl.glEnd();
}

// The whole string is one batch with one bind. Spaces emit no vertices but still advance x by 8.
void Draw_ConsoleString(int x, int y, const char* text)
{
    if (y < -7)
        return;
    GL_BindTexnum(char_texture);
    ks_gl.glBegin(GL_QUADS);
    for (; *text; text++, x += 8)
        CharacterVertices(x, y, (unsigned char)*text);
    ks_gl.glEnd();
}

void Draw_Pic(int x, int y, ScreenPic* pic)
{
    UploadScrapWhenDirty();
    ks_gl.glColor4f(1, 1, 1, 1);
    PicQuad(x, y, Gl(pic));
}

// Leaves the state GL_Begin2D set up: blending off, alpha test on, white colour. The texture mode
// returns to replace, so later pictures ignore the current colour.
void Draw_PicAlpha(int x, int y, ScreenPic* pic, float alpha)
{
    UploadScrapWhenDirty();
    ks_gl.glDisable(GL_ALPHA_TEST);
    ks_gl.glEnable(GL_BLEND);
    // The colour's alpha reaches the picture only when it modulates the texture.
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)GL_MODULATE);
    // Not every layer's glColor4f clamps.
    ks_gl.glColor4f(1, 1, 1, std::min(alpha, 1.0f));
    PicQuad(x, y, Gl(pic));
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)GL_REPLACE);
    ks_gl.glColor4f(1, 1, 1, 1);
    ks_gl.glEnable(GL_ALPHA_TEST);
    ks_gl.glDisable(GL_BLEND);
}

void Draw_TransPic(int x, int y, ScreenPic* pic)
{
    // A picture even partly off the screen is a fatal error here, whereas Draw_Pic accepts any
    // position.
    if (x < 0 || y < 0 || x + pic->width > vid.width || y + pic->height > vid.height)
        Sys_FatalError("Draw_TransPic: bad coordinates");
    Draw_Pic(x, y, pic);
}

void Draw_PicRegion(int x, int y, ScreenPic* pic, int srcx, int srcy, int width, int height)
{
    UploadScrapWhenDirty();
    GLPic* gl = Gl(pic);
    // Texture units per picture pixel, measured over the picture's own range, so this works for
    // scrap pictures as well as whole textures. The region must lie inside the picture, or it
    // would sample whatever lies beside it in the scrap.
    float ds = (gl->sh - gl->sl) / (float)pic->width;
    float dt = (gl->th - gl->tl) / (float)pic->height;
    float s = gl->sl + srcx * ds, t = gl->tl + srcy * dt;
    ks_gl.glColor4f(1, 1, 1, 1);
    GL_BindTexnum(gl->texnum);
    Quad((float)x, (float)y, (float)(x + width), (float)(y + height), s, t, s + width * ds, t + height * dt);
}

// Rebuilds and uploads the texture on each call. The argument pic supplies only the drawn size;
// the pixels come from the copy Draw_CachePic kept, so gfx/menuplyr.lmp must have been loaded
// through it.
void Draw_TranslatedPlayerPic(int x, int y, ScreenPic* pic, const unsigned char* translation)
{
    // Sampled from the kept pixels at their own size, so another picture cannot overrun them.
    static uint32_t image[TRANSLATED_SIZE * TRANSLATED_SIZE];
    for (int v = 0; v < TRANSLATED_SIZE; v++) {
        // Picks the nearest source row by scaling 0..63 to the height. With 56 rows, v = 63 gives
        // 3528 >> 6 = 55, the last row, so the index stays inside the picture.
        const uint8_t* row = menuplyrPixels + ((v * menuplyrHeight) >> 6) * menuplyrWidth;
        for (int u = 0; u < TRANSLATED_SIZE; u++) {
            uint8_t p = row[(u * menuplyrWidth) >> 6];
            // Index 255 skips the translation and becomes a texel with zero alpha.
            image[v * TRANSLATED_SIZE + u] = p == 255 ? 255 : PaletteRGBA[translation[p]];
        }
    }
    GL_BindTexnum(translateTexture);
    ks_gl.glTexImage2D(GL_TEXTURE_2D, 0, gl_alpha_format, TRANSLATED_SIZE, TRANSLATED_SIZE, 0, GL_RGBA,
                       GL_UNSIGNED_BYTE, image);
    SetFilter(GL_LINEAR);
    ks_gl.glColor3f(1, 1, 1);
    Quad((float)x, (float)y, (float)(x + pic->width), (float)(y + pic->height), 0, 0, 1, 1);
}

// The picture is placed so that its bottom edge is at lines when it is as high as the screen. At a
// height of 480 the limit is 360: 180 lines give alpha 0.6, 300 give 1, and 301 to 360 exceed 1
// and are clamped in Draw_PicAlpha.
void Draw_ConsoleBackground(int lines)
{
    int threeQuarters = vid.height * 3 / 4;
    if (lines > threeQuarters)
        Draw_Pic(0, lines - vid.height, &conback);
    else
        Draw_PicAlpha(0, lines - vid.height, &conback, 1.2f * lines / (float)threeQuarters);
}

// Texture coordinates follow the screen position, so areas filled separately join without a seam:
// x = 32 and width 64 give s from 0.5 to 1.5. That needs a repeating texture of its own, which
// Draw_PicFromWad gives a picture of 64 or more in either direction.
void Draw_TileBackground(int x, int y, int width, int height)
{
    ks_gl.glColor3f(1, 1, 1);
    GL_BindTexnum(backtilePic ? Gl(backtilePic)->texnum : 0);
    Quad((float)x, (float)y, (float)(x + width), (float)(y + height), x / 64.0f, y / 64.0f, (x + width) / 64.0f,
         (y + height) / 64.0f);
}

void Draw_FillColor(int x, int y, int width, int height, int color)
{
    const unsigned char* palette = VID_Palette();
    // The palette holds three bytes per colour, and the mask keeps any index within its 256
    // entries. Without a palette the fill uses the current colour.
    const unsigned char* c = palette ? palette + 3 * (color & 255) : nullptr;
    ks_gl.glDisable(GL_TEXTURE_2D);
    if (c)
        ks_gl.glColor3f(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f);
    ks_gl.glBegin(GL_QUADS);
    ks_gl.glVertex2f((float)x, (float)y);
    ks_gl.glVertex2f((float)(x + width), (float)y);
    ks_gl.glVertex2f((float)(x + width), (float)(y + height));
    ks_gl.glVertex2f((float)x, (float)(y + height));
    ks_gl.glEnd();
    ks_gl.glColor3f(1, 1, 1);
    ks_gl.glEnable(GL_TEXTURE_2D);
}

void Draw_FadeScreen()
{
    ks_gl.glEnable(GL_BLEND);
    ks_gl.glDisable(GL_TEXTURE_2D);
    // With source-alpha blending, 0.8 black leaves a fifth of the brightness underneath.
    ks_gl.glColor4f(0, 0, 0, 0.8f);
    ks_gl.glBegin(GL_QUADS);
    ks_gl.glVertex2f(0, 0);
    ks_gl.glVertex2f((float)vid.width, 0);
    ks_gl.glVertex2f((float)vid.width, (float)vid.height);
    ks_gl.glVertex2f(0, (float)vid.height);
    ks_gl.glEnd();
    ks_gl.glColor4f(1, 1, 1, 1);
    ks_gl.glEnable(GL_TEXTURE_2D);
    ks_gl.glDisable(GL_BLEND);
    // The fade covers the status bar too, so it is reported as changed.
    Hud_Changed();
}

// Exactly three tokens are read as red, green and blue, so "255 0 0" is red. Any other count takes
// the number at the start of the text as a palette index, so "15" is entry 15.
void Draw_CrosshairColor(const char* text, uint8_t rgba[4])
{
    int values[3] = {};
    int tokens = 0;
    // Counting goes on past the third token, so that four numbers are not mistaken for a colour
    // triple.
    for (const char* at = text; (at = COM_Parse(at)) != nullptr; tokens++)
        if (tokens < 3)
            values[tokens] = COM_StringToInt(com_token);
    if (tokens == 3) {
        for (int i = 0; i < 3; i++)
            rgba[i] = (uint8_t)values[i];
    } else {
        // The mask wraps the index into the palette; the entry has red in its lowest byte.
        uint32_t c = PaletteRGBA[COM_FloatToInt(COM_StringToFloat(text)) & 255];
        rgba[0] = (uint8_t)c;
        rgba[1] = (uint8_t)(c >> 8);
        rgba[2] = (uint8_t)(c >> 16);
    }
    rgba[3] = 255;
}

namespace {

void SetCrosshairColour(float alpha)
{
    uint8_t color[4];
    Draw_CrosshairColor(crosshaircolor.string, color);
    // Replaces the opaque alpha from Draw_CrosshairColor; 0.5 becomes 127.
    color[3] = (uint8_t)(alpha * 255);
    ks_gl.glColor4ubv(color);
}

}  // namespace

void Draw_Crosshair()
{
    const ViewRect& view = r_refdef.viewRect;
    int cx = COM_FloatToInt(view.x + view.width / 2 + cl_crossx.value);
    int cy = COM_FloatToInt(view.y + view.height / 2 + cl_crossy.value);
    int style = COM_FloatToInt(crosshair.value);
    // Styles 2 to 6 select images 0 to 4. Any other nonzero setting draws the font's '+' below.
    if (style >= 2 && style <= 6) {
        if (crosshairalpha.value == 0)
            return;
        float alpha = crosshairalpha.value < 0 ? 0 : crosshairalpha.value > 1 ? 1 : crosshairalpha.value;
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)GL_MODULATE);
        ks_gl.glDisable(GL_ALPHA_TEST);
        ks_gl.glEnable(GL_BLEND);
        (gl_formHooks.crosshairColour ? gl_formHooks.crosshairColour : SetCrosshairColour)(alpha);
        GL_BindTexnum(crosshairTextures[style - 2]);
        float size = crosshairsize.value < 0 ? 0 : crosshairsize.value > 20 ? 20 : crosshairsize.value;
        // Whole-number division, so the scale moves in steps: 2 at a width of 640 and still 2 at
        // 800.
        float k = (float)(vid.width / 320);
        // The unequal sides put the image's texel at column 3, row 3 on the centre. With size 1
        // and k = 2 the quad runs from cx - 7 to cx + 9, and that texel covers cx - 1 to cx + 1.
        float a = size * k * 3.5f, b = size * k * 4.5f;
        Quad(cx - a, cy - a, cx + b, cy + b, 0, 0, 1, 1);
        ks_gl.glDisable(GL_BLEND);
        ks_gl.glEnable(GL_ALPHA_TEST);
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)GL_REPLACE);
        ks_gl.glColor3f(1, 1, 1);
    } else if (crosshair.value != 0) {
        // Half the 8-pixel character, which moves the '+' from having its corner at the point to
        // being centred on it.
        int shift = cl_crosshaircentered.value != 0 ? 4 : 0;
        Con_DrawCharacter(cx - shift, cy - shift, '+');
    }
}

// Sets the state the 2-D functions here start from and return to, so it must run after the 3-D
// view and before any of them.
void GL_Begin2D()
{
    int x, y, width, height;
    VID_GetViewport(&x, &y, &width, &height);
    ks_gl.glViewport(x, y, width, height);
    ks_gl.glMatrixMode(GL_PROJECTION);
    ks_gl.glLoadIdentity();
    // Bottom and top are swapped so that y grows downwards from the top-left corner. Coordinates
    // are in vid units, whatever size the viewport has.
    ks_gl.glOrtho(0, vid.width, vid.height, 0, -99999, 99999);
    ks_gl.glMatrixMode(GL_MODELVIEW);
    ks_gl.glLoadIdentity();
    ks_gl.glDisable(GL_DEPTH_TEST);
    ks_gl.glDisable(GL_CULL_FACE);
    ks_gl.glDisable(GL_BLEND);
    ks_gl.glEnable(GL_ALPHA_TEST);
    ks_gl.glColor4f(1, 1, 1, 1);
}

void Draw_ConnectConsoleHooks()
{
    con_drawHooks.drawCharacter = Con_DrawCharacter;
    con_drawHooks.drawString = Draw_ConsoleString;
    con_drawHooks.drawBackground = Draw_ConsoleBackground;
    // Reads vid.width at each call, so the console sees a new width after a mode change.
    con_drawHooks.consoleWidth = [] { return (int)vid.width; };
}

// Pointers from Draw_PicFromWad dangle after this and cached slots will be reused, so callers must
// fetch their pictures again. Draw_Init has to run before anything more is drawn.
void Draw_ClearState()
{
    GL_ClearTextureState();
    wadPics.clear();
    numCachedPics = 0;
    conchars = nullptr;
    charsetLoaded = false;
    smoothFont = 1;
    conback = GLPic{};
    discPic = backtilePic = nullptr;
    translateTexture = 0;
    menuplyrWidth = menuplyrHeight = 0;
}

ScreenPic* Draw_DiscPic() { return discPic; }
