#pragma once
// The console font: 256 glyphs of 8x8 on a 128x128 sheet, 16 to a row. 0 is transparent.
// Codes 32..126 are text; 128..255 repeat 0..127 in the alternate colour, except the
// slider pieces (128..131), the coloured markers (134..137), the full block (139) and the
// line-break mark (141). Below 32: bullets, cursors (10..13), the own-entry brackets
// (16, 17), small yellow digits (18..27), a centred dot (28), separator pieces (29..31).
#include <array>
#include <cstdint>
#include <vector>

namespace gen {

// Rows of one glyph, bit 7 = leftmost column.
using GlyphMask = std::array<uint8_t, 8>;

// The shape of a code (text glyphs and specials alike).
GlyphMask Font_Mask(int code);

// The 16384-byte sheet.
std::vector<uint8_t> Font_Conchars();

} // namespace gen
