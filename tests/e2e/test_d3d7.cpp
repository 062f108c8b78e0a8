// kestrane-d3d7 as a listen game: its window gets the Direct3D 7 layer's device (after the
// 16-bit request of "-window" falls back to the desktop's depth), the build's own commands
// and omissions are there, and it leaves cleanly.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    EXPECT_TRUE(Has(log, "Multitexture extensions found.\n")) << log;  // the system-OpenGL check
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

// The mode set at start-up stays: none of the restart or unlock commands exist, the two that
// describe the modes do, and the swap and clear settings are the build's.
TEST(D3D7Program, KeepsItsStartModeWithoutRestartCommands)
{
    std::string base = MakeGameBase();
    WriteFile(base + "/zu1/e2e.cfg", Waits(10) +
                                         "vid_width 400\nvid_height 300\nvid_restart\nvid_test\nvid_force_restart\n"
                                         "vid_unlock\nvid_describecurrentmode\nvid_describemodes\nvid_vsync\ngl_clear\n"
                                         "cvarlist gl_hwblend\ncvarlist contrast\n" +
                                         Waits(5) + "screenshot\ncl_confirmquit 0\nquit\n");
    ProgramResult r = RunProgram("kestrane-d3d7",
                                 {"-window", "-width", "320", "-height", "240", "-noassocdem", "-noiplog", "-basedir",
                                  base, "-port", "27987", "-condebug", "+map", "start", "+exec", "e2e.cfg"},
                                 "", 60);
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    for (const char* command : {"vid_restart", "vid_test", "vid_force_restart", "vid_unlock"})
        EXPECT_TRUE(Has(log, std::string("Unknown command \"") + command + "\"\n")) << command << log;
    EXPECT_FALSE(Has(log, "Unknown command \"vid_describe")) << log;
    EXPECT_TRUE(Has(log, " modes\n")) << log;
    EXPECT_TRUE(Has(log, "\"vid_vsync\" is \"1\"\n")) << log;
    EXPECT_TRUE(Has(log, "\"gl_clear\" is \"0\"\n")) << log;
    EXPECT_TRUE(Has(log, "0 cvar(s) beginning with \"gl_hwblend\"")) << log;
    EXPECT_TRUE(Has(log, "0 cvar(s) beginning with \"contrast\"")) << log;
    std::string shot = ReadFile(base + "/zu1/drevo0000.tga");
    ASSERT_GE(shot.size(), size_t(18));
    EXPECT_EQ(uint8_t(shot[12]) | uint8_t(shot[13]) << 8, 320);
}

// ---- fog and the crosshair, judged by screenshots ----

uint32_t Word(const std::string& d, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= d.size())
        memcpy(&v, &d[at], 4);
    return v;  // the packs and maps are little-endian, as is every host this runs on
}

// A file of the generated packs; empty when it is not there.
std::string FromPacks(const std::string& name)
{
    for (const char* pack : {"pak0.pak", "pak1.pak"}) {
        std::string d = ReadFile(BinDir() + "/zu1/" + pack);
        if (d.compare(0, 4, "PACK"))
            continue;
        uint32_t dir = Word(d, 4), length = Word(d, 8);
        for (size_t at = dir; at + 64 <= size_t(dir) + length && at + 64 <= d.size(); at += 64) {
            std::string entry(&d[at], strnlen(&d[at], 56));
            uint32_t pos = Word(d, at + 56), size = Word(d, at + 60);
            if (entry == name && size_t(pos) + size <= d.size())
                return d.substr(pos, size);
        }
    }
    return "";
}

// The start map with a dense red "fog" key in its worldspawn: the entity text moves to the
// end of the file.
std::string StartMapWithFog()
{
    std::string bsp = FromPacks("maps/start.bsp");
    if (bsp.size() < 12)
        return "";
    uint32_t ofs = Word(bsp, 4), length = Word(bsp, 8);
    std::string text = bsp.substr(ofs, length);
    size_t open = text.find('{');
    if (open == std::string::npos)
        return "";
    text.insert(open + 1, "\n\"fog\" \"0.05 0.9 0.1 0.1\"");
    if (text.empty() || text.back() != '\0')
        text += '\0';
    bsp.resize((bsp.size() + 3) & ~size_t(3));
    uint32_t newOfs = uint32_t(bsp.size()), newLength = uint32_t(text.size());
    memcpy(&bsp[4], &newOfs, 4);
    memcpy(&bsp[8], &newLength, 4);
    return bsp + text;
}

struct Shot {
    int status = -1;
    std::string log, tga;
};

