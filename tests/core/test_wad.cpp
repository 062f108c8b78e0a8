/*
 * Exercises the two archive loaders on files built in memory: WAD2, whose lumps are looked up by
 * name, and WAD3, whose textures are converted to RGBA. Archives are written below a temporary
 * game directory and read back through the real file system code. Damaged input is made by
 * patching single fields of a good archive, so each case carries a specific lie. A bad WAD2 ends
 * in a fatal error, whereas a bad WAD3 archive or texture is mostly reported on the console and
 * yields nothing.
 */
#include "core/wad.h"

#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/msg.h"
#include "tests/support/archive_writers.h"
#include "tests/support/fatal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Captures console output for as long as the object lives. `storage` must be declared before
// `buf`, because members are initialised in that order and `buf` takes its pointer and size. The
// global points at the member itself, so an object in use must stay where it is.
struct ConsoleCapture {
    std::vector<uint8_t> storage = std::vector<uint8_t>(16384);
    SizeBuffer buf{1, 0, storage.data(), (int32_t)storage.size(), 0};
    ConsoleCapture() { con_printCapture = &buf; }
    ~ConsoleCapture() { con_printCapture = nullptr; }
    std::string Text() const { return buf.curSize ? std::string(reinterpret_cast<const char*>(buf.data)) : ""; }
};

class WadTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::vector<std::string> args;
    std::vector<char*> argv;
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(16 << 20);

    void SetUp() override
    {
        // All tests share one 16 MB block, and initialising it again gives each test an empty
        // allocator.
        Memory_Init(memory.data(), (int)memory.size());
        args = {"kestrane", "-basedir", tmp.path.string()};
        // The pointers lead into `args`, which must not change after this loop.
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv((int)argv.size(), argv.data());
        COM_InitFilesystem();
    }
    void TearDown() override
    {
        // Forgets the indexed textures so that a name from one test is not found in the next.
        WAD3_ClearTextureWads();
        COM_ShutdownFilesystem();
    }

    fs::path Game() const { return tmp.path / "zu1"; }

    // Returns the fatal message, or a marker text if the load succeeds, so that a comparison shows
    // what happened in either case.
    std::string LoadFatal(const char* name)
    {
        try {
            W_LoadWadFile(name);
        } catch (const FatalError& e) {
            return e.what();
        }
        return "<no fatal error>";
    }
};

// Builds 256 entries of three bytes. Entries not listed stay black; entry 255 lands at bytes 765
// to 767.
Bytes Palette(std::initializer_list<std::pair<int, std::array<uint8_t, 3>>> colours)
{
    Bytes pal(768, 0);
    for (const auto& [index, rgb] : colours)
        for (int i = 0; i < 3; i++)
            pal[index * 3 + i] = rgb[i];
    return pal;
}

// Lookup ignores case and compares 16 characters at most. The two long names fill all 16 and
// differ in the last one, so stopping a character early would mix them up. A 15-character prefix
// of them must not match either.
TEST_F(WadTest, LumpsAreFoundByNormalisedName)
{
    Bytes conchars(16);
    for (int i = 0; i < 16; i++)
        conchars[i] = (uint8_t)i;
    WriteFileBytes(Game() / "gfx.wad", BuildWad("WAD2", {{"conchars", 'D', conchars},
                                                         {"disc", 'B', BuildWadPic(3, 2, {1, 2, 3, 4, 5, 6})},
                                                         {"MixedCase", 'D', BytesOf("m")},
                                                         {"abcdefghijklmnop", 'D', BytesOf("p")},
                                                         {"abcdefghijklmnoq", 'D', BytesOf("q")}}));
    W_LoadWadFile("gfx.wad");

    EXPECT_EQ(std::memcmp(W_GetLumpByName("CONCHARS"), conchars.data(), 16), 0);
    EXPECT_EQ(W_GetLumpinfo("conchars")->size, 16);

    const WadPic* pic = static_cast<const WadPic*>(W_GetLumpByName("disc"));
    EXPECT_EQ(pic->width, 3);
    EXPECT_EQ(pic->height, 2);
    // Index 5 is the last pixel of the 3 by 2 picture, so this checks where the pixels start as
    // well as their order.
    EXPECT_EQ(WadPic_Pixels(pic)[5], 6);

    const struct {
        const char* lookup;
        char first;
    } cases[] = {
        {"mixedcase", 'm'},
        {"ABCDEFGHIJKLMNOP", 'p'},
        {"abcdefghijklmnoq", 'q'},        // differs only in the 16th byte
        {"abcdefghijklmnopXYZ", 'p'},     // only 16 characters count
    };
    for (const auto& c : cases)
        EXPECT_EQ(*static_cast<const char*>(W_GetLumpByName(c.lookup)), c.first) << c.lookup;

    for (const char* missing : {"abcdefghijklmno", "nothere"}) {
        try {
            W_GetLumpinfo(missing);
            FAIL() << missing;
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("W_GetLumpinfo: ") + missing + " not found");
        }
    }
}

