// Alias models: cull against the view, build the model-to-screen transform, light and
// project the pose, clip triangles that cross the view or the near plane, then hand the
// screen triangles to the polyset rasteriser.
#include "render_soft/r_alias.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "client/view.h"
#include "core/anorms.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/sys.h"
#include "render_soft/r_main.h"
#include "render_soft/r_numeric.h"

// Draws the model of r_aliasEntity, which must be set together with r_modelOrigin before any call.
// R_AliasCullModel runs first: it tests the frame's bounding box and leaves in trivial_accept
// whether clipping can be skipped. The draw calls then load the model, skin, transform, light and
// pose into the file's shared variables, in that order where one depends on another. Vertices are
// projected either straight to one batch of triangles or with clip flags, triangle by triangle,
// and go to the rasteriser through d_polyset.
ClientEntity* r_aliasEntity;
// The viewer's position relative to the model; BuildTransform subtracts it.
Vec3 r_modelOrigin;

namespace {

constexpr float TWO_31 = 2147483648.0f;
constexpr int CLIP_VERTS = 16;  // 3 + one per plane, with room for rounding

// Takes a pose's raw coordinates to view space: x right, y down, z forward. For unclipped drawing
// the projection scales are multiplied in as well.
float aliasTransform[3][4];
Vec3 aliasForward, aliasRight, aliasUp;
// Both are in colour-map units where a smaller light value is brighter.
int32_t ambientLight, shadeLight;
Vec3 lightVector;
// Read only by ProjectVertex; the scaled transform of the unclipped path has its 2^31 built in.
float ziScale;
bool viewModel;

int largestVertexCount;
AliasBlendVertex* blendVerts;
Vec3* blendViewVerts;
AliasProjectedVertex* blendProjected;
int blendCapacity;

// The pose of the current frame (plain path) or the blend (lerped path).
const TriVertex* poseVerts;
const AliasBlendVertex* blended;

// Refreshed by LoadCurrentModel on each cull and draw, and meaningful only for the current entity.
SoftAliasHeader* header;
SoftAliasModelDesc* desc;

// Applies b first, then a. The missing fourth row counts as 0 0 0 1, so a's translation enters
// column 3 only. out must not be a or b, since it is written while they are still read.
void ConcatTransforms(const float a[3][4], const float b[3][4], float out[3][4])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + (j == 3 ? a[i][3] : 0);
}

void TransformVector(const Vec3 in, Vec3 out)
{
    for (int i = 0; i < 3; i++)
        out[i] = Vec_Dot(in, aliasTransform[i]) + aliasTransform[i][3];
}

// The edges are inclusive: a point exactly on an edge gets no flag.
int ClipFlags(int u, int v)
{
    const SoftwareViewExtents& e = r_refdef.extents;
    int f = 0;
    if (u < e.aliasRect.x)
        f |= ALIAS_LEFT_CLIP;
    if (v < e.aliasRect.y)
        f |= ALIAS_TOP_CLIP;
    if (u > e.aliasRectRight)
        f |= ALIAS_RIGHT_CLIP;
    if (v > e.aliasRectBottom)
        f |= ALIAS_BOTTOM_CLIP;
    return f;
}

// Time-picked member of a group: intervals are cumulative and positive (checked at load).
int GroupMember(const float* intervals, int count, double time, bool floorTime)
{
    // For ends {0.1, 0.2, 0.3} and time 0.75, two whole cycles are removed, the target is 0.15 and
    // member 1 is chosen. floor and trunc differ only for negative times, where trunc leaves a
    // negative target and so picks member 0.
    const double full = intervals[count - 1];
    const double q = time / full;
    const double target = time - (floorTime ? std::floor(q) : std::trunc(q)) * full;
    int i = 0;
    while (i < count - 1 && intervals[i] <= target)
        i++;
    return i;
}

// A negative dot product means the normal faces the light, and adding it lowers the value, which
// brightens. With ambient 10240, shade 6400 and c = -0.5 the result is 7040. The remainder keeps
// the index inside the normal table.
int32_t VertexLight(int normal)
{
    int32_t light = ambientLight;
    const float c = Vec_Dot(AliasNormalTable[normal % NUM_ALIAS_NORMALS], lightVector);
    if (c < 0) {
        light += ftoi_trunc(float(shadeLight) * c);
        light = std::max(light, 0);
    }
    return light;
}

