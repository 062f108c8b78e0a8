// BSP loading on hand-made maps: the box room of both versions, textures, hulls,
// visibility, the registry, and every kind of lying file.
#include "tests/model/model_fixtures.h"

#include <climits>

#include "core/console.h"
#include "core/crc.h"
#include "tests/support/print_capture.h"

using namespace modeltest;

namespace {

// Besides naming the file, the path appears in the expected errors, and its base name "box" is
// what the world test gives to cl_mapname. The tests load a serialized box room, whole or with a
// few bytes of a lump patched, and check the model, the uploads or the error.
constexpr const char* kMap = "maps/box.bsp";

class BrushTest : public ModelTest {
protected:
    // A refused map gives its error text, and an accepted one gives "<loaded>".
    std::string Err(const Bsp& bsp) { return LoadError(kMap, bsp.Serialize()); }
    Model* Load(const Bsp& bsp) { return LoadBytes(kMap, bsp.Serialize()); }
};

class SoftBrushTest : public BrushTest {
protected:
    // Runs the same maps through the software build, which has its own limits, light format and
    // slot reuse.
    BuildKind Kind() const override { return BuildKind::Soft; }
};

// A point, the hull it is tested in, and the contents expected there.
struct ContentsCase {
    float point[3];
    int hull;
    int contents;
};

TEST_F(BrushTest, BoxRoomLoadsWithHullsLeavesAndFaces)
{
    for (int version : {29, 30}) {
        SCOPED_TRACE(version);
        // Both versions load under the same name, so the registry has to be emptied or the second
        // pass would find the first map. Resetting nextTexture lets both passes expect texture 1.
        Mod_ClearState();
        uploads.clear();
        nextTexture = 1;
        PrintCapture capture;
        Model* m = Load(BoxRoom(version));
        EXPECT_EQ(capture.Text(), "");

        EXPECT_EQ(m->type, mod_brush);
        EXPECT_EQ(m->bspVersion, version);
        EXPECT_EQ(m->needLoad, NL_PRESENT);
        EXPECT_EQ(m->numFrames, 2);
        // Version 30 has a third clip hull, which brings six more planes and six more clip nodes.
        EXPECT_EQ(m->numPlanes, version == 30 ? 24 : 18);
        EXPECT_EQ(m->numNodes, 6);
        // The solid leaf 0 is not counted, although it is present in the array and leafs[1] is a
        // valid entry.
        EXPECT_EQ(m->numLeafs, 1);
        EXPECT_EQ(m->numSurfaces, 6);
        EXPECT_EQ(m->numModelSurfaces, 6);
        EXPECT_EQ(m->numClipnodes, version == 30 ? 18 : 12);
        EXPECT_EQ(m->numSubmodels, 1);
        EXPECT_EQ(m->numTextures, 1);
        EXPECT_EQ(m->numEdges, 25);
        EXPECT_EQ(Mod_NumKnown(), 1);  // one submodel: no inline slots
        for (int i = 0; i < 3; i++) {
            // The loader widens the box by one unit on each side, so -64 becomes -65 and 128
            // becomes 129.
            EXPECT_FLOAT_EQ(m->mins[i], (i == 2 ? -64 : -128) - 1.0f);
            EXPECT_FLOAT_EQ(m->maxs[i], 129);
        }
        // The radius reaches the farthest corner from the origin. On each axis the larger distance
        // is 129, even on z where the minimum is only -65.
        EXPECT_FLOAT_EQ(m->radius, std::sqrt(129.0f * 129 * 3));

        // Pairs of points straddle a boundary by one unit. The room spans -128 to 128 with its
        // floor at -64, and the clip hulls are shrunk by the size of the mover: in hull 1 the
        // floor rises to -40 and the walls move in to 112, and in hull 2 the ceiling comes down to
        // 128 - 64 = 64.
        const ContentsCase cases[] = {
            {{0, 0, 0}, 0, CONTENTS_EMPTY},     {{0, 0, -63}, 0, CONTENTS_EMPTY},  {{0, 0, -65}, 0, CONTENTS_SOLID},
            {{200, 0, 0}, 0, CONTENTS_SOLID},   {{0, 0, -39}, 1, CONTENTS_EMPTY},  {{0, 0, -41}, 1, CONTENTS_SOLID},
            {{111, 0, 0}, 1, CONTENTS_EMPTY},   {{113, 0, 0}, 1, CONTENTS_SOLID},  {{0, 0, 95}, 1, CONTENTS_EMPTY},
            {{0, 0, 97}, 1, CONTENTS_SOLID},    {{0, 95, 0}, 2, CONTENTS_EMPTY},   {{0, 97, 0}, 2, CONTENTS_SOLID},
            {{0, 0, 65}, 2, CONTENTS_SOLID},    {{0, 0, 63}, 2, CONTENTS_EMPTY},
        };
        for (const ContentsCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.point[0] << " " << c.point[1] << " " << c.point[2] << " hull " << c.hull);
            const CollisionHull& hull = m->hulls[c.hull];
            EXPECT_EQ(HullPointContents(hull, hull.firstClipNode, c.point), c.contents);
        }
        if (version == 30) {
            // The floor of hull 3 is at -58, between these two points.
            const float low[3] = {0, 0, -57}, under[3] = {0, 0, -59};
            EXPECT_EQ(HullPointContents(m->hulls[3], m->hulls[3].firstClipNode, low), CONTENTS_EMPTY);
            EXPECT_EQ(HullPointContents(m->hulls[3], m->hulls[3].firstClipNode, under), CONTENTS_SOLID);
        }
        EXPECT_EQ(m->hulls[1].available, 1);
        EXPECT_EQ(m->hulls[2].available, 1);
        // The flag stays 0 in both versions, although the version 30 tree answers the two points
        // above.
        EXPECT_EQ(m->hulls[3].available, 0);
        EXPECT_FLOAT_EQ(m->hulls[2].clipMaxs[2], 64);

        const float inside[3] = {10, 20, 30}, outside[3] = {300, 0, 0};
        BspLeaf* leaf = Mod_PointInLeaf(inside, m);
        EXPECT_EQ(leaf, &m->leafs[1]);
        EXPECT_EQ(Mod_PointInLeaf(outside, m), &m->leafs[0]);
        EXPECT_EQ(leaf->numMarkSurfaces, 6);
        EXPECT_EQ(leaf->ambientLevels[3], 4);
        // Bit 0 of a row stands for leaf 1, because leaf 0 has no bit. Leaf 0 itself gets a row
        // with everything visible.
        EXPECT_EQ(Mod_LeafVisibility(leaf, m)[0], 0x01);
        EXPECT_EQ(Mod_LeafVisibility(&m->leafs[0], m)[0], 0xFF);
        // Parents run up the chain to the root.
        EXPECT_EQ(leaf->parent, &m->nodes[5]);
        EXPECT_EQ(m->nodes[1].parent, &m->nodes[0]);
        EXPECT_EQ(m->nodes[0].parent, nullptr);

        for (int k = 0; k < 6; k++) {
            const BrushSurface& s = m->surfaces[k];
            // Faces come in opposite pairs, and the odd one of each pair lies on the back of its
            // plane.
            EXPECT_EQ(s.flags, k & 1 ? SURF_PLANEBACK : 0);
            EXPECT_EQ(s.extents[0], 256);
            // The first four faces are walls, 128 + 64 = 192 units high; the last two are the
            // floor and ceiling, 256 by 256.
            EXPECT_EQ(s.extents[1], k < 4 ? 192 : 256);
            ASSERT_NE(s.samples, nullptr);
            EXPECT_EQ(s.texinfo->texture, m->textures[0]);
        }
        EXPECT_EQ(m->surfaces[0].textureMins[1], -128);
        // A lightmap has one sample every 16 texels plus one: (256 / 16 + 1) * (192 / 16 + 1) = 17
        // * 13 = 221. Version 30 takes three bytes for each.
        EXPECT_EQ(m->surfaces[1].samples - m->surfaces[0].samples, 221 * (version == 30 ? 3 : 1));
        if (version == 30)
            for (int i = 0; i < 9; i += 3) {
                // The GL build keeps three bytes a sample for version 30, and here all three are
                // the same grey.
                EXPECT_EQ(m->lightData[i], m->lightData[i + 1]);
                EXPECT_EQ(m->lightData[i], m->lightData[i + 2]);
            }
        // The entity text is closed with a zero just past its size, which the strstr below needs
        // in order to stop.
        EXPECT_EQ(m->entities[m->entitiesSize], 0);
        EXPECT_NE(strstr(m->entities, "info_player_start"), nullptr);

        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].identifier, "wall");
        EXPECT_EQ(uploads[0].flags, version == 30 ? TEXF_MIPMAP | 0x10000 : TEXF_MIPMAP);
        EXPECT_EQ(m->textures[0]->glTexture, 1);
    }
}

