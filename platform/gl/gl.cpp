// GL contexts through SDL on the system OpenGL library (Mesa where there is no display).
#include "platform/gl/gl.h"

#include <cstring>
#include <string>

#include <dlfcn.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include "platform/window/window_sdl.h"

namespace {

// Holds the text of the last failed context creation or make-current. Success does not clear it,
// so it means something only right after a failure.
std::string glError;
// This pair mirrors the last binding that succeeded through Plat_GLMakeCurrent. Both are null or
// both are set, and Plat_GLCreateContext uses them to put the binding back.
PlatWindow* currentWindow = nullptr;
PlatGLContext* currentContext = nullptr;

using GetStringFn = const GLubyte* (APIENTRY*)(GLenum);
// Stays null until the engine asks Plat_GLGetProcAddress for glGetString; GetString answers null
// before that.
GetStringFn driverGetString = nullptr;
std::string driverExtensions;  // what the driver said
std::string extensions;        // what the engine is told
bool extensionsBuilt = false;

// SDL reports success as 0, while callers of the WGL entry point expect nonzero, so the result is
// turned round.
int APIENTRY SwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

// Probes by setting the interval to the value it already has, so asking does not change the
// pacing. SDL needs a current context for this.
bool CanSetSwapInterval()
{
    return SDL_GL_GetCurrentContext() && SDL_GL_SetSwapInterval(SDL_GL_GetSwapInterval()) == 0;
}

// Stands in for the driver's glGetString. Every name but GL_EXTENSIONS passes straight through, as
// does a null answer.
const GLubyte* APIENTRY GetString(GLenum name)
{
    const GLubyte* s = driverGetString ? driverGetString(name) : nullptr;
    if (name != GL_EXTENSIONS || !s)
        return s;
    // Rebuilt only when the driver's answer changes, so an earlier answer stays valid.
    const char* text = reinterpret_cast<const char*>(s);
    // The flag forces the first build even when the driver's list is empty and so equals the
    // initial driverExtensions.
    if (!extensionsBuilt || driverExtensions != text) {
        extensionsBuilt = true;
        driverExtensions = text;
        extensions = text;
        // The name is added only if setting the interval works, since the engine then asks for
        // wglSwapIntervalEXT and gets SwapInterval. A separating space goes in only where needed:
        // "A B" and "A B " both become "A B WGL_EXT_swap_control ".
        if (CanSetSwapInterval() && !strstr(text, "WGL_EXT_swap_control"))
            extensions += extensions.empty() || extensions.back() == ' ' ? "WGL_EXT_swap_control "
                                                                         : " WGL_EXT_swap_control ";
    }
    return reinterpret_cast<const GLubyte*>(extensions.c_str());
}

// What stretching a frame over a larger window takes, all GL 1.1.
struct StretchFunctions {
    void(APIENTRY* GetIntegerv)(GLenum, GLint*);
    void(APIENTRY* PushAttrib)(GLbitfield);
    void(APIENTRY* PopAttrib)();
    void(APIENTRY* MatrixMode)(GLenum);
    void(APIENTRY* PushMatrix)();
    void(APIENTRY* PopMatrix)();
    void(APIENTRY* LoadIdentity)();
    void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* GenTextures)(GLsizei, GLuint*);
    void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*);
    void(APIENTRY* BindTexture)(GLenum, GLuint);
    void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    void(APIENTRY* CopyTexSubImage2D)(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint);
    void(APIENTRY* TexEnvi)(GLenum, GLenum, GLint);
    void(APIENTRY* Enable)(GLenum);
    void(APIENTRY* Disable)(GLenum);
    void(APIENTRY* Color4f)(GLfloat, GLfloat, GLfloat, GLfloat);
    void(APIENTRY* Begin)(GLenum);
    void(APIENTRY* End)();
    void(APIENTRY* TexCoord2f)(GLfloat, GLfloat);
    void(APIENTRY* Vertex2f)(GLfloat, GLfloat);
};

