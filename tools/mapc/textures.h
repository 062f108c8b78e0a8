#pragma once
// The map textures: procedural patterns of our own, in the game palette (version 29) or
// carrying a palette of their own (version 30).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mapc {

struct MapTexture {
    std::string name;
    int width = 0, height = 0;
    std::array<std::vector<uint8_t>, 4> mips; // palette indices, full size then halves
    std::vector<uint8_t> palette;             // 768 bytes, version 30 only
};

// Every texture name the library knows, in a fixed order.
const std::vector<std::string>& Tex_Names();

bool Tex_Exists(const std::string& name);

// The textures of one animation family ("+0panel" -> "+0panel", "+1panel", "+apanel"),
// or just the name itself.
std::vector<std::string> Tex_Family(const std::string& name);

// Builds one texture; ownPalette makes the version-30 form. Throws std::runtime_error
// for an unknown name.
MapTexture Tex_Build(const std::string& name, bool ownPalette);

// Special textures (sky and '*' liquids) get no lightmap and no extent limit.
bool Tex_IsSpecial(const std::string& name);

} // namespace mapc
