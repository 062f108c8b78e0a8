// Small writers of BSP maps, alias models and sprites, and the loader's test environment.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/variant.h"
#include "model/model.h"
#include "tests/support/archive_writers.h"
#include "tests/support/fatal.h"

namespace modeltest {

// ---- byte writing ----
struct Writer {
    // The bytes written so far. The write methods append here and return the writer, so calls
    // chain in file order.
    Bytes b;
    Writer& I32(int32_t v)
    {
        AppendLE32(b, v);
        return *this;
    }
    // Takes 32 bits and keeps the low 16, low byte first, so signed child numbers and unsigned
    // indices go through the same call: -2 becomes FE FF.
    Writer& I16(int32_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(uint32_t(v) >> 8));
        return *this;
    }
    Writer& U8(int v)
    {
        b.push_back(uint8_t(v));
        return *this;
    }
    // Copies the float's bits into an integer unchanged, so the value takes the same little-endian
    // path as I32.
    Writer& F(float f)
    {
        int32_t v;
        memcpy(&v, &f, 4);
        return I32(v);
    }
    // Pads a short name with zeros to the field's width. A name as long as the field or longer is
    // cut there and gets no terminating zero.
    Writer& Name(const std::string& s, size_t field)
    {
        for (size_t i = 0; i < field; i++)
            b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    Writer& Raw(const Bytes& bytes)
    {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
};

// Overwrites two bytes in place, low byte first. at() throws on an offset past the end, so a wrong
// field offset fails the test instead of corrupting memory.
inline void PutLE16(Bytes& b, size_t at, int32_t v)
{
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(uint32_t(v) >> 8);
}
inline void PutFloat(Bytes& b, size_t at, float f)
{
    int32_t v;
    memcpy(&v, &f, 4);
    PutLE32(b, at, v);
}

// ---- BSP maps ----
// Record sizes and field offsets of the lumps a test corrupts.
constexpr int kNodeSize = 24, kLeafSize = 28, kFaceSize = 20, kClipSize = 8, kModelSize = 64, kTexinfoSize = 40;

// A map held as separate lumps, so a test can alter or replace one and let Serialize work out the
// offsets again.
struct Bsp {
    int32_t version = 29;
    std::array<Bytes, BSP_NUM_LUMPS> lumps;

    // Writes the version and one (offset, length) pair per lump, then the lumps in the same order.
    // Offsets are right only while BSP_HEADER_SIZE equals the bytes of that version and table.
    Bytes Serialize() const
    {
        Writer w;
        w.I32(version);
        int32_t at = BSP_HEADER_SIZE;
        for (const Bytes& l : lumps) {
            w.I32(at).I32(int32_t(l.size()));
            // Advances by the length rounded up to 4 while the table keeps the true length: a
            // 5-byte lump is listed as 5 and moves the next offset by 8. The padding loop below
            // must round the same way.
            at += int32_t((l.size() + 3) & ~size_t(3));
        }
        for (const Bytes& l : lumps) {
            w.Raw(l);
            while (w.b.size() % 4)
                w.U8(0);
        }
        return w.b;
    }
};

// One texture of a texture lump; an empty name leaves a hole (-1).
struct TexSpec {
    std::string name;
    int width = 64, height = 64;
    Bytes pixels;  // level 0; empty: a pattern below the fullbright range
    // Read for version 30 only; a version 29 record carries its pixels whatever this says.
    bool withPixels = true;
};

// Given pixels are returned as they are and must cover width * height, since TextureRecord indexes
// them by those sizes. The pattern is an 8-pixel checkerboard of 16..23 and 48..55: x = 9, y = 0
// gives 16 + 32 + 1 = 49.
inline Bytes TexturePixels(const TexSpec& t)
{
    if (!t.pixels.empty())
        return t.pixels;
    Bytes p(size_t(t.width * t.height));
    for (int y = 0; y < t.height; y++)
        for (int x = 0; x < t.width; x++)
            p[size_t(y * t.width + x)] = uint8_t(16 + ((x / 8 + y / 8) & 1) * 32 + (x & 7));
    return p;
}

inline Bytes TextureRecord(const TexSpec& t, int version)
{
    Bytes level0 = TexturePixels(t);
    if (version == 30) {
        Bytes palette(768);
        // A grey ramp: bytes 3n, 3n + 1 and 3n + 2 are all n, so a colour's index can be read
        // straight from its RGB value.
        for (int i = 0; i < 768; i++)
            palette[size_t(i)] = uint8_t(i / 3);
        return BuildMipTex(t.name, t.width, t.height, level0, palette, t.withPixels);
    }
    Writer w;
    w.Name(t.name, 16).I32(t.width).I32(t.height);
    // Level offsets count from the start of the record. For 64 x 64 the second level lies 4096
    // bytes after the first and the third 1024 after that.
    int32_t at = BSP_MIPTEX_HEADER_SIZE;
    for (int i = 0; i < MIP_LEVELS; i++) {
        w.I32(at);
        at += (t.width >> i) * (t.height >> i);
    }
    for (int i = 0; i < MIP_LEVELS; i++)
        for (int y = 0; y < (t.height >> i); y++)
            for (int x = 0; x < (t.width >> i); x++)
                w.U8(level0[size_t((y << i) * t.width + (x << i))]);
    return w.b;
}

inline Bytes TextureLump(const std::vector<TexSpec>& textures, int version = 29)
{
    Writer w;
    w.I32(int32_t(textures.size()));
    std::vector<Bytes> records;
    // The first record follows the count and one offset per texture, holes included: with three
    // textures it starts at byte 16. Offsets count from the start of the lump.
    int32_t at = 4 + 4 * int32_t(textures.size());
    for (const TexSpec& t : textures) {
        // A hole takes a slot in the table but adds no record and does not move the offset, so
        // later textures keep their index.
        if (t.name.empty()) {
            w.I32(-1);
            continue;
        }
        records.push_back(TextureRecord(t, version));
        w.I32(at);
        at += int32_t(records.back().size());
    }
    for (const Bytes& r : records)
        w.Raw(r);
    return w.b;
}

// The room of the generator recipe: interior x, y in -128..128, z in -64..128, six walls
// (render nodes 0..5 on planes 0..5), leaf 0 solid outside and leaf 1 the room, and the
// clip chains of hulls 1, 2 (and 3 for version 30) on their shifted planes.
inline Bsp BoxRoom(int version = 29)
{
    Bsp bsp;
    bsp.version = version;
    const float lo[3] = {-128, -128, -64}, hi[3] = {128, 128, 128};
    const float hullMins[4][3] = {{0, 0, 0}, {-16, -16, -24}, {-32, -32, -24}, {-16, -16, -6}};
    const float hullMaxs[4][3] = {{0, 0, 0}, {16, 16, 32}, {32, 32, 64}, {16, 16, 30}};
    const int hulls = version == 30 ? 4 : 3;

    Writer planes;
    // Six planes per hull in the order x min, x max, y min, y max, z min, z max, so plane k of
    // hull h is number 6 * h + k. The clip nodes below rely on that.
    for (int h = 0; h < hulls; h++)
        for (int k = 0; k < 6; k++) {
            int axis = k / 2;
            bool max = k & 1;
            // Walls move inward by the hull's box, so that a box can be tested as a point. For
            // hull 1, x max is 128 - 16 = 112 and z min is -64 + 24 = -40. Hull 0 has no size and
            // keeps the room's own walls.
            float dist = max ? hi[axis] - hullMaxs[h][axis] : lo[axis] - hullMins[h][axis];
            for (int j = 0; j < 3; j++)
                planes.F(j == axis ? 1.0f : 0.0f);
            planes.F(dist).I32(axis);
        }
    bsp.lumps[LUMP_PLANES] = planes.b;

    Writer verts;
    // The bits of a vertex number choose its corner: bit 0 for x, bit 1 for y, bit 2 for z, set
    // meaning the high side. The face corners below are built from the same bits.
    for (int i = 0; i < 8; i++)
        verts.F(i & 1 ? hi[0] : lo[0]).F(i & 2 ? hi[1] : lo[1]).F(i & 4 ? hi[2] : lo[2]);
    bsp.lumps[LUMP_VERTEXES] = verts.b;

    // Per face its four corners, wound clockwise seen from inside the room.
    Writer edges, surfedges, faces, texinfo, light, marks;
    // Edge 0 is a filler. A surfedge's sign gives the edge's direction and zero has no sign, so
    // real edges start at 1.
    edges.I16(0).I16(0);
    int lightOffset = 0;
    for (int k = 0; k < 6; k++) {
        int axis = k / 2;
        bool max = k & 1;
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        std::array<int, 4> corners;
        const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // Fixes the wall's own axis bit and runs the other two round the square. For k = 1 (x max)
        // the corners are 1, 3, 7, 5; for k = 0 they start as 0, 2, 6, 4 and the swap makes them
        // 0, 4, 6, 2.
        for (int c = 0; c < 4; c++)
            corners[size_t(c)] = (max ? 1 << axis : 0) | (order[c][0] << u) | (order[c][1] << v);
        // Facing into the room is +axis on the min wall; (u, v, axis) is right-handed, so
        // this order is counter-clockwise seen from +axis: flip it there.
        if (!max)
            std::swap(corners[1], corners[3]);
        // Faces share no edges: face k owns edges 1 + 4k to 4 + 4k, all used forwards, so its
        // surfedges start at 4k.
        for (int c = 0; c < 4; c++) {
            edges.I16(corners[size_t(c)]).I16(corners[size_t((c + 1) % 4)]);
            surfedges.I32(1 + 4 * k + c);
        }
        int texinfoIndex = axis;
        // Extents in texture units: 256 across, and 192 for the height of a side wall, from -64 to
        // 128. They must agree with the texinfo vectors below, or the light sample counts no
        // longer fit the faces.
        const int sExtent = 256, tExtent = axis == 2 ? 256 : 192;
        // All planes point along the positive axis, so a max wall, whose room lies behind its
        // plane, sets side to 1. Only the first light style is used; 255 marks the other three
        // slots empty.
        faces.I16(k).I16(max ? 1 : 0).I32(4 * k).I16(4).I16(texinfoIndex).U8(0).U8(255).U8(255).U8(255).I32(lightOffset);
        // One sample every 16 units, both ends included: 17 * 13 = 221 for a side wall and 17 * 17
        // = 289 for floor or ceiling.
        int samples = (sExtent / 16 + 1) * (tExtent / 16 + 1);
        // Sample values stay within 64..199. Version 30 stores three bytes per sample, each 40
        // further on before wrapping: sample 0 is 64, 104, 144. The light offset is in bytes and
        // so grows three times as fast.
        for (int i = 0; i < samples; i++)
            for (int c = 0; c < (version == 30 ? 3 : 1); c++)
                light.U8(64 + (i * 7 + c * 40) % 136);
        lightOffset += samples * (version == 30 ? 3 : 1);
        marks.I16(k);
    }
    // x walls, y walls, floor and ceiling.
    const float tex[3][2][4] = {{{0, 1, 0, 0}, {0, 0, -1, 0}}, {{1, 0, 0, 0}, {0, 0, -1, 0}}, {{1, 0, 0, 0}, {0, -1, 0, 0}}};
    // One texinfo per axis, shared by the two facing walls, which is why a face's texinfo index is
    // its axis. All use texture 0 with no flags.
    for (const auto& t : tex) {
        for (const auto& axisVec : t)
            for (float f : axisVec)
                texinfo.F(f);
        texinfo.I32(0).I32(0);
    }
    bsp.lumps[LUMP_EDGES] = edges.b;
    bsp.lumps[LUMP_SURFEDGES] = surfedges.b;
    bsp.lumps[LUMP_FACES] = faces.b;
    bsp.lumps[LUMP_TEXINFO] = texinfo.b;
    bsp.lumps[LUMP_LIGHTING] = light.b;
    bsp.lumps[LUMP_MARKSURFACES] = marks.b;

    Writer nodes;
    // A chain with one wall per node: the outer side ends in leaf 0, written as -1, and the inner
    // side goes on to the next node. The inner side is child 0, in front, for a min wall and child
    // 1 for a max wall.
    for (int k = 0; k < 6; k++) {
        bool max = k & 1;
        int next = k < 5 ? k + 1 : -2;  // the last inside child is leaf 1
        int c0 = max ? -1 : next, c1 = max ? next : -1;
        nodes.I32(k).I16(c0).I16(c1);
        for (float f : lo)
            nodes.I16(int(f));
        for (float f : hi)
            nodes.I16(int(f));
        nodes.I16(k).I16(1);
    }
    bsp.lumps[LUMP_NODES] = nodes.b;

    Writer clips;
    // The same chain for hulls 1 and up, ending in contents values instead of leaf numbers. Nodes
    // are numbered from the start of this lump, so hull h begins at 6 * (h - 1), while its planes
    // begin at 6 * h because hull 0's come first.
    for (int h = 1; h < hulls; h++)
        for (int k = 0; k < 6; k++) {
            bool max = k & 1;
            int index = 6 * (h - 1) + k;
            int next = k < 5 ? index + 1 : CONTENTS_EMPTY;
            clips.I32(6 * h + k);
            clips.I16(max ? CONTENTS_SOLID : next).I16(max ? next : CONTENTS_SOLID);
        }
    bsp.lumps[LUMP_CLIPNODES] = clips.b;

    Writer leafs;
    // The solid leaf has no visibility data (-1), no bounds and no faces.
    leafs.I32(CONTENTS_SOLID).I32(-1);
    for (int i = 0; i < 6; i++)
        leafs.I16(0);
    leafs.I16(0).I16(0).I32(0);
    leafs.I32(CONTENTS_EMPTY).I32(0);
    for (float f : lo)
        leafs.I16(int(f));
    for (float f : hi)
        leafs.I16(int(f));
    // Lists all six marked faces. The four ambient levels differ, so a mixed-up order shows.
    leafs.I16(0).I16(6).U8(1).U8(2).U8(3).U8(4);
    bsp.lumps[LUMP_LEAFS] = leafs.b;
    // Visibility rows leave out leaf 0, so bit 0 stands for leaf 1: the room sees itself.
    bsp.lumps[LUMP_VISIBILITY] = {0x01};

    Writer models;
    for (float f : lo)
        models.F(f);
    for (float f : hi)
        models.F(f);
    models.F(0).F(0).F(0);
    // The first node of each hull: 0 in the render nodes, then 0, 6 and, for version 30, 12 in the
    // clip nodes. These must follow the six-node chains above.
    models.I32(0).I32(0).I32(6).I32(version == 30 ? 12 : 0);
    // One visible leaf, as the solid one is not counted, then faces 0 to 5.
    models.I32(1).I32(0).I32(6);
    bsp.lumps[LUMP_MODELS] = models.b;

    std::string ents = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 24\"\n}\n";
    bsp.lumps[LUMP_ENTITIES] = BytesOf(ents);
    // The entity text is read as a C string, so the lump carries its terminating zero.
    bsp.lumps[LUMP_ENTITIES].push_back(0);
    bsp.lumps[LUMP_TEXTURES] = TextureLump({{"wall"}}, version);
    return bsp;
}

// Hull point contents as the server's collision walks it (children[1] behind the plane).
inline int HullPointContents(const CollisionHull& hull, int num, const float* p)
{
    // Node numbers are zero or more and contents are negative, so the first negative child is the
    // answer.
    while (num >= 0) {
        if (num < hull.firstClipNode || num > hull.lastClipNode)
            return 99;
        const ClipNode& node = hull.clipNodes[num];
        const SplitPlane& plane = hull.planes[node.planeNum];
        // Types 0 to 2 are axial planes, where one subtraction replaces the dot product. A point
        // exactly on a plane has d = 0 and goes to the front: in BoxRoom's hull 1, x = -112 is
        // still inside, x = 112 is solid.
        float d = plane.type < 3 ? p[plane.type] - plane.dist : Vec_Dot(plane.normal, p) - plane.dist;
        num = node.children[d < 0 ? 1 : 0];
    }
    return num;
}

// ---- alias models ----
struct MdlSkin {
    std::vector<Bytes> images;     // one: a single skin; more (or group set): a group
    std::vector<float> intervals;  // a group's
    bool group = false;
};

struct MdlFrame {
    // Unlike skins, several poses do not make a group by themselves: without the flag Serialize
    // writes pose 0 alone. At least one pose is needed then.
    std::vector<std::vector<TriVertex>> poses;  // one pose: a single frame unless group
    std::vector<std::string> names;
    std::vector<float> intervals;
    bool group = false;
};

struct Mdl {
    int32_t version = ALIAS_VERSION;
    int32_t skinWidth = 8, skinHeight = 8;
    std::vector<MdlSkin> skins;
    std::vector<AliasStVert> st;
    std::vector<AliasTriangle> tris;
    std::vector<MdlFrame> frames;
    int32_t syncType = 0, flags = 0;
    float size = 22;
    // Header counts written instead of the real ones when set (lying files).
    int32_t numSkins = -1, numVerts = -1, numTris = -1, numFrames = -1;

    // Writes the header, skins, texture coordinates, triangles and frames in that order. Sizes are
    // not checked against each other, so a test can build a file that contradicts itself.
    Bytes Serialize() const
    {
        Writer w;
        w.Name("ZUPO", 4).I32(version);
        // Scale, origin, bounding radius and eye position. Scale and origin differ on each axis,
        // so swapped components are noticed.
        w.F(1).F(2).F(4).F(-8).F(-16).F(-32).F(40).F(0).F(0).F(20);
        // An override changes the header's count alone; the body still holds what the vectors
        // hold. Zero can be claimed, but a negative value means the real count.
        w.I32(numSkins >= 0 ? numSkins : int32_t(skins.size())).I32(skinWidth).I32(skinHeight);
        w.I32(numVerts >= 0 ? numVerts : int32_t(st.size())).I32(numTris >= 0 ? numTris : int32_t(tris.size()));
        w.I32(numFrames >= 0 ? numFrames : int32_t(frames.size())).I32(syncType).I32(flags).F(size);
        for (const MdlSkin& s : skins) {
            if (!s.group && s.images.size() == 1) {
                w.I32(0).Raw(s.images[0]);
                continue;
            }
            w.I32(1).I32(int32_t(s.images.size()));
            // Intervals are end times that grow through the group. Missing ones become 0.1, 0.2,
            // 0.3 and so on.
            for (size_t i = 0; i < s.images.size(); i++)
                w.F(i < s.intervals.size() ? s.intervals[i] : 0.1f * float(i + 1));
            for (const Bytes& img : s.images)
                w.Raw(img);
        }
        for (const AliasStVert& v : st)
            w.I32(v.onSeam).I32(v.s).I32(v.t);
        for (const AliasTriangle& t : tris)
            w.I32(t.facesFront).I32(t.vertIndex[0]).I32(t.vertIndex[1]).I32(t.vertIndex[2]);
        for (const MdlFrame& f : frames) {
            // Writes one pose: its bounds, a 16-byte name and its vertices. The bounds are fixed
            // and not computed from the vertices. An unnamed pose is called after its place in its
            // own frame, so an unnamed single frame is "frame0".
            auto pose = [&](size_t p) {
                const auto& verts = f.poses[p];
                w.U8(1).U8(2).U8(3).U8(0).U8(200).U8(201).U8(202).U8(0);
                w.Name(p < f.names.size() ? f.names[p] : "frame" + std::to_string(p), 16);
                for (const TriVertex& v : verts)
                    w.U8(v.v[0]).U8(v.v[1]).U8(v.v[2]).U8(v.lightNormalIndex);
            };
            if (!f.group) {
                w.I32(0);
                pose(0);
                continue;
            }
            w.I32(1).I32(int32_t(f.poses.size()));
            // The group's own bounds, the full byte range, come before the intervals.
            w.U8(0).U8(0).U8(0).U8(0).U8(255).U8(255).U8(255).U8(0);
            for (size_t i = 0; i < f.poses.size(); i++)
                w.F(i < f.intervals.size() ? f.intervals[i] : 0.1f * float(i + 1));
            for (size_t p = 0; p < f.poses.size(); p++)
                pose(p);
        }
        return w.b;
    }
};

// A pose whose vertex i sits at (i, 2i, 3i) with normal i.
inline std::vector<TriVertex> CountingPose(int numVerts, int shift = 0)
{
    std::vector<TriVertex> verts;
    // Shift moves the positions but not the normals, so the poses of a group can be told apart:
    // vertex 2 with shift 10 is (12, 14, 16) with normal 2. Positions wrap at 256, and the modulo
    // keeps the normal inside the table of 162.
    for (int i = 0; i < numVerts; i++)
        verts.push_back({{uint8_t(i + shift), uint8_t(2 * i + shift), uint8_t(3 * i + shift)}, uint8_t(i % 162)});
    return verts;
}

inline Bytes SolidSkin(int w, int h, uint8_t colour) { return Bytes(size_t(w * h), colour); }

// One triangle, one skin, one frame.
inline Mdl OneTriangle()
{
    Mdl m;
    // The image must match the model's default 8 x 8 skin size, because Serialize writes it
    // without its dimensions.
    m.skins = {{{SolidSkin(8, 8, 0)}}};
    m.st = {{0, 0, 0}, {0, 7, 0}, {1, 0, 7}};
    m.tris = {{1, {0, 1, 2}}};
    m.frames = {{{CountingPose(3)}}};
    return m;
}

// A command list read back: each run's kind and its (s, t) pairs.
struct CommandRun {
    bool strip;
    std::vector<std::pair<float, float>> st;
};
// Reads a count word, then that many (s, t) pairs, until a zero count. Positive counts are strips
// and negative ones fans: 3, six floats, 0 gives one strip of three pairs.
inline std::vector<CommandRun> ReadCommands(const int32_t* words, int maxWords = MAX_MESH_COMMANDS)
{
    std::vector<CommandRun> runs;
    int i = 0;
    while (i < maxWords && words[i]) {
        int n = words[i++];
        CommandRun run{n > 0, {}};
        // The bound also holds within a run, so a list without an end yields a short last run
        // instead of a read past maxWords.
        for (int k = 0; k < std::abs(n) && i + 1 < maxWords; k++, i += 2) {
            float s, t;
            memcpy(&s, &words[i], 4);
            memcpy(&t, &words[i + 1], 4);
            run.st.push_back({s, t});
        }
        runs.push_back(run);
    }
    return runs;
}

// ---- sprites ----
struct SprImage {
    int originX = 0, originY = 0, width = 4, height = 4;
    Bytes pixels;  // empty: width * height of index 7
};
// As with alias frames, the flag alone makes a group; without it only the first image is written,
// and there must be one.
struct SprFrame {
    std::vector<SprImage> images;
    std::vector<float> intervals;
    bool group = false;
};
struct Spr {
    int32_t version = SPRITE_VERSION, type = 0, width = 4, height = 4;
    std::vector<SprFrame> frames;
    // When zero or more, replaces the frame count in the header without changing the frames
    // written.
    int32_t numFrames = -1;

    Bytes Serialize() const
    {
        Writer w;
        w.Name("ZUSP", 4).I32(version).I32(type).F(10).I32(width).I32(height);
        w.I32(numFrames >= 0 ? numFrames : int32_t(frames.size())).F(0).I32(0);
        auto image = [&](const SprImage& i) {
            w.I32(i.originX).I32(i.originY).I32(i.width).I32(i.height);
            // A negative product of width and height gives no pixels, so an image with one bad
            // dimension can still be written.
            w.Raw(i.pixels.empty() ? Bytes(size_t(std::max(0, i.width * i.height)), 7) : i.pixels);
        };
        for (const SprFrame& f : frames) {
            if (!f.group) {
                w.I32(0);
                image(f.images[0]);
                continue;
            }
            w.I32(1).I32(int32_t(f.images.size()));
            for (size_t i = 0; i < f.images.size(); i++)
                w.F(i < f.intervals.size() ? f.intervals[i] : 0.1f * float(i + 1));
            for (const SprImage& i : f.images)
                image(i);
        }
        return w.b;
    }
};

// ---- the environment ----
// The text of the error f ends in inside a host frame, or "<no error>": a Host_Error's
// text as it stands, a fatal error's marked "fatal: ".
inline std::string FatalOf(const std::function<void()>& f)
{
    // HostErrorOf returns the text of a host error, empty if there was none. A fatal error passes
    // through it as an exception and is caught here, which lets tests tell the two kinds apart.
    try {
        std::string text = HostErrorOf(f);
        return text.empty() ? "<no error>" : text;
    } catch (const FatalError& e) {
        return std::string("fatal: ") + e.what();
    }
}

struct Upload {
    std::string identifier;
    int width, height, flags;
    Bytes pixels;
};

// The loader between memory, the file system and a variant whose hooks record their calls.
class ModelTest : public ::testing::Test {
protected:
    // One block of 48 MiB shared by all tests and handed to Memory_Init afresh in each SetUp, so
    // nothing allocated from it may be kept from one test to the next.
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(48 << 20);
    // The records below are static because the hooks that fill them have no fixture pointer. SetUp
    // must reset them, or one test would see another's calls.
    static inline std::vector<Upload> uploads;
    static inline std::vector<std::string> skyLayers;
    static inline std::vector<int> warpFaces;
    static inline int freeTexturesCalls = 0;
    static inline int noteVertexCount = 0;
    static inline int nextTexture = 1;

    TempDir tmp;
    std::vector<std::string> args;
    // Points into the strings of args. Both are members so the pointers last as long as the test;
    // args must not change once this is filled.
    std::vector<char*> argv;
    VariantTable variant{};
    const VariantTable* savedVariant = nullptr;
    ModelDrawHooks savedHooks{};

    // Copies the pixels, one byte each, so the record does not depend on the loader's buffer.
    // Texture numbers count up from 1, so 0 is never handed out.
    static int RecordUpload(const char* id, int w, int h, const unsigned char* pixels, int flags)
    {
        uploads.push_back({id, w, h, flags, Bytes(pixels, pixels + size_t(w * h))});
        return nextTexture++;
    }
    static int RecordUpload32(const char* id, int w, int h, unsigned char* rgba, int flags)
    {
        // The added bit 0x10000 marks a record as 32-bit, with four bytes per pixel, so both kinds
        // can share one list in call order.
        uploads.push_back({id, w, h, flags | 0x10000, Bytes(rgba, rgba + size_t(w * h * 4))});
        return nextTexture++;
    }

    virtual BuildKind Kind() const { return BuildKind::GL; }
    // Called from SetUp rather than a constructor, so a derived fixture's override takes effect.
    virtual std::string BaseDir() const { return tmp.path.string(); }

    void SetUp() override
    {
        Mod_ClearState();
        Memory_Init(memory.data(), int(memory.size()));
        Cmd_ClearState();
        Cvar_ClearState();
        args = {"kestrane", "-basedir", BaseDir()};
        // By reference, since a pointer into a loop copy would dangle.
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv(int(argv.size()), argv.data());
        COM_InitFilesystem();

        uploads.clear();
        skyLayers.clear();
        warpFaces.clear();
        freeTexturesCalls = 0;
        noteVertexCount = 0;
        nextTexture = 1;
        variant.kind = Kind();
        variant.programName = "test";
        variant.rendererTag = "test";
        // The hooks are global: they are saved whole for TearDown, then changed in place, so hooks
        // not set here keep their values.
        savedHooks = mod_drawHooks;
        ModelDrawHooks& h = mod_drawHooks;
        h.GL_LoadTexture = RecordUpload;
        h.GL_LoadTexture32 = RecordUpload32;
        h.GL_FreeTextures = [] { freeTexturesCalls++; };
        h.R_BuildSkyLayers = [](MipTexture* t) { skyLayers.push_back(t->name); };
        // Records the face's index in the model rather than its address, so tests can compare
        // plain numbers.
        h.R_SplitWarpFace = [](Model* m, BrushSurface* s) { warpFaces.push_back(int(s - m->surfaces)); };
        h.R_NoteAliasVertexCount = [](int n) { noteVertexCount = n; };
        savedVariant = ks_variant;
        ks_variant = &variant;
        isDedicated = false;
        host_frameDepth = 0;
        // Comes last, so that it runs with memory, file system, hooks and variant in place.
        Mod_Init();
    }

    void TearDown() override
    {
        // The global points at a member of this fixture and must be put back before the fixture is
        // destroyed.
        ks_variant = savedVariant;
        mod_drawHooks = savedHooks;
        isDedicated = false;
        host_frameDepth = 0;
        Mod_ClearState();
        COM_ShutdownFilesystem();
    }

    // Writes below the temporary directory even when BaseDir names another one.
    void WriteGameFile(const std::string& name, const Bytes& data) { WriteFileBytes(tmp.path / "zu1" / name, data); }

    // Errors are not caught here and the model state is not cleared first; for data expected to
    // fail use LoadError.
    Model* LoadBytes(const std::string& name, const Bytes& data)
    {
        WriteGameFile(name, data);
        return Mod_LoadByName(name.c_str(), true);
    }

    // The fatal message of loading data under name, or "<loaded>".
    std::string LoadError(const std::string& name, const Bytes& data)
    {
        WriteGameFile(name, data);
        // Clears the loaded models so that bad data under a name used before is really read again.
        Mod_ClearState();
        std::string text = FatalOf([&] { Mod_LoadByName(name.c_str(), true); });
        return text == "<no error>" ? "<loaded>" : text;
    }
};

// The loader on the generated game data (KS_BIN_DIR); skipped without it.
class GameDataModelTest : public ModelTest {
protected:
    std::string BaseDir() const override
    {
        const char* dir = getenv("KS_BIN_DIR");
        return dir ? dir : "";
    }
    void SetUp() override
    {
        // Checked before the base SetUp, since GTEST_SKIP returns from this function and so no
        // engine state is set up without a data directory.
        if (!getenv("KS_BIN_DIR"))
            GTEST_SKIP() << "KS_BIN_DIR is not set";
        ModelTest::SetUp();
    }

    // Names in the packs that start with prefix and end with suffix, in pack order.
    static std::vector<std::string> PackFiles(const std::string& prefix, const std::string& suffix)
    {
        std::vector<std::string> names;
        // Follows the search path and then each pack's directory; entries without a pack are
        // passed over. A name held by two packs is listed twice.
        for (SearchPath* s = com_searchpaths; s; s = s->next)
            if (s->pack)
                for (int i = 0; i < s->pack->numFiles; i++) {
                    std::string n = s->pack->files[i].name;
                    // The size test keeps the subtraction below from wrapping round. For
                    // "maps/a.bsp" and ".bsp" the compare starts at 10 - 4 = 6.
                    if (n.rfind(prefix, 0) == 0 && n.size() > suffix.size() &&
                        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                        names.push_back(n);
                }
        return names;
    }
};

} // namespace modeltest
