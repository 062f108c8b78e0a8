// The client's connection: state, connecting and disconnecting, the sign-on replies, the
// per-frame reading and writing, the start-up demo loop and the client's variables.
#include "client/client.h"

#include "client/audio/cd_audio.h"
#include "client/cl_ents.h"
#include "client/cl_tent.h"
#include "client/cl_demo.h"
#include "client/cl_input.h"
#include "client/loc.h"
#include "client/audio/snd_dma.h"
#include "client/input/in_win.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/variant.h"
#include "model/model.h"
#include "server/net/net.h"
#include "server/sv/server.h"
#include "server/sv/world.h"
#include "client/screen_layer.h"

#include <cstring>
#include <initializer_list>

// Runs the client from connecting through sign-on to the frame loop. CL_EstablishConnection opens
// the connection, CL_SignonReply answers each sign-on stage, and from stage 4 CL_WriteToServer
// builds moves. CL_ReadFromServer advances the clocks, parses what has arrived and then relinks
// the entities for drawing. Outgoing commands collect in cls.message and leave through
// CL_WriteToServer, or early with a keepalive or a disconnect. cls outlives a level, while cl is
// replaced by CL_ClearState. Other modules are reached through hooks, mostly installed by
// CL_InstallCoreHooks.
ClientStatic cls{ca_disconnected};
// State of the current level. CL_ClearState replaces it as a whole, so anything that must survive
// a level change belongs in cls.
ClientState cl;

ClientEntity cl_entities[MAX_CL_ENTITIES];
ClientEntity cl_static_entities[MAX_CL_STATIC_ENTITIES];
ClientEntity cl_temp_entities[MAX_CL_TEMP_ENTITIES];
DynamicLight cl_dlights[MAX_CL_DLIGHTS];
LightStyle cl_lightstyles[MAX_CL_LIGHTSTYLES];
Beam cl_beams[MAX_CL_BEAMS];
// A fixed pool that CL_ClearState chains into a free list through entnext, starting at
// cl.free_efrags.
EntityFragment cl_efrags[MAX_CL_EFRAGS];

double cl_angleturn_deadline;
bool cl_noclipAngles;
// Null until a colour map is supplied; CL_VideoColormap then hands out its own table.
const uint8_t* cl_videoColormap;
// Entries may be null, and the code here tests each one before calling it.
ClientHooks cl_hooks;

ConsoleVariable cl_name{"_cl_name", "player", 1};
// Two colours in one number: the low four bits hold one and the bits above them the other.
// CL_SignonReply splits them.
ConsoleVariable cl_color{"_cl_color", "0", 1};
ConsoleVariable cl_upspeed{"cl_upspeed", "200", 1};
ConsoleVariable cl_forwardspeed{"cl_forwardspeed", "400", 1};
ConsoleVariable cl_backspeed{"cl_backspeed", "400", 1};
ConsoleVariable cl_sidespeed{"cl_sidespeed", "350", 1};
ConsoleVariable cl_movespeedkey{"cl_movespeedkey", "2.0"};
ConsoleVariable cl_yawspeed{"cl_yawspeed", "140"};
ConsoleVariable cl_pitchspeed{"cl_pitchspeed", "150"};
ConsoleVariable cl_anglespeedkey{"cl_anglespeedkey", "1.5"};
ConsoleVariable cl_shownet{"cl_shownet", "0"};
ConsoleVariable cl_nolerp{"cl_nolerp", "0"};
ConsoleVariable lookspring{"lookspring", "0", 1};
ConsoleVariable lookstrafe{"lookstrafe", "0", 1};
ConsoleVariable sensitivity{"sensitivity", "3", 1};
ConsoleVariable freelook{"freelook", "1", 1};
ConsoleVariable m_pitch{"m_pitch", "0.022", 1};
ConsoleVariable m_yaw{"m_yaw", "0.022", 1};
ConsoleVariable m_forward{"m_forward", "1", 1};
ConsoleVariable m_side{"m_side", "0.8", 1};
ConsoleVariable cl_gameplayhack_monster_lerp{"cl_gameplayhack_monster_lerp", "1"};
ConsoleVariable cl_demorewind{"cl_demorewind", "0"};
ConsoleVariable cl_demospeed{"cl_demospeed", "1"};
ConsoleVariable cl_bobbing{"cl_bobbing", "0"};
ConsoleVariable ks_moveup{"ks_moveup", "0", 1};
ConsoleVariable ks_smoothcam{"ks_smoothcam", "1", 1};
ConsoleVariable cl_mapname{"cl_mapname", ""};
ConsoleVariable cl_web_download{"cl_web_download", "1", 1};
// Empty: no map is fetched from anywhere until the user names a server.
ConsoleVariable cl_web_download_url{"cl_web_download_url", "", 1};

