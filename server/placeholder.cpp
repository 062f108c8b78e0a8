// Placeholder: the server subsystem is not built yet; its entry points do nothing.
#include "server/placeholder.h"

ServerState sv;
ServerStatic svs;
int net_hostport = 26000;
double pr_frametime;

void NET_Init() {}
void NET_Poll() {}
void NET_Shutdown() {}
void SV_Init() {}
void SV_ClearDatagram() {}
void SV_CheckForNewClients() {}
void SV_RunClients() {}
void SV_Physics() {}
void SV_SendClientMessages() {}
void SV_ShutdownConnections(bool) {}
