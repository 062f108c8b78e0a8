// The software particle plotter over the shared pool.
#include "render_soft/r_part.h"

#include <algorithm>

#include "client/particles.h"
#include "client/view.h"
#include "render_soft/d_init.h"
#include "render_soft/r_main.h"
#include "render_soft/r_numeric.h"

namespace {

// Draws particles as depth-tested squares that shrink with distance. R_DrawParticles scales the
// view's right and up vectors once per frame, then hands Plot to the shared pool's update;
// D_PlotParticle depends on those scaled vectors, so they must be refreshed before it is called.
constexpr float PARTICLE_Z_CLIP = 8;

Vec3 scaledRight, scaledUp;

void Plot(const Particle* p, void*) { D_PlotParticle(p); }

}  // namespace

void D_PlotParticle(const Particle* p)
{
    Vec3 local;
    Vec_Subtract(p->origin, r_frame.origin, local);
    const float x = Vec_Dot(local, scaledRight), y = Vec_Dot(local, scaledUp), z = Vec_Dot(local, r_frame.forward);
    if (z < PARTICLE_Z_CLIP || !d_raster.viewBuffer)
        return;
    const float zi = 1.0f / z;
    const int u = ftoi_trunc(r_frame.xCenter + zi * x + 0.5f);
    const int v = ftoi_trunc(r_frame.yCenter - zi * y + 0.5f);
    const RasterContext& d = d_raster;
    if (v > d.particleBottom || u > d.particleRight || v < d.viewY || u < d.viewX || v < 0 || u < 0)
        return;
    // With z at least 8 this is at most 4096, so the int16_t casts below lose nothing.
    const int32_t depth = ftoi_trunc(zi * 32768);
    const int shift = std::clamp(int(d.pixShift), 0, 31);
    // Nearer particles get larger squares: z 64 gives depth 512, and a shift of 6 makes that 8
    // pixels before clamping to the pixMin and pixMax limits.
    const int size = std::clamp(int32_t(uint32_t(depth) >> shift), d.pixMin, d.pixMax);
    const int rows = size << d.yAspectShift;
    const uint8_t color = uint8_t(ftoi_trunc(p->color));
    for (int r = 0; r < rows; r++) {
        if (v + r >= MAX_RASTER_ROWS || !d.zRows[v + r])
            return;
        int16_t* zrow = d.zRows[v + r] + u;
        uint8_t* dest = d.viewBuffer + d.rowOffsets[v + r] + u;
        for (int i = 0; i < size; i++)
            if (zrow[i] <= int16_t(depth)) {
                zrow[i] = int16_t(depth);
                dest[i] = color;
            }
    }
}

void R_DrawParticles()
{
    Vec_Scale(r_frame.right, r_frame.xScaleShrink, scaledRight);
    Vec_Scale(r_frame.up, r_frame.yScaleShrink, scaledUp);
    R_UpdateParticles(Plot, nullptr);
}
