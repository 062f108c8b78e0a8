// kestrane-soft end to end: screenshots taken by the program, decoded here by a reader of
// our own and compared with the game data they were drawn from.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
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

// Pixels that differ between two screenshots inside a rectangle.
int Changes(const Image& a, const Image& b, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += a.At(x, y) != b.At(x, y);
    return n;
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

TEST_F(SoftScreens, ModelsAndTheWeaponInTheArena)
{
    // From the start the blaster is held low on the right and the crawler stands ahead.
    ProgramResult r = Run({"+map", "arena", "+con_notifytime", "0"},
                          Waits(10) + "screenshot\nr_drawviewmodel 0\n" + Waits(2) + "screenshot\nr_drawentities 0\n" +
                              Waits(2) + "screenshot\nr_drawentities 1\nr_drawviewmodel 1\nr_interpolate_animation 1\n" +
                              Waits(4) + "screenshot\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    Image all = Shot(0), noWeapon = Shot(1), none = Shot(2), blended = Shot(3);
    for (const Image* img : {&all, &noWeapon, &none, &blended})
        ASSERT_EQ(img->error, "");
    const auto changes = Changes;
    // The weapon covers part of the lower right of the view and nothing of its left half.
    // (Light styles and the crawler may move a little between the shots.)
    const int weapon = changes(all, noWeapon, 160, 80, 320, 152), left = changes(all, noWeapon, 0, 0, 140, 152);
    EXPECT_GT(weapon, 500);
    EXPECT_GT(weapon, 10 * left) << left;
    // The other models (items, the crawler) show somewhere in the view.
    EXPECT_GT(changes(noWeapon, none, 0, 0, 320, 152), 20);
    // Blended frames draw the same models in nearly the same places.
    EXPECT_LT(changes(all, blended, 0, 0, 320, 152), 320 * 152 / 10);
    EXPECT_GT(changes(blended, noWeapon, 160, 80, 320, 152), 500);
}

TEST_F(SoftScreens, BlasterImpactShowsItsPuffSpriteAndParticles)
{
    // The shot hits the pillar ahead: a puff sprite and a spray of particles at the impact.
    ProgramResult r = Run({"+map", "arena", "+con_notifytime", "0"},
                          Waits(10) + "r_drawentities 0\n" + Waits(2) + "screenshot\nr_drawentities 1\n+attack\n" +
                              Waits(3) + "screenshot\nr_drawentities 0\nwait\nscreenshot\n-attack\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    Image before = Shot(0), withSprite = Shot(1), particlesOnly = Shot(2);
    for (const Image* img : {&before, &withSprite, &particlesOnly})
        ASSERT_EQ(img->error, "");
    const auto changes = Changes;
    EXPECT_GT(changes(withSprite, particlesOnly, 120, 50, 200, 130), 30);  // the sprite (and the bolt)
    EXPECT_GT(changes(before, particlesOnly, 120, 50, 200, 130), 3);       // the particles alone
}

TEST_F(SoftScreens, UnderwaterViewIsWarped)
{
    // The eye starts at the bottom of a pool: with r_waterwarp the view waves, and moves on.
    ProgramResult r = Run({"+map", "t_water", "+con_notifytime", "0"},
                          Waits(10) + "screenshot\nr_waterwarp 1\n" + Waits(4) + "screenshot\n" + Waits(4) +
                              "screenshot\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    Image plain = Shot(0), warped = Shot(1), later = Shot(2);
    for (const Image* img : {&plain, &warped, &later})
        ASSERT_EQ(img->error, "");
    EXPECT_GT(Changes(plain, warped, 0, 0, 320, 152), 320 * 152 / 10);
    EXPECT_GT(Changes(warped, later, 0, 0, 320, 152), 500);
    EXPECT_EQ(Changes(plain, warped, 0, 160, 320, 200), 0);  // the status bar is not warped
}

// The parts of an AVI file an independent player needs: the main header's frame count
// and size, and the video chunks of the movie list.
struct AviFacts {
    uint32_t frames = 0, width = 0, height = 0;
    std::vector<std::string> videoFrames;
    std::string error;
};

AviFacts ReadAvi(const std::string& b)
{
    AviFacts f;
    auto u32 = [&](size_t at) { return uint32_t(Le32(b, at)); };
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "AVI ") != 0) {
        f.error = "not a RIFF AVI";
        return f;
    }
    // Walk the chunks, descending into lists.
    std::vector<std::pair<size_t, size_t>> spans = {{12, std::min(b.size(), size_t(u32(4)) + 8)}};
    while (!spans.empty()) {
        auto [at, end] = spans.back();
        spans.pop_back();
        while (at + 8 <= end) {
            const std::string id = b.substr(at, 4);
            const size_t size = u32(at + 4), body = at + 8;
            if (body + size > end) {
                f.error = "chunk " + id + " runs past its parent";
                return f;
            }
            if (id == "LIST" && size >= 4)
                spans.push_back({body + 4, body + size});
            else if (id == "avih" && size >= 56) {
                f.frames = u32(body + 16);
                f.width = u32(body + 32);
                f.height = u32(body + 36);
            } else if (id == "00db" || id == "00dc")
                f.videoFrames.push_back(b.substr(body, size));
            at = body + size + (size & 1);
        }
    }
    return f;
}

TEST_F(SoftScreens, CapturedMovieHoldsTheScreens)
{
    // Every screen update of ten frames, then with capture_hack 2 one update in three.
    ProgramResult r = Run({"+map", "arena", "+con_notifytime", "0"},
                          Waits(10) + "capture_start every\n" + Waits(12) + "capture_stop\ncapture_hack 2\n" +
                              "capture_start third\n" + Waits(12) + "capture_stop\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    AviFacts every = ReadAvi(ReadFile(base + "/zu1/capture/every.avi"));
    AviFacts third = ReadAvi(ReadFile(base + "/zu1/capture/third.avi"));
    ASSERT_EQ(every.error, "");
    ASSERT_EQ(third.error, "");
    for (const AviFacts* m : {&every, &third}) {
        EXPECT_EQ(m->width, 320u);
        EXPECT_EQ(m->height, 200u);
        EXPECT_EQ(m->frames, m->videoFrames.size());
        for (const std::string& frame : m->videoFrames)
            ASSERT_EQ(frame.size(), 320u * 200 * 3);
    }
    EXPECT_GE(every.videoFrames.size(), 10u);
    EXPECT_LE(every.videoFrames.size(), 14u);
    // 12 or so updates: the first, then one in three.
    EXPECT_GE(third.videoFrames.size(), 3u);
    EXPECT_LE(third.videoFrames.size(), 5u);

    // A frame is the screen through the base palette, bottom row first: the status bar's
    // bottom row opens the frame, and its colours are palette entries.
    ASSERT_FALSE(every.videoFrames.empty());
    const std::string& palette = files["gfx/palette.lmp"];
    ASSERT_GE(palette.size(), 768u);
    const std::string& frame = every.videoFrames.back();
    int inPalette = 0;
    for (int x = 0; x < 320; x += 8) {
        const uint8_t b = uint8_t(frame[size_t(x) * 3]), g = uint8_t(frame[size_t(x) * 3 + 1]),
                      r8 = uint8_t(frame[size_t(x) * 3 + 2]);
        for (int c = 0; c < 256; c++)
            if (uint8_t(palette[size_t(c) * 3]) == r8 && uint8_t(palette[size_t(c) * 3 + 1]) == g &&
                uint8_t(palette[size_t(c) * 3 + 2]) == b) {
                inPalette++;
                break;
            }
    }
    EXPECT_EQ(inPalette, 40);
}

TEST_F(SoftScreens, ModelsStandWhereTheGlProgramDrawsThem)
{
    // Both programs from the arena's start without the weapon: the pixels the models cover
    // (entities on, then off) fall in the same cells of the view.
    const std::string script = "r_drawviewmodel 0\ncon_notifytime 0\n" + Waits(20) + "screenshot\nr_drawentities 0\n" +
                               Waits(2) + "screenshot\n";
    ProgramResult soft = Run({"+map", "arena"}, script);
    ASSERT_EQ(soft.status, 0) << soft.output;
    std::string glBase = MakeGameBase();
    WriteFile(glBase + "/zu1/e2e.cfg", script + "cl_confirmquit 0\nquit\n");
    ProgramResult gl = RunProgram("kestrane-gl", {"-noassocdem", "-noiplog", "-basedir", glBase, "-port", "27972",
                                                  "+map", "arena", "+exec", "e2e.cfg"}, "", 90);
    ASSERT_EQ(gl.status, 0) << gl.output;
    Image withModels = Shot(0), without = Shot(1);
    RgbImage glWith = ReadTga(ReadFile(glBase + "/zu1/drevo0000.tga"));
    RgbImage glWithout = ReadTga(ReadFile(glBase + "/zu1/drevo0001.tga"));
    ASSERT_EQ(withModels.error, "");
    ASSERT_EQ(without.error, "");
    ASSERT_GT(glWith.width, 0);
    ASSERT_EQ(glWith.width, glWithout.width);
    // The views: over the bar and its inventory row, 48 lines in both programs.
    constexpr int CELL = 16, SOFT_H = 152;
    const int glViewH = glWith.height - (200 - SOFT_H);
    std::set<std::pair<int, int>> softCells, glCells;
    for (int y = 0; y < SOFT_H; y++)
        for (int x = 0; x < 320; x++)
            if (withModels.At(x, y) != without.At(x, y))
                softCells.insert({x / CELL, y / CELL});
    for (int y = 0; y < glViewH; y++)
        for (int x = 0; x < glWith.width; x++) {
            uint8_t a[3], b[3];
            glWith.Rgb(x, y, a);
            glWithout.Rgb(x, y, b);
            if (memcmp(a, b, 3) != 0)
                glCells.insert({x * 320 / glWith.width / CELL, y * SOFT_H / glViewH / CELL});
        }
    int shared = 0;
    for (const auto& c : softCells)
        shared += glCells.count(c) ? 1 : 0;
    RecordProperty("model_cells", int(softCells.size()));
    RecordProperty("model_cells_shared", shared);
    EXPECT_GE(softCells.size(), 4u);
    EXPECT_GE(shared * 10, int(softCells.size()) * 8) << shared << " of " << softCells.size();
}

TEST_F(SoftScreens, PlayerSeenFromTheChaseViewWearsHisColours)
{
    ProgramResult r = Run({"+map", "arena", "+con_notifytime", "0"},
                          "chase_active 1\n" + Waits(12) + "screenshot\ncolor 13 4\n" + Waits(12) + "screenshot\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    Image plain = Shot(0), coloured = Shot(1);
    ASSERT_EQ(plain.error, "");
    ASSERT_EQ(coloured.error, "");
    const std::string& colormap = files["gfx/colormap.lmp"];
    ASSERT_GE(colormap.size(), 16384u);
    // Every shade the colour map gives the new shirt (13) and pants (4) ranges.
    bool translated[256] = {};
    for (int row = 0; row < 64; row++)
        for (int i = 0; i < 16; i++) {
            translated[uint8_t(colormap[size_t(row * 256 + 13 * 16 + i)])] = true;
            translated[uint8_t(colormap[size_t(row * 256 + 4 * 16 + i)])] = true;
        }
    // The player stands ahead in the middle of the view, in front of the pillar; around
    // him only his clothes change.
    int changed = 0, inRanges = 0;
    for (int y = 80; y < 152; y++)
        for (int x = 130; x < 190; x++)
            if (plain.At(x, y) != coloured.At(x, y)) {
                changed++;
                inRanges += translated[coloured.At(x, y)];
            }
    EXPECT_GT(changed, 200);
    EXPECT_GT(inRanges * 10, changed * 8) << inRanges << " of " << changed;  // edges move a little too
}

TEST_F(SoftScreens, BonusFlashTintsTheInstalledPaletteAndFades)
{
    // Screenshots carry the palette the video layer shows: the flash, then the base again.
    ProgramResult r = Run({"+map", "arena", "+con_notifytime", "0"},
                          "host_framerate 0.05\n" + Waits(10) + "screenshot\nbf\nwait\nscreenshot\n" + Waits(30) +
                              "screenshot\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    Image before = Shot(0), flash = Shot(1), after = Shot(2);
    for (const Image* img : {&before, &flash, &after})
        ASSERT_EQ(img->error, "");
    // The gold flash (215, 186, 69) pulls dark colours up, red most.
    int warmer = 0;
    for (int c = 0; c < 256; c++)
        warmer += flash.palette[size_t(c) * 3] > before.palette[size_t(c) * 3] &&
                  flash.palette[size_t(c) * 3] - before.palette[size_t(c) * 3] >=
                      flash.palette[size_t(c) * 3 + 2] - before.palette[size_t(c) * 3 + 2];
    EXPECT_GT(warmer, 100);
    EXPECT_EQ(after.palette, before.palette);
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

namespace {

// Pixels of the view whose line pair (2k, 2k + 1) disagrees.
int PairDisagreements(const Image& img, int rows)
{
    int n = 0;
    for (int y = 0; y + 1 < rows; y += 2)
        for (int x = 0; x < img.width; x++)
            n += img.At(x, y) != img.At(x, y + 1);
    return n;
}

// lcd_x: each eye is drawn into every other line over the whole view, so the lines of a
// pair show two views.
TEST_F(SoftScreens, StereoViewInterlacesTheTwoEyes)
{
    ProgramResult r = Run({"+map", "t_render", "+con_notifytime", "0", "+crosshair", "0"},
                          Waits(10) + "screenshot\nlcd_x 8\nlcd_yaw 10\n" + Waits(4) + "screenshot\n");
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    ASSERT_EQ(r.status, 0) << r.output << log;
    Image plain = Shot(0), stereo = Shot(1);
    ASSERT_EQ(plain.error, "");
    ASSERT_EQ(stereo.error, "");
    ASSERT_EQ(stereo.width, plain.width);
    const int view = 150;
    EXPECT_GT(PairDisagreements(stereo, view), 2 * PairDisagreements(plain, view) + 1000);
}

}  // namespace
