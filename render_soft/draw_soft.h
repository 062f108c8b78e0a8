// The software build's 2-D layer: characters, pictures, fills, the console background,
// the border tile, the fade and the loading disc, written straight into the 8-bit frame
// buffer. Pictures are the lumps themselves: width, height, then palette indices.
#pragma once
#include <cstdint>

#include "client/ui/draw2d.h"

inline constexpr int SOFT_MAX_CACHED_PICS = 128;
inline constexpr int SOFT_CACHED_PIC_PATH = 64;

void Draw_Init();
// The console's character hooks and the file loader's disc (also before Draw_Init).
void Draw_ConnectConsoleHooks();
ScreenPic* Draw_PicFromWad(const char* name);
ScreenPic* Draw_CachePic(const char* path);
void Con_DrawCharacter(int x, int y, int num);
void Draw_ConsoleString(int x, int y, const char* text);
void Draw_Crosshair();
void Draw_Pic(int x, int y, ScreenPic* pic);
void Draw_PicRegion(int x, int y, ScreenPic* pic, int srcx, int srcy, int width, int height);
void Draw_TransPic(int x, int y, ScreenPic* pic);
void Draw_TranslatedPlayerPic(int x, int y, ScreenPic* pic, const unsigned char* translation);
void Draw_ConsoleBackground(int lines);
void Draw_TileBackground(int x, int y, int width, int height);
void Draw_FillColor(int x, int y, int width, int height, int color);
void Draw_FadeScreen();
void Draw_DiscBegin();
void Draw_DiscEnd();

inline const uint8_t* SoftPic_Pixels(const ScreenPic* pic) { return reinterpret_cast<const uint8_t*>(pic + 1); }

// Forgets the cached picture slots (tests that start memory over).
void Draw_ResetCache();
