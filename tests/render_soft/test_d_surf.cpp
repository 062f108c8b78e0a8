// The surface cache and the lighting of cached faces, on a cache and faces of the test's own.
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/memory.h"
#include "model/model.h"
#include "render_soft/d_init.h"
#include "render_soft/d_surf.h"
#include "render_soft/r_main.h"
#include "render_soft/vid_soft.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises a software renderer's cache of lit surface blocks, from its sizing rules and allocator
// down to the light and texels written into a block. The fixture gives each test a small fresh
// cache. The allocator's state lives in globals such as sc_rover, d_raster and r_cacheThrash and
// carries over between allocations, so the order of calls within a test matters. Faces built here
// pass through D_PrepareCachedSurface, which leaves their light in d_lightBlock. The tiling of
// liquid textures is checked last, without the fixture.
constexpr int H = int(sizeof(SurfaceCacheBlock));

class SurfaceCacheTest : public ::testing::Test {
protected:
    // Static because Memory_Init runs once for the whole suite, so the memory has to outlive the
    // fixture object that each test gets.
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(8 << 20);
    std::vector<uint8_t> cache;
    std::vector<uint8_t> colormap = std::vector<uint8_t>(COLORMAP_SIZE);
    static void SetUpTestSuite()
    {
        Memory_Init(memory.data(), (int)memory.size());
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cvar_RegisterVariable(&r_fullbright, nullptr);
    }
    void SetUp() override
    {
        // Row r maps texel t to t + 3r modulo 256, so row 5 turns texel 108 into 123 and a wrong
        // row shows up in the output value.
        for (int i = 0; i < COLORMAP_SIZE; i++)
            colormap[size_t(i)] = uint8_t((i >> 8) * 3 + (i & 255));
        vid = VideoDefinition{};
        vid.colormap = colormap.data();
        d_raster = RasterContext{};
        r_cacheThrash = false;
        // Blocks get 8000 bytes; the 4 bytes beyond them hold the guard that the allocator checks.
        UseCache(4 + 8000);
    }
    void TearDown() override
    {
        // The cache, the colour map and the tests' world models die with the test, so the globals
        // pointing at them are cleared here. The argument list is replaced too, or -surfcachesize
        // would carry over into later tests.
        sc_base = sc_rover = nullptr;
        vid = VideoDefinition{};
        char* none[] = {(char*)"test"};
        COM_InitArgv(1, none);
        cl.worldmodel = nullptr;
        Cvar_Set("r_fullbright", "0");
    }
    void UseCache(int bytes)
    {
        cache.assign(size_t(bytes), 0xCD);
        PrintCapture capture;
        D_InitSurfaceCache(cache.data(), bytes);
        // The printed size is whole kilobytes of the full buffer, rounded down: 8004 / 1024 gives
        // 7.
        EXPECT_EQ(capture.Text(), std::to_string(bytes / 1024) + "k surface cache\n");
        // Thrashing is judged against the rover's place at the start of the frame, so each fresh
        // cache also counts as a fresh frame.
        d_raster.cacheRoverAtFrameStart = sc_rover;
    }
    // A block request of that many bytes once the header is added.
    static int Request(int total) { return total - H; }
};

TEST_F(SurfaceCacheTest, SizeFollowsTheModeOrTheSwitch)
{
    EXPECT_EQ(D_SurfaceCacheSize(320, 200), 614400);
    // 320x200 is 64000 pixels and gets the base size. Each pixel above that adds 3 bytes: 307200 -
    // 64000 = 243200 pixels add 729600, for a total of 1344000.
    EXPECT_EQ(D_SurfaceCacheSize(640, 480), 614400 + 3 * (640 * 480 - 64000));
    EXPECT_EQ(D_SurfaceCacheSize(1280, 1024), 614400 + 3 * (1280 * 1024 - 64000));
    struct {
        const char* kb;
        int bytes;  // 0: fatal
    } cases[] = {{"2048", 2097152}, {"65", 66560}, {"1", 0}, {"-5", 0}, {"99999999", 0}};
    // The switch counts kilobytes, so 65 becomes 66560. A size of 1 is below the accepted minimum,
    // and 99999999 times 1024 no longer fits an int.
    for (auto c : cases) {
        char* argv[] = {(char*)"test", (char*)"-surfcachesize", (char*)c.kb};
        COM_InitArgv(3, argv);
        if (c.bytes)
            EXPECT_EQ(D_SurfaceCacheSize(320, 200), c.bytes) << c.kb;
        else
            EXPECT_NE(FatalMessageOf([] { D_SurfaceCacheSize(320, 200); }).find("-surfcachesize"), std::string::npos)
                << c.kb;
    }
}

