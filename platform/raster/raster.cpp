// The pipeline of one draw: fetch and transform, assembly, homogeneous clipping, viewport
// mapping, culling, fixed-point edge setup and the per-pixel work. Row spans come from the
// edge functions directly, and every attribute at a pixel is computed from the triangle's
// planes at that pixel, so a pixel's value never depends on where its span started.
#include "platform/raster/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Draws textured, blended and depth-tested triangles in software, in two phases. SrDraw transforms
// and clips vertices, and RasterPolygon turns each polygon into edge functions and attribute
// planes, picks a span routine for its state and queues a job; SrClear queues jobs of its own.
// RunQueue then cuts the rows into bands and runs each band's jobs in order, on the calling thread
// and the workers. Unless SrDefer is on, this happens before the call returns. The queue is global
// and has no lock, so the public calls must come from one thread at a time.
constexpr int kSub = 256;  // sub-pixel steps of the snapped positions
// A convex polygon gains at most one vertex from each clipping plane, so a triangle cut by the
// seven planes has at most ten.
constexpr int kMaxClip = 3 + 7;
// Attribute slots: colour (0..255), fog (eye depth or vertex factor), then u, v per stage.
constexpr int kColor = 0, kFog = 4, kTex = 5;
constexpr int kMaxAttr = kTex + 2 * SR_MAX_STAGES;
constexpr float kGuard = 2.0f;  // x and y are clipped at twice the viewport, the rest is scissored

struct ClipVertex {
    float pos[4];
    float a[kMaxAttr];
};

struct ScreenVertex {
    int64_t fx, fy;  // snapped, 1/256 pixel
    double x, y;     // the same as doubles
    double z, q;     // depth in the viewport range, 1/w
    float a[kMaxAttr];
};

struct Level {
    const uint32_t* texels;
    int w, h;
    int shift;  // this level's coordinates are level 0's >> shift; -1 when the sizes do not halve
};

// One stage's texture as a draw sees it. With needLod false the level of detail makes no
// difference to the result, so the spans skip working it out.
struct Sampler {
    bool present = false;
    int levels = 0;
    Level lv[16];
    int w0 = 1, h0 = 1;
    bool clampU = false, clampV = false;
    SrFilter mag = SrFilter::Point, min = SrFilter::Point, mip = SrFilter::None;
    bool needLod = false;
};

struct StageRun {
    int colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    bool needTex;
    int texAttr;  // attribute slot of its u (v follows), -1 none
};

// The levels and filter for a level of detail (log2 of texels per pixel).
struct Pick {
    int l0, l1;
    uint32_t frac;  // weight of l1, 0..256
    bool linear;
};

// For a perspective triangle the attribute planes hold value / w, which is linear on the screen; a
// reader has to multiply by w to get the value back.
struct Plane {
    double c = 0, dx = 0, dy = 0;  // value at the centre of pixel (x, y) = c + dx x + dy y
    double At(int x, int y) const { return c + dx * x + dy * y; }
};

// What the triangles of one SrDraw call share. st points into the queue's own copy of the state,
// and RunQueue sets it again because growth of that vector moves the copies.
struct Draw {
    const SrState* st;
    SrSurface* target;
    SrDepthBuffer* depth;
    int cx0, cy0, cx1, cy1;  // scissor, inclusive
    int stages;              // active stages, up to the first disabled one
    int nAttr;
    int fogKind;  // 0 none, 1 vertex factor, 2 per-pixel from eye depth
    Sampler smp[SR_MAX_STAGES];
    int texAttrOfStage[SR_MAX_STAGES];
    double zScale;
    uint32_t zMax;
    float vpX, vpY, vpW, vpH, minZ, maxZ;
    uint32_t rec;  // its place in the queue
};

// One polygon ready for its rows. Slots are reused without being wiped, so planes that
// RasterPolygon skips hold old values: the colour planes may be read only when colorConst is
// false, the fog plane only when fogKind is not 0.
struct Tri {
    int64_t eA[4], eB[4], eC[4];  // edge function A px + B py + C, the fill rule folded into C
    int edges;                    // 3, or 4 for a quad
    int y0, y1;                   // rows, inclusive
    bool persp;
    Plane z, q;
    Plane attr[kMaxAttr];
    bool colorConst;
    uint32_t color;
    StageRun run[SR_MAX_STAGES];
    Pick pick[SR_MAX_STAGES];  // per triangle when the mapping is affine
};

// ---- small integer helpers ----

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Both divisions need a positive b. Plain division rounds towards zero, which would misplace
// negative crossings: FloorDiv(-7, 2) is -((7 + 1) / 2) = -4, and CeilDiv(7, 2) is 4.
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Rounded to an integer and clamped, so that a start plus a step times a row's length
// stays far inside int64's range even for a sliver of a triangle.
[[gnu::always_inline]] inline int64_t Fix(double v, double lim = 7.0e13)
{
    // Written as a negated comparison so that NaN lands here too and becomes 0; converting NaN or
    // an out-of-range double to an integer is undefined.
    if (!(v > -lim))
        return v != v ? 0 : int64_t(-lim);
    if (v > lim)
        return int64_t(lim);
    return int64_t(v >= 0 ? v + 0.5 : v - 0.5);
}

// a * b / 255 rounded to nearest without a division. 255 * 255 gives t = 65153; t >> 8 is 254, and
// 65407 >> 8 is 255, so white times white stays white.
[[gnu::always_inline]] inline uint32_t Mul8(uint32_t a, uint32_t b)
{
    uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

[[gnu::always_inline]] inline uint32_t Mul4(uint32_t a, uint32_t b)
{
    return Mul8(a >> 24, b >> 24) << 24 | Mul8((a >> 16) & 255, (b >> 16) & 255) << 16 |
           Mul8((a >> 8) & 255, (b >> 8) & 255) << 8 | Mul8(a & 255, b & 255);
}

// Per channel a + b, saturated: two channels at a time in 16-bit lanes.
[[gnu::always_inline]] inline uint32_t AddSat4(uint32_t a, uint32_t b)
{
    // Each 16-bit lane holds a sum of at most 510, so bit 8 tells that the channel overflowed.
    // Multiplying that bit by 255 fills the low byte: 200 + 100 = 300 = 0x12C becomes 255 after
    // the mask.
    uint32_t rb = (a & 0xFF00FFu) + (b & 0xFF00FFu);
    uint32_t ag = ((a >> 8) & 0xFF00FFu) + ((b >> 8) & 0xFF00FFu);
    rb |= ((rb >> 8) & 0x10001u) * 0xFFu;
    ag |= ((ag >> 8) & 0x10001u) * 0xFFu;
    return (rb & 0xFF00FFu) | (ag & 0xFF00FFu) << 8;
}

// Every channel times one factor of 255, rounded as Mul8 rounds.
[[gnu::always_inline]] inline uint32_t MulScalar4(uint32_t a, uint32_t f)
{
    // The largest lane is 255 * 255 + 128 = 65153, and adding its high byte gives 65407, so
    // nothing carries into the neighbouring channel. ag is left in the high byte of each lane,
    // where alpha and green belong, and needs no shift back.
    uint32_t rb = (a & 0xFF00FFu) * f + 0x800080u;
    uint32_t ag = ((a >> 8) & 0xFF00FFu) * f + 0x800080u;
    rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
    ag = (ag + ((ag >> 8) & 0xFF00FFu)) & 0xFF00FF00u;
    return rb | ag;
}

inline uint32_t Scale4(uint32_t a, uint32_t k)  // a * k per channel, saturated
{
    uint32_t r = 0;
    for (int s = 0; s < 32; s += 8)
        r |= std::min(((a >> s) & 255) * k, 255u) << s;
    return r;
}

// a * f + b * (255 - f) per channel, rounded.
inline uint32_t Mix4(uint32_t a, uint32_t b, uint32_t f)
{
    uint32_t r = 0;
    for (int s = 0; s < 32; s += 8) {
        // The two weights add up to 255, so f = 255 gives exactly a and f = 0 exactly b, and t
        // cannot pass 65153.
        uint32_t t = ((a >> s) & 255) * f + ((b >> s) & 255) * (255 - f) + 128;
        r |= ((t + (t >> 8)) >> 8) << s;
    }
    return r;
}

// Two channels at once: a + (b - a) * f / 256, f 0..256.
[[gnu::always_inline]] inline uint32_t Lerp2(uint32_t a, uint32_t b, uint32_t f)
{
    // The weights add up to 256, so a lane reaches at most 255 * 256 + 128 = 65408 and cannot
    // spill into its neighbour. f = 256 gives b exactly.
    uint32_t g = 256 - f;
    uint32_t rb = (((a & 0xFF00FFu) * g + (b & 0xFF00FFu) * f + 0x800080u) >> 8) & 0xFF00FFu;
    uint32_t ag = (((a >> 8) & 0xFF00FFu) * g + ((b >> 8) & 0xFF00FFu) * f + 0x800080u) & 0xFF00FF00u;
    return rb | ag;
}

[[gnu::always_inline]] inline bool Compare(int func, uint32_t a, uint32_t b)
{
    switch (func) {
    case SR_CMP_NEVER: return false;
    case SR_CMP_LESS: return a < b;
    case SR_CMP_EQUAL: return a == b;
    case SR_CMP_LESSEQUAL: return a <= b;
    case SR_CMP_GREATER: return a > b;
    case SR_CMP_NOTEQUAL: return a != b;
    case SR_CMP_GREATEREQUAL: return a >= b;
    default: return true;
    }
}

// ---- sampling ----

// u * num / den without the product overflowing (a level that does not halve exactly).
inline int64_t ScaleCoord(int64_t u, int num, int den)
{
    // Whole multiples of den are scaled first and the remainder apart: u = 1003, num = 3, den = 5
    // gives 200 * 3 + 3 * 3 / 5 = 601. That equals 1003 * 3 / 5 truncated, but the large part is
    // divided before it grows.
    return u / den * num + u % den * num / den;
}

// Four neighbouring texels (p[0], p[1] and the row below) weighted by fu, fv of 256: the
// same sums as Lerp2 across, then down, four channels at once where the machine can.
[[gnu::always_inline]] inline uint32_t Bilinear(const uint32_t* p, int w, uint32_t fu, uint32_t fv)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i top, bottom;
    {
        int64_t t, b;
        std::memcpy(&t, p, 8);
        std::memcpy(&b, p + w, 8);
        top = _mm_unpacklo_epi8(_mm_cvtsi64_si128(t), zero);
        bottom = _mm_unpacklo_epi8(_mm_cvtsi64_si128(b), zero);
    }
    const __m128i wu = _mm_unpacklo_epi64(_mm_set1_epi16(short(256 - fu)), _mm_set1_epi16(short(fu)));
    // The low 16 bits of the product are enough, as 255 * 256 = 65280 still fits an unsigned lane.
    // The weights of a pair add up to 256, so the sum plus rounding stays at 65408 or less.
    top = _mm_mullo_epi16(top, wu);
    bottom = _mm_mullo_epi16(bottom, wu);
    const __m128i half = _mm_set1_epi16(0x80);
    // Shifting the register right by 8 bytes brings the right texel's channels down beside the
    // left texel's, so one add finishes the horizontal blend; only the low four lanes matter
    // afterwards.
    top = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(top, _mm_srli_si128(top, 8)), half), 8);
    bottom = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(bottom, _mm_srli_si128(bottom, 8)), half), 8);
    const __m128i wv = _mm_unpacklo_epi64(_mm_set1_epi16(short(256 - fv)), _mm_set1_epi16(short(fv)));
    __m128i both = _mm_mullo_epi16(_mm_unpacklo_epi64(top, bottom), wv);
    both = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(both, _mm_srli_si128(both, 8)), half), 8);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(both, both)));
#else
    return Lerp2(Lerp2(p[0], p[1], fu), Lerp2(p[w], p[w + 1], fu), fv);
#endif
}


[[gnu::always_inline]] inline int Address(int64_t i, int size, bool clamp)
{
    if (clamp)
        return int(std::clamp<int64_t>(i, 0, size - 1));
    // The mask also wraps negative coordinates, as the low bits of a two's complement number
    // repeat: -1 & 7 is 7. Other sizes need the remainder corrected: -1 % 6 is -1 and becomes 5.
    if ((size & (size - 1)) == 0)
        return int(i & (size - 1));
    int64_t m = i % size;
    return int(m < 0 ? m + size : m);
}

