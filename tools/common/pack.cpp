/*
 * Builds a PACK archive in one growing buffer, noting where each file's data starts, then appends
 * the directory and patches its offset into the header, since that offset is known only after the
 * data.
 */
#include "tools/common/pack.h"
#include "tools/common/fileio.h"
#include "tools/common/lewriter.h"

#include <stdexcept>

namespace tools {

std::vector<uint8_t> Pack_Build(const std::vector<PackEntry>& entries)
{
    if (entries.size() > static_cast<size_t>(kPackMaxFiles))
        throw std::runtime_error("pack: too many files (" + std::to_string(entries.size()) + ")");
    ByteWriter w;
    w.Text("PACK");
    w.U32(0); // directory offset, patched below
    w.U32(static_cast<uint32_t>(entries.size() * 64));
    std::vector<uint32_t> pos;
    for (const PackEntry& e : entries) {
        if (e.name.empty() || e.name.size() >= kPackNameLength)
            throw std::runtime_error("pack: bad file name \"" + e.name + "\"");
        // Padding comes before the position is noted: 5 bytes of data at 12 end at 17, so the next
        // file starts at 20.
        w.Align(4);
        pos.push_back(static_cast<uint32_t>(w.Size()));
        w.Bytes(e.data);
    }
    w.Align(4);
    w.PatchU32(4, static_cast<uint32_t>(w.Size()));
    for (size_t i = 0; i < entries.size(); i++) {
        w.FixedString(entries[i].name, kPackNameLength);
        w.U32(pos[i]);
        w.U32(static_cast<uint32_t>(entries[i].data.size()));
    }
    // bytes is a member, so without the move the return would copy the whole archive.
    return std::move(w.bytes);
}

void Pack_Write(const std::string& path, const std::vector<PackEntry>& entries)
{
    WriteFileBytes(path, Pack_Build(entries));
}

} // namespace tools
