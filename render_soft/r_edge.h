// The edge stage's records and calls: faces become screen edges (BSP walk, clipping,
// emission), edges become spans per row (sorted edge lists), spans reach the surface
// drawers. Edges, surfaces and spans link by 32-bit indexes: compact on 64-bit hosts, and
// an edge names 32-bit surface indexes, so no surface count can wrap onto another.
#pragma once
#include <cstdint>

#include "core/mathlib.h"

struct Model;
struct ClientEntity;
struct BrushSurface;
struct DynamicLight;

inline constexpr int R_MIN_SURFACES = 800;
inline constexpr int R_MIN_EDGES = 2400;
inline constexpr int R_MAX_SPANS = 3000;
inline constexpr int R_EDGE_SENTINELS = 4;  // head, tail, after the tail, last; the array starts with them
inline constexpr uint32_t EDGE_NEVER_REUSE = 0x7FFFFFFF;
inline constexpr uint32_t EDGE_CLIPPED_BIT = 0x80000000u;

// One edge of the per-row lists; -1 links to none.
struct ScreenEdge {
    int32_t u;      // 12.20 column on the current row
    int32_t uStep;  // per row
    int32_t prev, next;
    uint32_t surfaces[2];  // [0] trailing (ended), [1] leading (started); 0 none
    int32_t nextRemove;
    float nearZi;
    int32_t owner;  // the brush edge's index, -1 for generated edges
};

struct ScreenSpan {
    int32_t u, v, count;
    int32_t next;  // -1 ends
};

struct ScanSurface {
    int32_t next, prev;  // the active stack, a ring through the background
    int32_t spans;       // -1 none
    int32_t key;
    int32_t lastU;
    int32_t spanState;
    int32_t flags;
    int32_t inSubmodel;
    BrushSurface* data;
    ClientEntity* entity;
    float nearZi;
    float ziStepU, ziStepV, ziOrigin;
};

inline constexpr int SURF_BACKGROUND = 0x40;

// The arrays of this frame.
struct EdgeStage {
    ScreenEdge* edges;  // sentinels first, then the emitted edges
    int32_t edgeNext, edgeEnd;
    ScanSurface* surfaces;  // entry 0 unused, 1 background
    int32_t surfaceNext, surfaceEnd;
    ScreenSpan* spans;
    int32_t spanNext;
    int32_t newEdges[1024];     // -1 none
    int32_t removeEdges[1024];  // -1 none
    int32_t currentKey;
    int32_t viewLeft, viewRight;  // columns of the head and tail
    int32_t rowBegin, rowEnd;     // view rows, end exclusive
    int32_t currentRow;
    float currentRowF;
    int32_t activeSubmodels;
    bool reverse;
    int32_t edgeHighMark, surfaceHighMark;  // what the last frame used
};
extern EdgeStage r_stage;

// The surface drawer the scan calls on each flush (tests replace it).
extern void (*r_drawSurfaceList)();

void R_AllocateEdgeArrays(int surfaces, int edges, bool surfacesOnHunk, bool edgesOnHunk);
void R_NewMapSurfaces(Model* world);
int R_SurfacesUsedLastFrame();
int R_EdgesUsedLastFrame();

void R_StartEdgeFrame();
void R_DrawWorld();
void R_DrawBrushEntities();
void R_ScanEdgeList();
void R_MergeNewEdges(int list, int start);
void R_UnlinkFinishedEdges(int list);
void R_AdvanceActiveEdges(int first);
void R_EmitScanlineSpans();
void R_EmitScanlineSpansReverse();

// Emission, for the world walk and tests: the face with the clip planes of flags set.
void R_EmitFaceEdges(BrushSurface* face, int clipFlags);
// The current entity's frame: its origin relative to the eye and its rotation.
void R_RotateBrushEntity(ClientEntity* ent);
int R_CullBrushEntity(const ClientEntity* ent, const Model* model, const Vec3 mins, const Vec3 maxs);

// The per-frame edge cache of the world's edges.
uint32_t* R_EdgeCache();

// Marks the faces each live dynamic light reaches, from the world's root.
void R_SpreadDynamicLights();
void R_MarkLights(const DynamicLight* light, int bit, struct BspNodeBase* node);
extern int32_t r_dlightFrame;

void D_WarpUnderwater();
