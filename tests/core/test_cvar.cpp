/*
 * Drives the console variables through registration, direct sets and typed commands, then compares
 * the stored text, the number and the printed lines. The fixture rebuilds the memory, the command
 * list and the variable list before each test and installs hooks that answer from, or record into,
 * plain globals. Tests call the Cvar functions directly or send text through the command buffer.
 * Registered records are locals of a test, so the list has to be cleared before the next test
 * walks it.
 */
#include "core/cvar.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"

#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

ConsoleCapture capture;

using Strings = std::vector<std::string>;

// Shared by the whole suite and started over by Memory_Init in SetUp, so nothing allocated in one
// test may be used in the next.
alignas(16) unsigned char memoryBlock[4 << 20];

Strings said;  // lines the "say" command received
// Cmd_Args may give null when there are no arguments, and a std::string must not be built from
// null.
void Say_f() { said.push_back(Cmd_Args() ? Cmd_Args() : ""); }

int changes;
void CountChange() { changes++; }

bool serverRunning;
bool menuKeys;
Strings announced;
bool FakeServerActive() { return serverRunning; }
void FakePrintToAll(const char* text) { announced.push_back(text); }
bool FakeKeysToMenu() { return menuKeys; }

class CvarTest : public ::testing::Test {
protected:
    // The order matters: the old command and variable lists are dropped before Memory_Init starts
    // the block over, and the init calls follow it. host_initialized begins false, so a set also
    // moves the default until a test turns the flag on.
    void SetUp() override
    {
        Cmd_ClearState();
        Cvar_ClearState();
        host_initialized = false;
        Memory_Init(memoryBlock, sizeof memoryBlock);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cmd_AddCommand("say", Say_f);
        said.clear();
        changes = 0;
        serverRunning = false;
        menuKeys = false;
        announced.clear();
        cvar_hooks = CvarHooks{FakeServerActive, FakePrintToAll, FakeKeysToMenu};
    }
    void TearDown() override
    {
        // con_printCapture may still point at a buffer on the finished test's stack, as the rcon
        // test leaves it, so it must be cleared here.
        cvar_hooks = CvarHooks{};
        con_printCapture = nullptr;
        host_initialized = false;
    }
    // Runs the text as console commands and returns what they printed. A newline or semicolon
    // separates commands, so one call can set a variable and then query it.
    static std::string Output(const char* text)
    {
        capture.Start();
        Cbuf_AddText(text);
        Cbuf_Execute();
        return capture.Stop();
    }
};

TEST_F(CvarTest, RegistrationCopiesTheTextAndKeepsTheListSorted)
{
    // Registered as b, a, c but expected in the list as Avar, bvar, cvar_c, so the order comes
    // from the names and not from the calls.
    ConsoleVariable b{"bvar", "2.5"}, a{"Avar", "x"}, c{"cvar_c", "0x10"};
    Cvar_RegisterVariable(&b, CountChange);
    Cvar_RegisterVariable(&a, nullptr);
    Cvar_RegisterVariable(&c, nullptr);
    EXPECT_EQ(cvar_vars, &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, &c);
    EXPECT_EQ(b.value, 2.5f);
    EXPECT_EQ(c.value, 16.0f);
    EXPECT_STREQ(b.defaultString, "2.5");
    // The current text and the default need separate storage, or a later set would overwrite the
    // default as well.
    EXPECT_NE(b.string, b.defaultString);
    EXPECT_EQ(b.onChange, CountChange);
    EXPECT_EQ(Cvar_FindVar("bvar"), &b);
    EXPECT_EQ(Cvar_FindVar("BVAR"), nullptr);  // exact
    EXPECT_EQ(Cvar_VariableValue("bvar"), 2.5f);
    EXPECT_EQ(Cvar_VariableValue("missing"), 0.0f);
    EXPECT_STREQ(Cvar_VariableString("missing"), "");
    EXPECT_STREQ(Cvar_CompleteVariable("cv"), "cvar_c");
    EXPECT_EQ(Cvar_CompleteVariable(""), nullptr);
}

TEST_F(CvarTest, RefusedRegistrationsLeaveTheRecordUnregistered)
{
    ConsoleVariable first{"dup", "1"}, second{"dup", "2"}, named{"echo", "3"};
    Cvar_RegisterVariable(&first, nullptr);
    capture.Start();
    Cvar_RegisterVariable(&second, nullptr);
    Cvar_RegisterVariable(&named, nullptr);
    EXPECT_EQ(capture.Stop(),
              "Can't register variable dup, already defined\nCvar_RegisterVariable: echo is a command\n");
    EXPECT_EQ(Cvar_FindVar("dup"), &first);
    EXPECT_STREQ(Cvar_VariableString("dup"), "1");
    // A refused record keeps its initial state: value is still 0 although its text is "2", because
    // the text is converted only on a successful registration.
    EXPECT_EQ(second.value, 0.0f);
    EXPECT_STREQ(second.string, "2");
    EXPECT_EQ(Cvar_FindVar("echo"), nullptr);
}

