// The sound output stand-in: the ring buffer and its play cursor, the wave block queue,
// the one device they share, the tap for other sources, and SDL's headless driver.
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// A frame is 4 bytes, two channels of 16 bits, so the byte counts used with this format are whole
// frames: Play(48) is 12 of them.
constexpr PlatAudioFormat kStereo16{2, 11025, 16};

// Each test runs on the memory device, where sound moves only when the test pulls bytes through
// PlatAudio_MemoryPlay, so cursor positions can be checked exactly. The platform calls take no
// handle and share one state, which is why SetUp and TearDown both put it back.
struct Audio : ::testing::Test {
    void SetUp() override
    {
        // TearDown leaves the faults alone, so a count that a test did not use up is cleared here,
        // before it can fail a call in the next test.
        PlatAudio_SetFaults(PlatAudioFaults{});
        PlatAudio_UseMemoryDevice(true);
    }
    void TearDown() override
    {
        // The tap goes first, so that a callback set by one test is not called for the sound of
        // another.
        PlatAudio_SetTap(nullptr, nullptr);
        PlatAudio_UseMemoryDevice(false);
    }
    // Pulls the given number of bytes and expects all of them to be delivered, even when nothing
    // is playing. The 0xEE fill tells a byte that was never written from silence, which is 0.
    static std::vector<uint8_t> Play(int bytes)
    {
        std::vector<uint8_t> out(size_t(bytes), 0xEE);
        EXPECT_EQ(PlatAudio_MemoryPlay(out.data(), bytes), bytes);
        return out;
    }
    // The position is a byte offset into the secondary ring, not a count of frames.
    static uint32_t Cursor()
    {
        uint32_t c = 0;
        EXPECT_TRUE(PlatDS_GetPlayCursor(PlatRing::Secondary, &c));
        return c;
    }
};

