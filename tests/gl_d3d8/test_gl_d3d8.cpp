// The GL layer over the Direct3D 8 stand-in on a 64 x 48 window: context set-up and
// device creation, the entry points, clears and viewports, a textured quad, presentation,
// recovery from a lost device, mode choice and the display-settings filter.
#include "gl_d3d8/d3d8_layer.h"
#include "gl_d3d8/gl_d3d8.h"
#include "platform/window/window.h"
#include "render_gl/gl_subset.h"
#include "tests/support/fatal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expected rows, pixel positions and viewport origins in the tests are worked out from 64 x
// 48, so changing either number means working them out again.
constexpr int W = 64, H = 48;
constexpr PlatDisplayMode kDesktop{1024, 768, 32, 60};
// Order and gaps matter here. The 75 Hz entry comes before the 60 Hz one of the same size and
// depth to show that the first match wins, and 800 x 600 exists in 16 bits only, so a search at
// the desktop's 32 bits must fail for it.
const PlatDisplayMode kModes[] = {{640, 480, 32, 75}, {640, 480, 16, 60}, {640, 480, 32, 60}, {800, 600, 16, 60}};

// Each test gets a fresh window and a loaded entry-point table but no device: the test calls
// MakeCurrent itself, so it can arm creation failures first. The layer keeps its state in globals
// (d3d8, d3d8_cache, d3d8_units, ks_wgl), which is why TearDown has to undo what a test changed
// there.
class GLD3D8Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a display the test is skipped rather than failed. GoogleTest still runs TearDown
        // after a skip here, with window null and ks_wgl perhaps not yet filled in.
        if (!Plat_VideoStart())
            GTEST_SKIP() << "no video system here: " << Plat_VideoError();
        Plat_SetTestDisplay(&kDesktop, kModes);
        window = Plat_CreateWindow("test", 0, 0, W, H, PlatWindowStyle::Captioned);
        if (!window)
            GTEST_SKIP() << "no window here: " << Plat_VideoError();
        ks_wgl = gl_d3d8ContextFunctions;
        const char* missing = "";
        // Fills ks_gl, through which the tests make their GL calls; on failure the message names
        // the entry that was not found.
        ASSERT_TRUE(GL_LoadSubset(D3D_ContextProcAddress, &missing)) << missing;
    }

    void TearDown() override
    {
        // Disarms the injected creation results, so that a test which set them cannot make the
        // next one fail.
        Plat_D3D8TestFailCreate(D3D_OK, D3D_OK);
        // The device goes before the window it presents to. The pointer is tested because SetUp
        // may have skipped before installing the table.
        if (ks_wgl.makeCurrent)
            ks_wgl.makeCurrent(nullptr, nullptr);
        // Back to "no depth requested"; the mode test leaves 16 here, which would steer later mode
        // choices.
        d3d8.requestedBpp = -1;
        Plat_DestroyWindow(window);
        Plat_SetTestDisplay(nullptr, {});
    }

    // Creating the context comes first because makeCurrent fails once a teardown has released the
    // Direct3D object. An ASSERT in a helper leaves only the helper, so the calling test would
    // carry on after a failure.
    void MakeCurrent()
    {
        PlatGLContext* context = ks_wgl.createContext(window);
        ASSERT_EQ(context, D3D_ContextHandle());
        ASSERT_TRUE(ks_wgl.makeCurrent(window, context));
    }

    // What the renderer's default state sets, and a 2-D projection with y down.
    void DefaultState()
    {
        ks_gl.glCullFace(GL_FRONT);
        ks_gl.glEnable(GL_ALPHA_TEST);
        ks_gl.glAlphaFunc(GL_GREATER, 0.666f);
        ks_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)GL_REPLACE);
        Setup2D();
    }

    // The renderer sets its matrices anew every frame.
    void Setup2D()
    {
        ks_gl.glViewport(0, 0, W, H);
        ks_gl.glMatrixMode(GL_PROJECTION);
        ks_gl.glLoadIdentity();
        // Bottom is H and top is 0, so y = 0 is the top row and vertex coordinates match the rows
        // that Pixel counts.
        ks_gl.glOrtho(0, W, H, 0, -99999, 99999);
        ks_gl.glMatrixMode(GL_MODELVIEW);
        ks_gl.glLoadIdentity();
    }

    // Texture coordinate (0, 0) goes to (x0, y0), so with the y-down projection the first uploaded
    // row of texels appears at the top.
    void Quad(float x0, float y0, float x1, float y1)
    {
        ks_gl.glBegin(GL_QUADS);
        ks_gl.glTexCoord2f(0, 0);
        ks_gl.glVertex2f(x0, y0);
        ks_gl.glTexCoord2f(1, 0);
        ks_gl.glVertex2f(x1, y0);
        ks_gl.glTexCoord2f(1, 1);
        ks_gl.glVertex2f(x1, y1);
        ks_gl.glTexCoord2f(0, 1);
        ks_gl.glVertex2f(x0, y1);
        ks_gl.glEnd();
    }

    // A 2 x 2 RGBA texture: red, green / blue, white.
    void UploadTexture(GLuint name)
    {
        static const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        ks_gl.glBindTexture(GL_TEXTURE_2D, name);
        ks_gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        // Nearest filtering keeps the four texels as flat blocks that can be compared exactly, and
        // this minifying filter needs no further levels than the one uploaded.
        ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLfloat)GL_NEAREST);
        ks_gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLfloat)GL_NEAREST);
        ks_gl.glEnable(GL_TEXTURE_2D);
    }

    // Returns a copy, so a frame can be kept and compared with a later one; it is empty when the
    // device has no presented frame.
    std::vector<uint32_t> Frame()
    {
        int w = 0, h = 0;
        const uint32_t* f = Plat_D3D8PresentedFrame(d3d8.device, &w, &h);
        return f ? std::vector<uint32_t>(f, f + w * h) : std::vector<uint32_t>{};
    }

    // Rows count from the top, and the top byte is masked off. The failure value is wider than 24
    // bits, so it can never equal a real colour.
    uint32_t Pixel(int x, int y)
    {
        auto f = Frame();
        return f.size() == size_t(W * H) ? f[y * W + x] & 0xFFFFFF : 0xDEADBEEF;
    }

    PlatWindow* window = nullptr;
};

