// Sound output: opens the device (a looping ring buffer, or else a queue of 1 KB wave
// blocks), describes its ring to the mixer, reports the play position, feeds the wave
// queue, clears the ring, and blocks sound while the window is inactive.
#pragma once
#include <cstdint>

struct DmaBuffer;

// The only output description of both devices.
extern DmaBuffer sn;
// Above 0 while the window is inactive (wave output only): no updates, no mixing.
extern int snd_blocked;

int SNDDMA_Init();
// Forgets which device the first start chose, so that the next SNDDMA_Init chooses anew
// and speaks as a first start: for a sound system started from scratch (S_Init).
void SNDDMA_ForgetChoice();
// 0 success, 1 failure, 2 not available (the user declined to retry).
int SNDDMA_InitDirect();
int SNDDMA_InitWave();
int SNDDMA_GetPosition();
void SNDDMA_Submit();
void SNDDMA_Shutdown();
void SNDDMA_FreeDevices();
void S_ClearBuffer();
void S_BlockSound();
void S_UnblockSound();

// Whether the mixer reaches the ring only by locking it (the ring buffer device).
bool SNDDMA_UsesLockedRing();
// Locks the whole ring, retrying a lost buffer; on failure prints the caller's message
// and returns false.
bool SNDDMA_LockRing(const char* caller, void** data, int* bytes);
void SNDDMA_UnlockRing();
// Before mixing: a lost ring is restored, a stopped one started again.
void SNDDMA_KeepPlaying();
