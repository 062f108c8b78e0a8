// The GL 1.1 subset the renderer and its video window call, as one table of entry points,
// and the context functions beside it. kestrane-gl fills both from the system library; the
// Direct3D layers fill them with their own functions. Nothing else reaches the back end.
#pragma once
#include <cstdint>

#include "platform/gl/gl.h"

// Names the slice of OpenGL the renderer may use and routes its calls through function pointers
// instead of linked symbols. KS_GL_SUBSET lists the entry points once, and expanding it with a
// suitable X yields whatever is needed per entry, such as the fields of GLSubset. GL_LoadSubset
// fills ks_gl by name, while ks_wgl holds the separate functions for pixel formats, contexts and
// swapping. ks_gl must be filled and a context made current before drawing starts, because the
// drawing code calls the pointers without testing them.
struct PlatDisplayMode;

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLint = int;
using GLsizei = int;
using GLuint = unsigned int;
using GLfloat = float;
using GLclampf = float;
using GLdouble = double;
using GLclampd = double;
using GLubyte = unsigned char;

// The enumerants the engine uses.
inline constexpr GLenum GL_FALSE = 0, GL_TRUE = 1;
// Modes for glBegin. GL_POLYGON makes one convex polygon out of everything up to glEnd, so each
// polygon needs its own glBegin and glEnd, while GL_QUADS takes vertices in fours. The values are
// GL's own and go to the system library as they are, so they can't be renumbered.
inline constexpr GLenum GL_POINTS = 0x0000, GL_TRIANGLES = 0x0004, GL_TRIANGLE_STRIP = 0x0005,
                        GL_TRIANGLE_FAN = 0x0006, GL_QUADS = 0x0007, GL_POLYGON = 0x0009;
// Separate bits, so one glClear can take several: colour with depth is 0x4100.
inline constexpr GLbitfield GL_DEPTH_BUFFER_BIT = 0x0100, GL_STENCIL_BUFFER_BIT = 0x0400,
                            GL_COLOR_BUFFER_BIT = 0x4000;
// Tests for glAlphaFunc and glDepthFunc, with the incoming value on the left: GL_GREATER with
// 0.666 keeps a fragment whose alpha is above 0.666. The low three bits stand for less (1), equal
// (2) and greater (4), so GL_LEQUAL ends in 3.
inline constexpr GLenum GL_NEVER = 0x0200, GL_LESS = 0x0201, GL_EQUAL = 0x0202, GL_LEQUAL = 0x0203,
                        GL_GREATER = 0x0204, GL_NOTEQUAL = 0x0205, GL_GEQUAL = 0x0206, GL_ALWAYS = 0x0207;
// Factors for glBlendFunc. GL_SRC_ALPHA with GL_ONE_MINUS_SRC_ALPHA at alpha 0.25 gives a quarter
// of the new colour and three quarters of the old. In GL 1.1 the SRC_COLOR pair is valid only as a
// destination factor and the DST_COLOR pair only as a source factor.
inline constexpr GLenum GL_ZERO = 0, GL_ONE = 1, GL_SRC_COLOR = 0x0300, GL_ONE_MINUS_SRC_COLOR = 0x0301,
                        GL_SRC_ALPHA = 0x0302, GL_ONE_MINUS_SRC_ALPHA = 0x0303, GL_DST_ALPHA = 0x0304,
                        GL_ONE_MINUS_DST_ALPHA = 0x0305, GL_DST_COLOR = 0x0306,
                        GL_ONE_MINUS_DST_COLOR = 0x0307;
