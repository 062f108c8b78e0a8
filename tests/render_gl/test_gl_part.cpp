// The particle pool and spawners: pool size, trail counts and spacing, tracer colours,
// server-given counts and colours, an empty pool, ageing and the drawing scale.
#include "tests/render_gl/test_r3d_fixture.h"

namespace {

using namespace r3dtest;

// Every test starts from an emptied pool and a tracer count of zero, so expected counts and
// colours don't depend on what ran before.
class ParticleTest : public R3DTest {
protected:
    void SetUp() override
    {
        R3DTest::SetUp();
        R_InitParticles();
        R_ResetParticles();
        // The tracer count carries on from one trail call to the next, so it must restart here for
        // the colour runs to begin at a known place.
        r_tracerCount = 0;
    }
    std::vector<int> Colours()
    {
        std::vector<int> c;
        // The active list begins with the newest particle; putting each colour in front of those
        // already read turns it into spawn order.
        for (Particle* p = r_activeParticles; p; p = p->next)
            c.insert(c.begin(), int(p->color));  // oldest first
        return c;
    }
};

struct PoolCase {
    std::vector<std::string> sw;
    int size;
};
class ParticlePoolTest : public ParticleTest, public testing::WithParamInterface<PoolCase> {
protected:
    // R_InitParticles sizes the pool during SetUp, so a case's switches have to arrive through
    // this override, not in the test body.
    std::vector<std::string> Switches() const override { return GetParam().sw; }
};

TEST_P(ParticlePoolTest, SizeIsClamped)
{
    EXPECT_EQ(r_numParticles, GetParam().size);
}

// A request of 100 rises to the floor of 512 and 100000 drops to the ceiling of 8192, while 3000
// lies between and is kept. A switch without its number leaves the default of 2048.
INSTANTIATE_TEST_SUITE_P(Switches, ParticlePoolTest,
                         testing::Values(PoolCase{{}, 2048}, PoolCase{{"-particles", "100"}, 512},
                                         PoolCase{{"-particles", "100000"}, 8192},
                                         PoolCase{{"-particles", "3000"}, 3000}, PoolCase{{"-particles"}, 2048}));

TEST_F(ParticleTest, TrailCountsAndTheAdvanceOfItsStart)
{
    struct Case {
        int kind;
        float length;
        int count;
    };
    // Over nine units kind 0 makes three particles and kind 128 makes nine. Kind 6 still makes one
    // over a single unit, while a zero length and the kinds 7 and 200 make none.
    const Case cases[] = {{0, 9, 3}, {4, 9, 2}, {128, 9, 9}, {2, 0, 0}, {7, 9, 0}, {200, 9, 0}, {6, 1, 1}};
    for (const Case& c : cases) {
        R_ResetParticles();
        float start[3] = {0, 0, 0};
        const float end[3] = {c.length, 0, 0};
        R_SpawnTrail(start, end, c.kind);
        EXPECT_EQ(R_ActiveParticleCount(), c.count) << c.kind;
        // The start moves by the number of particles, not the distance covered: kind 0 makes three
        // over nine units and leaves the start at 3.
        if (c.count) {
            EXPECT_FLOAT_EQ(start[0], float(c.count)) << "one unit per particle";
        }
    }
}

TEST_F(ParticleTest, TracersComeInRunsOfFourAndDriftBothWays)
{
    // Eight particles over four calls show that a run of four spans two calls and that the colour
    // changes between runs.
    for (int i = 0; i < 4; i++) {
        float start[3] = {0, 0, 0};
        const float end[3] = {6, 0, 0};  // two particles a call
        R_SpawnTrail(start, end, 3);
    }
    EXPECT_EQ(Colours(), (std::vector<int>{52, 52, 52, 52, 60, 60, 60, 60}));
    std::vector<float> drift;
    for (Particle* p = r_activeParticles; p; p = p->next)
        drift.push_back(p->velocity[1]);
    // The trail runs along x, so the sideways drift shows in y, with opposite signs for
    // neighbouring particles.
    EXPECT_EQ(drift[0], -drift[1]);
    EXPECT_EQ(std::abs(drift[0]), 30);
}

TEST_F(ParticleTest, ServerCountsAndColours)
{
    const float org[3] = {0, 0, 0}, dir[3] = {0, 0, 0};
    R_SpawnParticleEffect(org, dir, 0x4F, 20);
    EXPECT_EQ(R_ActiveParticleCount(), 20);
    // The colour picks a group of eight palette entries: 0x4F with its low three bits cleared is
    // 0x48, the bottom of the range.
    for (int c : Colours()) {
        EXPECT_GE(c, 0x48);
        EXPECT_LE(c, 0x4F);
    }
    R_ResetParticles();
    R_SpawnParticleEffect(org, dir, 3, 1024);  // a count byte of 255
    EXPECT_EQ(R_ActiveParticleCount(), 1024);
    for (int c : Colours())
        EXPECT_EQ(c, 111) << "an explosion whatever the colour";

    // A colour length of 0 from the server counts as 1.
    R_ResetParticles();
    R_SpawnColorExplosion(org, 40, 0);
    EXPECT_EQ(R_ActiveParticleCount(), 512);
    for (int c : Colours())
        EXPECT_EQ(c, 40);
    R_ResetParticles();
    R_SpawnColorExplosion(org, 40, 3);
    // The fifth particle has index 4, and 4 % 3 = 1 gives colour 40 + 1.
    EXPECT_EQ(Colours()[4], 41);
}

TEST_F(ParticleTest, EmptyPoolMakesNothing)
{
    const float org[3] = {0, 0, 0};
    R_SpawnLavaSplash(org);
    R_SpawnLavaSplash(org);
    // The two splashes use up the default pool, so the calls below find no free particle.
    EXPECT_EQ(R_ActiveParticleCount(), 2048);
    R_SpawnTeleportSplash(org);
    float start[3] = {0, 0, 0};
    const float end[3] = {30, 0, 0};
    R_SpawnTrail(start, end, 0);
    EXPECT_EQ(R_ActiveParticleCount(), 2048);
    // The start advances only with particles really made, so it stays put here.
    EXPECT_FLOAT_EQ(start[0], 0);

    R_ResetParticles();
    R_SpawnTeleportSplash(org);
    // With room again the same splash makes 896, so the unchanged count above came from the empty
    // pool.
    EXPECT_EQ(R_ActiveParticleCount(), 896);
}

TEST_F(ParticleTest, AgeingAndScaleWhileDrawing)
{
    // 270 gives 1 + 270 x 0.004 = 2.08; nearby or behind the eye the scale is a flat 1, so 19
    // doesn't give 1.076.
    EXPECT_FLOAT_EQ(R_ParticleScale(270), 2.08f);
    EXPECT_FLOAT_EQ(R_ParticleScale(19), 1);
    EXPECT_FLOAT_EQ(R_ParticleScale(-50), 1);

    const float org[3] = {0, 0, 0}, dir[3] = {0, 0, 0};
    cl.time = cl.oldtime = 5;
    R_SpawnParticleEffect(org, dir, 0, 3);
    // The expired particle is the middle one of three, so dropping it means joining its neighbours
    // in the list.
    Particle* p = r_activeParticles;
    p->die = 5;                      // now: still drawn
    p->next->die = 4.9f;             // gone before drawing
    p->next->next->die = 6;
    R_DrawParticles();
    EXPECT_EQ(R_ActiveParticleCount(), 2);
    EXPECT_EQ(Recording::Named("glBegin").size(), 1u) << "one batch";
    // Two particles remain, each a triangle of three vertices.
    EXPECT_EQ(Recording::Named("glVertex").size(), 6u);
    // Time 5.5 is past the first particle's 5 but not the last one's 6.
    cl.time = 5.5;
    R_DrawParticles();
    EXPECT_EQ(R_ActiveParticleCount(), 1);
}

}  // namespace
