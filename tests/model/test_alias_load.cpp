// Alias models and sprites on hand-made files: strips and fans, reordered poses, skins and
// their background fill, the cache, the software layout, and the lying files.
#include "tests/model/model_fixtures.h"

#include "core/console.h"
#include "core/hoststate.h"
#include "model/mesh.h"
#include "tests/support/print_capture.h"

using namespace modeltest;

namespace {

// Each test builds a small model in memory, serializes it and loads the bytes through the real
// loader, then checks the header, the uploads or the exact error text. The GL fixtures look at
// drawing commands, reordered poses and textures; the Soft ones look at a block reached through
// offsets. Lying files start from a good model with a field or two changed, so the message shows
// which check caught them. This path is spelled out again in the expected messages and upload
// identifiers, which must change with it.
constexpr const char* kMdl = "progs/x.mdl";
constexpr const char* kSpr = "progs/s.spr";

class AliasTest : public ModelTest {
protected:
    // The header comes through Mod_Extradata, so it lies in the model's cache block and is gone
    // after Cache_Flush.
    AliasModelHeader* Load(const Mdl& m) { return Mod_Extradata(LoadBytes(kMdl, m.Serialize())); }
    // Gives the text of the load error, or "<loaded>" when the model is accepted.
    std::string Err(const Mdl& m) { return LoadError(kMdl, m.Serialize()); }
};

class SoftAliasTest : public AliasTest {
protected:
    // Chooses the software build for the whole fixture, which changes the layout, the limits and
    // some of the messages.
    BuildKind Kind() const override { return BuildKind::Soft; }
};

// Six vertices: a strip of four front triangles (0 1 2, 2 1 3, 2 3 4, 4 3 5) and one
// back-facing triangle on the seam vertex 0.
Mdl StripAndSeam()
{
    Mdl m;
    m.skinWidth = 16;
    m.skinHeight = 8;
    m.skins = {{{SolidSkin(16, 8, 0)}}};
    // Vertex i has s = i, so a texture coordinate tells which vertex a command came from. Vertex 0
    // alone is on the seam.
    for (int i = 0; i < 6; i++)
        m.st.push_back({i == 0 ? 1 : 0, i, i % 8});
    // The back-facing triangle sits in the middle of the list, so the strip has to be joined
    // across it and not just from neighbouring entries.
    m.tris = {{1, {0, 1, 2}}, {1, {2, 1, 3}}, {0, {0, 5, 4}}, {1, {2, 3, 4}}, {1, {4, 3, 5}}};
    // One single frame and one group of two make three poses, with bases 0, 10 and 20, so pose p
    // is offset by 10 * p.
    m.frames = {{{CountingPose(6)}}, {{CountingPose(6, 10), CountingPose(6, 20)}, {}, {0.25f, 0.5f}, true}};
    return m;
}

// Coordinates point at texel centres: St(7, 0, 8, 8) is (7.5 / 8, 0.5 / 8) = (0.9375, 0.0625).
// With skin sizes that are powers of two these are exact floats, so the tests can compare them
// with ==.
std::pair<float, float> St(int s, int t, int w, int h) { return {float((s + 0.5) / w), float((t + 0.5) / h)}; }

TEST_F(AliasTest, OneTriangleIsAFanOfThree)
{
    developer.string = "0";
    Cvar_RegisterVariable(&developer, nullptr);
    Cvar_Set("developer", "1");
    PrintCapture capture;
    AliasModelHeader* h = Load(OneTriangle());
    // Put back at once, so that later tests do not run with developer output on.
    Cvar_Set("developer", "0");
    // The 8 words are one count, three vertices of two floats each, and the closing zero: 1 + 3 *
    // 2 + 1.
    EXPECT_NE(capture.Text().find("  1 tri   3 vert   8 cmd\n"), std::string::npos) << capture.Text();

    std::vector<CommandRun> runs = ReadCommands(AliasModel_Commands(h));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].strip);
    EXPECT_EQ(runs[0].st, (std::vector<std::pair<float, float>>{St(0, 0, 8, 8), St(7, 0, 8, 8), St(0, 7, 8, 8)}));
    // The sign of the count tells the kinds apart: negative for a fan, positive for a strip. Words
    // 1 to 6 are the coordinates, and the zero in word 7 ends the list.
    EXPECT_EQ(AliasModel_Commands(h)[0], -3);
    EXPECT_EQ(AliasModel_Commands(h)[7], 0);
    EXPECT_EQ(h->poseVerts, 3);
    EXPECT_EQ(h->numPoses, 1);
}

