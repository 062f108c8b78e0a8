// Edge lists and span generation: the active edges of each row kept sorted by column, and
// a stack of active surfaces ordered by key deciding which surface owns each stretch.
#include "render_soft/r_edge.h"

#include <algorithm>

#include "client/audio/snd_dma.h"
#include "client/view.h"
#include "core/memory.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_main.h"
#include "render_soft/r_numeric.h"
#include "render_soft/vid_soft.h"

// Turns the frame's screen edges into horizontal spans per surface, one row at a time.
// R_StartEdgeFrame points r_stage at its arrays and empties the row lists; once edges and surfaces
// have been emitted, R_ScanEdgeList merges the edges starting on each row, walks the active list
// from left to right, then unlinks and steps edges for the next row. During the walk the open
// surfaces form a ring through the background, and the one on top owns the columns up to the next
// change. Spans gather in a fixed pool, handed to r_drawSurfaceList when it runs low and after the
// last row.
EdgeStage r_stage;
void (*r_drawSurfaceList)() = D_DrawSurfaceList;

namespace {

constexpr int HEAD = 0, TAIL = 1, AFTER_TAIL = 2, LAST = 3;
constexpr int BACKGROUND = 1;

alignas(32) ScreenEdge staticEdges[R_MIN_EDGES + R_EDGE_SENTINELS];
alignas(32) ScanSurface staticSurfaces[R_MIN_SURFACES];
alignas(32) ScreenSpan spanBuffer[R_MAX_SPANS];

ScreenEdge* hunkEdges;
ScanSurface* hunkSurfaces;
int edgeCapacity = R_MIN_EDGES;
int surfaceCapacity = R_MIN_SURFACES;

ScreenEdge* E() { return r_stage.edges; }
ScanSurface* S() { return r_stage.surfaces; }

// Prepends to the surface's list, so a surface's spans run from newest to oldest. There is no
// bounds check here: R_ScanEdgeList keeps a full row of entries free beforehand.
void PushSpan(ScanSurface& surf, int u, int count)
{
    EdgeStage& s = r_stage;
    const int index = s.spanNext++;
    ScreenSpan& span = s.spans[index];
    span.u = u;
    span.v = s.currentRow;
    span.count = count;
    span.next = surf.spans;
    surf.spans = index;
}

// The unsigned shift keeps columns from 2048 up positive; 0x14000000 gives column 320.
int Column(const ScreenEdge& e) { return int(uint32_t(e.u) >> 20); }

void Unlink(ScanSurface& surf)
{
    S()[surf.prev].next = surf.next;
    S()[surf.next].prev = surf.prev;
}

void InsertBefore(int surfIndex, int before)
{
    ScanSurface& surf = S()[surfIndex];
    ScanSurface& b = S()[before];
    surf.next = before;
    surf.prev = b.prev;
    S()[b.prev].next = surfIndex;
    b.prev = surfIndex;
}

// spanState counts starts minus ends. If a trailing edge comes before its leading edge the count
// goes to -1, the leading edge brings it back to 0, and the surface never enters the ring.
void TrailingEdge(int surfIndex, const ScreenEdge& edge)
{
    ScanSurface& surf = S()[surfIndex];
    if (--surf.spanState != 0)
        return;
    if (surf.inSubmodel)
        r_stage.activeSubmodels--;
    if (surfIndex == S()[BACKGROUND].next) {
        const int iu = Column(edge);
        if (iu > surf.lastU)
            PushSpan(surf, surf.lastU, iu - surf.lastU);
        // The surface underneath becomes visible from this column on, so its next span starts
        // here.
        S()[surf.next].lastU = iu;
    }
    Unlink(surf);
}

float ZiAt(const ScanSurface& surf, const ScreenEdge& edge)
{
    const float fu = float(wrap_add(edge.u, -0xFFFFF)) * (1.0f / 1048576.0f);
    return surf.ziOrigin + r_stage.currentRowF * surf.ziStepV + fu * surf.ziStepU;
}

// Two brush-entity pieces with one key: the nearer by 1/z, the steeper slope on a tie.
bool InFrontByDepth(const ScanSurface& surf, const ScanSurface& other, const ScreenEdge& edge)
{
    const float zs = ZiAt(surf, edge), zt = ZiAt(other, edge);
    // Within 0.1% the depths count as equal: 0.01 against 0.01 fails the first test (0.00999),
    // passes the second (0.01001), and ziStepU decides.
    if (zs * 0.999f >= zt)
        return true;
    return zs * 1.001f >= zt && surf.ziStepU >= other.ziStepU;
}

void NewTop(int surfIndex, int top, const ScreenEdge& edge)
{
    ScanSurface& t = S()[top];
    const int iu = Column(edge);
    if (iu > t.lastU)
        PushSpan(t, t.lastU, iu - t.lastU);
    // The covered surface got its span up to this column first; the new top owns what follows.
    S()[surfIndex].lastU = iu;
    InsertBefore(surfIndex, top);
}

// Forward order puts the smallest key on top; reverse order the largest.
void LeadingEdge(int surfIndex, const ScreenEdge& edge, bool reverse)
{
    ScanSurface& surf = S()[surfIndex];
    if (surf.spanState++ != 0)
        return;
    if (surf.inSubmodel)
        r_stage.activeSubmodels++;
    auto before = [reverse](int32_t a, int32_t b) { return reverse ? a > b : a < b; };
    // Equal keys: a world face already active stays in front; brush-entity pieces of one
    // leaf go by depth (always in front in reverse order).
    auto tieWins = [&](int t) { return surf.inSubmodel && (reverse || InFrontByDepth(surf, S()[t], edge)); };
    int t = S()[BACKGROUND].next;
    if (before(surf.key, S()[t].key) || (surf.key == S()[t].key && tieWins(t))) {
        NewTop(surfIndex, t, edge);
        return;
    }
    // Walks down to the first surface that must lie behind the new one. With keys 3, 5, 9 and a
    // new 7 it passes 5 and stops before 9. The background's extreme key ends the walk in both
    // orders.
    for (;;) {
        do
            t = S()[t].next;
        while (before(S()[t].key, surf.key));
        if (surf.key != S()[t].key || tieWins(t))
            break;
    }
    InsertBefore(surfIndex, t);
}

void EmitRowSpans(bool reverse)
{
    EdgeStage& s = r_stage;
    s.activeSubmodels = 0;
    ScanSurface& bg = S()[BACKGROUND];
    bg.next = bg.prev = BACKGROUND;
    bg.lastU = s.viewLeft;
    for (int e = E()[HEAD].next; e != TAIL && e >= 0; e = E()[e].next) {
        const ScreenEdge& edge = E()[e];
        if (edge.surfaces[0])
            TrailingEdge(int(edge.surfaces[0]), edge);
        if (edge.surfaces[1])
            LeadingEdge(int(edge.surfaces[1]), edge, reverse);
    }
    // The tail is not processed as an edge, so the surface on top at the right border gets its
    // last span here.
    int top = bg.next;
    ScanSurface& t = S()[top];
    if (s.viewRight > t.lastU)
        PushSpan(t, t.lastU, s.viewRight - t.lastU);
    // Surfaces still open at the border never met their trailing edge; their counts must be zero
    // before the next row starts counting.
    do {
        S()[top].spanState = 0;
        top = S()[top].next;
    } while (top != BACKGROUND);
}

void MixWithBufferUnlocked()
{
    VID_ReleaseFrameBuffer();
    S_ExtraUpdate();
    VID_AcquireFrameBuffer();
}

void Flush()
{
    r_drawSurfaceList();
    for (int i = 1; i < r_stage.surfaceNext; i++)
        S()[i].spans = -1;
    // Reusing the pool is only valid with the list heads reset above, or they would index spans of
    // later rows.
    r_stage.spanNext = 0;
}

}  // namespace

