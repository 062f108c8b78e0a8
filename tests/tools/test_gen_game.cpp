// The generated game, read back through small readers of our own: packs and manifest,
// pictures, sounds, models, sprites, sky boxes and scripts; and the same bytes on every run.
#include "tools/gen/gendata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty vector, not an error. The readers below then report
// it through their tag and size checks.
Bytes ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The temporary stream closes at the end of the statement, so the
// content is on disk before a following generator run reads it.
void WriteAll(const fs::path& p, const std::string& s)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// Bounds-checked little-endian cursor; a read past the end fails the test and returns 0.
struct Cursor {
    // Held by reference, so the buffer must outlive the cursor.
    const Bytes& b;
    // Readers also set this directly to jump to a directory or to the next chunk.
    size_t at = 0;
    // Stays set after the first short read. The cursor itself raises no test failure: each reader
    // that loops stops on this flag or checks it at the end.
    bool bad = false;
    bool Need(size_t n)
    {
        if (at + n > b.size()) {
            bad = true;
            return false;
        }
        return true;
    }
    uint32_t U8() { return Need(1) ? b[at++] : 0; }
    uint32_t U16()
    {
        if (!Need(2))
            return 0;
        uint32_t v = b[at] | b[at + 1] << 8;
        at += 2;
        return v;
    }
    int32_t I32()
    {
        if (!Need(4))
            return 0;
        // The top byte is made unsigned before the shift, because a value of 0x80 or more shifted
        // by 24 does not fit in an int. Bytes 40 01 00 00 give 0x140, which is 320.
        uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
        at += 4;
        return static_cast<int32_t>(v);
    }
    float F32()
    {
        int32_t i = I32();
        float f;
        // Copies the bits instead of converting the number, and avoids reading an int through a
        // float pointer.
        std::memcpy(&f, &i, 4);
        return f;
    }
    // Takes a field of fixed width: the cursor moves by all n bytes, but the result ends at the
    // first NUL. With no NUL the whole field comes back, so a result of length n means the name
    // was not terminated.
    std::string Str(size_t n)
    {
        if (!Need(n))
            return {};
        std::string s(reinterpret_cast<const char*>(&b[at]), n);
        at += n;
        return s.substr(0, s.find('\0'));
    }
    // When fewer than n bytes are left, the cursor stays where it is and only the flag is set.
    void Skip(size_t n)
    {
        if (Need(n))
            at += n;
    }
};

// Walks the directory and copies out each file. The header is 12 bytes: tag, directory offset,
// directory length. An entry is 64 bytes: a 56-byte name, position and length, so a directory of
// 640 bytes lists 10 files. The map sorts its keys, so callers that care about the order on disk
// pass order, which is appended to and not cleared.
std::map<std::string, Bytes> ReadPack(const Bytes& pak, std::vector<std::string>* order = nullptr)
{
    std::map<std::string, Bytes> files;
    Cursor c{pak};
    EXPECT_EQ("PACK", c.Str(4));
    int32_t dirOfs = c.I32(), dirLen = c.I32();
    EXPECT_EQ(0, dirLen % 64);
    EXPECT_LE(dirLen / 64, 4096);
    EXPECT_LE(static_cast<size_t>(dirOfs) + static_cast<size_t>(dirLen), pak.size());
    c.at = static_cast<size_t>(dirOfs);
    for (int i = 0; i < dirLen / 64 && !c.bad; i++) {
        std::string name = c.Str(56);
        int32_t pos = c.I32(), len = c.I32();
        // A name of 56 characters would have no room for its terminator.
        EXPECT_LT(name.size(), 56u);
        // File data must lie between the 12-byte header and the directory, which comes last in the
        // pack.
        EXPECT_TRUE(pos >= 12 && len >= 0 && static_cast<size_t>(pos) + static_cast<size_t>(len) <= static_cast<size_t>(dirOfs))
            << name;
        // Checked before the insert, since the map would silently keep one of two equal names.
        EXPECT_EQ(0u, files.count(name)) << name;
        files[name] = Bytes(pak.begin() + pos, pak.begin() + pos + len);
        if (order)
            order->push_back(name);
    }
    EXPECT_FALSE(c.bad);
    return files;
}

struct WadLump {
    uint8_t type;
    Bytes data;
};

// Header fields are the lump count and the offset of the table. Each table entry takes 32 bytes:
// position, size on disk, size in memory, type, compression, two unused here, and a 16-byte name.
std::map<std::string, WadLump> ReadWad(const Bytes& wad)
{
    std::map<std::string, WadLump> lumps;
    Cursor c{wad};
    EXPECT_EQ("WAD2", c.Str(4));
    int32_t n = c.I32(), ofs = c.I32();
    c.at = static_cast<size_t>(ofs);
    for (int i = 0; i < n && !c.bad; i++) {
        int32_t pos = c.I32(), disk = c.I32(), size = c.I32();
        uint8_t type = static_cast<uint8_t>(c.U8());
        EXPECT_EQ(0u, c.U8()) << "compression";
        c.Skip(2);
        std::string name = c.Str(16);
        // Without compression both sizes must agree.
        EXPECT_EQ(disk, size) << name;
        EXPECT_LE(static_cast<size_t>(pos) + static_cast<size_t>(disk), static_cast<size_t>(ofs)) << name;
        std::string lower = name;
        // A lower-cased copy equals the name only if the name had no capitals to begin with.
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(lower, name);
        lumps[name] = {type, Bytes(wad.begin() + pos, wad.begin() + pos + disk)};
    }
    EXPECT_FALSE(c.bad);
    return lumps;
}

struct Pic {
    int w = 0, h = 0;
    Bytes px;
};

// A picture is two 32-bit sizes followed by one byte per pixel. The length must match exactly, so
// trailing bytes fail as well as missing ones: 24 x 24 needs 8 + 576 = 584 bytes.
Pic ReadPic(const Bytes& b)
{
    Cursor c{b};
    Pic p;
    p.w = c.I32();
    p.h = c.I32();
    EXPECT_TRUE(p.w > 0 && p.h > 0);
    EXPECT_EQ(8u + static_cast<size_t>(p.w) * static_cast<size_t>(p.h), b.size());
    // Keeps begin() + 8 inside the buffer when the header itself is cut short.
    if (!c.bad && b.size() >= 8)
        p.px.assign(b.begin() + 8, b.end());
    return p;
}