// The same frames every time: fixed frame time, no notify lines, the weapon out of the way.
Shot RunShot(const std::string& program, const std::string& map, int crosshair, int port)
{
    std::string base = MakeGameBase();
    std::string fogMap = StartMapWithFog();
    mkdir((base + "/zu1/maps").c_str(), 0755);
    WriteFile(base + "/zu1/maps/fogstart.bsp", fogMap);
    WriteFile(base + "/zu1/e2e.cfg", "host_framerate 0.05\ncon_notifytime 0\nr_drawviewmodel 0\ncrosshair " +
                                         std::to_string(crosshair) + "\ncrosshaircolor 251\n" + Waits(40) +
                                         "screenshot\ncvarlist gl_fog\ncl_confirmquit 0\nquit\n");
    ProgramResult r = RunProgram(program,
                                 {"-window", "-width", "320", "-height", "240", "-noassocdem", "-noiplog", "-basedir",
                                  base, "-port", std::to_string(port), "-condebug", "+map", map, "+exec", "e2e.cfg"},
                                 "", 90);
    return {r.status, ReadFile(base + "/zu1/dvconsole.log") + r.output, ReadFile(base + "/zu1/drevo0000.tga")};
}

// Red, green, blue of a pixel of a 24-bit TGA (rows bottom first), x and y from the top left.
std::array<int, 3> Pixel(const std::string& tga, int x, int y)
{
    int width = uint8_t(tga[12]) | uint8_t(tga[13]) << 8, height = uint8_t(tga[14]) | uint8_t(tga[15]) << 8;
    size_t at = 18 + uint8_t(tga[0]) + (size_t(height - 1 - y) * width + x) * 3;
    return {uint8_t(tga[at + 2]), uint8_t(tga[at + 1]), uint8_t(tga[at])};
}

constexpr size_t kShotBytes = 18 + 320 * 240 * 3;

TEST(D3D7Program, FogKeyChangesNothingAndPictureCrosshairsAreWhite)
{
    ASSERT_FALSE(StartMapWithFog().empty());
    Shot plain = RunShot("kestrane-d3d7", "start", 0, 27988);
    Shot fog = RunShot("kestrane-d3d7", "fogstart", 0, 27989);
    Shot cross = RunShot("kestrane-d3d7", "start", 3, 27990);
    for (const Shot* s : {&plain, &fog, &cross}) {
        ASSERT_EQ(s->status, 0) << s->log;
        ASSERT_GE(s->tga.size(), kShotBytes) << s->log;
        // No fog variables, before or after the map's key.
        EXPECT_TRUE(Has(s->log, "0 cvar(s) beginning with \"gl_fog\"")) << s->log;
        EXPECT_FALSE(Has(s->log, "ERROR")) << s->log;
    }

    // The fog map draws as the plain one.
    size_t differing = 0;
    for (size_t i = 18; i < kShotBytes; i++)
        differing += std::abs(int(uint8_t(plain.tga[i])) - int(uint8_t(fog.tga[i]))) > 8;
    EXPECT_LT(differing, kShotBytes / 200) << "fogged pixels";

    // The picture crosshair keeps its texels' own colour (image colour 254 through the
    // palette's default gamma 0.7), where colour 251 would take most of their blue.
    std::string palette = FromPacks("gfx/palette.lmp");
    ASSERT_EQ(palette.size(), 768u);
    std::array<int, 3> texel, tinted;
    for (int c = 0; c < 3; c++) {
        texel[c] = int(255 * std::pow((uint8_t(palette[254 * 3 + c]) + 1) / 256.0, 0.7) + 0.5);
        tinted[c] = texel[c] * uint8_t(palette[251 * 3 + c]) / 255;
    }
    ASSERT_GT(std::abs(texel[2] - tinted[2]), 60) << "colour 251 would not show";
    int changed = 0, untinted = 0;
    for (int y = 60; y < 140; y++)
        for (int x = 130; x < 190; x++) {
            std::array<int, 3> a = Pixel(plain.tga, x, y), c = Pixel(cross.tga, x, y);
            if (std::abs(a[0] - c[0]) + std::abs(a[1] - c[1]) + std::abs(a[2] - c[2]) < 24)
                continue;
            changed++;
            untinted += std::abs(c[0] - texel[0]) < 12 && std::abs(c[1] - texel[1]) < 12 && std::abs(c[2] - texel[2]) < 12;
        }
    EXPECT_GE(changed, 4) << "no crosshair drawn";
    EXPECT_GT(untinted * 10, changed * 8) << untinted << " of " << changed;
}

// The shared fog form takes the same key: the fog map is a fog map.
TEST(D3D7Program, TheFogMapFogsTheSystemGLBuild)
{
    Shot gl = RunShot("kestrane-gl", "fogstart", 0, 27991);
    ASSERT_EQ(gl.status, 0) << gl.log;
    EXPECT_TRUE(Has(gl.log, "gl_fogenable is [1]")) << gl.log;
}

}  // namespace
