// kestrane-d3d8 as a client: its window gets the layer's device, a mode change keeps
// window and device, and it leaves cleanly.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(D3D8Program, RunsOnItsOwnDeviceAndChangesModeInPlace)
{
    std::string base = MakeGameBase();
    WriteFile(base + "/zu1/e2e.cfg", Waits(20) + "vid_width 400\nvid_height 300\nvid_fullscreen 0\nvid_restart\n" +
                                         Waits(20) + "cl_confirmquit 0\nquit\n");
    ProgramResult r = RunProgram("kestrane-d3d8",
                                 {"-noassocdem", "-noiplog", "-basedir", base, "-port", "27981", "-condebug",
                                  "+exec", "e2e.cfg"},
                                 "", 60);
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    EXPECT_EQ(r.status, 0) << r.output << log;
    EXPECT_TRUE(Has(log, "GL_VENDOR: Kestrane software rasteriser\n")) << log;
    EXPECT_TRUE(Has(log, "GL_VERSION: 1.1\n")) << log;
    EXPECT_TRUE(Has(log, "GL_ARB_multitexture extensions found\n")) << log;
    EXPECT_TRUE(Has(log, "Set windowed mode 400x300x")) << log;
    EXPECT_FALSE(Has(log, "ERROR")) << log;
}

}  // namespace
