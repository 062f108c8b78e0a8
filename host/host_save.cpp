// Save games. A single-player level is written as text: version, comment, the player's
// spawn parameters, skill, map, time, light styles, then the VM's globals and one block per
// entity in the VM's own key/value form. Loading spawns the map paused and replaces the
// globals and every entity with the saved ones.
//
// The file is outside input: every item is read into a bounded buffer and checked before
// the running game is touched; only a broken entity block, found after the map was
// replaced, is fatal (the server would be left half-loaded).
#include "host/host_save.h"

#include "client/client.h"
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

// Collects the next block into buf: everything up to and including the first '}' outside
// quotes, or up to the end of the file or a NUL. False at the end of the file.
bool CollectBlock(FILE* f, char* buf)
{
    int n = 0;
    bool quoted = false;
    bool closed = false;
    int c = EOF;
    while (n < kBlockSize - 1) {
        c = fgetc(f);
        if (c == EOF || c == 0)
            break;
        buf[n++] = char(c);
        // A '}' in a string value (a player's clan tag) does not end the entity.
        if (c == '"')
            quoted = !quoted;
        else if (c == '}' && !quoted) {
            closed = true;
            break;
        }
    }
    if (n == kBlockSize - 1 && !closed)
        Sys_FatalError("Loadgame buffer overflow");
    buf[n] = 0;
    return n > 0 || c != EOF;
}

// Reads the globals block and the entity blocks; returns the number of entity blocks.
int LoadBlocks(FILE* f)
{
    auto buf = std::make_unique<char[]>(kBlockSize);
    int entnum = -1;  // the globals come first
    while (CollectBlock(f, buf.get())) {
        const char* start = COM_Parse(buf.get());
        if (!com_token[0])
            break;
        if (strcmp(com_token, "{"))
            Sys_FatalError("First token isn't a brace");

        if (entnum == -1) {
            ED_ParseGlobals(start);
        } else {
            if (entnum >= MAX_EDICTS)
                Sys_FatalError("Loadgame: too many entities");
            Edict* ent = EDICT_NUM(entnum);
            memset(ED_FieldWords(ent), 0, size_t(pr_header.entityFieldCount) * 4);
            ent->free = false;
            ED_ParseEdict(start, ent);
            if (!ent->free)
                SV_LinkEdict(ent, false);
            else
                SV_UnlinkEdict(ent);
        }
        entnum++;
    }
    return entnum < 0 ? 0 : entnum;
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

    pr_currentSkill = header->skill;
    Cvar_SetValue("skill", float(header->skill));

    CL_Disconnect_f();
    SV_SpawnServer(header->mapName);
    if (!sv.active) {
        Con_Printf("Couldn't load map\n");
        return;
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
    int count = LoadBlocks(f.get());
    // What the map spawned past the saved entities must not stay in the world's lists.
    for (int i = count; i < spawned; i++) {
        Edict* ent = EDICT_NUM(i);
        SV_UnlinkEdict(ent);
        ent->free = true;
    }
    pr_numEdicts = count;
    sv.time = header->time;
    f.reset();

    std::copy(header->spawnParms, header->spawnParms + NUM_SPAWN_PARMS, svs.clients[0].spawn_parms);

    if (!isDedicated) {
        CL_EstablishConnection("local");
        Cmd_ExecuteString("reconnect", src_command);
    }
}
