// Placeholder: the parts of the client subsystem that are not built yet (view, chase
// camera, keys, menus, status bar, music, input, capture, movement, temporary
// entities, entity relinking, demos, location names, the map download). Their entry
// points do nothing here, except that the message readers among them still read their
// fields so that the parser stays in step. The client state, connection and parser are
// real (client/client.h).
#pragma once
#include <cstdint>
#include <cstdio>

#include "client/client.h"
#include "core/cvar.h"

enum KeyDestination { key_game, key_console, key_message, key_menu };
extern KeyDestination key_dest;

void View_Init();
void Chase_Init();
void Key_Init();
void Menu_Init();
void Menu_Quit_f();
void CDAudio_Init();
void Hud_Init();
void Input_Init();

void Input_JoystickButtons();
void CDAudio_Update();

void Key_SaveHistory();
void Key_WriteBindings(FILE* f);
void Input_Shutdown();
void CDAudio_Shutdown();

// Movie capture: whether one runs, and its fixed frame time.
bool Capture_IsActive();
double Capture_FrameTime();
void Capture_DemoEnded();
// The mixer hands it every block of 16-bit stereo samples (frames pairs) it writes.
void Capture_AddAudio(const int16_t* samples, int frames);
// While a capture runs it advances the sound time itself and returns 1.
int Capture_AdvanceSoundTime();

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

// ---- status bar, view ----
void Hud_Changed();
void View_ParseDamage();  // reads svc_damage's fields

// ---- entities, temporary entities, lights ----
void CL_InitTEnts();
void CL_ParseTEnt();  // reads svc_temp_entity's fields
void CL_UpdateTEnts();
void CL_RelinkEntities();
void CL_DecayLights();

// ---- movement ----
void CL_InitInput();
void CL_BaseMove(MoveCommand* cmd);
void Input_Move(MoveCommand* cmd);
void CL_SendMoveMessage(MoveCommand* cmd);
void CL_SendMove();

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
