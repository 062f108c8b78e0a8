// The GL video window: the mode table, the window, mode setting and switching,
// activation and the window's events.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/audio/cd_audio.h"
#include "client/audio/cd_mp3.h"
#include "client/client.h"
#include "client/input/in_win.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "client/ui/sbar.h"
#include "client/audio/snd_out.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "core/variant.h"
#include "core/version.h"
#include "platform/system.h"
#include "platform/window/window.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_forms.h"
#include "render_gl/gl_screen.h"
#include "render_gl/gl_texture.h"
#include "render_gl/vid_internal.h"
#include "server/sv/server.h"

// Keeps a table of display modes, slot 0 for the window and the rest for full screen, and builds
// the window for one of them. VID_Init fills the table, picks a start mode, makes the window
// through VID_SetMode and then adds pixel format, context and GL state, in that order. Later
// changes are requests written to cvars, which VID_Restart compares with the running mode before
// it replaces the window. Window events pass from VID_PumpEvents to VID_MainWndProc, which hands
// input to the hooks and focus changes to VID_OnActivate. The steps share vs, whose up flag is
// false while no usable window and context exist.
VidState vs;
VideoDefinition vid;
VideoWindowHooks vid_windowHooks;
// VID_SetMode sleeps this long on each call, between pumping the new window's events and showing
// the window again.
int vid_modeSetPauseMilliseconds = 100;

// The hooks hostInitialized and askYesNo are not set here. While they are null,
// VID_HostInitialized falls back to host_initialized and VID_Test_f keeps the new mode without
// asking.
void VID_ConnectClientHooks()
{
    vid_windowHooks.mapKey = Input_MapKey;
    vid_windowHooks.keyEvent = [](int key, int character, bool down) { Key_Event(key, character, down); };
    vid_windowHooks.clearKeyStates = Key_ClearStates;
    vid_windowHooks.blockSound = S_BlockSound;
    vid_windowHooks.unblockSound = S_UnblockSound;
    vid_windowHooks.musicPlaying = [] { return CDAudio_IsEnabled() == 1; };
    vid_windowHooks.buildGammaTable = View_BuildGammaTable;
    vid_windowHooks.mouseButtons = Input_MouseButtons;
    // Grab and cursor form one hook because SetMouseActive returns right after calling it and then
    // does no cursor work of its own.
    vid_windowHooks.activateMouse = [] {
        Input_ActivateMouse();
        Input_HideCursor();
    };
    vid_windowHooks.deactivateMouse = [] {
        Input_DeactivateMouse();
        Input_ShowCursor();
    };
    vid_windowHooks.startupMouse = Input_StartupMouse;
    vid_windowHooks.mouseActive = Input_MouseActive;
    vid_windowHooks.clipCursor = Input_ClipCursorToWindow;
}

// The platform can report a window as active and minimised at once; such a window counts as
// inactive here.
bool VID_AppActive() { return vs.active && !vs.minimised; }

void VID_WindowRect(int* x, int* y, int* width, int* height)
{
    *x = vs.windowX;
    *y = vs.windowY;
    *width = vs.clientWidth;
    *height = vs.clientHeight;
}

// Size, rate and vid_fullscreen describe a request, not the state. They are registered without a
// callback, so a new value waits until VID_Restart reads it, and VID_SyncModeCvars writes the
// running mode back over them.
ConsoleVariable vid_fullscreen{"vid_fullscreen", "1", 1};
ConsoleVariable vid_width{"vid_width", "640", 1};
ConsoleVariable vid_height{"vid_height", "480", 1};
// Picks the console width: 0 is the full mode width, 1 half of it, 3 is 320, and -1 chooses half
// from a width of 1024 up and full below. Other values give 640. Unlike the size cvars it has a
// callback, VID_Consize_f.
ConsoleVariable vid_consize{"vid_consize", "-1", 1};
ConsoleVariable vid_refreshrate{"vid_refreshrate", "60", 1};
ConsoleVariable _windowed_mouse{"_windowed_mouse", "1", 1};
ConsoleVariable gl_clear{"gl_clear", "1"};
ConsoleVariable gl_ztrick{"gl_ztrick", "0"};
ConsoleVariable vid_hwgammacontrol{"vid_hwgammacontrol", "2"};

