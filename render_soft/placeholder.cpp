// Placeholder: the software renderer's modules that are not built yet.
#include "render_soft/placeholder.h"

VideoDefinition vid;
void VID_AcquireFrameBuffer() {}
void VID_ReleaseFrameBuffer() {}

SoftFrameView r_frame;
int32_t r_lightStyleValues[256];

SurfaceCacheBlock* sc_rover = nullptr;

void D_DrawTexturedSpans8(ScreenSpan*) {}
void D_DrawTexturedSpans16(ScreenSpan*) {}