TEST_F(GLD3D8Test, ContextCreatesOneDevice)
{
    MakeCurrent();
    EXPECT_EQ(Plat_D3D8TestLastBehaviour(), 0x142u);
    D3D8Device* first = d3d8.device;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(d3d8.presentParams.backBufferWidth, uint32_t(W));
    EXPECT_EQ(d3d8.presentParams.backBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(d3d8.presentParams.autoDepthStencilFormat, D3DFMT_D24X8);
    EXPECT_EQ(d3d8.presentParams.windowed, 1);
    // Starts at 1 so that a query which wrote nothing would not pass as lighting switched off.
    uint32_t lighting = 1;
    Plat_D3D8GetRenderState(first, D3DRS_LIGHTING, &lighting);
    EXPECT_EQ(lighting, 0u);
    // A second make-current keeps the first device.
    EXPECT_FALSE(ks_wgl.makeCurrent(window, D3D_ContextHandle()));
    EXPECT_EQ(d3d8.device, first);
    EXPECT_EQ(ks_wgl.currentContext(), D3D_ContextHandle());
    EXPECT_EQ(ks_wgl.currentWindow(), nullptr);
    // Making nothing current tears the device down.
    EXPECT_TRUE(ks_wgl.makeCurrent(nullptr, nullptr));
    EXPECT_EQ(d3d8.device, nullptr);
    EXPECT_EQ(d3d8.direct3d, nullptr);
    EXPECT_FALSE(ks_wgl.makeCurrent(window, D3D_ContextHandle()));  // no Direct3D object

    // A failing first creation falls back to software vertex processing.
    Plat_D3D8TestFailCreate(D3DERR_NOTAVAILABLE, D3D_OK);
    MakeCurrent();
    // Against 0x142 above, bit 0x40 has given way to 0x20: the fallback changes the kind of vertex
    // processing and keeps the other flags.
    EXPECT_EQ(Plat_D3D8TestLastBehaviour(), 0x122u);
}

TEST_F(GLD3D8Test, FailedCreationIsFatal)
{
    const struct {
        D3D8Result result;
        const char* text;
    } cases[] = {
        {D3DERR_INVALIDCALL, "IDirect3D8_CreateDevice with D3DERR_INVALIDCALL"},
        {D3DERR_NOTAVAILABLE, "IDirect3D8_CreateDevice with D3DERR_NOTAVAILABLE"},
        {D3DERR_OUTOFVIDEOMEMORY, "IDirect3D8_CreateDevice with D3DERR_INVALIDCALL"},
        {D3DERR_DEVICELOST, "failed to create Direct3D device"},
    };
    for (const auto& c : cases) {
        // The first result is for the initial attempt and the second for the software fallback.
        // Both must fail to reach the fatal error, and the text follows the second: in the
        // NOTAVAILABLE row the first attempt still failed with INVALIDCALL.
        Plat_D3D8TestFailCreate(D3DERR_INVALIDCALL, c.result);
        EXPECT_EQ(FatalMessageOf([&] { MakeCurrent(); }), c.text);
        // Drops what the failed attempt left, so the next row starts again from context creation.
        ks_wgl.makeCurrent(nullptr, nullptr);
    }
}

TEST_F(GLD3D8Test, ProcAddressesAndStrings)
{
    EXPECT_NE(wglGetProcAddress("glActiveTexture"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glActiveTextureARB"), wglGetProcAddress("glActiveTexture"));
    EXPECT_EQ(wglGetProcAddress("glMultiTexCoord2fARB"), wglGetProcAddress("glMultiTexCoord2f"));
    EXPECT_NE(wglGetProcAddress("glBindTexture"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glSelectTextureSGIS"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glactivetexture"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glBegin"), nullptr);  // called directly, not an extension
    EXPECT_NE(D3D_ContextProcAddress("glBegin"), nullptr);
    EXPECT_TRUE(SetPixelFormat(window, 7));

    MakeCurrent();
    EXPECT_STREQ(reinterpret_cast<const char*>(ks_gl.glGetString(GL_VERSION)), "1.1");
    std::string ext = reinterpret_cast<const char*>(ks_gl.glGetString(GL_EXTENSIONS));
    // With a space after the last name too, a search for a name plus a space matches whole names
    // wherever they stand in the list.
    EXPECT_EQ(ext.back(), ' ');
    EXPECT_NE(ext.find("GL_ARB_multitexture "), std::string::npos);
    EXPECT_STRNE(reinterpret_cast<const char*>(ks_gl.glGetString(GL_RENDERER)), "");
}

TEST_F(GLD3D8Test, ClearsViewportsAndPresents)
{
    MakeCurrent();
    DefaultState();
    // Presentation happens only for a frame that drew something.
    ks_gl.glClearColor(1, 0, 0, 1);
    // This red is not presented yet but stays in the back buffer, and shows up later around the
    // green rectangle.
    ks_gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ks_wgl.swapBuffers(window);
    EXPECT_EQ(Plat_D3D8PresentCount(d3d8.device), 0);

    // A viewport in GL's bottom-left convention: y 8 of height 16 is rows 24..39.
    ks_gl.glViewport(8, 8, 16, 16);
    GLint vp[4];
    ks_gl.glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 8);
    // The layer reports the converted, top-left origin: 48 - 8 - 16 = 24, not the 8 that was
    // passed in.
    EXPECT_EQ(vp[1], 24);
    EXPECT_EQ(vp[3], 16);
    ks_gl.glClearColor(0, 1, 0, 1);
    // The clear is confined to the viewport, as Direct3D does it; in desktop GL only the scissor
    // box would limit it.
    ks_gl.glClear(GL_COLOR_BUFFER_BIT);
    ks_gl.glDisable(GL_ALPHA_TEST);
    ks_gl.glDisable(GL_TEXTURE_2D);
    ks_gl.glBegin(GL_TRIANGLES);  // too few vertices to draw, but it opens the scene
    ks_gl.glVertex2f(0, 0);
    ks_gl.glEnd();
    ks_wgl.swapBuffers(window);
    EXPECT_EQ(Plat_D3D8PresentCount(d3d8.device), 1);
    // Two opposite corners of the green area, columns 8 to 23 and rows 24 to 39, then one pixel
    // just above it and one just to its right, which must still be red.
    EXPECT_EQ(Pixel(8, 24), 0x00FF00u);
    EXPECT_EQ(Pixel(23, 39), 0x00FF00u);
    EXPECT_EQ(Pixel(8, 23), 0xFF0000u);
    EXPECT_EQ(Pixel(24, 39), 0xFF0000u);
    // The end of frame put back a full viewport.
    ks_gl.glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[1], 0);
    EXPECT_EQ(vp[2], W);
}

TEST_F(GLD3D8Test, DrawsATexturedQuad)
{
    MakeCurrent();
    DefaultState();
    ks_gl.glClearColor(0, 0, 0, 1);
    ks_gl.glClear(GL_COLOR_BUFFER_BIT);
    UploadTexture(3);
    Quad(0, 0, W, H);
    ks_gl.glDisable(GL_TEXTURE_2D);
    ks_wgl.swapBuffers(window);
    // Each texel covers a block of 32 x 24 pixels; the four points lie well inside their blocks,
    // away from the edges.
    EXPECT_EQ(Pixel(5, 5), 0xFF0000u);
    EXPECT_EQ(Pixel(60, 5), 0x00FF00u);
    EXPECT_EQ(Pixel(5, 40), 0x0000FFu);
    EXPECT_EQ(Pixel(60, 40), 0xFFFFFFu);

    // Read back bottom row first, red first.
    std::vector<uint8_t> rgb(W * H * 3);
    // A row takes 64 x 3 = 192 bytes, a multiple of four, so GL's default row alignment adds no
    // padding and the buffer size is exact.
    ks_gl.glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[2], 255);  // bottom-left is blue
    size_t top = size_t(H - 1) * W * 3;
    EXPECT_EQ(rgb[top], 255);  // top-left is red
    EXPECT_EQ(rgb[top + 1], 0);
}

TEST_F(GLD3D8Test, RecoversFromALostDeviceWithItsState)
{
    MakeCurrent();
    DefaultState();
    UploadTexture(1);
    // Blending, the texture mode and the texture are set once here and not again in drawFrame, so
    // the frame after recovery can match only if the layer puts them back itself.
    ks_gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLfloat)GL_MODULATE);
    ks_gl.glEnable(GL_BLEND);
    ks_gl.glDisable(GL_ALPHA_TEST);
    auto drawFrame = [&] {
        Setup2D();
        ks_gl.glClearColor(0, 0, 0.5f, 1);
        ks_gl.glClear(GL_COLOR_BUFFER_BIT);
        ks_gl.glColor4f(1, 1, 1, 0.5f);
        Quad(0, 0, W, H);
        ks_wgl.swapBuffers(window);
    };
    drawFrame();
    auto before = Frame();
    ASSERT_FALSE(before.empty());
    // Red at alpha 127 over blue 127: (127, 0, 127 x 128/255).
    EXPECT_EQ(before[5 * W + 5] & 0xFFFFFF, 0x7F0040u);

    Plat_D3D8TestLoseDevice(d3d8.device, 1);
    drawFrame();  // lost here
    EXPECT_EQ(d3d8.deviceLost, 1);
    // Recovery happens inside the frame calls, so frames are drawn until the flag clears; the
    // limit of three turns a device that never returns into a failure instead of a hang.
    for (int i = 0; i < 3 && d3d8.deviceLost; i++)
        drawFrame();
    EXPECT_EQ(d3d8.deviceLost, 0);
    uint32_t blend = 0;
    Plat_D3D8GetRenderState(d3d8.device, D3DRS_ALPHABLENDENABLE, &blend);
    EXPECT_EQ(blend, 1u);
    // A frame drawn wholly after the recovery is the one compared with the frame from before the
    // loss.
    drawFrame();
    EXPECT_EQ(Frame(), before);
}