namespace {

// VID_ModeRecord returns this record for an index outside the table, so its callers never get
// null.
VideoMode badMode;

// A back end can take over the display change through ks_wgl. Null is passed when full screen is
// left, a mode when it is entered.
bool ChangeDisplayMode(const PlatDisplayMode* mode)
{
    return ks_wgl.changeDisplayMode ? ks_wgl.changeDisplayMode(mode) : Plat_ChangeDisplayMode(mode);
}

// What the video menu steps through: sizes of the full-screen modes, refresh rates of one size.
struct ModeSize {
    int width, height;
};
// Both lists are as long as the mode table, and each table entry adds at most one element, so the
// collecting loops need no bounds check.
ModeSize resolutions[VID_MAX_MODES];
int resolutionCount;
int refreshRates[VID_MAX_MODES];
int refreshRateCount;
// Returned to callers as plain pointers: the text holds only until the next call that formats into
// the same buffer.
char describeText[64];
char desktopText[64];

const VideoMode& Current() { return vs.modes[vs.currentMode]; }

void FormatDescription(VideoMode& m)
{
    // The record keeps 16 characters of it.
    char text[64];
    snprintf(text, sizeof text, "%dx%dx%d %dHz", m.width, m.height, m.bpp, m.refreshRate);
    // With 16 bytes, "640x480x32 60Hz" just fits with its terminator, while "1920x1080x32 60Hz" is
    // cut to "1920x1080x32 60".
    memcpy(m.description, text, sizeof m.description - 1);
    m.description[sizeof m.description - 1] = '\0';
}

// COM_CheckParm gives the position of the switch, 0 when absent. A switch that ends the command
// line has no value and yields 0 with present set, so callers that must tell "absent" from "0"
// pass present.
int SwitchValue(const char* name, bool* present = nullptr)
{
    int i = COM_CheckParm(name);
    if (present)
        *present = i != 0;
    return i && i + 1 < com_argc ? atoi(com_argv[i + 1]) : 0;
}

void ClearKeyStates()
{
    if (vid_windowHooks.clearKeyStates)
        vid_windowHooks.clearKeyStates();
}

void StartupMouse()
{
    if (vid_windowHooks.startupMouse)
        vid_windowHooks.startupMouse();
}

// Must run before VID_EnumFullscreenModes, because it sets modeCount to 1 and the full-screen
// modes are appended behind slot 0. It also runs for a full-screen start, so a later switch to a
// window finds the slot filled. With -width 800 and no -height the size is 800x600, from 800 * 240
// / 320; a width of 100 is raised to 320 and gives 320x240.
void VID_InitWindowedMode()
{
    int screenW, screenH;
    Plat_ScreenSize(&screenW, &screenH);
    bool fullWindow = COM_CheckParm("-fullwindow") != 0;
    bool hasWidth, hasHeight;
    int w = SwitchValue("-width", &hasWidth);
    int h = SwitchValue("-height", &hasHeight);
    VideoMode& m = vs.modes[0];
    m = VideoMode{};
    if (hasWidth)
        m.width = w < 320 ? 320 : w;
    else if (fullWindow)
        m.width = screenW < 320 ? 320 : screenW;
    else
        m.width = 640;
    if (hasHeight)
        m.height = h;
    else if (fullWindow)
        m.height = screenH;
    else
        m.height = m.width * 240 / 320;
    if (m.height < 200)
        m.height = 200;
    PlatDisplayMode desktop{};
    Plat_DesktopMode(&desktop);
    // The desktop depth is kept apart from the mode, since ChooseStartMode falls back to it and
    // LockModesAsStarted compares the full-screen depth with it.
    m.bpp = vs.desktopBpp = desktop.bpp;
    m.refreshRate = desktop.refreshRate;
    m.type = MODE_WINDOWED;
    m.dib = 1;
    FormatDescription(m);
    vs.modeCount = 1;
}

// Appends a tested full-screen mode unless this pass has it already.
void AddFullscreenMode(const PlatDisplayMode& d, bool adjustAspect, int firstOfPass)
{
    // The candidate is built in the first free slot and counts only once modeCount is raised at
    // the end. A rejected one stays behind the count and is overwritten by the next.
    if (vs.modeCount >= VID_MAX_MODES)
        return;
    VideoMode& m = vs.modes[vs.modeCount];
    m = VideoMode{};
    m.type = MODE_FULLSCREEN_DEFAULT;
    m.width = d.width;
    m.height = d.height;
    m.dib = 1;
    m.fullscreen = 1;
    m.bpp = d.bpp;
    m.refreshRate = d.refreshRate;
    // A mode more than twice as wide as high is stored at half width: 2560x1080 becomes 1280x1080
    // with halfScreen 1. Code that sets the display mode must shift the width left by halfScreen
    // to get 2560 back.
    if (adjustAspect && m.width > m.height * 2) {
        m.width >>= 1;
        m.halfScreen = 1;
    }
    FormatDescription(m);
    // When firstOfPass equals modeCount, as for -force, the loop has nothing to compare and the
    // mode is added even if the table holds its twin.
    for (int i = firstOfPass; i < vs.modeCount; i++) {
        const VideoMode& o = vs.modes[i];
        if (o.width == m.width && o.height == m.height && o.bpp == m.bpp && o.refreshRate == m.refreshRate)
            return;
    }
    vs.modeCount++;
}

// Takes the modes the platform lists, then tries four low sizes at three depths that the list may
// lack. Both rounds share the same starting index, so a low size already listed with the same
// depth and rate is not entered twice.
void VID_EnumFullscreenModes()
{
    int first = vs.modeCount;
    bool adjust = !COM_CheckParm("-noadjustaspect");
    PlatDisplayMode d{};
    int lastRefresh = 0;
    for (int i = 0; Plat_EnumDisplayMode(i, &d); i++) {
        // Taken before the filter, so even a skipped mode counts. The low sizes below are tested
        // with the rate of the last listed mode, or 0 if none was listed.
        lastRefresh = d.refreshRate;
        if (d.bpp < 15 || d.width > 10000 || d.height > 10000)
            continue;
        if (Plat_TestDisplayMode(d))
            AddFullscreenMode(d, adjust, first);
    }
    static constexpr int lowSizes[4][2] = {{320, 200}, {320, 240}, {400, 300}, {512, 384}};
    for (int bpp : {16, 32, 24})
        for (const auto& s : lowSizes) {
            PlatDisplayMode low{s[0], s[1], bpp, lastRefresh};
            if (Plat_TestDisplayMode(low))
                AddFullscreenMode(low, false, first);
        }
    // Not fatal here, because a windowed start can do without these modes; ChooseStartMode stops a
    // full-screen start.
    if (vs.modeCount == first)
        Con_SafePrintf("No fullscreen DIB modes found\n");
}

// Starts at 1 to pass over the window slot. The first match wins, so table order decides between
// refresh rates and, with matchHeight false, between heights of the same width.
int FindFullscreenMode(int width, int height, int bpp, bool matchHeight)
{
    for (int i = 1; i < vs.modeCount; i++) {
        const VideoMode& m = vs.modes[i];
        if (m.width == width && m.bpp == bpp && (!matchHeight || m.height == height))
            return i;
    }
    return -1;
}

// The first switch found decides: -window or -fullwindow, then -mode, then -current, and last a
// search by width, height and depth. Each path sets fullscreenBpp, the depth VID_Restart later
// demands of a full-screen mode.
int ChooseStartMode()
{
    if (COM_CheckParm("-window") || COM_CheckParm("-fullwindow")) {
        if (vs.desktopBpp <= 8)
            Sys_FatalError("Can't run in non-RGB mode");
        vs.windowedSelected = true;
        vs.startedWindowed = true;
        // Later full-screen requests use the depth a full-screen start would have chosen.
        bool hasBpp;
        int bpp = SwitchValue("-bpp", &hasBpp);
        vs.fullscreenBpp = hasBpp ? bpp : vs.desktopBpp;
        return 0;
    }
    if (vs.modeCount <= 1)
        Sys_FatalError("No RGB fullscreen modes available");
    bool hasMode;
    int mode = SwitchValue("-mode", &hasMode);
    if (hasMode) {
        // The range test protects only this table read. A number outside the table is returned as
        // it is, and VID_SetMode ends the program on it.
        vs.fullscreenBpp = mode >= 1 && mode < vs.modeCount ? vs.modes[mode].bpp : vs.desktopBpp;
        return mode;
    }
    if (COM_CheckParm("-current")) {
        // Entry 1 is overwritten with the screen's present size, and desktopMode makes
        // VID_SetFullscreenMode skip the display change.
        Plat_ScreenSize(&vs.modes[1].width, &vs.modes[1].height);
        vs.desktopMode = true;
        vs.fullscreenBpp = vs.modes[1].bpp;
        return 1;
    }
    bool hasWidth, hasHeight, hasBpp;
    int width = SwitchValue("-width", &hasWidth);
    if (!hasWidth)
        width = 640;
    int bpp = SwitchValue("-bpp", &hasBpp);
    if (!hasBpp)
        bpp = vs.desktopBpp;
    int height = SwitchValue("-height", &hasHeight);
    // Without -height a forced mode keeps the usual 4:3 shape.
    if (!hasHeight)
        height = width * 3 / 4;
    if (COM_CheckParm("-force") && vs.modeCount < VID_MAX_MODES) {
        // A forced mode is entered without being tested; if the display refuses it,
        // VID_SetFullscreenMode ends the program. Its derived height matters only here, as the
        // search below ignores the height when -height was not given.
        AddFullscreenMode({width, height, bpp, 0}, false, vs.modeCount);
    }
    int found;
    // Without -bpp the search moves on to other depths in the order 15, 16, 32, 24. It starts at
    // the desktop depth and does not go back, so a 32-bit desktop tries 32 and 24 but not 16.
    for (;;) {
        found = FindFullscreenMode(width, height, bpp, hasHeight);
        if (found >= 0 || hasBpp)
            break;
        if (bpp == 15)
            bpp = 16;
        else if (bpp == 16)
            bpp = 32;
        else if (bpp == 32)
            bpp = 24;
        else
            break;
    }
    if (found < 0)
        Sys_FatalError("Specified video mode not available");
    // This is the depth that matched, which can differ from the desktop's; LockModesAsStarted acts
    // on that difference.
    vs.fullscreenBpp = bpp;
    return found;
}

void VID_UpdateWindowRect()
{
    // The size is read back from the platform, and the cursor is clipped again afterwards because
    // its limits depend on the window's place and size.
    Plat_WindowClientSize(vs.window, &vs.clientWidth, &vs.clientHeight);
    if (vid_windowHooks.clipCursor)
        vid_windowHooks.clipCursor();
}

// vs.currentMode has to name the new mode already, since VID_Consize_f at the end works from
// Current() and replaces the console size set just before it.
void CreateMainWindow(int x, int y, int width, int height, PlatWindowStyle style)
{
    char title[128];
    snprintf(title, sizeof title, "%s %s %s", KS_PROGRAM_NAME,
             ks_variant && ks_variant->rendererTag ? ks_variant->rendererTag : "", KS_VERSION_STRING);
    vs.window = Plat_CreateWindow(title, x, y, width, height, style);
    if (!vs.window)
        Sys_FatalError("Couldn't create DIB window");
    Plat_ShowWindow(vs.window);
    Plat_FillWindowBlack(vs.window);
    vid.width = vid.conWidth = width;
    vid.height = vid.conHeight = height;
    vid.numPages = 2;
    VID_Consize_f();
}

void VID_CenterWindow(int width, int height)
{
    int screenW, screenH;
    Plat_ScreenSize(&screenW, &screenH);
    int x = (screenW - width) / 2;
    int y = (screenH - height) / 2;
    // Moves the window left when the side margin is more than twice the top margin. On a 2560x1024
    // screen a 640x480 window gets x 960 and y 272; 544 is below 960, so x becomes 480.
    if (2 * y < x)
        x /= 2;
    // A window larger than the screen would get a negative position; at 0 its top left corner
    // stays in view.
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    Plat_MoveWindow(vs.window, x, y);
    Plat_ShowWindow(vs.window);
    vs.windowX = x;
    vs.windowY = y;
}

void VID_SetWindowedMode(int index)
{
    const VideoMode& m = vs.modes[index];
    int screenW, screenH;
    Plat_ScreenSize(&screenW, &screenH);
    // A window of exactly the screen's size, as -fullwindow gives, is made without a caption,
    // which would otherwise take room from the picture.
    bool popup = m.width == screenW && m.height == screenH;
    CreateMainWindow(0, 0, m.width, m.height, popup ? PlatWindowStyle::Popup : PlatWindowStyle::Captioned);
    VID_CenterWindow(m.width, m.height);
    vs.windowState = 0;
}

void VID_SetFullscreenMode(int index)
{
    const VideoMode& m = vs.modes[index];
    // The display changes before the window is created, so the window is made at the new
    // resolution. In desktop mode there is nothing to change.
    if (!vs.desktopMode) {
        PlatDisplayMode d{m.width << m.halfScreen, m.height, m.bpp, m.refreshRate};
        if (!ChangeDisplayMode(&d))
            Sys_FatalError("Couldn't set fullscreen DIB mode");
    }
    CreateMainWindow(0, 0, m.width, m.height, PlatWindowStyle::Fullscreen);
    // In windowState 2 means full screen and 0 a window. DestroyWindow and VID_Shutdown rely on
    // the 2 to know that the desktop mode must come back.
    vs.windowState = 2;
    vs.windowX = vs.windowY = 0;
}

// Has to be called once for each new window, before a context is created or bound on it. A failure
// shows a box and returns; the context step that follows is the one that ends the program.
void SetUpPixelFormat()
{
    PlatPixelFormat f{true, true, true, true, 24, 32};
    int format = ks_wgl.choosePixelFormat ? ks_wgl.choosePixelFormat(vs.window, f) : 0;
    if (!format) {
        Plat_ErrorBox("Error", "ChoosePixelFormat failed");
        return;
    }
    if (!ks_wgl.setPixelFormat || !ks_wgl.setPixelFormat(vs.window, format))
        Plat_ErrorBox("Error", "SetPixelFormat failed");
}

void VID_SaveGammaRamp()
{
    // With -nohwgamma rampAvailable is left unset, so VID_Shutdown does not write back a ramp that
    // was not read.
    if (!COM_CheckParm("-nohwgamma"))
        vs.rampAvailable = Plat_GetGammaRamp(vs.window, vs.savedRamp);
}

// The ramp acts on the whole display, so the desktop's own goes back whenever the window loses
// activation or is about to be replaced. ApplyCurrentRampIfActive is the counterpart for the way
// back.
void PutBackSavedRampIfActive()
{
    if (vs.hwGammaAllowed && vs.hwGammaActive)
        Plat_SetGammaRamp(vs.window, vs.savedRamp);
}

void ApplyCurrentRampIfActive()
{
    if (vs.hwGammaAllowed && vs.hwGammaActive && vs.haveCurrentRamp)
        Plat_SetGammaRamp(vs.window, vs.currentRamp);
}

// The request that vid_fullscreen, vid_width, vid_height and vid_refreshrate make.
bool RequestFullscreen() { return vid_fullscreen.value != 0 || vs.depthChanged; }

// The refresh rate counts only for a full-screen request. A 640x480 window with vid_refreshrate
// changed to 75 still matches, and VID_Restart leaves it alone.
bool RequestDiffers()
{
    const VideoMode& m = Current();
    bool changed = RequestFullscreen() ? (vs.currentMode == 0 || m.refreshRate != (int)vid_refreshrate.value)
                                       : vs.currentMode != 0;
    return changed || (int)vid_width.value != m.width || (int)vid_height.value != m.height;
}

void VID_Unlock_f()
{
    // Cvars changed during the lock are reset to the running mode, so that unlocking does not let
    // an old request through at the next vid_restart.
    vs.locked = false;
    VID_SyncModeCvars();
}

void VID_ForceRestart_f()
{
    Con_Printf("Forced video restart ...\n");
    // Lets VID_Restart go on although the request equals the running mode. A lock still stops it,
    // and the requested mode must still be found.
    vs.forcedRestart = true;
    VID_Restart();
    vs.forcedRestart = false;
}

void VID_Test_f()
{
    if (vs.locked || !RequestDiffers())
        return;
    // A copy, not a reference: VID_Restart changes currentMode and, for a window, rewrites slot 0
    // in place, which would lose the size to return to.
    VideoMode old = Current();
    VID_Restart();
    bool keep = !vid_windowHooks.askYesNo ||
                vid_windowHooks.askYesNo("Would you like to keep this\nvideo mode? (y/n)\n", 5);
    if (keep)
        return;
    char text[16];
    snprintf(text, sizeof text, "%i", old.width);
    Cvar_Set("vid_width", text);
    snprintf(text, sizeof text, "%i", old.height);
    Cvar_Set("vid_height", text);
    snprintf(text, sizeof text, "%i", old.refreshRate);
    Cvar_Set("vid_refreshrate", text);
    Cvar_Set("vid_fullscreen", old.type == MODE_FULLSCREEN_DEFAULT || vs.depthChanged ? "1" : "0");
    VID_Restart();
}

void VID_DescribeCurrentMode_f()
{
    const char* d = VID_DescribeMode(vs.currentMode);
    Con_Printf("%s\n", d ? d : "");
}

// Neighbouring entries with equal size and depth share one line, their rates joined by commas:
// 640x480x32 at 60 and 75 Hz prints as one line ending in "60,75". The closing number counts these
// lines, not the table entries.
void VID_DescribeModes_f()
{
    bool saved = vs.desktopMode;
    vs.desktopMode = false;
    int lines = 0;
    const VideoMode* prev = nullptr;
    for (int i = 1; i < vs.modeCount; i++) {
        const VideoMode& m = vs.modes[i];
        if (prev && prev->width == m.width && prev->height == m.height && prev->bpp == m.bpp) {
            Con_Printf(",%i", m.refreshRate);
        } else {
            if (lines)
                Con_Printf("\n");
            Con_Printf("   %4i x %4i x %i : %i", m.width, m.height, m.bpp, m.refreshRate);
            lines++;
        }
        prev = &m;
    }
    Con_Printf("\n%i modes\n", lines);
    vs.desktopMode = saved;
}

void SetCvarInt(const char* name, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%i", value);
    Cvar_Set(name, text);
}

// The context is released, not deleted: it goes on to the next window.
void DestroyWindow()
{
    if (ks_wgl.makeCurrent)
        ks_wgl.makeCurrent(nullptr, nullptr);
    // Cleared before the window goes, so an activation event that arrives meanwhile neither
    // changes the display mode nor loads the game's gamma ramp.
    vs.up = false;
    if (vs.windowState == 2)
        ChangeDisplayMode(nullptr);
    Plat_DestroyWindow(vs.window);
    vs.window = nullptr;
}

// A size or a window asked for on the command line stays; a full-screen depth other than the
// desktop's keeps ALT+ENTER from switching.
void LockModesAsStarted()
{
    // The two flags differ: vid_unlock clears locked, but depthChanged stays set and makes
    // RequestFullscreen answer true whatever vid_fullscreen says.
    if (COM_CheckParm("-width") || COM_CheckParm("-height") || COM_CheckParm("-window"))
        vs.locked = true;
    else if (vs.fullscreenBpp != vs.desktopBpp)
        vs.depthChanged = true;
}

void CreateAndBindContext()
{
    vs.context = ks_wgl.createContext ? ks_wgl.createContext(vs.window) : nullptr;
    if (!vs.context)
        Sys_FatalError("Could not initialize GL (wglCreateContext failed).\n\nMake sure you are in 65535 color "
                       "mode, and try running -window.");
    if (!ks_wgl.makeCurrent(vs.window, vs.context))
        Sys_FatalError("VID_Init: wglMakeCurrent failed");
    const char* missing = "";
    // Entry points can be looked up only while a context is current, so this follows makeCurrent.
    if (!GL_LoadSubset(ks_wgl.getProcAddress, &missing))
        Sys_FatalError("VID_Init: the GL driver lacks %s", missing);
}

}  // namespace

