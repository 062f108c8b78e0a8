// Sound output: opening the ring buffer device or the wave queue, what the device then
// plays, the play position and its wrap, blocking, the "device in use" question, failed
// devices, failed locks, and the -nosound and -simsound switches. Each test starts the
// sound system from scratch with its own switches.
#include "tests/client/test_snd_fixture.h"

namespace {

using namespace sndtest;

struct SoundOutput : ::testing::Test {
    void SetUp() override { PlatAudio_SetFaults(PlatAudioFaults{}); }
    void TearDown() override
    {
        PlatAudio_SetFaults(PlatAudioFaults{});
        S_Shutdown();
        SetArgs({});
    }
    static void Start(const std::vector<std::string>& args, const PlatAudioFaults& faults = {})
    {
        RestartBase(args);
        PlatAudio_SetFaults(faults);
        countsAtStart = PlatAudio_Counts();
        InitSound();
        RememberVariableTexts();
    }
    // What the device layer counted since Start.
    static inline PlatAudioCounts countsAtStart;
    static PlatAudioCounts Counts()
    {
        PlatAudioCounts now = PlatAudio_Counts();
        return {now.dsCreates - countsAtStart.dsCreates, now.waveOpens - countsAtStart.waveOpens,
                now.waveResets - countsAtStart.waveResets, now.questions - countsAtStart.questions};
    }
    static std::string Run(const char* line)
    {
        PrintCapture out;
        Cmd_ExecuteString(line, src_command);
        return out.Text();
    }
    static std::string Update()
    {
        static const Vec3 zero = {0, 0, 0};
        PrintCapture out;
        S_Update(zero, zero, zero, zero);
        return out.Text();
    }
    // What the device plays next, as 16-bit values.
    static std::vector<int16_t> Play(int frames)
    {
        std::vector<int16_t> out(size_t(frames) * 2);
        EXPECT_EQ(PlatAudio_MemoryPlay(reinterpret_cast<uint8_t*>(out.data()), frames * 4), frames * 4);
        return out;
    }
    // The left values the mixer makes of menu1 at full channel volume and volume 0.7.
    static std::vector<int16_t> ExpectedMenu1(int frames)
    {
        auto* sc = static_cast<SoundCache*>(Cache_Lookup(&S_FindName("misc/menu1.wav")->cache));
        std::vector<int16_t> v;
        for (int i = 0; i < frames; i++)
            v.push_back(int16_t((int8_t(sc->data[i]) * 31 * 8 * 179) >> 8));
        return v;
    }
    static std::vector<int16_t> LeftOf(const std::vector<int16_t>& stereo)
    {
        std::vector<int16_t> v;
        for (size_t i = 0; i < stereo.size(); i += 2)
            v.push_back(stereo[i]);
        return v;
    }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(SoundOutput, TheRingBufferDeviceFirstAndWhatItPlays)
{
    Start({});
    ASSERT_TRUE(snd_started) << startText;
    EXPECT_TRUE(Has(startText,
                    "\nSound Initialization\nSet primary sound buffer format: yes\nUsing secondary sound buffer\n"
                    "   2 channel(s)\n   16 bits/sample\n   11025 bytes/sec\nDirectSound initialized\n"
                    "Sound sampling rate: 11025 Hz\n"))
        << startText;
    EXPECT_EQ(Counts().waveOpens, 0);
    EXPECT_EQ(shm->buffer, nullptr);
    EXPECT_EQ(shm->samples, 32768);

    S_LocalSound("misc/menu1.wav");
    Update();
    // Mixed ahead of the play position: the device plays exactly the mix.
    EXPECT_EQ(snd_paintedtime, int(0.1f * 11025));
    EXPECT_EQ(LeftOf(Play(300)), ExpectedMenu1(300));
    Update();
    EXPECT_EQ(snd_soundtime, 300);
    EXPECT_EQ(SNDDMA_GetPosition(), 600);
}

TEST_F(SoundOutput, ThePlayPositionWrapsAndTheTimeGoesOn)
{
    Start({});
    ASSERT_TRUE(snd_started);
    int full = shm->samples / 2;
    Play(full - 1);
    S_UpdateSoundTime();
    EXPECT_EQ(SNDDMA_GetPosition(), shm->samples - 2);
    EXPECT_EQ(snd_soundtime, full - 1);
    Play(2);
    S_UpdateSoundTime();
    EXPECT_EQ(SNDDMA_GetPosition(), 2);
    EXPECT_EQ(snd_soundtime, full + 1);

    // Far from the 32-bit limit the times start over at the next wrap, with no sound left.
    S_LocalSound("misc/menu1.wav");
    snd_paintedtime = 0x40000001;
    Play(full - 1);
    S_UpdateSoundTime();
    EXPECT_EQ(snd_paintedtime, full);
    EXPECT_EQ(snd_soundtime, 0);
    EXPECT_EQ(snd_channels[FIRST_DYNAMIC_CHANNEL].sfx, nullptr);
}

TEST_F(SoundOutput, WaveOnlyFeedsBlocksAndCanBeBlocked)
{
    Start({"-wavonly"});
    ASSERT_TRUE(snd_started) << startText;
    EXPECT_TRUE(Has(startText, "Wave sound initialized\n")) << startText;
    EXPECT_EQ(Counts().dsCreates, 0);
    ASSERT_NE(shm->buffer, nullptr);

    S_LocalSound("misc/menu1.wav");
    Update();
    EXPECT_EQ(SNDDMA_GetPosition(), 8 * 512);  // eight 1 KB blocks in flight
    EXPECT_EQ(LeftOf(Play(256)), ExpectedMenu1(256));
    Update();
    EXPECT_EQ(SNDDMA_GetPosition(), 9 * 512);  // the played block was replaced

    // Blocked twice, unblocked once: still blocked, and the device was reset once.
    int resets = Counts().waveResets;
    S_BlockSound();
    S_BlockSound();
    S_UnblockSound();
    EXPECT_EQ(Counts().waveResets, resets + 1);
    int painted = snd_paintedtime;
    Play(1024);
    Update();
    EXPECT_EQ(snd_paintedtime, painted);
    S_UnblockSound();
    Update();
    EXPECT_GT(snd_paintedtime, painted);
}

TEST_F(SoundOutput, OnlyARealOverrunIsReported)
{
    Start({"-wavonly"});
    ASSERT_TRUE(snd_started) << startText;
    Cvar_Set("developer", "1");  // after the start, which sets every variable back
    EXPECT_FALSE(Has(Update(), "Sound overrun")) << "the first blocks are queued, nothing overran";
    // Every block played and none queued since: the device ran dry.
    Play(8 * 256);
    std::string text = Update();
    EXPECT_TRUE(Has(text, "Sound overrun\n")) << text;
    Cvar_Set("developer", "0");
}

TEST_F(SoundOutput, DeviceInUseAndCancelled)
{
    // No sound at all, and no wave attempt.
    PlatAudioFaults inUse{};
    inUse.createInUse = 1;
    Start({}, inUse);
    EXPECT_FALSE(snd_started);
    EXPECT_TRUE(Has(startText, "DirectSoundCreate failure hardware already in use\nDirectSound failed to init\n"))
        << startText;
    EXPECT_FALSE(Has(startText, "Wave")) << startText;
    EXPECT_EQ(Counts().waveOpens, 0);
    EXPECT_EQ(Counts().questions, 1);
    EXPECT_EQ(Run("soundinfo"), "sound system not started\n");
}

TEST_F(SoundOutput, DeviceInUseAndRetried)
{
    PlatAudioFaults inUse{};
    inUse.createInUse = 2;
    inUse.retryAnswers = 2;
    Start({}, inUse);
    EXPECT_TRUE(snd_started) << startText;
    EXPECT_EQ(Counts().questions, 2);
    EXPECT_TRUE(Has(startText, "DirectSound initialized\n")) << startText;
}

TEST_F(SoundOutput, NoDeviceLeavesTheEngineRunningSilently)
{
    PlatAudioFaults none{};
    none.createFailures = 1;
    none.waveOpenFailures = 1;
    Start({}, none);
    EXPECT_FALSE(snd_started);
    EXPECT_TRUE(Has(startText, "DirectSound create failed\nDirectSound failed to init\nwaveOutOpen failed\nWave sound failed to init\n"))
        << startText;
    EXPECT_EQ(Run("soundinfo"), "sound system not started\n");
    EXPECT_EQ(S_PrecacheSound("misc/menu1.wav"), nullptr);
    S_LocalSound("misc/menu1.wav");
    S_StaticSound(nullptr, listener_origin, 255, 1);
    EXPECT_EQ(Update(), "");
    S_ExtraUpdate();
    S_StopAllSounds(true);
    S_ClearBuffer();
    S_Shutdown();
}

TEST_F(SoundOutput, FailedLocksRestartTheDevice)
{
    Start({});
    ASSERT_TRUE(snd_started);
    S_LocalSound("misc/menu1.wav");

    PlatAudioFaults f{};
    f.lockLost = 50;  // a lost ring that comes back within the retries
    PlatAudio_SetFaults(f);
    EXPECT_EQ(Update(), "");
    EXPECT_GT(snd_paintedtime, 0);

    int creates = Counts().dsCreates;
    f = PlatAudioFaults{};
    f.lockFailures = 1;
    PlatAudio_SetFaults(f);
    Play(2000);
    std::string text = Update();
    EXPECT_TRUE(Has(text, "S_TransferStereo16: DS::Lock Sound Buffer Failed\n")) << text;
    EXPECT_FALSE(Has(text, "DirectSound initialized")) << text;  // restarts print failures only
    EXPECT_TRUE(snd_started);
    EXPECT_EQ(Counts().dsCreates, creates + 1);
    EXPECT_EQ(Counts().waveOpens, 0);

    f = PlatAudioFaults{};
    f.lockLost = 10001;
    PlatAudio_SetFaults(f);
    Play(3000);  // the restarted device's position is past what was painted
    text = Update();
    EXPECT_TRUE(Has(text, "S_TransferStereo16: DS: couldn't restore buffer\n")) << text;
    EXPECT_TRUE(snd_started);

    // Clearing the ring gives up the device on a failed lock.
    f = PlatAudioFaults{};
    f.lockFailures = 1;
    PlatAudio_SetFaults(f);
    PrintCapture out;
    S_ClearBuffer();
    EXPECT_EQ(out.Text(), "S_ClearBuffer: DS::Lock Sound Buffer Failed\n");
    EXPECT_FALSE(snd_started);
}

TEST_F(SoundOutput, NoSoundSwitch)
{
    Start({"-nosound"});
    EXPECT_EQ(startText, "");
    EXPECT_FALSE(snd_initialized);
    EXPECT_FALSE(snd_started);
    EXPECT_EQ(S_PrecacheSound("misc/menu1.wav"), nullptr);
    EXPECT_EQ(Counts().dsCreates + Counts().waveOpens, 0);
    EXPECT_EQ(Update(), "");
}

TEST_F(SoundOutput, SimulatedOutputMixesIntoMemory)
{
    Start({"-simsound"});
    ASSERT_TRUE(snd_started);
    EXPECT_TRUE(Has(startText, "Sound sampling rate: 22050 Hz\n")) << startText;
    EXPECT_EQ(Counts().dsCreates + Counts().waveOpens, 0);
    ASSERT_NE(shm->buffer, nullptr);
    EXPECT_EQ(shm->samples, 32768);
    S_LocalSound("misc/menu1.wav");
    Update();
    EXPECT_EQ(snd_paintedtime, int(0.1f * 22050));
    auto* ring = reinterpret_cast<int16_t*>(shm->buffer);
    EXPECT_NE(std::vector<int16_t>(ring, ring + 400), std::vector<int16_t>(400, 0));
}

}  // namespace
