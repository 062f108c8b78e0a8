/*
 * Tests the game file system on real temporary directories: how packs, loose directories and
 * command line switches form the search path, and how files are opened, loaded, cached and written
 * through it. Each test lays out files first and then calls Start, which tears down the old search
 * path and builds a new one from a fresh command line. Loads go through the same path search as
 * the game's. Fatal errors arrive as FatalError exceptions, so a test can read the message and
 * carry on with another start.
 */
#include "core/files.h"

#include "core/common.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/msg.h"
#include "tests/support/archive_writers.h"
#include "tests/support/fatal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Console output captured as a remote-console reply would be.
struct ConsoleCapture {
    // Must stay declared before buf: members are initialised in declaration order and buf takes
    // its pointer and size from this vector.
    std::vector<uint8_t> storage = std::vector<uint8_t>(65536);
    SizeBuffer buf{1, 0, storage.data(), (int32_t)storage.size(), 0};
    // Printing is redirected for the lifetime of the object. Its address goes into a global, so a
    // copy or move of a capture would leave that global pointing at the wrong buffer.
    ConsoleCapture() { con_printCapture = &buf; }
    ~ConsoleCapture() { con_printCapture = nullptr; }
    // With curSize 0 the bytes may be left over from earlier output, because tests empty the
    // buffer by resetting curSize alone. The size therefore decides, not the contents.
    std::string Text() const { return buf.curSize ? std::string(reinterpret_cast<const char*>(buf.data)) : ""; }
};

// Fixture with a temporary base directory per test. args and argv are members because the pointers
// handed to COM_InitArgv must outlive the call to Start.
class FilesTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::vector<std::string> args;
    std::vector<char*> argv;
    // One 16 MB block for all tests of the fixture; SetUp starts it over, so buffers that a test
    // leaves unfreed do not add up.
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(16 << 20);

    void SetUp() override { Memory_Init(memory.data(), (int)memory.size()); }
    void TearDown() override { COM_ShutdownFilesystem(); }

    fs::path Game() const { return tmp.path / "zu1"; }
    std::string Str(const fs::path& p) const { return p.string(); }

    // Can be called several times in a test: the shutdown at the top drops the previous search
    // path before the new switches are read.
    void Start(const std::vector<std::string>& extra = {})
    {
        COM_ShutdownFilesystem();
        args = {"kestrane", "-basedir", tmp.path.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // Pointers are collected only once args is complete. Adding a string later could move the
        // others and leave argv dangling.
        argv.clear();
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv((int)argv.size(), argv.data());
        COM_InitFilesystem();
    }

    // The whole file through the search path, or "<none>".
    std::string Load(const char* name)
    {
        // Mode 0 returns a block that the caller releases with Z_Free, unlike the other modes used
        // in this file.
        unsigned char* data = COM_LoadFile(name, 0);
        if (!data)
            return "<none>";
        std::string text(reinterpret_cast<char*>(data), (size_t)com_filesize);
        // A loaded file carries one extra zero byte past com_filesize, which lets callers treat it
        // as a C string.
        EXPECT_EQ(data[com_filesize], 0) << "no NUL after " << name;
        Z_Free(data);
        return text;
    }

    // Returns the message of the fatal error raised during start-up, or a marker text when
    // start-up succeeded, so a missing refusal shows up as a plain mismatch.
    std::string FatalOf(const std::vector<std::string>& extra)
    {
        try {
            Start(extra);
        } catch (const FatalError& e) {
            return e.what();
        }
        return "<no fatal error>";
    }
};

