// Sound loading: the WAV reader on good and broken files, the conversion to the output
// speed and width, and loading the generated game's sounds through the cache.
#include "tests/client/test_snd_fixture.h"
#include "tests/support/archive_writers.h"

#include <memory>

namespace {

using namespace sndtest;

// Checks the WAV path from raw bytes to converted samples. Some tests hand built byte vectors
// straight to Wav_ReadInfo and compare the header fields and printed text; the others go through
// S_LoadSound and compare the stored samples with values worked out from the raw file. The sound
// system and one temporary folder are set up for the whole suite, and loadas8bit goes back to 0
// before each test. Load writes a file into that folder and loads it; Raw supplies the untouched
// bytes with their header, from which the expected samples are computed.
struct SoundLoading : ::testing::Test {
    // One folder of test files per program, on the search path, removed at exit.
    static inline std::unique_ptr<TempDir> dir;
    static void SetUpTestSuite()
    {
        StartSound({});
        ASSERT_TRUE(snd_started) << startText;
        // The static folder survives a repeated suite setup, so it joins the search path just
        // once.
        if (!dir) {
            dir = std::make_unique<TempDir>();
            COM_AddGameDirectory(dir->path.string().c_str());
        }
    }
    // Runs before each test, so a test that stops at a failed assertion with the variable at 1
    // does not change the next one.
    void SetUp() override { Cvar_Set("loadas8bit", "0"); }

    // A file of our own below "sound/test/", loaded afresh.
    static SoundCache* Load(sfx_t* sfx, const std::string& name, const std::vector<uint8_t>& bytes)
    {
        WriteFileBytes(dir->path / "sound" / "test" / name, bytes);
        // Sound names leave out the "sound/" folder: the file is written to sound/test/, the name
        // starts at "test/".
        COM_CopyBounded(sfx->name, ("test/" + name).c_str(), sizeof sfx->name);
        // Drops what an earlier call left in the same sfx, so the result comes from the bytes just
        // written.
        if (sfx->cache.data)
            Cache_Free(&sfx->cache);
        return S_LoadSound(sfx);
    }

    // The raw file and what the reader makes of it.
    static std::vector<uint8_t> Raw(const char* name, WavInfo* info)
    {
        std::vector<uint8_t> bytes;
        // The bytes are copied out together with their count, as com_filesize describes the latest
        // load. A file that can't be loaded leaves the vector empty, and the reader then gets size
        // 0.
        if (uint8_t* data = COM_LoadTempFile((std::string("sound/") + name).c_str()))
            bytes.assign(data, data + com_filesize);
        *info = Wav_ReadInfo(name, bytes.data(), int(bytes.size()));
        return bytes;
    }
};

std::vector<uint8_t> Bytes8(int n)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    // The values wrap at 256: index 36 gives 252, index 37 gives 3. As 7 is odd, no value repeats
    // within 256 samples.
    for (int i = 0; i < n; i++)
        v[size_t(i)] = uint8_t(i * 7);
    return v;
}

