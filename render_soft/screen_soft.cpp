// The software screen update and PCX screenshots.
#include "render_soft/screen_soft.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/audio/capture.h"
#include "client/audio/snd_dma.h"
#include "client/audio/snd_out.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "client/ui/menu.h"
#include "client/ui/sbar.h"
#include "client/ui/screen_common.h"
#include "client/screen_layer.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "render_soft/d_init.h"
#include "render_soft/draw_soft.h"
#include "render_soft/r_main.h"
#include "render_soft/vid_soft.h"
#include "server/sv/server.h"

// Builds each frame of the software screen in the video buffer and hands VID_Update the rectangle
// that has to be shown. SCR_DrawFrame drives it: it lays the view out again if a setting changed,
// tile-clears stale areas, renders the 3-D view, draws one set of overlays on top and then picks
// the rectangle. The parts talk through scr_soft, whose copyTop and copyEverything flags widen
// that rectangle, and through scr_fullUpdate, which other code zeroes to force a whole redraw.
// SCR_Init must finish before a frame is drawn. Screenshots and capture read the same buffer
// through the palette.
bool scr_disabledForLoading = false;
bool scr_blockDrawing = false;
int scr_fullUpdate = 0;

ConsoleVariable scr_defaultfov{"default_fov", "0", 1};
ConsoleVariable scr_fov{"fov", "90", 1};
ConsoleVariable scr_viewsize{"viewsize", "100", 1};
ConsoleVariable scr_conspeed{"scr_conspeed", "99999", 1};
ConsoleVariable scr_showram{"showram", "1"};
ConsoleVariable scr_showturtle{"showturtle", "0"};
ConsoleVariable scr_showpause{"showpause", "1"};
ConsoleVariable scr_centertime{"scr_centertime", "2"};
ConsoleVariable scr_printspeed{"scr_printspeed", "8"};
ConsoleVariable ks_drawfps{"ks_drawfps", "0", 1};
ConsoleVariable show_speed{"show_speed", "0"};

SoftScreenState scr_soft;

namespace {

// Values the current layout was made from. No layout has been made at -1, so the first frame sees
// a difference and lays out.
float laidOutViewsize = -1, laidOutFov = -1, laidOutLcd = -1;
// Clears done so far, compared with Pages() so that each video page gets its own.
int consoleClears, notifyClears;
double loadingSince;
bool modalUp;
// Borrowed pointer, read only while modalUp is set, so the caller's text need only last through
// that one frame.
const char* modalText = "";
ScreenPic *ramPic, *netPic, *turtlePic;

// At least 1, so the counted clears still run when numPages is 0.
int Pages() { return std::max(vid.numPages, 1); }

void Pic(int x, int y, ScreenPic* pic)
{
    if (pic)
        Draw_Pic(x, y, pic);
}

// The ram icon when the surface cache thrashed, then the icons both screens show.
void DrawIcons()
{
    const int x = scr_soft.viewX, y = scr_soft.viewY;
    if (scr_showram.value && r_cacheThrash)
        Pic(x + 32, y, ramPic);
    Screen_DrawIcons(x, y, vid.width, vid.height, netPic, turtlePic, scr_showturtle.value != 0,
                     scr_showpause.value != 0);
}

// Sets copyTop whether or not a message is showing, so a connected game frame shows everything
// above the status bar, not just the view rectangle.
void DrawCenterMessage()
{
    scr_soft.copyTop = true;
    Screen_DrawCenterMessage(vid.width, vid.height, scr_printspeed.value);
}

void DrawConsoleOrNotify()
{
    if (Screen_DrawConsoleOrNotify(scr_soft.conCurrent)) {
        scr_soft.copyEverything = true;
        // Restarting the count each time something is drawn makes SCR_PlaceConsole clear the
        // uncovered area on the following frames, once for each page.
        consoleClears = 0;
    }
}

}  // namespace

// ---- layout ----

