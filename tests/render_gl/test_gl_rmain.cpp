// The frame's fixed rules: clearing and the depth halves, the frustum and the far plane,
// alias lighting and shade dots, skins and player translation, the blended transform,
// sprite groups and the contrast pass.
#include "tests/render_gl/test_r3d_fixture.h"

#include <algorithm>
#include <cmath>

#include "render_gl/vid_internal.h"

namespace {

using namespace r3dtest;

using FrameTest = R3DTest;

TEST_F(FrameTest, ClearingAndTheDepthHalvesOfZtrick)
{
    Cvar_Set("gl_clear", "0");
    R_ClearBuffers();
    // Without the depth trick the depth buffer has to be cleared even when gl_clear is off, and
    // depth uses the whole range.
    EXPECT_EQ(Recording::Named("glClear")[0].args[0], double(GL_DEPTH_BUFFER_BIT));
    EXPECT_EQ(Recording::Named("glDepthRange")[0].args, (std::vector<double>{0, 1}));

    Cvar_Set("gl_ztrick", "1");
    Cvar_Set("gl_clear", "1");
    // Two frames in a row are needed to see both halves, as the trick alternates between them.
    for (int frame = 0; frame < 2; frame++) {
        Recording::calls.clear();
        R_ClearBuffers();
        auto clears = Recording::Named("glClear");
        ASSERT_EQ(clears.size(), 1u);
        EXPECT_EQ(clears[0].args[0], double(GL_COLOR_BUFFER_BIT)) << "never the depth buffer";
        auto range = Recording::Named("glDepthRange")[0].args;
        auto func = Recording::Named("glDepthFunc")[0].args[0];
        // Odd frames draw into 0 to 0.49999 and keep the smaller depth, even ones into 1 down to
        // 0.5 and keep the larger. Whatever the previous frame left in the other half therefore
        // loses every comparison, which is why the depth buffer needs no clearing. The parity is
        // read from the counter, so the test doesn't depend on where it starts.
        if (r.ztrickFrame & 1) {
            EXPECT_NEAR(range[0], 0, 1e-6);
            EXPECT_NEAR(range[1], 0.49999, 1e-6);
            EXPECT_EQ(func, double(GL_LEQUAL));
        } else {
            EXPECT_EQ(range, (std::vector<double>{1, 0.5}));
            EXPECT_EQ(func, double(GL_GEQUAL));
        }
    }
    // Console variables outlive the test body, so the trick is switched off again.
    Cvar_Set("gl_ztrick", "0");
}

TEST_F(FrameTest, FrustumRejectsWhatIsBehindAndFarPlaneHasAFloor)
{
    r_refdef.viewAngles[0] = r_refdef.viewAngles[1] = r_refdef.viewAngles[2] = 0;
    r_refdef.viewOrigin[0] = r_refdef.viewOrigin[1] = r_refdef.viewOrigin[2] = 0;
    // Level angles look along +x, and 90 degrees both ways puts the side planes 45 degrees from
    // that axis.
    r_refdef.fovX = r_refdef.fovY = 90;
    // R_BuildFrustum is called directly, so the test has to put the eye's origin and axes into r
    // itself first.
    Vec_Copy(r_refdef.viewOrigin, r.origin);
    Vec_AnglesToAxes(r_refdef.viewAngles, r.forward, r.right, r.up);
    R_BuildFrustum();
    const Vec3 behindMin = {-100, -10, -10}, behindMax = {-50, 10, 10};
    const Vec3 aheadMin = {50, -10, -10}, aheadMax = {100, 10, 10};
    // At x = 20 the view is 20 units wide to each side, far short of this box's nearest y of 200.
    const Vec3 besideMin = {10, 200, -10}, besideMax = {20, 220, 10};  // 85 degrees off to the left
    EXPECT_TRUE(R_BoxOutsideFrustum(behindMin, behindMax));
    EXPECT_FALSE(R_BoxOutsideFrustum(aheadMin, aheadMax));
    EXPECT_TRUE(R_BoxOutsideFrustum(besideMin, besideMax));

    vid.width = 320;
    vid.height = 200;
    r_refdef.viewRect = ViewRect{0, 0, 320, 200, nullptr};
    // A far clip of 1000 is raised to the floor of 4096, while 20000 is taken as it is. The far
    // plane is the sixth argument of glFrustum, hence index 5.
    for (auto [farclip, want] : {std::pair{"1000", 4096.0}, std::pair{"20000", 20000.0}}) {
        Cvar_Set("r_farclip", farclip);
        Recording::calls.clear();
        R_SetupGLView();
        ASSERT_EQ(Recording::Named("glFrustum").size(), 1u);
        EXPECT_EQ(Recording::Named("glFrustum")[0].args[5], want);
    }
}

TEST_F(FrameTest, AliasLightLevels)
{
    // Entities 1 to 4 are the players' with four clients, so entity 2 counts as a player and
    // entity 10 doesn't.
    cl.maxclients = 4;
    ClientEntity* player = &cl_entities[2];
    ClientEntity* monster = &cl_entities[10];
    struct Case {
        ClientEntity* e;
        float sample;
        float ambient, shade;
    };
    // In the dark the view weapon keeps 24 and a player 8, while a monster may go black. Ambient
    // stops at 128, and ambient and shade together at 192: a sample of 150 gives 128 and 192 - 128
    // = 64, and a sample of 100 gives 100 and 92.
    const Case cases[] = {
        {&cl.viewent, 0, 24, 24}, {player, 0, 8, 8}, {monster, 0, 0, 0},
        {monster, 150, 128, 64},  // ambient capped, shade the rest of 192
        {player, 100, 100, 92},
    };
    for (const Case& c : cases) {
        float a, s;
        EXPECT_FALSE(R_AliasLightLevels(c.e, c.sample, &a, &s));
        EXPECT_EQ(a, c.ambient) << c.sample;
        EXPECT_EQ(s, c.shade) << c.sample;
    }
    // A dynamic light adds what is left of its radius.
    cl_dlights[0].radius = 100;
    cl_dlights[0].die = 5;
    // The monster is 40 units from the light, so 100 - 40 = 60 is added to the sample of 10.
    monster->origin[0] = 40;
    float a, s;
    R_AliasLightLevels(monster, 10, &a, &s);
    EXPECT_FLOAT_EQ(a, 70);
    Model flame{};
    // The flame is recognised by its model name. It gets 255 where the same sample and light gave
    // 70, and the function returns true for it.
    COM_CopyBounded(flame.name, "progs/flame.mdl", sizeof flame.name);
    monster->model = &flame;
    EXPECT_TRUE(R_AliasLightLevels(monster, 10, &a, &s));
    EXPECT_EQ(a, 255);
}

// The dots come from the light direction of each yaw step (45 degrees up, turning with the
// model) and the engine's own normal table, which shares only its first three entries with
// the usual order.
TEST_F(FrameTest, ShadeDotRowsFollowTheYaw)
{
    R_BuildShadeDots();
    const float row0[] = {1.23f, 1.30f, 1.47f};
    const float row8[] = {1.97f, 1.92f, 1.88f};
    // The expected values have two decimals, so the tolerance is just over one unit of the last.
    // Row 8 of 16 is half a turn from row 0.
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(r_shadeDots[0][i], row0[i], 0.011) << i;
        EXPECT_NEAR(r_shadeDots[8][i], row8[i], 0.011) << i;
    }
    // The light stands 45 degrees up, so its product with a vertical normal is 0.707 and the entry
    // is 1 + 0.707. Turning about the vertical doesn't change that.
    EXPECT_NEAR(r_shadeDots[0][3], 1.71, 0.011) << "straight up";
    EXPECT_NEAR(r_shadeDots[4][3], 1.71, 0.011) << "whatever the yaw";
    // A normal facing the light reaches 1 + 1 = 2. Those facing away stop near 0.7 and not at 0,
    // so no side of a model goes black through its shading alone.
    for (int row = 0; row < 16; row++)
        for (int i = 0; i < 162; i++) {
            EXPECT_GE(r_shadeDots[row][i], 0.69f);
            EXPECT_LE(r_shadeDots[row][i], 2.0f);
        }
}

