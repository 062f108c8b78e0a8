// Keys: names, bindings and their archive, key events into bindings, the console line
// editor and its history file, the chat line and the scan-code map.
#include "tests/support/program_layers.h"
#include "tests/client/test_cl_fixture.h"

#include "client/cl_input.h"
#include "client/ui/keys.h"
#include "core/variant.h"
#include "platform/window/window.h"
#include "tests/support/archive_writers.h"

#include <fstream>

namespace {

using namespace cltest;

// Registration takes the variable's address and cvar_vars links variables through their own next
// field, so these two sit at namespace scope, where they outlive the tests.
ConsoleVariable test_cl_keypad{"cl_keypad", "0"};
ConsoleVariable test_in_keymap{"in_keymap", "0"};

// Drives the key code the way the window does, through Key_Event, and reads the results back
// through con_hooks, key_bindings and the list of executed commands. SetUp gives a test empty
// bindings, released keys and game focus.
struct Keys : ClientTest {
    // History inherits this function, so it runs again for that suite. Looking the names up first
    // keeps the same two objects from being registered twice.
    static void SetUpTestSuite()
    {
        ClientTest::SetUpTestSuite();
        // The mouse and joystick module registers these in the program.
        if (!Cvar_FindVar("cl_keypad"))
            Cvar_RegisterVariable(&test_cl_keypad, nullptr);
        if (!Cvar_FindVar("in_keymap"))
            Cvar_RegisterVariable(&test_in_keymap, nullptr);
    }

    void SetUp() override
    {
        ClientTest::SetUp();
        key_dest = key_game;
        // Keys are let go before the bindings are emptied, because letting go of a key bound to a
        // '+' command has to queue the matching '-' command.
        Key_ClearStates();
        for (int i = 0; i < KEY_COUNT; i++)
            Key_SetBinding(i, "");
        con.forcedUp = con.toggled = 0;
        con.backscroll = 0;
        in_forward = in_attack = in_jump = KeyButton{};
        con_hooks.clearInputLine();
        Cvar_Set("cl_bindprotect", "2");
        // Runs whatever the steps above queued. The record is emptied after that, so a test can
        // compare the whole of executed with what it caused itself.
        Cbuf_Execute();
        executed.clear();
    }
    void TearDown() override
    {
        // Drops a table that a test installed with UseProgram, so that it does not reach the next
        // test.
        UseNoProgram();
        ClientTest::TearDown();
    }

