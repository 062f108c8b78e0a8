// What the programs on the GL renderer connect: the GL video window, screen, textures and
// 2-D drawing, which reach GL through whichever back end fills ks_gl.
#pragma once
#include <algorithm>

#include "client/renderer.h"
#include "client/screen_layer.h"
#include "client/ui/draw2d.h"
#include "client/video_layer.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "host/host.h"
#include "model/model.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_part.h"
#include "render_gl/gl_rlight.h"
#include "render_gl/gl_rmain.h"
#include "render_gl/gl_screen.h"
#include "render_gl/gl_texture.h"
#include "render_gl/gl_warp.h"
#include "render_gl/vid_gl.h"

// Fills the video record by plain assignment, so whatever a build assigns afterwards replaces the
// entry made here. The Direct3D 7 build relies on this when it sets the mode, menu and gamma
// entries to null after GL_Connect.
inline void GL_ConnectVideo()
{
    VideoLayer& v = ks_video;
    // The video set-up also takes the colour map the host has just loaded.
    v.VID_Init = [](unsigned char* palette) {
        // Comes before VID_Init so that the colour map is in place while the video starts.
        vid.colormap = host_colormap;
        VID_Init(palette);
    };
    v.VID_Shutdown = VID_Shutdown;
    v.VID_SyncModeCvars = VID_SyncModeCvars;
    v.VID_GLString = VID_GLString;
    v.VID_AppActive = VID_AppActive;
    v.VID_Minimised = VID_IsMinimised;
    v.VID_WindowRect = VID_WindowRect;
    v.VID_IsFullscreen = VID_IsFullscreen;
    v.VID_CanToggleMode = VID_CanToggleMode;
    v.VID_Fullscreen = VID_Fullscreen;
    v.VID_Windowed = VID_Windowed;
    v.VID_NotifyPause = VID_NotifyPause;
    v.VID_HardwareGammaAllowed = VID_HardwareGammaAllowed;
    v.VID_HardwareGammaActive = VID_HardwareGammaActive;
    // Reads the variable at each call, since its value may be set long after the hooks are
    // connected.
    v.VID_PaletteGamma = [] { return vid_paletteGamma; };
    v.VID_SetGammaRamp = VID_SetGammaRamp;
    v.VID_ApplyShiftedPalette = [](const unsigned char* palette) {
        // The hook receives a const palette, so the video code gets a local copy and the caller's
        // bytes stay as they were. The source must hold 768 bytes, 256 colours of three, and the
        // copy lasts only for the call.
        unsigned char copy[768];
        std::copy(palette, palette + 768, copy);
        VID_ApplyShiftedPalette(copy);
    };
    v.VID_MenuEnter = VID_MenuEnter;
    v.VID_MenuDraw = VID_MenuDraw;
    v.VID_MenuKey = VID_MenuKey;
    // Wrapped instead of called here: connecting happens before Sys_Main starts the host, so the
    // string is fetched when it is wanted.
    sys_hooks.rendererName = [] { return VID_GLString(1); };
    VID_ConnectClientHooks();
}

inline void GL_ConnectScreen()
{
    ScreenLayer& s = ks_screen;
    s.SCR_Init = SCR_Init;
    s.SCR_DrawFrame = SCR_DrawFrame;
    s.SCR_HideLoadingPlaque = SCR_HideLoadingPlaque;
    s.SCR_DisableUpdates = SCR_DisableUpdates;
    s.SCR_AskYesNo = SCR_AskYesNo;
    s.SCR_DrawingLoadingPlaque = SCR_DrawingLoadingPlaque;
    s.Capture_ScreenSize = SCR_CaptureScreenSize;
    s.Capture_ReadScreen = SCR_CaptureReadScreen;
    SCR_ConnectHooks();
}

inline void GL_ConnectDrawing()
{
    Draw2DLayer& d = ks_draw;
    d.Draw_Init = Draw_Init;
    d.Draw_FillColor = Draw_FillColor;
    d.Draw_PicFromWad = Draw_PicFromWad;
    d.Draw_CachePic = Draw_CachePic;
    d.Draw_Pic = Draw_Pic;
    d.Draw_PicAlpha = Draw_PicAlpha;
    d.Draw_TransPic = Draw_TransPic;
    d.Draw_PicRegion = Draw_PicRegion;
    d.Draw_TranslatedPlayerPic = Draw_TranslatedPlayerPic;
    d.Draw_TileBackground = Draw_TileBackground;
    d.Draw_FadeScreen = Draw_FadeScreen;
    Draw_ConnectConsoleHooks();

    mod_drawHooks.GL_LoadTexture = GL_LoadTexture;
    mod_drawHooks.GL_LoadTexture32 = GL_LoadTexture32;
    // The Direct3D 7 build sets this one back to null to keep its textures from map to map.
    mod_drawHooks.GL_FreeTextures = GL_FreeTextures;
}

inline void GL_ConnectRenderer()
{
    RendererLayer& r = ks_render;
    r.R_Init = R_Init;
    r.R_PrepareNewMap = R_PrepareNewMap;
    r.R_RenderView = R_RenderView;
    r.R_SpreadDynamicLights = R_SpreadDynamicLights;
    r.R_SpawnEntityParticles = R_SpawnEntityParticles;
    r.R_SpawnTrail = R_SpawnTrail;
    r.R_SpawnParticleEffect = R_SpawnParticleEffect;
    r.R_SpawnExplosion = R_SpawnExplosion;
    r.R_SpawnBlobExplosion = R_SpawnBlobExplosion;
    r.R_SpawnColorExplosion = R_SpawnColorExplosion;
    r.R_SpawnLavaSplash = R_SpawnLavaSplash;
    r.R_SpawnTeleportSplash = R_SpawnTeleportSplash;
    // This entry and the sky box one below it go to functions with other names than the entries
    // have.
    r.R_ParseParticleEffect = R_ParseParticleMessage;
    r.R_LoadSkyBox = R_LoadSkyBoxFaces;
    // GL_ConnectSystemForms replaces this entry, so it must run after this function.
    r.R_TranslatePlayerSkin = R_TranslatePlayerSkin;
    r.R_LinkEntityFragments = R_LinkEntityFragments;
    r.R_UnlinkEntityFragments = R_UnlinkEntityFragments;

    mod_drawHooks.R_BuildSkyLayers = R_BuildSkyLayers;
    mod_drawHooks.R_SplitWarpFace = R_SplitWarpFace;
}

// Everything the GL renderer serves, on the back end the program has put in ks_wgl.
inline void GL_Connect()
{
    // The drawing and renderer steps both write mod_drawHooks but fill different members, so
    // neither undoes the other. Overrides belong after all four calls.
    GL_ConnectVideo();
    GL_ConnectScreen();
    GL_ConnectDrawing();
    GL_ConnectRenderer();
}
