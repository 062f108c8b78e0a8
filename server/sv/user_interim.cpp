// Interim client input, until the client-input module lands and replaces this file: every
// slot's messages are read, its allowed commands run and its moves kept, but players are
// not moved and their ideal pitch stays as it is.
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/sys.h"
#include "server/sv/server.h"

#include <cstring>

namespace {

// Commands any client may run; a text passes when it starts with one of them.
constexpr const char* kClientCommands[] = {
    "status", "god",   "notarget", "fly",  "name",     "noclip", "say",  "say_team", "tell", "color",
    "kill",   "pause", "spawn",    "begin", "prespawn", "kick",   "ping", "give",     "ban",  "dvcexec",
};

bool AcceptedCommand(const char* s)
{
    for (const char* c : kClientCommands)
        if (!COM_CompareNoCaseN(s, c, int(strlen(c))))
            return true;
    return false;
}

void ReadClientMove(ClientSlot* client)
{
    MoveMessage m{};
    bool angle16 = client->netconnection && client->netconnection->clientKind == CLIENT_KIND_KESTRANE;
    Proto_ReadMove(&m, angle16);
    // The sample is the server time less the time stamped in the move, and the modulo picks the
    // ring slot that it replaces.
    client->ping_times[client->num_pings % NUM_PING_TIMES] = float(sv.time - m.time);
    client->num_pings++;

    // A pitch of 95 is stored as 80 and one of -90 as -70, and the client is told the corrected
    // angles so that its view agrees with the server's.
    if (!ks_fullpitch.value && (m.cmd.viewangles[0] > 80 || m.cmd.viewangles[0] < -70)) {
        m.cmd.viewangles[0] = m.cmd.viewangles[0] > 80 ? 80.0f : -70.0f;
        Msg_WriteByte(&client->message, svc_setangle);
        for (int i = 0; i < 3; i++)
            Msg_WriteAngle(&client->message, m.cmd.viewangles[i]);
    }
    Edict* player = client->edict;
    Vec_Copy(m.cmd.viewangles, player->v.view_angle);
    // The move is only kept in the slot; no function here turns it into velocity.
    client->cmd = m.cmd;
    player->v.button0 = float(m.buttons & MOVE_BUTTON_ATTACK);
    player->v.button2 = float((m.buttons & MOVE_BUTTON_JUMP) >> 1);
    // A move without an impulse leaves an earlier one in place instead of clearing it.
    if (m.impulse)
        player->v.impulse = float(m.impulse);
}

// False tells SV_RunClients to drop the client; true means that all waiting messages were parsed
// to their end. The outer loop takes messages, the inner one the commands within each.
bool ReadClientMessage(ClientSlot* client)
{
    for (;;) {
        int ret = NET_GetMessage(client->netconnection);
        if (ret == -1) {
            Sys_DedicatedPrint("SV_ReadClientMessage: NET_GetMessage failed\n");
            return false;
        }
        if (ret == 0)
            return true;
        Msg_BeginReading();
        for (;;) {
            // The command just run may have dropped the client, so this is asked again before each
            // one.
            if (!client->active)
                return false;
            if (msg_read.badRead) {
                Sys_DedicatedPrint("SV_ReadClientMessage: badread\n");
                return false;
            }
            int code = Msg_ReadChar();
            if (code == -1)
                break;
            switch (code) {
            case clc_nop:
                break;
            case clc_stringcmd: {
                const char* s = Msg_ReadString();
                if (AcceptedCommand(s))
                    Cmd_ExecuteString(s, src_client);
                else if (client->privileged)
                    Cbuf_InsertText(s);
                else
                    Con_DevPrintf("%s tried to %s\n", client->name, s);
                break;
            }
            case clc_disconnect:
                return false;
            case clc_move:
                ReadClientMove(client);
                break;
            // Without knowing the command there is no telling where the next one starts, so
            // parsing cannot go on.
            default:
                Sys_DedicatedPrint("SV_ReadClientMessage: unknown command char\n");
                return false;
            }
        }
    }
}

}  // namespace

// user.cpp defines this function and SV_SetIdealPitch too, so a program can link only one of the
// two files.
void SV_RunClients()
{
    for (int i = 0; i < svs.maxclients; i++) {
        ClientSlot* client = &svs.clients[i];
        if (!client->active)
            continue;
        // Commands run from the messages find their client through these globals, so both are set
        // before reading.
        host_client = client;
        sv_player = client->edict;
        if (!ReadClientMessage(client)) {
            SV_DropClient(client, false);
            continue;
        }
        if (!client->spawned)
            client->cmd = MoveCommand{};
    }
}

// Empty so that callers still link; ideal_pitch keeps whatever value it has.
void SV_SetIdealPitch() {}