// u, v: this level's texel units with 16 fraction bits. Texels inside the level are read
// directly; only the edges go through the addressing modes.
[[gnu::always_inline]] inline uint32_t SampleTexels(const uint32_t* texels, int w, int h, bool clampU, bool clampV,
                                                    int64_t u, int64_t v, bool linear)
{
    if (!linear) {
        int64_t iu = u >> 16, iv = v >> 16;
        if (uint64_t(iu) < uint64_t(w) && uint64_t(iv) < uint64_t(h))
            return texels[size_t(iv) * size_t(w) + size_t(iu)];
        int x = Address(iu, w, clampU), y = Address(iv, h, clampV);
        return texels[size_t(y) * size_t(w) + size_t(x)];
    }
    // Texel centres lie at half units, so half a texel is taken off first. At u = 2.5 the whole
    // part becomes 2 with no fraction, and the result is texel 2 alone.
    u -= 0x8000;
    v -= 0x8000;
    int64_t iu = u >> 16, iv = v >> 16;
    uint32_t fu = uint32_t((u >> 8) & 255), fv = uint32_t((v >> 8) & 255);
    // The comparison with w - 1 and h - 1 leaves room for the right and lower neighbours. A level
    // one texel wide never passes and takes the addressed path.
    if (uint64_t(iu) < uint64_t(w - 1) && uint64_t(iv) < uint64_t(h - 1))
        return Bilinear(texels + size_t(iv) * size_t(w) + size_t(iu), w, fu, fv);
    int x0 = Address(iu, w, clampU), x1 = Address(iu + 1, w, clampU);
    const uint32_t* r0 = texels + size_t(Address(iv, h, clampV)) * size_t(w);
    const uint32_t* r1 = texels + size_t(Address(iv + 1, h, clampV)) * size_t(w);
    // Small textures (lightmaps) sample here often: the four texels side by side.
    const uint32_t quad[4] = {r0[x0], r0[x1], r1[x0], r1[x1]};
    return Bilinear(quad, 2, fu, fv);
}

[[gnu::always_inline]] inline uint32_t SampleLevel(const Sampler& s, const Level& l, int64_t u, int64_t v,
                                                   bool linear)
{
    return SampleTexels(l.texels, l.w, l.h, s.clampU, s.clampV, u, v, linear);
}

// Coordinates arrive in level 0 texels and are brought down to the level read. The shift equals
// the level number where the sizes halve, so 12.0 on level 0 is 3.0 on level 2.
[[gnu::always_inline]] inline uint32_t SampleAt(const Sampler& s, int level, int64_t u0, int64_t v0, bool linear)
{
    const Level& l = s.lv[level];
    int64_t u = u0, v = v0;
    if (level > 0) {
        if (l.shift >= 0) {
            u >>= l.shift;
            v >>= l.shift;
        } else {
            u = ScaleCoord(u, l.w, s.w0);
            v = ScaleCoord(v, l.h, s.h0);
        }
    }
    return SampleLevel(s, l, u, v, linear);
}

[[gnu::always_inline]] inline Pick Resolve(const Sampler& s, float lod)
{
    // At most one texel per pixel means magnification, which reads level 0 with the mag filter.
    // The negated comparison sends NaN the same way.
    if (!(lod > 0))
        return {0, 0, 0, s.mag == SrFilter::Linear};
    bool linear = s.min == SrFilter::Linear;
    if (s.mip == SrFilter::None || s.levels == 1)
        return {0, 0, 0, linear};
    if (s.mip == SrFilter::Point) {
        // The nearest level: 1.4 picks level 1 and 1.5 picks level 2, but never past the last
        // level prepared.
        int l = std::min(int(lod + 0.5f), s.levels - 1);
        return {l, l, 0, linear};
    }
    int l0 = int(lod);
    if (l0 >= s.levels - 1)
        return {s.levels - 1, s.levels - 1, 0, linear};
    // A level of detail of 1.25 gives levels 1 and 2 with frac = 64, a quarter of level 2.
    return {l0, l0 + 1, std::min(uint32_t((lod - float(l0)) * 256.0f), 256u), linear};
}

// u0, v0 in level 0's texels (16 fraction bits).
[[gnu::always_inline]] inline uint32_t Sample(const Sampler& s, const Pick& p, int64_t u0, int64_t v0)
{
    // White is the neutral value: a stage that modulates with no texture bound keeps its other
    // argument.
    if (!s.present)
        return 0xFFFFFFFFu;
    uint32_t a = SampleAt(s, p.l0, u0, v0, p.linear);
    if (p.frac == 0)
        return a;
    return Lerp2(a, SampleAt(s, p.l1, u0, v0, p.linear), p.frac);
}

float LodOf(double dudx, double dvdx, double dudy, double dvdy)
{
    // Compares squared texel steps along x and y; the factor of a half before log2 takes the root.
    // Four texels per pixel give rho2 = 16, log2 = 4 and so level 2.
    double rho2 = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy);
    if (!(rho2 > 0))
        return 0;
    return float(0.5 * std::log2(rho2));
}

// ---- stage combiner ----

inline uint32_t Argument(int arg, uint32_t diffuse, uint32_t current, uint32_t texel, uint32_t factor)
{
    uint32_t v;
    // The low four bits choose the source; SR_ARG_COMPLEMENT is a flag tested apart from them that
    // turns each channel c into 255 - c.
    switch (arg & 0xF) {
    case SR_ARG_CURRENT: v = current; break;
    case SR_ARG_TEXTURE: v = texel; break;
    case SR_ARG_TFACTOR: v = factor; break;
    default: v = diffuse; break;
    }
    return (arg & SR_ARG_COMPLEMENT) ? ~v : v;
}

inline uint32_t Operate(int op, uint32_t a1, uint32_t a2, uint32_t texel)
{
    switch (op) {
    case SR_OP_SELECTARG1: return a1;
    case SR_OP_SELECTARG2: return a2;
    case SR_OP_MODULATE: return Mul4(a1, a2);
    case SR_OP_MODULATE2X: return Scale4(Mul4(a1, a2), 2);
    case SR_OP_MODULATE4X: return Scale4(Mul4(a1, a2), 4);
    case SR_OP_ADD: return AddSat4(a1, a2);
    case SR_OP_BLENDTEXTUREALPHA: return Mix4(a1, a2, texel >> 24);
    default: return a1;
    }
}

inline uint32_t Combine(const StageRun& r, uint32_t diffuse, uint32_t current, uint32_t texel, uint32_t factor)
{
    uint32_t c = Operate(r.colorOp, Argument(r.colorArg1, diffuse, current, texel, factor),
                         Argument(r.colorArg2, diffuse, current, texel, factor), texel);
    // With the alpha operation disabled, the alpha that came into the stage passes through.
    uint32_t a = current;
    if (r.alphaOp != SR_OP_DISABLE)
        a = Operate(r.alphaOp, Argument(r.alphaArg1, diffuse, current, texel, factor),
                    Argument(r.alphaArg2, diffuse, current, texel, factor), texel);
    return (c & 0x00FFFFFFu) | (a & 0xFF000000u);
}

// ---- blending ----

inline uint32_t Factor(int f, uint32_t src, uint32_t dst)
{
    switch (f) {
    case SR_BLEND_ZERO: return 0;
    case SR_BLEND_SRCCOLOR: return src;
    case SR_BLEND_INVSRCCOLOR: return ~src;
    // Multiplying by 0x01010101 copies the alpha byte into all four channels: 0x80 becomes
    // 0x80808080.
    case SR_BLEND_SRCALPHA: return (src >> 24) * 0x01010101u;
    case SR_BLEND_INVSRCALPHA: return (255 - (src >> 24)) * 0x01010101u;
    case SR_BLEND_DESTALPHA: return (dst >> 24) * 0x01010101u;
    case SR_BLEND_INVDESTALPHA: return (255 - (dst >> 24)) * 0x01010101u;
    case SR_BLEND_DESTCOLOR: return dst;
    case SR_BLEND_INVDESTCOLOR: return ~dst;
    // Alpha's own factor is 1 here; the colours get the smaller of the source alpha and what the
    // target's alpha lacks to 255.
    case SR_BLEND_SRCALPHASAT: return 0xFF000000u | std::min(src >> 24, 255 - (dst >> 24)) * 0x010101u;
    default: return 0xFFFFFFFFu;
    }
}

// c times a blend factor: one factor for all channels where it is an alpha, else per channel.
[[gnu::always_inline]] inline uint32_t Weigh(int f, uint32_t c, uint32_t src, uint32_t dst)
{
    switch (f) {
    case SR_BLEND_ZERO: return 0;
    case SR_BLEND_ONE: return c;
    case SR_BLEND_SRCALPHA: return MulScalar4(c, src >> 24);
    case SR_BLEND_INVSRCALPHA: return MulScalar4(c, 255 - (src >> 24));
    case SR_BLEND_DESTALPHA: return MulScalar4(c, dst >> 24);
    case SR_BLEND_INVDESTALPHA: return MulScalar4(c, 255 - (dst >> 24));
    default: return Mul4(c, Factor(f, src, dst));
    }
}

[[gnu::always_inline]] inline uint32_t BlendPixel(int sf, int df, uint32_t src, uint32_t dst)
{
    if (sf == SR_BLEND_ONE && df == SR_BLEND_ZERO)
        return src;
    return AddSat4(Weigh(sf, src, src, dst), Weigh(df, dst, src, dst));
}

inline uint32_t FogPixel(uint32_t c, uint32_t fogColor, uint32_t f)
{
    // f is the share of the pixel's own colour: 255 leaves it clear of fog and 0 gives pure fog
    // colour. The pixel's alpha is put back, as the alpha test and blending use it later.
    return (Mix4(c, fogColor, f) & 0x00FFFFFFu) | (c & 0xFF000000u);
}

float FogFactor(const SrState& st, int mode, float d)
{
    switch (mode) {
    case SR_FOG_LINEAR:
        // Start 10 and end 20 give 0.5 at distance 15. Nearer than the start the result exceeds 1
        // and past the end it is negative, so callers clamp it. Equal start and end would divide
        // by zero and become a step instead.
        return st.fogEnd == st.fogStart ? (d < st.fogEnd ? 1.0f : 0.0f)
                                        : (st.fogEnd - d) / (st.fogEnd - st.fogStart);
    case SR_FOG_EXP: return std::exp(-st.fogDensity * d);
    case SR_FOG_EXP2: return std::exp(-(st.fogDensity * d) * (st.fogDensity * d));
    default: return 1.0f;
    }
}

uint32_t FogByte(float f) { return uint32_t(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); }

uint32_t ColorByte(double v) { return uint32_t(std::clamp(v, 0.0, 255.0) + 0.5); }

// ---- spans ----

// Walks the pixels inside the three edges row by row: each edge's crossing is kept as an
// exact quotient and remainder, so a row costs no division.
struct EdgeWalk {
    int n;
    int kind[4];  // 1 lower bound, -1 upper bound, 0 constant (the row is in or out)
    // With e0 as the edge value at x = 0, a lower bound keeps -e0 = q * s - r and an upper bound
    // e0 = q * s + r, with 0 <= r < s in both. dq and dr are the same split of one row's change.
    // For kind 0, q holds the edge value itself.
    int64_t q[4], r[4], s[4], dq[4], dr[4];
    bool out[4];
};

