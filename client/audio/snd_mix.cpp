// The mixer.
#include "client/audio/snd_mix.h"

#include <algorithm>
#include <cstring>

#include "client/audio/capture.h"
#include "client/audio/snd_dma.h"
#include "client/audio/snd_mem.h"
#include "client/audio/snd_out.h"
#include "client/client.h"

namespace {

// Mixes the playing channels into the output ring. S_PaintChannels works in chunks: it clears the
// paint buffer, adds each audible channel's samples, has S_TransferPaintBuffer scale, clamp and
// write the sums, and only then advances snd_paintedtime. That order matters, because entry 0 of
// the buffer stands for snd_paintedtime and the transfer derives its ring position from it. The
// 8-bit mix and the 16-bit stereo write go through snd_mixLoops when it is set, and the rest is
// fixed code.
struct PaintPair {
    int32_t left;
    int32_t right;
};

PaintPair paintbuffer[PAINTBUFFER_SIZE];
// Row v scales the bytes of 8-bit sounds for channel volumes 8v..8v+7.
int32_t scaletable[32][256];

int32_t Clamp16(int32_t v) { return std::clamp(v, int32_t(-32768), int32_t(32767)); }

// A product with the master volume can pass 32 bits when the volume is set high.
int32_t Clamp16Wide(int64_t v) { return int32_t(std::clamp(v, int64_t(-32768), int64_t(32767))); }

// Fixed point with 256 as full volume: 0.5 gives 128, and the transfers shift the product right by
// 8.
int32_t MasterVolume() { return int32_t(snd_volume.value * 256); }

void PaintFrom8(SoundChannel* ch, const SoundCache* sc, int count, int offset)
{
    auto mix = snd_mixLoops.mix8 ? snd_mixLoops.mix8 : S_PortableMix8;
    mix(ch, sc, count, &paintbuffer[offset].left);
}

// Volumes are in 256ths: a sample of 1000 at volume 128 adds 500. Nothing is clamped here, since
// the 32-bit sums leave headroom until the transfer. Advances ch->pos, as the 8-bit loop also
// must.
void PaintFrom16(SoundChannel* ch, const SoundCache* sc, int count, int offset)
{
    int32_t leftvol = ch->leftvol;
    int32_t rightvol = ch->rightvol;
    const uint8_t* sfx = sc->data + 2 * int64_t(ch->pos);
    PaintPair* out = paintbuffer + offset;
    for (int i = 0; i < count; i++) {
        int16_t s;
        memcpy(&s, sfx + 2 * i, 2);
        out[i].left += (s * leftvol) >> 8;
        out[i].right += (s * rightvol) >> 8;
    }
    ch->pos += count;
}

// The whole ring: locked from the device, or the DmaBuffer's own memory. On a failed lock
// the device is restarted and false returned.
bool BeginTransfer(const char* caller, uint8_t** ring)
{
    if (!SNDDMA_UsesLockedRing()) {
        *ring = shm->buffer;
        return *ring != nullptr;
    }
    void* data = nullptr;
    int bytes = 0;
    // The transfers index the ring by shm->samples, so a lock covering less than the whole ring
    // counts as a failure.
    if (!SNDDMA_LockRing(caller, &data, &bytes) ||
        int64_t(bytes) < int64_t(shm->samples) * (shm->samplebits / 8)) {
        // SNDDMA_LockRing nulls data when it fails, so a pointer here means a lock that succeeded
        // but was too short and must still be released.
        if (data)
            SNDDMA_UnlockRing();
        S_Shutdown();
        S_Startup();
        return false;
    }
    *ring = static_cast<uint8_t*>(data);
    return true;
}

// Pairs with a BeginTransfer that returned true; after a false one no lock is held.
void EndTransfer()
{
    if (SNDDMA_UsesLockedRing())
        SNDDMA_UnlockRing();
}

}  // namespace

// Starts out null, which selects the portable loops.
MixInnerLoops snd_mixLoops;

// Clamps the channel's volumes in place, because 255 >> 3 = 31 is the last row of the table. The
// low three volume bits are lost: volume 100 uses row 12, so a sample byte of 64 adds 64 x 12 x 8
// = 6144 rather than 6400.
void S_PortableMix8(SoundChannel* ch, const SoundCache* sc, int count, int32_t* pairs)
{
    ch->leftvol = std::clamp(ch->leftvol, int32_t(0), int32_t(255));
    ch->rightvol = std::clamp(ch->rightvol, int32_t(0), int32_t(255));
    const int32_t* lscale = scaletable[ch->leftvol >> 3];
    const int32_t* rscale = scaletable[ch->rightvol >> 3];
    const uint8_t* sfx = sc->data + ch->pos;
    for (int i = 0; i < count; i++) {
        pairs[2 * i] += lscale[sfx[i]];
        pairs[2 * i + 1] += rscale[sfx[i]];
    }
    ch->pos += count;
}