// Sides for glCullFace and glPolygonMode. The subset has no glFrontFace, so the front stays at
// GL's default, the side whose vertices run counter-clockwise on screen.
inline constexpr GLenum GL_FRONT = 0x0404, GL_BACK = 0x0405, GL_FRONT_AND_BACK = 0x0408;
// Switches for glEnable and glDisable, all off in a new context. The values given to
// glPolygonOffset act on filled polygons only while GL_POLYGON_OFFSET_FILL is on. GL_TEXTURE_2D is
// also the target name in the texture calls.
inline constexpr GLenum GL_CULL_FACE = 0x0B44, GL_FOG = 0x0B60, GL_DEPTH_TEST = 0x0B71,
                        GL_ALPHA_TEST = 0x0BC0, GL_BLEND = 0x0BE2, GL_TEXTURE_2D = 0x0DE1,
                        GL_POLYGON_OFFSET_FILL = 0x8037;
inline constexpr GLenum GL_PERSPECTIVE_CORRECTION_HINT = 0x0C50, GL_DONT_CARE = 0x1100,
                        GL_FASTEST = 0x1101, GL_NICEST = 0x1102;
// Queries for glGetIntegerv and glGetFloatv, which take no buffer size: the maximum texture size
// writes one value, the viewport four, and a matrix sixteen in column order. The destination has
// to be large enough.
inline constexpr GLenum GL_MAX_TEXTURE_SIZE = 0x0D33, GL_VIEWPORT = 0x0BA2,
                        GL_MODELVIEW_MATRIX = 0x0BA6, GL_PROJECTION_MATRIX = 0x0BA7;
inline constexpr GLenum GL_BYTE = 0x1400, GL_UNSIGNED_BYTE = 0x1401, GL_FLOAT = 0x1406;
// Two kinds of value share this list. The format argument of glTexImage2D tells how the caller's
// pixels lie in memory, and internalformat asks how the driver should store them. Sized names such
// as GL_RGBA8 or GL_RGB5 are valid only as the internal format.
inline constexpr GLenum GL_ALPHA = 0x1906, GL_RGB = 0x1907, GL_RGBA = 0x1908, GL_LUMINANCE = 0x1909,
                        GL_LUMINANCE_ALPHA = 0x190A, GL_INTENSITY = 0x8049, GL_RGBA4 = 0x8056,
                        GL_RGB5 = 0x8050, GL_RGBA8 = 0x8058, GL_COLOR_INDEX = 0x1900,
                        GL_COLOR_INDEX8_EXT = 0x80E5;
// GL_FLAT paints a whole primitive in the colour of one vertex, and GL_SMOOTH interpolates between
// vertices. The other three are fill modes for glPolygonMode.
inline constexpr GLenum GL_FLAT = 0x1D00, GL_SMOOTH = 0x1D01, GL_POINT = 0x1B00, GL_LINE = 0x1B01,
                        GL_FILL = 0x1B02;
// Names for glGetString. GL_EXTENSIONS returns one string of names parted by spaces, so a lookup
// has to compare whole words, as one name may begin another.
inline constexpr GLenum GL_VENDOR = 0x1F00, GL_RENDERER = 0x1F01, GL_VERSION = 0x1F02,
                        GL_EXTENSIONS = 0x1F03;
// Selects the stack that the later matrix calls act on. The choice persists, so code that switches
// to another stack has to switch back.
inline constexpr GLenum GL_MODELVIEW = 0x1700, GL_PROJECTION = 0x1701, GL_TEXTURE = 0x1702;
// The target, the parameter name and then its values for glTexEnvf. GL_REPLACE takes the texel and
// ignores the vertex colour for RGB textures, while GL_MODULATE multiplies the two. The enumerants
// pass through a float parameter, which holds integers of this size exactly.
inline constexpr GLenum GL_TEXTURE_ENV = 0x2300, GL_TEXTURE_ENV_MODE = 0x2200, GL_MODULATE = 0x2100,
                        GL_DECAL = 0x2101, GL_REPLACE = 0x1E01, GL_ADD = 0x0104;
// The first two suit both filters, and the four mipmap modes suit only GL_TEXTURE_MIN_FILTER. With
// a mipmap mode and an incomplete set of levels, GL draws as if texturing were off.
inline constexpr GLenum GL_NEAREST = 0x2600, GL_LINEAR = 0x2601, GL_NEAREST_MIPMAP_NEAREST = 0x2700,
                        GL_LINEAR_MIPMAP_NEAREST = 0x2701, GL_NEAREST_MIPMAP_LINEAR = 0x2702,
                        GL_LINEAR_MIPMAP_LINEAR = 0x2703;
