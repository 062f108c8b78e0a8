// Pixel formats, surfaces, depth buffers, textures with their sampling copies, and blits.
#include "platform/raster/raster.h"

#include <algorithm>
#include <cmath>

namespace {

// Copies the top bits into the freed low bits so the range ends stay exact: 31 becomes 248 | 7 =
// 255, 0 stays 0, and 16 becomes 132.
uint32_t Expand5(uint32_t v) { return v << 3 | v >> 2; }
uint32_t Expand6(uint32_t v) { return v << 2 | v >> 4; }
uint32_t Expand4(uint32_t v) { return v << 4 | v; }

// Built byte by byte, low byte first, so the result depends on neither the host's byte order nor
// the pointer's alignment.
uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
void Store16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

// The 0 for an unlisted format doubles as the rejection test in SrSurfaceInit.
int SrFormatBytes(SrFormat f)
{
    switch (f) {
    case SrFormat::L8:
    case SrFormat::A8: return 1;
    case SrFormat::RGB565:
    case SrFormat::XRGB1555:
    case SrFormat::ARGB1555:
    case SrFormat::ARGB4444: return 2;
    case SrFormat::RGB888: return 3;
    case SrFormat::XRGB8888:
    case SrFormat::ARGB8888: return 4;
    default: return 0;
    }
}

bool SrIsTargetFormat(SrFormat f)
{
    return f == SrFormat::XRGB8888 || f == SrFormat::ARGB8888 || f == SrFormat::RGB565 || f == SrFormat::XRGB1555;
}

bool SrIsTextureFormat(SrFormat f) { return f != SrFormat::Unknown && f != SrFormat::RGB888; }

// Widens one pixel to 0xAARRGGBB. Formats without alpha come out opaque, and A8 yields black
// carrying only its alpha.
uint32_t SrUnpack(SrFormat f, const uint8_t* p)
{
    switch (f) {
    // The multiplication copies the grey byte into all three colour channels: 0x80 gives
    // 0xFF808080.
    case SrFormat::L8: return 0xFF000000u | uint32_t(p[0]) * 0x010101u;
    case SrFormat::A8: return uint32_t(p[0]) << 24;
    case SrFormat::RGB888: return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case SrFormat::XRGB8888:
    case SrFormat::ARGB8888: {
        uint32_t c = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return f == SrFormat::XRGB8888 ? c | 0xFF000000u : c;
    }
    case SrFormat::RGB565: {
        uint32_t v = Load16(p);
        return 0xFF000000u | Expand5(v >> 11) << 16 | Expand6((v >> 5) & 63) << 8 | Expand5(v & 31);
    }
    case SrFormat::XRGB1555:
    case SrFormat::ARGB1555: {
        uint32_t v = Load16(p);
        // The condition groups as (format is XRGB1555 or top bit set), so XRGB1555 ignores its
        // stored top bit.
        uint32_t a = f == SrFormat::XRGB1555 || (v & 0x8000) ? 0xFF000000u : 0;
        return a | Expand5((v >> 10) & 31) << 16 | Expand5((v >> 5) & 31) << 8 | Expand5(v & 31);
    }
    case SrFormat::ARGB4444: {
        uint32_t v = Load16(p);
        return Expand4(v >> 12) << 24 | Expand4((v >> 8) & 15) << 16 | Expand4((v >> 4) & 15) << 8 |
               Expand4(v & 15);
    }
    default: return 0;
    }
}

// Narrows by dropping low bits without rounding or dithering. Because SrUnpack repeats the top
// bits, a 5, 6 or 4-bit channel that is unpacked and packed again keeps its value.
void SrPack(SrFormat f, uint8_t* p, uint32_t c)
{
    uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255, a = c >> 24;
    switch (f) {
    // An unweighted mean: pure red gives 255 / 3 = 85.
    case SrFormat::L8: p[0] = uint8_t((r + g + b) / 3); break;
    case SrFormat::A8: p[0] = uint8_t(a); break;
    case SrFormat::RGB888: p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r); break;
    case SrFormat::XRGB8888:
    case SrFormat::ARGB8888: p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = uint8_t(a); break;
    case SrFormat::RGB565: Store16(p, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3); break;
    case SrFormat::XRGB1555: Store16(p, 0x8000u | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3); break;
    // One bit of alpha is left, so 128 and above count as opaque and 127 and below as clear.
    case SrFormat::ARGB1555: Store16(p, (a >= 128 ? 0x8000u : 0) | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3); break;
    case SrFormat::ARGB4444: Store16(p, (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4); break;
    default: break;
    }
}

// On failure the surface is left empty, not in its former state, because the reset comes before
// the checks. The flush has to precede the reset, which discards the old pixels.
bool SrSurfaceInit(SrSurface* s, int width, int height, SrFormat format, int pitchPadding)
{
    SrFlush(s);
    *s = SrSurface{};
    int bpp = SrFormatBytes(format);
    if (!bpp || width <= 0 || height <= 0 || width > SR_MAX_SIZE || height > SR_MAX_SIZE || pitchPadding < 0 ||
        pitchPadding > 4096)
        return false;
    s->width = width;
    s->height = height;
    s->format = format;
    // Only the padding is rounded up to a multiple of 4, not the whole pitch: 3 RGB565 pixels with
    // padding 1 take 6 + 4 = 10 bytes. Step between rows by pitch, never by width times pixel
    // size.
    s->pitch = width * bpp + (pitchPadding + 3) / 4 * 4;
    s->bytes.assign(size_t(s->pitch) * size_t(height), 0);
    return true;
}

// The flush comes before the pointer is handed out, and the pointer lasts only until the surface
// is initialised again. Pair each successful call with SrUnlock, which publishes the changes.
uint8_t* SrLock(SrSurface* s, int* pitch)
{
    if (!s || s->bytes.empty())
        return nullptr;
    SrFlush(s);
    s->lockCount++;
    if (pitch)
        *pitch = s->pitch;
    return s->bytes.data();
}

void SrUnlock(SrSurface* s)
{
    if (!s)
        return;
    if (s->lockCount > 0)
        s->lockCount--;
    // SrTextureSampling compares this number with that of its copy, so pixels written through the
    // locked pointer reach sampling only after this increment.
    s->version++;
}

bool SrDepthInit(SrDepthBuffer* d, int width, int height, int bits)
{
    SrFlush(d);
    *d = SrDepthBuffer{};
    if (width <= 0 || height <= 0 || width > SR_MAX_SIZE || height > SR_MAX_SIZE ||
        (bits != 16 && bits != 24 && bits != 32))
        return false;
    d->width = width;
    d->height = height;
    d->bits = bits;
    // Every cell starts at the stored form of depth 1.0, 65535 for 16 bits. The bits field must be
    // set first, since SrDepthQuantise reads it.
    d->values.assign(size_t(width) * size_t(height), SrDepthQuantise(*d, 1.0f));
    return true;
}

uint32_t SrDepthQuantise(const SrDepthBuffer& d, float z)
{
    // Shifting a 32-bit one by 32 is undefined, so the widest case has its own constant. Double is
    // needed because float cannot hold every 32-bit step.
    double top = d.bits >= 32 ? 4294967295.0 : double((1u << d.bits) - 1);
    // Adding 0.5 turns the truncating cast into rounding: 0.5 at 16 bits is 32767.5 + 0.5 = 32768.
    double v = std::clamp(double(z), 0.0, 1.0) * top + 0.5;
    return uint32_t(std::min(v, top));
}

// Counts levels down to 1x1, with each side halved, rounded down and held at 1: 5x2 goes to 2x1
// and then 1x1, so 3.
int SrFullChainLength(int width, int height)
{
    int n = 1;
    while (width > 1 || height > 1) {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        n++;
    }
    return n;
}

bool SrTextureInit(SrTexture* t, int width, int height, int levels, SrFormat format, int pitchPadding)
{
    if (!t->levels.empty())
        SrFlush();  // queued draws may sample it
    t->levels.clear();
    if (!SrIsTextureFormat(format) || width <= 0 || height <= 0 || width > SR_MAX_SIZE || height > SR_MAX_SIZE)
        return false;
    int full = SrFullChainLength(width, height);
    // Zero, a negative count or too many levels all mean the full chain.
    if (levels <= 0 || levels > full)
        levels = full;
    t->levels.resize(size_t(levels));
    for (int i = 0; i < levels; i++) {
        // Padding limits are checked only in SrSurfaceInit, so this can still fail; clearing
        // leaves no partly built chain behind.
        if (!SrSurfaceInit(&t->levels[i].surface, width, height, format, pitchPadding)) {
            t->levels.clear();
            return false;
        }
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
    }
    return true;
}

// Returns the level as tightly packed 0xAARRGGBB texels, width per row with no pitch, and rebuilds
// that copy only when the surface has changed. Null for a missing texture or level.
const uint32_t* SrTextureSampling(SrTexture* t, int level)
{
    if (!t || level < 0 || size_t(level) >= t->levels.size())
        return nullptr;
    SrTextureLevel& l = t->levels[size_t(level)];
    const SrSurface& s = l.surface;
    // The size test also catches a copy that was never built while the version numbers happen to
    // agree.
    if (l.samplingVersion != s.version || l.sampling.size() != size_t(s.width) * size_t(s.height)) {
        // Hand over the old copy before the resize and refill below overwrite it.
        SrRetireSampling(&l.sampling);
        l.sampling.resize(size_t(s.width) * size_t(s.height));
        int bpp = SrFormatBytes(s.format);
        for (int y = 0; y < s.height; y++) {
            const uint8_t* row = s.Row(y);
            uint32_t* out = l.sampling.data() + size_t(y) * size_t(s.width);
            if (s.format == SrFormat::ARGB8888)
                for (int x = 0; x < s.width; x++)
                    out[x] = SrUnpack(SrFormat::ARGB8888, row + x * 4);
            else
                for (int x = 0; x < s.width; x++)
                    out[x] = SrUnpack(s.format, row + x * bpp);
        }
        l.samplingVersion = s.version;
    }
    return l.sampling.data();
}

// Copies or scales by nearest pixel, without blending or filtering. Rectangles are not clipped:
// one that is empty, reversed or partly outside its surface makes the call fail with nothing
// written.
bool SrBlit(SrSurface* dst, const SrRect* dstRect, const SrSurface& src, const SrRect* srcRect)
{
    if (!dst || dst->bytes.empty() || src.bytes.empty())
        return false;
    SrFlush(dst);
    SrFlush(&src);
    SrRect d = dstRect ? *dstRect : SrRect{0, 0, dst->width, dst->height};
    SrRect s = srcRect ? *srcRect : SrRect{0, 0, src.width, src.height};
    auto inside = [](const SrRect& r, int w, int h) {
        return r.x0 >= 0 && r.y0 >= 0 && r.x0 < r.x1 && r.y0 < r.y1 && r.x1 <= w && r.y1 <= h;
    };
    if (!inside(d, dst->width, dst->height) || !inside(s, src.width, src.height))
        return false;
    int dw = d.x1 - d.x0, dh = d.y1 - d.y0, sw = s.x1 - s.x0, sh = s.y1 - s.y0;
    int db = SrFormatBytes(dst->format), sb = SrFormatBytes(src.format);
    // Equal format and size allow a raw row copy, which also keeps bits that SrUnpack would
    // replace, such as the unused byte of XRGB8888.
    bool same = dst->format == src.format && dw == sw && dh == sh;
    for (int y = 0; y < dh; y++) {
        // The quotient stays below the source height because y is below dh; 2 rows stretched to 4
        // read 0, 0, 1, 1. The product is taken in 64 bits.
        int sy = s.y0 + int(int64_t(y) * sh / dh);
        const uint8_t* from = src.Row(sy);
        uint8_t* to = dst->Row(d.y0 + y) + size_t(d.x0) * db;
        if (same) {
            std::copy(from + size_t(s.x0) * sb, from + size_t(s.x1) * sb, to);
            continue;
        }
        for (int x = 0; x < dw; x++) {
            int sx = s.x0 + int(int64_t(x) * sw / dw);
            SrPack(dst->format, to + size_t(x) * db, SrUnpack(src.format, from + size_t(sx) * sb));
        }
    }
    // Makes SrTextureSampling rebuild its copy if this surface is a texture level.
    dst->version++;
    return true;
}

SrMatrix SrIdentity()
{
    SrMatrix m{};
    for (int i = 0; i < 4; i++)
        m.m[i][i] = 1;
    return m;
}

// Each cell is a row of a times a column of b, so with row vectors a is applied first, then b.
SrMatrix SrMultiply(const SrMatrix& a, const SrMatrix& b)
{
    SrMatrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

void SrStateDefaults(SrState* s)
{
    *s = SrState{};
    s->stages[0].colorOp = SR_OP_MODULATE;
    s->stages[0].alphaOp = SR_OP_SELECTARG1;
    // Stage i reads coordinate set i until the caller says otherwise.
    for (int i = 0; i < SR_MAX_STAGES; i++)
        s->stages[i].texCoordIndex = i;
}

// Packs position, normal, diffuse and texture pairs in that order without gaps. Normal, diffuse
// and two sets put diffuse at 24, the sets at 28 and 36, and the stride at 44.
SrVertexLayout SrLayoutXyz(bool normal, bool diffuse, int texSets)
{
    SrVertexLayout l;
    uint32_t at = 12 + (normal ? 12u : 0u);
    if (diffuse) {
        l.diffuse = int(at);
        at += 4;
    }
    l.texSets = std::clamp(texSets, 0, SR_MAX_STAGES);
    for (int i = 0; i < l.texSets; i++, at += 8)
        l.texOffset[i] = at;
    l.stride = at;
    return l;
}
