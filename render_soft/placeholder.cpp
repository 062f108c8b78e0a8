// Placeholder: the software renderer's modules that are not built yet.
#include "render_soft/placeholder.h"

#include <cstdlib>

#include "core/common.h"

// Defines the shared state and empty drawing, cache and update calls that other modules link
// against; only the cache size is really computed.
SoftFrameView r_frame;
int32_t r_lightStyleValues[256];

SurfaceCacheBlock* sc_rover = nullptr;

void D_DrawTexturedSpans8(ScreenSpan*) {}
void D_DrawTexturedSpans16(ScreenSpan*) {}

int D_SurfaceCacheSize(int width, int height)
{
    if (int i = COM_CheckParm("-surfcachesize"); i && i + 1 < com_argc)
        return atoi(com_argv[i + 1]) * 1024;
    // For 640x480 this gives 614400 + 3 * (307200 - 64000) = 1344000 bytes.
    int pixels = width * height;
    return pixels <= 64000 ? 614400 : 614400 + 3 * (pixels - 64000);
}
void D_InitSurfaceCache(void*, int) {}
void R_FlushSurfaceCache() {}

bool scr_disabledForLoading = false;
bool scr_blockDrawing = false;
int scr_fullUpdate = 0;
void SCR_UpdateWholeScreen() {}
