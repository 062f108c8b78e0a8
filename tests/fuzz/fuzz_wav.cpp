// libFuzzer target: the WAV reader on arbitrary bytes. Seeds: the generated game's sounds.
// What it reports must lie inside the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/audio/snd_mem.h"
#include "core/sys.h"
#include "tests/support/fatal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        Sys_SetFatalHook([](const char* text) { throw FatalError(text); });
        return true;
    }();
    (void)ready;
    std::vector<uint8_t> copy(data, data + size);
    try {
        WavInfo info = Wav_ReadInfo("fuzz.wav", copy.data(), int(copy.size()));
        if (info.dataofs && int64_t(info.dataofs) + int64_t(info.samples) * info.width > int64_t(size))
            abort();
    } catch (const FatalError&) {
    }
    return 0;
}
