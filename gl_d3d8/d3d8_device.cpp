// The layer's device side: the context functions, the choice of back-buffer, depth and
// full-screen formats, device creation, presentation with lost-device recovery, the
// run-time mode change and the display-settings filter.
#include <cstring>

#include "core/console.h"
#include "core/sys.h"
#include "gl_d3d8/d3d8_layer.h"
#include "platform/system.h"
#include "platform/window/window.h"

// Creates, resets and presents the Direct3D 8 device behind a set of wgl-style functions, with
// d3d8 as the state they share. wglCreateContext makes the Direct3D object, then wglMakeCurrent
// picks formats, creates the device and resets the layer's caches. D3D_EndFrame closes the scene
// and presents it, or works on recovery while the device is lost. D3D_SetMode resets the device
// with new parameters, and both ways of resetting end in D3D_RestoreState. The window code reaches
// all this through the gl_d3d8ContextFunctions table.
D3D8DeviceState d3d8;

namespace {

// Only its address is used, as a non-null handle for the single context; its value means nothing.
char contextObject;

// Tables of these end with a null name, which is where FindProc stops. The function pointer has
// lost its type, so the caller must cast it back to the right signature.
struct D3D8ProcEntry {
    const char* name;
    void* function;
};

// Core and ARB names lead to the same functions, so a caller may ask for either.
const D3D8ProcEntry D3D8ProcTable[] = {
    {"glActiveTexture", reinterpret_cast<void*>(&d3d8gl::glActiveTexture)},
    {"glActiveTextureARB", reinterpret_cast<void*>(&d3d8gl::glActiveTexture)},
    {"glBindTexture", reinterpret_cast<void*>(&d3d8gl::glBindTexture)},
    {"glMultiTexCoord1f", reinterpret_cast<void*>(&d3d8gl::glMultiTexCoord1f)},
    {"glMultiTexCoord1fARB", reinterpret_cast<void*>(&d3d8gl::glMultiTexCoord1f)},
    {"glMultiTexCoord2f", reinterpret_cast<void*>(&d3d8gl::glMultiTexCoord2f)},
    {"glMultiTexCoord2fARB", reinterpret_cast<void*>(&d3d8gl::glMultiTexCoord2f)},
    {"glClientActiveTexture", reinterpret_cast<void*>(&d3d8gl::glClientActiveTexture)},
    {"glClientActiveTextureARB", reinterpret_cast<void*>(&d3d8gl::glClientActiveTexture)},
    {nullptr, nullptr},
};

// The subset itself, which the program calls directly.
const D3D8ProcEntry subsetTable[] = {
#define KS_D3D8_ENTRY(ret, name, params) {#name, reinterpret_cast<void*>(&d3d8gl::name)},
    KS_GL_SUBSET(KS_D3D8_ENTRY)
#undef KS_D3D8_ENTRY
    {nullptr, nullptr},
};

// Names must match exactly, including case. A null name skips the loop and returns null.
void* FindProc(const D3D8ProcEntry* table, const char* name)
{
    for (const D3D8ProcEntry* e = table; name && e->name; e++)
        if (strcmp(e->name, name) == 0)
            return e->function;
    return nullptr;
}

// Polls every 10 ms until the device can be used.
void WaitForDevice()
{
    while (Plat_D3D8TestCooperativeLevel(d3d8.device) != D3D_OK)
        Plat_SleepMilliseconds(10);
}

// Compares position and size only; the depth range does not count. The size that D3D_RestoreState
// stores fails this test on purpose.
bool IsFullViewport(const D3D8Viewport& v)
{
    return v.x == 0 && v.y == 0 && v.width == d3d8.backBufferMode.width && v.height == d3d8.backBufferMode.height;
}

}  // namespace

PlatGLContext* D3D_ContextHandle() { return reinterpret_cast<PlatGLContext*>(&contextObject); }

// Nothing to set on the window: the real formats are chosen later in D3D_FillPresentParameters.
bool SetPixelFormat(PlatWindow*, int) { return true; }

PlatGLContext* wglCreateContext(PlatWindow*)
{
    // Only the Direct3D object is made here. The device needs a window and its size, so it waits
    // for wglMakeCurrent.
    d3d8.direct3d = Plat_D3D8Create(D3D8_SDK_VERSION);
    if (!d3d8.direct3d)
        Sys_FatalError("Failed to create Direct3D Object");
    return D3D_ContextHandle();
}

// Tries the deepest formats first and 16 bits last, returning the first one the adapter accepts
// with the given display format.
D3D8Format D3D_ChooseDepthFormat(D3D8Format adapterFormat)
{
    for (D3D8Format f : {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16})
        if (Plat_D3D8CheckDeviceFormat(d3d8.direct3d, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, f) ==
            D3D_OK)
            return f;
    return D3DFMT_UNKNOWN;
}

