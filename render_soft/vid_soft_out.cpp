// The software video layer's output: the frame-buffer lock, showing finished frames,
// palettes, activation and task switches, the window's events and the video-mode menu.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/audio/cd_audio.h"
#include "client/audio/cd_mp3.h"
#include "client/audio/snd_dma.h"
#include "client/audio/snd_out.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "platform/mgl/mgl.h"
#include "platform/window/window.h"
#include "render_soft/d_init.h"
#include "render_soft/d_span.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/vid_soft.h"

namespace {

// The width is also the stride of backingStore: row r is saved at r * 24 however narrow the
// picture is. There is a single store, so a second draw before the first is put back overwrites
// the saved rows.
constexpr int kDirectRectMaxWidth = 24;
constexpr int kDirectRectMaxRows = 48;  // 24 rows, doubled on tall pixels
uint8_t backingStore[kDirectRectMaxWidth * kDirectRectMaxRows];

// Windowed and DIB modes draw into a memory surface that is always addressable.
bool AlwaysAddressable() { return swv.windowedMemoryDC != nullptr; }

// The drawing surface of the fullscreen mode: the memory copy when there is one, otherwise the
// screen itself. It is null when neither exists.
MglDC* FullscreenSurface() { return swv.fullscreenMemoryDC ? swv.fullscreenMemoryDC : swv.fullscreenDC; }

// A mouseActive hook, when set, is asked instead of the mouseGrabbed flag.
bool MouseActive() { return swvid_hooks.mouseActive ? swvid_hooks.mouseActive() : swv.mouseGrabbed; }

// Executes the command buffer at once, so the music reacts during the activation change itself.
// Without a musicEnabled hook nothing is queued.
void RunMusicCommand(const char* text)
{
    if (swvid_hooks.musicEnabled && swvid_hooks.musicEnabled()) {
        Cbuf_InsertText(text);
        Cbuf_Execute();
    }
}

// Walks the linked list; a null list copies nothing. Rectangles are in frame coordinates, and a
// stretched window doubles every edge: x 10, y 20, 30 by 40 ends at 40, 60 and lands on 20, 40 to
// 80, 120.
void CopyRects(MglDC* to, MglDC* from, VideoRect* rects)
{
    for (VideoRect* r = rects; r; r = r->next) {
        int right = r->x + r->width, bottom = r->y + r->height;
        if (swv.stretched)
            Mgl_StretchRect(to, from, r->x, r->y, right, bottom, r->x * 2, r->y * 2, right * 2, bottom * 2);
        else
            Mgl_CopyRect(to, from, r->x, r->y, right, bottom, r->x, r->y);
    }
}

// Saves the rows under a small picture and draws it (pixels), or puts them back (null).
void DirectRows(uint8_t* surface, int rowBytes, int x, int y, int width, int rows, bool doubled,
                const uint8_t* pixels)
{
    for (int r = 0; r < rows; r++) {
        uint8_t* dst = surface + (y + r) * rowBytes + x;
        if (pixels) {
            // The old pixels must be saved before the picture covers them. When doubled, r / 2
            // shows each picture row twice: rows 0 and 1 both come from picture row 0, rows 46 and
            // 47 from row 23.
            memcpy(backingStore + r * kDirectRectMaxWidth, dst, size_t(width));
            memcpy(dst, pixels + (doubled ? r / 2 : r) * width, size_t(width));
        } else {
            memcpy(dst, backingStore + r * kDirectRectMaxWidth, size_t(width));
        }
    }
}

// Draws the picture, or restores what was under it when pixels is null. The store keeps neither
// position nor size, so the restoring call must pass the same x, y, width and height as the draw.
void DirectRect(int x, int y, const uint8_t* pixels, int width, int height)
{
    if (!swv.initialised)
        return;
    // On tall pixels both the height and y are doubled before the bounds check: y 10 with height
    // 24 becomes row 20 with 48 rows, which just fits the store.
    bool doubled = vid.aspect > 1.5f;
    int rows = doubled ? height * 2 : height;
    if (doubled)
        y *= 2;
    // Only what the backing store holds, and only inside the screen.
    if (width <= 0 || width > kDirectRectMaxWidth || rows <= 0 || rows > kDirectRectMaxRows || x < 0 || y < 0 ||
        x + width > vid.width || y + rows > vid.height)
        return;
    // Here the picture goes into the surface that frames are drawn in, and only its rectangle is
    // then shown. The buffer is released before the flip; rect uses the doubled y and rows, so it
    // covers exactly the touched lines.
    if (vid.numPages == 1 || AlwaysAddressable()) {
        VID_AcquireFrameBuffer();
        if (!vid.direct)
            Sys_FatalError("NULL vid.direct pointer");
        DirectRows(vid.direct, vid.rowBytes, x, y, width, rows, doubled, pixels);
        VID_ReleaseFrameBuffer();
        VideoRect rect{x, y, width, rows, nullptr};
        SWVid_FlipScreen(&rect);
        return;
    }
    // With several pages the picture must go to the page on display, not the one being drawn.
    // Direct access is interrupted while the active page changes and resumed afterwards; lockCount
    // stays as it was, so the callers' nesting still balances.
    bool locked = swv.lockCount > 0;
    if (locked)
        Mgl_EndDirectAccess();
    Mgl_SetActivePage(swv.fullscreenDC, swv.visiblePage);
    DirectRows(Mgl_Surface(swv.fullscreenDC), Mgl_BytesPerLine(swv.fullscreenDC), x, y, width, rows, doubled,
               pixels);
    Mgl_SetActivePage(swv.fullscreenDC, swv.activePage);
    if (locked)
        Mgl_BeginDirectAccess();
}

}  // namespace

