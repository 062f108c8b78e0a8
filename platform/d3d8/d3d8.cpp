// The Direct3D 8 stand-in: one adapter (the display of platform/window) and a device whose
// back buffer, depth buffer, managed textures, state and drawing are platform/raster's.
// This face only keeps the Direct3D numbers (for reading back) and turns them into the
// rasteriser's state.
#include "platform/d3d8/d3d8.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/window/window.h"
#include "platform/window/window_sdl.h"

namespace {

// The arrays are larger than the highest numbers the setters accept (173 for render states, 28 for
// stage states), so a state that passes the check against RS_LAST or TSS_LAST always has a slot.
constexpr uint32_t kRenderStates = 256, kStages = 8, kStageStates = 32;

// Render-state numbers and values the device acts on.
enum : uint32_t {
    RS_ZENABLE = 7, RS_FILLMODE = 8, RS_SHADEMODE = 9, RS_ZWRITEENABLE = 14, RS_ALPHATESTENABLE = 15,
    RS_SRCBLEND = 19, RS_DESTBLEND = 20, RS_CULLMODE = 22, RS_ZFUNC = 23, RS_ALPHAREF = 24, RS_ALPHAFUNC = 25,
    RS_ALPHABLENDENABLE = 27, RS_FOGENABLE = 28, RS_FOGCOLOR = 34, RS_FOGTABLEMODE = 35, RS_FOGSTART = 36,
    RS_FOGEND = 37, RS_FOGDENSITY = 38, RS_TEXTUREFACTOR = 60, RS_LIGHTING = 137, RS_AMBIENT = 139,
    RS_FOGVERTEXMODE = 140, RS_LAST = 173
};
enum : uint32_t {
    TSS_COLOROP = 1, TSS_COLORARG1, TSS_COLORARG2, TSS_ALPHAOP, TSS_ALPHAARG1, TSS_ALPHAARG2,
    TSS_TEXCOORDINDEX = 11, TSS_ADDRESSU = 13, TSS_ADDRESSV = 14, TSS_MAGFILTER = 16, TSS_MINFILTER = 17,
    TSS_MIPFILTER = 18, TSS_MAXANISOTROPY = 21, TSS_LAST = 28
};
enum : uint32_t { TS_VIEW = 2, TS_PROJECTION = 3, TS_WORLD = 256 };
enum : uint32_t { FVF_POSITION_MASK = 0x00E, FVF_XYZ = 0x002, FVF_NORMAL = 0x010, FVF_DIFFUSE = 0x040 };

// Float states such as the fog distances travel through the 32-bit render-state array as raw bits:
// 1.0f is stored as 0x3F800000. memcpy reinterprets them without breaking the aliasing rules.
float BitsFloat(uint32_t u)
{
    float f;
    memcpy(&f, &u, 4);
    return f;
}

uint32_t FloatBits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// Unknown doubles as the refusal value: format checks and texture creation turn it into an error,
// so a format added here becomes acceptable there too.
SrFormat ToSr(D3D8Format f)
{
    switch (f) {
    case D3DFMT_R8G8B8: return SrFormat::RGB888;
    case D3DFMT_A8R8G8B8: return SrFormat::ARGB8888;
    case D3DFMT_X8R8G8B8: return SrFormat::XRGB8888;
    case D3DFMT_R5G6B5: return SrFormat::RGB565;
    case D3DFMT_X1R5G5B5: return SrFormat::XRGB1555;
    case D3DFMT_A1R5G5B5: return SrFormat::ARGB1555;
    case D3DFMT_A4R4G4B4: return SrFormat::ARGB4444;
    case D3DFMT_A8: return SrFormat::A8;
    case D3DFMT_L8: return SrFormat::L8;
    default: return SrFormat::Unknown;
    }
}

// Counts depth bits alone, so D24S8 gives 24, not 32. Zero means "not a depth format", and
// SetUpBuffers refuses on it.
int DepthBits(D3D8Format f)
{
    switch (f) {
    case D3DFMT_D16: return 16;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4: return 24;
    case D3DFMT_D32: return 32;
    default: return 0;
    }
}

// Everything above 1 becomes Linear, so an anisotropic request also lands there; the anisotropy
// limit goes to the rasteriser separately, in maxAnisotropy.
SrFilter ToFilter(uint32_t texf) { return texf == 0 ? SrFilter::None : texf == 1 ? SrFilter::Point : SrFilter::Linear; }

// Depths other than 15 and 16 all map to X8R8G8B8, so 24 and 32 bits look the same to the caller.
// SetUpBuffers has to undo that when it picks a display mode.
D3D8Format FormatOfBits(int bpp)
{
    return bpp == 16 ? D3DFMT_R5G6B5 : bpp == 15 ? D3DFMT_X1R5G5B5 : D3DFMT_X8R8G8B8;
}

bool IsDisplayFormat(D3D8Format f) { return f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_X8R8G8B8; }

// Results that the next device creations are to return. D3D_OK in the first slot means nothing is
// queued, whatever the second holds.
D3D8Result failQueue[2] = {D3D_OK, D3D_OK};
uint32_t lastBehaviour = 0;
// Handed to each surface and texture initialisation, so a change affects buffers made afterwards
// and leaves existing ones as they are.
int pitchPadding = 0;

}  // namespace

struct D3D8Object {
    int unused;
};

// Reference counted: one for the creator, one for each stage it is bound to and one for each level
// surface handed out. ReleaseRef deletes it when the last of these goes.
struct D3D8Texture {
    int refs = 1;
    D3D8Format format;
    SrTexture tex;
};

