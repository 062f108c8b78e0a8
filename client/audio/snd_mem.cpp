// Sound loading: WAV files below "sound/", converted once on load.
#include "client/audio/snd_mem.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "client/audio/snd_dma.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/sys.h"

namespace {

// Turns a WAV image into a cached sound at the output speed. S_LoadSound returns the cached block
// if there is one; otherwise it reads the file, lets Wav_ReadInfo locate the format, loop points
// and samples, allocates the cache block and has S_ResampleSound convert into it. The header is
// first filled with the file's own values, which S_ResampleSound reads as its input and then
// overwrites with the output's. Chunk searches go through ChunkReader, whose position carries over
// from one FindNext to the next.
constexpr int kStackBufferSize = 1024;

// Walks the chunks of one file image. Positions are offsets, so a lying length can never
// point outside the image.
struct ChunkReader {
    const uint8_t* wav;
    int64_t length;
    int64_t listStart;  // where "from the start" searches begin
    int64_t nextChunk;  // where the next search continues
    int64_t found;      // start of the chunk found last, -1 when none
    int32_t foundLength;

    // Long and Short do not check their offset, so callers must test it here first.
    bool Fits(int64_t offset, int64_t bytes) const { return offset >= 0 && bytes >= 0 && offset + bytes <= length; }
    int32_t Long(int64_t offset) const
    {
        int32_t v;
        memcpy(&v, wav + offset, 4);
        return LittleLong(v);
    }
    int16_t Short(int64_t offset) const
    {
        int16_t v;
        memcpy(&v, wav + offset, 2);
        return LittleShort(v);
    }

    // Continues from nextChunk and leaves it just past the chunk it examined, so a second call
    // finds the next match. The search ends with found at -1 when no whole 8-byte chunk header is
    // left or a length is negative.
    bool FindNext(const char* tag)
    {
        for (;;) {
            int64_t pos = nextChunk;
            if (pos >= length || !Fits(pos, 8)) {
                found = -1;
                return false;
            }
            int32_t len = Long(pos + 4);
            if (len < 0) {
                found = -1;
                return false;
            }
            // Chunks are padded to an even size: a length of 5 advances by 8 + 6 = 14 bytes. The
            // 64-bit sum keeps a huge length from wrapping backwards, which could loop forever.
            nextChunk = pos + 8 + ((int64_t(len) + 1) & ~int64_t(1));
            if (!memcmp(wav + pos, tag, 4)) {
                found = pos;
                foundLength = len;
                return true;
            }
        }
    }
    bool Find(const char* tag)
    {
        nextChunk = listStart;
        return FindNext(tag);
    }
};

// The zeroed result has 0 channels and no data offset, so S_LoadSound refuses the sound.
WavInfo Truncated(const char* name)
{
    Con_Printf("%s: chunk runs past the end of the file\n", name);
    return WavInfo{};
}

}  // namespace

WavInfo Wav_ReadInfo(const char* name, const uint8_t* wav, int wavlength)
{
    WavInfo info{};
    if (!wav || wavlength <= 0)
        return info;
    ChunkReader r{wav, wavlength, 0, 0, -1, 0};

    if (!r.Find("RIFF") || !r.Fits(r.found + 8, 4) || memcmp(wav + r.found + 8, "WAVE", 4)) {
        Con_Printf("Missing RIFF/WAVE chunks\n");
        return info;
    }
    // Later searches start at the first chunk inside the RIFF body, past the 8-byte header and the
    // "WAVE" tag.
    r.listStart = r.found + 12;

    if (!r.Find("fmt ")) {
        Con_Printf("Missing fmt chunk\n");
        return info;
    }
    int64_t fmt = r.found + 8;
    if (!r.Fits(fmt, 16))
        return Truncated(name);
    if (r.Short(fmt) != 1) {
        Con_Printf("Microsoft PCM format only\n");
        return info;
    }
    info.channels = r.Short(fmt + 2);
    info.rate = r.Long(fmt + 4);
    // Bits per sample become bytes: 16 gives 2.
    info.width = r.Short(fmt + 14) / 8;
    // A width or rate the converter cannot step through.
    if ((info.width != 1 && info.width != 2) || info.rate <= 0) {
        Con_Printf("%s: unsupported sample format\n", name);
        return WavInfo{};
    }

    bool marked = false;
    int64_t markedSamples = 0;
    if (r.Find("cue ")) {
        if (!r.Fits(r.found + 32, 4))
            return Truncated(name);
        // Offset 32 is the sample position of the first cue point: 8 bytes of chunk header, 4 of
        // cue count, then 20 into the point.
        info.loopstart = r.Long(r.found + 32);
        // FindNext rather than Find, so only a LIST chunk after the cue chunk counts.
        if (r.FindNext("LIST") && r.Fits(r.found + 28, 4) && !memcmp(wav + r.found + 28, "mark", 4)) {
            if (!r.Fits(r.found + 24, 4))
                return Truncated(name);
            marked = true;
            // The loop end is its start plus the marked length, e.g. 1000 + 4000 = 5000 samples.
            // It is summed in 64 bits so that the check against the data chunk sees the true
            // value.
            markedSamples = int64_t(info.loopstart) + r.Long(r.found + 24);
            info.samples = int32_t(markedSamples);
        }
    } else {
        info.loopstart = -1;
    }

    if (!r.Find("data")) {
        Con_Printf("Missing data chunk\n");
        return info;
    }
    int64_t data = r.found + 8;
    if (!r.Fits(data, r.foundLength))
        return Truncated(name);
    // This counts single samples, which equal frames only for mono; S_LoadSound accepts nothing
    // else. An odd last byte of 16-bit data is dropped.
    int32_t dataSamples = r.foundLength / info.width;
    if (marked) {
        if (markedSamples < 0 || dataSamples < markedSamples)
            Host_Error("Sound %s has a bad loop length", name);
    } else {
        info.samples = dataSamples;
    }
    info.dataofs = int32_t(data);
    return info;
}