struct Wav {
    int format = 0, channels = 0, rate = 0, bits = 0;
    // -1 means that no such value was found in the file. 0 is a real loop start, so it can't serve
    // as the marker.
    int loopStart = -1, loopLength = -1;
    size_t dataBytes = 0;
    bool oddChunkBeforeData = false;
};

// Walks the RIFF chunks in file order and keeps what the tests ask about. The branches may read as
// much or as little of a chunk as they like, because the next position is worked out from the
// chunk's own start.
Wav ReadWav(const Bytes& b)
{
    Wav w;
    Cursor c{b};
    EXPECT_EQ("RIFF", c.Str(4));
    // The RIFF length leaves out the tag and the length field themselves, hence the 8.
    EXPECT_EQ(static_cast<int32_t>(b.size() - 8), c.I32());
    EXPECT_EQ("WAVE", c.Str(4));
    while (c.at + 8 <= b.size()) {
        size_t start = c.at;
        std::string tag = c.Str(4);
        int32_t len = c.I32();
        EXPECT_TRUE(len >= 0 && start + 8 + static_cast<size_t>(len) <= b.size()) << tag;
        if (tag == "fmt ") {
            w.format = static_cast<int>(c.U16());
            w.channels = static_cast<int>(c.U16());
            w.rate = c.I32();
            int32_t byteRate = c.I32();
            int align = static_cast<int>(c.U16());
            w.bits = static_cast<int>(c.U16());
            // There is no channel factor here, so this holds for mono only: 22050 Hz at 16 bits
            // gives 44100 bytes per second and an alignment of 2.
            EXPECT_EQ(w.rate * w.bits / 8, byteRate);
            EXPECT_EQ(w.bits / 8, align);
        } else if (tag == "cue ") {
            EXPECT_EQ(1, c.I32()) << "cue points";
            // Goes to the sample offset, the last field of the first cue point: 8 bytes of chunk
            // header, 4 of count and 20 of earlier fields.
            c.at = start + 32;
            w.loopStart = c.I32();
        } else if (tag == "LIST") {
            std::string kind = c.Str(4);
            // The list carries the loop length in an "ltxt" entry. The 8 bytes skipped are that
            // entry's size and cue number, and the length only counts as a loop when its purpose
            // is "mark".
            if (kind == "adtl") {
                EXPECT_EQ("ltxt", c.Str(4));
                c.Skip(8);
                w.loopLength = c.I32();
                EXPECT_EQ("mark", c.Str(4));
            }
        } else if (tag == "data") {
            w.dataBytes = static_cast<size_t>(len);
        }
        // dataBytes is still 0 until the data chunk has been met, which is how the order is told.
        if (tag != "data" && len % 2)
            w.oddChunkBeforeData = w.dataBytes == 0;
        // Chunk bodies are padded to an even length that the length field doesn't count: 5 moves
        // on by 6, and 6 by 6. Without the rounding, the tag after an odd chunk would be read one
        // byte early.
        c.at = start + 8 + ((static_cast<size_t>(len) + 1) & ~size_t{1});
    }
    EXPECT_FALSE(c.bad);
    return w;
}

struct Model {
    int version = 0, numSkins = 0, skinW = 0, skinH = 0, numVerts = 0, numTris = 0, numFrames = 0, flags = 0;
    // One entry per skin, and so is skinIntervals. skinImages is flat instead: a group adds one
    // image per member, so its index is not the skin number once a group has come before.
    std::vector<int> skinGroupSizes;
    std::vector<std::vector<float>> skinIntervals;
    std::vector<Bytes> skinImages;
    // poses counts single frames and group members together, so it can exceed numFrames.
    int seamVerts = 0, backTris = 0, poses = 0;
    std::vector<int> groupSizes; // per frame, 1 for single frames
    // Only the first pose of a frame gives its name, which keeps the index equal to the frame
    // number.
    std::vector<std::string> frameNames;
    std::vector<std::vector<float>> groupIntervals;
    // Range errors are collected here rather than reported one by one, so a broken model gives one
    // failure instead of thousands.
    bool consistent = true;
};

