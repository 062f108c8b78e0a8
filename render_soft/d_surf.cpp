// Surface dispatch, the surface cache and the lighting of cached faces.
#include "render_soft/d_surf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "client/client.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "model/model.h"
#include "render_soft/d_init.h"
#include "render_soft/d_span.h"
#include "render_soft/d_sky.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_main.h"
#include "render_soft/r_math.h"
#include "render_soft/r_numeric.h"
#include "render_soft/vid_soft.h"

// Draws the frame's visible surfaces from their span lists, choosing for each a flat colour, the
// sky, a liquid or a lit texture. D_DrawSurfaceList is the entry: for a lit face it picks a mip
// level, gets a block from the surface cache, sets the texture gradients and runs the span drawer,
// then writes depth. D_PrepareCachedSurface reuses a block or rebuilds it from the light samples
// and the texture. Drawers take their input from d_gradients, so it must be filled before each
// call. Cache blocks and face slots point at each other, and eviction clears the slot.
SpanGradients d_gradients;
// Where the next allocation starts; null once the last block handed out reached the end of the
// cache.
SurfaceCacheBlock* sc_rover = nullptr;
SurfaceCacheBlock* sc_base = nullptr;
// Bytes covered by the chain of blocks, headers included; the four guard bytes lie just past it.
int32_t sc_size = 0;
// One light value per 16 texels, corners included: a 256-texel side needs 17.
int32_t d_lightBlock[18 * 18];

namespace {

constexpr int HEADER = int(sizeof(SurfaceCacheBlock));
// Blocks hold pointers: their sizes keep the header's alignment.
constexpr int ALIGN = int(alignof(SurfaceCacheBlock));

// Cache slots of faces outside the world's array (brush models of their own files).
std::unordered_map<const BrushSurface*, std::array<SurfaceCacheBlock*, 4>> otherSlots;
// Four slots per world face, one for each mip level, indexed by the face's place in the world's
// array.
SurfaceCacheBlock** worldSlots;
const BrushSurface* worldSurfaces;
int worldSurfaceCount;

// The entity whose surface is being drawn; its frame number selects the texture animation.
ClientEntity* drawEntity;
Vec3 worldEye, eye;  // the eye in view space: the world's, and the current entity's
// Light style scales of the face being prepared, compared with the copy in its block to see
// whether the lighting changed.
int32_t lightAdjust[4];

uint8_t* Guard() { return reinterpret_cast<uint8_t*>(sc_base) + sc_size; }

void WriteCacheGuard()
{
    for (int i = 0; i < 4; i++)
        Guard()[i] = uint8_t(i);
}

// Adds each light marked in the face's bit mask to d_lightBlock, in the same 8.8 scale as the
// stored samples, so it must run after they are summed and before the values are inverted.
void AddDynamicLights(const BrushSurface* face)
{
    const int smax = (face->extents[0] >> 4) + 1, tmax = (face->extents[1] >> 4) + 1;
    const TextureProjection* tex = face->texinfo;
    for (int k = 0; k < 32 && k < MAX_CL_DLIGHTS; k++) {
        if (!(face->dlightBits & (1 << k)))
            continue;
        const DynamicLight& l = cl_dlights[k];
        const float dist = Vec_Dot(l.origin, face->plane->normal) - face->plane->dist;
        // What is left of the radius once the light reaches the face's plane.
        float rad = l.radius - std::fabs(dist);
        if (rad < l.minlight)
            continue;
        // From here minlight is a reach along the plane. With radius 200, distance 50 and a
        // minimum of 32, rad is 150 and the reach 118; a sample 100 away gains (150 - 100) * 256 =
        // 12800.
        const float minlight = rad - l.minlight;
        Vec3 impact;
        for (int i = 0; i < 3; i++)
            impact[i] = l.origin[i] - face->plane->normal[i] * dist;
        // The light's foot on the plane, in texels from the face's texture corner, so sample s
        // lies at s * 16.
        const float localS = Vec_Dot(impact, tex->vecs[0]) + tex->vecs[0][3] - float(face->textureMins[0]);
        const float localT = Vec_Dot(impact, tex->vecs[1]) + tex->vecs[1][3] - float(face->textureMins[1]);
        for (int t = 0; t < tmax; t++) {
            const int td = std::abs(ftoi_trunc(localT - float(t * 16)));
            for (int s = 0; s < smax; s++) {
                const int sd = std::abs(ftoi_trunc(localS - float(s * 16)));
                // Distance without a square root: the longer side plus half the shorter. Sides 30
                // and 40 give 55, where the true length is 50.
                const int d = sd > td ? sd + (td >> 1) : td + (sd >> 1);
                if (float(d) < minlight)
                    d_lightBlock[t * smax + s] = wrap_add(d_lightBlock[t * smax + s], ftoi_trunc((rad - float(d)) * 256));
            }
        }
    }
}

void SetViewSpaceEye(const float* origin, Vec3 out) { R_TransformToViewSpace(origin, out); }

// The frame's world view restored after a brush entity's surface.
void RestoreWorldView()
{
    drawEntity = &cl_entities[0];
    Vec_Copy(r_frame.baseForward, r_frame.forward);
    Vec_Copy(r_frame.baseRight, r_frame.right);
    Vec_Copy(r_frame.baseUp, r_frame.up);
    Vec_Copy(r_frame.baseOrigin, r_frame.origin);
    Vec_Copy(worldEye, eye);
    R_TransformFrustum();
}

// Moves the eye into the entity's space, so that its faces can be set up from their own unmoved
// coordinates. It changes drawEntity, eye and r_frame, so RestoreWorldView must follow before the
// next surface is drawn.
void UseEntityView(ClientEntity* ent)
{
    drawEntity = ent;
    Vec3 local;
    Vec_Subtract(r_frame.baseOrigin, ent->origin, local);
    SetViewSpaceEye(local, eye);
    Vec_Copy(local, r_frame.origin);
    R_RotateBrushEntity(ent);
}

const ScreenSpan* FirstSpan(const ScanSurface& s) { return s.spans >= 0 ? r_stage.spans + s.spans : nullptr; }

// Liquid textures that are not 64x64, tiled to 64x64 for the liquid drawer, which reads
// that many texels whatever the texture. Forgotten at each map (the textures go with it).
constexpr int TILED_LIQUIDS = 32;
struct TiledLiquid {
    const MipTexture* texture;
    uint8_t texels[64 * 64];
};
TiledLiquid tiledLiquids[TILED_LIQUIDS];
int tiledLiquidCount;

}  // namespace

