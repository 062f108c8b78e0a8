// The GL 1.1 subset over the Direct3D 8 device: the context functions the video window
// calls, the end of frame, the run-time mode change and the display-settings filter.
// The GL entry points themselves are reached through the lookup below (ks_gl).
#pragma once
#include <cstdint>

#include "render_gl/gl_subset.h"

struct PlatDisplayMode;

// The context handle: the layer has one device and one context at a time.
PlatGLContext* D3D_ContextHandle();

bool SetPixelFormat(PlatWindow* window, int format);
PlatGLContext* wglCreateContext(PlatWindow* window);
bool wglMakeCurrent(PlatWindow* window, PlatGLContext* context);
bool wglDeleteContext(PlatGLContext* context);
PlatGLContext* wglGetCurrentContext();
PlatWindow* wglGetCurrentDC();
// The extension entry points by exact name, or null.
void* wglGetProcAddress(const char* name);

// Every entry point of the GL subset by name, then the extension ones: what GL_LoadSubset
// fills ks_gl from in this build.
void* D3D_ContextProcAddress(const char* name);

// ks_wgl of kestrane-d3d8.
extern const GLContextFunctions gl_d3d8ContextFunctions;

void D3D_SetMode(int width, int height, int bpp, bool windowed);
void D3D_EndFrame();
void D3D_RestoreState();

// Display-settings requests of the video window: tests go to the display, everything else
// only records the colour depth for the next full-screen device.
inline constexpr unsigned CDS_TEST = 2;
inline constexpr int DISP_CHANGE_SUCCESSFUL = 0, DISP_CHANGE_FAILED = -1;
int D3D_ChangeDisplaySettings(const PlatDisplayMode* request, unsigned flags);