void SCR_LayoutView()
{
    scr_fullUpdate = 0;
    scr_soft.newLayout = false;
    vid.recalcRefdef = 0;
    Hud_Changed();
    Screen_ClampViewVariables();

    ViewRect& before = r_refdef.viewRect;
    r_refdef.fovX = scr_fov.value;
    // An empty rectangle, as before the first layout, has no proportions to convert with, so fovY
    // keeps its value.
    if (before.width > 0 && before.height > 0)
        r_refdef.fovY = SCR_ConvertFov(r_refdef.fovX, float(before.width), float(before.height));

    // The status bar shrinks as the view grows: viewsize 100 gives 48 lines, 110 gives 24, and 120
    // or an intermission gives 0.
    scr_soft.sbLines = cl.intermission || scr_viewsize.value >= 120 ? 0 : scr_viewsize.value >= 110 ? 24 : 48;
    ViewRect whole{0, 0, vid.width, vid.height, nullptr};
    ViewRect view{};
    R_ComputeViewRect(whole, view, scr_soft.sbLines);
    scr_soft.viewX = view.x;
    scr_soft.viewY = view.y;
    scr_soft.viewWidth = view.width;
    scr_soft.viewHeight = view.height;
    // A switch to a lower video mode could otherwise leave the console reaching past the bottom of
    // the screen.
    scr_soft.conCurrent = std::min(scr_soft.conCurrent, float(vid.height));
    R_OnViewChanged(whole, scr_soft.sbLines, vid.aspect);
}

// The step is not bounded here. The flag makes the next frame run SCR_LayoutView, which calls
// Screen_ClampViewVariables before it uses the value.
void SCR_SizeUp_f()
{
    Cvar_SetValue("viewsize", scr_viewsize.value + 10);
    scr_soft.newLayout = true;
}

void SCR_SizeDown_f()
{
    Cvar_SetValue("viewsize", scr_viewsize.value - 10);
    scr_soft.newLayout = true;
}

// ---- console placement and centre erase ----

void SCR_PlaceConsole()
{
    Con_CheckResize();
    // The plaque's frame keeps the console at the height of 0 that SCR_ShowLoadingPlaque gave it.
    if (scr_soft.drawingLoading)
        return;
    Screen_MoveConsole(scr_soft.conCurrent, scr_soft.conLines, vid.height, scr_conspeed.value);

    if (consoleClears++ < Pages()) {
        scr_soft.copyTop = true;
        int top = int(scr_soft.conCurrent);
        Draw_TileBackground(0, top, vid.width, vid.height - top);
        Hud_Changed();
    } else if (notifyClears++ < Pages()) {
        scr_soft.copyTop = true;
        Draw_TileBackground(0, 0, vid.width, con.notifyHeight);
    } else {
        con.notifyHeight = 0;
    }
}

void SCR_EraseCenterString()
{
    CenterPrint& center = scr_centerPrint;
    // The test comes before the increment and uses >, so counting from 0 with one page the band is
    // erased twice, at counts 0 and 1, and the third call stops.
    if (center.eraseCount++ > Pages()) {
        center.eraseLines = 0;
        return;
    }
    // The line count comes from the server; the tile clear clips the band to the screen.
    int y = center.lines <= 4 ? int(vid.height * 0.35) : 48;
    scr_soft.copyTop = true;
    // The product is formed in 64 bits so that a huge line count cannot overflow before it is cut
    // to the screen height.
    Draw_TileBackground(0, y, vid.width, int(std::min<int64_t>(int64_t(8) * center.eraseLines, vid.height)));
}

// ---- centre message, loading plaque, modal question ----

void SCR_ShowCenterMessage(const char* text) { Screen_SetCenterMessage(text, scr_centertime.value); }

