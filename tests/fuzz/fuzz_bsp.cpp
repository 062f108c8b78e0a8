// libFuzzer target: Mod_LoadBrushModel on arbitrary bytes. Seeds: the generated game's files.
#include "tests/fuzz/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    modelfuzz::Run(data, size, "maps/fuzz.bsp", Mod_LoadBrushModel);
    return 0;
}