// A 64x64 texture is returned as it is; others are tiled once and found again by pointer. Null
// means a zero dimension or a full table, and the caller then fills the spans with colour 0.
const uint8_t* D_LiquidTexels(MipTexture* texture)
{
    if (texture->width == 64 && texture->height == 64)
        return MipTexture_Pixels(texture, 0);
    if (texture->width == 0 || texture->height == 0)
        return nullptr;
    for (int i = 0; i < tiledLiquidCount; i++)
        if (tiledLiquids[i].texture == texture)
            return tiledLiquids[i].texels;
    if (tiledLiquidCount == TILED_LIQUIDS)
        return nullptr;
    TiledLiquid& t = tiledLiquids[tiledLiquidCount++];
    t.texture = texture;
    const uint8_t* src = MipTexture_Pixels(texture, 0);
    // The remainder repeats small textures and crops large ones: at width 32, column 40 reads
    // column 8, while at width 128 only the first 64 columns are used.
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 64; x++)
            t.texels[y * 64 + x] = src[(y % texture->height) * texture->width + x % texture->width];
    return t.texels;
}

// Entries are matched by texture address, which a later map may reuse for another texture, so
// dropping the count is enough to make them unreachable.
void D_ForgetTiledLiquids() { tiledLiquidCount = 0; }

// ---- the cache ----

