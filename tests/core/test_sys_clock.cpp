// The clock over both tick sources, driven by fake counters.
#include "core/common.h"
#include "core/sys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Set by the tests and returned by the fake functions below, which are plain functions without a
// context argument and so need file-level state.
bool fakeHasCounter;
int64_t fakeFrequency;
int64_t fakeCounter;
uint32_t fakeMilliseconds;

bool FakeFrequency(int64_t* f)
{
    *f = fakeFrequency;
    // The frequency is filled in even when the result is false, so the "no counter" case shows
    // that the result decides, not the number.
    return fakeHasCounter;
}
int64_t FakeCounter() { return fakeCounter; }
uint32_t FakeMilliseconds() { return fakeMilliseconds; }

void SetArgs(std::vector<std::string>& store)
{
    // Static so that the pointer array outlives this call. The strings stay in the caller's store,
    // which must live as long as the arguments are used.
    static std::vector<char*> argv;
    argv.clear();
    for (std::string& s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    COM_InitArgv((int)store.size(), argv.data());
}

TEST(SysClock, BothSources)
{
    struct Step {
        int64_t counter;
        uint32_t ms;
        double seconds;
    };
    struct Case {
        const char* name;
        bool noHardwareTimer;
        bool hasCounter;
        int64_t frequency;
        std::vector<Step> steps;
    };
    // Steps give elapsed time from the first one, so (7500 - 5000) / 1000 = 2.5, and a counter
    // that steps back to 5001 yields 0.001. For the wrap, 0xFFFFFC18 is 1000 below 2^32, so a tick
    // of 0 is 1.0 second later.
    const Case cases[] = {
        {"counter", false, true, 1000, {{5000, 77, 0.0}, {7500, 99, 2.5}, {5001, 0, 0.001}}},
        {"counter, large values", false, true, 1000000000,
         {{INT64_C(9000000000000), 0, 0.0}, {INT64_C(9250000000000), 0, 250.0}}},
        {"-nohwtimer ignores the counter", true, true, 1000, {{5000, 100, 0.0}, {9000, 1100, 1.0}}},
        {"no counter", false, false, 1000, {{5000, 40, 0.0}, {6000, 290, 0.25}}},
        {"zero frequency", false, true, 0, {{5000, 40, 0.0}, {6000, 540, 0.5}}},
        {"milliseconds across the wrap", true, true, 1000,
         {{0, 0xFFFFFC18u, 0.0}, {0, 0xFFFFFFFFu, 0.999}, {0, 0, 1.0}, {0, 1000, 2.0}}},
    };
    const SysTickSources fake{FakeFrequency, FakeCounter, FakeMilliseconds};
    Sys_SetTickSources(&fake);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"prog"};
        if (c.noHardwareTimer)
            args.push_back("-nohwtimer");
        SetArgs(args);
        fakeHasCounter = c.hasCounter;
        fakeFrequency = c.frequency;
        Sys_InitTimer();
        for (const Step& s : c.steps) {
            // Set after Sys_InitTimer, so the zero point can only come from the first Sys_Seconds
            // call.
            fakeCounter = s.counter;
            fakeMilliseconds = s.ms;
            EXPECT_NEAR(Sys_Seconds(), s.seconds, 1e-9) << c.name << " at " << s.counter << "/" << s.ms;
        }
    }
    // Back to the real sources before the local fake goes out of scope.
    Sys_SetTickSources(nullptr);
}

TEST(SysClock, RealSourcesRise)
{
    std::vector<std::string> args = {"prog"};
    SetArgs(args);
    Sys_InitTimer();
    EXPECT_EQ(Sys_Seconds(), 0.0);
    Sys_Sleep();
    double t = Sys_Seconds();
    EXPECT_GE(t, 0.0009);
    EXPECT_LT(t, 1.0);
}

}  // namespace
