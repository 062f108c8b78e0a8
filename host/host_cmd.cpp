// Host commands: starting maps, connecting, the player's name and colours, chat, pausing,
// the cheats of a single-player game, kicking, demo loops, the game directory and a few
// diagnostics. Typed locally most of them go to the server; run by the server for a
// client (cmd_source src_client) they act on host_client, the sender's slot.
#include "host/host_cmd.h"

#include "client/client.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "host/host.h"
#include "host/host_save.h"
#include "core/hoststate.h"
#include "core/iplog.h"
#include "core/memory.h"
#include "core/msg.h"
#include "core/random.h"
#include "core/sys.h"
#include "core/variant.h"
#include "core/version.h"
#include "model/model.h"
#include "server/net/net.h"
#include "server/protocol.h"
#include "server/sv/send.h"
#include "server/sv/server.h"
#include "server/sv/world.h"
#include "server/vm/progs.h"
#include "client/screen_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Implements the console commands that control the game, most of them as one handler that runs
// twice. Typed locally, a handler checks its input and forwards the command; when the server runs
// it for a client, Sender yields the slot and the handler changes the slot or its entity. Replies
// go to host_client, so handlers that speak to others move that pointer and put it back. News for
// all players is built in a SmallMessage and queued by BroadcastReliable. Host_InitCommands
// registers the handlers and loads the random message files.
ConsoleVariable cl_confirmquit{"cl_confirmquit", "1", 1};

constexpr int kChatSize = 64;  // a chat line: 62 characters, the newline and the terminator
// With the terminator a name takes 16 bytes; longer ones are cut both on the client and on the
// server.
constexpr int kNameChars = 15;

// No outside anti-cheat module exists here, so the cheat-free mode never turns on.
bool cheatFree;

bool FromClient() { return cmd_source == src_client; }

// The sender of a client command; null when there is none to act on.
ClientSlot* Sender()
{
    // Callers use c->edict without a check of their own, so a slot without an entity counts as no
    // sender.
    if (!host_client || !host_client->active || !host_client->edict)
        return nullptr;
    return host_client;
}

// Reads the running game's own value, not the console variable, and is false while no game program
// is loaded.
bool Deathmatch() { return pr_global_struct && pr_global_struct->deathmatch != 0; }

int IntOf(float v) { return COM_FloatToInt(v); }

// The administrator's rights: a slot the server trusts, or the player at this machine's
// own keyboard (the loopback connection of a listen server).
bool SenderPrivileged(const ClientSlot* c)
{
    if (c->privileged)
        return true;
    // The driver number is range-checked before it indexes the table. A slot without a connection
    // has no rights here.
    const DVSocket* s = c->netconnection;
    return s && s->driver >= 0 && s->driver < net_numdrivers && net_drivers[s->driver].name &&
           !strcmp(net_drivers[s->driver].name, "Loopback");
}

// A client command's text: the rest of the line, without a surrounding pair of quotes
// (the leading one and the last character go).
void TakeQuotedText(char* out, size_t size)
{
    const char* args = Cmd_Args();
    COM_CopyBounded(out, args ? args : "", size);
    if (out[0] != '"')
        return;
    size_t len = strlen(out);
    memmove(out, out + 1, len);  // the terminator moves too
    // For "hi" with its quotes the length is 4: the move leaves hi and the closing quote, and the
    // cut at index 2 leaves hi. A lone quote is already empty after the move.
    if (len > 1)
        out[len - 2] = 0;
}

// Reliable news for every client. When the shared buffer is full (a burst of changes in
// one frame), what it holds goes out to the slots first, so that the order stays.
void BroadcastReliable(const SizeBuffer& item)
{
    // An item that exactly fills the buffer still goes in without a flush.
    if (sv.reliable_datagram.curSize + item.curSize > sv.reliable_datagram.maxSize)
        SV_FlushReliableDatagram();
    SZ_Write(&sv.reliable_datagram, item.data, item.curSize);
}

// The buffer descriptor points at the bytes of the same object, so use it in place: a copy would
// still write into the original. The largest message here is a name update, 2 bytes plus at most
// 16 of name.
struct SmallMessage {
    uint8_t bytes[64];
    SizeBuffer sb{0, 0, bytes, int32_t(sizeof bytes), 0};
};

void ShowLoadingPlaque()
{
    if (ks_screen.SCR_ShowLoadingPlaque)
        ks_screen.SCR_ShowLoadingPlaque();
}

// ---- status ----

void PrintConnectedSlot(void (*print)(const char*, ...), int number, const ClientSlot* c, bool local)
{
    // 3725 seconds become 62 minutes and 5 seconds, then 1 hour and 2 minutes, printed as 1:02:05.
    // A slot without a connection shows zero time and an empty address.
    int seconds = c->netconnection ? IntOf(float(Sys_Seconds() - c->netconnection->connectTime)) : 0;
    if (seconds < 0)
        seconds = 0;
    int minutes = seconds / 60;
    int hours = 0;
    if (minutes) {
        seconds -= minutes * 60;
        hours = minutes / 60;
        if (hours)
            minutes -= hours * 60;
    }
    print("#%-2u %-16.16s  %3i  %2i:%02i:%02i\n", unsigned(number + 1), c->name, IntOf(c->edict->v.frags), hours,
          minutes, seconds);
    const char* address = c->netconnection ? c->netconnection->address : "";
    int32_t net;
    // The local console sees whole addresses. A client sees the last part replaced when
    // sv_ipmasking is on and the text parses as an address.
    if (!local && Cvar_VariableValue("sv_ipmasking") && IPLog_ParseAddress(address, &net))
        print("   %d.%d.%d.xxx\n", (net >> 16) & 255, (net >> 8) & 255, net & 255);
    else
        print("   %s\n", address);
}

void Host_Status_f()
{
    void (*print)(const char*, ...);
    bool local = !FromClient();
    if (local) {
        if (!sv.active) {
            // With no server of our own the question goes to the remote one, and the flag notes
            // that a status reply is awaited.
            cl.status_requested = 1;
            Cmd_ForwardToServer();
            return;
        }
        print = Con_Printf;
    } else {
        if (!Sender())
            return;
        print = Host_PrintToClient;
    }

    print("host:    %s (anti-wallhack %s)\n", hostname.string, sv_cullentities.value ? "on [mode: players]" : "off");
    print("version: %s %4.2f %s\n", KS_PROGRAM_NAME, KS_VERSION_NUMBER, cheatFree ? "cheat-free" : "");
    if (net_tcpipAvailable)
        print("tcp/ip:  %s\n", net_myTcpipAddress);
    if (net_ipxAvailable)
        print("ipx:     %s\n", net_myIpxAddress);
    print("map:     %s\n", sv.name);
    int active = 0;
    for (int i = 0; i < svs.maxclients; i++)
        if (svs.clients[i].active)
            active++;
    print("players: %i active (%i max)\n\n", active, svs.maxclients);
    // The number printed is the slot index plus one, the same number that "kick #" takes.
    for (int i = 0; i < svs.maxclients; i++) {
        const ClientSlot* c = &svs.clients[i];
        if (c->active && c->edict)
            PrintConnectedSlot(print, i, c, local);
    }
}

// ---- game directory ----