// Hull 0 and the leaf lookup walk different structures over the same tree, so they must give the
// same contents for every point.
TEST_F(BrushTest, HullZeroAgreesWithTheLeafLookupOnAGrid)
{
    Bsp bsp = BoxRoom();
    Model* m = Load(bsp);
    // The half units keep the points off the planes, where the side would be a matter of rounding.
    // The grid crosses the x walls, the floor and the ceiling, but y reaches only 66.75, so it
    // stays between the y walls.
    for (float x = -200.5f; x < 200; x += 25)
        for (float z = -100.5f; z < 160; z += 25) {
            const float p[3] = {x, x / 3 + 0.25f, z};
            EXPECT_EQ(HullPointContents(m->hulls[0], m->hulls[0].firstClipNode, p), Mod_PointInLeaf(p, m)->contents);
        }
}

TEST_F(BrushTest, InlineModelsGetSlotsOfTheirOwn)
{
    Bsp bsp = BoxRoom();
    // The record is copied out first, because a vector may not insert a range of its own elements.
    Bytes world = bsp.lumps[LUMP_MODELS];
    Bytes door = world;
    PutLE32(door, 40, 1);  // hull 1 head
    PutLE32(door, 52, 0);  // visleafs
    PutLE32(door, 56, 2);  // firstface
    PutLE32(door, 60, 3);  // numfaces
    // The door goes in before the second copy of the world, so it becomes model 1 and gets the
    // name "*1"; the copy becomes "*2".
    bsp.lumps[LUMP_MODELS].insert(bsp.lumps[LUMP_MODELS].end(), door.begin(), door.end());
    bsp.lumps[LUMP_MODELS].insert(bsp.lumps[LUMP_MODELS].end(), world.begin(), world.end());
    Model* m = Load(bsp);

    EXPECT_EQ(Mod_NumKnown(), 3);
    EXPECT_STREQ(m->name, kMap);
    EXPECT_EQ(m->numModelSurfaces, 6);
    Model* one = Mod_FindName("*1");
    EXPECT_EQ(one->needLoad, NL_PRESENT);
    // An inline model sees the map's whole surface array and differs only in the range it uses,
    // here faces 2 to 4.
    EXPECT_EQ(one->firstModelSurface, 2);
    EXPECT_EQ(one->numModelSurfaces, 3);
    // Each inline model has its own head nodes, so the door's hull 1 starts at clip node 1 while
    // sharing the node array.
    EXPECT_EQ(one->hulls[1].firstClipNode, 1);
    EXPECT_EQ(one->numLeafs, 0);
    EXPECT_EQ(one->surfaces, m->surfaces);
    EXPECT_STREQ(Mod_FindName("*2")->name, "*2");

    // Capturing starts after the load, so the text holds only what the listing prints.
    PrintCapture capture;
    Mod_ListCached_f();
    EXPECT_NE(capture.Text().find("Cached models:\n"), std::string::npos);
    EXPECT_NE(capture.Text().find(" : maps/box.bsp\n"), std::string::npos);
    EXPECT_NE(capture.Text().find(" : *1\n"), std::string::npos);
}

