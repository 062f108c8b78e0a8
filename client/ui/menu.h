// The menus: one state at a time, drawn in a 320-wide area centred on the screen and fed
// the keys while the key destination is the menu. The framework and the main, single
// player, load, save, help and quit menus are in menu.cpp; options, preferences and keys
// in menu_options.cpp; the multiplayer and network menus in menu_multi.cpp.
#pragma once
#include <cstdint>

struct ScreenPic;

enum MenuState : int32_t {
    m_none = 0,
    m_main = 1,
    m_singleplayer = 2,
    m_load = 3,
    m_save = 4,
    m_multiplayer = 5,
    m_setup = 6,
    m_net = 7,
    m_options = 8,
    m_video = 9,
    m_keys = 10,
    m_help = 11,
    m_quit = 12,
    m_lanconfig = 15,
    m_gameoptions = 16,
    m_search = 17,
    m_slist = 18,
    m_preferences = 19,
    m_namemaker = 20,
};
extern int32_t menu_state;

// Set by most menu entries: the next draw plays the enter sound.
extern bool menu_enterSound;
// The character the window gave with the key being handled; 0 when none.
extern int menu_keyCharacter;

// What the screen tells the menus before each draw, and what the menus ask of it.
struct MenuScreen {
    int32_t width = 320;
    int32_t height = 200;
    bool consoleVisible = false;
    // Set by Menu_Draw when it drew: copy the whole screen, and start the full-update count over.
    bool copyEverything = false;
    bool resetFullUpdate = false;
};
extern MenuScreen menu_screen;

// A failed connection started from a menu reopens that menu with the reason shown.
extern bool menu_returnOnError;
extern int32_t menu_returnState;
extern char menu_returnReason[32];

void Menu_Init();
void Menu_Draw();
void Menu_Keydown(int key, int character);

void Menu_Toggle_f();
void Menu_Main_f();
void Menu_SinglePlayer_f();
void Menu_Load_f();
void Menu_Save_f();
void Menu_Help_f();
void Menu_Quit_f();
void Menu_Options_f();
void Menu_Preferences_f();
void Menu_Keys_f();
void Menu_Video_f();
void Menu_MultiPlayer_f();
void Menu_Setup_f();
void Menu_NameMaker_f();
void Menu_Net_f();
void Menu_LanConfig_f();
void Menu_GameOptions_f();
void Menu_Search_f();
void Menu_ServerList_f();

// ---- drawing, in menu coordinates ----
void Menu_DrawCharacter(int x, int y, int num);
void Menu_PrintAlternate(int x, int y, const char* text);  // each character + 128
void Menu_PrintWhite(int x, int y, const char* text);
void Menu_DrawPic(int x, int y, ScreenPic* pic);
void Menu_DrawTransPic(int x, int y, ScreenPic* pic);
void Menu_DrawTranslatedPic(int x, int y, ScreenPic* pic);
void Menu_DrawTextBox(int x, int y, int width, int lines);
void Menu_DrawSlider(int x, int y, float fraction);
void Menu_DrawCheckbox(int x, int y, bool on);
void Menu_BuildTranslation(int top, int bottom);
extern uint8_t menu_translationTable[256];

// A .lmp picture through the 2-D layer; null when there is no 2-D layer.
ScreenPic* Menu_CachePic(const char* path);
int Menu_PicWidth(ScreenPic* pic);
// The plaque and a title centred at y 4.
void Menu_DrawTitle(const char* titlePath, bool plaque);
// A picture list: plaque, title, the entries at (72, 32) and the spinning cursor on one.
void Menu_DrawEntries(const char* titlePath, const char* entriesPath, int cursor);
// The blinking list cursor's and text cursor's character codes.
int Menu_ListCursor();
int Menu_TextCursor();
void Menu_DrawSpinningCursor(int x, int y);
// A list cursor step with wrap-around over 0..count-1 and the moving sound.
void Menu_Step(int* cursor, int step, int count);
// Opens a state with the key destination menu; sound sets the enter-sound flag.
void Menu_Open(int32_t state, bool sound = true);
// Closes the menu: key destination game, state none.
void Menu_Close();
void Menu_Sound(const char* name);

// The yes/no question of the screen; true (yes) when there is none.
bool Menu_AskYesNo(const char* text);

// The per-group drawers and key handlers the framework dispatches to.
void Menu_Options_Draw();
void Menu_Options_Key(int key);
void Menu_Preferences_Draw();
void Menu_Preferences_Key(int key);
void Menu_Keys_Draw();
void Menu_Keys_Key(int key);
void Menu_MultiPlayer_Draw();
void Menu_MultiPlayer_Key(int key);
void Menu_Setup_Draw();
void Menu_Setup_Key(int key);
void Menu_NameMaker_Draw();
void Menu_NameMaker_Key(int key);
void Menu_Net_Draw();
void Menu_Net_Key(int key);
void Menu_LanConfig_Draw();
void Menu_LanConfig_Key(int key);
void Menu_GameOptions_Draw();
void Menu_GameOptions_Key(int key);
void Menu_Search_Draw();
void Menu_ServerList_Draw();
void Menu_ServerList_Key(int key);
// The multiplayer menus as at start-up: remembered cursors, names and texts forgotten.
void Menu_Multi_ClearState();