TEST_F(SurfaceCacheTest, BadRequestsAreFatal)
{
    EXPECT_EQ(FatalMessageOf([] { D_SCAlloc(16, 0); }), "D_SCAlloc: bad cache size 0");
    EXPECT_EQ(FatalMessageOf([] { D_SCAlloc(257, 64); }), "D_SCAlloc: bad cache width 257");
    EXPECT_EQ(FatalMessageOf([] { D_SCAlloc(-1, 64); }), "D_SCAlloc: bad cache width -1");
    // Both this request and the next exceed the 8000 byte cache. This one is reported as a bad
    // size because that check comes before the comparison with the cache, which also counts the
    // header.
    EXPECT_EQ(FatalMessageOf([] { D_SCAlloc(16, 0x10001); }), "D_SCAlloc: bad cache size 65537");
    EXPECT_EQ(FatalMessageOf([] { D_SCAlloc(16, 8000); }), "D_SCAlloc: " + std::to_string(8000 + H) + " > cache size");
    // A damaged guard byte is found at the next allocation.
    cache[8000 + 2] = 9;
    // The request itself is valid, so the failure can only come from the guard.
    EXPECT_EQ(FatalMessageOf([] { D_SCAlloc(16, 64); }), "D_CheckCacheGuard: failed");
}

TEST_F(SurfaceCacheTest, LeftoversOverTheLimitBecomeFreeBlocks)
{
    ASSERT_EQ(sc_size, 8000);
    // 256 bytes left: they stay inside the block, and the rover reaches the end.
    SurfaceCacheBlock* a = D_SCAlloc(16, Request(8000 - 256));
    EXPECT_EQ(a->size, 8000);
    EXPECT_EQ(sc_rover, nullptr);
    // The height comes from the bytes asked for, not from the block's final size, so the 256
    // absorbed bytes add no rows.
    EXPECT_EQ(a->height, uint32_t((8000 - 256 - H) / 16));
    // 264 left (the next size blocks keep): a free block follows.
    R_FlushSurfaceCache();
    SurfaceCacheBlock* b = D_SCAlloc(16, Request(8000 - 264));
    EXPECT_EQ(b->size, 8000 - 264);
    ASSERT_NE(sc_rover, nullptr);
    EXPECT_EQ(sc_rover->size, 264);
    EXPECT_EQ(sc_rover->owner, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(sc_rover), reinterpret_cast<uint8_t*>(b) + b->size);
}

TEST_F(SurfaceCacheTest, WrapsThenThrashesAndEvictsOwners)
{
    SurfaceCacheBlock* slot[3] = {};
    for (int i = 0; i < 2; i++) {
        slot[i] = D_SCAlloc(16, Request(3000));
        // The owner is the address of the face's own pointer to the block. Evicting the block
        // writes null through it, which is how a face learns that its block is gone.
        slot[i]->owner = &slot[i];
    }
    EXPECT_FALSE(d_raster.cacheWrapped);
    // The third does not fit behind the second: back to the start, taking the first's place.
    SurfaceCacheBlock* third = D_SCAlloc(16, Request(3000));
    EXPECT_TRUE(d_raster.cacheWrapped);
    EXPECT_FALSE(r_cacheThrash);
    EXPECT_EQ(slot[0], nullptr);  // its face forgot it
    EXPECT_NE(slot[1], nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(third), cache.data());
    // Passing the frame's starting rover again is thrashing.
    D_SCAlloc(16, Request(3000));
    EXPECT_TRUE(r_cacheThrash);
    EXPECT_EQ(slot[1], nullptr);
    // A flush forgets every block.
    SurfaceCacheBlock* kept = D_SCAlloc(16, 64);
    kept->owner = &slot[2];
    slot[2] = kept;
    R_FlushSurfaceCache();
    EXPECT_EQ(slot[2], nullptr);
    EXPECT_EQ(sc_rover, sc_base);
    EXPECT_EQ(sc_base->size, 8000);
}

