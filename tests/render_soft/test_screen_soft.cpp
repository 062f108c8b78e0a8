// The software screen's PCX screenshots and its view layout.
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/memory.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/vid_soft.h"
#include "tests/support/archive_writers.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An independent PCX reader: header fields, run-length pixels, the trailing palette.
struct Pcx {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
    bool ok = false;
};

Pcx ReadPcx(const Bytes& b)
{
    Pcx p;
    auto u16 = [&](size_t at) { return b[at] | (b[at + 1] << 8); };
    // The size test comes first, so the header reads after it stay inside the buffer. 769 is the
    // palette marker byte plus 256 colours of 3 bytes.
    if (b.size() < 128 + 769 || b[0] != 0x0A || b[1] != 5 || b[2] != 1 || b[3] != 8 || b[65] != 1 ||
        u16(68) != 2 || u16(4) != 0 || u16(6) != 0)
        return p;
    // The header stores the last column and row, not the counts: 319 means 320 wide.
    p.width = u16(8) + 1;
    p.height = u16(10) + 1;
    if (u16(66) != p.width || u16(12) != p.width || u16(14) != p.height)
        return p;
    size_t at = 128, end = b.size() - 769;
    while (p.pixels.size() < size_t(p.width) * p.height && at < end) {
        uint8_t c = b[at++];
        int run = 1;
        // Two high bits set mark a run: the low six bits are the count and the next byte is the
        // value. So 0xC1 0xFF is a single 0xFF.
        if ((c & 0xC0) == 0xC0) {
            run = c & 0x3F;
            c = b[at++];
        }
        p.pixels.insert(p.pixels.end(), size_t(run), c);
    }
    // The pixel data must end exactly at the palette marker 0x0C, with neither spare bytes nor
    // missing pixels.
    if (at != end || b[end] != 0x0C || p.pixels.size() != size_t(p.width) * p.height)
        return p;
    p.palette.assign(b.end() - 768, b.end());
    p.ok = true;
    return p;
}

class ScreenSoftTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::vector<std::string> args;
    // Points into the strings in args, so args must not change once this is filled.
    std::vector<char*> argv;
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(8 << 20);
    std::vector<uint8_t> screen;
    uint8_t palette[768];

    static void SetUpTestSuite()
    {
        Memory_Init(memory.data(), (int)memory.size());
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        for (ConsoleVariable* v : {&scr_viewsize, &scr_fov})
            Cvar_RegisterVariable(v, nullptr);
    }

    void SetUp() override
    {
        mark = Hunk_GetLowMark();
        args = {"kestrane", "-basedir", tmp.path.string()};
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv((int)argv.size(), argv.data());
        fs::create_directories(tmp.path / "zu1");
        COM_InitFilesystem();
        for (int i = 0; i < 768; i++)
            palette[i] = uint8_t(i * 7);
        memcpy(swv.palette, palette, sizeof palette);
        UseScreen(320, 200, 330);
    }
    void TearDown() override
    {
        // Closed before the fixture's members are destroyed, while the temporary directory still
        // exists.
        COM_ShutdownFilesystem();
        vid = VideoDefinition{};
        swv.lockCount = 0;
        Hunk_FreeToLowMark(mark);
        Cvar_Set("viewsize", "100");
        Cvar_Set("fov", "90");
    }
    // rowBytes may exceed w. The default 330 for 320 pixels leaves 10 padding bytes a row, which
    // exposes code that confuses width with stride.
    void UseScreen(int w, int h, int rowBytes)
    {
        screen.assign(size_t(rowBytes) * h, 0);
        vid = VideoDefinition{};
        vid.buffer = vid.conBuffer = screen.data();
        vid.width = vid.conWidth = w;
        vid.height = vid.conHeight = h;
        vid.rowBytes = vid.conRowBytes = rowBytes;
        vid.aspect = 1;
        swv.lockCount = 1;  // held by the test: the pixels stay where they are
    }
    int mark = 0;
};

