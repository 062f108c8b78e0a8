/*
 * Builds solids from vertices and triangles tagged with a part number, then turns them into the
 * skin, texture coordinates and frames of an alias model. The shape functions append to the mesh's
 * parallel arrays, and posing later moves each vertex by the pose of its part. Skin mapping works
 * on the unposed vertices and must run before any further skin is painted, because painting reads
 * the skin size and coordinates it stores. Frames are independent of the skin and only need the
 * finished mesh.
 */
#include "tools/gen/mesh.h"

#include "tools/common/palette.h"

#include <algorithm>
#include <cmath>

namespace gen {

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

Vec Add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Mul(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero-length vector yields +z, so a degenerate triangle still gets a usable normal instead of a
// division by zero.
Vec Norm(Vec a)
{
    double l = std::sqrt(Dot(a, a));
    return l > 0 ? Mul(a, 1.0 / l) : Vec{0, 0, 1};
}

// Positive pitch carries points above the pivot towards +x: (0, 0, 1) at 90 degrees becomes (1, 0,
// 0). A hanging limb therefore swings forward on a negative pitch.
Vec Rotate(Vec v, const PartPose& p)
{
    // roll about x, then pitch about y, then yaw about z
    double c = std::cos(p.roll * kDeg), s = std::sin(p.roll * kDeg);
    v = {v.x, v.y * c - v.z * s, v.y * s + v.z * c};
    c = std::cos(p.pitch * kDeg);
    s = std::sin(p.pitch * kDeg);
    v = {v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
    c = std::cos(p.yaw * kDeg);
    s = std::sin(p.yaw * kDeg);
    v = {v.x * c - v.y * s, v.x * s + v.y * c, v.z};
    return v;
}

// Two unit vectors perpendicular to dir.
void Basis(Vec dir, Vec& u, Vec& w)
{
    // Near the z axis the cross product with z would shrink towards zero, so x takes over as
    // helper. dir must have unit length for w to have it too.
    Vec helper = std::abs(dir.z) < 0.9 ? Vec{0, 0, 1} : Vec{1, 0, 0};
    u = Norm(Cross(dir, helper));
    w = Cross(u, dir);
}

} // namespace

int Mesh::AddPart(Vec pivot, int row, int step)
{
    parts.push_back({pivot, row, step});
    return static_cast<int>(parts.size()) - 1;
}

// The part index is stored unchecked and later used to index parts, so it has to come from
// AddPart.
int Mesh::Vertex(int p, Vec at)
{
    v.push_back(at);
    part.push_back(p);
    return static_cast<int>(v.size()) - 1;
}

void Mesh::Tri(int p, int a, int b, int c)
{
    tris.push_back({a, b, c});
    triPart.push_back(p);
}

// Bits 1, 2 and 4 of the corner number choose the positive side on x, y and z, so corner 5 is (+x,
// -y, +z). h holds half sizes.
void Mesh::Box(int p, Vec c, Vec h)
{
    int base = static_cast<int>(v.size());
    for (int i = 0; i < 8; i++)
        Vertex(p, {c.x + (i & 1 ? h.x : -h.x), c.y + (i & 2 ? h.y : -h.y), c.z + (i & 4 ? h.z : -h.z)});
    // Quads counter-clockwise from outside.
    const int q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : q) {
        Tri(p, base + f[0], base + f[1], base + f[2]);
        Tri(p, base + f[0], base + f[2], base + f[3]);
    }
}

// Two rings of vertices plus a centre vertex for each cap: 6 sides give 14 vertices and 24
// triangles. Because dir is normalised first, callers may pass any non-zero direction and length
// alone sets the extent.
void Mesh::Tube(int p, Vec base, Vec dir, double length, double r0, double r1, int sides)
{
    dir = Norm(dir);
    Vec u, w;
    Basis(dir, u, w);
    int first = static_cast<int>(v.size());
    for (int ring = 0; ring < 2; ring++) {
        double r = ring ? r1 : r0;
        Vec c = Add(base, Mul(dir, ring ? length : 0));
        for (int i = 0; i < sides; i++) {
            double a = 2 * 3.14159265358979323846 * i / sides;
            Vertex(p, Add(c, Add(Mul(u, std::cos(a) * r), Mul(w, std::sin(a) * r))));
        }
    }
    int bottom = Vertex(p, base), top = Vertex(p, Add(base, Mul(dir, length)));
    for (int i = 0; i < sides; i++) {
        int j = (i + 1) % sides;
        int a = first + i, b = first + j, c = first + sides + j, d = first + sides + i;
        Tri(p, a, b, c);
        Tri(p, a, c, d);
        Tri(p, bottom, b, a);
        Tri(p, top, d, c);
    }
}

// Two poles with rings - 1 circles of vertices between them; 5 rings and 8 segments give 34
// vertices and 64 triangles. rings must be at least 2, or the pole triangles would index circles
// that do not exist.
void Mesh::Ellipsoid(int p, Vec c, Vec r, int rings, int segments)
{
    int topV = Vertex(p, {c.x, c.y, c.z + r.z});
    int first = static_cast<int>(v.size());
    for (int i = 1; i < rings; i++) {
        double phi = 3.14159265358979323846 * i / rings;
        for (int j = 0; j < segments; j++) {
            double th = 2 * 3.14159265358979323846 * j / segments;
            Vertex(p, {c.x + r.x * std::sin(phi) * std::cos(th), c.y + r.y * std::sin(phi) * std::sin(th),
                       c.z + r.z * std::cos(phi)});
        }
    }
    int bottomV = Vertex(p, {c.x, c.y, c.z - r.z});
    // Circles count from 1, and the modulo joins the last segment back to the first.
    auto at = [&](int ring, int seg) { return first + (ring - 1) * segments + (seg % segments); };
    for (int j = 0; j < segments; j++) {
        Tri(p, topV, at(1, j), at(1, j + 1));
        Tri(p, bottomV, at(rings - 1, j + 1), at(rings - 1, j));
        for (int i = 1; i < rings - 1; i++) {
            Tri(p, at(i, j), at(i + 1, j), at(i + 1, j + 1));
            Tri(p, at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    }
}

void Mesh::Octahedron(int p, Vec c, Vec r)
{
    int px = Vertex(p, {c.x + r.x, c.y, c.z}), nx = Vertex(p, {c.x - r.x, c.y, c.z});
    int py = Vertex(p, {c.x, c.y + r.y, c.z}), ny = Vertex(p, {c.x, c.y - r.y, c.z});
    int pz = Vertex(p, {c.x, c.y, c.z + r.z}), nz = Vertex(p, {c.x, c.y, c.z - r.z});
    Tri(p, pz, px, py);
    Tri(p, pz, py, nx);
    Tri(p, pz, nx, ny);
    Tri(p, pz, ny, px);
    Tri(p, nz, py, px);
    Tri(p, nz, nx, py);
    Tri(p, nz, ny, nx);
    Tri(p, nz, px, ny);
}

std::vector<Vec> Mesh_Pose(const Mesh& m, const PoseSpec& pose)
{
    std::vector<Vec> out(m.v.size());
    for (size_t i = 0; i < m.v.size(); i++) {
        int p = m.part[i];
        const MeshPart& mp = m.parts[p];
        // Parts beyond the end of the pose list stay at rest, so a pose may fill in just the
        // leading parts or none.
        PartPose pp = p < static_cast<int>(pose.parts.size()) ? pose.parts[p] : PartPose{};
        Vec local = Sub(m.v[i], mp.pivot);
        Vec placed = Add(Add(Rotate(local, pp), mp.pivot), pp.offset);
        out[i] = Add(Rotate(placed, pose.root), pose.root.offset);
    }
    return out;
}

namespace {

// Skin-space position of a vertex in the left half.
struct Projection {
    double x0, x1, z0, z1;
    int half, height;
    void Map(Vec v, double& s, double& t) const
    {
        // Leaves a one-texel margin: with a 128-wide skin half is 64, so s runs from 1 to 63, and
        // from 65 to 127 once shifted to the right half. t is flipped so the highest vertex is at
        // the top.
        s = (v.x - x0) / (x1 - x0) * (half - 2) + 1;
        t = (z1 - v.z) / (z1 - z0) * (height - 2) + 1;
    }
};

Projection MakeProjection(const Mesh& m, int width, int height)
{
    Projection p{1e30, -1e30, 1e30, -1e30, width / 2, height};
    for (const Vec& v : m.v) {
        p.x0 = std::min(p.x0, v.x);
        p.x1 = std::max(p.x1, v.x);
        p.z0 = std::min(p.z0, v.z);
        p.z1 = std::max(p.z1, v.z);
    }
    // A flat mesh would otherwise make Map divide by zero.
    if (p.x1 - p.x0 < 1e-6)
        p.x1 = p.x0 + 1;
    if (p.z1 - p.z0 < 1e-6)
        p.z1 = p.z0 + 1;
    return p;
}

// Faces whose normal has no y component, such as the top of a box, count as right.
bool FacesLeft(const Mesh& m, size_t t)
{
    const auto& f = m.tris[t];
    Vec n = Cross(Sub(m.v[f[1]], m.v[f[0]]), Sub(m.v[f[2]], m.v[f[0]]));
    return n.y > 0;
}

} // namespace

Canvas Mesh_PaintSkin(const Mesh& m, const AliasModel& model, uint8_t background, int stepShift, uint32_t seed)
{
    Canvas skin(model.skinWidth, model.skinHeight, background);
    for (size_t t = 0; t < m.tris.size(); t++) {
        const auto& f = m.tris[t];
        const MeshPart& part = m.parts[m.triPart[t]];
        Vec n = Norm(Cross(Sub(m.v[f[1]], m.v[f[0]]), Sub(m.v[f[2]], m.v[f[0]])));
        // The normal's z adds -3 to 3 steps and the hash 0 or 1 more, so a part at step 8 with a
        // normal straight up gets 11 or 12 before stepShift. The same seed reproduces the same
        // speckle.
        int step = part.step + static_cast<int>(std::lround(n.z * 3)) + stepShift +
                   static_cast<int>(Hash32(static_cast<uint32_t>(t), seed) % 2);
        uint8_t c = part.row >= 14 ? static_cast<uint8_t>(part.row * 16 + std::clamp(step, 0, 15))
                                   : tools::Gen_RowShade(part.row, std::clamp(step, 1, 15));
        int xy[3][2];
        bool left = FacesLeft(m, t);
        for (int k = 0; k < 3; k++) {
            const AliasTexCoord& st = model.st[f[k]];
            // A seam vertex stores its left-half position, so right-hand faces add half the width:
            // 20 becomes 84 on a 128-wide skin. Vertices used by right-hand faces alone were
            // already shifted in Mesh_MapSkin.
            int s = st.s + (st.onSeam && !left ? model.skinWidth / 2 : 0);
            xy[k][0] = s;
            xy[k][1] = st.t;
        }
        skin.Triangle(xy[0][0], xy[0][1], xy[1][0], xy[1][1], xy[2][0], xy[2][1], c);
        // Thin faces still leave their colour on the skin.
        for (int k = 0; k < 3; k++)
            skin.Set(xy[k][0], xy[k][1], c);
    }
    return skin;
}

void Mesh_MapSkin(const Mesh& m, AliasModel& model, int width, int height, uint8_t background)
{
    model.skinWidth = width;
    model.skinHeight = height;
    Projection proj = MakeProjection(m, width, height);
    std::vector<int> usedLeft(m.v.size(), 0), usedRight(m.v.size(), 0);
    for (size_t t = 0; t < m.tris.size(); t++)
        for (int k : m.tris[t])
            (FacesLeft(m, t) ? usedLeft : usedRight)[k] = 1;
    model.st.assign(m.v.size(), {});
    for (size_t i = 0; i < m.v.size(); i++) {
        double s, t;
        proj.Map(m.v[i], s, t);
        AliasTexCoord& st = model.st[i];
        st.s = static_cast<int>(std::lround(s));
        st.t = static_cast<int>(std::lround(t));
        if (usedLeft[i] && usedRight[i])
            st.onSeam = 0x20;
        else if (usedRight[i])
            st.s += width / 2;
    }
    model.tris.clear();
    for (size_t t = 0; t < m.tris.size(); t++) {
        const auto& f = m.tris[t];
        // The file winds clockwise seen from outside.
        model.tris.push_back({FacesLeft(m, t) ? 1 : 0, {f[0], f[2], f[1]}});
    }
    // Painting comes last because it reads the coordinates set above. Existing skins and triangles
    // are replaced, while frames are left alone.
    model.skins.clear();
    model.skins.push_back({{Mesh_PaintSkin(m, model, background, 0, 1)}, {}});
}

AliasFrame Mesh_Frame(const Mesh& m, const std::string& name, const PoseSpec& pose)
{
    return AliasFrame{{AliasPose{name, Mesh_Pose(m, pose)}}, {}};
}

// The phase passed to fn is i / poses and stops short of 1, so a cyclic motion does not show its
// first pose twice. Intervals are running end times: 0.1 with four poses gives 0.1, 0.2, 0.3, 0.4.
AliasFrame Mesh_Group(const Mesh& m, const std::string& name, const PoseFn& fn, int poses, float interval)
{
    AliasFrame f;
    for (int i = 0; i < poses; i++) {
        f.poses.push_back({name + std::to_string(i + 1), Mesh_Pose(m, fn(static_cast<double>(i) / poses))});
        f.intervals.push_back(interval * static_cast<float>(i + 1));
    }
    return f;
}

} // namespace gen
