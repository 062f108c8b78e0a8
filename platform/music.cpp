// The music player on libmpg123, mixed into the sound device through the audio tap.
#include "platform/music.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <mpg123.h>

#include "platform/audio.h"
#include "platform/window/window.h"

namespace {

// Larger files are not taken into memory.
constexpr std::streamoff kMaxFileBytes = 256 << 20;
constexpr int kBlockSamples = 4608;  // one decoder read: a few frames of stereo

// The file in memory, read by the decoder through these callbacks.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    size_t pos = 0;
};

mpg123_ssize_t ReadMemory(void* handle, void* buffer, size_t count)
{
    auto* f = static_cast<MemoryFile*>(handle);
    size_t n = std::min(count, f->bytes.size() - f->pos);
    memcpy(buffer, f->bytes.data() + f->pos, n);
    f->pos += n;
    return mpg123_ssize_t(n);
}

off_t SeekMemory(void* handle, off_t offset, int whence)
{
    auto* f = static_cast<MemoryFile*>(handle);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off_t(f->pos) : off_t(f->bytes.size());
    off_t to = base + offset;
    if (to < 0 || to > off_t(f->bytes.size()))
        return -1;
    f->pos = size_t(to);
    return to;
}

struct HandleDeleter {
    void operator()(mpg123_handle* h) const
    {
        mpg123_close(h);
        mpg123_delete(h);
    }
};
using DecoderHandle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// What one open file needs; the decoder reads the memory file, so both go together.
struct Stream {
    MemoryFile file;
    DecoderHandle decoder;
    long rate = 0;
    int channels = 0;
};

struct Player {
    std::mutex lock;  // the audio thread's mixing against every call of the main thread
    bool libraryUp = false;
    std::unique_ptr<Stream> stream;
    PlatMusicState state = PlatMusicState::Stopped;
    bool ended = false;  // the end was reached: nothing more is mixed until a seek
    float gain = 1;

    // Decoded samples not yet taken, and the two frames the resampler stands between.
    std::vector<int16_t> block = std::vector<int16_t>(kBlockSamples);
    size_t blockCount = 0;
    size_t blockPos = 0;
    bool primed = false;
    int16_t cur[2] = {};
    int16_t next[2] = {};
    uint32_t frac = 0;  // 16.16 position between cur and next
    int64_t position = 0;  // frames taken from the decoder
    int64_t curFrame = 0;  // the frame in cur

    int notifyMessage = 0;
    int notifyParam = 0;
    std::deque<PlatMusicEvent> events;
};

Player pl;

void ResetDecoding()
{
    pl.blockCount = pl.blockPos = 0;
    pl.primed = false;
    pl.frac = 0;
    pl.ended = false;
}

// Refills the block; false at the end of the stream or on a decoding error.
bool Refill()
{
    Stream& s = *pl.stream;
    // A read may decode no samples (a frame skipped, a format announced); a few in a row are
    // normal, endless ones are not.
    for (int tries = 0; tries < 64; tries++) {
        size_t done = 0;
        int r = mpg123_read(s.decoder.get(), reinterpret_cast<unsigned char*>(pl.block.data()),
                            pl.block.size() * sizeof(int16_t), &done);
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            if (mpg123_getformat(s.decoder.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
                channels < 1 || channels > 2)
                return false;
            s.rate = rate;
            s.channels = channels;
        }
        size_t samples = done / sizeof(int16_t);
        samples -= samples % size_t(s.channels);
        if (samples) {
            pl.blockCount = samples;
            pl.blockPos = 0;
            return true;
        }
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            return false;
    }
    return false;
}

bool NextFrame(int16_t* frame)
{
    if (pl.blockPos >= pl.blockCount && !Refill())
        return false;
    frame[0] = pl.block[pl.blockPos];
    frame[1] = pl.stream->channels == 2 ? pl.block[pl.blockPos + 1] : frame[0];
    pl.blockPos += size_t(pl.stream->channels);
    pl.position++;
    return true;
}

void ReachEnd()
{
    pl.ended = true;
    pl.events.push_back(PlatMusicEvent::Complete);
    if (pl.notifyMessage)
        Plat_PostWindowMessage(pl.notifyMessage, pl.notifyParam);
}

int16_t Clamp16(float v) { return int16_t(std::clamp(v, -32768.0f, 32767.0f)); }

// The tap: adds the music, resampled linearly to the device's rate, into its samples.
void Mix(int16_t* samples, int count, int channels, int rate, void*)
{
    std::lock_guard<std::mutex> hold(pl.lock);
    if (!pl.stream || pl.state != PlatMusicState::Running || pl.ended || rate <= 0)
        return;
    if (!pl.primed) {
        pl.curFrame = pl.position;
        if (!NextFrame(pl.cur)) {
            ReachEnd();
            return;
        }
        if (!NextFrame(pl.next))
            memcpy(pl.next, pl.cur, sizeof pl.next);
        pl.primed = true;
    }
    for (int f = 0; f < count / channels; f++) {
        while (pl.frac >= 0x10000) {
            memcpy(pl.cur, pl.next, sizeof pl.cur);
            pl.curFrame++;
            if (!NextFrame(pl.next)) {
                ReachEnd();
                return;
            }
            pl.frac -= 0x10000;
        }
        float w = float(pl.frac) / 0x10000;
        float left = pl.cur[0] + (pl.next[0] - pl.cur[0]) * w;
        float right = pl.cur[1] + (pl.next[1] - pl.cur[1]) * w;
        int16_t* out = samples + f * channels;
        if (channels == 2) {
            out[0] = Clamp16(out[0] + left * pl.gain);
            out[1] = Clamp16(out[1] + right * pl.gain);
        } else {
            out[0] = Clamp16(out[0] + (left + right) * 0.5f * pl.gain);
        }
        // The stream's rate may change at a new format; the step follows it.
        pl.frac += uint32_t((uint64_t(pl.stream->rate) << 16) / uint64_t(rate));
    }
}