// Reads the sections in file order: header, skins, skin coordinates, triangles, frames. None of
// them stores its offset, so one wrong size shifts everything after it. The final check that the
// cursor ends exactly at the end of the file catches such a slip.
Model ReadModel(const Bytes& b)
{
    Model m;
    Cursor c{b};
    EXPECT_EQ("ZUPO", c.Str(4));
    m.version = c.I32();
    // Braced initialisers are evaluated left to right, so the three reads happen in file order.
    float scale[3] = {c.F32(), c.F32(), c.F32()};
    // 28 bytes of header that no test looks at.
    c.Skip(12 + 4 + 12);
    for (float s : scale)
        EXPECT_GT(s, 0.0f);
    m.numSkins = c.I32();
    m.skinW = c.I32();
    m.skinH = c.I32();
    m.numVerts = c.I32();
    m.numTris = c.I32();
    m.numFrames = c.I32();
    c.I32(); // sync type
    m.flags = c.I32();
    c.F32();
    // The counts size the vectors and loops below, so reading stops here if they are out of range.
    // A truncated header ends here too, since its missing fields read as 0.
    if (m.numSkins < 1 || m.numSkins > 32 || m.skinW <= 0 || m.skinH <= 0 || m.numVerts < 1 || m.numVerts > 2000 ||
        m.numTris < 1 || m.numTris > 2048 || m.numFrames < 1) {
        ADD_FAILURE() << "header out of range";
        m.consistent = false;
        return m;
    }
    const size_t skinBytes = static_cast<size_t>(m.skinW) * static_cast<size_t>(m.skinH);
    for (int s = 0; s < m.numSkins && !c.bad; s++) {
        // A leading 0 marks a single skin with one image right after it. Otherwise a count
        // follows, then that many intervals, then that many images, so the two loops over n can't
        // be merged.
        if (c.I32() == 0) {
            m.skinGroupSizes.push_back(1);
            m.skinIntervals.push_back({});
            // Tested before the iterators are formed, since they must not point past the end. Skip
            // then moves on, or stays put if the image is cut off.
            if (c.Need(skinBytes))
                m.skinImages.emplace_back(b.begin() + c.at, b.begin() + c.at + skinBytes);
            c.Skip(skinBytes);
            continue;
        }
        int n = c.I32();
        m.skinGroupSizes.push_back(n);
        m.skinIntervals.emplace_back();
        for (int i = 0; i < n; i++)
            m.skinIntervals.back().push_back(c.F32());
        for (int i = 0; i < n && !c.bad; i++) {
            if (c.Need(skinBytes))
                m.skinImages.emplace_back(b.begin() + c.at, b.begin() + c.at + skinBytes);
            c.Skip(skinBytes);
        }
    }
    std::vector<int> seam(static_cast<size_t>(m.numVerts));
    for (int i = 0; i < m.numVerts; i++) {
        seam[static_cast<size_t>(i)] = c.I32();
        int s = c.I32(), t = c.I32();
        if (seam[static_cast<size_t>(i)])
            m.seamVerts++;
        // Texture coordinates must fall on the skin: with a width of 64, 63 is the last valid
        // column.
        if (s < 0 || s >= m.skinW || t < 0 || t >= m.skinH)
            m.consistent = false;
    }
    for (int i = 0; i < m.numTris; i++) {
        // The first word of a triangle tells front from back, and 0 is counted as back.
        if (c.I32() == 0)
            m.backTris++;
        for (int k = 0; k < 3; k++) {
            int v = c.I32();
            if (v < 0 || v >= m.numVerts)
                m.consistent = false;
        }
    }
    // Reads count poses that belong to one frame. Each has 8 bytes of bounds, a 16-byte name, then
    // 4 bytes per vertex: three packed coordinates and a normal index, which must stay below 162.
    auto pose = [&](int count) {
        for (int i = 0; i < count && !c.bad; i++) {
            c.Skip(8);
            std::string name = c.Str(16);
            if (i == 0)
                m.frameNames.push_back(name);
            for (int v = 0; v < m.numVerts; v++) {
                c.Skip(3);
                if (c.U8() >= 162)
                    m.consistent = false;
            }
            m.poses++;
        }
    };
    for (int f = 0; f < m.numFrames && !c.bad; f++) {
        // The same split as for skins: 0 is a single pose. A group has a count, 8 bytes of bounds
        // for the whole group, the intervals, and then its poses.
        if (c.I32() == 0) {
            m.groupSizes.push_back(1);
            m.groupIntervals.push_back({});
            pose(1);
            continue;
        }
        int n = c.I32();
        c.Skip(8);
        m.groupSizes.push_back(n);
        m.groupIntervals.emplace_back();
        for (int i = 0; i < n; i++)
            m.groupIntervals.back().push_back(c.F32());
        pose(n);
    }
    EXPECT_FALSE(c.bad);
    EXPECT_EQ(b.size(), c.at) << "nothing after the last frame";
    return m;
}

struct Sprite {
    int version = 0, type = 0, width = 0, height = 0;
    // One entry per frame, empty ones included, so its size is also the frame count.
    std::vector<std::vector<float>> frameIntervals; // empty for single frames
    int images = 0;
};

// Follows the model reader's pattern of single frames and groups, and likewise must end exactly at
// the last byte.
Sprite ReadSprite(const Bytes& b)
{
    Sprite s;
    Cursor c{b};
    EXPECT_EQ("ZUSP", c.Str(4));
    s.version = c.I32();
    s.type = c.I32();
    c.F32();
    s.width = c.I32();
    s.height = c.I32();
    int frames = c.I32();
    c.F32();
    c.I32();
    EXPECT_GE(frames, 1);
    // Reads one image: two origin values that are not checked, its size, then its pixels. No image
    // may be larger than the size in the sprite's header.
    auto image = [&]() {
        c.I32();
        c.I32();
        int w = c.I32(), h = c.I32();
        EXPECT_TRUE(w > 0 && h > 0 && w <= s.width && h <= s.height);
        c.Skip(static_cast<size_t>(w) * static_cast<size_t>(h));
        s.images++;
    };
    for (int f = 0; f < frames && !c.bad; f++) {
        if (c.I32() == 0) {
            s.frameIntervals.push_back({});
            image();
            continue;
        }
        int n = c.I32();
        s.frameIntervals.emplace_back();
        for (int i = 0; i < n; i++)
            s.frameIntervals.back().push_back(c.F32());
        // Images come after the complete interval table, not interleaved with it.
        for (int i = 0; i < n; i++)
            image();
    }
    EXPECT_FALSE(c.bad);
    EXPECT_EQ(b.size(), c.at);
    return s;
}

struct Tga {
    int type = 0, width = 0, height = 0, bits = 0;
    std::vector<uint32_t> pixels; // decoded, file order (bottom row first)
    bool runCrossesRow = false;
    bool consumedAll = false;
};

// Decodes the two kinds the sky boxes use, plain (type 2) and run-length packets (any other type
// here). The header is 18 bytes, and the identification field that may follow is skipped by its
// own length.
Tga ReadTga(const Bytes& b)
{
    Tga t;
    Cursor c{b};
    size_t idLength = c.U8();
    EXPECT_EQ(0u, c.U8()) << "no colour map";
    t.type = static_cast<int>(c.U8());
    c.Skip(5 + 4);
    t.width = static_cast<int>(c.U16());
    t.height = static_cast<int>(c.U16());
    t.bits = static_cast<int>(c.U8());
    c.U8();
    c.Skip(idLength);
    const size_t total = static_cast<size_t>(t.width) * static_cast<size_t>(t.height), bpp = static_cast<size_t>(t.bits / 8);
    // Packs the bytes of a pixel with the first in the lowest bits. With 24 bits the stored order
    // blue, green, red gives 0xRRGGBB, and with 32 bits the fourth byte lands on top.
    auto pixel = [&]() {
        uint32_t v = 0;
        for (size_t k = 0; k < bpp; k++)
            v |= c.U8() << (8 * k);
        return v;
    };
    while (t.pixels.size() < total && !c.bad) {
        if (t.type == 2) {
            t.pixels.push_back(pixel());
            continue;
        }
        uint32_t head = c.U8();
        // The low seven bits hold the count less one and the top bit marks a run: 0x83 repeats one
        // pixel 4 times, while 0x03 is followed by 4 separate pixels.
        size_t n = (head & 0x7F) + 1;
        size_t row = t.pixels.size() / static_cast<size_t>(t.width);
        if (head & 0x80) {
            uint32_t v = pixel();
            for (size_t k = 0; k < n; k++)
                t.pixels.push_back(v);
        } else {
            for (size_t k = 0; k < n; k++)
                t.pixels.push_back(pixel());
        }
        // Compares the row of the first pixel with that of the last one. At a width of 64, a run
        // of 4 starting at pixel 62 ends at 65, which is row 1 and not row 0.
        if ((head & 0x80) && (t.pixels.size() - 1) / static_cast<size_t>(t.width) != row)
            t.runCrossesRow = true;
    }
    // A last packet that runs past the picture makes the pixel count exceed total, so it fails
    // here just as leftover bytes or a short file do.
    t.consumedAll = !c.bad && c.at == b.size() && t.pixels.size() == total;
    return t;
}

