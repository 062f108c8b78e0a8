/*
 * Draws the map textures in code and converts them to palette indices. Library pairs each name
 * with a function that returns a full-size Picture in float colours; Tex_Build runs it, averages
 * square blocks for four mip sizes and picks an index for each mean. The index comes from a ramp
 * palette made from the picture itself or from the shared game palette, and only the latter uses
 * the glow flags. The noise is hashed from position and fixed seeds, with no state carried between
 * calls, so a name gives the same picture each time.
 */
#include "tools/mapc/textures.h"

#include "tools/common/palette.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace mapc {

namespace {

// Channels use the 0 to 255 scale but stay unrounded and unclamped until an index or palette entry
// is made.
struct Rgb {
    float r = 0, g = 0, b = 0;
};

Rgb operator*(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb Mix(Rgb a, Rgb b, float t) { return a * (1 - t) + b * t; }

// A full-size picture before quantising; glow marks pixels meant to stay lit in the dark.
struct Picture {
    int w = 0, h = 0;
    std::vector<Rgb> px;
    std::vector<uint8_t> glow;
    // Pixels start black and not glowing. They are stored row by row, and writing through at()
    // leaves the glow flag as it was.
    Picture(int w_, int h_) : w(w_), h(h_), px(w_ * h_), glow(w_ * h_, 0) {}
    Rgb& at(int x, int y) { return px[y * w + x]; }
    void Glow(int x, int y, Rgb c)
    {
        px[y * w + x] = c;
        glow[y * w + x] = 1;
    }
};

// Unsigned arithmetic wraps by definition, so large or negative coordinates are fine here.
uint32_t Hash(int x, int y, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Uses the low 16 bits, so both 0 and 1 can occur.
float Rand01(int x, int y, uint32_t seed) { return (Hash(x, y, seed) & 0xFFFF) / 65535.0f; }

// Value noise that tiles with the given period (in cells).
float Noise(float x, float y, int period, uint32_t seed)
{
    // floor, unlike a plain cast, rounds negative positions down too, which keeps fx and fy from
    // going below 0.
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    float fx = x - x0, fy = y - y0;
    auto v = [&](int i, int j) {
        // The double remainder also brings negative cells into range: with period 4, cell 4 reads
        // cell 0 and cell -1 reads cell 3. That is what makes opposite edges meet.
        return Rand01(((i % period) + period) % period, ((j % period) + period) % period, seed);
    };
    // Smoothstep weights flatten out at both ends of a cell, so no creases show along cell
    // borders: 0.25 becomes about 0.16 and 0.5 stays 0.5.
    float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    float a = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * sx;
    float b = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * sx;
    return a + (b - a) * sy;
}

// Fractal noise over a w-wide tile, 0..1.
float Fractal(int x, int y, int w, int cells, uint32_t seed, int octaves = 3)
{
    float sum = 0, amp = 1, total = 0;
    for (int o = 0; o < octaves; o++) {
        // The cell count doubles with each octave and serves as both scale and period. With w 64
        // and 4 cells, pixel 64 lands on cell 4, which wraps to cell 0, so each octave tiles over
        // w pixels.
        int c = cells << o;
        sum += Noise(x * c / static_cast<float>(w), y * c / static_cast<float>(w), c, seed + o) * amp;
        total += amp;
        amp *= 0.5f;
    }
    // Dividing by the sum of the weights, 1 + 0.5 + 0.25 = 1.75 for three octaves, keeps the
    // result within 0 to 1.
    return sum / total;
}

Picture Rock(int seed, Rgb base)
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float n = Fractal(x, y, 64, 4, seed, 4);
            float crack = Fractal(x, y, 64, 2, seed + 50, 2);
            float k = 0.55f + 0.7f * n;
            // The places where a smooth noise passes through one half form thin winding lines; the
            // band from 0.48 to 0.52 sets their width.
            if (std::fabs(crack - 0.5f) < 0.02f)
                k *= 0.55f;
            p.at(x, y) = base * k;
        }
    return p;
}

Picture Brick()
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            int row = y / 16;
            // Odd rows are shifted by half a brick: in row 1 a brick starts at x = 16, where bx is
            // 0. The first two pixels of a brick in each direction are mortar.
            int bx = (x + (row & 1) * 16) % 32;
            bool mortar = (y % 16) < 2 || bx < 2;
            float n = Fractal(x, y, 64, 8, 11, 2);
            // The number is the same across one brick, so tint varies by brick and not by pixel. A
            // row uses at most 0 to 2, so steps of 4 keep rows apart.
            int brick = ((x + (row & 1) * 16) / 32) + row * 4;
            float tint = 0.8f + 0.35f * Rand01(brick, 0, 7);
            Rgb c = mortar ? Rgb{120, 116, 104} * (0.8f + 0.3f * n) : Rgb{150, 62, 40} * (tint * (0.75f + 0.4f * n));
            p.at(x, y) = c;
        }
    return p;
}

