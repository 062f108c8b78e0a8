// kestrane-gl's commands and overlays on the system OpenGL library: envmap, timerefresh,
// the loading disc drawn into the front buffer, and the player names over players in a
// demo, placed through the GL's own matrices.
#pragma once
#include "core/mathlib.h"

inline constexpr int MAX_AUTOID_NAMES = 16;

struct AutoIdName {
    float x, y;
    const char* name;
};

void R_Envmap_f();
void R_TimeRefresh_f();
void Draw_DiscBegin();
bool R_SphereOutsideFrustum(const Vec3 point, float radius);
// (x, y, z) through the modelview and projection (column-major, as GL returns them) into
// the viewport; false when w is 0.
bool View_ProjectToScreen(float x, float y, float z, const float* modelview, const float* projection,
                          const int* viewport, float* outX, float* outY, float* outZ);
void View_CollectAutoId();
void View_DrawAutoIdNames();
int View_AutoIdCount();
const AutoIdName* View_AutoIdAt(int index);
