// Keys: every key, mouse button, wheel step and joystick button as a key number through
// Key_Event; where keys go (game, console line, chat line, menu); the bindings and their
// archive; the console line with its history file; the keyboard's scan-code map.
#pragma once
#include <cstdio>

enum KeyDestination { key_game, key_console, key_message, key_menu };
extern KeyDestination key_dest;

// Key numbers (KeyNumber, 0..255). Printable characters are their own codes, letters in
// lower case.
inline constexpr int K_TAB = 9;
inline constexpr int K_ENTER = 13;
inline constexpr int K_ESCAPE = 27;
inline constexpr int K_SPACE = 32;
inline constexpr int K_BACKSPACE = 127;
inline constexpr int K_CAPSLOCK = 128;
inline constexpr int K_PRINTSCR = 129;
inline constexpr int K_SCRLCK = 130;
inline constexpr int K_PAUSE = 131;
inline constexpr int K_UPARROW = 132;
inline constexpr int K_DOWNARROW = 133;
inline constexpr int K_LEFTARROW = 134;
inline constexpr int K_RIGHTARROW = 135;
inline constexpr int K_ALT = 136;
inline constexpr int K_LALT = 137;
inline constexpr int K_RALT = 138;
inline constexpr int K_CTRL = 139;
inline constexpr int K_LCTRL = 140;
inline constexpr int K_RCTRL = 141;
inline constexpr int K_SHIFT = 142;
inline constexpr int K_LSHIFT = 143;
inline constexpr int K_RSHIFT = 144;
inline constexpr int K_F1 = 145;  // .. K_F1 + 11 for F12
inline constexpr int K_F12 = 156;
inline constexpr int K_INS = 157;
inline constexpr int K_DEL = 158;
inline constexpr int K_PGDN = 159;
inline constexpr int K_PGUP = 160;
inline constexpr int K_HOME = 161;
inline constexpr int K_END = 162;
inline constexpr int K_WINKEY = 163;
inline constexpr int K_LWINKEY = 164;
inline constexpr int K_RWINKEY = 165;
inline constexpr int K_POPUPMENU = 166;
inline constexpr int KP_NUMLOCK = 167;
inline constexpr int KP_SLASH = 168;
inline constexpr int KP_STAR = 169;
inline constexpr int KP_MINUS = 170;
inline constexpr int KP_HOME = 171;
inline constexpr int KP_UPARROW = 172;
inline constexpr int KP_PGUP = 173;
inline constexpr int KP_PLUS = 174;
inline constexpr int KP_LEFTARROW = 175;
inline constexpr int KP_5 = 176;
inline constexpr int KP_RIGHTARROW = 177;
inline constexpr int KP_END = 178;
inline constexpr int KP_DOWNARROW = 179;
inline constexpr int KP_PGDN = 180;
inline constexpr int KP_ENTER = 181;
inline constexpr int KP_INS = 182;
inline constexpr int KP_DEL = 183;
inline constexpr int K_MOUSE1 = 200;  // .. K_MOUSE1 + 7 for MOUSE8
inline constexpr int K_MOUSE5 = 204;
inline constexpr int K_MOUSE8 = 207;
inline constexpr int K_JOY1 = 208;  // .. JOY4
inline constexpr int K_AUX1 = 212;  // .. AUX32
inline constexpr int K_AUX29 = 240;
inline constexpr int K_MWHEELUP = 244;
inline constexpr int K_MWHEELDOWN = 245;

inline constexpr int KEY_COUNT = 256;
inline constexpr int KEY_CONSOLE_LINES = 32;
inline constexpr int KEY_LINE_SIZE = 256;  // a console line with its prompt and terminator
inline constexpr int KEY_CHAT_SIZE = 44;   // 42 for team chat

// The bound command of each key, a zone string, null when unbound.
extern char* key_bindings[KEY_COUNT];
extern bool key_down[KEY_COUNT];
// Counts every event; set it negative to have Key_Event only record key_lastpress (a
// wait for a key).
extern int key_count;
extern int key_lastpress;

void Key_Init();
// The one entry for every key event. The character is the one the window gives; it is
// used only with the international keyboard mapping on.
void Key_Event(int key, int character, bool down);
inline void Key_Event(int key, bool down) { Key_Event(key, 0, down); }
// Releases every key that is down, the mouse's gathered movement and the modifiers.
void Key_ClearStates();

int Key_NameToNumber(const char* name);  // -1 when none
const char* Key_NumberToName(int key);
void Key_SetBinding(int key, const char* binding);
void Key_WriteBindings(FILE* f);

void Key_LoadHistory();
void Key_SaveHistory();

// Change callback of in_keymap (registered by the mouse and joystick module).
void Key_SetKeymap();
// The flag as in_keymap stands, without a word: at start-up the callback has not run.
void Key_ReadKeymap();
bool Key_UsesKeymap();

// The key number of a keyboard message's data: scan code in bits 16..23, extended flag
// in bit 24.
int Input_MapKey(int keyData);