// Sounds stop in every case, but the plaque needs a connection with signon at 4. One frame is
// drawn with drawingLoading set, and then drawing is switched off until SCR_HideLoadingPlaque or
// the time limit in SCR_DrawFrame.
void SCR_ShowLoadingPlaque()
{
    S_StopAllSounds(true);
    if (cls.state != ca_connected || cls.signon != 4)
        return;
    Con_ClearNotify();
    scr_centerPrint.timeLeft = 0;
    scr_soft.conCurrent = 0;
    scr_soft.drawingLoading = true;
    scr_fullUpdate = 0;
    Hud_Changed();
    SCR_DrawFrame();
    scr_soft.drawingLoading = false;
    // Set only after the plaque's frame, because SCR_DrawFrame returns early while this is true.
    scr_disabledForLoading = true;
    loadingSince = host_clock.realtime;
    scr_fullUpdate = 0;
}

void SCR_HideLoadingPlaque()
{
    scr_disabledForLoading = false;
    scr_fullUpdate = 0;
    Con_ClearNotify();
}

bool SCR_DrawingLoadingPlaque() { return scr_soft.drawingLoading; }

void SCR_DisableUpdates() { scr_disabledForLoading = true; }

// Draws a single frame holding the question, then waits for the answer. A dedicated server has no
// screen to ask on and takes yes at once.
bool SCR_AskYesNo(const char* text, float timeout)
{
    if (cls.state == ca_dedicated)
        return true;
    modalText = text ? text : "";
    modalUp = true;
    scr_fullUpdate = 0;
    SCR_DrawFrame();
    modalUp = false;
    bool yes = Screen_WaitYesNo(timeout);
    // The next frame tiles and copies the whole screen, which removes the question.
    scr_fullUpdate = 0;
    return yes;
}

// ---- the frame ----

