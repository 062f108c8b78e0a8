// libFuzzer target: Mod_LoadSpriteModel on arbitrary bytes. Seeds: the generated game's files.
#include "tests/fuzz/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    modelfuzz::Run(data, size, "progs/fuzz.spr", Mod_LoadSpriteModel);
    return 0;
}
