// The graphics kit on memory surfaces, shown through SDL2 where a window is given. The
// full-screen drivers are virtual: their modes are 8-bit surfaces with pages in memory,
// the visible page shown scaled in the registered window.
#include "platform/mgl/mgl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <SDL.h>

#include "platform/window/window.h"
#include "platform/window/window_sdl.h"

// Draws into 8-bit surfaces in memory and shows them in a window through a 256-entry palette.
// Drivers are registered and detected, which decides the modes on offer; a chosen mode then sizes
// the display context, while memory and windowed contexts need no mode. Drawing goes to a
// context's active page, and Show sends its visual page through Present, which converts to 32-bit
// pixels and scales to the window. Driver, mode and result state is global and unlocked, so calls
// have to be kept to one thread.
struct MglDC {
    enum class Kind { Display, Memory, Windowed } kind;
    int width = 0;
    int height = 0;
    int pages = 1;
    int activePage = 0;
    int visualPage = 0;
    // Only a record of what the caller asked for; the flip itself does no waiting.
    bool lastFlipWaited = false;
    MglAccess access = MglAccess::Linear;
    std::vector<uint8_t> pixels;  // pages one after the other
    PlatWindow* window = nullptr;
    // Colours set by Mgl_SetPalette. They have no effect on the screen until copied into realized,
    // the table Show converts with.
    MglPaletteEntry loaded[256]{};
    MglPaletteEntry realized[256]{};
    // Starts true, so only a return after a deactivation asks for the palette again.
    bool active = true;
    bool paletteNeedsActivation = false;
};

