// Datagram sockets over IPv4 for the engine's LAN drivers: the socket calls, results and
// error codes the drivers rely on, in the engine's own terms. Addresses and ports are
// always in network byte order. Tests can make calls fail and watch or swallow sends.
#pragma once
#include <cstddef>
#include <cstdint>

// What NetSys_LastError reports after a failed call.
inline constexpr int NETSYS_EWOULDBLOCK = 10035;   // nothing to read, or no room to send now
inline constexpr int NETSYS_ECONNREFUSED = 10061;  // the peer's port was closed
inline constexpr int NETSYS_EOTHER = -1;           // anything else

struct NetSysAddress {
    uint32_t ip;    // network order
    uint16_t port;  // network order
};

// 0xFFFFFFFF in either byte order.
inline constexpr uint32_t NETSYS_BROADCAST = 0xFFFFFFFFu;

// Library start-up and clean-up. Sockets need no start-up here; these always succeed.
bool NetSys_Startup();
void NetSys_Cleanup();
// The error of the last failed call on this thread.
int NetSys_LastError();

// A UDP socket, or -1.
int NetSys_OpenDatagram();
bool NetSys_SetNonBlocking(int socket);
bool NetSys_SetBroadcast(int socket);
bool NetSys_Bind(int socket, const NetSysAddress& address);
// One datagram (cut to length when longer) and its sender; -1 on failure. peek leaves it
// queued.
int NetSys_ReceiveFrom(int socket, void* buffer, int length, NetSysAddress* from, bool peek = false);
// Bytes sent or -1. A send to the limited broadcast address from a socket bound to a
// loopback address, or on a machine with no other interface, goes to 127.255.255.255, so
// that a search never leaves a loopback-only set-up.
int NetSys_SendTo(int socket, const void* data, int length, const NetSysAddress& to);
// Size of the next waiting datagram, 0 when none, -1 on failure.
int NetSys_BytesWaiting(int socket);
void NetSys_Close(int socket);
bool NetSys_GetSocketName(int socket, NetSysAddress* out);

// The machine's name.
bool NetSys_GetHostName(char* out, size_t size);
// IPv4 addresses of a name (at most max, network order); the count, 0 when none.
// timeoutMilliseconds > 0 gives up after that long (the look-up is left to finish alone).
int NetSys_ResolveName(const char* name, uint32_t* out, int max, int timeoutMilliseconds = 0);
// The machine's own IPv4 addresses in interface order: up, not loopback. Without any, the
// machine name's addresses (at most 2 s of look-up), and without those 127.0.0.1.
int NetSys_LocalAddresses(uint32_t* out, int max);

// ---- test control ----
struct NetSysFaults {
    int openFailures;         // the next N opens fail
    int nonBlockingFailures;  // the next N non-blocking switches fail
    int broadcastFailures;    // the next N broadcast switches fail
    int bindFailures;         // the next N binds fail
    int sendFailures;         // the next N sends fail with sendError
    int sendError;
    int receiveFailures;      // the next N receives fail with receiveError
    int receiveError;
    bool hostNameFails;
    const char* hostName;     // non-null: the machine's name
    int interfaceCount;       // >= 0: the machine's interfaces are interfaces[0..count)
    uint32_t interfaces[8];
    int resolvedCount;        // >= 0: every name resolves to resolved[0..count)
    uint32_t resolved[8];
    // Called before every send with the final destination; returning true swallows the
    // send, which then reports length bytes sent.
    bool (*sendObserver)(int socket, const void* data, int length, const NetSysAddress& to);
};
// A fresh set of faults that changes nothing.
NetSysFaults NetSys_NoFaults();
// The faults to apply from now on (copied, counters count down); null clears them.
void NetSys_SetFaults(const NetSysFaults* faults);
