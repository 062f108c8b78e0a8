// The texture manager and 2-D drawing tests' common set-up: the generated game on the
// search path, a 320x200 window with a real GL context (the off-screen driver where there
// is no display), and a recorder in front of the GL entry points that the tests judge by:
// uploads (with their texels), filter settings, binds, deletions and drawn batches.
#pragma once
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/variant.h"
#include "core/wad.h"
#include "platform/window/window.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_subset.h"
#include "render_gl/gl_texture.h"
#include "render_gl/vid_gl.h"
#include "tests/support/console_state.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace gltest {

using Bytes = std::vector<uint8_t>;

// Brings up enough of the engine for drawing tests and records what they send to the GL.
// GLTest::SetUp starts memory, commands, files and video in that order, then Recorder replaces
// entries of ks_gl with hooks that note each call and pass it on, and only then does Draw_Init
// run, so its uploads are recorded too. Begin clears the frame, Pixel reads it back and Run
// returns a command's printed output. The free functions write picture files and give palette
// colours for the expectations.
struct Upload {
    GLuint texnum;
    int level, format, width, height;
    Bytes texels;  // RGBA
};
struct FilterSet {
    GLuint texnum;
    GLenum pname;
    int value;
};

// Everything is static because the GL table holds plain function pointers, which cannot carry an
// object. Install empties the lists, so each test sees only its own calls.
struct Recorder {
    static inline GLSubset real;
    // Uploads and filter calls do not name their texture; they act on the one bound last, which is
    // remembered here.
    static inline GLuint bound;
    static inline std::vector<Upload> uploads;
    static inline std::vector<FilterSet> filters;
    static inline std::vector<GLuint> binds, deleted, batches;  // batches: texture bound at each glBegin

    static void Install()
    {
        // The table has to be copied before the entries below are replaced. A copy taken
        // afterwards would hold the hooks, and each would call itself without end.
        real = ks_gl;
        bound = 0;
        uploads.clear();
        filters.clear();
        binds.clear();
        deleted.clear();
        batches.clear();
        ks_gl.glBindTexture = [](GLenum target, GLuint texture) {
            bound = texture;
            binds.push_back(texture);
            real.glBindTexture(target, texture);
        };
        ks_gl.glTexImage2D = [](GLenum target, GLint level, GLint format, GLsizei w, GLsizei h, GLint border,
                                GLenum f, GLenum type, const void* pixels) {
            auto* p = static_cast<const uint8_t*>(pixels);
            // Copies width * height * 4 bytes, so pixels must be non-null RGBA bytes. The cast
            // comes first so that the product is computed in size_t.
            uploads.push_back({bound, level, format, w, h, Bytes(p, p + size_t(w) * h * 4)});
            real.glTexImage2D(target, level, format, w, h, border, f, type, pixels);
        };
        ks_gl.glTexParameterf = [](GLenum target, GLenum pname, GLfloat value) {
            filters.push_back({bound, pname, int(value)});
            real.glTexParameterf(target, pname, value);
        };
        ks_gl.glDeleteTextures = [](GLsizei n, const GLuint* textures) {
            // Earlier uploads and filters stay listed; if the GL reuses a number, the records of
            // both textures come back under it.
            deleted.insert(deleted.end(), textures, textures + n);
            real.glDeleteTextures(n, textures);
        };
        ks_gl.glBegin = [](GLenum mode) {
            batches.push_back(bound);
            real.glBegin(mode);
        };
    }

    static std::vector<Upload> UploadsOf(GLuint texnum)
    {
        std::vector<Upload> out;
        for (const Upload& u : uploads)
            if (u.texnum == texnum)
                out.push_back(u);
        return out;
    }

    // The last minification and magnification filters set on a texture (0 when none).
    static std::array<int, 2> FiltersOf(GLuint texnum)
    {
        // Later settings overwrite earlier ones. Any parameter other than the minification filter
        // counts as magnification.
        std::array<int, 2> f{};
        for (const FilterSet& s : filters)
            if (s.texnum == texnum)
                f[s.pname == GL_TEXTURE_MIN_FILTER ? 0 : 1] = s.value;
        return f;
    }
};

inline std::string GameDir()
{
    const char* bin = getenv("KS_BIN_DIR");
    // The fallback is relative, so it depends on the directory the tests are started from.
    return bin ? bin : "bin";
}

using Rgb = std::array<int, 3>;

inline Rgb PaletteRgb(int index)
{
    // Red is the lowest byte: 0xFF1E140A gives 10, 20, 30, and the alpha byte is dropped.
    uint32_t c = PaletteRGBA[index];
    return {int(c & 255), int(c >> 8 & 255), int(c >> 16 & 255)};
}

