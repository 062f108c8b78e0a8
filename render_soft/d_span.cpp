// The span drawers.
#include "render_soft/d_span.h"

#include <algorithm>
#include <array>

#include "client/client.h"
#include "render_soft/d_init.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_main.h"
#include "render_soft/r_numeric.h"

namespace {

// floor(2^31 / k): the last segment's step through the high half of a 64-bit product.
constexpr std::array<int32_t, 16> MakeReciprocals()
{
    // Entries 0 and 1 stay zero: 2^31 / 1 would not fit an int32_t, and the span loop uses the
    // table only for k above 1.
    std::array<int32_t, 16> r{};
    for (int k = 2; k < 16; k++)
        r[size_t(k)] = int32_t((int64_t(1) << 31) / k);
    return r;
}
constexpr std::array<int32_t, 16> kReciprocal = MakeReciprocals();

template <int N>
struct SegmentRule;
template <>
struct SegmentRule<8> {
    // A segment's end is held this far above zero because a floored negative step can overshoot it
    // by up to one unit per pixel, which would otherwise index before the texture's first texel.
    static constexpr int32_t minimum = 0x800;
    static constexpr int shift = 19;  // 16.16 positions times 8
};
template <>
struct SegmentRule<16> {
    static constexpr int32_t minimum = 0x1000;
    static constexpr int shift = 20;  // 16.16 positions times 16
};

// With z = 65536 / zi, the product is already a 16.16 texel position; adjust moves it from the
// eye's origin to the surface's own corner.
int32_t TexCoord(int32_t adjust, float divz, float z) { return wrap_add(adjust, ftoi_trunc(divz * z)); }

// A span's first pixel: its place, its gradients' values there and its clamped s and t.
struct SpanStart {
    uint8_t* dest;
    float sdivz, tdivz, zi, z;
    int32_t s, t;
};

// s/z, t/z and 1/z are linear across the screen, so they are evaluated directly from u and v;
// dividing by 1/z then gives the true s and t. The clamp absorbs rounding at the face's edges, and
// unlike later segment ends it may go down to 0. The caller must have filled d_gradients and
// checked viewBuffer.
SpanStart StartSpan(const ScreenSpan* span)
{
    const SpanGradients& g = d_gradients;
    SpanStart p;
    p.dest = d_raster.viewBuffer + d_raster.rowOffsets[span->v] + span->u;
    const float du = float(span->u), dv = float(span->v);
    p.sdivz = g.sDivZOrigin + dv * g.sDivZStepV + du * g.sDivZStepU;
    p.tdivz = g.tDivZOrigin + dv * g.tDivZStepV + du * g.tDivZStepU;
    p.zi = g.ziOrigin + dv * g.ziStepV + du * g.ziStepU;
    p.z = 65536.0f / p.zi;
    p.s = std::clamp(TexCoord(g.sAdjust, p.sdivz, p.z), 0, g.sExtent);
    p.t = std::clamp(TexCoord(g.tAdjust, p.tdivz, p.z), 0, g.tExtent);
    return p;
}

// Pixel i of a segment from s to snext (16.16) takes the texel at s + i * (snext - s) / N,
// kept exact with log2(N) more fraction bits: the texel's column and row come straight
// from each position, so no carry runs from one pixel to the next.
template <int N>
void DrawTexturedSpans(const ScreenSpan* span)
{
    using Rule = SegmentRule<N>;
    // Locals: a pixel store could alias anything the loops would read from the globals.
    const SpanGradients g = d_gradients;
    const uint8_t* const texels = g.texels;
    const int32_t width = g.texelsWidth;
    // Gradients for a whole segment, so that only one division is needed per N pixels.
    const float sDivZStepN = g.sDivZStepU * N, tDivZStepN = g.tDivZStepU * N, ziStepN = g.ziStepU * N;
    for (; span; span = D_NextSpan(span)) {
        if (!d_raster.viewBuffer)
            return;
        SpanStart p = StartSpan(span);
        uint8_t* dest = p.dest;
        int count = span->count;
        float sdivz = p.sdivz, tdivz = p.tdivz, zi = p.zi, z = p.z;
        int32_t s = p.s, t = p.t;

        // Strictly greater, so 1..N pixels remain for the last segment and no position is computed
        // past the span's end. With N = 8, 20 pixels run as 8, 8 and 4.
        while (count > N) {
            sdivz += sDivZStepN;
            tdivz += tDivZStepN;
            zi += ziStepN;
            z = 65536.0f / zi;
            const int32_t snext = std::clamp(TexCoord(g.sAdjust, sdivz, z), Rule::minimum, g.sExtent);
            const int32_t tnext = std::clamp(TexCoord(g.tAdjust, tdivz, z), Rule::minimum, g.tExtent);
            const int32_t sstep = snext - s, tstep = tnext - t;
            // Scaling by N makes the undivided difference the step, so pixel N would land exactly
            // on snext. An extent of 256 texels is below 2^24 in 16.16, and times 16 it is below
            // 2^28, so this fits.
            int32_t sPos = s * N, tPos = t * N;
            for (int i = 0; i < N; i++, sPos += sstep, tPos += tstep)
                dest[i] = texels[(sPos >> Rule::shift) + (tPos >> Rule::shift) * width];
            dest += N;
            count -= N;
            s = snext;
            t = tnext;
        }

        // The last segment: 1..N pixels, stepped by (snext - s) / (count - 1).
        if (count == 1) {
            *dest = texels[(s >> 16) + (t >> 16) * width];
            continue;
        }
        // The end point is the last pixel itself, k steps from the first, not the start of a
        // following segment.
        const int k = count - 1;
        sdivz += g.sDivZStepU * float(k);
        tdivz += g.tDivZStepU * float(k);
        zi += g.ziStepU * float(k);
        z = 65536.0f / zi;
        const int32_t snext = std::clamp(TexCoord(g.sAdjust, sdivz, z), Rule::minimum, g.sExtent);
        const int32_t tnext = std::clamp(TexCoord(g.tAdjust, tdivz, z), Rule::minimum, g.tExtent);
        int32_t sstep = snext - s, tstep = tnext - t;
        // For k = 1 the difference is already the step. Otherwise doubling it and taking the high
        // half divides by k, rounding down: 0x30000 over k = 3 gives 65535, one unit short of a
        // texel.
        if (k > 1) {
            sstep = int32_t((int64_t(sstep) * 2 * kReciprocal[size_t(k)]) >> 32);
            tstep = int32_t((int64_t(tstep) * 2 * kReciprocal[size_t(k)]) >> 32);
        }
        int32_t sPos = s, tPos = t;
        for (int i = 0; i <= k; i++, sPos += sstep, tPos += tstep)
            dest[i] = texels[(sPos >> 16) + (tPos >> 16) * width];
    }
}

}  // namespace