    // Executes at once, without the command buffer. Bindings run by key events go through the
    // buffer instead, which is why tests call Cbuf_Execute after Press or Tap but not after Run.
    static void Run(const char* text) { Cmd_ExecuteString(text, src_command); }
    static std::string Printed(const char* text)
    {
        PrintCapture out;
        Run(text);
        return out.Text();
    }
    // The character is what the window system made of the key. It matters when the international
    // keyboard is on; other tests leave it at 0.
    static void Press(int key, int character = 0) { Key_Event(key, character, true); }
    static void Release(int key) { Key_Event(key, 0, false); }
    static void Tap(int key, int character = 0)
    {
        Press(key, character);
        Release(key);
    }
    // Sends the character codes as key numbers, so 'X' goes out as itself without SHIFT. The cast
    // keeps codes above 127 from becoming negative key numbers where char is signed.
    static void Type(const std::string& text)
    {
        for (char c : text)
            Tap((unsigned char)c);
    }
    // The returned line includes the ']' prompt, and the cursor counts it too: an empty line is
    // "]".
    static std::string Line(int* cursor = nullptr)
    {
        int c = 0;
        std::string line = con_hooks.inputLine(&c);
        if (cursor)
            *cursor = c;
        return line;
    }
    static std::string Chat()
    {
        bool team = false;
        return con_hooks.chatLine(&team);
    }
    // An empty binding is stored as a null pointer, from which no std::string may be made, so it
    // is given a visible text instead.
    static std::string Binding(int key) { return key_bindings[key] ? key_bindings[key] : "<null>"; }
};

TEST_F(Keys, NamesAndNumbers)
{
    // Several names may share one number and case does not count: SCROLLOCK reads as 130, which is
    // shown as SCRLCK, and KP_0 reads as the key shown as KP_INS. Unknown, empty and null names
    // give -1.
    const struct {
        const char* name;
        int number;
    } names[] = {{"", -1},          {"a", 'a'},         {"A", 'a'},         {"Kp_Enter", KP_ENTER},
                 {"SCROLLOCK", 130}, {"kp_numlock", 167}, {"KP_0", KP_INS},   {"MOUSE8", 207},
                 {"AUX32", 243},     {"MWHEELDOWN", 245}, {"SEMICOLON", ';'}, {"QUOTE", '"'},
                 {"F12", 156},       {"bogus", -1}};
    for (const auto& n : names)
        EXPECT_EQ(Key_NameToNumber(n.name), n.number) << n.name;
    EXPECT_EQ(Key_NameToNumber(nullptr), -1);

    const struct {
        int number;
        const char* name;
    } numbers[] = {{'a', "a"},      {'"', "\""},          {32, "SPACE"},  {130, "SCRLCK"},         {131, "PAUSE"},
                   {167, "NUMLOCK"}, {182, "KP_INS"},      {K_DEL, "DEL"}, {-1, "<KEY NOT FOUND>"}, {250, "<UNKNOWN KEYNUM>"}};
    for (const auto& n : numbers)
        EXPECT_STREQ(Key_NumberToName(n.number), n.name) << n.number;

    // Every shown name reads back as its number (capitals read as their letters).
    for (int k = 1; k < KEY_COUNT; k++) {
        if (k >= 'A' && k <= 'Z')
            continue;
        std::string name = Key_NumberToName(k);
        // Numbers without a name share this text, which cannot be read back to any one of them.
        if (name != "<UNKNOWN KEYNUM>") {
            EXPECT_EQ(Key_NameToNumber(name.c_str()), k) << name;
        }
    }
}

TEST_F(Keys, BindUnbindAndList)
{
    EXPECT_EQ(Printed("bind"), "bind <key> [command] : attach a command to a key\n");
    // A command of more than one word has to be quoted: with four arguments the usage text comes
    // back and nothing is bound.
    EXPECT_EQ(Printed("bind k a b"), "bind <key> [command] : attach a command to a key\n");
    EXPECT_EQ(Printed("bind nokey x"), "\"nokey\" isn't a valid key\n");
    EXPECT_EQ(Printed("bind k"), "\"k\" is not bound\n");
    Run("bind k \"say hi\"");
    // The answer repeats the name as it was typed, while the binding found is that of the
    // lower-case key.
    EXPECT_EQ(Printed("bind K"), "\"K\" = \"say hi\"\n");
    Run("bind Kp_Enter testcmd");
    EXPECT_EQ(Binding(KP_ENTER), "testcmd");
    EXPECT_EQ(Printed("bindlist"), "   k \"say hi\"\n   KP_ENTER \"testcmd\"\n2 bindings\n");

    EXPECT_EQ(Printed("unbind"), "Usage: unbind <key> : remove commands from a key\n");
    EXPECT_EQ(Printed("unbind nokey"), "\"nokey\" isn't a valid key\n");
    Run("unbind k");
    EXPECT_EQ(Printed("bind k"), "\"k\" is not bound\n");
    EXPECT_EQ(Printed("bindlist"), "   KP_ENTER \"testcmd\"\n1 bindings\n");
}

TEST_F(Keys, UnbindallIsGuardedWhileConnected)
{
    // The hook is a plain function pointer, so its lambda can capture nothing. Static variables
    // can be used without a capture.
    static std::string asked;
    static bool answer;
    static TestProgram table{};
    table.screen.SCR_AskYesNo = [](const char* text, float) {
        asked = text;
        return answer;
    };

    // Mode 1 refuses with a message, 2 asks and takes a missing screen as no, 0 lets the command
    // through. The guard holds while connected and outside the menu: the key_menu row and the
    // disconnected row clear the bindings even in mode 1.
    const struct {
        const char* protect;
        bool connected;
        bool screen, yes;
        KeyDestination dest;
        bool cleared;
        const char* printed;
    } cases[] = {
        {"1", true, false, false, key_game, false, "unbindall keys command entered and denied by cl_bindprotect.\n"},
        {"2", true, false, false, key_game, false, ""},  // nothing to ask on: no
        {"2", true, true, false, key_console, false, ""},
        {"2", true, true, true, key_game, true, ""},
        {"1", true, false, false, key_menu, true, ""},
        {"0", true, false, false, key_game, true, ""},
        {"1", false, false, false, key_game, true, ""},
    };
    for (const auto& c : cases) {
        if (c.connected)
            Connect();
        else
            CL_Disconnect();
        Cvar_Set("cl_bindprotect", c.protect);
        if (c.screen)
            UseProgram(table);
        else
            UseNoProgram();
        answer = c.yes;
        asked.clear();
        key_dest = c.dest;
        Run("bind x testcmd");
        EXPECT_EQ(Printed("unbindall"), c.printed) << c.protect;
        EXPECT_EQ(key_bindings['x'] == nullptr, c.cleared) << c.protect << " dest " << c.dest;
        // The two rows with a screen are also the ones in mode 2 while connected, so a question is
        // expected exactly where there is a screen to ask on.
        EXPECT_EQ(asked, c.screen ? "Unbindall keys entered, allow? y/n\n" : "") << c.protect;
    }
    CL_Disconnect();
}

TEST_F(Keys, BindingsArchiveAndReadBack)
{
    Run("bind TAB +showscores");
    Run("bind QUOTE \"testcmd q\"");
    // A server-made binding with quotes of its own must not turn into commands on reading.
    Key_SetBinding('x', "say \";testcmd injected;\"");
    Key_SetBinding(KP_ENTER, "testcmd enter");

    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    Key_WriteBindings(f);
    // The position after writing is the length of the text, so it has to be taken before the
    // rewind.
    std::string text(size_t(ftell(f)), 0);
    rewind(f);
    ASSERT_EQ(fread(text.data(), 1, text.size(), f), text.size());
    fclose(f);
    // The quote key is written by its name QUOTE, although Key_NumberToName shows it as the
    // character, since a bare quote would end the quoted argument. Quotes inside a binding are
    // dropped for the same reason.
    EXPECT_EQ(text,
              "\n// Key bindings\n\n"
              "bind \"TAB\" \"+showscores\"\n"
              "bind \"QUOTE\" \"testcmd q\"\n"
              "bind \"x\" \"say ;testcmd injected;\"\n"
              "bind \"KP_ENTER\" \"testcmd enter\"\n");

    // Empties all bindings, so that what is found afterwards can have come only from the text.
    for (int i = 0; i < KEY_COUNT; i++)
        Key_SetBinding(i, "");
    Cbuf_AddText(text.c_str());
    Cbuf_Execute();
    // Had the inner quotes stayed, the argument would have ended after "say " and the semicolon
    // would have started testcmd as a command of its own.
    EXPECT_TRUE(executed.empty());
    EXPECT_EQ(Binding(K_TAB), "+showscores");
    EXPECT_EQ(Binding('"'), "testcmd q");
    EXPECT_EQ(Binding('x'), "say ;testcmd injected;");
    EXPECT_EQ(Binding(KP_ENTER), "testcmd enter");
}

TEST_F(Keys, EventsRunBindingsWithTheirKeyNumbers)
{
    Run("bind w +forward");
    Run("bind x \"testcmd x\"");
    Press('w');
    Press('w');  // auto-repeat
    Press('x');
    Press('x');
    Cbuf_Execute();
    // One entry for two presses: a press without a release between is auto-repeat and does not run
    // the binding again.
    EXPECT_EQ(executed, std::vector<std::string>{"testcmd x"});
    // The key number goes along with a '+' command, so the button knows which key holds it and the
    // release of another key does not let it go.
    EXPECT_EQ(in_forward.down[0], 'w');
    EXPECT_EQ(in_forward.state & KEYBUTTON_HELD, KEYBUTTON_HELD);
    Release('w');
    Release('x');
    Cbuf_Execute();
    EXPECT_EQ(in_forward.state & KEYBUTTON_HELD, 0);
    EXPECT_EQ(executed.size(), 1u);

    // A key pressed where its binding did not run releases nothing.
    Run("+forward 119");
    // The button is now held as if by 'w', since 119 is its number. A "-forward 119" sent by the
    // release below would therefore let it go and show up in the check.
    key_dest = key_console;
    Press('w');
    key_dest = key_game;
    Release('w');
    Cbuf_Execute();
    EXPECT_EQ(in_forward.state & KEYBUTTON_HELD, KEYBUTTON_HELD);
    Run("-forward");

    // SHIFT and '1': the release also lets go of a '+' binding on '!'.
    Run("bind 1 +attack");
    Run("bind ! +jump");
    // 49 is the number of '1', so +jump counts as held by that key. In the game SHIFT does not
    // change which binding runs: '1' still presses +attack, but its release covers both '1' and
    // '!'.
    Run("+jump 49");
    Press(K_SHIFT);
    Tap('1');
    Release(K_SHIFT);
    Cbuf_Execute();
    // Pressed and released before anything read the button: both edges remain set while the held
    // bit is gone.
    EXPECT_EQ(in_attack.state, KEYBUTTON_WENT_DOWN | KEYBUTTON_WENT_UP);
    EXPECT_EQ(in_jump.state & KEYBUTTON_HELD, 0);

    // Releasing all keys releases held buttons.
    Press('w');
    Cbuf_Execute();
    // Clears the keys without any release event; the '-' command it queues takes effect in the
    // Cbuf_Execute below.
    Key_ClearStates();
    Cbuf_Execute();
    EXPECT_EQ(in_forward.state & KEYBUTTON_HELD, 0);
    EXPECT_FALSE(key_down['w']);

    PrintCapture out;
    Tap(K_MOUSE5);
    Run("bind MOUSE6 testcmd");
    Tap(K_MOUSE5 + 1);
    EXPECT_EQ(out.Text(), "MOUSE5 is unbound, hit F4 to set.\n");
}

TEST_F(Keys, KeyWaitRecordsOnlyTheLastKey)
{
    Run("bind y \"testcmd y\"");
    // A negative key_count means that something waits for a key. The press is then noted in
    // key_lastpress and goes no further, so the binding of 'y' stays silent.
    key_count = -1;
    Tap('y');
    EXPECT_EQ(key_lastpress, 'y');
    Cbuf_Execute();
    EXPECT_TRUE(executed.empty());
}

TEST_F(Keys, ConsoleLineEditing)
{
    key_dest = key_console;
    Run("bind a \"testcmd bound\"");
    Type("testcmd abcX");
    Tap(K_BACKSPACE);
    int cursor = 0;
    EXPECT_EQ(Line(&cursor), "]testcmd abc");
    // The prompt and the eleven characters of "testcmd abc" put the cursor at 1 + 11 = 12.
    EXPECT_EQ(cursor, 12);
    {
        PrintCapture out;
        Tap(K_ENTER);
        Cbuf_Execute();
        EXPECT_EQ(out.Text(), "]testcmd abc\n");
    }
    EXPECT_EQ(executed, std::vector<std::string>{"testcmd abc"});
    EXPECT_EQ(Line(), "]");

    // The line ends at the cursor: what was behind it is not sent.
    Type("testcmd zz");
    Tap(K_LEFTARROW);
    Tap(K_ENTER);
    Cbuf_Execute();
    EXPECT_EQ(executed.back(), "testcmd z");

    // SHIFT, keypad, CTRL glyphs, ALT colour, and keys that type nothing.
    Press(K_SHIFT);
    Tap('1');
    Tap('a');
    Release(K_SHIFT);
    Tap(KP_HOME);
    Press(K_CTRL);
    Tap('1');
    Tap('y');
    Release(K_CTRL);
    Press(K_ALT);
    Tap('a');
    Release(K_ALT);
    Tap(K_INS);
    Tap(K_F1 + 2);
    // In order: SHIFT gives '!' and 'A', KP_HOME types its digit 7, CTRL gives the glyphs 19 and
    // 136, and ALT sets the high bit, 97 | 128 = 225. INS and F3 add nothing.
    EXPECT_EQ(Line(), std::string("]!A7") + char(19) + char(136) + char('a' | 128));

    // Paste stops at a line end; the line keeps at most 254 characters.
    con_hooks.clearInputLine();
    Sys_SetClipboardText("pasted\nrest");
    Press(K_CTRL);
    Tap('v');
    Release(K_CTRL);
    EXPECT_EQ(Line(), "]pasted");
    Type(std::string(300, 'q'));
    // The prompt and 254 characters make 255. Six places were taken by "pasted", so 248 of the 300
    // typed characters fit and the rest are dropped.
    EXPECT_EQ(Line().size(), 255u);
    Cbuf_Execute();
    EXPECT_TRUE(executed.size() == 2u);  // the binding of 'a' never ran in the console
}

TEST_F(Keys, TabCompletesToTheNextNameInOrder)
{
    key_dest = key_console;
    Type("bindl");
    Tap(K_TAB);
    EXPECT_EQ(Line(), "]bindlist ");
    Tap(K_TAB);
    std::string next = Line();
    // Names are completed in string order, so a second TAB on a finished name must give one that
    // compares greater.
    EXPECT_GT(next, "]bindlist ");
    EXPECT_EQ(next.back(), ' ');

    con_hooks.clearInputLine();
    Type("bind x");
    Tap(K_TAB);
    // Once an argument has been started, TAB leaves the line alone.
    EXPECT_EQ(Line(), "]bind x");

    // Past the last name it starts again at the first.
    con_hooks.clearInputLine();
    Type("~~~");
    Tap(K_TAB);
    // Completion covers commands and variables together, so the expected name is the lower of the
    // first command and the lowest variable name.
    const char* first = Cmd_CompleteCommand("");
    for (ConsoleVariable* v = cvar_vars; v; v = v->next)
        if (strcmp(v->name, first) < 0)
            first = v->name;
    EXPECT_EQ(Line(), std::string("]") + first + " ");
}

TEST_F(Keys, ConsoleScrollsWithPageKeys)
{
    key_dest = key_console;
    con.totalLines = 100;
    con.visLines = 80;  // ten rows on screen: the oldest full screen is 89 back
    // Steps build on one another. A page key or a wheel notch moves two lines; the far end is 100
    // - 10 - 1 = 89, and neither end can be passed.
    const struct {
        int key;
        int backscroll;
    } steps[] = {{K_PGUP, 2},  {K_MWHEELUP, 4}, {K_PGDN, 2},      {K_HOME, 89},
                 {K_PGUP, 89}, {K_END, 0},      {K_MWHEELDOWN, 0}};
    for (const auto& s : steps) {
        Tap(s.key);
        EXPECT_EQ(con.backscroll, s.backscroll) << Key_NumberToName(s.key);
    }
}

// Points com_basedir at a temporary directory, so loading and saving the history leave the real
// game directory alone.
struct History : Keys {
    TempDir dir;
    char savedBase[MAX_OSPATH]{};
    std::filesystem::path file;

