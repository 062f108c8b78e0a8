// The world walk front to back, face clipping against the frustum, edge projection and
// emission into the per-row lists, and brush entities rotated into their own frame and
// split down the world tree.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "client/cl_ents.h"
#include "core/common.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/sys.h"
#include "model/model.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_edge.h"
#include "render_soft/r_main.h"
#include "render_soft/r_math.h"
#include "render_soft/r_numeric.h"
#include "render_soft/sys_fpu.h"

// Turns BSP faces into screen edges and scan surfaces held in r_stage. R_DrawWorld walks the tree
// nearest side first and hands out rising keys; R_DrawBrushEntities has to follow it, because
// entity pieces take the keys that walk stored in the leaves. Both routes push a face edge by edge
// through ClipEdgeToFrustum into EmitScreenEdge, gather results in em, then finish with
// EmitClosingEdges and FinishSurface. Brush entities temporarily replace the view in r_frame with
// one in their own frame. R_NewMapSurfaces has to set up the edge cache for a new world, and
// R_SpreadDynamicLights marks lit faces before the frame count advances.
int32_t r_dlightFrame;

namespace {

constexpr int MAX_BMODEL_VERTS = 1000;
constexpr int MAX_BMODEL_EDGES = 3000;

// A directed edge of a face piece. It borrows its end points, either from the model's vertexes or
// from clipVertices, so both must stay put while the piece is in use.
struct ClipEdge {
    const float* v[2];
    ClipEdge* next;
};

// The world's edge cache; faces of other brush models do not use one.
uint32_t* edgeCache;
int edgeCacheCount;
// Identifies the edge array the cache was sized for. R_EmitFaceEdges compares this pointer to
// decide whether an edge number may index edgeCache.
const BspEdge* edgeCacheEdges;

// Emission state of the face being emitted.
struct FaceEmission {
    bool emitted;
    // The largest 1/depth met on the face so far, so it belongs to the nearest point.
    float nearZi;
    bool leftClipped, rightClipped, makeLeft, makeRight;
    // Where the outline crosses the left and right planes. The gap between an exit and its enter
    // point is what EmitClosingEdges fills.
    Vec3 leftExit, leftEnter, rightExit, rightEnter;
    // Set for the right closing edge, which adds its depth to nearZi but stores no screen edge.
    bool nearZiOnly;
    int32_t owner;        // brush edge index, -1 generated
    uint32_t cacheValue;  // what the edge's cache slot gets
    bool prevValid;
    float prevU, prevV, prevZi;
    int32_t prevCeil;
} em;

// The entity whose faces are being emitted.
ClientEntity* currentEntity;
const Vec3* vertexBase;
bool inSubmodel;
int brushKey;
int brushClipFlags;
float entityRotation[3][3];

// Split points and edges for one face. Pieces at different depths of the recursion point into
// these pools, so the used counts only grow until DrawClippedSubmodel starts the next face.
Vec3 clipVertices[MAX_BMODEL_VERTS];
int clipVerticesUsed;
ClipEdge clipEdges[MAX_BMODEL_EDGES];
int clipEdgesUsed;

void Project(const float* p, float& u, float& v, float& zi, int32_t& ceilV)
{
    const SoftwareViewExtents& e = r_refdef.extents;
    Vec3 local;
    Vec_Subtract(p, r_frame.origin, local);
    float depth = Vec_Dot(local, r_frame.forward);
    // Keeps the division finite for points at or behind the eye. Written as a negated test so that
    // a NaN depth also ends up at 0.01.
    if (!(depth >= 0.01f))
        depth = 0.01f;
    zi = 1.0f / depth;
    u = std::clamp(r_frame.xCenter + Vec_Dot(local, r_frame.right) * r_frame.xScale * zi, e.fRectXAdj, e.fRectRightAdj);
    v = std::clamp(r_frame.yCenter - Vec_Dot(local, r_frame.up) * r_frame.yScale * zi, e.fRectYAdj, e.fRectBottomAdj);
    // The first pixel row at or below v. An edge covers rows from its upper ceiling to its lower
    // ceiling minus one, so stacked edges meeting at a vertex never claim the same row twice.
    ceilV = ftoi_ceil(v);
}

void EmitScreenEdge(const float* a, const float* b)
{
    float u0, v0, zi0, u1, v1, zi1;
    int32_t ceil0, ceil1;
    // The end projected by the last call stands in for this edge's start, saving a projection.
    // prevValid therefore has to be cleared whenever the next edge starts at another point.
    if (em.prevValid) {
        u0 = em.prevU, v0 = em.prevV, zi0 = em.prevZi, ceil0 = em.prevCeil;
    } else {
        Project(a, u0, v0, zi0, ceil0);
    }
    Project(b, u1, v1, zi1, ceil1);
    em.prevU = u1, em.prevV = v1, em.prevZi = zi1, em.prevCeil = ceil1;
    em.prevValid = true;

    const float zi = std::max(zi0, zi1);
    if (zi > em.nearZi)
        em.nearZi = zi;
    // An edge between two row centres covers no rows: v 3.2 and 3.9 both give ceiling 4. Its depth
    // has already been counted, and the stamp lets a neighbouring face skip it for the rest of
    // this frame.
    if (em.nearZiOnly || ceil0 == ceil1) {
        if (em.cacheValue != EDGE_NEVER_REUSE)
            em.cacheValue = EDGE_CLIPPED_BIT | uint32_t(r_frame.frameCount & 0x7FFFFFFF);
        return;
    }
    em.emitted = true;
    EdgeStage& s = r_stage;
    const int32_t index = s.edgeNext++;
    ScreenEdge& edge = s.edges[index];
    edge.owner = em.owner;
    edge.nearZi = zi;
    float u, uStep;
    int32_t first, last;
    // The direction on screen decides the side. An edge running upwards opens the surface
    // (surfaces[1]), one running downwards closes it (surfaces[0]). With v0 = 7.2 and v1 = 2.5 the
    // ceilings are 8 and 3, so the edge covers rows 3 to 7 and u is advanced by half a step, from
    // v 2.5 to row 3. Different ceilings also guarantee that v0 - v1 is not zero.
    if (ceil0 > ceil1) {
        edge.surfaces[0] = 0;
        edge.surfaces[1] = uint32_t(s.surfaceNext);
        first = ceil1;
        last = ceil0 - 1;
        uStep = (u0 - u1) / (v0 - v1);
        u = u1 + (float(ceil1) - v1) * uStep;
    } else {
        edge.surfaces[0] = uint32_t(s.surfaceNext);
        edge.surfaces[1] = 0;
        first = ceil0;
        last = ceil1 - 1;
        uStep = (u1 - u0) / (v1 - v0);
        u = u0 + (float(ceil0) - v0) * uStep;
    }
    const SoftwareViewExtents& e = r_refdef.extents;
    // Positions are fixed point with 20 fraction bits. Adding 1048575 makes a later shift right by
    // 20 round up: u = 10.25 gives pixel 11, while exactly 10 stays 10.
    edge.uStep = ftoi_trunc(uStep * 1048576.0f);
    edge.u = std::clamp(ftoi_trunc(u * 1048576.0f + 1048575.0f), e.rectXAdjShift20, e.rectRightAdjShift20);
    // The rows lie inside the view (projections are clamped to it).
    first = std::clamp(first, s.rowBegin, s.rowEnd - 1);
    last = std::clamp(last, s.rowBegin, s.rowEnd - 1);

    // Sorted by u; a trailing edge sorts after leading edges of the same u.
    const int32_t check = edge.surfaces[0] ? wrap_add(edge.u, 1) : edge.u;
    // The row list stays sorted by insertion. For an edge at u = 100, a leading one stops before
    // entries equal to 100, while a trailing one searches with 101 and so passes them.
    int32_t* link = &s.newEdges[first];
    while (*link >= 0 && s.edges[*link].u < check)
        link = &s.edges[*link].next;
    edge.next = *link;
    *link = index;
    // The removal list is filed under the last covered row and needs no order, so the edge is
    // simply pushed at its head.
    edge.nextRemove = s.removeEdges[last];
    s.removeEdges[last] = index;
}

// Cuts the edge against the planes in turn, each working on what the previous one left, and emits
// the remainder. Crossings of the left and right planes are recorded in em for the closing edges;
// cuts by the other planes leave no record.
void ClipEdgeToFrustum(const float* a, const float* b, const ClipPlane* const* planes, int count)
{
    Vec3 pa, pb;
    Vec_Copy(a, pa);
    Vec_Copy(b, pb);
    for (int i = 0; i < count; i++) {
        const ClipPlane& p = *planes[i];
        const float da = Vec_Dot(pa, p.normal) - p.dist;
        const float db = Vec_Dot(pb, p.normal) - p.dist;
        if (da >= 0 && db >= 0)
            continue;
        if (da < 0 && db < 0) {
            // A fully outside edge may be skipped by the neighbouring face this frame. Not so once
            // the left plane has cut it: the neighbour must clip it again to find its own left
            // crossing.
            if (!em.leftClipped)
                em.cacheValue = EDGE_CLIPPED_BIT | uint32_t(r_frame.frameCount & 0x7FFFFFFF);
            return;
        }
        // A cut edge is shorter than the brush edge it came from and its crossings matter to each
        // face, so it must not be picked up from the cache.
        em.cacheValue = EDGE_NEVER_REUSE;
        // The fraction along the edge where it meets the plane. With da = 3 and db = -1 it is
        // 0.75. The signs differ here, so the divisor cannot be zero.
        const float f = da / (da - db);
        Vec3 c;
        for (int j = 0; j < 3; j++)
            c[j] = pa[j] + f * (pb[j] - pa[j]);
        if (da >= 0) {  // leaving the plane's front
            if (p.leftEdge) {
                em.leftClipped = true;
                Vec_Copy(c, em.leftExit);
            } else if (p.rightEdge) {
                em.rightClipped = true;
                Vec_Copy(c, em.rightExit);
            }
            Vec_Copy(c, pb);
        } else {  // entering it
            // The start moves to the crossing point, so the projection kept from the previous edge
            // no longer belongs to it.
            em.prevValid = false;
            if (p.leftEdge) {
                em.leftClipped = true;
                Vec_Copy(c, em.leftEnter);
            } else if (p.rightEdge) {
                em.rightClipped = true;
                Vec_Copy(c, em.rightEnter);
            }
            Vec_Copy(c, pa);
        }
    }
    EmitScreenEdge(pa, pb);
}

// Collects the planes named by the low four flag bits, in index order. EmitClosingEdges depends on
// that order.
int BuildClipList(int clipFlags, const ClipPlane* list[4])
{
    int n = 0;
    for (int i = 0; i < 4; i++)
        if (clipFlags & (1 << i))
            list[n++] = &r_viewClip[i];
    return n;
}

void EmitCachedEdge(ScreenEdge& edge)
{
    // The first face to use the edge filled one side, leaving 0 in the other. The second face sees
    // the edge in the opposite direction, so it takes the empty side.
    if (!edge.surfaces[0])
        edge.surfaces[0] = uint32_t(r_stage.surfaceNext);
    else
        edge.surfaces[1] = uint32_t(r_stage.surfaceNext);
    if (edge.nearZi > em.nearZi)
        em.nearZi = edge.nearZi;
    em.emitted = true;
}

// The left and right closing edges of a clipped face.
void EmitClosingEdges(const ClipPlane* const* list, int count)
{
    em.prevValid = false;
    em.owner = -1;
    if (em.makeLeft) {
        em.cacheValue = EDGE_NEVER_REUSE;
        // Runs from exit to enter to bridge the cut in the outline's own direction. The left plane
        // is taken to be list[0]; starting at list + 1 leaves it out, as both points already lie
        // on it.
        ClipEdgeToFrustum(em.leftExit, em.leftEnter, list + 1, count - 1);
    }
    if (em.makeRight) {
        em.prevValid = false;
        em.nearZiOnly = true;
        em.cacheValue = EDGE_NEVER_REUSE;
        int after = 0;
        // The right plane's place depends on which planes are active, so it is searched for. The
        // planes up to and including it are skipped.
        while (after < count && !list[after]->rightEdge)
            after++;
        after = std::min(after + 1, count);
        ClipEdgeToFrustum(em.rightExit, em.rightEnter, list + after, count - after);
    }
}

void ResetEmission()
{
    em = FaceEmission{};
    em.owner = -1;
}

// The scan surface of an emitted face, with its depth gradients.
void FinishSurface(BrushSurface* face, int key, bool advanceKey)
{
    EdgeStage& s = r_stage;
    if (!em.emitted)
        return;
    // World faces each get a key of their own. Pieces of split brush entities keep their leaf's
    // key, so the counter must not move for them.
    if (advanceKey)
        s.currentKey++;
    r_counters.polysEmitted++;
    ScanSurface& surf = s.surfaces[s.surfaceNext++];
    surf.data = face;
    surf.nearZi = em.nearZi;
    surf.flags = face->flags;
    surf.inSubmodel = inSubmodel ? 1 : 0;
    surf.spanState = 0;
    surf.entity = currentEntity;
    surf.key = key;
    surf.spans = -1;
    Vec3 n;
    R_TransformToViewSpace(face->plane->normal, n);
    // On a plane 1/depth is linear in screen x and y, so two steps and the value at pixel (0, 0)
    // describe it. For a wall straight ahead at 64 units, n is (0, 0, -1) and k is -1/64: both
    // steps are 0 and ziOrigin is 1/64. Callers skip faces within 0.01 of edge-on, which keeps the
    // divisor away from zero.
    const float k = 1.0f / (face->plane->dist - Vec_Dot(r_frame.origin, face->plane->normal));
    surf.ziStepU = n[0] * r_frame.xScaleInv * k;
    surf.ziStepV = -n[1] * r_frame.yScaleInv * k;
    surf.ziOrigin = n[2] * k - r_frame.xCenter * surf.ziStepU - r_frame.yCenter * surf.ziStepV;
}

bool RoomFor(int edges)
{
    EdgeStage& s = r_stage;
    if (s.surfaceNext >= s.surfaceEnd) {
        r_counters.surfacesShort++;
        return false;
    }
    // The 4 spare entries leave room for the closing edges, which the caller's count does not
    // include. A refused face is dropped whole and counted as a shortage.
    if (int64_t(s.edgeNext) + edges + 4 >= s.edgeEnd) {
        r_counters.edgesShort += edges;
        return false;
    }
    return true;
}

const float* Vertex(int index) { return vertexBase[index]; }

// The brush model's faces whose plane faces the eye.
bool FacesEye(const BrushSurface* face)
{
    // Both vectors are in the entity's frame, so r_frame.origin must already have been moved and
    // rotated. Nearly edge-on faces are rejected for either orientation.
    const float d = Vec_Dot(r_frame.origin, face->plane->normal) - face->plane->dist;
    return (face->flags & SURF_PLANEBACK) ? d < -0.01f : d > 0.01f;
}

void EmitBrushFaceEdges(ClipEdge* edges, BrushSurface* face)
{
    int count = 0;
    for (ClipEdge* e = edges; e; e = e->next)
        count++;
    // A split piece has more edges than the face: the room test counts the real ones.
    if (!RoomFor(count))
        return;
    r_counters.facesClipped++;
    const ClipPlane* list[4];
    const int n = BuildClipList(brushClipFlags, list);
    ResetEmission();
    for (ClipEdge* e = edges; e; e = e->next) {
        em.owner = -1;
        // Pieces are cut from the face and their edges have no stable number, so they carry owner
        // -1 and stay out of the cache.
        em.cacheValue = EDGE_NEVER_REUSE;
        em.leftClipped = em.rightClipped = false;
        ClipEdgeToFrustum(e->v[0], e->v[1], list, n);
        em.makeLeft |= em.leftClipped;
        em.makeRight |= em.rightClipped;
    }
    EmitClosingEdges(list, n);
    FinishSurface(face, brushKey, false);
}

// Splits the piece by the node's plane and passes each half down its child until it reaches a
// leaf, whose key places it in the world's order. The incoming list is relinked and cannot be used
// by the caller afterwards.
void ClipBrushPolygon(ClipEdge* edges, BspNode* node, BrushSurface* face)
{
    // The node's plane in the entity's frame.
    Vec3 normal;
    for (int i = 0; i < 3; i++)
        normal[i] = Vec_Dot(entityRotation[i], node->plane->normal);
    // Moves the plane instead of the vertices. A plane at x = 128 with the entity's origin at x =
    // 100 gets distance 28.
    const float dist = node->plane->dist - Vec_Dot(currentEntity->origin, node->plane->normal);

    ClipEdge* sides[2] = {nullptr, nullptr};
    bool split = false;
    const float* frontEnter = nullptr;
    const float* frontExit = nullptr;
    for (ClipEdge* e = edges; e;) {
        ClipEdge* next = e->next;
        const float da = Vec_Dot(e->v[0], normal) - dist;
        const float db = Vec_Dot(e->v[1], normal) - dist;
        // A point exactly on the plane counts as behind it. Crossing edges thus have one distance
        // above zero and one not, so da - db below is never zero.
        const int side = db > 0 ? 0 : 1;
        if ((da > 0) == (db > 0)) {
            e->next = sides[side];
            sides[side] = e;
            e = next;
            continue;
        }
        // When a pool runs dry the whole piece is abandoned, including the parts already sorted.
        if (clipVerticesUsed >= MAX_BMODEL_VERTS)
            return;
        float* nv = clipVertices[clipVerticesUsed++];
        const float f = da / (da - db);
        for (int j = 0; j < 3; j++)
            nv[j] = e->v[0][j] + f * (e->v[1][j] - e->v[0][j]);
        if (clipEdgesUsed >= MAX_BMODEL_EDGES - 1) {
            Con_Printf("Out of edges for bmodel\n");
            return;
        }
        ClipEdge* a = &clipEdges[clipEdgesUsed++];
        ClipEdge* b = &clipEdges[clipEdgesUsed++];
        a->v[0] = e->v[0];
        a->v[1] = nv;
        // The first half belongs to the side the edge comes from, the second to the side it ends
        // on.
        a->next = sides[side ^ 1];
        sides[side ^ 1] = a;
        b->v[0] = nv;
        b->v[1] = e->v[1];
        b->next = sides[side];
        sides[side] = b;
        if (side == 0)
            frontEnter = nv;
        else
            frontExit = nv;
        split = true;
        e = next;
    }
    // The cut leaves both pieces open. The same segment closes them, once in each direction: exit
    // to enter in front, enter to exit behind.
    if (split && frontEnter && frontExit) {
        if (clipEdgesUsed >= MAX_BMODEL_EDGES - 2) {
            Con_Printf("Out of edges for bmodel\n");
            return;
        }
        ClipEdge* f = &clipEdges[clipEdgesUsed++];
        ClipEdge* b = &clipEdges[clipEdgesUsed++];
        f->v[0] = frontExit;
        f->v[1] = frontEnter;
        f->next = sides[0];
        sides[0] = f;
        b->v[0] = frontEnter;
        b->v[1] = frontExit;
        b->next = sides[1];
        sides[1] = b;
    }
    for (int i = 0; i < 2; i++) {
        BspNodeBase* child = node->children[i];
        if (!sides[i] || child->visFrame != r_frame.visFrame)
            continue;
        if (BspNode_IsLeaf(child)) {
            // Parts inside solid leaves are thrown away, and children not marked for the current
            // visFrame are not entered at all.
            if (child->contents != CONTENTS_SOLID) {
                brushKey = static_cast<BspLeaf*>(child)->key;
                EmitBrushFaceEdges(sides[i], face);
            }
        } else {
            ClipBrushPolygon(sides[i], static_cast<BspNode*>(child), face);
        }
    }
}

void DrawClippedSubmodel(Model* model)
{
    for (int i = 0; i < model->numModelSurfaces; i++) {
        BrushSurface* face = &model->surfaces[model->firstModelSurface + i];
        if (!FacesEye(face))
            continue;
        if (face->numEdges <= 0)
            Sys_FatalError("no edges in bmodel");
        if (face->numEdges > MAX_BMODEL_EDGES)
            continue;
        clipVerticesUsed = 0;
        clipEdgesUsed = face->numEdges;
        for (int j = 0; j < face->numEdges; j++) {
            // The sign gives the direction: -7 means edge 7 walked from v[1] to v[0].
            const int se = model->surfedges[face->firstEdge + j];
            const BspEdge& e = model->edges[se > 0 ? se : -se];
            ClipEdge& c = clipEdges[j];
            c.v[0] = Vertex(se > 0 ? e.v[0] : e.v[1]);
            c.v[1] = Vertex(se > 0 ? e.v[1] : e.v[0]);
            c.next = j + 1 < face->numEdges ? &clipEdges[j + 1] : nullptr;
        }
        ClipBrushPolygon(clipEdges, currentEntity->topnode, face);
    }
}

void DrawUnclippedSubmodel(Model* model, int clipFlags, int key)
{
    for (int i = 0; i < model->numModelSurfaces; i++) {
        BrushSurface* face = &model->surfaces[model->firstModelSurface + i];
        if (!FacesEye(face))
            continue;
        // R_EmitFaceEdges advances the key after an emitted face. Resetting it here keeps all
        // faces of the model on the key of the one leaf that holds it.
        r_stage.currentKey = key;
        R_EmitFaceEdges(face, clipFlags);
    }
}

void StoreEntityFragments(BspLeaf* leaf)
{
    for (EntityFragment* f = leaf->fragments; f; f = f->leafnext) {
        ClientEntity* ent = f->entity;
        // An entity can have fragments in several leaves. The frame stamp lets it into the list
        // once; when the list is full it is left out.
        if (ent->visframe != r_frame.frameCount && cl_numVisibleEntities < MAX_CL_VISIBLE_ENTITIES) {
            cl_visibleEntities[cl_numVisibleEntities++] = ent;
            ent->visframe = r_frame.frameCount;
        }
    }
}

void WalkWorldNode(BspNodeBase* base, int clipFlags)
{
    while (base->contents != CONTENTS_SOLID && base->visFrame == r_frame.visFrame) {
        if (clipFlags) {
            for (int i = 0; i < 4; i++) {
                if (!(clipFlags & (1 << i)))
                    continue;
                const int* idx = r_frustumIndexes[i];
                const ClipPlane& p = r_viewClip[i];
                // The corner reaching furthest along the plane's normal. If even that one is not
                // in front, the whole box is outside and the subtree is dropped.
                Vec3 reject{base->minMaxs[idx[0]], base->minMaxs[idx[1]], base->minMaxs[idx[2]]};
                if (Vec_Dot(reject, p.normal) - p.dist <= 0)
                    return;
                Vec3 accept{base->minMaxs[idx[3]], base->minMaxs[idx[4]], base->minMaxs[idx[5]]};
                // With the opposite corner in front too, the box is entirely inside this plane.
                // Clearing the bit spares all descendants and their faces the test.
                if (Vec_Dot(accept, p.normal) - p.dist >= 0)
                    clipFlags &= ~(1 << i);
            }
        }
        if (BspNode_IsLeaf(base)) {
            auto* leaf = static_cast<BspLeaf*>(base);
            // Faces are stamped with frameCount, nodes with visFrame; the two must not be mixed.
            // The parent node draws a face later only if a visited leaf stamped it.
            for (int i = 0; i < leaf->numMarkSurfaces; i++)
                leaf->firstMarkSurface[i]->visFrame = r_frame.frameCount;
            StoreEntityFragments(leaf);
            leaf->key = r_stage.currentKey++;
            return;
        }
        auto* node = static_cast<BspNode*>(base);
        const SplitPlane* plane = node->plane;
        const float dot = (plane->type < 3 ? r_frame.origin[plane->type] : Vec_Dot(r_frame.origin, plane->normal)) -
                          plane->dist;
        const int side = dot >= 0 ? 0 : 1;
        // The eye's side goes first, then the faces on the plane, then the far side. This gives
        // nearer things smaller keys, and lets near leaves stamp the plane's faces before they are
        // tested. The far side continues in the loop instead of recursing.
        WalkWorldNode(node->children[side], clipFlags);
        if (node->numSurfaces) {
            Model* world = cl.worldmodel;
            BrushSurface* face = world->surfaces + node->firstSurface;
            // Planes seen from behind show their SURF_PLANEBACK faces, planes seen from the front
            // the others. Within 0.01 of the plane neither set is drawn.
            if (dot < -0.01f) {
                for (int i = 0; i < node->numSurfaces; i++, face++)
                    if ((face->flags & SURF_PLANEBACK) && face->visFrame == r_frame.frameCount)
                        R_EmitFaceEdges(face, clipFlags);
            } else if (dot > 0.01f) {
                for (int i = 0; i < node->numSurfaces; i++, face++)
                    if (!(face->flags & SURF_PLANEBACK) && face->visFrame == r_frame.frameCount)
                        R_EmitFaceEdges(face, clipFlags);
            }
            r_stage.currentKey++;
        }
        base = node->children[side ^ 1];
    }
}

}  // namespace

