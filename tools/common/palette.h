#pragma once
// The game's 256-colour palette and the colour map built from it. Shared by every data
// tool so that textures, skins and pictures all index the same colours.
//
// Layout: 16 rows of 16. Rows 0..7 run dark to bright, rows 8..13 bright to dark (the
// player colour translation reverses rows from 128 up), so any row can serve as a shirt
// or pants colour and x*16+8 is a mid tone of row x. Rows 14 and 15 (224..255) are
// fullbright: they ignore lighting. Index 255 is the transparent index of pictures,
// skins and sprites.
#include <cstdint>
#include <vector>

namespace tools {

enum PaletteRow : int {
    kRowGrey = 0,     // 0 black .. 15 white
    kRowUmber = 1,    // first player colour row (16..31)
    kRowSlate = 2,
    kRowMoss = 3,
    kRowBlood = 4,    // 64..79, blood trails use 67..70
    kRowOlive = 5,
    kRowFire = 6,     // 96..111, second player colour row; explosion ramps
    kRowPeach = 7,
    kRowViolet = 8,   // rows 8..13 descend
    kRowRose = 9,
    kRowSand = 10,
    kRowTeal = 11,
    kRowGold = 12,
    kRowAzure = 13,
    kRowGlowA = 14,   // fullbright: 224..231 flame, 232..239 electric blue
    kRowGlowB = 15,   // fullbright: 240..243 green, 244..247 red, 248..251 lamp, 252..253 cyan
};

constexpr int kFirstFullbright = 224;
constexpr int kCrosshairIndex = 254;
constexpr int kTransparentIndex = 255;
constexpr int kColormapLevels = 64;

// 768 bytes, R G B per index.
const uint8_t* Gen_Palette();

// Nearest palette index by squared RGB distance weighted 2:4:3 for the eye's
// sensitivity (ties go to the lower index). Fullbright
// indices (224..255) are returned only when allowFullbright is set; 255 never.
uint8_t Gen_NearestColor(int r, int g, int b, bool allowFullbright = false);

// Index of brightness step 0 (darkest) .. 15 (brightest) in a row, whichever way the row runs.
// Fullbright rows have no direction; the step is returned as is.
uint8_t Gen_RowShade(int row, int step);

// 64 rows of 256 bytes, row 0 brightest (twice the plain colour), row 32 the plain colour,
// row 63 nearly black. Fullbright columns hold their own index in every row. The first
// four bytes of row 32 read as the little-endian word 32, the count of fullbright colours
// that the renderers take from there; they map 0 to 32 and 1..3 to 0, all near black.
std::vector<uint8_t> Gen_Colormap();

} // namespace tools
