// The network layer: the connection pool, the driver loop behind every interface call,
// time-outs, poll procedures, the server search and the network console commands.
#include "server/net/net.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "server/net/net_vcr.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

// The clock reading shared by the layer and its drivers, refreshed on entry to most calls below.
double net_time;
int net_hostport = DEFAULT_NET_HOSTPORT;
int net_defaulthostport = DEFAULT_NET_HOSTPORT;
bool net_listening;
// The driver being served. It doubles as the loop variable because code inside a driver reads it,
// as NET_NewDVSocket does to mark a new connection's owner.
int net_driverlevel;
uint32_t net_messagesSent;
uint32_t net_messagesReceived;
uint32_t net_unreliableMessagesSent;
uint32_t net_unreliableMessagesReceived;
// The pool code only compares this with the client limit; taking or freeing a record does not
// change it.
int net_activeconnections;
char net_myIpxAddress[NET_NAMELEN];
char net_myTcpipAddress[NET_NAMELEN];
bool net_ipxAvailable;
bool net_tcpipAvailable;
// A record is in either the active or the free list, never both, since the two share its next
// pointer.
DVSocket* net_activeSockets;
DVSocket* net_freeSockets;
int net_numsockets;

HostCacheEntry net_hostcache[HOSTCACHESIZE];
int net_hostcacheCount;

bool net_slistInProgress;
bool net_slistSilent;
bool net_slistLocal = true;

bool net_recording;
SysFileHandle net_vcrFile = -1;

ConsoleVariable hostname{"hostname", "UNNAMED"};
ConsoleVariable net_messagetimeout{"net_messagetimeout", "300"};
ConsoleVariable net_connecttimeout{"net_connecttimeout", "10"};
ConsoleVariable ks_password{"ks_password", ""};
ConsoleVariable rcon_password{"rcon_password", ""};
ConsoleVariable rcon_server{"rcon_server", ""};

