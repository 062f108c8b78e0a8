// Starting an engine program as a child process and collecting what it printed.
#pragma once
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;       // exit status, or -1 when it was killed or did not exit in time
    std::string output;    // standard output and standard error, interleaved
    double seconds = 0;
};

// Folder of the built programs (from KS_BIN_DIR).
std::string BinDir();

// Runs build/bin/<program> with the arguments, feeding it stdinText and then end of input.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdinText = "", double timeoutSeconds = 60);

// A fresh empty folder below /tmp.
std::string MakeTempDir();
void WriteFile(const std::string& path, const std::string& bytes);