TEST_F(BrushTest, WorldTexturesCarryTheWorldFlagAndSkyBecomesLayers)
{
    // A map is taken for the world when its base name matches cl_mapname, so the variable has to
    // be registered before the load.
    ConsoleVariable mapname{"cl_mapname", "box"};
    Cvar_RegisterVariable(&mapname, nullptr);
    Bsp bsp = BoxRoom();
    bsp.lumps[LUMP_TEXTURES] = TextureLump({{"wall"}, {"sky1", 256, 128}, {"sky2", 64, 64}});
    Model* m = Load(bsp);
    EXPECT_EQ(m->isWorld, 1);
    // Of the three textures only wall and sky2 are uploaded this way; sky1 is handed to the sky
    // code instead.
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].identifier, "wall");
    EXPECT_EQ(uploads[0].flags, TEXF_MIPMAP | TEXF_WORLD);
    // Only the usual sky shape splits into layers; another "sky" is an ordinary texture.
    EXPECT_EQ(skyLayers, std::vector<std::string>{"sky1"});
    EXPECT_EQ(uploads[1].identifier, "sky2");
    // The world flag is not set on a texture whose name starts with "sky", even when it is
    // uploaded like any other.
    EXPECT_EQ(uploads[1].flags, TEXF_MIPMAP);

    // A dedicated server builds the same data but sets up no sky.
    Mod_ClearState();
    skyLayers.clear();
    isDedicated = true;
    Load(bsp);
    EXPECT_TRUE(skyLayers.empty());
}

