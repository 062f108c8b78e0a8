// The server's life cycle: variables, spawning a level, accepting and connecting clients,
// the first sign-on stage, dropping clients, and the sound and particle events.
#include "server/sv/server.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "core/version.h"
#include "model/model.h"
#include "server/sv/phys.h"
#include "server/sv/send.h"
#include "server/sv/world.h"
#include "server/vm/vm_world.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// Runs the server from start-up through level loads to shutdown, and owns the global level record
// sv and the persistent record svs that the rest of the server reads. SV_Init must come first,
// because it registers the variables and gives the game VM its function table. SV_SpawnServer then
// wipes sv, loads progs and map, runs the entities and writes baselines into the sign-on buffer.
// New connections take a free slot and receive the server info as the first sign-on stage, and
// clients that stay over a level change are sent it again. Sounds and particles go into one shared
// datagram, while per-client data goes into each slot's own reliable message.
static_assert(SV_MAX_PRECACHE == MAX_MODELS && SV_MAX_PRECACHE == MAX_SOUNDS, "the precache lists are the wire's");
static_assert(SV_MAX_LIGHTSTYLES == MAX_LIGHTSTYLES, "light styles are the wire's");

ServerState sv;
ServerStatic svs;
ClientSlot* host_client;
Edict* sv_player;
ServerHooks sv_hooks;
char sv_localmodels[SV_MAX_PRECACHE][5];

ConsoleVariable sv_maxvelocity{"sv_maxvelocity", "2000"};
ConsoleVariable sv_gravity{"sv_gravity", "800", 0, 1};
ConsoleVariable sv_friction{"sv_friction", "4", 0, 1};
ConsoleVariable sv_edgefriction{"edgefriction", "2"};
ConsoleVariable sv_stopspeed{"sv_stopspeed", "100"};
ConsoleVariable sv_maxspeed{"sv_maxspeed", "320", 0, 1};
ConsoleVariable sv_accelerate{"sv_accelerate", "10"};
ConsoleVariable sv_idealpitchscale{"sv_idealpitchscale", "0.8"};
ConsoleVariable sv_aim{"sv_aim", "0.93"};
ConsoleVariable sv_nostep{"sv_nostep", "0"};
ConsoleVariable sv_altnoclip{"sv_altnoclip", "1"};
ConsoleVariable ks_fullpitch{"ks_fullpitch", "0", 1};
ConsoleVariable sv_cullentities{"sv_cullentities", "1", 0, 1};
ConsoleVariable sv_cullentities_notify{"sv_cullentities_notify", "0", 0, 1};
// Fallback map name, tried by both SV_CanSpawnServer and SV_SpawnServer when the requested map is
// not found. Empty means there is no fallback.
ConsoleVariable sv_defaultmap{"sv_defaultmap", ""};
ConsoleVariable sv_ipmasking{"sv_ipmasking", "1", 0, 1};
// Read at each spawn by PR_LoadProgs, so a change takes effect with the next level.
ConsoleVariable sv_progs{"sv_progs", "progs.dat"};
ConsoleVariable sv_gameplayfix_monster_lerp{"sv_gameplayfix_monster_lerp", "0", 0, 1};