TEST_F(SoundLoading, ReaderTakesGoodFilesAndRefusesBrokenOnes)
{
    std::vector<uint8_t> data = Bytes8(100);
    std::vector<uint8_t> oddNote(5, 'x');
    // The numbers in info are rate, width, channels, loop start, samples and data offset; message
    // is the whole printed text, empty for a good file.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        WavInfo info;
        const char* message;
    };
    // Offset 44 is 12 bytes of RIFF header, 8 + 16 of fmt and 8 of data header. The 5-byte LIST
    // adds 8 + 5 and a pad byte, giving 58. Samples are data bytes over width, not divided by
    // channels: 100 / 2 = 50 for the stereo file. A mark sets the end: cue 10 + 60 = 70 samples,
    // where the cue alone keeps all 100.
    std::vector<Case> cases = {
        {"plain 8-bit", Wav({{"fmt ", Fmt(1, 11025, 8)}, {"data", data}}), {11025, 1, 1, -1, 100, 44}, ""},
        {"16-bit stereo", Wav({{"fmt ", Fmt(2, 22050, 16)}, {"data", data}}), {22050, 2, 2, -1, 50, 44}, ""},
        {"odd chunk before the data", Wav({{"fmt ", Fmt(1, 11025, 8)}, {"LIST", oddNote}, {"data", data}}),
         {11025, 1, 1, -1, 100, 58}, ""},
        {"cue and mark", Wav({{"fmt ", Fmt(1, 11025, 8)}, {"cue ", Cue(10)}, {"LIST", MarkList(60)}, {"data", data}}),
         {11025, 1, 1, 10, 70, 120}, ""},
        {"cue alone", Wav({{"fmt ", Fmt(1, 11025, 8)}, {"cue ", Cue(10)}, {"data", data}}), {11025, 1, 1, 10, 100, 80},
         ""},
        {"not a RIFF", BytesOf("RIFX    WAVEfmt "), {}, "Missing RIFF/WAVE chunks\n"},
        {"not a WAVE", Wav({{"fmt ", Fmt(1, 11025, 8)}}, "AVI "), {}, "Missing RIFF/WAVE chunks\n"},
        {"cut inside the RIFF header", BytesOf(std::string("RIFF\x04\0\0\0WA", 10)), {}, "Missing RIFF/WAVE chunks\n"},
        {"no fmt", Wav({{"data", data}}), {}, "Missing fmt chunk\n"},
        {"not PCM", Wav({{"fmt ", Fmt(1, 11025, 8, 2)}, {"data", data}}), {}, "Microsoft PCM format only\n"},
        {"no data", Wav({{"fmt ", Fmt(1, 11025, 8)}}), {11025, 1, 1, -1, 0, 0}, "Missing data chunk\n"},
        {"24-bit", Wav({{"fmt ", Fmt(1, 11025, 24)}, {"data", data}}), {}, "test: unsupported sample format\n"},
        {"rate 0", Wav({{"fmt ", Fmt(1, 0, 8)}, {"data", data}}), {}, "test: unsupported sample format\n"},
        {"short fmt", Wav({{"fmt ", std::vector<uint8_t>(6, 1)}}), {}, "test: chunk runs past the end of the file\n"},
        {"data longer than the file", Wav({{"fmt ", Fmt(1, 11025, 8)}, {"data", data, 5000}}), {},
         "test: chunk runs past the end of the file\n"},
        {"cue cut short", Wav({{"fmt ", Fmt(1, 11025, 8)}, {"data", data}, {"cue ", std::vector<uint8_t>(8, 0)}}), {},
         "test: chunk runs past the end of the file\n"},
        // A negative length ends the search: the data behind it is never reached.
        {"negative chunk length",
         Wav({{"fmt ", Fmt(1, 11025, 8)}, {"junk", {1, 2}, int64_t(0x80000000)}, {"data", data}}),
         {11025, 1, 1, -1, 0, 0}, "Missing data chunk\n"},
    };
    for (const Case& c : cases) {
        PrintCapture out;
        WavInfo got = Wav_ReadInfo("test", c.file.data(), int(c.file.size()));
        EXPECT_EQ(out.Text(), c.message) << c.what;
        EXPECT_EQ(std::vector<int>({got.rate, got.width, got.channels, got.loopstart, got.samples, got.dataofs}),
                  std::vector<int>({c.info.rate, c.info.width, c.info.channels, c.info.loopstart, c.info.samples,
                                    c.info.dataofs}))
            << c.what;
    }
    // Every prefix of a good file is read without reaching past it.
    std::vector<uint8_t> good = cases[3].file;
    // This file has the fmt, cue, LIST and data chunks, so the cuts fall inside each kind. Every
    // prefix gets a vector of its own, with none of the remaining bytes behind it.
    for (size_t n = 0; n < good.size(); n++) {
        PrintCapture quiet;
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        WavInfo got = Wav_ReadInfo("test", cut.data(), int(cut.size()));
        // The sum is taken in 64 bits so that a huge sample count can't overflow and pass. A
        // prefix that ends before the data chunk gives 0 + 0.
        EXPECT_LE(int64_t(got.dataofs) + int64_t(got.samples) * got.width, int64_t(n)) << n;
    }
}

