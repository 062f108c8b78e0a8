// Placeholder: the client modules that are not built yet. They do nothing; the readers of
// message fields read them and drop them.
#include "client/placeholder.h"

#include "core/common.h"
#include "core/console.h"

void Menu_Init() {}
void Menu_Quit_f() {}
void Menu_Toggle_f() {}
void Menu_Keydown(int, int) {}
void CDAudio_Init() {}
void CDAudio_Update() {}
void CDAudio_Shutdown() {}
int CL_WaitMode() { return 0; }

void CDAudio_Play(int, bool) {}
void CDAudio_Pause() {}
void CDAudio_Resume() {}
void CDAudio_Stop() {}
void CDAudio_BgmVolumeChanged() {}

