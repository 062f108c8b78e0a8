// Loading sound effects: the WAV reader with its loop points, and the conversion to the
// output speed and the mixer's sample width, into the cache.
#pragma once
#include <cstdint>

struct sfx_t;
struct SoundCache;

// What the WAV reader found; all 0 when the file cannot be read.
struct WavInfo {
    int32_t rate;
    int32_t width;     // bytes per sample
    int32_t channels;
    int32_t loopstart; // -1 without a cue chunk
    int32_t samples;   // sample frames, or the loop end when loop markers exist
    int32_t dataofs;   // first sample from the start of the file; 0 without a data chunk
};

// The effect's data, loaded and converted when it is not in the cache; null when it
// cannot be had.
SoundCache* S_LoadSound(sfx_t* s);
WavInfo Wav_ReadInfo(const char* name, const uint8_t* wav, int wavlength);
// Converts the samples at data (the header already filled from the file) in place into
// the effect's cache block.
void S_ResampleSound(sfx_t* sfx, int inrate, int inwidth, const uint8_t* data);
