// 16-bit sound read back from the memory device, and its level.
#pragma once
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

// What the memory device plays next: frames x channels values.
inline std::vector<int16_t> MemoryPlay16(int frames, int channels)
{
    std::vector<int16_t> out(size_t(frames * channels));
    int bytes = int(out.size() * 2);
    EXPECT_EQ(PlatAudio_MemoryPlay(reinterpret_cast<uint8_t*>(out.data()), bytes), bytes);
    return out;
}

// Root mean square; 0 for silence.
inline double Rms(const std::vector<int16_t>& v)
{
    double sum = 0;
    for (int16_t s : v)
        sum += double(s) * s;
    return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}
