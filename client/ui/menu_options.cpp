// The options menu, the preferences ("Advanced Settings") and the key-binding menu. Every
// change goes through a console variable or a queued command, so the configuration keeps it.
#include "client/audio/cd_audio.h"
#include "client/input/in_win.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "client/ui/menu.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/variant.h"
#include "client/video_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Rows run from 0 to 16. The same numbers serve as positions in kOptionLabels and as case labels
// in Options_Change, Menu_Options_Draw and Menu_Options_Key, so inserting a row means renumbering
// them together.
constexpr int kOptionRows = 17;
constexpr int kRowVideo = 15;
constexpr int kRowUseMouse = 16;

// The cursors outlive their menus, so reopening a menu returns to the row last used. prefsCursor
// starts at 2 because preference rows 0 and 1 hold a heading and a blank line.
int optionsCursor;
int prefsCursor = 2;
int keysCursor;
// While this is set, Menu_Keys_Key treats the next key press as the new binding instead of as
// navigation.
bool waitingForKey;

float Value(const char* name) { return Cvar_VariableValue(name); }
void SetValue(const char* name, float value) { Cvar_SetValue(name, value); }
// Any nonzero value counts as on, so 0.3 toggles to 0 and then to 1, not back to 0.3. Variables
// whose "on" value is not 1 need their own code, as ambient_level has in Prefs_Change.
void Toggle(const char* name) { Cvar_Set(name, Value(name) ? "0" : "1"); }
// The limits apply to the result, so a value set outside them from the console is pulled back by
// the first step: fov 130 stepped left gives 129, which is stored as 110.
void Clamped(const char* name, float value, float low, float high) { SetValue(name, std::clamp(value, low, high)); }

bool Soft() { return ks_variant && Variant_IsSoft(); }

// Only a plain window offers "Use Mouse".
bool PlainWindow() { return ks_video.VID_IsFullscreen && !ks_video.VID_IsFullscreen(); }
bool VideoMenuInstalled() { return ks_video.VID_MenuEnter || ks_video.VID_MenuDraw; }
bool StartedWindowed() { return !Soft() && (COM_CheckParm("-window") || COM_CheckParm("-fullwindow")); }
// "-gamma" takes the device ramp away; gamma through the palette or the GL layer's own ramp
// stays adjustable.
bool BrightnessAllowed() { return Soft() || ks_video.VID_SetLayerGamma || !COM_CheckParm("-gamma"); }

// ---- options ----

constexpr const char* kOptionLabels[kOptionRows] = {
    "    Customize controls", "         Go to console", "     Reset to defaults", "           Screen size",
    "         Field of view", "            Brightness", "           Mouse Speed", "      MP3 Music Volume",
    "          Sound Volume", "            Always Run", "            Mouse Look", "          Invert Mouse",
    "            Lookspring", "             MP3 Music", "     Advanced Settings", "         Video Options",
    "             Use Mouse",
};

// The four speeds change as a set, because the "Always Run" row has no variable of its own: its
// state is read back from cl_upspeed and cl_forwardspeed.
void SetRunSpeeds(float forward, float back, float side, float up)
{
    SetValue("cl_forwardspeed", forward);
    SetValue("cl_backspeed", back);
    SetValue("cl_sidespeed", side);
    SetValue("cl_upspeed", up);
}