TEST_F(FilesTest, LaterPacksWinOverEarlierPacksOverTheDirectory)
{
    // both.txt exists in three places with different contents, so the text that comes back tells
    // which place won. The other names exist once and show that the search goes on to the later
    // entries.
    WriteFileBytes(Game() / "pak0.pak", BuildPack({{"both.txt", BytesOf("from pak0")},
                                                   {"only0.txt", BytesOf("zero")},
                                                   {"maps/x.bsp", BytesOf("pak0 map")}}));
    WriteFileBytes(Game() / "pak1.pak", BuildPack({{"both.txt", BytesOf("from pak1")}, {"only1.txt", BytesOf("one")}}));
    WriteFileBytes(Game() / "both.txt", BytesOf("loose"));
    WriteFileBytes(Game() / "loose.txt", BytesOf("loose only"));
    WriteFileBytes(Game() / "maps/y.bsp", BytesOf("loose map"));

    ConsoleCapture out;
    Start();
    EXPECT_EQ(out.Text(), "Added packfile " + Str(Game() / "pak0.pak") + " (3 files)\n" + "Added packfile " +
                              Str(Game() / "pak1.pak") + " (2 files)\n");
    EXPECT_EQ(std::string(com_gamedir), Str(Game()));

    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"both.txt", "from pak1"}, {"only0.txt", "zero"},      {"only1.txt", "one"},        {"loose.txt", "loose only"},
        {"maps/x.bsp", "pak0 map"}, {"maps/y.bsp", "loose map"}, {"BOTH.TXT", "<none>"},     {"missing.txt", "<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Load(c.name), c.text) << c.name;
    // The last name looked up was missing.txt, and a failed search leaves -1 in com_filesize. This
    // check depends on that case staying last.
    EXPECT_EQ(com_filesize, -1);

    // Drops the "Added packfile" lines so that the next comparison sees the path listing alone.
    out.buf.curSize = 0;
    COM_Path_f();
    EXPECT_EQ(out.Text(), "Current search path:\n" + Str(Game() / "pak1.pak") + " (2 files)\n" +
                              Str(Game() / "pak0.pak") + " (3 files)\n" + Str(Game()) + "\n");
}

TEST_F(FilesTest, GameDirectoryAndProghack)
{
    WriteFileBytes(Game() / "pak0.pak", BuildPack({{"progs.dat", BytesOf("packed progs")}}));
    WriteFileBytes(Game() / "progs.dat", BytesOf("loose progs"));
    WriteFileBytes(tmp.path / "mod" / "shared.cfg", BytesOf("mod"));
    WriteFileBytes(Game() / "shared.cfg", BytesOf("base"));

    Start({"-game", "mod"});
    EXPECT_EQ(std::string(com_gamedir), Str(tmp.path / "mod"));
    // The -game directory is searched ahead of zu1, so its shared.cfg hides the base copy, while
    // progs.dat is missing from mod and falls through to pak0.
    EXPECT_EQ(Load("shared.cfg"), "mod");
    EXPECT_EQ(Load("progs.dat"), "packed progs");

    // -proghack skips the head entry for progs.dat only: here pak0, leaving the loose copy.
    Start({"-proghack"});
    EXPECT_EQ(Load("progs.dat"), "loose progs");
    // The ordinary search still applies to other names while -proghack is on.
    EXPECT_EQ(Load("shared.cfg"), "base");
}

TEST_F(FilesTest, PathReplacesTheSearchPath)
{
    WriteFileBytes(Game() / "base.txt", BytesOf("base"));
    WriteFileBytes(tmp.path / "first" / "a.txt", BytesOf("first"));
    // An upper-case extension is not "pak": a directory of that name.
    WriteFileBytes(tmp.path / "X.PAK" / "a.txt", BytesOf("x dir"));
    WriteFileBytes(tmp.path / "real.pak", BuildPack({{"b.txt", BytesOf("packed")}}));

    ConsoleCapture out;
    // The list after -path ends at the first argument starting with '+', so "+map" and "x" do not
    // become directories.
    Start({"-path", Str(tmp.path / "first"), Str(tmp.path / "X.PAK"), Str(tmp.path / "real.pak"), "+map", "x"});
    EXPECT_EQ(Load("a.txt"), "x dir");  // the last directory given is searched first
    EXPECT_EQ(Load("b.txt"), "packed");
    // zu1 is no longer searched at all, although -basedir still points at its parent.
    EXPECT_EQ(Load("base.txt"), "<none>");

    out.buf.curSize = 0;
    COM_Path_f();
    EXPECT_EQ(out.Text(), "Current search path:\n" + Str(tmp.path / "real.pak") + " (1 files)\n" +
                              Str(tmp.path / "X.PAK") + "\n" + Str(tmp.path / "first") + "\n");

    // A name ending in .pak has to open as a pack; failure is fatal and is not treated as an
    // absent directory.
    EXPECT_EQ(FatalOf({"-path", Str(tmp.path / "none.pak")}), "Couldn't load packfile: " + Str(tmp.path / "none.pak"));
}