namespace {

ClientSlot* Slot(int n) { return &svs.clients[n]; }

// Resets the whole record, so the buffer starts empty with its overflow flag clear. The storage
// stays the caller's and must live as long as the buffer is used.
void InitBuffer(SizeBuffer* sb, uint8_t* data, int size, bool allowOverflow)
{
    *sb = SizeBuffer{allowOverflow ? 1 : 0, 0, data, size, 0};
}

// ---- what the builtins reach through pr_world ----

SizeBuffer* ServerBuffer(VmMessageDest dest)
{
    switch (dest) {
    case MSG_BROADCAST:
        return &sv.datagram;
    case MSG_ALL:
        return &sv.reliable_datagram;
    case MSG_INIT:
        return &sv.signon;
    default:
        return nullptr;
    }
}

// The test on svs.clients also covers calls made before the slot array has been allocated.
bool ValidSlot(int n) { return svs.clients && n >= 0 && n < svs.maxclients; }

// A slot without a connection takes what the game writes to it and forgets it: the game
// may still address a player who has left.
SizeBuffer* ClientMessage(int n)
{
    if (!ValidSlot(n))
        return nullptr;
    if (Slot(n)->active)
        return &Slot(n)->message;
    // The discard buffer is emptied on each call, so writes for departed players cannot pile up.
    // All inactive slots share it, so the pointer is only good for the message being written now.
    static uint8_t discardBuf[MAX_MSGLEN];
    static SizeBuffer discard;
    InitBuffer(&discard, discardBuf, sizeof discardBuf, true);
    return &discard;
}

// Wider than the test in PrintToAllClients: a client that is connected but still signing on counts
// here, though it gets no broadcast prints.
bool ClientInGame(int n) { return ValidSlot(n) && (Slot(n)->active || Slot(n)->spawned); }

void PrintToAllClients(const char* text)
{
    for (int i = 0; i < svs.maxclients; i++) {
        ClientSlot* c = Slot(i);
        if (!c->active || !c->spawned)
            continue;
        Msg_WriteByte(&c->message, svc_print);
        Msg_WriteString(&c->message, text);
    }
}

// A number outside the slot range is ignored, and text for an inactive slot ends up in the discard
// buffer of ClientMessage.
void SendCommandToClient(int n, const char* text)
{
    if (SizeBuffer* sb = ClientMessage(n)) {
        Msg_WriteByte(sb, svc_stufftext);
        Msg_WriteString(sb, text);
    }
}

// Does not ask for an active slot, so the parameters of an empty slot can be read too. Null comes
// back only for an invalid number.
const float* SpawnParms(int n) { return ValidSlot(n) ? Slot(n)->spawn_parms : nullptr; }

void LoadPrecachedModel(int index, const char* name)
{
    // Index 0 stands for no model and is never filled.
    if (index > 0 && index < SV_MAX_PRECACHE)
        sv.models[index] = Mod_LoadByName(name, true);
}

bool ModelBounds(int index, Vec3 mins, Vec3 maxs)
{
    // On failure the output vectors are left untouched, so the caller must check the result before
    // using them.
    if (index <= 0 || index >= SV_MAX_PRECACHE || !sv.models[index])
        return false;
    Vec_Copy(sv.models[index]->mins, mins);
    Vec_Copy(sv.models[index]->maxs, maxs);
    return true;
}

int PointInLeaf(const Vec3 point)
{
    if (!sv.worldmodel)
        return 0;
    // Pointer difference from the start of the leaf array, giving the index that LeafVisibility
    // accepts. Without a world the answer is leaf 0.
    return int(Mod_PointInLeaf(point, sv.worldmodel) - sv.worldmodel->leafs);
}

const uint8_t* LeafVisibility(int leaf)
{
    // The upper bound is inclusive because numLeafs does not count leaf 0: the first visibility
    // bit belongs to leaf 1, so the last valid index is numLeafs itself.
    if (!sv.worldmodel || leaf < 0 || leaf > sv.worldmodel->numLeafs)
        return nullptr;
    return Mod_LeafVisibility(sv.worldmodel->leafs + leaf, sv.worldmodel);
}

int LeafCount() { return sv.worldmodel ? sv.worldmodel->numLeafs : 0; }

// Needs to run only once. The three array pointers refer to members of the global sv, whose
// address is fixed, so they stay valid when a spawn zeroes the contents.
void FillVmHooks()
{
    pr_world.loadModel = LoadPrecachedModel;
    pr_world.modelBounds = ModelBounds;
    pr_world.pointInLeaf = PointInLeaf;
    pr_world.leafVisibility = LeafVisibility;
    pr_world.leafCount = LeafCount;
    pr_world.startSound = SV_StartSound;
    pr_world.startParticle = SV_StartParticle;
    pr_world.serverBuffer = ServerBuffer;
    pr_world.clientMessage = ClientMessage;
    pr_world.clientInGame = ClientInGame;
    pr_world.printToAllClients = PrintToAllClients;
    pr_world.sendCommandToClient = SendCommandToClient;
    pr_world.spawnParms = SpawnParms;
    pr_world.modelPrecache = sv.model_precache;
    pr_world.soundPrecache = sv.sound_precache;
    pr_world.lightStyles = sv.lightstyles;
}

// ---- what the network layer reads ----

DVSocket* SlotConnection(int n) { return ValidSlot(n) ? Slot(n)->netconnection : nullptr; }
bool SlotActive(int n) { return ValidSlot(n) && Slot(n)->active; }
// True while the server is handling this very socket and its player still has the placeholder name
// given by SV_ConnectClient. The name is compared literally, so the two strings must stay the
// same.
bool ServingUnconnectedClient(const DVSocket* sock)
{
    return host_client && host_client->netconnection == sock && !strcmp(host_client->name, "unconnected");
}

// The spawn parameters of the VM globals into a slot.
void CopyParmsToSlot(ClientSlot* client)
{
    // Treats parm1 and the globals after it as one array, which relies on the NUM_SPAWN_PARMS
    // floats lying next to each other in the globals. A game function must have filled them just
    // before.
    const float* parms = &pr_global_struct->parm1;
    std::copy(parms, parms + NUM_SPAWN_PARMS, client->spawn_parms);
}

}  // namespace

