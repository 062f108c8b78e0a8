// What the server's fuzz targets share: the server of the server tests started once on the
// generated game (KS_BIN_DIR), and for every input a fresh single-player level of the
// start map with its player in the game.
#pragma once
#include "tests/fuzz/fuzz_engine.h"
#include "tests/server/test_sv_fixture.h"

namespace svfuzz {

using Level = svtest::ServerTest<1>;

// The player's slot on a fresh level of "start".
inline ClientSlot* StartLevel()
{
    static const bool started = [] {
        (void)fuzz::Base();  // fatal errors as exceptions
        svtest::StartServer(1);
        return true;
    }();
    (void)started;
    host_frameDepth = 1;
    host_clock.realtime = 100;
    host_errorHooks.error = nullptr;
    developer.value = 0;
    svs.maxclients = 1;
    memset(svs.clients, 0, size_t(svs.maxclientslimit) * sizeof(ClientSlot));
    host_client = nullptr;
    svtest::TestNet::Install(svs.maxclientslimit + 1);
    memset(&sv, 0, sizeof sv);
    PrintCapture quiet;
    SV_SpawnServer("start");
    if (!sv.active)
        abort();
    svtest::TestPeer* peer = svtest::TestNet::Connect();
    SV_CheckForNewClients();
    ClientSlot* player = Level::SlotOf(peer);
    if (!player)
        abort();
    Level::PutInGame(player);
    return player;
}

inline svtest::TestPeer* PeerOf(const ClientSlot* c) { return svtest::TestNet::Of(c->netconnection); }

inline void EndLevel()
{
    host_frameDepth = 0;
    memset(&sv, 0, sizeof sv);
}

}  // namespace svfuzz
