// The Direct3D 8 stand-in: one adapter (the display of platform/window), a device whose
// back buffer and depth buffer are memory drawn by platform/raster, managed textures kept
// in system memory, and presentation into the device window or into memory.
#include "platform/d3d8/d3d8.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/window/window.h"
#include "platform/window/window_sdl.h"

namespace {

constexpr uint32_t kRenderStates = 256, kStages = 8, kStageStates = 32;

// Render-state numbers and values the device acts on.
enum : uint32_t {
    RS_ZENABLE = 7, RS_FILLMODE = 8, RS_SHADEMODE = 9, RS_ZWRITEENABLE = 14, RS_ALPHATESTENABLE = 15,
    RS_SRCBLEND = 19, RS_DESTBLEND = 20, RS_CULLMODE = 22, RS_ZFUNC = 23, RS_ALPHAREF = 24, RS_ALPHAFUNC = 25,
    RS_ALPHABLENDENABLE = 27, RS_FOGENABLE = 28, RS_FOGCOLOR = 34, RS_FOGTABLEMODE = 35, RS_FOGSTART = 36,
    RS_FOGEND = 37, RS_FOGDENSITY = 38, RS_LIGHTING = 137, RS_FOGVERTEXMODE = 140, RS_LAST = 173
};
enum : uint32_t {
    TSS_COLOROP = 1, TSS_COLORARG1, TSS_COLORARG2, TSS_ALPHAOP, TSS_ALPHAARG1, TSS_ALPHAARG2,
    TSS_TEXCOORDINDEX = 11, TSS_ADDRESSU = 13, TSS_ADDRESSV = 14, TSS_MAGFILTER = 16, TSS_MINFILTER = 17,
    TSS_MIPFILTER = 18, TSS_MAXANISOTROPY = 21, TSS_LAST = 28
};
enum : uint32_t { FOG_NONE = 0, FOG_EXP = 1, FOG_EXP2 = 2, FOG_LINEAR = 3 };
enum : uint32_t { TS_VIEW = 2, TS_PROJECTION = 3, TS_WORLD = 256 };
enum : uint32_t { FVF_XYZ = 0x002, FVF_NORMAL = 0x010, FVF_DIFFUSE = 0x040 };

uint32_t FloatBits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

float BitsFloat(uint32_t u)
{
    float f;
    memcpy(&f, &u, 4);
    return f;
}

int BytesPerPixel(D3D8Format f)
{
    switch (f) {
    case D3DFMT_L8: return 1;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: return 2;
    case D3DFMT_R8G8B8: return 3;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 4;
    default: return 0;
    }
}

uint32_t Expand(uint32_t v, int bits) { return bits == 5 ? (v << 3 | v >> 2) : (v << 2 | v >> 4); }

uint32_t ReadPixel(D3D8Format f, const uint8_t* p)
{
    switch (f) {
    case D3DFMT_L8: return 0xFF000000u | uint32_t(p[0]) * 0x010101u;
    case D3DFMT_R8G8B8: return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8: {
        uint32_t c = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return f == D3DFMT_X8R8G8B8 ? c | 0xFF000000u : c;
    }
    case D3DFMT_R5G6B5: {
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
        return 0xFF000000u | Expand(v >> 11, 5) << 16 | Expand((v >> 5) & 63, 6) << 8 | Expand(v & 31, 5);
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
        uint32_t a = f == D3DFMT_X1R5G5B5 || (v & 0x8000) ? 0xFF000000u : 0;
        return a | Expand((v >> 10) & 31, 5) << 16 | Expand((v >> 5) & 31, 5) << 8 | Expand(v & 31, 5);
    }
    default: return 0;
    }
}

void WritePixel(D3D8Format f, uint8_t* p, uint32_t c)
{
    uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255, a = c >> 24;
    switch (f) {
    case D3DFMT_L8: p[0] = uint8_t((r + g + b) / 3); break;
    case D3DFMT_R8G8B8: p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r); break;
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8: p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r), p[3] = uint8_t(a); break;
    case D3DFMT_R5G6B5: {
        uint32_t v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
        break;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
        uint32_t v = (a >= 128 ? 0x8000u : 0) | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
        break;
    }
    default: break;
    }
}

