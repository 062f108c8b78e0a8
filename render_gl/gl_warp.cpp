// Sky and liquid faces of the GL programs, the sky box and its TGA reader.
#include "render_gl/gl_warp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "render_gl/gl_forms.h"
#include "render_gl/gl_rmain.h"
#include "render_gl/gl_rsurf.h"
#include "render_gl/gl_texture.h"
#include "render_gl/vid_gl.h"

// Turns sky and liquid faces into polygons and draws them. Liquid faces are cut into small pieces
// at load, and their texture coordinates are bent by a sine table at draw time. The old sky is
// drawn face by face with two scrolling layers, but with a sky box R_DrawSkyFaces only gathers how
// much of each cube side is visible. For the box, R_ResetSkyBounds has to run before the faces and
// R_DrawSkyBoxFaces after them, as they share skyMins and skyMaxs. r_skyName and r_oldsky decide
// between the two kinds.
char r_skyName[64];

namespace {

constexpr int MAX_WARP_VERTS = 60;
constexpr int MAX_CLIP_VERTS = 64;
// 256 / (2 * pi), which turns an angle in radians into an index of the 256-entry sine table.
constexpr double TURB_SCALE = 40.7436654315;

Model* warpModel;
// The face being split. R_SplitWarpPolygon recurses without passing it on, so R_SplitWarpFace has
// to set it first.
BrushSurface* warpFace;

struct TurbTable {
    float v[256];
    TurbTable()
    {
        // One full period with an amplitude of 8 texels: entry 64 holds 8 and entry 192 holds -8.
        for (int i = 0; i < 256; i++)
            v[i] = float(8 * std::sin(i * 2 * M_PI / 256));
    }
};
const TurbTable turb;

// Old sky layers of the current map's sky texture.
int solidSkyTexture, alphaSkyTexture;
// Once set it stays set across maps, and a sky of another shape leaves the former layers in place.
// That is why OldSkyLayersUsable looks at the current map's texture again.
bool skyLayersBuilt;
// Set before each pass and read by DrawSkyLayer.
float skyScroll;

// The sky box.
int skyWidth[6], skyHeight[6];
// The first index picks s (0) or t (1), the second the cube side. The bounds are relative to the
// side's centre, from -1 to 1 across the side.
float skyMins[2][6], skyMaxs[2][6];

// Normals of six planes through the eye, where two coordinates are equal in size. Together they
// cut space into six pyramids, one per cube side.
constexpr float SKY_CLIP[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};
// Codes for Axis: 1 to 3 name a component, and a minus sign negates it. For side 0, {3, -1, 2}
// makes x the distance, y the negated s and z the t.
constexpr int ST_TO_VEC[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// The way back, giving s, t and the divisor. For side 0, {-2, 3, 1} means s = -y / x and t = z /
// x.
constexpr int VEC_TO_ST[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// Sides run +x, -x, +y, -y, +z, -z, while the images follow SKY_SUFFIX. Side 1 therefore uses
// image 2, "lf".
constexpr int SKY_TEXTURE_OF_SIDE[6] = {0, 2, 1, 3, 4, 5};
const char* const SKY_SUFFIX[6] = {"rt", "bk", "lf", "ft", "up", "dn"};

// Components count from 1 so the first can carry a sign too; 0 is not a valid code.
float Axis(const float* v, int k) { return k < 0 ? -v[-k - 1] : v[k - 1]; }

void BoundPolygon(int n, const float* verts, float mins[3], float maxs[3])
{
    for (int k = 0; k < 3; k++) {
        mins[k] = 9999;
        maxs[k] = -9999;
    }
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 3; k++) {
            mins[k] = std::min(mins[k], verts[i * 3 + k]);
            maxs[k] = std::max(maxs[k], verts[i * 3 + k]);
        }
}

void StoreWarpPolygon(int n, const float* verts)
{
    auto* p = static_cast<SurfacePolygon*>(Hunk_Alloc(SurfacePolygon_Bytes(std::max(n, 4)), "polys"));
    // Pushes onto the head of the face's list, so the pieces end up in reverse order of creation.
    p->next = warpFace->polys;
    warpFace->polys = p;
    p->numVerts = n;
    p->flags = 0;
    const TextureProjection* tex = warpFace->texinfo;
    for (int i = 0; i < n; i++) {
        float* v = p->verts[i];
        Vec_Copy(verts + i * 3, v);
        // Kept in texels, since the wave is added in texels before R_DrawTurbulentSurface divides
        // by 64.
        v[3] = Vec_Dot(v, tex->vecs[0]);
        v[4] = Vec_Dot(v, tex->vecs[1]);
        v[5] = v[6] = 0;
    }
}

bool OldSkyLayersUsable()
{
    const Model* world = cl.worldmodel;
    if (!skyLayersBuilt || !world || world->bspVersion != BSP_VERSION || r.skyTextureIndex < 0)
        return false;
    const MipTexture* t = world->textures[r.skyTextureIndex];
    return t && t->width == 256 && t->height >= 128;
}

void DrawSkyLayer(BrushSurface* face)
{
    for (SurfacePolygon* p = face->polys; p; p = p->next) {
        ks_gl.glBegin(GL_POLYGON);
        for (int i = 0; i < p->numVerts; i++) {
            Vec3 dir;
            Vec_Subtract(p->verts[i], r.origin, dir);
            // Stretching the height makes the sky a flattened dome. A vertex level with the eye
            // then lands 378 texels from the scroll origin, almost three repeats of the 128-texel
            // layer, and one straight overhead lands on it.
            dir[2] *= 3;
            float length = Vec_Length(dir);
            // A vertex exactly at the eye has no direction, and 0 avoids dividing by its length.
            float k = length > 0 ? 378 / length : 0;
            ks_gl.glTexCoord2f((skyScroll + dir[0] * k) / 128, (skyScroll + dir[1] * k) / 128);
            ks_gl.glVertex3fv(p->verts[i]);
        }
        ks_gl.glEnd();
    }
}

float Scroll(double speed)
{
    float x = float(host_clock.realtime * speed);
    // Takes off whole multiples of 128, the layer's width, so the jump can't be seen and the
    // coordinates stay small: 300.5 becomes 44.5.
    return x - float(int(x) & ~127);
}

// A map without layers (version 30, or a sky of another size) shows its sky texture as it is.
void DrawFlatSky(BrushSurface* chain, bool single)
{
    const Model* world = cl.worldmodel;
    if (!world || r.skyTextureIndex < 0)
        return;
    const MipTexture* t = world->textures[r.skyTextureIndex];
    if (!t || !t->glTexture)
        return;
    GL_BindTexnum(t->glTexture);
    skyScroll = Scroll(8);
    // A single face may still be linked into a chain, so its link must not be followed.
    for (BrushSurface* f = chain; f; f = single ? nullptr : f->textureChain)
        DrawSkyLayer(f);
}

// The solid layer over the faces, then the alpha layer blended; one face or a chain.
void DrawOldSkyLayers(BrushSurface* chain, bool single)
{
    if (!OldSkyLayersUsable()) {
        DrawFlatSky(chain, single);
        return;
    }
    // Binds and sets the scroll before any face is drawn, because DrawSkyLayer reads skyScroll. At
    // speed 8 the layer repeats every 16 seconds, and the alpha layer moves twice as fast.
    auto pass = [&](int texnum, double speed) {
        GL_BindTexnum(texnum);
        skyScroll = Scroll(speed);
        for (BrushSurface* f = chain; f; f = single ? nullptr : f->textureChain)
            DrawSkyLayer(f);
    };
    pass(solidSkyTexture, 8);
    ks_gl.glEnable(GL_BLEND);
    pass(alphaSkyTexture, 16);
    ks_gl.glDisable(GL_BLEND);
}

void AddSkyPolygon(int n, const float* verts)
{
    // The sum of the vertices points the same way as their average, so its largest component names
    // the cube side without a division. A tie for the largest falls to the z sides.
    Vec3 v = {0, 0, 0};
    for (int i = 0; i < n; i++)
        Vec_Add(v, verts + i * 3, v);
    float av[3] = {std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])};
    int axis;
    if (av[0] > av[1] && av[0] > av[2])
        axis = v[0] < 0 ? 1 : 0;
    else if (av[1] > av[2] && av[1] > av[0])
        axis = v[1] < 0 ? 3 : 2;
    else
        axis = v[2] < 0 ? 5 : 4;
    for (int i = 0; i < n; i++) {
        const float* p = verts + i * 3;
        float dv = Axis(p, VEC_TO_ST[axis][2]);
        if (dv < 0.001f)
            continue;  // on the eye's plane: no projection
        // On side 0 the point (100, 50, -25) has dv 100 and gives s = -0.5 and t = -0.25.
        float s = Axis(p, VEC_TO_ST[axis][0]) / dv;
        float t = Axis(p, VEC_TO_ST[axis][1]) / dv;
        skyMins[0][axis] = std::min(skyMins[0][axis], s);
        skyMins[1][axis] = std::min(skyMins[1][axis], t);
        skyMaxs[0][axis] = std::max(skyMaxs[0][axis], s);
        skyMaxs[1][axis] = std::max(skyMaxs[1][axis], t);
    }
}

