// World collision against hand-built hulls: traces through the world and entities, the
// hull chosen for an entity, broken hull data, the area tree and trigger touching.
#include "tests/server/test_world_fixture.h"

#include "core/variant.h"

#include <cmath>
#include <cstring>

using namespace worldtest;

namespace {

// Passed as both mins and maxs, this makes a trace move a point.
const Vec3 kPoint = {0, 0, 0};
// The same extents as hull 1 in the fixture: 32 wide and 56 tall, with the origin 24 above the
// feet.
const Vec3 kPlayerMins = {-16, -16, -24};
const Vec3 kPlayerMaxs = {16, 16, 32};

TEST_F(WorldTest, TracesThroughTheWorldHulls)
{
    // The expected result of one move. hit tells whether the world edict or null is reported as
    // the entity met.
    struct Case {
        const char* name;
        Vec3 start, end, mins, maxs;
        float fraction;
        Vec3 endpos, normal;
        bool hit;
    };
    // A trace stops 1/32 in front of the plane it hits. The 512 unit move towards the wall at x
    // 256 ends at 255.96875, a fraction of about 0.49994.
    const float eps = 1.0f / 32;
    // A box is stopped by its leading side: 16 wide on the east it halts at 256 - 16 = 240, 32
    // wide at 224. The slanted move reaches the floor at x 250, six units before the wall, so the
    // floor's normal is expected.
    const Case cases[] = {
        {"open", {0, 0, 64}, {128, 0, 64}, {0, 0, 0}, {0, 0, 0}, 1, {128, 0, 64}, {0, 0, 0}, false},
        {"point into wall", {0, 0, 64}, {512, 0, 64}, {0, 0, 0}, {0, 0, 0}, (256 - eps) / 512, {256 - eps, 0, 64},
         {-1, 0, 0}, true},
        {"point onto floor", {10, 10, 100}, {10, 10, -100}, {0, 0, 0}, {0, 0, 0}, (100 - eps) / 200, {10, 10, eps},
         {0, 0, 1}, true},
        {"point hits floor before wall", {200, 0, 50}, {300, 0, -50}, {0, 0, 0}, {0, 0, 0}, (50 - eps) / 100,
         {250 - eps, 0, eps}, {0, 0, 1}, true},
        {"player box into wall", {0, 0, 64}, {512, 0, 64}, {-16, -16, -24}, {16, 16, 32}, (240 - eps) / 512,
         {240 - eps, 0, 64}, {-1, 0, 0}, true},
        {"large box into wall", {0, 0, 64}, {512, 0, 64}, {-32, -32, -24}, {32, 32, 64}, (224 - eps) / 512,
         {224 - eps, 0, 64}, {-1, 0, 0}, true},
        // Hull 1 by its x size; the box's feet at its origin put the hull 24 lower.
        {"box with feet at origin onto floor", {0, 0, 50}, {0, 0, -50}, {-16, -16, 0}, {16, 16, 56},
         (50 - eps) / 100, {0, 0, eps}, {0, 0, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceResult t = SV_Move(c.start, c.mins, c.maxs, c.end, MOVE_NORMAL, nobody);
        EXPECT_FALSE(t.allsolid);
        EXPECT_FALSE(t.startsolid);
        EXPECT_NEAR(t.fraction, c.fraction, 1e-5);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(t.endpos[i], c.endpos[i], 1e-3) << i;
            EXPECT_EQ(t.plane.normal[i], c.normal[i]) << i;
        }
        EXPECT_EQ(t.ent, c.hit ? EDICT_NUM(0) : nullptr);
    }

    // The facing plane, its distance negated with the normal, and never closer than 1/32.
    TraceResult wall = SV_Move(cases[1].start, kPoint, kPoint, cases[1].end, MOVE_NORMAL, nobody);
    // The wall's plane points along +x with the solid in front of it. The trace comes from behind,
    // so normal and distance are both negated and still describe the same plane.
    EXPECT_EQ(wall.plane.dist, -256);
    EXPECT_LE(wall.endpos[0], 256 - eps);
    EXPECT_TRUE(wall.inopen);
}

TEST_F(WorldTest, TracesStartingOrStayingInSolid)
{
    // The floor is at z 0: in and deeper lie below it, out lies above.
    Vec3 in = {0, 0, -10}, out = {0, 0, 50}, deeper = {0, 0, -50};
    TraceResult leaving = SV_Move(in, kPoint, kPoint, out, MOVE_NORMAL, nobody);
    EXPECT_TRUE(leaving.startsolid);
    EXPECT_FALSE(leaving.allsolid);
    // Leaving solid does not block the move, so the fraction stays 1. startsolid and the reported
    // world edict are what tell it from a free move.
    EXPECT_EQ(leaving.fraction, 1);
    EXPECT_EQ(leaving.ent, EDICT_NUM(0));

    TraceResult buried = SV_Move(in, kPoint, kPoint, deeper, MOVE_NORMAL, nobody);
    EXPECT_TRUE(buried.startsolid);
    EXPECT_TRUE(buried.allsolid);
    // A move that stays in solid also runs to its end with fraction 1, so a caller has to look at
    // allsolid and not at the fraction alone.
    EXPECT_EQ(buried.fraction, 1);
    EXPECT_EQ(buried.endpos[2], -50);

    // With the feet 24 below the origin, z 10 puts them at -14, inside the floor. At 24.5 they are
    // at 0.5 and the position is free. The test function returns the entity stuck in, or null.
    Edict* sunk = Box(SOLID_SLIDEBOX, MOVETYPE_WALK, 0, 0, 10, kPlayerMins, kPlayerMaxs);
    EXPECT_EQ(SV_TestEntityPosition(sunk), EDICT_NUM(0));
    sunk->v.origin[2] = 24.5f;
    EXPECT_EQ(SV_TestEntityPosition(sunk), nullptr);
}

TEST_F(WorldTest, PointContentsReadCurrentsAsWater)
{
    struct Case {
        Vec3 p;
        int contents;
    } cases[] = {{{0, 0, 10}, CONTENTS_EMPTY}, {{0, 0, -10}, CONTENTS_SOLID}, {{300, 0, 10}, CONTENTS_SOLID},
                 {{-300, 0, 10}, CONTENTS_WATER}};
    for (const Case& c : cases)
        EXPECT_EQ(SV_PointContents(c.p), c.contents) << c.p[0] << " " << c.p[2];

    // The constants for currents run downwards, hence the falling loop. A one-plane hull replaces
    // the world's: the current at x above 0, slime below it. It points into s, so it serves this
    // pass alone; SetUp builds the world anew for each test.
    for (int current = CONTENTS_CURRENT_0; current >= CONTENTS_CURRENT_DOWN; current--) {
        HullStore s;
        s.Node(s.Plane(0, 0), current, CONTENTS_SLIME);
        world.model.hulls[0] = s.Hull();
        Vec3 east = {10, 0, 0}, west = {-10, 0, 0};
        // The raw hull query gives the current itself. SV_PointContents turns it into water, and
        // leaves slime as it is.
        EXPECT_EQ(SV_HullPointContents(&world.model.hulls[0], 0, east), current);
        EXPECT_EQ(SV_PointContents(east), CONTENTS_WATER) << current;
        EXPECT_EQ(SV_PointContents(west), CONTENTS_SLIME);
    }
}

TEST_F(WorldTest, TracesAgainstEntityBoxes)
{
    // The crate reaches 8 to each side of x 100, so its near face is at 92 and the trace ends 1/32
    // before that.
    Edict* crate = Box(SOLID_BBOX, MOVETYPE_NONE, 100, 0, 8, 8);
    Vec3 start = {0, 0, 8}, end = {200, 0, 8};
    TraceResult t = SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, nobody);
    EXPECT_EQ(t.ent, crate);
    EXPECT_NEAR(t.fraction, (92 - 1.0 / 32) / 200, 1e-5);
    EXPECT_NEAR(t.endpos[0], 92 - 1.0 / 32, 1e-3);
    EXPECT_EQ(t.endpos[1], 0);
    EXPECT_EQ(t.plane.normal[0], -1);

    // Ignored by its own trace; a trace starting inside it reports it.
    EXPECT_EQ(SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, crate).ent, nullptr);
    // The move starts in the crate and leaves through its top, so startsolid is set and the crate
    // is named although nothing stops the trace.
    Vec3 inside = {100, 0, 8}, above = {100, 0, 100};
    TraceResult escape = SV_Move(inside, kPoint, kPoint, above, MOVE_NORMAL, nobody);
    EXPECT_TRUE(escape.startsolid);
    EXPECT_EQ(escape.ent, crate);

