// The GL side of the video window: driver identity and extensions, default state, the
// palette table, gamma (in the palette at start-up, in the display's ramp at run time)
// and the end of each frame.
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "client/client.h"
#include "client/ui/sbar.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "platform/window/window.h"
#include "render_gl/gl_forms.h"
#include "render_gl/vid_internal.h"
#include "server/sv/server.h"

// Reads the driver's identity once a context is current, picks optional features from it and then
// runs the per-frame window work. GL_Init resets what was learned from the former context, fetches
// the strings, checks multitexture and sets the default state; VID_CheckSwapControl belongs after
// it, because the reset clears the swap pointer. Most of the state lives in vs, where a cvar
// change only marks the swap interval and VID_EndFrame applies it. Gamma takes two paths: a
// rewrite of the palette bytes, or a display ramp that VID_EndFrame switches on and off.
MultitextureEntryPoints gl_mtex;
GLFormHooks gl_formHooks;
uint32_t PaletteRGBA[256];
float vid_paletteGamma = 1.0f;

ConsoleVariable vid_vsync{"vid_vsync", "1", 1};

namespace {

// The text belongs to the driver and is not copied, so the pointers kept in vs last only as long
// as the context.
const char* GLText(GLenum name)
{
    const GLubyte* s = ks_gl.glGetString ? ks_gl.glGetString(name) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : nullptr;
}

const char* Extensions()
{
    if (!vs.extensionsFetched) {
        vs.extensions = GLText(GL_EXTENSIONS);
        // A null result isn't marked as fetched, so the next call asks again.
        vs.extensionsFetched = vs.extensions != nullptr;
    }
    return vs.extensions;
}

bool StartsWithNoCase(const char* s, const char* prefix)
{
    return s && strncasecmp(s, prefix, strlen(prefix)) == 0;
}

void MarkSwapIntervalDirty() { vs.swapIntervalDirty = true; }

// The mouse follows the window: free over menus, demos and the console, held in the game.
void FollowMouse()
{
    bool toGame = key_dest == key_game;
    if (vs.windowState != 0 || _windowed_mouse.value != 0) {
        // With windowState 0 the mouse is freed as soon as input leaves the game. Otherwise a
        // console opened while connected to a remote server keeps it, because none of the
        // conditions in the second half holds.
        bool free = vs.windowState == 0 ||
                    (cls.state != ca_connected || sv.active || key_dest == key_menu || cls.demoplayback);
        if (!toGame && VID_MouseIsActive() && free)
            VID_DeactivateMouse();
        else if (toGame && !VID_MouseIsActive() && vs.active)
            VID_ActivateMouse();
    } else if (VID_MouseIsActive()) {
        VID_DeactivateMouse();
    }
}

}  // namespace

// Strings and entry points may differ in a new context, so nothing from the old one may survive
// here.
void GL_ResetIdentity()
{
    vs.vendor = vs.renderer = vs.version = vs.extensions = nullptr;
    vs.extensionsFetched = false;
    vs.intel = vs.permedia = vs.fullSbarRedraw = false;
    vs.swapInterval = nullptr;
    gl_mtex = MultitextureEntryPoints{};
}

int GL_HasExtension(const char* name)
{
    const char* all = Extensions();
    // An empty name would match everywhere and, with n at 0, keep the loop below from advancing. A
    // name with a space could match across two neighbours.
    if (!all || !name || !*name || strchr(name, ' '))
        return 0;
    size_t n = strlen(name);
    // Looking for GL_EXT_fog in "GL_EXT_fog_coord GL_EXT_fog", the first hit fails because '_'
    // follows it, and the search goes on to the second.
    for (const char* at = strstr(all, name); at; at = strstr(at + n, name)) {
        bool starts = at == all || at[-1] == ' ';
        bool ends = at[n] == '\0' || at[n] == ' ';
        if (starts && ends)
            return 1;
    }
    return 0;
}