namespace {

// Serial and modem settings: no such driver exists, the configuration file keeps them.
ConsoleVariable config_com_port{"_config_com_port", "0x3f8", 1};
ConsoleVariable config_com_irq{"_config_com_irq", "4", 1};
ConsoleVariable config_com_baud{"_config_com_baud", "57600", 1};
ConsoleVariable config_com_modem{"_config_com_modem", "1", 1};
ConsoleVariable config_modem_dialtype{"_config_modem_dialtype", "T", 1};
ConsoleVariable config_modem_clear{"_config_modem_clear", "ATZ", 1};
ConsoleVariable config_modem_init{"_config_modem_init", "", 1};
ConsoleVariable config_modem_hangup{"_config_modem_hangup", "AT H", 1};

// Start of the array that holds all records. They never move, so an index names a connection for
// the whole run.
DVSocket* socketPool;
// Sorted by due time, earliest first.
PollProcedure* pollProcedureList;

double slistStartTime;
// Index of the first cache entry not yet printed.
int slistLastShown;

void Slist_Send(void*);
void Slist_Poll(void*);
// These two are linked into the list themselves, not copied, so each can wait there only once.
PollProcedure slistSendProcedure{nullptr, 0.0, Slist_Send, nullptr};
PollProcedure slistPollProcedure{nullptr, 0.0, Slist_Poll, nullptr};

NetDriver& DriverOf(const DVSocket* sock) { return net_drivers[sock->driver]; }

bool ServerActive() { return net_serverHooks.serverActive && net_serverHooks.serverActive(); }
int MaxClients() { return net_serverHooks.maxClients ? net_serverHooks.maxClients() : 1; }
int MaxClientsLimit() { return net_serverHooks.maxClientsLimit ? net_serverHooks.maxClientsLimit() : 1; }

// ---- VCR records (little-endian, see net_vcr.h) ----

void WriteRecordHead(int op, int32_t tag)
{
    // The head is 16 bytes: the host time as a double (8), the operation (4) and the connection
    // tag (4). Shifting the bits out gives little-endian order on any machine.
    uint8_t head[16];
    double t = host_clock.hosttime;
    uint64_t bits = std::bit_cast<uint64_t>(t);
    for (int i = 0; i < 8; i++)
        head[i] = uint8_t(bits >> (8 * i));
    int32_t o = LittleLong(op), s = LittleLong(tag);
    memcpy(head + 8, &o, 4);
    memcpy(head + 12, &s, 4);
    Sys_FileWrite(net_vcrFile, head, sizeof head);
}

void WriteRecordLong(int32_t v)
{
    v = LittleLong(v);
    Sys_FileWrite(net_vcrFile, &v, 4);
}

// Asking for a recording is not enough; nothing is written until the file is open.
bool Recording() { return net_recording && net_vcrFile != -1; }

// A pool index plus one, so that 0 can stand for no connection: the third record gets tag 3.
// Unlike a pointer, it means the same in a later run.
int32_t ConnectionTag(const DVSocket* sock)
{
    if (!sock || !socketPool || sock < socketPool || sock >= socketPool + net_numsockets)
        return 0;
    return int32_t(sock - socketPool) + 1;
}

// ---- server search ----

void PrintSlistHeader()
{
    Con_Printf("Server          Map             Users\n");
    Con_Printf("--------------- --------------- -----\n");
    slistLastShown = 0;
}

void PrintSlist()
{
    // Prints only what was added since the last call, as the poll repeats this while answers come
    // in.
    for (int n = slistLastShown; n < net_hostcacheCount; n++) {
        const HostCacheEntry& e = net_hostcache[n];
        // A maximum of 0 means that the user counts are unknown, and they are left out.
        if (e.maxusers)
            Con_Printf("%-15.15s %-15.15s %2u/%2u\n", e.name, e.map, unsigned(e.users), unsigned(e.maxusers));
        else
            Con_Printf("%-15.15s %-15.15s\n", e.name, e.map);
    }
    slistLastShown = net_hostcacheCount;
}

void PrintSlistTrailer()
{
    if (net_hostcacheCount)
        Con_Printf("== end list ==\n\n");
    else
        Con_Printf("No Drevo servers found.\n\n");
}

// Every driver that takes part in the search: the loopback driver only when local servers
// are included.
template <typename F>
void ForEachSearchDriver(F f)
{
    // Runs on the global so that the search functions can tell which driver they are; the loopback
    // driver stores it in its cache entry.
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        if (!net_slistLocal && net_driverlevel == 0)
            continue;
        if (!net_drivers[net_driverlevel].initialized)
            continue;
        f(net_drivers[net_driverlevel]);
    }
}

void Slist_Send(void*)
{
    // The first run comes at about 0 s and schedules a second at about 0.75 s. That one is past
    // the 0.5 s limit and schedules no more, so a search normally sends two rounds.
    ForEachSearchDriver([](NetDriver& d) { d.SearchForHosts(true); });
    if (Sys_Seconds() - slistStartTime < 0.5)
        NET_SchedulePoll(&slistSendProcedure, 0.75);
}

// Collects answers about every 0.1 s until 1.5 s have passed. The last run puts the flags back to
// their defaults, which also ends the wait in NET_Connect.
void Slist_Poll(void*)
{
    ForEachSearchDriver([](NetDriver& d) { d.SearchForHosts(false); });
    if (!net_slistSilent)
        PrintSlist();
    if (Sys_Seconds() - slistStartTime < 1.5) {
        NET_SchedulePoll(&slistPollProcedure, 0.1);
        return;
    }
    if (!net_slistSilent)
        PrintSlistTrailer();
    net_slistInProgress = false;
    net_slistSilent = false;
    net_slistLocal = true;
}

