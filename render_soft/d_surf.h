// Surface dispatch and the surface cache: each lit face is built once per mip level into a
// cache block (texture times light map through the colour map) and re-used while its
// animation frame, light-style values and dynamic-light state stay the same.
#pragma once
#include <cstdint>

struct BrushSurface;
struct MipTexture;
struct ScanSurface;
struct ScreenSpan;

// The texture-mapping state the span drawers read, set per surface.
struct SpanGradients {
    float sDivZStepU, tDivZStepU, ziStepU;
    float sDivZStepV, tDivZStepV, ziStepV;
    float sDivZOrigin, tDivZOrigin, ziOrigin;
    int32_t sAdjust, tAdjust;
    int32_t sExtent, tExtent;
    const uint8_t* texels;
    int32_t texelsWidth;
};
extern SpanGradients d_gradients;

struct SurfaceCacheBlock {
    SurfaceCacheBlock* next;
    SurfaceCacheBlock** owner;  // the face's slot that points here; null when free
    int32_t lightAdjust[4];
    int32_t dlight;
    int32_t size;  // bytes with this header, a multiple of 4
    uint32_t width;
    uint32_t height;
    float mipScale;
    MipTexture* texture;
    uint8_t* Pixels() { return reinterpret_cast<uint8_t*>(this + 1); }
};

extern SurfaceCacheBlock* sc_rover;  // where the next block goes
extern SurfaceCacheBlock* sc_base;
extern int32_t sc_size;  // usable bytes

// Bytes of surface cache a mode of this size gets.
int D_SurfaceCacheSize(int width, int height);
void D_InitSurfaceCache(void* memory, int size);
void R_FlushSurfaceCache();
SurfaceCacheBlock* D_SCAlloc(int width, int size);
void D_CheckCacheGuard();

void D_DrawSurfaceList();
int D_ChooseMipLevel(float scale);
void D_FillSpansSolid(const ScanSurface& surf, int color);
void D_SetupSurfaceGradients(BrushSurface* face, int mip);
SurfaceCacheBlock* D_PrepareCachedSurface(BrushSurface* face, int mip);
MipTexture* R_TextureAnimation(MipTexture* base, int frame);

// The light block of the face last built: 8.8 colour-map row offsets, one per sample.
extern int32_t d_lightBlock[18 * 18];
void R_BuildSurfaceLightmap(BrushSurface* face);
// Fills dest (width x height) from the texture's mip with the light block.
void R_BuildSurfaceBlocks(MipTexture* texture, int mip, const BrushSurface* face, uint8_t* dest, int width,
                          int height);

// The cache slots of the new map's faces; the cache is flushed first.
struct Model;
void R_NewMapCacheSlots(Model* world);
// The cache slots of a face (four mip levels).
SurfaceCacheBlock** R_CacheSlots(BrushSurface* face);
// Forgets the 64x64 copies of liquid textures of another size (at each new map).
void D_ForgetTiledLiquids();
// The 64x64 texels the liquid drawer reads: mip 0 itself, or a tiled copy; null when no
// copy can be kept.
const uint8_t* D_LiquidTexels(MipTexture* texture);
