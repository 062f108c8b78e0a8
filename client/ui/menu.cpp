// The menu framework (state, dispatch, drawing, colour translation, the menu commands)
// and the main, single-player, load, save, help and quit menus.
#include "client/ui/menu.h"

#include "client/audio/snd_dma.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/variant.h"
#include "core/version.h"
#include "server/net/net.h"
#include "server/sv/server.h"
#include "client/video_layer.h"
#include "client/ui/draw2d.h"
#include "client/screen_layer.h"

#include <cstdio>
#include <cstring>
#include <iterator>

// Runs the menus as a small state machine: menu_state names the current screen, and the kStates
// table maps it to a draw and a key function. Menu_Draw draws the current screen while key_dest is
// key_menu; Menu_Keydown passes a key to the same state's handler, which moves a cursor, opens
// another screen or queues console commands. Screens are entered through Menu_Open, which sets
// key_dest and menu_state together, and left through Menu_Close. Drawing goes through hook tables
// whose entries may be null, and x coordinates are given for a 320-wide page that MenuX centres.
int32_t menu_state;
// A request, not a sound: Menu_Draw plays the enter sound after drawing the screen and then clears
// the flag, so setting it twice before a draw still gives one sound.
bool menu_enterSound;
int menu_keyCharacter;
MenuScreen menu_screen;
// Armed before a connection attempt so that ConnectFailed brings the player back to
// menu_returnState; it works once, as ConnectFailed clears it.
bool menu_returnOnError;
int32_t menu_returnState;
char menu_returnReason[32];
// Palette remap passed along by Menu_DrawTranslatedPic. It is all zeros until
// Menu_BuildTranslation fills it, so build it before drawing a translated picture.
uint8_t menu_translationTable[256];

namespace {

constexpr int kSaveSlots = 12;
constexpr int kSlotTextSize = 40;
// Page 0 is the about text and pages 1 to 6 show gfx/help0.lmp to gfx/help5.lmp, so adding a
// picture means raising this count.
constexpr int kHelpPages = 7;

// Set by Quit_Draw just before it calls Menu_Draw again; tells that inner call to skip the
// background and fade, which the outer call has already drawn.
bool recursiveDraw;
// cls.demonum as it stood before the main menu was opened from outside the menus; Main_Key puts it
// back on escape.
int savedDemoNum;

int mainCursor;
int singleCursor;
int loadCursor;  // the load and save menus share it
int helpPage;

// The screen the quit prompt was opened over. It has a meaning only while quitWasInMenus is true,
// when it is both drawn beneath the prompt and returned to on "no".
int quitPrevState;
bool quitWasInMenus;

char slotText[kSaveSlots][kSlotTextSize];
bool slotLoadable[kSaveSlots];


// Centres the 320-wide page: at width 640 the offset is 160, so x 16 lands on 176. Rows are not
// shifted, which leaves the menu at the top of a taller screen.
int MenuX(int x) { return x + ((menu_screen.width - 320) >> 1); }

// ---- main menu ----

void Main_Draw()
{
    Menu_DrawEntries("gfx/ttl_main.lmp", "gfx/mainmenu.lmp", mainCursor);
}

void Main_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
        // Menu_Close does not touch the demo number, so it is restored here. The demo loop resumes
        // only if there was one (not -1) and no demo is playing and no connection is up.
        Menu_Close();
        cls.demonum = savedDemoNum;
        if (cls.demonum != -1 && !cls.demoplayback && cls.state != ca_connected)
            CL_NextDemo();
        break;
    // The count must match the cases under K_ENTER and the rows in the entries picture; a new
    // entry needs all three changed.
    case K_DOWNARROW: Menu_Step(&mainCursor, 1, 5); break;
    case K_UPARROW: Menu_Step(&mainCursor, -1, 5); break;
    case K_ENTER:
        menu_enterSound = true;
        switch (mainCursor) {
        case 0: Menu_SinglePlayer_f(); break;
        case 1: Menu_MultiPlayer_f(); break;
        case 2: Menu_Options_f(); break;
        case 3: Menu_Help_f(); break;
        case 4: Menu_Quit_f(); break;
        }
        break;
    }
}

// ---- single player ----

void SinglePlayer_Draw()
{
    Menu_DrawEntries("gfx/ttl_sgl.lmp", "gfx/sp_menu.lmp", singleCursor);
}

