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
// The whole file, empty when it cannot be read.
std::string ReadFile(const std::string& path);
// A base folder of its own whose zu1 holds the generated packs, so that logs, demos and
// config.cfg stay out of the shared game folder.
std::string MakeGameBase();
// Console lines that let that many frames pass.
std::string Waits(int frames);

// A program left running while the test talks to it. Its output goes to a file, so it
// never waits on a reader; its standard input is a pipe the test writes to.
struct RunningProgram {
    int pid = -1;
    int stdinFd = -1;         // write end; closed by FinishProgram
    std::string outputPath;   // standard output and standard error
    double startSeconds = 0;  // monotonic
};

// Starts build/bin/<program>; every descriptor in keepFds is left open in the child under
// its own number (for handles passed on the command line). False when it did not start.
bool StartProgram(RunningProgram* running, const std::string& program, const std::vector<std::string>& args,
                  const std::vector<int>& keepFds = {});
// What the program has printed so far.
std::string ProgramOutput(const RunningProgram& running);
// Ends its input, waits for it to exit (killing it after the time-out) and collects it.
ProgramResult FinishProgram(RunningProgram& running, double timeoutSeconds = 60);
