// World faces, brush entities and the lightmap atlas of the GL programs.
#include "render_gl/gl_rsurf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/view.h"
#include "core/common.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/sys.h"
#include "render_gl/gl_forms.h"
#include "render_gl/gl_rlight.h"
#include "render_gl/gl_rmain.h"
#include "render_gl/gl_texture.h"
#include "render_gl/gl_warp.h"
#include "render_gl/vid_gl.h"
#include "render_gl/vid_internal.h"
#include "server/sv/send.h"

// Shared by nearly everything below. GL_BuildAllLightmaps packs and uploads the blocks once. After
// that R_UpdateSurfaceLightmap changes only the texels in memory and marks a block modified, and
// R_DrawLightmapChains sends the change to GL just before it draws that block's polygons.
LightmapBlockSet lightmaps;

namespace {

// Left and top start at the far edge and the size at zero, so the first R_GrowDirtyRect call takes
// on exactly the rectangle it is given.
constexpr LightmapRect EMPTY_RECT{LIGHTMAP_BLOCK_SIZE, LIGHTMAP_BLOCK_SIZE, 0, 0};
// Scratch sums for one face at a time, in 8.8 fixed point: 255 * 256 is a full sample at normal
// style brightness. R_BuildSurfaceLightmap overwrites them on each call, so nothing may be kept
// here between faces.
uint32_t blockLights[BLOCKLIGHT_SAMPLES];

// GL_INTENSITY is valid only as an internal format, so its texels are handed over as luminance.
GLenum UploadFormat() { return lightmaps.format == GL_INTENSITY ? GL_LUMINANCE : lightmaps.format; }
// For the other formats this passes the old component count, 1 or 4, which GL accepts as an
// internal format.
GLint InternalFormat() { return lightmaps.format == GL_INTENSITY ? GLint(GL_INTENSITY) : lightmaps.bytes; }

// The blocks lie back to back in one array, each stored row by row; s and t are texels inside the
// block, not bytes.
uint8_t* BlockTexels(int block, int s, int t)
{
    size_t texel = size_t(block) * LIGHTMAP_BLOCK_SIZE * LIGHTMAP_BLOCK_SIZE + size_t(t) * LIGHTMAP_BLOCK_SIZE + size_t(s);
    return lightmaps.texels + texel * size_t(lightmaps.bytes);
}

// There is one light sample per 16 texture units with one at both ends: an extent of 64 gives (64
// >> 4) + 1 = 5 samples.
int FaceSmax(const BrushSurface* f) { return (f->extents[0] >> 4) + 1; }
int FaceTmax(const BrushSurface* f) { return (f->extents[1] >> 4) + 1; }

// A face whose lightmap fits the block-light buffer and a block.
bool HasLightmapRect(const BrushSurface* f)
{
    // This test is what keeps blockLights from overflowing. R_BuildSurfaceLightmap has no bound
    // check of its own, so a face must pass here before it is given a block.
    int smax = FaceSmax(f), tmax = FaceTmax(f);
    return smax > 0 && tmax > 0 && smax <= LIGHTMAP_BLOCK_SIZE && tmax <= LIGHTMAP_BLOCK_SIZE &&
           smax * tmax <= BLOCKLIGHT_SAMPLES;
}

// Compares each light style's present value with the one baked into the face's texels. Style 255
// ends the list early.
bool StylesChanged(const BrushSurface* f)
{
    for (int m = 0; m < MAX_LIGHTMAPS && f->styles[m] != 255; m++)
        if (r_lightStyleValues[f->styles[m]] != f->cachedLight[m])
            return true;
    return false;
}

}  // namespace

void GL_ChooseLightmapFormat()
{
    // The switches are tested in turn and a later match overrides an earlier one, so -lm_1
    // together with -lm_4 gives GL_RGBA.
    lightmaps.format = vs.permedia ? GL_RGBA : GL_LUMINANCE;
    if (COM_CheckParm("-lm_1"))
        lightmaps.format = GL_LUMINANCE;
    if (COM_CheckParm("-lm_a"))
        lightmaps.format = GL_ALPHA;
    if (COM_CheckParm("-lm_i"))
        lightmaps.format = GL_INTENSITY;
    if (COM_CheckParm("-lm_2")) {
        // Sixteen-bit texels have no encoding here; the four-byte form shows the same light.
        Con_Printf("-lm_2: 16-bit lightmaps are not supported, using -lm_4\n");
        lightmaps.format = GL_RGBA;
    }
    if (COM_CheckParm("-lm_4"))
        lightmaps.format = GL_RGBA;
    // Derived last, from the final format. The strides and texel addresses depend on it, so the
    // format must be chosen before any texel is written.
    lightmaps.bytes = lightmaps.format == GL_RGBA ? 4 : 1;
}

