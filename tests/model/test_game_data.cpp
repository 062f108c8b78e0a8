// Every map, alias model and sprite of the generated game loads quietly, with the counts,
// bounds, contents and visibility its source describes.
#include "tests/model/model_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/console.h"
#include "core/files.h"
#include "model/mesh.h"
#include "tests/support/print_capture.h"

using namespace modeltest;

namespace {

class GameDataTest : public GameDataModelTest {
protected:
    // Leaf n owns bit n - 1 of the row, so leaf 10 is bit 9: byte 1, mask 2. Leaf 0 has no bit,
    // and the leaf passed in must be at least 1.
    static bool Sees(const uint8_t* row, int leaf) { return (row[(leaf - 1) >> 3] >> ((leaf - 1) & 7)) & 1; }
};

// The tests on this class run with the Soft build kind, where the loaded data keeps a layout close
// to the file and can be compared with it byte by byte.
class SoftGameDataTest : public GameDataTest {
protected:
    BuildKind Kind() const override { return BuildKind::Soft; }

    // Copies the file out of the temporary load, so that the bytes can be compared after the model
    // loader has read files of its own. A missing file records a failure and gives an empty
    // buffer.
    static Bytes FileBytes(const std::string& name)
    {
        const uint8_t* data = COM_LoadTempFile(name.c_str());
        EXPECT_NE(data, nullptr) << name;
        return data ? Bytes(data, data + com_filesize) : Bytes();
    }
};

// Reads a file front to back as the tests walk it.
struct FileWalk {
    // Held by reference: the buffer has to outlive the walk.
    const Bytes& b;
    size_t at = 0;
    // Moves on first and then reads at the old offset: at 80 it reads bytes 80 to 83 and leaves
    // the walk at 84.
    int32_t I32() { return GetLE32(b, (at += 4) - 4); }
    float F()
    {
        // The four bytes are read as an integer and their bits copied into the float; no numeric
        // conversion takes place.
        int32_t v = I32();
        float f;
        memcpy(&f, &v, 4);
        return f;
    }
    // Gives the address of the next n bytes and steps past them. Callers also use it just to skip
    // fields they do not compare.
    const uint8_t* Take(size_t n)
    {
        EXPECT_LE(at + n, b.size());
        at += n;
        return b.data() + at - n;
    }
};

// What one map must load as. In t_view the start height of 24 puts the floor at 0, and the mins z
// of -17 is that floor less 16 of wall and 1 of loader margin.
struct MapFacts {
    const char* name;
    int version;
    int submodels;
    float mins[3], maxs[3];  // the world's open boxes, grown by the walls and the loader's unit
    float start[3];          // the player start, 24 above the floor
};

// One row for each packed map; the first test compares the counts, so a new map needs a row here.
// Rows with version 30 also turn on the hull 3 checks.
const MapFacts kMaps[] = {
    {"maps/arena.bsp", 29, 1, {-657, -657, -145}, {657, 657, 465}, {-512, -512, 24}},
    {"maps/start.bsp", 29, 5, {-529, -273, -177}, {913, 273, 369}, {-448, 0, 24}},
    {"maps/t_coll.bsp", 29, 1, {-529, -529, -81}, {529, 529, 337}, {0, -128, 24}},
    {"maps/t_net.bsp", 29, 1, {-273, -273, -17}, {273, 273, 209}, {0, 0, 24}},
    {"maps/t_phys.bsp", 29, 3, {-529, -273, -145}, {529, 273, 273}, {-256, -128, 24}},
    {"maps/t_render.bsp", 29, 1, {-273, -145, -17}, {273, 145, 273}, {-192, 0, 24}},
    {"maps/t_v30.bsp", 30, 1, {-401, -209, -113}, {401, 209, 177}, {-256, 0, 24}},
    {"maps/t_view.bsp", 29, 1, {-209, -209, -17}, {209, 209, 177}, {-128, 0, 24}},
    {"maps/t_vis.bsp", 29, 1, {-401, -145, -17}, {401, 337, 145}, {-256, 0, 24}},
    {"maps/t_vm.bsp", 29, 2, {-401, -401, -17}, {401, 401, 209}, {0, 0, 24}},
    {"maps/t_water.bsp", 29, 1, {-273, -145, -209}, {273, 145, 273}, {-192, 0, -168}},
};

struct PointFacts {
    const char* map;
    float point[3];
    int contents;
};

// Points well inside a volume, with the contents the render tree must give there. In t_vis, (0, 0,
// 64) is in the wall between the two rooms and (0, 288, 64) is in the corridor around it.
const PointFacts kPoints[] = {
    {"maps/start.bsp", {-384, 160, -48}, CONTENTS_WATER},  {"maps/start.bsp", {672, 176, -144}, CONTENTS_SLIME},
    {"maps/start.bsp", {-320, 0, 336}, CONTENTS_SKY},      {"maps/start.bsp", {-464, -216, 8}, CONTENTS_SOLID},
    {"maps/start.bsp", {128, 0, 64}, CONTENTS_EMPTY},      {"maps/arena.bsp", {-480, 0, -64}, CONTENTS_WATER},
    {"maps/arena.bsp", {480, 0, -32}, CONTENTS_LAVA},      {"maps/arena.bsp", {0, 0, 440}, CONTENTS_SKY},
    {"maps/arena.bsp", {-384, -384, 100}, CONTENTS_SOLID}, {"maps/t_coll.bsp", {-384, 384, -32}, CONTENTS_LAVA},
    {"maps/t_coll.bsp", {0, 128, 64}, CONTENTS_SOLID},     {"maps/t_coll.bsp", {0, 0, 300}, CONTENTS_SKY},
    {"maps/t_phys.bsp", {192, -128, -64}, CONTENTS_WATER}, {"maps/t_v30.bsp", {224, 0, -48}, CONTENTS_WATER},
    {"maps/t_vis.bsp", {0, 0, 64}, CONTENTS_SOLID},        {"maps/t_vis.bsp", {0, 288, 64}, CONTENTS_EMPTY},
    {"maps/t_water.bsp", {-192, 0, -100}, CONTENTS_WATER},
};

TEST_F(GameDataTest, EveryMapLoadsQuietlyWithItsBoundsAndFloors)
{
    std::vector<std::string> maps = PackFiles("maps/", ".bsp");
    // Stops the test when the pack and the table differ in length, so no map can go unchecked
    // unnoticed.
    ASSERT_EQ(maps.size(), std::size(kMaps));
    for (const MapFacts& f : kMaps) {
        SCOPED_TRACE(f.name);
        // The capture has to exist before the load, because an empty text is the proof that the
        // loader printed no warning.
        PrintCapture capture;
        Model* m = Mod_LoadByName(f.name, true);
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(m->bspVersion, f.version);
        EXPECT_EQ(m->numSubmodels, f.submodels);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(m->mins[i], f.mins[i]);
            EXPECT_FLOAT_EQ(m->maxs[i], f.maxs[i]);
        }
        EXPECT_NE(strstr(m->entities, "\"player_start\""), nullptr);
        // Version 30 textures carry their palettes and go up as 32-bit images.
        if (f.version == 30) {
            for (int t = 0; t < m->numTextures; t++)
                EXPECT_NE(m->textures[t]->glTexture, 0) << m->textures[t]->name;
        }

        // The player stands in the open (in the water view, at the bottom of the pool) and on
        // the floor: hull 1 holds him 24 above it.
        const float* p = f.start;
        // Clip hulls are tested with the player's origin, and hull 1 reaches 24 below it. With the
        // floor at 0 the boundary is at z 24, so 25 must be empty and 23 solid. The exact height
        // is avoided because it lies on the plane.
        const float below[3] = {p[0], p[1], p[2] - 1}, above[3] = {p[0], p[1], p[2] + 1};
        const bool underwater = strcmp(f.name, "maps/t_water.bsp") == 0;
        EXPECT_EQ(Mod_PointInLeaf(p, m)->contents, underwater ? CONTENTS_WATER : CONTENTS_EMPTY);
        EXPECT_EQ(HullPointContents(m->hulls[1], m->hulls[1].firstClipNode, above), CONTENTS_EMPTY);
        EXPECT_EQ(HullPointContents(m->hulls[1], m->hulls[1].firstClipNode, below), CONTENTS_SOLID);
        // Hull 2 is for a larger box, so an empty result here also shows that the start has room
        // around it.
        EXPECT_EQ(HullPointContents(m->hulls[2], m->hulls[2].firstClipNode, above), CONTENTS_EMPTY);
        if (f.version == 30) {
            // Hull 3 reaches 6 below its origin, so over a floor at 0 the boundary is at z 6: 7 is
            // empty and 5 solid. These heights are absolute and hold because this map's start at
            // 24 means a floor at 0.
            const float hull3Floor[3] = {p[0], p[1], 5}, hull3Open[3] = {p[0], p[1], 7};
            EXPECT_EQ(HullPointContents(m->hulls[3], m->hulls[3].firstClipNode, hull3Open), CONTENTS_EMPTY);
            EXPECT_EQ(HullPointContents(m->hulls[3], m->hulls[3].firstClipNode, hull3Floor), CONTENTS_SOLID);
        }

        // Hull 0 and the render tree agree everywhere (points kept off the planes).
        int disagreements = 0;
        // The bounds and the steps are whole numbers, so the fractions stay with the points: from
        // -657 the x values run -656.63, -633.63 and so on, never on a plane at a whole
        // coordinate. The unequal steps keep the samples from lining up the same way on the three
        // axes.
        for (float x = m->mins[0] + 0.37f; x < m->maxs[0]; x += 23)
            for (float y = m->mins[1] + 0.41f; y < m->maxs[1]; y += 29)
                for (float z = m->mins[2] + 0.43f; z < m->maxs[2]; z += 19) {
                    const float q[3] = {x, y, z};
                    // Mismatches are counted, not reported one by one, so a broken tree gives one
                    // failure for the map instead of thousands.
                    disagreements += HullPointContents(m->hulls[0], m->hulls[0].firstClipNode, q) !=
                                     Mod_PointInLeaf(q, m)->contents;
                }
        EXPECT_EQ(disagreements, 0);
    }
    for (const PointFacts& pf : kPoints) {
        SCOPED_TRACE(testing::Message() << pf.map << " " << pf.point[0] << " " << pf.point[1] << " " << pf.point[2]);
        Model* m = Mod_LoadByName(pf.map, true);
        // This asks the render tree alone; the grid above is what ties hull 0 to the same answers.
        EXPECT_EQ(Mod_PointInLeaf(pf.point, m)->contents, pf.contents);
    }
}