void SkyBoxVertex(float s, float t, int axis)
{
    // The side lies at half the far distance, so its corners, 1.73 times as far, stay inside: 2048
    // puts them at about 3547 of 4096.
    float d = std::max(int(r_farclip.value), 4096) / 2.0f;
    Vec3 b = {s * d, t * d, d};
    Vec3 v;
    for (int j = 0; j < 3; j++)
        v[j] = Axis(b, ST_TO_VEC[axis][j]) + r.origin[j];
    s = (s + 1) * 0.5f;
    t = (t + 1) * 0.5f;
    int tex = SKY_TEXTURE_OF_SIDE[axis];
    float w = float(std::max(skyWidth[tex], 1)), h = float(std::max(skyHeight[tex], 1));
    if (w < 256 && gl_maxUploadSize > 256) {
        // Insets the coordinates by half a texel, so filtering doesn't wrap to the opposite edge.
        // With a width of 128, 0 becomes 0.5/128 and 1 becomes 127.5/128.
        s = s * (w - 1) / w + 0.5f / w;
        t = t * (h - 1) / h + 0.5f / h;
    } else {
        // Larger images are clamped one texel in from the edge, with the size capped first: an
        // upload limit of 256 gives 384, and a limit of 1024 gives 512.
        float limit = float(std::min(gl_maxUploadSize * 3 / 2, 512));
        w = std::min(w, limit);
        h = std::min(h, limit);
        s = std::clamp(s, 1 / w, (w - 1) / w);
        t = std::clamp(t, 1 / h, (h - 1) / h);
    }
    // The image is stored top row first, while t grows upwards on the side.
    ks_gl.glTexCoord2f(s, 1 - t);
    ks_gl.glVertex3fv(v);
}