// F is deduced as the function type of the member passed in, so each pointer gets its own
// signature without a cast at the call.
template <typename F>
bool Load(F*& f, const char* name)
{
    f = reinterpret_cast<F*>(SDL_GL_GetProcAddress(name));
    return f != nullptr;
}

// Stops at the first entry point that is not found. A false result turns stretching off
// altogether, so a partly filled table is never called.
bool LoadStretch(StretchFunctions& g)
{
    return Load(g.GetIntegerv, "glGetIntegerv") && Load(g.PushAttrib, "glPushAttrib") &&
           Load(g.PopAttrib, "glPopAttrib") && Load(g.MatrixMode, "glMatrixMode") &&
           Load(g.PushMatrix, "glPushMatrix") && Load(g.PopMatrix, "glPopMatrix") &&
           Load(g.LoadIdentity, "glLoadIdentity") && Load(g.Viewport, "glViewport") &&
           Load(g.GenTextures, "glGenTextures") && Load(g.DeleteTextures, "glDeleteTextures") &&
           Load(g.BindTexture, "glBindTexture") && Load(g.TexImage2D, "glTexImage2D") &&
           Load(g.CopyTexSubImage2D, "glCopyTexSubImage2D") && Load(g.TexParameteri, "glTexParameteri") &&
           Load(g.TexEnvi, "glTexEnvi") && Load(g.Enable, "glEnable") && Load(g.Disable, "glDisable") &&
           Load(g.Color4f, "glColor4f") && Load(g.Begin, "glBegin") && Load(g.End, "glEnd") &&
           Load(g.TexCoord2f, "glTexCoord2f") && Load(g.Vertex2f, "glVertex2f");
}

// Smallest power of two not below n, capped at 16384: 640 gives 1024, 512 stays 512, and 1 or less
// gives 1.
int PowerOfTwo(int n)
{
    int p = 1;
    while (p < n && p < (1 << 14))
        p <<= 1;
    return p;
}

