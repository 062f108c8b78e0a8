// The video options menu (menu state 9): resolution, refresh rate and full screen are
// chosen through the mode cvars, and only "Test changes" or "Apply changes" switch the mode.
#include <cstdio>
#include <cstring>

#include "client/ui/keys.h"
#include "client/ui/menu.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "render_gl/vid_internal.h"

namespace {

constexpr int kRows = 6;
// The wider gap before the last two rows sets the actions apart from the settings. These
// positions, the labels and the Row values share one order, so a new row has to be added to all
// three.
constexpr int kRowY[kRows] = {48, 56, 64, 72, 88, 96};
constexpr const char* kLabels[kRows] = {
    "        Video mode", "       Color depth", "      Refresh rate",
    "        Fullscreen", "      Test changes", "     Apply changes",
};
enum Row { kMode, kDepth, kRate, kFullscreen, kTest, kApply };

// The selected row, an index below kRows. Opening the menu does not reset it, so it stays where it
// was left.
int cursor;

// A cvar as a whole number; values an int cannot hold are clamped rather than converted.
int CvarInt(const char* name)
{
    float v = Cvar_VariableValue(name);
    // Written as a negated range test so that NaN, which fails both comparisons, also lands here
    // and comes out as 0. A value of 5e9 becomes 2000000000.
    if (!(v > -2e9f && v < 2e9f))
        return v > 0 ? 2000000000 : v < 0 ? -2000000000 : 0;
    return int(v);
}

// Switching between window and full screen keeps the desktop's depth.
bool FullscreenChoiceOpen() { return vs.fullscreenBpp == vs.desktopBpp; }

// Compares the ratio in whole hundredths, cut off rather than rounded: 1920x1080 gives 192000 /
// 1080 = 177, hence 16:9. The long long factor keeps the product from overflowing for clamped cvar
// values. An unlisted ratio or a size of zero gives null, and the menu then shows no ratio.
const char* AspectName(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    switch (int(100LL * width / height)) {
    case 125: return "5:4";
    case 133: return "4:3";
    case 155: return "14:9";
    case 160: return "8:5";
    case 166: return "5:3";
    case 177: return "16:9";
    default: return nullptr;
    }
}

void ToggleFullscreen()
{
    Menu_Sound("misc/menu3.wav");
    Cbuf_AddText("toggle vid_fullscreen\n");
}

// LEFTARROW and RIGHTARROW: a step through the listed values.
void Change(int step)
{
    // The depth, test and apply rows have no value to step through, so the arrow keys do nothing
    // there and make no sound.
    switch (cursor) {
    case kMode:
        Menu_Sound("misc/menu3.wav");
        VID_StepResolution(step);
        break;
    case kRate:
        Menu_Sound("misc/menu3.wav");
        VID_StepRefreshRate(step);
        break;
    case kFullscreen:
        if (FullscreenChoiceOpen())
            ToggleFullscreen();
        break;
    }
}

// ENTER on the selected row. The sound comes from menu_enterSound, which is why the full-screen
// case queues its command itself instead of calling ToggleFullscreen, which plays a sound of its
// own.
void Choose()
{
    menu_enterSound = true;
    switch (cursor) {
    case kMode: VID_StepResolution(1); break;
    case kDepth:
        // The answer is ignored; the question box only serves to show the text.
        Menu_AskYesNo("Colordepth (bits per pixel) must be set\nusing -bpp 16 or -bpp 32 from the\ncommand "
                      "line.\n\nPress Y or N to continue.");
        break;
    case kRate: VID_StepRefreshRate(1); break;
    case kFullscreen:
        if (FullscreenChoiceOpen())
            Cbuf_AddText("toggle vid_fullscreen\n");
        else
            Menu_AskYesNo("Changing between fullscreen and\nwindowed mode is not available\nbecause your color "
                          "depth does\nnot match the desktop.\n\nRemove -bpp from your command line\nto have "
                          "this available.\n\nPress Y or N to continue.");
        break;
    case kTest: Cbuf_AddText("vid_test\n"); break;
    case kApply: Cbuf_AddText("vid_restart\n"); break;
    }
}

}  // namespace

void VID_MenuEnter()
{
    // Without a window (a dedicated server) there is nothing to choose.
    if (!vs.initialised)
        return;
    Menu_Open(m_video);
    // The cvars must hold the current mode before the rates are collected, since the rates listed
    // are those of the size in vid_width and vid_height.
    VID_SyncModeCvars();
    VID_CollectRefreshRates();
}

void VID_MenuDraw()
{
    Menu_DrawTitle("gfx/p_option.lmp", true);
    const char* title = "Video Options";
    // Centred on a 320-wide screen with 8-pixel characters: 13 characters take 104, so the title
    // starts at 108.
    Menu_PrintWhite((320 - 8 * int(strlen(title))) / 2, 32, title);
    for (int row = 0; row < kRows; row++)
        Menu_PrintAlternate(16, kRowY[row], kLabels[row]);

    char text[64];
    // Size, rate and full screen are read from the cvars, so the menu shows the pending choice,
    // which may differ from the mode in use.
    int width = CvarInt("vid_width"), height = CvarInt("vid_height");
    snprintf(text, sizeof text, "%ix%i", width, height);
    Menu_PrintAlternate(184, kRowY[kMode], text);
    if (const char* aspect = AspectName(width, height))
        Menu_PrintWhite(264, kRowY[kMode], aspect);
    snprintf(text, sizeof text, "%i [locked]", vs.fullscreenBpp);
    Menu_PrintAlternate(184, kRowY[kDepth], text);
    snprintf(text, sizeof text, "%i Hz", CvarInt("vid_refreshrate"));
    Menu_PrintAlternate(184, kRowY[kRate], text);
    bool on = Cvar_VariableValue("vid_fullscreen") != 0;
    if (FullscreenChoiceOpen()) {
        Menu_DrawCheckbox(184, kRowY[kFullscreen], on);
    } else {
        snprintf(text, sizeof text, "%s [locked]", on ? "on" : "off");
        Menu_PrintAlternate(184, kRowY[kFullscreen], text);
    }
    Menu_DrawCharacter(168, kRowY[cursor], Menu_ListCursor());
}

void VID_MenuKey(int key)
{
    switch (key) {
    case K_ESCAPE:
        // What was chosen but not applied is dropped.
        VID_SyncModeCvars();
        Menu_Sound("misc/menu1.wav");
        Menu_Options_f();
        break;
    case K_UPARROW: Menu_Step(&cursor, -1, kRows); break;
    case K_DOWNARROW: Menu_Step(&cursor, 1, kRows); break;
    case K_LEFTARROW: Change(-1); break;
    case K_RIGHTARROW: Change(1); break;
    case K_ENTER: Choose(); break;
    }
}
