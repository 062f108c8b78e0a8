// The dedicated console (typed lines, output with its plain-ASCII mapping and capture,
// the screen emulation) and the fatal and exit paths.
#include "core/hoststate.h"
#include "core/sys.h"
#include "platform/system.h"
#include "tests/support/fatal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A dedicated console over pipes: the test types into `in` and reads `out`.
class DedicatedConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        // Lets Output() stop when the pipe is empty instead of blocking for more.
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        Plat_ConsoleUseDescriptors(in[0], out[1]);
        ASSERT_TRUE(Plat_ConsoleOpen());
        // Has to be set before the clean-up below, since Sys_ReadConsoleLine returns null while
        // the console is not dedicated.
        isDedicated = true;
        Sys_ScreenSetLines(25);
        Sys_ScreenClear();
        // A line left half typed by an earlier test ends here.
        Sys_InjectConsoleInput("\r");
        while (Sys_ReadConsoleLine()) {
        }
        // Discards the echo of the injected Enter, so each test starts with an empty output pipe.
        Output();
    }
    void TearDown() override
    {
        isDedicated = false;
        sys_fatalWaitsForEnter = false;
        // Returns the console to standard input and output before the pipes are closed, so it is
        // not left holding closed descriptors.
        Plat_ConsoleUseDescriptors(0, 1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0)
                close(fd);
    }
    // Drains the pipe, so each call returns only what was printed since the last one.
    std::string Output()
    {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0)
            s.append(buf, (size_t)n);
        return s;
    }
    std::string ReadLine()
    {
        const char* line = Sys_ReadConsoleLine();
        // Turns null into a visible marker, which keeps "no line" apart from an empty line in the
        // comparisons.
        return line ? line : "<null>";
    }
    void CloseInput()
    {
        // Closing the only write end makes the console see the end of its input. The -1 keeps
        // TearDown from closing the descriptor twice.
        close(in[1]);
        in[1] = -1;
    }
    int in[2], out[2];
};

TEST_F(DedicatedConsole, TypedLines)
{
    std::string longText, last44;
    for (int i = 0; i < 300; i++)
        longText += (char)('A' + i % 26);
    // A line that grows past 256 characters starts over, so of 300 only the last 44 are left,
    // beginning with 'W' (256 % 26 = 22).
    last44 = longText.substr(256);

    struct Case {
        std::string typed;
        bool fatalWaits;
        std::vector<std::string> lines;  // what successive reads return
    };
    // The cases share one console and run in order, so each must use up its input unless the next
    // one builds on it. Both \r and \n end a line, and an empty line is skipped, which is why
    // "two\r\n" gives a single line. Only while sys_fatalWaitsForEnter is set does a bare Enter
    // come back, as "\r". Backspace at the start of a line does nothing, and control characters
    // and bytes from 0x80 up are dropped.
    const Case cases[] = {
        {"status\r", false, {"status", "<null>"}},
        {"stat\n", false, {"stat"}},
        {"one\rtwo\r\n", false, {"one", "two", "<null>"}},
        {"ab\bc\r", false, {"ac"}},
        {"\b\bx\r", false, {"x"}},
        {"\r", false, {"<null>"}},
        {"\r", true, {"\r"}},
        {"say\x01 h\x80i\xff\x1b\r", false, {"say hi"}},
        {longText + "\r", false, {last44}},
        {"partial", false, {"<null>"}},
        {"\r", false, {"partial"}},  // carries on from the previous case
    };
    for (const Case& c : cases) {
        sys_fatalWaitsForEnter = c.fatalWaits;
        Sys_InjectConsoleInput(c.typed.c_str());
        for (const std::string& expected : c.lines)
            EXPECT_EQ(ReadLine(), expected) << c.typed.substr(0, 20);
    }
}

TEST_F(DedicatedConsole, InjectedTextIsEchoedPipedInputIsNot)
{
    Sys_InjectConsoleInput("ab\b\r");
    EXPECT_EQ(ReadLine(), "a");
    // Backspace is echoed as back, space, back to wipe the character, and Enter as \r\n.
    EXPECT_EQ(Output(), "ab\b \b\r\n");

    ASSERT_EQ(write(in[1], "map e1\ncd", 9), 9);
    EXPECT_EQ(ReadLine(), "map e1");
    // "cd" has no line end yet, and closing the input below does not turn it into a line either.
    EXPECT_EQ(ReadLine(), "<null>");
    CloseInput();
    EXPECT_EQ(ReadLine(), "<null>");
    EXPECT_EQ(Output(), "");
}

