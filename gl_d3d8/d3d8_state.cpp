// The render state cache: every device setter goes through a shadow of the device's
// state, so a value reaches the device only when it changes. Also the GL state calls and
// queries, and the per-unit combiner and sampler settings the draw code applies.
#include <algorithm>
#include <cstring>

#include "core/sys.h"
#include "gl_d3d8/d3d8_layer.h"

// The arrays start as zeros, not as the device's values. Until D3D_ResetStateCache has read them
// from the device, setting a state to 0 would be taken for no change and dropped.
D3D8StateCache d3d8_cache;
D3D8GLState d3d8_gl;

namespace {

// GL's resting combiner (modulate) until the renderer sets its own.
constexpr D3D8TextureUnit DefaultUnit(int n)
{
    // Unit 0 has no earlier stage, so its second colour source is the vertex colour; units 1 to 7
    // combine with the result of the stage before. Both dirty flags start at 1 so that the first
    // D3D_ApplyTextureUnit sends the combiner.
    return {nullptr, 0, D3DTOP_MODULATE, D3DTA_TEXTURE, n ? D3DTA_CURRENT : D3DTA_DIFFUSE, D3DTOP_MODULATE,
            D3DTA_TEXTURE, D3DTA_DIFFUSE, n, 1, 1};
}

// Every render state Direct3D 8 defines.
constexpr struct {
    // Both ends are inclusive, and the gaps between ranges are numbers that must not be passed to
    // the device. A new range has to stay below D3D8_RENDER_STATES, because the callbacks index
    // the shadow with it unchecked.
    uint8_t first, last;
} kRenderStateRanges[] = {{7, 10},    {14, 16},   {19, 20},   {22, 30},   {34, 38},   {40, 40},
                          {47, 48},   {52, 60},   {128, 137}, {139, 143}, {145, 148}, {151, 168},
                          {170, 173}};

// Shared by the read and the apply pass, so that both cover exactly the same states.
template <typename F>
void ForEachRenderState(F f)
{
    for (const auto& r : kRenderStateRanges)
        for (uint32_t s = r.first; s <= r.last; s++)
            f(s);
}

// Visits 8 stages with 27 types each, 216 calls in total; type 12 is left out because Direct3D 8
// defines no such stage state.
template <typename F>
void ForEachStageState(F f)
{
    for (uint32_t stage = 0; stage < D3D8_TEXTURE_UNITS; stage++)
        for (uint32_t type = 1; type <= 28; type++)
            if (type != 12)
                f(stage, type);
}

// Direct3D takes float states as raw 32-bit words, so 1.0f must arrive as 0x3F800000 and not as
// the integer 1. Copying the bytes avoids the undefined behaviour of a pointer cast.
uint32_t FloatBits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

uint32_t CompareFunction(GLenum func)
{
    // GL's comparison enums are consecutive and in Direct3D's order, which counts from 1: GL_NEVER
    // gives 1 and GL_LEQUAL, 0x0203, gives 4. GL_ALWAYS and unknown values both end up as 8,
    // always pass.
    return func >= GL_NEVER && func < GL_ALWAYS ? func - GL_NEVER + 1 : 8;
}

uint32_t BlendFactor(GLenum factor)
{
    // The position in this table plus one is the Direct3D blend number, so the order must not
    // change: GL_ZERO gives 1, GL_SRC_ALPHA at index 4 gives 5, and saturate gives 11.
    static constexpr GLenum factors[] = {GL_ZERO,         GL_ONE,           GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                         GL_SRC_ALPHA,    GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                                         GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                         0x0308 /* GL_SRC_ALPHA_SATURATE */};
    for (uint32_t i = 0; i < std::size(factors); i++)
        if (factors[i] == factor)
            return i + 1;
    // No value is returned after this call, so the function relies on Sys_FatalError not coming
    // back.
    Sys_FatalError("glBlendFunc: unknown factor");
}

// Derives the one Direct3D cull mode from two GL settings, the enable flag and the chosen face, so
// it has to run after either of them changes.
void GL_UpdateCull()
{
    if (!d3d8_gl.cullEnabled) {
        D3D_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        return;
    }
    switch (d3d8_gl.cullFace) {
    // With counterclockwise fronts, the back faces are the clockwise ones, hence CW for GL_BACK.
    case GL_BACK: D3D_SetRenderState(D3DRS_CULLMODE, D3DCULL_CW); break;
    case GL_FRONT: D3D_SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW); break;
    case GL_FRONT_AND_BACK: break;  // the draw code draws nothing
    default: Sys_FatalError("GL_UpdateCull: illegal glCullFace");
    }
}