TEST_F(AliasTest, StripsFansSeamAndReorderedPoses)
{
    Mdl m = StripAndSeam();
    AliasModelHeader* h = Load(m);
    std::vector<CommandRun> runs = ReadCommands(AliasModel_Commands(h));
    ASSERT_EQ(runs.size(), 2u);
    // The four front triangles make one strip 0 1 2 3 4 5 (their fans are shorter).
    EXPECT_TRUE(runs[0].strip);
    // Vertex 0 is on the seam, but these triangles face front, so it keeps s = 0 here.
    std::vector<std::pair<float, float>> strip;
    for (int i = 0; i < 6; i++)
        strip.push_back(St(i, i % 8, 16, 8));
    EXPECT_EQ(runs[0].st, strip);
    // The back triangle's seam vertex moves to the skin's back half.
    EXPECT_FALSE(runs[1].strip);
    // Half the skin width is added for the seam vertex only: 0 + 16 / 2 = 8. Vertices 5 and 4 are
    // off the seam and keep their own s.
    EXPECT_EQ(runs[1].st, (std::vector<std::pair<float, float>>{St(8, 0, 16, 8), St(5, 5, 16, 8), St(4, 4, 16, 8)}));

    // Poses follow the command order: 0 1 2 3 4 5, then 0 5 4.
    EXPECT_EQ(h->poseVerts, 9);
    // Poses are counted, not frames: one from the single frame and two from the group.
    EXPECT_EQ(h->numPoses, 3);
    const int order[9] = {0, 1, 2, 3, 4, 5, 0, 5, 4};
    TriVertex* poses = AliasModel_Poses(h);
    // A vertex used by two runs is stored twice, so each pose takes 6 + 3 = 9 entries. The last
    // entry of pose 2 is vertex 4 with base 20, which gives 24.
    for (int p = 0; p < 3; p++)
        for (int j = 0; j < 9; j++)
            EXPECT_EQ(poses[p * 9 + j].v[0], order[j] + 10 * p) << p << " " << j;
    // The normal index has to travel with its vertex when the poses are reordered.
    EXPECT_EQ(poses[9 + 1].lightNormalIndex, 1);

    AliasFrameDesc* frames = AliasModel_Frames(h);
    EXPECT_EQ(frames[0].numPoses, 1);
    EXPECT_STREQ(frames[0].name, "frame0");
    EXPECT_EQ(frames[0].bboxMax.v[2], 202);
    // A frame finds its poses by a start index: frame 0 uses pose 0, so the group starts at 1.
    EXPECT_EQ(frames[1].firstPose, 1);
    EXPECT_EQ(frames[1].numPoses, 2);
    // The group's intervals are 0.25 and 0.5; the frame keeps the first of them.
    EXPECT_FLOAT_EQ(frames[1].interval, 0.25f);
    EXPECT_EQ(frames[1].bboxMax.v[0], 255);
    // StripAndSeam sets none of these three header values, so they rest on the defaults of Mdl.
    EXPECT_FLOAT_EQ(h->size, 2);
    EXPECT_FLOAT_EQ(h->scale[2], 4);
    EXPECT_FLOAT_EQ(h->eyePosition[2], 20);
}