    // The nearest of the world and the entities is hit.
    Vec3 far = {400, 0, 8};
    Edict* behind = Box(SOLID_BBOX, MOVETYPE_NONE, 200, 0, 8, 8);
    EXPECT_EQ(SV_Move(start, kPoint, kPoint, far, MOVE_NORMAL, nobody).ent, crate);
    EXPECT_EQ(SV_Move(start, kPoint, kPoint, far, MOVE_NORMAL, crate).ent, behind);
    EXPECT_NEAR(SV_Move(start, kPoint, kPoint, far, MOVE_NORMAL, crate).endpos[0], 192 - 1.0 / 32, 1e-3);
    // With behind gone and the crate ignored, the next thing on the line is the world's wall at x
    // 256.
    ED_Free(behind);
    EXPECT_EQ(SV_Move(start, kPoint, kPoint, far, MOVE_NORMAL, crate).ent, EDICT_NUM(0));

    // No monsters: only brush entities are tested.
    EXPECT_EQ(SV_Move(start, kPoint, kPoint, end, MOVE_NOMONSTERS, nobody).ent, nullptr);
}

TEST_F(WorldTest, MissilesMeetMonstersWithALargerBox)
{
    Edict* monster = Box(SOLID_SLIDEBOX, MOVETYPE_STEP, 0, 300, 24, kPlayerMins, kPlayerMaxs);
    monster->v.flags = FL_MONSTER;
    SV_LinkEdict(monster, false);
    struct Case {
        float y;
        int type;
        bool hits;
    } cases[] = {{300 + 16 + 15.1f, MOVE_MISSILE, false}, {300 + 16 + 14, MOVE_MISSILE, true},
                 {300 + 16 + 14, MOVE_NORMAL, false}, {300, MOVE_NORMAL, true}, {300, MOVE_NOMONSTERS, false}};
    for (const Case& c : cases) {
        Vec3 start = {-200, c.y, 24}, end = {200, c.y, 24};
        TraceResult t = SV_Move(start, kPoint, kPoint, end, c.type, nobody);
        EXPECT_EQ(t.ent, c.hits ? monster : nullptr) << c.y << " type " << c.type;
    }
}

