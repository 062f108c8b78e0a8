// The datagram control protocol. The server answers control packets on each LAN driver's
// accept socket: connect requests (bans, the join password, client kinds and the trusted
// proxy), server, player and rule queries and the remote console. The client side makes
// the connect handshake, the LAN search, and runs the query commands test, test2, rcon.
#include "server/net/net_ctl.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/msg.h"
#include "core/sys.h"
#include "server/net/net_udp.h"

#include <cstdarg>
#include <cstring>
#include <initializer_list>

NetClientHooks net_clientHooks;
char net_connectFailReason[32];
uint32_t net_droppedControlPackets;

namespace {

// Where the password refusal tells a plain client to get this program.
ConsoleVariable ks_website{"ks_website", "the Kestrane web site"};

constexpr double kDuplicateConnectWindow = 2.0;
constexpr double kConnectWait = 2.5;
constexpr int kConnectAttempts = 3;
constexpr int kQueryPolls = 20;
constexpr double kRconPenalty = 1.0;
constexpr int kHostNameLimit = 255;

LanDriver& Lan(int lan) { return net_landrivers[lan]; }
bool ServerActive() { return net_serverHooks.serverActive && net_serverHooks.serverActive(); }
int MaxClients() { return net_serverHooks.maxClients ? net_serverHooks.maxClients() : 0; }

uint32_t ReadBigWord(const uint8_t* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// One control packet being built: the header word is filled in by Finish.
struct ControlWriter {
    uint8_t bytes[NET_MAXMESSAGE];
    SizeBuffer sb{1, 0, bytes, NET_MAXMESSAGE, 0};

    explicit ControlWriter(int code)
    {
        Msg_WriteLong(&sb, 0);
        Msg_WriteByte(&sb, code);
    }
    // Strings from outside are cut to what a reader keeps.
    void String(const char* s, size_t limit = 2047)
    {
        size_t n = strnlen(s, limit);
        SZ_Write(&sb, s, int(n));
        Msg_WriteByte(&sb, 0);
    }
    int Finish()
    {
        uint32_t word = PACKET_CONTROL | (uint32_t(sb.curSize) & PACKET_LENGTH_MASK);
        bytes[0] = uint8_t(word >> 24);
        bytes[1] = uint8_t(word >> 16);
        bytes[2] = uint8_t(word >> 8);
        bytes[3] = uint8_t(word);
        return sb.curSize;
    }
    int Send(LanDriver& lan, int socket, const NetAddress* to)
    {
        int length = Finish();
        return lan.Write(socket, bytes, length, to);
    }
};

// Reads one packet of a socket into net_message; its length, 0 when none waits, -1 on error.
int ReadIntoMessage(LanDriver& lan, int socket, NetAddress* from)
{
    SZ_Clear(&net_message);
    int length = lan.Read(socket, net_message.data, net_message.maxSize, from);
    if (length > 0)
        net_message.curSize = length;
    return length;
}

// The code of the control packet in net_message, or -1 when it is none; the reader
// stands after the code.
int BeginControlPacket()
{
    if (!Datagram_IsControlPacket(net_message.data, net_message.curSize)) {
        net_droppedControlPackets++;
        return -1;
    }
    Msg_BeginReading();
    Msg_ReadLong();
    return Msg_ReadByte();
}

void CopyString(char* dest, size_t size, const char* src) { COM_CopyBounded(dest, src, size); }

// ---- secrets ----

// The comparison's time depends on the secret's length only.
bool SecretEquals(const char* given, const char* secret)
{
    size_t givenLength = strlen(given), secretLength = strlen(secret);
    unsigned diff = givenLength == secretLength ? 0u : 1u;
    for (size_t i = 0; i < secretLength; i++) {
        unsigned char g = i < givenLength ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(secret[i]);
    }
    return diff == 0;
}

// The join password's value: non-numbers are 0 (no password), large numbers saturate.
int32_t JoinPassword()
{
    static char warnedFor[64];
    int32_t value = COM_FloatToInt(COM_StringToFloat(ks_password.string));
    if (value == 0 && ks_password.string[0] && strncmp(warnedFor, ks_password.string, sizeof warnedFor - 1)) {
        CopyString(warnedFor, sizeof warnedFor, ks_password.string);
        Con_Printf("ks_password reads as 0: the server asks for no password\n");
    } else if (value != 0 || !ks_password.string[0]) {
        warnedFor[0] = 0;
    }
    return value;
}

// Hosts whose last rcon password was wrong, and until when they are not listened to.
struct RconPenalty {
    NetAddress host;
    double until;
};
RconPenalty rconPenalties[16];

RconPenalty* PenaltyOf(LanDriver& lan, const NetAddress* from, double now)
{
    for (RconPenalty& p : rconPenalties)
        if (p.until > now && p.host.family == from->family && lan.AddrCompare(&p.host, from) >= 0)
            return &p;
    return nullptr;
}

void Penalise(const NetAddress* from, double now)
{
    RconPenalty* slot = &rconPenalties[0];
    for (RconPenalty& p : rconPenalties)
        if (p.until < slot->until)
            slot = &p;
    slot->host = *from;
    slot->until = now + kRconPenalty;
}

// ---- server side ----

// The title line of the password refusal in the console font's other colour.
void AppendPasswordTitle(char* out, size_t size)
{
    size_t n = 0;
    auto put = [&](unsigned char c) {
        if (n + 1 < size)
            out[n++] = char(c);
    };
    put(157);
    for (const char* p = "Server is password protected"; *p; p++)
        put(*p == ' ' ? 160 : static_cast<unsigned char>(*p) + 128);
    put(159);
    put('\n');
    out[n] = 0;
}

void RejectPassword(int lan, int socket, const NetAddress* from)
{
    char text[512];
    AppendPasswordTitle(text, sizeof text);
    COM_Strlcat(text, "You must use Kestrane v3.1 or above\n", sizeof text);
    char line[256];
    COM_FormatBounded(line, sizeof line, "Get it at %s and set ks_password to the server password\n",
                      ks_website.string);
    COM_Strlcat(text, line, sizeof text);
    Datagram_SendReject(lan, text, socket, from);
}

bool ProxyActive()
{
    for (const DVSocket* s = net_activeSockets; s; s = s->next)
        if (!s->disconnected && s->clientKind == CLIENT_KIND_PROXY)
            return true;
    return false;
}

bool FromTrustedProxy(const NetAddress* from)
{
    return net_trustedProxyAddress && from->family == NET_FAMILY_IPV4 &&
           WINS_AddressIP(from) == net_trustedProxyAddress;
}

void SendAccept(LanDriver& lan, int socket, const NetAddress* to, int port)
{
    ControlWriter m(CTL_REP_ACCEPT);
    Msg_WriteLong(&m.sb, port);
    // Also in a repeated reply: a client of this family that only hears the repeat must
    // still learn that the server speaks its extensions.
    Msg_WriteByte(&m.sb, CLIENT_KIND_KESTRANE);
    Msg_WriteByte(&m.sb, CLIENT_EXTENSION_VERSION);
    Msg_WriteByte(&m.sb, 0);
    m.Send(lan, socket, to);
}

DVSocket* ServeConnect(int lanIndex, int acceptSocket, const NetAddress* from)
{
    LanDriver& lan = Lan(lanIndex);
    if (strcmp(Msg_ReadString(), NET_GAMENAME) != 0) {
        net_droppedControlPackets++;  // another game's
        return nullptr;
    }
    if (Msg_ReadByte() != NET_CONTROL_VERSION) {
        Datagram_SendReject(lanIndex, "Incompatible version.\n", acceptSocket, from);
        return nullptr;
    }
    if (Datagram_IsBanned(from)) {
        Datagram_SendReject(lanIndex, "You have been banned.\n", acceptSocket, from);
        return nullptr;
    }

    // A repeated request of a connection just made gets its reply again.
    for (DVSocket* s = net_activeSockets; s; s = s->next) {
        if (s->disconnected || s->driver != net_driverlevel || s->lanDriver != lanIndex)
            continue;
        if (lan.AddrCompare(from, &s->addr) != 0)
            continue;
        if (net_time - s->connectTime < kDuplicateConnectWindow) {
            SendAccept(lan, acceptSocket, from, s->port);
            return nullptr;
        }
    }

    int length = net_message.curSize;
    int kind, version = 0, flags = 0;
    if (length >= CTL_CONNECT_KIND_LENGTH) {
        kind = Msg_ReadByte();
        if (kind == CLIENT_KIND_PROXY && !FromTrustedProxy(from))
            kind = CLIENT_KIND_PLAIN;
    } else {
        kind = !ProxyActive() && FromTrustedProxy(from) ? CLIENT_KIND_PROXY : CLIENT_KIND_PLAIN;
    }
    if (length >= CTL_CONNECT_VERSION_LENGTH)
        version = Msg_ReadByte();
    if (length >= CTL_CONNECT_FLAGS_LENGTH)
        flags = Msg_ReadByte();

    if (kind != CLIENT_KIND_PROXY) {
        int32_t password = JoinPassword();
        if (password != 0) {
            bool given = length >= CTL_CONNECT_PASSWORD_LENGTH;
            int32_t claimed = given ? Msg_ReadLong() : 0;
            if (!given || claimed != password) {
                RejectPassword(lanIndex, acceptSocket, from);
                return nullptr;
            }
        }
    }
    // The cheat-free rule needs the outside anti-cheat module, which is never present.

    DVSocket* sock = NET_NewDVSocket();
    if (!sock) {
        Datagram_SendReject(lanIndex, "Server is full.\n", acceptSocket, from);
        return nullptr;
    }
    int newSocket = lan.OpenSocket(0);
    if (newSocket == -1) {
        NET_FreeDVSocket(sock);
        return nullptr;
    }
    if (lan.Connect(newSocket, from) == -1) {
        lan.CloseSocket(newSocket);
        NET_FreeDVSocket(sock);
        return nullptr;
    }

    sock->clientKind = uint8_t(kind);
    sock->clientVersion = uint8_t(version);
    sock->clientFlags = uint8_t(flags);
    sock->awaitingFirstPacket = kind == CLIENT_KIND_KESTRANE && version >= CLIENT_VERSION_FRESH_SOCKET;
    sock->antiCheatState = 2;
    sock->socket = newSocket;
    sock->lanDriver = lanIndex;
    sock->addr = *from;
    lan.GetNameFromAddr(from, sock->address);

    NetAddress own{};
    lan.GetSocketAddr(newSocket, &own);
    sock->port = lan.GetSocketPort(&own);
    SendAccept(lan, acceptSocket, from, sock->port);
    return sock;
}

void ServeServerInfo(int lanIndex, int acceptSocket, const NetAddress* from)
{
    LanDriver& lan = Lan(lanIndex);
    if (strcmp(Msg_ReadString(), NET_GAMENAME) != 0) {
        net_droppedControlPackets++;
        return;
    }
    // The accept socket's address: the one a connect request must go to.
    NetAddress own{};
    lan.GetSocketAddr(acceptSocket, &own);
    ControlWriter m(CTL_REP_SERVER_INFO);
    m.String(lan.AddrToString(&own));
    m.String(hostname.string, kHostNameLimit);
    m.String(net_serverHooks.mapName ? net_serverHooks.mapName() : "");
    Msg_WriteByte(&m.sb, net_activeconnections);
    Msg_WriteByte(&m.sb, MaxClients());
    Msg_WriteByte(&m.sb, NET_CONTROL_VERSION);
    m.Send(lan, acceptSocket, from);
}

// The address a player reply shows: with masking, IPv4 loses its last number; other
// texts than the loopback's carry a hardware number and show nothing.
void MaskedAddress(const char* text, char* out, size_t size)
{
    const ConsoleVariable* masking = Cvar_FindVar("sv_ipmasking");
    if (masking && masking->value == 0) {
        CopyString(out, size, text);
        return;
    }
    if (!strcmp(text, "LOCAL")) {
        CopyString(out, size, text);
        return;
    }
    int part[3];
    const char* p = text;
    for (int i = 0; i < 3; i++) {
        if (*p < '0' || *p > '9') {
            CopyString(out, size, "xxx");
            return;
        }
        part[i] = 0;
        for (int run = 0; *p >= '0' && *p <= '9'; p++)
            if (++run <= 3)
                part[i] = part[i] * 10 + (*p - '0');
        if (*p++ != '.') {
            CopyString(out, size, "xxx");
            return;
        }
    }
    COM_FormatBounded(out, size, "%d.%d.%d.xxx", part[0], part[1], part[2]);
}

void ServePlayerInfo(int lanIndex, int acceptSocket, const NetAddress* from)
{
    int wanted = Msg_ReadByte();
    if (wanted < 0 || !net_serverHooks.slotActive || !net_controlHooks.slotPlayer)
        return;
    int slot = -1;
    for (int i = 0, active = 0; i < MaxClients(); i++) {
        if (!net_serverHooks.slotActive(i))
            continue;
        if (active++ == wanted) {
            slot = i;
            break;
        }
    }
    if (slot < 0)
        return;
    NetPlayerInfo info{};
    if (!net_controlHooks.slotPlayer(slot, &info))
        return;
    info.name[sizeof info.name - 1] = 0;
    const DVSocket* conn = net_serverHooks.slotConnection ? net_serverHooks.slotConnection(slot) : nullptr;
    char address[NET_NAMELEN];
    MaskedAddress(conn ? conn->address : "", address, sizeof address);
    double seconds = conn ? net_time - conn->connectTime : 0.0;

    ControlWriter m(CTL_REP_PLAYER_INFO);
    Msg_WriteByte(&m.sb, wanted);
    m.String(info.name);
    Msg_WriteLong(&m.sb, info.colors);
    Msg_WriteLong(&m.sb, info.frags);
    Msg_WriteLong(&m.sb, COM_FloatToInt(seconds));
    m.String(address);
    m.Send(Lan(lanIndex), acceptSocket, from);
}

// The command line as rule replies show it: a password given on it ("+rcon_password x")
// shows as stars.
void HideSecretArguments(const char* line, char* out, size_t size)
{
    size_t n = 0;
    bool hideNext = false;
    const char* p = line;
    while (*p && n + 1 < size) {
        if (*p == ' ') {
            out[n++] = *p++;
            continue;
        }
        const char* end = p;
        while (*end && *end != ' ')
            end++;
        size_t length = size_t(end - p);
        bool secret = false;
        for (const char* name : {"rcon_password", "ks_password"}) {
            const char* token = *p == '+' || *p == '-' ? p + 1 : p;
            size_t tokenLength = size_t(end - token);
            if (tokenLength == strlen(name) && !strncmp(token, name, tokenLength))
                secret = true;
        }
        if (hideNext) {
            for (size_t i = 0; i < 8 && n + 1 < size; i++)
                out[n++] = '*';
        } else {
            for (size_t i = 0; i < length && n + 1 < size; i++)
                out[n++] = p[i];
        }
        hideNext = secret;
        p = end;
    }
    out[n] = 0;
}

bool Reportable(const ConsoleVariable* v) { return v->server && v != &ks_password && v != &rcon_password; }

void ServeRuleInfo(int lanIndex, int acceptSocket, const NetAddress* from)
{
    char previous[128];
    CopyString(previous, sizeof previous, Msg_ReadString());
    ConsoleVariable* var;
    if (!previous[0]) {
        var = cvar_vars;
    } else {
        var = Cvar_FindVar(previous);
        if (!var)
            return;
        var = var->next;
    }
    while (var && !Reportable(var))
        var = var->next;

    ControlWriter m(CTL_REP_RULE_INFO);
    if (var) {
        m.String(var->name);
        if (!strcmp(var->name, "cmdline")) {
            char scrubbed[1024];
            HideSecretArguments(var->string, scrubbed, sizeof scrubbed);
            m.String(scrubbed);
        } else {
            m.String(var->string);
        }
    }
    m.Send(Lan(lanIndex), acceptSocket, from);
}

// The console capture points at the reply for exactly as long as the command runs, also
// when it ends in an error.
class CaptureInto {
public:
    explicit CaptureInto(SizeBuffer* reply) : previous_(con_printCapture), source_(cmd_source)
    {
        con_printCapture = reply;
    }
    ~CaptureInto()
    {
        con_printCapture = previous_;
        cmd_source = source_;
    }
    CaptureInto(const CaptureInto&) = delete;
    CaptureInto& operator=(const CaptureInto&) = delete;

private:
    SizeBuffer* previous_;
    CommandSource source_;
};

void SendRconReply(LanDriver& lan, int socket, const NetAddress* to, const char* text)
{
    ControlWriter m(CTL_REP_RCON);
    m.String(text, CTL_RCON_REPLY_SIZE - 6);
    m.Send(lan, socket, to);
}

void ServeRcon(int lanIndex, int acceptSocket, const NetAddress* from)
{
    LanDriver& lan = Lan(lanIndex);
    double now = Sys_Seconds();
    if (PenaltyOf(lan, from, now))
        return;  // a wrong guess from this host was just made: not listened to for a moment

    char password[256];
    CopyString(password, sizeof password, Msg_ReadString());
    char command[2048];
    CopyString(command, sizeof command, Msg_ReadString());

    if (!rcon_password.string[0]) {
        SendRconReply(lan, acceptSocket, from, "rcon is disabled on this server");
        return;
    }
    bool right = SecretEquals(password, rcon_password.string);
    memset(password, 0, sizeof password);
    if (!right) {
        Penalise(from, now);
        Con_Printf("rcon: bad password from %s\n", lan.AddrToString(from));
        SendRconReply(lan, acceptSocket, from, "incorrect password");
        return;
    }

    uint8_t bytes[CTL_RCON_REPLY_SIZE - 5];
    SizeBuffer reply{1, 0, bytes, int(sizeof bytes), 0};
    bytes[0] = 0;
    try {
        CaptureInto capture(&reply);
        Cmd_ExecuteString(command, src_command);
    } catch (const HostAbort&) {
        // the error text was printed into the reply before the frame is abandoned
        SendRconReply(lan, acceptSocket, from, reply.curSize ? reinterpret_cast<const char*>(bytes) : "");
        throw;
    }
    SendRconReply(lan, acceptSocket, from, reply.curSize ? reinterpret_cast<const char*>(bytes) : "");
}

// ---- client side: queries ----

enum class Query { None, Players, Rules, Rcon };
Query queryRunning = Query::None;
int queryPolls;
int queryLan;
int querySocket = -1;
NetAddress queryAddr;

void PollTestProcedure(void*) { NET_PollTest(); }
void PollTest2Procedure(void*) { NET_PollTest2(); }
void PollRconProcedure(void*) { NET_PollRcon(); }
PollProcedure testPoll{nullptr, 0.0, PollTestProcedure, nullptr};
PollProcedure test2Poll{nullptr, 0.0, PollTest2Procedure, nullptr};
PollProcedure rconPoll{nullptr, 0.0, PollRconProcedure, nullptr};

void EndQuery()
{
    if (querySocket != -1)
        Lan(queryLan).CloseSocket(querySocket);
    querySocket = -1;
    queryRunning = Query::None;
}

// The next reply of the target to the running query into net_message; packets from
// anybody else are not the target's reply and are dropped. The reply's length, 0 when
// none waits, -1 on error.
int ReadQueryReply()
{
    LanDriver& lan = Lan(queryLan);
    for (;;) {
        NetAddress from{};
        int length = ReadIntoMessage(lan, querySocket, &from);
        if (length <= 0)
            return length;
        if (lan.AddrCompare(&from, &queryAddr) == 0)
            return length;
    }
}

// Resolves a query's target: a name in the host cache, else any LAN driver's address.
// The count of players in the cache entry, or 16, goes to *count.
bool ResolveQueryTarget(const char* host, int* count)
{
    for (int n = 0; n < net_hostcacheCount; n++) {
        const HostCacheEntry& e = net_hostcache[n];
        if (e.driver == net_driverlevel && !COM_CompareNoCase(host, e.name)) {
            queryLan = e.ldriver;
            queryAddr = e.addr;
            *count = e.maxusers;
            return true;
        }
    }
    *count = 16;
    for (int lan = 0; lan < net_numlandrivers; lan++) {
        if (!Lan(lan).initialized)
            continue;
        if (Lan(lan).GetAddrFromName(host, &queryAddr) != -1) {
            queryLan = lan;
            return true;
        }
    }
    Con_Printf("Could not resolve %s\n", host);
    return false;
}

bool OpenQuerySocket(Query kind)
{
    querySocket = Lan(queryLan).OpenSocket(0);
    if (querySocket == -1) {
        Con_Printf("Could not open socket\n");
        return false;
    }
    queryRunning = kind;
    queryPolls = kQueryPolls;
    return true;
}

// The driver level the query commands work at: the datagram driver's.
int DatagramLevel()
{
    for (int i = 0; i < net_numdrivers; i++)
        if (net_drivers[i].Connect == Datagram_Connect)
            return i;
    return 1;
}

// Common start of test and test2: the target in host (port suffix applied).
bool StartQuery(const char* usage, char* host, size_t hostSize, int* count)
{
    if (queryRunning != Query::None) {
        Con_Printf("There is already a test/rcon in progress\n");
        return false;
    }
    if (Cmd_Argc() < 2) {
        Con_Printf("%s", usage);
        return false;
    }
    CopyString(host, hostSize, Cmd_Argv(1));
    NET_ApplyPortSuffix(host);
    net_driverlevel = DatagramLevel();
    return ResolveQueryTarget(host, count);
}

void SendRuleRequest(const char* previous)
{
    ControlWriter m(CTL_REQ_RULE_INFO);
    m.String(previous);
    m.Send(Lan(queryLan), querySocket, &queryAddr);
}

// ---- client side: search ----

void MakeNameUnique(int entry)
{
    char* name = net_hostcache[entry].name;
    constexpr size_t kMax = sizeof net_hostcache[0].name - 1;
    for (int i = 0; i < net_hostcacheCount; i++) {
        if (i == entry || COM_CompareNoCase(name, net_hostcache[i].name))
            continue;
        size_t length = strlen(name);
        unsigned char last = length ? static_cast<unsigned char>(name[length - 1]) : 0;
        if (length < kMax && (length == 0 || last > '8')) {
            name[length] = '0';
            name[length + 1] = 0;
        } else if (last == 0xFF) {
            name[length - 1] = '0';  // would wrap to the end of the text
        } else {
            name[length - 1] = char(last + 1);
        }
        i = -1;  // compare with every entry again
    }
}

// ---- client side: connect ----

void UpdateScreen()
{
    if (net_clientHooks.updateScreen)
        net_clientHooks.updateScreen();
}

// Waits for a control reply from the server into net_message: its length, 0 after the
// wait, -1 on error.
int AwaitReply(LanDriver& lan, int socket, const NetAddress* server)
{
    double start = NET_SetNetTime();
    do {
        NetAddress from{};
        int length = ReadIntoMessage(lan, socket, &from);
        if (length == -1)
            return -1;
        if (length > 0) {
            if (lan.AddrCompare(&from, server) == 0 && Datagram_IsControlPacket(net_message.data, length))
                return length;
            continue;  // somebody else's packet, or not a reply
        }
        Sys_Sleep();
    } while (NET_SetNetTime() - start < kConnectWait);
    return 0;
}

}  // namespace

// ---- validity ----

bool Datagram_IsControlPacket(const uint8_t* packet, int length)
{
    if (length < 4)
        return false;
    uint32_t word = ReadBigWord(packet);
    if (word == 0xFFFFFFFFu)
        return false;
    if ((word & ~PACKET_LENGTH_MASK) != PACKET_CONTROL)
        return false;
    return int(word & PACKET_LENGTH_MASK) == length;
}

// ---- server side ----

void Datagram_SendReject(int lan, const char* reason, int socket, const NetAddress* addr)
{
    ControlWriter m(CTL_REP_REJECT);
    m.String(reason);
    m.Send(Lan(lan), socket, addr);
}

DVSocket* Datagram_ServeControlPacket(int lan, int acceptSocket, const NetAddress* from)
{
    switch (BeginControlPacket()) {
    case CTL_REQ_CONNECT:
        return ServeConnect(lan, acceptSocket, from);
    case CTL_REQ_SERVER_INFO:
        ServeServerInfo(lan, acceptSocket, from);
        break;
    case CTL_REQ_PLAYER_INFO:
        ServePlayerInfo(lan, acceptSocket, from);
        break;
    case CTL_REQ_RULE_INFO:
        ServeRuleInfo(lan, acceptSocket, from);
        break;
    case CTL_REQ_RCON:
        ServeRcon(lan, acceptSocket, from);
        break;
    case -1:
        break;  // counted
    default:
        net_droppedControlPackets++;  // not a request
        break;
    }
    return nullptr;
}

DVSocket* Datagram_AcceptOnLanDriver(int lan)
{
    // Everything that waits is read, up to a bound: one packet a frame would let a trickle
    // of junk queue up in front of every query and connect request.
    for (int n = 0; n < CTL_PACKETS_PER_CHECK; n++) {
        int acceptSocket = Lan(lan).CheckNewConnections();
        if (acceptSocket == -1)
            return nullptr;
        NetAddress from{};
        int length = ReadIntoMessage(Lan(lan), acceptSocket, &from);
        if (length < 0)
            return nullptr;
        if (length == 0) {
            net_droppedControlPackets++;  // an empty datagram (or a torn one) was taken away
            continue;
        }
        if (DVSocket* sock = Datagram_ServeControlPacket(lan, acceptSocket, &from))
            return sock;
    }
    return nullptr;
}

DVSocket* Datagram_CheckNewConnections()
{
    for (int lan = 0; lan < net_numlandrivers; lan++)
        if (Lan(lan).initialized)
            if (DVSocket* sock = Datagram_AcceptOnLanDriver(lan))
                return sock;
    return nullptr;
}

// ---- client side: connect ----

void NET_ApplyPortSuffix(char* host)
{
    char* colon = strrchr(host, ':');
    long port = 0;
    if (colon && colon[1]) {
        for (const char* p = colon + 1; *p && port <= 65535; p++)
            port = *p >= '0' && *p <= '9' ? port * 10 + (*p - '0') : 65536;
    }
    if (!colon || port < 1 || port > 65535) {
        if (net_hostport != net_defaulthostport) {
            net_hostport = net_defaulthostport;
            Con_Printf("Using port %d\n", net_hostport);
        }
        return;
    }
    if (port != net_hostport) {
        net_hostport = int(port);
        Con_Printf("Setting port to %d\n", net_hostport);
    }
    *colon = 0;
    while (colon > host && colon[-1] == ' ')
        *--colon = 0;
}

DVSocket* Datagram_ConnectOnLanDriver(int lanIndex, const char* host)
{
    LanDriver& lan = Lan(lanIndex);
    NetAddress server{};
    if (lan.GetAddrFromName(host, &server) == -1) {
        Con_Printf("Could not resolve %s\n", host);
        return nullptr;
    }
    int socket = lan.OpenSocket(0);
    if (socket == -1)
        return nullptr;
    DVSocket* sock = NET_NewDVSocket();
    if (!sock) {
        lan.CloseSocket(socket);
        return nullptr;
    }
    sock->socket = socket;
    sock->lanDriver = lanIndex;
    if (lan.Connect(socket, &server) == -1) {
        NET_FreeDVSocket(sock);
        lan.CloseSocket(socket);
        return nullptr;
    }

    Con_Printf("trying...\n");
    UpdateScreen();
    int length = 0;
    for (int attempt = 0; attempt < kConnectAttempts; attempt++) {
        ControlWriter m(CTL_REQ_CONNECT);
        m.String(NET_GAMENAME);
        Msg_WriteByte(&m.sb, NET_CONTROL_VERSION);
        Msg_WriteByte(&m.sb, CLIENT_KIND_KESTRANE);
        Msg_WriteByte(&m.sb, CLIENT_EXTENSION_VERSION);
        Msg_WriteByte(&m.sb, 0);
        Msg_WriteLong(&m.sb, COM_FloatToInt(COM_StringToFloat(ks_password.string)));
        m.Send(lan, socket, &server);

        length = AwaitReply(lan, socket, &server);
        if (length != 0)
            break;
        Con_Printf("still trying...\n");
        UpdateScreen();
    }

    const char* failure = nullptr;
    bool printed = false;
    if (length == 0) {
        failure = "No Response";
    } else if (length == -1) {
        failure = "Network Error";
    } else {
        int code = BeginControlPacket();
        if (code == CTL_REP_REJECT) {
            failure = Msg_ReadString();
            Con_Printf("%s", failure);
            printed = true;
        } else if (code != CTL_REP_ACCEPT) {
            failure = "Bad Response";
        }
    }

    if (!failure) {
        sock->addr = server;
        int32_t port = Msg_ReadLong();
        if (port < 1 || port > 65535)
            failure = "Bad Response";
        else
            lan.SetSocketPort(&sock->addr, port);
        sock->clientKind = length >= 10 ? uint8_t(Msg_ReadByte()) : 0;
        sock->clientVersion = length >= 11 ? uint8_t(Msg_ReadByte()) : 0;
        sock->clientFlags = length >= 12 ? uint8_t(Msg_ReadByte()) : 0;
        if (sock->clientKind == CLIENT_KIND_KESTRANE && (sock->clientFlags & 1))
            failure = "Could not initialize security module";
    }

    if (!failure) {
        lan.GetNameFromAddr(&server, sock->address);
        Con_Printf("Connection accepted\n");
        sock->lastMessageTime = NET_SetNetTime();

        if (sock->clientKind == CLIENT_KIND_KESTRANE && sock->clientVersion >= CLIENT_VERSION_FRESH_SOCKET) {
            // The server learns this client's address from its first data packet.
            int fresh = lan.OpenSocket(0);
            if (fresh == -1) {
                NET_FreeDVSocket(sock);
                lan.CloseSocket(socket);
                return nullptr;
            }
            lan.CloseSocket(socket);
            socket = sock->socket = fresh;
        }
        sock->antiCheatState = 2;
        if (lan.Connect(socket, &sock->addr) != -1)
            return sock;
        failure = "Connect to Game failed";
    }

    if (!printed)
        Con_Printf("%s\n", failure);
    CopyString(net_connectFailReason, sizeof net_connectFailReason, failure);
    if (net_clientHooks.connectFailed)
        net_clientHooks.connectFailed(net_connectFailReason);
    NET_FreeDVSocket(sock);
    lan.CloseSocket(socket);
    return nullptr;
}

DVSocket* Datagram_Connect(const char* host)
{
    char name[NET_NAMELEN];
    CopyString(name, sizeof name, host ? host : "");
    NET_ApplyPortSuffix(name);
    for (int lan = 0; lan < net_numlandrivers; lan++)
        if (Lan(lan).initialized)
            if (DVSocket* sock = Datagram_ConnectOnLanDriver(lan, name))
                return sock;
    return nullptr;
}

// ---- client side: search ----

void Datagram_SearchOnLanDriver(int lanIndex, bool xmit)
{
    LanDriver& lan = Lan(lanIndex);
    NetAddress own{};
    lan.GetSocketAddr(lan.controlSock, &own);
    if (xmit) {
        ControlWriter m(CTL_REQ_SERVER_INFO);
        m.String(NET_GAMENAME);
        Msg_WriteByte(&m.sb, NET_CONTROL_VERSION);
        int length = m.Finish();
        lan.Broadcast(lan.controlSock, m.bytes, length);
    }

    NetAddress from{};
    while (ReadIntoMessage(lan, lan.controlSock, &from) > 0) {
        if (lan.AddrCompare(&from, &own) >= 0)
            continue;  // our own request
        if (net_hostcacheCount == HOSTCACHESIZE)
            continue;
        if (BeginControlPacket() != CTL_REP_SERVER_INFO)
            continue;

        // Only a numeric address: a reply must not make us look names up.
        char cname[NET_NAMELEN];
        CopyString(cname, sizeof cname, Msg_ReadString());
        NetAddress peer{};
        if (lan.StringToAddr(cname, &peer) == -1)
            continue;
        bool known = false;
        for (int n = 0; n < net_hostcacheCount && !known; n++)
            known = lan.AddrCompare(&peer, &net_hostcache[n].addr) == 0;
        if (known)
            continue;

        HostCacheEntry e{};
        char name[NET_NAMELEN];
        CopyString(name, sizeof name, Msg_ReadString());
        CopyString(e.map, sizeof e.map, Msg_ReadString());
        e.users = Msg_ReadByte();
        e.maxusers = Msg_ReadByte();
        if (e.users < 0 || e.maxusers < 0)
            continue;  // cut short
        if (Msg_ReadByte() != NET_CONTROL_VERSION) {
            e.name[0] = '*';
            CopyString(e.name + 1, sizeof e.name - 1, name);
        } else {
            CopyString(e.name, sizeof e.name, name);
        }
        e.driver = net_driverlevel;
        e.ldriver = lanIndex;
        e.addr = peer;
        CopyString(e.cname, sizeof e.cname, cname);
        net_hostcache[net_hostcacheCount++] = e;
        MakeNameUnique(net_hostcacheCount - 1);
    }
}

void Datagram_SearchForHosts(bool xmit)
{
    for (int lan = 0; lan < net_numlandrivers; lan++)
        if (Lan(lan).initialized)
            Datagram_SearchOnLanDriver(lan, xmit);
}

// ---- client side: the query commands ----

bool NET_QueryInProgress() { return queryRunning != Query::None; }

void NET_ResetControlState()
{
    EndQuery();
    for (RconPenalty& p : rconPenalties)
        p = RconPenalty{};
}

void NET_Test_f()
{
    char host[NET_NAMELEN];
    int count;
    if (!StartQuery("Usage: test <host>\n", host, sizeof host, &count))
        return;
    if (!OpenQuerySocket(Query::Players))
        return;
    for (int n = 0; n < count && n < 256; n++) {
        ControlWriter m(CTL_REQ_PLAYER_INFO);
        Msg_WriteByte(&m.sb, n);
        m.Send(Lan(queryLan), querySocket, &queryAddr);
    }
    NET_SchedulePoll(&testPoll, 0.1);
}

void NET_PollTest()
{
    if (queryRunning != Query::Players)
        return;
    while (ReadQueryReply() > 0) {
        if (BeginControlPacket() != CTL_REP_PLAYER_INFO) {
            Con_Printf("Unexpected repsonse to Player Info request\n");
            break;
        }
        Msg_ReadByte();
        char name[32], address[NET_NAMELEN];
        CopyString(name, sizeof name, Msg_ReadString());
        int colors = Msg_ReadLong();
        int frags = Msg_ReadLong();
        int seconds = Msg_ReadLong();
        CopyString(address, sizeof address, Msg_ReadString());
        Con_Printf("%s\n  frags:%3i  colors:%u %u  time:%u\n  %s\n", name, frags, unsigned(colors) >> 4,
                   unsigned(colors) & 15, unsigned(seconds) / 60, address);
    }
    if (--queryPolls > 0)
        NET_SchedulePoll(&testPoll, 0.1);
    else
        EndQuery();
}

void NET_Test2_f()
{
    char host[NET_NAMELEN];
    int count;
    if (!StartQuery("Usage: test2 <host>\n", host, sizeof host, &count))
        return;
    if (!OpenQuerySocket(Query::Rules))
        return;
    SendRuleRequest("");
    NET_SchedulePoll(&test2Poll, 0.05);
}

void NET_PollTest2()
{
    if (queryRunning != Query::Rules)
        return;
    if (ReadQueryReply() <= 0) {
        if (--queryPolls > 0)
            NET_SchedulePoll(&test2Poll, 0.05);
        else
            EndQuery();
        return;
    }
    if (BeginControlPacket() != CTL_REP_RULE_INFO) {
        Con_Printf("Unexpected response to Rule Info request\n");
        EndQuery();
        return;
    }
    char name[128];
    CopyString(name, sizeof name, Msg_ReadString());
    if (!name[0]) {
        EndQuery();
        return;
    }
    char value[256];
    CopyString(value, sizeof value, Msg_ReadString());
    Con_Printf("%-16.16s  %-16.16s\n", name, value);
    SendRuleRequest(name);
    NET_SchedulePoll(&test2Poll, 0.05);
}

void NET_Rcon_f()
{
    if (queryRunning != Query::None) {
        Con_Printf("There is already a test/rcon in progress\n");
        return;
    }
    if (Cmd_Argc() < 2) {
        Con_Printf("usage: rcon <command>\n");
        return;
    }
    if (!rcon_password.string[0]) {
        Con_Printf("rcon_password has not been set\n");
        return;
    }
    char host[NET_NAMELEN];
    if (rcon_server.string[0]) {
        CopyString(host, sizeof host, rcon_server.string);
    } else if (net_clientHooks.connected && net_clientHooks.connected() && net_clientHooks.lastServer) {
        CopyString(host, sizeof host, net_clientHooks.lastServer());
    } else {
        Con_Printf("rcon_server has not been set\n");
        return;
    }
    NET_ApplyPortSuffix(host);
    net_driverlevel = DatagramLevel();
    int count;
    if (!ResolveQueryTarget(host, &count) || !OpenQuerySocket(Query::Rcon))
        return;

    ControlWriter m(CTL_REQ_RCON);
    m.String(rcon_password.string);
    m.String(Cmd_Args());
    m.Send(Lan(queryLan), querySocket, &queryAddr);
    memset(m.bytes, 0, sizeof m.bytes);  // the password does not linger on the stack
    NET_SchedulePoll(&rconPoll, 0.05);
}

void NET_PollRcon()
{
    if (queryRunning != Query::Rcon)
        return;
    if (ReadQueryReply() > 0) {
        if (BeginControlPacket() == CTL_REP_RCON)
            Con_Printf("%s\n", Msg_ReadString());
        else
            Con_Printf("Unexpected repsonse to rcon command\n");
        EndQuery();
        return;
    }
    if (--queryPolls > 0) {
        NET_SchedulePoll(&rconPoll, 0.25);
        return;
    }
    Con_Printf("rcon: no response\n");
    EndQuery();
}

// ---- bans ----

namespace {

const char* QuadText(uint32_t ip)
{
    static char text[2][16];
    static int which;
    which ^= 1;
    COM_FormatBounded(text[which], sizeof text[which], "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                      ip & 255);
    return text[which];
}

// The replies of `ban` go to the client that sent it, or to the console.
bool banToClient;

void BanPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void BanPrint(const char* fmt, ...)
{
    char text[128];
    va_list ap;
    va_start(ap, fmt);
    COM_VFormatLimited(text, sizeof text, fmt, ap);
    va_end(ap);
    if (!banToClient)
        Con_Printf("%s", text);
    else if (net_controlHooks.printToClient)
        net_controlHooks.printToClient(text);
}

}  // namespace

void NET_Ban_f()
{
    // Changing the ban is the administrator's: the local console (with a server) or an
    // authenticated remote console. A player may only look at it.
    bool mayChange = true;
    banToClient = false;
    if (cmd_source == src_command) {
        if (!ServerActive()) {
            Cmd_ForwardToServer();
            return;
        }
    } else {
        bool privileged = net_controlHooks.clientPrivileged && net_controlHooks.clientPrivileged();
        if (!privileged && Cvar_VariableValue("deathmatch") != 0)
            return;
        mayChange = privileged;
        banToClient = true;
    }

    switch (Cmd_Argc()) {
    case 1:
        if (net_banAddress)
            BanPrint("Banning %s [%s]\n", QuadText(net_banAddress), QuadText(net_banMask));
        else
            BanPrint("Banning not active\n");
        return;
    case 2:
    case 3: {
        if (!mayChange) {
            BanPrint("Only the server's administrator can change the ban\n");
            return;
        }
        if (Cmd_Argc() == 2 && !COM_CompareNoCase(Cmd_Argv(1), "off")) {
            net_banAddress = 0;
            net_banMask = 0xFFFFFFFFu;
            return;
        }
        uint32_t address, mask = 0xFFFFFFFFu;
        if (!WINS_ParseDottedQuad(Cmd_Argv(1), &address) ||
            (Cmd_Argc() == 3 && !WINS_ParseDottedQuad(Cmd_Argv(2), &mask))) {
            BanPrint("BAN ip_address [mask]\n");
            return;
        }
        // stored masked, so that 192.168.1.77 with 255.255.255.0 bans the whole network
        net_banAddress = address & mask;
        net_banMask = mask;
        return;
    }
    default:
        BanPrint("BAN ip_address [mask]\n");
        return;
    }
}

// ---- start-up ----

void Datagram_InitControl()
{
    Cvar_RegisterVariable(&ks_website, nullptr);
    Cmd_AddCommand("ban", NET_Ban_f);
    Cmd_AddCommand("test", NET_Test_f);
    Cmd_AddCommand("test2", NET_Test2_f);
    Cmd_AddCommand("rcon", NET_Rcon_f);
}
