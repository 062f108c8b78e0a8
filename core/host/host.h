// The host: start-up, the frame, errors and shutdown.
#pragma once
#include "core/sys.h"

void Host_Init(HostParameters* parms);
void Host_RunFrame(double elapsed);
void Host_Shutdown();

// The entry points the system layer drives.
const SysHostEntry& Host_Entry();