// A 32x16 face with a 16x16 texture of its own.
struct Face {
    // The header is followed by four mip levels of 256, 64, 16 and 4 texels. The alignment allows
    // the bytes to be used as a MipTexture.
    alignas(16) uint8_t texture[sizeof(MipTexture) + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2];
    TextureProjection texinfo{};
    SplitPlane plane{};
    BrushSurface face{};
    uint8_t samples[2 * 3 * 2];  // two styles of (32/16 + 1) x (16/16 + 1)
    Face()
    {
        auto* t = reinterpret_cast<MipTexture*>(texture);
        *t = MipTexture{};
        t->width = t->height = 16;
        uint32_t offset = sizeof(MipTexture);
        for (int m = 0; m < 4; m++) {
            t->mipOffsets[m] = offset;
            for (int i = 0; i < (16 >> m) * (16 >> m); i++)
                texture[offset + uint32_t(i)] = uint8_t(i * 7 + m);
            offset += uint32_t((16 >> m) * (16 >> m));
        }
        texinfo.texture = t;
        texinfo.mipAdjust = 1;
        // The face and its texinfo point at members of this same object, so a Face must stay where
        // it was built; a copy would still refer to the original.
        face.texinfo = &texinfo;
        face.plane = &plane;
        face.extents[0] = 32;
        face.extents[1] = 16;
        face.styles[0] = 0;
        face.styles[1] = 5;
        // 255 marks an unused style slot, so only styles 0 and 5 contribute light.
        face.styles[2] = face.styles[3] = 255;
        for (uint8_t& s : samples)
            s = 100;
        face.samples = samples;
    }
};

TEST_F(SurfaceCacheTest, LightmapRowsFromStylesAmbientAndFullbright)
{
    Model world{};
    uint8_t light = 0;
    world.lightData = &light;
    cl.worldmodel = &world;
    Face f;
    r_refdef.ambientLight = 0;
    // No samples and no ambient light: the darkest row.
    f.face.samples = nullptr;
    R_BuildSurfaceLightmap(&f.face);
    // With no light the entry is 65280 >> 2 = 16320, and its high byte, 63, is the colour map row.
    // Brighter light gives a lower row.
    EXPECT_EQ(d_lightBlock[0] >> 8, 63);
    EXPECT_EQ(d_lightBlock[5] >> 8, 63);
    Cvar_Set("r_fullbright", "1");
    R_BuildSurfaceLightmap(&f.face);
    EXPECT_EQ(d_lightBlock[0], 0);
    Cvar_Set("r_fullbright", "0");
    // Two styles of samples 100 with values 264 and 128: (65280 - 100 * 392) >> 2.
    f.face.samples = f.samples;
    r_lightStyleValues[0] = 264;
    r_lightStyleValues[5] = 128;
    SurfaceCacheBlock* block = D_PrepareCachedSurface(&f.face, 0);
    ASSERT_NE(block, nullptr);
    // 65280 - 39200 = 26080, and a quarter of that is 6520, which is row 25.
    EXPECT_EQ(d_lightBlock[0], (65280 - 100 * (264 + 128)) >> 2);
    // Very bright light stops at 64.
    r_lightStyleValues[0] = 5000;
    D_PrepareCachedSurface(&f.face, 0);
    // 100 * 5128 is far more than 65280, so the difference is negative and is raised to 64, still
    // in row 0.
    EXPECT_EQ(d_lightBlock[3], 64);
}

TEST_F(SurfaceCacheTest, ConstantLightIsOneColourMapRow)
{
    Face f;
    for (int mip = 0; mip < 2; mip++) {
        const int w = 32 >> mip, h = 16 >> mip;
        // The 32x16 face has 3 x 2 light corners. With equal corners, interpolation has nothing to
        // change, so each pixel must use exactly row 5.
        std::fill_n(d_lightBlock, 6, 5 << 8);  // row 5 everywhere
        std::vector<uint8_t> dest(size_t(w * h), 0);
        auto* t = reinterpret_cast<MipTexture*>(f.texture);
        R_BuildSurfaceBlocks(t, mip, &f.face, dest.data(), w, h);
        const uint8_t* texels = MipTexture_Pixels(t, mip);
        const int tw = 16 >> mip;
        // The 16 texel texture repeats across the face. At mip 0, pixel (20, 3) reads texel 3 * 16
        // + 4 = 52, whose value 364 wraps to 108, and row 5 makes it 123.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ASSERT_EQ(dest[size_t(y * w + x)], colormap[size_t(5 * 256 + texels[(y % tw) * tw + x % tw])])
                    << mip << " " << x << "," << y;
    }
}

