// The GL 1.1 subset over the Direct3D 7 stand-in: the context functions the video window
// calls, presentation, the layer's own gamma ramp and the switches of its build. The GL
// entry points themselves are reached through the lookup below (ks_gl).
#pragma once
#include <cstdint>

#include "render_gl/gl_subset.h"

inline constexpr int D3D7_MAX_TEXTURE_UNITS = 2;
inline constexpr int D3D7_TEXTURE_SLOTS = 2000;
// The private texture parameter that sets a texture's anisotropy.
inline constexpr GLenum GL_D3D7_MAX_ANISOTROPY = 0xF70001;

struct D7Context;

namespace gld3d7 {
PlatGLContext* wglCreateContext(PlatWindow* window);
bool wglMakeCurrent(PlatWindow* window, PlatGLContext* context);
bool wglDeleteContext(PlatGLContext* context);
PlatGLContext* wglGetCurrentContext();
PlatWindow* wglGetCurrentDC();
// The three extension entry points, told apart by the first three characters.
void* wglGetProcAddress(const char* name);
}  // namespace gld3d7

// Every entry point of the subset by exact name, then the extension lookup: what
// GL_LoadSubset fills ks_gl from in this build.
void* GLD3D7_ContextProcAddress(const char* name);

// ks_wgl of kestrane-d3d7.
extern const GLContextFunctions gl_d3d7ContextFunctions;

void GLD3D7_SetModeParams(bool fullscreen, int width, int height, int colorBits, int depthBits);
void GLD3D7_Present();
void GLD3D7_EvictManagedTextures();
// The 256-entry gamma table to the primary's ramp (presented image only).
void GLD3D7_SetGammaRamp(const unsigned char* table);
void GLD3D7_ForceTextures16(bool on);
void GLD3D7_SetMipmapChain(bool on);
// Prints the failing call's text; a box only once per text, never full screen or headless.
void GLD3D7_ReportError(const char* call, int32_t result);
// How the layer waits while another application holds the display (tests use a virtual clock).
extern void (*gld3d7_sleep)(int milliseconds);

// The stand-in's context of the current GL context, for tests and counters.
D7Context* GLD3D7_DeviceContext();
