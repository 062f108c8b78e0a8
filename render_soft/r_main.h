// The frame pipeline's state that the rest of the renderer reads: the view being drawn
// and the light-style values.
#pragma once
#include <cstdint>

#include "core/mathlib.h"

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
