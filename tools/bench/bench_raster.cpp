// ks-bench-raster: 2-D frames at 640 x 480 drawn through the GL layer over the Direct3D 8
// stand-in (our rasteriser) and through the system GL (Mesa) in one run, as the renderer
// draws them. The console: a full-screen background magnified with bilinear filtering, then
// one GL_QUADS call per character, alpha-tested. The menu: the console, the screen faded by
// a blended untextured quad, a column of pictures and their captions. Prints frames per
// second of each, the median of interleaved pairs of the ratio, and how close the two final
// frames are (PSNR).
// A benchmark to run by hand on an optimised build:
//   SDL_VIDEODRIVER=offscreen ks-bench-raster [pairs] [frames per batch] [threads]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gl_d3d8/gl_d3d8.h"
#include "platform/gl/gl.h"
#include "platform/raster/raster.h"
#include "platform/window/window.h"
#include "render_gl/gl_subset.h"

namespace {

// Draws the same immediate-mode 2-D frames through two tables of GL functions in one process, then
// compares their speed and their pixels. Open gives each Back a window, a context, a copy of the
// loaded functions and two textures, and all later drawing goes through that copy. For each scene
// main warms both sides up, times them in alternating batches, then has Read draw one fixed frame
// on each for Psnr. The scene is a file-wide flag, so it has to be set before the first batch of
// that scene.
constexpr int W = 640, H = 480;
constexpr int kRows = 40, kColumns = 72;  // a well-filled console

struct Back {
    const char* name;
    const GLContextFunctions* wgl;
    PlatWindow* window = nullptr;
    GLSubset gl{};
    GLuint conback = 0, chars = 0;
};

// The seed is fixed, so both sides get the same bytes and the final comparison measures drawing,
// not input. Red and green are ramps: at width 320, x = 319 gives 319 * 255 / 320 = 254.
std::vector<uint8_t> Pattern(int w, int h, bool holes)
{
    std::vector<uint8_t> p(size_t(w) * h * 4);
    uint32_t seed = 12345;
    for (size_t i = 0; i < p.size(); i += 4) {
        seed = seed * 1103515245u + 12345u;
        int x = int(i / 4) % w, y = int(i / 4) / w;
        p[i] = uint8_t(x * 255 / w);
        p[i + 1] = uint8_t(y * 255 / h);
        // Blue and the holes use higher bits of the seed, because the lowest bits of such a
        // generator repeat after very few steps.
        p[i + 2] = uint8_t(seed >> 24);
        // Characters are 8 x 8 cells whose pixels are on or off.
        p[i + 3] = holes ? ((seed >> 16) & 1 ? 255 : 0) : 255;
    }
    return p;
}

GLuint Upload(const GLSubset& gl, GLuint name, int w, int h, bool holes, GLenum filter)
{
    std::vector<uint8_t> p = Pattern(w, h, holes);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    // GL copies the pixels before this call returns, so the local vector may go out of scope
    // afterwards.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    // The default minifying filter wants mipmaps. Only level 0 is supplied, so without this line
    // the texture would be incomplete.
    gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLfloat(filter));
    gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLfloat(filter));
    return name;
}

// Each texture coordinate is set before its vertex, since glVertex2f takes whatever coordinate is
// current. Corners run from (x0, y0) around the edge, as GL_QUADS needs.
void Quad(const GLSubset& gl, float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    gl.glBegin(GL_QUADS);
    gl.glTexCoord2f(s0, t0);
    gl.glVertex2f(x0, y0);
    gl.glTexCoord2f(s1, t0);
    gl.glVertex2f(x1, y0);
    gl.glTexCoord2f(s1, t1);
    gl.glVertex2f(x1, y1);
    gl.glTexCoord2f(s0, t1);
    gl.glVertex2f(x0, y1);
    gl.glEnd();
}

