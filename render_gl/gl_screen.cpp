// The screen update of the GL programs and what it owns: layout, console slide, overlays,
// centre message, loading plaque, modal question, TGA screenshots and the matrix effect.
#include "render_gl/gl_screen.h"
#include "render_gl/gl_forms.h"

#include "render_gl/gl_blend.h"
#include "render_gl/gl_draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "client/ui/menu.h"
#include "client/audio/capture.h"
#include "client/audio/snd_dma.h"
#include "client/audio/snd_out.h"
#include "client/client.h"
#include "client/client.h"
#include "client/ui/draw2d.h"
#include "client/ui/screen_common.h"
#include "client/ui/keys.h"
#include "client/ui/sbar.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/random.h"
#include "core/sys.h"
#include "render_gl/gl_subset.h"
#include "render_gl/vid_gl.h"
#include "server/sv/server.h"
#include "client/video_layer.h"
#include "client/screen_layer.h"

ConsoleVariable scr_defaultfov{"default_fov", "0", 1};
ConsoleVariable scr_fov{"fov", "90", 1};
ConsoleVariable scr_viewsize{"viewsize", "100", 1};
ConsoleVariable scr_conspeed{"scr_conspeed", "99999", 1};
ConsoleVariable scr_showram{"showram", "1"};
ConsoleVariable scr_showturtle{"showturtle", "0"};
ConsoleVariable scr_showpause{"showpause", "1"};
ConsoleVariable scr_centertime{"scr_centertime", "2"};
ConsoleVariable scr_printspeed{"scr_printspeed", "8"};
ConsoleVariable gl_triplebuffer{"gl_triplebuffer", "1", 1};
ConsoleVariable ks_drawfps{"ks_drawfps", "0", 1};
ConsoleVariable show_speed{"show_speed", "0"};

ScreenState scr;

namespace {

// No real setting is negative, so these starting values make the first drawn frame differ from fov
// and viewsize and run SCR_LayoutView.
float laidOutFov = -1, laidOutViewsize = -1;
ViewRect overlayRect;  // the view rectangle as the 2-D overlays use it
int pages = 2;
bool copyTop;
int consoleRedraws, notifyRedraws;
int fullUpdate;
double disabledSince;
bool drawDialog;
// Borrowed from the caller of SCR_AskYesNo, not copied. It is read only while drawDialog is set,
// which lasts for that call's single frame.
const char* dialogText = "";
ScreenPic *ramPic, *netPic, *turtlePic;  // ram never shows here: the GL builds have no surface cache

bool HardwareGammaAllowed()
{
    return ks_video.VID_HardwareGammaAllowed && ks_video.VID_HardwareGammaAllowed();
}

void Call(void (*f)())
{
    if (f)
        f();
}

void Tile(int x, int y, int width, int height)
{
    if (ks_draw.Draw_TileBackground)
        ks_draw.Draw_TileBackground(x, y, width, height);
}

// ---- layout and console ----

void PlaceConsole()
{
    Con_CheckResize();
    // On the plaque frame the console stays at the height 0 that SCR_ShowLoadingPlaque gave it.
    if (scr.drawingLoading)
        return;
    Screen_MoveConsole(scr.conCurrent, scr.conLines, vid.height, scr_conspeed.value);
    // DrawConsoleOrNotify sets consoleRedraws back to 0, so the HUD is marked changed once for
    // each buffer page afterwards: with 3 pages the counts 0, 1 and 2 pass the test and 3 does
    // not.
    if (consoleRedraws++ < pages)
        Hud_Changed();
    else if (notifyRedraws++ >= pages)
        con.notifyHeight = 0;
}

void DrawConsoleOrNotify()
{
    if (Screen_DrawConsoleOrNotify(scr.conCurrent)) {
        hud_screen.copyEverything = true;
        consoleRedraws = 0;
    }
}

// Tiles up to four strips around the view, down to the status bar. The side strips take the full
// height and the other two only the view's width, so none overlap. On a 640x480 screen with 48 bar
// lines and a 320x240 view at (160, 96), the bottom strip starts at 336 and is 96 high.
void ClearBorders()
{
    const ViewRect& r = r_refdef.viewRect;
    int below = vid.height - scr.sbLines;
    if (r.x > 0) {
        Tile(0, 0, r.x, below);
        Tile(r.x + r.width, 0, vid.width - r.x - r.width, below);
    }
    if (r.y > 0) {
        Tile(r.x, 0, r.width, r.y);
        Tile(r.x, r.y + r.height, r.width, below - r.y - r.height);
    }
}

}  // namespace

