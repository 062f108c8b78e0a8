// Leaf visibility by portal flow: a leaf sees another when some straight line runs from
// it through a chain of portals into the other. Every clip keeps a little more than the
// exact region, so rounding can only add visible leaves, never drop one.
#include "tools/mapc/internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <map>

namespace mapc {

namespace {

using Vec = std::array<double, 3>;
using Bits = std::vector<uint64_t>;

// A convex polygon of bounded size, kept off the heap: flows make millions of them.
struct Winding {
    static constexpr int kMax = 48;
    std::array<Vec, kMax> p;
    int n = 0;
    bool empty() const { return n == 0; }
    int size() const { return n; }
    const Vec& operator[](int i) const { return p[i]; }
    const Vec* begin() const { return p.data(); }
    const Vec* end() const { return p.data() + n; }
    void push(const Vec& v) { p[n++] = v; }
};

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
    double d[Winding::kMax];
    bool anyOut = false;
    for (int i = 0; i < w.n; i++) {
        d[i] = (back ? -pl.Dist(w.p[i]) : pl.Dist(w.p[i])) + kKeep;
        anyOut |= d[i] < 0;
    }
    if (!anyOut)
        return w;
    Winding out;
    for (int i = 0; i < w.n; i++) {
        const Vec& a = w.p[i];
        const Vec& b = w.p[(i + 1) % w.n];
        double da = d[i], db = d[(i + 1) % w.n];
        if (da >= 0 && out.n < Winding::kMax)
            out.push(a);
        if ((da >= 0) != (db >= 0) && out.n < Winding::kMax) {
            double t = da / (da - db);
            Vec c{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
            if (out.n == 0 || std::fabs(c[0] - out.p[out.n - 1][0]) + std::fabs(c[1] - out.p[out.n - 1][1]) +
                                      std::fabs(c[2] - out.p[out.n - 1][2]) > 1e-7)
                out.push(c);
        }
    }
    if (out.n == Winding::kMax)
        return w; // too many corners to trust: keep the whole winding
    while (out.n > 1 && std::fabs(out.p[0][0] - out.p[out.n - 1][0]) + std::fabs(out.p[0][1] - out.p[out.n - 1][1]) +
                                std::fabs(out.p[0][2] - out.p[out.n - 1][2]) <= 1e-7)
        out.n--;
    if (out.n < 3)
        return {};
    return out;
}

// Cuts target down to what lines from source through pass can reach: each plane through
// an edge of one winding and a corner of the other that has source behind it and pass in
// front of it bounds those lines beyond pass.
Winding ClipToSeparators(const Winding& source, const Winding& pass, Winding target)
{
    for (int round = 0; round < 2 && !target.empty(); round++) {
        const Winding& edges = round == 0 ? source : pass;
        const Winding& corners = round == 0 ? pass : source;
        for (int i = 0; i < edges.size() && !target.empty(); i++) {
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
    const std::vector<Bits>& done;                    // final reach of finished portals
    const std::vector<char>& finished;
    const Portal* src = nullptr;
    Bits reached;            // portals some line from src passes through
    std::deque<Bits> depthBits; // the "might" rows of each recursion depth (stable references)

    void Run(int leaf, const Winding& source, const Winding* pass, const Bits& might, size_t depth)
    {
        if (depthBits.size() <= depth)
            depthBits.emplace_back(might.size());
        Bits& next = depthBits[depth];
        for (int q : leafPortals[leaf]) {
            if (!Test(might, q))
                continue;
            const Portal& Q = portals[q];
            // Beyond Q a line goes on only through what Q itself reaches.
            const Bits& beyond = finished[q] ? done[q] : Q.might;
            bool more = false;
            for (size_t i = 0; i < next.size(); i++) {
                next[i] = might[i] & beyond[i];
                more |= (next[i] & ~reached[i]) != 0;
            }
            if (!more && Test(reached, q))
                continue;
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
            Set(reached, q);
            if (more)
                Run(Q.to, s, &target, next, depth + 1);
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
        Winding w;
        const double cu[4] = {u0, u1, u1, u0}, cv[4] = {v0, v0, v1, v1};
        for (int c = 0; c < 4; c++) {
            Vec p{};
            p[a] = x;
            p[u] = cu[c];
            p[v] = cv[c];
            w.push(p);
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
    for (int p = 0; p < np; p++)
        leafPortals[portals[p].from].push_back(p);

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

    // Flow from every portal, those with the least in view first, so that later flows
    // can stop at the finished reach of the portals they pass.
    std::vector<int> order(np);
    std::vector<int> mightCount(np, 0);
    for (int p = 0; p < np; p++) {
        order[p] = p;
        for (uint64_t w : portals[p].might)
            mightCount[p] += std::popcount(w);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return mightCount[a] < mightCount[b]; });
    std::vector<Bits> done(np);
    std::vector<char> finished(np, 0);
    for (int p : order) {
        Flow f{portals, leafPortals, done, finished};
        f.src = &portals[p];
        f.reached.assign(words, 0);
        f.Run(portals[p].to, portals[p].w, nullptr, portals[p].might, 0);
        done[p] = std::move(f.reached);
        finished[p] = 1;
    }

    const size_t rowBytes = (numLeaves + 7) / 8;
    std::vector<std::vector<uint8_t>> vis(numLeaves, std::vector<uint8_t>(rowBytes, 0));
    auto setVis = [&](int a, int b) { vis[a][b >> 3] |= static_cast<uint8_t>(1 << (b & 7)); };
    for (int l = 0; l < numLeaves; l++) {
        if (!open(l))
            continue;
        setVis(l, l);
        for (int p : leafPortals[l]) {
            setVis(l, portals[p].to);
            for (int q = 0; q < np; q++)
                if (Test(done[p], q))
                    setVis(l, portals[q].to);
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
