// The compiler driver: trees, faces, lighting, visibility, clip hulls and the file writer.
#include "tools/mapc/compile.h"

#include "tools/common/fileio.h"
#include "tools/common/lewriter.h"
#include "tools/mapc/internal.h"
#include "tools/mapc/textures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace mapc {

namespace {

constexpr int kMargin = 16;     // background cells around the boxes
constexpr int kFaceSplit = 256; // faces are cut on this grid: extents stay within 256 texels
// Matches the four style bytes of a face record.
constexpr int kMaxStyles = 4;
constexpr int kMaxVisLeafs = 8192;

// A child of 0 or more is a node index; a negative one is -1 minus a leaf number, so -1 means the
// shared solid leaf 0.
struct NodeRec {
    int plane = 0;
    std::array<int, 2> child{};
    std::array<int, 3> mins{}, maxs{};
    int firstFace = 0, numFaces = 0;
};

struct LeafRec {
    int contents = CONTENTS_SOLID;
    // Stays -1 for leaves without a visibility row: leaf 0, the leaves of brush models, and all
    // leaves when visibility is turned off.
    int visofs = -1;
    std::array<int, 3> mins{}, maxs{};
    int firstMark = 0, numMarks = 0;
    // Channel 0 is water and slime, channel 1 is sky; the other two stay 0.
    std::array<uint8_t, 4> ambient{};
};

// Side 0 looks towards higher coordinates on the plane's axis, side 1 towards lower ones. A style
// of 255 marks an unused slot, and lightofs stays -1 for faces without a lightmap.
struct FaceRec {
    int plane = 0, side = 0, firstEdge = 0, numEdges = 0, texinfo = 0;
    std::array<uint8_t, 4> styles{255, 255, 255, 255};
    int lightofs = -1;
};

// Each vector holds three axis factors and an offset. Bit 0 of flags marks a special texture,
// whose faces get no lightmap.
struct TexinfoRec {
    float vecs[2][4] = {};
    int miptex = 0, flags = 0;
};

// Unlike a render node, a child that is not another clip node holds the contents value itself, not
// a leaf number.
struct ClipRec {
    int plane = 0;
    std::array<int, 2> child{};
};

struct ModelRec {
    std::array<float, 3> mins{}, maxs{}, origin{};
    // Entry 0 is a render node index; the later entries are clip node indices, one for each hull.
    std::array<int, 4> head{};
    int visleafs = 0, firstFace = 0, numFaces = 0;
};

struct Light {
    double origin[3] = {};
    // Both brightness and reach: the light fades linearly and ends at this distance in units.
    double value = 300;
    int style = 0;
    double color[3] = {1, 1, 1};
};

// One brush model being built: the world or a brush entity.
struct ModelSource {
    // Relative to offset for a brush entity, in world coordinates for the world.
    std::vector<MapBox> boxes;
    std::array<int, 3> offset{}; // where the model's own origin sits in the world
    bool world = false;
    Grid grid;
    Tree tree;
};

// A face rectangle on a node plane, in grid cells (u, v are the two other axes).
struct FaceRect {
    // split indexes the grid line the plane lies on; with axis a, u is axis (a + 1) % 3 and v is
    // (a + 2) % 3.
    int axis = 0, split = 0, side = 0, tex = 0;
    int u0 = 0, u1 = 0, v0 = 0, v1 = 0;
};

// The s and t axes of each plane axis, as the renderer expects world-aligned walls.
const float kTexVecs[3][2][3] = {
    {{0, 1, 0}, {0, 0, -1}},
    {{1, 0, 0}, {0, 0, -1}},
    {{1, 0, 0}, {0, -1, 0}},
};

// Faces are made only towards space one can look from, which rules out solid and sky.
bool Viewable(int c) { return c != CONTENTS_SOLID && c != CONTENTS_SKY; }

// Holds the output tables of one compile. The emit steps append to them and refer to entries by
// index, so entries are never reordered or removed; Write turns them into the file at the end. Use
// an object for a single Run, since nothing is reset.
class Compiler {
public:
    Compiler(const MapSource& map, CompileInfo* info) : map_(map), info_(info) {}

    std::vector<uint8_t> Run();

private:
    // A reference: the map source has to outlive the compiler.
    const MapSource& map_;
    CompileInfo* info_;
    // Set for map version 30, which gets RGB lightmaps, a palette with each texture and a third
    // clip hull.
    bool v30_ = false;

    // Sorted by name; the position is the texture number written to the file.
    std::vector<std::string> texNames_;
    std::map<std::string, int> texIndex_;
    std::vector<Light> lights_;
    double ambient_ = 16;

    std::vector<std::pair<int, int>> planes_; // axis, dist
    std::map<std::pair<int, int>, int> planeIndex_;
    std::vector<std::array<int, 3>> verts_;
    std::map<std::array<int, 3>, int> vertIndex_;
    // Edge 0 is a dummy. The sign of a surfedge gives its direction, and 0 has no negative.
    std::vector<std::array<int, 2>> edges_{{0, 0}};
    std::map<std::pair<int, int>, int> reverseFree_; // a->b edges whose b->a use is free
    std::vector<int> surfedges_;
    std::vector<TexinfoRec> texinfo_;
    std::map<std::array<int, 3>, int> texinfoIndex_;
    std::vector<FaceRec> faces_;
    std::vector<uint8_t> light_;
    std::vector<NodeRec> nodes_;
    std::vector<LeafRec> leafs_;
    std::vector<int> marks_;
    std::vector<ClipRec> clips_;
    std::vector<ModelRec> models_;
    std::vector<uint8_t> vis_;
    std::string entities_;

    // Points at the first element of the model list in Run, so that list must not grow once this
    // is set.
    ModelSource* worldSrc_ = nullptr;
    // Grid cell to tree leaf. Together with worldLeafNumber_ it leads from a cell to its leaf in
    // the file.
    std::vector<int> worldCellLeaf_;
    std::vector<int> worldLeafNumber_;     // tree leaf -> file leaf
    std::vector<std::vector<int>> leafFaces_; // file leaf -> faces listed