void Host_FreeGameSearchPaths()
{
    // Entries without a pack are directories. With fewer than two only the base game is mounted,
    // and that must stay.
    int directories = 0;
    for (SearchPath* s = com_searchpaths; s; s = s->next)
        if (!s->pack)
            directories++;
    if (directories < 2)
        return;
    // The last game directory added is at the head: its packs, then its own entry.
    while (com_searchpaths) {
        // For a list of two mod packs, the mod directory, a base pack and the base directory, the
        // loop frees the first three and stops, leaving the base game. Each entry is unlinked
        // before it is freed.
        SearchPath* s = com_searchpaths;
        com_searchpaths = s->next;
        bool directory = !s->pack;
        if (s->pack) {
            Sys_FileClose(s->pack->handle);
            if (s->pack->files)
                Z_Free(s->pack->files);
            Z_Free(s->pack);
        }
        Z_Free(s);
        if (directory)
            break;
    }
}

void Host_GameDir_f()
{
    if (Cmd_Argc() < 2) {
        Con_Printf("\"gamedir\" is \"%s\"\n", COM_SkipPath(com_gamedir));
        return;
    }
    const char* dir = Cmd_Argv(1);
    // The name is joined to the base directory: it must stay below it.
    if (strstr(dir, "..") || !COM_IsSafeGamePath(dir)) {
        Con_Printf("Relative pathnames are not allowed.\n");
        return;
    }
    char path[MAX_OSPATH];
    if (COM_FormatLimited(path, sizeof path, "%s/%s", com_basedir, dir) < 0)
        return;
    // The comparison ignores case, so asking for the current directory in other letters changes
    // nothing and keeps the game running.
    if (!COM_CompareNoCase(path, com_gamedir)) {
        Con_Printf("\"game\" is already \"%s\"\n", COM_SkipPath(com_gamedir));
        return;
    }
    char name[MAX_OSPATH];
    COM_CopyBounded(name, dir, sizeof name);  // the disconnect below may run other commands

    if (cheatFree) {
        cheatFree = false;
        Con_Printf("Cheatfree has been disabled\n");
    }
    // The game must end before its files go away. The settings are then saved while com_gamedir
    // still names the old directory, so each directory keeps its own config.cfg.
    CL_Disconnect();
    Host_ShutdownServer(true);
    Host_SaveConfig();
    Host_FreeGameSearchPaths();
    // A comparison result of 0 means equal. The base game is already in the search list, so it
    // only needs com_gamedir and the lock directory set, not a second entry.
    if (COM_CompareNoCase(name, "zu1")) {
        COM_AddGameDirectory(path);
    } else {
        COM_CopyBounded(com_gamedir, path, sizeof com_gamedir);
        Sys_SetLockDirectory(com_gamedir);
    }
    // Cached data came from the old directory; a file of the same name may differ in the new one.
    Cache_Flush();
    Con_Printf("\"gamedir\" changed to \"%s\"\n", name);
}

void Host_CheatFree_f()
{
    if (sv.active)
        Con_Printf(cheatFree ? "This is a cheat-free server\n" : "This is not a cheat-free server\n");
    else
        Con_Printf(CL_CheatFree() ? "Connected to a cheat-free server\n" : "Not connected to a cheat-free server\n");
}

// ---- cheats ----

// god and notarget: toggle, set or clear one flag bit of the sender's entity.
void ToggleFlag(int bit, const char* usage, const char* on, const char* off)
{
    // The first run, on the player's machine, only passes the line on; the flag is changed when
    // the server runs the command for that client. In deathmatch the request is dropped without a
    // word.
    if (!FromClient()) {
        Cmd_ForwardToServer();
        return;
    }
    ClientSlot* c = Sender();
    if (!c || Deathmatch())
        return;
    Edict* e = c->edict;
    int flags = IntOf(e->v.flags);
    switch (Cmd_Argc()) {
    case 1:
        flags ^= bit;
        break;
    case 2:
        // An argument that is not a number reads as 0 and so clears the flag. Without an argument
        // the bit is flipped.
        flags = atof(Cmd_Argv(1)) ? flags | bit : flags & ~bit;
        break;
    default:
        Host_PrintToClient("%s", usage);
        return;
    }
    e->v.flags = float(flags);
    Host_PrintToClient("%s", (flags & bit) ? on : off);
}

void Host_God_f()
{
    ToggleFlag(FL_GODMODE, "god [value] : toggle god mode. values: 0 = off, 1 = on\n", "godmode ON\n",
               "godmode OFF\n");
}

void Host_Notarget_f()
{
    ToggleFlag(FL_NOTARGET, "notarget [value] : toggle notarget mode. values: 0 = off, 1 = on\n", "notarget ON\n",
               "notarget OFF\n");
}

// noclip and fly: the sender's move type between one mode and walking.
void ToggleMoveType(int mode, const char* usage, const char* on, const char* off)
{
    if (!FromClient()) {
        Cmd_ForwardToServer();
        return;
    }
    ClientSlot* c = Sender();
    if (!c || Deathmatch())
        return;
    Edict* e = c->edict;
    bool enable;
    switch (Cmd_Argc()) {
    case 1:
        // Compares with this mode alone, so "fly" typed during noclip switches to flying instead
        // of back to walking.
        enable = IntOf(e->v.move_type) != mode;
        break;
    case 2:
        enable = atof(Cmd_Argv(1)) != 0;
        break;
    default:
        Host_PrintToClient("%s", usage);
        return;
    }
    e->v.move_type = float(enable ? mode : MOVETYPE_WALK);
    // Only noclip touches this client setting; fly leaves it as it was.
    if (mode == MOVETYPE_NOCLIP)
        cl_noclipAngles = enable;
    Host_PrintToClient("%s", enable ? on : off);
}

void Host_Noclip_f()
{
    ToggleMoveType(MOVETYPE_NOCLIP, "noclip [value] : toggle noclip mode. values: 0 = off, 1 = on\n", "noclip ON\n",
                   "noclip OFF\n");
}

void Host_Fly_f()
{
    ToggleMoveType(MOVETYPE_FLY, "fly [value] : toggle fly mode. values: 0 = off, 1 = on\n", "flymode ON\n",
                   "flymode OFF\n");
}

// ---- maps ----

// The arguments from the first given one on, each followed by a blank.
void JoinArguments(int first, char* out, size_t size)
{
    // For "map e1m1 a b", starting at 0 gives "map e1m1 a b " and starting at 2 gives "a b ". A
    // start past the last argument gives an empty string.
    out[0] = 0;
    for (int i = first; i < Cmd_Argc(); i++) {
        COM_Strlcat(out, Cmd_Argv(i), size);
        COM_Strlcat(out, " ", size);
    }
}

void Host_Map_f()
{
    if (FromClient())
        return;

    // The commands below tokenize lines of their own: keep what is needed first.
    char name[64];
    COM_CopyBounded(name, Cmd_Argv(1), sizeof name);
    char mapstring[sizeof cls.mapstring];
    JoinArguments(0, mapstring, sizeof mapstring);
    COM_Strlcat(mapstring, "\n", sizeof mapstring);
    char spawnparms[sizeof cls.spawnparms];
    JoinArguments(2, spawnparms, sizeof spawnparms);
    // A map that is not there leaves the running game to its players.
    if (!SV_CanSpawnServer(name))
        return;

    // The demo loop is stopped before the disconnect, so that it cannot start another demo over
    // the new map.
    cls.demonum = -1;
    CL_Disconnect();
    Host_ShutdownServer(false);
    key_dest = key_game;
    ShowLoadingPlaque();
    // Stored only after the disconnect and the server shutdown, and before the spawn.
    COM_CopyBounded(cls.mapstring, mapstring, sizeof cls.mapstring);

    svs.serverflags = 0;
    SV_SpawnServer(name);
    // The spawn can fail after the checks; then there is no server for the local player to join.
    if (!sv.active)
        return;
    cheatFree = false;

    if (!isDedicated) {
        COM_CopyBounded(cls.spawnparms, spawnparms, sizeof cls.spawnparms);
        // The local player joins by the same command as any other, through the "local" address.
        Cmd_ExecuteString("connect local", src_command);
    }
}