TEST_F(FrameTest, PlayerTranslationReversesHighRows)
{
    uint8_t t[256];
    R_BuildTranslation(0x4D, t);  // shirt 4, pants 13
    EXPECT_EQ(t[0], 0);
    // The shirt row replaces entries 16 to 31, and 4 x 16 = 64 is below 128, so it runs forwards
    // from 64 to 79.
    EXPECT_EQ(t[16], 64);
    EXPECT_EQ(t[31], 79);
    EXPECT_EQ(t[96], 208 + 15) << "pants 13 x 16 >= 128 runs backwards";
    EXPECT_EQ(t[111], 208);
    // Entries outside the two translated rows map to themselves, as entry 0 does above.
    EXPECT_EQ(t[112], 112);
}

// An alias header with two 8 x 4 skins in one cache block, for the skin choices.
struct SkinModel {
    Model model{};
    // Points into the block held by the model's cache entry and is valid only as long as that
    // block is.
    AliasModelHeader* h;
    SkinModel()
    {
        // The 32 bytes after the header are the 8 x 4 pixels.
        h = static_cast<AliasModelHeader*>(Cache_Alloc(&model.cache, int(sizeof(AliasModelHeader)) + 32, "skin"));
        h->numSkins = 2;
        h->skinWidth = 8;
        h->skinHeight = 4;
        // Each skin has the same texture number in all four places, 10 for the first and 20 for
        // the second, so the number names the skin whichever place is read.
        for (int s = 0; s < 2; s++)
            for (int k = 0; k < 4; k++)
                h->skinTextures[s][k] = 10 * (s + 1);
        // Both skins use the same pixels, directly behind the header.
        h->skinPixelsOffset[0] = h->skinPixelsOffset[1] = int32_t(sizeof(AliasModelHeader));
        model.type = mod_alias;
        COM_CopyBounded(model.name, "progs/player.mdl", sizeof model.name);
    }
};

