// Physics on the generated t_phys room with the generated game: a body falls to the
// floor, a player climbs steps and slides along a wall, the door pushes and is blocked,
// the bar turns with what lies on it, and things splash into the pool.
#include "tests/server/test_sv_fixture.h"

#include "server/sv/phys.h"

#include <cmath>
#include <cstring>

using namespace svtest;

namespace {

// The box runs from 24 below the origin to 32 above it, so a player standing on a floor at height
// 0 has its origin at 24, plus the 1/32 gap that a trace leaves in front of a surface.
const Vec3 kPlayerMins = {-16, -16, -24};
const Vec3 kPlayerMaxs = {16, 16, 32};
constexpr float kFloor = 24 + 1.0f / 32;  // a player's origin standing on the floor

// Gives each test a freshly spawned room with one player put in by hand, without a network
// connection. Tests place entities, run frames of 0.1 seconds and compare positions, so the
// expected numbers hold only for that frame length.
struct PhysRoom : ServerTest<1> {
    Edict* player = nullptr;
    // Static because the recording lambda captures nothing. It outlives a single test, so SetUp
    // empties it.
    static inline std::vector<std::string> sounds;

    void SetUp() override
    {
        ServerTest<1>::SetUp();
        Spawn("t_phys");
        ClientSlot* c = &svs.clients[0];
        c->active = 1;
        PrintCapture quiet;
        PutInGame(c);
        player = c->edict;
        // The engine and the game program each have their own frame time, and both must agree. At
        // 0.1 seconds a speed of 200 covers 20 units a frame.
        host_clock.frametime = 0.1;
        pr_global_struct->frame_time = 0.1f;
        Cvar_Set("sv_nostep", "0");
        sounds.clear();
    }
    void TearDown() override
    {
        // The step test ends with this variable at 1, which would otherwise carry over to whatever
        // runs next.
        Cvar_Set("sv_nostep", "0");
        ServerTest<1>::TearDown();
    }