// Steps the row under optionsCursor; d is 1 or -1. Rows that are plain actions (0 to 2, 14 and 15)
// have no case here, so the side arrows only make the sound on them.
void Options_Change(int d)
{
    Menu_Sound("misc/menu3.wav");
    switch (optionsCursor) {
    case 3: Clamped("viewsize", Value("viewsize") + 10 * d, 30, 120); break;
    case 4: Clamped("fov", Value("fov") + d, 90, 110); break;
    case 5:
        // The test comes before the change, so a locked gamma keeps its value. The question serves
        // only as a notice, and its answer is ignored.
        if (!BrightnessAllowed()) {
            Menu_AskYesNo("Brightness adjustment cannot\nbe done in-game if using the\n-gamma command line "
                          "parameter.\n\n\nRemove -gamma from your command\nline to use in-game brightness.\n\n"
                          "Press Y or N to continue.");
            break;
        }
        // A lower gamma is brighter, so stepping right subtracts. Ten steps of 0.05 cover the
        // range from 1 to 0.5, and the slider inverts it again: gamma 0.75 draws at (1 - 0.75) * 2
        // = 0.5.
        Clamped("gamma", Value("gamma") - 0.05f * d, 0.5f, 1);
        break;
    case 6: Clamped("sensitivity", Value("sensitivity") + d, 1, 21); break;
    case 7: Clamped("bgmvolume", Value("bgmvolume") + 0.1f * d, 0, 1); break;
    case 8: Clamped("volume", Value("volume") + 0.1f * d, 0, 1); break;
    case 9:
        // Cycles off (200), on (400), maximum (999) and back to off, whatever the sign of d.
        // cl_upspeed has to be tested first: at maximum cl_forwardspeed is above 200 too, and the
        // second test alone would take that for "on".
        if (Value("cl_upspeed") > 200)
            SetRunSpeeds(200, 200, 350, 200);
        else if (Value("cl_forwardspeed") > 200)
            SetRunSpeeds(999, 999, 999, 999);
        else
            SetRunSpeeds(400, 400, 350, 200);
        break;
    // The value is truncated before the test, so 0.5 counts as off and becomes 1.
    // Menu_Options_Draw truncates the same way, which keeps the checkbox in step.
    case 10: SetValue("freelook", int(Value("freelook")) ? 0 : 1); break;
    // Only the sign flips, so a pitch speed the player has tuned keeps its size: 0.022 becomes
    // -0.022. The checkbox shows a negative value as inverted.
    case 11: SetValue("m_pitch", -Value("m_pitch")); break;
    case 12: SetValue("lookspring", int(Value("lookspring")) ? 0 : 1); break;
    case 13:
        // At -1 the row is drawn as "[disabled]", and cd_enabled is left as it was.
        if (CDAudio_IsEnabled() != -1)
            SetValue("cd_enabled", Value("cd_enabled") ? 0 : 1);
        break;
    case kRowUseMouse: SetValue("_windowed_mouse", int(Value("_windowed_mouse")) ? 0 : 1); break;
    }
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

} // namespace

void Menu_Options_f()
{
    Menu_Open(m_options);
    // The remembered cursor may stand on "Use Mouse" from an earlier visit in a window. In
    // fullscreen that row is not drawn, so the cursor goes back to the top.
    if (optionsCursor == kRowUseMouse && !PlainWindow())
        optionsCursor = 0;
}

