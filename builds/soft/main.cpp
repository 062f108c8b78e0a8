#include "core/sys.h"
#include "core/variant.h"
#include "core/host/host.h"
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
};

int main(int argc, char** argv)
{
    ks_variant = &variant;
    sys_hooks.initFpu = Sys_InitSoftwareFpu;
    return Sys_Main(argc, argv, Host_Entry());
}
