/*
 * Drives the console by printing, drawing, resizing, dumping and running its commands, then looks
 * at the text ring, the written files and what the hooks recorded. The con state, the hooks and
 * the clock are globals that outlive a test, so the fixture starts the console again before each
 * test and takes the hooks, log and clock back afterwards. Memory is started once, before the
 * first Con_Init. Text usually goes in through Con_Printf and is read back with Row, which counts
 * upward from the newest row.
 */
#include "core/console.h"

#include "core/common.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"
#include "platform/system.h"
#include "tests/support/archive_writers.h"
#include "tests/support/once.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The hooks are set from lambdas that capture nothing, so what they record has to live outside the
// fixture. SetUp empties these recorders.
std::vector<std::string> sounds;
int redraws;

struct DrawnCell {
    int y, x;
    // Orders cells by row first and column second, which lets two cells compare equal only when
    // both coordinates match.
    bool operator<(const DrawnCell& o) const { return y != o.y ? y < o.y : x < o.x; }
};
// Keeps one glyph per screen cell, so a character drawn later at the same place replaces the
// earlier one.
std::map<DrawnCell, int> drawn;

class ConsoleTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::vector<std::string> args;
    std::vector<char*> argv;

    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            // Cvars and commands keep zone and hunk memory: start memory once per program.
            static std::vector<uint8_t> memory(16 << 20);
            Memory_Init(memory.data(), (int)memory.size());
        });
    }

    void SetUp() override
    {
        sounds.clear();
        drawn.clear();
        redraws = 0;
        con_hooks = {};
        con_drawHooks = {};
        con_hooks.localSound = [](const char* name) { sounds.push_back(name); };
        // The directory and com_gamedir must be in place before Init, because Con_Init may already
        // write its log there.
        fs::create_directories(tmp.path / "zu1");
        COM_CopyBounded(com_gamedir, (tmp.path / "zu1").string().c_str(), sizeof com_gamedir);
        Init({});
    }

    void TearDown() override
    {
        // Turning the log off keeps later prints from going to a file in this test's directory.
        con.debugLog = 0;
        con_hooks = {};
        con_drawHooks = {};
        host_clock.realtime = 0;
    }

    void Init(const std::vector<std::string>& extra)
    {
        args = {"kestrane"};
        args.insert(args.end(), extra.begin(), extra.end());
        argv.clear();
        // The pointers are taken only after args is complete, as a growing vector would move the
        // strings they lead to.
        for (std::string& a : args)
            argv.push_back(a.data());
        // Con_Init looks at the command line for its log switch, so the arguments are installed
        // first.
        COM_InitArgv((int)argv.size(), argv.data());
        Con_Init();
        // The variables are set after Con_Init so that a test starts from known values whatever an
        // earlier one chose.
        for (const char* name : {"ks_confilter", "ks_timestamp"})
            Cvar_Set(name, "0");
        Cvar_Set("ks_removecr", "1");
        Cvar_Set("con_notifylines", "4");
        Cvar_Set("con_logcenterprint", "1");
        // Wipes the start-up messages that Con_Init has just printed into the ring.
        Fresh();
    }

    // A blank ring with the next print starting a new row.
    void Fresh()
    {
        Con_Clear_f();
        // Clearing the text alone does not give a clean start: a column in mid-row, a pending
        // overwrite or a filter hit would carry over into the next print.
        con.x = 0;
        con.pendingOverwrite = 0;
        con.filterHit = 0;
    }

    // The row `back` rows above the current one, trailing blanks cut.
    static std::string Row(int back = 0)
    {
        // The remainder of a negative number is negative in C++, hence the second addition. With
        // current 2, back 5 and 1724 rows, -3 becomes 1721.
        int row = ((con.current - back) % con.totalLines + con.totalLines) % con.totalLines;
        // Rows lie lineWidth characters apart with no terminators between them, so the length is
        // given explicitly.
        std::string text(con.text + (size_t)row * con.lineWidth, (size_t)con.lineWidth);
        // For a blank row the search returns npos, and npos + 1 is 0, which gives an empty string.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    // Sets the high bit as the console does for coloured text. Blanks change too, from 0x20 to
    // 0xA0.
    static std::string High(const std::string& s)
    {
        std::string out = s;
        for (char& c : out)
            c = (char)(c | 0x80);
        return out;
    }

    fs::path Game() const { return tmp.path / "zu1"; }
};