void Menu_Options_Draw()
{
    Menu_DrawTitle("gfx/p_option.lmp", true);
    for (int row = 0; row < kOptionRows; row++) {
        // The optional row is the last one, so leaving it out opens no gap in the list.
        if (row == kRowUseMouse && !PlainWindow())
            continue;
        int y = 32 + 8 * row;
        Menu_PrintAlternate(16, y, kOptionLabels[row]);
        switch (row) {
        // The sliders map each variable's range onto 0 to 1 and must match the limits in
        // Options_Change. For viewsize 30 to 120, a value of 75 gives 45 / 90 = 0.5.
        case 3: Menu_DrawSlider(220, y, (Value("viewsize") - 30) / 90); break;
        case 4: Menu_DrawSlider(220, y, (Value("fov") - 90) * 0.05f); break;
        case 5:
            if (BrightnessAllowed())
                Menu_DrawSlider(220, y, (1 - Value("gamma")) * 2);
            else
                Menu_PrintAlternate(220, y, "[locked]");
            break;
        case 6: Menu_DrawSlider(220, y, (Value("sensitivity") - 1) * 0.05f); break;
        case 7: Menu_DrawSlider(220, y, Value("bgmvolume")); break;
        case 8: Menu_DrawSlider(220, y, Value("volume")); break;
        case 9:
            // These tests must keep the order and thresholds used in Options_Change, or the text
            // would name a different state from the one the next key press leaves.
            Menu_PrintAlternate(220, y,
                       Value("cl_upspeed") > 200 ? "maximum" : Value("cl_forwardspeed") > 200 ? "on" : "off");
            break;
        case 10: Menu_DrawCheckbox(220, y, int(Value("freelook"))); break;
        case 11: Menu_DrawCheckbox(220, y, Value("m_pitch") < 0); break;
        case 12: Menu_DrawCheckbox(220, y, int(Value("lookspring"))); break;
        case 13:
            if (CDAudio_IsEnabled() == -1)
                Menu_PrintAlternate(220, y, "[disabled]");
            else
                Menu_DrawCheckbox(220, y, CDAudio_IsEnabled() == 1);
            break;
        case kRowVideo:
            if (StartedWindowed())
                Menu_PrintAlternate(220, y, "[locked]");
            break;
        case kRowUseMouse: Menu_DrawCheckbox(220, y, int(Value("_windowed_mouse"))); break;
        }
    }
    // The cursor uses the same 8-pixel row spacing as the labels; row 14 is at y = 32 + 112 = 144
    // in both.
    Menu_DrawCharacter(200, 32 + 8 * optionsCursor, Menu_ListCursor());
}

void Menu_Options_Key(int key)
{
    switch (key) {
    case K_ESCAPE: Menu_Main_f(); return;
    case K_ENTER:
        menu_enterSound = true;
        switch (optionsCursor) {
        case 0: Menu_Keys_f(); break;
        case 1:
            // The menu state is cleared before the console is toggled, so the toggle runs with no
            // menu active.
            menu_state = m_none;
            Con_ToggleConsole_f();
            break;
        case 2:
            // Nothing is reset without a yes. The commands are queued with resetall ahead of
            // default.cfg, so the defaults are applied on top of the reset values; in the other
            // order the reset would undo them.
            if (Menu_AskYesNo("Are you sure you want to reset\nall keys and settings?")) {
                Cbuf_AddText("resetall\n");
                Cbuf_AddText("exec default.cfg\n");
                Cmd_QueueDefaultAliases();
            }
            break;
        case 14: Menu_Preferences_f(); break;
        case kRowVideo:
            if (StartedWindowed())
                Menu_AskYesNo("Video options are disabled when\nusing the -window command\nline parameter.\n\n"
                              "Remove -window from your command\nline to enable in-game\nresolution changing.\n\n"
                              "Press Y or N to continue.");
            else
                Menu_Video_f();
            break;
        // Enter acts like the right arrow on the rows that hold a value, which are 3 to 13 and
        // "Use Mouse".
        default: Options_Change(1); break;
        }
        return;
    case K_LEFTARROW: Options_Change(-1); return;
    case K_RIGHTARROW: Options_Change(1); return;
    case K_UPARROW:
    case K_DOWNARROW: {
        bool up = key == K_UPARROW;
        Menu_Step(&optionsCursor, up ? -1 : 1, kOptionRows);
        // Rows this program or window cannot offer are stepped over.
        if (optionsCursor == kRowUseMouse && !PlainWindow())
            optionsCursor = up ? kRowVideo : 0;
        // This test has to follow the one for "Use Mouse", because that one can move the cursor
        // onto the video row. Going up onto a hidden row 16 leads to 15, and with no video menu
        // installed from there to 14.
        if (optionsCursor == kRowVideo && !VideoMenuInstalled())
            optionsCursor = up ? kRowVideo - 1 : 0;
        return;
    }
    }
}

// ---- preferences ----

