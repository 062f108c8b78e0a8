// The GL context of a window on the system OpenGL library: pixel format, context, make
// current, swap and entry-point lookup.
#pragma once

struct PlatWindow;
struct PlatGLContext;

struct PlatPixelFormat {
    bool drawToWindow;
    bool supportOpenGL;
    bool doubleBuffer;
    bool rgba;
    int colorBits;
    int depthBits;
};

// 1 when a window of this platform can have the format, 0 when not.
int Plat_GLChoosePixelFormat(PlatWindow* window, const PlatPixelFormat& format);
bool Plat_GLSetPixelFormat(PlatWindow* window, int format);

// Null (with Plat_GLError) when no context can be made for the window.
PlatGLContext* Plat_GLCreateContext(PlatWindow* window);
// Both null releases the current context.
bool Plat_GLMakeCurrent(PlatWindow* window, PlatGLContext* context);
void Plat_GLDeleteContext(PlatGLContext* context);
PlatGLContext* Plat_GLCurrentContext();
PlatWindow* Plat_GLCurrentWindow();
bool Plat_GLSwapBuffers(PlatWindow* window);
const char* Plat_GLError();

// A GL entry point by name, or null. "wglSwapIntervalEXT" (int (*)(int), true on success)
// is answered here, and "glGetString" lists "WGL_EXT_swap_control" among the extensions
// when the driver can change the swap interval.
void* Plat_GLGetProcAddress(const char* name);

// An entry point exported by name from the system GL library itself (not the driver's
// extension lookup). False from the open when the library cannot be loaded.
bool Plat_GLOpenSystemLibrary();
void* Plat_GLSystemLibraryProc(const char* name);