// Lights both poses' normals and weights each result, so no blended normal has to be made. At
// blend 1 the previous pose adds nothing and the result matches VertexLight.
int32_t BlendedLight(const AliasBlendVertex& b)
{
    int32_t light = ambientLight;
    const float cc = Vec_Dot(AliasNormalTable[b.currentNormal % NUM_ALIAS_NORMALS], lightVector) * b.blend;
    if (cc < 0) {
        light += ftoi_trunc(float(shadeLight) * cc);
        light = std::max(light, 0);
    }
    const float cp = Vec_Dot(AliasNormalTable[b.previousNormal % NUM_ALIAS_NORMALS], lightVector) * (1 - b.blend);
    if (cp < 0) {
        light += ftoi_trunc(float(shadeLight) * cp);
        light = std::max(light, 0);
    }
    return light;
}

void VertexPosition(int i, Vec3 out)
{
    if (blended) {
        out[0] = blended[i].x;
        out[1] = blended[i].y;
        out[2] = blended[i].z;
    } else {
        for (int k = 0; k < 3; k++)
            out[k] = float(poseVerts[i].v[k]);
    }
}

// Clears the whole vertex first, so it must run before projection and before clip flags are added.
void FinalVertex(int i, const AliasStVert& st, AliasProjectedVertex& fv)
{
    fv = AliasProjectedVertex{};
    fv.s = st.s;
    fv.t = st.t;
    fv.flags = st.onSeam ? ALIAS_ONSEAM : 0;
    fv.light = blended ? BlendedLight(blended[i]) : VertexLight(poseVerts[i].lightNormalIndex);
}

// Needs a nonzero depth; callers pass only points on or beyond the near plane. The transform has
// already turned y downwards, so v needs no sign change.
void ProjectVertex(AliasProjectedVertex& fv, const Vec3 view)
{
    const float zi = 1.0f / view[2];
    fv.zi = ftoi_trunc(zi * ziScale);
    fv.u = ftoi_trunc(view[0] * r_frame.xScale * zi + r_frame.xCenter);
    fv.v = ftoi_trunc(view[1] * r_frame.yScale * zi + r_frame.yCenter);
}

using Clipper = void (*)(const AliasProjectedVertex& a, const Vec3 va, const AliasProjectedVertex& b, const Vec3 vb,
                         AliasProjectedVertex& out);

// The difference is taken in 64 bits because two 32-bit values can lie further apart than 32 bits
// can hold.
int32_t Lerp(int32_t a, int32_t b, float scale) { return ftoi_trunc(float(a) + float(int64_t(b) - a) * scale); }
int32_t LerpRound(int32_t a, int32_t b, float scale)
{
    return ftoi_trunc(float(a) + float(int64_t(b) - a) * scale + 0.5f);
}

void ClipNear(const AliasProjectedVertex& p0, const Vec3 v0, const AliasProjectedVertex& p1, const Vec3 v1,
              AliasProjectedVertex& out)
{
    // Ordering the ends by v, not by argument, cuts an edge shared by two triangles with the same
    // arithmetic in both, whichever way each walks it, as long as the two v differ.
    const bool first = p0.v >= p1.v;
    const AliasProjectedVertex &a = first ? p0 : p1, &b = first ? p1 : p0;
    const float* va = first ? v0 : v1;
    const float* vb = first ? v1 : v0;
    // Just one end is nearer than the plane, so the depths differ and the divisor is not zero.
    const float scale = (ALIAS_Z_CLIP_PLANE - va[2]) / (vb[2] - va[2]);
    Vec3 view = {va[0] + (vb[0] - va[0]) * scale, va[1] + (vb[1] - va[1]) * scale, ALIAS_Z_CLIP_PLANE};
    out = AliasProjectedVertex{};
    out.s = Lerp(a.s, b.s, scale);
    out.t = Lerp(a.t, b.t, scale);
    out.light = Lerp(a.light, b.light, scale);
    ProjectVertex(out, view);
}

