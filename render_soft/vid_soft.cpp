// The software video layer: the mode table and the setting of modes, with the z buffer
// and surface cache that each mode sizes.
#include "render_soft/vid_soft.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/audio/cd_audio.h"
#include "client/audio/snd_dma.h"
#include "client/audio/snd_out.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "platform/mgl/mgl.h"
#include "platform/system.h"
#include "platform/window/window.h"
#include "render_soft/d_init.h"
#include "render_soft/d_span.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"

// Keeps one table of video modes and switches the display, the window and the drawing memory
// between them. VID_Init builds the table in a fixed order: three windowed entries at 0 to 2, then
// the graphics kit's full-screen modes, then desktop modes if the kit offered too little.
// VID_SetMode is the path for changes: it hands the entry to the set function for its type, which
// replaces the device contexts and fills in vid, and then allocates the z buffer and surface cache
// for the new size. A failed set goes through RestorePreviousMode, which calls VID_SetMode again.
// All of it shares swv, whose modeState tells the next set what the last one left to tear down.
VideoDefinition vid;
SoftVideoState swv;
SoftVideoHooks swvid_hooks;
int swvid_modeSetPauseMilliseconds = 100;

ConsoleVariable vid_mode{"vid_mode", "0"};
ConsoleVariable vid_wait{"vid_wait", "0"};
ConsoleVariable vid_nopageflip{"vid_nopageflip", "0", 1};
ConsoleVariable _vid_wait_override{"_vid_wait_override", "0", 1};
ConsoleVariable _vid_default_mode{"_vid_default_mode", "0", 1};
ConsoleVariable _vid_default_mode_win{"_vid_default_mode_win", "3", 1};
ConsoleVariable vid_config_x{"vid_config_x", "800", 1};
ConsoleVariable vid_config_y{"vid_config_y", "600", 1};
ConsoleVariable vid_stretch_by_2{"vid_stretch_by_2", "1", 1};
ConsoleVariable _windowed_mouse{"_windowed_mouse", "1", 1};
// These two hold indices into the mode table. The default of 3 is the first entry after the three
// windowed ones, the slot that the mode scans also make the default mode.
ConsoleVariable vid_fullscreen_mode{"vid_fullscreen_mode", "3", 1};
ConsoleVariable vid_windowed_mode{"vid_windowed_mode", "0", 1};
ConsoleVariable block_switch{"block_switch", "0", 1};
ConsoleVariable vid_window_x{"vid_window_x", "0", 1};
ConsoleVariable vid_window_y{"vid_window_y", "0", 1};

namespace {

constexpr const char* kClassName = "WinDrevo";
// Stands in for a table entry when an index is out of range, so callers of SWVid_ModeEntry get a
// valid reference. VID_Init gives it its description.
SoftwareVideoMode badMode;
char longDescription[40];
char kindText[40];
// True while RestorePreviousMode is running. VID_SetMode calls that function on failure and is
// called by it, so this flag is what ends the recursion.
bool restoringPrevious = false;

void Describe(SoftwareVideoMode& m) { snprintf(m.description, sizeof m.description, "%dx%d", m.width, m.height); }

void SetVarInt(ConsoleVariable& var, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    Cvar_Set(var.name, text);
}

// The windowed entry the player configures follows its variables.
void FixUpConfigurableEntry(int mode)
{
    // Entry 2 is the configurable one; other indices return untouched, so callers can pass
    // whatever mode they are about to read.
    if (mode != 2)
        return;
    SoftwareVideoMode& m = swv.modes[2];
    m.stretched = (int)vid_stretch_by_2.value;
    // A stretched entry is drawn at half size, so its minimum doubles to keep the drawn picture at
    // 320x200 or more. With stretching on, a configured 500x300 becomes 640x400, which is drawn at
    // 320x200.
    int stretch = m.stretched ? 1 : 0;
    if (vid_config_x.value < (320 << stretch))
        vid_config_x.value = float(320 << stretch);
    if (vid_config_y.value < (200 << stretch))
        vid_config_y.value = float(200 << stretch);
    m.width = (int)vid_config_x.value;
    m.height = (int)vid_config_y.value;
    Describe(m);
}

int ScreenWidth()
{
    int w, h;
    Plat_ScreenSize(&w, &h);
    return w;
}

int ScreenHeight()
{
    int w, h;
    Plat_ScreenSize(&w, &h);
    return h;
}

void FillDefinitionFromMemoryDC(int width, int height)
{
    // Windowed drawing goes to the memory DC's surface, and the console shares it. The pointer
    // lasts only as long as that DC, so this has to run again whenever the DC is replaced.
    vid.buffer = vid.conBuffer = vid.direct = Mgl_Surface(swv.windowedMemoryDC);
    vid.rowBytes = vid.conRowBytes = Mgl_BytesPerLine(swv.windowedMemoryDC);
    vid.width = vid.conWidth = width;
    vid.height = vid.conHeight = height;
    vid.numPages = 1;
    vid.maxWarpWidth = WARP_BUFFER_WIDTH;
    vid.maxWarpHeight = WARP_BUFFER_HEIGHT;
    // Pixel aspect relative to a 4:3 screen: 320x240 gives 0.75 * 1.333 = 1.0, while 320x200 gives
    // 0.625 * 1.333 = 0.833.
    vid.aspect = ((float)vid.height / (float)vid.width) * (320.0f / 240.0f);
}

[[noreturn]] void MglFatal(const char* text)
{
    // The kit is shut down before the error is raised, because Sys_FatalError does not come back
    // here.
    Mgl_Exit();
    Sys_FatalError("%s", text);
}

// Takes the pointer by reference and nulls it, so destroying a DC that is already gone does
// nothing. The mode setters rely on this when they tear down contexts without checking which
// exist.
void DestroyDC(MglDC*& dc)
{
    if (dc)
        Mgl_DestroyDC(dc);
    dc = nullptr;
}

void DestroyFullscreenDCs()
{
    DestroyDC(swv.fullscreenDC);
    DestroyDC(swv.fullscreenMemoryDC);
}

void DestroyWindowedDCs()
{
    DestroyDC(swv.windowedDC);
    DestroyDC(swv.windowedMemoryDC);
}

}  // namespace

