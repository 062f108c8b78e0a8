// Deferred state: GL calls only record values and mark their group; the groups that changed
// go to the device in one pass before the next primitive. A change draws what was gathered
// first, so earlier primitives keep the state they were given.
#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "gl_d3d7/d3d7_layer.h"

namespace {

// Records GL state and matrix calls and translates them into Direct3D 7 render, texture stage,
// transform and viewport settings. A setter compares the new value with the recorded one; if it
// differs and the group is clean, the gathered batch is drawn before the value is stored.
// ApplyState later sends only the dirty groups and clears their flags. Texture units and matrices
// have their own dirty flags, with stateDirty above them all. Matrix calls work on one of three
// D3DX stacks chosen by glMatrixMode. Most entry points reach the context through Ctx and do
// nothing without a device.
uint32_t CompareOf(GLenum f) { return f >= GL_NEVER && f <= GL_ALWAYS ? f - GL_NEVER + 1 : uint32_t(SR_CMP_ALWAYS); }

// The GL factors from GL_SRC_COLOR to GL_ONE_MINUS_DST_COLOR run in the same order as Direct3D's,
// so an offset is enough: GL_SRC_ALPHA (0x0302) lies 2 past GL_SRC_COLOR and gives
// SR_BLEND_SRCCOLOR + 2. Unknown factors become one.
uint32_t BlendOf(GLenum f)
{
    switch (f) {
    case GL_ZERO: return SR_BLEND_ZERO;
    case GL_ONE: return SR_BLEND_ONE;
    case 0x0308: return SR_BLEND_SRCALPHASAT;  // GL_SRC_ALPHA_SATURATE
    default: return f >= GL_SRC_COLOR && f <= GL_ONE_MINUS_DST_COLOR ? f - GL_SRC_COLOR + SR_BLEND_SRCCOLOR : uint32_t(SR_BLEND_ONE);
    }
}

// Clamping comes first because the cast would not hold values outside the byte range. The fraction
// is cut, not rounded: 0.5 gives 127.
uint8_t ClampByte(float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); }

void RS(D3D7Context* c, uint32_t state, uint32_t value) { Plat_D3DDevice7SetRenderState(c->device, state, value); }
void TSS(D3D7Context* c, int stage, uint32_t type, uint32_t value)
{
    Plat_D3DDevice7SetTextureStageState(c->device, uint32_t(stage), type, value);
}

// The combiner for a GL texture environment on one stage.
void SendCombiner(D3D7Context* c, int stage, GLenum env)
{
    int32_t prev = stage == 0 ? SR_ARG_DIFFUSE : SR_ARG_CURRENT;
    int32_t op = SR_OP_MODULATE, arg1 = SR_ARG_TEXTURE, aop = SR_OP_MODULATE;
    switch (env) {
    case GL_REPLACE: op = SR_OP_SELECTARG1, aop = SR_OP_SELECTARG1; break;
    // Decal mixes by the texture's alpha and keeps the vertex alpha, which is argument 2.
    case GL_DECAL: op = SR_OP_BLENDTEXTUREALPHA, aop = SR_OP_SELECTARG2; break;
    // The lightmap pass of the multitexture world: the complement of the texture over what is below.
    case GL_BLEND: op = SR_OP_MODULATE, arg1 = SR_ARG_TEXTURE | SR_ARG_COMPLEMENT, aop = SR_OP_SELECTARG1; break;
    case GL_ADD: op = SR_OP_ADD; break;
    default: break;
    }
    TSS(c, stage, D3DTSS_COLOROP, uint32_t(op));
    TSS(c, stage, D3DTSS_COLORARG1, uint32_t(arg1));
    TSS(c, stage, D3DTSS_COLORARG2, uint32_t(prev));
    TSS(c, stage, D3DTSS_ALPHAOP, uint32_t(aop));
    TSS(c, stage, D3DTSS_ALPHAARG1, SR_ARG_TEXTURE);
    TSS(c, stage, D3DTSS_ALPHAARG2, SR_ARG_DIFFUSE);
}