TEST_F(FilesTest, LyingPackDirectoriesAreRefused)
{
    const Bytes good = BuildPack({{"a.txt", BytesOf("alpha")}, {"b.txt", BytesOf("beta")}});
    // Returns a copy of the good pack with one 32-bit field overwritten, so each case has a single
    // defect and good itself stays usable for the last check.
    auto patched = [&](size_t offset, int32_t value) {
        Bytes b = good;
        PutLE32(b, offset, value);
        return b;
    };
    const std::string notPack = Str(Game() / "pak0.pak") + " is not a packfile";
    // In a 64-byte directory entry the file position is at byte 56 and the length at byte 60,
    // hence the offsets added below.
    const size_t entry1 = PackEntryOffset(good, 1);

    Bytes badMagic = good;
    badMagic[0] = 'K';
    // Each case breaks one rule: two entries take 128 directory bytes, so 129 is no multiple of
    // 64. The length 0x7fffffff is positive by itself, but adding the entry's position overflows
    // 32 bits, so a plain "position + length > size" in int32 would let it pass.
    const struct {
        const char* what;
        Bytes pack;
    } cases[] = {
        {"bad magic", badMagic},
        {"truncated header", Bytes(good.begin(), good.begin() + 8)},
        {"directory cut short", Bytes(good.begin(), good.end() - 10)},
        {"dirLength not a multiple of 64", patched(kPackDirLengthField, 2 * 64 + 1)},
        {"negative dirLength", patched(kPackDirLengthField, -64)},
        {"dirOffset beyond the file", patched(kPackDirOffsetField, (int32_t)good.size())},
        {"negative dirOffset", patched(kPackDirOffsetField, -12)},
        {"entry data beyond the file", patched(entry1 + 60, (int32_t)good.size())},
        {"entry at a negative position", patched(entry1 + 56, -1)},
        {"entry of negative length", patched(entry1 + 60, -5)},
        {"entry length overflowing int32", patched(entry1 + 60, 0x7fffffff)},
    };
    for (const auto& c : cases) {
        WriteFileBytes(Game() / "pak0.pak", c.pack);
        EXPECT_EQ(FatalOf({}), notPack) << c.what;
    }
    // Every refusal gave its handle back: more refusals than handles, and a good pack still opens.
    WriteFileBytes(Game() / "pak0.pak", good);
    Start();
    EXPECT_EQ(Load("b.txt"), "beta");
}

TEST_F(FilesTest, PackOfMoreThan4096FilesIsFatal)
{
    // One entry above the limit. The files are empty, as only the number of directory entries
    // counts.
    std::vector<PackEntry> entries;
    for (int i = 0; i < MAX_FILES_IN_PACK + 1; i++)
        entries.push_back({"f" + std::to_string(i), {}});
    WriteFileBytes(Game() / "pak0.pak", BuildPack(entries));
    EXPECT_EQ(FatalOf({}), Str(Game() / "pak0.pak") + " has 4097 files");

    // Removing one entry gives exactly the limit, which must still load.
    entries.pop_back();
    WriteFileBytes(Game() / "pak0.pak", BuildPack(entries));
    Start();
    // The pack was added after its directory, so it is at the head of the list.
    ASSERT_NE(com_searchpaths->pack, nullptr);
    EXPECT_EQ(com_searchpaths->pack->numFiles, MAX_FILES_IN_PACK);
}

TEST_F(FilesTest, LongPackNamesKeep55Characters)
{
    // The name field has 56 bytes and none is left for a NUL. The last character is given up for
    // it, so the file is found under 55.
    std::string full(56, 'n');  // fills the field without a terminator
    WriteFileBytes(Game() / "pak0.pak", BuildPack({{full, BytesOf("x")}}));
    Start();
    EXPECT_EQ(Load(full.substr(0, 55).c_str()), "x");
}

