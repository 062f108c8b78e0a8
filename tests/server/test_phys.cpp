// Physics against hand-built hulls: velocities, gravity and bounces, sliding, stepping,
// water, pushers and rotators, thinks and the frame itself.
#include "tests/server/test_world_fixture.h"

#include <cmath>
#include <limits>

using namespace worldtest;

namespace {

// Places boxes in the fixture's small world, runs single physics functions or whole frames on them
// and compares the outcome with numbers worked out by hand. The numbers follow from that world: a
// floor at z 0, a wall at x 256, water around x -300, and a frame of 0.1 seconds in which gravity
// takes 80. Bodies come to rest 1/32 short of what they hit, hence the many 1.0f / 32. The program
// function count notes its calls, and Counter, LastSelf and LastOther read these notes back.
// PusherTest adds a moving door to the same world.
const Vec3 kPlayerMins = {-16, -16, -24};
const Vec3 kPlayerMaxs = {16, 16, 32};

struct PhysTest : WorldTest {
    // Stands on the ground by its flag alone; no ground entity is set. The eyes are 22 above the
    // origin, which the water test depends on.
    static Edict* Player(float x, float y, float z)
    {
        Edict* e = Box(SOLID_SLIDEBOX, MOVETYPE_WALK, x, y, z, kPlayerMins, kPlayerMaxs);
        e->v.flags = FL_ONGROUND;
        e->v.view_offset[2] = 22;
        return e;
    }
    // With a tolerance of 0 the components must match exactly; tests use that where a value is set
    // or restored and not computed.
    static void ExpectVec(const Vec3 v, float x, float y, float z, float tolerance = 1e-3f)
    {
        EXPECT_NEAR(v[0], x, tolerance);
        EXPECT_NEAR(v[1], y, tolerance);
        EXPECT_NEAR(v[2], z, tolerance);
    }
};

// The part of the velocity along the normal is taken away, times the overbounce: on the slope it
// is -80, so 0, 0, -100 becomes 48, 0, -36. With 1.5 a fall of 100 turns into a rise of 50.
// Components under 0.1 in size become 0, while 0.1 itself stays. The result is 1 for a normal that
// points up, 2 for an upright wall and 0 for a ceiling.
TEST_F(PhysTest, ClipVelocitySnapsSmallComponentsAndTellsWhatBlocked)
{
    struct Case {
        Vec3 in, normal;
        float overbounce;
        Vec3 out;
        int blocked;
    } cases[] = {
        {{100, 0, -50}, {0, 0, 1}, 1, {100, 0, 0}, 1},
        {{100, 50, 0}, {-1, 0, 0}, 1, {0, 50, 0}, 2},
        {{0, 0, -100}, {0, 0, 1}, 1.5f, {0, 0, 50}, 1},
        {{0.05f, 10, -5}, {0, 0, 1}, 1, {0, 10, 0}, 1},
        {{-0.0999f, 0.1f, 0}, {0, 0, 1}, 1, {0, 0.1f, 0}, 1},
        {{10, 0, 50}, {0, 0, -1}, 1, {10, 0, 0}, 0},
        {{0, 0, -100}, {0.6f, 0, 0.8f}, 1, {48, 0, -36}, 1},
    };
    for (const Case& c : cases) {
        Vec3 out;
        EXPECT_EQ(SV_ClipVelocity(c.in, c.normal, out, c.overbounce), c.blocked);
        ExpectVec(out, c.out[0], c.out[1], c.out[2], 1e-4f);
    }
}

TEST_F(PhysTest, CheckVelocityRepairsBadNumbersAndClamps)
{
    Edict* e = Box(SOLID_BBOX, MOVETYPE_TOSS, 0, 0, 100, 4);
    // The messages name the entity by its class, so it needs one.
    e->v.class_name = PR_SetString(ED_NewString("grenade"));
    float inf = std::numeric_limits<float>::infinity();
    // Infinity is treated like NaN: reported and set to 0, one line for each bad component. The
    // 5000 is a proper number and is cut to 2000 without a message.
    Set(e->v.velocity, std::numeric_limits<float>::quiet_NaN(), inf, 5000);
    Set(e->v.origin, 1, -inf, 3);
    std::string printed = Printed([&] { SV_CheckVelocity(e); });
    EXPECT_EQ(printed, "Got a NaN velocity on grenade\nGot a NaN velocity on grenade\nGot a NaN origin on grenade\n");
    ExpectVec(e->v.velocity, 0, 0, 2000, 0);
    ExpectVec(e->v.origin, 1, 0, 3, 0);

    // The limit of 2000 holds for each component and not for the length, and the sign is kept, so
    // -1999 passes unchanged.
    Set(e->v.velocity, -5000, 1e30f, -1999);
    EXPECT_EQ(Printed([&] { SV_CheckVelocity(e); }), "");
    ExpectVec(e->v.velocity, -2000, 2000, -1999, 0);
}

// An entity whose own factor was not set falls with full gravity, 80 a frame. A factor of 0.5 adds
// 40 to that, which makes 120.
TEST_F(PhysTest, GravityUsesTheEntitysOwnFactor)
{
    Edict* e = Box(SOLID_BBOX, MOVETYPE_TOSS, 0, 0, 100, 4);
    SV_AddGravity(e);
    EXPECT_FLOAT_EQ(e->v.velocity[2], -80);
    ED_OptionalField(e, pr_optionalFields.gravity)->f = 0.5f;
    SV_AddGravity(e);
    EXPECT_FLOAT_EQ(e->v.velocity[2], -120);
}

TEST_F(PhysTest, BouncingGrenadeLosesSpeedUntilItRests)
{
    host_clock.frametime = 0.05;
    Edict* grenade = Box(SOLID_BBOX, MOVETYPE_BOUNCE, 0, 0, 10, 0);
    grenade->v.velocity[2] = -300;
    grenade->v.angular_velocity[1] = 300;
    // Gravity takes 40 a frame; a floor hit sends it up at half the speed it came in with,
    // until that would be less than 60.
    const float golden[] = {170, 130, 90, 50, 10, -30, -70, -110, 75, 35, -5, 0};
    // Gravity comes before the move: -300 turns into -340, which bounces to 170. Later -110 turns
    // into -150 and bounces to 75. At the end -5 turns into -45, whose half, 22.5, is under 60, so
    // the grenade stops.
    for (float vz : golden) {
        SV_Physics_Toss(grenade);
        EXPECT_FLOAT_EQ(grenade->v.velocity[2], vz);
    }
    EXPECT_TRUE(COM_FloatToInt(grenade->v.flags) & FL_ONGROUND);
    EXPECT_EQ(grenade->v.ground_entity, 0);
    EXPECT_EQ(grenade->v.angular_velocity[1], 0);
    // The lower bound allows for rounding in the gap of 1/32 that a trace leaves above the floor.
    EXPECT_GE(grenade->v.origin[2], 1.0f / 32 - 1e-4f);
    EXPECT_LT(grenade->v.origin[2], 0.1f);

    // At rest it no longer moves; a plain toss stops at the first floor hit.
    SV_Physics_Toss(grenade);
    // An entity on the ground gets no more gravity, or this would be -40.
    EXPECT_EQ(grenade->v.velocity[2], 0);
    Edict* rock = Box(SOLID_BBOX, MOVETYPE_TOSS, 0, 50, 10, 0);
    rock->v.velocity[2] = -300;
    SV_Physics_Toss(rock);
    EXPECT_TRUE(COM_FloatToInt(rock->v.flags) & FL_ONGROUND);
    EXPECT_EQ(rock->v.velocity[2], 0);
}

TEST_F(PhysTest, FallingBodyLandsOnTheFloor)
{
    Edict* body = Box(SOLID_BBOX, MOVETYPE_TOSS, 0, 0, 100, kPlayerMins, kPlayerMaxs);
    // The body has 76 units to fall and covers 8, 16 and 24 in the first three frames, so it lands
    // in the fourth. The limit of 30 makes a missing floor fail the test and not hang it.
    for (int i = 0; i < 30 && !(COM_FloatToInt(body->v.flags) & FL_ONGROUND); i++)
        SV_Physics_Toss(body);
    ASSERT_TRUE(COM_FloatToInt(body->v.flags) & FL_ONGROUND);
    EXPECT_NEAR(body->v.origin[2], 24 + 1.0f / 32, 1e-3);
    EXPECT_EQ(body->v.velocity[2], 0);
}

// A water type of 0 stands for an entity not yet checked: it takes on the contents around it
// without a splash. After that each change between air and water splashes once, in either
// direction.
TEST_F(PhysTest, WaterTransitionsSplash)
{
    struct Case {
        float waterType, x;
        bool splash;
        float newType, newLevel;
    } cases[] = {
        {0, 0, false, CONTENTS_EMPTY, 1},                      // just spawned
        {0, -300, false, CONTENTS_WATER, 1},
        {CONTENTS_EMPTY, -300, true, CONTENTS_WATER, 1},        // into the pool
        {CONTENTS_WATER, -300, false, CONTENTS_WATER, 1},
        {CONTENTS_WATER, 0, true, CONTENTS_EMPTY, CONTENTS_EMPTY},  // out: the level is the contents
        {CONTENTS_EMPTY, 0, false, CONTENTS_EMPTY, CONTENTS_EMPTY},
    };
    for (const Case& c : cases) {
        Edict* e = Box(SOLID_BBOX, MOVETYPE_TOSS, c.x, 0, 10, 4);
        e->v.water_type = c.waterType;
        sounds.clear();
        SV_CheckWaterTransition(e);
        EXPECT_EQ(sounds.size(), c.splash ? 1u : 0u) << c.waterType << " at " << c.x;
        if (c.splash) {
            EXPECT_EQ(sounds.front(), std::to_string(NUM_FOR_EDICT(e)) + " misc/h2ohit1.wav");
        }
        EXPECT_EQ(e->v.water_type, c.newType);
        EXPECT_EQ(e->v.water_level, c.newLevel);
        ED_Free(e);
    }

    // A tossed item that comes down outside the pool after being in it.
    Edict* item = Box(SOLID_TRIGGER, MOVETYPE_TOSS, -250, 0, 10, 4);
    // Pretends that the item was in the water a moment ago, though x -250 is already outside the
    // pool, so its first check must see it leave.
    item->v.water_type = CONTENTS_WATER;
    sounds.clear();
    for (int i = 0; i < 5 && !(COM_FloatToInt(item->v.flags) & FL_ONGROUND); i++)
        SV_Physics_Toss(item);
    ASSERT_EQ(sounds.size(), 1u);
    // Leaving stores the contents as the level, so this is CONTENTS_EMPTY and not a depth.
    EXPECT_EQ(item->v.water_level, -1);
}

TEST_F(PhysTest, FlyMoveSlidesAlongWhatItHits)
{
    // Into the wall at 45 degrees: the part along it is kept.
    Edict* e = Box(SOLID_BBOX, MOVETYPE_FLY, 200, 0, 100, kPlayerMins, kPlayerMaxs);
    Set(e->v.velocity, 100, 100, 0);
    TraceResult step{};
    // The box is 16 wide to each side, so it meets the wall at x 240, after 0.4 of the second. The
    // remaining 0.6 goes on along the wall, and y still reaches the full 100.
    EXPECT_EQ(SV_FlyMove(e, 1, &step), 2);
    ExpectVec(e->v.origin, 240 - 1.0f / 32, 100, 100);
    ExpectVec(e->v.velocity, 0, 100, 0, 0);
    // The trace of the wall is handed back for the caller to use; entity 0 is the world.
    EXPECT_EQ(step.plane.normal[0], -1);
    EXPECT_EQ(step.ent, EDICT_NUM(0));

    // Into the corner of floor and wall: floor and wall blocked, the rest kept.
    Set(e->v.origin, 200, 0, 40);
    Set(e->v.velocity, 100, 50, -100);
    // 3 is floor (1) and wall (2) together. The last argument may be null when the trace of the
    // wall is not wanted.
    EXPECT_EQ(SV_FlyMove(e, 1, nullptr), 3);
    ExpectVec(e->v.velocity, 0, 50, 0, 0);
    EXPECT_TRUE(COM_FloatToInt(e->v.flags) & FL_ONGROUND);
    EXPECT_EQ(e->v.ground_entity, 0);

    // Straight at the wall it stops; inside the floor it is trapped.
    Set(e->v.origin, 200, 0, 100);
    Set(e->v.velocity, 100, 0, 0);
    EXPECT_EQ(SV_FlyMove(e, 1, nullptr), 2);
    ExpectVec(e->v.velocity, 0, 0, 0, 0);
    // At z 0 the lower 24 units of the box are inside the floor. No move can start from there, so
    // both bits are set, the origin stays and the speed is dropped.
    Set(e->v.origin, 0, 0, 0);
    Set(e->v.velocity, 100, 0, 0);
    EXPECT_EQ(SV_FlyMove(e, 1, nullptr), 3);
    ExpectVec(e->v.origin, 0, 0, 0, 0);
    ExpectVec(e->v.velocity, 0, 0, 0, 0);
}

// The crate is 16 high and the falling box reaches 4 below its origin, so it stops at 20 and 1/32.
// This counts as a floor hit, but a box is no brush: the result is 1 and yet FL_ONGROUND is not
// set.
TEST_F(PhysTest, FlyMoveTouchesWhatItHitsAndStandsOnlyOnBrushes)
{
    Edict* crate = Box(SOLID_BBOX, MOVETYPE_NONE, 0, 0, 8, 8);
    crate->v.touch = Function("count");
    Edict* e = Box(SOLID_BBOX, MOVETYPE_TOSS, 0, 0, 40, 4);
    e->v.velocity[2] = -200;
    EXPECT_EQ(SV_FlyMove(e, 1, nullptr), 1);
    EXPECT_NEAR(e->v.origin[2], 20 + 1.0f / 32, 1e-3);
    EXPECT_EQ(Counter(), 1);
    // The function runs with the entity that was hit as self and the one that moved as other.
    EXPECT_EQ(LastSelf(), crate);
    EXPECT_EQ(LastOther(), e);
    EXPECT_FALSE(COM_FloatToInt(e->v.flags) & FL_ONGROUND);
}

// At 200 a second the walker covers 20 units in the frame. The step begins at x 20, so a walker
// that cannot climb it stops with its front edge there, at 4 less 1/32. One that can gets the full
// 20 and stands 18 higher, at 42.
TEST_F(PhysTest, WalkMoveClimbsAStepOf18ButNot19)
{
    struct Case {
        float height;
        bool nostep, onground;
        float x, z;
    } cases[] = {
        {18, false, true, 20, 42},
        {19, false, true, 4 - 1.0f / 32, 24},
        {18, true, true, 4 - 1.0f / 32, 24},
        {18, false, false, 4 - 1.0f / 32, 24},  // in the air: no stairs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        Vec3 mins = {0, -64, 0}, maxs = {64, 64, c.height};
        Edict* step = Box(SOLID_BBOX, MOVETYPE_NONE, 20, 0, 0, mins, maxs);
        Edict* walker = Player(0, 0, 24);
        if (!c.onground)
            walker->v.flags = 0;
        // Set for each case; the last one leaves it at 0 again.
        Cvar_Set("sv_nostep", c.nostep ? "1" : "0");
        walker->v.velocity[0] = 200;
        SV_WalkMove(walker);
        EXPECT_NEAR(walker->v.origin[0], c.x, 1e-3);
        EXPECT_NEAR(walker->v.origin[2], c.z, 1e-3);
        // Both go, so that the next case finds the place empty.
        ED_Free(step);
        ED_Free(walker);
    }
}

// The slowing depends on how squarely the player looks at the wall. The view direction along the
// normal, plus 0.5, gives -0.5 at yaw 0: the speed into the wall is dropped and the speed along it
// is multiplied by 1 - 0.5, so 50 becomes 25. From 60 degrees on the sum is no longer negative and
// the velocity stays as it was.
TEST_F(PhysTest, WallFrictionSlowsAHeadOnRun)
{
    struct Case {
        float yaw;
        Vec3 velocity;
    } cases[] = {{0, {0, 25, 0}}, {45, {0, 50 * (1.5f - 0.70710678f), 0}}, {60, {100, 50, 0}},
                 {180, {100, 50, 0}}};
    for (const Case& c : cases) {
        Edict* e = Player(0, 0, 24);
        Set(e->v.velocity, 100, 50, 0);
        e->v.view_angle[1] = c.yaw;
        TraceResult wall{};
        Set(wall.plane.normal, -1, 0, 0);
        SV_WallFriction(e, &wall);
        EXPECT_NEAR(e->v.velocity[0], c.velocity[0], 1e-3) << c.yaw;
        EXPECT_NEAR(e->v.velocity[1], c.velocity[1], 1e-3) << c.yaw;
    }
}

TEST_F(PhysTest, UnstickTriesTheNudgesInOrder)
{
    // Against the wall, with some speed along it: the first nudge (2, 0) lets it slide.
    Edict* e = Player(240 - 1.0f / 32, 0, 24.5f);
    Vec3 along = {100, 100, 0};
    // The result is that of the move after the nudge, 2 for the wall. In the frame y gains the
    // full 10, while x ends at the wall again.
    EXPECT_EQ(SV_TryUnstick(e, along), 2);
    EXPECT_NEAR(e->v.origin[0], 240 - 1.0f / 32, 1e-3);
    EXPECT_NEAR(e->v.origin[1], 10, 1e-3);

    // Straight into it nothing gets it anywhere: back where it was, stopped.
    Vec3 start;
    // Copied because the nudges move the origin while they are tried; afterwards it must be
    // exactly the old one.
    Vec_Copy(e->v.origin, start);
    Vec3 into = {100, 0, 0};
    // 7 tells the caller that no nudge helped.
    EXPECT_EQ(SV_TryUnstick(e, into), 7);
    ExpectVec(e->v.origin, start[0], start[1], start[2], 0);
    ExpectVec(e->v.velocity, 0, 0, 0, 0);
}

// The eyes are 22 above the origin, the middle of the box 4 above it and the feet at its lower
// end. At z 50 the eyes, at 72, are out and the middle, at 54, is still in, which makes level 2.
// At z 70 only the feet are wet.
TEST_F(PhysTest, PlayerWaterLevelByFeetMiddleAndEyes)
{
    struct Case {
        float z;
        int level;
    } cases[] = {{30, 3}, {50, 2}, {70, 1}, {100, 0}};
    for (const Case& c : cases) {
        Edict* e = Player(-300, 0, c.z);
        // True means that at least the middle is under water; wet feet alone do not count.
        EXPECT_EQ(SV_CheckWater(e), c.level > 1) << c.z;
        EXPECT_EQ(e->v.water_level, c.level) << c.z;
        EXPECT_EQ(e->v.water_type, c.level ? CONTENTS_WATER : CONTENTS_EMPTY);
    }
}

TEST_F(PhysTest, StuckPlayerMovesToTheFirstFreePlace)
{
    Edict* e = Player(0, 0, 30);
    SV_CheckStuck(e);
    ExpectVec(e->v.old_origin, 0, 0, 30, 0);  // free: remembered

    // The feet are now 4 units inside the floor, while old_origin holds a free place.
    Set(e->v.origin, 0, 0, 20);
    Set(e->v.old_origin, 5, 5, 50);
    SV_CheckStuck(e);
    ExpectVec(e->v.origin, 5, 5, 50, 0);  // back where it was free

    // Stuck there too: the first free nudge, lowest first, x then y from -1.
    Set(e->v.origin, 0, 0, 21);
    Set(e->v.old_origin, 0, 0, 10);
    SV_CheckStuck(e);
    // From z 21 the feet need 3 more units to clear the floor, so 24 is the lowest height that is
    // free, and -1, -1 is the first pair tried there.
    ExpectVec(e->v.origin, -1, -1, 24, 0);

    // Too deep for any nudge, so the player is left where it is.
    Set(e->v.origin, 0, 0, -100);
    Set(e->v.old_origin, 0, 0, -100);
    SV_CheckStuck(e);
    ExpectVec(e->v.origin, 0, 0, -100, 0);
}

// The door spans x 92 to 108, is 64 high and moves 10 units a frame towards the wall. Pushers
// think by their own local_time and move only while next_think lies ahead of it, hence the far
// value of 100.
struct PusherTest : PhysTest {
    Edict* door = nullptr;
    void SetUp() override
    {
        PhysTest::SetUp();
        Vec3 mins = {-8, -32, 0}, maxs = {8, 32, 64};
        door = Brush(0, mins, maxs, 100, 0, 0);
        Set(door->v.velocity, 100, 0, 0);
        door->v.local_time = 1;
        door->v.next_think = 100;
        door->v.blocked = Function("count");
    }
};

TEST_F(PusherTest, ShovesWhatItMeetsAndCarriesItsRiders)
{
    // The near side of the crate is at x 112 and the door's face comes to 118. The crate is moved
    // by the door's whole 10 units, not just by the 6 that overlap.
    Edict* crate = Box(SOLID_BBOX, MOVETYPE_TOSS, 120, 0, 9, 8);
    // The riders float a little above the door's top and do not overlap it; they are carried
    // because it is their ground entity.
    Edict* rider = Box(SOLID_SLIDEBOX, MOVETYPE_WALK, 100, 0, 70, 4);
    rider->v.flags = FL_ONGROUND;
    rider->v.ground_entity = EDICT_TO_PROG(door);
    Edict* monster = Box(SOLID_SLIDEBOX, MOVETYPE_STEP, 100, 0, 70 + 20, 4);
    monster->v.flags = FL_ONGROUND;
    monster->v.ground_entity = EDICT_TO_PROG(door);
    Edict* bystander = Box(SOLID_BBOX, MOVETYPE_TOSS, 120, 100, 9, 8);

    SV_Physics_Pusher(door);
    EXPECT_NEAR(door->v.origin[0], 110, 1e-4);
    EXPECT_FLOAT_EQ(door->v.local_time, 1.1f);
    EXPECT_NEAR(crate->v.origin[0], 130, 1e-4);
    EXPECT_NEAR(rider->v.origin[0], 110, 1e-4);
    EXPECT_NEAR(monster->v.origin[0], 110, 1e-4);
    EXPECT_TRUE(COM_FloatToInt(rider->v.flags) & FL_ONGROUND);  // a walker keeps its ground
    // A carried entity that does not walk loses its ground flag, so a monster has to find its
    // footing again.
    EXPECT_FALSE(COM_FloatToInt(monster->v.flags) & FL_ONGROUND);
    EXPECT_EQ(bystander->v.origin[0], 120);
    EXPECT_EQ(door->v.solid, SOLID_BSP);
    EXPECT_EQ(Counter(), 0);
}

TEST_F(PusherTest, APlayerAgainstTheWallBlocksItAndEverythingGoesBack)
{
    Set(door->v.origin, 200, 0, 0);
    // The origin was changed by hand, so the door must be linked again for traces to find it in
    // its new place.
    SV_LinkEdict(door, false);
    Edict* rider = Box(SOLID_SLIDEBOX, MOVETYPE_WALK, 200, 0, 70, 4);
    rider->v.flags = FL_ONGROUND;
    rider->v.ground_entity = EDICT_TO_PROG(door);
    // The player reaches from x 220 to 252, which leaves 4 units to the wall. The first move
    // brings the door's face to 218, the second to 228, and a push of 10 would put the player into
    // the wall.
    Edict* player = Player(236, 0, 24);

    SV_Physics_Pusher(door);  // not there yet
    EXPECT_NEAR(door->v.origin[0], 210, 1e-4);
    EXPECT_EQ(Counter(), 0);

    SV_Physics_Pusher(door);
    EXPECT_EQ(Counter(), 1);
    EXPECT_EQ(LastSelf(), door);
    EXPECT_EQ(LastOther(), player);
    // The blocked move is undone as a whole: the door, its clock and the rider, already carried
    // along, are back where the first move left them.
    EXPECT_NEAR(door->v.origin[0], 210, 1e-4);
    EXPECT_FLOAT_EQ(door->v.local_time, 1.1f);
    EXPECT_NEAR(rider->v.origin[0], 210, 1e-4);
    EXPECT_EQ(player->v.origin[0], 236);
}

TEST_F(PusherTest, ACorpseInTheWayBecomesAPoint)
{
    Set(door->v.origin, 200, 0, 0);
    SV_LinkEdict(door, false);
    Edict* corpse = Box(SOLID_NOT, MOVETYPE_TOSS, 236, 0, 24, kPlayerMins, kPlayerMaxs);
    SV_Physics_Pusher(door);
    SV_Physics_Pusher(door);
    EXPECT_EQ(Counter(), 0);
    EXPECT_NEAR(door->v.origin[0], 220, 1e-4);
    // A corpse does not block. Its width goes to 0 and its top is lowered to its bottom, -24, so
    // that the door can pass over it.
    ExpectVec(corpse->v.mins, 0, 0, -24, 0);
    ExpectVec(corpse->v.maxs, 0, 0, -24, 0);
}

TEST_F(PusherTest, ThinksOnItsOwnTime)
{
    door->v.think = Function("count");
    door->v.next_think = 1.05f;
    sv.time = 3;
    SV_Physics_Pusher(door);
    // The think is due 0.05 after the local time of 1, so the door moves for half a frame, which
    // is 5 units.
    EXPECT_NEAR(door->v.origin[0], 105, 1e-3);  // moved only until the think
    EXPECT_FLOAT_EQ(door->v.local_time, 1.05f);
    EXPECT_EQ(Counter(), 1);
    // The think is timed by the door's clock, but the program sees the server's time, 3.
    EXPECT_EQ(pr_globals[g.lastTime].f, 3);
    EXPECT_EQ(door->v.next_think, 0);

    // The think has cleared next_think, so the door stands still although its velocity is still
    // set.
    SV_Physics_Pusher(door);  // nothing more to do
    EXPECT_NEAR(door->v.origin[0], 105, 1e-3);
    EXPECT_EQ(Counter(), 1);

    Vec_Clear(door->v.velocity);
    door->v.next_think = 100;
    SV_Physics_Pusher(door);
    // Without any velocity the clock still runs on by a frame, so a waiting door reaches its next
    // think.
    EXPECT_FLOAT_EQ(door->v.local_time, 1.15f);
}

TEST_F(PusherTest, RotatorTurnsItsRiders)
{
    Vec3 mins = {-64, -64, -8}, maxs = {64, 64, 8};
    Edict* platform = Brush(1, mins, maxs, 0, -300, 100);
    platform->v.angular_velocity[1] = 90;
    platform->v.next_think = 100;
    Edict* rider = Box(SOLID_SLIDEBOX, MOVETYPE_WALK, 32, -300, 112, 4);
    rider->v.flags = FL_ONGROUND;
    rider->v.ground_entity = EDICT_TO_PROG(platform);

    SV_Physics_Pusher(platform);
    EXPECT_FLOAT_EQ(platform->v.angles[1], 9);
    float c = std::cos(float(9 * KS_PI / 180)), s = std::sin(float(9 * KS_PI / 180));
    // The rider is turned about the platform's origin at 0, -300 by 9 degrees, a tenth of a second
    // at 90 a second. Its own yaw turns by the same angle.
    ExpectVec(rider->v.origin, 32 * c, -300 + 32 * s, 112);
    EXPECT_FLOAT_EQ(rider->v.angles[1], 9);
}

TEST_F(PusherTest, ABlockedRotationTurnsBackWithoutTurningTheBlocker)
{
    Vec3 mins = {-48, -4, -8}, maxs = {48, 4, 8};
    Edict* bar = Brush(1, mins, maxs, 200, 0, 40);
    bar->v.angular_velocity[1] = 90;
    bar->v.next_think = 100;
    bar->v.blocked = Function("count");
    Edict* player = Player(232.5f, 22, 24);
    // Turning by 9 degrees about 200, 0 would take the player from x 232.5 to about 228.7. Its
    // left side would then be at 212.7, inside this box, which ends at 216.
    Box(SOLID_BBOX, MOVETYPE_NONE, 200, 22, 24, 16);  // holds the player where the bar comes

    SV_Physics_Pusher(bar);
    EXPECT_EQ(Counter(), 1);
    EXPECT_EQ(LastOther(), player);
    EXPECT_EQ(bar->v.angles[1], 0);
    EXPECT_EQ(bar->v.local_time, 0);
    ExpectVec(player->v.origin, 232.5f, 22, 24, 0);
    // The angles have to go back as well as the origin, or a blocked player's view would turn a
    // little with each attempt.
    EXPECT_EQ(player->v.angles[1], 0);
}

// A think is due if it falls before the end of this frame, 10.1, so 10.05 runs and 10.11 waits. It
// sees its own time, but none before the current one: 4 runs as 10. Zero or less means that there
// is none.
TEST_F(PhysTest, ThinksRunWhenTheirTimeHasCome)
{
    sv.time = 10;
    struct Case {
        float nextThink;
        bool runs;
        float time;
    } cases[] = {{0, false, 0}, {-1, false, 0}, {10.11f, false, 0}, {10.05f, true, 10.05f}, {4, true, 10}};
    for (const Case& c : cases) {
        Edict* e = Box(SOLID_NOT, MOVETYPE_NONE, 0, 0, 0, 0);
        e->v.think = Function("count");
        e->v.next_think = c.nextThink;
        pr_globals[g.counter].f = 0;
        // True means that the entity still exists, not that a think has run.
        EXPECT_TRUE(SV_RunThink(e));
        EXPECT_EQ(Counter(), c.runs ? 1 : 0) << c.nextThink;
        if (c.runs) {
            EXPECT_EQ(pr_globals[g.lastTime].f, c.time);
            EXPECT_EQ(LastSelf(), e);
            EXPECT_EQ(LastOther(), EDICT_NUM(0));
            EXPECT_EQ(e->v.next_think, 0);
        }
    }
    Edict* e = Box(SOLID_NOT, MOVETYPE_NONE, 0, 0, 0, 0);
    e->v.think = Function("count_remove_self");
    e->v.next_think = 10;
    // The think removed its own entity, so the caller must not go on with it.
    EXPECT_FALSE(SV_RunThink(e));
}

TEST_F(PhysTest, ImpactRunsBothTouchesOfSolidEntities)
{
    Edict* a = Box(SOLID_BBOX, MOVETYPE_NONE, 0, 0, 40, 4);
    Edict* b = Box(SOLID_BBOX, MOVETYPE_NONE, 0, 0, 80, 4);
    a->v.touch = b->v.touch = Function("count");
    // A recognizable value, to show that SV_Impact puts self back after the touches.
    pr_global_struct->self = EDICT_TO_PROG(nobody);
    SV_Impact(a, b);
    EXPECT_EQ(Counter(), 2);
    // The touch of the second entity runs last, with the roles exchanged.
    EXPECT_EQ(LastSelf(), b);
    EXPECT_EQ(LastOther(), a);
    EXPECT_EQ(pr_global_struct->self, EDICT_TO_PROG(nobody));
    // An entity that is not solid does not run its touch, though the other one still does, so the
    // count grows by 1.
    b->v.solid = SOLID_NOT;
    SV_Impact(a, b);
    EXPECT_EQ(Counter(), 3);
    EXPECT_EQ(LastSelf(), a);
}

TEST_F(PhysTest, MonsterLandingHardMakesASound)
{
    Edict* falling = Box(SOLID_SLIDEBOX, MOVETYPE_STEP, 0, 0, 100, kPlayerMins, kPlayerMaxs);
    falling->v.velocity[2] = -200;
    // Starts half a unit above its resting place and so lands without a sound. Both monsters end
    // on the ground, but only the fast one is heard.
    Edict* settling = Box(SOLID_SLIDEBOX, MOVETYPE_STEP, 0, 200, 24.5f, kPlayerMins, kPlayerMaxs);
    for (int i = 0; i < 10; i++) {
        SV_Physics_Step(falling);
        SV_Physics_Step(settling);
    }
    EXPECT_TRUE(COM_FloatToInt(falling->v.flags) & FL_ONGROUND);
    EXPECT_TRUE(COM_FloatToInt(settling->v.flags) & FL_ONGROUND);
    EXPECT_NEAR(falling->v.origin[2], 24 + 1.0f / 32, 1e-3);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds.front(), std::to_string(NUM_FOR_EDICT(falling)) + " demon/dland2.wav");
}

