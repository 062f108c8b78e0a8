/*
 * Turns an alias model's triangles into strips and fans and stores them behind the model header.
 * Mesh_BuildAliasDisplayData takes the staged triangles, texture coordinates and poses, which must
 * be filled beforehand, and has Mesh_BuildCommands cover the triangles greedily with the longest
 * run found from each free one. The resulting vertex order then rearranges every pose to match the
 * commands. The builder and the command list are static scratch, so only one model can be built at
 * a time.
 */
#include "model/mesh.h"

#include <cstring>

#include "core/hoststate.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/sys.h"

AliasStaging mod_aliasStaging;

namespace {

// Provisional marks belong to the run being tried; taken ones to runs already chosen.
enum TriMark : uint8_t { TRI_FREE = 0, TRI_TAKEN = 1, TRI_PROVISIONAL = 2 };

struct Builder {
    const AliasTriangle* tris;
    int numTris;
    TriMark used[MAX_ALIAS_TRIS];
    // A run of count triangles fills count + 2 entries here and count in runTris.
    int runVerts[MAX_MESH_RUN];
    int runTris[MAX_MESH_RUN];

    // Grows a fan or a strip from startTri, opened at its vertex startV; returns the
    // number of triangles. Later triangles with the same facing extend it through its open
    // edge; a taken one ends it, and so does a full run buffer.
    int RunLength(bool fan, int startTri, int startV)
    {
        used[startTri] = TRI_PROVISIONAL;
        const AliasTriangle& first = tris[startTri];
        for (int k = 0; k < 3; k++)
            runVerts[k] = first.vertIndex[(startV + k) % 3];
        runTris[0] = startTri;
        int count = 1;

        // The open edge, in the direction a neighbour must list it. For triangle (4, 5, 6) with
        // startV 0, a fan looks for 4 then 6, a strip for 6 then 5.
        int m1, m2;
        if (fan) {
            m1 = first.vertIndex[startV % 3];
            m2 = first.vertIndex[(startV + 2) % 3];
        } else {
            m1 = first.vertIndex[(startV + 2) % 3];
            m2 = first.vertIndex[(startV + 1) % 3];
        }

        bool grown = true;
        while (grown && count + 2 < MAX_MESH_RUN) {
            grown = false;
            // Mesh_BuildCommands goes through the triangles in ascending order, so those before
            // startTri are already taken.
            for (int j = startTri + 1; j < numTris && !grown; j++) {
                const AliasTriangle& check = tris[j];
                // One run must keep one facing, because the seam shift is decided from its first
                // triangle.
                if (check.facesFront != first.facesFront)
                    continue;
                for (int k = 0; k < 3; k++) {
                    if (check.vertIndex[k] != m1 || check.vertIndex[(k + 1) % 3] != m2)
                        continue;
                    // This also catches triangles of the current run, so it cannot close on itself
                    // and repeat one.
                    if (used[j] != TRI_FREE)
                        goto done;
                    int added = check.vertIndex[(k + 2) % 3];
                    // A fan keeps its pivot m1. A strip replaces m2 and m1 in turn: 4, 5, 6
                    // extended by 7 leaves the edge 6 to 7, then 8 makes it 8 to 7.
                    if (fan || (count & 1))
                        m2 = added;
                    else
                        m1 = added;
                    runVerts[count + 2] = added;
                    runTris[count] = j;
                    count++;
                    used[j] = TRI_PROVISIONAL;
                    grown = true;  // search again from startTri + 1
                    break;
                }
            }
        }
    done:
        // Releases this try's claims so that the next start or type sees the same free triangles.
        for (int j = startTri + 1; j < numTris; j++)
            if (used[j] == TRI_PROVISIONAL)
                used[j] = TRI_FREE;
        return count;
    }
};

Builder mesh_builder;

// Keeps the float's bits unchanged, so the commands can hold counts and coordinates in one integer
// array.
int32_t FloatWord(float f)
{
    int32_t w;
    memcpy(&w, &f, sizeof w);
    return w;
}

} // namespace

