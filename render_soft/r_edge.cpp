#include "render_soft/r_edge.h"

void R_AllocateEdgeArrays(int, int, bool, bool) {}
void R_NewMapSurfaces(Model*) {}
int R_SurfacesUsedLastFrame() { return 0; }
int R_EdgesUsedLastFrame() { return 0; }
void R_StartEdgeFrame() {}
void R_DrawWorld() {}
void R_DrawBrushEntities() {}
void R_ScanEdgeList() {}
void R_SetSkyFrame() {}
void D_WarpUnderwater() {}
