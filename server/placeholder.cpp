// Interim definitions of what the modules still being built will replace.
#include "server/placeholder.h"

double pr_frametime;

