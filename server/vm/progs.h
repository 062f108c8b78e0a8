// The game-logic VM: the program file, the records shared with the game logic, entities
// and the interpreter. The builtins are in pr_builtins.h, the server seams in vm_world.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/common.h"
#include "core/mathlib.h"
#include "server/vm/entity_state.h"

// ---- the program file ----

constexpr int32_t PROG_VERSION = 6;
constexpr int32_t PROGHEADER_CRC = 5927;

constexpr int MAX_EDICTS = 2048;
constexpr int MAX_ENT_LEAFS = 16;
constexpr int MAX_PARMS = 8;
constexpr int MAX_STACK_DEPTH = 32;
constexpr int LOCALSTACK_SIZE = 2048;
constexpr int PR_RUNAWAY_LIMIT = 100000;
constexpr int NUM_SPAWN_PARMS = 16;

// Fixed parts of the two layouts; a program may only add after them.
constexpr int GLOBALVARS_WORDS = 92;
constexpr int ENTITYFIELDS_WORDS = 105;
// Field offsets are 16-bit in the definitions, so no real program has more field words.
constexpr int MAX_ENTITY_FIELD_WORDS = 65536;

constexpr uint16_t DEF_SAVEGLOBAL = 1u << 15;

enum ValueType : uint16_t {
    ev_void = 0,
    ev_string = 1,
    ev_float = 2,
    ev_vector = 3,
    ev_entity = 4,
    ev_field = 5,
    ev_function = 6,
    ev_pointer = 7,
};

// Global words with a fixed meaning for calls.
constexpr int OFS_NULL = 0;
constexpr int OFS_RETURN = 1;
constexpr int OFS_PARM0 = 4;  // parameter i at OFS_PARM0 + 3 i
constexpr int OFS_PARM1 = 7;
constexpr int OFS_PARM2 = 10;
constexpr int OFS_PARM3 = 13;
constexpr int OFS_PARM4 = 16;
constexpr int OFS_PARM5 = 19;
constexpr int OFS_PARM6 = 22;
constexpr int OFS_PARM7 = 25;
constexpr int OFS_SPAWN_PARM1 = 43;  // parm1 .. parm16

enum Opcode : uint16_t {
    OP_DONE, OP_MUL_F, OP_MUL_V, OP_MUL_FV, OP_MUL_VF, OP_DIV, OP_ADD_F, OP_ADD_V, OP_SUB_F, OP_SUB_V,
    OP_EQ_F, OP_EQ_V, OP_EQ_S, OP_EQ_E, OP_EQ_FNC, OP_NE_F, OP_NE_V, OP_NE_S, OP_NE_E, OP_NE_FNC,
    OP_LE, OP_GE, OP_LT, OP_GT,
    OP_LOAD_F, OP_LOAD_V, OP_LOAD_S, OP_LOAD_ENT, OP_LOAD_FLD, OP_LOAD_FNC, OP_ADDRESS,
    OP_STORE_F, OP_STORE_V, OP_STORE_S, OP_STORE_ENT, OP_STORE_FLD, OP_STORE_FNC,
    OP_STOREP_F, OP_STOREP_V, OP_STOREP_S, OP_STOREP_ENT, OP_STOREP_FLD, OP_STOREP_FNC,
    OP_RETURN, OP_NOT_F, OP_NOT_V, OP_NOT_S, OP_NOT_ENT, OP_NOT_FNC, OP_IF, OP_IFNOT,
    OP_CALL0, OP_CALL1, OP_CALL2, OP_CALL3, OP_CALL4, OP_CALL5, OP_CALL6, OP_CALL7, OP_CALL8,
    OP_STATE, OP_GOTO, OP_AND, OP_OR, OP_BITAND, OP_BITOR,
    OP_COUNT
};

struct ProgsHeader {
    int32_t version;
    int32_t crc;
    int32_t statementsOffset;
    int32_t statementCount;
    int32_t globalDefsOffset;
    int32_t globalDefCount;
    int32_t fieldDefsOffset;
    int32_t fieldDefCount;
    int32_t functionsOffset;
    int32_t functionCount;
    int32_t stringsOffset;
    int32_t stringSize;
    int32_t globalsOffset;
    int32_t globalCount;
    int32_t entityFieldCount;
};
static_assert(sizeof(ProgsHeader) == 60);

struct ProgsStatement {
    uint16_t op;
    int16_t a, b, c;
};
static_assert(sizeof(ProgsStatement) == 8);

struct ProgsFunction {
    int32_t firstStatement;  // -n: builtin number n
    int32_t parmStart;
    int32_t locals;
    int32_t profile;
    int32_t name;
    int32_t file;
    int32_t numParms;        // varargs functions carry -1 - fixed count
    uint8_t parmSize[MAX_PARMS];
};
static_assert(sizeof(ProgsFunction) == 36);

struct ProgsDef {
    uint16_t type;    // ValueType, | DEF_SAVEGLOBAL for saved globals
    uint16_t offset;  // word index
    int32_t name;
};
static_assert(sizeof(ProgsDef) == 8);