void StartWalk(const Tri& t, int y, EdgeWalk* w)
{
    int64_t py = int64_t(y) * kSub + kSub / 2;
    w->n = t.edges;
    for (int e = 0; e < t.edges; e++) {
        // e0 is the edge value at the centre of pixel 0 of this row, hence the half-pixel terms in
        // both directions.
        int64_t e0 = t.eB[e] * py + t.eC[e] + t.eA[e] * (kSub / 2);  // at x = 0
        int64_t step = t.eA[e] * kSub, rowStep = t.eB[e] * kSub;
        w->out[e] = false;
        if (step > 0) {
            // First x with e0 + step x >= 0: ceil(-e0 / step) = q, -e0 = q step - r.
            w->kind[e] = 1;
            w->s[e] = step;
            w->q[e] = CeilDiv(-e0, step);
            w->r[e] = w->q[e] * step + e0;
            // With step 5 and e0 = -12, q = 3 and r = 3. A row change of -7 gives dn = 7, dq = 1
            // and dr = 2, so the next row has q = 4 and r = 1, the ceiling of 19 / 5.
            int64_t dn = -rowStep;
            w->dq[e] = dn == 0 ? 0 : FloorDiv(dn, step);
            w->dr[e] = dn - w->dq[e] * step;
        } else if (step < 0) {
            // Last x with e0 + step x >= 0: floor(e0 / -step) = q, e0 = q (-step) + r.
            w->kind[e] = -1;
            w->s[e] = -step;
            w->q[e] = FloorDiv(e0, -step);
            w->r[e] = e0 - w->q[e] * -step;
            // With step -5 and e0 = 12, q = 2 and r = 2. A row change of 4 gives dq = 0 and dr =
            // 4; in NextRow r reaches 6, wraps to 1 and q becomes 3, the floor of 16 / 5.
            w->dq[e] = rowStep == 0 ? 0 : FloorDiv(rowStep, -step);
            w->dr[e] = rowStep - w->dq[e] * -step;
        } else {
            w->kind[e] = 0;
            w->out[e] = e0 < 0;
            w->q[e] = e0;
            w->dq[e] = rowStep;
        }
    }
}

void NextRow(EdgeWalk* w)
{
    for (int e = 0; e < w->n; e++) {
        if (w->kind[e] == 1) {
            w->q[e] += w->dq[e];
            w->r[e] -= w->dr[e];
            // dr is below s, so one correction brings r back into its range and no loop is needed.
            if (w->r[e] < 0) {
                w->r[e] += w->s[e];
                w->q[e]++;
            }
        } else if (w->kind[e] == -1) {
            w->q[e] += w->dq[e];
            w->r[e] += w->dr[e];
            if (w->r[e] >= w->s[e]) {
                w->r[e] -= w->s[e];
                w->q[e]++;
            }
        } else {
            w->q[e] += w->dq[e];
            w->out[e] = w->q[e] < 0;
        }
    }
}

// The span is the overlap of the scissor and every edge's bound. A triangle thinner than a pixel
// can leave lo past hi, a row with no pixels; xl and xr are then left untouched.
bool RowSpan(const EdgeWalk& w, int cx0, int cx1, int* xl, int* xr)
{
    int64_t lo = cx0, hi = cx1;
    for (int e = 0; e < w.n; e++) {
        if (w.kind[e] == 1)
            lo = std::max(lo, w.q[e]);
        else if (w.kind[e] == -1)
            hi = std::min(hi, w.q[e]);
        else if (w.out[e])
            return false;
    }
    if (lo > hi)
        return false;
    *xl = int(lo);
    *xr = int(hi);
    return true;
}

using SpanFn = void (*)(const Draw&, const Tri&, int, int);

// Calls f(y, xl, xr) for every row of the triangle between first and last that has pixels.
template <class F>
[[gnu::always_inline]] inline void ForEachSpan(const Draw& d, const Tri& t, int first, int last, F&& f)
{
    // The row step sits in the loop header, so rows without pixels advance the walk as well.
    // StartWalk accepts any first row, which lets a band begin in the middle of a triangle.
    EdgeWalk walk;
    StartWalk(t, first, &walk);
    for (int y = first; y <= last; y++, NextRow(&walk)) {
        int xl, xr;
        if (RowSpan(walk, d.cx0, d.cx1, &xl, &xr))
            f(y, xl, xr);
    }
}

// The common 2-D row: an affine texture from one level, taken as it is or times a constant
// colour, alpha-tested and maybe blended into a 32-bit target, without depth or fog.
template <bool Linear, bool Modulate>
void TextureRow(const Draw& d, const Tri& t, uint32_t* row, int xl, int xr, int64_t u0, int64_t v0, int64_t du,
                int64_t dv)
{
    // Everything in locals: the stores into the row could otherwise alias it.
    const SrState& st = *d.st;
    const Sampler& smp = d.smp[0];
    const int level = t.pick[0].l0;
    const Level& l = smp.lv[level];
    const uint32_t* texels = l.texels;
    const int w = l.w, h = l.h, w0 = smp.w0, h0 = smp.h0;
    const bool clampU = smp.clampU, clampV = smp.clampV;
    const int shift = level == 0 ? 0 : l.shift;
    const bool alphaTest = st.alphaTest;
    const int alphaFunc = st.alphaFunc;
    const uint32_t alphaRef = uint32_t(st.alphaRef);
    const int srcBlend = st.srcBlend, dstBlend = st.dstBlend;
    const bool blend = st.blend && !(srcBlend == SR_BLEND_ONE && dstBlend == SR_BLEND_ZERO);
    const uint32_t color = t.color;
    for (int x = xl; x <= xr; x++) {
        int64_t i = x - xl;
        int64_t u = u0 + du * i, v = v0 + dv * i;
        if (shift > 0) {
            u >>= shift;
            v >>= shift;
        } else if (shift < 0) {
            u = ScaleCoord(u, w, w0);
            v = ScaleCoord(v, h, h0);
        }
        uint32_t c = SampleTexels(texels, w, h, clampU, clampV, u, v, Linear);
        if (Modulate)
            c = Mul4(c, color);
        // Text and holes in pictures make the test unpredictable: select, do not branch.
        bool pass = !alphaTest || Compare(alphaFunc, c >> 24, alphaRef);
        // The target is read even when the pixel fails, so that the store below can write back the
        // old value.
        uint32_t old = row[x];
        if (blend)
            c = BlendPixel(srcBlend, dstBlend, c, old);
        row[x] = pass ? c : old;
    }
}

// Sets modulate only when it finds a product and never clears it, so the caller has to start it at
// false. Exact comparison of the arguments rejects complemented ones. CURRENT counts as DIFFUSE
// because the callers ask about the first stage, where the two are equal.
bool IsTextureOnly(int op, int a1, int a2, bool* modulate)
{
    if (op == SR_OP_SELECTARG1 && a1 == SR_ARG_TEXTURE)
        return true;
    if (op == SR_OP_MODULATE && ((a1 == SR_ARG_TEXTURE && (a2 == SR_ARG_DIFFUSE || a2 == SR_ARG_CURRENT)) ||
                                 (a2 == SR_ARG_TEXTURE && (a1 == SR_ARG_DIFFUSE || a1 == SR_ARG_CURRENT)))) {
        *modulate = true;
        return true;
    }
    return false;
}

// Persp: attributes divided by w; NS: 0 stages, 1 stage, 2 any number; Fast: a 32-bit target.
template <bool Persp, int NS, bool Depth, bool Blend, bool Fast>
void DrawRows(const Draw& d, const Tri& t, int rowFirst, int rowLast)
{
    const SrState& st = *d.st;
    SrSurface& target = *d.target;
    const int bpp = SrFormatBytes(target.format);
    const int nStages = NS == 0 ? 0 : NS == 1 ? 1 : d.stages;
    const bool alphaTest = st.alphaTest;
    const bool zWrite = st.zWrite;
    const uint32_t fogColor = st.fogColor;
    const int fogKind = d.fogKind;
    int64_t tu[SR_MAX_STAGES] = {}, tv[SR_MAX_STAGES] = {}, du[SR_MAX_STAGES] = {}, dv[SR_MAX_STAGES] = {};
    // Both colour and alpha from the texture alone (or times a constant colour): the short row.
    bool modulate = false;
    bool textureRow = !Persp && NS == 1 && !Depth && Fast && !fogKind && t.colorConst && t.run[0].texAttr >= 0 &&
                      d.smp[0].present && t.pick[0].frac == 0 &&
                      IsTextureOnly(t.run[0].colorOp, t.run[0].colorArg1, t.run[0].colorArg2, &modulate);
    if (textureRow) {
        bool alphaModulate = false;
        // The short row multiplies all four channels or none, so colour and alpha have to agree on
        // whether the constant takes part.
        if (!IsTextureOnly(t.run[0].alphaOp, t.run[0].alphaArg1, t.run[0].alphaArg2, &alphaModulate) ||
            alphaModulate != modulate)
            textureRow = false;
    }
    // A constant colour blended over the target, its own share independent of the target.
    const uint32_t solid = t.color;
    // These source factors do not read the target, so the source's share is the same for the whole
    // polygon and is worked out once. The alpha test also has one answer here, since the alpha is
    // constant.
    const bool solidRow = !Persp && NS == 0 && !Depth && Fast && Blend && !fogKind && t.colorConst &&
                          !(alphaTest && !Compare(st.alphaFunc, solid >> 24, uint32_t(st.alphaRef))) &&
                          (st.srcBlend == SR_BLEND_ZERO || st.srcBlend == SR_BLEND_ONE ||
                           st.srcBlend == SR_BLEND_SRCALPHA || st.srcBlend == SR_BLEND_INVSRCALPHA ||
                           st.srcBlend == SR_BLEND_SRCCOLOR || st.srcBlend == SR_BLEND_INVSRCCOLOR);
    const uint32_t solidShare = solidRow ? Weigh(st.srcBlend, solid, solid, 0) : 0;
    if (NS == 0 && alphaTest && t.colorConst && !Compare(st.alphaFunc, solid >> 24, uint32_t(st.alphaRef)))
        return;  // every pixel of it is tested away
    EdgeWalk walk;
    StartWalk(t, rowFirst, &walk);
    for (int y = rowFirst; y <= rowLast; y++, NextRow(&walk)) {
        int xl, xr;
        if (!RowSpan(walk, d.cx0, d.cx1, &xl, &xr))
            continue;
        uint8_t* row = target.Row(y);
        uint32_t* zrow = Depth ? d.depth->values.data() + size_t(y) * size_t(d.depth->width) : nullptr;
        int64_t z0 = 0, dz = 0;
        if (Depth) {
            // Depth carries 16 fraction bits: 1.0 on a 32-bit buffer is about 2.8e14, beyond the
            // default limit of Fix, so about twice that is allowed here.
            z0 = Fix(t.z.At(xl, y) * d.zScale, 5.6e14);
            dz = Fix(t.z.dx * d.zScale, 5.6e14);
        }
        int64_t c0[4] = {}, dc[4] = {};
        // Affine colours step with 16 fraction bits; perspective ones have to be multiplied by w
        // at each pixel and are worked out there.
        if (!Persp && !t.colorConst)
            for (int k = 0; k < 4; k++) {
                c0[k] = Fix(t.attr[kColor + k].At(xl, y) * 65536.0);
                dc[k] = Fix(t.attr[kColor + k].dx * 65536.0);
            }
        if (!Persp)
            for (int s = 0; s < nStages; s++) {
                int a = t.run[s].texAttr;
                if (a < 0)
                    continue;
                double su = 65536.0 * d.smp[s].w0, sv = 65536.0 * d.smp[s].h0;
                tu[s] = Fix(t.attr[a].At(xl, y) * su);
                tv[s] = Fix(t.attr[a + 1].At(xl, y) * sv);
                du[s] = Fix(t.attr[a].dx * su);
                dv[s] = Fix(t.attr[a + 1].dx * sv);
            }
        if (solidRow) {
            // One colour over the row: only the target's share changes from pixel to pixel.
            auto* out = reinterpret_cast<uint32_t*>(row);
            for (int x = xl; x <= xr; x++)
                out[x] = AddSat4(solidShare, Weigh(st.dstBlend, out[x], solid, out[x]));
            continue;
        }
        if (textureRow) {
            auto* out = reinterpret_cast<uint32_t*>(row);
            if (t.pick[0].linear)
                (modulate ? TextureRow<true, true> : TextureRow<true, false>)(d, t, out, xl, xr, tu[0], tv[0], du[0], dv[0]);
            else
                (modulate ? TextureRow<false, true> : TextureRow<false, false>)(d, t, out, xl, xr, tu[0], tv[0], du[0], dv[0]);
            continue;
        }
        const double qRow = t.q.c + t.q.dy * y;
        // Perspective in blocks of 8 pixels: w exact at both ends of a block and linear
        // between, the level of detail once per block and stage.
        double wBlock = 1, dwBlock = 0;
        int blockX = xl;
        Pick blockPick[SR_MAX_STAGES] = {};
        for (int x = xl; x <= xr; x++) {
            const int i = x - xl;
            // i is 0 at the first pixel of a row, so wBlock and blockPick are set before anything
            // reads them.
            if (Persp && (i & 7) == 0) {
                int last = std::min(x + 7, xr);
                // The floor of 1e-30 keeps the division finite should rounding take 1/w to zero or
                // below.
                wBlock = 1.0 / std::max(qRow + t.q.dx * x, 1e-30);
                double wLast = 1.0 / std::max(qRow + t.q.dx * last, 1e-30);
                // A block of a single pixel has no second end, and last - x would be a division by
                // zero.
                dwBlock = last > x ? (wLast - wBlock) / double(last - x) : 0.0;
                blockX = x;
                for (int s = 0; s < nStages; s++) {
                    const Sampler& smp = d.smp[s];
                    const StageRun& r = t.run[s];
                    blockPick[s] = t.pick[s];
                    if (!r.needTex || r.texAttr < 0 || !smp.needLod)
                        continue;
                    const Plane& pu = t.attr[r.texAttr];
                    const Plane& pv = t.attr[r.texAttr + 1];
                    double un = pu.At(x, y) * wBlock, vn = pv.At(x, y) * wBlock;
                    // The quotient rule for u = U / Q: du/dx = (dU/dx - u dQ/dx) / Q, with wBlock
                    // as 1 / Q. Multiplying by the texture's size turns it into texels per pixel.
                    blockPick[s] = Resolve(smp, LodOf((pu.dx - un * t.q.dx) * wBlock * smp.w0,
                                                      (pv.dx - vn * t.q.dx) * wBlock * smp.h0,
                                                      (pu.dy - un * t.q.dy) * wBlock * smp.w0,
                                                      (pv.dy - vn * t.q.dy) * wBlock * smp.h0));
                }
            }
            uint32_t zv = 0;
            if (Depth) {
                int64_t zf = (z0 + dz * i + 0x8000) >> 16;
                zv = uint32_t(std::clamp<int64_t>(zf, 0, d.zMax));
                // Tested before any texture work, as a hidden pixel needs none. The value is
                // stored only after the alpha test, so a pixel tested away leaves no depth behind.
                if (!Compare(st.zFunc, zv, zrow[x]))
                    continue;
            }
            const double w = Persp ? wBlock + dwBlock * (x - blockX) : 1.0;
            uint32_t diffuse = t.color;
            if (!t.colorConst) {
                if (Persp) {
                    diffuse = ColorByte(t.attr[kColor + 3].At(x, y) * w) << 24 |
                              ColorByte(t.attr[kColor].At(x, y) * w) << 16 |
                              ColorByte(t.attr[kColor + 1].At(x, y) * w) << 8 |
                              ColorByte(t.attr[kColor + 2].At(x, y) * w);
                } else {
                    uint32_t ch[4];
                    for (int k = 0; k < 4; k++)
                        ch[k] = uint32_t(std::clamp<int64_t>((c0[k] + dc[k] * i + 0x8000) >> 16, 0, 255));
                    diffuse = ch[3] << 24 | ch[0] << 16 | ch[1] << 8 | ch[2];
                }
            }
            uint32_t cur = diffuse;
            for (int s = 0; s < nStages; s++) {
                const StageRun& r = t.run[s];
                uint32_t texel = 0xFFFFFFFFu;
                if (r.needTex) {
                    // A vertex without this stage's coordinates reads texel (0, 0).
                    const Sampler& smp = d.smp[s];
                    int64_t u = 0, v = 0;
                    Pick pick = Persp ? blockPick[s] : t.pick[s];
                    if (r.texAttr < 0) {
                    } else if (Persp) {
                        u = Fix(t.attr[r.texAttr].At(x, y) * w * 65536.0 * smp.w0);
                        v = Fix(t.attr[r.texAttr + 1].At(x, y) * w * 65536.0 * smp.h0);
                    } else {
                        u = tu[s] + du[s] * i;
                        v = tv[s] + dv[s] * i;
                    }
                    texel = Sample(smp, pick, u, v);
                }
                if (NS == 1 && r.colorOp == SR_OP_SELECTARG1 && r.colorArg1 == SR_ARG_TEXTURE &&
                    r.alphaOp == SR_OP_SELECTARG1 && r.alphaArg1 == SR_ARG_TEXTURE)
                    cur = texel;
                else
                    cur = Combine(r, diffuse, cur, texel, st.textureFactor);
            }
            if (fogKind) {
                double f = t.attr[kFog].At(x, y) * w;
                uint32_t fb = fogKind == 1 ? FogByte(float(f)) : FogByte(FogFactor(st, st.fogTableMode, float(f)));
                cur = FogPixel(cur, fogColor, fb);
            }
            if (alphaTest && !Compare(st.alphaFunc, cur >> 24, uint32_t(st.alphaRef)))
                continue;
            if (Depth && zWrite)
                zrow[x] = zv;
            if (Fast) {
                auto* p = reinterpret_cast<uint32_t*>(row) + x;
                if (Blend)
                    cur = BlendPixel(st.srcBlend, st.dstBlend, cur, *p);
                *p = cur;
            } else {
                uint8_t* p = row + size_t(x) * size_t(bpp);
                if (Blend)
                    cur = BlendPixel(st.srcBlend, st.dstBlend, cur, SrUnpack(target.format, p));
                SrPack(target.format, p, cur);
            }
        }
    }
}