TEST_F(FrameTest, SkinNumbersFromTheServerStayInRange)
{
    SkinModel m;
    ClientEntity e{};
    e.model = &m.model;
    // With two skins, 2 is the first number out of range; it, the negative and the huge one fall
    // back to skin 0 and its texture 10.
    for (auto [skin, texnum] : {std::pair{0, 10}, std::pair{1, 20}, std::pair{2, 10}, std::pair{-5, 10},
                                std::pair{1000000, 10}}) {
        e.skinnum = skin;
        // With the video colormap the entity shows the model's own textures.
        e.colormap = CL_VideoColormap();
        EXPECT_EQ(R_AliasSkinTexture(&e, m.h), texnum) << skin;
    }
}

TEST_F(FrameTest, PlayerSkinTranslationChecksItsEntityAndSize)
{
    ScoreboardEntry scores[2]{};
    cl.maxclients = 2;
    cl.scores = scores;
    r.playerTextures = 300;
    gl_maxUploadSize = 2048;
    // No model, or one that is not an alias model: nothing happens.
    R_TranslatePlayerSkin(0);
    Model brush{};
    // Player 0 is entity 1, as entity 0 is the world.
    cl_entities[1].model = &brush;
    R_TranslatePlayerSkin(0);
    EXPECT_TRUE(Recording::Named("glTexImage2D").empty());

    SkinModel m;
    cl_entities[1].model = &m.model;
    // Skin 7 doesn't exist in a model with two. The number is reported, and a texture is still
    // uploaded.
    cl_entities[1].skinnum = 7;
    std::string printed;
    {
        PrintCapture capture;
        R_TranslatePlayerSkin(0);
        // The text must be copied out before the capture ends with its scope.
        printed = capture.Text();
    }
    EXPECT_EQ(printed, "(0): Invalid player skin #7\n");
    auto up = Recording::Named("glTexImage2D");
    ASSERT_EQ(up.size(), 1u);
    // The recorder keeps level, internal format, width and height in that order, so 2 and 3 are
    // the size.
    EXPECT_EQ(up[0].args[2], 512);
    EXPECT_EQ(up[0].args[3], 256);
    // Twelve halvings would take 512 x 256 down to 0 x 0, so the size has to stop at one texel
    // each way.
    Cvar_Set("gl_playermip", "12");
    Recording::calls.clear();
    R_TranslatePlayerSkin(0);
    up = Recording::Named("glTexImage2D");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].args[2], 1) << "never below 1 x 1";
    EXPECT_EQ(up[0].args[3], 1);
}