// Field 0 cuts along u and 1 along v; Edge is 0 left, 1 right, 2 top, 3 bottom. It works purely on
// projected values, so the view positions are ignored.
template <int Field, int Edge>
void ClipEdge(const AliasProjectedVertex& p0, const Vec3, const AliasProjectedVertex& p1, const Vec3,
              AliasProjectedVertex& out)
{
    const SoftwareViewExtents& e = r_refdef.extents;
    const int edge = Edge == 0 ? e.aliasRect.x : Edge == 1 ? e.aliasRectRight : Edge == 2 ? e.aliasRect.y
                                                                                          : e.aliasRectBottom;
    const bool first = p0.v < p1.v;
    const AliasProjectedVertex &a = first ? p0 : p1, &b = first ? p1 : p0;
    const int32_t as = Field == 0 ? a.u : a.v, bs = Field == 0 ? b.u : b.v;
    // One end is beyond the edge and the other is not, so the divisor is not zero. From u = -10 to
    // 30 with the edge at 0 the scale is 0.25, and light 1000 to 2000 becomes 1250.
    const float scale = float(int64_t(edge) - as) / float(int64_t(bs) - as);
    out = AliasProjectedVertex{};
    out.u = LerpRound(a.u, b.u, scale);
    out.v = LerpRound(a.v, b.v, scale);
    out.s = LerpRound(a.s, b.s, scale);
    out.t = LerpRound(a.t, b.t, scale);
    out.light = LerpRound(a.light, b.light, scale);
    out.zi = LerpRound(a.zi, b.zi, scale);
}

// Cuts a polygon against one boundary by walking its edges from j to i: a crossing adds a cut
// point, and an inside end is kept. A triangle with one corner outside becomes four points, with
// two outside it stays at three, and with all outside the result is 0.
int ClipPolygon(const AliasProjectedVertex* in, const Vec3* inView, AliasProjectedVertex* out, int flag, int count,
                Clipper clip)
{
    int k = 0;
    for (int i = 0, j = count - 1; i < count && k < CLIP_VERTS; j = i, i++) {
        const int oldFlags = in[j].flags & flag, flags = in[i].flags & flag;
        if (flags && oldFlags)
            continue;
        if (oldFlags ^ flags) {
            clip(in[j], inView ? inView[j] : nullptr, in[i], inView ? inView[i] : nullptr, out[k]);
            // The cut point needs flags of its own: after the near-plane cut it has a screen
            // position for the first time and may lie outside the view rectangle.
            out[k].flags = ClipFlags(out[k].u, out[k].v);
            if (++k == CLIP_VERTS)
                break;
        }
        if (!flags)
            out[k++] = in[i];
    }
    return k;
}

// Five points give triangles 0-1-2, 0-2-3 and 0-3-4; fewer than three give none. d_polyset is left
// pointing at the local tri, so whoever draws next must set triangles again.
void DrawFan(AliasProjectedVertex* verts, int count, int facesFront)
{
    AliasTriangle tri{facesFront, {0, 0, 0}};
    d_polyset.verts = verts;
    d_polyset.triangles = &tri;
    d_polyset.numTriangles = 1;
    for (int i = 1; i < count - 1; i++) {
        tri.vertIndex[1] = i;
        tri.vertIndex[2] = i + 1;
        D_PolysetDrawTriangles();
    }
}

void ClipAndDrawTriangle(const AliasTriangle& tri, const AliasProjectedVertex* verts, const Vec3* view)
{
    AliasProjectedVertex fv[2][CLIP_VERTS];
    Vec3 av[3];
    for (int i = 0; i < 3; i++) {
        fv[0][i] = verts[tri.vertIndex[i]];
        Vec_Copy(view[tri.vertIndex[i]], av[i]);
        // On back-facing triangles, seam corners move half a skin across. This has to come before
        // clipping, which mixes the s values of neighbouring corners.
        if (!tri.facesFront && (fv[0][i].flags & ALIAS_ONSEAM))
            fv[0][i].s = wrap_add(fv[0][i].s, d_polyset.seamFixup);
    }
    int k = 3, pingpong = 0;
    auto anyFlags = [&] {
        int f = 0;
        for (int i = 0; i < k; i++)
            f |= fv[pingpong][i].flags;
        return f;
    };
    int flags = anyFlags();
    // The near plane goes first because corners behind it have no screen position yet, so the four
    // edges cannot be tested against them.
    if (flags & ALIAS_Z_CLIP) {
        k = ClipPolygon(fv[0], av, fv[1], ALIAS_Z_CLIP, 3, ClipNear);
        if (k == 0)
            return;
        pingpong = 1;
        flags = anyFlags();
    }
    const struct {
        int bit;
        Clipper clip;
    } edges[4] = {{ALIAS_LEFT_CLIP, ClipEdge<0, 0>},
                  {ALIAS_RIGHT_CLIP, ClipEdge<0, 1>},
                  {ALIAS_BOTTOM_CLIP, ClipEdge<1, 3>},
                  {ALIAS_TOP_CLIP, ClipEdge<1, 2>}};
    // Each cut reads one of the two arrays and writes the other, and pingpong names the one
    // holding the current polygon.
    for (const auto& e : edges) {
        if (!(flags & e.bit))
            continue;
        k = ClipPolygon(fv[pingpong], nullptr, fv[pingpong ^ 1], e.bit, k, e.clip);
        if (k == 0)
            return;
        pingpong ^= 1;
    }
    const SoftwareViewExtents& ext = r_refdef.extents;
    // Rounding in the cuts can leave a point slightly outside, so all are forced into the
    // rectangle. The flags are cleared because the seam shift is already in s.
    for (int i = 0; i < k; i++) {
        AliasProjectedVertex& v = fv[pingpong][i];
        v.u = std::clamp(v.u, ext.aliasRect.x, ext.aliasRectRight);
        v.v = std::clamp(v.v, ext.aliasRect.y, ext.aliasRectBottom);
        v.flags = 0;
    }
    DrawFan(fv[pingpong], k, tri.facesFront);
}