void GL_CheckMultitexture()
{
    gl_mtex = MultitextureEntryPoints{};
    if (COM_CheckParm("-nomtex")) {
        Con_Printf("WARNING: Multitexture disabled at command line\n");
        return;
    }
    const char* all = Extensions();
    // ARB is preferred; -nomtexarb rules it out and lets SGIS have its turn.
    bool arb = all && !COM_CheckParm("-nomtexarb") && strstr(all, "GL_ARB_multitexture ");
    bool sgis = !arb && all && strstr(all, "GL_SGIS_multitexture ");
    if (!arb && !sgis) {
        Con_Printf("WARNING: Multitexture not supported\n");
        return;
    }
    Con_Printf("GL_%s_multitexture extensions found\n", arb ? "ARB" : "SGIS");
    auto lookup = [](const char* name) { return ks_wgl.getProcAddress ? ks_wgl.getProcAddress(name) : nullptr; };
    gl_mtex.multiTexCoord2f = reinterpret_cast<void (*)(GLenum, GLfloat, GLfloat)>(
        lookup(arb ? "glMultiTexCoord2fARB" : "glMTexCoord2fSGIS"));
    gl_mtex.selectTexture =
        reinterpret_cast<void (*)(GLenum)>(lookup(arb ? "glActiveTextureARB" : "glSelectTextureSGIS"));
    // A driver that names the extension but hands out no entry point gets none.
    if (!gl_mtex.multiTexCoord2f || !gl_mtex.selectTexture) {
        // Clears both pointers even if one was found, so no caller meets a half-filled table.
        gl_mtex = MultitextureEntryPoints{};
        Con_Printf("WARNING: Multitexture not supported\n");
        return;
    }
    gl_mtex.available = true;
    // The two extensions number their units differently, so callers use these fields and not
    // constants. currentUnit starts at the first unit, which is GL's own default.
    gl_mtex.texture0 = gl_mtex.currentUnit = arb ? 0x84C0 : 0x835E;
    gl_mtex.texture1 = arb ? 0x84C1 : 0x835F;
}

void GL_SetDefaultState()
{
    ks_gl.glClearColor(0.15f, 0.15f, 0.15f, 0);
    ks_gl.glCullFace(GL_FRONT);
    ks_gl.glEnable(GL_TEXTURE_2D);
    ks_gl.glEnable(GL_ALPHA_TEST);
    // Texels of palette entry 255 have alpha 0 and are dropped, while the other entries have full
    // alpha and pass.
    ks_gl.glAlphaFunc(GL_GREATER, 0.666f);
    if (gl_formHooks.polygonOffset)
        gl_formHooks.polygonOffset();
    else
        ks_gl.glPolygonOffset(0.05f, 0);
    ks_gl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    ks_gl.glShadeModel(GL_FLAT);
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLfloat)GL_NEAREST);
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLfloat)GL_NEAREST);
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLfloat)GL_REPEAT);
    ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLfloat)GL_REPEAT);
    // Code that blends, such as the old sky's second layer, only enables GL_BLEND and relies on
    // these factors.
    ks_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)GL_REPLACE);
}

void GL_Init()
{
    GL_ResetIdentity();
    vs.vendor = GLText(GL_VENDOR);
    vs.renderer = GLText(GL_RENDERER);
    vs.version = GLText(GL_VERSION);
    Con_Printf("GL_VENDOR: %s\n", vs.vendor ? vs.vendor : "");
    Con_Printf("GL_RENDERER: %s\n", vs.renderer ? vs.renderer : "");
    Con_Printf("GL_VERSION: %s\n", vs.version ? vs.version : "");
    Extensions();
    if (StartsWithNoCase(vs.renderer, "Intel")) {
        Con_Printf("Intel Display Adapter detected.");
        vs.intel = true;
        Cvar_Set("gl_ztrick", "0");
        Cvar_Set("gl_clear", "1");
    }
    if (StartsWithNoCase(vs.renderer, "PowerVR"))
        vs.fullSbarRedraw = true;
    if (StartsWithNoCase(vs.renderer, "Permedia"))
        vs.permedia = true;
    if (gl_formHooks.checkTextureObjects)
        gl_formHooks.checkTextureObjects();
    (gl_formHooks.checkMultitexture ? gl_formHooks.checkMultitexture : GL_CheckMultitexture)();
    GL_SetDefaultState();
}

// Registers vid_vsync only when the driver offers the function, since VID_EndFrame needs both the
// pointer and the cvar.
void VID_CheckSwapControl()
{
    if (COM_CheckParm("-noswapctrl") || !GL_HasExtension("WGL_EXT_swap_control"))
        return;
    vs.swapInterval = reinterpret_cast<int (*)(int)>(
        ks_wgl.getProcAddress ? ks_wgl.getProcAddress("wglSwapIntervalEXT") : nullptr);
    if (!vs.swapInterval)
        return;
    Con_Printf("Vsync control extensions found\n");
    Cvar_RegisterVariable(&vid_vsync, MarkSwapIntervalDirty);
    vs.swapIntervalDirty = true;
}

void VID_RegisterVsync()
{
    Cvar_RegisterVariable(&vid_vsync, MarkSwapIntervalDirty);
    vs.swapIntervalDirty = true;
}

