// Sprites: orientation, frustum clipping in world space, projection, edge scanning and the
// 8-pixel perspective span drawer with transparency (255) and a z test and write.
#include "render_soft/r_sprite.h"

#include <algorithm>
#include <cmath>

#include "client/client.h"
#include "client/view.h"
#include "core/console.h"
#include "core/sys.h"
#include "model/model.h"
#include "render_soft/d_init.h"
#include "render_soft/r_alias.h"
#include "render_soft/r_main.h"
#include "render_soft/r_numeric.h"

// Draws a sprite entity as a textured, depth-tested polygon. R_DrawSprite picks the frame and
// axes, R_SetupAndDrawSprite builds the quad, clips it against r_viewClip and projects it, and
// D_DrawSpritePolygon turns the result into gradients, row spans and pixels. The stages pass their
// data through r_sprite, grad and the clip buffers, so they must run in that order and one sprite
// at a time. The axes in r_sprite have to be final before clipping, because both the corners and
// the texture gradients come from them.
SpriteOrientation r_sprite;

namespace {

// Position and texture coordinates share one array so that a single loop interpolates them all at
// a clip plane; the first three floats also serve as a Vec3.
struct ClipVertex {
    float p[5];  // x, y, z, s, t
};
// Room for the wrap copy and for a clip that doubles the count before the limit check.
ClipVertex clipVerts[2][SPRITE_CLIP_LIMIT * 2 + 2];
// Index of the buffer holding the current polygon; each clip reads that one, writes the other and
// flips the index.
int clipCurrent;

// s/z, t/z and 1/z change linearly across the screen, so a step per column, a step per row and a
// value at pixel (0,0) describe each. The adjust and extent fields are 16.16 texture coordinates.
struct SpriteGradients {
    float sDivZStepU, tDivZStepU, sDivZStepV, tDivZStepV, ziStepU, ziStepV;
    float sDivZOrigin, tDivZOrigin, ziOrigin;
    int32_t sAdjust, tAdjust, sExtent, tExtent;
};
SpriteGradients grad;

void ToView(const Vec3 in, Vec3 out)
{
    out[0] = Vec_Dot(in, r_frame.right);
    out[1] = Vec_Dot(in, r_frame.up);
    out[2] = Vec_Dot(in, r_frame.forward);
}

// Keeps the part of the polygon on the plane's front side, walking each edge once and preserving
// vertex order. Returns the new vertex count, which can be 0.
int ClipSpriteFace(int count, const ClipPlane& plane)
{
    ClipVertex* in = clipVerts[clipCurrent];
    ClipVertex* out = clipVerts[clipCurrent ^ 1];
    clipCurrent ^= 1;
    float dists[SPRITE_CLIP_LIMIT + 1];
    for (int i = 0; i < count; i++)
        dists[i] = Vec_Dot(in[i].p, plane.normal) - plane.dist;
    // The first vertex is repeated at the end so the closing edge needs no special case.
    dists[count] = dists[0];
    in[count] = in[0];
    int n = 0;
    for (int i = 0; i < count; i++) {
        if (dists[i] >= 0)
            out[n++] = in[i];
        // A vertex exactly on the plane was already copied as inside, so its edges add no crossing
        // point and no duplicate arises.
        if (dists[i] == 0 || dists[i + 1] == 0 || (dists[i] > 0) == (dists[i + 1] > 0))
            continue;
        // Distances 3 and -1 give 0.75, so the new vertex lies three quarters of the way along the
        // edge.
        const float frac = dists[i] / (dists[i] - dists[i + 1]);
        for (int k = 0; k < 5; k++)
            out[n].p[k] = in[i].p[k] + frac * (in[i + 1].p[k] - in[i].p[k]);
        n++;
    }
    return n;
}

void CalculateGradients(const Vec3 modelOrigin)
{
    const SpriteFrame* f = r_sprite.frame;
    Vec3 normal, sAxis, tAxis, p;
    ToView(r_sprite.forward, normal);
    ToView(r_sprite.right, sAxis);
    ToView(r_sprite.up, tAxis);
    // Texture rows count downward while the sprite's up axis points up, so the axis is flipped.
    Vec_Scale(tAxis, -1, tAxis);
    // The facing test in R_SetupAndDrawSprite has already rejected a dot product of zero or more,
    // so this is finite and positive.
    const float dist = 1.0f / -Vec_Dot(modelOrigin, r_sprite.forward);
    grad.sDivZStepU = sAxis[0] * r_frame.xScaleInv;
    grad.tDivZStepU = tAxis[0] * r_frame.xScaleInv;
    grad.sDivZStepV = -sAxis[1] * r_frame.yScaleInv;
    grad.tDivZStepV = -tAxis[1] * r_frame.yScaleInv;
    grad.ziStepU = normal[0] * r_frame.xScaleInv * dist;
    grad.ziStepV = -normal[1] * r_frame.yScaleInv * dist;
    // Moves the value from the view centre to pixel (0,0), so the span drawer can multiply the
    // steps by plain u and v.
    grad.sDivZOrigin = sAxis[2] - r_frame.xCenter * grad.sDivZStepU - r_frame.yCenter * grad.sDivZStepV;
    grad.tDivZOrigin = tAxis[2] - r_frame.xCenter * grad.tDivZStepU - r_frame.yCenter * grad.tDivZStepV;
    grad.ziOrigin = normal[2] * dist - r_frame.xCenter * grad.ziStepU - r_frame.yCenter * grad.ziStepV;
    ToView(modelOrigin, p);
    // Adding half the size puts the entity's origin at the middle of the texture: a width of 64
    // adds 32.0 in 16.16.
    grad.sAdjust = wrap_add(ftoi_trunc(Vec_Dot(p, sAxis) * 65536 + 0.5f), int32_t(uint32_t(f->width >> 1) << 16));
    grad.tAdjust = wrap_add(ftoi_trunc(Vec_Dot(p, tAxis) * 65536 + 0.5f), int32_t(uint32_t(f->height >> 1) << 16));
    // One unit below the full width, so for 64 columns the largest s still shifts down to column
    // 63.
    grad.sExtent = int32_t((uint32_t(f->width) << 16) - 1);
    grad.tExtent = int32_t((uint32_t(f->height) << 16) - 1);
}

// One edge's rows: calls out(row, u in 16.16 rounded up) for each row it covers.
template <typename Out>
void ScanEdge(float u0, float v0, float u1, float v1, float vTop, float vBottom, Out out)
{
    // Callers pass only edges whose rounded-up ends differ, so v1 - v0 is not zero.
    const float slope = (u1 - u0) / (v1 - v0);
    const int32_t step = ftoi_trunc(slope * 65536);
    // Starts at the edge's position on row vTop, not at the vertex. Adding 0xFFFF makes a later >>
    // 16 round up: 10.25 becomes 11, while exactly 10 stays 10.
    int32_t u = wrap_add(ftoi_trunc((u0 + slope * (vTop - v0)) * 65536), 0xFFFF);
    for (int v = ftoi_trunc(vTop); v < ftoi_trunc(vBottom); v++) {
        out(v, u);
        u = wrap_add(u, step);
    }
}

// Walks the points backward from the topmost to the bottommost and opens one span per row with its
// first column; the count stays 0 until ScanRightEdge fills it.
int ScanLeftEdge(SpriteSpan* spans, int minIndex, int maxIndex)
{
    const int n = r_sprite.numPoints;
    const SpriteProjectedPoint* pts = r_sprite.points;
    int count = 0;
    // Index 0 is replaced by n, the wrap copy of the same point, so that pts[i - 1] is always
    // valid.
    int i = minIndex == 0 ? n : minIndex;
    const int last = maxIndex == 0 ? n : maxIndex;
    float vTop = std::ceil(pts[i].v);
    do {
        const SpriteProjectedPoint &p = pts[i], &next = pts[i - 1];
        const float vBottom = std::ceil(next.v);
        if (vTop < vBottom)
            ScanEdge(p.u, p.v, next.u, next.v, vTop, vBottom, [&](int v, int32_t u) {
                // The last entry is left free for the end marker.
                if (count < SPRITE_SPANS - 1)
                    spans[count++] = {u >> 16, v, 0};
            });
        vTop = vBottom;
        if (--i == 0)
            i = n;
    } while (i != last);
    return count;
}

// Walks the other side forward from the top, completing the spans in the order ScanLeftEdge opened
// them, so the two sides pair up by position in the array and not by row number.
void ScanRightEdge(SpriteSpan* spans, int leftCount, int minIndex, int maxIndex)
{
    const SoftwareViewExtents& e = r_refdef.extents;
    const int n = r_sprite.numPoints;
    const SpriteProjectedPoint* pts = r_sprite.points;
    auto clampV = [&](float v) { return std::clamp(v, e.fRectYAdj, e.fRectBottomAdj); };
    auto clampU = [&](float u) { return std::clamp(u, e.fRectXAdj, e.fRectRightAdj); };
    int count = 0;
    int i = minIndex;
    float vVert = clampV(pts[i].v);
    float vTop = std::ceil(vVert);
    do {
        const float vNext = clampV(pts[i + 1].v);
        const float vBottom = std::ceil(vNext);
        if (vTop < vBottom)
            ScanEdge(clampU(pts[i].u), vVert, clampU(pts[i + 1].u), vNext, vTop, vBottom, [&](int, int32_t u) {
                if (count < leftCount) {
                    // The right column is exclusive: left 10 and right 15 give 5 pixels, 10 to 14.
                    spans[count].count = (u >> 16) - spans[count].u;
                    count++;
                }
            });
        vTop = vBottom;
        vVert = vNext;
        if (++i == n)
            i = 0;
    } while (i != maxIndex);
    // DrawSpriteSpans stops only at this marker. It fits because count never exceeds leftCount,
    // which is below SPRITE_SPANS.
    spans[count].count = SPRITE_SPAN_END;
}

int32_t SpriteCoord(int32_t adjust, float divz, float z, int32_t low, int32_t high)
{
    return std::clamp(wrap_add(ftoi_trunc(divz * z), adjust), low, high);
}

void DrawSpriteSpans(const SpriteSpan* span)
{
    const SpriteFrame* f = r_sprite.frame;
    const SoftwareViewExtents& e = r_refdef.extents;
    // Scaled by 2^31 so that the upper 16 bits equal 32768 / z, the same depth scale the particles
    // use.
    const int32_t ziStep = ftoi_trunc(grad.ziStepU * 2147483648.0f);
    for (; span->count != SPRITE_SPAN_END; span++) {
        int count = span->count;
        int u = span->u;
        if (count <= 0 || span->v < e.aliasRect.y || span->v >= e.rectBottom || span->v >= MAX_RASTER_ROWS ||
            !d_raster.zRows[span->v])
            continue;
        // The left edge is not clamped: keep the span inside the view's columns.
        if (u < e.aliasRect.x) {
            // A span from -5 with 12 pixels, in a view starting at 0, becomes 7 pixels from 0.
            count -= e.aliasRect.x - u;
            u = e.aliasRect.x;
        }
        count = std::min(count, e.rectRight - u);
        if (count <= 0)
            continue;
        uint8_t* dest = d_raster.viewBuffer + d_raster.rowOffsets[span->v] + u;
        int16_t* z = d_raster.zRows[span->v] + u;
        const float du = float(u), dv = float(span->v);
        float sdivz = grad.sDivZOrigin + dv * grad.sDivZStepV + du * grad.sDivZStepU;
        float tdivz = grad.tDivZOrigin + dv * grad.tDivZStepV + du * grad.tDivZStepU;
        float zi = grad.ziOrigin + dv * grad.ziStepV + du * grad.ziStepU;
        // The 65536 yields s and t directly in 16.16. This division is done once per piece of up
        // to 8 pixels, with linear steps in between.
        float zf = 65536.0f / zi;
        int32_t izi = ftoi_trunc(zi * 2147483648.0f);
        int32_t s = SpriteCoord(grad.sAdjust, sdivz, zf, 0, grad.sExtent);
        int32_t t = SpriteCoord(grad.tAdjust, tdivz, zf, 0, grad.tExtent);
        while (count > 0) {
            const int piece = std::min(count, 8);
            count -= piece;
            int32_t sNext, tNext, sStep = 0, tStep = 0;
            // While pixels remain, aim at the start of the next piece; on the last one, aim at its
            // final pixel. A span of 20 runs as 8, 8 and 4, with k of 8, 8 and 3.
            const float k = count ? 8.0f : float(piece - 1);
            sdivz += grad.sDivZStepU * k;
            tdivz += grad.tDivZStepU * k;
            zi += grad.ziStepU * k;
            zf = 65536.0f / zi;
            // The low limit of 0x800, 1/32 of a texel, leaves room for the step's downward
            // rounding, so s does not run below 0 within a piece.
            sNext = SpriteCoord(grad.sAdjust, sdivz, zf, 0x800, grad.sExtent);
            tNext = SpriteCoord(grad.tAdjust, tdivz, zf, 0x800, grad.tExtent);
            if (count) {
                sStep = (sNext - s) >> 3;
                tStep = (tNext - t) >> 3;
            } else if (piece > 1) {
                // Divides by the gaps between pixels, not the pixels; a single pixel keeps step 0
                // and so avoids dividing by zero.
                sStep = (sNext - s) / (piece - 1);
                tStep = (tNext - t) / (piece - 1);
            }
            for (int i = 0; i < piece; i++) {
                const int col = std::clamp(s >> 16, 0, f->width - 1), row = std::clamp(t >> 16, 0, f->height - 1);
                const uint8_t texel = f->pixels[row * f->width + col];
                const int16_t depth = int16_t(izi >> 16);
                // Larger depth is nearer and ties pass. Transparent texels leave the depth
                // untouched too, so things behind them can still be drawn later.
                if (texel != 255 && depth >= *z) {
                    *z = depth;
                    *dest = texel;
                }
                izi = wrap_add(izi, ziStep);
                dest++;
                z++;
                s += sStep;
                t += tStep;
            }
            // Restarting from the exact value drops the rounding error the steps gathered.
            s = sNext;
            t = tNext;
        }
    }
}

}  // namespace