bool D3D_CheckTextureFormat(D3D8Format textureFormat, D3D8Format adapterFormat)
{
    return Plat_D3D8CheckDeviceFormat(d3d8.direct3d, adapterFormat, 0, D3DRTYPE_TEXTURE, textureFormat) == D3D_OK;
}

// Besides returning the format, a match stores the whole display mode in d3d8.backBufferMode, from
// which the caller takes the refresh rate.
D3D8Format D3D_FindFullscreenMode(int width, int height, int bpp)
{
    D3D8Format candidates[3] = {D3DFMT_UNKNOWN, D3DFMT_UNKNOWN, D3DFMT_UNKNOWN};
    // A depth of -1 means the desktop's own format, 16 tries three 16-bit layouts, and every other
    // value, 24 included, asks for 32 bits. Unused entries stay unknown and are skipped.
    if (bpp == -1)
        candidates[0] = d3d8.desktopMode.format;
    else if (bpp == 16)
        candidates[0] = D3DFMT_R5G6B5, candidates[1] = D3DFMT_X1R5G5B5, candidates[2] = D3DFMT_A1R5G5B5;
    else
        candidates[0] = D3DFMT_X8R8G8B8, candidates[1] = D3DFMT_A8R8G8B8;
    unsigned count = Plat_D3D8GetAdapterModeCount(d3d8.direct3d);
    for (D3D8Format f : candidates) {
        if (f == D3DFMT_UNKNOWN)
            continue;
        // A format counts only if it has a depth buffer to go with it and all three texture
        // formats; otherwise the next candidate is tried.
        bool usable = D3D_ChooseDepthFormat(f) != D3DFMT_UNKNOWN && D3D_CheckTextureFormat(D3DFMT_L8, f) &&
                      D3D_CheckTextureFormat(D3DFMT_X8R8G8B8, f) && D3D_CheckTextureFormat(D3DFMT_A8R8G8B8, f);
        if (!usable)
            continue;
        for (unsigned i = 0; i < count; i++) {
            D3D8DisplayMode m;
            if (Plat_D3D8EnumAdapterModes(d3d8.direct3d, i, &m) != D3D_OK)
                continue;
            // Size and format must match exactly. If a size is listed with several refresh rates,
            // the first one listed is taken.
            if (int(m.width) == width && int(m.height) == height && m.format == f) {
                d3d8.backBufferMode = m;
                return f;
            }
        }
    }
    return D3DFMT_UNKNOWN;
}

// The unnamed argument is not used; the full-screen colour depth comes from d3d8.requestedBpp.
void D3D_FillPresentParameters(int width, int height, int, bool windowed)
{
    D3D8PresentParameters& p = d3d8.presentParams;
    p = D3D8PresentParameters{};
    if (windowed) {
        // A windowed back buffer takes the desktop's format, so d3d8.desktopMode has to be filled
        // in before this runs.
        d3d8.backBufferMode = {uint32_t(width), uint32_t(height), 0, d3d8.desktopMode.format};
    } else if (D3D_FindFullscreenMode(width, height, d3d8.requestedBpp) == D3DFMT_UNKNOWN) {
        Sys_FatalError("failed to get fullscreen mode");
    }
    p.backBufferWidth = uint32_t(width);
    p.backBufferHeight = uint32_t(height);
    p.backBufferFormat = d3d8.backBufferMode.format;
    p.backBufferCount = 1;
    p.multiSampleType = 0;
    // With this swap effect the back buffer's contents are undefined after a present, so each
    // frame has to be drawn in full.
    p.swapEffect = D3DSWAPEFFECT_DISCARD;
    p.deviceWindow = d3d8.appWindow;
    p.windowed = windowed ? 1 : 0;
    p.enableAutoDepthStencil = 1;
    // Depends on the back-buffer format, so it comes after both branches above have settled
    // backBufferMode.
    p.autoDepthStencilFormat = D3D_ChooseDepthFormat(d3d8.backBufferMode.format);
    p.flags = 0;
    // Direct3D 8 requires a refresh rate of 0 for windowed devices.
    p.fullScreenRefreshRate = windowed ? 0 : d3d8.backBufferMode.refreshRate;
    p.presentationInterval = 0;
}

