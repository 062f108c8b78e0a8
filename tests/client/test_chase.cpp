// The chase camera over the generated start map: the hall (x -512..-128, floor 0,
// ceiling 256) and the lower room (x 384..896, floor -128, ceiling 192).
#include "tests/client/test_view_fixture.h"
#include "tests/support/expect_vec.h"

#include <cmath>

using namespace cltest;
using namespace viewtest;

namespace {

constexpr float kEps = 1e-3f;

using Chase = ViewTest;

void PlaceEye(float x, float y, float z, float pitch, float yaw)
{
    Vec3 eye = {x, y, z};
    Vec_Copy(eye, r_refdef.viewOrigin);
    cl.smoothed_viewangles[0] = r_refdef.viewAngles[0] = pitch;
    cl.smoothed_viewangles[1] = r_refdef.viewAngles[1] = yaw;
    cl.smoothed_viewangles[2] = r_refdef.viewAngles[2] = 0;
}

}  // namespace

TEST_F(Chase, TraceReportsTheImpactOrTheOriginForAMiss)
{
    EnterLevel();
    Vec3 a = {640, 0, 0}, b = {700, 0, 0}, down = {640, 0, -1000}, impact;
    Chase_TraceLine(a, b, impact);
    ExpectVec(impact, 0, 0, 0, 0);
    Chase_TraceLine(a, down, impact);
    EXPECT_NEAR(impact[0], 640, kEps);
    EXPECT_NEAR(impact[2], -128, 0.1f);
}

TEST_F(Chase, CameraSitsBehindAndAboveInTheOpen)
{
    EnterLevel();
    Set("chase_active", "1");
    PlaceEye(700, 0, 0, 0, 0);
    Chase_Update();
    ExpectVec(r_refdef.viewOrigin, 600, 0, 16, kEps);
    EXPECT_NEAR(r_refdef.viewAngles[0], 0, 0.01f);  // aimed at the far wall, level

    // Offsets to the side and a yaw turn.
    Set("chase_right", "30");
    Set("chase_yaw", "10");
    PlaceEye(700, 0, 0, 0, 90);  // right is +x
    Chase_Update();
    EXPECT_NEAR(r_refdef.viewOrigin[0], 670, kEps);
    EXPECT_NEAR(r_refdef.viewOrigin[1], -100, kEps);
    EXPECT_NEAR(r_refdef.viewAngles[1], 80, kEps);
}

TEST_F(Chase, CameraAimsAtWhatTheEyeSees)
{
    EnterLevel();
    Set("chase_active", "1");
    // Looking down 45 degrees, 128 above the floor: the aim point is (828, 0, -128), so the
    // camera looks down by atan(128 / (128 x sqrt 2)) = 35.26 degrees.
    PlaceEye(700, 0, 0, 45, 0);
    Chase_Update();
    EXPECT_NEAR(r_refdef.viewAngles[0], 35.26f, 0.05f);
}

TEST_F(Chase, WallBehindStopsTheCamera)
{
    EnterLevel();
    Set("chase_active", "1");
    // In the hall, 64 in front of its west wall (away from the panel on it), facing east:
    // the camera stops 64 of the 100 units back, where the rising line meets the wall.
    PlaceEye(-448, -150, 46, 0, 0);
    Chase_Update();
    EXPECT_GE(r_refdef.viewOrigin[0], -512);
    EXPECT_LT(r_refdef.viewOrigin[0], -511);
    EXPECT_NEAR(r_refdef.viewOrigin[1], -150, kEps);
    EXPECT_NEAR(r_refdef.viewOrigin[2], 46 + 16 * 0.64f, 0.1f);
}

TEST_F(Chase, FixedOffsetModeLooksDownFromAbove)
{
    EnterLevel();
    Set("chase_active", "2");
    Set("chase_back", "0");
    Set("chase_up", "100");
    Set("chase_pitch", "90");
    PlaceEye(640, 0, 0, 0, 0);
    Chase_Update();
    ExpectVec(r_refdef.viewOrigin, 640, 0, 100, kEps);
    ExpectVec(r_refdef.viewAngles, 90, 0, 0, kEps);

    // 300 up meets the ceiling at 192 first.
    Set("chase_up", "300");
    PlaceEye(640, 0, 0, 0, 0);
    Chase_Update();
    EXPECT_NEAR(r_refdef.viewOrigin[0], 640, kEps);
    EXPECT_LE(r_refdef.viewOrigin[2], 192);
    EXPECT_GT(r_refdef.viewOrigin[2], 191);
}

TEST_F(Chase, ViewUsesTheCameraOnlyWhileActive)
{
    EnterLevel(1);
    Player(700, 0, -128 + 24);  // on the lower room's floor
    View_CalcRefdef();
    const float eyeX = r_refdef.viewOrigin[0];
    Set("chase_active", "1");
    View_CalcRefdef();
    EXPECT_NEAR(r_refdef.viewOrigin[0], eyeX - 100, kEps);
}