// Spans link by index into r_stage.spans, and a negative index ends the list.
const ScreenSpan* D_NextSpan(const ScreenSpan* span)
{
    return span->next >= 0 ? r_stage.spans + span->next : nullptr;
}

void D_DrawTexturedSpans8(ScreenSpan* spans) { DrawTexturedSpans<8>(spans); }
void D_DrawTexturedSpans16(ScreenSpan* spans) { DrawTexturedSpans<16>(spans); }

// Depth is 1/z scaled by 2^31, of which the upper 16 bits are stored, so 0.5 becomes 0x4000. It
// reads only the zi gradients and needs no texture setup.
void D_WriteSpanDepth(const ScreenSpan* span)
{
    const SpanGradients& g = d_gradients;
    // Kept unsigned so that negative slopes and negative depths add up by wrapping; the casts on
    // storing bring the sign back.
    const uint32_t zStep = uint32_t(ftoi_trunc(g.ziStepU * 2147483648.0f));
    for (; span; span = D_NextSpan(span)) {
        int16_t* dest = d_raster.zRows[span->v];
        if (!dest)
            return;
        dest += span->u;
        const float zi = g.ziOrigin + float(span->v) * g.ziStepV + float(span->u) * g.ziStepU;
        // A near surface gets a constant depth for this span only; the next span steps again.
        uint32_t step = zStep;
        uint32_t value;
        if (zi > 0.5f) {
            value = 0x40000000;
            step = 0;
        } else {
            value = uint32_t(ftoi_trunc(zi * 2147483648.0f));
        }
        // Eight at a time from the span's start value, which the compiler turns into vector
        // stores; the rest one by one.
        const int count = span->count;
        int i = 0;
        for (; i + 8 <= count; i += 8, value += 8 * step)
            for (int j = 0; j < 8; j++)
                dest[i + j] = int16_t(uint16_t((value + uint32_t(j) * step) >> 16));
        for (; i < count; i++, value += step)
            dest[i] = int16_t(uint16_t(value >> 16));
    }
}