// ---- layout ----

void SCR_LayoutView()
{
    fullUpdate = 0;
    vid.recalcRefdef = 0;
    Hud_Changed();
    // Must come before the reads below: the layout, and the values recorded at the end for
    // SCR_DrawFrame to compare, have to be the clamped ones.
    Screen_ClampViewVariables();

    float viewsize = scr_viewsize.value;
    bool intermission = cl.intermission != 0;
    // A viewsize of 100 leaves 48 lines, 110 leaves 24, and 120 or an intermission leaves none.
    // From 100 upwards the view itself no longer grows by size, only by the lines the bar gives
    // up.
    scr.sbLines = intermission || viewsize >= 120 ? 0 : viewsize >= 110 ? 24 : 48;
    bool full = intermission || viewsize >= 100;
    float size = full ? 1.0f : viewsize / 100;

    ViewRect& r = r_refdef.viewRect;
    r.width = int(vid.width * size);
    if (r.width < 96) {
        size = r.width > 0 ? 96.0f / r.width : 1.0f;
        r.width = 96;
    }
    r.height = int(vid.height * size);
    // The view gives up room to the bar only when cl_sbar is at least 1; otherwise it may extend
    // beneath it. At 640x480 and viewsize 100 the height drops from 480 to 432.
    if (cl_sbar.value >= 1 && r.height > vid.height - scr.sbLines)
        r.height = vid.height - scr.sbLines;
    if (r.height > vid.height)
        r.height = vid.height;
    r.x = (vid.width - r.width) / 2;
    int area = cl_sbar.value >= 1 ? vid.height - scr.sbLines : vid.height;
    // A reduced view is centred in the area above the bar: 240 high in 432 gives y = 96.
    r.y = full ? 0 : (area - r.height) / 2;

    // A window wider than 4:3 keeps the vertical angle of a 4:3 view and widens the
    // horizontal one.
    int glX, glY, glWidth, glHeight;
    VID_GetViewport(&glX, &glY, &glWidth, &glHeight);
    float fov = scr_fov.value;
    // The limit lies just above 4/3 = 1.333, so an exact 4:3 window takes the plain branch. In the
    // wide branch a view 1080 high derives fovY from a width of 1440, whatever its real width, and
    // fovX then follows from fovY.
    if (glHeight > 0 && float(glWidth) / float(glHeight) > 1.34f) {
        r_refdef.fovY = SCR_ConvertFov(fov, r.height * 4.0f / 3.0f, float(r.height));
        r_refdef.fovX = SCR_ConvertFov(r_refdef.fovY, float(r.height), float(r.width));
    } else {
        r_refdef.fovX = fov;
        r_refdef.fovY = SCR_ConvertFov(fov, float(r.width), float(r.height));
    }
    overlayRect = r;
    // SCR_DrawFrame lays out again as soon as either variable differs from these.
    laidOutFov = scr_fov.value;
    laidOutViewsize = scr_viewsize.value;
}

void SCR_SizeUp_f()
{
    Cvar_SetValue("viewsize", scr_viewsize.value + 10);
    vid.recalcRefdef = 1;
}