namespace {

// The values index registered, kDriverFiles and kDriverNames, and the range kLinear to kDirectDraw
// marks the drivers that offer kLinearModes. Keep the tables and that order in step when adding
// one.
enum Driver { kNone = 0, kVga = 1, kLinear = 2, kAccel = 3, kDirectDraw = 4, kPacked = 5 };
constexpr const char* kDriverFiles[] = {"", "VGA8.DRV", "LINEAR8.DRV", "ACCEL8.DRV", "DDRAW8.DRV", "PACK8.DRV"};
constexpr const char* kDriverNames[] = {"", "VGA", "VBE Linear", "VBE/AF Accelerated", "DirectDraw", "Packed"};

constexpr MglModeInfo kVgaMode{MGL_MODE_VGA_320X200, 320, 200, 8, 1, MglAccess::Linear};
constexpr MglModeInfo kLinearModes[] = {
    {20, 320, 240, 8, 3, MglAccess::Linear},   {21, 400, 300, 8, 3, MglAccess::Linear},
    {22, 512, 384, 8, 3, MglAccess::Linear},   {23, 640, 480, 8, 3, MglAccess::Linear},
    {24, 800, 600, 8, 3, MglAccess::Linear},   {25, 1024, 768, 8, 2, MglAccess::Linear},
    {26, 1280, 1024, 8, 2, MglAccess::Linear}, {27, 1600, 1200, 8, 2, MglAccess::Linear},
};

bool registered[6];
int detected = kNone;
bool initialised = false;
int result = MGL_OK;
int displayMode = MGL_WINDOWED_MODE;
// Nesting level of direct access; directAccessBegins counts only the outermost begins.
int directAccessDepth = 0;
int directAccessBegins = 0;
PlatWindow* mainWindow = nullptr;
MglSuspendCallback suspendCallback = nullptr;
// Borrowed from the caller, and handed to the suspend callback; may be null.
MglDC* current = nullptr;
std::vector<MglModeInfo> testModes;
// Backs the pointer returned by Mgl_AvailableModes, so it has to outlive the call.
std::vector<uint8_t> modeList;

// Builds the list afresh from the current registration and detection. Test modes replace it
// entirely, whatever drivers are registered. The VGA mode comes first, so Mgl_Detect suggests it
// whenever that driver is registered.
std::vector<MglModeInfo> Modes()
{
    if (!testModes.empty())
        return testModes;
    std::vector<MglModeInfo> modes;
    if (registered[kVga])
        modes.push_back(kVgaMode);
    if (detected >= kLinear && detected <= kDirectDraw)
        modes.insert(modes.end(), std::begin(kLinearModes), std::end(kLinearModes));
    return modes;
}

// Modes() returns a temporary, so the match is copied to a static before its address is given out.
// The next successful lookup overwrites it: use or copy the fields before calling again.
const MglModeInfo* FindMode(int mode)
{
    static MglModeInfo found;
    for (const auto& m : Modes())
        if (m.mode == mode) {
            found = m;
            return &found;
        }
    return nullptr;
}

// Records the code for Mgl_Result and returns 0, which callers pass on as false.
int Fail(int code)
{
    result = code;
    return 0;
}

// The palette as the window's 32-bit pixels.
void PaletteWords(const MglPaletteEntry* palette, uint32_t* words)
{
    // Packs to 0x00RRGGBB: red 255, green 128, blue 0 gives 0x00FF8000.
    for (int i = 0; i < 256; i++)
        words[i] = uint32_t(palette[i].red) << 16 | uint32_t(palette[i].green) << 8 | palette[i].blue;
}

// Turns palette indices into pixels row by row. The source is tightly packed, while pitch is the
// output's row length in bytes and may be more than width * 4.
void ConvertRows(const uint8_t* pixels, int width, int height, const uint32_t* words, uint8_t* out, int pitch)
{
    for (int y = 0; y < height; y++) {
        const uint8_t* from = pixels + size_t(y) * width;
        auto* to = reinterpret_cast<uint32_t*>(out + size_t(y) * pitch);
        for (int x = 0; x < width; x++)
            to[x] = words[from[x]];
    }
}

// Shows pixels (8-bit, through the palette) scaled over the whole window. A window surface
// of the same size and layout takes the pixels directly; any other goes through a kept
// 32-bit surface and SDL's scaling blit.
void Present(PlatWindow* window, const uint8_t* pixels, int width, int height, const MglPaletteEntry* palette)
{
    // Kept between calls and shared by all windows; it is rebuilt only when the source size
    // changes.
    static SDL_Surface* staging = nullptr;
    SDL_Window* sdl = PlatWindow_Sdl(window);
    if (!sdl || !pixels || width <= 0 || height <= 0)
        return;
    // The frames are drawn on the CPU: by default they go to the window without a round
    // trip through a GL texture (SDL_FRAMEBUFFER_ACCELERATION in the environment still wins).
    static const bool hinted = SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    (void)hinted;
    // Fetched for each frame, since SDL invalidates the window surface when the window is resized.
    SDL_Surface* target = SDL_GetWindowSurface(sdl);
    if (!target) {
        SDL_ClearError();
        return;
    }
    uint32_t words[256];
    PaletteWords(palette, words);
    // The format must match exactly because the words are written as they are. A failed lock also
    // falls through to the staging path.
    if (target->w == width && target->h == height && target->format->format == SDL_PIXELFORMAT_XRGB8888 &&
        SDL_LockSurface(target) == 0) {
        ConvertRows(pixels, width, height, words, static_cast<uint8_t*>(target->pixels), target->pitch);
        SDL_UnlockSurface(target);
    } else {
        // Freeing null is harmless the first time. If creation fails, staging is null and the next
        // frame tries again.
        if (!staging || staging->w != width || staging->h != height) {
            SDL_FreeSurface(staging);
            staging = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888);
            if (!staging)
                return;
        }
        ConvertRows(pixels, width, height, words, static_cast<uint8_t*>(staging->pixels), staging->pitch);
        SDL_BlitScaled(staging, nullptr, target, nullptr);
    }
    SDL_UpdateWindowSurface(sdl);
}

