// libFuzzer target: a WAD3 texture archive as a version-30 map's "wad" key opens it, then
// a map's texture record for every name its directory lists (the texture comes from the
// archive), and the input itself as a texture record. Seeds: small fixtures.
#include "core/wad.h"
#include "tests/fuzz/fuzz_engine.h"

#include <cstring>

namespace {

void Convert(const uint8_t* record, size_t size)
{
    if (unsigned char* rgba = WAD3_LoadTexture(record, int(size)))
        free(rgba);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WriteGameFile("fuzz.wad", data, size);
    fuzz::Guarded([&] {
        fuzz::StartEngine();
        WAD3_LoadTextureWadFile("fuzz.wad");
        fuzz::ForEachWadEntry(data, size, 256, [&](const uint8_t* entry) {
            // A record with no pixels of its own: name, width, height, four zero offsets.
            uint8_t record[WAD3_MIPTEX_HEADER_SIZE] = {};
            memcpy(record, entry + 16, 16);
            record[16] = record[20] = 16;
            Convert(record, sizeof record);
        });
        std::vector<uint8_t> copy(data, data + size);
        Convert(copy.data(), copy.size());
    });
    WAD3_ClearTextureWads();
    return 0;
}