void UnlinkPoll(PollProcedure* proc)
{
    // Walks the links rather than the nodes, so removing the head needs no special case. A
    // procedure that is not waiting is left alone.
    for (PollProcedure** at = &pollProcedureList; *at; at = &(*at)->next)
        if (*at == proc) {
            *at = proc->next;
            return;
        }
}

}  // namespace

double NET_SetNetTime()
{
    net_time = Sys_Seconds();
    return net_time;
}

// ---- pool ----

DVSocket* NET_NewDVSocket()
{
    // Null means that no record is free or that the client limit is reached; callers must handle
    // both.
    if (!net_freeSockets)
        return nullptr;
    if (net_activeconnections >= MaxClients())
        return nullptr;

    DVSocket* sock = net_freeSockets;
    // The free list must move on before the memset, which wipes the record's next pointer. The
    // memset also clears disconnected, making the record usable.
    net_freeSockets = sock->next;
    memset(sock, 0, sizeof *sock);
    sock->next = net_activeSockets;
    net_activeSockets = sock;

    sock->connectTime = net_time;
    sock->lastMessageTime = net_time;
    COM_CopyBounded(sock->address, "UNSET ADDRESS", sizeof sock->address);
    // The owner is whichever driver is being served, so call this only while net_driverlevel is
    // set to it.
    sock->driver = net_driverlevel;
    sock->canSend = 1;
    return sock;
}

// Only moves the record between lists and does not tell the driver; NET_Close does both. A record
// that is not active is fatal, since linking it in twice would corrupt the free list.
void NET_FreeDVSocket(DVSocket* sock)
{
    DVSocket** at = &net_activeSockets;
    while (*at && *at != sock)
        at = &(*at)->next;
    if (!*at)
        Sys_FatalError("NET_FreeDVSocket: not active\n");
    *at = sock->next;

    sock->next = net_freeSockets;
    net_freeSockets = sock;
    // Marks the record for callers that still hold a pointer, so that later calls on it are
    // refused.
    sock->disconnected = 1;
}

// ---- poll procedures ----

void NET_SchedulePoll(PollProcedure* proc, double delay)
{
    // Scheduling a procedure that is already waiting moves it instead of linking it twice.
    UnlinkPoll(proc);
    proc->nextTime = Sys_Seconds() + delay;
    PollProcedure** at = &pollProcedureList;
    // Keeps the list sorted, which lets NET_Poll stop at the first entry that is not due.
    while (*at && (*at)->nextTime < proc->nextTime)
        at = &(*at)->next;
    proc->next = *at;
    *at = proc;
}

void NET_Poll()
{
    NET_SetNetTime();
    while (PollProcedure* p = pollProcedureList) {
        if (p->nextTime > net_time)
            break;
        // Unlinked before the call, so that the procedure can schedule itself again, as both
        // search procedures do.
        pollProcedureList = p->next;
        p->next = nullptr;
        p->procedure(p->arg);
    }
}

// ---- commands ----

void NET_Slist_f()
{
    // One search at a time: both procedures and the flags are shared.
    if (net_slistInProgress)
        return;
    if (!net_slistSilent) {
        Con_Printf("Looking for Drevo servers...\n");
        PrintSlistHeader();
    }
    net_slistInProgress = true;
    slistStartTime = Sys_Seconds();
    NET_SchedulePoll(&slistSendProcedure, 0.0);
    NET_SchedulePoll(&slistPollProcedure, 0.1);
    // Emptying the cache this late is harmless, because the search procedures run only from
    // NET_Poll.
    net_hostcacheCount = 0;
}

void NET_Listen_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("\"listen\" is \"%u\"\n", net_listening ? 1u : 0u);
        return;
    }
    // Any value other than 0 turns listening on. The flag is kept as well, because
    // NET_CheckNewConnections tests it for every driver but loopback.
    net_listening = COM_StringToInt(Cmd_Argv(1)) != 0;
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++)
        if (net_drivers[net_driverlevel].initialized)
            net_drivers[net_driverlevel].Listen(net_listening);
}

