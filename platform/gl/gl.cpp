// GL contexts through SDL on the system OpenGL library (Mesa where there is no display).
#include "platform/gl/gl.h"

#include <cstring>
#include <string>

#include <dlfcn.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include "platform/window/window_sdl.h"

namespace {

std::string glError;
PlatWindow* currentWindow = nullptr;
PlatGLContext* currentContext = nullptr;

using GetStringFn = const GLubyte* (APIENTRY*)(GLenum);
GetStringFn driverGetString = nullptr;
std::string driverExtensions;  // what the driver said
std::string extensions;        // what the engine is told
bool extensionsBuilt = false;

int APIENTRY SwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

bool CanSetSwapInterval()
{
    return SDL_GL_GetCurrentContext() && SDL_GL_SetSwapInterval(SDL_GL_GetSwapInterval()) == 0;
}

const GLubyte* APIENTRY GetString(GLenum name)
{
    const GLubyte* s = driverGetString ? driverGetString(name) : nullptr;
    if (name != GL_EXTENSIONS || !s)
        return s;
    // Rebuilt only when the driver's answer changes, so an earlier answer stays valid.
    const char* text = reinterpret_cast<const char*>(s);
    if (!extensionsBuilt || driverExtensions != text) {
        extensionsBuilt = true;
        driverExtensions = text;
        extensions = text;
        if (CanSetSwapInterval() && !strstr(text, "WGL_EXT_swap_control"))
            extensions += extensions.empty() || extensions.back() == ' ' ? "WGL_EXT_swap_control "
                                                                         : " WGL_EXT_swap_control ";
    }
    return reinterpret_cast<const GLubyte*>(extensions.c_str());
}

}  // namespace

int Plat_GLChoosePixelFormat(PlatWindow* window, const PlatPixelFormat& f)
{
    // Every window is made double-buffered RGB with 24 depth bits; deeper requests get that.
    if (!window || !f.supportOpenGL || !f.rgba || f.colorBits > 24)
        return 0;
    return 1;
}

bool Plat_GLSetPixelFormat(PlatWindow* window, int format)
{
    return window && format == 1 && (SDL_GetWindowFlags(PlatWindow_Sdl(window)) & SDL_WINDOW_OPENGL);
}

PlatGLContext* Plat_GLCreateContext(PlatWindow* window)
{
    SDL_Window* w = PlatWindow_Sdl(window);
    if (!w)
        return nullptr;
    SDL_GLContext c = SDL_GL_CreateContext(w);
    if (!c) {
        glError = SDL_GetError();
        return nullptr;
    }
    // Creating a context makes it current; the caller decides that.
    SDL_GL_MakeCurrent(PlatWindow_Sdl(currentWindow), static_cast<SDL_GLContext>(currentContext));
    return static_cast<PlatGLContext*>(c);
}

bool Plat_GLMakeCurrent(PlatWindow* window, PlatGLContext* context)
{
    if ((window == nullptr) != (context == nullptr))
        return false;
    if (SDL_GL_MakeCurrent(PlatWindow_Sdl(window), static_cast<SDL_GLContext>(context)) != 0) {
        glError = SDL_GetError();
        return false;
    }
    currentWindow = window;
    currentContext = context;
    return true;
}

void Plat_GLDeleteContext(PlatGLContext* context)
{
    if (!context)
        return;
    if (context == currentContext)
        Plat_GLMakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

PlatGLContext* Plat_GLCurrentContext() { return currentContext; }
PlatWindow* Plat_GLCurrentWindow() { return currentWindow; }

bool Plat_GLSwapBuffers(PlatWindow* window)
{
    SDL_Window* w = PlatWindow_Sdl(window);
    if (!w)
        return false;
    SDL_GL_SwapWindow(w);
    return true;
}

const char* Plat_GLError() { return glError.c_str(); }

void* Plat_GLGetProcAddress(const char* name)
{
    if (!name || !SDL_WasInit(SDL_INIT_VIDEO))
        return nullptr;
    if (strcmp(name, "wglSwapIntervalEXT") == 0)
        return reinterpret_cast<void*>(&SwapInterval);
    if (strcmp(name, "glGetString") == 0) {
        driverGetString = reinterpret_cast<GetStringFn>(SDL_GL_GetProcAddress("glGetString"));
        return driverGetString ? reinterpret_cast<void*>(&GetString) : nullptr;
    }
    return SDL_GL_GetProcAddress(name);
}

namespace {
void* systemLibrary = nullptr;
}

bool Plat_GLOpenSystemLibrary()
{
    // Kept open for the program's life: its entry points stay in use.
    if (!systemLibrary)
        systemLibrary = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
    return systemLibrary != nullptr;
}

void* Plat_GLSystemLibraryProc(const char* name)
{
    return systemLibrary && name ? dlsym(systemLibrary, name) : nullptr;
}
