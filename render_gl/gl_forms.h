// The steps of the GL renderer that a program takes in a form of its own. The program's
// wiring fills what it does differently; a null entry keeps the shared form.
#pragma once
#include <cstdint>

#include "model/model.h"
#include "render_gl/gl_subset.h"

struct SurfacePolygon;

struct GLFormHooks {
    // GL start-up: the texture-bind entry point and the multitexture check.
    void (*checkTextureObjects)();
    void (*checkMultitexture)();
    // After the swap-control check: a texture path of the program's own.
    void (*initTexturePath)();
    // The palette words have just been built from this palette.
    void (*paletteChanged)(const unsigned char* palette);
    // An 8-bit image without transparent texels: true when the program uploaded it.
    bool (*upload8)(const unsigned char* pixels, int width, int height, int flags);
    // The 2-D start-up sets the upload limit (shared form: the GL's maximum texture size).
    void (*initUploadLimit)();
    // The world walk takes one surface of a node; behind: the viewer is on the plane's back.
    void (*nodeSurface)(BrushSurface* face, bool behind);
    // A face polygon with its texture (lightmap false) or lightmap coordinates: true when
    // the program drew it in a form of its own.
    bool (*drawPolygon)(const SurfacePolygon* p, bool lightmap);
    // A face polygon has just been built at map load.
    void (*polygonBuilt)(BrushSurface* face, SurfacePolygon* p);
    // One-byte lightmaps hold the inverted gamma-corrected light, blended by 1 - source.
    bool invertedLightmaps;
    // Commands that only some programs do something for.
    void (*envmap)();
    void (*timeRefresh)();
    // The name overlay: gathered after the 3-D view, drawn with the 2-D overlays.
    void (*collectNames)();
    void (*drawNames)();
};
extern GLFormHooks gl_formHooks;
