// The mixer: chunked painting, one-shot and looping channels, the 8-bit and 16-bit
// painters, master volume and clamping, the ring's wrap, and the generic transfer.
// The wave output is used, whose ring the mixer writes without locking.
#include "tests/client/test_snd_fixture.h"

#include <algorithm>

namespace {

using namespace sndtest;

struct Mixer : ::testing::Test {
    static void SetUpTestSuite() { StartSound({"-wavonly"}); }
    void SetUp() override
    {
        ASSERT_TRUE(snd_started) << startText;
        ASSERT_NE(shm->buffer, nullptr);
        S_StopAllSounds(true);
        snd_paintedtime = 0;
        Cvar_Set("volume", "1");
    }
    void TearDown() override { Cvar_Set("volume", "0.7"); }

    // The value written for pair t (side 0 left, 1 right).
    static int Ring(int t, int side)
    {
        int half = shm->samples / 2;
        return reinterpret_cast<int16_t*>(shm->buffer)[2 * (t & (half - 1)) + side];
    }
    static std::vector<int> Left(int from, int to)
    {
        std::vector<int> v;
        for (int t = from; t < to; t++)
            v.push_back(Ring(t, 0));
        return v;
    }
};

TEST_F(Mixer, LongWindowsArePaintedInChunksAndOneShotsEnd)
{
    TestSound ramp("test/ramp.wav");
    std::vector<int16_t> samples(1300);
    for (int i = 0; i < 1300; i++)
        samples[size_t(i)] = int16_t(i);
    ramp.Set16(samples);
    SoundChannel* ch = Play(FIRST_DYNAMIC_CHANNEL, &ramp.sfx, 256, 128);

    S_PaintChannels(1500);
    EXPECT_EQ(snd_paintedtime, 1500);
    for (int t = 0; t < 1500; t++) {
        ASSERT_EQ(Ring(t, 0), t < 1300 ? t : 0) << t;
        ASSERT_EQ(Ring(t, 1), t < 1300 ? t >> 1 : 0) << t;
    }
    EXPECT_EQ(ch->sfx, nullptr);
}

TEST_F(Mixer, LoopsRestartInsideTheChunk)
{
    TestSound loop("test/loop.wav");
    loop.Set16({10, 20, 30, 40, 50, 60}, 2);
    SoundChannel* ch = Play(FIRST_STATIC_CHANNEL, &loop.sfx, 256, 256);
    S_PaintChannels(14);
    EXPECT_EQ(Left(0, 14), (std::vector<int>{10, 20, 30, 40, 50, 60, 30, 40, 50, 60, 30, 40, 50, 60}));
    EXPECT_EQ(ch->sfx, &loop.sfx);
    EXPECT_EQ(ch->end, 18);  // restarted at once at the end of the window
    EXPECT_EQ(ch->pos, 2);
    // Across the next chunk boundary it goes on where it was.
    S_PaintChannels(600);
    EXPECT_EQ(Left(598, 600), (std::vector<int>{30, 40}));

    // A loop start at the end of the data would never end a chunk: the sound stops.
    loop.Set16({10, 20}, 2);
    ch = Play(FIRST_STATIC_CHANNEL, &loop.sfx, 256, 256);
    S_PaintChannels(610);
    EXPECT_EQ(Left(600, 604), (std::vector<int>{10, 20, 0, 0}));
    EXPECT_EQ(ch->sfx, nullptr);
}

TEST_F(Mixer, LoudChannelsAreClampedNotWrapped)
{
    TestSound up("test/up.wav"), down("test/down.wav");
    up.Set16(std::vector<int16_t>(8, 30000));
    down.Set16(std::vector<int16_t>(8, -30000));
    Play(FIRST_DYNAMIC_CHANNEL, &up.sfx, 255, 0);
    Play(FIRST_DYNAMIC_CHANNEL + 1, &up.sfx, 255, 0);
    Play(FIRST_DYNAMIC_CHANNEL + 2, &down.sfx, 0, 255);
    Play(FIRST_DYNAMIC_CHANNEL + 3, &down.sfx, 0, 255);
    S_PaintChannels(8);
    EXPECT_EQ(Ring(3, 0), 32767);
    EXPECT_EQ(Ring(3, 1), -32768);

    // The master volume scales after the sum: 0.7 is 179/256.
    S_StopAllSounds(true);
    Cvar_Set("volume", "0.7");
    up.Set16(std::vector<int16_t>(8, 1000));
    Play(FIRST_DYNAMIC_CHANNEL, &up.sfx, 256, 256);
    S_PaintChannels(16);
    EXPECT_EQ(Ring(10, 0), (1000 * 179) >> 8);

    // Volume 0: silence, but the time goes on.
    Cvar_Set("volume", "0");
    Play(FIRST_DYNAMIC_CHANNEL, &up.sfx, 256, 256);
    S_PaintChannels(24);
    EXPECT_EQ(snd_paintedtime, 24);
    EXPECT_EQ(Left(16, 24), std::vector<int>(8, 0));
}

TEST_F(Mixer, EightBitSoundsUseTheScaleTable)
{
    TestSound s8("test/s8.wav");
    s8.Set8({100, -100, 1, 0});
    struct Case {
        int vol;
        int stored;   // the channel volume after painting
        int first;    // the value of sample 100
    };
    const Case cases[] = {{7, 7, 0}, {8, 8, 800}, {255, 255, 24800}, {600, 255, 24800}};
    for (const Case& c : cases) {
        S_StopAllSounds(true);
        snd_paintedtime = 0;
        SoundChannel* ch = Play(FIRST_DYNAMIC_CHANNEL, &s8.sfx, c.vol, c.vol);
        S_PaintChannels(4);
        EXPECT_EQ(ch->leftvol, c.stored) << c.vol;
        EXPECT_EQ(Ring(0, 0), c.first) << c.vol;
        EXPECT_EQ(Ring(1, 1), -c.first) << c.vol;
    }
}

TEST_F(Mixer, TheRingWrapsToItsStart)
{
    TestSound s("test/wrap.wav");
    s.Set16({1, 2, 3, 4, 5, 6});
    int half = shm->samples / 2;
    snd_paintedtime = 3 * half - 3;  // three pairs before the end of the ring
    Play(FIRST_DYNAMIC_CHANNEL, &s.sfx, 256, 256);
    S_PaintChannels(3 * half + 3);
    EXPECT_EQ(Left(half - 3, half), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Left(0, 3), (std::vector<int>{4, 5, 6}));
}

TEST_F(Mixer, OtherOutputFormatsUseTheGenericTransfer)
{
    TestSound s("test/mono.wav");
    s.Set16({1000, -1000, 30000, 5});
    DmaBuffer* saved = shm;
    struct Case {
        int bits;
        std::vector<int> ring;  // 8 samples, painted from time 7 (wrapping after 1)
    };
    const Case cases[] = {
        {16, {-1000, 30000, 5, 0, 0, 0, 0, 1000}},
        {8, {128 - 4, 128 + 117, 128, 0, 0, 0, 0, 128 + 3}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> memory(16, 0);
        DmaBuffer mono{1, 1, 0, 1, 8, 1, 0, c.bits, 11025, memory.data()};
        shm = &mono;
        S_StopAllSounds(false);
        snd_paintedtime = 7;
        Play(FIRST_DYNAMIC_CHANNEL, &s.sfx, 256, 0);
        S_PaintChannels(11);
        std::vector<int> got;
        for (int i = 0; i < 8; i++)
            got.push_back(c.bits == 16 ? reinterpret_cast<int16_t*>(memory.data())[i] : memory[size_t(i)]);
        shm = saved;
        EXPECT_EQ(got, c.ring) << c.bits;
    }
}

TEST_F(Mixer, EvictedSoundsAreReloadedWhilePainting)
{
    sfx_t* sfx = S_PrecacheSound("misc/menu1.wav");
    SoundChannel* ch = Play(FIRST_DYNAMIC_CHANNEL, sfx, 256, 256);
    Cache_Free(&sfx->cache);
    S_PaintChannels(200);
    ASSERT_NE(sfx->cache.data, nullptr);
    EXPECT_EQ(ch->pos, 200);
    std::vector<int> left = Left(0, 200);
    EXPECT_NE(std::count(left.begin(), left.end(), 0), 200);
}

}  // namespace
