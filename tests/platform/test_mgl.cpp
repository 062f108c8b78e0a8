// The graphics kit's blits between contexts and what a window shows of a context: the
// bytes must be exactly those of a plain per-pixel copy, and the colours those of the palette.
#include "platform/mgl/mgl.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Runs each blit case through the graphics kit and through a plain per-pixel loop and compares the
// resulting bytes. The window tests then copy a memory context into a windowed one, read the
// window back as 32-bit colours and compare them with the palette entries of the source pixels.
// They share a fixture that owns the window and the palette, and they are skipped where video
// cannot start.
struct Blit {
    const char* name;
    int srcWidth, srcHeight, dstWidth, dstHeight;
    int left, top, right, bottom, dstLeft, dstTop, dstRight, dstBottom;
};

// The blit as a loop over every destination pixel, nearest source pixel.
std::vector<uint8_t> Reference(const Blit& b, const std::vector<uint8_t>& src, std::vector<uint8_t> dst)
{
    // Right and bottom are exclusive. An empty or reversed destination never enters the loops, so
    // dw and dh are not used as divisors when they are zero.
    int sw = b.right - b.left, sh = b.bottom - b.top, dw = b.dstRight - b.dstLeft, dh = b.dstBottom - b.dstTop;
    // Only the loop bounds are clipped; offsets still count from the unclipped edge. With dstLeft
    // -9 and no scaling, destination column 0 therefore reads source column 9.
    for (int y = std::max(b.dstTop, 0); y < std::min(b.dstBottom, b.dstHeight); y++) {
        int sy = b.top + (y - b.dstTop) * sh / dh;
        for (int x = std::max(b.dstLeft, 0); x < std::min(b.dstRight, b.dstWidth); x++) {
            // Integer division picks the source pixel. In the odd ratio case sw is 28 and dw is
            // 59, so x = 31 gives 1 + 29 * 28 / 59 = 14.
            int sx = b.left + (x - b.dstLeft) * sw / dw;
            // A pixel whose source lies outside keeps its old value: with left -6, unscaled,
            // destination columns 0 to 5 stay as they were.
            if (sy >= 0 && sy < b.srcHeight && sx >= 0 && sx < b.srcWidth)
                dst[size_t(y) * b.dstWidth + x] = src[size_t(sy) * b.srcWidth + sx];
        }
    }
    return dst;
}

TEST(MglBlit, CopiesAndStretchesPixelForPixel)
{
    const Blit cases[] = {
        {"whole, unscaled", 64, 48, 64, 48, 0, 0, 64, 48, 0, 0, 64, 48},
        {"inner rectangle, unscaled", 64, 48, 64, 48, 5, 7, 41, 30, 5, 7, 41, 30},
        {"moved", 64, 48, 80, 60, 3, 2, 40, 20, 30, 25, 67, 43},
        {"hanging off the destination", 64, 48, 40, 30, 0, 0, 64, 48, -9, -5, 55, 43},
        {"source partly outside", 32, 24, 64, 48, -6, -4, 40, 30, 0, 0, 46, 34},
        {"doubled", 32, 24, 64, 48, 0, 0, 32, 24, 0, 0, 64, 48},
        {"doubled inner rectangle", 32, 24, 64, 48, 3, 5, 17, 20, 6, 10, 34, 40},
        {"shrunk", 64, 48, 32, 24, 0, 0, 64, 48, 0, 0, 32, 24},
        {"odd ratio", 30, 20, 64, 48, 1, 1, 29, 19, 2, 3, 61, 47},
    };
    for (const Blit& b : cases) {
        SCOPED_TRACE(b.name);
        MglDC* src = Mgl_CreateMemoryDC(b.srcWidth, b.srcHeight, 8);
        MglDC* dst = Mgl_CreateMemoryDC(b.dstWidth, b.dstHeight, 8);
        ASSERT_TRUE(src && dst);
        // The destination gets a pattern of its own, so pixels the blit must leave alone are
        // checked too.
        std::vector<uint8_t> from(size_t(b.srcWidth) * b.srcHeight), before(size_t(b.dstWidth) * b.dstHeight);
        for (size_t i = 0; i < from.size(); i++)
            from[i] = uint8_t(i * 7 + i / 13);
        for (size_t i = 0; i < before.size(); i++)
            before[i] = uint8_t(200 + i % 3);
        // Copying in one piece relies on rows lying back to back with no padding, at widths such
        // as 30 as well. Reference indexes its arrays the same way.
        memcpy(Mgl_Surface(src), from.data(), from.size());
        memcpy(Mgl_Surface(dst), before.data(), before.size());
        // Mgl_CopyRect takes just a destination corner, so it serves the cases where both
        // rectangles have the same size.
        if (b.right - b.left == b.dstRight - b.dstLeft && b.bottom - b.top == b.dstBottom - b.dstTop)
            Mgl_CopyRect(dst, src, b.left, b.top, b.right, b.bottom, b.dstLeft, b.dstTop);
        else
            Mgl_StretchRect(dst, src, b.left, b.top, b.right, b.bottom, b.dstLeft, b.dstTop, b.dstRight,
                            b.dstBottom);
        std::vector<uint8_t> want = Reference(b, from, before);
        EXPECT_EQ(0, memcmp(Mgl_ShownPixels(dst), want.data(), want.size()));
        Mgl_DestroyDC(src);
        Mgl_DestroyDC(dst);
    }
}

