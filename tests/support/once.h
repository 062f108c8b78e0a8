// Set-up that a test program does once however often gtest sets a suite up (again on every
// --gtest_repeat round): each place that calls it has a flag of its own.
#pragma once

template <typename Start>
void OncePerProgram(Start start)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    start();
}