// Per channel a * b / 255, rounded as Mul4 rounds, four channels at once.
[[gnu::always_inline]] inline uint32_t Mul4Fast(uint32_t a, uint32_t b)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(a)), zero);
    __m128i y = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(b)), zero);
    // The largest value is 255 * 255 + 128 + 254 = 65407, which fits a 16-bit lane only as
    // unsigned, so the shifts have to be logical ones.
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), _mm_set1_epi16(128));
    t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(t, t)));
#else
    return Mul4(a, b);
#endif
}

// One stage's texture coordinates over the block bx..last of row y, where 1/q is wa and wb
// at the ends: exact there and stepped linearly between, with the block's level of detail.
struct StageBlock {
    int64_t u, v, du, dv;
    Pick pick;
};

[[gnu::always_inline]] inline StageBlock BlockOfStage(const Sampler& smp, const Plane& pu, const Plane& pv,
                                                      const Plane& pq, const Pick& pick, int y, int bx, int last,
                                                      double wa, double wb)
{
    const double su = 65536.0 * smp.w0, sv = 65536.0 * smp.h0;
    const double uRow = pu.c + pu.dy * y, vRow = pv.c + pv.dy * y;
    const double una = uRow + pu.dx * bx, vna = vRow + pv.dx * bx;
    StageBlock b{Fix(una * wa * su), Fix(vna * wa * sv), 0, 0, pick};
    if (const int n = last - bx; n > 0) {
        // The division truncates, so at the last pixel the stepped value is off by fewer than 7
        // units of 1/65536 texel.
        b.du = (Fix((uRow + pu.dx * last) * wb * su) - b.u) / n;
        b.dv = (Fix((vRow + pv.dx * last) * wb * sv) - b.v) / n;
    }
    if (smp.needLod)
        b.pick = Resolve(smp, LodOf((pu.dx - una * wa * pq.dx) * wa * smp.w0, (pv.dx - vna * wa * pq.dx) * wa * smp.h0,
                                    (pu.dy - una * wa * pq.dy) * wa * smp.w0, (pv.dy - vna * wa * pq.dy) * wa * smp.h0));
    return b;
}

// The world's rows: perspective-correct, one texture stage (maybe times a constant colour),
// depth-tested, no fog. Texture coordinates are exact at both ends of each block of 8
// pixels and stepped linearly between: one division per block, none per pixel. Blend: 0
// none, 1 the lightmap's destination colour / source colour pair, 2 any other.
template <bool Modulate, int Blend, bool LessEqual>
void WorldRows(const Draw& d, const Tri& t, int rowFirst, int rowLast)
{
    const SrState& st = *d.st;
    const Sampler& smp = d.smp[0];
    const StageRun& r = t.run[0];
    const Plane pu = t.attr[r.texAttr], pv = t.attr[r.texAttr + 1], pq = t.q;
    const int zFunc = st.zFunc;
    const bool zWrite = st.zWrite;
    const bool alphaTest = st.alphaTest;
    const int alphaFunc = st.alphaFunc;
    const uint32_t alphaRef = uint32_t(st.alphaRef);
    const int srcBlend = st.srcBlend, dstBlend = st.dstBlend;
    const uint32_t color = t.color;
    const uint32_t zMax = d.zMax;
    SrSurface& target = *d.target;
    SrDepthBuffer& depth = *d.depth;
    ForEachSpan(d, t, rowFirst, rowLast, [&](int y, int xl, int xr) {
        auto* out = reinterpret_cast<uint32_t*>(target.Row(y));
        uint32_t* zrow = depth.values.data() + size_t(y) * size_t(depth.width);
        const int64_t z0 = Fix(t.z.At(xl, y) * d.zScale, 5.6e14), dz = Fix(t.z.dx * d.zScale, 5.6e14);
        const double qRow = pq.c + pq.dy * y;
        for (int bx = xl; bx <= xr; bx += 8) {
            const int last = std::min(bx + 7, xr);
            const double wa = 1.0 / std::max(qRow + pq.dx * bx, 1e-30);
            // Taken at the block's own last pixel, not at the next block's first, so nothing is
            // evaluated past the span, where 1/w could reach zero.
            const double wb = 1.0 / std::max(qRow + pq.dx * last, 1e-30);
            const StageBlock b = BlockOfStage(smp, pu, pv, pq, t.pick[0], y, bx, last, wa, wb);
            const Pick pick = b.pick;
            const int64_t du = b.du, dv = b.dv;
            int64_t z = z0 + dz * (bx - xl) + 0x8000, u = b.u, v = b.v;
            // All steps are in the loop header: a pixel that fails a test leaves through continue
            // and must still advance z, u and v.
            for (int x = bx; x <= last; x++, z += dz, u += du, v += dv) {
                const uint32_t zv = uint32_t(std::clamp<int64_t>(z >> 16, 0, zMax));
                if (LessEqual ? !(zv <= zrow[x]) : !Compare(zFunc, zv, zrow[x]))
                    continue;
                uint32_t c = Sample(smp, pick, u, v);
                if (Modulate)
                    c = Mul4Fast(c, color);
                if (alphaTest && !Compare(alphaFunc, c >> 24, alphaRef))
                    continue;
                if (zWrite)
                    zrow[x] = zv;
                if (Blend == 1) {
                    // Source times target plus target times source is twice one product. Two
                    // values of 128 give m = 64 and a result of 128; anything over 255 saturates.
                    uint32_t m = Mul4Fast(c, out[x]);
                    c = AddSat4(m, m);
                } else if (Blend == 2) {
                    c = BlendPixel(srcBlend, dstBlend, c, out[x]);
                }
                out[x] = c;
            }
        }
    });
}