TEST_F(SurfaceCacheTest, CachedFacesAreReusedUntilSomethingChanges)
{
    Model world{};
    uint8_t light = 0;
    world.lightData = &light;
    cl.worldmodel = &world;
    Face f;
    r_lightStyleValues[0] = 264;
    r_lightStyleValues[5] = 264;
    r_frame.frameCount = 10;
    r_counters.surfacesDrawn = 0;
    SurfaceCacheBlock* first = D_PrepareCachedSurface(&f.face, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 16u);
    EXPECT_EQ(r_counters.surfacesDrawn, 1);
    struct Step {
        const char* what;
        int style5;
        int dlightFrame;
        bool rebuilt;
        bool dlight;
    } steps[] = {
        {"same", 264, 0, false, false},
        {"style value changed", 300, 0, true, false},
        {"same again", 300, 0, false, false},
        {"a dynamic light this frame", 300, 10, true, true},
        {"the light gone: rebuilt without it", 300, 0, true, false},
        {"then kept", 300, 0, false, false},
    };
    // The steps share one block and must run in order, since each compares the face with what the
    // previous step left there. A dynamic light counts only when dlightFrame equals the frame
    // count, 10.
    for (const Step& s : steps) {
        r_lightStyleValues[5] = s.style5;
        f.face.dlightFrame = s.dlightFrame;
        const int before = r_counters.surfacesDrawn;
        SurfaceCacheBlock* b = D_PrepareCachedSurface(&f.face, 1);
        // A rebuild writes into the same block, so the pointer stays the same and only
        // surfacesDrawn shows that work was done.
        EXPECT_EQ(b, first) << s.what;
        EXPECT_EQ(r_counters.surfacesDrawn - before, s.rebuilt ? 1 : 0) << s.what;
        EXPECT_EQ(b->dlight != 0, s.dlight) << s.what;
    }
    // A face too wide for the light block (a "special" face) is not cached.
    f.face.extents[0] = 512;
    EXPECT_EQ(D_PrepareCachedSurface(&f.face, 0), nullptr);
}

}  // namespace

namespace {

// A liquid texture of w x h texels whose value is (x + 3y) & 255.
std::vector<uint8_t> LiquidTexture(uint32_t w, uint32_t h)
{
    // Header and texels share one allocation because mipOffsets counts from the start of the
    // header.
    std::vector<uint8_t> block(sizeof(MipTexture) + w * h);
    auto* t = reinterpret_cast<MipTexture*>(block.data());
    *t = MipTexture{};
    t->width = w;
    t->height = h;
    t->mipOffsets[0] = sizeof(MipTexture);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            block[sizeof(MipTexture) + y * w + x] = uint8_t(x + 3 * y);
    return block;
}

TEST(LiquidTexels, OtherSizesAreTiledToThe64SquareTheDrawerReads)
{
    // Tiled copies are kept between calls, while the textures here are locals. The test therefore
    // starts with none and drops its own at the end.
    D_ForgetTiledLiquids();
    auto square = LiquidTexture(64, 64), small = LiquidTexture(32, 16);
    auto* sq = reinterpret_cast<MipTexture*>(square.data());
    auto* sm = reinterpret_cast<MipTexture*>(small.data());
    // A texture that is already 64x64 is returned as its own texels, without a copy.
    EXPECT_EQ(D_LiquidTexels(sq), MipTexture_Pixels(sq, 0));
    const uint8_t* tiled = D_LiquidTexels(sm);
    ASSERT_NE(tiled, nullptr);
    // Coordinates wrap at the small texture's size: (40, 20) reads texel (8, 4), whose value is 8
    // + 12 = 20.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            ASSERT_EQ(tiled[y * 64 + x], uint8_t(x % 32 + 3 * (y % 16))) << x << "," << y;
    EXPECT_EQ(D_LiquidTexels(sm), tiled);  // kept, not rebuilt
    D_ForgetTiledLiquids();
}

}  // namespace
