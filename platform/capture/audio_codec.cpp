// Audio compression stand-in: one driver, an MP3 encoder on LAME, constant bit rate and
// no tag frame (the stream is cut into AVI chunks, never read back as a file).
#include "platform/capture/audio_codec.h"

#include <lame/lame.h>

#include <cstring>
#include <vector>

// Encodes 16-bit PCM to MP3 through LAME behind a small driver and stream interface, and packs
// wave format records into little-endian bytes. A caller finds a driver by index, opens it, opens
// a stream for a matching pair of formats, asks AudioCodec_OutputSize for the buffer size,
// converts repeatedly and closes the stream. Each stream owns its LAME encoder, which carries
// state from one conversion to the next, so input must arrive in order. The shared faults can make
// the manager or its driver seem absent.
struct AudioCodecDriver {
    int index;
};

struct AudioCodecStream {
    lame_global_flags* lame;
    int channels;
    std::vector<short> pcm;  // aligned copy of the input
};

namespace {

AudioCodecFaults faults;

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// Writes field by field rather than copying the struct, so neither padding nor host byte order
// reaches the output.
void PackWave(const WaveFormat& f, uint8_t* out)
{
    Put16(out, f.tag);
    Put16(out + 2, f.channels);
    Put32(out + 4, f.samplesPerSecond);
    Put32(out + 8, f.averageBytesPerSecond);
    Put16(out + 12, f.blockAlign);
    Put16(out + 14, f.bitsPerSample);
    Put16(out + 16, f.extraSize);
}

bool ValidPcm(const WaveFormat& f)
{
    // Stereo must have a block alignment of 4 and mono 2; the average byte rate is not checked.
    return f.tag == WAVE_TAG_PCM && (f.channels == 1 || f.channels == 2) && f.bitsPerSample == 16 &&
           f.blockAlign == f.channels * 2 && f.samplesPerSecond > 0;
}

}  // namespace

void AudioCodec_PackWaveFormat(const WaveFormat& format, uint8_t (&out)[WAVE_FORMAT_BYTES]) { PackWave(format, out); }

void AudioCodec_PackMp3Format(const Mp3WaveFormat& format, uint8_t (&out)[MP3_WAVE_FORMAT_BYTES])
{
    PackWave(format.wave, out);
    // The MP3 fields follow the 18 common bytes directly; the last one, at 28, ends the record at
    // byte 30.
    Put16(out + 18, format.id);
    Put32(out + 20, format.flags);
    Put16(out + 24, format.blockSize);
    Put16(out + 26, format.framesPerBlock);
    Put16(out + 28, format.codecDelay);
}

bool AudioCodec_Available() { return !faults.unavailable; }

// The index checks of the other driver calls go through this count, so either fault makes them
// fail too.
int AudioCodec_DriverCount() { return faults.unavailable || faults.noEncoder ? 0 : 1; }

bool AudioCodec_GetDriverDetails(int driver, AudioCodecDriverDetails* out)
{
    if (!out || driver < 0 || driver >= AudioCodec_DriverCount())
        return false;
    *out = AudioCodecDriverDetails{};
    strcpy(out->shortName, "LAME MP3");
    strcpy(out->longName, "MPEG layer 3 encoder (LAME)");
    out->formatTagCount = 1;
    out->formatTags[0] = WAVE_TAG_MP3;
    return true;
}

AudioCodecDriver* AudioCodec_OpenDriver(int driver)
{
    if (driver < 0 || driver >= AudioCodec_DriverCount())
        return nullptr;
    // The caller owns the driver and gives it back through AudioCodec_CloseDriver.
    return new AudioCodecDriver{driver};
}

void AudioCodec_CloseDriver(AudioCodecDriver* driver) { delete driver; }