// The world's rows with a texture and a lightmap on two stages at once: as WorldRows, each
// stage's coordinates exact at the ends of a block of 8 pixels, the stages combined as the
// general rows combine them. Lightmap: the texture as it is on the first stage and the
// second's complement times it, the multitexture world's usual pair.
template <bool Lightmap, bool Blend, bool LessEqual>
void WorldRows2(const Draw& d, const Tri& t, int rowFirst, int rowLast)
{
    const SrState& st = *d.st;
    const Plane pq = t.q;
    const int zFunc = st.zFunc;
    const bool zWrite = st.zWrite;
    const bool alphaTest = st.alphaTest;
    const int alphaFunc = st.alphaFunc;
    const uint32_t alphaRef = uint32_t(st.alphaRef);
    const int srcBlend = st.srcBlend, dstBlend = st.dstBlend;
    const uint32_t color = t.color, factor = st.textureFactor;
    const uint32_t zMax = d.zMax;
    SrSurface& target = *d.target;
    SrDepthBuffer& depth = *d.depth;
    ForEachSpan(d, t, rowFirst, rowLast, [&](int y, int xl, int xr) {
        auto* out = reinterpret_cast<uint32_t*>(target.Row(y));
        uint32_t* zrow = depth.values.data() + size_t(y) * size_t(depth.width);
        const int64_t z0 = Fix(t.z.At(xl, y) * d.zScale, 5.6e14), dz = Fix(t.z.dx * d.zScale, 5.6e14);
        const double qRow = pq.c + pq.dy * y;
        for (int bx = xl; bx <= xr; bx += 8) {
            const int last = std::min(bx + 7, xr);
            const double wa = 1.0 / std::max(qRow + pq.dx * bx, 1e-30);
            const double wb = 1.0 / std::max(qRow + pq.dx * last, 1e-30);
            StageBlock b[2];
            for (int k = 0; k < 2; k++)
                b[k] = BlockOfStage(d.smp[k], t.attr[t.run[k].texAttr], t.attr[t.run[k].texAttr + 1], pq, t.pick[k], y,
                                    bx, last, wa, wb);
            int64_t z = z0 + dz * (bx - xl) + 0x8000;
            for (int x = bx; x <= last; x++, z += dz) {
                const int i = x - bx;
                const uint32_t zv = uint32_t(std::clamp<int64_t>(z >> 16, 0, zMax));
                if (LessEqual ? !(zv <= zrow[x]) : !Compare(zFunc, zv, zrow[x]))
                    continue;
                const uint32_t t0 = Sample(d.smp[0], b[0].pick, b[0].u + b[0].du * i, b[0].v + b[0].dv * i);
                const uint32_t t1 = Sample(d.smp[1], b[1].pick, b[1].u + b[1].du * i, b[1].v + b[1].dv * i);
                uint32_t c;
                // The first stage hands its texel on as current, so the second gives the colour
                // (255 - t1) * t0 / 255 and takes alpha from t1, which is what Combine would
                // return. A t1 colour of 0 therefore leaves t0 at full brightness.
                if (Lightmap)
                    c = (Mul4Fast(~t1, t0) & 0x00FFFFFFu) | (t1 & 0xFF000000u);
                else
                    c = Combine(t.run[1], color, Combine(t.run[0], color, color, t0, factor), t1, factor);
                if (alphaTest && !Compare(alphaFunc, c >> 24, alphaRef))
                    continue;
                if (zWrite)
                    zrow[x] = zv;
                if (Blend)
                    c = BlendPixel(srcBlend, dstBlend, c, out[x]);
                out[x] = c;
            }
        }
    });
}

// This and the following helpers turn run-time flags into template arguments one at a time, so the
// flags are settled once per polygon and not tested at each pixel.
template <bool L>
SpanFn PickWorld2(bool blend, bool lessEqual)
{
    return blend ? (lessEqual ? WorldRows2<L, true, true> : WorldRows2<L, true, false>)
                 : (lessEqual ? WorldRows2<L, false, true> : WorldRows2<L, false, false>);
}
template <bool M, int B>
SpanFn PickWorldDepth(bool lessEqual)
{
    return lessEqual ? WorldRows<M, B, true> : WorldRows<M, B, false>;
}
template <bool M>
SpanFn PickWorldBlend(int blend, bool lessEqual)
{
    return blend == 0 ? PickWorldDepth<M, 0>(lessEqual)
                      : blend == 1 ? PickWorldDepth<M, 1>(lessEqual) : PickWorldDepth<M, 2>(lessEqual);
}

// The world's span where the triangle allows it, else null.
SpanFn PickWorld(const Draw& d, const Tri& t, bool depth, bool blend, bool fast)
{
    const StageRun& r = t.run[0];
    // The world routines interpolate with w, test depth, write 32-bit pixels directly and take the
    // colour as constant without fog; a triangle that differs in any of these goes to the general
    // DrawRows.
    if (!t.persp || !depth || !fast || d.fogKind || !t.colorConst)
        return nullptr;
    const bool lessEqualTest = d.st->zFunc == SR_CMP_LESSEQUAL;
    if (d.stages == 2) {
        for (int s = 0; s < 2; s++)
            if (!t.run[s].needTex || t.run[s].texAttr < 0 || !d.smp[s].present)
                return nullptr;
        const StageRun &a = t.run[0], &b = t.run[1];
        // Second arguments of the SELECTARG1 operations are not compared, since that operation
        // ignores them.
        bool lightmap = a.colorOp == SR_OP_SELECTARG1 && a.colorArg1 == SR_ARG_TEXTURE &&
                        a.alphaOp == SR_OP_SELECTARG1 && a.alphaArg1 == SR_ARG_TEXTURE &&
                        b.colorOp == SR_OP_MODULATE && b.colorArg1 == (SR_ARG_TEXTURE | SR_ARG_COMPLEMENT) &&
                        b.colorArg2 == SR_ARG_CURRENT && b.alphaOp == SR_OP_SELECTARG1 && b.alphaArg1 == SR_ARG_TEXTURE;
        return lightmap ? PickWorld2<true>(blend, lessEqualTest) : PickWorld2<false>(blend, lessEqualTest);
    }
    if (d.stages != 1 || !r.needTex || r.texAttr < 0 || !d.smp[0].present)
        return nullptr;
    bool modulate = false, alphaModulate = false;
    if (!IsTextureOnly(r.colorOp, r.colorArg1, r.colorArg2, &modulate) ||
        !IsTextureOnly(r.alphaOp, r.alphaArg1, r.alphaArg2, &alphaModulate) || modulate != alphaModulate)
        return nullptr;
    const SrState& st = *d.st;
    int kind = !blend ? 0 : st.srcBlend == SR_BLEND_DESTCOLOR && st.dstBlend == SR_BLEND_SRCCOLOR ? 1 : 2;
    bool lessEqual = st.zFunc == SR_CMP_LESSEQUAL;
    return modulate ? PickWorldBlend<true>(kind, lessEqual) : PickWorldBlend<false>(kind, lessEqual);
}

template <bool P, int NS, bool D, bool B>
SpanFn PickFast(bool fast)
{
    return fast ? DrawRows<P, NS, D, B, true> : DrawRows<P, NS, D, B, false>;
}
template <bool P, int NS, bool D>
SpanFn PickBlend(bool blend, bool fast)
{
    return blend ? PickFast<P, NS, D, true>(fast) : PickFast<P, NS, D, false>(fast);
}
template <bool P, int NS>
SpanFn PickDepth(bool depth, bool blend, bool fast)
{
    return depth ? PickBlend<P, NS, true>(blend, fast) : PickBlend<P, NS, false>(blend, fast);
}
template <bool P>
SpanFn PickStages(int ns, bool depth, bool blend, bool fast)
{
    return ns == 0 ? PickDepth<P, 0>(depth, blend, fast)
                   : ns == 1 ? PickDepth<P, 1>(depth, blend, fast) : PickDepth<P, 2>(depth, blend, fast);
}

// An ns of 2 stands for any number of stages above one; DrawRows then reads the real count from
// the draw.
SpanFn PickSpan(bool persp, int ns, bool depth, bool blend, bool fast)
{
    return persp ? PickStages<true>(ns, depth, blend, fast) : PickStages<false>(ns, depth, blend, fast);
}

// ---- the frame queue and its pool ----

// Draws and clears wait in the queue until their pixels are needed. Then the target is cut
// into bands of rows; each band is drawn by one thread, every job in the order it came, and
// each row is computed from its triangle alone, so the bytes are the same on any number of
// threads.
struct DrawRec {
    Draw d;
    // The caller may change its state before the queue runs, so the draw keeps a copy. The target
    // and depth buffer are held by pointer and have to stay alive until then.
    SrState st;
};
struct ClearRec {
    SrSurface* target;
    SrDepthBuffer* depth;
    SrRect rect;
    unsigned flags;
    uint32_t argb;
    float z;
};
struct Job {
    SpanFn fn;       // null: a clear
    uint32_t index;  // into tris or clears
    uint32_t draw;
    int y0, y1;      // rows, inclusive
};
struct Queue {
    // The vectors only grow; the counts say how much of them is in use.
    std::vector<DrawRec> draws;
    std::vector<Tri> tris;
    std::vector<ClearRec> clears;
    std::vector<Job> jobs;
    size_t nDraws = 0, nTris = 0, nClears = 0, nJobs = 0;
    std::vector<const void*> targets;  // surfaces and depth buffers the jobs write
    int rows = 0;                      // past the last row written
    int64_t pixels = 0;                // a rough size of the work
    int deferring = 0;
    int rowsPerBand = 0;
    // Sampling copies replaced while queued draws still read them, and emptied ones to reuse.
    std::vector<std::vector<uint32_t>> retired, spare;
};
Queue queue;

void ReleaseRetired()
{
    // Runs only once the queued draws are done, when none of them reads these texels any more. At
    // most 64 buffers are kept for reuse; clearing the list frees the rest.
    for (auto& v : queue.retired)
        if (queue.spare.size() < 64)
            queue.spare.push_back(std::move(v));
    queue.retired.clear();
}

template <class T>
T& Slot(std::vector<T>& v, size_t n)
{
    // Growing may move every element, so a reference from Slot holds only until the next Slot on
    // the same vector. The size starts at 64 and doubles, and slots keep the contents of their
    // last use.
    if (v.size() <= n)
        v.resize(std::max<size_t>(64, v.size() * 2));
    return v[n];
}

void NoteTarget(const void* p)
{
    if (p && std::find(queue.targets.begin(), queue.targets.end(), p) == queue.targets.end())
        queue.targets.push_back(p);
}

void ClearRows(const ClearRec& c, int yFirst, int yLast)
{
    if ((c.flags & SR_CLEAR_COLOR) && c.target && !c.target->bytes.empty()) {
        SrSurface* target = c.target;
        int x0 = std::max(c.rect.x0, 0), x1 = std::min(c.rect.x1, target->width);
        // The rectangle's ends are exclusive while yLast is inclusive, hence the + 1. Each band
        // thus clears only its own share of the rectangle.
        int y0 = std::max({c.rect.y0, 0, yFirst}), y1 = std::min({c.rect.y1, target->height, yLast + 1});
        int bpp = SrFormatBytes(target->format);
        uint8_t pixel[4];
        SrPack(target->format, pixel, c.argb);
        for (int y = y0; y < y1; y++) {
            uint8_t* row = target->Row(y);
            if (bpp == 4)
                std::fill(reinterpret_cast<uint32_t*>(row) + x0, reinterpret_cast<uint32_t*>(row) + std::max(x1, x0),
                          c.argb);
            else
                for (int x = x0; x < x1; x++)
                    std::memcpy(row + size_t(x) * bpp, pixel, size_t(bpp));
        }
    }
    if ((c.flags & SR_CLEAR_DEPTH) && c.depth && !c.depth->values.empty()) {
        SrDepthBuffer* depth = c.depth;
        int x0 = std::max(c.rect.x0, 0), x1 = std::min(c.rect.x1, depth->width);
        int y0 = std::max({c.rect.y0, 0, yFirst}), y1 = std::min({c.rect.y1, depth->height, yLast + 1});
        uint32_t v = SrDepthQuantise(*depth, c.z);
        for (int y = y0; y < y1; y++) {
            uint32_t* row = depth->values.data() + size_t(y) * size_t(depth->width);
            std::fill(row + x0, row + std::max(x1, x0), v);
        }
    }
}

void RunBand(int band)
{
    // Band 1 of 30 rows covers rows 30 to 59. Bands do not overlap, so two threads never write the
    // same row and the pixels need no lock.
    const int first = band * queue.rowsPerBand, last = first + queue.rowsPerBand - 1;
    const Job* jobs = queue.jobs.data();
    for (size_t i = 0; i < queue.nJobs; i++) {
        const Job& j = jobs[i];
        if (j.y1 < first || j.y0 > last)
            continue;
        if (j.fn)
            j.fn(queue.draws[j.draw].d, queue.tris[j.index], std::max(j.y0, first), std::min(j.y1, last));
        else
            ClearRows(queue.clears[j.index], first, last);
    }
}

struct BandPool {
    std::mutex lock;
    std::condition_variable wake, done;
    std::vector<std::thread> workers;
    int wanted = -1;  // threads asked for; -1 until the first use picks a default
    int bands = 0, nextBand = 0, finished = 0;
    uint64_t generation = 0;
    bool quit = false;

    ~BandPool() { Stop(); }
    void Stop()
    {
        {
            // quit is set under the lock so that a worker cannot find it false and then fall
            // asleep just after the notification has gone out.
            std::lock_guard<std::mutex> g(lock);
            quit = true;
        }
        wake.notify_all();
        // A joinable std::thread ends the program when destroyed, so each one is joined before the
        // vector is cleared. quit goes back to false because SrSetThreads starts new workers on
        // the same pool.
        for (std::thread& w : workers)
            w.join();
        workers.clear();
        quit = false;
    }
};