// Packs rectangles under a skyline: allocated[b][x] is the first free row of column x. In each
// block it looks for the run of w columns whose tallest column is lowest, and takes the first
// block with room for h rows above it. In an empty block a 5 x 3 request lands at column 0 and
// raises columns 0 to 4 to 3; a second one then goes to column 5, where the height is still 0.
bool AllocBlock(int w, int h, int* block, int* s, int* t)
{
    for (int b = 0; b < MAX_LIGHTMAP_BLOCKS; b++) {
        int32_t* heights = lightmaps.allocated[b];
        int best = LIGHTMAP_BLOCK_SIZE;
        int bestX = 0;
        for (int x = 0; x <= LIGHTMAP_BLOCK_SIZE - w; x++) {
            int tall = 0;
            int j;
            for (j = 0; j < w; j++) {
                // Reaching the best height so far rules this run out. Equal heights lose too, so
                // the leftmost of equal places wins.
                if (heights[x + j] >= best)
                    break;
                tall = std::max(tall, int(heights[x + j]));
            }
            if (j == w) {
                bestX = x;
                best = tall;
            }
        }
        // Also catches the case where no run was found, since best is then still the full block
        // size. The outputs are left untouched when every block fails.
        if (best + h > LIGHTMAP_BLOCK_SIZE)
            continue;
        // All w columns rise to the same height, so any gap below the rectangle over lower columns
        // is given up for good.
        for (int j = 0; j < w; j++)
            heights[bestX + j] = best + h;
        *block = b;
        *s = bestX;
        *t = best;
        return true;
    }
    return false;
}

// Builds the face's polygon from its edge loop. Each vertex holds the position in 0 to 2, the
// texture coordinates in 3 and 4 and the lightmap coordinates in 5 and 6. The lightmap pair uses
// lightS and lightT, so the face must already have its place in a block.
void R_BuildSurfacePolygon(Model* model, BrushSurface* face)
{
    int n = face->numEdges;
    // Room for at least four vertices is reserved even for a smaller face. The memory comes from
    // the hunk and is not freed on its own.
    auto* p = static_cast<SurfacePolygon*>(Hunk_Alloc(SurfacePolygon_Bytes(std::max(n, 4)), "polys"));
    p->next = face->polys;
    face->polys = p;
    p->numVerts = n;
    p->flags = face->flags;
    const TextureProjection* tex = face->texinfo;
    float tw = float(std::max(tex->texture->width, 1u)), th = float(std::max(tex->texture->height, 1u));
    for (int i = 0; i < n; i++) {
        // The sign gives the direction in which the face runs along a shared edge: positive starts
        // at v[0], negative at v[1] of the edge with the sign removed.
        int edge = model->surfedges[face->firstEdge + i];
        const float* pos = edge > 0 ? model->vertexes[model->edges[edge].v[0]]
                                    : model->vertexes[model->edges[-edge].v[1]];
        float* v = p->verts[i];
        Vec_Copy(pos, v);
        float s = Vec_Dot(pos, tex->vecs[0]) + tex->vecs[0][3];
        float t = Vec_Dot(pos, tex->vecs[1]) + tex->vecs[1][3];
        v[3] = s / tw;
        v[4] = t / th;
        // Moves the face's own offset to its rectangle in the block, at 16 units per texel, plus 8
        // to hit the texel's centre. With lightS 10 and an offset of 32 this is 32 + 160 + 8 =
        // 200, or 12.5 texels: the middle of column 12, the rectangle's third.
        v[5] = (s - face->textureMins[0] + float(face->lightS) * 16 + 8) / (LIGHTMAP_BLOCK_SIZE * 16);
        v[6] = (t - face->textureMins[1] + float(face->lightT) * 16 + 8) / (LIGHTMAP_BLOCK_SIZE * 16);
    }
    if (gl_formHooks.polygonBuilt)
        gl_formHooks.polygonBuilt(face, p);
}

