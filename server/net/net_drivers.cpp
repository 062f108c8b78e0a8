// The driver tables, in the order the network layer asks them.
#include "server/net/net.h"
#include "server/net/net_dgrm.h"
#include "server/net/net_ipx.h"
#include "server/net/net_loop.h"
#include "server/net/net_udp.h"

// An entry's index is its driver number, and net_main.cpp gives 0 a special meaning: that driver
// is never timed out and is asked for new connections even when the server is not listening. The
// loopback driver must therefore stay first. NET_Init fills in the initialized and controlSock
// members at start-up.
NetDriver net_drivers[MAX_NET_DRIVERS] = {
    {"Loopback", 0, Loop_Init, Loop_Listen, Loop_SearchForHosts, Loop_Connect, Loop_CheckNewConnections,
     Loop_GetMessage, Loop_SendMessage, Loop_SendUnreliableMessage, Loop_CanSendMessage,
     Loop_CanSendUnreliableMessage, Loop_Close, Loop_Shutdown, 0},
    {"Datagram", 0, Datagram_Init, Datagram_Listen, Datagram_SearchForHosts, Datagram_Connect,
     Datagram_CheckNewConnections, Datagram_GetMessage, Datagram_SendMessage, Datagram_SendUnreliableMessage,
     Datagram_CanSendMessage, Datagram_CanSendUnreliableMessage, Datagram_Close, Datagram_Shutdown, 0},
};
// NET_Init lowers this to 1 for -playback, so loops must use it, not the array size.
int net_numdrivers = MAX_NET_DRIVERS;

// The functions are matched by position, so their order must follow the members of LanDriver.
LanDriver net_landrivers[MAX_LAN_DRIVERS] = {
    {"Winsock TCPIP", 0, 0, WINS_Init, WINS_Shutdown, WINS_Listen, WINS_OpenSocket, WINS_CloseSocket, WINS_Connect,
     WINS_CheckNewConnections, WINS_Read, WINS_Write, WINS_Broadcast, WINS_AddrToString, WINS_StringToAddr,
     WINS_GetSocketAddr, WINS_GetNameFromAddr, WINS_GetAddrFromName, WINS_AddrCompare, WINS_GetSocketPort,
     WINS_SetSocketPort},
    {"Winsock IPX", 0, 0, WIPX_Init, WIPX_Shutdown, WIPX_Listen, WIPX_OpenSocket, WIPX_CloseSocket, WIPX_Connect,
     WIPX_CheckNewConnections, WIPX_Read, WIPX_Write, WIPX_Broadcast, WIPX_AddrToString, WIPX_StringToAddr,
     WIPX_GetSocketAddr, WIPX_GetNameFromAddr, WIPX_GetAddrFromName, WIPX_AddrCompare, WIPX_GetSocketPort,
     WIPX_SetSocketPort},
};
int net_numlandrivers = MAX_LAN_DRIVERS;
