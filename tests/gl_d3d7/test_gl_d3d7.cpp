// The GL layer over the Direct3D 7 stand-in on tiny targets: what reaches the device (state
// groups, index lists, locks, texture requirements), what it draws, and how it comes back
// after surface loss and a mode change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gl_d3d7/d3d7_layer.h"
#include "platform/system.h"

namespace {

using namespace d3d7gl;

int sleeps;

class GLD3D7Test : public ::testing::Test {
protected:
    void SetUp() override { Start(Profile()); }
    static D7Profile Profile()
    {
        D7Profile p;
        p.desktopBits = 32;
        return p;
    }
    void TearDown() override
    {
        gld3d7::wglDeleteContext(context);
        Plat_D7SetProfile(D7Profile{});
        gld3d7_sleep = Plat_SleepMilliseconds;
    }
    void Start(const D7Profile& profile, int width = 8, int height = 8)
    {
        if (context)
            gld3d7::wglDeleteContext(context);
        Plat_D7SetProfile(profile);
        GLD3D7_SetModeParams(false, width, height, 0, 16);
        context = gld3d7::wglCreateContext(nullptr);
        ASSERT_NE(context, nullptr);
        gld3d7::wglMakeCurrent(nullptr, context);
        Plat_D7TestRecordDraws(Device(), true);
        glViewport(0, 0, width, height);
    }
    D7Device* Device() { return Plat_D3DXGetD3DDevice(GLD3D7_DeviceContext()); }
    const D7Counters& Counters() { return Plat_D7Counters(Device()); }
    size_t Draws() { return Plat_D7DrawRecordCount(Device()); }
    const D7DrawRecord& Draw(size_t i) { return Plat_D7DrawRecord(Device(), i); }
    std::vector<uint16_t> Indices(size_t i) { return {Draw(i).indices.begin(), Draw(i).indices.end()}; }
    void Vertices(GLenum mode, int n)
    {
        glBegin(mode);
        for (int i = 0; i < n; i++)
            glVertex3f(float(i), 0, 0);
        glEnd();
    }
    // RGB of a pixel, rows counted from the bottom as GL does.
    std::vector<uint8_t> Pixel(int x, int y)
    {
        std::vector<uint8_t> rgb(3);
        glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    }
    // A quad over the whole target in clip space.
    void FullQuad()
    {
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0), glVertex3f(-1, -1, 0.5f);
        glTexCoord2f(1, 0), glVertex3f(1, -1, 0.5f);
        glTexCoord2f(1, 1), glVertex3f(1, 1, 0.5f);
        glTexCoord2f(0, 1), glVertex3f(-1, 1, 0.5f);
        glEnd();
    }
    PlatGLContext* context = nullptr;
};

TEST_F(GLD3D7Test, AlphaTestedTextureDropsClearTexels)
{
    const uint8_t texels[] = {255, 0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255};
    glBindTexture(GL_TEXTURE_2D, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, float(GL_NEAREST));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, float(GL_NEAREST));
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.666f);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    FullQuad();
    GLD3D7_Present();
    EXPECT_EQ(Pixel(1, 1), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(Pixel(6, 1), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(Pixel(1, 6), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(Pixel(6, 6), (std::vector<uint8_t>{255, 0, 0}));
}

TEST_F(GLD3D7Test, PicOverABlendedPicKeepsWhatIsBelowItsClearTexels)
{
    const uint8_t grey[] = {128, 128, 128, 255, 128, 128, 128, 255, 128, 128, 128, 255, 128, 128, 128, 255};
    const uint8_t texels[] = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255};
    glBindTexture(GL_TEXTURE_2D, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey);
    glBindTexture(GL_TEXTURE_2D, 2);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, float(GL_NEAREST));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, float(GL_NEAREST));
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.666f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
    for (int frame = 0; frame < 2; frame++) {
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, 1);
        glDisable(GL_ALPHA_TEST);
        glEnable(GL_BLEND);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_MODULATE));
        glColor4f(1, 1, 1, 1);
        FullQuad();
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
        glEnable(GL_ALPHA_TEST);
        glDisable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, 2);
        FullQuad();
        GLD3D7_Present();
        EXPECT_EQ(Pixel(1, 1), (std::vector<uint8_t>{255, 0, 0})) << frame;
        EXPECT_EQ(Pixel(6, 1), (std::vector<uint8_t>{128, 128, 128})) << frame;
    }
}

