// The software mixer loops against the portable ones on the same input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "client/audio/snd_dma.h"
#include "client/audio/snd_mix.h"
#include "render_soft/snd_loops_soft.h"

namespace {

std::vector<uint8_t> CacheBytes(int samples, std::mt19937& rng)
{
    // The header bytes stay zero for the caller to fill in; random samples start right after it.
    std::vector<uint8_t> b(sizeof(SoundCache) + size_t(samples));
    for (size_t i = sizeof(SoundCache); i < b.size(); i++)
        b[i] = uint8_t(rng());
    return b;
}

TEST(SoftMixLoops, EightBitPainterMatchesThePortableOne)
{
    S_InitScaleTable();
    std::mt19937 rng(7);
    // Covers the steps of 8 around 0, 8, 248 and 256, plus values below and above the valid range.
    const int volumes[] = {0, 1, 7, 8, 100, 247, 248, 255, 256, 300, 100000, -5};
    for (int round = 0; round < 200; round++) {
        // The sound is count + pos samples long, so mixing count samples from pos ends exactly at
        // its last byte.
        const int count = int(rng() % 300) + 1, pos = int(rng() % 50);
        auto bytes = CacheBytes(count + pos, rng);
        auto* sc = reinterpret_cast<SoundCache*>(bytes.data());
        *sc = SoundCache{};
        sc->length = count + pos;
        sc->width = 1;
        SoundChannel a{}, b{};
        a.leftvol = b.leftvol = volumes[rng() % std::size(volumes)];
        a.rightvol = b.rightvol = volumes[rng() % std::size(volumes)];
        a.pos = b.pos = pos;
        std::vector<int32_t> pa(size_t(2 * count)), pb;
        for (int32_t& v : pa)
            v = int32_t(rng() % 200000) - 100000;
        // Both painters start from the same non-zero contents, so one that overwrites instead of
        // adding is caught.
        pb = pa;
        S_PortableMix8(&a, sc, count, pa.data());
        S_MixChannel8Bit(&b, sc, count, pb.data());
        ASSERT_EQ(pa, pb) << "volumes " << b.leftvol << " " << b.rightvol;
        EXPECT_EQ(a.pos, b.pos);
    }
}

TEST(SoftMixLoops, VolumeThreeHundredMixesAs248)
{
    S_InitScaleTable();
    std::vector<uint8_t> bytes(sizeof(SoundCache) + 1);
    auto* sc = reinterpret_cast<SoundCache*>(bytes.data());
    *sc = SoundCache{};
    // A sample of 1 makes the mixed result equal to the volume in effect: 300 is limited to 255
    // and rounded down to a multiple of 8, 248, while -20 counts as 0.
    sc->data[0] = 1;
    SoundChannel ch{};
    ch.leftvol = 300;
    ch.rightvol = -20;
    int32_t pair[2] = {0, 0};
    S_MixChannel8Bit(&ch, sc, 1, pair);
    EXPECT_EQ(pair[0], 248);
    EXPECT_EQ(pair[1], 0);
    EXPECT_EQ(ch.leftvol, 300);  // the channel keeps its own value
}

TEST(SoftMixLoops, StereoWriteMatchesAndClamps)
{
    std::mt19937 rng(11);
    const int32_t volumes[] = {0, 1, 128, 256, 255, 25600};
    for (int round = 0; round < 200; round++) {
        const int count = int(rng() % 512) + 1;
        std::vector<int32_t> pairs(size_t(2 * count));
        for (int32_t& v : pairs)
            v = int32_t(rng());
        const int32_t vol = volumes[rng() % std::size(volumes)];
        std::vector<int16_t> a(size_t(2 * count)), b(size_t(2 * count));
        S_PortableWriteStereo16(pairs.data(), a.data(), count, vol);
        S_WriteStereo16Clamped(pairs.data(), b.data(), count, vol);
        ASSERT_EQ(a, b) << vol;
    }
    // Volume 256 leaves samples unscaled, so 40000 and -40000 are clamped while the two 16-bit
    // limits pass through unchanged.
    const int32_t edge[4] = {40000, -40000, 32767, -32768};
    int16_t out[4];
    S_WriteStereo16Clamped(edge, out, 2, 256);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 32767);
    EXPECT_EQ(out[3], -32768);
}

}  // namespace
