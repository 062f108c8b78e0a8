// ks-progs: compiles game-logic source into a program file, or lists one.
//
//   ks-progs -o progs.dat [-l listing.txt] file.ks...
//   ks-progs -d progs.dat          disassembly on standard output
//   ks-progs --system              the predeclared engine globals and fields
#include "tools/progs/compiler.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Binary mode keeps bytes as they are, which a program file needs because its header stores byte
// offsets. An empty file gives an empty string and true.
bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // A failed open needs no test of its own: writing to a failed stream does nothing and leaves
    // it failed, so the result is false.
    f.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(f);
}

std::string BaseName(const std::string& path)
{
    // "game/ai/walk.ks" gives "walk.ks"; a path without a slash comes back whole.
    size_t s = path.find_last_of('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: ks-progs -o progs.dat [-l listing.txt] file.ks...\n"
                 "       ks-progs -d progs.dat\n"
                 "       ks-progs --system\n");
    // Bad usage exits with 2, while the failures reported in main exit with 1.
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out, listing, disasm;
    std::vector<std::string> inputs;
    bool system = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option that comes last, with no value after it, fails this test and reaches the '-'
        // test below, which prints the usage. A repeated option keeps its last value.
        if ((a == "-o" || a == "-l" || a == "-d") && i + 1 < argc)
            (a == "-o" ? out : a == "-l" ? listing : disasm) = argv[++i];
        else if (a == "--system")
            system = true;
        else if (!a.empty() && a[0] == '-')
            return Usage();
        else
            inputs.push_back(a);
    }

    // The modes are tried in a fixed order: --system, then -d, then compiling. The first one that
    // applies returns, and arguments meant for the others are ignored.
    if (system) {
        for (const ksprogs::SystemVar& v : ksprogs::SystemGlobals())
            std::printf("global %3d %-8s %s\n", v.offset, ksprogs::TypeName(v.type), v.name);
        for (const ksprogs::SystemVar& v : ksprogs::SystemFields())
            std::printf("field  %3d %-8s %s\n", v.offset, ksprogs::TypeName(v.type), v.name);
        return 0;
    }
    if (!disasm.empty()) {
        std::string data;
        if (!ReadFile(disasm, data)) {
            std::fprintf(stderr, "ks-progs: cannot read %s\n", disasm.c_str());
            return 1;
        }
        ksprogs::Program p;
        std::string err;
        // The span only borrows the bytes of data, so data has to live until the call returns.
        if (!ksprogs::ReadProgram({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, p, err)) {
            std::fprintf(stderr, "ks-progs: %s: %s\n", disasm.c_str(), err.c_str());
            return 1;
        }
        std::fputs(ksprogs::Disassemble(p).c_str(), stdout);
        return 0;
    }
    if (out.empty() || inputs.empty())
        return Usage();

    std::vector<ksprogs::SourceFile> sources;
    for (const std::string& in : inputs) {
        ksprogs::SourceFile s;
        s.name = BaseName(in);   // build paths stay out of the output
        if (!ReadFile(in, s.text)) {
            std::fprintf(stderr, "%s: error: cannot read the file\n", in.c_str());
            return 1;
        }
        sources.push_back(std::move(s));
    }
    ksprogs::CompileResult r = ksprogs::Compile(sources);
    // Warnings are printed whether or not the compile succeeded.
    for (const std::string& w : r.warnings)
        std::fprintf(stderr, "%s\n", w.c_str());
    for (const std::string& e : r.errors)
        std::fprintf(stderr, "%s\n", e.c_str());
    // Returning before any write leaves an earlier output file untouched when the compile fails.
    if (!r.ok)
        return 1;
    std::vector<uint8_t> bytes = ksprogs::WriteProgram(r.program);
    if (!WriteFile(out, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "ks-progs: cannot write %s\n", out.c_str());
        return 1;
    }
    // The listing comes from the program in memory. It is written last, so if it fails the program
    // file is already in place although the exit code is 1.
    if (!listing.empty()) {
        std::string text = ksprogs::Disassemble(r.program);
        if (!WriteFile(listing, text.data(), text.size())) {
            std::fprintf(stderr, "ks-progs: cannot write %s\n", listing.c_str());
            return 1;
        }
    }
    return 0;
}
