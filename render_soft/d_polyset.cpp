// The polyset rasteriser: screen triangles of alias models, scan converted with an
// error-term edge walk, or recursively subdivided when small and wholly on screen.
#include <algorithm>
#include <array>
#include <cmath>

#include "client/view.h"
#include "core/mathlib.h"
#include "render_soft/d_init.h"
#include "render_soft/r_alias.h"
#include "render_soft/r_numeric.h"

PolysetDesc d_polyset;

// Each row gives a vertex count and path from top to bottom for the left side, then for the right;
// -1 fills an unused place. Row 0 runs 0 to 2 on the left and 0, 1, 2 on the right. The order of
// rows must match D_PolysetSelectEdgeTable.
const PolysetEdgeRow d_edgeTables[12] = {
    {0, 1, {0, 2, -1}, 2, {0, 1, 2}}, {0, 2, {1, 0, 2}, 1, {1, 2, -1}}, {1, 1, {0, 2, -1}, 1, {1, 2, -1}},
    {0, 1, {1, 0, -1}, 2, {1, 2, 0}}, {0, 2, {0, 2, 1}, 1, {0, 1, -1}}, {0, 1, {2, 1, -1}, 1, {2, 0, -1}},
    {0, 1, {2, 1, -1}, 2, {2, 0, 1}}, {0, 2, {2, 1, 0}, 1, {2, 0, -1}}, {0, 1, {1, 0, -1}, 1, {1, 2, -1}},
    {1, 1, {2, 1, -1}, 1, {0, 1, -1}}, {1, 1, {1, 0, -1}, 1, {2, 0, -1}}, {0, 1, {0, 2, -1}, 1, {0, 1, -1}},
};

