// Sound output on the platform's ring buffer device, with the wave block queue as the
// fallback. Both run at 11025 Hz, 16-bit stereo.
#include "client/audio/snd_out.h"

#include <cstdlib>
#include <cstring>

#include "client/audio/snd_dma.h"
#include "core/common.h"
#include "core/console.h"
#include "platform/audio.h"

// Opens an output device and describes its ring in sn, which the mixer reaches through shm.
// SNDDMA_Init tries DirectSound first and then the wave queue, and remembers which worked for
// later restarts. On DirectSound the ring belongs to the device and must be locked around each
// write. On the wave path it is ordinary memory cut into blocks, which SNDDMA_Submit hands to the
// device in turn. SNDDMA_FreeDevices undoes either set-up from any stage, guided by flags set as
// each resource is acquired.
DmaBuffer sn;
// Depth of nested S_BlockSound calls; counted only while the wave output runs.
int snd_blocked;

namespace {

constexpr PlatAudioFormat kFormat{2, 11025, 16};
// 32768 16-bit samples, or 16384 stereo pairs: about 1.5 seconds at 11025 Hz. The sample count
// must be a power of two because positions are wrapped with a mask.
constexpr int kSecondaryBytes = 65536;
// Must be a power of two for the block mask; 64 blocks of 1024 bytes give a ring as long as the
// secondary buffer.
constexpr int kWaveBlocks = 64;
constexpr int kWaveBlockMask = kWaveBlocks - 1;
constexpr int kWaveBlockBytes = 1024;
constexpr int kWaveRingBytes = kWaveBlocks * kWaveBlockBytes;
constexpr int kMaxLockRetries = 10000;

constexpr const char* kInUseCaption = "Sound not available";
constexpr const char* kInUseText =
    "The sound hardware is in use by another app.\n\n"
    "Select Retry to try to start sound again or Cancel to run Drevo with no sound.";

// SIS_NOTAVAIL means the user declined to retry, and unlike SIS_FAILURE it keeps SNDDMA_Init from
// trying the wave output.
enum { SIS_SUCCESS = 0, SIS_FAILURE = 1, SIS_NOTAVAIL = 2 };

bool dsLoaded;       // kept for later restarts
bool dsCreated;
bool primaryExists;
bool secondaryExists;
PlatRing mixRing = PlatRing::Secondary;
// Play cursor in bytes when the ring was started; SNDDMA_GetPosition measures from it.
uint32_t startPosition;

// Serves both as sn.buffer for the mixer and as the data of the wave blocks, so painted samples
// reach the device without a copy.
uint8_t* waveRing;
PlatWaveBlock* waveHeaders;
bool waveOpen;
// Running totals that are masked only when they index a header; their difference is the number of
// blocks queued.
int sentBlocks;
int completedBlocks;

bool dsoundRunning;
bool waveRunning;
bool useDirect;
bool useWave;
bool waveOnly;
bool firstStart = true;
// Shift from bytes to samples: 1 for 16 bits, 0 for 8 bits.
int sampleShift = 1;

void SetFormat()
{
    sn.channels = kFormat.channels;
    sn.samplebits = kFormat.bits;
    sn.speed = kFormat.rate;
    sampleShift = sn.samplebits / 8 - 1;
    shm = &sn;
}

// Any later failure of the ring buffer set-up: releases everything.
int FailDirect(const char* message)
{
    // Null when the caller has already reported the failure or has nothing to add.
    if (message)
        Con_SafePrintf("%s", message);
    SNDDMA_FreeDevices();
    return SIS_FAILURE;
}

// The description of a running device's ring.
void DescribeRing(int samples, uint8_t* buffer)
{
    sn.soundalive = 1;
    sn.splitbuffer = 0;
    // Counted in single samples, not stereo pairs.
    sn.samples = samples;
    sn.samplepos = 0;
    sn.submission_chunk = 1;
    sn.buffer = buffer;
    sampleShift = sn.samplebits / 8 - 1;
}

// The device is in use: the user may retry. False when they decline.
bool AskRetry() { return PlatAudio_AskRetry(kInUseCaption, kInUseText); }

}  // namespace

