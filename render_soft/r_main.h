// The top of the software 3-D frame: the renderer's variables and commands, the per-map
// arrays, the projection constants of the view rectangle, and one frame in a fixed order.
#pragma once
#include <cstdint>

#include "client/view.h"
#include "core/cvar.h"
#include "core/mathlib.h"

// The view of the frame being drawn.
struct SoftFrameView {
    Vec3 forward, right, up;  // current view vectors: the rotated ones while a brush entity is drawn
    Vec3 origin;              // the eye, in the current entity's space
    Vec3 baseForward, baseRight, baseUp, baseOrigin;  // the world's, restored after a brush entity
    float xScale, yScale;     // projection scales of the view rectangle
    float xScaleInv, yScaleInv;
    float xScaleShrink, yScaleShrink;
    float xCenter, yCenter;
    float pixelAspect;
    float screenAspect;
    float verticalFovFactor;
    float aliasTransition, resFinalTransition;
    bool warping;             // the underwater warp is on
    uint8_t* warpBuffer;      // the frame's 320x200 buffer
    int32_t visFrame;         // nodes and leaves marked visible this frame carry it
    int32_t frameCount;       // increments every frame
    bool viewChanged;
};
extern SoftFrameView r_frame;

// A plane of the view frustum in world space; the clipper walks them as a list.
struct ClipPlane {
    Vec3 normal;
    float dist;
    ClipPlane* next;
    uint8_t leftEdge, rightEdge;
};
extern ClipPlane r_viewClip[4];  // left, right, top, bottom
extern int32_t r_frustumIndexes[4][6];

// Frame counters.
struct SoftFrameCounters {
    int32_t facesClipped, polysEmitted, polysDrawn, wholePolys, aliasDrawn, surfacesDrawn;
    int32_t surfacesShort, edgesShort;
};
extern SoftFrameCounters r_counters;
extern bool r_cacheThrash;  // the surface cache wrapped more than once this frame

// Light-style values (264 is normal light); entries 0..63 follow the client's styles.
extern int32_t r_lightStyleValues[256];

extern ConsoleVariable r_draworder, r_speeds, r_timegraph, r_graphheight, r_drawflat, r_ambient, r_clearcolor,
    r_waterwarp, r_fullbright, r_drawentities, r_drawviewmodel, r_truegunangle, r_polymodelstats, r_dspeeds,
    r_reportsurfout, r_maxsurfs, r_numsurfs, r_reportedgeout, r_maxedges, r_numedges, r_aliastransbase,
    r_aliastransadj, r_interpolate_animation, r_interpolate_transform, r_interpolate_weapon;

inline constexpr int TURB_TABLE_SIZE = 1408;
extern int32_t r_turbulenceTables[2][TURB_TABLE_SIZE];

struct MipTexture;
extern MipTexture* r_notexture;

void R_Init();
void R_PrepareNewMap();
void R_RenderView();
void R_OnViewChanged(const ViewRect& rect, int lines, float aspect);
void R_ComputeViewRect(const ViewRect& in, ViewRect& out, int lines);
// The rectangle, status-bar lines and aspect of an underwater view drawn into the warp buffer.
void R_WarpViewRect(int videoWidth, int videoHeight, ViewRect& rect, int& lines, float& aspect);
void R_TransformFrustum();
void R_SetupFrustumIndexes();
void R_TimeRefresh_f();
void R_DrawLineGraph(int x, int y, int height);
// (2 * short) / 3, toward zero.
inline int R_EdgesShortReport(int edgesShort) { return 2 * edgesShort / 3; }
void R_InitTurbulence();
void R_InitNoTexture();
// The per-map array sizes R_PrepareNewMap chose (entries, not bytes); 0: the static arrays.
int R_SurfaceCapacity();
int R_EdgeCapacity();
bool R_EdgesOnHunk();
bool R_SurfacesOnHunk();