void NET_MaxPlayers_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("\"maxplayers\" is \"%u\"\n", unsigned(MaxClients()));
        return;
    }
    // The limit must not change under a running server.
    if (ServerActive()) {
        Con_Printf("maxplayers can not be changed while a server is running.\n");
        return;
    }
    int n = COM_StringToInt(Cmd_Argv(1));
    if (n < 1)
        n = 1;
    if (n > MaxClientsLimit()) {
        n = MaxClientsLimit();
        Con_Printf("\"maxplayers\" set to \"%u\"\n", unsigned(n));
    }
    // Listening follows the player count: 1 turns it off and more turn it on. The command is
    // queued, so it runs after this one.
    if (n == 1 && net_listening)
        Cbuf_AddText("listen 0\n");
    if (n > 1 && !net_listening)
        Cbuf_AddText("listen 1\n");
    if (net_serverHooks.setMaxClients)
        net_serverHooks.setMaxClients(n);
    Cvar_Set("deathmatch", n == 1 ? "0" : "1");
}

void NET_Port_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("\"port\" is \"%u\"\n", unsigned(net_hostport));
        return;
    }
    int n = COM_StringToInt(Cmd_Argv(1));
    if (n < 1 || n > 65534) {
        Con_Printf("Bad value, must be between 1 and 65534\n");
        return;
    }
    net_defaulthostport = n;
    net_hostport = n;
    if (net_listening) {
        // re-open the accept sockets on the new port
        Cbuf_AddText("listen 0\n");
        Cbuf_AddText("listen 1\n");
    }
}

// ---- start and end ----

void NET_Init()
{
    int port = DEFAULT_NET_HOSTPORT;
    // The first of the three options found wins, in the order -port, -udpport, -ipxport.
    int i = COM_CheckParm("-port");
    if (!i)
        i = COM_CheckParm("-udpport");
    if (!i)
        i = COM_CheckParm("-ipxport");
    if (i) {
        // The same range as the "port" command: the argument becomes a socket port.
        port = i < com_argc - 1 ? COM_StringToInt(com_argv[i + 1]) : 0;
        if (port < 1 || port > 65534)
            Sys_FatalError("NET_Init: you must specify a number after -port");
    }
    net_defaulthostport = net_hostport = port;

    // Module state starts over, so that a restarted host (or a test) begins clean.
    net_activeSockets = net_freeSockets = nullptr;
    pollProcedureList = nullptr;
    net_hostcacheCount = 0;
    net_slistInProgress = net_slistSilent = false;
    net_slistLocal = true;
    net_activeconnections = 0;
    net_messagesSent = net_messagesReceived = 0;
    net_unreliableMessagesSent = net_unreliableMessagesReceived = 0;
    net_myIpxAddress[0] = net_myTcpipAddress[0] = 0;
    net_numdrivers = MAX_NET_DRIVERS;

    // Playback replaces the loopback driver's Init and hides the other drivers, so that no real
    // network is touched.
    if (COM_CheckParm("-playback")) {
        net_numdrivers = 1;
        net_drivers[0].Init = VCR_Init;
    }
    net_recording = COM_CheckParm("-record") != 0;

    net_listening = COM_CheckParm("-listen") || isDedicated;

    // One record for each possible client, and one more unless dedicated, because a local game
    // uses two records for a single player: with a limit of 1 the pool holds 2.
    net_numsockets = MaxClientsLimit();
    if (!isDedicated)
        net_numsockets++;
    NET_SetNetTime();
    socketPool = static_cast<DVSocket*>(Hunk_Alloc(net_numsockets * int(sizeof(DVSocket)), "dvsocket"));
    // Pushed in reverse, so that the free list starts with record 0.
    for (int n = net_numsockets - 1; n >= 0; n--) {
        DVSocket* s = &socketPool[n];
        s->next = net_freeSockets;
        net_freeSockets = s;
        s->disconnected = 1;
    }
    SZ_Alloc(&net_message, NET_MAXMESSAGE);

    // Registered before the drivers start, since a driver's Init may read and set hostname.
    for (ConsoleVariable* v : {&net_messagetimeout, &net_connecttimeout, &hostname, &ks_password, &rcon_password,
                               &rcon_server, &config_com_port, &config_com_irq, &config_com_baud, &config_com_modem,
                               &config_modem_dialtype, &config_modem_clear, &config_modem_init, &config_modem_hangup})
        Cvar_RegisterVariable(v, nullptr);
    Cmd_AddCommand("slist", NET_Slist_f);
    Cmd_AddCommand("listen", NET_Listen_f);
    Cmd_AddCommand("maxplayers", NET_MaxPlayers_f);
    Cmd_AddCommand("port", NET_Port_f);

    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        NetDriver& d = net_drivers[net_driverlevel];
        d.initialized = 0;
        int controlSocket = d.Init();
        // A driver that fails to start is only left out: every later loop skips entries without
        // initialized. 0 is a valid control socket.
        if (controlSocket == -1)
            continue;
        d.initialized = 1;
        d.controlSock = controlSocket;
        // The flag may already be set by -listen or a dedicated server, without any "listen"
        // command to pass it on.
        if (net_listening)
            d.Listen(true);
    }

    if (net_myIpxAddress[0])
        Con_DevPrintf("IPX address %s\n", net_myIpxAddress);
    if (net_myTcpipAddress[0])
        Con_DevPrintf("TCP/IP address %s\n", net_myTcpipAddress);
    // The anti-cheat module is never present, so no connection seed is drawn.
}

