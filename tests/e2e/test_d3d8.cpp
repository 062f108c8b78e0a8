// kestrane-d3d8 as a client: its window gets the layer's device, a mode change keeps
// window and device, it leaves cleanly, and its 2-D screen is the GL build's.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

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

namespace {

// The pixels of an uncompressed 24-bit TGA (as the screenshot command writes it), or empty.
std::string TgaPixels(const std::string& file, int* width, int* height)
{
    if (file.size() < 18 || file[2] != 2 || uint8_t(file[16]) != 24)
        return {};
    *width = uint8_t(file[12]) | uint8_t(file[13]) << 8;
    *height = uint8_t(file[14]) | uint8_t(file[15]) << 8;
    size_t start = 18 + uint8_t(file[0]), size = size_t(*width) * size_t(*height) * 3;
    return file.size() >= start + size ? file.substr(start, size) : std::string();
}

TEST(D3D8Program, TwoDScreenMatchesTheGLBuild)
{
    // The same cleared console in both GL programs; the input line (with its blinking
    // cursor) is left out of the comparison.
    std::string shots[2];
    const char* programs[2] = {"kestrane-gl", "kestrane-d3d8"};
    for (int i = 0; i < 2; i++) {
        std::string base = MakeGameBase();
        WriteFile(base + "/zu1/e2e.cfg", "vid_width 640\nvid_height 480\nvid_fullscreen 0\nvid_restart\n" + Waits(10) +
                                             "clear\n" + Waits(10) + "screenshot\n" + Waits(2) +
                                             "cl_confirmquit 0\nquit\n");
        ProgramResult r = RunProgram(programs[i], {"-noassocdem", "-noiplog", "-basedir", base, "-port", "27982",
                                                   "+exec", "e2e.cfg"}, "", 60);
        ASSERT_EQ(r.status, 0) << programs[i] << r.output;
        shots[i] = ReadFile(base + "/zu1/drevo0000.tga");
    }
    int w[2] = {}, h[2] = {};
    std::string a = TgaPixels(shots[0], &w[0], &h[0]), b = TgaPixels(shots[1], &w[1], &h[1]);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(w[0], 640);
    ASSERT_EQ(h[0], 480);
    // Rows are stored bottom first: the input line is in the first 16.
    double squares = 0;
    size_t compared = 0;
    for (size_t i = size_t(16) * 640 * 3; i < a.size(); i++, compared++) {
        double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        squares += d * d;
    }
    double psnr = squares == 0 ? 999 : 10 * std::log10(255.0 * 255.0 * double(compared) / squares);
    EXPECT_GE(psnr, 60.0) << "dB against kestrane-gl";
}

}  // namespace
