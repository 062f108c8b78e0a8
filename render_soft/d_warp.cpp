// The underwater warp.
#include "render_soft/d_warp.h"

#include <algorithm>

#include "render_soft/d_init.h"
#include "render_soft/r_main.h"
#include "render_soft/r_numeric.h"
#include "render_soft/screen_soft.h"
#include "render_soft/vid_soft.h"

namespace {

// Redraws the view with two crossed waves: a pixel's source row shifts with its column and its
// source column shifts with its row. Lookup tables with AMP2 * 2 spare entries first stretch the
// source to the target, then time picks where in the wave table the frame starts.
constexpr int AMP2 = 3;
constexpr int CYCLE = 128;
constexpr int MAX_WARP_WIDTH = TURB_TABLE_SIZE - CYCLE;  // 1280: the table offsets stay inside
constexpr int MAX_WARP_HEIGHT = MAX_RASTER_ROWS;

const uint8_t* rowTable[MAX_WARP_HEIGHT + AMP2 * 2];
int columnTable[MAX_WARP_WIDTH + AMP2 * 2];

}  // namespace

void D_WarpView(const uint8_t* source, const ViewRect& from, uint8_t* dest, int destRowBytes, const ViewRect& to,
                double time)
{
    const int W = std::min(to.width, MAX_WARP_WIDTH), H = std::min(to.height, MAX_WARP_HEIGHT);
    if (W <= 0 || H <= 0 || from.width <= 0 || from.height <= 0)
        return;
    const float w = float(from.width), h = float(from.height);
    const float wratio = w / float(to.width), hratio = h / float(to.height);
    // The scale squeezes the spare entries into the source. From 320 columns to 640, entry 645
    // gives 645 * 0.5 * 320 / 326, truncated to column 316.
    for (int r = 0; r < H + AMP2 * 2; r++)
        rowTable[r] = source + (from.y + ftoi_trunc(float(r) * hratio * h / (h + AMP2 * 2))) * WARP_BUFFER_WIDTH;
    for (int c = 0; c < W + AMP2 * 2; c++)
        columnTable[c] = from.x + ftoi_trunc(float(c) * wratio * w / (w + AMP2 * 2));
    // The phase moves 20 entries a second and repeats after 128, so every 6.4 seconds; time 7
    // gives 140 & 127 = 12.
    const int32_t* turb = r_turbulenceTables[1] + (ftoi_trunc(float(time * 20)) & (CYCLE - 1));
    uint8_t* out = dest + to.y * destRowBytes + to.x;
    for (int r = 0; r < H; r++, out += destRowBytes) {
        const int* col = columnTable + turb[r];
        const uint8_t* const* row = rowTable + r;
        for (int c = 0; c + 4 <= W; c += 4) {
            out[c] = row[turb[c]][col[c]];
            out[c + 1] = row[turb[c + 1]][col[c + 1]];
            out[c + 2] = row[turb[c + 2]][col[c + 2]];
            out[c + 3] = row[turb[c + 3]][col[c + 3]];
        }
        // Handles the one to three columns left when W is not a multiple of 4.
        for (int c = W & ~3; c < W; c++)
            out[c] = row[turb[c]][col[c]];
    }
}