Picture Metal(Rgb base, bool rivets, int seed)
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float n = Fractal(x, y, 64, 16, seed, 2);
            float k = 0.8f + 0.25f * n;
            // The dark seam is tested first and wins where it crosses the highlight beside it.
            // Both replace the noise.
            if (x % 32 == 0 || y % 32 == 0)
                k = 0.45f;
            else if (x % 32 == 1 || y % 32 == 1)
                k = 1.25f;
            if (rivets) {
                // A rivet is a bright pixel with a dark one diagonally below it, near each corner
                // of a 32-pixel plate, for instance at (4, 4) and (5, 5).
                int rx = x % 32, ry = y % 32;
                if ((rx == 4 || rx == 28) && (ry == 4 || ry == 28))
                    k = 1.4f;
                if ((rx == 5 || rx == 29) && (ry == 5 || ry == 29))
                    k = 0.5f;
            }
            p.at(x, y) = base * k;
        }
    return p;
}

Picture Tiles(Rgb a, Rgb b, int tile)
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            bool grout = x % tile == 0 || y % tile == 0;
            // With tile 16 or 8 an even number of squares fits into 64 pixels, so the checker
            // pattern continues across the texture edge.
            bool odd = ((x / tile) + (y / tile)) & 1;
            float n = Fractal(x, y, 64, 8, 23, 2);
            Rgb c = grout ? Rgb{60, 58, 54} : (odd ? a : b) * (0.85f + 0.3f * n);
            p.at(x, y) = c;
        }
    return p;
}

Picture Wood()
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            int plank = x / 16;
            // Each plank has its own phase offset and noise seed, so the grain breaks at plank
            // borders; the noise term bends the sine into wavy lines.
            float grain = std::sin((y + 40 * Rand01(plank, 1, 3)) * 0.45f + Fractal(x, y, 64, 4, 31 + plank, 2) * 6);
            float k = 0.75f + 0.15f * grain + 0.1f * Rand01(plank, 2, 3);
            if (x % 16 == 0)
                k = 0.4f;
            p.at(x, y) = Rgb{128, 84, 44} * k;
        }
    return p;
}

Picture Door()
{
    Picture p(64, 128);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 64; x++) {
            // The noise repeats after 64 rows, so both halves of the door share the same grain.
            float n = Fractal(x, y % 64, 64, 16, 41, 2);
            Rgb c = Rgb{96, 100, 112} * (0.8f + 0.25f * n);
            if (x < 3 || x > 60 || y < 3 || y > 124)
                c = Rgb{50, 52, 58};
            // Painted after the border, so this checkered band of 8-pixel squares, rows 57 to 71,
            // runs out to both side edges.
            if (y > 56 && y < 72 && (x / 8 + y / 8) % 2 == 0)
                c = Rgb{180, 150, 30};
            p.at(x, y) = c;
        }
    return p;
}

Picture Hazard()
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // Diagonal stripes 8 pixels wide repeat every 16, which divides 64, so they join up at
            // the edges.
            bool stripe = ((x + y) / 8) % 2 == 0;
            float n = Fractal(x, y, 64, 16, 51, 2);
            p.at(x, y) = (stripe ? Rgb{200, 170, 30} : Rgb{40, 38, 34}) * (0.85f + 0.25f * n);
        }
    return p;
}