// Calls Mesh_BuildCommands directly, because the limits of a run and of the list are easier to
// reach without a model file. The last part sends the same overflow through the loader.
TEST_F(AliasTest, RunsStopAtTheirBufferAndTheListAtItsOwn)
{
    // A strip of 200 triangles over 202 vertices: runs hold 128 vertices at most.
    static AliasTriangle tris[MAX_ALIAS_TRIS];
    static AliasStVert st[MAX_ALIAS_VERTS];
    for (int i = 0; i < 202; i++)
        st[i] = {0, i % 16, 0};
    // Odd triangles swap their first two vertices, so all of them wind the same way: 0 1 2, then 2
    // 1 3, then 2 3 4. Without the swap every second triangle would face the other way.
    for (int i = 0; i < 200; i++)
        tris[i] = i & 1 ? AliasTriangle{1, {i + 1, i, i + 2}} : AliasTriangle{1, {i, i + 1, i + 2}};
    static MeshCommandList list;
    ASSERT_TRUE(Mesh_BuildCommands(tris, 200, st, 16, 16, &list));
    std::vector<CommandRun> runs = ReadCommands(list.commands);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].st.size(), size_t(MAX_MESH_RUN));
    // A run of n vertices draws n - 2 triangles. The first takes 128 vertices for 126 triangles,
    // and the other 74 need a second run of 76 vertices.
    EXPECT_EQ(runs[1].st.size() - 2 + runs[0].st.size() - 2, 200u);

    // 2048 triangles that join nothing need 7 words each: more than the list holds.
    for (int i = 0; i < MAX_ALIAS_TRIS; i++)
        tris[i] = {1, {0, 1, 2}};
    // The runs alone would take 2048 * 7 = 14336 words. The builder reports this by returning
    // false, and the loader turns that into the error checked below.
    EXPECT_FALSE(Mesh_BuildCommands(tris, MAX_ALIAS_TRIS, st, 16, 16, &list));
    Mdl m = OneTriangle();
    m.tris.assign(MAX_ALIAS_TRIS, {1, {0, 1, 2}});
    EXPECT_EQ(Err(m), "Mod_LoadAliasModel: model progs/x.mdl has too many commands");
}

TEST_F(AliasTest, SkinGroupsFillTheirSlotsCyclically)
{
    Mdl m = OneTriangle();
    // Image i is filled with the value i, so the first image of every group is all zeros. The
    // checks of the kept pixels at the end depend on that.
    auto images = [](int n) {
        std::vector<Bytes> v;
        for (int i = 0; i < n; i++)
            v.push_back(SolidSkin(8, 8, uint8_t(i)));
        return v;
    };
    // Several images make a group by themselves, but a group of one needs the flag. The last entry
    // is a plain skin.
    m.skins = {{images(2)}, {images(3)}, {images(5)}, {images(1), {}, true}, {{SolidSkin(8, 8, 0)}}};
    AliasModelHeader* h = Load(m);
    // Uploads are numbered in order from 1: skin 0 gets 1-2, skin 1 3-5, skin 2 6-10.
    const std::array<int, 4> expected[] = {{1, 2, 1, 2}, {3, 4, 5, 3}, {10, 7, 8, 9}, {11, 11, 11, 11}, {12, 12, 12, 12}};
    // Image i goes to slot i % 4. Two images repeat as 1 2 1 2, and with three the fourth slot
    // starts over. With five, the last image (texture 10) lands on slot 0 again and replaces
    // texture 6.
    for (int s = 0; s < 5; s++)
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(h->skinTextures[s][k], expected[s][size_t(k)]) << s << " " << k;
    // A group member is named by skin and image, a plain skin by its number alone. The groups take
    // 2 + 3 + 5 + 1 uploads, so the plain skin is uploads[11].
    EXPECT_EQ(uploads[0].identifier, "progs/x.mdl_0_0");
    EXPECT_EQ(uploads[4].identifier, "progs/x.mdl_1_2");
    EXPECT_EQ(uploads[11].identifier, "progs/x.mdl_4");
    EXPECT_EQ(uploads[11].flags, TEXF_MIPMAP);
    // The first image of each skin stays in the block for colour translation.
    EXPECT_EQ(AliasModel_SkinPixels(h, 1)[0], 0);
    EXPECT_EQ(AliasModel_SkinPixels(h, 2)[63], 0);
}

