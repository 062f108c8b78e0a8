// libFuzzer target: a .lmp picture as the menus and the screen load it in the software
// build; an accepted picture's pixels must lie inside the file. Seeds: the generated
// gfx/*.lmp pictures.
#include "render_soft/draw_soft.h"
#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WriteGameFile("pic.lmp", data, size);
    fuzz::Guarded([&] {
        fuzz::StartEngine();
        Draw_ResetCache();
        ScreenPic* pic = Draw_CachePic("pic.lmp");
        fuzz::Check(pic && pic->width >= 0 && pic->height >= 0 &&
                        8 + int64_t(pic->width) * pic->height <= int64_t(size),
                    "picture larger than its file");
        unsigned sum = 0;
        const uint8_t* pixels = SoftPic_Pixels(pic);
        for (int64_t i = 0; i < int64_t(pic->width) * pic->height; i++)
            sum += pixels[i];
        fuzz::Check(sum != 0xFFFFFFFFu || pic->width >= 0, "pixels readable");
    });
    return 0;
}