TEST_F(DedicatedConsole, NotDedicatedReadsAndPrintsNothing)
{
    isDedicated = false;
    Sys_InjectConsoleInput("quit\r");
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
    Sys_DedicatedPrint("hello\n");
    EXPECT_EQ(Output(), "");
}

std::vector<std::string> captured;
// The hook is a plain function pointer, so the text is gathered in a file-level vector.
void Capture(const char* text) { captured.push_back(text); }

TEST_F(DedicatedConsole, PrintMapsFontCodesAndFeedsTheCapture)
{
    Host_BuildPlainCharTable();
    sys_printCapture = Capture;
    captured.clear();
    struct Case {
        float dedrevo;
        std::string text, printed;
    };
    // With ks_dedrevo set, font codes become plain ASCII: 0x12 and 0x1b are the digits 0 and 9,
    // 0x10 and 0x11 the brackets, and 0xc1 is 'A' with the high bit set. With 0 the bytes pass
    // unchanged. The capture receives the same text as the output in both cases.
    const Case cases[] = {
        {1, "\x12\x1b\x10x\x11 \x80\x8d\xc1\n", "09[x] (>A\n"},
        {0, "\x12\x1b\xc1\n", "\x12\x1b\xc1\n"},
    };
    for (const Case& c : cases) {
        ks_dedrevo.value = c.dedrevo;
        Sys_DedicatedPrint("%s", c.text.c_str());
        EXPECT_EQ(Output(), c.printed);
        ASSERT_FALSE(captured.empty());
        EXPECT_EQ(captured.back(), c.printed);
    }
    ks_dedrevo.value = 0;

    // Formatted into 2048 bytes.
    std::string big(5000, 'z');
    Sys_DedicatedPrint("%s", big.c_str());
    EXPECT_EQ(Output(), std::string(2047, 'z'));
    sys_printCapture = nullptr;
}

TEST_F(DedicatedConsole, ScreenShowsWhatWasPrinted)
{
    char screen[25 * 80 + 1];
    for (int i = 1; i <= 30; i++)
        Sys_DedicatedPrint("line %d\n", i);
    // Both line numbers are inclusive, and the result counts characters without the closing NUL:
    // 25 rows of 80, with no line breaks between them.
    ASSERT_EQ(Sys_ScreenRead(0, 24, screen, sizeof screen), 2000);
    // Scrolled: line 7 at the top, the cursor's empty line at the bottom.
    EXPECT_EQ(std::string(screen, 80), "line 7" + std::string(74, ' '));
    EXPECT_EQ(std::string(screen + 23 * 80, 80), "line 30" + std::string(73, ' '));
    EXPECT_EQ(std::string(screen + 24 * 80, 80), std::string(80, ' '));

    Sys_ScreenClear();
    Sys_DedicatedPrint("%s", (std::string(85, 'w') + "\rab\tc\bd").c_str());
    ASSERT_EQ(Sys_ScreenRead(0, 1, screen, sizeof screen), 160);
    EXPECT_EQ(std::string(screen, 80), std::string(80, 'w'));   // wrapped at column 80
    // Five w's wrapped into this row. \r returns to column 0 and "ab" covers two of them; the tab
    // moves to column 8 without erasing; \b steps back over the c, so d replaces it.
    EXPECT_EQ(std::string(screen + 80, 10), "abwww   d ");

    // Reads stop at the screen's end and at the caller's buffer.
    EXPECT_EQ(Sys_ScreenRead(24, 30, screen, sizeof screen), 80);
    // One byte of the 101 is kept for the NUL, so reading stops after 100 characters, in the
    // middle of a row.
    EXPECT_EQ(Sys_ScreenRead(0, 24, screen, 101), 100);
    EXPECT_EQ(screen[100], 0);
    EXPECT_EQ(Sys_ScreenRead(25, 30, screen, sizeof screen), 0);
    EXPECT_EQ(Sys_ScreenRead(3, 2, screen, sizeof screen), 0);
    EXPECT_EQ(Sys_ScreenRead(-1, 2, screen, sizeof screen), 0);
    // The last line is cut to the screen's height, so a huge value must not overflow the size
    // calculation.
    EXPECT_EQ(Sys_ScreenRead(0, 0x7FFFFFFF, screen, sizeof screen), 2000);

    EXPECT_FALSE(Sys_ScreenSetLines(0));
    EXPECT_FALSE(Sys_ScreenSetLines(SYS_SCREEN_MAX_LINES + 1));
    ASSERT_TRUE(Sys_ScreenSetLines(50));
    EXPECT_EQ(Sys_ScreenLines(), 50);
    EXPECT_EQ(Sys_ScreenRead(0, 49, screen, sizeof screen), 25 * 80);  // buffer-bound
    // Growing the screen keeps the old rows where they were.
    EXPECT_EQ(std::string(screen + 80, 2), "ab");
}

