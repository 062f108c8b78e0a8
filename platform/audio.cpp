// Sound output on one SDL2 audio device, or on the memory device of the tests.
#include "platform/audio.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include <SDL.h>

namespace {

// Plays sound from one of two sources, a looping ring or a queue of wave blocks, through a single
// output device. Everything lives in the one state st: ClaimDevice lets only one source hold the
// device, and Pull copies from the running one, pads with silence and then runs the tap. With SDL,
// Pull runs on the audio thread, so what it reads is changed under the device's lock; on the
// memory device it runs inside PlatAudio_MemoryPlay. A source must be opened before it is fed, and
// closing it closes the device too.
struct Ring {
    bool exists;
    std::vector<uint8_t> bytes;
    PlatAudioFormat format;
    // Read position in bytes, below bytes.size() whenever the ring has memory; stopping leaves it
    // where it is.
    uint32_t cursor;
    bool playing;
    bool lost;
};

struct AudioState {
    bool memoryDevice;
    bool subsystem;           // SDL's audio subsystem started by us
    SDL_AudioDeviceID device; // 0: none
    bool memoryOpen;          // the memory device stands open
    PlatAudioFormat format;   // of the open device

    bool dsCreated;
    PlatCoopLevel coop;
    Ring primary;
    Ring secondary;
    Ring* playingRing;  // the ring the device reads, null when none plays

    bool waveOpen;
    std::deque<PlatWaveBlock*> queue;
    int32_t frontPlayed;  // bytes of the front block already played

    PlatAudioTap tap;
    void* tapUser;