void ProjectClipped(AliasProjectedVertex* fv, Vec3* view)
{
    const auto* st = SoftAlias_At<AliasStVert>(header, header->stVertsOffset);
    const auto* tris = SoftAlias_At<AliasTriangle>(header, header->trianglesOffset);
    for (int i = 0; i < desc->numVerts; i++) {
        Vec3 p;
        VertexPosition(i, p);
        TransformVector(p, view[i]);
        FinalVertex(i, st[i], fv[i]);
        // Such a vertex stays unprojected with u and v at 0, and carries no edge flags that could
        // wrongly reject its triangle.
        if (view[i][2] < ALIAS_Z_CLIP_PLANE) {
            fv[i].flags |= ALIAS_Z_CLIP;
        } else {
            ProjectVertex(fv[i], view[i]);
            fv[i].flags |= ClipFlags(fv[i].u, fv[i].v);
        }
    }
    // Leaves out the seam flag, so a triangle merely touching the seam is not sent to the clipper.
    constexpr int mask = ALIAS_XY_CLIP_MASK | ALIAS_Z_CLIP;
    for (int i = 0; i < desc->numTris; i++) {
        const AliasTriangle& tri = tris[i];
        const int f0 = fv[tri.vertIndex[0]].flags, f1 = fv[tri.vertIndex[1]].flags, f2 = fv[tri.vertIndex[2]].flags;
        // A flag common to all three corners puts the triangle wholly beyond one boundary.
        if (f0 & f1 & f2 & mask)
            continue;
        if (!((f0 | f1 | f2) & mask)) {
            d_polyset.verts = fv;
            d_polyset.triangles = &tri;
            d_polyset.numTriangles = 1;
            D_PolysetDrawTriangles();
        } else {
            ClipAndDrawTriangle(tri, fv, view);
        }
    }
}

// Works only with the scaled transform and a model accepted as wholly in view, since nothing here
// tests depth or edges.
void ProjectUnclipped(AliasProjectedVertex* fv)
{
    const auto* st = SoftAlias_At<AliasStVert>(header, header->stVertsOffset);
    for (int i = 0; i < desc->numVerts; i++) {
        Vec3 p;
        VertexPosition(i, p);
        FinalVertex(i, st[i], fv[i]);
        // The depth row was divided by 2^31, so this is 2^31 / z: z = 64 gives 33554432. The u and
        // v rows carry the same divisor, which cancels in the products below.
        const float zi = 1.0f / (Vec_Dot(p, aliasTransform[2]) + aliasTransform[2][3]);
        fv[i].zi = ftoi_trunc(zi);
        fv[i].u = ftoi_trunc((Vec_Dot(p, aliasTransform[0]) + aliasTransform[0][3]) * zi + r_frame.xCenter);
        fv[i].v = ftoi_trunc((Vec_Dot(p, aliasTransform[1]) + aliasTransform[1][3]) * zi + r_frame.yCenter);
    }
    if (d_polyset.drawType)
        D_PolysetPlotVertices(fv, desc->numVerts);
    d_polyset.verts = fv;
    d_polyset.triangles = SoftAlias_At<AliasTriangle>(header, header->trianglesOffset);
    d_polyset.numTriangles = desc->numTris;
    D_PolysetDrawTriangles();
}

