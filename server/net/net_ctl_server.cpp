// What the control protocol reads of the server's client slots: the player query's name,
// colours and frags, and the sender of a client's `ban`.
#include "server/net/net.h"

#include "core/common.h"
#include "core/msg.h"
#include "server/protocol.h"
#include "server/sv/server.h"
#include "server/vm/progs.h"

namespace {

bool SlotPlayer(int slot, NetPlayerInfo* out)
{
    if (!svs.clients || slot < 0 || slot >= svs.maxclients || !svs.clients[slot].active)
        return false;
    const ClientSlot& c = svs.clients[slot];
    COM_CopyBounded(out->name, c.name, sizeof out->name);
    out->colors = c.colors;
    out->frags = c.edict ? COM_FloatToInt(c.edict->v.frags) : 0;
    return true;
}

void PrintToClient(const char* text)
{
    if (!host_client || !host_client->active)
        return;
    Msg_WriteByte(&host_client->message, svc_print);
    Msg_WriteString(&host_client->message, text);
}

bool ClientPrivileged() { return host_client && host_client->privileged; }

}  // namespace

NetControlHooks net_controlHooks = {SlotPlayer, PrintToClient, ClientPrivileged};