// Adds each marked light to the sums, falling off with distance across the face's plane. The bits
// in dlightBits count only for the frame in dlightFrame, so the caller checks that first.
void R_AddDlightsToSurface(BrushSurface* face, uint32_t* sums)
{
    int smax = FaceSmax(face), tmax = FaceTmax(face);
    const TextureProjection* tex = face->texinfo;
    for (int k = 0; k < MAX_CL_DLIGHTS; k++) {
        if (!(face->dlightBits & (1 << k)))
            continue;
        const DynamicLight& dl = cl_dlights[k];
        float dist = Vec_Dot(dl.origin, face->plane->normal) - face->plane->dist;
        // What is left of the radius once the light reaches the plane. A light of radius 200 at 40
        // units from the plane has 160 left.
        float rad = dl.radius - std::fabs(dist);
        if (rad < dl.minlight)
            continue;
        // From here on this is the reach on the plane: samples farther away would get less than
        // the light's minimum, so they are skipped.
        float minlight = rad - dl.minlight;
        Vec3 impact;
        Vec_MulAdd(dl.origin, -dist, face->plane->normal, impact);
        float ls = Vec_Dot(impact, tex->vecs[0]) + tex->vecs[0][3] - face->textureMins[0];
        float lt = Vec_Dot(impact, tex->vecs[1]) + tex->vecs[1][3] - face->textureMins[1];
        for (int j = 0; j < tmax; j++) {
            int td = std::abs(int(lt) - j * 16);
            for (int i = 0; i < smax; i++) {
                int sd = std::abs(int(ls) - i * 16);
                // Approximates the distance without a square root: the longer side plus half the
                // shorter. For 40 and 30 it gives 55 where the true value is 50. With 160 left of
                // the radius, the sample gains (160 - 55) * 256 = 26880.
                int d = sd > td ? sd + (td >> 1) : td + (sd >> 1);
                if (float(d) < minlight)
                    sums[j * smax + i] += uint32_t((rad - float(d)) * 256);
            }
        }
    }
}

// Sums the face's styles and dynamic lights into blockLights, then converts the sums to texels at
// dest, which must point at the first texel of the face's rectangle. stride is the byte length of
// a whole block row. It also records what was baked in, so that R_UpdateSurfaceLightmap can tell
// when the texels are out of date.
void R_BuildSurfaceLightmap(Model* model, BrushSurface* face, uint8_t* dest, int stride)
{
    // Remembers that a dynamic light is baked in, which makes R_UpdateSurfaceLightmap rebuild the
    // face once more after the light has gone.
    face->cachedDlight = face->dlightFrame == r.frameCount;
    int smax = FaceSmax(face), tmax = FaceTmax(face);
    int size = smax * tmax;
    if (r_fullbright.value || !model->lightData) {
        for (int i = 0; i < size; i++)
            blockLights[i] = 255 * 256;
    } else {
        std::fill(blockLights, blockLights + size, 0u);
        // A face without samples in a map that has light data stays black apart from dynamic
        // lights.
        if (const uint8_t* sample = face->samples) {
            // Version 30 maps store three bytes per sample, of which only the first is read here.
            int step = model->bspVersion == BSP_VERSION_30 ? 3 : 1;
            for (int m = 0; m < MAX_LIGHTMAPS && face->styles[m] != 255; m++) {
                int scale = r_lightStyleValues[face->styles[m]];
                face->cachedLight[m] = scale;
                for (int i = 0; i < size; i++)
                    blockLights[i] += uint32_t(sample[i * step] * scale);
                // The maps of the styles follow one another, each smax x tmax samples long.
                sample += size * step;
            }
        }
        if (face->cachedDlight)
            R_AddDlightsToSurface(face, blockLights);
    }
    const uint32_t* sum = blockLights;
    for (int t = 0; t < tmax; t++, dest += stride) {
        for (int s = 0; s < smax; s++, sum++) {
            switch (lightmaps.format) {
            case GL_LUMINANCE:
            case GL_ALPHA:
            case GL_INTENSITY:
                // The two forms reach the same brightness by different blends. The inverted form
                // doubles the light here (>> 7) and stores darkness; the plain form stores single
                // light and is doubled by the blend in R_DrawLightmapChains. Sums above the range
                // are clamped to 255, so bright spots do not wrap round to dark.
                dest[s] = gl_formHooks.invertedLightmaps ? uint8_t(255 - v_gammatable[std::min(*sum >> 7, 255u)])
                                                         : uint8_t(std::min(*sum >> 8, 255u));
                break;
            case GL_RGBA:
                // Only the fourth byte is written, as darkness: the more light, the lower the
                // alpha.
                dest[s * 4 + 3] = uint8_t(255 - v_gammatable[std::min(*sum >> 7, 255u)]);
                break;
            default:
                Sys_FatalError("Bad lightmap format");
            }
        }
    }
}