void SinglePlayer_Key(int key)
{
    switch (key) {
    case K_ESCAPE: Menu_Main_f(); break;
    case K_DOWNARROW: Menu_Step(&singleCursor, 1, 3); break;
    case K_UPARROW: Menu_Step(&singleCursor, -1, 3); break;
    case K_ENTER:
        menu_enterSound = true;
        switch (singleCursor) {
        case 0:
            // Asks only when a running game would be lost. On "no" the break leaves key_dest
            // alone, so the menu stays open.
            if (sv.active && !Menu_AskYesNo("Are you sure you want to\nstart a new game?\n"))
                break;
            // Leaves the menu by key_dest alone; menu_state keeps m_singleplayer, but Menu_Draw
            // tests key_dest as well and draws nothing.
            key_dest = key_game;
            if (sv.active)
                Cbuf_AddText("disconnect\n");
            // The commands are queued text and run in this order: the old game ends first, then
            // the player limit is set, then the map starts.
            Cbuf_AddText("maxplayers 1\n");
            Cbuf_AddText("map start\n");
            break;
        case 1: Menu_Load_f(); break;
        case 2: Menu_Save_f(); break;
        }
        break;
    }
}

// ---- load and save ----

// The slot's comment: the token after the version line, its first characters, '_' as blanks.
void ReadSlot(int slot, char* text, bool* loadable)
{
    // The defaults are written first, so a file that cannot be opened leaves the slot marked
    // unused and not loadable.
    snprintf(text, kSlotTextSize, "%s", "--- UNUSED SLOT ---");
    *loadable = false;
    char name[MAX_OSPATH + 16];
    snprintf(name, sizeof name, "%s/s%i.sav", com_gamedir, slot);
    FILE* f = fopen(name, "rb");
    if (!f)
        return;
    char head[256];
    // Reads at most 255 bytes, which leaves room for the terminator that the string scans below
    // depend on. A short or empty file is fine, as n gives the real length.
    size_t n = fread(head, 1, sizeof head - 1, f);
    fclose(f);
    head[n] = 0;
    const char* p = strchr(head, '\n');
    // Without a line break p points at the terminator, so the text comes out empty, yet the slot
    // still counts as loadable because the file exists.
    p = p ? p + 1 : head + n;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    int len = 0;
    // Stops at 39 characters, the end of the data or the first blank. A file starting "5", a line
    // break and "the_hall_3/20" shows as "the hall 3/20".
    while (len < kSlotTextSize - 1 && p[len] && p[len] != ' ' && p[len] != '\t' && p[len] != '\r' && p[len] != '\n') {
        text[len] = p[len] == '_' ? ' ' : p[len];
        len++;
    }
    text[len] = 0;
    *loadable = true;
}

// Run whenever the load or save menu opens, so the list shows the files as they were at that
// moment; it is not refreshed while the menu stays open.
void ScanSaves()
{
    for (int i = 0; i < kSaveSlots; i++)
        ReadSlot(i, slotText[i], &slotLoadable[i]);
}

void SlotList_Draw(const char* title)
{
    Menu_DrawTitle(title, false);
    for (int i = 0; i < kSaveSlots; i++)
        Menu_PrintAlternate(16, 32 + 8 * i, slotText[i]);
    // The cursor stands one character left of the text, on the slot's 8-pixel row: slot 3 is at y
    // 56.
    Menu_DrawCharacter(8, 32 + 8 * loadCursor, Menu_ListCursor());
}

// The keys both slot lists share; true when the key was one of them.
bool SlotList_Key(int key)
{
    switch (key) {
    case K_ESCAPE: Menu_SinglePlayer_f(); return true;
    case K_UPARROW:
    case K_LEFTARROW: Menu_Step(&loadCursor, -1, kSaveSlots); return true;
    case K_DOWNARROW:
    case K_RIGHTARROW: Menu_Step(&loadCursor, 1, kSaveSlots); return true;
    }
    return false;
}

