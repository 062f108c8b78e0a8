// Small writers of the engine's archive formats, so tests build their data themselves.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const std::string& text);
void AppendLE32(Bytes& bytes, int32_t value);
void PutLE32(Bytes& bytes, size_t offset, int32_t value);
int32_t GetLE32(const Bytes& bytes, size_t offset);

// A pack: 12-byte header, the entries' data, then the directory (64 bytes an entry).
struct PackEntry {
    std::string name;
    Bytes data;
};
Bytes BuildPack(const std::vector<PackEntry>& entries);
constexpr size_t kPackDirOffsetField = 4;
constexpr size_t kPackDirLengthField = 8;
// Where directory entry i starts in a pack made by BuildPack.
size_t PackEntryOffset(const Bytes& pack, int i);

// A WAD2 or WAD3: header, lumps on 4-byte boundaries, then the directory (32 bytes a lump).
struct WadLump {
    std::string name;  // written as given (up to 16 bytes, NUL-padded)
    char type;
    Bytes data;
};
Bytes BuildWad(const char* magic, const std::vector<WadLump>& lumps);
constexpr size_t kWadCountField = 4;
constexpr size_t kWadTableField = 8;
size_t WadLumpInfoOffset(const Bytes& wad, int i);

// A WAD2 picture lump.
Bytes BuildWadPic(int32_t width, int32_t height, const Bytes& pixels);
// A WAD3 texture record: header, four mip levels (the full one from pixels, the rest zero),
// the 2-byte colour count and a 768-byte palette. Without pixels only the header is written
// and offsets[0] is 0, as in a map that refers to an archive.
Bytes BuildMipTex(const std::string& name, int32_t width, int32_t height, const Bytes& pixels,
                  const Bytes& palette, bool withPixels = true);

void WriteFileBytes(const std::filesystem::path& path, const Bytes& data);  // creates directories
Bytes ReadFileBytes(const std::filesystem::path& path);
std::string ReadFileText(const std::filesystem::path& path);

// A fresh directory under the temporary folder, removed with everything in it at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};