// Must succeed before anything reads header or desc.
bool LoadCurrentModel()
{
    header = Mod_SoftExtradata(r_aliasEntity->model);
    if (!header)
        return false;
    desc = SoftAlias_Model(header);
    return true;
}

void BuildTransform(bool scaled)
{
    const ClientEntity* e = r_aliasEntity;
    Vec3 angles = {-e->angles[0], e->angles[1], e->angles[2]};
    Vec_AnglesToAxes(angles, aliasForward, aliasRight, aliasUp);
    float model[3][4] = {};
    // First step: stored coordinates become model units by scale and offset.
    for (int i = 0; i < 3; i++) {
        model[i][i] = desc->scale[i];
        model[i][3] = desc->scaleOrigin[i];
    }
    float rotation[3][4];
    // The columns are forward, left and up, hence the minus on right, because model y points left.
    for (int i = 0; i < 3; i++) {
        rotation[i][0] = aliasForward[i];
        rotation[i][1] = -aliasRight[i];
        rotation[i][2] = aliasUp[i];
        rotation[i][3] = -r_modelOrigin[i];
    }
    float rotated[3][4];
    ConcatTransforms(rotation, model, rotated);
    float view[3][4] = {};
    for (int i = 0; i < 3; i++) {
        view[0][i] = r_frame.right[i];
        // Up is negated so that screen rows grow downwards.
        view[1][i] = -r_frame.up[i];
        view[2][i] = r_frame.forward[i];
    }
    ConcatTransforms(view, rotated, aliasTransform);
    if (scaled) {
        for (int i = 0; i < 4; i++) {
            aliasTransform[0][i] *= r_frame.xScale / TWO_31;
            aliasTransform[1][i] *= r_frame.yScale / TWO_31;
            aliasTransform[2][i] *= 1.0f / TWO_31;
        }
    }
}

// Must follow BuildTransform, whose axes turn the light into model space; the normals then need no
// rotation.
void SetupLighting(const AliasLighting& l)
{
    // Brightness is inverted here: ambient 95 gives (255 - 95) * 64 = 10240. An ambient of 255 or
    // more would reach zero or below, and is held at 5.
    ambientLight = std::max(l.ambient, 5);
    ambientLight = (255 - ambientLight) * 64;
    ambientLight = std::max(ambientLight, 5);
    shadeLight = std::max(l.shade, 0) * 64;
    lightVector[0] = Vec_Dot(l.direction, aliasForward);
    lightVector[1] = -Vec_Dot(l.direction, aliasRight);
    lightVector[2] = Vec_Dot(l.direction, aliasUp);
}

void SetupSkin()
{
    int skin = r_aliasEntity->skinnum;
    if (skin < 0 || skin >= desc->numSkins) {
        Con_DevPrintf("R_AliasSetupSkin: no such skin # %d\n", skin);
        skin = 0;
    }
    const SoftSkinDesc* sd = SoftAlias_At<SoftSkinDesc>(header, header->skinDescOffset) + skin;
    // For type 1 the skin offset leads to a group, whose member descriptions follow its header
    // directly. The member is chosen by time, shifted by the entity's syncbase.
    if (sd->type == 1) {
        auto* group = SoftAlias_At<SoftSkinGroup>(header, sd->skin);
        const float* intervals = SoftAlias_At<float>(header, group->intervalsOffset);
        const double t = cl.time + r_aliasEntity->syncbase;
        sd = reinterpret_cast<const SoftSkinDesc*>(group + 1) + GroupMember(intervals, group->numSkins, t, true);
    }
    d_polyset.skin = SoftAlias_At<uint8_t>(header, sd->skin);
    d_polyset.skinWidth = desc->skinWidth;
    d_polyset.skinHeight = desc->skinHeight;
    // Half the skin width in 16.16: a width of 296 gives 148 << 16 = 9699328.
    d_polyset.seamFixup = int32_t(uint32_t(desc->skinWidth >> 1) << 16);
}

// The message is used as a format and must take exactly one integer. Frame 0 replaces a bad
// number.
int CheckedFrame(const char* message)
{
    int frame = r_aliasEntity->frame;
    if (frame < 0 || frame >= desc->numFrames) {
        Con_DevPrintf(message, frame);
        frame = 0;
    }
    return frame;
}