void SCR_DrawFrame()
{
    if (cls.state == ca_dedicated || sys_skipUpdate || scr_blockDrawing)
        return;
    if (scr_disabledForLoading) {
        // Drawing resumes by itself once more than 60 seconds have passed, so a load that never
        // ends cannot freeze the screen for good.
        if (host_clock.realtime - loadingSince <= 60)
            return;
        scr_disabledForLoading = false;
    }
    if (!scr_soft.initialised || !con.initialised || swv.minimised || !vid.width || !vid.height)
        return;

    // The flags describe one frame only; every drawing step below may raise them again.
    scr_soft.copyTop = scr_soft.copyEverything = false;
    hud_screen.copyEverything = false;
    if (scr_viewsize.value != laidOutViewsize || scr_fov.value != laidOutFov ||
        Cvar_VariableValue("lcd_x") != laidOutLcd) {
        laidOutViewsize = scr_viewsize.value;
        laidOutFov = scr_fov.value;
        laidOutLcd = Cvar_VariableValue("lcd_x");
        scr_soft.newLayout = true;
    }
    if (scr_soft.newLayout || vid.recalcRefdef)
        SCR_LayoutView();

    D_AcquireBackBuffer();
    // After a reset to 0, this many frames in a row clear everything: with three pages, the frames
    // that find 0, 1 and 2.
    if (scr_fullUpdate++ < Pages()) {
        scr_soft.copyEverything = true;
        Draw_TileBackground(0, 0, vid.width, vid.height);
        Hud_Changed();
    }
    SCR_PlaceConsole();
    SCR_EraseCenterString();
    // The back buffer is released before the 3-D view, which is drawn under its own frame buffer
    // lock, and taken again for the overlays.
    D_ReleaseBackBuffer();
    Screen_TellInterface(vid.width, vid.height, scr_soft.sbLines, Pages(), scr_soft.conCurrent);

    VID_AcquireFrameBuffer();
    View_RenderView();
    VID_ReleaseFrameBuffer();

    D_AcquireBackBuffer();
    // The first match wins, so a modal question hides the plaque, and both come before the
    // intermission screens, which give way when the keys go to the console or menu.
    if (modalUp) {
        Hud_Draw();
        Draw_FadeScreen();
        Screen_DrawCenteredLines(modalText, vid.width, int(vid.height * 0.35), 9999);
        scr_soft.copyEverything = true;
    } else if (scr_soft.drawingLoading) {
        Screen_PlaquePic("gfx/loading.lmp", vid.width, vid.height);
        Hud_Draw();
    } else if (cl.intermission == 1 && key_dest == key_game) {
        Hud_IntermissionOverlay();
    } else if (cl.intermission == 2 && key_dest == key_game) {
        Hud_FinaleOverlay();
        DrawCenterMessage();
    } else if (cl.intermission == 3 && key_dest == key_game) {
        DrawCenterMessage();
    } else {
        DrawIcons();
        if (cls.state == ca_connected) {
            Draw_Crosshair();
            View_DrawAutoId();
            Screen_DrawFrameRate(vid.width, ks_drawfps.value != 0, show_speed.value != 0);
            Screen_DrawSpeedometer(vid.width, show_speed.value != 0);
            DrawCenterMessage();
            View_DrawVolume();
            Hud_Draw();
        }
        if (!com_conHidden || key_dest == key_console || key_dest == key_message)
            DrawConsoleOrNotify();
        if (cls.webdl_running)
            Screen_DrawDownloadProgress(vid.width);
        Menu_Draw();
        if (menu_screen.copyEverything)
            scr_soft.copyEverything = true;
        if (menu_screen.resetFullUpdate)
            scr_fullUpdate = 0;
        // Cleared after being read, not at the start of the frame, so a request the menu makes
        // between frames is kept.
        menu_screen.copyEverything = menu_screen.resetFullUpdate = false;
        if (Screen_MatrixEffectRunning()) {
            Screen_DrawMatrixEffect();
            scr_soft.copyEverything = true;
        }
    }
    if (hud_screen.copyEverything)
        scr_soft.copyEverything = true;
    D_ReleaseBackBuffer();
    View_UpdatePalette();

    // Starts from the view alone and widens as needed. On a 320x200 screen with 48 status lines,
    // copyTop gives 320x152 and copyEverything 320x200.
    VideoRect rect{scr_soft.viewX, scr_soft.viewY, scr_soft.viewWidth, scr_soft.viewHeight, nullptr};
    if (scr_soft.copyEverything)
        rect = {0, 0, vid.width, vid.height, nullptr};
    else if (scr_soft.copyTop)
        rect = {0, 0, vid.width, vid.height - scr_soft.sbLines, nullptr};
    scr_soft.lastRect[0] = rect.x;
    scr_soft.lastRect[1] = rect.y;
    scr_soft.lastRect[2] = rect.width;
    scr_soft.lastRect[3] = rect.height;
    VID_Update(&rect);
    Capture_GrabFrame();
}

void SCR_UpdateWholeScreen()
{
    scr_fullUpdate = 0;
    SCR_DrawFrame();
}

// ---- screenshots and capture ----

bool SCR_WritePcxFile(const char* filename, const uint8_t* pixels, int width, int height, int rowBytes,
                      const uint8_t* palette)
{
    // Sized for the worst case of two bytes a pixel; the extra 1000 covers the 128-byte header,
    // the palette marker and the 768 palette bytes.
    auto* out = static_cast<uint8_t*>(Hunk_AllocTemp(width * height * 2 + 1000));
    if (!out) {
        Con_Printf("SCR_ScreenShot_f: not enough memory\n");
        return false;
    }
    auto put16 = [&](int at, int value) {
        out[at] = uint8_t(value & 0xFF);
        out[at + 1] = uint8_t((value >> 8) & 0xFF);
    };
    memset(out, 0, 128);
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    // The header holds the last column and row, not the size: width 320 is stored as 319, bytes 3F
    // 01.
    put16(8, width - 1);
    put16(10, height - 1);
    put16(12, width);
    put16(14, height);
    out[65] = 1;
    put16(66, width);
    put16(68, 2);
    uint8_t* p = out + 128;
    for (int y = 0; y < height; y++, pixels += rowBytes)
        for (int x = 0; x < width; x++) {
            // In PCX a byte with both top bits set is a run count, so such a pixel needs a run of
            // one before it: C5 becomes C1 C5, while 3F is written as it is. Longer runs are not
            // packed.
            if ((pixels[x] & 0xC0) == 0xC0)
                *p++ = 0xC1;
            *p++ = pixels[x];
        }
    *p++ = 0x0C;
    memcpy(p, palette, 768);
    p += 768;
    COM_WriteFile(filename, out, int(p - out));
    return true;
}

