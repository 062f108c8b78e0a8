/*
 * Carries datagrams over non-blocking IPv4 UDP sockets and converts between the engine's addresses
 * and the system's. WINS_Init starts the socket library, settles the local address and opens the
 * control socket; WINS_Listen opens and closes the accept socket that WINS_CheckNewConnections
 * polls. The local address in myAddr is shared state: WINS_OpenSocket binds to it and partial
 * addresses borrow their leading bytes from it. It is 0 until -ip or WINS_GetLocalAddress sets it,
 * so sockets opened before that are bound to any address.
 */
#include "server/net/net_udp.h"

#include "core/common.h"
#include "core/console.h"
#include "core/sys.h"
#include "platform/net.h"

#include <cstdio>
#include <cstring>

int net_winsockStartups;
uint32_t net_trustedProxyAddress;

namespace {

uint32_t myAddr;  // host order; 0 is any
int controlSocket = -1;
int acceptSocket = -1;
int broadcastSocket = -1;

// Network order on the wire and in NetSysAddress; host order everywhere else.
uint32_t ToNetwork(uint32_t ip) { return uint32_t(BigLong(int32_t(ip))); }
// The casts keep the bit pattern of ports above 32767, which do not fit a signed short. Port 27000
// is 0x6978 and goes out as the bytes 69 78.
uint16_t PortToNetwork(int port) { return uint16_t(BigShort(short(uint16_t(port)))); }

NetSysAddress ToSys(const NetAddress* a)
{
    return NetSysAddress{ToNetwork(WINS_AddressIP(a)), PortToNetwork(WINS_GetSocketPort(a))};
}

void FromSys(NetAddress* a, const NetSysAddress& s)
{
    // Swapping bytes is its own inverse, so the same helper turns a network-order address back
    // into host order.
    WINS_MakeAddress(a, ToNetwork(s.ip), uint16_t(BigShort(short(s.port))));
}

// Gives back one counted start-up. The library is shut down when the count reaches 0, so another
// driver that still uses it keeps its sockets.
void UndoStartup()
{
    if (--net_winsockStartups == 0)
        NetSys_Cleanup();
}

const char* IPText(uint32_t ip)
{
    static char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    return text;
}

// 1 unusable (0.x, link-local), 2 local network, 3 internet.
int AddressClass(uint32_t ip)
{
    uint32_t a = ip >> 24, b = (ip >> 16) & 255;
    if (a == 0 || (a == 169 && b == 254))
        return 1;
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168))
        return 2;
    // The order of the classes matters: WINS_GetLocalAddress compares the numbers and prefers the
    // higher one.
    return 3;
}

// The texts are padded to the same 13 characters so that the address column lines up in the list.
const char* ClassText(int c) { return c == 3 ? "internet     " : c == 2 ? "local network" : "unresolvable "; }

// "10" on a machine at 192.168.1.20 is 192.168.1.10; "10:27000" also sets the port.
int PartialIPAddress(const char* in, NetAddress* hostaddr)
{
    char buff[NET_NAMELEN + 2];
    // Refuses long input outright, so the copy below cannot silently shorten an address into a
    // different one.
    if (strlen(in) > NET_NAMELEN)
        return -1;
    // A dot in front gives the first group the same ".number" shape as the rest, so one loop reads
    // them all. Input that already begins with a dot skips the added one.
    buff[0] = '.';
    COM_CopyBounded(buff + 1, in, sizeof buff - 1);
    const char* b = buff;
    if (buff[1] == '.')
        b++;

    uint32_t addr = 0;
    uint32_t mask = 0xFFFFFFFFu;
    int groups = 0;
    while (*b == '.') {
        b++;
        int num = 0, run = 0;
        while (*b >= '0' && *b <= '9') {
            num = num * 10 + (*b++ - '0');
            // Stops after three digits, before a long run could overflow num.
            if (++run > 3)
                return -1;
        }
        if (*b != '.' && *b != ':' && *b != 0)
            return -1;
        if (num > 255 || ++groups > 4)
            return -1;
        mask <<= 8;
        addr = (addr << 8) + uint32_t(num);
    }

    // Without a ":port" part the current host port applies.
    int port = net_hostport;
    if (*b == ':') {
        const char* p = b + 1;
        if (!*p)
            return -1;
        long value = 0;
        for (; *p; p++) {
            if (*p < '0' || *p > '9')
                return -1;
            value = value * 10 + (*p - '0');
            // Tested inside the loop so that value stays small however many digits follow.
            if (value > 65535)
                return -1;
        }
        if (value < 1)
            return -1;
        port = int(value);
    } else if (*b) {
        return -1;
    }
    // While myAddr is still 0, the groups left out come out as 0.
    WINS_MakeAddress(hostaddr, (myAddr & mask) | addr, port);
    return 0;
}

}  // namespace