uint32_t* R_EdgeCache() { return edgeCache; }

void R_NewMapSurfaces(Model* world)
{
    edgeCacheCount = world->numEdges;
    edgeCacheEdges = world->edges;
    // Allocates at least one slot, so a world without edges still gets a valid pointer.
    edgeCache = static_cast<uint32_t*>(Hunk_Alloc(int(sizeof(uint32_t)) * std::max(edgeCacheCount, 1), "edgecach"));
    R_NewMapCacheSlots(world);
}

void R_EmitFaceEdges(BrushSurface* face, int clipFlags)
{
    if (!RoomFor(face->numEdges))
        return;
    r_counters.facesClipped++;
    const ClipPlane* list[4];
    const int n = BuildClipList(clipFlags, list);
    ResetEmission();
    const Model* model = currentEntity && currentEntity->model ? currentEntity->model : cl.worldmodel;
    // A brush model sharing the world's edge array also passes this test, so inSubmodel is checked
    // separately before a slot is read.
    const bool cached = model->edges == edgeCacheEdges && edgeCache;
    EdgeStage& s = r_stage;
    const uint32_t stamp = EDGE_CLIPPED_BIT | uint32_t(r_frame.frameCount & 0x7FFFFFFF);
    for (int i = 0; i < face->numEdges; i++) {
        const int se = model->surfedges[face->firstEdge + i];
        const int edgeIndex = se > 0 ? se : -se;
        const BspEdge& edge = model->edges[edgeIndex];
        uint32_t* slot = cached && edgeIndex < edgeCacheCount ? &edgeCache[edgeIndex] : nullptr;
        if (slot && !inSubmodel) {
            const uint32_t value = *slot;
            // The stamp contains the frame number, so marks from earlier frames stop matching
            // without the cache being cleared. The skip breaks the chain of edges, so the kept
            // projection is dropped.
            if (value == stamp) {
                em.prevValid = false;
                continue;
            }
            // A slot may hold an index from an earlier frame. It counts only if it lies among the
            // edges in use, past the sentinels, and that entry still names this brush edge as its
            // owner.
            if (!(value & EDGE_CLIPPED_BIT) && value >= uint32_t(R_EDGE_SENTINELS) &&
                value < uint32_t(s.edgeNext) && s.edges[value].owner == edgeIndex) {
                EmitCachedEdge(s.edges[value]);
                em.prevValid = false;
                continue;
            }
        }
        em.owner = edgeIndex;
        // The index the edge will receive if it is emitted unclipped. Clipping or a rowless result
        // overwrites the value before it is written to the slot.
        em.cacheValue = uint32_t(s.edgeNext);
        em.leftClipped = em.rightClipped = false;
        const float* a = Vertex(se > 0 ? edge.v[0] : edge.v[1]);
        const float* b = Vertex(se > 0 ? edge.v[1] : edge.v[0]);
        ClipEdgeToFrustum(a, b, list, n);
        if (slot)
            *slot = em.cacheValue;
        em.makeLeft |= em.leftClipped;
        em.makeRight |= em.rightClipped;
    }
    EmitClosingEdges(list, n);
    FinishSurface(face, r_stage.currentKey, true);
}