    [[noreturn]] void Fail(int line, const std::string& msg) const
    {
        throw MapError(map_.fileName + ":" + std::to_string(line) + ": " + msg);
    }
    void Warn(const std::string& msg)
    {
        if (info_)
            info_->warnings.push_back(msg);
    }

    void CollectTextures();
    void CollectLights();
    int Plane(int axis, int dist);
    int Vertex(const std::array<int, 3>& v);
    int EdgeRef(int a, int b);
    int Texinfo(int tex, int axis);
    std::vector<FaceRect> NodeFaces(const ModelSource& m, const TreeNode& n);
    void EmitFace(const ModelSource& m, const FaceRect& r);
    void LightFace(const ModelSource& m, FaceRec& f, int axis, int side, const std::array<int, 3>& lo,
                   const std::array<int, 3>& hi, const TexinfoRec& ti);
    int EmitRenderTree(ModelSource& m);
    int EmitClipTree(const Grid& g);
    void BuildVisibility();
    void BuildEntities(const std::vector<int>& modelOf);
    std::vector<uint8_t> Write();
};

// Gathers the textures of all boxes plus their families, so related textures reach the file even
// if no box names them. The set removes duplicates and sorts, which makes the numbering
// independent of the order of boxes.
void Compiler::CollectTextures()
{
    std::set<std::string> used;
    for (const MapEntity& e : map_.entities)
        for (const MapBox& b : e.boxes)
            for (const std::string& t : b.textures) {
                if (!Tex_Exists(t))
                    Fail(b.line, "unknown texture \"" + t + "\"");
                for (const std::string& f : Tex_Family(t))
                    used.insert(f);
            }
    texNames_.assign(used.begin(), used.end());
    for (size_t i = 0; i < texNames_.size(); i++)
        texIndex_[texNames_[i]] = static_cast<int>(i);
}

void Compiler::CollectLights()
{
    // Entity 0 is taken as the world, so the map must have at least one entity.
    const MapEntity& world = map_.entities[0];
    if (const std::string* a = world.Find("_ambient"))
        ambient_ = std::atof(a->c_str());
    for (const MapEntity& e : map_.entities) {
        if (e.className != "light")
            continue;
        Light l;
        const std::string* o = e.Find("origin");
        if (!o || !Map_ParseVector(*o, l.origin))
            Fail(e.line, "light needs an origin \"x y z\"");
        if (const std::string* v = e.Find("light"))
            l.value = std::atof(v->c_str());
        if (const std::string* s = e.Find("style"))
            l.style = std::atoi(s->c_str());
        if (l.style < 0 || l.style > 63)
            Fail(e.line, "light style must be 0..63");
        if (const std::string* c = e.Find("_color")) {
            if (!Map_ParseVector(*c, l.color))
                Fail(e.line, "_color needs \"r g b\"");
            double mx = std::max({l.color[0], l.color[1], l.color[2]});
            // Colours with a channel above 1 are scaled by their largest channel: 255 128 0
            // becomes 1, 0.502, 0. Colours within 0..1 stay as given, so a dim one dims the light.
            if (mx > 1)
                for (double& ch : l.color)
                    ch /= mx; // given as 0..255
        }
        lights_.push_back(l);
    }
}

// Finds or adds a plane. Normals point along the positive axis only; the side field of a face
// tells which way it looks.
int Compiler::Plane(int axis, int dist)
{
    auto key = std::make_pair(axis, dist);
    auto it = planeIndex_.find(key);
    if (it != planeIndex_.end())
        return it->second;
    int i = static_cast<int>(planes_.size());
    planes_.push_back(key);
    planeIndex_[key] = i;
    return i;
}

// Finds or adds a vertex. Coordinates are whole numbers, so equal corners match exactly without a
// tolerance.
int Compiler::Vertex(const std::array<int, 3>& v)
{
    auto it = vertIndex_.find(v);
    if (it != vertIndex_.end())
        return it->second;
    int i = static_cast<int>(verts_.size());
    verts_.push_back(v);
    vertIndex_[v] = i;
    return i;
}

// Each edge serves at most two faces, once in each direction.
int Compiler::EdgeRef(int a, int b)
{
    // If one face made edge 5 as a to b, a neighbour asking for b to a gets -5. The entry is then
    // erased, so a third face has to start a new edge.
    auto it = reverseFree_.find({b, a});
    if (it != reverseFree_.end()) {
        int e = it->second;
        reverseFree_.erase(it);
        return -e;
    }
    int e = static_cast<int>(edges_.size());
    edges_.push_back({a, b});
    // A second edge in the same direction replaces the first as the one on offer. The first then
    // simply stays with one face.
    reverseFree_[{a, b}] = e;
    return e;
}

// Finds or adds the projection of a texture on an axis. The offsets stay 0, so textures line up
// with the model's own coordinate origin and faces on parallel planes share a record.
int Compiler::Texinfo(int tex, int axis)
{
    std::array<int, 3> key{tex, axis, 0};
    auto it = texinfoIndex_.find(key);
    if (it != texinfoIndex_.end())
        return it->second;
    TexinfoRec t;
    for (int k = 0; k < 2; k++)
        for (int c = 0; c < 3; c++)
            t.vecs[k][c] = kTexVecs[axis][k][c];
    t.miptex = tex;
    t.flags = Tex_IsSpecial(texNames_[tex]) ? 1 : 0;
    int i = static_cast<int>(texinfo_.size());
    texinfo_.push_back(t);
    texinfoIndex_[key] = i;
    return i;
}

// The faces on one node's plane inside its region: wherever the cells on the two sides
// differ, a face looks into each side that can be seen from, textured by the box whose
// face lies there (the later one when both boxes have a face on the plane).
std::vector<FaceRect> Compiler::NodeFaces(const ModelSource& m, const TreeNode& n)
{
    const Grid& g = m.grid;
    const int a = n.axis, u = (a + 1) % 3, v = (a + 2) % 3;
    const int coord = g.coord[a][n.split];
    const int nu = n.hi[u] - n.lo[u], nv = n.hi[v] - n.lo[v];
    std::vector<FaceRect> out;
    for (int side = 0; side < 2; side++) {
        // One texture number for each cell of the node's region, with -1 for no face.
        std::vector<int> label(static_cast<size_t>(nu) * nv, -1);
        for (int y = 0; y < nv; y++)
            for (int x = 0; x < nu; x++) {
                std::array<int, 3> below{}, above{};
                // The plane is the lower border of cell split, so the cell below it is split - 1.
                below[a] = n.split - 1;
                above[a] = n.split;
                below[u] = above[u] = n.lo[u] + x;
                below[v] = above[v] = n.lo[v] + y;
                int ib = g.Index(below), ia = g.Index(above);
                int cb = g.contents[ib], ca = g.contents[ia];
                if (cb == ca)
                    continue;
                // Side 0 looks into the cell above the plane, side 1 into the cell below. Between
                // water and empty space both pass, giving a face each way.
                if (side == 0 ? !Viewable(ca) : !Viewable(cb))
                    continue;
                int ob = g.owner[ib], oa = g.owner[ia];
                int pick = -1, face = 0;
                // Textures are stored as min and max face for each axis: for z (a = 2) index 5 is
                // the top of the box below the plane and index 4 the bottom of the box above it.
                if (ob >= 0 && m.boxes[ob].maxs[a] == coord) {
                    pick = ob;
                    face = 2 * a + 1;
                }
                // A higher box index means a later box, which wins over the one picked above.
                if (oa >= 0 && m.boxes[oa].mins[a] == coord && oa > pick) {
                    pick = oa;
                    face = 2 * a;
                }
                if (pick < 0)
                    continue; // cannot happen for painted boxes
                label[y * nu + x] = texIndex_.at(m.boxes[pick].textures[face]);
            }
        // Greedy rectangles of equal texture.
        for (int y = 0; y < nv; y++)
            for (int x = 0; x < nu; x++) {
                // Each rectangle grows along x first, then by whole rows. The rows "5 5 3" and "5
                // 5 5" give a 2 by 2 rectangle of 5, then a single 3, then the remaining single 5.
                int l = label[y * nu + x];
                if (l < 0)
                    continue;
                int x1 = x + 1;
                while (x1 < nu && label[y * nu + x1] == l)
                    x1++;
                int y1 = y + 1;
                for (;; y1++) {
                    if (y1 >= nv)
                        break;
                    bool row = true;
                    for (int k = x; k < x1 && row; k++)
                        row = label[y1 * nu + k] == l;
                    if (!row)
                        break;
                }
                // Clears the covered cells, so the scan does not start another rectangle in them.
                for (int yy = y; yy < y1; yy++)
                    for (int xx = x; xx < x1; xx++)
                        label[yy * nu + xx] = -1;
                FaceRect r;
                r.axis = a;
                r.split = n.split;
                r.side = side;
                r.tex = l;
                r.u0 = n.lo[u] + x;
                r.u1 = n.lo[u] + x1;
                r.v0 = n.lo[v] + y;
                r.v1 = n.lo[v] + y1;
                out.push_back(r);
            }
    }
    return out;
}

// Cuts a rectangle into pieces on the kFaceSplit grid and adds each as a face with its edges,
// projection and lightmap. For the world, the leaves in front of a piece also get it in their
// lists.
void Compiler::EmitFace(const ModelSource& m, const FaceRect& r)
{
    const Grid& g = m.grid;
    const int a = r.axis, u = (a + 1) % 3, v = (a + 2) % 3;
    const int coord = g.coord[a][r.split];
    const int U0 = g.coord[u][r.u0], U1 = g.coord[u][r.u1], V0 = g.coord[v][r.v0], V1 = g.coord[v][r.v1];
    auto cuts = [](int lo, int hi) {
        std::vector<int> c{lo};
        // floor keeps the grid right below zero: from -300 to 100 the first cut is -512 + 256 =
        // -256, giving -300, -256, 0, 100. A cut that falls exactly on hi is left out, so no empty
        // piece arises.
        int k = static_cast<int>(std::floor(lo / static_cast<double>(kFaceSplit))) * kFaceSplit + kFaceSplit;
        for (; k < hi; k += kFaceSplit)
            c.push_back(k);
        c.push_back(hi);
        return c;
    };
    std::vector<int> cu = cuts(U0, U1), cv = cuts(V0, V1);
    const int plane = Plane(a, coord);
    for (size_t iv = 0; iv + 1 < cv.size(); iv++)
        for (size_t iu = 0; iu + 1 < cu.size(); iu++) {
            int pu0 = cu[iu], pu1 = cu[iu + 1], pv0 = cv[iv], pv1 = cv[iv + 1];
            // Clockwise seen from the side the face looks at.
            const int order[2][4][2] = {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
            FaceRec f;
            f.plane = plane;
            f.side = r.side;
            // The four surfedges pushed below must stay together, since the face stores only the
            // first index and the count.
            f.firstEdge = static_cast<int>(surfedges_.size());
            f.numEdges = 4;
            f.texinfo = Texinfo(r.tex, a);
            int vi[4];
            for (int c = 0; c < 4; c++) {
                std::array<int, 3> p{};
                p[a] = coord;
                p[u] = order[r.side][c][0] ? pu1 : pu0;
                p[v] = order[r.side][c][1] ? pv1 : pv0;
                vi[c] = Vertex(p);
            }
            for (int c = 0; c < 4; c++)
                surfedges_.push_back(EdgeRef(vi[c], vi[(c + 1) % 4]));
            std::array<int, 3> lo{}, hi{};
            lo[a] = hi[a] = coord;
            lo[u] = pu0;
            hi[u] = pu1;
            lo[v] = pv0;
            hi[v] = pv1;
            // Lighting fills in styles and lightofs of the local record, so it has to run before
            // the record is copied into faces_.
            if (!(texinfo_[f.texinfo].flags & 1))
                LightFace(m, f, a, r.side, lo, hi, texinfo_[f.texinfo]);
            int faceIndex = static_cast<int>(faces_.size());
            faces_.push_back(f);

            if (m.world) {
                // The leaves in front of the piece list it.
                std::array<int, 3> cell{};
                // The cell on the side the face looks into, matching the visibility test in
                // NodeFaces.
                cell[a] = r.side == 0 ? r.split : r.split - 1;
                auto range = [&](int axis, int lo, int hi, int& i0, int& i1) {
                    const auto& c = g.coord[axis];
                    i0 = static_cast<int>(std::upper_bound(c.begin(), c.end(), lo) - c.begin()) - 1;
                    i1 = static_cast<int>(std::lower_bound(c.begin(), c.end(), hi) - c.begin());
                };
                int iu0, iu1, iv0, iv1;
                range(u, pu0, pu1, iu0, iu1);
                range(v, pv0, pv1, iv0, iv1);
                for (int y = iv0; y < iv1; y++)
                    for (int x = iu0; x < iu1; x++) {
                        cell[u] = x;
                        cell[v] = y;
                        int leaf = worldLeafNumber_[worldCellLeaf_[g.Index(cell)]];
                        auto& list = leafFaces_[leaf];
                        // Leaf 0 is solid and lists nothing. Checking the last entry is enough to
                        // avoid duplicates, because all cells of one face are visited before the
                        // next face begins.
                        if (leaf > 0 && (list.empty() || list.back() != faceIndex))
                            list.push_back(faceIndex);
                    }
            }
        }
}

// Lightmap samples every 16 texels over the face's texture extents, lit by every light
// that reaches the sample point unblocked; one map per light style.
void Compiler::LightFace(const ModelSource& m, FaceRec& f, int axis, int side, const std::array<int, 3>& lo,
                         const std::array<int, 3>& hi, const TexinfoRec& ti)
{
    // Takes all eight corner combinations of lo and hi. The box is flat on the face's axis, so
    // some repeat, which does no harm to a minimum and maximum.
    double smin = 1e30, smax = -1e30, tmin = 1e30, tmax = -1e30;
    for (int c = 0; c < 8; c++) {
        double p[3] = {double((c & 1) ? hi[0] : lo[0]), double((c & 2) ? hi[1] : lo[1]), double((c & 4) ? hi[2] : lo[2])};
        double s = p[0] * ti.vecs[0][0] + p[1] * ti.vecs[0][1] + p[2] * ti.vecs[0][2] + ti.vecs[0][3];
        double t = p[0] * ti.vecs[1][0] + p[1] * ti.vecs[1][1] + p[2] * ti.vecs[1][2] + ti.vecs[1][3];
        smin = std::min(smin, s);
        smax = std::max(smax, s);
        tmin = std::min(tmin, t);
        tmax = std::max(tmax, t);
    }
    // Rounds outward to the 16 texel grid: s from -20 to 40 gives s0 = -2 and sw = 3 + 2 + 1 = 6,
    // with samples at -32 to 48. A full 256 texel piece needs 17 samples each way.
    const int s0 = static_cast<int>(std::floor(smin / 16)), t0 = static_cast<int>(std::floor(tmin / 16));
    const int sw = static_cast<int>(std::ceil(smax / 16)) - s0 + 1, th = static_cast<int>(std::ceil(tmax / 16)) - t0 + 1;
    const int size = sw * th;
    double normal[3] = {0, 0, 0};
    normal[axis] = side == 0 ? 1 : -1;

    std::map<int, std::vector<std::array<double, 3>>> styles;
    // Style 0 starts from the ambient light, so it exists even on a face no light reaches.
    styles[0].assign(size, {ambient_, ambient_, ambient_});
    for (int j = 0; j < th; j++)
        for (int i = 0; i < sw; i++) {
            const double s = (s0 + i) * 16.0, t = (t0 + j) * 16.0;
            double p[3] = {0, 0, 0};
            p[axis] = lo[axis];
            // Invert the world-aligned projection on this axis.
            if (axis == 0) {
                p[1] = s;
                p[2] = -t;
            } else if (axis == 1) {
                p[0] = s;
                p[2] = -t;
            } else {
                p[0] = s;
                p[1] = -t;
            }
            for (int k = 0; k < 3; k++) {
                if (k == axis)
                    continue;
                // Keeps the sample one unit inside the face's edges, where it does not touch an
                // adjoining wall. A face under 2 units wide leaves no such room, so its middle is
                // used.
                double a0 = lo[k] + 1, a1 = hi[k] - 1;
                p[k] = a0 <= a1 ? std::clamp(p[k], a0, a1) : 0.5 * (lo[k] + hi[k]);
            }
            // Lifts the point one unit off the surface and moves it into world space, where the
            // lights and the world tree are. Starting on the plane itself could make the wall
            // block its own light.
            for (int k = 0; k < 3; k++)
                p[k] += normal[k] + m.offset[k];
            for (const Light& l : lights_) {
                double d[3] = {l.origin[0] - p[0], l.origin[1] - p[1], l.origin[2] - p[2]};
                double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                // Beyond its reach a light would add a negative amount; the lower bound avoids
                // dividing by a distance of almost zero.
                if (dist >= l.value || dist < 1e-6)
                    continue;
                double cosang = (d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2]) / dist;
                if (cosang <= 0)
                    continue;
                // Only the world's tree is tested, so brush entities cast no shadows. The tracing
                // comes after the cheap tests above.
                if (!Tree_SegmentClear(worldSrc_->tree, worldSrc_->grid, p, l.origin))
                    continue;
                // With a value of 300 at distance 100, light falling straight on adds 200 * 1 =
                // 200; at a cosine of 0.5 it adds 200 * 0.75 = 150.
                double add = (l.value - dist) * (0.5 + 0.5 * cosang);
                auto& map = styles[l.style];
                // Other styles start black: the ambient light counts once, in style 0.
                if (map.empty())
                    map.assign(size, {0, 0, 0});
                for (int c = 0; c < 3; c++)
                    map[j * sw + i][c] += add * l.color[c];
            }
        }

    // Style 0 takes the first slot even when dark. The map is walked in rising style order, so
    // when more than four styles qualify the lowest numbers are kept.
    std::vector<int> keep{0};
    for (const auto& [style, map] : styles) {
        if (style == 0)
            continue;
        double peak = 0;
        for (const auto& s : map)
            peak = std::max({peak, s[0], s[1], s[2]});
        // A style whose brightest channel stays below 1 is dropped, which saves a slot and a whole
        // map.
        if (peak < 1)
            continue;
        if (static_cast<int>(keep.size()) == kMaxStyles) {
            Warn("a face lit by more than four light styles loses style " + std::to_string(style));
            continue;
        }
        keep.push_back(style);
    }
    // The kept maps follow one another from this offset in the order of f.styles, each with sw *
    // th samples of three bytes in version 30 or one byte otherwise.
    f.lightofs = static_cast<int>(light_.size());
    for (size_t k = 0; k < keep.size(); k++) {
        f.styles[k] = static_cast<uint8_t>(keep[k]);
        for (const auto& s : styles[keep[k]]) {
            if (v30_) {
                for (int c = 0; c < 3; c++)
                    light_.push_back(static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(s[c])), 0, 255)));
            } else {
                // Channels are averaged before clamping, so 600, 0, 0 becomes grey 200, while
                // version 30 stores 255, 0, 0.
                double grey = (s[0] + s[1] + s[2]) / 3;
                light_.push_back(static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(grey)), 0, 255)));
            }
        }
    }
}