// ---- frame buffer ----

namespace {

// The stereo view draws each eye into every other line of the frame: field 1 the even
// lines, field 2 the odd ones, 0 the whole frame. A buffer taken again in the middle of a
// view (around a sound mix) keeps the field.
int interlaceField;
// The aspect of the whole frame, kept while a field is selected so that going from field 1 to
// field 2 does not halve it twice.
float wholeAspect;

// The one-line offset for field 2 needs the undoubled row size, so it comes first: with 640 bytes
// a row, the buffer moves by 640 and rowBytes then becomes 1280. Without a buffer nothing changes;
// VID_AcquireFrameBuffer applies the field when it fetches one.
void EnterField()
{
    if (!vid.buffer || interlaceField == 0)
        return;
    if (interlaceField == 2)
        vid.buffer += vid.rowBytes;
    vid.rowBytes *= 2;
}

// Undoes EnterField in reverse: the row size is halved first, so that the offset taken back is
// again one single line.
void LeaveField()
{
    if (!vid.buffer || interlaceField == 0)
        return;
    vid.rowBytes /= 2;
    if (interlaceField == 2)
        vid.buffer -= vid.rowBytes;
}

}  // namespace

// Any value but 1 and 2 selects the whole frame. LeaveField has to run while interlaceField still
// holds the old field, and EnterField after it holds the new one. The view buffer is set last
// because it depends on the changed buffer and row size.
void VID_SetInterlace(int field)
{
    field = field == 1 || field == 2 ? field : 0;
    if (field == interlaceField)
        return;
    if (interlaceField == 0)
        wholeAspect = vid.aspect;
    LeaveField();
    interlaceField = field;
    EnterField();
    vid.aspect = field ? wholeAspect * 0.5f : wholeAspect;
    D_SetViewBuffer();
}

void VID_AcquireFrameBuffer()
{
    // Locks nest: only the call that finds the count at 0 goes on to lock the surface. Always
    // addressable modes return before the increment, so their count does not move.
    if (AlwaysAddressable() || swv.lockCount++ > 0)
        return;
    Mgl_BeginDirectAccess();
    MglDC* dc = FullscreenSurface();
    if (!dc)
        return;
    // The address and row size are fetched afresh on every outermost lock, which also drops any
    // doubling left from an earlier field. EnterField then applies the current field to vid.buffer
    // and vid.rowBytes only; the console and direct pointers keep the whole frame.
    vid.buffer = vid.conBuffer = vid.direct = Mgl_Surface(dc);
    vid.rowBytes = vid.conRowBytes = Mgl_BytesPerLine(dc);
    EnterField();
    D_SetViewBuffer();
}