// ---- mouse, shared with the end of frame ----

bool VID_HostInitialized()
{
    return vid_windowHooks.hostInitialized ? vid_windowHooks.hostInitialized() : host_initialized;
}

// Through the input module when it is connected, else the window holds the mouse itself.
static void SetMouseActive(bool active)
{
    void (*hook)() = active ? vid_windowHooks.activateMouse : vid_windowHooks.deactivateMouse;
    if (hook) {
        hook();
        return;
    }
    vs.mouseActive = active;
    Plat_SetMouseCapture(vs.window, active);
    Plat_ShowCursor(!active);
}

void VID_ActivateMouse() { SetMouseActive(true); }
void VID_DeactivateMouse() { SetMouseActive(false); }

// vs.mouseActive is kept up only when SetMouseActive finds no hook, so an input module that is
// connected is asked first.
bool VID_MouseIsActive() { return vid_windowHooks.mouseActive ? vid_windowHooks.mouseActive() : vs.mouseActive; }

// ---- interface ----

void VID_Init(unsigned char* palette)
{
    Cvar_RegisterVariable(&vid_fullscreen, nullptr);
    Cvar_RegisterVariable(&vid_width, nullptr);
    Cvar_RegisterVariable(&vid_height, nullptr);
    Cvar_RegisterVariable(&vid_consize, VID_Consize_f);
    Cvar_RegisterVariable(&vid_refreshrate, nullptr);
    Cvar_RegisterVariable(&_windowed_mouse, nullptr);
    // The other default must be in place before registration; a gl_clear that is registered
    // already is left as it is.
    if (!Cvar_FindVar(gl_clear.name) && gl_formHooks.clearDefault)
        gl_clear.string = gl_formHooks.clearDefault;
    Cvar_RegisterVariable(&gl_clear, nullptr);
    Cvar_RegisterVariable(&gl_ztrick, nullptr);
    Cvar_RegisterVariable(&vid_hwgammacontrol, nullptr);
    (gl_formHooks.videoCommands ? gl_formHooks.videoCommands : VID_AddModeCommands)();

    if (!Plat_VideoStart()) {
        Con_SafePrintf("%s\n", Plat_VideoError());
        Sys_FatalError("Couldn't register window class");
    }
    // These let the system layer pump and wait for window events without knowing this module.
    // VID_Shutdown takes them out again.
    sys_windowEventPump = VID_PumpEvents;
    sys_windowEventWait = Plat_WaitWindowEvent;

    VID_InitWindowedMode();
    VID_EnumFullscreenModes();
    // Without a hook, -gamma on the command line rules out the hardware ramp. The flag guards the
    // saving, loading and restoring of it.
    if (!(gl_formHooks.displayGammaAllowed ? gl_formHooks.displayGammaAllowed() : !COM_CheckParm("-gamma")))
        vs.hwGammaAllowed = false;
    int mode = ChooseStartMode();
    // Has to be set before VID_SetMode, or VID_Consize_f would return at once and the first window
    // would get no console size.
    vs.initialised = true;

    vid.maxWarpWidth = 320;
    vid.maxWarpHeight = 200;
    // Reads the four bytes at 8192 as a little-endian number and subtracts it from 256: bytes 32,
    // 0, 0, 0 give a fullbright of 224. The cast keeps a top byte of 128 or more from overflowing
    // a signed int.
    if (vid.colormap)
        vid.fullbright = 256 - (int)(vid.colormap[8192] | vid.colormap[8193] << 8 | vid.colormap[8194] << 16 |
                                     (uint32_t)vid.colormap[8195] << 24);

    // Only the pointer is kept, and VID_Restart passes it on to VID_SetMode, so the caller's
    // palette must outlive the video.
    vs.hostPalette = palette;
    VID_ApplyGammaToPalette(palette);
    VID_SetPalette(palette);
    GL_BuildUploadGammaTable();
    VID_SetMode(mode, palette);

    // The order is fixed: a context needs a window with a pixel format, and GL_Init needs that
    // context to be current.
    SetUpPixelFormat();
    if (vs.hwGammaAllowed)
        VID_SaveGammaRamp();
    CreateAndBindContext();
    GL_Init();
    (gl_formHooks.swapControl ? gl_formHooks.swapControl : VID_CheckSwapControl)();
    if (gl_formHooks.initTexturePath)
        gl_formHooks.initTexturePath();

    snprintf(badMode.description, sizeof badMode.description, "Bad mode");
    // From here on VID_Restart does its work; a restart asked for earlier is ignored.
    vs.up = true;
    if (COM_CheckParm("-fullsbar"))
        vs.fullSbarRedraw = true;
    VID_CollectResolutions();
    (gl_formHooks.lockModes ? gl_formHooks.lockModes : LockModesAsStarted)();
}

