#pragma once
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