// ---- addresses ----

uint32_t WINS_AddressIP(const NetAddress* a)
{
    const uint8_t* d = a->data;
    return uint32_t(d[2]) << 24 | uint32_t(d[3]) << 16 | uint32_t(d[4]) << 8 | d[5];
}

void WINS_MakeAddress(NetAddress* a, uint32_t ip, int port)
{
    // Clearing first leaves the bytes after the address zero, and the port and address are then
    // filled in.
    memset(a, 0, sizeof *a);
    a->family = NET_FAMILY_IPV4;
    WINS_SetSocketPort(a, port);
    a->data[2] = uint8_t(ip >> 24);
    a->data[3] = uint8_t(ip >> 16);
    a->data[4] = uint8_t(ip >> 8);
    a->data[5] = uint8_t(ip);
}

bool WINS_ParseDottedQuad(const char* text, uint32_t* ip)
{
    uint32_t value = 0;
    const char* p = text;
    for (int group = 0; group < 4; group++) {
        // The dot is required before the second to fourth groups; for the first, the test stops at
        // group and consumes nothing.
        if (group && *p++ != '.')
            return false;
        int num = 0, run = 0;
        while (*p >= '0' && *p <= '9') {
            num = num * 10 + (*p++ - '0');
            if (++run > 3 || num > 255)
                return false;
        }
        // A group needs at least one digit, so "1..2.3" fails.
        if (!run)
            return false;
        value = value << 8 | uint32_t(num);
    }
    // Text after the fourth group is refused. *ip is written on success alone, so a failed parse
    // leaves the caller's value as it was.
    if (*p)
        return false;
    *ip = value;
    return true;
}

const char* WINS_AddrToString(const NetAddress* addr)
{
    static char buffer[32];
    uint32_t ip = WINS_AddressIP(addr);
    snprintf(buffer, sizeof buffer, "%d.%d.%d.%d:%d", int(ip >> 24), int((ip >> 16) & 255), int((ip >> 8) & 255),
             int(ip & 255), WINS_GetSocketPort(addr));
    return buffer;
}

int WINS_StringToAddr(const char* string, NetAddress* addr)
{
    // the AddrToString form exactly; nothing is left unread or out of range
    const char* colon = strchr(string, ':');
    // 15 characters is the longest dotted quad, which with the terminator exactly fills quad.
    if (!colon || colon - string > 15)
        return -1;
    char quad[16];
    memcpy(quad, string, size_t(colon - string));
    quad[colon - string] = 0;
    uint32_t ip;
    if (!WINS_ParseDottedQuad(quad, &ip))
        return -1;
    const char* p = colon + 1;
    if (!*p)
        return -1;
    // Port 0 is accepted here, unlike in PartialIPAddress, because WINS_AddrToString can produce
    // it.
    long port = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        port = port * 10 + (*p - '0');
        if (port > 65535)
            return -1;
    }
    WINS_MakeAddress(addr, ip, int(port));
    return 0;
}

