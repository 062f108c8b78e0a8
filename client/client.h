// The client's two records, the connection record `cls` (kept across connections) and the
// per-server state `cl` (cleared at every server information), the entity and light arrays
// that go with them, and the connection, sign-on and parsing entry points.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/msg.h"
#include "server/net/net.h"
#include "server/protocol.h"

struct Model;
struct BspLeaf;
struct BspNode;
struct sfx_t;
struct ClientEntity;

// ---- limits ----
inline constexpr int MAX_CL_ENTITIES = PROTOCOL_MAX_ENTITIES;  // 2048
inline constexpr int MAX_CL_STATIC_ENTITIES = 128;
inline constexpr int MAX_CL_TEMP_ENTITIES = 64;
inline constexpr int MAX_CL_VISIBLE_ENTITIES = 256;
inline constexpr int MAX_CL_DLIGHTS = 32;
inline constexpr int MAX_CL_BEAMS = 24;
inline constexpr int MAX_CL_EFRAGS = 640;
inline constexpr int MAX_CL_PRECACHE = 256;     // models and sounds; slot 0 stays empty
inline constexpr int MAX_CL_LIGHTSTYLES = 64;
inline constexpr int MAX_STYLESTRING = 64;
inline constexpr int MAX_DEMOS = 32;
inline constexpr int MAX_DEMONAME = 64;
inline constexpr int MAX_TEAMSCORES = 14;
inline constexpr int CL_MESSAGE_SIZE = 1024;  // reliable bytes queued for the server
inline constexpr int CL_NUM_MODELNAMES = 39;
inline constexpr int COLORMAP_ROWS = 64;
inline constexpr int COLORMAP_BYTES = COLORMAP_ROWS * 256;

enum ClientConnState { ca_dedicated, ca_disconnected, ca_connected };

// ---- records ----

// A view colour shift (contents, damage, bonus, powerup).
struct ColorShift {
    int32_t destcolor[3];
    int32_t percent;  // 0..255
};
inline constexpr int CSHIFT_CONTENTS = 0;
inline constexpr int CSHIFT_DAMAGE = 1;
inline constexpr int CSHIFT_BONUS = 2;
inline constexpr int CSHIFT_POWERUP = 3;
inline constexpr int NUM_CSHIFTS = 4;

struct LightStyle {
    int32_t length;
    char map[MAX_STYLESTRING];  // 'a' dark .. 'z' bright, one per tenth of a second
};

// A link of an entity into one BSP leaf.
struct EntityFragment {
    BspLeaf* leaf;
    EntityFragment* leafnext;  // next fragment in the same leaf
    ClientEntity* entity;
    EntityFragment* entnext;  // next fragment of the same entity
};

// The renderer's blend between the last two poses, origins and angles of an entity.
struct EntityBlend {
    float frameStartTime;  // 0: not started
    float frameInterval;
    int32_t prevPose;
    int32_t currPose;
    int32_t lastFrame;  // the frame number the poses were picked for
    float originStartTime;
    Vec3 prevOrigin;
    Vec3 currOrigin;
    float angleStartTime;
    Vec3 prevAngles;
    Vec3 currAngles;
};

struct ClientEntity {
    int32_t forcelink;  // place at the newest position without interpolation
    EntityState baseline;
    double msgtime;  // server time of the last update that carried this entity
    Vec3 msg_origins[2];  // newest first
    Vec3 origin;
    Vec3 msg_angles[2];
    Vec3 angles;
    Model* model;  // null: slot empty
    EntityFragment* efrag;
    int32_t frame;
    float syncbase;
    const uint8_t* colormap;  // 64 x 256: the video colour map or a player's translation
    int32_t effects;
    int32_t skinnum;
    // renderer words
    int32_t visframe;
    int32_t dlightframe;
    int32_t dlightbits;
    int32_t trivial_accept;
    BspNode* topnode;
    int32_t modelindex;
    EntityBlend blend;
    float alpha;  // 1 opaque
    int32_t alpha_present;
};

struct DynamicLight {
    Vec3 origin;
    float radius;
    float die;  // client time after which it is off
    float decay;
    float minlight;
    int32_t key;  // owner entity number, 0 none
};

struct Beam {
    int32_t entity;
    Model* model;  // null: free
    float endtime;
    Vec3 start;
    Vec3 end;
};

// A copy of the video colour map with a player's shirt (16..31) and pants (96..111) ranges.
struct TranslatedColorMap {
    uint8_t rows[COLORMAP_ROWS][256];
};

struct ScoreboardEntry {
    char name[32];
    int32_t frags;
    int32_t colors;  // shirt x 16 + pants
    int32_t ping;    // milliseconds, 0..9999
    int32_t address;  // (a << 16) | (b << 8) | c from a status reply, 0 unknown
    TranslatedColorMap translations;
};

struct TeamScore {
    int32_t colors;  // shirt x 16 + team number, 0 empty
    int32_t frags;
};