// The engine drew width x height at the lower left of a larger drawable: copy that into a
// texture and draw it over the whole drawable, leaving the engine's GL state as it was.
void StretchFrame(SDL_Window* window, int width, int height)
{
    static StretchFunctions g;
    // Looked up once, on the first call, and the outcome is kept for later frames.
    static bool loaded = LoadStretch(g);
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    if (!loaded || width <= 0 || height <= 0 || (dw == width && dh == height) || dw <= 0 || dh <= 0)
        return;
    GLint activeUnit = 0;
    // Read before anything is switched. It stays 0 where the driver does not know the query, and
    // then no unit is touched.
    g.GetIntegerv(0x84E0 /* GL_ACTIVE_TEXTURE */, &activeUnit);
    auto activeTexture = reinterpret_cast<void(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glActiveTexture"));
    g.PushAttrib(GL_ALL_ATTRIB_BITS);
    if (activeTexture && activeUnit) {
        // Texturing left on in unit 1 would be combined into the quad. Unit 0 must then stay
        // selected until the matrices are popped, because each unit has its own texture matrix
        // stack.
        activeTexture(0x84C1 /* GL_TEXTURE1 */);
        g.Disable(GL_TEXTURE_2D);
        activeTexture(0x84C0 /* GL_TEXTURE0 */);
    }
    // With identity matrices the corners at -1 and 1 land exactly on the viewport's edges. The
    // attribute stack does not save matrix contents, hence the separate pushes.
    for (GLenum matrix : {GLenum(GL_PROJECTION), GLenum(GL_MODELVIEW), GLenum(GL_TEXTURE)}) {
        g.MatrixMode(matrix);
        g.PushMatrix();
        g.LoadIdentity();
    }
    // A name of its own for this frame only: the engine numbers its textures itself.
    GLuint texture = 0;
    g.GenTextures(1, &texture);
    g.BindTexture(GL_TEXTURE_2D, texture);
    int tw = PowerOfTwo(width), th = PowerOfTwo(height);
    // Only allocates storage; the frame fills its lower left part and the rest is never meant to
    // show.
    g.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter wants mipmaps, and with level 0 alone the texture would be
    // incomplete and not be applied.
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Must come before the quad is drawn, which overwrites the same pixels.
    g.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
    g.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Any of these could reject or recolour the quad's pixels.
    for (GLenum off : {GLenum(GL_DEPTH_TEST), GLenum(GL_BLEND), GLenum(GL_ALPHA_TEST), GLenum(GL_CULL_FACE),
                       GLenum(GL_SCISSOR_TEST), GLenum(GL_FOG), GLenum(GL_LIGHTING), GLenum(GL_STENCIL_TEST)})
        g.Disable(off);
    g.Enable(GL_TEXTURE_2D);
    g.Viewport(0, 0, dw, dh);
    g.Color4f(1, 1, 1, 1);
    // The used share of the texture: a 640x480 frame in 1024x512 gives s = 0.625 and t = 0.9375.
    float s = float(width) / float(tw), t = float(height) / float(th);
    g.Begin(GL_QUADS);
    g.TexCoord2f(0, 0);
    g.Vertex2f(-1, -1);
    g.TexCoord2f(s, 0);
    g.Vertex2f(1, -1);
    g.TexCoord2f(s, t);
    g.Vertex2f(1, 1);
    g.TexCoord2f(0, t);
    g.Vertex2f(-1, 1);
    g.End();
    g.DeleteTextures(1, &texture);
    // Popped before the attributes, because PopAttrib also brings back the engine's matrix mode,
    // which this loop changes.
    for (GLenum matrix : {GLenum(GL_TEXTURE), GLenum(GL_MODELVIEW), GLenum(GL_PROJECTION)}) {
        g.MatrixMode(matrix);
        g.PopMatrix();
    }
    g.PopAttrib();
    // activeUnit already holds the enum value, such as 0x84C1, not an index.
    if (activeTexture && activeUnit)
        activeTexture(GLenum(activeUnit));
}

}  // namespace

// 1 is the only format number handed out and 0 means refusal. A request for 16 or 24 colour bits
// passes, 32 does not.
int Plat_GLChoosePixelFormat(PlatWindow* window, const PlatPixelFormat& f)
{
    // Every window is made double-buffered RGB with 24 depth bits; deeper requests get that.
    if (!window || !f.supportOpenGL || !f.rgba || f.colorBits > 24)
        return 0;
    return 1;
}

// Changes nothing: it only confirms the number from Plat_GLChoosePixelFormat and that the window
// was created for OpenGL.
bool Plat_GLSetPixelFormat(PlatWindow* window, int format)
{
    return window && format == 1 && (SDL_GetWindowFlags(PlatWindow_Sdl(window)) & SDL_WINDOW_OPENGL);
}

// The new context is returned unbound and belongs to the caller, who ends it with
// Plat_GLDeleteContext.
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

// Takes a window and a context together, or null for both to release; a mixed pair is refused
// without touching glError. The records change only after SDL succeeds.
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
    // Released first, so that currentContext does not go on naming a deleted context.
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
    int width, height;
    // The stretch reads and redraws the back buffer, so it has to precede the swap.
    if (PlatWindow_Scaled(window, &width, &height))
        StretchFrame(w, width, height);
    SDL_GL_SwapWindow(w);
    return true;
}

// The pointer refers to glError's own storage, so copy the text before another failure replaces
// it.
const char* Plat_GLError() { return glError.c_str(); }

// Two names get local replacements, SwapInterval and GetString; the rest come from SDL. Without
// SDL video running the answer is null.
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

// Gives the library's own entry points, without the replacements of Plat_GLGetProcAddress, and
// null until Plat_GLOpenSystemLibrary has succeeded.
void* Plat_GLSystemLibraryProc(const char* name)
{
    return systemLibrary && name ? dlsym(systemLibrary, name) : nullptr;
}
