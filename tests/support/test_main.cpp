// Test main: fatal errors become exceptions that tests can expect.
#include "tests/support/fatal.h"
#include <gtest/gtest.h>

static void ThrowFatal(const char* text) { throw FatalError(text); }

int main(int argc, char** argv)
{
    Sys_SetFatalHook(ThrowFatal);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
