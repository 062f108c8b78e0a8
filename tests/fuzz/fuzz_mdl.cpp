// libFuzzer target: Mod_LoadAliasModel on arbitrary bytes. Seeds: the generated game's files.
#include "tests/fuzz/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    modelfuzz::Run(data, size, "progs/fuzz.mdl", Mod_LoadAliasModel);
    return 0;
}
