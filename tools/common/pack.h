#pragma once
// PACK archive writer: 12-byte header, the file data, then a directory of 64-byte
// entries (56-byte name, position, length) at the end.
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

constexpr int kPackMaxFiles = 4096;
constexpr size_t kPackNameLength = 56; // includes the terminating NUL

struct PackEntry {
    std::string name; // '/' separators, case-sensitive, at most 55 characters
    std::vector<uint8_t> data;
};

// Builds the archive in memory, entries in the order given. Throws
// std::runtime_error for a name that does not fit or too many entries.
std::vector<uint8_t> Pack_Build(const std::vector<PackEntry>& entries);

// Pack_Build and write to path; throws std::runtime_error when writing fails.
void Pack_Write(const std::string& path, const std::vector<PackEntry>& entries);

} // namespace tools
