// kestrane-soft end to end: screenshots taken by the program, decoded here by a reader of
// our own and compared with the game data they were drawn from.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

int32_t Le32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | uint8_t(b[at + i]);
    return int32_t(v);
}

// The named entries of a pack file.
std::map<std::string, std::string> ReadPack(const std::string& pack)
{
    std::map<std::string, std::string> out;
    if (pack.size() < 12 || pack.compare(0, 4, "PACK") != 0)
        return out;
    size_t dir = size_t(Le32(pack, 4)), len = size_t(Le32(pack, 8));
    for (size_t at = dir; at + 64 <= dir + len && at + 64 <= pack.size(); at += 64) {
        std::string name(pack.c_str() + at, strnlen(pack.c_str() + at, 56));
        size_t pos = size_t(Le32(pack, at + 56)), size = size_t(Le32(pack, at + 60));
        if (pos + size <= pack.size())
            out[name] = pack.substr(pos, size);
    }
    return out;
}

// A lump of a WAD2 file.
std::string WadLump(const std::string& wad, const std::string& name)
{
    if (wad.size() < 12 || wad.compare(0, 4, "WAD2") != 0)
        return "";
    int count = Le32(wad, 4);
    size_t table = size_t(Le32(wad, 8));
    for (int i = 0; i < count && table + 32 * (i + 1) <= wad.size(); i++) {
        size_t at = table + 32 * size_t(i);
        std::string lump(wad.c_str() + at + 16, strnlen(wad.c_str() + at + 16, 16));
        if (strcasecmp(lump.c_str(), name.c_str()) == 0)
            return wad.substr(size_t(Le32(wad, at)), size_t(Le32(wad, at + 8)));
    }
    return "";
}

struct Image {
    int width = 0, height = 0;
    Bytes pixels;
    Bytes palette;
    std::string error;
    uint8_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

Image ReadPcx(const std::string& b)
{
    Image img;
    auto u16 = [&](size_t at) { return uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8); };
    if (b.size() < 128 + 769) {
        img.error = "short file";
        return img;
    }
    if (uint8_t(b[0]) != 0x0A || b[1] != 5 || b[2] != 1 || b[3] != 8 || b[65] != 1 || u16(68) != 2) {
        img.error = "bad header";
        return img;
    }
    img.width = u16(8) - u16(4) + 1;
    img.height = u16(10) - u16(6) + 1;
    size_t at = 128, end = b.size() - 769;
    const size_t want = size_t(img.width) * img.height;
    while (img.pixels.size() < want && at < end) {
        uint8_t c = uint8_t(b[at++]);
        size_t run = 1;
        if ((c & 0xC0) == 0xC0) {
            run = c & 0x3F;
            c = uint8_t(b[at++]);
        }
        img.pixels.insert(img.pixels.end(), run, c);
    }
    if (img.pixels.size() != want || at != end || uint8_t(b[end]) != 0x0C) {
        img.error = "bad pixel data";
        return img;
    }
    img.palette.assign(b.end() - 768, b.end());
    return img;
}

class SoftScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        base = MakeGameBase();
        ASSERT_FALSE(base.empty());
        files = ReadPack(ReadFile(BinDir() + "/zu1/pak0.pak"));
        ASSERT_TRUE(files.count("gfx/palette.lmp"));
    }
    ProgramResult Run(const std::vector<std::string>& extra, const std::string& script)
    {
        WriteFile(base + "/zu1/e2e.cfg", script + "cl_confirmquit 0\nquit\n");
        std::vector<std::string> args = {"-noassocdem", "-noiplog", "-basedir", base, "-port", "27971",
                                         "-condebug", "+developer", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"+exec", "e2e.cfg"});
        return RunProgram("kestrane-soft", args, "", 90);
    }
    Image Shot(int n)
    {
        char name[32];
        snprintf(name, sizeof name, "/zu1/drevo%04d.pcx", n);
        return ReadPcx(ReadFile(base + name));
    }
    std::string base;
    std::map<std::string, std::string> files;
};