void VID_AddModeCommands()
{
    Cmd_AddCommand("vid_unlock", VID_Unlock_f);
    Cmd_AddCommand("vid_restart", VID_Restart);
    Cmd_AddCommand("vid_force_restart", VID_ForceRestart_f);
    Cmd_AddCommand("vid_test", VID_Test_f);
    VID_AddDescribeCommands();
}

void VID_AddDescribeCommands()
{
    Cmd_AddCommand("vid_describecurrentmode", VID_DescribeCurrentMode_f);
    Cmd_AddCommand("vid_describemodes", VID_DescribeModes_f);
}

// Holds VID_Restart, VID_Fullscreen and VID_Windowed back until vid_unlock is given.
void VID_LockModes() { vs.locked = true; }

// Builds window, mouse and palette state for one table entry, but neither pixel format nor
// context, which the callers add afterwards. windowedSelected must be set to match beforehand:
// true allows only index 0, false only 1 and up. Failures end the program, so the return value is
// always 1.
int VID_SetMode(int modeIndex, unsigned char* palette)
{
    if (modeIndex < 0 || modeIndex >= vs.modeCount || (vs.windowedSelected ? modeIndex != 0 : modeIndex < 1))
        Sys_FatalError("Bad video mode");
    // The earlier value is restored at the end instead of plain false, so a switch made while the
    // flag was already set leaves it set.
    bool screenWasDisabled = scr.disabledForLoading;
    scr.disabledForLoading = true;
    CDAudio_Pause();
    // The console size of the new window follows this mode.
    vs.currentMode = modeIndex;
    const VideoMode& m = vs.modes[modeIndex];
    if (m.type == MODE_FULLSCREEN_DEFAULT) {
        VID_SetFullscreenMode(modeIndex);
        VID_ActivateMouse();
    } else if (m.type == MODE_WINDOWED) {
        // The mouse is let go while the old state still holds, but grabbed only after the new
        // window exists, because the fallback in SetMouseActive captures it on vs.window.
        if (_windowed_mouse.value == 0 || key_dest != key_game) {
            VID_DeactivateMouse();
            VID_SetWindowedMode(modeIndex);
        } else {
            VID_SetWindowedMode(modeIndex);
            VID_ActivateMouse();
        }
    } else {
        Sys_FatalError("VID_SetMode: Bad mode type in modelist");
    }
    VID_UpdateWindowRect();
    CDAudio_Resume();
    if (!vs.window)
        Sys_FatalError("Couldn't set video mode");
    Plat_RaiseWindow(vs.window);
    VID_SetPalette(palette);
    VID_PumpEvents();
    // The display settles before the window is shown over it.
    Plat_SleepMilliseconds(vid_modeSetPauseMilliseconds);
    Plat_ShowWindow(vs.window);
    Plat_RaiseWindow(vs.window);
    // A key held during the switch may send its release to the old window; clearing after the
    // events are pumped keeps it from staying down.
    ClearKeyStates();
    const char* d = VID_ModeDescription(modeIndex);
    Con_SafePrintf("Video mode %s initialized.\n", d ? d : "");
    VID_SetPalette(palette);
    vid.recalcRefdef = 1;
    StartupMouse();
    scr.disabledForLoading = screenWasDisabled;
    return 1;
}

