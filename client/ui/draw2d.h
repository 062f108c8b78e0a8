// The 2-D drawing the interface (status bar, menus, screen) uses, filled by the program's
// renderer; characters, console strings and the console background go through
// con_drawHooks. A program or test without a 2-D layer draws nothing.
#pragma once
#include "core/console.h"

// A picture loaded by the 2-D drawing; each renderer keeps its own data after these.
struct ScreenPic {
    int width;
    int height;
};

struct Draw2DLayer {
    void (*Draw_Init)();
    void (*Draw_FillColor)(int x, int y, int width, int height, int color);
    ScreenPic* (*Draw_PicFromWad)(const char* name);  // a lump of gfx.wad
    ScreenPic* (*Draw_CachePic)(const char* path);    // a .lmp file, kept by path
    void (*Draw_Pic)(int x, int y, ScreenPic* pic);
    void (*Draw_PicAlpha)(int x, int y, ScreenPic* pic, float alpha);
    void (*Draw_TransPic)(int x, int y, ScreenPic* pic);
    void (*Draw_PicRegion)(int x, int y, ScreenPic* pic, int srcx, int srcy, int width, int height);
    void (*Draw_TranslatedPlayerPic)(int x, int y, ScreenPic* pic, const unsigned char* translation);
    void (*Draw_TileBackground)(int x, int y, int width, int height);
    void (*Draw_FadeScreen)();
};

extern Draw2DLayer ks_draw;

inline void Draw2D_Pic(int x, int y, ScreenPic* pic)
{
    if (pic && ks_draw.Draw_Pic)
        ks_draw.Draw_Pic(x, y, pic);
}

inline void Draw2D_Fill(int x, int y, int width, int height, int color)
{
    if (ks_draw.Draw_FillColor)
        ks_draw.Draw_FillColor(x, y, width, height, color);
}

inline void Draw2D_Character(int x, int y, int num)
{
    if (con_drawHooks.drawCharacter)
        con_drawHooks.drawCharacter(x, y, num);
}

inline void Draw2D_String(int x, int y, const char* text)
{
    if (con_drawHooks.drawString)
        con_drawHooks.drawString(x, y, text);
}