// Reads exactly size bytes of the file's remaining length.
bool ReadChecked(FILE* f, void* dest, size_t size, size_t* remaining)
{
    if (size > *remaining || fread(dest, 1, size, f) != size)
        return false;
    *remaining -= size;
    return true;
}

// Never returns, so callers need no clean-up after it. Before the image exists they pass null,
// which free accepts.
[[noreturn]] void TruncatedTGA(FILE* f, uint8_t* image)
{
    free(image);
    fclose(f);
    Sys_FatalError("Texture_LoadTGA: truncated file\n");
}

}  // namespace

// ---- liquids ----

void R_SplitWarpPolygon(int n, const float* verts)
{
    if (n > MAX_WARP_VERTS)
        Sys_FatalError("numverts = %i", n);
    float mins[3], maxs[3];
    BoundPolygon(n, verts, mins, maxs);
    // Keeps the size at 1 or more, as it is a divisor below.
    float size = std::max(gl_subdivide_size.value, 1.0f);
    for (int axis = 0; axis < 3; axis++) {
        // The multiple of size nearest the middle. With size 128 and bounds 0 to 300 the middle is
        // 150, and the cut falls at 128. Cutting at multiples of the size, not at the middle
        // itself, lets neighbouring faces share their cuts.
        float m = size * std::floor((mins[axis] + maxs[axis]) * 0.5f / size + 0.5f);
        // Skips a cut that would leave a strip under 8 units, which also ends the recursion:
        // bounds of 0 to 130 would cut at 128 and leave only 2.
        if (maxs[axis] - m < 8 || m - mins[axis] < 8)
            continue;
        float dist[MAX_WARP_VERTS + 1];
        float ring[(MAX_WARP_VERTS + 1) * 3];
        memcpy(ring, verts, size_t(n) * 3 * sizeof(float));
        // Repeats the first vertex at the end, so the closing edge reads its end point and
        // distance like the others.
        memcpy(ring + n * 3, verts, 3 * sizeof(float));
        for (int i = 0; i <= n; i++)
            dist[i] = ring[i * 3 + axis] - m;
        float front[MAX_CLIP_VERTS * 3], back[MAX_CLIP_VERTS * 3];
        int f = 0, b = 0;
        for (int i = 0; i < n; i++) {
            const float* v = ring + i * 3;
            // A vertex exactly on the plane goes to both pieces.
            if (dist[i] >= 0 && f < MAX_CLIP_VERTS)
                Vec_Copy(v, front + 3 * f++);
            if (dist[i] <= 0 && b < MAX_CLIP_VERTS)
                Vec_Copy(v, back + 3 * b++);
            // Without a real crossing there is nothing to add; an end on the plane has been copied
            // already.
            if (dist[i] == 0 || dist[i + 1] == 0 || (dist[i] > 0) == (dist[i + 1] > 0))
                continue;
            // Distances of 30 and -10 give 30 / 40, so the new vertex lies three quarters of the
            // way along the edge.
            float frac = dist[i] / (dist[i] - dist[i + 1]);
            Vec3 cross;
            for (int k = 0; k < 3; k++)
                cross[k] = v[k] + frac * (v[3 + k] - v[k]);
            if (f < MAX_CLIP_VERTS)
                Vec_Copy(cross, front + 3 * f++);
            if (b < MAX_CLIP_VERTS)
                Vec_Copy(cross, back + 3 * b++);
        }
        // Each piece starts again at the first axis, and the uncut polygon is not stored.
        R_SplitWarpPolygon(f, front);
        R_SplitWarpPolygon(b, back);
        return;
    }
    StoreWarpPolygon(n, verts);
}