namespace {

// The say macros' texts (read by the command module).
ConsoleVariable ks_needrl{"ks_needrl", "I need RL", 1};
ConsoleVariable ks_haverl{"ks_haverl", "I have RL", 1};
ConsoleVariable ks_needrox{"ks_needrox", "I need rockets", 1};
ConsoleVariable ks_quad{"ks_quad", "quad", 1};
ConsoleVariable ks_pent{"ks_pent", "pent", 1};
ConsoleVariable ks_ring{"ks_ring", "eyes", 1};
ConsoleVariable ks_weapons{"ks_weapons", "SSG:NG:SNG:GL:RL:LG", 1};
ConsoleVariable ks_noweapons{"ks_noweapons", "no weapons", 1};

// Zero means nothing has been saved, here and in savedSensitivity.
float savedFov;
float savedSensitivity;
double lastKeepalive;

bool LocalServerActive() { return sv.active; }

void HideLoadingPlaque()
{
    if (ks_screen.SCR_HideLoadingPlaque)
        ks_screen.SCR_HideLoadingPlaque();
}

// Does nothing unless a server runs in this process and the hook is set, so it can be called on
// any path.
void ShutdownLocalServer()
{
    if (sv.active && cl_hooks.shutdownServer)
        cl_hooks.shutdownServer(false);
}

// Only appends to cls.message; the text leaves with a later CL_WriteToServer. Nothing is escaped
// here, so callers must clean what they insert.
void WriteStringCommand(const char* text)
{
    Msg_WriteByte(&cls.message, clc_stringcmd);
    Msg_WriteString(&cls.message, text);
}

// Kept in step for the outside module, which reads it on cheat-free connections.
void AdvanceAntiCheatStream()
{
    if (cls.netcon)
        cls.netcon->antiCheatState++;
}

}  // namespace

// The fallback maps each entry to its own column: index 255 gives 255 and 256 starts again at 0,
// so colours come out unchanged in every row. It is built on the first call and is static, so the
// pointer stays valid.
const uint8_t* CL_VideoColormap()
{
    if (cl_videoColormap)
        return cl_videoColormap;
    static uint8_t identity[COLORMAP_BYTES];
    static bool built;
    if (!built) {
        for (int i = 0; i < COLORMAP_BYTES; i++)
            identity[i] = uint8_t(i & 255);
        built = true;
    }
    return identity;
}

bool CL_CheatFree() { return false; }

// Removes the characters that could end a quoted argument or start another command: a";b becomes
// ab. At most size - 1 characters are kept, so a buffer of 64 holds 63 and the terminator. With
// size 0 nothing is written.
void CL_StripCommandText(char* dest, const char* src, size_t size)
{
    size_t n = 0;
    for (; *src && n + 1 < size; src++)
        if (*src != '"' && *src != ';' && *src != '\n' && *src != '\r')
            dest[n++] = *src;
    if (size)
        dest[n] = 0;
}

// Brings the client back to an empty level. Level memory is released only when no local server is
// active in this process.
void CL_ClearState()
{
    if (!LocalServerActive() && cl_hooks.clearLevelMemory)
        cl_hooks.clearLevelMemory();

    // Must come before the free list is set up below, because it also overwrites cl.free_efrags.
    // Clearing cls.message drops commands queued for the previous level.
    cl = ClientState{};
    SZ_Clear(&cls.message);

    memset(cl_efrags, 0, sizeof cl_efrags);
    memset(cl_entities, 0, sizeof cl_entities);
    memset(cl_dlights, 0, sizeof cl_dlights);
    memset(cl_lightstyles, 0, sizeof cl_lightstyles);
    memset(cl_temp_entities, 0, sizeof cl_temp_entities);
    memset(cl_beams, 0, sizeof cl_beams);

    cl.free_efrags = cl_efrags;
    // Stops one short because each entry links to the next; the last one is ended separately.
    for (int i = 0; i < MAX_CL_EFRAGS - 1; i++)
        cl_efrags[i].entnext = &cl_efrags[i + 1];
    cl_efrags[MAX_CL_EFRAGS - 1].entnext = nullptr;
}