// Relies on the projection, alpha test and modulate mode that DrawFrame has just set, and draws
// over its console.
void DrawMenu(Back& b, int frame)
{
    const GLSubset& gl = b.gl;
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDisable(GL_TEXTURE_2D);
    // Alpha 0.8 passes the 0.666 alpha test and leaves a fifth of what is below: a value of 200
    // becomes 40.
    gl.glColor4f(0, 0, 0, 0.8f);
    Quad(gl, 0, 0, W, H, 0, 0, 1, 1);
    // Back to white, or modulation would multiply the pictures and captions by black.
    gl.glColor4f(1, 1, 1, 1);
    gl.glEnable(GL_TEXTURE_2D);
    gl.glDisable(GL_BLEND);
    gl.glBindTexture(GL_TEXTURE_2D, b.conback);
    for (int i = 0; i < 6; i++) {
        // Each picture shows one sixth of the background: i = 2 sits at y = 160 and takes t from
        // 1/3 to 1/2.
        float y = float(80 + i * 40);
        Quad(gl, 200, y, 440, y + 32, 0, float(i) / 6, 1, float(i + 1) / 6);
    }
    gl.glBindTexture(GL_TEXTURE_2D, b.chars);
    for (int i = 0; i < 6; i++)
        for (int c = 0; c < 24; c++) {
            int ch = (i * 13 + c * 5 + frame) & 255;
            float s = float(ch & 15) / 16, t = float(ch >> 4) / 16;
            // Centres the caption on its picture: 24 characters fill 192 of 240 pixels, leaving 24
            // each side (200 + 24), and 8 of 32 rows, leaving 12 above (80 + 12).
            float x = float(224 + c * 8), y = float(92 + i * 40);
            Quad(gl, x, y, x + 8, y + 8, s, t, s + 1.0f / 16, t + 1.0f / 16);
        }
}

bool menuScene = false;

// Sets the state it needs afresh each time. The frame number only shifts which characters appear,
// so a given number and scene repeat the same picture.
void DrawFrame(Back& b, int frame)
{
    const GLSubset& gl = b.gl;
    gl.glViewport(0, 0, W, H);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    // Bottom and top are swapped so that y runs down from the top edge, one unit to a pixel.
    gl.glOrtho(0, W, H, 0, -99999, 99999);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    gl.glEnable(GL_ALPHA_TEST);
    gl.glAlphaFunc(GL_GREATER, 0.666f);
    gl.glEnable(GL_TEXTURE_2D);
    gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLfloat(GL_MODULATE));
    gl.glColor4f(1, 1, 1, 1);
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glBindTexture(GL_TEXTURE_2D, b.conback);
    Quad(gl, 0, 0, W, H, 0, 0, 1, 1);
    gl.glBindTexture(GL_TEXTURE_2D, b.chars);
    for (int r = 0; r < kRows; r++)
        for (int c = 0; c < kColumns; c++) {
            // Picks one of 256 cells in a 16 x 16 sheet. Row 1, column 2 of frame 0 gives 31 + 14
            // = 45: sheet column 13, row 2, so s = 0.8125 and t = 0.125.
            int ch = (r * 31 + c * 7 + frame) & 255;
            float s = float(ch & 15) / 16, t = float(ch >> 4) / 16;
            float x = float(c * 8 + 16), y = float(r * 10 + 40);
            Quad(gl, x, y, x + 8, y + 8, s, t, s + 1.0f / 16, t + 1.0f / 16);
        }
    if (menuScene)
        DrawMenu(b, frame);
}

bool Open(Back& b, int x)
{
    b.window = Plat_CreateWindow(b.name, x, 0, W, H, PlatWindowStyle::Captioned);
    if (!b.window)
        return false;
    PlatPixelFormat pf{true, true, true, true, 24, 24};
    int format = b.wgl->choosePixelFormat(b.window, pf);
    if (!format || !b.wgl->setPixelFormat(b.window, format))
        return false;
    PlatGLContext* context = b.wgl->createContext(b.window);
    if (!context || !b.wgl->makeCurrent(b.window, context))
        return false;
    const char* missing = "";
    if (!GL_LoadSubset(b.wgl->getProcAddress, &missing)) {
        fprintf(stderr, "%s: no %s\n", b.name, missing);
        return false;
    }
    // Copied at once, because the next Open loads its own functions through the same loader.
    b.gl = ks_gl;
    b.conback = Upload(b.gl, 1, 320, 200, false, GL_LINEAR);
    b.chars = Upload(b.gl, 2, 128, 128, true, GL_NEAREST);
    return true;
}

