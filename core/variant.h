// What each program is. Shared code is compiled once and asks this table where the
// four programs differ; each builds/ folder fills it before the engine starts.
#pragma once

enum class BuildKind { D3D8, D3D7, GL, Soft };

struct MipTexture;
struct Model;
struct BrushSurface;
struct ClientEntity;

// A picture loaded by the 2-D drawing; each renderer keeps its own data after these.
struct ScreenPic {
    int width;
    int height;
};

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
    // Client effects the renderer draws (particles, trails, leaf links); null does nothing.
    void (*R_SpawnEntityParticles)(ClientEntity* ent);                // the particle-field effect
    void (*R_SpawnTrail)(float* start, const float* end, int kind);  // start is advanced in place
    void (*R_SpawnParticleEffect)(const float* origin, const float* direction, int color, int count);
    void (*R_SpawnExplosion)(const float* origin);
    void (*R_SpawnBlobExplosion)(const float* origin);
    void (*R_SpawnColorExplosion)(const float* origin, int colorStart, int colorLength);
    void (*R_SpawnLavaSplash)(const float* origin);
    void (*R_SpawnTeleportSplash)(const float* origin);
    void (*R_UnlinkEntityFragments)(ClientEntity* ent);  // an entity that lost its model
    void (*R_LerpEntityOrigin)(ClientEntity* ent);       // software build's smoothing, after the relink
    void (*R_LerpEntityAngles)(ClientEntity* ent);       // likewise for the angles
    // The view's calls into the renderer and the video layer; null does nothing.
    void (*R_RenderView)();                                   // draws the view definition
    void (*R_SpreadDynamicLights)();                          // marks what the dynamic lights reach
    bool (*VID_HardwareGammaAllowed)();                       // shifts and gamma go through the device ramp
    bool (*VID_HardwareGammaActive)();                        // the device ramp is on the display now
    float (*VID_PaletteGamma)();                              // gamma baked into the palette; null: 1
    void (*VID_SetGammaRamp)(const unsigned short* ramp);     // 3 x 256 words
    void (*VID_ApplyShiftedPalette)(const unsigned char* palette);  // 768 bytes
    void (*GLD3D7_SetGammaRamp)(const unsigned char* table);  // the 256-byte gamma table (d3d7 build)
    void (*VID_SetInterlace)(int field);                      // stereo view: 1 even lines, 2 odd, 0 normal
    void (*Draw_FillColor)(int x, int y, int width, int height, int color);
    // The 2-D drawing the interface (status bar, menus, screen) uses; null draws nothing.
    // Characters, console strings and the console background go through con_drawHooks.
    ScreenPic* (*Draw_PicFromWad)(const char* name);  // a lump of gfx.wad
    ScreenPic* (*Draw_CachePic)(const char* path);    // a .lmp file, kept by path
    void (*Draw_Pic)(int x, int y, ScreenPic* pic);
    void (*Draw_PicAlpha)(int x, int y, ScreenPic* pic, float alpha);
    void (*Draw_TransPic)(int x, int y, ScreenPic* pic);
    void (*Draw_PicRegion)(int x, int y, ScreenPic* pic, int srcx, int srcy, int width, int height);
    void (*Draw_TranslatedPlayerPic)(int x, int y, ScreenPic* pic, const unsigned char* translation);
    void (*Draw_TileBackground)(int x, int y, int width, int height);
    void (*Draw_FadeScreen)();
    bool (*VID_CanToggleMode)();  // ALT+ENTER may switch between window and full screen now
    bool (*VID_IsFullscreen)();   // the window is in full-screen mode
    void (*VID_Fullscreen)();     // switch the window to full screen
    void (*VID_Windowed)();       // switch the window to a plain window
    bool (*SCR_AskYesNo)(const char* text, float timeout);  // the modal question; 0: no timeout
    void (*Capture_ScreenSize)(int* width, int* height);  // the area movie capture records
    bool (*Capture_ReadScreen)(unsigned char* rgb, int width, int height);  // its pixels: RGB rows, bottom row first
    bool (*SCR_DrawingLoadingPlaque)();  // true during the one frame drawn for the loading plaque
    bool (*VID_AppActive)();  // the main window is active and not minimised; null: it is
    void (*VID_WindowRect)(int* x, int* y, int* width, int* height);  // its client area on the screen
    void (*GL_Begin2D)();       // the 2-D state, before the screen's overlays
    void (*Draw_Crosshair)();   // once per frame over the view
    void (*R_DrawViewBlend)();  // the view blend's 2-D form (hardware gamma)
    void (*R_DrawContrast)();   // the contrast pass after the 2-D layer (hardware gamma)
    void (*VID_MenuEnter)();         // opens the video menu (keys to the menu, its state)
    void (*VID_MenuDraw)();          // draws the video menu
    void (*VID_MenuKey)(int key);    // a key in the video menu
    void (*VID_ReleaseFrameBuffer)();  // around the menu's extra sound mix (software build)
    void (*VID_AcquireFrameBuffer)();
};

extern const VariantTable* ks_variant;

inline bool Variant_IsGL() { return ks_variant->kind != BuildKind::Soft; }
inline bool Variant_IsSoft() { return ks_variant->kind == BuildKind::Soft; }
inline bool Variant_Is(BuildKind k) { return ks_variant->kind == k; }
