/*
 * Builds WAD archives and texture records in memory. Lump data is laid out first while the start
 * positions are collected, then the directory follows and its offset is patched into the header at
 * byte 8. A texture record is built on its own and can then serve as the data of a lump.
 */
#include "tools/common/wad.h"
#include "tools/common/lewriter.h"

#include <cctype>
#include <stdexcept>

namespace tools {

std::vector<uint8_t> Wad_Build(const char* ident, const std::vector<WadLump>& lumps)
{
    ByteWriter w;
    w.Text(std::string(ident, 4));
    w.U32(static_cast<uint32_t>(lumps.size()));
    w.U32(0); // directory offset, patched below
    std::vector<uint32_t> pos;
    for (const WadLump& l : lumps) {
        // A name of exactly 16 characters is accepted; it fills the field and leaves no
        // terminating NUL.
        if (l.name.empty() || l.name.size() > 16)
            throw std::runtime_error("wad: bad lump name \"" + l.name + "\"");
        w.Align(4);
        pos.push_back(static_cast<uint32_t>(w.Size()));
        w.Bytes(l.data);
    }
    w.Align(4);
    w.PatchU32(8, static_cast<uint32_t>(w.Size()));
    for (size_t i = 0; i < lumps.size(); i++) {
        std::string lower = lumps[i].name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        w.U32(pos[i]);
        // The stored size and the real size are equal because lumps go in uncompressed.
        w.U32(static_cast<uint32_t>(lumps[i].data.size()));
        w.U32(static_cast<uint32_t>(lumps[i].data.size()));
        w.U8(lumps[i].type);
        w.U8(0);
        w.U16(0);
        w.FixedString(lower, 16);
    }
    return std::move(w.bytes);
}

std::vector<uint8_t> Wad3_MipTexture(const std::string& name, int width, int height,
                                     const std::vector<uint8_t>& pixels, const uint8_t palette[768])
{
    // Multiples of 16 let both sides halve exactly three times, so the offsets and the sampled
    // levels agree in size.
    if (width <= 0 || height <= 0 || width % 16 || height % 16 ||
        pixels.size() != static_cast<size_t>(width) * height)
        throw std::runtime_error("wad3: bad texture size for " + name);
    ByteWriter w;
    w.FixedString(name, 16);
    w.U32(static_cast<uint32_t>(width));
    w.U32(static_cast<uint32_t>(height));
    // The header takes 16 + 4 + 4 + 4 * 4 = 40 bytes. A 64 by 32 texture gets the offsets 40,
    // 2088, 2600 and 2728.
    uint32_t offset = 40;
    for (int level = 0; level < 4; level++) {
        w.U32(offset);
        offset += static_cast<uint32_t>((width >> level) * (height >> level));
    }
    for (int level = 0; level < 4; level++) {
        int s = 1 << level;
        for (int y = 0; y < height / s; y++)
            for (int x = 0; x < width / s; x++)
                w.U8(pixels[static_cast<size_t>(y * s) * width + x * s]);
    }
    w.U16(256);
    w.Bytes(palette, 768);
    w.Align(4);
    return std::move(w.bytes);
}

} // namespace tools
