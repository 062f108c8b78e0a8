// kestrane-gl's name overlay geometry: the frustum test and the projection through the
// matrices as GL returns them.
#include "tests/render_gl/test_r3d_fixture.h"

#include "core/console.h"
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

class AutoId : public R3DTest {
protected:
    static inline std::vector<std::pair<std::pair<int, int>, std::string>> drawn;
    void SetUp() override
    {
        R3DTest::SetUp();
        Cvar_RegisterVariable(&scr_autoid, nullptr);
        cl.worldmodel = nullptr;  // every trace a miss
        cls.state = ca_connected;
        cls.demoplayback = 1;
        Cvar_Set("scr_autoid", "1");
        cl.maxclients = 4;
        cl.scores = scores;
        cl.mtime[0] = 7;
        for (SplitPlane& p : r.frustum) {
            p.type = 0;
            p.normal[0] = 1;
            p.dist = -1e9f;
        }
        // Modelview identity; a projection that scales x and y by 1/1000 leaves each point
        // on screen.
        ks_gl.glGetFloatv = [](GLenum pname, GLfloat* m) {
            const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            memcpy(m, identity, sizeof identity);
            if (pname == GL_PROJECTION_MATRIX)
                m[0] = m[5] = 0.001f;
        };
        ks_gl.glGetIntegerv = [](GLenum, GLint* v) {
            const GLint viewport[4] = {0, 0, 640, 400};
            memcpy(v, viewport, sizeof viewport);
        };
        vs.clientWidth = 640;
        vs.clientHeight = 400;
        vid.width = 320;
        vid.height = 200;
        drawn.clear();
        con_drawHooks.drawString = [](int x, int y, const char* text) { drawn.push_back({{x, y}, text}); };
        static Model body{};
        const int frames[4] = {40, 50, 103, 0};
        for (int i = 0; i < 4; i++) {
            ClientEntity& e = cl_entities[i + 1];
            e.model = &body;
            e.frame = frames[i];
            e.msgtime = i == 3 ? 6 : 7;  // the last one missed the latest message
            e.origin[0] = float(100 * i);
            snprintf(scores[i].name, sizeof scores[i].name, "p%d", frames[i]);
        }
    }
    void TearDown() override
    {
        cls.state = ca_disconnected;
        cls.demoplayback = 0;
        con_drawHooks.drawString = nullptr;
        R3DTest::TearDown();
    }
    ScoreboardEntry scores[4]{};
};

TEST_F(AutoId, NamesOfPlayersOutsideTheDeathFramesAtTheirHeads)
{
    View_CollectAutoId();
    ASSERT_EQ(View_AutoIdCount(), 2);
    EXPECT_STREQ(View_AutoIdAt(0)->name, "p40");
    EXPECT_STREQ(View_AutoIdAt(1)->name, "p103");
    // Player 2 stands at x 200, head at z 28: clip x 0.2 into a 640-wide viewport.
    EXPECT_FLOAT_EQ(View_AutoIdAt(1)->x, 640 * 1.2f / 2);
    EXPECT_FLOAT_EQ(View_AutoIdAt(1)->y, 200);

    View_DrawAutoIdNames();
    ASSERT_EQ(drawn.size(), 2u);
    // Back in 2-D units, centred on the name, above the head, y flipped.
    EXPECT_EQ(drawn[1].first, (std::pair<int, int>{int(320 * 384.0f / 640) - 4 * 4, (400 - 200) * 200 / 400 - 8}));

    cls.demoplayback = 0;
    View_CollectAutoId();
    EXPECT_EQ(View_AutoIdCount(), 0) << "only during demo playback";
}

}  // namespace
