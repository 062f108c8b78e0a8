// Sound output on SDL2 audio: a looping ring buffer read at a play cursor (the mixing
// buffer of the sound layer) and a queue of wave blocks played in order. Both feed one
// SDL audio device, opened by whichever of them is in use; only one runs at a time.
// Tests use the memory device: nothing plays until PlatAudio_MemoryPlay pulls the bytes
// the device would have played, so a test reads back exactly what was mixed.
#pragma once
#include <cstdint>

struct PlatAudioFormat {
    int channels;  // 1 or 2
    int rate;      // samples per second per channel
    int bits;      // 8 (unsigned) or 16 (signed, host order)
};

enum class PlatAudioResult {
    Ok,
    InUse,   // the device is held by someone else
    Lost,    // a ring buffer lost its memory and must be restored
    Failed,  // anything else
};

// ---- the ring buffers (a device object, an optional primary and a secondary) ----
enum class PlatRing { Primary, Secondary };
enum class PlatCoopLevel { Normal, Exclusive, WritePrimary };

// Whether the service exists at all (the SDL audio subsystem starts).
bool PlatDS_Load();
// The device object. The device itself is opened here.
PlatAudioResult PlatDS_Create();
// emulated: only a software emulation is there (never the case on SDL).
bool PlatDS_GetCaps(bool* emulated);
bool PlatDS_SetCooperativeLevel(PlatCoopLevel level);
bool PlatDS_CreatePrimary();
bool PlatDS_SetPrimaryFormat(const PlatAudioFormat& format);
bool PlatDS_CreateSecondary(const PlatAudioFormat& format, int bytes);
// Size of a ring in bytes; -1 when it does not exist.
int PlatDS_RingBytes(PlatRing ring);
// Looped play; the device reads the ring that was started last.
bool PlatDS_Play(PlatRing ring);
void PlatDS_Stop(PlatRing ring);
// Byte offset of the play cursor inside the ring.
bool PlatDS_GetPlayCursor(PlatRing ring, uint32_t* cursor);
bool PlatDS_GetStatus(PlatRing ring, bool* playing, bool* lost);
bool PlatDS_Restore(PlatRing ring);
// The whole ring; the device does not read it until PlatDS_Unlock.
PlatAudioResult PlatDS_Lock(PlatRing ring, void** data, int* bytes);
void PlatDS_Unlock(PlatRing ring);
void PlatDS_ReleaseRing(PlatRing ring);
// Releases the object, its rings and the device.
void PlatDS_Release();

// ---- the wave block queue ----
inline constexpr uint32_t PLATWAVE_PREPARED = 1;
inline constexpr uint32_t PLATWAVE_QUEUED = 2;
inline constexpr uint32_t PLATWAVE_DONE = 4;

// One block of sound the caller owns; the queue only points at it.
struct PlatWaveBlock {
    uint8_t* data;
    int32_t length;
    uint32_t flags;  // read through PlatWave_Done while the device runs
};

PlatAudioResult PlatWave_Open(const PlatAudioFormat& format);
bool PlatWave_Prepare(PlatWaveBlock* block);
void PlatWave_Unprepare(PlatWaveBlock* block);
// Queues a prepared block behind the others; it is marked done once played.
bool PlatWave_Write(PlatWaveBlock* block);
bool PlatWave_Done(const PlatWaveBlock* block);
// Stops at once: every queued block is marked done and dropped from the queue.
void PlatWave_Reset();
void PlatWave_Close();

// ---- the "device in use" question ----
// True for Retry. A modal box while the video system runs; without one the answer is Cancel.
bool PlatAudio_AskRetry(const char* caption, const char* text);

// ---- other sources ----
// A tap adds its own sound into what the device plays (the music player). It runs on the
// audio thread, after the ring or the queue filled the block, with the device's lock held,
// and must only add into the samples: count 16-bit values, channels interleaved, at the
// device's rate. It is called only while a device is open and its format is 16-bit.
using PlatAudioTap = void (*)(int16_t* samples, int count, int channels, int rate, void* user);
void PlatAudio_SetTap(PlatAudioTap tap, void* user);
// The format of the open device; false when none is open.
bool PlatAudio_DeviceFormat(PlatAudioFormat* out);

// ---- test control ----
void PlatAudio_UseMemoryDevice(bool on);
// The memory device plays bytes into out (from the ring, the queue or silence, then the
// tap) and advances as a real device would. Returns the bytes played, 0 with no device.
int PlatAudio_MemoryPlay(uint8_t* out, int bytes);

struct PlatAudioFaults {
    int createInUse;       // the next N device-object creations report InUse
    int createFailures;
    int waveOpenInUse;     // likewise for PlatWave_Open
    int waveOpenFailures;
    int lockLost;          // the next N locks report Lost (the ring itself stays intact)
    int lockFailures;
    int writeFailures;     // the next N wave writes fail
    int retryAnswers;      // the in-use question answers Retry N times, then Cancel
};
void PlatAudio_SetFaults(const PlatAudioFaults& faults);

struct PlatAudioCounts {
    int dsCreates;
    int waveOpens;
    int waveResets;
    int questions;
};
PlatAudioCounts PlatAudio_Counts();
