// Alias models in the software renderer: culling, transform, lighting, clipping and the
// polyset rasteriser that fills the triangles (affine texture, Gouraud light, 16-bit z).
#pragma once
#include <cstdint>

#include "core/mathlib.h"
#include "model/model.h"

struct ClientEntity;

constexpr int ALIAS_ONSEAM = 0x20;
constexpr int ALIAS_LEFT_CLIP = 1;
constexpr int ALIAS_TOP_CLIP = 2;
constexpr int ALIAS_RIGHT_CLIP = 4;
constexpr int ALIAS_BOTTOM_CLIP = 8;
constexpr int ALIAS_Z_CLIP = 0x10;
constexpr int ALIAS_XY_CLIP_MASK = 0xF;
constexpr float ALIAS_Z_CLIP_PLANE = 5;
constexpr int POLYSET_SPANS = 1027;
constexpr int POLYSET_END = -999999;

struct AliasProjectedVertex {
    int32_t u, v, s, t, light, zi, flags, reserved;
};

struct PolysetSpan {
    uint8_t* dest;
    int16_t* zDest;
    int32_t count;
    int32_t texel;  // offset into the skin
    int32_t sFrac, tFrac, light, zi;
};

struct AliasBlendVertex {
    float x, y, z;
    uint8_t previousNormal, currentNormal;
    float blend;
};

struct AliasLighting {
    int ambient;
    int shade;
    Vec3 direction;
};

struct PolysetDesc {
    const uint8_t* skin;
    int32_t skinWidth, skinHeight;
    int32_t seamFixup;  // (skin width / 2) << 16
    const AliasTriangle* triangles;
    AliasProjectedVertex* verts;
    int32_t numTriangles;
    int32_t drawType;  // 1: recursive subdivision
};
extern PolysetDesc d_polyset;

struct PolysetEdgeRow {
    int flatTop;
    int leftCount;
    int left[3];  // indices into p0, p1, p2; -1 none
    int rightCount;
    int right[3];
};
extern const PolysetEdgeRow d_edgeTables[12];

// The floor quotient and remainder of du / dv for du, dv in -15..16 (dv 0 gives 0, 0).
struct FloorDivEntry {
    int32_t quotient, remainder;
};
const FloorDivEntry& D_FloorDivTable(int du, int dv);

bool R_AliasCullModel();
void R_AliasDrawModel(const AliasLighting& lighting);
void R_AliasDrawModelLerped(const AliasLighting& lighting);
void R_NoteAliasVertexCount(int count);
void R_AllocAliasBuffers();
int R_LargestAliasVertexCount();

// The frame blend of the current entity: sets its poses and returns the blend weight.
float R_AliasBlendWeight(ClientEntity* ent, int pose, float interval, bool viewModel, bool paused, double now);

void D_PolysetPatchColormap(const uint8_t* colormap);
void D_PolysetDrawTriangles();
void D_PolysetPlotVertices(const AliasProjectedVertex* verts, int count);
int D_PolysetSelectEdgeTable(int y0, int y1, int y2);

// The entity being drawn and its origin relative to the view (set by the entity list).
extern ClientEntity* r_aliasEntity;
extern Vec3 r_modelOrigin;
