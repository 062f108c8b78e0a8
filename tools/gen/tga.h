#pragma once
// TGA true-colour images (types 2 and 10).
#include <cstdint>
#include <string>
#include <vector>

namespace gen {

struct TgaImage {
    int width = 0, height = 0;
    bool alpha = false;        // 32-bit with alpha, else 24-bit
    std::vector<uint8_t> rgba; // top row first, 4 bytes a pixel
};

// Rows bottom to top as the format stores them; id is the optional image ID field.
std::vector<uint8_t> Tga_Build(const TgaImage& img, bool rle, const std::string& id);

} // namespace gen
