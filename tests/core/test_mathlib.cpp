#include "core/mathlib.h"

#include "core/cmd.h"
#include "core/memory.h"
#include "tests/support/expect_vec.h"
#include "tests/support/fatal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kEps = 1e-5f;


TEST(Vec, CrossNormalizeProject)
{
    Vec3 x = {1, 0, 0}, y = {0, 1, 0}, out;
    Vec_Cross(x, y, out);
    ExpectVec(out, 0, 0, 1);

    Vec3 v = {3, 0, 4};
    EXPECT_FLOAT_EQ(Vec_Normalize(v), 5);
    ExpectVec(v, 0.6f, 0, 0.8f);

    Vec3 zero = {0, 0, 0};
    EXPECT_EQ(Vec_Normalize(zero), 0);
    ExpectVec(zero, 0, 0, 0, 0);

    // A non-unit normal: the result must still lie in the plane.
    Vec3 p = {1, 2, 3}, n = {0, 0, 2};
    Vec_ProjectOnPlane(out, p, n);
    ExpectVec(out, 1, 2, 0);

    Vec3 a = {1, 2, 3}, b = {1, 2, 3}, c = {1, 2, 3.0001f};
    EXPECT_EQ(Vec_Equal(a, b), 1);
    EXPECT_EQ(Vec_Equal(a, c), 0);
}

TEST(Vec, PerpendicularIsUnitAndOrthogonal)
{
    const float dirs[][3] = {{1, 0, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}, {0.48f, 0.6f, 0.64f}};
    for (const auto& d : dirs) {
        Vec3 out;
        Vec_Perpendicular(out, d);
        EXPECT_NEAR(Vec_Dot(out, d), 0, kEps);
        EXPECT_NEAR(Vec_Length(out), 1, kEps);
    }
    // The axis of the smallest component is the one projected.
    Vec3 out, dir = {0, 0, 1};
    Vec_Perpendicular(out, dir);
    ExpectVec(out, 1, 0, 0);
}