void VID_ReleaseFrameBuffer()
{
    if (AlwaysAddressable())
        return;
    // Inner releases only count down. The count falls below zero only when there are more releases
    // than acquisitions, which is fatal.
    if (--swv.lockCount > 0)
        return;
    if (swv.lockCount < 0)
        Sys_FatalError("Unbalanced unlock");
    Mgl_EndDirectAccess();
    // The surface address holds only during direct access, so the pointers are cleared until the
    // next outermost lock sets them.
    vid.buffer = vid.conBuffer = vid.direct = nullptr;
    d_raster.viewBuffer = nullptr;
}

// Releases the buffer however deeply it is locked and returns the depth, which the caller must
// hand to VID_RestoreBufferLock.
int VID_SuspendBufferLock()
{
    int saved = swv.lockCount;
    if (!AlwaysAddressable())
        while (swv.lockCount > 0)
            VID_ReleaseFrameBuffer();
    return saved;
}

// The count is zeroed first so that the acquisition really locks and refetches the pointers; the
// old depth is then put back. A saved depth of 2 means one real lock and a count of 2, matching
// the two releases still to come.
void VID_RestoreBufferLock(int count)
{
    if (!AlwaysAddressable() && count > 0) {
        swv.lockCount = 0;
        VID_AcquireFrameBuffer();
    }
    swv.lockCount = count;
}

void SWVid_BeginDirectRect(int x, int y, const uint8_t* pixels, int width, int height)
{
    if (pixels)
        DirectRect(x, y, pixels, width, height);
}

// Null pixels make DirectRect put the saved rows back.
void SWVid_EndDirectRect(int x, int y, int width, int height) { DirectRect(x, y, nullptr, width, height); }

// ---- showing frames ----

void SWVid_FlipScreen(VideoRect* rects)
{
    if (swv.modeState == SWMODE_FULLSCREEN_MGL && swv.fullscreenDC) {
        if (swv.fullscreenMemoryDC)
            CopyRects(swv.fullscreenDC, swv.fullscreenMemoryDC, rects);
        if (vid.numPages >= 2) {
            // Both page numbers advance together and wrap. With three pages, active 1 and visible
            // 0 become 2 and 1, so the page just drawn goes on display and drawing moves to the
            // next.
            swv.activePage = (swv.activePage + 1) % vid.numPages;
            swv.visiblePage = (swv.visiblePage + 1) % vid.numPages;
            Mgl_SetActivePage(swv.fullscreenDC, swv.activePage);
            Mgl_SetVisualPage(swv.fullscreenDC, swv.visiblePage, swv.waitForRetrace);
        }
    } else if (swv.windowedDC && swv.windowedMemoryDC) {
        Mgl_SetWinDC(swv.windowedDC, swv.window);
        CopyRects(swv.windowedDC, swv.windowedMemoryDC, rects);
    }
}