    void SetUp() override
    {
        Keys::SetUp();
        COM_CopyBounded(savedBase, com_basedir, sizeof savedBase);
        COM_CopyBounded(com_basedir, dir.path.c_str(), sizeof com_basedir);
        file = dir.path / "zu1" / "kestrane_history.txt";
        key_dest = key_console;
    }
    void TearDown() override
    {
        COM_CopyBounded(com_basedir, savedBase, sizeof com_basedir);
        // Reads again once the old path is back, so that lines loaded from the temporary directory
        // do not stay in memory for later tests.
        Key_LoadHistory();
        Keys::TearDown();
    }
    void Load(const std::string& text)
    {
        WriteFileBytes(file, BytesOf(text));
        Key_LoadHistory();
    }
};

TEST_F(History, FortyLinesKeepTheLastThirtyOne)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "line" + std::to_string(i) + "\n";
    Load(text);
    EXPECT_EQ(Line(), "]");
    Tap(K_UPARROW);
    EXPECT_EQ(Line(), "]line39");
    // The first UPARROW showed line39; thirty more reach 39 - 30 = 9, the oldest of the 31 lines
    // kept.
    for (int i = 0; i < 30; i++)
        Tap(K_UPARROW);
    int cursor = 0;
    EXPECT_EQ(Line(&cursor), "]line9");
    EXPECT_EQ(cursor, 6);
    Tap(K_UPARROW);  // the oldest stays
    EXPECT_EQ(Line(), "]line9");
    Tap(K_DOWNARROW);
    EXPECT_EQ(Line(), "]line10");

