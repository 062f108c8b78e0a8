// libFuzzer target: a game-logic program file as the server loads it, then the level's
// entities made for it. Seeds: the generated progs.dat.
#include "server/vm/pr_builtins.h"
#include "server/vm/progs.h"
#include "server/sv/server.h"
#include "tests/fuzz/fuzz_engine.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Guarded([&] {
        fuzz::StartEngine();
        PR_Init();
        // The VM addresses engine texts relative to the hunk: the image lives there.
        auto* image = static_cast<uint8_t*>(Hunk_Alloc(int(size), "progs"));
        if (size)
            memcpy(image, data, size);
        PR_LoadProgsImage("progs.dat", image, int(size));
        svs.maxclients = 1;
        PR_AllocEdicts(1);
        for (const char* name : {"main", "worldspawn", "start_frame", "player_pre_think"})
            ED_FindFunction(name);
    });
    return 0;
}
