// Sky-box faces as TGA images: "dusk" uncompressed 24-bit, "storm" run-length 32-bit.
#include "tools/common/lewriter.h"
#include "tools/gen/canvas.h"
#include "tools/gen/gendata.h"
#include "tools/gen/tga.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace gen {

std::vector<uint8_t> Tga_Build(const TgaImage& img, bool rle, const std::string& id)
{
    const int bpp = img.alpha ? 4 : 3;
    tools::ByteWriter w;
    w.U8(static_cast<uint32_t>(id.size()));
    w.U8(0);            // no colour map
    w.U8(rle ? 10 : 2);
    w.U16(0);
    w.U16(0);
    w.U8(0);
    w.U16(0);           // x origin
    w.U16(0);           // y origin
    w.U16(static_cast<uint32_t>(img.width));
    w.U16(static_cast<uint32_t>(img.height));
    w.U8(static_cast<uint32_t>(bpp * 8));
    w.U8(img.alpha ? 8 : 0); // alpha bits; bit 5 clear: rows bottom to top
    w.Text(id);

    // Pixels in file order: bottom row first, each blue, green, red (, alpha).
    std::vector<std::array<uint8_t, 4>> px;
    for (int y = img.height - 1; y >= 0; y--)
        for (int x = 0; x < img.width; x++) {
            const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
            px.push_back({p[2], p[1], p[0], p[3]});
        }
    auto put = [&](const std::array<uint8_t, 4>& p) { w.Bytes(p.data(), static_cast<size_t>(bpp)); };
    if (!rle) {
        for (const auto& p : px)
            put(p);
        return std::move(w.bytes);
    }
    // Packets run on across row ends, as the format allows.
    size_t i = 0;
    while (i < px.size()) {
        size_t run = 1;
        while (i + run < px.size() && run < 128 && px[i + run] == px[i])
            run++;
        if (run >= 2) {
            w.U8(static_cast<uint32_t>(0x80 | (run - 1)));
            put(px[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        while (i + lit < px.size() && lit < 128 && !(i + lit + 1 < px.size() && px[i + lit] == px[i + lit + 1]))
            lit++;
        w.U8(static_cast<uint32_t>(lit - 1));
        for (size_t k = 0; k < lit; k++)
            put(px[i + k]);
        i += lit;
    }
    return std::move(w.bytes);
}

namespace {

const char* const kFaces[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

uint8_t Mix(double a, double b, double t) { return static_cast<uint8_t>(std::clamp(a + (b - a) * t, 0.0, 255.0)); }

// Warm horizon under a violet zenith; each side has its own tint so the faces can be told
// apart, and wispy clouds drift across.
TgaImage Dusk(int face)
{
    static const double tint[6][3] = {{250, 150, 90}, {230, 120, 140}, {200, 140, 200},
                                      {255, 190, 110}, {120, 90, 170}, {40, 30, 50}};
    TgaImage img{128, 128, false, std::vector<uint8_t>(128 * 128 * 4)};
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            double t = y / 127.0; // 0 at the top
            double r, g, b;
            if (face == 4) { // up: zenith, brighter towards the edges
                double d = std::hypot(x - 63.5, y - 63.5) / 90.0;
                r = 60 + 60 * d;
                g = 40 + 40 * d;
                b = 120 + 50 * d;
            } else if (face == 5) { // down: dark ground
                r = tint[5][0];
                g = tint[5][1];
                b = tint[5][2];
            } else {
                r = 70 + (tint[face][0] - 70) * t;
                g = 45 + (tint[face][1] - 45) * t;
                b = 130 + (tint[face][2] - 130) * t;
            }
            uint32_t h = Hash32(static_cast<uint32_t>(x / 8 + face * 16), static_cast<uint32_t>(y / 3), 77);
            double cloud = (h % 100) < 18 && face != 5 ? 0.35 : 0.0;
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * 128 + x) * 4];
            p[0] = Mix(r, 255, cloud);
            p[1] = Mix(g, 235, cloud);
            p[2] = Mix(b, 225, cloud);
            p[3] = 255;
        }
    return img;
}

// Bands of flat colour (long runs across rows) with a strip of noise (literal packets).
TgaImage Storm(int face)
{
    TgaImage img{64, 64, true, std::vector<uint8_t>(64 * 64 * 4)};
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * 64 + x) * 4];
            int band = y / 8;
            uint8_t base = static_cast<uint8_t>(40 + band * 12 + face * 6);
            if (y >= 40 && y < 44) {
                uint32_t h = Hash32(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(face));
                base = static_cast<uint8_t>(80 + h % 96);
            }
            p[0] = static_cast<uint8_t>(base / 2);
            p[1] = static_cast<uint8_t>(base / 2 + 10);
            p[2] = base;
            p[3] = static_cast<uint8_t>(255 - band * 4);
        }
    return img;
}

} // namespace

void Gen_SkyBoxes(DataSet& out)
{
    for (int f = 0; f < 6; f++) {
        out.Add(std::string("gfx/env/dusk") + kFaces[f] + ".tga", Tga_Build(Dusk(f), false, ""),
                "sky box \"dusk\": 128x128 24-bit uncompressed TGA");
        out.Add(std::string("gfx/env/storm") + kFaces[f] + ".tga", Tga_Build(Storm(f), true, "storm sky"),
                "sky box \"storm\": 64x64 32-bit run-length TGA, runs crossing rows");
    }
}

} // namespace gen