// Holds state twice: the Direct3D numbers in renderStates, stageStates and textures, and their
// translation in sr. stateDirty says the translation is behind. Transforms and the viewport live
// in sr alone, so they need no dirty mark.
struct D3D8Device {
    D3D8PresentParameters params{};
    SrSurface back;
    SrDepthBuffer depth;
    SrPresentSink sink;
    SrLossController loss;
    bool wasFocused = false, lostByFocus = false;
    uint32_t renderStates[kRenderStates]{};
    uint32_t stageStates[kStages][kStageStates]{};
    D3D8Texture* textures[kStages]{};
    uint32_t fvf = 0;
    // Built by SetVertexShader from the vertex format. Its stride is the smallest one a draw may
    // pass.
    SrVertexLayout layout;
    SrState sr;
    bool stateDirty = true;
    bool inScene = false;
    int presents = 0, calls = 0, primitives = 0, draws = 0;
};

// One handle type for three owners: an Image owns its pixels, a Level keeps its texture alive
// through a reference, and a Back points into the device. Width and height are those at the time
// the handle was made.
struct D3D8Surface {
    enum class Kind { Image, Level, Back } kind;
    D3D8Format format;
    uint32_t width, height;
    SrSurface image;                 // Image
    D3D8Texture* texture = nullptr;  // Level (one reference)
    uint32_t level = 0;
    // A plain pointer without a reference, so a back-buffer handle must not be locked or copied
    // once its device is released.
    D3D8Device* device = nullptr;  // Back
};

