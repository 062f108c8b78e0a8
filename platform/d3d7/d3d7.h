// The DirectDraw 7 / Direct3D 7 / D3DX 7 stand-in the engine's second GL layer runs on: a
// D3DX context (DirectDraw object, Direct3D object, device, primary and back buffer, depth
// buffer), managed texture surfaces with mip chains, vertex buffers with DISCARD and
// NOOVERWRITE locks, the matrix stacks, the texture-requirements check and error texts.
// Surfaces, state and drawing are platform/raster's; this face only translates. What the
// "driver" offers comes from a profile that tests change, and tests can force every
// failure the layer must survive (refused context parameters, lost surfaces, exclusive
// mode taken, mode changed).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/raster/raster.h"

struct PlatWindow;
struct D7DirectDraw;
struct D7Direct3D;
struct D7Device;
struct D7Surface;
struct D7VertexBuffer;
struct D7Context;
struct D7MatrixStack;

using D7Result = int32_t;
inline constexpr D7Result DD_OK = 0;
inline constexpr D7Result DDERR_GENERIC = -1, DDERR_INVALIDPARAMS = -2, DDERR_SURFACELOST = -3,
                          DDERR_SURFACEBUSY = -4, DDERR_NOEXCLUSIVEMODE = -5, DDERR_WRONGMODE = -6,
                          DDERR_OUTOFMEMORY = -7, DDERR_UNSUPPORTED = -8, DDERR_INVALIDMODE = -9,
                          D3DXERR_NOTINITIALIZED = -10, D3DXERR_STACKEMPTY = -11, D3DXERR_BADINDEX = -12,
                          D3DXERR_CAPSNOTSUPPORTED = -13;

// D3DX surface formats.
enum D7Format : uint32_t {
    D3DX_SF_UNKNOWN = 0, D3DX_SF_R5G6B5, D3DX_SF_X1R5G5B5, D3DX_SF_A1R5G5B5, D3DX_SF_A4R4G4B4, D3DX_SF_X8R8G8B8,
    D3DX_SF_A8R8G8B8, D3DX_SF_PALETTE8, D3DX_SF_L8, D3DX_SF_A8, D3DX_SF_COUNT
};
SrFormat Plat_D7RasterFormat(D7Format f);

inline constexpr uint32_t D3DX_DEFAULT = 0xFFFFFFFFu;
inline constexpr uint32_t D3DX_CONTEXT_FULLSCREEN = 1;
inline constexpr uint32_t D3DX_UPDATE_NOVSYNC = 1;
inline constexpr uint32_t DDCAPS2_PRIMARYGAMMA = 0x00020000u, DDCAPS2_CANCALIBRATEGAMMA = 0x00100000u;
inline constexpr uint32_t DDSGR_CALIBRATE = 1;
inline constexpr uint32_t D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x00010000u;
inline constexpr uint32_t DDLOCK_WAIT = 1, DDLOCK_READONLY = 0x10, DDLOCK_WRITEONLY = 0x20,
                          DDLOCK_NOSYSLOCK = 0x800, DDLOCK_NOOVERWRITE = 0x1000, DDLOCK_DISCARDCONTENTS = 0x2000;
inline constexpr uint32_t D3DVBCAPS_SYSTEMMEMORY = 0x800, D3DVBCAPS_WRITEONLY = 0x10000;
inline constexpr uint32_t D3DFVF_XYZ = 0x002, D3DFVF_DIFFUSE = 0x040;
inline constexpr uint32_t D3DPT_TRIANGLELIST = 4;
inline constexpr uint32_t D3DTRANSFORMSTATE_WORLD = 1, D3DTRANSFORMSTATE_VIEW = 2,
                          D3DTRANSFORMSTATE_PROJECTION = 3, D3DTRANSFORMSTATE_TEXTURE0 = 16;

