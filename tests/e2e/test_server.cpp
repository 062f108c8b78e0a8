// A dedicated server spawns a map of the generated game and serves frames.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

namespace {

// Starts a dedicated server with a map named on the command line, lets it run some frames on
// console input and judges it by its exit status and output. FramesThenQuit makes that input,
// ending in quit so that the program stops by itself. Each test has its own port, so their servers
// can't clash over one.
bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Console input that lets the server run about n frames, then quits.
std::string FramesThenQuit(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "wait\n";
    return s + "quit\n";
}

TEST(DedicatedServer, MapStartSpawnsAndServesFrames)
{
    ProgramResult r = RunProgram("kestrane-gl", {"-dedicated", "-noassocdem", "-port", "27931", "+developer", "1",
                                                 "+map", "start"},
                                 FramesThenQuit(40));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "\nSV_SpawnServer: ")) << r.output;
    EXPECT_TRUE(Has(r.output, "SpawnServer: start\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "Server spawned.\n")) << r.output;
    for (const char* bad : {"Host_Error", "ERROR", "overflow", "not precached"})
        EXPECT_FALSE(Has(r.output, bad)) << bad << "\n" << r.output;
}

TEST(DedicatedServer, MissingMapFallsBackToTheDefaultMap)
{
    // The default map is set ahead of +map, so it is already in place when the missing map is
    // asked for.
    ProgramResult r = RunProgram("kestrane-soft", {"-dedicated", "-noassocdem", "-port", "27932", "+developer", "1",
                                                   "+sv_defaultmap", "start", "+map", "nosuch"},
                                 FramesThenQuit(5));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "PackFile: ")) << r.output;
    EXPECT_TRUE(Has(r.output, "maps/start.bsp")) << r.output;
    EXPECT_TRUE(Has(r.output, "Server spawned.\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "Couldn't spawn server")) << r.output;
}

TEST(DedicatedServer, MissingMapWithoutADefaultLeavesNoServer)
{
    ProgramResult r =
        RunProgram("kestrane-gl", {"-dedicated", "-noassocdem", "-port", "27933", "+map", "nosuch"}, FramesThenQuit(5));
    // A map that can't be spawned doesn't end the program: it still reads on to quit and exits
    // with 0.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Couldn't spawn server maps/nosuch.bsp\n")) << r.output;
}

}  // namespace