std::unique_ptr<Stream> OpenStream(const char* path, PlatMusicOpen* result)
{
    auto s = std::make_unique<Stream>();
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *result = PlatMusicOpen::NoFile;
        return nullptr;
    }
    std::streamoff size = in.tellg();
    *result = PlatMusicOpen::NotMp3;
    if (size <= 0 || size > kMaxFileBytes)
        return nullptr;
    s->file.bytes.resize(size_t(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(s->file.bytes.data()), size))
        return nullptr;

    s->decoder.reset(mpg123_new(nullptr, nullptr));
    mpg123_handle* h = s->decoder.get();
    if (!h)
        return nullptr;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // 16-bit samples at the file's own rate, in its own channels; the mixing converts.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; i++)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    int encoding = 0;
    if (mpg123_replace_reader_handle(h, ReadMemory, SeekMemory, nullptr) != MPG123_OK ||
        mpg123_open_handle(h, &s->file) != MPG123_OK ||
        mpg123_getformat(h, &s->rate, &s->channels, &encoding) != MPG123_OK || s->rate <= 0 || s->channels < 1 ||
        s->channels > 2)
        return nullptr;
    *result = PlatMusicOpen::Ok;
    return s;
}

}  // namespace

bool PlatMusic_Init()
{
    if (pl.libraryUp)
        return true;
    if (mpg123_init() != MPG123_OK)
        return false;
    pl.libraryUp = true;
    PlatAudio_SetTap(Mix, nullptr);
    return true;
}

void PlatMusic_Shutdown()
{
    if (!pl.libraryUp)
        return;
    // After this no mixing runs any more.
    PlatAudio_SetTap(nullptr, nullptr);
    PlatMusic_Close();
    pl.libraryUp = false;
}

PlatMusicOpen PlatMusic_Open(const char* path)
{
    PlatMusic_Close();
    PlatAudioFormat device{};
    // Without a library or a device there is nothing to play on.
    if (!pl.libraryUp || !PlatAudio_DeviceFormat(&device) || device.bits != 16)
        return PlatMusicOpen::NoDevice;
    PlatMusicOpen result = PlatMusicOpen::NoFile;
    std::unique_ptr<Stream> s = OpenStream(path, &result);
    if (!s)
        return result;
    std::lock_guard<std::mutex> hold(pl.lock);
    pl.stream = std::move(s);
    pl.state = PlatMusicState::Stopped;
    pl.gain = 1;
    pl.position = 0;
    pl.events.clear();
    ResetDecoding();
    return PlatMusicOpen::Ok;
}

void PlatMusic_Close()
{
    std::unique_ptr<Stream> old;
    {
        std::lock_guard<std::mutex> hold(pl.lock);
        old = std::move(pl.stream);
        pl.state = PlatMusicState::Stopped;
        pl.events.clear();
        ResetDecoding();
    }
}

bool PlatMusic_IsOpen()
{
    std::lock_guard<std::mutex> hold(pl.lock);
    return pl.stream != nullptr;
}

namespace {
bool SetState(PlatMusicState state)
{
    std::lock_guard<std::mutex> hold(pl.lock);
    if (!pl.stream)
        return false;
    pl.state = state;
    return true;
}
}  // namespace

bool PlatMusic_Run() { return SetState(PlatMusicState::Running); }
bool PlatMusic_Pause() { return SetState(PlatMusicState::Paused); }
bool PlatMusic_Stop() { return SetState(PlatMusicState::Stopped); }

PlatMusicState PlatMusic_GetState()
{
    std::lock_guard<std::mutex> hold(pl.lock);
    return pl.state;
}

void PlatMusic_SetVolume(int hundredthsOfDecibel)
{
    float gain = hundredthsOfDecibel <= -10000 ? 0.0f
                                               : std::pow(10.0f, float(std::min(hundredthsOfDecibel, 0)) / 2000.0f);
    std::lock_guard<std::mutex> hold(pl.lock);
    pl.gain = gain;
}

bool PlatMusic_SetPosition(int64_t frame)
{
    std::lock_guard<std::mutex> hold(pl.lock);
    if (!pl.stream || frame < 0)
        return false;
    off_t at = mpg123_seek(pl.stream->decoder.get(), off_t(frame), SEEK_SET);
    if (at < 0)
        return false;
    ResetDecoding();
    pl.position = at;
    return true;
}

int64_t PlatMusic_GetPosition()
{
    std::lock_guard<std::mutex> hold(pl.lock);
    // The next frame played is cur, or one past it when the step has moved on.
    return pl.primed ? pl.curFrame + (pl.frac >> 16) : pl.position;
}

void PlatMusic_SetNotifyMessage(int message, int param)
{
    std::lock_guard<std::mutex> hold(pl.lock);
    pl.notifyMessage = message;
    pl.notifyParam = param;
}

bool PlatMusic_GetEvent(PlatMusicEvent* event)
{
    std::lock_guard<std::mutex> hold(pl.lock);
    if (pl.events.empty())
        return false;
    *event = pl.events.front();
    pl.events.pop_front();
    return true;
}
