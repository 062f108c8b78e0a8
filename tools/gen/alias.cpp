/*
 * Turns in-memory models and sprites into the bytes of their files. The model writer first
 * measures the poses to get one quantisation grid, then writes header, skins, texture coordinates,
 * triangles and frames in that order. Each pose is packed to four bytes per vertex, three for the
 * position on the grid and one for the index of a normal computed from the triangles. The sprite
 * writer likewise measures its images before the header, then writes the frames with their pixels
 * unchanged.
 */
#include "tools/gen/alias.h"

#include "core/anorms.h"
#include "tools/common/lewriter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace gen {

namespace {

Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Vertex normals of one pose from the triangles around each vertex. The file winding is
// clockwise seen from outside, so the outward face normal is (c - a) x (b - a).
std::vector<int> PoseNormals(const AliasModel& m, const AliasPose& p)
{
    // The cross products are summed without normalising, so a large triangle pulls a vertex normal
    // more than a small one.
    std::vector<Vec> sum(p.verts.size());
    for (const AliasTriangle& t : m.tris) {
        Vec a = p.verts[t.v[0]], b = p.verts[t.v[1]], c = p.verts[t.v[2]];
        Vec n = Cross(Sub(c, a), Sub(b, a));
        for (int k = 0; k < 3; k++) {
            sum[t.v[k]].x += n.x;
            sum[t.v[k]].y += n.y;
            sum[t.v[k]].z += n.z;
        }
    }
    std::vector<int> out(sum.size());
    for (size_t i = 0; i < sum.size(); i++) {
        double len = std::sqrt(sum[i].x * sum[i].x + sum[i].y * sum[i].y + sum[i].z * sum[i].z);
        // A vertex that no triangle uses, or whose face normals cancel out, has no direction;
        // index 0 avoids a division by zero.
        if (len < 1e-9)
            out[i] = 0;
        else
            out[i] = AliasNormal_Nearest(static_cast<float>(sum[i].x / len), static_cast<float>(sum[i].y / len),
                                         static_cast<float>(sum[i].z / len));
    }
    return out;
}

} // namespace

