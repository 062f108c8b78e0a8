// The software renderer's geometry on the generated maps: the view-space transform, the
// top node of a brush entity's box and the light probe for entities.
#include "tests/model/model_fixtures.h"

#include <random>

#include "client/client.h"
#include "client/view.h"
#include "render_soft/d_span.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"
#include "render_soft/r_math.h"

using namespace modeltest;

namespace {

TEST(TransformToViewSpace, ProjectsOntoRightUpForward)
{
    // Angles that tilt all three axes, so a swapped or negated component cannot match by chance.
    const Vec3 angles = {30, 60, 10};
    Vec_AnglesToAxes(angles, r_frame.forward, r_frame.right, r_frame.up);
    Vec3 v = {3, -4, 5};
    Vec3 out;
    R_TransformToViewSpace(v, out);
    EXPECT_FLOAT_EQ(out[0], Vec_Dot(v, r_frame.right));
    EXPECT_FLOAT_EQ(out[1], Vec_Dot(v, r_frame.up));
    EXPECT_FLOAT_EQ(out[2], Vec_Dot(v, r_frame.forward));
    // The view axes are orthonormal, so the length is kept; in place works too.
    R_TransformToViewSpace(v, v);
    // The call above read and wrote the same vector. It would fail if an output component were
    // stored before the input had been read in full.
    EXPECT_FLOAT_EQ(v[0], out[0]);
    EXPECT_NEAR(Vec_Length(v), std::sqrt(50.0f), 1e-4);
    // A point straight ahead is (0, 0, distance).
    Vec3 ahead;
    Vec_Scale(r_frame.forward, 7, ahead);
    R_TransformToViewSpace(ahead, out);
    EXPECT_NEAR(out[0], 0, 1e-5);
    EXPECT_NEAR(out[1], 0, 1e-5);
    EXPECT_NEAR(out[2], 7, 1e-5);
}

// Fixture for tests on generated maps. LoadWorld stamps the whole tree with frame 7, and a test
// makes part of it invisible by giving a node or leaf another frame number.
class SoftMapTest : public GameDataModelTest {
protected:
    BuildKind Kind() const override { return BuildKind::Soft; }