void Host_Restart_f()
{
    if (cls.demoplayback || !sv.active || FromClient())
        return;
    char name[sizeof sv.name];
    // SV_SpawnServer can reach Host_ClearLevelMemory through sv_hooks, which resets sv, so a
    // pointer to sv.name would lose its text half-way.
    COM_CopyBounded(name, sv.name, sizeof name);
    SV_SpawnServer(name);
}

void Host_Changelevel_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("changelevel <levelname> : continue game on a new level\n");
        return;
    }
    if (!sv.active || cls.demoplayback) {
        Con_Printf("Only the server may changelevel\n");
        return;
    }
    char level[64];
    COM_CopyBounded(level, Cmd_Argv(1), sizeof level);
    // A missing map leaves the current level running, as in Host_Map_f.
    if (!SV_CanSpawnServer(level))
        return;
    // The players' parameters are taken from the level that is still running; after the spawn its
    // entities are gone.
    SV_SaveSpawnParms();
    SV_SpawnServer(level);
}

// ---- connecting ----

void Host_Reconnect_f()
{
    if (cls.demoplayback) {
        Con_DevPrintf("Demo playing; ignoring reconnect\n");
        return;
    }
    ShowLoadingPlaque();
    // Stage 0 makes the client go through the whole sign-on again. The connection itself is kept,
    // which is why Host_Connect_f can end with this handler.
    cls.signon = 0;
}

void Host_Connect_f()
{
    cls.demonum = -1;
    if (cls.demoplayback) {
        CL_StopPlayback();
        CL_Disconnect();
    }
    char name[64];
    COM_CopyBounded(name, Cmd_Argv(1), sizeof name);
    CL_EstablishConnection(name);
    Host_Reconnect_f();
    COM_CopyBounded(cls.lastserver, name, sizeof cls.lastserver);
}

// ---- the player's name and colours ----

void Host_Name_f()
{
    if (Cmd_Argc() == 1) {
        if (!FromClient())
            Con_Printf("\"name\" is \"%s\"\n", cl_name.string);
        return;
    }
    char name[kNameChars + 1];
    // Several words without quotes make one name: name big bad gives "big bad".
    const char* given = Cmd_Argc() == 2 ? Cmd_Argv(1) : Cmd_Args();
    COM_CopyBounded(name, given ? given : "", sizeof name);
    for (char* p = name; *p; p++) {
        // A line break inside a name would split the console lines that show it. A carriage
        // return, 13, becomes 141, the same character with the high bit (128) set.
        if (*p == '\n')
            *p = ' ';
        else if (*p == '\r')
            *p = char(141);
    }

    if (!FromClient()) {
        // An unchanged name is neither stored nor sent, so it costs no broadcast.
        if (!strcmp(cl_name.string, name))
            return;
        Cvar_Set("_cl_name", name);
        if (cls.state == ca_connected)
            Cmd_ForwardToServer();
        return;
    }

    ClientSlot* c = Sender();
    if (!c)
        return;
    // The first name of a new player is not announced as a change.
    if (c->name[0] && strcmp(c->name, "unconnected") && strcmp(c->name, name))
        Con_Printf("%s renamed to %s\n", c->name, name);
    COM_CopyBounded(c->name, name, sizeof c->name);
    c->edict->v.net_name = PR_SetString(c->name);
    if (c->netconnection)
        IPLog_RecordAddressText(c->netconnection->address, c->name);
    // ChatAllowed uses this time to hold back chat for a second after a change when ks_tempmute is
    // on.
    c->name_change_time = sv.time;

    SmallMessage m;
    Msg_WriteByte(&m.sb, svc_updatename);
    Msg_WriteByte(&m.sb, SV_SlotNumber(c));
    Msg_WriteString(&m.sb, c->name);
    BroadcastReliable(m.sb);
}

void Host_Color_f()
{
    if (Cmd_Argc() == 1) {
        if (!FromClient()) {
            int color = IntOf(cl_color.value);
            // Both colours share one number: 77 is 4 * 16 + 13 and prints as "4 13".
            Con_Printf("\"color\" is \"%i %i\"\n", color >> 4, color & 15);
            Con_Printf("color <0-13> [0-13]\n");
        }
        return;
    }
    int top = atoi(Cmd_Argv(1));
    int bottom = Cmd_Argc() == 2 ? top : atoi(Cmd_Argv(2));
    // Each part is masked to 0-15 and then limited to 13. "color 4 15" gives 4 * 16 + 13 = 77;
    // "color 20" gives 4 for both parts, 68.
    top &= 15;
    if (top > 13)
        top = 13;
    bottom &= 15;
    if (bottom > 13)
        bottom = 13;
    int colors = top * 16 + bottom;

    if (!FromClient()) {
        Cvar_SetValue("_cl_color", float(colors));
        if (cls.state == ca_connected)
            Cmd_ForwardToServer();
        return;
    }

    ClientSlot* c = Sender();
    // Repeating the current colours sends nothing to the other players.
    if (!c || c->colors == colors)
        return;
    c->colors = colors;
    // The team number is the lower colour plus one, so it runs from 1 to 14 and is never 0.
    c->edict->v.team = float(bottom + 1);
    if (bottom)
        c->name_change_time = sv.time;

    SmallMessage m;
    Msg_WriteByte(&m.sb, svc_updatecolors);
    Msg_WriteByte(&m.sb, SV_SlotNumber(c));
    Msg_WriteByte(&m.sb, colors);
    BroadcastReliable(m.sb);
}

// ---- chat ----

void EchoChat(const char* line)
{
    // Without the leading colour byte.
    if (Cvar_VariableValue("ks_logbinds"))
        Con_Printf("%s", line + 1);
    else
        Sys_DedicatedPrint("%s", line + 1);
}

// Joins the prefix and as much of the text as keeps the line within 62 characters.
void BuildChatLine(char* line, const char* prefix, const char* text)
{
    // The prefix takes at most 62 characters, so the room cannot go below zero. A prefix of 6
    // leaves 56: a text of 60 is cut to 56, the newline lands at index 62 and the terminator at
    // 63, the last byte.
    COM_CopyBounded(line, prefix, kChatSize - 1);
    size_t room = kChatSize - 2 - strlen(line);
    size_t len = strlen(line);
    size_t n = strnlen(text, room);
    memcpy(line + len, text, n);
    line[len + n] = '\n';
    line[len + n + 1] = 0;
}

// The dedicated server's console speaking to everybody in game, team chat included.
void SayFromServer()
{
    char text[CMD_LINE_SIZE];
    TakeQuotedText(text, sizeof text);
    char prefix[kChatSize];
    // The leading byte 1 marks the line as chat for the clients; EchoChat skips it.
    COM_FormatLimited(prefix, sizeof prefix, "%c<%s> ", 1, hostname.string);
    char line[kChatSize];
    BuildChatLine(line, prefix, text);
    // Host_PrintToClient writes to host_client, so the loop points it at each player in turn and
    // the old value comes back afterwards.
    ClientSlot* save = host_client;
    for (int i = 0; i < svs.maxclients; i++) {
        host_client = &svs.clients[i];
        if (host_client->active && host_client->spawned)
            Host_PrintToClient("%s", line);
    }
    host_client = save;
    EchoChat(line);
}

