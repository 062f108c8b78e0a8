// The game-level message protocol between client and server: every code, bit and layout,
// and the small encoders and decoders that the server's writers and the client's parser
// share, so that both sides speak through the same definitions.
#pragma once
#include <cstdint>

#include "core/cmd.h"  // clc_stringcmd: forwarded console commands are built below the server
#include "core/mathlib.h"
#include "core/msg.h"
#include "server/vm/entity_state.h"

inline constexpr int GAME_PROTOCOL_VERSION = 15;

// ---- limits the wire format sets ----
// The precache lists (MAX_MODELS, MAX_SOUNDS) and MAX_LIGHTSTYLES are defined beside the
// VM's world seams (server/vm/vm_world.h), which the builtins filled first.
inline constexpr int MAX_SCOREBOARD = 16;
inline constexpr int MAX_STATS = 32;
inline constexpr int PROTOCOL_MAX_ENTITIES = 2048;  // the client takes entity numbers below this
inline constexpr int PROTOCOL_MAX_DATAGRAM = 1024;  // an unreliable datagram, and the shared buffers
inline constexpr int MAX_MSGLEN = 8000;             // a client slot's reliable message
inline constexpr int SIGNON_SIZE = 8192;            // the sign-on buffer
inline constexpr int DEFAULT_VIEWHEIGHT = 22;

// ---- server to client ----
inline constexpr int svc_bad = 0;
inline constexpr int svc_nop = 1;
inline constexpr int svc_disconnect = 2;
inline constexpr int svc_updatestat = 3;
inline constexpr int svc_version = 4;
inline constexpr int svc_setview = 5;
inline constexpr int svc_sound = 6;
inline constexpr int svc_time = 7;
inline constexpr int svc_print = 8;
inline constexpr int svc_stufftext = 9;
inline constexpr int svc_setangle = 10;
inline constexpr int svc_serverinfo = 11;
inline constexpr int svc_lightstyle = 12;
inline constexpr int svc_updatename = 13;
inline constexpr int svc_updatefrags = 14;
inline constexpr int svc_clientdata = 15;
inline constexpr int svc_stopsound = 16;
inline constexpr int svc_updatecolors = 17;
inline constexpr int svc_particle = 18;
inline constexpr int svc_damage = 19;
inline constexpr int svc_spawnstatic = 20;
inline constexpr int svc_spawnbaseline = 22;
inline constexpr int svc_temp_entity = 23;
inline constexpr int svc_setpause = 24;
inline constexpr int svc_signonnum = 25;
inline constexpr int svc_centerprint = 26;
inline constexpr int svc_killedmonster = 27;
inline constexpr int svc_foundsecret = 28;
inline constexpr int svc_spawnstaticsound = 29;
inline constexpr int svc_intermission = 30;
inline constexpr int svc_finale = 31;
inline constexpr int svc_cdtrack = 32;
inline constexpr int svc_sellscreen = 33;
inline constexpr int svc_cutscene = 34;
inline constexpr int svc_showlmp = 35;
inline constexpr int svc_hidelmp = 36;
inline constexpr int svc_skybox = 37;
inline constexpr int svc_fog = 51;

// The net trace's names for codes 0..51 ("?" where no message exists).
inline constexpr int SVC_NAME_COUNT = 52;
extern const char* const svc_strings[SVC_NAME_COUNT];
// Whether a client accepts an item starting with this code byte (fast updates included).
bool Proto_IsServerCommand(int code);

// The greeting that opens a server information: two svc_print items that draw, in the
// console font's box glyphs, a frame around one version line of VERSION_LINE_WIDTH
// characters (the server's own, or the one a demo shows in its place).
inline constexpr int VERSION_LINE_WIDTH = 28;
void Proto_WriteVersionFrame(SizeBuffer* sb, const char* line);

// ---- client to server ----
inline constexpr int clc_bad = 0;
inline constexpr int clc_nop = 1;
inline constexpr int clc_disconnect = 2;
inline constexpr int clc_move = 3;
static_assert(clc_stringcmd == 4, "the forwarding code is the protocol's string command");

