// libFuzzer target: a WAD2 picture archive as gfx.wad is loaded, then every lump its
// directory names looked up; what a lookup reports must lie inside the file. Seeds: the
// generated gfx.wad.
#include "core/wad.h"
#include "tests/fuzz/fuzz_engine.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WriteGameFile("gfx.wad", data, size);
    fuzz::Guarded([&] {
        fuzz::StartEngine();
        W_LoadWadFile("gfx.wad");
        fuzz::ForEachWadEntry(data, size, 4096, [&](const uint8_t* entry) {
            char name[WAD_NAME_SIZE + 1] = {};
            memcpy(name, entry + 16, WAD_NAME_SIZE);
            fuzz::Guarded([&] {
                WadLumpInfo* info = W_GetLumpinfo(name);
                fuzz::Check(info->filepos >= 0 && info->size >= 0 &&
                                int64_t(info->filepos) + info->size <= int64_t(size),
                            "lump outside the archive");
                W_GetLumpByName(name);
            });
        });
    });
    return 0;
}