namespace {

// Row numbers are also screen positions, y = 32 + 8 * row. The numbers missing between these
// limits (7 to 9 and 17) are the blank lines and the "interface" heading, which sits at y 96, row
// 8.
constexpr int kPrefFirst = 2;
constexpr int kPrefLast = 19;

// A null label marks a row without a setting, and the draw loop skips it. A new row needs cases
// here, in PrefValue and in Prefs_Change, and must lie outside the ranges that
// Menu_Preferences_Key steps over.
const char* PrefLabel(int row)
{
    switch (row) {
    case 2: return "     crosshair      ";
    case 3: return "     draw weapon    ";
    case 4: return "     weapon style   ";
    case 5: return "     view blends    ";
    case 6: return "     disable bobbing";
    case 10: return "     keypad binding ";
    case 11: return "     jump is moveup ";
    case 12: return "     ambient sound  ";
    case 13: return "     vsync          ";
    case 14: return "     max frames/sec ";
    case 15: return "     show framerate ";
    case 16: return "     console width  ";
    case 18: return "     directinput mouse ";
    case 19: return "     keyboard automap";
    }
    return nullptr;
}

// 0 off, 1 on, 2 centered.
int CrosshairState() { return !Value("crosshair") ? 0 : Value("cl_crosshaircentered") ? 2 : 1; }
// 0 off, 1 always, 2 on.
int WeaponState() { return !Value("r_drawviewmodel") ? 0 : Value("gl_ringalpha") >= 1 ? 2 : 1; }

const char* MaxFpsText()
{
    // A fractional value must not pass for a preset: 72.5 truncates to 72, differs from it, and is
    // switched on as 0, which ends in "custom".
    switch (int v = int(Value("ks_maxfps")); Value("ks_maxfps") == v ? v : 0) {
    case 72: return "72 fps";
    case 120: return "120 fps";
    case 200: return "200 fps";
    case 250: return "250 fps";
    }
    return "custom";
}

const char* ConsizeText()
{
    float v = Value("vid_consize");
    return v == 0 ? "100%" : v == 1 ? "50%" : v == 2 ? "640 width" : v == -1 ? "auto" : "custom";
}

// Shows whether the device is really acquired, not what m_directinput asks for. "[locked: err]"
// therefore means that -dinput was given but the mouse is not acquired.
const char* DirectInputText()
{
    bool locked = COM_CheckParm("-dinput");
    if (Input_DirectInputAcquired())
        return locked ? "[locked: on]" : "on";
    return locked ? "[locked: err]" : "off";
}

const char* PrefValue(int row)
{
    switch (row) {
    // The array is a temporary, but the pointer picked from it refers to a string literal, so it
    // stays valid after the return. The state must be within 0 to 2.
    case 2: return (const char*[]){"off", "on", "centered"}[CrosshairState()];
    case 3:
        if (Soft())
            return OnOff(Value("r_drawviewmodel"));
        return (const char*[]){"off", "always", "on"}[WeaponState()];
    case 4: return Value("r_truegunangle") ? "hollowmere" : "classic";
    // ks_suitblend stands for the whole group of blend variables. Prefs_Change writes 1 or 0.3 to
    // it, so the threshold of 1 separates the two styles.
    case 5: return Value("ks_suitblend") >= 1 ? "classic" : "deathmatch";
    // The words are swapped because the row is labelled "disable bobbing": a zero cl_rollangle
    // means that the disabling is on.
    case 6: return Value("cl_rollangle") ? "off" : "on";
    case 10: return OnOff(Value("cl_keypad"));
    case 11: return OnOff(Value("ks_moveup"));
    case 12: return OnOff(Value("ambient_level"));
    case 13: return Soft() ? "[driver set]" : OnOff(Value("vid_vsync"));
    case 14: return MaxFpsText();
    case 15: return OnOff(Value("ks_drawfps"));
    case 16: return Soft() ? "n/a" : ConsizeText();
    case 18: return DirectInputText();
    case 19: return OnOff(Key_UsesKeymap());
    }
    return "";
}

void SetAll(const char* const* names, int count, const char* value)
{
    for (int i = 0; i < count; i++)
        Cvar_Set(names[i], value);
}

// The sign of d matters only for the crosshair, the weapon outside the software build, the frame
// limit and the console width. The other rows have two states, so both directions do the same.
void Prefs_Change(int d)
{
    Menu_Sound("misc/menu3.wav");
    switch (prefsCursor) {
    case 2: {
        // Adding 3 keeps the remainder from going negative: from state 0, a step left gives (0 - 1
        // + 3) % 3 = 2.
        int s = (CrosshairState() + d + 3) % 3;
        Cvar_Set("crosshair", s ? "1" : "0");
        Cvar_Set("cl_crosshaircentered", s == 2 ? "1" : "0");
        break;
    }
    case 3: {
        if (Soft()) {
            Toggle("r_drawviewmodel");
            break;
        }
        int s = (WeaponState() + d + 3) % 3;
        Cvar_Set("r_drawviewmodel", s ? "1" : "0");
        // State 1 is told from state 2 only by an alpha below 1, so WeaponState reads back exactly
        // what is written here.
        Cvar_Set("gl_ringalpha", s == 1 ? "0.4" : "1");
        break;
    }
    case 4: Toggle("r_truegunangle"); break;
    case 5: {
        static const char* const offs[] = {"r_waterwarp", "ks_ringblend"};
        static const char* const blends[] = {"ks_quadblend", "ks_pentblend", "ks_suitblend", "ks_waterblend"};
        // Names the style in force before the change, so the values written below belong to the
        // other one: from classic, the blends go to 0.3 and the two other variables to 0.
        bool classic = Value("ks_suitblend") >= 1;
        SetAll(offs, 2, classic ? "0" : "1");
        SetAll(blends, 4, classic ? "0.3" : "1");
        break;
    }
    case 6: {
        static const char* const names[] = {"v_kickpitch", "v_kickroll", "v_kicktime", "cl_bob",
                                            "cl_bobcycle", "cl_bobup",   "cl_rollangle"};
        static const char* const on[] = {"0.6", "0.6", "0.5", "0.02", "0.6", "0.5", "2"};
        // cl_rollangle alone decides the direction for the seven variables, which are paired with
        // their values by index. Switching bobbing back on writes these fixed values, not the
        // player's earlier ones.
        bool still = !Value("cl_rollangle");
        for (int i = 0; i < 7; i++)
            Cvar_Set(names[i], still ? on[i] : "0");
        break;
    }
    case 10: Toggle("cl_keypad"); break;
    case 11: Toggle("ks_moveup"); break;
    case 12: Cvar_Set("ambient_level", Value("ambient_level") ? "0" : "0.3"); break;
    case 13:
        if (!Soft())
            Toggle("vid_vsync");
        break;
    case 14: {
        float v = Value("ks_maxfps");
        const char* next;
        // Ranges are compared instead of exact presets, so a custom limit also finds a next step:
        // 100 goes to 200 on the right and to 72 on the left.
        if (d > 0)
            next = v <= 72 ? "120" : v <= 120 ? "200" : v <= 200 ? "250" : "72";
        else
            next = v <= 72 ? "250" : v <= 120 ? "72" : v <= 200 ? "120" : "200";
        Cvar_Set("ks_maxfps", next);
        break;
    }
    case 15: Toggle("ks_drawfps"); break;
    case 16: {
        if (Soft())
            break;
        // The choices -1, 0, 1 and 2 form a ring. The clamp leaves room for one step past either
        // end, and the tests below turn 3 into -1 and -2 into 2.
        int v = int(std::clamp(Value("vid_consize") + d, -2.0f, 3.0f));
        if (v == 3)
            v = -1;
        else if (v == -2)
            v = 2;
        SetValue("vid_consize", float(v));
        break;
    }
    case 18:
        if (COM_CheckParm("-dinput"))
            Menu_AskYesNo("DirectInput is locked because the\n-dinput command line parameter\nwas used.\n\n"
                          "Press Y or N to continue.");
        else
            Toggle("m_directinput");
        break;
    case 19: Toggle("in_keymap"); break;
    }
}

// Characters are 8 pixels wide on a 320-pixel menu: "view setup" has 10, so it starts at (320 -
// 80) / 2 = 120.
void CenteredWhite(int y, const char* text) { Menu_PrintWhite((320 - 8 * int(strlen(text))) / 2, y, text); }

} // namespace

