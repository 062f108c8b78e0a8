// The map compiler against its sources, read back through a small BSP reader of its own.
#include "tools/mapc/compile.h"
#include "tools/mapc/mapsource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mapc;

// ---- A reader of the file format, written from the format alone ----

struct Lump {
    int32_t ofs = 0, len = 0;
};
// ReadArray copies the records from here to Model byte for byte, so the order and width of their
// fields are the file format. This one is 12 + 4 + 4 = 20 bytes, the size ReadBsp passes; an added
// field would trip the size check there.
struct Plane {
    float n[3];
    float d;
    int32_t type;
};
// A child of zero or more is another node. A negative child is leaf -1 - child, so -1 means leaf 0
// and -3 means leaf 2.
struct Node {
    int32_t plane;
    int16_t child[2], mins[3], maxs[3];
    uint16_t firstFace, numFaces;
};
// Each row of `vecs` turns a position into one texture coordinate: the dot product with the first
// three values plus the fourth as offset.
struct Texinfo {
    float vecs[2][4];
    int32_t miptex, flags;
};
// `firstEdge` and `numEdges` select a run of `surfedges`, not of `edges`. A nonzero `side` means
// the face looks against its plane's normal. Style slots holding 255 are unused, and a `lightofs`
// of -1 means the face has no samples.
struct Face {
    int16_t plane, side;
    int32_t firstEdge;
    int16_t numEdges, texinfo;
    uint8_t styles[4];
    int32_t lightofs;
};
// Unlike in Node, a negative child here is the contents value itself and not a leaf number.
struct ClipNode {
    int32_t plane;
    int16_t child[2];
};
// `firstMark` and `numMarks` select a run of `marks`, whose entries are face numbers. A negative
// `visofs` means the leaf has no visibility row.
struct Leaf {
    int32_t contents, visofs;
    int16_t mins[3], maxs[3];
    uint16_t firstMark, numMarks;
    uint8_t ambient[4];
};
// `head[0]` is an index into `nodes`, while the later heads index `clips`. Mixing them up would
// walk an unrelated tree without an error as long as the number is in range.
struct Model {
    float mins[3], maxs[3], origin[3];
    int32_t head[4], visleafs, firstFace, numFaces;
};
struct Texture {
    std::string name;
    uint32_t w = 0, h = 0, ofs[4] = {};
    size_t at = 0; // record start in the file
};

// The arrays are decoded copies, but Vis and Light point into `file`. Those pointers last only as
// long as this object keeps its buffer, and they are not checked against the lump lengths.
struct Bsp {
    std::vector<uint8_t> file;
    int32_t version = 0;
    Lump lumps[15];
    std::string entities;
    std::vector<Plane> planes;
    std::vector<std::array<float, 3>> verts;
    std::vector<Node> nodes;
    std::vector<Texinfo> texinfo;
    std::vector<Face> faces;
    std::vector<ClipNode> clips;
    std::vector<Leaf> leafs;
    std::vector<uint16_t> marks;
    std::vector<std::array<uint16_t, 2>> edges;
    std::vector<int32_t> surfedges;
    std::vector<Model> models;
    std::vector<Texture> textures;
    const uint8_t* Vis() const { return file.data() + lumps[4].ofs; }
    const uint8_t* Light() const { return file.data() + lumps[8].ofs; }
};

// The checks run before the copy, so a bad lump leaves `out` untouched. An ASSERT returns only
// from this function, which must be void for that reason; ReadBsp carries on with the next lump
// after such a failure.
template <class T> void ReadArray(const Bsp& b, int lump, size_t recSize, std::vector<T>& out)
{
    const Lump& l = b.lumps[lump];
    ASSERT_EQ(l.len % recSize, 0u) << "lump " << lump;
    ASSERT_LE(static_cast<size_t>(l.ofs) + l.len, b.file.size()) << "lump " << lump;
    ASSERT_EQ(sizeof(T), recSize);
    out.resize(l.len / recSize);
    std::memcpy(out.data(), b.file.data() + l.ofs, l.len); // the test host is little-endian
}

// The copy through memcpy allows any alignment of `at`. The caller has to make sure that four
// bytes are there.
uint32_t U32At(const std::vector<uint8_t>& f, size_t at)
{
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}

void ReadBsp(const std::vector<uint8_t>& file, Bsp& b)
{
    b.file = file;
    // The header is a 4-byte version followed by 15 pairs of offset and length: 4 + 15 * 8 = 124
    // bytes.
    ASSERT_GE(file.size(), 124u);
    b.version = static_cast<int32_t>(U32At(file, 0));
    for (int i = 0; i < 15; i++) {
        b.lumps[i].ofs = static_cast<int32_t>(U32At(file, 4 + i * 8));
        b.lumps[i].len = static_cast<int32_t>(U32At(file, 8 + i * 8));
        ASSERT_EQ(b.lumps[i].ofs % 4, 0) << "lump " << i << " not aligned";
        ASSERT_LE(static_cast<size_t>(b.lumps[i].ofs) + b.lumps[i].len, file.size());
    }
    b.entities.assign(reinterpret_cast<const char*>(file.data() + b.lumps[0].ofs), b.lumps[0].len);
    ReadArray(b, 1, 20, b.planes);
    ReadArray(b, 3, 12, b.verts);
    ReadArray(b, 5, 24, b.nodes);
    ReadArray(b, 6, 40, b.texinfo);
    ReadArray(b, 7, 20, b.faces);
    ReadArray(b, 9, 8, b.clips);
    ReadArray(b, 10, 28, b.leafs);
    ReadArray(b, 11, 2, b.marks);
    ReadArray(b, 12, 4, b.edges);
    ReadArray(b, 13, 4, b.surfedges);
    ReadArray(b, 14, 64, b.models);
    const Lump& t = b.lumps[2];
    if (t.len == 0)
        return;
    // The texture lump opens with a count and then that many offsets, each relative to the start
    // of the lump. `tx.at` adds the lump offset, so it can be used on the whole file.
    uint32_t count = U32At(file, t.ofs);
    ASSERT_LE(4 + 4 * count, static_cast<uint32_t>(t.len));
    for (uint32_t i = 0; i < count; i++) {
        int32_t o = static_cast<int32_t>(U32At(file, t.ofs + 4 + 4 * i));
        ASSERT_GE(o, 0);
        ASSERT_LE(static_cast<int64_t>(o) + 40, t.len);
        Texture tx;
        tx.at = t.ofs + o;
        // The name field is 16 bytes wide and need not end in a zero when full, so the search for
        // the terminator is bounded.
        tx.name.assign(reinterpret_cast<const char*>(file.data() + tx.at), strnlen(reinterpret_cast<const char*>(file.data() + tx.at), 16));
        tx.w = U32At(file, tx.at + 16);
        tx.h = U32At(file, tx.at + 20);
        for (int m = 0; m < 4; m++)
            tx.ofs[m] = U32At(file, tx.at + 24 + 4 * m);
        b.textures.push_back(tx);
    }
}