// Without a texture record the stage gets linear filtering, no mipmaps and an anisotropy of 1.
void SendFilters(D3D7Context* c, int stage, const D3D7TextureRecord* t)
{
    GLenum mag = t ? t->magFilter : GL_LINEAR, min = t ? t->minFilter : GL_LINEAR;
    float anisotropy = t ? std::clamp(t->anisotropy, 1.0f, 16.0f) : 1.0f;
    // Anisotropy above 1 overrides both the magnifying and the minifying filter, even when nearest
    // was asked for.
    bool aniso = anisotropy > 1;
    TSS(c, stage, D3DTSS_MAGFILTER, aniso ? D3DTFG_ANISOTROPIC : mag == GL_NEAREST ? D3DTFG_POINT : D3DTFG_LINEAR);
    bool minNearest = min == GL_NEAREST || min == GL_NEAREST_MIPMAP_NEAREST || min == GL_NEAREST_MIPMAP_LINEAR;
    TSS(c, stage, D3DTSS_MINFILTER, aniso ? D3DTFN_ANISOTROPIC : minNearest ? D3DTFN_POINT : D3DTFN_LINEAR);
    uint32_t mip = D3DTFP_NONE;
    // A texture without a mipmap chain must not filter between levels, whatever its GL filter
    // says. With a chain, GL_LINEAR_MIPMAP_NEAREST gives a linear minifying filter and a point mip
    // filter.
    if (t && t->chain) {
        if (min == GL_NEAREST_MIPMAP_NEAREST || min == GL_LINEAR_MIPMAP_NEAREST)
            mip = D3DTFP_POINT;
        else if (min == GL_NEAREST_MIPMAP_LINEAR || min == GL_LINEAR_MIPMAP_LINEAR)
            mip = D3DTFP_LINEAR;
    }
    TSS(c, stage, D3DTSS_MIPFILTER, mip);
    TSS(c, stage, D3DTSS_MAXANISOTROPY, uint32_t(anisotropy));
}

// Walks the stages from 0 and stops at the first disabled unit. Units after it keep their dirty
// flags, so they are sent once the chain reaches them again.
void ApplyUnits(D3D7Context* c)
{
    for (int i = 0; i < c->unitCount; i++) {
        D3D7TextureUnit& u = c->units[i];
        if (!u.enabled) {
            // A disabled stage ends the chain, for the alpha too.
            if (u.dirty) {
                TSS(c, i, D3DTSS_COLOROP, SR_OP_DISABLE);
                TSS(c, i, D3DTSS_ALPHAOP, SR_OP_DISABLE);
                Plat_D3DDevice7SetTexture(c->device, uint32_t(i), nullptr);
                u.dirty = false;
            }
            break;
        }
        if (!u.dirty)
            continue;
        const D3D7TextureRecord* t = GLD3D7_FindTexture(c, u.name, false);
        // No surface reads as opaque white: the unit then draws untextured.
        Plat_D3DDevice7SetTexture(c->device, uint32_t(i), t ? t->surface : nullptr);
        SendCombiner(c, i, GLenum(u.envMode));
        // Each stage reads the texture coordinate set of its own number.
        TSS(c, i, D3DTSS_TEXCOORDINDEX, uint32_t(i));
        SendFilters(c, i, t);
        u.dirty = false;
    }
    c->unitsDirty = false;
}

void ApplyViewport(D3D7Context* c)
{
    const D3D7StateGroups& g = c->gl;
    // GL counts rows from the bottom; the device's viewport must lie inside the target.
    int x0 = std::clamp(g.vx, 0, c->windowWidth), x1 = std::clamp(g.vx + std::max(g.vw, 0), 0, c->windowWidth);
    // With a window 480 rows high, vy 0 and vh 400, top is 80 and the bottom edge 480: the GL
    // viewport at the bottom of the window starts 80 rows down on the device.
    int top = c->windowHeight - g.vy - std::max(g.vh, 0);
    int y0 = std::clamp(top, 0, c->windowHeight), y1 = std::clamp(c->windowHeight - g.vy, 0, c->windowHeight);
    // An empty rectangle is not sent, so the device keeps its former viewport.
    if (x1 <= x0 || y1 <= y0)
        return;
    D7Viewport vp{uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0),
                  float(std::clamp(g.zNear, 0.0, 1.0)), float(std::clamp(g.zFar, 0.0, 1.0))};
    GLD3D7_Check("SetViewport", Plat_D3DDevice7SetViewport(c->device, &vp));
}

