// Placeholder: the client modules that are not built yet. They do nothing; the readers of
// message fields read them and drop them.
#include "client/placeholder.h"

#include "core/common.h"
#include "core/console.h"

void Menu_Init() {}
void Menu_Quit_f() {}
void Menu_Toggle_f() {}
void Menu_Keydown(int, int) {}
void Menu_Draw() {}
int CL_WaitMode() { return 0; }