namespace {

// Holds quotients rounded down, so the remainder is never negative for a positive dv. For du -3
// and dv 2 the quotient is -2 and the remainder 1, at index 17 * 32 + 12 = 556. Entries for dv 0
// stay zero.
std::array<FloorDivEntry, 32 * 32> MakeFloorDivTable()
{
    std::array<FloorDivEntry, 32 * 32> t{};
    for (int dv = -15; dv <= 16; dv++)
        for (int du = -15; du <= 16; du++) {
            FloorDivEntry& e = t[size_t((dv + 15) * 32 + du + 15)];
            if (dv == 0)
                continue;
            const int q = int(std::floor(double(du) / double(dv)));
            e = {q, du - q * dv};
        }
    return t;
}
const std::array<FloorDivEntry, 32 * 32> floorDivTable = MakeFloorDivTable();

// The six attributes a vertex carries through the rasteriser.
struct Point {
    // u and v are whole pixels; s, t and zi carry 16 fraction bits, and light carries 8.
    int32_t u, v, s, t, light, zi;
};

const uint8_t* colormap;  // 64 rows of 256

// Skin row table for the subdivision path.
const uint8_t* skinRows[MAX_ALIAS_SKIN_HEIGHT];
// The skin and width the row table was built for; D_PolysetDrawTriangles rebuilds it when either
// differs.
const uint8_t* skinRowsFor;
int skinRowsWidth;

// Gradients of the triangle being drawn.
int32_t lStepX, lStepY, sStepX, sStepY, tStepX, tStepY, ziStepX, ziStepY;
int32_t sFracStepX, tFracStepX, texelStepX;
float xDenomInv;

// Line scan state.
int32_t errorTerm, errorUp, errorDown, uBaseStep;

// The left edge walk's state and steps.
struct EdgeState {
    int32_t dest, z, count, texel, sFrac, tFrac, light, zi;
};
EdgeState cur, baseStep, extraStep;
int32_t spanCount, countExtraStep;

// Rounded steps can carry the offset a little past the skin's ends, so it is clamped to the
// nearest texel in memory.
uint8_t SkinTexel(int32_t offset)
{
    const int32_t size = d_polyset.skinWidth * d_polyset.skinHeight;
    return d_polyset.skin[std::clamp(offset, 0, size - 1)];
}

// The mask keeps the row within 0 to 63 even if the light drifts. Light 0x1234 picks row 0x12, at
// offset 0x1200.
uint8_t Shade(int32_t light, uint8_t texel) { return colormap[(light & 0x3F00) + texel]; }

bool ZTest(int16_t* z, int32_t zi)
{
    // Larger values are nearer, and equal depth passes, so of two pixels at the same depth the
    // later one wins. Passing also stores the depth, so test only when the pixel is about to be
    // drawn.
    const int16_t depth = int16_t(zi >> 16);
    if (depth < *z)
        return false;
    *z = depth;
    return true;
}

// Midpoint of two values, added in 64 bits so the sum cannot overflow; it rounds down, so -3 and 0
// give -2.
int32_t Sum(int32_t a, int32_t b) { return int32_t((int64_t(a) + b) >> 1); }

void SubdivideTriangle(const Point& a, const Point& b, const Point& c, const uint8_t* rowColors);

void PlotPoint(const Point& m, const uint8_t* rowColors)
{
    if (m.u < 0 || m.v < 0 || m.v >= MAX_RASTER_ROWS || !d_raster.zRows[m.v])
        return;
    // Checked before the depth test, so a texel outside the skin leaves the z buffer untouched.
    const int row = m.t >> 16, col = m.s >> 16;
    if (row < 0 || row >= d_polyset.skinHeight || col < 0 || col >= d_polyset.skinWidth)
        return;
    if (ZTest(d_raster.zRows[m.v] + m.u, m.zi))
        d_raster.viewBuffer[d_raster.rowOffsets[m.v] + m.u] = rowColors[skinRows[row][col]];
}

// Splits an edge longer than one pixel at its midpoint, plots that point and recurses into the two
// halves, until the corners are all within one pixel of each other. Both halves keep the winding.
// Only midpoints are plotted; the corners are left to D_PolysetPlotVertices. An edge from (10,5)
// to (13,5) splits at u 11, and then 11 to 13 splits at 12.
void SubdivideTriangle(const Point& p1, const Point& p2, const Point& p3, const uint8_t* rowColors)
{
    auto longEdge = [](const Point& a, const Point& b) {
        const int32_t du = b.u - a.u, dv = b.v - a.v;
        return du < -1 || du > 1 || dv < -1 || dv > 1;
    };
    const Point *a = &p1, *b = &p2, *c = &p3;
    if (!longEdge(p1, p2)) {
        if (longEdge(p2, p3)) {
            a = &p2, b = &p3, c = &p1;
        } else if (longEdge(p3, p1)) {
            a = &p3, b = &p1, c = &p2;
        } else {
            return;
        }
    }
    const Point m{Sum(a->u, b->u), Sum(a->v, b->v), Sum(a->s, b->s), Sum(a->t, b->t), 0, Sum(a->zi, b->zi)};
    // Neighbours of the same winding run along a shared edge in opposite directions, so this test
    // lets just one of them plot its midpoint.
    if (b->v < a->v || (b->v == a->v && b->u >= a->u))
        PlotPoint(m, rowColors);
    SubdivideTriangle(*c, *a, m, rowColors);
    SubdivideTriangle(*c, m, *b, rowColors);
}

// Solves the plane of each attribute for its change per pixel across and down, and needs xDenomInv
// set for this triangle first. For corners (0,0), (10,0), (0,10) with values 0, 10, 0, the inverse
// is -0.01 and the step across is (10 * -10) * -0.01 = 1.
void TriangleGradients(const Point& p0, const Point& p1, const Point& p2)
{
    const float dx0 = float(p0.u - p2.u), dy0 = float(p0.v - p2.v);
    const float dx1 = float(p1.u - p2.u), dy1 = float(p1.v - p2.v);
    const float xd = xDenomInv, yd = -xDenomInv;
    auto steps = [&](int32_t a0, int32_t a1, int32_t a2, float& sx, float& sy) {
        const float t0 = float(int64_t(a0) - a2), t1 = float(int64_t(a1) - a2);
        sx = (t1 * dy0 - t0 * dy1) * xd;
        sy = (t1 * dx0 - t0 * dx1) * yd;
    };
    float x, y;
    steps(p0.light, p1.light, p2.light, x, y);
    // Light rounds up while the others truncate; ScanLeftEdge allows for this when it steps left.
    lStepX = ftoi_ceil(x);
    lStepY = ftoi_ceil(y);
    steps(p0.s, p1.s, p2.s, x, y);
    sStepX = ftoi_trunc(x);
    sStepY = ftoi_trunc(y);
    steps(p0.t, p1.t, p2.t, x, y);
    tStepX = ftoi_trunc(x);
    tStepY = ftoi_trunc(y);
    steps(p0.zi, p1.zi, p2.zi, x, y);
    ziStepX = ftoi_trunc(x);
    ziStepY = ftoi_trunc(y);
    sFracStepX = sStepX & 0xFFFF;
    tFracStepX = tStepX & 0xFFFF;
    // The whole-texel part of a step, as one offset; the fractions are carried apart. Steps of 1.5
    // in s and -0.5 in t on a skin 200 wide give 1 - 200 = -199, with both fractions at a half.
    texelStepX = wrap_add(wrap_mul(d_polyset.skinWidth, tStepX >> 16), sStepX >> 16);
}

// Splits the slope into a whole step per row and an error that decides when to add one more. For
// du 7 and dv 3 the base is 2 and the remainder 1, and the rows step 3, 2, 2. It overwrites state
// shared by both sides, so the left edge must be finished before the right is set up. dv must be
// above 0.
void SetupLineScan(int32_t startU, int32_t startV, int32_t endU, int32_t endV)
{
    errorTerm = -1;
    const int32_t dv = endV - startV, du = endU - startU;
    if (dv >= -15 && dv <= 16 && du >= -15 && du <= 16) {
        const FloorDivEntry& e = D_FloorDivTable(du, dv);
        uBaseStep = e.quotient;
        errorUp = e.remainder;
    } else {
        FloorDivMod(du, dv, &uBaseStep, &errorUp);
    }
    errorDown = dv;
}

void Advance(EdgeState& s, const EdgeState& step)
{
    s.dest = wrap_add(s.dest, step.dest);
    s.z = wrap_add(s.z, step.z);
    s.count = wrap_add(s.count, step.count);
    s.texel = wrap_add(s.texel, step.texel);
    s.sFrac += step.sFrac;
    // The fraction's overflow moves one texel along; t's overflow below moves a whole skin row.
    // Both fractions are under 0x10000 before the addition, so neither can carry more than one.
    s.texel = wrap_add(s.texel, s.sFrac >> 16);
    s.sFrac &= 0xFFFF;
    s.tFrac += step.tFrac;
    if (s.tFrac & 0x10000) {
        s.texel = wrap_add(s.texel, d_polyset.skinWidth);
        s.tFrac &= 0xFFFF;
    }
    s.light = wrap_add(s.light, step.light);
    s.zi = wrap_add(s.zi, step.zi);
}

// Spans are kept as offsets; the buffer holds one per row of the triangle and the end mark.
struct SpanRecord {
    int32_t dest, z, count, texel, sFrac, tFrac, light, zi;
};
SpanRecord* spanOut;
// Points at the last record, which is held back for the end mark; StoreSpan drops spans once it
// gets there.
SpanRecord* spanLimit;

void StoreSpan()
{
    if (spanOut < spanLimit)
        *spanOut++ = {cur.dest, cur.z, cur.count, cur.texel, cur.sFrac, cur.tFrac, cur.light, cur.zi};
}

// Stores each row before stepping, so the top row is included and the bottom one is not. Triangles
// that meet on a row therefore do not both draw it.
void WalkLeftEdge(int height)
{
    for (; height > 0; height--) {
        StoreSpan();
        errorTerm += errorUp;
        if (errorTerm >= 0) {
            Advance(cur, extraStep);
            errorTerm -= errorDown;
        } else {
            Advance(cur, baseStep);
        }
    }
}

void StartEdge(const Point& top, const Point& right, int32_t sFrac, int32_t tFrac)
{
    // Counts are measured from the top of the right side: left at 100 and right at 110 give -10,
    // and FillSpans finds the length as 0 - (-10) = 10. A second left edge must use the same right
    // vertex.
    cur.count = top.u - right.u;
    cur.texel = wrap_add(wrap_mul(top.t >> 16, d_polyset.skinWidth), top.s >> 16);
    cur.sFrac = sFrac;
    cur.tFrac = tFrac;
    cur.light = top.light;
    cur.zi = top.zi;
    cur.dest = wrap_add(d_raster.rowOffsets[top.v], top.u);
    cur.z = wrap_add(wrap_mul(top.v, d_raster.zWidth), top.u);
}

void ScanLeftEdge(const Point& top, const Point& bottom)
{
    const int height = bottom.v - top.v;
    // One row needs no slope, so the edge set-up is skipped.
    if (height == 1) {
        StoreSpan();
        return;
    }
    SetupLineScan(top.u, top.v, bottom.u, bottom.v);
    // The light gradient was rounded up, and multiplying it by a negative step would come out too
    // low; one less keeps the error on the high side.
    const int32_t lightStepX = uBaseStep < 0 ? lStepX - 1 : lStepX;
    countExtraStep = uBaseStep + 1;
    auto steps = [&](int32_t u, EdgeState& e, int32_t lightStep) {
        const int32_t s = wrap_add(sStepY, wrap_mul(sStepX, u)), t = wrap_add(tStepY, wrap_mul(tStepX, u));
        // Each step goes one row down and u pixels across, in the colour buffer and the z buffer
        // alike, whose row widths can differ.
        e.dest = d_raster.viewRowBytes + u;
        e.z = d_raster.zWidth + u;
        e.count = u;
        e.texel = wrap_add(s >> 16, wrap_mul(t >> 16, d_polyset.skinWidth));
        e.sFrac = s & 0xFFFF;
        e.tFrac = t & 0xFFFF;
        e.light = lightStep;
        e.zi = wrap_add(ziStepY, wrap_mul(ziStepX, u));
    };
    const int32_t lightBase = wrap_add(lStepY, wrap_mul(lightStepX, uBaseStep));
    steps(uBaseStep, baseStep, lightBase);
    steps(countExtraStep, extraStep, wrap_add(lightBase, lightStepX));
    extraStep.count = countExtraStep;
    baseStep.count = uBaseStep;
    WalkLeftEdge(height);
}

// Walks the right side in step with the stored left side, so SetupLineScan, spanCount and
// countExtraStep must be ready for that edge. It stops only at a POLYSET_END count.
void FillSpans(SpanRecord* span)
{
    uint8_t* view = d_raster.viewBuffer;
    int16_t* zBase = d_raster.zBuffer;
    for (; span->count != POLYSET_END; span++) {
        // The length is taken before the right edge moves on, and the edge moves even for an empty
        // span, or later rows would end in the wrong place.
        int32_t length = spanCount - span->count;
        errorTerm += errorUp;
        if (errorTerm >= 0) {
            spanCount += countExtraStep;
            errorTerm -= errorDown;
        } else {
            spanCount += uBaseStep;
        }
        if (length < 1)
            continue;
        uint8_t* dest = view + span->dest;
        int16_t* z = zBase + span->z;
        int32_t texel = span->texel, sFrac = span->sFrac, tFrac = span->tFrac, light = span->light, zi = span->zi;
        do {
            if (ZTest(z, zi))
                *dest = Shade(light, SkinTexel(texel));
            dest++;
            z++;
            zi = wrap_add(zi, ziStepX);
            light = wrap_add(light, lStepX);
            texel = wrap_add(texel, texelStepX);
            sFrac += sFracStepX;
            texel = wrap_add(texel, sFrac >> 16);
            sFrac &= 0xFFFF;
            tFrac += tFracStepX;
            if (tFrac & 0x10000) {
                texel = wrap_add(texel, d_polyset.skinWidth);
                tFrac &= 0xFFFF;
            }
        } while (--length);
    }
}

// Records the whole left side as spans, then fills them against the right side in one or two runs.
// xDenomInv must be set by the caller.
void RasterizeTriangle(const Point* p, const PolysetEdgeRow& row)
{
    const Point *leftTop = &p[row.left[0]], *leftBottom = &p[row.left[1]];
    const Point *rightTop = &p[row.right[0]], *rightBottom = &p[row.right[1]];
    const int leftHeight = leftBottom->v - leftTop->v, rightHeight = rightBottom->v - rightTop->v;
    int top = std::min({p[0].v, p[1].v, p[2].v}), bottom = std::max({p[0].v, p[1].v, p[2].v});
    // One record a row and the end mark: a triangle outside the raster tables is not drawn.
    if (top < 0 || bottom > MAX_RASTER_ROWS || bottom - top + 1 > POLYSET_SPANS - 1 || leftHeight <= 0 ||
        rightHeight <= 0)
        return;
    TriangleGradients(p[0], p[1], p[2]);

    alignas(32) SpanRecord spans[POLYSET_SPANS];
    spanOut = spans;
    spanLimit = spans + POLYSET_SPANS - 1;
    StartEdge(*leftTop, *rightTop, leftTop->s & 0xFFFF, leftTop->t & 0xFFFF);
    ScanLeftEdge(*leftTop, *leftBottom);
    if (row.leftCount == 2) {
        const Point* second = &p[row.left[2]];
        if (second->v - leftBottom->v > 0) {
            StartEdge(*leftBottom, *rightTop, 0, 0);
            ScanLeftEdge(*leftBottom, *second);
        }
    }
    const int stored = int(spanOut - spans);

    SetupLineScan(rightTop->u, rightTop->v, rightBottom->u, rightBottom->v);
    spanCount = 0;
    countExtraStep = uBaseStep + 1;
    // The right side may not ask for more rows than the left side stored, or FillSpans would read
    // unwritten records.
    if (rightHeight > stored)
        return;
    // The end mark overwrites a real row when a second right edge follows, so its count is kept
    // and put back. With right edges of 4 and 6 rows the mark stands at 4, then at 10.
    const int32_t saved = spans[rightHeight].count;
    spans[rightHeight].count = POLYSET_END;
    FillSpans(spans);
    if (row.rightCount == 2) {
        const Point* second = &p[row.right[2]];
        const int height = second->v - rightBottom->v;
        if (height <= 0 || rightHeight + height > stored)
            return;
        spans[rightHeight].count = saved;
        // Starts the second run where the first right edge really ended, measured from the right
        // side's top.
        spanCount = rightBottom->u - rightTop->u;
        SetupLineScan(rightBottom->u, rightBottom->v, second->u, second->v);
        countExtraStep = uBaseStep + 1;
        spans[rightHeight + height].count = POLYSET_END;
        FillSpans(spans + rightHeight);
    }
}

Point ToPoint(const AliasProjectedVertex& v) { return {v.u, v.v, v.s, v.t, v.light, v.zi}; }

}  // namespace

