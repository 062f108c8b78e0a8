// Placeholder: the server subsystem is not built yet; its entry points do nothing.
#include "server/placeholder.h"

ServerState sv;
ServerStatic svs;
double pr_frametime;

void SV_Init() {}
void SV_ClearDatagram() {}
void SV_CheckForNewClients() {}
void SV_RunClients() {}
void SV_Physics() {}
void SV_SendClientMessages() {}
void SV_ShutdownConnections(bool) {}

// What the network layer reads of the server, from the interim records. Slots have no
// connection yet.
NetServerHooks net_serverHooks = {
    [] { return sv.active; },
    [] { return ""; },
    [] { return svs.maxclients; },
    [] { return svs.maxclientslimit; },
    [](int count) { svs.maxclients = count; },
    [](int) -> DVSocket* { return nullptr; },
    [](int slot) { return slot >= 0 && slot < svs.maxclients && svs.clients && svs.clients[slot].active; },
    [](const DVSocket*) { return false; },
};
