#include "core/sys.h"
#include "core/variant.h"
#include "core/host/host.h"

static const VariantTable variant = {
    BuildKind::D3D8,
    "kestrane-d3d8",
    "D3D8",
};

int main(int argc, char** argv)
{
    ks_variant = &variant;
    return Sys_Main(argc, argv, Host_Entry());
}
