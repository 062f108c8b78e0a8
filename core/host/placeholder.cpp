// Placeholder: the IP log is not built yet; its entry points do nothing.
#include "core/host/placeholder.h"
void IPLog_Init() {}
void IPLog_Save() {}
