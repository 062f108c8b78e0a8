#include <algorithm>
#include <cstdlib>

#include "builds/d3d7/d3d7_forms.h"
#include "builds/gl_wiring.h"
#include "builds/system_forms.h"
#include "builds/wiring.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/variant.h"
#include "core/version.h"
#include "gl_d3d7/gl_d3d7.h"
#include "client/view.h"
#include "platform/window/window.h"
#include "render_gl/gl_blend.h"
#include "render_gl/gl_forms.h"
#include "render_gl/gl_subset.h"

static const VariantTable variant = {BuildKind::D3D7, "kestrane-d3d7", KS_TAG_D3D7};

namespace {

// The device takes the mode the video window has just set: a window asks for 16 bits unless
// "-bpp" says otherwise (the layer falls back to the desktop's depth), a 16-bit colour buffer
// gets a 16-bit depth buffer and any other a 24-bit one.
PlatGLContext* CreateContext(PlatWindow* window)
{
    int width = 0, height = 0;
    Plat_WindowClientSize(window, &width, &height);
    bool windowed = Plat_GetWindowStyle(window) != PlatWindowStyle::Fullscreen;
    int bits = 0;
    if (int i = COM_CheckParm("-bpp"); i && i + 1 < com_argc)
        bits = atoi(com_argv[i + 1]);
    else if (COM_CheckParm("-window") || COM_CheckParm("-fullwindow"))
        bits = 16;
    int depth = bits == 16 ? 16 : 24;
    if (int i = COM_CheckParm("-zbpp"); i && i + 1 < com_argc)
        depth = atoi(com_argv[i + 1]);
    GLD3D7_SetModeParams(!windowed, width, height, bits, depth);
    GLD3D7_ForceTextures16(COM_CheckParm("-force16bittextures") != 0);
    return gld3d7::wglCreateContext(window);
}

void DrawInit()
{
    static bool registered;
    Draw_Init();
    if (!registered)
        Cmd_AddCommand("d3d_maxanisotropy", GL_MaxAnisotropy_f);
    registered = true;
}

// A new map starts with the managed textures out of video memory.
void PrepareNewMap()
{
    GLD3D7_EvictManagedTextures();
    R_PrepareNewMap();
}

void Nothing() {}

// No fog on this layer: no variables, and a worldspawn "fog" key is read past.
const GLFogForm noFog = {Nothing, [](const char*) {}, Nothing, Nothing, Nothing, Nothing};

// Only a level of its own: the layer would otherwise build a mipmap chain for it.
void UploadSingleLevel(int format, int width, int height, const unsigned char* rgba)
{
    GLD3D7_SetMipmapChain(false);
    ks_gl.glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    GLD3D7_SetMipmapChain(true);
}

// The picture crosshairs stay white; the layer's glColor4f does not clamp.
void WhiteCrosshair(float alpha) { ks_gl.glColor4f(1, 1, 1, alpha); }

// What this build does in forms of its own: no fog, the palette path with its layer's gamma,
// the view blend as one triangle, and a video window whose mode is fixed at start-up.
void ConnectD3D7Variants()
{
    GLFormHooks& f = gl_formHooks;
    f.fog = &noFog;
    f.drawViewBlend = R_DrawViewBlendTriangle;
    f.updatePalette = View_UpdateLayerPalette;
    f.crosshairColour = WhiteCrosshair;
    f.uploadSingleLevel = UploadSingleLevel;
    f.videoCommands = VID_AddDescribeCommands;
    f.displayGammaAllowed = [] { return false; };
    f.swapControl = VID_RegisterVsync;
    f.lockModes = VID_LockModes;
    f.polygonOffset = Nothing;
    f.clearDefault = "0";
    view_forms.registerGamma = View_RegisterGammaAlone;
    // The saved settings keep the mode cvars as the player set them: nothing restarts with them.
    ks_video.VID_SyncModeCvars = nullptr;
    // The textures stay loaded from map to map.
    mod_drawHooks.GL_FreeTextures = nullptr;
}

}  // namespace

namespace {
float maxAnisotropy = 1;
}

// d3d_maxanisotropy [n]: every texture loaded so far takes the new anisotropy; later ones
// inherit it from the texture bound before them.
void GL_MaxAnisotropy_f()
{
    if (Cmd_Argc() < 2) {
        Con_Printf("current max anisotropy is %g\n", maxAnisotropy);
        return;
    }
    maxAnisotropy = std::clamp(float(atof(Cmd_Argv(1))), 1.0f, 16.0f);
    for (int i = 0; i < GL_TextureCount(); i++) {
        GL_BindTexnum(GL_TextureAt(i)->texnum);
        ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_D3D7_MAX_ANISOTROPY, maxAnisotropy);
    }
}

void Build_Connect()
{
    ks_variant = &variant;
    // Every GL and context call lands in the layer over the Direct3D 7 device.
    ks_wgl = gl_d3d7ContextFunctions;
    ks_wgl.createContext = CreateContext;
    GL_Connect();
    GL_ConnectSystemForms();
    // This device changes no mode inside the game, has no hardware gamma and no video menu;
    // its gamma goes through the layer's ramp on the primary surface.
    VideoLayer& v = ks_video;
    v.VID_CanToggleMode = nullptr;
    v.VID_Fullscreen = nullptr;
    v.VID_Windowed = nullptr;
    v.VID_HardwareGammaAllowed = nullptr;
    v.VID_HardwareGammaActive = nullptr;
    v.VID_SetGammaRamp = nullptr;
    v.VID_MenuEnter = nullptr;
    v.VID_MenuDraw = nullptr;
    v.VID_MenuKey = nullptr;
    v.VID_SetLayerGamma = GLD3D7_SetGammaRamp;
    ks_draw.Draw_Init = DrawInit;
    ks_render.R_PrepareNewMap = PrepareNewMap;
    ConnectD3D7Variants();
}