// Render nodes, faces and (for the world) leaves of one model; returns its head node.
int Compiler::EmitRenderTree(ModelSource& m)
{
    const Tree& t = m.tree;
    const Grid& g = m.grid;
    // A tree without nodes means one contents throughout: there is no plane to carry a face and no
    // head node to return.
    if (t.nodes.empty())
        Fail(map_.entities[0].line, "a brush model has no surfaces");
    // Tree indices start at 0 for each model; adding base turns them into indices of the shared
    // node table.
    const int base = static_cast<int>(nodes_.size());

    // Leaf numbers: solid leaves share leaf 0; the world's open leaves follow in tree order,
    // and each brush model gets one empty leaf of its own.
    std::vector<int> leafNumber(t.leaves.size(), 0);
    if (m.world) {
        for (size_t i = 0; i < t.leaves.size(); i++) {
            if (t.leaves[i].contents == CONTENTS_SOLID)
                continue;
            // Counts on Run having stored the solid leaf already, so that the first open leaf gets
            // number 1.
            leafNumber[i] = static_cast<int>(leafs_.size());
            LeafRec l;
            l.contents = t.leaves[i].contents;
            for (int a = 0; a < 3; a++) {
                l.mins[a] = g.coord[a][t.leaves[i].lo[a]];
                l.maxs[a] = g.coord[a][t.leaves[i].hi[a]];
            }
            leafs_.push_back(l);
        }
        // EmitFace reads these three tables for world faces, so they must be filled before the
        // node loop below.
        worldLeafNumber_ = leafNumber;
        worldCellLeaf_ = Tree_CellLeaves(t, g);
        leafFaces_.assign(leafs_.size(), {});
    } else {
        int own = static_cast<int>(leafs_.size());
        LeafRec l;
        l.contents = CONTENTS_EMPTY;
        for (int a = 0; a < 3; a++) {
            l.mins[a] = g.coord[a].front();
            l.maxs[a] = g.coord[a].back();
        }
        leafs_.push_back(l);
        // All non-solid tree leaves of a brush model map to its one leaf; solid ones keep 0.
        for (size_t i = 0; i < t.leaves.size(); i++)
            if (t.leaves[i].contents != CONTENTS_SOLID)
                leafNumber[i] = own;
    }

    ModelRec model;
    model.firstFace = static_cast<int>(faces_.size());
    for (const TreeNode& n : t.nodes) {
        NodeRec rec;
        rec.plane = Plane(n.axis, g.coord[n.axis][n.split]);
        // A negative tree child is -1 minus a tree leaf. Child -3 is tree leaf 2; if that has file
        // leaf 7, the record stores -8. Solid leaves become -1.
        for (int c = 0; c < 2; c++)
            rec.child[c] = n.child[c] >= 0 ? base + n.child[c] : -1 - leafNumber[-1 - n.child[c]];
        for (int a = 0; a < 3; a++) {
            rec.mins[a] = g.coord[a][n.lo[a]];
            rec.maxs[a] = g.coord[a][n.hi[a]];
        }
        // A node's faces must be consecutive, as only the first index and the count are stored.
        // Nodes are handled one at a time, so the model's faces form one run too.
        rec.firstFace = static_cast<int>(faces_.size());
        for (const FaceRect& r : NodeFaces(m, n))
            EmitFace(m, r);
        rec.numFaces = static_cast<int>(faces_.size()) - rec.firstFace;
        nodes_.push_back(rec);
    }
    model.numFaces = static_cast<int>(faces_.size()) - model.firstFace;
    model.head[0] = base + t.root;

    std::array<int, 3> lo{}, hi{};
    bool first = true;
    // A brush entity's bounds come from its boxes alone, without the grid's margin. For the world
    // the extent of the whole grid is used below instead.
    for (const MapBox& b : m.boxes) {
        if (m.world && b.contents == CONTENTS_SOLID)
            continue;
        for (int a = 0; a < 3; a++) {
            lo[a] = first ? b.mins[a] : std::min(lo[a], b.mins[a]);
            hi[a] = first ? b.maxs[a] : std::max(hi[a], b.maxs[a]);
        }
        first = false;
    }
    for (int a = 0; a < 3; a++) {
        model.mins[a] = static_cast<float>(m.world ? g.coord[a].front() : lo[a]);
        model.maxs[a] = static_cast<float>(m.world ? g.coord[a].back() : hi[a]);
    }
    // Each hull has its own grid, derived from this one with the hull's size, and its own clip
    // tree. Without version 30 head[3] stays 0.
    const int hulls = v30_ ? 3 : 2;
    for (int h = 1; h <= hulls; h++)
        model.head[h] = EmitClipTree(Grid_GrowHull(g, kHullMins[h], kHullMaxs[h], m.world));
    // Correct only while the world is the first model: leafs_ then holds just leaf 0 and the
    // world's leaves.
    if (m.world)
        model.visleafs = static_cast<int>(leafs_.size()) - 1;
    models_.push_back(model);
    return base + t.root;
}

