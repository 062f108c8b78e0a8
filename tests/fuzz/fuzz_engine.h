// What the file and script fuzz targets share: one memory block started over for every
// input, a base directory of their own whose game directory receives each input under a
// name, the file system, and fatal errors turned into exceptions (a refusal through
// Sys_FatalError or Host_Error is an allowed answer; a sanitizer report is not).
#pragma once
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "tests/support/fatal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

inline void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "bound broken: %s\n", what);
        abort();
    }
}

// The base directory, made once per process and removed at its exit; its game directory
// is <base>/zu1.
inline const std::string& Base()
{
    static const std::string base = [] {
        char pattern[] = "/tmp/ks-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        std::string b = pattern;
        std::string game = b + "/zu1";
        if (mkdir(game.c_str(), 0755) != 0)
            abort();
        Sys_SetFatalHook([](const char* text) { throw FatalError(text); });
        // A copy without a destructor: the handler runs after the strings are gone.
        static char made[sizeof pattern];
        memcpy(made, pattern, sizeof pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return b;
    }();
    return base;
}

// Writes the input as <game directory>/<name>; its full path.
inline std::string WriteGameFile(const std::string& name, const uint8_t* data, size_t size)
{
    std::string path = Base() + "/zu1/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    return path;
}

// Memory, the command line ("-basedir <base>" and the extra switches), commands,
// variables and the file system, started over for one input.
inline void StartEngine(const std::vector<std::string>& extra = {})
{
    static std::vector<uint8_t> block(32 << 20);
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    COM_ShutdownFilesystem();
    Cmd_ClearState();
    Cvar_ClearState();
    host_initialized = false;
    Memory_Init(block.data(), int(block.size()));
    args = {"kestrane", "-basedir", Base()};
    args.insert(args.end(), extra.begin(), extra.end());
    argv.clear();
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    COM_InitArgv(int(args.size()), argv.data());
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    com_searchpaths = nullptr;
    COM_InitFilesystem();
}

// Runs the code; an engine error (fatal or Host_Error) ends it as an allowed answer.
template <typename F>
void Guarded(F code)
{
    try {
        code();
    } catch (const FatalError&) {
    } catch (const HostAbort&) {
    }
}

// A little-endian 32-bit word of the input at `at`, or 0 past its end.
inline int32_t WordAt(const uint8_t* data, size_t size, size_t at)
{
    if (at > size || size - at < 4)
        return 0;
    return int32_t(uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                   uint32_t(data[at + 3]) << 24);
}

// Calls visit(entry) for each of the first `limit` 32-byte directory entries that a WAD
// header in the input (entry count at 4, directory offset at 8) points at inside it.
template <typename F>
void ForEachWadEntry(const uint8_t* data, size_t size, int limit, F visit)
{
    int count = WordAt(data, size, 4);
    size_t table = size_t(uint32_t(WordAt(data, size, 8)));
    for (int i = 0; i < count && i < limit; i++) {
        size_t at = table + size_t(i) * 32;
        if (at > size || size - at < 32)
            return;
        visit(data + at);
    }
}

}  // namespace fuzz