void R_DrawWorld()
{
    currentEntity = &cl_entities[0];
    Vec_Copy(r_refdef.viewOrigin, r_frame.origin);
    vertexBase = cl.worldmodel->vertexes;
    inSubmodel = false;
    // 15 sets all four plane bits, so the root is tested against the whole frustum.
    WalkWorldNode(cl.worldmodel->nodes, 15);
}

// Returns 16 when the entity is outside, otherwise a bit for each plane its faces must be clipped
// against. The planes must still be in world space, so this comes before R_RotateBrushEntity.
int R_CullBrushEntity(const ClientEntity* ent, const Model* model, const Vec3 mins, const Vec3 maxs)
{
    int flags = 0;
    // The box does not fit a turned model, so a sphere around the origin is used. With radius 64,
    // a distance of -64 rejects, 40 sets the plane's bit and 100 leaves it clear.
    if (ent->angles[0] || ent->angles[1] || ent->angles[2]) {
        for (int i = 0; i < 4; i++) {
            const float d = Vec_Dot(ent->origin, r_viewClip[i].normal) - r_viewClip[i].dist;
            if (d <= -model->radius)
                return 16;
            if (d <= model->radius)
                flags |= 1 << i;
        }
        return flags;
    }
    float box[6] = {mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2]};
    for (int i = 0; i < 4; i++) {
        const int* idx = r_frustumIndexes[i];
        const ClipPlane& p = r_viewClip[i];
        Vec3 reject{box[idx[0]], box[idx[1]], box[idx[2]]};
        if (Vec_Dot(reject, p.normal) - p.dist <= 0)
            return 16;
        Vec3 accept{box[idx[3]], box[idx[4]], box[idx[5]]};
        if (Vec_Dot(accept, p.normal) - p.dist <= 0)
            flags |= 1 << i;
    }
    return flags;
}