void Menu_Preferences_f() { Menu_Open(m_preferences); }

void Menu_Preferences_Draw()
{
    Menu_DrawTitle("gfx/p_option.lmp", true);
    CenteredWhite(32, "view setup");
    CenteredWhite(96, "interface");
    for (int row = kPrefFirst; row <= kPrefLast; row++) {
        if (const char* label = PrefLabel(row)) {
            Menu_PrintAlternate(16, 32 + 8 * row, label);
            Menu_PrintAlternate(220, 32 + 8 * row, PrefValue(row));
        }
    }
    Menu_DrawCharacter(200, 32 + 8 * prefsCursor, Menu_ListCursor());
}

void Menu_Preferences_Key(int key)
{
    // Remembers the direction for the checks after the switch, which need it to leave a gap on the
    // far side: up from row 10 reaches 9 and lands on 6, down from 6 reaches 7 and lands on 10.
    bool up = false;
    switch (key) {
    case K_ESCAPE: Menu_Options_f(); return;
    case K_ENTER:
        menu_enterSound = true;
        Prefs_Change(1);
        break;
    case K_LEFTARROW: Prefs_Change(-1); break;
    case K_RIGHTARROW: Prefs_Change(1); break;
    case K_UPARROW:
        up = true;
        Menu_Sound("misc/menu1.wav");
        if (--prefsCursor < kPrefFirst)
            prefsCursor = kPrefLast;
        break;
    case K_DOWNARROW:
        Menu_Sound("misc/menu1.wav");
        if (++prefsCursor > kPrefLast)
            prefsCursor = kPrefFirst;
        break;
    }
    // Headings and blank rows are stepped over.
    if (prefsCursor <= 1)
        prefsCursor = up ? kPrefLast : kPrefFirst;
    else if (prefsCursor >= 7 && prefsCursor <= 9)
        prefsCursor = up ? 6 : 10;
    else if (prefsCursor == 17)
        prefsCursor = up ? 16 : 18;
}

