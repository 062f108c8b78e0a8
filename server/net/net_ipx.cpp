// The IPX driver over the platform's IPX sockets.
#include "server/net/net_ipx.h"

#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "platform/net.h"
#include "platform/net_ipx.h"
#include "server/net/net_udp.h"

#include <cstdio>
#include <cstring>

namespace {

// One slot of the driver's table. The index of the slot is what callers hold as their socket.
struct IpxSocket {
    int handle;  // the platform's socket, -1 while the entry is free
    // Number of the next packet to send; it starts at 0 each time the slot is opened.
    uint32_t sequence;
};
// All 18 entries are spelled out because a left-out one would be zero-filled, and handle 0 would
// pass for an open socket.
IpxSocket sockets[IPX_MAX_SOCKETS] = {
    {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0},
    {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0},
};
// Both hold table indices, not platform handles, with -1 for not open.
int controlSocket = -1;
int acceptSocket = -1;

// The range test comes first, so that -1 or a stray index never reaches the table.
bool Valid(int socket) { return socket >= 0 && socket < IPX_MAX_SOCKETS && sockets[socket].handle != -1; }

NetIpxAddress ToSys(const NetAddress* a)
{
    NetIpxAddress s;
    memcpy(s.network, a->data, 4);
    memcpy(s.node, a->data + 4, 6);
    // The socket number is stored high byte first: the bytes 0x12 0x34 give 0x1234.
    s.socket = uint16_t(a->data[10] << 8 | a->data[11]);
    return s;
}

void FromSys(NetAddress* a, const NetIpxAddress& s)
{
    // Clears the bytes that an IPX address does not use as well.
    memset(a, 0, sizeof *a);
    a->family = NET_FAMILY_IPX;
    memcpy(a->data, s.network, 4);
    memcpy(a->data + 4, s.node, 6);
    a->data[10] = uint8_t(s.socket >> 8);
    a->data[11] = uint8_t(s.socket);
}

// Takes back one start-up. The platform layer is closed only when the count falls to 0, since
// another user may still hold it.
void UndoStartup()
{
    if (--net_winsockStartups == 0)
        NetSys_Cleanup();
}

// Reads two hex digits of either case as a byte, or gives -1 if one is no digit: "7f" becomes 7 *
// 16 + 15 = 127. The caller must make sure that two characters are there.
int HexPair(const char* at)
{
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    int hi = digit(at[0]), lo = digit(at[1]);
    return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

}  // namespace

// ---- start and end ----

int WIPX_Init()
{
    if (!COM_CheckParm("-ipx"))
        return -1;
    // The platform layer is started only by the first user; later ones just raise the count.
    if (net_winsockStartups == 0 && !NetSys_Startup()) {
        Con_SafePrintf("Winsock initialization failed.\n");
        return -1;
    }
    net_winsockStartups++;
    for (IpxSocket& s : sockets)
        s = IpxSocket{-1, 0};
    controlSocket = acceptSocket = -1;

    char machine[256];
    // The machine's name is used only while hostname still has its default, so a name set by the
    // user is kept.
    if (NetSys_GetHostName(machine, sizeof machine) && !strcmp(hostname.string, "UNNAMED")) {
        const char* p = machine;
        // A name of digits and dots alone looks like an address and is kept whole. Any other is
        // cut at its first dot or after 15 characters: "games.example" becomes "games".
        while (*p && ((*p >= '0' && *p <= '9') || *p == '.'))
            p++;
        if (*p) {
            int i = 0;
            while (i < 15 && machine[i] && machine[i] != '.')
                i++;
            machine[i] = 0;
        }
        Cvar_Set("hostname", machine);
    }

    // Port 0 leaves the choice of the socket number to the platform.
    controlSocket = WIPX_OpenSocket(0);
    if (controlSocket == -1) {
        Con_Printf("WIPX_Init: Unable to open control socket\n");
        UndoStartup();
        return -1;
    }
    NetAddress own;
    WIPX_GetSocketAddr(controlSocket, &own);
    COM_CopyBounded(net_myIpxAddress, WIPX_AddrToString(&own), NET_NAMELEN);
    // The text ends in ":socket", and the last colon is the one to cut at because another stands
    // between network and node.
    if (char* colon = strrchr(net_myIpxAddress, ':'))
        *colon = 0;
    Con_Printf("Winsock IPX Initialized\n");
    net_ipxAvailable = true;
    return controlSocket;
}

void WIPX_Shutdown()
{
    WIPX_Listen(false);
    WIPX_CloseSocket(controlSocket);
    controlSocket = -1;
    UndoStartup();
}

// Can be called repeatedly with the same state: a second start or stop finds nothing to do.
void WIPX_Listen(bool state)
{
    if (state) {
        if (acceptSocket != -1)
            return;
        acceptSocket = WIPX_OpenSocket(net_hostport);
        if (acceptSocket == -1)
            Sys_FatalError("WIPX_Listen: Unable to open accept socket\n");
        return;
    }
    if (acceptSocket == -1)
        return;
    WIPX_CloseSocket(acceptSocket);
    acceptSocket = -1;
}

// ---- sockets ----

int WIPX_OpenSocket(int port)
{
    // Takes the lowest free slot; a full table gives -1 before a platform socket is opened.
    int index = 0;
    while (index < IPX_MAX_SOCKETS && sockets[index].handle != -1)
        index++;
    if (index == IPX_MAX_SOCKETS)
        return -1;
    int handle = NetIpx_Open();
    if (handle == -1)
        return -1;
    if (!NetIpx_SetNonBlocking(handle) || !NetIpx_SetBroadcast(handle)) {
        NetIpx_Close(handle);
        return -1;
    }
    if (!NetIpx_Bind(handle, uint16_t(port))) {
        NetIpx_Close(handle);
        Sys_FatalError("Winsock IPX bind failed\n");
    }
    // The slot is filled only after each step has succeeded, so the failure paths have just the
    // handle to close.
    sockets[index] = IpxSocket{handle, 0};
    return index;
}

int WIPX_CloseSocket(int socket)
{
    if (!Valid(socket))
        return -1;
    NetIpx_Close(sockets[socket].handle);
    sockets[socket] = IpxSocket{-1, 0};
    return 0;
}

int WIPX_Connect(int, const NetAddress*) { return 0; }

// Only looks whether bytes are waiting. The packet stays queued, and the caller reads it through
// the returned socket.
int WIPX_CheckNewConnections()
{
    if (acceptSocket == -1)
        return -1;
    int waiting = NetIpx_BytesWaiting(sockets[acceptSocket].handle);
    if (waiting < 0)
        Sys_FatalError("WIPX: ioctlsocket (FIONREAD) failed\n");
    return waiting > 0 ? acceptSocket : -1;
}

int WIPX_Read(int socket, uint8_t* buf, int len, NetAddress* addr)
{
    if (!Valid(socket) || len < 0)
        return 0;
    // Static, so the contents last only until the next read. The 4 extra bytes hold the sequence
    // number.
    static uint8_t packet[NET_MAXMESSAGE + 4];
    // Limits the receive so that the payload cannot exceed buf: len 1032 gives room for 1036
    // bytes, of which 4 are stripped.
    int room = len + 4 < int(sizeof packet) ? len + 4 : int(sizeof packet);
    NetIpxAddress from{};
    int n = NetIpx_ReceiveFrom(sockets[socket].handle, packet, room, &from);
    if (n < 4)
        return 0;  // an error, nothing waiting, or no sequence number
    FromSys(addr, from);
    memcpy(buf, packet + 4, size_t(n - 4));
    return n - 4;
}

int WIPX_Write(int socket, const uint8_t* buf, int len, const NetAddress* addr)
{
    if (!Valid(socket) || len < 0 || addr->family != NET_FAMILY_IPX)
        return -1;
    static uint8_t packet[NET_MAXMESSAGE + 4];
    if (len > NET_MAXMESSAGE)
        return -1;
    // The number is used up before the send, so a failed send leaves a gap in the sequence.
    int32_t sequence = LittleLong(int32_t(sockets[socket].sequence++));
    memcpy(packet, &sequence, 4);
    if (len)
        memcpy(packet + 4, buf, size_t(len));
    int n = NetIpx_SendTo(sockets[socket].handle, packet, len + 4, ToSys(addr));
    // A send that would block counts as 0 bytes, not as an error. Success reports the payload
    // length without the 4-byte prefix.
    if (n == -1)
        return NetIpx_LastError() == NETSYS_EWOULDBLOCK ? 0 : -1;
    return len;
}

int WIPX_Broadcast(int socket, const uint8_t* buf, int len)
{
    // The network number stays 0, and a node of six 0xff bytes addresses every node.
    NetAddress broadcast{};
    broadcast.family = NET_FAMILY_IPX;
    memset(broadcast.data + 4, 0xff, 6);
    WIPX_SetSocketPort(&broadcast, net_hostport);
    return WIPX_Write(socket, buf, len, &broadcast);
}

// ---- addresses ----

const char* WIPX_AddrToString(const NetAddress* addr)
{
    // Each call overwrites the same buffer, so copy the text before formatting another address.
    // The longest form is 8 + 1 + 12 + 1 + 5 = 27 characters.
    static char text[32];
    const uint8_t* d = addr->data;
    snprintf(text, sizeof text, "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x:%u", d[0], d[1], d[2], d[3], d[4], d[5],
             d[6], d[7], d[8], d[9], unsigned(WIPX_GetSocketPort(addr)));
    return text;
}

int WIPX_StringToAddr(const char* string, NetAddress* addr)
{
    // The AddrToString form; the text may come from a server's reply.
    size_t length = strlen(string);
    if (length < 23 || string[8] != ':' || string[21] != ':')
        return -1;
    // Built in a local copy, so a malformed string leaves the caller's address untouched.
    NetAddress a{};
    a.family = NET_FAMILY_IPX;
    for (int i = 0; i < 4; i++) {
        int v = HexPair(string + 2 * i);
        if (v < 0)
            return -1;
        a.data[i] = uint8_t(v);
    }
    for (int i = 0; i < 6; i++) {
        int v = HexPair(string + 9 + 2 * i);
        if (v < 0)
            return -1;
        a.data[4 + i] = uint8_t(v);
    }
    long socket = 0;
    for (const char* p = string + 22; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        socket = socket * 10 + (*p - '0');
        // Tested after each digit, so a long run of digits is refused before the number can
        // overflow.
        if (socket > 65535)
            return -1;
    }
    WIPX_SetSocketPort(&a, int(socket));
    *addr = a;
    return 0;
}

int WIPX_GetSocketAddr(int socket, NetAddress* addr)
{
    // Cleared first, so that a failure leaves an all-zero address instead of old contents.
    memset(addr, 0, sizeof *addr);
    NetIpxAddress s{};
    if (!Valid(socket) || !NetIpx_GetSocketName(sockets[socket].handle, &s))
        return -1;
    FromSys(addr, s);
    return 0;
}

int WIPX_GetNameFromAddr(const NetAddress* addr, char* name)
{
    COM_CopyBounded(name, WIPX_AddrToString(addr), NET_NAMELEN);
    return 0;
}

int WIPX_GetAddrFromName(const char* name, NetAddress* addr)
{
    char buf[32];
    size_t n = strlen(name);
    // The length tells the form: 12 is a node alone, 21 is network:node (8 + 1 + 12), and longer
    // text carries its own socket number. Missing parts become network 0 and net_hostport.
    if (n == 12)
        snprintf(buf, sizeof buf, "00000000:%s:%u", name, unsigned(net_hostport));
    else if (n == 21)
        snprintf(buf, sizeof buf, "%s:%u", name, unsigned(net_hostport));
    else if (n >= 22 && n <= 27)
        COM_CopyBounded(buf, name, sizeof buf);
    else
        return -1;
    return WIPX_StringToAddr(buf, addr);
}

// Gives 0 for the same address, 1 for the same node on another socket, and -1 for a different
// node, network or family.
int WIPX_AddrCompare(const NetAddress* a, const NetAddress* b)
{
    if (a->family != b->family)
        return -1;
    static const uint8_t anyNetwork[4] = {};
    // A network number of 0 matches any network, so an address given by node alone can equal a
    // full one.
    bool aAny = !memcmp(a->data, anyNetwork, 4), bAny = !memcmp(b->data, anyNetwork, 4);
    if (!aAny && !bAny && memcmp(a->data, b->data, 4))
        return -1;
    if (memcmp(a->data + 4, b->data + 4, 6))
        return -1;
    if (memcmp(a->data + 10, b->data + 10, 2))
        return 1;
    return 0;
}

int WIPX_GetSocketPort(const NetAddress* addr) { return addr->data[10] << 8 | addr->data[11]; }

int WIPX_SetSocketPort(NetAddress* addr, int port)
{
    addr->data[10] = uint8_t(port >> 8);
    addr->data[11] = uint8_t(port);
    return 0;
}