TEST_F(WorldTest, OwnersMissilesAndPointsAreSkipped)
{
    Edict* shooter = Box(SOLID_SLIDEBOX, MOVETYPE_WALK, 0, -300, 24, kPlayerMins, kPlayerMaxs);
    Edict* missile = Box(SOLID_BBOX, MOVETYPE_FLYMISSILE, 100, -300, 24, 4);
    missile->v.owner = EDICT_TO_PROG(shooter);
    // The line runs through the shooter at x 0 and on through the missile at x 100.
    Vec3 start = {-200, -300, 24}, end = {200, -300, 24};
    EXPECT_EQ(SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, missile).ent, nullptr)
        << "the missile's owner is not hit";
    // Starts at x 20, just outside the shooter's box that ends at 16, so the missile is the first
    // thing that could be hit.
    Vec3 fromShooter = {20, -300, 24};
    EXPECT_EQ(SV_Move(fromShooter, kPoint, kPoint, end, MOVE_NORMAL, shooter).ent, nullptr)
        << "nor the shooter's own missile";
    EXPECT_EQ(SV_Move(fromShooter, kPoint, kPoint, end, MOVE_NORMAL, nobody).ent, missile);
    // The world owns whatever has no owner, so ignoring the world ignores those too.
    missile->v.owner = 0;
    EXPECT_EQ(SV_Move(fromShooter, kPoint, kPoint, end, MOVE_NORMAL, EDICT_NUM(0)).ent, nullptr);

    // A point entity stops a box unless the mover itself has a size.
    Edict* point = Box(SOLID_BBOX, MOVETYPE_NONE, 0, 300, 24, 0);
    // Both movers are SOLID_NOT and stand away from the path. They are passed only as the ignored
    // entity, whose size decides whether the point entity counts.
    Edict* sized = Box(SOLID_NOT, MOVETYPE_NONE, 0, 600, 24, 16);
    Edict* pointy = Box(SOLID_NOT, MOVETYPE_NONE, 0, 600, 24, 0);
    Vec3 a = {-200, 300, 24}, b = {200, 300, 24};
    EXPECT_EQ(SV_Move(a, kPlayerMins, kPlayerMaxs, b, MOVE_NORMAL, sized).ent, nullptr);
    EXPECT_EQ(SV_Move(a, kPlayerMins, kPlayerMaxs, b, MOVE_NORMAL, pointy).ent, point);
}

