#include "render_soft/d_surf.h"

#include <cstdlib>

#include "core/common.h"

SurfaceCacheBlock* sc_rover = nullptr;

int D_SurfaceCacheSize(int width, int height)
{
    if (int i = COM_CheckParm("-surfcachesize"); i && i + 1 < com_argc)
        return atoi(com_argv[i + 1]) * 1024;
    int pixels = width * height;
    return pixels <= 64000 ? 614400 : 614400 + 3 * (pixels - 64000);
}

void D_InitSurfaceCache(void*, int) {}
void R_FlushSurfaceCache() {}