// Windowed contexts go to their own window, display contexts to the registered one with the visual
// page selected. Memory contexts show nothing.
void Show(MglDC* dc)
{
    if (dc->kind == MglDC::Kind::Windowed)
        Present(dc->window, dc->pixels.data(), dc->width, dc->height, dc->realized);
    else if (dc->kind == MglDC::Kind::Display)
        Present(mainWindow, dc->pixels.data() + size_t(dc->visualPage) * dc->width * dc->height, dc->width,
                dc->height, dc->realized);
}

// Pages lie end to end: page 2 of a 320x200 surface starts at byte 128000. The page is not checked
// here; the setters keep it in range.
uint8_t* PagePixels(MglDC* dc, int page) { return dc->pixels.data() + size_t(page) * dc->width * dc->height; }

}  // namespace

void Mgl_UnregisterAllDrivers()
{
    std::fill(std::begin(registered), std::end(registered), false);
    detected = kNone;
}

// The name must match a table entry exactly, including case and without a directory.
bool Mgl_RegisterDriver(const char* fileName)
{
    for (int d = kVga; d <= kPacked; d++)
        if (fileName && strcmp(fileName, kDriverFiles[d]) == 0) {
            registered[d] = true;
            return true;
        }
    return Fail(MGL_NO_DRIVER);
}

void Mgl_Detect(int* driver, int* mode)
{
    detected = kNone;
    // The first registered driver in this order wins. The packed driver is not considered, as it
    // serves only Mgl_InitWindowed.
    for (int d : {kDirectDraw, kAccel, kLinear, kVga})
        if (registered[d]) {
            detected = d;
            break;
        }
    *driver = detected;
    auto modes = Modes();
    *mode = modes.empty() ? 0 : modes.front().mode;
    if (detected == kNone)
        result = MGL_NO_DRIVER;
}

// The list ends with MGL_END_OF_MODES. Mode numbers that would not fit below that marker are left
// out, so none can be cut short or taken for the end. The pointer holds until the next call.
const uint8_t* Mgl_AvailableModes()
{
    modeList.clear();
    if (detected != kNone)
        for (const auto& m : Modes())
            if (m.mode >= 0 && m.mode < MGL_END_OF_MODES)
                modeList.push_back(uint8_t(m.mode));
    modeList.push_back(MGL_END_OF_MODES);
    return modeList.data();
}

bool Mgl_ModeResolution(int mode, int* width, int* height, int* bits)
{
    const MglModeInfo* m = FindMode(mode);
    if (!m)
        return Fail(MGL_NO_MODE);
    *width = m->width;
    *height = m->height;
    *bits = m->bits;
    return true;
}

int Mgl_ModePages(int mode)
{
    const MglModeInfo* m = FindMode(mode);
    return m ? m->pages : 0;
}

const char* Mgl_ModeDriverName(int mode)
{
    if (!FindMode(mode))
        return "";
    // The VGA mode belongs to the VGA driver even when a higher one was detected; other modes are
    // credited to the detected driver.
    if (mode == MGL_MODE_VGA_320X200 && registered[kVga] && testModes.empty())
        return kDriverNames[kVga];
    return kDriverNames[detected];
}

bool MGL_init(int* driver, int* mode, const char* path)
{
    // The driver must be the one Mgl_Detect last found and the mode one on offer, so detection has
    // to come first.
    if (!driver || *driver == kNone || *driver != detected || !mode || !FindMode(*mode))
        return Fail(MGL_NO_MODE);
    initialised = true;
    result = MGL_OK;
    return true;
}

void MGL_setAppInstance(void*) {}

bool Mgl_InitWindowed(const char* path)
{
    if (!registered[kPacked])
        return Fail(MGL_NO_DRIVER);
    initialised = true;
    return true;
}

void Mgl_RegisterWindow(PlatWindow* window) { mainWindow = window; }
void Mgl_SetSuspendCallback(MglSuspendCallback callback) { suspendCallback = callback; }
// Hands the current context and the flags to the callback and returns its answer, or 0 when none
// is set.
int Mgl_SimulateTaskSwitch(int flags) { return suspendCallback ? suspendCallback(current, flags) : 0; }

