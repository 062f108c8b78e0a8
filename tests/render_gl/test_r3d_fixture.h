// The 3-D view tests' common set-up: a recording stand-in for every GL entry point (no
// context needed), the renderer's variables registered, hunk memory, and a tiny world: one
// node on the plane x = 0 with a lit 128 x 128 face on it, between two empty leaves.
#pragma once
#include "client/cl_ents.h"
#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "model/model.h"
#include "render_gl/gl_blend.h"
#include "render_gl/gl_part.h"
#include "render_gl/gl_rlight.h"
#include "render_gl/gl_rmain.h"
#include "render_gl/gl_rsurf.h"
#include "render_gl/gl_subset.h"
#include "render_gl/gl_texture.h"
#include "render_gl/gl_warp.h"
#include "render_gl/vid_gl.h"
#include "render_gl/vid_internal.h"
#include "server/sv/server.h"
#include "tests/support/console_state.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace r3dtest {

// Arguments are kept as double, which holds every 32 bit integer, enum and float exactly, so one
// list type serves all the entry points.
struct Call {
    std::string name;
    std::vector<double> args;
};

// One list for the whole program. It is emptied when the stubs are installed, and a test empties
// it again before the part it wants to judge alone.
struct Recording {
    static inline std::vector<Call> calls;
    static void Add(const char* name, std::vector<double> args) { calls.push_back({name, std::move(args)}); }
    // Returns copies in call order, so a result stays as it was when more calls are recorded or
    // the list is emptied.
    static std::vector<Call> Named(const std::string& name)
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.name == name)
                out.push_back(c);
        return out;
    }
};

