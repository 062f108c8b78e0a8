// LAN driver 1, "Winsock IPX": IPX datagrams, started only with -ipx. Its sockets are
// indices into the driver's own table of 18, not system sockets. Every packet starts
// with the sending socket's 4-byte sequence number, which the reader strips.
//
// An IPX NetAddress: family 6, the network number (4 bytes), the node number (6 bytes),
// the socket number (2 bytes, network order); 14 of its 16 bytes.
#pragma once
#include "server/net/net.h"

inline constexpr int IPX_MAX_SOCKETS = 18;

int WIPX_Init();
void WIPX_Shutdown();
void WIPX_Listen(bool state);
int WIPX_OpenSocket(int port);
int WIPX_CloseSocket(int socket);
int WIPX_Connect(int socket, const NetAddress* addr);
int WIPX_CheckNewConnections();
int WIPX_Read(int socket, uint8_t* buf, int len, NetAddress* addr);
int WIPX_Write(int socket, const uint8_t* buf, int len, const NetAddress* addr);
int WIPX_Broadcast(int socket, const uint8_t* buf, int len);
const char* WIPX_AddrToString(const NetAddress* addr);
int WIPX_StringToAddr(const char* string, NetAddress* addr);
int WIPX_GetSocketAddr(int socket, NetAddress* addr);
int WIPX_GetNameFromAddr(const NetAddress* addr, char* name);
int WIPX_GetAddrFromName(const char* name, NetAddress* addr);
int WIPX_AddrCompare(const NetAddress* a, const NetAddress* b);
int WIPX_GetSocketPort(const NetAddress* addr);
int WIPX_SetSocketPort(NetAddress* addr, int port);
