#include "core/hoststate.h"
#include "core/variant.h"

#include <cstdarg>
#include <cstdio>

HostClock host_clock{0, 0, 0, 1.0, 0};
HostParameters host_parms{};
bool host_initialized = false;
HostErrorHooks host_errorHooks{};
int host_frameDepth = 0;
const VariantTable* ks_variant = nullptr;

namespace {
bool inError = false;
}

void Host_Error(const char* fmt, ...)
{
    if (inError)
        Sys_FatalError("Host_Error: recursively entered");
    inError = true;
    struct Clear { ~Clear() { inError = false; } } clear;

    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    // No frame to return to (start-up, shutdown): there is nothing to recover into.
    if (host_frameDepth == 0)
        Sys_FatalError("Host_Error: %s\n", text);
    if (host_errorHooks.error)
        host_errorHooks.error(text);
    throw HostAbort{};
}

void Host_EndGame(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    if (host_frameDepth == 0)
        Sys_FatalError("Host_EndGame: %s\n", text);
    if (host_errorHooks.endGame)
        host_errorHooks.endGame(text);
    throw HostAbort{};
}
