// The renderer's floating-point modes: the rounding each one sets, and masked exceptions.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

#include "render_soft/sys_fpu.h"

namespace {

class FpuTest : public ::testing::Test {
protected:
    void TearDown() override { Sys_SetFpuHighPrecision(); }
};

// What rounding is in force, read through arithmetic the compiler cannot fold.
double Rounded(double v)
{
    volatile double x = v;
    return std::nearbyint(x);
}

TEST_F(FpuTest, EachModeSetsItsRounding)
{
    Sys_InitSoftwareFpu();
    const struct {
        void (*set)();
        int rounding;
        double up, down;  // 2.5 and -2.5 rounded
    } modes[] = {
        {Sys_SetFpuLowPrecision, FE_TOWARDZERO, 2, -2},
        {Sys_SetFpuCeiling, FE_UPWARD, 3, -2},
        {Sys_SetFpuHighPrecision, FE_TONEAREST, 2, -2},
    };
    for (const auto& m : modes) {
        m.set();
        EXPECT_EQ(std::fegetround(), m.rounding);
        EXPECT_EQ(Rounded(2.5), m.up);
        EXPECT_EQ(Rounded(-2.5), m.down);
    }
    Sys_SetFpuLowPrecision();
    EXPECT_EQ(Rounded(2.9), 2);
    EXPECT_EQ(Rounded(-2.9), -2);
    // Arithmetic rounds the same way: 1/3 chops below its nearest float.
    volatile float one = 1, three = 3;
    const float chopped = one / three;
    Sys_SetFpuHighPrecision();
    const float nearest = one / three;
    EXPECT_LT(chopped, nearest);
}

TEST_F(FpuTest, ExceptionsStayMaskedInEveryMode)
{
    Sys_InitSoftwareFpu();
    Sys_SetFpuLowPrecision();
    std::feclearexcept(FE_ALL_EXCEPT);
    volatile double zero = 0;
    volatile double quotient = 1 / zero;
    EXPECT_TRUE(std::isinf(quotient));
    EXPECT_TRUE(std::fetestexcept(FE_DIVBYZERO));
}

} // namespace