struct ClientStatic {
    ClientConnState state;
    char mapstring[64];     // the command line of the last `map`
    char spawnparms[2048];  // sent with "spawn"
    int32_t demonum;        // next start-up demo, -1 loop off
    char demos[MAX_DEMOS][MAX_DEMONAME];
    int32_t demorecording;
    int32_t demoplayback;
    int32_t timedemo;
    int32_t forcetrack;  // -1 none
    FILE* demofile;
    int32_t td_lastframe;
    int32_t td_startframe;
    float td_starttime;
    int32_t signon;  // 0..4, 4 fully signed on
    DVSocket* netcon;
    SizeBuffer message;  // CL_MESSAGE_SIZE bytes of reliable text for the server
    int32_t webdl_running;
    double webdl_progress;  // completed fraction 0..1
    int32_t webdl_abort;    // asks the running download to stop
    int32_t demo_capture;
    char lastserver[64];  // the last server given to `connect` (the map download reconnects to it)
};

struct ClientState {
    int32_t movemessages;  // moves taken from the send queue since the server information
    MoveCommand cmd;       // the last move built
    int32_t stats[MAX_STATS];
    int32_t items;
    float item_gettime[32];
    float faceanimtime;
    ColorShift cshifts[NUM_CSHIFTS];
    ColorShift prev_cshifts[NUM_CSHIFTS];
    Vec3 mviewangles[2];  // the last two angles the server set, newest first
    Vec3 viewangles;      // the angles the player steers
    Vec3 mvelocity[2];
    Vec3 velocity;  // interpolated
    Vec3 punchangle;
    float idealpitch;
    float pitchvel;
    int32_t nodrift;
    float driftmove;
    double laststop;
    float viewheight;
    int32_t paused;  // bit value 1: the server paused the game; 2: the local demo pause
    int32_t onground;
    int32_t inwater;
    int32_t intermission;  // 0 none, 1 intermission, 2 finale, 3 cut scene
    int32_t completed_time;
    double mtime[2];  // server time of the last two messages
    double time;      // client time
    double oldtime;   // previous demo-aware time
    double ctime;     // demo-aware time: runs backward while a demo rewinds
    float last_received_message;  // real time
    Model* model_precache[MAX_CL_PRECACHE];
    sfx_t* sound_precache[MAX_CL_PRECACHE];
    char levelname[40];
    int32_t viewentity;  // 0..MAX_CL_ENTITIES-1
    int32_t maxclients;  // 1..16 once a server information arrived, else 0
    int32_t gametype;    // 1 deathmatch
    Model* worldmodel;
    EntityFragment* free_efrags;
    int32_t num_entities;
    int32_t num_statics;
    ClientEntity viewent;  // the weapon model
    int32_t cdtrack;
    int32_t looptrack;
    ScoreboardEntry* scores;  // maxclients entries, hunk "scores"
    TeamScore* teamscores;    // MAX_TEAMSCORES entries, hunk "teamscor"
    int32_t teamgame;
    int32_t minutes;
    int32_t seconds;
    double match_clock_time;    // client time the minutes and seconds arrived
    double ping_list_time;      // client time of the last ping list
    int32_t ping_requested;     // set by `ping`
    double last_status_request;  // client time of the last automatic status request
    int32_t status_requested;   // set by `status`
    double match_pause_start;   // non-zero while the match clock is stopped
    Vec3 smoothed_viewangles;
    Vec3 death_location;
    // The last rendered view, which the sound update listens from.
    Vec3 vieworg, vforward, vright, vup;
};

extern ClientStatic cls;
extern ClientState cl;

extern ClientEntity cl_entities[MAX_CL_ENTITIES];
extern ClientEntity cl_static_entities[MAX_CL_STATIC_ENTITIES];
extern ClientEntity cl_temp_entities[MAX_CL_TEMP_ENTITIES];
extern DynamicLight cl_dlights[MAX_CL_DLIGHTS];
extern LightStyle cl_lightstyles[MAX_CL_LIGHTSTYLES];
extern Beam cl_beams[MAX_CL_BEAMS];
extern EntityFragment cl_efrags[MAX_CL_EFRAGS];

// Model file names whose precache indices other code tests entities against; entry 0 is
// the player model.
extern const char* cl_modelnames[CL_NUM_MODELNAMES];
extern int cl_modelindex[CL_NUM_MODELNAMES];
inline constexpr int MI_PLAYER = 0;

// The host's angle-turn deadline: svc_setangle moves it, the view's smoothing reads it.
extern double cl_angleturn_deadline;

// Set by `noclip` (the view angles were set for it); the movement and mouse code read it,
// every server information clears it.
extern bool cl_noclipAngles;

// The video colour map (64 rows of 256), set by the video layer. Null until then; the
// client then uses an identity map.
extern const uint8_t* cl_videoColormap;
const uint8_t* CL_VideoColormap();

