/*
 * Resolves the table of GL entry points by name, all or nothing: GL_LoadSubset fills a local copy
 * and assigns ks_gl only once every lookup has succeeded, so a failed load leaves the previous
 * pointers in place.
 */
#include "render_gl/gl_subset.h"

#include <cstddef>

GLSubset ks_gl;
GLContextFunctions ks_wgl;

const GLContextFunctions gl_systemContextFunctions = {
    Plat_GLChoosePixelFormat, Plat_GLSetPixelFormat, Plat_GLCreateContext, Plat_GLMakeCurrent,
    Plat_GLDeleteContext,     Plat_GLCurrentContext, Plat_GLCurrentWindow, Plat_GLSwapBuffers,
    Plat_GLGetProcAddress,    Plat_GLError,
};

namespace {

struct SubsetEntry {
    const char* name;
    void** slot;
};

}  // namespace

bool GL_LoadSubset(void* (*lookup)(const char* name), const char** missing)
{
    // One macro list yields both the name and the slot address, so the two cannot drift apart.
    static const SubsetEntry entries[] = {
#define KS_GL_ENTRY(ret, name, params) {#name, reinterpret_cast<void**>(&ks_gl.name)},
        KS_GL_SUBSET(KS_GL_ENTRY)
#undef KS_GL_ENTRY
    };
    GLSubset loaded{};
    for (const auto& e : entries) {
        void* p = lookup ? lookup(e.name) : nullptr;
        if (!p) {
            if (missing)
                *missing = e.name;
            return false;
        }
        // The slot's offset in ks_gl is the same in the local copy.
        auto offset = reinterpret_cast<char*>(e.slot) - reinterpret_cast<char*>(&ks_gl);
        *reinterpret_cast<void**>(reinterpret_cast<char*>(&loaded) + offset) = p;
    }
    ks_gl = loaded;
    return true;
}
