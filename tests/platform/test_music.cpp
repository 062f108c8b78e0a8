// The music player stand-in: generated MP3 files decoded and mixed into what the memory
// device plays, at the device's rate and channels; run, pause, stop, volume, position,
// the end event and its window message, and files that are missing or no MP3 at all.
#include "platform/music.h"

#include "platform/audio.h"
#include "platform/window/window.h"
#include "tests/support/archive_writers.h"
#include "tests/support/pcm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string MusicFile(const char* name)
{
    const char* bin = getenv("KS_BIN_DIR");
    return std::string(bin ? bin : ".") + "/zu1/music/" + name;
}

struct Music : ::testing::Test {
    void SetUp() override
    {
        PlatAudio_UseMemoryDevice(true);
        ASSERT_TRUE(PlatMusic_Init());
    }
    void TearDown() override
    {
        PlatMusic_SetNotifyMessage(0, 0);
        PlatMusic_Shutdown();
        PlatWave_Close();
        PlatAudio_UseMemoryDevice(false);
        PlatWindowEvent e;
        while (Plat_PollWindowEvent(&e)) {
        }
    }
    static void OpenDevice(int channels, int rate, int bits = 16)
    {
        ASSERT_EQ(PlatWave_Open(PlatAudioFormat{channels, rate, bits}), PlatAudioResult::Ok);
    }
    static std::vector<int16_t> Play(int frames, int channels = 2) { return MemoryPlay16(frames, channels); }
    // A seek decodes from a slightly different decoder state: the last bit may differ.
    static void ExpectSame(const std::vector<int16_t>& got, const std::vector<int16_t>& want)
    {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_NEAR(got[i], want[i], 2) << "at " << i;
    }
    static bool Completed()
    {
        PlatMusicEvent e = PlatMusicEvent::None;
        return PlatMusic_GetEvent(&e) && e == PlatMusicEvent::Complete;
    }
    // Plays blocks until the end event; returns the device frames up to the end of the
    // block in which it came, and keeps every sample played.
    static int PlayToEnd(int channels, std::vector<int16_t>* all = nullptr, int block = 256)
    {
        int frames = 0;
        for (int i = 0; i < 4000; i++) {
            std::vector<int16_t> b = Play(block, channels);
            if (all)
                all->insert(all->end(), b.begin(), b.end());
            frames += block;
            if (Completed())
                return frames;
        }
        ADD_FAILURE() << "no end event";
        return frames;
    }
};

TEST_F(Music, DecodesToTheDeviceRateAndChannelsWithTheRightLength)
{
    struct Case {
        const char* file;
        int channels, rate;
        double seconds;  // of the melody; the encoder adds up to a few frames
    };
    const Case cases[] = {
        {"track03.mp3", 2, 22050, 0.5},   // 22050 Hz mono file
        {"track03.mp3", 1, 11025, 0.5},   // halved
        {"track02.mp3", 2, 22050, 2.1},   // 44100 Hz file
        {"track01.mp3", 2, 44100, 3.0},   // doubled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.rate));
        OpenDevice(c.channels, c.rate);
        ASSERT_EQ(PlatMusic_Open(MusicFile(c.file).c_str()), PlatMusicOpen::Ok);
        EXPECT_EQ(PlatMusic_GetState(), PlatMusicState::Stopped);
        EXPECT_EQ(Rms(Play(512, c.channels)), 0) << "a stopped file plays nothing";
        ASSERT_TRUE(PlatMusic_Run());
        std::vector<int16_t> all;
        int frames = PlayToEnd(c.channels, &all);
        double expected = c.seconds * c.rate;
        EXPECT_GE(frames, expected);
        EXPECT_LE(frames, expected + 0.1 * c.rate);
        EXPECT_GT(Rms(all), 1000) << "not silence";
        for (size_t i = 0; c.channels == 2 && i < all.size(); i += 2)
            ASSERT_EQ(all[i], all[i + 1]) << "a mono file is the same on both sides";
        // Past the end nothing more is mixed, and the end is told once.
        EXPECT_EQ(Rms(Play(512, c.channels)), 0);
        EXPECT_FALSE(Completed());
        EXPECT_EQ(PlatMusic_GetState(), PlatMusicState::Running);
        PlatMusic_Close();
        PlatWave_Close();
    }
}