TEST_F(DedicatedConsole, ShrinkingKeepsTheCursorLine)
{
    for (int i = 1; i <= 20; i++)
        Sys_DedicatedPrint("row %d\n", i);
    Sys_DedicatedPrint("now");
    // There are 21 rows in use, and the five kept are the ones ending at the cursor: "row 17" to
    // "row 20" and "now".
    ASSERT_TRUE(Sys_ScreenSetLines(5));
    char screen[5 * 80 + 1];
    ASSERT_EQ(Sys_ScreenRead(0, 4, screen, sizeof screen), 400);
    EXPECT_EQ(std::string(screen, 6), "row 17");
    EXPECT_EQ(std::string(screen + 4 * 80, 3), "now");
    Sys_DedicatedPrint("!\n");
    ASSERT_EQ(Sys_ScreenRead(0, 4, screen, sizeof screen), 400);
    // The cursor kept its column too, so "!" lands right after "now". The newline then scrolls the
    // row up by one.
    EXPECT_EQ(std::string(screen + 3 * 80, 4), "now!");
}

// ---- fatal error and exit ----

int shutdowns, linkShutdowns, mouseReleases;
std::vector<std::string> captions;
bool fatalInShutdown;

void CountShutdown()
{
    shutdowns++;
    // Raises a fatal error from within the shutdown that a fatal error or Sys_Exit has started.
    if (fatalInShutdown)
        Sys_FatalError("during shutdown %d", 2);
}
void CountLinkShutdown() { linkShutdowns++; }
void CountMouse() { mouseReleases++; }
void RecordBox(const char* caption, const char* text) { captions.push_back(std::string(caption) + ": " + text); }

const SysHostEntry countingHost{nullptr, nullptr, CountShutdown, nullptr};

struct ExitCalled {
    int status;
};
// Throws in place of ending the process, so control returns to the test with the status.
void ThrowExit(int status) { throw ExitCalled{status}; }

class Termination : public ::testing::Test {
protected:
    void SetUp() override
    {
        shutdowns = linkShutdowns = mouseReleases = 0;
        captions.clear();
        fatalInShutdown = false;
        Sys_SetHostEntry(&countingHost);
        sys_conLinkShutdown = CountLinkShutdown;
        sys_hooks.deactivateMouse = CountMouse;
        sys_hooks.errorBox = RecordBox;
        Sys_SetExitHook(ThrowExit);
    }
    void TearDown() override
    {
        Sys_SetHostEntry(nullptr);
        sys_conLinkShutdown = nullptr;
        sys_hooks = SysHooks{};
        Sys_SetExitHook(nullptr);
    }
};