TEST_F(BrushTest, SpecialFacesAreFlaggedAndHandedToTheWarpSplitter)
{
    Bsp bsp = BoxRoom();
    bsp.lumps[LUMP_TEXTURES] = TextureLump({{"wall"}, {"sky1", 256, 128}, {"*water", 64, 64}});
    // In a texinfo record the texture number is at byte 32 and the flags are at byte 36. Record 0
    // serves the x walls, record 1 the y walls and record 2 the floor and ceiling.
    PutLE32(bsp.lumps[LUMP_TEXINFO], 32, 1);                 // x walls: sky
    PutLE32(bsp.lumps[LUMP_TEXINFO], kTexinfoSize + 32, 2);  // y walls: water
    PutLE32(bsp.lumps[LUMP_TEXINFO], kTexinfoSize + 36, TEX_SPECIAL);
    PutLE32(bsp.lumps[LUMP_TEXINFO], 36, TEX_SPECIAL);
    Model* m = Load(bsp);
    EXPECT_EQ(m->surfaces[0].flags, SURF_DRAWSKY | SURF_DRAWTILED);
    EXPECT_EQ(m->surfaces[1].flags, SURF_DRAWSKY | SURF_DRAWTILED | SURF_PLANEBACK);
    EXPECT_EQ(m->surfaces[2].flags, SURF_DRAWTURB | SURF_DRAWTILED);
    // Water faces get fixed extents in place of measured ones: 16384 wide, starting at half of
    // that below zero.
    EXPECT_EQ(m->surfaces[2].extents[0], 16384);
    EXPECT_EQ(m->surfaces[2].textureMins[1], -8192);
    EXPECT_EQ(m->surfaces[4].flags, 0);
    // The splitter sees the sky and water faces in file order. The floor and ceiling keep ordinary
    // textures and are not passed on.
    EXPECT_EQ(warpFaces, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(BrushTest, TextureRecordsAnimationsAndHoles)
{
    // A 16-character name, a hole, and a normal and an alternate sequence.
    Bsp bsp = BoxRoom();
    bsp.lumps[LUMP_TEXTURES] =
        TextureLump({{"wall"}, {"+1lava"}, {""}, {"+0lava"}, {"+Alava"}, {"abcdefghijklmnop", 16, 16}});
    PutLE32(bsp.lumps[LUMP_TEXINFO], 32, 2);  // the hole
    Model* m = Load(bsp);
    ASSERT_EQ(m->numTextures, 6);
    // A hole leaves a null entry and does not shift the textures after it, so the numbers in the
    // texinfo records still fit.
    EXPECT_EQ(m->textures[2], nullptr);
    EXPECT_EQ(m->texinfos[0].texture, r_notexture_mip);
    EXPECT_EQ(m->texinfos[0].flags, 0);
    EXPECT_STREQ(r_notexture_mip->name, "notexture");
    // This name fills all sixteen bytes of the file's field and leaves no room for a closing zero,
    // so the loader has to add one.
    EXPECT_STREQ(m->textures[5]->name, "abcdefghijklmnop");

    MipTexture* lava0 = m->textures[3];
    MipTexture* lava1 = m->textures[1];
    MipTexture* alt = m->textures[4];
    // Each GL frame lasts 10 units, so two frames make 20: the first covers 0 to 10 and the second
    // 10 to 20. The order in the lump does not matter, since +1lava comes before +0lava there.
    EXPECT_EQ(lava0->animTotal, 20);
    EXPECT_EQ(lava0->animMin, 0);
    EXPECT_EQ(lava1->animMin, 10);
    EXPECT_EQ(lava1->animMax, 20);
    // The frames form a ring, and a sequence of one, like the alternate here, points to itself.
    EXPECT_EQ(lava0->animNext, lava1);
    EXPECT_EQ(lava1->animNext, lava0);
    // Each sequence refers to the first frame of the other, so the renderer can switch in either
    // direction.
    EXPECT_EQ(lava0->alternateAnims, alt);
    EXPECT_EQ(alt->animTotal, 10);
    EXPECT_EQ(alt->animNext, alt);
    EXPECT_EQ(alt->alternateAnims, lava0);

    // The levels are copied from their own offsets into one block after the record.
    MipTexture* wall = m->textures[0];
    Bytes pattern = TexturePixels({"wall"});
    EXPECT_EQ(memcmp(MipTexture_Pixels(wall, 0), pattern.data(), 64 * 64), 0);
    EXPECT_EQ(wall->mipOffsets[1], wall->mipOffsets[0] + 64 * 64);
    // Level 3 is an eighth of the size, so its second texel is the ninth of the full image.
    EXPECT_EQ(MipTexture_Pixels(wall, 3)[1], pattern[8]);
    // The four levels hold 4096 + 1024 + 256 + 64 = 5440 texels, which is 4096 * 85 / 64. Level 3
    // has to end exactly there.
    EXPECT_EQ(wall->mipOffsets[3] + 8 * 8, sizeof(MipTexture) + 64 * 64 * 85 / 64);
}

TEST_F(BrushTest, AnimationNamingErrors)
{
    struct Case {
        std::vector<std::string> names;
        std::string message;
    } cases[] = {
        {{"+xlava"}, "Bad animating texture +xlava"},
        {{"+0lava", "+klava"}, "Bad animating texture +0lava"},
        {{"+0lava", "+2lava"}, "Mod_LoadTextures: Missing frame 1 of +0lava"},
        {{"+alava", "+clava"}, "Mod_LoadTextures: Missing frame 1 of +alava"},
    };
    for (const Case& c : cases) {
        // The wall stays first, because the room's texinfo records refer to texture 0.
        std::vector<TexSpec> specs{{"wall"}};
        for (const std::string& n : c.names)
            specs.push_back({n});
        Bsp bsp = BoxRoom();
        bsp.lumps[LUMP_TEXTURES] = TextureLump(specs);
        EXPECT_EQ(Err(bsp), c.message);
    }
}

TEST_F(BrushTest, FullbrightMaskLeavesTheTextureIntact)
{
    TexSpec bright{"lamp", 16, 16};
    bright.pixels = Bytes(256, 20);
    // One bright texel among dull ones is enough to call for a mask. The water texture has the
    // same pixels, so only its name keeps it from getting one.
    bright.pixels[5] = 230;
    TexSpec water = bright;
    water.name = "*glow";
    Bsp bsp = BoxRoom();
    bsp.lumps[LUMP_TEXTURES] = TextureLump({{"wall"}, bright, water});
    Model* m = Load(bsp);
    // The order is wall, lamp, the lamp's mask and *glow, which makes the mask texture 3.
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[2].identifier, "fullbright_mask_lamp");
    EXPECT_EQ(uploads[2].flags, TEXF_MIPMAP | TEXF_ALPHA);
    EXPECT_EQ(uploads[2].pixels[5], 230);
    // In the mask every texel that is not bright becomes 255, while the texture's own pixels keep
    // their 20.
    EXPECT_EQ(uploads[2].pixels[0], 255);
    EXPECT_EQ(m->textures[1]->fullbrightTexture, 3);
    EXPECT_EQ(MipTexture_Pixels(m->textures[1], 0)[0], 20);
    // Texture numbers start at 1 here, and -1 marks a texture without a mask.
    EXPECT_EQ(m->textures[0]->fullbrightTexture, -1);
    EXPECT_EQ(uploads[3].identifier, "*glow");
    EXPECT_EQ(m->textures[2]->fullbrightTexture, -1);
}

TEST_F(BrushTest, KnownBadTextureGetsItsFirstRowMended)
{
    // CRC-16 is linear, so two bytes can be solved for any wanted value.
    TexSpec shot{"shot1sid", 32, 32};
    shot.pixels = Bytes(1024);
    for (int i = 0; i < 1024; i++)
        shot.pixels[size_t(i)] = uint8_t(i * 13 + 1);
    bool solved = false;
    // The two bytes lie in row 15 (500 / 32), away from the first and the last row, which the
    // checks below compare. Two neighbouring bytes can give every 16-bit CRC, so the search ends
    // within 65536 tries.
    for (int a = 0; a < 256 && !solved; a++)
        for (int b = 0; b < 256 && !solved; b++) {
            shot.pixels[500] = uint8_t(a);
            shot.pixels[501] = uint8_t(b);
            solved = CRC_Block(shot.pixels.data(), 1024) == 0xFF71;
        }
    ASSERT_TRUE(solved);
    // The same pixels under another name show that the checksum alone does not trigger the repair.
    TexSpec other = shot;
    other.name = "shot2sid";
    Bsp bsp = BoxRoom();
    bsp.lumps[LUMP_TEXTURES] = TextureLump({{"wall"}, shot, other});
    Model* m = Load(bsp);
    // The first row is replaced by the last one, which begins at 31 * 32 = 992.
    EXPECT_EQ(memcmp(MipTexture_Pixels(m->textures[1], 0), &shot.pixels[992], 32), 0);
    EXPECT_EQ(memcmp(MipTexture_Pixels(m->textures[2], 0), shot.pixels.data(), 32), 0);
}

TEST_F(BrushTest, VersionThirtyTexturesWithoutPixels)
{
    Bsp bsp = BoxRoom(30);
    TexSpec outside{"archived"};
    // The record keeps its name and size, but the map itself carries no image data for it.
    outside.withPixels = false;
    bsp.lumps[LUMP_TEXTURES] = TextureLump({{"wall"}, outside}, 30);
    Model* m = Load(bsp);
    // Nothing in the map and no archive open: no texture, and the pixels stay blank.
    EXPECT_EQ(uploads.size(), 1u);
    EXPECT_EQ(m->textures[1]->glTexture, 0);
    EXPECT_EQ(MipTexture_Pixels(m->textures[1], 0)[100], 0);
}

TEST_F(BrushTest, EmptyLumpsMeanNoDataAndEverythingVisible)
{
    Bsp bsp = BoxRoom();
    bsp.lumps[LUMP_VISIBILITY].clear();
    bsp.lumps[LUMP_LIGHTING].clear();
    bsp.lumps[LUMP_TEXTURES].clear();
    Model* m = Load(bsp);
    EXPECT_EQ(m->visData, nullptr);
    EXPECT_EQ(m->lightData, nullptr);
    EXPECT_EQ(m->surfaces[0].samples, nullptr);
    EXPECT_EQ(m->textures, nullptr);
    // A map without a texture lump still gives each face something to draw with, since the texinfo
    // records fall back to the default texture.
    EXPECT_EQ(m->texinfos[2].texture, r_notexture_mip);
    EXPECT_EQ(Mod_LeafVisibility(&m->leafs[1], m)[0], 0xFF);
}

TEST_F(BrushTest, VisibilityExpansionStaysInsideTheRowAndTheLump)
{
    Bsp bsp = BoxRoom();
    Model* m = Load(bsp);
    // The row is run-length packed: 0x00 0xFF stands for 255 zero bytes, 0x7E is a plain byte, and
    // 0x00 0x00 is a run of no bytes at all.
    uint8_t data[] = {0x00, 0xFF, 0x7E, 0x00, 0x00};
    m->visData = data;
    m->visDataSize = sizeof data;

    // A zero run longer than the row stops at the row's end: a world of 20 leaves has
    // rows of 3 bytes, and the byte after them keeps what the last expansion left.
    m->numLeafs = 8 * MAX_VIS_ROW;
    // A null source fills the whole buffer with 0xFF. Later calls reuse that buffer, so an
    // untouched byte can be told from one written as zero.
    Mod_ExpandVisibility(nullptr, m);
    m->numLeafs = 20;
    const uint8_t* row = Mod_ExpandVisibility(data, m);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[2], 0);
    // Twenty leaves need (20 + 7) / 8 = 3 bytes, so byte 3 must still hold the 0xFF from the call
    // before.
    EXPECT_EQ(row[3], 0xFF);

    // Reading stops at the end of the lump; what it leaves out is not visible.
    m->numLeafs = 8 * MAX_VIS_ROW;
    row = Mod_ExpandVisibility(data, m);
    // The run of 255 fills bytes 0 to 254, and the plain byte follows at 255. After that the lump
    // is used up and the rest of the row is cleared.
    EXPECT_EQ(row[254], 0);
    EXPECT_EQ(row[255], 0x7E);
    EXPECT_EQ(row[256], 0);
    EXPECT_EQ(row[MAX_VIS_ROW - 1], 0);

    m->numLeafs = 12;
    row = Mod_ExpandVisibility(nullptr, m);
    EXPECT_EQ(row[0], 0xFF);
    // Twelve leaves take two bytes, and both are filled completely, including the four bits that
    // belong to no leaf.
    EXPECT_EQ(row[1], 0xFF);
}

