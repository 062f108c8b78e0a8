// World collision. Entities are linked into a small binary tree of area nodes so that a
// trace only tests the entities near its box; the world and brush entities are traced
// through their clip hulls, everything else through one box hull rewritten per test.
#include "server/sv/world.h"

#include "core/console.h"
#include "core/sys.h"
#include "core/variant.h"
#include "model/model.h"
#include "server/sv/server.h"
#include "server/sv/move.h"
#include "server/vm/vm_world.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>

// Node 0 is the root. The list heads live inside this array, and IsAreaHead relies on that to tell
// a head from an entity's link.
AreaNode sv_areanodes[AREA_NODES];
int sv_numareanodes;

namespace {

// Crossing points are put this far on the near side of a plane, so that the next trace
// from the end point does not start inside it.
constexpr float DIST_EPSILON = 0.03125f;

// ---- the box hull ----

ClipNode boxClipNodes[6];
SplitPlane boxPlanes[6];
// One hull serves every box test, so what SV_HullForBox returns is good only until its next call.
CollisionHull boxHull;

// The six nodes form a chain. Even planes hold a maximum and their front is empty; odd planes hold
// a minimum and their back is empty. The other child leads to the next node, so only a point
// inside all six reaches solid at the end.
void SV_InitBoxHull()
{
    boxHull.clipNodes = boxClipNodes;
    boxHull.planes = boxPlanes;
    boxHull.firstClipNode = 0;
    boxHull.lastClipNode = 5;
    for (int i = 0; i < 6; i++) {
        boxClipNodes[i].planeNum = i;
        int side = i & 1;
        boxClipNodes[i].children[side] = CONTENTS_EMPTY;
        boxClipNodes[i].children[side ^ 1] = int16_t(i != 5 ? i + 1 : CONTENTS_SOLID);
        boxPlanes[i] = SplitPlane{};
        boxPlanes[i].type = uint8_t(i >> 1);
        boxPlanes[i].normal[i >> 1] = 1;
    }
}

Edict* WorldEdict() { return PROG_TO_EDICT(0); }

// Valid only for a link inside an edict; used on a list head it would give a pointer to no entity.
Edict* EdictFromArea(Link* l) { return reinterpret_cast<Edict*>(reinterpret_cast<uint8_t*>(l) - offsetof(Edict, area)); }

bool IsAreaHead(const Link* l)
{
    // std::less orders pointers into unrelated objects, where the result of a plain < is
    // unspecified.
    std::less<const void*> before;
    return !before(static_cast<const void*>(l), static_cast<const void*>(sv_areanodes)) &&
           before(static_cast<const void*>(l), static_cast<const void*>(sv_areanodes + AREA_NODES));
}

// Whether a link still belongs to the list of the given head: a touch callback may have
// unlinked it (its links are null) or moved it into another node's list.
bool LinkInList(const Link* l, const Link* head)
{
    // Lists are circular and pass through their head, so the walk ends at this head, at another
    // node's head, or at the null of an unlinked entity.
    for (const Link* p = l; p; p = p->next) {
        if (p == head)
            return true;
        if (IsAreaHead(p))
            return false;
    }
    return false;
}

bool BoxesOverlap(const Vec3 minsA, const Vec3 maxsA, const Vec3 minsB, const Vec3 maxsB)
{
    // Boxes that merely share a face count as overlapping, since only a strict gap on some axis
    // rejects them.
    for (int i = 0; i < 3; i++)
        if (minsA[i] > maxsB[i] || maxsA[i] < minsB[i])
            return false;
    return true;
}

bool AnyAngle(const Vec3 a) { return a[0] != 0 || a[1] != 0 || a[2] != 0; }

float PlaneDistance(const SplitPlane* plane, const Vec3 p)
{
    // Types 0 to 2 are planes across the x, y or z axis, where the dot product is just that one
    // coordinate.
    if (plane->type < 3)
        return p[plane->type] - plane->dist;
    return Vec_Dot(plane->normal, p) - plane->dist;
}

// ---- area nodes ----

AreaNode* SV_CreateAreaNode(int depth, const Vec3 mins, const Vec3 maxs)
{
    // Each call takes the next node of the pool, and a full tree needs 2^(AREA_DEPTH + 1) - 1 of
    // them, so AREA_NODES must grow with the depth.
    AreaNode* anode = &sv_areanodes[sv_numareanodes++];
    ClearLink(&anode->trigger_edicts);
    ClearLink(&anode->solid_edicts);
    if (depth == AREA_DEPTH) {
        anode->axis = -1;
        anode->children[0] = anode->children[1] = nullptr;
        return anode;
    }
    Vec3 size;
    Vec_Subtract(maxs, mins, size);
    // Splits the longer of x and y, never z. A node from -1024 to 1024 on x splits at 0, and
    // children[0] gets the upper half, which the walks below depend on.
    anode->axis = size[0] > size[1] ? 0 : 1;
    anode->dist = 0.5f * (maxs[anode->axis] + mins[anode->axis]);

    Vec3 mins1, maxs1, mins2, maxs2;
    Vec_Copy(mins, mins1);
    Vec_Copy(mins, mins2);
    Vec_Copy(maxs, maxs1);
    Vec_Copy(maxs, maxs2);
    maxs1[anode->axis] = mins2[anode->axis] = anode->dist;
    anode->children[0] = SV_CreateAreaNode(depth + 1, mins2, maxs2);
    anode->children[1] = SV_CreateAreaNode(depth + 1, mins1, maxs1);
    return anode;
}

void SV_TouchLinks(Edict* ent, AreaNode* node)
{
    Link* head = &node->trigger_edicts;
    Link* next;
    for (Link* l = head->next; l != head; l = next) {
        // Read before the touch program runs, since that program may unlink this trigger and clear
        // its links.
        next = l->next;
        Edict* touch = EdictFromArea(l);
        if (touch == ent)
            continue;
        if (!touch->v.touch || touch->v.solid != SOLID_TRIGGER)
            continue;
        if (!BoxesOverlap(ent->v.abs_min, ent->v.abs_max, touch->v.abs_min, touch->v.abs_max))
            continue;

        GlobalVars* gv = pr_global_struct;
        // Touch programs can nest: one that links an entity with touching on comes back here, so
        // the outer self and other must be restored.
        VmEntity oldSelf = gv->self;
        VmEntity oldOther = gv->other;
        gv->self = EDICT_TO_PROG(touch);
        gv->other = EDICT_TO_PROG(ent);
        gv->time = float(sv.time);
        PR_ExecuteProgram(touch->v.touch);
        gv->self = oldSelf;
        gv->other = oldOther;

        // The touch may have unlinked the next trigger, or relinked it into another
        // node, whose head would then be read as an edict.
        if (next != head && !LinkInList(next, head)) {
            Con_Printf("SV_TouchLinks: null link\n");
            break;
        }
    }

    if (node->axis == -1)
        return;
    // Both tests can hold, and an entity that straddles the split visits both sides.
    if (ent->v.abs_max[node->axis] > node->dist)
        SV_TouchLinks(ent, node->children[0]);
    if (ent->v.abs_min[node->axis] < node->dist)
        SV_TouchLinks(ent, node->children[1]);
}

void SV_FindTouchedLeafs(Edict* ent, BspNodeBase* node, int depth)
{
    if (depth > MAX_HULL_DEPTH)
        Sys_FatalError("SV_FindTouchedLeafs: bad node number");
    // Solid space is not a place an entity can be seen from or in, so it is not recorded.
    if (node->contents == CONTENTS_SOLID)
        return;
    if (BspNode_IsLeaf(node)) {
        // Once the list is full, further leafs are silently left out.
        if (ent->numLeafs == MAX_ENT_LEAFS)
            return;
        auto* leaf = static_cast<BspLeaf*>(node);
        // Leaf 0 is the shared solid leaf, so numbering starts after it: array entry 1 is stored
        // as 0.
        ent->leafNums[ent->numLeafs++] = int16_t(leaf - sv.worldmodel->leafs - 1);
        return;
    }
    auto* n = static_cast<BspNode*>(node);
    const SplitPlane* plane = n->plane;
    int sides;
    // Bit 1 means the front and bit 2 the back. With a plane at 100, a box from 120 to 150 gives
    // 1, one from 50 to 80 gives 2 and one from 90 to 110 gives 3.
    if (plane->type < 3) {
        if (plane->dist <= ent->v.abs_min[plane->type])
            sides = 1;
        else if (plane->dist >= ent->v.abs_max[plane->type])
            sides = 2;
        else
            sides = 3;
    } else {
        sides = BoxOnPlaneSide(ent->v.abs_min, ent->v.abs_max, plane);
    }
    if (sides & 1)
        SV_FindTouchedLeafs(ent, n->children[0], depth + 1);
    if (sides & 2)
        SV_FindTouchedLeafs(ent, n->children[1], depth + 1);
}

// ---- traces ----

struct MoveClip {
    Vec3 boxmins, boxmaxs;  // of the whole move
    const float* mins;
    const float* maxs;      // of the mover
    Vec3 mins2, maxs2;      // used against monsters
    const float* start;
    const float* end;
    TraceResult trace;
    int type;
    Edict* passedict;
};

bool RecursiveHullCheck(const HullCheckVoice& voice, const CollisionHull* hull, int num, float p1f, float p2f,
                        const Vec3 p1, const Vec3 p2, TraceResult* trace, int depth)
{
    // Negative numbers are contents, not nodes. Any leaf that is not solid clears allsolid, which
    // the caller must have set to 1. A solid leaf still returns true, so that a trace starting in
    // solid can go on and find its way out.
    if (num < 0) {
        if (num != CONTENTS_SOLID) {
            trace->allsolid = 0;
            if (num == CONTENTS_EMPTY)
                trace->inopen = 1;
            else
                trace->inwater = 1;
        } else {
            trace->startsolid = 1;
        }
        return true;
    }
    // The range is checked before the node is read, and the depth limit stops a tree that loops
    // back on itself.
    if (num < hull->firstClipNode || num > hull->lastClipNode || depth > MAX_HULL_DEPTH)
        Sys_FatalError("%s", voice.badNode);

    const ClipNode* node = hull->clipNodes + num;
    const SplitPlane* plane = hull->planes + node->planeNum;
    float t1 = PlaneDistance(plane, p1);
    float t2 = PlaneDistance(plane, p2);

    if (t1 >= 0 && t2 >= 0)
        return RecursiveHullCheck(voice, hull, node->children[0], p1f, p2f, p1, p2, trace, depth + 1);
    if (t1 < 0 && t2 < 0)
        return RecursiveHullCheck(voice, hull, node->children[1], p1f, p2f, p1, p2, trace, depth + 1);

    // With distances 10 and -10 this is (10 - 0.03125) / 20, about 0.498, which puts mid 0.03125
    // in front of the plane. From the back the sign turns, so that mid again stays on the side the
    // move came from.
    float frac = t1 < 0 ? (t1 + DIST_EPSILON) / (t1 - t2) : (t1 - DIST_EPSILON) / (t1 - t2);
    // A start closer to the plane than the epsilon would give a negative fraction and move mid
    // behind the start.
    if (frac < 0)
        frac = 0;
    if (frac > 1)
        frac = 1;
    float midf = p1f + (p2f - p1f) * frac;
    Vec3 mid;
    for (int i = 0; i < 3; i++)
        mid[i] = p1[i] + frac * (p2[i] - p1[i]);
    int side = t1 < 0;

    // The near part goes first, so the earliest impact is the one recorded; false means that the
    // trace has ended and nothing farther may be tried.
    if (!RecursiveHullCheck(voice, hull, node->children[side], p1f, midf, p1, mid, trace, depth + 1))
        return false;

    if (SV_HullPointContents(hull, node->children[side ^ 1], mid) != CONTENTS_SOLID)
        return RecursiveHullCheck(voice, hull, node->children[side ^ 1], midf, p2f, mid, p2, trace, depth + 1);

    if (trace->allsolid)
        return false;  // never got out of the solid

    // The far side is solid: this is the impact.
    if (!side) {
        // The normal has to face the side the move came from, so it is reversed for a move from
        // the back.
        Vec_Copy(plane->normal, trace->plane.normal);
        trace->plane.dist = plane->dist;
    } else {
        for (int i = 0; i < 3; i++)
            trace->plane.normal[i] = -plane->normal[i];
        trace->plane.dist = -plane->dist;
    }

    // Rounding can leave mid just inside; back off until it is out.
    while (SV_HullPointContents(hull, hull->firstClipNode, mid) == CONTENTS_SOLID) {
        frac -= 0.1f;
        if (frac < 0) {
            if (voice.backupPastStart)
                Con_DevPrintf("%s", voice.backupPastStart);
            break;
        }
        midf = p1f + (p2f - p1f) * frac;
        for (int i = 0; i < 3; i++)
            mid[i] = p1[i] + frac * (p2[i] - p1[i]);
    }

    trace->fraction = midf;
    Vec_Copy(mid, trace->endpos);
    return false;
}

// v becomes (v . forward, -(v . right), v . up).
void RotateIntoFrame(Vec3 v, const Vec3 forward, const Vec3 right, const Vec3 up)
{
    // The copy is needed because v is overwritten while its old components are still in use.
    Vec3 temp;
    Vec_Copy(v, temp);
    v[0] = Vec_Dot(temp, forward);
    v[1] = -Vec_Dot(temp, right);
    v[2] = Vec_Dot(temp, up);
}

void SV_ClipToLinks(AreaNode* node, MoveClip* clip)
{
    Link* head = &node->solid_edicts;
    Link* next;
    for (Link* l = head->next; l != head; l = next) {
        next = l->next;
        Edict* touch = EdictFromArea(l);
        if (touch->v.solid == SOLID_NOT)
            continue;
        if (touch == clip->passedict)
            continue;
        // SV_LinkEdict puts triggers in the other list, so finding one here means that its solid
        // field changed without a relink.
        if (touch->v.solid == SOLID_TRIGGER)
            Sys_FatalError("Trigger in clipping list");
        // Without monsters only brush entities block; ledge and pitch probes use this to see just
        // the level.
        if (clip->type == MOVE_NOMONSTERS && touch->v.solid != SOLID_BSP)
            continue;
        if (!BoxesOverlap(clip->boxmins, clip->boxmaxs, touch->v.abs_min, touch->v.abs_max))
            continue;
        if (clip->passedict && clip->passedict->v.size[0] != 0 && touch->v.size[0] == 0)
            continue;  // points never hit points
        // A move that is solid all the way cannot be cut any shorter by further entities.
        if (clip->trace.allsolid)
            return;
        if (clip->passedict) {
            if (touch->v.owner == EDICT_TO_PROG(clip->passedict))
                continue;  // its own missiles
            if (clip->passedict->v.owner == EDICT_TO_PROG(touch))
                continue;  // its owner
        }

        TraceResult trace;
        // Monsters meet the second box, which SV_Move widens for missiles; everything else meets
        // the mover's real size.
        if (COM_FloatToInt(touch->v.flags) & FL_MONSTER)
            trace = SV_ClipMoveToEntity(touch, clip->start, clip->mins2, clip->maxs2, clip->end);
        else
            trace = SV_ClipMoveToEntity(touch, clip->start, clip->mins, clip->maxs, clip->end);
        if (trace.allsolid || trace.startsolid || trace.fraction < clip->trace.fraction) {
            trace.ent = touch;
            // A later, nearer hit replaces the whole trace, but the fact that the move began
            // inside something must survive it.
            bool startsolid = clip->trace.startsolid;
            clip->trace = trace;
            if (startsolid)
                clip->trace.startsolid = 1;
        }
    }

    if (node->axis == -1)
        return;
    if (clip->boxmaxs[node->axis] > node->dist)
        SV_ClipToLinks(node->children[0], clip);
    if (clip->boxmins[node->axis] < node->dist)
        SV_ClipToLinks(node->children[1], clip);
}

void SV_MoveBounds(const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end, Vec3 boxmins, Vec3 boxmaxs)
{
    // The extra unit on each side matches the margin around linked boxes. A move from 0 to 100
    // with a box of -16 to 16 covers -17 to 117.
    for (int i = 0; i < 3; i++) {
        if (end[i] > start[i]) {
            boxmins[i] = start[i] + mins[i] - 1;
            boxmaxs[i] = end[i] + maxs[i] + 1;
        } else {
            boxmins[i] = end[i] + mins[i] - 1;
            boxmaxs[i] = start[i] + maxs[i] + 1;
        }
    }
}

// ---- the VM's seams ----

VmTrace ToVmTrace(const TraceResult& t)
{
    VmTrace v{};
    v.allSolid = t.allsolid != 0;
    v.startSolid = t.startsolid != 0;
    v.inOpen = t.inopen != 0;
    v.inWater = t.inwater != 0;
    v.fraction = t.fraction;
    Vec_Copy(t.endpos, v.endPos);
    Vec_Copy(t.plane.normal, v.planeNormal);
    v.planeDist = t.plane.dist;
    v.ent = t.ent;
    return v;
}

VmTrace VmMove(const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end, int type, Edict* passEdict)
{
    return ToVmTrace(SV_Move(start, mins, maxs, end, type, passEdict));
}

}  // namespace