void SCR_SizeDown_f()
{
    Cvar_SetValue("viewsize", scr_viewsize.value - 10);
    vid.recalcRefdef = 1;
}

// ---- centre message, loading plaque, modal question ----

void SCR_ShowCenterMessage(const char* text) { Screen_SetCenterMessage(text, scr_centertime.value); }

void SCR_ShowLoadingPlaque()
{
    // Sounds stop even when the plaque itself is skipped because the client is not fully signed
    // on.
    S_StopAllSounds(true);
    if (cls.state != ca_connected || cls.signon != 4)
        return;
    Con_ClearNotify();
    scr_centerPrint.timeLeft = 0;
    scr.conCurrent = 0;
    scr.drawingLoading = true;
    Hud_Changed();
    // The frame has to be drawn before updates are disabled, since SCR_DrawFrame returns early
    // once disabledForLoading is set. The drawingLoading flag covers just this one call.
    SCR_DrawFrame();
    scr.drawingLoading = false;
    SCR_DisableUpdates();
}

// While loading and at shutdown: nothing more reaches the screen (console prints stop
// redrawing it).
void SCR_DisableUpdates()
{
    scr.disabledForLoading = true;
    disabledSince = host_clock.realtime;
}

void SCR_HideLoadingPlaque()
{
    scr.disabledForLoading = false;
    fullUpdate = 0;
    Con_ClearNotify();
}

bool SCR_DrawingLoadingPlaque() { return scr.drawingLoading; }

bool SCR_AskYesNo(const char* text, float timeout)
{
    // A dedicated server draws no frame, so the question counts as answered with yes without being
    // asked.
    if (cls.state == ca_dedicated)
        return true;
    dialogText = text ? text : "";
    drawDialog = true;
    // One frame puts the question on screen; the wait that follows runs with that picture
    // standing.
    SCR_DrawFrame();
    drawDialog = false;
    return Screen_WaitYesNo(timeout);
}

// ---- the frame ----