TEST_F(FrameTest, BlendedOriginSlidesThenSnaps)
{
    ClientEntity e{};
    // Each call counts as drawing the entity and updates what it remembers of its last position
    // and time, so the order of the calls below matters.
    auto placed = [&] {
        Recording::calls.clear();
        R_BlendEntityTransform(&e);
        return Recording::Named("glTranslatef")[0].args[0];
    };
    cl.time = 10;
    EXPECT_EQ(placed(), 0);
    e.origin[0] = 300;
    EXPECT_EQ(placed(), 0) << "the jump starts at the previous target";
    cl.time = 10.05;
    // A move takes a tenth of a second: after 0.05 s the entity is halfway, 0.5 x 300 = 150.
    EXPECT_NEAR(placed(), 150, 0.5);
    cl.time = 10.2;
    // After 0.2 s the fraction would be 2; it is held at 1, so the entity rests at 300 and doesn't
    // overshoot to 600.
    EXPECT_NEAR(placed(), 300, 1e-3);
    e.origin[0] = 600;
    // The last draw was at 10.2, so 1.8 s have gone by and the entity appears at its new origin
    // without sliding.
    cl.time = 12;  // not drawn for over a second
    EXPECT_EQ(placed(), 600);
}

TEST_F(FrameTest, SpriteGroupPicksTheFirstLaterInterval)
{
    SpriteFrame frames[3]{};
    SpriteFrame* list[3] = {&frames[0], &frames[1], &frames[2]};
    float intervals[3] = {0.1f, 0.3f, 0.6f};
    SpriteGroup group{3, intervals, list};
    // The entry is a group, so it has no single frame and the choice falls to the group's
    // intervals.
    SpriteFrameEntry entry{1, nullptr, &group};
    SpriteModel sprite{};
    sprite.numFrames = 1;
    sprite.frames = &entry;
    Model model{};
    model.type = mod_sprite;
    // The sprite is a local variable put straight into the cache entry, with no cache block behind
    // it.
    model.cache.data = &sprite;
    ClientEntity e{};
    e.model = &model;
    // Intervals are end times, and time wraps at the last one, 0.6. At 0.25 the first later end is
    // 0.3, index 1. 1.45 - 2 x 0.6 = 0.25 picks the same frame, and 1.75 - 1.2 = 0.55 picks index
    // 2.
    for (auto [time, index] : {std::pair{0.25, 1}, std::pair{0.05, 0}, std::pair{0.55, 2}, std::pair{1.45, 1},
                               std::pair{1.75, 2}}) {
        cl.time = time;
        EXPECT_EQ(R_SelectSpriteFrame(&e), list[index]) << time;
    }
    // The sprite has one entry, so frame 4 is reported and entry 0 used; its group then gives the
    // first frame at 0.05 s.
    e.frame = 4;
    PrintCapture capture;
    cl.time = 0.05;
    EXPECT_EQ(R_SelectSpriteFrame(&e), list[0]);
    EXPECT_EQ(capture.Text(), "R_DrawSprite: no such frame 4\n");
}