const FloorDivEntry& D_FloorDivTable(int du, int dv) { return floorDivTable[size_t((dv + 15) * 32 + du + 15)]; }

// Keeps the pointer, so the map must outlive drawing. Until one is set, D_PolysetDrawTriangles
// draws nothing.
void D_PolysetPatchColormap(const uint8_t* map) { colormap = map; }

int D_PolysetSelectEdgeTable(int y0, int y1, int y2)
{
    if (y0 == y1)
        return y0 < y2 ? 2 : 5;
    const int k = y0 > y1 ? 1 : 0;
    if (y0 == y2)
        return k ? 8 : 9;
    if (y1 == y2)
        return k ? 10 : 11;
    // With three different heights this sum is never 2 or 5, because those orders contradict
    // themselves, so these two rows serve the case y0 == y1. Heights 30, 10, 20 give 1 + 2 = 3:
    // top at vertex 1, straight to 0 on the left and through 2 on the right.
    return k + (y0 > y2 ? 2 : 0) + (y1 > y2 ? 4 : 0);
}

// Plots the corners that subdivision leaves out, each with its own light rather than the
// triangle's.
void D_PolysetPlotVertices(const AliasProjectedVertex* verts, int count)
{
    const SoftwareViewExtents& e = r_refdef.extents;
    for (int i = 0; i < count; i++) {
        const AliasProjectedVertex& v = verts[i];
        if (v.u < 0 || v.v < 0 || v.u >= e.rectRight || v.v >= e.rectBottom || v.v >= MAX_RASTER_ROWS ||
            !d_raster.zRows[v.v])
            continue;
        if (!ZTest(d_raster.zRows[v.v] + v.u, v.zi))
            continue;
        const int row = v.t >> 16, col = v.s >> 16;
        if (row < 0 || row >= d_polyset.skinHeight || col < 0 || col >= d_polyset.skinWidth)
            continue;
        d_raster.viewBuffer[d_raster.rowOffsets[v.v] + v.u] =
            Shade(v.light, d_polyset.skin[row * d_polyset.skinWidth + col]);
    }
}