// The index lists of the primitive types, as one triangle list.
TEST_F(GLD3D7Test, PrimitivesBecomeIndexedTriangleLists)
{
    struct Case {
        GLenum mode;
        int vertices;
        std::vector<uint16_t> indices;
    } cases[] = {
        {GL_TRIANGLE_FAN, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {GL_POLYGON, 4, {0, 1, 2, 0, 2, 3}},
        {GL_TRIANGLE_STRIP, 6, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5}},
        {GL_QUADS, 8, {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}},
        {GL_TRIANGLES, 7, {0, 1, 2, 3, 4, 5}},  // the odd vertex makes no triangle
    };
    for (const Case& c : cases) {
        size_t before = Draws();
        Vertices(c.mode, c.vertices);
        GLD3D7_Present();
        ASSERT_EQ(Draws(), before + 1) << c.mode;
        // The frames append to the same buffer: the lists are counted from their first vertex.
        std::vector<uint16_t> got = Indices(before);
        uint16_t base = *std::min_element(got.begin(), got.end());
        for (uint16_t& i : got)
            i = uint16_t(i - base);
        EXPECT_EQ(got, c.indices) << c.mode;
    }
}

TEST_F(GLD3D7Test, PrimitivesShareOneDrawUntilTheStateChanges)
{
    Vertices(GL_TRIANGLES, 3);
    Vertices(GL_TRIANGLE_FAN, 4);
    glAlphaFunc(GL_GREATER, 0.5f);  // draws what came before with the old state
    EXPECT_EQ(Draws(), 1u);
    EXPECT_EQ(Indices(0), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 3, 5, 6}));
    EXPECT_EQ(Draw(0).renderStates[D3DRENDERSTATE_ALPHAFUNC], uint32_t(SR_CMP_ALWAYS));
    glAlphaFunc(GL_GEQUAL, 0.25f);  // the group is dirty already: nothing to draw
    glEnable(GL_ALPHA_TEST);
    EXPECT_EQ(Draws(), 1u);
    int before = Counters().renderStateSets[D3DRENDERSTATE_ALPHAFUNC];
    Vertices(GL_TRIANGLES, 3);
    GLD3D7_Present();
    ASSERT_EQ(Draws(), 2u);
    // The group went to the device once, with its last values, clamped.
    EXPECT_EQ(Counters().renderStateSets[D3DRENDERSTATE_ALPHAFUNC], before + 1);
    EXPECT_EQ(Draw(1).renderStates[D3DRENDERSTATE_ALPHAFUNC], uint32_t(SR_CMP_GREATEREQUAL));
    EXPECT_EQ(Draw(1).renderStates[D3DRENDERSTATE_ALPHAREF], 63u);
    EXPECT_EQ(Draw(1).renderStates[D3DRENDERSTATE_ALPHATESTENABLE], 1u);
    // The vertices of the first draw stay; the second appends after them.
    EXPECT_EQ(Indices(1), (std::vector<uint16_t>{7, 8, 9}));
    // Setting a value it already has draws nothing and sends nothing.
    int sets = Counters().renderStateSets[D3DRENDERSTATE_ALPHAFUNC];
    glBindTexture(GL_TEXTURE_2D, 0);
    Vertices(GL_TRIANGLES, 3);
    glAlphaFunc(GL_GEQUAL, 0.25f);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(Draws(), 2u);
    GLD3D7_Present();
    EXPECT_EQ(Counters().renderStateSets[D3DRENDERSTATE_ALPHAFUNC], sets);
}

// Primitives longer than the buffer go on in a fresh one with the vertices they still use;
// every index the device gets is inside the vertices of its draw.
TEST_F(GLD3D7Test, LongPrimitivesCarryOverIntoAFreshBuffer)
{
    D7Profile p = Profile();
    p.poisonDiscard = true;
    Start(p);
    struct Case {
        GLenum mode;
        int vertices, triangles;
    } cases[] = {{GL_TRIANGLE_FAN, 1203, 1201}, {GL_TRIANGLE_STRIP, 1001, 999}, {GL_QUADS, 1200, 600},
                 {GL_TRIANGLES, 1502, 500}, {GL_POLYGON, 600, 598}};
    for (const Case& c : cases) {
        int triangles = Counters().triangles;
        glBegin(c.mode);
        for (int i = 0; i < c.vertices; i++)
            glVertex3f(float(i % 7), float(i % 5), 0.5f);
        glEnd();
        GLD3D7_Present();
        EXPECT_EQ(Counters().triangles - triangles, c.triangles) << c.mode;
    }
    EXPECT_EQ(Counters().refusedDraws, 0);
    // The pivot of a fan is carried: every draw after the first starts its list with it.
    Vertices(GL_TRIANGLE_FAN, 700);
    size_t draws = Draws();
    GLD3D7_Present();
    ASSERT_GE(Draws(), draws + 1);
    EXPECT_EQ(Indices(Draws() - 1)[0], 0);
}