void VID_Update(VideoRect* rects)
{
    VideoRect whole{0, 0, vid.width, vid.height, nullptr};
    // Without a hardware palette, new colours do not reach pixels already shown, so the caller's
    // rectangles are replaced by the whole frame once after a palette change.
    if (!swv.palettised && swv.paletteChanged) {
        swv.paletteChanged = false;
        rects = &whole;
    }
    // This block repeats on each update until a default mode is applied here or the menu's D key
    // clears firstUpdate.
    if (swv.firstUpdate) {
        bool reset = COM_CheckParm("-resetwinpos") != 0;
        if (swv.modeState == SWMODE_WINDOWED) {
            int x, y;
            Plat_WindowPosition(swv.window, &x, &y);
            if (x != (int)vid_window_x.value || y != (int)vid_window_y.value) {
                if (reset) {
                    Cvar_SetValue("vid_window_x", 0);
                    Cvar_SetValue("vid_window_y", 0);
                }
                SWVid_CheckWindowPosition();
                Plat_MoveWindow(swv.window, (int)vid_window_x.value, (int)vid_window_y.value);
            }
        }
        int wanted = (int)_vid_default_mode_win.value;
        // A program started windowed accepts only the windowed modes 0 to 2 as a default here.
        if (wanted != swv.defaultMode && (!swv.startWindowed || wanted < 3)) {
            swv.firstUpdate = false;
            if (reset) {
                Cvar_SetValue("vid_window_x", 0);
                Cvar_SetValue("vid_window_y", 0);
            }
            if (wanted < 0 || wanted >= swv.modeCount)
                Cvar_SetValue("_vid_default_mode_win", (float)swv.windowedDefault);
            // Only the variable is set; the comparison of vid_mode with realMode further down
            // makes the actual switch. A default outside the mode table has been replaced by
            // windowedDefault just before.
            Cvar_SetValue("vid_mode", _vid_default_mode_win.value);
        }
    }

    SWVid_FlipScreen(rects);

    // realMode is the mode to return to when a test from the menu runs out; starting the test does
    // not change it.
    if (swv.testing && host_clock.realtime >= swv.testEndTime) {
        VID_SetMode(swv.realMode, swv.palette);
        swv.testing = false;
    } else if ((int)vid_mode.value != swv.realMode) {
        VID_SetMode((int)vid_mode.value, swv.palette);
        // The mode actually reached may differ from the one asked for. Both vid_mode and realMode
        // take it, otherwise the comparison would ask for the failed mode again on every update.
        Cvar_SetValue("vid_mode", (float)swv.currentMode);
        swv.realMode = swv.currentMode;
    }

    // In a window the mouse is held only while the game has the key focus and the application is
    // active; clearing _windowed_mouse releases it.
    if (swv.modeState == SWMODE_WINDOWED) {
        if (_windowed_mouse.value == 0) {
            if (swv.mouseGrabbed)
                SWVid_GrabMouse(false);
        } else if (key_dest == key_game && !MouseActive() && swv.appActive) {
            SWVid_GrabMouse(true);
        } else if (key_dest != key_game && MouseActive()) {
            SWVid_GrabMouse(false);
        }
    }
}

// ---- palette ----

void VID_SetPalette(const unsigned char* palette)
{
    // While minimised the device palettes are left alone, but the colours are still stored below,
    // and SWVid_InstallPalette applies them on a later activation.
    if (!swv.minimised) {
        swv.paletteChanged = true;
        MglPaletteEntry entries[256];
        // The three bytes of each colour are reversed for the entry: palette byte 3 * i + 2 goes
        // first and byte 3 * i last.
        for (int i = 0; i < 256; i++)
            entries[i] = {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0};
        if (swv.mglFullscreenActive) {
            if (!swv.fullscreenDC)
                return;
            Mgl_SetPalette(swv.fullscreenDC, entries, 0);
            Mgl_RealizePalette(swv.fullscreenDC, 256, 0, false);
            if (swv.fullscreenMemoryDC)
                Mgl_SetPalette(swv.fullscreenMemoryDC, entries, 0);
        } else {
            if (!swv.windowedDC)
                return;
            Mgl_SetPalette(swv.windowedDC, entries, 0);
            Mgl_RealizePalette(swv.windowedDC, 256, 0, false);
            if (swv.windowedMemoryDC) {
                Mgl_SetPalette(swv.windowedMemoryDC, entries, 0);
                Mgl_RealizePalette(swv.windowedMemoryDC, 256, 0, false);
            }
        }
    }
    // SWVid_InstallPalette passes swv.palette itself, and memcpy must not be given overlapping
    // memory.
    if (palette != swv.palette)
        memcpy(swv.palette, palette, sizeof swv.palette);
}