TEST_F(GameDataTest, VisibilityOfTheTwoRoomsAndOfANovisMap)
{
    Model* m = Mod_LoadByName("maps/t_vis.bsp", true);
    const float west[3] = {-256, 0, 24}, east[3] = {256, 0, 24}, corridor[3] = {0, 288, 24};
    // Visibility rows are indexed by leaf number, which is the leaf's distance from the start of
    // the leaf array.
    int w = int(Mod_PointInLeaf(west, m) - m->leafs);
    int e = int(Mod_PointInLeaf(east, m) - m->leafs);
    int c = int(Mod_PointInLeaf(corridor, m) - m->leafs);
    const uint8_t* row = Mod_LeafVisibility(&m->leafs[w], m);
    EXPECT_TRUE(Sees(row, w));
    EXPECT_TRUE(Sees(row, c));
    // West sees the corridor but not the far room. Without this check a row with all its bits set
    // would pass.
    EXPECT_FALSE(Sees(row, e));

    Model* view = Mod_LoadByName("maps/t_view.bsp", true);
    // A map without visibility data must still yield a row that can be read, here with the bit for
    // leaf 1 set.
    EXPECT_EQ(view->visData, nullptr);
    const float inside[3] = {0, 0, 64};
    EXPECT_TRUE(Sees(Mod_LeafVisibility(Mod_PointInLeaf(inside, view), view), 1));
}