namespace {

// Finds the pixels behind a handle on each use instead of caching a pointer, because a reset
// rebuilds the device's back buffer in place. Callers must handle null and report it as an invalid
// call.
SrSurface* Native(D3D8Surface* s)
{
    switch (s->kind) {
    case D3D8Surface::Kind::Image: return &s->image;
    case D3D8Surface::Kind::Level: return &s->texture->tex.levels[s->level].surface;
    case D3D8Surface::Kind::Back:
        // A reset to another size leaves this surface behind.
        if (uint32_t(s->device->back.width) != s->width || uint32_t(s->device->back.height) != s->height)
            return nullptr;
        return &s->device->back;
    }
    return nullptr;
}

// Run from SetUpBuffers, so creation and reset start from the same state. The SR_ constants are
// stored straight into the Direct3D arrays, which works because the rasteriser uses the same
// numbers; TranslateState relies on that as well.
void SetDefaultStates(D3D8Device* d)
{
    memset(d->renderStates, 0, sizeof d->renderStates);
    uint32_t* rs = d->renderStates;
    rs[RS_ZENABLE] = d->params.enableAutoDepthStencil ? 1 : 0;
    rs[RS_FILLMODE] = 3;
    rs[RS_SHADEMODE] = 2;
    rs[RS_ZWRITEENABLE] = 1;
    rs[RS_SRCBLEND] = SR_BLEND_ONE;
    rs[RS_DESTBLEND] = SR_BLEND_ZERO;
    rs[RS_CULLMODE] = SR_CULL_CCW;
    rs[RS_ZFUNC] = SR_CMP_LESSEQUAL;
    rs[RS_ALPHAFUNC] = SR_CMP_ALWAYS;
    // Stored as float bits, since TranslateState reads this slot with BitsFloat; a plain integer 1
    // would come back as a tiny number near zero.
    rs[RS_FOGEND] = FloatBits(1.0f);
    rs[RS_FOGDENSITY] = FloatBits(1.0f);
    rs[RS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs[RS_LIGHTING] = 1;
    for (uint32_t s = 0; s < kStages; s++) {
        uint32_t* ts = d->stageStates[s];
        memset(ts, 0, sizeof d->stageStates[s]);
        // Stage 0 multiplies the texture with the current colour, and the later stages start
        // disabled, so a single-texture draw works without touching them.
        ts[TSS_COLOROP] = s == 0 ? SR_OP_MODULATE : SR_OP_DISABLE;
        ts[TSS_COLORARG1] = ts[TSS_ALPHAARG1] = SR_ARG_TEXTURE;
        ts[TSS_COLORARG2] = ts[TSS_ALPHAARG2] = SR_ARG_CURRENT;
        ts[TSS_ALPHAOP] = s == 0 ? SR_OP_SELECTARG1 : SR_OP_DISABLE;
        ts[TSS_TEXCOORDINDEX] = s;
        ts[TSS_ADDRESSU] = ts[TSS_ADDRESSV] = SR_ADDRESS_WRAP;
        ts[TSS_MAGFILTER] = ts[TSS_MINFILTER] = 1;
        ts[TSS_MAXANISOTROPY] = 1;
    }
    SrStateDefaults(&d->sr);
    // With no vertex format the FVF_XYZ test in DrawPrimitiveUP fails, so draws are refused until
    // SetVertexShader is called again after a create or reset.
    d->fvf = 0;
    d->stateDirty = true;
}

// The rasteriser's state from the Direct3D numbers; transforms and viewport are kept there directly.
void TranslateState(D3D8Device* d)
{
    // Called from DrawPrimitiveUP when stateDirty is set, so a run of state changes between two
    // draws costs one translation.
    const uint32_t* rs = d->renderStates;
    SrState& s = d->sr;
    s.zEnable = rs[RS_ZENABLE] != 0;
    s.zWrite = rs[RS_ZWRITEENABLE] != 0;
    s.zFunc = int(rs[RS_ZFUNC]);
    s.alphaTest = rs[RS_ALPHATESTENABLE] != 0;
    s.alphaFunc = int(rs[RS_ALPHAFUNC]);
    // Just the low byte counts: a reference of 0x180 acts as 0x80, while GetRenderState still
    // returns 0x180.
    s.alphaRef = int(rs[RS_ALPHAREF] & 255);
    s.blend = rs[RS_ALPHABLENDENABLE] != 0;
    s.srcBlend = int(rs[RS_SRCBLEND]);
    s.dstBlend = int(rs[RS_DESTBLEND]);
    s.cull = int(rs[RS_CULLMODE]);
    s.flat = rs[RS_SHADEMODE] == 1;
    s.fog = rs[RS_FOGENABLE] != 0;
    s.fogColor = rs[RS_FOGCOLOR];
    s.fogTableMode = int(rs[RS_FOGTABLEMODE]);
    s.fogVertexMode = int(rs[RS_FOGVERTEXMODE]);
    s.fogStart = BitsFloat(rs[RS_FOGSTART]);
    s.fogEnd = BitsFloat(rs[RS_FOGEND]);
    s.fogDensity = BitsFloat(rs[RS_FOGDENSITY]);
    s.lighting = rs[RS_LIGHTING] != 0;
    s.ambient = rs[RS_AMBIENT];
    s.textureFactor = rs[RS_TEXTUREFACTOR];
    for (uint32_t i = 0; i < kStages; i++) {
        const uint32_t* ts = d->stageStates[i];
        SrStage& st = s.stages[i];
        // A borrowed pointer; the reference is held by d->textures. Whoever changes a binding must
        // leave stateDirty set, or the next draw would use a texture that may already be deleted.
        st.texture = d->textures[i] ? &d->textures[i]->tex : nullptr;
        st.colorOp = int(ts[TSS_COLOROP]);
        st.colorArg1 = int(ts[TSS_COLORARG1]);
        st.colorArg2 = int(ts[TSS_COLORARG2]);
        st.alphaOp = int(ts[TSS_ALPHAOP]);
        st.alphaArg1 = int(ts[TSS_ALPHAARG1]);
        st.alphaArg2 = int(ts[TSS_ALPHAARG2]);
        // Keeps the coordinate-set number and drops the generation flags Direct3D puts in the
        // upper bits, so 0x10001 selects set 1.
        st.texCoordIndex = int(ts[TSS_TEXCOORDINDEX] & 7);
        st.addressU = int(ts[TSS_ADDRESSU]);
        st.addressV = int(ts[TSS_ADDRESSV]);
        st.magFilter = ToFilter(ts[TSS_MAGFILTER]);
        st.minFilter = ToFilter(ts[TSS_MINFILTER]);
        st.mipFilter = ToFilter(ts[TSS_MIPFILTER]);
        st.maxAnisotropy = int(ts[TSS_MAXANISOTROPY]);
    }
    d->stateDirty = false;
}

// Shared by CreateDevice and Reset: works out the size, checks the request, switches the display,
// then builds the buffers and restores default state. The parameters are taken by reference and
// the resolved size goes into d->params, not back to the caller.
D3D8Result SetUpBuffers(D3D8Device* d, const D3D8PresentParameters& p)
{
    uint32_t w = p.backBufferWidth, h = p.backBufferHeight;
    // One zero is enough for both sizes to come from the window: a request of 800 x 0 in a 640 x
    // 480 client area gives 640 x 480. Without a window the caller must give both.
    if (p.deviceWindow && (w == 0 || h == 0)) {
        int cw, ch;
        Plat_WindowClientSize(p.deviceWindow, &cw, &ch);
        // A negative client size is clamped first, as the cast would turn it into a huge width; as
        // zero it is refused below.
        w = uint32_t(std::max(cw, 0));
        h = uint32_t(std::max(ch, 0));
    }
    if (w == 0 || h == 0 || w > SR_MAX_SIZE || h > SR_MAX_SIZE || !IsDisplayFormat(p.backBufferFormat))
        return D3DERR_INVALIDCALL;
    int bits = p.enableAutoDepthStencil ? DepthBits(p.autoDepthStencilFormat) : 0;
    if (p.enableAutoDepthStencil && !bits)
        return D3DERR_INVALIDCALL;
    // The checks above come before anything is changed, so a request they refuse leaves the
    // display, the buffers and the stored parameters as they were.
    d->params = p;
    // A full-screen device takes the display to its mode (one the display lacks is shown
    // stretched over the desktop); a windowed one gives the desktop mode back.
    if (p.deviceWindow) {
        PlatWindow_HoldFullscreen(p.deviceWindow, !p.windowed);
        PlatDisplayMode asked{}, desktop{};
        if (!p.windowed) {
            int bits = p.backBufferFormat == D3DFMT_R5G6B5 ? 16 : p.backBufferFormat == D3DFMT_X1R5G5B5 ? 15 : 32;
            // X8R8G8B8 stands for both 24 and 32 bits. When the desktop itself runs at 24, the
            // mode is asked for at 24 to match.
            if (bits == 32 && Plat_DesktopMode(&desktop) && desktop.bpp == 24)
                bits = 24;
            PlatDisplayMode mode{int(w), int(h), bits, int(p.fullScreenRefreshRate)};
            Plat_ChangeDisplayMode(&mode);
        } else if (Plat_RequestedDisplayMode(&asked)) {
            Plat_ChangeDisplayMode(nullptr);
        }
    }
    // Overwrites any zeros copied from the request. SetViewport checks against these values and
    // GetBackBuffer records them, so they must be the real size.
    d->params.backBufferWidth = w;
    d->params.backBufferHeight = h;
    if (!SrSurfaceInit(&d->back, int(w), int(h), ToSr(p.backBufferFormat), pitchPadding))
        return D3DERR_INVALIDCALL;
    // Without a depth format the buffer is replaced by an empty one, which also drops the old
    // buffer on a reset; DrawPrimitiveUP sees the empty values and passes no depth buffer.
    if (bits)
        SrDepthInit(&d->depth, int(w), int(h), bits);
    else
        d->depth = SrDepthBuffer{};
    d->sink.window = p.deviceWindow;
    d->sink.letterbox = !p.windowed;
    d->inScene = false;
    SetDefaultStates(d);
    // Has to follow SetDefaultStates, which resets sr. The new viewport covers the whole back
    // buffer with depth 0 to 1.
    d->sr.viewport = {0, 0, int(w), int(h), 0, 1};
    return D3D_OK;
}

// Accepts null, so callers can release an empty stage or a surface without a texture without
// testing first.
void ReleaseRef(D3D8Texture* t)
{
    if (t && --t->refs == 0) {
        SrFlush();  // queued draws may still sample it
        delete t;
    }
}

bool WindowFocused(D3D8Device* d)
{
    // A device without an SDL window counts as unfocused. Its wasFocused then never becomes true,
    // so WatchFocus never declares it lost.
    SDL_Window* w = PlatWindow_Sdl(d->params.deviceWindow);
    if (!w)
        return false;
    uint32_t flags = SDL_GetWindowFlags(w);
    return (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & SDL_WINDOW_MINIMIZED);
}

// A full-screen device is lost when its window loses the focus or is minimised, and stays
// lost until the focus is back.
void WatchFocus(D3D8Device* d)
{
    bool focused = WindowFocused(d);
    // Acts on the change from focused to unfocused, not on being unfocused, so a device whose
    // window has not yet had the focus can still present. An existing loss is left alone.
    if (d->wasFocused && !focused && !d->params.windowed && !d->loss.lost) {
        SrLossFocus(&d->loss, false, true);
        // Makes TestCooperativeLevel wait for the real window focus before it asks the loss
        // controller.
        d->lostByFocus = true;
    }
    d->wasFocused = focused;
}

}  // namespace

// ---- the Direct3D object and the adapter ----

D3D8Object* Plat_D3D8Create(unsigned sdkVersion)
{
    if (sdkVersion != D3D8_SDK_VERSION)
        return nullptr;
    return new D3D8Object{};
}

void Plat_D3D8Release(D3D8Object* d3d) { delete d3d; }

D3D8Result Plat_D3D8GetDeviceCaps(D3D8Object* d3d, D3D8Caps* caps)
{
    if (!d3d || !caps)
        return D3DERR_INVALIDCALL;
    *caps = D3D8Caps{2048, 2048, 1, kStages};
    return D3D_OK;
}

// A negative refresh rate is reported as 0, since the unsigned cast would make it enormous.
D3D8Result Plat_D3D8GetAdapterDisplayMode(D3D8Object* d3d, D3D8DisplayMode* mode)
{
    PlatDisplayMode m{};
    if (!d3d || !mode || !Plat_DesktopMode(&m) || m.width <= 0 || m.height <= 0)
        return D3DERR_NOTAVAILABLE;
    *mode = {uint32_t(m.width), uint32_t(m.height), uint32_t(std::max(m.refreshRate, 0)), FormatOfBits(m.bpp)};
    return D3D_OK;
}

D3D8Result Plat_D3D8GetAdapterIdentifier(D3D8Object* d3d, D3D8AdapterIdentifier* id)
{
    if (!d3d || !id)
        return D3DERR_INVALIDCALL;
    *id = D3D8AdapterIdentifier{};
    snprintf(id->driver, sizeof id->driver, "ksraster.drv");
    snprintf(id->description, sizeof id->description, "Kestrane software rasteriser");
    return D3D_OK;
}

// Counts by asking for modes 0, 1, 2 and so on until one is refused; a null object gives 0.
unsigned Plat_D3D8GetAdapterModeCount(D3D8Object* d3d)
{
    PlatDisplayMode m;
    unsigned n = 0;
    while (d3d && Plat_EnumDisplayMode(int(n), &m))
        n++;
    return n;
}

D3D8Result Plat_D3D8EnumAdapterModes(D3D8Object* d3d, unsigned index, D3D8DisplayMode* mode)
{
    PlatDisplayMode m{};
    if (!d3d || !mode || !Plat_EnumDisplayMode(int(index), &m))
        return D3DERR_INVALIDCALL;
    // Such modes are included in GetAdapterModeCount, so the index stays in step with it. A caller
    // walking the list must skip this result and go on, not take it for the end.
    if (m.bpp < 15)
        return D3DERR_NOTAVAILABLE;
    *mode = {uint32_t(m.width), uint32_t(m.height), uint32_t(std::max(m.refreshRate, 0)), FormatOfBits(m.bpp)};
    return D3D_OK;
}

D3D8Result Plat_D3D8CheckDeviceFormat(D3D8Object* d3d, D3D8Format adapterFormat, uint32_t usage,
                                      D3D8ResourceType type, D3D8Format format)
{
    if (!d3d)
        return D3DERR_INVALIDCALL;
    if (!IsDisplayFormat(adapterFormat))
        return D3DERR_NOTAVAILABLE;
    bool ok;
    // Depth formats pass for surfaces alone; asking for D16 as a texture with this usage gives
    // D3DERR_NOTAVAILABLE.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        ok = type == D3DRTYPE_SURFACE && (format == D3DFMT_D24S8 || format == D3DFMT_D24X8 || format == D3DFMT_D16);
    else
        ok = type == D3DRTYPE_TEXTURE ? SrIsTextureFormat(ToSr(format)) : ToSr(format) != SrFormat::Unknown;
    return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
}

D3D8Result Plat_D3D8CreateDevice(D3D8Object* d3d, PlatWindow* focus, uint32_t behaviour,
                                 D3D8PresentParameters* params, D3D8Device** device)
{
    // Recorded before any check, so a test can read the behaviour flags of an attempt that was
    // refused.
    lastBehaviour = behaviour;
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    // Queued failures come before the parameter checks and move up by one on each attempt: with A
    // and B queued, the first call returns A, the second B, and the third runs normally.
    if (failQueue[0] != D3D_OK) {
        D3D8Result r = failQueue[0];
        failQueue[0] = failQueue[1];
        failQueue[1] = D3D_OK;
        return r;
    }
    if (!d3d || !params)
        return D3DERR_INVALIDCALL;
    auto* d = new D3D8Device;
    // Works on a copy, so filling in the focus window does not alter the caller's structure.
    D3D8PresentParameters p = *params;
    if (!p.deviceWindow)
        p.deviceWindow = focus;
    if (D3D8Result r = SetUpBuffers(d, p); r != D3D_OK) {
        delete d;
        return r;
    }
    SrDefer(true);  // draws wait for the present (or a lock), then run on all threads
    *device = d;
    return D3D_OK;
}

// ---- the device ----

void Plat_D3D8ReleaseDevice(D3D8Device* d)
{
    if (!d)
        return;
    // The device's references go first; textures the caller still holds survive, while the others
    // are deleted here.
    for (D3D8Texture*& t : d->textures) {
        ReleaseRef(t);
        t = nullptr;
    }
    // Ends the deferral begun in CreateDevice while d->back and d->depth, the targets of its
    // draws, still exist.
    SrDefer(false);
    delete d;
}

D3D8Result Plat_D3D8TestCooperativeLevel(D3D8Device* d)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    // After a focus loss the answer stays D3DERR_DEVICELOST until the window has the focus again,
    // and the loss controller is not polled meanwhile. After that it decides whether a reset is
    // due.
    if (d->lostByFocus) {
        if (!WindowFocused(d))
            return D3DERR_DEVICELOST;
        d->lostByFocus = false;
        // Set here because WatchFocus runs only on a present; otherwise losing the focus again
        // before the next present would go unnoticed.
        d->wasFocused = true;
    }
    switch (SrLossPoll(&d->loss)) {
    case SrCoop::Ok: return D3D_OK;
    case SrCoop::Lost: return D3DERR_DEVICELOST;
    default: return D3DERR_DEVICENOTRESET;
    }
}