// The entries are matched by position, so their order must follow the declaration of
// NetServerHooks. The lambdas read sv and svs at call time and therefore reflect the current
// level.
NetServerHooks net_serverHooks = {
    [] { return sv.active != 0; },
    [] { return static_cast<const char*>(sv.name); },
    [] { return int(svs.maxclients); },
    [] { return int(svs.maxclientslimit); },
    [](int count) { svs.maxclients = count; },
    SlotConnection,
    SlotActive,
    ServingUnconnectedClient,
};

// ---- start-up ----

void SV_Init()
{
    for (ConsoleVariable* v : {&sv_maxvelocity, &sv_gravity, &sv_friction, &sv_edgefriction, &sv_stopspeed,
                               &sv_maxspeed, &sv_accelerate, &sv_idealpitchscale, &sv_aim, &sv_nostep,
                               &sv_altnoclip, &ks_fullpitch, &sv_cullentities, &sv_cullentities_notify,
                               &sv_defaultmap, &sv_ipmasking, &sv_progs, &sv_gameplayfix_monster_lerp})
        Cvar_RegisterVariable(v, nullptr);
    if (COM_CheckParm("-dedicated"))
        Cvar_Set("ks_connectmute", "3");
    // Filled before any level can load, because the model precache keeps pointers to these
    // strings. The longest, "*255", takes exactly five bytes with its terminator.
    for (int i = 0; i < SV_MAX_PRECACHE; i++)
        snprintf(sv_localmodels[i], sizeof sv_localmodels[i], "*%i", i);
    SV_InstallWorldBuiltins();
    FillVmHooks();
}

// ---- buffers and events ----

void SV_ClearDatagram() { SZ_Clear(&sv.datagram); }

void SV_StartParticle(const Vec3 origin, const Vec3 direction, int color, int count)
{
    // The datagram is set up without overflow, so an event is written only while at least 16 bytes
    // are free and is otherwise dropped without notice.
    if (sv.datagram.curSize > PROTOCOL_MAX_DATAGRAM - 16)
        return;
    Msg_WriteByte(&sv.datagram, svc_particle);
    for (int i = 0; i < 3; i++)
        Msg_WriteCoord(&sv.datagram, origin[i]);
    for (int i = 0; i < 3; i++)
        Msg_WriteChar(&sv.datagram, std::clamp(COM_FloatToInt(direction[i] * 16), -128, 127));
    Msg_WriteByte(&sv.datagram, count);
    Msg_WriteByte(&sv.datagram, color);
}

