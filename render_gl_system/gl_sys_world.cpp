/*
 * Sends world faces to GL, bending underwater ones with a sine wave while r_waterwarp is on.
 * GLS_NodeSurface either links a face into its texture's chain or passes it to
 * R_DrawSurfaceDirect, which draws texture and lightmap in one pass with two units or in two
 * blended passes. The passes go through the same vertex helper, so texture and lightmap bend
 * alike. When a polygon is built, GLS_PolygonBuilt may drop vertices that lie on a straight edge.
 */
#include "render_gl_system/gl_sys_world.h"

#include <cmath>

#include "core/hoststate.h"
#include "core/mathlib.h"
#include "render_gl/gl_rmain.h"
#include "render_gl/gl_texture.h"
#include "render_gl/gl_warp.h"
#include "render_gl/vid_gl.h"

int gls_removedVertices;

namespace {

// Depends on the variable's value at the moment of the call, so turning r_waterwarp on or off
// shows at the next draw.
bool Warped(int flags) { return (flags & SURF_UNDERWATER) && r_waterwarp.value; }

void Vertex(const float* v, bool warp)
{
    if (!warp) {
        ks_gl.glVertex3fv(v);
        return;
    }
    float w[3];
    GLS_WarpVertex(v, host_clock.realtime, w);
    ks_gl.glVertex3fv(w);
}

// One polygon with one set of coordinates: 3 and 4 texture, 5 and 6 lightmap.
void DrawWith(const SurfacePolygon* p, int coords, bool warp)
{
    // Bent vertices need not share a plane, which GL_POLYGON requires; a fan of triangles stays
    // well defined.
    ks_gl.glBegin(warp ? GL_TRIANGLE_FAN : GL_POLYGON);
    for (int i = 0; i < p->numVerts; i++) {
        ks_gl.glTexCoord2f(p->verts[i][coords], p->verts[i][coords + 1]);
        Vertex(p->verts[i], warp);
    }
    ks_gl.glEnd();
}

void DrawBothUnits(const SurfacePolygon* p, bool warp)
{
    ks_gl.glBegin(warp ? GL_TRIANGLE_FAN : GL_POLYGON);
    for (int i = 0; i < p->numVerts; i++) {
        const float* v = p->verts[i];
        gl_mtex.multiTexCoord2f(gl_mtex.texture0, v[3], v[4]);
        gl_mtex.multiTexCoord2f(gl_mtex.texture1, v[5], v[6]);
        Vertex(v, warp);
    }
    ks_gl.glEnd();
}

// The luminance lightmap stores darkness: the blend multiplies the wall by one minus the texel, so
// 0 leaves it alone and 0.25 keeps three quarters. Other formats keep whatever blend function is
// set.
void LightmapBlend(bool on)
{
    if (lightmaps.format != GL_LUMINANCE)
        return;
    if (on)
        ks_gl.glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
    else
        ks_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

// The offset depends only on position and time, so faces that share a vertex move it together and
// no crack opens. Each of x and y shifts by at most 8 units, and z stays put. The input is read
// throughout, so out must not overlap v.
void GLS_WarpVertex(const float* v, double t, float out[3])
{
    double sz = std::sin(0.05 * v[2] + t);
    out[0] = float(v[0] + 8 * std::sin(0.05 * v[1] + t) * sz);
    out[1] = float(v[1] + 8 * std::sin(0.05 * v[0] + t) * sz);
    out[2] = v[2];
}

void R_DrawWavyPoly(const SurfacePolygon* p)
{
    GL_DisableSecondUnit();
    DrawWith(p, 3, true);
}

void R_DrawWavyPolyLightmap(const SurfacePolygon* p)
{
    GL_DisableSecondUnit();
    DrawWith(p, 5, true);
}

// Returns false with nothing drawn for a face that is not bent, which the caller must then draw
// flat.
bool GLS_DrawPolygon(const SurfacePolygon* p, bool lightmap)
{
    if (!Warped(p->flags))
        return false;
    (lightmap ? R_DrawWavyPolyLightmap : R_DrawWavyPoly)(p);
    return true;
}

void GLS_NodeSurface(BrushSurface* face, bool behind)
{
    if (face->visFrame != r.frameCount)
        return;
    // A face is seen from its front when its PLANEBACK flag agrees with the viewer's side of the
    // plane. Bent faces skip this test and are drawn from both sides.
    bool facing = ((face->flags & SURF_PLANEBACK) != 0) == behind;
    if (!facing && !Warped(face->flags))
        return;
    MipTexture* t = face->texinfo->texture;
    // Sky and turbulent faces are chained even with gl_texsort 0, so this function never sends
    // them to R_DrawSurfaceDirect.
    if (gl_texsort.value || (face->flags & (SURF_DRAWSKY | SURF_DRAWTURB))) {
        Model* world = cl.worldmodel;
        bool mirrorTexture = r.mirrorTextureIndex >= 0 && r.mirrorTextureIndex < world->numTextures &&
                             world->textures[r.mirrorTextureIndex] == t;
        if (r.mirror && mirrorTexture && gl_texsort.value)
            return;
        // Pushes onto the head of the chain, so the chain runs from the last face added to the
        // first.
        face->textureChain = t->chain;
        t->chain = face;
        return;
    }
    R_DrawSurfaceDirect(face);
}

void R_DrawSurfaceDirect(BrushSurface* face)
{
    r.worldPolys++;
    if (face->flags & SURF_DRAWTURB) {
        GL_DisableSecondUnit();
        GL_BindTexnum(face->texinfo->texture->glTexture);
        R_DrawTurbulentSurface(face);
        return;
    }
    if (face->flags & SURF_DRAWSKY) {
        GL_DisableSecondUnit();
        R_DrawOldSkySurface(face);
        return;
    }
    SurfacePolygon* p = face->polys;
    // Leaves before the fullbright mark, since a face without a polygon has nothing to draw again.
    if (!p)
        return;
    MipTexture* t = R_TextureAnimation(face->texinfo->texture);
    int block = face->lightmapBlock;
    // An unlit face takes the single-texture branch below and skips the lightmap pass.
    bool lit = block >= 0 && block < MAX_LIGHTMAP_BLOCKS && !r_fullbright.value;
    bool warp = Warped(face->flags);
    if (lit)
        R_UpdateSurfaceLightmap(face);
    if (lit && gl_mtex.available) {
        // The previous face may have left the second unit on; the base texture and GL_REPLACE must
        // land on the first.
        GL_DisableSecondUnit();
        GL_BindTexnum(t->glTexture);
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
        GL_EnableSecondUnit();
        GL_BindTexnum(lightmaps.texnums + block);
        // The lightmap is bound first because GL uploads go to the texture bound on the active
        // unit.
        R_UploadDirtyLightmap(block);
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_BLEND));
        DrawBothUnits(p, warp);
    } else {
        GL_DisableSecondUnit();
        GL_BindTexnum(t->glTexture);
        DrawWith(p, 3, warp);
        if (lit) {
            GL_BindTexnum(lightmaps.texnums + block);
            // The rows a light changed reach the card before the blend reads them.
            R_UploadDirtyLightmap(block);
            // The second pass lies exactly on the first, so it has no new depth to write.
            ks_gl.glDepthMask(GL_FALSE);
            ks_gl.glEnable(GL_BLEND);
            LightmapBlend(true);
            DrawWith(p, 5, warp);
            LightmapBlend(false);
            ks_gl.glDepthMask(GL_TRUE);
        }
    }
    // The fullbright pass after the world draws what is marked here.
    if (gl_fullbright.value)
        face->fullbrightPending = 1;
    ks_gl.glDisable(GL_BLEND);
}