// What the stand-in's "driver" offers.
struct D7Profile {
    int desktopBits = 0;     // 0: the display's (24 reads as 32)
    unsigned depthBits = 1u << 16 | 1u << 24;  // the depth-buffer depths it accepts, as bits
    int maxTextureSize = 2048;
    bool pow2 = true, square = false;
    uint32_t textureFormats = 0x37E;  // bit per D7Format: all but PALETTE8
    int units = 2;
    bool hwTnL = false;
    bool primaryGamma = true, calibrateGamma = false;
    int pitchPadding = 0;        // bytes added to every surface row
    bool poisonDiscard = false;  // a DISCARD lock hands out 0xCD bytes
    std::string driver = "ksraster7.drv", description = "Kestrane software rasteriser 7";
    uint16_t version[4] = {4, 13, 1, 7};
    uint32_t vendorId = 0x4B53, deviceId = 0x0007, subSysId = 0, revision = 1, whqlLevel = 0;
};
void Plat_D7SetProfile(const D7Profile& profile);
const D7Profile& Plat_D7GetProfile();

// ---- D3DX ----
D7Result Plat_D3DXInitialize();
D7Result Plat_D3DXUninitialize();
// colorBits, depthBits, width and height may be D3DX_DEFAULT. *ctx stays null on failure.
D7Result Plat_D3DXCreateContextEx(uint32_t flags, PlatWindow* window, uint32_t colorBits, uint32_t depthBits,
                                  uint32_t width, uint32_t height, D7Context** ctx);
void Plat_D3DXContextRelease(D7Context* ctx);
D7DirectDraw* Plat_D3DXGetDD(D7Context* ctx);
D7Direct3D* Plat_D3DXGetD3D(D7Context* ctx);
D7Device* Plat_D3DXGetD3DDevice(D7Context* ctx);
D7Surface* Plat_D3DXGetPrimary(D7Context* ctx);
D7Surface* Plat_D3DXGetBackBuffer(D7Context* ctx);
D7Result Plat_D3DXSetClearColor(D7Context* ctx, uint32_t argb);
inline constexpr uint32_t D3DXCLEAR_TARGET = 1, D3DXCLEAR_ZBUFFER = 2;
D7Result Plat_D3DXClear(D7Context* ctx, uint32_t flags);  // the viewport, z to 1
D7Result Plat_D3DXUpdateFrame(D7Context* ctx, uint32_t flags);
// The text of a result, cut to size - 1 characters.
void Plat_D3DXGetErrorString(D7Result r, size_t size, char* buffer);
// May shrink or widen the size (pow2, square, maximum) and change the format to one the
// device takes; null width/height leave the size alone.
D7Result Plat_D3DXCheckTextureRequirements(D7Device* device, uint32_t* width, uint32_t* height, D7Format* format);

struct D7Matrix {
    float m[4][4];  // row vectors: v' = v * M
};
D7Result Plat_D3DXCreateMatrixStack(D7MatrixStack** stack);
void Plat_D3DXMatrixStackRelease(D7MatrixStack* s);
D7Result Plat_D3DXMatrixStackPush(D7MatrixStack* s);
D7Result Plat_D3DXMatrixStackPop(D7MatrixStack* s);  // at the bottom: D3DXERR_STACKEMPTY, no change
void Plat_D3DXMatrixStackLoadIdentity(D7MatrixStack* s);
void Plat_D3DXMatrixStackLoadMatrix(D7MatrixStack* s, const D7Matrix& m);
void Plat_D3DXMatrixStackMultMatrixLocal(D7MatrixStack* s, const D7Matrix& m);  // top = m x top
void Plat_D3DXMatrixStackRotateAxisLocal(D7MatrixStack* s, float x, float y, float z, float radians);
const D7Matrix* Plat_D3DXMatrixStackGetTop(D7MatrixStack* s);
void Plat_D3DXMatrixPerspectiveOffCenter(D7Matrix* out, float l, float r, float b, float t, float n, float f);
void Plat_D3DXMatrixOrthoOffCenter(D7Matrix* out, float l, float r, float b, float t, float n, float f);
void Plat_D3DXMatrixScaling(D7Matrix* out, float x, float y, float z);
void Plat_D3DXMatrixTranslation(D7Matrix* out, float x, float y, float z);