// Re-creates the window (and the context when the colour depth changes) for the mode the
// cvars ask for.
void VID_Restart()
{
    // Not while the video is down: a restart still queued at shutdown (deactivation runs
    // the command buffer) has no window or context left to restart.
    if (vs.locked || !vs.initialised || !vs.up)
        return;
    // With nothing to change the window is left alone, and only the cvars and the console size are
    // brought into line.
    if (!RequestDiffers() && !vs.forcedRestart) {
        VID_SyncModeCvars();
        VID_Consize_f();
        return;
    }
    int width = (int)vid_width.value, height = (int)vid_height.value;
    int n;
    if (RequestFullscreen()) {
        n = -1;
        // Size, depth and rate must all match here, unlike the looser search at start. The depth
        // comes from fullscreenBpp, since no cvar asks for it.
        for (int i = 1; i < vs.modeCount && n < 0; i++) {
            const VideoMode& m = vs.modes[i];
            if (m.width == width && m.height == height && m.bpp == vs.fullscreenBpp &&
                m.refreshRate == (int)vid_refreshrate.value)
                n = i;
        }
        // Refused before anything is torn down, so the old window and mode carry on.
        if (n < 0) {
            Con_Printf("%dx%dx%d %dHz is not a valid fullscreen mode\n", width, height, vs.fullscreenBpp,
                       (int)vid_refreshrate.value);
            return;
        }
        vs.windowedSelected = false;
    } else {
        if (vs.desktopBpp <= 8) {
            Con_Printf("Can't run windowed on non-RGB desktop\n");
            return;
        }
        if (width < 320) {
            Con_Printf("Window width can't be less than 320\n");
            return;
        }
        if (height < 200) {
            Con_Printf("Window height can't be less than 200\n");
            return;
        }
        // Slot 0 is rewritten to the requested size, so a window can have any size from 320x200 up
        // without a table entry of its own.
        vs.modes[0].width = width;
        vs.modes[0].height = height;
        FormatDescription(vs.modes[0]);
        vs.windowedSelected = true;
        n = 0;
    }
    vs.currentMode = n;
    // Done while the old window still exists, as the ramp is set through it.
    PutBackSavedRampIfActive();
    if (ks_wgl.setMode) {
        // The back end keeps window and context and changes only the mode.
        const VideoMode& m = vs.modes[n];
        vs.up = false;
        ks_wgl.setMode(m.width, m.height, m.bpp, m.type == MODE_WINDOWED);
        vs.windowState = m.type == MODE_WINDOWED ? 0 : 2;
        vid.width = vid.conWidth = m.width;
        vid.height = vid.conHeight = m.height;
        VID_UpdateWindowRect();
        vid.recalcRefdef = 1;
    } else {
        // Every window gets the same pixel format, so the context goes on to the new window
        // even when the depth asked for changes: a new context would leave every texture
        // undefined.
        DestroyWindow();
        VID_SetMode(n, vs.hostPalette);
        SetUpPixelFormat();
        if (!ks_wgl.makeCurrent(vs.window, vs.context)) {
            Sys_FatalError("VID_Restart: wglMakeCurrent failed with error %d: %s", 0,
                           ks_wgl.lastError ? ks_wgl.lastError() : "");
        }
    }
    vs.up = true;
    ApplyCurrentRampIfActive();
    // A swap interval belongs to the window the context is bound to, so it has to be set again
    // after a switch.
    vs.swapIntervalDirty = true;
    VID_SyncModeCvars();
    VID_Consize_f();
}