// Returns the seconds for drawing and swapping the frames. The counter belongs to the caller and
// runs on across batches, so the text keeps changing.
double Batch(Back& b, int frames, int* frameNo)
{
    // The system GL needs its own context current; ours has no notion of it.
    if (b.wgl == &gl_systemContextFunctions)
        b.wgl->makeCurrent(b.window, b.wgl->currentContext());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; i++) {
        DrawFrame(b, (*frameNo)++);
        b.wgl->swapBuffers(b.window);
    }
    // Waits for queued drawing inside the timed span; otherwise work still pending would go
    // uncounted.
    b.gl.glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<uint8_t> Read(Back& b)
{
    // A row is 640 * 3 = 1920 bytes, a multiple of 4, so GL's default row alignment adds no
    // padding. A width that broke this would need more room.
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    // Draws frame 0 anew and reads it before any swap, as the back buffer is undefined after one.
    // Both sides thus show the same characters.
    DrawFrame(b, 0);
    b.gl.glFinish();
    b.gl.glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

// Both images must be the same size. If every byte differs by 1, the mean square error is 1 and
// the result about 48.1 dB; equal images give infinity instead of a division by zero.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); i++)
        se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    if (se == 0)
        return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

}  // namespace

int main(int argc, char** argv)
{
    int pairs = argc > 1 ? std::max(atoi(argv[1]), 1) : 7;
    int frames = argc > 2 ? std::max(atoi(argv[2]), 1) : 60;
    if (argc > 3)
        SrSetThreads(atoi(argv[3]));
    if (!Plat_VideoStart()) {
        fprintf(stderr, "no video system: %s\n", Plat_VideoError());
        return 1;
    }
    Back mesa{"system GL", &gl_systemContextFunctions};
    Back ours{"rasteriser", &gl_d3d8ContextFunctions};
    if (!Open(mesa, 0)) {
        fprintf(stderr, "system GL: %s\n", Plat_GLError());
        return 1;
    }
    if (!Open(ours, W)) {
        fprintf(stderr, "the Direct3D 8 layer did not start\n");
        return 1;
    }
    const GLubyte* renderer = mesa.gl.glGetString(GL_RENDERER);
    printf("system GL renderer: %s; %d pairs of %d frames\n", renderer ? reinterpret_cast<const char*>(renderer) : "?",
           pairs, frames);
    // Sorts its own copy and takes the upper middle value for an even count; at least one pair is
    // guaranteed above.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    int frameNo = 0;
    for (bool menu : {false, true}) {
        menuScene = menu;
        printf("%s at %dx%d (%d character quads%s)\n", menu ? "menu over the console" : "console", W, H,
               kRows * kColumns + (menu ? 6 * 24 : 0), menu ? ", a faded screen and 6 pictures" : ", background");
        Batch(mesa, frames / 4 + 1, &frameNo);  // warm both up
        Batch(ours, frames / 4 + 1, &frameNo);
        std::vector<double> ratios, oursFps, mesaFps;
        for (int p = 0; p < pairs; p++) {
            double a = Batch(ours, frames, &frameNo);
            double b = Batch(mesa, frames, &frameNo);
            oursFps.push_back(frames / a);
            mesaFps.push_back(frames / b);
            // Time over time turns into speed over speed: 0.5 s for ours against 0.25 s for the
            // system GL gives 0.5, half as fast.
            ratios.push_back(b / a);
        }
        printf("  rasteriser: %.0f frames/s, system GL: %.0f frames/s (medians)\n", median(oursFps), median(mesaFps));
        printf("  ratio rasteriser / system GL: %.3f (median of %d interleaved pairs)\n", median(ratios), pairs);
        printf("  final frames: PSNR %.1f dB\n", Psnr(Read(ours), Read(mesa)));
    }
    return 0;
}
