// Placeholder: the client subsystem is not built yet; its entry points do nothing.
#include "client/placeholder.h"

ClientStatic cls{ca_disconnected, 0, false, false, -1};
ClientState cl;
KeyDestination key_dest = key_game;
ConsoleVariable cl_demospeed{"cl_demospeed", "1"};
ConsoleVariable cl_demorewind{"cl_demorewind", "0"};

void View_Init() {}
void Chase_Init() {}
void Key_Init() {}
void Menu_Init() {}
void Menu_Quit_f() {}
void S_Init() {}
void CDAudio_Init() {}
void Hud_Init() {}
void CL_Init() {}
void Input_Init() {}
void Input_JoystickButtons() {}
void CL_WriteToServer() {}
void CL_ReadFromServer() {}
void CL_SendMove() {}
void CL_DecayLights() {}
void CL_Disconnect() {}
void CL_StopPlayback() {}
void CL_NextDemo() {}
void S_Update(const float*, const float*, const float*, const float*) {}
void CDAudio_Update() {}
void Key_SaveHistory() {}
void Key_WriteBindings(FILE*) {}
void S_Shutdown() {}
void Input_Shutdown() {}
void CDAudio_Shutdown() {}
bool Capture_IsActive() { return false; }
double Capture_FrameTime() { return 0; }
int CL_WaitMode() { return 0; }