// Works backwards from VID_Init: the desktop's ramp goes back while the window exists, the context
// is released before it is deleted, and the window goes last. If VID_Init did not get as far as
// setting initialised, only the state is cleared.
void VID_Shutdown()
{
    if (!vs.initialised) {
        vs = VidState{};
        return;
    }
    if (vs.hwGammaAllowed && vs.rampAvailable)
        Plat_SetGammaRamp(vs.window, vs.savedRamp);
    vs.up = false;
    if (ks_wgl.makeCurrent)
        ks_wgl.makeCurrent(nullptr, nullptr);
    if (vs.context && ks_wgl.deleteContext)
        ks_wgl.deleteContext(vs.context);
    vs.context = nullptr;
    if (vs.hwGammaAllowed)
        VID_Gamma_Restore();
    if (vs.windowState == 2)
        ChangeDisplayMode(nullptr);
    // Runs the deactivation by hand to stop the sound and let go of the mouse while there is still
    // a window. As up is already false, it leaves the display mode alone.
    VID_OnActivate(false, false);
    Plat_DestroyWindow(vs.window);
    vs.window = nullptr;
    // Cleared only if it still points here, so a pump that another module installed stays.
    if (sys_windowEventPump == VID_PumpEvents)
        sys_windowEventPump = nullptr;
    if (sys_windowEventWait == Plat_WaitWindowEvent)
        sys_windowEventWait = nullptr;
    GL_ResetIdentity();
    vs = VidState{};
}

void VID_GetViewport(int* x, int* y, int* width, int* height)
{
    *x = *y = 0;
    *width = vs.clientWidth;
    *height = vs.clientHeight;
}

void VID_Fullscreen()
{
    if (!VID_HostInitialized())
        return;
    if (vs.windowState == 2 || vs.depthChanged) {
        Con_DevPrintf("VID_Fullscreen: Already fullscreen\n");
    } else if (vs.locked) {
        Con_Printf("VID_Fullscreen: Video mode switching is locked\n");
    } else {
        Cvar_SetValue("vid_fullscreen", 1);
        VID_Restart();
    }
}

void VID_Windowed()
{
    if (!VID_HostInitialized() || vs.windowState == 0)
        return;
    if (vs.locked) {
        Con_Printf("VID_Windowed: Video mode switching is locked\n");
        return;
    }
    // Queued, so the window is replaced when the command buffer runs and not inside the caller;
    // VID_Fullscreen restarts at once.
    Cbuf_AddText("vid_fullscreen 0\n");
    Cbuf_AddText("vid_restart\n");
}

bool VID_CanToggleMode() { return VID_HostInitialized() && !vs.locked && !vs.depthChanged; }
bool VID_IsFullscreen() { return vs.windowState != 0; }

// Makes the cvars describe the running mode again, so that an old request does not linger and take
// effect at the next vid_restart.
void VID_SyncModeCvars()
{
    if (!vs.initialised)
        return;
    const VideoMode& m = Current();
    SetCvarInt("vid_width", m.width);
    SetCvarInt("vid_height", m.height);
    SetCvarInt("vid_refreshrate", m.refreshRate);
    Cvar_Set("vid_fullscreen", vs.depthChanged || !vs.windowedSelected ? "1" : "0");
}

int VID_ModeCount() { return vs.modeCount; }

