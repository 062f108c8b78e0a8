// The sky's two layers, their composition as the sky scrolls, and sky spans.
#include "render_soft/d_sky.h"

#include <algorithm>
#include <cstring>

#include "client/client.h"
#include "core/mathlib.h"
#include "model/model.h"
#include "render_soft/d_init.h"
#include "render_soft/d_span.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_main.h"
#include "render_soft/r_numeric.h"
#include "render_soft/vid_soft.h"

// Turns a two-layer sky texture into one scrolling image and draws it over the sky spans of the
// screen. R_BuildSkyLayers splits the texture into back and front; R_SetSkyFrame then fixes the
// frame's scroll time, R_ComposeSky merges the layers for that time, and D_DrawSkySpans samples
// the result. They share r_skySource, whose left half composition rewrites, and r_skyTime, so
// R_SetSkyFrame must run before the other two.
uint8_t r_skySource[SKY_SIZE][256];
float r_skyTime;

namespace {

// Composition reads four bytes from a start column as high as 127, reaching column 130, so each
// row repeats its first three columns.
constexpr int FRONT_WIDTH = SKY_SIZE + 3;
uint8_t front[SKY_SIZE * FRONT_WIDTH];
uint8_t frontMask[SKY_SIZE * FRONT_WIDTH];
int lastShift[2] = {-1, -1};
bool composed;
float skySpeed = 8;

}  // namespace

void R_BuildSkyLayers(MipTexture* texture)
{
    // A sky of another shape is tiled into the 256x128 layout first, so nothing is read
    // outside its texels.
    const int w = int(texture->width), h = int(texture->height);
    if (w <= 0 || h <= 0)
        return;
    const uint8_t* pixels = MipTexture_Pixels(texture, 0);
    auto texel = [&](int x, int y) { return pixels[(y % h) * w + (x % w)]; };
    for (int r = 0; r < SKY_SIZE; r++) {
        for (int x = 128; x < 256; x++)
            r_skySource[r][x] = w == 256 ? texel(x, r) : texel(x - 128, r);
        for (int k = 0; k < FRONT_WIDTH; k++) {
            const uint8_t v = texel(k & 127, r);
            front[r * FRONT_WIDTH + k] = v;
            // A zero front texel is see-through: the mask keeps the back texel there, and the
            // front adds nothing in the OR.
            frontMask[r * FRONT_WIDTH + k] = v == 0 ? 0xFF : 0;
        }
    }
    lastShift[0] = lastShift[1] = -1;
}

void R_SetSkyFrame()
{
    const int speeds[2] = {8, 2};
    const int g = GreatestCommonDivisor(speeds[0], speeds[1]);
    // 128 * 4 * 1 = 512 seconds, in which 8 texels a second scroll 4096 texels, or 32 whole tiles,
    // so the wrap shows no jump.
    const int period = SKY_SIZE * (speeds[0] / g) * (speeds[1] / g);
    skySpeed = float(speeds[0]);
    const float time = float(cl.time);
    r_skyTime = time - float(ftoi_trunc(time / float(period)) * period);
    composed = false;
}

void R_ComposeSky()
{
    if (composed)
        return;
    const int shift = ftoi_trunc(r_skyTime * skySpeed);
    // The composed flag stays clear when nothing moved: the test repeats per sky surface.
    if (shift == lastShift[0] && shift == lastShift[1])
        return;
    lastShift[0] = lastShift[1] = shift;
    for (int y = 0; y < SKY_SIZE; y++) {
        const int rowOffset = ((y + shift) & 127) * FRONT_WIDTH;
        for (int x = 0; x < SKY_SIZE; x += 4) {
            // Only the front is shifted here. The spans later scroll both layers, so the back
            // drifts at 8 texels a second and the front at 16.
            const int ofs = rowOffset + ((x + shift) & 127);
            uint32_t mask, back, fr;
            memcpy(&mask, frontMask + ofs, 4);
            memcpy(&back, &r_skySource[y][128 + x], 4);
            memcpy(&fr, front + ofs, 4);
            store32(&r_skySource[y][x], (mask & back) | fr);
        }
    }
    composed = true;
}

void D_SkyPixelToTexel(float u, float v, int32_t& s, int32_t& t)
{
    const ViewRect& r = r_refdef.viewRect;
    const float size = float(std::max(r.width, r.height));
    // The view's larger side maps to -4096..4096 against a forward length of 4096, a 90 degree
    // spread whatever the real field of view.
    const float wu = 8192.0f * (u - float(vid.width >> 1)) / size;
    const float wv = 8192.0f * (float(vid.height >> 1) - v) / size;
    Vec3 dir;
    for (int i = 0; i < 3; i++)
        dir[i] = 4096.0f * r_frame.forward[i] + wu * r_frame.right[i] + wv * r_frame.up[i];
    dir[2] *= 3;
    Vec_Normalize(dir);
    const float scroll = r_skyTime * skySpeed;
    s = ftoi_trunc((scroll + 378.0f * dir[0]) * 65536.0f);
    t = ftoi_trunc((scroll + 378.0f * dir[1]) * 65536.0f);
}

void D_DrawSkySpans(const ScreenSpan* span)
{
    for (; span; span = D_NextSpan(span)) {
        if (!d_raster.viewBuffer)
            return;
        uint8_t* dest = d_raster.viewBuffer + d_raster.rowOffsets[span->v] + span->u;
        int count = span->count;
        int u = span->u;
        int32_t s, t;
        D_SkyPixelToTexel(float(u), float(span->v), s, t);
        while (count > 0) {
            const int piece = std::min(count, 32);
            count -= piece;
            int32_t snext = s, tnext = t, sstep = 0, tstep = 0;
            if (count) {
                u += piece;
                D_SkyPixelToTexel(float(u), float(span->v), snext, tnext);
                // The exact mapping is costly, so it runs once per 32 pixels with linear steps
                // between.
                sstep = (snext - s) >> 5;
                tstep = (tnext - t) >> 5;
            } else if (piece > 1) {
                // The last piece ends on its own final pixel, hence the division by piece - 1; a
                // single pixel keeps step 0.
                const int k = piece - 1;
                u += k;
                D_SkyPixelToTexel(float(u), float(span->v), snext, tnext);
                sstep = (snext - s) / k;
                tstep = (tnext - t) / k;
            }
            // Unsigned positions wrap without overflow, and the mask by 127 tiles the image.
            uint32_t us = uint32_t(s), ut = uint32_t(t);
            for (int i = 0; i < piece; i++) {
                *dest++ = r_skySource[(ut >> 16) & 127][(us >> 16) & 127];
                us += uint32_t(sstep);
                ut += uint32_t(tstep);
            }
            s = snext;
            t = tnext;
        }
    }
}