// What the client reaches above itself (the host, the renderer, the screen); the host and
// the renderer fill these. Null hooks do nothing.
struct ClientHooks {
    void (*clearLevelMemory)();         // Host_ClearLevelMemory, unless a local server runs
    void (*shutdownServer)(bool crash);  // Host_ShutdownServer
    // True once after start-up queued a demo named on the command line (the flag is cleared).
    bool (*takeCommandLineDemo)();
    void (*runHostFrame)(double time);  // one host frame inside a map download
    const uint8_t* (*basePalette)();   // the 768-byte palette loaded at start-up
    void (*quit)();                    // Host_Quit_f, from the quit menu
};
extern ClientHooks cl_hooks;

// The map download (web download module): 1 success, 0 failure. A pointer so that tests
// can stand in for the network.
using WebDownloadFunction = int (*)(const char* url, const char* referrer, const char* file, int resume,
                                    int totalTimeout, int connectTimeout, int (*progress)(double fraction));
extern WebDownloadFunction cl_webDownload;

// ---- variables ----
extern ConsoleVariable cl_name;  // "_cl_name"
extern ConsoleVariable cl_color;  // "_cl_color"
extern ConsoleVariable cl_upspeed;
extern ConsoleVariable cl_forwardspeed;
extern ConsoleVariable cl_backspeed;
extern ConsoleVariable cl_sidespeed;
extern ConsoleVariable cl_movespeedkey;
extern ConsoleVariable cl_yawspeed;
extern ConsoleVariable cl_pitchspeed;
extern ConsoleVariable cl_anglespeedkey;
extern ConsoleVariable cl_shownet;
extern ConsoleVariable cl_nolerp;
extern ConsoleVariable lookspring;
extern ConsoleVariable lookstrafe;
extern ConsoleVariable sensitivity;
extern ConsoleVariable freelook;
extern ConsoleVariable m_pitch;
extern ConsoleVariable m_yaw;
extern ConsoleVariable m_forward;
extern ConsoleVariable m_side;
extern ConsoleVariable cl_gameplayhack_monster_lerp;
extern ConsoleVariable cl_demorewind;
extern ConsoleVariable cl_demospeed;
extern ConsoleVariable cl_bobbing;
extern ConsoleVariable ks_moveup;
extern ConsoleVariable ks_smoothcam;
extern ConsoleVariable cl_mapname;
extern ConsoleVariable cl_web_download;
extern ConsoleVariable cl_web_download_url;

// ---- connection and sign-on (cl_main) ----
void CL_Init();
void CL_ClearState();
void CL_Disconnect();
void CL_Disconnect_f();
// Opens a connection to host ("local" for the local server); Host_Error when it fails.
void CL_EstablishConnection(const char* host);
void CL_SignonReply();
void CL_NextDemo();
void CL_ReadFromServer();
void CL_WriteToServer();
void CL_KeepaliveMessage();
void CL_PrintEntities_f();
void CL_Viewpos_f();
void CL_Tracepos_f();
void CL_SaveFov_f();
void CL_SaveSensitivity_f();
void CL_RestoreFov_f();
void CL_RestoreSensitivity_f();
// Change callbacks of `fov` and `default_fov`, which the screen registers.
void CL_ApplyDefaultFov();
void CL_CheckDefaultFov();
// A trace of the world's hull 0; impact is (0, 0, 0) when nothing was hit.
void CL_TraceLine(const Vec3 start, const Vec3 end, Vec3 impact);
// The connection is in the cheat-free mode: never, without the outside module.
bool CL_CheatFree();
// Fills the core's client hooks (commands, console, variables).
void CL_InstallCoreHooks();
// Copies text that goes into quoted or queued command text without '"', ';' and line ends.
void CL_StripCommandText(char* dest, const char* src, size_t size);

// ---- messages from the server (cl_parse) ----
void CL_InitModelnames();
void CL_ParseServerMessage();
void CL_ParseServerInfo();
ClientEntity* CL_EntityNum(int num);
void CL_ParseUpdate(int bits);
void CL_ParseBaseline(ClientEntity* ent);
void CL_ParseClientdata();
void CL_NewTranslation(int slot);
void CL_ParseStatic();
void CL_ParseStaticSound();
void CL_ParseStartSoundPacket();
// May blank text (first byte 0) so that nothing is printed.
void CL_ParsePrintMessage(char* text);
int CL_WebDownloadProgress(double fraction);
// The print parser's state between messages (ping list, status reply), back to idle.
void CL_ResetPrintParser();

// ---- extension messages inside text (cl_ext) ----
void CL_ParseKestraneMessage();
void CL_CheckVersionRequest(const char* text);
int CL_ReadCodedByte();
int CL_ReadCodedShort();
// The stored time of the last automatic version reply goes back to "never".
void CL_ResetVersionReply();

inline constexpr int ksc_new_team = 2;
inline constexpr int ksc_erase_team = 3;
inline constexpr int ksc_team_frags = 4;
inline constexpr int ksc_match_time = 5;
inline constexpr int ksc_match_reset = 6;
inline constexpr int ksc_ping_times = 7;

// ---- the source of server messages: the network or the demo being played (cl_demo) ----
// 0 none, 1 reliable or demo, 2 unreliable, -1 connection error.
int CL_GetMessage();
void CL_StopPlayback();