// Needs at least one frame, since a bad index falls back to frame 0; R_DrawSprite checks this
// first.
const SpriteFrame* R_GetSpriteFrame(const SpriteModel* sprite, const ClientEntity* ent, double time)
{
    int frame = ent->frame;
    if (frame < 0 || frame >= sprite->numFrames) {
        Con_Printf("R_DrawSprite: no such frame %d\n", frame);
        frame = 0;
    }
    const SpriteFrameEntry& entry = sprite->frames[frame];
    if (entry.type == 0)
        return entry.frame;
    const SpriteGroup* g = entry.group;
    // Intervals are cumulative end times, so the last is the length of the whole cycle.
    const double full = g->intervals[g->numFrames - 1];
    const double t = time + ent->syncbase;
    // Remainder within the cycle: with ends 0.1, 0.2 and 0.3, a t of 0.75 leaves 0.15 and selects
    // index 1.
    const double target = t - std::trunc(t / full) * full;
    int i = 0;
    while (i < g->numFrames - 1 && g->intervals[i] <= target)
        i++;
    return g->frames[i];
}

// Fills the axes of r_sprite for the sprite's type; false means no upright orientation exists from
// this direction and the sprite is skipped.
bool R_OrientSprite(int type, const ClientEntity* ent)
{
    SpriteOrientation& o = r_sprite;
    auto upright = [&o](const Vec3 dir) {
        // Within about one degree of vertical, the horizontal part of dir is too short to give a
        // stable right vector.
        if (dir[2] > 0.999848f || dir[2] < -0.999848f)
            return false;
        o.up[0] = o.up[1] = 0;
        o.up[2] = 1;
        // The horizontal perpendicular of dir: looking along (1,0,0) gives right (0,-1,0) and
        // forward (1,0,0).
        o.right[0] = dir[1];
        o.right[1] = -dir[0];
        o.right[2] = 0;
        Vec_Normalize(o.right);
        o.forward[0] = -o.right[1];
        o.forward[1] = o.right[0];
        o.forward[2] = 0;
        return true;
    };
    switch (type) {
    case SPR_FACING_UPRIGHT: {
        Vec3 d = {-r_modelOrigin[0], -r_modelOrigin[1], -r_modelOrigin[2]};
        Vec_Normalize(d);
        return upright(d);
    }
    case SPR_VP_PARALLEL_UPRIGHT:
        return upright(r_frame.forward);
    case SPR_VP_PARALLEL:
        Vec_Copy(r_frame.up, o.up);
        Vec_Copy(r_frame.right, o.right);
        Vec_Copy(r_frame.forward, o.forward);
        return true;
    case SPR_ORIENTED:
        Vec_AnglesToAxes(ent->angles, o.forward, o.right, o.up);
        return true;
    case SPR_VP_PARALLEL_ORIENTED: {
        // Rolls the view's axes about its forward vector: at 90 degrees, right becomes the view's
        // up and up becomes its negated right.
        const float a = ent->angles[2] * float(M_PI * 2 / 360);
        const float sr = std::sin(a), cr = std::cos(a);
        for (int i = 0; i < 3; i++) {
            o.forward[i] = r_frame.forward[i];
            o.right[i] = r_frame.right[i] * cr + r_frame.up[i] * sr;
            o.up[i] = r_frame.up[i] * cr - r_frame.right[i] * sr;
        }
        return true;
    }
    default:
        Sys_FatalError("R_DrawSprite: Bad sprite type %d", type);
    }
}

