// Compiler of the game-logic language into a program file.
//
// The language is small and C-like: float, vector, string, entity, field (.type) and
// function types; globals, constants, locals and parameters; if/else, while, do/while,
// for, break, continue, return; field access `self.health`, vector components `v.x`;
// builtins declared by number (`float random() = #7;`). The system globals and fields
// are predeclared at their fixed positions.
#pragma once

#include "tools/progs/progs_file.h"

#include <string>
#include <vector>

namespace ksprogs {

struct SourceFile {
    std::string name;   // as it appears in messages and function records
    std::string text;
};

struct CompileResult {
    bool ok = false;
    Program program;
    std::vector<std::string> errors;     // "file:line: error: text"
    std::vector<std::string> warnings;   // "file:line: warning: text"
};

CompileResult Compile(const std::vector<SourceFile>& sources);

}  // namespace ksprogs
