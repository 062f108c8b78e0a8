// Keys: the one entry for key events, the console line editor with its history, the chat
// line, the bindings with their commands and archive, and the scan-code map.
#include "client/ui/keys.h"

#include "client/client.h"
#include "client/input/in_win.h"
#include "client/client.h"
#include "client/ui/menu.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/sys.h"
#include "core/variant.h"
#include "client/video_layer.h"
#include "client/screen_layer.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

// Turns key events into edited text, menu input or queued command text. Key_Event is the centre:
// it records held keys and modifiers, then sends a press to the line or menu that key_dest
// selects, or else runs the key's binding through the command buffer. Input_MapKey translates
// keyboard message data into the key numbers used here. The console lines form a ring shared by
// editing, recall and the history file. Key_Init has to run before events arrive, because the
// routing and shift tables are all zero until it fills them.
KeyDestination key_dest = key_game;
// Null for an unbound key; otherwise an allocated copy that Key_SetBinding releases with Z_Free.
// Change entries through that function so the old text is not leaked.
char* key_bindings[KEY_COUNT];
bool key_down[KEY_COUNT];
// Goes up by one on each event, and an event that leaves it at zero or less is swallowed. Set to
// -1, it makes the next event (count 0) stop early and lets the one after it (count 1) through.
int key_count;
// Set by releases as well as presses, and before the key_count test, so whoever waits for a key
// can read the one that was swallowed.
int key_lastpress;

