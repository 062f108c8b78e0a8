// What both screen updates (GL and software) draw the same way: the centre message, the
// frame-rate and speed read-outs, the download bar, centred text, the field-of-view
// conversion and the wait for a yes/no key. Drawing goes through the 2-D layer's calls.
#pragma once
#include <cstdint>

struct ScreenPic;

struct CenterPrint {
    char text[1024];
    int32_t lines;
    double start;      // client time
    float timeLeft;
    int32_t eraseLines;  // the software screen's band still to tile-clear
    int32_t eraseCount;  // updates since the message was last drawn
};
extern CenterPrint scr_centerPrint;

void Screen_SetCenterMessage(const char* text, float centerTime);
// Counts the message's time down and draws it while it lasts; screen width and height.
void Screen_DrawCenterMessage(int width, int height, float printSpeed);
// Centred lines of up to 40 characters from y down, at most `remaining` characters.
void Screen_DrawCenteredLines(const char* text, int width, int y, int remaining);
// In the alternate (high-bit) characters.
void Screen_AltString(int x, int y, const char* text);
void Screen_DrawFrameRate(int width, bool shown, bool belowSpeed);
void Screen_DrawSpeedometer(int width, bool shown);
void Screen_DrawDownloadProgress(int width);
// The horizontal angle fov across fromExtent seen across toExtent; fatal outside 1..179.
float SCR_ConvertFov(float fov, float fromExtent, float toExtent);
// Pumps messages until 'y', 'n' or escape (or the time-out; 0 waits for ever); true for 'y'.
bool Screen_WaitYesNo(float timeout);
// The console height moved toward its target by step, stopping there.
float Screen_SlideConsole(float current, float target, float step);
// The console's target (half the screen while keys go to it in a level, else forced up to
// the whole screen) and its slide at speed pixels a second.
void Screen_MoveConsole(float& current, float& target, int screenHeight, float speed);
// The interface's view of the screen: its size, the bar lines, the pages, the console.
void Screen_TellInterface(int width, int height, int lines, int pages, float conCurrent);
// The console when it is down (true), else the notify lines while keys go to the game.
bool Screen_DrawConsoleOrNotify(float conCurrent);
// viewsize kept in 30..120 and fov in 10..170.
void Screen_ClampViewVariables();
// The first of "drevo0000.<extension>" .. "drevo9999.<extension>" not in the game directory;
// false when all are taken (or a path would not fit).
bool Screen_FreeShotName(const char* extension, char* name, int size);
// A picture centred above the bar area (pause, loading).
void Screen_PlaquePic(const char* path, int width, int height);
// The net and turtle icons at the view's corner, the pause picture.
void Screen_DrawIcons(int x, int y, int width, int height, ScreenPic* net, ScreenPic* turtle, bool showTurtle,
                      bool showPause);

// The matrix effect: falling digits over the screen, ending in the centred title. Starts
// only while connected, with the crosshair off until it ends.
void Screen_StartMatrixEffect(int width, int height);
void Screen_DrawMatrixEffect();
bool Screen_MatrixEffectRunning();