// Builds a tree for one hull's grid and appends it to the clip nodes; returns its head. Clip trees
// need no leaf records, since contents go straight into the children.
int Compiler::EmitClipTree(const Grid& g)
{
    Tree t = Tree_Build(g);
    const int base = static_cast<int>(clips_.size());
    if (t.nodes.empty()) {
        // One contents everywhere: a single node whose children agree.
        ClipRec c;
        // The model needs a head node even here. Which plane it uses does not matter, as both
        // sides give the same answer.
        c.plane = Plane(0, 0);
        c.child = {t.leaves[0].contents, t.leaves[0].contents};
        clips_.push_back(c);
        return base;
    }
    for (const TreeNode& n : t.nodes) {
        ClipRec c;
        c.plane = Plane(n.axis, g.coord[n.axis][n.split]);
        for (int k = 0; k < 2; k++)
            c.child[k] = n.child[k] >= 0 ? base + n.child[k] : t.leaves[-1 - n.child[k]].contents;
        clips_.push_back(c);
    }
    return base + t.root;
}

// Fills in the ambient sound levels and the packed visibility rows of the world's leaves. Runs
// after all models are emitted, as it reads models_[0] and the leaf table.
void Compiler::BuildVisibility()
{
    const Tree& t = worldSrc_->tree;
    const int worldLeafs = models_[0].visleafs;
    std::vector<std::vector<uint8_t>> treeVis;
    if (!map_.noVis)
        treeVis = Vis_Compute(t, worldSrc_->grid);

    // File leaf -> tree leaf.
    std::vector<int> treeOf(worldLeafs + 1, -1);
    for (size_t i = 0; i < t.leaves.size(); i++)
        if (worldLeafNumber_[i] > 0)
            treeOf[worldLeafNumber_[i]] = static_cast<int>(i);
    auto sees = [&](int a, int b) {
        // Without visibility data each leaf counts as seeing all others, so sound levels are still
        // worked out.
        if (map_.noVis)
            return true;
        int ta = treeOf[a], tb = treeOf[b];
        return ((treeVis[ta][tb >> 3] >> (tb & 7)) & 1) != 0;
    };

    // Ambient sound levels: liquid and sky leaves heard from the leaves that see them.
    for (int a = 1; a <= worldLeafs; a++) {
        LeafRec& la = leafs_[a];
        for (int b = 1; b <= worldLeafs; b++) {
            const LeafRec& lb = leafs_[b];
            int channel = (lb.contents == CONTENTS_WATER || lb.contents == CONTENTS_SLIME) ? 0
                          : lb.contents == CONTENTS_SKY                                     ? 1
                                                                                            : -1;
            if (channel < 0 || !sees(a, b))
                continue;
            double d2 = 0;
            for (int k = 0; k < 3; k++) {
                // Distance between the two boxes on this axis, 0 where they overlap: a maximum of
                // 100 against a minimum of 356 gives 256.
                double gap = std::max({0, lb.mins[k] - la.maxs[k], la.mins[k] - lb.maxs[k]});
                d2 += gap * gap;
            }
            // Falls from 200 for touching boxes to 0 at 512 units; a gap of 256 gives 100. Farther
            // leaves come out negative and fail the test below, which keeps the loudest source.
            int level = static_cast<int>(200 * (1 - std::sqrt(d2) / 512));
            if (level > la.ambient[channel])
                la.ambient[channel] = static_cast<uint8_t>(level);
        }
    }

    // Leaves visofs at -1 and the visibility data empty.
    if (map_.noVis)
        return;
    // Leaf 0 has no bit, so leaf b uses bit b - 1: leaf 10 is bit 1 of byte 1.
    const int rowBytes = (worldLeafs + 7) / 8;
    std::map<std::vector<uint8_t>, int> shared;
    for (int a = 1; a <= worldLeafs; a++) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (int b = 1; b <= worldLeafs; b++)
            if (sees(a, b))
                row[(b - 1) >> 3] |= static_cast<uint8_t>(1 << ((b - 1) & 7));
        std::vector<uint8_t> packed;
        for (int i = 0; i < rowBytes; i++) {
            // Non-zero bytes are copied; a run of zeros becomes a 0 and its length. 5 0 0 0 1
            // packs to 5 0 3 1, and 300 zeros to 0 255 0 45, as a length must fit a byte.
            if (row[i]) {
                packed.push_back(row[i]);
                continue;
            }
            int run = 0;
            while (i < rowBytes && row[i] == 0 && run < 255) {
                run++;
                i++;
            }
            // The inner loop stops one past the run, and the outer loop steps on again.
            i--;
            packed.push_back(0);
            packed.push_back(static_cast<uint8_t>(run));
        }
        // Leaves with identical packed rows share one copy through the same offset.
        auto it = shared.find(packed);
        if (it == shared.end()) {
            it = shared.emplace(packed, static_cast<int>(vis_.size())).first;
            vis_.insert(vis_.end(), packed.begin(), packed.end());
        }
        leafs_[a].visofs = it->second;
    }
}