// ---- the generated game, built once for all tests ----

class GenGame : public ::testing::Test {
protected:
    static fs::path root;
    // Read once and kept in memory, so most tests never touch the disk and are not affected by
    // later generator runs into other folders.
    static std::map<std::string, Bytes> pak0, pak1;
    static std::vector<std::string> pak0Order;
    static gen::GenSummary summary;

    // Only the output folder varies. Stage and asset list are shared by all runs, which is what
    // lets a second run meet the files the first one staged.
    static gen::GenOptions Options(const fs::path& out)
    {
        return gen::GenOptions{(root / "stage").string(), out.string(), (root / "assets.txt").string()};
    }

    static void SetUpTestSuite()
    {
        // The process id keeps test programs running side by side apart, and the removal clears
        // what an earlier process with the same id may have left.
        root = fs::temp_directory_path() / ("ks_gen_game_" + std::to_string(getpid()));
        fs::remove_all(root);
        // A stage as the other tools leave it, and an asset list in every form it may take.
        WriteAll(root / "stage/maps/fixture.bsp", "not really a map");
        WriteAll(root / "stage/progs.dat", "not really a program");
        // The list covers a comment, an empty line, a CR LF ending, leading blanks and a sound
        // with no "sound/" prefix. The first test looks for the resulting names in the pack, so a
        // stray CR or blank would show up there.
        WriteAll(root / "assets.txt",
                 "# precached by the game logic\n"
                 "progs/player.mdl\n"
                 "\n"
                 "progs/thing.mdl\r\n"
                 "progs/v_wand.mdl\n"
                 "progs/glow.spr\n"
                 "sound/misc/extra.wav\n"
                 "  ambience/drone.wav\n");
        summary = gen::Gen_WriteGame(Options(root / "zu1"));
        // Matters when the suite is set up again in one process, as with --gtest_repeat.
        pak0Order.clear();  // ReadPack appends
        pak0 = ReadPack(ReadAll(root / "zu1/pak0.pak"), &pak0Order);
        pak1 = ReadPack(ReadAll(root / "zu1/pak1.pak"));
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    // A missing name fails the test but still returns a valid, empty buffer, so the caller can go
    // on. The reference is to stored data, which is why begin() and end() from two separate calls
    // make one range.
    static const Bytes& File(const std::string& name)
    {
        static const Bytes none;
        auto it = pak0.find(name);
        EXPECT_NE(pak0.end(), it) << name << " missing from pak0.pak";
        return it == pak0.end() ? none : it->second;
    }
};

fs::path GenGame::root;
std::map<std::string, Bytes> GenGame::pak0, GenGame::pak1;
std::vector<std::string> GenGame::pak0Order;
gen::GenSummary GenGame::summary;

TEST_F(GenGame, PackHoldsWhatTheEngineLoadsByName)
{
    const char* const names[] = {
        "gfx.wad", "gfx/palette.lmp", "gfx/colormap.lmp", "gfx/conback.lmp", "gfx/dvplaque.lmp", "gfx/ttl_main.lmp",
        "gfx/mainmenu.lmp", "gfx/ttl_sgl.lmp", "gfx/sp_menu.lmp", "gfx/p_load.lmp", "gfx/p_save.lmp",
        "gfx/p_multi.lmp", "gfx/mp_menu.lmp", "gfx/menuplyr.lmp", "gfx/netmen3.lmp", "gfx/netmen4.lmp",
        "gfx/dim_ipx.lmp", "gfx/dim_tcp.lmp", "gfx/p_option.lmp", "gfx/ttl_cstm.lmp", "gfx/vidmodes.lmp",
        "gfx/ranking.lmp", "gfx/complete.lmp", "gfx/inter.lmp", "gfx/finale.lmp", "gfx/pause.lmp",
        "gfx/loading.lmp", "drevo.rc", "default.cfg", "locs/start.loc", "maps/start.pts",
        "sound/misc/menu1.wav", "sound/misc/menu2.wav", "sound/misc/menu3.wav", "sound/misc/talk.wav",
        "sound/ambience/water1.wav", "sound/ambience/wind2.wav", "sound/wizard/hit.wav", "sound/hknight/hit.wav",
        "sound/weapons/tink1.wav", "sound/weapons/ric1.wav", "sound/weapons/ric2.wav", "sound/weapons/ric3.wav",
        "sound/weapons/r_exp3.wav", "sound/misc/h2ohit1.wav", "sound/demon/dland2.wav", "progs/player.mdl",
        "progs/eyes.mdl", "progs/bolt.mdl", "progs/bolt2.mdl", "progs/bolt3.mdl", "progs/beam.mdl",
        "progs/s_explod.spr", "progs/s_expl.spr", "progs/s_bubble.spr", "progs/gib1.mdl", "progs/gib2.mdl",
        "progs/gib3.mdl", "progs/flame.mdl", "progs/flame2.mdl", "progs/grenade.mdl", "progs/missile.mdl",
        // the asset list, with and without the "sound/" prefix
        "progs/thing.mdl", "progs/v_wand.mdl", "progs/glow.spr", "sound/misc/extra.wav", "sound/ambience/drone.wav",
    };
    for (const char* n : names)
        EXPECT_EQ(1u, pak0.count(n)) << n;
    // The dots are numbered from 1 and the help pages from 0.
    for (int i = 1; i <= 6; i++)
        EXPECT_EQ(1u, pak0.count("gfx/menudot" + std::to_string(i) + ".lmp")) << i;
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(1u, pak0.count("gfx/help" + std::to_string(i) + ".lmp")) << i;
    for (const char* b : {"tl", "ml", "bl", "tm", "mm", "mm2", "bm", "tr", "mr", "br"})
        EXPECT_EQ(1u, pak0.count(std::string("gfx/box_") + b + ".lmp")) << b;

    // Other tools' files are packed as they are; the order is fixed (sorted) and names are
    // lower case, as the case-sensitive search expects.
    EXPECT_EQ("not really a map", std::string(File("maps/fixture.bsp").begin(), File("maps/fixture.bsp").end()));
    EXPECT_EQ(1u, pak0.count("progs.dat"));
    // Uses the order recorded from the directory, since the map's own keys are sorted whatever the
    // pack looks like.
    EXPECT_TRUE(std::is_sorted(pak0Order.begin(), pak0Order.end()));
    for (const std::string& n : pak0Order) {
        EXPECT_EQ(std::string::npos, n.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ\\ ")) << n;
        EXPECT_NE('.', n[0]) << "the stage's own bookkeeping stays out of the pack";
    }
    EXPECT_EQ(pak0Order.size(), summary.pak0Files);
}

TEST_F(GenGame, PatchPackOverridesDefaultConfig)
{
    // Stops here if the file is absent, because pak1[...] below would add an empty entry to the
    // shared map.
    ASSERT_EQ(1u, pak1.count("default.cfg"));
    std::string base(File("default.cfg").begin(), File("default.cfg").end());
    std::string patch(pak1["default.cfg"].begin(), pak1["default.cfg"].end());
    EXPECT_NE(base, patch);
    // The patch hides the base file completely, as the search takes the first match. It therefore
    // has to be a full configuration, not just the lines that differ.
    for (const std::string* s : {&base, &patch}) {
        EXPECT_NE(std::string::npos, s->find("bind \"w\" \"+forward\"\n"));
        EXPECT_NE(std::string::npos, s->find("bind \"`\" \"toggleconsole\"\n"));
        EXPECT_NE(std::string::npos, s->find("\nvolume \"0.7\"\n"));
    }
}

TEST_F(GenGame, StartScriptRunsTheConfigsThenTheCommandLine)
{
    std::string rc(File("drevo.rc").begin(), File("drevo.rc").end());
    std::vector<std::string> commands;
    std::istringstream in(rc);
    // Drops blank and comment lines, so just the commands and their order are compared.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.rfind("//", 0) != 0)
            commands.push_back(line);
    // The order matters: a later script overrides settings of an earlier one, and stuffcmds comes
    // last so the command line wins.
    EXPECT_EQ((std::vector<std::string>{"exec default.cfg", "exec config.cfg", "exec autoexec.cfg", "stuffcmds"}), commands);
}

TEST_F(GenGame, WadHoldsTheFontAndEveryStatusBarPicture)
{
    std::map<std::string, WadLump> wad = ReadWad(File("gfx.wad"));
    ASSERT_EQ(1u, wad.count("conchars"));
    const Bytes& font = wad["conchars"].data;
    ASSERT_EQ(128u * 128u, font.size());
    EXPECT_NE('B', wad["conchars"].type) << "the font is raw, without a picture header";
    // The font is a grid of 16 x 16 glyphs of 8 x 8 pixels. The high four bits of the code give
    // the row and the low four the column: 'A' is 65, so row 4, column 1, starting at byte 4 * 8 *
    // 128 + 8 = 4104.
    for (int code = 0; code < 256; code++) {
        int lit = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                lit += font[static_cast<size_t>((code >> 4) * 8 + y) * 128 + (code & 15) * 8 + x] != 0;
        // Masking off the top bit exempts both blanks, 32 and 160.
        if ((code & 127) != ' ') {
            EXPECT_GT(lit, 0) << "glyph " << code << " is blank";
        }
        // Adding 128 to the code moves down 8 glyph rows, so 'A' at byte 4104 has its twin at
        // 12296.
        if (code == 'A' || code == '0') {
            // The alternate half draws the same shape in another colour.
            int base = (code >> 4) * 8 * 128 + (code & 15) * 8, alt = ((code + 128) >> 4) * 8 * 128 + (code & 15) * 8;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    uint8_t a = font[static_cast<size_t>(base + y * 128 + x)], b = font[static_cast<size_t>(alt + y * 128 + x)];
                    // Unlit pixels must match in both halves; only lit ones are required to differ
                    // in value.
                    EXPECT_EQ(a == 0, b == 0);
                    if (a) {
                        EXPECT_NE(a, b);
                    }
                }
        }
    }

    struct Want {
        std::string name;
        int w, h;
    };
    std::vector<Want> want = {{"disc", 24, 24}, {"backtile", 64, 64}, {"ram", 24, 24}, {"net", 24, 24},
                              {"turtle", 24, 24}, {"sbar", 320, 24}, {"ibar", 320, 24}, {"scorebar", 320, 24},
                              {"num_minus", 24, 24}, {"anum_minus", 24, 24}, {"num_colon", 24, 24},
                              {"num_slash", 24, 24}};
    for (int i = 0; i < 10; i++) {
        want.push_back({"num_" + std::to_string(i), 24, 24});
        want.push_back({"anum_" + std::to_string(i), 24, 24});
    }
    // Each weapon has 7 pictures: inv_, inv2_ and inva1_ to inva5_.
    for (const char* w : {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"}) {
        want.push_back({std::string("inv_") + w, 24, 16});
        want.push_back({std::string("inv2_") + w, 24, 16});
        for (int f = 1; f <= 5; f++)
            want.push_back({"inva" + std::to_string(f) + "_" + w, 24, 16});
    }
    for (const char* n : {"sb_shells", "sb_nails", "sb_rocket", "sb_cells", "sb_armor1", "sb_armor2", "sb_armor3",
                          "face1", "face2", "face3", "face4", "face5", "face_p1", "face_p2", "face_p3", "face_p4",
                          "face_p5", "face_invis", "face_invul2", "face_inv2", "face_quad"})
        want.push_back({n, 24, 24});
    for (const char* n : {"sb_key1", "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad"})
        want.push_back({n, 16, 16});
    for (int i = 1; i <= 4; i++)
        want.push_back({"sb_sigil" + std::to_string(i), 8, 16});
    for (const Want& w : want) {
        auto it = wad.find(w.name);
        // Has to stop the test, because the iterator is dereferenced next.
        ASSERT_NE(wad.end(), it) << w.name;
        EXPECT_EQ('B', it->second.type) << w.name;
        Pic p = ReadPic(it->second.data);
        EXPECT_EQ(w.w, p.w) << w.name;
        EXPECT_EQ(w.h, p.h) << w.name;
    }
    // The mission packs' pictures are there for their switches.
    for (const char* n : {"inv_laser", "inva3_prox", "sb_wsuit", "sb_eshld", "r_invbar1", "r_teambord", "r_ammoplasma"})
        EXPECT_EQ(1u, wad.count(n)) << n;
}

TEST_F(GenGame, PicturesFitWhereTheMenusAndScreensDrawThem)
{
    struct Place {
        std::string name;
        int x, y;
    };
    // Positions in the 320x200 screen; -1 x means centred.
    const std::vector<Place> places = {
        {"gfx/conback.lmp", 0, 0}, {"gfx/dvplaque.lmp", 16, 4}, {"gfx/ttl_main.lmp", -1, 4},
        {"gfx/mainmenu.lmp", 72, 32}, {"gfx/sp_menu.lmp", 72, 32}, {"gfx/mp_menu.lmp", 72, 32},
        {"gfx/netmen3.lmp", 72, 70}, {"gfx/netmen4.lmp", 72, 89}, {"gfx/dim_ipx.lmp", 72, 70},
        {"gfx/dim_tcp.lmp", 72, 89}, {"gfx/menuplyr.lmp", 176, 76}, {"gfx/complete.lmp", 64, 24},
        {"gfx/inter.lmp", 0, 56}, {"gfx/ranking.lmp", -1, 8}, {"gfx/finale.lmp", -1, 16},
        {"gfx/help0.lmp", 0, 0}, {"gfx/help5.lmp", 0, 0}, {"gfx/menudot1.lmp", 54, 112},
        {"gfx/p_option.lmp", -1, 4}, {"gfx/vidmodes.lmp", -1, 4}, {"gfx/pause.lmp", -1, 0},
    };
    for (const Place& pl : places) {
        Pic p = ReadPic(File(pl.name));
        // Centring mirrors the screen's arithmetic: a width of 96 gives x = 112. A picture that is
        // too wide fails one of the two checks below: 322 gives x = -1, while 321 rounds to x = 0
        // and then ends at 321.
        int x = pl.x < 0 ? (320 - p.w) / 2 : pl.x;
        EXPECT_GE(x, 0) << pl.name;
        EXPECT_LE(x + p.w, 320) << pl.name;
        EXPECT_LE(pl.y + p.h, 200) << pl.name;
    }
    Pic conback = ReadPic(File("gfx/conback.lmp"));
    EXPECT_EQ(320, conback.w);
    EXPECT_EQ(200, conback.h);
    for (int i = 0; i < 6; i++) {
        Pic help = ReadPic(File("gfx/help" + std::to_string(i) + ".lmp"));
        EXPECT_TRUE(help.w == 320 && help.h == 200) << i;
    }
    // The setup menu recolours the figure: it must use both player colour rows and fit the
    // 4096-byte copy the renderer keeps.
    Pic player = ReadPic(File("gfx/menuplyr.lmp"));
    EXPECT_LE(player.w * player.h, 4096);
    // True if at least one pixel lies in the range, both ends included.
    auto uses = [&](int lo, int hi) {
        return std::any_of(player.px.begin(), player.px.end(), [&](uint8_t c) { return c >= lo && c <= hi; });
    };
    EXPECT_TRUE(uses(16, 31));
    EXPECT_TRUE(uses(96, 111));
    EXPECT_TRUE(uses(255, 255)) << "transparent around the figure";
    EXPECT_EQ(768u, File("gfx/palette.lmp").size());
    EXPECT_EQ(16384u, File("gfx/colormap.lmp").size());
}

TEST_F(GenGame, SoundsAreMonoPcmAndAmbientOnesLoop)
{
    int count = 0;
    for (const auto& [name, data] : pak0) {
        if (name.rfind("sound/", 0) != 0)
            continue;
        count++;
        Wav w = ReadWav(data);
        EXPECT_EQ(1, w.format) << name;
        EXPECT_EQ(1, w.channels) << name;
        EXPECT_TRUE(w.bits == 8 || w.bits == 16) << name;
        EXPECT_TRUE(w.rate == 11025 || w.rate == 22050) << name;
        ASSERT_GT(w.dataBytes, 0u) << name;
        // Sizes in bytes become sample counts, the unit of the loop values. This works without a
        // channel count because the sounds are mono.
        size_t samples = w.dataBytes / static_cast<size_t>(w.bits / 8);
        bool ambient = name.rfind("sound/ambience/", 0) == 0;
        // Works both ways: an ambient sound must have a loop, and a sound from another folder must
        // not.
        EXPECT_EQ(ambient, w.loopStart >= 0) << name << ": static sounds need a loop";
        if (w.loopStart >= 0) {
            EXPECT_LT(static_cast<size_t>(w.loopStart), samples) << name;
        }
        if (w.loopLength >= 0) {
            // The end may equal the sample count, since it lies one past the last looped sample;
            // the start has to be strictly below it.
            EXPECT_LE(static_cast<size_t>(w.loopStart + w.loopLength), samples) << name;
        }
        if (name.rfind("sound/weapons/", 0) == 0) {
            EXPECT_TRUE(w.rate == 22050 && w.bits == 16) << name;
        }
    }
    // The 15 sounds named in PackHoldsWhatTheEngineLoadsByName plus the 2 from the asset list.
    EXPECT_GE(count, 17);
    // The variants the loader must handle: a loop length from a "mark" list, a cue alone,
    // and an odd-length chunk before the data.
    Wav water = ReadWav(File("sound/ambience/water1.wav"));
    EXPECT_GT(water.loopStart, 0);
    EXPECT_GT(water.loopLength, 0);
    Wav wind = ReadWav(File("sound/ambience/wind2.wav"));
    // The loop starts at the very first sample, so a test for a start above 0 would miss it.
    EXPECT_EQ(0, wind.loopStart);
    EXPECT_EQ(-1, wind.loopLength);
    EXPECT_TRUE(ReadWav(File("sound/misc/talk.wav")).oddChunkBeforeData);
    EXPECT_EQ(8, ReadWav(File("sound/misc/menu1.wav")).bits);
}

TEST_F(GenGame, EveryModelStaysInsideTheLoadersLimits)
{
    int count = 0;
    for (const auto& [name, data] : pak0) {
        // The length is tested first, because size() - 4 would wrap round for a shorter name and
        // compare would throw.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mdl") != 0)
            continue;
        count++;
        // The reader's own checks don't know which file they are in; this adds the name to their
        // failures.
        SCOPED_TRACE(name);
        Model m = ReadModel(data);
        EXPECT_EQ(6, m.version);
        EXPECT_TRUE(m.consistent) << "indices, skin coordinates or normals out of range";
        EXPECT_EQ(0, m.skinW % 4);
        EXPECT_LE(m.skinH, 480);
        EXPECT_LE(m.poses, 256);
        EXPECT_EQ(static_cast<size_t>(m.numFrames), m.groupSizes.size());
        // Intervals are running end times, not durations, so each must be above the one before and
        // the first above 0: 0.1, 0.2, 0.3 passes, while 0.1, 0.1, 0.1 does not. Single frames
        // have an empty list and pass.
        for (const auto& iv : m.groupIntervals)
            for (size_t i = 0; i < iv.size(); i++)
                EXPECT_GT(iv[i], i ? iv[i - 1] : 0.0f);
        for (const auto& iv : m.skinIntervals)
            for (size_t i = 0; i < iv.size(); i++)
                EXPECT_GT(iv[i], i ? iv[i - 1] : 0.0f);
    }
    EXPECT_GE(count, 40);
}

TEST_F(GenGame, PlayerModelHasGroupsSkinGroupAndSeam)
{
    Model m = ReadModel(File("progs/player.mdl"));
    EXPECT_EQ(110, m.numFrames);
    EXPECT_EQ("stand1", m.frameNames.at(0));
    EXPECT_EQ("run1", m.frameNames.at(12));
    EXPECT_EQ("deatha1", m.frameNames.at(30));
    // Frames 0 to 101 are single and 102 to 109 are groups of four, which gives 102 + 32 = 134
    // poses.
    for (int f = 0; f < 110; f++)
        EXPECT_EQ(f >= 102 ? 4 : 1, m.groupSizes.at(static_cast<size_t>(f))) << f;
    EXPECT_EQ(102 + 8 * 4, m.poses);
    // Guards the two indexed reads that follow.
    ASSERT_EQ(2, m.numSkins);
    EXPECT_EQ(2, m.skinGroupSizes[0]);
    EXPECT_EQ(1, m.skinGroupSizes[1]);
    EXPECT_GT(m.seamVerts, 0);
    EXPECT_GT(m.backTris, 0);
    // With the check above, this asks for both front and back triangles.
    EXPECT_LT(m.backTris, m.numTris);
    // Shirt and pants colours, so the renderer's translation recolours players.
    const Bytes& skin = m.skinImages.at(0);
    EXPECT_TRUE(std::any_of(skin.begin(), skin.end(), [](uint8_t c) { return c >= 16 && c <= 31; }));
    EXPECT_TRUE(std::any_of(skin.begin(), skin.end(), [](uint8_t c) { return c >= 96 && c <= 111; }));
}

TEST_F(GenGame, ModelsCarryTheEffectFlags)
{
    // The whole flag word is compared, not a single bit, so an extra flag fails as well.
    const std::pair<const char*, int> flags[] = {
        {"progs/missile.mdl", 1}, {"progs/grenade.mdl", 2}, {"progs/gib1.mdl", 4}, {"progs/medkit.mdl", 8},
        {"progs/thing.mdl", 8},   {"progs/plasma.mdl", 0x10}, {"progs/h_zombie.mdl", 0x20},
        {"progs/spark.mdl", 0x40}, {"progs/ember.mdl", 0x80}, {"progs/player.mdl", 0},
    };
    for (const auto& [name, f] : flags)
        EXPECT_EQ(f, ReadModel(File(name)).flags) << name;
    for (const char* name : {"progs/flame.mdl", "progs/flame2.mdl", "progs/bolt.mdl"}) {
        Model m = ReadModel(File(name));
        for (const Bytes& img : m.skinImages)
            EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](uint8_t c) { return c >= 224; })) << name << " is fullbright";
    }
    Model flame2 = ReadModel(File("progs/flame2.mdl"));
    // One grouped frame is enough; the others may be single.
    EXPECT_TRUE(std::any_of(flame2.groupSizes.begin(), flame2.groupSizes.end(), [](int n) { return n > 1; }));
    Model view = ReadModel(File("progs/v_wand.mdl"));
    // There is one name per frame, so this fixes the frame count at six as well as the order.
    EXPECT_EQ((std::vector<std::string>{"idle", "fire1", "fire2", "fire3", "fire4", "fire5"}), view.frameNames);
}