void R_SetupAndDrawSprite(const Vec3 entityOrigin, const Vec3 modelOrigin)
{
    SpriteOrientation& o = r_sprite;
    // Drops sprites that are edge-on or face the wrong way, which also keeps the divisor in
    // CalculateGradients above zero.
    if (Vec_Dot(o.forward, modelOrigin) >= 0)
        return;
    const SpriteFrame* f = o.frame;
    ClipVertex* q = clipVerts[0];
    // Corners run clockwise from the top left as seen on screen. The edge scanners rely on this:
    // backward from the top is the left side, forward the right.
    const float corners[4][4] = {{f->up, f->left, 0, 0},
                                 {f->up, f->right, float(f->width), 0},
                                 {f->down, f->right, float(f->width), float(f->height)},
                                 {f->down, f->left, 0, float(f->height)}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++)
            q[i].p[k] = entityOrigin[k] + o.up[k] * corners[i][0] + o.right[k] * corners[i][1];
        q[i].p[3] = corners[i][2];
        q[i].p[4] = corners[i][3];
    }
    int n = 4;
    clipCurrent = 0;
    for (const ClipPlane& plane : r_viewClip) {
        n = ClipSpriteFace(n, plane);
        if (n < 3)
            return;
        // Keeps the next clip's input within its distance array and vertex buffers.
        if (n >= SPRITE_CLIP_LIMIT)
            Sys_FatalError("R_SetupAndDrawSprite: too many points");
    }
    for (int i = 0; i < n; i++) {
        const ClipVertex& c = clipVerts[clipCurrent][i];
        Vec3 local, view;
        Vec_Subtract(c.p, r_frame.origin, local);
        ToView(local, view);
        // Keeps the division finite for points at or barely in front of the eye.
        view[2] = std::max(view[2], 0.01f);
        SpriteProjectedPoint& p = o.points[i];
        p.zi = 1.0f / view[2];
        p.s = c.p[3];
        p.t = c.p[4];
        p.u = r_frame.xCenter + r_frame.xScale * p.zi * view[0];
        p.v = r_frame.yCenter - r_frame.yScale * p.zi * view[1];
    }
    o.numPoints = n;
    D_DrawSpritePolygon(modelOrigin);
}