void Load_Key(int key)
{
    // SlotList_Key comes first because it acts on the key as well as testing it; what remains is
    // handled only if it is enter.
    if (SlotList_Key(key) || key != K_ENTER)
        return;
    Menu_Sound("misc/menu2.wav");
    // An unused slot gives the sound but keeps the menu open.
    if (!slotLoadable[loadCursor])
        return;
    Menu_Close();
    if (ks_screen.SCR_ShowLoadingPlaque)
        ks_screen.SCR_ShowLoadingPlaque();
    char text[32];
    // Uses the same s-number stem as ReadSlot, so the file loaded is the one whose comment was
    // shown.
    snprintf(text, sizeof text, "load s%i\n", loadCursor);
    Cbuf_AddText(text);
}

void Save_Key(int key)
{
    // Unlike Load_Key there is no slotLoadable test: an unused slot is a valid target, and an
    // occupied one is taken without asking.
    if (SlotList_Key(key) || key != K_ENTER)
        return;
    Menu_Close();
    char text[32];
    snprintf(text, sizeof text, "save s%i\n", loadCursor);
    Cbuf_AddText(text);
}

// ---- help and about ----

struct CreditLine {
    const char* text;
    bool alternate;
};

// Picks the character set: alternate lines go through Menu_PrintAlternate, which adds 128 to the
// codes, and the others are printed as they are.
void PrintCredit(int x, int y, const CreditLine& c)
{
    if (c.alternate)
        Menu_PrintAlternate(x, y, c.text);
    else
        Menu_PrintWhite(x, y, c.text);
}

constexpr CreditLine kAboutLines[] = {
    {"  Engine programming", false},   {"    The Kestrane developers", true},
    {"  Game data", false},            {"    Generated by the project's", true},
    {"    own tools", true},
};

void Help_Draw()
{
    if (helpPage > 0) {
        char name[32];
        // The about page takes index 0, so page 1 shows picture 0.
        snprintf(name, sizeof name, "gfx/help%i.lmp", helpPage - 1);
        Menu_DrawPic(0, 0, Menu_CachePic(name));
        return;
    }
    Menu_DrawTextBox(16, 16, 34, 16);
    char line[96];
    snprintf(line, sizeof line, "     %s version %s", KS_PROGRAM_NAME, KS_VERSION_STRING);
    Menu_PrintWhite(32, 48, line);
    int y = 64;
    for (const CreditLine& c : kAboutLines) {
        PrintCredit(32, y, c);
        y += 8;
    }
    Menu_PrintAlternate(32, 136, "<-- Previous            Next -->");
    // Six frames at eight a second. The left dot shows f + 1, running 1 to 6; the right one runs
    // backwards, so f = 1 gives frames 2 and 6, f = 5 gives 6 and 2, and both show 1 at f = 0.
    int f = int(host_clock.realtime * 8) % 6;
    char dot[32];
    snprintf(dot, sizeof dot, "gfx/menudot%i.lmp", f + 1);
    Menu_DrawTransPic(48, 40, Menu_CachePic(dot));
    snprintf(dot, sizeof dot, "gfx/menudot%i.lmp", f == 0 ? 1 : 7 - f);
    Menu_DrawTransPic(248, 40, Menu_CachePic(dot));
}

void Help_Key(int key)
{
    switch (key) {
    case K_ESCAPE: Menu_Main_f(); break;
    case K_UPARROW:
    case K_RIGHTARROW:
        menu_enterSound = true;
        helpPage = (helpPage + 1) % kHelpPages;
        break;
    case K_DOWNARROW:
    case K_LEFTARROW:
        menu_enterSound = true;
        // Adding kHelpPages - 1 steps back without going negative: from page 0, 6 % 7 gives page
        // 6.
        helpPage = (helpPage + kHelpPages - 1) % kHelpPages;
        break;
    }
}

// ---- quit ----

constexpr CreditLine kQuitLines[] = {
    {"  Kestrane", false},
    {"  Engine", false},
    {"    The Kestrane developers", true},
    {"  Renderers", false},
    {"    GL, Direct3D and software", true},
    {"  Network and server", false},
    {"    The Kestrane developers", true},
    {"  Game logic", false},
    {"    Assembled from readable", true},
    {"    source by our own tools", true},
    {"  Game data", false},
    {"    Pictures, sounds, models", true},
    {"    and maps, all generated", true},
    {"  Testing", false},
    {"    Everyone who played it", true},
    {"", false},
    {"  Thank you for playing.", false},
    {"", false},
    {"", false},
    {"", false},
    {"    Press y to exit", false},
};
// Ties the text to the box in Quit_Draw: with 21 lines the last one stands at y 180, above the
// bottom border at 192.
static_assert(std::size(kQuitLines) == 21);

