// Save games. A single-player level is written as text: version, comment, the player's
// spawn parameters, skill, map, time, light styles, then the VM's globals and one block per
// entity in the VM's own key/value form. Loading spawns the map paused and replaces the
// globals and every entity with the saved ones.
//
// The file is outside input: it is read whole and checked before the running game is
// touched (the form of every block, the entity count, every entity, function and field a
// value names); a damaged file is refused and the game goes on.
#include "host/host_save.h"

#include "client/client.h"
#include "host/host.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/sys.h"
#include "server/protocol.h"
#include "server/sv/server.h"
#include "server/sv/world.h"
#include "server/vm/progs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSavePathSize = 256;
constexpr int kLoadPathSize = 128;
constexpr int kTitleColumns = 22;
constexpr int kItemSize = 64;  // map name and light style: 63 characters
constexpr int kBlockSize = 32768;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool LocalCommand() { return cmd_source == src_command; }

// The name is joined below the game directory; ".." would climb out of it.
bool ClimbsOut(const char* name) { return strstr(name, "..") != nullptr; }

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// ---- writing ----

void WriteSaveGame(FILE* f)
{
    fprintf(f, "%i\n", SAVEGAME_VERSION);
    char comment[SAVEGAME_COMMENT_LENGTH + 1];
    Host_BuildSaveComment(comment);
    fprintf(f, "%s\n", comment);
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        fprintf(f, "%f\n", svs.clients[0].spawn_parms[i]);
    fprintf(f, "%d\n", pr_currentSkill);
    fprintf(f, "%s\n", sv.name);
    fprintf(f, "%f\n", sv.time);
    for (int i = 0; i < SV_MAX_LIGHTSTYLES; i++)
        fprintf(f, "%s\n", sv.lightstyles[i] ? sv.lightstyles[i] : "m");
    ED_WriteGlobals(f);
    for (int i = 0; i < pr_numEdicts; i++) {
        ED_Write(f, EDICT_NUM(i));
        fflush(f);
    }
}

// ---- reading the items before the blocks ----

// The next blank-delimited item. False at the end of the file, or when the item does not
// fit: a longer one is never cut, since its rest would be taken for the next item.
bool ReadItem(FILE* f, char* out, size_t size)
{
    int c;
    do
        c = fgetc(f);
    while (c != EOF && IsSpace(c));
    size_t n = 0;
    for (; c != EOF && !IsSpace(c); c = fgetc(f)) {
        if (n + 1 >= size)
            return false;
        out[n++] = char(c);
    }
    out[n] = 0;
    return n > 0;
}

bool ReadInt(FILE* f, int* value)
{
    char item[32];
    if (!ReadItem(f, item, sizeof item))
        return false;
    char* end;
    errno = 0;
    long v = strtol(item, &end, 0);
    if (*end || errno)
        return false;
    *value = int(v < -0x7fffffffL ? -0x7fffffffL : v > 0x7fffffffL ? 0x7fffffffL : v);
    return true;
}

bool ReadDouble(FILE* f, double* value)
{
    char item[kItemSize];
    if (!ReadItem(f, item, sizeof item))
        return false;
    char* end;
    *value = strtod(item, &end);
    return !*end;
}

// What the loader takes from the file before it touches the running game.
struct SaveHeader {
    float spawnParms[NUM_SPAWN_PARMS];
    int skill;
    char mapName[kItemSize];
    double time;
    char lightStyles[SV_MAX_LIGHTSTYLES][kItemSize];
};

// Null when the header is complete; else what was missing or malformed.
const char* ReadHeader(FILE* f, SaveHeader* h)
{
    char comment[SAVEGAME_COMMENT_LENGTH + 1];
    if (!ReadItem(f, comment, sizeof comment))
        return "comment";
    for (float& parm : h->spawnParms) {
        double v;
        if (!ReadDouble(f, &v))
            return "spawn parameters";
        parm = float(v);
    }
    double skill;
    if (!ReadDouble(f, &skill))
        return "skill";
    h->skill = COM_FloatToInt(skill + 0.1);
    if (!ReadItem(f, h->mapName, sizeof h->mapName))
        return "map name";
    if (!ReadDouble(f, &h->time))
        return "time";
    for (char* style : h->lightStyles)
        if (!ReadItem(f, style, kItemSize))
            return "light styles";
    return nullptr;
}

// ---- the blocks ----

// Collects the next block into out: everything up to and including the first '}' outside
// quotes, or up to the end of the file or a NUL. False at the end of the file, or when the
// block is longer than a block may be (tooLong is then set).
bool CollectBlock(FILE* f, std::string& out, bool* tooLong)
{
    out.clear();
    bool quoted = false;
    int c = EOF;
    for (;;) {
        c = fgetc(f);
        if (c == EOF || c == 0)
            break;
        if (int(out.size()) == kBlockSize - 1) {
            *tooLong = true;
            return false;
        }
        out += char(c);
        // A '}' in a string value (a player's clan tag) does not end the entity.
        if (c == '"')
            quoted = !quoted;
        else if (c == '}' && !quoted)
            break;
    }
    return !out.empty() || c != EOF;
}