void VID_ApplyShiftedPalette(const unsigned char* palette) { VID_SetPalette(palette); }

void SWVid_InstallPalette() { VID_SetPalette(swv.palette); }

// ---- mouse, activation, task switches ----

void SWVid_GrabMouse(bool grab)
{
    // The client's hooks replace the platform calls when they are set. The flag is updated either
    // way, which MouseActive relies on when it has no hook.
    if (void (*hook)() = grab ? swvid_hooks.activateMouse : swvid_hooks.deactivateMouse) {
        hook();
    } else {
        Plat_SetMouseCapture(swv.window, grab);
        Plat_ShowCursor(!grab);
    }
    swv.mouseGrabbed = grab;
}

// The first half updates the flags, palette and sound; the second switches modes and the mouse. A
// mode change can bring further activations, and inModeSet confines those to the first half, which
// prevents endless recursion.
void VID_OnActivate(bool active, bool minimised)
{
    swv.appActive = active;
    if (swv.dibRefocusMode) {
        swv.minimised = minimised;
        if (minimised)
            swv.appActive = false;
    }
    Mgl_AppActivate(swv.windowedDC, swv.appActive);
    if (swv.initialised) {
        // The desktops of this platform reserve no static colours to take or give back.
        if (!minimised)
            SWVid_InstallPalette();
        scr_fullUpdate = 0;
    }

    // soundActive records the last state applied, so repeated activations do not block or unblock
    // the sound twice.
    if (active && !swv.soundActive) {
        S_UnblockSound();
        S_ClearBuffer();
        swv.soundActive = true;
        RunMusicCommand("cd resume\n");
    } else if (!active && swv.soundActive) {
        S_BlockSound();
        S_ClearBuffer();
        swv.soundActive = false;
        RunMusicCommand("cd pause\n");
    }

    if (swv.inModeSet)
        return;
    if (active) {
        // A non-zero dibRefocusMode is the fullscreen mode to go back to. After the switch, the
        // nested call with inModeSet set repeats just the first half, bringing the flags, palette
        // and sound up to date in the new mode.
        if (swv.dibRefocusMode && swv.initialised) {
            swv.suppressMessages = true;
            VID_SetMode(swv.dibRefocusMode, swv.palette);
            swv.suppressMessages = false;
            swv.inModeSet = true;
            VID_OnActivate(true, false);
            swv.inModeSet = false;
            SWVid_GrabMouse(true);
        } else if (swv.modeState == SWMODE_WINDOWED && _windowed_mouse.value != 0 && key_dest == key_game) {
            SWVid_GrabMouse(true);
        }
        return;
    }
    // Losing focus in a fullscreen DIB mode changes to the default windowed mode, minimised. The
    // refocus mode is saved around VID_SetMode and put back, because the next activation needs it
    // to return to fullscreen.
    if (swv.modeState == SWMODE_FULLSCREEN_DIB && swv.initialised) {
        int refocus = swv.dibRefocusMode;
        swv.forceMinimised = true;
        swv.suppressMessages = true;
        VID_SetMode(swv.windowedDefault, swv.palette);
        swv.dibRefocusMode = refocus;
        swv.forceMinimised = false;
        swv.suppressMessages = false;
        swv.inModeSet = true;
        VID_OnActivate(false, true);
        swv.inModeSet = false;
        SWVid_GrabMouse(false);
    } else if (swv.modeState == SWMODE_WINDOWED && _windowed_mouse.value != 0) {
        SWVid_GrabMouse(false);
    }
}

