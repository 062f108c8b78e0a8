// The software 2-D layer on a small frame buffer, with a graphics WAD and pictures the
// test writes itself.
#include "client/view.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/wad.h"
#include "render_soft/draw_soft.h"
#include "render_soft/vid_soft.h"
#include "tests/support/archive_writers.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Draws characters, pictures, fills and the console background into a 64x48 buffer and reads
// single pixels back. The fixture writes a small game directory, loads its graphics WAD,
// initialises the drawing layer and then points both video buffers at its own screen. Screen bytes
// start at 0xEE, a value the pictures here do not use, so untouched pixels can be told from drawn
// ones. Requests that must be refused are checked through the fatal message or the captured
// console text.
constexpr int W = 64, H = 48;

// Glyph n is filled with value n + 1 (0 stays transparent), except its top row, which is 0.
Bytes Charset()
{
    Bytes b(128 * 128);
    // The sheet is 16 x 16 glyphs of 8 x 8 pixels, with the high four bits of n choosing the row
    // and the low four the column. 'A' is 65, so it sits in row 4, column 1. Glyph 255 wraps to
    // value 0 and is wholly transparent.
    for (int n = 0; n < 256; n++)
        for (int row = 1; row < 8; row++)
            for (int k = 0; k < 8; k++)
                b[((n >> 4) * 8 + row) * 128 + (n & 15) * 8 + k] = uint8_t(n + 1);
    return b;
}

Bytes Pic(int w, int h, uint8_t base)
{
    Bytes px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = uint8_t(base + i % 7);
    return BuildWadPic(w, h, px);
}

class DrawSoftTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::vector<std::string> args;
    std::vector<char*> argv;
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(8 << 20);
    std::vector<uint8_t> screen = std::vector<uint8_t>(W * H, 0xEE);

    void SetUp() override
    {
        Memory_Init(memory.data(), (int)memory.size());
        args = {"kestrane", "-basedir", tmp.path.string()};
        // argv points into the strings of args, so args must not change once these pointers are
        // taken.
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv((int)argv.size(), argv.data());
        Bytes tile(4 * 3);
        for (size_t i = 0; i < tile.size(); i++)
            tile[i] = uint8_t(100 + i);
        // The WAD has to be on disk before W_LoadWadFile below. Loose pictures are looked up when
        // asked for, so tests can add more later.
        WriteFileBytes(tmp.path / "zu1" / "gfx.wad",
                       BuildWad("WAD2", {{"conchars", 'D', Charset()},
                                         {"disc", 'B', Pic(24, 24, 1)},
                                         {"backtile", 'B', BuildWadPic(4, 3, tile)}}));
        WriteFileBytes(tmp.path / "zu1" / "gfx" / "conback.lmp", Pic(320, 200, 10));
        WriteFileBytes(tmp.path / "zu1" / "gfx" / "small.lmp", Pic(8, 4, 50));
        Bytes lying = Pic(8, 4, 50);
        // Offset 4 holds the height: the header now claims 8 * 400 = 3200 pixels while only 32
        // follow.
        PutLE32(lying, 4, 400);  // claims far more rows than it has
        WriteFileBytes(tmp.path / "zu1" / "gfx" / "lying.lmp", lying);
        COM_InitFilesystem();
        W_LoadWadFile("gfx.wad");
        // The picture cache outlives a test, and one test fills all its slots, so it is emptied
        // before each.
        Draw_ResetCache();
        Draw_Init();
        vid = VideoDefinition{};
        // Both buffers are the same memory, so At sees the result whichever of the two a drawing
        // call writes to.
        vid.buffer = vid.conBuffer = screen.data();
        vid.width = vid.conWidth = W;
        vid.height = vid.conHeight = H;
        vid.rowBytes = vid.conRowBytes = W;
        developer.value = 1;
    }
    void TearDown() override
    {
        developer.value = 0;
        COM_ShutdownFilesystem();
        // A test may have pointed vid at a buffer of its own, and screen goes away with the
        // fixture, so no pointer to either is kept.
        vid = VideoDefinition{};
    }
    uint8_t At(int x, int y) const { return screen[size_t(y) * W + x]; }
    int CountRows(int x, uint8_t v) const
    {
        int n = 0;
        for (int y = 0; y < H; y++)
            n += At(x, y) == v;
        return n;
    }
};

