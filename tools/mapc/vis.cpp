// Leaf visibility by portal flow: a leaf sees another when some straight line runs from
// it through a chain of portals into the other. Every clip keeps a little more than the
// exact region, so rounding can only add visible leaves, never drop one.
#include "tools/mapc/internal.h"

#include <cmath>
#include <map>

namespace mapc {

namespace {

using Vec = std::array<double, 3>;
using Winding = std::vector<Vec>;
using Bits = std::vector<uint64_t>;

struct Plane {
    Vec n{};
    double d = 0;
    double Dist(const Vec& p) const { return n[0] * p[0] + n[1] * p[1] + n[2] * p[2] - d; }
};

struct Portal {
    Winding w;
    Plane plane; // normal points into the leaf the portal leads to
    int from = 0, to = 0;
    Bits might;  // portals a line through this one may reach
};

constexpr double kKeep = 0.05;   // clips keep this much behind the plane
constexpr double kOn = 1e-9;     // tolerance of the separation tests
constexpr double kFront = 0.01;  // a point counts as in front beyond this

bool Test(const Bits& b, int i) { return (b[i >> 6] >> (i & 63)) & 1; }
void Set(Bits& b, int i) { b[i >> 6] |= uint64_t(1) << (i & 63); }

// The part of w on the front of the plane (dist >= -kKeep), or back when back is set.
Winding Clip(const Winding& w, const Plane& pl, bool back)
{
    auto side = [&](const Vec& p) { return (back ? -pl.Dist(p) : pl.Dist(p)) + kKeep; };
    Winding out;
    size_t n = w.size();
    bool anyOut = false;
    for (size_t i = 0; i < n; i++)
        anyOut |= side(w[i]) < 0;
    if (!anyOut)
        return w;
    for (size_t i = 0; i < n; i++) {
        const Vec& a = w[i];
        const Vec& b = w[(i + 1) % n];
        double da = side(a), db = side(b);
        if (da >= 0)
            out.push_back(a);
        if ((da >= 0) != (db >= 0)) {
            double t = da / (da - db);
            out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t});
        }
    }
    Winding clean;
    for (const Vec& p : out)
        if (clean.empty() || std::fabs(p[0] - clean.back()[0]) + std::fabs(p[1] - clean.back()[1]) +
                                     std::fabs(p[2] - clean.back()[2]) > 1e-7)
            clean.push_back(p);
    while (clean.size() > 1 && std::fabs(clean.front()[0] - clean.back()[0]) +
                                       std::fabs(clean.front()[1] - clean.back()[1]) +
                                       std::fabs(clean.front()[2] - clean.back()[2]) <= 1e-7)
        clean.pop_back();
    if (clean.size() < 3)
        return {};
    return clean;
}