void SV_StartSound(Edict* entity, int channel, const char* sample, int volume, float attenuation)
{
    if (volume < 0 || volume > 255)
        Sys_FatalError("SV_StartSound: volume = %i", volume);
    // Written as a negated range test so that a NaN, which fails every comparison, is rejected as
    // well.
    if (!(attenuation >= 0 && attenuation <= 4))
        Sys_FatalError("SV_StartSound: attenuation = %f", attenuation);
    if (channel < 0 || channel > 7)
        Sys_FatalError("SV_StartSound: channel = %i", channel);

    if (sv.datagram.curSize > PROTOCOL_MAX_DATAGRAM - 16)
        return;

    // The search starts at 1 because entry 0 is the empty name. The list has no gaps, so the first
    // null entry ends it.
    int soundnum = 1;
    while (soundnum < SV_MAX_PRECACHE && sv.sound_precache[soundnum] && strcmp(sample, sv.sound_precache[soundnum]))
        soundnum++;
    // The bound is tested first: after a full list without a match soundnum is 256, and reading
    // that entry would run past the array.
    if (soundnum == SV_MAX_PRECACHE || !sv.sound_precache[soundnum]) {
        if (com_noSoundWarnings)
            Con_DevPrintf("SV_StartSound: %s not precacheed\n", sample);
        else
            Con_Printf("SV_StartSound: %s not precacheed\n", sample);
        return;
    }

    // Default volume and attenuation are left out of the message, and the mask tells the reader
    // which optional bytes follow. They must be written in the order volume, attenuation.
    int fieldMask = 0;
    if (volume != DEFAULT_SOUND_VOLUME)
        fieldMask |= SND_VOLUME;
    if (attenuation != DEFAULT_SOUND_ATTENUATION)
        fieldMask |= SND_ATTENUATION;

    SizeBuffer* sb = &sv.datagram;
    Msg_WriteByte(sb, svc_sound);
    Msg_WriteByte(sb, fieldMask);
    if (fieldMask & SND_VOLUME)
        Msg_WriteByte(sb, volume);
    if (fieldMask & SND_ATTENUATION)
        Msg_WriteByte(sb, COM_FloatToInt(attenuation * 64));
    // Entity and channel share one short, with the channel in the low three bits, which is why it
    // must stay within 0 to 7. Entity 5 on channel 3 gives 5 * 8 + 3 = 43.
    Msg_WriteShort(sb, NUM_FOR_EDICT(entity) * 8 + channel);
    Msg_WriteByte(sb, soundnum);
    for (int i = 0; i < 3; i++)
        Msg_WriteCoord(sb, entity->v.origin[i] + 0.5f * (entity->v.mins[i] + entity->v.maxs[i]));
}

// ---- precaches and baselines ----

int SV_ModelIndex(const char* name)
{
    if (!name || !name[0])
        return 0;
    // A linear search up to the first null entry. The result doubles as the index into sv.models
    // and as the number sent to clients.
    for (int i = 0; i < SV_MAX_PRECACHE && sv.model_precache[i]; i++)
        if (!strcmp(sv.model_precache[i], name))
            return i;
    Sys_FatalError("SV_ModelIndex: model %s not precached", name);
}

// Records each entity's present state as the reference for later delta updates and appends it to
// the sign-on buffer. It has to run after the entities are loaded and settled, or the baselines
// would hold outdated positions.
void SV_CreateBaselines()
{
    for (int entnum = 0; entnum < pr_numEdicts; entnum++) {
        Edict* ent = EDICT_NUM(entnum);
        if (ent->free)
            continue;
        // Entities 1 to maxclients are reserved for players and get a baseline even while nobody
        // is connected and no model is set. Other entities without a model are skipped.
        bool player = entnum > 0 && entnum <= svs.maxclients;
        if (!player && !ent->v.model_index)
            continue;

        EntityState& b = ent->baseline;
        Vec_Copy(ent->v.origin, b.origin);
        Vec_Copy(ent->v.angles, b.angles);
        b.frame = COM_FloatToInt(ent->v.frame);
        b.skin = COM_FloatToInt(ent->v.skin);
        if (player) {
            b.colormap = entnum;
            // Fatal if the game has not precached this model, since SV_ModelIndex does not return
            // for an unknown name.
            b.modelIndex = SV_ModelIndex("progs/player.mdl");
        } else {
            b.colormap = 0;
            b.modelIndex = SV_ModelIndex(PR_GetString(ent->v.model));
        }

        Msg_WriteByte(&sv.signon, svc_spawnbaseline);
        Msg_WriteShort(&sv.signon, entnum);
        Proto_WriteEntityState(&sv.signon, b);
    }
}