bool wglMakeCurrent(PlatWindow* window, PlatGLContext* context)
{
    // A null window or context means release, as with the real wgl call. It drops the Direct3D
    // object too, so wglCreateContext must run again before the next use.
    if (!window || !context) {
        wglDeleteContext(context);
        return true;
    }
    // Allows one device at a time: a second call fails instead of replacing the live device.
    if (!d3d8.direct3d || d3d8.device)
        return false;
    d3d8.appWindow = window;
    int width, height;
    Plat_WindowClientSize(window, &width, &height);
    // The window's style decides the mode: one with a caption gets a windowed device, any other a
    // full-screen one.
    bool windowed = Plat_GetWindowStyle(window) == PlatWindowStyle::Captioned;
    if (Plat_D3D8GetDeviceCaps(d3d8.direct3d, &d3d8.caps) != D3D_OK)
        Sys_FatalError("failed to get object caps");
    if (Plat_D3D8GetAdapterDisplayMode(d3d8.direct3d, &d3d8.desktopMode) != D3D_OK)
        Sys_FatalError("Failed to get desktop mode");
    D3D_FillPresentParameters(width, height, d3d8.requestedBpp, windowed);

    // Without FPU_PRESERVE Direct3D may switch the floating-point unit to single precision, which
    // would change the results of double arithmetic elsewhere in the program.
    constexpr uint32_t hardware =
        D3DCREATE_DISABLE_DRIVER_MANAGEMENT | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE;
    constexpr uint32_t software =
        D3DCREATE_DISABLE_DRIVER_MANAGEMENT | D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE;
    d3d8.lastResult = Plat_D3D8CreateDevice(d3d8.direct3d, window, hardware, &d3d8.presentParams, &d3d8.device);
    // Second try with vertex processing in software, for adapters that cannot do it in hardware.
    if (d3d8.lastResult != D3D_OK)
        d3d8.lastResult = Plat_D3D8CreateDevice(d3d8.direct3d, window, software, &d3d8.presentParams, &d3d8.device);
    switch (d3d8.lastResult) {
    case D3D_OK: break;
    // Out of video memory gets the invalid-call text, as before.
    case D3DERR_INVALIDCALL:
    case D3DERR_OUTOFVIDEOMEMORY: Sys_FatalError("IDirect3D8_CreateDevice with D3DERR_INVALIDCALL");
    case D3DERR_NOTAVAILABLE: Sys_FatalError("IDirect3D8_CreateDevice with D3DERR_NOTAVAILABLE");
    default: Sys_FatalError("failed to create Direct3D device");
    }
    if (!d3d8.device)
        Sys_FatalError("created NULL Direct3D device");

    // A new device knows none of the earlier textures or states, so the layer's records are reset
    // before anything is sent to it.
    D3D_ResetAllTextureObjects();
    D3D_ResetStateCache();
    // Direct3D starts with lighting on, which would replace the colours stored in the vertices.
    D3D_SetRenderState(D3DRS_LIGHTING, 0);
    D3D_InitMatrixStacks();
    // Reads back the device's starting viewport, so the layer's copy agrees with it before the
    // first glViewport.
    Plat_D3D8GetViewport(d3d8.device, &d3d8.viewport);
    Plat_D3D8Clear(d3d8.device, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    d3d8.deviceLost = 0;
    d3d8.sceneBegun = 0;
    return true;
}

// Ignores its argument, since there is only one context. Textures go first, then the device, then
// the Direct3D object that created it.
bool wglDeleteContext(PlatGLContext*)
{
    D3D_ResetAllTextureObjects();
    for (D3D8Texture*& t : d3d8_cache.boundTextures)
        t = nullptr;
    Plat_D3D8ReleaseDevice(d3d8.device);
    d3d8.device = nullptr;
    Plat_D3D8Release(d3d8.direct3d);
    d3d8.direct3d = nullptr;
    d3d8.sceneBegun = 0;
    d3d8.deviceLost = 0;
    return true;
}

// Returns the one handle whether or not a device exists, so it cannot serve as a test for one.
PlatGLContext* wglGetCurrentContext() { return D3D_ContextHandle(); }
PlatWindow* wglGetCurrentDC() { return nullptr; }

void* wglGetProcAddress(const char* name) { return FindProc(D3D8ProcTable, name); }

// Looks in the subset first and falls back to the extension names; null means neither table has
// the name.
void* D3D_ContextProcAddress(const char* name)
{
    void* f = FindProc(subsetTable, name);
    return f ? f : wglGetProcAddress(name);
}

// A reset device has lost its transforms and states, so they are sent again. Both matrix stacks
// return to the identity, so the renderer has to load its own matrices afterwards.
void D3D_RestoreState()
{
    D3D_InitMatrixStacks();
    D3D_ApplyRenderStates();
    D3D_ApplyTextureStageStates();
    // The next end of frame sets a full viewport.
    d3d8.viewport.width = d3d8.viewport.height = uint32_t(-1);
}

void D3D_SetMode(int width, int height, int bpp, bool windowed)
{
    if (!d3d8.device)
        return;
    WaitForDevice();
    // Must come before the reset, which reads d3d8.presentParams.
    D3D_FillPresentParameters(width, height, bpp, windowed);
    d3d8.lastResult = Plat_D3D8Reset(d3d8.device, &d3d8.presentParams);
    // The reset ends any open scene; clearing the flag makes the next flush open a new one.
    d3d8.sceneBegun = 0;
    WaitForDevice();

    Plat_SetWindowStyle(d3d8.appWindow, windowed ? PlatWindowStyle::Captioned : PlatWindowStyle::Popup, width,
                        height);
    int x = 0, y = 0;
    // Centres the window on the desktop: 640 wide on a desktop of 1024 gives x = 192. Full screen
    // stays at 0, 0.
    if (windowed) {
        x = (int(d3d8.desktopMode.width) - width) / 2;
        y = (int(d3d8.desktopMode.height) - height) / 2;
    }
    Plat_MoveWindow(d3d8.appWindow, x, y);
    Plat_ShowWindow(d3d8.appWindow);
    Plat_RaiseWindow(d3d8.appWindow);

    D3D_RestoreState();
    Plat_SleepMilliseconds(500);
    Con_Printf("Set %s mode %ix%ix%i\n", windowed ? "windowed" : "fullscreen", width, height, bpp);
}

void D3D_EndFrame()
{
    if (!d3d8.device)
        return;
    // While the device is lost, each call makes one recovery step and presents nothing. A
    // successful reset leaves deviceLost set, so only a later call that sees D3D_OK restores the
    // state and ends the recovery.
    if (d3d8.deviceLost) {
        D3D8Result r = Plat_D3D8TestCooperativeLevel(d3d8.device);
        if (r == D3DERR_DEVICENOTRESET) {
            // A reset that fails leaves the device lost; the polling goes on. The reset
            // device has no scene open, so the next draw must open one.
            d3d8.lastResult = Plat_D3D8Reset(d3d8.device, &d3d8.presentParams);
            d3d8.sceneBegun = 0;
        } else if (r == D3D_OK) {
            d3d8.deviceLost = 0;
            D3D_RestoreState();
        }
        // Keeps the caller's frame loop from spinning at full speed while it waits.
        Plat_SleepMilliseconds(10);
        return;
    }
    // No scene means nothing was drawn since the last present, so there is nothing to show.
    if (!d3d8.sceneBegun)
        return;
    // The last draw may have left a smaller viewport; the full one is put back so the next frame
    // starts from it. The depth range is left alone.
    if (!IsFullViewport(d3d8.viewport)) {
        d3d8.viewport.x = d3d8.viewport.y = 0;
        d3d8.viewport.width = d3d8.backBufferMode.width;
        d3d8.viewport.height = d3d8.backBufferMode.height;
        Plat_D3D8SetViewport(d3d8.device, &d3d8.viewport);
    }
    Plat_D3D8EndScene(d3d8.device);
    d3d8.sceneBegun = 0;
    d3d8.lastResult = Plat_D3D8Present(d3d8.device);
    // Losing the device is expected, for instance when the user switches away from full screen, so
    // it only starts the recovery. Any other failure is fatal.
    if (d3d8.lastResult == D3DERR_DEVICELOST)
        d3d8.deviceLost = 1;
    else if (d3d8.lastResult != D3D_OK)
        Sys_FatalError("FAILED (hr) on IDirect3DDevice8_Present");
}

// Does not switch the display itself. With CDS_TEST it only asks whether the mode exists;
// otherwise it notes the colour depth for the next full-screen lookup and reports success. A null
// request leaves the noted depth unchanged.
int D3D_ChangeDisplaySettings(const PlatDisplayMode* request, unsigned flags)
{
    if (flags & CDS_TEST)
        return request && Plat_TestDisplayMode(*request) ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_FAILED;
    if (request)
        d3d8.requestedBpp = request->bpp;
    return DISP_CHANGE_SUCCESSFUL;
}

const GLContextFunctions gl_d3d8ContextFunctions = {
    [](PlatWindow* window, const PlatPixelFormat&) { return window ? 1 : 0; },
    SetPixelFormat,
    wglCreateContext,
    wglMakeCurrent,
    [](PlatGLContext* context) { wglDeleteContext(context); },
    wglGetCurrentContext,
    wglGetCurrentDC,
    [](PlatWindow*) {
        // Reports success even while the device is lost, so the caller keeps running frames and
        // the recovery in D3D_EndFrame can go on.
        D3D_EndFrame();
        return true;
    },
    D3D_ContextProcAddress,
    [] { return ""; },
    D3D_SetMode,
    [](const PlatDisplayMode* mode) { return D3D_ChangeDisplaySettings(mode, 0) == DISP_CHANGE_SUCCESSFUL; },
};
