// The Direct3D 8 device the engine's GL layer runs on, and the utility helpers it calls
// (matrices, surface copies): a thin face over platform/raster, which holds the surfaces,
// textures, state and drawing. The adapter is the display of platform/window; a device
// presents into its window or, without one, into memory. Tests can force a lost device,
// make device creation fail, pad pitches and read what was presented.
#pragma once
#include <cstdint>

#include "platform/raster/raster.h"

struct PlatWindow;
struct D3D8Object;
struct D3D8Device;
struct D3D8Texture;
struct D3D8Surface;

using D3D8Result = int32_t;
inline constexpr D3D8Result D3D_OK = 0;
inline constexpr D3D8Result D3DERR_INVALIDCALL = -1, D3DERR_NOTAVAILABLE = -2, D3DERR_OUTOFVIDEOMEMORY = -3,
                            D3DERR_DEVICELOST = -4, D3DERR_DEVICENOTRESET = -5;

inline constexpr unsigned D3D8_SDK_VERSION = 220;

enum D3D8Format : uint32_t {
    D3DFMT_UNKNOWN = 0, D3DFMT_R8G8B8 = 20, D3DFMT_A8R8G8B8 = 21, D3DFMT_X8R8G8B8 = 22, D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24, D3DFMT_A1R5G5B5 = 25, D3DFMT_A4R4G4B4 = 26, D3DFMT_A8 = 28, D3DFMT_L8 = 50, D3DFMT_D32 = 71, D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77, D3DFMT_D24X4S4 = 79, D3DFMT_D16 = 80
};

enum D3D8ResourceType { D3DRTYPE_SURFACE = 1, D3DRTYPE_TEXTURE = 3 };
inline constexpr uint32_t D3DUSAGE_DEPTHSTENCIL = 2;
inline constexpr uint32_t D3DCREATE_FPU_PRESERVE = 0x02, D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20,
                          D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40, D3DCREATE_DISABLE_DRIVER_MANAGEMENT = 0x100;
inline constexpr uint32_t D3DCLEAR_TARGET = 1, D3DCLEAR_ZBUFFER = 2, D3DCLEAR_STENCIL = 4;
enum D3D8SwapEffect { D3DSWAPEFFECT_DISCARD = 1 };

struct D3D8DisplayMode {
    uint32_t width, height, refreshRate;
    D3D8Format format;
};

struct D3D8Caps {
    uint32_t maxTextureWidth, maxTextureHeight;
    uint32_t maxAnisotropy;
    uint32_t maxTextureStages;
};

struct D3D8AdapterIdentifier {
    char driver[512];
    char description[512];
};

struct D3D8PresentParameters {
    uint32_t backBufferWidth, backBufferHeight;
    D3D8Format backBufferFormat;
    uint32_t backBufferCount;
    uint32_t multiSampleType;
    uint32_t swapEffect;
    PlatWindow* deviceWindow;  // null: present into memory
    int32_t windowed;
    int32_t enableAutoDepthStencil;
    D3D8Format autoDepthStencilFormat;
    uint32_t flags;
    uint32_t fullScreenRefreshRate;
    uint32_t presentationInterval;
};

struct D3D8Viewport {
    uint32_t x, y, width, height;
    float minZ, maxZ;
};

struct D3D8Matrix {
    float m[4][4];  // row vectors: v' = v * M
};

struct D3D8LockedRect {
    int pitch;
    void* bits;
};

// ---- the Direct3D object and the adapter ----
D3D8Object* Plat_D3D8Create(unsigned sdkVersion);  // null for another SDK version
void Plat_D3D8Release(D3D8Object* d3d);
D3D8Result Plat_D3D8GetDeviceCaps(D3D8Object* d3d, D3D8Caps* caps);
D3D8Result Plat_D3D8GetAdapterDisplayMode(D3D8Object* d3d, D3D8DisplayMode* mode);
D3D8Result Plat_D3D8GetAdapterIdentifier(D3D8Object* d3d, D3D8AdapterIdentifier* id);
unsigned Plat_D3D8GetAdapterModeCount(D3D8Object* d3d);
D3D8Result Plat_D3D8EnumAdapterModes(D3D8Object* d3d, unsigned index, D3D8DisplayMode* mode);
D3D8Result Plat_D3D8CheckDeviceFormat(D3D8Object* d3d, D3D8Format adapterFormat, uint32_t usage,
                                      D3D8ResourceType type, D3D8Format format);
// *device stays null on failure.
D3D8Result Plat_D3D8CreateDevice(D3D8Object* d3d, PlatWindow* focus, uint32_t behaviour,
                                 D3D8PresentParameters* params, D3D8Device** device);