// These belong to the texture bound at the time of the call, not to the context. A new texture
// starts with a mipmap minification filter, so an image uploaded without mipmaps needs its own
// filter set.
inline constexpr GLenum GL_TEXTURE_MAG_FILTER = 0x2800, GL_TEXTURE_MIN_FILTER = 0x2801,
                        GL_TEXTURE_WRAP_S = 0x2802, GL_TEXTURE_WRAP_T = 0x2803, GL_CLAMP = 0x2900,
                        GL_REPEAT = 0x2901;
// GL_FOG_DENSITY serves the two exponential modes, and start and end serve GL_LINEAR, which is a
// fog mode too. GL_FOG_COLOR needs glFogfv with four floats, as the scalar calls carry only one.
inline constexpr GLenum GL_FOG_DENSITY = 0x0B62, GL_FOG_START = 0x0B63, GL_FOG_END = 0x0B64,
                        GL_FOG_MODE = 0x0B65, GL_FOG_COLOR = 0x0B66, GL_EXP = 0x0800, GL_EXP2 = 0x0801;
inline constexpr GLenum GL_FRONT_LEFT = 0x0400, GL_BACK_LEFT = 0x0402;
inline constexpr GLenum GL_NO_ERROR = 0;

// Every entry point of the subset: return type, name, parameters.
#define KS_GL_SUBSET(X)                                                                                    \
    X(void, glAlphaFunc, (GLenum func, GLclampf ref))                                                      \
    X(void, glBegin, (GLenum mode))                                                                        \
    X(void, glBindTexture, (GLenum target, GLuint texture))                                                \
    X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor))                                                 \
    X(void, glClear, (GLbitfield mask))                                                                    \
    X(void, glClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha))                   \
    X(void, glColor3f, (GLfloat red, GLfloat green, GLfloat blue))                                         \
    X(void, glColor3ubv, (const GLubyte* v))                                                               \
    X(void, glColor4f, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha))                          \
    X(void, glColor4ubv, (const GLubyte* v))                                                               \
    X(void, glCullFace, (GLenum mode))                                                                     \
    X(void, glDeleteTextures, (GLsizei n, const GLuint* textures))                                         \
    X(void, glDepthFunc, (GLenum func))                                                                    \
    X(void, glDepthMask, (GLboolean flag))                                                                 \
    X(void, glDepthRange, (GLclampd zNear, GLclampd zFar))                                                 \
    X(void, glDisable, (GLenum cap))                                                                       \
    X(void, glDrawBuffer, (GLenum mode))                                                                   \
    X(void, glEnable, (GLenum cap))                                                                        \
    X(void, glEnd, ())                                                                                     \
    X(void, glFinish, ())                                                                                  \
    X(void, glFogf, (GLenum pname, GLfloat param))                                                         \
    X(void, glFogfv, (GLenum pname, const GLfloat* params))                                                \
    X(void, glFogi, (GLenum pname, GLint param))                                                           \
    X(void, glFrustum, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,      \
                        GLdouble zFar))                                                                    \
    X(void, glGetFloatv, (GLenum pname, GLfloat * params))                                                 \
    X(void, glGetIntegerv, (GLenum pname, GLint * params))                                                 \
    X(const GLubyte*, glGetString, (GLenum name))                                                          \
    X(void, glHint, (GLenum target, GLenum mode))                                                          \
    X(void, glLoadIdentity, ())                                                                            \
    X(void, glLoadMatrixf, (const GLfloat* m))                                                             \
    X(void, glMatrixMode, (GLenum mode))                                                                   \
    X(void, glOrtho, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear,        \
                      GLdouble zFar))                                                                      \
    X(void, glPolygonMode, (GLenum face, GLenum mode))                                                     \
    X(void, glPolygonOffset, (GLfloat factor, GLfloat units))                                              \
    X(void, glPopMatrix, ())                                                                               \
    X(void, glPushMatrix, ())                                                                              \
    X(void, glReadBuffer, (GLenum mode))                                                                   \
    X(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,    \
                           void* pixels))                                                                  \
    X(void, glRotatef, (GLfloat angle, GLfloat x, GLfloat y, GLfloat z))                                   \
    X(void, glScalef, (GLfloat x, GLfloat y, GLfloat z))                                                   \
    X(void, glShadeModel, (GLenum mode))                                                                   \
    X(void, glTexCoord2f, (GLfloat s, GLfloat t))                                                          \
    X(void, glTexEnvf, (GLenum target, GLenum pname, GLfloat param))                                       \
    X(void, glTexImage2D, (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, \
                           GLint border, GLenum format, GLenum type, const void* pixels))                  \
    X(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param))                                 \
    X(void, glTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,     \
                              GLsizei height, GLenum format, GLenum type, const void* pixels))             \
    X(void, glTranslatef, (GLfloat x, GLfloat y, GLfloat z))                                               \
    X(void, glVertex2f, (GLfloat x, GLfloat y))                                                            \
    X(void, glVertex3f, (GLfloat x, GLfloat y, GLfloat z))                                                 \
    X(void, glVertex3fv, (const GLfloat* v))                                                               \
    X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height))