void SetupFrame()
{
    const AliasFrameSlot& slot = SoftAlias_Frames(header)[CheckedFrame("R_AliasSetupFrame: no such frame %d\n")];
    // A lerped draw leaves this set, and VertexPosition and FinalVertex would then read the old
    // blend instead of poseVerts.
    blended = nullptr;
    if (slot.type == 0) {
        poseVerts = SoftAlias_At<TriVertex>(header, slot.frame);
        return;
    }
    auto* group = SoftAlias_At<SoftFrameGroup>(header, slot.frame);
    const float* intervals = SoftAlias_At<float>(header, group->intervalsOffset);
    const int i = GroupMember(intervals, group->numFrames, cl.time + r_aliasEntity->syncbase, false);
    poseVerts = SoftAlias_At<TriVertex>(header, reinterpret_cast<SoftGroupFrame*>(group + 1)[i].frame);
}

// A single-pose slot ignores the pose number; in a group it is clamped to the members.
const TriVertex* PoseOf(const AliasFrameSlot& slot, int pose)
{
    if (slot.type == 0)
        return SoftAlias_At<TriVertex>(header, slot.frame);
    auto* group = SoftAlias_At<SoftFrameGroup>(header, slot.frame);
    pose = std::clamp(pose, 0, group->numFrames - 1);
    return SoftAlias_At<TriVertex>(header, reinterpret_cast<SoftGroupFrame*>(group + 1)[pose].frame);
}

// Pose numbers mean members inside a group but frame numbers for single frames. Whenever that
// meaning changes, both are set to -1, which makes R_AliasBlendWeight start afresh.
void SetupFrameNX()
{
    ClientEntity* e = r_aliasEntity;
    const int f = CheckedFrame("R_AliasSetupFrameNX: no such frame %d\n");
    AliasFrameSlot* frames = SoftAlias_Frames(header);
    const AliasFrameSlot& slot = frames[f];
    EntityBlend& b = e->blend;
    int pose;
    float interval;
    int count;
    if (slot.type == 1) {
        auto* group = SoftAlias_At<SoftFrameGroup>(header, slot.frame);
        const float* intervals = SoftAlias_At<float>(header, group->intervalsOffset);
        pose = GroupMember(intervals, group->numFrames, cl.time + e->syncbase, false);
        // Intervals are cumulative, so the last one over the count is the mean time per member:
        // 0.6 over 6 gives 0.1.
        interval = intervals[group->numFrames - 1] / float(group->numFrames);
        count = group->numFrames;
        if (b.lastFrame != f) {
            b.lastFrame = f;
            b.prevPose = b.currPose = -1;
        }
    } else {
        // The last frame was a group, so its stored member numbers must not be taken for frame
        // numbers.
        if (b.lastFrame >= 0 && b.lastFrame < desc->numFrames && frames[b.lastFrame].type == 1) {
            b.lastFrame = f;
            b.prevPose = b.currPose = -1;
        }
        b.lastFrame = f;
        pose = f;
        interval = 0.1f;
        count = desc->numFrames;
    }
    const float weight = R_AliasBlendWeight(e, pose, interval, viewModel, cl.paused != 0, cl.time);
    // The stored poses live in the entity and can exceed the count of what it shows now, so they
    // are limited before indexing.
    const int prev = std::clamp(b.prevPose, 0, count - 1), curr = std::clamp(b.currPose, 0, count - 1);
    const TriVertex* pv = slot.type == 1 ? PoseOf(slot, prev) : PoseOf(frames[prev], 0);
    const TriVertex* cv = slot.type == 1 ? PoseOf(slot, curr) : PoseOf(frames[curr], 0);
    for (int i = 0; i < desc->numVerts && i < blendCapacity; i++) {
        AliasBlendVertex& o = blendVerts[i];
        // With weight 0.25, 100 in the previous pose and 120 in the current one give 105.
        o.x = weight * float(cv[i].v[0]) + (1 - weight) * float(pv[i].v[0]);
        o.y = weight * float(cv[i].v[1]) + (1 - weight) * float(pv[i].v[1]);
        o.z = weight * float(cv[i].v[2]) + (1 - weight) * float(pv[i].v[2]);
        o.previousNormal = pv[i].lightNormalIndex;
        o.currentNormal = cv[i].lightNormalIndex;
        o.blend = weight;
    }
    blended = blendVerts;
}