    Key_SaveHistory();
    std::string saved;
    for (int i = 9; i < 40; i++)
        saved += "line" + std::to_string(i) + "\n";
    EXPECT_EQ(ReadFileText(file), saved);
}

TEST_F(History, TypedLinesJoinTheHistoryAndSurviveARestart)
{
    // Starts from an empty list, so that the saved file can be compared whole.
    Load("");
    Type("testcmd one");
    Tap(K_ENTER);
    Type("testcmd two");
    Tap(K_ENTER);
    Tap(K_UPARROW);
    Tap(K_UPARROW);
    EXPECT_EQ(Line(), "]testcmd one");
    Tap(K_DOWNARROW);
    EXPECT_EQ(Line(), "]testcmd two");
    Tap(K_DOWNARROW);
    EXPECT_EQ(Line(), "]");
    Key_SaveHistory();
    EXPECT_EQ(ReadFileText(file), "testcmd one\ntestcmd two\n");

    Key_LoadHistory();
    Tap(K_UPARROW);
    EXPECT_EQ(Line(), "]testcmd two");
}

TEST_F(History, LongAndUnendedLinesAreKept)
{
    std::string longLine(300, 'L');
    Load(longLine + "\r\nlast");
    Tap(K_UPARROW);
    EXPECT_EQ(Line(), "]last");
    Tap(K_UPARROW);
    // A line of 300 is split at 254 characters, leaving 300 - 254 = 46. Going back meets the later
    // piece first. The carriage return is dropped, and "last" counts although no line end follows
    // it.
    EXPECT_EQ(Line(), "]" + std::string(46, 'L'));
    Tap(K_UPARROW);
    EXPECT_EQ(Line(), "]" + std::string(254, 'L'));

    // No file: an empty history.
    std::filesystem::remove(file);
    Key_LoadHistory();
    Tap(K_UPARROW);
    EXPECT_EQ(Line(), "]");
}