TEST_F(DrawSoftTest, CharactersClipAtTheTopAndComplainElsewhere)
{
    struct Case {
        int y;
        int rowsDrawn;  // rows of the glyph's value in column 0
        bool message;
    } cases[] = {{0, 7, false}, {-3, 5, false}, {-7, 1, false}, {-8, 0, false}, {-20, 0, false},
                 {H - 8, 7, false}, {H - 7, 0, true}};
    // A glyph has 7 visible rows, 1 to 7. At y = -3 rows 3 to 7 remain, which is 5; at y = -7 only
    // row 7 does. At the bottom there is no clipping: y = 41 would need screen row 48, so the
    // whole character is refused with a message.
    for (const Case& c : cases) {
        std::fill(screen.begin(), screen.end(), 0xEE);
        PrintCapture capture;
        Con_DrawCharacter(0, c.y, 'A');
        EXPECT_EQ(CountRows(0, uint8_t('A' + 1)), c.rowsDrawn) << c.y;
        EXPECT_EQ(capture.Text().find("Con_DrawCharacter:") != std::string::npos, c.message) << c.y;
    }
    // The glyph's transparent top row leaves the screen alone.
    std::fill(screen.begin(), screen.end(), 0xEE);
    Con_DrawCharacter(8, 8, 'B');
    EXPECT_EQ(At(8, 8), 0xEE);
    EXPECT_EQ(At(8, 9), 'B' + 1);
    PrintCapture capture;
    Con_DrawCharacter(W - 7, 0, 'A');
    EXPECT_NE(capture.Text().find("Con_DrawCharacter: (57, 0)"), std::string::npos);
}

TEST_F(DrawSoftTest, PicturesMustLieOnTheScreen)
{
    ScreenPic* pic = Draw_CachePic("gfx/small.lmp");
    ASSERT_EQ(pic->width, 8);
    Draw_Pic(W - 8, H - 4, pic);  // exactly at the right and bottom edges
    EXPECT_EQ(At(W - 8, H - 4), 50);
    // Pixel 31 is the last of the 8 x 4 picture, so both ends of the copy are checked: 50 at the
    // first corner and 50 + 31 % 7 = 53 here.
    EXPECT_EQ(At(W - 1, H - 1), SoftPic_Pixels(pic)[31]);
    EXPECT_EQ(FatalMessageOf([&] { Draw_Pic(W - 7, 0, pic); }), "Draw_Pic: bad coordinates");
    EXPECT_EQ(FatalMessageOf([&] { Draw_Pic(-1, 0, pic); }), "Draw_Pic: bad coordinates");
    EXPECT_EQ(FatalMessageOf([&] { Draw_TransPic(0, H - 3, pic); }), "Draw_TransPic: bad coordinates");
    EXPECT_EQ(FatalMessageOf([&] { Draw_Pic(0x7FFFFFF0, 0, pic); }), "Draw_Pic: bad coordinates");
    // The region is checked against the picture as well as the screen: columns 4 to 11 run past
    // its width of 8.
    EXPECT_EQ(FatalMessageOf([&] { Draw_PicRegion(0, 0, pic, 4, 0, 8, 4); }), "Draw_Pic: bad coordinates");
}

TEST_F(DrawSoftTest, TransparentAndTranslatedCopies)
{
    Bytes px = {1, 255, 3, 255};
    WriteFileBytes(tmp.path / "zu1" / "gfx" / "holes.lmp", BuildWadPic(2, 2, px));
    ScreenPic* pic = Draw_CachePic("gfx/holes.lmp");
    Draw_TransPic(0, 0, pic);
    EXPECT_EQ(At(0, 0), 1);
    EXPECT_EQ(At(1, 0), 0xEE);
    EXPECT_EQ(At(0, 1), 3);
    uint8_t table[256];
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i + 10);
    Draw_TranslatedPlayerPic(4, 0, pic, table);
    EXPECT_EQ(At(4, 0), 11);
    // Transparency is decided on the source value 255 before translation; the table would
    // otherwise have turned it into 9.
    EXPECT_EQ(At(5, 0), 0xEE);
}

TEST_F(DrawSoftTest, CachedPicturesAreKeptByPathUpToTheLimit)
{
    EXPECT_EQ(Draw_CachePic("gfx/small.lmp"), Draw_CachePic("gfx/small.lmp"));
    // Every path takes a slot; the 128th distinct path fails only because the file is missing.
    for (int i = 1; i < SOFT_MAX_CACHED_PICS; i++) {
        std::string name = "gfx/p" + std::to_string(i) + ".lmp";
        WriteFileBytes(tmp.path / "zu1" / name, Pic(2, 2, 1));
        Draw_CachePic(name.c_str());
    }
    // An empty message means no fatal error: paths already in the full table are still found.
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/small.lmp"); }), "");
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/p5.lmp"); }), "");
    // This file does not exist, yet the error is about the limit, so the table is checked before
    // the file is loaded.
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/one-too-many.lmp"); }), "menu_numcachepics == MAX_CACHED_PICS");
}

