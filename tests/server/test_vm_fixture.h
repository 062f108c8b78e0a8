// The VM tests' common set-up: one host memory block, commands and variables for the
// whole program, a fresh level (hunk, seams, server record) for every test.
#pragma once
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "server/vm/pr_builtins.h"
#include "server/vm/progs.h"
#include "server/vm/vm_world.h"
#include "tests/server/test_vm_builder.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vmtest {

// Holds the last text handed to the error hook. ExpectHostError empties it before running the
// code, so an older error cannot satisfy a later check.
inline std::string hostErrorText;

inline void RecordHostError(const char* text) { hostErrorText = text; }

struct VmTest : ::testing::Test {
    static inline int levelMark = 0;

    static void SetUpTestSuite()
    {
        // Every suite built on this fixture runs this function, but the memory block and the
        // commands must be set up only once per program.
        static bool started = false;
        if (started)
            return;
        started = true;
        alignas(64) static unsigned char block[48 << 20];
        host_parms.membase = block;
        host_parms.memsize = int(sizeof block);
        Memory_Init(block, int(sizeof block));
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        PR_Init();
        // Taken last, so that freeing down to this mark drops a level and keeps what the
        // initialisation itself allocated.
        levelMark = Hunk_GetLowMark();
    }

    void SetUp() override
    {
        Hunk_FreeToLowMark(levelMark);
        PR_ResetWorldHooks();
        sv = ServerState{};
        sv.time = 1.0;
        svs.maxclients = 1;
        pr_currentSkill = 1;
        developer.value = 0;
        host_frameDepth = 1;
        host_errorHooks.error = RecordHostError;
        hostErrorText.clear();
    }
    void TearDown() override
    {
        host_frameDepth = 0;
        host_errorHooks.error = nullptr;
        PR_ResetWorldHooks();
    }

    // Loads the program and makes the level's edicts.
    void Load(const ProgramBuilder& b, int maxclients = 1)
    {
        // The program comes first, because its field count decides how large each edict is.
        LoadImage(b.Build());
        svs.maxclients = maxclients;
        PR_AllocEdicts(maxclients);
    }

    static int Function(const char* name)
    {
        ProgsFunction* f = ED_FindFunction(name);
        EXPECT_NE(f, nullptr) << name;
        // A missing function fails the test and yields 0, the null function, instead of an index
        // computed from a null pointer.
        return f ? int(f - pr_functions) : 0;
    }

    // Runs code that must end in Host_Error; the console text it printed.
    static std::string ExpectHostError(const std::function<void()>& code, const char* error = "Program error")
    {
        // The capture must exist before the code runs, since the reason for an error is printed
        // before the exception arrives.
        PrintCapture capture;
        hostErrorText.clear();
        EXPECT_THROW(code(), HostAbort);
        EXPECT_EQ(hostErrorText, error);
        return capture.Text();
    }
    static std::string ExpectFatal(const std::function<void()>& code)
    {
        try {
            code();
        } catch (const FatalError& e) {
            return e.what();
        }
        // Reached only when the code returned normally; another type of exception passes on to the
        // test framework.
        ADD_FAILURE() << "no fatal error";
        return "";
    }
    static std::string Printed(const std::function<void()>& code)
    {
        PrintCapture capture;
        code();
        return capture.Text();
    }
};

}  // namespace vmtest
