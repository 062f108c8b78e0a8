// The bench demo: recorded from its script by kestrane-gl and played to the end as a time
// demo, with no error on the way.
#include "tests/e2e/run_program.h"
#include "tools/bench/bench_demo.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(BenchDemo, RecordsTwentySecondsAndPlaysToTheEnd)
{
    // At 0.05 seconds a frame, 20 seconds takes at least 400 frames.
    ASSERT_GE(BenchDemoFrames() * 0.05, 20);
    std::string base = MakeGameBase();
    ASSERT_FALSE(base.empty());
    // Both runs share one base folder, so files the first leaves there are present for the second.
    // The quit added to each script ends the program; a run over 120 seconds is killed and fails
    // the status check with -1.
    auto run = [&](const std::string& script) {
        WriteFile(base + "/zu1/e2e.cfg", script + "cl_confirmquit 0\nquit\n");
        ProgramResult r = RunProgram("kestrane-gl",
                                     {"-noassocdem", "-noiplog", "-basedir", base, "-port", "27993", "-condebug",
                                      "-window", "-width", "320", "-height", "240", "+exec", "e2e.cfg"},
                                     "", 120);
        std::string log = ReadFile(base + "/zu1/dvconsole.log");
        EXPECT_EQ(r.status, 0) << r.output << log;
        return log;
    };
    std::string recorded = run(BenchDemoScript());
    EXPECT_TRUE(Has(recorded, "Completed demo\n")) << recorded;
    EXPECT_TRUE(Has(recorded, "You got the blaster")) << recorded;

    // The 60 extra frames keep the added quit from cutting the playback short.
    std::string played = run("timedemo bench\n" + Waits(BenchDemoFrames() + 60));
    std::smatch m;
    // Text such as "412 frames  6.5 seconds  63.4 fps" matches, with 412 in m[1].
    ASSERT_TRUE(std::regex_search(played, m, std::regex(R"((\d+) frames +\d+\.\d+ seconds +\d+\.\d+ fps)"))) << played;
    EXPECT_GE(std::stoi(m[1]), BenchDemoFrames() - 5) << "played to the end";
    for (const char* bad : {"Host_Error", "ERROR", "Bad server message", "SZ_GetSpace"})
        EXPECT_FALSE(Has(played, bad)) << bad << "\n" << played;
}

}  // namespace
