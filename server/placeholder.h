// Placeholder: the server subsystem (network, VM, server) is not built yet.
// These are the records and entry points the host needs; they do nothing.
#pragma once
#include <cstdint>

#include "server/net/net.h"

struct ClientSlot {
    bool active;
    bool spawned;
    char name[32];
    int frags;
};

struct ServerState {
    bool active;
    bool paused;
    double time;
};

struct ServerStatic {
    int maxclients;
    int maxclientslimit;
    ClientSlot* clients;
};

extern ServerState sv;
extern ServerStatic svs;
extern double pr_frametime;  // the VM global frametime

void PR_Init();
void SV_Init();
void SV_ClearDatagram();
void SV_CheckForNewClients();
void SV_RunClients();
void SV_Physics();
void SV_SendClientMessages();
// Everything Host_ShutdownServer does with connections: flush reliable data, tell every
// client, drop the slots.
void SV_ShutdownConnections(bool crash);
