#pragma once
// Shared records of the compiler stages: the box grid, the BSP tree built over it, the
// portals and the faces.
#include "tools/mapc/mapsource.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mapc {

// A rectilinear grid: every box face of the source lies on a grid boundary, so the
// contents are constant inside each cell.
struct Grid {
    std::array<std::vector<int>, 3> coord; // boundaries; cell i spans coord[i]..coord[i+1]
    std::array<int, 3> n{};                // cells per axis
    std::vector<int8_t> contents;          // per cell
    std::vector<int> owner;                // the box that painted the cell, -1 none

    int Index(int i, int j, int k) const { return (k * n[1] + j) * n[0] + i; }
    int Index(const std::array<int, 3>& c) const { return Index(c[0], c[1], c[2]); }
    size_t Cells() const { return static_cast<size_t>(n[0]) * n[1] * n[2]; }
};

// Paints boxes in order over a background; a margin of background cells surrounds them.
Grid Grid_Paint(const std::vector<MapBox>& boxes, int background, int margin);

// Removes boundaries between identical slices (contents and owners).
void Grid_Compact(Grid& g);

// The grid of clip hull (hmins, hmaxs): a cell is solid when the box at any origin in it
// would overlap a solid cell of g. Outside g counts as solid when outsideSolid is set.
Grid Grid_GrowHull(const Grid& g, const std::array<int, 3>& hmins, const std::array<int, 3>& hmaxs,
                   bool outsideSolid);

// A child reference: >= 0 a node, < 0 leaf -1 - ref.
struct TreeNode {
    int axis = 0;
    int split = 0; // boundary index; the node's plane is coord[axis][split], front = above
    std::array<int, 2> child{};
    std::array<int, 3> lo{}, hi{}; // cell range of the node's region
};

struct TreeLeaf {
    int contents = CONTENTS_SOLID;
    std::array<int, 3> lo{}, hi{};
};

// Nodes are numbered in pre-order, so the root is node 0 unless the tree is one leaf.
struct Tree {
    std::vector<TreeNode> nodes;
    std::vector<TreeLeaf> leaves;
    int root = 0;
};

Tree Tree_Build(const Grid& g);

// The leaf of every cell.
std::vector<int> Tree_CellLeaves(const Tree& t, const Grid& g);

// A leaf box in world units.
struct WorldBox {
    std::array<double, 3> mins{}, maxs{};
};
WorldBox Tree_LeafBox(const Tree& t, const Grid& g, int leaf);

// True when the segment crosses no leaf whose contents is solid or sky.
bool Tree_SegmentClear(const Tree& t, const Grid& g, const double p[3], const double q[3]);

// Visibility between the non-solid leaves of a tree: vis[i] lists the leaves leaf i may
// see (itself included), as a bit row over all leaves of the tree.
std::vector<std::vector<uint8_t>> Vis_Compute(const Tree& t, const Grid& g);

} // namespace mapc
