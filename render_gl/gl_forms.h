// The steps of the GL renderer that a program takes in a form of its own. The program's
// wiring fills what it does differently; a null entry keeps the shared form.
#pragma once
#include <cstdint>

#include "model/model.h"
#include "render_gl/gl_subset.h"

struct SurfacePolygon;

// Fog: its console variables, the worldspawn "fog" key (null: a new map, back to the
// defaults), the view's set-up and tear-down, and the pause around the light blobs.
struct GLFogForm {
    void (*registerVariables)();
    void (*worldspawn)(const char* value);
    void (*beginView)();
    void (*endView)();
    void (*pause)();
    void (*resume)();
};
// GL fog from the gl_fog* variables.
extern const GLFogForm gl_fogForm;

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
    // Fog (null: gl_fogForm).
    const GLFogForm* fog;
    // The view blend in the 3-D view, drawn where the display's ramp does not carry it.
    void (*drawViewBlend)();
    // The frame's colour shifts and gamma through the palette (shared form: View_UpdatePalette).
    void (*updatePalette)();
    // The colour of the picture crosshairs, alpha 0..1 (shared form: `crosshaircolor`).
    void (*crosshairColour)(float alpha);
    // An image uploaded at its own size without mipmaps (shared form: one glTexImage2D).
    void (*uploadSingleLevel)(int format, int width, int height, const unsigned char* rgba);
    // The video window: its commands (shared form: the mode, test and restart commands), whether
    // the display's gamma ramp may be used, the swap-interval set-up after GL start-up, the
    // mode lock at the end of start-up, and the default state's polygon offset.
    void (*videoCommands)();
    bool (*displayGammaAllowed)();
    void (*swapControl)();
    void (*lockModes)();
    void (*polygonOffset)();
    // "gl_clear"'s default where it is not "1".
    const char* clearDefault;
    // The name overlay: gathered after the 3-D view, drawn with the 2-D overlays.
    void (*collectNames)();
    void (*drawNames)();
};
extern GLFormHooks gl_formHooks;
