// Feeds arbitrary bytes to the control protocol as packets: each one is served as a
// request on an accept socket, read as a search reply and read as the reply to a running
// query, through a LAN driver that holds the packet and keeps what is written. Stops the
// process when anything sent is not a well-formed control packet or a bound is broken.
// Shared by the fuzz target and the regression test of the inputs it found.
//
// Input: one set-up byte (bit 0: a join password, bit 1: a remote-console password,
// bit 2: two active players, bits 3-4: which query runs), then packets, each a sender
// byte (bit 0: the query's target or a stranger), a little-endian 16-bit length and that
// many bytes.
#pragma once
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "server/net/net_ctl.h"
#include "server/net/net_udp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ctlfuzz {

inline void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "control protocol broke: %s\n", what);
        abort();
    }
}

struct Held {
    const uint8_t* data = nullptr;
    int length = 0;
    NetAddress from{};
    bool waiting = false;
};
inline Held held;
inline int nextSocket = 100;
inline int packetsWritten;  // replies and requests sent, over all runs

inline int HeldRead(int, uint8_t* buf, int len, NetAddress* from)
{
    if (!held.waiting)
        return 0;
    held.waiting = false;
    int n = held.length < len ? held.length : len;
    memcpy(buf, held.data, size_t(n));
    *from = held.from;
    return n;
}
inline int CheckedWrite(int, const uint8_t* buf, int len, const NetAddress*)
{
    Check(len >= 5 && len <= NET_MAXMESSAGE, "written length");
    Check(Datagram_IsControlPacket(buf, len), "written packet is a control packet");
    packetsWritten++;
    return len;
}
inline int CheckedBroadcast(int s, const uint8_t* buf, int len) { return CheckedWrite(s, buf, len, nullptr); }
inline int HeldCheck() { return held.waiting ? 1 : -1; }
inline int NewSocket(int) { return nextSocket++; }
inline void NoListen(bool) {}
inline int NoClose(int) { return 0; }
inline int NoConnect(int, const NetAddress*) { return 0; }
inline int OwnAddress(int socket, NetAddress* addr)
{
    WINS_MakeAddress(addr, 0x0A000001u, socket);
    return 0;
}
inline int TargetByName(const char*, NetAddress* addr)
{
    WINS_MakeAddress(addr, 0x0A000002u, 26000);
    return 0;
}

inline DVSocket playerConns[2];
inline bool playersOn;

inline void StartOnce()
{
    static bool started;
    if (started)
        return;
    started = true;
    alignas(64) static unsigned char block[8 << 20];
    host_parms.membase = block;
    host_parms.memsize = int(sizeof block);
    Memory_Init(block, int(sizeof block));
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    static char arg0[] = "fuzz", arg1[] = "-noudp";
    static char* argv[] = {arg0, arg1, nullptr};
    COM_InitArgv(2, argv);
    Sys_InitTimer();
    net_serverHooks = NetServerHooks{
        [] { return true; },
        [] { return "fuzzmap"; },
        [] { return 4; },
        [] { return 4; },
        [](int) {},
        [](int slot) { return slot == 1 || slot == 3 ? &playerConns[slot / 2] : (DVSocket*)nullptr; },
        [](int slot) { return playersOn && (slot == 1 || slot == 3); },
        [](const DVSocket*) { return false; },
    };
    net_controlHooks.slotPlayer = [](int slot, NetPlayerInfo* out) {
        COM_CopyBounded(out->name, slot == 1 ? "one" : "three", sizeof out->name);
        out->colors = slot;
        out->frags = -slot;
        return true;
    };
    COM_CopyBounded(playerConns[0].address, "192.168.7.8:26000", NET_NAMELEN);
    COM_CopyBounded(playerConns[1].address, "LOCAL", NET_NAMELEN);
    NET_Init();
    Cvar_Set("rcon_server", "10.0.0.2");
}

inline void RunControlPackets(const uint8_t* data, size_t size)
{
    StartOnce();
    LanDriver saved = net_landrivers[0];
    LanDriver& lan = net_landrivers[0];
    lan.initialized = 1;
    lan.controlSock = 7;
    lan.Read = HeldRead;
    lan.Write = CheckedWrite;
    lan.Broadcast = CheckedBroadcast;
    lan.CheckNewConnections = HeldCheck;
    lan.Listen = NoListen;
    lan.OpenSocket = NewSocket;
    lan.CloseSocket = NoClose;
    lan.Connect = NoConnect;
    lan.GetSocketAddr = OwnAddress;
    lan.GetAddrFromName = TargetByName;
    lan.AddrToString = WINS_AddrToString;
    lan.StringToAddr = WINS_StringToAddr;
    lan.GetNameFromAddr = WINS_GetNameFromAddr;
    lan.AddrCompare = WINS_AddrCompare;
    lan.GetSocketPort = WINS_GetSocketPort;
    lan.SetSocketPort = WINS_SetSocketPort;
    net_driverlevel = 1;
    net_hostcacheCount = 0;

    size_t at = 0;
    uint8_t setup = size ? data[at++] : 0;
    Cvar_Set("ks_password", setup & 1 ? "77" : "");
    Cvar_Set("rcon_password", setup & 2 ? "pw" : "");
    playersOn = setup & 4;
    static const char* queries[] = {nullptr, "test 10.0.0.2", "test2 10.0.0.2", "rcon status"};
    if (const char* q = queries[(setup >> 3) & 3])
        Cmd_ExecuteString(q, src_command);

    NetAddress target, stranger;
    WINS_MakeAddress(&target, 0x0A000002u, 26000);
    WINS_MakeAddress(&stranger, 0x0A000003u, 26001);
    while (at + 3 <= size) {
        const NetAddress& from = (data[at] & 1) ? stranger : target;
        size_t length = data[at + 1] | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        held = Held{data + at, int(length), from, true};

        NET_SetNetTime();
        DVSocket* made = Datagram_AcceptOnLanDriver(0);
        Check(!made || (made->lanDriver == 0 && made->address[NET_NAMELEN - 1] == 0), "new connection");
        held.waiting = true;
        Datagram_SearchOnLanDriver(0, false);
        Check(net_hostcacheCount >= 0 && net_hostcacheCount <= HOSTCACHESIZE, "host cache count");
        for (int i = 0; i < net_hostcacheCount; i++)
            Check(strnlen(net_hostcache[i].name, 16) < 16 && strnlen(net_hostcache[i].cname, 32) < 32, "host cache");
        held.waiting = true;
        NET_PollTest();
        held.waiting = true;
        NET_PollTest2();
        held.waiting = true;
        NET_PollRcon();
        Check(net_message.curSize >= 0 && net_message.curSize <= net_message.maxSize, "message length");
        at += length;
    }

    NET_ResetControlState();
    while (net_activeSockets)
        NET_FreeDVSocket(net_activeSockets);
    net_hostcacheCount = 0;
    net_landrivers[0] = saved;
}

}  // namespace ctlfuzz