// The result points into the table itself, so the contents of record 0 change when VID_Restart
// sizes a new window.
const VideoMode* VID_ModeRecord(int index)
{
    return index >= 0 && index < vs.modeCount ? &vs.modes[index] : &badMode;
}

const char* VID_ModeDescription(int index)
{
    if (index < 0 || index >= vs.modeCount)
        return nullptr;
    // In desktop mode each valid index gets the same text, built from entry 1, because that
    // entry's stored description predates its new size.
    if (vs.desktopMode) {
        snprintf(desktopText, sizeof desktopText, "Desktop resolution (%ix%ix%i)", vs.modes[1].width,
                 vs.modes[1].height, vs.modes[1].bpp);
        return desktopText;
    }
    return vs.modes[index].description;
}

const char* VID_DescribeMode(int index)
{
    if (index < 0 || index >= vs.modeCount)
        return nullptr;
    if (index == 0) {
        // While full screen runs, the size in slot 0 is only a leftover or default, so it is not
        // shown.
        if (vs.windowState != 0)
            return "windowed";
        snprintf(describeText, sizeof describeText, "%s windowed", vs.modes[0].description);
        return describeText;
    }
    if (vs.desktopMode)
        return VID_ModeDescription(index);
    snprintf(describeText, sizeof describeText, "%s fullscreen", vs.modes[index].description);
    return describeText;
}

int VID_CurrentMode() { return vs.currentMode; }
int VID_WindowState() { return vs.windowState; }
bool VID_IsMinimised() { return vs.minimised; }
PlatWindow* VID_Window() { return vs.window; }
const unsigned char* VID_Palette() { return vs.hostPalette; }

// Derives the console size from the mode width and keeps the mode's shape. In a 1366x768 mode -1
// picks half, 683, which is cut to 680; the height is 680 * 768 / 1366 = 382, cut to 376. Returns
// early while no mode is known.
void VID_Consize_f()
{
    if (!vs.initialised || vs.modeCount == 0)
        return;
    int W = Current().width;
    int H = Current().height;
    if (W <= 0 || H <= 0)
        return;
    int c = (int)vid_consize.value;
    if (c == -1)
        c = W >= 1024 ? 1 : 0;
    int width;
    if (c == 0) {
        width = W;
    } else if (c == 1) {
        width = W >= 640 ? W / 2 : W;
        if (W < 640)
            Con_Printf("VID_Consize_f: 50%% console size unavailable, using 100%% for this resolution.\n");
    } else if (c == 3) {
        width = 320;
    } else {
        width = W >= 640 ? 640 : W;
        if (W < 640)
            Con_Printf("VID_Consize_f: 640 console size unavailable, using 100%% for this resolution.\n");
    }
    if (width < 320)
        width = 320;
    // Comes after the raise to 320, so a mode narrower than that still limits the console to its
    // own width.
    if (width > W)
        width = W;
    width &= ~7;
    int height = (width * H / W) & ~7;
    vid.width = vid.conWidth = width;
    vid.height = vid.conHeight = height;
    Draw_SetConsoleSize(width, height);
    // Characters stretched by a fraction look better smoothed.
    GL_SetSmoothFont(W % width != 0);
    vid.recalcRefdef = 1;
}

// Sound and music stop while the window is inactive.
static void SetSoundRunning(bool running)
{
    // VID_OnActivate reads this flag to tell a real change from a repeated event. It is set before
    // the command buffer runs, since a command there may pump events and come back here.
    vs.soundLeftRunning = running;
    if (void (*hook)() = running ? vid_windowHooks.unblockSound : vid_windowHooks.blockSound)
        hook();
    if (vid_windowHooks.musicPlaying && vid_windowHooks.musicPlaying()) {
        // Inserted in front and executed at once, which also runs whatever else is waiting in the
        // buffer, a queued vid_restart included.
        Cbuf_InsertText(running ? "cd resume\n" : "cd pause\n");
        Cbuf_Execute();
    }
}

// Stops or resumes sound, mouse, display mode and status bar when the focus changes. The parts
// inside the soundLeftRunning tests run once per change, so repeated events do not redo them.
void VID_OnActivate(bool active, bool minimised)
{
    vs.active = active;
    vs.minimised = minimised;
    ConsoleVariable* sbar = Cvar_FindVar("cl_sbar");
    if (active) {
        if (!vs.soundLeftRunning) {
            SetSoundRunning(true);
            if (vs.windowState == 2) {
                // Undoes what deactivation did to cl_sbar: a value of 0 was stored and replaced by
                // 1, and now comes back. If cl_sbar is no longer 1 it was changed in between and
                // stays. A stored -1 means nothing is waiting.
                if (VID_HostInitialized() && sbar && sbar->value == 1 && vs.storedSbar != -1 &&
                    vs.storedSbar != sbar->value) {
                    Cvar_SetValue("cl_sbar", vs.storedSbar);
                    vs.storedSbar = -1;
                    Hud_Changed();
                    Con_DevPrintf("Transparent sbar restored\n");
                }
                VID_ActivateMouse();
                // displayReset tells that deactivation gave the display back to the desktop, so
                // the game's mode has to be set again and the window moved to the corner.
                if (vs.up && vs.displayReset) {
                    const VideoMode& m = Current();
                    PlatDisplayMode d{m.width << m.halfScreen, m.height, m.bpp, m.refreshRate};
                    ChangeDisplayMode(&d);
                    Plat_ShowWindow(vs.window);
                    Plat_MoveWindow(vs.window, 0, 0);
                    vs.displayReset = false;
                    Hud_Changed();
                }
                // Only a window that can restart its mode schedules the forced restart.
                if (VID_HostInitialized() && vs.restartCountdown == 0 && Cmd_Exists("vid_force_restart"))
                    vs.restartCountdown = 5;
            } else if (minimised) {
                Plat_RestoreWindow(vs.window);
            } else if (_windowed_mouse.value != 0 && key_dest == key_game) {
                VID_ActivateMouse();
            }
        }
        // Outside the test above, so the ramp is loaded on repeated activations too; the saved one
        // likewise goes back on each deactivation.
        if (vs.up)
            ApplyCurrentRampIfActive();
        return;
    }
    if (vs.soundLeftRunning) {
        SetSoundRunning(false);
        if (vs.windowState == 2) {
            if (VID_HostInitialized() && sbar && sbar->value < 1) {
                vs.storedSbar = sbar->value;
                Cvar_Set("cl_sbar", "1");
                Hud_Changed();
                Con_DevPrintf("Transparent state stored\n");
            }
            VID_DeactivateMouse();
            if (vs.up) {
                // The desktop gets its own mode back while another program is in front, and
                // displayReset remembers to undo this.
                ChangeDisplayMode(nullptr);
                vs.displayReset = true;
            }
        } else if (_windowed_mouse.value != 0) {
            VID_DeactivateMouse();
        }
    }
    PutBackSavedRampIfActive();
}

