// Placeholder: the client subsystem (client, interface, audio, input) is not built yet.
// These are the records and entry points the host needs; they do nothing.
#pragma once
#include <cstdio>
#include "core/cvar.h"

enum ClientConnState { ca_dedicated, ca_disconnected, ca_connected };

enum KeyDestination { key_game, key_console, key_message, key_menu };

struct ClientStatic {
    ClientConnState state;
    int signon;
    bool demoplayback;
    bool timedemo;
    int demonum;
};

struct ClientState {
    int movemessages;
    float vieworg[3], vforward[3], vright[3], vup[3];
};

extern ClientStatic cls;
extern ClientState cl;
extern KeyDestination key_dest;
extern ConsoleVariable cl_demospeed;
extern ConsoleVariable cl_demorewind;

void View_Init();
void Chase_Init();
void Key_Init();
void Menu_Init();
void Menu_Quit_f();
void S_Init();
void CDAudio_Init();
void Hud_Init();
void CL_Init();
void Input_Init();

void Input_JoystickButtons();
void CL_WriteToServer();
void CL_ReadFromServer();
void CL_SendMove();
void CL_DecayLights();
void CL_Disconnect();
void CL_StopPlayback();
void CL_NextDemo();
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

// Client main-loop pacing (see SysHostEntry::waitMode).
int CL_WaitMode();
