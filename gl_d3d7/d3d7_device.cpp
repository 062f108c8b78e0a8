// The layer's device side: the context functions, the D3DX context with its fallbacks,
// presentation with surface loss and mode-change recovery, the gamma ramp and the error
// report.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/console.h"
#include "gl_d3d7/d3d7_layer.h"
#include "platform/system.h"
#include "platform/window/window.h"

// Creates and tears down the Direct3D 7 device behind a GL context and shows its finished frames.
// The mode parameters are stored first and read when a device is made. GLD3D7_CreateDevice then
// fills the D3D7Context, the creation states are sent and every group is marked dirty, so the
// first ApplyState sends the whole state. Present draws the remaining batch, closes the scene and
// updates the frame. A changed display mode or a new window goes through Recreate, which replaces
// the device but keeps the context. The layer's GL calls and most functions here work on
// d3d7_current.
D3D7Context* d3d7_current;
void (*gld3d7_sleep)(int milliseconds) = Plat_SleepMilliseconds;

namespace {

// Read only when a context or device is made, so a change has no effect on a running device until
// the next Recreate. Zero in a number means the D3DX default, through Param.
struct ModeParams {
    bool fullscreen = false;
    int width = 0, height = 0, colorBits = 0, depthBits = 0;
} modeParams;
bool force16;

struct ProcEntry {
    const char* name;
    void* function;
};

// Built from the same KS_GL_SUBSET list that declares the entry points, so the two cannot drift
// apart. The null name ends the search in GLD3D7_ContextProcAddress.
const ProcEntry subsetTable[] = {
#define KS_D3D7_ENTRY(ret, name, params) {#name, reinterpret_cast<void*>(&d3d7gl::name)},
    KS_GL_SUBSET(KS_D3D7_ENTRY)
#undef KS_D3D7_ENTRY
    {nullptr, nullptr},
};

// Zero and negative values become the default: a depth of 0 gives D3DX_DEFAULT, 16 stays 16.
uint32_t Param(int v) { return v > 0 ? uint32_t(v) : D3DX_DEFAULT; }

void Recreate(D3D7Context* c);

}  // namespace

bool GLD3D7_ForcedTextures16() { return force16; }

// Only DD_OK counts as success; every other code is reported.
bool GLD3D7_Check(const char* call, D7Result r)
{
    if (r == DD_OK)
        return true;
    GLD3D7_ReportError(call, r);
    return false;
}

void GLD3D7_ReportError(const char* call, int32_t result)
{
    static std::set<std::string> shown;
    char text[100];
    Plat_D3DXGetErrorString(result, sizeof text, text);
    Con_Printf("%s: %s\n", call, text);
    // One box per distinct text: a call failing every frame must not bury the game in them.
    if (!modeParams.fullscreen && shown.insert(text).second)
        Plat_ErrorBox("D3DX Error", text);
}

// On success the caller owns a D3DX context and one D3DX initialisation, and must release both, in
// that order. On failure the initialisation is already undone and false is returned.
bool GLD3D7_CreateDevice(D3D7Context* c)
{
    Plat_D3DXInitialize();
    uint32_t flags = modeParams.fullscreen ? D3DX_CONTEXT_FULLSCREEN : 0;
    uint32_t w = Param(modeParams.width), h = Param(modeParams.height);
    uint32_t bits = Param(modeParams.colorBits), depth = Param(modeParams.depthBits);
    // The asked parameters, then the default depth, then the default colour too, then the default size.
    const uint32_t tries[4][4] = {{bits, depth, w, h},
                                  {bits, D3DX_DEFAULT, w, h},
                                  {D3DX_DEFAULT, D3DX_DEFAULT, w, h},
                                  {D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT}};
    D7Result r = DDERR_GENERIC;
    // Stops at the first success. If all four fail, r holds the result of the last try, and that
    // is the one reported.
    for (const auto& t : tries) {
        r = Plat_D3DXCreateContextEx(flags, c->window, t[0], t[1], t[2], t[3], &c->d3dx);
        if (r == DD_OK)
            break;
    }
    if (r != DD_OK) {
        GLD3D7_ReportError("D3DXCreateContextEx", r);
        Plat_D3DXUninitialize();
        return false;
    }
    c->dd = Plat_D3DXGetDD(c->d3dx);
    c->d3d = Plat_D3DXGetD3D(c->d3dx);
    c->device = Plat_D3DXGetD3DDevice(c->d3dx);
    c->primary = Plat_D3DXGetPrimary(c->d3dx);
    D7DeviceDesc desc{};
    Plat_D3DDevice7GetCaps(c->device, &desc);
    c->hwTnL = desc.devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    // At least one unit even if the device reports 0, and never more than the layer's own limit.
    c->unitCount = int(std::min<uint32_t>(std::max(desc.maxSimultaneousTextures, 1u), D3D7_MAX_TEXTURE_UNITS));
    uint32_t bw, bh;
    // Measured rather than taken from modeParams, because the last fallback may have picked
    // another size. ApplyViewport flips and clamps against these numbers.
    Plat_DDS7GetSize(Plat_D3DXGetBackBuffer(c->d3dx), &bw, &bh);
    c->windowWidth = int(bw);
    c->windowHeight = int(bh);
    // No scene is open on a new device.
    c->needBeginScene = true;
    c->initialised = true;
    return true;
}