// Writes the entity text for the file. modelOf is 0 both for the world and for entities without
// boxes, and neither gets a model key.
void Compiler::BuildEntities(const std::vector<int>& modelOf)
{
    std::ostringstream out;
    for (size_t i = 0; i < map_.entities.size(); i++) {
        const MapEntity& e = map_.entities[i];
        out << "{\n\"class_name\" \"" << e.className << "\"\n";
        if (modelOf[i] > 0)
            out << "\"model\" \"*" << modelOf[i] << "\"\n";
        for (const auto& [k, v] : e.keys)
            out << "\"" << k << "\" \"" << v << "\"\n";
        out << "}\n";
    }
    entities_ = out.str();
}

// Builds a grid and tree for each model, emits the world and then the brush entities, adds
// visibility and entity text, checks the limits and writes. Problems in the map end in a MapError
// through Fail.
std::vector<uint8_t> Compiler::Run()
{
    // Must be set before any model is emitted: lightmap format and hull count depend on it.
    v30_ = map_.version == 30;
    CollectTextures();
    CollectLights();

    std::vector<ModelSource> models;
    std::vector<int> modelOf(map_.entities.size(), 0);
    for (size_t i = 0; i < map_.entities.size(); i++) {
        const MapEntity& e = map_.entities[i];
        // Entities without boxes, such as lights, get no model. The world is kept even without
        // boxes, so that it is model 0.
        if (i > 0 && e.boxes.empty())
            continue;
        ModelSource m;
        m.world = i == 0;
        m.boxes = e.boxes;
        if (!m.world) {
            if (const std::string* o = e.Find("origin")) {
                double v[3];
                if (!Map_ParseVector(*o, v))
                    Fail(e.line, "origin needs \"x y z\"");
                for (int a = 0; a < 3; a++) {
                    m.offset[a] = static_cast<int>(std::lround(v[a]));
                    // Compares the rounded value with the original: 16.5 rounds to 17 and is
                    // refused.
                    if (m.offset[a] != v[a])
                        Fail(e.line, "the origin of a brush entity must be whole units");
                }
                // Makes the boxes relative to the entity's origin; LightFace adds the offset back
                // to sample in world space.
                for (MapBox& b : m.boxes)
                    for (int a = 0; a < 3; a++) {
                        b.mins[a] -= m.offset[a];
                        b.maxs[a] -= m.offset[a];
                    }
            }
            // Taken before the push below, so it is the index the model is about to get.
            modelOf[i] = static_cast<int>(models.size());
        }
        // The world starts solid and its boxes paint other contents into it; a brush entity starts
        // empty and its boxes are painted in.
        m.grid = Grid_Paint(m.boxes, m.world ? CONTENTS_SOLID : CONTENTS_EMPTY, kMargin);
        Grid_Compact(m.grid);
        m.tree = Tree_Build(m.grid);
        models.push_back(std::move(m));
    }
    // The list includes the world, hence 256 for 255 brush entities.
    if (models.size() > 256)
        Fail(map_.entities[0].line, "more than 255 brush entities");

    leafs_.push_back(LeafRec{}); // leaf 0: the shared solid leaf
    // The list is complete here, so the pointer stays valid for the rest of the run.
    worldSrc_ = &models[0];
    // The world goes first: its leaves take the numbers from 1 up, and the face lists are complete
    // once its tree is emitted.
    for (size_t i = 0; i < models.size(); i++) {
        EmitRenderTree(models[i]);
        if (i == 0) {
            // Marksurfaces of the world's leaves, in leaf order.
            for (size_t l = 1; l < leafFaces_.size(); l++) {
                leafs_[l].firstMark = static_cast<int>(marks_.size());
                leafs_[l].numMarks = static_cast<int>(leafFaces_[l].size());
                marks_.insert(marks_.end(), leafFaces_[l].begin(), leafFaces_[l].end());
            }
        }
    }
    if (models_[0].visleafs > kMaxVisLeafs)
        Fail(map_.entities[0].line, "more than 8192 world leaves");
    BuildVisibility();
    BuildEntities(modelOf);

    // The limits follow the 16-bit fields in Write: 32767 for indices written signed, 65535 for
    // unsigned ones. They are checked before writing because a larger index would not fit.
    auto limit = [&](size_t n, size_t max, const char* what) {
        if (n > max)
            Fail(map_.entities[0].line, std::string("too many ") + what);
    };
    limit(planes_.size(), 32767, "planes");
    limit(nodes_.size(), 32767, "nodes");
    limit(leafs_.size(), 32767, "leaves");
    limit(clips_.size(), 32767, "clip nodes");
    limit(faces_.size(), 65535, "faces");
    limit(verts_.size(), 65535, "vertices");
    limit(texinfo_.size(), 32767, "texture projections");
    limit(marks_.size(), 65535, "mark surfaces");

    if (info_) {
        info_->models = static_cast<int>(models_.size());
        info_->leafs = static_cast<int>(leafs_.size());
        info_->nodes = static_cast<int>(nodes_.size());
        info_->faces = static_cast<int>(faces_.size());
        info_->clipnodes = static_cast<int>(clips_.size());
        info_->textures = static_cast<int>(texNames_.size());
        info_->visBytes = vis_.size();
        info_->lightBytes = light_.size();
    }
    return Write();
}