void VID_SetPalette(const unsigned char* palette)
{
    for (int i = 0; i < 256; i++) {
        const unsigned char* c = palette + i * 3;
        // Red sits in the low byte and alpha in the high one: the colour 16, 32, 48 becomes
        // 0xFF302010.
        PaletteRGBA[i] = (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | 0xFFu << 24;
    }
    // Entry 255 is the transparent index, so it loses its alpha as well as its colour.
    PaletteRGBA[255] = 0;
    if (gl_formHooks.paletteChanged)
        gl_formHooks.paletteChanged(palette);
}

// Rewrites the 768 bytes in place, so a second call would apply the curve twice. It has to run
// before VID_SetPalette for the table to show the change.
void VID_ApplyGammaToPalette(unsigned char* palette)
{
    float g = 0.7f;
    int i = COM_CheckParm("-gamma");
    if (i && i + 1 < com_argc) {
        g = (float)atof(com_argv[i + 1]);
        // atof gives 0 for text that is no number, which selects the default. Other values are
        // held to 0.3 to 1.0.
        if (g == 0)
            g = 0.7f;
        else if (g < 0.3f)
            g = 0.3f;
        else if (g > 1.0f)
            g = 1.0f;
    }
    vid_paletteGamma = g;
    for (int k = 0; k < 768; k++) {
        // At 0.7 a byte of 63 gives (64/256)^0.7, about 0.379, and so becomes 97. The added 0.5
        // rounds to nearest, and 255 stays 255.
        double v = 255.0 * pow((palette[k] + 1) / 256.0, g) + 0.5;
        palette[k] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    if (vid_windowHooks.buildGammaTable)
        vid_windowHooks.buildGammaTable(g);
}

bool VID_HardwareGammaAllowed() { return vs.hwGammaAllowed; }
bool VID_HardwareGammaActive() { return vs.hwGammaActive; }

void VID_SetGammaRamp(const uint16_t* ramp)
{
    if (!vs.rampAvailable)
        return;
    // The copy is kept even while hardware gamma is inactive, so VID_EndFrame can set it on
    // activation.
    memcpy(vs.currentRamp, ramp, sizeof vs.currentRamp);
    vs.haveCurrentRamp = true;
    if (vs.hwGammaActive) {
        Plat_SetGammaRamp(vs.window, vs.currentRamp);
        vs.customRampSet = true;
    }
}

void VID_RestoreOriginalRamp()
{
    if (vs.rampAvailable && vs.customRampSet) {
        vs.customRampSet = false;
        Plat_SetGammaRamp(vs.window, vs.savedRamp);
    }
}

// Writes the saved ramp whether or not a custom one was set, unlike VID_RestoreOriginalRamp.
void VID_Gamma_Restore()
{
    if (vs.window && vs.rampAvailable && !Plat_SetGammaRamp(vs.window, vs.savedRamp))
        Con_Printf("VID_Gamma_Restore: failed on SetDeviceGammaRamp\n");
}

void VID_EndFrame()
{
    if (vs.hwGammaAllowed) {
        int control = (int)vid_hwgammacontrol.value;
        // A value of 1 acts only with windowState 2, and exactly 2 acts in the other states too.
        // Losing activity or being minimised turns it off in either case.
        bool active = control != 0 && vs.rampAvailable && vs.active && !vs.minimised &&
                      (vs.windowState == 2 || vid_hwgammacontrol.value == 2);
        // The ramp is written only when the state changes, not on every frame.
        if (active != vs.hwGammaActive) {
            vs.hwGammaActive = active;
            if (active && vs.haveCurrentRamp)
                Plat_SetGammaRamp(vs.window, vs.currentRamp);
            else
                Plat_SetGammaRamp(vs.window, vs.savedRamp);
        }
    }
    if (!sys_skipUpdate) {
        if (vs.swapIntervalDirty && vs.swapInterval && Cvar_FindVar("vid_vsync")) {
            vs.swapInterval(vid_vsync.value != 0 ? 1 : 0);
            vs.swapIntervalDirty = false;
        }
        if (ks_wgl.swapBuffers)
            ks_wgl.swapBuffers(vs.window);
    }
    // A countdown of 3 queues the restart at the end of the third frame, and 0 means none is
    // pending.
    if (vs.restartCountdown > 0 && --vs.restartCountdown == 0)
        Cbuf_AddText("vid_force_restart\n");
    FollowMouse();
    if (vs.fullSbarRedraw)
        Hud_Changed();
}