void R_EmitScanlineSpans() { EmitRowSpans(false); }
void R_EmitScanlineSpansReverse() { EmitRowSpans(true); }

void R_AllocateEdgeArrays(int surfaces, int edges, bool surfacesOnHunk, bool edgesOnHunk)
{
    hunkSurfaces = surfacesOnHunk
                       ? static_cast<ScanSurface*>(Hunk_Alloc(int(sizeof(ScanSurface)) * surfaces, "surfaces"))
                       : nullptr;
    surfaceCapacity = surfacesOnHunk ? surfaces : R_MIN_SURFACES;
    // The sentinels come on top of the requested edges. A null pointer makes R_StartEdgeFrame use
    // the static array.
    hunkEdges = edgesOnHunk ? static_cast<ScreenEdge*>(
                                  Hunk_Alloc(int(sizeof(ScreenEdge)) * (edges + R_EDGE_SENTINELS), "edges"))
                            : nullptr;
    edgeCapacity = edgesOnHunk ? edges : R_MIN_EDGES;
    r_stage.edgeHighMark = r_stage.surfaceHighMark = 0;
}

int R_SurfacesUsedLastFrame() { return r_stage.surfaceHighMark; }
int R_EdgesUsedLastFrame() { return r_stage.edgeHighMark; }