void R_SplitWarpFace(Model* model, BrushSurface* face)
{
    warpModel = model;
    warpFace = face;
    int n = face->numEdges;
    if (n > MAX_WARP_VERTS)
        Sys_FatalError("numverts = %i", n);
    float verts[MAX_WARP_VERTS * 3];
    for (int i = 0; i < n; i++) {
        // The sign gives the direction of travel: 7 starts at v[0] of edge 7, and -7 runs it
        // backwards from v[1].
        int edge = model->surfedges[face->firstEdge + i];
        const float* pos = edge > 0 ? model->vertexes[model->edges[edge].v[0]]
                                    : model->vertexes[model->edges[-edge].v[1]];
        Vec_Copy(pos, verts + i * 3);
    }
    R_SplitWarpPolygon(n, verts);
}

// The mask wraps the index, negative values included. A coordinate of 64 at time 0 gives 325,
// which becomes 69.
int R_TurbulenceIndex(float coord, double time) { return int((coord * 0.125 + time) * TURB_SCALE) & 255; }

void R_DrawTurbulentSurface(BrushSurface* face)
{
    double time = host_clock.realtime;
    for (SurfacePolygon* p = face->polys; p; p = p->next) {
        ks_gl.glBegin(GL_POLYGON);
        for (int i = 0; i < p->numVerts; i++) {
            float os = p->verts[i][3], ot = p->verts[i][4];
            // Each coordinate is shifted by a wave that depends on the other one, which makes the
            // surface swirl. The shift is at most 8 texels, or 0.125 after the division.
            float s = (os + turb.v[R_TurbulenceIndex(ot, time)]) / 64;
            float t = (ot + turb.v[R_TurbulenceIndex(os, time)]) / 64;
            ks_gl.glTexCoord2f(s, t);
            ks_gl.glVertex3fv(p->verts[i]);
        }
        ks_gl.glEnd();
    }
}