void NET_Shutdown()
{
    NET_SetNetTime();
    // Each pass must remove the head or the loop would not end. NET_Close returns early for a
    // disconnected record, so such a one is freed directly.
    while (DVSocket* sock = net_activeSockets) {
        if (sock->disconnected)
            NET_FreeDVSocket(sock);
        else
            NET_Close(sock);
    }
    // Drivers stop after the connections are closed, because closing one calls into its driver.
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        NetDriver& d = net_drivers[net_driverlevel];
        if (d.initialized) {
            d.Shutdown();
            d.initialized = 0;
        }
    }
    pollProcedureList = nullptr;
    net_slistInProgress = false;
    if (net_vcrFile != -1) {
        Con_Printf("Closing vcrfile.\n");
        Sys_FileClose(net_vcrFile);
        net_vcrFile = -1;
    }
}

// ---- connections ----

DVSocket* NET_Connect(const char* host)
{
    // A local copy, so that "local" can limit the loop to the loopback driver without changing the
    // global count.
    int numdrivers = net_numdrivers;
    NET_SetNetTime();

    if (host && !*host)
        host = nullptr;

    // Finds a server by name, ignoring case, and gives the address text to connect to, or null if
    // it is not in the cache.
    auto cachedName = [](const char* h) -> const char* {
        for (int n = 0; n < net_hostcacheCount; n++)
            if (!COM_CompareNoCase(h, net_hostcache[n].name))
                return net_hostcache[n].cname;
        return nullptr;
    };

    // The host text may point into the cache, which the search below rewrites.
    char chosen[sizeof net_hostcache[0].cname + NET_NAMELEN];
    bool search = true;
    if (host) {
        if (!COM_CompareNoCase(host, "local")) {
            numdrivers = 1;
            search = false;
        } else if (const char* c = cachedName(host)) {
            host = c;
            search = false;
        }
    }
    if (search) {
        if (host) {
            COM_CopyBounded(chosen, host, sizeof chosen);
            host = chosen;
        }
        // A search for a named host prints nothing; one without a name shows its list.
        net_slistSilent = host != nullptr;
        NET_Slist_f();
        // Blocks the caller for about 1.5 s by running the poll procedures here. If a search was
        // already under way, this waits for that one.
        while (net_slistInProgress)
            NET_Poll();

        if (!host) {
            // Without a name there must be exactly one server, as none or several leave no clear
            // choice.
            if (net_hostcacheCount != 1)
                return nullptr;
            Con_Printf("Connecting to...\n%s @ %s\n\n", net_hostcache[0].name, net_hostcache[0].cname);
            host = net_hostcache[0].cname;
        }
        // A name that is still unknown is passed on unchanged, and the drivers decide whether they
        // can use it.
        if (const char* c = cachedName(host))
            host = c;
    }

    for (net_driverlevel = 0; net_driverlevel < numdrivers; net_driverlevel++) {
        if (!net_drivers[net_driverlevel].initialized)
            continue;
        // Driver order is the preference: the first to return a connection wins.
        if (DVSocket* ret = net_drivers[net_driverlevel].Connect(host))
            return ret;
    }
    return nullptr;
}