// Returns false for counts or sizes out of range and when the output would overflow; out may then
// hold a partial list.
bool Mesh_BuildCommands(const AliasTriangle* tris, int numTris, const AliasStVert* st, int skinWidth, int skinHeight,
                        MeshCommandList* out)
{
    Builder& b = mesh_builder;
    if (numTris < 0 || numTris > MAX_ALIAS_TRIS || skinWidth <= 0 || skinHeight <= 0)
        return false;
    b.tris = tris;
    b.numTris = numTris;
    memset(b.used, 0, sizeof b.used);
    out->numCommands = 0;
    out->numOrder = 0;

    int bestVerts[MAX_MESH_RUN];
    int bestTris[MAX_MESH_RUN];
    for (int i = 0; i < numTris; i++) {
        if (b.used[i] != TRI_FREE)
            continue;
        int bestLen = 0;
        bool bestStrip = false;
        for (int type = 0; type < 2; type++) {
            for (int startV = 0; startV < 3; startV++) {
                int len = b.RunLength(type == 0, i, startV);
                // Ties keep the earlier try, and fans come first, so a lone triangle is written as
                // a fan with count -3.
                if (len > bestLen) {
                    bestStrip = type == 1;
                    bestLen = len;
                    // The next RunLength call overwrites the run buffers, so the best run is
                    // copied out.
                    memcpy(bestVerts, b.runVerts, sizeof(int) * (bestLen + 2));
                    memcpy(bestTris, b.runTris, sizeof(int) * bestLen);
                }
            }
        }
        for (int j = 0; j < bestLen; j++)
            b.used[bestTris[j]] = TRI_TAKEN;

        int verts = bestLen + 2;
        // The count, two words a vertex, and room for the closing 0.
        if (out->numCommands + 1 + 2 * verts + 1 > MAX_MESH_COMMANDS || out->numOrder + verts > MAX_MESH_COMMANDS)
            return false;
        // The sign carries the type: four triangles give 6 as a strip, -6 as a fan.
        out->commands[out->numCommands++] = bestStrip ? verts : -verts;
        bool backSide = !tris[bestTris[0]].facesFront;
        for (int j = 0; j < verts; j++) {
            int k = bestVerts[j];
            out->vertexOrder[out->numOrder++] = k;
            int s = st[k].s;
            int t = st[k].t;
            // Back-facing runs take seam vertices from the other half of the skin: with width 256,
            // s = 10 becomes 138.
            if (backSide && st[k].onSeam)
                s += skinWidth / 2;
            out->commands[out->numCommands++] = FloatWord(float((s + 0.5) / skinWidth));
            out->commands[out->numCommands++] = FloatWord(float((t + 0.5) / skinHeight));
        }
    }
    // A run has at least three vertices, so a count of 0 can only be the end.
    out->commands[out->numCommands++] = 0;
    return true;
}

void Mesh_BuildAliasDisplayData(AliasModelHeader* header)
{
    static MeshCommandList list;
    AliasStaging& stage = mod_aliasStaging;
    if (!Mesh_BuildCommands(stage.tris, header->numTris, stage.st, header->skinWidth, header->skinHeight, &list))
        Host_Error("Mod_LoadAliasModel: model %s has too many commands", stage.modelName);
    Con_DevPrintf("%3i tri %3i vert %3i cmd\n", header->numTris, list.numOrder, list.numCommands);

    uint8_t* base = reinterpret_cast<uint8_t*>(header);
    // Counts emitted vertices, so one shared by several runs is counted and stored once for each.
    header->poseVerts = list.numOrder;

    auto* commands = static_cast<int32_t*>(Hunk_Alloc(list.numCommands * 4, Mod_LoadName()));
    header->commandsOffset = int32_t(reinterpret_cast<uint8_t*>(commands) - base);
    memcpy(commands, list.commands, size_t(list.numCommands) * 4);

    auto* verts = static_cast<TriVertex*>(
        Hunk_Alloc(header->numPoses * list.numOrder * int(sizeof(TriVertex)), Mod_LoadName()));
    // Must be computed before the loop, which advances verts.
    header->poseDataOffset = int32_t(reinterpret_cast<uint8_t*>(verts) - base);
    for (int p = 0; p < header->numPoses; p++)
        for (int j = 0; j < list.numOrder; j++)
            *verts++ = stage.poses[p][list.vertexOrder[j]];
}
