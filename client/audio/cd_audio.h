// The CD front end: CD-track requests from the server, the "cd" and "mp3" commands,
// cd_enabled and bgmvolume, all played as MP3 files (client/audio/cd_mp3.h). Music plays
// only while the sound system is started, mixed into its device; with no device open
// (-nosound, -simsound, a device that failed) it stays silent.
#pragma once
#include "core/cvar.h"

extern ConsoleVariable cd_enabled;

// 0 when the music layer started, else -1 (dedicated server, -nocdaudio, no decoder).
int CDAudio_Init();
void CDAudio_Shutdown();
// A CD track: n plays "track%02i" of n - 1, so track 1 plays nothing.
void CDAudio_Play(int track, bool looping);
void CDAudio_Stop();
void CDAudio_Pause();
void CDAudio_Resume();
void CDAudio_Update();
void CDAudio_BgmVolumeChanged();  // bgmvolume's change callback
// The window procedure's handler of MP3_NOTIFY_MESSAGE; returns 0.
int CDAudio_MessageHandler();
// -1 when the music layer is not initialised, else 1 enabled and 0 disabled.
int CDAudio_IsEnabled();
