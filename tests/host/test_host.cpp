// Host: frame-time filter, client slots, error exits, VCR header, plain characters, config file.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files.h"
#include "host/host.h"
#include "host/host_vcr.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/variant.h"
#include "server/net/net.h"
#include "server/sv/phys.h"
#include "server/sv/send.h"
#include "server/sv/server.h"
#include "server/vm/progs.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"
#include "tests/support/once.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The variant SetUp selects before each fixture test, so a test that switches to softVariant need
// not switch back.
VariantTable glVariant{BuildKind::GL, "kestrane-gl", "GL"};
VariantTable softVariant{BuildKind::Soft, "kestrane-soft", "Soft"};

// Memory arena of 4 MiB for Memory_Init. It has static storage, so it outlives every test that
// uses the host's memory.
alignas(64) unsigned char block[4 << 20];

// args owns the characters and argv points into them. Both stay at namespace scope so that the
// pointers given to COM_InitArgv remain valid after SetArgs returns.
std::vector<std::string> args;
std::vector<char*> argv;

// Replaces the whole command line. argv is filled after the program name has been inserted,
// because that insert can move the strings and would leave earlier pointers dangling.
void SetArgs(std::vector<std::string> a)
{
    args = std::move(a);
    args.insert(args.begin(), "kestrane-test");
    argv.clear();
    for (auto& s : args)
        argv.push_back(s.data());
    // The closing null pointer is not part of the count: for "-listen 20" the count is 3 while
    // argv holds 4 entries.
    argv.push_back(nullptr);
    COM_InitArgv((int)args.size(), argv.data());
}

// One host with memory, commands and variables for the whole test program: variables
// are static records and register once.
struct HostFixture : ::testing::Test {
    static void SetUpTestSuite()
    {
        // gtest can run the suite set-up again, for example when tests are repeated, and a second
        // registration of the same static variable records must not happen.
        OncePerProgram([] {
            SetArgs({});
            ks_variant = &glVariant;
            Memory_Init(block, sizeof block);
            Cbuf_Init();
            Cmd_Init();
            Cvar_Init();
            Host_RegisterVariables();
            Host_InitErrorHooks();
            Cvar_RegisterVariable(&cl_demospeed, nullptr);
            Cvar_RegisterVariable(&cl_demorewind, nullptr);
        });
    }

    // Puts back the clock and the three variables that the frame filter tests change. It leaves
    // the cls flags alone, so a test that sets one clears it again itself.
    void SetUp() override
    {
        ks_variant = &glVariant;
        host_clock = HostClock{0, 0, 0, 1.0, 0};
        Cvar_Set("ks_maxfps", "72");
        Cvar_Set("host_timescale", "0");
        Cvar_Set("host_framerate", "0");
    }

    // The command line has to be in place first, since Host_InitClientSlots works out the slot
    // counts from it.
    void Start(std::vector<std::string> a)
    {
        SetArgs(std::move(a));
        Host_InitClientSlots();
    }
};

TEST_F(HostFixture, AdvanceClockFiltersFrameTime)
{
    struct Case {
        const char* maxfps;
        const char* timescale;
        const char* framerate;
        double elapsed;
        bool runs;
        double frametime;
    };
    // At 72 frames a second a frame needs about 0.0139 s, so 0.02 runs. A cap of 5 is raised to
    // 10, which needs 0.1 s: 0.09 waits, while 0.11 runs and is then clamped to 0.1. Timescale 10
    // turns 0.05 into 0.5, and a frame rate of 0.25 replaces the measured time.
    const Case cases[] = {
        {"72", "0", "0", 0.5, true, 0.1},      // clamped above
        {"72", "0", "0", 0.02, true, 0.02},
        {"5", "0", "0", 0.09, false, 0},       // the cap never goes below 10 frames a second
        {"5", "0", "0", 0.11, true, 0.1},
        {"72", "10", "0", 0.05, true, 0.5},    // timescale is not clamped
        {"72", "0", "0.25", 0.05, true, 0.25}, // fixed frame rate is not clamped
    };
    for (const Case& c : cases) {
        Cvar_Set("ks_maxfps", c.maxfps);
        Cvar_Set("host_timescale", c.timescale);
        Cvar_Set("host_framerate", c.framerate);
        // With both times equal, the elapsed argument is the whole time since the last frame, and
        // no case inherits time from the one before.
        host_clock.realtime = host_clock.oldrealtime = 100;
        host_clock.frametime = 0;
        SCOPED_TRACE(::testing::Message() << c.maxfps << "/" << c.timescale << "/" << c.framerate << " " << c.elapsed);
        EXPECT_EQ(Host_AdvanceClock(c.elapsed), c.runs);
        // A refused frame has no frame time to compare; the 0 in its row is a filler.
        if (c.runs) {
            EXPECT_NEAR(host_clock.frametime, c.frametime, 1e-9);
        }
    }
}