// Point contents through a model's hull: hull 0 walks the render nodes.
int HullContents(const Bsp& b, int hull, int head, const double p[3])
{
    // A negative `head` skips the loop and is returned as it is, which in the clip hulls is a
    // contents value. The walk takes the front child when the distance is exactly zero, so a point
    // on a plane belongs to the front side.
    int num = head;
    while (num >= 0) {
        const Plane* pl;
        int c0, c1;
        if (hull == 0) {
            const Node& n = b.nodes.at(num);
            pl = &b.planes.at(n.plane);
            c0 = n.child[0];
            c1 = n.child[1];
        } else {
            const ClipNode& n = b.clips.at(num);
            pl = &b.planes.at(n.plane);
            c0 = n.child[0];
            c1 = n.child[1];
        }
        double d = pl->n[0] * p[0] + pl->n[1] * p[1] + pl->n[2] * p[2] - pl->d;
        int c = d >= 0 ? c0 : c1;
        // Hull 0 has to stop here and look the leaf up, since its negative children are leaf
        // numbers. In the other hulls the loop condition ends the walk and the number itself is
        // the answer.
        if (hull == 0 && c < 0)
            return b.leafs.at(-1 - c).contents;
        num = c;
    }
    return num;
}

// Takes the same path as HullContents does for hull 0 of the world, but returns the leaf number so
// that its visibility row can be looked up.
int PointLeaf(const Bsp& b, const double p[3])
{
    int num = b.models[0].head[0];
    for (;;) {
        const Node& n = b.nodes.at(num);
        const Plane& pl = b.planes.at(n.plane);
        double d = pl.n[0] * p[0] + pl.n[1] * p[1] + pl.n[2] * p[2] - pl.d;
        int c = n.child[d >= 0 ? 0 : 1];
        if (c < 0)
            return -1 - c;
        num = c;
    }
}

// Every world leaf the segment passes through, in order.
void SegmentLeaves(const Bsp& b, int num, const double p[3], const double q[3], std::vector<int>& out)
{
    // Leaves are appended in the order they are met, and one leaf can appear more than once only
    // if the walk reaches it again, as can happen with the shared leaf 0.
    if (num < 0) {
        out.push_back(-1 - num);
        return;
    }
    const Node& n = b.nodes[num];
    const Plane& pl = b.planes[n.plane];
    double fp = pl.n[0] * p[0] + pl.n[1] * p[1] + pl.n[2] * p[2] - pl.d;
    double fq = pl.n[0] * q[0] + pl.n[1] * q[1] + pl.n[2] * q[2] - pl.d;
    if (fp >= 0 && fq >= 0)
        return SegmentLeaves(b, n.child[0], p, q, out);
    if (fp < 0 && fq < 0)
        return SegmentLeaves(b, n.child[1], p, q, out);
    // The ends lie on different sides here, so the divisor cannot be zero. With fp = 30 and fq =
    // -10 the split is at t = 30 / 40 = 0.75 of the way to q.
    double t = fp / (fp - fq), mid[3];
    for (int a = 0; a < 3; a++)
        mid[a] = p[a] + (q[a] - p[a]) * t;
    // Visiting the side that holds p first is what keeps `out` in order from p to q; callers take
    // its front entry as the leaf of the viewer.
    int near = fp < 0 ? 1 : 0;
    SegmentLeaves(b, n.child[near], p, mid, out);
    SegmentLeaves(b, n.child[1 - near], mid, q, out);
}

// The expanded visibility row of a leaf (bit i = leaf i + 1).
std::vector<uint8_t> LeafVis(const Bsp& b, int leaf)
{
    // One bit per visible leaf, rounded up to whole bytes: 9 leaves need 2 bytes. Leaf 0 is not
    // counted in `visleafs` and has no bit.
    int visleafs = b.models[0].visleafs;
    size_t row = (visleafs + 7) / 8;
    std::vector<uint8_t> out(row, 0xFF);
    // With no visibility data the row stays filled with ones, so the leaf is taken to see
    // everything.
    if (leaf == 0 || b.lumps[4].len == 0 || b.leafs[leaf].visofs < 0)
        return out;
    out.assign(row, 0);
    size_t at = b.leafs[leaf].visofs, o = 0;
    while (o < row) {
        // The EXPECT records the failure but does not stop the function, so the separate test
        // below it is what prevents the read past the lump.
        EXPECT_LT(at, static_cast<size_t>(b.lumps[4].len));
        if (at >= static_cast<size_t>(b.lumps[4].len))
            break;
        uint8_t c = b.Vis()[at++];
        // A nonzero byte is stored as it is; a zero is followed by the number of zero bytes it
        // stands for. The bytes 05 00 03 80 expand to 05 00 00 00 80. The row was cleared
        // beforehand, so a run only has to move `o`.
        if (c) {
            out[o++] = c;
            continue;
        }
        uint8_t run = b.Vis()[at++];
        EXPECT_GT(run, 0);
        EXPECT_LE(o + run, row) << "zero run past the row";
        o += run;
    }
    return out;
}

