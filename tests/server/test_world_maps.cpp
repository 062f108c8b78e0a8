// Collision on the generated maps: traces against the known brushes of t_coll, contents,
// the rotating bar of t_phys and the leaves an entity occupies.
#include "tests/server/test_sv_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace svtest;

namespace {

const Vec3 kPoint = {0, 0, 0};
const Vec3 kPlayerMins = {-16, -16, -24};
const Vec3 kPlayerMaxs = {16, 16, 32};
const Vec3 kLargeMins = {-32, -32, -24};
const Vec3 kLargeMaxs = {32, 32, 64};
constexpr float kEps = 1.0f / 32;

struct MapTest : ServerTest<1> {
    // Stays without a solid type, bounds or a link of its own, so handing it to SV_Move as the
    // entity to ignore removes nothing from the trace.
    Edict* nobody = nullptr;  // ignoring the world would ignore every entity without an owner
    void Load(const char* map)
    {
        Spawn(map);
        nobody = ED_Alloc();
    }
    static Edict* FindClass(const char* name)
    {
        // Starts at 1 because edict 0 is the world. Freed slots are skipped since a stale class
        // name may remain in them; the first match wins, and a caller must be ready for nullptr.
        for (int i = 1; i < pr_numEdicts; i++) {
            Edict* e = EDICT_NUM(i);
            if (!e->free && !strcmp(PR_GetString(e->v.class_name), name))
                return e;
        }
        return nullptr;
    }
};

struct Collision : MapTest {
    void SetUp() override
    {
        MapTest::SetUp();
        Load("t_coll");
    }
};

TEST_F(Collision, TracesStopShortOfTheKnownBrushes)
{
    struct Case {
        const char* name;
        Vec3 start, end;
        const float* mins;
        const float* maxs;
        // A miss has to be tested with std::isnan, as NAN compares unequal even to itself.
        float hitAxisValue;  // where the mover stops on the moving axis; NAN for none
        int axis;
        Vec3 normal;
    };
    const float none = NAN;
    // The stop is the brush face, moved out by the box's extent on that side, plus kEps. The
    // pillar's east face is at x = -224, so a player (mins -16) stops with its origin at -224 + 16
    // + 1/32. A player at z = 24 has its top at 56 and passes under the overhang; the large box
    // reaches 88 and is stopped.
    const Case cases[] = {
        {"point into the pillar", {-400, -256, 64}, {-100, -256, 64}, kPoint, kPoint, -288 - kEps, 0, {-1, 0, 0}},
        {"player into the pillar", {0, -232, 24}, {-400, -232, 24}, kPlayerMins, kPlayerMaxs, -224 + 16 + kEps, 0,
         {1, 0, 0}},
        {"large into the pillar", {-150, -232, 24}, {-400, -232, 24}, kLargeMins, kLargeMaxs, -224 + 32 + kEps, 0,
         {1, 0, 0}},
        {"point onto the floor", {0, -128, 100}, {0, -128, -100}, kPoint, kPoint, kEps, 2, {0, 0, 1}},
        {"player onto the low block", {0, -288, 100}, {0, -288, 0}, kPlayerMins, kPlayerMaxs, 16 + 24 + kEps, 2,
         {0, 0, 1}},
        {"player onto the high block", {160, -288, 100}, {160, -288, 0}, kPlayerMins, kPlayerMaxs, 32 + 24 + kEps, 2,
         {0, 0, 1}},
        {"point into the thin wall", {-100, 128, 64}, {100, 128, 64}, kPoint, kPoint, -8 - kEps, 0, {-1, 0, 0}},
        {"player under the overhang", {-400, 256, 24}, {-100, 256, 24}, kPlayerMins, kPlayerMaxs, none, 0, {0, 0, 0}},
        {"large against the overhang", {-400, 256, 24}, {-100, 256, 24}, kLargeMins, kLargeMaxs, -320 - 32 - kEps, 0,
         {-1, 0, 0}},
        {"player through the gap", {200, 24, 24}, {400, 24, 24}, kPlayerMins, kPlayerMaxs, none, 0, {0, 0, 0}},
        {"large at the gap", {200, 24, 24}, {400, 24, 24}, kLargeMins, kLargeMaxs, 256 - 32 - kEps, 0, {-1, 0, 0}},
        {"player under the low ceiling", {250, 400, 24}, {400, 400, 24}, kPlayerMins, kPlayerMaxs, none, 0,
         {0, 0, 0}},
        {"large at the low ceiling", {250, 400, 24}, {400, 400, 24}, kLargeMins, kLargeMaxs, 320 - 32 - kEps, 0,
         {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceResult t = SV_Move(c.start, c.mins, c.maxs, c.end, MOVE_NORMAL, nobody);
        // Boxes starting at z = 24 have their bottom at exactly 0, the floor's height. Touching a
        // face in this way must not count as starting in solid.
        EXPECT_FALSE(t.startsolid);
        EXPECT_FALSE(t.allsolid);
        if (std::isnan(c.hitAxisValue)) {
            EXPECT_EQ(t.fraction, 1);
            EXPECT_EQ(t.ent, nullptr);
            continue;
        }
        // The fraction is the distance covered over the full length of the move: for the first
        // case (-288.03125 + 400) / 300, about 0.3732.
        float expected = (c.hitAxisValue - c.start[c.axis]) / (c.end[c.axis] - c.start[c.axis]);
        EXPECT_NEAR(t.fraction, expected, 1e-5);
        EXPECT_NEAR(t.endpos[c.axis], c.hitAxisValue, 1e-3);
        for (int i = 0; i < 3; i++) {
            if (i != c.axis) {
                EXPECT_NEAR(t.endpos[i], c.start[i], 1e-3);
            }
            EXPECT_EQ(t.plane.normal[i], c.normal[i]);
        }
        EXPECT_EQ(t.ent, EDICT_NUM(0));
        // The plane's distance is along its normal, through the face.
        float onFace[3];
        Vec_Copy(t.endpos, onFace);
        // Takes the gap back along the normal: -288 - 1/32 becomes -288 again, the face itself.
        onFace[c.axis] = c.hitAxisValue - c.normal[c.axis] * kEps;
        // Compares addresses, so it holds just for rows that name kPoint itself. For a box the
        // stop includes the box's extent (40 above a block whose top is 16), so the point worked
        // out here would not lie on the brush.
        if (c.mins == kPoint) {
            EXPECT_NEAR(t.plane.dist, Vec_Dot(t.plane.normal, onFace), 1e-3);
        }
    }
}

TEST_F(Collision, ContentsOfTheMapsVolumes)
{
    struct Case {
        Vec3 p;
        int contents;
    } cases[] = {{{0, -128, 64}, CONTENTS_EMPTY},  {{-256, -256, 64}, CONTENTS_SOLID}, {{0, -128, -8}, CONTENTS_SOLID},
                 {{-384, 384, -32}, CONTENTS_LAVA}, {{0, 0, 300}, CONTENTS_SKY},       {{0, 0, 270}, CONTENTS_EMPTY}};
    for (const Case& c : cases)
        EXPECT_EQ(SV_PointContents(c.p), c.contents) << c.p[0] << " " << c.p[1] << " " << c.p[2];

    // The move starts inside the pillar and ends in the open, so startsolid is set while allsolid
    // must not be.
    Vec3 inPillar = {-256, -256, 64}, out = {0, -256, 64};
    TraceResult t = SV_Move(inPillar, kPoint, kPoint, out, MOVE_NORMAL, nobody);
    EXPECT_TRUE(t.startsolid);
    EXPECT_FALSE(t.allsolid);

    Edict* e = ED_Alloc();
    e->v.solid = SOLID_SLIDEBOX;
    Vec_Copy(kPlayerMins, e->v.mins);
    Vec_Copy(kPlayerMaxs, e->v.maxs);
    // With mins 24 below the origin, 24.5 leaves the feet half a unit above the floor, while 20
    // below sinks them 4 units into it and names the world as the blocker.
    Place(e, 0, -128, 24.5f);
    EXPECT_EQ(SV_TestEntityPosition(e), nullptr);
    Place(e, 0, -128, 20);
    EXPECT_EQ(SV_TestEntityPosition(e), EDICT_NUM(0));
}

TEST_F(Collision, AnEntityKeepsTheFirstSixteenLeavesItTouches)
{
    // The limit can only show on a map that has more leaves than an entity can hold.
    ASSERT_GT(sv.worldmodel->numLeafs, 16);
    Edict* big = ED_Alloc();
    big->v.model_index = 1;
    big->v.solid = SOLID_NOT;
    // Large enough to touch more leaves than fit, so the count must stop at MAX_ENT_LEAFS.
    Vec3 mins = {-600, -600, -100}, maxs = {600, 600, 400};
    Vec_Copy(mins, big->v.mins);
    Vec_Copy(maxs, big->v.maxs);
    Place(big, 0, 0, 0);
    EXPECT_EQ(big->numLeafs, MAX_ENT_LEAFS);

    Edict* small = ED_Alloc();
    small->v.model_index = 1;
    small->v.solid = SOLID_BBOX;
    Vec3 smins = {-4, -4, -4}, smaxs = {4, 4, 4};
    Vec_Copy(smins, small->v.mins);
    Vec_Copy(smaxs, small->v.maxs);
    Place(small, 0, -128, 64);
    ASSERT_GE(small->numLeafs, 1);
    EXPECT_LT(small->numLeafs, MAX_ENT_LEAFS);
    // Leaf numbers kept in an entity leave out leaf 0, the shared solid leaf, so they are one less
    // than the index in leafs: leafs[5] is stored as 4.
    int here = int(Mod_PointInLeaf(small->v.origin, sv.worldmodel) - sv.worldmodel->leafs) - 1;
    // Only the first numLeafs entries are searched; those behind them carry no meaning.
    EXPECT_NE(std::find(small->leafNums, small->leafNums + small->numLeafs, here), small->leafNums + small->numLeafs);
    for (int i = 0; i < small->numLeafs; i++) {
        EXPECT_GE(small->leafNums[i], 0);
        EXPECT_LT(small->leafNums[i], sv.worldmodel->numLeafs);
    }

    // Without a model there is nothing to see.
    small->v.model_index = 0;
    // The leaves are worked out again on each link, so the earlier count must drop to 0 and not
    // linger.
    SV_LinkEdict(small, false);
    EXPECT_EQ(small->numLeafs, 0);
}

struct Rotator : MapTest {
    void SetUp() override
    {
        MapTest::SetUp();
        Load("t_phys");
    }
};

TEST_F(Rotator, TheTurnedBarBlocksWhereItNowLies)
{
    Edict* bar = FindClass("rotator");
    ASSERT_NE(bar, nullptr);
    // The coordinates below rest on this origin: the unturned bar's near face is at y = 120, 8
    // units from its centre line.
    EXPECT_EQ(bar->v.origin[1], 128);
    Vec3 start = {-100, 170, 64}, end = {100, 170, 64};
    // At angle 0 the bar crosses x = 40 but does not reach y = 170. Turned by 90 degrees it
    // reaches y = 170 and covers only 8 units to each side of x = 0, so the two traces swap
    // results.
    Vec3 across0 = {40, 100, 64}, across1 = {40, 160, 64};

    bar->v.angles[1] = 0;
    SV_LinkEdict(bar, false);
    EXPECT_EQ(SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, nobody).ent, nullptr);
    TraceResult flat = SV_Move(across0, kPoint, kPoint, across1, MOVE_NORMAL, nobody);
    EXPECT_EQ(flat.ent, bar);
    EXPECT_NEAR(flat.endpos[1], 120 - kEps, 1e-3);

    bar->v.angles[1] = 90;
    // The angle is written straight into the field, so the bar is linked again before the next
    // trace to bring its place in the world up to date.
    SV_LinkEdict(bar, false);
    TraceResult t = SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, nobody);
    EXPECT_EQ(t.ent, bar);
    EXPECT_NEAR(t.endpos[0], -8 - kEps, 1e-3);
    EXPECT_NEAR(t.endpos[1], 170, 1e-3);
    EXPECT_NEAR(t.endpos[2], 64, 1e-3);
    // The normal is turned back from the bar's own frame, so it gets a tolerance, unlike the exact
    // normals of the world's brushes.
    EXPECT_NEAR(t.plane.normal[0], -1, 1e-5);
    EXPECT_EQ(SV_Move(across0, kPoint, kPoint, across1, MOVE_NORMAL, nobody).ent, nullptr);
}

}  // namespace