TEST_F(Keys, ChatLine)
{
    con_hooks.beginChat(false);
    EXPECT_EQ(key_dest, key_message);
    Type("hi there");
    Tap(K_BACKSPACE);
    EXPECT_EQ(Chat(), "hi ther");
    Tap(K_ENTER);
    Cbuf_Execute();
    // The text is sent as one quoted argument, and sending it also empties the chat line and
    // returns the keys to the game.
    EXPECT_EQ(executed, std::vector<std::string>{"say \"hi ther\""});
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(Chat(), "");

    const struct {
        bool team;
        size_t limit;
    } limits[] = {{false, 44}, {true, 42}};
    for (const auto& c : limits) {
        con_hooks.beginChat(c.team);
        Type(std::string(50, 'c'));
        EXPECT_EQ(Chat().size(), c.limit);
        Tap(K_ESCAPE);
        EXPECT_EQ(key_dest, key_game);
        EXPECT_EQ(Chat(), "");
    }
}

TEST_F(Keys, WhereKeysGo)
{
    Run("bind a \"testcmd a\"");
    Run("bind F1 \"testcmd f1\"");

    // The console forced up (not connected) takes console keys even in the game.
    con.forcedUp = 1;
    Tap('a');
    con.forcedUp = 0;
    EXPECT_EQ(Line(), "]a");

    // In the menu only the menu-bound keys run their bindings.
    key_dest = key_menu;
    Tap('a');
    Tap(K_F1);
    Cbuf_Execute();
    // The list also shows that the 'a' typed into the forced console did not run its binding.
    EXPECT_EQ(executed, std::vector<std::string>{"testcmd f1"});

    // During a demo a console key brings up the menu instead; PGDN and PGUP set the speed.
    key_dest = key_game;
    executed.clear();
    cls.demoplayback = 1;
    Tap('a');
    Cbuf_Execute();
    EXPECT_TRUE(executed.empty());
    // The rows follow on from rewind 0 and speed 1. A first press starts fast play in its
    // direction at speed 5, and a second press of the same key returns to normal speed.
    const struct {
        int key;
        const char* rewind;
        const char* speed;
    } demo[] = {{K_PGDN, "1", "5"}, {K_PGDN, "0", "1"}, {K_PGUP, "0", "5"}, {K_PGUP, "0", "1"}};
    for (const auto& d : demo) {
        Tap(d.key);
        EXPECT_STREQ(cl_demorewind.string, d.rewind);
        EXPECT_STREQ(cl_demospeed.string, d.speed);
    }
    con.toggled = 1;
    // With the console toggled down the page key no longer sets the demo speed, so it stays at 1.
    Tap(K_PGUP);
    EXPECT_STREQ(cl_demospeed.string, "1");
    con.toggled = 0;
    cls.demoplayback = 0;
}