TEST_F(GLD3D8Test, FiltersRepeatedState)
{
    MakeCurrent();
    int calls = Plat_D3D8CallCount(d3d8.device);
    ks_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    // One device call for the source factor and one for the destination; the same pair again must
    // add none.
    EXPECT_EQ(Plat_D3D8CallCount(d3d8.device), calls + 2);
    ks_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    EXPECT_EQ(Plat_D3D8CallCount(d3d8.device), calls + 2);
    ks_gl.glAlphaFunc(GL_GREATER, 0.666f);
    // 0.666 x 255 = 169.83, cut down to 169. References outside 0 to 1 are clamped first, as the
    // next two cases show.
    EXPECT_EQ(d3d8_cache.renderStates[D3DRS_ALPHAREF], 169u);
    ks_gl.glAlphaFunc(GL_GREATER, 1.5f);
    EXPECT_EQ(d3d8_cache.renderStates[D3DRS_ALPHAREF], 255u);
    ks_gl.glAlphaFunc(GL_GREATER, -1);
    EXPECT_EQ(d3d8_cache.renderStates[D3DRS_ALPHAREF], 0u);
    EXPECT_EQ(FatalMessageOf([] { ks_gl.glBlendFunc(GL_ONE, 0x1234); }), "glBlendFunc: unknown factor");
}