DVSocket* NET_CheckNewConnections()
{
    NET_SetNetTime();
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        NetDriver& d = net_drivers[net_driverlevel];
        if (!d.initialized)
            continue;
        // The loopback driver is asked even when not listening, so a local game needs no "listen".
        if (net_driverlevel && !net_listening)
            continue;
        if (DVSocket* ret = d.CheckNewConnections()) {
            if (Recording()) {
                WriteRecordHead(VCR_OP_CONNECT, ConnectionTag(ret));
                Sys_FileWrite(net_vcrFile, ret->address, NET_NAMELEN);
            }
            return ret;
        }
    }
    // Finding nobody is recorded too, with tag 0, so that each call leaves one record.
    if (Recording())
        WriteRecordHead(VCR_OP_CONNECT, 0);
    return nullptr;
}

void NET_Close(DVSocket* sock)
{
    // Closing twice is harmless, since the first close leaves disconnected set.
    if (!sock || sock->disconnected)
        return;
    NET_SetNetTime();
    // The driver goes first, while the record still belongs to the connection.
    DriverOf(sock).Close(sock);
    NET_FreeDVSocket(sock);
}

int NET_GetMessage(DVSocket* sock)
{
    if (!sock)
        return -1;
    if (sock->disconnected) {
        Con_Printf("NET_GetMessage: disconnected socket\n");
        return -1;
    }
    NET_SetNetTime();
    int32_t tag = ConnectionTag(sock);
    int ret = DriverOf(sock).GetMessage(sock);

    // Loopback (driver 0) has no time-out. For others the default is 300 s of silence, or 10 s for
    // a client that the server is handling and that is not yet connected.
    if (ret == 0 && sock->driver) {
        // silence: the connection is gone, or the client never finished connecting
        bool timedOut = net_time - sock->lastMessageTime > net_messagetimeout.value;
        if (!timedOut && ServerActive() && net_serverHooks.servingUnconnectedClient &&
            net_serverHooks.servingUnconnectedClient(sock))
            timedOut = net_time - sock->lastMessageTime > net_connecttimeout.value;
        if (timedOut) {
            // The record is already back in the pool when the caller sees -1, so it must drop its
            // pointer.
            NET_Close(sock);
            ret = -1;
        }
    }

    if (ret > 0 && sock->driver) {
        // Only a message handed to the caller restarts the time-out here.
        sock->lastMessageTime = net_time;
        if (ret == 1)
            net_messagesReceived++;
        else if (ret == 2)
            net_unreliableMessagesReceived++;
    }

    // A time-out is recorded too, so that a replay lines up with the recording.
    if (Recording()) {
        WriteRecordHead(VCR_OP_GETMESSAGE, tag);
        WriteRecordLong(ret);
        // The message bytes follow only when there is a message; for 0 and -1 the record ends with
        // the result.
        if (ret > 0) {
            WriteRecordLong(net_message.curSize);
            Sys_FileWrite(net_vcrFile, net_message.data, net_message.curSize);
        }
    }
    return ret;
}

