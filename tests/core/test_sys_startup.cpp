// Process entry: command-line splitting, the host memory rule, the reply-capture bound and
// a whole run of Sys_Main from start-up through the paced loop to Sys_Exit.
#include "core/common.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "tests/support/fatal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

// Works on a writable, zero-terminated copy, because the splitter takes a plain char pointer. The
// arguments are copied into strings while that buffer is still alive, since they can point into
// it.
Strings Split(std::string tail)
{
    std::vector<char> buf(tail.begin(), tail.end());
    buf.push_back(0);
    char* args[SYS_MAX_ARGS];
    int n = Sys_SplitCommandLine(buf.data(), args, SYS_MAX_ARGS - 1);
    Strings out;
    for (int i = 0; i < n; i++)
        out.push_back(args[i]);
    return out;
}

TEST(SysSplitCommandLine, Tokens)
{
    struct Case {
        std::string tail;
        Strings args;
    };
    // Blanks are not the only separators: the last case is also split at bytes 0x7f, 0x80, 0xff
    // and 0x01. Its literal is written in pieces because a hex escape would otherwise swallow the
    // letter after it. An empty pair of quotes still counts as an argument.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"-dedicated -mem 64", {"-dedicated", "-mem", "64"}},
        {"  +map  start ", {"+map", "start"}},
        {"-game \"my game\" x", {"-game", "my game", "x"}},
        {"\"unterminated tail", {"unterminated tail"}},
        {"\"\" b", {"", "b"}},
        {"a\"b c", {"a\"b", "c"}},  // a quote inside a token is just a byte
        {std::string("a\x7f" "b\x80" "c\xff" "d\x01" "e"), {"a", "b", "c", "d", "e"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.tail), c.args) << c.tail;
}

// Of sixty tokens, a0 to a48 come back and the other eleven are dropped without an error.
TEST(SysSplitCommandLine, KeepsTheFirst49)
{
    std::string tail;
    Strings expected;
    for (int i = 0; i < 60; i++) {
        tail += "a" + std::to_string(i) + " ";
        if (i < 49)
            expected.push_back("a" + std::to_string(i));
    }
    EXPECT_EQ(Split(tail), expected);
}

constexpr uint64_t MB = 1024 * 1024;

// Without a switch the size is the available memory, raised to half the total and to at least 12
// MB, then capped at 32 MB. With 14 MB free of 40 MB, half the total wins and gives 20 MB. A
// switch bypasses these limits: -mem counts megabytes, -heapsize counts kilobytes, and -mem wins
// in either order.
TEST(SysHostMemSize, Rule)
{
    struct Case {
        uint64_t avail, total;
        Strings args;
        int64_t size;
    };
    const Case cases[] = {
        {8 * MB, 256 * MB, {}, 32 * MB},
        {16 * MB, 20 * MB, {}, 16 * MB},
        {4 * MB, 8 * MB, {}, 12 * MB},          // raised to 12 MB
        {14 * MB, 40 * MB, {}, 20 * MB},        // raised to half the total
        {100 * MB, 120 * MB, {}, 32 * MB},      // capped
        {64 * 1024 * MB, 128 * 1024 * MB, {}, 32 * MB},
        // Cut to 32 bits these would read as 5 MB and 10 MB and give 12 MB.
        {4096 * MB + 5 * MB, 4096 * MB + 10 * MB, {}, 32 * MB},
        {8 * MB, 256 * MB, {"-mem", "64"}, 64 * MB},
        {8 * MB, 256 * MB, {"-heapsize", "20000"}, 20000 * 1024},
        {8 * MB, 256 * MB, {"-heapsize", "20000", "-mem", "48"}, 48 * MB},
        {8 * MB, 256 * MB, {"-mem", "48", "-heapsize", "20000"}, 48 * MB},
        {8 * MB, 256 * MB, {"-mem"}, 32 * MB},          // no value: ignored
        {8 * MB, 256 * MB, {"-heapsize", "900", "-mem"}, 900 * 1024},
        {8 * MB, 256 * MB, {"-MEM", "64"}, 32 * MB},    // switches are case-sensitive
        {8 * MB, 256 * MB, {"-mem", "4096"}, 4096 * (int64_t)MB},  // left for the caller to refuse
    };
    for (const Case& c : cases) {
        std::vector<std::string> store = {"prog"};
        store.insert(store.end(), c.args.begin(), c.args.end());
        // argv holds pointers into the strings of `store`, so it is built only once `store` has
        // its final size.
        std::vector<char*> argv;
        for (std::string& s : store)
            argv.push_back(s.data());
        EXPECT_EQ(Sys_ComputeHostMemSize(c.avail, c.total, (int)argv.size(), argv.data()), c.size)
            << c.avail / MB << "/" << c.total / MB << " MB, " << store.size() - 1 << " args";
    }
}

