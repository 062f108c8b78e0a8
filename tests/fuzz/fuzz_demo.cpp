// libFuzzer target: a demo file played back: its header line and the framing of its
// blocks (length, view angles, message) up to the parser. Seeds: small fixtures.
#include "client/cl_demo.h"
#include "tests/client/test_cl_fuzz_harness.h"
#include "tests/fuzz/fuzz_engine.h"
#include "tests/support/print_capture.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)fuzz::Base();
    clfuzz::Start();
    std::string path = fuzz::WriteGameFile("fuzz.dem", data, size);
    // A demo named as the program's first argument may lie anywhere.
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    args = {"kestrane", path};
    argv.clear();
    for (std::string& a : args)
        argv.push_back(a.data());
    COM_InitArgv(int(argv.size()), argv.data());
    host_frameDepth = 1;
    host_clock.frametime = 0.1;
    clfuzz::InstallQuietDriver();
    fuzz::Guarded([&] {
        PrintCapture quiet;
        Cmd_ExecuteString(("playdemo " + path).c_str(), src_command);
        for (int frame = 0; frame < 64 && cls.demoplayback; frame++) {
            host_clock.realtime += 0.1;
            fuzz::Guarded([] { CL_ReadFromServer(); });
            clfuzz::CheckBounds();
        }
    });
    fuzz::Guarded([] {
        CL_StopPlayback();
        CL_Disconnect();
    });
    host_frameDepth = 0;
    return 0;
}
