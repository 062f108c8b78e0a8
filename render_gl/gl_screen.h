// The screen update of the GL programs: the view layout, the console slide, the 3-D view
// and the 2-D layer over it in a fixed order, then capture and presentation. It also owns
// the centre message, the loading plaque, the modal yes/no question, TGA screenshots and
// the falling-glyph effect of the `matrix` command.
#pragma once
#include <cstdint>

#include "client/ui/screen_common.h"
#include "core/cvar.h"

extern ConsoleVariable scr_fov;       // "fov"
extern ConsoleVariable scr_viewsize;  // "viewsize"
extern ConsoleVariable scr_conspeed;
extern ConsoleVariable scr_centertime;
extern ConsoleVariable scr_printspeed;
extern ConsoleVariable gl_triplebuffer;
extern ConsoleVariable ks_drawfps;
extern ConsoleVariable show_speed;

// What other modules read of the screen.
struct ScreenState {
    int32_t sbLines;        // status-bar lines: 0, 24 or 48
    float conCurrent;       // console height now (pixels)
    float conLines;         // the height it slides to
    bool disabledForLoading;
    bool drawingLoading;    // the one frame drawn for the loading plaque
    bool initialised;
};
extern ScreenState scr;

void SCR_Init();
// The hooks through which the console, the client and the server reach the screen.
void SCR_ConnectHooks();
void SCR_DrawFrame();

void SCR_ShowCenterMessage(const char* text);
void SCR_ShowLoadingPlaque();
void SCR_DisableUpdates();
void SCR_HideLoadingPlaque();
bool SCR_DrawingLoadingPlaque();
// True only for 'y' (before the time-out; 0 waits for ever).
bool SCR_AskYesNo(const char* text, float timeout);

void SCR_LayoutView();

// The area movie capture records (the GL window) and its pixels, RGB rows bottom first.
void SCR_CaptureScreenSize(int* width, int* height);
bool SCR_CaptureReadScreen(unsigned char* rgb, int width, int height);

void SCR_ScreenShot_f();
void SCR_SizeUp_f();
void SCR_SizeDown_f();
void R_StartMatrixEffect_f();
bool R_MatrixEffectRunning();