void D_DrawSpritePolygon(const Vec3 modelOrigin)
{
    SpriteOrientation& o = r_sprite;
    float top = 999999.9f, bottom = -999999.9f;
    int minIndex = 0, maxIndex = 0;
    for (int i = 0; i < o.numPoints; i++) {
        if (o.points[i].v < top) {
            top = o.points[i].v;
            minIndex = i;
        }
        if (o.points[i].v > bottom) {
            bottom = o.points[i].v;
            maxIndex = i;
        }
    }
    // Both ends round up to the same row, so the polygon covers no row at all.
    if (std::ceil(top) >= std::ceil(bottom) || !d_raster.viewBuffer)
        return;
    // Both scanners read this wrap copy at index numPoints, so it must be in place before they
    // run.
    o.points[o.numPoints] = o.points[0];
    CalculateGradients(modelOrigin);
    SpriteSpan spans[SPRITE_SPANS];
    const int left = ScanLeftEdge(spans, minIndex, maxIndex);
    ScanRightEdge(spans, left, minIndex, maxIndex);
    DrawSpriteSpans(spans);
}

void R_DrawSprite()
{
    const ClientEntity* ent = r_aliasEntity;
    const auto* sprite = static_cast<const SpriteModel*>(ent->model->cache.data);
    if (!sprite || sprite->numFrames <= 0)
        return;
    r_sprite.frame = R_GetSpriteFrame(sprite, ent, cl.time);
    if (!R_OrientSprite(sprite->type, ent))
        return;
    Vec3 origin, modelOrigin;
    Vec_Copy(ent->origin, origin);
    Vec_Copy(r_modelOrigin, modelOrigin);
    if (sprite->beamLength != 0) {
        Vec3 shift;
        // Forward points away from the eye, so the negative length pulls the sprite nearer.
        // modelOrigin runs from the entity to the eye and takes the opposite shift to stay
        // consistent.
        Vec_Scale(r_sprite.forward, -sprite->beamLength, shift);
        Vec_Add(origin, shift, origin);
        Vec_Subtract(modelOrigin, shift, modelOrigin);
    }
    R_SetupAndDrawSprite(origin, modelOrigin);
}
