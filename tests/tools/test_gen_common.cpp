// The data tools' shared pieces: palette and colour map, the light normals, and the pack
// and WAD writers read back by small readers of our own.
#include "core/anorms.h"
#include "tools/common/lewriter.h"
#include "tools/common/pack.h"
#include "tools/common/palette.h"
#include "tools/common/wad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <stdexcept>
#include <string>

namespace {

// The top byte is made unsigned before its shift, as it could overflow an int; the lower three
// fit. at() turns a read past the end into an exception.
int32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<int32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24);
}

// Brightness weighted 3:6:1 and not divided by 10, so it runs from 0 to 2550. A tolerance of 80
// below therefore means 8 steps of an ordinary 0 to 255 scale.
int Luma(const uint8_t* pal, int i) { return pal[i * 3] * 3 + pal[i * 3 + 1] * 6 + pal[i * 3 + 2]; }

TEST(GenPalette, RowsRampTheWayTheColourTranslationExpects)
{
    const uint8_t* pal = tools::Gen_Palette();
    // Rows below 128 brighten along the row, rows from 128 to 223 darken; every row
    // (player colours take any of the 14) has 16 distinct steps.
    for (int row = 0; row < 14; row++) {
        for (int i = 1; i < 16; i++) {
            int a = Luma(pal, row * 16 + i - 1), b = Luma(pal, row * 16 + i);
            if (row < 8)
                EXPECT_LT(a, b) << "row " << row << " step " << i;
            else
                EXPECT_GT(a, b) << "row " << row << " step " << i;
        }
    }
    EXPECT_EQ(0, pal[0] + pal[1] + pal[2]) << "index 0 is black";
    // Shade 15 is the brightest end whichever way the row runs: index 15 for row 0, but 128, the
    // first of its row, for row 8.
    for (int row = 0; row < 14; row++)
        EXPECT_EQ(tools::Gen_RowShade(row, 15), row < 8 ? row * 16 + 15 : row * 16) << row;
}

TEST(GenPalette, NearestColourAvoidsFullbrightUnlessAsked)
{
    const uint8_t* pal = tools::Gen_Palette();
    for (int i = 0; i < 256; i++) {
        // Without the last argument even a fullbright's own colour must be matched to an index
        // below kFirstFullbright.
        uint8_t plain = tools::Gen_NearestColor(pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]);
        EXPECT_LT(plain, tools::kFirstFullbright) << i;
        if (i < tools::kFirstFullbright) {
            EXPECT_EQ(i, plain) << "the palette has no duplicate below the fullbrights";
        } else if (i != tools::kTransparentIndex) {
            EXPECT_EQ(i, tools::Gen_NearestColor(pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2], true));
        }
    }
    // 765 is 255 * 3, the colour stored for index 255. Even with fullbrights allowed, asking for
    // it must give some other index.
    EXPECT_NE(255, tools::Gen_NearestColor(pal[765], pal[766], pal[767], true)) << "255 is only ever transparent";
}

TEST(GenPalette, ColourMapKeepsFullbrightsAndDarkensDownwards)
{
    // One row of 256 entries per light level, read as map[level * 256 + colour].
    std::vector<uint8_t> map = tools::Gen_Colormap();
    ASSERT_EQ(64u * 256u, map.size());
    const uint8_t* pal = tools::Gen_Palette();
    for (int level = 0; level < 64; level++)
        for (int c = 224; c < 256; c++)
            ASSERT_EQ(c, map[level * 256 + c]) << "level " << level;
    // The renderers compute the fullbright count as 256 minus the word at byte 8192.
    EXPECT_EQ(224, 256 - Le32(map, 8192));
    // Byte 8192 is the start of row 32, so the count word lies over the entries of colours 0 to 3.
    // The word 32 is stored as 32, 0, 0, 0: colour 0 maps to index 32 and the next three to index
    // 0. They can't be their plain selves, so they only have to be dark.
    for (int c = 0; c < 4; c++)
        EXPECT_LE(Luma(pal, map[32 * 256 + c]), Luma(pal, 3)) << "dark stays dark in row 32";
    // For colours 0 to 3 the loop over levels starts at 64 and so does not run; the other checks
    // still apply to them where they can.
    for (int c = 0; c < 224; c++) {
        if (c >= 4) {
            EXPECT_EQ(c, map[32 * 256 + c]) << "row 32 is the plain colour";
        }
        // Nearest colours wobble a little in hue; brightness still falls row by row (the
        // near-black colours under the fullbright word aside).
        for (int level = c < 4 ? 64 : 1; level < 64; level++)
            EXPECT_LE(Luma(pal, map[level * 256 + c]), Luma(pal, map[(level - 1) * 256 + c]) + 80)
                << "colour " << c << " level " << level;
        EXPECT_GE(Luma(pal, map[c]) + 100, Luma(pal, c)) << "row 0 is at least the plain colour, " << c;
        // A fullbright in the darkest row would shine out of the shadow.
        EXPECT_LT(map[63 * 256 + c], 224);
        EXPECT_LE(Luma(pal, map[63 * 256 + c]), Luma(pal, 2)) << "row 63 is nearly black";
    }
}