TEST_F(GLD3D7Test, BuffersAreDiscardedWhenEmptyOrMostlyUsedAndAppendedOtherwise)
{
    int discards = Counters().discardLocks, appends = Counters().noOverwriteLocks;
    Vertices(GL_TRIANGLES, 30);
    glDisable(GL_CULL_FACE);
    glEnable(GL_CULL_FACE);  // a change: the 30 vertices are drawn
    Vertices(GL_TRIANGLES, 30);
    EXPECT_EQ(Counters().discardLocks - discards, 1);
    EXPECT_EQ(Counters().noOverwriteLocks - appends, 1);
    glDisable(GL_CULL_FACE);
    Vertices(GL_TRIANGLES, 360);  // 420 used: the next lock starts over
    glEnable(GL_CULL_FACE);
    Vertices(GL_TRIANGLES, 3);
    EXPECT_EQ(Counters().discardLocks - discards, 2);
    GLD3D7_Present();
    EXPECT_EQ(Indices(Draws() - 1), (std::vector<uint16_t>{0, 1, 2}));
}

TEST_F(GLD3D7Test, TextureNamesLiveInSlotsAndOverflowAndKeepTheirSampling)
{
    const uint8_t white[4] = {255, 255, 255, 255};
    for (GLuint name : {0u, 1999u, 2000u, 70000u, 2001u}) {
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, 4, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, float(name == 70000u ? GL_NEAREST : GL_LINEAR));
    }
    D3D7Context* c = d3d7_current;
    EXPECT_EQ(c->textures->overflow.size(), 3u);
    ASSERT_NE(GLD3D7_FindTexture(c, 70000, false), nullptr);
    EXPECT_EQ(GLD3D7_FindTexture(c, 70000, false)->magFilter, GLenum(GL_NEAREST));
    // A new object starts with the sampling of the one bound before it.
    EXPECT_EQ(GLD3D7_FindTexture(c, 2001, false)->magFilter, GLenum(GL_LINEAR));
    EXPECT_EQ(GLD3D7_FindTexture(c, 2001, false)->minFilter, GLenum(GL_NEAREST_MIPMAP_LINEAR));
    const GLuint gone[] = {2000, 1999};
    glDeleteTextures(2, gone);
    EXPECT_EQ(GLD3D7_FindTexture(c, 2000, false), nullptr);
    EXPECT_EQ(GLD3D7_FindTexture(c, 1999, false), nullptr);
    EXPECT_EQ(c->textures->overflow.size(), 2u);
    // Name 0 is set up once: binding it again keeps its surface.
    glBindTexture(GL_TEXTURE_2D, 5);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_NE(GLD3D7_FindTexture(c, 0, false)->surface, nullptr);
}

TEST_F(GLD3D7Test, AnisotropyGoesToTheStageWithAnisotropicFilters)
{
    const uint8_t white[4] = {255, 255, 255, 255};
    glBindTexture(GL_TEXTURE_2D, 3);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameterf(GL_TEXTURE_2D, GL_D3D7_MAX_ANISOTROPY, 4.0f);
    glEnable(GL_TEXTURE_2D);
    Vertices(GL_TRIANGLES, 3);
    GLD3D7_Present();
    ASSERT_EQ(Draws(), 1u);
    EXPECT_EQ(Draw(0).stage0[D3DTSS_MAXANISOTROPY], 4u);
    EXPECT_EQ(Draw(0).stage0[D3DTSS_MAGFILTER], uint32_t(D3DTFG_ANISOTROPIC));
    EXPECT_EQ(Draw(0).stage0[D3DTSS_MINFILTER], uint32_t(D3DTFN_ANISOTROPIC));
    // Out of range it is held to what the device takes.
    glTexParameterf(GL_TEXTURE_2D, GL_D3D7_MAX_ANISOTROPY, 1e9f);
    Vertices(GL_TRIANGLES, 3);
    GLD3D7_Present();
    EXPECT_EQ(Draw(1).stage0[D3DTSS_MAXANISOTROPY], 16u);
}