// Gives every lit face of the loaded brush models a rectangle, its first texels and a polygon,
// then uploads the used blocks. The hunk polygons and the packing belong to the current map, so
// this has to run again for a new one. Running out of blocks is fatal.
void GL_BuildAllLightmaps()
{
    memset(lightmaps.allocated, 0, sizeof lightmaps.allocated);
    // Keeps faces whose dlightFrame is still 0 from matching the current frame, so no dynamic
    // light is baked into the first texels.
    r.frameCount = 1;
    // The names are reserved once and reused for later maps.
    if (!lightmaps.texnums)
        lightmaps.texnums = GL_ReserveTexnums(MAX_LIGHTMAP_BLOCKS);
    GL_ChooseLightmapFormat();
    const int stride = LIGHTMAP_BLOCK_SIZE * lightmaps.bytes;
    // Slot 0 is not used, and the first empty slot ends the list.
    for (int j = 1; j < MAX_CL_PRECACHE; j++) {
        Model* m = cl.model_precache[j];
        if (!m)
            break;
        // Names starting with '*' are a map's inline models. Their faces lie in the world's own
        // surface array, so visiting them again would give each face a second rectangle and
        // polygon.
        if (m->name[0] == '*' || m->type != mod_brush)
            continue;
        for (int i = 0; i < m->numSurfaces; i++) {
            BrushSurface* face = &m->surfaces[i];
            if (face->flags & (SURF_DRAWSKY | SURF_DRAWTURB))
                continue;
            if (!HasLightmapRect(face)) {
                // A face that does not fit gets no polygon here either. Block -1 keeps
                // R_UpdateSurfaceLightmap away from it.
                face->lightmapBlock = -1;
                continue;
            }
            int block, s, t;
            if (!AllocBlock(FaceSmax(face), FaceTmax(face), &block, &s, &t))
                Sys_FatalError("AllocBlock: full");
            face->lightmapBlock = block;
            face->lightS = s;
            face->lightT = t;
            R_BuildSurfaceLightmap(m, face, BlockTexels(block, s, t), stride);
            R_BuildSurfacePolygon(m, face);
        }
    }
    for (int b = 0; b < MAX_LIGHTMAP_BLOCKS; b++) {
        // The first rectangle in a block goes to column 0, and blocks are opened in order, so a
        // zero height there means that this block and those after it are unused.
        if (!lightmaps.allocated[b][0])
            break;
        lightmaps.rects[b] = EMPTY_RECT;
        lightmaps.modified[b] = false;
        GL_BindTexnum(lightmaps.texnums + b);
        ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, float(GL_LINEAR));
        ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, float(GL_LINEAR));
        ks_gl.glTexImage2D(GL_TEXTURE_2D, 0, InternalFormat(), LIGHTMAP_BLOCK_SIZE, LIGHTMAP_BLOCK_SIZE, 0,
                           UploadFormat(), GL_UNSIGNED_BYTE, BlockTexels(b, 0, 0));
    }
}

// Enlarges the rectangle to cover the new one as well. From an empty start, a 4 x 3 area at (10,
// 20) gives left 10, top 20, width 4, height 3. Adding a 5 x 2 area at (2, 30) moves left to 2 and
// gives width 12, height 12.
void R_GrowDirtyRect(LightmapRect* rect, int s, int t, int w, int h)
{
    if (t < rect->top) {
        // The old far edge must stay put when top moves up, so the height grows by the same
        // amount. An empty rectangle has no far edge to keep.
        if (rect->height)
            rect->height += rect->top - t;
        rect->top = t;
    }
    if (s < rect->left) {
        if (rect->width)
            rect->width += rect->left - s;
        rect->left = s;
    }
    if (rect->left + rect->width < s + w)
        rect->width = s - rect->left + w;
    if (rect->top + rect->height < t + h)
        rect->height = t - rect->top + h;
}

// ---- visibility and the world walk ----