int WINS_GetSocketAddr(int socket, NetAddress* addr)
{
    NetSysAddress s{};
    memset(addr, 0, sizeof *addr);
    if (!NetSys_GetSocketName(socket, &s))
        return -1;
    FromSys(addr, s);
    uint32_t ip = WINS_AddressIP(addr);
    if (ip == 0 || ip == 0x7F000001u)
        WINS_MakeAddress(addr, myAddr, WINS_GetSocketPort(addr));
    return 0;
}

int WINS_GetNameFromAddr(const NetAddress* addr, char* name)
{
    // The name is the numeric text; no reverse lookup is made. The caller's buffer must hold
    // NET_NAMELEN bytes.
    COM_CopyBounded(name, WINS_AddrToString(addr), NET_NAMELEN);
    return 0;
}

int WINS_GetAddrFromName(const char* name, NetAddress* addr)
{
    // The first character decides: a name that begins with a digit is read as a full or partial
    // address and never reaches the resolver.
    if (name[0] >= '0' && name[0] <= '9')
        return PartialIPAddress(name, addr);
    uint32_t found;
    if (NetSys_ResolveName(name, &found, 1) < 1)
        return -1;
    WINS_MakeAddress(addr, uint32_t(BigLong(int32_t(found))), net_hostport);
    return 0;
}

// Returns 0 for the same address and port, 1 for the same machine on another port, and -1 for a
// different machine or family. Callers must tell 1 from -1.
int WINS_AddrCompare(const NetAddress* a, const NetAddress* b)
{
    if (a->family != b->family)
        return -1;
    if (memcmp(a->data + 2, b->data + 2, 4) != 0)
        return -1;
    if (memcmp(a->data, b->data, 2) != 0)
        return 1;
    return 0;
}

int WINS_GetSocketPort(const NetAddress* addr) { return addr->data[0] << 8 | addr->data[1]; }

// Stores the high byte first and keeps the low 16 bits of port: 27000 becomes 0x69, 0x78.
int WINS_SetSocketPort(NetAddress* addr, int port)
{
    addr->data[0] = uint8_t(port >> 8);
    addr->data[1] = uint8_t(port);
    return 0;
}

// ---- local address ----

uint32_t WINS_LocalAddress() { return myAddr; }

void WINS_GetLocalAddress()
{
    // An address from -ip or an earlier lookup is kept. A failed lookup leaves 0, so a later call
    // tries again.
    if (myAddr)
        return;
    uint32_t found[3];
    int n = NetSys_LocalAddresses(found, 3);
    if (n < 1)
        return;
    uint32_t ip[3];
    for (int i = 0; i < n; i++)
        ip[i] = uint32_t(BigLong(int32_t(found[i])));

    int chosen = 0;
    // Here the first address is taken unless it is unusable; then the second is used, without a
    // look at its own class.
    if (COM_CheckParm("-oldnet") || isDedicated) {
        if (AddressClass(ip[0]) == 1) {
            Con_DevPrintf("WINS_GetLocalAddress: ip address #0 (%s) is invalid, checking next ...\n", IPText(ip[0]));
            if (n > 1) {
                chosen = 1;
                Con_DevPrintf("WINS_GetLocalAddress: ip address #1 (%s) found.  Using.\n", IPText(ip[1]));
            } else {
                Con_DevPrintf("WINS_GetLocalAddress: ip address #1 does not exist\n");
                Con_DevPrintf("WINS_GetLocalAddress: Warning continuing with #0\n");
                Con_Printf("Invalid IP (%s): Is internet/network connected?\n", IPText(ip[0]));
            }
        }
    } else if (n > 1) {
        Con_Printf("\nMultiple IPs found\n%s", Con_SeparatorLine(36));
        for (int i = 0; i < n; i++)
            Con_Printf("ip #%d: %s %s\n", i, ClassText(AddressClass(ip[i])), IPText(ip[i]));
        // A tie goes to the later address. Classes 2, 2, 3 choose #1 and then #2, while classes 3,
        // 2, 2 stay with #0.
        if (AddressClass(ip[1]) >= AddressClass(ip[0]))
            chosen = 1;
        // Compared with the winner so far, not with #0.
        if (n > 2 && AddressClass(ip[2]) >= AddressClass(ip[chosen]))
            chosen = 2;
        Con_Printf("%s", Con_SeparatorLine(36));
        Con_Printf("Using ip %s\n", IPText(ip[chosen]));
        Con_Printf("%s", Con_SeparatorLine(36));
    }
    myAddr = ip[chosen];
    COM_CopyBounded(net_myTcpipAddress, IPText(myAddr), NET_NAMELEN);
}

