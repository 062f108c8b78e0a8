#pragma once
#include "core/hoststate.h"
#include "core/sys.h"
#include <stdexcept>
#include <string>

// What Sys_FatalError throws in tests, carrying the formatted message.
struct FatalError : std::runtime_error {
    explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

// Runs code and returns the text of the fatal error it ended in, or "" when it ran through.
template <typename F>
std::string FatalMessageOf(F code)
{
    try {
        code();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

// Runs code as inside a host frame and returns the text of the Host_Error it ended in,
// or "" when it ran through (a fatal error still throws FatalError).
template <typename F>
std::string HostErrorOf(F code)
{
    static std::string text;
    text.clear();
    HostErrorHooks saved = host_errorHooks;
    host_errorHooks.error = [](const char* t) { text = t; };
    int depth = host_frameDepth;
    host_frameDepth = 1;
    struct Restore {
        HostErrorHooks hooks;
        int depth;
        ~Restore()
        {
            host_errorHooks = hooks;
            host_frameDepth = depth;
        }
    } restore{saved, depth};
    try {
        code();
    } catch (const HostAbort&) {
        return text;
    }
    return "";
}