int D_SurfaceCacheSize(int width, int height)
{
    if (int i = COM_CheckParm("-surfcachesize"); i && i + 1 < com_argc) {
        const int64_t kb = atoll(com_argv[i + 1]);
        const int64_t bytes = kb * 1024;
        // The smallest size holds one block of the largest allocation D_SCAlloc accepts, its
        // header and the guard.
        if (bytes < 0x10000 + HEADER + 4)
            Sys_FatalError("-surfcachesize %s: less than one surface (%d bytes)", com_argv[i + 1], 0x10000 + HEADER + 4);
        if (bytes > INT32_MAX / 2 || (host_parms.memsize > 0 && bytes > host_parms.memsize))
            Sys_FatalError("-surfcachesize %s: more than the host memory", com_argv[i + 1]);
        return int(bytes);
    }
    int pixels = width * height;
    // 600 KB up to 64000 pixels, then three bytes for each further pixel: 640x480 gives 614400 + 3
    // * 243200 = 1344000.
    return pixels <= 64000 ? 614400 : 614400 + 3 * (pixels - 64000);
}

void D_InitSurfaceCache(void* memory, int size)
{
    if (!swv.suppressMessages)
        Con_Printf("%ik surface cache\n", size / 1024);
    // The faces' slots were cleared by the flush before the old area went.
    otherSlots.clear();
    // Room for the guard comes off first, then the size is rounded down to the block alignment, so
    // the chain ends exactly where the guard begins.
    sc_size = (size - 4) & ~(ALIGN - 1);
    sc_base = sc_rover = static_cast<SurfaceCacheBlock*>(memory);
    *sc_base = SurfaceCacheBlock{};
    sc_base->size = sc_size;
    WriteCacheGuard();
}

void D_CheckCacheGuard()
{
    for (int i = 0; i < 4; i++)
        if (Guard()[i] != uint8_t(i))
            Sys_FatalError("D_CheckCacheGuard: failed");
}

// Clears each owner's slot through the block's pointer, so the slots must still be valid memory.
// When they are gone with their map, R_NewMapCacheSlots resets the cache instead.
void R_FlushSurfaceCache()
{
    if (!sc_base)
        return;
    for (SurfaceCacheBlock* b = sc_base; b; b = b->next)
        if (b->owner)
            *b->owner = nullptr;
    *sc_base = SurfaceCacheBlock{};
    sc_base->size = sc_size;
    sc_rover = sc_base;
}

// A ring allocator: it takes space at the rover, evicting whatever blocks lie there, and starts
// again from the base when the tail is too short. The blocks stay in address order and their sizes
// add up to sc_size. The caller must set the owner of the result, or a later eviction cannot clear
// its slot.
SurfaceCacheBlock* D_SCAlloc(int width, int size)
{
    if (width < 0 || width > 256)
        Sys_FatalError("D_SCAlloc: bad cache width %d", width);
    if (size <= 0 || size > 0x10000)
        Sys_FatalError("D_SCAlloc: bad cache size %d", size);
    // Header included and rounded up, so that the next block's header is aligned too.
    size = (size + HEADER + ALIGN - 1) & ~(ALIGN - 1);
    if (size > sc_size)
        Sys_FatalError("D_SCAlloc: %i > cache size", size);

    bool wrapped = false;
    auto offset = [](const SurfaceCacheBlock* b) {
        return reinterpret_cast<const uint8_t*>(b) - reinterpret_cast<const uint8_t*>(sc_base);
    };
    if (!sc_rover || offset(sc_rover) > sc_size - size) {
        wrapped = sc_rover != nullptr;
        sc_rover = sc_base;
    }
    SurfaceCacheBlock* block = sc_rover;
    if (block->owner)
        *block->owner = nullptr;
    // Swallows following blocks until the request fits, clearing each one's slot first. The tail
    // was checked above, so running out here means the chain is broken.
    while (block->size < size) {
        sc_rover = sc_rover->next;
        if (!sc_rover)
            Sys_FatalError("D_SCAlloc: hit the end of memory");
        if (sc_rover->owner)
            *sc_rover->owner = nullptr;
        block->size += sc_rover->size;
        block->next = sc_rover->next;
    }
    // A remainder above 256 bytes becomes a free block of its own and the next starting point; a
    // smaller one stays attached to this block.
    if (block->size - size > 256) {
        auto* rest = reinterpret_cast<SurfaceCacheBlock*>(reinterpret_cast<uint8_t*>(block) + size);
        *rest = SurfaceCacheBlock{};
        rest->size = block->size - size;
        rest->next = block->next;
        block->next = rest;
        block->size = size;
        sc_rover = rest;
    } else {
        sc_rover = block->next;
    }
    block->width = uint32_t(width);
    if (width > 0)
        block->height = uint32_t((size - HEADER) / width);
    block->owner = nullptr;

    if (d_raster.cacheWrapped) {
        // Once the rover has wrapped in a frame, reaching the place where the frame began means
        // overwriting blocks made earlier in that same frame.
        if (wrapped || (sc_rover && offset(sc_rover) >= offset(d_raster.cacheRoverAtFrameStart ? d_raster.cacheRoverAtFrameStart : sc_base)))
            r_cacheThrash = true;
    } else if (wrapped) {
        d_raster.cacheWrapped = true;
    }
    D_CheckCacheGuard();
    return block;
}

