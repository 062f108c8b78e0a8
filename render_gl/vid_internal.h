// State shared by the two halves of the GL video window (modes and window; context,
// gamma and end of frame). Nothing outside them reads it.
#pragma once
#include "render_gl/vid_gl.h"

struct VidState {
    VideoMode modes[VID_MAX_MODES];
    int modeCount;
    int currentMode;
    int windowState = 3;
    int fullscreenBpp;
    int desktopBpp;
    bool initialised, up, locked, depthChanged, desktopMode, windowedSelected, forcedRestart;
    bool startedWindowed;
    int restartCountdown;
    bool swapIntervalDirty;
    bool active, minimised, soundLeftRunning = true;
    bool displayReset;
    float storedSbar = -1;
    int windowX, windowY, clientWidth, clientHeight;
    PlatWindow* window;
    PlatGLContext* context;
    unsigned char* hostPalette;

    // gamma
    bool hwGammaAllowed = true, rampAvailable, hwGammaActive, customRampSet, haveCurrentRamp;
    uint16_t currentRamp[PLAT_GAMMA_RAMP_SIZE];
    uint16_t savedRamp[PLAT_GAMMA_RAMP_SIZE];

    // GL identity
    const char* vendor;
    const char* renderer;
    const char* version;
    const char* extensions;
    bool extensionsFetched;
    bool intel, permedia, fullSbarRedraw;
    int (*swapInterval)(int interval);
    bool mouseActive;  // when no input hooks are connected
};
extern VidState vs;

extern ConsoleVariable vid_hwgammacontrol;
extern ConsoleVariable vid_vsync;
extern ConsoleVariable _windowed_mouse;
extern ConsoleVariable gl_clear;
extern ConsoleVariable gl_ztrick;

void VID_ActivateMouse();
void VID_DeactivateMouse();
bool VID_MouseIsActive();
bool VID_HostInitialized();
// Forgets the GL identity (a new context).
void GL_ResetIdentity();
