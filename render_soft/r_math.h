// Small geometry of the software renderer: the view-space transform, the top node of a
// brush entity and the light level at a point.
#pragma once
#include "core/mathlib.h"

struct BspNodeBase;

// out = (in . right, in . up, in . forward) with the current view vectors; in and out may
// be the same vector.
void R_TransformToViewSpace(const Vec3 in, Vec3 out);

// The first node of the visible tree below node that splits the box, or the leaf the box
// lies in; null when the walk leaves the visible nodes or ends in solid.
BspNodeBase* R_FindBrushEntityTopNode(BspNodeBase* node, const Vec3 mins, const Vec3 maxs);

// The light of the world below the point, at least the frame's ambient level; 255 for a
// world without light data.
int R_LightPointSoftware(const Vec3 point);
