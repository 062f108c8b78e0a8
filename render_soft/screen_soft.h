// The software build's screen update: view layout, console slide, centre message,
// loading plaque, modal question and overlays drawn into the locked frame buffer; only
// what changed is shown (dirty rectangles), and areas the view left are tile-cleared once
// per video page. Screenshots are 8-bit PCX files.
#pragma once
#include <cstdint>

#include "core/cvar.h"

extern bool scr_disabledForLoading;  // the screen update draws nothing while set
extern bool scr_blockDrawing;        // likewise, during a task switch
extern int scr_fullUpdate;           // updates since the whole screen was last cleared

extern ConsoleVariable scr_fov;       // "fov"
extern ConsoleVariable scr_viewsize;  // "viewsize"
extern ConsoleVariable scr_conspeed;
extern ConsoleVariable scr_centertime;
extern ConsoleVariable scr_printspeed;
extern ConsoleVariable ks_drawfps;
extern ConsoleVariable show_speed;

// What the screen keeps that tests and the renderer read.
struct SoftScreenState {
    int32_t sbLines;  // status-bar lines: 0, 24 or 48
    int32_t viewX, viewY, viewWidth, viewHeight;  // the 3-D view rectangle of the layout
    float conCurrent;
    float conLines;
    bool drawingLoading;
    bool initialised;
    bool copyEverything;
    bool copyTop;
    bool newLayout;  // set by the video layer (recalcRefdef) and by changed variables
    int32_t lastRect[4];  // the rectangle handed to VID_Update last
};
extern SoftScreenState scr_soft;

void SCR_Init();
// The screen's hooks in the records and tables that reach it (also before SCR_Init).
void SCR_ConnectHooks();
void SCR_DrawFrame();
void SCR_UpdateWholeScreen();
void SCR_LayoutView();
void SCR_PlaceConsole();
void SCR_EraseCenterString();

void SCR_ShowCenterMessage(const char* text);
void SCR_ShowLoadingPlaque();
void SCR_HideLoadingPlaque();
bool SCR_DrawingLoadingPlaque();
bool SCR_AskYesNo(const char* text, float timeout);
void SCR_DisableUpdates();

void SCR_ScreenShot_f();
void SCR_SizeUp_f();
void SCR_SizeDown_f();
// False when no memory was left for the encoding.
bool SCR_WritePcxFile(const char* filename, const uint8_t* pixels, int width, int height, int rowBytes,
                      const uint8_t* palette);

void SCR_CaptureScreenSize(int* width, int* height);
bool SCR_CaptureReadScreen(unsigned char* rgb, int width, int height);
