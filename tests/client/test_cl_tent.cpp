// Temporary entities: every type's fields and effect, beams and their segments, and the
// messages a server can get wrong.
#include "tests/client/test_cl_effects.h"

#include "core/random.h"

#include <filesystem>
#include <map>

namespace {

using namespace cltest;

// Each test starts inside a level at time 10 with an empty visible list, so the expiry times
// checked below are plain sums: 10.2 for a beam, 10.5 for an explosion's light.
struct TempEntities : EffectsTest {
    void SetUp() override
    {
        EffectsTest::SetUp();
        EnterLevel();
        cl.time = 10;
        cl_numVisibleEntities = 0;
    }

    // Builds the layout the position types share. The tests compare origins exactly, so they send
    // values such as 8.5 that come back from the wire unrounded.
    static Msg Position(int type, float x, float y, float z)
    {
        Msg m;
        m.Byte(svc_temp_entity).Byte(type).Coord(x).Coord(y).Coord(z);
        return m;
    }

    // The owner travels as a 16-bit short, which is why the owner test further down runs from
    // -32768 to 32767.
    static Msg BeamMsg(int type, int owner, std::array<float, 3> start, std::array<float, 3> end)
    {
        Msg m;
        m.Byte(svc_temp_entity).Byte(type).Short(owner);
        for (float c : start)
            m.Coord(c);
        for (float c : end)
            m.Coord(c);
        return m;
    }

    // A slot counts while it has a model and its end time has not passed; a beam ending exactly at
    // cl.time still counts.
    static int LiveBeams()
    {
        int n = 0;
        for (const Beam& b : cl_beams)
            n += b.model && b.endtime >= cl.time;
        return n;
    }
};

TEST_F(TempEntities, EveryPositionTypeStartsItsEffect)
{
    // Colour and count are compared for "particles" rows alone. The sound "impact" marks the
    // spikes, whose sound is drawn at random: the loop skips it, and
    // ImpactsMostlyTinkAndOtherwiseRicochet checks how the draws are spread.
    struct Case {
        int type;
        const char* effect;
        int a, b;  // particle colour and count
        bool light;
        const char* sound;
    };
    const Case cases[] = {
        {TEMP_SPIKE, "particles", 0, 10, false, "impact"},
        {TEMP_SUPER_SPIKE, "particles", 0, 20, false, "impact"},
        {TEMP_GUNSHOT, "particles", 0, 20, false, nullptr},
        {TEMP_EXPLOSION, "explosion", 0, 0, true, "weapons/r_exp3.wav"},
        {TEMP_TAR_EXPLOSION, "blob", 0, 0, false, "weapons/r_exp3.wav"},
        {TEMP_WIZARD_SPIKE, "particles", 20, 30, false, "wizard/hit.wav"},
        {TEMP_KNIGHT_SPIKE, "particles", 226, 20, false, "hknight/hit.wav"},
        {TEMP_LAVA_SPLASH, "lava", 0, 0, false, nullptr},
        {TEMP_TELEPORT, "teleport", 0, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        effects.clear();
        // The explosion row leaves a light in slot 0. Without this wipe the tar explosion after
        // it, which must give no light, would fail its radius check.
        memset(cl_dlights, 0, sizeof cl_dlights);
        ASSERT_EQ(Parse(Position(c.type, 64, -32, 8.5f)), "");
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(effects[0].what, c.effect);
        EXPECT_EQ(effects[0].origin, (std::array<float, 3>{64, -32, 8.5f}));
        if (effects[0].what == "particles") {
            EXPECT_EQ(effects[0].end, (std::array<float, 3>{0, 0, 0}));  // no direction
            EXPECT_EQ(effects[0].a, c.a);
            EXPECT_EQ(effects[0].b, c.b);
        }
        if (c.light) {
            EXPECT_EQ(cl_dlights[0].origin[0], 64);
            EXPECT_EQ(cl_dlights[0].radius, 350);
            EXPECT_FLOAT_EQ(cl_dlights[0].die, 10.5f);
            EXPECT_EQ(cl_dlights[0].decay, 300);
            EXPECT_EQ(cl_dlights[0].key, 0);
        } else {
            EXPECT_EQ(cl_dlights[0].radius, 0);
        }
        const char* sound = CL_TempEntitySound(c.type);
        // Null is handled first, because building a std::string from a null pointer is undefined.
        if (!c.sound) {
            EXPECT_EQ(sound, nullptr);
        } else if (std::string(c.sound) != "impact") {
            EXPECT_STREQ(sound, c.sound);
        }
    }
}

TEST_F(TempEntities, ColorExplosionReadsItsColours)
{
    Msg m = Position(TEMP_COLOR_EXPLOSION, 1, 2, 3);
    m.Byte(200).Byte(8);
    m.Byte(svc_nop);  // the parser stays in step after the two bytes
    ASSERT_EQ(Parse(m), "");
    auto calls = Calls("color explosion");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].origin, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(calls[0].a, 200);
    EXPECT_EQ(calls[0].b, 8);
    EXPECT_EQ(cl_dlights[0].radius, 350);
    EXPECT_STREQ(CL_TempEntitySound(TEMP_COLOR_EXPLOSION), "weapons/r_exp3.wav");
}

TEST_F(TempEntities, ImpactsMostlyTinkAndOtherwiseRicochet)
{
    std::map<std::string, int> counts;
    // The fixed seed makes the counts repeatable. Four draws in five are tink1, 4000 of 5000; the
    // other 1000 spread over four values at 250 each, two of which are ric3.
    ks_srand(1234);
    for (int i = 0; i < 5000; i++)
        counts[CL_TempEntitySound(TEMP_SPIKE)]++;
    // Has to come before the lookups: operator[] on the map would quietly add a missing name with
    // a count of 0.
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_NEAR(counts["weapons/tink1.wav"], 4000, 150);
    EXPECT_NEAR(counts["weapons/ric1.wav"], 250, 80);
    EXPECT_NEAR(counts["weapons/ric2.wav"], 250, 80);
    EXPECT_NEAR(counts["weapons/ric3.wav"], 500, 100);  // two of the four values
}

// ---- beams ----

TEST_F(TempEntities, BeamTypesTakeTheirModelsAndAnOwnerKeepsOneBeam)
{
    struct Case {
        int type;
        const char* model;
    };
    const Case cases[] = {
        {TEMP_LIGHTNING1, "progs/bolt.mdl"},
        {TEMP_LIGHTNING2, "progs/bolt2.mdl"},
        {TEMP_LIGHTNING3, "progs/bolt3.mdl"},
        {TEMP_BEAM, "progs/beam.mdl"},
    };
    // Nothing is cleared between the rows and the owner stays 5, so from the second row on the
    // message meets a live beam of that owner and must take over slot 0 although the type differs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_EQ(Parse(BeamMsg(c.type, 5, {1, 2, 3}, {4, 5, 6})), "");
        const Beam& b = cl_beams[0];  // the owner's beam is replaced, never added
        ASSERT_NE(b.model, nullptr);
        EXPECT_STREQ(b.model->name, c.model);
        EXPECT_EQ(b.entity, 5);
        EXPECT_EQ(V3(b.start), (std::array<float, 3>{1, 2, 3}));
        EXPECT_EQ(V3(b.end), (std::array<float, 3>{4, 5, 6}));
        EXPECT_FLOAT_EQ(b.endtime, 10.2f);
        EXPECT_EQ(LiveBeams(), 1);
    }
}

