/*
 * Joins a client and a server in the same process without a network, by copying messages straight
 * into the other side's receive buffer. Connecting takes or reuses two pool records, links them
 * through driverData and leaves a pending flag, which the server's next check for connections
 * turns into its end of the link. A reliable send then blocks its sender until the peer has read
 * the record, while unreliable sends leave that state alone. Closing either end cuts the link in
 * both directions.
 */
#include "server/net/net_loop.h"

#include "core/common.h"
#include "core/console.h"
#include "core/sys.h"

#include <cstring>

namespace {

bool localConnectPending;
DVSocket* loopClient;
DVSocket* loopServer;

constexpr int kRecordHeader = 4;
constexpr int kTypeReliable = 1;
constexpr int kTypeUnreliable = 2;

// Rounds up to a multiple of 4: 9 becomes 12, and 12 stays 12.
int IntAlign(int value) { return (value + 3) & ~3; }

// Null once either side has closed, so callers must test it.
DVSocket* Peer(const DVSocket* sock) { return static_cast<DVSocket*>(sock->driverData); }

void ResetSide(DVSocket* sock)
{
    sock->receiveMessageLength = 0;
    sock->sendMessageLength = 0;
    sock->canSend = 1;
}

// Room is 4 + length bytes; with every length so far a multiple of 4 that is exactly
// what the rounded record takes.
bool Fits(const DVSocket* peer, int length) { return peer->receiveMessageLength + kRecordHeader + length <= NET_MAXMESSAGE; }

// The caller must have checked Fits first, as nothing here looks at the bounds. The length goes
// low byte first: 300 is stored as 0x2C, 0x01.
void AppendRecord(DVSocket* peer, int type, const SizeBuffer* data)
{
    uint8_t* at = peer->receiveMessage + peer->receiveMessageLength;
    at[0] = uint8_t(type);
    at[1] = uint8_t(data->curSize & 0xff);
    at[2] = uint8_t(data->curSize >> 8);
    at[3] = 0;
    memcpy(at + kRecordHeader, data->data, size_t(data->curSize));
    peer->receiveMessageLength = IntAlign(peer->receiveMessageLength + kRecordHeader + data->curSize);
}

}  // namespace

int Loop_Init()
{
    localConnectPending = false;
    loopClient = loopServer = nullptr;
    // A dedicated server has no local client, and -1 keeps NET_Init from marking the driver as
    // usable.
    return isDedicated ? -1 : 0;
}

void Loop_Listen(bool) {}
void Loop_Shutdown() {}

void Loop_SearchForHosts(bool)
{
    if (!net_serverHooks.serverActive || !net_serverHooks.serverActive())
        return;
    // The local server takes entry 0, and the count restarts at 1.
    HostCacheEntry& e = net_hostcache[0];
    net_hostcacheCount = 1;
    COM_CopyBounded(e.name, strcmp(hostname.string, "UNNAMED") ? hostname.string : "local", sizeof e.name);
    COM_CopyBounded(e.map, net_serverHooks.mapName ? net_serverHooks.mapName() : "", sizeof e.map);
    e.users = net_activeconnections;
    e.maxusers = net_serverHooks.maxClients ? net_serverHooks.maxClients() : 1;
    e.driver = net_driverlevel;
    COM_CopyBounded(e.cname, "local", sizeof e.cname);
}

DVSocket* Loop_Connect(const char* host)
{
    if (strcmp(host, "local") != 0)
        return nullptr;

    // A record left from an earlier connect is reused, so connecting again takes nothing more from
    // the pool.
    if (!loopClient) {
        loopClient = NET_NewDVSocket();
        if (!loopClient) {
            Con_Printf("Loop_Connect: no dvsocket available\n");
            return nullptr;
        }
        COM_CopyBounded(loopClient->address, "localhost", sizeof loopClient->address);
    }
    ResetSide(loopClient);
    loopClient->clientKind = CLIENT_KIND_KESTRANE;
    loopClient->antiCheatState = 0;

    if (!loopServer) {
        loopServer = NET_NewDVSocket();
        if (!loopServer) {
            Con_Printf("Loop_Connect: no dvsocket available\n");
            return nullptr;
        }
        COM_CopyBounded(loopServer->address, "LOCAL", sizeof loopServer->address);
    }
    ResetSide(loopServer);
    loopServer->clientKind = CLIENT_KIND_KESTRANE;
    loopServer->antiCheatState = 0;

    loopClient->driverData = loopServer;
    loopServer->driverData = loopClient;
    // Pending only once both sides exist: the accept below takes both for granted.
    localConnectPending = true;
    return loopClient;
}

DVSocket* Loop_CheckNewConnections()
{
    if (!localConnectPending)
        return nullptr;
    localConnectPending = false;
    if (!loopServer || !loopClient)
        return nullptr;  // the client closed before the server looked
    // Both sides start empty at the accept; anything queued since the connect is dropped.
    ResetSide(loopServer);
    ResetSide(loopClient);
    return loopServer;
}

int Loop_GetMessage(DVSocket* sock)
{
    if (sock->receiveMessageLength <= 0)
        return 0;
    const uint8_t* record = sock->receiveMessage;
    int type = record[0];
    int length = record[1] | (record[2] << 8);
    int size = IntAlign(kRecordHeader + length);
    if (size > sock->receiveMessageLength) {
        // cannot happen with records written above; never read past them
        sock->receiveMessageLength = 0;
        return 0;
    }
    SZ_Clear(&net_message);
    SZ_Write(&net_message, record + kRecordHeader, length);

    // The rest moves to the front, so the oldest record is always at offset 0.
    sock->receiveMessageLength -= size;
    if (sock->receiveMessageLength)
        memmove(sock->receiveMessage, sock->receiveMessage + size, size_t(sock->receiveMessageLength));

    // Reading a reliable record serves as its acknowledgement: the sender may send the next one.
    if (type == kTypeReliable && Peer(sock))
        Peer(sock)->canSend = 1;
    return type;
}

int Loop_SendMessage(DVSocket* sock, const SizeBuffer* data)
{
    DVSocket* peer = Peer(sock);
    if (!peer)
        return -1;
    // A reliable message cannot be dropped, so a full buffer is fatal here, while the unreliable
    // send just returns 0.
    if (!Fits(peer, data->curSize))
        Sys_FatalError("Loop_SendMessage: overflow\n");
    AppendRecord(peer, kTypeReliable, data);
    sock->canSend = 0;
    return 1;
}

int Loop_SendUnreliableMessage(DVSocket* sock, const SizeBuffer* data)
{
    DVSocket* peer = Peer(sock);
    if (!peer)
        return -1;
    if (!Fits(peer, data->curSize))
        return 0;
    AppendRecord(peer, kTypeUnreliable, data);
    return 1;
}

bool Loop_CanSendMessage(DVSocket* sock) { return Peer(sock) && sock->canSend; }

bool Loop_CanSendUnreliableMessage(DVSocket*) { return true; }

// The peer keeps its record and can still read what is queued, but its sends now return -1.
// Clearing the file's pointer makes the next connect take a new record.
void Loop_Close(DVSocket* sock)
{
    if (DVSocket* peer = Peer(sock))
        peer->driverData = nullptr;
    sock->driverData = nullptr;
    ResetSide(sock);
    if (sock == loopClient)
        loopClient = nullptr;
    else if (sock == loopServer)
        loopServer = nullptr;
}