TEST_F(WorldTest, RotatedBrushBlocksWhereItsTurnedShapeLies)
{
    // The bar is 128 long on x and 16 wide on y. Centred at y -500 it ends at -492, so the line at
    // y -460 passes it by.
    Vec3 mins = {-64, -8, -8}, maxs = {64, 8, 8};
    Edict* bar = Brush(0, mins, maxs, 0, -500, 64);
    Vec3 start = {-100, -460, 64}, end = {100, -460, 64};
    EXPECT_EQ(SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, nobody).ent, nullptr);

    bar->v.angles[1] = 90;
    // Relinking recomputes the absolute box from the new angles. The bar now reaches from y -564
    // to -436 and from x -8 to 8, across the same line.
    SV_LinkEdict(bar, false);
    // A turned brush gets a cube around its origin that holds it at any angle. Its half side is
    // the distance to the farthest corner, the root of 4224 or about 64.99, plus the usual 1.
    float reach = std::sqrt(64.0f * 64 + 8 * 8 + 8 * 8);
    EXPECT_NEAR(bar->v.abs_min[0], -reach - 1, 1e-4);
    EXPECT_NEAR(bar->v.abs_max[1], -500 + reach + 1, 1e-4);
    EXPECT_NEAR(bar->v.abs_min[2], 64 - reach - 1, 1e-4);

    TraceResult t = SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, nobody);
    EXPECT_EQ(t.ent, bar);
    EXPECT_NEAR(t.endpos[0], -8 - 1.0 / 32, 1e-3);
    EXPECT_NEAR(t.endpos[1], -460, 1e-3);
    EXPECT_NEAR(t.endpos[2], 64, 1e-3);
    // The hit is found against the unturned hull, so the normal has to be turned back to face the
    // trace in world space.
    EXPECT_NEAR(t.plane.normal[0], -1, 1e-5);
    EXPECT_NEAR(t.plane.normal[1], 0, 1e-5);

    // Along the bar's old length it is open now.
    Vec3 along0 = {-100, -500 + 40, 100}, along1 = {-100, -500 + 40, 30};
    // At x 40 this line would have crossed the bar as it lay before; now the bar ends at x 8.
    Vec3 acrossOld0 = {40, -480, 64}, acrossOld1 = {40, -520, 64};
    EXPECT_EQ(SV_Move(along0, kPoint, kPoint, along1, MOVE_NORMAL, nobody).ent, nullptr);
    EXPECT_EQ(SV_Move(acrossOld0, kPoint, kPoint, acrossOld1, MOVE_NORMAL, nobody).ent, nullptr);
}