int GLS_RemoveColinearVertices(SurfacePolygon* p)
{
    int n = p->numVerts, removed = 0;
    // Stops at three vertices, the fewest that still make a polygon.
    for (int i = 0; i < n && n > 3;) {
        const float* prev = p->verts[(i + n - 1) % n];
        const float* cur = p->verts[i];
        const float* next = p->verts[(i + 1) % n];
        Vec3 a, b;
        Vec_Subtract(cur, prev, a);
        Vec_Subtract(next, prev, b);
        Vec_Normalize(a);
        Vec_Normalize(b);
        // Equal directions from prev to cur and to next put cur on the straight edge. With prev
        // (0,0,0), cur (16,0,0) and next (64,0,0) both normalise to (1,0,0), so cur goes.
        if (std::fabs(a[0] - b[0]) <= 0.001f && std::fabs(a[1] - b[1]) <= 0.001f &&
            std::fabs(a[2] - b[2]) <= 0.001f) {
            // Whole vertices move down, so texture and lightmap coordinates stay with their
            // positions.
            for (int j = i + 1; j < n; j++)
                std::copy(p->verts[j], p->verts[j] + VERTEX_FLOATS, p->verts[j - 1]);
            n--;
            removed++;
            continue;  // the next vertex has moved into this place
        }
        i++;
    }
    p->numVerts = n;
    gls_removedVertices += removed;
    return removed;
}

void GLS_PolygonBuilt(BrushSurface* face, SurfacePolygon* p)
{
    // Bending needs the vertices along an edge, and dropping them also loses the match with
    // neighbours that have a vertex there. The choice is made as the polygon is built; turning
    // r_waterwarp on later brings none back.
    if (gl_keeptjunctions.value || r_waterwarp.value || (face->flags & SURF_UNDERWATER))
        return;
    GLS_RemoveColinearVertices(p);
}
