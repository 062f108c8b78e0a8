// The perspective span drawers.
#pragma once

struct ScreenSpan;
void D_DrawTexturedSpans8(ScreenSpan* spans);
void D_DrawTexturedSpans16(ScreenSpan* spans);