TEST_F(SoftScreens, ConsoleAndStatusBarInPcxScreenshots)
{
    // Before a level the console covers the screen; then the level, then the menu over it.
    ProgramResult r = Run({}, Waits(3) + "screenshot\nmap start\n" + Waits(20) + "screenshot\nmenu_main\n" + Waits(5) +
                                  "screenshot\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    EXPECT_TRUE(Has(log, "Wrote drevo0000.pcx\n")) << log;
    EXPECT_TRUE(Has(log, "Wrote drevo0002.pcx\n")) << log;

    const std::string& palette = files["gfx/palette.lmp"];
    const std::string& conback = files["gfx/conback.lmp"];
    ASSERT_GE(conback.size(), 8u + 320 * 200);
    ASSERT_EQ(Le32(conback, 0), 320);

    // 1: the console over the whole screen, before the level is entered.
    Image console = Shot(0);
    ASSERT_EQ(console.error, "");
    ASSERT_EQ(console.width, 320);
    ASSERT_EQ(console.height, 200);
    EXPECT_EQ(std::string(console.palette.begin(), console.palette.end()), palette.substr(0, 768));
    // Column 316 lies right of every line of text: the background shows through.
    int same = 0;
    for (int y = 0; y < 180; y++)
        same += console.At(316, y) == uint8_t(conback[8 + size_t(y) * 320 + 316]);
    EXPECT_EQ(same, 180);

    // 2: in the level: the status bar at the bottom, from its pictures.
    Image game = Shot(1);
    ASSERT_EQ(game.error, "");
    std::string wad = ReadFile(BinDir() + "/zu1/gfx.wad");
    if (wad.empty())
        wad = files["gfx.wad"];
    std::string sbar = WadLump(wad, "sbar");
    ASSERT_GE(sbar.size(), 8u);
    const int barWidth = Le32(sbar, 0), barHeight = Le32(sbar, 4);
    ASSERT_EQ(barHeight, 24);
    int matches = 0, total = 0;
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < barWidth && x < 320; x++, total++)
            matches += game.At(x, 176 + y) == uint8_t(sbar[8 + size_t(y) * barWidth + x]);
    // Numbers and icons cover part of the bar; most of it shows as drawn.
    EXPECT_GT(matches, total / 2) << matches << " of " << total;
    // The console is gone: column 316 no longer shows its background at the top.
    int still = 0;
    for (int y = 0; y < 100; y++)
        still += game.At(316, y) == uint8_t(conback[8 + size_t(y) * 320 + 316]);
    EXPECT_LT(still, 50);

    // 3: the main menu over the game, darkened by the fade: three pixels in four are 0
    // outside the menu's pictures.
    Image menu = Shot(2);
    ASSERT_EQ(menu.error, "");
    int zeros = 0;
    for (int x = 0; x < 32; x++)
        zeros += menu.At(x, 190) == 0;
    EXPECT_GE(zeros, 24);
    int kept = 0;
    for (int x = 0; x < 32; x += 4)
        kept += menu.At(x, 190) == game.At(x, 190);
    EXPECT_EQ(kept, 8);
}

// The texel values of a texture of a version-29 map.
std::vector<uint8_t> MapTexels(const std::string& bsp, const std::string& name)
{
    std::vector<uint8_t> out;
    if (bsp.size() < 4 + 15 * 8 || Le32(bsp, 0) != 29)
        return out;
    const size_t lump = size_t(Le32(bsp, 4 + 2 * 8));
    const int count = Le32(bsp, lump);
    for (int i = 0; i < count; i++) {
        const int offset = Le32(bsp, lump + 4 + 4 * size_t(i));
        if (offset < 0)
            continue;
        const size_t at = lump + size_t(offset);
        if (std::string(bsp.c_str() + at, strnlen(bsp.c_str() + at, 16)) != name)
            continue;
        const size_t w = size_t(Le32(bsp, at + 16)), h = size_t(Le32(bsp, at + 20));
        const size_t pixels = at + size_t(Le32(bsp, at + 24));
        out.assign(bsp.begin() + long(pixels), bsp.begin() + long(pixels + w * h));
    }
    return out;
}