void SWVid_UpdateWindowRect()
{
    // The corner comes from swv.windowX and windowY and only the size is asked of the window, so
    // those two must be current before the call. The full-screen setters zero them for that
    // reason.
    int w = 0, h = 0;
    Plat_WindowClientSize(swv.window, &w, &h);
    swv.windowRect[0] = swv.windowX;
    swv.windowRect[1] = swv.windowY;
    swv.windowRect[2] = swv.windowX + w;
    swv.windowRect[3] = swv.windowY + h;
}

namespace {

// Makes the window of the given client size and style, or re-styles the one there is.
void ShapeWindow(int width, int height, PlatWindowStyle style)
{
    // The window is created and registered with the kit once, and later modes reuse it. The
    // reshape below runs in both cases, so a new window takes the same path as an old one.
    if (!swv.windowCreated) {
        swv.window = Plat_CreateWindow(kClassName, 0, 0, width, height, style);
        if (!swv.window)
            Sys_FatalError("Couldn't create DIB window");
        Mgl_RegisterWindow(swv.window);
        swv.windowCreated = true;
    }
    if (!Plat_ReshapeWindow(swv.window, width, height, style))
        Sys_FatalError("Couldn't resize DIB window");
}

void CreateWindowedContexts(int width, int height, const char* windowedError)
{
    swv.windowedDC = Mgl_CreateWindowedDC(swv.window);
    if (!swv.windowedDC)
        MglFatal(windowedError);
    swv.windowedMemoryDC = Mgl_CreateMemoryDC(width, height, 8);
    if (!swv.windowedMemoryDC)
        MglFatal("Unable to create Memory DC!");
    // The memory DC becomes the kit's current one before vid is filled from it; the windowed DC is
    // the one tied to the visible window.
    Mgl_MakeCurrentDC(swv.windowedMemoryDC);
    FillDefinitionFromMemoryDC(width, height);
}

bool SWVid_SetWindowedMode(int mode)
{
    if (COM_CheckParm("-resetwinpos")) {
        Cvar_SetValue("vid_window_x", 0);
        Cvar_SetValue("vid_window_y", 0);
    }
    // Must come before the entry is read below, since entry 2 takes its size from the console
    // variables at this moment.
    FixUpConfigurableEntry(mode);
    swv.mglFullscreenActive = false;
    // Undoes what the last mode did to the display: the kit's full-screen contexts go, or the
    // desktop setting is put back. The windowed contexts are dropped in every case because new
    // ones are made for the new size.
    if (swv.modeState == SWMODE_FULLSCREEN_MGL)
        DestroyFullscreenDCs();
    else if (swv.modeState == SWMODE_FULLSCREEN_DIB)
        Plat_ChangeDisplayMode(nullptr);
    DestroyWindowedDCs();
    if (!Mgl_ChangeDisplayMode(MGL_WINDOWED_MODE))
        MglFatal(Mgl_ErrorText(Mgl_Result()));

    const SoftwareVideoMode& m = swv.modes[mode];
    int shift = m.stretched ? 1 : 0;
    // The window has the entry's full size but the drawing surface is halved when stretched: entry
    // 1 opens a 640x480 window over a 320x240 memory DC.
    int width = m.width >> shift, height = m.height >> shift;
    bool popup = width == ScreenWidth() && height == ScreenHeight();
    ShapeWindow(m.width, m.height, popup ? PlatWindowStyle::Popup : PlatWindowStyle::Captioned);
    // The first set in VID_Init ends here. The window exists but is neither placed nor shown, no
    // contexts are made, and modeState and vid keep their earlier values.
    if (swv.hideWindow)
        return true;

    SWVid_CheckWindowPosition();
    Plat_MoveWindow(swv.window, (int)vid_window_x.value, (int)vid_window_y.value);
    if (swv.forceMinimised)
        Plat_MinimizeWindow(swv.window);
    else
        Plat_ShowWindow(swv.window);
    swv.modeState = SWMODE_WINDOWED;
    // Zero means no desktop mode is in force. It cannot be confused with a real one, since index 0
    // is a windowed entry.
    swv.dibRefocusMode = 0;

    CreateWindowedContexts(width, height, "Unable to create Windowed DC!");
    swv.stretched = m.stretched != 0;
    return true;
}

bool SWVid_CreateFullscreenDC(const SoftwareVideoMode& m, bool forceMemory)
{
    if (!Mgl_ChangeDisplayMode(m.modeNum))
        MglFatal(Mgl_ErrorText(Mgl_Result()));
    int pages = std::min(Mgl_ModePages(m.modeNum), 3);
    if (!COM_CheckParm("-notriplebuf"))
        pages = std::min(pages, 2);
    swv.fullscreenDC = Mgl_CreateDisplayDC(pages);
    if (!swv.fullscreenDC)
        return false;
    swv.waitForRetrace = false;
    // With linear access and more than one page the renderer can draw straight into the hidden
    // page, so no memory DC is made. Otherwise frames are drawn in system memory, in a DC as large
    // as the display.
    if (!forceMemory && Mgl_SurfaceAccess(swv.fullscreenDC) == MglAccess::Linear &&
        Mgl_PageCount(swv.fullscreenDC) > 1) {
        swv.fullscreenMemoryDC = nullptr;
    } else {
        swv.fullscreenMemoryDC =
            Mgl_CreateMemoryDC(Mgl_MaxX(swv.fullscreenDC) + 1, Mgl_MaxY(swv.fullscreenDC) + 1, 8);
        if (!swv.fullscreenMemoryDC)
            MglFatal("Unable to create Memory DC!");
        Mgl_MakeCurrentDC(swv.fullscreenMemoryDC);
        // A forced memory DC reports a single page and skips the page set-up, even if the display
        // DC was created with more.
        if (forceMemory) {
            vid.numPages = 1;
            return true;
        }
    }
    vid.numPages = std::min(Mgl_PageCount(swv.fullscreenDC), 3);
    if (vid.numPages > 1) {
        // Drawing starts on page 1 while page 0 is visible, so the first frame is not seen while
        // it is being drawn.
        swv.activePage = 1;
        swv.visiblePage = 0;
        Mgl_SetActivePage(swv.fullscreenDC, swv.activePage);
        Mgl_SetVisualPage(swv.fullscreenDC, swv.visiblePage, false);
    }
    // Only with exactly two pages is there a wait for retrace; with three, drawing can move on to
    // a page that is neither shown nor queued.
    swv.waitForRetrace = vid.numPages == 2;
    return true;
}

bool SWVid_SetFullscreenMode(int mode)
{
    const SoftwareVideoMode& m = swv.modes[mode];
    swv.mglFullscreenActive = true;
    // In the kit's full-screen state there are no windowed contexts left to destroy, because the
    // set that entered that state removed them.
    if (swv.modeState != SWMODE_FULLSCREEN_MGL)
        DestroyWindowedDCs();
    if (swv.modeState == SWMODE_FULLSCREEN_DIB)
        Plat_ChangeDisplayMode(nullptr);
    DestroyFullscreenDCs();
    // A stretched entry or vid_nopageflip forces drawing through memory. On failure the old
    // contexts are already gone, so the caller has to set some mode again before anything can be
    // drawn.
    if (!SWVid_CreateFullscreenDC(m, m.stretched || vid_nopageflip.value != 0))
        return false;
    vid.width = vid.conWidth = m.width;
    vid.height = vid.conHeight = m.height;
    // There is no fixed frame buffer in this mode. The pointers stay null and rowBytes is not set
    // here, so nothing may draw through vid until both have been filled in.
    vid.buffer = vid.conBuffer = vid.direct = nullptr;
    vid.maxWarpWidth = WARP_BUFFER_WIDTH;
    vid.maxWarpHeight = WARP_BUFFER_HEIGHT;
    swv.stretched = m.stretched != 0;
    vid.aspect = ((float)vid.height / (float)vid.width) * (320.0f / 240.0f);
    swv.modeState = SWMODE_FULLSCREEN_MGL;
    swv.dibRefocusMode = 0;
    swv.windowX = swv.windowY = 0;
    VID_OnActivate(true, false);
    return true;
}

bool SWVid_SetFullDibMode(int mode)
{
    const SoftwareVideoMode& m = swv.modes[mode];
    swv.mglFullscreenActive = false;
    DestroyFullscreenDCs();
    DestroyWindowedDCs();
    if (!Mgl_ChangeDisplayMode(MGL_WINDOWED_MODE))
        MglFatal(Mgl_ErrorText(Mgl_Result()));
    int shift = m.stretched ? 1 : 0;
    // Rebuilds the real display setting from an entry that may have been halved twice. A 320x240
    // stretched entry with halfScreen set doubles to 640x480, then its width doubles again, giving
    // 1280x480.
    PlatDisplayMode d{(m.width << shift) << (m.halfScreen ? 1 : 0), m.height << shift, m.bpp, 0};
    if (!Plat_ChangeDisplayMode(&d))
        Sys_FatalError("Couldn't set fullscreen DIB mode");
    swv.modeState = SWMODE_FULLSCREEN_DIB;
    // Remembers the table index while a desktop mode is in force; the other two setters reset it
    // to 0.
    swv.dibRefocusMode = mode;
    ShapeWindow(m.width << shift, m.height << shift, PlatWindowStyle::Fullscreen);
    Plat_RaiseWindow(swv.window);
    Plat_ShowWindow(swv.window);
    CreateWindowedContexts(m.width, m.height, "Unable to create Fullscreen DIB DC!");
    swv.stretched = m.stretched != 0;
    swv.windowX = swv.windowY = 0;
    return true;
}

bool AllocBuffers(int width, int height)
{
    // Checked before the old block is released, so a refusal leaves the earlier z buffer and cache
    // allocated.
    if (!SWVid_ModeFitsMemory(width, height)) {
        Con_SafePrintf("Not enough memory for video mode\n");
        return false;
    }
    swv.surfaceCacheSize = D_SurfaceCacheSize(width, height);
    // The cached surfaces live inside the block, so the cache is flushed before the memory goes.
    // Freeing to the mark also releases whatever was taken from the high end of the hunk after the
    // block.
    if (swv.haveVideoBlock) {
        R_FlushSurfaceCache();
        Hunk_FreeToHighMark(swv.videoHighMark);
        d_raster.zBuffer = nullptr;
    }
    swv.videoHighMark = Hunk_GetHighMark();
    // One block holds both buffers: two bytes of z per pixel first, then the surface cache. At
    // 320x240 the z buffer takes 153600 bytes. VID_SetMode computes the cache's start from the
    // same layout, so the two must change together.
    swv.videoBlock = (uint8_t*)Hunk_HighAllocName(2 * width * height + swv.surfaceCacheSize, "video");
    swv.haveVideoBlock = true;
    d_raster.zBuffer = (int16_t*)swv.videoBlock;
    return true;
}

// Called when a set has failed part-way. It tries the mode that was in force and then the default
// window, and ends the program if neither can be set.
void RestorePreviousMode(int previous, const unsigned char* palette)
{
    if (restoringPrevious)
        return;
    restoringPrevious = true;
    swv.inModeSet = false;
    // Makes currentMode differ from the mode wanted, since VID_SetMode returns at once when they
    // are equal. A previous mode of 0 gives -1, which counts as no mode.
    swv.currentMode = previous - 1;
    if (!VID_SetMode(previous, palette)) {
        // With no current mode, the windowed default is set in full even if it is the very mode
        // that just failed.
        swv.currentMode = -1;
        if (!VID_SetMode(swv.windowedDefault, palette))
            Sys_FatalError("Can't set any video mode");
    }
    restoringPrevious = false;
}

bool SetModeOfType(int mode)
{
    const SoftwareVideoMode& m = swv.modes[mode];
    switch (m.type) {
    case SWMODE_WINDOWED:
        // The mouse is released before the window changes when the player wants it free or is not
        // in the game, and otherwise grabbed after the set succeeds. Full-screen modes grab it
        // regardless of the variable.
        if (_windowed_mouse.value == 0 || key_dest != key_game) {
            SWVid_GrabMouse(false);
            return SWVid_SetWindowedMode(mode);
        }
        if (!SWVid_SetWindowedMode(mode))
            return false;
        SWVid_GrabMouse(true);
        return true;
    case SWMODE_FULLSCREEN_DIB:
        if (!SWVid_SetFullDibMode(mode))
            return false;
        SWVid_GrabMouse(true);
        return true;
    default:
        if (!SWVid_SetFullscreenMode(mode))
            return false;
        SWVid_GrabMouse(true);
        return true;
    }
}

// ---- mode list ----

void VID_InitWindowedMode()
{
    if (!Plat_VideoStart())
        Sys_FatalError("Couldn't register window class");
    MGL_setAppInstance(nullptr);
    Mgl_RegisterDriver("PACK8.DRV");
    if (!Mgl_InitWindowed(""))
        MglFatal(Mgl_ErrorText(Mgl_Result()));
    // Width, height and stretch flag. The 800x600 of the last row is provisional:
    // FixUpConfigurableEntry replaces it from the console variables when the entry is read.
    static constexpr int sizes[3][3] = {{320, 240, 0}, {640, 480, 1}, {800, 600, 1}};
    for (int i = 0; i < 3; i++) {
        SoftwareVideoMode& m = swv.modes[i];
        m = SoftwareVideoMode{};
        m.type = SWMODE_WINDOWED;
        m.width = sizes[i][0];
        m.height = sizes[i][1];
        m.modeNum = i;
        m.stretched = sizes[i][2];
        m.dib = 1;
        m.bpp = 8;
        Describe(m);
    }
    // On a screen wider than 640 the default window is entry 1, 640x480 drawn at 320x240;
    // otherwise, or with -noautostretch, it is the plain 320x240 entry.
    swv.windowedDefault = ScreenWidth() > 640 && !COM_CheckParm("-noautostretch") ? 1 : 0;
    swv.defaultMode = swv.windowedDefault;
    swv.modeCount = 3;
    swv.modeState = SWMODE_NONE;
}

void AddMglMode(int modeNum, int width, int height)
{
    // There is no bound check here, so the caller must make sure that modeCount is below
    // SWVID_MAX_MODES.
    SoftwareVideoMode& m = swv.modes[swv.modeCount++];
    m = SoftwareVideoMode{};
    m.type = SWMODE_FULLSCREEN_MGL;
    m.width = width;
    m.height = height;
    m.modeNum = modeNum;
    m.mode13 = modeNum == MGL_MODE_VGA_320X200;
    m.fullscreen = 1;
    m.bpp = 8;
    Describe(m);
}

// Makes an entry drawn at half the size of a real mode and stretched to fill it, so 640x480 yields
// a 320x240 twin. The mode number is kept, because the display still runs the full mode.
void MakeHalfSizeTwin(SoftwareVideoMode& into, const SoftwareVideoMode& from)
{
    into = from;
    into.width >>= 1;
    into.height >>= 1;
    into.stretched = 1;
    Describe(into);
}

int SWVid_SuspendCallbackThunk(MglDC* dc, int flags) { return SWVid_SuspendCallback(dc, flags); }

void SWVid_InitFullscreenModes()
{
    // Any one of the listed switches turns its group of drivers off. The plain VGA and packed
    // drivers are registered whatever the switches say.
    bool vbe = !COM_CheckParm("-nowindirect") && !COM_CheckParm("-nowd") && !COM_CheckParm("-novesa");
    bool directDraw = !COM_CheckParm("-nodirectdraw") && !COM_CheckParm("-noddraw") && !COM_CheckParm("-nodd");
    Mgl_UnregisterAllDrivers();
    Mgl_RegisterDriver("VGA8.DRV");
    if (vbe) {
        Mgl_RegisterDriver("LINEAR8.DRV");
        if (!COM_CheckParm("-novbeaf"))
            Mgl_RegisterDriver("ACCEL8.DRV");
    }
    if (directDraw)
        Mgl_RegisterDriver("DDRAW8.DRV");
    Mgl_RegisterDriver("PACK8.DRV");
    int driver = 0, firstMode = 0;
    Mgl_Detect(&driver, &firstMode);
    const uint8_t* list = Mgl_AvailableModes();
    if (list[0] != MGL_END_OF_MODES) {
        int defaultMode = -1, narrowest = 1 << 30, half = -1, halfWidth = 1 << 30;
        // Both passes use this same test: the first chooses a mode number that the second must
        // meet again to put it in its slot.
        auto counts = [](int i, int w, int h, int bits) { return bits == 8 && w <= 1280 && h <= 1024 && i < 30; };
        for (int i = 0; list[i] != MGL_END_OF_MODES; i++) {
            int w, h, bits;
            if (!Mgl_ModeResolution(list[i], &w, &h, &bits) || !counts(i, w, h, bits))
                continue;
            if (list[i] == MGL_MODE_VGA_320X200) {
                swv.vgaPresent = true;
                // Unless -noforcevga is given, 320x200 VGA wins outright and the search stops.
                if (!COM_CheckParm("-noforcevga")) {
                    defaultMode = list[i];
                    break;
                }
            }
            if (w < narrowest) {
                narrowest = w;
                defaultMode = list[i];
            }
            // Tracks the narrowest mode of at least 640 that could be drawn at half width, as a
            // rival to the narrowest real mode.
            if (w >= 640 && w / 2 < halfWidth) {
                halfWidth = w / 2;
                half = list[i];
            }
        }
        bool twin = false;
        // A twin is made only if it would be narrower than every real mode. With 640x480 as the
        // smallest, half is 320 and wins; if a real 320x240 exists, 320 < 320 fails and that mode
        // is the default.
        if (half >= 0 && halfWidth < narrowest && !(swv.vgaPresent && !COM_CheckParm("-noforcevga"))) {
            defaultMode = half;
            twin = true;
        }
        // Slot 3 is set aside for the default mode, because the kit may list that mode anywhere.
        int reserved = swv.modeCount++;
        int twinSource = -1;
        for (int i = 0; list[i] != MGL_END_OF_MODES && swv.modeCount < SWVID_MAX_MODES; i++) {
            int w, h, bits;
            if (!Mgl_ModeResolution(list[i], &w, &h, &bits) || !counts(i, w, h, bits))
                continue;
            if (list[i] == defaultMode && !twin) {
                // The count is wound back so that AddMglMode writes into the reserved slot, then
                // put back so that later modes go on being appended.
                int saved = swv.modeCount;
                swv.modeCount = reserved;
                AddMglMode(list[i], w, h);
                swv.modeCount = saved;
                continue;
            }
            // When the default is a twin, its full-size source is still listed in its normal
            // place; only its index is noted, for the copy after the loop.
            if (list[i] == defaultMode)
                twinSource = swv.modeCount;
            AddMglMode(list[i], w, h);
        }
        if (twinSource >= 0)
            MakeHalfSizeTwin(swv.modes[reserved], swv.modes[twinSource]);
        swv.defaultMode = 3;
        if (!MGL_init(&driver, &firstMode, ""))
            MglFatal(Mgl_ErrorText(Mgl_Result()));
    }
    Mgl_SetSuspendCallback(SWVid_SuspendCallbackThunk);
}

// Adds a desktop setting as a DIB entry; a same-size entry stays unless the new one has
// more bits per pixel and replaceFewerBits is set.
bool AddDibMode(const PlatDisplayMode& d, bool halve, bool replaceFewerBits, int firstDib)
{
    SoftwareVideoMode m{};
    m.type = SWMODE_FULLSCREEN_DIB;
    m.width = d.width;
    m.height = d.height;
    m.dib = 1;
    m.fullscreen = 1;
    m.bpp = d.bpp;
    // A desktop more than twice as wide as it is high is taken as two screens side by side, and
    // the entry covers one: 1280x480 becomes 640x480 with halfScreen set. This comes before the
    // duplicate check, so the halved size is what gets compared.
    if (halve && m.width > m.height * 2) {
        m.width >>= 1;
        m.halfScreen = 1;
    }
    Describe(m);
    for (int i = firstDib; i < swv.modeCount; i++) {
        SoftwareVideoMode& o = swv.modes[i];
        if (o.width == m.width && o.height == m.height) {
            if (replaceFewerBits && o.bpp < m.bpp)
                o = m;
            // False here even if the older entry was replaced. True means that an entry was
            // appended, which is why callers may then read the last entry's width.
            return false;
        }
    }
    if (swv.modeCount >= SWVID_MAX_MODES)
        return false;
    swv.modes[swv.modeCount++] = m;
    return true;
}

void VID_EnumFullscreenModes()
{
    bool adjust = !COM_CheckParm("-noadjustaspect");
    int firstDib = swv.modeCount;
    int narrowest = 1 << 30;
    PlatDisplayMode d{};
    for (int i = 0; Plat_EnumDisplayMode(i, &d); i++)
        if (d.bpp == 8 && d.width <= 1280 && d.height <= 1024 && swv.modeCount < SWVID_MAX_MODES &&
            Plat_TestDisplayMode(d) && AddDibMode(d, adjust, false, firstDib))
            narrowest = std::min(narrowest, swv.modes[swv.modeCount - 1].width);
    // Deeper modes are looked at only if no 8-bit one was found. This pass also takes settings up
    // to 2560 wide when AddDibMode will halve them.
    if (swv.modeCount == firstDib) {
        Con_SafePrintf("No 8-bpp fullscreen DIB modes found\n");
        for (int i = 0; Plat_EnumDisplayMode(i, &d); i++) {
            bool fits = (d.width <= 1280 && d.height <= 1024) || (adjust && d.width <= 2560 && d.width > 2 * d.height);
            if (d.bpp > 8 && fits && swv.modeCount < SWVID_MAX_MODES && Plat_TestDisplayMode(d) &&
                AddDibMode(d, adjust, true, firstDib))
                narrowest = std::min(narrowest, swv.modes[swv.modeCount - 1].width);
        }
    }
    // Low sizes that the enumeration left out are probed directly, but only if the display refuses
    // an odd 42x37. One that accepts that size would tell nothing by accepting the others.
    if (!Plat_TestDisplayMode({42, 37, 8, 0})) {
        static constexpr int low[4][2] = {{320, 200}, {320, 240}, {400, 300}, {512, 384}};
        for (const auto& s : low)
            for (int bpp : {8, 16, 32}) {
                PlatDisplayMode probe{s[0], s[1], bpp, 0};
                if (swv.modeCount < SWVID_MAX_MODES && Plat_TestDisplayMode(probe) &&
                    AddDibMode(probe, false, false, firstDib))
                    narrowest = std::min(narrowest, s[0]);
            }
    }
    if (!swv.vgaPresent) {
        int chosen = -1;
        for (int i = firstDib; i < swv.modeCount; i++) {
            const SoftwareVideoMode& m = swv.modes[i];
            // Looks for the narrowest mode of at least 640 whose half is narrower than anything
            // found, so that a low-resolution entry is on offer without a VGA mode.
            if (m.width >= 640 && m.width / 2 < narrowest && (chosen < 0 || m.width < swv.modes[chosen].width))
                chosen = i;
        }
        if (chosen >= 0 && swv.modeCount < SWVID_MAX_MODES) {
            // The source is copied before the entries move up one place, as the shift would change
            // what its index refers to. The twin then takes the first desktop slot.
            SoftwareVideoMode copy = swv.modes[chosen];
            for (int i = swv.modeCount; i > firstDib; i--)
                swv.modes[i] = swv.modes[i - 1];
            swv.modeCount++;
            MakeHalfSizeTwin(swv.modes[firstDib], copy);
        }
    }
    if (swv.modeCount == firstDib)
        Con_SafePrintf("No fullscreen DIB modes found\n");
    else
        swv.defaultMode = 3;
}

// ---- commands ----

int ArgMode(int arg) { return Cmd_Argc() > arg ? atoi(Cmd_Argv(arg)) : 0; }

void VID_TestMode_f()
{
    if (swv.testing)
        return;
    double seconds = Cmd_Argc() > 2 ? atof(Cmd_Argv(2)) : 0;
    // No duration, zero or unreadable text all mean five seconds. The end time is recorded only if
    // the mode was set.
    if (seconds == 0)
        seconds = 5;
    if (VID_SetMode(ArgMode(1), swv.palette)) {
        swv.testing = true;
        swv.testEndTime = host_clock.realtime + seconds;
    }
}

void VID_NumModes_f()
{
    if (swv.modeCount == 1)
        Con_Printf("%d video mode is available\n", swv.modeCount);
    else
        Con_Printf("%d video modes are available\n", swv.modeCount);
}

void VID_DescribeCurrentMode_f()
{
    const char* d = VID_GetModeDescription(swv.currentMode);
    Con_Printf("%s\n", d ? d : "");
}

void VID_DescribeMode_f()
{
    const char* d = VID_GetModeDescription(ArgMode(1));
    Con_Printf("%s\n", d ? d : "");
}

void VID_DescribeModes_f()
{
    bool missing = false;
    for (int i = 0; i < swv.modeCount; i++) {
        FixUpConfigurableEntry(i);
        const char* d = VID_GetModeDescription(i);
        if (SWVid_ModeFitsMemory(swv.modes[i].width, swv.modes[i].height)) {
            Con_Printf("%2d: %s\n", i, d);
        } else {
            Con_Printf("**: %s\n", d);
            missing = true;
        }
    }
    if (missing)
        Con_Printf("\n[**: not enough system RAM for mode]\n");
}

void VID_ForceMode_f()
{
    if (swv.testing)
        return;
    // Lets VID_SetMode run in full even when the mode asked for is already current.
    swv.forceModeSet = true;
    VID_SetMode(ArgMode(1), swv.palette);
    swv.forceModeSet = false;
}

void VID_Windowed_f() { VID_SetMode((int)vid_windowed_mode.value, swv.palette); }
void VID_Fullscreen_f() { VID_SetMode((int)vid_fullscreen_mode.value, swv.palette); }

void VID_Minimize_f()
{
    if (swv.modeState == SWMODE_WINDOWED)
        Plat_MinimizeWindow(swv.window);
}

// The colour of index 0 is never drawn: the colour map gets the nearest other index.
void ReplaceColorZero(const unsigned char* palette, uint8_t* colormap)
{
    int best = 1, bestDistance = 1 << 30;
    // The distance is the squared difference over red, green and blue, and the search stops early
    // at an exact match. On a tie the lower index stays, because only a smaller distance replaces
    // it.
    for (int i = 1; i < 256 && bestDistance != 0; i++) {
        int dr = palette[3 * i] - palette[0], dg = palette[3 * i + 1] - palette[1], db = palette[3 * i + 2] - palette[2];
        int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    for (int i = 0; i < COLORMAP_SIZE; i++)
        if (colormap[i] == 0)
            colormap[i] = (uint8_t)best;
}

}  // namespace

// ---- interface ----

const SoftwareVideoMode& SWVid_ModeEntry(int mode)
{
    if (mode < 0 || mode >= swv.modeCount)
        return badMode;
    FixUpConfigurableEntry(mode);
    return swv.modes[mode];
}

bool SWVid_ModeFitsMemory(int width, int height)
{
    // Two bytes of z per pixel plus the surface cache, the same sum that AllocBuffers takes: at
    // 640x480 the z part alone is 614400 bytes. The 64-bit arithmetic keeps large sizes from
    // overflowing.
    long long needed = 2LL * width * height + D_SurfaceCacheSize(width, height);
    long long minimum = swvid_hooks.hostMinimumMemory ? swvid_hooks.hostMinimumMemory() : 0;
    return (long long)host_parms.memsize - needed + 0xC6000 >= minimum;
}

// Returns a static buffer that the next call overwrites, and null for a bad index, where
// VID_GetModeText gives the text "Bad mode" instead.
const char* VID_GetModeDescription(int mode)
{
    if (mode < 0 || mode >= swv.modeCount)
        return nullptr;
    const SoftwareVideoMode& m = SWVid_ModeEntry(mode);
    if (m.type == SWMODE_FULLSCREEN_MGL)
        snprintf(longDescription, sizeof longDescription, "%s fullscreen %s", m.description,
                 Mgl_ModeDriverName(m.modeNum));
    else if (m.type == SWMODE_FULLSCREEN_DIB)
        snprintf(longDescription, sizeof longDescription, "%s fullscreen DIB", m.description);
    else
        snprintf(longDescription, sizeof longDescription, "%s windowed", m.description);
    return longDescription;
}

const char* VID_GetModeText(int mode) { return SWVid_ModeEntry(mode).description; }

const char* VID_GetModeTextIfFits(int mode)
{
    const SoftwareVideoMode& m = SWVid_ModeEntry(mode);
    return SWVid_ModeFitsMemory(m.width, m.height) ? m.description : nullptr;
}

const char* VID_GetModeKindText(int mode)
{
    const SoftwareVideoMode& m = SWVid_ModeEntry(mode);
    snprintf(kindText, sizeof kindText, m.type == SWMODE_WINDOWED ? "%s windowed" : "%s fullscreen", m.description);
    return kindText;
}

void SWVid_CheckWindowPosition()
{
    // Keeps at least 160x120 pixels of space between the window's corner and the screen's far
    // edges. On a 1024x768 screen an x above 864 or a y above 648 sends both back to 0, as does a
    // negative value.
    if (vid_window_x.value > ScreenWidth() - 160 || vid_window_y.value > ScreenHeight() - 120 ||
        vid_window_x.value < 0 || vid_window_y.value < 0) {
        Cvar_SetValue("vid_window_x", 0);
        Cvar_SetValue("vid_window_y", 0);
    }
}

void SWVid_SaveWindowPosition()
{
    const int* r = swv.windowRect;
    // A position is stored only if the window overlaps the screen; otherwise the last good one is
    // kept.
    if (r[0] < ScreenWidth() && r[1] < ScreenHeight() && r[2] > 0 && r[3] > 0) {
        Cvar_SetValue("vid_window_x", (float)r[0]);
        Cvar_SetValue("vid_window_y", (float)r[1]);
    }
}

void VID_Init(unsigned char* palette)
{
    for (ConsoleVariable* v : {&vid_mode, &vid_wait, &vid_nopageflip, &_vid_wait_override, &_vid_default_mode,
                               &_vid_default_mode_win, &vid_config_x, &vid_config_y, &vid_stretch_by_2,
                               &_windowed_mouse, &vid_fullscreen_mode, &vid_windowed_mode, &block_switch,
                               &vid_window_x, &vid_window_y})
        Cvar_RegisterVariable(v, nullptr);
    Cmd_AddCommand("vid_testmode", VID_TestMode_f);
    Cmd_AddCommand("vid_nummodes", VID_NumModes_f);
    Cmd_AddCommand("vid_describecurrentmode", VID_DescribeCurrentMode_f);
    Cmd_AddCommand("vid_describemode", VID_DescribeMode_f);
    Cmd_AddCommand("vid_describemodes", VID_DescribeModes_f);
    Cmd_AddCommand("vid_forcemode", VID_ForceMode_f);
    Cmd_AddCommand("vid_windowed", VID_Windowed_f);
    Cmd_AddCommand("vid_fullscreen", VID_Fullscreen_f);
    Cmd_AddCommand("vid_minimize", VID_Minimize_f);

    swv = SoftVideoState{};
    swv.currentMode = -1;
    swv.modeState = SWMODE_NONE;
    swv.firstUpdate = true;
    // Makes the first VID_SetMode stop once the window exists, so that S_Init runs with a window
    // in place but nothing shown yet.
    swv.hideWindow = true;
    swv.appActive = true;
    snprintf(badMode.description, sizeof badMode.description, "Bad mode");

    VID_InitWindowedMode();
    if (!COM_CheckParm("-dibonly"))
        SWVid_InitFullscreenModes();
    // The three windowed entries are taken off the count. Desktop modes are listed only if the kit
    // found nothing, or just one mode with VGA present.
    int mglModes = swv.modeCount - 3;
    if ((mglModes == 0 || (mglModes == 1 && swv.vgaPresent)) && !COM_CheckParm("-nofulldib"))
        VID_EnumFullscreenModes();

    vid.maxWarpWidth = WARP_BUFFER_WIDTH;
    vid.maxWarpHeight = WARP_BUFFER_HEIGHT;
    // The colour map must be in place before this runs, or both fullbright and the replacement of
    // index 0 are skipped.
    if (vid.colormap) {
        const uint8_t* c = vid.colormap + 8192;
        // Four bytes, low byte first, give the number of fullbright colours: 32 gives 256 - 32 =
        // 224. They lie within the range that ReplaceColorZero rewrites, and their zero bytes
        // would be changed too, so the count has to be read first.
        vid.fullbright = 256 - (int)(c[0] | c[1] << 8 | c[2] << 16 | (uint32_t)c[3] << 24);
        ReplaceColorZero(palette, const_cast<uint8_t*>(vid.colormap));
    }
    swv.testing = false;

    if (COM_CheckParm("-window") || COM_CheckParm("-startwindowed")) {
        swv.startWindowed = true;
        swv.defaultMode = swv.windowedDefault;
    }
    sys_windowEventPump = VID_PumpEvents;
    sys_windowEventWait = Plat_WaitWindowEvent;
    sys_hooks.suspendBufferLock = VID_SuspendBufferLock;
    sys_hooks.restoreBufferLock = VID_RestoreBufferLock;
    sys_hooks.prepareForError = VID_PrepareForError;

    VID_SetMode(0, palette);
    swv.hideWindow = false;
    S_Init();

    swv.initialised = true;
    // The hidden set left currentMode at -1 and allocated no buffers; this one does the whole
    // work.
    swv.forceModeSet = true;
    VID_SetMode(swv.defaultMode, palette);
    swv.forceModeSet = false;
    swv.realMode = swv.currentMode;
    VID_SetPalette(palette);
}

// Returns true when the mode asked for is in force. False means that it is not, even though the
// previous mode has usually been set again by then.
bool VID_SetMode(int mode, const unsigned char* palette)
{
    while (mode < 0 || mode >= swv.modeCount) {
        // With a mode already running, a bad index only puts vid_mode back to the truth. Without
        // one the loop falls back to the default mode and, if that is out of range too, to the
        // windowed default, which always exists once the table is built.
        if (swv.currentMode >= 0) {
            SetVarInt(vid_mode, swv.currentMode);
            return false;
        }
        mode = mode == swv.defaultMode ? swv.windowedDefault : swv.defaultMode;
        SetVarInt(vid_mode, mode);
    }
    if (!swv.forceModeSet && mode == swv.currentMode)
        return true;

    bool savedDisabled = scr_disabledForLoading;
    scr_disabledForLoading = true;
    swv.inModeSet = true;
    CDAudio_Pause();
    S_ClearBuffer();
    // Taken before anything changes. With no mode yet, a failure falls back on the default window.
    int previous = swv.currentMode >= 0 ? swv.currentMode : swv.windowedDefault;

    bool ok = SetModeOfType(mode);
    SWVid_UpdateWindowRect();
    CDAudio_Resume();
    scr_disabledForLoading = savedDisabled;
    if (!ok) {
        RestorePreviousMode(previous, palette);
        return false;
    }
    if (swv.hideWindow)
        return true;

    if (!swv.forceMinimised)
        Plat_RaiseWindow(swv.window);
    PlatDisplayMode desktop{};
    swv.palettised = Plat_DesktopMode(&desktop) && desktop.bpp == 8;
    VID_SetPalette(palette);
    // Recorded before the buffers are allocated; if that fails, RestorePreviousMode overwrites it.
    swv.currentMode = mode;
    SetVarInt(vid_mode, mode);
    if (!AllocBuffers(vid.width, vid.height)) {
        RestorePreviousMode(previous, palette);
        return false;
    }
    // The cache starts right behind the z buffer, 153600 bytes into the block at 320x240.
    D_InitSurfaceCache(swv.videoBlock + 2 * vid.width * vid.height, swv.surfaceCacheSize);

    VID_PumpEvents();
    if (swvid_modeSetPauseMilliseconds > 0)
        Plat_SleepMilliseconds(swvid_modeSetPauseMilliseconds);
    if (!swv.forceMinimised) {
        Plat_RaiseWindow(swv.window);
        Plat_ShowWindow(swv.window);
    }
    // Forgets held keys, so that one whose release was lost during the switch does not stay down.
    Key_ClearStates();
    if (!swv.suppressMessages)
        Con_SafePrintf("%s\n", VID_GetModeText(mode));
    VID_SetPalette(palette);
    swv.inModeSet = false;
    // The view is laid out from vid's size, which may have changed, so the renderer is told to
    // work it out again.
    vid.recalcRefdef = 1;
    return true;
}

void VID_Shutdown()
{
    // A second call, or one before VID_Init has finished, skips the teardown and only clears the
    // hooks and the window state.
    if (swv.initialised) {
        if (swv.modeState == SWMODE_FULLSCREEN_DIB)
            Plat_ChangeDisplayMode(nullptr);
        // Deactivation comes while the contexts and the window still exist; the contexts then go
        // before the window, and the kit last.
        VID_OnActivate(false, false);
        DestroyWindowedDCs();
        DestroyFullscreenDCs();
        if (swv.window)
            Plat_DestroyWindow(swv.window);
        Mgl_Exit();
        swv.testing = false;
        swv.initialised = false;
    }
    // The hooks are cleared only if they still point at this layer, so another owner's stay.
    // VID_Init sets the three sys_hooks together, so testing one covers them all.
    if (sys_windowEventPump == VID_PumpEvents)
        sys_windowEventPump = nullptr;
    if (sys_hooks.suspendBufferLock == VID_SuspendBufferLock) {
        sys_hooks.suspendBufferLock = nullptr;
        sys_hooks.restoreBufferLock = nullptr;
        sys_hooks.prepareForError = nullptr;
    }
    swv.window = nullptr;
    // Makes ShapeWindow create and register a new window if the layer is started again.
    swv.windowCreated = false;
}