// May be called in any state: without a connection or demo it only stops the sound and resets the
// flags. While a map download runs it merely asks for an abort and returns with the connection
// still open, so callers can't assume it is closed.
void CL_Disconnect()
{
    S_StopAllSounds(true);
    CDAudio_Stop();

    // The download's own frames still run; it ends first, then the caller disconnects.
    if (cls.webdl_running) {
        cls.webdl_abort = 1;
        return;
    }

    if (cls.demoplayback) {
        CL_StopPlayback();
    } else if (cls.state == ca_connected) {
        CL_StopRecording();
        Con_DevPrintf("Sending clc_disconnect\n");
        // Cleared first so that the goodbye travels without older commands, and again after
        // sending so that nothing is left for the next connection.
        SZ_Clear(&cls.message);
        Msg_WriteByte(&cls.message, clc_disconnect);
        // Sent unreliably because the connection is closed straight away and couldn't wait for an
        // acknowledgement.
        NET_SendUnreliableMessage(cls.netcon, &cls.message);
        SZ_Clear(&cls.message);
        NET_Close(cls.netcon);
        cls.netcon = nullptr;
        // Set before the local server is shut down, so code run by that hook already finds the
        // client disconnected.
        cls.state = ca_disconnected;
        ShutdownLocalServer();
    }

    cls.demoplayback = cls.timedemo = 0;
    cls.signon = 0;
    HideLoadingPlaque();
}

// CL_Disconnect stops the local server only if the client was connected to it. The command also
// stops one that runs without this client, but not while a download still has to end.
void CL_Disconnect_f()
{
    if (cls.webdl_running) {
        cls.webdl_abort = 1;
        return;
    }
    CL_Disconnect();
    ShutdownLocalServer();
}

// Leaves the client connected at sign-on stage 0; the server's messages drive the stages from
// there. It does nothing on a dedicated server or during demo playback.
void CL_EstablishConnection(const char* host)
{
    if (cls.state == ca_dedicated || cls.demoplayback)
        return;
    // A connect run by a download's nested frame would replace the connection under it.
    if (cls.webdl_running) {
        cls.webdl_abort = 1;
        return;
    }

    CL_Disconnect();

    cls.netcon = NET_Connect(host);
    if (!cls.netcon) {
        Con_Printf("\nsyntax: connect server:port (port is optional)\n");
        if (net_hostport != DEFAULT_NET_HOSTPORT)
            Con_Printf("\nTry using port 26000\n");
        // The lines below use cls.netcon without a test, so they rely on Host_Error not returning.
        Host_Error("connect failed");
    }
    Con_DevPrintf("CL_EstablishConnection: connected to %s\n", host);
    if (cls.netcon->clientKind == CLIENT_KIND_KESTRANE) {
        if (CL_CheatFree())
            Con_Printf("%c%cConnected to Cheat-Free server%c\n", 1, 29, 31);
        else
            Con_Printf("%c%cConnected to Kestrane server%c\n", 1, 29, 31);
    }

    // Ends the demo loop: CL_NextDemo returns at once on -1.
    cls.demonum = -1;
    cls.state = ca_connected;
    cls.signon = 0;
    // CL_WriteToServer sends nothing while the buffer is empty, so this gives the first frame
    // something to send.
    Msg_WriteByte(&cls.message, clc_nop);
}