// ---- DirectDraw ----
struct D7DDCaps {
    uint32_t caps2;
};
D7Result Plat_DD7GetCaps(D7DirectDraw* dd, D7DDCaps* caps);
struct D7DeviceIdentifier {
    char driver[512], description[512];
    uint32_t versionHigh, versionLow;  // four words
    uint32_t vendorId, deviceId, subSysId, revision, whqlLevel;
};
D7Result Plat_DD7GetDeviceIdentifier(D7DirectDraw* dd, D7DeviceIdentifier* id);
// A managed texture: levels 0 is the whole chain, 1 a single level.
D7Result Plat_DD7CreateTextureSurface(D7DirectDraw* dd, uint32_t width, uint32_t height, uint32_t levels,
                                      D7Format format, D7Surface** surface);
D7Result Plat_DD7TestCooperativeLevel(D7DirectDraw* dd);
D7Result Plat_DD7RestoreAllSurfaces(D7DirectDraw* dd);

// ---- surfaces ----
struct D7PixelFormat {
    uint32_t bitCount, rMask, gMask, bMask, aMask;
};
struct D7LockedSurface {
    uint8_t* bits;
    int pitch;
    uint32_t width, height;  // of the locked rectangle
    D7Format format;
    D7PixelFormat pixelFormat;
};
struct D7Rect {
    uint32_t left, top, right, bottom;
};
void Plat_DDS7AddRef(D7Surface* s);
void Plat_DDS7Release(D7Surface* s);
// The next level of a texture's chain (referenced), or DDERR_GENERIC at its end.
D7Result Plat_DDS7GetAttachedSurface(D7Surface* s, D7Surface** next);
void Plat_DDS7GetSize(D7Surface* s, uint32_t* width, uint32_t* height);
// null rect: the whole surface; a rectangle outside it is refused.
D7Result Plat_DDS7Lock(D7Surface* s, const D7Rect* rect, uint32_t flags, D7LockedSurface* locked);
D7Result Plat_DDS7Unlock(D7Surface* s);
bool Plat_DDS7IsLost(D7Surface* s);
// The primary's gamma control (DDERR_UNSUPPORTED for any other surface or without the caps).
D7Result Plat_DDS7SetGammaRamp(D7Surface* primary, uint32_t flags, const SrGammaTable* ramp);

// ---- Direct3D ----
D7Result Plat_D3D7CreateVertexBuffer(D7Direct3D* d3d, uint32_t caps, uint32_t fvf, uint32_t count,
                                     D7VertexBuffer** vb);
D7Result Plat_D3D7EvictManagedTextures(D7Direct3D* d3d);
D7Result Plat_D3DVB7Lock(D7VertexBuffer* vb, uint32_t flags, void** data, uint32_t* size);
D7Result Plat_D3DVB7Unlock(D7VertexBuffer* vb);
void Plat_D3DVB7Release(D7VertexBuffer* vb);