class GLTest : public ::testing::Test {
protected:
    // One block shared by every test in the program. Memory_Init starts it afresh each time, so
    // nothing allocated from it may be kept from one test to the next.
    alignas(16) static inline unsigned char memoryBlock[16 << 20];
    static inline const VariantTable glVariant = {.kind = BuildKind::GL, .programName = "kestrane-gl",
                                                  .rendererTag = "GL"};
    // Three different channel values, so swapped channels show up in a comparison.
    static constexpr std::array<uint8_t, 3> kClear = {10, 20, 30};

    // Extra switches and another base directory for one test.
    virtual std::vector<std::string> Switches() const { return {}; }
    // SetUp calls this, so an override must have its folder ready before the base SetUp runs.
    virtual std::string BaseDir() const { return GameDir(); }
    virtual bool StartDrawing() const { return true; }

    void SetUp() override
    {
        if (!Plat_VideoStart())
            GTEST_SKIP() << "no video system here: " << Plat_VideoError();
        // Start-up registers commands, which only happens before the host is up.
        host_initialized = false;
        ForgetCommandsAndVariables();
        Memory_Init(memoryBlock, sizeof memoryBlock);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        args = {"test", "-basedir", BaseDir(), "-window", "-width", "320", "-height", "200"};
        for (const std::string& s : Switches())
            args.push_back(s);
        // The pointers are taken only when args is complete; a later push_back could move the
        // strings and leave them dangling.
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv(int(argv.size()), argv.data());
        COM_InitFilesystem();
        W_LoadWadFile("gfx.wad");
        ks_variant = &glVariant;
        ks_wgl = gl_systemContextFunctions;
        vid_windowHooks = VideoWindowHooks{};
        cls.state = ca_disconnected;
        // A fixed display makes the result independent of the real screen.
        const PlatDisplayMode desktop{1024, 768, 32, 60};
        Plat_SetTestDisplay(&desktop, {});
        // Red equals the index, so no two entries share a colour. Entry 100 is 100, 155 and 188,
        // the last being 700 reduced to a byte.
        for (int i = 0; i < 256; i++) {
            palette[i * 3] = uint8_t(i);
            palette[i * 3 + 1] = uint8_t(255 - i);
            palette[i * 3 + 2] = uint8_t(i * 7);
        }
        Draw_ClearState();
        VID_Init(palette);
        // After VID_Init, so that the context's own entry points are saved, and before Draw_Init.
        Recorder::Install();
        if (StartDrawing())
            Draw_Init();
        RememberVariableTexts();
        Begin();
    }

    void TearDown() override
    {
        VID_Shutdown();
        Plat_SetTestDisplay(nullptr, {});
        host_initialized = true;
        COM_ShutdownFilesystem();
        // Replaces the command line so that this test's switches do not reach the next one.
        char* none[] = {(char*)"test"};
        COM_InitArgv(1, none);
    }

    // A cleared frame in the 2-D state.
    void Begin()
    {
        GL_Begin2D();
        ks_gl.glClearColor(kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1);
        ks_gl.glClear(GL_COLOR_BUFFER_BIT);
    }

    // The colour at a 2-D position (top-left origin).
    Rgb Pixel(int x, int y)
    {
        uint8_t px[4] = {};
        ks_gl.glFinish();
        // GL counts rows from the bottom: with a height of 200, row 0 here is row 199 there.
        ks_gl.glReadPixels(x, vid.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return {px[0], px[1], px[2]};
    }

    static Rgb Background() { return {kClear[0], kClear[1], kClear[2]}; }

    std::string Run(const char* text)
    {
        // The capture is in place before the commands run, and the buffer is executed at once, so
        // the text is theirs alone.
        PrintCapture capture;
        Cbuf_AddText(text);
        Cbuf_Execute();
        return capture.Text();
    }

    std::vector<std::string> args;
    // Points into args, so args must not change while this is in use.
    std::vector<char*> argv;
    unsigned char palette[768];
};

// A picture file: width, height, pixels.
inline Bytes PictureFile(int width, int height, const Bytes& pixels)
{
    // The two sizes are stored as 4-byte integers in the machine's byte order. They are not
    // checked against the pixel count, which lets a test write a file whose header lies.
    Bytes b(8);
    memcpy(b.data(), &width, 4);
    memcpy(b.data() + 4, &height, 4);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

inline void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of the statement, so the file can be read as soon as
    // this returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace gltest