// Turns the eye and view axes into the entity's frame, so its vertices can be used as stored.
// r_frame.origin must already be relative to the entity. With yaw 90, an eye 100 units along world
// y ends up at x = 100. The caller has to restore the view.
void R_RotateBrushEntity(ClientEntity* ent)
{
    const float d2r = float(M_PI) / 180.0f;
    const float y = ent->angles[1] * d2r, p = ent->angles[0] * d2r, r = ent->angles[2] * d2r;
    const float yaw[3][3] = {{std::cos(y), std::sin(y), 0}, {-std::sin(y), std::cos(y), 0}, {0, 0, 1}};
    const float pitch[3][3] = {{std::cos(p), 0, -std::sin(p)}, {0, 1, 0}, {std::sin(p), 0, std::cos(p)}};
    const float roll[3][3] = {{1, 0, 0}, {0, std::cos(r), std::sin(r)}, {0, -std::sin(r), std::cos(r)}};
    float temp[3][3];
    Mat3_Concat(pitch, yaw, temp);
    Mat3_Concat(roll, temp, entityRotation);
    for (float* v : {&r_frame.origin[0], &r_frame.forward[0], &r_frame.right[0], &r_frame.up[0]}) {
        // The copy is needed because v is overwritten one component at a time while the later rows
        // still need the old values.
        Vec3 in{v[0], v[1], v[2]};
        for (int i = 0; i < 3; i++)
            v[i] = Vec_Dot(entityRotation[i], in);
    }
    R_TransformFrustum();
}

