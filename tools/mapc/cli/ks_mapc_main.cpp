// ks-mapc in.map out.bsp: compiles one map source.
#include "tools/mapc/compile.h"

#include <cstdio>
#include <cstring>

// Returns 0 on success, 1 when compiling fails and 2 for wrong arguments.
int main(int argc, char** argv)
{
    bool verbose = false;
    const char* files[2] = {nullptr, nullptr};
    int n = 0;
    // -v may stand anywhere; a third file name sets n to 3, which the count test below rejects.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-v") == 0)
            verbose = true;
        else if (n < 2)
            files[n++] = argv[i];
        else
            n = 3;
    }
    if (n != 2) {
        std::fprintf(stderr, "usage: ks-mapc [-v] in.map out.bsp\n");
        return 2;
    }
    return mapc::Mapc_CompileFile(files[0], files[1], verbose) ? 0 : 1;
}