// Finds a face's four slots by its index in the world's array, or in the map for other faces. A
// face new to the map gets four null slots. Blocks keep pointers to these slots, which holds up
// because unordered_map does not move its elements when it grows.
SurfaceCacheBlock** R_CacheSlots(BrushSurface* face)
{
    if (worldSlots && face >= worldSurfaces && face < worldSurfaces + worldSurfaceCount)
        return worldSlots + 4 * (face - worldSurfaces);
    return otherSlots[face].data();
}

void R_NewMapCacheSlots(Model* world)
{
    // The blocks' owners were the last map's slots, gone with its memory: start the cache
    // over without writing through them.
    if (sc_base) {
        *sc_base = SurfaceCacheBlock{};
        sc_base->size = sc_size;
        sc_rover = sc_base;
    }
    otherSlots.clear();
    worldSurfaces = world->surfaces;
    worldSurfaceCount = world->numSurfaces;
    // The maximum keeps the request above zero bytes for a world without surfaces.
    worldSlots = static_cast<SurfaceCacheBlock**>(
        Hunk_Alloc(int(sizeof(SurfaceCacheBlock*)) * 4 * std::max(worldSurfaceCount, 1), "cachespt"));
}

// ---- lighting and building ----

MipTexture* R_TextureAnimation(MipTexture* base, int frame)
{
    // A nonzero entity frame switches to the alternate sequence, if the texture has one.
    if (frame && base->alternateAnims)
        base = base->alternateAnims;
    if (!base->animTotal)
        return base;
    // Ten ticks a second, wrapped to the sequence's length: at 2.35 seconds with a total of 8,
    // tick 23 becomes 7. Each texture covers animMin up to but not including animMax, and the loop
    // follows animNext to the one that holds the tick.
    int relative = int(cl.time * 10) % base->animTotal;
    for (int count = 0; base->animMin > relative || base->animMax <= relative; count++) {
        base = base->animNext;
        if (!base)
            Sys_FatalError("R_TextureAnimation: broken cycle");
        if (count > 100)
            Sys_FatalError("R_TextureAnimation: infinite cycle");
    }
    return base;
}

// Fills d_lightBlock with one value per sample corner, for R_BuildSurfaceBlocks to use as colormap
// offsets. Light is summed with larger meaning brighter, then inverted, since low colormap rows
// are the bright ones. lightAdjust must already hold this face's scales.
void R_BuildSurfaceLightmap(BrushSurface* face)
{
    const int smax = (face->extents[0] >> 4) + 1, tmax = (face->extents[1] >> 4) + 1;
    const int size = std::min(smax * tmax, int(std::size(d_lightBlock)));
    const Model* world = cl.worldmodel;
    if (r_fullbright.value != 0 || !world || !world->lightData) {
        // Zero selects the first colormap row across the whole face, so the inversion below is
        // skipped.
        std::fill_n(d_lightBlock, size, 0);
        return;
    }
    std::fill_n(d_lightBlock, size, r_refdef.ambientLight << 8);
    // A face without samples is lit by the ambient level alone.
    if (const uint8_t* samples = face->samples) {
        // The samples are stored one full grid per style, so the pointer moves on by the grid
        // size; 255 ends the list.
        for (int m = 0; m < MAX_LIGHTMAPS && face->styles[m] != 255; m++, samples += size) {
            const int scale = lightAdjust[m];
            for (int i = 0; i < size; i++)
                d_lightBlock[i] += samples[i] * scale;
        }
    }
    if (face->dlightFrame == r_frame.frameCount)
        AddDynamicLights(face);
    // 65280 is 255 * 256, and the shift leaves 64 rows of 256. No light gives 16320, in row 63; a
    // sum of 32768 gives 8128, in row 31; anything overbright stops at 64, in row 0.
    for (int i = 0; i < size; i++)
        d_lightBlock[i] = std::max((65280 - d_lightBlock[i]) >> 2, 64);
}

