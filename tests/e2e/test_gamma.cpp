// Brightness reaches the screen in the GL programs: with the device ramp off
// (vid_hwgammacontrol 0, or a display without one), the contrast pass brightens what is drawn.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Mean of every colour byte of an uncompressed 24- or 32-bit TGA; -1 when unreadable.
double MeanLevel(const std::string& tga)
{
    if (tga.size() < 18 || tga[2] != 2)
        return -1;
    int width = uint8_t(tga[12]) | uint8_t(tga[13]) << 8;
    int height = uint8_t(tga[14]) | uint8_t(tga[15]) << 8;
    int bytes = uint8_t(tga[16]) / 8;
    size_t start = 18 + uint8_t(tga[0]);
    size_t size = size_t(width) * height * bytes;
    if (bytes < 3 || tga.size() < start + size || size == 0)
        return -1;
    double sum = 0;
    for (size_t i = 0; i < size; i++)
        if (i % bytes < 3)
            sum += uint8_t(tga[start + i]);
    return sum / (double(width) * height * 3);
}

class Brightness : public ::testing::TestWithParam<const char*> {};

TEST_P(Brightness, ContrastPassBrightensTheScreenWithoutTheDeviceRamp)
{
    std::string base = MakeGameBase();
    WriteFile(base + "/zu1/e2e.cfg", "vid_hwgammacontrol 0\n" + Waits(10) + "screenshot\ncontrast 2\n" + Waits(5) +
                                         "screenshot\ncl_confirmquit 0\nquit\n");
    ProgramResult r = RunProgram(GetParam(),
                                 {"-noassocdem", "-noiplog", "-basedir", base, "-window", "-width", "320", "-height",
                                  "240", "-port", "27983", "+exec", "e2e.cfg"},
                                 "", 90);
    ASSERT_EQ(r.status, 0) << r.output;
    double before = MeanLevel(ReadFile(base + "/zu1/drevo0000.tga"));
    double after = MeanLevel(ReadFile(base + "/zu1/drevo0001.tga"));
    ASSERT_GT(before, 0) << r.output;
    EXPECT_GT(after, before * 1.5) << before << " -> " << after;
}

INSTANTIATE_TEST_SUITE_P(GLPrograms, Brightness, ::testing::Values("kestrane-gl", "kestrane-d3d8"));

}  // namespace
