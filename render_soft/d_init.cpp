// Back-end set-up: per frame, which buffer to draw into and how; per view change, the
// tables that replace a multiplication per row with a lookup.
#include "render_soft/d_init.h"

#include <algorithm>

#include "client/view.h"
#include "core/common.h"
#include "render_soft/d_span.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/vid_soft.h"

RasterContext d_raster;

ConsoleVariable d_subdiv16 = {"d_subdiv16", "1"};
ConsoleVariable d_mipcap = {"d_mipcap", "0", 1};
ConsoleVariable d_mipscale = {"d_mipscale", "1"};

void D_InitRasterizer()
{
    Cvar_RegisterVariable(&d_subdiv16, nullptr);
    Cvar_RegisterVariable(&d_mipcap, nullptr);
    Cvar_RegisterVariable(&d_mipscale, nullptr);
    d_raster.pixelBytes = 1;
    d_raster.aliasScale = 1.0f;
    d_raster.aliasRecursiveSubdivision = true;
}

// The pitch must agree with the row offsets from D_OnViewChanged, which tests the same warping
// flag; run that again whenever warping or the frame buffer's pitch changes.
void D_SetViewBuffer()
{
    if (r_frame.warping) {
        d_raster.viewBuffer = r_frame.warpBuffer;
        d_raster.viewRowBytes = WARP_BUFFER_WIDTH;
    } else {
        d_raster.viewBuffer = vid.buffer;
        d_raster.viewRowBytes = vid.rowBytes;
    }
}

void D_BeginFrame()
{
    D_SetViewBuffer();

    d_raster.cacheWrapped = false;
    d_raster.cacheRoverAtFrameStart = sc_rover;

    // Clamped to the four mip levels, 0 to 3, whatever the console value.
    d_raster.minMip = std::clamp(COM_FloatToInt(d_mipcap.value), 0, 3);
    d_raster.mipThresholds[0] = d_mipscale.value * 1.0f;
    d_raster.mipThresholds[1] = d_mipscale.value * 0.4f;
    d_raster.mipThresholds[2] = d_mipscale.value * 0.2f;
    d_raster.spanDrawer = d_subdiv16.value != 0 ? D_DrawTexturedSpans16 : D_DrawTexturedSpans8;
}

void D_OnViewChanged()
{
    const int32_t rowBytes = r_frame.warping ? WARP_BUFFER_WIDTH : vid.rowBytes;
    d_raster.mipScaleFactor = std::max(r_frame.xScale, r_frame.yScale);
    // The z rows stay as wide as the screen even while warping; only the colour rows change pitch.
    d_raster.zWidth = vid.width;
    d_raster.zRowBytes = 2 * vid.width;

    const ViewRect& rect = r_refdef.viewRect;
    // Particle sizes grow with the view. At width 320 the limits are 1 and 4 and the shift is 7;
    // at width 640 they are 2 and 8 and the shift is 6.
    d_raster.pixMin = std::max(rect.width / 320, 1);
    d_raster.pixMax = std::max(int32_t(rect.width * 0.0125 + 0.5), 1);
    d_raster.pixShift = 8 - int32_t(rect.width * 0.003125 + 0.5);
    d_raster.yAspectShift = r_frame.pixelAspect > 1.4f ? 1 : 0;
    d_raster.viewX = rect.x;
    d_raster.viewY = rect.y;
    // Pulled in by the largest particle, so one that starts on the bound still ends inside the
    // view. The bottom allows for rows doubled by the aspect shift.
    d_raster.particleRight = rect.x + rect.width - d_raster.pixMax;
    d_raster.particleBottom = rect.y + rect.height - (d_raster.pixMax << d_raster.yAspectShift);

    // Rows past the table's size are not recorded, and a missing z buffer gives null rows, so
    // users of the tables must check both.
    const int rows = std::clamp(vid.height, 0, MAX_RASTER_ROWS);
    for (int y = 0; y < rows; y++) {
        d_raster.rowOffsets[y] = y * rowBytes;
        d_raster.zRows[y] = d_raster.zBuffer ? d_raster.zBuffer + y * d_raster.zWidth : nullptr;
    }
}

void D_AcquireBackBuffer() { VID_AcquireFrameBuffer(); }

void D_ReleaseBackBuffer() { VID_ReleaseFrameBuffer(); }
