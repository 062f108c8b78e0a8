// Packing the stage and writing the game directory.
#include "tools/common/fileio.h"
#include "tools/common/pack.h"
#include "tools/gen/gendata.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace gen {

namespace {

// What a file that another tool staged is for, for the manifest.
std::string StagedPurpose(const std::string& name)
{
    if (name == "progs.dat")
        return "game-logic program (staged by the game-logic toolchain)";
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("maps/", 0) == 0)
        return "map (staged by the map compiler)";
    return "staged by another data tool";
}

// Manifest row for a packed file. The size is stored apart because the bytes themselves move into
// the pack entry.
struct Listed {
    std::string name;
    size_t size;
    std::string purpose;
};

// Builds the manifest text in a fixed order: base pack and its files, patch pack and its files,
// then loose files.
std::string Manifest(size_t pak0Size, const std::vector<Listed>& pak0, size_t pak1Size,
                     const std::vector<Listed>& pak1, const std::vector<const OutFile*>& loose)
{
    std::string m;
    m += "# Generated game data, one file a line: path, bytes, purpose (tab separated).\n";
    m += "# Files inside a pack are listed as <pack>/<path>.\n";
    auto line = [&](const std::string& path, size_t size, const std::string& purpose) {
        m += path + "\t" + std::to_string(size) + "\t" + purpose + "\n";
    };
    line("pak0.pak", pak0Size, "base pack");
    for (const Listed& f : pak0)
        line("pak0.pak/" + f.name, f.size, f.purpose);
    line("pak1.pak", pak1Size, "patch pack, searched before pak0.pak: overrides some of its files");
    for (const Listed& f : pak1)
        line("pak1.pak/" + f.name, f.size, f.purpose);
    for (const OutFile* f : loose)
        line(f->name, f->data.size(), f->purpose);
    return m;
}

// Files we staged on an earlier run go first, so that a renamed asset leaves nothing behind.
void RemovePreviousStageFiles(const fs::path& stage)
{
    // With no list file from an earlier run the stream fails to open, the loop never starts and
    // nothing is removed.
    std::ifstream in(stage / kStageListName);
    std::string name;
    while (std::getline(in, name)) {
        std::error_code ec;
        // A name holding ".." could lead out of the stage folder, so it is skipped. The error code
        // keeps a failed removal from throwing.
        if (!name.empty() && name.find("..") == std::string::npos)
            fs::remove(stage / name, ec);
    }
}

} // namespace

// Stages the generated files beside those of other tools, packs the whole stage as pak0, and
// writes pak1, the loose files and the manifest to the output folder. Throws if either folder name
// is empty.
GenSummary Gen_WriteGame(const GenOptions& options)
{
    if (options.stage.empty() || options.out.empty())
        throw std::runtime_error("stage and output folders are required");
    AssetList assets;
    if (!options.assetsPath.empty())
        assets = Gen_ReadAssetList(options.assetsPath);

    DataSet set;
    Gen_Palette(set);
    Gen_Pictures(set);
    Gen_Sounds(set, assets);
    Gen_Models(set, assets);
    Gen_SkyBoxes(set);
    Gen_TextFiles(set);
    Gen_Music(set);

    const fs::path stage(options.stage), out(options.out);
    fs::create_directories(stage);
    // Has to come before the exists test below; otherwise our own files from the last run would be
    // reported as another tool's.
    RemovePreviousStageFiles(stage);
    std::map<std::string, std::string> purposes;
    std::string stageList;
    GenSummary summary;
    for (const OutFile& f : set.Files()) {
        if (f.place != Place::Pack)
            continue;
        if (fs::exists(stage / f.name))
            summary.replaced.push_back(f.name); // another tool staged the same name
        tools::WriteFileBytes((stage / f.name).string(), f.data);
        purposes[f.name] = f.purpose;
        stageList += f.name + "\n";
    }
    // Records what this run staged, for the removal step of the next run.
    tools::WriteFileText((stage / kStageListName).string(), stageList);

    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(stage)) {
        std::string rel = fs::relative(e.path(), stage).generic_string();
        // Only the start of the relative path is tested: ".x" is left out, while "maps/.x" is
        // packed.
        if (e.is_regular_file() && rel.rfind('.', 0) != 0)
            names.push_back(rel);
    }
    // Directory iteration has no defined order; sorting makes the pack and manifest order
    // repeatable.
    std::sort(names.begin(), names.end());

    std::vector<tools::PackEntry> pak0, pak1;
    std::vector<Listed> pak0List, pak1List;
    for (const std::string& n : names) {
        tools::PackEntry e{n, tools::ReadFileBytes((stage / n).string())};
        auto it = purposes.find(n);
        // The size must be read before the entry is moved into pak0 below. Files missing from
        // purposes were staged by another tool.
        pak0List.push_back({n, e.data.size(), it != purposes.end() ? it->second : StagedPurpose(n)});
        pak0.push_back(std::move(e));
    }
    std::vector<const OutFile*> loose;
    // Patch files skip the stage, so they can share a name with a pak0 file. The loose list points
    // into the set, which must not change from here on.
    for (const OutFile& f : set.Files()) {
        if (f.place == Place::Patch) {
            pak1.push_back({f.name, f.data});
            pak1List.push_back({f.name, f.data.size(), f.purpose});
        } else if (f.place == Place::Loose) {
            loose.push_back(&f);
        }
    }
    std::sort(loose.begin(), loose.end(), [](const OutFile* a, const OutFile* b) { return a->name < b->name; });

    fs::create_directories(out);
    // Both packs are built in memory first because the manifest needs their total sizes.
    std::vector<uint8_t> pak0Bytes = tools::Pack_Build(pak0);
    std::vector<uint8_t> pak1Bytes = tools::Pack_Build(pak1);
    tools::WriteFileBytes((out / "pak0.pak").string(), pak0Bytes);
    tools::WriteFileBytes((out / "pak1.pak").string(), pak1Bytes);
    for (const OutFile* f : loose)
        tools::WriteFileBytes((out / f->name).string(), f->data);
    tools::WriteFileText((out / "manifest.txt").string(),
                         Manifest(pak0Bytes.size(), pak0List, pak1Bytes.size(), pak1List, loose));
    summary.pak0Files = pak0.size();
    summary.pak1Files = pak1.size();
    summary.looseFiles = loose.size();
    return summary;
}

} // namespace gen
