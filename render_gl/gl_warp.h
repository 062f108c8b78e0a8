// Sky and liquid faces: their subdivision at load, the water warp, the two-layer sky, the
// sky box and its TGA faces, and the world entity's sky and fog keys.
#pragma once
#include <cstdint>
#include <cstdio>

#include "model/model.h"

inline constexpr int SKYBOX_TEXNUM = 2000;
inline constexpr int MAX_TGA_SIDE = 8192;

extern char r_skyName[64];

void R_SplitWarpFace(Model* model, BrushSurface* face);
void R_SplitWarpPolygon(int n, const float* verts);
void R_DrawTurbulentSurface(BrushSurface* face);
void R_BuildSkyLayers(MipTexture* texture);
void R_DrawOldSkySurface(BrushSurface* face);
void R_DrawSkyFaces(BrushSurface* chain);
void R_ResetSkyBounds();
void R_DrawSkyBoxFaces();
void R_LoadSkyBoxFaces(const char* name);
void R_ApplyWorldspawnKeys();
void R_SkyBox_f();
// A sky name that stays below gfx/env/ of the search path.
bool R_SkyNameAllowed(const char* name);
// Clips one eye-relative polygon through the six stages; the bounds of the box grow.
void ClipSkyPolygon(int n, const float* verts, int stage);
// The face bounds (s min, t min, s max, t max), for tests.
const float* R_SkyBounds(int face);
// The turbulence index of a coordinate pair at a time.
int R_TurbulenceIndex(float coord, double time);
// Reads one TGA image of length bytes into a malloc'd RGBA buffer, top row first, and closes the file;
// fatal on an unsupported or truncated image.
uint8_t* Texture_LoadTGA(FILE* f, int length, int* width, int* height);
