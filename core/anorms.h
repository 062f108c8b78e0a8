// The light normals of alias models: a vertex's normal index selects one of these.
#pragma once

constexpr int NUM_ALIAS_NORMALS = 162;

// Unit vectors of a frequency-4 geodesic subdivision of an icosahedron. Shared by model
// lighting, the entity glow particles and the data generator that picks the indices.
extern const float AliasNormalTable[NUM_ALIAS_NORMALS][3];

// Index of the table entry closest in direction to (x, y, z) (largest dot product; the
// lower index wins a tie). Used by tools; the engine only reads the table.
int AliasNormal_Nearest(float x, float y, float z);
