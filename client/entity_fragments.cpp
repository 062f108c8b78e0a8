// The links of entities into the world's leaves, shared by every renderer: a static
// entity is linked once, and the world walk draws it when one of its leaves is seen.
#include "client/entity_fragments.h"

#include "core/console.h"
#include "core/mathlib.h"
#include "model/model.h"

namespace {

// Links an entity into the leaves its bounding box reaches, and takes it out again.
// R_LinkEntityFragments fills this record and SplitEntityOnNode carries it down the tree. Each
// fragment sits in two lists at once, the leaf's and the entity's, and comes from the free list in
// cl, which is chained through entnext. An entity that has moved must be unlinked before it is
// linked again, since linking only appends.
struct FragmentSplit {
    ClientEntity* entity;
    EntityFragment** tail;
    BspNodeBase* topNode;
    Vec3 mins, maxs;
};

void SplitEntityOnNode(FragmentSplit& sp, BspNodeBase* node)
{
    // Solid leaves end the walk without a fragment.
    while (node->contents != CONTENTS_SOLID) {
        if (BspNode_IsLeaf(node)) {
            auto* leaf = static_cast<BspLeaf*>(node);
            if (!sp.topNode)
                sp.topNode = node;
            EntityFragment* ef = cl.free_efrags;
            if (!ef) {
                Con_Printf("Too many efrags!\n");
                return;
            }
            cl.free_efrags = ef->entnext;
            ef->entity = sp.entity;
            ef->entnext = nullptr;
            *sp.tail = ef;
            // The tail moves on to the new fragment's own link, so the entity's list keeps the
            // order of the walk.
            sp.tail = &ef->entnext;
            ef->leaf = leaf;
            ef->leafnext = leaf->fragments;
            leaf->fragments = ef;
            return;
        }
        auto* n = static_cast<BspNode*>(node);
        const SplitPlane* plane = n->plane;
        int sides;
        // For axial planes one coordinate decides. A box from 10 to 40 is in front (1) of a plane
        // at 10, behind (2) one at 40 and across (3) one at 25.
        if (plane->type < 3) {
            if (plane->dist <= sp.mins[plane->type])
                sides = 1;
            else if (plane->dist >= sp.maxs[plane->type])
                sides = 2;
            else
                sides = 3;
        } else {
            sides = BoxOnPlaneSide(sp.mins, sp.maxs, plane);
        }
        if (sides == 3 && !sp.topNode)
            sp.topNode = node;
        if (sides & 1)
            SplitEntityOnNode(sp, n->children[0]);
        // The front child was handled by recursion; the back child continues in this loop, which
        // saves a level of stack.
        if (!(sides & 2))
            return;
        node = n->children[1];
    }
}

}  // namespace

void R_LinkEntityFragments(ClientEntity* e)
{
    if (!e->model || !cl.worldmodel || !cl.worldmodel->nodes)
        return;
    FragmentSplit sp{};
    sp.entity = e;
    sp.tail = &e->efrag;
    while (*sp.tail)
        sp.tail = &(*sp.tail)->entnext;
    Vec_Add(e->origin, e->model->mins, sp.mins);
    Vec_Add(e->origin, e->model->maxs, sp.maxs);
    SplitEntityOnNode(sp, cl.worldmodel->nodes);
    // This may be a leaf, when the box crossed no plane on its way down, or null when it met
    // nothing but solid.
    e->topnode = static_cast<BspNode*>(sp.topNode);
}

void R_UnlinkEntityFragments(ClientEntity* e)
{
    EntityFragment* ef = e->efrag;
    while (ef) {
        // Leaf lists are singly linked, so the walk keeps the address of the link that points
        // here; that removes the head and a middle entry alike.
        EntityFragment** link = &ef->leaf->fragments;
        while (*link) {
            if (*link == ef) {
                *link = ef->leafnext;
                break;
            }
            link = &(*link)->leafnext;
        }
        // The next fragment must be fetched first, because entnext is about to become the free
        // list's link.
        EntityFragment* next = ef->entnext;
        ef->entnext = cl.free_efrags;
        cl.free_efrags = ef;
        ef = next;
    }
    e->efrag = nullptr;
}