TEST_F(ConsoleTest, RingContents)
{
    ASSERT_EQ(con.lineWidth, CON_DEFAULT_LINEWIDTH);
    ASSERT_EQ(con.totalLines, 1724);

    // A leading \1 or \2 is not stored; both colour the row, but only \1 plays the talk sound. In
    // the long word case 35 letters fill the first row, and 65 remain. After 28 more, 37 are left,
    // which fit a row of 38, so the row breaks there. In the short word case 30 + 1 + 10 is 41,
    // too wide for one row.
    const struct {
        const char* what;
        std::vector<std::string> prints;
        const char* removecr;
        const char* filter;
        std::vector<std::string> rows;  // newest first
        bool talk;
    } cases[] = {
        {"chat", {"\1bob: hi\n"}, "1", "0", {High("bob: hi")}, true},
        {"coloured", {"\2red\n"}, "1", "0", {High("red")}, false},
        {"carriage return restarts the row", {"abc\rde\n"}, "0", "0", {"de"}, false},
        {"carriage return as a glyph", {"ab\rc\n"}, "1", "0", {"ab\x8d" "c"}, false},
        // Fills the first row to the edge; the rest moves on once it fits a row of its own.
        {"long word breaks at the edge", {"xy " + std::string(100, 'w') + "\n"}, "1", "0",
         {std::string(37, 'w'), std::string(28, 'w'), "xy " + std::string(35, 'w')}, false},
        {"short word moves on whole", {std::string(30, 'a') + " " + std::string(10, 'b') + "\n"}, "1", "0",
         {std::string(10, 'b'), std::string(30, 'a')}, false},
        {"filtered pickup is overwritten", {"before\n", "You got the ", "Shotgun", "\n", "after\n"}, "1", "1",
         {"after", "before"}, false},
        {"pickup shown without the filter", {"before\n", "You got the ", "Shotgun", "\n", "after\n"}, "1", "0",
         {"after", "You got the Shotgun", "before"}, false},
    };
    for (const auto& c : cases) {
        Cvar_Set("ks_removecr", c.removecr);
        Cvar_Set("ks_confilter", c.filter);
        Fresh();
        sounds.clear();
        for (const std::string& p : c.prints)
            Con_Printf("%s", p.c_str());
        // A newline does not open the next row at once; the next print does. Row 0 is therefore
        // still the text printed last and not a blank line.
        for (size_t i = 0; i < c.rows.size(); i++)
            EXPECT_EQ(Row((int)i), c.rows[i]) << c.what << " row " << i;
        // The list must match exactly, so a sound played twice or in a row without chat fails as
        // well.
        EXPECT_EQ(sounds, c.talk ? std::vector<std::string>{"misc/talk.wav"} : std::vector<std::string>{}) << c.what;
    }
}

TEST_F(ConsoleTest, RingWrapsAfterTotalLines)
{
    // The prints are numbered 0 to totalLines + 4. The ring holds totalLines rows, so 0 to 4 are
    // overwritten and the oldest row left is number 5.
    for (int i = 0; i < con.totalLines + 5; i++)
        Con_Printf("line %d\n", i);
    EXPECT_EQ(Row(0), "line " + std::to_string(con.totalLines + 4));
    EXPECT_EQ(Row(con.totalLines - 1), "line 5");
}