std::vector<uint8_t> Compiler::Write()
{
    tools::ByteWriter w;
    w.I32(map_.version);
    // The directory of 15 lumps, 8 bytes each, is reserved as zeros here and patched as the lumps
    // are written.
    const size_t dir = w.Size();
    w.Zeros(15 * 8);
    // Aligns before taking the start, so the padding belongs to no lump. The length is patched
    // without rounding.
    auto lump = [&](int index, auto&& body) {
        w.Align(4);
        size_t start = w.Size();
        body();
        w.PatchU32(dir + index * 8, static_cast<uint32_t>(start));
        w.PatchU32(dir + index * 8 + 4, static_cast<uint32_t>(w.Size() - start));
    };
    // Bounds are clamped to the 16-bit range rather than refused.
    auto box16 = [&](const std::array<int, 3>& mins, const std::array<int, 3>& maxs) {
        for (int a = 0; a < 3; a++)
            w.I16(std::clamp(mins[a], -32768, 32767));
        for (int a = 0; a < 3; a++)
            w.I16(std::clamp(maxs[a], -32768, 32767));
    };

    lump(0, [&] {
        w.Text(entities_);
        // The entity text ends with a zero byte, which counts towards the lump's length.
        w.U8(0);
    });
    lump(1, [&] {
        for (const auto& [axis, dist] : planes_) {
            for (int a = 0; a < 3; a++)
                w.F32(a == axis ? 1.0f : 0.0f);
            w.F32(static_cast<float>(dist));
            // For planes along an axis the type number equals the axis.
            w.I32(axis);
        }
    });
    lump(2, [&] {
        const size_t start = w.Size();
        w.I32(static_cast<int>(texNames_.size()));
        const size_t offs = w.Size();
        w.Zeros(4 * texNames_.size());
        for (size_t i = 0; i < texNames_.size(); i++) {
            w.Align(4);
            // Texture offsets count from the start of this lump, not of the file.
            w.PatchU32(offs + 4 * i, static_cast<uint32_t>(w.Size() - start));
            MapTexture t = Tex_Build(texNames_[i], v30_);
            w.FixedString(t.name, 16);
            w.U32(t.width);
            w.U32(t.height);
            // The texture header takes 16 bytes of name, 8 of size and 16 of mip offsets, so the
            // first mip starts at 40. If that mip has 4096 bytes, the second starts at 4136.
            uint32_t o = 40;
            for (int m = 0; m < 4; m++) {
                w.U32(o);
                o += static_cast<uint32_t>(t.mips[m].size());
            }
            for (int m = 0; m < 4; m++)
                w.Bytes(t.mips[m]);
            // The palette follows the last mip directly, led by its number of colours.
            if (v30_) {
                w.U16(256);
                w.Bytes(t.palette);
            }
        }
    });
    lump(3, [&] {
        for (const auto& v : verts_)
            for (int a = 0; a < 3; a++)
                w.F32(static_cast<float>(v[a]));
    });
    lump(4, [&] { w.Bytes(vis_); });
    lump(5, [&] {
        for (const NodeRec& n : nodes_) {
            w.I32(n.plane);
            // Signed, since negative values stand for leaves.
            w.I16(n.child[0]);
            w.I16(n.child[1]);
            box16(n.mins, n.maxs);
            w.U16(n.firstFace);
            w.U16(n.numFaces);
        }
    });
    lump(6, [&] {
        for (const TexinfoRec& t : texinfo_) {
            for (int k = 0; k < 2; k++)
                for (int c = 0; c < 4; c++)
                    w.F32(t.vecs[k][c]);
            w.I32(t.miptex);
            w.I32(t.flags);
        }
    });
    lump(7, [&] {
        for (const FaceRec& f : faces_) {
            w.I16(f.plane);
            w.I16(f.side);
            w.I32(f.firstEdge);
            w.I16(f.numEdges);
            w.I16(f.texinfo);
            for (uint8_t s : f.styles)
                w.U8(s);
            w.I32(f.lightofs);
        }
    });
    lump(8, [&] { w.Bytes(light_); });
    lump(9, [&] {
        for (const ClipRec& c : clips_) {
            w.I32(c.plane);
            w.I16(c.child[0]);
            w.I16(c.child[1]);
        }
    });
    lump(10, [&] {
        for (const LeafRec& l : leafs_) {
            w.I32(l.contents);
            w.I32(l.visofs);
            box16(l.mins, l.maxs);
            w.U16(l.firstMark);
            w.U16(l.numMarks);
            for (uint8_t a : l.ambient)
                w.U8(a);
        }
    });
    lump(11, [&] {
        for (int m : marks_)
            w.U16(m);
    });
    lump(12, [&] {
        for (const auto& e : edges_) {
            w.U16(e[0]);
            w.U16(e[1]);
        }
    });
    lump(13, [&] {
        for (int s : surfedges_)
            w.I32(s);
    });
    lump(14, [&] {
        for (const ModelRec& m : models_) {
            for (float f : m.mins)
                w.F32(f);
            for (float f : m.maxs)
                w.F32(f);
            for (float f : m.origin)
                w.F32(f);
            for (int h : m.head)
                w.I32(h);
            w.I32(m.visleafs);
            w.I32(m.firstFace);
            w.I32(m.numFaces);
        }
    });
    // Pads the end of the file to a multiple of 4 as well.
    w.Align(4);
    return w.bytes;
}

} // namespace