BandPool pool;

// Takes bands of the current flush until none is left; called with the lock held.
void TakeBands(std::unique_lock<std::mutex>& g)
{
    while (pool.nextBand < pool.bands) {
        int band = pool.nextBand++;
        // The band number is claimed under the lock and the band drawn outside it, so the threads
        // work at the same time and no band is taken twice.
        g.unlock();
        RunBand(band);
        g.lock();
        // Whichever thread finishes the last band wakes RunQueue, which may be waiting for bands
        // that others still draw.
        if (++pool.finished == pool.bands)
            pool.done.notify_all();
    }
}

void Worker()
{
    std::unique_lock<std::mutex> g(pool.lock);
    // A worker that first gets the lock after a flush began takes that flush as already seen and
    // sits it out; the other threads finish the bands without it.
    uint64_t seen = pool.generation;
    for (;;) {
        pool.wake.wait(g, [&] { return pool.quit || pool.generation != seen; });
        if (pool.quit)
            return;
        seen = pool.generation;
        TakeBands(g);
    }
}

// Small work is not worth waking the pool for.
constexpr int64_t kPoolPixels = 16 * 1024;

void RunQueue()
{
    // Draws can be queued without a job, when every triangle was culled or clipped away; their
    // slots are given back here. rows and pixels are still 0, as only QueueJob raises them.
    if (queue.nJobs == 0) {
        queue.nDraws = queue.nTris = queue.nClears = 0;
        queue.targets.clear();
        ReleaseRetired();
        return;
    }
    if (pool.wanted < 0)
        SrSetThreads(0);
    // Growth of the vector may have moved the records, so the pointers SrDraw stored can lead to
    // old memory. They are set again before any thread reads them.
    for (size_t i = 0; i < queue.nDraws; i++)
        queue.draws[i].d.st = &queue.draws[i].st;
    int threads = int(pool.workers.size()) + 1;
    if (threads == 1 || queue.pixels < kPoolPixels) {
        queue.rowsPerBand = std::max(queue.rows, 1);
        RunBand(0);
    } else {
        // Several bands a thread, so a busy part of the screen does not hold up the rest.
        queue.rowsPerBand = std::max(4, (queue.rows + threads * 4 - 1) / (threads * 4));
        std::unique_lock<std::mutex> g(pool.lock);
        pool.bands = (queue.rows + queue.rowsPerBand - 1) / queue.rowsPerBand;
        pool.nextBand = 0;
        pool.finished = 0;
        pool.generation++;
        g.unlock();
        pool.wake.notify_all();
        g.lock();
        TakeBands(g);
        // The caller has run out of bands to take, but others may still be drawing theirs; the
        // queue must not be reset before they are done.
        pool.done.wait(g, [] { return pool.finished == pool.bands; });
    }
    queue.nDraws = queue.nTris = queue.nClears = queue.nJobs = 0;
    queue.rows = 0;
    queue.pixels = 0;
    queue.targets.clear();
    ReleaseRetired();
}

void QueueJob(const Job& j, int64_t pixels)
{
    Slot(queue.jobs, queue.nJobs++) = j;
    queue.rows = std::max(queue.rows, j.y1 + 1);
    queue.pixels += pixels;
}

// ---- triangle setup ----

bool UsesTexture(int op, int a1, int a2)
{
    if (op == SR_OP_DISABLE)
        return false;
    if (op == SR_OP_BLENDTEXTUREALPHA)
        return true;
    bool one = (a1 & 0xF) == SR_ARG_TEXTURE, two = (a2 & 0xF) == SR_ARG_TEXTURE;
    return op == SR_OP_SELECTARG1 ? one : op == SR_OP_SELECTARG2 ? two : one || two;
}

void SetUpStages(const Draw& d, Tri* t)
{
    for (int s = 0; s < d.stages; s++) {
        const SrStage& in = d.st->stages[s];
        StageRun& r = t->run[s];
        r = {in.colorOp, in.colorArg1, in.colorArg2, in.alphaOp, in.alphaArg1, in.alphaArg2, false,
             d.texAttrOfStage[s]};
        r.needTex = UsesTexture(r.colorOp, r.colorArg1, r.colorArg2) ||
                    UsesTexture(r.alphaOp, r.alphaArg1, r.alphaArg2);
        // Texture times opaque white on the first stage is the texture itself.
        if (s == 0 && t->colorConst && t->color == 0xFFFFFFFFu) {
            // A product with white in either order becomes SELECTARG1 of the texture, which spares
            // the multiplication in the rows. Later stages are left alone, since their CURRENT is
            // no longer the vertex colour.
            auto plain = [](int& op, int& a1, int& a2) {
                if (op != SR_OP_MODULATE)
                    return;
                if (a1 == SR_ARG_TEXTURE && (a2 == SR_ARG_DIFFUSE || a2 == SR_ARG_CURRENT))
                    op = SR_OP_SELECTARG1;
                else if (a2 == SR_ARG_TEXTURE && (a1 == SR_ARG_DIFFUSE || a1 == SR_ARG_CURRENT)) {
                    op = SR_OP_SELECTARG1;
                    a1 = SR_ARG_TEXTURE;
                }
            };
            plain(r.colorOp, r.colorArg1, r.colorArg2);
            plain(r.alphaOp, r.alphaArg1, r.alphaArg2);
        }
    }
}

Plane MakePlane(const ScreenVertex* v[3], double f0, double f1, double f2, double inv)
{
    double ex1 = v[1]->x - v[0]->x, ey1 = v[1]->y - v[0]->y;
    double ex2 = v[2]->x - v[0]->x, ey2 = v[2]->y - v[0]->y;
    double d1 = f1 - f0, d2 = f2 - f0;
    Plane p;
    // Solves the two edge equations for the gradient, with inv as one over twice the triangle's
    // area. Corners (0,0), (4,0), (0,4) with values 0, 8, 0 and inv = 1/16 give dx = 2 and dy = 0.
    p.dx = (d1 * ey2 - d2 * ey1) * inv;
    p.dy = (d2 * ex1 - d1 * ex2) * inv;
    // Moves the origin to the centre of pixel (0, 0), so that Plane::At takes whole pixel numbers;
    // in that example c = 1.
    p.c = f0 + p.dx * (0.5 - v[0]->x) + p.dy * (0.5 - v[0]->y);
    return p;
}

// Of a clockwise triangle (y down): the top edge runs to the right, left edges run up.
bool TopLeft(const ScreenVertex* a, const ScreenVertex* b)
{
    int64_t dx = b->fx - a->fx, dy = b->fy - a->fy;
    return (dy == 0 && dx > 0) || dy < 0;
}

// A triangle, or a convex quad whose attributes lie in one plane (n = 4): the inside of all
// its edges, the attributes from the planes of its first three vertices.
void RasterPolygon(const Draw& d, const ScreenVertex* const* in, int n, bool colorConst, uint32_t color)
{
    const ScreenVertex *a = in[0], *b = in[1], *c = in[2];
    // Twice the signed area in 1/256-pixel units. An area of 0 covers no pixels and would divide
    // by zero further down.
    int64_t area = (b->fx - a->fx) * (c->fy - a->fy) - (b->fy - a->fy) * (c->fx - a->fx);
    if (area == 0)
        return;
    // Positive area is clockwise as seen (y grows downwards).
    if ((d.st->cull == SR_CULL_CW && area > 0) || (d.st->cull == SR_CULL_CCW && area < 0))
        return;
    const ScreenVertex* v[4] = {a, b, c, n == 4 ? in[3] : nullptr};
    // The edge functions are positive inside only for a clockwise order, so the others are turned
    // round with the first vertex kept in place. A quad swaps its second and fourth corners.
    if (area < 0) {
        if (n == 4)
            std::swap(v[1], v[3]);
        else
            std::swap(v[1], v[2]);
        area = -area;
    }
    int64_t minY = v[0]->fy, maxY = v[0]->fy;
    for (int i = 1; i < n; i++) {
        minY = std::min(minY, v[i]->fy);
        maxY = std::max(maxY, v[i]->fy);
    }
    // Only rows whose centres lie within the polygon's height count. minY = 300 gives ceil(172 /
    // 256) = 1, as row 1's centre at 384 is the first one not above the top; maxY is rounded the
    // other way.
    int64_t y0 = std::max<int64_t>(d.cy0, CeilDiv(minY - kSub / 2, kSub));
    int64_t y1 = std::min<int64_t>(d.cy1, FloorDiv(maxY - kSub / 2, kSub));
    if (y0 > y1)
        return;
    Tri& t = Slot(queue.tris, queue.nTris);
    t.y0 = int(y0);
    t.y1 = int(y1);
    t.edges = n;
    for (int e = 0; e < n; e++) {
        const ScreenVertex* p = n == 3 ? v[(e + 1) % 3] : v[e];
        const ScreenVertex* q = n == 3 ? v[(e + 2) % 3] : v[(e + 1) % 4];
        int64_t dx = q->fx - p->fx, dy = q->fy - p->fy;
        t.eA[e] = -dy;
        t.eB[e] = dx;
        // A pixel centre exactly on an edge has the value 0. Taking 1 off for edges that are not
        // top or left makes that -1, so of two polygons on either side of a shared edge only one
        // draws the pixel.
        t.eC[e] = dy * p->fx - dx * p->fy - (TopLeft(p, q) ? 0 : 1);
    }
    if (n == 4) {
        // The planes come from the first three vertices in their first order.
        v[1] = b;
        v[2] = c;
        // The sign is kept: the first order may run anticlockwise, and MakePlane's products then
        // change sign together with inv.
        area = (b->fx - a->fx) * (c->fy - a->fy) - (b->fy - a->fy) * (c->fx - a->fx);
    }
    double inv = double(kSub) * kSub / double(area);
    // Equal 1/w at the three vertices means the mapping is affine: attributes are then left
    // undivided and the spans need no w.
    t.persp = !(v[0]->q == v[1]->q && v[1]->q == v[2]->q);
    t.z = MakePlane(v, v[0]->z, v[1]->z, v[2]->z, inv);
    t.q = MakePlane(v, v[0]->q, v[1]->q, v[2]->q, inv);
    t.colorConst = colorConst;
    t.color = color;
    for (int k = 0; k < d.nAttr; k++) {
        // Colour planes are skipped when the colour is constant and the fog plane when there is no
        // fog; texture planes are made for every slot below nAttr.
        if (k < kTex && (k != kFog || !d.fogKind) && (k >= kFog || colorConst))
            continue;
        // Perspective: interpolate attribute / w.
        double s0 = t.persp ? v[0]->q : 1, s1 = t.persp ? v[1]->q : 1, s2 = t.persp ? v[2]->q : 1;
        t.attr[k] = MakePlane(v, v[0]->a[k] * s0, v[1]->a[k] * s1, v[2]->a[k] * s2, inv);
    }
    SetUpStages(d, &t);
    for (int s = 0; s < d.stages; s++) {
        const Sampler& smp = d.smp[s];
        int a = t.run[s].texAttr;
        // A perspective triangle keeps lod 0 here, as its rows work the pick out block by block.
        // Without needLod, 0 is right for both kinds, since mag and min are then the same filter
        // and one level is used.
        float lod = 0;
        if (!t.persp && smp.needLod && a >= 0)
            lod = LodOf(t.attr[a].dx * smp.w0, t.attr[a + 1].dx * smp.h0, t.attr[a].dy * smp.w0,
                        t.attr[a + 1].dy * smp.h0);
        t.pick[s] = Resolve(smp, lod);
    }
    bool depth = d.depth && d.st->zEnable;
    bool blend = d.st->blend && !(d.st->srcBlend == SR_BLEND_ONE && d.st->dstBlend == SR_BLEND_ZERO);
    bool fast = d.target->format == SrFormat::XRGB8888 || d.target->format == SrFormat::ARGB8888;
    int ns = d.stages == 0 ? 0 : d.stages == 1 ? 1 : 2;
    SpanFn fn = PickWorld(d, t, depth, blend, fast);
    if (!fn)
        fn = PickSpan(t.persp, ns, depth, blend, fast);
    int64_t minX = v[0]->fx, maxX = v[0]->fx;
    for (int i = 1; i < n; i++) {
        minX = std::min(minX, in[i]->fx);
        maxX = std::max(maxX, in[i]->fx);
    }
    // An estimate from the bounding box, halved for a triangle; RunQueue uses it only to decide
    // whether the workers are worth waking.
    int64_t pixels = ((maxX - minX) / kSub + 1) * (t.y1 - t.y0 + 1) / (n == 3 ? 2 : 1);
    QueueJob({fn, uint32_t(queue.nTris++), d.rec, t.y0, t.y1}, pixels);
}