TEST_F(ConsoleTest, ResizeKeepsTheNewestRowsLast)
{
    Con_Printf("first\n%s\nsecond\n", std::string(30, 'z').c_str());
    // Static because the hook cannot capture a local. Changing it stands for a change of the video
    // mode.
    static int width;
    con_drawHooks.consoleWidth = [] { return width; };

    // Characters are 8 wide and two columns are left free: 640 / 8 - 2 = 78.
    width = 640;  // 78 columns
    Con_CheckResize();
    EXPECT_EQ(con.lineWidth, 78);
    EXPECT_EQ(con.totalLines, CON_TEXTSIZE / 78);
    // The kept rows are moved to the end of the new ring, so the current row is its last.
    EXPECT_EQ(con.current, con.totalLines - 1);
    EXPECT_EQ(Row(0), "second");
    EXPECT_EQ(Row(2), "first");

    // 160 / 8 - 2 = 18, so the row of 30 letters loses 12. They are cut off and not wrapped onto
    // another row.
    width = 160;  // 18 columns: rows are cut
    Con_CheckResize();
    EXPECT_EQ(Row(1), std::string(18, 'z'));
    EXPECT_EQ(Row(0), "second");

    width = 0;  // no video: the default width and a blank text
    Con_CheckResize();
    EXPECT_EQ(con.lineWidth, CON_DEFAULT_LINEWIDTH);
    EXPECT_EQ(Row(0), "");
}

TEST_F(ConsoleTest, NotifyLinesAreClampedAndExpire)
{
    // Rows remember the time at which they were printed, so the clock is set before the first
    // print.
    host_clock.realtime = 100;
    for (int i = 0; i < 6; i++)
        Con_Printf("n%d\n", i);
    Con_Printf("x");  // starts the row that is drawn last
    con_drawHooks.drawCharacter = [](int x, int y, int num) { drawn[{y, x}] = num; };

    // A count of 9 is held to 4 and -1 to 0. The rows are one second old at time 101 and still
    // shown; at 104 they are four seconds old and gone.
    const struct {
        const char* lines;
        double at;
        size_t rows;
    } cases[] = {{"9", 101, 4}, {"2", 101, 2}, {"-1", 101, 0}, {"4", 104, 0}};
    for (const auto& c : cases) {
        drawn.clear();
        Cvar_Set("con_notifylines", c.lines);
        host_clock.realtime = c.at;
        Con_DrawNotify();
        // Counts cells by their y, so the size of this map is the number of rows that were drawn.
        std::map<int, int> rowsSeen;
        for (const auto& cell : drawn)
            rowsSeen[cell.first.y]++;
        EXPECT_EQ(rowsSeen.size(), c.rows) << c.lines << " at " << c.at;
    }
}

TEST_F(ConsoleTest, DrawConsoleRowsBackscrollAndInput)
{
    for (int i = 0; i < 20; i++)
        Con_Printf("row %d\n", i);
    Con_Printf("last");
    con_drawHooks.drawCharacter = [](int x, int y, int num) { drawn[{y, x}] = num; };
    con_hooks.keyDestination = [] { return (int)CON_KEY_CONSOLE; };
    con_hooks.inputLine = [](int* cursor) {
        *cursor = 3;
        return "map";
    };
    auto textAt = [](int y) {
        std::string s;
        // Text begins at x = 8, one character in from the edge. A cell that was not drawn reads as
        // 0 and not as a blank, so gaps make the comparison fail.
        for (int x = 8; x <= CON_DEFAULT_LINEWIDTH * 8; x += 8)
            s += (char)drawn[{y, x}];
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };

    host_clock.realtime = 0;
    Con_DrawConsole(100, true);  // (100 - 16) / 8 = 10 rows from y = 100 % 8
    EXPECT_EQ(con.visLines, 100);
    EXPECT_EQ(textAt(4 + 9 * 8), "last");
    // The ten rows hold "last" and the nine before it, row 11 to row 19. The bottom one is at 4 +
    // 72 = 76, above the input line at 84.
    EXPECT_EQ(textAt(4), "row 11");
    EXPECT_EQ(textAt(100 - 16), std::string("map") + (char)10);

    drawn.clear();
    // Scrolling back by 2 passes over "last" and row 19, which puts row 18 at the bottom.
    con.backscroll = 2;
    host_clock.realtime = 0.25;  // the other cursor glyph
    Con_DrawConsole(100, true);
    EXPECT_EQ(textAt(4 + 9 * 8), "row 18");
    EXPECT_EQ(textAt(100 - 16), std::string("map") + (char)11);
    con.backscroll = 0;
}