TEST_F(BrushTest, WrongVersionIsAHostErrorThatLeavesTheSlotToLoadAgain)
{
    Bsp bsp = BoxRoom();
    bsp.version = 28;
    WriteGameFile("maps/bad.bsp", bsp.Serialize());
    // Static, because a lambda without captures can still write to it.
    static std::string hostError;
    host_errorHooks.error = [](const char* text) { hostError = text; };
    // With a frame under way the error is thrown as HostAbort after the hook has seen the text.
    // Both settings are put back below so that later tests do not inherit them.
    host_frameDepth = 1;
    EXPECT_THROW(Mod_LoadByName("maps/bad.bsp", true), HostAbort);
    host_frameDepth = 0;
    host_errorHooks.error = nullptr;
    EXPECT_EQ(hostError, "Mod_LoadBrushModel: maps/bad.bsp has wrong version number (28 should be 29 (Drevo) or 30 (HalfLife))");
    // The failed load must not leave the slot marked as present. The same name can then be loaded
    // once the file is good, as the lines below show.
    EXPECT_EQ(Mod_FindName("maps/bad.bsp")->needLoad, NL_NEEDS_LOADED);

    bsp.version = 29;
    WriteGameFile("maps/bad.bsp", bsp.Serialize());
    EXPECT_EQ(Mod_LoadByName("maps/bad.bsp", true)->numNodes, 6);
}

TEST_F(BrushTest, FunnyLumpSizesNameTheirLoader)
{
    const std::pair<int, const char*> lumps[] = {
        {LUMP_VERTEXES, "Mod_LoadVertexes"}, {LUMP_EDGES, "Mod_LoadEdges"},       {LUMP_SURFEDGES, "Mod_LoadSurfedges"},
        {LUMP_PLANES, "Mod_LoadPlanes"},     {LUMP_TEXINFO, "Mod_LoadTexinfo"},   {LUMP_FACES, "Mod_LoadFaces"},
        {LUMP_MARKSURFACES, "Mod_LoadMarksurfaces"}, {LUMP_LEAFS, "Mod_LoadLeafs"}, {LUMP_NODES, "Mod_LoadNodes"},
        {LUMP_CLIPNODES, "Mod_LoadClipnodes"}, {LUMP_MODELS, "Mod_LoadSubmodels"},
    };
    for (const auto& [lump, loader] : lumps) {
        Bsp bsp = BoxRoom();
        // One extra byte makes the length no multiple of any of these record sizes. The check
        // comes before the records are read, so each loader reports its own name.
        bsp.lumps[size_t(lump)].push_back(0);
        EXPECT_EQ(Err(bsp), std::string(loader) + ": funny lump size in maps/box.bsp");
    }
}

// The lie patches one lump of a good room, or empties or resizes it. The message is the whole
// error text.
struct LyingCase {
    const char* what;
    std::function<void(Bsp&)> lie;
    const char* message;
};

