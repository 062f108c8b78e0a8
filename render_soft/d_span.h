// The span drawers: perspective-correct textured spans (a true division every 8 or 16
// pixels, 16.16 steps between), turbulent liquid spans, and the z spans.
#pragma once
#include <cstdint>

struct ScreenSpan;

// The span after this one in the frame's span buffer, or null.
const ScreenSpan* D_NextSpan(const ScreenSpan* span);

void D_DrawTexturedSpans8(ScreenSpan* spans);
void D_DrawTexturedSpans16(ScreenSpan* spans);
void D_DrawTurbulentSpans(const ScreenSpan* spans);
void D_WriteSpanDepth(const ScreenSpan* spans);