TEST_F(SoftScreens, WorldOfAGeneratedMap)
{
    // The arena from its start: a metal pillar ahead, the open sky above, the bar below.
    ProgramResult r = Run({"+map", "arena", "+con_notifytime", "0"}, Waits(10) + "screenshot\nr_fullbright 1\n" + Waits(3) +
                                                 "screenshot\nr_fullbright 0\n" + Waits(3) + "screenshot\n" +
                                                 "wait\nr_speeds 1\nr_numedges 1\nwait\nr_speeds 0\nr_numedges 0\n" +
                                                 Waits(80) + "screenshot\ntimerefresh\nd_subdiv16 0\n" + Waits(2) +
                                                 "screenshot\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    EXPECT_TRUE(Has(log, "Wrote drevo0004.pcx\n")) << log;
    EXPECT_TRUE(Has(log, " of 100000 edges; ")) << log;
    EXPECT_TRUE(Has(log, " seconds (")) << log;
    EXPECT_FALSE(Has(log, "  0.0 ms   0/  0/  0 poly")) << log;
    EXPECT_TRUE(Has(log, " poly ")) << log;

    Image lit = Shot(0), flat = Shot(1), again = Shot(2), later = Shot(3);
    for (const Image* img : {&lit, &flat, &again, &later})
        ASSERT_EQ(img->error, "");
    const std::string& colormap = files["gfx/colormap.lmp"];
    ASSERT_GE(colormap.size(), 16384u);
    std::vector<uint8_t> metal = MapTexels(files["maps/arena.bsp"], "metal");
    ASSERT_FALSE(metal.empty());
    bool inMetal[256] = {};
    for (uint8_t t : metal)
        inMetal[uint8_t(colormap[t])] = true;  // row 0: full light

    // Without lighting the pillar shows the metal texels themselves; with it, other rows.
    int metalPixels = 0, shaded = 0;
    for (int y = 40; y < 120; y += 4) {
        metalPixels += inMetal[flat.At(160, y)];
        shaded += lit.At(160, y) != flat.At(160, y);
    }
    EXPECT_EQ(metalPixels, 20);
    EXPECT_GT(shaded, 10);
    // A second later the sky has moved; the pillar, the floor and the bar have not.
    auto changes = [&](const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += a.At(x, y) != b.At(x, y);
        return n;
    };
    EXPECT_GT(changes(lit, later, 200, 0, 320, 8), 50);     // the sky above the far wall
    EXPECT_EQ(changes(lit, later, 130, 20, 190, 140), 0);   // the pillar
    EXPECT_EQ(changes(lit, later, 0, 130, 320, 152), 0);    // the floor in front
    EXPECT_EQ(changes(lit, later, 0, 176, 320, 200), 0);    // the status bar
    EXPECT_EQ(changes(lit, again, 130, 20, 190, 140), 0);

    // A division every 8 pixels instead of 16 moves few texels: the pictures nearly agree.
    Image subdiv8 = Shot(4);
    ASSERT_EQ(subdiv8.error, "");
    const int differ = changes(later, subdiv8, 0, 20, 320, 176);
    RecordProperty("subdiv8_pixels_differing", differ);
    EXPECT_LT(differ, 320 * 156 / 20) << differ;
}

// An uncompressed 24-bit TGA as the GL programs write it: RGB rows, bottom first.
struct RgbImage {
    int width = 0, height = 0;
    std::string bgr;
    bool Rgb(int x, int y, uint8_t out[3]) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return false;
        size_t at = 18 + (size_t(height - 1 - y) * width + x) * 3;
        out[0] = uint8_t(bgr[at + 2]), out[1] = uint8_t(bgr[at + 1]), out[2] = uint8_t(bgr[at]);
        return true;
    }
};

