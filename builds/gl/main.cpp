/*
 * Publishes the GL variant table, selects the system's context functions and connects the video
 * and console hooks before entering Sys_Main.
 */
#include "builds/gl_video_variant.h"
#include "core/sys.h"
#include "core/variant.h"
#include "host/host.h"
#include "render_gl/gl_subset.h"
#include "render_gl/vid_gl.h"

static const VariantTable variant = GL_VideoVariant(BuildKind::GL, "kestrane-gl", "GL");

int main(int argc, char** argv)
{
    ks_variant = &variant;
    ks_wgl = gl_systemContextFunctions;
    VID_ConnectClientHooks();
    Draw_ConnectConsoleHooks();
    return Sys_Main(argc, argv, Host_Entry());
}
