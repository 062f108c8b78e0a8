// Host commands.
#include "core/cmd.h"
#include "core/host/host.h"
#include "core/version.h"

// Both names become usable at the console once this has run.
void Host_InitCommands()
{
    Cmd_AddCommand("quit", Host_Quit_f);
    Cmd_AddCommand("version", Host_Version_f);
}