void D_PolysetDrawTriangles()
{
    if (!d_raster.viewBuffer || !colormap)
        return;
    const PolysetDesc& d = d_polyset;
    if (d.drawType && (skinRowsFor != d.skin || skinRowsWidth != d.skinWidth)) {
        // Rows past the skin's height repeat its last row, so the table holds no stray pointers.
        for (int i = 0; i < MAX_ALIAS_SKIN_HEIGHT; i++)
            skinRows[i] = d.skin + std::min(i, std::max(d.skinHeight - 1, 0)) * d.skinWidth;
        skinRowsFor = d.skin;
        skinRowsWidth = d.skinWidth;
    }
    for (int i = d.numTriangles - 1; i >= 0; i--) {
        const AliasTriangle& tri = d.triangles[i];
        const AliasProjectedVertex &a = d.verts[tri.vertIndex[0]], &b = d.verts[tri.vertIndex[1]],
                                   &c = d.verts[tri.vertIndex[2]];
        const int64_t cross = int64_t(a.v - b.v) * (a.u - c.u) - int64_t(a.u - b.u) * (a.v - c.v);
        // Drops triangles facing away and those with no area, which also keeps the division below
        // from zero. Corners (0,0), (10,0), (0,10) give -100 and are drawn.
        if (cross >= 0)
            continue;
        Point p[3] = {ToPoint(a), ToPoint(b), ToPoint(c)};
        if (!tri.facesFront) {
            const AliasProjectedVertex* src[3] = {&a, &b, &c};
            // Moves seam vertices to the other part of the skin for triangles not marked as facing
            // front. Only the local copy changes, as other triangles share the vertices.
            for (int k = 0; k < 3; k++)
                if (src[k]->flags & ALIAS_ONSEAM)
                    p[k].s = wrap_add(p[k].s, d.seamFixup);
        }
        if (d.drawType) {
            // The whole triangle takes the light row of its first vertex, so midpoints need no
            // light of their own.
            SubdivideTriangle(p[0], p[1], p[2], colormap + (a.light & 0x3F00));
            continue;
        }
        xDenomInv = 1.0f / float(cross);
        RasterizeTriangle(p, d_edgeTables[D_PolysetSelectEdgeTable(p[0].v, p[1].v, p[2].v)]);
    }
}