TEST_F(FilesTest, NamesThatClimbOutOfTheTreeAreRefused)
{
    WriteFileBytes(tmp.path / "secret.txt", BytesOf("outside"));
    WriteFileBytes(Game() / "sub" / "inside.txt", BytesOf("inside"));
    Start();
    EXPECT_EQ(Load("sub/inside.txt"), "inside");

    const std::string secret = Str(tmp.path / "secret.txt");
    // Covers a leading climb, a climb hidden behind a real directory, an absolute path,
    // backslashes, a drive prefix and the empty name.
    for (const char* name : {"../secret.txt", "sub/../../secret.txt", secret.c_str(), "sub\\..\\..\\secret.txt",
                             "c:secret.txt", ""}) {
        EXPECT_EQ(Load(name), "<none>") << name;
        // A non-null junk value, so the check below proves that a refused open sets the pointer to
        // null itself.
        FILE* f = reinterpret_cast<FILE*>(1);
        EXPECT_EQ(COM_FOpenFile(name, &f), -1) << name;
        EXPECT_EQ(f, nullptr);
    }

    COM_WriteFile("../escaped.txt", "x", 1);
    EXPECT_FALSE(fs::exists(tmp.path / "escaped.txt"));
    COM_WriteFile((Str(tmp.path) + "/escaped.txt").c_str(), "x", 1);
    EXPECT_FALSE(fs::exists(tmp.path / "escaped.txt"));

    // Resolved, made/../../up lies beside the temporary directory, which is where the check looks
    // for it.
    COM_CreatePath(Str(tmp.path / "made" / ".." / ".." / "up" / "f.txt").c_str());
    EXPECT_FALSE(fs::exists(tmp.path.parent_path() / "up"));
}

TEST_F(FilesTest, LoadFileIntoEachKindOfMemory)
{
    WriteFileBytes(Game() / "pak0.pak", BuildPack({{"gfx/palette.lmp", BytesOf("0123456789")}}));
    Start();

    // The three valid modes place the data in different memory but must return the same terminated
    // text. The blocks are left to the next Memory_Init.
    for (int mode : {0, 1, 2}) {
        unsigned char* data = COM_LoadFile("gfx/palette.lmp", mode);
        ASSERT_NE(data, nullptr) << mode;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "0123456789") << mode;
    }
    EXPECT_EQ(COM_LoadHunkFile("nothere.lmp"), nullptr);

    // Cached data is reached through the CacheUser, so the pointer is asked for again at each use
    // and not kept.
    CacheUser user{};
    COM_LoadCacheFile("gfx/palette.lmp", &user);
    ASSERT_NE(Cache_Lookup(&user), nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(Cache_Lookup(&user))), "0123456789");

    // The caller's buffer when it holds length + 1 bytes, else the temporary hunk.
    char buf[11];
    // Filled with 'z' so that a write into the buffer, or the lack of one, can be seen afterwards.
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(COM_LoadStackFile("gfx/palette.lmp", buf, 11), reinterpret_cast<unsigned char*>(buf));
    EXPECT_EQ(std::string(buf), "0123456789");
    std::memset(buf, 'z', sizeof buf);
    // Ten bytes hold the text but not its NUL, so the loader must go elsewhere and leave buf
    // alone, down to the first byte checked below.
    unsigned char* other = COM_LoadStackFile("gfx/palette.lmp", buf, 10);
    EXPECT_NE(other, reinterpret_cast<unsigned char*>(buf));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(other)), "0123456789");
    EXPECT_EQ(buf[0], 'z');

    try {
        COM_LoadFile("gfx/palette.lmp", 5);
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "COM_LoadFile: bad usehunk");
    }
    // That refusal gave the handle back too (loose files use one each).
    WriteFileBytes(Game() / "loose.txt", BytesOf("l"));
    // Each load of a loose file takes a handle and must return it. Twenty rounds would run out of
    // handles if loads or the refused mode kept theirs.
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(Load("loose.txt"), "l");
}