TEST_F(Keys, InternationalKeyboardTypesTheWindowsCharacter)
{
    key_dest = key_console;
    std::string on, off;
    {
        // Changing the variable alone does not switch the keyboard; Key_SetKeymap has to be called
        // to take the new value over.
        Cvar_Set("in_keymap", "1");
        PrintCapture out;
        Key_SetKeymap();
        on = out.Text();
    }
    EXPECT_EQ(on, "International Keyboard is ON\n");
    EXPECT_TRUE(Key_UsesKeymap());
    Tap('2', '"');
    EXPECT_EQ(Line(), "]\"");
    {
        Cvar_Set("in_keymap", "0");
        PrintCapture out;
        Key_SetKeymap();
        off = out.Text();
    }
    EXPECT_EQ(off, "International Keyboard is OFF\n");
    Tap('2', '"');
    EXPECT_EQ(Line(), "]\"2");
}

TEST_F(Keys, ScanCodesMapToKeys)
{
    constexpr int kExtended = 1 << 24;
    // Codes that differ only in the extended bit are told apart. With cl_keypad at 0 an extended
    // keypad key gives the plain key, as 0x1c gives K_ENTER; at 1 it gives KP_ENTER. Codes without
    // a key give 0.
    const struct {
        int scan;
        bool extended;
        int keypad;
        int key;
    } cases[] = {
        {0x01, false, 0, K_ESCAPE},   {0x0b, false, 0, '0'},        {0x10, false, 0, 'q'},
        {0x2c, false, 0, 'z'},        {0x29, false, 0, '`'},        {0x2b, false, 0, '\\'},
        {0x36, false, 0, K_SHIFT},    {0x44, false, 0, K_F1 + 9},   {0x57, false, 0, K_F1 + 10},
        {0x5d, false, 0, K_POPUPMENU}, {0x54, false, 0, 0},          {0x80, true, 0, 0},
        {0x48, false, 0, KP_UPARROW}, {0x48, true, 0, K_UPARROW},   {0x52, false, 0, KP_INS},
        {0x4f, true, 0, K_END},       {0x1c, true, 1, KP_ENTER},    {0x35, true, 1, KP_SLASH},
        {0x45, true, 1, KP_NUMLOCK},  {0x1c, true, 0, K_ENTER},     {0x37, true, 0, '*'},
        {0x4c, true, 0, '5'},         {0x37, false, 0, KP_STAR},    {0x37, true, 1, KP_STAR},
    };
    for (const auto& c : cases) {
        Cvar_SetValue("cl_keypad", float(c.keypad));
        // Laid out like the data of a Windows key message: scan code from bit 16, extended flag in
        // bit 24. Extended 0x48 becomes 0x01480001.
        int data = c.scan << 16 | (c.extended ? kExtended : 0) | 1;  // repeat count in the low bits
        EXPECT_EQ(Input_MapKey(data), c.key) << std::hex << c.scan << " ext " << c.extended << " keypad " << c.keypad;
    }
    // SetUp does not reset this variable, and the next test expects the keypad Enter, usage 88, to
    // arrive as K_ENTER.
    Cvar_Set("cl_keypad", "0");
}

// The window reports USB key positions; through the PC scan codes they reach the same keys.
TEST_F(Keys, WindowKeyPositionsMapToKeys)
{
    // Left and right modifiers have separate positions but share a key: 224 and 228 both give
    // K_CTRL. Position 0 is no key.
    const struct {
        int usage;
        int key;
    } cases[] = {
        {4, 'a'},          {29, 'z'},          {39, '0'},        {40, K_ENTER},       {41, K_ESCAPE},
        {53, '`'},         {58, K_F1},         {69, K_F1 + 11},  {82, K_UPARROW},     {96, KP_UPARROW},
        {74, K_HOME},      {95, KP_HOME},      {88, K_ENTER},    {224, K_CTRL},       {228, K_CTRL},
        {225, K_SHIFT},    {229, K_SHIFT},     {226, K_ALT},     {230, K_ALT},        {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Input_MapKey(Plat_PcKeyData(c.usage)), c.key) << "usage " << c.usage;
}

}  // namespace