// Sizes and formats the device refuses are brought to ones it takes; later levels are
// resampled to the levels the surface really has.
TEST_F(GLD3D7Test, UploadsMeetTheTextureRequirements)
{
    D7Profile p = Profile();
    p.maxTextureSize = 256;
    p.textureFormats &= ~(1u << D3DX_SF_L8);
    p.pitchPadding = 12;
    Start(p);
    std::vector<uint8_t> big(size_t(512) * 512 * 4, 200), odd(size_t(320) * 200, 90);
    glBindTexture(GL_TEXTURE_2D, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 512, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, big.data());
    glTexImage2D(GL_TEXTURE_2D, 1, 4, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, big.data());
    D3D7TextureRecord* t = GLD3D7_FindTexture(d3d7_current, 1, false);
    EXPECT_EQ(t->width, 256u);
    EXPECT_EQ(t->kept.size(), 9u);
    EXPECT_EQ(t->kept[1].width, 128u);
    glBindTexture(GL_TEXTURE_2D, 2);
    glTexImage2D(GL_TEXTURE_2D, 0, 1, 320, 200, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, odd.data());
    t = GLD3D7_FindTexture(d3d7_current, 2, false);
    EXPECT_EQ(t->width, 256u);  // 512 wide is past the maximum
    EXPECT_EQ(t->height, 256u);
    EXPECT_EQ(t->format, D3DX_SF_X8R8G8B8);  // no one-byte format on this device
    EXPECT_EQ(t->kept[0].bytes[0], 90);
    // A sub-image reaching past the level is cut to it.
    std::vector<uint8_t> patch(size_t(64) * 64 * 4, 7);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 224, 224, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, patch.data());
    EXPECT_EQ(t->kept[0].bytes[(size_t(255) * 256 + 255) * 4], 7);
}

TEST_F(GLD3D7Test, WrongUnitEnumsAreIgnored)
{
    glSelectTextureSGIS(0x84C1);  // an ARB enum
    glSelectTextureSGIS(0x835E + 7);
    glMTexCoord2fSGIS(0x84C1, 1, 1);
    EXPECT_EQ(d3d7_current->activeUnit, 0);
    glSelectTextureSGIS(0x835F);
    EXPECT_EQ(d3d7_current->activeUnit, 1);
}

TEST_F(GLD3D7Test, StringsComeFromTheDeviceIdentifier)
{
    EXPECT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "ksraster7.drv");
    EXPECT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VERSION)), "4.13.1.7 19283.7.0.1 0");
    EXPECT_STREQ(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), " GL_SGIS_multitexture GL_EXT_texture_object ");
    D7Profile p = Profile();
    p.units = 1;
    Start(p);
    EXPECT_STREQ(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), " GL_EXT_texture_object ");
    // Only the first three letters count.
    EXPECT_EQ(GLD3D7_ContextProcAddress("glBindTextureEXT"), GLD3D7_ContextProcAddress("glBogus"));
    EXPECT_NE(GLD3D7_ContextProcAddress("glBindTexture"), nullptr);
    EXPECT_EQ(GLD3D7_ContextProcAddress("wglSwapIntervalEXT"), nullptr);
}

// Windowed, the colour depth must be the desktop's: a 16-bit request falls back.
TEST_F(GLD3D7Test, ContextCreationFallsBackToTheDefaults)
{
    gld3d7::wglDeleteContext(context);
    int attempts = Plat_D7TestContextRecord().attempts;
    GLD3D7_SetModeParams(false, 8, 8, 16, 24);
    context = gld3d7::wglCreateContext(nullptr);
    ASSERT_NE(context, nullptr);
    D7ContextRecord r = Plat_D7TestContextRecord();
    EXPECT_EQ(r.attempts - attempts, 3);
    EXPECT_EQ(r.colorBits, 32u);
    EXPECT_EQ(r.depthBits, 16u);
    EXPECT_EQ(r.width, 8u);
    gld3d7::wglDeleteContext(context);
    EXPECT_EQ(gld3d7::wglGetCurrentContext(), nullptr);  // the deleted context is not current
    Plat_D7TestFailContexts(4);
    context = gld3d7::wglCreateContext(nullptr);
    EXPECT_EQ(context, nullptr);
}

TEST_F(GLD3D7Test, GammaActsOnThePresentedFrameOnly)
{
    uint8_t table[256];
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i / 2);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    GLD3D7_SetGammaRamp(table);
    GLD3D7_Present();
    int w, h;
    const uint32_t* frame = Plat_D7PresentedFrame(GLD3D7_DeviceContext(), &w, &h);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame[0] & 0xFFFFFFu, 0x7F7F7Fu);
    EXPECT_EQ(Pixel(0, 0), (std::vector<uint8_t>{255, 255, 255}));
    // Without the primary's gamma caps nothing changes.
    D7Profile p = Profile();
    p.primaryGamma = false;
    Start(p);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    GLD3D7_SetGammaRamp(table);
    GLD3D7_Present();
    frame = Plat_D7PresentedFrame(GLD3D7_DeviceContext(), &w, &h);
    EXPECT_EQ(frame[0] & 0xFFFFFFu, 0xFFFFFFu);
}

