// kestrane-gl's name overlay geometry: the frustum test and the projection through the
// matrices as GL returns them.
#include "tests/render_gl/test_r3d_fixture.h"

#include "render_gl_system/gl_sys_view.h"

namespace {

using namespace r3dtest;

TEST(ProjectToScreen, MapsClipSpaceIntoTheViewport)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A perspective-like projection: w takes -z, as a GL frustum gives.
    const float perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -2, 0};
    const int viewport[4] = {10, 20, 320, 200};
    float x, y, z;
    ASSERT_TRUE(View_ProjectToScreen(0, 0, 0, identity, identity, viewport, &x, &y, &z));
    EXPECT_FLOAT_EQ(x, 10 + 160);
    EXPECT_FLOAT_EQ(y, 20 + 100);
    EXPECT_FLOAT_EQ(z, 0.5f);
    ASSERT_TRUE(View_ProjectToScreen(1, 0.5f, -2, identity, perspective, viewport, &x, &y, &z));
    EXPECT_FLOAT_EQ(x, 10 + 320 * (0.5f + 1) / 2) << "divided by w = 2";
    EXPECT_FLOAT_EQ(y, 20 + 200 * (0.25f + 1) / 2);
    EXPECT_FALSE(View_ProjectToScreen(1, 1, 0, identity, perspective, viewport, &x, &y, &z)) << "w = 0";
}

class Frustum : public R3DTest {};

TEST_F(Frustum, SphereOutsideAnyPlaneByItsRadius)
{
    // Four planes facing +x, -x, +y and a slanted one, each through the origin's side.
    float normals[4][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0.6f, 0.8f, 0}};
    for (int i = 0; i < 4; i++) {
        Vec_Copy(normals[i], r.frustum[i].normal);
        r.frustum[i].dist = -10;
        r.frustum[i].type = i < 3 ? (i == 2 ? 1 : 0) : 3;
    }
    r.frustum[1].type = 3;  // the dot product form for an axis too
    const Vec3 inside = {0, 0, 0}, beyond = {-12, 0, 0}, slanted = {-10, -20, 0};
    EXPECT_FALSE(R_SphereOutsideFrustum(inside, 0));
    EXPECT_TRUE(R_SphereOutsideFrustum(beyond, 0));
    EXPECT_FALSE(R_SphereOutsideFrustum(beyond, 3)) << "within its radius of the plane";
    EXPECT_TRUE(R_SphereOutsideFrustum(slanted, 0));
}

}  // namespace
