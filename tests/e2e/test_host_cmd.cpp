// Host commands typed on a dedicated server's console: status, say, changelevel, quit.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(DedicatedConsole, StatusSayChangelevelAndQuit)
{
    // The whole session is handed over as input before the program starts, so the waits are its
    // only pacing: the second "status" must not run until the change to arena has had frames to
    // finish.
    std::string input = Waits(5) + "status\nsay hello\n" + Waits(5) + "changelevel arena\n" + Waits(5) +
                        "status\n" + Waits(5) + "quit\n";
    ProgramResult r = RunProgram("kestrane-gl", {"-dedicated", "-noassocdem", "-port", "27941", "+developer", "1",
                                                 "+hostname", "testhost", "+map", "start"},
                                 input);
    EXPECT_EQ(r.status, 0) << r.output;

    size_t first = r.output.find("map:     start\n");
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_TRUE(Has(r.output, "host:    testhost (anti-wallhack on [mode: players])\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "version: Kestrane 4.33 \n")) << r.output;
    EXPECT_TRUE(Has(r.output, "players: 0 active (8 max)\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "<testhost> hello\n")) << "the server's own chat is echoed\n" << r.output;

    // Each search starts where the previous one matched, which proves the order: first the status
    // on start, then the spawn of arena, then a status naming arena. A match earlier in the output
    // would not count.
    size_t spawned = r.output.find("SpawnServer: arena\n", first);
    ASSERT_NE(spawned, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("map:     arena\n", spawned), std::string::npos) << r.output;
    // The search is case-sensitive and covers the whole output, start-up included, so one of these
    // texts anywhere fails the test.
    for (const char* bad : {"Host_Error", "ERROR", "overflow", "Unknown command \"status\"",
                            "Unknown command \"say\"", "Unknown command \"changelevel\""})
        EXPECT_FALSE(Has(r.output, bad)) << bad << "\n" << r.output;
}

}  // namespace
