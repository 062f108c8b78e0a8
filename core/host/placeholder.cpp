// Placeholder: nothing is waiting here now; the IP log lives in core/iplog.
#include "core/host/placeholder.h"
