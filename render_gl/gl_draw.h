// 2-D drawing over the 3-D view: pictures from gfx.wad and .lmp files, the console
// character set, the console background with the version text, the crosshair, filled
// rectangles, the screen fade and the tiled border. Coordinates are in the virtual screen
// (vid.width x vid.height), (0, 0) at the top left; every picture is one textured quad.
#pragma once
#include <cstdint>

#include "core/cvar.h"
#include "client/ui/draw2d.h"
#include "core/variant.h"

// A picture ready to draw: its texture and its rectangle in that texture.
struct GLPic : ScreenPic {
    int32_t texnum;
    float sl, tl, sh, th;
};

inline constexpr int MAX_CACHED_PICS = 128;
inline constexpr int CACHED_PIC_PATH_SIZE = 64;
inline constexpr int MENUPLYR_PIXELS = 4096;

struct CachedPicSlot {
    char path[CACHED_PIC_PATH_SIZE];
    GLPic pic;
};

extern ConsoleVariable crosshairalpha;
extern ConsoleVariable crosshaircolor;
extern ConsoleVariable crosshairsize;

void Draw_Init();
ScreenPic* Draw_PicFromWad(const char* name);
ScreenPic* Draw_CachePic(const char* path);

void Con_DrawCharacter(int x, int y, int num);
void Draw_ConsoleString(int x, int y, const char* text);

void Draw_Pic(int x, int y, ScreenPic* pic);
// The loading disc, null until the 2-D layer starts.
ScreenPic* Draw_DiscPic();
void Draw_PicAlpha(int x, int y, ScreenPic* pic, float alpha);
void Draw_TransPic(int x, int y, ScreenPic* pic);
void Draw_PicRegion(int x, int y, ScreenPic* pic, int srcx, int srcy, int width, int height);
void Draw_TranslatedPlayerPic(int x, int y, ScreenPic* pic, const unsigned char* translation);

void Draw_ConsoleBackground(int lines);
void Draw_TileBackground(int x, int y, int width, int height);
void Draw_FillColor(int x, int y, int width, int height, int color);
void Draw_FadeScreen();

// RGBA from "r g b" or from one palette index.
void Draw_CrosshairColor(const char* text, uint8_t rgba[4]);
void Draw_Crosshair();

// The 2-D state: window viewport, a top-left orthographic projection, no depth test.
void GL_Begin2D();
// Stores the gl_smoothfont value and filters the character set by it once it is loaded.
void GL_SetSmoothFont(int value);
// The console background's drawn size follows the console size.
void Draw_SetConsoleSize(int width, int height);

// The character, string, background and width hooks of the console.
void Draw_ConnectConsoleHooks();

// Forgets the pictures and textures of a previous start (a new GL context; tests).
void Draw_ClearState();