// ---- key bindings ----

namespace {

// The command is the text that gets bound and searched for; the description is only displayed.
struct KeyAction {
    const char* command;
    const char* description;
};

constexpr KeyAction kActions[] = {
    {"+attack", "attack"},          {"+jump", "jump"},
    {"+forward", "move forward"},   {"+back", "move back"},
    {"+moveleft", "move left"},     {"+moveright", "move right"},
    {"+moveup", "swim up"},         {"+movedown", "swim down"},
    {"impulse 10", "change weapon"}, {"+speed", "run"},
    {"+left", "turn left"},         {"+right", "turn right"},
    {"+lookup", "look up"},         {"+lookdown", "look down"},
    {"+mlook", "mouse look"},       {"+klook", "keyboard look"},
    {"+strafe", "sidestep"},        {"centerview", "center view"},
};
// Taken from the table, so a new action is drawn and reachable without further changes. The
// present 18 end at y = 48 + 8 * 17 = 184.
constexpr int kActionCount = int(std::size(kActions));

// Compares only the length of the command, so a binding that starts with it and goes on, such as
// "+attack; wait", counts as bound to it. A key without a binding may be null.
bool BoundTo(int key, const char* command)
{
    const char* b = key_bindings[key];
    return b && !strncmp(b, command, strlen(command));
}

// The first two keys bound to the command; -1 where there are fewer.
void FindKeysForCommand(const char* command, int keys[2])
{
    // Both slots start at -1 and fill in order, so a second key that is not -1 means there are at
    // least two.
    keys[0] = keys[1] = -1;
    int count = 0;
    for (int k = 0; k < KEY_COUNT && count < 2; k++)
        if (BoundTo(k, command))
            keys[count++] = k;
}

// Clears every matching key, including those beyond the two that the menu shows.
void UnbindCommand(const char* command)
{
    for (int k = 0; k < KEY_COUNT; k++)
        if (BoundTo(k, command))
            Key_SetBinding(k, "");
}

} // namespace