// Leaf 10 is bit 9, found in byte 1 at bit 1. Leaf 0 has no bit and is answered first, which also
// keeps the index from going negative.
bool Sees(const std::vector<uint8_t>& row, int leaf)
{
    return leaf == 0 || ((row[(leaf - 1) >> 3] >> ((leaf - 1) & 7)) & 1);
}

// ---- What the source says, computed without the compiler's grid ----

int Paint(const std::vector<const MapBox*>& boxes, int background, const double p[3])
{
    // Later boxes paint over earlier ones, so the order of `boxes` matters. The comparisons are
    // strict: a point exactly on a box face counts as outside that box, and callers should sample
    // away from faces.
    int c = background;
    for (const MapBox* b : boxes)
        if (p[0] > b->mins[0] && p[0] < b->maxs[0] && p[1] > b->mins[1] && p[1] < b->maxs[1] &&
            p[2] > b->mins[2] && p[2] < b->maxs[2])
            c = b->contents;
    return c;
}

// Whether an open box around p overlaps anything solid (or sky) in the painted source.
bool BoxBlocked(const std::vector<MapBox>& boxes, int background, const double p[3], const std::array<int, 3>& hmins,
                const std::array<int, 3>& hmaxs)
{
    // The box around p is cut at each box face that crosses it. Within one resulting cell the
    // painted contents cannot change, so testing the centre of each cell gives an exact answer and
    // not a sampled one.
    double lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        lo[a] = p[a] + hmins[a];
        hi[a] = p[a] + hmaxs[a];
    }
    std::vector<const MapBox*> near;
    std::array<std::vector<double>, 3> cuts;
    for (int a = 0; a < 3; a++)
        cuts[a] = {lo[a], hi[a]};
    for (const MapBox& b : boxes) {
        bool overlap = true;
        for (int a = 0; a < 3; a++)
            overlap &= b.mins[a] < hi[a] && b.maxs[a] > lo[a];
        if (!overlap)
            continue;
        // Boxes that miss the volume cannot affect it. The remaining ones keep their source order,
        // which Paint relies on.
        near.push_back(&b);
        for (int a = 0; a < 3; a++)
            for (int v : {b.mins[a], b.maxs[a]})
                if (v > lo[a] && v < hi[a])
                    cuts[a].push_back(v);
    }
    for (auto& c : cuts)
        std::sort(c.begin(), c.end());
    for (size_t i = 0; i + 1 < cuts[0].size(); i++)
        for (size_t j = 0; j + 1 < cuts[1].size(); j++)
            for (size_t k = 0; k + 1 < cuts[2].size(); k++) {
                double c[3] = {(cuts[0][i] + cuts[0][i + 1]) / 2, (cuts[1][j] + cuts[1][j + 1]) / 2,
                               (cuts[2][k] + cuts[2][k + 1]) / 2};
                // Two boxes sharing a face add the same cut twice, as in 0, 16, 16, 32. The middle
                // cell then has no thickness and its centre would lie on a face, so it is skipped.
                if (cuts[0][i] == cuts[0][i + 1] || cuts[1][j] == cuts[1][j + 1] || cuts[2][k] == cuts[2][k + 1])
                    continue;
                // Sky stops a hull just as solid does, while water and the other contents let it
                // through.
                int ct = Paint(near, background, c);
                if (ct == CONTENTS_SOLID || ct == CONTENTS_SKY)
                    return true;
            }
    return false;
}

std::filesystem::path MapDir() { return std::filesystem::path(__FILE__).parent_path() / "../../tools/mapc/maps"; }

std::string ReadText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Compiled {
    std::string name;
    MapSource src;
    Bsp bsp;
};

// Every map of the game, compiled once for all tests.
const std::vector<Compiled>& AllMaps()
{
    // The maps are compiled on the first call and kept until the program ends, so references
    // handed out by this function and by MapNamed stay valid between tests.
    static std::vector<Compiled> maps = [] {
        std::vector<Compiled> out;
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(MapDir()))
            if (e.path().extension() == ".map")
                files.push_back(e.path());
        // Directory order is unspecified; sorting keeps the order of maps, and so of failure
        // messages, the same on each machine.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            Compiled c;
            c.name = f.stem().string();
            c.src = Map_Parse(ReadText(f), f.filename().string());
            ReadBsp(Mapc_Compile(c.src), c.bsp);
            out.push_back(std::move(c));
        }
        return out;
    }();
    return maps;
}

const Compiled& MapNamed(const std::string& name)
{
    for (const Compiled& c : AllMaps())
        if (c.name == name)
            return c;
    throw std::runtime_error("no map " + name);
}

Bsp CompileText(const std::string& text, const std::string& name = "fixture.map")
{
    Bsp b;
    ReadBsp(Mapc_Compile(Map_Parse(text, name)), b);
    return b;
}

// The boxes of each brush model, in the model's own frame, in model order.
std::vector<std::vector<MapBox>> ModelBoxes(const MapSource& src)
{
    // The world comes first even if it has no boxes. Later entities without boxes are skipped
    // because they get no model, so an index in the result matches the index in `Bsp::models`.
    std::vector<std::vector<MapBox>> out{src.entities[0].boxes};
    for (size_t i = 1; i < src.entities.size(); i++) {
        const MapEntity& e = src.entities[i];
        if (e.boxes.empty())
            continue;
        double o[3] = {0, 0, 0};
        if (const std::string* v = e.Find("origin"))
            Map_ParseVector(*v, o);
        std::vector<MapBox> boxes = e.boxes;
        for (MapBox& b : boxes)
            for (int a = 0; a < 3; a++) {
                // Source boxes use world coordinates. With an origin of 128 on x, a box from 96 to
                // 160 becomes -32 to 32.
                b.mins[a] -= static_cast<int>(o[a]);
                b.maxs[a] -= static_cast<int>(o[a]);
            }
        out.push_back(boxes);
    }
    return out;
}