TEST_F(WadTest, MissingOrForeignWadIsFatal)
{
    EXPECT_EQ(LoadFatal("gfx.wad"), "W_LoadWadFile: couldn't load gfx.wad\n\nGame data files are required to run; "
                                    "usually this means you need Drevo shareware or registered version.");
    WriteFileBytes(Game() / "gfx.wad", BuildWad("WAD3", {}));
    EXPECT_EQ(LoadFatal("gfx.wad"), "Wad file gfx.wad doesn't have WAD2 id\n");
    // Two bytes are too few for even the id, and this must be reported like a wrong id.
    WriteFileBytes(Game() / "gfx.wad", BytesOf("WA"));
    EXPECT_EQ(LoadFatal("gfx.wad"), "Wad file gfx.wad doesn't have WAD2 id\n");
}

TEST_F(WadTest, LyingWad2DirectoriesAreFatal)
{
    const Bytes good = BuildWad("WAD2", {{"raw", 'D', BytesOf("12345678")}, {"pic", 'B', BuildWadPic(2, 2, {1, 2, 3, 4})}});
    // These are the offsets of the two directory entries. The cases patch the lump's position at
    // +0, its size on disk at +4 and its size at +8.
    const size_t raw = WadLumpInfoOffset(good, 0), pic = WadLumpInfoOffset(good, 1);
    // The picture's data starts here, with the width in the first four bytes and the height in the
    // next four.
    const int32_t picPos = GetLE32(good, pic);
    // Every case starts from a fresh copy of the good archive, so changes don't add up from case
    // to case.
    auto patched = [&](std::initializer_list<std::pair<size_t, int32_t>> changes) {
        Bytes b = good;
        for (const auto& [offset, value] : changes)
            PutLE32(b, offset, value);
        return b;
    };
    const std::string badDir = "Wad file gfx.wad has a bad lump directory\n";
    // The bounds must hold without wrapping. A picture of 65536 by 65536 has 2^32 pixels, which is
    // 0 in 32 bits and would seem to fit its lump. The last case moves the picture one byte on and
    // cuts it to 8 bytes, so the lump still lies inside the file.
    const struct {
        const char* what;
        Bytes wad;
        std::string fatal;
    } cases[] = {
        {"negative count", patched({{kWadCountField, -1}}), badDir},
        {"count past the end", patched({{kWadCountField, 3}}), badDir},
        {"table past the end", patched({{kWadTableField, (int32_t)good.size() - 10}}), badDir},
        {"negative table", patched({{kWadTableField, -4}}), badDir},
        {"lump past the end", patched({{raw, (int32_t)good.size()}}), "Wad file gfx.wad: lump raw lies outside the file\n"},
        {"negative size", patched({{raw + 8, -1}}), "Wad file gfx.wad: lump raw lies outside the file\n"},
        {"huge disksize", patched({{raw + 4, 0x7fffffff}}), "Wad file gfx.wad: lump raw lies outside the file\n"},
        {"picture bigger than its lump", patched({{(size_t)picPos, 100}}), "Wad file gfx.wad: picture pic is malformed\n"},
        {"picture of negative width", patched({{(size_t)picPos, -2}}), "Wad file gfx.wad: picture pic is malformed\n"},
        {"picture overflowing w*h", patched({{(size_t)picPos, 65536}, {(size_t)picPos + 4, 65536}}),
         "Wad file gfx.wad: picture pic is malformed\n"},
        {"picture lump shorter than its header", patched({{pic + 4, 4}, {pic + 8, 4}}),
         "Wad file gfx.wad: picture pic is malformed\n"},
        {"picture not aligned", patched({{pic, picPos + 1}, {pic + 4, 8}, {pic + 8, 8}}),
         "Wad file gfx.wad: picture pic is malformed\n"},
    };
    for (const auto& c : cases) {
        WriteFileBytes(Game() / "gfx.wad", c.wad);
        EXPECT_EQ(LoadFatal("gfx.wad"), c.fatal) << c.what;
    }
}