// ---- the old sky ----

void R_BuildSkyLayers(MipTexture* texture)
{
    // Only the shape the layers are cut from: 256 wide, at least 128 rows.
    if (texture->width != 256 || texture->height < 128)
        return;
    const uint8_t* src = MipTexture_Pixels(texture, 0);
    // Shared by both layers, so the solid one has to be uploaded before the second loop overwrites
    // it.
    static uint32_t layer[128 * 128];
    uint32_t sum[3] = {0, 0, 0};
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            // The right half of the source is the solid layer, and the left half, read further
            // down, is the alpha layer.
            uint32_t c = PaletteRGBA[src[y * 256 + x + 128]];
            layer[y * 128 + x] = c;
            for (int k = 0; k < 3; k++)
                sum[k] += (c >> (8 * k)) & 0xFF;
        }
    // Reserved once and used again by later maps, so reloading takes no new numbers.
    if (!solidSkyTexture)
        solidSkyTexture = GL_ReserveTexnums(1);
    R_UploadLinearRGBA(solidSkyTexture, gl_solid_format, 128, 128, layer);

    // The average colour of the solid layer with alpha 0; 16384 is 128 * 128. Linear filtering
    // then fades cloud edges towards the sky's colour and not towards black.
    uint32_t transparent = (sum[0] / 16384) | (sum[1] / 16384) << 8 | (sum[2] / 16384) << 16;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            uint8_t index = src[y * 256 + x];
            layer[y * 128 + x] = index ? PaletteRGBA[index] : transparent;
        }
    if (!alphaSkyTexture)
        alphaSkyTexture = GL_ReserveTexnums(1);
    R_UploadLinearRGBA(alphaSkyTexture, gl_alpha_format, 128, 128, layer);
    skyLayersBuilt = true;
}

void R_DrawOldSkySurface(BrushSurface* face)
{
    // The layers use one texture coordinate per vertex, so a second texture must not stay enabled.
    GL_DisableSecondUnit();
    DrawOldSkyLayers(face, true);
}

void R_DrawSkyFaces(BrushSurface* chain)
{
    if (r_oldsky.value || !r_skyName[0]) {
        GL_DisableSecondUnit();
        DrawOldSkyLayers(chain, false);
        return;
    }
    for (BrushSurface* f = chain; f; f = f->textureChain)
        for (SurfacePolygon* p = f->polys; p; p = p->next) {
            float verts[MAX_CLIP_VERTS * 3];
            int n = std::min(p->numVerts, MAX_CLIP_VERTS);
            // Made relative to the eye, because the clipping planes pass through the origin.
            for (int i = 0; i < n; i++)
                Vec_Subtract(p->verts[i], r.origin, verts + i * 3);
            ClipSkyPolygon(n, verts, 0);
        }
}

// ---- the sky box ----

void R_ResetSkyBounds()
{
    for (int i = 0; i < 6; i++) {
        // Inverted bounds, so the first point replaces them and a side that gets none is skipped
        // when the box is drawn.
        skyMins[0][i] = skyMins[1][i] = 9999;
        skyMaxs[0][i] = skyMaxs[1][i] = -9999;
    }
}

