// The GL video window: display modes, the window and its GL context, mode switching,
// activation, window events, palette, gamma and the end of each frame.
#pragma once
#include <cstdint>

#include "client/ui/keys.h"
#include "platform/window/window.h"
#include "render_gl/gl_subset.h"

inline constexpr int VID_MAX_MODES = 600;

enum VideoModeType { MODE_WINDOWED = 0, MODE_FULLSCREEN_DEFAULT = 2 };

struct VideoMode {
    int32_t type;
    int32_t width;
    int32_t height;
    int32_t modeNum;
    int32_t dib;
    int32_t fullscreen;
    int32_t bpp;
    int32_t refreshRate;
    int32_t halfScreen;
    char description[17];
};

// What 2-D drawing, the console and the screen read of the video set-up.
struct VideoDefinition {
    const unsigned char* colormap;
    int32_t fullbright;
    int32_t numPages;
    int32_t width, height;
    int32_t conWidth, conHeight;
    int32_t maxWarpWidth, maxWarpHeight;
    int32_t recalcRefdef;
};
extern VideoDefinition vid;

struct MultitextureEntryPoints {
    void (*selectTexture)(GLenum unit);
    void (*multiTexCoord2f)(GLenum unit, GLfloat s, GLfloat t);
    GLenum texture0;
    GLenum texture1;
    GLenum currentUnit;
    bool available;
};
extern MultitextureEntryPoints gl_mtex;

// 8-bit palette to RGBA, word 255 transparent black.
extern uint32_t PaletteRGBA[256];

// What the window reaches above the renderer; the program connects them at start-up.
// Null hooks do nothing (without mouse hooks the window captures the mouse itself).
struct VideoWindowHooks {
    int (*mapKey)(int keyData);                     // key number of a PC key position (keyData)
    void (*keyEvent)(int key, int character, bool down);
    void (*clearKeyStates)();
    void (*mouseButtons)(int state);                // bits 1 left, 2 right, 4 middle, 8, 16
    void (*activateMouse)();
    void (*deactivateMouse)();
    void (*startupMouse)();
    bool (*mouseActive)();
    void (*clipCursor)();                           // the window moved: clip the pointer again
    void (*blockSound)();
    void (*unblockSound)();
    bool (*musicPlaying)();                         // "cd pause"/"cd resume" on activation
    bool (*askYesNo)(const char* text, float timeout);  // modal question; null keeps the answer yes
    void (*buildGammaTable)(float gamma);           // the view's gamma table
    bool (*hostInitialized)();                      // null: the core's host_initialized
};
extern VideoWindowHooks vid_windowHooks;
// The pause after a mode set that lets the display settle.
extern int vid_modeSetPauseMilliseconds;

// Connects the hooks to the client's keys, sound and view.
void VID_ConnectClientHooks();
// For the mouse: whether the window is active and not minimised, and its client area.
bool VID_AppActive();
void VID_WindowRect(int* x, int* y, int* width, int* height);

// ---- window and modes ----
void VID_Init(unsigned char* palette);
void VID_Shutdown();
int VID_SetMode(int modeIndex, unsigned char* palette);
void VID_Restart();
// The video commands: every mode command, or only the two that describe the modes.
void VID_AddModeCommands();
void VID_AddDescribeCommands();
// Mode switching locked for good (a window whose mode is fixed at start-up).
void VID_LockModes();
void VID_GetViewport(int* x, int* y, int* width, int* height);
void VID_Fullscreen();
void VID_Windowed();
bool VID_CanToggleMode();
bool VID_IsFullscreen();
void VID_SyncModeCvars();
int VID_ModeCount();
const VideoMode* VID_ModeRecord(int index);
const char* VID_ModeDescription(int index);
const char* VID_DescribeMode(int index);
void VID_OnActivate(bool active, bool minimised);
// Handles one window event as the main window's procedure does.
void VID_MainWndProc(const PlatWindowEvent& event);
// Handles every pending window event; returns how many.
int VID_PumpEvents();
void VID_Consize_f();
const char* VID_GLString(int which);  // 0 vendor, 1 renderer, 2 version

// What the video menu steps through: the distinct sizes of the full-screen modes, and the
// refresh rates of the size in vid_width and vid_height.
void VID_CollectResolutions();
void VID_CollectRefreshRates();
void VID_StepResolution(int step);
void VID_StepRefreshRate(int step);

// The video options menu (menu state 9): opening it, drawing it, and its keys.
void VID_MenuEnter();
void VID_MenuDraw();
void VID_MenuKey(int key);

// The current mode index and window state (0 windowed, 2 full-screen, 3 none yet).
int VID_CurrentMode();
int VID_WindowState();
bool VID_IsMinimised();
PlatWindow* VID_Window();
// The host palette as the video layer adjusted it; null before VID_Init.
const unsigned char* VID_Palette();

// Empty in the GL builds.
void VID_ApplyShiftedPalette(unsigned char* palette);
void VID_NotifyPause(bool paused);
int VID_SuspendBufferLock();
void VID_RestoreBufferLock(int saved);
void VID_AcquireFrameBuffer();
void VID_ReleaseFrameBuffer();

// ---- context, palette, gamma, end of frame ----
void VID_SetPalette(const unsigned char* palette);
void VID_ApplyGammaToPalette(unsigned char* palette);
extern float vid_paletteGamma;
void VID_EndFrame();
void VID_SetGammaRamp(const uint16_t* ramp);
void VID_RestoreOriginalRamp();
void VID_Gamma_Restore();
bool VID_HardwareGammaAllowed();  // "-gamma" forbids the device ramp
bool VID_HardwareGammaActive();
void GL_Init();
void GL_SetDefaultState();
int GL_HasExtension(const char* name);
void GL_CheckMultitexture();
void VID_CheckSwapControl();
// "vid_vsync" without looking for a swap-interval function.
void VID_RegisterVsync();
