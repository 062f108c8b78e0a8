/*
 * Builds packs, WADs, pictures and textures as byte vectors, and moves such bytes to and from
 * disk. The archive builders write a header with zeroed fields, append the data while noting where
 * each piece starts, then patch the header and append the directory. The offset helpers read the
 * patched header again, so a caller can find a directory entry and alter it. Names and sizes are
 * not checked against the formats, which lets a caller build inconsistent data on purpose.
 */
#include "tests/support/archive_writers.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void AppendLE32(Bytes& bytes, int32_t value)
{
    // Shifting an unsigned copy keeps negative values well defined: -2 becomes FE FF FF FF.
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; i++)
        bytes.push_back((uint8_t)(v >> (8 * i)));
}

// Overwrites four existing bytes and never grows the buffer; at() throws when the field runs past
// the end.
void PutLE32(Bytes& bytes, size_t offset, int32_t value)
{
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; i++)
        bytes.at(offset + i) = (uint8_t)(v >> (8 * i));
}

int32_t GetLE32(const Bytes& bytes, size_t offset)
{
    uint32_t v = 0;
    // Each byte is widened to unsigned first, since a byte of 128 or more shifted by 24 would not
    // fit an int.
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)bytes.at(offset + i) << (8 * i);
    return (int32_t)v;
}

namespace {

// Appends exactly field bytes. A longer name is cut, and one that fills the field gets no NUL.
void AppendName(Bytes& bytes, const std::string& name, size_t field)
{
    for (size_t i = 0; i < field; i++)
        bytes.push_back(i < name.size() ? (uint8_t)name[i] : 0);
}

void PadTo4(Bytes& bytes)
{
    while (bytes.size() % 4)
        bytes.push_back(0);
}

}  // namespace

// Data is packed without alignment. Entries of 3 and 5 bytes land at 12 and 15, the directory
// starts at 20 and its length is 128.
Bytes BuildPack(const std::vector<PackEntry>& entries)
{
    Bytes pack = BytesOf("PACK");
    AppendLE32(pack, 0);
    AppendLE32(pack, 0);
    std::vector<int32_t> positions;
    for (const PackEntry& e : entries) {
        positions.push_back((int32_t)pack.size());
        pack.insert(pack.end(), e.data.begin(), e.data.end());
    }
    // Must come before the directory is appended, while the size still equals its start.
    PutLE32(pack, kPackDirOffsetField, (int32_t)pack.size());
    PutLE32(pack, kPackDirLengthField, (int32_t)(entries.size() * 64));
    for (size_t i = 0; i < entries.size(); i++) {
        AppendName(pack, entries[i].name, 56);
        AppendLE32(pack, positions[i]);
        AppendLE32(pack, (int32_t)entries[i].data.size());
    }
    return pack;
}

size_t PackEntryOffset(const Bytes& pack, int i) { return (size_t)GetLE32(pack, kPackDirOffsetField) + 64 * (size_t)i; }

Bytes BuildWad(const char* magic, const std::vector<WadLump>& lumps)
{
    // Copies four characters and leaves out the terminator, so magic needs at least four.
    Bytes wad(magic, magic + 4);
    AppendLE32(wad, (int32_t)lumps.size());
    AppendLE32(wad, 0);
    std::vector<int32_t> positions;
    for (const WadLump& l : lumps) {
        PadTo4(wad);
        positions.push_back((int32_t)wad.size());
        wad.insert(wad.end(), l.data.begin(), l.data.end());
    }
    // The directory is aligned too: lumps of 3 and 5 bytes land at 12 and 16, end at 21, and the
    // table starts at 24.
    PadTo4(wad);
    PutLE32(wad, kWadTableField, (int32_t)wad.size());
    for (size_t i = 0; i < lumps.size(); i++) {
        AppendLE32(wad, positions[i]);
        AppendLE32(wad, (int32_t)lumps[i].data.size());  // disksize
        AppendLE32(wad, (int32_t)lumps[i].data.size());  // size
        wad.push_back((uint8_t)lumps[i].type);
        wad.push_back(0);  // compression
        wad.push_back(0);
        wad.push_back(0);
        AppendName(wad, lumps[i].name, 16);
    }
    return wad;
}

size_t WadLumpInfoOffset(const Bytes& wad, int i) { return (size_t)GetLE32(wad, kWadTableField) + 32 * (size_t)i; }

Bytes BuildWadPic(int32_t width, int32_t height, const Bytes& pixels)
{
    Bytes pic;
    AppendLE32(pic, width);
    AppendLE32(pic, height);
    pic.insert(pic.end(), pixels.begin(), pixels.end());
    return pic;
}

Bytes BuildMipTex(const std::string& name, int32_t width, int32_t height, const Bytes& pixels, const Bytes& palette,
                  bool withPixels)
{
    Bytes tex;
    AppendName(tex, name, 16);
    AppendLE32(tex, width);
    AppendLE32(tex, height);
    if (!withPixels) {
        for (int i = 0; i < 4; i++)
            AppendLE32(tex, 0);
        return tex;
    }
    // The header takes 16 + 8 + 16 = 40 bytes. For 32x16 the levels start at 40, 552, 680 and 712.
    int32_t offset = 40;
    int32_t level = width * height;
    for (int i = 0; i < 4; i++) {
        AppendLE32(tex, offset);
        offset += level;
        level /= 4;
    }
    tex.insert(tex.end(), pixels.begin(), pixels.end());
    // 85/64 is 1 + 1/4 + 1/16 + 1/64, the four levels together. The resize zero-fills the smaller
    // levels, and also cuts surplus pixels.
    tex.resize(40 + (size_t)width * height * 85 / 64, 0);
    tex.push_back(0);  // colour count: 256
    tex.push_back(1);
    Bytes pal = palette;
    pal.resize(768, 0);
    tex.insert(tex.end(), pal.begin(), pal.end());
    return tex;
}

void WriteFileBytes(const std::filesystem::path& path, const Bytes& data)
{
    // A bare file name has an empty parent, for which there is no directory to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::filesystem::path& path)
{
    Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

TempDir::TempDir()
{
    std::random_device rd;
    for (int attempt = 0; attempt < 100; attempt++) {
        auto candidate = std::filesystem::temp_directory_path() / ("ks-test-" + std::to_string(rd()));
        // Returns false when the name is already taken, so another number is tried and an existing
        // directory is never adopted.
        if (std::filesystem::create_directory(candidate)) {
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}
