// Box painting, hull growing and the BSP tree over a grid.
#include "tools/mapc/internal.h"

#include <algorithm>
#include <cstdlib>

namespace mapc {

namespace {

// Gives the index of the first boundary not below v, which is v's own index only when v is in the
// sorted list. Grid_Paint meets that by putting both faces of each box into the list before it
// searches.
int Find(const std::vector<int>& c, int v)
{
    return static_cast<int>(std::lower_bound(c.begin(), c.end(), v) - c.begin());
}

// Sorting comes first because std::unique drops only neighbouring equals; the binary searches in
// this file also rely on the order.
void Unique(std::vector<int>& v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Keeps only the boundaries named by keep[a] (indices into g.coord[a], first and last
// always kept) and picks each new cell's values from its first old cell.
Grid Resample(const Grid& g, const std::array<std::vector<int>, 3>& keep)
{
    Grid out;
    for (int a = 0; a < 3; a++) {
        for (int k : keep[a])
            out.coord[a].push_back(g.coord[a][k]);
        // Boundaries outnumber cells by one. A keep list of {0, 2, 5} makes two cells, copied from
        // old cells 0 and 2; the last entry closes the range and is never read as a cell.
        out.n[a] = static_cast<int>(keep[a].size()) - 1;
    }
    out.contents.resize(out.Cells());
    out.owner.resize(out.Cells());
    for (int k = 0; k < out.n[2]; k++)
        for (int j = 0; j < out.n[1]; j++)
            for (int i = 0; i < out.n[0]; i++) {
                int src = g.Index(keep[0][i], keep[1][j], keep[2][k]);
                int dst = out.Index(i, j, k);
                out.contents[dst] = g.contents[src];
                out.owner[dst] = g.owner[src];
            }
    return out;
}

// Splits a range of cells recursively, appending nodes and leaves to t. Ranges are half-open: lo
// is included, hi is not.
struct Builder {
    const Grid& g;
    Tree& t;

    int Leaf(int contents, const std::array<int, 3>& lo, const std::array<int, 3>& hi)
    {
        t.leaves.push_back({contents, lo, hi});
        // Leaf 0 becomes -1 and leaf 3 becomes -4, so a leaf reference can't be confused with node
        // 0.
        return -1 - static_cast<int>(t.leaves.size() - 1);
    }

    // Returns a child reference for the range, which must hold at least one cell. The recursion
    // ends because a mixed range has an inner plane to split on, leaving both halves non-empty and
    // smaller. Only contents are compared, so one leaf may cover cells of different owners.
    int Build(const std::array<int, 3>& lo, const std::array<int, 3>& hi)
    {
        // Count, for every candidate plane, the cell pairs across it whose contents differ.
        std::array<std::vector<int>, 3> across;
        for (int a = 0; a < 3; a++)
            across[a].assign(hi[a] - lo[a] + 1, 0);
        // Index distance to the next cell along each axis; it must match the layout used by
        // Grid::Index.
        const int stride[3] = {1, g.n[0], g.n[0] * g.n[1]};
        bool mixed = false;
        for (int k = lo[2]; k < hi[2]; k++)
            for (int j = lo[1]; j < hi[1]; j++) {
                int idx = g.Index(lo[0], j, k);
                for (int i = lo[0]; i < hi[0]; i++, idx++) {
                    int c = g.contents[idx];
                    const int pos[3] = {i, j, k};
                    // The bound check keeps the neighbour inside this range, so differences beyond
                    // its border don't influence the split.
                    for (int a = 0; a < 3; a++)
                        if (pos[a] + 1 < hi[a] && g.contents[idx + stride[a]] != c) {
                            across[a][pos[a] + 1 - lo[a]]++;
                            mixed = true;
                        }
                }
            }
        if (!mixed)
            return Leaf(g.contents[g.Index(lo)], lo, hi);

        int bestAxis = -1, bestK = 0, bestCount = -1;
        long bestBalance = 0;
        for (int a = 0; a < 3; a++)
            for (int k = lo[a] + 1; k < hi[a]; k++) {
                // The plane separating the most differing pairs wins. A tie goes to the plane
                // nearest the middle in world units: in a region from 0 to 128, plane 32 has
                // balance 64 and plane 64 has 0, so 64 is taken. If that ties too, the first plane
                // found stays, which keeps the result repeatable.
                int count = across[a][k - lo[a]];
                long balance = std::labs(static_cast<long>(g.coord[a][k] - g.coord[a][lo[a]]) -
                                         (g.coord[a][hi[a]] - g.coord[a][k]));
                if (count > bestCount || (count == bestCount && balance < bestBalance)) {
                    bestAxis = a;
                    bestK = k;
                    bestCount = count;
                    bestBalance = balance;
                }
            }

        // The node is addressed by index throughout, because the recursive calls push to t.nodes
        // and may move its storage.
        int self = static_cast<int>(t.nodes.size());
        t.nodes.push_back({});
        t.nodes[self].axis = bestAxis;
        t.nodes[self].split = bestK;
        t.nodes[self].lo = lo;
        t.nodes[self].hi = hi;
        std::array<int, 3> upLo = lo, downHi = hi;
        upLo[bestAxis] = bestK;
        downHi[bestAxis] = bestK;
        int front = Build(upLo, hi);
        int back = Build(lo, downHi);
        t.nodes[self].child = {front, back};
        return self;
    }
};

} // namespace

// Later boxes overwrite earlier ones, so the order of the list decides both contents and owner
// where boxes overlap. One box from 0 to 64 with margin 16 gives boundaries -16, 0, 64, 80 on that
// axis, hence three cells.
Grid Grid_Paint(const std::vector<MapBox>& boxes, int background, int margin)
{
    Grid g;
    std::array<int, 3> lo{}, hi{};
    for (int a = 0; a < 3; a++) {
        // With no boxes the grid still spans 0 to 16 plus the margin, so it has cells to build a
        // tree from.
        lo[a] = boxes.empty() ? 0 : boxes[0].mins[a];
        hi[a] = boxes.empty() ? 16 : boxes[0].maxs[a];
    }
    for (const MapBox& b : boxes)
        for (int a = 0; a < 3; a++) {
            g.coord[a].push_back(b.mins[a]);
            g.coord[a].push_back(b.maxs[a]);
            lo[a] = std::min(lo[a], b.mins[a]);
            hi[a] = std::max(hi[a], b.maxs[a]);
        }
    for (int a = 0; a < 3; a++) {
        g.coord[a].push_back(lo[a] - margin);
        g.coord[a].push_back(hi[a] + margin);
        Unique(g.coord[a]);
        g.n[a] = static_cast<int>(g.coord[a].size()) - 1;
    }
    g.contents.assign(g.Cells(), static_cast<int8_t>(background));
    g.owner.assign(g.Cells(), -1);
    for (size_t bi = 0; bi < boxes.size(); bi++) {
        const MapBox& b = boxes[bi];
        std::array<int, 3> b0, b1;
        for (int a = 0; a < 3; a++) {
            b0[a] = Find(g.coord[a], b.mins[a]);
            b1[a] = Find(g.coord[a], b.maxs[a]);
        }
        // A box with no thickness on some axis paints nothing, though its faces remain as
        // boundaries.
        for (int k = b0[2]; k < b1[2]; k++)
            for (int j = b0[1]; j < b1[1]; j++)
                for (int i = b0[0]; i < b1[0]; i++) {
                    int idx = g.Index(i, j, k);
                    g.contents[idx] = static_cast<int8_t>(b.contents);
                    g.owner[idx] = static_cast<int>(bi);
                }
    }
    return g;
}

// Each slice is compared only with the one before it. Equality carries along a run, so the first
// slice can stand for the whole run when Resample copies it. All axes are judged on the unchanged
// grid before it is replaced.
void Grid_Compact(Grid& g)
{
    std::array<std::vector<int>, 3> keep;
    for (int a = 0; a < 3; a++) {
        int b = (a + 1) % 3, c = (a + 2) % 3;
        keep[a].push_back(0);
        for (int k = 1; k < g.n[a]; k++) {
            bool same = true;
            std::array<int, 3> p{}, q{};
            for (int y = 0; y < g.n[c] && same; y++)
                for (int x = 0; x < g.n[b] && same; x++) {
                    p[a] = k - 1;
                    q[a] = k;
                    p[b] = q[b] = x;
                    p[c] = q[c] = y;
                    int i0 = g.Index(p), i1 = g.Index(q);
                    same = g.contents[i0] == g.contents[i1] && g.owner[i0] == g.owner[i1];
                }
            if (!same)
                keep[a].push_back(k);
        }
        keep[a].push_back(g.n[a]);
    }
    g = Resample(g, keep);
}

Grid Grid_GrowHull(const Grid& g, const std::array<int, 3>& hmins, const std::array<int, 3>& hmaxs,
                   bool outsideSolid)
{
    // Prefix sums of the solid cells, so each box query is eight look-ups.
    const int sx = g.n[0] + 1, sy = g.n[1] + 1, sz = g.n[2] + 1;
    std::vector<int> sum(static_cast<size_t>(sx) * sy * sz, 0);
    // S(i, j, k) counts the solid cells whose indices are below i, j and k. The layers at index 0
    // stay zero, which spares the recurrence any border cases.
    auto S = [&](int i, int j, int k) -> int& { return sum[(static_cast<size_t>(k) * sy + j) * sx + i]; };
    for (int k = 0; k < g.n[2]; k++)
        for (int j = 0; j < g.n[1]; j++)
            for (int i = 0; i < g.n[0]; i++) {
                int c = g.contents[g.Index(i, j, k)];
                int solid = (c == CONTENTS_SOLID || c == CONTENTS_SKY) ? 1 : 0;
                S(i + 1, j + 1, k + 1) = solid + S(i, j + 1, k + 1) + S(i + 1, j, k + 1) + S(i + 1, j + 1, k) -
                                         S(i, j, k + 1) - S(i, j + 1, k) - S(i + 1, j, k) + S(i, j, k);
            }

    Grid out;
    for (int a = 0; a < 3; a++) {
        // The answer can change only where a face of the hull box meets an old boundary, at origin
        // x - hmaxs or x - hmins. With hull extents -16 to 16, a solid from 0 to 64 blocks origins
        // from -16 to 80.
        for (int x : g.coord[a]) {
            out.coord[a].push_back(x - hmaxs[a]);
            out.coord[a].push_back(x - hmins[a]);
        }
        Unique(out.coord[a]);
        out.n[a] = static_cast<int>(out.coord[a].size()) - 1;
    }
    out.contents.resize(out.Cells());
    out.owner.assign(out.Cells(), -1);
    // For each axis and new cell: the old cells the swept box overlaps, and whether it
    // reaches outside the old grid.
    std::array<std::vector<int>, 3> first, last;
    std::array<std::vector<char>, 3> outside;
    for (int a = 0; a < 3; a++) {
        const auto& c = g.coord[a];
        for (int i = 0; i < out.n[a]; i++) {
            // The middle of the cell can stand for every origin inside it, and there neither box
            // face lies exactly on an old boundary.
            double o = 0.5 * (out.coord[a][i] + out.coord[a][i + 1]);
            double lo = o + hmins[a], hi = o + hmaxs[a];
            int f = static_cast<int>(std::upper_bound(c.begin(), c.end(), lo) - c.begin()) - 1;
            int l = static_cast<int>(std::lower_bound(c.begin(), c.end(), hi) - c.begin()) - 1;
            outside[a].push_back(lo < c.front() || hi > c.back());
            // Clamping keeps the part of the box inside the old grid. A box wholly outside ends up
            // with an empty range, such as first 0 and last -1, which the x0 < x1 test later
            // rejects.
            first[a].push_back(std::max(f, 0));
            last[a].push_back(std::min(l, g.n[a] - 1));
        }
    }
    for (int k = 0; k < out.n[2]; k++)
        for (int j = 0; j < out.n[1]; j++)
            for (int i = 0; i < out.n[0]; i++) {
                bool solid = false;
                if (outsideSolid && (outside[0][i] || outside[1][j] || outside[2][k]))
                    solid = true;
                else {
                    int x0 = first[0][i], x1 = last[0][i] + 1, y0 = first[1][j], y1 = last[1][j] + 1;
                    int z0 = first[2][k], z1 = last[2][k] + 1;
                    if (x0 < x1 && y0 < y1 && z0 < z1) {
                        // Inclusion and exclusion over the eight corners gives the number of solid
                        // cells in the half-open ranges.
                        int n = S(x1, y1, z1) - S(x0, y1, z1) - S(x1, y0, z1) - S(x1, y1, z0) + S(x0, y0, z1) +
                                S(x0, y1, z0) + S(x1, y0, z0) - S(x0, y0, z0);
                        solid = n > 0;
                    }
                }
                // Sky has already been counted as solid, and all other contents become empty, so a
                // hull grid holds just two values.
                out.contents[out.Index(i, j, k)] = static_cast<int8_t>(solid ? CONTENTS_SOLID : CONTENTS_EMPTY);
            }
    // Up to two boundaries were made for each old one; merging equal slices keeps the tree built
    // from this grid small.
    Grid_Compact(out);
    return out;
}

// Splits and ranges are stored as indices into g.coord, so the tree must be used with this same
// grid. The root is -1 when the whole grid has one contents value.
Tree Tree_Build(const Grid& g)
{
    Tree t;
    Builder b{g, t};
    t.root = b.Build({0, 0, 0}, g.n);
    return t;
}

// The leaves divide the grid without overlap, so each cell is written once and no -1 remains when
// t was built from g.
std::vector<int> Tree_CellLeaves(const Tree& t, const Grid& g)
{
    std::vector<int> out(g.Cells(), -1);
    for (size_t l = 0; l < t.leaves.size(); l++) {
        const TreeLeaf& lf = t.leaves[l];
        for (int k = lf.lo[2]; k < lf.hi[2]; k++)
            for (int j = lf.lo[1]; j < lf.hi[1]; j++)
                for (int i = lf.lo[0]; i < lf.hi[0]; i++)
                    out[g.Index(i, j, k)] = static_cast<int>(l);
    }
    return out;
}

WorldBox Tree_LeafBox(const Tree& t, const Grid& g, int leaf)
{
    WorldBox b;
    for (int a = 0; a < 3; a++) {
        b.mins[a] = g.coord[a][t.leaves[leaf].lo[a]];
        // The excluded upper cell index is also the index of the upper boundary, so no adjustment
        // is needed.
        b.maxs[a] = g.coord[a][t.leaves[leaf].hi[a]];
    }
    return b;
}

namespace {

// Walks down while both ends lie on one side of the plane and recurses only where the segment
// crosses it. A point on the plane counts as in front.
bool SegmentClear(const Tree& t, const Grid& g, int ref, const double p[3], const double q[3])
{
    while (ref >= 0) {
        const TreeNode& n = t.nodes[ref];
        double d = g.coord[n.axis][n.split];
        double fp = p[n.axis] - d, fq = q[n.axis] - d;
        if (fp >= 0 && fq >= 0) {
            ref = n.child[0];
            continue;
        }
        if (fp < 0 && fq < 0) {
            ref = n.child[1];
            continue;
        }
        // The two distances have different signs here, so the divisor can't be zero. Distances 24
        // and -8 give 0.75, three quarters of the way to q.
        double f = fp / (fp - fq);
        double mid[3];
        for (int a = 0; a < 3; a++)
            mid[a] = p[a] + (q[a] - p[a]) * f;
        // The half holding p is tested first, and a blocked result there skips the other half.
        int near = fp < 0 ? 1 : 0;
        return SegmentClear(t, g, n.child[near], p, mid) && SegmentClear(t, g, n.child[1 - near], mid, q);
    }
    int c = t.leaves[-1 - ref].contents;
    return c != CONTENTS_SOLID && c != CONTENTS_SKY;
}

} // namespace

bool Tree_SegmentClear(const Tree& t, const Grid& g, const double p[3], const double q[3])
{
    return SegmentClear(t, g, t.root, p, q);
}

} // namespace mapc