TEST_F(TempEntities, TwentyFifthBeamOverflowsAndExpiredSlotsAreReused)
{
    // Different owners, so that no beam replaces another and the list really fills up.
    for (int i = 0; i < MAX_CL_BEAMS; i++)
        ASSERT_EQ(Parse(BeamMsg(TEMP_LIGHTNING1, 100 + i, {0, 0, 0}, {0, 0, 10})), "");
    {
        PrintCapture out;
        // A full list is not a parse error: the overflow is printed, the new beam is dropped, and
        // the beams already there stay as they were.
        ASSERT_EQ(Parse(BeamMsg(TEMP_LIGHTNING1, 200, {0, 0, 0}, {0, 0, 10})), "");
        EXPECT_EQ(out.Text(), "beam list overflow!\n");
    }
    EXPECT_EQ(LiveBeams(), MAX_CL_BEAMS);
    for (const Beam& b : cl_beams)
        EXPECT_NE(b.entity, 200);

    cl_beams[3].endtime = 9.9f;  // ran out
    ASSERT_EQ(Parse(BeamMsg(TEMP_LIGHTNING1, 200, {0, 0, 0}, {0, 0, 10})), "");
    // The other slots run until 10.2, so slot 3 is the one place the new beam can go.
    EXPECT_EQ(cl_beams[3].entity, 200);
}