void S_PortableWriteStereo16(const int32_t* pairs, int16_t* out, int count, int32_t vol)
{
    for (int i = 0; i < count; i++) {
        out[2 * i] = int16_t(Clamp16Wide((int64_t(pairs[2 * i]) * vol) >> 8));
        out[2 * i + 1] = int16_t(Clamp16Wide((int64_t(pairs[2 * i + 1]) * vol) >> 8));
    }
}

const int32_t* S_ScaleRow(int v) { return scaletable[std::clamp(v, 0, 31)]; }

// The row index is the raw byte, read as signed, so 0xFF scales as -1. Must run before any 8-bit
// sound is painted, since the table is otherwise all zero and such sounds would be silent.
void S_InitScaleTable()
{
    for (int v = 0; v < 32; v++)
        for (int b = 0; b < 256; b++)
            scaletable[v][b] = int32_t(int8_t(uint8_t(b))) * v * 8;
}

bool S_TransferStereo16(int endtime)
{
    uint8_t* ring;
    if (!BeginTransfer("S_TransferStereo16", &ring))
        return false;
    int32_t vol = MasterVolume();
    const PaintPair* p = paintbuffer;
    int half = shm->samples / 2;
    int t = snd_paintedtime;
    while (t < endtime) {
        // Masking works because the ring length is a power of two. With 16384 pairs, painting from
        // 16300 to 16500 writes 84 pairs at the end of the ring and then 116 from its start.
        int pos = t & (half - 1);
        int n = std::min(half - pos, endtime - t);
        auto* out = reinterpret_cast<int16_t*>(ring) + 2 * pos;
        auto write = snd_mixLoops.writeStereo16 ? snd_mixLoops.writeStereo16 : S_PortableWriteStereo16;
        write(&p[0].left, out, n, vol);
        // The capture gets the samples as written, after master volume and clamping, in one piece
        // per contiguous run.
        Capture_AddAudio(std::span<const int16_t>(out, size_t(2 * n)));
        p += n;
        t += n;
    }
    EndTransfer();
    return true;
}

bool S_TransferPaintBuffer(int endtime)
{
    if (shm->samplebits == 16 && shm->channels == 2)
        return S_TransferStereo16(endtime);
    uint8_t* ring;
    if (!BeginTransfer("S_TransferPaintBuffer", &ring))
        return false;
    int32_t vol = MasterVolume();
    const int32_t* p = &paintbuffer[0].left;
    // Mono output takes only the left sum of each pair.
    int step = shm->channels == 1 ? 2 : 1;
    int count = (endtime - snd_paintedtime) * shm->channels;
    int mask = shm->samples - 1;
    int idx = (snd_paintedtime * shm->channels) & mask;
    for (int i = 0; i < count; i++, p += step) {
        int32_t v = Clamp16((*p * vol) >> 8);
        if (shm->samplebits == 16) {
            reinterpret_cast<int16_t*>(ring)[idx] = int16_t(v);
        } else {
            // 8-bit output is unsigned: -32768 becomes 0, silence 128 and 32767 becomes 255.
            ring[idx] = uint8_t((v >> 8) + 128);
        }
        idx = (idx + 1) & mask;
    }
    EndTransfer();
    return true;
}

void S_PaintChannels(int endtime)
{
    // shm is tested on every pass because a failed transfer shuts down and restarts the sound
    // system in the middle of this loop.
    while (snd_paintedtime < endtime && shm) {
        // A chunk never exceeds the paint buffer: 1200 pairs are painted as 512, 512 and 176.
        int end = std::min(endtime, snd_paintedtime + PAINTBUFFER_SIZE);
        memset(paintbuffer, 0, size_t(end - snd_paintedtime) * sizeof(PaintPair));

        for (int i = 0; i < total_channels; i++) {
            SoundChannel* ch = &snd_channels[i];
            if (!ch->sfx || (!ch->leftvol && !ch->rightvol))
                continue;
            // Fetched anew for each chunk, since the cache may have evicted the data; it is then
            // loaded again.
            SoundCache* sc = S_LoadSound(ch->sfx);
            if (!sc)
                continue;
            int t = snd_paintedtime;
            while (t < end) {
                // Stops at the end of the sound or of the chunk, whichever is first. It is zero or
                // negative when the sound's end has already passed, and then nothing is painted.
                int count = std::min(ch->end, end) - t;
                if (count > 0) {
                    if (sc->width == 1)
                        PaintFrom8(ch, sc, count, t - snd_paintedtime);
                    else
                        PaintFrom16(ch, sc, count, t - snd_paintedtime);
                    t += count;
                }
                if (t >= ch->end) {
                    // An empty loop would never end the chunk: such a sound stops.
                    if (sc->loopstart >= 0 && sc->loopstart < sc->length) {
                        // With length 500 and loop start 200, a sound ending at time 1000 resumes
                        // at sample 200 and next ends at 1300. A short loop can come round several
                        // times in one chunk.
                        ch->pos = sc->loopstart;
                        ch->end = t + sc->length - ch->pos;
                    } else {
                        ch->sfx = nullptr;
                        break;
                    }
                }
            }
        }

        S_TransferPaintBuffer(end);
        // Advances even when the transfer failed, so a lost chunk is not painted again.
        snd_paintedtime = end;
    }
}
