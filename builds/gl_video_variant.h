// What the programs on the GL renderer put in their variant tables for the video: all of
// it is the GL video window's.
#pragma once
#include "core/host/host.h"
#include "core/variant.h"
#include "render_gl/vid_gl.h"

// The video set-up also takes the colour map the host has just loaded.
inline void GL_VID_Init(unsigned char* palette)
{
    vid.colormap = host_colormap;
    VID_Init(palette);
}

constexpr VariantTable GL_VideoVariant(BuildKind kind, const char* programName, const char* rendererTag)
{
    return {
        .kind = kind,
        .programName = programName,
        .rendererTag = rendererTag,
        .VID_Init = GL_VID_Init,
        .VID_Shutdown = VID_Shutdown,
        .VID_SyncModeCvars = VID_SyncModeCvars,
        .VID_GLString = VID_GLString,
        .VID_HardwareGammaActive = VID_HardwareGammaActive,
        .VID_PaletteGamma = [] { return vid_paletteGamma; },
        .VID_SetGammaRamp = VID_SetGammaRamp,
        .VID_CanToggleMode = VID_CanToggleMode,
        .VID_IsFullscreen = VID_IsFullscreen,
        .VID_Fullscreen = VID_Fullscreen,
        .VID_Windowed = VID_Windowed,
    };
}
