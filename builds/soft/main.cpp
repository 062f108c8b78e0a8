#include "client/audio/cd_audio.h"
#include "client/input/in_win.h"
#include "client/ui/menu.h"
#include "core/sys.h"
#include "core/variant.h"
#include "host/host.h"
#include "render_soft/sys_fpu.h"
#include "render_soft/vid_soft.h"

// The video layer also takes the colour map the host has just loaded.
static void Soft_VID_Init(unsigned char* palette)
{
    vid.colormap = host_colormap;
    swvid_hooks.hostMinimumMemory = [] { return host_minmemory; };
    VID_Init(palette);
}

static const VariantTable variant = {
    .kind = BuildKind::Soft,
    .programName = "kestrane-soft",
    .rendererTag = "Soft",
    .VID_Init = Soft_VID_Init,
    .VID_Shutdown = VID_Shutdown,
    .VID_ApplyShiftedPalette = VID_ApplyShiftedPalette,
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
    sys_hooks.initFpu = Sys_InitSoftwareFpu;
    ConnectVideoHooks();
    return Sys_Main(argc, argv, Host_Entry());
}