void SCR_ScreenShot_f()
{
    char name[32];
    if (!Screen_FreeShotName("pcx", name, sizeof name)) {
        Con_Printf("SCR_ScreenShot_f: Couldn't create a PCX file\n");
        return;
    }
    D_AcquireBackBuffer();
    // The pixels are read now, after the file probes dropped and retook the lock.
    bool written = vid.buffer &&
                   SCR_WritePcxFile(name, vid.buffer, vid.width, vid.height, vid.rowBytes, swv.palette);
    D_ReleaseBackBuffer();
    if (written)
        Con_Printf("Wrote %s\n", name);
}

void SCR_CaptureScreenSize(int* width, int* height)
{
    *width = vid.width;
    *height = vid.height;
}

// Fills rgb with width * height * 3 bytes, bottom row first. A smaller size takes the top left
// corner: for height 100, output starts with buffer row 99. With no buffer or a size that does not
// fit, it returns false and leaves rgb untouched.
bool SCR_CaptureReadScreen(unsigned char* rgb, int width, int height)
{
    D_AcquireBackBuffer();
    bool ok = vid.buffer && width <= vid.width && height <= vid.height && width > 0 && height > 0;
    for (int row = 0; ok && row < height; row++) {
        const uint8_t* source = vid.buffer + ptrdiff_t(height - 1 - row) * vid.rowBytes;
        for (int x = 0; x < width; x++, rgb += 3)
            memcpy(rgb, swv.palette + 3 * source[x], 3);
    }
    D_ReleaseBackBuffer();
    return ok;
}

// ---- start-up ----

void SCR_Init()
{
    Cvar_RegisterVariable(&scr_defaultfov, CL_CheckDefaultFov);
    Cvar_RegisterVariable(&scr_fov, CL_ApplyDefaultFov);
    for (ConsoleVariable* v : {&scr_viewsize, &scr_conspeed, &scr_showram, &scr_showturtle, &scr_showpause,
                               &scr_centertime, &scr_printspeed, &ks_drawfps, &show_speed})
        Cvar_RegisterVariable(v, nullptr);
    Cmd_AddCommand("screenshot", SCR_ScreenShot_f);
    Cmd_AddCommand("sizeup", SCR_SizeUp_f);
    Cmd_AddCommand("sizedown", SCR_SizeDown_f);
    Cmd_AddCommand("matrix", [] { Screen_StartMatrixEffect(int(vid.width), int(vid.height)); });
    ramPic = Draw_PicFromWad("ram");
    netPic = Draw_PicFromWad("net");
    turtlePic = Draw_PicFromWad("turtle");
    Capture_Init();

    SCR_ConnectHooks();
    // Set last, since SCR_DrawFrame draws nothing until the variables, pictures and hooks are in
    // place.
    scr_soft.initialised = true;
}

void SCR_ConnectHooks()
{
    ks_screen.SCR_ShowLoadingPlaque = SCR_ShowLoadingPlaque;
    // Only raises the flag; the layout itself waits for the next SCR_DrawFrame that gets past its
    // early returns.
    ks_screen.SCR_RecalcViewLayout = [] { scr_soft.newLayout = true; };
    ks_screen.SCR_ShowCenterMessage = SCR_ShowCenterMessage;
    con_hooks.hideLoadingPlaque = SCR_HideLoadingPlaque;
    con_hooks.screenUpdatesDisabled = [] { return scr_disabledForLoading; };
    con_hooks.drawFrame = SCR_DrawFrame;
    sv_hooks.clearCenterPrint = [] { scr_centerPrint.timeLeft = 0; };
}