    PlatAudioFaults faults;
    PlatAudioCounts counts;
};

AudioState st;

// Spends one unit of a fault counter: set to 2, it makes the next two calls return true and later
// ones false.
bool TakeFault(int PlatAudioFaults::*counter)
{
    if (st.faults.*counter <= 0)
        return false;
    --(st.faults.*counter);
    return true;
}

// Holds the device's lock, so that the audio thread never reads what is being changed.
struct DeviceLock {
    // Remembered so that the unlock reaches the same device that was locked; 0 (memory device or
    // none) takes no lock, as there is no audio thread then.
    SDL_AudioDeviceID held;
    DeviceLock() : held(st.device)
    {
        if (held)
            SDL_LockAudioDevice(held);
    }
    ~DeviceLock()
    {
        if (held)
            SDL_UnlockAudioDevice(held);
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
};

// Unsigned 8-bit samples rest at their middle value, signed 16-bit ones at 0.
uint8_t SilenceOf(const PlatAudioFormat& f) { return f.bits == 8 ? 0x80 : 0; }

// Fills out with what the device plays next. Runs with the device lock held.
void Pull(uint8_t* out, int bytes)
{
    int done = 0;
    // The test for empty bytes also keeps size from being 0 in the remainder below.
    if (Ring* r = st.playingRing; r && r->playing && !r->lost && !r->bytes.empty()) {
        uint32_t size = uint32_t(r->bytes.size());
        while (done < bytes) {
            // Copies up to the ring's end, then wraps. With size 1000, cursor 900 and 300 bytes
            // wanted, it takes 100, moves the cursor to 0, takes 200 and leaves the cursor at 200.
            uint32_t n = std::min<uint32_t>(size - r->cursor, uint32_t(bytes - done));
            memcpy(out + done, r->bytes.data() + r->cursor, n);
            done += int(n);
            r->cursor = (r->cursor + n) % size;
        }
    } else if (st.waveOpen) {
        while (done < bytes && !st.queue.empty()) {
            PlatWaveBlock* b = st.queue.front();
            // A request may span blocks: with 60 of 100 bytes played and 100 wanted, the front
            // block gives its last 40 and the next one 60.
            int n = std::min(b->length - st.frontPlayed, bytes - done);
            if (n > 0) {
                memcpy(out + done, b->data + st.frontPlayed, size_t(n));
                done += n;
                st.frontPlayed += n;
            }
            if (st.frontPlayed >= b->length) {
                // Done means that the last byte was copied to the device's buffer, not that it was
                // heard. The block is not touched after this, as its owner may reuse it.
                b->flags = (b->flags & ~PLATWAVE_QUEUED) | PLATWAVE_DONE;
                st.queue.pop_front();
                st.frontPlayed = 0;
            }
        }
    }
    // Reached with bytes left when no ring plays or the queue ran dry.
    if (done < bytes)
        memset(out + done, SilenceOf(st.format), size_t(bytes - done));
    // The tap comes last so that it adds onto finished samples, silence included.
    if (st.tap && st.format.bits == 16)
        st.tap(reinterpret_cast<int16_t*>(out), bytes / 2, st.format.channels, st.format.rate, st.tapUser);
}

// SDL holds the device's lock around its callback, which gives Pull the lock it expects.
void SDLCALL DeviceCallback(void*, Uint8* stream, int len) { Pull(stream, len); }

bool DeviceOpen() { return st.device || st.memoryOpen; }

void CloseDevice()
{
    // The close waits for the callback to end, so it must not be called with the device's lock
    // held, and it comes before the subsystem goes down.
    if (st.device) {
        SDL_CloseAudioDevice(st.device);
        st.device = 0;
    }
    st.memoryOpen = false;
    if (st.subsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        st.subsystem = false;
    }
}

bool StartSubsystem()
{
    // SDL counts subsystem starts, so the flag keeps them to one, matched by the one quit in
    // CloseDevice.
    if (st.memoryDevice || st.subsystem)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    st.subsystem = true;
    return true;
}

// Opens (or reopens for a new format) the one device; it plays silence until fed.
bool OpenDevice(const PlatAudioFormat& f)
{
    // An unchanged format keeps the running device, so starting a ring again causes no gap.
    if (DeviceOpen() && st.format.channels == f.channels && st.format.rate == f.rate && st.format.bits == f.bits)
        return true;
    // The old device goes first, so when a reopen fails no device is left open.
    if (st.device) {
        SDL_CloseAudioDevice(st.device);
        st.device = 0;
    }
    st.memoryOpen = false;
    if (f.channels < 1 || f.channels > 2 || f.rate <= 0 || (f.bits != 8 && f.bits != 16))
        return false;
    if (st.memoryDevice) {
        st.format = f;
        st.memoryOpen = true;
        return true;
    }
    if (!StartSubsystem())
        return false;
    SDL_AudioSpec want{};
    want.freq = f.rate;
    want.format = f.bits == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = Uint8(f.channels);
    // Sample frames per callback: at 22050 per second about 23 ms, or 2048 bytes in 16-bit stereo.
    want.samples = 512;
    want.callback = DeviceCallback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!id)
        return false;
    // Set before the device is unpaused, because Pull reads the format for its silence and for the
    // tap.
    st.format = f;
    st.device = id;
    // SDL opens devices paused; no callback comes until this.
    SDL_PauseAudioDevice(id, 0);
    return true;
}

Ring* RingOf(PlatRing r) { return r == PlatRing::Primary ? &st.primary : &st.secondary; }

Ring* ExistingRing(PlatRing r)
{
    Ring* ring = RingOf(r);
    return st.dsCreated && ring->exists ? ring : nullptr;
}

// Counts the call and answers from the faults, or InUse while the device is held.
PlatAudioResult ClaimDevice(int* calls, int PlatAudioFaults::*inUse, int PlatAudioFaults::*failures)
{
    // Counted first, so that refused attempts show up in the counts too. Faults are spent before
    // the real state is looked at.
    ++*calls;
    if (TakeFault(inUse))
        return PlatAudioResult::InUse;
    if (TakeFault(failures))
        return PlatAudioResult::Failed;
    // This is what keeps the ring buffers and the wave queue from being open together.
    if (st.dsCreated || st.waveOpen)
        return PlatAudioResult::InUse;
    return PlatAudioResult::Ok;
}

constexpr PlatAudioFormat kDefaultFormat{2, 22050, 16};
constexpr int kPrimaryBytes = 32768;

}  // namespace

// ---- ring buffers ----

bool PlatDS_Load() { return StartSubsystem(); }

PlatAudioResult PlatDS_Create()
{
    PlatAudioResult claim =
        ClaimDevice(&st.counts.dsCreates, &PlatAudioFaults::createInUse, &PlatAudioFaults::createFailures);
    if (claim != PlatAudioResult::Ok)
        return claim;
    // The default format is only a start; PlatDS_Play reopens the device when the ring's format
    // differs.
    if (!OpenDevice(kDefaultFormat))
        return PlatAudioResult::Failed;
    st.dsCreated = true;
    st.coop = PlatCoopLevel::Normal;
    return PlatAudioResult::Ok;
}

bool PlatDS_GetCaps(bool* emulated)
{
    if (!st.dsCreated)
        return false;
    *emulated = false;
    return true;
}

bool PlatDS_SetCooperativeLevel(PlatCoopLevel level)
{
    if (!st.dsCreated)
        return false;
    st.coop = level;
    return true;
}