TEST_F(WorldTest, HullForEntityBySizeAndBuild)
{
    Vec3 mins = {-32, -32, -32}, maxs = {32, 32, 32};
    Edict* door = Brush(0, mins, maxs, 10, 20, 30);
    Model& m = brushes[0].model;
    // The mover's x size picks the hull: below 3 hull 0, up to 32 hull 1, above that hull 2. For
    // version 30 a mover up to 32 wide and lower than 54 gets hull 3, except in the software
    // build, which stays with hull 1.
    struct Case {
        const char* name;
        int bspVersion;
        bool soft;
        Vec3 mins, maxs;
        int hull;
    } cases[] = {
        {"point", 29, false, {0, 0, 0}, {0, 0, 0}, 0},
        {"under 3 wide", 29, false, {-1.4f, -1.4f, 0}, {1.4f, 1.4f, 80}, 0},
        {"player", 29, false, {-16, -16, -24}, {16, 16, 32}, 1},
        {"32 wide", 29, false, {-16, -16, 0}, {16, 16, 8}, 1},
        {"33 wide", 29, false, {-16.5f, -16, 0}, {16.5f, 16, 8}, 2},
        {"v30 wide", 30, false, {-17, -17, 0}, {17, 17, 8}, 2},
        {"v30 tall", 30, false, {-16, -16, 0}, {16, 16, 54}, 1},
        {"v30 crouched", 30, false, {-16, -16, 0}, {16, 16, 53}, 3},
        {"v30 crouched in the software build", 30, true, {-16, -16, 0}, {16, 16, 53}, 1},
    };
    VariantTable soft{};
    soft.kind = BuildKind::Soft;
    // The table lives on this test's stack, so the global pointer must be put back before the test
    // returns.
    const VariantTable* saved = ks_variant;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.bspVersion = c.bspVersion;
        ks_variant = c.soft ? &soft : saved;
        Vec3 offset;
        const CollisionHull* h = SV_HullForEntity(door, c.mins, c.maxs, offset);
        // Compares addresses, which is enough for hull 3: BoxBrush fills hulls 0 to 2 and leaves
        // that one zeroed.
        EXPECT_EQ(h, &m.hulls[c.hull]);
        // The offset lines the hull's mins up with the mover's. For "32 wide" on z the hull's are
        // -24, the mover's 0 and the door is at 30, so the offset is 6; for "player" both are -24
        // and it is the plain origin.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(offset[i], h->clipMins[i] - c.mins[i] + door->v.origin[i]) << i;
    }
    ks_variant = saved;

    // Anything else: the box hull grown by the mover, at the entity's origin.
    Edict* crate = Box(SOLID_BBOX, MOVETYPE_NONE, 5, 6, 7, 8);
    Vec3 offset;
    const CollisionHull* h = SV_HullForEntity(crate, kPlayerMins, kPlayerMaxs, offset);
    // Six planes with one node each, so last minus first is 5. Even planes are the upper sides and
    // odd ones the lower, in x, y, z order.
    EXPECT_EQ(h->lastClipNode - h->firstClipNode, 5);
    EXPECT_EQ(h->planes[0].dist, 8 + 16);   // maxs x - mover mins x
    EXPECT_EQ(h->planes[5].dist, -8 - 32);  // mins z - mover maxs z
    EXPECT_EQ(offset[0], 5);
    EXPECT_EQ(offset[2], 7);
}

TEST_F(WorldTest, InconsistentBrushEntitiesAreFatal)
{
    Vec3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
    Edict* door = Brush(0, mins, maxs, 0, 0, 64);
    Vec3 offset;
    door->v.move_type = MOVETYPE_TOSS;
    EXPECT_EQ(Fatal([&] { SV_HullForEntity(door, kPoint, kPoint, offset); }), "SOLID_BSP without MOVETYPE_PUSH");
    door->v.move_type = MOVETYPE_PUSH;
    // None of these names a brush model. 1e10 does not even fit an int, so the index has to be
    // checked before it is converted.
    for (float index : {0.0f, 300.0f, -3.0f, 1e10f}) {
        door->v.model_index = index;
        EXPECT_EQ(Fatal([&] { SV_HullForEntity(door, kPoint, kPoint, offset); }), "MOVETYPE_PUSH with a non-bsp model")
            << index;
    }
    // Slot 2 holds brushes[0], so the index is valid again and the model's type is the one thing
    // wrong.
    door->v.model_index = 2;
    brushes[0].model.type = mod_alias;
    EXPECT_EQ(Fatal([&] { SV_HullForEntity(door, kPoint, kPoint, offset); }), "MOVETYPE_PUSH with a non-bsp model");
}