Picture Crate()
{
    Picture p = Wood();
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // The last test adds a diagonal brace, with x and y at most 2 apart, to the 5-pixel
            // frame. Other pixels keep the wood underneath.
            bool frame = x < 5 || x > 58 || y < 5 || y > 58 || std::abs(x - y) < 3;
            if (frame)
                p.at(x, y) = Rgb{92, 60, 30} * (0.9f + 0.2f * Rand01(x, y, 61));
        }
    return p;
}

Picture Trim()
{
    Picture p(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            float k = (y % 8 < 4) ? 1.0f : 0.7f;
            p.at(x, y) = Rgb{140, 132, 110} * (k * (0.85f + 0.25f * Rand01(x, y, 71)));
        }
    return p;
}

// A wall lamp: a dark housing around a glowing pane.
Picture Lamp()
{
    Picture p(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            p.at(x, y) = Rgb{70, 70, 76} * (0.8f + 0.3f * Rand01(x, y, 81));
            if (x >= 6 && x < 26 && y >= 6 && y < 26) {
                // 15.5 is the middle of the pane, which spans pixels 6 to 25. Its corners are
                // about 13.4 away, so dividing by 14 spreads the colour change over nearly the
                // whole pane.
                float d = std::hypot(x - 15.5f, y - 15.5f) / 14.0f;
                p.Glow(x, y, Mix(Rgb{255, 250, 200}, Rgb{240, 190, 90}, std::min(1.0f, d)));
            }
        }
    return p;
}

// An exit sign: glowing green arrow on a dark plate.
Picture ExitSign()
{
    Picture p(64, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) {
            p.at(x, y) = Rgb{36, 40, 36};
            bool shaft = y >= 13 && y < 19 && x >= 10 && x < 40;
            // The half-height shrinks towards the tip: 12.6 at x = 40 gives rows 4 to 28, and 0.9
            // at x = 53 leaves only row 16.
            bool head = x >= 40 && x < 54 && std::abs(y - 16) <= (54 - x) * 0.9f;
            if (shaft || head)
                p.Glow(x, y, Rgb{60, 230, 70});
        }
    return p;
}

// Left half: cloud layer with index 0 (transparent) holes; right half: the far layer.
Picture Sky()
{
    Picture p(256, 128);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 256; x++) {
            // Each half counts x from 0 again, so both layers tile by themselves at 128 pixels.
            int lx = x & 127;
            if (x < 128) {
                float n = Fractal(lx, y, 128, 4, 91, 4);
                // Pure black marks a hole, which Tex_Build recognises by its sum. Cloud colours
                // must stay well above black, and the upper half of the noise range is stretched
                // to 0 to 1 for them.
                if (n < 0.5f)
                    p.at(x, y) = Rgb{0, 0, 0};
                else
                    p.at(x, y) = Mix(Rgb{140, 130, 150}, Rgb{230, 220, 230}, (n - 0.5f) * 2);
            } else {
                float n = Fractal(lx, y, 128, 2, 97, 3);
                p.at(x, y) = Mix(Rgb{30, 24, 70}, Rgb{90, 50, 110}, n);
                if (Hash(lx, y, 99) % 97 == 0)
                    p.at(x, y) = Rgb{220, 220, 240};
            }
        }
    return p;
}

Picture Liquid(Rgb dark, Rgb light, int seed)
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float n = Fractal(x, y, 64, 4, seed, 3);
            // One wave spans 32 pixels of x + y, so two fit into the tile and its edges meet; the
            // noise shifts the phase to break up straight ripples.
            float ripple = 0.5f + 0.5f * std::sin((x + y) * 6.2831853f / 32 + n * 4);
            p.at(x, y) = Mix(dark, light, 0.6f * n + 0.4f * ripple);
        }
    return p;
}

