// The music player: one MP3 file at a time, decoded with libmpg123 and mixed into the one
// sound device that platform/audio opens (through its tap), at that device's rate and
// channel count. A file is read into memory when it is opened, so the audio thread never
// waits for the disk. Without an open 16-bit device nothing can be played: opening fails.
// The end of the file is reported as an event, and as a window message when one is set.
#pragma once
#include <cstdint>

enum class PlatMusicOpen {
    Ok,
    NoFile,    // the file does not open for reading
    NotMp3,    // it holds no MPEG audio stream
    NoDevice,  // no 16-bit sound device is open
};

enum class PlatMusicState { Stopped, Paused, Running };

enum class PlatMusicEvent { None, Complete };

// The decoder library; false when it cannot be started.
bool PlatMusic_Init();
// Closes the open file and takes the player off the sound device.
void PlatMusic_Shutdown();

// Closes the open file, then opens this one, stopped at its start, at full volume.
PlatMusicOpen PlatMusic_Open(const char* path);
void PlatMusic_Close();
bool PlatMusic_IsOpen();

// State changes take effect at once; false without an open file.
bool PlatMusic_Run();
bool PlatMusic_Pause();
bool PlatMusic_Stop();
PlatMusicState PlatMusic_GetState();

// Hundredths of a decibel: 0 full, -10000 (or below) silent; above 0 is taken as 0.
void PlatMusic_SetVolume(int hundredthsOfDecibel);

// The position in sample frames of the file; the end may be passed only to read it.
bool PlatMusic_SetPosition(int64_t frame);
int64_t PlatMusic_GetPosition();

// When the end has been played: Complete is queued for PlatMusic_GetEvent and, with a
// message other than 0, Plat_PostWindowMessage(message, param) is posted.
void PlatMusic_SetNotifyMessage(int message, int param);
// Takes the next pending event without waiting; false when none is pending.
bool PlatMusic_GetEvent(PlatMusicEvent* event);
