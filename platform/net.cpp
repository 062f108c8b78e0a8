// Datagram sockets on BSD sockets.
#include "platform/net.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each thread has its own code, so a failure on one thread does not overwrite what another reads
// through NetSys_LastError. Success does not clear it; it means something only right after a call
// that reported failure.
thread_local int lastError;

// Guards faultsOn and faults together. It is not recursive, so code holding it must not call
// TakeFault, InterfaceAddresses or another function that locks it.
std::mutex faultLock;
bool faultsOn;
NetSysFaults faults;

// Takes one from a failure counter of the faults when it is running.
bool TakeFault(int NetSysFaults::*counter)
{
    // Test and decrement happen under one lock, so a counter of 2 fails exactly two calls even
    // when several threads compete for them.
    std::lock_guard<std::mutex> hold(faultLock);
    if (!faultsOn || faults.*counter <= 0)
        return false;
    --(faults.*counter);
    return true;
}

// Folds errno into the codes callers can tell apart. EAGAIN and EWOULDBLOCK are both tested
// because POSIX lets them differ.
int MapErrno(int e)
{
    if (e == EAGAIN || e == EWOULDBLOCK)
        return NETSYS_EWOULDBLOCK;
    if (e == ECONNREFUSED)
        return NETSYS_ECONNREFUSED;
    return NETSYS_EOTHER;
}

int Fail(int code)
{
    lastError = code;
    return -1;
}

bool FailFalse(int code)
{
    lastError = code;
    return false;
}

// Address and port are copied without swapping: NetSysAddress already holds both in network byte
// order.
sockaddr_in ToSockaddr(const NetSysAddress& a)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = a.port;
    s.sin_addr.s_addr = a.ip;
    return s;
}

bool IsLoopback(uint32_t ipNetworkOrder) { return (ntohl(ipNetworkOrder) >> 24) == 127; }

// The system's interfaces that are up and not loopback, in interface order.
int InterfaceAddresses(uint32_t* out, int max)
{
    {
        std::lock_guard<std::mutex> hold(faultLock);
        // A count of 0 is a valid answer here and simulates a machine without interfaces; only a
        // negative count falls through to the real list.
        if (faultsOn && faults.interfaceCount >= 0) {
            int n = 0;
            for (int i = 0; i < faults.interfaceCount && i < 8 && n < max; i++)
                out[n++] = faults.interfaces[i];
            return n;
        }
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    int n = 0;
    for (ifaddrs* i = list; i && n < max; i = i->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before its family is
        // read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        uint32_t ip = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        if (IsLoopback(ip))
            continue;
        out[n++] = ip;
    }
    freeifaddrs(list);
    return n;
}

// Room for one address is enough, since only none or some matters. A failed interface listing also
// counts as none.
bool HasOnlyLoopback()
{
    uint32_t one;
    return InterfaceAddresses(&one, 1) == 0;
}

// Resolver answers handed from a look-up thread that may outlive its caller.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::vector<uint32_t> addresses;
};

// Resolves without holding the lock and takes it only to publish. A failed look-up still sets
// finished, with an empty list, so a waiter wakes at once instead of sitting out its timeout.
void RunLookup(const std::shared_ptr<Lookup>& lookup, const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    std::vector<uint32_t> found;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) == 0) {
        for (addrinfo* a = result; a; a = a->ai_next)
            if (a->ai_family == AF_INET && a->ai_addr)
                found.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        freeaddrinfo(result);
    }
    std::lock_guard<std::mutex> hold(lookup->lock);
    lookup->addresses = std::move(found);
    lookup->finished = true;
    lookup->done.notify_all();
}

}  // namespace

bool NetSys_Startup() { return true; }
void NetSys_Cleanup() {}
int NetSys_LastError() { return lastError; }

int NetSys_OpenDatagram()
{
    if (TakeFault(&NetSysFaults::openFailures))
        return Fail(NETSYS_EOTHER);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0)
        return Fail(MapErrno(errno));
    return s;
}

bool NetSys_SetNonBlocking(int socket)
{
    if (TakeFault(&NetSysFaults::nonBlockingFailures))
        return FailFalse(NETSYS_EOTHER);
    // The present flags are read first so that adding O_NONBLOCK keeps the others.
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0)
        return FailFalse(MapErrno(errno));
    return true;
}

bool NetSys_SetBroadcast(int socket)
{
    if (TakeFault(&NetSysFaults::broadcastFailures))
        return FailFalse(NETSYS_EOTHER);
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        return FailFalse(MapErrno(errno));
    return true;
}

bool NetSys_Bind(int socket, const NetSysAddress& address)
{
    if (TakeFault(&NetSysFaults::bindFailures))
        return FailFalse(NETSYS_EOTHER);
    sockaddr_in a = ToSockaddr(address);
    if (bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        return FailFalse(MapErrno(errno));
    return true;
}

int NetSys_ReceiveFrom(int socket, void* buffer, int length, NetSysAddress* from, bool peek)
{
    {
        std::lock_guard<std::mutex> hold(faultLock);
        // TakeFault is not used here because the error to report must be read under the same lock
        // as the counter.
        if (faultsOn && faults.receiveFailures > 0) {
            --faults.receiveFailures;
            return Fail(faults.receiveError);
        }
    }
    if (length < 0)
        return Fail(NETSYS_EOTHER);
    for (;;) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        ssize_t n = recvfrom(socket, buffer, (size_t)length, peek ? MSG_PEEK : 0,
                             reinterpret_cast<sockaddr*>(&a), &size);
        if (n < 0) {
            // A signal interrupted the call before any data arrived; that is no network error, so
            // the call is repeated.
            if (errno == EINTR)
                continue;
            return Fail(MapErrno(errno));
        }
        if (from) {
            from->ip = a.sin_family == AF_INET ? a.sin_addr.s_addr : 0;
            from->port = a.sin_family == AF_INET ? a.sin_port : 0;
        }
        return (int)n;
    }
}