// The spawner's think creates an entity with move type 77. That the frame stops with this error
// shows that it also reaches entities added after it began.
TEST_F(PhysTest, FrameMovesEntitiesSpawnedDuringIt)
{
    sv.time = 2;
    Edict* spawner = Box(SOLID_NOT, MOVETYPE_NONE, 0, 0, 0, 0);
    spawner->v.think = Function("spawn_bad");
    spawner->v.next_think = 2;
    EXPECT_EQ(Fatal([] { SV_Physics(); }), "SV_Physics: bad movetype 77");
}

TEST_F(PhysTest, FrameRetouchesAndAdvancesTime)
{
    sv.time = 2;
    Edict* trigger = Box(SOLID_TRIGGER, MOVETYPE_NONE, 0, 0, 40, 16);
    trigger->v.touch = Function("count");
    Box(SOLID_BBOX, MOVETYPE_NONE, 0, 0, 40, 8);
    // Counts frames: each frame with a value above 0 touches the triggers again and lowers it by
    // 1. Here the first two frames touch and the third does not.
    pr_global_struct->force_retouch = 2;
    SV_Physics();
    EXPECT_EQ(Counter(), 1);
    EXPECT_EQ(pr_global_struct->force_retouch, 1);
    EXPECT_DOUBLE_EQ(sv.time, 2.1);
    SV_Physics();
    SV_Physics();
    EXPECT_EQ(Counter(), 2);
    EXPECT_EQ(pr_global_struct->force_retouch, 0);
}