TEST_F(BrushTest, LyingFilesAreRefusedWithTheirLumpAndFile)
{
    // Many values are the first one out of range: plane 18 of 18, texinfo 3 of 3, clip node 12 of
    // 12. Others pass alone and fail as a range: face 5 starting at edge 21 needs 21 + 4 = 25 of
    // 24. The texture offset leaves 39 bytes for a 40-byte record. INT_MIN has its own case
    // because it cannot be negated. Node children must have a higher number than their parent and
    // only one parent, which rules out loops; a negative child names a leaf, so -3 means leaf 2.
    const LyingCase cases[] = {
        {"edge vertex", [](Bsp& b) { PutLE16(b.lumps[LUMP_EDGES], 4 * 3 + 2, 8); }, "Mod_LoadEdges: bad vertex number in maps/box.bsp"},
        {"surfedge", [](Bsp& b) { PutLE32(b.lumps[LUMP_SURFEDGES], 4, -25); }, "Mod_LoadSurfedges: bad edge number in maps/box.bsp"},
        {"surfedge min", [](Bsp& b) { PutLE32(b.lumps[LUMP_SURFEDGES], 4, INT_MIN); }, "Mod_LoadSurfedges: bad edge number in maps/box.bsp"},
        {"texture count", [](Bsp& b) { PutLE32(b.lumps[LUMP_TEXTURES], 0, 1 << 28); }, "Mod_LoadTextures: bad texture count in maps/box.bsp"},
        {"texture offset", [](Bsp& b) { PutLE32(b.lumps[LUMP_TEXTURES], 4, int32_t(b.lumps[LUMP_TEXTURES].size()) - 39); },
         "Mod_LoadTextures: bad texture offset in maps/box.bsp"},
        {"mip offset", [](Bsp& b) { PutLE32(b.lumps[LUMP_TEXTURES], 8 + 36, 100000); },
         "Mod_LoadTextures: texture wall runs past the lump in maps/box.bsp"},
        {"unaligned", [](Bsp& b) { PutLE32(b.lumps[LUMP_TEXTURES], 8 + 16, 60); }, "Texture wall is not 16 aligned"},
        {"texture size", [](Bsp& b) { PutLE32(b.lumps[LUMP_TEXTURES], 8 + 20, 0); },
         "Mod_LoadTextures: texture wall has a bad size in maps/box.bsp"},
        {"huge texture", [](Bsp& b) { PutLE32(b.lumps[LUMP_TEXTURES], 8 + 20, 1 << 20); },
         "Mod_LoadTextures: texture wall has a bad size in maps/box.bsp"},
        {"miptex", [](Bsp& b) { PutLE32(b.lumps[LUMP_TEXINFO], 32, 1); }, "Mod_LoadTexinfo: miptex >= loadmodel->numtextures"},
        {"negative miptex", [](Bsp& b) { PutLE32(b.lumps[LUMP_TEXINFO], 32, -2); }, "Mod_LoadTexinfo: miptex >= loadmodel->numtextures"},
        {"face plane", [](Bsp& b) { PutLE16(b.lumps[LUMP_FACES], 0, 18); }, "Mod_LoadFaces: bad plane number in maps/box.bsp"},
        {"face texinfo", [](Bsp& b) { PutLE16(b.lumps[LUMP_FACES], 10, 3); }, "Mod_LoadFaces: bad texinfo number in maps/box.bsp"},
        {"face edges", [](Bsp& b) { PutLE32(b.lumps[LUMP_FACES], 5 * kFaceSize + 4, 21); }, "Mod_LoadFaces: bad edge range in maps/box.bsp"},
        {"face edge count", [](Bsp& b) { PutLE16(b.lumps[LUMP_FACES], 8, 2); }, "Mod_LoadFaces: bad edge range in maps/box.bsp"},
        {"negative first edge", [](Bsp& b) { PutLE32(b.lumps[LUMP_FACES], 4, -1); }, "Mod_LoadFaces: bad edge range in maps/box.bsp"},
        {"light offset", [](Bsp& b) { PutLE32(b.lumps[LUMP_FACES], 5 * kFaceSize + 16, int32_t(b.lumps[LUMP_LIGHTING].size()) - 200); },
         "Mod_LoadFaces: light offset past the lighting in maps/box.bsp"},
        {"light styles", [](Bsp& b) { b.lumps[LUMP_FACES][5 * kFaceSize + 13] = 1; },
         "Mod_LoadFaces: light offset past the lighting in maps/box.bsp"},
        {"extents", [](Bsp& b) { PutFloat(b.lumps[LUMP_TEXINFO], 4, 4.0f); }, "CalcSurfaceExtents: Bad surface extents"},
        {"wild vertex", [](Bsp& b) { PutFloat(b.lumps[LUMP_VERTEXES], 4, 1e30f); }, "CalcSurfaceExtents: Bad surface extents"},
        {"marksurface", [](Bsp& b) { PutLE16(b.lumps[LUMP_MARKSURFACES], 2, 6); }, "Mod_ParseMarksurfaces: bad surface number"},
        {"leaf contents", [](Bsp& b) { PutLE32(b.lumps[LUMP_LEAFS], kLeafSize, 3); }, "Mod_LoadLeafs: bad leaf contents in maps/box.bsp"},
        {"leaf marks", [](Bsp& b) { PutLE16(b.lumps[LUMP_LEAFS], kLeafSize + 20, 1); },
         "Mod_LoadLeafs: bad mark surface range in maps/box.bsp"},
        {"leaf vis", [](Bsp& b) { PutLE32(b.lumps[LUMP_LEAFS], kLeafSize + 4, 1); }, "Mod_LoadLeafs: bad visibility offset in maps/box.bsp"},
        {"node plane", [](Bsp& b) { PutLE32(b.lumps[LUMP_NODES], 0, 18); }, "Mod_LoadNodes: bad plane number in maps/box.bsp"},
        {"node leaf", [](Bsp& b) { PutLE16(b.lumps[LUMP_NODES], 5 * kNodeSize + 6, -3); }, "Mod_LoadNodes: bad leaf number in maps/box.bsp"},
        {"node loop", [](Bsp& b) { PutLE16(b.lumps[LUMP_NODES], 5 * kNodeSize + 6, 5); }, "Mod_LoadNodes: bad child node number in maps/box.bsp"},
        {"node backwards", [](Bsp& b) { PutLE16(b.lumps[LUMP_NODES], 3 * kNodeSize + 6, 1); }, "Mod_LoadNodes: bad child node number in maps/box.bsp"},
        {"node shared", [](Bsp& b) { PutLE16(b.lumps[LUMP_NODES], 6, 2); }, "Mod_LoadNodes: node with two parents in maps/box.bsp"},
        {"node faces", [](Bsp& b) { PutLE16(b.lumps[LUMP_NODES], 22, 7); }, "Mod_LoadNodes: bad face range in maps/box.bsp"},
        {"clip plane", [](Bsp& b) { PutLE32(b.lumps[LUMP_CLIPNODES], 0, -1); }, "Mod_LoadClipnodes: bad plane number in maps/box.bsp"},
        {"clip loop", [](Bsp& b) { PutLE16(b.lumps[LUMP_CLIPNODES], kClipSize + 6, 0); },
         "Mod_LoadClipnodes: bad child node number in maps/box.bsp"},
        {"clip past end", [](Bsp& b) { PutLE16(b.lumps[LUMP_CLIPNODES], 4, 12); },
         "Mod_LoadClipnodes: bad child node number in maps/box.bsp"},
        {"no models", [](Bsp& b) { b.lumps[LUMP_MODELS].clear(); }, "Mod_LoadSubmodels: no models in maps/box.bsp"},
        {"too many models", [](Bsp& b) { b.lumps[LUMP_MODELS].resize(257 * kModelSize); }, "Mod_LoadSubmodels: count > MAX_MODELS"},
        {"head node", [](Bsp& b) { PutLE32(b.lumps[LUMP_MODELS], 36, 6); }, "Mod_LoadSubmodels: bad head node in maps/box.bsp"},
        {"clip head", [](Bsp& b) { PutLE32(b.lumps[LUMP_MODELS], 44, 12); }, "Mod_LoadSubmodels: bad clip head node in maps/box.bsp"},
        {"vis leafs", [](Bsp& b) { PutLE32(b.lumps[LUMP_MODELS], 52, 2); }, "Mod_LoadSubmodels: bad visible leaf count in maps/box.bsp"},
        {"model faces", [](Bsp& b) { PutLE32(b.lumps[LUMP_MODELS], 60, 7); }, "Mod_LoadSubmodels: bad face range in maps/box.bsp"},
    };
    for (const LyingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh room for each case, so no lie carries over into the next.
        Bsp bsp = BoxRoom();
        c.lie(bsp);
        EXPECT_EQ(Err(bsp), c.message);
    }
}

