#pragma once
#include "core/sys.h"
#include <stdexcept>
#include <string>

// What Sys_FatalError throws in tests, carrying the formatted message.
struct FatalError : std::runtime_error {
    explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};
