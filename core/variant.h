// What each program is. Shared code is compiled once and asks this table where the
// four programs differ; each builds/ folder fills it before the engine starts.
#pragma once

enum class BuildKind { D3D8, D3D7, GL, Soft };

struct MipTexture;
struct Model;
struct BrushSurface;

struct VariantTable {
    BuildKind kind;
    const char* programName;  // "kestrane-gl", ...
    const char* rendererTag;  // shown in the window title
    // Renderer entry points the host calls; null where a program has none.
    void (*VID_Init)(unsigned char* palette);
    void (*VID_Shutdown)();
    void (*Draw_Init)();
    void (*SCR_Init)();
    void (*R_Init)();
    void (*SCR_DrawFrame)();
    void (*SCR_HideLoadingPlaque)();
    void (*VID_SyncModeCvars)();
    void (*flushSurfaceCache)();      // before level memory is released (software build)
    void (*disableScreenUpdates)();   // at shutdown
    // GL driver strings written into config.cfg by the GL builds.
    const char* (*VID_GLString)(int which);  // 0 vendor, 1 renderer, 2 version
    // The model loader's drawing-side work; null does nothing (a program without a
    // texture manager or renderer yet, tests). Texture numbers: 0 when none.
    int (*GL_LoadTexture)(const char* identifier, int width, int height, const unsigned char* pixels, int flags);
    int (*GL_LoadTexture32)(const char* identifier, int width, int height, unsigned char* rgba, int flags);
    void (*GL_FreeTextures)();
    void (*R_BuildSkyLayers)(MipTexture* texture);             // a 256-wide sky, 128 rows or more
    void (*R_SplitWarpFace)(Model* model, BrushSurface* face);  // sky and liquid faces at load
    void (*R_NoteAliasVertexCount)(int count);                   // software build
    void (*Capture_ScreenSize)(int* width, int* height);  // the area movie capture records
    bool (*Capture_ReadScreen)(unsigned char* rgb, int width, int height);  // its pixels: RGB rows, bottom row first
    bool (*SCR_DrawingLoadingPlaque)();  // true during the one frame drawn for the loading plaque
};

extern const VariantTable* ks_variant;

inline bool Variant_IsGL() { return ks_variant->kind != BuildKind::Soft; }
inline bool Variant_IsSoft() { return ks_variant->kind == BuildKind::Soft; }
inline bool Variant_Is(BuildKind k) { return ks_variant->kind == k; }