D3D8Result Plat_D3D8Reset(D3D8Device* d, D3D8PresentParameters* params)
{
    // A reset inside a scene is refused. EndScene clears inScene even on a lost device, so a loss
    // in the middle of a scene does not block the reset.
    if (!d || !params || d->inScene)
        return D3DERR_INVALIDCALL;
    // The device cannot be reset while polls of the loss are outstanding; the caller has to keep
    // calling TestCooperativeLevel first.
    if (d->loss.lost && d->loss.pollsLeft > 0)
        return D3DERR_DEVICELOST;
    if (!SrLossRestore(&d->loss))
        return D3DERR_INVALIDCALL;
    D3D8PresentParameters p = *params;
    if (!p.deviceWindow)
        p.deviceWindow = d->params.deviceWindow;
    // Comes before the textures are unbound, so a refused request keeps its bindings. It also
    // leaves stateDirty set, so the next draw picks up the emptied stages.
    D3D8Result r = SetUpBuffers(d, p);
    if (r != D3D_OK)
        return r;
    // Device state is gone with the reset; managed textures stay, unbound.
    for (D3D8Texture*& t : d->textures) {
        ReleaseRef(t);
        t = nullptr;
    }
    return D3D_OK;
}

// While the device is lost, scenes, draws and clears succeed and do nothing.
D3D8Result Plat_D3D8BeginScene(D3D8Device* d)
{
    // inScene is left unset, so no draw takes effect in this scene even if the device recovers
    // before it ends.
    if (d && d->loss.lost)
        return D3D_OK;
    if (!d || d->inScene)
        return D3DERR_INVALIDCALL;
    d->inScene = true;
    return D3D_OK;
}