TEST_F(AliasTest, BackgroundFillTakesTheBorderColour)
{
    // The colour to replace is that of the top-left texel. In the first case texel 0 finds no
    // other colour beside it and becomes 0; texel 1 then sees that 0 on its left and 9 on its
    // right, and takes the 9.
    struct Case {
        int w, h;
        Bytes in, out;
    } cases[] = {
        {3, 1, {5, 5, 9}, {0, 9, 9}},              // right of the left neighbour wins
        {3, 1, {9, 5, 5}, {5, 5, 5}},              // the corner alone is the region
        {2, 2, {5, 5, 5, 5}, {0, 0, 0, 0}},        // nothing borders it
        {3, 1, {0, 5, 5}, {0, 5, 5}},              // index 0 and 255 are never filled
        {3, 1, {255, 5, 5}, {255, 5, 5}},
        {3, 2, {5, 7, 5, 5, 7, 5}, {7, 7, 5, 7, 7, 5}},  // the far side is not connected
    };
    // The fill works in place, so each case's input is overwritten and is itself compared with the
    // expected bytes.
    for (Case& c : cases) {
        Mod_FillSkinBackground(c.in.data(), c.w, c.h);
        EXPECT_EQ(c.in, c.out);
    }
    Mdl m = OneTriangle();
    // Two texels of 5 in a skin of 9. Here texel 0 has a 9 below it, so it becomes 9 and not 0 as
    // in the one-row case.
    m.skins = {{{Bytes{5, 5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                       9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}}}};
    AliasModelHeader* h = Load(m);
    // Both the uploaded image and the copy kept in the block must have been filled.
    EXPECT_EQ(uploads[0].pixels[0], 9);
    EXPECT_EQ(AliasModel_SkinPixels(h, 0)[1], 9);
}

TEST_F(AliasTest, TheCacheKeepsTheModelAndEvictionReloadsIt)
{
    Model* mod = LoadBytes(kMdl, OneTriangle().Serialize());
    void* first = mod->cache.data;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Mod_LoadModel(mod, true), mod);
    EXPECT_EQ(uploads.size(), 1u);  // not read again
    // Alias models survive a level change: the slot stays present and its cached data stays
    // usable.
    Mod_ResetAll();
    EXPECT_EQ(mod->needLoad, NL_PRESENT);
    Mod_MarkUsed(kMdl);

    Cache_Flush();
    EXPECT_EQ(mod->cache.data, nullptr);
    // Eviction takes the data and leaves the slot, so asking for the header reads the file again.
    // Pointers taken before the flush must not be used after it.
    AliasModelHeader* h = Mod_Extradata(mod);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->numTris, 1);
    EXPECT_EQ(uploads.size(), 2u);  // the skin is handed over again under its name
    EXPECT_EQ(uploads[1].identifier, "progs/x.mdl_0");

    Cache_Flush();
    // With the data evicted and the file gone there is nothing left to reload from, and
    // Mod_Extradata has no error return, so the failure is fatal.
    std::filesystem::remove(tmp.path / "zu1" / kMdl);
    EXPECT_EQ(FatalOf([&] { Mod_Extradata(mod); }), "Mod_LoadModel: progs/x.mdl not found");
}

// The lie is applied to a good one-triangle model, and the message must match the whole error,
// with its trailing newline where there is one.
struct AliasLie {
    const char* what;
    std::function<void(Mdl&)> lie;
    std::string message;
};