// ---- the device ----
struct D7DeviceDesc {
    uint32_t devCaps;
    uint32_t maxSimultaneousTextures;
    uint32_t maxTextureWidth, maxTextureHeight;
    uint32_t maxAnisotropy;
};
D7Result Plat_D3DDevice7GetCaps(D7Device* d, D7DeviceDesc* desc);
// Render states and stage states in Direct3D 7 numbering.
enum : uint32_t {
    D3DRENDERSTATE_TEXTUREPERSPECTIVE = 4, D3DRENDERSTATE_ZENABLE = 7, D3DRENDERSTATE_SHADEMODE = 9,
    D3DRENDERSTATE_ZWRITEENABLE = 14, D3DRENDERSTATE_ALPHATESTENABLE = 15, D3DRENDERSTATE_SRCBLEND = 19,
    D3DRENDERSTATE_DESTBLEND = 20, D3DRENDERSTATE_CULLMODE = 22, D3DRENDERSTATE_ZFUNC = 23,
    D3DRENDERSTATE_ALPHAREF = 24, D3DRENDERSTATE_ALPHAFUNC = 25, D3DRENDERSTATE_DITHERENABLE = 26,
    D3DRENDERSTATE_ALPHABLENDENABLE = 27, D3DRENDERSTATE_SPECULARENABLE = 29, D3DRENDERSTATE_TEXTUREFACTOR = 60,
    D3DRENDERSTATE_LIGHTING = 137, D3DRENDERSTATE_LAST = 160
};
enum : uint32_t {
    D3DTSS_COLOROP = 1, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2,
    D3DTSS_TEXCOORDINDEX = 11, D3DTSS_ADDRESSU = 13, D3DTSS_ADDRESSV = 14, D3DTSS_MAGFILTER = 16,
    D3DTSS_MINFILTER = 17, D3DTSS_MIPFILTER = 18, D3DTSS_MAXANISOTROPY = 21, D3DTSS_LAST = 24
};
// The filter numbers of this interface, not the Direct3D 8 ones.
enum : uint32_t { D3DTFG_POINT = 1, D3DTFG_LINEAR = 2, D3DTFG_ANISOTROPIC = 5 };
enum : uint32_t { D3DTFN_POINT = 1, D3DTFN_LINEAR = 2, D3DTFN_ANISOTROPIC = 3 };
enum : uint32_t { D3DTFP_NONE = 1, D3DTFP_POINT = 2, D3DTFP_LINEAR = 3 };
D7Result Plat_D3DDevice7SetRenderState(D7Device* d, uint32_t state, uint32_t value);
D7Result Plat_D3DDevice7GetRenderState(D7Device* d, uint32_t state, uint32_t* value);
D7Result Plat_D3DDevice7SetTextureStageState(D7Device* d, uint32_t stage, uint32_t type, uint32_t value);
D7Result Plat_D3DDevice7GetTextureStageState(D7Device* d, uint32_t stage, uint32_t type, uint32_t* value);
D7Result Plat_D3DDevice7SetTexture(D7Device* d, uint32_t stage, D7Surface* texture);  // null allowed
D7Result Plat_D3DDevice7SetTransform(D7Device* d, uint32_t type, const D7Matrix* m);
struct D7Viewport {
    uint32_t x, y, width, height;
    float minZ, maxZ;
};
D7Result Plat_D3DDevice7SetViewport(D7Device* d, const D7Viewport* vp);
D7Result Plat_D3DDevice7BeginScene(D7Device* d);
D7Result Plat_D3DDevice7EndScene(D7Device* d);
// The vertex buffer must be unlocked; an index at or past nVerts refuses the whole draw.
D7Result Plat_D3DDevice7DrawIndexedPrimitiveVB(D7Device* d, uint32_t type, D7VertexBuffer* vb, uint32_t start,
                                               uint32_t nVerts, const uint16_t* indices, uint32_t nIdx,
                                               uint32_t flags);

// ---- tests ----
// The next `count` context creations fail (whatever their parameters).
void Plat_D7TestFailContexts(int count);
// Context creations so far, and the parameters of the last one that succeeded.
struct D7ContextRecord {
    int attempts;
    uint32_t flags, colorBits, depthBits, width, height;
};
D7ContextRecord Plat_D7TestContextRecord();
// A loss script on this context (SurfaceLost, ExclusiveTaken or ModeChanged).
void Plat_D7TestForceLoss(D7Context* ctx, const SrLossScript& script);
// The last presented frame (ARGB rows, top row first, after the primary's gamma).
const uint32_t* Plat_D7PresentedFrame(D7Context* ctx, int* width, int* height);
struct D7Counters {
    int presents, draws, triangles, refusedDraws, discardLocks, noOverwriteLocks, evictions, beginScenes;
    int renderStateSets[D3DRENDERSTATE_LAST + 1];
    int stageStateSets[D3DTSS_LAST + 1];
    int gammaSets;
};
const D7Counters& Plat_D7Counters(D7Device* d);
// Each draw, when recording: the indices and the state the device held then.
struct D7DrawRecord {
    uint32_t nVerts;
    std::basic_string<uint16_t> indices;
    uint32_t renderStates[D3DRENDERSTATE_LAST + 1];
    uint32_t stage0[D3DTSS_LAST + 1], stage1[D3DTSS_LAST + 1];
    D7Surface* textures[2];
};
void Plat_D7TestRecordDraws(D7Device* d, bool on);
size_t Plat_D7DrawRecordCount(D7Device* d);
const D7DrawRecord& Plat_D7DrawRecord(D7Device* d, size_t draw);
