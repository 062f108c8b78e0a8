// The Direct3D 7 stand-in: a D3DX context over platform/raster's surfaces, state and
// drawing. This face keeps the Direct3D 7 numbers (for reading back and for tests) and turns
// them into the rasteriser's state; it has no pipeline of its own.
#include "platform/d3d7/d3d7.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/window/window.h"
#include "platform/window/window_sdl.h"

namespace {

// Keeps a Direct3D 7 style context whose device stores states, textures, matrices and a viewport
// until a draw needs them. Setters mostly record numbers and mark the device dirty; the next
// indexed draw that reaches the rasteriser translates them once and passes on the vertices, back
// buffer and depth buffer. Presenting goes through the context, which also tracks focus and
// surface loss; while it is lost, clears and new scenes are refused and draws are accepted without
// drawing. D3DX must be initialised before a context is made, and draws reach the rasteriser only
// between begin and end scene. The context holds the device, both screen surfaces and the buffers,
// so pointers to them end with it.
constexpr uint32_t kStages = 8;

D7Profile profile;
// How many further context creations to refuse. One is used up only by a call that has passed the
// null and initialisation checks.
int failContexts = 0;
// The attempts field counts refused calls too; the other fields describe the last context that was
// made.
D7ContextRecord contextRecord{};
int initialised = 0;

// One texture with its levels, shared by the Level surfaces that point into it. Each such surface
// holds one reference; the initial one belongs to the surface that texture creation returns.
struct TexChain {
    int refs = 1;
    D7Format format;
    SrTexture tex;
};

// A power of two has a single bit set, and v - 1 clears it: 64 & 63 is 0, while 96 & 95 is 64.
// Zero is ruled out first.
bool Pow2(uint32_t v) { return v && !(v & (v - 1)); }

// Doubles from 1 until v is reached: 100 gives 128, and 0 gives 1.
uint32_t NextPow2(uint32_t v)
{
    uint32_t p = 1;
    // The cap ends the loop for huge values; without it p would be shifted to zero and stay below
    // v for ever.
    while (p < v && p < (1u << 30))
        p <<= 1;
    return p;
}

// The profile's depth wins over the real desktop's. Otherwise 15 and 16 bits count as 16, and
// anything else, or no desktop mode at all, counts as 32.
int DesktopBits()
{
    if (profile.desktopBits)
        return profile.desktopBits;
    PlatDisplayMode m{};
    if (!Plat_DesktopMode(&m))
        return 32;
    return m.bpp == 16 || m.bpp == 15 ? 16 : 32;
}

// Values above point, the anisotropic filter among them, become linear; the degree of anisotropy
// travels separately in the stage's maxAnisotropy.
SrFilter MagFilter(uint32_t v) { return v <= D3DTFG_POINT ? SrFilter::Point : SrFilter::Linear; }
SrFilter MinFilter(uint32_t v) { return v <= D3DTFN_POINT ? SrFilter::Point : SrFilter::Linear; }
// Unlike the two filters above, an unknown value here turns mipmapping off.
SrFilter MipFilter(uint32_t v)
{
    return v == D3DTFP_POINT ? SrFilter::Point : v == D3DTFP_LINEAR ? SrFilter::Linear : SrFilter::None;
}

// Bit count, then the red, green, blue and alpha masks. L8 reports its luminance in the red mask.
// Formats not listed give all zeros, so a zero alpha mask alone does not prove that a format has
// no alpha; the palette format is such a case.
D7PixelFormat PixelFormatOf(D7Format f)
{
    switch (f) {
    case D3DX_SF_R5G6B5: return {16, 0xF800, 0x07E0, 0x001F, 0};
    case D3DX_SF_X1R5G5B5: return {16, 0x7C00, 0x03E0, 0x001F, 0};
    case D3DX_SF_A1R5G5B5: return {16, 0x7C00, 0x03E0, 0x001F, 0x8000};
    case D3DX_SF_A4R4G4B4: return {16, 0x0F00, 0x00F0, 0x000F, 0xF000};
    case D3DX_SF_X8R8G8B8: return {32, 0xFF0000, 0xFF00, 0xFF, 0};
    case D3DX_SF_A8R8G8B8: return {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
    case D3DX_SF_L8: return {8, 0xFF, 0, 0, 0};
    case D3DX_SF_A8: return {8, 0, 0, 0, 0xFF};
    default: return {};
    }
}

}  // namespace

// Primary and Back live inside the context and are not freed by a release. Level surfaces are
// allocated one by one, have no context and keep their chain alive.
struct D7Surface {
    enum class Kind { Primary, Back, Level } kind;
    int refs = 1;
    D7Context* ctx = nullptr;    // Primary, Back
    TexChain* chain = nullptr;   // Level (one reference)
    uint32_t level = 0;
    // Belongs to this handle, not to the pixels: two handles on the same level, or Primary and
    // Back, each have their own flag.
    bool locked = false;
};

// Just a way back to the context that contains it; it has no lifetime of its own.
struct D7DirectDraw {
    D7Context* ctx;
};
struct D7Direct3D {
    D7Context* ctx;
};

// The vertices stay in ordinary memory, laid out by the stride that layout gives. A locked buffer
// can be neither locked again nor drawn from.
struct D7VertexBuffer {
    uint32_t fvf, count;
    SrVertexLayout layout;
    std::vector<uint8_t> data;
    bool locked = false;
    // Used to reach the device's counters on a lock, so the context must still exist then.
    D7Context* ctx;
};

// Holds each setting as the caller gave it, for reading back, beside the rasteriser's form of it
// in sr. The two may differ while stateDirty is set.
struct D7Device {
    D7Context* ctx;
    uint32_t renderStates[D3DRENDERSTATE_LAST + 1]{};
    uint32_t stageStates[kStages][D3DTSS_LAST + 1]{};
    // Each bound surface is held by one reference, given up when the slot is changed or the
    // context released.
    D7Surface* textures[kStages]{};
    D7Matrix texture0{};
    // Matrices and the viewport are written here directly by their setters; the rest is filled in
    // by TranslateState.
    SrState sr;
    bool stateDirty = true, inScene = false;
    D7Counters counters{};
    bool recording = false;
    std::vector<D7DrawRecord> records;
};

// Everything that lives and dies together. The wrappers and both surfaces get their back pointer
// here, but device.ctx is set during creation. Primary and Back share the one backBuffer.
struct D7Context {
    D7DirectDraw dd{this};
    D7Direct3D d3d{this};
    D7Device device;
    D7Surface primary{D7Surface::Kind::Primary, 1, this};
    D7Surface back{D7Surface::Kind::Back, 1, this};
    PlatWindow* window = nullptr;
    bool fullscreen = false;
    SrSurface backBuffer;
    SrDepthBuffer depth;
    SrPresentSink sink;
    SrLossController loss;
    // wasFocused is the focus seen at the last check, so that only a change from focused to
    // unfocused counts as a loss. lostByFocus makes the cooperative-level test wait for the window
    // before it polls the loss.
    bool wasFocused = false, lostByFocus = false;
    uint32_t clearColor = 0;
    D7Format backFormat;
};

// Holds at least one matrix from creation on; the functions that use back() rely on it.
struct D7MatrixStack {
    std::vector<D7Matrix> stack;
};

namespace {

// Gives up one reference; the last one out deletes the texture. Null is accepted.
void ReleaseChain(TexChain* c)
{
    if (c && --c->refs == 0) {
        SrFlush();  // queued draws may still sample it
        delete c;
    }
}

// Clears all states first, so those not listed read back as 0, then writes the non-zero ones. It
// also resets the rasteriser's state, so anything written straight into sr, such as the viewport,
// has to be set afterwards.
void SetDefaultStates(D7Device* d, bool zbuffer)
{
    uint32_t* rs = d->renderStates;
    std::fill(std::begin(d->renderStates), std::end(d->renderStates), 0u);
    // As the real device starts: lighting on, one-to-zero blending, counter-clockwise culling.
    const std::pair<uint32_t, uint32_t> defaults[] = {
        {D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1}, {D3DRENDERSTATE_ZENABLE, zbuffer ? 1u : 0u},
        {D3DRENDERSTATE_SHADEMODE, 2}, {D3DRENDERSTATE_ZWRITEENABLE, 1}, {D3DRENDERSTATE_SRCBLEND, SR_BLEND_ONE},
        {D3DRENDERSTATE_DESTBLEND, SR_BLEND_ZERO}, {D3DRENDERSTATE_CULLMODE, SR_CULL_CCW},
        {D3DRENDERSTATE_ZFUNC, SR_CMP_LESSEQUAL}, {D3DRENDERSTATE_ALPHAFUNC, SR_CMP_ALWAYS},
        {D3DRENDERSTATE_TEXTUREFACTOR, 0xFFFFFFFFu}, {D3DRENDERSTATE_LIGHTING, 1}};
    for (auto [state, value] : defaults)
        rs[state] = value;
    // Only stage 0 starts enabled, multiplying the texture with the current colour; the later
    // stages are off. Each stage reads the texture coordinates of its own number.
    for (uint32_t s = 0; s < kStages; s++) {
        uint32_t* ts = d->stageStates[s];
        std::fill(ts, ts + D3DTSS_LAST + 1, 0u);
        ts[D3DTSS_COLOROP] = s == 0 ? SR_OP_MODULATE : SR_OP_DISABLE;
        ts[D3DTSS_ALPHAOP] = s == 0 ? SR_OP_SELECTARG1 : SR_OP_DISABLE;
        ts[D3DTSS_COLORARG1] = ts[D3DTSS_ALPHAARG1] = SR_ARG_TEXTURE;
        ts[D3DTSS_COLORARG2] = ts[D3DTSS_ALPHAARG2] = SR_ARG_CURRENT;
        ts[D3DTSS_TEXCOORDINDEX] = s;
        ts[D3DTSS_ADDRESSU] = ts[D3DTSS_ADDRESSV] = SR_ADDRESS_WRAP;
        ts[D3DTSS_MAGFILTER] = D3DTFG_POINT;
        ts[D3DTSS_MINFILTER] = D3DTFN_POINT;
        ts[D3DTSS_MIPFILTER] = D3DTFP_NONE;
        ts[D3DTSS_MAXANISOTROPY] = 1;
    }
    SrStateDefaults(&d->sr);
    d->stateDirty = true;
}

// Copies the stored numbers into sr. Most pass through as they are, because the rasteriser uses
// the same values for comparisons, blends, culling and stage operations; filters need mapping.
// Matrices and the viewport are left alone.
void TranslateState(D7Device* d)
{
    const uint32_t* rs = d->renderStates;
    SrState& s = d->sr;
    s.zEnable = rs[D3DRENDERSTATE_ZENABLE] != 0;
    s.zWrite = rs[D3DRENDERSTATE_ZWRITEENABLE] != 0;
    s.zFunc = int(rs[D3DRENDERSTATE_ZFUNC]);
    s.alphaTest = rs[D3DRENDERSTATE_ALPHATESTENABLE] != 0;
    s.alphaFunc = int(rs[D3DRENDERSTATE_ALPHAFUNC]);
    // The reference is limited to the range of an 8-bit alpha, so 300 becomes 255.
    s.alphaRef = int(std::min(rs[D3DRENDERSTATE_ALPHAREF], 255u));
    s.blend = rs[D3DRENDERSTATE_ALPHABLENDENABLE] != 0;
    s.srcBlend = int(rs[D3DRENDERSTATE_SRCBLEND]);
    s.dstBlend = int(rs[D3DRENDERSTATE_DESTBLEND]);
    s.cull = int(rs[D3DRENDERSTATE_CULLMODE]);
    // Shade mode 1 is flat; the default of 2 and other values shade smoothly.
    s.flat = rs[D3DRENDERSTATE_SHADEMODE] == 1;
    s.fog = false;
    s.lighting = rs[D3DRENDERSTATE_LIGHTING] != 0;
    s.textureFactor = rs[D3DRENDERSTATE_TEXTUREFACTOR];
    for (uint32_t i = 0; i < kStages; i++) {
        const uint32_t* ts = d->stageStates[i];
        SrStage& st = s.stages[i];
        // Binds the whole chain, whichever level the surface stands for. The pointer stays good
        // through the slot's surface reference, and SetTexture marks the state dirty so that it is
        // renewed before the next rasterised draw.
        st.texture = d->textures[i] ? &d->textures[i]->chain->tex : nullptr;
        st.colorOp = int(ts[D3DTSS_COLOROP]);
        st.colorArg1 = int(ts[D3DTSS_COLORARG1]);
        st.colorArg2 = int(ts[D3DTSS_COLORARG2]);
        st.alphaOp = int(ts[D3DTSS_ALPHAOP]);
        st.alphaArg1 = int(ts[D3DTSS_ALPHAARG1]);
        st.alphaArg2 = int(ts[D3DTSS_ALPHAARG2]);
        // Keeps the low three bits, which hold the set number from 0 to 7; the generation flags
        // Direct3D packs above them are dropped.
        st.texCoordIndex = int(ts[D3DTSS_TEXCOORDINDEX] & 7);
        st.addressU = int(ts[D3DTSS_ADDRESSU]);
        st.addressV = int(ts[D3DTSS_ADDRESSV]);
        st.magFilter = MagFilter(ts[D3DTSS_MAGFILTER]);
        st.minFilter = MinFilter(ts[D3DTSS_MINFILTER]);
        st.mipFilter = MipFilter(ts[D3DTSS_MIPFILTER]);
        // A stage set to 0 is treated as 1, meaning no anisotropy.
        st.maxAnisotropy = int(std::max(ts[D3DTSS_MAXANISOTROPY], 1u));
    }
    d->stateDirty = false;
}

// A minimised window counts as unfocused even if it still has the input focus, and so does a
// context without an SDL window.
bool WindowFocused(D7Context* c)
{
    SDL_Window* w = PlatWindow_Sdl(c->window);
    if (!w)
        return false;
    uint32_t flags = SDL_GetWindowFlags(w);
    return (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & SDL_WINDOW_MINIMIZED);
}

// A full-screen context loses its surfaces with the focus, and gets exclusive mode back with it.
void WatchFocus(D7Context* c)
{
    bool focused = WindowFocused(c);
    // Only the step from focused to unfocused counts. A full-screen context that never had the
    // focus is therefore not lost, and one already lost is not lost a second time.
    if (c->wasFocused && !focused && c->fullscreen && !c->loss.lost) {
        SrLossFocus(&c->loss, false, true);
        c->lostByFocus = true;
    }
    c->wasFocused = focused;
}

// Looks for an exact match of size and depth in the display's list, then tries the desktop's mode.
bool ModeListed(uint32_t w, uint32_t h, uint32_t bits)
{
    PlatDisplayMode m{}, desktop{};
    for (int i = 0; Plat_EnumDisplayMode(i, &m); i++) {
        // A 24-bit mode is taken as 32, since callers ask for 16 or 32 only.
        uint32_t b = m.bpp == 24 ? 32u : uint32_t(m.bpp);
        if (uint32_t(m.width) == w && uint32_t(m.height) == h && b == bits)
            return true;
    }
    // The desktop's own mode is always there.
    return Plat_DesktopMode(&desktop) && uint32_t(desktop.width) == w && uint32_t(desktop.height) == h &&
           uint32_t(DesktopBits()) == bits;
}

// Finds the rasteriser surface behind a handle. Primary gives the back buffer as well, so reading
// it shows what has been drawn so far and not the last presented frame.
SrSurface* Native(D7Surface* s)
{
    switch (s->kind) {
    case D7Surface::Kind::Primary:
    case D7Surface::Kind::Back: return &s->ctx->backBuffer;
    case D7Surface::Kind::Level: return &s->chain->tex.levels[s->level].surface;
    }
    return nullptr;
}

}  // namespace

// Must stay in step with PixelFormatOf: a lock reports the masks from there, while the pixels are
// stored in the format chosen here. Unlisted formats give Unknown.
SrFormat Plat_D7RasterFormat(D7Format f)
{
    switch (f) {
    case D3DX_SF_R5G6B5: return SrFormat::RGB565;
    case D3DX_SF_X1R5G5B5: return SrFormat::XRGB1555;
    case D3DX_SF_A1R5G5B5: return SrFormat::ARGB1555;
    case D3DX_SF_A4R4G4B4: return SrFormat::ARGB4444;
    case D3DX_SF_X8R8G8B8: return SrFormat::XRGB8888;
    case D3DX_SF_A8R8G8B8: return SrFormat::ARGB8888;
    case D3DX_SF_L8: return SrFormat::L8;
    case D3DX_SF_A8: return SrFormat::A8;
    default: return SrFormat::Unknown;
    }
}

// Later calls see the new profile at once, but contexts and textures that exist keep the size,
// format and pitch they were made with.
void Plat_D7SetProfile(const D7Profile& p) { profile = p; }
const D7Profile& Plat_D7GetProfile() { return profile; }

// ---- D3DX ----

D7Result Plat_D3DXInitialize()
{
    // Calls are counted, so each one needs its own Plat_D3DXUninitialize.
    initialised++;
    return DD_OK;
}

D7Result Plat_D3DXUninitialize()
{
    if (initialised == 0)
        return D3DXERR_NOTINITIALIZED;
    initialised--;
    return DD_OK;
}

// Settles defaults, checks depth, size and mode in turn, and only then allocates. Once ctx itself
// is accepted, every failure leaves it null.
D7Result Plat_D3DXCreateContextEx(uint32_t flags, PlatWindow* window, uint32_t colorBits, uint32_t depthBits,
                                  uint32_t width, uint32_t height, D7Context** ctx)
{
    // Counted before any check, so refused calls show up as well.
    contextRecord.attempts++;
    if (!ctx)
        return DDERR_INVALIDPARAMS;
    *ctx = nullptr;
    if (!initialised)
        return D3DXERR_NOTINITIALIZED;
    if (failContexts > 0) {
        failContexts--;
        return DDERR_GENERIC;
    }
    bool full = flags & D3DX_CONTEXT_FULLSCREEN;
    uint32_t desktopBits = uint32_t(DesktopBits());
    uint32_t bits = colorBits == D3DX_DEFAULT ? desktopBits : colorBits;
    uint32_t zbits = depthBits == D3DX_DEFAULT ? 16 : depthBits;
    // profile.depthBits is a set of bits in which bit n allows an n-bit depth buffer: a request
    // for 24 tests 1 << 24. The test against 31 comes first because a longer shift is undefined.
    if ((bits != 16 && bits != 32) || zbits > 31 || !(profile.depthBits & (1u << zbits)))
        return DDERR_INVALIDMODE;
    uint32_t w = width, h = height;
    // Each side falls back by itself: the default width with a height of 600, in a window whose
    // client area is 800 by 500, gives 800 by 600. Full screen takes the desktop's size, and 640
    // by 480 serves when nothing can be asked.
    if (w == D3DX_DEFAULT || h == D3DX_DEFAULT) {
        int cw = 640, ch = 480;
        PlatDisplayMode desktop{};
        if (full && Plat_DesktopMode(&desktop))
            cw = desktop.width, ch = desktop.height;
        else if (window)
            Plat_WindowClientSize(window, &cw, &ch);
        // A negative size would turn into a huge unsigned one; as zero it is refused just below.
        w = w == D3DX_DEFAULT ? uint32_t(std::max(cw, 0)) : w;
        h = h == D3DX_DEFAULT ? uint32_t(std::max(ch, 0)) : h;
    }
    if (w == 0 || h == 0 || w > SR_MAX_SIZE || h > SR_MAX_SIZE)
        return DDERR_INVALIDPARAMS;
    // A window shares the desktop's pixels, so it takes the desktop's depth only; full screen
    // takes a mode of the display's list.
    if (!full && bits != desktopBits)
        return DDERR_INVALIDMODE;
    if (full && !ModeListed(w, h, bits))
        return DDERR_INVALIDMODE;
    auto* c = new D7Context;
    c->window = window;
    c->fullscreen = full;
    // The back buffer has no alpha channel at either depth.
    c->backFormat = bits == 16 ? D3DX_SF_R5G6B5 : D3DX_SF_X8R8G8B8;
    // The context holds no textures yet, so a plain delete is enough if either buffer fails.
    if (!SrSurfaceInit(&c->backBuffer, int(w), int(h), Plat_D7RasterFormat(c->backFormat), profile.pitchPadding) ||
        !SrDepthInit(&c->depth, int(w), int(h), int(zbits))) {
        delete c;
        return DDERR_OUTOFMEMORY;
    }
    // Needed before the device is used: the viewport, scene and draw calls reach the buffers and
    // the loss state through it.
    c->device.ctx = c;
    SetDefaultStates(&c->device, true);
    // Comes after the defaults, which reset sr. It covers the whole back buffer and the full depth
    // range.
    c->device.sr.viewport = {0, 0, int(w), int(h), 0, 1};
    c->sink.window = window;
    c->sink.letterbox = full;
    // Starts from the present focus, so that the first frame can already notice it going away.
    c->wasFocused = WindowFocused(c);
    // Only the attempt count is carried over; the rest is replaced by what this context really
    // got, with defaults filled in.
    contextRecord = {contextRecord.attempts, flags, bits, zbits, w, h};
    SrDefer(true);  // draws wait for the present (or a lock), then run on all threads
    *ctx = c;
    return DD_OK;
}

// Texture slots are raw pointers, so their references are given back by hand. Vertex buffers are
// not tracked here; the caller releases them separately.
void Plat_D3DXContextRelease(D7Context* c)
{
    if (!c)
        return;
    for (D7Surface*& t : c->device.textures) {
        Plat_DDS7Release(t);
        t = nullptr;
    }
    // Done before the delete because draws are given the addresses of the back and depth buffers
    // inside the context.
    SrDefer(false);
    delete c;
}

// These five return pointers into the context and take no reference; they end when the context is
// released.
D7DirectDraw* Plat_D3DXGetDD(D7Context* c) { return c ? &c->dd : nullptr; }
D7Direct3D* Plat_D3DXGetD3D(D7Context* c) { return c ? &c->d3d : nullptr; }
D7Device* Plat_D3DXGetD3DDevice(D7Context* c) { return c ? &c->device : nullptr; }
D7Surface* Plat_D3DXGetPrimary(D7Context* c) { return c ? &c->primary : nullptr; }
D7Surface* Plat_D3DXGetBackBuffer(D7Context* c) { return c ? &c->back : nullptr; }

D7Result Plat_D3DXSetClearColor(D7Context* c, uint32_t argb)
{
    if (!c)
        return DDERR_INVALIDPARAMS;
    c->clearColor = argb;
    return DD_OK;
}

// Clears colour, depth or both, within the current viewport only. Depth is set to 1, the far end
// of the range.
D7Result Plat_D3DXClear(D7Context* c, uint32_t flags)
{
    if (!c)
        return DDERR_INVALIDPARAMS;
    if (c->loss.lost)
        return DDERR_SURFACELOST;
    // The viewport stores a size but the clear takes edges: x 10 with width 100 clears columns 10
    // to 109.
    const SrViewport& vp = c->device.sr.viewport;
    unsigned buffers = (flags & D3DXCLEAR_TARGET ? SR_CLEAR_COLOR : 0u) | (flags & D3DXCLEAR_ZBUFFER ? SR_CLEAR_DEPTH : 0u);
    SrClear(&c->backBuffer, &c->depth, {vp.x, vp.y, vp.x + vp.width, vp.y + vp.height}, buffers, c->clearColor, 1.0f);
    return DD_OK;
}

// Looks at focus, loss and locks in that order, and counts a present only when the frame was
// shown.
D7Result Plat_D3DXUpdateFrame(D7Context* c, uint32_t)
{
    if (!c)
        return DDERR_INVALIDPARAMS;
    // Has to come before the loss check, so that a focus lost since the last frame is taken into
    // account in this one.
    WatchFocus(c);
    if (SrLossOnPresent(&c->loss)) {
        // Makes locks of the back buffer fail and Plat_DDS7IsLost report true until
        // Plat_DD7RestoreAllSurfaces succeeds.
        c->backBuffer.lost = true;
        return DDERR_SURFACELOST;
    }
    // Someone may still be writing into the pixels, through either the primary or the back handle.
    if (c->backBuffer.lockCount > 0)
        return DDERR_SURFACEBUSY;
    SrPresent(&c->sink, c->backBuffer);
    c->device.counters.presents++;
    return DD_OK;
}

void Plat_D3DXGetErrorString(D7Result r, size_t size, char* buffer)
{
    if (!buffer || size == 0)
        return;
    const char* text;
    switch (r) {
    case DD_OK: text = "No error"; break;
    case DDERR_INVALIDPARAMS: text = "Invalid parameters were passed"; break;
    case DDERR_SURFACELOST: text = "The surface memory was lost and must be restored"; break;
    case DDERR_SURFACEBUSY: text = "The surface is busy (locked)"; break;
    case DDERR_NOEXCLUSIVEMODE: text = "Another application has exclusive mode"; break;
    case DDERR_WRONGMODE: text = "The display mode changed since the surface was created"; break;
    case DDERR_OUTOFMEMORY: text = "Out of memory"; break;
    case DDERR_UNSUPPORTED: text = "The device does not support this operation"; break;
    case DDERR_INVALIDMODE: text = "The device cannot use these context parameters"; break;
    case D3DXERR_NOTINITIALIZED: text = "D3DX was not initialized"; break;
    case D3DXERR_STACKEMPTY: text = "The matrix stack has one matrix left"; break;
    case D3DXERR_BADINDEX: text = "An index is past the vertices given"; break;
    case D3DXERR_CAPSNOTSUPPORTED: text = "No format or size the device supports fits"; break;
    default: text = "Unknown error"; break;
    }
    // Cuts the text to fit and always ends it: a buffer of 8 receives "No erro".
    snprintf(buffer, size, "%s", text);
}

// Adjusts the request in place to what the profile allows. The size is looked at only when both
// pointers are given, and it is already changed when the format then fails.
D7Result Plat_D3DXCheckTextureRequirements(D7Device* d, uint32_t* width, uint32_t* height, D7Format* format)
{
    if (!d || !format)
        return DDERR_INVALIDPARAMS;
    // Rounds up, then squares, then limits. With a maximum of 256 and both rules on, 100 by 300
    // becomes 128 by 512, then 512 by 512, then 256 by 256.
    if (width && height) {
        uint32_t w = std::max(*width, 1u), h = std::max(*height, 1u);
        uint32_t max = uint32_t(std::clamp(profile.maxTextureSize, 1, 8192));
        if (profile.pow2) {
            w = Pow2(w) ? w : NextPow2(w);
            h = Pow2(h) ? h : NextPow2(h);
        }
        if (profile.square)
            w = h = std::max(w, h);
        *width = std::min(w, max);
        *height = std::min(h, max);
    }
    // An unknown or out-of-range format is read as a wish for A8R8G8B8, which also keeps the shift
    // below within the known formats.
    D7Format f = *format;
    if (f >= D3DX_SF_COUNT || f == D3DX_SF_UNKNOWN)
        f = D3DX_SF_A8R8G8B8;
    if (!(profile.textureFormats & (1u << f))) {
        // The nearest one that keeps the channels: alpha needs alpha, colour needs colour.
        bool alpha = PixelFormatOf(f).aMask != 0 || f == D3DX_SF_PALETTE8;
        // Tries 32 bits before 16. For a format without alpha the last entry still holds all its
        // colours, with a channel to spare; for one with alpha it repeats the first.
        D7Format order[] = {alpha ? D3DX_SF_A8R8G8B8 : D3DX_SF_X8R8G8B8, alpha ? D3DX_SF_A4R4G4B4 : D3DX_SF_R5G6B5,
                            D3DX_SF_A8R8G8B8};
        f = D3DX_SF_UNKNOWN;
        for (D7Format o : order)
            if (profile.textureFormats & (1u << o)) {
                f = o;
                break;
            }
        *format = f == D3DX_SF_UNKNOWN ? *format : f;
        // The caller's format is left as it was.
        if (f == D3DX_SF_UNKNOWN)
            return D3DXERR_CAPSNOTSUPPORTED;
        return DD_OK;
    }
    *format = f;
    return DD_OK;
}

D7Result Plat_D3DXCreateMatrixStack(D7MatrixStack** s)
{
    if (!s)
        return DDERR_INVALIDPARAMS;
    *s = new D7MatrixStack;
    (*s)->stack.resize(1);
    Plat_D3DXMatrixStackLoadIdentity(*s);
    return DD_OK;
}

void Plat_D3DXMatrixStackRelease(D7MatrixStack* s) { delete s; }

// Copies the top, so that changes made to the copy can be undone by a pop. The depth stops at 1024
// matrices. As in the other stack functions, s must not be null.
D7Result Plat_D3DXMatrixStackPush(D7MatrixStack* s)
{
    if (s->stack.size() >= 1024)
        return DDERR_OUTOFMEMORY;
    s->stack.push_back(s->stack.back());
    return DD_OK;
}

D7Result Plat_D3DXMatrixStackPop(D7MatrixStack* s)
{
    // The last matrix stays, since the top must exist at all times.
    if (s->stack.size() <= 1)
        return D3DXERR_STACKEMPTY;
    s->stack.pop_back();
    return DD_OK;
}

void Plat_D3DXMatrixStackLoadIdentity(D7MatrixStack* s)
{
    // The casts between the two matrix types rest on both having the same layout; this at least
    // catches a change of size.
    static_assert(sizeof(D7Matrix) == sizeof(D3D8Matrix));
    Plat_D3DXMatrixIdentity(reinterpret_cast<D3D8Matrix*>(&s->stack.back()));
}

void Plat_D3DXMatrixStackLoadMatrix(D7MatrixStack* s, const D7Matrix& m) { s->stack.back() = m; }

// Puts m in front of the top: the new top is m times the old one. With Direct3D's row vectors m
// acts first, so a scale applied over a translation scales the points and then moves them.
void Plat_D3DXMatrixStackMultMatrixLocal(D7MatrixStack* s, const D7Matrix& m)
{
    // The result is written over the top, so the multiplication reads the old value from a copy.
    D7Matrix top = s->stack.back();
    Plat_D3DXMatrixMultiply(reinterpret_cast<D3D8Matrix*>(&s->stack.back()), reinterpret_cast<const D3D8Matrix*>(&m),
                            reinterpret_cast<const D3D8Matrix*>(&top));
}

void Plat_D3DXMatrixStackRotateAxisLocal(D7MatrixStack* s, float x, float y, float z, float radians)
{
    D7Matrix r;
    Plat_D3DXMatrixRotationAxis(reinterpret_cast<D3D8Matrix*>(&r), x, y, z, radians);
    Plat_D3DXMatrixStackMultMatrixLocal(s, r);
}

// Points into the stack's storage: later operations change what it shows, and a push may move the
// storage and leave it dangling.
const D7Matrix* Plat_D3DXMatrixStackGetTop(D7MatrixStack* s) { return &s->stack.back(); }

// The same right-handed helpers as the Direct3D 8 face: GL's view space, z to [0, 1].
void Plat_D3DXMatrixPerspectiveOffCenter(D7Matrix* out, float l, float r, float b, float t, float n, float f)
{
    Plat_D3DXMatrixPerspectiveOffCenterRH(reinterpret_cast<D3D8Matrix*>(out), l, r, b, t, n, f);
}

void Plat_D3DXMatrixOrthoOffCenter(D7Matrix* out, float l, float r, float b, float t, float n, float f)
{
    Plat_D3DXMatrixOrthoOffCenterRH(reinterpret_cast<D3D8Matrix*>(out), l, r, b, t, n, f);
}

void Plat_D3DXMatrixScaling(D7Matrix* out, float x, float y, float z)
{
    // The cast selects the overload for D3D8Matrix; without it the function would call itself. The
    // translation below works the same way.
    Plat_D3DXMatrixScaling(reinterpret_cast<D3D8Matrix*>(out), x, y, z);
}

void Plat_D3DXMatrixTranslation(D7Matrix* out, float x, float y, float z)
{
    Plat_D3DXMatrixTranslation(reinterpret_cast<D3D8Matrix*>(out), x, y, z);
}

// ---- DirectDraw ----

D7Result Plat_DD7GetCaps(D7DirectDraw* dd, D7DDCaps* caps)
{
    if (!dd || !caps)
        return DDERR_INVALIDPARAMS;
    // The same two profile switches decide whether Plat_DDS7SetGammaRamp accepts a ramp.
    caps->caps2 = (profile.primaryGamma ? DDCAPS2_PRIMARYGAMMA : 0u) |
                  (profile.calibrateGamma ? DDCAPS2_CANCALIBRATEGAMMA : 0u);
    return DD_OK;
}

D7Result Plat_DD7GetDeviceIdentifier(D7DirectDraw* dd, D7DeviceIdentifier* id)
{
    if (!dd || !id)
        return DDERR_INVALIDPARAMS;
    *id = D7DeviceIdentifier{};
    snprintf(id->driver, sizeof id->driver, "%s", profile.driver.c_str());
    snprintf(id->description, sizeof id->description, "%s", profile.description.c_str());
    id->versionHigh = uint32_t(profile.version[0]) << 16 | profile.version[1];
    id->versionLow = uint32_t(profile.version[2]) << 16 | profile.version[3];
    id->vendorId = profile.vendorId;
    id->deviceId = profile.deviceId;
    id->subSysId = profile.subSysId;
    id->revision = profile.revision;
    id->whqlLevel = profile.whqlLevel;
    return DD_OK;
}

// Makes a chain and returns a surface for its top level; further levels are reached through
// Plat_DDS7GetAttachedSurface. Nothing is rounded here: a size or format the profile does not
// allow is refused, so callers adjust it first with Plat_D3DXCheckTextureRequirements.
D7Result Plat_DD7CreateTextureSurface(D7DirectDraw* dd, uint32_t width, uint32_t height, uint32_t levels,
                                      D7Format format, D7Surface** surface)
{
    if (!surface)
        return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    uint32_t max = uint32_t(std::clamp(profile.maxTextureSize, 1, 8192));
    // The limit of 31 keeps the shift defined for any format number.
    if (!dd || width == 0 || height == 0 || width > max || height > max ||
        !(profile.textureFormats & (1u << std::min<uint32_t>(format, 31))))
        return DDERR_INVALIDPARAMS;
    if ((profile.pow2 && (!Pow2(width) || !Pow2(height))) || (profile.square && width != height))
        return DDERR_INVALIDPARAMS;
    auto* chain = new TexChain;
    chain->format = format;
    // One level is asked for only when levels is exactly 1; every other count is passed as 0, so a
    // count such as 3 is not kept.
    if (!SrTextureInit(&chain->tex, int(width), int(height), levels == 1 ? 1 : 0, Plat_D7RasterFormat(format),
                       profile.pitchPadding)) {
        delete chain;
        return DDERR_OUTOFMEMORY;
    }
    *surface = new D7Surface{D7Surface::Kind::Level, 1, nullptr, chain, 0};
    return DD_OK;
}

D7Result Plat_DD7TestCooperativeLevel(D7DirectDraw* dd)
{
    if (!dd)
        return DDERR_INVALIDPARAMS;
    D7Context* c = dd->ctx;
    // Activation arrives as window events; they stay queued for the game.
    SDL_PumpEvents();
    // A loss through focus is held until the window has the focus again; only then is the loss
    // itself polled. Setting wasFocused lets WatchFocus notice the next time it goes.
    if (c->lostByFocus) {
        if (!WindowFocused(c))
            return DDERR_NOEXCLUSIVEMODE;
        c->lostByFocus = false;
        c->wasFocused = true;
    }
    // Not yet restored counts as fine here: it tells the caller that Plat_DD7RestoreAllSurfaces
    // may now be tried.
    switch (SrLossPoll(&c->loss)) {
    case SrCoop::Ok:
    case SrCoop::NotReset: return DD_OK;
    case SrCoop::Lost: return c->loss.script.kind == SrLossKind::SurfaceLost ? DDERR_SURFACELOST : DDERR_NOEXCLUSIVEMODE;
    case SrCoop::WrongMode: return DDERR_WRONGMODE;
    }
    return DDERR_GENERIC;
}

D7Result Plat_DD7RestoreAllSurfaces(D7DirectDraw* dd)
{
    if (!dd)
        return DDERR_INVALIDPARAMS;
    D7Context* c = dd->ctx;
    // After a mode change whose polls have run out, restoring is refused, as the buffers were made
    // for the old mode.
    if (c->loss.lost && c->loss.script.kind == SrLossKind::ModeChanged && c->loss.pollsLeft == 0)
        return DDERR_WRONGMODE;
    if (!SrLossRestore(&c->loss))
        return DDERR_NOEXCLUSIVEMODE;
    c->backBuffer.lost = false;
    return DD_OK;
}

// ---- surfaces ----

void Plat_DDS7AddRef(D7Surface* s)
{
    if (s)
        s->refs++;
}

// The order of the tests matters: for Primary and Back the count is not touched, because they
// belong to the context. The last release of a Level surface also gives up its share of the chain.
void Plat_DDS7Release(D7Surface* s)
{
    if (!s || s->kind != D7Surface::Kind::Level || --s->refs > 0)
        return;
    ReleaseChain(s->chain);
    delete s;
}

// Returns a new handle on the next smaller level, which the caller must release. With 7 levels,
// level 6 is the last and answers DDERR_GENERIC, which ends a walk down the chain.
D7Result Plat_DDS7GetAttachedSurface(D7Surface* s, D7Surface** next)
{
    if (!next)
        return DDERR_INVALIDPARAMS;
    *next = nullptr;
    if (!s || s->kind != D7Surface::Kind::Level || s->level + 1 >= s->chain->tex.levels.size())
        return DDERR_GENERIC;
    // Lets the new handle outlive the one it came from.
    s->chain->refs++;
    *next = new D7Surface{D7Surface::Kind::Level, 1, nullptr, s->chain, s->level + 1};
    return DD_OK;
}

// Null s gives 0 by 0, but width and height must both be valid pointers.
void Plat_DDS7GetSize(D7Surface* s, uint32_t* width, uint32_t* height)
{
    SrSurface* n = s ? Native(s) : nullptr;
    *width = n ? uint32_t(n->width) : 0;
    *height = n ? uint32_t(n->height) : 0;
}

// Gives direct access to the whole surface or a part of it. All checks come before SrLock, so a
// refused call leaves no lock behind.
D7Result Plat_DDS7Lock(D7Surface* s, const D7Rect* rect, uint32_t flags, D7LockedSurface* locked)
{
    if (!s || !locked)
        return DDERR_INVALIDPARAMS;
    SrSurface* n = Native(s);
    if (n->lost)
        return DDERR_SURFACELOST;
    if (s->locked)
        return DDERR_SURFACEBUSY;
    D7Rect r = rect ? *rect : D7Rect{0, 0, uint32_t(n->width), uint32_t(n->height)};
    // Right and bottom lie just outside the rectangle, so they may equal the surface's size, and
    // an empty rectangle is refused.
    if (r.left >= r.right || r.top >= r.bottom || r.right > uint32_t(n->width) || r.bottom > uint32_t(n->height))
        return DDERR_INVALIDPARAMS;
    int pitch = 0;
    uint8_t* bits = SrLock(n, &pitch);
    if (!bits)
        return DDERR_GENERIC;
    D7Format f = s->kind == D7Surface::Kind::Level ? s->chain->format : s->ctx->backFormat;
    // Points at the rectangle's first pixel: left 8 and top 4, with a pitch of 256 and 2 bytes per
    // pixel, start at 4 * 256 + 16 = 1040. The pitch remains that of the whole surface.
    locked->bits = bits + size_t(r.top) * size_t(pitch) + size_t(r.left) * size_t(SrFormatBytes(n->format));
    locked->pitch = pitch;
    locked->width = r.right - r.left;
    locked->height = r.bottom - r.top;
    locked->format = f;
    locked->pixelFormat = PixelFormatOf(f);
    s->locked = true;
    (void)flags;
    return DD_OK;
}

D7Result Plat_DDS7Unlock(D7Surface* s)
{
    if (!s || !s->locked)
        return DDERR_INVALIDPARAMS;
    SrUnlock(Native(s));
    s->locked = false;
    return DD_OK;
}

bool Plat_DDS7IsLost(D7Surface* s) { return s && Native(s)->lost; }

// Only the primary surface takes a ramp. Asking for calibration fails where the profile lacks it,
// and the ramp is then not set at all.
D7Result Plat_DDS7SetGammaRamp(D7Surface* s, uint32_t flags, const SrGammaTable* ramp)
{
    if (!s || s->kind != D7Surface::Kind::Primary || !profile.primaryGamma || !ramp)
        return DDERR_UNSUPPORTED;
    if ((flags & DDSGR_CALIBRATE) && !profile.calibrateGamma)
        return DDERR_UNSUPPORTED;
    SrSetGamma(&s->ctx->sink, ramp);
    s->ctx->device.counters.gammaSets++;
    return DD_OK;
}

// ---- Direct3D ----

D7Result Plat_D3D7CreateVertexBuffer(D7Direct3D* d3d, uint32_t caps, uint32_t fvf, uint32_t count,
                                     D7VertexBuffer** vb)
{
    if (!vb)
        return DDERR_INVALIDPARAMS;
    *vb = nullptr;
    // The number of texture coordinate sets sits in bits 8 to 11: 0x242 has 2.
    int sets = int((fvf >> 8) & 15);
    // The position bits must say plain XYZ, so vertices already transformed are refused. 65536 is
    // as many vertices as 16-bit indices can reach.
    if (!d3d || count == 0 || count > 65536 || (fvf & 0x00E) != D3DFVF_XYZ || sets > 8)
        return DDERR_INVALIDPARAMS;
    (void)caps;
    auto* v = new D7VertexBuffer;
    v->fvf = fvf;
    v->count = count;
    v->layout = SrLayoutXyz(false, (fvf & D3DFVF_DIFFUSE) != 0, sets);
    v->data.assign(size_t(count) * v->layout.stride, 0);
    v->ctx = d3d->ctx;
    *vb = v;
    return DD_OK;
}

D7Result Plat_D3D7EvictManagedTextures(D7Direct3D* d3d)
{
    if (!d3d)
        return DDERR_INVALIDPARAMS;
    // The managed copies stay; only the count shows it happened.
    d3d->ctx->device.counters.evictions++;
    return DD_OK;
}

// Hands out the whole buffer whatever the flags say; they only choose which counter goes up and
// whether old contents are overwritten. Discard wins if both are given.
D7Result Plat_D3DVB7Lock(D7VertexBuffer* vb, uint32_t flags, void** data, uint32_t* size)
{
    if (!vb || !data)
        return DDERR_INVALIDPARAMS;
    if (vb->locked)
        return DDERR_SURFACEBUSY;
    D7Counters& n = vb->ctx->device.counters;
    if (flags & DDLOCK_DISCARDCONTENTS) {
        n.discardLocks++;
        // Fresh memory: what was in it must not be counted on.
        if (profile.poisonDiscard)
            std::fill(vb->data.begin(), vb->data.end(), uint8_t(0xCD));
    } else if (flags & DDLOCK_NOOVERWRITE) {
        n.noOverwriteLocks++;
    }
    vb->locked = true;
    *data = vb->data.data();
    if (size)
        *size = uint32_t(vb->data.size());
    return DD_OK;
}

D7Result Plat_D3DVB7Unlock(D7VertexBuffer* vb)
{
    if (!vb || !vb->locked)
        return DDERR_INVALIDPARAMS;
    vb->locked = false;
    return DD_OK;
}

void Plat_D3DVB7Release(D7VertexBuffer* vb) { delete vb; }

// ---- the device ----

D7Result Plat_D3DDevice7GetCaps(D7Device* d, D7DeviceDesc* desc)
{
    if (!d || !desc)
        return DDERR_INVALIDPARAMS;
    // Limited just as texture creation limits it, so the size reported is the size accepted.
    uint32_t max = uint32_t(std::clamp(profile.maxTextureSize, 1, 8192));
    *desc = {profile.hwTnL ? D3DDEVCAPS_HWTRANSFORMANDLIGHT : 0u, uint32_t(std::clamp(profile.units, 1, 8)), max, max,
             16};
    return DD_OK;
}

// Stores any value unchecked and counts every call, even one that repeats the current value. The
// arrays have LAST + 1 entries, so LAST itself is valid.
D7Result Plat_D3DDevice7SetRenderState(D7Device* d, uint32_t state, uint32_t value)
{
    if (!d || state > D3DRENDERSTATE_LAST)
        return DDERR_INVALIDPARAMS;
    d->renderStates[state] = value;
    d->counters.renderStateSets[state]++;
    d->stateDirty = true;
    return DD_OK;
}

D7Result Plat_D3DDevice7GetRenderState(D7Device* d, uint32_t state, uint32_t* value)
{
    if (!d || !value || state > D3DRENDERSTATE_LAST)
        return DDERR_INVALIDPARAMS;
    *value = d->renderStates[state];
    return DD_OK;
}

D7Result Plat_D3DDevice7SetTextureStageState(D7Device* d, uint32_t stage, uint32_t type, uint32_t value)
{
    if (!d || stage >= kStages || type > D3DTSS_LAST)
        return DDERR_INVALIDPARAMS;
    d->stageStates[stage][type] = value;
    // Counted by type, with all stages added together.
    d->counters.stageStateSets[type]++;
    d->stateDirty = true;
    return DD_OK;
}

D7Result Plat_D3DDevice7GetTextureStageState(D7Device* d, uint32_t stage, uint32_t type, uint32_t* value)
{
    if (!d || !value || stage >= kStages || type > D3DTSS_LAST)
        return DDERR_INVALIDPARAMS;
    *value = d->stageStates[stage][type];
    return DD_OK;
}

D7Result Plat_D3DDevice7SetTexture(D7Device* d, uint32_t stage, D7Surface* texture)
{
    if (!d || stage >= kStages || (texture && texture->kind != D7Surface::Kind::Level))
        return DDERR_INVALIDPARAMS;
    // The new reference is taken first: if this surface is already bound and the slot holds its
    // last reference, releasing first would delete it. Null empties the slot.
    Plat_DDS7AddRef(texture);
    Plat_DDS7Release(d->textures[stage]);
    d->textures[stage] = texture;
    d->stateDirty = true;
    return DD_OK;
}

// World, view and projection go straight into sr. The state need not be marked dirty, since
// TranslateState does not touch matrices.
D7Result Plat_D3DDevice7SetTransform(D7Device* d, uint32_t type, const D7Matrix* m)
{
    if (!d || !m)
        return DDERR_INVALIDPARAMS;
    static_assert(sizeof(SrMatrix) == sizeof(D7Matrix));
    SrMatrix* to = type == D3DTRANSFORMSTATE_WORLD        ? &d->sr.world
                   : type == D3DTRANSFORMSTATE_VIEW       ? &d->sr.view
                   : type == D3DTRANSFORMSTATE_PROJECTION ? &d->sr.projection
                                                          : nullptr;
    if (type == D3DTRANSFORMSTATE_TEXTURE0) {
        // Kept, not used: nothing turns texture transforms on.
        d->texture0 = *m;
        return DD_OK;
    }
    if (!to)
        return DDERR_INVALIDPARAMS;
    memcpy(to, m, sizeof *to);
    return DD_OK;
}

D7Result Plat_D3DDevice7SetViewport(D7Device* d, const D7Viewport* vp)
{
    // The sums are made in 64 bits, because x 0xFFFFFFFF plus width 2 would wrap to 1 and pass.
    // The depth tests are written as negated ranges so that NaN is refused too.
    if (!d || !vp || vp->width == 0 || vp->height == 0 ||
        uint64_t(vp->x) + vp->width > uint64_t(d->ctx->backBuffer.width) ||
        uint64_t(vp->y) + vp->height > uint64_t(d->ctx->backBuffer.height) || !(vp->minZ >= 0 && vp->minZ <= 1) ||
        !(vp->maxZ >= 0 && vp->maxZ <= 1))
        return DDERR_INVALIDPARAMS;
    d->sr.viewport = {int(vp->x), int(vp->y), int(vp->width), int(vp->height), vp->minZ, vp->maxZ};
    return DD_OK;
}

D7Result Plat_D3DDevice7BeginScene(D7Device* d)
{
    if (!d)
        return DDERR_INVALIDPARAMS;
    if (d->ctx->loss.lost)
        return DDERR_SURFACELOST;
    if (d->inScene)
        return DDERR_GENERIC;
    d->inScene = true;
    d->counters.beginScenes++;
    return DD_OK;
}

// Does not look at the loss state, so a scene begun before a loss can still be closed.
D7Result Plat_D3DDevice7EndScene(D7Device* d)
{
    if (!d || !d->inScene)
        return DDERR_GENERIC;
    d->inScene = false;
    return DD_OK;
}

// Checks the call, counts it, records it if asked, and only then decides whether anything is
// drawn.
D7Result Plat_D3DDevice7DrawIndexedPrimitiveVB(D7Device* d, uint32_t type, D7VertexBuffer* vb, uint32_t start,
                                               uint32_t nVerts, const uint16_t* indices, uint32_t nIdx,
                                               uint32_t)
{
    if (!d || !vb || !indices || type != D3DPT_TRIANGLELIST || vb->locked || uint64_t(start) + nVerts > vb->count ||
        nIdx % 3 != 0)
        return DDERR_INVALIDPARAMS;
    // Indices count from start, so each must be below nVerts: with 4 vertices, index 4 is refused.
    // All are checked before anything is counted as drawn, which keeps the rasteriser from reading
    // past the range.
    for (uint32_t i = 0; i < nIdx; i++)
        if (indices[i] >= nVerts) {
            d->counters.refusedDraws++;
            return D3DXERR_BADINDEX;
        }
    d->counters.draws++;
    d->counters.triangles += int(nIdx / 3);
    // Recorded before the test below, so a record does not prove that the draw reached the
    // rasteriser. The states are copied as the caller set them, before translation.
    if (d->recording) {
        D7DrawRecord r{};
        r.nVerts = nVerts;
        r.indices.assign(indices, indices + nIdx);
        memcpy(r.renderStates, d->renderStates, sizeof r.renderStates);
        memcpy(r.stage0, d->stageStates[0], sizeof r.stage0);
        memcpy(r.stage1, d->stageStates[1], sizeof r.stage1);
        r.textures[0] = d->textures[0];
        r.textures[1] = d->textures[1];
        d->records.push_back(std::move(r));
    }
    // Reports success on purpose of the caller's view: a draw while lost or outside a scene is
    // counted but has no effect.
    if (d->ctx->loss.lost || !d->inScene || nIdx == 0)
        return DD_OK;
    // Any number of state changes between two draws costs a single translation.
    if (d->stateDirty)
        TranslateState(d);
    // Moves to vertex start, to match the indices: start 100 with a stride of 24 begins at byte
    // 2400.
    const uint8_t* base = vb->data.data() + size_t(start) * vb->layout.stride;
    SrDraw(d->sr, &d->ctx->backBuffer, &d->ctx->depth, vb->layout, base, nVerts, indices, nIdx, SrPrim::List);
    return DD_OK;
}

// ---- tests ----

void Plat_D7TestFailContexts(int count) { failContexts = std::max(count, 0); }
D7ContextRecord Plat_D7TestContextRecord() { return contextRecord; }

void Plat_D7TestForceLoss(D7Context* c, const SrLossScript& script)
{
    if (c)
        SrLossForce(&c->loss, script);
}

// Null until a frame has been presented, in which case width and height are not written. The
// pixels belong to the context's sink.
const uint32_t* Plat_D7PresentedFrame(D7Context* c, int* width, int* height)
{
    if (!c || c->sink.presents == 0)
        return nullptr;
    *width = c->sink.width;
    *height = c->sink.height;
    return c->sink.frame.data();
}

const D7Counters& Plat_D7Counters(D7Device* d) { return d->counters; }

// Turning recording on or off drops the records, so read them before switching it off.
void Plat_D7TestRecordDraws(D7Device* d, bool on)
{
    d->recording = on;
    d->records.clear();
}

size_t Plat_D7DrawRecordCount(D7Device* d) { return d->records.size(); }
// An index past the last record throws std::out_of_range.
const D7DrawRecord& Plat_D7DrawRecord(D7Device* d, size_t draw) { return d->records.at(draw); }
