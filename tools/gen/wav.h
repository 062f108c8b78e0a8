#pragma once
// Mono PCM WAV writing.
#include <cstdint>
#include <string>
#include <vector>

namespace gen {

struct WavSpec {
    int rate = 11025;
    int bits = 8;         // 8 (unsigned) or 16 (signed)
    int loopStart = -1;   // with a value >= 0 a cue chunk marks it
    int loopLength = 0;   // with a loop start and a value > 0, a LIST "mark" names the length
    std::string note;     // non-empty: an INFO list of odd length before the data
};

// Samples in -1..1.
std::vector<uint8_t> Wav_Build(const WavSpec& spec, const std::vector<float>& samples);

// The sounds the engine itself loads by name (below "sound/").
const std::vector<std::string>& Gen_EngineSounds();

// One generated sound by its name below "sound/".
std::vector<uint8_t> Gen_Sound(const std::string& name);

} // namespace gen