void Quit_Draw()
{
    // Draws the screen beneath by switching menu_state for the length of a nested Menu_Draw. The
    // state must be set back to m_quit afterwards, or the next key would go to the screen beneath.
    if (quitWasInMenus) {
        menu_state = quitPrevState;
        recursiveDraw = true;
        Menu_Draw();
        menu_state = m_quit;
    }
    Menu_DrawTextBox(0, 0, 38, 23);
    int y = 12;
    for (const CreditLine& c : kQuitLines) {
        PrintCredit(16, y, c);
        // The first line is a heading at y 12; the second skips to 28, leaving a blank row, and
        // the rest follow 8 apart.
        y = y == 12 ? 28 : y + 8;
    }
}

void Quit_Key(int key)
{
    switch (key) {
    case K_ESCAPE:
    case 'n':
    case 'N':
        if (quitWasInMenus) {
            // key_dest is still key_menu here, so restoring the state is enough. When the prompt
            // was opened from the game or console, Menu_Close goes to the game instead.
            menu_state = quitPrevState;
            menu_enterSound = true;
        } else {
            Menu_Close();
        }
        break;
    case 'y':
    case 'Y':
        key_dest = key_console;
        if (cl_hooks.quit)
            cl_hooks.quit();
        break;
    }
}

void Video_Draw()
{
    if (ks_video.VID_MenuDraw)
        ks_video.VID_MenuDraw();
}

// Without a video menu any key leaves the state, so it can never trap the player.
void Video_Key(int key)
{
    if (ks_video.VID_MenuKey)
        ks_video.VID_MenuKey(key);
    else
        Menu_Options_f();
}

// Ties a state to its functions. draw must be set, since Menu_Draw calls it unchecked; key may be
// null for a screen that ignores keys.
struct StateHandlers {
    int32_t state;
    void (*draw)();
    void (*key)(int key);
};

constexpr StateHandlers kStates[] = {
    {m_main, Main_Draw, Main_Key},
    {m_singleplayer, SinglePlayer_Draw, SinglePlayer_Key},
    {m_load, [] { SlotList_Draw("gfx/p_load.lmp"); }, Load_Key},
    {m_save, [] { SlotList_Draw("gfx/p_save.lmp"); }, Save_Key},
    {m_multiplayer, Menu_MultiPlayer_Draw, Menu_MultiPlayer_Key},
    {m_setup, Menu_Setup_Draw, Menu_Setup_Key},
    {m_net, Menu_Net_Draw, Menu_Net_Key},
    {m_options, Menu_Options_Draw, Menu_Options_Key},
    {m_video, Video_Draw, Video_Key},
    {m_keys, Menu_Keys_Draw, Menu_Keys_Key},
    {m_help, Help_Draw, Help_Key},
    {m_quit, Quit_Draw, Quit_Key},
    {m_lanconfig, Menu_LanConfig_Draw, Menu_LanConfig_Key},
    {m_gameoptions, Menu_GameOptions_Draw, Menu_GameOptions_Key},
    {m_search, Menu_Search_Draw, nullptr},  // the search takes no keys
    {m_slist, Menu_ServerList_Draw, Menu_ServerList_Key},
    {m_preferences, Menu_Preferences_Draw, Menu_Preferences_Key},
    {m_namemaker, Menu_NameMaker_Draw, Menu_NameMaker_Key},
};

// Returns null for a state with no row, such as m_none; both callers test for that. A new screen
// does nothing until it has a row in kStates.
const StateHandlers* Handlers(int32_t state)
{
    for (const StateHandlers& h : kStates)
        if (h.state == state)
            return &h;
    return nullptr;
}

// One sound mix while the frame is long, outside the frame-buffer lock.
void ExtraSoundUpdate()
{
    if (ks_video.VID_ReleaseFrameBuffer)
        ks_video.VID_ReleaseFrameBuffer();
    S_ExtraUpdate();
    if (ks_video.VID_AcquireFrameBuffer)
        ks_video.VID_AcquireFrameBuffer();
}