D3D8Result Plat_D3D8EndScene(D3D8Device* d)
{
    if (d && d->loss.lost) {
        d->inScene = false;
        return D3D_OK;
    }
    if (!d || !d->inScene)
        return D3DERR_INVALIDCALL;
    d->inScene = false;
    return D3D_OK;
}

D3D8Result Plat_D3D8Present(D3D8Device* d)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    // Checked first so that a focus loss is reported by this present, not the next. The presents
    // counter below goes up for frames that were really shown.
    WatchFocus(d);
    if (SrLossOnPresent(&d->loss))
        return D3DERR_DEVICELOST;
    SrPresent(&d->sink, d->back);
    d->presents++;
    return D3D_OK;
}

D3D8Result Plat_D3D8Clear(D3D8Device* d, uint32_t flags, uint32_t color, float z, uint32_t stencil)
{
    (void)stencil;
    if (!d)
        return D3DERR_INVALIDCALL;
    d->calls++;
    if (d->loss.lost)
        return D3D_OK;
    // Clears the viewport, not the whole back buffer. The size is turned into edges: x 10, y 20,
    // width 100, height 50 gives the rectangle 10, 20, 110, 70.
    const SrViewport& vp = d->sr.viewport;
    unsigned buffers = (flags & D3DCLEAR_TARGET ? SR_CLEAR_COLOR : 0u) | (flags & D3DCLEAR_ZBUFFER ? SR_CLEAR_DEPTH : 0u);
    SrClear(&d->back, &d->depth, {vp.x, vp.y, vp.x + vp.width, vp.y + vp.height}, buffers, color, z);
    return D3D_OK;
}

D3D8Result Plat_D3D8SetRenderState(D3D8Device* d, uint32_t state, uint32_t value)
{
    if (!d || state > RS_LAST)
        return D3DERR_INVALIDCALL;
    d->calls++;
    // Stored without checking the value. States that TranslateState does not read are kept for
    // GetRenderState and have no effect on drawing.
    d->renderStates[state] = value;
    d->stateDirty = true;
    return D3D_OK;
}