TEST_F(GenGame, SpritesAndTheirFrameGroups)
{
    for (const char* name : {"progs/s_explod.spr", "progs/s_expl.spr", "progs/s_bubble.spr", "progs/puff.spr",
                             "progs/s_decal.spr", "progs/glow.spr"}) {
        Sprite s = ReadSprite(File(name));
        EXPECT_EQ(1, s.version) << name;
        EXPECT_TRUE(s.type >= 0 && s.type <= 4) << name;
    }
    Sprite group = ReadSprite(File("progs/s_expl.spr"));
    // Exactly one frame, and it is a group. Both size checks must stop the test, since the values
    // are then read by index.
    ASSERT_EQ(1u, group.frameIntervals.size());
    ASSERT_EQ(3u, group.frameIntervals[0].size());
    EXPECT_FLOAT_EQ(0.1f, group.frameIntervals[0][0]);
    EXPECT_FLOAT_EQ(0.2f, group.frameIntervals[0][1]);
    EXPECT_FLOAT_EQ(0.3f, group.frameIntervals[0][2]);
    EXPECT_EQ(3, ReadSprite(File("progs/s_decal.spr")).type);
    // Six frames, counted through their interval lists, which single frames also have.
    EXPECT_EQ(6u, ReadSprite(File("progs/s_explod.spr")).frameIntervals.size());
}

