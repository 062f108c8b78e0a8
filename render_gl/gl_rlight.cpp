// Light styles, dynamic lights, the light under a point and entity fragments.
#include "render_gl/gl_rlight.h"

#include <algorithm>
#include <cmath>

#include "client/cl_ents.h"
#include "client/view.h"
#include "core/console.h"
#include "core/sys.h"
#include "render_gl/gl_forms.h"
#include "render_gl/gl_rmain.h"
#include "render_gl/gl_subset.h"

// Turns light styles and dynamic lights into what the renderer reads, and gathers entities from
// the leaves for drawing. R_UpdateLightStyles refreshes r_lightStyleValues, which R_SampleLightAt
// then uses. gl_flashblend chooses how dynamic lights show: at zero R_SpreadDynamicLights marks
// the faces they reach, otherwise R_DrawLightBlobs draws glowing discs. A style letter is worth 22
// steps, so 'm' gives 12 * 22 = 264, while an empty style gives 256.
int R_LightStyleValue(const char* map, int length, int i)
{
    if (length <= 0)
        return 256;
    // Letters come from the server: anything outside 'a'..'z' stays in that range.
    int c = std::clamp(int(map[i % length]), int('a'), int('z'));
    return (c - 'a') * 22;
}

void R_UpdateLightStyles()
{
    int i = int(cl.time * 10);
    if (i < 0)
        i = 0;
    for (int k = 0; k < MAX_CL_LIGHTSTYLES; k++) {
        const LightStyle& s = cl_lightstyles[k];
        int length = std::clamp(int(s.length), 0, MAX_STYLESTRING - 1);
        r_lightStyleValues[k] = R_LightStyleValue(s.map, length, i);
    }
}

// Descends to one child while the light's sphere lies wholly on that side of the plane. Where the
// sphere touches the plane, the node's faces get the bit, the front child is taken by recursion
// and the back child by the loop.
void R_MarkDlightFaces(const DynamicLight* light, int bit, BspNodeBase* node, Model* model)
{
    while (!BspNode_IsLeaf(node)) {
        auto* n = static_cast<BspNode*>(node);
        float d = Vec_Dot(light->origin, n->plane->normal) - n->plane->dist;
        if (d > light->radius) {
            node = n->children[0];
            continue;
        }
        if (d < -light->radius) {
            node = n->children[1];
            continue;
        }
        for (int i = 0; i < n->numSurfaces; i++) {
            BrushSurface* face = &model->surfaces[n->firstSurface + i];
            // The first light to reach a face in this frame clears the bits of older frames.
            if (face->dlightFrame != r.dlightFrame) {
                face->dlightBits = 0;
                face->dlightFrame = r.dlightFrame;
            }
            face->dlightBits |= bit;
        }
        R_MarkDlightFaces(light, bit, n->children[0], model);
        node = n->children[1];
    }
}

void R_SpreadDynamicLights()
{
    if (gl_flashblend.value || !cl.worldmodel || !cl.worldmodel->nodes)
        return;
    r.dlightFrame = r.frameCount + 1;
    for (int k = 0; k < MAX_CL_DLIGHTS; k++) {
        const DynamicLight& dl = cl_dlights[k];
        if (dl.die < cl.time || !dl.radius)
            continue;
        R_MarkDlightFaces(&dl, 1 << k, cl.worldmodel->nodes, cl.worldmodel);
    }
}

void R_AddViewBlend(float red, float green, float blue, float w)
{
    // Lays the new colour over the blend already there: 0.5 over 0.5 gives alpha 0.75, with f =
    // 2/3 for the new colour.
    float a = v_blend[3] + w * (1 - v_blend[3]);
    v_blend[3] = a;
    if (a <= 0)
        return;
    float f = w / a;
    v_blend[0] = v_blend[0] * (1 - f) + red * f;
    v_blend[1] = v_blend[1] * (1 - f) + green * f;
    v_blend[2] = v_blend[2] * (1 - f) + blue * f;
}

void R_DrawLightBlob(const DynamicLight* light)
{
    float rad = light->radius * 0.35f;
    Vec3 v;
    Vec_Subtract(light->origin, r.origin, v);
    // With the eye inside the disc's radius the fan is replaced by a tint of the view: radius 300
    // gives rad 105 and a weight of 0.09.
    if (Vec_Length(v) < rad) {
        R_AddViewBlend(1, 0.5f, 0, light->radius * 0.0003f);
        return;
    }
    ks_gl.glBegin(GL_TRIANGLE_FAN);
    ks_gl.glColor3f(0.2f, 0.1f, 0);
    Vec_MulAdd(light->origin, -rad, r.forward, v);
    ks_gl.glVertex3fv(v);
    ks_gl.glColor3f(0, 0, 0);
    // From 16 down to 0 the angle runs a full turn, so the last point meets the first.
    for (int i = 16; i >= 0; i--) {
        float a = float(i) * float(M_PI) / 8;
        for (int k = 0; k < 3; k++)
            v[k] = light->origin[k] + r.right[k] * std::cos(a) * rad + r.up[k] * std::sin(a) * rad;
        ks_gl.glVertex3fv(v);
    }
    ks_gl.glEnd();
}

void R_DrawLightBlobs()
{
    if (!gl_flashblend.value)
        return;
    r.dlightFrame = r.frameCount + 1;
    R_Fog().pause();
    ks_gl.glDepthMask(GL_FALSE);
    ks_gl.glDisable(GL_TEXTURE_2D);
    ks_gl.glShadeModel(GL_SMOOTH);
    ks_gl.glEnable(GL_BLEND);
    ks_gl.glBlendFunc(GL_ONE, GL_ONE);
    for (const DynamicLight& dl : cl_dlights)
        if (dl.die >= cl.time && dl.radius)
            R_DrawLightBlob(&dl);
    ks_gl.glColor3f(1, 1, 1);
    ks_gl.glDisable(GL_BLEND);
    ks_gl.glEnable(GL_TEXTURE_2D);
    ks_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ks_gl.glDepthMask(GL_TRUE);
    R_Fog().resume();
}

int R_SampleLightAt(const Vec3 p)
{
    if (!cl.worldmodel)
        return 0;
    // r.lightSpot is left for DrawAliasShadow, so the sample must precede the shadow.
    return Mod_LightBelowPoint(cl.worldmodel, p, r_lightStyleValues, r.lightSpot, &r.lightPlane);
}

// ---- entity fragments ----

void R_StoreEfrags(EntityFragment** list)
{
    for (EntityFragment* ef = *list; ef; ef = ef->leafnext) {
        ClientEntity* e = ef->entity;
        int type = e->model ? e->model->type : -1;
        if (type != mod_brush && type != mod_sprite && type != mod_alias)
            Sys_FatalError("R_StoreEfrags: Bad entity type %d\n", type);
        // An entity linked into several leaves is listed once a frame.
        if (e->visframe != r.frameCount) {
            if (cl_numVisibleEntities < MAX_CL_VISIBLE_ENTITIES)
                cl_visibleEntities[cl_numVisibleEntities++] = e;
            e->visframe = r.frameCount;
        }
    }
}
