// System information line, the three shell commands and the two system cvars.
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/memory.h"
#include "core/msg.h"
#include "core/sys.h"
#include "core/variant.h"
#include "platform/system.h"
#include "tests/support/once.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/resource.h>

namespace {

// Static storage, because the setup hands this block to Memory_Init once and it stays in use for
// the rest of the program.
alignas(16) unsigned char memoryBlock[2 << 20];

uint8_t captureBytes[1 << 14];
SizeBuffer captureBuffer{};
void StartCapture()
{
    captureBuffer = SizeBuffer{0, 0, captureBytes, sizeof captureBytes, 0};
    con_printCapture = &captureBuffer;
}
// Bytes of an earlier capture stay in the array, so an empty capture is recognised by curSize and
// not by reading the text.
std::string StopCapture()
{
    con_printCapture = nullptr;
    return captureBuffer.curSize ? std::string(reinterpret_cast<char*>(captureBytes)) : std::string();
}

const char* FakeGLString(int which) { return which == 1 ? "llvmpipe (LLVM 15.0.6, 256 bits)" : "other"; }
const VariantTable glVariant{.kind = BuildKind::GL, .programName = "kestrane-gl", .rendererTag = "GL"};

class SysInfo : public ::testing::Test {
protected:
    // The setup runs once per program, even if the suite is set up again. Capture surrounds
    // Sys_InitSysInfo alone, and its output is kept in `registration` for the first test to
    // compare.
    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            Memory_Init(memoryBlock, sizeof memoryBlock);
            Cbuf_Init();
            Cmd_Init();
            Cvar_Init();
            ks_variant = &glVariant;
            sys_hooks.rendererName = [] { return FakeGLString(1); };
            StartCapture();
            Sys_InitSysInfo();
            registration = StopCapture();
        });
    }
    static std::string registration;
};
std::string SysInfo::registration;

TEST_F(SysInfo, LineNamesMemoryProcessorAndRenderer)
{
    char os[64];
    ASSERT_TRUE(Plat_GetOSName(os, sizeof os));
    // The printed name is cut to 29 characters, so a longer system name must be shortened before
    // comparing.
    EXPECT_EQ(registration, "Operating System: " + std::string(os).substr(0, 29) + "\n");

    char expected[1024];
    uint64_t total = Plat_GetMemoryStatus().totalPhysical;
    // Adding half a megabyte before dividing rounds to the nearest one: 1572864 bytes, or 1.5 MB,
    // becomes 2097152 / 1048576 = 2.
    snprintf(expected, sizeof expected, "%dMB", (int)((total + 524288) / 1048576));
    std::string line = expected;
    char cpu[256];
    uint32_t mhz = 0;
    // Name and clock are optional separately. Without a name the clock follows the memory
    // directly, as in "8192MB 3000MHz", with no comma.
    if (Plat_ProcessorInfo(cpu, sizeof cpu, &mhz)) {
        if (cpu[0])
            line += std::string(", ") + cpu;
        if (mhz)
            line += " " + std::to_string(mhz) + "MHz";
    }
    line += ", llvmpipe (LLVM 15.0.6, 256 bits)";
    EXPECT_EQ(std::string(Sys_SysInfoLine()), line);

    StartCapture();
    Cmd_ExecuteString("sysinfo", src_command);
    EXPECT_EQ(StopCapture(), line + "\n");
}

TEST_F(SysInfo, ShellCommandsReportWhetherTheOpenerStarted)
{
    // A path that cannot be run gives the failure messages; further down, the standard command
    // `true` stands in for an opener that succeeds without starting a browser.
    Plat_SetShellOpener("/nonexistent/opener");
    StartCapture();
    Cmd_ExecuteString("homepage", src_command);
    Cmd_ExecuteString("opendrevofolder", src_command);
    EXPECT_EQ(StopCapture(), "Opening home page failed\nOpening Drevo folder failed\n");

    Plat_SetShellOpener("true");
    StartCapture();
    Cmd_ExecuteString("homepage", src_command);
    EXPECT_EQ(StopCapture(), "Kestrane home page opened in default browser\n");
    // Drops the override so that later tests don't inherit it.
    Plat_SetShellOpener(nullptr);
}

TEST_F(SysInfo, CvarCallbacks)
{
    Cvar_Set("sys_disableWinKeys", "1");
    EXPECT_TRUE(sys_winKeysDisabled);
    Cvar_Set("sys_disableWinKeys", "0");
    EXPECT_FALSE(sys_winKeysDisabled);

    // Normal priority is what the process normally has, so it is granted without privileges.
    if (getpriority(PRIO_PROCESS, 0) != 0)
        GTEST_SKIP() << "running niced";
    Cvar_Set("sys_highpriority", "0");  // the callback runs on a change only
    StartCapture();
    Cvar_Set("sys_highpriority", "0.7");
    // rfind with position 0 tests for a prefix, so more output after the first line is allowed.
    EXPECT_EQ(StopCapture().rfind("Process priority set to normal\n", 0), 0u);
    EXPECT_FALSE(Sys_SetPriorityClass(4));
    EXPECT_FALSE(Sys_SetPriorityClass(-1));
}

}  // namespace