void R_BuildSurfaceBlocks(MipTexture* texture, int mip, const BrushSurface* face, uint8_t* dest, int width,
                          int height)
{
    const int tw = int(texture->width >> mip), th = int(texture->height >> mip);
    if (tw <= 0 || th <= 0 || !vid.colormap)
        return;
    const uint8_t* colormap = vid.colormap;
    const uint8_t* mipPixels = MipTexture_Pixels(texture, mip);
    const uint8_t* mipEnd = mipPixels + tw * th;
    // A light cell covers 16 texels at mip 0 and 8 at mip 1; k is the matching shift, 4 and 3.
    const int n = 16 >> mip, k = 4 - mip;
    const int across = width >> k, down = height >> k;
    const int stride = (face->extents[0] >> 4) + 1;
    // Adding a large multiple of the width keeps the remainder positive for negative corners: -24
    // with width 64 gives 40.
    int soffset = ((face->textureMins[0] >> mip) + (tw << 16)) % tw;
    const int toffset = ((face->textureMins[1] >> mip) + (th << 16)) % th;
    const uint8_t* rowBase = mipPixels + toffset * tw;

    for (int u = 0; u < across; u++) {
        const int32_t* light = d_lightBlock + u;
        uint8_t* out = dest + u * n;
        const uint8_t* src = rowBase + soffset;
        for (int v = 0; v < down; v++) {
            // Light is interpolated down the cell's left and right edges, then across each row.
            // Rows are filled from the right, starting at the right edge's value.
            int32_t left = light[0], right = light[1];
            light += stride;
            const int32_t leftStep = (light[0] - left) >> k, rightStep = (light[1] - right) >> k;
            for (int row = 0; row < n; row++) {
                const int32_t step = (left - right) >> k;
                int32_t l = right;
                for (int b = n - 1; b >= 0; b--) {
                    // The high byte of the light picks the colormap row, the texel its column.
                    out[b] = colormap[(l & 0xFF00) + src[b]];
                    l += step;
                }
                src += tw;
                out += width;
                right += rightStep;
                left += leftStep;
            }
            // The texture wraps only between cells, so its height and starting row must be
            // multiples of the cell size; the column offset below follows the same rule.
            if (src >= mipEnd)
                src -= tw * th;
        }
        soffset += n;
        if (soffset >= tw)
            soffset = 0;
    }
}

