// The Direct3D 8 stand-in without a window: creation, drawing and presentation into
// memory, loss and reset, surface copies and the matrix helpers.
#include "platform/d3d8/d3d8.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Laid out as kFvf describes it: 12 bytes of position and then 4 of colour. A stride below these
// 16 bytes is refused by the draw call.
struct Vertex {
    float x, y, z;
    uint32_t diffuse;
};
constexpr uint32_t kFvf = 0x002 | 0x040;  // position and colour

// Gives each test a windowed device with a back buffer of 16 x 8 pixels and a depth buffer, on a
// scripted desktop with two modes. Tests draw, present, and then read single pixels of the
// presented frame out of memory. The parameters stay in a member because Reset needs them again,
// and a test may change them before it does.
class D3D8Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const PlatDisplayMode desktop{1024, 768, 32, 60};
        const PlatDisplayMode modes[] = {{640, 480, 16, 60}, {640, 480, 32, 75}};
        Plat_SetTestDisplay(&desktop, modes);
        d3d = Plat_D3D8Create(D3D8_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        params.backBufferWidth = 16;
        params.backBufferHeight = 8;
        params.backBufferFormat = D3DFMT_X8R8G8B8;
        params.backBufferCount = 1;
        params.swapEffect = D3DSWAPEFFECT_DISCARD;
        params.windowed = 1;
        params.enableAutoDepthStencil = 1;
        params.autoDepthStencilFormat = D3DFMT_D16;
        // If this fails, the test body is skipped but TearDown still runs, which is why device
        // starts as null.
        ASSERT_EQ(Plat_D3D8CreateDevice(d3d, nullptr, 0x142, &params, &device), D3D_OK);
    }
    void TearDown() override
    {
        // The device goes before the object that created it.
        Plat_D3D8ReleaseDevice(device);
        Plat_D3D8Release(d3d);
        Plat_SetTestDisplay(nullptr, {});
    }

    // A triangle over the whole back buffer in clip space (identity transforms), clockwise.
    void DrawFull(uint32_t color)
    {
        // The long side passes through the corner (1, -1), so the triangle covers every pixel.
        // Depth 0.5 lies inside the range from 0 to 1.
        Vertex v[3] = {{-1, 1, 0.5f, color}, {3, 1, 0.5f, color}, {-1, -3, 0.5f, color}};
        Plat_D3D8SetVertexShader(device, kFvf);
        Plat_D3D8BeginScene(device);
        EXPECT_EQ(Plat_D3D8DrawPrimitiveUP(device, 4, 1, v, sizeof(Vertex)), D3D_OK);
        Plat_D3D8EndScene(device);
    }

    // Reads one pixel of the last presented frame, row by row from the top left. A missing frame
    // or a position past the right or bottom edge gives 0xDEADBEEF, a value the tests do not draw.
    // Negative positions are not checked, so callers must not pass them.
    uint32_t Presented(int x, int y)
    {
        int w = 0, h = 0;
        const uint32_t* frame = Plat_D3D8PresentedFrame(device, &w, &h);
        return frame && x < w && y < h ? frame[y * w + x] : 0xDEADBEEFu;
    }

    D3D8Object* d3d = nullptr;
    D3D8Device* device = nullptr;
    D3D8PresentParameters params{};
};