TEST_F(Audio, TheRingIsPlayedAtItsCursorAndWraps)
{
    ASSERT_TRUE(PlatDS_Load());
    ASSERT_EQ(PlatDS_Create(), PlatAudioResult::Ok);
    ASSERT_TRUE(PlatDS_CreateSecondary(kStereo16, 64));
    EXPECT_EQ(PlatDS_RingBytes(PlatRing::Secondary), 64);
    void* data = nullptr;
    int bytes = 0;
    ASSERT_EQ(PlatDS_Lock(PlatRing::Secondary, &data, &bytes), PlatAudioResult::Ok);
    ASSERT_EQ(bytes, 64);
    std::vector<uint8_t> pattern(64);
    // The values run from 1 to 64, so each byte names its own position and none can be taken for
    // silence.
    std::iota(pattern.begin(), pattern.end(), uint8_t(1));
    memcpy(data, pattern.data(), 64);
    PlatDS_Unlock(PlatRing::Secondary);

    // Not started: silence, and the cursor stays.
    EXPECT_EQ(Play(8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(Cursor(), 0u);

    ASSERT_TRUE(PlatDS_Play(PlatRing::Secondary));
    EXPECT_EQ(Play(48), std::vector<uint8_t>(pattern.begin(), pattern.begin() + 48));
    EXPECT_EQ(Cursor(), 48u);
    // The cursor is at 48 and 32 bytes are asked for: the last 16 of the ring come first, then the
    // first 16 again. It ends at (48 + 32) mod 64 = 16.
    std::vector<uint8_t> wrapped(pattern.begin() + 48, pattern.end());
    wrapped.insert(wrapped.end(), pattern.begin(), pattern.begin() + 16);
    EXPECT_EQ(Play(32), wrapped);
    EXPECT_EQ(Cursor(), 16u);

    PlatDS_Stop(PlatRing::Secondary);
    // Both start as true, so the two checks pass only if the call really writes its answers.
    bool playing = true, lost = true;
    ASSERT_TRUE(PlatDS_GetStatus(PlatRing::Secondary, &playing, &lost));
    EXPECT_FALSE(playing);
    EXPECT_FALSE(lost);
    // A stopped ring still delivers bytes, but its cursor stays at 16, where it was.
    Play(8);
    EXPECT_EQ(Cursor(), 16u);

    // One device: the wave queue cannot open while the ring holds it.
    EXPECT_EQ(PlatWave_Open(kStereo16), PlatAudioResult::InUse);
    PlatDS_Release();
    EXPECT_EQ(PlatDS_RingBytes(PlatRing::Secondary), -1);
    // With no device open the count is 0, unlike the silence of a stopped ring. The call is made
    // directly because Play expects the full count.
    EXPECT_EQ(PlatAudio_MemoryPlay(pattern.data(), 8), 0);
}

TEST_F(Audio, WaveBlocksPlayInOrderAndResetDropsThem)
{
    ASSERT_EQ(PlatWave_Open(kStereo16), PlatAudioResult::Ok);
    std::vector<uint8_t> a(16, 0x11), b(16, 0x22);
    PlatWaveBlock ba{a.data(), 16, 0}, bb{b.data(), 16, 0};
    EXPECT_FALSE(PlatWave_Write(&ba));  // not prepared
    ASSERT_TRUE(PlatWave_Prepare(&ba));
    ASSERT_TRUE(PlatWave_Prepare(&bb));
    ASSERT_TRUE(PlatWave_Write(&ba));
    EXPECT_FALSE(PlatWave_Write(&ba));  // already queued
    ASSERT_TRUE(PlatWave_Write(&bb));

    // 24 bytes run over the block boundary: all 16 of the first block, then 8 of the second with
    // no gap between them.
    std::vector<uint8_t> first = Play(24);
    EXPECT_EQ(first, (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}));
    // A block is done once its last byte has been played; the second still has 8 bytes to go.
    EXPECT_TRUE(PlatWave_Done(&ba));
    EXPECT_FALSE(PlatWave_Done(&bb));
    // Reset also marks the dropped block as done, so a caller waiting for it is not left hanging.
    PlatWave_Reset();
    EXPECT_TRUE(PlatWave_Done(&bb));
    EXPECT_EQ(Play(4), std::vector<uint8_t>(4, 0));  // the rest of b was dropped

    // A block played again after it was done.
    ASSERT_TRUE(PlatWave_Write(&ba));
    EXPECT_FALSE(PlatWave_Done(&ba));
    // The block is written again without a second prepare and plays from its first byte.
    EXPECT_EQ(Play(16), a);

    PlatAudioFaults f{};
    // The second block is prepared and no longer queued, so only this fault can make the next
    // write fail.
    f.writeFailures = 1;
    PlatAudio_SetFaults(f);
    EXPECT_FALSE(PlatWave_Write(&bb));
    PlatWave_Close();
    // The single fault is used up by now; this write is refused because the queue is closed.
    EXPECT_FALSE(PlatWave_Write(&bb));
}

TEST_F(Audio, ATapAddsIntoWhatIsPlayed)
{
    ASSERT_EQ(PlatWave_Open(kStereo16), PlatAudioResult::Ok);
    // Four samples are 8 bytes, while 12 are played below. The last two samples are silence, and
    // the tap must reach them too.
    std::vector<int16_t> samples = {100, -100, 2000, 7};
    PlatWaveBlock block{reinterpret_cast<uint8_t*>(samples.data()), 8, 0};
    ASSERT_TRUE(PlatWave_Prepare(&block));
    ASSERT_TRUE(PlatWave_Write(&block));
    // The callback captures nothing, so it cannot reach a local variable, but it can reach a
    // static one. The count is set to 0 by hand because a static keeps its value if the test is
    // run again in the same process.
    static int calls;
    calls = 0;
    PlatAudio_SetTap(
        [](int16_t* s, int count, int channels, int rate, void*) {
            calls++;
            EXPECT_EQ(channels, 2);
            EXPECT_EQ(rate, 11025);
            for (int i = 0; i < count; i++)
                s[i] = int16_t(s[i] + 5);
        },
        nullptr);
    std::vector<int16_t> out(6);
    ASSERT_EQ(PlatAudio_MemoryPlay(reinterpret_cast<uint8_t*>(out.data()), 12), 12);
    // All six values are raised by 5, so the tap's count is in single samples over both channels,
    // not in frames, of which there are only 3.
    EXPECT_EQ(out, (std::vector<int16_t>{105, -95, 2005, 12, 5, 5}));
    EXPECT_EQ(calls, 1);
    PlatWave_Close();
}

TEST_F(Audio, FaultsAndTheInUseQuestion)
{
    PlatAudioFaults f{};
    f.createInUse = 1;
    f.createFailures = 1;
    f.lockLost = 1;
    f.lockFailures = 1;
    f.retryAnswers = 1;
    // Each count is used up by one call. Where two faults apply to the same call, they come in a
    // fixed order: in use before failed for the create, lost before failed for the lock. The third
    // call then succeeds.
    PlatAudio_SetFaults(f);
    EXPECT_EQ(PlatDS_Create(), PlatAudioResult::InUse);
    EXPECT_EQ(PlatDS_Create(), PlatAudioResult::Failed);
    EXPECT_EQ(PlatDS_Create(), PlatAudioResult::Ok);
    ASSERT_TRUE(PlatDS_CreateSecondary(kStereo16, 32));
    void* data;
    int bytes;
    EXPECT_EQ(PlatDS_Lock(PlatRing::Secondary, &data, &bytes), PlatAudioResult::Lost);
    EXPECT_EQ(PlatDS_Lock(PlatRing::Secondary, &data, &bytes), PlatAudioResult::Failed);
    EXPECT_EQ(PlatDS_Lock(PlatRing::Secondary, &data, &bytes), PlatAudioResult::Ok);
    PlatDS_Unlock(PlatRing::Secondary);
    EXPECT_TRUE(PlatAudio_AskRetry("caption", "text"));
    EXPECT_FALSE(PlatAudio_AskRetry("caption", "text"));  // headless: Cancel
    PlatDS_Release();
}

// SDL's headless driver plays in real time: the cursor moves on its own.
TEST_F(Audio, TheHeadlessSdlDriverPlaysTheRing)
{
    PlatAudio_UseMemoryDevice(false);
    // SDL reads this variable when its audio starts, so it has to be set before the device is
    // opened.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(PlatDS_Load());
    ASSERT_EQ(PlatDS_Create(), PlatAudioResult::Ok);
    // At 44100 bytes a second the ring lasts about 1.5 seconds, so a poll every 10 ms sees the
    // cursor well before it wraps.
    ASSERT_TRUE(PlatDS_CreateSecondary(kStereo16, 65536));
    ASSERT_TRUE(PlatDS_Play(PlatRing::Secondary));
    PlatAudioFormat f{};
    ASSERT_TRUE(PlatAudio_DeviceFormat(&f));
    EXPECT_EQ(f.rate, 11025);
    EXPECT_EQ(f.channels, 2);
    uint32_t cursor = 0;
    // Waits at most 200 times 10 ms, about 2 seconds, and stops at the first movement, so a slow
    // machine gets time and a fast one loses none.
    for (int i = 0; i < 200 && cursor == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(PlatDS_GetPlayCursor(PlatRing::Secondary, &cursor));
    }
    EXPECT_GT(cursor, 0u);
    PlatDS_Release();
    EXPECT_FALSE(PlatAudio_DeviceFormat(&f));
    // The variable belongs to the whole process and would otherwise still pick the driver for
    // later tests.
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
