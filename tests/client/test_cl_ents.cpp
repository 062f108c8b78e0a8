// Entity relinking: the fraction between the last two messages, interpolated positions and
// angles, teleports, the lights and trails entities carry, the visible list, and the
// dynamic lights' allocation and fading.
#include "tests/client/test_cl_effects.h"

#include "core/random.h"
#include "server/sv/server.h"

#include <cmath>

namespace {

using namespace cltest;

// Checks entity relinking, the interpolation fraction and the dynamic lights by setting client
// globals by hand and reading back what the client makes of them. SetUp puts the clock halfway
// between two message times, Place gives an entity an older and a newer state for those times, and
// CL_RelinkEntities then turns them into positions, lights, trails and the visible list. Results
// are read from cl_entities, cl_dlights, cl_visibleEntities and the recorded effect calls. Place
// copies the message time when called, so cl.mtime has to be set first.
struct Relink : EffectsTest {
    // Entities point into this array, so reusing a slot changes the flags of an entity already
    // placed with it.
    Model models[4]{};

    void SetUp() override
    {
        EffectsTest::SetUp();
        // Index 0 is the newer message and 1 the older. At 1.05 the fraction is 0.05 / 0.1 = 0.5,
        // so a move from 0 to 10 ends up at 5.
        cl.mtime[0] = 1.1;
        cl.mtime[1] = 1.0;
        cl.time = cl.ctime = 1.05;  // halfway
        cl.oldtime = 1.0;
        // Entity 1 is the player's own body and is left out of the visible list, so tests that
        // look for a drawn entity use higher numbers.
        cl.viewentity = 1;
    }

    // The slot must be 0 to 3. Flags are replaced, not added to, and the other fields stay zeroed.
    Model* ModelWithFlags(int slot, int flags)
    {
        models[slot].flags = flags;
        return &models[slot];
    }

    // An entity that was in the last two messages, moving from -> to.
    ClientEntity* Place(int num, Model* model, std::array<float, 3> from, std::array<float, 3> to,
                        std::array<float, 3> angFrom = {}, std::array<float, 3> angTo = {})
    {
        // The count is only raised, so placing a low number after a high one keeps the high one
        // within the relinked range.
        if (cl.num_entities <= num)
            cl.num_entities = num + 1;
        ClientEntity* e = &cl_entities[num];
        e->model = model;
        // A message time equal to the newest one marks the entity as present in the last message;
        // with an older time, relinking drops it.
        e->msgtime = cl.mtime[0];
        Vec_Copy(from.data(), e->msg_origins[1]);
        Vec_Copy(to.data(), e->msg_origins[0]);
        Vec_Copy(angFrom.data(), e->msg_angles[1]);
        Vec_Copy(angTo.data(), e->msg_angles[0]);
        // The entity starts at the older position, which is where a trail drawn during the next
        // relink has to begin.
        Vec_Copy(from.data(), e->origin);
        return e;
    }