// Answers the stage held in cls.signon. Replies are only queued in cls.message, and stage 4 needs
// none: it takes the loading plaque down, and moves start to flow.
void CL_SignonReply()
{
    Con_DevPrintf("CL_SignonReply: %i\n", cls.signon);

    switch (cls.signon) {
    case 1:
        WriteStringCommand("prespawn");
        AdvanceAntiCheatStream();
        break;
    case 2: {
        // The name ends up inside quotes: a quote or line end in it would end the command.
        char name[64];
        CL_StripCommandText(name, cl_name.string, sizeof name);
        char text[2200];
        snprintf(text, sizeof text, "name \"%s\"\n", name);
        WriteStringCommand(text);
        // A value of 79 is 4 * 16 + 15 and goes out as "color 4 15".
        int color = COM_FloatToInt(cl_color.value);
        snprintf(text, sizeof text, "color %i %i\n", color >> 4, color & 15);
        WriteStringCommand(text);
        snprintf(text, sizeof text, "spawn %s", cls.spawnparms);
        WriteStringCommand(text);
        // A cheat-free connection would append the outside module's integrity data here.
        break;
    }
    case 3:
        WriteStringCommand("begin");
        Cache_Report();
        AdvanceAntiCheatStream();
        break;
    case 4:
        HideLoadingPlaque();
        break;
    }
}

// Queues the next demo of the list and steps on. The list ends at its first empty name or at
// MAX_DEMOS: with three names, index 3 is empty and play returns to index 0.
void CL_NextDemo()
{
    if (cls.demonum == -1)
        return;

    if (ks_screen.SCR_ShowLoadingPlaque)
        ks_screen.SCR_ShowLoadingPlaque();

    if (cls.demonum < 0 || cls.demonum >= MAX_DEMOS || !cls.demos[cls.demonum][0]) {
        cls.demonum = 0;
        // An empty first name means there is no list at all. The loop is then switched off with
        // -1, or each later call would come back here.
        if (!cls.demos[0][0]) {
            bool fromCommandLine = cl_hooks.takeCommandLineDemo && cl_hooks.takeCommandLineDemo();
            if (!fromCommandLine)
                Con_DevPrintf("No demos listed with startdemos\n");
            // Also takes down the loading plaque shown above, which would otherwise stay up with
            // no demo to follow.
            CL_Disconnect();
            cls.demonum = -1;
            return;
        }
    }

    // The list can come from a server's startdemos: a name must not add commands.
    char name[MAX_DEMONAME];
    CL_StripCommandText(name, cls.demos[cls.demonum], sizeof name);
    char text[MAX_DEMONAME + 16];
    snprintf(text, sizeof text, "playdemo %s\n", name);
    Cbuf_InsertText(text);
    // Advanced before the demo has started, so one that fails to play isn't tried again on the
    // next call.
    cls.demonum++;
}

// Slots without a model are listed too, so the printed number is the entity's index.
void CL_PrintEntities_f()
{
    for (int i = 0; i < cl.num_entities; i++) {
        const ClientEntity* ent = &cl_entities[i];
        Con_Printf("%3i:", i);
        if (!ent->model) {
            Con_Printf("EMPTY\n");
            continue;
        }
        Con_Printf("%s:%2i  (%5.1f,%5.1f,%5.1f) [%5.1f %5.1f %5.1f]\n", ent->model->name, ent->frame,
                   ent->origin[0], ent->origin[1], ent->origin[2], ent->angles[0], ent->angles[1], ent->angles[2]);
    }
}

// Time moves first, then messages are parsed, then entities are placed, so the placement uses this
// frame's clock and newest updates. cl.oldtime keeps the previous cl.ctime.
void CL_ReadFromServer()
{
    double frametime = host_clock.frametime;
    cl.oldtime = cl.ctime;
    cl.time += frametime;
    // When rewinding, only cl.ctime runs backwards; cl.time goes on growing, so timers measured
    // against it still expire.
    if (cls.demoplayback && cl_demorewind.value)
        cl.ctime -= frametime;
    else
        cl.ctime += frametime;

    // A map download runs whole frames from inside the parser: the message being parsed
    // is still in use, so the nested frame reads nothing.
    if (!cls.webdl_running) {
        int ret;
        // Empties the queue of waiting messages. The state is tested after each one because
        // parsing may end the connection, and reading on would then use a closed one.
        do {
            ret = CL_GetMessage();
            if (ret == -1)
                Host_Error("CL_ReadFromServer: lost server connection");
            if (!ret)
                break;
            cl.last_received_message = float(host_clock.realtime);
            CL_ParseServerMessage();
        } while (cls.state == ca_connected);
    }

    if (cl_shownet.value)
        Con_Printf("\n");

    // The order matters: relinking fills the list of visible entities, and the temporary ones
    // follow behind them.
    CL_RelinkEntities();
    CL_UpdateTEnts();
}

