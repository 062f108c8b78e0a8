// Placeholder: the client modules that are not built yet. They do nothing; the readers of
// message fields read them and drop them.
#include "client/placeholder.h"

#include "core/common.h"
#include "core/console.h"

void CDAudio_Init() {}
void Input_Init() {}
void Input_JoystickButtons() {}
void CDAudio_Update() {}
void Input_Shutdown() {}
void Input_ClearStates() {}
void CDAudio_Shutdown() {}
void Input_AccumulateMouse() {}
int CL_WaitMode() { return 0; }

void CDAudio_Play(int, bool) {}
void CDAudio_Pause() {}
void CDAudio_Resume() {}
void CDAudio_Stop() {}
void CDAudio_BgmVolumeChanged() {}
int CDAudio_IsEnabled() { return -1; }
bool Input_DirectInputAcquired() { return false; }

void Input_Move(MoveCommand*) {}