// ApplyState does not send these states, so they must be sent again after each device creation.
void GLD3D7_SendCreationStates(D3D7Context* c)
{
    Plat_D3DDevice7SetRenderState(c->device, D3DRENDERSTATE_TEXTUREFACTOR, 0);
    Plat_D3DDevice7SetRenderState(c->device, D3DRENDERSTATE_DITHERENABLE, 1);
    Plat_D3DDevice7SetRenderState(c->device, D3DRENDERSTATE_SPECULARENABLE, 0);
    Plat_D3DDevice7SetRenderState(c->device, D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1);
    Plat_D3DDevice7SetRenderState(c->device, D3DRENDERSTATE_LIGHTING, 0);
}

// Sets the flags without drawing. All levels are needed: ApplyState skips the units unless
// unitsDirty is set, and ApplyUnits skips a unit whose own flag is clear.
void GLD3D7_MarkAllDirty(D3D7Context* c)
{
    D3D7StateGroups& g = c->gl;
    g.alphaDirty = g.blendDirty = g.cullDirty = g.depthDirty = g.shadeDirty = g.viewportDirty = true;
    c->stateDirty = c->unitsDirty = true;
    for (D3D7TextureUnit& u : c->units)
        u.dirty = true;
    for (bool& m : c->matrixDirty)
        m = true;
}

namespace gld3d7 {

// Returns null if no device could be made. The new context is not made current here.
PlatGLContext* wglCreateContext(PlatWindow* window)
{
    auto* c = new D3D7Context;
    c->textures = std::make_unique<D3D7TextureTable>();
    c->window = window;
    c->gl.vw = modeParams.width;
    c->gl.vh = modeParams.height;
    if (!GLD3D7_CreateDevice(c)) {
        delete c;
        return nullptr;
    }
    for (D7MatrixStack*& s : c->stacks)
        Plat_D3DXCreateMatrixStack(&s);
    Plat_D3DXMatrixStackLoadIdentity(c->stacks[0]);
    const D7Matrix* identity = Plat_D3DXMatrixStackGetTop(c->stacks[0]);
    // Copied by value, so later changes to the modelview stack leave the view at identity.
    c->view = *identity;
    GLD3D7_SendCreationStates(c);
    GLD3D7_MarkAllDirty(c);
    return reinterpret_cast<PlatGLContext*>(c);
}

// A null context is allowed: it clears the current one and returns true. False means the context
// has no device, as after a failed Recreate.
bool wglMakeCurrent(PlatWindow* window, PlatGLContext* context)
{
    auto* c = reinterpret_cast<D3D7Context*>(context);
    d3d7_current = c;
    // The video window was made anew and keeps the context: the device must follow it, or
    // it would present into the window that is gone.
    if (c && window && window != c->window) {
        // Must be set before Recreate, since GLD3D7_CreateDevice builds on c->window.
        c->window = window;
        int width = 0, height = 0;
        Plat_WindowClientSize(window, &width, &height);
        modeParams.width = width;
        modeParams.height = height;
        modeParams.fullscreen = Plat_GetWindowStyle(window) == PlatWindowStyle::Fullscreen;
        Recreate(c);
    }
    return c == nullptr || c->d3dx != nullptr;
}

bool wglDeleteContext(PlatGLContext* context)
{
    auto* c = reinterpret_cast<D3D7Context*>(context);
    if (!c)
        return false;
    // The vertex buffer and surfaces were made on the device, so they go before the D3DX context.
    GLD3D7_ReleaseBatch(c);
    GLD3D7_ReleaseTextureSurfaces(c);
    for (D7MatrixStack*& s : c->stacks) {
        Plat_D3DXMatrixStackRelease(s);
        s = nullptr;
    }
    if (c->d3dx) {
        Plat_D3DXContextRelease(c->d3dx);
        Plat_D3DXUninitialize();
    }
    // Later GL calls must not reach freed memory.
    if (d3d7_current == c)
        d3d7_current = nullptr;
    delete c;
    return true;
}

PlatGLContext* wglGetCurrentContext() { return reinterpret_cast<PlatGLContext*>(d3d7_current); }
PlatWindow* wglGetCurrentDC() { return d3d7_current ? d3d7_current->window : nullptr; }

// Only the first three characters are compared, as the driver did: "glB..." is the bind
// call whatever follows. Nothing in this build asks for another name starting so.
void* wglGetProcAddress(const char* name)
{
    if (!name || strlen(name) < 3)
        return nullptr;
    if (strncmp(name, "glB", 3) == 0)
        return reinterpret_cast<void*>(&d3d7gl::glBindTextureEXT);
    if (strncmp(name, "glM", 3) == 0)
        return reinterpret_cast<void*>(&d3d7gl::glMTexCoord2fSGIS);
    if (strncmp(name, "glS", 3) == 0)
        return reinterpret_cast<void*>(&d3d7gl::glSelectTextureSGIS);
    return nullptr;
}

}  // namespace gld3d7

