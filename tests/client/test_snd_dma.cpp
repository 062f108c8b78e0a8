// The sound system: the effect table, channel picking, spatialising, starting and static
// sounds, merging, ambient sounds and the console commands.
#include "tests/client/test_snd_fixture.h"

#include "core/random.h"

namespace {

using namespace sndtest;

struct SoundSystem : ::testing::Test {
    // A fresh sound system each time: the effect table, which only grows, starts empty.
    void SetUp() override
    {
        RestartSound({});
        ASSERT_TRUE(snd_started) << startText;
        cl.viewentity = 1;
        Vec_Clear(listener_origin);
        Vec3 right = {0, -1, 0};
        Vec_Copy(right, listener_right);
        host_clock.frametime = 0.1;
    }
    void TearDown() override { S_Shutdown(); }
    static std::string Run(const char* line)
    {
        PrintCapture out;
        Cmd_ExecuteString(line, src_command);
        return out.Text();
    }
};

TEST_F(SoundSystem, EffectNamesAreCheckedAndKept)
{
    std::string ok(63, 'a');
    sfx_t* a = S_FindName(ok.c_str());
    EXPECT_EQ(S_FindName(ok.c_str()), a);
    EXPECT_NE(S_FindName("misc/Menu1.wav"), S_FindName("misc/menu1.wav"));  // case counts
    std::string tooLong(64, 'b');
    // Names come from the server: a bad one ends the game, not the process.
    EXPECT_EQ(HostErrorOf([&] { S_FindName(tooLong.c_str()); }), "Sound name too long: " + tooLong);
    EXPECT_EQ(FatalMessageOf([] { S_FindName(nullptr); }), "S_FindName: NULL\n");
    std::string full = HostErrorOf([] {
        for (int i = 0; i <= MAX_SFX; i++)
            S_FindName(("n" + std::to_string(i)).c_str());
    });
    EXPECT_EQ(full, "S_FindName: out of sfx_t");
    EXPECT_EQ(S_NumKnownSfx(), MAX_SFX);
}

TEST_F(SoundSystem, PickingAChannel)
{
    sfx_t* sfx = S_PrecacheSound("misc/menu1.wav");
    // Entities 11..18 on channel 1, the one of entity 13 ending first.
    auto fill = [&] {
        for (int i = 0; i < MAX_DYNAMIC_CHANNELS; i++) {
            SoundChannel& ch = snd_channels[FIRST_DYNAMIC_CHANNEL + i];
            ch = SoundChannel{};
            ch.sfx = sfx;
            ch.entnum = 11 + i;
            ch.entchannel = 1;
            ch.end = snd_paintedtime + (i == 2 ? 50 : 100);
        }
    };
    struct Case {
        int entnum, entchannel, viewentity, expected;  // expected channel index, -1 none
    };
    const Case cases[] = {
        {14, 1, 1, 7},   // the same entity and channel is replaced
        {14, 0, 1, 6},   // channel 0 never replaces: the shortest life goes
        {14, -1, 1, 7},  // -1 takes any channel of the entity
        {14, 2, 1, 6},
        {40, 0, 13, 4},  // the player's own sound is kept; ties go to the first
        {13, 0, 13, 6},  // ... but the player may cut it off himself
    };
    for (const Case& c : cases) {
        fill();
        cl.viewentity = c.viewentity;
        SoundChannel* got = S_PickChannel(c.entnum, c.entchannel);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got - snd_channels, c.expected) << c.entnum << " " << c.entchannel;
        EXPECT_EQ(got->sfx, nullptr);
    }
    fill();
    for (int i = 0; i < MAX_DYNAMIC_CHANNELS; i++)
        snd_channels[FIRST_DYNAMIC_CHANNEL + i].entnum = 13;
    cl.viewentity = 13;
    EXPECT_EQ(S_PickChannel(40, 0), nullptr);
}

TEST_F(SoundSystem, SpatialisingByDistanceAndSide)
{
    // A distance multiplier of 1/1024 keeps the products exact.
    struct Case {
        Vec3 origin;
        int entnum;
        float distMult;
        int left, right;
    };
    const Case cases[] = {
        {{0, -256, 0}, 5, 1.0f / 1024, 0, 382},    // to the right: 255 x 0.75 x 2
        {{0, 256, 0}, 5, 1.0f / 1024, 382, 0},     // to the left
        {{256, 0, 0}, 5, 1.0f / 1024, 191, 191},   // in front
        {{0, -4096, 0}, 5, 1.0f / 1024, 0, 0},     // never negative
        {{1500, 0, 0}, 5, 1.0f / 1500, 0, 0},      // attenuation 1: silent at 1500 units
        {{0, -256, 0}, 1, 1.0f / 1024, 255, 255},  // the view entity hears itself fully
    };
    auto spatialised = [](const Case& c) {
        SoundChannel ch{};
        Vec_Copy(c.origin, ch.origin);
        ch.entnum = c.entnum;
        ch.master_vol = 255;
        ch.dist_mult = c.distMult;
        S_Spatialize(&ch);
        return std::pair<int, int>(ch.leftvol, ch.rightvol);
    };
    for (const Case& c : cases)
        EXPECT_EQ(spatialised(c), std::pair(c.left, c.right)) << c.origin[0] << "," << c.origin[1];
    // Mono output: both sides by distance alone.
    int channels = shm->channels;
    shm->channels = 1;
    std::pair<int, int> mono = spatialised(cases[0]);
    shm->channels = channels;
    EXPECT_EQ(mono, std::pair(191, 191));
}