// Checks the mode before changing anything, so a failure keeps the old one. Going back to windowed
// mode leaves the window's size and style alone.
bool Mgl_ChangeDisplayMode(int mode)
{
    if (mode != MGL_WINDOWED_MODE && !FindMode(mode))
        return Fail(MGL_NO_MODE);
    displayMode = mode;
    result = MGL_OK;
    // The display is the registered window, as a pop-up of the mode's size.
    if (const MglModeInfo* m = mode != MGL_WINDOWED_MODE ? FindMode(mode) : nullptr)
        Plat_ReshapeWindow(mainWindow, m->width, m->height, PlatWindowStyle::Popup);
    return true;
}

int Mgl_CurrentDisplayMode() { return displayMode; }
int Mgl_Result() { return result; }

const char* Mgl_ErrorText(int code)
{
    switch (code) {
    case MGL_OK: return "No error";
    case MGL_NO_MODE: return "Graphics mode not available";
    case MGL_NO_DRIVER: return "Graphics driver not registered";
    case MGL_NO_MEMORY: return "Not enough memory";
    default: return "Invalid argument";
    }
}

// Contexts are not freed here; their creators still have to destroy them. The test modes, the last
// result and the count of direct access begins are kept.
void Mgl_Exit()
{
    Mgl_UnregisterAllDrivers();
    initialised = false;
    displayMode = MGL_WINDOWED_MODE;
    directAccessDepth = 0;
    mainWindow = nullptr;
    current = nullptr;
    suspendCallback = nullptr;
}

// ---- device contexts ----

MglDC* Mgl_CreateDisplayDC(int pages)
{
    // Takes its size from the mode set by Mgl_ChangeDisplayMode, so that call must come first.
    const MglModeInfo* m = FindMode(displayMode);
    if (!m || pages < 1) {
        Fail(MGL_NO_MODE);
        return nullptr;
    }
    auto* dc = new MglDC{MglDC::Kind::Display};
    dc->width = m->width;
    dc->height = m->height;
    // Asking for more pages than the mode has is not an error: 3 pages in a one-page mode gives 1.
    // Callers should check Mgl_PageCount before flipping.
    dc->pages = std::min(pages, m->pages);
    dc->access = m->access;
    dc->pixels.assign(size_t(dc->width) * dc->height * dc->pages, 0);
    return dc;
}

MglDC* Mgl_CreateMemoryDC(int width, int height, int bits)
{
    // Only 8-bit surfaces up to 4096 on a side are made, which bounds one at 16 MB.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || bits != 8) {
        Fail(MGL_BAD_ARGUMENT);
        return nullptr;
    }
    auto* dc = new MglDC{MglDC::Kind::Memory};
    dc->width = width;
    dc->height = height;
    dc->pixels.assign(size_t(width) * height, 0);
    return dc;
}

MglDC* Mgl_CreateWindowedDC(PlatWindow* window)
{
    if (!window) {
        Fail(MGL_BAD_ARGUMENT);
        return nullptr;
    }
    auto* dc = new MglDC{MglDC::Kind::Windowed};
    dc->window = window;
    Plat_WindowClientSize(window, &dc->width, &dc->height);
    // An empty client area still gets a 1x1 surface. The size is fixed from here on; if the window
    // is resized later, Present scales to it. The window is borrowed, not owned.
    dc->width = std::max(dc->width, 1);
    dc->height = std::max(dc->height, 1);
    dc->pixels.assign(size_t(dc->width) * dc->height, 0);
    return dc;
}

void Mgl_DestroyDC(MglDC* dc)
{
    // Otherwise the suspend callback could be handed a deleted context.
    if (current == dc)
        current = nullptr;
    delete dc;
}

void Mgl_MakeCurrentDC(MglDC* dc) { current = dc; }
MglAccess Mgl_SurfaceAccess(const MglDC* dc) { return dc->access; }
int Mgl_MaxX(const MglDC* dc) { return dc->width - 1; }
int Mgl_MaxY(const MglDC* dc) { return dc->height - 1; }
int Mgl_PageCount(const MglDC* dc) { return dc->pages; }
uint8_t* Mgl_Surface(MglDC* dc) { return PagePixels(dc, dc->activePage); }
int Mgl_BytesPerLine(const MglDC* dc) { return dc->width; }