TEST_F(WorldTest, BrokenHullDataEndsInTheBadNodeError)
{
    // Children as a hostile map could give them: out of range, or leading back up.
    struct Case {
        const char* name;
        int16_t node0[2], node1[2];
        int first;
    } cases[] = {
        {"child past the last node", {7, 7}, {CONTENTS_EMPTY, CONTENTS_EMPTY}, 0},
        {"child before the hull's first node", {CONTENTS_EMPTY, CONTENTS_EMPTY}, {0, 0}, 1},
        {"node is its own child", {0, 0}, {CONTENTS_EMPTY, CONTENTS_EMPTY}, 0},
        {"two nodes in a cycle", {1, 1}, {0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HullStore s;
        int plane = s.Plane(0, 0);
        s.Node(plane, c.node0[0], c.node0[1]);
        s.Node(plane, c.node1[0], c.node1[1]);
        CollisionHull hull = s.Hull();
        // Starting at 1 leaves node 0 outside the hull, which makes a child of 0 a bad number
        // though the node exists in memory.
        hull.firstClipNode = c.first;
        // The plane is x = 0. The move to ahead stays on its front side and follows one child; the
        // move to across cuts it and has to be split. Both ways must end in the error, and the
        // cycles must not recurse without end.
        Vec3 p1 = {1, 0, 0}, ahead = {2, 0, 0}, across = {-2, 0, 0};
        EXPECT_EQ(Fatal([&] { SV_HullPointContents(&hull, c.first, p1); }), "SV_HullPointContents: bad node number");
        for (const float* end : {ahead, across}) {
            TraceResult t{};
            t.fraction = 1;
            t.allsolid = 1;
            EXPECT_EQ(Fatal([&] { SV_RecursiveHullCheck(&hull, c.first, 0, 1, p1, end, &t); }),
                      "SV_RecursiveHullCheck: bad node number");
        }
    }
}

TEST_F(WorldTest, AreaTreeSplitsTheWorldInHalves)
{
    // Four levels of halving give 1 + 2 + 4 + 8 + 16 = 31 nodes, the last 16 being leaves, marked
    // by axis -1. The world is 4096 by 2048, so x is split first.
    EXPECT_EQ(sv_numareanodes, 31);
    AreaNode* root = &sv_areanodes[0];
    EXPECT_EQ(root->axis, 0);  // x is the longer side
    EXPECT_EQ(root->dist, 0);
    EXPECT_EQ(root->children[0]->axis, 1);  // 2048 by 2048: y
    EXPECT_EQ(root->children[0]->dist, 0);
    EXPECT_EQ(root->children[1]->dist, 0);
    int leaves = 0;
    for (int i = 0; i < sv_numareanodes; i++)
        leaves += sv_areanodes[i].axis == -1;
    EXPECT_EQ(leaves, 16);

    // An entity across the middle stays in the root; one in the east half goes down.
    Edict* middle = Box(SOLID_BBOX, MOVETYPE_NONE, 0, 300, 24, 8);
    // Grown by one unit the box spans x 991 to 1009 and y 491 to 509. It stays clear of the splits
    // at x 1024 and y 512 and so gets down to a leaf.
    Edict* east = Box(SOLID_BBOX, MOVETYPE_NONE, 1000, 500, 24, 8);
    Edict* trigger = Box(SOLID_TRIGGER, MOVETYPE_NONE, 0, 600, 24, 8);
    // The lists are rings through the head, so the walk ends when it is back there.
    auto inList = [](const Link* head, const Edict* e) {
        for (const Link* l = head->next; l != head; l = l->next)
            if (l == &e->area)
                return true;
        return false;
    };
    EXPECT_TRUE(inList(&root->solid_edicts, middle));
    EXPECT_FALSE(inList(&root->solid_edicts, east));
    EXPECT_TRUE(inList(&root->trigger_edicts, trigger));
    EXPECT_FALSE(inList(&root->solid_edicts, trigger));
    // East, north, west of x 1024, south of y 512: a leaf.
    AreaNode* leaf = root->children[0]->children[0]->children[1]->children[1];
    EXPECT_EQ(leaf->axis, -1);
    EXPECT_TRUE(inList(&leaf->solid_edicts, east));

    // Unlinked and relinked without harm; freed and world edicts stay out.
    SV_UnlinkEdict(middle);
    // The second call must do nothing: a null prev marks an edict that is in no list.
    SV_UnlinkEdict(middle);
    EXPECT_EQ(middle->area.prev, nullptr);
    SV_LinkEdict(middle, false);
    EXPECT_TRUE(inList(&root->solid_edicts, middle));
    ED_Free(middle);
    EXPECT_FALSE(inList(&root->solid_edicts, middle));
    // Linking a freed edict must not bring it back into a list, where traces would find it.
    SV_LinkEdict(middle, false);
    EXPECT_EQ(middle->area.prev, nullptr);
    SV_LinkEdict(EDICT_NUM(0), false);
    EXPECT_EQ(EDICT_NUM(0)->area.prev, nullptr);
}

TEST_F(WorldTest, AbsoluteBoxesGrowForTouching)
{
    // One unit is added on each side: 10 - 8 - 1 = 1 and 30 + 8 + 1 = 39.
    Edict* plain = Box(SOLID_BBOX, MOVETYPE_NONE, 10, 20, 30, 8);
    EXPECT_EQ(plain->v.abs_min[0], 1);
    EXPECT_EQ(plain->v.abs_max[2], 39);

    Edict* item = Box(SOLID_TRIGGER, MOVETYPE_TOSS, 10, 20, 30, 8);
    item->v.flags = FL_ITEM;
    // Box linked the entity before it had the flag, so it must be linked again. An item grows by
    // 15 on x and y in place of the 1, and not at all on z.
    SV_LinkEdict(item, false);
    EXPECT_EQ(item->v.abs_min[0], 10 - 8 - 15);
    EXPECT_EQ(item->v.abs_max[1], 20 + 8 + 15);
    EXPECT_EQ(item->v.abs_min[2], 30 - 8);
    EXPECT_EQ(item->v.abs_max[2], 30 + 8);

    // Not solid: placed, but in no list.
    Edict* ghost = Box(SOLID_NOT, MOVETYPE_NONE, 10, 20, 30, 8);
    EXPECT_EQ(ghost->v.abs_min[1], 11);
    EXPECT_EQ(ghost->area.prev, nullptr);
    EXPECT_EQ(ghost->numLeafs, 0);
}

// Two triggers on the same spot with a mover standing in both, linked without touching, so each
// test starts the touches itself.
struct TouchTest : WorldTest {
    Edict* first = nullptr;
    Edict* second = nullptr;
    Edict* mover = nullptr;
    void SetUp() override
    {
        WorldTest::SetUp();
        // Both triggers lie across the root's split, in its list, first before second.
        first = Box(SOLID_TRIGGER, MOVETYPE_NONE, 0, 0, 24, 16);
        second = Box(SOLID_TRIGGER, MOVETYPE_NONE, 0, 0, 24, 16);
        first->v.touch = second->v.touch = Function("count");
        Vec3 mins = {-16, -16, -24}, maxs = {16, 16, 32};
        mover = Box(SOLID_SLIDEBOX, MOVETYPE_WALK, 0, 0, 24, mins, maxs);
        // A value that no touch here sets, so the tests can tell whether self and other are
        // restored afterwards.
        pr_global_struct->self = EDICT_TO_PROG(EDICT_NUM(1));
        pr_global_struct->other = EDICT_TO_PROG(EDICT_NUM(1));
        sv.time = 7.5;
    }
};

TEST_F(TouchTest, EveryOverlappingTriggerIsTouchedOnce)
{
    Box(SOLID_TRIGGER, MOVETYPE_NONE, 100, 0, 24, 16)->v.touch = Function("count");  // too far away
    Box(SOLID_TRIGGER, MOVETYPE_NONE, 0, 0, 24, 16);                                 // no touch function
    SV_LinkEdict(mover, true);
    // Just first and second count; second being the last self shows that the list is walked in
    // order.
    EXPECT_EQ(Counter(), 2);
    EXPECT_EQ(LastSelf(), second);
    EXPECT_EQ(LastOther(), mover);
    EXPECT_EQ(pr_globals[g.lastTime].f, 7.5f);
    EXPECT_EQ(pr_global_struct->self, EDICT_TO_PROG(EDICT_NUM(1)));
    EXPECT_EQ(pr_global_struct->other, EDICT_TO_PROG(EDICT_NUM(1)));

    // Not on a plain link; not a trigger that is no longer one; never itself.
    SV_LinkEdict(mover, false);
    EXPECT_EQ(Counter(), 2);
    // Changed without relinking, so it is still in the trigger list and has to be skipped by its
    // solid value. The count goes from 2 to 3 through first alone.
    second->v.solid = SOLID_NOT;
    SV_LinkEdict(mover, true);
    EXPECT_EQ(Counter(), 3);
    SV_LinkEdict(first, true);
    EXPECT_EQ(Counter(), 3);
}

TEST_F(TouchTest, ATouchMayFreeItsOwnTrigger)
{
    // The callback counts and then removes its own trigger, which takes it out of the list being
    // walked. The walk must still reach second, so the count is 2.
    first->v.touch = Function("count_remove_self");
    SV_LinkEdict(mover, true);
    EXPECT_EQ(Counter(), 2);
    EXPECT_TRUE(first->free);
    EXPECT_EQ(LastSelf(), second);
}

TEST_F(TouchTest, ATouchThatTakesAwayTheNextTriggerEndsTheList)
{
    // One callback frees second, the other moves it to x 1500 and thereby into another node's
    // list. In both cases the link the walk wanted to follow next is no longer where it was.
    for (const char* touch : {"count_remove_victim", "count_move_victim"}) {
        SCOPED_TRACE(touch);
        pr_globals[g.counter].f = 0;
        // Puts second back behind first in the root's list; the pass before took it out.
        SV_LinkEdict(second, false);
        first->v.touch = Function(touch);
        SetVictim(second);
        std::string printed = Printed([&] { SV_LinkEdict(mover, true); });
        EXPECT_EQ(printed, "SV_TouchLinks: null link\n");
        EXPECT_EQ(Counter(), 1);
        EXPECT_EQ(LastSelf(), first);
        // Undoes by hand what the callback did to second, so the next pass finds a live trigger at
        // its old place.
        second->free = 0;
        second->v.solid = SOLID_TRIGGER;
        second->v.touch = Function("count");
        if (!strcmp(touch, "count_move_victim")) {
            // Shows that the callback really moved it, so the message came from a move and not
            // from a removal.
            EXPECT_EQ(second->v.origin[0], 1500);
        }
        Set(second->v.origin, 0, 0, 24);
    }
}

TEST_F(TouchTest, ATriggerInTheSolidListIsFatal)
{
    Edict* crate = Box(SOLID_BBOX, MOVETYPE_NONE, 100, 0, 24, 8);
    crate->v.solid = SOLID_TRIGGER;  // changed without relinking
    Vec3 a = {0, 0, 24}, b = {200, 0, 24};
    // The line starts inside the mover's box, so the mover is the ignored entity and the crate is
    // what the trace comes to.
    EXPECT_EQ(Fatal([&] { SV_Move(a, kPoint, kPoint, b, MOVE_NORMAL, mover); }), "Trigger in clipping list");
}

}  // namespace