// Sends two kinds of traffic: the move, unreliably and every frame once signed on, and the
// collected commands, reliably and only when the connection can take them.
void CL_WriteToServer()
{
    if (cls.state != ca_connected)
        return;

    if (cls.signon == 4) {
        MoveCommand cmd{};
        // The keys come first because CL_BaseMove resets the command; the other input devices then
        // work on that result.
        CL_BaseMove(&cmd);
        Input_Move(&cmd);
        CL_SendMoveMessage(&cmd);
        if (cls.state != ca_connected)
            return;  // the move found the connection lost
    }

    if (cls.demoplayback) {
        // There is no server to receive commands during playback, and without this they would pile
        // up in the buffer.
        SZ_Clear(&cls.message);
        return;
    }
    // Commands a server stuffed can fill the buffer; what overflowed is lost, not sent torn.
    if (cls.message.overflowed) {
        Con_DevPrintf("CL_WriteToServer: message overflowed\n");
        SZ_Clear(&cls.message);
        cls.message.overflowed = 0;
        return;
    }
    if (!cls.message.curSize)
        return;
    // The buffer is kept, so the commands go out in a later frame together with whatever is added
    // by then.
    if (!NET_CanSendMessage(cls.netcon)) {
        Con_DevPrintf("CL_WriteToServer: can't send\n");
        return;
    }
    if (NET_SendMessage(cls.netcon, &cls.message) == -1)
        Host_Error("CL_WriteToServer: lost server connection");
    SZ_Clear(&cls.message);
}

// For long work in the middle of parsing, when the normal frame isn't sending. It reads what has
// arrived, accepting nothing but a nop, and then sends a nop of its own. CL_GetMessage writes into
// net_message, so the message under the parser is saved and put back around it.
void CL_KeepaliveMessage()
{
    if (LocalServerActive() || cls.demoplayback)
        return;

    // The message being parsed (the server information) stays as it is.
    static uint8_t saved[NET_MAXMESSAGE];
    int savedSize = net_message.curSize;
    if (savedSize < 0 || savedSize > NET_MAXMESSAGE)
        savedSize = 0;
    memcpy(saved, net_message.data, size_t(savedSize));
    // The read position is saved along with the bytes, since Msg_BeginReading resets it and the
    // parser must resume where it stopped.
    MessageReadState savedRead = msg_read;

    int ret;
    do {
        ret = CL_GetMessage();
        switch (ret) {
        case 0:
            break;
        case 1:
            // The cases have no break after Host_Error and rely on it not returning.
            Host_Error("CL_KeepaliveMessage: received a message");
        case 2:
            Msg_BeginReading();
            if (Msg_ReadByte() != svc_nop)
                Host_Error("CL_KeepaliveMessage: datagram wasn't a nop");
            break;
        default:
            Host_Error("CL_KeepaliveMessage: CL_GetMessage failed");
        }
    } while (ret);

    memcpy(net_message.data, saved, size_t(savedSize));
    net_message.curSize = savedSize;
    msg_read = savedRead;

    double now = Sys_Seconds();
    // Incoming messages are drained on every call, but a nop goes out at most once in five
    // seconds.
    if (now - lastKeepalive < 5)
        return;
    lastKeepalive = now;

    Con_Printf("--> client to server keepalive\n");
    Msg_WriteByte(&cls.message, clc_nop);
    // Anything already queued in cls.message goes out together with the nop, and the buffer is
    // then emptied.
    NET_SendMessage(cls.netcon, &cls.message);
    SZ_Clear(&cls.message);
}

// There is one saved value, and a new save replaces it.
void CL_SaveFov_f() { savedFov = Cvar_VariableValue("fov"); }

void CL_SaveSensitivity_f() { savedSensitivity = sensitivity.value; }

void CL_RestoreFov_f()
{
    if (!savedFov) {
        Con_Printf("RestoreFOV: No saved FOV to restore\n");
        return;
    }
    Cvar_SetValue("fov", savedFov);
}