// info may be null; warnings and counts are then dropped. Map errors leave as exceptions.
std::vector<uint8_t> Mapc_Compile(const MapSource& map, CompileInfo* info)
{
    Compiler c(map, info);
    return c.Run();
}

// Turns exceptions into a message on stderr and a false result. The output is written only after
// the compile has succeeded, so an error in the map leaves an existing file alone.
bool Mapc_CompileFile(const std::string& inPath, const std::string& outPath, bool verbose)
{
    try {
        std::vector<uint8_t> text = tools::ReadFileBytes(inPath);
        MapSource map = Map_Parse(std::string(text.begin(), text.end()), inPath);
        CompileInfo info;
        std::vector<uint8_t> bsp = Mapc_Compile(map, &info);
        // Warnings are printed with or without verbose and do not change the result.
        for (const std::string& w : info.warnings)
            std::fprintf(stderr, "%s: warning: %s\n", inPath.c_str(), w.c_str());
        tools::WriteFileBytes(outPath, bsp);
        if (verbose)
            std::printf("%s: %d models, %d leaves, %d nodes, %d faces, %d clip nodes, %zu vis bytes, %zu light bytes\n",
                        outPath.c_str(), info.models, info.leafs, info.nodes, info.faces, info.clipnodes,
                        info.visBytes, info.lightBytes);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

} // namespace mapc