// Flag 1 prepares for switching away and flag 2 for coming back; other flags return 0. With
// block_switch set, the request returns 0 before any state has been touched.
int SWVid_SuspendCallback(MglDC*, int flags)
{
    if (flags == 1) {
        if (block_switch.value != 0)
            return 0;
        S_BlockSound();
        S_ClearBuffer();
        SWVid_GrabMouse(false);
        CDAudio_Pause();
        // Until the return, inModeSet makes the window procedure ignore mouse buttons and close
        // requests and cuts VID_OnActivate short, while scr_blockDrawing is set to hold drawing.
        swv.inModeSet = true;
        scr_blockDrawing = true;
        return 2;
    }
    if (flags == 2) {
        SWVid_GrabMouse(true);
        // A key held at the switch may have been released elsewhere without an event, so it would
        // otherwise remain down.
        Key_ClearStates();
        CDAudio_Resume();
        S_UnblockSound();
        vid.recalcRefdef = 1;
        swv.inModeSet = false;
        scr_blockDrawing = false;
        return 2;
    }
    return 0;
}

void VID_NotifyPause(bool paused)
{
    if (swv.modeState == SWMODE_WINDOWED && _windowed_mouse.value != 0)
        SWVid_GrabMouse(!paused);
}

// Mode 0 is one of the three windowed modes. The mouse is released even when video was never
// initialised.
void VID_PrepareForError()
{
    if (swv.initialised)
        VID_SetMode(0, swv.palette);
    SWVid_GrabMouse(false);
}

// ---- window events ----

void VID_WindowProc(const PlatWindowEvent& e)
{
    switch (e.kind) {
    case PlatEventKind::Key: {
        int key = Input_MapKey(e.keyData);
        // Modifier keys carry no character, whatever the event says.
        bool modifier = key == K_ALT || key == K_CTRL || key == K_SHIFT;
        Key_Event(key, modifier ? 0 : e.character, e.down);
        break;
    }
    case PlatEventKind::MouseWheel: {
        int key = e.wheel > 0 ? K_MWHEELUP : K_MWHEELDOWN;
        // A wheel step has no release of its own, so the press and the release are sent together.
        Key_Event(key, 0, true);
        Key_Event(key, 0, false);
        break;
    }
    case PlatEventKind::MouseButtons:
        if (!swv.inModeSet && swvid_hooks.mouseButtons)
            swvid_hooks.mouseButtons(e.buttons);
        break;
    case PlatEventKind::Move:
        swv.windowX = e.x;
        swv.windowY = e.y;
        SWVid_UpdateWindowRect();
        // Moves caused by a mode change or by minimising are not positions the user chose, so they
        // are not saved.
        if (swv.modeState == SWMODE_WINDOWED && !swv.inModeSet && !swv.minimised)
            SWVid_SaveWindowPosition();
        break;
    case PlatEventKind::Activate:
        swv.minimised = e.minimised;
        VID_OnActivate(e.active, e.minimised);
        // Runs on gaining and on losing focus, since the release of a held key may go to another
        // window.
        Key_ClearStates();
        if (!swv.inModeSet) {
            Mgl_ActivatePalette(swv.windowedDC, false);
            SWVid_InstallPalette();
        }
        break;
    case PlatEventKind::FocusLost:
        if (swv.modeState == SWMODE_FULLSCREEN_DIB)
            Plat_MinimizeWindow(swv.window);
        break;
    case PlatEventKind::Close:
    case PlatEventKind::Quit:
        if (swv.inModeSet)
            break;
        // The question is asked only when cl_confirmquit is non-zero; at zero the program exits
        // directly.
        if (Cvar_VariableValue("cl_confirmquit") == 0 ||
            Plat_ConfirmBox("Confirm Exit", "Are you sure you want to quit?"))
            Sys_Exit();
        break;
    case PlatEventKind::Message:
        if (e.message == MP3_NOTIFY_MESSAGE)
            CDAudio_MessageHandler();
        break;
    case PlatEventKind::None:
        break;
    }
}

int VID_PumpEvents() { return Plat_DispatchWindowEvents(VID_WindowProc); }

// ---- video-mode menu ----