void CL_RestoreSensitivity_f()
{
    if (!savedSensitivity) {
        Con_Printf("RestoreSensitivity: No saved SENSITIVITY to restore\n");
        return;
    }
    Cvar_SetValue("sensitivity", savedSensitivity);
}

// Replaces fov only while it is exactly 90, so a value the player has chosen stays. With
// default_fov 110, a fov of 90 becomes 110 but a fov of 100 is left alone.
void CL_ApplyDefaultFov()
{
    ConsoleVariable* fov = Cvar_FindVar("fov");
    ConsoleVariable* def = Cvar_FindVar("default_fov");
    if (!fov || !def)
        return;
    if (fov->value == 90 && def->value && def->value != 90) {
        Cvar_Set("fov", def->string);
        Con_Printf("fov set to default_fov %s\n", def->string);
    }
}

// Zero means no default and passes. The limits 10 and 140 are themselves accepted; 5 or 150 is
// reset to 0.
void CL_CheckDefaultFov()
{
    ConsoleVariable* def = Cvar_FindVar("default_fov");
    if (!def || !def->value)
        return;
    if (def->value < 10 || def->value > 140) {
        Con_Printf("Default fov %s is out-of-range; set to 0\n", def->string);
        Cvar_Set("default_fov", "0");
    }
}

// Traces against the world model alone, so other entities don't stop the line. Without a world the
// zeroed result stands and the impact is the origin.
void CL_TraceLine(const Vec3 start, const Vec3 end, Vec3 impact)
{
    TraceResult trace{};
    if (cl.worldmodel) {
        const CollisionHull* hull = &cl.worldmodel->hulls[0];
        SV_RecursiveHullCheck(hull, hull->firstClipNode, 0, 1, start, end, &trace);
    }
    Vec_Copy(trace.endpos, impact);
}

void CL_Tracepos_f()
{
    Vec3 end, impact;
    // The line runs 8192 units from the eye along the view direction; a wall further away isn't
    // found.
    Vec_MulAdd(cl.vieworg, 8192, cl.vforward, end);
    CL_TraceLine(cl.vieworg, end, impact);
    // A miss leaves the impact at the origin, so the origin itself reads as a miss.
    if (impact[0] == 0 && impact[1] == 0 && impact[2] == 0)
        Con_Printf("Tracepos: trace didn't hit anything\n");
    else
        Con_Printf("Tracepos: (%i %i %i)\n", COM_FloatToInt(impact[0]), COM_FloatToInt(impact[1]),
                   COM_FloatToInt(impact[2]));
}

void CL_Viewpos_f()
{
    // This is the origin of the player's entity, not the eye position that tracepos starts from.
    const float* org = cl_entities[cl.viewentity].origin;
    Con_Printf("You are at xyz = %i %i %i   angles: %i %i %i\n", COM_FloatToInt(org[0]), COM_FloatToInt(org[1]),
               COM_FloatToInt(org[2]), COM_FloatToInt(cl.viewangles[0]), COM_FloatToInt(cl.viewangles[1]),
               COM_FloatToInt(cl.viewangles[2]));
}

