#pragma once
#include <gtest/gtest.h>

// Each component of a vector within eps of (x, y, z).
inline void ExpectVec(const float* got, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(got[0], x, eps);
    EXPECT_NEAR(got[1], y, eps);
    EXPECT_NEAR(got[2], z, eps);
}