// ---- connections ----

void SV_SendServerInfo(ClientSlot* client)
{
    SizeBuffer* msg = &client->message;

    char version[64];
    snprintf(version, sizeof version, "Kestrane Server Version %4.2f", KS_VERSION_NUMBER);
    Proto_WriteVersionFrame(msg, version);

    Edict* world = EDICT_NUM(0);
    Msg_WriteByte(msg, svc_serverinfo);
    Msg_WriteLong(msg, GAME_PROTOCOL_VERSION);
    Msg_WriteByte(msg, svs.maxclients);
    // Cooperative play wins: the byte is 1 only when coop is zero and deathmatch is not.
    Msg_WriteByte(msg, !Cvar_VariableValue("coop") && Cvar_VariableValue("deathmatch") ? 1 : 0);
    char message[2048];
    COM_CopyBounded(message, PR_GetString(world->v.message), sizeof message);
    Msg_WriteString(msg, message);
    // The names go out in index order without their numbers, so the client recovers each index by
    // counting from 1. The zero byte after the loop reads as an empty string and ends the list,
    // which is why an empty name also stops the loop.
    for (int i = 1; i < SV_MAX_PRECACHE && sv.model_precache[i] && sv.model_precache[i][0]; i++)
        Msg_WriteString(msg, sv.model_precache[i]);
    Msg_WriteByte(msg, 0);
    for (int i = 1; i < SV_MAX_PRECACHE && sv.sound_precache[i] && sv.sound_precache[i][0]; i++)
        Msg_WriteString(msg, sv.sound_precache[i]);
    Msg_WriteByte(msg, 0);

    int track = COM_FloatToInt(world->v.sounds);
    Msg_WriteByte(msg, svc_cdtrack);
    Msg_WriteByte(msg, track);
    Msg_WriteByte(msg, track);

    Msg_WriteByte(msg, svc_setview);
    Msg_WriteShort(msg, NUM_FOR_EDICT(client->edict));

    if (!ks_fullpitch.value && client->netconnection && client->netconnection->clientKind != CLIENT_KIND_PROXY) {
        Msg_WriteByte(msg, svc_stufftext);
        Msg_WriteString(msg, "ks_fullpitch 0; cl_fullpitch 0\n");
    }

    Msg_WriteByte(msg, svc_signonnum);
    Msg_WriteByte(msg, 1);

    // Back to the sign-on stage: with spawned cleared the client gets no broadcast prints, and
    // sendsignon marks that data is waiting although it is not in the game.
    client->sendsignon = true;
    client->spawned = false;
}

// The caller must have stored the connection in the slot. It and, for a saved game, the spawn
// parameters are carried over the memset; all else in the slot starts from zero.
void SV_ConnectClient(int n)
{
    ClientSlot* client = Slot(n);
    DVSocket* conn = client->netconnection;
    const char* address = conn ? conn->address : "";
    switch (conn ? conn->clientKind : CLIENT_KIND_PLAIN) {
    case CLIENT_KIND_KESTRANE:
        Con_DevPrintf("Kestrane Client %s connected\n", address);
        break;
    case CLIENT_KIND_PROXY:
        Con_Printf("Vornax Client %s connected\n", address);
        break;
    default:
        Con_DevPrintf("Client %s connected\n", address);
        break;
    }

    float parms[NUM_SPAWN_PARMS];
    if (sv.loadgame)
        std::copy(client->spawn_parms, client->spawn_parms + NUM_SPAWN_PARMS, parms);

    memset(client, 0, sizeof *client);
    client->netconnection = conn;
    COM_CopyBounded(client->name, "unconnected", sizeof client->name);
    client->active = true;
    client->spawned = false;
    client->edict = EDICT_NUM(n + 1);
    // Must follow the memset, which also wiped the buffer's pointer to msgbuf.
    InitBuffer(&client->message, client->msgbuf, sizeof client->msgbuf, true);
    client->privileged = false;

    if (sv.loadgame) {
        std::copy(parms, parms + NUM_SPAWN_PARMS, client->spawn_parms);
    } else {
        // The game function leaves the starting values of a new player in the parm globals, from
        // where they are copied at once, before other game code can overwrite them.
        PR_ExecuteProgram(pr_global_struct->set_new_parms_function);
        CopyParmsToSlot(client);
    }

    SV_SendServerInfo(client);
}