using Reason = std::string;

// What block i is called in a reason: the globals come first, then entity 0 upward.
std::string BlockName(size_t i) { return i == 0 ? "the globals" : "entity " + std::to_string(i - 1); }

// Reads every block of the file (the globals, then one per entity, each after its opening
// brace) and checks their form. Empty when the file is whole, else why it is not.
Reason ReadBlocks(FILE* f, std::vector<std::string>& blocks)
{
    std::string block;
    bool tooLong = false;
    while (CollectBlock(f, block, &tooLong)) {
        const char* start = COM_Parse(block.c_str());
        if (!com_token[0])
            break;
        size_t i = blocks.size();
        if (strcmp(com_token, "{"))
            return BlockName(i) + " does not begin with a brace";
        if (i > size_t(MAX_EDICTS))
            return COM_FormatTemp("more than %d entities", MAX_EDICTS);
        // Key and value pairs up to the closing brace.
        for (const char* data = start;;) {
            data = COM_Parse(data);
            if (com_token[0] == '}')
                break;
            if (!data)
                return BlockName(i) + " has no closing brace";
            data = COM_Parse(data);
            if (!data || com_token[0] == '}')
                return BlockName(i) + " has a key without a value";
        }
        blocks.emplace_back(start);
    }
    if (tooLong)
        return BlockName(blocks.size()) + COM_FormatTemp(" is longer than %d characters", kBlockSize - 1);
    if (blocks.empty())
        return "no globals";
    return {};
}

// The keys of a block against the loaded program: every entity, function and field a
// value names must exist, entities among the count of the save.
Reason CheckKeys(const std::string& text, size_t block, int entities)
{
    for (const char* data = text.c_str();;) {
        data = COM_Parse(data);
        if (!data || com_token[0] == '}')
            return {};
        char key[256];
        COM_CopyBounded(key, com_token, sizeof key);
        for (size_t n = strlen(key); n && key[n - 1] == ' '; n--)
            key[n - 1] = 0;
        data = COM_Parse(data);
        if (!data)
            return {};
        const char* value = com_token;
        const ProgsDef* def = nullptr;
        if (block == 0)
            def = ED_FindGlobal(key);
        else if (key[0] != '_')
            def = ED_FindField(!strcmp(key, "light") ? "light_lev" : key);
        if (!def || !strcmp(key, "angle"))
            continue;
        switch (def->type & ~DEF_SAVEGLOBAL) {
        case ev_entity: {
            int n = COM_StringToInt(value);
            if (n < 0 || n >= entities)
                return BlockName(block) + COM_FormatTemp(": %s names entity %d of %d", key, n, entities);
            break;
        }
        case ev_function:
            if (!ED_FindFunction(value))
                return BlockName(block) + COM_FormatTemp(": %s names no function %s", key, value);
            break;
        case ev_field: {
            const ProgsDef* field = ED_FindField(value);
            if (!field || field->offset >= pr_header.globalCount)
                return BlockName(block) + COM_FormatTemp(": %s names no field %s", key, value);
            break;
        }
        default:
            break;
        }
    }
}

// The whole save against the program and the server: room for the world and every
// player, no more than the entity limit, and every name a value gives.
Reason CheckBlocks(const std::vector<std::string>& blocks)
{
    int entities = int(blocks.size()) - 1;
    if (entities < svs.maxclients + 1)
        return COM_FormatTemp("%d entities, too few for the world and %d player(s)", entities, svs.maxclients);
    for (size_t i = 0; i < blocks.size(); i++)
        if (Reason bad = CheckKeys(blocks[i], i, entities); !bad.empty())
            return bad;
    return {};
}

// Replaces the globals and the entities with the checked blocks.
void LoadBlocks(const std::vector<std::string>& blocks)
{
    ED_ParseGlobals(blocks[0].c_str());
    for (size_t i = 1; i < blocks.size(); i++) {
        Edict* ent = EDICT_NUM(int(i - 1));
        memset(ED_FieldWords(ent), 0, size_t(pr_header.entityFieldCount) * 4);
        ent->free = false;
        ED_ParseEdict(blocks[i].c_str(), ent);
        if (!ent->free)
            SV_LinkEdict(ent, false);
        else
            SV_UnlinkEdict(ent);
    }
}

}  // namespace

