// The generated game through the engine's own loaders: the search path over the two
// packs and the loose files, and the picture archive.
#include "core/common.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/wad.h"
#include "tests/support/archive_writers.h"
#include "tools/gen/gendata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The game is written once per suite, since the tests only read it, while SetUp restarts memory
// and search path for each test. Memory has to come first and the arguments before the filesystem,
// which takes its base directory from -basedir.
class GenEngine : public ::testing::Test {
protected:
    static inline TempDir* tmp = nullptr;
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(32 << 20);
    std::vector<std::string> args;
    // Points into the strings of args, so args must not change once this is filled. Googletest
    // builds a new fixture per test, so both start empty.
    std::vector<char*> argv;

    static void SetUpTestSuite()
    {
        tmp = new TempDir;
        // The empty third option means no asset list is given, so the game holds just what the
        // generator makes unasked.
        gen::Gen_WriteGame({(tmp->path / "stage").string(), (tmp->path / "zu1").string(), ""});
    }
    static void TearDownTestSuite()
    {
        delete tmp;
        tmp = nullptr;
    }
    void SetUp() override
    {
        Memory_Init(memory.data(), static_cast<int>(memory.size()));
        args = {"kestrane", "-basedir", tmp->path.string()};
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv(static_cast<int>(argv.size()), argv.data());
        COM_InitFilesystem();
    }
    void TearDown() override { COM_ShutdownFilesystem(); }

    // The length comes from the global com_filesize, so it is read before another load can change
    // it. A missing file gives an empty string, which makes the callers' find fail instead of
    // crashing.
    static std::string Text(const char* name)
    {
        const char* data = reinterpret_cast<const char*>(COM_LoadHunkFile(name));
        return data ? std::string(data, static_cast<size_t>(com_filesize)) : std::string();
    }
};

TEST_F(GenEngine, SearchPathFindsThePatchFirstAndTheBaseData)
{
    EXPECT_NE(std::string::npos, Text("default.cfg").find("patch 1")) << "pak1.pak wins over pak0.pak";
    EXPECT_NE(std::string::npos, Text("drevo.rc").find("exec default.cfg"));
    ASSERT_NE(nullptr, COM_LoadHunkFile("gfx/palette.lmp"));
    EXPECT_EQ(768, com_filesize);
    ASSERT_NE(nullptr, COM_LoadHunkFile("gfx/colormap.lmp"));
    EXPECT_GE(com_filesize, 16384);
    for (const char* name : {"gfx/conback.lmp", "progs/player.mdl", "sound/misc/menu1.wav", "gfx/env/duskup.tga"}) {
        const uint8_t* data = COM_LoadHunkFile(name);
        ASSERT_NE(nullptr, data) << name;
        EXPECT_GT(com_filesize, 0) << name;
    }
    const int32_t* conback = reinterpret_cast<const int32_t*>(COM_LoadHunkFile("gfx/conback.lmp"));
    ASSERT_NE(nullptr, conback);
    EXPECT_EQ(320, LittleLong(conback[0]));
    EXPECT_EQ(200, LittleLong(conback[1]));
}

TEST_F(GenEngine, PictureArchiveLoadsWithEveryLumpTheHudAsksFor)
{
    W_LoadWadFile("gfx.wad");
    // Asked for in upper case although the archive stores lower-case names, so the lookup must
    // ignore case. 16384 is 128 * 128 pixels with no header.
    EXPECT_EQ(16384, W_GetLumpinfo("CONCHARS")->size);
    const struct {
        const char* name;
        int w, h;
    } pics[] = {{"disc", 24, 24}, {"backtile", 64, 64}, {"sbar", 320, 24}, {"ibar", 320, 24},
                {"num_0", 24, 24}, {"anum_minus", 24, 24}, {"inva5_lightng", 24, 16}, {"face_p5", 24, 24},
                {"sb_sigil4", 8, 16}, {"turtle", 24, 24}};
    for (const auto& p : pics) {
        const WadPic* pic = static_cast<const WadPic*>(W_GetLumpByName(p.name));
        EXPECT_EQ(p.w, pic->width) << p.name;
        EXPECT_EQ(p.h, pic->height) << p.name;
    }
}

} // namespace