TEST_F(WadTest, Wad3ConversionUsesTheTexturePalette)
{
    const Bytes pal = Palette({{0, {10, 20, 30}}, {1, {40, 50, 60}}, {255, {1, 2, 3}}});
    const Bytes pixels = {0, 255, 1, 255};
    // `second` is the colour expected for palette index 255, which the 2 by 2 image uses for its
    // second and fourth pixels.
    const struct {
        const char* name;
        uint8_t second[4];
    } cases[] = {
        {"{fence", {0, 0, 0, 0}},    // index 255 of a '{' texture is see-through
        {"stone", {1, 2, 3, 255}},   // elsewhere it is an ordinary colour
    };
    for (const auto& c : cases) {
        Bytes tex = BuildMipTex(c.name, 2, 2, pixels, pal);
        unsigned char* rgba = WAD3_LoadTexture(tex.data(), (int)tex.size());
        ASSERT_NE(rgba, nullptr) << c.name;
        const uint8_t want[16] = {10, 20, 30, 255, c.second[0], c.second[1], c.second[2], c.second[3],
                                  40, 50, 60, 255, c.second[0], c.second[1], c.second[2], c.second[3]};
        EXPECT_EQ(std::memcmp(rgba, want, 16), 0) << c.name;
        // The caller owns the returned image and releases it with free.
        std::free(rgba);
    }
}

TEST_F(WadTest, MalformedWad3TexturesGiveNoImage)
{
    const Bytes good = BuildMipTex("stone", 4, 4, Bytes(16, 1), Palette({}));
    // In the texture record the width is at byte 16, the height at 20 and the offset of the first
    // image at 24.
    auto patched = [&](size_t offset, int32_t value) {
        Bytes b = good;
        PutLE32(b, offset, value);
        return b;
    };
    // A length of 39 is one byte short of the 40-byte header: 16 for the name, 8 for the two sizes
    // and 16 for four offsets. The record is otherwise good there, as in the first case, so only
    // the length passed in gives it away.
    const struct {
        const char* what;
        Bytes tex;
        int length;
    } cases[] = {
        {"palette cut by one byte", good, (int)good.size() - 1},
        {"shorter than its header", good, 39},
        {"zero width", patched(16, 0), (int)good.size()},
        {"negative height", patched(20, -4), (int)good.size()},
        {"oversized", patched(16, 8192), (int)good.size()},
        {"pixels past the record", patched(24, (int32_t)good.size()), (int)good.size()},
        {"pixels before the record", patched(24, -40), (int)good.size()},
    };
    ConsoleCapture out;
    for (const auto& c : cases)
        EXPECT_EQ(ConvertWad3ToRGBA(c.tex.data(), c.length), nullptr) << c.what;
    EXPECT_NE(out.Text().find("ConvertWad3ToRGBA: texture stone is malformed\n"), std::string::npos);

    // A record without pixels handed straight to the converter stays a fatal mistake.
    Bytes empty = BuildMipTex("stone", 4, 4, {}, {}, false);
    try {
        ConvertWad3ToRGBA(empty.data(), (int)empty.size());
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "ConvertWad3ToRGBA: tex->offsets[0] == 0");
    }
}