int SNDDMA_InitDirect()
{
    sn = DmaBuffer{};
    SetFormat();

    if (!dsLoaded) {
        if (!PlatDS_Load()) {
            Con_SafePrintf("Couldn't load dsound.dll\n");
            return SIS_FAILURE;
        }
        dsLoaded = true;
    }

    for (;;) {
        PlatAudioResult r = PlatDS_Create();
        if (r == PlatAudioResult::Ok)
            break;
        if (r != PlatAudioResult::InUse) {
            Con_SafePrintf("DirectSound create failed\n");
            return SIS_FAILURE;
        }
        // Declining must not lead on to the wave output, hence the separate result.
        if (!AskRetry()) {
            Con_SafePrintf("DirectSoundCreate failure hardware already in use\n");
            return SIS_NOTAVAIL;
        }
    }
    // From here on SNDDMA_FreeDevices has a device to release, so later failures go through
    // FailDirect.
    dsCreated = true;

    bool emulated = false;
    if (!PlatDS_GetCaps(&emulated))
        Con_SafePrintf("Couldn't get DS caps\n");
    // An emulated driver is turned down, which lets SNDDMA_Init fall back to the wave output.
    if (emulated)
        return FailDirect("No DirectSound driver installed\n");
    if (!PlatDS_SetCooperativeLevel(PlatCoopLevel::Exclusive))
        return FailDirect("Set coop level failed\n");

    bool primaryFormatSet = false;
    if (!COM_CheckParm("-snoforceformat") && PlatDS_CreatePrimary()) {
        primaryExists = true;
        primaryFormatSet = PlatDS_SetPrimaryFormat(kFormat);
        if (firstStart)
            Con_SafePrintf(primaryFormatSet ? "Set primary sound buffer format: yes\n"
                                            : "Set primary sound buffer format: no\n");
    }

    // The mixer may write straight into the primary buffer only if it accepted kFormat, since the
    // samples are laid out for that format.
    if (primaryFormatSet && COM_CheckParm("-primarysound")) {
        if (!PlatDS_SetCooperativeLevel(PlatCoopLevel::WritePrimary))
            return FailDirect("Set coop level failed\n");
        if (PlatDS_RingBytes(PlatRing::Primary) < 0) {
            Con_Printf("DS:GetCaps failed\n");
            return FailDirect(nullptr);
        }
        mixRing = PlatRing::Primary;
        if (firstStart)
            Con_SafePrintf("Using primary sound buffer\n");
    } else {
        if (!PlatDS_CreateSecondary(kFormat, kSecondaryBytes))
            return FailDirect("DS:CreateSoundBuffer Failed");
        secondaryExists = true;
        sn.channels = kFormat.channels;
        sn.samplebits = kFormat.bits;
        sn.speed = kFormat.rate;
        if (PlatDS_RingBytes(PlatRing::Secondary) < 0)
            return FailDirect("DS:GetCaps failed\n");
        mixRing = PlatRing::Secondary;
        if (firstStart)
            Con_SafePrintf("Using secondary sound buffer\n");
    }

    if (!PlatDS_Play(mixRing))
        return FailDirect(nullptr);
    if (firstStart)
        Con_SafePrintf("   %d channel(s)\n   %d bits/sample\n   %d bytes/sec\n", sn.channels, sn.samplebits,
                       sn.speed);

    int ringBytes = PlatDS_RingBytes(mixRing);
    // Set before set-up is complete; if the lock fails, FailDirect clears it again through
    // SNDDMA_FreeDevices.
    dsoundRunning = true;  // the lock below goes through the mixing ring
    void* data = nullptr;
    int bytes = 0;
    if (!SNDDMA_LockRing("SNDDMA_InitDirect", &data, &bytes))
        return FailDirect(nullptr);
    // The ring may hold leftover data, which would be heard until the mixer paints over it. Zero
    // is silence for 16-bit samples.
    memset(data, 0, size_t(bytes));
    SNDDMA_UnlockRing();

    // The cursor is read while the ring is stopped, so that positions count from the point where
    // playing resumes.
    PlatDS_Stop(mixRing);
    PlatDS_GetPlayCursor(mixRing, &startPosition);
    PlatDS_Play(mixRing);

    // The buffer pointer stays null because this ring can only be reached by locking: 65536 bytes
    // / 2 = 32768 samples.
    DescribeRing(ringBytes / (sn.samplebits / 8), nullptr);
    return SIS_SUCCESS;
}