TEST_F(GameDataTest, InlineModelsCarryTheirOwnTrees)
{
    // Loading the world is what registers its inline models, so the lookups by "*1" and "*2" below
    // must come after it.
    Mod_LoadByName("maps/t_phys.bsp", true);
    Model* door = Mod_FindName("*1");
    EXPECT_EQ(door->needLoad, NL_PRESENT);
    EXPECT_FLOAT_EQ(door->mins[0], 387);
    EXPECT_FLOAT_EQ(door->maxs[2], 113);
    EXPECT_GT(door->numModelSurfaces, 0);
    // The door's mins x of 387 includes the loader's unit, so its face is at 388. A point at 380
    // is 8 outside it, which is empty for hull 0 but solid for hull 1, whose box reaches 16
    // sideways and so meets the door from 372 on. At 300 both are clear.
    const float inDoor[3] = {392, 0, 56}, nearDoor[3] = {380, 0, 56}, away[3] = {300, 0, 56};
    EXPECT_EQ(HullPointContents(door->hulls[0], door->hulls[0].firstClipNode, inDoor), CONTENTS_SOLID);
    EXPECT_EQ(HullPointContents(door->hulls[0], door->hulls[0].firstClipNode, nearDoor), CONTENTS_EMPTY);
    EXPECT_EQ(HullPointContents(door->hulls[1], door->hulls[1].firstClipNode, nearDoor), CONTENTS_SOLID);
    EXPECT_EQ(HullPointContents(door->hulls[1], door->hulls[1].firstClipNode, away), CONTENTS_EMPTY);
    EXPECT_STREQ(Mod_FindName("*2")->name, "*2");
    // The world and its two inline models, matching the 3 submodels in the table.
    EXPECT_EQ(Mod_NumKnown(), 3);
}