void R_MarkVisibleLeaves()
{
    Model* world = cl.worldmodel;
    bool nearWater = false;
    if (gl_nearwater_fix.value && r.viewLeaf) {
        for (int i = 0; i < r.viewLeaf->numMarkSurfaces && !nearWater; i++)
            nearWater = (r.viewLeaf->firstMarkSurface[i]->flags & SURF_DRAWTURB) != 0;
    }
    bool cheatFree = CL_CheatFree();
    // With r_novis or water nearby the marks are renewed every frame, because the view leaf alone
    // no longer decides the result. Cheat-free play ignores r_novis and keeps to one marking per
    // leaf.
    if (r.oldViewLeaf == r.viewLeaf && ((!r_novis.value && !nearWater) || cheatFree))
        return;
    // The mirrored view reuses the marks of the main view.
    if (r.mirror)
        return;
    r.visCount++;
    r.oldViewLeaf = r.viewLeaf;
    static uint8_t all[MAX_VIS_ROW];
    const uint8_t* row;
    if (r_novis.value && !cheatFree) {
        memset(all, 0xFF, size_t(world->numLeafs + 7) / 8);
        row = all;
    } else if (nearWater) {
        // The leaf's own row can lack what lies across the water surface, so the rows around the
        // eye are merged instead.
        row = SV_PvsAroundPoint(r.origin, world);
    } else {
        row = Mod_LeafVisibility(r.viewLeaf, world);
    }
    for (int i = 0; i < world->numLeafs; i++) {
        if (!(row[i >> 3] & (1 << (i & 7))))
            continue;
        // Leaf 0 is the shared solid leaf and has no bit, so bit i stands for leaf i + 1.
        BspNodeBase* node = &world->leafs[i + 1];
        // An ancestor that already carries the mark has all its own ancestors marked too, so the
        // climb can stop there.
        while (node && node->visFrame != r.visCount) {
            node->visFrame = r.visCount;
            node = node->parent;
        }
    }
}

namespace {

// Walks the tree front to back, cutting off branches that are unmarked or outside the frustum.
// Leaves stamp their faces with the frame number; the node holding a face then puts it on its
// texture's chain, so a face shared by several leaves is chained once.
void WalkWorld(Model* world, BspNodeBase* node)
{
    if (node->contents == CONTENTS_SOLID || node->visFrame != r.visCount)
        return;
    if (R_BoxOutsideFrustum(node->minMaxs, node->minMaxs + 3))
        return;
    if (BspNode_IsLeaf(node)) {
        auto* leaf = static_cast<BspLeaf*>(node);
        for (int i = 0; i < leaf->numMarkSurfaces; i++)
            leaf->firstMarkSurface[i]->visFrame = r.frameCount;
        if (leaf->fragments)
            R_StoreEfrags(&leaf->fragments);
        return;
    }
    auto* n = static_cast<BspNode*>(node);
    const SplitPlane* plane = n->plane;
    // Plane types below 3 are axial, so one coordinate replaces the dot product.
    float d = plane->type < 3 ? r.modelOrigin[plane->type] - plane->dist
                              : Vec_Dot(r.modelOrigin, plane->normal) - plane->dist;
    int side = d >= 0 ? 0 : 1;
    // The near side goes first: its leaves must have stamped the faces on this plane before the
    // loop below tests visFrame.
    WalkWorld(world, n->children[side]);
    for (int i = 0; i < n->numSurfaces; i++) {
        BrushSurface* face = &world->surfaces[n->firstSurface + i];
        // A hook takes over the node's faces altogether, before the visibility and facing tests,
        // so it has to make those tests itself.
        if (gl_formHooks.nodeSurface) {
            gl_formHooks.nodeSurface(face, d < 0);
            continue;
        }
        // Drops faces that no visited leaf has stamped and those turned away from the eye. With d
        // = -5 the eye is behind the plane, and only faces flagged SURF_PLANEBACK stay.
        if (face->visFrame != r.frameCount || ((face->flags & SURF_PLANEBACK) != 0) != (d < 0))
            continue;
        MipTexture* t = face->texinfo->texture;
        face->textureChain = t->chain;
        t->chain = face;
    }
    WalkWorld(world, n->children[!side]);
}

void ClearBlockChains() { std::fill(std::begin(lightmaps.chains), std::end(lightmaps.chains), nullptr); }

// Judged by the chain's first face. The alpha and cheat test must match the one in
// R_DrawTranslucentWater, or a chain would be held back here and then not drawn there.
bool WaterWaits(const BrushSurface* chain)
{
    return (chain->flags & SURF_DRAWTURB) && r_wateralpha.value < 1 && !CL_CheatFree();
}

void DrawTextureChains(Model* world)
{
    for (int i = 0; i < world->numTextures; i++) {
        MipTexture* t = world->textures[i];
        if (!t || !t->chain)
            continue;
        if (i == r.skyTextureIndex) {
            R_DrawSkyFaces(t->chain);
            t->chain = nullptr;
        } else if (i == r.mirrorTextureIndex && r_mirroralpha.value < 1) {
            // Mirror faces are not drawn here and their chain is kept. The first chained face
            // supplies the plane for the whole view.
            if (!r.mirror) {
                r.mirror = true;
                r.mirrorPlane = t->chain->plane;
            }
        } else if (!WaterWaits(t->chain)) {
            for (BrushSurface* s = t->chain; s; s = s->textureChain)
                R_DrawSurface(s);
            t->chain = nullptr;
        }
    }
}

}  // namespace

