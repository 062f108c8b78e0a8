// The mixer: paints the playing channels in chunks of at most 512 sample pairs into 32-bit
// accumulators, then transfers each chunk into the output ring with the master volume and
// clamping.
#pragma once
#include <cstdint>

inline constexpr int PAINTBUFFER_SIZE = 512;

void S_InitScaleTable();
// Paints and transfers every pair from the painted time up to endtime.
void S_PaintChannels(int endtime);
// The paint buffer (pairs from the painted time up to endtime) into the ring; false when
// the ring could not be reached (the device was restarted and the chunk dropped).
bool S_TransferPaintBuffer(int endtime);
bool S_TransferStereo16(int endtime);

struct SoundChannel;
struct SoundCache;

// The two inner loops. `pairs` points at the paint-buffer entry painted first (left, right
// 32-bit sums). A program may put its own forms here; they must give the same results.
struct MixInnerLoops {
    void (*mix8)(SoundChannel* ch, const SoundCache* sc, int count, int32_t* pairs);
    void (*writeStereo16)(const int32_t* pairs, int16_t* out, int count, int32_t volume);
};
extern MixInnerLoops snd_mixLoops;
void S_PortableMix8(SoundChannel* ch, const SoundCache* sc, int count, int32_t* pairs);
void S_PortableWriteStereo16(const int32_t* pairs, int16_t* out, int count, int32_t volume);
// Row v of the 8-bit scale table: (signed byte) x v x 8.
const int32_t* S_ScaleRow(int v);