TEST_F(TempEntities, BeamSegmentsEvery30UnitsWithTheBeamsAngles)
{
    struct Case {
        const char* what;
        std::array<float, 3> end;  // from (0, 0, 0)
        int segments;
        float pitch, yaw;
    };
    // The count is the length divided by 30, rounded up: 100 units give segments at 0, 30, 60 and
    // 90. For "back and down" the length is about 43.6, so 2. Its yaw is -135, wrapped to 225; its
    // pitch is about -13.26, cut to -13 and wrapped to 347.
    const Case cases[] = {
        {"100 units along x", {100, 0, 0}, 4, 0, 0},
        {"straight up", {0, 0, 45}, 2, 90, 0},
        {"straight down", {0, 0, -45}, 2, 270, 0},
        {"back and down", {-30, -30, -10}, 2, 347, 225},  // atan2 angles cut to whole degrees
        {"exactly 30", {0, 30, 0}, 1, 0, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memset(cl_beams, 0, sizeof cl_beams);
        ASSERT_EQ(Parse(BeamMsg(TEMP_BEAM, 7, {0, 0, 0}, c.end)), "");
        // CL_UpdateTEnts appends to the visible list, so the count goes back to zero first or the
        // segments of earlier rows would be counted again.
        cl_numVisibleEntities = 0;
        CL_UpdateTEnts();
        ASSERT_EQ(cl_numVisibleEntities, c.segments);
        Vec3 dir = {c.end[0], c.end[1], c.end[2]};
        Vec_Normalize(dir);
        for (int i = 0; i < c.segments; i++) {
            const ClientEntity* e = cl_visibleEntities[i];
            // The segments are expected at the front of cl_temp_entities in each row, so the pool
            // has to start over between updates instead of running on.
            EXPECT_EQ(e, &cl_temp_entities[i]);
            EXPECT_EQ(e->model, cl_beams[0].model);
            EXPECT_EQ(e->colormap, CL_VideoColormap());
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(e->origin[j], 30 * i * dir[j], 1e-3);
            EXPECT_EQ(e->angles[0], c.pitch);
            EXPECT_EQ(e->angles[1], c.yaw);
            // The roll is arbitrary, so only its range is checked here; the next test checks that
            // it repeats.
            EXPECT_GE(e->angles[2], 0);
            EXPECT_LT(e->angles[2], 360);
        }
    }
}

TEST_F(TempEntities, SegmentRollsRepeatForTheSameTime)
{
    ASSERT_EQ(Parse(BeamMsg(TEMP_LIGHTNING2, 7, {0, 0, 0}, {300, 0, 0})), "");
    auto rolls = [] {
        cl_numVisibleEntities = 0;
        CL_UpdateTEnts();
        std::vector<float> out;
        for (int i = 0; i < cl_numVisibleEntities; i++)
            out.push_back(cl_visibleEntities[i]->angles[2]);
        return out;
    };
    std::vector<float> first = rolls();
    ASSERT_EQ(first.size(), 10u);
    // Moves the shared random generator on between the two updates. If the rolls were drawn from
    // it, the second set would differ from the first.
    ks_rand();
    EXPECT_EQ(rolls(), first);
}

TEST_F(TempEntities, PlayersBeamStartsAtThePlayerAndExpiredBeamsVanish)
{
    cl.viewentity = 1;
    cl.num_entities = 2;
    Vec3 player = {50, 60, 70};
    Vec_Copy(player, cl_entities[1].origin);
    // The owner is the view entity, so the beam must run from the player's origin, not from the
    // start in the message. From (50, 60, 70) it is 10 units straight up, one segment; from (0, 0,
    // 0) it would be about 112 units and four.
    ASSERT_EQ(Parse(BeamMsg(TEMP_LIGHTNING1, 1, {0, 0, 0}, {50, 60, 80})), "");
    CL_UpdateTEnts();
    ASSERT_EQ(cl_numVisibleEntities, 1);
    EXPECT_EQ(V3(cl_visibleEntities[0]->origin), V3(player));
    EXPECT_EQ(cl_visibleEntities[0]->angles[0], 90);

    cl.time = 10.25;
    cl_numVisibleEntities = 0;
    CL_UpdateTEnts();
    EXPECT_EQ(cl_numVisibleEntities, 0);
}

TEST_F(TempEntities, SegmentsStopAt64AndAtAFullVisibleList)
{
    ASSERT_EQ(Parse(BeamMsg(TEMP_LIGHTNING1, 3, {0, 0, 0}, {1500, 0, 0})), "");  // 50 segments
    ASSERT_EQ(Parse(BeamMsg(TEMP_LIGHTNING1, 4, {0, 0, 0}, {0, 1500, 0})), "");
    // The two beams ask for 100 segments between them, more than the pool holds, so the later ones
    // are left out without an error.
    CL_UpdateTEnts();
    EXPECT_EQ(cl_numVisibleEntities, MAX_CL_TEMP_ENTITIES);
    EXPECT_EQ(cl_visibleEntities[63], &cl_temp_entities[63]);

    // Leaves room for five more entities, far fewer than the beams want. The update has to stop at
    // the limit, and CL_NewTempEntity then answers with null.
    cl_numVisibleEntities = MAX_CL_VISIBLE_ENTITIES - 5;
    CL_UpdateTEnts();
    EXPECT_EQ(cl_numVisibleEntities, MAX_CL_VISIBLE_ENTITIES);
    EXPECT_EQ(CL_NewTempEntity(), nullptr);
}

// ---- what a server can get wrong ----

TEST_F(TempEntities, MalformedMessagesEndTheGameWithoutAnEffect)
{
    struct Case {
        const char* what;
        Msg message;
        const char* error;
    };
    auto M = [] { return Msg(); };
    Msg shortColor = Position(TEMP_COLOR_EXPLOSION, 1, 2, 3);
    shortColor.Byte(5);
    // A type that is unknown or absent is reported by the temporary entity parser itself. A known
    // type whose fields run out gets the general message error instead.
    const Case cases[] = {
        {"type 14", M().Byte(svc_temp_entity).Byte(14), "CL_ParseTEnt: bad type"},
        {"type 255", Position(255, 0, 0, 0), "CL_ParseTEnt: bad type"},
        {"no type", M().Byte(svc_temp_entity), "CL_ParseTEnt: bad type"},
        {"short position", M().Byte(svc_temp_entity).Byte(TEMP_EXPLOSION).Coord(1).Coord(2),
         "CL_ParseServerMessage: Bad server message"},
        {"short colours", shortColor, "CL_ParseServerMessage: Bad server message"},
        {"short beam", M().Byte(svc_temp_entity).Byte(TEMP_BEAM).Short(1).Coord(0).Coord(0).Coord(0).Coord(5),
         "CL_ParseServerMessage: Bad server message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        effects.clear();
        memset(cl_dlights, 0, sizeof cl_dlights);
        memset(cl_beams, 0, sizeof cl_beams);
        EXPECT_EQ(Parse(c.message), c.error);
        // A message cut short must leave no trace, so its fields have to be read and checked
        // before an effect, light or beam is started from them.
        EXPECT_TRUE(effects.empty());
        EXPECT_EQ(cl_dlights[0].radius, 0);
        EXPECT_EQ(cl_beams[0].model, nullptr);
    }
}

TEST_F(TempEntities, ABrokenBeamModelEndsTheGameAndLoadsAgainOnceMended)
{
    // The writable game directory comes first in the search path.
    std::filesystem::create_directories(WritableGameDir() + "/progs");
    WriteGameFile("progs/beam.mdl", "ZUPO");
    // A copy of the model cached by an earlier test would hide the broken file, so it is dropped
    // and the next beam has to load from disk.
    if (Model* m = Mod_FindName("progs/beam.mdl"); m->cache.data)
        Cache_Free(&m->cache);
    EXPECT_EQ(Parse(BeamMsg(TEMP_BEAM, 7, {0, 0, 0}, {0, 0, 10})),
              "Mod_LoadAliasModel: model progs/beam.mdl ends inside its header");
    EXPECT_EQ(cl_beams[0].model, nullptr);
    // With the broken file gone the search finds the intact model again. The second parse then
    // shows that the failed load left nothing behind that blocks a new one.
    std::filesystem::remove(WritableGameDir() + "/progs/beam.mdl");
    EXPECT_EQ(Parse(BeamMsg(TEMP_BEAM, 7, {0, 0, 0}, {0, 0, 10})), "");
    EXPECT_STREQ(cl_beams[0].model ? cl_beams[0].model->name : "", "progs/beam.mdl");
}

TEST_F(TempEntities, OwnerNumbersOutsideTheEntitiesAreOnlyCompared)
{
    // None of the owners below equals this view entity, so each beam keeps the start from its
    // message. The numbers must never be used as an index into the entities; 40 units still give
    // two segments.
    cl.viewentity = 0;
    for (int owner : {-32768, -1, 2048, 32767}) {
        SCOPED_TRACE(owner);
        memset(cl_beams, 0, sizeof cl_beams);
        ASSERT_EQ(Parse(BeamMsg(TEMP_LIGHTNING3, owner, {0, 0, 0}, {40, 0, 0})), "");
        EXPECT_EQ(cl_beams[0].entity, owner);
        cl_numVisibleEntities = 0;
        CL_UpdateTEnts();
        EXPECT_EQ(cl_numVisibleEntities, 2);
        EXPECT_EQ(cl_visibleEntities[0]->origin[0], 0);
    }
}

}  // namespace
