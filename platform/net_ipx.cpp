// IPX sockets as UDP sockets on 127.0.0.1, with the IPX addresses in a header of our own.
#include "platform/net_ipx.h"

#include "platform/net.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries IPX datagrams inside loopback UDP datagrams, each with a 24-byte header that holds
// source and destination. Sending reads the socket's own name, writes both addresses in front of
// the payload and aims at the UDP port worked out from the destination socket number. The
// destination node is checked only on the receiving side, where packets for other nodes are
// discarded. Failures are translated into the NETSYS codes and kept per thread for
// NetIpx_LastError.
thread_local int lastError;

int Fail(int e)
{
    lastError = e == EAGAIN || e == EWOULDBLOCK ? NETSYS_EWOULDBLOCK
                : e == ECONNREFUSED            ? NETSYS_ECONNREFUSED
                                               : NETSYS_EOTHER;
    return -1;
}

sockaddr_in Loopback(uint16_t socketNumber)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The XOR is its own inverse, so NetIpx_GetSocketName undoes it with the same constant: socket
    // 0x4000 becomes port 0xC000 and back. Zero is passed on unchanged so that bind picks a free
    // port.
    a.sin_port = socketNumber ? htons(uint16_t(socketNumber ^ NETIPX_PORT_XOR)) : 0;
    return a;
}

void PutAddress(uint8_t* at, const NetIpxAddress& a)
{
    memcpy(at, a.network, 4);
    memcpy(at + 4, a.node, 6);
    // High byte first, whatever the host's byte order; GetAddress reads it back the same way.
    at[10] = uint8_t(a.socket >> 8);
    at[11] = uint8_t(a.socket);
}

void GetAddress(const uint8_t* at, NetIpxAddress* a)
{
    memcpy(a->network, at, 4);
    memcpy(a->node, at + 4, 6);
    a->socket = uint16_t(at[10] << 8 | at[11]);
}

// The header's destination is this node or the broadcast.
bool ForThisNode(const uint8_t* header)
{
    static const uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    uint8_t own[6];
    NetIpx_OwnNode(own);
    // The destination follows the 12-byte source address, and its node follows 4 bytes of network,
    // so the node starts at offset 16.
    const uint8_t* node = header + 12 + 4;
    return !memcmp(node, own, 6) || !memcmp(node, broadcast, 6);
}

}  // namespace

void NetIpx_OwnNode(uint8_t node[6])
{
    uint32_t pid = uint32_t(getpid());
    node[0] = 0x02;  // locally administered
    node[1] = 0x00;
    node[2] = uint8_t(pid >> 24);
    node[3] = uint8_t(pid >> 16);
    node[4] = uint8_t(pid >> 8);
    node[5] = uint8_t(pid);
}

int NetIpx_LastError() { return lastError; }

int NetIpx_Open()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    return s < 0 ? Fail(errno) : s;
}

bool NetIpx_SetNonBlocking(int) { return true; }  // always so
bool NetIpx_SetBroadcast(int) { return true; }

bool NetIpx_Bind(int socket, uint16_t socketNumber)
{
    sockaddr_in a = Loopback(socketNumber);
    if (bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        Fail(errno);
        return false;
    }
    return true;
}

int NetIpx_ReceiveFrom(int socket, void* buffer, int length, NetIpxAddress* from)
{
    if (length < 0)
        return Fail(EINVAL);
    // Room for the largest UDP payload, so that header and payload arrive whole before being cut
    // to the caller's length.
    static thread_local uint8_t packet[65536];
    for (;;) {
        ssize_t n = recv(socket, packet, sizeof packet, 0);
        if (n < 0)
            return Fail(errno);
        if (n < NETIPX_HEADER_SIZE || !ForThisNode(packet))
            continue;  // not an IPX datagram for us
        int payload = int(n) - NETIPX_HEADER_SIZE;
        if (payload > length)
            payload = length;
        memcpy(buffer, packet + NETIPX_HEADER_SIZE, size_t(payload));
        if (from)
            GetAddress(packet, from);
        return payload;
    }
}

int NetIpx_SendTo(int socket, const void* data, int length, const NetIpxAddress& to)
{
    // 65507 is the largest UDP payload over IPv4, so with the header at most 65483 bytes remain.
    if (length < 0 || length > 65507 - NETIPX_HEADER_SIZE)
        return Fail(EMSGSIZE);
    NetIpxAddress own;
    if (!NetIpx_GetSocketName(socket, &own))
        return -1;
    static thread_local uint8_t packet[65536];
    PutAddress(packet, own);
    PutAddress(packet + 12, to);
    if (length)
        memcpy(packet + NETIPX_HEADER_SIZE, data, size_t(length));
    sockaddr_in a = Loopback(to.socket);
    ssize_t n = sendto(socket, packet, size_t(length + NETIPX_HEADER_SIZE), 0, reinterpret_cast<sockaddr*>(&a),
                       sizeof a);
    if (n < 0)
        return Fail(errno);
    return int(n) - NETIPX_HEADER_SIZE;
}

int NetIpx_BytesWaiting(int socket)
{
    for (;;) {
        uint8_t header[NETIPX_HEADER_SIZE];
        // MSG_TRUNC makes recv return the datagram's full size though only the header is copied,
        // and MSG_PEEK leaves it queued for NetIpx_ReceiveFrom.
        ssize_t n = recv(socket, header, sizeof header, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : Fail(errno);
        // A datagram with an empty payload is removed as well, since its size of 0 would read as
        // nothing waiting.
        if (n > NETIPX_HEADER_SIZE && ForThisNode(header))
            return int(n) - NETIPX_HEADER_SIZE;
        // Nothing for us in it: taken away, so that it does not hide what follows.
        recv(socket, header, sizeof header, MSG_DONTWAIT);
    }
}

bool NetIpx_GetSocketName(int socket, NetIpxAddress* out)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &size) < 0) {
        Fail(errno);
        return false;
    }
    memset(out->network, 0, 4);
    NetIpx_OwnNode(out->node);
    out->socket = uint16_t(ntohs(a.sin_port) ^ NETIPX_PORT_XOR);
    return true;
}

void NetIpx_Close(int socket) { close(socket); }