SoundCache* S_LoadSound(sfx_t* s)
{
    if (auto* sc = static_cast<SoundCache*>(Cache_Lookup(&s->cache)))
        return sc;
    // The conversion needs the output speed, so nothing can be loaded without an output.
    if (!shm)
        return nullptr;

    char path[256];
    snprintf(path, sizeof path, "sound/%s", s->name);
    uint8_t stackbuf[kStackBufferSize];
    uint8_t* data = COM_LoadStackFile(path, stackbuf, sizeof stackbuf);
    if (!data) {
        if (com_noSoundWarnings)
            Con_DevPrintf("Couldn't load %s\n", path);
        else
            Con_Printf("Couldn't load %s\n", path);
        return nullptr;
    }

    WavInfo info = Wav_ReadInfo(s->name, data, com_filesize);
    if (info.channels != 1) {
        Con_Printf("%s is a stereo sample\n", s->name);
        return nullptr;
    }
    // Without a data chunk there is nothing to play (the reader said so).
    if (!info.dataofs)
        return nullptr;

    // Input samples per output sample: 22050 Hz on an 11025 Hz output gives 2, so 1000 16-bit
    // samples become 500 and need 1000 bytes plus the header.
    float stepscale = float(info.rate) / float(shm->speed);
    // The size is worked out in double so that a huge sound is refused below instead of
    // overflowing an int. It uses the file's width, which is enough even if the samples are
    // reduced to 8 bits.
    double len = double(int(float(info.samples) / stepscale)) * info.width * info.channels;
    if (len + SOUNDCACHE_HEADER > INT_MAX / 2)
        return nullptr;
    auto* sc = static_cast<SoundCache*>(Cache_Alloc(&s->cache, int(len) + SOUNDCACHE_HEADER, s->name));
    if (!sc)
        return nullptr;
    sc->length = info.samples;
    sc->loopstart = info.loopstart;
    sc->speed = info.rate;
    sc->width = info.width;
    sc->stereo = info.channels;
    S_ResampleSound(s, sc->speed, sc->width, data + info.dataofs);
    return sc;
}

// Expects sc->length and sc->loopstart in input samples and rewrites both in output samples. The
// output count must come from the same formula as in S_LoadSound, or the block would be too small.
void S_ResampleSound(sfx_t* sfx, int inrate, int inwidth, const uint8_t* data)
{
    auto* sc = static_cast<SoundCache*>(Cache_Lookup(&sfx->cache));
    if (!sc)
        return;
    int insamples = sc->length;
    float stepscale = float(inrate) / float(shm->speed);
    int outcount = int(float(sc->length) / stepscale);
    sc->length = outcount;
    if (sc->loopstart != -1)
        sc->loopstart = int(float(sc->loopstart) / stepscale);
    sc->speed = shm->speed;
    sc->width = snd_loadas8bit.value ? 1 : inwidth;
    sc->stereo = 0;

    // With equal rates and 8-bit data on both sides only the sign changes: WAV bytes are unsigned
    // around 128, so 128 becomes 0 and 255 becomes 127.
    if (stepscale == 1 && inwidth == 1 && sc->width == 1) {
        for (int i = 0; i < outcount; i++)
            sc->data[i] = uint8_t(int8_t(int(data[i]) - 128));
        return;
    }
    // The source position is fixed point with 8 fraction bits: a ratio of 2 gives a step of 512.
    // Samples are picked without interpolation.
    int fracstep = int(stepscale * 256);
    int64_t samplefrac = 0;
    for (int i = 0; i < outcount; i++) {
        int src = int(samplefrac >> 8);
        samplefrac += fracstep;
        // Rounding in the float ratio must not carry the read past the last input sample.
        if (src >= insamples)
            src = insamples - 1;
        int sample;
        if (inwidth == 2) {
            int16_t v;
            memcpy(&v, data + 2 * src, 2);
            sample = LittleShort(v);
        } else {
            // Widened to the 16-bit range, so both input widths share the output code below.
            sample = (int(data[src]) - 128) << 8;
        }
        if (sc->width == 2) {
            int16_t v = int16_t(sample);
            memcpy(sc->data + 2 * i, &v, 2);
        } else {
            sc->data[i] = uint8_t(int8_t(sample >> 8));
        }
    }
}