// ---- Structure ----

TEST(MapCompiler, EveryMapIsStructurallySound)
{
    ASSERT_FALSE(AllMaps().empty());
    for (const Compiled& c : AllMaps()) {
        SCOPED_TRACE(c.name);
        const Bsp& b = c.bsp;
        EXPECT_EQ(b.version, c.src.version);
        ASSERT_FALSE(b.entities.empty());
        EXPECT_EQ(b.entities.back(), '\0');
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(b.entities.rfind("{\n\"class_name\" \"world_root\"", 0), 0u);

        for (const Plane& p : b.planes) {
            int axes = 0;
            for (int a = 0; a < 3; a++)
                axes += p.n[a] != 0;
            // Exactly one nonzero component, required to be 1 below, means normals point only in
            // the positive axis directions. Faces looking the other way have to say so through
            // their `side`.
            ASSERT_EQ(axes, 1);
            EXPECT_EQ(p.n[p.type], 1.0f) << "axial plane type must name its axis";
        }
        ASSERT_FALSE(b.edges.empty());
        for (const auto& e : b.edges)
            for (uint16_t v : e)
                ASSERT_LT(v, b.verts.size());
        for (const Node& n : b.nodes) {
            ASSERT_LT(static_cast<size_t>(n.plane), b.planes.size());
            for (int16_t ch : n.child) {
                if (ch >= 0)
                    ASSERT_LT(static_cast<size_t>(ch), b.nodes.size());
                else
                    ASSERT_LT(static_cast<size_t>(-1 - ch), b.leafs.size());
            }
            ASSERT_LE(n.firstFace + n.numFaces, b.faces.size());
            for (int f = n.firstFace; f < n.firstFace + n.numFaces; f++)
                EXPECT_EQ(b.faces[f].plane, n.plane) << "a node's faces lie on its plane";
        }
        for (const ClipNode& n : b.clips) {
            ASSERT_LT(static_cast<size_t>(n.plane), b.planes.size());
            // A clip leaf knows only empty and solid, so water and sky must have been folded into
            // one of them before this point.
            for (int16_t ch : n.child)
                ASSERT_TRUE(ch >= 0 ? static_cast<size_t>(ch) < b.clips.size()
                                    : (ch == CONTENTS_EMPTY || ch == CONTENTS_SOLID));
        }
        ASSERT_FALSE(b.leafs.empty());
        EXPECT_EQ(b.leafs[0].contents, CONTENTS_SOLID);
        for (const Leaf& l : b.leafs) {
            ASSERT_LE(l.firstMark + l.numMarks, b.marks.size());
            EXPECT_TRUE(l.contents <= CONTENTS_EMPTY && l.contents >= CONTENTS_SKY);
            if (l.visofs >= 0) {
                EXPECT_LT(l.visofs, b.lumps[4].len);
            }
        }
        for (uint16_t m : b.marks)
            ASSERT_LT(m, b.models[0].numFaces) << "only world faces are listed by leaves";
        for (const Texinfo& t : b.texinfo)
            ASSERT_LT(static_cast<size_t>(t.miptex), b.textures.size());
        for (const Texture& t : b.textures) {
            EXPECT_EQ(t.w % 16, 0u);
            EXPECT_EQ(t.h % 16, 0u);
            uint32_t wh = t.w * t.h;
            EXPECT_EQ(t.ofs[0], 40u);
            EXPECT_EQ(t.ofs[1], 40 + wh);
            // Each smaller picture has a quarter of the pixels of the one before. For a 64 by 64
            // texture the fourth starts at 40 + 4096 + 1024 + 256 = 5416.
            EXPECT_EQ(t.ofs[3], 40 + wh + wh / 4 + wh / 16);
            // The four pictures take 1 + 1/4 + 1/16 + 1/64 = 85/64 of the full size, 5440 bytes
            // for 64 by 64. Version 30 appends a 2-byte colour count and 256 colours of 3 bytes.
            size_t end = t.at + 40 + wh * 85 / 64 + (b.version == 30 ? 2 + 768 : 0);
            EXPECT_LE(end, static_cast<size_t>(b.lumps[2].ofs + b.lumps[2].len));
        }

        ASSERT_FALSE(b.models.empty());
        EXPECT_EQ(b.models[0].head[0], 0);
        EXPECT_EQ(b.models[0].firstFace, 0);
        int hulls = b.version == 30 ? 3 : 2;
        for (const Model& m : b.models) {
            ASSERT_LE(static_cast<size_t>(m.firstFace + m.numFaces), b.faces.size());
            ASSERT_LT(static_cast<size_t>(m.head[0]), b.nodes.size());
            for (int h = 1; h <= hulls; h++)
                ASSERT_LT(static_cast<size_t>(m.head[h]), b.clips.size());
        }
        // The leaves are the world's visible ones, the shared solid leaf 0 and one for each
        // further model. With 10 visible leaves and 3 models that makes 10 + 1 + 2 = 13.
        EXPECT_EQ(b.models[0].visleafs + 1 + (static_cast<int>(b.models.size()) - 1), static_cast<int>(b.leafs.size()));

        std::vector<int> listed(b.faces.size(), 0);
        for (uint16_t m : b.marks)
            listed[m]++;
        for (size_t fi = 0; fi < b.faces.size(); fi++) {
            SCOPED_TRACE("face " + std::to_string(fi));
            const Face& f = b.faces[fi];
            ASSERT_LT(static_cast<size_t>(f.plane), b.planes.size());
            ASSERT_LT(static_cast<size_t>(f.texinfo), b.texinfo.size());
            ASSERT_GE(f.numEdges, 3);
            ASSERT_LE(static_cast<size_t>(f.firstEdge + f.numEdges), b.surfedges.size());
            std::vector<std::array<float, 3>> poly;
            int prevEnd = -1, firstStart = -1;
            for (int e = 0; e < f.numEdges; e++) {
                // The sign gives the direction in which the face walks the edge, a negative number
                // meaning from its second vertex to its first. Zero has no sign, which is why edge
                // 0 cannot be used.
                int se = b.surfedges[f.firstEdge + e];
                ASSERT_NE(se, 0) << "edge 0 is the dummy";
                ASSERT_LT(static_cast<size_t>(std::abs(se)), b.edges.size());
                const auto& ed = b.edges[std::abs(se)];
                int v0 = se > 0 ? ed[0] : ed[1], v1 = se > 0 ? ed[1] : ed[0];
                if (e == 0)
                    firstStart = v0;
                else
                    EXPECT_EQ(v0, prevEnd) << "edges must chain";
                prevEnd = v1;
                poly.push_back(b.verts[v0]);
            }
            EXPECT_EQ(prevEnd, firstStart) << "the loop must close";
            const Plane& pl = b.planes[f.plane];
            float facing[3] = {pl.n[0], pl.n[1], pl.n[2]};
            if (f.side)
                for (float& x : facing)
                    x = -x;
            for (const auto& v : poly)
                EXPECT_NEAR(v[0] * pl.n[0] + v[1] * pl.n[1] + v[2] * pl.n[2], pl.d, 1e-3);
            float e1[3], e2[3];
            for (int a = 0; a < 3; a++) {
                e1[a] = poly[1][a] - poly[0][a];
                e2[a] = poly[2][a] - poly[0][a];
            }
            float cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            // For a face looking up z, the corners (0,0), (0,1), (1,1) run clockwise seen from
            // above and give a cross product of -1 on z, against the facing direction.
            EXPECT_LT(cr[0] * facing[0] + cr[1] * facing[1] + cr[2] * facing[2], 0) << "clockwise from the front";

            const Texinfo& ti = b.texinfo[f.texinfo];
            const Texture& tx = b.textures[ti.miptex];
            bool special = tx.name[0] == '*' || tx.name.rfind("sky", 0) == 0;
            EXPECT_EQ((ti.flags & 1) != 0, special);
            int ext[2];
            for (int k = 0; k < 2; k++) {
                double lo = 999999, hi = -99999;
                for (const auto& v : poly) {
                    double s = v[0] * ti.vecs[k][0] + v[1] * ti.vecs[k][1] + v[2] * ti.vecs[k][2] + ti.vecs[k][3];
                    lo = std::min(lo, s);
                    hi = std::max(hi, s);
                }
                // Extents grow outwards to multiples of 16. Coordinates from 10 to 70 become 0 to
                // 80, an extent of 80.
                ext[k] = static_cast<int>((std::ceil(hi / 16) - std::floor(lo / 16)) * 16);
                if (!special) {
                    EXPECT_LE(ext[k], 256) << "the software renderer's extent limit";
                }
            }
            if (special) {
                EXPECT_EQ(f.lightofs, -1);
            } else {
                int styles = 0;
                // Used style slots are packed from the front, so the first 255 ends the list.
                while (styles < 4 && f.styles[styles] != 255)
                    styles++;
                EXPECT_GE(styles, 1);
                ASSERT_GE(f.lightofs, 0);
                // There is one sample at each 16-unit step, both ends included. Extents of 80 and
                // 64 give 6 * 5 = 30 samples per style; two styles in version 30, at three bytes a
                // sample, take 180 bytes.
                size_t size = static_cast<size_t>(ext[0] / 16 + 1) * (ext[1] / 16 + 1) * styles * (b.version == 30 ? 3 : 1);
                EXPECT_LE(f.lightofs + size, static_cast<size_t>(b.lumps[8].len));
            }
            // The world's faces come first in the array, so a face number below its count is
            // enough to identify one.
            if (static_cast<int>(fi) < b.models[0].numFaces) {
                EXPECT_GT(listed[fi], 0) << "every world face is listed by a leaf in front of it";
            }
        }
    }
}

