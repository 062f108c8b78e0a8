// The graphics kit of the software build: drivers and their full-screen 8-bit modes,
// device contexts (a display with pages, memory surfaces, a window's surface), page flips,
// palettes and blits. Every context keeps its pixels in memory; a display or windowed
// context also shows what it gets in a window when it has one. Tests choose the modes
// and read back what was shown.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

struct PlatWindow;
struct MglDC;

inline constexpr int MGL_MODE_VGA_320X200 = 10;  // 320x200, 256 colours
inline constexpr int MGL_END_OF_MODES = 255;     // ends the available-mode list
inline constexpr int MGL_WINDOWED_MODE = -1;     // the windowed pseudo-mode

enum class MglAccess { Linear, Banked };

struct MglModeInfo {
    int mode;
    int width;
    int height;
    int bits;
    int pages;
    MglAccess access;
};

struct MglPaletteEntry {
    uint8_t blue, green, red, alpha;
};

// Result codes.
inline constexpr int MGL_OK = 0;
inline constexpr int MGL_NO_MODE = 1;
inline constexpr int MGL_NO_DRIVER = 2;
inline constexpr int MGL_NO_MEMORY = 3;
inline constexpr int MGL_BAD_ARGUMENT = 4;

// ---- drivers and modes ----
void Mgl_UnregisterAllDrivers();
// "VGA8.DRV", "LINEAR8.DRV", "ACCEL8.DRV", "DDRAW8.DRV", "PACK8.DRV"; false for others.
bool Mgl_RegisterDriver(const char* fileName);
// driver 0 on entry asks for detection; gives the best registered driver (0 when none).
void Mgl_Detect(int* driver, int* mode);
// The modes of the detected driver as mode numbers, ending in MGL_END_OF_MODES.
const uint8_t* Mgl_AvailableModes();
bool Mgl_ModeResolution(int mode, int* width, int* height, int* bits);
int Mgl_ModePages(int mode);
const char* Mgl_ModeDriverName(int mode);
bool MGL_init(int* driver, int* mode, const char* path);
void MGL_setAppInstance(void* instance);
bool Mgl_InitWindowed(const char* path);
void Mgl_RegisterWindow(PlatWindow* window);
// Task switches away from a full-screen mode: flags 1 deactivate, 2 reactivate; the
// answer 0 refuses, 2 switches without suspending.
using MglSuspendCallback = int (*)(MglDC* dc, int flags);
void Mgl_SetSuspendCallback(MglSuspendCallback callback);
// Runs the installed callback as a task switch would (0 when none is installed).
int Mgl_SimulateTaskSwitch(int flags);
bool Mgl_ChangeDisplayMode(int mode);
int Mgl_CurrentDisplayMode();
int Mgl_Result();
const char* Mgl_ErrorText(int result);
void Mgl_Exit();

// ---- device contexts ----
MglDC* Mgl_CreateDisplayDC(int pages);
MglDC* Mgl_CreateMemoryDC(int width, int height, int bits);
MglDC* Mgl_CreateWindowedDC(PlatWindow* window);
void Mgl_DestroyDC(MglDC* dc);
void Mgl_MakeCurrentDC(MglDC* dc);
MglAccess Mgl_SurfaceAccess(const MglDC* dc);
int Mgl_MaxX(const MglDC* dc);
int Mgl_MaxY(const MglDC* dc);
int Mgl_PageCount(const MglDC* dc);
// The pixels of the page drawn into (a display context's active page) and its line length.
uint8_t* Mgl_Surface(MglDC* dc);
int Mgl_BytesPerLine(const MglDC* dc);
void Mgl_SetActivePage(MglDC* dc, int page);
void Mgl_SetVisualPage(MglDC* dc, int page, bool waitForRetrace);
void Mgl_BeginDirectAccess();
void Mgl_EndDirectAccess();
bool Mgl_DirectAccessActive();
void Mgl_SetPalette(MglDC* dc, std::span<const MglPaletteEntry> entries, int start);
void Mgl_RealizePalette(MglDC* dc, int count, int start, bool waitForRetrace);
void Mgl_SetWinDC(MglDC* dc, PlatWindow* window);
// Copies src's rectangle [left, right) x [top, bottom) to (dstLeft, dstTop) of dst.
void Mgl_CopyRect(MglDC* dst, MglDC* src, int left, int top, int right, int bottom, int dstLeft, int dstTop);
// Scales src's rectangle onto dst's [dstLeft, dstRight) x [dstTop, dstBottom).
void Mgl_StretchRect(MglDC* dst, MglDC* src, int left, int top, int right, int bottom, int dstLeft, int dstTop,
                     int dstRight, int dstBottom);
void Mgl_AppActivate(MglDC* dc, bool active);
// True when the windowed context's palette had to be put back on the display.
bool Mgl_ActivatePalette(MglDC* dc, bool unrealize);

// ---- tests ----
// The detected driver offers exactly these modes; an empty list restores the built-in ones.
void Mgl_SetTestModes(std::span<const MglModeInfo> modes);
// What a context shows: its visible page (a display), its pixels (memory, windowed).
const uint8_t* Mgl_ShownPixels(const MglDC* dc);
int Mgl_VisualPage(const MglDC* dc);
int Mgl_ActivePage(const MglDC* dc);
bool Mgl_LastFlipWaited(const MglDC* dc);
// The realised palette of a context: 256 entries.
const MglPaletteEntry* Mgl_RealizedPalette(const MglDC* dc);
const MglPaletteEntry* Mgl_LoadedPalette(const MglDC* dc);
int Mgl_DirectAccessBegins();
// What a window shows: its surface as 0x00RRGGBB words, row after row; false without one.
bool Mgl_WindowPixels(PlatWindow* window, int* width, int* height, std::vector<uint32_t>* pixels);
