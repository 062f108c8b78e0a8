// kestrane-gl's world: the underwater warp, faces seen from both sides under water, the
// gl_texsort 0 path that draws each face at once (SGIS two units, or two passes), and the
// colinear vertices taken out of face polygons at load.
#pragma once
#include "model/model.h"
#include "render_gl/gl_rsurf.h"

// Where the warp puts a vertex at time t.
void GLS_WarpVertex(const float* v, double t, float out[3]);
void R_DrawWavyPoly(const SurfacePolygon* p);
void R_DrawWavyPolyLightmap(const SurfacePolygon* p);
bool GLS_DrawPolygon(const SurfacePolygon* p, bool lightmap);
void GLS_NodeSurface(BrushSurface* face, bool behind);
void R_DrawSurfaceDirect(BrushSurface* face);
// Colinear vertices out, unless kept; returns how many went.
int GLS_RemoveColinearVertices(SurfacePolygon* p);
void GLS_PolygonBuilt(BrushSurface* face, SurfacePolygon* p);
extern int gls_removedVertices;