namespace {

ConsoleVariable cl_bindprotect{"cl_bindprotect", "2", 1};
ConsoleVariable cl_key_altenter{"cl_key_altenter", "1", 1};

struct KeyName {
    const char* name;
    int number;
};

// Where a number has several names, the first is the one shown.
constexpr KeyName kKeyNames[] = {
    {"TAB", K_TAB}, {"ENTER", K_ENTER}, {"ESCAPE", K_ESCAPE}, {"SPACE", K_SPACE}, {"BACKSPACE", K_BACKSPACE},
    {"CAPSLOCK", K_CAPSLOCK}, {"PRINTSCR", K_PRINTSCR}, {"SCRLCK", K_SCRLCK}, {"SCROLLOCK", K_SCRLCK},
    {"PAUSE", K_PAUSE}, {"UPARROW", K_UPARROW}, {"DOWNARROW", K_DOWNARROW}, {"LEFTARROW", K_LEFTARROW},
    {"RIGHTARROW", K_RIGHTARROW}, {"ALT", K_ALT}, {"LALT", K_LALT}, {"RALT", K_RALT}, {"CTRL", K_CTRL},
    {"LCTRL", K_LCTRL}, {"RCTRL", K_RCTRL}, {"SHIFT", K_SHIFT}, {"LSHIFT", K_LSHIFT}, {"RSHIFT", K_RSHIFT},
    {"WINKEY", K_WINKEY}, {"LWINKEY", K_LWINKEY}, {"RWINKEY", K_RWINKEY}, {"POPUPMENU", K_POPUPMENU},
    {"NUMLOCK", KP_NUMLOCK}, {"KP_NUMLCK", KP_NUMLOCK}, {"KP_NUMLOCK", KP_NUMLOCK}, {"KP_SLASH", KP_SLASH},
    {"KP_DIVIDE", KP_SLASH}, {"KP_STAR", KP_STAR}, {"KP_MULTIPLY", KP_STAR}, {"KP_MINUS", KP_MINUS},
    {"KP_HOME", KP_HOME}, {"KP_7", KP_HOME}, {"KP_UPARROW", KP_UPARROW}, {"KP_8", KP_UPARROW},
    {"KP_PGUP", KP_PGUP}, {"KP_9", KP_PGUP}, {"KP_PLUS", KP_PLUS}, {"KP_LEFTARROW", KP_LEFTARROW},
    {"KP_4", KP_LEFTARROW}, {"KP_5", KP_5}, {"KP_RIGHTARROW", KP_RIGHTARROW}, {"KP_6", KP_RIGHTARROW},
    {"KP_END", KP_END}, {"KP_1", KP_END}, {"KP_DOWNARROW", KP_DOWNARROW}, {"KP_2", KP_DOWNARROW},
    {"KP_PGDN", KP_PGDN}, {"KP_3", KP_PGDN}, {"KP_INS", KP_INS}, {"KP_0", KP_INS}, {"KP_DEL", KP_DEL},
    {"KP_ENTER", KP_ENTER}, {"F1", K_F1}, {"F2", K_F1 + 1}, {"F3", K_F1 + 2}, {"F4", K_F1 + 3},
    {"F5", K_F1 + 4}, {"F6", K_F1 + 5}, {"F7", K_F1 + 6}, {"F8", K_F1 + 7}, {"F9", K_F1 + 8},
    {"F10", K_F1 + 9}, {"F11", K_F1 + 10}, {"F12", K_F12}, {"INS", K_INS}, {"DEL", K_DEL}, {"PGDN", K_PGDN},
    {"PGUP", K_PGUP}, {"HOME", K_HOME}, {"END", K_END}, {"PAUSE", K_PAUSE}, {"MWHEELUP", K_MWHEELUP},
    {"MWHEELDOWN", K_MWHEELDOWN}, {"MOUSE1", K_MOUSE1}, {"MOUSE2", K_MOUSE1 + 1}, {"MOUSE3", K_MOUSE1 + 2},
    {"MOUSE4", K_MOUSE1 + 3}, {"MOUSE5", K_MOUSE1 + 4}, {"MOUSE6", K_MOUSE1 + 5}, {"MOUSE7", K_MOUSE1 + 6},
    {"MOUSE8", K_MOUSE8}, {"JOY1", K_JOY1}, {"JOY2", K_JOY1 + 1}, {"JOY3", K_JOY1 + 2}, {"JOY4", K_JOY1 + 3},
    {"AUX1", K_AUX1}, {"AUX2", K_AUX1 + 1}, {"AUX3", K_AUX1 + 2}, {"AUX4", K_AUX1 + 3}, {"AUX5", K_AUX1 + 4},
    {"AUX6", K_AUX1 + 5}, {"AUX7", K_AUX1 + 6}, {"AUX8", K_AUX1 + 7}, {"AUX9", K_AUX1 + 8},
    {"AUX10", K_AUX1 + 9}, {"AUX11", K_AUX1 + 10}, {"AUX12", K_AUX1 + 11}, {"AUX13", K_AUX1 + 12},
    {"AUX14", K_AUX1 + 13}, {"AUX15", K_AUX1 + 14}, {"AUX16", K_AUX1 + 15}, {"AUX17", K_AUX1 + 16},
    {"AUX18", K_AUX1 + 17}, {"AUX19", K_AUX1 + 18}, {"AUX20", K_AUX1 + 19}, {"AUX21", K_AUX1 + 20},
    {"AUX22", K_AUX1 + 21}, {"AUX23", K_AUX1 + 22}, {"AUX24", K_AUX1 + 23}, {"AUX25", K_AUX1 + 24},
    {"AUX26", K_AUX1 + 25}, {"AUX27", K_AUX1 + 26}, {"AUX28", K_AUX1 + 27}, {"AUX29", K_AUX29},
    {"AUX30", K_AUX29 + 1}, {"AUX31", K_AUX29 + 2}, {"AUX32", K_AUX29 + 3}, {"SEMICOLON", ';'},
    {"TILDE", '~'}, {"BACKQUOTE", '`'}, {"QUOTE", '"'}, {"APOSTROPHE", '\''},
};
static_assert(std::size(kKeyNames) == 127);

// The keyboard's set-1 scan codes 0..127, eight a line.
constexpr int kScanToKey[128] = {
    0,         K_ESCAPE,  '1',      '2',      '3',         '4',      '5',      '6',
    '7',       '8',       '9',      '0',      '-',         '=',      K_BACKSPACE, K_TAB,
    'q',       'w',       'e',      'r',      't',         'y',      'u',      'i',
    'o',       'p',       '[',      ']',      K_ENTER,     K_CTRL,   'a',      's',
    'd',       'f',       'g',      'h',      'j',         'k',      'l',      ';',
    '\'',      '`',       K_SHIFT,  '\\',     'z',         'x',      'c',      'v',
    'b',       'n',       'm',      ',',      '.',         '/',      K_SHIFT,  KP_STAR,
    K_ALT,     ' ',       K_CAPSLOCK, K_F1,   K_F1 + 1,    K_F1 + 2, K_F1 + 3, K_F1 + 4,
    K_F1 + 5,  K_F1 + 6,  K_F1 + 7, K_F1 + 8, K_F1 + 9,    K_PAUSE,  K_SCRLCK, K_HOME,
    K_UPARROW, K_PGUP,    KP_MINUS, K_LEFTARROW, KP_5,     K_RIGHTARROW, KP_PLUS, K_END,
    K_DOWNARROW, K_PGDN,  K_INS,    K_DEL,    0,           0,        0,        K_F1 + 10,
    K_F12,     0,         0,        K_LWINKEY, K_RWINKEY,  K_POPUPMENU, 0,     0,
};

// Bit 24 of a Windows keystroke message: set for the separate arrow and editing keys, clear for
// the keypad keys that share their scan codes.
constexpr int kKeyDataExtended = 1 << 24;

// The console lines: each starts with the prompt ']'; the edit line is being typed.
char keyLines[KEY_CONSOLE_LINES][KEY_LINE_SIZE];
// Indices into the ring of console lines. They wrap by masking with KEY_CONSOLE_LINES - 1, which
// works only while that constant is a power of two. historyLine equals editLine when no older line
// is being recalled.
int editLine;
int historyLine;
int linePos = 1;  // the cursor; 1 is just after the prompt

// KEY_CHAT_SIZE characters plus the terminator.
char chatBuffer[KEY_CHAT_SIZE + 1];
int chatLength;
bool chatTeam;

// Presses since the last release: 1 is the real press, higher values are the keyboard's
// auto-repeat.
int keyRepeats[KEY_COUNT];
bool boundDown[KEY_COUNT];  // the binding ran on the key's press
// Keys that type into or steer the console line when it has the input; the others still run their
// bindings there.
bool consoleKeys[KEY_COUNT];
// Keys that keep their bindings while the menu is open.
bool menuBound[KEY_COUNT];
// The key number that each key stands for with SHIFT held; a key without a shifted form maps to
// itself.
int keyShift[KEY_COUNT];
bool shiftDown, altDown, ctrlDown;
bool keymapActive;  // the window's characters are used

std::string HistoryPath() { return std::string(com_basedir) + "/zu1/kestrane_history.txt"; }

bool Bound(int key) { return key_bindings[key] && key_bindings[key][0]; }

// Without the keymap a key number up to 127 is its own character, so key 97 types 'a', and higher
// numbers give 0, which types nothing.
int KeyCharacter(int key, int character)
{
    if (keymapActive)
        return character;
    return key <= 127 ? key : 0;
}

// An empty line is the prompt alone. The history code relies on this: it takes a zero at index 1
// to mean an unused line.
void ResetLine(char* line)
{
    line[0] = ']';
    line[1] = 0;
}

char* EditLine() { return keyLines[editLine]; }

// The text must bring its own prompt, since the whole line is replaced. The cursor goes to the
// end.
void SetEditText(const char* text)
{
    COM_CopyBounded(EditLine(), text, KEY_LINE_SIZE);
    linePos = int(strlen(EditLine()));
}

// Pastes the clipboard at pos into text of size limit (terminator included), stopping at
// a backspace or a line end. Returns the new length.
int PasteInto(char* text, int pos, int limit)
{
    // One byte is kept for the terminator: with limit 10 the last character lands at index 8 and
    // the zero at index 9.
    for (const char* c = Sys_GetClipboardText(); *c && pos < limit - 1; c++) {
        if (*c == '\b' || *c == '\n' || *c == '\r')
            break;
        text[pos++] = *c;
    }
    text[pos] = 0;
    return pos;
}

bool PasteKey(int key) { return ctrlDown && (key == 'v' || key == 'V'); }

// Back scroll that still leaves a screen of text above.
int OldestScroll()
{
    // Eight units of visLines make one row. With 1024 lines in all and visLines 200, 25 rows are
    // visible and the limit is 1024 - 25 - 1 = 998.
    int limit = con.totalLines - (con.visLines >> 3) - 1;
    return limit > 0 ? limit : 0;
}

// Offers the variable names and the command match to one NameCompletion and replaces the line with
// its result and a space. A null result leaves the line as typed.
void CompleteCommandLine()
{
    const char* typed = EditLine() + 1;
    size_t len = strlen(typed);
    // The last character is not tested, so "map " with the space that completion adds can be
    // completed again, while "map e1m1" already has an argument and is left alone.
    for (size_t i = 0; i + 1 < len; i++)
        if (typed[i] == ' ')
            return;

    NameCompletion completion{typed};
    for (ConsoleVariable* v = cvar_vars; v; v = v->next)
        completion.Consider(v->name);
    if (const char* command = Cmd_CompleteCommand(typed))
        completion.Consider(command);
    const char* name = completion.Result();
    if (!name)
        return;
    // Built in a separate buffer because SetEditText overwrites the edit line, which typed points
    // into.
    char line[KEY_LINE_SIZE];
    snprintf(line, sizeof line, "]%s ", name);
    SetEditText(line);
}

// Recalls the next older line that has text, by copying it over the edit line; the recalled slot
// itself stays unchanged when the copy is edited.
void HistoryBack()
{
    do
        historyLine = (historyLine - 1) & (KEY_CONSOLE_LINES - 1);
    while (historyLine != editLine && !keyLines[historyLine][1]);
    // The search came full circle without finding text. The slot after the edit line is the oldest
    // one in a full ring, so further presses stay there instead of wrapping to the newest.
    if (historyLine == editLine)
        historyLine = (editLine + 1) & (KEY_CONSOLE_LINES - 1);
    SetEditText(keyLines[historyLine]);
}

void HistoryForward()
{
    // Nothing is being recalled, so the text being typed is kept.
    if (historyLine == editLine)
        return;
    do
        historyLine = (historyLine + 1) & (KEY_CONSOLE_LINES - 1);
    while (historyLine != editLine && !keyLines[historyLine][1]);
    // Stepping past the newest line ends the recall with an empty edit line.
    if (historyLine == editLine) {
        ResetLine(EditLine());
        linePos = 1;
    } else {
        SetEditText(keyLines[historyLine]);
    }
}

// The glyphs that CTRL with a character types; 0 for none.
int ControlGlyph(int c)
{
    // The ten digits map to glyphs 18 to 27; '7' gives 18 + 7 = 25.
    if (c >= '0' && c <= '9')
        return 18 + (c - '0');
    static constexpr struct {
        char from;
        int glyph;
    } kGlyphs[] = {{'(', 128}, {')', 130}, {',', 28}, {'-', 30}, {'.', 156}, {'<', 29}, {'=', 129},
                   {'>', 31},  {'B', 139}, {'C', 141}, {'[', 16}, {']', 17}, {'a', 131}, {'b', 137},
                   {'g', 134}, {'r', 135}, {'y', 136}};
    // The match is case-sensitive: 'B' gives 139 but 'b' gives 137.
    for (const auto& g : kGlyphs)
        if (g.from == c)
            return g.glyph;
    return 0;
}

// Makes the keypad type digits and signs in the console, so KP_HOME enters '7' and does not scroll
// as K_HOME does. KP_ENTER passes through unchanged for its own case in Key_Console.
int KeypadCharacter(int key)
{
    switch (key) {
    case KP_SLASH: return '/';
    case KP_STAR: return '*';
    case KP_MINUS: return '-';
    case KP_HOME: return '7';
    case KP_UPARROW: return '8';
    case KP_PGUP: return '9';
    case KP_PLUS: return '+';
    case KP_LEFTARROW: return '4';
    case KP_5: return '5';
    case KP_RIGHTARROW: return '6';
    case KP_END: return '1';
    case KP_DOWNARROW: return '2';
    case KP_PGDN: return '3';
    case KP_INS: return '0';
    case KP_DEL: return '.';
    default: return key;
    }
}

// Editing, recall and scrolling keys are handled in the switch and return; what is left is a paste
// or a character to append. The cursor is also the end of the line, so there is no insertion in
// the middle.
void Key_Console(int key, int character)
{
    key = KeypadCharacter(key);
    character = KeyCharacter(key, character);

    switch (key) {
    case K_TAB:
        CompleteCommandLine();
        return;
    case K_ENTER:
    case KP_ENTER:
        con.backscroll = 0;
        // Skips the prompt. The text is only queued here, and the newline ends it as a command of
        // its own.
        Cbuf_AddText(EditLine() + 1);
        Cbuf_AddText("\n");
        Con_Printf("%s\n", EditLine());
        // The submitted line stays where it is as history, and the next slot, the oldest once the
        // ring is full, is cleared for typing.
        editLine = (editLine + 1) & (KEY_CONSOLE_LINES - 1);
        historyLine = editLine;
        ResetLine(EditLine());
        linePos = 1;
        // Shows the echoed line at once, before the queued command runs. The hook is empty in a
        // program without a screen.
        if (cls.state == ca_disconnected && ks_screen.SCR_DrawFrame)
            ks_screen.SCR_DrawFrame();
        return;
    case K_BACKSPACE:
    case K_LEFTARROW:
        // The line ends at the cursor, so what was behind it is not sent later.
        if (linePos > 1)
            linePos--;
        EditLine()[linePos] = 0;
        return;
    case K_UPARROW:
        HistoryBack();
        return;
    case K_DOWNARROW:
        HistoryForward();
        return;
    case K_PGUP:
    case K_MWHEELUP:
        con.backscroll += 2;
        // Clamped to the oldest text, so paging up cannot scroll past the start of the buffer.
        if (con.backscroll > OldestScroll())
            con.backscroll = OldestScroll();
        return;
    case K_PGDN:
    case K_MWHEELDOWN:
        con.backscroll -= 2;
        if (con.backscroll < 0)
            con.backscroll = 0;
        return;
    case K_HOME:
        con.backscroll = OldestScroll();
        return;
    case K_END:
        con.backscroll = 0;
        return;
    default:
        break;
    }

    // Tested before the character code, so the V of CTRL+V is not typed as well.
    if (PasteKey(key)) {
        linePos = PasteInto(EditLine(), linePos, KEY_LINE_SIZE);
        return;
    }

    int c = character;
    bool accepted = false;
    // These glyphs may lie below 32 or above 127, where the range test further down would drop
    // them, so accepted lets them past it.
    if (ctrlDown && ControlGlyph(c)) {
        c = ControlGlyph(c);
        accepted = true;
    }
    // Sets the high bit: ALT with 'a' (97) stores 225. A zero character is excluded, or ALT with a
    // key that types nothing would add a 128.
    if (altDown && c) {
        c |= 128;  // coloured text
        accepted = true;
    }
    if (!accepted && (c < 32 || c > 127))
        return;
    // Leaves room for the terminator; characters beyond that are dropped.
    if (linePos < KEY_LINE_SIZE - 1) {
        EditLine()[linePos++] = char(c);
        EditLine()[linePos] = 0;
    }
}

void Key_Message(int key, int character)
{
    if (key == K_ENTER) {
        // Typing hi queues say "hi" with a newline; the quotes keep the message together as one
        // argument.
        std::string text = chatTeam ? "say_team \"" : "say \"";
        text += chatBuffer;
        text += "\"\n";
        Cbuf_AddText(text.c_str());
        // Sending then takes the same way out as cancelling, which clears the line and returns the
        // keys to the game.
        key = K_ESCAPE;
    }
    if (key == K_ESCAPE) {
        key_dest = key_game;
        chatLength = 0;
        chatBuffer[0] = 0;
        return;
    }
    // A team message may be two characters shorter.
    int limit = chatTeam ? KEY_CHAT_SIZE - 2 : KEY_CHAT_SIZE;
    if (PasteKey(key)) {
        // PasteInto counts the terminator in its limit, hence the extra one; chatBuffer has that
        // byte.
        chatLength = PasteInto(chatBuffer, chatLength, limit + 1);
        return;
    }
    if (key == K_BACKSPACE) {
        if (chatLength)
            chatBuffer[--chatLength] = 0;
        return;
    }
    if (character < 32 || character > 127)
        return;
    if (chatLength < limit) {
        chatBuffer[chatLength++] = char(key);
        chatBuffer[chatLength] = 0;
    }
}

// Any of the hooks may be empty. Without VID_IsFullscreen the window is taken to be in plain mode.
void ToggleFullscreen()
{
    if (ks_video.VID_IsFullscreen && ks_video.VID_IsFullscreen()) {
        if (ks_video.VID_Windowed)
            ks_video.VID_Windowed();
    } else if (ks_video.VID_Fullscreen) {
        ks_video.VID_Fullscreen();
    }
}

// True when the release of ENTER switched the window mode.
bool AltEnter()
{
    if (!cl_key_altenter.value || !altDown)
        return false;
    // A missing hook counts as locked. Returning false then lets Key_Event handle the release of
    // ENTER in the normal way.
    if (ks_video.VID_CanToggleMode && ks_video.VID_CanToggleMode()) {
        ToggleFullscreen();
        return true;
    }
    Con_Printf("Switching between windowed/fullscreen mode is locked\n");
    return false;
}

// Limits auto-repeat to a few editing and paging keys, and only outside play, so holding a bound
// key runs its binding once. con.forcedUp counts as editing because the console takes keys then
// even though key_dest is still key_game.
bool RepeatsWhileHeld(int key)
{
    bool editing = key_dest != key_game || con.forcedUp;
    return editing && (key == K_TAB || key == K_BACKSPACE || key == K_PAUSE || key == K_PGDN || key == K_PGUP);
}

// The console line (game or console), the chat line or the menu.
void ToLineOrMenu(int key, int character)
{
    switch (key_dest) {
    case key_game:
    case key_console:
        Key_Console(key, character);
        return;
    case key_message:
        Key_Message(key, character);
        return;
    case key_menu:
        Menu_Keydown(key, character);
        return;
    }
    // Each destination returns from the switch, so only an invalid key_dest gets here.
    Sys_FatalError("Bad key_dest");
}

// Opens the menu from the game or the console; the chat line and the menu handle ESCAPE
// themselves.
void HandleEscape(int character)
{
    if (key_dest == key_game || key_dest == key_console)
        Menu_Toggle_f();
    else
        ToLineOrMenu(K_ESCAPE, character);
}

void SetDemoSpeed(const char* rewind, const char* speed)
{
    Cvar_Set("cl_demorewind", rewind);
    Cvar_Set("cl_demospeed", speed);
}

// Keys during a demo: most bring up the menu; PGDN rewinds and PGUP runs fast forward.
bool DemoKey(int key)
{
    bool passes = key == K_TAB || key == K_ENTER || key == '-' || key == '=' || key == K_ALT || key == K_CTRL ||
                  key == K_SHIFT || key == K_PGDN || key == K_PGUP;
    // Returning true uses the key up, so it neither types nor runs its binding.
    if (key_dest == key_game && consoleKeys[key] && !passes) {
        Menu_Toggle_f();
        return true;
    }
    // With the console toggled down, the paging keys scroll it and must not change the demo speed.
    if (con.toggled)
        return false;
    // At speed 1, PGDN sets rewind at speed 5 and PGUP sets forward at speed 5. At another speed
    // either key goes back to forward at speed 1, so PGDN twice rewinds and then plays normally.
    bool normalSpeed = cl_demospeed.value == 1;
    if (key == K_PGDN) {
        if (normalSpeed)
            SetDemoSpeed("1", "5");
        else
            SetDemoSpeed("0", "1");
    } else if (key == K_PGUP) {
        if (normalSpeed && !cl_demorewind.value)
            SetDemoSpeed("0", "5");
        else
            SetDemoSpeed("0", "1");
    }
    // The key carries on to the console or its binding after the speed change.
    return false;
}

// Decides between typing and binding for a press. During play the console line gets keys only
// while the console is forced up.
bool GoesToEditor(int key)
{
    switch (key_dest) {
    case key_menu: return !menuBound[key];
    case key_console: return consoleKeys[key];
    case key_message: return true;
    case key_game: return con.forcedUp && consoleKeys[key];
    }
    return false;
}

void ToEditor(int key, int character)
{
    // Shift is applied only on the way to an editor, so bindings always go by the unshifted key.
    // With the keymap active KeyCharacter returns the window's character unchanged.
    if (shiftDown) {
        key = keyShift[key];
        character = KeyCharacter(key, character);
    }
    ToLineOrMenu(key, character);
}

// The key must be bound. A "+" command gets the key number as an argument, so its receiver can
// tell apart two keys held for the same action: 'w' bound to +forward queues "+forward 119".
void RunBinding(int key)
{
    const char* kb = key_bindings[key];
    boundDown[key] = true;
    std::string text = kb;
    if (kb[0] == '+')
        text += " " + std::to_string(key);
    text += "\n";
    Cbuf_AddText(text.c_str());
}

// The "-" twin of a "+" binding, with the number of the key released.
void ReleaseBinding(const char* kb, int key)
{
    if (!kb || kb[0] != '+')
        return;
    // Skips the "+" and mirrors RunBinding: "+forward" on key 119 becomes "-forward 119".
    std::string text = "-" + std::string(kb + 1) + " " + std::to_string(key) + "\n";
    Cbuf_AddText(text.c_str());
}

// ---- commands ----

void Key_Bind_f()
{
    int c = Cmd_Argc();
    // A command of several words has to be quoted, because more than one argument after the key
    // prints the usage.
    if (c != 2 && c != 3) {
        Con_Printf("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int b = Key_NameToNumber(Cmd_Argv(1));
    if (b == -1) {
        Con_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    if (c == 2) {
        if (Bound(b))
            Con_Printf("\"%s\" = \"%s\"\n", Cmd_Argv(1), key_bindings[b]);
        else
            Con_Printf("\"%s\" is not bound\n", Cmd_Argv(1));
        return;
    }
    Key_SetBinding(b, Cmd_Argv(2));
}

void Key_Unbind_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("Usage: %s <key> : remove commands from a key\n", Cmd_Argv(0));
        return;
    }
    int b = Key_NameToNumber(Cmd_Argv(1));
    if (b == -1) {
        Con_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    // An empty binding frees the old text and leaves the key unbound.
    Key_SetBinding(b, "");
}

// A server can send unbindall: cl_bindprotect 2 asks, other non-zero values refuse.
void Key_Unbindall_f()
{
    // When not connected, or from the menu, the keys are cleared without asking.
    if (cls.state == ca_connected && key_dest != key_menu && cl_bindprotect.value) {
        if (cl_bindprotect.value != 2) {
            Con_Printf("unbindall keys command entered and denied by cl_bindprotect.\n");
            return;
        }
        // Without a screen to ask on, the answer is no.
        if (!ks_variant || !ks_screen.SCR_AskYesNo ||
            !ks_screen.SCR_AskYesNo("Unbindall keys entered, allow? y/n\n", 0))
            return;
    }
    for (int i = 0; i < KEY_COUNT; i++)
        Key_SetBinding(i, "");
}

void Key_Bindlist_f()
{
    int count = 0;
    for (int i = 0; i < KEY_COUNT; i++) {
        if (!Bound(i))
            continue;
        Con_Printf("   %s \"%s\"\n", Key_NumberToName(i), key_bindings[i]);
        count++;
    }
    Con_Printf("%i bindings\n", count);
}

void FillKeyTables()
{
    for (int i = 32; i < 128; i++)
        consoleKeys[i] = true;
    for (int k : {K_ENTER, K_TAB, K_LEFTARROW, K_RIGHTARROW, K_UPARROW, K_DOWNARROW, K_BACKSPACE, K_INS, K_DEL,
                  K_HOME, K_END, K_PGUP, K_PGDN, K_SHIFT, K_MWHEELUP, K_MWHEELDOWN})
        consoleKeys[k] = true;
    // Depends on the keypad numbers from KP_SLASH to KP_DEL being consecutive.
    for (int k = KP_SLASH; k <= KP_DEL; k++)
        consoleKeys[k] = true;
    // With -oldkeys, ALT and CTRL run their bindings even while the console has the input.
    if (!COM_CheckParm("-oldkeys"))
        consoleKeys[K_ALT] = consoleKeys[K_CTRL] = true;
    // Must follow the loop over 32 to 127, which set both. Their bindings then still run with the
    // console open, so a key bound to toggle it can close it again.
    consoleKeys['`'] = consoleKeys['~'] = false;

    menuBound[K_ESCAPE] = true;
    for (int k = K_F1; k <= K_F12; k++)
        menuBound[k] = true;

    for (int i = 0; i < KEY_COUNT; i++)
        keyShift[i] = i;
    for (int c = 'a'; c <= 'z'; c++)
        keyShift[c] = c - 'a' + 'A';
    // The two strings pair up by position, so '2' becomes '@' and '/' becomes '?'. They must stay
    // the same length.
    static constexpr const char* kPlain = "1234567890-=,./;'[]`\\";
    static constexpr const char* kShifted = "!@#$%^&*()_+<>?:\"{}~|";
    for (int i = 0; kPlain[i]; i++)
        keyShift[(unsigned char)kPlain[i]] = (unsigned char)kShifted[i];
}

void InstallConsoleHooks()
{
    // Returns the live edit line, not a copy. ENTER moves on to another slot, so the pointer
    // should be fetched anew for each use.
    con_hooks.inputLine = [](int* cursor) -> const char* {
        *cursor = linePos;
        return EditLine();
    };
    con_hooks.clearInputLine = [] {
        ResetLine(EditLine());
        linePos = 1;
    };
    con_hooks.chatLine = [](bool* team) -> const char* {
        *team = chatTeam;
        return chatBuffer;
    };
    con_hooks.beginChat = [](bool team) {
        key_dest = key_message;
        chatTeam = team;
    };
}

// The programs whose window can switch between plain and full screen with ALT+ENTER: those
// whose video layer offers the switch.
bool HasAltEnter() { return !ks_variant || (!Variant_IsSoft() && ks_video.VID_CanToggleMode); }

}  // namespace

int Key_NameToNumber(const char* name)
{
    if (!name || !name[0])
        return -1;
    // A one-character name is its own key, in lower case because presses arrive unshifted: "A" and
    // "a" both give 97.
    if (!name[1])
        return tolower((unsigned char)name[0]);
    for (const KeyName& k : kKeyNames)
        if (!COM_CompareNoCase(name, k.name))
            return k.number;
    return -1;
}

const char* Key_NumberToName(int key)
{
    if (key == -1)
        return "<KEY NOT FOUND>";
    // Space (32) is left to the table, which names it SPACE.
    if (key > 32 && key < 127) {
        // Shared by all calls: the next single-character name overwrites it, so copy the result
        // before asking for another.
        static char single[2];
        single[0] = char(key);
        single[1] = 0;
        return single;
    }
    for (const KeyName& k : kKeyNames)
        if (k.number == key)
            return k.name;
    return "<UNKNOWN KEYNUM>";
}

void Key_SetBinding(int key, const char* binding)
{
    // Also absorbs the -1 that Key_NameToNumber returns for an unknown name.
    if (key < 0 || key >= KEY_COUNT)
        return;
    // The old text is freed before the new one is copied, so binding must not point into this
    // key's current binding.
    if (key_bindings[key]) {
        Z_Free(key_bindings[key]);
        key_bindings[key] = nullptr;
    }
    if (binding && binding[0])
        key_bindings[key] = COM_CopyString(binding);
}

void Key_WriteBindings(FILE* f)
{
    fprintf(f, "\n// Key bindings\n\n");
    for (int i = 0; i < KEY_COUNT; i++) {
        if (!Bound(i))
            continue;
        // Written inside quotes: a quote of its own would end them and let the rest of the
        // line run as commands when the file is read back.
        const char* name = i == '"' ? "QUOTE" : Key_NumberToName(i);
        std::string binding;
        // Quotes inside the binding are dropped: say "hi" is written as say hi.
        for (const char* c = key_bindings[i]; *c; c++)
            if (*c != '"')
                binding += *c;
        fprintf(f, "bind \"%s\" \"%s\"\n", name, binding.c_str());
    }
}

void Key_LoadHistory()
{
    // Gives each slot its prompt first, since the loop below writes characters only from index 1.
    for (auto& line : keyLines)
        ResetLine(line);
    editLine = 0;
    linePos = 1;

    FILE* f = fopen(HistoryPath().c_str(), "rb");
    if (f) {
        int entry = 0;
        int len = 0;
        bool open = false;  // an entry has characters not yet ended
        auto finish = [&] {
            keyLines[entry][1 + len] = 0;
            entry = (entry + 1) & (KEY_CONSOLE_LINES - 1);
            len = 0;
            open = false;
        };
        for (int c; (c = fgetc(f)) != EOF;) {
            if (c == '\r')
                continue;
            if (c == '\n') {
                finish();
                continue;
            }
            // The two bytes held back are the prompt and the terminator.
            if (len == KEY_LINE_SIZE - 2)
                finish();  // a long line goes on in the next entry
            keyLines[entry][1 + len++] = char(c);
            open = true;
        }
        // Keeps a last line that has no newline at its end.
        if (open)
            finish();
        fclose(f);
        // Typing starts in the slot after the last entry read. A file longer than the ring wraps
        // and overwrites its oldest entries, so this slot may hold one and is reset.
        editLine = entry;
        ResetLine(EditLine());
    }
    historyLine = editLine;
}

void Key_SaveHistory()
{
    std::string path = HistoryPath();
    COM_CreatePath(path.c_str());
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return;
    int i = editLine;
    // Looks for the oldest used slot, starting just after the edit line. Writing oldest first lets
    // Key_LoadHistory rebuild the same order; the unfinished edit line is not saved.
    do
        i = (i + 1) & (KEY_CONSOLE_LINES - 1);
    while (i != editLine && !keyLines[i][1]);
    for (; i != editLine && keyLines[i][1]; i = (i + 1) & (KEY_CONSOLE_LINES - 1))
        fprintf(f, "%s\n", keyLines[i] + 1);
    fclose(f);
}

void Key_ClearStates()
{
    for (int i = 0; i < KEY_COUNT; i++) {
        // Sends a release for each held key, so that "+" commands get their "-" twin and do not
        // stay on.
        if (key_down[i])
            Key_Event(i, 0, false);
        // Cleared here too, because Key_Event can return before it records a release.
        key_down[i] = false;
        keyRepeats[i] = 0;
    }
    Input_ClearStates();
    shiftDown = altDown = ctrlDown = false;
}

void Key_SetKeymap()
{
    // Held keys are released before the mode changes, so no press from the old mode is left
    // hanging.
    Key_ClearStates();
    keymapActive = Cvar_VariableValue("in_keymap") != 0;
    Con_Printf(keymapActive ? "International Keyboard is ON\n" : "International Keyboard is OFF\n");
}

// Unlike Key_SetKeymap, prints nothing and leaves held keys as they are.
void Key_ReadKeymap() { keymapActive = Cvar_VariableValue("in_keymap") != 0; }

bool Key_UsesKeymap() { return keymapActive; }

int Input_MapKey(int keyData)
{
    // Bits 16 to 23 hold the scan code: 0x001E0001 gives 30, which the table maps to 'a'.
    int scan = (keyData >> 16) & 255;
    if (scan > 127)
        return 0;
    int key = kScanToKey[scan];
    // Scan code 72 is the up arrow in the table: with the extended bit it stays K_UPARROW, without
    // it the key is KP_UPARROW.
    if (!(keyData & kKeyDataExtended)) {
        switch (key) {
        case K_UPARROW: return KP_UPARROW;
        case K_DOWNARROW: return KP_DOWNARROW;
        case K_LEFTARROW: return KP_LEFTARROW;
        case K_RIGHTARROW: return KP_RIGHTARROW;
        case K_INS: return KP_INS;
        case K_DEL: return KP_DEL;
        case K_PGDN: return KP_PGDN;
        case K_PGUP: return KP_PGUP;
        case K_HOME: return KP_HOME;
        case K_END: return KP_END;
        default: return key;
        }
    }
    // Only extended keys get this far. The keypad's ENTER and slash share scan codes with the main
    // keys and differ by that bit.
    if (Cvar_VariableValue("cl_keypad")) {
        switch (key) {
        case K_ENTER: return KP_ENTER;
        case '/': return KP_SLASH;
        case K_PAUSE: return KP_NUMLOCK;
        default: return key;
        }
    }
    switch (key) {
    case KP_STAR: return '*';
    case KP_MINUS: return '-';
    case KP_PLUS: return '+';
    case KP_5: return '5';
    default: return key;
    }
}

void Key_Event(int key, int character, bool down)
{
    if (key < 0 || key >= KEY_COUNT)
        return;
    character = KeyCharacter(key, character);

    if (key == K_ENTER && !down && AltEnter())
        return;

    key_down[key] = down;
    // Kept before the flag is cleared, as the end of the function needs it to send the "-" twin.
    bool wasBound = boundDown[key];
    if (!down) {
        boundDown[key] = false;
        keyRepeats[key] = 0;
    }
    key_lastpress = key;
    if (++key_count <= 0)
        return;  // someone waits for a key

    if (down) {
        // The first press counts 1 and goes on; repeats stop here unless the key may repeat.
        if (++keyRepeats[key] > 1 && !RepeatsWhileHeld(key))
            return;
        if (key >= K_MOUSE5 && key <= K_MOUSE8 && !Bound(key))
            Con_Printf("%s is unbound, hit F4 to set.\n", Key_NumberToName(key));
    }

    // Updated before any routing, so the modifiers stay right whether the key goes to an editor or
    // a binding.
    if (key == K_SHIFT)
        shiftDown = down;
    else if (key == K_ALT)
        altDown = down;
    else if (key == K_CTRL)
        ctrlDown = down;

    // Handled before bindings are looked at, so a binding on ESCAPE does not run.
    if (key == K_ESCAPE) {
        if (down)
            HandleEscape(character);
        return;
    }

    if (down) {
        // Comes before the normal routing, so a demo can use the key up first.
        if (cls.demoplayback && DemoKey(key))
            return;
        if (GoesToEditor(key)) {
            ToEditor(key, character);
            return;
        }
        if (Bound(key))
            RunBinding(key);
        return;
    }

    // Depends on how the press was handled, not on where keys go now: if the console opens while a
    // "+" key is held, its release still ends the action.
    if (wasBound) {
        ReleaseBinding(key_bindings[key], key);
        // Ends a "+" binding on the shifted partner too, for example 'W' (87) when 'w' (119) is
        // released, with the number of the released key.
        if (keyShift[key] != key)
            ReleaseBinding(key_bindings[keyShift[key]], key);
    }
}

void Key_Init()
{
    Key_LoadHistory();
    FillKeyTables();

    Cvar_RegisterVariable(&cl_bindprotect, nullptr);
    // Registered only in programs where the switch exists.
    if (HasAltEnter())
        Cvar_RegisterVariable(&cl_key_altenter, nullptr);

    Cmd_AddCommand("bindlist", Key_Bindlist_f);
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);

    InstallConsoleHooks();
}
