// The Direct3D 7 stand-in without a window: context parameters it refuses, texture chains
// and requirements, vertex-buffer locks, refused indices, scripted losses and the primary's
// gamma control.
#include "platform/d3d7/d3d7.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/window/window.h"

namespace {

// Gives each test a small windowed context on a scripted desktop, with the device taken from it.
// The D7Profile decides what the device offers, and a test that needs other abilities calls Use
// again, which replaces both ctx and device. Anything got from the old context has to be fetched
// or created again afterwards.
class D3D7Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const PlatDisplayMode desktop{1024, 768, 32, 60};
        // The desktop's own size is left out of the mode list, so the tests can tell a listed mode
        // from the desktop mode.
        const PlatDisplayMode modes[] = {{640, 480, 16, 60}, {640, 480, 32, 60}};
        Plat_SetTestDisplay(&desktop, modes);
        Use(D7Profile{});
    }
    void TearDown() override
    {
        Plat_D3DXContextRelease(ctx);
        Plat_D3DXUninitialize();
        Plat_D7SetProfile(D7Profile{});
        Plat_SetTestDisplay(nullptr, {});
    }
    // Releases the old context, sets the profile and builds a new context, in that order, so that
    // the new one is created under the new profile. On the first call ctx is still null. A failed
    // ASSERT in here returns only from this helper, not from the test that called it.
    void Use(const D7Profile& p)
    {
        Plat_D3DXContextRelease(ctx);
        // Cleared so that TearDown does not release the old context a second time if the creation
        // below fails.
        ctx = nullptr;
        Plat_D7SetProfile(p);
        Plat_D3DXInitialize();
        ASSERT_EQ(Plat_D3DXCreateContextEx(0, nullptr, D3DX_DEFAULT, 16, 4, 4, &ctx), DD_OK);
        // The context goes on working after this call; the tests use it from here on.
        Plat_D3DXUninitialize();
        device = Plat_D3DXGetD3DDevice(ctx);
    }
    D7Context* ctx = nullptr;
    // Taken from ctx and not released on its own; it changes with every call of Use.
    D7Device* device = nullptr;
};

TEST_F(D3D7Test, ContextsTakeOnlyWhatTheDisplayAndProfileOffer)
{
    Plat_D3DXInitialize();
    // A row holds the flags, colour depth, depth buffer bits, width, height and the expected
    // answer. A width of 0 is a bad parameter, while a size or depth that is not on offer is a bad
    // mode.
    struct Case {
        uint32_t flags, color, depth, width, height;
        D7Result result;
    } cases[] = {
        {0, 16, 16, 8, 8, DDERR_INVALIDMODE},  // a window must take the desktop's depth
        {0, 32, 32, 8, 8, DDERR_INVALIDMODE},  // the profile has no 32-bit depth
        {0, 32, 24, 8, 8, DD_OK},
        {0, D3DX_DEFAULT, D3DX_DEFAULT, 0, 8, DDERR_INVALIDPARAMS},
        {D3DX_CONTEXT_FULLSCREEN, 16, 16, 640, 480, DD_OK},
        {D3DX_CONTEXT_FULLSCREEN, 16, 16, 800, 600, DDERR_INVALIDMODE},  // not in the mode list
        {D3DX_CONTEXT_FULLSCREEN, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, DD_OK},  // the desktop
    };
    for (const Case& c : cases) {
        // Starts as null, so the check below can tell that a refused creation hands out no
        // context.
        D7Context* other = nullptr;
        EXPECT_EQ(Plat_D3DXCreateContextEx(c.flags, nullptr, c.color, c.depth, c.width, c.height, &other), c.result)
            << c.flags << " " << c.color << " " << c.depth << " " << c.width;
        EXPECT_EQ(other != nullptr, c.result == DD_OK);
        Plat_D3DXContextRelease(other);
    }
    Plat_D3DXUninitialize();
    char text[16];
    // The 16 bytes hold 15 characters and the closing zero, so the text ends in the middle of a
    // word but is still terminated.
    Plat_D3DXGetErrorString(DDERR_WRONGMODE, sizeof text, text);
    EXPECT_EQ(std::string(text), "The display mod");  // cut to the buffer
}