void D_DrawTurbulentSpans(const ScreenSpan* span)
{
    constexpr int CYCLE = 128;
    const SpanGradients& g = d_gradients;
    // The phase advances 20 entries a second and repeats after 128, or 6.4 seconds. Lookups add up
    // to 127 more, so the table must hold at least 255 entries.
    const int32_t* turb = r_turbulenceTables[0] + (ftoi_trunc(float(cl.time) * 20) & (CYCLE - 1));
    const float sDivZStep16 = g.sDivZStepU * 16, tDivZStep16 = g.tDivZStepU * 16, ziStep16 = g.ziStepU * 16;
    for (; span; span = D_NextSpan(span)) {
        if (!d_raster.viewBuffer)
            return;
        SpanStart p = StartSpan(span);
        uint8_t* dest = p.dest;
        int count = span->count;
        float sdivz = p.sdivz, tdivz = p.tdivz, zi = p.zi, z = p.z;
        int32_t s = p.s, t = p.t;
        while (count > 0) {
            const int piece = std::min(count, 16);
            count -= piece;
            int32_t snext = s, tnext = t, sstep = 0, tstep = 0;
            if (count) {
                sdivz += sDivZStep16;
                tdivz += tDivZStep16;
                zi += ziStep16;
                z = 65536.0f / zi;
                // The shift below rounds down: a difference of -17 gives step -2, or -32 after 16
                // pixels, 15 too low. Ending at 16 or more keeps the position from going negative.
                snext = std::clamp(TexCoord(g.sAdjust, sdivz, z), 16, g.sExtent);
                tnext = std::clamp(TexCoord(g.tAdjust, tdivz, z), 16, g.tExtent);
                sstep = (snext - s) >> 4;
                tstep = (tnext - t) >> 4;
            } else {
                // The last piece is measured to its own final pixel. With one pixel k is 0, the
                // gradients stay put, and the step stays 0 instead of dividing by zero.
                const float k = float(piece - 1);
                sdivz += g.sDivZStepU * k;
                tdivz += g.tDivZStepU * k;
                zi += g.ziStepU * k;
                z = 65536.0f / zi;
                snext = std::clamp(TexCoord(g.sAdjust, sdivz, z), 16, g.sExtent);
                tnext = std::clamp(TexCoord(g.tAdjust, tdivz, z), 16, g.tExtent);
                if (piece > 1) {
                    sstep = (snext - s) / (piece - 1);
                    tstep = (tnext - t) / (piece - 1);
                }
            }
            // Reduced to one 128-texel cycle, which matches the table's period and is two repeats
            // of the 64-texel image.
            uint32_t ts = uint32_t(s) & ((CYCLE << 16) - 1), tt = uint32_t(t) & ((CYCLE << 16) - 1);
            for (int i = 0; i < piece; i++) {
                // Each axis is displaced by the table entry picked by the other axis, which bends
                // straight rows and columns into waves. The mask by 63 and the shift by 6 require
                // a texture 64 texels wide and high, whatever texelsWidth says.
                const int sturb = int(((ts + uint32_t(turb[(tt >> 16) & (CYCLE - 1)])) >> 16) & 63);
                const int tturb = int(((tt + uint32_t(turb[(ts >> 16) & (CYCLE - 1)])) >> 16) & 63);
                *dest++ = g.texels[(tturb << 6) + sturb];
                ts += uint32_t(sstep);
                tt += uint32_t(tstep);
            }
            s = snext;
            t = tnext;
        }
    }
}