D3D8Format FormatOfBits(int bpp)
{
    return bpp == 16 ? D3DFMT_R5G6B5 : bpp == 15 ? D3DFMT_X1R5G5B5 : D3DFMT_X8R8G8B8;
}

bool IsDisplayFormat(D3D8Format f) { return f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_X8R8G8B8; }

D3D8Result failQueue[2] = {D3D_OK, D3D_OK};
uint32_t lastBehaviour = 0;

}  // namespace

struct D3D8Object {
    int unused;
};

struct D3D8TextureLevel {
    uint32_t width, height;
    std::vector<uint8_t> bytes;
};

struct D3D8Texture {
    int refs = 1;
    D3D8Format format;
    std::vector<D3D8TextureLevel> levels;
    RasterTexture raster;  // level 0 as the rasteriser samples it
};

struct D3D8Device {
    D3D8PresentParameters params{};
    std::vector<uint32_t> back, front;
    std::vector<float> depth;
    uint32_t renderStates[kRenderStates]{};
    uint32_t stageStates[kStages][kStageStates]{};
    D3D8Texture* textures[kStages]{};
    uint32_t fvf = 0;
    D3D8Matrix world{}, view{}, projection{};
    D3D8Viewport viewport{};
    bool inScene = false;
    bool loseOnPresent = false, lost = false;
    int lostPolls = 0;
    int presents = 0, calls = 0, primitives = 0, draws = 0;
};

struct D3D8Surface {
    enum class Kind { Image, Level, Back } kind;
    D3D8Format format;
    uint32_t width, height;
    std::vector<uint8_t> bytes;    // Image
    D3D8Texture* texture = nullptr;  // Level (one reference)
    uint32_t level = 0;
    D3D8Device* device = nullptr;  // Back
};

