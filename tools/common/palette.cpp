#include "tools/common/palette.h"

#include <array>

namespace tools {

namespace {

struct Rgb {
    int r, g, b;
};

// Darkest and brightest end of each shaded row (rows 0..13).
constexpr std::array<std::array<Rgb, 2>, 14> kRowEnds = {{
    {{{0, 0, 0}, {255, 255, 255}}},
    {{{14, 9, 4}, {222, 182, 132}}},
    {{{8, 10, 20}, {172, 186, 232}}},
    {{{6, 14, 4}, {152, 222, 112}}},
    {{{22, 0, 0}, {255, 124, 110}}},
    {{{16, 12, 2}, {212, 192, 84}}},
    {{{42, 8, 0}, {255, 232, 124}}},
    {{{30, 16, 10}, {250, 212, 182}}},
    {{{18, 6, 28}, {222, 172, 250}}},
    {{{28, 6, 14}, {250, 172, 202}}},
    {{{22, 18, 8}, {240, 222, 172}}},
    {{{4, 20, 18}, {162, 240, 230}}},
    {{{28, 20, 0}, {255, 242, 92}}},
    {{{4, 8, 32}, {152, 192, 255}}},
}};

int Lerp(int a, int b, int i, int n) { return a + (b - a) * i / n; }

void Put(std::array<uint8_t, 768>& p, int index, Rgb c)
{
    p[index * 3 + 0] = static_cast<uint8_t>(c.r);
    p[index * 3 + 1] = static_cast<uint8_t>(c.g);
    p[index * 3 + 2] = static_cast<uint8_t>(c.b);
}

void Ramp(std::array<uint8_t, 768>& p, int first, int count, Rgb from, Rgb to)
{
    for (int i = 0; i < count; i++) {
        int n = count > 1 ? count - 1 : 1;
        Put(p, first + i, {Lerp(from.r, to.r, i, n), Lerp(from.g, to.g, i, n), Lerp(from.b, to.b, i, n)});
    }
}

std::array<uint8_t, 768> BuildPalette()
{
    std::array<uint8_t, 768> p{};
    for (int row = 1; row < 14; row++) {
        Rgb dark = kRowEnds[row][0], bright = kRowEnds[row][1];
        if (row < 8)
            Ramp(p, row * 16, 16, dark, bright);
        else
            Ramp(p, row * 16, 16, bright, dark);
    }
    // The grey row follows a gamma curve: more steps in the shadows, and 1..3 so dark that
    // the colour map can map them to black where it must (see Gen_Colormap).
    static constexpr uint8_t grey[16] = {0, 3, 10, 19, 31, 44, 59, 76, 94, 113, 134, 156, 179, 204, 229, 255};
    for (int i = 0; i < 16; i++)
        Put(p, i, {grey[i], grey[i], grey[i]});
    Ramp(p, 224, 8, {255, 255, 190}, {210, 64, 0});   // flame, hot to cool
    Ramp(p, 232, 8, {210, 235, 255}, {40, 84, 255});  // electric
    Ramp(p, 240, 4, {190, 255, 160}, {40, 210, 40});  // green glow
    Ramp(p, 244, 4, {255, 150, 140}, {230, 20, 20});  // red glow
    Ramp(p, 248, 4, {255, 250, 210}, {255, 190, 70}); // lamp light
    Ramp(p, 252, 2, {150, 255, 255}, {20, 200, 220}); // cyan
    Put(p, kCrosshairIndex, {255, 244, 170});
    Put(p, kTransparentIndex, {168, 84, 160});
    return p;
}

const std::array<uint8_t, 768>& Palette()
{
    static const std::array<uint8_t, 768> p = BuildPalette();
    return p;
}

} // namespace

const uint8_t* Gen_Palette() { return Palette().data(); }

uint8_t Gen_NearestColor(int r, int g, int b, bool allowFullbright)
{
    const auto& p = Palette();
    int last = allowFullbright ? 254 : kFirstFullbright - 1;
    int best = 0;
    long bestDist = -1;
    for (int i = 0; i <= last; i++) {
        long dr = r - p[i * 3], dg = g - p[i * 3 + 1], db = b - p[i * 3 + 2];
        long d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0)
                break;
        }
    }
    return static_cast<uint8_t>(best);
}

uint8_t Gen_RowShade(int row, int step)
{
    step = step < 0 ? 0 : step > 15 ? 15 : step;
    if (row >= 8 && row < 14)
        step = 15 - step;
    return static_cast<uint8_t>(row * 16 + step);
}

std::vector<uint8_t> Gen_Colormap()
{
    const auto& p = Palette();
    std::vector<uint8_t> map(kColormapLevels * 256);
    for (int level = 0; level < kColormapLevels; level++) {
        int scale = kColormapLevels - level; // in 32nds: 64 at row 0, 32 at row 32
        for (int c = 0; c < 256; c++) {
            if (c >= kFirstFullbright) {
                map[level * 256 + c] = static_cast<uint8_t>(c);
                continue;
            }
            auto ch = [&](int v) {
                int s = (v * scale + 16) / 32;
                return s > 255 ? 255 : s;
            };
            map[level * 256 + c] = Gen_NearestColor(ch(p[c * 3]), ch(p[c * 3 + 1]), ch(p[c * 3 + 2]));
        }
    }
    // The renderers take the number of fullbright colours from the 32-bit word at byte
    // 8192 (256 minus it): row 32 begins 32, 0, 0, 0. Index 32 is nearly black and 1..3
    // are all but black, so that row still looks plain.
    map[8192] = 256 - kFirstFullbright;
    map[8193] = map[8194] = map[8195] = 0;
    return map;
}

} // namespace tools