TEST_F(D3D8Test, AdapterAnswersFromTheDisplay)
{
    // A version number other than D3D8_SDK_VERSION gets no object at all.
    EXPECT_EQ(Plat_D3D8Create(219), nullptr);
    D3D8DisplayMode m{};
    ASSERT_EQ(Plat_D3D8GetAdapterDisplayMode(d3d, &m), D3D_OK);
    EXPECT_EQ(m.width, 1024u);
    // The display gives only a depth in bits, and the answer is a format: 32 bits become X8R8G8B8,
    // and 16 bits become R5G6B5 for the first mode below.
    EXPECT_EQ(m.format, D3DFMT_X8R8G8B8);
    ASSERT_EQ(Plat_D3D8GetAdapterModeCount(d3d), 2u);
    ASSERT_EQ(Plat_D3D8EnumAdapterModes(d3d, 0, &m), D3D_OK);
    EXPECT_EQ(m.format, D3DFMT_R5G6B5);
    // Modes are numbered from 0, so with two of them index 2 is the first one refused.
    EXPECT_NE(Plat_D3D8EnumAdapterModes(d3d, 2, &m), D3D_OK);
    // Of the two depth formats asked about, only D24X8 is on offer.
    EXPECT_NE(Plat_D3D8CheckDeviceFormat(d3d, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32),
              D3D_OK);
    EXPECT_EQ(Plat_D3D8CheckDeviceFormat(d3d, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8),
              D3D_OK);
    EXPECT_EQ(Plat_D3D8CheckDeviceFormat(d3d, D3DFMT_R5G6B5, 0, D3DRTYPE_TEXTURE, D3DFMT_L8), D3D_OK);
}

