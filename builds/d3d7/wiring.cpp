#include "builds/wiring.h"
#include "core/variant.h"

// The layer over Direct3D 7 is not built yet: this program runs as a dedicated server only
// (without a video layer the host refuses a client start).
static const VariantTable variant = {BuildKind::D3D7, "kestrane-d3d7", "D3D"};

void Build_Connect() { ks_variant = &variant; }
