#pragma once
// The map compiler: a parsed map source in, the bytes of a BSP file (version 29 or 30) out.
#include "tools/mapc/mapsource.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mapc {

// Clip hull boxes; hull 0 is a point.
constexpr std::array<std::array<int, 3>, 4> kHullMins = {{{0, 0, 0}, {-16, -16, -24}, {-32, -32, -24}, {-16, -16, -6}}};
constexpr std::array<std::array<int, 3>, 4> kHullMaxs = {{{0, 0, 0}, {16, 16, 32}, {32, 32, 64}, {16, 16, 30}}};

struct CompileInfo {
    int models = 0, leafs = 0, nodes = 0, faces = 0, clipnodes = 0, textures = 0;
    size_t visBytes = 0, lightBytes = 0;
    std::vector<std::string> warnings;
};

// Throws MapError for a map that cannot be built (unknown texture, too many faces...).
std::vector<uint8_t> Mapc_Compile(const MapSource& map, CompileInfo* info = nullptr);

// Reads, compiles and writes one map file; returns false after printing the error.
bool Mapc_CompileFile(const std::string& inPath, const std::string& outPath, bool verbose);

} // namespace mapc