void SV_CheckForNewClients()
{
    while (DVSocket* conn = NET_CheckNewConnections()) {
        int i = 0;
        while (i < svs.maxclients && Slot(i)->active)
            i++;
        if (i == svs.maxclients) {
            // The network layer refuses connections beyond maxclients, so this is a count
            // that drifted; a remote peer must not be able to end the server with it.
            Con_DevPrintf("SV_CheckForNewClients: no free clients\n");
            NET_Close(conn);
            continue;
        }
        // SV_ConnectClient reads the socket out of the slot, so it has to be stored first.
        Slot(i)->netconnection = conn;
        SV_ConnectClient(i);
        if (conn->clientKind == CLIENT_KIND_PROXY)
            svs.proxy_client = true;
        // Balanced by the decrement in SV_DropClient.
        net_activeconnections++;
    }
}

void SV_DropClient(ClientSlot* client, bool crash)
{
    // Makes a second drop of the same slot harmless, so the connection count is lowered once per
    // connection.
    if (!client || !client->active)
        return;
    // With crash set, neither a last message nor game code is run, and only the bookkeeping below
    // happens.
    if (!crash) {
        if (NET_CanSendMessage(client->netconnection)) {
            Msg_WriteByte(&client->message, svc_disconnect);
            NET_SendMessage(client->netconnection, &client->message);
        }
        if (client->edict && client->spawned) {
            // A drop may happen while game code is running, so self is restored for whatever was
            // using it.
            VmEntity saveSelf = pr_global_struct->self;
            pr_global_struct->self = EDICT_TO_PROG(client->edict);
            PR_ExecuteProgram(pr_global_struct->client_disconnect_function);
            pr_global_struct->self = saveSelf;
        }
        Sys_DedicatedPrint("Client %s removed\n", client->name);
    }

    if (client->netconnection && client->netconnection->clientKind == CLIENT_KIND_PROXY)
        svs.proxy_client = false;
    // Closed only after the disconnect message and the log line, which still need the connection
    // and the name.
    NET_Close(client->netconnection);
    client->netconnection = nullptr;
    client->active = false;
    client->name[0] = 0;
    client->old_frags = -999999;
    net_activeconnections--;

    int n = SV_SlotNumber(client);
    // The slot is inactive by now, so the loop passes over it and tells only the remaining
    // clients. An empty name, zero frags and zero colours blank its scoreboard entry.
    for (int i = 0; i < svs.maxclients; i++) {
        ClientSlot* c = Slot(i);
        if (!c->active)
            continue;
        Msg_WriteByte(&c->message, svc_updatename);
        Msg_WriteByte(&c->message, n);
        Msg_WriteString(&c->message, "");
        Msg_WriteByte(&c->message, svc_updatefrags);
        Msg_WriteByte(&c->message, n);
        Msg_WriteShort(&c->message, 0);
        Msg_WriteByte(&c->message, svc_updatecolors);
        Msg_WriteByte(&c->message, n);
        Msg_WriteByte(&c->message, 0);
    }
}

void SV_ShutdownConnections(bool crash)
{
    // Let pending reliable data out, reading so that acknowledgements arrive.
    double start = Sys_Seconds();
    int waiting;
    do {
        // Counted afresh on each pass: only clients with unsent data and a blocked connection
        // count. The loop ends when there are none or after 3 seconds, whichever comes first.
        waiting = 0;
        for (int i = 0; i < svs.maxclients; i++) {
            ClientSlot* c = Slot(i);
            if (!c->active || !c->message.curSize)
                continue;
            if (NET_CanSendMessage(c->netconnection)) {
                NET_SendMessage(c->netconnection, &c->message);
                SZ_Clear(&c->message);
            } else {
                NET_GetMessage(c->netconnection);
                waiting++;
            }
        }
    } while (waiting && Sys_Seconds() - start <= 3.0);

    uint8_t byte[4];
    SizeBuffer buf;
    InitBuffer(&buf, byte, sizeof byte, false);
    Msg_WriteByte(&buf, svc_disconnect);
    int pending = NET_SendToAll(&buf, 5.0);
    if (pending)
        Con_Printf("Host_ShutdownServer: NET_SendToAll failed for %u clients\n", unsigned(pending));

    for (int i = 0; i < svs.maxclients; i++) {
        // Game code run by the drop may depend on host_client, so it follows the slot being
        // dropped.
        host_client = Slot(i);
        if (host_client->active)
            SV_DropClient(host_client, crash);
    }
}