    static void Frames(int n)
    {
        for (int i = 0; i < n; i++) {
            // Nothing here sends the datagram, so it is emptied before each step to keep one
            // frame's effects from piling up on the last.
            SV_ClearDatagram();
            SV_Physics();
        }
    }
    static Edict* FindClass(const char* name)
    {
        // Starts at 1 to pass over the world, and skips freed slots, whose class name may be left
        // over.
        for (int i = 1; i < pr_numEdicts; i++) {
            Edict* e = EDICT_NUM(i);
            if (!e->free && !strcmp(PR_GetString(e->v.class_name), name))
                return e;
        }
        return nullptr;
    }
    static Edict* Thing(int solid, int moveType, const Vec3 mins, const Vec3 maxs, float x, float y, float z)
    {
        Edict* e = ED_Alloc();
        e->v.solid = float(solid);
        e->v.move_type = float(moveType);
        Vec_Copy(mins, e->v.mins);
        Vec_Copy(maxs, e->v.maxs);
        Vec_Subtract(maxs, mins, e->v.size);
        // Comes last, because Place links the entity into the world and needs its solidity and
        // bounds already set.
        Place(e, x, y, z);
        return e;
    }
    static Edict* Cube(int solid, int moveType, float half, float x, float y, float z)
    {
        Vec3 mins = {-half, -half, -half}, maxs = {half, half, half};
        return Thing(solid, moveType, mins, maxs, x, y, z);
    }
    void Stand(float x, float y)
    {
        Place(player, x, y, kFloor);
        // Marks the player as grounded without running a frame, keeping its other flags. The
        // virtual machine stores flags as a float, hence the conversion both ways.
        player->v.flags = float(COM_FloatToInt(player->v.flags) | FL_ONGROUND);
        Vec_Clear(player->v.velocity);
    }
    // Runs frames with the player pushing on at the given velocity, as its input would.
    void Walk(float vx, float vy, int frames)
    {
        for (int i = 0; i < frames; i++) {
            // Set anew before every frame, since a collision changes the velocity. The vertical
            // part is left to the physics.
            player->v.velocity[0] = vx;
            player->v.velocity[1] = vy;
            Frames(1);
        }
    }
    static bool OnGround(const Edict* e) { return COM_FloatToInt(e->v.flags) & FL_ONGROUND; }
    static void RecordSounds()
    {
        pr_world.startSound = [](Edict* e, int, const char* sample, int, float) {
            sounds.push_back(std::to_string(NUM_FOR_EDICT(e)) + " " + sample);
        };
    }
};

TEST_F(PhysRoom, AFallingBodyLandsAtFloorHeight)
{
    Edict* body = Thing(SOLID_BBOX, MOVETYPE_TOSS, kPlayerMins, kPlayerMaxs, 0, -128, 150);
    // Stops at the first frame on the ground; 30 frames allow three seconds for the drop.
    for (int i = 0; i < 30 && !OnGround(body); i++)
        Frames(1);
    ASSERT_TRUE(OnGround(body));
    EXPECT_NEAR(body->v.origin[2], kFloor, 1e-3);
    // Zero refers to the world, which is edict 0.
    EXPECT_EQ(body->v.ground_entity, 0);
    EXPECT_EQ(body->v.velocity[2], 0);
}

TEST_F(PhysRoom, APlayerClimbsAStepOf18ButNot19)
{
    struct Case {
        float height;
        bool nostep;
        float z;
    } cases[] = {{18, false, 18 + kFloor}, {19, false, kFloor}, {18, true, kFloor}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        Vec3 mins = {0, -32, 0}, maxs = {64, 32, c.height};
        Edict* step = Thing(SOLID_BBOX, MOVETYPE_NONE, mins, maxs, 0, -150, 0);
        Cvar_Set("sv_nostep", c.nostep ? "1" : "0");
        // The player's front starts at -40 + 16 = -24, short of the step's face at x 0. Four free
        // frames would bring the origin to 40, on top of the step, which is 64 deep.
        Stand(-40, -150);
        Walk(200, 0, 4);
        EXPECT_NEAR(player->v.origin[2], c.z, 0.05);
        if (c.z == kFloor) {
            EXPECT_NEAR(player->v.origin[0], -16 - 1.0f / 32, 1e-2);  // stopped at its face
        } else {
            EXPECT_GT(player->v.origin[0], 0);
        }
        // Removed so that the next case's step does not stand inside this one.
        ED_Free(step);
    }
}

TEST_F(PhysRoom, APlayerWalksUpTheStairsToTheLedge)
{
    Stand(-480, 160);
    float lastZ = player->v.origin[2];
    // Twelve frames of 20 units could reach x -240 at most, so passing -352 leaves room for some
    // loss on the way.
    for (int i = 0; i < 12; i++) {
        Walk(200, 0, 1);
        EXPECT_GE(player->v.origin[2], lastZ - 1e-3) << i;  // never down
        lastZ = player->v.origin[2];
    }
    EXPECT_NEAR(player->v.origin[2], 64 + kFloor, 0.05);
    EXPECT_GT(player->v.origin[0], -352);
    EXPECT_TRUE(OnGround(player));
}

TEST_F(PhysRoom, APlayerSlidesAlongTheWallLosingSpeedWhenFacingIt)
{
    struct Case {
        float yaw, alongWall;
    } cases[] = {{45, 200 * (1.5f - 0.70710678f)}, {90, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaw);
        // The player's side is at 371, 13 units from the wall at 384, so a single 20-unit frame is
        // enough to touch it.
        Stand(355, -150);
        player->v.view_angle[1] = c.yaw;
        Walk(200, 200, 1);
        EXPECT_NEAR(player->v.origin[0], 384 - 16 - 1.0f / 32, 1e-2);
        EXPECT_NEAR(player->v.velocity[0], 0, 1e-3);
        EXPECT_NEAR(player->v.velocity[1], c.alongWall, 0.05);
    }
}

struct DoorRoom : PhysRoom {
    Edict* door = nullptr;
    void SetUp() override
    {
        PhysRoom::SetUp();
        door = FindClass("door");
        ASSERT_NE(door, nullptr);
        Stand(-256, -128);  // out of the way
        // Open, then on its way closed (toward -y).
        Place(door, 0, 90, 0);
        // The game function works on self, so this must be set before the call. PR_ExecuteProgram
        // takes an index, which the pointer difference supplies.
        pr_global_struct->self = EDICT_TO_PROG(door);
        PR_ExecuteProgram(int(ED_FindFunction("door_go_down") - pr_functions));
        ASSERT_LT(door->v.velocity[1], 0);
    }
};

TEST_F(DoorRoom, TheClosingDoorPushesABoxUntilTheJambStopsIt)
{
    Edict* crate = Cube(SOLID_BBOX, MOVETYPE_TOSS, 4, 392, 10, 4.05f);
    float lowest = crate->v.origin[1];
    bool reversed = false;
    for (int i = 0; i < 20 && !reversed; i++) {
        Frames(1);
        lowest = std::min(lowest, crate->v.origin[1]);
        // Upward velocity means the blocked door has turned round, which ends the loop.
        reversed = door->v.velocity[1] > 0;
        // The door never overlaps the box it pushes.
        EXPECT_GE(door->v.origin[1] - 49, crate->v.origin[1] + 4 - 1e-2) << i;
    }
    EXPECT_TRUE(reversed);
    EXPECT_LT(lowest, -40);
    // The crate reaches 4 units either side of its origin, so against the jamb at -48 its origin
    // is at -44.
    EXPECT_GE(lowest, -44 - 1e-2);  // the doorway ends at -48
}

TEST_F(DoorRoom, APlayerInTheDoorwayBlocksItAndIsHurt)
{
    Stand(392, 0);
    player->v.health = 100;
    float before = 0;
    int frame = 0;
    for (; frame < 20 && door->v.velocity[1] <= 0; frame++) {
        // After the loop this holds the door's position just before the frame that was blocked.
        before = door->v.origin[1];
        Frames(1);
    }
    ASSERT_LT(frame, 20);
    EXPECT_EQ(door->v.origin[1], before);  // the blocked move was taken back
    // One blocked frame costs 2 points, so 98 also shows that the door hurt the player just once.
    EXPECT_EQ(player->v.health, 98);
    // Where the last push that fitted left it: in the doorway, clear of the door.
    EXPECT_GT(player->v.origin[1], -32);
    EXPECT_LT(player->v.origin[1], -16);
    EXPECT_GE(door->v.origin[1] - 49, player->v.origin[1] + 16 - 0.05f);
    // The blocked frame only reverses the velocity; the door moves back in the following one.
    Frames(1);
    EXPECT_GT(door->v.origin[1], before);  // and the door goes back up
}

TEST_F(DoorRoom, ACorpseInTheDoorwayBecomesAPoint)
{
    Edict* corpse = Thing(SOLID_NOT, MOVETYPE_TOSS, kPlayerMins, kPlayerMaxs, 392, 0, kFloor);
    Frames(12);
    // A full-sized body would have stopped the door as the player does. Shrunk to a point at the
    // bottom of its box, it no longer holds the door open.
    EXPECT_EQ(door->v.origin[1], 0);  // closed all the way
    EXPECT_EQ(corpse->v.mins[0], corpse->v.maxs[0]);
    EXPECT_EQ(corpse->v.maxs[1], 0);
    EXPECT_EQ(corpse->v.maxs[2], -24);
}

TEST_F(PhysRoom, TheBarTurnsAndCarriesWhatLiesOnIt)
{
    Edict* bar = FindClass("rotator");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->v.angular_velocity[1], 90);
    float yaw = bar->v.angles[1];
    Edict* box = Cube(SOLID_BBOX, MOVETYPE_TOSS, 4, 48, 128, 76.05f);
    // Set by hand so that the box counts as riding the bar from the very first frame.
    box->v.flags = FL_ONGROUND;
    box->v.ground_entity = EDICT_TO_PROG(bar);

