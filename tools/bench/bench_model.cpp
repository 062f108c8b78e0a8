// The load time of the largest generated map against the time to read its bytes: each
// round reads the file from the search path, then loads it as a brush model (all lumps,
// hulls and the inline models), and the level memory is released again.
//
//   ks-bench-model [rounds] [game folder holding zu1 (default: the program's folder)]
#include "core/common.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/memory.h"
#include "model/model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The largest maps/*.bsp of the packs.
std::string LargestMap(int* size)
{
    std::string best;
    *size = 0;
    for (SearchPath* s = com_searchpaths; s; s = s->next) {
        if (!s->pack)
            continue;
        for (int i = 0; i < s->pack->numFiles; i++) {
            std::string n = s->pack->files[i].name;
            if (n.rfind("maps/", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".bsp") == 0 &&
                s->pack->files[i].fileLen > *size) {
                best = n;
                *size = s->pack->files[i].fileLen;
            }
        }
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    std::string base = argc > 2 ? argv[2] : std::string(argv[0]).substr(0, std::string(argv[0]).find_last_of('/') + 1) + ".";

    static std::vector<unsigned char> block(64 << 20);
    Memory_Init(block.data(), int(block.size()));
    static char* args[] = {argv[0], const_cast<char*>("-basedir"), base.data(), nullptr};
    COM_InitArgv(3, args);
    COM_InitFilesystem();
    Mod_Init();

    int size = 0;
    std::string map = LargestMap(&size);
    if (map.empty()) {
        fprintf(stderr, "ks-bench-model: no map found under %s/zu1\n", base.c_str());
        return 1;
    }

    const int mark = Hunk_GetLowMark();
    double readTime = 0, loadTime = 0;
    for (int r = 0; r < rounds; r++) {
        double t0 = Seconds();
        unsigned char* bytes = COM_LoadHunkFile(map.c_str());
        double t1 = Seconds();
        readTime += t1 - t0;
        if (!bytes)
            return 1;
        Hunk_FreeToLowMark(mark);

        t0 = Seconds();
        Mod_LoadByName(map.c_str(), true);
        t1 = Seconds();
        loadTime += t1 - t0;
        Mod_ResetAll();
        Hunk_FreeToLowMark(mark);
    }
    printf("%s: %d bytes, %d rounds\n", map.c_str(), size, rounds);
    printf("read %.3f ms, load %.3f ms (read included), load / read %.1f\n", readTime * 1000 / rounds,
           loadTime * 1000 / rounds, loadTime / readTime);
    return 0;
}