// ---- interface ----

void SV_ClearWorld()
{
    // Needs sv.worldmodel, whose bounds size the tree, and belongs before any entity is linked,
    // because wiping the nodes does not reset the links held in edicts.
    SV_InitBoxHull();
    memset(sv_areanodes, 0, sizeof sv_areanodes);
    sv_numareanodes = 0;
    SV_CreateAreaNode(0, sv.worldmodel->mins, sv.worldmodel->maxs);
}

void SV_UnlinkEdict(Edict* ent)
{
    // A null prev marks an entity that is in no list, so unlinking twice does nothing.
    if (!ent->area.prev)
        return;
    RemoveLink(&ent->area);
    // SV_LinkEdict and LinkInList also rely on these nulls to recognize an unlinked entity.
    ent->area.prev = ent->area.next = nullptr;
}

void SV_LinkEdict(Edict* ent, bool touchTriggers)
{
    if (ent->area.prev)
        SV_UnlinkEdict(ent);
    // The world stays out of the tree because SV_Move traces it separately, before the entities.
    if (ent == WorldEdict() || ent->free)
        return;

    EntityFields& v = ent->v;
    if (v.solid == SOLID_BSP && AnyAngle(v.angles)) {
        // A turned brush: a cube that holds it at any angle.
        float max = std::max(Vec_Length(v.mins), Vec_Length(v.maxs));
        // The farthest corner sets the reach: mins of (-30, -40, 0) and maxs of (30, 40, 0) give
        // 50 on every axis.
        for (int i = 0; i < 3; i++) {
            v.abs_min[i] = v.origin[i] - max;
            v.abs_max[i] = v.origin[i] + max;
        }
    } else {
        Vec_Add(v.origin, v.mins, v.abs_min);
        Vec_Add(v.origin, v.maxs, v.abs_max);
    }

    // Grow the box by one so that touching counts; items are easier to pick up.
    if (COM_FloatToInt(v.flags) & FL_ITEM) {
        v.abs_min[0] -= 15;
        v.abs_min[1] -= 15;
        v.abs_max[0] += 15;
        v.abs_max[1] += 15;
    } else {
        for (int i = 0; i < 3; i++) {
            v.abs_min[i] -= 1;
            v.abs_max[i] += 1;
        }
    }

    // The leafs are found before the SOLID_NOT exit, so entities that cannot be hit still have a
    // current list.
    ent->numLeafs = 0;
    if (v.model_index != 0 && sv.worldmodel && sv.worldmodel->nodes)
        SV_FindTouchedLeafs(ent, sv.worldmodel->nodes, 0);

    if (v.solid == SOLID_NOT)
        return;

    AreaNode* node = sv_areanodes;
    // Goes down while the box lies wholly on one side and stops at the first split it straddles or
    // touches. An entity is thus in exactly one list, and a walk that visits all nodes along its
    // box will meet it.
    while (node->axis != -1) {
        if (v.abs_min[node->axis] > node->dist)
            node = node->children[0];
        else if (v.abs_max[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }
    InsertLinkBefore(&ent->area, v.solid == SOLID_TRIGGER ? &node->trigger_edicts : &node->solid_edicts);

    // Last, because touch programs may move or unlink the entity and must find it linked already.
    if (touchTriggers)
        SV_TouchLinks(ent, sv_areanodes);
}

int SV_HullPointContents(const CollisionHull* hull, int num, const Vec3 p)
{
    for (int steps = 0; num >= 0; steps++) {
        if (num < hull->firstClipNode || num > hull->lastClipNode || steps > MAX_HULL_DEPTH)
            Sys_FatalError("SV_HullPointContents: bad node number");
        const ClipNode* node = hull->clipNodes + num;
        float d = PlaneDistance(hull->planes + node->planeNum, p);
        // A point exactly on a plane counts as in front of it. The loop ends at the first negative
        // number, which is the contents.
        num = d < 0 ? node->children[1] : node->children[0];
    }
    return num;
}

int SV_PointContents(const Vec3 p)
{
    int contents = SV_HullPointContents(&sv.worldmodel->hulls[0], 0, p);
    // Contents are negative and the currents run downwards from CURRENT_0, so callers see flowing
    // water as plain water.
    if (contents <= CONTENTS_CURRENT_0 && contents >= CONTENTS_CURRENT_DOWN)
        contents = CONTENTS_WATER;
    return contents;
}

Edict* SV_TestEntityPosition(Edict* ent)
{
    // A move of no length reports startsolid when the entity overlaps something that blocks it.
    // The world stands for any blocker, so the result only tells stuck from free.
    TraceResult trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, ent->v.origin, MOVE_NORMAL, ent);
    return trace.startsolid ? WorldEdict() : nullptr;
}

const CollisionHull* SV_HullForBox(const Vec3 mins, const Vec3 maxs)
{
    // The order must match SV_InitBoxHull: even planes take the maximum and odd ones the minimum
    // of x, y and z in turn.
    boxPlanes[0].dist = maxs[0];
    boxPlanes[1].dist = mins[0];
    boxPlanes[2].dist = maxs[1];
    boxPlanes[3].dist = mins[1];
    boxPlanes[4].dist = maxs[2];
    boxPlanes[5].dist = mins[2];
    return &boxHull;
}

const CollisionHull* SV_HullForEntity(Edict* ent, const Vec3 mins, const Vec3 maxs, Vec3 offset)
{
    if (ent->v.solid == SOLID_BSP) {
        if (ent->v.move_type != MOVETYPE_PUSH)
            Sys_FatalError("SOLID_BSP without MOVETYPE_PUSH");
        // The index is game data: one outside the list is no brush model either.
        int index = COM_FloatToInt(ent->v.model_index);
        Model* model = index >= 0 && index < MAX_MODELS ? sv.models[index] : nullptr;
        if (!model || model->type != mod_brush)
            Sys_FatalError("MOVETYPE_PUSH with a non-bsp model");

        Vec3 size;
        Vec_Subtract(maxs, mins, size);
        const CollisionHull* hull;
        bool soft = ks_variant && Variant_IsSoft();
        // Brush models carry ready-made hulls for a few mover sizes. In version 30 maps a mover 32
        // wide uses hull 1 at 72 high and hull 3 at 36 high, and one 64 wide uses hull 2; in the
        // other case width alone decides.
        if (size[0] < 3)
            hull = &model->hulls[0];
        else if (model->bspVersion == BSP_VERSION_30 && !soft)
            hull = size[0] > 32 ? &model->hulls[2] : size[2] >= 54 ? &model->hulls[1] : &model->hulls[3];
        else
            hull = size[0] <= 32 ? &model->hulls[1] : &model->hulls[2];

        // Lines up the mover's lower corner with that of the box the hull was built for. With a
        // hull minimum of -24 and a mover minimum of 0 the offset is -24, which raises the start
        // by 24 in hull space.
        Vec_Subtract(hull->clipMins, mins, offset);
        Vec_Add(offset, ent->v.origin, offset);
        return hull;
    }

    Vec3 hullmins, hullmaxs;
    // The mover shrinks to a point and the entity grows by its size: two boxes of -16 to 16 become
    // one of -32 to 32.
    Vec_Subtract(ent->v.mins, maxs, hullmins);
    Vec_Subtract(ent->v.maxs, mins, hullmaxs);
    Vec_Copy(ent->v.origin, offset);
    return SV_HullForBox(hullmins, hullmaxs);
}

bool SV_RecursiveHullCheck(const CollisionHull* hull, int num, float p1f, float p2f, const Vec3 p1, const Vec3 p2,
                           TraceResult* trace)
{
    // The null second text means that backing up past the start is not reported.
    static const HullCheckVoice world = {"SV_RecursiveHullCheck: bad node number", nullptr};
    return RecursiveHullCheck(world, hull, num, p1f, p2f, p1, p2, trace, 0);
}

bool SV_RecursiveHullCheckAs(const HullCheckVoice& voice, const CollisionHull* hull, int num, float p1f, float p2f,
                             const Vec3 p1, const Vec3 p2, TraceResult* trace)
{
    return RecursiveHullCheck(voice, hull, num, p1f, p2f, p1, p2, trace, 0);
}

TraceResult SV_ClipMoveToEntity(Edict* ent, const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end)
{
    TraceResult trace{};
    // These are the values of a move that hits nothing; the hull check clears allsolid when it
    // meets open space and changes fraction and endpos only at an impact.
    trace.fraction = 1;
    trace.allsolid = 1;
    Vec_Copy(end, trace.endpos);

    Vec3 offset;
    const CollisionHull* hull = SV_HullForEntity(ent, mins, maxs, offset);
    Vec3 startLocal, endLocal;
    Vec_Subtract(start, offset, startLocal);
    Vec_Subtract(end, offset, endLocal);

    bool rotated = ent->v.solid == SOLID_BSP && AnyAngle(ent->v.angles) && ent != WorldEdict();
    if (rotated) {
        Vec3 forward, right, up;
        Vec_AnglesToAxes(ent->v.angles, forward, right, up);
        RotateIntoFrame(startLocal, forward, right, up);
        RotateIntoFrame(endLocal, forward, right, up);
    }

    SV_RecursiveHullCheck(hull, hull->firstClipNode, 0, 1, startLocal, endLocal, &trace);

    // Only an impact leaves endpos and normal in the entity's turned frame. Without one, endpos is
    // still the world position set above and must not be turned or shifted.
    if (rotated && trace.fraction != 1) {
        Vec3 back, forward, right, up;
        for (int i = 0; i < 3; i++)
            back[i] = -ent->v.angles[i];
        Vec_AnglesToAxes(back, forward, right, up);
        RotateIntoFrame(trace.endpos, forward, right, up);
        RotateIntoFrame(trace.plane.normal, forward, right, up);
    }

    if (trace.fraction != 1)
        Vec_Add(trace.endpos, offset, trace.endpos);
    // startsolid counts as well, so a move that begins inside the entity names it even when the
    // fraction is still 1.
    if (trace.fraction < 1 || trace.startsolid)
        trace.ent = ent;
    return trace;
}

TraceResult SV_Move(const Vec3 start, const Vec3 mins, const Vec3 maxs, const Vec3 end, int type, Edict* passedict)
{
    MoveClip clip;
    // The world comes first; its result then stands as the one that an entity must beat with a
    // smaller fraction or a solid start.
    clip.trace = SV_ClipMoveToEntity(WorldEdict(), start, mins, maxs, end);
    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.type = type;
    clip.passedict = passedict;
    // Missiles meet monsters with a box of 30 units a side, which makes them easier to hit, while
    // walls still see the missile's own size.
    if (type == MOVE_MISSILE) {
        for (int i = 0; i < 3; i++) {
            clip.mins2[i] = -15;
            clip.maxs2[i] = 15;
        }
    } else {
        Vec_Copy(mins, clip.mins2);
        Vec_Copy(maxs, clip.maxs2);
    }
    SV_MoveBounds(start, clip.mins2, clip.maxs2, end, clip.boxmins, clip.boxmaxs);
    SV_ClipToLinks(sv_areanodes, &clip);
    return clip.trace;
}

void SV_InstallWorldBuiltins()
{
    pr_world.linkEdict = SV_LinkEdict;
    pr_world.unlinkEdict = SV_UnlinkEdict;
    // Goes through VmMove because this entry returns a VmTrace, whereas the other functions are
    // stored as they are.
    pr_world.move = VmMove;
    pr_world.pointContents = SV_PointContents;
    pr_world.moveStep = SV_MoveStep;
    pr_world.checkBottom = SV_CheckBottom;
    pr_world.moveToGoal = SV_MoveToGoal;
}