TEST_F(AliasTest, LyingModelsAreRefused)
{
    const std::string m = "Mod_LoadAliasModel: model progs/x.mdl ";
    // Most numbers sit just past a limit: 481 rows for 480, 2049 vertices for 2048, 33 skins for
    // 32, vertex index 3 with only 0 to 2 present. Setting numVerts, numTris, numFrames or
    // numSkins changes the header's count but not the data behind it, so those counts have to be
    // judged before they are used to read.
    const AliasLie cases[] = {
        {"version", [](Mdl& x) { x.version = 5; }, "Mod_LoadAliasModel: progs/x.mdl has wrong version number (5 should be 6)"},
        {"tall skin", [](Mdl& x) { x.skinHeight = 481; }, m + "has a skin taller than 480"},
        {"no skin width", [](Mdl& x) { x.skinWidth = 0; }, m + "has a skin of a bad size (0x8)"},
        {"wide skin", [](Mdl& x) { x.skinWidth = 1024; x.skinHeight = 400; }, m + "has a skin of a bad size (1024x400)"},
        {"no verts", [](Mdl& x) { x.numVerts = 0; }, m + "has no vertices"},
        {"many verts", [](Mdl& x) { x.numVerts = 2049; }, m + "has too many vertices"},
        {"no tris", [](Mdl& x) { x.numTris = 0; }, m + "has no triangles"},
        {"many tris", [](Mdl& x) { x.numTris = 2049; }, m + "has too many triangles"},
        {"no frames", [](Mdl& x) { x.numFrames = 0; }, "Mod_LoadAliasModel: Invalid # of frames: 0"},
        {"many frames", [](Mdl& x) { x.numFrames = 257; }, m + "has too many poses"},
        {"no skins", [](Mdl& x) { x.skins.clear(); }, "Mod_LoadAllSkins: Invalid # of skins: 0\n"},
        {"many skins", [](Mdl& x) { x.numSkins = 33; }, "Mod_LoadAllSkins: Invalid # of skins: 33\n"},
        {"empty skin group", [](Mdl& x) { x.skins[0] = {{}, {}, true}; }, m + "has a skin group of 0 images"},
        {"st outside", [](Mdl& x) { x.st[1].s = 8; }, m + "has texture coordinates outside its skin"},
        {"st negative", [](Mdl& x) { x.st[2].t = -1; }, m + "has texture coordinates outside its skin"},
        {"vertex index", [](Mdl& x) { x.tris[0].vertIndex[2] = 3; }, m + "has a bad vertex index"},
        {"negative index", [](Mdl& x) { x.tris[0].vertIndex[0] = -1; }, m + "has a bad vertex index"},
        {"normal index", [](Mdl& x) { x.frames[0].poses[0][1].lightNormalIndex = 162; }, m + "has a bad normal index"},
        {"frames past the end", [](Mdl& x) { x.numFrames = 2; }, m + "ends inside its frames"},
        {"empty frame group", [](Mdl& x) { x.frames[0] = {{}, {}, {}, true}; }, m + "has a frame group of 0 poses"},
        {"many poses", [](Mdl& x) { x.frames[0] = {std::vector<std::vector<TriVertex>>(257, CountingPose(3)), {}, {}, true}; },
         m + "has too many poses"},
    };
    for (const AliasLie& c : cases) {
        SCOPED_TRACE(c.what);
        Mdl x = OneTriangle();
        c.lie(x);
        EXPECT_EQ(Err(x), c.message);
    }
    // The header is 84 bytes, and the one skin takes 68: a 4-byte type and 64 texels. The cuts
    // fall 50 bytes into the header, 32 into the texels, and 20 into the 36 bytes of texture
    // coordinates.
    const std::pair<size_t, const char*> cuts[] = {{50, "header"}, {84 + 4 + 32, "skins"}, {84 + 68 + 20, "texture coordinates"}};
    for (auto [length, part] : cuts) {
        Bytes cut = OneTriangle().Serialize();
        cut.resize(length);
        EXPECT_EQ(LoadError(kMdl, cut), m + "ends inside its " + part);
    }
}

