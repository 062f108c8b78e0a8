#include "builds/gl_video_variant.h"
#include "core/sys.h"
#include "core/variant.h"
#include "core/version.h"
#include "host/host.h"
#include "gl_d3d8/gl_d3d8.h"
#include "render_gl/gl_subset.h"
#include "render_gl/vid_gl.h"

static const VariantTable variant = GL_VideoVariant(BuildKind::D3D8, "kestrane-d3d8", KS_TAG_D3D8);

int main(int argc, char** argv)
{
    ks_variant = &variant;
    // Every GL and context call lands in the layer over the Direct3D 8 device.
    ks_wgl = gl_d3d8ContextFunctions;
    VID_ConnectClientHooks();
    Draw_ConnectConsoleHooks();
    return Sys_Main(argc, argv, Host_Entry());
}