void R_DrawBrushEntities()
{
    if (r_drawentities.value == 0)
        return;
    r_dlightFrame = r_frame.frameCount;
    inSubmodel = true;
    for (int n = 0; n < cl_numVisibleEntities; n++) {
        ClientEntity* ent = cl_visibleEntities[n];
        Model* model = ent->model;
        if (!model || model->type != mod_brush)
            continue;
        Vec3 mins, maxs;
        Vec_Add(ent->origin, model->mins, mins);
        Vec_Add(ent->origin, model->maxs, maxs);
        const int clipFlags = R_CullBrushEntity(ent, model, mins, maxs);
        if (clipFlags == 16)
            continue;
        currentEntity = ent;
        vertexBase = model->vertexes;
        Vec_Subtract(r_frame.baseOrigin, ent->origin, r_frame.origin);
        R_RotateBrushEntity(ent);

        if (model->firstModelSurface != 0) {
            for (int k = 0; k < MAX_CL_DLIGHTS && k < 32; k++) {
                const DynamicLight& l = cl_dlights[k];
                if (l.die < cl.time || !l.radius || model->hulls[0].firstClipNode < 0 ||
                    model->hulls[0].firstClipNode >= model->numNodes)
                    continue;
                // R_MarkLights numbers faces in the world's surface array, so models whose faces
                // start at 0 are left out above. Hull 0's first node is the root of this model's
                // own tree.
                R_MarkLights(&l, 1 << k, model->nodes + model->hulls[0].firstClipNode);
            }
        }
        // A leaf means the model needs no splitting and takes that leaf's key. A node is where the
        // splitting starts, and null draws nothing.
        BspNodeBase* top = R_FindBrushEntityTopNode(cl.worldmodel->nodes, mins, maxs);
        if (top) {
            if (BspNode_IsLeaf(top)) {
                DrawUnclippedSubmodel(model, clipFlags, static_cast<BspLeaf*>(top)->key);
            } else {
                brushClipFlags = clipFlags;
                ent->topnode = static_cast<BspNode*>(top);
                DrawClippedSubmodel(model);
                ent->topnode = nullptr;
            }
        }
        // The next entity is culled and placed from the world view, so the axes, origin and
        // frustum planes must all be put back first.
        Vec_Copy(r_frame.baseForward, r_frame.forward);
        Vec_Copy(r_frame.baseRight, r_frame.right);
        Vec_Copy(r_frame.baseUp, r_frame.up);
        Vec_Copy(r_frame.baseOrigin, r_frame.origin);
        R_TransformFrustum();
    }
    inSubmodel = false;
    currentEntity = &cl_entities[0];
}