TEST_F(GenGame, SkyBoxFacesDecode)
{
    std::vector<std::vector<uint32_t>> dusk;
    // The two sets cover different paths of a loader: dusk is plain 24-bit, and storm is
    // run-length packed 32-bit with at least one run going over the end of a row.
    for (const char* f : {"rt", "bk", "lf", "ft", "up", "dn"}) {
        Tga plain = ReadTga(File(std::string("gfx/env/dusk") + f + ".tga"));
        EXPECT_EQ(2, plain.type);
        EXPECT_EQ(24, plain.bits);
        EXPECT_TRUE(plain.consumedAll) << f;
        dusk.push_back(plain.pixels);
        Tga rle = ReadTga(File(std::string("gfx/env/storm") + f + ".tga"));
        EXPECT_EQ(10, rle.type);
        EXPECT_EQ(32, rle.bits);
        EXPECT_TRUE(rle.consumedAll) << f;
        EXPECT_TRUE(rle.runCrossesRow) << f;
    }
    // Compares every pair once, 15 for six faces, so that one picture can't stand in for two
    // directions.
    for (size_t i = 0; i < dusk.size(); i++)
        for (size_t j = i + 1; j < dusk.size(); j++)
            EXPECT_NE(dusk[i], dusk[j]) << "faces " << i << " and " << j << " look the same";
}

