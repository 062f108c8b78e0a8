// Light styles, the marking of faces by dynamic lights, the light blobs and the entity
// fragments.
#include "tests/render_gl/test_r3d_fixture.h"

namespace {

using namespace r3dtest;

using LightTest = R3DTest;

TEST_F(LightTest, StyleValuesStepEveryTenth)
{
    struct Case {
        const char* map;
        double time;
        int value;
    };
    // Each letter is worth 22 above 'a': 'm' is 12 x 22 = 264 and 'z' is 25 x 22 = 550. An empty
    // style gives 256. Time picks the letter in tenths of a second, wrapping at the length: in
    // "az", 0.15 s is step 1, the 'z', and 0.25 s is step 2, back at the 'a'.
    const Case cases[] = {
        {"m", 0, 264}, {"z", 3, 550}, {"a", 0, 0}, {"", 0, 256},
        {"az", 0.05, 0}, {"az", 0.15, 550}, {"az", 0.25, 0},
        // From the server: letters outside a..z stay in that range.
        {"A", 0, 0}, {"~", 0, 550}, {"\x80", 0, 0},
    };
    for (const Case& c : cases) {
        memset(cl_lightstyles, 0, sizeof cl_lightstyles);
        COM_CopyBounded(cl_lightstyles[7].map, c.map, sizeof cl_lightstyles[7].map);
        cl_lightstyles[7].length = int(strlen(c.map));
        cl.time = c.time;
        R_UpdateLightStyles();
        EXPECT_EQ(r_lightStyleValues[7], c.value) << c.map << " at " << c.time;
    }
    // A length beyond the map is kept inside it.
    cl_lightstyles[7].length = 1000;
    R_UpdateLightStyles();
    EXPECT_GE(r_lightStyleValues[7], 0);
}

TEST_F(LightTest, MarkingStopsAtNodesOutOfReach)
{
    DynamicLight dl{};
    dl.radius = 200;
    dl.origin[0] = 250;  // 250 in front of the node's plane
    // The marking stamps faces with this number, which tells marks of the current frame from stale
    // ones.
    r.dlightFrame = 11;
    // The plane is 250 away and the light reaches 200, so the node's faces stay unmarked; at 150
    // below they are within reach.
    R_MarkDlightFaces(&dl, 1 << 3, world.model.nodes, &world.model);
    EXPECT_NE(world.surfaces[0].dlightFrame, 11);

    dl.origin[0] = 150;
    R_MarkDlightFaces(&dl, 1 << 3, world.model.nodes, &world.model);
    EXPECT_EQ(world.surfaces[0].dlightFrame, 11);
    EXPECT_EQ(world.surfaces[0].dlightBits, 1 << 3);
    R_MarkDlightFaces(&dl, 1 << 5, world.model.nodes, &world.model);
    EXPECT_EQ(world.surfaces[0].dlightBits, (1 << 3) | (1 << 5)) << "same frame: bits add up";
    r.dlightFrame = 12;
    R_MarkDlightFaces(&dl, 1 << 5, world.model.nodes, &world.model);
    EXPECT_EQ(world.surfaces[0].dlightBits, 1 << 5) << "a new frame starts afresh";

    // The spreading marks with the next frame's number and skips dead lights.
    Cvar_Set("gl_flashblend", "0");
    // The light's slot number becomes its bit, so slot 2 must show up as 1 << 2 and no other bit
    // may be set.
    cl_dlights[2] = dl;
    cl_dlights[2].die = float(cl.time) + 1;
    r.frameCount = 20;
    R_SpreadDynamicLights();
    EXPECT_EQ(world.surfaces[0].dlightFrame, 21);
    EXPECT_EQ(world.surfaces[0].dlightBits, 1 << 2);
}

TEST_F(LightTest, BlobOrViewTintInsideIt)
{
    const Vec3 level = {0, 0, 0};
    Vec_AnglesToAxes(level, r.forward, r.right, r.up);
    DynamicLight dl{};
    // The blob is 0.35 x 200 = 70 units in radius, which gives both the 70 in the vertex checks
    // and the distance at which the eye counts as inside.
    dl.radius = 200;
    dl.origin[0] = 500;
    R_DrawLightBlob(&dl);
    auto verts = Recording::Named("glVertex");
    ASSERT_EQ(verts.size(), 18u) << "centre and 17 rim vertices";
    EXPECT_NEAR(verts[0].args[0], 500 - 70, 1e-3) << "the centre comes towards the eye";
    // With level angles the right axis points along -y, so the first rim vertex has a negative y.
    EXPECT_NEAR(verts[1].args[1], -70 * 1, 1e-3) << "rim from i = 16: right x cos(2 pi)";

    // The blend starts from nothing, so what is read back is this one light's tint. At 10 units
    // the eye is within the 70-unit blob, and the view is tinted in place of drawing a fan.
    v_blend[0] = v_blend[1] = v_blend[2] = v_blend[3] = 0;
    dl.origin[0] = 10;
    Recording::calls.clear();
    R_DrawLightBlob(&dl);
    EXPECT_TRUE(Recording::Named("glBegin").empty());
    EXPECT_NEAR(v_blend[3], 0.06, 1e-6);
    EXPECT_NEAR(v_blend[0], 1, 1e-6);
    EXPECT_NEAR(v_blend[1], 0.5, 1e-6);
}

TEST_F(LightTest, StraddlingEntityGetsTwoFragmentsAndOneListing)
{
    // Three links chain the four fragments; the last one's null link, from the zeroed array, ends
    // the free list.
    EntityFragment pool[4]{};
    for (int i = 0; i < 3; i++)
        pool[i].entnext = &pool[i + 1];
    cl.free_efrags = pool;
    Model box{};
    // The box reaches 16 units to either side of the origin, so it crosses the root node's plane
    // and touches the leaves on both sides.
    for (int i = 0; i < 3; i++) {
        box.mins[i] = -16;
        box.maxs[i] = 16;
    }
    ClientEntity e{};
    e.model = &box;
    R_LinkEntityFragments(&e);
    ASSERT_NE(e.efrag, nullptr);
    ASSERT_NE(e.efrag->entnext, nullptr);
    EXPECT_EQ(e.efrag->entnext->entnext, nullptr);
    // The top node is where the box is first split, here the root.
    EXPECT_EQ(e.topnode, &world.nodes[0]);
    EXPECT_EQ(world.leafs[1].fragments->entity, &e);
    EXPECT_EQ(world.leafs[2].fragments->entity, &e);

    // Storing goes leaf by leaf and meets the entity twice; the frame number lets the second
    // meeting see that it is already listed.
    r.frameCount = 30;
    R_StoreEfrags(&world.leafs[1].fragments);
    R_StoreEfrags(&world.leafs[2].fragments);
    EXPECT_EQ(cl_numVisibleEntities, 1);

    R_UnlinkEntityFragments(&e);
    EXPECT_EQ(e.efrag, nullptr);
    EXPECT_EQ(world.leafs[1].fragments, nullptr);
    EXPECT_EQ(world.leafs[2].fragments, nullptr);
    int free = 0;
    for (EntityFragment* f = cl.free_efrags; f; f = f->entnext)
        free++;
    // Both fragments came back to the two that were never taken.
    EXPECT_EQ(free, 4);

    // One leaf's worth of room: the pool runs out and says so.
    cl.free_efrags = &pool[3];
    // With the link cut, one fragment is free whatever order the unlinking left, and the entity
    // needs two.
    pool[3].entnext = nullptr;
    PrintCapture capture;
    R_LinkEntityFragments(&e);
    EXPECT_EQ(capture.Text(), "Too many efrags!\n");
}

}  // namespace
