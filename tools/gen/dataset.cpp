/*
 * Collects generated files in memory, in the order they are added, and reads the list of assets
 * the game logic wants. Text goes through the same insertion as binary data, so the duplicate
 * check covers both. A file is identified by its name together with its place.
 */
#include "tools/gen/gendata.h"

#include <fstream>
#include <stdexcept>

namespace gen {

void DataSet::Add(const std::string& name, std::vector<uint8_t> data, const std::string& purpose,
                  Place place)
{
    // The same name may exist once per place, so a pack file and a patch file can share it. The
    // throw comes before anything is stored.
    if (Has(name, place))
        throw std::runtime_error("generated twice: " + name);
    files_.push_back(OutFile{name, std::move(data), purpose, place});
}

void DataSet::AddText(const std::string& name, const std::string& text, const std::string& purpose,
                      Place place)
{
    Add(name, std::vector<uint8_t>(text.begin(), text.end()), purpose, place);
}

bool DataSet::Has(const std::string& name, Place place) const
{
    for (const OutFile& f : files_)
        if (f.place == place && f.name == name)
            return true;
    return false;
}

AssetList Gen_ReadAssetList(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read asset list " + path);
    AssetList list;
    std::string line;
    while (std::getline(in, line)) {
        // A CRLF list leaves '\r' on the line, which would defeat the extension tests below.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line = line.substr(start);
        // Case-sensitive, and the name must be longer than the extension, so a bare ".wav" lands
        // in other.
        auto ends = [&](const char* ext) {
            std::string e(ext);
            return line.size() > e.size() && line.compare(line.size() - e.size(), e.size(), e) == 0;
        };
        if (ends(".wav")) {
            // Precache names are relative to "sound/"; accept the list either way.
            list.sounds.push_back(line.rfind("sound/", 0) == 0 ? line.substr(6) : line);
        } else if (ends(".mdl") || ends(".spr")) {
            list.models.push_back(line);
        } else {
            list.other.push_back(line);
        }
    }
    return list;
}

} // namespace gen