bool PlatDS_CreatePrimary()
{
    if (!st.dsCreated)
        return false;
    DeviceLock hold;
    // A playingRing that already points here stays valid, but the ring starts out stopped, so Pull
    // gives silence until the next PlatDS_Play.
    st.primary = Ring{true, std::vector<uint8_t>(kPrimaryBytes), kDefaultFormat, 0, false, false};
    return true;
}

bool PlatDS_SetPrimaryFormat(const PlatAudioFormat& format)
{
    if (!ExistingRing(PlatRing::Primary))
        return false;
    DeviceLock hold;
    // Only stored: the ring keeps its size, and the device takes the format when the primary is
    // played at level WritePrimary. OpenDevice checks the values then.
    st.primary.format = format;
    return true;
}

bool PlatDS_CreateSecondary(const PlatAudioFormat& format, int bytes)
{
    if (!st.dsCreated || bytes <= 0 || format.channels < 1 || format.channels > 2 || format.rate <= 0 ||
        (format.bits != 8 && format.bits != 16))
        return false;
    DeviceLock hold;
    st.secondary = Ring{true, std::vector<uint8_t>(size_t(bytes)), format, 0, false, false};
    return true;
}

int PlatDS_RingBytes(PlatRing ring)
{
    Ring* r = ExistingRing(ring);
    return r ? int(r->bytes.size()) : -1;
}

bool PlatDS_Play(PlatRing ring)
{
    Ring* r = ExistingRing(ring);
    if (!r || r->lost)
        return false;
    if (ring == PlatRing::Primary && st.coop != PlatCoopLevel::WritePrimary) {
        // The primary only sets the format unless it is written to directly.
        DeviceLock hold;
        // The status reports playing, but playingRing is left alone, so the secondary goes on
        // sounding and this cursor stands still.
        r->playing = true;
        return true;
    }
    // Must come before the lock: it may close the device and open another, and the lock has to be
    // that of the new one.
    if (!OpenDevice(r->format))
        return false;
    DeviceLock hold;
    r->playing = true;
    // Playback goes on from the ring's old cursor. The ring started before loses the device,
    // though its own playing flag stays set.
    st.playingRing = r;
    return true;
}

void PlatDS_Stop(PlatRing ring)
{
    if (Ring* r = ExistingRing(ring)) {
        DeviceLock hold;
        // The device keeps running and plays silence; the cursor stays for the next PlatDS_Play.
        r->playing = false;
    }
}

bool PlatDS_GetPlayCursor(PlatRing ring, uint32_t* cursor)
{
    Ring* r = ExistingRing(ring);
    if (!r)
        return false;
    DeviceLock hold;
    *cursor = r->cursor;
    return true;
}

bool PlatDS_GetStatus(PlatRing ring, bool* playing, bool* lost)
{
    Ring* r = ExistingRing(ring);
    if (!r)
        return false;
    DeviceLock hold;
    *playing = r->playing;
    *lost = r->lost;
    return true;
}

bool PlatDS_Restore(PlatRing ring)
{
    Ring* r = ExistingRing(ring);
    if (!r)
        return false;
    DeviceLock hold;
    r->lost = false;
    return true;
}

PlatAudioResult PlatDS_Lock(PlatRing ring, void** data, int* bytes)
{
    Ring* r = ExistingRing(ring);
    if (!r)
        return PlatAudioResult::Failed;
    // An injected loss leaves the ring's lost flag alone, so PlatDS_GetStatus does not report it.
    if (TakeFault(&PlatAudioFaults::lockLost))
        return PlatAudioResult::Lost;
    if (TakeFault(&PlatAudioFaults::lockFailures))
        return PlatAudioResult::Failed;
    if (r->lost)
        return PlatAudioResult::Lost;
    // Stays locked after the return, and only when the result is Ok. The audio thread waits
    // meanwhile, so the caller should write quickly.
    if (st.device)
        SDL_LockAudioDevice(st.device);
    *data = r->bytes.data();
    *bytes = int(r->bytes.size());
    return PlatAudioResult::Ok;
}

void PlatDS_Unlock(PlatRing ring)
{
    // Call once for each PlatDS_Lock that returned Ok, while the ring still exists.
    if (ExistingRing(ring) && st.device)
        SDL_UnlockAudioDevice(st.device);
}

void PlatDS_ReleaseRing(PlatRing ring)
{
    Ring* r = RingOf(ring);
    DeviceLock hold;
    // Cleared under the lock before the memory goes, so Pull cannot reach a released ring.
    if (st.playingRing == r)
        st.playingRing = nullptr;
    *r = Ring{};
}

