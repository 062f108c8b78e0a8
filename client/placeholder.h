// Placeholder: the client modules that are not built yet. Their entry points do nothing
// here, except that the message readers among them still read their fields so that the
// parser stays in step.
#pragma once
#include <cstdint>

#include "client/client.h"
#include "core/cvar.h"

void CDAudio_Init();
void Input_Init();

void Input_JoystickButtons();
void CDAudio_Update();

void Input_Shutdown();
// Forgets the mouse buttons and the movement gathered since the last frame.
void Input_ClearStates();
void CDAudio_Shutdown();

// Mouse motion gathered during long drawing (called by the sound code).
void Input_AccumulateMouse();

// Client main-loop pacing (see SysHostEntry::waitMode).
int CL_WaitMode();

// ---- music ----
void CDAudio_Play(int track, bool looping);
void CDAudio_Pause();
void CDAudio_Resume();
void CDAudio_Stop();
void CDAudio_BgmVolumeChanged();  // bgmvolume's change callback
int CDAudio_IsEnabled();  // -1 not initialised, 1 enabled, 0 disabled

// Whether DirectInput holds the mouse.
bool Input_DirectInputAcquired();

// ---- mouse and joystick movement ----
void Input_Move(MoveCommand* cmd);

