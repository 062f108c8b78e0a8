// World faces and brush entities: the lightmap atlas, face polygons, the visible-leaf
// marking, the front-to-back world walk onto texture chains, the lightmap pass and the
// fullbright pass, animated textures and translucent water.
#pragma once
#include <cstdint>

#include "client/client.h"
#include "model/model.h"
#include "render_gl/gl_subset.h"

inline constexpr int MAX_LIGHTMAP_BLOCKS = 64;
inline constexpr int LIGHTMAP_BLOCK_SIZE = 128;
inline constexpr int BLOCKLIGHT_SAMPLES = 33 * 33;
inline constexpr int VERTEX_FLOATS = 7;

// One polygon of a face: x, y, z, s, t, lightmap s, lightmap t per vertex.
struct SurfacePolygon {
    SurfacePolygon* next;
    SurfacePolygon* chain;  // the lightmap block's chain
    int32_t numVerts;
    int32_t flags;
    float verts[4][VERTEX_FLOATS];  // numVerts of them, allocated past the end
};

struct LightmapRect {
    int32_t left, top, width, height;
};

struct LightmapBlockSet {
    int32_t allocated[MAX_LIGHTMAP_BLOCKS][LIGHTMAP_BLOCK_SIZE];
    SurfacePolygon* chains[MAX_LIGHTMAP_BLOCKS];
    bool modified[MAX_LIGHTMAP_BLOCKS];
    LightmapRect rects[MAX_LIGHTMAP_BLOCKS];
    int32_t texnums;  // the first of MAX_LIGHTMAP_BLOCKS, 0 before the first map
    GLenum format;
    int32_t bytes;    // per texel: 1, 2 or 4
    uint8_t texels[MAX_LIGHTMAP_BLOCKS * LIGHTMAP_BLOCK_SIZE * LIGHTMAP_BLOCK_SIZE * 4];
};
extern LightmapBlockSet lightmaps;

// Where a SurfacePolygon of n vertices ends.
inline int SurfacePolygon_Bytes(int numVerts)
{
    return int(sizeof(SurfacePolygon)) + (numVerts - 4) * VERTEX_FLOATS * int(sizeof(float));
}

// The lightmap format from the switches; false for "-lm_2" when it is refused.
void GL_ChooseLightmapFormat();
void GL_BuildAllLightmaps();
// False when every block is full.
bool AllocBlock(int w, int h, int* block, int* s, int* t);
void R_BuildSurfacePolygon(Model* model, BrushSurface* face);
void R_BuildSurfaceLightmap(Model* model, BrushSurface* face, uint8_t* dest, int stride);
void R_AddDlightsToSurface(BrushSurface* face, uint32_t* sums);
// Grows a dirty rectangle to hold the face's rectangle at (s, t) of w x h.
void R_GrowDirtyRect(LightmapRect* rect, int s, int t, int w, int h);
void R_MarkVisibleLeaves();
void R_DrawWorld();
void R_DrawSurface(BrushSurface* face);
void R_DrawPolygon(const SurfacePolygon* p);
void R_DrawLightmapChains();
// A face's lightmap rebuilt in its block when its light changed (styles, dynamic lights).
void R_UpdateSurfaceLightmap(BrushSurface* face);
// The rows of a lightmap block that changed, uploaded to the bound texture.
void R_UploadDirtyLightmap(int block);
void R_DrawFullbrightPass(BrushSurface* faces, int count);
MipTexture* R_TextureAnimation(MipTexture* base);
void R_DrawBrushEntity(ClientEntity* e);
void R_DrawTranslucentWater();
// Empties every world texture chain.
void R_ClearTextureChains();