// Returns the lit texels of a face at one mip level, rebuilding them only when something changed,
// or null if the face cannot be cached. It relies on drawEntity for the animation frame.
SurfaceCacheBlock* D_PrepareCachedSurface(BrushSurface* face, int mip)
{
    MipTexture* texture = R_TextureAnimation(face->texinfo->texture, drawEntity ? drawEntity->frame : 0);
    // A style list ends at 255.
    bool ended = false;
    for (int m = 0; m < MAX_LIGHTMAPS; m++) {
        ended = ended || face->styles[m] == 255;
        lightAdjust[m] = ended ? 0 : r_lightStyleValues[face->styles[m]];
    }
    SurfaceCacheBlock** slots = R_CacheSlots(face);
    SurfaceCacheBlock* cache = slots[mip];
    const bool lit = face->dlightFrame == r_frame.frameCount;
    // A block built with dynamic light is not reused either, so the face is rebuilt once more
    // after the light has gone.
    if (cache && !cache->dlight && !lit && cache->texture == texture &&
        std::equal(lightAdjust, lightAdjust + 4, cache->lightAdjust))
        return cache;

    const int width = face->extents[0] >> mip, height = face->extents[1] >> mip;
    // Faces beyond the light block's 18x18 samples (a "special" face that is not sky or
    // liquid) are not cached.
    if (face->extents[0] <= 0 || face->extents[1] <= 0 || face->extents[0] > 256 || face->extents[1] > 256)
        return nullptr;
    // An outdated block is refilled in place, as the same face and mip need the same size.
    if (!cache) {
        cache = D_SCAlloc(width, width * height);
        slots[mip] = cache;
        // Lets eviction and flushing null this slot, so that the face never finds a block that now
        // belongs to another.
        cache->owner = &slots[mip];
        cache->mipScale = 1.0f / float(1 << mip);
    }
    cache->dlight = lit ? 1 : 0;
    cache->texture = texture;
    std::copy(lightAdjust, lightAdjust + 4, cache->lightAdjust);
    r_counters.surfacesDrawn++;
    // The light grid comes first, because block building reads d_lightBlock.
    R_BuildSurfaceLightmap(face);
    R_BuildSurfaceBlocks(texture, mip, face, cache->Pixels(), width, height);
    return cache;
}

// ---- dispatch ----

int D_ChooseMipLevel(float scale)
{
    // A larger scale means a closer or more magnified surface and gets a finer level. Thresholds
    // are tested from the finest on, and minMip can then force a coarser result.
    int mip = 3;
    if (scale >= d_raster.mipThresholds[0])
        mip = 0;
    else if (scale >= d_raster.mipThresholds[1])
        mip = 1;
    else if (scale >= d_raster.mipThresholds[2])
        mip = 2;
    return std::max(mip, d_raster.minMip);
}

void D_FillSpansSolid(const ScanSurface& surf, int color)
{
    if (!d_raster.viewBuffer)
        return;
    for (const ScreenSpan* span = FirstSpan(surf); span; span = D_NextSpan(span))
        memset(d_raster.viewBuffer + d_raster.rowOffsets[span->v] + span->u, color & 0xFF, size_t(span->count));
}

// Derives the s/z and t/z gradients from the face's texture axes, turned into view space and
// scaled to the mip level. It uses the current view axes and eye, so a brush entity's view must be
// set before the call. The zi gradients are left to D_DrawSurfaceList.
void D_SetupSurfaceGradients(BrushSurface* face, int mip)
{
    const float m = 1.0f / float(1 << mip);
    const TextureProjection* tex = face->texinfo;
    Vec3 pS, pT;
    R_TransformToViewSpace(tex->vecs[0], pS);
    R_TransformToViewSpace(tex->vecs[1], pT);
    SpanGradients& g = d_gradients;
    g.sDivZStepU = pS[0] * r_frame.xScaleInv * m;
    g.tDivZStepU = pT[0] * r_frame.xScaleInv * m;
    g.sDivZStepV = -pS[1] * r_frame.yScaleInv * m;
    g.tDivZStepV = -pT[1] * r_frame.yScaleInv * m;
    // The value at screen pixel (0, 0), reached by stepping back from the view's centre.
    g.sDivZOrigin = pS[2] * m - r_frame.xCenter * g.sDivZStepU - r_frame.yCenter * g.sDivZStepV;
    g.tDivZOrigin = pT[2] * m - r_frame.xCenter * g.tDivZStepU - r_frame.yCenter * g.tDivZStepV;
    Vec3 e;
    Vec_Scale(eye, m, e);
    const float t = 65536.0f * m;
    // The 16.16 offset from eye-relative positions to the face's corner: the eye's own place along
    // the axis, less the texture minimum, plus the texture's shift.
    g.sAdjust = ftoi_trunc(float(ftoi_trunc(Vec_Dot(e, pS) * 65536.0f + 0.5f) - ((face->textureMins[0] << 16) >> mip)) +
                           tex->vecs[0][3] * t);
    g.tAdjust = ftoi_trunc(float(ftoi_trunc(Vec_Dot(e, pT) * 65536.0f + 0.5f) - ((face->textureMins[1] << 16) >> mip)) +
                           tex->vecs[1][3] * t);
    // One unit short of the full size, so a clamped position stays in the last texel: 256 at mip 0
    // gives 0xFFFFFF, texel 255.
    g.sExtent = ((face->extents[0] << 16) >> mip) - 1;
    g.tExtent = ((face->extents[1] << 16) >> mip) - 1;
}