// ---- start and end ----

int WINS_Init()
{
    // Clears what an earlier start may have left before the command line is read.
    myAddr = 0;
    net_trustedProxyAddress = 0;
    controlSocket = acceptSocket = broadcastSocket = -1;

    if (COM_CheckParm("-noudp"))
        return -1;
    // The first user starts the library; later ones just add to the count. A failed start is not
    // counted and so needs no undo.
    if (net_winsockStartups == 0 && !NetSys_Startup()) {
        Con_SafePrintf("Winsock initialization failed.\n");
        return -1;
    }
    // From here on, a return of -1 must call UndoStartup first, or the library would never be
    // cleaned up.
    net_winsockStartups++;

    char machine[256];
    if (!NetSys_GetHostName(machine, sizeof machine)) {
        Con_DevPrintf("Winsock TCP/IP Initialization failed.\n");
        UndoStartup();
        return -1;
    }
    // The machine's name replaces the default alone; a hostname the user has set stays.
    if (!strcmp(hostname.string, "UNNAMED")) {
        // a name that looks like an address stays whole; otherwise keep the host part
        const char* p = machine;
        while (*p && ((*p >= '0' && *p <= '9') || *p == '.'))
            p++;
        if (*p) {
            int i = 0;
            // Cuts at the first dot or after 15 characters: "attic.lan" becomes "attic".
            while (i < 15 && machine[i] && machine[i] != '.')
                i++;
            machine[i] = 0;
        }
        Cvar_Set("hostname", machine);
    }

    if (int i = COM_CheckParm("-ip")) {
        // A value must follow the option, so finding it as the last argument is an error.
        if (i >= com_argc - 1)
            Sys_FatalError("NET_Init: you must specify an IP address after -ip");
        if (!WINS_ParseDottedQuad(com_argv[i + 1], &myAddr))
            Sys_FatalError("%s is not a valid IP address", com_argv[i + 1]);
        COM_CopyBounded(net_myTcpipAddress, com_argv[i + 1], NET_NAMELEN);
    } else {
        myAddr = 0;
        COM_CopyBounded(net_myTcpipAddress, "INADDR_ANY", NET_NAMELEN);
    }

    if (int i = COM_CheckParm("-vornax")) {
        if (i >= com_argc - 1)
            Sys_FatalError("NET_Init: you must specify an IP address after -vornax");
        if (!WINS_ParseDottedQuad(com_argv[i + 1], &net_trustedProxyAddress))
            Sys_FatalError("%s is not a valid IP address", com_argv[i + 1]);
    }

    // Port 0 lets the system pick a free port. This has to come after -ip is read, because the
    // socket is bound to myAddr.
    controlSocket = WINS_OpenSocket(0);
    if (controlSocket == -1) {
        Con_Printf("WINS_Init: Unable to open control socket\n");
        UndoStartup();
        return -1;
    }
    Con_Printf("Winsock TCP/IP Initialized\n");
    net_tcpipAvailable = true;
    // The socket number doubles as the sign of success; -1 means the driver is not usable.
    return controlSocket;
}

void WINS_Shutdown()
{
    // Both sockets are closed before the start-up is given back, since that may shut the library
    // down.
    WINS_Listen(false);
    WINS_CloseSocket(controlSocket);
    controlSocket = -1;
    UndoStartup();
}