// Whether the sender may chat now; every line, dropped or not, costs its share of the
// flood allowance.
bool ChatAllowed(ClientSlot* c)
{
    // Measured in real seconds from the moment of connecting, not in server time. A player refused
    // here is not charged for the line.
    float connectMute = Cvar_VariableValue("ks_connectmute");
    if (connectMute && c->netconnection && Sys_Seconds() - c->netconnection->connectTime < connectMute)
        return false;

    double rate = Cvar_VariableValue("ks_spam_rate");
    double grace = Cvar_VariableValue("ks_spam_grace") * rate;
    // The allowance is a clock that may lag at most "grace" behind. With a rate of 2 and a grace
    // of 3 lines, at time 100 it is raised to 94; three lines bring it to 96, 98 and 100, and a
    // fourth to 102, which is refused. With the default rate of 0 nothing is ever refused.
    if (sv.time - c->flood_time > grace)
        c->flood_time = sv.time - grace;
    c->flood_time += rate;
    if (c->flood_time > sv.time)
        return false;

    // A proxy is exempt from the hold after a name change.
    bool proxy = c->netconnection && c->netconnection->clientKind == CLIENT_KIND_PROXY;
    if (Cvar_VariableValue("ks_tempmute") && !proxy && sv.time - c->name_change_time < 1.0)
        return false;
    return true;
}

void Host_SayCommon(bool team)
{
    ClientSlot* sender = Sender();
    if (!sender || Cmd_Argc() < 2)
        return;
    char text[CMD_LINE_SIZE];
    TakeQuotedText(text, sizeof text);
    if (!ChatAllowed(sender))
        return;

    if (Cvar_VariableValue("ks_showedict"))
        Sys_DedicatedPrint("#%d ", NUM_FOR_EDICT(sender->edict));

    // Outside teamplay say_team reaches everybody, and the brackets around the name are left out
    // as well.
    bool teamOnly = team && Cvar_VariableValue("teamplay");
    char prefix[kChatSize];
    COM_FormatLimited(prefix, sizeof prefix, teamOnly ? "%c(%s): " : "%c%s: ", 1, sender->name);
    if (ks_removecr.value)
        for (char* p = text; *p; p++)
            if (*p == '\r')
                *p = char(141);
    char line[kChatSize];
    BuildChatLine(line, prefix, text);

    for (int i = 0; i < svs.maxclients; i++) {
        // The sender is kept in its own variable because host_client moves through the slots here;
        // it is set back before returning.
        host_client = &svs.clients[i];
        if (!host_client->active || !host_client->spawned)
            continue;
        // Compares the entities' team fields, which game code can change, not the slots' colours.
        if (teamOnly && host_client->edict->v.team != sender->edict->v.team)
            continue;
        Host_PrintToClient("%s", line);
    }
    host_client = sender;
    EchoChat(line);
}

void Say(bool team)
{
    // A listen server's player is forwarded like any other client, so the line passes through
    // ChatAllowed. A dedicated console has no slot and speaks as the server, without that check.
    if (!FromClient()) {
        if (isDedicated) {
            if (Cmd_Argc() >= 2)
                SayFromServer();
        } else {
            Cmd_ForwardToServer();
        }
        return;
    }
    Host_SayCommon(team);
}

void Host_Say_f() { Say(false); }
void Host_SayTeam_f() { Say(true); }

void Host_Tell_f()
{
    if (!FromClient()) {
        Cmd_ForwardToServer();
        return;
    }
    ClientSlot* sender = Sender();
    if (!sender)
        return;
    // Only a client that connected as a proxy may use tell; everyone else gets the refusal.
    if (!sender->netconnection || sender->netconnection->clientKind != CLIENT_KIND_PROXY) {
        Host_PrintToClient("%cTell is diabled on this server\n", 1);
        return;
    }
    if (Cmd_Argc() < 3)
        return;

    char text[CMD_LINE_SIZE];
    TakeQuotedText(text, sizeof text);
    char prefix[kChatSize];
    COM_FormatLimited(prefix, sizeof prefix, "%s: ", sender->name);
    char line[kChatSize];
    BuildChatLine(line, prefix, text);

    for (int i = 0; i < svs.maxclients; i++) {
        ClientSlot* c = &svs.clients[i];
        // The first player in game whose name matches, ignoring case, gets the line; later ones of
        // the same name do not. With no match nothing is sent.
        if (c->active && c->spawned && !COM_CompareNoCase(c->name, Cmd_Argv(1))) {
            host_client = c;
            Host_PrintToClient("%s", line);
            break;
        }
    }
    host_client = sender;
}

// ---- the game ----

void Host_Kill_f()
{
    if (!FromClient()) {
        Cmd_ForwardToServer();
        return;
    }
    ClientSlot* c = Sender();
    if (!c)
        return;
    if (c->edict->v.health <= 0) {
        Host_PrintToClient("Can't suicide -- already dead!\n");
        return;
    }
    // Game code reads the time and the acting entity from these globals, so both must be set
    // before the call.
    pr_global_struct->time = float(sv.time);
    pr_global_struct->self = EDICT_TO_PROG(c->edict);
    PR_ExecuteProgram(pr_global_struct->client_kill_function);
}

void Host_Pause_f()
{
    if (!FromClient()) {
        // The local pause uses bit 2 and the server's uses bit 1, so the two can be switched
        // independently.
        cl.paused ^= 2;
        Cmd_ForwardToServer();
        return;
    }
    ClientSlot* c = Sender();
    if (!c)
        return;
    if (!Cvar_VariableValue("pausable")) {
        Host_PrintToClient("Pause not allowed.\n");
        return;
    }
    sv.paused ^= 1;
    Host_PrintToAllClients(sv.paused ? "%s paused the game\n" : "%s unpaused the game\n", c->name);
    SmallMessage m;
    Msg_WriteByte(&m.sb, svc_setpause);
    // Sends the new state instead of a request to toggle, so a client cannot end up out of step.
    Msg_WriteByte(&m.sb, sv.paused);
    BroadcastReliable(m.sb);
}

// ---- sign-on ----

void Host_PreSpawn_f()
{
    if (!FromClient()) {
        Con_Printf("prespawn is not valid from the console\n");
        return;
    }
    ClientSlot* c = Sender();
    if (!c)
        return;
    if (c->spawned) {
        Con_Printf("prespawn not valid -- already spawned\n");
        return;
    }
    // The sign-on buffer may hold more than a reliable message: such a client cannot be
    // served, and the overflow drops it at its next send.
    if (sv.signon.curSize + 2 > c->message.maxSize - c->message.curSize) {
        c->message.overflowed = 1;
        c->sendsignon = true;
        return;
    }
    // The size check above counted the 2 bytes that follow this block. Sign-on stage 2 tells the
    // client that the level data is complete.
    SZ_Write(&c->message, sv.signon.data, sv.signon.curSize);
    Msg_WriteByte(&c->message, svc_signonnum);
    Msg_WriteByte(&c->message, 2);
    c->sendsignon = true;
}

