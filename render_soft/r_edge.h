// The edge stage's records and calls: faces become screen edges (BSP walk, clipping,
// emission), edges become spans per row (sorted edge lists), spans reach the surface
// drawers. Edges and surfaces link by 32-bit indexes: compact on 64-bit hosts.
#pragma once
#include <cstdint>

struct Model;
struct ClientEntity;
struct BrushSurface;

inline constexpr int R_MIN_SURFACES = 800;
inline constexpr int R_MIN_EDGES = 2400;
inline constexpr int R_MAX_SPANS = 3000;

// Per-row 12.20 edge; index 0 means none.
struct ScreenEdge {
    int32_t u;
    int32_t uStep;
    int32_t prev, next;
    uint32_t surfaces[2];  // [0] trailing, [1] leading
    int32_t nextRemove;
    float nearZi;
    int32_t owner;  // brush edge index, for the per-frame cache
};

struct ScreenSpan {
    int32_t u, v, count;
    int32_t next;  // index into the span buffer, -1 ends
};

struct ScanSurface {
    int32_t next, prev;  // the active stack
    int32_t spans;       // first span, -1 none
    int32_t key;
    int32_t last_u;
    int32_t spanState;
    int32_t flags;
    BrushSurface* data;
    ClientEntity* entity;
    float nearZi;
    bool insubmodel;
    float ziStepU, ziStepV, ziOrigin;
};

void R_AllocateEdgeArrays(int surfaces, int edges, bool surfacesOnHunk, bool edgesOnHunk);
void R_NewMapSurfaces(Model* world);
int R_SurfacesUsedLastFrame();
int R_EdgesUsedLastFrame();

void R_StartEdgeFrame();
void R_DrawWorld();
void R_DrawBrushEntities();
void R_ScanEdgeList();

void R_SetSkyFrame();
void D_WarpUnderwater();
