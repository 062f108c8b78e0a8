// The server's records and its life cycle: start-up and variables, spawning a level,
// client slots, connection and the first sign-on stage, and the events written for every
// client at once (sounds, particles).
#pragma once
#include <cstdint>

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/msg.h"
#include "server/net/net.h"
#include "server/protocol.h"
#include "server/vm/progs.h"

struct Model;

// The level's lists. Their sizes are the wire limits MAX_MODELS, MAX_SOUNDS and
// MAX_LIGHTSTYLES of server/vm/vm_world.h (which this header cannot include: that header
// reads the records below); server.cpp checks that they agree.
inline constexpr int SV_MAX_PRECACHE = 256;
inline constexpr int SV_MAX_LIGHTSTYLES = 64;
inline constexpr int NUM_PING_TIMES = 16;

enum ServerLoadState : int32_t { ss_loading = 0, ss_active = 1 };

// The level; zeroed at every spawn.
struct ServerState {
    int32_t active;
    int32_t paused;
    int32_t loadgame;  // the level comes from a save game: spawn parameters survive
    double time;

    char name[64];       // the map name
    char modelname[64];  // "maps/%s.bsp"
    Model* worldmodel;
    const char* model_precache[SV_MAX_PRECACHE];
    Model* models[SV_MAX_PRECACHE];
    const char* sound_precache[SV_MAX_PRECACHE];
    const char* lightstyles[SV_MAX_LIGHTSTYLES];

    int32_t state;  // ServerLoadState

    SizeBuffer datagram;           // unreliable events for every client this frame
    uint8_t datagram_buf[PROTOCOL_MAX_DATAGRAM];
    SizeBuffer reliable_datagram;  // reliable events for every client
    uint8_t reliable_datagram_buf[PROTOCOL_MAX_DATAGRAM];
    SizeBuffer signon;             // baselines, static entities and sounds for each new client
    uint8_t signon_buf[SIGNON_SIZE];
};

// One player's slot. A plain record: the host allocates the array on the hunk and zeroes
// it, and the slot's message points into its own msgbuf once it is connected.
struct ClientSlot {
    int32_t active;     // a connection holds the slot
    int32_t spawned;    // in the game: gets datagrams
    int32_t dropasap;   // dropped at its next send turn
    int32_t privileged;
    int32_t sendsignon;  // sign-on data waits in the message although not spawned

    double last_message;  // host real time of the last reliable send or keep-alive
    DVSocket* netconnection;

    MoveCommand cmd;  // the last move
    Vec3 wishdir;

    SizeBuffer message;  // reliable, overflow allowed: an overflow drops the client
    uint8_t msgbuf[MAX_MSGLEN];
    Edict* edict;  // edict number slot + 1

    char name[32];
    int32_t colors;

    float ping_times[NUM_PING_TIMES];
    int32_t num_pings;
    float spawn_parms[NUM_SPAWN_PARMS];
    int32_t old_frags;

    double flood_time;        // chat flood control (host commands)
    double name_change_time;  // chat mute after a name or colour change
    int32_t hide_entities;    // nothing but its own entity is sent to it
};

// Persistent across levels.
struct ServerStatic {
    int32_t maxclients;
    int32_t maxclientslimit;
    ClientSlot* clients;  // maxclientslimit slots
    int32_t serverflags;
    int32_t proxy_client;  // a slot is held by the trusted proxy
};

extern ServerState sv;
extern ServerStatic svs;
// The slot a client command or send acts on (the host commands' sender).
extern ClientSlot* host_client;
// The player whose input or state is being handled.
extern Edict* sv_player;

// What the server reaches above itself; the host fills these. Null hooks do nothing.
struct ServerHooks {
    void (*clearLevelMemory)();  // Host_ClearLevelMemory, before a new level
    void (*clearCenterPrint)();  // the local client's centre-print timer
    bool (*keysToGame)();        // key input goes to the game (a lone player's game runs)
};
extern ServerHooks sv_hooks;

extern ConsoleVariable sv_maxvelocity;
extern ConsoleVariable sv_gravity;
extern ConsoleVariable sv_friction;
extern ConsoleVariable sv_edgefriction;  // "edgefriction"
extern ConsoleVariable sv_stopspeed;
extern ConsoleVariable sv_maxspeed;
extern ConsoleVariable sv_accelerate;
extern ConsoleVariable sv_idealpitchscale;
extern ConsoleVariable sv_aim;
extern ConsoleVariable sv_nostep;
extern ConsoleVariable sv_altnoclip;
extern ConsoleVariable ks_fullpitch;
extern ConsoleVariable sv_cullentities;
extern ConsoleVariable sv_cullentities_notify;
extern ConsoleVariable sv_defaultmap;
extern ConsoleVariable sv_ipmasking;
extern ConsoleVariable sv_progs;
extern ConsoleVariable sv_gameplayfix_monster_lerp;

// "*0" .. "*255": the precache names of a map's brush submodels.
extern char sv_localmodels[SV_MAX_PRECACHE][5];

void SV_Init();
void SV_SpawnServer(const char* map);
// Whether SV_SpawnServer would find the map (or the default map); when neither is there it
// says so as the spawn would, so that the running game can be kept.
bool SV_CanSpawnServer(const char* map);
void SV_SaveSpawnParms();
void SV_CheckForNewClients();
void SV_ConnectClient(int slot);
void SV_SendServerInfo(ClientSlot* client);
void SV_ClearDatagram();
void SV_StartParticle(const Vec3 origin, const Vec3 direction, int color, int count);
void SV_StartSound(Edict* entity, int channel, const char* sample, int volume, float attenuation);
// The model precache index of a name (0 for none); fatal when it is not precached.
int SV_ModelIndex(const char* name);
void SV_CreateBaselines();
void SV_SendReconnect();

// Host_DropClient: tells the client (unless crash), runs the game's ClientDisconnect for a
// spawned player, closes the connection and tells everybody the slot is empty.
void SV_DropClient(ClientSlot* client, bool crash);
// What Host_ShutdownServer does with connections: flush reliable data for up to 3 s, send
// svc_disconnect to all, drop every slot.
void SV_ShutdownConnections(bool crash);

// Client input (the client-input module): reads every slot's messages, runs their
// commands and moves the players; the ideal view pitch of sv_player.
void SV_RunClients();
void SV_SetIdealPitch();

// The slot's number in svs.clients.
inline int SV_SlotNumber(const ClientSlot* client) { return int(client - svs.clients); }