// The cases follow cur < max - len - 64. With max 1024 and len 100 the limit is 860, so 859 fits
// and 860 does not. When len + 64 exceeds max, as with 2000 in 1024 or 10 in 50, an unsigned
// difference would turn huge and seem to fit, yet the answer must be false.
TEST(SysReplyCapture, Bound)
{
    struct Case {
        size_t cur, max, len;
        bool fits;
    };
    const Case cases[] = {
        {0, 1024, 100, true},
        {859, 1024, 100, true},    // 859 < 1024 - 164
        {860, 1024, 100, false},
        {0, 1024, 959, true},
        {0, 1024, 960, false},     // no room for the spare bytes
        {0, 1024, 2000, false},    // would wrap in the plain subtraction
        {0, 50, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sys_ReplyCaptureFits(c.cur, c.max, c.len), c.fits) << c.cur << " " << c.max << " " << c.len;
}

// ---- a whole run ----

struct ExitCalled {
    int status;
};

// Installed as the exit hook, this turns Sys_Exit into an exception. It unwinds out of Sys_Main's
// loop and leaves the test process running.
void ThrowExit(int status) { throw ExitCalled{status}; }

// The host callbacks are plain function pointers without a context argument, so what they see is
// collected in one global record that SetUp resets.
struct RunRecord {
    HostParameters parms{};
    bool blockZeroed = false;
    int frames = 0;
    std::vector<double> elapsed;
    std::vector<bool> skipUpdate;
    int shutdowns = 0;
    int waitMode = 0;
};
RunRecord run;

// Copies the parameters so that they can be checked after the run, and samples the block for
// zeroes at every 4096th byte: 512 samples for a 2 MB block.
void FakeInit(HostParameters* p)
{
    run.parms = *p;
    auto* b = static_cast<const unsigned char*>(p->membase);
    run.blockZeroed = true;
    for (int i = 0; i < p->memsize; i += 4096)
        run.blockZeroed &= b[i] == 0;
}

void FakeFrame(double elapsed)
{
    run.elapsed.push_back(elapsed);
    // sys_skipUpdate is recorded at the moment of the call, because the loop can set it anew for
    // each frame.
    run.skipUpdate.push_back(sys_skipUpdate);
    // The third frame ends the run. Without this, nothing in the fakes would stop the loop.
    if (++run.frames == 3)
        Sys_Exit();
}

void FakeShutdown() { run.shutdowns++; }
int FakeWaitMode() { return run.waitMode; }

std::string ReadAll(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    return out;
}

// A file that doesn't exist reads as an empty string, which lets a test treat "never written" and
// "empty" alike.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs Sys_Main inside the test process. Console input and output go through pipes, the registry
// goes to a file in a temporary directory, and TearDown puts these global settings back before
// closing the pipes.
class SysMainRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        run = RunRecord{};
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        // The write end stays open during the test, so ReadAll would block for ever on an empty
        // pipe if this end were blocking.
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        Plat_ConsoleUseDescriptors(in[0], out[1]);
        Sys_SetExitHook(ThrowExit);
        char tmpl[] = "/tmp/ks_sysmain_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        Registry_SetFilePath((dir + "/registry.txt").c_str());
    }
    void TearDown() override
    {
        Plat_ConsoleUseDescriptors(0, 1);
        Registry_SetFilePath(nullptr);
        Sys_SetExitHook(nullptr);
        isDedicated = false;
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    // Returns the exit status, or -1 if Sys_Main returns by itself. Only ExitCalled is caught
    // here, so a FatalError passes on to the test.
    int Main(Strings args)
    {
        // The strings and pointers are members and not locals, because the tests read
        // run.parms.argv after this function has returned.
        store = {"kestrane"};
        store.insert(store.end(), args.begin(), args.end());
        argv.clear();
        for (std::string& s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        static const SysHostEntry entry{FakeInit, FakeFrame, FakeShutdown, FakeWaitMode};
        try {
            Sys_Main((int)store.size(), argv.data(), entry);
        } catch (const ExitCalled& e) {
            return e.status;
        }
        return -1;
    }
    int in[2], out[2];
    std::string dir;
    Strings store;
    std::vector<char*> argv;
};

TEST_F(SysMainRun, DedicatedStartsPacesFramesAndExits)
{
    // The tick length is in seconds: each of the three frames must see at least 20 ms, less a tiny
    // allowance for floating-point rounding.
    sys_ticrate.value = 0.02f;
    ASSERT_EQ(Main({"-dedicated", "-mem", "2"}), 0);
    sys_ticrate.value = 0;

    EXPECT_TRUE(isDedicated);
    // 2 MB is below the 12 MB minimum of the automatic rule, so this also shows that -mem is taken
    // as given.
    EXPECT_EQ(run.parms.memsize, 2 * (int)MB);
    EXPECT_EQ((uintptr_t)run.parms.membase % 16, 0u);
    EXPECT_TRUE(run.blockZeroed);
    EXPECT_EQ(run.parms.cachedir, nullptr);
    EXPECT_EQ(run.parms.argc, 4);
    EXPECT_STREQ(run.parms.argv[3], "2");

    char exe[1024];
    ASSERT_TRUE(Plat_GetExecutablePath(exe, sizeof exe));
    std::string folder(exe);
    // Cutting at the last slash leaves the folder without a trailing separator, the form in which
    // basedir is expected.
    folder.resize(folder.rfind('/'));
    EXPECT_EQ(std::string(run.parms.basedir), folder);

    ASSERT_EQ(run.frames, 3);
    for (double e : run.elapsed)
        EXPECT_GE(e, 0.02 - 1e-9);
    EXPECT_EQ(run.shutdowns, 1);

    // The demo association went to the registry file.
    std::string printed = ReadAll(out[0]);
    EXPECT_NE(printed.find("Registry Init\n"), std::string::npos);
    EXPECT_NE(printed.find("Host_Init\n"), std::string::npos);
    char value[1200];
    ASSERT_TRUE(Registry_GetString(".dem", nullptr, value, sizeof value));
    EXPECT_STREQ(value, "Drevo");
    ASSERT_TRUE(Registry_GetString("Drevo\\shell\\open\\command", nullptr, value, sizeof value));
    EXPECT_EQ(std::string(value), std::string(exe) + " \"%1\"");
}

TEST_F(SysMainRun, NoAssocDemLeavesTheRegistryAlone)
{
    ASSERT_EQ(Main({"-noassocdem", "-dedicated", "-mem", "1"}), 0);
    EXPECT_EQ(ReadFile(dir + "/registry.txt"), "");
    EXPECT_EQ(ReadAll(out[0]).find("Registry Init"), std::string::npos);
}

// Waiting shows up as elapsed time: the frames after the first must each be at least 45 ms apart
// and have the update skipped. The first frame is left out of the check.
TEST_F(SysMainRun, ClientWaitsAndSkipsTheUpdateWhenNothingIsDrawn)
{
    run.waitMode = 1;
    ASSERT_EQ(Main({"-noassocdem", "-mem", "1"}), 0);
    EXPECT_FALSE(isDedicated);
    ASSERT_EQ(run.frames, 3);
    for (int i = 1; i < 3; i++) {
        EXPECT_GE(run.elapsed[i], 0.045);
        EXPECT_TRUE(run.skipUpdate[i]);
    }
    // A client prints nothing on the dedicated console.
    EXPECT_EQ(ReadAll(out[0]).find("Host_Init"), std::string::npos);
}

// 4096 MB is 4294967296 bytes, while a signed 32-bit size ends at 2147483647. The start must fail
// before such a value is narrowed for the host parameters.
TEST_F(SysMainRun, RefusesAHostBlockBeyondInt32)
{
    try {
        Main({"-noassocdem", "-mem", "4096"});
        FAIL() << "no fatal error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Not enough memory free; check disk space");
    }
}

}  // namespace