void SV_SendReconnect()
{
    uint8_t data[128];
    SizeBuffer msg;
    InitBuffer(&msg, data, sizeof data, false);
    Msg_WriteChar(&msg, svc_stufftext);
    Msg_WriteString(&msg, "reconnect\n");
    NET_SendToAll(&msg, 5.0);
    // A host that is not dedicated also runs the command itself, for its own local client.
    if (!isDedicated)
        Cmd_ExecuteString("reconnect\n", src_command);
}

void SV_SaveSpawnParms()
{
    // Kept in svs because sv is zeroed by the spawn; SV_SpawnServer hands the value back to the
    // new level's globals.
    svs.serverflags = COM_FloatToInt(pr_global_struct->server_flags);
    for (int i = 0; i < svs.maxclients; i++) {
        ClientSlot* c = Slot(i);
        if (!c->active)
            continue;
        // The game function works on self and writes its result to the parm globals, so each
        // player's values must be copied out before the next one is handled.
        pr_global_struct->self = EDICT_TO_PROG(c->edict);
        PR_ExecuteProgram(pr_global_struct->set_change_parms_function);
        CopyParmsToSlot(c);
    }
}

// ---- spawning a level ----

namespace {

bool GameFileExists(const char* path)
{
    FILE* f = nullptr;
    if (COM_FOpenFile(path, &f) < 0 || !f)
        return false;
    fclose(f);
    return true;
}

}  // namespace

bool SV_CanSpawnServer(const char* map)
{
    // As large as sv.modelname, so a long name is cut to the same length here as in the spawn.
    char path[sizeof sv.modelname];
    COM_FormatBounded(path, sizeof path, "maps/%s.bsp", map);
    if (GameFileExists(path))
        return true;
    if (sv_defaultmap.string && sv_defaultmap.string[0]) {
        COM_FormatBounded(path, sizeof path, "maps/%s.bsp", sv_defaultmap.string);
        if (GameFileExists(path))
            return true;
    }
    // Names the last path tried, which is the default map's when one is set.
    Con_Printf("Couldn't spawn server %s\n", path);
    return false;
}