void R_ClearTextureChains()
{
    Model* world = cl.worldmodel;
    if (!world)
        return;
    for (int i = 0; i < world->numTextures; i++)
        if (world->textures[i])
            world->textures[i]->chain = nullptr;
}

// Draws the world in a fixed order: the walk fills the texture chains, drawing those fills the
// lightmap chains, and these are blended on top, followed by the fullbright texels and the sky
// box.
void R_DrawWorld()
{
    Model* world = cl.worldmodel;
    // A fresh entity has frame 0, so R_TextureAnimation keeps to the main sequences, and
    // R_UpdateSurfaceLightmap finds the world model through it.
    r_worldEntity = ClientEntity{};
    r_worldEntity.model = world;
    r.currentEntity = &r_worldEntity;
    Vec_Copy(r.origin, r.modelOrigin);
    ks_gl.glColor3f(1, 1, 1);
    ClearBlockChains();
    // The bounds are gathered while sky faces are handled and used by R_DrawSkyBoxFaces at the
    // end, so they must be reset before the walk.
    R_ResetSkyBounds();
    WalkWorld(world, world->nodes);
    // Faces drawn during the walk may leave the lightmap unit on.
    GL_DisableSecondUnit();
    DrawTextureChains(world);
    R_DrawLightmapChains();
    if (gl_fullbright.value)
        R_DrawFullbrightPass(world->surfaces + world->firstModelSurface, world->numModelSurfaces);
    R_DrawSkyBoxFaces();
}

void R_DrawPolygon(const SurfacePolygon* p)
{
    // A hook that returns true has drawn the polygon itself. The flag is false for the texture
    // pass and true for the lightmap pass.
    if (gl_formHooks.drawPolygon && gl_formHooks.drawPolygon(p, false))
        return;
    ks_gl.glBegin(GL_POLYGON);
    for (int i = 0; i < p->numVerts; i++) {
        ks_gl.glTexCoord2f(p->verts[i][3], p->verts[i][4]);
        ks_gl.glVertex3fv(p->verts[i]);
    }
    ks_gl.glEnd();
}

// Draws the texture and queues the rest: the polygon goes on its block's chain for
// R_DrawLightmapChains and the face is noted for the fullbright pass. Sky and turbulent faces
// leave early, since they have no lightmap.
void R_DrawSurface(BrushSurface* face)
{
    r.worldPolys++;
    if (face->flags & SURF_DRAWSKY) {
        R_DrawOldSkySurface(face);
        return;
    }
    MipTexture* t = R_TextureAnimation(face->texinfo->texture);
    GL_BindTexnum(t->glTexture);
    if (face->flags & SURF_DRAWTURB) {
        R_DrawTurbulentSurface(face);
        return;
    }
    SurfacePolygon* p = face->polys;
    if (!p)
        return;
    R_DrawPolygon(p);
    if (gl_fullbright.value)
        face->fullbrightPending = 1;
    int block = face->lightmapBlock;
    if (block < 0 || block >= MAX_LIGHTMAP_BLOCKS)
        return;
    p->chain = lightmaps.chains[block];
    lightmaps.chains[block] = p;
    // This may run after chaining, because the new texels are uploaded only when the chains are
    // drawn.
    R_UpdateSurfaceLightmap(face);
}

void R_UpdateSurfaceLightmap(BrushSurface* face)
{
    int block = face->lightmapBlock;
    if (block < 0 || block >= MAX_LIGHTMAP_BLOCKS)
        return;
    bool dynamicNow = face->dlightFrame == r.frameCount;
    // cachedDlight covers the frame after a light has left: the face is rebuilt without it and the
    // flag drops. With r_dynamic at 0 the texels stay as they were last built.
    if (!(StylesChanged(face) || dynamicNow || face->cachedDlight) || !r_dynamic.value)
        return;
    lightmaps.modified[block] = true;
    R_GrowDirtyRect(&lightmaps.rects[block], face->lightS, face->lightT, FaceSmax(face), FaceTmax(face));
    // The model decides the sample size and whether there is light data, so r.currentEntity must
    // be the entity whose faces are being drawn.
    Model* model = r.currentEntity && r.currentEntity->model ? r.currentEntity->model : cl.worldmodel;
    R_BuildSurfaceLightmap(model, face, BlockTexels(block, face->lightS, face->lightT),
                           LIGHTMAP_BLOCK_SIZE * lightmaps.bytes);
}