TEST_F(ScreenSoftTest, PcxEncodesEachPixelOnItsOwn)
{
    struct Case {
        int high;  // pixels of 0xC0 or more
    } cases[] = {{0}, {1}, {500}};
    for (const Case& c : cases) {
        // Values below 0xC0 take one byte each in the file; the loop after this one overwrites the
        // first c.high pixels with values that need two.
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                screen[size_t(y) * 330 + x] = uint8_t((x + y) % 0xC0);
        for (int i = 0; i < c.high; i++)
            screen[size_t(i / 320) * 330 + i % 320] = uint8_t(0xC0 + i % 64);
        screen[329] = 0xFF;  // beyond the row's width: not written
        ASSERT_TRUE(SCR_WritePcxFile("shot.pcx", screen.data(), 320, 200, 330, palette));
        Bytes file = ReadFileBytes(tmp.path / "zu1" / "shot.pcx");
        // For 500 high pixels: 128 + 64000 + 769 + 500 = 65397 bytes.
        EXPECT_EQ(file.size(), size_t(128 + 320 * 200 + 769 + c.high));
        Pcx pcx = ReadPcx(file);
        ASSERT_TRUE(pcx.ok);
        EXPECT_EQ(pcx.width, 320);
        EXPECT_EQ(pcx.height, 200);
        for (int y = 0; y < 200; y += 37)
            for (int x = 0; x < 320; x += 13)
                EXPECT_EQ(pcx.pixels[size_t(y) * 320 + x], screen[size_t(y) * 330 + x]);
        EXPECT_EQ(0, memcmp(pcx.palette.data(), palette, 768));
    }
}

TEST_F(ScreenSoftTest, ScreenshotTakesTheFirstFreeName)
{
    const fs::path game = tmp.path / "zu1";
    for (const char* name : {"drevo0000.pcx", "drevo0002.pcx"})
        WriteFileBytes(game / name, BytesOf("x"));
    screen[0] = 42;
    PrintCapture capture;
    // The second call must notice the file the first one wrote. With 0000 and 0002 already
    // present, the names are 0001 and then 0003.
    SCR_ScreenShot_f();  // the gap first
    SCR_ScreenShot_f();
    EXPECT_EQ(capture.Text(), "Wrote drevo0001.pcx\nWrote drevo0003.pcx\n");
    Pcx pcx = ReadPcx(ReadFileBytes(game / "drevo0003.pcx"));
    ASSERT_TRUE(pcx.ok);
    EXPECT_EQ(pcx.pixels[0], 42);
    EXPECT_EQ(0, memcmp(pcx.palette.data(), palette, 768));
}

TEST_F(ScreenSoftTest, LayoutKeepsViewsizeAndFovInRange)
{
    struct Case {
        const char* viewsize;
        const char* fov;
        const char* viewsizeAfter;
        const char* fovAfter;
        int lines;
    } cases[] = {{"130", "5", "120", "10", 0},
                 {"20", "200", "30", "170", 48},
                 {"110", "90", "110", "90", 24},
                 {"100", "90", "100", "90", 48}};
    for (const Case& c : cases) {
        Cvar_Set("viewsize", c.viewsize);
        Cvar_Set("fov", c.fov);
        SCR_LayoutView();
        // Out-of-range values are written back to the variables themselves, viewsize to 30..120
        // and fov to 10..170. The bar lines follow the corrected size: 130 becomes 120 and gives 0
        // lines.
        EXPECT_STREQ(scr_viewsize.string, c.viewsizeAfter);
        EXPECT_STREQ(scr_fov.string, c.fovAfter);
        EXPECT_EQ(scr_soft.sbLines, c.lines) << c.viewsize;
        EXPECT_EQ(scr_fullUpdate, 0);
    }
    // viewsize 30 of 320x200 with 48 lines: 96 wide (the minimum), centred above the bar.
    Cvar_Set("viewsize", "30");
    SCR_LayoutView();
    EXPECT_EQ(scr_soft.viewWidth, 96);
    EXPECT_EQ(scr_soft.viewX, 112);
    EXPECT_EQ(r_refdef.viewRect.width, 96);
}

}  // namespace