void D_DrawSurfaceList()
{
    drawEntity = &cl_entities[0];
    SetViewSpaceEye(r_frame.origin, worldEye);
    Vec_Copy(worldEye, eye);
    EdgeStage& s = r_stage;
    SpanGradients& g = d_gradients;
    const Model* world = cl.worldmodel;

    // Entry 0 is skipped, and surfaces without visible spans cost nothing more.
    for (int i = 1; i < s.surfaceNext; i++) {
        ScanSurface& surf = s.surfaces[i];
        const ScreenSpan* spans = FirstSpan(surf);
        if (!spans)
            continue;
        // Set for every kind of surface, since the depth writer needs them even where no texture
        // is drawn.
        g.ziStepU = surf.ziStepU;
        g.ziStepV = surf.ziStepV;
        g.ziOrigin = surf.ziOrigin;
        if (r_drawflat.value != 0) {
            // A fixed colour per face: its place in the world's array, not its address.
            int color = 0;
            if (surf.data && world && surf.data >= world->surfaces && surf.data < world->surfaces + world->numSurfaces)
                color = int((surf.data - world->surfaces) & 0xFF);
            if (surf.flags & SURF_BACKGROUND)
                g.ziStepU = g.ziStepV = 0, g.ziOrigin = -0.9f;
            D_FillSpansSolid(surf, color);
            D_WriteSpanDepth(spans);
            continue;
        }
        r_counters.polysDrawn++;
        if (surf.flags & SURF_DRAWSKY) {
            R_ComposeSky();
            D_DrawSkySpans(spans);
            D_WriteSpanDepth(spans);
        } else if (surf.flags & SURF_BACKGROUND) {
            g.ziStepU = g.ziStepV = 0;
            // A constant negative depth, stored as about -29492, which ranks behind anything with
            // a positive 1/z.
            g.ziOrigin = -0.9f;
            D_FillSpansSolid(surf, ftoi_trunc(r_clearcolor.value) & 0xFF);
            D_WriteSpanDepth(spans);
        } else if (surf.flags & SURF_DRAWTURB) {
            BrushSurface* face = surf.data;
            // The entity's view has to be in place before the animation frame is read and the
            // gradients are set up.
            if (surf.inSubmodel)
                UseEntityView(surf.entity);
            MipTexture* texture = R_TextureAnimation(face->texinfo->texture, drawEntity ? drawEntity->frame : 0);
            // The liquid drawer reads 64x64 texels.
            if (const uint8_t* texels = D_LiquidTexels(texture)) {
                g.texels = texels;
                g.texelsWidth = 64;
                D_SetupSurfaceGradients(face, 0);
                D_DrawTurbulentSpans(spans);
            } else {
                D_FillSpansSolid(surf, 0);
            }
            D_WriteSpanDepth(spans);
            if (surf.inSubmodel)
                RestoreWorldView();
        } else {
            BrushSurface* face = surf.data;
            if (surf.inSubmodel)
                UseEntityView(surf.entity);
            // Detail follows the surface's nearZi, so one mip level serves all its spans.
            const int mip = D_ChooseMipLevel(surf.nearZi * d_raster.mipScaleFactor * face->texinfo->mipAdjust);
            if (SurfaceCacheBlock* cache = D_PrepareCachedSurface(face, mip)) {
                g.texels = cache->Pixels();
                // The block's width is also its row stride, since the texels are packed without
                // gaps.
                g.texelsWidth = int32_t(cache->width);
                D_SetupSurfaceGradients(face, mip);
                d_raster.spanDrawer(const_cast<ScreenSpan*>(spans));
            } else {
                D_FillSpansSolid(surf, 0);
            }
            D_WriteSpanDepth(spans);
            // Later surfaces and their gradients expect the world's axes and eye again.
            if (surf.inSubmodel)
                RestoreWorldView();
        }
    }
}
