// The server tests' common set-up: the generated game on the search path, one memory
// block, the server started once per program, and a test connection: a network driver
// that records everything the server sends and hands it what a test client says.
#pragma once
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
#include "server/protocol.h"
#include "server/sv/send.h"
#include "server/sv/server.h"
#include "server/sv/world.h"
#include "server/vm/progs.h"
#include "server/vm/vm_world.h"
#include "tests/support/fatal.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace svtest {

using Bytes = std::vector<uint8_t>;

// One connection of the test driver: what the server sent on it and what the client says.
struct TestPeer {
    DVSocket* sock = nullptr;
    std::vector<Bytes> reliable;    // every reliable message sent, in order
    std::vector<Bytes> unreliable;  // every datagram sent
    std::deque<std::pair<int, Bytes>> toServer;  // (1 reliable / 2 unreliable, payload)
    bool canSend = true;
    int sendResult = 1;            // what a reliable send answers
    int unreliableResult = 1;
    bool closed = false;
};

// Network driver 0 replaced by the test driver; sockets come from the layer's own pool.
class TestNet {
public:
    static inline std::vector<std::unique_ptr<TestPeer>> peers;
    static inline std::deque<DVSocket*> pending;

    static void Install(int sockets)
    {
        static std::vector<DVSocket> pool;
        pool.assign(size_t(sockets), DVSocket{});
        net_activeSockets = net_freeSockets = nullptr;
        for (int i = sockets - 1; i >= 0; i--) {
            pool[size_t(i)].disconnected = 1;
            pool[size_t(i)].next = net_freeSockets;
            net_freeSockets = &pool[size_t(i)];
        }
        peers.clear();
        pending.clear();
        net_activeconnections = 0;
        NetDriver& d = net_drivers[0];
        d = NetDriver{};
        d.name = "Test";
        d.initialized = 1;
        d.CheckNewConnections = [] {
            if (pending.empty())
                return static_cast<DVSocket*>(nullptr);
            DVSocket* s = pending.front();
            pending.pop_front();
            return s;
        };
        d.GetMessage = [](DVSocket* s) {
            TestPeer* p = Of(s);
            if (!p || p->toServer.empty())
                return 0;
            auto [kind, bytes] = p->toServer.front();
            p->toServer.pop_front();
            SZ_Clear(&net_message);
            SZ_Write(&net_message, bytes.data(), int(bytes.size()));
            return kind;
        };
        d.SendMessage = [](DVSocket* s, const SizeBuffer* m) {
            TestPeer* p = Of(s);
            p->reliable.emplace_back(m->data, m->data + m->curSize);
            return p->sendResult;
        };
        d.SendUnreliableMessage = [](DVSocket* s, const SizeBuffer* m) {
            TestPeer* p = Of(s);
            p->unreliable.emplace_back(m->data, m->data + m->curSize);
            return p->unreliableResult;
        };
        d.CanSendMessage = [](DVSocket* s) { return Of(s)->canSend; };
        d.CanSendUnreliableMessage = [](DVSocket*) { return true; };
        d.Close = [](DVSocket* s) {
            if (TestPeer* p = Of(s)) {
                p->closed = true;
                p->sock = nullptr;
            }
        };
        net_numdrivers = 1;
    }

    // A client asking to connect; the server takes it at its next SV_CheckForNewClients.
    static TestPeer* Connect(uint8_t kind = CLIENT_KIND_PLAIN, const char* address = "10.0.0.1:27001")
    {
        net_driverlevel = 0;
        DVSocket* s = NET_NewDVSocket();
        if (!s)
            return nullptr;
        s->clientKind = kind;
        COM_CopyBounded(s->address, address, sizeof s->address);
        peers.push_back(std::make_unique<TestPeer>());
        TestPeer* p = peers.back().get();
        p->sock = s;
        pending.push_back(s);
        return p;
    }

    static TestPeer* Of(const DVSocket* s)
    {
        for (auto& p : peers)
            if (p->sock == s && !p->closed)
                return p.get();
        return nullptr;
    }
};

// Reads a message the way a client does: items from net_message.
struct Reader {
    explicit Reader(const Bytes& b)
    {
        SZ_Clear(&net_message);
        SZ_Write(&net_message, b.data(), int(b.size()));
        Msg_BeginReading();
    }
    int Byte() { return Msg_ReadByte(); }
    int Short() { return Msg_ReadShort(); }
    int Long() { return Msg_ReadLong(); }
    float Float() { return Msg_ReadFloat(); }
    std::string String() { return Msg_ReadString(); }
    bool AtEnd() const { return msg_read.readCount == net_message.curSize; }
};

inline std::string GameDir()
{
    const char* bin = getenv("KS_BIN_DIR");
    return bin ? bin : "bin";
}

inline int levelMark;

