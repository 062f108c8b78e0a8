// The CD front end and the MP3 player: the cd and mp3 commands and their messages, CD
// tracks mapped to files, names kept inside the music folders, cd_enabled, bgmvolume,
// looping and the end notice, and files that are missing or no MP3. The music is read back
// from the memory device, where it is mixed into what the sound system plays.
#include "client/audio/cd_audio.h"

#include "client/audio/cd_mp3.h"
#include "platform/music.h"
#include "platform/window/window.h"
#include "tests/client/test_snd_fixture.h"
#include "tests/support/archive_writers.h"
#include "tests/support/pcm.h"

#include <filesystem>

namespace {

using namespace sndtest;

struct CdAudio : ::testing::Test {
    static void SetUpTestSuite()
    {
        StartSound({});
        static bool started = false;
        if (started)
            return;
        started = true;
        cls.state = ca_disconnected;
        ASSERT_EQ(CDAudio_Init(), 0);
    }
    void SetUp() override
    {
        ASSERT_TRUE(snd_started);
        ASSERT_TRUE(PlatAudio_DeviceFormat(&format));
        Cvar_Set("cd_enabled", "1");
        Cvar_Set("bgmvolume", "1");
        developer.value = 1;
    }
    void TearDown() override
    {
        Run("mp3 stop");
        developer.value = 0;
        PlatWindowEvent e;
        while (Plat_PollWindowEvent(&e)) {
        }
    }
    static std::string Run(const char* line)
    {
        PrintCapture out;
        Cmd_ExecuteString(line, src_command);
        return out.Text();
    }
    static std::string PlayTrack(int track, bool looping)
    {
        PrintCapture out;
        CDAudio_Play(track, looping);
        return out.Text();
    }
    static bool Playing() { return PlatMusic_IsOpen() && PlatMusic_GetState() == PlatMusicState::Running; }
    std::vector<int16_t> Play(int frames) const { return MemoryPlay16(frames, format.channels); }
    // Plays until the end notice reaches the window queue, then hands it on as the window
    // procedure does.
    void PlayToNotice() const
    {
        for (int i = 0; i < 2000; i++) {
            Play(256);
            PlatWindowEvent e;
            while (Plat_PollWindowEvent(&e)) {
                if (e.kind == PlatEventKind::Message && e.message == MP3_NOTIFY_MESSAGE) {
                    EXPECT_EQ(CDAudio_MessageHandler(), 0);
                    return;
                }
            }
        }
        ADD_FAILURE() << "no end notice";
    }
    static std::string MusicPath(const std::string& folder, const char* name)
    {
        return folder + "/music/" + name;
    }