    Frames(1);
    EXPECT_NEAR(bar->v.angles[1], yaw + 9, 1e-3);
    float c = std::cos(float(9 * KS_PI / 180)), s = std::sin(float(9 * KS_PI / 180));
    // The box starts 48 units along x from the pivot at (0, 128). Turning 90 degrees a second for
    // 0.1 seconds is 9 degrees, which takes it to about (47.41, 135.51).
    EXPECT_NEAR(box->v.origin[0], 48 * c, 1e-2);
    EXPECT_NEAR(box->v.origin[1], 128 + 48 * s, 1e-2);
    EXPECT_NEAR(box->v.angles[1], 9, 1e-3);

    Frames(9);
    // Ten frames of 9 degrees in all; the tolerance is wider because rounding adds up.
    EXPECT_NEAR(bar->v.angles[1], yaw + 90, 1e-2);
}

TEST_F(PhysRoom, ThingsSplashIntoThePoolAndPlayersKnowHowDeepTheyAre)
{
    Vec3 inPool = {192, -128, -64};
    EXPECT_EQ(SV_PointContents(inPool), CONTENTS_WATER);

    RecordSounds();
    Vec3 none = {0, 0, 0};
    Edict* item = Thing(SOLID_TRIGGER, MOVETYPE_TOSS, none, none, 192, -128, 41);
    item->v.water_type = CONTENTS_EMPTY;  // it had been lying in the open
    for (int i = 0; i < 30 && !OnGround(item); i++)
        Frames(1);
    ASSERT_TRUE(OnGround(item));
    EXPECT_NEAR(item->v.origin[2], -128 + 1.0f / 32, 1e-3);
    EXPECT_EQ(item->v.water_type, CONTENTS_WATER);
    // Exactly one sound: entering the water makes it, and sinking on to the bottom adds none.
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0], std::to_string(NUM_FOR_EDICT(item)) + " misc/h2ohit1.wav");

    struct Case {
        float z;
        int level;
    } cases[] = {{-60, 3}, {-10, 2}, {20, 1}, {60, 0}};
    for (const Case& c : cases) {
        Place(player, 192, -128, c.z);
        SV_CheckWater(player);
        EXPECT_EQ(player->v.water_level, c.level) << c.z;
    }
}

}  // namespace