TEST(GenNormals, GeodesicTableStartsWithTheGivenEntries)
{
    const float first[3][3] = {{-0.525731f, 0.0f, 0.850651f}, {-0.442863f, 0.238856f, 0.864188f}, {-0.295242f, 0.0f, 0.955423f}};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(first[i][k], AliasNormalTable[i][k], 1e-6f);
    // Components are rounded to thousandths, so two entries that differ only by float noise count
    // as one.
    std::set<std::tuple<int, int, int>> seen;
    for (int i = 0; i < NUM_ALIAS_NORMALS; i++) {
        const float* n = AliasNormalTable[i];
        EXPECT_NEAR(1.0f, std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1e-5f) << i;
        seen.insert({static_cast<int>(std::lround(n[0] * 1000)), static_cast<int>(std::lround(n[1] * 1000)),
                     static_cast<int>(std::lround(n[2] * 1000))});
        // Looking up an entry's own direction must give its own index, which ties the search to
        // the table's order.
        EXPECT_EQ(i, AliasNormal_Nearest(n[0], n[1], n[2]));
    }
    // A frequency-4 geodesic sphere has 10 * 4 * 4 + 2 = 162 points.
    EXPECT_EQ(162u, seen.size());
    // Neighbours on a frequency-4 sphere are about 16 degrees apart, none much closer.
    for (int i = 0; i < NUM_ALIAS_NORMALS; i++)
        for (int j = i + 1; j < NUM_ALIAS_NORMALS; j++) {
            const float *a = AliasNormalTable[i], *b = AliasNormalTable[j];
            // For unit vectors the dot product is the cosine of the angle between them; 0.975 is
            // about 12.8 degrees, which leaves some room below the usual spacing.
            EXPECT_LT(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], 0.975f) << i << " " << j;
        }
}

TEST(GenPack, DirectoryAtTheEndDescribesEveryEntry)
{
    // Includes an entry without data, which still needs a directory record with length 0.
    std::vector<tools::PackEntry> entries = {{"a.txt", {1, 2, 3}}, {"dir/b.bin", {}}, {"gfx/c.lmp", std::vector<uint8_t>(70, 9)}};
    std::vector<uint8_t> pak = tools::Pack_Build(entries);
    ASSERT_EQ(0, std::memcmp(pak.data(), "PACK", 4));
    int32_t dirOfs = Le32(pak, 4), dirLen = Le32(pak, 8);
    ASSERT_EQ(3 * 64, dirLen);
    // Nothing may follow the directory, so its end is the end of the pack.
    ASSERT_EQ(static_cast<size_t>(dirOfs + dirLen), pak.size());
    for (size_t i = 0; i < entries.size(); i++) {
        size_t e = static_cast<size_t>(dirOfs) + 64 * i;
        EXPECT_EQ(entries[i].name, std::string(reinterpret_cast<const char*>(&pak[e])));
        // The last byte of the 56-byte name field must be 0, so a reader finds the end of the name
        // inside the field.
        EXPECT_EQ(0, pak[e + 55]);
        int32_t pos = Le32(pak, e + 56), len = Le32(pak, e + 60);
        // Stops the test on a wrong length, before the bytes are compared.
        ASSERT_EQ(entries[i].data.size(), static_cast<size_t>(len));
        EXPECT_TRUE(std::equal(entries[i].data.begin(), entries[i].data.end(), pak.begin() + pos));
    }
}

TEST(GenPack, RefusesWhatTheEngineCannotRead)
{
    // The name field has 56 bytes including the NUL, so 55 characters fit and 56 do not.
    EXPECT_THROW(tools::Pack_Build({{std::string(56, 'x'), {}}}), std::runtime_error);
    EXPECT_NO_THROW(tools::Pack_Build({{std::string(55, 'x'), {}}}));
    std::vector<tools::PackEntry> many(4097, tools::PackEntry{"f", {}});
    // Gives each entry a different name, so that the number of entries is what decides: 4097 are
    // refused, and 4096 pass once the last is dropped.
    for (size_t i = 0; i < many.size(); i++)
        many[i].name = "f" + std::to_string(i);
    EXPECT_THROW(tools::Pack_Build(many), std::runtime_error);
    many.pop_back();
    EXPECT_NO_THROW(tools::Pack_Build(many));
}