// `a.wad` is a loose file under textures/halflife and `b.wad` sits under textures in a pack, so
// both places are searched. Both hold a stone texture, and the red value tells them apart: 1 from
// the first, 2 from the second.
TEST_F(WadTest, TextureArchivesIndexByNameAndLaterOnesWin)
{
    const Bytes pixels(4, 1);
    WriteFileBytes(Game() / "textures" / "halflife" / "a.wad",
                   BuildWad("WAD3", {{"STONE", 'C', BuildMipTex("stone", 2, 2, pixels, Palette({{1, {1, 1, 1}}}))},
                                     {"wood", 'C', BuildMipTex("wood", 2, 2, pixels, Palette({{1, {7, 7, 7}}}))}}));
    // The second archive sits in a pack: its offsets count from the archive, not the pack.
    Bytes b = BuildWad("WAD3", {{"stone", 'C', BuildMipTex("stone", 2, 2, pixels, Palette({{1, {2, 2, 2}}}))}});
    WriteFileBytes(Game() / "pak0.pak", BuildPack({{"filler", Bytes(100, 9)}, {"textures/b.wad", b}}));
    // SetUp mounted the file system before the pack existed, so it is restarted to pick up
    // pak0.pak.
    COM_ShutdownFilesystem();
    COM_InitFilesystem();

    WAD3_LoadTextureWadFile("a.wad");
    WAD3_LoadTextureWadFile("b.wad");

    const struct {
        const char* name;
        int width;
        int colour;  // red of the first pixel, -1 for no image
    } cases[] = {
        {"STONE", 2, 2},   // from the later archive
        {"wood", 2, 7},
        {"wood", 4, -1},   // the archive's texture has another size
        {"glass", 2, -1},  // in no archive
    };
    for (const auto& c : cases) {
        // A record without pixels or palette makes the loader turn to the indexed archives. Name
        // and size both have to match: a wood texture of width 4 is refused because the archive
        // holds one of width 2.
        Bytes ref = BuildMipTex(c.name, c.width, 2, {}, {}, false);
        unsigned char* rgba = WAD3_LoadTexture(ref.data(), (int)ref.size());
        if (c.colour < 0) {
            EXPECT_EQ(rgba, nullptr) << c.name;
        } else {
            ASSERT_NE(rgba, nullptr) << c.name;
            EXPECT_EQ(rgba[0], c.colour) << c.name;
        }
        // Freeing a null pointer does nothing, so the cases without an image need no branch.
        std::free(rgba);
    }

    try {
        WAD3_LoadTextureWadFile("nope.wad");
        FAIL() << "no error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Host_Error: Couldn't load halflife wad \"nope.wad\"\n\n");
    }
}

TEST_F(WadTest, LyingWad3ArchivesAreRefusedWhole)
{
    const Bytes tex = BuildMipTex("stone", 2, 2, Bytes(4, 1), Palette({}));
    const Bytes good = BuildWad("WAD3", {{"moss", 'C', tex}, {"stone", 'C', tex}});
    // The second entry is the one patched, which leaves the first lump valid. An index filled
    // while checking would already contain it when the bad entry is met.
    const size_t second = WadLumpInfoOffset(good, 1);
    auto patched = [&](size_t offset, int32_t value) {
        Bytes b = good;
        PutLE32(b, offset, value);
        return b;
    };
    Bytes wad2 = good;
    wad2[3] = '2';
    // The size on disk is set to the length of the whole file. Added to a position past the
    // header, it must run over the end.
    const struct {
        const char* what;
        Bytes wad;
        const char* message;
    } cases[] = {
        {"WAD2 id", wad2, "WAD3_LoadTextureWadFile: Wad file t.wad doesn't have WAD3 id\n"},
        {"no lumps", patched(kWadCountField, 0), "WAD3_LoadTextureWadFile: invalid number of lumps (0)\n"},
        {"too many lumps", patched(kWadCountField, 16385), "WAD3_LoadTextureWadFile: invalid number of lumps (16385)\n"},
        {"table past the end", patched(kWadTableField, (int32_t)good.size()),
         "WAD3_LoadTextureWadFile: Wad file t.wad has a bad lump table\n"},
        {"lump past the end", patched(second + 4, (int32_t)good.size()),
         "WAD3_LoadTextureWadFile: Wad file t.wad has a lump outside the file\n"},
        {"negative lump position", patched(second, -8),
         "WAD3_LoadTextureWadFile: Wad file t.wad has a lump outside the file\n"},
        {"truncated header", Bytes(good.begin(), good.begin() + 6), "WAD3_LoadTextureWadFile: unable to read wad header"},
    };
    for (const auto& c : cases) {
        WriteFileBytes(Game() / "t.wad", c.wad);
        // A new capture for each case keeps the messages apart, so the whole text can be compared.
        // These loads report and return; they don't raise a fatal error.
        ConsoleCapture out;
        WAD3_LoadTextureWadFile("t.wad");
        EXPECT_EQ(out.Text(), c.message) << c.what;
        // Nothing of a refused archive is indexed, not even its good first lump.
        Bytes ref = BuildMipTex("moss", 2, 2, {}, {}, false);
        EXPECT_EQ(WAD3_LoadTexture(ref.data(), (int)ref.size()), nullptr) << c.what;
    }
}

}  // namespace
