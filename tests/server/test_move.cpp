// Monster movement on the generated maps: the ground test at the ledge and on the stairs
// of t_phys, steps that would leave the floor, flyers and swimmers, the chase directions
// and a walk to a goal around the pillar of t_coll.
#include "tests/server/test_sv_fixture.h"

#include "core/random.h"
#include "server/sv/move.h"
#include "server/vm/pr_builtins.h"

#include <cstring>

using namespace svtest;

namespace {

// The box is 32 wide and 56 high, with the origin 24 above its bottom.
const Vec3 kPlayerMins = {-16, -16, -24};
const Vec3 kPlayerMaxs = {16, 16, 32};
// Origin height of a monster standing on a floor at 0: 24 for the part of the box below the
// origin, and a gap of 1/32 so that it does not start in the floor. Add the height of a ledge or
// step to stand on that.
constexpr float kFloor = 24 + 1.0f / 32;

// Loads the given map afresh for each test and seeds the random numbers, so a monster's choices
// repeat from run to run.
template <const char* Map> struct MoveTest : ServerTest<1> {
    void SetUp() override
    {
        ServerTest<1>::SetUp();
        Spawn(Map);
        ks_srand(1);
    }
    // Makes a walking monster with the player's box, standing on the ground unless other flags are
    // given. The box and solidity are set before Place; code that changes them later has to link
    // the entity again.
    static Edict* Monster(float x, float y, float z, int flags = FL_ONGROUND | FL_MONSTER)
    {
        Edict* e = ED_Alloc();
        e->v.solid = SOLID_SLIDEBOX;
        e->v.move_type = MOVETYPE_STEP;
        e->v.flags = float(flags);
        e->v.yaw_speed = 20;
        Vec_Copy(kPlayerMins, e->v.mins);
        Vec_Copy(kPlayerMaxs, e->v.maxs);
        Vec_Subtract(kPlayerMaxs, kPlayerMins, e->v.size);
        Place(e, x, y, z);
        return e;
    }
    // Tries one move and tells whether it was made. When refused, the entity stays where it was.
    static bool Step(Edict* e, float dx, float dy, float dz = 0)
    {
        Vec3 move = {dx, dy, dz};
        return SV_MoveStep(e, move, true);
    }
};

// Named arrays, because a string literal cannot be a template argument.
constexpr char kPhys[] = "t_phys";
constexpr char kColl[] = "t_coll";
using Ledge = MoveTest<kPhys>;
using Chase = MoveTest<kColl>;

// A corner may hang over the next lower stair and still count as supported, but not over the drop
// beside the ledge. Each monster is freed before the next is placed, so they do not get in each
// other's way.
TEST_F(Ledge, CheckBottomWantsFloorUnderEveryCorner)
{
    struct Case {
        const char* name;
        float x, y, z;
        bool standing;
    } cases[] = {
        {"open floor", 0, -128, kFloor, true},
        {"middle of the ledge", -270, 160, 64 + kFloor, true},
        {"corners over the drop", -200, 160, 64 + kFloor, false},
        {"across two stairs", -410, 160, 32 + kFloor, true},
        {"across the top stair and the ledge", -352, 160, 64 + kFloor, true},
        {"in the air", 0, -128, 100, false},
    };
    for (const Case& c : cases) {
        Edict* e = Monster(c.x, c.y, c.z);
        EXPECT_EQ(SV_CheckBottom(e), c.standing) << c.name;
        ED_Free(e);
    }
}

TEST_F(Ledge, AWalkerDoesNotStepOffTheLedgeUnlessItsGroundIsGoing)
{
    Edict* e = Monster(-215, 160, 64 + kFloor);
    EXPECT_FALSE(Step(e, 10, 0));
    EXPECT_EQ(e->v.origin[0], -215);

    // The same step that was refused a moment ago is allowed once the flag says the monster has
    // already lost part of its ground.
    e->v.flags = FL_ONGROUND | FL_MONSTER | FL_PARTIALGROUND;
    EXPECT_TRUE(Step(e, 10, 0));
    EXPECT_NEAR(e->v.origin[0], -205, 1e-3);

    // Beyond the edge: a monster with its ground going falls; others stay.
    Edict* other = Monster(-200, 200, 64 + kFloor);
    EXPECT_FALSE(Step(other, 30, 0));
    EXPECT_EQ(other->v.origin[0], -200);
    EXPECT_TRUE(Step(e, 35, 0));
    EXPECT_NEAR(e->v.origin[0], -170, 1e-3);
    // The step itself does not lower the monster. It only clears FL_ONGROUND, and the fall is left
    // to the physics.
    EXPECT_NEAR(e->v.origin[2], 64 + kFloor, 1e-3);
    EXPECT_FALSE(COM_FloatToInt(e->v.flags) & FL_ONGROUND);
}

TEST_F(Ledge, AWalkerClimbsTheStairsAndStopsAtWalls)
{
    Edict* e = Monster(-470, 160, kFloor);
    EXPECT_TRUE(Step(e, 20, 0));
    EXPECT_NEAR(e->v.origin[0], -450, 1e-3);
    EXPECT_NEAR(e->v.origin[2], 16 + kFloor, 1e-3);
    // Entity offset 0 is the world, so the monster is recorded as standing on the map itself.
    EXPECT_EQ(e->v.ground_entity, 0);

    Edict* atWall = Monster(360, -150, kFloor);
    EXPECT_FALSE(Step(atWall, 20, 0));
    EXPECT_EQ(atWall->v.origin[0], 360);
    // A step that fits clears the partial-ground flag.
    atWall->v.flags = FL_ONGROUND | FL_PARTIALGROUND;
    EXPECT_TRUE(Step(atWall, -20, 0));
    EXPECT_FALSE(COM_FloatToInt(atWall->v.flags) & FL_PARTIALGROUND);
}

// A flyer changes height by 8 in a step that also moves it sideways. From 100 it rises to 108
// toward an enemy above it or level with it, keeps its height when 35 above the enemy, and sinks
// to 92 when 90 above it. Without an enemy the height stays.
TEST_F(Ledge, FlyersSeekTheirEnemysHeightAndSwimmersStayInWater)
{
    struct Case {
        float enemyZ;  // 0: no enemy
        float z;
    } cases[] = {{0, 100}, {300, 108}, {100, 108}, {65, 100}, {10, 92}};
    for (const Case& c : cases) {
        Edict* flyer = Monster(0, -128, 100, FL_FLY);
        if (c.enemyZ) {
            Edict* enemy = Monster(100, -128, c.enemyZ, 0);
            // Not solid, so the enemy is only a height to aim for and cannot block the flyer.
            enemy->v.solid = SOLID_NOT;
            SV_LinkEdict(enemy, false);
            flyer->v.enemy = EDICT_TO_PROG(enemy);
        }
        EXPECT_TRUE(Step(flyer, 10, 0));
        EXPECT_NEAR(flyer->v.origin[0], 10, 1e-3);
        EXPECT_NEAR(flyer->v.origin[2], c.z, 1e-3) << c.enemyZ;
        ED_Free(flyer);
    }

    Edict* fish = Monster(192, -128, -60, FL_SWIM);
    Vec3 small = {-8, -8, -8};
    Vec3 smallMax = {8, 8, 8};
    Vec_Copy(small, fish->v.mins);
    Vec_Copy(smallMax, fish->v.maxs);
    // Place linked the fish with the large box, so the smaller one has to be linked again.
    SV_LinkEdict(fish, false);
    EXPECT_TRUE(Step(fish, 10, 0));
    // From -60 this would end at 10, out of the water, so the whole move is refused.
    EXPECT_FALSE(Step(fish, 0, 0, 70));
    EXPECT_NEAR(fish->v.origin[0], 202, 1e-3);
    EXPECT_NEAR(fish->v.origin[2], -60, 1e-3);
}

TEST_F(Chase, CheckBottomAllowsAStepDownOf18AtMost)
{
    // Corners over the floor beside the 16 and the 32 high blocks, the middle on top.
    Edict* low = Monster(62, -288, 16 + kFloor);
    // The corners are 16 above the floor here and 32 in the next check, on either side of the
    // limit of 18. The steps that follow agree: the supported monster moves and the other is
    // refused.
    EXPECT_TRUE(SV_CheckBottom(low));
    Edict* high = Monster(190, -288, 32 + kFloor);
    EXPECT_FALSE(SV_CheckBottom(high));
    EXPECT_FALSE(Step(high, 0, 10));
    EXPECT_TRUE(Step(low, 0, 10));
}

// The goal lies 100 units off along one or both axes, and the yaw chosen is the compass direction
// toward it, with 0 along +x and 90 along +y.
TEST_F(Chase, NewDirectionTakesTheDiagonalTowardTheGoal)
{
    struct Case {
        float dx, dy, yaw;
    } cases[] = {{100, 100, 45}, {100, -100, 315}, {-100, 100, 135},
                 {-100, -100, 215},  // sic: not 225
                 {100, 0, 0},
                 {-100, 0, 0}};  // behind it: it keeps its way rather than turn around
    for (const Case& c : cases) {
        Edict* e = Monster(300, -400, kFloor);
        Edict* goal = Monster(300 + c.dx, -400 + c.dy, kFloor, 0);
        // The direction it is coming from matters: with 0 as the old yaw, turning round means 180,
        // which the last case must not choose.
        e->v.ideal_yaw = 0;
        pr_global_struct->self = EDICT_TO_PROG(e);
        SV_NewChaseDir(e, goal, 10);
        EXPECT_EQ(e->v.ideal_yaw, c.yaw) << c.dx << " " << c.dy;
        ED_Free(goal);
        ED_Free(e);
    }
}

// The pillar stands between start and goal, so the monster has to pick detours, partly at random;
// three seeds try different paths. Straight ahead the 300 units would be 30 steps of 10, and the
// limit of 400 leaves ample room for the way round.
TEST_F(Chase, AMonsterReachesItsGoalAroundThePillar)
{
    for (unsigned seed : {1u, 7u, 12345u}) {
        SCOPED_TRACE(seed);
        ks_srand(seed);
        Edict* e = Monster(-256, -420, kFloor);
        Edict* goal = Monster(-256, -120, kFloor, 0);
        e->v.angles[1] = e->v.ideal_yaw = 90;
        e->v.goal_entity = e->v.enemy = EDICT_TO_PROG(goal);

        int steps = 0;
        for (; steps < 400 && !SV_CloseEnough(e, goal, 10); steps++) {
            // SV_MoveToGoal takes no entity; it moves the one named by self, which is set again
            // before each call.
            pr_global_struct->self = EDICT_TO_PROG(e);
            SV_MoveToGoal(10);
            // Checked after each step, so a failure names the first step that put the monster into
            // something solid.
            ASSERT_EQ(SV_TestEntityPosition(e), nullptr) << "step " << steps;
            ASSERT_TRUE(COM_FloatToInt(e->v.flags) & FL_ONGROUND);
        }
        EXPECT_LT(steps, 400);
        EXPECT_TRUE(SV_CloseEnough(e, goal, 10));

        // There: no further steps.
        Vec3 there;
        Vec_Copy(e->v.origin, there);
        pr_global_struct->self = EDICT_TO_PROG(e);
        SV_MoveToGoal(10);
        EXPECT_EQ(e->v.origin[0], there[0]);
        EXPECT_EQ(e->v.origin[1], there[1]);
        ED_Free(goal);
        ED_Free(e);
    }
}

// The monster is in the air without FL_ONGROUND, FL_FLY or FL_SWIM, so the call must leave it
// alone.
TEST_F(Chase, OnlyMonstersOnTheGroundOrFlyingMoveToGoals)
{
    Edict* e = Monster(300, -400, 100, FL_MONSTER);
    Edict* goal = Monster(300, -100, kFloor, 0);
    e->v.goal_entity = EDICT_TO_PROG(goal);
    e->v.ideal_yaw = 90;
    pr_global_struct->self = EDICT_TO_PROG(e);
    // Set to something other than 0, so the check shows that the call itself wrote the 0.
    G_FLOAT(OFS_RETURN) = 5;
    SV_MoveToGoal(10);
    EXPECT_EQ(G_FLOAT(OFS_RETURN), 0);
    EXPECT_EQ(e->v.origin[1], -400);
}

}  // namespace