TEST_F(GenGame, LocationAndPointFilesParse)
{
    std::string loc(File("locs/start.loc").begin(), File("locs/start.loc").end());
    std::istringstream in(loc);
    int boxes = 0;
    for (std::string line; std::getline(in, line);) {
        float v[6];
        int used = 0;
        // %n stores how many characters were consumed and does not add to the result, so 6 means
        // all six numbers were read. The text after them must not be empty. Lines of another form
        // are passed over without a failure.
        if (std::sscanf(line.c_str(), "%f, %f, %f, %f, %f, %f, %n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &used) == 6) {
            boxes++;
            EXPECT_FALSE(line.substr(static_cast<size_t>(used)).empty()) << line;
        }
    }
    EXPECT_GE(boxes, 4);
    std::string pts(File("maps/start.pts").begin(), File("maps/start.pts").end());
    std::istringstream pin(pts);
    int points = 0;
    for (std::string line; std::getline(pin, line);) {
        float x, y, z;
        // Stricter than the loop above: each line has to be a point, so even a blank one fails.
        EXPECT_EQ(3, std::sscanf(line.c_str(), "%f %f %f", &x, &y, &z)) << line;
        points++;
    }
    EXPECT_EQ(20, points);
}

TEST_F(GenGame, LooseFilesAndManifest)
{
    std::string msg;
    {
        Bytes b = ReadAll(root / "zu1/msgrand0.txt");
        msg.assign(b.begin(), b.end());
    }
    EXPECT_NE(std::string::npos, msg.find("\n\n")) << "an empty line";
    EXPECT_NE(std::string::npos, msg.find("\r\n")) << "a line ending in CR LF";
    Bytes iplog = ReadAll(root / "zu1/iplog.dat");
    EXPECT_TRUE(!iplog.empty() && iplog.size() % 20 == 0);

    // Every file of the game directory and every packed file is listed with its size.
    Bytes raw = ReadAll(root / "zu1/manifest.txt");
    std::istringstream in(std::string(raw.begin(), raw.end()));
    std::map<std::string, size_t> listed;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // Fields are name, size and purpose, split by tabs. With no tab at all, a is npos and a +
        // 1 wraps to 0, so the second search also finds nothing and the assertion below reports
        // the line.
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        ASSERT_NE(std::string::npos, b) << line;
        EXPECT_LT(b + 1, line.size()) << "a purpose for " << line;
        listed[line.substr(0, a)] = std::stoul(line.substr(a + 1, b - a - 1));
    }
    for (const auto& e : fs::recursive_directory_iterator(root / "zu1")) {
        std::string n = fs::relative(e.path(), root / "zu1").generic_string();
        // The manifest is left out of the comparison. A name it doesn't list reads as 0 from the
        // map, which differs from the size of any file that has content.
        if (e.is_regular_file() && n != "manifest.txt") {
            EXPECT_EQ(fs::file_size(e.path()), listed[n]) << n;
        }
    }
    // Packed files are listed under the pack's name: default.cfg appears as pak0.pak/default.cfg
    // and again as pak1.pak/default.cfg.
    for (const auto& [name, data] : pak0)
        EXPECT_EQ(data.size(), listed["pak0.pak/" + name]) << name;
    for (const auto& [name, data] : pak1)
        EXPECT_EQ(data.size(), listed["pak1.pak/" + name]) << name;
}