// The result, as min s, min t, max s and max t, lies in a static buffer that the next call
// overwrites.
const float* R_SkyBounds(int face)
{
    static float b[4];
    b[0] = skyMins[0][face];
    b[1] = skyMins[1][face];
    b[2] = skyMaxs[0][face];
    b[3] = skyMaxs[1][face];
    return b;
}

void ClipSkyPolygon(int n, const float* verts, int stage)
{
    // The arrays need a spare entry for the repeated first vertex, and a cut can add vertices to a
    // piece.
    if (n > MAX_CLIP_VERTS - 2)
        Sys_FatalError("ClipSkyPolygon: nump > MAX_CLIP_VERTS - 2");
    // Past the last plane, the piece is ready to be assigned to a single side.
    if (stage == 6) {
        AddSkyPolygon(n, verts);
        return;
    }
    enum { FRONT, BACK, ON };
    constexpr float EPSILON = 0.1f;
    int sides[MAX_CLIP_VERTS];
    float dists[MAX_CLIP_VERTS];
    bool front = false, back = false;
    for (int i = 0; i < n; i++) {
        float d = Vec_Dot(verts + i * 3, SKY_CLIP[stage]);
        dists[i] = d;
        if (d > EPSILON) {
            front = true;
            sides[i] = FRONT;
        } else if (d < EPSILON) {
            back = true;
            sides[i] = BACK;
        } else {
            sides[i] = ON;
        }
    }
    if (!front || !back) {
        ClipSkyPolygon(n, verts, stage + 1);
        return;
    }
    // Repeats the first entry, so the last edge can read i + 1 like the others.
    sides[n] = sides[0];
    dists[n] = dists[0];
    float parts[2][MAX_CLIP_VERTS * 3];
    int count[2] = {0, 0};
    auto add = [&](int part, const float* v) {
        if (count[part] < MAX_CLIP_VERTS)
            Vec_Copy(v, parts[part] + 3 * count[part]++);
    };
    for (int i = 0; i < n; i++) {
        const float* v = verts + i * 3;
        const float* next = verts + ((i + 1) % n) * 3;
        if (sides[i] != BACK)
            add(0, v);
        if (sides[i] != FRONT)
            add(1, v);
        if (sides[i] == ON || sides[i + 1] == ON || sides[i + 1] == sides[i])
            continue;
        float frac = dists[i] / (dists[i] - dists[i + 1]);
        Vec3 cross;
        for (int k = 0; k < 3; k++)
            cross[k] = v[k] + frac * (next[k] - v[k]);
        add(0, cross);
        add(1, cross);
    }
    // Both pieces go on through the remaining planes, so one polygon can widen the bounds of
    // several sides.
    ClipSkyPolygon(count[0], parts[0], stage + 1);
    ClipSkyPolygon(count[1], parts[1], stage + 1);
}

void R_DrawSkyBoxFaces()
{
    if (r_oldsky.value || !r_skyName[0])
        return;
    for (int i = 0; i < 6; i++) {
        // Skips a side that no polygon touched, or one whose visible part has no area.
        if (skyMins[0][i] >= skyMaxs[0][i] || skyMins[1][i] >= skyMaxs[1][i])
            continue;
        GL_BindTexnum(SKYBOX_TEXNUM + SKY_TEXTURE_OF_SIDE[i]);
        ks_gl.glBegin(GL_QUADS);
        // The corners run around the rectangle; GL_QUADS would draw a crossed shape in another
        // order.
        SkyBoxVertex(skyMins[0][i], skyMins[1][i], i);
        SkyBoxVertex(skyMins[0][i], skyMaxs[1][i], i);
        SkyBoxVertex(skyMaxs[0][i], skyMaxs[1][i], i);
        SkyBoxVertex(skyMaxs[0][i], skyMins[1][i], i);
        ks_gl.glEnd();
    }
}

