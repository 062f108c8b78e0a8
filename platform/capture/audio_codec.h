// The audio compression manager the capture encodes its sound with: a list of drivers,
// each offering format tags, and conversion streams from 16-bit PCM to MP3. The one
// driver here is an MP3 encoder over LAME.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t WAVE_TAG_PCM = 1;
inline constexpr uint16_t WAVE_TAG_MP3 = 85;

// The wave format records as they are stored (18 and 30 bytes, little-endian).
struct WaveFormat {
    uint16_t tag;
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};
struct Mp3WaveFormat {
    WaveFormat wave;
    uint16_t id;
    uint32_t flags;
    uint16_t blockSize;
    uint16_t framesPerBlock;
    uint16_t codecDelay;
};
inline constexpr size_t WAVE_FORMAT_BYTES = 18;
inline constexpr size_t MP3_WAVE_FORMAT_BYTES = 30;
void AudioCodec_PackWaveFormat(const WaveFormat& format, uint8_t (&out)[WAVE_FORMAT_BYTES]);
void AudioCodec_PackMp3Format(const Mp3WaveFormat& format, uint8_t (&out)[MP3_WAVE_FORMAT_BYTES]);

struct AudioCodecDriver;
struct AudioCodecStream;

struct AudioCodecDriverDetails {
    char shortName[32];
    char longName[128];
    int formatTagCount;
    uint16_t formatTags[4];
};

enum class AudioCodecResult { Ok, InvalidParameter, NotPossible, Failed };

// Whether the manager is there (it is built in, so always).
bool AudioCodec_Available();
int AudioCodec_DriverCount();
bool AudioCodec_GetDriverDetails(int driver, AudioCodecDriverDetails* out);
AudioCodecDriver* AudioCodec_OpenDriver(int driver);
void AudioCodec_CloseDriver(AudioCodecDriver* driver);

// A stream from interleaved 16-bit PCM to the target format of the driver.
AudioCodecResult AudioCodec_OpenStream(AudioCodecDriver* driver, const WaveFormat& source,
                                       const Mp3WaveFormat& target, AudioCodecStream** out);
// The most output that sourceBytes of input can give; false for an unusable size.
bool AudioCodec_OutputSize(AudioCodecStream* stream, size_t sourceBytes, size_t* outSize);
// Encodes whole sample frames; the encoder keeps what does not fill an MP3 frame yet, so
// written may be 0.
bool AudioCodec_Convert(AudioCodecStream* stream, const void* source, size_t sourceBytes, void* out,
                        size_t outCapacity, size_t* written);
void AudioCodec_CloseStream(AudioCodecStream* stream);

// ---- test control ----
struct AudioCodecFaults {
    bool unavailable;  // the manager is missing
    bool noEncoder;    // no driver offers MP3
};
void AudioCodec_SetFaults(const AudioCodecFaults* faults);
