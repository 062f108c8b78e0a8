// The mixer's inner loops as the software program runs them (same results as the portable ones).
#pragma once
#include <cstdint>

struct SoundChannel;
struct SoundCache;

void S_MixChannel8Bit(SoundChannel* ch, const SoundCache* sc, int count, int32_t* pairs);
void S_WriteStereo16Clamped(const int32_t* pairs, int16_t* out, int count, int32_t volume);