TEST_F(D3D7Test, TextureChainsAndRequirements)
{
    D7Surface* s = nullptr;
    // A level count of 0 asks for the whole chain down to 1 x 1.
    ASSERT_EQ(Plat_DD7CreateTextureSurface(Plat_D3DXGetDD(ctx), 64, 16, 0, D3DX_SF_A8R8G8B8, &s), DD_OK);
    uint32_t sizes[8][2], n = 0;
    D7Surface* level = s;
    // The loop releases each level it has visited. This extra reference pays for the first one, so
    // that s stays valid until its own release after the loop.
    Plat_DDS7AddRef(level);
    // The limit of 8 keeps a chain that does not end from writing past the sizes array.
    while (level && n < 8) {
        Plat_DDS7GetSize(level, &sizes[n][0], &sizes[n][1]);
        n++;
        // Null unless a further level is attached, which is what ends the loop after the smallest
        // one.
        D7Surface* next = nullptr;
        Plat_DDS7GetAttachedSurface(level, &next);
        Plat_DDS7Release(level);
        level = next;
    }
    ASSERT_EQ(n, 7u);  // 64 x 16 down to 1 x 1
    // The chain is 64 x 16, 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1, 1 x 1: a side that has reached 1
    // stays there while the other goes on halving.
    EXPECT_EQ(sizes[3][0], 8u);
    EXPECT_EQ(sizes[3][1], 2u);
    EXPECT_EQ(sizes[6][1], 1u);
    Plat_DDS7Release(s);
    // Sizes the device cannot take are refused outright; the check brings them in.
    EXPECT_EQ(Plat_DD7CreateTextureSurface(Plat_D3DXGetDD(ctx), 48, 16, 1, D3DX_SF_A8R8G8B8, &s), DDERR_INVALIDPARAMS);
    D7Profile p;
    p.maxTextureSize = 128;
    p.square = true;
    // One bit for each format, at the position of the format's own number.
    p.textureFormats = 1u << D3DX_SF_A4R4G4B4 | 1u << D3DX_SF_R5G6B5;
    Use(p);
    uint32_t w = 320, h = 200;
    D7Format f = D3DX_SF_A8R8G8B8;
    // The values are changed in place. 320 x 200 is cut to the limit of 128 and made square, and
    // the format becomes the one on offer that also has alpha, not R5G6B5.
    EXPECT_EQ(Plat_D3DXCheckTextureRequirements(device, &w, &h, &f), DD_OK);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 128u);
    EXPECT_EQ(f, D3DX_SF_A4R4G4B4);
    f = D3DX_SF_L8;
    // Null sizes leave the size question out and ask only about the format. L8 has no alpha, so it
    // can go to R5G6B5.
    EXPECT_EQ(Plat_D3DXCheckTextureRequirements(device, nullptr, nullptr, &f), DD_OK);
    EXPECT_EQ(f, D3DX_SF_R5G6B5);
    p.textureFormats = 1u << D3DX_SF_L8;
    Use(p);
    f = D3DX_SF_A8R8G8B8;
    // L8 alone cannot stand in for a format with colour and alpha, so the check fails instead of
    // dropping them.
    EXPECT_EQ(Plat_D3DXCheckTextureRequirements(device, nullptr, nullptr, &f), D3DXERR_CAPSNOTSUPPORTED);
}

TEST_F(D3D7Test, LocksRectanglesAndPitch)
{
    D7Profile p;
    // Makes a row longer than its texels, so code that takes the width for the pitch goes wrong: 4
    // texels of 2 bytes plus 8 is 16.
    p.pitchPadding = 8;
    Use(p);
    D7Surface* s = nullptr;
    ASSERT_EQ(Plat_DD7CreateTextureSurface(Plat_D3DXGetDD(ctx), 4, 4, 1, D3DX_SF_R5G6B5, &s), DD_OK);
    D7LockedSurface l{};
    // The order is left, top, right, bottom, and the last two are exclusive. Right 5 is past the 4
    // texels, while bottom 4 is still inside.
    D7Rect outside{2, 2, 5, 3}, inside{1, 2, 3, 4};
    EXPECT_EQ(Plat_DDS7Lock(s, &outside, DDLOCK_WRITEONLY, &l), DDERR_INVALIDPARAMS);
    // Succeeds because the refused lock before it did not leave the surface locked.
    ASSERT_EQ(Plat_DDS7Lock(s, &inside, DDLOCK_WRITEONLY, &l), DD_OK);
    EXPECT_EQ(l.pitch, 16);
    // The width is that of the locked rectangle, 3 - 1, while the pitch is that of the whole
    // surface.
    EXPECT_EQ(l.width, 2u);
    EXPECT_EQ(l.pixelFormat.gMask, 0x07E0u);
    EXPECT_EQ(Plat_DDS7Lock(s, nullptr, 0, &l), DDERR_SURFACEBUSY);
    EXPECT_EQ(Plat_DDS7Unlock(s), DD_OK);
    Plat_DDS7Release(s);
}