void SV_SpawnServer(const char* map)
{
    // The name may live in the records cleared below (restart passes sv.name).
    char server[64];
    COM_CopyBounded(server, map, sizeof server);

    char date[64] = "";
    std::time_t now = std::time(nullptr);
    if (const std::tm* t = std::localtime(&now))
        std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y\n", t);
    Con_Printf("\nSV_SpawnServer: %s\n", date);
    if (!hostname.string || !hostname.string[0])
        Cvar_Set("hostname", "UNNAMED");
    if (sv_hooks.clearCenterPrint)
        sv_hooks.clearCenterPrint();
    Con_DevPrintf("SpawnServer: %s\n", server);
    pr_level.changeLevelIssued = false;

    // Must come before sv is cleared, since sv.active tells whether a level was running with
    // clients to warn.
    if (sv.active)
        SV_SendReconnect();

    if (Cvar_VariableValue("coop"))
        Cvar_Set("deathmatch", "0");
    // Forces the skill into 0 to 3 and writes the result back to the variable, so a setting of 9
    // becomes 3 for both game and console.
    pr_currentSkill = std::clamp(COM_FloatToInt(Cvar_VariableValue("skill") + 0.5), 0, 3);
    Cvar_SetValue("skill", float(pr_currentSkill));

    if (sv_hooks.clearLevelMemory)
        sv_hooks.clearLevelMemory();
    // Remembered line-of-sight answers refer to the old level's entities and are dropped before
    // the new one is built.
    SV_ForgetCulling();
    memset(&sv, 0, sizeof sv);
    COM_CopyBounded(sv.name, server, sizeof sv.name);

    PR_LoadProgs(sv_progs.string);
    PR_AllocEdicts(svs.maxclients);
    InitBuffer(&sv.datagram, sv.datagram_buf, sizeof sv.datagram_buf, false);
    InitBuffer(&sv.reliable_datagram, sv.reliable_datagram_buf, sizeof sv.reliable_datagram_buf, false);
    InitBuffer(&sv.signon, sv.signon_buf, sizeof sv.signon_buf, false);
    // The edicts were just allocated anew, so the pointers held by clients that stay connected
    // must be renewed.
    for (int i = 0; i < svs.maxclients; i++)
        Slot(i)->edict = EDICT_NUM(i + 1);

    sv.state = ss_loading;
    sv.paused = false;
    sv.time = 1.0;
    COM_SetMapName(sv.name);

    COM_FormatBounded(sv.modelname, sizeof sv.modelname, "maps/%s.bsp", sv.name);
    sv.worldmodel = Mod_LoadByName(sv.modelname, false);
    // On falling back, sv.name and the map name change too, so that everything afterwards refers
    // to the map really loaded.
    if (!sv.worldmodel && sv_defaultmap.string && sv_defaultmap.string[0]) {
        COM_CopyBounded(sv.name, sv_defaultmap.string, sizeof sv.name);
        COM_FormatBounded(sv.modelname, sizeof sv.modelname, "maps/%s.bsp", sv.name);
        COM_SetMapName(sv.name);
        sv.worldmodel = Mod_LoadByName(sv.modelname, false);
    }
    if (!sv.worldmodel) {
        Con_Printf("Couldn't spawn server %s\n", sv.modelname);
        sv.active = false;
        return;
    }
    sv.models[1] = sv.worldmodel;

    SV_ClearWorld();
    sv.sound_precache[0] = "";
    sv.model_precache[0] = "";
    sv.model_precache[1] = sv.modelname;
    // Submodel 0 is the world itself, already at index 1, so submodel i goes to index i + 1: "*1"
    // is model 2. The second condition keeps the last one at index 255.
    for (int i = 1; i < sv.worldmodel->numSubmodels && i + 1 < SV_MAX_PRECACHE; i++) {
        sv.model_precache[1 + i] = sv_localmodels[i];
        sv.models[1 + i] = Mod_LoadByName(sv_localmodels[i], false);
    }

    Edict* world = EDICT_NUM(0);
    // The size comes from the loaded progs, four bytes per field, so fields defined by the game
    // are cleared along with the built-in ones.
    memset(&world->v, 0, size_t(pr_header.entityFieldCount) * 4);
    world->free = false;
    world->v.model = PR_SetString(sv.worldmodel->name);
    world->v.model_index = 1;
    world->v.solid = SOLID_BSP;
    world->v.move_type = MOVETYPE_PUSH;

    if (Cvar_VariableValue("coop"))
        pr_global_struct->coop = Cvar_VariableValue("coop");
    else
        pr_global_struct->deathmatch = Cvar_VariableValue("deathmatch");
    pr_global_struct->map_name = PR_SetString(sv.name);
    pr_global_struct->server_flags = float(svs.serverflags);

    // Spawns the map's entities, so the world entity, the world model entries and the globals set
    // above must be ready by now. The state is still ss_loading while it runs.
    ED_LoadFromFile(sv.worldmodel->entities);

    sv.active = true;
    sv.state = ss_active;

    // Two frames so that everything settles.
    host_clock.frametime = 0.1;
    pr_global_struct->frame_time = 0.1f;
    SV_Physics();
    SV_Physics();

    // Follows the two physics frames so that the baselines hold the settled positions.
    SV_CreateBaselines();

    // Clients that stayed connected start sign-on again with the new level's lists. This comes
    // last because the lists are complete only after the entities have spawned.
    for (int i = 0; i < svs.maxclients; i++) {
        host_client = Slot(i);
        if (host_client->active)
            SV_SendServerInfo(host_client);
    }

    Con_DevPrintf("Server spawned.\n");
}