inline void ClearLevel()
{
    Mod_ResetAll();
    Hunk_FreeToLowMark(levelMark);
}

// Memory, commands, variables, the game's files, the VM, the model loader and the server,
// once per test program, for maxclients slots.
inline void StartServer(int maxclients, std::vector<std::string> extraArgs = {})
{
    static bool started = false;
    if (started)
        return;
    started = true;
    static std::vector<uint8_t> block(96 << 20);
    host_parms.membase = block.data();
    host_parms.memsize = int(block.size());
    Memory_Init(block.data(), int(block.size()));
    static std::vector<std::string> args;
    args = {"kestrane", "-basedir", GameDir()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    static std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    COM_InitArgv(int(argv.size()), argv.data());
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    static ConsoleVariable skill{"skill", "1"}, deathmatch{"deathmatch", "0"}, coop{"coop", "0"};
    for (ConsoleVariable* v : {&skill, &deathmatch, &coop, &developer})
        Cvar_RegisterVariable(v, nullptr);
    COM_InitFilesystem();
    PR_Init();
    Mod_Init();
    SZ_Alloc(&net_message, NET_MAXMESSAGE);
    SV_Init();
    svs.maxclients = maxclients;
    svs.maxclientslimit = maxclients < 4 ? 4 : maxclients;
    svs.clients = static_cast<ClientSlot*>(Hunk_Alloc(svs.maxclientslimit * int(sizeof(ClientSlot)), "clients"));
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    levelMark = Hunk_GetLowMark();
    sv_hooks.clearLevelMemory = ClearLevel;
}

// The fixture: a server for maxclients players, a fresh test driver and no level.
template <int MaxClients>
struct ServerTest : ::testing::Test {
    static void SetUpTestSuite() { StartServer(MaxClients); }

    void SetUp() override
    {
        host_frameDepth = 1;
        host_clock.realtime = 100;
        developer.value = 0;
        Cvar_Set("sv_cullentities", "1");
        Cvar_Set("ks_fullpitch", "0");
        Cvar_Set("sv_defaultmap", "");
        Cvar_Set("deathmatch", "0");
        Cvar_Set("coop", "0");
        Cvar_Set("skill", "1");
        svs.maxclients = MaxClients;
        memset(svs.clients, 0, size_t(svs.maxclientslimit) * sizeof(ClientSlot));
        svs.serverflags = 0;
        host_client = nullptr;
        TestNet::Install(svs.maxclientslimit + 1);
        memset(&sv, 0, sizeof sv);
    }
    void TearDown() override
    {
        host_frameDepth = 0;
        memset(&sv, 0, sizeof sv);
    }

    // Spawns a map, checking that it came up.
    static void Spawn(const char* map)
    {
        PrintCapture quiet;
        SV_SpawnServer(map);
        ASSERT_TRUE(sv.active) << map << ": " << quiet.Text();
    }

    // Connects a client and returns its peer; the server has answered with its sign-on start.
    static TestPeer* Join(uint8_t kind = CLIENT_KIND_PLAIN)
    {
        TestPeer* p = TestNet::Connect(kind);
        EXPECT_NE(p, nullptr);
        PrintCapture quiet;
        SV_CheckForNewClients();
        return p;
    }

    static ClientSlot* SlotOf(const TestPeer* p)
    {
        for (int i = 0; i < svs.maxclients; i++)
            if (svs.clients[i].active && svs.clients[i].netconnection == p->sock)
                return &svs.clients[i];
        return nullptr;
    }

    // What the spawn command does for a client, in short: the game puts the player in.
    static void PutInGame(ClientSlot* c)
    {
        Edict* ent = c->edict;
        ED_ClearEdict(ent);
        ent->v.colormap = float(NUM_FOR_EDICT(ent));
        ent->v.net_name = PR_SetString(c->name);
        std::copy(c->spawn_parms, c->spawn_parms + NUM_SPAWN_PARMS, &pr_global_struct->parm1);
        pr_global_struct->time = float(sv.time);
        pr_global_struct->self = EDICT_TO_PROG(ent);
        PR_ExecuteProgram(pr_global_struct->client_connect_function);
        PR_ExecuteProgram(pr_global_struct->put_client_in_server_function);
        c->spawned = true;
        SZ_Clear(&c->message);
        c->sendsignon = false;
    }

    // Moves an entity and relinks it (its leaves follow).
    static void Place(Edict* e, float x, float y, float z)
    {
        e->v.origin[0] = x;
        e->v.origin[1] = y;
        e->v.origin[2] = z;
        SV_LinkEdict(e, false);
    }

    static std::string Fatal(const std::function<void()>& code)
    {
        try {
            code();
        } catch (const FatalError& e) {
            return e.what();
        }
        return "<no fatal error>";
    }
};

}  // namespace svtest
