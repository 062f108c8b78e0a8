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