TEST(Vec, AnglesToAxes)
{
    struct Case {
        Vec3 angles;
        float f[3], r[3], u[3];
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {{0, 90, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{90, 0, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}},   // looking straight down
        {{0, 0, 90}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},   // rolled onto the right side
        {{0, 180, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Vec3 f, r, u;
        Vec_AnglesToAxes(c.angles, f, r, u);
        ExpectVec(f, c.f[0], c.f[1], c.f[2]);
        ExpectVec(r, c.r[0], c.r[1], c.r[2]);
        ExpectVec(u, c.u[0], c.u[1], c.u[2]);
    }
}

TEST(Angles, WrapAngle)
{
    const float cases[][2] = {
        {-90, 270},  {360, 0},   {0.001f, 0}, {90, 90},
        {720.5f, 91 * 360.0f / 65536},  // 720.5 deg = 131163.02 units, 91 after wrapping
        {-0.001f, 0},  // truncation toward zero, not floor
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(WrapAngle(c[0]), c[1]) << c[0];

    // Out-of-range input saturates instead of overflowing the conversion.
    float huge = WrapAngle(1e30f);
    EXPECT_GE(huge, 0);
    EXPECT_LT(huge, 360);
    EXPECT_EQ(WrapAngle(std::numeric_limits<float>::quiet_NaN()), 0);
}

// Brute force over the eight corners: the nearest and farthest distance along the normal.
void CornerRange(const Vec3 mins, const Vec3 maxs, const SplitPlane& p, float* lo, float* hi)
{
    *lo = INFINITY;
    *hi = -INFINITY;
    for (int c = 0; c < 8; c++) {
        float d = 0;
        for (int i = 0; i < 3; i++)
            d += p.normal[i] * ((c >> i) & 1 ? maxs[i] : mins[i]);
        *lo = std::fmin(*lo, d);
        *hi = std::fmax(*hi, d);
    }
}

TEST(BoxOnPlaneSide, AllSignBits)
{
    Vec3 mins = {-1, 2, -3}, maxs = {4, 5, 6};
    for (int bits = 0; bits < 8; bits++) {
        SplitPlane p{};
        p.normal[0] = (bits & 1) ? -1.0f : 1.0f;
        p.normal[1] = (bits & 2) ? -2.0f : 2.0f;
        p.normal[2] = (bits & 4) ? -4.0f : 4.0f;
        p.signBits = (uint8_t)bits;
        float lo, hi;
        CornerRange(mins, maxs, p, &lo, &hi);

        struct {
            float dist;
            int side;
        } const cases[] = {
            {lo - 1, 1},         // wholly in front
            {lo, 1},             // nearest corner touching from the front
            {(lo + hi) / 2, 3},  // crossing
            {hi, 3},             // farthest corner on the plane still counts as front
            {hi + 1, 2},         // wholly behind
        };
        for (const auto& c : cases) {
            p.dist = c.dist;
            EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &p), c.side) << "bits " << bits << " dist " << c.dist;
        }
    }
}

TEST(BoxOnPlaneSide, BadSignBitsAreFatal)
{
    Vec3 mins = {0, 0, 0}, maxs = {1, 1, 1};
    SplitPlane p{};
    p.normal[0] = 1;
    p.signBits = 8;
    try {
        BoxOnPlaneSide(mins, maxs, &p);
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "BoxOnPlaneSide:  Bad signbits");
    }
}

TEST(Matrix, Concat3And3x4)
{
    const float a[3][3] = {{1, 2, 0}, {0, 1, 0}, {0, 0, 2}};
    const float b[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    float out[3][3];
    Mat3_Concat(a, b, out);
    const float want[3][3] = {{2, 1, 0}, {1, 0, 0}, {0, 0, 2}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_FLOAT_EQ(out[i][j], want[i][j]) << i << "," << j;

    // A: 90 degrees about z then move by (1,2,3); B: move by (1,0,0).
    const float ta[3][4] = {{0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3}};
    const float tb[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    float t[3][4];
    Mat3x4_Concat(ta, tb, t);
    EXPECT_FLOAT_EQ(t[0][3], 1);
    EXPECT_FLOAT_EQ(t[1][3], 3);
    EXPECT_FLOAT_EQ(t[2][3], 3);
    EXPECT_FLOAT_EQ(t[0][1], -1);
    EXPECT_FLOAT_EQ(t[1][0], 1);
}

TEST(Integer, FloorDivModAndGcd)
{
    struct {
        double n, d;
        int q, r;
    } const cases[] = {{-7, 2, -4, 1}, {7, 2, 3, 1}, {-8, 2, -4, 0}, {0, 5, 0, 0}, {-1, 16, -1, 15}};
    for (const auto& c : cases) {
        int q = 99, r = 99;
        FloorDivMod(c.n, c.d, &q, &r);
        EXPECT_EQ(q, c.q) << c.n << "/" << c.d;
        EXPECT_EQ(r, c.r) << c.n << "/" << c.d;
    }
    for (double bad : {0.0, -3.0}) {
        int q, r;
        try {
            FloorDivMod(1, bad, &q, &r);
            FAIL() << "no fatal error";
        } catch (const FatalError& e) {
            EXPECT_EQ(std::string(e.what()), "FloorDivMod: bad denominator " + std::to_string((int)bad) + "\n");
        }
    }

    const int gcd[][3] = {{8, 2, 2}, {2, 8, 2}, {12, 18, 6}, {0, 5, 5}, {7, 0, 7}, {17, 5, 1}, {-4, 6, 2}};
    for (const auto& g : gcd)
        EXPECT_EQ(GreatestCommonDivisor(g[0], g[1]), g[2]) << g[0] << "," << g[1];
}

TEST(ParseFloats, ConvertsZeroFillsAndCounts)
{
    static std::vector<uint8_t> memory(4 << 20);  // the tokenizer keeps its arguments in the zone
    Cmd_ClearState();  // arguments of a run before live in the memory that starts over
    Memory_Init(memory.data(), (int)memory.size());

    float out[4] = {9, 9, 9, 9};
    int count = 4;
    ParseFloats("1.5 -2 0x10", out, &count);
    EXPECT_EQ(count, 3);
    EXPECT_FLOAT_EQ(out[0], 1.5f);
    EXPECT_FLOAT_EQ(out[1], -2);
    EXPECT_FLOAT_EQ(out[2], 16);
    EXPECT_FLOAT_EQ(out[3], 0);
    // It re-tokenises: the current command's arguments are gone afterwards.
    EXPECT_EQ(Cmd_Argc(), 3);

    float two[2];
    count = 2;
    ParseFloats("1 2 3", two, &count);
    EXPECT_EQ(count, 2);
    EXPECT_FLOAT_EQ(two[1], 2);

    try {
        ParseFloats(nullptr, out, &count);
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "ParseFloats() wrong params");
    }
}

TEST(Matrix4, RotationTranslationMultiply)
{
    float rz[16], tr[16], m[16];
    Mat4_AxisRotation(rz, 90, 0, 0, 1);
    Mat4_Translation(tr, 10, 20, 30);
    // Column-major: the translation sits in elements 12..14.
    EXPECT_FLOAT_EQ(tr[12], 10);
    EXPECT_FLOAT_EQ(tr[14], 30);

    Mat4_Multiply(tr, rz, m);  // rotate first, then translate
    const float v[4] = {1, 0, 0, 1};
    float out[4];
    Mat4_TransformVec4(m, v, out);
    ExpectVec(out, 10, 21, 30);
    EXPECT_NEAR(out[3], 1, kEps);

    // Rotation about x by 90: y goes to z.
    float rx[16];
    Mat4_AxisRotation(rx, 90, 1, 0, 0);
    const float y[4] = {0, 1, 0, 0};
    Mat4_TransformVec4(rx, y, out);
    ExpectVec(out, 0, 0, 1);
}

TEST(Matrix4, ViewAndWorldToScreen)
{
    Vec3 angles = {0, 0, 0}, origin = {0, 0, 0};
    float view[16], out4[4];
    Mat4_ViewFromAngles(view, angles, origin);
    // The GL eye looks down -z with y up: world forward (x) is -z, world left (y) is -x.
    const float fwd[4] = {1, 0, 0, 1}, left[4] = {0, 1, 0, 1}, upw[4] = {0, 0, 1, 1};
    Mat4_TransformVec4(view, fwd, out4);
    ExpectVec(out4, 0, 0, -1);
    Mat4_TransformVec4(view, left, out4);
    ExpectVec(out4, -1, 0, 0);
    Mat4_TransformVec4(view, upw, out4);
    ExpectVec(out4, 0, 1, 0);

    struct {
        Vec3 point, angles, origin;
        float x, y, z;
    } const cases[] = {
        // Straight ahead: the middle of the screen; depth (1 - 8/100 + 1) / 2.
        {{100, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.5f, 0.5f, 0.96f},
        // 45 degrees left and up with a 90-degree view: the left and top edges.
        {{100, 100, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0.5f, 0.96f},
        {{100, 0, 100}, {0, 0, 0}, {0, 0, 0}, 0.5f, 1, 0.96f},
        // Turned and moved: still straight ahead.
        {{5, 110, 7}, {0, 90, 0}, {5, 10, 7}, 0.5f, 0.5f, 0.96f},
    };
    for (const auto& c : cases) {
        Vec3 out;
        Mat4_WorldToScreen(c.point, out, c.angles, c.origin, 1.0f, 90.0f);
        ExpectVec(out, c.x, c.y, c.z, 1e-4f);
    }

    // Behind the viewer: depth beyond 1 so callers skip it.
    Vec3 behind = {-100, 0, 0}, out;
    Mat4_WorldToScreen(behind, out, angles, origin, 1.0f, 90.0f);
    EXPECT_GT(out[2], 1);
}

}  // namespace