void Menu_Keys_f() { Menu_Open(m_keys); }

void Menu_Keys_Draw()
{
    Menu_DrawTitle("gfx/ttl_cstm.lmp", false);
    if (waitingForKey)
        Menu_PrintAlternate(12, 32, "Press a key or button for this action");
    else
        Menu_PrintAlternate(18, 32, "Enter to change, backspace to clear");
    for (int i = 0; i < kActionCount; i++) {
        int y = 48 + 8 * i;
        Menu_PrintAlternate(16, y, kActions[i].description);
        int keys[2];
        FindKeysForCommand(kActions[i].command, keys);
        if (keys[0] == -1) {
            Menu_PrintAlternate(140, y, "???");
            continue;
        }
        const char* name = Key_NumberToName(keys[0]);
        Menu_PrintAlternate(140, y, name);
        int len = int(strlen(name));
        if (keys[1] != -1) {
            // One blank character stands on each side of "or". After a five-letter name, which
            // ends at 180, "or" is at 188 and the second name at 212.
            Menu_PrintAlternate(148 + 8 * len, y, "or");
            Menu_PrintAlternate(172 + 8 * len, y, Key_NumberToName(keys[1]));
        }
    }
    Menu_DrawCharacter(130, 48 + 8 * keysCursor, waitingForKey ? '=' : Menu_ListCursor());
}

void Menu_Keys_Key(int key)
{
    const char* command = kActions[keysCursor].command;
    if (waitingForKey) {
        Menu_Sound("misc/menu1.wav");
        // Cleared before the key is looked at, so a cancelled press also ends the wait.
        waitingForKey = false;
        // Escape and the backquote cancel instead of being bound. The typed character is checked
        // as well as the key code, since a layout may produce a backquote from another key.
        if (key != K_ESCAPE && key != '`' && menu_keyCharacter != '`') {
            char text[128];
            // Builds a console line such as bind "SPACE" "+jump", so the change takes the same
            // path as a typed command.
            snprintf(text, sizeof text, "bind \"%s\" \"%s\"\n", Key_NumberToName(key), command);
            Cbuf_InsertText(text);
        }
        return;
    }
    switch (key) {
    case K_ESCAPE: Menu_Options_f(); break;
    case K_UPARROW:
    case K_LEFTARROW: Menu_Step(&keysCursor, -1, kActionCount); break;
    case K_DOWNARROW:
    case K_RIGHTARROW: Menu_Step(&keysCursor, 1, kActionCount); break;
    case K_ENTER: {
        Menu_Sound("misc/menu2.wav");
        int keys[2];
        FindKeysForCommand(command, keys);
        // The list shows two keys per action, so an action that already has two is cleared before
        // a new one is added, while a single key is kept beside it. This happens before the new
        // key is pressed, so cancelling does not bring the old keys back.
        if (keys[1] != -1)
            UnbindCommand(command);
        waitingForKey = true;
        break;
    }
    case K_BACKSPACE:
    case K_DEL:
        Menu_Sound("misc/menu2.wav");
        UnbindCommand(command);
        break;
    }
}