TEST_F(ConsoleTest, CondumpAndCopyTrimRowsAndClearTheHighBit)
{
    Con_Printf("hello   \n");
    Con_Printf("\2colored\n");  // the alternate set has the high bit on every character
    Con_Printf("last\n");
    std::vector<uint8_t> storage(4096);
    SizeBuffer out{1, 0, storage.data(), (int32_t)storage.size(), 0};
    // Collects what the command prints, to check its closing message. It is set back to null below
    // because the buffer is local to this test.
    con_printCapture = &out;
    Con_Dump_f();
    con_printCapture = nullptr;
    EXPECT_EQ(ReadFileText(Game() / "condump.txt"), "hello\ncolored\nlast\n");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data)),
              "Dumped console text to " + (Game() / "condump.txt").string() + ".\n");

    Fresh();
    Con_Printf("one\n");
    Con_Printf("\2two\n");
    Con_Copy_f();
    // The clipboard text ends its rows with a carriage return and a newline, while the dump file
    // uses a newline alone.
    EXPECT_STREQ(Plat_ClipboardText(), "one\r\ntwo\r\n");
    EXPECT_EQ(Row(0), "Copied console to clipboard");

    // A game directory that cannot hold the file.
    WriteFileBytes(tmp.path / "plain", BytesOf("x"));
    // The game directory now names an ordinary file, so nothing can be opened beneath it.
    COM_CopyBounded(com_gamedir, (tmp.path / "plain").string().c_str(), sizeof com_gamedir);
    Con_Dump_f();
    EXPECT_EQ(Row(0), "ERROR: couldn't open file.");
}

TEST_F(ConsoleTest, LogFileNamesAndContents)
{
    Init({"-condebug"});
    EXPECT_STREQ(con.logName, "dvconsole.log");
    Con_Printf("after init\n");
    const std::string log = ReadFileText(Game() / "dvconsole.log");
    // The header is a fixed line, the full path of the log and a date, followed by the console's
    // own output. (.|\n)* is needed because a dot does not match a newline here.
    EXPECT_TRUE(std::regex_match(log, std::regex("Log file initialized\\.\n" + Game().string() +
                                                 "/dvconsole\\.log\n"
                                                 "[A-Z][a-z]{2} [A-Z][a-z]{2} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
                                                 "(.|\n)*Console initialized\nafter init\n")))
        << log;

    // A new run starts a new log.
    Init({"-condebug"});
    // Text from the previous run must be gone, which shows that the file is emptied and not
    // appended to.
    EXPECT_EQ(ReadFileText(Game() / "dvconsole.log").find("after init"), std::string::npos);

    WriteFileBytes(Game() / "run1.log", BytesOf("old"));
    WriteFileBytes(Game() / "run2.log", BytesOf("old"));
    const struct {
        const char* value;
        const char* name;
    } cases[] = {
        {"run%d", "run3.log"},         // the first free number
        {"%s%d%n", "%s1%n.log"},       // only the first %d is a number; other % stay text
        {"custom", "custom.log"},
        {"+map", "dvconsole.log"},     // a command, not a name
    };
    for (const auto& c : cases) {
        Init({"-condebug", c.value});
        EXPECT_STREQ(con.logName, c.name) << c.value;
        EXPECT_NE(ReadFileText(Game() / c.name).find("Console initialized\n"), std::string::npos) << c.value;
    }
    // Numbered names already taken are passed over, so the old file keeps its content.
    EXPECT_EQ(ReadFileText(Game() / "run1.log"), "old");
}