// A control panel whose lights blink through the animation frames.
Picture Panel(int frame, bool alternate)
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            p.at(x, y) = Rgb{64, 70, 64} * (0.85f + 0.3f * Rand01(x, y, 101));
    for (int i = 0; i < 8; i++) {
        // Eight lights in two rows of four, centred at x 8, 24, 40, 56 and y 16, 48. Each is 7
        // pixels wide, so they stay inside the picture.
        int cx = 8 + (i % 4) * 16, cy = 16 + (i / 4) * 32;
        // Frame 0 lights 0, 3 and 6, frame 1 lights 2 and 5, and frame 2 lights 1, 4 and 7. The
        // alternate form ignores frame.
        bool on = alternate ? (i % 2 == 0) : (((i + frame) % 3) == 0);
        Rgb c = alternate ? Rgb{240, 60, 40} : Rgb{80, 220, 255};
        for (int y = cy - 3; y <= cy + 3; y++)
            for (int x = cx - 3; x <= cx + 3; x++) {
                if (on)
                    p.Glow(x, y, c);
                else
                    p.at(x, y) = c * 0.25f;
            }
    }
    return p;
}

// Holds a function and not a picture, so listing or looking up names draws nothing.
struct Entry {
    const char* name;
    std::function<Picture()> make;
};

// Built on first use and constant afterwards, so pointers into it stay valid. The order of entries
// is the order seen by Tex_Names and Tex_Family.
const std::vector<Entry>& Library()
{
    static const std::vector<Entry> lib = {
        {"rock", [] { return Rock(1, {112, 100, 86}); }},
        {"stone", [] { return Rock(2, {110, 110, 116}); }},
        {"brick", Brick},
        {"metal", [] { return Metal({100, 108, 122}, true, 3); }},
        {"floor", [] { return Tiles({120, 112, 96}, {96, 92, 84}, 16); }},
        {"ceiling", [] { return Metal({90, 88, 80}, false, 4); }},
        {"tile", [] { return Tiles({70, 110, 140}, {200, 200, 190}, 8); }},
        {"wood", Wood},
        {"crate", Crate},
        {"door", Door},
        {"plat", Hazard},
        {"trim", Trim},
        {"lamp", Lamp},
        {"exit", ExitSign},
        {"sky", Sky},
        {"*water", [] { return Liquid({20, 40, 90}, {60, 110, 170}, 111); }},
        {"*slime", [] { return Liquid({30, 70, 10}, {110, 170, 30}, 113); }},
        {"*lava", [] { return Liquid({130, 20, 0}, {250, 150, 20}, 117); }},
        {"+0panel", [] { return Panel(0, false); }},
        {"+1panel", [] { return Panel(1, false); }},
        {"+2panel", [] { return Panel(2, false); }},
        {"+apanel", [] { return Panel(0, true); }},
    };
    return lib;
}

// Matches the exact name, including any '*' or '+' prefix, and gives nullptr when there is none.
const Entry* FindEntry(const std::string& name)
{
    for (const Entry& e : Library())
        if (name == e.name)
            return &e;
    return nullptr;
}

// Mean colour of a block of the picture, and whether most of it glows.
Rgb BlockMean(const Picture& p, int x0, int y0, int n, bool& glow)
{
    Rgb s;
    int g = 0;
    for (int y = y0; y < y0 + n; y++)
        for (int x = x0; x < x0 + n; x++) {
            s = s + p.px[y * p.w + x];
            g += p.glow[y * p.w + x];
        }
    // A strict majority is needed: a 2x2 block glows with three lit pixels but not with two.
    glow = g * 2 > n * n;
    return s * (1.0f / (n * n));
}

// Clamping comes before callers narrow the value to a byte, where anything outside 0 to 255 would
// wrap.
int Clamp255(float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

// The version-30 palette of a texture: a ramp from its darkest to its brightest colour.
std::vector<uint8_t> RampPalette(const Picture& p)
{
    // Starting from the opposite extremes lets the first pixel set both. Channels are tracked
    // separately, so either end of the ramp may be a colour that no single pixel has.
    Rgb lo{255, 255, 255}, hi{0, 0, 0};
    for (const Rgb& c : p.px) {
        lo = {std::min(lo.r, c.r), std::min(lo.g, c.g), std::min(lo.b, c.b)};
        hi = {std::max(hi.r, c.r), std::max(hi.g, c.g), std::max(hi.b, c.b)};
    }
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; i++) {
        Rgb c = Mix(lo, hi, i / 255.0f);
        pal[i * 3] = static_cast<uint8_t>(Clamp255(c.r));
        pal[i * 3 + 1] = static_cast<uint8_t>(Clamp255(c.g));
        pal[i * 3 + 2] = static_cast<uint8_t>(Clamp255(c.b));
    }
    return pal;
}