TEST_F(HostFixture, AdvanceClockClampsTinyFramesAndDemoSpeed)
{
    cls.timedemo = true;  // no cap: a zero-length frame runs and is clamped up
    EXPECT_TRUE(Host_AdvanceClock(0));
    EXPECT_NEAR(host_clock.frametime, 0.001, 1e-12);
    cls.timedemo = false;

    cls.demoplayback = true;
    Cvar_Set("cl_demospeed", "50");  // clamped to 20, then the 0.1 clamp applies
    Cvar_Set("host_timescale", "1");
    // Drops the time left from the previous step, so that the next 0.02 s alone counts. It is
    // above 1/72 s and passes the frame cap.
    host_clock.oldrealtime = host_clock.realtime;
    EXPECT_TRUE(Host_AdvanceClock(0.02));
    // 0.02 times the speed limit of 20 is 0.4; an unlimited 50 would give 1.0.
    EXPECT_NEAR(host_clock.frametime, 0.4, 1e-9);
    Cvar_Set("cl_demospeed", "-3");
    host_clock.oldrealtime = host_clock.realtime;
    EXPECT_TRUE(Host_AdvanceClock(0.02));
    // A negative speed counts as 0: the frame still runs, but demo time stands still instead of
    // going backwards.
    EXPECT_NEAR(host_clock.frametime, 0, 1e-12);
    cls.demoplayback = false;
}

TEST_F(HostFixture, ClientSlotLimits)
{
    struct Case {
        std::vector<std::string> args;
        int players;
        int slots;
        float deathmatch;
    };
    // Without a usable number the count is 8, as "-dedicated 0" shows. Players stop at 16, and
    // there are at least 4 slots even for 2 players. More than one player turns deathmatch on.
    const Case cases[] = {
        {{}, 1, 4, 0},
        {{"-listen"}, 8, 8, 1},
        {{"-listen", "20"}, 16, 16, 1},
        {{"-listen", "2"}, 2, 4, 1},
        {{"-dedicated", "0"}, 8, 8, 1},
        {{"-dedicated"}, 8, 8, 1},
    };
    for (const Case& c : cases) {
        Start(c.args);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(svs.maxclients, c.players);
        EXPECT_EQ(svs.maxclientslimit, c.slots);
        EXPECT_EQ(Cvar_VariableValue("deathmatch"), c.deathmatch);
    }
    // The two modes exclude each other, and asking for both ends the program instead of picking
    // one.
    EXPECT_THROW(Start({"-dedicated", "-listen"}), FatalError);
}

void RaiseHostError() { Host_Error("test error %d", 7); }

TEST_F(HostFixture, HostErrorEndsOnlyTheCurrentFrame)
{
    Cmd_AddCommand("raise_error", RaiseHostError);
    int frames = host_clock.framecount;
    // This only queues the text. The command runs inside Host_RunFrame, so the error is raised
    // while a frame is there to be abandoned.
    Cbuf_AddText("raise_error\n");
    std::string out;
    {
        PrintCapture capture;
        Host_RunFrame(0.05);
        out = capture.Text();
    }
    EXPECT_NE(out.find("Host_Error: test error 7"), std::string::npos);
    EXPECT_EQ(host_clock.framecount, frames);  // cut short
    {
        // The second frame shows that the error left the host usable: it runs to its end and is
        // counted.
        PrintCapture capture;
        Host_RunFrame(0.05);
        EXPECT_EQ(host_clock.framecount, frames + 1) << capture.Text();
    }
}

TEST_F(HostFixture, HostErrorOutsideAFrameIsFatal)
{
    // With no frame to abandon, the error has to end the program. FAIL is reached if Host_Error
    // returns.
    try {
        Host_Error("early");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Host_Error: early\n");
    }
}

HostErrorHooks savedHooks;

// Raises a second error while the first is still being handled.
void NestedHook(const char*) { Host_Error("again"); }

TEST_F(HostFixture, HostErrorInsideHostErrorIsFatal)
{
    savedHooks = host_errorHooks;
    host_errorHooks.error = NestedHook;
    Cmd_AddCommand("raise_error2", RaiseHostError);
    Cbuf_AddText("raise_error2\n");
    // Lifts the frame cap. 0.01 s is less than 1/72 s, so the frame would otherwise be skipped and
    // the queued command would not run.
    cls.timedemo = true;
    try {
        Host_RunFrame(0.01);
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Host_Error: recursively entered");
    }
    // SetUp restores neither the hooks nor timedemo, so later tests depend on these two lines.
    host_errorHooks = savedHooks;
    cls.timedemo = false;
}

