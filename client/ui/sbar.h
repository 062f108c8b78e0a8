// The status bar: inventory and main line, frag boxes with the match timer, the solo and
// deathmatch scoreboards, the mini scoreboard beside the bar, and the intermission and
// finale screens. It reads the client state and draws through the variant table's 2-D
// entries and the console's character hooks.
#pragma once
#include <cstdint>

#include "core/cvar.h"

struct ScreenPic;

// What the screen tells the bar before each draw; the screen owns the layout.
struct HudScreen {
    int32_t width = 320;  // the 2-D screen
    int32_t height = 200;
    int32_t lines = 0;       // bar lines at the bottom: 0, 24 or 48
    int32_t pages = 1;       // video pages
    bool consoleFull = false;  // the console covers the whole screen
    // Set by the bar when it drew: the screen shows the whole screen this frame (it clears it).
    bool copyEverything = false;
};
extern HudScreen hud_screen;

extern ConsoleVariable ks_teamscores;
extern ConsoleVariable ks_timer;
extern ConsoleVariable ks_scoreboard_pings;
extern ConsoleVariable cl_sbar;
extern ConsoleVariable cl_scoreboard_clean;

void Hud_Init();
// Loads the bar's pictures through the variant table (missing ones stay null).
void Hud_LoadPics();
// Forces a redraw on the next frames.
void Hud_Changed();
// The scoreboard is held up (+showscores).
bool Hud_ScoresShown();

void Hud_Draw();
void Hud_DeathmatchOverlay();
void Hud_MiniDeathmatchOverlay();
void Hud_IntermissionOverlay();
void Hud_FinaleOverlay();

// Bar coordinates: x from the bar origin, y from the top of the main line.
void Hud_DrawPic(int x, int y, ScreenPic* pic);
void Hud_DrawPicAlpha(int x, int y, ScreenPic* pic);  // cl_sbar as opacity
void Hud_DrawTransPic(int x, int y, ScreenPic* pic);
// Screen x, bar y.
void Hud_DrawSubPic(int x, int y, ScreenPic* pic, int srcx, int srcy, int width, int height);
void Hud_DrawCharacter(int x, int y, int num);
void Hud_DrawString(int x, int y, const char* text);
// color 1 picks the alternate digits.
void Hud_DrawNumber(int x, int y, int value, int digits, int color);
// The same at screen coordinates.
void Hud_DrawIntermissionNumber(int x, int y, int value, int digits, int color);