TEST_F(SoundLoading, LoopEndBeyondTheDataEndsTheGame)
{
    // Loop end 50 + 51 = 101, one past the 100 samples.
    std::vector<uint8_t> file =
        Wav({{"fmt ", Fmt(1, 11025, 8)}, {"cue ", Cue(50)}, {"LIST", MarkList(51)}, {"data", Bytes8(100)}});
    EXPECT_EQ(HostErrorOf([&] { Wav_ReadInfo("bad.wav", file.data(), int(file.size())); }),
              "Sound bad.wav has a bad loop length");
    // A negative mark puts the end at 50 - 60 = -10, which must be refused as well.
    file = Wav({{"fmt ", Fmt(1, 11025, 8)}, {"cue ", Cue(50)}, {"LIST", MarkList(-60)}, {"data", Bytes8(100)}});
    EXPECT_EQ(HostErrorOf([&] { Wav_ReadInfo("bad.wav", file.data(), int(file.size())); }),
              "Sound bad.wav has a bad loop length");
}

TEST_F(SoundLoading, GeneratedSoundsAreConverted)
{
    // 8-bit at the output speed: copied with 128 taken off.
    WavInfo info;
    std::vector<uint8_t> raw = Raw("misc/menu1.wav", &info);
    // The comparison below holds for this format only: one byte per sample and no change of speed.
    ASSERT_EQ(info.width, 1);
    ASSERT_EQ(info.rate, 11025);
    sfx_t* menu = S_PrecacheSound("misc/menu1.wav");
    auto* sc = static_cast<SoundCache*>(Cache_Lookup(&menu->cache));
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->length, info.samples);
    EXPECT_EQ(sc->loopstart, -1);
    EXPECT_EQ(sc->width, 1);
    for (int i = 0; i < sc->length; i++)
        ASSERT_EQ(int8_t(sc->data[i]), int(raw[size_t(info.dataofs + i)]) - 128) << i;

    // 22050 Hz 16-bit: every second sample.
    raw = Raw("weapons/ric1.wav", &info);
    ASSERT_EQ(info.rate, 22050);
    ASSERT_EQ(info.width, 2);
    sc = S_LoadSound(S_FindName("weapons/ric1.wav"));
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->length, info.samples / 2);
    EXPECT_EQ(sc->speed, 11025);
    for (int i = 0; i < sc->length; i++) {
        int16_t want, got;
        // Output sample i is source sample 2i, at two bytes each: i = 3 reads byte 12. memcpy is
        // used because the data need not be aligned for int16_t.
        memcpy(&want, raw.data() + info.dataofs + 4 * i, 2);
        memcpy(&got, sc->data + 2 * i, 2);
        ASSERT_EQ(got, want) << i;
    }

    // Loop points: a cue with a mark ends the sound at the loop end; a cue alone loops
    // to the end of the data.
    raw = Raw("ambience/water1.wav", &info);
    sc = S_LoadSound(S_FindName("ambience/water1.wav"));
    ASSERT_NE(sc, nullptr);
    // Makes sure the file really has a loop past its start; otherwise the next check could pass on
    // -1, the value for no loop.
    EXPECT_GT(sc->loopstart, 0);
    EXPECT_EQ(sc->loopstart, info.loopstart);
    EXPECT_EQ(sc->length, info.samples);
    raw = Raw("ambience/wind2.wav", &info);
    sc = S_LoadSound(S_FindName("ambience/wind2.wav"));
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->loopstart, 0);
    int32_t dataLength;
    // The four bytes before the data are the chunk's own length field, so the expected length does
    // not rest on the reader's sample count. Halving it turns bytes into 16-bit samples.
    memcpy(&dataLength, raw.data() + info.dataofs - 4, 4);
    EXPECT_EQ(sc->length, dataLength / 2);
}