// A command list covers every triangle once, and its vertex entries are the pose length.
void ExpectCommandsCoverTheMesh(AliasModelHeader* h)
{
    std::vector<CommandRun> runs = ReadCommands(AliasModel_Commands(h));
    int tris = 0, verts = 0;
    for (const CommandRun& r : runs) {
        // A run is a strip or a fan, and fewer than three vertices would draw nothing.
        EXPECT_GE(r.st.size(), 3u);
        EXPECT_LE(r.st.size(), size_t(MAX_MESH_RUN));
        // A strip or fan of n vertices draws n - 2 triangles, so a run of 5 adds 3. The sum equals
        // the mesh's count when no triangle is dropped or drawn twice.
        tris += int(r.st.size()) - 2;
        verts += int(r.st.size());
        for (auto [s, t] : r.st) {
            // Both ends are excluded, since a coordinate of exactly 0 or 1 would lie on the skin's
            // border.
            EXPECT_GT(s, 0);
            EXPECT_LT(s, 1);
            EXPECT_GT(t, 0);
            EXPECT_LT(t, 1);
        }
    }
    EXPECT_EQ(tris, h->numTris);
    // A vertex used by two runs counts twice here, because a pose stores its vertices in command
    // order, repeats included.
    EXPECT_EQ(verts, h->poseVerts);
}

TEST_F(GameDataTest, EveryModelAndSpriteLoadsQuietly)
{
    std::vector<std::string> models = PackFiles("progs/", ".mdl");
    std::vector<std::string> sprites = PackFiles("progs/", ".spr");
    // Checked before the loops, which would pass without testing anything if the pack listing came
    // back empty.
    ASSERT_GE(models.size(), 40u);
    ASSERT_EQ(sprites.size(), 5u);
    for (const std::string& name : models) {
        SCOPED_TRACE(name);
        PrintCapture capture;
        Model* m = Mod_LoadByName(name.c_str(), true);
        EXPECT_EQ(capture.Text(), "");
        ASSERT_EQ(m->type, mod_alias);
        AliasModelHeader* h = Mod_Extradata(m);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->numFrames, m->numFrames);
        // A frame group holds several poses under one frame, so poses can outnumber frames but
        // never fall below them.
        EXPECT_GE(h->numPoses, h->numFrames);
        // Poses are numbered on through the frames, so the last frame's range has to end exactly
        // at the total.
        AliasFrameDesc* last = &AliasModel_Frames(h)[h->numFrames - 1];
        EXPECT_EQ(last->firstPose + last->numPoses, h->numPoses);
        ExpectCommandsCoverTheMesh(h);
        EXPECT_FLOAT_EQ(m->maxs[2], 16);
    }
    for (const std::string& name : sprites) {
        SCOPED_TRACE(name);
        PrintCapture capture;
        Model* m = Mod_LoadByName(name.c_str(), true);
        EXPECT_EQ(capture.Text(), "");
        EXPECT_EQ(m->type, mod_sprite);
        EXPECT_NE(m->cache.data, nullptr);
    }
}

