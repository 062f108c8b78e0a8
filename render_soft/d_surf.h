// The surface cache: lit, textured surfaces kept between frames.
#pragma once

struct SurfaceCacheBlock;
extern SurfaceCacheBlock* sc_rover;  // where the next block goes

// Bytes of surface cache a mode of this size gets.
int D_SurfaceCacheSize(int width, int height);
void D_InitSurfaceCache(void* memory, int size);
void R_FlushSurfaceCache();