// ---- fast entity update ----
inline constexpr int UPDATE_MOREBITS = 1 << 0;
inline constexpr int UPDATE_ORIGIN1 = 1 << 1;
inline constexpr int UPDATE_ORIGIN2 = 1 << 2;
inline constexpr int UPDATE_ORIGIN3 = 1 << 3;
inline constexpr int UPDATE_ANGLE2 = 1 << 4;
inline constexpr int UPDATE_NOLERP = 1 << 5;
inline constexpr int UPDATE_FRAME = 1 << 6;
inline constexpr int UPDATE_SIGNAL = 1 << 7;
inline constexpr int UPDATE_ANGLE1 = 1 << 8;
inline constexpr int UPDATE_ANGLE3 = 1 << 9;
inline constexpr int UPDATE_MODEL = 1 << 10;
inline constexpr int UPDATE_COLORMAP = 1 << 11;
inline constexpr int UPDATE_SKIN = 1 << 12;
inline constexpr int UPDATE_EFFECTS = 1 << 13;
inline constexpr int UPDATE_LONGENTITY = 1 << 14;
inline constexpr int UPDATE_ALPHA = 1 << 15;

inline constexpr float ALPHA_BLOCK_VERSION = 2.0f;  // version 2 adds fullbright to the block
// The longest fast update: bits, entity, five bytes, three coords and angles, the block.
inline constexpr int MAX_ENTITY_UPDATE_SIZE = 2 + 2 + 5 + 9 + 12;

// One fast update as written: the fields present are those of bits.
struct EntityUpdate {
    int bits;
    int entity;
    EntityState state;
    float alpha;
    float fullbright;
};

// Writes the whole item; UPDATE_SIGNAL is added to the code byte. The extension block is
// written as version 2 with alpha and fullbright.
void Proto_WriteEntityUpdate(SizeBuffer* sb, const EntityUpdate& u);
// Reading is split at the entity number, so that the reader can start from that entity's
// baseline: the bits (code byte and high byte) and the number; -1 on a bad read.
int Proto_ReadEntityUpdateHeader(int codeByte, int* entity);
// The present fields over *state; with UPDATE_ALPHA the block's alpha goes to *alpha and a
// version-2 block's fullbright to *fullbright (either may be null).
void Proto_ReadEntityUpdateFields(int bits, EntityState* state, float* alpha, float* fullbright);

// A baseline or static entity as sent: model, frame, colormap, skin bytes, then coord and
// angle per axis. Effects are not sent.
void Proto_WriteEntityState(SizeBuffer* sb, const EntityState& s);
void Proto_ReadEntityState(EntityState* s);  // effects become 0

// ---- client data (svc_clientdata) ----
inline constexpr int CLIENTDATA_VIEWHEIGHT = 1 << 0;
inline constexpr int CLIENTDATA_IDEALPITCH = 1 << 1;
inline constexpr int CLIENTDATA_PUNCH1 = 1 << 2;
inline constexpr int CLIENTDATA_PUNCH2 = 1 << 3;
inline constexpr int CLIENTDATA_PUNCH3 = 1 << 4;
inline constexpr int CLIENTDATA_VELOCITY1 = 1 << 5;
inline constexpr int CLIENTDATA_VELOCITY2 = 1 << 6;
inline constexpr int CLIENTDATA_VELOCITY3 = 1 << 7;
inline constexpr int CLIENTDATA_ITEMS = 1 << 9;
inline constexpr int CLIENTDATA_ONGROUND = 1 << 10;
inline constexpr int CLIENTDATA_INWATER = 1 << 11;
inline constexpr int CLIENTDATA_WEAPONFRAME = 1 << 12;
inline constexpr int CLIENTDATA_ARMOR = 1 << 13;
inline constexpr int CLIENTDATA_WEAPON = 1 << 14;

// The fields of one block. Velocity is in world units: the wire carries it divided by 16.
struct ClientDataBlock {
    int bits;
    float viewHeight;
    float idealPitch;
    Vec3 punchAngle;
    Vec3 velocity;
    int items;
    int weaponFrame;
    int armor;
    int weaponModel;
    int health;
    int currentAmmo;
    int ammo[4];  // shells, nails, rockets, cells
    int activeWeapon;
};

