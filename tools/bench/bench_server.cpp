// The cost of a server frame (client input, physics with the game logic, and the messages
// to every client) on the deathmatch map with 1, 4 and 16 connected players, as time per
// frame and per player. The players stand around the hall and send a move every frame;
// what the server sends goes to a network driver that only counts the bytes.
//
//   ks-bench-server [frames] [game folder holding zu1 (default: the program's folder)]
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
#include "tools/bench/bench_server_env.h"
#include "server/sv/phys.h"
#include "server/sv/send.h"
#include "server/sv/server.h"
#include "server/sv/world.h"
#include "server/vm/progs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxPlayers = 16;

DVSocket sockets[kMaxPlayers];
std::vector<DVSocket*> pending;
long long bytesSent;
uint8_t moveBytes[kMaxPlayers][32];
int moveSize[kMaxPlayers];
bool walking;  // players run in small circles instead of standing
int frameNumber;

// Standing players only turn; walking ones run forward while turning, so each circles its
// place on the ring and every line of sight changes every frame.
void MakeMove(int player)
{
    MoveMessage m{};
    m.cmd.viewangles[1] = walking ? float((player * 45 + frameNumber * 15) % 360) : 45;
    if (walking)
        m.cmd.forwardmove = 320;
    SizeBuffer sb{0, 0, moveBytes[player], int32_t(sizeof moveBytes[player]), 0};
    Proto_WriteMove(&sb, m, true);
    moveSize[player] = sb.curSize;
}

void InstallDriver()
{
    net_activeSockets = net_freeSockets = nullptr;
    for (int i = kMaxPlayers - 1; i >= 0; i--) {
        sockets[i] = DVSocket{};
        sockets[i].disconnected = 1;
        sockets[i].next = net_freeSockets;
        net_freeSockets = &sockets[i];
    }
    net_activeconnections = 0;
    NetDriver& d = net_drivers[0];
    d = NetDriver{};
    d.name = "Bench";
    d.initialized = 1;
    d.CheckNewConnections = [] {
        if (pending.empty())
            return static_cast<DVSocket*>(nullptr);
        DVSocket* s = pending.back();
        pending.pop_back();
        return s;
    };
    // Every client says one move a frame, unreliably.
    d.GetMessage = [](DVSocket* s) {
        if (s->receiveSequence == s->sendSequence)
            return 0;
        s->receiveSequence = s->sendSequence;
        int player = int(s - sockets);
        MakeMove(player);
        SZ_Clear(&net_message);
        SZ_Write(&net_message, moveBytes[player], moveSize[player]);
        return 2;
    };
    d.SendMessage = [](DVSocket*, const SizeBuffer* m) {
        bytesSent += m->curSize;
        return 1;
    };
    d.SendUnreliableMessage = [](DVSocket* s, const SizeBuffer* m) {
        bytesSent += m->curSize;
        s->sendSequence++;
        return 1;
    };
    d.CanSendMessage = [](DVSocket*) { return true; };
    d.CanSendUnreliableMessage = [](DVSocket*) { return true; };
    d.Close = [](DVSocket*) {};
    net_numdrivers = 1;
}

void Start(const std::string& base)
{
    bench::StartServer("ks-bench-server", base, "1", kMaxPlayers);
}

// What the sign-on's spawn command does, in short: the game puts the player in.
void PutInGame(ClientSlot* c, int n, int players)
{
    Edict* ent = c->edict;
    ED_ClearEdict(ent);
    ent->v.colormap = float(NUM_FOR_EDICT(ent));
    std::snprintf(c->name, sizeof c->name, "player%d", n);
    ent->v.net_name = PR_SetString(c->name);
    std::copy(c->spawn_parms, c->spawn_parms + NUM_SPAWN_PARMS, &pr_global_struct->parm1);
    pr_global_struct->time = float(sv.time);
    pr_global_struct->self = EDICT_TO_PROG(ent);
    PR_ExecuteProgram(pr_global_struct->client_connect_function);
    PR_ExecuteProgram(pr_global_struct->put_client_in_server_function);
    // on a ring around the raised centre, clear of the stairs, the pillars and the pits;
    // the centre hides some of them from each other
    double a = (11.25 + 360.0 * n / players) * KS_PI / 180;
    ent->v.origin[0] = float(340 * std::cos(a));
    ent->v.origin[1] = float(340 * std::sin(a));
    ent->v.origin[2] = 25;
    SV_LinkEdict(ent, false);
    c->spawned = true;
    c->sendsignon = false;
    SZ_Clear(&c->message);
}

