#pragma once
// The game-data generator: every asset that is not a map or the game-logic program.
// Each part adds its files to a DataSet; main packs them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gen {

// Where a generated file ends up.
enum class Place {
    Pack,  // inside pak0.pak (written into the stage first)
    Patch, // inside pak1.pak, which is searched before pak0
    Loose, // a plain file in the game directory (the engine opens these without the search path)
};

struct OutFile {
    std::string name; // relative path, lower case, '/' separators
    std::vector<uint8_t> data;
    std::string purpose;
    Place place = Place::Pack;
};

class DataSet {
public:
    // Throws std::runtime_error on a name given twice for the same place.
    void Add(const std::string& name, std::vector<uint8_t> data, const std::string& purpose,
             Place place = Place::Pack);
    void AddText(const std::string& name, const std::string& text, const std::string& purpose,
                 Place place = Place::Pack);
    bool Has(const std::string& name, Place place = Place::Pack) const;
    const std::vector<OutFile>& Files() const { return files_; }

private:
    std::vector<OutFile> files_;
};

// Names the game logic precaches (tools/progs/assets.txt): pack paths such as
// "progs/player.mdl" or "sound/misc/talk.wav".
struct AssetList {
    std::vector<std::string> models;  // .mdl and .spr paths
    std::vector<std::string> sounds;  // paths below "sound/", e.g. "misc/talk.wav"
    std::vector<std::string> other;   // anything else (left to other tools)
};

AssetList Gen_ReadAssetList(const std::string& path);

// The parts of the game. Each adds its files to the set.
void Gen_Palette(DataSet& out);             // gfx/palette.lmp, gfx/colormap.lmp
void Gen_Pictures(DataSet& out);            // gfx.wad and the .lmp pictures
void Gen_Sounds(DataSet& out, const AssetList& assets);
void Gen_Models(DataSet& out, const AssetList& assets);
void Gen_SkyBoxes(DataSet& out);            // gfx/env/*.tga
void Gen_TextFiles(DataSet& out);           // scripts, location and point files, loose files
void Gen_Music(DataSet& out);               // music/*.mp3, loose

// Mono samples in -1..1 as constant-bitrate MP3; a non-empty title adds an ID3v2 tag first.
std::vector<uint8_t> Mp3_Encode(const std::vector<float>& samples, int rate, int kbps, const std::string& title);

struct GenOptions {
    std::string stage;      // staging folder: other tools' outputs, our pack files go here too
    std::string out;        // the game directory (zu1)
    std::string assetsPath; // the game logic's asset list, optional
};

struct GenSummary {
    size_t pak0Files = 0, pak1Files = 0, looseFiles = 0;
    std::vector<std::string> replaced; // staged files of other tools that ours overwrote
};

// Generates everything, packs the stage and writes the game directory. Throws
// std::runtime_error on any failure.
GenSummary Gen_WriteGame(const GenOptions& options);

// Name of the list, kept in the stage, of the files this generator put there last time.
constexpr const char* kStageListName = ".ks-gendata-files";

} // namespace gen
