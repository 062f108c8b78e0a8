/*
 * Moves whole files between disk and memory; the text writer copies its string into a byte vector
 * and hands it to the byte writer, so both create missing directories and replace any earlier
 * content.
 */
#include "tools/common/fileio.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tools {

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data)
{
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

void WriteFileText(const std::string& path, const std::string& text)
{
    WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path)
{
    // With an error_code argument the query does not throw; a missing path, a failed lookup or a
    // directory gives false.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace tools