bool BeginDraw(const AliasLighting& lighting, bool lerped)
{
    r_counters.aliasDrawn++;
    if (!LoadCurrentModel())
        return false;
    viewModel = r_aliasEntity == &cl.viewent;
    SetupSkin();
    // The scaled transform must be built exactly when ProjectUnclipped will run, so this condition
    // has to match the choice in R_AliasDrawModel.
    BuildTransform(!lerped && r_aliasEntity->trivial_accept != 0);
    SetupLighting(lighting);
    if (lerped)
        SetupFrameNX();
    else
        SetupFrame();
    if (!r_aliasEntity->colormap)
        Sys_FatalError("R_AliasDrawModel: !currententity->colormap");
    // The value 3 means both bits are set: wholly in view and beyond the transition distance.
    d_polyset.drawType = r_aliasEntity->trivial_accept == 3 ? 1 : 0;
    D_PolysetPatchColormap(r_aliasEntity->colormap);
    ziScale = viewModel ? TWO_31 * 3 : TWO_31;
    return true;
}

}  // namespace

// Returns the share of the current pose, from 0 to 1, and moves the entity's stored poses on. A
// new pose pushes the current one back to previous and starts at 0, so the picture first shows the
// old pose and then moves to the new one.
float R_AliasBlendWeight(ClientEntity* ent, int pose, float interval, bool isViewModel, bool paused, double now)
{
    EntityBlend& b = ent->blend;
    float weight = 0;
    // With no history, or with another model resting at pose 0, the new pose is taken at once
    // without blending.
    if (b.prevPose == -1 || b.currPose == -1 || (b.prevPose == 0 && b.currPose == 0 && !isViewModel)) {
        b.prevPose = b.currPose = pose;
        b.frameStartTime = float(now);
    } else if (pose == 0 && isViewModel) {
        b.prevPose = b.currPose = 0;
        b.frameStartTime = float(now);
    } else if (pose == b.currPose) {
        // At 0.04 seconds into a 0.1-second interval the weight is 0.4.
        weight = interval > 0 ? float((now - b.frameStartTime) / interval) : 1;
    } else {
        b.prevPose = b.currPose;
        b.currPose = pose;
        b.frameStartTime = float(now);
    }
    if (paused)
        weight = 1;
    return std::clamp(weight, 0.0f, 1.0f);
}

// Returns false when the model cannot be seen. Otherwise trivial_accept is 0 if clipping may be
// needed, 1 if the box is wholly in view, and 3 if it is also far away.
bool R_AliasCullModel()
{
    ClientEntity* e = r_aliasEntity;
    e->trivial_accept = 0;
    if (!LoadCurrentModel())
        return false;
    BuildTransform(false);
    int frame = e->frame;
    if (frame < 0 || frame >= desc->numFrames) {
        Con_DevPrintf("No such frame %d %s\n", frame, e->model->name);
        frame = 0;
    }
    const AliasFrameSlot& slot = SoftAlias_Frames(header)[frame];
    // The box is stored in the same raw coordinates as the vertices, so the same unscaled
    // transform serves both.
    const uint8_t* lo = slot.bboxMin.v;
    const uint8_t* hi = slot.bboxMax.v;
    Vec3 corners[8];
    // Which corners take the maximum on each axis; the edge list below follows this order.
    static constexpr bool maxX[8] = {0, 0, 0, 0, 1, 1, 1, 1}, maxY[8] = {0, 1, 1, 0, 1, 0, 0, 1},
                          maxZ[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    for (int i = 0; i < 8; i++) {
        const Vec3 base = {float(maxX[i] ? hi[0] : lo[0]), float(maxY[i] ? hi[1] : lo[1]),
                           float(maxZ[i] ? hi[2] : lo[2])};
        TransformVector(base, corners[i]);
    }
    static constexpr int boxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                            {6, 7}, {7, 4}, {0, 5}, {1, 4}, {2, 7}, {3, 6}};
    // Room for eight corners and one cut point on each of the twelve edges.
    Vec3 points[20];
    bool clipped[20] = {};
    int count = 8;
    bool anyZ = false, allZ = true;
    int minZ = 9999;
    for (int i = 0; i < 8; i++) {
        Vec_Copy(corners[i], points[i]);
        if (corners[i][2] < ALIAS_Z_CLIP_PLANE) {
            clipped[i] = anyZ = true;
        } else {
            minZ = std::min(minZ, ftoi_trunc(corners[i][2]));
            allZ = false;
        }
    }
    if (allZ)
        return false;
    if (anyZ) {
        // Corners behind the near plane cannot be projected, so the points where box edges cross
        // the plane stand in for them.
        for (const auto& edge : boxEdges) {
            const float* a = corners[edge[0]];
            const float* b = corners[edge[1]];
            if (clipped[edge[0]] == clipped[edge[1]])
                continue;
            const float frac = (ALIAS_Z_CLIP_PLANE - a[2]) / (b[2] - a[2]);
            points[count][0] = a[0] + (b[0] - a[0]) * frac;
            points[count][1] = a[1] + (b[1] - a[1]) * frac;
            points[count][2] = ALIAS_Z_CLIP_PLANE;
            count++;
        }
    }
    const SoftwareViewExtents& ext = r_refdef.extents;
    // anyClip gathers flags by OR and allClip by AND; a bit left in allClip means every tested
    // point is beyond that same edge.
    int anyClip = 0, allClip = ALIAS_XY_CLIP_MASK;
    for (int i = 0; i < count; i++) {
        if (clipped[i])
            continue;
        const float zi = 1.0f / points[i][2];
        const float u = points[i][0] * r_frame.xScale * zi + r_frame.xCenter;
        const float v = points[i][1] * r_frame.yScale * zi + r_frame.yCenter;
        int flags = 0;
        if (u < ext.fRectX)
            flags |= ALIAS_LEFT_CLIP;
        if (v < ext.fRectY)
            flags |= ALIAS_TOP_CLIP;
        if (u > ext.fRectRight)
            flags |= ALIAS_RIGHT_CLIP;
        if (v > ext.fRectBottom)
            flags |= ALIAS_BOTTOM_CLIP;
        anyClip |= flags;
        allClip &= flags;
    }
    if (allClip)
        return false;
    e->trivial_accept = (!anyClip && !anyZ) ? 1 : 0;
    if (e->trivial_accept && float(minZ) > r_frame.aliasTransition + desc->size * r_frame.resFinalTransition)
        e->trivial_accept |= 2;
    // The box covers the current frame only, and blended vertices may lie outside it, so the
    // clipped path is required.
    if (r_interpolate_animation.value != 0)
        e->trivial_accept = 0;
    return true;
}