// The triangle form of the 3-D view blend: one triangle over the view, in the eye's frame,
// only with polygon blends on and a blend to show.
TEST_F(FrameTest, ViewBlendTriangleCoversTheViewOnlyWhenThereIsABlend)
{
    // The test checks the order of these calls as well, so they get recorders here. Lambdas
    // without captures convert to the plain function pointers the table holds.
    ks_gl.glLoadIdentity = [] { Recording::Add("glLoadIdentity", {}); };
    ks_gl.glRotatef = [](GLfloat a, GLfloat x, GLfloat y, GLfloat z) { Recording::Add("glRotatef", {a, x, y, z}); };
    ks_gl.glDisable = [](GLenum c) { Recording::Add("glDisable", {double(c)}); };
    ks_gl.glEnable = [](GLenum c) { Recording::Add("glEnable", {double(c)}); };
    // The blend is global state, so it is put back after the cases.
    const float saved[4] = {v_blend[0], v_blend[1], v_blend[2], v_blend[3]};
    struct Case {
        const char* polyblend;
        float alpha;
        bool drawn;
    };
    for (Case c : {Case{"1", 0.25f, true}, Case{"1", 0, false}, Case{"0", 0.25f, false}}) {
        SCOPED_TRACE(std::string(c.polyblend) + " " + std::to_string(c.alpha));
        Cvar_Set("gl_polyblend", c.polyblend);
        v_blend[0] = 1, v_blend[1] = 0.5f, v_blend[2] = 0, v_blend[3] = c.alpha;
        Recording::calls.clear();
        R_DrawViewBlendTriangle();
        if (!c.drawn) {
            // With nothing to show, no GL state may be touched at all.
            EXPECT_TRUE(Recording::calls.empty());
            continue;
        }
        std::vector<std::string> order;
        // The switches are left out of the order and checked on their own below.
        for (const Call& call : Recording::calls)
            if (call.name != "glDisable" && call.name != "glEnable")
                order.push_back(call.name);
        EXPECT_EQ(order, (std::vector<std::string>{"glLoadIdentity", "glRotatef", "glRotatef", "glColor", "glBegin",
                                                   "glVertex", "glVertex", "glVertex", "glEnd"}));
        // The turns take the engine's axes, x forward and z up, to GL's, with -z forward and y up.
        // Loading the identity first drops the world's view transform, so the triangle stays fixed
        // to the eye.
        auto turns = Recording::Named("glRotatef");
        EXPECT_EQ(turns[0].args, (std::vector<double>{-90, 1, 0, 0}));
        EXPECT_EQ(turns[1].args, (std::vector<double>{90, 0, 0, 1}));
        EXPECT_EQ(Recording::Named("glBegin")[0].args[0], double(GL_TRIANGLES));
        EXPECT_EQ(Recording::Named("glColor")[0].args, (std::vector<double>{1, 0.5, 0, 0.25}));
        auto v = Recording::Named("glVertex");
        // The triangle lies 10 units ahead, where a 90-degree view reaches 10 units each way. At z
        // = -10 it is still 400 x 390 / 500 = 312 units wide to each side, so the corners of the
        // view are covered.
        EXPECT_EQ(v[0].args, (std::vector<double>{10, 400, 100}));
        EXPECT_EQ(v[1].args, (std::vector<double>{10, -400, 100}));
        EXPECT_EQ(v[2].args, (std::vector<double>{10, 0, -400}));
        // Texturing and alpha test come back on, blending and depth test stay off.
        std::vector<double> on, off;
        for (const Call& call : Recording::calls) {
            if (call.name == "glEnable")
                on.push_back(call.args[0]);
            else if (call.name == "glDisable")
                off.push_back(call.args[0]);
        }
        EXPECT_EQ(on, (std::vector<double>{double(GL_BLEND), double(GL_TEXTURE_2D), double(GL_ALPHA_TEST)}));
        EXPECT_NE(std::find(off.begin(), off.end(), double(GL_DEPTH_TEST)), off.end());
        EXPECT_EQ(off.back(), double(GL_BLEND));
    }
    Cvar_Set("gl_polyblend", "1");
    std::copy(saved, saved + 4, v_blend);
}

TEST_F(FrameTest, ContrastQuadsDoubleThenTopUp)
{
    vid_paletteGamma = 1;
    // The blend adds the picture times the quad's grey to the picture, which multiplies it by 1 +
    // grey. Contrast 3 is 2 x 1.5, so greys 1 and 0.5; 1.5 needs just 0.5, and 1 needs no quad.
    for (auto [contrast, greys] : {std::pair{"3", std::vector<double>{1, 0.5}}, std::pair{"1.5", std::vector<double>{0.5}},
                                   std::pair{"1", std::vector<double>{}}}) {
        Cvar_Set("contrast", contrast);
        Recording::calls.clear();
        R_DrawContrast();
        std::vector<double> got;  // the quads' colours, inside the one batch
        bool inside = false;
        for (const Call& c : Recording::calls) {
            // True from glBegin up to glEnd, so colours set before or after the batch aren't
            // counted as quads.
            inside = c.name == "glBegin" || (inside && c.name != "glEnd");
            if (inside && c.name == "glColor")
                got.push_back(c.args[0]);
        }
        EXPECT_EQ(got, greys) << contrast;
        if (!greys.empty()) {
            EXPECT_EQ(Recording::Named("glBlendFunc")[0].args,
                      (std::vector<double>{double(GL_DST_COLOR), double(GL_ONE)}));
        }
    }
}

}  // namespace