namespace {

void RebuildRaster(D3D8Texture* t)
{
    const D3D8TextureLevel& l = t->levels[0];
    int bpp = BytesPerPixel(t->format);
    t->raster.width = int(l.width);
    t->raster.height = int(l.height);
    t->raster.texels.resize(size_t(l.width) * l.height);
    for (size_t i = 0; i < t->raster.texels.size(); i++)
        t->raster.texels[i] = ReadPixel(t->format, &l.bytes[i * bpp]);
}

void SetDefaultStates(D3D8Device* d)
{
    memset(d->renderStates, 0, sizeof d->renderStates);
    uint32_t* rs = d->renderStates;
    rs[RS_ZENABLE] = d->params.enableAutoDepthStencil ? 1 : 0;
    rs[RS_FILLMODE] = 3;
    rs[RS_SHADEMODE] = 2;
    rs[RS_ZWRITEENABLE] = 1;
    rs[RS_SRCBLEND] = RASTER_BLEND_ONE;
    rs[RS_DESTBLEND] = RASTER_BLEND_ZERO;
    rs[RS_CULLMODE] = RASTER_CULL_CCW;
    rs[RS_ZFUNC] = RASTER_CMP_LESSEQUAL;
    rs[RS_ALPHAFUNC] = RASTER_CMP_ALWAYS;
    rs[RS_FOGEND] = FloatBits(1.0f);
    rs[RS_FOGDENSITY] = FloatBits(1.0f);
    rs[RS_LIGHTING] = 1;
    for (uint32_t s = 0; s < kStages; s++) {
        uint32_t* ts = d->stageStates[s];
        memset(ts, 0, sizeof d->stageStates[s]);
        ts[TSS_COLOROP] = s == 0 ? RASTER_OP_MODULATE : RASTER_OP_DISABLE;
        ts[TSS_COLORARG1] = ts[TSS_ALPHAARG1] = RASTER_ARG_TEXTURE;
        ts[TSS_COLORARG2] = ts[TSS_ALPHAARG2] = RASTER_ARG_CURRENT;
        ts[TSS_ALPHAOP] = s == 0 ? RASTER_OP_SELECTARG1 : RASTER_OP_DISABLE;
        ts[TSS_TEXCOORDINDEX] = s;
        ts[TSS_ADDRESSU] = ts[TSS_ADDRESSV] = 1;
        ts[TSS_MAGFILTER] = ts[TSS_MINFILTER] = 1;
        ts[TSS_MAXANISOTROPY] = 1;
    }
    Plat_D3DXMatrixIdentity(&d->world);
    Plat_D3DXMatrixIdentity(&d->view);
    Plat_D3DXMatrixIdentity(&d->projection);
    d->fvf = 0;
}

D3D8Result SetUpBuffers(D3D8Device* d, const D3D8PresentParameters& p)
{
    uint32_t w = p.backBufferWidth, h = p.backBufferHeight;
    if (p.deviceWindow && (w == 0 || h == 0)) {
        int cw, ch;
        Plat_WindowClientSize(p.deviceWindow, &cw, &ch);
        w = uint32_t(std::max(cw, 0));
        h = uint32_t(std::max(ch, 0));
    }
    if (w == 0 || h == 0 || w > 8192 || h > 8192 || !IsDisplayFormat(p.backBufferFormat))
        return D3DERR_INVALIDCALL;
    d->params = p;
    // A full-screen device takes the display to its mode (one the display lacks is shown
    // stretched over the desktop); a windowed one gives the desktop mode back.
    if (p.deviceWindow) {
        PlatWindow_HoldFullscreen(p.deviceWindow, !p.windowed);
        PlatDisplayMode asked{}, desktop{};
        if (!p.windowed) {
            int bits = p.backBufferFormat == D3DFMT_R5G6B5 ? 16 : p.backBufferFormat == D3DFMT_X1R5G5B5 ? 15 : 32;
            if (bits == 32 && Plat_DesktopMode(&desktop) && desktop.bpp == 24)
                bits = 24;
            PlatDisplayMode mode{int(w), int(h), bits, int(p.fullScreenRefreshRate)};
            Plat_ChangeDisplayMode(&mode);
        } else if (Plat_RequestedDisplayMode(&asked)) {
            Plat_ChangeDisplayMode(nullptr);
        }
    }
    d->params.backBufferWidth = w;
    d->params.backBufferHeight = h;
    d->back.assign(size_t(w) * h, 0);
    d->depth.assign(p.enableAutoDepthStencil ? size_t(w) * h : 0, 1.0f);
    d->viewport = {0, 0, w, h, 0, 1};
    d->inScene = false;
    SetDefaultStates(d);
    return D3D_OK;
}

void ReleaseRef(D3D8Texture* t)
{
    if (t && --t->refs == 0)
        delete t;
}

// Blits the presented frame into the device window's surface; a window without one
// (a driver with no frame buffer) just keeps the frame in memory.
void ShowInWindow(D3D8Device* d)
{
    SDL_Window* w = PlatWindow_Sdl(d->params.deviceWindow);
    if (!w)
        return;
    SDL_Surface* screen = SDL_GetWindowSurface(w);
    if (!screen)
        return;
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(
        d->front.data(), int(d->params.backBufferWidth), int(d->params.backBufferHeight), 32,
        int(d->params.backBufferWidth * 4), SDL_PIXELFORMAT_ARGB8888);
    if (!frame)
        return;
    SDL_BlitScaled(frame, nullptr, screen, nullptr);
    SDL_FreeSurface(frame);
    SDL_UpdateWindowSurface(w);
}

// ---- vertex processing ----

struct ClipVertex {
    float pos[4];
    float color[4];
    float eyeZ;
    float tex[RASTER_STAGES][2];
};

ClipVertex LerpVertex(const ClipVertex& a, const ClipVertex& b, float t)
{
    ClipVertex r;
    for (int i = 0; i < 4; i++) {
        r.pos[i] = a.pos[i] + (b.pos[i] - a.pos[i]) * t;
        r.color[i] = a.color[i] + (b.color[i] - a.color[i]) * t;
    }
    r.eyeZ = a.eyeZ + (b.eyeZ - a.eyeZ) * t;
    for (int s = 0; s < RASTER_STAGES; s++)
        for (int k = 0; k < 2; k++)
            r.tex[s][k] = a.tex[s][k] + (b.tex[s][k] - a.tex[s][k]) * t;
    return r;
}

// Keeps the part of the polygon where dist >= 0.
template <typename Dist>
std::vector<ClipVertex> ClipPolygon(const std::vector<ClipVertex>& in, Dist dist)
{
    std::vector<ClipVertex> out;
    for (size_t i = 0; i < in.size(); i++) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[(i + 1) % in.size()];
        float da = dist(a), db = dist(b);
        if (da >= 0)
            out.push_back(a);
        if ((da >= 0) != (db >= 0))
            out.push_back(LerpVertex(a, b, da / (da - db)));
    }
    return out;
}