void D3D_SetCapability(GLenum cap, bool flag)
{
    switch (cap) {
    case GL_CULL_FACE:
        d3d8_gl.cullEnabled = flag;
        GL_UpdateCull();
        break;
    case GL_FOG: D3D_SetRenderState(D3DRS_FOGENABLE, flag); break;
    case GL_DEPTH_TEST: D3D_SetRenderState(D3DRS_ZENABLE, flag); break;
    case GL_ALPHA_TEST: D3D_SetRenderState(D3DRS_ALPHATESTENABLE, flag); break;
    case GL_BLEND: D3D_SetRenderState(D3DRS_ALPHABLENDENABLE, flag); break;
    // Unlike the cases above, this one sends nothing: it marks the active unit, and the device
    // hears of it when the unit is next applied.
    case GL_TEXTURE_2D: {
        D3D8TextureUnit& u = d3d8_units[d3d8_activeUnit];
        u.enabled = flag;
        u.combinerDirty = u.samplerDirty = 1;
        break;
    }
    // Capabilities without a counterpart here are ignored rather than fatal.
    default: break;
    }
}

}  // namespace

D3D8TextureUnit d3d8_units[D3D8_TEXTURE_UNITS] = {DefaultUnit(0), DefaultUnit(1), DefaultUnit(2), DefaultUnit(3),
                                                  DefaultUnit(4), DefaultUnit(5), DefaultUnit(6), DefaultUnit(7)};

D3D8Result D3D_SetRenderState(uint32_t state, uint32_t value)
{
    // The range test has to come first, since it guards the array read after it. Without a device
    // the shadow is left alone too, so it does not claim a value that was never sent. A skipped
    // write returns 0, like success.
    if (state >= D3D8_RENDER_STATES || d3d8_cache.renderStates[state] == value || !d3d8.device)
        return 0;
    d3d8_cache.renderStates[state] = value;
    return Plat_D3D8SetRenderState(d3d8.device, state, value);
}

void D3D_SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value)
{
    // Same order as in D3D_SetRenderState: both indices are checked before they reach the shadow
    // array.
    if (stage >= D3D8_TEXTURE_UNITS || type >= 32 || d3d8_cache.stageStates[stage][type] == value || !d3d8.device)
        return;
    d3d8_cache.stageStates[stage][type] = value;
    Plat_D3D8SetTextureStageState(d3d8.device, stage, type, value);
}

// Compares by address alone, which is why textures must leave the shadow before they are released.
// A null texture empties the stage.
void D3D_SetTexture(uint32_t stage, D3D8Texture* texture)
{
    if (stage >= D3D8_TEXTURE_UNITS || d3d8_cache.boundTextures[stage] == texture || !d3d8.device)
        return;
    d3d8_cache.boundTextures[stage] = texture;
    Plat_D3D8SetTexture(d3d8.device, stage, texture);
}

// Recording the placeholder 6 makes the next real code differ from the shadow, so it is sent even
// if the device had it before.
void D3D_SetVertexFormat(uint32_t code)
{
    if (d3d8_cache.vertexFormat == code || !d3d8.device)
        return;
    d3d8_cache.vertexFormat = code;
    // The placeholder only forgets what was sent.
    if (code != 6)
        Plat_D3D8SetVertexShader(d3d8.device, code);
}

// Overwrites the shadow with the device's own values, discarding what was recorded. It does not
// test for a device, so one must exist.
void D3D_ReadRenderStates()
{
    ForEachRenderState([](uint32_t s) { Plat_D3D8GetRenderState(d3d8.device, s, &d3d8_cache.renderStates[s]); });
}

// The reverse of D3D_ReadRenderStates. It sends the shadow without comparing, which is what a
// device that has lost its states needs; going through D3D_SetRenderState would find every value
// equal and send nothing.
void D3D_ApplyRenderStates()
{
    ForEachRenderState([](uint32_t s) { Plat_D3D8SetRenderState(d3d8.device, s, d3d8_cache.renderStates[s]); });
}

void D3D_ReadTextureStageStates()
{
    ForEachStageState([](uint32_t stage, uint32_t type) {
        Plat_D3D8GetTextureStageState(d3d8.device, stage, type, &d3d8_cache.stageStates[stage][type]);
    });
}

// Bypasses the comparison for the same reason as D3D_ApplyRenderStates.
void D3D_ApplyTextureStageStates()
{
    ForEachStageState([](uint32_t stage, uint32_t type) {
        Plat_D3D8SetTextureStageState(d3d8.device, stage, type, d3d8_cache.stageStates[stage][type]);
    });
}