TEST_F(BrushTest, HeaderLiesAreRefused)
{
    Bytes file = BoxRoom().Serialize();
    // The version and fifteen lump entries of eight bytes make a header of 124 bytes, so 100 bytes
    // end inside it.
    Bytes shortFile(file.begin(), file.begin() + 100);
    EXPECT_EQ(LoadError(kMap, shortFile), "Mod_LoadBrushModel: maps/box.bsp is truncated");
    // The two fields are the offset and the length of the same lump. Each is tried once too large
    // by the size of the file and once negative.
    for (size_t field : {4 + 8 * LUMP_NODES, 8 + 8 * LUMP_NODES}) {
        Bytes lie = file;
        PutLE32(lie, field, GetLE32(lie, field) + int32_t(file.size()));
        EXPECT_EQ(LoadError(kMap, lie), "Mod_LoadBrushModel: lump 5 of maps/box.bsp lies outside the file");
        PutLE32(lie, field, -4);
        EXPECT_EQ(LoadError(kMap, lie), "Mod_LoadBrushModel: lump 5 of maps/box.bsp lies outside the file");
    }
}

TEST_F(BrushTest, TooManyLeavesForTheVisibilityRow)
{
    Bsp bsp = BoxRoom();
    // Copies of the solid leaf pass every other leaf check, so only the count can be refused.
    Bytes leaf0(bsp.lumps[LUMP_LEAFS].begin(), bsp.lumps[LUMP_LEAFS].begin() + kLeafSize);
    while (bsp.lumps[LUMP_LEAFS].size() < size_t(MAX_MAP_LEAFS + 1) * kLeafSize)
        bsp.lumps[LUMP_LEAFS].insert(bsp.lumps[LUMP_LEAFS].end(), leaf0.begin(), leaf0.end());
    EXPECT_EQ(Err(bsp), "Mod_LoadLeafs: 8193 leaves, more than 8192, in maps/box.bsp");
    // Cutting the lump back to exactly 8192 leaves shows that the limit itself is allowed.
    bsp.lumps[LUMP_LEAFS].resize(size_t(MAX_MAP_LEAFS) * kLeafSize);
    EXPECT_EQ(Err(bsp), "<loaded>");
}

TEST_F(BrushTest, HullThreeIsOptionalOnlyInVersion29)
{
    Bsp old = BoxRoom(29);
    // Byte 48 of a model record is the head of hull 3. Version 29 does not use it: the value 5000
    // is ignored and the hull gets CONTENTS_EMPTY, while in version 30 even 18, one past the last
    // clip node, is an error.
    PutLE32(old.lumps[LUMP_MODELS], 48, 5000);
    Model* m = Load(old);
    EXPECT_EQ(m->hulls[3].firstClipNode, CONTENTS_EMPTY);
    Bsp v30 = BoxRoom(30);
    PutLE32(v30.lumps[LUMP_MODELS], 48, 18);
    EXPECT_EQ(Err(v30), "Mod_LoadSubmodels: bad clip head node in maps/box.bsp");
}

TEST_F(BrushTest, RegistryNamesAndMissingFiles)
{
    EXPECT_EQ(FatalOf([] { Mod_FindName(""); }), "fatal: Mod_FindName: NULL name");
    // A name needs room for its closing zero in 64 bytes, so 63 characters are the most that fit.
    EXPECT_EQ(FatalOf([] { Mod_FindName(std::string(64, 'a').c_str()); }), "Mod_FindName: name too long");
    EXPECT_STREQ(Mod_FindName(std::string(63, 'a').c_str())->name, std::string(63, 'a').c_str());

    Model* missing = Mod_FindName("maps/none.bsp");
    // The second argument decides what a missing file does: false returns null and leaves the slot
    // to be tried again, true ends in a fatal error.
    EXPECT_EQ(Mod_LoadModel(missing, false), nullptr);
    EXPECT_EQ(missing->needLoad, NL_NEEDS_LOADED);
    EXPECT_EQ(FatalOf([&] { Mod_LoadModel(missing, true); }), "Mod_LoadModel: maps/none.bsp not found");

    Mod_ClearState();
    for (int i = 0; i < MAX_MOD_KNOWN; i++)
        Mod_FindName(("m" + std::to_string(i)).c_str());
    // Names already known are still found when the table is full. Only a new name fails.
    EXPECT_EQ(Mod_FindName("m7"), Mod_KnownModel(7));
    EXPECT_EQ(FatalOf([] { Mod_FindName("one more"); }), "mod_numknown == MAX_MOD_KNOWN");
}