// ---- the device ----
void Plat_D3D8ReleaseDevice(D3D8Device* device);
D3D8Result Plat_D3D8TestCooperativeLevel(D3D8Device* device);
D3D8Result Plat_D3D8Reset(D3D8Device* device, D3D8PresentParameters* params);
D3D8Result Plat_D3D8BeginScene(D3D8Device* device);
D3D8Result Plat_D3D8EndScene(D3D8Device* device);
D3D8Result Plat_D3D8Present(D3D8Device* device);
D3D8Result Plat_D3D8Clear(D3D8Device* device, uint32_t flags, uint32_t color, float z, uint32_t stencil);
D3D8Result Plat_D3D8SetRenderState(D3D8Device* device, uint32_t state, uint32_t value);
D3D8Result Plat_D3D8GetRenderState(D3D8Device* device, uint32_t state, uint32_t* value);
D3D8Result Plat_D3D8SetTextureStageState(D3D8Device* device, uint32_t stage, uint32_t type, uint32_t value);
D3D8Result Plat_D3D8GetTextureStageState(D3D8Device* device, uint32_t stage, uint32_t type, uint32_t* value);
D3D8Result Plat_D3D8SetTexture(D3D8Device* device, uint32_t stage, D3D8Texture* texture);
D3D8Result Plat_D3D8SetVertexShader(D3D8Device* device, uint32_t fvf);
D3D8Result Plat_D3D8SetTransform(D3D8Device* device, uint32_t type, const D3D8Matrix* matrix);
D3D8Result Plat_D3D8SetViewport(D3D8Device* device, const D3D8Viewport* viewport);
D3D8Result Plat_D3D8GetViewport(D3D8Device* device, D3D8Viewport* viewport);
// Primitive types: D3DPT_TRIANGLELIST 4, D3DPT_TRIANGLESTRIP 5, D3DPT_TRIANGLEFAN 6.
D3D8Result Plat_D3D8DrawPrimitiveUP(D3D8Device* device, uint32_t type, uint32_t count, const void* vertices,
                                    uint32_t stride);

// ---- textures and surfaces (textures are managed: they survive a reset) ----
D3D8Result Plat_D3D8CreateTexture(D3D8Device* device, uint32_t width, uint32_t height, uint32_t levels,
                                  D3D8Format format, D3D8Texture** texture);
void Plat_D3D8ReleaseTexture(D3D8Texture* texture);
uint32_t Plat_D3D8TextureLevelCount(D3D8Texture* texture);
D3D8Result Plat_D3D8LockRect(D3D8Texture* texture, uint32_t level, D3D8LockedRect* locked);
D3D8Result Plat_D3D8UnlockRect(D3D8Texture* texture, uint32_t level);
D3D8Result Plat_D3D8GetSurfaceLevel(D3D8Texture* texture, uint32_t level, D3D8Surface** surface);
D3D8Result Plat_D3D8GetBackBuffer(D3D8Device* device, D3D8Surface** surface);
D3D8Result Plat_D3D8CreateImageSurface(D3D8Device* device, uint32_t width, uint32_t height, D3D8Format format,
                                       D3D8Surface** surface);
void Plat_D3D8ReleaseSurface(D3D8Surface* surface);
void Plat_D3D8SurfaceSize(D3D8Surface* surface, uint32_t* width, uint32_t* height);
D3D8Result Plat_D3D8LockSurface(D3D8Surface* surface, D3D8LockedRect* locked);
D3D8Result Plat_D3D8UnlockSurface(D3D8Surface* surface);

// Gamma applied to what is presented (the back buffer keeps its values); null: none.
D3D8Result Plat_D3D8SetGammaRamp(D3D8Device* device, const SrGammaTable* ramp);

// ---- utility helpers ----
// Copies the whole source into the whole destination, converting formats, nearest texel.
D3D8Result Plat_D3DXLoadSurfaceFromSurface(D3D8Surface* destination, D3D8Surface* source);
void Plat_D3DXMatrixIdentity(D3D8Matrix* out);
void Plat_D3DXMatrixMultiply(D3D8Matrix* out, const D3D8Matrix* a, const D3D8Matrix* b);  // a then b
void Plat_D3DXMatrixPerspectiveOffCenterRH(D3D8Matrix* out, float l, float r, float b, float t, float n, float f);
void Plat_D3DXMatrixOrthoOffCenterRH(D3D8Matrix* out, float l, float r, float b, float t, float n, float f);
void Plat_D3DXMatrixRotationAxis(D3D8Matrix* out, float x, float y, float z, float radians);
void Plat_D3DXMatrixScaling(D3D8Matrix* out, float x, float y, float z);
void Plat_D3DXMatrixTranslation(D3D8Matrix* out, float x, float y, float z);

// ---- tests ----
// The next present loses the device; the device can be reset after `polls` further
// cooperative-level tests.
void Plat_D3D8TestLoseDevice(D3D8Device* device, int polls);
// A whole loss script: the present it starts at, the polls that answer lost, the failing resets.
void Plat_D3D8TestForceLoss(D3D8Device* device, const SrLossScript& script);
// Rows of surfaces and texture levels created from now on get this many bytes of padding.
void Plat_D3D8TestPitchPadding(int bytes);
// The next CreateDevice calls fail with these results, in order (D3D_OK ends the list).
void Plat_D3D8TestFailCreate(D3D8Result first, D3D8Result second);
// The behaviour flags of the last CreateDevice call.
uint32_t Plat_D3D8TestLastBehaviour();
// The last presented frame (ARGB rows, top row first); null before the first present.
const uint32_t* Plat_D3D8PresentedFrame(D3D8Device* device, int* width, int* height);
int Plat_D3D8PresentCount(D3D8Device* device);
// Device calls so far (state setters and draws), to see what the layer's filters hold back.
int Plat_D3D8CallCount(D3D8Device* device);
// Primitives handed to the user-pointer draws so far, and the draws themselves.
int Plat_D3D8PrimitiveCount(D3D8Device* device);
int Plat_D3D8DrawCount(D3D8Device* device);
