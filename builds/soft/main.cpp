#include "core/sys.h"
#include "core/variant.h"
#include "core/host/host.h"
#include "render_soft/sys_fpu.h"

static const VariantTable variant = {
    BuildKind::Soft,
    "kestrane-soft",
    "Soft",
};

int main(int argc, char** argv)
{
    ks_variant = &variant;
    sys_hooks.initFpu = Sys_InitSoftwareFpu;
    return Sys_Main(argc, argv, Host_Entry());
}