// Expects the block's texture to be bound already, as glTexSubImage2D writes to the bound one.
void R_UploadDirtyLightmap(int block)
{
    if (!lightmaps.modified[block])
        return;
    lightmaps.modified[block] = false;
    LightmapRect& rect = lightmaps.rects[block];
    if (rect.height > 0)
        ks_gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, rect.top, LIGHTMAP_BLOCK_SIZE, rect.height, UploadFormat(),
                              GL_UNSIGNED_BYTE, BlockTexels(block, 0, rect.top));
    rect = EMPTY_RECT;
}

// Blends the queued polygons over the textures already in the frame buffer, block by block, and
// empties the chains. With r_fullbright it returns without emptying them; R_DrawWorld and
// R_DrawBrushEntity clear them before queueing anew.
void R_DrawLightmapChains()
{
    if (r_fullbright.value)
        return;
    // The same polygons are drawn a second time at the same depth, so there is nothing new to
    // write to the depth buffer.
    ks_gl.glDepthMask(GL_FALSE);
    bool luminance = lightmaps.format == GL_LUMINANCE;
    bool inverted = luminance && gl_formHooks.invertedLightmaps;
    // Inverted texels hold darkness and scale the picture by 1 - texel. The plain blend adds
    // source x destination twice, so a texel of about one half leaves the texture at its own
    // brightness.
    if (inverted)
        ks_gl.glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
    else if (luminance)
        ks_gl.glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    // Shown alone, an inverted lightmap is turned back: white x (1 - texel) with the blend
    // environment's black constant.
    bool turnBack = inverted && r_lightmap.value;
    if (turnBack)
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_BLEND));
    // Without blending the lightmap replaces the texture, which is how r_lightmap shows it alone.
    if (!r_lightmap.value)
        ks_gl.glEnable(GL_BLEND);
    for (int b = 0; b < MAX_LIGHTMAP_BLOCKS; b++) {
        SurfacePolygon* p = lightmaps.chains[b];
        if (!p)
            continue;
        GL_BindTexnum(lightmaps.texnums + b);
        R_UploadDirtyLightmap(b);
        for (; p; p = p->chain) {
            if (gl_formHooks.drawPolygon && gl_formHooks.drawPolygon(p, true))
                continue;
            ks_gl.glBegin(GL_POLYGON);
            for (int i = 0; i < p->numVerts; i++) {
                ks_gl.glTexCoord2f(p->verts[i][5], p->verts[i][6]);
                ks_gl.glVertex3fv(p->verts[i]);
            }
            ks_gl.glEnd();
        }
        lightmaps.chains[b] = nullptr;
    }
    ks_gl.glDisable(GL_BLEND);
    if (turnBack)
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
    // Puts back the usual alpha blend, which later translucent drawing relies on.
    if (luminance)
        ks_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ks_gl.glDepthMask(GL_TRUE);
}

// Draws the glowing texels of faces that R_DrawSurface noted, after the lightmaps so that these do
// not darken them. The note is cleared even when the current animation frame has no fullbright
// texture.
void R_DrawFullbrightPass(BrushSurface* faces, int count)
{
    if (r_fullbright.value)
        return;
    GL_DisableSecondUnit();
    for (int i = 0; i < count; i++) {
        BrushSurface* face = &faces[i];
        if (face->fullbrightPending && face->polys) {
            MipTexture* t = R_TextureAnimation(face->texinfo->texture);
            if (t->fullbrightTexture > 0) {
                ks_gl.glEnable(GL_BLEND);
                GL_BindTexnum(t->fullbrightTexture);
                R_DrawPolygon(face->polys);
                ks_gl.glDisable(GL_BLEND);
            }
        }
        face->fullbrightPending = 0;
    }
}

MipTexture* R_TextureAnimation(MipTexture* base)
{
    if (r.currentEntity && r.currentEntity->frame && base->alternateAnims)
        base = base->alternateAnims;
    if (!base->animTotal)
        return base;
    int rel = int(cl.time * 10) % base->animTotal;
    int steps = 0;
    while (base->animMin > rel || base->animMax <= rel) {
        base = base->animNext;
        if (!base)
            Sys_FatalError("R_TextureAnimation: broken cycle");
        // A damaged ring in which no frame covers the step would loop for ever.
        if (++steps > 100)
            Sys_FatalError("R_TextureAnimation: infinite cycle");
    }
    return base;
}