// Null when no context is current or its device is gone, which turns the calls built on it into
// no-ops.
D3D7Context* Ctx() { return d3d7_current && d3d7_current->device ? d3d7_current : nullptr; }

// Sets a value of a group, drawing first when it changes a clean group.
template <typename T>
void Change(T& field, T value, bool& groupDirty)
{
    D3D7Context* c = Ctx();
    if (!c || field == value)
        return;
    // Must come before the assignment, so that the gathered vertices are drawn while the old value
    // is still recorded.
    GLD3D7_StateChanging(c, groupDirty);
    field = value;
}

// Both flags are tested because a unit behind a disabled one stays dirty after ApplyUnits has
// cleared unitsDirty. A change to such a unit draws first; the next one, with both flags set, does
// not.
void UnitChanging(D3D7Context* c, int unit)
{
    if (!c->units[unit].dirty || !c->unitsDirty)
        GLD3D7_DrawBatch(c);
    c->units[unit].dirty = true;
    c->unitsDirty = c->stateDirty = true;
}

// Only the first change after a send draws the batch, so a run of glTranslatef and glRotatef calls
// costs one draw at most. It must be called before the stack is altered.
void MatrixChanging(D3D7Context* c)
{
    int m = c->currentStack;
    if (!c->matrixDirty[m]) {
        GLD3D7_DrawBatch(c);
        c->matrixDirty[m] = true;
    }
    c->stateDirty = true;
}

D7MatrixStack* Stack(D3D7Context* c) { return c->stacks[c->currentStack]; }

void MultLocal(const D7Matrix& m)
{
    D3D7Context* c = Ctx();
    if (!c)
        return;
    MatrixChanging(c);
    // The local form puts the new matrix ahead of the present top, so the latest call acts on the
    // vertices first, as GL demands.
    Plat_D3DXMatrixStackMultMatrixLocal(Stack(c), m);
}

}  // namespace

// A dirty group has already had its draw, so further changes to it only record values. stateDirty
// is set either way.
void GLD3D7_StateChanging(D3D7Context* c, bool& groupDirty)
{
    if (!groupDirty) {
        GLD3D7_DrawBatch(c);
        groupDirty = true;
    }
    c->stateDirty = true;
}

// Counts the enabled units from unit 0 without a gap: with units 0 and 2 enabled the answer is 1,
// matching where ApplyUnits ends the chain.
int GLD3D7_EnabledTexSets(const D3D7Context* c)
{
    int n = 0;
    while (n < c->unitCount && c->units[n].enabled)
        n++;
    return n;
}

// Sends recorded values only and does not draw the batch; the setters have done that before
// changing anything.
void GLD3D7_ApplyState(D3D7Context* c)
{
    D3D7StateGroups& g = c->gl;
    if (g.alphaDirty) {
        RS(c, D3DRENDERSTATE_ALPHATESTENABLE, g.alphaTest);
        // The comparisons run in the same order in both interfaces, with Direct3D's starting at 1:
        // GL_NEVER gives 1 and GL_LEQUAL (0x0203) gives 4. Unknown values pass always.
        RS(c, D3DRENDERSTATE_ALPHAFUNC, CompareOf(g.alphaFunc));
        RS(c, D3DRENDERSTATE_ALPHAREF, ClampByte(g.alphaRef));
        g.alphaDirty = false;
    }
    if (g.blendDirty) {
        RS(c, D3DRENDERSTATE_ALPHABLENDENABLE, g.blend);
        RS(c, D3DRENDERSTATE_SRCBLEND, BlendOf(g.srcBlend));
        RS(c, D3DRENDERSTATE_DESTBLEND, BlendOf(g.dstBlend));
        g.blendDirty = false;
    }
    if (g.cullDirty) {
        // Counter-clockwise whatever the face: what the engine culls is the front (GL_FRONT).
        // The mirror pass's GL_BACK is culled the same way, a known limit of this device.
        RS(c, D3DRENDERSTATE_CULLMODE, g.cull ? SR_CULL_CCW : SR_CULL_NONE);
        g.cullDirty = false;
    }
    if (g.shadeDirty) {
        RS(c, D3DRENDERSTATE_SHADEMODE, g.shade == GL_FLAT ? 1 : 2);
        g.shadeDirty = false;
    }
    if (c->unitsDirty)
        ApplyUnits(c);
    // Must stay ahead of the viewport step, which it marks for sending.
    if (g.depthDirty) {
        RS(c, D3DRENDERSTATE_ZENABLE, g.depthTest);
        RS(c, D3DRENDERSTATE_ZWRITEENABLE, g.depthWrite);
        RS(c, D3DRENDERSTATE_ZFUNC, CompareOf(g.depthFunc));
        g.depthDirty = false;
        g.viewportDirty = true;  // the depth range travels with the viewport
    }
    const uint32_t transforms[3] = {D3DTRANSFORMSTATE_WORLD, D3DTRANSFORMSTATE_PROJECTION,
                                    D3DTRANSFORMSTATE_TEXTURE0};
    for (int m = 0; m < 3; m++)
        if (c->matrixDirty[m]) {
            // The view has no flag of its own and travels with the modelview matrix, which is sent
            // as the world transform.
            if (m == 0)
                Plat_D3DDevice7SetTransform(c->device, D3DTRANSFORMSTATE_VIEW, &c->view);
            Plat_D3DDevice7SetTransform(c->device, transforms[m], Plat_D3DXMatrixStackGetTop(c->stacks[m]));
            c->matrixDirty[m] = false;
        }
    if (g.viewportDirty) {
        ApplyViewport(c);
        g.viewportDirty = false;
    }
    c->stateDirty = false;
}