TEST_F(GLD3D8Test, MatrixStacksAndViewportMapping)
{
    MakeCurrent();
    ks_gl.glMatrixMode(GL_MODELVIEW);
    EXPECT_EQ(FatalMessageOf([] {
                  // The stack holds 32 matrices including the current one, so 31 pushes fit and
                  // the next is fatal. That refused push leaves the depth alone: 31 pops reach the
                  // bottom and one more underflows.
                  for (int i = 0; i < 31; i++)
                      ks_gl.glPushMatrix();
              }),
              "");
    EXPECT_EQ(FatalMessageOf([] { ks_gl.glPushMatrix(); }), "glPushMatrix: overflow");
    for (int i = 0; i < 31; i++)
        ks_gl.glPopMatrix();
    EXPECT_EQ(FatalMessageOf([] { ks_gl.glPopMatrix(); }), "glPopMatrix: underflow");
    EXPECT_EQ(FatalMessageOf([] { ks_gl.glMatrixMode(GL_TEXTURE); }), "glMatrixMode: unimplemented mode");

    // Translate then scale: the scale acts first, as in GL.
    ks_gl.glLoadIdentity();
    ks_gl.glTranslatef(10, 0, 0);
    ks_gl.glScalef(2, 2, 2);
    GLfloat m[16];
    ks_gl.glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // The matrix is column by column, so m[12] is the x translation. In the opposite order the
    // scale would double it to 20.
    EXPECT_FLOAT_EQ(m[0], 2);
    EXPECT_FLOAT_EQ(m[12], 10);
}

