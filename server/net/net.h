// The network layer: connection records, the tables of network and LAN drivers, the host
// cache of the server search, poll procedures, and the interface through which the client
// and the server send and receive. Drivers: loopback (net_loop), datagram (net_dgrm) over
// the LAN drivers (net_udp for UDP over IPv4, net_ipx for IPX); the control protocol of
// the datagram driver is net_ctl.
#pragma once
#include <cstdint>

#include "core/cvar.h"
#include "core/msg.h"
#include "core/sys.h"

inline constexpr int NET_NAMELEN = 64;
inline constexpr int NET_MAXMESSAGE = 8192;
inline constexpr int DEFAULT_NET_HOSTPORT = 26000;

// One socket address: the family, then the family's own 14 bytes. IPv4 keeps the port
// and the address in network order, then 8 zero bytes (net_udp.h).
struct NetAddress {
    uint16_t family;
    uint8_t data[14];
};
static_assert(sizeof(NetAddress) == 16, "a socket address is 16 bytes");

inline constexpr uint16_t NET_FAMILY_IPV4 = 2;
inline constexpr uint16_t NET_FAMILY_IPX = 6;  // the engine's own value, not the system's

// Who is at the other end of a connection (the connect request's extension bytes).
inline constexpr uint8_t CLIENT_KIND_PLAIN = 0;
inline constexpr uint8_t CLIENT_KIND_KESTRANE = 1;
inline constexpr uint8_t CLIENT_KIND_PROXY = 2;
inline constexpr int CLIENT_EXTENSION_VERSION = 43;

// One connection, client or server side.
struct DVSocket {
    DVSocket* next;  // free or active list
    double connectTime;
    double lastMessageTime;
    double lastSendTime;

    int32_t disconnected;
    int32_t canSend;
    int32_t sendNext;

    int32_t driver;     // index into net_drivers
    int32_t lanDriver;  // index into net_landrivers
    int32_t socket;     // the LAN driver's socket
    void* driverData;

    uint32_t ackSequence;
    uint32_t sendSequence;
    uint32_t unreliableSendSequence;
    int32_t sendMessageLength;
    uint8_t sendMessage[NET_MAXMESSAGE];

    uint32_t receiveSequence;
    uint32_t unreliableReceiveSequence;
    int32_t receiveMessageLength;
    uint8_t receiveMessage[NET_MAXMESSAGE];

    NetAddress addr;
    char address[NET_NAMELEN];

    uint8_t clientKind;
    uint8_t clientVersion;
    uint8_t clientFlags;
    int32_t port;                 // the connection's own socket on the server
    int32_t awaitingFirstPacket;  // the server learns the peer's address from its first packet
    uint8_t antiCheatState;
};

// A network driver. GetMessage: -1 error or closed, 0 nothing, 1 reliable, 2 unreliable
// (the message is left in net_message). The sends: 1 sent, 0 not now, -1 error.
struct NetDriver {
    const char* name;
    int32_t initialized;
    int (*Init)();  // the control socket, or -1
    void (*Listen)(bool state);
    void (*SearchForHosts)(bool xmit);
    DVSocket* (*Connect)(const char* host);
    DVSocket* (*CheckNewConnections)();
    int (*GetMessage)(DVSocket* sock);
    int (*SendMessage)(DVSocket* sock, const SizeBuffer* data);
    int (*SendUnreliableMessage)(DVSocket* sock, const SizeBuffer* data);
    bool (*CanSendMessage)(DVSocket* sock);
    bool (*CanSendUnreliableMessage)(DVSocket* sock);
    void (*Close)(DVSocket* sock);
    void (*Shutdown)();
    int32_t controlSock;
};

// A LAN driver under the datagram driver. Sockets are the driver's own numbers.
struct LanDriver {
    const char* name;
    int32_t initialized;
    int32_t controlSock;
    int (*Init)();  // the control socket, or -1
    void (*Shutdown)();
    void (*Listen)(bool state);
    int (*OpenSocket)(int port);  // -1 on failure
    int (*CloseSocket)(int socket);
    int (*Connect)(int socket, const NetAddress* addr);
    int (*CheckNewConnections)();  // the accept socket when a packet waits, else -1
    // One packet and its sender: bytes, 0 when none waits, -1 on error.
    int (*Read)(int socket, uint8_t* buf, int len, NetAddress* addr);
    int (*Write)(int socket, const uint8_t* buf, int len, const NetAddress* addr);
    int (*Broadcast)(int socket, const uint8_t* buf, int len);
    const char* (*AddrToString)(const NetAddress* addr);  // static text
    int (*StringToAddr)(const char* string, NetAddress* addr);
    int (*GetSocketAddr)(int socket, NetAddress* addr);
    int (*GetNameFromAddr)(const NetAddress* addr, char* name);  // name holds NET_NAMELEN
    int (*GetAddrFromName)(const char* name, NetAddress* addr);
    // 0 the same, 1 the same host on another port, -1 different.
    int (*AddrCompare)(const NetAddress* a, const NetAddress* b);
    int (*GetSocketPort)(const NetAddress* addr);
    int (*SetSocketPort)(NetAddress* addr, int port);
};