TEST_F(GenGame, SameBytesOnEveryRunAndNothingStale)
{
    // This run starts with a stage already filled by the first one, so the comparison also shows
    // that leftovers there don't change the output.
    gen::Gen_WriteGame(Options(root / "again"));
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root / "zu1"))
        if (e.is_regular_file())
            names.push_back(fs::relative(e.path(), root / "zu1").generic_string());
    // The two packs, msgrand0.txt, iplog.dat and the manifest make five. The check keeps the loop
    // below from passing on an empty list.
    EXPECT_GE(names.size(), 5u);
    for (const std::string& n : names)
        EXPECT_TRUE(ReadAll(root / "zu1" / n) == ReadAll(root / "again" / n)) << n << " differs between runs";

    // Dropping a name from the asset list drops its file from the next pack too.
    WriteAll(root / "assets.txt", "progs/player.mdl\n");
    gen::Gen_WriteGame(Options(root / "fewer"));
    std::map<std::string, Bytes> fewer = ReadPack(ReadAll(root / "fewer/pak0.pak"));
    EXPECT_EQ(0u, fewer.count("progs/thing.mdl"));
    EXPECT_EQ(0u, fewer.count("sound/misc/extra.wav"));
    EXPECT_EQ(1u, fewer.count("maps/fixture.bsp")) << "other tools' files stay";
    // The stage must lose the file too, or the next pack would pick it up as another tool's work.
    EXPECT_FALSE(fs::exists(root / "stage/progs/thing.mdl"));

    // A staged file we did not write ourselves is reported when one of ours replaces it.
    fs::remove(root / "stage" / gen::kStageListName);
    gen::GenSummary s = gen::Gen_WriteGame(Options(root / "fewer"));
    EXPECT_NE(s.replaced.end(), std::find(s.replaced.begin(), s.replaced.end(), "drevo.rc"));
    // The run before wrote the list again, so nothing is foreign any more.
    EXPECT_TRUE(gen::Gen_WriteGame(Options(root / "fewer")).replaced.empty());
}

TEST(GenGameOptions, MissingFoldersOrAssetListAreErrors)
{
    // Default options have no folder names at all.
    EXPECT_THROW(gen::Gen_WriteGame(gen::GenOptions{}), std::runtime_error);
    fs::path tmp = fs::temp_directory_path() / ("ks_gen_opts_" + std::to_string(getpid()));
    // Here both folders are named, so it is the missing asset list that must raise the error.
    EXPECT_THROW(gen::Gen_WriteGame(gen::GenOptions{(tmp / "s").string(), (tmp / "o").string(), (tmp / "none.txt").string()}),
                 std::runtime_error);
    // Clears whatever was created before the error; a path that doesn't exist is not a failure
    // here.
    fs::remove_all(tmp);
}

} // namespace