TEST_F(GameDataTest, ThePlayerModelTheFlameAndTheExplosion)
{
    Model* player = Mod_LoadByName("progs/player.mdl", true);
    AliasModelHeader* h = Mod_Extradata(player);
    EXPECT_EQ(h->numFrames, 110);
    EXPECT_EQ(h->numSkins, 2);
    EXPECT_EQ(h->skinWidth, 128);
    AliasFrameDesc* frames = AliasModel_Frames(h);
    // Frame 102 is a group, so it has several poses and a time between them; frame 0 is a single
    // pose.
    EXPECT_GT(frames[102].numPoses, 1);
    EXPECT_GT(frames[102].interval, 0);
    EXPECT_EQ(frames[0].numPoses, 1);
    EXPECT_NE(frames[0].name[0], 0);
    // The skin group fills its slots cyclically; the single skin repeats its one number.
    EXPECT_EQ(h->skinTextures[0][0], h->skinTextures[0][2]);
    EXPECT_EQ(h->skinTextures[0][1], h->skinTextures[0][3]);
    // The group has two different images, so its four slots hold the first, second, first and
    // second texture numbers.
    EXPECT_NE(h->skinTextures[0][0], h->skinTextures[0][1]);
    EXPECT_EQ(h->skinTextures[1][0], h->skinTextures[1][3]);
    // A snapshot of the uploads up to this point, by identifier; if a name was uploaded twice, the
    // later flags stay.
    std::map<std::string, int> ids;
    for (const Upload& u : uploads)
        ids[u.identifier] = u.flags;
    // Grouped skins are named by skin and member index, a single skin by its skin index alone.
    EXPECT_EQ(ids.count("progs/player.mdl_0_0"), 1u);
    EXPECT_EQ(ids.count("progs/player.mdl_0_1"), 1u);
    EXPECT_EQ(ids.count("progs/player.mdl_1"), 1u);
    EXPECT_EQ(ids["progs/player.mdl_1"], TEXF_MIPMAP);

    Model* flame = Mod_LoadByName("progs/flame2.mdl", true);
    AliasModelHeader* fh = Mod_Extradata(flame);
    // More poses than frames shows that at least one of the flame's frames is a group.
    EXPECT_GT(fh->numPoses, fh->numFrames);

    Model* expl = Mod_LoadByName("progs/s_expl.spr", true);
    auto* sprite = static_cast<SpriteModel*>(expl->cache.data);
    ASSERT_EQ(sprite->numFrames, 1);
    // Type 1 marks a group: the sprite counts as one frame, and its three images are inside that
    // frame.
    ASSERT_EQ(sprite->frames[0].type, 1);
    SpriteGroup* g = sprite->frames[0].group;
    ASSERT_EQ(g->numFrames, 3);
    // The intervals are end times counted from the start of the cycle, not lengths: each image
    // shows for 0.1 and the cycle takes 0.3.
    EXPECT_FLOAT_EQ(g->intervals[0], 0.1f);
    EXPECT_FLOAT_EQ(g->intervals[1], 0.2f);
    EXPECT_FLOAT_EQ(g->intervals[2], 0.3f);
    EXPECT_FLOAT_EQ(expl->maxs[0], 12);
    // The snapshot was taken before the sprite was loaded, so the name is not in it. The loop
    // below therefore searches the live upload list.
    EXPECT_EQ(ids.count("progs/s_expl.spr_2"), 0u);
    bool groupImage = false;
    for (const Upload& u : uploads)
        groupImage |= u.identifier == "progs/s_expl.spr_2" && u.flags == (TEXF_MIPMAP | TEXF_ALPHA);
    EXPECT_TRUE(groupImage);

    Model* decal = Mod_LoadByName("progs/s_decal.spr", true);
    EXPECT_EQ(static_cast<SpriteModel*>(decal->cache.data)->type, SPR_ORIENTED);
}

TEST_F(GameDataTest, LightBelowPointReadsTheFaceUnderThePoint)
{
    // The model room: ambient 48 and one light of 300 at (0, 0, 128); the floor sample
    // under it, one unit above the floor, gets 48 + (300 - 127).
    Model* world = Mod_LoadByName("maps/t_view.bsp", true);
    // Style values are fixed point with 8 fraction bits: 256 leaves the light as it is, 512
    // doubles it.
    std::vector<int32_t> styles(256, 256);
    const float above[3] = {0, 0, 24};
    EXPECT_EQ(Mod_LightBelowPoint(world, above, styles.data()), 221);
    styles[0] = 264;
    // 221 * 264 is 58344, and the shift by 8 drops the fraction of 227.9 to give 227.
    EXPECT_EQ(Mod_LightBelowPoint(world, above, styles.data()), 221 * 264 >> 8);
    styles[0] = 0;
    EXPECT_EQ(Mod_LightBelowPoint(world, above, styles.data()), 0);
    styles[0] = 256;
    const float belowTheFloor[3] = {0, 0, -40};
    // The ray starts under the floor and meets no lit face, which gives 0. A map with no light
    // data, tested next, gives 255 instead, so the two cases stay apart.
    EXPECT_EQ(Mod_LightBelowPoint(world, belowTheFloor, styles.data()), 0);
    uint8_t* light = world->lightData;
    world->lightData = nullptr;
    EXPECT_EQ(Mod_LightBelowPoint(world, above, styles.data()), 255);
    // Puts the pointer back, so the model is left as it was loaded.
    world->lightData = light;

    // In the hall a style-1 light hangs over the pool: its style value counts there, and
    // the ray passes the water surface to the pool's floor.
    Model* hall = Mod_LoadByName("maps/start.bsp", true);
    const float pool[3] = {-384, 160, 40};
    // Only style 1 changes between the two readings, so any rise comes from the light over the
    // pool.
    styles[1] = 0;
    const int dark = Mod_LightBelowPoint(hall, pool, styles.data());
    styles[1] = 512;
    EXPECT_GT(Mod_LightBelowPoint(hall, pool, styles.data()), dark);
}

