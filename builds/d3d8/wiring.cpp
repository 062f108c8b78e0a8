#include "builds/gl_wiring.h"
#include "builds/wiring.h"
#include "core/variant.h"
#include "core/version.h"
#include "gl_d3d8/gl_d3d8.h"
#include "render_gl/gl_subset.h"

static const VariantTable variant = {BuildKind::D3D8, "kestrane-d3d8", KS_TAG_D3D8};

void Build_Connect()
{
    ks_variant = &variant;
    // Every GL and context call lands in the layer over the Direct3D 8 device.
    ks_wgl = gl_d3d8ContextFunctions;
    GL_Connect();
}
