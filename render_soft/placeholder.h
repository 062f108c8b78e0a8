// Placeholder: the software renderer's modules that are not built yet. The state they will
// own is declared here with the fields the built modules read, and their entry points do
// nothing.
#pragma once
#include <cstdint>

#include "core/mathlib.h"

// ---- frame pipeline ----
// The view of the frame being drawn.
struct SoftFrameView {
    Vec3 forward, right, up;  // current view vectors: the rotated ones while a brush entity is drawn
    float xScale, yScale;     // projection scales of the view rectangle
    float pixelAspect;
    bool warping;             // the underwater warp is on
    uint8_t* warpBuffer;      // the frame's 320x200 buffer
    int32_t visFrame;         // nodes and leaves marked visible this frame carry it
};
extern SoftFrameView r_frame;

// Light-style values (264 is normal light); entries 0..63 follow the client's styles.
extern int32_t r_lightStyleValues[256];

// ---- surface cache ----
struct SurfaceCacheBlock;
extern SurfaceCacheBlock* sc_rover;  // where the next block goes

// ---- span drawers ----
struct ScreenSpan;
void D_DrawTexturedSpans8(ScreenSpan* spans);
void D_DrawTexturedSpans16(ScreenSpan* spans);

// ---- surface cache ----
// Bytes of surface cache a mode of this size gets.
int D_SurfaceCacheSize(int width, int height);
void D_InitSurfaceCache(void* memory, int size);
void R_FlushSurfaceCache();

// ---- screen update ----
extern bool scr_disabledForLoading;  // the screen update draws nothing while set
extern bool scr_blockDrawing;        // likewise, during a task switch
extern int scr_fullUpdate;           // updates since the whole screen was last cleared
void SCR_UpdateWholeScreen();