    PlatAudioFormat format{};
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(CdAudio, CommandsAndTheirMessages)
{
    const std::string usage =
        " play|stop|pause|resume\n Put MP3s in gamedir/music!!!\n spaces are allowed in file names\n";
    EXPECT_EQ(Run("cd"), "cd" + usage);
    EXPECT_EQ(Run("mp3"), "mp3" + usage);

    // The words after play make one name, with ".mp3" added.
    std::string text = Run("cd play my song");
    EXPECT_EQ(text, "playing " + MusicPath(com_gamedir, "my song.mp3") + "\n");
    EXPECT_TRUE(Playing());
    EXPECT_GT(Rms(Play(4096)), 500);

    EXPECT_EQ(Run("CD PAUSE"), "");
    EXPECT_EQ(PlatMusic_GetState(), PlatMusicState::Paused);
    EXPECT_EQ(Rms(Play(1024)), 0);
    Run("cd Resume");
    EXPECT_TRUE(Playing());
    Run("cd stop");
    EXPECT_FALSE(PlatMusic_IsOpen());

    // mp3 joins all its words, and stops in any case.
    EXPECT_TRUE(Has(Run("mp3 my song"), "my song.mp3"));
    EXPECT_TRUE(Playing());
    Run("mp3 StOp");
    EXPECT_FALSE(PlatMusic_IsOpen());

    EXPECT_EQ(Run("cd eject"), "");
    EXPECT_EQ(Run("cd play no such tune"), "couldn't find no such tune.mp3!!!\n");
    EXPECT_FALSE(PlatMusic_IsOpen());
}

TEST_F(CdAudio, NamesStayInsideTheMusicFolders)
{
    // Each of these names an existing file outside the music folder (or this one by a
    // detour); a server could stuff them into the command buffer.
    const std::string base = std::filesystem::absolute(GameDir()).string();
    const std::string names[] = {
        "../../zu1/music/track01",
        "../music/my song",
        "..",
        base + "/zu1/music/track01",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (const char* command : {"cd play ", "mp3 "}) {
            std::string text = Run((command + name).c_str());
            EXPECT_TRUE(Has(text, "couldn't find")) << text;
            EXPECT_FALSE(PlatMusic_IsOpen());
        }
    }
}

TEST_F(CdAudio, TheGameDirectoryFirstThenTheBaseGame)
{
    const std::string base = std::filesystem::absolute(GameDir()).string() + "/zu1";
    cltest::ScratchGameDir game;
    EXPECT_EQ(Run("cd play my song"), "playing " + MusicPath(base, "my song.mp3") + "\n");
    EXPECT_TRUE(Playing());

    WriteFileBytes(game.dir / "music" / "my song.mp3", ReadFileBytes(MusicPath(base, "track03.mp3")));
    EXPECT_EQ(Run("cd play my song"), "playing " + MusicPath(com_gamedir, "my song.mp3") + "\n");
    EXPECT_TRUE(Playing());
}

TEST_F(CdAudio, TrackNumbersMapToFiles)
{
    struct Case {
        int track;
        const char* file;  // "" plays nothing
        const char* name;  // the track name shown
    };
    const Case cases[] = {
        {2, "track01.mp3", "01"},
        {4, "track03.mp3", "03"},
        {1, "", "00"},
        {0, "", "255"},
        {100, "", "99"},  // no such file, and no complaint
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        Run("cd stop");
        std::string text = PlayTrack(c.track, true);
        std::string expected = std::string("Track name is ") + c.name + "\n";
        if (c.file[0])
            expected += "playing " + MusicPath(com_gamedir, c.file) + "\n";
        EXPECT_EQ(text, expected);
        EXPECT_EQ(PlatMusic_IsOpen(), c.file[0] != 0);
    }
}

TEST_F(CdAudio, EnablingAndDisabling)
{
    Cvar_Set("cd_enabled", "2");
    EXPECT_STREQ(cd_enabled.string, "1");
    EXPECT_EQ(CDAudio_IsEnabled(), 1);

    PlayTrack(2, true);
    ASSERT_TRUE(Playing());
    PrintCapture out;
    Cvar_Set("cd_enabled", "0");
    EXPECT_TRUE(Has(out.Text(), "CDAudio has been turned off.\n")) << out.Text();
    EXPECT_FALSE(PlatMusic_IsOpen()) << "looping music stops";
    EXPECT_EQ(CDAudio_IsEnabled(), 0);
    Cvar_Set("cd_enabled", "0.0");
    EXPECT_TRUE(Has(out.Text(), "CDAudio is already off\n"));

    // Disabled: tracks do nothing; the commands still play, and a new name never leaves
    // the old music playing out of reach.
    EXPECT_EQ(PlayTrack(2, true), "Track name is 01\n");
    EXPECT_FALSE(PlatMusic_IsOpen());
    Run("mp3 my song");
    EXPECT_TRUE(Playing());
    Run("cd play missing");
    EXPECT_FALSE(PlatMusic_IsOpen());

    PrintCapture on;
    Cvar_Set("cd_enabled", "1");
    EXPECT_TRUE(Has(on.Text(), "MP3 enabled: Music on next map change\n")) << on.Text();
    EXPECT_EQ(CDAudio_IsEnabled(), 1);
    EXPECT_FALSE(PlatMusic_IsOpen());
}

TEST_F(CdAudio, LoopingRestartsAndTheEndReleases)
{
    PlayTrack(4, true);  // a half-second tone
    ASSERT_TRUE(Playing());
    for (int round = 0; round < 2; round++) {
        PlayToNotice();
        EXPECT_TRUE(Playing());
        EXPECT_GT(Rms(Play(1024)), 500) << "from the start again";
    }

    PlayTrack(4, false);
    PlayToNotice();
    EXPECT_FALSE(PlatMusic_IsOpen());
    EXPECT_EQ(Rms(Play(1024)), 0);

    // The commands always loop.
    Run("cd play track03");
    PlayToNotice();
    EXPECT_TRUE(Playing());
}

TEST_F(CdAudio, BgmVolumeSteps)
{
    PlayTrack(2, true);
    Play(2048);  // past the first note's attack
    int64_t at = PlatMusic_GetPosition();
    std::vector<int16_t> full = Play(2048);

    ASSERT_TRUE(PlatMusic_SetPosition(at));
    Cvar_Set("bgmvolume", "0.55");  // step 5: -6.02 dB
    EXPECT_NEAR(Rms(Play(2048)) / Rms(full), 0.5, 0.02);

    Cvar_Set("bgmvolume", "0");
    EXPECT_EQ(Rms(Play(2048)), 0);
    // A new track keeps the volume.
    PlayTrack(3, true);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(Rms(Play(2048)), 0);
    Cvar_Set("bgmvolume", "1");
    EXPECT_GT(Rms(Play(2048)), 500);
}

TEST_F(CdAudio, MissingAndCorruptFiles)
{
    cltest::ScratchGameDir game;
    WriteFileBytes(game.dir / "music" / "bad.mp3", BytesOf(std::string(3000, 'z')));
    Bytes good = ReadFileBytes(MusicPath(com_basedir + std::string("/zu1"), "track01.mp3"));
    WriteFileBytes(game.dir / "music" / "cut.mp3", Bytes(good.begin(), good.begin() + long(good.size() / 3)));

    std::string text = Run("cd play bad");
    EXPECT_TRUE(Has(text, MusicPath(com_gamedir, "bad.mp3") + " is not a playable MP3 file\n")) << text;
    EXPECT_FALSE(PlatMusic_IsOpen());
    // As a track it is told to developers only.
    WriteFileBytes(game.dir / "music" / "track05.mp3", BytesOf("ID3"));
    developer.value = 0;
    EXPECT_EQ(PlayTrack(6, true), "");
    EXPECT_FALSE(PlatMusic_IsOpen());
    EXPECT_EQ(Run("cd play missing"), "couldn't find missing.mp3!!!\n");

    // A cut file plays what there is, then starts over.
    Run("cd play cut");
    ASSERT_TRUE(Playing());
    PlayToNotice();
    EXPECT_TRUE(Playing());
}

}  // namespace