// ---- dynamic lights ----

void R_MarkLights(const DynamicLight* light, int bit, BspNodeBase* base)
{
    Model* world = cl.worldmodel;
    while (base && !BspNode_IsLeaf(base)) {
        auto* node = static_cast<BspNode*>(base);
        const float d = Vec_Dot(light->origin, node->plane->normal) - node->plane->dist;
        if (d > light->radius) {
            base = node->children[0];
            continue;
        }
        if (d < -light->radius) {
            base = node->children[1];
            continue;
        }
        BrushSurface* face = world->surfaces + node->firstSurface;
        for (int i = 0; i < node->numSurfaces; i++, face++) {
            // Old bits are cleared on the first touch in a frame, so no pass over all faces is
            // needed. Bits whose dlightFrame is not current are stale.
            if (face->dlightFrame != r_dlightFrame) {
                face->dlightBits = 0;
                face->dlightFrame = r_dlightFrame;
            }
            face->dlightBits |= bit;
        }
        R_MarkLights(light, bit, node->children[0]);
        base = node->children[1];
    }
}

void R_SpreadDynamicLights()
{
    if (!cl.worldmodel)
        return;
    // The frame count has not advanced yet for the frame these marks are for.
    r_dlightFrame = r_frame.frameCount + 1;
    // The second limit exists because each light owns one bit of a 32-bit mask.
    for (int k = 0; k < MAX_CL_DLIGHTS && k < 32; k++) {
        const DynamicLight& l = cl_dlights[k];
        if (l.die < cl.time || !l.radius)
            continue;
        R_MarkLights(&l, 1 << k, cl.worldmodel->nodes);
    }
}