void VID_MainWndProc(const PlatWindowEvent& e)
{
    switch (e.kind) {
    case PlatEventKind::Move:
        vs.windowX = e.x;
        vs.windowY = e.y;
        VID_UpdateWindowRect();
        break;
    case PlatEventKind::Activate:
        VID_OnActivate(e.active, e.minimised);
        // Done on gaining and on losing focus: a key released while another window has the focus
        // would otherwise seem held down.
        ClearKeyStates();
        break;
    case PlatEventKind::FocusLost:
        if (vs.windowState == 2)
            Plat_MinimizeWindow(vs.window);
        break;
    case PlatEventKind::Close:
    case PlatEventKind::Quit: {
        ConsoleVariable* confirm = Cvar_FindVar("cl_confirmquit");
        // Quits without asking when cl_confirmquit is missing or 0; a refused question leaves the
        // game running.
        if (!confirm || confirm->value == 0 || Plat_ConfirmBox("Confirm Exit", "Are you sure you want to quit?"))
            Sys_Exit();
        break;
    }
    case PlatEventKind::Key: {
        if (!vid_windowHooks.mapKey || !vid_windowHooks.keyEvent)
            break;
        int key = vid_windowHooks.mapKey(e.keyData);
        int character = e.character;
        // These three keys are passed on without a character, so the receiver acts on the key code
        // alone.
        if (key == 136 || key == 139 || key == 142)
            character = 0;
        vid_windowHooks.keyEvent(key, character, e.down);
        break;
    }
    case PlatEventKind::MouseButtons:
        if (vid_windowHooks.mouseButtons)
            vid_windowHooks.mouseButtons(e.buttons);
        break;
    case PlatEventKind::MouseWheel:
        if (vid_windowHooks.keyEvent) {
            // A wheel step has no release of its own, so a press and a release are sent together
            // to keep the key from staying down.
            int key = e.wheel > 0 ? K_MWHEELUP : K_MWHEELDOWN;
            vid_windowHooks.keyEvent(key, 0, true);
            vid_windowHooks.keyEvent(key, 0, false);
        }
        break;
    case PlatEventKind::Message:
        if (e.message == MP3_NOTIFY_MESSAGE)
            CDAudio_MessageHandler();
        break;
    case PlatEventKind::None:
        break;
    }
}

int VID_PumpEvents() { return Plat_DispatchWindowEvents(VID_MainWndProc); }

const char* VID_GLString(int which)
{
    switch (which) {
    case 0: return vs.vendor;
    case 1: return vs.renderer;
    case 2: return vs.version;
    default: return nullptr;
    }
}

// Lists each full-screen size once, in table order, so 640x480 at 60 and 75 Hz gives one entry.
// Slot 0 is left out because its size is free.
void VID_CollectResolutions()
{
    resolutionCount = 0;
    for (int i = 1; i < vs.modeCount; i++) {
        const VideoMode& m = vs.modes[i];
        bool seen = false;
        for (int k = 0; k < resolutionCount && !seen; k++)
            seen = resolutions[k].width == m.width && resolutions[k].height == m.height;
        if (!seen)
            resolutions[resolutionCount++] = {m.width, m.height};
    }
}

// Goes by the size in the cvars, not the running mode, so the menu can show the rates of a size
// that is not set yet.
void VID_CollectRefreshRates()
{
    refreshRateCount = 0;
    int width = (int)vid_width.value, height = (int)vid_height.value;
    for (int i = 1; i < vs.modeCount; i++) {
        const VideoMode& m = vs.modes[i];
        if (m.width != width || m.height != height)
            continue;
        bool seen = false;
        for (int k = 0; k < refreshRateCount && !seen; k++)
            seen = refreshRates[k] == m.refreshRate;
        if (!seen)
            refreshRates[refreshRateCount++] = m.refreshRate;
    }
    // No full-screen mode of this size: the rate is left as it is.
    if (refreshRateCount == 0)
        return;
    for (int k = 0; k < refreshRateCount; k++)
        if (refreshRates[k] == (int)vid_refreshrate.value)
            return;
    // The rate asked for is not offered at this size, so the first one is taken: with 75 requested
    // and 60 and 72 on offer it becomes 60.
    SetCvarInt("vid_refreshrate", refreshRates[0]);
}

namespace {

// The position of value in a list of count, moved by step with wrap-around (0 when absent).
int StepPosition(int found, int count, int step)
{
    // The second remainder handles steps below 0, as C++ keeps the sign: in a list of 3, position
    // 0 moved by -1 gives -1, then 2. Count must not be 0, which both callers check first.
    int at = found < 0 ? 0 : found + step;
    return ((at % count) + count) % count;
}

}  // namespace

// Only the cvars move; the window follows at the next vid_restart or vid_test. A size not in the
// list, such as that of a free-sized window, goes to the first entry. The rates are collected
// again because they belong to one size.
void VID_StepResolution(int step)
{
    if (resolutionCount == 0)
        return;
    int found = -1;
    for (int k = 0; k < resolutionCount && found < 0; k++)
        if (resolutions[k].width == (int)vid_width.value && resolutions[k].height == (int)vid_height.value)
            found = k;
    const ModeSize& r = resolutions[StepPosition(found, resolutionCount, step)];
    SetCvarInt("vid_width", r.width);
    SetCvarInt("vid_height", r.height);
    VID_CollectRefreshRates();
}

// Steps through the list left by the last VID_CollectRefreshRates, so it does nothing when that
// found no full-screen mode of the size.
void VID_StepRefreshRate(int step)
{
    if (refreshRateCount == 0)
        return;
    int found = -1;
    for (int k = 0; k < refreshRateCount && found < 0; k++)
        if (refreshRates[k] == (int)vid_refreshrate.value)
            found = k;
    SetCvarInt("vid_refreshrate", refreshRates[StepPosition(found, refreshRateCount, step)]);
}

void VID_ApplyShiftedPalette(unsigned char*) {}
void VID_NotifyPause(bool) {}
// The 0 is only a token to hand back; VID_RestoreBufferLock ignores it.
int VID_SuspendBufferLock() { return 0; }
void VID_RestoreBufferLock(int) {}
void VID_AcquireFrameBuffer() {}
void VID_ReleaseFrameBuffer() {}
