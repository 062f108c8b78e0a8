#include "builds/wiring.h"
#include "client/audio/cd_audio.h"
#include "client/input/in_win.h"
#include "client/ui/menu.h"
#include "client/video_layer.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "core/variant.h"
#include "host/host.h"
#include "render_soft/screen_soft.h"
#include "render_soft/sys_fpu.h"
#include "render_soft/vid_soft.h"

static const VariantTable variant = {BuildKind::Soft, "kestrane-soft", "Soft"};

static void ConnectVideo()
{
    VideoLayer& v = ks_video;
    // The video layer also takes the colour map the host has just loaded.
    v.VID_Init = [](unsigned char* palette) {
        vid.colormap = host_colormap;
        VID_Init(palette);
    };
    v.VID_Shutdown = VID_Shutdown;
    v.VID_AppActive = SWVid_AppActive;
    v.VID_Minimised = SWVid_Minimised;
    v.VID_DrawingBlocked = [] { return scr_blockDrawing; };
    v.VID_FullscreenFrameBuffer = SWVid_IsFullscreen;
    v.VID_WindowRect = SWVid_WindowRect;
    v.VID_IsFullscreen = SWVid_IsFullscreen;
    v.VID_NotifyPause = VID_NotifyPause;
    v.VID_ApplyShiftedPalette = VID_ApplyShiftedPalette;
    v.VID_AcquireFrameBuffer = VID_AcquireFrameBuffer;
    v.VID_ReleaseFrameBuffer = VID_ReleaseFrameBuffer;
    // No enter hook: the menu enters the video menu's state itself.
    v.VID_MenuDraw = SWVid_MenuDraw;
    v.VID_MenuKey = SWVid_MenuKey;

    // What the video layer reaches above it: the mouse, the music and the menus' drawing.
    SoftVideoHooks& h = swvid_hooks;
    h.activateMouse = Input_ActivateMouse;
    h.deactivateMouse = Input_DeactivateMouse;
    h.mouseActive = Input_MouseActive;
    h.mouseButtons = Input_MouseButtons;
    h.musicEnabled = [] { return CDAudio_IsEnabled() == 1; };
    h.hostMinimumMemory = [] { return host_minmemory; };
    h.cachePic = Menu_CachePic;
    h.drawPic = Menu_DrawPic;
    h.printWhite = Menu_PrintWhite;
    h.printAlternate = Menu_PrintAlternate;
    h.drawCharacter = Menu_DrawCharacter;
    h.optionsMenu = Menu_Options_f;
}

void Build_Connect()
{
    ks_variant = &variant;
    sys_hooks.initFpu = Sys_InitSoftwareFpu;
    ConnectVideo();
}
