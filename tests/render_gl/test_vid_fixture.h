// The GL video window's tests' common set-up: a display whose modes the test chooses,
// the window started with the test's switches and a real GL context (the off-screen
// driver where there is no display), and console commands run with their output caught.
#pragma once
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "core/variant.h"
#include "platform/window/window.h"
#include "render_gl/gl_subset.h"
#include "render_gl/vid_gl.h"
#include "tests/support/print_capture.h"
#include "tests/support/once.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vidtest {

inline constexpr PlatDisplayMode kDesktop32{1024, 768, 32, 60};

class VidTest : public ::testing::Test {
protected:
    alignas(16) static inline unsigned char memoryBlock[8 << 20];
    static inline const VariantTable glVariant = {.kind = BuildKind::GL, .programName = "kestrane-gl",
                                                  .rendererTag = "GL"};

    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            Memory_Init(memoryBlock, sizeof memoryBlock);
            Cbuf_Init();
            Cmd_Init();
            Cvar_Init();
        });
    }

    void SetUp() override
    {
        if (!Plat_VideoStart())
            GTEST_SKIP() << "no video system here (no display and no off-screen driver): " << Plat_VideoError();
        ks_variant = &glVariant;
        host_initialized = true;
        ks_wgl = gl_systemContextFunctions;
        vid_windowHooks = VideoWindowHooks{};
        for (const char* name : {"vid_fullscreen", "vid_width", "vid_height", "vid_consize", "vid_refreshrate",
                                 "_windowed_mouse", "vid_hwgammacontrol", "gl_clear", "cl_sbar"})
            if (Cvar_FindVar(name))
                Cvar_Reset(name);
        Display(kDesktop32, {{640, 480, 32, 60}, {800, 600, 32, 60}, {2560, 1024, 32, 60}});
        for (int i = 0; i < 768; i++)
            palette[i] = (unsigned char)(i / 3);
    }

    void TearDown() override
    {
        VID_Shutdown();
        Plat_SetTestDisplay(nullptr, {});
        Sys_SetExitHook(nullptr);
        char* none[] = {(char*)"test"};
        COM_InitArgv(1, none);
    }

    void Display(PlatDisplayMode desktop, std::vector<PlatDisplayMode> list)
    {
        modes = std::move(list);
        Plat_SetTestDisplay(&desktop, modes);
    }

    void Start(std::vector<std::string> switches)
    {
        args = {"test"};
        args.insert(args.end(), switches.begin(), switches.end());
        argv.clear();
        for (auto& a : args)
            argv.push_back(a.data());
        COM_InitArgv((int)argv.size(), argv.data());
        // Start-up registers commands, which only happens before the host is up.
        host_initialized = false;
        struct Up { ~Up() { host_initialized = true; } } up;
        VID_Init(palette);
    }

    std::string Run(const char* text)
    {
        PrintCapture capture;
        Cbuf_AddText(text);
        Cbuf_Execute();
        // Without the lines that the capture adds for every variable set.
        std::string out, all = capture.Text();
        for (size_t at = 0; at < all.size();) {
            size_t end = all.find('\n', at);
            end = end == std::string::npos ? all.size() : end + 1;
            std::string line = all.substr(at, end - at);
            if (line.find("\" set to \"") == std::string::npos)
                out += line;
            at = end;
        }
        return out;
    }

    std::vector<PlatDisplayMode> modes;
    std::vector<std::string> args;
    std::vector<char*> argv;
    unsigned char palette[768];
};

}  // namespace vidtest
