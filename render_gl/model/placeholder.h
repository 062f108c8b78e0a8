// The host includes this for Mod_Init and Mod_ResetAll.
#pragma once
#include "render_gl/model/model.h"
