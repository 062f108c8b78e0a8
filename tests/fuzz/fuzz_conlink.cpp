// libFuzzer target: a request of the dedicated server's console link as the parent
// process leaves it in the shared buffer: served in place, never outside the buffer.
// Seeds: small fixtures of every request code.
#include "core/conlink.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "platform/conlink.h"
#include "platform/system.h"
#include "tests/fuzz/fuzz_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// A dedicated console whose output is thrown away and whose input is empty.
bool StartConsole()
{
    int in[2];
    if (pipe(in) != 0)
        abort();
    fcntl(in[0], F_SETFL, O_NONBLOCK);
    int out = open("/dev/null", O_WRONLY);
    Plat_ConsoleUseDescriptors(in[0], out);
    if (!Plat_ConsoleOpen())
        abort();
    isDedicated = true;
    Sys_ScreenSetLines(25);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = StartConsole();
    (void)started;
    (void)fuzz::Base();  // fatal errors as exceptions
    // The buffer with a guard of its own after it: the request may not write past size.
    std::vector<unsigned char> buffer(data, data + size);
    buffer.insert(buffer.end(), 16, 0xA5);
    fuzz::Guarded([&] { ConLink_ServeRequest(buffer.data(), size); });
    for (size_t i = size; i < buffer.size(); i++)
        fuzz::Check(buffer[i] == 0xA5, "console link wrote past the request buffer");
    // What was typed is taken away, and the screen is the usual size again.
    Sys_InjectConsoleInput("\r");
    while (Sys_ReadConsoleLine()) {
    }
    Sys_ScreenSetLines(25);
    return 0;
}