// Returns the message of the fatal error, or a marker if raise comes back normally. It takes a
// plain function pointer, so the lambdas passed in cannot capture anything.
std::string FatalText(void (*raise)())
{
    try {
        raise();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "<no fatal error>";
}

TEST_F(Termination, FatalShowsTheBoxAndShutsDownOnce)
{
    EXPECT_EQ(FatalText([] { Sys_FatalError("bad %s %d", "thing", 3); }), "bad thing 3");
    EXPECT_EQ(captions, std::vector<std::string>{"Drevo Error: bad thing 3"});
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(linkShutdowns, 1);
    EXPECT_EQ(mouseReleases, 1);
}

TEST_F(Termination, FatalDuringShutdownIsADoubleError)
{
    fatalInShutdown = true;
    // The nested error unwinds through the outer one, so its text is the one that arrives here.
    // Both show a box, but the counts below stay at 1 because the nested error does not start the
    // shutdown again.
    EXPECT_EQ(FatalText([] { Sys_FatalError("first"); }), "during shutdown 2");
    EXPECT_EQ(captions, (std::vector<std::string>{"Drevo Error: first", "Double Drevo Error: during shutdown 2"}));
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(linkShutdowns, 1);
    EXPECT_EQ(mouseReleases, 1);

    // The next one starts afresh (only a test can survive the first).
    fatalInShutdown = false;
    captions.clear();
    EXPECT_EQ(FatalText([] { Sys_FatalError("again"); }), "again");
    EXPECT_EQ(captions, std::vector<std::string>{"Drevo Error: again"});
}

TEST_F(Termination, ExitShutsDownOnceWithStatusZero)
{
    // Stays -1 if the exit hook is never called.
    int status = -1;
    try {
        Sys_Exit();
    } catch (const ExitCalled& e) {
        status = e.status;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(linkShutdowns, 1);

    // A fatal error inside the exit's shutdown does not run the shutdown again.
    shutdowns = linkShutdowns = 0;
    fatalInShutdown = true;
    // The error leaves Sys_Exit before the exit hook is reached, so a FatalError arrives here and
    // no ExitCalled.
    EXPECT_EQ(FatalText([] { Sys_Exit(); }), "during shutdown 2");
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(linkShutdowns, 1);
}

class DedicatedFatal : public DedicatedConsole {
protected:
    void SetUp() override
    {
        // The pipes and the dedicated state come first; TearDown undoes the steps in reverse
        // order.
        DedicatedConsole::SetUp();
        shutdowns = 0;
        fatalInShutdown = false;
        Sys_SetHostEntry(&countingHost);
    }
    void TearDown() override
    {
        Sys_SetHostEntry(nullptr);
        DedicatedConsole::TearDown();
    }
    // The fatal text and how long the wait took.
    std::pair<std::string, double> Raise()
    {
        auto start = std::chrono::steady_clock::now();
        std::string text = FatalText([] { Sys_FatalError("W_LoadWadFile: couldn't load %s", "gfx.wad"); });
        return {text, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }
};

const char* kFramed =
    "\n***********************************\n"
    "ERROR: W_LoadWadFile: couldn't load gfx.wad\n"
    "Press Enter to exit\n"
    "***********************************\n";

TEST_F(DedicatedFatal, FramesTheTextAndEndsAtOnceWhenInputHasEnded)
{
    // With the input at its end no Enter can ever come, so the wait has to give up by itself.
    CloseInput();
    auto [text, seconds] = Raise();
    EXPECT_EQ(text, "W_LoadWadFile: couldn't load gfx.wad");
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(Output(), kFramed);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_FALSE(sys_fatalWaitsForEnter);
}

TEST_F(DedicatedFatal, EndsOnEnterOrATypedLine)
{
    for (const char* typed : {"\r", "\n", "yes\r"}) {
        Sys_InjectConsoleInput(typed);
        auto [text, seconds] = Raise();
        EXPECT_EQ(text, "W_LoadWadFile: couldn't load gfx.wad");
        EXPECT_LT(seconds, 5.0) << typed;
        std::string out = Output();
        // Only the beginning is compared, because injected text is echoed when the wait reads it
        // and so follows the frame.
        EXPECT_EQ(out.substr(0, strlen(kFramed)), kFramed);
    }
}

TEST_F(DedicatedFatal, PipedEnterEndsTheWait)
{
    ASSERT_EQ(write(in[1], "\n", 1), 1);
    auto [text, seconds] = Raise();
    EXPECT_LT(seconds, 5.0);
    // Piped input is not echoed, so here the output must match the frame exactly.
    EXPECT_EQ(Output(), kFramed);
}

}  // namespace