D3D8Result Plat_D3D8GetRenderState(D3D8Device* d, uint32_t state, uint32_t* value)
{
    if (!d || !value || state > RS_LAST)
        return D3DERR_INVALIDCALL;
    *value = d->renderStates[state];
    return D3D_OK;
}

D3D8Result Plat_D3D8SetTextureStageState(D3D8Device* d, uint32_t stage, uint32_t type, uint32_t value)
{
    if (!d || stage >= kStages || type > TSS_LAST)
        return D3DERR_INVALIDCALL;
    d->calls++;
    d->stageStates[stage][type] = value;
    d->stateDirty = true;
    return D3D_OK;
}

D3D8Result Plat_D3D8GetTextureStageState(D3D8Device* d, uint32_t stage, uint32_t type, uint32_t* value)
{
    if (!d || !value || stage >= kStages || type > TSS_LAST)
        return D3DERR_INVALIDCALL;
    *value = d->stageStates[stage][type];
    return D3D_OK;
}

D3D8Result Plat_D3D8SetTexture(D3D8Device* d, uint32_t stage, D3D8Texture* texture)
{
    if (!d || stage >= kStages)
        return D3DERR_INVALIDCALL;
    d->calls++;
    // The new reference is taken before the old one is dropped. Rebinding the texture already on
    // this stage could otherwise bring its count to zero and delete it.
    if (texture)
        texture->refs++;
    ReleaseRef(d->textures[stage]);
    d->textures[stage] = texture;
    d->stateDirty = true;
    return D3D_OK;
}

D3D8Result Plat_D3D8SetVertexShader(D3D8Device* d, uint32_t fvf)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    d->calls++;
    // Only untransformed positions without blend weights; anything else keeps the last format.
    if ((fvf & FVF_POSITION_MASK) != FVF_XYZ)
        return D3DERR_INVALIDCALL;
    d->fvf = fvf;
    // Bits 8 to 11 hold the number of texture-coordinate sets: 0x142 means position, diffuse
    // colour and one set. stateDirty is not touched because the layout goes to each draw
    // separately.
    d->layout = SrLayoutXyz((fvf & FVF_NORMAL) != 0, (fvf & FVF_DIFFUSE) != 0, int((fvf >> 8) & 15));
    return D3D_OK;
}

D3D8Result Plat_D3D8SetTransform(D3D8Device* d, uint32_t type, const D3D8Matrix* m)
{
    if (!d || !m)
        return D3DERR_INVALIDCALL;
    d->calls++;
    // Written straight into the rasteriser's state, so it applies to the next draw without a
    // translation. Other types, texture matrices included, are refused.
    SrMatrix* to = type == TS_WORLD ? &d->sr.world : type == TS_VIEW ? &d->sr.view
                                                   : type == TS_PROJECTION ? &d->sr.projection : nullptr;
    if (!to)
        return D3DERR_INVALIDCALL;
    static_assert(sizeof(SrMatrix) == sizeof(D3D8Matrix));
    memcpy(to, m, sizeof *to);
    return D3D_OK;
}

D3D8Result Plat_D3D8SetViewport(D3D8Device* d, const D3D8Viewport* vp)
{
    // The sums are made in 64 bits so that they cannot wrap: x 0xFFFFFFFF with width 2 would come
    // to 1 in 32 bits and pass.
    if (!d || !vp || uint64_t(vp->x) + vp->width > d->params.backBufferWidth ||
        uint64_t(vp->y) + vp->height > d->params.backBufferHeight)
        return D3DERR_INVALIDCALL;
    d->calls++;
    d->sr.viewport = {int(vp->x), int(vp->y), int(vp->width), int(vp->height), vp->minZ, vp->maxZ};
    return D3D_OK;
}

D3D8Result Plat_D3D8GetViewport(D3D8Device* d, D3D8Viewport* vp)
{
    if (!d || !vp)
        return D3DERR_INVALIDCALL;
    const SrViewport& v = d->sr.viewport;
    *vp = {uint32_t(v.x), uint32_t(v.y), uint32_t(v.width), uint32_t(v.height), v.minZ, v.maxZ};
    return D3D_OK;
}

D3D8Result Plat_D3D8DrawPrimitiveUP(D3D8Device* d, uint32_t type, uint32_t count, const void* vertices,
                                    uint32_t stride)
{
    // Types 4 to 6 are triangle list, strip and fan. The stride may exceed the layout's but not
    // fall short, or vertices would overlap. The limit on count keeps the vertex count small: at
    // most 3145728 for a list.
    if (!d || !vertices || !(d->fvf & FVF_XYZ) || type < 4 || type > 6 || stride < d->layout.stride ||
        count > (1u << 20))
        return D3DERR_INVALIDCALL;
    // Counted before the early return, so draws on a lost device, outside a scene or with no
    // primitives still show up in the counters.
    d->calls++;
    d->draws++;
    d->primitives += int(count);
    if (d->loss.lost || !d->inScene || count == 0)
        return D3D_OK;
    if (d->stateDirty)
        TranslateState(d);
    // A copy, so that the caller's stride does not replace the minimum kept in d->layout for later
    // checks.
    SrVertexLayout layout = d->layout;
    layout.stride = stride;
    // Two triangles take 6 vertices as a list but 4 as a strip or fan, where each one after the
    // first adds a single vertex.
    uint32_t verts = type == 4 ? count * 3 : count + 2;
    SrPrim prim = type == 4 ? SrPrim::List : type == 5 ? SrPrim::Strip : SrPrim::Fan;
    SrDraw(d->sr, &d->back, d->depth.values.empty() ? nullptr : &d->depth, layout, vertices, verts, nullptr, 0, prim);
    return D3D_OK;
}