TEST_F(FilesTest, PackHandlesAndStreams)
{
    WriteFileBytes(Game() / "pak0.pak", BuildPack({{"a.txt", BytesOf("alpha")}, {"b.txt", BytesOf("beta!")}}));
    WriteFileBytes(Game() / "c.txt", BytesOf("gamma"));
    Start();

    SysFileHandle h;
    // The return value is the file's length. For a packed file the handle is the pack's own,
    // already moved to the file's first byte, so the read below needs no seek.
    EXPECT_EQ(COM_OpenFile("b.txt", &h), 5);
    EXPECT_EQ(h, com_searchpaths->pack->handle);
    char got[6] = {};
    EXPECT_EQ(Sys_FileRead(h, got, 5), 5);
    EXPECT_STREQ(got, "beta!");
    // Closing must recognise a handle that belongs to a loaded pack; really closing it would make
    // the next load from the pack fail.
    COM_CloseFile(h);  // the pack's own handle stays open
    EXPECT_EQ(Load("a.txt"), "alpha");

    // Streams are new and positioned at the data, in a pack or not.
    for (const char* name : {"a.txt", "c.txt"}) {
        FILE* f = nullptr;
        int length = COM_FOpenFile(name, &f);
        ASSERT_EQ(length, 5) << name;
        ASSERT_NE(f, nullptr);
        char text[6] = {};
        EXPECT_EQ(std::fread(text, 1, 5, f), 5u);
        // The stream belongs to the caller, who closes it, even when the file came from a pack.
        std::fclose(f);
        EXPECT_EQ(std::string(text), name[0] == 'a' ? "alpha" : "gamma");
    }

    // COM_FindFile wants exactly one of the two outputs; asking for both or for neither is a fatal
    // error with its own text.
    for (bool both : {true, false}) {
        FILE* f = nullptr;
        try {
            COM_FindFile("a.txt", both ? &h : nullptr, both ? &f : nullptr);
            FAIL() << "no fatal error";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), both ? "COM_FindFile: both handle and file set"
                                        : "COM_FindFile: neither handle or file set");
        }
    }
}

TEST_F(FilesTest, CacheDirectoryKeepsTheFirstCopy)
{
    WriteFileBytes(Game() / "maps" / "m.txt", BytesOf("version 1"));
    const fs::path cache = tmp.path / "cache";
    Start({"-cachedir", Str(cache)});
    EXPECT_EQ(std::string(com_cachedir), Str(cache));

    EXPECT_EQ(Load("maps/m.txt"), "version 1");
    // Joined as strings because the source path is absolute, and the path operator "/" would
    // discard the cache directory in front of it.
    const fs::path copy = fs::path(Str(cache) + Str(Game() / "maps" / "m.txt"));
    EXPECT_EQ(ReadFileText(copy), "version 1");

    // The source changes but the copy made by the first load is still used, so a cached file is
    // not refreshed.
    WriteFileBytes(Game() / "maps" / "m.txt", BytesOf("version 2"));
    EXPECT_EQ(Load("maps/m.txt"), "version 1");

    // A switch in place of a value means no cache directory.
    Start({"-cachedir", "-nosound"});
    EXPECT_EQ(std::string(com_cachedir), "");
    EXPECT_EQ(Load("maps/m.txt"), "version 2");
}

TEST_F(FilesTest, WriteCreateAndCopy)
{
    Start();
    COM_WriteFile("written.txt", "hello", 5);
    EXPECT_EQ(ReadFileText(Game() / "written.txt"), "hello");

    const fs::path deep = tmp.path / "a" / "b" / "c" / "file.bin";
    // Creates the directories leading up to the last component and leaves that component alone,
    // since it names the file.
    COM_CreatePath(Str(deep).c_str());
    EXPECT_TRUE(fs::is_directory(deep.parent_path()));
    EXPECT_FALSE(fs::exists(deep));

    // Larger than one 4,096-byte chunk and not a multiple of it.
    Bytes big(10000);
    // 10,000 bytes make two full chunks and a last one of 1,808, so the copy loop has to handle a
    // short final chunk.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (uint8_t)(i * 7);
    WriteFileBytes(tmp.path / "src.bin", big);
    // Neither x nor x/y exists yet, so the copy has to create the target's directories before it
    // opens the file.
    COM_CopyFile(Str(tmp.path / "src.bin").c_str(), Str(tmp.path / "x" / "y" / "dst.bin").c_str());
    EXPECT_EQ(ReadFileBytes(tmp.path / "x" / "y" / "dst.bin"), big);
}

}  // namespace
