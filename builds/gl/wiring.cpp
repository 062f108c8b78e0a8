#include "builds/gl_wiring.h"
#include "builds/wiring.h"
#include "core/variant.h"
#include "render_gl/gl_subset.h"

static const VariantTable variant = {BuildKind::GL, "kestrane-gl", "GL"};

void Build_Connect()
{
    ks_variant = &variant;
    ks_wgl = gl_systemContextFunctions;
    GL_Connect();
}
