// Placeholder: the client modules that are not built yet. Their entry points do nothing
// here, except that the message readers among them still read their fields so that the
// parser stays in step.
#pragma once
#include <cstdint>

#include "client/client.h"
#include "core/cvar.h"

// Client main-loop pacing (see SysHostEntry::waitMode).
int CL_WaitMode();