void Host_Spawn_f()
{
    if (!FromClient()) {
        Con_Printf("spawn is not valid from the console\n");
        return;
    }
    ClientSlot* c = Sender();
    if (!c)
        return;
    if (c->spawned) {
        Con_Printf("Spawn not valid -- already spawned\n");
        return;
    }

    Edict* ent = c->edict;
    // In a loaded game the entity already holds the saved player, so it is not cleared and the
    // game's connect functions do not run.
    if (sv.loadgame) {
        sv.paused = false;
    } else {
        ED_ClearEdict(ent);
        ent->v.colormap = float(NUM_FOR_EDICT(ent));
        ent->v.team = float((c->colors & 15) + 1);
        ent->v.net_name = PR_SetString(c->name);
        // The spawn parameters lie one after another in the globals, so they are filled as an
        // array from parm1 on. They must be in place before the connect function runs.
        float* parms = &pr_global_struct->parm1;
        for (int i = 0; i < NUM_SPAWN_PARMS; i++)
            parms[i] = c->spawn_parms[i];
        pr_global_struct->time = float(sv.time);
        pr_global_struct->self = EDICT_TO_PROG(ent);
        PR_ExecuteProgram(pr_global_struct->client_connect_function);
        // Announces only players who connected during this map: 40 seconds ago on a map 300
        // seconds old prints, 900 seconds ago on one 5 seconds old came over from the last map and
        // does not.
        if (c->netconnection && Sys_Seconds() - c->netconnection->connectTime <= sv.time)
            Sys_DedicatedPrint("%s entered the game\n", c->name);
        PR_ExecuteProgram(pr_global_struct->put_client_in_server_function);
    }

    SizeBuffer* msg = &c->message;
    // Whatever was still queued is dropped, because the full state written below replaces it.
    SZ_Clear(msg);
    Msg_WriteByte(msg, svc_time);
    Msg_WriteFloat(msg, float(sv.time));
    // Empty slots are sent too, so that names left from an earlier game are overwritten on the
    // client.
    for (int i = 0; i < svs.maxclients; i++) {
        const ClientSlot* other = &svs.clients[i];
        Msg_WriteByte(msg, svc_updatename);
        Msg_WriteByte(msg, i);
        Msg_WriteString(msg, other->name);
        Msg_WriteByte(msg, svc_updatefrags);
        Msg_WriteByte(msg, i);
        Msg_WriteShort(msg, other->old_frags);
        Msg_WriteByte(msg, svc_updatecolors);
        Msg_WriteByte(msg, i);
        Msg_WriteByte(msg, other->colors);
    }
    for (int i = 0; i < SV_MAX_LIGHTSTYLES; i++) {
        Msg_WriteByte(msg, svc_lightstyle);
        Msg_WriteByte(msg, i);
        Msg_WriteString(msg, sv.lightstyles[i] ? sv.lightstyles[i] : "");
    }
    // The order must match the consecutive codes from STAT_TOTALSECRETS on, since the loop adds
    // its index to that code.
    const float stats[] = {pr_global_struct->total_secrets, pr_global_struct->total_monsters,
                           pr_global_struct->found_secrets, pr_global_struct->killed_monsters};
    for (int i = 0; i < 4; i++) {
        Msg_WriteByte(msg, svc_updatestat);
        Msg_WriteByte(msg, STAT_TOTALSECRETS + i);
        Msg_WriteLong(msg, IntOf(stats[i]));
    }
    Msg_WriteByte(msg, svc_setangle);
    Msg_WriteAngle(msg, ent->v.angles[0]);
    Msg_WriteAngle(msg, ent->v.angles[1]);
    // The roll is sent as zero, so that the player does not start with a tilted view.
    Msg_WriteAngle(msg, 0);
    SV_WriteClientData(ent, msg);
    Msg_WriteByte(msg, svc_signonnum);
    Msg_WriteByte(msg, 3);
    c->sendsignon = true;
    // Server time starts over with a new map; a value kept from a longer one would lie in the
    // future and mute the player.
    c->flood_time = 0;
}

void Host_Begin_f()
{
    if (!FromClient()) {
        Con_Printf("begin is not valid from the console\n");
        return;
    }
    // From here on the chat loops include this player. This is the last step, after prespawn
    // (stage 2) and spawn (stage 3).
    if (ClientSlot* c = Sender())
        c->spawned = true;
}

// ---- administration ----

void Host_Kick_f()
{
    // Stays null for the local console, which needs no rights check and is named "Console" or by
    // the player's name below.
    ClientSlot* sender = nullptr;
    if (!FromClient()) {
        if (!sv.active) {
            Cmd_ForwardToServer();
            return;
        }
    } else {
        sender = Sender();
        if (!sender)
            return;
        // Removing other players is the administrator's.
        if (!SenderPrivileged(sender)) {
            if (!Deathmatch())
                Host_PrintToClient("Only the server's administrator can kick players\n");
            return;
        }
    }

    bool byNumber = Cmd_Argc() > 2 && !strcmp(Cmd_Argv(1), "#");
    ClientSlot* victim = nullptr;
    if (byNumber) {
        // "kick # 3" means slot index 2. The test is written as a negated range so that a value
        // that is not a number fails it too, and it comes before the conversion to int.
        double n = atof(Cmd_Argv(2)) - 1;
        if (!(n >= 0 && n < svs.maxclients) || !svs.clients[int(n)].active)
            return;
        victim = &svs.clients[int(n)];
    } else {
        for (int i = 0; i < svs.maxclients && !victim; i++)
            if (svs.clients[i].active && !COM_CompareNoCase(svs.clients[i].name, Cmd_Argv(1)))
                victim = &svs.clients[i];
    }
    // Players cannot kick themselves; for the console the sender is null and never equals a
    // victim.
    if (!victim || victim == sender)
        return;

    const char* who = sender ? sender->name : (cls.state == ca_dedicated ? "Console" : cl_name.string);
    char kicker[32];
    COM_CopyBounded(kicker, who, sizeof kicker);

    // The reason: the rest of the line after the name, or after "#" and the number.
    char reason[CMD_LINE_SIZE] = "";
    if (Cmd_Argc() > 2) {
        // For "kick # 3 too loud" the first parse passes "#", the second passes 3, and the loop
        // skips the blank, leaving "too loud". By name one parse is enough.
        const char* p = COM_Parse(Cmd_Args());
        if (byNumber)
            p = COM_Parse(p);
        // Read as signed, characters from 128 up are negative and are skipped like blanks at the
        // start of the reason.
        while (p && *p && static_cast<signed char>(*p) <= ' ')
            p++;
        if (p)
            COM_CopyBounded(reason, p, sizeof reason);
    }

    ClientSlot* save = host_client;
    // Both the message and the drop act on host_client. The message goes first, while the victim
    // still has a connection.
    host_client = victim;
    if (reason[0])
        Host_PrintToClient("Kicked by %s: %s\n", kicker, reason);
    else
        Host_PrintToClient("Kicked by %s\n", kicker);
    Host_DropClient(false);
    host_client = save;
}

void Host_Ping_f()
{
    if (!FromClient()) {
        if (Cmd_Argc() == 2) {
            if (cls.state != ca_connected)
                return;
            // "ping +50" is a local setting and never reaches the server: it stores 50 in ks_lag.
            if (Cmd_Argv(1)[0] == '+') {
                Cvar_Set("ks_lag", Cmd_Argv(1) + 1);
                return;
            }
        }
        cl.ping_requested = 1;
        Cmd_ForwardToServer();
        return;
    }
    if (!Sender())
        return;
    Host_PrintToClient("Client ping times:\n");
    for (int i = 0; i < svs.maxclients; i++) {
        const ClientSlot* c = &svs.clients[i];
        if (!c->active)
            continue;
        float total = 0;
        for (float t : c->ping_times)
            total += t;
        // The stored times are in seconds, so an average of 0.125 is printed as 125.
        total /= NUM_PING_TIMES;
        Host_PrintToClient("%4i %s\n", IntOf(total * 1000), c->name);
    }
}