// Writes svc_clientdata and the block (the fields of bits, then the fixed tail).
void Proto_WriteClientData(SizeBuffer* sb, const ClientDataBlock& b);
// Reads the block after the code byte; absent fields take their defaults (view height 22,
// the rest 0). False on a bad read.
bool Proto_ReadClientData(ClientDataBlock* b);

// ---- stats (svc_updatestat, and the client's array of MAX_STATS) ----
inline constexpr int STAT_HEALTH = 0;
inline constexpr int STAT_WEAPON = 2;
inline constexpr int STAT_AMMO = 3;
inline constexpr int STAT_ARMOR = 4;
inline constexpr int STAT_WEAPONFRAME = 5;
inline constexpr int STAT_SHELLS = 6;
inline constexpr int STAT_NAILS = 7;
inline constexpr int STAT_ROCKETS = 8;
inline constexpr int STAT_CELLS = 9;
inline constexpr int STAT_ACTIVEWEAPON = 10;
inline constexpr int STAT_TOTALSECRETS = 11;
inline constexpr int STAT_TOTALMONSTERS = 12;
inline constexpr int STAT_SECRETS = 13;
inline constexpr int STAT_MONSTERS = 14;

// ---- sounds (svc_sound) ----
inline constexpr int SND_VOLUME = 1 << 0;
inline constexpr int SND_ATTENUATION = 1 << 1;
inline constexpr int DEFAULT_SOUND_VOLUME = 255;
inline constexpr float DEFAULT_SOUND_ATTENUATION = 1.0f;

// ---- entity effects (the effects of an entity state) ----
inline constexpr int EF_BRIGHTFIELD = 1;  // a field of particles around the entity
inline constexpr int EF_MUZZLEFLASH = 2;  // for one frame
inline constexpr int EF_BRIGHTLIGHT = 4;
inline constexpr int EF_DIMLIGHT = 8;

// ---- temporary entities (svc_temp_entity) ----
inline constexpr int TEMP_SPIKE = 0;
inline constexpr int TEMP_SUPER_SPIKE = 1;
inline constexpr int TEMP_GUNSHOT = 2;
inline constexpr int TEMP_EXPLOSION = 3;
inline constexpr int TEMP_TAR_EXPLOSION = 4;
inline constexpr int TEMP_LIGHTNING1 = 5;
inline constexpr int TEMP_LIGHTNING2 = 6;
inline constexpr int TEMP_WIZARD_SPIKE = 7;
inline constexpr int TEMP_KNIGHT_SPIKE = 8;
inline constexpr int TEMP_LIGHTNING3 = 9;
inline constexpr int TEMP_LAVA_SPLASH = 10;
inline constexpr int TEMP_TELEPORT = 11;
inline constexpr int TEMP_COLOR_EXPLOSION = 12;
inline constexpr int TEMP_BEAM = 13;

// What follows a temporary entity's type byte.
enum class TempEntityLayout {
    Invalid,         // not a type: the client's parser fails
    Position,        // coord x, y, z
    Beam,            // short entity, coord x, y, z start, coord x, y, z end
    ColorExplosion,  // position, byte first colour, byte colour count
};
TempEntityLayout Proto_TempEntityLayout(int type);

// ---- moves (clc_move) ----
// One frame's movement request: what the client builds and the server keeps per slot.
struct MoveCommand {
    Vec3 viewangles;
    float forwardmove;
    float sidemove;
    float upmove;
};

inline constexpr int MOVE_BUTTON_ATTACK = 1;
inline constexpr int MOVE_BUTTON_JUMP = 2;

struct MoveMessage {
    float time;  // the server time of the client's last message
    MoveCommand cmd;
    int buttons;
    int impulse;
};

// Writes the whole item: 16 bytes, or 19 with 16-bit angles. Moves are truncated to shorts.
void Proto_WriteMove(SizeBuffer* sb, const MoveMessage& m, bool angle16);
// Reads after the code byte; false on a bad read.
bool Proto_ReadMove(MoveMessage* m, bool angle16);