TEST_F(SoftAliasTest, SoftwareLayoutKeepsSkinsCoordinatesAndGroups)
{
    Mdl m = StripAndSeam();
    m.skins.push_back({{SolidSkin(16, 8, 3), SolidSkin(16, 8, 4)}, {0.5f, 1.0f}});
    SoftAliasHeader* h = Mod_SoftExtradata(LoadBytes(kMdl, m.Serialize()));
    EXPECT_TRUE(uploads.empty());
    EXPECT_EQ(noteVertexCount, 6);
    SoftAliasModelDesc* desc = SoftAlias_Model(h);
    EXPECT_EQ(memcmp(&desc->ident, "ZUPO", 4), 0);
    EXPECT_EQ(desc->numTris, 5);
    EXPECT_FLOAT_EQ(desc->size, 2);

    auto* st = SoftAlias_At<AliasStVert>(h, h->stVertsOffset);
    // Coordinates are stored as 16.16 fixed point, so 5 becomes 327680.
    EXPECT_EQ(st[5].s, 5 << 16);
    // The seam flag is kept in this layout, whereas the GL commands have the seam shift already
    // worked in.
    EXPECT_EQ(st[0].onSeam, 1);
    auto* tris = SoftAlias_At<AliasTriangle>(h, h->trianglesOffset);
    EXPECT_EQ(tris[2].facesFront, 0);
    EXPECT_EQ(tris[4].vertIndex[2], 5);

    auto* skins = SoftAlias_At<SoftSkinDesc>(h, h->skinDescOffset);
    EXPECT_EQ(skins[0].type, 0);
    EXPECT_EQ(SoftAlias_At<uint8_t>(h, skins[0].skin)[127], 0);
    ASSERT_EQ(skins[1].type, 1);
    auto* group = SoftAlias_At<SoftSkinGroup>(h, skins[1].skin);
    EXPECT_EQ(group->numSkins, 2);
    EXPECT_FLOAT_EQ(SoftAlias_At<float>(h, group->intervalsOffset)[1], 1.0f);
    // The members' descriptors follow directly after the group record, and each holds an offset
    // from the start of the block to its own pixels.
    auto* members = reinterpret_cast<SoftSkinDesc*>(group + 1);
    EXPECT_EQ(SoftAlias_At<uint8_t>(h, members[1].skin)[0], 4);

    AliasFrameSlot* frames = SoftAlias_Frames(h);
    EXPECT_EQ(frames[0].type, 0);
    EXPECT_STREQ(frames[0].name, "frame0");
    EXPECT_EQ(SoftAlias_At<TriVertex>(h, frames[0].frame)[4].v[1], 8);
    ASSERT_EQ(frames[1].type, 1);
    auto* fg = SoftAlias_At<SoftFrameGroup>(h, frames[1].frame);
    EXPECT_EQ(fg->numFrames, 2);
    EXPECT_FLOAT_EQ(SoftAlias_At<float>(h, fg->intervalsOffset)[0], 0.25f);
    // Group frames are laid out like skin groups, with their descriptors right behind the record.
    // The second pose has base 20.
    auto* sub = reinterpret_cast<SoftGroupFrame*>(fg + 1);
    EXPECT_EQ(SoftAlias_At<TriVertex>(h, sub[1].frame)[0].v[0], 20);
    EXPECT_EQ(sub[0].bboxMax.v[1], 201);
}

TEST_F(SoftAliasTest, SoftwareLimits)
{
    const std::string m = "Mod_LoadAliasModel: model progs/x.mdl ";
    Mdl wide = OneTriangle();
    // The skin is rebuilt at each new width so that the file stays consistent and only the width
    // rule can refuse it: 18 fails, 20 passes.
    wide.skinWidth = 18;
    wide.skins = {{{SolidSkin(18, 8, 0)}}};
    EXPECT_EQ(Err(wide), "Mod_LoadAliasModel: skinwidth not multiple of 4");
    wide.skinWidth = 20;
    wide.skins = {{{SolidSkin(20, 8, 0)}}};
    EXPECT_EQ(Err(wide), "<loaded>");

    Mdl many = OneTriangle();
    // Texture coordinates and poses grow together, since both hold one entry a vertex. The limit
    // itself loads, and one vertex more is refused.
    many.st.assign(MAX_ALIAS_VERTS_SOFT, {0, 1, 1});
    many.frames = {{{CountingPose(MAX_ALIAS_VERTS_SOFT)}}};
    EXPECT_EQ(Err(many), "<loaded>");
    many.st.push_back({0, 1, 1});
    many.frames = {{{CountingPose(MAX_ALIAS_VERTS_SOFT + 1)}}};
    EXPECT_EQ(Err(many), m + "has too many vertices");

    Mdl skinGroup = OneTriangle();
    // Every interval is checked, not only the first: here the second is zero, and in the frame
    // group below the first is negative.
    skinGroup.skins = {{{SolidSkin(8, 8, 0), SolidSkin(8, 8, 1)}, {0.5f, 0}}};
    EXPECT_EQ(Err(skinGroup), "Mod_LoadAliasSkinGroup: interval<=0");
    Mdl frameGroup = OneTriangle();
    frameGroup.frames = {{{CountingPose(3), CountingPose(3)}, {}, {-1.0f, 1.0f}, true}};
    EXPECT_EQ(Err(frameGroup), "Mod_LoadAliasGroup: interval<=0");
    Mdl noFrames = OneTriangle();
    noFrames.numFrames = 0;
    EXPECT_EQ(Err(noFrames), "Mod_LoadAliasModel: Invalid # of frames: 0\n");
    Mdl lyingTris = OneTriangle();
    // At 16 bytes a triangle this count makes 2^32 bytes, which would wrap to 0 in 32 bits. The
    // error shows that the length test still sees it as too long.
    lyingTris.numTris = 1 << 28;
    EXPECT_EQ(Err(lyingTris), m + "ends inside its triangles");
    Mdl badNormal = OneTriangle();
    badNormal.frames[0].poses[0][0].lightNormalIndex = 200;
    EXPECT_EQ(Err(badNormal), m + "has a bad normal index");
}

