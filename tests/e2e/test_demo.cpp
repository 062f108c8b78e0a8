// A local game recorded to a demo by one run of the program and played back as a time demo
// by another: the parser sees the same messages, item by item, and the rate is reported.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The items of every parsed message, as the net trace (cl_shownet 2) lists them.
std::vector<std::string> TracedItems(const std::string& log)
{
    static const std::regex item(R"(\s*(\d+):(svc_\w+|fast update|END OF MESSAGE)\n)");
    std::vector<std::string> items;
    for (std::sregex_iterator i(log.begin(), log.end(), item), end; i != end; ++i)
        items.push_back((*i)[1].str() + ":" + (*i)[2].str());
    return items;
}

ProgramResult RunClient(const std::string& base, const std::string& script)
{
    WriteFile(base + "/zu1/e2e.cfg", script + "cl_confirmquit 0\nquit\n");
    return RunProgram("kestrane-gl",
                      {"-noassocdem", "-noiplog", "-basedir", base, "-port", "27964", "-condebug", "+exec", "e2e.cfg"},
                      "", 90);
}

TEST(Demo, LocalGameRecordedAndTimedGivesTheSameMessages)
{
    std::string base = MakeGameBase();
    ASSERT_FALSE(base.empty());

    ProgramResult recorded = RunClient(base, "cl_shownet 2\nrecord e2e start 3\n" + Waits(120) + "stop\n");
    std::string recordLog = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(recorded.status, 0) << recorded.output << recordLog;
    EXPECT_TRUE(Has(recordLog, "Forcing CD track to 3\n")) << recordLog;
    EXPECT_TRUE(Has(recordLog, "recording to " + base + "/zu1/e2e.dem.\n")) << recordLog;
    EXPECT_TRUE(Has(recordLog, "Completed demo\n")) << recordLog;
    EXPECT_EQ(ReadFile(base + "/zu1/e2e.dem").substr(0, 2), "3\n");

    ProgramResult played = RunClient(base, "cl_shownet 2\ntimedemo e2e\n" + Waits(600));
    std::string playLog = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(played.status, 0) << played.output << playLog;
    EXPECT_TRUE(Has(playLog, "Playing demo from e2e.dem\n")) << playLog;
    EXPECT_TRUE(std::regex_search(playLog, std::regex(R"(\n\d+ frames +\d+\.\d seconds +\d+\.\d fps\n)"))) << playLog;
    EXPECT_FALSE(Has(playLog, "Host_Error")) << playLog;

    // Everything the recording parsed, then the end block that `stop` wrote.
    std::vector<std::string> live = TracedItems(recordLog), replayed = TracedItems(playLog);
    ASSERT_GT(live.size(), 20u) << recordLog;
    EXPECT_TRUE(Has(recordLog, "svc_serverinfo")) << recordLog;
    EXPECT_TRUE(Has(recordLog, "fast update")) << recordLog;
    ASSERT_EQ(replayed.size(), live.size() + 1) << playLog;
    EXPECT_TRUE(std::equal(live.begin(), live.end(), replayed.begin()));
    EXPECT_EQ(replayed.back(), "0:svc_disconnect");
}

}  // namespace