// Draws a brush model at its entity's place, with culling and facing tests done in the model's
// space. It leaves r.currentEntity alone, so the caller must have set it: texture animation and
// lightmap updates read it.
void R_DrawBrushEntity(ClientEntity* e)
{
    Model* model = e->model;
    bool rotated = e->angles[0] || e->angles[1] || e->angles[2];
    Vec3 mins, maxs;
    for (int i = 0; i < 3; i++) {
        // A turned model can reach past its stored bounds, so the box is built from the radius
        // instead.
        mins[i] = rotated ? e->origin[i] - model->radius : e->origin[i] + model->mins[i];
        maxs[i] = rotated ? e->origin[i] + model->radius : e->origin[i] + model->maxs[i];
    }
    if (R_BoxOutsideFrustum(mins, maxs))
        return;
    bool translucent = e->alpha_present && e->alpha > 0 && e->alpha < 1;
    if (translucent) {
        ks_gl.glEnable(GL_BLEND);
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_MODULATE));
        ks_gl.glColor4f(1, 1, 1, e->alpha);
    } else {
        ks_gl.glColor3f(1, 1, 1);
    }
    ClearBlockChains();
    Vec_Subtract(r.origin, e->origin, r.modelOrigin);
    if (rotated) {
        Vec3 temp, forward, right, up;
        Vec_Copy(r.modelOrigin, temp);
        Vec_AnglesToAxes(e->angles, forward, right, up);
        // Turns the eye into the model's axes so the face planes can be used as stored. The second
        // axis is negated because y points left while the vector points right. With forward (0, 1,
        // 0), an eye offset of (0, 64, 0) gives x = 64.
        r.modelOrigin[0] = Vec_Dot(temp, forward);
        r.modelOrigin[1] = -Vec_Dot(temp, right);
        r.modelOrigin[2] = Vec_Dot(temp, up);
    }
    // Lights are marked before any face is drawn, because R_DrawSurface reads the marks. Models
    // whose faces start at surface 0 are left out.
    if (model->firstModelSurface && !gl_flashblend.value && model->nodes) {
        BspNodeBase* head = model->nodes + std::max(model->hulls[0].firstClipNode, 0);
        for (int k = 0; k < MAX_CL_DLIGHTS; k++) {
            const DynamicLight& dl = cl_dlights[k];
            if (dl.die >= cl.time && dl.radius)
                R_MarkDlightFaces(&dl, 1 << k, head, model);
        }
    }
    ks_gl.glPushMatrix();
    // R_PlaceEntity applies the pitch negated, so flipping the sign first makes brush models turn
    // by the pitch as given. It is restored at once because the entity outlives this call.
    e->angles[0] = -e->angles[0];
    R_PlaceEntity(e);
    e->angles[0] = -e->angles[0];
    BrushSurface* faces = model->surfaces + model->firstModelSurface;
    for (int i = 0; i < model->numModelSurfaces; i++) {
        BrushSurface* face = &faces[i];
        float d = Vec_Dot(r.modelOrigin, face->plane->normal) - face->plane->dist;
        bool back = (face->flags & SURF_PLANEBACK) != 0;
        // The small margin drops faces seen almost edge on.
        if ((back && d < -0.01f) || (!back && d > 0.01f))
            R_DrawSurface(face);
    }
    R_DrawLightmapChains();
    if (gl_fullbright.value)
        R_DrawFullbrightPass(faces, model->numModelSurfaces);
    ks_gl.glPopMatrix();
    if (translucent) {
        ks_gl.glColor4f(1, 1, 1, 1);
        ks_gl.glDisable(GL_BLEND);
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
    }
}

// Draws the water chains that DrawTextureChains held back, then empties them. It needs those
// chains intact, so they must not be cleared between R_DrawWorld and this call.
void R_DrawTranslucentWater()
{
    if (r_wateralpha.value >= 1 || CL_CheatFree())
        return;
    Model* world = cl.worldmodel;
    // Entities drawn since the world may have left another matrix, while the water vertices are in
    // world space.
    ks_gl.glLoadMatrixf(r.worldMatrix);
    ks_gl.glEnable(GL_BLEND);
    ks_gl.glColor4f(1, 1, 1, r_wateralpha.value);
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_MODULATE));
    for (int i = 0; i < world->numTextures; i++) {
        MipTexture* t = world->textures[i];
        if (!t || !t->chain || !(t->chain->flags & SURF_DRAWTURB))
            continue;
        GL_BindTexnum(t->glTexture);
        for (BrushSurface* s = t->chain; s; s = s->textureChain)
            R_DrawTurbulentSurface(s);
        t->chain = nullptr;
    }
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
    ks_gl.glColor4f(1, 1, 1, 1);
    ks_gl.glDisable(GL_BLEND);
}