TEST_F(DrawSoftTest, DamagedOrLongPicturesAreRefused)
{
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/lying.lmp"); }), "Draw_CachePic: failed to load gfx/lying.lmp");
    EXPECT_EQ(FatalMessageOf([] { Draw_CachePic("gfx/missing.lmp"); }),
              "Draw_CachePic: failed to load gfx/missing.lmp");
    // The path is 68 characters long. The length is checked before loading, so the message differs
    // from that of a missing file.
    std::string longPath = "gfx/" + std::string(60, 'x') + ".lmp";
    EXPECT_EQ(FatalMessageOf([&] { Draw_CachePic(longPath.c_str()); }),
              "Draw_CachePic: path too long: " + longPath);
}

TEST_F(DrawSoftTest, FadeKeepsOnePixelInFourAlternatingByRow)
{
    std::fill(screen.begin(), screen.end(), 7);
    swv.lockCount = 2;  // inside the screen update's lock, nested: the pixels stay put here
    Draw_FadeScreen();
    // The fade has to leave the lock count as it found it, or the enclosing update would lose its
    // balance.
    EXPECT_EQ(swv.lockCount, 2);
    swv.lockCount = 0;
    int kept = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            // Even rows keep columns 0, 4, 8 and so on, odd rows keep 2, 6, 10, which leaves 768
            // of the 3072 pixels.
            bool keep = (x % 4) == 2 * (y % 2);
            EXPECT_EQ(At(x, y), keep ? 7 : 0) << x << "," << y;
            kept += At(x, y) == 7;
        }
    EXPECT_EQ(kept, W * H / 4);
}

TEST_F(DrawSoftTest, TileAndFillAreClippedToTheScreen)
{
    // A band taller than the screen (a server's centre message of many lines) stays inside.
    Draw_TileBackground(-3, H - 2, W + 10, 1000);
    Draw_FillColor(W - 2, -5, 100, 7, 9);
    // The tile is 4 x 3 with values 100 + 4 * row + column. Screen row 46 is tile row 1, giving
    // 104; (5, 47) below is tile row 2, column 1, giving 109.
    EXPECT_EQ(At(0, H - 2), 100 + ((H - 2) % 3) * 4 + 0);
    EXPECT_EQ(At(5, H - 1), 100 + ((H - 1) % 3) * 4 + 1);
    EXPECT_EQ(At(W - 2, 0), 9);
    EXPECT_EQ(At(W - 1, 1), 9);
    EXPECT_EQ(At(W - 3, 0), 0xEE);
    // The fill covers rows -5 to 1, so only rows 0 and 1 are visible and row 2 keeps its old
    // value.
    EXPECT_EQ(At(W - 2, 2), 0xEE);
    // The tile is laid from the screen origin.
    Draw_TileBackground(5, 4, 3, 2);
    // This gives 105. A tile laid from the rectangle's own corner would give 100 here.
    EXPECT_EQ(At(5, 4), 100 + (4 % 3) * 4 + 5 % 4);
    EXPECT_EQ(At(7, 5), 100 + (5 % 3) * 4 + 7 % 4);
}

TEST_F(DrawSoftTest, ConsoleBackgroundStretchesAndCarriesTheVersion)
{
    // 640 wide: each source column twice (a 0x8000 step).
    std::vector<uint8_t> wide(640 * 8, 0);
    vid.conBuffer = wide.data();
    vid.conWidth = 640;
    vid.conRowBytes = 640;
    vid.conHeight = 8;
    Draw_ConsoleBackground(8);
    ScreenPic* conback = Draw_CachePic("gfx/conback.lmp");
    const uint8_t* src = SoftPic_Pixels(conback);
    // Row 0 of 8 lines of an 8-line console is source row 0; row 7 is source row 175.
    for (int x = 0; x < 640; x++) {
        EXPECT_EQ(wide[x], src[x / 2]) << x;
        // Row 7 maps to 7 * 200 / 8 = 175, which lies above the version text, so the picture's
        // plain pixels can be compared.
        EXPECT_EQ(wide[7 * 640 + x], src[175 * 320 + x / 2]) << x;
    }
    // "(Kestrane) 4.33" is 15 characters: from column 309 - 120 on row 186, glyph value + 96.
    // The test glyphs' rows 1..7 hold n + 1.
    EXPECT_EQ(src[187 * 320 + 189], uint8_t('(' + 1 + 96));
    EXPECT_EQ(src[187 * 320 + 189 + 8 * 14], uint8_t('3' + 1 + 96));
}

}  // namespace