AudioCodecResult AudioCodec_OpenStream(AudioCodecDriver* driver, const WaveFormat& source,
                                       const Mp3WaveFormat& target, AudioCodecStream** out)
{
    if (!driver || !out)
        return AudioCodecResult::InvalidParameter;
    *out = nullptr;
    if (!ValidPcm(source) || target.wave.averageBytesPerSecond == 0)
        return AudioCodecResult::InvalidParameter;
    // The encoder is asked neither to resample nor to mix channels, so both must agree between
    // source and target.
    if (target.wave.tag != WAVE_TAG_MP3 || target.wave.channels != source.channels ||
        target.wave.samplesPerSecond != source.samplesPerSecond)
        return AudioCodecResult::NotPossible;

    lame_global_flags* lame = lame_init();
    if (!lame)
        return AudioCodecResult::Failed;
    lame_set_in_samplerate(lame, int(source.samplesPerSecond));
    // Set explicitly because LAME may otherwise choose a lower output rate by itself.
    lame_set_out_samplerate(lame, int(source.samplesPerSecond));
    lame_set_num_channels(lame, source.channels);
    lame_set_mode(lame, source.channels == 2 ? JOINT_STEREO : MONO);
    // Bytes per second become kilobits per second: 16000 gives 128. The division drops any
    // remainder.
    lame_set_brate(lame, int(target.wave.averageBytesPerSecond * 8 / 1000));
    // LAME writes this tag by default, so it has to be turned off.
    lame_set_bWriteVbrTag(lame, 0);
    // A rate MP3 cannot carry, or a bit rate it cannot reach, makes the set-up fail.
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return AudioCodecResult::NotPossible;
    }
    *out = new AudioCodecStream{lame, source.channels, {}};
    return AudioCodecResult::Ok;
}

bool AudioCodec_OutputSize(AudioCodecStream* stream, size_t sourceBytes, size_t* outSize)
{
    if (!stream || !outSize)
        return false;
    size_t frameBytes = size_t(stream->channels) * 2;
    // Only whole sample frames are accepted. The upper limit also keeps the frame count within the
    // int that LAME takes.
    if (sourceBytes % frameBytes || sourceBytes / frameBytes > 0x1000000)
        return false;
    // LAME's own worst case: 1.25 x samples + 7200 bytes.
    size_t samples = sourceBytes / frameBytes;
    *outSize = samples + samples / 4 + 7200;
    return true;
}

bool AudioCodec_Convert(AudioCodecStream* stream, const void* source, size_t sourceBytes, void* out,
                        size_t outCapacity, size_t* written)
{
    size_t needed;
    // AudioCodec_OutputSize also rejects a null stream, before it is used below. The full worst
    // case is demanded even if less would do: 4608 bytes of stereo are 1152 frames and need 1152 +
    // 288 + 7200 = 8640 bytes.
    if (!written || !source || !out || !AudioCodec_OutputSize(stream, sourceBytes, &needed) ||
        outCapacity < needed || outCapacity > 0x7FFFFFFF)
        return false;
    *written = 0;
    int frames = int(sourceBytes / (size_t(stream->channels) * 2));
    stream->pcm.resize(sourceBytes / 2);
    // The caller's pointer may have any alignment, while LAME reads shorts.
    memcpy(stream->pcm.data(), source, sourceBytes);
    int n = stream->channels == 2
                ? lame_encode_buffer_interleaved(stream->lame, stream->pcm.data(), frames,
                                                 static_cast<unsigned char*>(out), int(outCapacity))
                : lame_encode_buffer(stream->lame, stream->pcm.data(), stream->pcm.data(), frames,
                                     static_cast<unsigned char*>(out), int(outCapacity));
    // LAME reports errors as negative values; written is then left at 0.
    if (n < 0)
        return false;
    *written = size_t(n);
    return true;
}

void AudioCodec_CloseStream(AudioCodecStream* stream)
{
    if (!stream)
        return;
    // The encoder is a separate allocation that deleting the stream would not free.
    lame_close(stream->lame);
    delete stream;
}

// A null pointer clears the faults.
void AudioCodec_SetFaults(const AudioCodecFaults* f) { faults = f ? *f : AudioCodecFaults{}; }