TEST_F(PhysTest, ClientsMoveOnlyWhileTheirSlotIsActive)
{
    ClientSlot slots[1] = {};
    // The array is on this test's stack, so the pointer is good only until the test ends.
    svs.clients = slots;
    // Entity 1 belongs to client slot 0, since entity 0 is the world.
    Edict* player = EDICT_NUM(1);
    player->free = 0;
    player->v.solid = SOLID_SLIDEBOX;
    player->v.move_type = MOVETYPE_WALK;
    Vec_Copy(kPlayerMins, player->v.mins);
    Vec_Copy(kPlayerMaxs, player->v.maxs);
    Set(player->v.origin, 0, 0, 100);
    pr_global_struct->player_pre_think_function = Function("count");
    pr_global_struct->player_post_think_function = Function("count");

    SV_Physics();
    EXPECT_EQ(Counter(), 0);
    EXPECT_EQ(player->v.origin[2], 100);

    slots[0].active = 1;
    SV_Physics();
    // One call before the move and one after it.
    EXPECT_EQ(Counter(), 2);
    EXPECT_EQ(LastSelf(), player);
    EXPECT_FLOAT_EQ(player->v.velocity[2], -80);  // gravity, out of the water
    // The new speed of -80 already counts for this frame, which makes 8 units.
    EXPECT_NEAR(player->v.origin[2], 92, 1e-3);

    player->v.move_type = 77;
    // Clients are moved by a function of their own, which names itself in the error.
    EXPECT_EQ(Fatal([] { SV_Physics(); }), "SV_Physics_client: bad movetype 77");
}

}  // namespace
