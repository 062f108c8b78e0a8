// Placeholder: this subsystem is not built yet; its entry points do nothing.
#include "core/host/host.h"
void Host_Init(HostParameters*) {}
void Host_RunFrame(double) {}
void Host_Shutdown() {}
static int NoWait() { return 0; }
const SysHostEntry& Host_Entry() { static const SysHostEntry e{Host_Init, Host_RunFrame, Host_Shutdown, NoWait}; return e; }