inline constexpr int MAX_NET_DRIVERS = 2;
inline constexpr int MAX_LAN_DRIVERS = 2;
extern NetDriver net_drivers[MAX_NET_DRIVERS];
extern int net_numdrivers;
extern LanDriver net_landrivers[MAX_LAN_DRIVERS];
extern int net_numlandrivers;

// One server found by a search.
struct HostCacheEntry {
    char name[16];
    char map[16];
    char cname[32];  // the address text to connect to
    int32_t users;
    int32_t maxusers;
    int32_t driver;
    int32_t ldriver;
    NetAddress addr;
};
inline constexpr int HOSTCACHESIZE = 8;
extern HostCacheEntry net_hostcache[HOSTCACHESIZE];
extern int net_hostcacheCount;

struct PollProcedure {
    PollProcedure* next;
    double nextTime;
    void (*procedure)(void* arg);
    void* arg;
};

// ---- shared state ----
extern double net_time;  // the system time at the last interface call
extern int net_hostport;
extern int net_defaulthostport;  // only -port and the "port" command set it
extern bool net_listening;
extern int net_driverlevel;  // the driver being asked
extern uint32_t net_messagesSent;
extern uint32_t net_messagesReceived;
extern uint32_t net_unreliableMessagesSent;
extern uint32_t net_unreliableMessagesReceived;
extern int net_activeconnections;  // the server counts its clients here
extern char net_myIpxAddress[NET_NAMELEN];
extern char net_myTcpipAddress[NET_NAMELEN];
extern bool net_ipxAvailable;
extern bool net_tcpipAvailable;
extern DVSocket* net_activeSockets;
extern DVSocket* net_freeSockets;
extern int net_numsockets;

// Server search: running, quiet, and whether the local server is included.
extern bool net_slistInProgress;
extern bool net_slistSilent;
extern bool net_slistLocal;

// -record: every interface call is written to net_vcrFile, which the host's VCR set-up
// opens and stores here (-1 while none is open).
extern bool net_recording;
extern SysFileHandle net_vcrFile;

extern ConsoleVariable hostname;
extern ConsoleVariable net_messagetimeout;
extern ConsoleVariable net_connecttimeout;
// Never server-flagged, archived or reported in rule replies.
extern ConsoleVariable ks_password;
extern ConsoleVariable rcon_password;
extern ConsoleVariable rcon_server;

// What the network layer asks of the server above it. The server defines the table.
struct NetServerHooks {
    bool (*serverActive)();
    const char* (*mapName)();
    int (*maxClients)();
    int (*maxClientsLimit)();
    void (*setMaxClients)(int count);
    // Client slot i (0 .. maxClients - 1): its connection (null when none) and whether it
    // is active.
    DVSocket* (*slotConnection)(int slot);
    bool (*slotActive)(int slot);
    // True when sock is the connection of the slot being served and that client has not
    // yet set its name ("unconnected").
    bool (*servingUnconnectedClient)(const DVSocket* sock);
};
extern NetServerHooks net_serverHooks;

// One player as the control protocol's player query reports it.
struct NetPlayerInfo {
    char name[32];
    int32_t colors;
    int32_t frags;
};

// What the control protocol (net_ctl) reads of the server besides NetServerHooks.
// net_ctl_server.cpp binds it to the client slots. Null hooks: a player query gets no
// reply, and a connected client's `ban` may list but never change the ban.
struct NetControlHooks {
    // An active slot's name, colours and frags; false when the slot has none.
    bool (*slotPlayer)(int slot, NetPlayerInfo* out);
    // Text for the client whose command runs (cmd_source is src_client).
    void (*printToClient)(const char* text);
    // That client's slot is privileged.
    bool (*clientPrivileged)();
};
extern NetControlHooks net_controlHooks;

// What the connect handshake and the query commands ask of the client above. The client
// fills the table; null hooks do nothing (a dedicated server has no client).
struct NetClientHooks {
    void (*updateScreen)();        // redraw while the handshake waits
    bool (*connected)();           // a connection to a server is up
    const char* (*lastServer)();   // the name the last `connect` was given
    // A connection attempt failed with this reason (also in net_connectFailReason); the
    // menus show it and, when they asked to be returned to, take the key focus back.
    void (*connectFailed)(const char* reason);
};
extern NetClientHooks net_clientHooks;
// The reason of the last failed connection, at most 31 characters.
extern char net_connectFailReason[32];

// ---- interface ----
void NET_Init();
void NET_Shutdown();
void NET_Poll();
double NET_SetNetTime();

DVSocket* NET_Connect(const char* host);
DVSocket* NET_CheckNewConnections();
void NET_Close(DVSocket* sock);
int NET_GetMessage(DVSocket* sock);
int NET_SendMessage(DVSocket* sock, const SizeBuffer* data);
int NET_SendUnreliableMessage(DVSocket* sock, const SizeBuffer* data);
bool NET_CanSendMessage(DVSocket* sock);
// The number of clients still pending when the limit (seconds) ran out.
int NET_SendToAll(const SizeBuffer* data, double limit);

DVSocket* NET_NewDVSocket();
void NET_FreeDVSocket(DVSocket* sock);
void NET_SchedulePoll(PollProcedure* proc, double delay);

void NET_Slist_f();
void NET_Listen_f();
void NET_MaxPlayers_f();
void NET_Port_f();