void Transform(const D3D8Matrix& m, const float in[4], float out[4])
{
    for (int c = 0; c < 4; c++)
        out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
}

RasterState BuildRasterState(const D3D8Device* d)
{
    const uint32_t* rs = d->renderStates;
    RasterState s;
    s.depthTest = rs[RS_ZENABLE] != 0 && !d->depth.empty();
    s.depthFunc = int(rs[RS_ZFUNC]);
    s.depthWrite = rs[RS_ZWRITEENABLE] != 0;
    s.alphaTest = rs[RS_ALPHATESTENABLE] != 0;
    s.alphaFunc = int(rs[RS_ALPHAFUNC]);
    s.alphaRef = int(rs[RS_ALPHAREF] & 255);
    s.blend = rs[RS_ALPHABLENDENABLE] != 0;
    s.srcBlend = int(rs[RS_SRCBLEND]);
    s.dstBlend = int(rs[RS_DESTBLEND]);
    s.fog = rs[RS_FOGENABLE] != 0;
    s.fogColor = rs[RS_FOGCOLOR];
    s.cull = int(rs[RS_CULLMODE]);
    s.flat = rs[RS_SHADEMODE] == 1;
    for (int i = 0; i < RASTER_STAGES; i++) {
        const uint32_t* ts = d->stageStates[i];
        RasterStage& st = s.stages[i];
        st.texture = d->textures[i] ? &d->textures[i]->raster : nullptr;
        st.colorOp = int(ts[TSS_COLOROP]);
        st.colorArg1 = int(ts[TSS_COLORARG1]);
        st.colorArg2 = int(ts[TSS_COLORARG2]);
        st.alphaOp = int(ts[TSS_ALPHAOP]);
        st.alphaArg1 = int(ts[TSS_ALPHAARG1]);
        st.alphaArg2 = int(ts[TSS_ALPHAARG2]);
        st.texCoordIndex = int(ts[TSS_TEXCOORDINDEX]);
        st.linear = ts[TSS_MAGFILTER] >= 2;
        st.clampU = ts[TSS_ADDRESSU] == 3;
        st.clampV = ts[TSS_ADDRESSV] == 3;
    }
    return s;
}

float FogFactor(const D3D8Device* d, float distance)
{
    const uint32_t* rs = d->renderStates;
    uint32_t mode = rs[RS_FOGTABLEMODE] != FOG_NONE ? rs[RS_FOGTABLEMODE] : rs[RS_FOGVERTEXMODE];
    float density = BitsFloat(rs[RS_FOGDENSITY]);
    switch (mode) {
    case FOG_LINEAR: {
        float start = BitsFloat(rs[RS_FOGSTART]), end = BitsFloat(rs[RS_FOGEND]);
        return end == start ? (distance < end ? 1.0f : 0.0f) : (end - distance) / (end - start);
    }
    case FOG_EXP: return std::exp(-density * distance);
    case FOG_EXP2: return std::exp(-(density * distance) * (density * distance));
    default: return 1.0f;
    }
}