TEST_F(CvarTest, CallbackRunsOnlyOnARealChange)
{
    ConsoleVariable v{"cb", "1"};
    Cvar_RegisterVariable(&v, CountChange);
    Cvar_Set("cb", "1");
    EXPECT_EQ(changes, 0);
    Cvar_Set("cb", "1.0");  // same number, other text: a change
    EXPECT_EQ(changes, 1);
    // Passes the variable's own storage as the new text; the set must notice the equal text before
    // it replaces the string it is reading from.
    Cvar_Set("cb", v.string);  // its own text
    EXPECT_EQ(changes, 1);
    EXPECT_STREQ(v.string, "1.0");
    capture.Start();
    Cvar_Set("nosuch", "1");
    EXPECT_EQ(capture.Stop(), "Cvar_Set: variable nosuch not found\n");
}

TEST_F(CvarTest, DefaultsFollowSetsUntilTheHostIsInitialised)
{
    ConsoleVariable fov{"fov", "90"};
    Cvar_RegisterVariable(&fov, nullptr);
    Cvar_Set("fov", "110");  // a start-up script
    host_initialized = true;
    Cvar_Set("fov", "75");
    // The set to 110 came before host_initialized and moved the default from 90; the set to 75
    // came after and left it at 110.
    EXPECT_STREQ(fov.defaultString, "110");
    Output("resetcvar fov");
    EXPECT_STREQ(fov.string, "110");
    EXPECT_EQ(fov.value, 110.0f);
    EXPECT_EQ(Output("resetcvar nope"), "variable \"nope\" not found\n");
    EXPECT_EQ(Output("resetcvar"), "reset <cvar> : reset cvar to default\n");

    ConsoleVariable other{"other", "a"};
    host_initialized = false;
    Cvar_RegisterVariable(&other, nullptr);
    host_initialized = true;
    Cvar_Set("fov", "1");
    Cvar_Set("other", "b");
    Output("resetall");
    EXPECT_STREQ(fov.string, "110");
    EXPECT_STREQ(other.string, "a");
}

TEST_F(CvarTest, ServerFlaggedChangesAreAnnouncedWhileAServerRuns)
{
    // The third initialiser marks a variable for the archive file, the fourth for announcement to
    // players. Here only teamplay has the fourth.
    ConsoleVariable flagged{"teamplay", "0", 0, 1}, plain{"plain", "0"};
    Cvar_RegisterVariable(&flagged, nullptr);
    Cvar_RegisterVariable(&plain, nullptr);
    Cvar_Set("teamplay", "1");  // no server
    serverRunning = true;
    Cvar_Set("teamplay", "2");
    Cvar_Set("teamplay", "2");  // unchanged
    Cvar_Set("plain", "5");
    // Of the four sets one is announced: the first had no server, the third changed nothing and
    // the last was to an unflagged variable.
    EXPECT_EQ(announced, Strings{"\"teamplay\" changed to \"2\"\n"});
}

TEST_F(CvarTest, RconReplyCapturesSetsWhileThereIsRoom)
{
    ConsoleVariable v{"sv_x", "0"};
    Cvar_RegisterVariable(&v, nullptr);
    uint8_t bytes[128];
    SizeBuffer reply{0, 0, bytes, sizeof bytes, 0};
    SZ_Print(&reply, "out:");
    con_printCapture = &reply;
    Cvar_Set("sv_x", "7");
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), "out:\"sv_x\" set to \"7\"\n");

    // Room test: current size below maximum - name - text - 64.
    int before = reply.curSize;
    // With this length the limit, 128 - 4 - length - 64, equals the current size exactly. The test
    // is a strict "below", so the set is not reported.
    Cvar_Set("sv_x", std::string(128 - 4 - 64 - before, 'L').c_str());
    EXPECT_EQ(reply.curSize, before);
    // Texts longer than the whole buffer must not wrap the test into "room left".
    Cvar_Set("sv_x", std::string(400, 'L').c_str());
    // Here the limit is 128 - 4 - 400 - 64 = -340. Worked out in unsigned arithmetic it would be a
    // huge number and the text would be appended.
    EXPECT_EQ(reply.curSize, before);
    // One character shorter lifts the limit to before + 1, so this set is reported and must still
    // fit in the buffer.
    Cvar_Set("sv_x", std::string(128 - 4 - 64 - before - 1, 'S').c_str());
    EXPECT_GT(reply.curSize, before);
    EXPECT_LE(reply.curSize, reply.maxSize);
}

