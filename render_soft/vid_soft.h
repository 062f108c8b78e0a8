// The software build's video layer: the mode table (windows, the graphics kit's
// full-screen modes, full-screen desktop modes with a window over them), mode setting with
// the per-mode z buffer and surface cache, the frame-buffer lock, showing finished frames,
// the palette, activation, window events and the video-mode menu.
#pragma once
#include <cstdint>

#include "core/cvar.h"
#include "client/ui/draw2d.h"
#include "core/variant.h"

struct MglDC;
struct PlatWindow;
struct PlatWindowEvent;

// What the renderer, 2-D drawing, the console and the menus read of the drawing surface.
struct VideoDefinition {
    uint8_t* buffer;
    const uint8_t* colormap;
    const uint16_t* colormap16;  // not used
    int32_t fullbright;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    float aspect;
    int32_t numPages;
    int32_t recalcRefdef;
    uint8_t* conBuffer;
    int32_t conRowBytes;
    int32_t conWidth;
    int32_t conHeight;
    int32_t maxWarpWidth;
    int32_t maxWarpHeight;
    uint8_t* direct;
};
extern VideoDefinition vid;

inline constexpr int COLORMAP_SIZE = 16384;
inline constexpr int SWVID_MAX_MODES = 30;

enum SoftModeType { SWMODE_WINDOWED = 0, SWMODE_FULLSCREEN_MGL = 1, SWMODE_FULLSCREEN_DIB = 2, SWMODE_NONE = 3 };

struct SoftwareVideoMode {
    int32_t type;
    int32_t width;
    int32_t height;
    int32_t modeNum;
    int32_t mode13;
    int32_t stretched;
    int32_t dib;
    int32_t fullscreen;
    int32_t bpp;
    int32_t halfScreen;
    char description[13];
};

// A rectangle of the frame buffer to show; the layout of the view rectangle.
struct VideoRect {
    int32_t x, y, width, height;
    VideoRect* next;
};

struct SoftVideoState {
    SoftwareVideoMode modes[SWVID_MAX_MODES];
    int modeCount;
    int modeState;  // SoftModeType
    int currentMode;
    int defaultMode;
    int windowedDefault;
    int realMode;
    bool testing;
    double testEndTime;
    MglDC* fullscreenDC;
    MglDC* fullscreenMemoryDC;  // null when drawing goes straight to the display
    MglDC* windowedDC;
    MglDC* windowedMemoryDC;
    int activePage, visiblePage;
    bool waitForRetrace;
    int lockCount;
    bool stretched;
    bool palettised;
    bool paletteChanged;
    bool staticColorsTaken;
    uint8_t palette[768];
    bool initialised, inModeSet, forceModeSet, hideWindow, forceMinimised, minimised, appActive, soundActive,
        startWindowed, firstUpdate;
    bool suppressMessages;  // no "%s\n" of the mode after a set
    bool mglFullscreenActive;
    int dibRefocusMode;
    int windowX, windowY;
    int windowRect[4];  // left, top, right, bottom, for cursor clipping
    PlatWindow* window;
    bool windowCreated;
    bool vgaPresent;
    bool mouseGrabbed;  // this layer grabbed the mouse
    int surfaceCacheSize;
    int videoHighMark;
    bool haveVideoBlock;
    uint8_t* videoBlock;
    int menuCursor;
};
extern SoftVideoState swv;

// What the layer reaches that is not built yet, or lives above it; null hooks do nothing
// (the mouse: the layer captures it itself).
struct SoftVideoHooks {
    void (*activateMouse)();
    void (*deactivateMouse)();
    bool (*mouseActive)();
    void (*mouseButtons)(int state);  // bits 1 left, 2 right, 4 middle, 8, 16
    bool (*musicEnabled)();           // "cd pause"/"cd resume" on activation
    int (*hostMinimumMemory)();       // null: nothing fits beyond the block itself
    // The menu framework's drawing and its options menu.
    ScreenPic* (*cachePic)(const char* path);
    void (*drawPic)(int x, int y, ScreenPic* pic);
    void (*printWhite)(int x, int y, const char* text);
    void (*printAlternate)(int x, int y, const char* text);
    void (*drawCharacter)(int x, int y, int num);
    void (*optionsMenu)();
};
extern SoftVideoHooks swvid_hooks;
// The pause after a mode set that lets the display settle (tests shorten it).
extern int swvid_modeSetPauseMilliseconds;

extern ConsoleVariable vid_mode, vid_wait, vid_nopageflip, _vid_wait_override, _vid_default_mode,
    _vid_default_mode_win, vid_config_x, vid_config_y, vid_stretch_by_2, _windowed_mouse, vid_fullscreen_mode,
    vid_windowed_mode, block_switch, vid_window_x, vid_window_y;

// ---- modes and mode setting ----
void VID_Init(unsigned char* palette);
void VID_Shutdown();
bool VID_SetMode(int mode, const unsigned char* palette);
const char* VID_GetModeDescription(int mode);
const char* VID_GetModeText(int mode);
const char* VID_GetModeTextIfFits(int mode);
const char* VID_GetModeKindText(int mode);
const SoftwareVideoMode& SWVid_ModeEntry(int mode);
bool SWVid_ModeFitsMemory(int width, int height);
void SWVid_CheckWindowPosition();
void SWVid_SaveWindowPosition();
void SWVid_UpdateWindowRect();  // the window's place, for cursor clipping

// ---- output ----
void VID_Update(VideoRect* rects);
void VID_SetPalette(const unsigned char* palette);
void VID_ApplyShiftedPalette(const unsigned char* palette);
void VID_AcquireFrameBuffer();
// Stereo view: 1 the even lines, 2 the odd ones, 0 the whole frame.
void VID_SetInterlace(int field);
void VID_ReleaseFrameBuffer();
int VID_SuspendBufferLock();
void VID_RestoreBufferLock(int count);
void SWVid_BeginDirectRect(int x, int y, const uint8_t* pixels, int width, int height);
void SWVid_EndDirectRect(int x, int y, int width, int height);
void SWVid_FlipScreen(VideoRect* rects);
void VID_OnActivate(bool active, bool minimised);
void VID_NotifyPause(bool paused);
void VID_PrepareForError();
int SWVid_SuspendCallback(MglDC* dc, int flags);
void VID_WindowProc(const PlatWindowEvent& event);
int VID_PumpEvents();
void SWVid_MenuDraw();
bool SWVid_AppActive();  // active and not minimised
bool SWVid_Minimised();
bool SWVid_IsFullscreen();
bool SWVid_FullscreenMglActive();
void SWVid_WindowRect(int* x, int* y, int* width, int* height);
void SWVid_MenuKey(int key);

// Inside the layer: the grab of the mouse and the message pump of a mode set.
void SWVid_GrabMouse(bool grab);
void SWVid_InstallPalette();
