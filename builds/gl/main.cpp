#include "core/sys.h"
#include "core/variant.h"
#include "core/host/host.h"

static const VariantTable variant = {
    BuildKind::GL,
    "kestrane-gl",
    "GL",
};

int main(int argc, char** argv)
{
    ks_variant = &variant;
    return Sys_Main(argc, argv, Host_Entry());
}