class SpriteTest : public ModelTest {
protected:
    // The sprite is taken straight from cache.data, without the Mod_Extradata call that alias
    // models go through.
    SpriteModel* Load(const Spr& s) { return static_cast<SpriteModel*>(LoadBytes(kSpr, s.Serialize())->cache.data); }
    std::string Err(const Spr& s) { return LoadError(kSpr, s.Serialize()); }
};

class SoftSpriteTest : public SpriteTest {
protected:
    BuildKind Kind() const override { return BuildKind::Soft; }
};

TEST_F(SpriteTest, FramesGroupsBoundsAndTextures)
{
    Spr s;
    s.width = 31;
    s.height = 20;
    s.type = SPR_ORIENTED;
    // An image is given as origin x, origin y, width and height. The second frame is a group of
    // three, with one interval for each image.
    s.frames = {{{{-2, 3, 4, 5}}}, {{{0, 0, 2, 2}, {1, 1, 3, 3}, {0, 0, 1, 1}}, {0.1f, 0.2f, 0.3f}, true}};
    SpriteModel* sprite = Load(s);
    Model* m = Mod_FindName(kSpr);
    EXPECT_EQ(m->type, mod_sprite);
    EXPECT_EQ(m->numFrames, 2);
    // Half of each size is an integer division: 31 / 2 = 15, so the box runs from -15 to 15 and
    // not 15.5.
    EXPECT_FLOAT_EQ(m->mins[0], -15);
    EXPECT_FLOAT_EQ(m->maxs[1], 15);
    EXPECT_FLOAT_EQ(m->mins[2], -10);
    EXPECT_EQ(sprite->type, SPR_ORIENTED);
    EXPECT_EQ(sprite->maxWidth, 31);

    SpriteFrame* f = sprite->frames[0].frame;
    // The edges come from origin and size: up is 3, down is 3 - 5 = -2, left is -2 and right is -2
    // + 4 = 2.
    EXPECT_FLOAT_EQ(f->up, 3);
    EXPECT_FLOAT_EQ(f->down, -2);
    EXPECT_FLOAT_EQ(f->left, -2);
    EXPECT_FLOAT_EQ(f->right, 2);
    EXPECT_EQ(f->pixels, nullptr);
    SpriteGroup* g = sprite->frames[1].group;
    ASSERT_EQ(g->numFrames, 3);
    EXPECT_FLOAT_EQ(g->intervals[2], 0.3f);
    EXPECT_EQ(g->frames[1]->width, 3);

    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[0].identifier, "progs/s.spr_0");
    // Group members are numbered as frame * 100 + member, so the third image of frame 1 is 102.
    EXPECT_EQ(uploads[1].identifier, "progs/s.spr_100");
    EXPECT_EQ(uploads[3].identifier, "progs/s.spr_102");
    EXPECT_EQ(uploads[3].flags, TEXF_MIPMAP | TEXF_ALPHA);
    EXPECT_EQ(g->frames[2]->texture, 4);

    // Sprites live on the hunk: a new level reads them again.
    Mod_ResetAll();
    EXPECT_EQ(m->needLoad, NL_NEEDS_LOADED);
}

