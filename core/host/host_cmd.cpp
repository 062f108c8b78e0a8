// Host commands.
#include "core/cmd.h"
#include "core/host/host.h"

void Host_InitCommands()
{
    Cmd_AddCommand("quit", Host_Quit_f);
}
