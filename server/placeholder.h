// What the host includes for the server: the real records and entry points.
#pragma once
#include "server/net/net.h"
#include "server/sv/send.h"
#include "server/sv/server.h"
#include "server/vm/progs.h"

void SV_Physics();  // server/sv/phys.h
