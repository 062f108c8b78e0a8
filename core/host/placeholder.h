// Placeholder: nothing is waiting here now; the IP log lives in core/iplog.
#pragma once
#include "core/iplog.h"
