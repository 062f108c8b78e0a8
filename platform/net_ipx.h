// IPX datagram sockets, carried in UDP on 127.0.0.1 (the system has no IPX). Every
// process is a node of its own on network 0; socket number s is UDP port s ^ 0x8000.
// Each UDP payload starts with a 24-byte header: the sender's network, node and socket,
// then the destination's. Node FF FF FF FF FF FF is the broadcast: it reaches whoever
// holds the destination socket number on this machine. Two processes of one machine
// cannot hold the same socket number.
#pragma once
#include <cstddef>
#include <cstdint>

struct NetIpxAddress {
    uint8_t network[4];
    uint8_t node[6];
    uint16_t socket;  // host order
};

inline constexpr int NETIPX_HEADER_SIZE = 24;
inline constexpr uint16_t NETIPX_PORT_XOR = 0x8000;

// This process's node: 02 00 and the process number.
void NetIpx_OwnNode(uint8_t node[6]);

// The error of the last failed call on this thread, as NetSys_LastError reports it
// (NETSYS_EWOULDBLOCK, NETSYS_ECONNREFUSED or NETSYS_EOTHER).
int NetIpx_LastError();

// A socket, or -1.
int NetIpx_Open();
bool NetIpx_SetNonBlocking(int socket);
bool NetIpx_SetBroadcast(int socket);  // accepted; every socket may broadcast
// Socket number 0 takes any free one.
bool NetIpx_Bind(int socket, uint16_t socketNumber);
// One datagram for this node (or the broadcast) without the header, cut to length, and
// its sender; -1 on failure. Datagrams for other nodes, and ones too short to carry the
// header, are dropped on the way.
int NetIpx_ReceiveFrom(int socket, void* buffer, int length, NetIpxAddress* from);
// Payload bytes sent, or -1.
int NetIpx_SendTo(int socket, const void* data, int length, const NetIpxAddress& to);
// Payload size of the next datagram for this node, 0 when none waits, -1 on failure.
int NetIpx_BytesWaiting(int socket);
// {network 0, this node, the socket's number}.
bool NetIpx_GetSocketName(int socket, NetIpxAddress* out);
void NetIpx_Close(int socket);
