// The generated music: loose MP3 files under zu1/music whose frames walk cleanly from the
// first to the last byte, with the same bytes on every run.
#include "tools/gen/gendata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error. WalkMp3 accepts an empty
// buffer as ok with no frames, so callers need a further check, such as a rate above zero.
Bytes ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// `ok` is set only when the walk ends exactly on the last byte; otherwise `error` holds the
// reason. `rate` stays 0 until a first valid frame header has been read.
struct Walk {
    bool ok = false;
    bool id3 = false;
    int frames = 0, rate = 0;
    long samples = 0;
    std::string error;
};

// Skips an ID3v2 tag, then steps over Layer III frame headers until the end of the file.
Walk WalkMp3(const Bytes& b)
{
    Walk w;
    size_t at = 0;
    if (b.size() >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
        w.id3 = true;
        // The tag size is stored as four bytes of 7 bits each and leaves out the 10-byte header.
        // Size bytes 0, 0, 1, 16 give 128 + 16 = 144, so the audio starts at byte 154.
        at = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
    }
    static const int kRates1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kRates2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    // Rows are MPEG 1, 2 and 2.5, columns the two-bit rate index. Index 3 is rejected before the
    // lookup, so three columns are enough.
    static const int kHz[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    while (at < b.size()) {
        // A frame begins with eleven set bits. The length test comes first so that a stray tail of
        // one to three bytes is reported instead of being read past the buffer.
        if (at + 4 > b.size() || b[at] != 0xff || (b[at + 1] & 0xe0) != 0xe0) {
            w.error = "no frame sync at " + std::to_string(at);
            return w;
        }
        const int version = (b[at + 1] >> 3) & 3, layer = (b[at + 1] >> 1) & 3;
        const int bri = b[at + 2] >> 4, sri = (b[at + 2] >> 2) & 3, pad = (b[at + 2] >> 1) & 1;
        const int mode = b[at + 3] >> 6;
        // Version 1 is reserved and layer value 1 means Layer III. Bitrate index 0 states no
        // bitrate to compute a length from, and index 15 would run off the 15-entry tables.
        if (version == 1 || layer != 1 || bri == 0 || bri == 15 || sri == 3) {
            w.error = "bad frame header at " + std::to_string(at);
            return w;
        }
        if (mode != 3) {
            w.error = "not mono at " + std::to_string(at);
            return w;
        }
        const bool mpeg1 = version == 3;
        const int hz = kHz[mpeg1 ? 0 : version == 2 ? 1 : 2][sri];
        if (w.rate != 0 && w.rate != hz) {
            w.error = "sample rate changes at " + std::to_string(at);
            return w;
        }
        w.rate = hz;
        const int kbps = mpeg1 ? kRates1[bri] : kRates2[bri];
        // The length includes the header and is rounded down before padding is added. MPEG 2 at 32
        // kbps and 22050 Hz gives 72 * 32000 / 22050 = 104 bytes, or 105 with the padding bit.
        at += (mpeg1 ? 144 : 72) * kbps * 1000 / hz + pad;
        w.frames++;
        w.samples += mpeg1 ? 1152 : 576;
    }
    w.ok = at == b.size();
    if (!w.ok)
        w.error = "last frame runs past the end";
    return w;
}

// The game is written once for the suite, into a directory named after the process id so that
// parallel test processes do not share it.
class GenMusic : public ::testing::Test {
protected:
    static fs::path root;
    static void SetUpTestSuite()
    {
        root = fs::temp_directory_path() / ("ks_gen_music_" + std::to_string(getpid()));
        fs::remove_all(root);
        gen::Gen_WriteGame(gen::GenOptions{(root / "stage").string(), (root / "zu1").string(), ""});
    }
    static void TearDownTestSuite() { fs::remove_all(root); }
};
fs::path GenMusic::root;

TEST_F(GenMusic, LooseTracksAreWholeMonoMp3sOfTheirLength)
{
    struct Want {
        const char* name;
        double seconds;
    };
    // LAME adds an encoder delay and pads the last frame, a few frames at most.
    for (const Want& t : {Want{"track01.mp3", 3.0}, Want{"track02.mp3", 2.1}, Want{"track03.mp3", 0.5},
                          Want{"my song.mp3", 2.0}}) {
        const fs::path p = root / "zu1/music" / t.name;
        ASSERT_TRUE(fs::is_regular_file(p)) << p;
        Walk w = WalkMp3(ReadAll(p));
        EXPECT_TRUE(w.ok) << t.name << ": " << w.error;
        ASSERT_GT(w.rate, 0) << t.name;
        const double seconds = static_cast<double>(w.samples) / w.rate;
        EXPECT_GE(seconds, t.seconds - 0.01) << t.name;
        // At 22050 Hz a 576-sample frame lasts about 26 ms, so this margin would leave room for
        // five extra frames.
        EXPECT_LE(seconds, t.seconds + 0.15) << t.name;
        EXPECT_EQ(std::string(t.name) == "my song.mp3", w.id3) << t.name;
    }
    // The player never looks inside a pack.
    Bytes manifest = ReadAll(root / "zu1/manifest.txt");
    std::string m(manifest.begin(), manifest.end());
    EXPECT_NE(std::string::npos, m.find("\nmusic/my song.mp3\t"));
    EXPECT_EQ(std::string::npos, m.find("pak0.pak/music/"));
}

TEST_F(GenMusic, SameBytesOnEveryRun)
{
    gen::Gen_WriteGame(gen::GenOptions{(root / "stage").string(), (root / "again").string(), ""});
    int n = 0;
    for (const auto& e : fs::directory_iterator(root / "zu1/music")) {
        n++;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of both files.
        EXPECT_TRUE(ReadAll(e.path()) == ReadAll(root / "again/music" / e.path().filename()))
            << e.path().filename() << " differs between runs";
    }
    // Without the count, an empty music directory would pass the loop unnoticed.
    EXPECT_EQ(4, n);
}

TEST(Mp3Encode, TitleTagOnlyWhenAsked)
{
    // A quarter second of square wave: the sign flips after 25 samples, so the period is 50
    // samples, or 441 Hz.
    std::vector<float> tone(22050 / 4);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = (i / 25) % 2 ? 0.3f : -0.3f;
    Bytes plain = gen::Mp3_Encode(tone, 22050, 32, "");
    Bytes tagged = gen::Mp3_Encode(tone, 22050, 32, "x");
    EXPECT_EQ(plain, gen::Mp3_Encode(tone, 22050, 32, ""));
    EXPECT_FALSE(WalkMp3(plain).id3);
    Walk w = WalkMp3(tagged);
    EXPECT_TRUE(w.ok && w.id3) << w.error;
    // The audio after the tag is the untagged encoding.
    ASSERT_GT(tagged.size(), plain.size());
    // The tag length is not needed here: the comparison is aligned on the ends of both buffers.
    // The size check above keeps the start iterator inside `tagged`.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), tagged.end() - plain.size()));
}

} // namespace