void DrawClipTriangle(D3D8Device* d, const RasterState& state, const ClipVertex tri[3])
{
    std::vector<ClipVertex> poly(tri, tri + 3);
    poly = ClipPolygon(poly, [](const ClipVertex& v) { return v.pos[2]; });             // near: z >= 0
    poly = ClipPolygon(poly, [](const ClipVertex& v) { return v.pos[3] - v.pos[2]; });  // far: z <= w
    poly = ClipPolygon(poly, [](const ClipVertex& v) { return v.pos[3] - 1e-6f; });
    if (poly.size() < 3)
        return;
    const D3D8Viewport& vp = d->viewport;
    std::vector<RasterVertex> screen(poly.size());
    for (size_t i = 0; i < poly.size(); i++) {
        const ClipVertex& c = poly[i];
        float rhw = 1.0f / c.pos[3];
        RasterVertex& r = screen[i];
        r.x = float(vp.x) + (c.pos[0] * rhw + 1) * 0.5f * float(vp.width);
        r.y = float(vp.y) + (1 - c.pos[1] * rhw) * 0.5f * float(vp.height);
        r.z = vp.minZ + c.pos[2] * rhw * (vp.maxZ - vp.minZ);
        r.rhw = rhw;
        auto byte = [](float v) { return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
        r.diffuse = byte(c.color[3]) << 24 | byte(c.color[0]) << 16 | byte(c.color[1]) << 8 | byte(c.color[2]);
        r.fog = FogFactor(d, std::fabs(c.eyeZ));
        memcpy(r.tex, c.tex, sizeof r.tex);
    }
    RasterTarget target;
    target.width = int(d->params.backBufferWidth);
    target.height = int(d->params.backBufferHeight);
    target.color = d->back.data();
    target.depth = d->depth.empty() ? nullptr : d->depth.data();
    target.clip = {int(vp.x), int(vp.y), int(vp.x + vp.width), int(vp.y + vp.height)};
    for (size_t i = 1; i + 1 < screen.size(); i++)
        Raster_DrawTriangle(target, state, screen[0], screen[i], screen[i + 1]);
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
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        ok = type == D3DRTYPE_SURFACE && (format == D3DFMT_D24S8 || format == D3DFMT_D24X8 || format == D3DFMT_D16);
    else
        ok = BytesPerPixel(format) != 0;
    return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
}

D3D8Result Plat_D3D8CreateDevice(D3D8Object* d3d, PlatWindow* focus, uint32_t behaviour,
                                 D3D8PresentParameters* params, D3D8Device** device)
{
    lastBehaviour = behaviour;
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (failQueue[0] != D3D_OK) {
        D3D8Result r = failQueue[0];
        failQueue[0] = failQueue[1];
        failQueue[1] = D3D_OK;
        return r;
    }
    if (!d3d || !params)
        return D3DERR_INVALIDCALL;
    auto* d = new D3D8Device;
    D3D8PresentParameters p = *params;
    if (!p.deviceWindow)
        p.deviceWindow = focus;
    if (D3D8Result r = SetUpBuffers(d, p); r != D3D_OK) {
        delete d;
        return r;
    }
    *device = d;
    return D3D_OK;
}

// ---- the device ----

void Plat_D3D8ReleaseDevice(D3D8Device* d)
{
    if (!d)
        return;
    for (D3D8Texture*& t : d->textures) {
        ReleaseRef(t);
        t = nullptr;
    }
    delete d;
}

D3D8Result Plat_D3D8TestCooperativeLevel(D3D8Device* d)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    if (!d->lost)
        return D3D_OK;
    if (d->lostPolls > 0) {
        d->lostPolls--;
        return D3DERR_DEVICELOST;
    }
    return D3DERR_DEVICENOTRESET;
}

D3D8Result Plat_D3D8Reset(D3D8Device* d, D3D8PresentParameters* params)
{
    if (!d || !params)
        return D3DERR_INVALIDCALL;
    if (d->lost && d->lostPolls > 0)
        return D3DERR_DEVICELOST;
    D3D8PresentParameters p = *params;
    if (!p.deviceWindow)
        p.deviceWindow = d->params.deviceWindow;
    D3D8Result r = SetUpBuffers(d, p);
    if (r != D3D_OK)
        return r;
    // Device state is gone with the reset; managed textures stay, unbound.
    for (D3D8Texture*& t : d->textures) {
        ReleaseRef(t);
        t = nullptr;
    }
    d->lost = false;
    return D3D_OK;
}

D3D8Result Plat_D3D8BeginScene(D3D8Device* d)
{
    if (!d || d->inScene)
        return D3DERR_INVALIDCALL;
    d->inScene = true;
    return D3D_OK;
}

D3D8Result Plat_D3D8EndScene(D3D8Device* d)
{
    if (!d || !d->inScene)
        return D3DERR_INVALIDCALL;
    d->inScene = false;
    return D3D_OK;
}

D3D8Result Plat_D3D8Present(D3D8Device* d)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    if (d->loseOnPresent) {
        d->loseOnPresent = false;
        d->lost = true;
    }
    if (d->lost)
        return D3DERR_DEVICELOST;
    d->front = d->back;
    d->presents++;
    ShowInWindow(d);
    return D3D_OK;
}