void CountSleeps(int) { sleeps++; }

// Lost surfaces come back with a restore; a mode change brings a new device, on which the
// textures are rebuilt from their kept texels and every state is sent again.
TEST_F(GLD3D7Test, LossesAreRestoredAndAModeChangeRebuildsTheDevice)
{
    gld3d7_sleep = CountSleeps;
    sleeps = 0;
    const uint8_t red[4] = {255, 0, 0, 255};
    glBindTexture(GL_TEXTURE_2D, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
    glEnable(GL_TEXTURE_2D);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
    FullQuad();
    GLD3D7_Present();
    int presents = Counters().presents;

    Plat_D7TestForceLoss(GLD3D7_DeviceContext(), {SrLossKind::ExclusiveTaken, 3, 0, 0});
    FullQuad();
    GLD3D7_Present();  // lost: polled until the display is ours again, then restored
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(Counters().presents, presents);
    FullQuad();
    GLD3D7_Present();
    EXPECT_EQ(Counters().presents, presents + 1);

    D7Context* before = GLD3D7_DeviceContext();
    Plat_D7TestForceLoss(before, {SrLossKind::ModeChanged, 0, 0, 0});
    GLD3D7_Present();
    ASSERT_NE(GLD3D7_DeviceContext(), nullptr);
    Plat_D7TestRecordDraws(Device(), true);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    FullQuad();
    GLD3D7_Present();
    ASSERT_EQ(Draws(), 1u);
    EXPECT_EQ(Draw(0).renderStates[D3DRENDERSTATE_LIGHTING], 0u);
    EXPECT_NE(Draw(0).textures[0], nullptr);
    EXPECT_EQ(Pixel(4, 4), (std::vector<uint8_t>{255, 0, 0}));
}

}  // namespace

namespace {

// The world's direct path: the texture on unit 0 and the inverted one-byte lightmap on unit
// 1 under GL_BLEND, both through the SGIS entry points the engine fetches by name.
TEST_F(GLD3D7Test, SecondUnitBlendsTheInvertedLightmapOverTheTexture)
{
    auto select = reinterpret_cast<void (*)(GLenum)>(gld3d7::wglGetProcAddress("glSelectTextureSGIS"));
    auto coord = reinterpret_cast<void (*)(GLenum, GLfloat, GLfloat)>(gld3d7::wglGetProcAddress("glMTexCoord2fSGIS"));
    ASSERT_TRUE(select && coord);
    const uint8_t red[] = {200, 0, 0, 255, 200, 0, 0, 255, 200, 0, 0, 255, 200, 0, 0, 255};
    const uint8_t dark[] = {191, 191, 191, 191};  // a quarter of the light, inverted
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE));
    select(0x835F);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 2);
    glTexImage2D(GL_TEXTURE_2D, 0, 1, 2, 2, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, dark);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_BLEND));
    // Flat, and seen in perspective (a floor going away), which takes other spans.
    for (bool perspective : {false, true}) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        if (perspective) {
            glFrustum(-1, 1, -1, 1, 1, 10);
            glEnable(GL_DEPTH_TEST);
            glEnable(GL_ALPHA_TEST);
            glAlphaFunc(GL_GREATER, 0.666f);
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBegin(GL_QUADS);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& v : corners) {
            coord(0x835E, v[0] > 0, v[1] > 0);
            coord(0x835F, v[0] > 0, v[1] > 0);
            if (perspective)
                glVertex3f(v[0] * 3, -1, v[1] > 0 ? -6.0f : -1.2f);
            else
                glVertex3f(v[0], v[1], 0.5f);
        }
        glEnd();
        GLD3D7_Present();
        std::vector<uint8_t> p = Pixel(3, 1);
        EXPECT_NEAR(p[0], 50, 2) << perspective;
        EXPECT_EQ(p[1], 0) << perspective;
    }
    glLoadIdentity();
    // Unit 1 off again: the texture alone.
    glDisable(GL_TEXTURE_2D);
    select(0x835E);
    glClear(GL_COLOR_BUFFER_BIT);
    FullQuad();
    GLD3D7_Present();
    EXPECT_EQ(Pixel(3, 3), (std::vector<uint8_t>{200, 0, 0}));
}

}  // namespace
