/*
 * Tints the view with v_blend and brightens the screen by drawing blended, untextured shapes over
 * what is already in the frame buffer. R_DrawViewBlend takes the 3-D path when the ramp is not
 * allowed; otherwise it draws in 2-D coordinates, unless the active ramp already carries the tint.
 * The tint passes count on the source-alpha blend function being set, which is why R_DrawContrast
 * puts it back after changing it.
 */
#include "render_gl/gl_blend.h"

#include <algorithm>
#include <cmath>

#include "client/video_layer.h"
#include "client/view.h"
#include "core/cvar.h"
#include "render_gl/gl_subset.h"
#include "render_gl/gl_texture.h"
#include "render_gl/vid_gl.h"

namespace {

// A hook that is not set counts as an inactive ramp.
bool HardwareGammaActive() { return ks_video.VID_HardwareGammaActive && ks_video.VID_HardwareGammaActive(); }

void QuadVertices(float x0, float y0, float x1, float y1)
{
    ks_gl.glVertex2f(x0, y0);
    ks_gl.glVertex2f(x1, y0);
    ks_gl.glVertex2f(x1, y1);
    ks_gl.glVertex2f(x0, y1);
}

}  // namespace

namespace {

// Without the device ramp the blend is drawn just in front of the eye, in the 3-D view.
bool BeginViewBlend3D()
{
    if (!Cvar_VariableValue("gl_polyblend") || !v_blend[3])
        return false;
    GL_DisableSecondUnit();
    ks_gl.glDisable(GL_ALPHA_TEST);
    ks_gl.glEnable(GL_BLEND);
    ks_gl.glDisable(GL_DEPTH_TEST);
    ks_gl.glDisable(GL_TEXTURE_2D);
    // With the camera replaced by these two turns, x points forward and z up, so a vertex at x =
    // 10 lies 10 units ahead of the eye whichever way the player looks.
    ks_gl.glLoadIdentity();
    ks_gl.glRotatef(-90, 1, 0, 0);
    ks_gl.glRotatef(90, 0, 0, 1);
    ks_gl.glColor4f(v_blend[0], v_blend[1], v_blend[2], v_blend[3]);
    return true;
}

// Depth testing and the modelview matrix stay as BeginViewBlend3D left them, so world geometry
// drawn later needs its own setup.
void EndViewBlend3D()
{
    ks_gl.glDisable(GL_BLEND);
    ks_gl.glEnable(GL_TEXTURE_2D);
    ks_gl.glEnable(GL_ALPHA_TEST);
}

void DrawViewBlend3D()
{
    if (!BeginViewBlend3D())
        return;
    ks_gl.glBegin(GL_QUADS);
    ks_gl.glVertex3f(10, 100, 100);
    ks_gl.glVertex3f(10, -100, 100);
    ks_gl.glVertex3f(10, -100, -100);
    ks_gl.glVertex3f(10, 100, -100);
    ks_gl.glEnd();
    EndViewBlend3D();
}

}  // namespace

void R_DrawViewBlend()
{
    if (!(ks_video.VID_HardwareGammaAllowed && ks_video.VID_HardwareGammaAllowed())) {
        DrawViewBlend3D();
        return;
    }
    // With the ramp on the display the blend is already in it.
    if ((HardwareGammaActive() && gl_hwblend.value) || !v_blend[3])
        return;
    ks_gl.glDisable(GL_ALPHA_TEST);
    ks_gl.glDisable(GL_TEXTURE_2D);
    ks_gl.glEnable(GL_BLEND);
    ks_gl.glColor4f(v_blend[0], v_blend[1], v_blend[2], v_blend[3]);
    const ViewRect& r = r_refdef.viewRect;
    ks_gl.glBegin(GL_QUADS);
    QuadVertices(float(r.x), float(r.y), float(r.x + r.width), float(r.y + r.height));
    ks_gl.glEnd();
    ks_gl.glDisable(GL_BLEND);
    ks_gl.glEnable(GL_TEXTURE_2D);
    ks_gl.glEnable(GL_ALPHA_TEST);
    ks_gl.glColor4f(1, 1, 1, 1);
}

void R_DrawViewBlendTriangle()
{
    if (!BeginViewBlend3D())
        return;
    ks_gl.glBegin(GL_TRIANGLES);
    ks_gl.glVertex3f(10, 400, 100);
    ks_gl.glVertex3f(10, -400, 100);
    ks_gl.glVertex3f(10, 0, -400);
    ks_gl.glEnd();
    EndViewBlend3D();
}

void R_DrawContrast()
{
    if (HardwareGammaActive() || v_contrast.value <= 1)
        return;
    float paletteGamma = ks_video.VID_PaletteGamma ? ks_video.VID_PaletteGamma() : 1;
    float c = std::pow(std::min(v_contrast.value, 3.0f), paletteGamma);
    ks_gl.glDisable(GL_TEXTURE_2D);
    ks_gl.glEnable(GL_BLEND);
    // Source times destination plus destination multiplies a pixel by 1 + colour. With c = 3 a
    // white pass doubles it, c becomes 1.5 and a 0.5 grey pass gives 1.5 times that, 3 in all; c
    // is then 0.75 and the loop ends.
    ks_gl.glBlendFunc(GL_DST_COLOR, GL_ONE);
    ks_gl.glBegin(GL_QUADS);
    // Each pass at most doubles what is there.
    while (c > 1) {
        if (c >= 2)
            ks_gl.glColor3f(1, 1, 1);
        else
            ks_gl.glColor3f(c - 1, c - 1, c - 1);
        QuadVertices(0, 0, float(vid.width), float(vid.height));
        c *= 0.5f;
    }
    ks_gl.glEnd();
    ks_gl.glEnable(GL_TEXTURE_2D);
    ks_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ks_gl.glDisable(GL_BLEND);
    ks_gl.glColor3f(1, 1, 1);
}