TEST_F(SoundLoading, EightBitStorageKeepsTheHighBytes)
{
    WavInfo info;
    std::vector<uint8_t> raw = Raw("ambience/wind2.wav", &info);
    sfx_t* wind = S_FindName("ambience/wind2.wav");
    // The sfx entry is shared by name, and another test loads this sound at 16 bits; that data has
    // to go before the 8-bit load.
    if (wind->cache.data)
        Cache_Free(&wind->cache);
    Cvar_Set("loadas8bit", "1");
    SoundCache* sc = S_LoadSound(wind);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->width, 1);
    for (int i = 0; i < sc->length; i++) {
        int16_t s;
        memcpy(&s, raw.data() + info.dataofs + 2 * i, 2);
        // The shift rounds down, not toward zero: 255 gives 0, -1 gives -1 and -300 gives -2.
        ASSERT_EQ(int8_t(sc->data[i]), s >> 8) << i;
    }
    // Evicted data comes back on the next use, converted as now asked.
    Cache_Free(&wind->cache);
    Cvar_Set("loadas8bit", "0");
    sc = S_LoadSound(wind);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->width, 2);
}

TEST_F(SoundLoading, LoopStartIsScaledWithTheRate)
{
    std::vector<uint8_t> samples;
    for (int i = 0; i < 40; i++)
        PutLE(samples, uint32_t(i * 100), 2);
    sfx_t sfx{};
    SoundCache* sc = Load(&sfx, "fast.wav", Wav({{"fmt ", Fmt(1, 22050, 16)}, {"cue ", Cue(7)}, {"data", samples}}));
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->length, 20);
    // Going from 22050 to 11025 halves the cue: 7 / 2, truncated to 3.
    EXPECT_EQ(sc->loopstart, 3);
    int16_t s;
    memcpy(&s, sc->data + 2 * 5, 2);
    // Output sample 5 is source sample 10, written above as 10 x 100.
    EXPECT_EQ(s, 1000);
    // The sfx is a local, so its cached data is released before it goes out of scope.
    Cache_Free(&sfx.cache);
}

TEST_F(SoundLoading, StereoMissingAndBrokenFilesGiveNothing)
{
    sfx_t sfx{};
    {
        PrintCapture out;
        EXPECT_EQ(Load(&sfx, "stereo.wav", Wav({{"fmt ", Fmt(2, 11025, 16)}, {"data", Bytes8(64)}})), nullptr);
        EXPECT_EQ(out.Text(), "test/stereo.wav is a stereo sample\n");
    }
    {
        PrintCapture out;
        // The fmt chunk was read, so the file counts as mono and only the reader's message
        // appears.
        EXPECT_EQ(Load(&sfx, "nodata.wav", Wav({{"fmt ", Fmt(1, 11025, 8)}, {"cue ", Cue(0)}})), nullptr);
        EXPECT_EQ(out.Text(), "Missing data chunk\n");
    }
    {
        PrintCapture out;
        // The data chunk claims 1 << 30 bytes but holds 64. The reader then returns an empty info
        // whose channel count is not 1, which is why the stereo message follows its own.
        EXPECT_EQ(Load(&sfx, "lying.wav", Wav({{"fmt ", Fmt(1, 11025, 8)}, {"data", Bytes8(64), 1 << 30}})), nullptr);
        EXPECT_EQ(out.Text(),
                  "test/lying.wav: chunk runs past the end of the file\ntest/lying.wav is a stereo sample\n");
    }
    {
        PrintCapture out;
        sfx_t missing{};
        COM_CopyBounded(missing.name, "test/none.wav", sizeof missing.name);
        EXPECT_EQ(S_LoadSound(&missing), nullptr);
        EXPECT_EQ(out.Text(), "Couldn't load sound/test/none.wav\n");
    }
    // Load clears earlier data first, so this is the state the lying.wav load left.
    EXPECT_EQ(sfx.cache.data, nullptr);
}

}  // namespace