    Model* LoadWorld(const char* name)
    {
        Model* world = Mod_LoadByName(name, true);
        cl.worldmodel = world;
        r_frame.visFrame = 7;
        MarkVisible(world, 7);
        return world;
    }
    static void MarkVisible(Model* world, int frame)
    {
        for (int i = 0; i < world->numNodes; i++)
            world->nodes[i].visFrame = frame;
        // The bound is inclusive because the leaf array has one entry more than numLeafs counts.
        for (int i = 0; i <= world->numLeafs; i++)
            world->leafs[i].visFrame = frame;
    }
    void TearDown() override
    {
        cl.worldmodel = nullptr;
        r_refdef.ambientLight = 0;
        GameDataModelTest::TearDown();
    }
};

// Which side of a node's plane the box lies on: 1 front, 2 behind, 3 both.
int Sides(const BspNode* n, const Vec3 mins, const Vec3 maxs)
{
    const SplitPlane* p = n->plane;
    // An axial plane needs only one coordinate, and touching counts as lying on that side. With
    // dist 64, a box from 64 to 70 is 1, from 60 to 64 is 2 and from 60 to 70 is 3.
    if (p->type < 3)
        return p->dist <= mins[p->type] ? 1 : p->dist >= maxs[p->type] ? 2 : 3;
    return BoxOnPlaneSide(mins, maxs, p);
}

TEST_F(SoftMapTest, TopNodeIsTheFirstNodeThatSplitsTheBox)
{
    Model* world = LoadWorld("maps/start.bsp");
    std::mt19937 random(5);
    std::uniform_real_distribution<float> x(-500, 900), y(-260, 260), z(-160, 350), size(1, 160);
    int splits = 0, leaves = 0;
    for (int i = 0; i < 400; i++) {
        Vec3 mins = {x(random), y(random), z(random)};
        Vec3 maxs = {mins[0] + size(random), mins[1] + size(random), mins[2] + size(random)};
        BspNodeBase* top = R_FindBrushEntityTopNode(world->nodes, mins, maxs);
        // Null means the descent ended in solid space, so there is no node to check.
        if (!top)
            continue;
        if (BspNode_IsLeaf(top)) {
            leaves++;
            EXPECT_NE(top->contents, CONTENTS_SOLID);
        } else {
            splits++;
            EXPECT_EQ(Sides(static_cast<BspNode*>(top), mins, maxs), 3);
        }
        // Every node above it holds the box wholly on the side that leads down to it.
        for (const BspNodeBase* child = top; child->parent; child = child->parent) {
            const BspNode* parent = child->parent;
            EXPECT_EQ(Sides(parent, mins, maxs), parent->children[0] == child ? 1 : 2);
        }
    }
    // The minimum counts keep the test from passing on boxes that nearly all ended in null.
    EXPECT_GT(splits, 50);
    EXPECT_GT(leaves, 20);
}

TEST_F(SoftMapTest, TopNodeSearchStopsOutsideTheVisibleTreeAndInSolid)
{
    Model* world = LoadWorld("maps/start.bsp");
    const Vec3 center = {128, 0, 64};
    const Vec3 mins = {center[0] - 1, center[1] - 1, center[2] - 1}, maxs = {center[0] + 1, center[1] + 1, center[2] + 1};
    BspLeaf* leaf = Mod_PointInLeaf(center, world);
    EXPECT_EQ(R_FindBrushEntityTopNode(world->nodes, mins, maxs), leaf);
    leaf->visFrame = 6;
    EXPECT_EQ(R_FindBrushEntityTopNode(world->nodes, mins, maxs), nullptr);
    // The leaf gets its current frame back below, so the null that follows can come only from the
    // stale root.
    world->nodes[0].visFrame = 6;
    leaf->visFrame = 7;
    EXPECT_EQ(R_FindBrushEntityTopNode(world->nodes, mins, maxs), nullptr);
    world->nodes[0].visFrame = 7;

    const Vec3 wall = {-464, -216, 8};
    const Vec3 wmins = {wall[0] - 1, wall[1] - 1, wall[2] - 1}, wmaxs = {wall[0] + 1, wall[1] + 1, wall[2] + 1};
    ASSERT_EQ(Mod_PointInLeaf(wall, world)->contents, CONTENTS_SOLID);
    // The whole tree is visible again, which leaves the solid leaf as the reason for null.
    EXPECT_EQ(R_FindBrushEntityTopNode(world->nodes, wmins, wmaxs), nullptr);
}

TEST_F(SoftMapTest, BoxesTouchingAnAxialPlaneGoToTheSideTheyLieOn)
{
    Model* world = LoadWorld("maps/start.bsp");
    int tried = 0;
    for (int i = 0; i < world->numNodes; i++) {
        BspNode* n = &world->nodes[i];
        if (n->plane->type >= 3)
            continue;
        const int a = n->plane->type;
        const float d = n->plane->dist;
        // Starting from the node's own corner keeps the other two axes fixed while the box slides
        // across the plane.
        Vec3 mins = {n->minMaxs[0], n->minMaxs[1], n->minMaxs[2]};
        Vec3 maxs = {mins[0] + 1, mins[1] + 1, mins[2] + 1};
        mins[a] = d;  // touching from the front
        maxs[a] = d + 1;
        // Searching from the node must equal searching from the child directly, whatever that
        // subtree returns, null included.
        EXPECT_EQ(R_FindBrushEntityTopNode(n, mins, maxs), R_FindBrushEntityTopNode(n->children[0], mins, maxs));
        mins[a] = d - 1;  // touching from behind
        maxs[a] = d;
        EXPECT_EQ(R_FindBrushEntityTopNode(n, mins, maxs), R_FindBrushEntityTopNode(n->children[1], mins, maxs));
        // The box now runs from d - 1 to d + 0.5, so it crosses the plane and the node itself is
        // the answer.
        maxs[a] = d + 0.5f;
        EXPECT_EQ(R_FindBrushEntityTopNode(n, mins, maxs), n);
        tried++;
    }
    EXPECT_GT(tried, 10);
}

TEST_F(SoftMapTest, LightProbeRaisesToTheAmbientLevel)
{
    Model* world = LoadWorld("maps/t_view.bsp");
    // One value for all styles, so the result does not depend on which style lights the floor.
    for (int32_t& v : r_lightStyleValues)
        v = 256;
    const Vec3 above = {0, 0, 24};
    r_refdef.ambientLight = 0;
    EXPECT_EQ(R_LightPointSoftware(above), 221);
    r_refdef.ambientLight = 230;
    EXPECT_EQ(R_LightPointSoftware(above), 230);
    const Vec3 belowTheFloor = {0, 0, -40};
    // No lit surface is found under this point, and the ambient level still applies as the
    // minimum.
    EXPECT_EQ(R_LightPointSoftware(belowTheFloor), 230);
    r_refdef.ambientLight = 300;
    world->lightData = nullptr;
    // Without light data the probe reports full brightness, 255, and the ambient level of 300 does
    // not raise it further.
    EXPECT_EQ(R_LightPointSoftware(above), 255);
}

} // namespace
