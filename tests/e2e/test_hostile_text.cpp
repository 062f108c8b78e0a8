// Command text that would run without end, from a demo's stuffed text and from the
// program's own scripts: the program says so once, goes on with the rest and quits.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

// One demo block: the message length, three view angles, the message.
std::string DemoBlock(const std::string& message)
{
    std::string b(16, '\0');
    uint32_t length = uint32_t(message.size());
    for (int i = 0; i < 4; i++)
        b[size_t(i)] = char(length >> (8 * i));
    return b + message;
}

std::string StuffText(const std::string& text)
{
    constexpr char svc_stufftext = 9;
    return std::string(1, svc_stufftext) + text + std::string(1, '\0');
}

ProgramResult RunClient(const std::string& base, const std::string& script)
{
    WriteFile(base + "/zu1/e2e.cfg", script + Waits(20) + "echo script goes on\ncl_confirmquit 0\nquit\n");
    return RunProgram("kestrane-gl",
                      {"-noassocdem", "-noiplog", "-basedir", base, "-port", "27965", "-condebug", "+exec", "e2e.cfg"},
                      "", 90);
}

TEST(HostileText, DemoWhoseStuffedTextRecursesDoesNotHangPlayback)
{
    std::string base = MakeGameBase();
    ASSERT_FALSE(base.empty());
    WriteFile(base + "/zu1/loop.dem",
              "-1\n" + DemoBlock(StuffText("alias zz zz\nzz\n")) + DemoBlock(StuffText("echo after the loop\n")));

    ProgramResult r = RunClient(base, "playdemo loop\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    EXPECT_TRUE(Has(log, "Playing demo from loop.dem\n")) << log;
    EXPECT_EQ(Count(log, "Command text nested more than 256 deep (\"zz\"): stopped\n"), 1) << log;
    EXPECT_TRUE(Has(log, "after the loop")) << log;
    EXPECT_TRUE(Has(log, "script goes on")) << log;
}

TEST(HostileText, ScriptsThatExecThemselvesOrStuffCommandsAgainAreStopped)
{
    std::string base = MakeGameBase();
    ASSERT_FALSE(base.empty());
    WriteFile(base + "/zu1/self.cfg", "echo in self\nexec self.cfg\n");
    ProgramResult r = RunClient(base, "exec self.cfg\nstuffcmds\nstuffcmds\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    EXPECT_EQ(Count(log, "exec: self.cfg is already being executed\n"), 1) << log;
    // stuffcmds gives back "+exec e2e.cfg", the script that is running.
    EXPECT_EQ(Count(log, "exec: e2e.cfg is already being executed\n"), 2) << log;
    EXPECT_TRUE(Has(log, "script goes on")) << log;
}

}  // namespace
