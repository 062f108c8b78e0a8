// Feeds arbitrary server messages to a client that has signed on to the generated start
// map, and stops the process if the client's state ever leaves its bounds. A Host_Error is
// an allowed outcome (the game ends, the process lives); a fatal error is a finding.
// Shared by the fuzz target and the regression test of the inputs it found.
//
// Input: messages, each a little-endian 16-bit length and that many bytes (the last one
// takes what is left).
#pragma once
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"
#include "model/model.h"
#include "server/net/net.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace clfuzz {

inline void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "client parser broke: %s\n", what);
        abort();
    }
}

inline int levelMark;
inline DVSocket sock;

// A connection that is always quiet and takes whatever is sent.
inline void InstallQuietDriver()
{
    NetDriver& d = net_drivers[0];
    d = NetDriver{};
    d.name = "Quiet";
    d.initialized = 1;
    d.GetMessage = [](DVSocket*) { return 0; };
    d.SendMessage = [](DVSocket*, const SizeBuffer*) { return 1; };
    d.SendUnreliableMessage = [](DVSocket*, const SizeBuffer*) { return 1; };
    d.CanSendMessage = [](DVSocket*) { return true; };
    d.CanSendUnreliableMessage = [](DVSocket*) { return true; };
    d.Close = [](DVSocket*) {};
    net_numdrivers = 1;
    memset(&sock, 0, sizeof sock);
    sock.clientKind = CLIENT_KIND_KESTRANE;
    net_activeSockets = &sock;
}

inline void Start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    static std::vector<uint8_t> block(64 << 20);
    host_parms.membase = block.data();
    host_parms.memsize = int(block.size());
    Memory_Init(block.data(), int(block.size()));
    const char* bin = getenv("KS_BIN_DIR");
    static std::vector<std::string> args = {"kestrane", "-basedir", bin ? bin : "bin"};
    static std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    COM_InitArgv(int(argv.size()), argv.data());
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    COM_InitFilesystem();
    Mod_Init();
    SZ_Alloc(&net_message, NET_MAXMESSAGE);
    CL_Init();
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    levelMark = Hunk_GetLowMark();
    // As the host's level reset: models, level memory, and the sign-on starts over.
    cl_hooks.clearLevelMemory = [] {
        Mod_ResetAll();
        Hunk_FreeToLowMark(levelMark);
        cls.signon = 0;
    };
    cl_webDownload = nullptr;
    // KS_FUZZ_VERBOSE=1 shows where each message ended, for checking what an input reaches.
    if (getenv("KS_FUZZ_VERBOSE"))
        host_errorHooks.error = [](const char* text) { fprintf(stderr, "Host_Error: %s\n", text); };
}

inline void Put(const uint8_t* data, size_t size)
{
    SZ_Clear(&net_message);
    SZ_Write(&net_message, data, int(size));
}

// One message; false when it ended in Host_Error.
inline bool Feed(const uint8_t* data, size_t size)
{
    Put(data, size);
    cls.state = ca_connected;
    cls.netcon = &sock;
    try {
        CL_ParseServerMessage();
    } catch (const HostAbort&) {
        return false;
    }
    return true;
}

inline void Append(std::vector<uint8_t>& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// The server information for the start map and the sign-on stages, as a server sends them.
inline void SignOn()
{
    InstallQuietDriver();
    cls.signon = 0;
    std::vector<uint8_t> m = {svc_serverinfo, GAME_PROTOCOL_VERSION, 0, 0, 0, MAX_SCOREBOARD, 1};
    Append(m, "start");
    for (const char* model : {"maps/start.bsp", "*1", "progs/player.mdl", "progs/gib1.mdl", ""})
        Append(m, model);
    Append(m, "misc/talk.wav");
    Append(m, "");
    for (int stage = 1; stage <= 3; stage++)
        m.insert(m.end(), {svc_signonnum, uint8_t(stage)});
    Check(Feed(m.data(), m.size()), "the sign-on was refused");
    uint8_t update[] = {0x80, 1};
    Check(Feed(update, sizeof update), "the first update was refused");
    Check(cls.signon == 4 && cl.worldmodel, "not signed on");
}

inline void CheckBounds()
{
    Check(cl.num_entities >= 0 && cl.num_entities <= MAX_CL_ENTITIES, "entity count");
    Check(cl.viewentity >= 0 && cl.viewentity < MAX_CL_ENTITIES, "view entity");
    Check(cl.num_statics >= 0 && cl.num_statics <= MAX_CL_STATIC_ENTITIES, "static entities");
    Check(cl.maxclients >= 0 && cl.maxclients <= MAX_SCOREBOARD, "maxclients");
    Check(cls.message.curSize >= 0 && cls.message.curSize <= cls.message.maxSize, "client message");
    for (const LightStyle& s : cl_lightstyles)
        Check(s.length >= 0 && s.length < MAX_STYLESTRING && memchr(s.map, 0, MAX_STYLESTRING), "light style");
    for (int i = 0; i < cl.maxclients && cl.scores; i++)
        Check(memchr(cl.scores[i].name, 0, sizeof cl.scores[i].name) != nullptr, "player name");
    for (int i = 0; i < cl.num_entities; i++)
        Check(cl_entities[i].colormap != nullptr || !cl_entities[i].model, "entity colour map");
}

inline void RunMessages(const uint8_t* data, size_t size)
{
    Start();
    host_frameDepth = 1;
    SignOn();
    size_t at = 0;
    while (at < size) {
        size_t length = size - at;
        if (length >= 2) {
            size_t given = data[at] | size_t(data[at + 1]) << 8;
            at += 2;
            length = given < size - at ? given : size - at;
        } else {
            at = size;
            break;
        }
        if (length > NET_MAXMESSAGE)
            length = NET_MAXMESSAGE;
        Feed(data + at, length);
        at += length;
        CheckBounds();
    }
    host_frameDepth = 0;
}

}  // namespace clfuzz