namespace d3d7gl {

// The reference is clamped before the comparison, so asking for 1.5 when 1 is recorded changes
// nothing.
void glAlphaFunc(GLenum func, GLclampf ref)
{
    if (D3D7Context* c = Ctx()) {
        Change(c->gl.alphaFunc, func, c->gl.alphaDirty);
        Change(c->gl.alphaRef, std::clamp(ref, 0.0f, 1.0f), c->gl.alphaDirty);
    }
}

void glBlendFunc(GLenum s, GLenum d)
{
    // If both factors change, only the first can draw the batch, as it leaves the group dirty for
    // the second.
    if (D3D7Context* c = Ctx()) {
        Change(c->gl.srcBlend, s, c->gl.blendDirty);
        Change(c->gl.dstBlend, d, c->gl.blendDirty);
    }
}

void glCullFace(GLenum mode)
{
    if (D3D7Context* c = Ctx())
        Change(c->gl.cullFace, mode, c->gl.cullDirty);
}

void glDepthFunc(GLenum func)
{
    if (D3D7Context* c = Ctx())
        Change(c->gl.depthFunc, func, c->gl.depthDirty);
}

void glDepthMask(GLboolean flag)
{
    if (D3D7Context* c = Ctx())
        Change(c->gl.depthWrite, flag != 0, c->gl.depthDirty);
}

void glDepthRange(GLclampd zNear, GLclampd zFar)
{
    // Marks the viewport group, not the depth group, because the range is part of the device's
    // viewport.
    if (D3D7Context* c = Ctx()) {
        Change(c->gl.zNear, zNear, c->gl.viewportDirty);
        Change(c->gl.zFar, zFar, c->gl.viewportDirty);
    }
}

void glShadeModel(GLenum mode)
{
    if (D3D7Context* c = Ctx())
        Change(c->gl.shade, mode, c->gl.shadeDirty);
}

void glViewport(GLint x, GLint y, GLsizei w, GLsizei h)
{
    if (D3D7Context* c = Ctx()) {
        Change(c->gl.vx, x, c->gl.viewportDirty);
        Change(c->gl.vy, y, c->gl.viewportDirty);
        Change(c->gl.vw, w, c->gl.viewportDirty);
        Change(c->gl.vh, h, c->gl.viewportDirty);
    }
}

void glPolygonMode(GLenum face, GLenum mode)
{
    // The modes are not sent to the device, so there is no batch to draw and no group to mark.
    if (D3D7Context* c = Ctx()) {
        if (face == GL_FRONT || face == GL_FRONT_AND_BACK)
            c->gl.polygonFront = mode;
        if (face == GL_BACK || face == GL_FRONT_AND_BACK)
            c->gl.polygonBack = mode;
    }
}

void glPolygonOffset(GLfloat, GLfloat) {}

// Texturing belongs to the active unit and goes through UnitChanging; the other capabilities
// belong to a state group.
void SetCapability(GLenum cap, bool on)
{
    D3D7Context* c = Ctx();
    if (!c)
        return;
    switch (cap) {
    case GL_ALPHA_TEST: Change(c->gl.alphaTest, on, c->gl.alphaDirty); break;
    case GL_BLEND: Change(c->gl.blend, on, c->gl.blendDirty); break;
    case GL_CULL_FACE: Change(c->gl.cull, on, c->gl.cullDirty); break;
    case GL_DEPTH_TEST: Change(c->gl.depthTest, on, c->gl.depthDirty); break;
    case GL_TEXTURE_2D:
        if (c->units[c->activeUnit].enabled != on) {
            UnitChanging(c, c->activeUnit);
            c->units[c->activeUnit].enabled = on;
        }
        break;
    default: break;  // fog and polygon offset: this device has neither
    }
}

void glEnable(GLenum cap) { SetCapability(cap, true); }
void glDisable(GLenum cap) { SetCapability(cap, false); }

void glTexEnvf(GLenum target, GLenum pname, GLfloat param)
{
    D3D7Context* c = Ctx();
    if (!c || target != GL_TEXTURE_ENV || pname != GL_TEXTURE_ENV_MODE)
        return;
    D3D7TextureUnit& u = c->units[c->activeUnit];
    if (u.envMode == param)
        return;
    UnitChanging(c, c->activeUnit);
    // Kept as the float GL passes; the mode constants are small enough to be exact, and ApplyUnits
    // turns the value back into an enum.
    u.envMode = param;
}

void glHint(GLenum, GLenum) {}
void glDrawBuffer(GLenum) {}
void glReadBuffer(GLenum) {}
void glFinish() {}

// No fog on this device.
void glFogf(GLenum, GLfloat) {}
void glFogfv(GLenum, const GLfloat*) {}
void glFogi(GLenum, GLint) {}

// Any mode other than projection or texture selects the modelview stack. Only the target of later
// calls changes, so nothing is drawn.
void glMatrixMode(GLenum mode)
{
    if (D3D7Context* c = Ctx())
        c->currentStack = mode == GL_PROJECTION ? 1 : mode == GL_TEXTURE ? 2 : 0;
}

void glLoadIdentity()
{
    if (D3D7Context* c = Ctx()) {
        MatrixChanging(c);
        Plat_D3DXMatrixStackLoadIdentity(Stack(c));
    }
}

void glLoadMatrixf(const GLfloat* m)
{
    if (D3D7Context* c = Ctx()) {
        MatrixChanging(c);
        D7Matrix d;
        // GL's column-major matrices for column vectors and Direct3D's row-major ones for row
        // vectors hold the same sixteen floats in the same order, so no transpose is needed.
        memcpy(d.m, m, sizeof d.m);
        Plat_D3DXMatrixStackLoadMatrix(Stack(c), d);
    }
}

void glPushMatrix()
{
    // Pushing duplicates the top, so the current matrix stays the same and nothing needs drawing
    // or sending; popping can change it.
    if (D3D7Context* c = Ctx())
        Plat_D3DXMatrixStackPush(Stack(c));
}

void glPopMatrix()
{
    if (D3D7Context* c = Ctx()) {
        MatrixChanging(c);
        Plat_D3DXMatrixStackPop(Stack(c));
    }
}

void glFrustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    D7Matrix m;
    Plat_D3DXMatrixPerspectiveOffCenter(&m, float(l), float(r), float(b), float(t), float(n), float(f));
    MultLocal(m);
}