D3D8Result Plat_D3D8Clear(D3D8Device* d, uint32_t flags, uint32_t color, float z, uint32_t stencil)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    d->calls++;
    if (d->lost)
        return D3D_OK;
    RasterTarget t;
    t.width = int(d->params.backBufferWidth);
    t.height = int(d->params.backBufferHeight);
    t.color = d->back.data();
    t.depth = d->depth.empty() ? nullptr : d->depth.data();
    unsigned buffers = (flags & D3DCLEAR_TARGET ? RASTER_CLEAR_COLOR : 0u) | (flags & D3DCLEAR_ZBUFFER ? RASTER_CLEAR_DEPTH : 0u);
    const D3D8Viewport& vp = d->viewport;
    Raster_Clear(t, {int(vp.x), int(vp.y), int(vp.x + vp.width), int(vp.y + vp.height)}, buffers, color, z);
    return D3D_OK;
}

D3D8Result Plat_D3D8SetRenderState(D3D8Device* d, uint32_t state, uint32_t value)
{
    if (!d || state > RS_LAST)
        return D3DERR_INVALIDCALL;
    d->calls++;
    d->renderStates[state] = value;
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
    if (texture)
        texture->refs++;
    ReleaseRef(d->textures[stage]);
    d->textures[stage] = texture;
    return D3D_OK;
}

D3D8Result Plat_D3D8SetVertexShader(D3D8Device* d, uint32_t fvf)
{
    if (!d)
        return D3DERR_INVALIDCALL;
    d->calls++;
    d->fvf = fvf;
    return D3D_OK;
}