    // Looks only at the first cl_numVisibleEntities entries, as entries past the count may be left
    // from an earlier relink.
    static bool Visible(const ClientEntity* e)
    {
        for (int i = 0; i < cl_numVisibleEntities; i++)
            if (cl_visibleEntities[i] == e)
                return true;
        return false;
    }
};

// ---- the fraction ----

TEST_F(Relink, LerpPointFractionAndClamping)
{
    struct Case {
        const char* what;
        double newer, older, ctime;
        float frac;
        double timeAfter;  // 7: left alone
        double olderAfter;
    };
    // In the second row the 0.25 s gap is cut to 0.1 s by moving the older time to 1.15, and (1.2
    // - 1.15) / 0.1 gives 0.5. In the slack rows, 0.9996 is 0.0004 s early and leaves the clock
    // alone, while 0.998 is 0.002 s early and sets it back to 1.0.
    const Case cases[] = {
        {"halfway", 1.1, 1.0, 1.05, 0.5f, 7, 1.0},
        {"gap over 0.1 is pulled in", 1.25, 1.0, 1.2, 0.5f, 7, 1.15},
        // The slack is a hundredth of the interval: 0.0005 s of 0.05 s.
        {"just before the older message", 1.05, 1.0, 0.9996, 0, 7, 1.0},
        {"well before: times reset", 1.05, 1.0, 0.998, 0, 1.0, 1.0},
        {"just after the newer message", 1.05, 1.0, 1.0504, 1, 7, 1.0},
        {"well after: times reset", 1.05, 1.0, 1.06, 1, 1.05, 1.0},
        {"one message time", 1.0, 1.0, 0.5, 1, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cl.mtime[0] = c.newer;
        cl.mtime[1] = c.older;
        cl.ctime = c.ctime;
        // No row expects a reset to 7, so finding 7 afterwards proves that the clock was not
        // written.
        cl.time = 7;
        EXPECT_NEAR(CL_LerpPoint(), c.frac, 1e-4);
        EXPECT_DOUBLE_EQ(cl.time, c.timeAfter);
        if (c.timeAfter != 7) {
            EXPECT_DOUBLE_EQ(cl.ctime, c.timeAfter);
        }
        EXPECT_NEAR(cl.mtime[1], c.olderAfter, 1e-9);
    }
}

TEST_F(Relink, NoLerpTimeDemoAndLocalServerJumpToTheNewestMessage)
{
    struct Case {
        const char* what;
        std::function<void(bool)> set;
    };
    const Case cases[] = {
        {"cl_nolerp", [](bool on) { Cvar_Set("cl_nolerp", on ? "1" : "0"); }},
        {"time demo", [](bool on) { cls.timedemo = on; }},
        {"local server", [](bool on) { sv.active = on; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cl.mtime[0] = 1.1;
        cl.mtime[1] = 1.0;
        // Plain interpolation would give 0.02 / 0.1 = 0.2 here, so a fraction of 1 can only come
        // from the switch under test.
        cl.time = cl.ctime = 1.02;
        c.set(true);
        float frac = CL_LerpPoint();
        // Switched off before the next row, so that each row tests one switch alone.
        c.set(false);
        EXPECT_EQ(frac, 1);
        EXPECT_DOUBLE_EQ(cl.time, 1.1);
        EXPECT_DOUBLE_EQ(cl.ctime, 1.1);
    }
}

// ---- positions and angles ----

TEST_F(Relink, ParsedUpdatesAreInterpolatedTeleportsJumpAndMissingEntitiesGo)
{
    // The updates name their model by index, so a server information with a model list has to be
    // parsed first.
    EnterLevel();
    auto update = [](Msg& m, int num, float x, float yaw) {
        EntityUpdate u{};
        u.bits = UPDATE_MODEL | UPDATE_ORIGIN1 | UPDATE_ANGLE2 | UPDATE_MOREBITS;
        u.entity = num;
        u.state.modelIndex = 2;
        u.state.origin[0] = x;
        u.state.angles[1] = yaw;
        Proto_WriteEntityUpdate(m.Buffer(), u);
    };
    // 135 and 225 are exact in 8 bits; 225 arrives as -135.
    Msg first, second;
    first.Byte(svc_time).Float(1.0f);
    update(first, 5, 100, 0);
    update(first, 6, 0, 0);
    update(first, 7, 0, 135);
    update(first, 8, 0, 0);
    second.Byte(svc_time).Float(1.1f);
    update(second, 5, 110, 0);
    update(second, 6, 150, 0);
    update(second, 7, 0, 225);
    ASSERT_EQ(Parse(first), "");
    ASSERT_EQ(Parse(second), "");

    // Taken from the older message time once both messages are parsed: 0.05 s into a 0.1 s gap is
    // a half, which puts entity 5 at 100 + 10 / 2 = 105.
    cl.ctime = cl.mtime[1] + 0.05;
    CL_RelinkEntities();
    EXPECT_NEAR(cl_entities[5].origin[0], 105, 0.01);
    EXPECT_EQ(cl_entities[6].origin[0], 150);  // 150 units in one update: no interpolation
    // From 135 to -135 the difference is -270, which is taken as +90; half of that added to 135
    // gives 180. Without the wrap the result would be 0.
    EXPECT_NEAR(cl_entities[7].angles[1], 180, 0.01);  // the short way, not through 0
    EXPECT_EQ(cl_entities[8].model, nullptr);  // not in the last message
    EXPECT_TRUE(Visible(&cl_entities[5]));
    EXPECT_FALSE(Visible(&cl_entities[8]));
}

TEST_F(Relink, ForcedLinkAngleWrapAndEmptiedSlots)
{
    // A forced link takes the newest state whatever the fraction is, so 40 and 90 are expected
    // instead of 20 and 45.
    ClientEntity* forced = Place(2, ModelWithFlags(0, 0), {0, 0, 0}, {40, 0, 0}, {0, 0, 0}, {0, 90, 0});
    forced->forcelink = 1;
    ClientEntity* turning = Place(1, ModelWithFlags(0, 0), {0, 0, 0}, {0, 0, 0}, {0, 350, 0}, {0, 10, 0});
    // A slot without a model that still has forcelink set gets its fragments unlinked. Slot 4 has
    // neither, so exactly one unlink is expected.
    ClientEntity* emptied = &cl_entities[3];
    emptied->forcelink = 1;
    cl.num_entities = 5;  // entity 4 is an empty slot

    CL_RelinkEntities();
    EXPECT_EQ(forced->origin[0], 40);
    EXPECT_EQ(forced->angles[1], 90);
    EXPECT_EQ(forced->forcelink, 0);
    // The difference of -340 becomes +20, and half of it is added to 350. The sum is not brought
    // back to 0.
    EXPECT_NEAR(turning->angles[1], 360, 1e-4);  // 350 to 10 turns through 0
    ASSERT_EQ(Calls("unlink").size(), 1u);
    EXPECT_EQ(Calls("unlink")[0].ent, emptied);
}

TEST_F(Relink, VelocityAndSmoothedViewAngles)
{
    cl.mvelocity[1][0] = 0;
    cl.mvelocity[0][0] = 100;
    cl.mvelocity[0][1] = -50;
    cl.mviewangles[1][1] = 350;
    cl.mviewangles[0][0] = 10;
    cl.mviewangles[0][1] = 10;
    // These differ from the interpolated 5 and 360, so rows expecting 1 and 2 show that the plain
    // view angles were used.
    cl.viewangles[0] = 1;
    cl.viewangles[1] = 2;
    struct Case {
        const char* what;
        bool demo;
        double deadline;  // against real time 100
        const char* smoothcam;
        std::array<float, 3> expected;
    };
    // Interpolation applies in a demo, or while the deadline is ahead of real time and
    // ks_smoothcam is on. Pitch goes halfway from 0 to 10, and yaw from 350 through 360 towards
    // 10. The velocity is halved in all rows, whatever the view angles do.
    const Case cases[] = {
        {"demo", true, 0, "1", {5, 360, 0}},
        {"turn after setangle", false, 100.2, "1", {5, 360, 0}},
        {"smoothing off", false, 100.2, "0", {1, 2, 0}},
        {"deadline passed", false, 99.9, "1", {1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cls.demoplayback = c.demo;
        cl_angleturn_deadline = c.deadline;
        Cvar_Set("ks_smoothcam", c.smoothcam);
        CL_RelinkEntities();
        EXPECT_NEAR(cl.smoothed_viewangles[0], c.expected[0], 1e-4);
        EXPECT_NEAR(cl.smoothed_viewangles[1], c.expected[1], 1e-4);
        EXPECT_NEAR(cl.velocity[0], 50, 1e-4);
        EXPECT_NEAR(cl.velocity[1], -25, 1e-4);
    }
    cls.demoplayback = 0;
    cl_angleturn_deadline = 0;
    // Console variables outlive a test, so the value is put back for the tests that follow.
    Cvar_Set("ks_smoothcam", "1");
}

TEST_F(Relink, RotatingModelsTurnWithTheClockAndBob)
{
    ClientEntity* e = Place(2, ModelWithFlags(0, MF_ROTATE), {0, 0, 50}, {0, 0, 50}, {0, 30, 0}, {0, 30, 0});
    // The yaw comes from the clock, 1.05 * 100 = 105 degrees before wrapping, and replaces the 30
    // that the messages carry.
    float r = WrapAngle(float(cl.time * 100));
    CL_RelinkEntities();
    EXPECT_EQ(e->angles[1], r);
    EXPECT_EQ(e->origin[2], 50);

    Cvar_Set("cl_bobbing", "1");
    CL_RelinkEntities();
    Cvar_Set("cl_bobbing", "0");
    // The bob adds between 0 and 10 units; at 105 degrees the sine is -0.5, so the height is about
    // 52.5. It is added to the message position, so it does not build up over repeated relinks.
    EXPECT_NEAR(e->origin[2], 50 + (std::sin(r / 90 * KS_PI) + 1) * 5, 1e-3);
}

// ---- lights and trails ----

TEST_F(Relink, EffectLightsAreKeyedToTheEntity)
{
    struct Case {
        const char* what;
        int effects;
        std::array<float, 3> origin;  // of the light, for an entity at (100, 0, 0) facing +y
        float minRadius;
        float lifetime;
        float minlight;
    };
    // Facing +y, the muzzle flash sits 18 units ahead and 16 up. The radius has a varying part of
    // up to 31 on top of the minimum, so it is checked as a range.
    const Case cases[] = {
        {"muzzle flash", EF_MUZZLEFLASH, {100, 18, 16}, 200, 0.1f, 32},
        {"bright light", EF_BRIGHTLIGHT, {100, 0, 16}, 400, 0.001f, 0},
        {"dim light", EF_DIMLIGHT, {100, 0, 0}, 200, 0.001f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memset(cl_dlights, 0, sizeof cl_dlights);
        ClientEntity* e = Place(9, ModelWithFlags(0, 0), {100, 0, 0}, {100, 0, 0}, {0, 90, 0}, {0, 90, 0});
        e->effects = c.effects;
        CL_RelinkEntities();
        // Relinked twice on purpose: a light not found again by its key would take up a second
        // slot.
        CL_RelinkEntities();
        const DynamicLight& dl = cl_dlights[0];
        EXPECT_EQ(dl.key, 9);
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(dl.origin[j], c.origin[j], 1e-3);
        EXPECT_GE(dl.radius, c.minRadius);
        EXPECT_LE(dl.radius, c.minRadius + 31);
        EXPECT_FLOAT_EQ(dl.die, float(cl.time + c.lifetime));
        EXPECT_EQ(dl.minlight, c.minlight);
        EXPECT_EQ(cl_dlights[1].radius, 0);  // the second frame took the entity's own light again
    }
}

TEST_F(Relink, ParticleFieldAndTrailsFollowTheModelFlags)
{
    struct Case {
        int flags;
        int kind;
    };
    // The combined rows fix the precedence: with several flags set, a single trail is drawn, gib
    // before rocket and zombie gib before the tracers.
    const Case cases[] = {
        {MF_GIB, 2},    {MF_ZOMGIB, 4},         {MF_TRACER, 3},         {MF_TRACER2, 5},
        {MF_ROCKET, 0}, {MF_GRENADE, 1},        {MF_TRACER3, 6},        {MF_GIB | MF_ROCKET, 2},
        {MF_ZOMGIB | MF_TRACER | MF_TRACER3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        effects.clear();
        memset(cl_dlights, 0, sizeof cl_dlights);
        ClientEntity* e = Place(3, ModelWithFlags(1, c.flags), {0, 0, 0}, {20, 0, 0});
        CL_RelinkEntities();
        auto trails = Calls("trail");
        ASSERT_EQ(trails.size(), 1u);
        EXPECT_EQ(trails[0].a, c.kind);
        EXPECT_EQ(trails[0].origin, (std::array<float, 3>{0, 0, 0}));  // from the old origin
        EXPECT_EQ(trails[0].end, (std::array<float, 3>{10, 0, 0}));
        EXPECT_EQ(e->origin[0], 10);  // the trail's walk leaves the entity where it is
        // The light goes with the trail chosen, not with the flag: the row with both MF_GIB and
        // MF_ROCKET draws kind 2 and must get no light.
        bool rocketLight = c.kind == 0;
        EXPECT_EQ(cl_dlights[0].radius, rocketLight ? 200 : 0);
        if (rocketLight) {
            EXPECT_EQ(cl_dlights[0].key, 3);
            EXPECT_FLOAT_EQ(cl_dlights[0].die, float(cl.time + 0.01));
        }
    }

    effects.clear();
    ClientEntity* field = Place(3, ModelWithFlags(1, 0), {5, 5, 5}, {5, 5, 5});
    field->effects = EF_BRIGHTFIELD;
    CL_RelinkEntities();
    ASSERT_EQ(Calls("field").size(), 1u);
    EXPECT_EQ(Calls("field")[0].ent, field);
    EXPECT_TRUE(Calls("trail").empty());
}

// ---- the visible list ----

TEST_F(Relink, VisibleListSkipsTheViewEntityAndHoldsAtMost256)
{
    // Static, so that the variable lasts beyond this test once registered; the lookup keeps a
    // chase_active that already exists.
    static ConsoleVariable chase{"chase_active", "0"};
    if (!Cvar_FindVar("chase_active"))
        Cvar_RegisterVariable(&chase, nullptr);

    for (int i = 1; i <= 300; i++)
        Place(i, ModelWithFlags(0, 0), {0, 0, 0}, {0, 0, 0});
    // An alpha of 0 counts as unset and becomes 1 when relinked, while 0.5 is kept.
    cl_entities[2].alpha = 0;
    cl_entities[3].alpha = 0.5f;
    CL_RelinkEntities();
    EXPECT_EQ(cl_numVisibleEntities, MAX_CL_VISIBLE_ENTITIES);
    EXPECT_FALSE(Visible(&cl_entities[1]));  // the player's own body
    EXPECT_EQ(cl_visibleEntities[0], &cl_entities[2]);
    // With entity 1 skipped, index i holds entity i + 2, so the last index, 255, holds entity 257
    // and those from 258 to 300 are dropped.
    EXPECT_EQ(cl_visibleEntities[255], &cl_entities[257]);
    EXPECT_EQ(cl_entities[2].alpha, 1);
    EXPECT_EQ(cl_entities[3].alpha, 0.5f);

    Cvar_Set("chase_active", "1");
    CL_RelinkEntities();
    Cvar_Set("chase_active", "0");
    // With the chase camera on, the player's body is drawn too and the list starts at entity 1.
    EXPECT_EQ(cl_visibleEntities[0], &cl_entities[1]);
}

TEST_F(Relink, SoftwareBuildSmoothsAndResetsWithoutAlpha)
{
    ks_variant = &kSoftProgram;
    // Static because the lambda below captures nothing, and therefore cleared by hand at the
    // start.
    static std::vector<const ClientEntity*> resets;
    resets.clear();
    ks_render.R_ResetEntityBlend = [](ClientEntity* e) { resets.push_back(e); };

    ClientEntity* moving = Place(2, ModelWithFlags(0, 0), {0, 0, 0}, {10, 0, 0});
    // A move of 101 units down is over the limit for one update, which shows that the distance is
    // tested in the negative direction too.
    ClientEntity* jumping = Place(3, ModelWithFlags(0, 0), {0, 0, 0}, {0, 0, -101});
    ClientEntity* gone = Place(4, ModelWithFlags(0, 0), {0, 0, 0}, {0, 0, 0});
    gone->msgtime = cl.mtime[1];
    moving->alpha = 0;
    CL_RelinkEntities();

    // Entities are handled in number order. Both the jump and the entity missing from the last
    // message reset the blend, but only the jumping one goes on to be smoothed.
    EXPECT_EQ(resets, (std::vector<const ClientEntity*>{jumping, gone}));
    auto origins = Calls("lerp origin");
    ASSERT_EQ(origins.size(), 2u);
    EXPECT_EQ(origins[0].ent, moving);
    EXPECT_EQ(origins[0].origin[0], 5);  // after the position is set
    EXPECT_EQ(Calls("lerp angles").size(), 2u);
    // The software build leaves the alpha of 0 as it is, where the GL build turns it into 1.
    EXPECT_EQ(moving->alpha, 0);
}

// ---- dynamic lights ----

TEST_F(Relink, AllocDlightReusesKeysThenFreeSlotsThenSlotZero)
{
    DynamicLight* keyed = CL_AllocDlight(5);
    keyed->radius = 100;
    keyed->die = float(cl.time + 1);
    DynamicLight* again = CL_AllocDlight(5);
    EXPECT_EQ(again, keyed);
    EXPECT_EQ(again->radius, 0);  // zeroed
    EXPECT_EQ(again->key, 5);
    again->die = float(cl.time + 1);

    memset(cl_dlights, 0, sizeof cl_dlights);
    std::vector<int> slots;
    for (int i = 0; i < 40; i++) {
        DynamicLight* dl = CL_AllocDlight(0);
        // A slot counts as taken only while its die time is not past, so each light needs one
        // ahead of the clock. Key 0 means no owner: although the cleared slots all have key 0,
        // each request takes a new slot until all 32 are in use.
        dl->die = float(cl.time + 1);
        slots.push_back(int(dl - cl_dlights));
    }
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(slots[i], i);
    for (int i = 32; i < 40; i++)
        EXPECT_EQ(slots[i], 0);

    cl_dlights[7].die = float(cl.time - 0.5);  // dead: the first free one
    EXPECT_EQ(CL_AllocDlight(0) - cl_dlights, 7);
}

TEST_F(Relink, DecayShrinksLiveLightsOnly)
{
    cl.time = 2;
    // A frame of 0.1 s at a decay of 300 per second takes off 30, so 100 becomes 70 and 10 stops
    // at 0.
    cl.oldtime = 1.9;
    struct Case {
        float radius, die, decay, after;
    };
    const Case cases[] = {
        {100, 3, 300, 70},  // live
        {10, 3, 300, 0},    // never below 0
        {100, 1.5, 300, 100},  // dead
        {100, 2, 300, 70},  // dies at the client time: still live
        {0, 3, 300, 0},
    };
    for (int i = 0; i < int(std::size(cases)); i++) {
        cl_dlights[i].radius = cases[i].radius;
        cl_dlights[i].die = cases[i].die;
        cl_dlights[i].decay = cases[i].decay;
    }
    CL_DecayLights();
    for (int i = 0; i < int(std::size(cases)); i++)
        EXPECT_NEAR(cl_dlights[i].radius, cases[i].after, 1e-3) << i;
}

}  // namespace