TEST_F(SoundSystem, StartingSounds)
{
    sfx_t* sfx = S_PrecacheSound("misc/talk.wav");
    int length = S_LoadSound(sfx)->length;
    Vec3 near = {10, 0, 0};
    Vec3 far = {2000, 0, 0};

    S_StartSound(20, 1, sfx, near, 1.0f, 1.0f);
    SoundChannel* first = &snd_channels[FIRST_DYNAMIC_CHANNEL];
    ASSERT_EQ(first->sfx, sfx);
    EXPECT_EQ(first->master_vol, 255);
    EXPECT_EQ(first->end, snd_paintedtime + length);

    // The same sound again in the same frame starts a little way into the sample.
    ks_srand(7);
    S_StartSound(21, 1, sfx, near, 0.5f, 1.0f);
    SoundChannel* second = &snd_channels[FIRST_DYNAMIC_CHANNEL + 1];
    ASSERT_EQ(second->sfx, sfx);
    EXPECT_EQ(second->master_vol, 127);
    EXPECT_GT(second->pos, 0);
    EXPECT_LT(second->pos, int(0.1 * shm->speed));
    EXPECT_EQ(second->end + second->pos, snd_paintedtime + length);

    // The same entity and channel replaces; a silent sound is dropped.
    S_StartSound(20, 1, sfx, near, 0.25f, 1.0f);
    EXPECT_EQ(first->master_vol, 63);
    EXPECT_EQ(first->pos, 0);
    S_StartSound(22, 1, sfx, far, 1.0f, 1.0f);
    EXPECT_EQ(snd_channels[FIRST_DYNAMIC_CHANNEL + 2].sfx, nullptr);

    // A stop ends the first match only; nosound starts nothing.
    S_StopSound(20, 1);
    EXPECT_EQ(first->sfx, nullptr);
    Cvar_Set("nosound", "1");
    S_StartSound(23, 1, sfx, near, 1.0f, 1.0f);
    EXPECT_EQ(S_PrecacheSound("misc/talk.wav"), nullptr);
    Cvar_Set("nosound", "0");
    EXPECT_EQ(snd_channels[FIRST_DYNAMIC_CHANNEL + 2].sfx, nullptr);
}

TEST_F(SoundSystem, ShortSoundsStartedTogetherStayInsideTheSample)
{
    TestSound blip("test/blip.wav");
    blip.Set16(std::vector<int16_t>(40, 1000));
    Vec3 near = {10, 0, 0};
    for (int seed = 1; seed < 20; seed++) {
        S_StopAllSounds(false);
        ks_srand(unsigned(seed));
        S_StartSound(20, 1, &blip.sfx, near, 1.0f, 1.0f);
        S_StartSound(21, 1, &blip.sfx, near, 1.0f, 1.0f);
        SoundChannel* second = &snd_channels[FIRST_DYNAMIC_CHANNEL + 1];
        ASSERT_EQ(second->sfx, &blip.sfx);
        EXPECT_LT(second->pos, 40);
        EXPECT_GT(second->end, snd_paintedtime);
    }
}

TEST_F(SoundSystem, StaticSoundsTakeSlotsAndMerge)
{
    sfx_t* loop = S_PrecacheSound("ambience/water1.wav");
    sfx_t* once = S_PrecacheSound("misc/menu2.wav");
    Vec3 at = {0, -150, 0};
    {
        PrintCapture out;
        S_StaticSound(once, at, 200, 1);
        EXPECT_EQ(out.Text(), "Sound misc/menu2.wav not looped\n");
    }
    EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL + 1);
    EXPECT_EQ(snd_channels[FIRST_STATIC_CHANNEL].sfx, nullptr);

    for (int i = 0; i < 3; i++)
        S_StaticSound(loop, at, 200, 64);
    SoundChannel* a = &snd_channels[FIRST_STATIC_CHANNEL + 1];
    ASSERT_EQ(a->sfx, loop);
    EXPECT_EQ(a->master_vol, 200);
    EXPECT_FLOAT_EQ(a->dist_mult, 1.0f / 1500);
    int single = a->rightvol;
    EXPECT_GT(single, 200);  // on the right, near

    // One mix for the three: the first carries their sum.
    S_Update(listener_origin, listener_forward, listener_right, listener_up);
    EXPECT_EQ(a[0].rightvol, 3 * single);
    EXPECT_EQ(a[1].rightvol, 0);
    EXPECT_EQ(a[2].rightvol, 0);
    EXPECT_EQ(a[1].sfx, loop);

    PrintCapture out;
    while (total_channels < MAX_CHANNELS)
        S_StaticSound(loop, at, 200, 64);
    S_StaticSound(loop, at, 200, 64);
    EXPECT_EQ(out.Text(), "total_channels == MAX_CHANNELS\n");
}