// The members must keep the order and sizes of D3DFVF_XYZ | D3DFVF_DIFFUSE, three floats and then
// a 32-bit colour, since locked buffer memory is written through this type.
struct Vertex {
    float x, y, z;
    uint32_t diffuse;
};

TEST_F(D3D7Test, VertexBufferLocksAndRefusedIndices)
{
    D7Profile p;
    p.poisonDiscard = true;
    Use(p);
    D7VertexBuffer* vb = nullptr;
    ASSERT_EQ(Plat_D3D7CreateVertexBuffer(Plat_D3DXGetD3D(ctx), D3DVBCAPS_WRITEONLY, D3DFVF_XYZ | D3DFVF_DIFFUSE, 4, &vb),
              DD_OK);
    void* data = nullptr;
    ASSERT_EQ(Plat_D3DVB7Lock(vb, DDLOCK_DISCARDCONTENTS, &data, nullptr), DD_OK);
    auto* v = static_cast<Vertex*>(data);
    // The long side of the triangle passes through the corner (1, 1), so it covers the whole
    // square from -1 to 1 and with it every pixel of the frame.
    v[0] = {-1, -1, 0.5f, 0xFFFF0000u};
    v[1] = {-1, 3, 0.5f, 0xFFFF0000u};
    v[2] = {3, -1, 0.5f, 0xFFFF0000u};
    uint16_t idx[3] = {0, 1, 2};
    // Drawing from a locked buffer is refused.
    EXPECT_EQ(Plat_D3DDevice7DrawIndexedPrimitiveVB(device, D3DPT_TRIANGLELIST, vb, 0, 3, idx, 3, 0), DDERR_INVALIDPARAMS);
    Plat_D3DVB7Unlock(vb);
    // What was written stays under NOOVERWRITE; DISCARD hands out fresh (here poisoned) bytes.
    ASSERT_EQ(Plat_D3DVB7Lock(vb, DDLOCK_NOOVERWRITE, &data, nullptr), DD_OK);
    EXPECT_EQ(static_cast<Vertex*>(data)[1].y, 3.0f);
    Plat_D3DVB7Unlock(vb);
    // The buffer has room for 4 vertices, so index 3 exists in it, but the draw names only
    // vertices 0 to 2. The index is checked against that range.
    uint16_t bad[3] = {0, 1, 3};
    Plat_D3DDevice7BeginScene(device);
    EXPECT_EQ(Plat_D3DDevice7DrawIndexedPrimitiveVB(device, D3DPT_TRIANGLELIST, vb, 0, 3, bad, 3, 0), D3DXERR_BADINDEX);
    // Only the draw with the bad index is counted; the one refused because of the lock is not.
    EXPECT_EQ(Plat_D7Counters(device).refusedDraws, 1);
    // The vertices carry no normals; without lighting their own colour reaches the frame
    // unchanged.
    Plat_D3DDevice7SetRenderState(device, D3DRENDERSTATE_LIGHTING, 0);
    Plat_D3DDevice7SetRenderState(device, D3DRENDERSTATE_CULLMODE, SR_CULL_NONE);
    EXPECT_EQ(Plat_D3DDevice7DrawIndexedPrimitiveVB(device, D3DPT_TRIANGLELIST, vb, 0, 3, idx, 3, 0), DD_OK);
    Plat_D3DDevice7EndScene(device);
    ASSERT_EQ(Plat_D3DXUpdateFrame(ctx, D3DX_UPDATE_NOVSYNC), DD_OK);
    int w, h;
    const uint32_t* frame = Plat_D7PresentedFrame(ctx, &w, &h);
    ASSERT_NE(frame, nullptr);
    // The top byte is masked out, so only the colour is compared.
    EXPECT_EQ(frame[0] & 0xFFFFFFu, 0xFF0000u);
    ASSERT_EQ(Plat_D3DVB7Lock(vb, DDLOCK_DISCARDCONTENTS, &data, nullptr), DD_OK);
    EXPECT_EQ(static_cast<uint8_t*>(data)[0], 0xCD);
    Plat_D3DVB7Unlock(vb);
    Plat_D3DVB7Release(vb);
}