void SCR_DrawFrame()
{
    if (cls.state == ca_dedicated || VID_IsMinimised())
        return;
    if (scr.disabledForLoading) {
        // A load that does not call SCR_HideLoadingPlaque blocks drawing for at most 60 seconds of
        // host time; the first frame after that clears the flag and draws normally.
        if (host_clock.realtime - disabledSince <= 60)
            return;
        scr.disabledForLoading = false;
    }
    if (!scr.initialised || !con.initialised)
        return;

    // Two buffers, or three with triple buffering. PlaceConsole counts its redraws against this
    // number, so it is set first.
    pages = 2 + (gl_triplebuffer.value ? 1 : 0);
    vid.numPages = pages;
    copyTop = false;
    hud_screen.copyEverything = false;
    if (scr_fov.value != laidOutFov || scr_viewsize.value != laidOutViewsize || vid.recalcRefdef)
        SCR_LayoutView();

    PlaceConsole();
    // Comes after the layout and the console move because it passes on the sbLines and conCurrent
    // they have just set.
    Screen_TellInterface(vid.width, vid.height, scr.sbLines, pages, scr.conCurrent);
    View_RenderView();
    if (gl_formHooks.collectNames)
        gl_formHooks.collectNames();
    GL_Begin2D();
    // Asked once, so that the view blend here and the gamma or palette step at the end of the
    // frame take the same path.
    bool hardwareGamma = HardwareGammaAllowed();
    if (hardwareGamma)
        R_DrawViewBlend();
    if (cl_sbar.value >= 1 || scr_viewsize.value < 100)
        ClearBorders();

    // Exactly one of these branches draws the 2-D layer. The question comes first, so it shows
    // even during an intermission.
    if (drawDialog) {
        Hud_Draw();
        Call(ks_draw.Draw_FadeScreen);
        Screen_DrawCenteredLines(dialogText, vid.width, int(vid.height * 0.35), 9999);
        hud_screen.copyEverything = true;
    } else if (scr.drawingLoading) {
        Screen_PlaquePic("gfx/loading.lmp", vid.width, vid.height);
        // The intermission and finale screens need the keys to be in the game. With the console or
        // menu open, control falls to the last branch, which can draw them.
        Hud_Draw();
    } else if (cl.intermission == 1 && key_dest == key_game) {
        Hud_IntermissionOverlay();
    } else if (cl.intermission == 2 && key_dest == key_game) {
        Hud_FinaleOverlay();
        Screen_DrawCenterMessage(vid.width, vid.height, scr_printspeed.value);
        View_DrawVolume();
    } else {
        Screen_DrawIcons(overlayRect.x, overlayRect.y, vid.width, vid.height, netPic, turtlePic,
                         scr_showturtle.value != 0, scr_showpause.value != 0);
        // These overlays need a live connection, while the console, download progress and menu
        // below are drawn without one too.
        if (cls.state == ca_connected) {
            (gl_formHooks.drawNames ? gl_formHooks.drawNames : View_DrawAutoId)();
            Draw_Crosshair();
            Screen_DrawFrameRate(vid.width, ks_drawfps.value != 0, show_speed.value != 0);
            Screen_DrawSpeedometer(vid.width, show_speed.value != 0);
            copyTop = true;
            Screen_DrawCenterMessage(vid.width, vid.height, scr_printspeed.value);
            View_DrawVolume();
            Hud_Draw();
        }
        if (!com_conHidden || key_dest == key_console || key_dest == key_message)
            DrawConsoleOrNotify();
        if (cls.webdl_running)
            Screen_DrawDownloadProgress(vid.width);
        // Drawn after the console and HUD, so it lies over them.
        Menu_Draw();
        // Either flag clears both, but only copyEverything carries over to the HUD's flag.
        if (menu_screen.copyEverything || menu_screen.resetFullUpdate) {
            hud_screen.copyEverything |= menu_screen.copyEverything;
            menu_screen.copyEverything = menu_screen.resetFullUpdate = false;
        }
        Screen_DrawMatrixEffect();
    }

    if (hardwareGamma) {
        R_DrawContrast();
        View_UpdateGammaRamp();
    } else {
        (gl_formHooks.updatePalette ? gl_formHooks.updatePalette : View_UpdatePalette)();
    }
    // Grabbed before VID_EndFrame presents the picture, because the back buffer's contents are not
    // dependable after a swap.
    Capture_GrabFrame();
    VID_EndFrame();
}

// ---- screenshots and capture ----

namespace {

// RGB rows, bottom first, packed tightly. The system library pads rows to 4 bytes while
// the Direct3D layers do not, so a width whose rows need padding is read row by row.
bool ReadBackBuffer(int x, int y, int width, int height, unsigned char* rgb)
{
    if (!ks_gl.glReadPixels || width <= 0 || height <= 0)
        return false;
    // True just for widths divisible by 4: 640 gives 1920 bytes a row and one read, while 1366
    // gives 4098, two bytes over a multiple of 4, and is read by rows.
    if (width * 3 % 4 == 0) {
        ks_gl.glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        return true;
    }
    for (int row = 0; row < height; row++)
        ks_gl.glReadPixels(x, y + row, width, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb + size_t(row) * width * 3);
    return true;
}

}  // namespace

void SCR_CaptureScreenSize(int* width, int* height)
{
    int x, y;
    VID_GetViewport(&x, &y, width, height);
}

// The caller chooses width and height, and rgb must hold width * height * 3 bytes. Only the origin
// comes from the viewport.
bool SCR_CaptureReadScreen(unsigned char* rgb, int width, int height)
{
    int x, y, w, h;
    VID_GetViewport(&x, &y, &w, &h);
    return ReadBackBuffer(x, y, width, height, rgb);
}