// Installed as the network layer's connectFailed hook by Menu_Init. The reason is stored whether
// or not a menu is waiting, cut to fit the 32-byte buffer.
void ConnectFailed(const char* reason)
{
    COM_CopyBounded(menu_returnReason, reason, sizeof menu_returnReason);
    if (menu_returnOnError) {
        key_dest = key_menu;
        menu_state = menu_returnState;
        menu_returnOnError = false;
    }
}

} // namespace

// ---- drawing ----

void Menu_DrawCharacter(int x, int y, int num)
{
    if (con_drawHooks.drawCharacter)
        con_drawHooks.drawCharacter(MenuX(x), y, num);
}

// Adds 128 to reach the second half of the character set, so 'A' (65) is drawn as 193. The uint8_t
// cast keeps codes above 127 from turning negative where char is signed.
void Menu_PrintAlternate(int x, int y, const char* text)
{
    for (; *text; text++, x += 8)
        Menu_DrawCharacter(x, y, uint8_t(*text) + 128);
}

void Menu_PrintWhite(int x, int y, const char* text)
{
    for (; *text; text++, x += 8)
        Menu_DrawCharacter(x, y, uint8_t(*text));
}

void Menu_DrawPic(int x, int y, ScreenPic* pic)
{
    if (pic && ks_draw.Draw_Pic)
        ks_draw.Draw_Pic(MenuX(x), y, pic);
}

void Menu_DrawTransPic(int x, int y, ScreenPic* pic)
{
    if (pic && ks_draw.Draw_TransPic)
        ks_draw.Draw_TransPic(MenuX(x), y, pic);
}

void Menu_DrawTranslatedPic(int x, int y, ScreenPic* pic)
{
    if (pic && ks_draw.Draw_TranslatedPlayerPic)
        ks_draw.Draw_TranslatedPlayerPic(MenuX(x), y, pic, menu_translationTable);
}

// Builds the box from 8-pixel rows, with the border outside the given size. Middle columns are 16
// wide, so an odd width is rounded up: 3 takes two columns. Width 38 takes 19, putting the right
// border at x + 312.
void Menu_DrawTextBox(int x, int y, int width, int lines)
{
    // One column of pieces: top, a middle per line (the first may differ), bottom.
    auto column = [lines, y](int cx, const char* top, const char* mid, const char* mid2, const char* bottom) {
        int cy = y;
        Menu_DrawTransPic(cx, cy, Menu_CachePic(top));
        const char* m = mid;
        for (int n = 0; n < lines; n++) {
            cy += 8;
            Menu_DrawTransPic(cx, cy, Menu_CachePic(m));
            // The first middle row uses its own piece; the rows after it use mid2.
            m = mid2;
        }
        Menu_DrawTransPic(cx, cy + 8, Menu_CachePic(bottom));
    };
    column(x, "gfx/box_tl.lmp", "gfx/box_ml.lmp", "gfx/box_ml.lmp", "gfx/box_bl.lmp");
    int cx = x + 8;
    for (; width > 0; width -= 2, cx += 16)
        column(cx, "gfx/box_tm.lmp", "gfx/box_mm.lmp", "gfx/box_mm2.lmp", "gfx/box_bm.lmp");
    column(cx, "gfx/box_tr.lmp", "gfx/box_mr.lmp", "gfx/box_mr.lmp", "gfx/box_br.lmp");
}

void Menu_DrawSlider(int x, int y, float fraction)
{
    // Written as a negated test because comparisons with NaN are false; a plain "fraction < 0"
    // would let NaN through to the int conversion below.
    if (!(fraction >= 0))  // NaN too
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    Menu_DrawCharacter(x - 8, y, 128);
    for (int i = 0; i < 10; i++)
        Menu_DrawCharacter(x + i * 8, y, 129);
    Menu_DrawCharacter(x + 80, y, 130);
    // The track is ten cells of 8 pixels and the knob fills one, so it travels 72 pixels: a
    // fraction of 0.5 puts it at x + 36, and 1 on the last cell.
    Menu_DrawCharacter(x + int(72 * fraction), y, 131);
}

void Menu_DrawCheckbox(int x, int y, bool on) { Menu_PrintAlternate(x, y, on ? "on" : "off"); }