TEST_F(ConsoleTest, ChatTimestampFromTheMatchClock)
{
    // The hook hands out this copy, which each row below replaces before it prints.
    static ConsoleMatchInfo clock;
    con_hooks.matchInfo = [](ConsoleMatchInfo* out) {
        *out = clock;
        return true;
    };
    // 10:00 set at client time 100, now 130.4: ceil(600 - 30.4) = 570 s, i.e. 9:30 left.
    const ConsoleMatchInfo running{false, false, 10, 0, 100, 0, 130.4};
    // Moves characters into the glyph range used by the stamp: '0' (48) becomes 18. The separator
    // 216 becomes 186, which is a colon with the high bit set.
    auto gold = [](const std::string& s) {
        std::string out;
        for (char c : s)
            out += (char)((unsigned char)c - 30);
        return out;
    };
    const std::string mmss = gold(std::string("9") + (char)216 + "30") + " ";

    ConsoleMatchInfo demo = running, own = running, stopped = running, unknown = running;
    demo.demoPlayback = true;
    own.connectedToOwnKind = true;
    // Ten seconds had run when the clock stopped, so 600 - 10 = 590 s remain, shown as 9:50
    // whatever the current time.
    stopped.matchStopTime = 110;  // clock stopped 10 s in: 9:50
    unknown.matchMinutes = 0;
    // A chat line that already holds a time close to the clock gets no second stamp: 9:31 is one
    // second from 9:30, while 9:00 is thirty away. On a server of its own kind only team chat,
    // with the name in parentheses, is stamped.
    const struct {
        const char* what;
        ConsoleMatchInfo clock;
        const char* mode;
        std::string chat;
        std::string stamp;
    } cases[] = {
        {"minutes and seconds", running, "1", "bob: go", mmss},
        {"seconds only", running, "2", "bob: go", gold("30") + " "},
        {"off", running, "0", "bob: go", ""},
        {"demo playing", demo, "1", "bob: go", ""},
        {"own kind of server", own, "1", "bob: go", ""},
        {"own kind, team chat", own, "1", "(bob): go", mmss},
        {"stopped clock", stopped, "1", "bob: go", gold(std::string("9") + (char)216 + "50") + " "},
        {"clock unknown", unknown, "1", "bob: go", ""},
        {"text holds a near time", running, "1", "bob: at 9:31", ""},
        {"text holds another time", running, "1", "bob: at 9:00", mmss},
    };
    for (const auto& c : cases) {
        clock = c.clock;
        Cvar_Set("ks_timestamp", c.mode);
        Fresh();
        Con_Printf("\1%s\n", c.chat.c_str());
        // The stamp is stored in its own glyphs, so only the chat text gets the high bit.
        EXPECT_EQ(Row(0), c.stamp + High(c.chat)) << c.what;
    }
}

TEST_F(ConsoleTest, CentrePrintLogging)
{
    static bool deathmatch;
    // The variable is static and keeps its value, so it is reset when the test starts.
    deathmatch = false;
    con_hooks.deathmatch = [] { return deathmatch; };
    // One left end, 36 middle pieces and one right end make exactly the 38 columns of a row.
    const std::string separator = std::string(1, 29) + std::string(36, 30) + std::string(1, 31);

    Con_LogCenterPrint("Hello");
    EXPECT_EQ(Row(0), separator);
    EXPECT_EQ(Row(1), std::string(16, ' ') + "Hello");  // (38 - 5) / 2 blanks
    EXPECT_EQ(Row(2), separator);

    Fresh();
    // Clearing the console does not make it forget the last centred text, so the repeat leaves the
    // ring blank.
    Con_LogCenterPrint("Hello");  // the same text again
    EXPECT_EQ(Row(0), "");

    deathmatch = true;
    Con_LogCenterPrint("Frag");
    EXPECT_EQ(Row(0), "");
    Cvar_Set("con_logcenterprint", "2");
    // The text that mode 1 kept out in deathmatch was not remembered as logged; otherwise this
    // call would be dropped as a repeat.
    Con_LogCenterPrint("Frag");
    // (38 - 4) / 2 is 17 blanks, written here as 16 and one more.
    EXPECT_EQ(Row(1), std::string(16, ' ') + " Frag");

    // A separator narrower than the row ends in a newline.
    EXPECT_EQ(std::string(Con_SeparatorLine(10)), std::string(1, 29) + std::string(8, 30) + (char)31 + "\n");
}

