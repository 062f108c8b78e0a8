// libFuzzer target: a pack file as the file system opens it at start-up, then every file
// it lists loaded through the search path. Seeds: the generated pak0.pak and pak1.pak.
#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WriteGameFile("pak0.pak", data, size);
    fuzz::Guarded([&] {
        fuzz::StartEngine();
        for (SearchPath* s = com_searchpaths; s; s = s->next) {
            if (!s->pack)
                continue;
            for (int i = 0; i < s->pack->numFiles; i++) {
                const PackedFile& entry = s->pack->files[i];
                fuzz::Check(entry.filePos >= 0 && entry.fileLen >= 0 && int64_t(entry.filePos) + entry.fileLen <= int64_t(size),
                            "pack entry outside the file");
                int mark = Hunk_GetLowMark();
                if (COM_LoadHunkFile(entry.name))
                    fuzz::Check(com_filesize >= 0 && size_t(com_filesize) <= size, "loaded file larger than the pack");
                Hunk_FreeToLowMark(mark);
            }
        }
    });
    return 0;
}
