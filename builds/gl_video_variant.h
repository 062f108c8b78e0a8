// What the programs on the GL renderer put in their variant tables: the GL video window,
// screen, textures and 2-D drawing, which reach GL through whichever layer fills ks_gl.
#pragma once
#include "host/host.h"
#include "core/variant.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_part.h"
#include "render_gl/gl_rlight.h"
#include "render_gl/gl_rmain.h"
#include "render_gl/gl_screen.h"
#include "render_gl/gl_subset.h"
#include "render_gl/gl_texture.h"
#include "render_gl/gl_warp.h"
#include "render_gl/vid_gl.h"

// The video set-up also takes the colour map the host has just loaded.
inline void GL_VID_Init(unsigned char* palette)
{
    // Stored before VID_Init runs, so the set-up already finds the colour map in vid; the palette
    // is the only thing passed as an argument.
    vid.colormap = host_colormap;
    VID_Init(palette);
}

// Gives a program the whole table for three arguments: its kind and two names. The functions are
// only pointed at here, not run, so the table can be built before the host or the video exists.
// GL_VID_Init goes in place of the plain VID_Init because the table's entry has to set the colour
// map as well.
constexpr VariantTable GL_VideoVariant(BuildKind kind, const char* programName, const char* rendererTag)
{
    // Designated initialisers must follow the order in which VariantTable declares its members, so
    // moving a member there means moving its line here. A member not named here gets its default
    // rather than a GL function. The VID_PaletteGamma lambda captures nothing and reads
    // vid_paletteGamma at the time of the call, so a gamma set during video start-up is seen;
    // storing the value here would freeze it too early.
    return {
        .kind = kind,
        .programName = programName,
        .rendererTag = rendererTag,
        .VID_Init = GL_VID_Init,
        .VID_Shutdown = VID_Shutdown,
        .Draw_Init = Draw_Init,
        .SCR_Init = SCR_Init,
        .R_Init = R_Init,
        .SCR_DrawFrame = SCR_DrawFrame,
        .SCR_HideLoadingPlaque = SCR_HideLoadingPlaque,
        .VID_SyncModeCvars = VID_SyncModeCvars,
        .flushSurfaceCache = R_FlushSurfaceCache,
        .VID_GLString = VID_GLString,
        .GL_LoadTexture = GL_LoadTexture,
        .GL_LoadTexture32 = GL_LoadTexture32,
        .GL_FreeTextures = GL_FreeTextures,
        .R_BuildSkyLayers = R_BuildSkyLayers,
        .R_SplitWarpFace = R_SplitWarpFace,
        .R_SpawnEntityParticles = R_SpawnEntityParticles,
        .R_SpawnTrail = R_SpawnTrail,
        .R_SpawnParticleEffect = R_SpawnParticleEffect,
        .R_SpawnExplosion = R_SpawnExplosion,
        .R_SpawnBlobExplosion = R_SpawnBlobExplosion,
        .R_SpawnColorExplosion = R_SpawnColorExplosion,
        .R_SpawnLavaSplash = R_SpawnLavaSplash,
        .R_SpawnTeleportSplash = R_SpawnTeleportSplash,
        .R_UnlinkEntityFragments = R_UnlinkEntityFragments,
        .R_RenderView = R_RenderView,
        .R_SpreadDynamicLights = R_SpreadDynamicLights,
        .VID_HardwareGammaAllowed = VID_HardwareGammaAllowed,
        .VID_HardwareGammaActive = VID_HardwareGammaActive,
        .VID_PaletteGamma = [] { return vid_paletteGamma; },
        .VID_SetGammaRamp = VID_SetGammaRamp,
        .Draw_FillColor = Draw_FillColor,
        .Draw_PicFromWad = Draw_PicFromWad,
        .Draw_CachePic = Draw_CachePic,
        .Draw_Pic = Draw_Pic,
        .Draw_PicAlpha = Draw_PicAlpha,
        .Draw_TransPic = Draw_TransPic,
        .Draw_PicRegion = Draw_PicRegion,
        .Draw_TranslatedPlayerPic = Draw_TranslatedPlayerPic,
        .Draw_TileBackground = Draw_TileBackground,
        .Draw_FadeScreen = Draw_FadeScreen,
        .VID_CanToggleMode = VID_CanToggleMode,
        .VID_IsFullscreen = VID_IsFullscreen,
        .VID_Fullscreen = VID_Fullscreen,
        .VID_Windowed = VID_Windowed,
        .SCR_AskYesNo = SCR_AskYesNo,
        .Capture_ScreenSize = SCR_CaptureScreenSize,
        .Capture_ReadScreen = SCR_CaptureReadScreen,
        .SCR_DrawingLoadingPlaque = SCR_DrawingLoadingPlaque,
        .VID_AppActive = VID_AppActive,
        .VID_WindowRect = VID_WindowRect,
        .GL_Begin2D = GL_Begin2D,
        .Draw_Crosshair = Draw_Crosshair,
        .R_DrawViewBlend = R_DrawViewBlend,
        .R_DrawContrast = R_DrawContrast,
    };
}
