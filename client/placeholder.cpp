// Placeholder: the client modules that are not built yet. They do nothing; the readers of
// message fields read them and drop them.
#include "client/placeholder.h"

#include "core/common.h"
#include "core/console.h"

void Menu_Init() {}
void Menu_Quit_f() {}
void Menu_Toggle_f() {}
void Menu_Keydown(int, int) {}
void Input_Init() {}
void Input_JoystickButtons() {}
void Input_Shutdown() {}
void Input_ClearStates() {}
void Input_AccumulateMouse() {}
int CL_WaitMode() { return 0; }

void Input_Move(MoveCommand*) {}