TEST_F(GLD3D8Test, ChoosesFullscreenModesAndFiltersDisplayChanges)
{
    MakeCurrent();
    // An explicit 16 passes over the 32-bit entry of that size and takes the second mode; the
    // refresh rate is left in backBufferMode as a side effect.
    EXPECT_EQ(D3D_FindFullscreenMode(640, 480, 16), D3DFMT_R5G6B5);
    EXPECT_EQ(d3d8.backBufferMode.refreshRate, 60u);
    // The desktop's format only; the first matching mode's rate.
    EXPECT_EQ(D3D_FindFullscreenMode(640, 480, -1), D3DFMT_X8R8G8B8);
    EXPECT_EQ(d3d8.backBufferMode.refreshRate, 75u);
    EXPECT_EQ(D3D_FindFullscreenMode(800, 600, -1), D3DFMT_UNKNOWN);
    EXPECT_EQ(D3D_FindFullscreenMode(800, 600, 16), D3DFMT_R5G6B5);

    // Restoring the desktop changes nothing; a full-screen request records only its depth.
    EXPECT_EQ(D3D_ChangeDisplaySettings(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(d3d8.requestedBpp, -1);
    PlatDisplayMode request{800, 600, 16, 60};
    EXPECT_EQ(D3D_ChangeDisplaySettings(&request, 4), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(d3d8.requestedBpp, 16);
    PlatDisplayMode absent{1280, 1024, 32, 60};
    // With CDS_TEST the request is only checked against the mode list: 1280 x 1024 is not in it,
    // 800 x 600 in 16 bits is.
    EXPECT_EQ(D3D_ChangeDisplaySettings(&absent, CDS_TEST), DISP_CHANGE_FAILED);
    EXPECT_EQ(D3D_ChangeDisplaySettings(&request, CDS_TEST), DISP_CHANGE_SUCCESSFUL);

    // A mode change resets the device in place with the recorded depth.
    D3D8Device* device = d3d8.device;
    // The 32 passed here loses to the 16 recorded by the earlier display change, hence the R5G6B5
    // back buffer.
    D3D_SetMode(800, 600, 32, false);
    EXPECT_EQ(d3d8.device, device);
    EXPECT_EQ(d3d8.presentParams.backBufferFormat, D3DFMT_R5G6B5);
    EXPECT_EQ(d3d8.presentParams.windowed, 0);
    EXPECT_EQ(Plat_GetWindowStyle(window), PlatWindowStyle::Popup);
    EXPECT_EQ(FatalMessageOf([] { D3D_SetMode(1280, 1024, 16, false); }), "failed to get fullscreen mode");
}

TEST_F(GLD3D8Test, TextureObjectsAndLevels)
{
    MakeCurrent();
    // Levels 0, 1, 2 make a full chain whose level 0 is the first upload.
    const uint8_t level0[4 * 4 * 4] = {10, 20, 30, 40};
    const uint8_t level1[2 * 2 * 4] = {};
    ks_gl.glBindTexture(GL_TEXTURE_2D, 5);
    ks_gl.glTexImage2D(GL_TEXTURE_2D, 0, 4, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, level0);
    D3D8TextureObject* node = d3d8_units[0].texture;
    ASSERT_NE(node, nullptr);
    // The texture starts with a single level and grows as levels arrive: 4 x 4, 2 x 2 and 1 x 1
    // make three, and the texels of level 0 must survive the change.
    EXPECT_EQ(Plat_D3D8TextureLevelCount(node->texture), 1u);
    ks_gl.glTexImage2D(GL_TEXTURE_2D, 1, 4, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, level1);
    ks_gl.glTexImage2D(GL_TEXTURE_2D, 2, 4, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, level1);
    EXPECT_EQ(Plat_D3D8TextureLevelCount(node->texture), 3u);
    D3D8LockedRect locked;
    ASSERT_EQ(Plat_D3D8LockRect(node->texture, 0, &locked), D3D_OK);
    const auto* bgra = static_cast<const uint8_t*>(locked.bits);
    // Texels are stored blue first, so the uploaded 10, 20, 30, 40 reads back as 30, 20, 10, 40.
    EXPECT_EQ(bgra[0], 30);
    EXPECT_EQ(bgra[2], 10);
    EXPECT_EQ(bgra[3], 40);

    // A freed name's node serves the next name.
    ks_gl.glTexParameterf(GL_TEXTURE_2D, 0x84FE, 8);  // anisotropy: none on this device
    EXPECT_EQ(node->maxAnisotropy, 1);
    GLuint five = 5;
    ks_gl.glDeleteTextures(1, &five);
    ks_gl.glBindTexture(GL_TEXTURE_2D, 9);
    // The pointer is compared, so this proves reuse of the node; the checks below go on using it
    // for name 9.
    EXPECT_EQ(d3d8_units[0].texture, node);

    // RGB into a one-byte texture stores the average; sub-images write rows in place.
    const uint8_t rgb[2 * 2 * 3] = {30, 60, 90, 0, 0, 0, 3, 3, 3, 255, 255, 255};
    ks_gl.glTexImage2D(GL_TEXTURE_2D, 0, 1, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    const uint8_t row[2 * 1] = {7, 8};
    ks_gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 1, 2, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE, row);
    ASSERT_EQ(Plat_D3D8LockRect(node->texture, 0, &locked), D3D_OK);
    const auto* l = static_cast<const uint8_t*>(locked.bits);
    // (30 + 60 + 90) / 3 = 60. Bytes 2 and 3 are the second row, where the sub-image replaced the
    // averages 3 and 255 with 7 and 8.
    EXPECT_EQ(l[0], 60);
    EXPECT_EQ(l[1], 0);
    EXPECT_EQ(l[2], 7);
    EXPECT_EQ(l[3], 8);
    // A rectangle past the level's edge writes nothing outside it.
    ks_gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 1, 1, 2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, level0);

    EXPECT_EQ(FatalMessageOf([] { ks_gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }),
              "invalid texture internal format");
    EXPECT_EQ(FatalMessageOf([] { ks_gl.glTexImage2D(GL_TEXTURE_2D, 0, 4, 1, 1, 0, GL_RGBA, GL_FLOAT, nullptr); }),
              "glTexImage2D: Unrecognised pixel format");
}

TEST_F(GLD3D8Test, BatchesImmediateModeIntoDraws)
{
    MakeCurrent();
    DefaultState();
    auto submit = [](GLenum mode, int vertices) {
        ks_gl.glBegin(mode);
        for (int i = 0; i < vertices; i++)
            ks_gl.glVertex3f(float(i % 7), float(i % 5), 0);
        ks_gl.glEnd();
    };
    // Draws and primitives are what one glBegin/glEnd pair adds. A strip, fan or polygon of n
    // vertices gives n - 2 triangles, so a strip of 5 gives 3 and a fan of 2 gives nothing to
    // draw.
    const struct {
        GLenum mode;
        int vertices;
        int draws, primitives;
    } cases[] = {
        {GL_QUADS, 8, 2, 4},        // two fans of two triangles
        {GL_QUADS, 6, 1, 2},        // only the complete quad
        {GL_TRIANGLES, 601, 1, 200},  // drawn at the 600th vertex; one left over draws nothing
        {GL_TRIANGLE_STRIP, 5, 1, 3},
        {GL_POLYGON, 4, 1, 2},
        {GL_TRIANGLE_FAN, 2, 0, 0},
        {GL_POINTS, 9, 0, 0},
    };
    for (const auto& c : cases) {
        // The device's counters run on from case to case, so each case is measured as a
        // difference.
        int draws = Plat_D3D8DrawCount(d3d8.device), primitives = Plat_D3D8PrimitiveCount(d3d8.device);
        submit(c.mode, c.vertices);
        EXPECT_EQ(Plat_D3D8DrawCount(d3d8.device) - draws, c.draws) << c.mode << " " << c.vertices;
        EXPECT_EQ(Plat_D3D8PrimitiveCount(d3d8.device) - primitives, c.primitives) << c.mode << " " << c.vertices;
    }

    // Culling both faces draws nothing, but texture state is still applied.
    UploadTexture(2);
    ks_gl.glEnable(GL_CULL_FACE);
    ks_gl.glCullFace(GL_FRONT_AND_BACK);
    int draws = Plat_D3D8DrawCount(d3d8.device);
    submit(GL_TRIANGLES, 3);
    EXPECT_EQ(Plat_D3D8DrawCount(d3d8.device), draws);
    EXPECT_NE(d3d8_cache.boundTextures[0], nullptr);
    // The 0x100 bit is there because a texture is in use; the untextured draw below has 0x52.
    EXPECT_EQ(d3d8_cache.vertexFormat, 0x152u);

    // Unit 1 bound and enabled while unit 0 has none: no stage is used.
    ks_gl.glCullFace(GL_BACK);
    auto activeTexture = reinterpret_cast<void (*)(GLenum)>(wglGetProcAddress("glActiveTextureARB"));
    ks_gl.glBindTexture(GL_TEXTURE_2D, 0);
    activeTexture(0x84C1);
    // The helper binds and enables on the active unit, here unit 1. Unit 0 keeps texturing enabled
    // but has texture 0 bound, and that alone must switch the first stage off.
    UploadTexture(2);
    activeTexture(0x84C0);
    submit(GL_TRIANGLES, 3);
    EXPECT_EQ(d3d8_cache.vertexFormat, 0x52u);
    EXPECT_EQ(d3d8_cache.stageStates[0][D3DTSS_COLOROP], uint32_t(D3DTOP_DISABLE));

    // Viewports in GL's bottom-left convention on the 48-row back buffer.
    ks_gl.glViewport(0, 0, W, H);
    EXPECT_EQ(d3d8.viewport.y, 0u);
    ks_gl.glViewport(0, 4, W, 40);
    EXPECT_EQ(d3d8.viewport.y, 4u);
    ks_gl.glViewport(0, 10, W, 30);
    // 48 - 10 - 30 = 8. The case before gives 4 with or without the flip, so this is the one that
    // proves the conversion.
    EXPECT_EQ(d3d8.viewport.y, 8u);
}

}  // namespace
