/*
 * Starts the program on the software renderer. The table hands the host the renderer's functions,
 * while a separate set of hooks lets the video layer call up into input, music and menus. All of
 * it is assigned before Sys_Main, because the host runs inside that call. The minimum memory hook
 * is the exception: the video start-up wrapper sets it just before VID_Init.
 */
#include "client/audio/cd_audio.h"
#include "client/client.h"
#include "client/input/in_win.h"
#include "client/ui/menu.h"
#include "core/sys.h"
#include "core/variant.h"
#include "host/host.h"
#include "render_soft/draw_soft.h"
#include "render_soft/d_sky.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/sys_fpu.h"
#include "render_soft/vid_soft.h"

// The video layer also takes the colour map the host has just loaded.
static void Soft_VID_Init(unsigned char* palette)
{
    // Both assignments come before VID_Init, so the colour map and the memory query are ready
    // while it runs.
    vid.colormap = host_colormap;
    swvid_hooks.hostMinimumMemory = [] { return host_minmemory; };
    VID_Init(palette);
}

// Members left out, such as Draw_PicAlpha, keep their defaults; the initialisers must stay in
// VariantTable's declaration order.
static const VariantTable variant = {
    .kind = BuildKind::Soft,
    .programName = "kestrane-soft",
    .rendererTag = "Soft",
    .VID_Init = Soft_VID_Init,
    .VID_Shutdown = VID_Shutdown,
    .Draw_Init = Draw_Init,
    .SCR_Init = SCR_Init,
    .R_Init = R_Init,
    .SCR_DrawFrame = SCR_DrawFrame,
    .SCR_HideLoadingPlaque = SCR_HideLoadingPlaque,
    .flushSurfaceCache = R_FlushSurfaceCache,
    .disableScreenUpdates = SCR_DisableUpdates,
    .R_BuildSkyLayers = R_BuildSkyLayers,
    .R_RenderView = R_RenderView,
    .R_SpreadDynamicLights = R_SpreadDynamicLights,
    .VID_ApplyShiftedPalette = VID_ApplyShiftedPalette,
    .Draw_FillColor = Draw_FillColor,
    .Draw_PicFromWad = Draw_PicFromWad,
    .Draw_CachePic = Draw_CachePic,
    .Draw_Pic = Draw_Pic,
    .Draw_TransPic = Draw_TransPic,
    .Draw_PicRegion = Draw_PicRegion,
    .Draw_TranslatedPlayerPic = Draw_TranslatedPlayerPic,
    .Draw_TileBackground = Draw_TileBackground,
    .Draw_FadeScreen = Draw_FadeScreen,
    .SCR_AskYesNo = SCR_AskYesNo,
    .Capture_ScreenSize = SCR_CaptureScreenSize,
    .Capture_ReadScreen = SCR_CaptureReadScreen,
    .SCR_DrawingLoadingPlaque = SCR_DrawingLoadingPlaque,
    .VID_ReleaseFrameBuffer = VID_ReleaseFrameBuffer,
    .VID_AcquireFrameBuffer = VID_AcquireFrameBuffer,
};

// What the video layer reaches above it: the mouse, the music and the menus' drawing.
static void ConnectVideoHooks()
{
    SoftVideoHooks& h = swvid_hooks;
    h.activateMouse = Input_ActivateMouse;
    h.deactivateMouse = Input_DeactivateMouse;
    h.mouseActive = Input_MouseActive;
    h.mouseButtons = Input_MouseButtons;
    // Only the exact value 1 counts as enabled; any other result reads as no music.
    h.musicEnabled = [] { return CDAudio_IsEnabled() == 1; };
    h.drawPic = Menu_DrawPic;
    h.printWhite = Menu_PrintWhite;
    h.printAlternate = Menu_PrintAlternate;
    h.drawCharacter = Menu_DrawCharacter;
    h.optionsMenu = Menu_Options_f;
}

int main(int argc, char** argv)
{
    ks_variant = &variant;
    // Stored as a hook, not called, so the system layer decides when it runs.
    sys_hooks.initFpu = Sys_InitSoftwareFpu;
    ConnectVideoHooks();
    cl_hooks.prepareNewMap = R_PrepareNewMap;
    return Sys_Main(argc, argv, Host_Entry());
}