// Throws on inconsistent input, and since the bytes stay in a local buffer until the end, the
// caller never receives a partial file. Triangle indices are used unchecked, so each must be at
// least 0 and below the number of texture coordinates.
std::vector<uint8_t> Alias_Write(const AliasModel& m)
{
    if (m.frames.empty() || m.skins.empty() || m.tris.empty() || m.st.empty())
        throw std::runtime_error("alias model without frames, skins or geometry");
    if (m.skinWidth % 4 || m.skinHeight > 480)
        throw std::runtime_error("alias model skin size");
    // The texture coordinates set the vertex count: entry i of m.st and vertex i of every pose
    // describe the same mesh vertex, so a pose of another length is rejected below.
    const size_t numVerts = m.st.size();

    // The quantisation grid covers every pose.
    Vec lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
    // The radius is measured from the model's own origin, not from the centre of its box, so an
    // off-centre model gets a larger one.
    double radius = 0;
    for (const AliasFrame& f : m.frames)
        for (const AliasPose& p : f.poses) {
            if (p.verts.size() != numVerts)
                throw std::runtime_error("alias pose vertex count");
            for (const Vec& v : p.verts) {
                lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
                hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
                radius = std::max(radius, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
            }
        }
    // An axis on which all vertices share one value would give a scale of 0 and a division by zero
    // in pack, so it gets a small positive scale instead.
    auto axisScale = [](double a, double b) { return b > a ? (b - a) / 255.0 : 1.0 / 255.0; };
    const float scale[3] = {static_cast<float>(axisScale(lo.x, hi.x)), static_cast<float>(axisScale(lo.y, hi.y)),
                            static_cast<float>(axisScale(lo.z, hi.z))};
    const float origin[3] = {static_cast<float>(lo.x), static_cast<float>(lo.y), static_cast<float>(lo.z)};
    // Maps a coordinate to its nearest grid step. On an axis running from -10 to 41 the scale is
    // 0.2, so 0 becomes 10 / 0.2 = 50. The clamp catches values that float rounding of scale and
    // origin pushes just past either end.
    auto pack = [&](double v, int axis) {
        long b = std::lround((v - origin[axis]) / scale[axis]);
        return static_cast<uint8_t>(std::clamp(b, 0L, 255L));
    };

    // Edge lengths come from the first pose alone. An edge shared by two triangles is counted
    // twice, which matches the divisor of three edges per triangle used in the header.
    double edgeSum = 0;
    for (const AliasTriangle& t : m.tris)
        for (int k = 0; k < 3; k++) {
            Vec d = Sub(m.frames[0].poses[0].verts[t.v[k]], m.frames[0].poses[0].verts[t.v[(k + 1) % 3]]);
            edgeSum += std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        }

    tools::ByteWriter w;
    w.Text("ZUPO");
    w.I32(6);
    for (float s : scale)
        w.F32(s);
    for (float o : origin)
        w.F32(o);
    w.F32(static_cast<float>(radius));
    w.F32(static_cast<float>(m.eye.x));
    w.F32(static_cast<float>(m.eye.y));
    w.F32(static_cast<float>(m.eye.z));
    w.I32(static_cast<int32_t>(m.skins.size()));
    w.I32(m.skinWidth);
    w.I32(m.skinHeight);
    w.I32(static_cast<int32_t>(numVerts));
    w.I32(static_cast<int32_t>(m.tris.size()));
    w.I32(static_cast<int32_t>(m.frames.size()));
    w.I32(m.syncType);
    w.I32(m.flags);
    w.F32(static_cast<float>(edgeSum / (3.0 * m.tris.size())));

    // Pixels are stored without a size of their own, so each image must match the dimensions in
    // the header or the data after it would be misplaced.
    for (const AliasSkin& s : m.skins) {
        for (const Canvas& c : s.images)
            if (c.width() != m.skinWidth || c.height() != m.skinHeight)
                throw std::runtime_error("alias skin image size");
        if (s.images.size() == 1) {
            w.I32(0);
            w.Bytes(s.images[0].pixels());
        } else {
            // A group stores its count once, ahead of both lists, so intervals needs one value per
            // image.
            w.I32(1);
            w.I32(static_cast<int32_t>(s.images.size()));
            for (float f : s.intervals)
                w.F32(f);
            for (const Canvas& c : s.images)
                w.Bytes(c.pixels());
        }
    }
    for (const AliasTexCoord& t : m.st) {
        w.I32(t.onSeam);
        w.I32(t.s);
        w.I32(t.t);
    }
    for (const AliasTriangle& t : m.tris) {
        w.I32(t.facesFront);
        for (int v : t.v)
            w.I32(v);
    }

    struct Packed {
        std::vector<std::array<uint8_t, 4>> v;
        // The limits start inverted so that the first vertex replaces them. The fourth byte stays
        // 0 and only pads a corner to the four-byte layout of a vertex.
        std::array<uint8_t, 4> mn{255, 255, 255, 0}, mx{0, 0, 0, 0};
    };
    auto packPose = [&](const AliasPose& p) {
        Packed out;
        std::vector<int> normals = PoseNormals(m, p);
        for (size_t i = 0; i < p.verts.size(); i++) {
            std::array<uint8_t, 4> b{pack(p.verts[i].x, 0), pack(p.verts[i].y, 1), pack(p.verts[i].z, 2),
                                     static_cast<uint8_t>(normals[i])};
            // Only the three coordinates take part; byte 3 is a normal index, which has no
            // meaningful minimum or maximum.
            for (int k = 0; k < 3; k++) {
                out.mn[k] = std::min(out.mn[k], b[k]);
                out.mx[k] = std::max(out.mx[k], b[k]);
            }
            out.v.push_back(b);
        }
        return out;
    };
    auto writePose = [&](const AliasPose& p, const Packed& pk) {
        w.Bytes(pk.mn.data(), 4);
        w.Bytes(pk.mx.data(), 4);
        w.FixedString(p.name, 16);
        for (const auto& b : pk.v)
            w.Bytes(b.data(), 4);
    };
    for (const AliasFrame& f : m.frames) {
        if (f.poses.size() == 1) {
            w.I32(0);
            writePose(f.poses[0], packPose(f.poses[0]));
            continue;
        }
        // The box around the whole group is written ahead of its poses, so they are all packed
        // first and kept for writing afterwards.
        std::vector<Packed> packed;
        std::array<uint8_t, 4> mn{255, 255, 255, 0}, mx{0, 0, 0, 0};
        for (const AliasPose& p : f.poses) {
            packed.push_back(packPose(p));
            for (int k = 0; k < 3; k++) {
                mn[k] = std::min(mn[k], packed.back().mn[k]);
                mx[k] = std::max(mx[k], packed.back().mx[k]);
            }
        }
        w.I32(1);
        w.I32(static_cast<int32_t>(f.poses.size()));
        w.Bytes(mn.data(), 4);
        w.Bytes(mx.data(), 4);
        for (float t : f.intervals)
            w.F32(t);
        for (size_t i = 0; i < f.poses.size(); i++)
            writePose(f.poses[i], packed[i]);
    }
    return std::move(w.bytes);
}

// Sizes and radius go into the header, so the images are scanned once before anything is written.
// With no frames they stay 0.
std::vector<uint8_t> Sprite_Write(const SpriteModel& s)
{
    int maxW = 0, maxH = 0;
    double radius = 0;
    for (const SpriteFrame& f : s.frames)
        for (const SpriteImage& im : f.images) {
            maxW = std::max(maxW, im.image.width());
            maxH = std::max(maxH, im.image.height());
            // Takes the farther of the two vertical sides, then of the two horizontal ones; y
            // points up, so the bottom is originY minus the height. A 32 by 32 image at (-16, 16)
            // gives 16 and 16, a radius of about 22.6.
            double dx = std::max(std::abs(im.originX), std::abs(im.originX + im.image.width()));
            double dy = std::max(std::abs(im.originY), std::abs(im.originY - im.image.height()));
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy));
        }
    tools::ByteWriter w;
    w.Text("ZUSP");
    w.I32(1);
    w.I32(s.type);
    w.F32(static_cast<float>(radius));
    w.I32(maxW);
    w.I32(maxH);
    w.I32(static_cast<int32_t>(s.frames.size()));
    w.F32(s.beamLength);
    w.I32(s.syncType);
    auto image = [&](const SpriteImage& im) {
        w.I32(im.originX);
        w.I32(im.originY);
        w.I32(im.image.width());
        w.I32(im.image.height());
        w.Bytes(im.image.pixels());
    };
    for (const SpriteFrame& f : s.frames) {
        // The leading 0 or 1 tells a single image from a group; only a group carries a count and
        // intervals.
        if (f.images.size() == 1) {
            w.I32(0);
            image(f.images[0]);
        } else {
            w.I32(1);
            w.I32(static_cast<int32_t>(f.images.size()));
            for (float t : f.intervals)
                w.F32(t);
            for (const SpriteImage& im : f.images)
                image(im);
        }
    }
    return std::move(w.bytes);
}

} // namespace gen