// ---- give ----

void SetOptional(Edict* e, int offset, float value)
{
    // Not every game program declares these fields; where one is absent the value is simply not
    // stored.
    if (VmWord* w = ED_OptionalField(e, offset))
        w->f = value;
}

void Host_Give_f()
{
    if (!FromClient()) {
        Cmd_ForwardToServer();
        return;
    }
    ClientSlot* c = Sender();
    if (!c || Deathmatch())
        return;
    Edict* e = c->edict;
    const char* t = Cmd_Argv(1);
    int v = atoi(Cmd_Argv(2));
    int items = IntOf(e->v.items);
    const OptionalFields& opt = pr_optionalFields;
    bool lowWeapon = e->v.weapon <= 64;  // up to the lightning gun: the standard ammunition

    switch (t[0]) {
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        // In the standard game digits from 2 up map to single bits: 7 gives 1 << 5 = 32, while 0
        // and 1 add nothing. The com_corvane game has its own bits for 0, 6 and 9, and tells "6a"
        // from "6".
        if (com_corvane && t[0] == '6')
            items |= t[1] == 'a' ? 0x10000 : 16;
        else if (com_corvane && t[0] == '9')
            items |= 0x800000;
        else if (com_corvane && t[0] == '0')
            items |= 128;
        else if (t[0] >= '2')
            items |= 1 << (t[0] - '2');
        e->v.items = float(items);
        break;
    case 's':
    case 'n':
    case 'r':
    case 'c': {
        float* count = t[0] == 's' ? &e->v.ammo_shells
                     : t[0] == 'n' ? &e->v.ammo_nails
                     : t[0] == 'r' ? &e->v.ammo_rockets
                                   : &e->v.ammo_cells;
        // This game keeps separate counts for each kind of ammunition. The count in use is changed
        // as well only when the weapon in hand fires the standard kind; for l, m and p below it is
        // the other way round.
        if (com_ostrel) {
            int field = t[0] == 's' ? opt.ammo_shells1
                      : t[0] == 'n' ? opt.ammo_nails1
                      : t[0] == 'r' ? opt.ammo_rockets1
                                    : opt.ammo_cells1;
            SetOptional(e, field, float(v));
            if (lowWeapon)
                *count = float(v);
        } else {
            *count = float(v);
        }
        break;
    }
    case 'l':
    case 'm':
    case 'p':
        if (com_ostrel) {
            int field = t[0] == 'l' ? opt.ammo_lava_nails : t[0] == 'm' ? opt.ammo_multi_rockets : opt.ammo_plasma;
            SetOptional(e, field, float(v));
            if (!lowWeapon) {
                float* count = t[0] == 'l' ? &e->v.ammo_nails : t[0] == 'm' ? &e->v.ammo_rockets : &e->v.ammo_cells;
                *count = float(v);
            }
        }
        break;
    case 'h':
        e->v.health = float(v);
        break;
    case 'a': {
        float type;
        int bit;
        // The amount picks the armour: 100 gives type 0.3, 150 gives 0.6 and 200 gives 0.8.
        // Amounts below 0 or above 200 change nothing.
        if (v >= 0 && v <= 100) {
            type = 0.3f;
            bit = 8192;
        } else if (v > 100 && v <= 150) {
            type = 0.6f;
            bit = 16384;
        } else if (v > 150 && v <= 200) {
            type = 0.8f;
            bit = 32768;
        } else {
            break;
        }
        e->v.armor_type = type;
        e->v.armor_value = float(v);
        // 0xE000 is the sum of 8192, 16384 and 32768, so the old armour bit is removed before the
        // new one is set and only one remains.
        e->v.items = float((items & ~0xE000) | bit);
        break;
    }
    default:
        break;
    }
}

// ---- demo loop ----

void Host_Startdemos_f()
{
    // The demo from the command line is played instead of the loop.
    if (host_demoOnCommandLine)
        return;
    // A dedicated server plays no demos, so the start-up script's startdemos line opens the first
    // map instead, unless one is running.
    if (cls.state == ca_dedicated) {
        if (!sv.active)
            Cbuf_AddText("map start\n");
        return;
    }
    int count = Cmd_Argc() - 1;
    if (count > MAX_DEMOS) {
        Con_Printf("Max %i demos in demoloop\n", MAX_DEMOS);
        count = MAX_DEMOS;
    }
    Con_DevPrintf("%i demo(s) in loop\n", count);
    // Entries past the given ones are emptied, so that no names from an earlier list stay in the
    // loop.
    for (int i = 0; i < MAX_DEMOS; i++) {
        if (i < count)
            COM_CopyBounded(cls.demos[i], Cmd_Argv(i + 1), sizeof cls.demos[i]);
        else
            cls.demos[i][0] = 0;
    }
    // demonum is -1 once a map, a connection or an error has ended the loop; then the list is
    // stored but not started.
    if (!sv.active && cls.demonum != -1 && !cls.demoplayback) {
        cls.demonum = 0;
        CL_NextDemo();
    } else {
        cls.demonum = -1;
    }
}

void Host_Demos_f()
{
    if (cls.state == ca_dedicated)
        return;
    if (cls.demonum == -1)
        cls.demonum = 1;
    CL_Disconnect_f();
    CL_NextDemo();
}

void Host_Stopdemo_f()
{
    if (cls.state == ca_dedicated || !cls.demoplayback)
        return;
    CL_StopPlayback();
    CL_Disconnect();
}

// ---- model viewing ----

Edict* FindViewthing()
{
    // Takes the first live entity of that class. The message below also covers the case of no
    // local server.
    if (sv.active) {
        for (int i = 0; i < pr_numEdicts; i++) {
            Edict* e = EDICT_NUM(i);
            if (!e->free && !strcmp(PR_GetString(e->v.class_name), "viewthing"))
                return e;
        }
    }
    Con_Printf("No viewthing on map\n");
    return nullptr;
}

// The client's model slot of the viewthing, or null when its index is out of the list.
Model** ViewthingModelSlot(const Edict* e)
{
    int index = IntOf(e->v.model_index);
    if (index < 0 || index >= MAX_CL_PRECACHE)
        return nullptr;
    return &cl.model_precache[index];
}

void Host_Viewmodel_f()
{
    Edict* e = FindViewthing();
    if (!e)
        return;
    Model* m = Mod_LoadByName(Cmd_Argv(1), false);
    if (!m) {
        Con_Printf("Can't load %s\n", Cmd_Argv(1));
        return;
    }
    // The model is swapped in the client's list, so anything else drawn with the same index
    // changes too.
    Model** slot = ViewthingModelSlot(e);
    if (!slot)
        return;
    // The new model may have fewer frames than the old one.
    e->v.frame = 0;
    *slot = m;
}

// The viewthing and its model, for the frame commands.
bool ViewthingModel(Edict** e, Model** m)
{
    *e = FindViewthing();
    if (!*e)
        return false;
    Model** slot = ViewthingModelSlot(*e);
    *m = slot ? *slot : nullptr;
    // Callers rely on at least one frame, because they clamp to numFrames - 1.
    return *m && (*m)->numFrames > 0;
}