TEST(GenWad, LumpsFoundByLowerCaseNameWithTheirTypes)
{
    // A 2x1 picture: two little-endian sizes, then the pixels 7 and 8, 10 bytes in all.
    std::vector<uint8_t> pic = {2, 0, 0, 0, 1, 0, 0, 0, 7, 8};
    std::vector<uint8_t> wad = tools::Wad_Build("WAD2", {{"CONCHARS", tools::kWadTypeRaw, {5, 5, 5}},
                                                         {"exactly16chars__", tools::kWadTypePic, pic}});
    ASSERT_EQ(0, std::memcmp(wad.data(), "WAD2", 4));
    ASSERT_EQ(2, Le32(wad, 4));
    size_t dir = static_cast<size_t>(Le32(wad, 8));
    ASSERT_EQ(dir + 2 * 32, wad.size());
    // Comparing all 16 bytes checks the lower-casing and the zero padding together.
    EXPECT_EQ(0, std::memcmp(&wad[dir + 16], "conchars\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(tools::kWadTypeRaw, wad[dir + 12]);
    // This name fills its field and has no NUL, so it can't be read as a C string.
    EXPECT_EQ(0, std::memcmp(&wad[dir + 32 + 16], "exactly16chars__", 16));
    EXPECT_EQ('B', wad[dir + 32 + 12]);
    EXPECT_EQ(0, wad[dir + 32 + 13]) << "no compression";
    size_t pos = static_cast<size_t>(Le32(wad, dir + 32));
    // The size on disk and the size in memory agree, as the lump is stored uncompressed.
    EXPECT_EQ(10, Le32(wad, dir + 32 + 4));
    EXPECT_EQ(10, Le32(wad, dir + 32 + 8));
    EXPECT_TRUE(std::equal(pic.begin(), pic.end(), wad.begin() + static_cast<long>(pos)));
    EXPECT_THROW(tools::Wad_Build("WAD2", {{std::string(17, 'a'), tools::kWadTypeRaw, {}}}), std::runtime_error);
}

TEST(GenWad, Wad3TextureCarriesFourLevelsAndItsPalette)
{
    std::vector<uint8_t> px(32 * 16);
    // Each pixel holds x + 2y, so a sample taken from the wrong column or row shows up. The level
    // 1 pixel checked below, column 3 of row 1, comes from column 6 of row 2 and must be 10.
    for (size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<uint8_t>(i % 32 + (i / 32) * 2);
    uint8_t palette[768];
    for (int i = 0; i < 768; i++)
        palette[i] = static_cast<uint8_t>(255 - i / 3);
    std::vector<uint8_t> t = tools::Wad3_MipTexture("{fence", 32, 16, px, palette);
    EXPECT_EQ(std::string("{fence"), std::string(reinterpret_cast<const char*>(t.data())));
    EXPECT_EQ(32, Le32(t, 16));
    EXPECT_EQ(16, Le32(t, 20));
    // Each level has a quarter of the pixels of the one before, which puts the offsets at 40, 552,
    // 680 and 712.
    const int sizes[4] = {512, 128, 32, 8};
    int32_t expect = 40;
    for (int l = 0; l < 4; l++) {
        EXPECT_EQ(expect, Le32(t, 24 + 4 * l)) << l;
        expect += sizes[l];
    }
    // Level 1 samples every second pixel of every second row.
    EXPECT_EQ(px[2 * 32 + 6], t[static_cast<size_t>(Le32(t, 28)) + 16 + 3]);
    // 40 + 680 = 720, just behind the 8 bytes of the last level. The 2-byte colour count sits
    // there and the palette follows it.
    size_t pal = 40 + 32 * 16 * 85 / 64;
    EXPECT_EQ(256, t[pal] | t[pal + 1] << 8);
    EXPECT_EQ(0, std::memcmp(&t[pal + 2], palette, 768));
    // The pixel count fits the size and a height of 16 was accepted above, so the width of 24, not
    // a multiple of 16, is what gets refused.
    EXPECT_THROW(tools::Wad3_MipTexture("odd", 24, 16, std::vector<uint8_t>(24 * 16), palette), std::runtime_error);
}

TEST(GenWriter, LittleEndianFieldsAndPatches)
{
    tools::ByteWriter w;
    w.U16(0x1234);
    w.I32(-2);
    w.F32(1.0f);
    w.FixedString("abcdef", 4);
    // Offset 2 is where the I32 starts, behind the 2-byte U16. All four bytes of the -2 are
    // replaced, and the fields after it stay where they are.
    w.PatchU32(2, 0xA1B2C3D4u);
    // 1.0f is 0x3F800000, low byte first. The string is cut to its four bytes without a NUL.
    const std::vector<uint8_t> want = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x00, 0x80, 0x3F, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(want, w.bytes);
}

} // namespace
