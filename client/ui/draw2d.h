// The 2-D calls the interface makes, null-checked: through the variant table's pictures
// and fills and the console's character hooks. A program or test without a 2-D layer
// draws nothing.
#pragma once
#include "core/console.h"
#include "core/variant.h"

inline void Draw2D_Pic(int x, int y, ScreenPic* pic)
{
    if (pic && ks_variant && ks_variant->Draw_Pic)
        ks_variant->Draw_Pic(x, y, pic);
}

inline void Draw2D_Fill(int x, int y, int width, int height, int color)
{
    if (ks_variant && ks_variant->Draw_FillColor)
        ks_variant->Draw_FillColor(x, y, width, height, color);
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
