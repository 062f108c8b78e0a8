// Interim `map` command, until the host commands land with the real one (and this file
// goes): the server side of it. The loading plaque and the map and spawn-parameter strings
// belong to the client, which is not built yet.
#include "client/placeholder.h"
#include "core/cmd.h"
#include "core/host/host.h"
#include "core/sys.h"
#include "server/placeholder.h"

namespace {

void Host_Map_f()
{
    if (cmd_source != src_command)
        return;
    cls.demonum = -1;
    CL_Disconnect();
    Host_ShutdownServer(false);
    key_dest = key_game;
    svs.serverflags = 0;
    SV_SpawnServer(Cmd_Argv(1));
    if (!sv.active)
        return;
    if (!isDedicated)
        Cmd_ExecuteString("connect local", src_command);
}

}  // namespace

void Host_InitInterimMapCommand() { Cmd_AddCommand("map", Host_Map_f); }
