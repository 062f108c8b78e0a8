#pragma once
// Little-endian byte writers for the data tools. Every file format the engine reads
// stores its integers and floats little-endian, whatever the host does.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tools {

class ByteWriter {
public:
    std::vector<uint8_t> bytes;

    size_t Size() const { return bytes.size(); }

    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v)
    {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v)
    {
        U16(v);
        U16(v >> 16);
    }
    void I16(int32_t v) { U16(static_cast<uint32_t>(v)); }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Bytes(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
    }
    void Bytes(const std::vector<uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
    void Text(std::string_view s) { Bytes(s.data(), s.size()); }
    // A fixed-size, NUL-padded name field; longer text is cut to fit.
    void FixedString(std::string_view s, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            U8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void Align(size_t a)
    {
        while (bytes.size() % a)
            U8(0);
    }

    // Back-patching of fields whose value is known only later (offsets, counts).
    void PatchU32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    void PatchI32(size_t at, int32_t v) { PatchU32(at, static_cast<uint32_t>(v)); }
    void PatchU16(size_t at, uint32_t v)
    {
        bytes.at(at) = static_cast<uint8_t>(v);
        bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
    }
};

} // namespace tools
