// Placeholder: the client modules that are not built yet. They do nothing; the readers of
// message fields read them and drop them.
#include "client/placeholder.h"

#include "core/common.h"
#include "core/console.h"

void Menu_Init() {}
void Menu_Quit_f() {}
void Menu_Toggle_f() {}
void Menu_Keydown(int, int) {}
void S_Init() {}
void CDAudio_Init() {}
void Hud_Init() {}
void Input_Init() {}
void Input_JoystickButtons() {}
void S_Update(const float*, const float*, const float*, const float*) {}
void CDAudio_Update() {}
void S_Shutdown() {}
void Input_Shutdown() {}
void Input_ClearStates() {}
void CDAudio_Shutdown() {}
bool Capture_IsActive() { return false; }
double Capture_FrameTime() { return 0; }
void Capture_DemoEnded() {}
int CL_WaitMode() { return 0; }

sfx_t* S_PrecacheSound(const char*) { return nullptr; }
void S_TouchSound(const char*) {}
void S_StartSound(int, int, sfx_t*, const Vec3, float, float) {}
void S_StopSound(int, int) {}
void S_StaticSound(sfx_t*, const Vec3, float, float) {}
void S_StopAllSounds(bool) {}
void S_LocalSound(const char*) {}

void CDAudio_Play(int, bool) {}
void CDAudio_Pause() {}
void CDAudio_Resume() {}
void CDAudio_Stop() {}

void Hud_Changed() {}

void Input_Move(MoveCommand*) {}

int Web_Download(const char*, const char*, int, int, int (*)(double)) { return 0; }