void Host_BuildSaveComment(char* text)
{
    memset(text, ' ', SAVEGAME_COMMENT_LENGTH);
    size_t title = strnlen(cl.levelname, sizeof cl.levelname);
    memcpy(text, cl.levelname, title < size_t(kTitleColumns) ? title : size_t(kTitleColumns));
    char kills[32];
    COM_FormatBounded(kills, sizeof kills, "kills:%3i/%3i", cl.stats[STAT_MONSTERS], cl.stats[STAT_TOTALMONSTERS]);
    size_t room = SAVEGAME_COMMENT_LENGTH - kTitleColumns;
    size_t len = strlen(kills);
    memcpy(text + kTitleColumns, kills, len < room ? len : room);
    // The comment is read back as one token: a title's tab or newline must not split it.
    for (int i = 0; i < SAVEGAME_COMMENT_LENGTH; i++)
        if (IsSpace(text[i]))
            text[i] = '_';
    text[SAVEGAME_COMMENT_LENGTH] = 0;
}

void Host_Savegame_f()
{
    if (!LocalCommand())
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
    if (ClimbsOut(Cmd_Argv(1))) {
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

    char name[kSavePathSize];
    COM_FormatBounded(name, sizeof name, "%s/%s", com_gamedir, Cmd_Argv(1));
    COM_ForceExtension(name, ".sav", sizeof name);
    Con_Printf("Saving game to %s...\n", name);
    File f(fopen(name, "w"));
    if (!f) {
        Con_Printf("ERROR: couldn't open save file for writing.\n");
        return;
    }
    WriteSaveGame(f.get());
    f.reset();
    Con_Printf("done.\n");
}

void Host_Loadgame_f()
{
    if (!LocalCommand())
        return;
    if (Cmd_Argc() != 2) {
        Con_Printf("load <savename> : load a game\n");
        return;
    }
    // A server can stuff `load`: the name may not leave the game directory either.
    if (ClimbsOut(Cmd_Argv(1))) {
        Con_Printf("Relative pathnames are not allowed.\n");
        return;
    }
    cls.demonum = -1;  // stop the demo loop in case this fails

    char name[kLoadPathSize];
    COM_FormatBounded(name, sizeof name, "%s/%s", com_gamedir, Cmd_Argv(1));
    COM_DefaultExtension(name, ".sav", sizeof name);
    Con_Printf("Loading game from %s...\n", name);
    File f(fopen(name, "r"));
    if (!f) {
        Con_Printf("ERROR: couldn't open save file for reading.\n");
        return;
    }

    int version;
    if (!ReadInt(f.get(), &version)) {
        Con_Printf("Savegame is damaged: bad version\n");
        return;
    }
    if (version != SAVEGAME_VERSION) {
        Con_Printf("Savegame is version %i, not %i\n", version, SAVEGAME_VERSION);
        return;
    }
    // The light styles are taken here too, so that a short file leaves the game running.
    auto header = std::make_unique<SaveHeader>();
    if (const char* bad = ReadHeader(f.get(), header.get())) {
        Con_Printf("Savegame is damaged: bad %s\n", bad);
        return;
    }

    // The whole file is read and checked before the running game is touched.
    std::vector<std::string> blocks;
    Reason bad = ReadBlocks(f.get(), blocks);
    f.reset();
    // The names the values give are checked against the running program; without a running
    // game there is no program until the map is spawned, and nothing to keep.
    bool checkedNames = sv.active;
    if (bad.empty() && checkedNames)
        bad = CheckBlocks(blocks);
    if (!bad.empty()) {
        Con_Printf("Savegame is damaged: %s\n", bad.c_str());
        return;
    }

    pr_currentSkill = header->skill;
    Cvar_SetValue("skill", float(header->skill));

    CL_Disconnect_f();
    SV_SpawnServer(header->mapName);
    if (!sv.active) {
        Con_Printf("Couldn't load map\n");
        return;
    }
    if (!checkedNames) {
        bad = CheckBlocks(blocks);
        if (!bad.empty()) {
            Con_Printf("Savegame is damaged: %s\n", bad.c_str());
            Host_ShutdownServer(false);
            return;
        }
    }
    sv.paused = true;  // `spawn` lifts it
    sv.loadgame = true;

    for (int i = 0; i < SV_MAX_LIGHTSTYLES; i++) {
        size_t size = strlen(header->lightStyles[i]) + 1;
        char* copy = static_cast<char*>(Hunk_Alloc(int(size), "lightstyle"));
        memcpy(copy, header->lightStyles[i], size);
        sv.lightstyles[i] = copy;
    }

    int spawned = pr_numEdicts;
    int count = int(blocks.size()) - 1;
    LoadBlocks(blocks);
    // What the map spawned past the saved entities must not stay in the world's lists.
    for (int i = count; i < spawned; i++) {
        Edict* ent = EDICT_NUM(i);
        SV_UnlinkEdict(ent);
        ent->free = true;
    }
    pr_numEdicts = count;
    sv.time = header->time;

    std::copy(header->spawnParms, header->spawnParms + NUM_SPAWN_PARMS, svs.clients[0].spawn_parms);

    if (!isDedicated) {
        CL_EstablishConnection("local");
        Cmd_ExecuteString("reconnect", src_command);
    }
}