void Menu_BuildTranslation(int top, int bottom)
{
    for (int i = 0; i < 256; i++)
        menu_translationTable[i] = uint8_t(i);
    // A row of 16 palette entries in place of 16..31 or 96..111, reversed for the upper rows.
    auto row = [](int dest, int color) {
        // Colour 32 maps the row to 32..47, while 128 maps it to 143 down to 128. The argument is
        // the first entry of a palette row, not a row number.
        for (int j = 0; j < 16; j++)
            menu_translationTable[dest + j] = uint8_t(color < 128 ? color + j : color + 15 - j);
    };
    row(16, top & 255);
    row(96, bottom & 255);
}

ScreenPic* Menu_CachePic(const char* path) { return ks_draw.Draw_CachePic ? ks_draw.Draw_CachePic(path) : nullptr; }

int Menu_PicWidth(ScreenPic* pic) { return pic ? pic->width : 0; }

void Menu_DrawTitle(const char* titlePath, bool plaque)
{
    if (plaque)
        Menu_DrawTransPic(16, 4, Menu_CachePic("gfx/dvplaque.lmp"));
    ScreenPic* p = Menu_CachePic(titlePath);
    // A missing picture counts as width 0 and Menu_DrawPic then skips it, so no test is needed
    // here.
    Menu_DrawPic((320 - Menu_PicWidth(p)) / 2, 4, p);
}

void Menu_DrawEntries(const char* titlePath, const char* entriesPath, int cursor)
{
    Menu_DrawTitle(titlePath, true);
    Menu_DrawTransPic(72, 32, Menu_CachePic(entriesPath));
    // Entries are 20 pixels apart in the picture: cursor 2 puts the dot at y 72.
    Menu_DrawSpinningCursor(54, 32 + 20 * cursor);
}

// Alternates between characters 12 and 13, switching four times a second.
int Menu_ListCursor() { return 12 + (int(host_clock.realtime * 4) & 1); }
int Menu_TextCursor() { return 10 + (int(host_clock.realtime * 4) & 1); }

void Menu_DrawSpinningCursor(int x, int y)
{
    char name[32];
    snprintf(name, sizeof name, "gfx/menudot%i.lmp", int(host_clock.realtime * 10) % 6 + 1);
    Menu_DrawTransPic(x, y, Menu_CachePic(name));
}

// Moves the cursor with wrap-around to the opposite end: with count 5, a step down from 4 gives 0
// and a step up from 0 gives 4. A step larger than one also lands on the end, without carrying the
// remainder.
void Menu_Step(int* cursor, int step, int count)
{
    Menu_Sound("misc/menu1.wav");
    *cursor += step;
    if (*cursor < 0)
        *cursor = count - 1;
    else if (*cursor >= count)
        *cursor = 0;
}

void Menu_Open(int32_t state, bool sound)
{
    key_dest = key_menu;
    menu_state = state;
    // With sound false the flag is left as it is rather than cleared, so a request the caller made
    // beforehand still plays.
    if (sound)
        menu_enterSound = true;
}

void Menu_Close()
{
    key_dest = key_game;
    menu_state = m_none;
}

void Menu_Sound(const char* name) { S_LocalSound(name); }

// Without a prompt hook the answer is yes, so the action goes ahead unasked.
bool Menu_AskYesNo(const char* text) { return ks_screen.SCR_AskYesNo ? ks_screen.SCR_AskYesNo(text, 0) : true; }

// ---- the menu entries ----

void Menu_Toggle_f()
{
    menu_enterSound = true;
    if (key_dest == key_menu) {
        if (menu_state != m_main) {
            Menu_Main_f();
            return;
        }
        Menu_Close();
        return;
    }
    if (key_dest == key_console)
        Con_ToggleConsole_f();
    else
        Menu_Main_f();
}

void Menu_Main_f()
{
    // Saves the demo number only on the way in from outside. Returning from a submenu must not
    // save again, since demonum is already -1 and the real value would be lost.
    if (key_dest != key_menu) {
        savedDemoNum = cls.demonum;
        cls.demonum = -1;
    }
    Menu_Open(m_main);
}

void Menu_SinglePlayer_f() { Menu_Open(m_singleplayer); }

void Menu_Load_f()
{
    Menu_Open(m_load);
    ScanSaves();
}