void R_AliasDrawModel(const AliasLighting& lighting)
{
    if (!BeginDraw(lighting, false))
        return;
    static AliasProjectedVertex projected[MAX_ALIAS_VERTS_SOFT + 1];
    static Vec3 view[MAX_ALIAS_VERTS_SOFT];
    // The static arrays hold no more than this, so a larger model is not drawn.
    if (desc->numVerts > MAX_ALIAS_VERTS_SOFT)
        return;
    if (r_aliasEntity->trivial_accept)
        ProjectUnclipped(projected);
    else
        ProjectClipped(projected, view);
}

void R_AliasDrawModelLerped(const AliasLighting& lighting)
{
    // Cleared before BeginDraw, which derives the draw type from it; blended models use the
    // clipped path only.
    r_aliasEntity->trivial_accept = 0;
    if (!BeginDraw(lighting, true))
        return;
    // SetupFrameNX stops at the capacity, so a larger model has an incomplete blend and is
    // skipped.
    if (desc->numVerts > blendCapacity)
        return;
    ProjectClipped(blendProjected, blendViewVerts);
}

void R_NoteAliasVertexCount(int count) { largestVertexCount = std::max(largestVertexCount, count); }
int R_LargestAliasVertexCount() { return largestVertexCount; }

// Call after the vertex counts of the models have been noted, as the largest fixes the capacity.
// Old pointers are dropped without being freed.
void R_AllocAliasBuffers()
{
    blendCapacity = largestVertexCount;
    blendVerts = nullptr;
    blendViewVerts = nullptr;
    blendProjected = nullptr;
    if (blendCapacity <= 0)
        return;
    blendVerts = static_cast<AliasBlendVertex*>(Hunk_Alloc(int(sizeof(AliasBlendVertex)) * blendCapacity, "aliasblend"));
    blendViewVerts = static_cast<Vec3*>(Hunk_Alloc(int(sizeof(Vec3)) * blendCapacity, "aliasview"));
    // The 32 spare bytes leave room to round the address up to a multiple of 32: 0x1008 becomes
    // 0x1020.
    auto* raw = static_cast<uint8_t*>(Hunk_Alloc(int(sizeof(AliasProjectedVertex)) * (blendCapacity + 1) + 32, "aliasproj"));
    blendProjected = reinterpret_cast<AliasProjectedVertex*>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t(31));
    Con_DevPrintf("%i alias verts\n", blendCapacity);
}