// The name becomes part of a path under gfx/env/, so absolute paths, drive colons and ".." are
// refused. At most 63 characters fit beside the terminator.
bool R_SkyNameAllowed(const char* name)
{
    if (strlen(name) >= sizeof r_skyName)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    return !strstr(name, "..") && !strchr(name, ':');
}

void R_LoadSkyBoxFaces(const char* name)
{
    if (!name) {
        if (developer.value)
            Con_Printf("Null skybox\n");
        return;
    }
    if (!name[0]) {
        r_skyName[0] = 0;
        if (developer.value)
            Con_Printf("skybox set to \"%s\"\n", r_skyName);
        Cvar_SetValue("r_oldsky", 1);
        return;
    }
    if (!R_SkyNameAllowed(name)) {
        Con_Printf("Bad sky name \"%s\"\n", name);
        return;
    }
    // The faces are already loaded, so switching the box back on is enough.
    if (!strcmp(name, r_skyName)) {
        Cvar_SetValue("r_oldsky", 0);
        return;
    }
    for (int i = 0; i < 6; i++) {
        char path[MAX_OSPATH];
        if (snprintf(path, sizeof path, "gfx/env/%s%s.tga", name, SKY_SUFFIX[i]) >= int(sizeof path))
            return;
        GL_BindTexnum(SKYBOX_TEXNUM + i);
        FILE* f = nullptr;
        int length = COM_FOpenFile(path, &f);
        if (length < 0 || !f) {
            Con_Printf("Couldn't load %s\n", path);
            Cvar_SetValue("r_oldsky", r_skyName[0] ? 0 : 1);
            return;
        }
        int w, h;
        // The reader closes the file and hands over a malloc'd image, which is freed here after
        // the upload.
        uint8_t* image = Texture_LoadTGA(f, length, &w, &h);
        // Indexed by image, not by cube side; SkyBoxVertex maps the side first.
        skyWidth[i] = w;
        skyHeight[i] = h;
        R_UploadLinearRGBA(SKYBOX_TEXNUM + i, gl_solid_format, w, h, image);
        free(image);
    }
    // The name changes only after all six images are loaded, so a failed load leaves the old name
    // standing.
    COM_CopyBounded(r_skyName, name, sizeof r_skyName);
    if (developer.value)
        Con_Printf("skybox set to \"%s\"\n", r_skyName);
    Cvar_SetValue("r_oldsky", r_skyName[0] ? 0 : 1);
}

void R_SkyBox_f()
{
    if (Cmd_Argc() == 1)
        Con_Printf("\"sky\" is \"%s\"\n", r_skyName);
    else if (Cmd_Argc() == 2)
        R_LoadSkyBoxFaces(Cmd_Argv(1));
    else
        Con_Printf("usage: sky <skyname>\n");
}

void R_ApplyWorldspawnKeys()
{
    // Back to the defaults first, so a map without these keys doesn't inherit the last map's sky
    // or fog.
    Cvar_SetValue("r_oldsky", 1);
    const GLFogForm& fog = R_Fog();
    fog.worldspawn(nullptr);
    const Model* world = cl.worldmodel;
    if (!world || !world->entities)
        return;
    const char* data = COM_Parse(world->entities);
    if (!data || com_token[0] != '{')
        return;
    for (;;) {
        data = COM_Parse(data);
        // Stops at the first closing brace, so only the first entity is read.
        if (!data || com_token[0] == '}')
            return;
        char key[128];
        // Drops one leading underscore, so "_sky" works like "sky".
        const char* k = com_token[0] == '_' ? com_token + 1 : com_token;
        COM_CopyBounded(key, k, sizeof key);
        for (size_t n = strlen(key); n > 0 && key[n - 1] == ' ';)
            key[--n] = 0;
        // Overwrites com_token, which is why the key was copied beforehand.
        data = COM_Parse(data);
        if (!data)
            return;
        if (!strcmp(key, "sky") && com_token[0]) {
            char value[COM_TOKEN_SIZE];
            COM_CopyBounded(value, com_token, sizeof value);
            R_LoadSkyBoxFaces(value);
        } else if (!strcmp(key, "fog") && com_token[0]) {
            fog.worldspawn(com_token);
        }
    }
}

