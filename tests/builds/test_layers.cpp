// Includes point down the layers: builds, host, the renderers and GL back ends, client,
// server, model, core, platform. A lower layer reaches up only through interface records
// and hooks that the layer above fills, never by including it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::map<std::string, int> kRank = {
    {"platform", 0}, {"core", 1},   {"model", 2},       {"server", 3}, {"client", 4},
    {"render_gl", 5}, {"render_soft", 5}, {"gl_d3d8", 5}, {"gl_d3d7", 5}, {"render_gl_system", 6},
    {"host", 7},      {"builds", 8},
};

// The one header of the GL renderer its back ends may include: the contract they serve.
bool BackEndContract(const std::string& from, const std::string& path)
{
    return (from == "gl_d3d8" || from == "gl_d3d7") && path == "render_gl/gl_subset.h";
}

std::string TopFolder(const std::string& path) { return path.substr(0, path.find('/')); }

}  // namespace

TEST(Layers, IncludesPointDown)
{
    const fs::path root = KS_SOURCE_DIR;
    const std::regex include(R"(^\s*#\s*include\s*\"([^\"]+)\")");
    int files = 0;
    for (const auto& [folder, rank] : kRank) {
        if (!fs::exists(root / folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            files++;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                std::smatch m;
                if (!std::regex_search(line, m, include))
                    continue;
                std::string path = m[1];
                auto target = kRank.find(TopFolder(path));
                if (target == kRank.end() || target->first == folder || BackEndContract(folder, path))
                    continue;
                std::string where = fs::relative(entry.path(), root).string();
                EXPECT_LT(target->second, rank) << where << " includes " << path;
                // Peers on one level stay apart too: one renderer never includes another.
                if (target->second == rank)
                    ADD_FAILURE() << where << " includes its peer " << path;
            }
        }
    }
    EXPECT_GT(files, 100);
}