D3D8Result Plat_D3D8SetTransform(D3D8Device* d, uint32_t type, const D3D8Matrix* m)
{
    if (!d || !m)
        return D3DERR_INVALIDCALL;
    d->calls++;
    if (type == TS_WORLD)
        d->world = *m;
    else if (type == TS_VIEW)
        d->view = *m;
    else if (type == TS_PROJECTION)
        d->projection = *m;
    else
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

D3D8Result Plat_D3D8SetViewport(D3D8Device* d, const D3D8Viewport* vp)
{
    if (!d || !vp || uint64_t(vp->x) + vp->width > d->params.backBufferWidth ||
        uint64_t(vp->y) + vp->height > d->params.backBufferHeight)
        return D3DERR_INVALIDCALL;
    d->calls++;
    d->viewport = *vp;
    return D3D_OK;
}

D3D8Result Plat_D3D8GetViewport(D3D8Device* d, D3D8Viewport* vp)
{
    if (!d || !vp)
        return D3DERR_INVALIDCALL;
    *vp = d->viewport;
    return D3D_OK;
}

D3D8Result Plat_D3D8DrawPrimitiveUP(D3D8Device* d, uint32_t type, uint32_t count, const void* vertices,
                                    uint32_t stride)
{
    if (!d || !vertices || !(d->fvf & FVF_XYZ))
        return D3DERR_INVALIDCALL;
    size_t offset = 12 + ((d->fvf & FVF_NORMAL) ? 12 : 0);
    size_t diffuseAt = offset;
    if (d->fvf & FVF_DIFFUSE)
        offset += 4;
    size_t texAt = offset;
    uint32_t texSets = (d->fvf >> 8) & 15;
    if ((type < 4 || type > 6) || stride < texAt + texSets * 8)
        return D3DERR_INVALIDCALL;
    d->calls++;
    d->draws++;
    d->primitives += int(std::min(count, 1u << 20));
    if (d->lost || !d->inScene || count == 0)
        return D3D_OK;

    D3D8Matrix worldView, all;
    Plat_D3DXMatrixMultiply(&worldView, &d->world, &d->view);
    Plat_D3DXMatrixMultiply(&all, &worldView, &d->projection);
    RasterState state = BuildRasterState(d);
    const auto* base = static_cast<const uint8_t*>(vertices);
    auto load = [&](uint32_t i) {
        const uint8_t* p = base + size_t(i) * stride;
        ClipVertex c{};
        float in[4] = {0, 0, 0, 1}, eye[4];
        memcpy(in, p, 12);
        Transform(all, in, c.pos);
        Transform(worldView, in, eye);
        c.eyeZ = eye[2];
        uint32_t argb = 0xFFFFFFFFu;
        if (d->fvf & FVF_DIFFUSE)
            memcpy(&argb, p + diffuseAt, 4);
        c.color[0] = float((argb >> 16) & 255) / 255.0f;
        c.color[1] = float((argb >> 8) & 255) / 255.0f;
        c.color[2] = float(argb & 255) / 255.0f;
        c.color[3] = float(argb >> 24) / 255.0f;
        for (int s = 0; s < RASTER_STAGES; s++) {
            uint32_t set = d->stageStates[s][TSS_TEXCOORDINDEX] & 7;
            if (set < texSets)
                memcpy(c.tex[s], p + texAt + set * 8, 8);
        }
        return c;
    };
    for (uint32_t t = 0; t < count; t++) {
        ClipVertex tri[3];
        if (type == 4) {
            for (int k = 0; k < 3; k++)
                tri[k] = load(t * 3 + k);
        } else if (type == 5) {
            // Every other strip triangle is turned round to keep the winding.
            tri[0] = load(t);
            tri[1] = load(t % 2 ? t + 2 : t + 1);
            tri[2] = load(t % 2 ? t + 1 : t + 2);
        } else {
            tri[0] = load(0);
            tri[1] = load(t + 1);
            tri[2] = load(t + 2);
        }
        DrawClipTriangle(d, state, tri);
    }
    return D3D_OK;
}

// ---- textures and surfaces ----

D3D8Result Plat_D3D8CreateTexture(D3D8Device* d, uint32_t width, uint32_t height, uint32_t levels,
                                  D3D8Format format, D3D8Texture** texture)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    int bpp = BytesPerPixel(format);
    if (!d || width == 0 || height == 0 || width > 2048 || height > 2048 || !bpp)
        return D3DERR_INVALIDCALL;
    // 0 levels is the full chain.
    uint32_t full = 1;
    for (uint32_t w = width, h = height; w > 1 || h > 1; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
        full++;
    if (levels == 0 || levels > full)
        levels = full;
    auto* t = new D3D8Texture;
    t->format = format;
    for (uint32_t i = 0, w = width, h = height; i < levels; i++, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
        t->levels.push_back({w, h, std::vector<uint8_t>(size_t(w) * h * bpp, 0)});
    RebuildRaster(t);
    *texture = t;
    return D3D_OK;
}

void Plat_D3D8ReleaseTexture(D3D8Texture* t) { ReleaseRef(t); }

uint32_t Plat_D3D8TextureLevelCount(D3D8Texture* t) { return t ? uint32_t(t->levels.size()) : 0; }

D3D8Result Plat_D3D8LockRect(D3D8Texture* t, uint32_t level, D3D8LockedRect* locked)
{
    if (!t || !locked || level >= t->levels.size())
        return D3DERR_INVALIDCALL;
    D3D8TextureLevel& l = t->levels[level];
    locked->pitch = int(l.width) * BytesPerPixel(t->format);
    locked->bits = l.bytes.data();
    return D3D_OK;
}

D3D8Result Plat_D3D8UnlockRect(D3D8Texture* t, uint32_t level)
{
    if (!t || level >= t->levels.size())
        return D3DERR_INVALIDCALL;
    if (level == 0)
        RebuildRaster(t);
    return D3D_OK;
}

D3D8Result Plat_D3D8GetSurfaceLevel(D3D8Texture* t, uint32_t level, D3D8Surface** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!t || level >= t->levels.size())
        return D3DERR_INVALIDCALL;
    t->refs++;
    *surface = new D3D8Surface{D3D8Surface::Kind::Level, t->format, t->levels[level].width, t->levels[level].height,
                               {}, t, level, nullptr};
    return D3D_OK;
}

D3D8Result Plat_D3D8GetBackBuffer(D3D8Device* d, D3D8Surface** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!d)
        return D3DERR_INVALIDCALL;
    *surface = new D3D8Surface{D3D8Surface::Kind::Back, D3DFMT_X8R8G8B8, d->params.backBufferWidth,
                               d->params.backBufferHeight, {}, nullptr, 0, d};
    return D3D_OK;
}

