/*
 * Draws into a grid of palette indices for the generator's pictures. The shapes, gradients, noise
 * and text end in Set, which drops pixels outside the canvas, so callers may draw partly off the
 * edge. Shaded drawing names a palette row and a brightness step and leaves the index to
 * Gen_RowShade, which hides the direction of the row. Random texture comes from a hash of position
 * and seed, so the same call gives the same pixels each time.
 */
#include "tools/gen/canvas.h"

#include "tools/common/lewriter.h"
#include "tools/common/palette.h"
#include "tools/gen/font.h"

#include <algorithm>
#include <cstdlib>

namespace gen {

// Relies on unsigned arithmetic wrapping at 32 bits. The shifts feed high bits back into the low
// ones, which matters because Noise takes small remainders of the result.
uint32_t Hash32(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

Canvas::Canvas(int width, int height, uint8_t fill) : w_(width), h_(height), px_(static_cast<size_t>(width) * height, fill) {}

uint8_t Canvas::At(int x, int y) const
{
    // Outside the canvas reads as the transparent index, the value that Blit skips.
    if (x < 0 || y < 0 || x >= w_ || y >= h_)
        return 255;
    return px_[static_cast<size_t>(y) * w_ + x];
}

void Canvas::Set(int x, int y, uint8_t c)
{
    if (x < 0 || y < 0 || x >= w_ || y >= h_)
        return;
    px_[static_cast<size_t>(y) * w_ + x] = c;
}

void Canvas::Fill(uint8_t c) { std::fill(px_.begin(), px_.end(), c); }

void Canvas::Rect(int x, int y, int w, int h, uint8_t c)
{
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            Set(i, j, c);
}

void Canvas::Frame(int x, int y, int w, int h, uint8_t c)
{
    Rect(x, y, w, 1, c);
    Rect(x, y + h - 1, w, 1, c);
    Rect(x, y, 1, h, c);
    Rect(x + w - 1, y, 1, h, c);
}

void Canvas::VGradient(int x, int y, int w, int h, int row, int fromStep, int toStep)
{
    for (int j = 0; j < h; j++) {
        // Both ends are reached exactly: 5 lines from step 2 to 10 get 2, 4, 6, 8, 10. A single
        // line would divide by zero, so it takes fromStep.
        int step = h > 1 ? fromStep + (toStep - fromStep) * j / (h - 1) : fromStep;
        Rect(x, y + j, w, 1, tools::Gen_RowShade(row, step));
    }
}

void Canvas::HGradient(int x, int y, int w, int h, int row, int fromStep, int toStep)
{
    for (int i = 0; i < w; i++) {
        int step = w > 1 ? fromStep + (toStep - fromStep) * i / (w - 1) : fromStep;
        Rect(x + i, y, 1, h, tools::Gen_RowShade(row, step));
    }
}

void Canvas::Bevel(int x, int y, int w, int h, int row, int width, bool raised)
{
    uint8_t light = tools::Gen_RowShade(row, 13), dark = tools::Gen_RowShade(row, 3);
    if (!raised)
        std::swap(light, dark);
    // Each pass draws a ring one pixel further in. The dark sides come last and so own the
    // top-right and bottom-left corners.
    for (int k = 0; k < width; k++) {
        Rect(x + k, y + k, w - 2 * k, 1, light);
        Rect(x + k, y + k, 1, h - 2 * k, light);
        Rect(x + k, y + h - 1 - k, w - 2 * k, 1, dark);
        Rect(x + w - 1 - k, y + k, 1, h - 2 * k, dark);
    }
}

void Canvas::Disc(int cx, int cy, int r, uint8_t c)
{
    for (int j = -r; j <= r; j++)
        for (int i = -r; i <= r; i++)
            if (i * i + j * j <= r * r + r / 2)
                Set(cx + i, cy + j, c);
}

void Canvas::Ring(int cx, int cy, int r, int thickness, uint8_t c)
{
    // The hole has the shape Disc would fill at the inner radius, so a disc of that radius fits
    // without gap or overlap.
    int inner = r - thickness;
    for (int j = -r; j <= r; j++)
        for (int i = -r; i <= r; i++) {
            int d = i * i + j * j;
            if (d <= r * r + r / 2 && d > inner * inner + inner / 2)
                Set(cx + i, cy + j, c);
        }
}

void Canvas::Line(int x0, int y0, int x1, int y1, uint8_t c)
{
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    // Bresenham's method in integers: err tracks the distance from the ideal line, and one pass
    // may step in x, y or both. Both end points are drawn, and equal ones give a single pixel.
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
    for (;;) {
        Set(x0, y0, c);
        if (x0 == x1 && y0 == y1)
            break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void Canvas::Triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint8_t c)
{
    int minX = std::min({x0, x1, x2}), maxX = std::max({x0, x1, x2});
    int minY = std::min({y0, y1, y2}), maxY = std::max({y0, y1, y2});
    auto edge = [](int ax, int ay, int bx, int by, int px, int py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    // Twice the signed area; its sign gives the winding, so the corners may come in either order.
    // Pixels on an edge count as inside, so where two triangles share an edge the later one wins.
    int area = edge(x0, y0, x1, y1, x2, y2);
    if (area == 0)
        return;
    for (int y = minY; y <= maxY; y++)
        for (int x = minX; x <= maxX; x++) {
            int a = edge(x0, y0, x1, y1, x, y), b = edge(x1, y1, x2, y2, x, y), d = edge(x2, y2, x0, y0, x, y);
            if ((area > 0 && a >= 0 && b >= 0 && d >= 0) || (area < 0 && a <= 0 && b <= 0 && d <= 0))
                Set(x, y, c);
        }
}

void Canvas::Noise(int x, int y, int w, int h, int row, int lowStep, int highStep, uint32_t seed)
{
    // highStep must not be below lowStep, since span is a divisor.
    int span = highStep - lowStep + 1;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            uint32_t v = Hash32(static_cast<uint32_t>(i), static_cast<uint32_t>(j), seed);
            // Two octaves: a coarse blotch and a fine grain.
            uint32_t coarse = Hash32(static_cast<uint32_t>(i / 4), static_cast<uint32_t>(j / 4), seed ^ 0xA5A5u);
            // Averaging the two keeps the step within range: for steps 4 to 7, remainders 3 and 0
            // give 4 + 3 / 2 = 5. Middle steps come up more often than the ends.
            int step = lowStep + static_cast<int>(((v % span) + (coarse % span)) / 2);
            Set(x + i, y + j, tools::Gen_RowShade(row, step));
        }
}

void Canvas::Blit(const Canvas& src, int x, int y)
{
    for (int j = 0; j < src.height(); j++)
        for (int i = 0; i < src.width(); i++) {
            uint8_t c = src.At(i, j);
            if (c != 255)
                Set(x + i, y + j, c);
        }
}

void Canvas::Text(int x, int y, std::string_view text, int scale, const uint8_t rowColour[8], uint8_t shadow)
{
    // The shadow of the whole string is drawn before any letter, so it cannot cover a neighbouring
    // glyph. A shadow of 255 skips that pass.
    for (int pass = shadow == 255 ? 1 : 0; pass < 2; pass++) {
        int off = pass == 0 ? scale : 0;
        for (size_t n = 0; n < text.size(); n++) {
            // The cast keeps characters above 127 from turning negative where char is signed.
            GlyphMask m = Font_Mask(static_cast<unsigned char>(text[n]));
            int gx = x + static_cast<int>(n) * 8 * scale;
            for (int r = 0; r < 8; r++)
                for (int b = 0; b < 8; b++)
                    if (m[r] & (0x80 >> b))
                        Rect(gx + b * scale + off, y + r * scale + off, scale, scale, pass == 0 ? shadow : rowColour[r]);
        }
    }
}

// Writes width, height and then the pixels row by row from the top, the layout of a WAD2 picture
// lump.
std::vector<uint8_t> Canvas::Lump() const
{
    tools::ByteWriter w;
    w.I32(w_);
    w.I32(h_);
    w.Bytes(px_);
    return std::move(w.bytes);
}

} // namespace gen
