// The underwater warp: every screen pixel comes from inside the source view, at any
// screen size, and the pattern moves with time.
#include <gtest/gtest.h>

#include <vector>

#include "render_soft/d_init.h"
#include "render_soft/d_warp.h"
#include "render_soft/r_main.h"

namespace {

// Runs the underwater warp from a source buffer to screens of several sizes and judges it by pixel
// values alone. The source holds 1 inside the view and 2 elsewhere, and the screen starts at 0, so
// a 2 on screen means a read outside the view and a 0 means a pixel left unwritten. A second test
// compares whole frames drawn at different times. R_InitTurbulence must run before either warp.
TEST(UnderwaterWarp, ReadsOnlyTheSourceViewAtAnyScreenSize)
{
    R_InitTurbulence();
    std::vector<uint8_t> source(WARP_BUFFER_WIDTH * WARP_BUFFER_HEIGHT, 2);
    const ViewRect from{10, 20, 266, 150, nullptr};
    for (int y = from.y; y < from.y + from.height; y++)
        for (int x = from.x; x < from.x + from.width; x++)
            source[size_t(y * WARP_BUFFER_WIDTH + x)] = 1;
    const struct {
        int width, height, viewX, viewY, viewW, viewH;
    } screens[] = {{320, 200, 0, 0, 320, 152}, {640, 480, 0, 0, 640, 432}, {1600, 1200, 0, 0, 1600, 1200},
                   {400, 300, 40, 30, 320, 240}};
    for (const auto& s : screens) {
        std::vector<uint8_t> screen(size_t(s.width) * s.height, 0);
        D_WarpView(source.data(), from, screen.data(), s.width, ViewRect{s.viewX, s.viewY, s.viewW, s.viewH, nullptr},
                   12.3);
        int outside = 0, written = 0;
        for (int y = 0; y < s.height; y++)
            for (int x = 0; x < s.width; x++) {
                const uint8_t p = screen[size_t(y) * s.width + x];
                outside += p == 2;
                // At most 1280 columns are drawn, so on the 1600 wide screen columns 1280 to 1599
                // must stay 0.
                const bool inView = x >= s.viewX && x < s.viewX + std::min(s.viewW, 1280) && y >= s.viewY &&
                                    y < s.viewY + s.viewH;
                written += p != 0;
                if (!inView)
                    EXPECT_EQ(p, 0) << s.width << " " << x << "," << y;
            }
        EXPECT_EQ(outside, 0) << s.width;
        // Without this check, a warp that drew nothing would also pass the one above.
        EXPECT_GT(written, 0) << s.width;
    }
}

TEST(UnderwaterWarp, PatternMovesWithTime)
{
    R_InitTurbulence();
    std::vector<uint8_t> source(WARP_BUFFER_WIDTH * WARP_BUFFER_HEIGHT);
    // Neighbours in a row differ by 7 or 8, so a shift of one pixel changes the picture.
    for (size_t i = 0; i < source.size(); i++)
        source[i] = uint8_t(i * 7 + i / 320);
    const ViewRect from{0, 0, 320, 200, nullptr}, to{0, 0, 320, 200, nullptr};
    std::vector<uint8_t> a(320 * 200), b(320 * 200), c(320 * 200);
    D_WarpView(source.data(), from, a.data(), 320, to, 1.0);
    D_WarpView(source.data(), from, b.data(), 320, to, 1.01);   // the same 1/20 s step
    // Time is counted in whole steps of 1/20 s: 1.0 and 1.01 both give step 20, while 1.051 * 20 =
    // 21.02 gives step 21.
    D_WarpView(source.data(), from, c.data(), 320, to, 1.051);  // one table entry on
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

}  // namespace