// Cuts target down to what lines from source through pass can reach: each plane through
// an edge of one winding and a corner of the other that has source behind it and pass in
// front of it bounds those lines beyond pass.
Winding ClipToSeparators(const Winding& source, const Winding& pass, Winding target)
{
    for (int round = 0; round < 2 && !target.empty(); round++) {
        const Winding& edges = round == 0 ? source : pass;
        const Winding& corners = round == 0 ? pass : source;
        for (size_t i = 0; i < edges.size() && !target.empty(); i++) {
            const Vec& a = edges[i];
            const Vec& b = edges[(i + 1) % edges.size()];
            Vec e{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            for (const Vec& c : corners) {
                Vec f{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                Vec n{e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
                double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                if (len < 1e-6)
                    continue;
                Plane pl;
                for (int k = 0; k < 3; k++)
                    pl.n[k] = n[k] / len;
                pl.d = pl.n[0] * a[0] + pl.n[1] * a[1] + pl.n[2] * a[2];
                double sMin = 1e30, sMax = -1e30, pMin = 1e30, pMax = -1e30;
                for (const Vec& p : source) {
                    double d = pl.Dist(p);
                    sMin = std::min(sMin, d);
                    sMax = std::max(sMax, d);
                }
                for (const Vec& p : pass) {
                    double d = pl.Dist(p);
                    pMin = std::min(pMin, d);
                    pMax = std::max(pMax, d);
                }
                if (sMax <= kOn && pMin >= -kOn) {
                    // source behind, pass in front: as it is
                } else if (sMin >= -kOn && pMax <= kOn) {
                    for (int k = 0; k < 3; k++)
                        pl.n[k] = -pl.n[k];
                    pl.d = -pl.d;
                } else {
                    continue;
                }
                target = Clip(target, pl, false);
                if (target.empty())
                    break;
            }
        }
    }
    return target;
}

struct Flow {
    const std::vector<Portal>& portals;
    const std::vector<std::vector<int>>& leafPortals; // portals leaving each leaf
    const std::vector<Bits>& intoLeaf;                // portals entering each leaf
    const Portal* src = nullptr;
    Bits seenLeaves, seenPortals; // seenPortals: portals whose leaf is already seen

    void Mark(int leaf)
    {
        if (Test(seenLeaves, leaf))
            return;
        Set(seenLeaves, leaf);
        for (size_t i = 0; i < seenPortals.size(); i++)
            seenPortals[i] |= intoLeaf[leaf][i];
    }

    void Run(int leaf, const Winding& source, const Winding* pass, const Bits& might)
    {
        for (int q : leafPortals[leaf]) {
            if (!Test(might, q))
                continue;
            const Portal& Q = portals[q];
            Winding target = Clip(Q.w, src->plane, false);
            if (target.empty())
                continue;
            Winding s = Clip(source, Q.plane, true);
            if (s.empty())
                continue;
            if (pass) {
                target = ClipToSeparators(s, *pass, target);
                if (target.empty())
                    continue;
            }
            Mark(Q.to);
            Bits next(might.size());
            bool more = false;
            for (size_t i = 0; i < next.size(); i++) {
                next[i] = might[i] & Q.might[i];
                more |= (next[i] & ~seenPortals[i]) != 0;
            }
            if (more)
                Run(Q.to, s, &target, next);
        }
    }
};

} // namespace

std::vector<std::vector<uint8_t>> Vis_Compute(const Tree& t, const Grid& g)
{
    const int numLeaves = static_cast<int>(t.leaves.size());
    std::vector<int> cellLeaf = Tree_CellLeaves(t, g);
    auto open = [&](int leaf) { return t.leaves[leaf].contents != CONTENTS_SOLID; };

    // Touching pairs of open leaves, lower leaf first along the axis.
    std::map<std::pair<int, int>, int> pairs;
    const int stride[3] = {1, g.n[0], g.n[0] * g.n[1]};
    for (int k = 0; k < g.n[2]; k++)
        for (int j = 0; j < g.n[1]; j++)
            for (int i = 0; i < g.n[0]; i++) {
                const int pos[3] = {i, j, k};
                int idx = g.Index(i, j, k);
                int la = cellLeaf[idx];
                if (!open(la))
                    continue;
                for (int a = 0; a < 3; a++) {
                    if (pos[a] + 1 >= g.n[a])
                        continue;
                    int lb = cellLeaf[idx + stride[a]];
                    if (lb != la && open(lb))
                        pairs.emplace(std::make_pair(la, lb), a);
                }
            }

    std::vector<Portal> portals;
    for (const auto& [pr, a] : pairs) {
        WorldBox A = Tree_LeafBox(t, g, pr.first), B = Tree_LeafBox(t, g, pr.second);
        int u = (a + 1) % 3, v = (a + 2) % 3;
        double u0 = std::max(A.mins[u], B.mins[u]), u1 = std::min(A.maxs[u], B.maxs[u]);
        double v0 = std::max(A.mins[v], B.mins[v]), v1 = std::min(A.maxs[v], B.maxs[v]);
        double x = A.maxs[a];
        Winding w(4);
        const double cu[4] = {u0, u1, u1, u0}, cv[4] = {v0, v0, v1, v1};
        for (int c = 0; c < 4; c++) {
            w[c][a] = x;
            w[c][u] = cu[c];
            w[c][v] = cv[c];
        }
        Portal up, down;
        up.w = down.w = w;
        up.plane.n[a] = 1;
        up.plane.d = x;
        down.plane.n[a] = -1;
        down.plane.d = -x;
        up.from = down.to = pr.first;
        up.to = down.from = pr.second;
        portals.push_back(up);
        portals.push_back(down);
    }
    const int np = static_cast<int>(portals.size());
    const size_t words = (np + 63) / 64;
    std::vector<std::vector<int>> leafPortals(numLeaves);
    std::vector<Bits> intoLeaf(numLeaves, Bits(words));
    for (int p = 0; p < np; p++) {
        leafPortals[portals[p].from].push_back(p);
        Set(intoLeaf[portals[p].to], p);
    }

    // Portals a line from P may reach at all: in front of P, with P behind them, and
    // connected to P through such portals.
    for (Portal& P : portals) {
        P.might.assign(words, 0);
        std::vector<int> stack{P.to};
        std::vector<char> visited(numLeaves, 0);
        visited[P.to] = 1;
        while (!stack.empty()) {
            int leaf = stack.back();
            stack.pop_back();
            for (int q : leafPortals[leaf]) {
                const Portal& Q = portals[q];
                bool ahead = false, behind = false;
                for (const Vec& p : Q.w)
                    ahead |= P.plane.Dist(p) > kFront;
                for (const Vec& p : P.w)
                    behind |= Q.plane.Dist(p) < -kFront;
                if (!ahead || !behind)
                    continue;
                Set(P.might, q);
                if (!visited[Q.to]) {
                    visited[Q.to] = 1;
                    stack.push_back(Q.to);
                }
            }
        }
    }

    const size_t rowBytes = (numLeaves + 7) / 8;
    std::vector<std::vector<uint8_t>> vis(numLeaves, std::vector<uint8_t>(rowBytes, 0));
    auto setVis = [&](int a, int b) { vis[a][b >> 3] |= static_cast<uint8_t>(1 << (b & 7)); };
    const size_t leafWords = (numLeaves + 63) / 64;
    for (int l = 0; l < numLeaves; l++) {
        if (!open(l))
            continue;
        setVis(l, l);
        for (int p : leafPortals[l]) {
            Flow f{portals, leafPortals, intoLeaf};
            f.src = &portals[p];
            f.seenLeaves.assign(leafWords, 0);
            f.seenPortals.assign(words, 0);
            f.Mark(portals[p].to);
            f.Run(portals[p].to, portals[p].w, nullptr, portals[p].might);
            for (int m = 0; m < numLeaves; m++)
                if (Test(f.seenLeaves, m))
                    setVis(l, m);
        }
    }
    // Sight runs both ways; adding the mirror can only widen a row.
    for (int a = 0; a < numLeaves; a++)
        for (int b = 0; b < numLeaves; b++)
            if (vis[a][b >> 3] & (1 << (b & 7)))
                setVis(b, a);
    return vis;
}

} // namespace mapc
