#pragma once
// Whole-file helpers for the data tools. Failures throw std::runtime_error with the path.
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Creates the parent directories of path as needed, then writes the bytes.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);
void WriteFileText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

} // namespace tools