TEST_F(D3D7Test, ScriptedLossesAnswerAsTheRealOnes)
{
    D7DirectDraw* dd = Plat_D3DXGetDD(ctx);
    // The 2 is the number of polls that still answer with the loss; the third one succeeds.
    Plat_D7TestForceLoss(ctx, {SrLossKind::ExclusiveTaken, 2, 0, 0});
    EXPECT_EQ(Plat_D3DXUpdateFrame(ctx, 0), DDERR_SURFACELOST);
    EXPECT_TRUE(Plat_DDS7IsLost(Plat_D3DXGetBackBuffer(ctx)));
    EXPECT_EQ(Plat_DD7TestCooperativeLevel(dd), DDERR_NOEXCLUSIVEMODE);
    EXPECT_EQ(Plat_DD7TestCooperativeLevel(dd), DDERR_NOEXCLUSIVEMODE);
    EXPECT_EQ(Plat_DD7TestCooperativeLevel(dd), DD_OK);
    // A good poll alone does not bring the surfaces back; they are restored before the next frame
    // is shown.
    EXPECT_EQ(Plat_DD7RestoreAllSurfaces(dd), DD_OK);
    EXPECT_EQ(Plat_D3DXUpdateFrame(ctx, 0), DD_OK);
    Plat_D7TestForceLoss(ctx, {SrLossKind::ModeChanged, 0, 0, 0});
    EXPECT_EQ(Plat_D3DXUpdateFrame(ctx, 0), DDERR_SURFACELOST);
    EXPECT_EQ(Plat_DD7TestCooperativeLevel(dd), DDERR_WRONGMODE);
    // After a mode change restoring is refused as well, unlike after the loss of exclusive mode.
    EXPECT_EQ(Plat_DD7RestoreAllSurfaces(dd), DDERR_WRONGMODE);
}

TEST_F(D3D7Test, GammaControlIsThePrimarysWithTheCaps)
{
    SrGammaTable ramp{};
    D7DDCaps caps{};
    Plat_DD7GetCaps(Plat_D3DXGetDD(ctx), &caps);
    EXPECT_TRUE(caps.caps2 & DDCAPS2_PRIMARYGAMMA);
    EXPECT_FALSE(caps.caps2 & DDCAPS2_CANCALIBRATEGAMMA);
    EXPECT_EQ(Plat_DDS7SetGammaRamp(Plat_D3DXGetPrimary(ctx), 0, &ramp), DD_OK);
    // Follows from the caps above: without DDCAPS2_CANCALIBRATEGAMMA the calibrate flag is
    // refused, though the same ramp is taken without it.
    EXPECT_EQ(Plat_DDS7SetGammaRamp(Plat_D3DXGetPrimary(ctx), DDSGR_CALIBRATE, &ramp), DDERR_UNSUPPORTED);
    EXPECT_EQ(Plat_DDS7SetGammaRamp(Plat_D3DXGetBackBuffer(ctx), 0, &ramp), DDERR_UNSUPPORTED);
    D7Profile p;
    p.primaryGamma = false;
    Use(p);
    // Same surface and ramp as the call that succeeded; only the profile differs.
    EXPECT_EQ(Plat_DDS7SetGammaRamp(Plat_D3DXGetPrimary(ctx), 0, &ramp), DDERR_UNSUPPORTED);
}

TEST_F(D3D7Test, MatrixStackPopsNoPastItsBottom)
{
    D7MatrixStack* s = nullptr;
    ASSERT_EQ(Plat_D3DXCreateMatrixStack(&s), DD_OK);
    D7Matrix t;
    Plat_D3DXMatrixTranslation(&t, 1, 2, 3);
    Plat_D3DXMatrixStackPush(s);
    Plat_D3DXMatrixStackMultMatrixLocal(s, t);
    // The push copied the identity, so the top is now the translation alone. Vectors are rows
    // here, so the offsets stand in row 3, and column 1 holds y.
    EXPECT_EQ(Plat_D3DXMatrixStackGetTop(s)->m[3][1], 2.0f);
    EXPECT_EQ(Plat_D3DXMatrixStackPop(s), DD_OK);
    EXPECT_EQ(Plat_D3DXMatrixStackGetTop(s)->m[3][1], 0.0f);
    EXPECT_EQ(Plat_D3DXMatrixStackPop(s), D3DXERR_STACKEMPTY);
    // The refused pop leaves the bottom matrix in place, so the top can still be read and is the
    // identity.
    EXPECT_EQ(Plat_D3DXMatrixStackGetTop(s)->m[0][0], 1.0f);
    Plat_D3DXMatrixStackRelease(s);
}

}  // namespace
