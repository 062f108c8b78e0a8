// Strips and fans for the GL builds' alias models: the triangle list becomes a command list
// replayed by the alias drawing, and the poses are reordered to the commands' vertex order.
#pragma once
#include <cstdint>

#include "model/model.h"

struct MeshCommandList {
    int32_t commands[MAX_MESH_COMMANDS];
    int numCommands;
    int32_t vertexOrder[MAX_MESH_COMMANDS];
    int numOrder;
};

// Greedy builder over the triangles in file order. Vertex indices must be below the
// number of texture coordinates. False when the list or the order would not fit.
bool Mesh_BuildCommands(const AliasTriangle* tris, int numTris, const AliasStVert* st, int skinWidth, int skinHeight,
                        MeshCommandList* out);

// What the alias loader hands the builder: its staging arrays of the model being loaded.
struct AliasStaging {
    const char* modelName;
    AliasStVert st[MAX_ALIAS_VERTS];
    AliasTriangle tris[MAX_ALIAS_TRIS];
    const TriVertex* poses[MAX_ALIAS_POSES];  // numVerts vertices each, in file order
};
extern AliasStaging mod_aliasStaging;

// Builds the command list and the reordered poses of the header being loaded, on the hunk
// under the load name, and sets poseVerts, commandsOffset and poseDataOffset.
void Mesh_BuildAliasDisplayData(AliasModelHeader* header);
