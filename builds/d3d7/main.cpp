/*
 * Publishes the program's variant table, then runs the host through Sys_Main.
 */
#include "core/sys.h"
#include "core/variant.h"
#include "host/host.h"

static const VariantTable variant = {
    BuildKind::D3D7,
    "kestrane-d3d7",
    "D3D7",
};

int main(int argc, char** argv)
{
    ks_variant = &variant;
    return Sys_Main(argc, argv, Host_Entry());
}