void WINS_Listen(bool state)
{
    if (state) {
        if (acceptSocket != -1)
            return;
        // Looked up before opening, so that the accept socket is bound to the address found here
        // rather than to any.
        WINS_GetLocalAddress();
        acceptSocket = WINS_OpenSocket(net_hostport);
        if (acceptSocket == -1)
            Sys_FatalError("WINS_Listen: Unable to open accept socket\n");
        return;
    }
    if (acceptSocket == -1)
        return;
    WINS_CloseSocket(acceptSocket);
    acceptSocket = -1;
}

// ---- sockets ----

int WINS_OpenSocket(int port)
{
    int s = NetSys_OpenDatagram();
    if (s == -1)
        return -1;
    // The callers poll, so a socket that blocked would stall them.
    if (!NetSys_SetNonBlocking(s)) {
        NetSys_Close(s);
        return -1;
    }
    NetAddress address;
    WINS_MakeAddress(&address, myAddr, port);
    // A failed bind ends the process, whereas the failures above return -1 to the caller.
    if (!NetSys_Bind(s, ToSys(&address))) {
        NetSys_Close(s);
        Sys_FatalError("Unable to bind to %s", WINS_AddrToString(&address));
    }
    return s;
}

int WINS_CloseSocket(int socket)
{
    // Gives up the broadcast role, so that another socket can take it in WINS_Broadcast without
    // the fatal error.
    if (socket == broadcastSocket)
        broadcastSocket = -1;
    NetSys_Close(socket);
    return 0;
}

int WINS_Connect(int, const NetAddress*) { return 0; }

int WINS_CheckNewConnections()
{
    if (acceptSocket == -1)
        return -1;
    // An empty datagram counts as waiting too: the reader takes it away, so that it
    // cannot sit at the head of the queue and hide every request behind it.
    uint8_t peek[4096];
    if (NetSys_ReceiveFrom(acceptSocket, peek, sizeof peek, nullptr, true) >= 0)
        return acceptSocket;
    return -1;
}

int WINS_Read(int socket, uint8_t* buf, int len, NetAddress* addr)
{
    NetSysAddress from{};
    int r = NetSys_ReceiveFrom(socket, buf, len, &from);
    if (r == -1) {
        int e = NetSys_LastError();
        // Nothing waiting is 0, not an error. A refused connection is treated alike: it can be the
        // echo of an earlier send to a closed port and says nothing against this socket. addr is
        // left unwritten in these cases.
        return e == NETSYS_EWOULDBLOCK || e == NETSYS_ECONNREFUSED ? 0 : -1;
    }
    FromSys(addr, from);
    return r;
}

int WINS_Write(int socket, const uint8_t* buf, int len, const NetAddress* addr)
{
    if (addr->family != NET_FAMILY_IPV4)
        return -1;
    int r = NetSys_SendTo(socket, buf, len, ToSys(addr));
    // A full send queue returns 0: the datagram was not sent, and nothing here tries again.
    if (r == -1 && NetSys_LastError() == NETSYS_EWOULDBLOCK)
        return 0;
    return r;
}

int WINS_Broadcast(int socket, const uint8_t* buf, int len)
{
    // The first socket to broadcast claims the role and is made broadcast capable once. A
    // different socket is fatal until the first is closed.
    if (socket != broadcastSocket) {
        if (broadcastSocket != -1)
            Sys_FatalError("Attempted to use multiple broadcasts sockets");
        WINS_GetLocalAddress();
        if (!NetSys_SetBroadcast(socket)) {
            Con_Printf("Unable to make socket broadcast capable\n");
            return -1;
        }
        broadcastSocket = socket;
    }
    // to the port servers listen on now
    NetAddress broadcastAddr;
    WINS_MakeAddress(&broadcastAddr, 0xFFFFFFFFu, net_hostport);
    return WINS_Write(socket, buf, len, &broadcastAddr);
}