TEST_F(D3D8Test, DrawsAndPresentsIntoMemory)
{
    // Nothing has been presented yet, so there is no frame. The size pointers may be null.
    EXPECT_EQ(Plat_D3D8PresentedFrame(device, nullptr, nullptr), nullptr);
    Plat_D3D8Clear(device, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0);
    // The scene is drawn only into the back buffer until it is presented.
    Plat_D3D8SetRenderState(device, 137, 0);
    DrawFull(0xFFFF8000u);
    ASSERT_EQ(Plat_D3D8Present(device), D3D_OK);
    EXPECT_EQ(Plat_D3D8PresentCount(device), 1);
    // The first and the last pixel of the 16 x 8 frame, to show that the triangle reaches both
    // corners.
    EXPECT_EQ(Presented(0, 0), 0xFFFF8000u);
    EXPECT_EQ(Presented(15, 7), 0xFFFF8000u);

    // A viewport limits clears and draws.
    D3D8Viewport vp{4, 2, 4, 4, 0, 1};
    ASSERT_EQ(Plat_D3D8SetViewport(device, &vp), D3D_OK);
    Plat_D3D8Clear(device, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
    Plat_D3D8Present(device);
    // The viewport covers x from 4 to 7 and y from 2 to 5. This is its first pixel, and the one to
    // its left keeps the colour of the previous frame, so the back buffer's contents outlive a
    // present here.
    EXPECT_EQ(Presented(4, 2), 0xFF0000FFu);
    EXPECT_EQ(Presented(3, 2), 0xFFFF8000u);
    // 12 + 8 is 20, past the width of 16; such a viewport is refused, not cut to fit.
    D3D8Viewport outside{12, 0, 8, 8, 0, 1};
    EXPECT_EQ(Plat_D3D8SetViewport(device, &outside), D3DERR_INVALIDCALL);

    // Draws outside a scene, or with a stride shorter than the format, do nothing.
    Vertex v[3] = {};
    EXPECT_EQ(Plat_D3D8DrawPrimitiveUP(device, 4, 1, v, 8), D3DERR_INVALIDCALL);
}

TEST_F(D3D8Test, LostDeviceResetsAndKeepsManagedTextures)
{
    D3D8Texture* texture = nullptr;
    ASSERT_EQ(Plat_D3D8CreateTexture(device, 4, 4, 0, D3DFMT_A8R8G8B8, &texture), D3D_OK);
    // 4 x 4, 2 x 2 and 1 x 1: a level count of 0 asks for the full chain.
    EXPECT_EQ(Plat_D3D8TextureLevelCount(texture), 3u);
    D3D8LockedRect locked;
    ASSERT_EQ(Plat_D3D8LockRect(texture, 0, &locked), D3D_OK);
    // Fills all 16 texels in one run, which works because these rows have no padding. Equal bytes
    // make the channel order irrelevant.
    memset(locked.bits, 0x7F, 16 * 4);
    Plat_D3D8UnlockRect(texture, 0);
    Plat_D3D8SetTexture(device, 0, texture);
    // Changed from its default so that the check after the reset has something to find.
    Plat_D3D8SetRenderState(device, 27, 1);

    // The 1 is the number of polls that still report the device as lost; the next one says that it
    // can be reset.
    Plat_D3D8TestLoseDevice(device, 1);
    // Drawing on a lost device still reports success. The loss shows in the present and the polls.
    DrawFull(0xFFFFFFFFu);
    EXPECT_EQ(Plat_D3D8Present(device), D3DERR_DEVICELOST);
    EXPECT_EQ(Plat_D3D8Reset(device, &params), D3DERR_DEVICELOST);  // not yet
    EXPECT_EQ(Plat_D3D8TestCooperativeLevel(device), D3DERR_DEVICELOST);
    EXPECT_EQ(Plat_D3D8TestCooperativeLevel(device), D3DERR_DEVICENOTRESET);
    // Only possible once a poll has answered D3DERR_DEVICENOTRESET; the same call was refused
    // before that.
    ASSERT_EQ(Plat_D3D8Reset(device, &params), D3D_OK);
    EXPECT_EQ(Plat_D3D8TestCooperativeLevel(device), D3D_OK);

    // The reset puts the device state back to its defaults.
    uint32_t blend = 1;
    Plat_D3D8GetRenderState(device, 27, &blend);
    EXPECT_EQ(blend, 0u);
    // The texture kept its texels and still draws (lighting is on again after the reset).
    Plat_D3D8SetRenderState(device, 137, 0);
    ASSERT_EQ(Plat_D3D8LockRect(texture, 0, &locked), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(locked.bits)[5], 0x7F);
    Plat_D3D8SetTexture(device, 0, texture);
    Plat_D3D8ReleaseTexture(texture);  // the device still holds it
    // The vertices have no texture coordinates, which does not matter here because all the texels
    // are the same.
    DrawFull(0xFFFFFFFFu);
    ASSERT_EQ(Plat_D3D8Present(device), D3D_OK);
    // Texture times white diffuse, alpha from the texture.
    EXPECT_EQ(Presented(3, 3), 0x7F7F7F7Fu);
}

TEST_F(D3D8Test, SurfaceCopiesConvertFormats)
{
    Plat_D3D8Clear(device, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0);
    D3D8Surface *back = nullptr, *rgb = nullptr;
    ASSERT_EQ(Plat_D3D8GetBackBuffer(device, &back), D3D_OK);
    ASSERT_EQ(Plat_D3D8CreateImageSurface(device, 16, 8, D3DFMT_R8G8B8, &rgb), D3D_OK);
    // The destination comes first, then the source.
    ASSERT_EQ(Plat_D3DXLoadSurfaceFromSurface(rgb, back), D3D_OK);
    D3D8LockedRect locked;
    ASSERT_EQ(Plat_D3D8LockSurface(rgb, &locked), D3D_OK);
    // 16 pixels of 3 bytes, with no padding at the end of the row.
    EXPECT_EQ(locked.pitch, 48);
    const auto* p = static_cast<const uint8_t*>(locked.bits);
    EXPECT_EQ(p[0], 0x99);  // blue first
    EXPECT_EQ(p[2], 0x33);

    // Into a luminance texture level: the average of the three.
    D3D8Texture* lum = nullptr;
    ASSERT_EQ(Plat_D3D8CreateTexture(device, 16, 8, 1, D3DFMT_L8, &lum), D3D_OK);
    D3D8Surface* level = nullptr;
    ASSERT_EQ(Plat_D3D8GetSurfaceLevel(lum, 0, &level), D3D_OK);
    Plat_D3D8ReleaseTexture(lum);  // the surface keeps it alive
    ASSERT_EQ(Plat_D3DXLoadSurfaceFromSurface(level, rgb), D3D_OK);
    ASSERT_EQ(Plat_D3D8LockSurface(level, &locked), D3D_OK);
    // (51 + 102 + 153) / 3 is 102. The clear gave every pixel the same colour, so any position
    // would do.
    EXPECT_EQ(static_cast<const uint8_t*>(locked.bits)[7], (0x33 + 0x66 + 0x99) / 3);
    // The texture was released earlier, so this surface is what still holds it.
    Plat_D3D8ReleaseSurface(level);
    Plat_D3D8ReleaseSurface(rgb);
    Plat_D3D8ReleaseSurface(back);
}

TEST_F(D3D8Test, DefaultsAfterCreateAndReset)
{
    // Pairs of a render state number and the value it must have on a fresh device.
    struct Case {
        uint32_t state, value;
    } defaults[] = {{7, 1}, {14, 1}, {23, 4}, {15, 0}, {25, 8}, {24, 0}, {19, 2}, {20, 1},
                    {27, 0}, {22, 3}, {9, 2}, {28, 0}, {137, 1}, {60, 0xFFFFFFFFu}};
    // Run once after creation and once after the reset, so both have to give the same defaults.
    // The text tells in a failure message which of the two it was. A failed ASSERT leaves only the
    // lambda, not the test.
    auto check = [&](const char* when) {
        for (const Case& c : defaults) {
            // Not a default of any listed state, so a call that reports success without writing
            // the value is noticed.
            uint32_t v = 0xDEAD;
            ASSERT_EQ(Plat_D3D8GetRenderState(device, c.state, &v), D3D_OK);
            EXPECT_EQ(v, c.value) << "state " << c.state << " " << when;
        }
        uint32_t op0 = 0, op1 = 0, index1 = 0;
        Plat_D3D8GetTextureStageState(device, 0, 1, &op0);
        Plat_D3D8GetTextureStageState(device, 1, 1, &op1);
        Plat_D3D8GetTextureStageState(device, 1, 11, &index1);
        EXPECT_EQ(op0, 4u) << when;  // MODULATE
        EXPECT_EQ(op1, 1u) << when;  // DISABLE
        // The default is the stage's own number, so stage 1 gives 1 and not 0.
        EXPECT_EQ(index1, 1u) << when;
    };
    check("after create");
    // Adding 1 moves every state off its default. For 0xFFFFFFFF the unsigned sum wraps to 0,
    // which is different too.
    for (const Case& c : defaults)
        Plat_D3D8SetRenderState(device, c.state, c.value + 1);
    Plat_D3D8SetTextureStageState(device, 1, 1, 4);
    // Reset inside a scene is refused.
    ASSERT_EQ(Plat_D3D8BeginScene(device), D3D_OK);
    // The scene has to be ended first; the same call succeeds right after EndScene.
    EXPECT_EQ(Plat_D3D8Reset(device, &params), D3DERR_INVALIDCALL);
    Plat_D3D8EndScene(device);
    ASSERT_EQ(Plat_D3D8Reset(device, &params), D3D_OK);
    check("after reset");
}

TEST_F(D3D8Test, LossScriptWithFailingResets)
{
    // Lost at the second present, two polls still lost, then one failing reset.
    Plat_D3D8TestForceLoss(device, {SrLossKind::FocusLoss, 2, 1, 1});
    // The script lets one present through, so the loss arrives in the middle of running code and
    // not at its start.
    EXPECT_EQ(Plat_D3D8Present(device), D3D_OK);
    EXPECT_EQ(Plat_D3D8Present(device), D3DERR_DEVICELOST);
    // While lost, scenes, clears and draws succeed and do nothing.
    EXPECT_EQ(Plat_D3D8BeginScene(device), D3D_OK);
    EXPECT_EQ(Plat_D3D8Clear(device, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1, 0), D3D_OK);
    EXPECT_EQ(Plat_D3D8EndScene(device), D3D_OK);
    EXPECT_EQ(Plat_D3D8TestCooperativeLevel(device), D3DERR_DEVICELOST);
    EXPECT_EQ(Plat_D3D8TestCooperativeLevel(device), D3DERR_DEVICELOST);
    // The two scripted polls are used up, so the device now asks to be reset.
    EXPECT_EQ(Plat_D3D8TestCooperativeLevel(device), D3DERR_DEVICENOTRESET);
    EXPECT_NE(Plat_D3D8Reset(device, &params), D3D_OK);
    // A failed reset does not make the device lost again. It keeps asking for a reset, so the
    // caller can simply try once more.
    EXPECT_EQ(Plat_D3D8TestCooperativeLevel(device), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(Plat_D3D8Reset(device, &params), D3D_OK);
    EXPECT_EQ(Plat_D3D8TestCooperativeLevel(device), D3D_OK);
    EXPECT_EQ(Plat_D3D8Present(device), D3D_OK);
    // The clear was white, so black shows that it never reached the back buffer. The top byte is
    // left out of the comparison.
    EXPECT_EQ(Presented(0, 0) & 0xFFFFFF, 0u);  // the clear while lost did nothing
}

TEST_F(D3D8Test, PaddedPitchesAndTheVertexFormatPlaceholder)
{
    // Has to be set before the texture is created; the texture keeps its padded rows after the
    // setting is put back.
    Plat_D3D8TestPitchPadding(12);
    D3D8Texture* t = nullptr;
    ASSERT_EQ(Plat_D3D8CreateTexture(device, 4, 2, 1, D3DFMT_A8R8G8B8, &t), D3D_OK);
    // The call takes no device, so the setting would carry over to the copy made below and to
    // later tests.
    Plat_D3D8TestPitchPadding(0);
    D3D8LockedRect locked;
    ASSERT_EQ(Plat_D3D8LockRect(t, 0, &locked), D3D_OK);
    EXPECT_EQ(locked.pitch, 16 + 12);
    // Texel (0, 1) is one pitch in, not one row of texels in.
    auto* p = static_cast<uint8_t*>(locked.bits);
    // Two full pitches of 28 bytes, so the padding is cleared along with the texels.
    memset(p, 0, size_t(locked.pitch) * 2);
    uint32_t green = 0xFF00FF00u;
    memcpy(p + locked.pitch, &green, 4);
    Plat_D3D8UnlockRect(t, 0);
    D3D8Surface *level = nullptr, *copy = nullptr;
    Plat_D3D8GetSurfaceLevel(t, 0, &level);
    ASSERT_EQ(Plat_D3D8CreateImageSurface(device, 4, 2, D3DFMT_X8R8G8B8, &copy), D3D_OK);
    // The two surfaces have different pitches, so the copy has to step through each by its own.
    // Using one for both would put the green texel in the wrong place.
    ASSERT_EQ(Plat_D3DXLoadSurfaceFromSurface(copy, level), D3D_OK);
    ASSERT_EQ(Plat_D3D8LockSurface(copy, &locked), D3D_OK);
    uint32_t read;
    // The structure was filled again by the lock of the copy, so this is the copy's pitch and not
    // the texture's.
    memcpy(&read, static_cast<uint8_t*>(locked.bits) + locked.pitch, 4);
    // X8R8G8B8 has no alpha, so its top byte is ignored.
    EXPECT_EQ(read & 0xFFFFFF, 0x00FF00u);
    Plat_D3D8ReleaseSurface(copy);
    Plat_D3D8ReleaseSurface(level);
    Plat_D3D8ReleaseTexture(t);

    // The placeholder format 6 is refused and the format before it stays.
    ASSERT_EQ(Plat_D3D8SetVertexShader(device, kFvf), D3D_OK);
    EXPECT_EQ(Plat_D3D8SetVertexShader(device, 6), D3DERR_INVALIDCALL);
    Plat_D3D8SetRenderState(device, 137, 0);
    DrawFull(0xFF00FF00u);
    Plat_D3D8Present(device);
    EXPECT_EQ(Presented(8, 4), 0xFF00FF00u);
}

TEST_F(D3D8Test, SixteenBitBackBufferAndMipChains)
{
    // A 16-bit device holds 16 bits: what is read back is what the device would keep.
    params.backBufferFormat = D3DFMT_R5G6B5;
    // The reset alone switches the back buffer to the new format. The changed parameters do not
    // reach other tests, since each one gets its own fixture object.
    ASSERT_EQ(Plat_D3D8Reset(device, &params), D3D_OK);
    Plat_D3D8SetRenderState(device, 137, 0);
    DrawFull(0xFFFF8000u);
    D3D8Surface *back = nullptr, *rgb = nullptr;
    ASSERT_EQ(Plat_D3D8GetBackBuffer(device, &back), D3D_OK);
    ASSERT_EQ(Plat_D3D8CreateImageSurface(device, 16, 8, D3DFMT_R8G8B8, &rgb), D3D_OK);
    ASSERT_EQ(Plat_D3DXLoadSurfaceFromSurface(rgb, back), D3D_OK);
    D3D8LockedRect locked;
    ASSERT_EQ(Plat_D3D8LockSurface(back, &locked), D3D_OK);
    // 16 pixels of 2 bytes.
    EXPECT_EQ(locked.pitch, 32);
    ASSERT_EQ(Plat_D3D8LockSurface(rgb, &locked), D3D_OK);
    const auto* p = static_cast<const uint8_t*>(locked.bits);
    EXPECT_EQ(p[0], 0);
    // Green 128 is kept in six bits as 32, and 32 of 63 widens back to 130. Red 255 and blue 0
    // come through unchanged.
    EXPECT_EQ(p[1], 130);
    EXPECT_EQ(p[2], 255);
    Plat_D3D8ReleaseSurface(rgb);
    Plat_D3D8ReleaseSurface(back);

    // A minified texture samples its smaller levels: level 1 blue, level 0 red.
    D3D8Texture* t = nullptr;
    ASSERT_EQ(Plat_D3D8CreateTexture(device, 64, 64, 0, D3DFMT_X8R8G8B8, &t), D3D_OK);
    // A 64 x 64 texture has 7 levels, so the shift ends at 64 >> 6 = 1 and never gives 0.
    for (uint32_t l = 0; l < Plat_D3D8TextureLevelCount(t); l++) {
        ASSERT_EQ(Plat_D3D8LockRect(t, l, &locked), D3D_OK);
        // Every level below the first is blue, so the test shows whether a smaller level was used,
        // not which one.
        uint32_t c = l == 0 ? 0xFFFF0000u : 0xFF0000FFu;
        // Writes the texels as one run, which relies on rows without padding.
        for (int i = 0; i < (64 >> l) * (64 >> l); i++)
            memcpy(static_cast<uint8_t*>(locked.bits) + i * 4, &c, 4);
        Plat_D3D8UnlockRect(t, l);
    }
    // The coordinates follow the colour, as the extended vertex format below expects.
    struct TexVertex {
        float x, y, z;
        uint32_t diffuse;
        float u, v;
    };
    // 64 texels over the 16 pixels of the width: two levels down.
    TexVertex v[4] = {{-1, 1, 0.5f, ~0u, 0, 0}, {1, 1, 0.5f, ~0u, 1, 0}, {1, -1, 0.5f, ~0u, 1, 1}, {-1, -1, 0.5f, ~0u, 0, 1}};
    Plat_D3D8SetTexture(device, 0, t);
    Plat_D3D8SetTextureStageState(device, 0, 18, 1);  // mip filter point
    // Adds one pair of texture coordinates to the position and colour, which makes the vertex 24
    // bytes long.
    Plat_D3D8SetVertexShader(device, kFvf | 0x100);
    Plat_D3D8BeginScene(device);
    // Two triangles over the four corners fill the frame. They lie at depth 0.5 like the triangle
    // drawn before, and the depth buffer is not cleared in between, so an equal depth has to pass
    // the test.
    ASSERT_EQ(Plat_D3D8DrawPrimitiveUP(device, 6, 2, v, sizeof v[0]), D3D_OK);
    Plat_D3D8EndScene(device);
    Plat_D3D8Present(device);
    EXPECT_EQ(Presented(8, 4), 0xFF0000FFu);
    Plat_D3D8SetTextureStageState(device, 0, 18, 0);  // no mip filter: level 0
    Plat_D3D8BeginScene(device);
    Plat_D3D8DrawPrimitiveUP(device, 6, 2, v, sizeof v[0]);
    Plat_D3D8EndScene(device);
    Plat_D3D8Present(device);
    EXPECT_EQ(Presented(8, 4), 0xFFFF0000u);
    // A bound texture is also held by the device, so it is unbound before the test gives up its
    // own reference.
    Plat_D3D8SetTexture(device, 0, nullptr);
    Plat_D3D8ReleaseTexture(t);
}

TEST(D3DXMatrix, BuildsRowVectorTransforms)
{
    // Multiplies the point as a row vector, with w set to 1, from the left. It does not divide by
    // the resulting w; the perspective checks do that themselves.
    auto apply = [](const D3D8Matrix& m, float x, float y, float z, float out[4]) {
        float in[4] = {x, y, z, 1};
        for (int c = 0; c < 4; c++)
            out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
    };
    float o[4];
    D3D8Matrix ortho;
    // Bottom is 480 and top is 0, so y grows downwards as on a screen and the point (0, 0) lands
    // in the upper left corner at (-1, 1).
    Plat_D3DXMatrixOrthoOffCenterRH(&ortho, 0, 640, 480, 0, -1, 1);
    apply(ortho, 0, 0, 0, o);
    EXPECT_FLOAT_EQ(o[0], -1);
    EXPECT_FLOAT_EQ(o[1], 1);  // the top of the screen
    // z = 0 is halfway between the planes at -1 and 1, and depth runs from 0 to 1, not from -1 to
    // 1.
    EXPECT_FLOAT_EQ(o[2], 0.5f);

    D3D8Matrix rot, move, both;
    // The axis has length 2, so the result is a plain rotation only if the function scales it to 1
    // first. A quarter turn about z takes (1, 0, 0) to (0, 1, 0).
    Plat_D3DXMatrixRotationAxis(&rot, 0, 0, 2, 3.14159265f / 2);
    apply(rot, 1, 0, 0, o);
    EXPECT_NEAR(o[0], 0, 1e-6);
    EXPECT_NEAR(o[1], 1, 1e-6);
    // Rotation first, then the translation.
    Plat_D3DXMatrixTranslation(&move, 10, 0, 0);
    // With row vectors the left factor acts first: (1, 0, 0) turns to (0, 1, 0) and then moves to
    // (10, 1, 0). The other order would give (0, 11, 0).
    Plat_D3DXMatrixMultiply(&both, &rot, &move);
    apply(both, 1, 0, 0, o);
    EXPECT_NEAR(o[0], 10, 1e-5);
    EXPECT_NEAR(o[1], 1, 1e-5);

    D3D8Matrix frustum;
    Plat_D3DXMatrixPerspectiveOffCenterRH(&frustum, -1, 1, -1, 1, 1, 100);
    // A right-handed view looks along negative z, so the near plane at distance 1 is at z = -1 and
    // the far plane at z = -100. After the division by w they give depth 0 and 1.
    apply(frustum, 0, 0, -1, o);  // on the near plane
    EXPECT_NEAR(o[2] / o[3], 0, 1e-6);
    apply(frustum, 0, 0, -100, o);
    EXPECT_NEAR(o[2] / o[3], 1, 1e-5);
}

}  // namespace
