// The GL renderer's particle drawing: one small textured triangle a particle.
#include "render_gl/gl_part.h"

#include "render_gl/gl_rmain.h"
#include "render_gl/gl_texture.h"
#include "render_gl/vid_gl.h"

// Draws the shared particle pool as a single batch of triangles. R_DrawParticles sets up the
// texture and blending, then passes DrawOne and the scaled view axes to R_UpdateParticles, which
// calls it back for the particles. R_ParticleScale enlarges distant triangles: at depth 500 the
// factor is 1 + 500 * 0.004 = 3.
float R_ParticleScale(float depth) { return depth < 20 ? 1 : 1 + depth * 0.004f; }

namespace {

struct GlParticleView {
    Vec3 up, right;
};

void DrawOne(const Particle* p, void* context)
{
    const auto* v = static_cast<const GlParticleView*>(context);
    Vec3 d;
    Vec_Subtract(p->origin, r.origin, d);
    float scale = R_ParticleScale(Vec_Dot(d, r.forward));
    uint32_t c = PaletteRGBA[int(p->color) & 255];
    const GLubyte rgb[3] = {GLubyte(c), GLubyte(c >> 8), GLubyte(c >> 16)};
    ks_gl.glColor3ubv(rgb);
    ks_gl.glTexCoord2f(0, 0);
    ks_gl.glVertex3fv(p->origin);
    ks_gl.glTexCoord2f(1, 0);
    ks_gl.glVertex3f(p->origin[0] + v->up[0] * scale, p->origin[1] + v->up[1] * scale, p->origin[2] + v->up[2] * scale);
    ks_gl.glTexCoord2f(0, 1);
    ks_gl.glVertex3f(p->origin[0] + v->right[0] * scale, p->origin[1] + v->right[1] * scale,
                     p->origin[2] + v->right[2] * scale);
}

}  // namespace

void R_DrawParticles()
{
    GL_BindTexnum(r.particleTexture);
    ks_gl.glEnable(GL_BLEND);
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_MODULATE));
    ks_gl.glBegin(GL_TRIANGLES);
    GlParticleView view;
    // DrawOne runs between glBegin and glEnd, where GL accepts vertex data but no state changes
    // such as a texture bind.
    Vec_Scale(r.up, 1.5f, view.up);
    Vec_Scale(r.right, 1.5f, view.right);
    R_UpdateParticles(DrawOne, &view);
    ks_gl.glEnd();
    ks_gl.glDisable(GL_BLEND);
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
}
