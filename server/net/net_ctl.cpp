// The datagram control protocol: connect requests and replies, server queries, remote
// console, bans and the LAN search. Not built yet: no connection is made or accepted over
// datagrams, and a search finds nothing on the LAN.
#include "server/net/net_dgrm.h"

void Datagram_InitControl()
{
    // ban, test, test2 and rcon are registered here
}

void Datagram_SearchForHosts(bool) {}

DVSocket* Datagram_Connect(const char*) { return nullptr; }

DVSocket* Datagram_CheckNewConnections() { return nullptr; }