struct Result {
    double perFrameUs;
    double inputUs, physicsUs, sendUs;  // per frame
    double bytesPerFrame;
};

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Result Run(int players, int frames)
{
    svs.maxclients = players;
    memset(svs.clients, 0, sizeof(ClientSlot) * kMaxPlayers);
    InstallDriver();
    SV_SpawnServer("arena");
    if (!sv.active) {
        std::fprintf(stderr, "the arena did not load\n");
        std::exit(1);
    }
    for (int i = 0; i < players; i++) {
        net_driverlevel = 0;
        DVSocket* s = NET_NewDVSocket();
        s->clientKind = CLIENT_KIND_KESTRANE;
        pending.push_back(s);
    }
    SV_CheckForNewClients();
    for (int i = 0; i < players; i++)
        PutInGame(&svs.clients[i], i, players);

    double input = 0, physics = 0, send = 0;
    auto frame = [&] {
        frameNumber++;
        host_clock.frametime = 0.05;
        host_clock.realtime += 0.05;
        pr_global_struct->frame_time = 0.05f;
        auto t = Clock::now();
        SV_ClearDatagram();
        SV_CheckForNewClients();
        SV_RunClients();
        input += Since(t);
        t = Clock::now();
        SV_Physics();
        physics += Since(t);
        t = Clock::now();
        SV_SendClientMessages();
        send += Since(t);
    };
    for (int i = 0; i < 20; i++)
        frame();
    bytesSent = 0;
    input = physics = send = 0;
    auto start = Clock::now();
    for (int i = 0; i < frames; i++)
        frame();
    double seconds = Since(start);
    double us = 1e6 / frames;
    return {seconds * us, input * us, physics * us, send * us, double(bytesSent) / frames};
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    std::string base = argc > 2 ? argv[2] : std::string(argv[0]);
    if (argc <= 2) {
        // the programs' folder: this program sits beside them in the build tree
        size_t slash = base.rfind('/');
        base = slash == std::string::npos ? "." : base.substr(0, slash);
    }
    Start(base);
    static char quiet[1 << 16];
    SizeBuffer capture{1, 0, reinterpret_cast<uint8_t*>(quiet), int32_t(sizeof quiet), 0};

    std::printf("server frame on the arena, %d frames each\n", frames);
    // Line-of-sight culling traces up to 9 segments for every pair of players that see each
    // other's area. Answers are remembered while neither end moves, so standing players
    // cost no traces; walking ones show the full cost, which grows with the number of
    // players. The last table is the frame without culling.
    struct Table {
        const char* cull;
        bool walk;
        const char* title;
    };
    for (const Table& t : {Table{"1", false, "standing players, sv_cullentities 1"},
                           Table{"1", true, "walking players, sv_cullentities 1"},
                           Table{"0", true, "walking players, sv_cullentities 0"}}) {
        Cvar_Set("sv_cullentities", t.cull);
        walking = t.walk;
        std::printf("\n%s\n", t.title);
        std::printf("players  us/frame  us/player  (input  physics  messages)  bytes/frame\n");
        double perPlayer4 = 0, perPlayer16 = 0;
        for (int players : {1, 4, 16}) {
            con_printCapture = &capture;
            Result r = Run(players, frames);
            con_printCapture = nullptr;
            capture.curSize = 0;
            double perPlayer = r.perFrameUs / players;
            if (players == 4)
                perPlayer4 = perPlayer;
            if (players == 16)
                perPlayer16 = perPlayer;
            std::printf("%7d  %8.1f  %9.1f  (%5.1f  %7.1f  %8.1f)  %11.0f\n", players, r.perFrameUs, perPlayer,
                        r.inputUs, r.physicsUs, r.sendUs, r.bytesPerFrame);
        }
        std::printf("per-player cost, 16 against 4: %.2fx (limit 1.5x)\n", perPlayer16 / perPlayer4);
    }
    return 0;
}