D3D8Result Plat_D3D8SetGammaRamp(D3D8Device* d, const SrGammaTable* ramp)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    SrSetGamma(&d->sink, ramp);
    return D3D_OK;
}

// ---- textures and surfaces ----

D3D8Result Plat_D3D8CreateTexture(D3D8Device* d, uint32_t width, uint32_t height, uint32_t levels,
                                  D3D8Format format, D3D8Texture** texture)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // The 2048 limit matches the figure GetDeviceCaps hands out; change them together.
    if (!d || width == 0 || height == 0 || width > 2048 || height > 2048 || !SrIsTextureFormat(ToSr(format)))
        return D3DERR_INVALIDCALL;
    auto* t = new D3D8Texture;
    t->format = format;
    // Level counts are capped at 16 before the cast to int, so a huge request cannot turn
    // negative. Zero is passed on as it is.
    if (!SrTextureInit(&t->tex, int(width), int(height), int(std::min(levels, 16u)), ToSr(format), pitchPadding)) {
        delete t;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *texture = t;
    return D3D_OK;
}

void Plat_D3D8ReleaseTexture(D3D8Texture* t) { ReleaseRef(t); }

uint32_t Plat_D3D8TextureLevelCount(D3D8Texture* t) { return t ? uint32_t(t->tex.levels.size()) : 0; }

D3D8Result Plat_D3D8LockRect(D3D8Texture* t, uint32_t level, D3D8LockedRect* locked)
{
    if (!t || !locked || level >= t->tex.levels.size())
        return D3DERR_INVALIDCALL;
    // Gives the whole level. Rows must be stepped by the returned pitch, which can be wider than
    // the pixels need.
    locked->bits = SrLock(&t->tex.levels[level].surface, &locked->pitch);
    return locked->bits ? D3D_OK : D3DERR_INVALIDCALL;
}

D3D8Result Plat_D3D8UnlockRect(D3D8Texture* t, uint32_t level)
{
    if (!t || level >= t->tex.levels.size())
        return D3DERR_INVALIDCALL;
    SrUnlock(&t->tex.levels[level].surface);
    return D3D_OK;
}

D3D8Result Plat_D3D8GetSurfaceLevel(D3D8Texture* t, uint32_t level, D3D8Surface** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!t || level >= t->tex.levels.size())
        return D3DERR_INVALIDCALL;
    // The surface's own reference keeps the texture alive even if the caller releases the texture
    // first; ReleaseSurface gives it back.
    t->refs++;
    const SrSurface& s = t->tex.levels[level].surface;
    *surface = new D3D8Surface{D3D8Surface::Kind::Level, t->format, uint32_t(s.width), uint32_t(s.height), {}, t,
                               level, nullptr};
    return D3D_OK;
}

D3D8Result Plat_D3D8GetBackBuffer(D3D8Device* d, D3D8Surface** surface)
{
    // Each call allocates a new handle to the same back buffer, and each must be released. The
    // size recorded in it lets Native notice a later reset to another size.
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!d)
        return D3DERR_INVALIDCALL;
    *surface = new D3D8Surface{D3D8Surface::Kind::Back, d->params.backBufferFormat, d->params.backBufferWidth,
                               d->params.backBufferHeight, {}, nullptr, 0, d};
    return D3D_OK;
}

D3D8Result Plat_D3D8CreateImageSurface(D3D8Device* d, uint32_t width, uint32_t height, D3D8Format format,
                                       D3D8Surface** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!d)
        return D3DERR_INVALIDCALL;
    auto* s = new D3D8Surface{D3D8Surface::Kind::Image, format, width, height, {}, nullptr, 0, nullptr};
    // The size is checked before the casts to int. An unsupported format fails in SrSurfaceInit,
    // and the half-made handle is deleted.
    if (width > SR_MAX_SIZE || height > SR_MAX_SIZE ||
        !SrSurfaceInit(&s->image, int(width), int(height), ToSr(format), pitchPadding)) {
        delete s;
        return D3DERR_INVALIDCALL;
    }
    *surface = s;
    return D3D_OK;
}

void Plat_D3D8ReleaseSurface(D3D8Surface* s)
{
    if (!s)
        return;
    // Image and Back surfaces have no texture, and ReleaseRef ignores the null.
    ReleaseRef(s->texture);
    delete s;
}

void Plat_D3D8SurfaceSize(D3D8Surface* s, uint32_t* width, uint32_t* height)
{
    *width = s ? s->width : 0;
    *height = s ? s->height : 0;
}

D3D8Result Plat_D3D8LockSurface(D3D8Surface* s, D3D8LockedRect* locked)
{
    if (!s || !locked)
        return D3DERR_INVALIDCALL;
    // Null from Native and a refused lock both leave bits null and return the same error.
    SrSurface* n = Native(s);
    locked->bits = n ? SrLock(n, &locked->pitch) : nullptr;
    return locked->bits ? D3D_OK : D3DERR_INVALIDCALL;
}

D3D8Result Plat_D3D8UnlockSurface(D3D8Surface* s)
{
    SrSurface* n = s ? Native(s) : nullptr;
    if (!n)
        return D3DERR_INVALIDCALL;
    SrUnlock(n);
    return D3D_OK;
}

// ---- utility helpers ----