namespace {

// The shared path of both kinds of send. Both are recorded under the same operation, so the
// recording does not tell them apart.
int SendWith(DVSocket* sock, const SizeBuffer* data, bool reliable)
{
    if (!sock)
        return -1;
    if (sock->disconnected) {
        Con_Printf("NET_SendMessage: disconnected socket\n");
        return -1;
    }
    NET_SetNetTime();
    NetDriver& d = DriverOf(sock);
    int r = reliable ? d.SendMessage(sock, data) : d.SendUnreliableMessage(sock, data);
    // Counts only accepted messages that use a network driver.
    if (r == 1 && sock->driver)
        (reliable ? net_messagesSent : net_unreliableMessagesSent)++;
    if (Recording()) {
        WriteRecordHead(VCR_OP_SENDMESSAGE, ConnectionTag(sock));
        WriteRecordLong(r);
    }
    return r;
}

}  // namespace

int NET_SendMessage(DVSocket* sock, const SizeBuffer* data) { return SendWith(sock, data, true); }

int NET_SendUnreliableMessage(DVSocket* sock, const SizeBuffer* data) { return SendWith(sock, data, false); }

bool NET_CanSendMessage(DVSocket* sock)
{
    if (!sock || sock->disconnected)
        return false;
    NET_SetNetTime();
    bool r = DriverOf(sock).CanSendMessage(sock);
    if (Recording()) {
        WriteRecordHead(VCR_OP_CANSENDMESSAGE, ConnectionTag(sock));
        WriteRecordLong(r ? 1 : 0);
    }
    return r;
}

// Sends one reliable message to every active client and waits up to limit seconds for delivery.
// The result is the number of network clients not confirmed: of three, with one done, one lost and
// one too slow, it is 2.
int NET_SendToAll(const SizeBuffer* data, double limit)
{
    // Send waits for the connection to become free, Confirm waits for it to be free again after
    // the send. Lost is a connection closed on the way.
    enum class Step { Done, Send, Confirm, Lost };
    int slots = MaxClients();
    std::vector<Step> step(slots > 0 ? size_t(slots) : 0, Step::Done);
    std::vector<DVSocket*> conn(step.size(), nullptr);

    int pending = 0;
    for (int i = 0; i < slots; i++) {
        conn[i] = net_serverHooks.slotConnection ? net_serverHooks.slotConnection(i) : nullptr;
        if (!conn[i] || !net_serverHooks.slotActive || !net_serverHooks.slotActive(i))
            continue;
        // A loopback message is in the peer's buffer at once, so there is nothing to wait for.
        if (conn[i]->driver == 0) {
            NET_SendMessage(conn[i], data);
            continue;
        }
        step[i] = Step::Send;
        pending++;
    }

    double start = Sys_Seconds();
    while (pending) {
        int working = 0;
        for (int i = 0; i < slots; i++) {
            if (step[i] != Step::Send && step[i] != Step::Confirm)
                continue;
            // Being able to send means that no reliable message is outstanding. Seen in Send it
            // lets the message go out; seen again in Confirm it shows that the message has
            // arrived.
            if (NET_CanSendMessage(conn[i])) {
                if (step[i] == Step::Send) {
                    NET_SendMessage(conn[i], data);
                    step[i] = Step::Confirm;
                } else {
                    step[i] = Step::Done;
                    pending--;
                    continue;
                }
            } else if (NET_GetMessage(conn[i]) == -1 && conn[i]->disconnected) {
                // closed under us: it stays counted but is not read again
                step[i] = Step::Lost;
                // Leaves pending as it is, so that the client counts as not reached.
                continue;
            }
            working++;
        }
        // Stops early when every slot is done or lost, since pending alone would never reach 0
        // after a loss.
        if (!working || Sys_Seconds() - start > limit)
            break;
    }
    return pending;
}
