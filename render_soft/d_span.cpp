#include "render_soft/d_span.h"

void D_DrawTexturedSpans8(ScreenSpan*) {}
void D_DrawTexturedSpans16(ScreenSpan*) {}