// Each field bears the GL name, so a call reads ks_gl.glEnd(). A new line in KS_GL_SUBSET adds its
// field here without further edits.
struct GLSubset {
// X(void, glEnd, ()) becomes void(*glEnd)(). The parameter list comes with its own parentheses,
// which keeps its commas from splitting it into several macro arguments.
#define KS_GL_FIELD(ret, name, params) ret(*name) params;
    KS_GL_SUBSET(KS_GL_FIELD)
#undef KS_GL_FIELD
};

// The context functions: pixel format, context, make current, swap, entry-point lookup.
struct GLContextFunctions {
    // First step of the set-up: the number it returns is what setPixelFormat takes as format, and
    // a context is created after that.
    int (*choosePixelFormat)(PlatWindow* window, const PlatPixelFormat& format);
    bool (*setPixelFormat)(PlatWindow* window, int format);
    PlatGLContext* (*createContext)(PlatWindow* window);
    // GL calls act on the context current in the calling thread, so this comes before the string
    // queries and any use of ks_gl.
    bool (*makeCurrent)(PlatWindow* window, PlatGLContext* context);
    void (*deleteContext)(PlatGLContext* context);
    PlatGLContext* (*currentContext)();
    PlatWindow* (*currentWindow)();
    // GL leaves the back buffer's contents undefined after a swap, so a frame can't count on
    // finding the previous one there.
    bool (*swapBuffers)(PlatWindow* window);
    // Returns an untyped pointer that the caller casts to the exact signature. Callers test both
    // this field and its result for null, as an extension's function may be absent.
    void* (*getProcAddress)(const char* name);
    const char* (*lastError)();
    // A run-time mode change in place, window and context kept; null: the video window
    // re-creates them.
    void (*setMode)(int width, int height, int bpp, bool windowed);
    // A display change (null: back to the desktop) as the back end takes it; null: the
    // display's own.
    bool (*changeDisplayMode)(const PlatDisplayMode* mode);
};

// Before it is filled a field may be null, which is why the identity query tests glGetString
// first.
extern GLSubset ks_gl;
// Unlike the constant system table below, this one can be written, so a back end can put its own
// functions in. Some fields may stay null: the frame code tests swapBuffers before it calls it.
extern GLContextFunctions ks_wgl;

// The context functions of the system OpenGL library (platform/gl).
extern const GLContextFunctions gl_systemContextFunctions;

// Fills ks_gl by name through the lookup. False when an entry point is missing; its name
// is then in *missing.
bool GL_LoadSubset(void* (*lookup)(const char* name), const char** missing);