// Whole names are tried first, since the prefix match below would answer any name starting with
// glB with the bind call. A null name skips the loop and yields null.
void* GLD3D7_ContextProcAddress(const char* name)
{
    for (const ProcEntry* e = subsetTable; name && e->name; e++)
        if (strcmp(e->name, name) == 0)
            return e->function;
    return gld3d7::wglGetProcAddress(name);
}

void GLD3D7_SetModeParams(bool fullscreen, int width, int height, int colorBits, int depthBits)
{
    modeParams = {fullscreen, width, height, colorBits, depthBits};
}

namespace {

// The matrix stacks are not released, so the matrices survive. If creation fails, the null
// pointers stay: Present then returns at once and the GL state calls do nothing.
void Recreate(D3D7Context* c)
{
    // Everything made on the old device goes with it; the textures come back from their
    // kept texels and every state is sent again.
    GLD3D7_ReleaseBatch(c);
    GLD3D7_ReleaseTextureSurfaces(c);
    Plat_D3DXContextRelease(c->d3dx);
    Plat_D3DXUninitialize();
    c->d3dx = nullptr;
    c->dd = nullptr;
    c->d3d = nullptr;
    c->device = nullptr;
    c->primary = nullptr;
    c->initialised = false;
    if (!GLD3D7_CreateDevice(c))
        return;
    GLD3D7_SendCreationStates(c);
    GLD3D7_RecreateTextures(c);
    GLD3D7_MarkAllDirty(c);
}

}  // namespace

void GLD3D7_Present()
{
    D3D7Context* c = d3d7_current;
    if (!c || !c->d3dx)
        return;
    // The last vertices must be drawn while the scene is still open.
    GLD3D7_DrawBatch(c);
    if (!c->needBeginScene) {
        Plat_D3DDevice7EndScene(c->device);
        c->needBeginScene = true;
    }
    D7Result r = Plat_D3DXUpdateFrame(c->d3dx, D3DX_UPDATE_NOVSYNC);
    // Only these two results lead to recovery; all others, success included, end in the check.
    if (r != DDERR_SURFACELOST && r != DDERR_SURFACEBUSY) {
        GLD3D7_Check("UpdateFrame", r);
        return;
    }
    r = Plat_DD7TestCooperativeLevel(c->dd);
    // Blocks the caller, polling twice a second, until exclusive mode can be had again.
    while (r == DDERR_NOEXCLUSIVEMODE) {
        gld3d7_sleep(500);
        r = Plat_DD7TestCooperativeLevel(c->dd);
    }
    // Either call can answer DDERR_WRONGMODE, which restoring cannot cure, so the device is made
    // anew.
    if (r == DD_OK)
        r = Plat_DD7RestoreAllSurfaces(c->dd);
    if (r == DDERR_WRONGMODE)
        Recreate(c);
}

void GLD3D7_EvictManagedTextures()
{
    if (d3d7_current && d3d7_current->d3d)
        Plat_D3D7EvictManagedTextures(d3d7_current->d3d);
}

// The table must hold 256 entries; one curve serves all three channels. Without gamma support on
// the primary surface nothing happens.
void GLD3D7_SetGammaRamp(const unsigned char* table)
{
    D3D7Context* c = d3d7_current;
    if (!c || !c->dd || !table)
        return;
    D7DDCaps caps{};
    Plat_DD7GetCaps(c->dd, &caps);
    if (!(caps.caps2 & DDCAPS2_PRIMARYGAMMA))
        return;
    SrGammaTable ramp;
    // Multiplying by 257 spreads a byte over the full 16 bits: 0 stays 0, 128 becomes 32896 and
    // 255 becomes 65535.
    for (int i = 0; i < 256; i++)
        ramp.r[i] = ramp.g[i] = ramp.b[i] = uint16_t(table[i] * 257);
    Plat_DDS7SetGammaRamp(c->primary, caps.caps2 & DDCAPS2_CANCALIBRATEGAMMA ? DDSGR_CALIBRATE : 0, &ramp);
}

void GLD3D7_ForceTextures16(bool on) { force16 = on; }

void GLD3D7_SetMipmapChain(bool on)
{
    if (d3d7_current)
        d3d7_current->mipmapChain = on;
}

D7Context* GLD3D7_DeviceContext() { return d3d7_current ? d3d7_current->d3dx : nullptr; }

// Filled by position, so the entries must keep the member order of GLContextFunctions.
const GLContextFunctions gl_d3d7ContextFunctions = {
    [](PlatWindow* window, const PlatPixelFormat&) { return window ? 1 : 0; },
    [](PlatWindow*, int) { return true; },
    gld3d7::wglCreateContext,
    gld3d7::wglMakeCurrent,
    [](PlatGLContext* context) { gld3d7::wglDeleteContext(context); },
    gld3d7::wglGetCurrentContext,
    gld3d7::wglGetCurrentDC,
    [](PlatWindow*) {
        GLD3D7_Present();
        return true;
    },
    GLD3D7_ContextProcAddress,
    [] { return ""; },
    nullptr,
    nullptr,
};
