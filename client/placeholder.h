// Placeholder: the client modules that are not built yet. Their entry points do nothing
// here, except that the message readers among them still read their fields so that the
// parser stays in step.
#pragma once
#include <cstdio>

#include "client/client.h"
#include "core/cvar.h"

enum KeyDestination { key_game, key_console, key_message, key_menu };
extern KeyDestination key_dest;

void Key_Init();
void Menu_Init();
void Menu_Quit_f();
void S_Init();
void CDAudio_Init();
void Input_Init();

void Input_JoystickButtons();
void S_Update(const float* origin, const float* forward, const float* right, const float* up);
void CDAudio_Update();

void Key_SaveHistory();
void Key_WriteBindings(FILE* f);
void S_Shutdown();
void Input_Shutdown();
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

// ---- movement ----
void CL_InitInput();
void CL_BaseMove(MoveCommand* cmd);
void Input_Move(MoveCommand* cmd);
void CL_SendMoveMessage(MoveCommand* cmd);
void CL_SendMove();
// The attack button's state bits (1 held, 2 went down since the last read).
int CL_AttackButtonState();

// ---- demos ----
void CL_Record_f();
void CL_Stop_f();
void CL_PlayDemo_f();
void CL_TimeDemo_f();
int CL_ReadDemoMessage();
void CL_WriteDemoMessage();
void CL_FinishTimeDemo();

// ---- location names ----
void Loc_LoadLocations();

// ---- the map download ----
int Web_Download(const char* url, const char* file, int totalTimeout, int connectTimeout,
                 int (*progress)(double fraction));
