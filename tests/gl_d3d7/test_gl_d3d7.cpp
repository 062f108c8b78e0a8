// The GL layer over the Direct3D 7 stand-in on tiny targets: what reaches the device (state
// groups, index lists, locks, texture requirements), what it draws, and how it comes back
// after surface loss and a mode change.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gl_d3d7/d3d7_layer.h"

namespace {

using namespace d3d7gl;

class GLD3D7Test : public ::testing::Test {
protected:
    void SetUp() override { Start(D7Profile{}); }
    void TearDown() override
    {
        gld3d7::wglDeleteContext(context);
        Plat_D7SetProfile(D7Profile{});
        gld3d7_sleep = nullptr;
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

}  // namespace
