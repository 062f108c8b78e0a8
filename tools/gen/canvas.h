#pragma once
// An 8-bit palette image with the few drawing operations the pictures, skins and sprites
// are made of. Index 255 is transparent wherever the engine honours it.
#include <cstdint>
#include <string_view>
#include <vector>

namespace gen {

class Canvas {
public:
    Canvas(int width, int height, uint8_t fill = 255);

    int width() const { return w_; }
    int height() const { return h_; }
    const std::vector<uint8_t>& pixels() const { return px_; }

    uint8_t At(int x, int y) const;
    void Set(int x, int y, uint8_t c); // ignores points outside
    void Fill(uint8_t c);
    void Rect(int x, int y, int w, int h, uint8_t c);
    void Frame(int x, int y, int w, int h, uint8_t c);
    // Shades of one palette row: step = from + (to - from) * t across the rectangle.
    void VGradient(int x, int y, int w, int h, int row, int fromStep, int toStep);
    void HGradient(int x, int y, int w, int h, int row, int fromStep, int toStep);
    // Raised or sunken border of the given width, lit from the top left.
    void Bevel(int x, int y, int w, int h, int row, int width, bool raised);
    void Disc(int cx, int cy, int r, uint8_t c);
    void Ring(int cx, int cy, int r, int thickness, uint8_t c);
    void Line(int x0, int y0, int x1, int y1, uint8_t c);
    void Triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint8_t c);
    // A pattern of one row's shades from a hash of the position: stone, metal, noise.
    void Noise(int x, int y, int w, int h, int row, int lowStep, int highStep, uint32_t seed);
    void Blit(const Canvas& src, int x, int y); // skips transparent source pixels

    // Text in the console font. Each glyph pixel takes the colour of its glyph row
    // (rowColour[0..7], so titles can shade from top to bottom); scale enlarges by pixel
    // replication; shadow, when not 255, is drawn one scaled pixel down and right.
    void Text(int x, int y, std::string_view text, int scale, const uint8_t rowColour[8],
              uint8_t shadow = 255);
    static int TextWidth(std::string_view text, int scale) { return static_cast<int>(text.size()) * 8 * scale; }

    // PicLump: int32 width, int32 height, pixels.
    std::vector<uint8_t> Lump() const;

private:
    int w_, h_;
    std::vector<uint8_t> px_;
};

// Deterministic hash noise, the only source of randomness in the generator.
uint32_t Hash32(uint32_t a, uint32_t b = 0, uint32_t c = 0);

} // namespace gen