void PrintFrameName(Model* m, int frame)
{
    if (m->type != mod_alias || frame < 0 || frame >= m->numFrames)
        return;
    const char* name = nullptr;
    // The software renderer stores alias models in a different layout, so the names are read
    // through its own header.
    if (Variant_IsSoft()) {
        if (SoftAliasHeader* h = Mod_SoftExtradata(m))
            name = SoftAlias_Frames(h)[frame].name;
    } else if (AliasModelHeader* h = Mod_Extradata(m)) {
        name = AliasModel_Frames(h)[frame].name;
    }
    // The precision stops the print at the field's size, even if the name fills it without a
    // terminator.
    if (name)
        Con_Printf("frame %i: %.*s\n", frame, int(TEXTURE_NAME_BYTES), name);
}

void SetViewFrame(int frame, bool print)
{
    Edict* e;
    Model* m;
    if (!ViewthingModel(&e, &m))
        return;
    // With 10 frames, 12 becomes 9 and -1 becomes 0, so viewnext and viewprev stop at the ends and
    // do not wrap around.
    if (frame >= m->numFrames)
        frame = m->numFrames - 1;
    if (frame < 0)
        frame = 0;
    e->v.frame = float(frame);
    if (print)
        PrintFrameName(m, frame);
}

void Host_Viewframe_f() { SetViewFrame(atoi(Cmd_Argv(1)), false); }

void Host_Viewnext_f()
{
    Edict* e;
    Model* m;
    if (ViewthingModel(&e, &m))
        SetViewFrame(IntOf(e->v.frame) + 1, true);
}

void Host_Viewprev_f()
{
    Edict* e;
    Model* m;
    if (ViewthingModel(&e, &m))
        SetViewFrame(IntOf(e->v.frame) - 1, true);
}

// ---- developer ----

void Host_DvcExec_f()
{
    if (!FromClient()) {
        Cmd_ForwardToServer();
        return;
    }
    ClientSlot* c = Sender();
    if (!c || !developer.value)
        return;
    // Running any game function by name is the administrator's.
    if (!SenderPrivileged(c)) {
        Host_PrintToClient("Only the server's administrator can run game functions\n");
        return;
    }
    ProgsFunction* f = ED_FindFunction(Cmd_Argv(1));
    if (!f) {
        Con_Printf("bad function\n");
        return;
    }
    pr_global_struct->self = EDICT_TO_PROG(c->edict);
    // Functions are called by number, which is the entry's position in the table.
    PR_ExecuteProgram(VmFunction(f - pr_functions));
}

// ---- identify ----

constexpr char kDigitLetters[] = "olzeasbt89";

// Reduces look-alike characters to one form: brackets of any kind become [ or ], digits become the
// letters they resemble (4 to a, 3 to e), capitals become small and the rest a dot. So "M4x" and
// "max" both give "max". Codes 18 to 27 are treated as a second set of digits.
constexpr char FoldOf(int c)
{
    if (c == 16 || c == '(' || c == '<' || c == '[' || c == '{')
        return '[';
    if (c == 17 || c == ')' || c == '>' || c == ']' || c == '}')
        return ']';
    if (c >= 18 && c <= 27)
        return kDigitLetters[c - 18];
    if (c >= '0' && c <= '9')
        return kDigitLetters[c - '0'];
    if (c == '@')
        return 'a';
    if (c >= 'A' && c <= 'Z')
        return char(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z')
        return char(c);
    return '.';
}

// Filled at compile time from FoldOf, one entry for each 7-bit code.
struct FoldTable {
    char map[128];
    constexpr FoldTable() : map()
    {
        for (int i = 0; i < 128; i++)
            map[i] = FoldOf(i);
    }
};
constexpr FoldTable kFold;

void Host_Identify_f()
{
    if (!IPLog_Enabled()) {
        IPLog_PrintUnavailable();
        return;
    }
    if (Cmd_Argc() < 2) {
        Con_Printf("usage: identify <player number or name>\n");
        return;
    }
    const char* who = Cmd_Argv(1);
    int32_t address;
    // The argument is tried as an address first, then as a number, then as a name.
    if (IPLog_ParseAddress(who, &address)) {
        Con_Printf("known aliases for %d.%d.%d:\n", (address >> 16) & 255, (address >> 8) & 255, address & 255);
        IPLog_PrintMatches(address);
        return;
    }

    // A number names a slot (numbers past the slots name nobody); anything else is a name.
    long long number = strtoll(who, nullptr, 10);
    int slot = -1;
    // "3" gives index 2. "0" and text without a leading number read as 0 and leave -1, the search
    // by name; numbers out of range get an index that fails the checks below.
    if (number)
        slot = number >= 1 && number <= MAX_SCOREBOARD ? int(number) - 1 : MAX_SCOREBOARD;
    const char* name = nullptr;
    // A running local server has the addresses in its slots; otherwise the client's scoreboard is
    // all there is.
    if (sv.active) {
        if (slot == -1)
            for (int i = 0; i < svs.maxclients && slot == -1; i++)
                if (svs.clients[i].active && Host_IdentifyMatch(svs.clients[i].name, who))
                    slot = i;
        if (slot < 0 || slot >= svs.maxclients || !svs.clients[slot].active) {
            Con_Printf("No such player\n");
            return;
        }
        const ClientSlot* p = &svs.clients[slot];
        name = p->name;
        if (!p->netconnection || !IPLog_ParseAddress(p->netconnection->address, &address)) {
            Con_Printf("Could not determine IP information for %s\n", name);
            return;
        }
    } else {
        // Without a scoreboard the count is 0, so each lookup ends in "No such player".
        int count = cl.scores ? cl.maxclients : 0;
        if (slot == -1)
            for (int i = 0; i < count && slot == -1; i++)
                if (cl.scores[i].name[0] && Host_IdentifyMatch(cl.scores[i].name, who))
                    slot = i;
        if (slot < 0 || slot >= count || !cl.scores[slot].name[0]) {
            Con_Printf("No such player\n");
            return;
        }
        name = cl.scores[slot].name;
        address = cl.scores[slot].address;
        // Zero stands for an address not yet learned; a status reply can supply it.
        if (!address) {
            Con_Printf("No IP information for %.15s\nUse 'status'\n", name);
            return;
        }
    }
    Con_Printf("known aliases for %.15s:\n", name);
    IPLog_PrintMatches(address);
}

// ---- random messages ----

struct RandomMessages {
    char lines[HOST_RANDOM_LINES][HOST_RANDOM_LINE_SIZE];
    int count;
    // The shuffled line numbers; only the first count entries are in play. One byte each limits
    // the set to 256 lines.
    uint8_t order[HOST_RANDOM_LINES];
    int position;  // next entry of order; 0 starts a new cycle
};
RandomMessages randomMessages[HOST_RANDOM_FILES];

// A command handler takes no arguments, so the number of the set is built into the function,
// giving one instance for each file.
template <int N>
void Host_SayRand_f()
{
    RandomMessages& r = randomMessages[N];
    if (cls.state != ca_connected || !r.count)
        return;
    // A new cycle shuffles the order: with 3 lines, place 0 swaps with one of 0-2 and place 1 with
    // one of 1-2. Each line is thus said once before any comes again, though the last of one cycle
    // may open the next.
    if (r.position == 0)
        for (int i = 0; i < r.count - 1; i++) {
            int j = i + ks_rand() % (r.count - i);
            uint8_t swap = r.order[i];
            r.order[i] = r.order[j];
            r.order[j] = swap;
        }
    // The extra 8 bytes leave room for "say " in front of the longest line.
    char text[HOST_RANDOM_LINE_SIZE + 8];
    snprintf(text, sizeof text, "say %s", r.lines[r.order[r.position]]);
    Msg_WriteByte(&cls.message, clc_stringcmd);
    Msg_WriteString(&cls.message, text);
    r.position = (r.position + 1) % r.count;
}

// The two tables run in parallel: entry n of the names belongs to entry n of the handlers.
constexpr CommandHandler kSayRand[HOST_RANDOM_FILES] = {
    Host_SayRand_f<0>, Host_SayRand_f<1>, Host_SayRand_f<2>, Host_SayRand_f<3>, Host_SayRand_f<4>,
    Host_SayRand_f<5>, Host_SayRand_f<6>, Host_SayRand_f<7>, Host_SayRand_f<8>, Host_SayRand_f<9>,
};
constexpr const char* kSayRandNames[HOST_RANDOM_FILES] = {
    "say_rand0", "say_rand1", "say_rand2", "say_rand3", "say_rand4",
    "say_rand5", "say_rand6", "say_rand7", "say_rand8", "say_rand9",
};

}  // namespace