D3D8Result Plat_D3D8CreateImageSurface(D3D8Device* d, uint32_t width, uint32_t height, D3D8Format format,
                                       D3D8Surface** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    int bpp = BytesPerPixel(format);
    if (!d || !bpp || width == 0 || height == 0 || width > 8192 || height > 8192)
        return D3DERR_INVALIDCALL;
    *surface = new D3D8Surface{D3D8Surface::Kind::Image, format, width, height,
                               std::vector<uint8_t>(size_t(width) * height * bpp, 0), nullptr, 0, nullptr};
    return D3D_OK;
}

void Plat_D3D8ReleaseSurface(D3D8Surface* s)
{
    if (!s)
        return;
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
    locked->pitch = int(s->width) * BytesPerPixel(s->format);
    switch (s->kind) {
    case D3D8Surface::Kind::Image: locked->bits = s->bytes.data(); break;
    case D3D8Surface::Kind::Level: locked->bits = s->texture->levels[s->level].bytes.data(); break;
    case D3D8Surface::Kind::Back:
        if (s->device->back.size() != size_t(s->width) * s->height)
            return D3DERR_INVALIDCALL;  // the device was reset to another size
        locked->bits = s->device->back.data();
        break;
    }
    return D3D_OK;
}

D3D8Result Plat_D3D8UnlockSurface(D3D8Surface* s)
{
    if (!s)
        return D3DERR_INVALIDCALL;
    if (s->kind == D3D8Surface::Kind::Level && s->level == 0)
        RebuildRaster(s->texture);
    return D3D_OK;
}

// ---- utility helpers ----

D3D8Result Plat_D3DXLoadSurfaceFromSurface(D3D8Surface* dst, D3D8Surface* src)
{
    D3D8LockedRect from, to;
    if (!dst || !src || Plat_D3D8LockSurface(src, &from) != D3D_OK || Plat_D3D8LockSurface(dst, &to) != D3D_OK)
        return D3DERR_INVALIDCALL;
    int sb = BytesPerPixel(src->format), db = BytesPerPixel(dst->format);
    for (uint32_t y = 0; y < dst->height; y++)
        for (uint32_t x = 0; x < dst->width; x++) {
            uint32_t sx = uint32_t(uint64_t(x) * src->width / dst->width);
            uint32_t sy = uint32_t(uint64_t(y) * src->height / dst->height);
            uint32_t c = ReadPixel(src->format, static_cast<uint8_t*>(from.bits) + size_t(sy) * from.pitch + sx * sb);
            WritePixel(dst->format, static_cast<uint8_t*>(to.bits) + size_t(y) * to.pitch + x * db, c);
        }
    Plat_D3D8UnlockSurface(dst);
    return D3D_OK;
}

void Plat_D3DXMatrixIdentity(D3D8Matrix* out)
{
    *out = D3D8Matrix{};
    for (int i = 0; i < 4; i++)
        out->m[i][i] = 1;
}

void Plat_D3DXMatrixMultiply(D3D8Matrix* out, const D3D8Matrix* a, const D3D8Matrix* b)
{
    D3D8Matrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                        a->m[i][3] * b->m[3][j];
    *out = r;
}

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
    if (len == 0)
        return;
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
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
}

// ---- tests ----

void Plat_D3D8TestLoseDevice(D3D8Device* d, int polls)
{
    if (!d)
        return;
    d->loseOnPresent = true;
    d->lostPolls = polls;
}

void Plat_D3D8TestFailCreate(D3D8Result first, D3D8Result second)
{
    failQueue[0] = first;
    failQueue[1] = first == D3D_OK ? D3D_OK : second;
}

uint32_t Plat_D3D8TestLastBehaviour() { return lastBehaviour; }

const uint32_t* Plat_D3D8PresentedFrame(D3D8Device* d, int* width, int* height)
{
    if (!d || d->front.empty())
        return nullptr;
    *width = int(d->params.backBufferWidth);
    *height = int(d->params.backBufferHeight);
    return d->front.data();
}

int Plat_D3D8PresentCount(D3D8Device* d) { return d ? d->presents : 0; }
int Plat_D3D8CallCount(D3D8Device* d) { return d ? d->calls : 0; }
int Plat_D3D8PrimitiveCount(D3D8Device* d) { return d ? d->primitives : 0; }
int Plat_D3D8DrawCount(D3D8Device* d) { return d ? d->draws : 0; }
