#pragma once
// Simple solids made of parts that animate by rotating about their pivots, and the side
// projection that maps them onto a two-sided skin.
#include "tools/gen/alias.h"

#include <functional>

namespace gen {

struct MeshPart {
    Vec pivot;
    int row = 0;       // palette row of its skin colour
    int step = 8;      // middle brightness step
};

struct Mesh {
    std::vector<Vec> v;
    std::vector<int> part;                 // per vertex
    std::vector<std::array<int, 3>> tris;  // counter-clockwise seen from outside
    std::vector<int> triPart;
    std::vector<MeshPart> parts;

    int AddPart(Vec pivot, int row, int step = 8);
    int Vertex(int p, Vec at);
    void Tri(int p, int a, int b, int c);

    void Box(int p, Vec center, Vec half);
    // A tapered tube from base along dir (unit) with the given radii and sides, closed.
    void Tube(int p, Vec base, Vec dir, double length, double r0, double r1, int sides);
    // An ellipsoid of latitude rings.
    void Ellipsoid(int p, Vec center, Vec radii, int rings, int segments);
    void Octahedron(int p, Vec center, Vec radii);
};

// How each part sits in one pose: rotation about its pivot (degrees; pitch about y, yaw
// about z, roll about x), then an offset. Root applies to the whole model afterwards,
// about the origin.
struct PartPose {
    double pitch = 0, yaw = 0, roll = 0;
    Vec offset;
};

struct PoseSpec {
    std::vector<PartPose> parts;
    PartPose root;
};

std::vector<Vec> Mesh_Pose(const Mesh& m, const PoseSpec& pose);

// Texture coordinates and skin from a side projection (x across, z down the skin): faces
// turned towards +y use the left half, the others the right half; vertices shared by both
// sides are seam vertices. Each face is painted in its part's colour, shaded by slope.
// background fills the skin where no face lands.
void Mesh_MapSkin(const Mesh& m, AliasModel& model, int width, int height, uint8_t background);

// Paints one more skin image for the same mapping with the parts' colours shifted by
// stepShift (a blink, a second skin).
Canvas Mesh_PaintSkin(const Mesh& m, const AliasModel& model, uint8_t background, int stepShift, uint32_t seed);

using PoseFn = std::function<PoseSpec(double t)>;

// One single frame per name, or a group of poses.
AliasFrame Mesh_Frame(const Mesh& m, const std::string& name, const PoseSpec& pose);
AliasFrame Mesh_Group(const Mesh& m, const std::string& name, const PoseFn& fn, int poses, float interval);

} // namespace gen