void R_StartEdgeFrame()
{
    EdgeStage& s = r_stage;
    // The counters still hold the previous frame's totals, so they must be read before the reset
    // below.
    s.edgeHighMark = std::max(s.edgeNext - R_EDGE_SENTINELS, 0);
    s.surfaceHighMark = std::max(s.surfaceNext - 2, 0);
    s.edges = hunkEdges ? hunkEdges : staticEdges;
    s.edgeNext = R_EDGE_SENTINELS;
    s.edgeEnd = R_EDGE_SENTINELS + edgeCapacity;
    s.surfaces = hunkSurfaces ? hunkSurfaces : staticSurfaces;
    s.surfaceNext = 2;
    s.surfaceEnd = surfaceCapacity;
    s.spans = spanBuffer;
    s.spanNext = 0;
    ScanSurface& bg = s.surfaces[BACKGROUND];
    bg = ScanSurface{};
    bg.spans = -1;
    bg.flags = SURF_BACKGROUND;
    bg.entity = nullptr;
    s.reverse = r_draworder.value != 0;
    // The background sorts behind the rest in either order: largest key going forward, smallest in
    // reverse.
    bg.key = s.reverse ? 0 : 0x7FFFFFFF;
    s.currentKey = s.reverse ? 1 : 0;
    const ViewRect& r = r_refdef.viewRect;
    s.viewLeft = r.x;
    s.viewRight = r.x + r.width;
    s.rowBegin = std::clamp(r.y, 0, 1024);
    s.rowEnd = std::clamp(r.y + r.height, s.rowBegin, 1024);
    for (int v = s.rowBegin; v < s.rowEnd; v++)
        s.newEdges[v] = s.removeEdges[v] = -1;
}

// The new list must be sorted by u, because start only moves right between insertions. A new edge
// goes before an active one of equal u.
void R_MergeNewEdges(int list, int start)
{
    while (list >= 0) {
        const int nextNew = E()[list].next;
        while (E()[start].u < E()[list].u)
            start = E()[start].next;
        ScreenEdge& e = E()[list];
        e.next = start;
        e.prev = E()[start].prev;
        E()[e.prev].next = list;
        E()[start].prev = list;
        list = nextNew;
    }
}

void R_UnlinkFinishedEdges(int list)
{
    for (; list >= 0; list = E()[list].nextRemove) {
        const ScreenEdge& e = E()[list];
        E()[e.prev].next = e.next;
        E()[e.next].prev = e.prev;
    }
}

// One pass of stepping and insertion sort. The usual path has no end test: the entry after the
// tail has u -1, below its predecessor, so it fails the order check and ends the loop.
void R_AdvanceActiveEdges(int e)
{
    for (;;) {
        ScreenEdge& edge = E()[e];
        edge.u = wrap_add(edge.u, edge.uStep);
        if (edge.u >= E()[edge.prev].u) {
            e = edge.next;
            continue;
        }
        if (e == AFTER_TAIL)
            return;
        // Out of order: take it out and put it back after the nearest edge not to its right.
        const int next = edge.next;
        E()[next].prev = edge.prev;
        E()[edge.prev].next = next;
        int w = edge.prev;
        // The head stops the walk even for an edge that drifted left of it.
        while (w != HEAD && E()[w].u > edge.u)
            w = E()[w].prev;
        edge.prev = w;
        edge.next = E()[w].next;
        E()[edge.next].prev = e;
        E()[w].next = e;
        e = next;
        if (e == TAIL)
            return;
    }
}

void R_ScanEdgeList()
{
    EdgeStage& s = r_stage;
    if (s.rowEnd <= s.rowBegin || s.viewRight <= s.viewLeft)
        return;
    // Spans of a row don't overlap, so a row adds at most one per column. For a 320-column view
    // the limit is 2680, and checking once after each row is enough.
    const int spanLimit = R_MAX_SPANS - (s.viewRight - s.viewLeft);
    ScreenEdge* e = E();
    e[HEAD] = ScreenEdge{int32_t(uint32_t(s.viewLeft) << 20), 0, -1, TAIL, {0, BACKGROUND}, -1, 0, -1};
    // The added 0xFFFFF puts the tail at the far end of its column, so edges within that column
    // still sort before it.
    e[TAIL] = ScreenEdge{int32_t((uint32_t(s.viewRight) << 20) + 0xFFFFF), 0, HEAD, AFTER_TAIL, {BACKGROUND, 0}, -1, 0, -1};
    e[AFTER_TAIL] = ScreenEdge{-1, 0, TAIL, LAST, {0, 0}, -1, 0, -1};
    e[LAST] = ScreenEdge{int32_t(0xD0000000u), 0, AFTER_TAIL, -1, {0, 0}, -1, 0, -1};
    const bool reverse = s.reverse;

    for (int v = s.rowBegin; v < s.rowEnd; v++) {
        s.currentRow = v;
        s.currentRowF = float(v);
        S()[BACKGROUND].spanState = 1;
        if (s.newEdges[v] >= 0)
            R_MergeNewEdges(s.newEdges[v], e[HEAD].next);
        EmitRowSpans(reverse);
        if (v == s.rowEnd - 1)
            break;  // the last row neither removes nor steps
        if (s.spanNext >= spanLimit) {
            MixWithBufferUnlocked();
            Flush();
        }
        // Removal follows emission, so an edge listed for row v still bounds spans on v. It
        // precedes stepping, so finished edges aren't advanced.
        if (s.removeEdges[v] >= 0)
            R_UnlinkFinishedEdges(s.removeEdges[v]);
        if (e[HEAD].next != TAIL)
            R_AdvanceActiveEdges(e[HEAD].next);
    }
    Flush();
}