// Moves drawing to another page without showing it; a page out of range leaves the old one in
// place.
void Mgl_SetActivePage(MglDC* dc, int page)
{
    if (page >= 0 && page < dc->pages)
        dc->activePage = page;
}

// Flips by choosing which page Show presents; no pixels are copied between pages. An invalid page
// neither flips nor redraws.
void Mgl_SetVisualPage(MglDC* dc, int page, bool waitForRetrace)
{
    if (page < 0 || page >= dc->pages)
        return;
    dc->visualPage = page;
    dc->lastFlipWaited = waitForRetrace;
    Show(dc);
}

void Mgl_BeginDirectAccess()
{
    // Pairs may nest, and only the step from 0 to 1 counts as a begin.
    if (directAccessDepth++ == 0)
        directAccessBegins++;
}

void Mgl_EndDirectAccess()
{
    // A surplus end is ignored rather than making the level negative, which would spoil the next
    // begin.
    if (directAccessDepth > 0)
        directAccessDepth--;
}

bool Mgl_DirectAccessActive() { return directAccessDepth > 0; }

void Mgl_SetPalette(MglDC* dc, std::span<const MglPaletteEntry> entries, int start)
{
    // Entries past 255 are ignored: ten entries from 250 store six.
    for (size_t i = 0; i < entries.size() && start + i < 256; i++)
        dc->loaded[start + i] = entries[i];
}

void Mgl_RealizePalette(MglDC* dc, int count, int start, bool)
{
    // Copies only the named range and skips indices outside 0 to 255. Changing the realized table
    // recolours the whole picture, so the visible page is shown again.
    for (int i = start; i < start + count && i < 256; i++)
        if (i >= 0)
            dc->realized[i] = dc->loaded[i];
    dc->paletteNeedsActivation = false;
    Show(dc);
}

void Mgl_SetWinDC(MglDC* dc, PlatWindow* window)
{
    if (dc->kind == MglDC::Kind::Windowed && window)
        dc->window = window;
}

// A copy is a stretch whose target has the source's size, so clipping and showing are handled in
// one place.
void Mgl_CopyRect(MglDC* dst, MglDC* src, int left, int top, int right, int bottom, int dstLeft, int dstTop)
{
    Mgl_StretchRect(dst, src, left, top, right, bottom, dstLeft, dstTop, dstLeft + right - left,
                    dstTop + bottom - top);
}

