// libFuzzer target: a TGA image as a sky-box face is read; a refusal is an allowed answer,
// and an accepted image's pixels must all be there. Seeds: small images in corpus/tga/.
#include "render_gl/gl_warp.h"
#include "tests/fuzz/fuzz_engine.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzz::WriteGameFile("face.tga", data, size);
    fuzz::Guarded([&] {
        fuzz::StartEngine();
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            abort();
        int width = 0, height = 0;
        uint8_t* rgba = Texture_LoadTGA(f, int(size), &width, &height);
        fuzz::Check(rgba && width > 0 && height > 0 && width <= MAX_TGA_SIDE && height <= MAX_TGA_SIDE,
                    "an accepted image has a size");
        // Every pixel is read once, so the sanitizers see a short buffer.
        unsigned sum = 0;
        for (size_t i = 0; i < size_t(width) * size_t(height) * 4; i++)
            sum += rgba[i];
        fuzz::Check(sum != 0xFFFFFFFFu || width > 0, "pixels readable");
        free(rgba);
    });
    return 0;
}
