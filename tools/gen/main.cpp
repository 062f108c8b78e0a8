// ks-gendata: writes the generated game into the stage, packs the stage into
// <out>/pak0.pak and writes the patch pack, the loose files and the manifest.
//
//   ks-gendata --stage <dir> --out <game dir> [--assets <assets.txt>]
#include "tools/gen/gendata.h"

#include <cstdio>
#include <stdexcept>
#include <string>

int main(int argc, char** argv)
{
    try {
        gen::GenOptions o;
        for (int i = 1; i < argc; i++) {
            std::string a = argv[i];
            if (i + 1 >= argc)
                throw std::runtime_error(a + " needs a value");
            if (a == "--stage")
                o.stage = argv[++i];
            else if (a == "--out")
                o.out = argv[++i];
            else if (a == "--assets")
                o.assetsPath = argv[++i];
            else
                throw std::runtime_error("unknown argument " + a);
        }
        if (o.stage.empty() || o.out.empty())
            throw std::runtime_error("usage: ks-gendata --stage <dir> --out <game dir> [--assets <list>]");
        gen::GenSummary s = gen::Gen_WriteGame(o);
        for (const std::string& n : s.replaced)
            std::fprintf(stderr, "ks-gendata: warning: replaced %s, which another tool had staged\n", n.c_str());
        std::printf("ks-gendata: %zu files in pak0.pak, %zu in pak1.pak, %zu loose, in %s\n", s.pak0Files,
                    s.pak1Files, s.looseFiles, o.out.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ks-gendata: %s\n", e.what());
        return 1;
    }
}