uint8_t NearestIn(const std::vector<uint8_t>& pal, Rgb c)
{
    int best = 0;
    long bestD = -1;
    // Squared distance is enough for comparing. The strict test keeps the lowest index on a tie,
    // as happens when a narrow ramp repeats a colour.
    for (int i = 0; i < 256; i++) {
        long dr = Clamp255(c.r) - pal[i * 3], dg = Clamp255(c.g) - pal[i * 3 + 1], db = Clamp255(c.b) - pal[i * 3 + 2];
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

// Glowing pixels must land in the fullbright rows, whatever colour is nearer elsewhere.
uint8_t NearestGlow(Rgb c)
{
    const uint8_t* pal = tools::Gen_Palette();
    int best = tools::kFirstFullbright;
    long bestD = -1;
    // The range ends before the transparent index, so a glowing pixel cannot turn into a hole.
    for (int i = tools::kFirstFullbright; i < tools::kTransparentIndex; i++) {
        long dr = Clamp255(c.r) - pal[i * 3], dg = Clamp255(c.g) - pal[i * 3 + 1], db = Clamp255(c.b) - pal[i * 3 + 2];
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

} // namespace

const std::vector<std::string>& Tex_Names()
{
    // Filled once from Library, so callers can keep the returned reference.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Entry& e : Library())
            n.push_back(e.name);
        return n;
    }();
    return names;
}

bool Tex_Exists(const std::string& name) { return FindEntry(name) != nullptr; }

std::vector<std::string> Tex_Family(const std::string& name)
{
    if (name.size() < 3 || name[0] != '+')
        return {name};
    std::vector<std::string> out;
    // Comparing from the third character ignores the frame character, so +0panel finds all four
    // panel entries. A '+' name with no relatives in the library gives an empty list.
    for (const Entry& e : Library())
        if (e.name[0] == '+' && name.compare(2, std::string::npos, e.name + 2) == 0)
            out.push_back(e.name);
    return out;
}

// Any name starting with sky counts, not just sky itself.
bool Tex_IsSpecial(const std::string& name) { return name[0] == '*' || name.compare(0, 3, "sky") == 0; }

MapTexture Tex_Build(const std::string& name, bool ownPalette)
{
    const Entry* e = FindEntry(name);
    if (!e)
        throw std::runtime_error("unknown texture \"" + name + "\"");
    Picture p = e->make();
    MapTexture t;
    t.name = name;
    t.width = p.w;
    t.height = p.h;
    bool sky = name == "sky";
    // Must come before the mip loop, which searches this palette. Without ownPalette it stays
    // empty.
    if (ownPalette)
        t.palette = RampPalette(p);
    // Each mip averages the full-size picture, not the mip before it, so rounding to palette
    // colours does not build up. Blocks are 1, 2, 4 and 8 pixels wide, taking a 64-pixel side to
    // 64, 32, 16 and 8.
    for (int m = 0; m < 4; m++) {
        int n = 1 << m, w = p.w >> m, h = p.h >> m;
        std::vector<uint8_t>& out = t.mips[m];
        out.resize(w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                bool glow = false;
                Rgb c = BlockMean(p, x * n, y * n, n, glow);
                uint8_t idx;
                // The order matters: a cloud hole is settled before any colour search. Its sum
                // stays below 1 only if the whole block is black; one cloud pixel sums to at least
                // 420, which in an 8x8 block still leaves about 6.6.
                if (ownPalette)
                    idx = NearestIn(t.palette, c);
                else if (sky && x < w / 2 && c.r + c.g + c.b < 1)
                    idx = 0; // a hole in the cloud layer
                else if (glow)
                    idx = NearestGlow(c);
                else
                    idx = tools::Gen_NearestColor(Clamp255(c.r), Clamp255(c.g), Clamp255(c.b));
                // This runs for both palette forms, since a dark cloud mean in a smaller mip could
                // also come out as 0 from the nearest-colour search.
                if (sky && x < w / 2 && idx == 0 && c.r + c.g + c.b >= 1)
                    idx = 1; // keep cloud pixels out of the hole index
                out[y * w + x] = idx;
            }
    }
    return t;
}

} // namespace mapc
