// The sky: a 128x128 image composed from the sky texture's two layers whenever the scroll
// moved, mapped by each pixel's view direction.
#pragma once
#include <cstdint>

struct MipTexture;
struct ScreenSpan;

inline constexpr int SKY_SIZE = 128;
extern uint8_t r_skySource[SKY_SIZE][256];  // columns 0..127 composed, 128..255 the back layer
extern float r_skyTime;

void R_BuildSkyLayers(MipTexture* texture);
void R_SetSkyFrame();
void R_ComposeSky();
void D_SkyPixelToTexel(float u, float v, int32_t& s, int32_t& t);
void D_DrawSkySpans(const ScreenSpan* spans);