void Menu_Save_f()
{
    // Saving is offered only on a running single-player server outside an intermission; otherwise
    // the command does nothing and the current screen stays.
    if (!sv.active || cl.intermission || svs.maxclients != 1)
        return;
    Menu_Open(m_save);
    ScanSaves();
}

void Menu_Help_f()
{
    Menu_Open(m_help);
    helpPage = 0;
}

void Menu_Quit_f()
{
    // A second quit request is ignored. Without this, quitPrevState would become m_quit and
    // Quit_Draw would call itself without end.
    if (menu_state == m_quit && key_dest == key_menu)
        return;
    // Both values must be taken before Menu_Open overwrites key_dest and menu_state.
    quitWasInMenus = key_dest == key_menu;
    quitPrevState = menu_state;
    Menu_Open(m_quit);
}

void Menu_Video_f()
{
    // A video layer without an enter hook leaves entering the state to the menu; one with no
    // video menu at all says so and stays in the options, rather than trap the player in a
    // menu that neither draws nor takes a key.
    if (ks_video.VID_MenuEnter) {
        ks_video.VID_MenuEnter();
    } else if (ks_video.VID_MenuDraw || ks_video.VID_MenuKey) {
        Menu_Open(m_video, true);
    } else {
        const char* notice = "the Direct3D version does not support in-game video mode changes";
        Con_Printf("%s\n", notice);
        if (ks_screen.SCR_ShowCenterMessage)
            ks_screen.SCR_ShowCenterMessage(notice);
        Menu_Options_f();
    }
}

// Registers the console commands and the two hooks through which the console and the network code
// reach the menus. The net game screens without a command here, such as m_lanconfig, are reached
// from other menus.
void Menu_Init()
{
    Cmd_AddCommand("togglemenu", Menu_Toggle_f);
    Cmd_AddCommand("menu_main", Menu_Main_f);
    Cmd_AddCommand("menu_singleplayer", Menu_SinglePlayer_f);
    Cmd_AddCommand("menu_load", Menu_Load_f);
    Cmd_AddCommand("menu_save", Menu_Save_f);
    Cmd_AddCommand("menu_multiplayer", Menu_MultiPlayer_f);
    Cmd_AddCommand("menu_setup", Menu_Setup_f);
    Cmd_AddCommand("menu_namemaker", Menu_NameMaker_f);
    Cmd_AddCommand("menu_options", Menu_Options_f);
    Cmd_AddCommand("menu_keys", Menu_Keys_f);
    Cmd_AddCommand("menu_preferences", Menu_Preferences_f);
    Cmd_AddCommand("menu_video", Menu_Video_f);
    Cmd_AddCommand("help", Menu_Help_f);
    Cmd_AddCommand("menu_quit", Menu_Quit_f);
    con_hooks.openMainMenu = Menu_Main_f;
    net_clientHooks.connectFailed = ConnectFailed;
}

void Menu_Draw()
{
    // Both tests are needed: key_dest can leave the menu while menu_state keeps its old value, as
    // when a new game is started.
    if (menu_state == m_none || key_dest != key_menu)
        return;
    // The inner call from the quit prompt consumes the flag at once, so the next frame draws its
    // background as usual.
    if (recursiveDraw) {
        recursiveDraw = false;
    } else {
        menu_screen.copyEverything = true;
        if (menu_screen.consoleVisible) {
            if (con_drawHooks.drawBackground)
                con_drawHooks.drawBackground(menu_screen.height);
            ExtraSoundUpdate();
        } else if (ks_draw.Draw_FadeScreen) {
            ks_draw.Draw_FadeScreen();
        }
        menu_screen.resetFullUpdate = true;
    }
    if (const StateHandlers* h = Handlers(menu_state))
        h->draw();
    // Comes after the screen is drawn. Under the quit prompt the inner call gets here first and
    // clears the flag, so the outer one does not repeat the sound.
    if (menu_enterSound) {
        Menu_Sound("misc/menu2.wav");
        menu_enterSound = false;
    }
    ExtraSoundUpdate();
}

void Menu_Keydown(int key, int character)
{
    // Handlers receive just the key number; one that needs the typed character reads it from here,
    // so it must be stored before the call.
    menu_keyCharacter = character;
    const StateHandlers* h = Handlers(menu_state);
    if (h && h->key)
        h->key(key);
}
