// The network tests' common set-up: one memory block, commands and variables, a clock the
// test moves, and a stand-in server behind the network layer's hooks.
#pragma once
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "server/net/net.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace nettest {

// Sys_Seconds in steps the test chooses: Advance moves it at once, and every reading
// moves it on by autoStep (so that loops that wait for time end by themselves).
struct TestClock {
    static inline int64_t now;
    static inline int64_t autoStep;
    static bool Frequency(int64_t* f)
    {
        *f = 1000000000;
        return true;
    }
    static int64_t Counter() { return now += autoStep; }
    static uint32_t Milliseconds() { return uint32_t(now / 1000000); }
    static void Install()
    {
        static const SysTickSources sources{Frequency, Counter, Milliseconds};
        now = 0;
        autoStep = 0;
        Sys_SetTickSources(&sources);
        Sys_InitTimer();
        (void)Sys_Seconds();  // the first reading is time 0
    }
    // Rounded up, so that a wait for a moment is never cut short by a nanosecond.
    static void Advance(double seconds) { now += int64_t(std::ceil(seconds * 1e9)); }
    static void SetAutoStep(double seconds) { autoStep = int64_t(seconds * 1e9); }
};

// What the hooks report of "the server".
struct FakeServer {
    bool active = false;
    int maxclients = 8;
    int limit = 16;
    std::string map = "arena1";
    DVSocket* slots[16] = {};
    bool slotActive[16] = {};
    const DVSocket* unconnected = nullptr;  // the client being served that has no name yet
};
inline FakeServer fakeServer;

inline void InstallServerHooks()
{
    net_serverHooks = NetServerHooks{
        [] { return fakeServer.active; },
        [] { return fakeServer.map.c_str(); },
        [] { return fakeServer.maxclients; },
        [] { return fakeServer.limit; },
        [](int n) { fakeServer.maxclients = n; },
        [](int slot) { return slot >= 0 && slot < 16 ? fakeServer.slots[slot] : nullptr; },
        [](int slot) { return slot >= 0 && slot < 16 && fakeServer.slotActive[slot]; },
        [](const DVSocket* s) { return s && s == fakeServer.unconnected; },
    };
}

inline ConsoleVariable testDeathmatch{"deathmatch", "0"};

// Starts memory, commands, variables and the network layer once per test program, with
// the given command line (static strings).
inline void StartNetwork(std::vector<const char*> args)
{
    static bool started = false;
    ASSERT_FALSE(started) << "the network layer starts once per program";
    started = true;
    alignas(64) static unsigned char block[16 << 20];
    host_parms.membase = block;
    host_parms.memsize = int(sizeof block);
    Memory_Init(block, int(sizeof block));
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_RegisterVariable(&testDeathmatch, nullptr);
    static std::vector<char*> argv;
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    COM_InitArgv(int(argv.size()), argv.data());
    TestClock::Install();
    InstallServerHooks();
    NET_Init();
}

inline SizeBuffer MakeMessage(std::vector<uint8_t>& bytes)
{
    SizeBuffer b{};
    b.data = bytes.data();
    b.maxSize = int(bytes.size());
    b.curSize = int(bytes.size());
    return b;
}

inline std::vector<uint8_t> Pattern(int size, int seed)
{
    std::vector<uint8_t> v(static_cast<size_t>(size));
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

inline std::vector<uint8_t> Received() { return std::vector<uint8_t>(net_message.data, net_message.data + net_message.curSize); }

template <typename F>
std::string FatalText(F action)
{
    try {
        action();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "<no fatal error>";
}

inline std::string RunCommand(const char* line)
{
    PrintCapture capture;
    Cmd_ExecuteString(line, src_command);
    return capture.Text();
}

}  // namespace nettest