// Dropping the high bit makes coloured letters match plain ones: 193 becomes 65, "A", which folds
// to "a". It also keeps the index inside the table.
char Host_IdentifyFold(int c) { return kFold.map[c & 127]; }

// True when the folded pattern occurs anywhere in the folded name: "AST" finds "M4ster". Both are
// compared on their first 63 characters only.
bool Host_IdentifyMatch(const char* name, const char* pattern)
{
    char a[64], b[64];
    size_t i = 0;
    for (; name[i] && i < sizeof a - 1; i++)
        a[i] = Host_IdentifyFold(static_cast<unsigned char>(name[i]));
    a[i] = 0;
    for (i = 0; pattern[i] && i < sizeof b - 1; i++)
        b[i] = Host_IdentifyFold(static_cast<unsigned char>(pattern[i]));
    b[i] = 0;
    return strstr(a, b) != nullptr;
}

int Host_LoadRandomMessages(int n, const char* path)
{
    if (n < 0 || n >= HOST_RANDOM_FILES)
        return -1;
    RandomMessages& r = randomMessages[n];
    // Cleared before the file is opened, so a failed load leaves the set empty instead of keeping
    // old lines.
    r = RandomMessages{};
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    // An int, not a char, so that the end of the file differs from the byte 255.
    int c = 0;
    while (r.count < HOST_RANDOM_LINES && c != EOF) {
        // A line longer than a message keeps its start; the rest is skipped.
        char* line = r.lines[r.count];
        int len = 0;
        while ((c = fgetc(f)) != EOF && c != '\n')
            if (len < HOST_RANDOM_LINE_SIZE - 1)
                line[len++] = char(c);
        // Drops the carriage return of files written with two-character line ends.
        while (len > 0 && line[len - 1] == '\r')
            len--;
        line[len] = 0;
        // A blank line does not advance the count, so the next line is read into the same place.
        if (len)
            r.count++;
    }
    fclose(f);
    for (int i = 0; i < HOST_RANDOM_LINES; i++)
        r.order[i] = uint8_t(i);
    return r.count;
}

int Host_RandomMessageCount(int n) { return n >= 0 && n < HOST_RANDOM_FILES ? randomMessages[n].count : 0; }

const char* Host_RandomMessage(int n, int line)
{
    // A bad set number counts as having no lines, so this one test covers both arguments, and
    // callers get an empty string, not null.
    if (line < 0 || line >= Host_RandomMessageCount(n))
        return "";
    return randomMessages[n].lines[line];
}

void Host_MapName_f()
{
    const char* model = nullptr;
    if (sv.active)
        model = sv.modelname;
    else if (cls.state == ca_connected && cl.worldmodel)
        model = cl.worldmodel->name;
    // World models are named like "maps/e1m1.bsp": the first 5 characters are the folder, and
    // dropping them and the extension leaves e1m1. The length is tested first so that model + 5
    // stays inside the string.
    if (!model || strlen(model) < 5) {
        Con_Printf("no map loaded\n");
        return;
    }
    char name[64];
    COM_StripExtension(model + 5, name, sizeof name);
    Con_Printf("\"mapname\" is \"%s\"\n", name);
}

void Host_InitCommands()
{
    for (int n = 0; n < HOST_RANDOM_FILES; n++) {
        char path[MAX_OSPATH];
        // A say_rand command exists only when its file could be opened; one that is present but
        // empty still gets its command, which then does nothing.
        if (COM_FormatLimited(path, sizeof path, "%s/msgrand%d.txt", com_gamedir, n) >= 0 &&
            Host_LoadRandomMessages(n, path) >= 0)
            Cmd_AddCommand(kSayRandNames[n], kSayRand[n]);
    }

    Cmd_AddCommand("status", Host_Status_f);
    Cmd_AddCommand("gamedir", Host_GameDir_f);
    Cmd_AddCommand("cheatfree", Host_CheatFree_f);
    Cmd_AddCommand("quit", Host_Quit_f);
    Cmd_AddCommand("god", Host_God_f);
    Cmd_AddCommand("notarget", Host_Notarget_f);
    Cmd_AddCommand("fly", Host_Fly_f);
    Cmd_AddCommand("map", Host_Map_f);
    Cmd_AddCommand("restart", Host_Restart_f);
    Cmd_AddCommand("changelevel", Host_Changelevel_f);
    Cmd_AddCommand("connect", Host_Connect_f);
    Cmd_AddCommand("reconnect", Host_Reconnect_f);
    Cmd_AddCommand("name", Host_Name_f);
    Cmd_AddCommand("noclip", Host_Noclip_f);
    Cmd_AddCommand("version", Host_Version_f);
    Cmd_AddCommand("say", Host_Say_f);
    Cmd_AddCommand("say_team", Host_SayTeam_f);
    Cmd_AddCommand("tell", Host_Tell_f);
    Cmd_AddCommand("color", Host_Color_f);
    Cmd_AddCommand("kill", Host_Kill_f);
    Cmd_AddCommand("pause", Host_Pause_f);
    Cmd_AddCommand("spawn", Host_Spawn_f);
    Cmd_AddCommand("begin", Host_Begin_f);
    Cmd_AddCommand("prespawn", Host_PreSpawn_f);
    Cmd_AddCommand("kick", Host_Kick_f);
    Cmd_AddCommand("ping", Host_Ping_f);
    Cmd_AddCommand("load", Host_Loadgame_f);
    Cmd_AddCommand("save", Host_Savegame_f);
    Cmd_AddCommand("give", Host_Give_f);
    Cmd_AddCommand("startdemos", Host_Startdemos_f);
    Cmd_AddCommand("demos", Host_Demos_f);
    Cmd_AddCommand("stopdemo", Host_Stopdemo_f);
    Cmd_AddCommand("viewmodel", Host_Viewmodel_f);
    Cmd_AddCommand("viewframe", Host_Viewframe_f);
    Cmd_AddCommand("viewnext", Host_Viewnext_f);
    Cmd_AddCommand("viewprev", Host_Viewprev_f);
    Cmd_AddCommand("mcache", Mod_ListCached_f);
    Cmd_AddCommand("dvcexec", Host_DvcExec_f);
    Cmd_AddCommand("identify", Host_Identify_f);
    Cmd_AddCommand("ipdump", IPLog_Dump_f);
    Cmd_AddCommand("ipmerge", IPLog_Merge_f);
    // The command module sits below the host and cannot reach the map names.
    Cmd_AddCommand("mapname", Host_MapName_f);

    Cvar_RegisterVariable(&cl_confirmquit, nullptr);
}
