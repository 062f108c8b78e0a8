#include "core/sys.h"
#include "core/variant.h"
#include "core/host/host.h"

static const VariantTable variant = {
    BuildKind::Soft,
    "kestrane-soft",
    "Soft",
};

int main(int argc, char** argv)
{
    ks_variant = &variant;
    return Sys_Main(argc, argv, Host_Entry());
}
