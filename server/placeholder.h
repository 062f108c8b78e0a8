// What the host and the VM include for the server: the real records and entry points,
// and the few that the modules still being built will replace.
#pragma once
#include "server/net/net.h"
#include "server/sv/send.h"
#include "server/sv/server.h"

extern double pr_frametime;  // the VM global frametime

void PR_Init();
// Physics (server/sv/phys).
void SV_Physics();