// ---- VM values: every word is 32 bits, also on a 64-bit host ----

using VmString = int32_t;    // byte offset from the string block
using VmEntity = int32_t;    // byte offset of the edict from the first edict
using VmFunction = int32_t;  // index into the function table

union VmWord {
    float f;
    int32_t i;
    uint32_t u;
};
static_assert(sizeof(VmWord) == 4);

// The system globals, fixed by PROGHEADER_CRC.
struct GlobalVars {
    int32_t null_word;
    float return_value[3];
    float parameters[3 * MAX_PARMS];
    VmEntity self;
    VmEntity other;
    VmEntity world;
    float time;
    float frame_time;
    float force_retouch;
    VmString map_name;
    float deathmatch;
    float coop;
    float teamplay;
    float server_flags;
    float total_secrets;
    float total_monsters;
    float found_secrets;
    float killed_monsters;
    float parm1, parm2, parm3, parm4, parm5, parm6, parm7, parm8;
    float parm9, parm10, parm11, parm12, parm13, parm14, parm15, parm16;
    Vec3 forward_vector;
    Vec3 up_vector;
    Vec3 right_vector;
    float trace_allsolid;
    float trace_startsolid;
    float trace_fraction;
    Vec3 trace_endpos;
    Vec3 trace_plane_normal;
    float trace_plane_dist;
    VmEntity trace_ent;
    float trace_inopen;
    float trace_inwater;
    VmEntity msg_entity;
    VmFunction main_function;
    VmFunction start_frame_function;
    VmFunction player_pre_think_function;
    VmFunction player_post_think_function;
    VmFunction client_kill_function;
    VmFunction client_connect_function;
    VmFunction put_client_in_server_function;
    VmFunction client_disconnect_function;
    VmFunction set_new_parms_function;
    VmFunction set_change_parms_function;
};
static_assert(sizeof(GlobalVars) == GLOBALVARS_WORDS * 4);
static_assert(offsetof(GlobalVars, self) == 28 * 4 && offsetof(GlobalVars, parm1) == OFS_SPAWN_PARM1 * 4);
static_assert(offsetof(GlobalVars, msg_entity) == 81 * 4);

// The system part of every entity's field block, fixed by PROGHEADER_CRC.
struct EntityFields {
    float model_index;
    Vec3 abs_min;
    Vec3 abs_max;
    float local_time;
    float move_type;
    float solid;
    Vec3 origin;
    Vec3 old_origin;
    Vec3 velocity;
    Vec3 angles;
    Vec3 angular_velocity;
    Vec3 punch_angle;
    VmString class_name;
    VmString model;
    float frame;
    float skin;
    float effects;
    Vec3 mins;
    Vec3 maxs;
    Vec3 size;
    VmFunction touch;
    VmFunction use;
    VmFunction think;
    VmFunction blocked;
    float next_think;
    VmEntity ground_entity;
    float health;
    float frags;
    float weapon;
    VmString weapon_model;
    float weapon_frame;
    float current_ammo;
    float ammo_shells;
    float ammo_nails;
    float ammo_rockets;
    float ammo_cells;
    float items;
    float take_damage;
    VmEntity chain;
    float dead_flag;
    Vec3 view_offset;
    float button0;
    float button1;
    float button2;
    float impulse;
    float fix_angle;
    Vec3 view_angle;
    float ideal_pitch;
    VmString net_name;
    VmEntity enemy;
    float flags;
    float colormap;
    float team;
    float max_health;
    float teleport_time;
    float armor_type;
    float armor_value;
    float water_level;
    float water_type;
    float ideal_yaw;
    float yaw_speed;
    VmEntity aim_entity;
    VmEntity goal_entity;
    float spawn_flags;
    VmString target;
    VmString target_name;
    float damage_taken;
    float damage_saved;
    VmEntity damage_inflictor;
    VmEntity owner;
    Vec3 move_dir;
    VmString message;
    float sounds;
    VmString noise;
    VmString noise1;
    VmString noise2;
    VmString noise3;
};
static_assert(sizeof(EntityFields) == ENTITYFIELDS_WORDS * 4);
static_assert(offsetof(EntityFields, class_name) == 28 * 4 && offsetof(EntityFields, next_think) == 46 * 4);
static_assert(offsetof(EntityFields, spawn_flags) == 89 * 4 && offsetof(EntityFields, noise3) == 104 * 4);

// One entity. The field block (v) is the program's entity field count long; the words past
// EntityFields belong to the game logic. Records are pr_edictSize apart.
struct Edict {
    int32_t free;
    Link area;  // in an area node's list (world collision)
    int32_t numLeafs;
    int16_t leafNums[MAX_ENT_LEAFS];
    EntityState baseline;
    float freeTime;
    EntityFields v;
};
constexpr int EDICT_HEADER_SIZE = int(offsetof(Edict, v));

// Byte offsets within the field block of fields some programs lack (0 when missing).
struct OptionalFields {
    int gravity;
    int items2;
    int ammo_shells1;
    int ammo_nails1;
    int ammo_lava_nails;
    int ammo_rockets1;
    int ammo_multi_rockets;
    int ammo_cells1;
    int ammo_plasma;
    int alpha;
    int fullbright;
};