TEST_F(ConsoleTest, CaptureJoinsWhatFitsOnListenAndDedicatedServers)
{
    std::vector<uint8_t> storage(200);
    SizeBuffer reply{1, 0, storage.data(), (int32_t)storage.size(), 0};
    con_printCapture = &reply;
    const std::string piece(50, 'p');
    Con_Printf("%s", piece.c_str());
    isDedicated = true;
    Con_Printf("%s", piece.c_str());
    isDedicated = false;
    Con_Printf("%s", piece.c_str());  // 101 + 50 + 64 > 200: left out
    con_printCapture = nullptr;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data)), piece + piece);
    // Two pieces of 50 and a single NUL: the second piece is written over the terminator of the
    // first.
    EXPECT_EQ(reply.curSize, 101);
}

TEST_F(ConsoleTest, LoadingRedrawsOnceAndNeverNested)
{
    static int stage;
    static bool disabled;
    stage = 1;
    disabled = false;
    con_hooks.signOnStage = [] { return stage; };
    con_hooks.screenUpdatesDisabled = [] { return disabled; };
    con_hooks.drawFrame = [] {
        redraws++;
        // Printing from inside the redraw would start another redraw without end if the console
        // did not guard against it.
        Con_Printf("printed while drawing\n");
    };

    Con_Printf("loading\n");
    EXPECT_EQ(redraws, 1);
    // From here on nothing may redraw: the first print does not by its kind, the second because
    // updates are disabled, the third because stage 4 ends the loading.
    Con_SafePrintf("safe\n");
    disabled = true;
    Con_Printf("disabled\n");
    disabled = false;
    stage = 4;
    Con_Printf("signed on\n");
    EXPECT_EQ(redraws, 1);
}

TEST_F(ConsoleTest, Commands)
{
    static int dest;
    static bool connected;
    static std::vector<std::string> calls;
    calls.clear();
    con_hooks.keyDestination = [] { return dest; };
    con_hooks.setKeyDestination = [](int d) { dest = d; };
    con_hooks.connected = [] { return connected; };
    con_hooks.clearInputLine = [] { calls.push_back("clear line"); };
    con_hooks.openMainMenu = [] { calls.push_back("menu"); };
    con_hooks.beginChat = [](bool team) { calls.push_back(team ? "say_team" : "say"); };

    // Opening the console from the game also returns to the newest text and wipes the notify
    // times, so old lines do not show again over the game.
    dest = CON_KEY_GAME;
    con.backscroll = 5;
    con.notifyTimes[0] = 1;
    Con_ToggleConsole_f();
    EXPECT_EQ(dest, CON_KEY_CONSOLE);
    EXPECT_EQ(con.toggled, 1);
    EXPECT_EQ(con.backscroll, 0);
    EXPECT_EQ(con.notifyTimes[0], 0);

    // With a connection there is a game to go back to, so the toggle closes the console.
    connected = true;
    Con_ToggleConsole_f();
    EXPECT_EQ(dest, CON_KEY_GAME);
    EXPECT_EQ(con.toggled, 0);

    dest = CON_KEY_CONSOLE;
    connected = false;
    Con_ToggleConsole_f();
    Con_MessageMode_f();
    Con_MessageMode2_f();
    // The exact list also proves the order, and that over three toggles the input line was cleared
    // once and the menu opened once.
    EXPECT_EQ(calls, (std::vector<std::string>{"clear line", "menu", "say", "say_team"}));

    Con_Printf("text\n");
    Con_Clear_f();
    EXPECT_EQ(Row(0), "");

    Con_Time_f();
    // The text depends on the current time, so only its form is checked: month name, two-digit
    // day, year, then the time with AM or PM.
    EXPECT_TRUE(std::regex_match(Row(0), std::regex("[A-Z][a-z]+ \\d\\d, \\d{4} - \\d\\d:\\d\\d:\\d\\d [AP]M"))) << Row(0);
}

}  // namespace
