// The rasteriser's frame-wide state: where this frame draws, the row tables rebuilt on a
// view or mode change, the mip choice, the span drawer and the particle size limits.
#pragma once
#include <cstdint>

#include "core/cvar.h"

struct ScreenSpan;
struct SurfaceCacheBlock;

constexpr int MAX_RASTER_ROWS = 1024;  // rows of the row-offset and z-row tables
constexpr int WARP_BUFFER_WIDTH = 320;
constexpr int WARP_BUFFER_HEIGHT = 200;

using SpanDrawer = void (*)(ScreenSpan* spans);

struct RasterContext {
    uint8_t* viewBuffer;   // the frame buffer, or the warp buffer while warping
    int32_t viewRowBytes;
    int32_t rowOffsets[MAX_RASTER_ROWS];  // row y starts at viewBuffer + rowOffsets[y]
    int16_t* zBuffer;      // placed by the video layer
    int32_t zWidth;        // entries per z row
    int32_t zRowBytes;
    int16_t* zRows[MAX_RASTER_ROWS];

    float mipThresholds[3];
    int32_t minMip;
    float mipScaleFactor;
    SpanDrawer spanDrawer;

    // Particle size limits and the bounds of the particle plotter.
    int32_t pixMin;
    int32_t pixMax;
    int32_t pixShift;
    int32_t yAspectShift;
    int32_t viewX, viewY;
    int32_t particleRight;
    int32_t particleBottom;

    // The surface cache's rover when the frame began, and whether it wrapped since.
    SurfaceCacheBlock* cacheRoverAtFrameStart;
    bool cacheWrapped;

    // Set once: one byte a pixel, alias scale 1, small alias triangles subdivided.
    int32_t pixelBytes;
    float aliasScale;
    bool aliasRecursiveSubdivision;
};
extern RasterContext d_raster;

extern ConsoleVariable d_subdiv16;
extern ConsoleVariable d_mipcap;
extern ConsoleVariable d_mipscale;

void D_InitRasterizer();
// Points the view at the warp buffer while warping, else at the frame buffer.
void D_SetViewBuffer();
void D_BeginFrame();
void D_OnViewChanged();

// The frame-buffer lock, for code outside the renderer that touches the back buffer.
void D_AcquireBackBuffer();
void D_ReleaseBackBuffer();
