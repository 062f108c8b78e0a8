// Placeholder: the client modules that are not built yet. Their entry points do nothing
// here, except that the message readers among them still read their fields so that the
// parser stays in step.
#pragma once
#include "client/client.h"
#include "core/cvar.h"

void Menu_Init();
void Menu_Quit_f();
void Menu_Toggle_f();
void Menu_Keydown(int key, int character);
void S_Init();
void CDAudio_Init();
void Hud_Init();
void Input_Init();

void Input_JoystickButtons();
void S_Update(const float* origin, const float* forward, const float* right, const float* up);
void CDAudio_Update();

void S_Shutdown();
void Input_Shutdown();
// Forgets the mouse buttons and the movement gathered since the last frame.
void Input_ClearStates();
void CDAudio_Shutdown();

// Movie capture: whether one runs, and its fixed frame time.
bool Capture_IsActive();
double Capture_FrameTime();
void Capture_DemoEnded();

// Client main-loop pacing (see SysHostEntry::waitMode).
int CL_WaitMode();

// ---- sound ----
sfx_t* S_PrecacheSound(const char* name);
void S_TouchSound(const char* name);
void S_StartSound(int entity, int channel, sfx_t* sfx, const Vec3 origin, float volume, float attenuation);
void S_StopSound(int entity, int channel);
void S_StaticSound(sfx_t* sfx, const Vec3 origin, float volume, float attenuation);
void S_StopAllSounds(bool clear);
void S_LocalSound(const char* name);

// ---- music ----
void CDAudio_Play(int track, bool looping);
void CDAudio_Pause();
void CDAudio_Resume();
void CDAudio_Stop();

// ---- status bar ----
void Hud_Changed();

// ---- mouse and joystick movement ----
void Input_Move(MoveCommand* cmd);

// ---- the map download ----
int Web_Download(const char* url, const char* file, int totalTimeout, int connectTimeout,
                 int (*progress)(double fraction));