int SNDDMA_InitWave()
{
    // Both counts restart together, since blocks of an earlier device would otherwise seem to be
    // queued still.
    sentBlocks = completedBlocks = 0;
    SetFormat();

    for (;;) {
        PlatAudioResult r = PlatWave_Open(kFormat);
        if (r == PlatAudioResult::Ok)
            break;
        if (r != PlatAudioResult::InUse) {
            Con_SafePrintf("waveOutOpen failed\n");
            return 0;
        }
        if (!AskRetry()) {
            Con_SafePrintf("waveOutOpen failure;\n  hardware already in use\n");
            return 0;
        }
    }
    // Set before the allocations so that their failure paths also close the device.
    waveOpen = true;

    // Zeroed memory is silence in 16-bit samples, so blocks sent before anything is painted are
    // quiet.
    waveRing = static_cast<uint8_t*>(calloc(1, kWaveRingBytes));
    if (!waveRing) {
        Con_SafePrintf("Sound: Out of memory.\n");
        SNDDMA_FreeDevices();
        return 0;
    }
    waveHeaders = static_cast<PlatWaveBlock*>(calloc(kWaveBlocks, sizeof(PlatWaveBlock)));
    if (!waveHeaders) {
        Con_SafePrintf("Sound: Failed to Alloc header.\n");
        SNDDMA_FreeDevices();
        return 0;
    }
    // Header i covers bytes i x 1024 up to the next block, so sending the headers in order plays
    // the ring from start to end.
    for (int i = 0; i < kWaveBlocks; i++) {
        waveHeaders[i].data = waveRing + i * kWaveBlockBytes;
        waveHeaders[i].length = kWaveBlockBytes;
        if (!PlatWave_Prepare(&waveHeaders[i])) {
            Con_SafePrintf("Sound: failed to prepare wave headers\n");
            SNDDMA_FreeDevices();
            return 0;
        }
    }

    DescribeRing(kWaveRingBytes / (sn.samplebits / 8), waveRing);
    waveRunning = true;
    return 1;
}

int SNDDMA_Init()
{
    if (COM_CheckParm("-wavonly"))
        waveOnly = true;
    dsoundRunning = waveRunning = false;
    int stat = SIS_FAILURE;

    // The first start tries both outputs; a restart repeats only the one that worked last time.
    if (!waveOnly && (firstStart || useDirect)) {
        stat = SNDDMA_InitDirect();
        if (stat == SIS_SUCCESS) {
            useDirect = true;
            if (firstStart)
                Con_SafePrintf("DirectSound initialized\n");
        } else {
            useDirect = false;
            Con_SafePrintf("DirectSound failed to init\n");
        }
    }

    if (!dsoundRunning && stat != SIS_NOTAVAIL && (firstStart || useWave)) {
        useWave = SNDDMA_InitWave() != 0;
        if (useWave) {
            if (firstStart)
                Con_SafePrintf("Wave sound initialized\n");
        } else {
            Con_SafePrintf("Wave sound failed to init\n");
        }
    }

    firstStart = false;
    return dsoundRunning || waveRunning;
}

// Makes the next SNDDMA_Init behave as a first start, trying both outputs and printing its
// messages again.
void SNDDMA_ForgetChoice()
{
    useDirect = useWave = waveOnly = false;
    firstStart = true;
}

// Returns the position in single samples within the ring. The wave path counts blocks sent rather
// than played: 3 blocks are 3072 bytes, or 1536 samples.
int SNDDMA_GetPosition()
{
    uint32_t s = 0;
    if (dsoundRunning) {
        uint32_t cursor = 0;
        PlatDS_GetPlayCursor(mixRing, &cursor);
        // The unsigned difference may wrap when the cursor is behind the start, and the mask
        // corrects it: start 1000 and cursor 600 in a 65536-byte ring give sample 32568.
        s = cursor - startPosition;
    } else if (waveRunning) {
        s = uint32_t(sentBlocks) * kWaveBlockBytes;
    }
    s >>= sampleShift;
    if (sn.samples > 0)
        s &= uint32_t(sn.samples - 1);
    return int(s);
}

void SNDDMA_Submit()
{
    if (!waveRunning)
        return;
    // Retires finished blocks in the order they were sent, stopping at the first one still
    // playing.
    for (;;) {
        if (completedBlocks == sentBlocks) {
            // Before the first block is sent nothing can have overrun.
            if (sentBlocks)
                Con_DevPrintf("Sound overrun\n");
            break;
        }
        if (!PlatWave_Done(&waveHeaders[completedBlocks & kWaveBlockMask]))
            break;
        completedBlocks++;
    }
    // Keeps 8 blocks queued at 16 bits, since 7 >> 1 is 3 but 8 >> 1 is 4. That is 8192 bytes, or
    // about 0.19 seconds of sound.
    while (((sentBlocks - completedBlocks) >> sampleShift) < 4) {
        PlatWaveBlock* h = &waveHeaders[sentBlocks & kWaveBlockMask];
        sentBlocks++;
        if (!PlatWave_Write(h)) {
            Con_SafePrintf("Failed to write block to device\n");
            // Frees the headers as well, so the loop must not go on.
            SNDDMA_FreeDevices();
            return;
        }
    }
}