void Mgl_StretchRect(MglDC* dst, MglDC* src, int left, int top, int right, int bottom, int dstLeft, int dstTop,
                     int dstRight, int dstBottom)
{
    int sw = right - left, sh = bottom - top, dw = dstRight - dstLeft, dh = dstBottom - dstTop;
    if (!dst || !src || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    const uint8_t* from = PagePixels(src, src->activePage);
    uint8_t* to = PagePixels(dst, dst->activePage);
    // Clips the target columns to the destination; the source is clipped per column and row below,
    // so a rectangle may overhang either surface.
    const int x0 = std::max(dstLeft, 0), x1 = std::min(dstRight, dst->width);
    // The source column of each destination column; the columns outside the source are
    // left as they are.
    thread_local std::vector<int> columns;
    columns.clear();
    // Start as an empty range and grow to cover the target columns that have a source column.
    int first = x1, last = x0;
    for (int x = x0; x < x1; x++) {
        // Maps by proportion, rounding down: 2 source columns over 4 target columns give 0, 0, 1,
        // 1. The 64-bit product keeps large rectangles from overflowing.
        int sx = left + int(int64_t(x - dstLeft) * sw / dw);
        columns.push_back(sx);
        if (sx >= 0 && sx < src->width) {
            first = std::min(first, x);
            last = x + 1;
        }
    }
    // Unscaled between two contexts: whole rows at once.
    const bool rows = sw == dw && src != dst && first < last;
    for (int y = std::max(dstTop, 0); y < std::min(dstBottom, dst->height); y++) {
        int sy = top + int(int64_t(y - dstTop) * sh / dh);
        if (sy < 0 || sy >= src->height)
            continue;
        const uint8_t* line = from + size_t(sy) * src->width;
        uint8_t* out = to + size_t(y) * dst->width;
        if (rows) {
            // columns starts at x0, hence the offset. With left = -2 and dstLeft = 0, first is 2
            // and the copy starts at source column 0.
            memcpy(out + first, line + columns[size_t(first - x0)], size_t(last - first));
            continue;
        }
        for (int x = x0; x < x1; x++) {
            int sx = columns[size_t(x - x0)];
            if (sx >= 0 && sx < src->width)
                out[x] = line[sx];
        }
    }
    // Drawing on a hidden page stays unseen until Mgl_SetVisualPage brings it up.
    if (dst->kind != MglDC::Kind::Memory && dst->activePage == dst->visualPage)
        Show(dst);
}

void Mgl_AppActivate(MglDC* dc, bool active)
{
    if (!dc)
        return;
    // Only the change from inactive to active raises the flag; repeated activations do not.
    if (active && !dc->active)
        dc->paletteNeedsActivation = true;
    dc->active = active;
}

// Realizes all 256 loaded colours once after a reactivation and returns true. It does not redraw;
// the colours reach the window with the next Show.
bool Mgl_ActivatePalette(MglDC* dc, bool)
{
    if (!dc || !dc->paletteNeedsActivation)
        return false;
    std::copy(std::begin(dc->loaded), std::end(dc->loaded), dc->realized);
    dc->paletteNeedsActivation = false;
    return true;
}

// ---- tests ----

void Mgl_SetTestModes(std::span<const MglModeInfo> modes) { testModes.assign(modes.begin(), modes.end()); }

// Points into the context's own pixels at the visual page, so it is valid only while the context
// lives.
const uint8_t* Mgl_ShownPixels(const MglDC* dc)
{
    return dc->pixels.data() + size_t(dc->visualPage) * dc->width * dc->height;
}

int Mgl_VisualPage(const MglDC* dc) { return dc->visualPage; }
int Mgl_ActivePage(const MglDC* dc) { return dc->activePage; }
bool Mgl_LastFlipWaited(const MglDC* dc) { return dc->lastFlipWaited; }
const MglPaletteEntry* Mgl_RealizedPalette(const MglDC* dc) { return dc->realized; }
const MglPaletteEntry* Mgl_LoadedPalette(const MglDC* dc) { return dc->loaded; }
int Mgl_DirectAccessBegins() { return directAccessBegins; }

bool Mgl_WindowPixels(PlatWindow* window, int* width, int* height, std::vector<uint32_t>* pixels)
{
    SDL_Window* sdl = PlatWindow_Sdl(window);
    SDL_Surface* surface = sdl ? SDL_GetWindowSurface(sdl) : nullptr;
    // Only 4-byte pixel formats can be read. On failure the outputs are left untouched.
    if (!surface || surface->format->BytesPerPixel != 4 || SDL_LockSurface(surface) != 0)
        return false;
    *width = surface->w;
    *height = surface->h;
    pixels->assign(size_t(surface->w) * surface->h, 0);
    for (int y = 0; y < surface->h; y++)
        for (int x = 0; x < surface->w; x++) {
            Uint32 word;
            // Steps by the surface's pitch, since rows may be padded, and copies the bytes out
            // instead of casting the pointer. SDL_GetRGB then undoes the surface's channel order,
            // so the result is 0x00RRGGBB whatever the layout.
            memcpy(&word, static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch + 4 * x, 4);
            Uint8 r, g, b;
            SDL_GetRGB(word, surface->format, &r, &g, &b);
            (*pixels)[size_t(y) * surface->w + x] = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        }
    SDL_UnlockSurface(surface);
    return true;
}
