// Every program starts as a dedicated server, runs frames and leaves cleanly or fatally.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const char* const kPrograms[] = {"kestrane-gl", "kestrane-soft", "kestrane-d3d8", "kestrane-d3d7"};

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class EachProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(EachProgram, DedicatedStartsAndQuits)
{
    ProgramResult r = RunProgram(GetParam(), {"-dedicated", "-noassocdem", "-noiplog", "-mem", "64", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Host_Init\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "64.0 megabyte heap")) << r.output;
    EXPECT_TRUE(Has(r.output, "========Drevo Initialized=========")) << r.output;
}

TEST_P(EachProgram, QuitTypedOnTheConsole)
{
    ProgramResult r = RunProgram(GetParam(), {"-dedicated", "-noassocdem", "-noiplog"}, "quit\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "========Drevo Initialized=========")) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, EachProgram, ::testing::ValuesIn(kPrograms));

TEST(Startup, MissingWadIsFatalWithoutWaiting)
{
    std::string base = MakeTempDir();
    ProgramResult r = RunProgram("kestrane-gl", {"-dedicated", "-noassocdem", "-noiplog", "-basedir", base, "+quit"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Has(r.output, "***********************************\nERROR: W_LoadWadFile: couldn't load gfx.wad")) << r.output;
    EXPECT_TRUE(Has(r.output, "Press Enter to exit\n")) << r.output;
    EXPECT_LT(r.seconds, 20.0);  // end of input ends the wait for Enter
}

// A machine without any video system still runs a dedicated server; a client there stops
// with the window error.
TEST(Startup, OnlyTheClientNeedsAVideoSystem)
{
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    ProgramResult server = RunProgram(
        "kestrane-gl", {"-dedicated", "-noassocdem", "-noiplog", "-ip", "127.0.0.1", "-port", "27977", "+quit"});
    ProgramResult client = RunProgram("kestrane-gl", {"-window", "-noassocdem", "-noiplog", "+quit"});
    unsetenv("SDL_VIDEODRIVER");
    EXPECT_EQ(server.status, 0) << server.output;
    EXPECT_TRUE(Has(server.output, "========Drevo Initialized=========")) << server.output;
    EXPECT_EQ(client.status, 1) << client.output;
    EXPECT_TRUE(Has(client.output, "Couldn't register window class")) << client.output;
}

}  // namespace

namespace {

// Arguments past the fiftieth are dropped, with a note rather than without a word.
TEST(Startup, ArgumentsPastTheFiftiethAreDroppedWithANote)
{
    std::vector<std::string> args = {"-dedicated", "-noassocdem", "-noiplog", "+quit"};
    while (args.size() < 52)
        args.push_back("-nosuchswitch");
    args.push_back("+echo");
    args.push_back("dropped");
    ProgramResult r = RunProgram("kestrane-gl", args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Command line: 5 arguments past the first 50 are ignored\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "dropped\n")) << r.output;
}

}  // namespace