TEST(HostVCR, HeaderBytes)
{
    char a0[] = "prog", a1[] = "-record", a2[] = "+map";
    char* argv[] = {a0, a1, a2};
    std::vector<uint8_t> h = Host_BuildVCRHeader(3, argv);
    // After the four tag bytes comes the argument count, 2, because the program name is left out.
    // Each argument follows its length, which includes the closing zero: "-playback" is 9 + 1 =
    // 10. "-record" is stored as "-playback", so the header holds the command line for playing the
    // recording back.
    const uint8_t expect[] = {'1', 'R', 'C', 'V', 2, 0, 0, 0,
                              10, 0, 0, 0, '-', 'p', 'l', 'a', 'y', 'b', 'a', 'c', 'k', 0,
                              5, 0, 0, 0, '+', 'm', 'a', 'p', 0};
    EXPECT_EQ(h, std::vector<uint8_t>(expect, expect + sizeof expect));
}

TEST(HostPlainChars, Table)
{
    Host_BuildPlainCharTable();
    // Codes 18 to 27 give the digits, so 27 is '9'. The high half mostly repeats the low one, as
    // 128 + 'a' shows, but 128 to 131 and 141 have characters of their own: 13 is a carriage
    // return while 141 is '>'.
    const std::pair<int, char> cases[] = {
        {0, 0}, {1, '.'}, {5, '.'}, {2, '#'}, {11, '#'}, {9, '\t'}, {10, '\n'}, {12, ' '},
        {13, '\r'}, {16, '['}, {17, ']'}, {18, '0'}, {27, '9'}, {28, '.'}, {29, '<'}, {30, '-'},
        {31, '>'}, {'A', 'A'}, {127, 127}, {128, '('}, {129, '='}, {130, ')'}, {131, '*'},
        {141, '>'}, {128 + 'a', 'a'}, {128 + 18, '0'}, {128 + 16, '['},
    };
    for (auto [code, want] : cases)
        EXPECT_EQ(host_plainCharTable[code], (unsigned char)want) << "code " << code;
}

// A file that cannot be opened reads as an empty string. That would satisfy the checks for missing
// text, so the tests also compare text that must be present.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(HostFixture, WriteConfigNamesAndText)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/ks_host_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    COM_CopyBounded(com_gamedir, dir, sizeof com_gamedir);

    std::string out;
    {
        // No argument prints the usage, a path with ".." is refused, and the extension of
        // "mine.txt" is replaced, giving mine.cfg.
        PrintCapture capture;
        Cmd_ExecuteString("writeconfig", src_command);
        Cmd_ExecuteString("writeconfig ../evil", src_command);
        Cmd_ExecuteString("writeconfig mine.txt", src_command);
        out = capture.Text();
    }
    EXPECT_NE(out.find("Usage: writeconfig <filename>\n"), std::string::npos);
    EXPECT_NE(out.find("Relative pathnames are not allowed.\n"), std::string::npos);
    EXPECT_NE(out.find("Writing mine.cfg\n"), std::string::npos);

    std::string gl = ReadFile(std::string(dir) + "/mine.cfg");
    const std::string head =
        "// *****************************************\n"
        "// Generated by Kestrane 4.33 Beta \n"
        "// *****************************************\n"
        "// Video Information:\n\n"
        "// Vendor  :   \n"
        "// Renderer:   \n"
        "// GL Version: \n"
        "// *****************************************\n"
        "// Your last commmand line: \n//\n";
    // Only the fixed beginning is compared, since the text after it depends on the command line
    // and on the temporary directory.
    EXPECT_EQ(gl.substr(0, head.size()), head);
    EXPECT_NE(gl.find("// Your maps folder:  " + std::string(dir) + "\\maps\n"), std::string::npos);
    EXPECT_NE(gl.find("ks_maxfps"), std::string::npos);  // archived
    // Without a video restart in the game the saved mode restarts nothing.
    EXPECT_EQ(gl.find("vid_restart"), std::string::npos);
    // This must follow the check above, because the command stays registered from here on.
    Cmd_AddCommand("vid_restart", [] {});
    Host_WriteConfigFile("mine.cfg");
    gl = ReadFile(std::string(dir) + "/mine.cfg");
    // 12 is the length of "vid_restart" with its newline, so the command has to be the last line
    // of the file.
    EXPECT_EQ(gl.substr(gl.size() - 12), "vid_restart\n");

    // vid_restart is still registered, so its absence from the next file comes from the variant
    // and not from a missing command.
    ks_variant = &softVariant;
    Host_WriteConfigFile("soft.cfg");
    std::string soft = ReadFile(std::string(dir) + "/soft.cfg");
    EXPECT_EQ(soft.find("Video Information"), std::string::npos);
    EXPECT_EQ(soft.find("vid_restart"), std::string::npos);
    const std::string softHead =
        "// *****************************************\n"
        "// Generated by Kestrane 4.33 Beta \n"
        "// *****************************************\n"
        "// Your last commmand line: \n//\n";
    EXPECT_EQ(soft.substr(0, softHead.size()), softHead);
}

}  // namespace