// Brings the layer in line with the device: units drop their textures and take their own
// coordinate set again, then the shadow is read back. The combiner settings of each unit are kept,
// and the invalidation makes them go out again.
void D3D_ResetStateCache()
{
    for (int i = 0; i < D3D8_TEXTURE_UNITS; i++) {
        d3d8_units[i].texture = nullptr;
        d3d8_units[i].enabled = 0;
        d3d8_units[i].texCoordIndex = i;
    }
    D3D_ReadRenderStates();
    D3D_ReadTextureStageStates();
    D3D_InvalidateState();
}

// Clears records only and makes no device call. Afterwards a non-null texture is sent again for
// each stage, and units are reapplied; stage states still pass the comparison, so those equal to
// the shadow are not repeated.
void D3D_InvalidateState()
{
    // The reference to the pointer is needed so that the assignment changes the cache entry and
    // not a copy.
    for (D3D8Texture*& t : d3d8_cache.boundTextures)
        t = nullptr;
    for (D3D8TextureUnit& u : d3d8_units)
        u.combinerDirty = u.samplerDirty = 1;
    D3D_MarkMatrixStacksDirty();
}

// Sends the pending settings of one unit, sampler and combiner independently. It does not look at
// the enabled flag, which is left to the caller.
void D3D_ApplyTextureUnit(int unit)
{
    if (unit < 0 || unit >= D3D8_TEXTURE_UNITS)
        return;
    D3D8TextureUnit& u = d3d8_units[unit];
    uint32_t s = uint32_t(unit);
    // Sampler values live in the texture object, so with no texture bound the flag stays raised
    // until there is one.
    if (u.texture && u.samplerDirty) {
        const D3D8TextureObject& o = *u.texture;
        D3D_SetTextureStageState(s, D3DTSS_ADDRESSU, uint32_t(o.addressU));
        D3D_SetTextureStageState(s, D3DTSS_ADDRESSV, uint32_t(o.addressV));
        D3D_SetTextureStageState(s, D3DTSS_MAXANISOTROPY, uint32_t(o.maxAnisotropy));
        // From 2 upward, anisotropic filtering replaces the object's mag and min filters, while
        // the mip filter is kept. With maxAnisotropy 1 the object's own filters are used.
        bool aniso = o.maxAnisotropy >= 2;
        D3D_SetTextureStageState(s, D3DTSS_MAGFILTER, uint32_t(aniso ? D3DTEXF_ANISOTROPIC : o.magFilter));
        D3D_SetTextureStageState(s, D3DTSS_MINFILTER, uint32_t(aniso ? D3DTEXF_ANISOTROPIC : o.minFilter));
        D3D_SetTextureStageState(s, D3DTSS_MIPFILTER, uint32_t(o.mipFilter));
        u.samplerDirty = 0;
    }
    if (u.combinerDirty) {
        D3D_SetTextureStageState(s, D3DTSS_COLOROP, uint32_t(u.colorOp));
        D3D_SetTextureStageState(s, D3DTSS_COLORARG1, uint32_t(u.colorArg1));
        D3D_SetTextureStageState(s, D3DTSS_COLORARG2, uint32_t(u.colorArg2));
        D3D_SetTextureStageState(s, D3DTSS_ALPHAOP, uint32_t(u.alphaOp));
        D3D_SetTextureStageState(s, D3DTSS_ALPHAARG1, uint32_t(u.alphaArg1));
        D3D_SetTextureStageState(s, D3DTSS_ALPHAARG2, uint32_t(u.alphaArg2));
        D3D_SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, uint32_t(u.texCoordIndex));
        u.combinerDirty = 0;
    }
}

