#include "core/sys.h"
#include "core/variant.h"
#include "core/host/host.h"
#include "render_gl/gl_screen.h"
#include "render_gl/gl_subset.h"
#include "render_gl/vid_gl.h"

// The video set-up also takes the colour map the host has just loaded.
static void GL_VID_Init(unsigned char* palette)
{
    vid.colormap = host_colormap;
    VID_Init(palette);
}

static const VariantTable variant = {
    .kind = BuildKind::GL,
    .programName = "kestrane-gl",
    .rendererTag = "GL",
    .VID_Init = GL_VID_Init,
    .VID_Shutdown = VID_Shutdown,
    .SCR_Init = SCR_Init,
    .SCR_DrawFrame = SCR_DrawFrame,
    .SCR_HideLoadingPlaque = SCR_HideLoadingPlaque,
    .VID_SyncModeCvars = VID_SyncModeCvars,
    .VID_GLString = VID_GLString,
    .VID_HardwareGammaActive = VID_HardwareGammaActive,
    .VID_PaletteGamma = [] { return vid_paletteGamma; },
    .VID_SetGammaRamp = VID_SetGammaRamp,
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
};

int main(int argc, char** argv)
{
    ks_variant = &variant;
    ks_wgl = gl_systemContextFunctions;
    VID_ConnectClientHooks();
    return Sys_Main(argc, argv, Host_Entry());
}