TEST(MglBlit, EmptyRectanglesChangeNothing)
{
    MglDC* src = Mgl_CreateMemoryDC(16, 16, 8);
    MglDC* dst = Mgl_CreateMemoryDC(16, 16, 8);
    // Any stray pixel would show up as 9. The destination is not filled here, so the check also
    // needs a new memory context to start out as zeros.
    memset(Mgl_Surface(src), 9, 256);
    // A source of zero width, then a destination whose right and bottom lie before its left and
    // top, then a copy starting just past the last column.
    Mgl_StretchRect(dst, src, 4, 4, 4, 10, 0, 0, 8, 8);
    Mgl_StretchRect(dst, src, 0, 0, 8, 8, 8, 8, 2, 2);
    Mgl_CopyRect(dst, src, 0, 0, 16, 16, 16, 0);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(Mgl_ShownPixels(dst)[i], 0) << i;
    Mgl_DestroyDC(src);
    Mgl_DestroyDC(dst);
}

class MglWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves window null and the test body does not run, but TearDown still does,
        // hence its null check.
        if (!Plat_VideoStart())
            GTEST_SKIP() << "no video system here: " << Plat_VideoError();
        window = Plat_CreateWindow("mgl", 0, 0, 64, 48, PlatWindowStyle::Captioned);
        ASSERT_TRUE(window);
        // Red alone identifies the index, so a wrong lookup cannot pass. Blue wraps: index 100
        // becomes red 100, green 155, blue 300 - 256 = 44.
        for (int i = 0; i < 256; i++)
            palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
    }
    void TearDown() override
    {
        if (window)
            Plat_DestroyWindow(window);
    }
    // Packs an entry as 0x00RRGGBB, the layout Mgl_WindowPixels is compared in; index 100 gives
    // 0x649B2C.
    uint32_t Colour(uint8_t index) const
    {
        const MglPaletteEntry& p = palette[index];
        return uint32_t(p.red) << 16 | uint32_t(p.green) << 8 | p.blue;
    }
    // A windowed context over the window, showing a memory context's pixels.
    void Show(int width, int height, const std::vector<uint8_t>& pixels)
    {
        MglDC* dc = Mgl_CreateWindowedDC(window);
        MglDC* memory = Mgl_CreateMemoryDC(width, height, 8);
        ASSERT_TRUE(dc && memory);
        Mgl_SetPalette(dc, palette, 0);
        Mgl_RealizePalette(dc, 256, 0, false);
        memcpy(Mgl_Surface(memory), pixels.data(), pixels.size());
        Mgl_CopyRect(dc, memory, 0, 0, width, height, 0, 0);
        // Both contexts are gone before the caller reads the window, so the picture has to outlive
        // them.
        Mgl_DestroyDC(memory);
        Mgl_DestroyDC(dc);
    }
    PlatWindow* window = nullptr;
    MglPaletteEntry palette[256];
};

TEST_F(MglWindow, ShowsEveryPixelThroughThePalette)
{
    std::vector<uint8_t> pixels(64 * 48);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = uint8_t(i * 5 + i / 64);
    Show(64, 48, pixels);
    int width = 0, height = 0;
    std::vector<uint32_t> shown;
    ASSERT_TRUE(Mgl_WindowPixels(window, &width, &height, &shown));
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    for (size_t i = 0; i < pixels.size(); i++)
        ASSERT_EQ(shown[i], Colour(pixels[i])) << "pixel " << i;
}

TEST_F(MglWindow, ContextSmallerThanTheWindowIsScaledOverIt)
{
    // The context keeps its size when the window grows: 2x2 blocks become 4x4 blocks.
    MglDC* dc = Mgl_CreateWindowedDC(window);
    ASSERT_TRUE(dc);
    ASSERT_TRUE(Plat_ReshapeWindow(window, 128, 96, PlatWindowStyle::Captioned));
    MglDC* memory = Mgl_CreateMemoryDC(64, 48, 8);
    uint8_t* p = Mgl_Surface(memory);
    // Each 2x2 block has one value, and neighbouring blocks differ by 3 across and 17 down. The
    // sums pass 255 and wrap, here and in the expected colour below.
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
            p[y * 64 + x] = uint8_t((x / 2) * 3 + (y / 2) * 17);
    Mgl_SetPalette(dc, palette, 0);
    Mgl_RealizePalette(dc, 256, 0, false);
    Mgl_CopyRect(dc, memory, 0, 0, 64, 48, 0, 0);
    int width = 0, height = 0;
    std::vector<uint32_t> shown;
    ASSERT_TRUE(Mgl_WindowPixels(window, &width, &height, &shown));
    ASSERT_EQ(width, 128);
    ASSERT_EQ(height, 96);
    // Only the inner four pixels of each 4x4 block are compared, which leaves the scaling free to
    // blend at block edges. Block 1,2 has the value 3 + 34 = 37 and is read at columns 5 and 6 of
    // rows 9 and 10.
    for (int by = 0; by < 24; by++)
        for (int bx = 0; bx < 32; bx++)
            for (int y : {1, 2})
                for (int x : {1, 2})
                    ASSERT_EQ(shown[size_t(by * 4 + y) * 128 + bx * 4 + x], Colour(uint8_t(bx * 3 + by * 17)))
                        << bx << "," << by;
    Mgl_DestroyDC(memory);
    Mgl_DestroyDC(dc);
}

}  // namespace
