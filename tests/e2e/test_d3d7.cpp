// kestrane-d3d7 as a listen game: its window gets the Direct3D 7 layer's device (after the
// 16-bit request of "-window" falls back to the desktop's depth), the build's own commands
// and omissions are there, and it leaves cleanly.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(D3D7Program, RunsAListenGameOnItsOwnDevice)
{
    std::string base = MakeGameBase();
    WriteFile(base + "/zu1/e2e.cfg", Waits(10) + "d3d_maxanisotropy\nd3d_maxanisotropy 8\nd3d_maxanisotropy\n" +
                                         "menu_video\n" + Waits(3) + "togglemenu\n" + Waits(10) +
                                         "cl_confirmquit 0\nquit\n");
    ProgramResult r = RunProgram("kestrane-d3d7",
                                 {"-window", "-width", "320", "-height", "240", "-noassocdem", "-noiplog", "-basedir",
                                  base, "-port", "27983", "-condebug", "+map", "start", "+exec", "e2e.cfg"},
                                 "", 60);
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    EXPECT_TRUE(Has(log, "GL_VENDOR: ksraster7.drv\n")) << log;
    EXPECT_TRUE(Has(log, "GL_RENDERER: Kestrane software rasteriser 7\n")) << log;
    EXPECT_TRUE(Has(log, "GL_VERSION: 4.13.1.7 19283.7.0.1 0\n")) << log;
    EXPECT_TRUE(Has(log, "GL_SGIS_multitexture extensions found\n")) << log;
    EXPECT_TRUE(Has(log, "current max anisotropy is 1\n")) << log;
    EXPECT_TRUE(Has(log, "current max anisotropy is 8\n")) << log;
    // No video menu to enter: the notice, and back in the options.
    EXPECT_TRUE(Has(log, "the Direct3D version does not support in-game video mode changes\n")) << log;
    EXPECT_FALSE(Has(log, "ERROR")) << log;
    EXPECT_FALSE(Has(log, "D3DX")) << log;
    // The device changes no mode in the game, so the saved settings restart nothing.
    std::string config = ReadFile(base + "/zu1/config.cfg");
    EXPECT_FALSE(config.empty());
    EXPECT_FALSE(Has(config, "vid_restart")) << config;
    EXPECT_FALSE(Has(config, "cl_key_altenter")) << config;
}

// As the client of a dedicated server (a kestrane-d3d7 one too): signed on, drawing the
// world it was sent.
TEST(D3D7Program, JoinsADedicatedServer)
{
    std::string serverBase = MakeGameBase();
    RunningProgram server;
    ASSERT_TRUE(StartProgram(&server, "kestrane-d3d7",
                             {"-dedicated", "-noassocdem", "-noiplog", "-basedir", serverBase, "-ip", "127.0.0.1",
                              "-port", "27985", "+developer", "1", "+map", "start"}));
    for (int i = 0; i < 300 && !Has(ProgramOutput(server), "Server spawned.\n"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Has(ProgramOutput(server), "Server spawned.\n")) {
        ProgramResult failed = FinishProgram(server, 10);
        FAIL() << failed.output;
    }
    std::string base = MakeGameBase();
    WriteFile(base + "/zu1/e2e.cfg", Waits(300) + "screenshot\nmapname\ncl_confirmquit 0\nquit\n");
    ProgramResult client = RunProgram("kestrane-d3d7",
                                      {"-window", "-width", "320", "-height", "240", "-noassocdem", "-noiplog",
                                       "-basedir", base, "-ip", "127.0.0.1", "-port", "27986", "-condebug", "+developer",
                                       "1", "+connect", "127.0.0.1:27985", "+exec", "e2e.cfg"},
                                      "", 90);
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ssize_t written = write(server.stdinFd, "quit\n", 5);
    EXPECT_EQ(written, 5);
    ProgramResult serverResult = FinishProgram(server, 30);
    EXPECT_EQ(client.status, 0) << client.output << log;
    EXPECT_TRUE(Has(log, "CL_SignonReply: 4\n")) << log;
    EXPECT_TRUE(Has(log, "\"mapname\" is \"start\"\n")) << log;
    EXPECT_FALSE(Has(log, "ERROR")) << log;
    std::string shot = ReadFile(base + "/zu1/drevo0000.tga");
    EXPECT_GE(shot.size(), size_t(18 + 320 * 240 * 3));
    EXPECT_EQ(serverResult.status, 0) << serverResult.output;
}

// A restart makes a new window and keeps the context: the device follows the window, and the
// textures come back from what the layer kept.
TEST(D3D7Program, RestartMovesTheDeviceToTheNewWindow)
{
    std::string base = MakeGameBase();
    WriteFile(base + "/zu1/e2e.cfg", Waits(10) + "vid_width 400\nvid_height 300\nvid_fullscreen 0\nvid_restart\n" +
                                         Waits(10) + "screenshot\ncl_confirmquit 0\nquit\n");
    ProgramResult r = RunProgram("kestrane-d3d7",
                                 {"-noassocdem", "-noiplog", "-basedir", base, "-port", "27984", "-condebug", "+map",
                                  "start", "+exec", "e2e.cfg"},
                                 "", 60);
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    EXPECT_TRUE(Has(log, "Video mode 400x300")) << log;
    std::string shot = ReadFile(base + "/zu1/drevo0000.tga");
    ASSERT_GE(shot.size(), size_t(18 + 400 * 300 * 3));
    EXPECT_EQ(uint8_t(shot[12]) | uint8_t(shot[13]) << 8, 400);
    // The world is drawn, textured: many colours, not one cleared field.
    int differing = 0;
    for (size_t i = 18 + 3; i + 3 <= shot.size(); i += 3 * 97)
        differing += shot.compare(i, 3, shot, 18, 3) != 0;
    EXPECT_GT(differing, 500);
}

}  // namespace