// Lets the core modules ask about client state through function pointers. The lambdas capture
// nothing and read the globals when called, so they can be installed once, before any connection
// exists, and still give current values.
void CL_InstallCoreHooks()
{
    // Null tells the command module that there is no connection to write to.
    cmd_hooks.serverMessage = []() -> SizeBuffer* { return cls.state == ca_connected ? &cls.message : nullptr; };
    cmd_hooks.demoPlayback = [] { return cls.demoplayback != 0; };
    cmd_hooks.location = [] { return Loc_GetLocation(cl_entities[cl.viewentity].origin); };
    cmd_hooks.deathLocation = [] { return Loc_GetLocation(cl.death_location); };
    cmd_hooks.clientState = [](CmdClientState* out) {
        out->health = cl.stats[STAT_HEALTH];
        out->armor = cl.stats[STAT_ARMOR];
        out->rockets = cl.stats[STAT_ROCKETS];
        out->cells = cl.stats[STAT_CELLS];
        out->items = cl.items;
        out->matchMinutes = cl.minutes;
        out->matchSeconds = cl.seconds;
        out->matchClockTime = cl.match_clock_time;
        out->matchPauseStart = cl.match_pause_start;
        out->clientTime = cl.time;
    };

    con_hooks.connected = [] { return cls.state == ca_connected; };
    // The connect handshake redraws while it waits; rcon without rcon_server goes to the
    // server the last connect named.
    net_clientHooks.updateScreen = [] {
        if (ks_screen.SCR_DrawFrame)
            ks_screen.SCR_DrawFrame();
    };
    net_clientHooks.connected = [] { return cls.state == ca_connected; };
    net_clientHooks.lastServer = []() -> const char* { return cls.lastserver; };
    con_hooks.keyDestination = [] { return int(key_dest); };
    con_hooks.setKeyDestination = [](int dest) {
        // The number comes from outside the enumeration, so it is checked before the cast; a value
        // out of range leaves the destination unchanged.
        if (dest >= key_game && dest <= key_menu)
            key_dest = KeyDestination(dest);
    };
    con_hooks.localSound = S_LocalSound;
    cvar_hooks.keysToMenu = [] { return key_dest == key_menu; };
    con_hooks.signOnStage = [] { return int(cls.signon); };
    con_hooks.deathmatch = [] { return cl.gametype == 1; };
    con_hooks.matchInfo = [](ConsoleMatchInfo* out) {
        // On a dedicated server the result is false and the structure isn't filled, so callers
        // must test the result first.
        if (cls.state == ca_dedicated)
            return false;
        out->demoPlayback = cls.demoplayback != 0;
        out->connectedToOwnKind = cls.netcon && cls.netcon->clientKind == CLIENT_KIND_KESTRANE;
        out->matchMinutes = cl.minutes;
        out->matchSeconds = cl.seconds;
        out->matchClockTime = cl.match_clock_time;
        out->matchStopTime = cl.match_pause_start;
        out->clientTime = cl.time;
        return true;
    };
}

void CL_Init()
{
    // The buffer must exist before anything queues a command. Overflow is allowed so that too much
    // text sets a flag, which CL_WriteToServer handles by dropping the buffer.
    SZ_Alloc(&cls.message, CL_MESSAGE_SIZE);
    cls.message.allowOverflow = 1;  // checked in CL_WriteToServer

    CL_InitInput();
    CL_InitModelnames();
    CL_InitTEnts();

    // A variable defined in this file must also be listed here to be registered.
    for (ConsoleVariable* v :
         {&cl_name, &cl_color, &cl_upspeed, &cl_forwardspeed, &cl_backspeed, &cl_sidespeed, &cl_movespeedkey,
          &cl_yawspeed, &cl_pitchspeed, &cl_anglespeedkey, &cl_shownet, &cl_nolerp, &lookspring, &lookstrafe,
          &sensitivity, &freelook, &m_pitch, &m_yaw, &m_forward, &m_side, &cl_gameplayhack_monster_lerp,
          &cl_demorewind, &cl_demospeed, &cl_bobbing, &ks_needrl, &ks_haverl, &ks_needrox, &ks_quad, &ks_pent,
          &ks_ring, &ks_weapons, &ks_noweapons, &ks_moveup, &ks_smoothcam, &cl_mapname, &cl_web_download,
          &cl_web_download_url})
        Cvar_RegisterVariable(v, nullptr);

    Cmd_AddCommand("entities", CL_PrintEntities_f);
    Cmd_AddCommand("disconnect", CL_Disconnect_f);
    Cmd_AddCommand("record", CL_Record_f);
    Cmd_AddCommand("stop", CL_Stop_f);
    Cmd_AddCommand("playdemo", CL_PlayDemo_f);
    Cmd_AddCommand("timedemo", CL_TimeDemo_f);
    Cmd_AddCommand("tracepos", CL_Tracepos_f);
    Cmd_AddCommand("viewpos", CL_Viewpos_f);
    Cmd_AddCommand("savefov", CL_SaveFov_f);
    Cmd_AddCommand("savesensitivity", CL_SaveSensitivity_f);
    Cmd_AddCommand("restorefov", CL_RestoreFov_f);
    Cmd_AddCommand("restoresensitivity", CL_RestoreSensitivity_f);

    CL_InstallCoreHooks();
}
