// The movie file library the capture writes through: an AVI (RIFF) file with streams that
// take formats and samples, in the engine's own terms. Streams are written one chunk per
// write into the movie list; releasing the file writes the headers and the index.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct AviFile;
struct AviStream;

// A stream's header as the capture describes it.
struct AviStreamInfo {
    uint32_t type;     // AviFourCC("vids") or AviFourCC("auds")
    uint32_t handler;  // codec code, 0 for none
    uint32_t scale;
    uint32_t rate;     // rate / scale = samples per second
    uint32_t suggestedBufferSize;
    uint32_t sampleSize;  // 0: one sample per write
    int16_t frame[4];     // left, top, right, bottom
};

// Four characters, the first in the lowest byte.
constexpr uint32_t AviFourCC(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

// Formats and streams a file holds at most; longer formats and further streams are refused.
inline constexpr size_t AVI_MAX_FORMAT = 1024;
inline constexpr int AVI_MAX_STREAMS = 4;
inline constexpr uint32_t AVI_KEYFRAME = 0x10;

// Whether the library is there (it is built in, so always).
bool AviSys_Available();

// A file written into target, which stays the caller's to close after AviSys_ReleaseFile.
// Null when target is null or cannot be written.
AviFile* AviSys_OpenFile(FILE* target);
// Writes the headers and the index and forgets the file and its streams; false when the
// file could not be completed.
bool AviSys_ReleaseFile(AviFile* file);

AviStream* AviSys_CreateStream(AviFile* file, const AviStreamInfo& info);
// A stream over raw that encodes with the codec of the given code. No encoder is installed
// here: samples pass through unchanged, the stream header names the handler and its chunks
// are marked compressed. Null when raw already has a stream over it.
AviStream* AviSys_MakeCompressedStream(AviStream* raw, uint32_t handler);
// The format block (a bitmap header for video, a wave format for audio), before any write.
bool AviSys_SetFormat(AviStream* stream, const void* format, size_t size);
// One chunk at the next position: position must be the stream's count of writes so far.
bool AviSys_WriteSample(AviStream* stream, int32_t position, const void* data, size_t size, uint32_t flags);
// Streams stay valid until their file is released; releasing one ends its writes.
void AviSys_ReleaseStream(AviStream* stream);

// ---- test control ----
struct AviSysFaults {
    bool unavailable;       // the library is missing
    int writeFailures;      // the next N sample writes fail
    bool compressFails;     // compressed streams cannot be made
};
// The faults to apply from now on (copied); null clears them.
void AviSys_SetFaults(const AviSysFaults* faults);
