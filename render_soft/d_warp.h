// The underwater warp: the view drawn into the 320x200 warp buffer goes to the screen
// through wavy row and column tables.
#pragma once
#include <cstdint>

#include "client/view.h"

// Source: the warp buffer (row length 320) and its view rectangle; destination: the frame
// buffer with its row bytes and the screen's view rectangle.
void D_WarpView(const uint8_t* source, const ViewRect& from, uint8_t* dest, int destRowBytes, const ViewRect& to,
                double time);