void PlatDS_Release()
{
    if (!st.dsCreated)
        return;
    // The rings go while the device is still open, each under its own short lock, and no lock is
    // held once CloseDevice runs.
    PlatDS_ReleaseRing(PlatRing::Primary);
    PlatDS_ReleaseRing(PlatRing::Secondary);
    st.dsCreated = false;
    CloseDevice();
}

// ---- wave blocks ----

PlatAudioResult PlatWave_Open(const PlatAudioFormat& format)
{
    PlatAudioResult claim =
        ClaimDevice(&st.counts.waveOpens, &PlatAudioFaults::waveOpenInUse, &PlatAudioFaults::waveOpenFailures);
    if (claim != PlatAudioResult::Ok)
        return claim;
    if (!OpenDevice(format)) {
        // OpenDevice may have started the subsystem before it failed; this stops it again.
        CloseDevice();
        return PlatAudioResult::Failed;
    }
    // The device is already calling Pull here, hence the lock around the queue.
    DeviceLock hold;
    st.waveOpen = true;
    st.queue.clear();
    st.frontPlayed = 0;
    return PlatAudioResult::Ok;
}

bool PlatWave_Prepare(PlatWaveBlock* block)
{
    if (!st.waveOpen || !block || !block->data || block->length <= 0)
        return false;
    // Overwrites all flags, the queued one included, so a block still in the queue must not be
    // prepared again.
    block->flags = PLATWAVE_PREPARED;
    return true;
}

void PlatWave_Unprepare(PlatWaveBlock* block)
{
    if (block)
        block->flags &= ~PLATWAVE_PREPARED;
}

bool PlatWave_Write(PlatWaveBlock* block)
{
    // Refusing a queued block keeps it from standing in the queue twice.
    if (!st.waveOpen || !block || !(block->flags & PLATWAVE_PREPARED) || (block->flags & PLATWAVE_QUEUED))
        return false;
    if (TakeFault(&PlatAudioFaults::writeFailures))
        return false;
    DeviceLock hold;
    // The prepared flag stays, so a block that is done can be written again directly. The block
    // and its data must live until it is done.
    block->flags = (block->flags & ~PLATWAVE_DONE) | PLATWAVE_QUEUED;
    st.queue.push_back(block);
    return true;
}

bool PlatWave_Done(const PlatWaveBlock* block)
{
    // Locked because the audio thread changes the flags as blocks finish.
    DeviceLock hold;
    return block && (block->flags & PLATWAVE_DONE);
}

void PlatWave_Reset()
{
    // Counts the resets made by PlatWave_Close as well.
    st.counts.waveResets++;
    DeviceLock hold;
    for (PlatWaveBlock* b : st.queue)
        b->flags = (b->flags & ~PLATWAVE_QUEUED) | PLATWAVE_DONE;
    st.queue.clear();
    st.frontPlayed = 0;
}

void PlatWave_Close()
{
    if (!st.waveOpen)
        return;
    PlatWave_Reset();
    st.waveOpen = false;
    CloseDevice();
}

// ---- the question, the tap, the tests ----

bool PlatAudio_AskRetry(const char* caption, const char* text)
{
    st.counts.questions++;
    if (TakeFault(&PlatAudioFaults::retryAnswers))
        return true;
    if (st.memoryDevice || !SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Retry"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
    };
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_WARNING;
    box.title = caption;
    box.message = text;
    box.numbuttons = 2;
    box.buttons = buttons;
    int pressed = 0;
    // Closing the box without a button, or a failure to show it, counts as Cancel.
    return SDL_ShowMessageBox(&box, &pressed) == 0 && pressed == 1;
}

void PlatAudio_SetTap(PlatAudioTap tap, void* user)
{
    // Function and user pointer change together under the lock; once this returns, the old tap is
    // no longer running.
    DeviceLock hold;
    st.tap = tap;
    st.tapUser = user;
}

bool PlatAudio_DeviceFormat(PlatAudioFormat* out)
{
    if (!DeviceOpen())
        return false;
    *out = st.format;
    return true;
}

void PlatAudio_UseMemoryDevice(bool on)
{
    // Both sources are closed while the old kind of device is still selected. The tap, the faults
    // and the counts survive the switch.
    PlatDS_Release();
    PlatWave_Close();
    st.memoryDevice = on;
}

int PlatAudio_MemoryPlay(uint8_t* out, int bytes)
{
    if (!st.memoryOpen || bytes <= 0)
        return 0;
    // No lock is needed: the memory device has no thread of its own.
    Pull(out, bytes);
    return bytes;
}

void PlatAudio_SetFaults(const PlatAudioFaults& faults) { st.faults = faults; }

PlatAudioCounts PlatAudio_Counts() { return st.counts; }