int NetSys_SendTo(int socket, const void* data, int length, const NetSysAddress& to)
{
    if (length < 0)
        return Fail(NETSYS_EOTHER);
    NetSysAddress target = to;
    if (to.ip == NETSYS_BROADCAST) {
        NetSysAddress own{};
        if ((NetSys_GetSocketName(socket, &own) && IsLoopback(own.ip)) || HasOnlyLoopback())
            target.ip = htonl(0x7FFFFFFFu);
    }
    bool (*observer)(int, const void*, int, const NetSysAddress&) = nullptr;
    {
        std::lock_guard<std::mutex> hold(faultLock);
        if (faultsOn && faults.sendFailures > 0) {
            --faults.sendFailures;
            return Fail(faults.sendError);
        }
        if (faultsOn)
            observer = faults.sendObserver;
    }
    // Called after the lock is released, so the observer may itself use these functions. It sees
    // the redirected address; true counts as a complete send, false lets the datagram go out.
    if (observer && observer(socket, data, length, target))
        return length;
    sockaddr_in a = ToSockaddr(target);
    for (;;) {
        ssize_t n = sendto(socket, data, (size_t)length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(MapErrno(errno));
        }
        return (int)n;
    }
}

int NetSys_BytesWaiting(int socket)
{
    int count = 0;
    if (ioctl(socket, FIONREAD, &count) < 0)
        return Fail(MapErrno(errno));
    return count;
}

// A negative value is ignored, so the result of a failed NetSys_OpenDatagram can be passed here.
void NetSys_Close(int socket)
{
    if (socket >= 0)
        close(socket);
}

bool NetSys_GetSocketName(int socket, NetSysAddress* out)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &size) < 0 || a.sin_family != AF_INET)
        return FailFalse(MapErrno(errno));
    out->ip = a.sin_addr.s_addr;
    out->port = a.sin_port;
    return true;
}

bool NetSys_GetHostName(char* out, size_t size)
{
    if (!out || size == 0)
        return false;
    {
        std::lock_guard<std::mutex> hold(faultLock);
        if (faultsOn && faults.hostNameFails)
            return FailFalse(NETSYS_EOTHER);
        if (faultsOn && faults.hostName) {
            snprintf(out, size, "%s", faults.hostName);
            return true;
        }
    }
    char name[256];
    if (gethostname(name, sizeof name) < 0)
        return FailFalse(MapErrno(errno));
    // gethostname need not terminate a name it had to cut short.
    name[sizeof name - 1] = 0;
    snprintf(out, size, "%s", name);
    return true;
}

// Returns the number of addresses written, at most max; 0 covers a failed look-up and a timeout
// alike. Without a positive timeout it blocks for as long as the resolver takes.
int NetSys_ResolveName(const char* name, uint32_t* out, int max, int timeoutMilliseconds)
{
    if (!name || max <= 0)
        return 0;
    {
        std::lock_guard<std::mutex> hold(faultLock);
        if (faultsOn && faults.resolvedCount >= 0) {
            int n = 0;
            for (int i = 0; i < faults.resolvedCount && i < 8 && n < max; i++)
                out[n++] = faults.resolved[i];
            return n;
        }
    }
    auto lookup = std::make_shared<Lookup>();
    std::string text(name);
    if (timeoutMilliseconds <= 0) {
        RunLookup(lookup, text);
    } else {
        // getaddrinfo cannot be cancelled, so the thread is detached. It owns copies of the name
        // and of the shared pointer, which keeps Lookup alive when the caller gives up first.
        std::thread(RunLookup, lookup, text).detach();
        std::unique_lock<std::mutex> hold(lookup->lock);
        // The predicate covers a look-up that finished before the wait began, as well as spurious
        // wake-ups.
        if (!lookup->done.wait_for(hold, std::chrono::milliseconds(timeoutMilliseconds),
                                   [&] { return lookup->finished; }))
            return 0;
    }
    // The timed branch's lock has gone out of scope by now; taking the mutex again while still
    // holding it would deadlock.
    std::lock_guard<std::mutex> hold(lookup->lock);
    int n = 0;
    for (uint32_t a : lookup->addresses)
        if (n < max)
            out[n++] = a;
    return n;
}

int NetSys_LocalAddresses(uint32_t* out, int max)
{
    if (max <= 0)
        return 0;
    int n = InterfaceAddresses(out, max);
    if (n > 0)
        return n;
    char name[256];
    if (NetSys_GetHostName(name, sizeof name))
        n = NetSys_ResolveName(name, out, max, 2000);
    if (n > 0)
        return n;
    out[0] = htonl(0x7F000001u);
    return 1;
}

// The counts start at -1 because 0 would mean an empty answer; for the failure counters zero
// already means no fault.
NetSysFaults NetSys_NoFaults()
{
    NetSysFaults f{};
    f.interfaceCount = -1;
    f.resolvedCount = -1;
    return f;
}

// Null turns the faults off. The structure is copied, and flag and contents change under one lock,
// so no call sees a mixture.
void NetSys_SetFaults(const NetSysFaults* newFaults)
{
    std::lock_guard<std::mutex> hold(faultLock);
    faultsOn = newFaults != nullptr;
    faults = newFaults ? *newFaults : NetSys_NoFaults();
}