TEST_F(GameDataTest, LightBelowPointIsTheSameInBothLayoutsOfVersion30Lighting)
{
    // A scale a little off 256 makes the fraction dropped after scaling part of the comparison.
    std::vector<int32_t> styles(256, 264);
    std::vector<int> gl, soft;
    for (std::vector<int>* out : {&gl, &soft}) {
        // The kind must be set before the load, and the state cleared, so that the second pass
        // loads the map anew in its own layout and does not reuse the first one.
        variant.kind = out == &gl ? BuildKind::GL : BuildKind::Soft;
        Mod_ClearState();
        Model* world = Mod_LoadByName("maps/t_v30.bsp", true);
        // 17 by 9 points, 153 in each list, in the same order for both kinds.
        for (float x = -384; x <= 384; x += 48)
            for (float y = -192; y <= 192; y += 48) {
                const float p[3] = {x, y, 24};
                out->push_back(Mod_LightBelowPoint(world, p, styles.data()));
            }
    }
    EXPECT_EQ(gl, soft);
    // Two lists of zeros would also be equal, so at least one point has to be lit.
    EXPECT_GT(*std::max_element(soft.begin(), soft.end()), 0);
}

TEST_F(SoftGameDataTest, EveryModelLoadsInTheSoftwareLayout)
{
    for (const std::string& name : PackFiles("progs/", ".mdl")) {
        SCOPED_TRACE(name);
        PrintCapture capture;
        Model* m = Mod_LoadByName(name.c_str(), true);
        EXPECT_EQ(capture.Text(), "");
        SoftAliasHeader* h = Mod_SoftExtradata(m);
        SoftAliasModelDesc* desc = SoftAlias_Model(h);
        EXPECT_EQ(desc->numFrames, m->numFrames);
        EXPECT_EQ(noteVertexCount, desc->numVerts);
        auto* st = SoftAlias_At<AliasStVert>(h, h->stVertsOffset);
        // Texture coordinates are kept as 16.16 fixed point, and a whole texel has zero in the low
        // 16 bits.
        EXPECT_EQ(st[0].s & 0xFFFF, 0);
    }
    for (const std::string& name : PackFiles("progs/", ".spr")) {
        Model* m = Mod_LoadByName(name.c_str(), true);
        auto* sprite = static_cast<SpriteModel*>(m->cache.data);
        // Type 0 holds one image directly; otherwise the first member of the group stands for the
        // frame.
        SpriteFrame* f = sprite->frames[0].type == 0 ? sprite->frames[0].frame : sprite->frames[0].group->frames[0];
        EXPECT_NE(f->pixels, nullptr);
    }
    for (const MapFacts& f : kMaps) {
        SCOPED_TRACE(f.name);
        PrintCapture capture;
        Mod_LoadByName(f.name, true);
        EXPECT_EQ(capture.Text(), "");
    }
    // The software layout keeps its pixels in memory, so none of these loads may upload a texture.
    EXPECT_TRUE(uploads.empty());
}