// ---- the loaded program (level data on the hunk) ----

extern ProgsHeader pr_header;         // converted copy; zero when nothing is loaded
extern ProgsFunction* pr_functions;
extern char* pr_strings;
extern int32_t pr_stringSize;
extern ProgsDef* pr_globalDefs;
extern ProgsDef* pr_fieldDefs;
extern ProgsStatement* pr_statements;
extern GlobalVars* pr_global_struct;
extern VmWord* pr_globals;            // the same words, by index
extern int pr_edictSize;              // header + field block, rounded up for alignment
extern OptionalFields pr_optionalFields;
extern int pr_currentSkill;           // the level's skill, set by map start and load game

// The edicts of the level: MAX_EDICTS records of pr_edictSize bytes from pr_edicts.
extern uint8_t* pr_edicts;
extern int pr_numEdicts;

void PR_Init();
// Loads the file (sv_progs) onto the hunk and binds it. Fatal on a missing or corrupt file.
void PR_LoadProgs(const char* name);
// Binds an image already loaded onto the hunk (converted and validated in place).
void PR_LoadProgsImage(const char* name, uint8_t* image, int size);
// The level's "edicts" hunk block; the edict count becomes maxclients + 1.
void PR_AllocEdicts(int maxclients);

// ---- strings ----

// The text of a string value: the string block, or an engine text in the host block.
// Out of reach gives "" (with a developer message); 0 is always "".
const char* PR_GetString(VmString value);
// The value for an engine text; a text the VM cannot address is copied onto the hunk.
VmString PR_SetString(const char* text);
// A hunk copy of map or save text with the escapes \n -> newline and \x -> backslash.
char* ED_NewString(const char* text);

// ---- entities ----

Edict* EDICT_NUM(int n);
int NUM_FOR_EDICT(const Edict* e);
inline Edict* PROG_TO_EDICT(VmEntity e) { return reinterpret_cast<Edict*>(pr_edicts + e); }
inline VmEntity EDICT_TO_PROG(const Edict* e) { return VmEntity(reinterpret_cast<const uint8_t*>(e) - pr_edicts); }
inline Edict* NEXT_EDICT(Edict* e) { return reinterpret_cast<Edict*>(reinterpret_cast<uint8_t*>(e) + pr_edictSize); }
inline VmWord* ED_FieldWords(Edict* e) { return reinterpret_cast<VmWord*>(reinterpret_cast<uint8_t*>(e) + EDICT_HEADER_SIZE); }
// The field at a byte offset of pr_optionalFields, or null when the program lacks it.
inline VmWord* ED_OptionalField(Edict* e, int byteOffset)
{
    return byteOffset ? reinterpret_cast<VmWord*>(reinterpret_cast<uint8_t*>(ED_FieldWords(e)) + byteOffset) : nullptr;
}

// The number of an entity value, or -1 unless it names one of the MAX_EDICTS records.
int ED_EntityNumber(VmEntity value);
// The edict of an entity value from the game logic: a bad value is the run error "bad entity".
Edict* PR_CheckEdict(VmEntity value);

Edict* ED_Alloc();
void ED_Free(Edict* ed);
void ED_ClearEdict(Edict* e);

const ProgsDef* ED_FindField(const char* name);
const ProgsDef* ED_FindGlobal(const char* name);
ProgsFunction* ED_FindFunction(const char* name);
const ProgsDef* ED_FieldAtOffset(int offset);
const ProgsDef* ED_GlobalAtOffset(int offset);
int ED_FieldOffset(const char* name);

void ED_LoadFromFile(const char* data);
const char* ED_ParseEdict(const char* data, Edict* ent);
bool ED_ParseKeyValue(VmWord* base, const ProgsDef* key, const char* text);
void ED_ParseGlobals(const char* data);
void ED_Write(FILE* f, Edict* ed);
void ED_WriteGlobals(FILE* f);

void ED_Print(Edict* ed);
void ED_PrintNum(int n);
void ED_PrintEdicts();
const char* PR_ValueString(int type, const VmWord* value);
const char* PR_SaveValueString(int type, const VmWord* value);
const char* PR_GlobalString(int offset);
const char* PR_GlobalName(int offset);

void ED_PrintEdict_f();
void ED_PrintEdicts_f();
void ED_Count_f();

// ---- interpreter ----

extern int pr_argc;                  // arguments of the builtin being called
extern bool pr_trace;
extern int pr_depth;
extern ProgsFunction* pr_xfunction;  // current function
extern int pr_xstatement;            // current statement

void PR_ExecuteProgram(VmFunction fnum);
int PR_EnterFunction(ProgsFunction* f);
int PR_LeaveFunction();
[[noreturn]] void PR_RunError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PR_PrintStatement(const ProgsStatement* s);
void PR_StackTrace();
void PR_Profile_f();
// Forgets call state (map start): depth, locals stack, current function.
void PR_ResetExecution();