TEST_F(BrushTest, ResetMarksBrushModelsAndFreesWorldTexturesOnce)
{
    Model* m = Load(BoxRoom());
    // The slot is filled in by hand, because only its type and state matter to the reset.
    Model* alias = Mod_FindName("progs/x.mdl");
    alias->type = mod_alias;
    alias->needLoad = NL_PRESENT;
    Mod_ResetAll();
    EXPECT_EQ(m->needLoad, NL_NEEDS_LOADED);
    EXPECT_EQ(alias->needLoad, NL_PRESENT);
    EXPECT_EQ(freeTexturesCalls, 1);
    // The choice is made at the first reset: a later switch changes nothing.
    isDedicated = true;
    // The counter goes up again although isDedicated is now set, because the first reset settled
    // the matter.
    Mod_ResetAll();
    EXPECT_EQ(freeTexturesCalls, 2);

    // Clearing the state also forgets that choice, so the next reset sees a dedicated server and
    // the count stays at 2.
    Mod_ClearState();
    Mod_ResetAll();
    EXPECT_EQ(freeTexturesCalls, 2);  // dedicated: world textures stay
}

TEST_F(BrushTest, PointInLeafRefusesAModelWithoutNodes)
{
    // The slot exists but nothing was loaded into it, so it has no nodes to walk. A null model is
    // refused in the same way.
    Model* m = Mod_FindName("progs/thing.spr");
    const float p[3] = {0, 0, 0};
    EXPECT_THROW(Mod_PointInLeaf(p, m), FatalError);
    EXPECT_THROW(Mod_PointInLeaf(p, nullptr), FatalError);
}

TEST_F(SoftBrushTest, SoftwareBuildDifferences)
{
    // Faces up to 256 texels; version 30 lighting kept as one grey byte a sample; a
    // sky of any model handed over; animation slots of 2.
    Bsp bsp = BoxRoom(30);
    bsp.lumps[LUMP_TEXTURES] = TextureLump({{"wall"}, {"sky1", 256, 128}, {"+0a"}, {"+1a"}}, 30);
    Model* m = Load(bsp);
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(skyLayers, std::vector<std::string>{"sky1"});
    // Each frame lasts 2 units here and not 10 as in the GL build, so two frames make 4 and the
    // second starts at 2.
    EXPECT_EQ(m->textures[2]->animTotal, 4);
    EXPECT_EQ(m->textures[3]->animMin, 2);
    const Bsp plain = BoxRoom(30);
    const Bytes& rgb = plain.lumps[LUMP_LIGHTING];
    EXPECT_EQ(m->lightDataSize, int(rgb.size() / 3));
    EXPECT_EQ(m->surfaces[1].samples - m->lightData, 221);
    // Sample 221 was at bytes 663 to 665 of the RGB data, and the grey value is their mean in
    // whole numbers.
    EXPECT_EQ(m->lightData[221], (rgb[663] + rgb[664] + rgb[665]) / 3);
    EXPECT_EQ(Cvar_FindVar("gl_subdivide_size"), nullptr);

    Bsp wide = BoxRoom(29);
    // 256 units * 1.0625 = 272 texels, one step of 16 over the limit.
    PutFloat(wide.lumps[LUMP_TEXINFO], 2 * kTexinfoSize + 0, 1.0625f);  // floor s: 272 texels
    EXPECT_EQ(Err(wide), "CalcSurfaceExtents: Bad surface extents");
}

TEST_F(SoftBrushTest, FacesUpTo256TexelsUnlessSpecial)
{
    // Floor and ceiling are 256 units across; their s axis scales that to the texels.
    const struct {
        float sScale;
        int flags;
        const char* result;
    } cases[] = {
        {1.0f, 0, "<loaded>"},
        {1.0625f, 0, "CalcSurfaceExtents: Bad surface extents"},
        {1.0625f, TEX_SPECIAL, "<loaded>"},
    };
    // The same 272 texels are refused on an ordinary face and accepted on a special one, so the
    // flag makes the difference and not the scale.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sScale);
        Bsp bsp = BoxRoom(29);
        // Record 2 serves faces 4 and 5, the floor and ceiling, and its first float scales the s
        // axis. A light offset of -1 below means that a face has no samples.
        PutFloat(bsp.lumps[LUMP_TEXINFO], 2 * kTexinfoSize, c.sScale);
        PutLE32(bsp.lumps[LUMP_TEXINFO], 2 * kTexinfoSize + 36, c.flags);
        // Special faces carry no lightmap.
        if (c.flags & TEX_SPECIAL)
            for (int face : {4, 5})
                PutLE32(bsp.lumps[LUMP_FACES], size_t(face * kFaceSize + 16), -1);
        EXPECT_EQ(Err(bsp), c.result);
    }
}

TEST_F(SoftBrushTest, SoftwareRegistryReusesUnreferencedSlots)
{
    for (int i = 0; i < MAX_MOD_KNOWN_SOFT; i++)
        Mod_FindName(("m" + std::to_string(i)).c_str());
    // A full table is still fatal while no slot is unreferenced, because there is nothing to give
    // up.
    EXPECT_THROW(Mod_FindName("one more"), FatalError);
    Mod_KnownModel(10)->type = mod_alias;
    Mod_ResetAll();  // every slot unreferenced
    // Only slots 10, 20 and 30 stay unreferenced, and making 30 an alias model as well leaves 20
    // as the one ordinary candidate.
    for (int i = 0; i < MAX_MOD_KNOWN_SOFT; i++)
        if (i != 10 && i != 20 && i != 30)
            Mod_KnownModel(i)->needLoad = NL_PRESENT;
    Mod_KnownModel(30)->type = mod_alias;
    // The last unreferenced slot that is not an alias model.
    Model* reused = Mod_FindName("new");
    EXPECT_EQ(reused, Mod_KnownModel(20));
    // The reused slot must ask for a load, or the new name would pass for the old model.
    EXPECT_EQ(reused->needLoad, NL_NEEDS_LOADED);
    // Then, with only alias models left, the first of them.
    EXPECT_EQ(Mod_FindName("newer"), Mod_KnownModel(10));

    PrintCapture capture;
    Mod_ListCached_f();
    // Slot 30 was never reused, so it is listed as unreferenced; "newer" has a slot but no data
    // yet, hence the other mark.
    EXPECT_NE(capture.Text().find(" : m30 (!R)\n"), std::string::npos);
    EXPECT_NE(capture.Text().find(" : newer (!P)\n"), std::string::npos);
}

} // namespace