// Walks the file and the loaded model side by side. The order of reads below is the order of the
// file: header, skins, texture coordinates, triangles, frames. Many reads sit inside the
// assertions and also move the walk along, so removing a check shifts what follows it.
TEST_F(SoftGameDataTest, AliasModelsKeepTheirFileContentsInTheSoftwareLayout)
{
    for (const std::string& name : PackFiles("progs/", ".mdl")) {
        SCOPED_TRACE(name);
        const Bytes file = FileBytes(name);
        SoftAliasHeader* h = Mod_SoftExtradata(Mod_LoadByName(name.c_str(), true));
        SoftAliasModelDesc* desc = SoftAlias_Model(h);
        // The description is the file header from the magic on, the size divided by 11.
        ASSERT_EQ(memcmp(desc, file.data(), 80), 0);
        // The size is the last header field, at bytes 80 to 83; reading it leaves the walk at 84,
        // on the first skin.
        FileWalk in{file, 80};
        EXPECT_FLOAT_EQ(desc->size, in.F() / 11);

        const size_t skinBytes = size_t(desc->skinWidth * desc->skinHeight);
        auto* skins = SoftAlias_At<SoftSkinDesc>(h, h->skinDescOffset);
        for (int i = 0; i < desc->numSkins; i++) {
            // Asserted because the type decides how many bytes follow, and a mismatch would make
            // the later comparisons meaningless.
            ASSERT_EQ(skins[i].type, in.I32());
            if (skins[i].type == 0) {
                EXPECT_EQ(memcmp(SoftAlias_At<uint8_t>(h, skins[i].skin), in.Take(skinBytes), skinBytes), 0);
                continue;
            }
            auto* group = SoftAlias_At<SoftSkinGroup>(h, skins[i].skin);
            ASSERT_EQ(group->numSkins, in.I32());
            // The file stores all the intervals of a group before its first image, so the two need
            // separate loops.
            for (int k = 0; k < group->numSkins; k++)
                EXPECT_EQ(SoftAlias_At<float>(h, group->intervalsOffset)[k], in.F());
            // The member descriptions lie directly behind the group header, while their skin
            // fields are offsets from the model's header.
            auto* members = reinterpret_cast<SoftSkinDesc*>(group + 1);
            for (int k = 0; k < group->numSkins; k++)
                EXPECT_EQ(memcmp(SoftAlias_At<uint8_t>(h, members[k].skin), in.Take(skinBytes), skinBytes), 0);
        }

        auto* st = SoftAlias_At<AliasStVert>(h, h->stVertsOffset);
        for (int i = 0; i < desc->numVerts; i++) {
            EXPECT_EQ(st[i].onSeam, in.I32());
            // A whole number in the file becomes 16.16 fixed point: 5 is stored as 327680.
            EXPECT_EQ(st[i].s, in.I32() << 16);
            EXPECT_EQ(st[i].t, in.I32() << 16);
        }
        auto* tris = SoftAlias_At<AliasTriangle>(h, h->trianglesOffset);
        ASSERT_EQ(memcmp(tris, in.Take(size_t(desc->numTris) * 16), size_t(desc->numTris) * 16), 0);

        const size_t poseBytes = size_t(desc->numVerts) * 4;
        for (int i = 0; i < desc->numFrames; i++) {
            AliasFrameSlot& slot = SoftAlias_Frames(h)[i];
            ASSERT_EQ(slot.type, in.I32());
            if (slot.type == 0) {
                // A frame header is 24 bytes: a 4-byte minimum, a 4-byte maximum and a 16-byte
                // name. The fourth byte of each corner is no coordinate and is left out of the
                // comparison.
                const uint8_t* fh = in.Take(24);
                EXPECT_EQ(memcmp(slot.bboxMin.v, fh, 3), 0);
                EXPECT_EQ(memcmp(slot.bboxMax.v, fh + 4, 3), 0);
                // The length is capped at 16, as the name in the file may fill its field without a
                // terminator.
                EXPECT_EQ(std::string(slot.name), std::string(reinterpret_cast<const char*>(fh + 8), strnlen(reinterpret_cast<const char*>(fh + 8), 16)));
                EXPECT_EQ(memcmp(SoftAlias_At<uint8_t>(h, slot.frame), in.Take(poseBytes), poseBytes), 0);
                continue;
            }
            auto* group = SoftAlias_At<SoftFrameGroup>(h, slot.frame);
            ASSERT_EQ(group->numFrames, in.I32());
            // Skips the group's own minimum and maximum, 4 bytes each.
            in.Take(8);
            for (int k = 0; k < group->numFrames; k++)
                EXPECT_EQ(SoftAlias_At<float>(h, group->intervalsOffset)[k], in.F());
            auto* members = reinterpret_cast<SoftGroupFrame*>(group + 1);
            for (int k = 0; k < group->numFrames; k++) {
                in.Take(24);
                EXPECT_EQ(memcmp(SoftAlias_At<uint8_t>(h, members[k].frame), in.Take(poseBytes), poseBytes), 0);
            }
        }
        // Ending exactly at the file's size shows that no part was missed or read twice.
        EXPECT_EQ(in.at, file.size());
    }
}

TEST_F(SoftGameDataTest, SpriteFramesKeepTheirPixelsAndEdges)
{
    for (const std::string& name : PackFiles("progs/", ".spr")) {
        SCOPED_TRACE(name);
        const Bytes file = FileBytes(name);
        auto* sprite = static_cast<SpriteModel*>(Mod_LoadByName(name.c_str(), true)->cache.data);
        FileWalk in{file, SPRITE_HEADER_SIZE};
        auto checkFrame = [&](const SpriteFrame* f) {
            // The four reads happen from left to right, which is the order in the file; reordering
            // the names would mix up the fields.
            const int x = in.I32(), y = in.I32(), w = in.I32(), h = in.I32();
            ASSERT_EQ(f->width, w);
            ASSERT_EQ(f->height, h);
            // The origin is the image's top left corner relative to the sprite's centre. An x of
            // -12 and y of 12 with a size of 24 by 24 give left -12, right 12, up 12 and down -12.
            EXPECT_FLOAT_EQ(f->up, float(y));
            EXPECT_FLOAT_EQ(f->down, float(y - h));
            EXPECT_FLOAT_EQ(f->left, float(x));
            EXPECT_FLOAT_EQ(f->right, float(x + w));
            EXPECT_EQ(memcmp(f->pixels, in.Take(size_t(w * h)), size_t(w * h)), 0);
        };
        for (int i = 0; i < sprite->numFrames; i++) {
            ASSERT_EQ(sprite->frames[i].type, in.I32());
            if (sprite->frames[i].type == 0) {
                checkFrame(sprite->frames[i].frame);
                continue;
            }
            const SpriteGroup* g = sprite->frames[i].group;
            ASSERT_EQ(g->numFrames, in.I32());
            // Steps over the group's intervals, 4 bytes each, to reach the first image.
            in.Take(size_t(g->numFrames) * 4);
            for (int k = 0; k < g->numFrames; k++)
                checkFrame(g->frames[k]);
        }
        EXPECT_EQ(in.at, file.size());
    }
}