D3D8Result Plat_D3DXLoadSurfaceFromSurface(D3D8Surface* dst, D3D8Surface* src)
{
    // Copies the whole source to the whole destination. A stale back-buffer handle on either side
    // gives null here and is refused.
    SrSurface* to = dst ? Native(dst) : nullptr;
    SrSurface* from = src ? Native(src) : nullptr;
    if (!to || !from || !SrBlit(to, nullptr, *from, nullptr))
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

void Plat_D3DXMatrixIdentity(D3D8Matrix* out)
{
    *out = D3D8Matrix{};
    for (int i = 0; i < 4; i++)
        out->m[i][i] = 1;
}

// Vectors are rows, so a is applied first and then b. The product is built in a local matrix, so
// out may be the same object as a or b.
void Plat_D3DXMatrixMultiply(D3D8Matrix* out, const D3D8Matrix* a, const D3D8Matrix* b)
{
    D3D8Matrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                        a->m[i][3] * b->m[3][j];
    *out = r;
}

// Right-handed: the camera looks down negative z, and depth comes out as 0 at the near plane and 1
// at the far one. With n 1 and f 3, z = -3 gives 4.5 - 1.5 = 3, divided by w = 3, which is 1.
// Opposite planes must differ, or a division by zero follows.
void Plat_D3DXMatrixPerspectiveOffCenterRH(D3D8Matrix* out, float l, float r, float b, float t, float n, float f)
{
    *out = D3D8Matrix{};
    out->m[0][0] = 2 * n / (r - l);
    out->m[1][1] = 2 * n / (t - b);
    out->m[2][0] = (l + r) / (r - l);
    out->m[2][1] = (t + b) / (t - b);
    out->m[2][2] = f / (n - f);
    out->m[2][3] = -1;
    out->m[3][2] = n * f / (n - f);
}

// Depth runs from 0 to 1 as in the perspective version, but w stays 1. With l 0 and r 640, x = 0
// maps to -1 and x = 640 to 1.
void Plat_D3DXMatrixOrthoOffCenterRH(D3D8Matrix* out, float l, float r, float b, float t, float n, float f)
{
    Plat_D3DXMatrixIdentity(out);
    out->m[0][0] = 2 / (r - l);
    out->m[1][1] = 2 / (t - b);
    out->m[2][2] = 1 / (n - f);
    out->m[3][0] = (l + r) / (l - r);
    out->m[3][1] = (t + b) / (b - t);
    out->m[3][2] = n / (n - f);
}

void Plat_D3DXMatrixRotationAxis(D3D8Matrix* out, float x, float y, float z, float a)
{
    float len = std::sqrt(x * x + y * y + z * z);
    Plat_D3DXMatrixIdentity(out);
    // An axis of length zero has no direction, so the result stays the identity instead of
    // dividing by zero.
    if (len == 0)
        return;
    // The formulas below hold for a unit axis; a longer one would scale as well as rotate. A
    // quarter turn about z takes the row vector (1, 0, 0) to (0, 1, 0).
    x /= len, y /= len, z /= len;
    float c = std::cos(a), s = std::sin(a), k = 1 - c;
    out->m[0][0] = k * x * x + c;
    out->m[1][0] = k * x * y - s * z;
    out->m[2][0] = k * x * z + s * y;
    out->m[0][1] = k * y * x + s * z;
    out->m[1][1] = k * y * y + c;
    out->m[2][1] = k * y * z - s * x;
    out->m[0][2] = k * z * x - s * y;
    out->m[1][2] = k * z * y + s * x;
    out->m[2][2] = k * z * z + c;
}

void Plat_D3DXMatrixScaling(D3D8Matrix* out, float x, float y, float z)
{
    Plat_D3DXMatrixIdentity(out);
    out->m[0][0] = x;
    out->m[1][1] = y;
    out->m[2][2] = z;
}

void Plat_D3DXMatrixTranslation(D3D8Matrix* out, float x, float y, float z)
{
    Plat_D3DXMatrixIdentity(out);
    // With row vectors the offset belongs in the bottom row, where w = 1 adds it to the point.
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
}

// ---- tests ----

void Plat_D3D8TestLoseDevice(D3D8Device* d, int polls)
{
    // Goes through the loss controller and does not set lostByFocus, so TestCooperativeLevel
    // follows the script whatever the real window focus is.
    if (d)
        SrLossForce(&d->loss, {SrLossKind::FocusLoss, polls, 0, 0});
}

void Plat_D3D8TestForceLoss(D3D8Device* d, const SrLossScript& script)
{
    if (d)
        SrLossForce(&d->loss, script);
}

// Out-of-range values are clamped, so -5 becomes 0 and 1000 becomes 256. Call it before creating
// the surfaces it should affect.
void Plat_D3D8TestPitchPadding(int bytes) { pitchPadding = std::clamp(bytes, 0, 256); }

void Plat_D3D8TestFailCreate(D3D8Result first, D3D8Result second)
{
    failQueue[0] = first;
    // The second failure is dropped when the first is D3D_OK, because CreateDevice takes an empty
    // first slot to mean an empty queue.
    failQueue[1] = first == D3D_OK ? D3D_OK : second;
}

uint32_t Plat_D3D8TestLastBehaviour() { return lastBehaviour; }

const uint32_t* Plat_D3D8PresentedFrame(D3D8Device* d, int* width, int* height)
{
    // Until a frame has been presented the result is null and width and height are left unset. The
    // pointer leads into the sink's own storage, so read it before the next present or the
    // device's release.
    if (!d || d->sink.presents == 0)
        return nullptr;
    *width = d->sink.width;
    *height = d->sink.height;
    return d->sink.frame.data();
}

int Plat_D3D8PresentCount(D3D8Device* d) { return d ? d->presents : 0; }
// Counts clears, draws and the setters for states, textures, vertex format, transforms and
// viewport. Scenes, presents, getters and locks are not included.
int Plat_D3D8CallCount(D3D8Device* d) { return d ? d->calls : 0; }
int Plat_D3D8PrimitiveCount(D3D8Device* d) { return d ? d->primitives : 0; }
int Plat_D3D8DrawCount(D3D8Device* d) { return d ? d->draws : 0; }
