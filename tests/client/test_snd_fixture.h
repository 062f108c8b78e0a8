// The sound tests' common set-up: one memory block, the generated game on the search path
// and the sound system started once per program on the memory device (so that a test
// reads back exactly what the device plays), with the switches the program asks for.
#pragma once
#include "client/audio/snd_dma.h"
#include "client/audio/snd_mem.h"
#include "client/audio/snd_mix.h"
#include "client/audio/snd_out.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "platform/audio.h"
#include "model/model.h"
#include "tests/client/test_cl_fixture.h"
#include "tests/support/console_state.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sndtest {

using cltest::GameDir;
using cltest::SetArgs;

// Everything below the sound system, once per program, with the given switches; the
// sound tests play on the memory device.
inline void StartBase(const std::vector<std::string>& extra)
{
    static bool started = false;
    if (started)
        return;
    started = true;
    cltest::StartEngineBase(extra);
    PlatAudio_UseMemoryDevice(true);
}

// S_Init with its start-up text kept in startText.
inline std::string startText;
inline void InitSound()
{
    PrintCapture out;
    S_Init();
    startText = out.Text();
}

// Everything below the sound system started over with the given switches: memory,
// commands, variables, files and models, so that nothing an earlier test left reaches the
// next. The sound system is shut down first and is left to the caller to start.
inline void RestartBase(const std::vector<std::string>& extra)
{
    S_Shutdown();
    COM_ShutdownFilesystem();
    Mod_ClearState();
    ForgetCommandsAndVariables();
    cltest::StartEngineBase(extra);
    PlatAudio_UseMemoryDevice(true);
}

// The base and the sound system started from scratch.
inline void RestartSound(const std::vector<std::string>& extra)
{
    RestartBase(extra);
    InitSound();
    RememberVariableTexts();
}

// The base and the sound system, once per program.
inline void StartSound(const std::vector<std::string>& extra)
{
    static bool started = false;
    if (started)
        return;
    started = true;
    StartBase(extra);
    InitSound();
}

// A WAV file from its chunks; each chunk is written with its length and padded to even.
struct Chunk {
    std::string tag;
    std::vector<uint8_t> data;
    int64_t lengthField = -1;  // the length written; -1 writes the real one
};
inline void PutLE(std::vector<uint8_t>& b, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline std::vector<uint8_t> Fmt(int channels, int rate, int bits, int format = 1)
{
    std::vector<uint8_t> f;
    PutLE(f, uint32_t(format), 2);
    PutLE(f, uint32_t(channels), 2);
    PutLE(f, uint32_t(rate), 4);
    PutLE(f, uint32_t(rate * channels * bits / 8), 4);
    PutLE(f, uint32_t(channels * bits / 8), 2);
    PutLE(f, uint32_t(bits), 2);
    return f;
}
// A cue chunk with one cue point at the given sample.
inline std::vector<uint8_t> Cue(int32_t start)
{
    std::vector<uint8_t> c;
    PutLE(c, 1, 4);  // count
    PutLE(c, 1, 4);  // id
    PutLE(c, 0, 4);  // position
    c.insert(c.end(), {'d', 'a', 't', 'a'});
    PutLE(c, 0, 4);
    PutLE(c, 0, 4);
    PutLE(c, uint32_t(start), 4);  // sample offset: 32 bytes after the chunk's start
    return c;
}
// A LIST chunk whose "mark" label carries the loop length (24 bytes after its start).
inline std::vector<uint8_t> MarkList(int32_t loopLength)
{
    std::vector<uint8_t> l = {'a', 'd', 't', 'l', 'l', 't', 'x', 't'};
    PutLE(l, 20, 4);
    PutLE(l, 1, 4);
    PutLE(l, uint32_t(loopLength), 4);
    l.insert(l.end(), {'m', 'a', 'r', 'k'});
    PutLE(l, 0, 8);
    return l;
}
inline std::vector<uint8_t> Wav(const std::vector<Chunk>& chunks, const char* form = "WAVE")
{
    std::vector<uint8_t> body(form, form + 4);
    for (const Chunk& c : chunks) {
        body.insert(body.end(), c.tag.begin(), c.tag.end());
        PutLE(body, uint32_t(c.lengthField >= 0 ? c.lengthField : int64_t(c.data.size())), 4);
        body.insert(body.end(), c.data.begin(), c.data.end());
        if (c.data.size() & 1)
            body.push_back(0);
    }
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    PutLE(out, uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A sound of our own in the cache, for the mixer: 16-bit or 8-bit samples as given.
struct TestSound {
    sfx_t sfx{};
    explicit TestSound(const char* name) { COM_CopyBounded(sfx.name, name, sizeof sfx.name); }
    ~TestSound()
    {
        if (sfx.cache.data)
            Cache_Free(&sfx.cache);
    }
    TestSound(const TestSound&) = delete;
    TestSound& operator=(const TestSound&) = delete;
    SoundCache* Set16(const std::vector<int16_t>& samples, int loopstart = -1)
    {
        SoundCache* sc = Alloc(int(samples.size()), 2, loopstart);
        memcpy(sc->data, samples.data(), samples.size() * 2);
        return sc;
    }
    SoundCache* Set8(const std::vector<int8_t>& samples, int loopstart = -1)
    {
        SoundCache* sc = Alloc(int(samples.size()), 1, loopstart);
        memcpy(sc->data, samples.data(), samples.size());
        return sc;
    }

private:
    SoundCache* Alloc(int length, int width, int loopstart)
    {
        if (sfx.cache.data)
            Cache_Free(&sfx.cache);
        auto* sc = static_cast<SoundCache*>(Cache_Alloc(&sfx.cache, length * width + SOUNDCACHE_HEADER, sfx.name));
        sc->length = length;
        sc->loopstart = loopstart;
        sc->speed = shm ? shm->speed : 11025;
        sc->width = width;
        sc->stereo = 0;
        return sc;
    }
};

// A channel playing the sound from its start, ending length pairs after the painted time.
inline SoundChannel* Play(int index, sfx_t* sfx, int leftvol, int rightvol)
{
    SoundChannel* ch = &snd_channels[index];
    *ch = SoundChannel{};
    ch->sfx = sfx;
    ch->leftvol = leftvol;
    ch->rightvol = rightvol;
    ch->end = snd_paintedtime + static_cast<SoundCache*>(Cache_Lookup(&sfx->cache))->length;
    if (index >= total_channels)
        total_channels = index + 1;
    return ch;
}

}  // namespace sndtest
