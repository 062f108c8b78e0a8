// The software renderer's small geometry: view space, brush-entity top nodes, the light probe.
#include "render_soft/r_math.h"

#include "client/client.h"
#include "client/view.h"
#include "model/model.h"
#include "render_soft/d_span.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_main.h"
#include "render_soft/screen_soft.h"

// Places things relative to the frame being drawn: a vector along the view axes, a box within the
// visible BSP nodes, a point within the world's light. It reads r_frame, cl.worldmodel and
// r_refdef and changes none of them, so they must be set up first.
void R_TransformToViewSpace(const Vec3 in, Vec3 out)
{
    // All three dots are finished before out is written, because the caller may pass the same
    // vector twice.
    const float x = Vec_Dot(in, r_frame.right);
    const float y = Vec_Dot(in, r_frame.up);
    const float z = Vec_Dot(in, r_frame.forward);
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

BspNodeBase* R_FindBrushEntityTopNode(BspNodeBase* node, const Vec3 mins, const Vec3 maxs)
{
    // Loaded trees have every child later in the node array, so the walk ends.
    while (node->visFrame == r_frame.visFrame) {
        if (BspNode_IsLeaf(node))
            return node->contents == CONTENTS_SOLID ? nullptr : node;
        auto* n = static_cast<BspNode*>(node);
        const SplitPlane* plane = n->plane;
        if (plane->type < 3) {
            const int axis = plane->type;
            // Touching the plane does not count as a split: with dist 64, a box whose mins is 64
            // goes wholly to the front child.
            if (plane->dist <= mins[axis])
                node = n->children[0];
            else if (plane->dist >= maxs[axis])
                node = n->children[1];
            else
                return n;
            continue;
        }
        const int sides = BoxOnPlaneSide(mins, maxs, plane);
        if (sides == 3)
            return n;
        node = n->children[(sides & 1) ? 0 : 1];
    }
    return nullptr;
}

int R_LightPointSoftware(const Vec3 point)
{
    const Model* world = cl.worldmodel;
    if (!world || !world->lightData)
        return 255;
    int light = Mod_LightBelowPoint(world, point, r_lightStyleValues);
    return light < r_refdef.ambientLight ? r_refdef.ambientLight : light;
}