TEST_F(SoundSystem, AmbientSoundsFadeToTheLeafLevels)
{
    PrintCapture quiet;
    cl.worldmodel = Mod_LoadByName("maps/start.bsp", true);
    ASSERT_NE(cl.worldmodel, nullptr);
    BspLeaf* leaf = Mod_PointInLeaf(listener_origin, cl.worldmodel);
    ASSERT_NE(leaf, nullptr);
    leaf->ambientLevels[0] = 100;  // target 30
    leaf->ambientLevels[1] = 20;   // target 6: below 8, silent
    leaf->ambientLevels[2] = 255;  // no effect on channel 2
    auto update = [] { S_Update(listener_origin, listener_forward, listener_right, listener_up); };
    std::vector<int> water;
    for (int i = 0; i < 4; i++) {
        update();
        water.push_back(snd_channels[0].master_vol);
    }
    EXPECT_EQ(water, (std::vector<int>{10, 20, 30, 30}));
    EXPECT_EQ(snd_channels[0].sfx, S_FindName("ambience/water1.wav"));
    EXPECT_EQ(snd_channels[0].leftvol, 30);
    EXPECT_EQ(snd_channels[1].master_vol, 0);
    EXPECT_EQ(snd_channels[2].sfx, nullptr);

    leaf->ambientLevels[0] = 50;  // target 15: down by 10 a frame, not below it
    update();
    EXPECT_EQ(snd_channels[0].master_vol, 20);
    update();
    EXPECT_EQ(snd_channels[0].master_vol, 15);

    Cvar_Set("ambient_level", "0");
    update();
    EXPECT_EQ(snd_channels[0].sfx, nullptr);
    EXPECT_EQ(snd_channels[1].sfx, nullptr);
    Cvar_Set("ambient_level", "0.3");
    cl.worldmodel = nullptr;
}

TEST_F(SoundSystem, ConsoleCommands)
{
    std::string info = Run("soundinfo");
    EXPECT_EQ(info.substr(0, info.find("0x")),
              "    1 stereo\n32768 samples\n    0 samplepos\n   16 samplebits\n    1 submission_chunk\n"
              "11025 speed\n");
    EXPECT_NE(info.find("   12 total_channels\n"), std::string::npos);

    struct Case {
        const char* command;
        const char* before;
        float after;
    };
    const Case cases[] = {{"volumeup", "1", 1.0f}, {"volumedown", "0.05", 0.0f}, {"volumeup", "0.5", 0.6f}};
    for (const Case& c : cases) {
        Cvar_Set("volume", c.before);
        snd_volumeChanged = false;
        Run(c.command);
        EXPECT_FLOAT_EQ(snd_volume.value, c.after) << c.command << " " << c.before;
        EXPECT_TRUE(snd_volumeChanged);
    }
    // The volume commands play their click on the player's own entity.
    EXPECT_EQ(snd_channels[FIRST_DYNAMIC_CHANNEL].sfx, S_FindName("misc/menu3.wav"));
    EXPECT_EQ(snd_channels[FIRST_DYNAMIC_CHANNEL].entnum, cl.viewentity);

    S_StopAllSounds(true);
    Run("play misc/menu1 misc/menu2.wav");
    EXPECT_EQ(snd_channels[FIRST_DYNAMIC_CHANNEL].sfx, S_FindName("misc/menu1.wav"));
    EXPECT_EQ(snd_channels[FIRST_DYNAMIC_CHANNEL].entnum, 345);
    EXPECT_EQ(snd_channels[FIRST_DYNAMIC_CHANNEL + 1].entnum, 346);
    EXPECT_EQ(Run("playvol misc/menu1"), "Usage: playvol <filename>\n");
    Run("playvol misc/talk 0.5");
    SoundChannel* talk = &snd_channels[FIRST_DYNAMIC_CHANNEL + 2];
    EXPECT_EQ(talk->entnum, 543);
    EXPECT_EQ(talk->master_vol, 127);

    std::string list = Run("soundlist");
    EXPECT_NE(list.find(" ( 8b)"), std::string::npos) << list;
    EXPECT_NE(list.find(" : misc/menu1.wav\n"), std::string::npos) << list;
    EXPECT_NE(list.find("L(16b)"), std::string::npos) << list;
    EXPECT_NE(list.find("Total resident: "), std::string::npos) << list;

    Cvar_Set("snd_show", "1");
    {
        PrintCapture out;
        S_Update(listener_origin, listener_forward, listener_right, listener_up);
        EXPECT_EQ(out.Text(), "----(3)----\n");
    }
    Cvar_Set("snd_show", "0");
}

}  // namespace