namespace {

// Three windowed entries plus at most twelve fullscreen ones; it also sizes the arrays of both
// menu functions.
constexpr int kMenuMaxEntries = 15;

struct MenuEntry {
    int mode;
    const char* text;
    bool current;
};

// Entries 0 to 2 are always the windowed modes, with empty text if one does not fit, so fullscreen
// entries start at index 3 and the count is at least 3. Drawing and key handling both rebuild the
// list, so a cursor index means the same entry in each.
int BuildMenuList(MenuEntry* out)
{
    int n = 0;
    for (int i = 0; i < 3; i++) {
        const char* text = VID_GetModeTextIfFits(i);
        out[n++] = {i, text ? text : "", i == swv.currentMode};
    }
    bool allow360 = COM_CheckParm("-allow360") != 0;
    bool forceVga = !COM_CheckParm("-noforcevga");
    for (int i = 3; i < swv.modeCount && n < kMenuMaxEntries; i++) {
        const char* text = VID_GetModeTextIfFits(i);
        if (!text || (SWVid_ModeEntry(i).width == 360 && !allow360))
            continue;
        MenuEntry entry{i, text, i == swv.currentMode};
        // Fullscreen modes with the same text share one entry. The later mode takes the place of
        // the earlier, except that a mode13 entry is kept unless -noforcevga is given.
        MenuEntry* same = nullptr;
        for (int k = 3; k < n && !same; k++)
            if (strcmp(out[k].text, text) == 0)
                same = &out[k];
        if (!same)
            out[n++] = entry;
        else if (!(SWVid_ModeEntry(same->mode).mode13 && forceVga))
            *same = entry;
    }
    // Sorts only the fullscreen part by width; being stable, it leaves equal widths in list order.
    std::stable_sort(out + 3, out + n, [](const MenuEntry& a, const MenuEntry& b) {
        return SWVid_ModeEntry(a.mode).width < SWVid_ModeEntry(b.mode).width;
    });
    return n;
}

void MenuPrint(int x, int y, const char* text, bool white)
{
    if (void (*print)(int, int, const char*) = white ? swvid_hooks.printWhite : swvid_hooks.printAlternate)
        print(x, y, text);
}

}  // namespace

void SWVid_MenuDraw()
{
    if (swvid_hooks.cachePic && swvid_hooks.drawPic)
        if (ScreenPic* pic = swvid_hooks.cachePic("gfx/vidmodes.lmp"))
            swvid_hooks.drawPic((320 - pic->width) / 2, 4, pic);
    MenuEntry entries[kMenuMaxEntries];
    int n = BuildMenuList(entries);
    // The list can be shorter than when the cursor was last moved.
    swv.menuCursor = std::clamp(swv.menuCursor, 0, n - 1);

    MenuPrint(104, 36, "Windowed Modes", false);
    for (int i = 0; i < 3; i++)
        MenuPrint(16 + i * 104, 52, entries[i].text, entries[i].current);
    if (n > 3) {
        MenuPrint(96, 68, "Fullscreen Modes", false);
        // Fullscreen entries fill three columns row by row: k 4 is column 1, row 1, at x 120 and y
        // 92.
        for (int k = 0; k < n - 3; k++)
            MenuPrint(16 + (k % 3) * 104, 84 + (k / 3) * 8, entries[k + 3].text, entries[k + 3].current);
    }

    char text[64];
    if (swv.testing) {
        snprintf(text, sizeof text, "TESTING %s", entries[swv.menuCursor].text);
        MenuPrint(104, 156, text, false);
        MenuPrint(72, 172, "Please wait 5 seconds...", false);
        return;
    }
    MenuPrint(72, 132, "Press Enter to set mode", false);
    MenuPrint(48, 148, "T to test mode for 5 seconds", false);
    snprintf(text, sizeof text, "D to set default: %s", VID_GetModeKindText(swv.currentMode));
    MenuPrint(16, 164, text, false);
    int defaultMode = (int)_vid_default_mode_win.value;
    if (defaultMode >= 0 && defaultMode < swv.modeCount) {
        snprintf(text, sizeof text, "Current default: %s", VID_GetModeKindText(defaultMode));
        MenuPrint(24, 172, text, false);
    }
    MenuPrint(120, 188, "Esc to exit", false);

    int c = swv.menuCursor;
    // Cursor rows count the windowed row too, which lies 24 higher: c 0 gives y 52, and c 4 gives
    // 8 + 76 = 84, the first fullscreen row.
    int y = (c / 3) * 8 + 76 - (c < 3 ? 24 : 0);
    // The character alternates between 12 and 13 every quarter of a second.
    if (swvid_hooks.drawCharacter)
        swvid_hooks.drawCharacter((c % 3) * 104 + 8, y, 12 + ((int)(host_clock.realtime * 4) & 1));
}