// Each step depends on its own flag or pointer, so this works after a partial set-up and does
// nothing when repeated. Rings are released before the device that owns them.
void SNDDMA_FreeDevices()
{
    if (secondaryExists) {
        PlatDS_Stop(PlatRing::Secondary);
        PlatDS_ReleaseRing(PlatRing::Secondary);
    }
    if (primaryExists)
        PlatDS_ReleaseRing(PlatRing::Primary);
    if (dsCreated) {
        PlatDS_SetCooperativeLevel(PlatCoopLevel::Normal);
        PlatDS_Release();
    }
    if (waveOpen) {
        // The reset takes back blocks still queued; a wave header cannot be unprepared, nor its
        // memory freed, while the device holds it.
        PlatWave_Reset();
        if (waveHeaders)
            for (int i = 0; i < kWaveBlocks; i++)
                PlatWave_Unprepare(&waveHeaders[i]);
        PlatWave_Close();
    }
    free(waveHeaders);
    free(waveRing);
    waveHeaders = nullptr;
    waveRing = nullptr;
    // The ring the output description pointed at is gone.
    sn.buffer = nullptr;
    dsCreated = primaryExists = secondaryExists = waveOpen = false;
    dsoundRunning = waveRunning = false;
}

void SNDDMA_Shutdown() { SNDDMA_FreeDevices(); }

bool SNDDMA_UsesLockedRing() { return dsoundRunning; }

// On true the caller owes one SNDDMA_UnlockRing; on false *data is null and nothing is locked.
// Only a lost buffer is retried, and the 10001st loss in a row gives up.
bool SNDDMA_LockRing(const char* caller, void** data, int* bytes)
{
    for (int reps = 0;;) {
        PlatAudioResult r = PlatDS_Lock(mixRing, data, bytes);
        if (r == PlatAudioResult::Ok)
            return true;
        *data = nullptr;
        if (r != PlatAudioResult::Lost) {
            Con_SafePrintf("%s: DS::Lock Sound Buffer Failed\n", caller);
            return false;
        }
        if (++reps > kMaxLockRetries) {
            Con_SafePrintf("%s: DS: couldn't restore buffer\n", caller);
            return false;
        }
    }
}

void SNDDMA_UnlockRing() { PlatDS_Unlock(mixRing); }

void SNDDMA_KeepPlaying()
{
    if (!dsoundRunning)
        return;
    bool playing = false, lost = false;
    if (!PlatDS_GetStatus(mixRing, &playing, &lost))
        Con_Printf("Couldn't get sound buffer status\n");
    // Restoring comes first, as a lost buffer cannot be played.
    if (lost)
        PlatDS_Restore(mixRing);
    if (!playing)
        PlatDS_Play(mixRing);
}

// Fills the ring with silence. Does nothing until sound has started and there is either a memory
// ring or a running device to lock.
void S_ClearBuffer()
{
    if (!snd_started || !shm || (!shm->buffer && !dsoundRunning))
        return;
    // 8-bit output is unsigned, so its silence is the midpoint 0x80.
    int fill = shm->samplebits == 8 ? 0x80 : 0;
    int64_t length = int64_t(shm->samples) * shm->samplebits / 8;
    if (shm->buffer) {
        memset(shm->buffer, fill, size_t(length));
        return;
    }
    void* data = nullptr;
    int bytes = 0;
    if (!SNDDMA_LockRing("S_ClearBuffer", &data, &bytes)) {
        // Unlike a failed lock in the mixer, this shuts sound down without starting it again.
        S_Shutdown();
        return;
    }
    // The device may lock fewer bytes than the ring's stated length, so the smaller size is
    // cleared.
    memset(data, fill, size_t(length < bytes ? length : bytes));
    SNDDMA_UnlockRing();
}

void S_BlockSound()
{
    if (!waveRunning)
        return;
    // Only the outermost call resets the device, which drops the queued blocks; nested calls just
    // add to the count.
    if (++snd_blocked == 1)
        PlatWave_Reset();
}

// Each call must match an earlier S_BlockSound, because the count has no lower limit. Nothing is
// restarted here; blocks flow again with the next SNDDMA_Submit.
void S_UnblockSound()
{
    if (!waveRunning)
        return;
    --snd_blocked;
}