void SCR_ScreenShot_f()
{
    char name[32];
    if (!Screen_FreeShotName("tga", name, sizeof name)) {
        Con_Printf("Error: Cannot create more than 10000 screenshots\n");
        return;
    }

    int x, y, width, height;
    VID_GetViewport(&x, &y, &width, &height);
    if (width <= 0 || height <= 0 || !ks_gl.glReadPixels)
        return;
    size_t pixels = size_t(width) * size_t(height);
    // The 18-byte TGA header precedes the pixels. The vector starts zeroed, so header fields not
    // set below stay 0, including the origin bits, which then mean bottom row first, the order
    // ReadBackBuffer delivers.
    std::vector<unsigned char> buffer(18 + 3 * pixels);
    buffer[2] = 2;  // uncompressed true colour
    // Sizes are stored low byte first: 1920 is 0x780, written as 0x80 then 0x07.
    buffer[12] = uint8_t(width & 0xFF);
    buffer[13] = uint8_t(width >> 8);
    buffer[14] = uint8_t(height & 0xFF);
    buffer[15] = uint8_t(height >> 8);
    buffer[16] = 24;
    ReadBackBuffer(x, y, width, height, buffer.data() + 18);
    // TGA stores blue, green, red, so the first and third byte of each pixel change places.
    for (size_t p = 0; p < pixels; p++)
        std::swap(buffer[18 + 3 * p], buffer[18 + 3 * p + 2]);
    COM_WriteFile(name, buffer.data(), int(buffer.size()));
    Con_Printf("Wrote %s\n", name);
}

// ---- the matrix effect ----

void R_StartMatrixEffect_f() { Screen_StartMatrixEffect(int(vid.width), int(vid.height)); }
bool R_MatrixEffectRunning() { return Screen_MatrixEffectRunning(); }

// ---- start-up ----

void SCR_Init()
{
    Cvar_RegisterVariable(&scr_defaultfov, CL_CheckDefaultFov);
    Cvar_RegisterVariable(&scr_fov, CL_ApplyDefaultFov);
    for (ConsoleVariable* v : {&scr_viewsize, &scr_conspeed, &scr_showram, &scr_showturtle, &scr_showpause,
                               &scr_centertime, &scr_printspeed, &gl_triplebuffer, &ks_drawfps, &show_speed})
        Cvar_RegisterVariable(v, nullptr);
    Cmd_AddCommand("screenshot", SCR_ScreenShot_f);
    Cmd_AddCommand("sizeup", SCR_SizeUp_f);
    Cmd_AddCommand("sizedown", SCR_SizeDown_f);
    Cmd_AddCommand("matrix", R_StartMatrixEffect_f);

    // Without this drawing function the icon pointers stay null.
    if (ks_draw.Draw_PicFromWad) {
        ramPic = ks_draw.Draw_PicFromWad("ram");
        netPic = ks_draw.Draw_PicFromWad("net");
        turtlePic = ks_draw.Draw_PicFromWad("turtle");
    }
    Capture_Init();

    SCR_ConnectHooks();
    // Set last: until then SCR_DrawFrame returns without drawing, even if a hook calls it.
    scr.initialised = true;
}

void SCR_ConnectHooks()
{
    ks_screen.SCR_ShowLoadingPlaque = SCR_ShowLoadingPlaque;
    // Only raises the flag; the layout itself runs in the next frame that is drawn.
    ks_screen.SCR_RecalcViewLayout = [] { vid.recalcRefdef = 1; };
    ks_screen.SCR_ShowCenterMessage = SCR_ShowCenterMessage;
    con_hooks.hideLoadingPlaque = SCR_HideLoadingPlaque;
    con_hooks.screenUpdatesDisabled = [] { return scr.disabledForLoading; };
    con_hooks.drawFrame = SCR_DrawFrame;
    sv_hooks.clearCenterPrint = [] { scr_centerPrint.timeLeft = 0; };
    vid_windowHooks.askYesNo = SCR_AskYesNo;
}