void SWVid_MenuKey(int key)
{
    // Keys are ignored during a test, so the mode cannot change before VID_Update ends it.
    if (swv.testing)
        return;
    MenuEntry entries[kMenuMaxEntries];
    int n = BuildMenuList(entries);
    int c = std::clamp(swv.menuCursor, 0, n - 1);
    // Rows are rounded up and the last may be short: 7 entries make 3 rows, the last of length 1.
    int row = c / 3, col = c % 3, rows = (n + 2) / 3;
    int rowLength = std::min(3, n - row * 3);
    switch (key) {
    case K_ENTER:
        S_LocalSound("misc/menu1.wav");
        VID_SetMode(entries[c].mode, swv.palette);
        break;
    case K_ESCAPE:
        S_LocalSound("misc/menu1.wav");
        if (swvid_hooks.optionsMenu)
            swvid_hooks.optionsMenu();
        break;
    case 'D':
    case 'd':
        S_LocalSound("misc/menu1.wav");
        // Keeps VID_Update from treating the new default as a start-up mode to switch to.
        swv.firstUpdate = false;
        Cvar_SetValue("_vid_default_mode_win", (float)swv.currentMode);
        break;
    case 'T':
    case 't':
        S_LocalSound("misc/menu1.wav");
        // The five seconds start only if the mode could be set.
        if (VID_SetMode(entries[c].mode, swv.palette)) {
            swv.testing = true;
            swv.testEndTime = host_clock.realtime + 5;
        }
        break;
    case K_UPARROW:
        S_LocalSound("misc/menu1.wav");
        // Wraps from the top to the last row, then climbs while the column has no entry there:
        // with 7 entries, up from index 2 tries 8 and settles on 5.
        row = row > 0 ? row - 1 : rows - 1;
        while (row * 3 + col >= n)
            row--;
        swv.menuCursor = row * 3 + col;
        break;
    case K_DOWNARROW:
        S_LocalSound("misc/menu1.wav");
        // A missing entry below counts as the end of the column: with 7 entries, down from 5 would
        // be 8, so the cursor wraps to 2.
        row = row + 1 < rows && (row + 1) * 3 + col < n ? row + 1 : 0;
        swv.menuCursor = row * 3 + col;
        break;
    case K_LEFTARROW:
        S_LocalSound("misc/menu1.wav");
        // Left and right wrap within the row, using its real length: with 8 entries, left from 6
        // goes to 7.
        swv.menuCursor = row * 3 + (col > 0 ? col - 1 : rowLength - 1);
        break;
    case K_RIGHTARROW:
        S_LocalSound("misc/menu1.wav");
        swv.menuCursor = row * 3 + (col + 1 < rowLength ? col + 1 : 0);
        break;
    default:
        break;
    }
}

// ---- window queries for the client ----

bool SWVid_AppActive() { return swv.appActive && !swv.minimised; }
bool SWVid_Minimised() { return swv.minimised; }
bool SWVid_IsFullscreen() { return swv.modeState == SWMODE_FULLSCREEN_MGL || swv.modeState == SWMODE_FULLSCREEN_DIB; }
bool SWVid_FullscreenMglActive() { return swv.mglFullscreenActive; }

// windowRect holds the left, top, right and bottom edges; the caller gets a position and a size.
void SWVid_WindowRect(int* x, int* y, int* width, int* height)
{
    *x = swv.windowRect[0];
    *y = swv.windowRect[1];
    *width = swv.windowRect[2] - swv.windowRect[0];
    *height = swv.windowRect[3] - swv.windowRect[1];
}