// ---- clipping and projection ----

[[gnu::always_inline]] inline float PlaneDistance(const ClipVertex& v, int plane)
{
    const float* p = v.pos;
    switch (plane) {
    case 0: return p[0] + kGuard * p[3];
    case 1: return kGuard * p[3] - p[0];
    case 2: return p[1] + kGuard * p[3];
    case 3: return kGuard * p[3] - p[1];
    case 4: return p[2];
    case 5: return p[3] - p[2];
    // Keeps w above zero for the division in Project. The other planes alone would let through a
    // vertex whose four coordinates are all 0.
    default: return p[3] - 1e-6f;
    }
}
constexpr int kPlanes = 7;

unsigned OutCode(const ClipVertex& v)
{
    const float* p = v.pos;
    float g = kGuard * p[3];
    // Bit p stands for plane p of PlaneDistance, and the two have to stay in step because
    // DrawTriangle picks its planes by these bits. The negated form marks NaN as outside.
    return unsigned(!(p[0] + g >= 0)) | unsigned(!(g - p[0] >= 0)) << 1 | unsigned(!(p[1] + g >= 0)) << 2 |
           unsigned(!(g - p[1] >= 0)) << 3 | unsigned(!(p[2] >= 0)) << 4 | unsigned(!(p[3] - p[2] >= 0)) << 5 |
           unsigned(!(p[3] - 1e-6f >= 0)) << 6;
}

// Interpolates before the division by w, where positions and attributes are both linear, so the
// new vertex needs no perspective correction.
ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t, int nAttr)
{
    ClipVertex r;
    for (int i = 0; i < 4; i++)
        r.pos[i] = a.pos[i] + (b.pos[i] - a.pos[i]) * t;
    for (int i = 0; i < nAttr; i++)
        r.a[i] = a.a[i] + (b.a[i] - a.a[i]) * t;
    return r;
}

void Project(const Draw& d, const ClipVertex& c, ScreenVertex* s)
{
    double q = 1.0 / double(c.pos[3]);
    // Clip x / w of -1..1 maps to the viewport's width: 0 in a 640-wide viewport at 0 lands on
    // 320. y is turned over because rows grow downwards.
    double x = d.vpX + (1.0 + c.pos[0] * q) * 0.5 * d.vpW;
    double y = d.vpY + (1.0 - c.pos[1] * q) * 0.5 * d.vpH;
    // Past the guard band only a broken matrix can reach; the clamp keeps edge products in range.
    constexpr double lim = 65536.0;
    // At most 65536 * 256 = 2^24 in either direction, so products of two differences stay near
    // 2^50, far inside int64.
    s->fx = Fix(std::clamp(x, -lim, lim) * kSub);
    s->fy = Fix(std::clamp(y, -lim, lim) * kSub);
    // Read back from the snapped values so that the attribute planes are fitted to the same
    // corners as the edges.
    s->x = double(s->fx) / kSub;
    s->y = double(s->fy) / kSub;
    s->z = d.minZ + c.pos[2] * q * (d.maxZ - d.minZ);
    s->q = q;
    std::memcpy(s->a, c.a, sizeof(float) * size_t(d.nAttr));
}

void DrawTriangle(const Draw& d, const ClipVertex* a, const ClipVertex* b, const ClipVertex* c, unsigned oa,
                  unsigned ob, unsigned oc)
{
    if (oa & ob & oc)
        return;
    const ClipVertex* flat = a;
    // Sixteen bytes are the four colour floats. Equal corners make the colour constant, which
    // spares its planes and opens the faster rows.
    bool colorConst = d.st->flat || (std::memcmp(a->a + kColor, b->a + kColor, 16) == 0 &&
                                     std::memcmp(a->a + kColor, c->a + kColor, 16) == 0);
    // Taken from the first vertex before clipping, since clipping can remove that vertex. It
    // counts only where colorConst holds.
    uint32_t color = ColorByte(flat->a[kColor + 3]) << 24 | ColorByte(flat->a[kColor]) << 16 |
                     ColorByte(flat->a[kColor + 1]) << 8 | ColorByte(flat->a[kColor + 2]);
    ScreenVertex sv[kMaxClip];
    if ((oa | ob | oc) == 0) {
        Project(d, *a, &sv[0]);
        Project(d, *b, &sv[1]);
        Project(d, *c, &sv[2]);
        const ScreenVertex* tri[3] = {&sv[0], &sv[1], &sv[2]};
        RasterPolygon(d, tri, 3, colorConst, color);
        return;
    }
    ClipVertex buf[2][kMaxClip];
    int n = 3;
    buf[0][0] = *a;
    buf[0][1] = *b;
    buf[0][2] = *c;
    int cur = 0;
    unsigned planes = oa | ob | oc;
    for (int p = 0; p < kPlanes && n >= 3; p++) {
        if (!(planes & (1u << p)))
            continue;
        const ClipVertex* in = buf[cur];
        ClipVertex* out = buf[cur ^ 1];
        int m = 0;
        for (int i = 0; i < n; i++) {
            const ClipVertex& va = in[i];
            const ClipVertex& vb = in[(i + 1) % n];
            float da = PlaneDistance(va, p), db = PlaneDistance(vb, p);
            if (da >= 0 && m < kMaxClip)
                out[m++] = va;
            // The edge crosses the plane: distances 3 and -1 put the new vertex at 3 / 4 of the
            // way from va to vb. The signs differ here, so da - db is not zero.
            if ((da >= 0) != (db >= 0) && m < kMaxClip)
                out[m++] = Lerp(va, vb, da / (da - db), d.nAttr);
        }
        n = m;
        cur ^= 1;
    }
    if (n < 3)
        return;
    for (int i = 0; i < n; i++)
        Project(d, buf[cur][i], &sv[i]);
    for (int i = 1; i + 1 < n; i++)
    {
        const ScreenVertex* tri[3] = {&sv[0], &sv[i], &sv[i + 1]};
        RasterPolygon(d, tri, 3, colorConst, color);
    }
}

// A fan of two triangles that is one convex quad inside the clip volume, its attributes in
// one plane: drawn as one polygon, which saves a setup and a second walk over its rows.
bool DrawQuad(const Draw& d, const ClipVertex* const* c, const unsigned* codes)
{
    // Returning false queues nothing and tells SrDraw to draw the two triangles instead. Any
    // corner outside a plane does so, as clipping could change the shape.
    if (codes[0] | codes[1] | codes[2] | codes[3])
        return false;
    bool colorConst = d.st->flat;
    if (!colorConst) {
        colorConst = true;
        for (int i = 1; i < 4; i++)
            colorConst = colorConst && std::memcmp(c[0]->a + kColor, c[i]->a + kColor, 16) == 0;
    }
    ScreenVertex sv[4];
    for (int i = 0; i < 4; i++)
        Project(d, *c[i], &sv[i]);
    // Convex and turning one way at every corner.
    int sign = 0;
    // Each corner's turn has to have the same sign; a zero means three corners in a line, which is
    // refused as well.
    for (int i = 0; i < 4; i++) {
        const ScreenVertex &p = sv[i], &q = sv[(i + 1) % 4], &r = sv[(i + 2) % 4];
        int64_t cross = (q.fx - p.fx) * (r.fy - q.fy) - (q.fy - p.fy) * (r.fx - q.fx);
        int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        if (s == 0 || (sign != 0 && s != sign))
            return false;
        sign = s;
    }
    // The fourth vertex where the plane of the first three puts it, for every attribute.
    double ex1 = sv[1].x - sv[0].x, ey1 = sv[1].y - sv[0].y, ex2 = sv[2].x - sv[0].x, ey2 = sv[2].y - sv[0].y;
    double det = ex1 * ey2 - ex2 * ey1;
    if (det == 0)
        return false;
    double px = sv[3].x - sv[0].x, py = sv[3].y - sv[0].y;
    // al and be express the fourth corner as steps along the lines from corner 0 to corners 1 and
    // 2. For the square (0,0), (1,0), (1,1), (0,1) they are -1 and 1, so the prediction is f0 - f1
    // + f2.
    double al = (px * ey2 - ex2 * py) / det, be = (ex1 * py - px * ey1) / det;
    auto planar = [&](double f0, double f1, double f2, double f3, double tolerance) {
        double pred = f0 + al * (f1 - f0) + be * (f2 - f0);
        return std::fabs(pred - f3) <= tolerance * (1 + std::fabs(f3));
    };
    if (!planar(sv[0].z, sv[1].z, sv[2].z, sv[3].z, 1e-7) || !planar(sv[0].q, sv[1].q, sv[2].q, sv[3].q, 1e-6))
        return false;
    bool persp = !(sv[0].q == sv[1].q && sv[1].q == sv[2].q && sv[2].q == sv[3].q);
    for (int k = 0; k < d.nAttr; k++) {
        if (k < kTex && (k != kFog || !d.fogKind) && (k >= kFog || colorConst))
            continue;
        double f[4];
        // In perspective it is attribute / w that has to lie in one plane, as RasterPolygon builds
        // its planes from that.
        for (int i = 0; i < 4; i++)
            f[i] = sv[i].a[k] * (persp ? sv[i].q : 1.0);
        if (!planar(f[0], f[1], f[2], f[3], 1e-6))
            return false;
    }
    uint32_t color = ColorByte(c[0]->a[kColor + 3]) << 24 | ColorByte(c[0]->a[kColor]) << 16 |
                     ColorByte(c[0]->a[kColor + 1]) << 8 | ColorByte(c[0]->a[kColor + 2]);
    const ScreenVertex* poly[4] = {&sv[0], &sv[1], &sv[2], &sv[3]};
    RasterPolygon(d, poly, 4, colorConst, color);
    return true;
}

void PrepareSampler(const SrStage& stage, Sampler* s)
{
    // Field by field: the level table is only filled as far as it is used.
    s->present = false;
    s->levels = 0;
    s->w0 = s->h0 = 1;
    s->needLod = false;
    SrTexture* tex = stage.texture;
    if (!tex || tex->levels.empty())
        return;
    s->present = true;
    s->clampU = stage.addressU == SR_ADDRESS_CLAMP;
    s->clampV = stage.addressV == SR_ADDRESS_CLAMP;
    // None for mag or min reads as point sampling; only for mip does it mean something of its own,
    // namely that level 0 alone is used.
    s->mag = stage.magFilter == SrFilter::None ? SrFilter::Point : stage.magFilter;
    s->min = stage.minFilter == SrFilter::None ? SrFilter::Point : stage.minFilter;
    s->mip = stage.mipFilter;
    int levels = s->mip == SrFilter::None ? 1 : std::min<int>(int(tex->levels.size()), 16);
    s->w0 = tex->levels[0].surface.width;
    s->h0 = tex->levels[0].surface.height;
    for (int i = 0; i < levels; i++) {
        Level& l = s->lv[i];
        // The sampler keeps a bare pointer, so the copy has to live until the draw has run;
        // SrRetireSampling holds on to one that is replaced earlier.
        l.texels = SrTextureSampling(tex, i);
        l.w = tex->levels[size_t(i)].surface.width;
        l.h = tex->levels[size_t(i)].surface.height;
        // Sizes clamped to 1 do not count as halved. Level 2 of an 8 by 2 texture is 2 by 1: a
        // shift would turn v = 2 into 0.5 where ScaleCoord gives 1.
        bool halves = std::max(s->w0 >> i, 1) == l.w && std::max(s->h0 >> i, 1) == l.h &&
                      (s->w0 >> i) > 0 && (s->h0 >> i) > 0;
        l.shift = halves ? i : -1;
    }
    s->levels = levels;
    s->needLod = s->mag != s->min || (s->mip != SrFilter::None && levels > 1);
}

}  // namespace