// ---- TGA ----

uint8_t* Texture_LoadTGA(FILE* f, int length, int* width, int* height)
{
    // A length of zero or less leaves nothing to read, so the header check fails and reports a
    // truncated file.
    size_t remaining = length > 0 ? size_t(length) : 0;
    uint8_t header[18];
    if (!ReadChecked(f, header, sizeof header, &remaining))
        TruncatedTGA(f, nullptr);
    int idLength = header[0], mapType = header[1], type = header[2];
    // Sizes are 16-bit with the low byte first: bytes 0 and 2 give 512.
    int w = header[12] | header[13] << 8, h = header[14] | header[15] << 8, bits = header[16];
    if (type != 2 && type != 10) {
        fclose(f);
        Sys_FatalError("LoadTGA: Only type 2 and 10 targa RGB images supported\n");
    }
    if (mapType != 0 || (bits != 32 && bits != 24)) {
        fclose(f);
        Sys_FatalError("Texture_LoadTGA: Only 32 or 24 bit images supported (no colormaps)\n");
    }
    // Checked before the sizes are multiplied and memory is allocated.
    if (w <= 0 || h <= 0 || w > MAX_TGA_SIDE || h > MAX_TGA_SIDE) {
        fclose(f);
        Sys_FatalError("Texture_LoadTGA: bad image size %dx%d\n", w, h);
    }
    uint8_t skip[256];
    // The length comes from one byte, so it can't exceed 255 and fits the buffer.
    if (!ReadChecked(f, skip, size_t(idLength), &remaining))
        TruncatedTGA(f, nullptr);
    const size_t bpp = size_t(bits / 8);
    const size_t pixels = size_t(w) * size_t(h);
    auto* image = static_cast<uint8_t*>(malloc(pixels * 4));
    if (!image) {
        fclose(f);
        Sys_FatalError("Texture_LoadTGA: out of memory\n");
    }
    // Pixels arrive bottom row first; the image is stored top row first.
    auto store = [&](size_t index, const uint8_t* bgra) {
        // In an image 4 wide and 2 high, index 5 is the second pixel of the upper row, so it goes
        // to row 0, column 1.
        size_t row = size_t(h) - 1 - index / size_t(w), col = index % size_t(w);
        uint8_t* d = image + (row * size_t(w) + col) * 4;
        // The file holds blue first and the result is RGBA. Images of 24 bits get full alpha.
        d[0] = bgra[2];
        d[1] = bgra[1];
        d[2] = bgra[0];
        d[3] = bpp == 4 ? bgra[3] : 255;
    };
    uint8_t px[4];
    if (type == 2) {
        for (size_t i = 0; i < pixels; i++) {
            if (!ReadChecked(f, px, bpp, &remaining))
                TruncatedTGA(f, image);
            store(i, px);
        }
    } else {
        size_t i = 0;
        while (i < pixels) {
            uint8_t packet;
            if (!ReadChecked(f, &packet, 1, &remaining))
                TruncatedTGA(f, image);
            // The low seven bits hold the count less one and the top bit marks a run: 0x83 repeats
            // one pixel four times, and 0x03 is followed by four separate pixels.
            size_t count = size_t(packet & 0x7F) + 1;
            if (packet & 0x80) {
                if (!ReadChecked(f, px, bpp, &remaining))
                    TruncatedTGA(f, image);
                // The test on i cuts off a packet that would run past the last pixel. A packet may
                // cross rows, as i counts through the whole image.
                for (size_t k = 0; k < count && i < pixels; k++)
                    store(i++, px);
            } else {
                for (size_t k = 0; k < count && i < pixels; k++) {
                    if (!ReadChecked(f, px, bpp, &remaining))
                        TruncatedTGA(f, image);
                    store(i++, px);
                }
            }
        }
    }
    fclose(f);
    *width = w;
    *height = h;
    return image;
}