// ---- Collision hulls against the grown boxes ----

TEST(MapCompiler, HullContentsMatchTheGrownBoxes)
{
    for (const Compiled& c : AllMaps()) {
        SCOPED_TRACE(c.name);
        const Bsp& b = c.bsp;
        auto models = ModelBoxes(c.src);
        ASSERT_EQ(models.size(), b.models.size());
        int hulls = b.version == 30 ? 3 : 2;
        for (size_t m = 0; m < models.size(); m++) {
            SCOPED_TRACE("model " + std::to_string(m));
            const Model& mod = b.models[m];
            // The world is solid rock with rooms painted into it, whereas a brush model is empty
            // space with solid boxes in it.
            int background = m == 0 ? CONTENTS_SOLID : CONTENTS_EMPTY;
            std::vector<const MapBox*> all;
            for (const MapBox& x : models[m])
                all.push_back(&x);
            double lo[3], hi[3], step[3];
            for (int a = 0; a < 3; a++) {
                // The margin takes the samples beyond the model's bounds, so that the grown sides
                // of the hulls and the space around them are compared too.
                lo[a] = mod.mins[a] - 70;
                hi[a] = mod.maxs[a] + 70;
                // At least 5 units a step, and about 28 steps along an axis for larger models,
                // which bounds the cost on big maps.
                step[a] = std::max(5.0, (hi[a] - lo[a]) / 28);
            }
            int mismatches = 0;
            // The fractional start keeps samples off box faces, where Paint and the tree may
            // disagree. With whole-number bounds and a step of 5, x keeps its .37 throughout.
            for (double x = lo[0] + 0.37; x < hi[0]; x += step[0])
                for (double y = lo[1] + 0.29; y < hi[1]; y += step[1])
                    for (double z = lo[2] + 0.43; z < hi[2]; z += step[2]) {
                        double p[3] = {x, y, z};
                        int want0 = Paint(all, background, p);
                        int got0 = HullContents(b, 0, mod.head[0], p);
                        // The counter goes up for each mismatch, but only the first five are
                        // printed; the check after the loops still fails for the full number.
                        if (got0 != want0 && mismatches++ < 5)
                            ADD_FAILURE() << "hull 0 at " << x << " " << y << " " << z << ": " << got0 << " want " << want0;
                        for (int h = 1; h <= hulls; h++) {
                            int want = BoxBlocked(models[m], background, p, kHullMins[h], kHullMaxs[h]) ? CONTENTS_SOLID
                                                                                                       : CONTENTS_EMPTY;
                            int got = HullContents(b, h, mod.head[h], p);
                            if (got != want && mismatches++ < 5)
                                ADD_FAILURE() << "hull " << h << " at " << x << " " << y << " " << z << ": " << got
                                              << " want " << want;
                        }
                    }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(MapCompiler, StandingOnTheFloorIsOpenAndJustBelowIsSolid)
{
    // A player box resting on a floor at z 0 has its origin 24 above it.
    Bsp b = CompileText("world_root { box air -128 -128 0 128 128 128 all=rock }\n");
    // At exactly 24 the origin lies on the hull's plane, which counts as the front and so as open.
    // Along x the wall is at 128 and the expected limit is 112, leaving 16 units from the origin
    // to the side of the box.
    const double on[3] = {0, 0, 24}, below[3] = {0, 0, 23.9}, wall[3] = {111.9, 0, 60}, past[3] = {112.1, 0, 60};
    EXPECT_EQ(HullContents(b, 1, b.models[0].head[1], on), CONTENTS_EMPTY);
    EXPECT_EQ(HullContents(b, 1, b.models[0].head[1], below), CONTENTS_SOLID);
    EXPECT_EQ(HullContents(b, 1, b.models[0].head[1], wall), CONTENTS_EMPTY);
    EXPECT_EQ(HullContents(b, 1, b.models[0].head[1], past), CONTENTS_SOLID);
    EXPECT_EQ(HullContents(b, 2, b.models[0].head[2], wall), CONTENTS_SOLID) << "the big hull is 32 wide";
}

// ---- Visibility ----

TEST(MapCompiler, VisibilityCoversEverySampledLineOfSight)
{
    for (const Compiled& c : AllMaps()) {
        SCOPED_TRACE(c.name);
        const Bsp& b = c.bsp;
        if (b.lumps[4].len == 0)
            continue;
        const Model& w = b.models[0];
        // The fixed seed makes a failing line of sight come up again on the next run with the same
        // library.
        std::mt19937 rng(1234);
        std::uniform_real_distribution<double> ux(w.mins[0], w.maxs[0]), uy(w.mins[1], w.maxs[1]), uz(w.mins[2], w.maxs[2]);
        auto openPoint = [&](double p[3]) {
            for (int tries = 0; tries < 1000; tries++) {
                p[0] = ux(rng);
                p[1] = uy(rng);
                p[2] = uz(rng);
                // Points are drawn until one is outside solid. Root 0 is used directly, which
                // holds because the world's tree starts at node 0; EveryMapIsStructurallySound
                // checks this.
                if (HullContents(b, 0, 0, p) != CONTENTS_SOLID)
                    return true;
            }
            return false;
        };
        int clear = 0, failures = 0;
        for (int i = 0; i < 4000 && failures < 5; i++) {
            double p[3], q[3];
            ASSERT_TRUE(openPoint(p) && openPoint(q));
            std::vector<int> leaves;
            SegmentLeaves(b, 0, p, q, leaves);
            // A line that passes through a solid leaf proves nothing about sight, so it is left
            // out and not counted as clear.
            if (std::any_of(leaves.begin(), leaves.end(), [&](int l) { return b.leafs[l].contents == CONTENTS_SOLID; }))
                continue;
            clear++;
            // Along an open straight line the starting point sees each leaf the line enters, so
            // its row must list them all. A missing leaf would vanish on screen; listing too many
            // is not caught here.
            std::vector<uint8_t> row = LeafVis(b, leaves.front());
            for (int l : leaves)
                if (!Sees(row, l)) {
                    failures++;
                    ADD_FAILURE() << "leaf " << leaves.front() << " does not list leaf " << l << " seen from (" << p[0]
                                  << " " << p[1] << " " << p[2] << ") to (" << q[0] << " " << q[1] << " " << q[2] << ")";
                }
        }
        // Guards against passing on almost no evidence when nearly all the random lines hit walls.
        EXPECT_GT(clear, 100) << "too few clear lines to judge";
    }
}

TEST(MapCompiler, AWallBetweenRoomsHidesThemFromEachOther)
{
    const Bsp& b = MapNamed("t_vis").bsp;
    // Without visibility data LeafVis reports everything as seen, so the checks below would fail
    // for the wrong reason.
    ASSERT_GT(b.lumps[4].len, 0);
    // The rooms sit on either side of x = 0; their centres are given by the map source.
    const double a[3] = {-256, 0, 64}, c[3] = {256, 0, 64};
    int la = PointLeaf(b, a), lc = PointLeaf(b, c);
    ASSERT_NE(b.leafs[la].contents, CONTENTS_SOLID);
    ASSERT_NE(b.leafs[lc].contents, CONTENTS_SOLID);
    EXPECT_FALSE(Sees(LeafVis(b, la), lc));
    EXPECT_FALSE(Sees(LeafVis(b, lc), la));
    EXPECT_TRUE(Sees(LeafVis(b, la), la));
}

TEST(MapCompiler, NoVisMapHasAnEmptyVisibilityLump)
{
    Bsp b = CompileText("novis\nworld_root { box air 0 0 0 64 64 64 all=rock }\n");
    EXPECT_EQ(b.lumps[4].len, 0);
    // Leaf 0 is the shared solid leaf and is left out.
    for (size_t l = 1; l < b.leafs.size(); l++)
        EXPECT_EQ(b.leafs[l].visofs, -1);
}

// ---- Lighting and textures ----

// The samples of style slot k of a face.
std::vector<uint8_t> FaceSamples(const Bsp& b, const Face& f, int k, size_t& w)
{
    // The size of the sample grid is not stored in the file, so it is worked out again from the
    // face's corners and texture vectors. `w` receives the number of samples in a row, which
    // callers need to index the result.
    const Texinfo& ti = b.texinfo[f.texinfo];
    int ext[2];
    for (int a = 0; a < 2; a++) {
        double lo = 1e9, hi = -1e9;
        for (int e = 0; e < f.numEdges; e++) {
            int se = b.surfedges[f.firstEdge + e];
            // The corner where the face enters the edge: the first vertex for a positive number,
            // the second for a negative one.
            const auto& v = b.verts[se > 0 ? b.edges[se][0] : b.edges[-se][1]];
            double s = v[0] * ti.vecs[a][0] + v[1] * ti.vecs[a][1] + v[2] * ti.vecs[a][2] + ti.vecs[a][3];
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        ext[a] = static_cast<int>((std::ceil(hi / 16) - std::floor(lo / 16)) * 16);
    }
    w = ext[0] / 16 + 1;
    // The grids of the used styles follow one another, so slot k starts k * n bytes after
    // `lightofs`. The caller must pass a lit face and a slot in use, as neither is checked here.
    size_t n = w * (ext[1] / 16 + 1) * (b.version == 30 ? 3 : 1);
    return std::vector<uint8_t>(b.Light() + f.lightofs + k * n, b.Light() + f.lightofs + (k + 1) * n);
}

TEST(MapCompiler, LightsFillTheirStylesAndFadeWithDistance)
{
    Bsp b = CompileText("world_root { _ambient 0 box air 0 0 0 1024 256 128 all=rock }\n"
                        "light { origin \"64 128 64\" light 250 }\n"
                        "light { origin \"960 128 64\" light 250 style 5 }\n");
    // Floor pieces: the one under the plain light has style 0 only, the far one adds 5.
    int plain = -1, styled = -1;
    for (size_t i = 0; i < b.faces.size(); i++) {
        const Face& f = b.faces[i];
        const Plane& pl = b.planes[f.plane];
        // Axis 2 at distance 0 is the floor; the ceiling lies on the plane at 128.
        if (pl.type != 2 || pl.d != 0)
            continue;
        double cx = 0;
        // One stored vertex per edge gives a rough position, which is enough to tell pieces near x
        // 0 from those near 1024.
        for (int e = 0; e < f.numEdges; e++)
            cx += b.verts[b.edges[std::abs(b.surfedges[f.firstEdge + e])][0]][0] / f.numEdges;
        if (cx < 256)
            plain = static_cast<int>(i);
        if (cx > 768)
            styled = static_cast<int>(i);
    }
    ASSERT_GE(plain, 0);
    ASSERT_GE(styled, 0);
    EXPECT_EQ(b.faces[plain].styles[0], 0);
    EXPECT_EQ(b.faces[plain].styles[1], 255);
    EXPECT_EQ(b.faces[styled].styles[0], 0);
    EXPECT_EQ(b.faces[styled].styles[1], 5);
    size_t w;
    // Samples are 16 units apart, so the light at (64, 128) stands over column 4 of row 8. The
    // index below is row * w + column.
    std::vector<uint8_t> s = FaceSamples(b, b.faces[plain], 0, w);
    // Floor samples run along x in rows; the one under the light outshines the far corner.
    uint8_t nearLight = s[(128 / 16) * w + 64 / 16], farCorner = s[0 * w + (w - 1)];
    EXPECT_GT(nearLight, 100);
    EXPECT_GT(nearLight, farCorner);
    // This call also overwrites `w`. Slot 0 of the far piece must be present and black, since its
    // only light uses style 5 in slot 1.
    std::vector<uint8_t> dark = FaceSamples(b, b.faces[styled], 0, w);
    EXPECT_EQ(*std::max_element(dark.begin(), dark.end()), 0) << "style 0 does not reach the far half";
}

TEST(MapCompiler, Version30CarriesPalettesAndColouredLight)
{
    Bsp b = CompileText("version 30\nworld_root { _ambient 0 box air 0 0 0 256 256 128 all=brick }\n"
                        "light { origin \"128 128 64\" light 300 _color \"255 40 40\" }\n");
    EXPECT_EQ(b.version, 30);
    ASSERT_EQ(b.textures.size(), 1u);
    const Texture& t = b.textures[0];
    // The palette follows the 40-byte header and the four pictures. It starts with its colour
    // count as two bytes, low byte first.
    size_t pal = t.at + 40 + t.w * t.h * 85 / 64;
    EXPECT_EQ(b.file[pal] | (b.file[pal + 1] << 8), 256);
    int hot = 0;
    for (const Face& f : b.faces) {
        size_t w;
        std::vector<uint8_t> s = FaceSamples(b, f, 0, w);
        // Samples are red, green and blue bytes. The light colour 255 40 40 must leave red
        // strongest and the other two equal; samples with red at 50 or less are skipped, and `hot`
        // makes sure some were compared.
        for (size_t i = 0; i + 2 < s.size(); i += 3)
            if (s[i] > 50) {
                hot++;
                EXPECT_GT(s[i], s[i + 1]);
                EXPECT_EQ(s[i + 1], s[i + 2]);
            }
    }
    EXPECT_GT(hot, 0);
}

TEST(MapCompiler, StartMapHasTheFeatureTextures)
{
    const Bsp& b = MapNamed("start").bsp;
    // The presence checks with ASSERT have to come before the lookups: indexing a missing name
    // would insert a null pointer, which the next lines would then follow.
    std::map<std::string, const Texture*> byName;
    for (const Texture& t : b.textures)
        byName[t.name] = &t;
    ASSERT_TRUE(byName.count("sky"));
    EXPECT_EQ(byName["sky"]->w, 256u);
    EXPECT_EQ(byName["sky"]->h, 128u);
    ASSERT_TRUE(byName.count("*water"));
    EXPECT_EQ(byName["*water"]->w, 64u);
    for (const char* n : {"+0panel", "+1panel", "+apanel"})
        EXPECT_TRUE(byName.count(n)) << n;
    bool fullbright = false;
    for (const Texture& t : b.textures) {
        // Liquid textures are left out, so the bright pixels, palette index 224 and up, must come
        // from an ordinary surface or the sky.
        if (t.name[0] == '*')
            continue;
        const uint8_t* px = b.file.data() + t.at + t.ofs[0];
        fullbright |= std::any_of(px, px + t.w * t.h, [](uint8_t c) { return c >= 224; });
    }
    EXPECT_TRUE(fullbright);

    std::set<int> styles;
    std::set<int> contents;
    for (const Face& f : b.faces)
        for (uint8_t s : f.styles)
            if (s != 255)
                styles.insert(s);
    for (const Leaf& l : b.leafs)
        contents.insert(l.contents);
    EXPECT_GE(styles.size(), 2u) << "lights of two styles";
    EXPECT_TRUE(contents.count(CONTENTS_WATER));
    EXPECT_TRUE(contents.count(CONTENTS_SKY));
    EXPECT_GE(b.models.size(), 3u) << "a door, a platform and the exit trigger";
}

// ---- Entities, determinism, errors ----

TEST(MapCompiler, BrushEntitiesNameTheirModels)
{
    // Model numbers follow the entities that have boxes. The player start between the door and the
    // rotator has none and takes no number, so the rotator is *2.
    Bsp b = CompileText("world_root { box air -256 -256 0 256 256 256 all=rock }\n"
                        "door { speed 100 box solid -8 -64 0 8 64 96 all=door }\n"
                        "player_start { origin \"0 0 24\" angle 90 }\n"
                        "rotator { origin \"128 0 64\" speed 90 box solid 96 -32 32 160 32 96 all=metal }\n");
    ASSERT_EQ(b.models.size(), 3u);
    // The match spans several lines, so it also fixes the key order: class name, then model, then
    // the keys from the source.
    EXPECT_NE(b.entities.find("\"class_name\" \"door\"\n\"model\" \"*1\"\n\"speed\" \"100\""), std::string::npos);
    EXPECT_NE(b.entities.find("\"class_name\" \"rotator\"\n\"model\" \"*2\"\n\"origin\" \"128 0 64\""), std::string::npos);
    EXPECT_NE(b.entities.find("\"class_name\" \"player_start\"\n\"origin\" \"0 0 24\"\n\"angle\" \"90\"\n}"),
              std::string::npos);
    // The rotator is built around its origin.
    EXPECT_EQ(b.models[2].mins[0], -32);
    EXPECT_EQ(b.models[2].maxs[2], 32);
    // The hull is queried in the model's own frame, where the box runs from -32 to 32. The point
    // is near the origin and not near the rotator's place in the world.
    const double inside[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(HullContents(b, 0, b.models[2].head[0], inside), CONTENTS_SOLID);
}

TEST(MapCompiler, OutputIsDeterministic)
{
    // The text is parsed twice, so the comparison covers the parser as well as the compiler.
    const std::string src = ReadText(MapDir() / "start.map");
    MapSource m = Map_Parse(src, "start.map");
    EXPECT_EQ(Mapc_Compile(m), Mapc_Compile(Map_Parse(src, "start.map")));
}

TEST(MapCompiler, SourceErrorsNameTheLine)
{
    // The line breaks in each text matter, because the expected message names the line on which
    // the faulty item stands.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"player_start { }\n", "fixture.map:1: the first entity must be world_root"},
        {"world_root {\n box air 0 0 0 64 64 0 all=rock }\n", "fixture.map:2: box is empty"},
        {"world_root {\n box air 0 0 0 64 64 64 top=rock }\n", "fixture.map:2: box has a face without a texture"},
        {"world_root {\n\n box air 0 0 0 64 64 64 all=nosuch }\n", "fixture.map:3: unknown texture \"nosuch\""},
        {"world_root { box air 0 0 0 64 64 64 all=rock }\ndoor {\n box water 0 0 0 8 8 8 all=rock }\n",
         "fixture.map:3: boxes of brush entities must be solid"},
        {"world_root { box air 0 0 0 64 64 64 all=rock }\nlight { light 200 }\n", "fixture.map:2: light needs an origin"},
        {"world_root { message \"unterminated }\n", "fixture.map:1: unterminated quoted text"},
        {"world_root { box air 0 0 0 64 64 64 all=rock\n", "fixture.map:1: entity world_root has no closing }"},
    };
    for (const auto& c : cases) {
        try {
            // Parsing and compiling share one try block, so a case does not depend on which of the
            // two steps detects the error. Another exception type is not caught and fails the
            // test.
            Mapc_Compile(Map_Parse(c.text, "fixture.map"));
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const MapError& e) {
            // Only the beginning has to match, so a message may go on with further detail after
            // the expected text.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

} // namespace