void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    D7Matrix m;
    Plat_D3DXMatrixOrthoOffCenter(&m, float(l), float(r), float(b), float(t), float(n), float(f));
    MultLocal(m);
}

void glRotatef(GLfloat degrees, GLfloat x, GLfloat y, GLfloat z)
{
    if (D3D7Context* c = Ctx()) {
        MatrixChanging(c);
        // D3DX takes radians: 90 degrees becomes about 1.5708.
        Plat_D3DXMatrixStackRotateAxisLocal(Stack(c), x, y, z, degrees * 3.14159f / 180.0f);
    }
}

void glScalef(GLfloat x, GLfloat y, GLfloat z)
{
    D7Matrix m;
    Plat_D3DXMatrixScaling(&m, x, y, z);
    MultLocal(m);
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
{
    D7Matrix m;
    Plat_D3DXMatrixTranslation(&m, x, y, z);
    MultLocal(m);
}

// Reads the stack itself, so changes not yet sent to the device are included. For names other than
// the two matrices params is left untouched.
void glGetFloatv(GLenum pname, GLfloat* params)
{
    D3D7Context* c = Ctx();
    if (!c || !params)
        return;
    int which = pname == GL_MODELVIEW_MATRIX ? 0 : pname == GL_PROJECTION_MATRIX ? 1 : -1;
    if (which >= 0)
        memcpy(params, Plat_D3DXMatrixStackGetTop(c->stacks[which])->m, 16 * sizeof(float));
}

void glGetIntegerv(GLenum pname, GLint* params)
{
    D3D7Context* c = Ctx();
    if (!c || !params)
        return;
    if (pname == GL_MAX_TEXTURE_SIZE) {
        D7DeviceDesc desc{};
        Plat_D3DDevice7GetCaps(c->device, &desc);
        params[0] = GLint(desc.maxTextureWidth);
    } else if (pname == GL_VIEWPORT) {
        // The values given to glViewport, not the clamped and flipped rectangle sent to the
        // device.
        params[0] = c->gl.vx, params[1] = c->gl.vy, params[2] = c->gl.vw, params[3] = c->gl.vh;
    }
}

const GLubyte* glGetString(GLenum name)
{
    D3D7Context* c = Ctx();
    if (!c)
        return nullptr;
    // The device is asked once per context. The texts live in the context, so the returned
    // pointers are valid until it is deleted.
    if (!c->identified) {
        D7DeviceIdentifier id{};
        Plat_DD7GetDeviceIdentifier(c->dd, &id);
        snprintf(c->vendor, sizeof c->vendor, "%s", id.driver);
        snprintf(c->renderer, sizeof c->renderer, "%s", id.description);
        // Each half of a version word is one number: a high word of 0x0004000A prints as 4.10.
        snprintf(c->version, sizeof c->version, "%u.%u.%u.%u %u.%u.%u.%u %u", id.versionHigh >> 16,
                 id.versionHigh & 0xFFFF, id.versionLow >> 16, id.versionLow & 0xFFFF, id.vendorId, id.deviceId,
                 id.subSysId, id.revision, id.whqlLevel);
        c->identified = true;
    }
    switch (name) {
    case GL_VENDOR: return reinterpret_cast<const GLubyte*>(c->vendor);
    case GL_RENDERER: return reinterpret_cast<const GLubyte*>(c->renderer);
    case GL_VERSION: return reinterpret_cast<const GLubyte*>(c->version);
    case GL_EXTENSIONS:
        // Multitexture is offered only with more than one unit. Every name has a space on both
        // sides, the first and last too.
        return reinterpret_cast<const GLubyte*>(c->unitCount > 1 ? " GL_SGIS_multitexture GL_EXT_texture_object "
                                                                 : " GL_EXT_texture_object ");
    default: return nullptr;
    }
}

void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a)
{
    if (D3D7Context* c = Ctx())
        Plat_D3DXSetClearColor(c->d3dx, uint32_t(ClampByte(a)) << 24 | uint32_t(ClampByte(r)) << 16 |
                                            uint32_t(ClampByte(g)) << 8 | ClampByte(b));
}

void glClear(GLbitfield mask)
{
    D3D7Context* c = Ctx();
    if (!c)
        return;
    // What was gathered before the clear must be drawn before it, or it would appear on top of the
    // cleared picture. Pending state follows, so the clear runs with the latest settings.
    GLD3D7_DrawBatch(c);
    if (c->stateDirty)
        GLD3D7_ApplyState(c);
    // Only the colour and depth bits are translated; a mask with neither clears nothing.
    uint32_t flags = (mask & GL_COLOR_BUFFER_BIT ? D3DXCLEAR_TARGET : 0u) | (mask & GL_DEPTH_BUFFER_BIT ? D3DXCLEAR_ZBUFFER : 0u);
    if (flags)
        Plat_D3DXClear(c->d3dx, flags);
}

}  // namespace d3d7gl