TEST_F(SpriteTest, OriginsAtTheEndsOfTheirRange)
{
    // Found by the sprite fuzz target: the frame's edges overflowed.
    Spr s;
    s.frames = {{{{INT32_MAX - 3, INT32_MIN + 16, 8, 32}}}};
    SpriteFrame* f = Load(s)->frames[0].frame;
    // Down is the y origin less the height: INT32_MIN + 16 - 32. Floats near 2^31 are 128 or more
    // apart, so this check catches a wrapped sign and not an error of a few units.
    EXPECT_FLOAT_EQ(f->down, float(int64_t(INT32_MIN) - 16));
    EXPECT_FLOAT_EQ(f->right, float(int64_t(INT32_MAX) + 5));
}

TEST_F(SpriteTest, LyingSpritesAreRefused)
{
    const struct {
        const char* what;
        std::function<void(Spr&)> lie;
        std::string message;
    } cases[] = {
        {"version", [](Spr& s) { s.version = 2; }, "progs/s.spr has wrong version number (2 should be 1)"},
        {"no frames", [](Spr& s) { s.numFrames = 0; }, "Mod_LoadSpriteModel: Invalid # of frames: 0\n"},
        {"frames past the end", [](Spr& s) { s.numFrames = 1000; }, "Mod_LoadSpriteModel: model progs/s.spr ends inside its frames"},
        {"zero width", [](Spr& s) { s.frames[0].images[0].width = 0; }, "Mod_LoadSpriteFrame: progs/s.spr has a frame of a bad size (0x4)"},
        {"pixels past the end", [](Spr& s) { s.frames[0].images[0].pixels = Bytes(16, 7); s.frames[0].images[0].height = 400; },
         "Mod_LoadSpriteFrame: progs/s.spr has a frame of a bad size (4x400)"},
        {"huge frame", [](Spr& s) { s.frames[0].images[0].pixels = Bytes(16, 7); s.frames[0].images[0].width = 1 << 20; s.frames[0].images[0].height = 1 << 20; },
         "Mod_LoadSpriteFrame: progs/s.spr has a frame of a bad size (1048576x1048576)"},
        {"interval", [](Spr& s) { s.frames[0] = {{{}, {}}, {0.1f, 0.0f}, true}; }, "Mod_LoadSpriteGroup: interval<=0"},
        {"empty group", [](Spr& s) { s.frames.push_back({{}, {}, true}); }, "Mod_LoadSpriteGroup: progs/s.spr has a group of 0 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Spr s;
        // One frame with one default image, which the messages below show to be 4 by 4. Cases that
        // lie about a large size set 16 pixels outright, so the data does not grow with the claim.
        s.frames = {{{{}}}};
        c.lie(s);
        EXPECT_EQ(Err(s), c.message);
    }
}

TEST_F(SoftSpriteTest, SoftwareFramesKeepTheirPixels)
{
    Spr s;
    // The value 255 is among the pixels, to show that the software build stores indices unchanged.
    SprImage image{0, 0, 2, 2, {1, 2, 3, 255}};
    s.frames = {{{image}}};
    SpriteModel* sprite = Load(s);
    EXPECT_TRUE(uploads.empty());
    ASSERT_NE(sprite->frames[0].frame->pixels, nullptr);
    EXPECT_EQ(Bytes(sprite->frames[0].frame->pixels, sprite->frames[0].frame->pixels + 4), image.pixels);
    // The software build drops sprites from their slots at a new level.
    Mod_ResetAll();
    EXPECT_EQ(Mod_FindName(kSpr)->cache.data, nullptr);
    EXPECT_EQ(Mod_FindName(kSpr)->needLoad, NL_UNREFERENCED);
}

} // namespace
