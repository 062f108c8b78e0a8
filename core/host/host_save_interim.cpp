// Interim `save` and `load`, until the save-game module replaces this file: the commands
// refuse what they must refuse (remote senders, multiplayer, names that climb out of the
// game directory), and go no further.
#include "core/host/host_cmd.h"

#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "server/sv/server.h"

#include <cstring>

namespace {

// A save name is joined to the game directory: it must stay inside it.
bool NameClimbsOut(const char* name)
{
    return name[0] == '/' || name[0] == '\\' || strstr(name, "..") || strchr(name, ':');
}

}  // namespace

void Host_Savegame_f()
{
    if (cmd_source != src_command)
        return;
    if (!sv.active) {
        Con_Printf("Not playing a local game.\n");
        return;
    }
    if (cl.intermission) {
        Con_Printf("Can't save in intermission.\n");
        return;
    }
    if (svs.maxclients != 1) {
        Con_Printf("Can't save multiplayer games.\n");
        return;
    }
    if (Cmd_Argc() != 2) {
        Con_Printf("save <savename> : save a game\n");
        return;
    }
    if (NameClimbsOut(Cmd_Argv(1))) {
        Con_Printf("Relative pathnames are not allowed.\n");
        return;
    }
    for (int i = 0; i < svs.maxclients; i++) {
        const ClientSlot* c = &svs.clients[i];
        if (c->active && c->edict && c->edict->v.health <= 0) {
            Con_Printf("Can't savegame with a dead player\n");
            return;
        }
    }
    Con_Printf("Saving games is not available in this build.\n");
}

void Host_Loadgame_f()
{
    if (cmd_source != src_command)
        return;
    if (Cmd_Argc() != 2) {
        Con_Printf("load <savename> : load a game\n");
        return;
    }
    if (NameClimbsOut(Cmd_Argv(1))) {
        Con_Printf("Relative pathnames are not allowed.\n");
        return;
    }
    Con_Printf("Loading games is not available in this build.\n");
}
