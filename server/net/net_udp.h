// LAN driver 0, "Winsock TCPIP": non-blocking UDP sockets over IPv4. It chooses the
// machine's own address (or takes -ip), names the host after the machine, keeps the
// control socket, the accept socket while listening and at most one broadcast socket.
//
// An IPv4 NetAddress: family 2, the port (2 bytes, network order), the address (4 bytes,
// network order), 8 zero bytes. Inside the engine an address is a host-order value:
// a.b.c.d is a << 24 | b << 16 | c << 8 | d.
#pragma once
#include <cstdint>

#include "server/net/net.h"

uint32_t WINS_AddressIP(const NetAddress* addr);
void WINS_MakeAddress(NetAddress* addr, uint32_t ip, int port);
// A strict dotted quad ("a.b.c.d", each 0..255); false for anything else.
bool WINS_ParseDottedQuad(const char* text, uint32_t* ip);

// Start-ups of the socket library, shared with the IPX driver.
extern int net_winsockStartups;
// -vornax: the trusted proxy address, 0 when none.
extern uint32_t net_trustedProxyAddress;
// The local address, 0 (any) until it is looked up or given with -ip.
uint32_t WINS_LocalAddress();
void WINS_GetLocalAddress();

int WINS_Init();
void WINS_Shutdown();
void WINS_Listen(bool state);
int WINS_OpenSocket(int port);
int WINS_CloseSocket(int socket);
int WINS_Connect(int socket, const NetAddress* addr);
int WINS_CheckNewConnections();
int WINS_Read(int socket, uint8_t* buf, int len, NetAddress* addr);
int WINS_Write(int socket, const uint8_t* buf, int len, const NetAddress* addr);
int WINS_Broadcast(int socket, const uint8_t* buf, int len);
const char* WINS_AddrToString(const NetAddress* addr);
int WINS_StringToAddr(const char* string, NetAddress* addr);
int WINS_GetSocketAddr(int socket, NetAddress* addr);
int WINS_GetNameFromAddr(const NetAddress* addr, char* name);
int WINS_GetAddrFromName(const char* name, NetAddress* addr);
int WINS_AddrCompare(const NetAddress* a, const NetAddress* b);
int WINS_GetSocketPort(const NetAddress* addr);
int WINS_SetSocketPort(NetAddress* addr, int port);