TEST_F(SoftGameDataTest, MapTexturesAndLightingStayAsInTheFile)
{
    for (const MapFacts& facts : kMaps) {
        if (facts.version != BSP_VERSION)
            continue;
        SCOPED_TRACE(facts.name);
        const Bytes file = FileBytes(facts.name);
        Model* m = Mod_LoadByName(facts.name, true);

        // The file starts with a 4-byte version, then 8 bytes for each lump, offset before length.
        // Lump 2 would have its offset at 20 and its length at 24.
        const size_t lightAt = size_t(GetLE32(file, 4 + 8 * LUMP_LIGHTING));
        const int lightLength = GetLE32(file, 8 + 8 * LUMP_LIGHTING);
        ASSERT_EQ(m->lightDataSize, lightLength);
        EXPECT_EQ(memcmp(m->lightData, file.data() + lightAt, size_t(lightLength)), 0);

        const size_t lump = size_t(GetLE32(file, 4 + 8 * LUMP_TEXTURES));
        ASSERT_EQ(m->numTextures, GetLE32(file, lump));
        for (int i = 0; i < m->numTextures; i++) {
            // The texture lump holds a count and then one offset per texture, measured from the
            // start of the lump.
            const size_t record = lump + size_t(GetLE32(file, lump + 4 + 4 * size_t(i)));
            MipTexture* tx = m->textures[i];
            ASSERT_NE(tx, nullptr);
            for (int level = 0; level < MIP_LEVELS; level++) {
                // Each level halves both sides: a 64 by 32 texture has 16 by 8, or 128 bytes, at
                // level 2.
                const size_t bytes = size_t((tx->width >> level) * (tx->height >> level));
                // The level offsets follow the 16-byte name and the two sizes, hence 24, and are
                // measured from the texture's own record.
                const size_t at = record + size_t(GetLE32(file, record + 24 + 4 * size_t(level)));
                EXPECT_EQ(memcmp(MipTexture_Pixels(tx, level), file.data() + at, bytes), 0) << tx->name << " " << level;
            }
        }
    }
    EXPECT_TRUE(uploads.empty());
}

TEST_F(SoftGameDataTest, CutFilesAreRefusedWithAMessage)
{
    struct Kind {
        std::vector<std::string> names;
        void (*loader)(Model*, uint8_t*, int);
    };
    // The loaders are called directly on a shortened buffer, and the two maps cover both file
    // versions.
    const Kind kinds[] = {{PackFiles("progs/", ".mdl"), Mod_LoadAliasModel},
                          {PackFiles("progs/", ".spr"), Mod_LoadSpriteModel},
                          {{"maps/t_view.bsp", "maps/t_v30.bsp"}, Mod_LoadBrushModel}};
    // The level to which the hunk is returned before each attempt, because a refused load may
    // leave allocations behind.
    const int mark = Hunk_GetLowMark();
    for (const Kind& kind : kinds) {
        for (const std::string& name : kind.names) {
            SCOPED_TRACE(name);
            const Bytes file = FileBytes(name);
            // Cuts in steps that reach into every part of the file.
            const size_t step = std::max<size_t>(1, file.size() / 97);
            for (size_t length = 0; length < file.size(); length += step) {
                Bytes cut(file.begin(), file.begin() + long(length));
                // The known models are forgotten before the memory under them is released, and the
                // entry for "cut" is then made afresh.
                Mod_ClearState();
                Hunk_FreeToLowMark(mark);
                Model* m = Mod_FindName("cut");
                bool refused = false;
                // Either exception counts as a refusal; a loader that returns normally has
                // accepted a cut file and fails the check.
                try {
                    kind.loader(m, cut.data(), int(cut.size()));
                } catch (const FatalError&) {
                    refused = true;
                } catch (const HostAbort&) {
                    refused = true;
                }
                EXPECT_TRUE(refused) << length;
            }
        }
    }
}

} // namespace
