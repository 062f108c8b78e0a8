#pragma once
// WAD2 / WAD3 archive writer: 12-byte header, lump data, then 32-byte directory entries
// (position, stored size, size, type, compression 0, name of 16 NUL-padded bytes).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

constexpr uint8_t kWadTypePic = 'B';     // WAD2 picture: int32 width, height, pixels
constexpr uint8_t kWadTypeRaw = 'D';     // WAD2 raw bytes (the console font sheet)
constexpr uint8_t kWadTypeMipTex = 'C';  // WAD3 texture with its own palette

struct WadLump {
    std::string name; // stored lower case, at most 16 characters
    uint8_t type = kWadTypeRaw;
    std::vector<uint8_t> data;
};

// ident is "WAD2" or "WAD3". Throws std::runtime_error on a bad name.
std::vector<uint8_t> Wad_Build(const char* ident, const std::vector<WadLump>& lumps);

// A WAD3 texture record: name, size, four mip offsets, the four levels (built from the
// full-size pixels by point sampling), a 2-byte colour count of 256 and the palette.
std::vector<uint8_t> Wad3_MipTexture(const std::string& name, int width, int height,
                                     const std::vector<uint8_t>& pixels, const uint8_t palette[768]);

} // namespace tools
