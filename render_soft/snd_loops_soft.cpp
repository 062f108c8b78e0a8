// The software program's forms of the mixer's two inner loops: the 8-bit painter through
// the scale table and the clamped 16-bit stereo write, a pair a 32-bit word.
#include "render_soft/snd_loops_soft.h"

#include <algorithm>
#include <cstring>

#include "client/audio/snd_dma.h"
#include "client/audio/snd_mem.h"
#include "client/audio/snd_mix.h"

namespace {

// Capped at 255 and rounded down to a multiple of 8; a negative volume is silent.
int ScaleRowFor(int32_t volume) { return std::clamp(volume, int32_t(0), int32_t(255)) >> 3; }

int32_t Clamped(int32_t sum, int32_t volume)
{
    return int32_t(std::clamp((int64_t(sum) * volume) >> 8, int64_t(-32768), int64_t(32767)));
}

}  // namespace

void S_MixChannel8Bit(SoundChannel* ch, const SoundCache* sc, int count, int32_t* pairs)
{
    const int32_t* left = S_ScaleRow(ScaleRowFor(ch->leftvol));
    const int32_t* right = S_ScaleRow(ScaleRowFor(ch->rightvol));
    const uint8_t* sfx = sc->data + ch->pos;
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const uint8_t a = sfx[i], b = sfx[i + 1];
        pairs[2 * i] += left[a];
        pairs[2 * i + 1] += right[a];
        pairs[2 * i + 2] += left[b];
        pairs[2 * i + 3] += right[b];
    }
    if (i < count) {
        pairs[2 * i] += left[sfx[i]];
        pairs[2 * i + 1] += right[sfx[i]];
    }
    ch->pos += count;
}

void S_WriteStereo16Clamped(const int32_t* pairs, int16_t* out, int count, int32_t volume)
{
    for (int i = 0; i < count; i++) {
        const uint32_t word = uint32_t(uint16_t(Clamped(pairs[2 * i], volume))) |
                              (uint32_t(uint16_t(Clamped(pairs[2 * i + 1], volume))) << 16);
        // Left in the low half: on this little-endian store, left comes first in memory.
        const int16_t halves[2] = {int16_t(word & 0xFFFF), int16_t(word >> 16)};
        memcpy(out + 2 * i, halves, sizeof halves);
    }
}