TEST_F(Music, PauseStopVolumeAndPosition)
{
    OpenDevice(2, 22050);
    ASSERT_EQ(PlatMusic_Open(MusicFile("track01.mp3").c_str()), PlatMusicOpen::Ok);
    ASSERT_TRUE(PlatMusic_Run());
    Play(2048);  // past the first note's attack
    int64_t at = PlatMusic_GetPosition();
    std::vector<int16_t> full = Play(1024);

    // Paused and stopped: silence, and the file waits where it was.
    for (bool pause : {true, false}) {
        ASSERT_TRUE(PlatMusic_SetPosition(at));
        ASSERT_TRUE(pause ? PlatMusic_Pause() : PlatMusic_Stop());
        EXPECT_EQ(Rms(Play(1024)), 0);
        EXPECT_EQ(PlatMusic_GetPosition(), at);
        ASSERT_TRUE(PlatMusic_Run());
        ExpectSame(Play(1024), full);  // goes on where it stopped
    }

    // -602 is half the amplitude; -10000 is silence.
    ASSERT_TRUE(PlatMusic_SetPosition(at));
    PlatMusic_SetVolume(-602);
    std::vector<int16_t> half = Play(1024);
    EXPECT_NEAR(Rms(half) / Rms(full), 0.5, 0.01);
    ASSERT_TRUE(PlatMusic_SetPosition(at));
    PlatMusic_SetVolume(-10000);
    EXPECT_EQ(Rms(Play(1024)), 0);
    PlatMusic_SetVolume(0);

    // Back to the start after the end: it plays as the first time.
    ASSERT_TRUE(PlatMusic_SetPosition(0));
    std::vector<int16_t> first = Play(4096);
    PlayToEnd(2);
    ASSERT_TRUE(PlatMusic_SetPosition(0));
    ExpectSame(Play(4096), first);
}

TEST_F(Music, TheEndIsPostedAsAWindowMessage)
{
    OpenDevice(2, 22050);
    ASSERT_EQ(PlatMusic_Open(MusicFile("track03.mp3").c_str()), PlatMusicOpen::Ok);
    PlatMusic_SetNotifyMessage(1037, 7);
    ASSERT_TRUE(PlatMusic_Run());
    PlatWindowEvent e{};
    EXPECT_FALSE(Plat_PollWindowEvent(&e));
    PlayToEnd(2);
    ASSERT_TRUE(Plat_PollWindowEvent(&e));
    EXPECT_EQ(e.kind, PlatEventKind::Message);
    EXPECT_EQ(e.message, 1037);
    EXPECT_EQ(e.param, 7);
    EXPECT_FALSE(Plat_PollWindowEvent(&e));

    // Without a message set only the event is queued.
    PlatMusic_SetNotifyMessage(0, 0);
    ASSERT_TRUE(PlatMusic_SetPosition(0));
    PlayToEnd(2);
    EXPECT_FALSE(Plat_PollWindowEvent(&e));
}

TEST_F(Music, FilesThatCannotBePlayed)
{
    TempDir dir;
    Bytes mp3 = ReadFileBytes(MusicFile("track01.mp3"));
    WriteFileBytes(dir.path / "text.mp3", BytesOf(std::string(4000, 'x') + "not an mp3 at all"));
    WriteFileBytes(dir.path / "empty.mp3", {});
    WriteFileBytes(dir.path / "half.mp3", Bytes(mp3.begin(), mp3.begin() + long(mp3.size() / 2)));

    // No device open, or only an 8-bit one: nothing to play on.
    EXPECT_EQ(PlatMusic_Open(MusicFile("track01.mp3").c_str()), PlatMusicOpen::NoDevice);
    OpenDevice(2, 22050, 8);
    EXPECT_EQ(PlatMusic_Open(MusicFile("track01.mp3").c_str()), PlatMusicOpen::NoDevice);
    PlatWave_Close();

    OpenDevice(2, 22050);
    struct Case {
        std::string path;
        PlatMusicOpen result;
    };
    const Case cases[] = {
        {(dir.path / "missing.mp3").string(), PlatMusicOpen::NoFile},
        {dir.path.string(), PlatMusicOpen::NotMp3},  // a folder
        {(dir.path / "text.mp3").string(), PlatMusicOpen::NotMp3},
        {(dir.path / "empty.mp3").string(), PlatMusicOpen::NotMp3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PlatMusic_Open(c.path.c_str()), c.result);
        EXPECT_FALSE(PlatMusic_IsOpen());
        EXPECT_FALSE(PlatMusic_Run());
        EXPECT_FALSE(PlatMusic_SetPosition(0));
    }

    // A cut file plays what it has and then ends.
    ASSERT_EQ(PlatMusic_Open((dir.path / "half.mp3").string().c_str()), PlatMusicOpen::Ok);
    ASSERT_TRUE(PlatMusic_Run());
    int frames = PlayToEnd(2);
    EXPECT_GT(frames, 1.3 * 22050);
    EXPECT_LT(frames, 1.7 * 22050);
}

}  // namespace