// Takes a function pointer type apart into result and parameters, so that Fn has exactly the
// signature of the entry it replaces.
template <typename F> struct StubOf;
template <typename R, typename... A> struct StubOf<R (*)(A...)> {
    static R Fn(A...)
    {
        // A void entry must not reach the return, since R{} cannot be returned there; the others
        // give back zero or null.
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

// Every entry does nothing; the ones the tests judge are recorded.
inline void InstallRecordingGL()
{
// Expanded once for each entry in KS_GL_SUBSET. The type comes from the ks_gl member itself, so
// ret and params go unused. The recording entries below must be set after this, or it would
// overwrite them.
#define KS_STUB(ret, name, params) ks_gl.name = StubOf<decltype(ks_gl.name)>::Fn;
    KS_GL_SUBSET(KS_STUB)
#undef KS_STUB
    Recording::calls.clear();
    ks_gl.glBegin = [](GLenum m) { Recording::Add("glBegin", {double(m)}); };
    ks_gl.glEnd = [] { Recording::Add("glEnd", {}); };
    ks_gl.glClear = [](GLbitfield m) { Recording::Add("glClear", {double(m)}); };
    ks_gl.glDepthRange = [](GLclampd a, GLclampd b) { Recording::Add("glDepthRange", {a, b}); };
    ks_gl.glDepthFunc = [](GLenum f) { Recording::Add("glDepthFunc", {double(f)}); };
    ks_gl.glColor3f = [](GLfloat r, GLfloat g, GLfloat b) { Recording::Add("glColor", {r, g, b}); };
    // Both colour calls share the name "glColor"; the number of arguments, 3 or 4, tells them
    // apart.
    ks_gl.glColor4f = [](GLfloat r, GLfloat g, GLfloat b, GLfloat a) { Recording::Add("glColor", {r, g, b, a}); };
    ks_gl.glTexCoord2f = [](GLfloat s, GLfloat t) { Recording::Add("glTexCoord2f", {s, t}); };
    ks_gl.glVertex3f = [](GLfloat x, GLfloat y, GLfloat z) { Recording::Add("glVertex", {x, y, z}); };
    // The three values are copied out because the caller's array may be gone when the test looks.
    ks_gl.glVertex3fv = [](const GLfloat* v) { Recording::Add("glVertex", {v[0], v[1], v[2]}); };
    ks_gl.glTranslatef = [](GLfloat x, GLfloat y, GLfloat z) { Recording::Add("glTranslatef", {x, y, z}); };
    ks_gl.glFrustum = [](GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
        Recording::Add("glFrustum", {l, r, b, t, n, f});
    };
    ks_gl.glBlendFunc = [](GLenum s, GLenum d) { Recording::Add("glBlendFunc", {double(s), double(d)}); };
    // Recorded in the order level, internal format, width, height, format. Target, border, data
    // type and pixels are dropped.
    ks_gl.glTexImage2D = [](GLenum, GLint level, GLint internal, GLsizei w, GLsizei h, GLint, GLenum format, GLenum,
                            const void*) {
        Recording::Add("glTexImage2D", {double(level), double(internal), double(w), double(h), double(format)});
    };
    // Recorded in the order x, y, width, height, format; the level is dropped.
    ks_gl.glTexSubImage2D = [](GLenum, GLint, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum,
                               const void*) {
        Recording::Add("glTexSubImage2D", {double(x), double(y), double(w), double(h), double(format)});
    };
}

// The world: node 0 on x = 0 (front child leaf 1 at x > 0, back child leaf 2), face 0 on
// that plane from y -64..64 and z 0..128, texture s along y and t along z, every sample
// 128 under style 0.
struct TinyWorld {
    // After the constructor these arrays and the model point at one another, so a world must stay
    // where it was built: a copy's pointers would lead back to the original.
    SplitPlane planes[1]{};
    BspNode nodes[1]{};
    BspLeaf leafs[3]{};
    BrushSurface surfaces[1]{};
    Vec3 vertexes[4] = {{0, -64, 0}, {0, 64, 0}, {0, 64, 128}, {0, -64, 128}};
    // Edge 0 is a filler. A surfedge gives its direction by its sign, which 0 does not have, so
    // real edges start at 1.
    BspEdge edges[5] = {{{0, 0}}, {{0, 1}}, {{1, 2}}, {{2, 3}}, {{3, 0}}};
    // All positive, so each edge is walked from its first vertex, giving the corners 0, 1, 2, 3.
    int32_t surfedges[4] = {1, 2, 3, 4};
    TextureProjection texinfo{};
    // The texture header with 64 x 64 bytes of room behind it, aligned so that it can be used as a
    // MipTexture.
    alignas(MipTexture) uint8_t textureBlock[sizeof(MipTexture) + 64 * 64]{};
    MipTexture* texture = reinterpret_cast<MipTexture*>(textureBlock);
    MipTexture* textures[1] = {texture};
    // A 128 unit extent with a sample every 16 units has 128 / 16 + 1 = 9 samples a side; the
    // array has room for two such maps.
    uint8_t light[9 * 9 * 2];
    Model model{};

    TinyWorld()
    {
        planes[0].normal[0] = 1;
        planes[0].type = 0;
        for (BspLeaf& l : leafs)
            l.contents = CONTENTS_EMPTY;
        // Leaf 0 is the shared solid leaf of the BSP format; the two open leaves are 1 and 2.
        leafs[0].contents = CONTENTS_SOLID;
        // Leaves have negative contents, so 0 is what marks this as a node when the tree is
        // walked.
        nodes[0].contents = 0;
        nodes[0].plane = &planes[0];
        nodes[0].children[0] = &leafs[1];
        nodes[0].children[1] = &leafs[2];
        nodes[0].numSurfaces = 1;
        leafs[1].parent = leafs[2].parent = &nodes[0];
        for (int i = 0; i < 3; i++) {
            // The first three entries are the lower corner and the last three the upper one.
            nodes[0].minMaxs[i] = -1000;
            nodes[0].minMaxs[3 + i] = 1000;
        }
        COM_CopyBounded(texture->name, "brick", sizeof texture->name);
        texture->width = texture->height = 64;
        texture->glTexture = 5;
        texture->fullbrightTexture = -1;
        // s is y and t is z, which is why the texture mins below are -64 and 0.
        texinfo.vecs[0][1] = 1;
        texinfo.vecs[1][2] = 1;
        texinfo.texture = texture;
        BrushSurface& f = surfaces[0];
        f.plane = &planes[0];
        f.numEdges = 4;
        f.texinfo = &texinfo;
        f.textureMins[0] = -64;
        f.textureMins[1] = 0;
        f.extents[0] = f.extents[1] = 128;
        // 255 marks a style slot as unused; slot 0 then gets style 0, so the face has one light
        // map.
        memset(f.styles, 255, sizeof f.styles);
        f.styles[0] = 0;
        memset(light, 128, sizeof light);
        f.samples = light;
        model.type = mod_brush;
        model.bspVersion = BSP_VERSION;
        COM_CopyBounded(model.name, "maps/tiny.bsp", sizeof model.name);
        model.planes = planes;
        model.numPlanes = 1;
        model.nodes = nodes;
        model.numNodes = 1;
        model.leafs = leafs;
        // One less than the array holds, because the solid leaf 0 is not counted.
        model.numLeafs = 2;
        model.surfaces = surfaces;
        model.numSurfaces = 1;
        model.numModelSurfaces = 1;
        model.vertexes = vertexes;
        model.edges = edges;
        model.surfedges = surfedges;
        model.texinfos = &texinfo;
        model.textures = textures;
        model.numTextures = 1;
        model.lightData = light;
        model.lightDataSize = int(sizeof light);
        for (int i = 0; i < 3; i++) {
            model.mins[i] = -1000;
            model.maxs[i] = 1000;
        }
    }
};

class R3DTest : public ::testing::Test {
protected:
    // Shared by all tests of the program and handed to Memory_Init afresh in each SetUp, so
    // nothing allocated from it may be kept from one test to the next.
    alignas(16) static inline unsigned char memoryBlock[8 << 20];

    // A derived fixture overrides this to add command line switches, which SetUp puts after the
    // program name.
    virtual std::vector<std::string> Switches() const { return {}; }

    void SetUp() override
    {
        // Commands and variables are registered only while the host is not yet up; TearDown sets
        // the flag back.
        host_initialized = false;
        ForgetCommandsAndVariables();
        Memory_Init(memoryBlock, sizeof memoryBlock);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        args = {"test"};
        for (const std::string& s : Switches())
            args.push_back(s);
        // A loop of its own, run when args is complete: adding a string could move the earlier
        // ones and leave their pointers dangling.
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv(int(argv.size()), argv.data());
        R_RegisterVariables();
        for (ConsoleVariable* v : {&gl_clear, &gl_ztrick, &v_contrast})
            Cvar_RegisterVariable(v, nullptr);
        RememberVariableTexts();
        InstallRecordingGL();
        gl_subdivide_size.value = 128;
        sv_gravity.value = 800;
        // An identity gamma table and a palette in which every index has its own colour. Index 200
        // gives 0xFF6437C8: 200 in the low byte, then 55, then 100, with alpha 255.
        for (int i = 0; i < 256; i++) {
            v_gammatable[i] = uint8_t(i);
            PaletteRGBA[i] = uint32_t(i) | uint32_t(255 - i) << 8 | uint32_t(i / 2) << 16 | 0xFF000000u;
        }
        for (int32_t& v : r_lightStyleValues)
            v = 264;
        memset(cl_dlights, 0, sizeof cl_dlights);
        memset(cl_entities, 0, sizeof cl_entities);
        // The client state is cleared as a whole, so the world model and time have to be set after
        // it.
        cl = ClientState{};
        cl.worldmodel = &world.model;
        cl.time = 1;
        r = RendererState{};
        r.frameCount = 10;
        cl_numVisibleEntities = 0;
        // Makes rand() give the same sequence in each test.
        srand(1);
    }

    void TearDown() override
    {
        // The world is a member of the fixture and dies with it, so cl must not keep pointing at
        // its model.
        cl = ClientState{};
        host_initialized = true;
        // Replaces the argument list, whose strings belong to this fixture.
        char* none[] = {(char*)"test"};
        COM_InitArgv(1, none);
    }

    TinyWorld world;
    std::vector<std::string> args;
    // Points into the strings of args, so args must not change once this is filled.
    std::vector<char*> argv;
};

}  // namespace r3dtest