RgbImage ReadTga(const std::string& b)
{
    RgbImage img;
    if (b.size() < 18 || b[2] != 2 || uint8_t(b[16]) != 24)
        return img;
    img.width = uint8_t(b[12]) | (uint8_t(b[13]) << 8);
    img.height = uint8_t(b[14]) | (uint8_t(b[15]) << 8);
    if (b.size() < 18 + size_t(img.width) * img.height * 3)
        img.width = img.height = 0;
    img.bgr = b;
    return img;
}

// The same level in kestrane-gl: the status bar must sit at the bottom, centred, with the
// same pictures in the same colours.
TEST_F(SoftScreens, StatusBarLaidOutAsInTheGlProgram)
{
    ProgramResult soft = Run({"+map", "arena"}, Waits(10) + "screenshot\n");
    ASSERT_EQ(soft.status, 0) << soft.output;
    std::string glBase = MakeGameBase();
    WriteFile(glBase + "/zu1/e2e.cfg", Waits(10) + "toggleconsole\n" + Waits(10) + "screenshot\ncl_confirmquit 0\nquit\n");
    ProgramResult gl = RunProgram("kestrane-gl", {"-noassocdem", "-noiplog", "-basedir", glBase, "-port", "27972",
                                                  "+map", "arena", "+exec", "e2e.cfg"}, "", 90);
    ASSERT_EQ(gl.status, 0) << gl.output;
    Image s = Shot(0);
    RgbImage g = ReadTga(ReadFile(glBase + "/zu1/drevo0000.tga"));
    ASSERT_EQ(s.error, "");
    ASSERT_GT(g.width, 0);
    // The two programs brighten differently (gamma) and GL filters its pictures a little, so
    // compare where colours are: each palette index of the soft bar maps to one colour of
    // the GL bar, give or take the filtering.
    const int gx = (g.width - 320) / 2, gy = g.height - 24;
    std::map<uint8_t, std::map<uint32_t, int>> seen;
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 320; x++) {
            uint8_t rgb[3];
            ASSERT_TRUE(g.Rgb(gx + x, gy + y, rgb));
            seen[s.At(x, 176 + y)][uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]]++;
        }
    int agree = 0, total = 0;
    for (auto& [index, colours] : seen) {
        uint32_t mode = 0;
        int most = 0;
        for (auto& [colour, n] : colours)
            if (n > most)
                most = n, mode = colour;
        for (auto& [colour, n] : colours) {
            int d = 0;
            for (int shift : {16, 8, 0})
                d += std::abs(int((colour >> shift) & 255) - int((mode >> shift) & 255));
            total += n;
            agree += d <= 24 ? n : 0;
        }
    }
    RecordProperty("bar_pixels_agreeing", agree);
    RecordProperty("bar_pixels", total);
    EXPECT_GT(agree, total * 90 / 100) << agree << " of " << total << " bar pixels agree";
    EXPECT_GT(seen.size(), 8u);  // a real picture, not a flat fill
}

}  // namespace

namespace {

// The matrix effect runs in this screen too: its glyphs rain over the view. Against a run
// without it, far more of the screen changes over the same frames.
TEST_F(SoftScreens, MatrixEffectRainsOverTheView)
{
    size_t changed[2] = {};
    for (int run = 0; run < 2; run++) {
        // The start room from its spawn point: no sky, little else moves.
        ProgramResult r = Run({"+map", "start", "+con_notifytime", "0"},
                              Waits(10) + "screenshot\n" + (run ? "matrix\n" : "") + Waits(300) + "screenshot\n");
        std::string log = ReadFile(base + "/zu1/dvconsole.log");
        ASSERT_EQ(r.status, 0) << r.output << log;
        Image before = Shot(2 * run), after = Shot(2 * run + 1);
        ASSERT_EQ(before.error, "");
        ASSERT_EQ(after.error, "");
        ASSERT_EQ(before.pixels.size(), after.pixels.size());
        for (size_t i = 0; i < before.pixels.size(); i++)
            changed[run] += before.pixels[i] != after.pixels[i];
    }
    EXPECT_GT(changed[1], changed[0] + 2000) << changed[0] << " without, " << changed[1] << " with the effect";
}

}  // namespace