// Returns false only for input it cannot use, such as an index past the vertices; a call that has
// nothing to show returns true. Input is checked before anything is queued, so a refused call
// leaves the queue as it was.
bool SrDraw(const SrState& st, SrSurface* target, SrDepthBuffer* depth, const SrVertexLayout& layout,
            const void* verts, uint32_t nVerts, const uint16_t* indices, uint32_t nIdx, SrPrim prim)
{
    if (!target || target->bytes.empty() || !SrIsTargetFormat(target->format) || !verts || layout.stride < 12 ||
        layout.texSets < 0 || layout.texSets > SR_MAX_STAGES)
        return false;
    if (layout.diffuse >= 0 && uint32_t(layout.diffuse) + 4 > layout.stride)
        return false;
    for (int i = 0; i < layout.texSets; i++)
        if (layout.texOffset[i] + 8 > layout.stride)
            return false;
    // A depth buffer of another size cannot share row and column numbers with the target, so the
    // draw goes on without depth.
    if (depth && (depth->width != target->width || depth->height != target->height))
        depth = nullptr;
    uint32_t n = indices ? nIdx : nVerts;
    if (indices)
        for (uint32_t i = 0; i < nIdx; i++)
            if (indices[i] >= nVerts)
                return false;
    uint32_t tris = prim == SrPrim::List ? n / 3 : n >= 3 ? n - 2 : 0;
    if (tris == 0)
        return true;
    const SrViewport& vp = st.viewport;
    if (std::max(vp.x, 0) >= std::min(vp.x + vp.width, target->width) ||
        std::max(vp.y, 0) >= std::min(vp.y + vp.height, target->height))
        return true;

    // Bring the textures' sampling copies up to date; draws already queued keep reading
    // the copies they were queued with.
    for (int s = 0; s < SR_MAX_STAGES && st.stages[s].colorOp != SR_OP_DISABLE; s++)
        if (SrTexture* tex = st.stages[s].texture)
            for (size_t l = 0; l < tex->levels.size(); l++)
                SrTextureSampling(tex, int(l));
    // Has to come before the slot is taken, as running the queue sets nDraws back to 0.
    if (queue.nDraws >= 2048 || queue.nTris >= 16384)  // a bound on the memory it holds
        RunQueue();
    DrawRec& rec = Slot(queue.draws, queue.nDraws);
    rec.st = st;
    Draw& d = rec.d;
    // The record's number goes into each job, since its address can change when the vector grows.
    d.rec = uint32_t(queue.nDraws++);
    d.st = &rec.st;
    d.target = target;
    d.depth = depth;
    NoteTarget(target);
    NoteTarget(depth);
    d.cx0 = std::max(vp.x, 0);
    d.cy0 = std::max(vp.y, 0);
    d.cx1 = std::min(vp.x + vp.width, target->width) - 1;
    d.cy1 = std::min(vp.y + vp.height, target->height) - 1;
    if (d.cx0 > d.cx1 || d.cy0 > d.cy1)
        return true;
    d.vpX = float(vp.x);
    d.vpY = float(vp.y);
    d.vpW = float(vp.width);
    d.vpH = float(vp.height);
    d.minZ = vp.minZ;
    d.maxZ = vp.maxZ;
    d.stages = 0;
    while (d.stages < SR_MAX_STAGES && st.stages[d.stages].colorOp != SR_OP_DISABLE)
        d.stages++;
    d.nAttr = kTex;
    for (int s = 0; s < d.stages; s++) {
        const SrStage& stage = st.stages[s];
        PrepareSampler(stage, &d.smp[s]);
        int set = stage.texCoordIndex & 7;
        // Slots go by stage, not by coordinate set, so two stages that read the same set get a
        // copy each. A stage without coordinates below one that has them still lies inside nAttr,
        // and the vertex loop writes zeros for it.
        d.texAttrOfStage[s] = set < layout.texSets ? kTex + 2 * s : -1;
        if (d.texAttrOfStage[s] >= 0)
            d.nAttr = kTex + 2 * (s + 1);
    }
    d.fogKind = !st.fog ? 0 : st.fogTableMode != SR_FOG_NONE ? 2 : st.fogVertexMode != SR_FOG_NONE ? 1 : 0;
    if (depth) {
        // 16 bits give 65535. 32 bits are handled apart because shifting a 32-bit value by 32 is
        // undefined.
        d.zMax = depth->bits >= 32 ? 0xFFFFFFFFu : (1u << depth->bits) - 1;
        d.zScale = double(d.zMax) * 65536.0;
    } else {
        d.zMax = 0;
        d.zScale = 0;
    }

    // Transform every vertex once.
    // The products only change with the matrices; the layers draw many calls between changes.
    static thread_local SrMatrix lastWorld{}, lastView{}, lastProjection{}, worldView{}, all{};
    if (std::memcmp(&lastWorld, &st.world, sizeof lastWorld) != 0 ||
        std::memcmp(&lastView, &st.view, sizeof lastView) != 0 ||
        std::memcmp(&lastProjection, &st.projection, sizeof lastProjection) != 0) {
        lastWorld = st.world;
        lastView = st.view;
        lastProjection = st.projection;
        worldView = SrMultiply(st.world, st.view);
        all = SrMultiply(worldView, st.projection);
    }
    static thread_local std::vector<ClipVertex> cv;
    static thread_local std::vector<unsigned> codes;
    if (cv.size() < nVerts) {
        cv.resize(nVerts);
        codes.resize(nVerts);
    }
    const auto* base = static_cast<const uint8_t*>(verts);
    for (uint32_t i = 0; i < nVerts; i++) {
        const uint8_t* p = base + size_t(i) * layout.stride;
        ClipVertex& c = cv[i];
        float in[3];
        std::memcpy(in, p, 12);
        // Row vector times matrix, with the fourth input taken as 1, so the last row adds the
        // translation.
        for (int k = 0; k < 4; k++)
            c.pos[k] = in[0] * all.m[0][k] + in[1] * all.m[1][k] + in[2] * all.m[2][k] + all.m[3][k];
        uint32_t argb = 0xFFFFFFFFu;
        // Lighting here is the ambient colour alone and replaces any vertex colour; without
        // lighting or a colour in the layout the vertex is white.
        if (st.lighting)
            argb = st.ambient;
        else if (layout.diffuse >= 0)
            std::memcpy(&argb, p + layout.diffuse, 4);
        c.a[kColor] = float((argb >> 16) & 255);
        c.a[kColor + 1] = float((argb >> 8) & 255);
        c.a[kColor + 2] = float(argb & 255);
        c.a[kColor + 3] = float(argb >> 24);
        if (d.fogKind) {
            float eye = std::fabs(in[0] * worldView.m[0][2] + in[1] * worldView.m[1][2] + in[2] * worldView.m[2][2] +
                                  worldView.m[3][2]);
            // Vertex fog is clamped here, before it is interpolated, while table fog carries the
            // plain depth for DrawRows to turn into a factor at each pixel.
            c.a[kFog] = d.fogKind == 1 ? std::clamp(FogFactor(st, st.fogVertexMode, eye), 0.0f, 1.0f) : eye;
        } else {
            c.a[kFog] = 0;
        }
        for (int s = 0; s < d.stages; s++)
            if (d.texAttrOfStage[s] >= 0) {
                float uv[2];
                std::memcpy(uv, p + layout.texOffset[st.stages[s].texCoordIndex & 7], 8);
                c.a[kTex + 2 * s] = uv[0];
                c.a[kTex + 2 * s + 1] = uv[1];
            } else if (kTex + 2 * s + 1 < kMaxAttr) {
                c.a[kTex + 2 * s] = c.a[kTex + 2 * s + 1] = 0;
            }
        codes[i] = OutCode(c);
    }

    auto index = [&](uint32_t k) { return indices ? uint32_t(indices[k]) : k; };
    // A fan of two triangles uses exactly 4 vertices in order round its outline, so it can be
    // tried as one quad.
    if (prim == SrPrim::Fan && tris == 2) {
        uint32_t i[4] = {index(0), index(1), index(2), index(3)};
        const ClipVertex* c[4] = {&cv[i[0]], &cv[i[1]], &cv[i[2]], &cv[i[3]]};
        const unsigned oc[4] = {codes[i[0]], codes[i[1]], codes[i[2]], codes[i[3]]};
        if (DrawQuad(d, c, oc)) {
            if (!queue.deferring)
                RunQueue();
            return true;
        }
    }
    for (uint32_t t = 0; t < tris; t++) {
        uint32_t i0, i1, i2;
        if (prim == SrPrim::List) {
            i0 = index(3 * t), i1 = index(3 * t + 1), i2 = index(3 * t + 2);
        } else if (prim == SrPrim::Strip) {
            // Odd triangles are turned round to keep the winding; the first vertex stays first.
            i0 = index(t);
            // Triangle 1 reads 1, 3, 2 where triangle 0 reads 0, 1, 2.
            i1 = index(t % 2 ? t + 2 : t + 1);
            i2 = index(t % 2 ? t + 1 : t + 2);
        } else {
            i0 = index(0), i1 = index(t + 1), i2 = index(t + 2);
        }
        DrawTriangle(d, &cv[i0], &cv[i1], &cv[i2], codes[i0], codes[i1], codes[i2]);
    }
    if (!queue.deferring)
        RunQueue();
    return true;
}

void SrClear(SrSurface* target, SrDepthBuffer* depth, SrRect rect, unsigned flags, uint32_t argb, float z)
{
    if (!(flags & SR_CLEAR_COLOR) || (target && target->bytes.empty()))
        target = nullptr;
    if (!(flags & SR_CLEAR_DEPTH) || (depth && depth->values.empty()))
        depth = nullptr;
    if (!target && !depth)
        return;
    int height = std::max(target ? target->height : 0, depth ? depth->height : 0);
    int y0 = std::max(rect.y0, 0), y1 = std::min(rect.y1, height) - 1;
    if (y0 > y1 || rect.x0 >= rect.x1)
        return;
    NoteTarget(target);
    NoteTarget(depth);
    Slot(queue.clears, queue.nClears) = {target, depth, rect, flags, argb, z};
    QueueJob({nullptr, uint32_t(queue.nClears++), 0, y0, y1}, int64_t(rect.x1 - rect.x0) * (y1 - y0 + 1) / 8);
    if (!queue.deferring)
        RunQueue();
}

void SrRetireSampling(std::vector<uint32_t>* copy)
{
    // Without queued draws nothing in the queue reads the old copy, so it can stay where it is.
    if (queue.nDraws == 0 || copy->empty())
        return;
    queue.retired.push_back(std::move(*copy));
    // Moving the old copy into the list keeps its buffer's address, so the queued samplers'
    // pointers stay valid. A spare comes back with its old size and contents; it saves an
    // allocation, not the filling.
    if (queue.spare.empty()) {
        *copy = {};
    } else {
        *copy = std::move(queue.spare.back());
        queue.spare.pop_back();
    }
}

void SrFlush(const void* only)
{
    if (queue.nJobs == 0 && queue.nDraws == 0)
        return;
    // Null asks for everything. Otherwise the whole queue runs, not just the jobs of this surface,
    // since jobs must keep their order.
    if (only && std::find(queue.targets.begin(), queue.targets.end(), only) == queue.targets.end())
        return;
    RunQueue();
}

void SrDefer(bool on)
{
    if (on) {
        queue.deferring++;
    } else if (queue.deferring > 0) {
        // Runs at every switch-off, nested ones included, and before the count drops. Surplus
        // calls with false do nothing.
        RunQueue();
        queue.deferring--;
    }
}

void SrSetThreads(int threads)
{
    // hardware_concurrency may return 0 when it cannot tell, and the clamp makes that 1. The
    // default stops at 8 threads, an explicit request at 16.
    if (threads <= 0)
        threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    threads = std::clamp(threads, 1, 16);
    if (threads == pool.wanted)
        return;
    if (pool.wanted >= 0)
        RunQueue();  // the first call comes from RunQueue itself
    pool.Stop();
    pool.wanted = threads;
    // One fewer than asked for, because the thread that calls RunQueue draws bands as well. One
    // thread therefore means no workers at all.
    for (int i = 1; i < threads; i++)
        pool.workers.emplace_back(Worker);
}