// Builds the A8R8G8B8 word Direct3D expects. Fractions are cut off, so 0.5 becomes 127, and (1,
// 0.5, 0, 1) packs to 0xFFFF7F00. Clamping comes before the conversion because casting a negative
// float to unsigned is undefined.
uint32_t D3D_PackColor(float r, float g, float b, float a)
{
    auto byte = [](float v) { return uint32_t(std::clamp(v * 255.0f, 0.0f, 255.0f)); };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

namespace d3d8gl {

void glEnable(GLenum cap) { D3D_SetCapability(cap, true); }
void glDisable(GLenum cap) { D3D_SetCapability(cap, false); }

void glCullFace(GLenum mode)
{
    // Stored even while culling is off, so a later glEnable(GL_CULL_FACE) picks it up.
    d3d8_gl.cullFace = mode;
    GL_UpdateCull();
}

void glDepthFunc(GLenum func) { D3D_SetRenderState(D3DRS_ZFUNC, CompareFunction(func)); }

void glDepthMask(GLboolean flag) { D3D_SetRenderState(D3DRS_ZWRITEENABLE, flag == 1 ? 1 : 0); }

void glAlphaFunc(GLenum func, GLclampf ref)
{
    D3D_SetRenderState(D3DRS_ALPHAFUNC, CompareFunction(func));
    float v = ref * 255.0f;
    // The limits are tested on the float, before the cast: 0.5 gives 127, while -1 gives 0 and 2
    // gives 255.
    D3D_SetRenderState(D3DRS_ALPHAREF, v <= 0 ? 0 : v >= 255 ? 255 : uint32_t(v));
}

void glBlendFunc(GLenum sfactor, GLenum dfactor)
{
    D3D_SetRenderState(D3DRS_SRCBLEND, BlendFactor(sfactor));
    D3D_SetRenderState(D3DRS_DESTBLEND, BlendFactor(dfactor));
}

void glShadeModel(GLenum mode) { D3D_SetRenderState(D3DRS_SHADEMODE, mode == GL_FLAT ? 1 : 2); }

void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) { d3d8.clearColor = D3D_PackColor(r, g, b, a); }

void glClear(GLbitfield mask)
{
    // GL and Direct3D use different bit values for the buffers, so the mask is translated bit by
    // bit.
    uint32_t flags = (mask & GL_COLOR_BUFFER_BIT ? D3DCLEAR_TARGET : 0) |
                     (mask & GL_DEPTH_BUFFER_BIT ? D3DCLEAR_ZBUFFER : 0) |
                     (mask & GL_STENCIL_BUFFER_BIT ? D3DCLEAR_STENCIL : 0);
    if (d3d8.device)
        Plat_D3D8Clear(d3d8.device, flags, d3d8.clearColor, 1.0f, 1);
}

void glTexEnvf(GLenum target, GLenum pname, GLfloat param)
{
    if (target != GL_TEXTURE_ENV)
        Sys_FatalError("glTexEnvf: unimplemented target");
    D3D8TextureUnit& u = d3d8_units[d3d8_activeUnit];
    u.combinerDirty = 1;
    constexpr GLenum GL_COMBINE_ARB = 0x8570, GL_COMBINE_RGB_ARB = 0x8571, GL_RGB_SCALE_ARB = 0x8573,
                     GL_SOURCE0_RGB_ARB = 0x8580, GL_SOURCE1_RGB_ARB = 0x8581;
    // These combine settings are accepted without effect; other unknown names are fatal below.
    if (pname == GL_COMBINE_RGB_ARB || pname == GL_RGB_SCALE_ARB || pname == GL_SOURCE0_RGB_ARB ||
        pname == GL_SOURCE1_RGB_ARB)
        return;
    if (pname != GL_TEXTURE_ENV_MODE)
        Sys_FatalError("glTexEnvf: unimplemented pname");
    // The colour entering this unit: the vertex colour on unit 0, the previous stage's result on
    // later units.
    int32_t prev = d3d8_activeUnit == 0 ? D3DTA_DIFFUSE : D3DTA_CURRENT;
    // Alpha sources are the same for each mode. Under SELECTARG1 the second argument is ignored,
    // so the texture's alpha passes through alone.
    auto set = [&](int32_t op, int32_t arg1, int32_t arg2, int32_t aop) {
        u.colorOp = op, u.colorArg1 = arg1, u.colorArg2 = arg2;
        u.alphaOp = aop, u.alphaArg1 = D3DTA_TEXTURE, u.alphaArg2 = D3DTA_DIFFUSE;
    };
    switch (GLenum(param)) {
    case GL_REPLACE: set(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1); break;
    case GL_MODULATE: set(D3DTOP_MODULATE, D3DTA_TEXTURE, prev, D3DTOP_MODULATE); break;
    // Mixes by the texture's alpha: at alpha 0.25 the result is a quarter texture and three
    // quarters incoming colour.
    case GL_DECAL: set(D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, prev, D3DTOP_SELECTARG1); break;
    // The colour is the incoming one times one minus the texture, GL's blend formula with a black
    // environment colour: a texel of 0.25 lets 0.75 through.
    case 0x0BE2 /* GL_BLEND */:
        set(D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, prev, D3DTOP_SELECTARG1);
        break;
    case GL_ADD: set(D3DTOP_ADD, D3DTA_TEXTURE, prev, D3DTOP_ADD); break;
    // Leaves the unit's previous combiner in place.
    case GL_COMBINE_ARB: break;
    default: Sys_FatalError("glTexEnvf: unimplemented param");
    }
}

void glHint(GLenum target, GLenum mode)
{
    constexpr GLenum GL_FOG_HINT = 0x0C54;
    // Takes effect at the next glFogi(GL_FOG_MODE), so the hint must be given before the mode.
    if (target == GL_FOG_HINT)
        d3d8_gl.fogHint = mode;
}

void glFogi(GLenum pname, GLint param)
{
    // glFogi and glFogf pass work to each other, but each handles the names the other forwards, so
    // the calls end after one hop.
    if (pname != GL_FOG_MODE) {
        glFogf(pname, GLfloat(param));
        return;
    }
    uint32_t mode = GLenum(param) == GL_LINEAR ? D3DFOG_LINEAR : GLenum(param) == GL_EXP ? D3DFOG_EXP : D3DFOG_EXP2;
    bool table = d3d8_gl.fogHint == GL_NICEST;
    // One of the two fog states gets the mode and the other is set to none, so table and vertex
    // fog are not active together.
    D3D_SetRenderState(D3DRS_FOGTABLEMODE, table ? mode : D3DFOG_NONE);
    D3D_SetRenderState(D3DRS_FOGVERTEXMODE, table ? D3DFOG_NONE : mode);
}

void glFogf(GLenum pname, GLfloat param)
{
    switch (pname) {
    case GL_FOG_DENSITY: D3D_SetRenderState(D3DRS_FOGDENSITY, FloatBits(param)); break;
    case GL_FOG_START: D3D_SetRenderState(D3DRS_FOGSTART, FloatBits(param)); break;
    case GL_FOG_END: D3D_SetRenderState(D3DRS_FOGEND, FloatBits(param)); break;
    case GL_FOG_MODE: glFogi(pname, GLint(param)); break;
    default: break;
    }
}

void glFogfv(GLenum pname, const GLfloat* params)
{
    if (pname == GL_FOG_COLOR)
        D3D_SetRenderState(D3DRS_FOGCOLOR, D3D_PackColor(params[0], params[1], params[2], params[3]));
    else
        glFogf(pname, params[0]);
}

const GLubyte* glGetString(GLenum name)
{
    static const char* const version = "1.1";
    static const char* const extensions =
        "GL_ARB_multitexture GL_ARB_texture_env_add GL_EXT_texture_filter_anisotropic ";
    if (name == GL_VERSION)
        return reinterpret_cast<const GLubyte*>(version);
    // Names other than version, vendor and renderer get the extension list.
    if (name != GL_VENDOR && name != GL_RENDERER)
        return reinterpret_cast<const GLubyte*>(extensions);
    // Asks the adapter on each call. The strings returned below point into d3d8.adapterIdentifier,
    // so they stay readable but are rewritten by the next query.
    if (Plat_D3D8GetAdapterIdentifier(d3d8.direct3d, &d3d8.adapterIdentifier) != D3D_OK)
        return reinterpret_cast<const GLubyte*>("");
    return reinterpret_cast<const GLubyte*>(name == GL_VENDOR ? d3d8.adapterIdentifier.description
                                                              : d3d8.adapterIdentifier.driver);
}

void glGetFloatv(GLenum pname, GLfloat* params)
{
    constexpr GLenum GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT = 0x84FF;
    // Copies the top of the layer's own stack, so no device read is needed; params must have room
    // for 16 floats.
    if (pname == GL_MODELVIEW_MATRIX)
        memcpy(params, d3d8_modelview.matrices[d3d8_modelview.depth], 16 * sizeof(float));
    else if (pname == GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT)
        params[0] = float(d3d8.caps.maxAnisotropy);
}

void glGetIntegerv(GLenum pname, GLint* params)
{
    if (pname == GL_VIEWPORT) {
        params[0] = GLint(d3d8.viewport.x);
        params[1] = GLint(d3d8.viewport.y);
        params[2] = GLint(d3d8.viewport.width);
        params[3] = GLint(d3d8.viewport.height);
    } else if (pname == GL_MAX_TEXTURE_SIZE) {
        // GL reports one limit for both sides, so the smaller one is given: 2048 by 1024 yields
        // 1024.
        params[0] = GLint(std::min(d3d8.caps.maxTextureWidth, d3d8.caps.maxTextureHeight));
    } else {
        // Other queries get a fixed number that says nothing about the device.
        params[0] = 666;
    }
}

// The calls from here down are accepted and change no state.
void glPolygonMode(GLenum, GLenum) {}
void glPolygonOffset(GLfloat, GLfloat) {}
void glFinish() {}
// The renderer draws into the back buffer only.
void glDrawBuffer(GLenum) {}
void glReadBuffer(GLenum) {}

}  // namespace d3d8gl