TEST_F(CvarTest, LagIsClampedAndAnnouncedInChat)
{
    ConsoleVariable lag{"ks_lag", "0"};
    Cvar_RegisterVariable(&lag, nullptr);
    std::string out = Output("ks_lag 500\nks_lag\n");
    EXPECT_NE(out.find("\"ks_lag\" is \"400\""), std::string::npos) << out;
    // 500 is cut to the upper limit 400 before the variable is stored and before the chat line is
    // built, so both show the same number.
    EXPECT_EQ(said, Strings{"\"\x9Dping +400\x9F\""});

    said.clear();
    Output("ks_lag -5");
    // Negative values stop at 0. Outside a menu that zero is still announced.
    EXPECT_STREQ(lag.string, "0");
    EXPECT_EQ(said, Strings{"\"\x9Dping +0\x9F\""});

    said.clear();
    menuKeys = true;
    // Two commands but one chat line: the zero is suppressed while the menu has the keys, and 12.7
    // is announced without its fraction.
    Output("ks_lag 0;ks_lag 12.7");
    EXPECT_EQ(said, Strings{"\"\x9Dping +12\x9F\""});  // a zero from a menu stays quiet
}

TEST_F(CvarTest, SetValueFormatsIntegralAndFractionalValues)
{
    ConsoleVariable v{"num", "0"};
    Cvar_RegisterVariable(&v, nullptr);
    struct Case {
        float value;
        const char* text;
    };
    // Values that are whole and fit an int print without decimals; the rest print with six. 3e9 is
    // whole but above 2147483647, so it must not go through an int conversion.
    const Case cases[] = {
        {5.0f, "5"},
        {-3.0f, "-3"},
        {1.5f, "1.500000"},
        {3e9f, "3000000000.000000"},  // integral, but beyond int
        {-FLT_MAX, "-340282346638528859811704183484516925440.000000"},
        {INFINITY, "inf"},
    };
    for (const Case& c : cases) {
        Cvar_SetValue("num", c.value);
        EXPECT_STREQ(v.string, c.text) << c.value;
    }
}

TEST_F(CvarTest, TypedNamesAreCaseSensitive)
{
    ConsoleVariable v{"somevar", "1"};
    Cvar_RegisterVariable(&v, nullptr);
    // The capture is the remote console's: it also learns what was set.
    EXPECT_EQ(Output("somevar 5\nsomevar\n"), "\"somevar\" set to \"5\"\n\"somevar\" is \"5\"\n");
    EXPECT_EQ(Output("SOMEVAR 6"), "Unknown command \"SOMEVAR\"\n");
    EXPECT_STREQ(v.string, "5");
}

TEST_F(CvarTest, ToggleAndCycle)
{
    ConsoleVariable v{"t", "0"};
    Cvar_RegisterVariable(&v, nullptr);
    struct Case {
        const char* start;
        const char* command;
        const char* result;
    };
    // Toggle turns any non-zero number into 0 and zero into 1. Cycle looks for the current text in
    // the list and takes the entry after it, going back to the first at the end or when nothing
    // matches. The first match wins: with "0 00" the value 0 equals the first entry as a number,
    // so the result is 00.
    const Case cases[] = {
        {"2", "toggle t", "0"},
        {"0", "toggle t", "1"},
        {"abc", "toggle t", "1"},  // reads as 0
        {"2", "cycle t 1 2 3", "3"},
        {"3", "cycle t 1 2 3", "1"},
        {"7", "cycle t 1 2 3", "1"},
        {"2.0", "cycle t 1 2 3", "3"},    // numbers compare as numbers
        {"0.1", "cycle t 0.1 0.2", "0.2"},
        {"low", "cycle t low high", "high"},
        {"LOW", "cycle t low high", "low"},  // words compare exactly
        {"0", "cycle t 0 00", "00"},
        {"x", "cycle t only", "only"},
    };
    for (const Case& c : cases) {
        Cvar_Set("t", c.start);
        Output(c.command);
        EXPECT_STREQ(v.string, c.result) << c.start << " / " << c.command;
    }
    EXPECT_EQ(Output("toggle"), "toggle <cvar> : toggle cvar\n");
    EXPECT_EQ(Output("cycle t"), "cycle <cvar> <value list>: cycle cvar through a list of values\n");
    // The message is Cvar_Set's own: an unknown name is reported when cycle tries to store the
    // chosen value.
    EXPECT_EQ(Output("cycle nosuch 1 2"), "Cvar_Set: variable nosuch not found\n");
}

TEST_F(CvarTest, ListingAndArchiveOutput)
{
    // Registered out of order on purpose, since both outputs below must come out sorted. plain has
    // no archive mark and must be missing from the written file.
    ConsoleVariable vars[] = {
        {"ks_b", "2", 1}, {"zed", "z", 1}, {"ks_a", "x y", 1}, {"plain", "p"}, {"alpha", "q", 1},
    };
    for (ConsoleVariable& v : vars)
        Cvar_RegisterVariable(&v, nullptr);

    EXPECT_EQ(Output("cvarlist ks_"), "\nks_a is [x y]\nks_b is [2]\n\n2 cvar(s) beginning with \"ks_\"\n\n");

    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    Cvar_WriteVariables(f);
    rewind(f);
    std::string written;
    for (int ch; (ch = fgetc(f)) != EOF;)
        written += static_cast<char>(ch);
    fclose(f);
    EXPECT_EQ(written, "\n// Variables\n\nalpha \"q\"\nks_a \"x y\"\nks_b \"2\"\nzed \"z\"\n");
}

}  // namespace
