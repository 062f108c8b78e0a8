// The host: start-up in its fixed order, one frame of the whole program, the error exits
// and the one shutdown.
#include "host/host.h"
#include "host/host_cmd.h"

#include "client/cl_ents.h"
#include "client/chase.h"
#include "client/audio/cd_audio.h"
#include "client/audio/snd_dma.h"
#include "client/audio/capture.h"
#include "client/input/in_win.h"
#include "client/client.h"
#include "client/ui/sbar.h"
#include "client/view.h"
#include "client/cl_input.h"
#include "client/ui/keys.h"
#include "client/ui/menu.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/iplog.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/variant.h"
#include "core/wad.h"
#include "model/model.h"
#include "server/net/net.h"
#include "server/sv/phys.h"
#include "server/sv/send.h"
#include "server/sv/server.h"
#include "server/vm/progs.h"
#include "client/video_layer.h"
#include "client/ui/draw2d.h"
#include "client/screen_layer.h"
#include "client/renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Brings the engine up, runs it frame by frame and takes it down again. The system layer drives it
// through the table from Host_Entry: Host_Init builds the subsystems in dependency order, and
// Host_RunFrame wraps Host_FrameBody, which asks Host_AdvanceClock whether a frame is due and then
// runs input, commands, server, client, drawing and sound. A HostAbort thrown inside a frame ends
// only that frame. Lower modules call back up through hook tables filled here. Host_Init records
// host_hunklevel last, and Host_ClearLevelMemory frees the hunk down to that mark between levels.
int host_hunklevel;
int host_minmemory;
// Set by Host_Init when the first argument is a demo file. Host_Startdemos_f does nothing while it
// is set, and the takeCommandLineDemo hook reads and clears it in one step.
bool host_demoOnCommandLine;
// Loaded below the host_hunklevel mark, so it outlives level changes. It stays null on a dedicated
// server, which loads no palette.
unsigned char* host_basepal;
unsigned char* host_colormap;
// host_client, the current slot, is the server's (server/sv/server.cpp): the server sets it
// before it runs a client's commands or sends to it.

namespace {

// A positive value is the fixed length of each frame in seconds, whatever time really passed; a
// positive host_timescale takes precedence over it.
ConsoleVariable host_framerate{"host_framerate", "0"};
ConsoleVariable host_speeds{"host_speeds", "0"};
ConsoleVariable host_timescale{"host_timescale", "0"};
ConsoleVariable host_sleep{"host_sleep", "0"};
ConsoleVariable serverprofile{"serverprofile", "0"};
ConsoleVariable fraglimit{"fraglimit", "0", 0, 1};
ConsoleVariable timelimit{"timelimit", "0", 0, 1};
ConsoleVariable teamplay{"teamplay", "0", 0, 1};
ConsoleVariable samelevel{"samelevel", "0"};
ConsoleVariable noexit{"noexit", "0", 0, 1};
ConsoleVariable skill{"skill", "1"};
ConsoleVariable deathmatch{"deathmatch", "0"};
ConsoleVariable coop{"coop", "0"};
ConsoleVariable pausable{"pausable", "1"};
ConsoleVariable temp1{"temp1", "0"};
ConsoleVariable kestrane{"kestrane", "L33T"};
ConsoleVariable ks_spam_rate{"ks_spam_rate", "0"};
ConsoleVariable ks_spam_grace{"ks_spam_grace", "999"};
ConsoleVariable ks_connectmute{"ks_connectmute", "0", 0, 1};
ConsoleVariable ks_tempmute{"ks_tempmute", "0"};
ConsoleVariable ks_showedict{"ks_showedict", "0"};
ConsoleVariable ks_maxfps{"ks_maxfps", "72.0", 1};
ConsoleVariable ks_logbinds{"ks_logbinds", "0"};

bool shutdownDone;
double lastPortTime;  // server time when "port" was last run
// serverprofile totals
double profileTotal;
int profileCount;
// host_speeds: end of the last measured frame
double speedsEnd;

constexpr const char* kStarLine = "// *****************************************\n";
constexpr const char* kVersion = "4.33 Beta";

// Ends the game after an error. The plaque goes first, then the local server, then the client
// connection; demonum = -1 keeps the demo loop from going on. A dedicated server has no console to
// fall back to, so there the error ends the program.
void OnHostError(const char* text)
{
    if (ks_screen.SCR_HideLoadingPlaque)
        ks_screen.SCR_HideLoadingPlaque();
    Con_Printf("Host_Error: %s\n", text);
    if (sv.active)
        Host_ShutdownServer(false);
    if (isDedicated)
        Sys_FatalError("Host_Error: %s\n", text);
    CL_Disconnect();
    cls.demonum = -1;
}

// Unlike OnHostError, a running demo loop survives this: with demonum other than -1 the current
// demo stops and the next one starts.
void OnHostEndGame(const char* text)
{
    Con_DevPrintf("Host_EndGame: %s\n", text);
    if (sv.active)
        Host_ShutdownServer(false);
    if (isDedicated)
        Sys_FatalError("Host_EndGame: %s\n", text);
    if (cls.demonum != -1) {
        CL_StopPlayback();
        CL_NextDemo();
    } else {
        CL_Disconnect();
    }
}


// Runs after Cbuf_Execute in the frame, so lines typed at the system console normally wait in the
// buffer until the next frame's Cbuf_Execute.
void Host_QueueConsoleInput()
{
    while (const char* line = Sys_ReadConsoleLine()) {
        Cbuf_AddText(line);
        Cbuf_AddText("\n");
    }
}

void Host_RunServerFrame()
{
    // "port" re-opens the listening socket every 60 s of server time and at each new map.
    if (sv.time < lastPortTime - 1.0 || sv.time > lastPortTime + 60.0) {
        // With the last run at 100, the command runs again once sv.time passes 160, or when a new
        // map has set the clock back below 99.
        lastPortTime = sv.time;
        char line[32];
        snprintf(line, sizeof line, "port %d\n", net_defaulthostport);
        Cmd_ExecuteString(line, src_command);
    }
    pr_global_struct->frame_time = float(host_clock.frametime);
    SV_ClearDatagram();
    SV_CheckForNewClients();
    SV_RunClients();
    // With a single slot the world stands still while the menu or console has the keys. With more
    // slots only sv.paused stops it, since other players may be in the game.
    if (!sv.paused && (svs.maxclients > 1 || key_dest == key_game))
        SV_Physics();
    SV_SendClientMessages();
}

void Host_FrameBody(double elapsed)
{
    ++host_frameDepth;
    // The destructor lowers the depth on each way out: the early return, the normal end and an
    // exception.
    struct Leave { ~Leave() { --host_frameDepth; } } leave;
    try {
        (void)ks_rand();

        if (!Host_AdvanceClock(elapsed)) {
            // A frame skipped by the cap can still send a move, but only to a remote server and
            // once cl.movemessages is past 2.
            if (!sv.active && cl.movemessages > 2)
                CL_SendMove();
            return;
        }

        // Messages and joystick buttons come before Cbuf_Execute, so that commands they queue take
        // effect in this same frame.
        Sys_PumpMessages();
        Input_JoystickButtons();
        Cbuf_Execute();
        NET_Poll();
        // With a local server the client's input is written before the server runs, so the server
        // can use it in this frame. Without one it is written after the console input, by the
        // second call below.
        if (sv.active)
            CL_WriteToServer();
        Host_QueueConsoleInput();
        if (sv.active)
            Host_RunServerFrame();
        if (!sv.active)
            CL_WriteToServer();

        host_clock.hosttime += host_clock.frametime;

        if (cls.state == ca_connected)
            CL_ReadFromServer();

        double beforeScreen = 0, afterScreen = 0;
        if (host_speeds.value)
            beforeScreen = Sys_Seconds();
        if (ks_screen.SCR_DrawFrame)
            ks_screen.SCR_DrawFrame();
        if (host_speeds.value)
            afterScreen = Sys_Seconds();

        // Sign-on stage 4 means the client is fully in the game. Before that the view vectors are
        // not valid, so the sound is updated with a listener at the origin.
        if (cls.signon == 4) {
            S_Update(cl.vieworg, cl.vforward, cl.vright, cl.vup);
            CL_DecayLights();
        } else {
            static const float zero[3] = {0, 0, 0};
            S_Update(zero, zero, zero, zero);
        }
        CDAudio_Update();

        if (host_speeds.value) {
            // The "server" share runs from the end of the last measured frame, so it includes
            // waiting and input. Parts of 4.5, 8.5 and 1.5 ms print as 4, 8 and 1 with a total of
            // 13, because each is truncated before the sum.
            int pass1 = (int)((beforeScreen - speedsEnd) * 1000);
            speedsEnd = Sys_Seconds();
            int pass2 = (int)((afterScreen - beforeScreen) * 1000);
            int pass3 = (int)((speedsEnd - afterScreen) * 1000);
            Con_Printf("%3i tot %3i server %3i gfx %3i snd\n", pass1 + pass2 + pass3, pass1, pass2, pass3);
        }

        if (!cls.demoplayback && cl_demorewind.value) {
            Cvar_Set("cl_demorewind", "0");
            Con_Printf("Demorewind is only enabled during playback\n");
        }

        // Reached only by frames that run to the end: those skipped by the cap or cut short by an
        // abort are not counted.
        host_clock.framecount++;
    } catch (const HostAbort&) {
        // Host_Error or Host_EndGame: the frame ends here, the next one runs normally.
    }
}

// How long the main loop may wait for window messages before the next frame.
int HostWaitMode()
{
    const VideoLayer& v = ks_video;
    // A video layer without this entry counts as active; the other three entries count as "no"
    // when absent.
    bool active = !v.VID_AppActive || v.VID_AppActive();
    bool minimised = v.VID_Minimised && v.VID_Minimised();
    bool blocked = v.VID_DrawingBlocked && v.VID_DrawingBlocked();
    bool fullscreenBuffer = v.VID_FullscreenFrameBuffer && v.VID_FullscreenFrameBuffer();
    // Gives 1 when minimised, blocked, or paused in the background, 2 when merely in the
    // background and 0 when there is nothing to wait for. A full-screen frame buffer cancels the
    // background cases, but not the minimised or blocked ones.
    if ((cl.paused && !active && !fullscreenBuffer) || minimised || blocked)
        return 1;
    return !active && !fullscreenBuffer ? 2 : 0;
}

// Refuses a leading slash or backslash, a colon (drive letters) and ".." anywhere, so even "a..b"
// is turned down, while "sub/name" passes.
bool NameClimbsOut(const char* name)
{
    return name[0] == '/' || name[0] == '\\' || strstr(name, "..") || strchr(name, ':');
}

}  // namespace

// What the server reaches above itself.
void Host_InitServerHooks()
{
    sv_hooks.clearLevelMemory = Host_ClearLevelMemory;
    sv_hooks.keysToGame = [] { return key_dest == key_game; };
    // A server variable that changes while a local server runs is announced to its players.
    cvar_hooks.serverActive = [] { return sv.active != 0; };
    // The text goes through "%s" so that a percent sign in a variable's value is not read as a
    // format.
    cvar_hooks.printToAllClients = [](const char* text) { Host_PrintToAllClients("%s", text); };
    // What the client reaches above itself.
    cl_hooks.clearLevelMemory = Host_ClearLevelMemory;
    cl_hooks.shutdownServer = Host_ShutdownServer;
    cl_hooks.runHostFrame = Host_RunFrame;
    cl_hooks.takeCommandLineDemo = [] {
        bool queued = host_demoOnCommandLine;
        host_demoOnCommandLine = false;
        return queued;
    };
    cl_hooks.basePalette = []() -> const uint8_t* { return host_basepal; };
    cl_hooks.quit = Host_Quit_f;
}

// Order matters: Host_InitCommands reads files from com_gamedir, so COM_Init must have run, and
// Host_InitClientSlots sets "deathmatch", which must be registered by then.
void Host_RegisterVariables()
{
    Host_InitCommands();
    for (ConsoleVariable* v : {&host_framerate, &host_speeds, &host_timescale, &host_sleep,
                               &sys_ticrate, &serverprofile, &fraglimit, &timelimit, &teamplay,
                               &samelevel, &noexit, &skill, &developer, &deathmatch, &coop,
                               &pausable, &temp1, &kestrane})
        Cvar_RegisterVariable(v, nullptr);
    Cmd_AddCommand("writeconfig", Host_WriteConfig_f);
    for (ConsoleVariable* v : {&ks_spam_rate, &ks_spam_grace, &ks_connectmute, &ks_tempmute,
                               &ks_showedict, &ks_dedrevo, &ks_maxfps, &ks_logbinds})
        Cvar_RegisterVariable(v, nullptr);
    Host_InitClientSlots();
    host_clock.hosttime = 1.0;
    Host_BuildPlainCharTable();
}

void Host_InitErrorHooks()
{
    host_errorHooks.error = OnHostError;
    host_errorHooks.endGame = OnHostEndGame;
}

// Elapsed time is added even when the frame is skipped, so short slices add up. At the default cap
// of 72 a frame needs about 13.9 ms: calls of 5 ms each give 5 and 10, both skipped, then 15,
// which runs with a frametime of 0.015.
bool Host_AdvanceClock(double elapsed)
{
    HostClock& c = host_clock;
    c.realtime += elapsed;

    // The cap never goes below 10 frames a second, so a zero or negative ks_maxfps cannot stall
    // the program or divide by zero.
    double cap = std::max((double)ks_maxfps.value, 10.0);
    bool capturing = Capture_IsActive();
    // Timed demos and captures ignore the cap: the first must run flat out, and the second takes
    // its frame length from Capture_FrameTime instead of the real clock.
    if (!cls.timedemo && !capturing && c.realtime - c.oldrealtime < 1.0 / cap) {
        if (host_sleep.value)
            Sys_Sleep();
        return false;
    }

    c.frametime = capturing ? Capture_FrameTime() : c.realtime - c.oldrealtime;
    if (cls.demoplayback)
        c.frametime *= std::clamp((double)cl_demospeed.value, 0.0, 20.0);
    c.oldrealtime = c.realtime;

    // Only the last branch clamps: a stall of 300 ms counts as 100 ms. A 20 ms frame at timescale
    // 0.5 becomes 10 ms. A demo speed of 0 gives a frametime of 0, which the clamp lifts to 1 ms
    // when neither variable is set.
    if (host_timescale.value > 0)
        c.frametime *= host_timescale.value;
    else if (host_framerate.value > 0)
        c.frametime = host_framerate.value;
    else
        c.frametime = std::clamp(c.frametime, 0.001, 0.1);
    return true;
}

// Sizes the slot array from the command line, once, below the level mark. "-dedicated 12" gives 12
// slots, "-dedicated" as the last argument gives 8, "-listen 40" is cut to 16, and a count below 1
// becomes 8.
void Host_InitClientSlots()
{
    svs.maxclients = 1;
    int i = COM_CheckParm("-dedicated");
    if (i) {
        cls.state = ca_dedicated;
        svs.maxclients = i != com_argc - 1 ? COM_StringToInt(com_argv[i + 1]) : 8;
    } else {
        cls.state = ca_disconnected;
    }

    i = COM_CheckParm("-listen");
    if (i) {
        if (cls.state == ca_dedicated)
            Sys_FatalError("Only one of -dedicated or -listen can be specified");
        svs.maxclients = i != com_argc - 1 ? COM_StringToInt(com_argv[i + 1]) : 8;
    }
    if (svs.maxclients < 1)
        svs.maxclients = 8;
    else if (svs.maxclients > 16)
        svs.maxclients = 16;

    // At least four slots are allocated even for a single-player game, so code that clears the
    // array must use maxclientslimit, as Host_ShutdownServer does.
    svs.maxclientslimit = std::max(svs.maxclients, 4);
    svs.clients = (ClientSlot*)Hunk_Alloc(svs.maxclientslimit * (int)sizeof(ClientSlot), "clients");
    Cvar_SetValue("deathmatch", svs.maxclients > 1 ? 1.0f : 0.0f);
}

void Host_Init(HostParameters* parms)
{
    if (Variant_IsGL()) {
        SysFileHandle h;
        int len = Sys_FileOpenRead("opengl32.dll", &h);
        if (len != -1) {
            Sys_FileClose(h);
            Sys_FatalError("OpenGL32.dll found in Drevo folder.  You must delete this file from your Drevo folder to run this engine.");
        }
    }

    host_minmemory = com_standardGame ? 5570560 : 6619136;
    // The heap shrinks to exactly the minimum, which still passes the check below; host_parms is
    // copied afterwards and so holds the final size.
    if (COM_CheckParm("-minmemory"))
        parms->memsize = host_minmemory;

    host_parms = *parms;
    if (parms->memsize < host_minmemory)
        Sys_FatalError("Only %4.1f megs of memory available, can't execute game", parms->memsize / (float)0x100000);

    com_argc = parms->argc;
    com_argv = parms->argv;

    // A program whose video layer is not built yet serves only as a dedicated server.
    if (!isDedicated && !ks_video.VID_Init)
        Sys_FatalError("%s: the video of this program is not built yet; start it with -dedicated",
                       ks_variant ? ks_variant->programName : "this program");

    // Error hooks, heap, command buffer, commands and variables come first, because the modules
    // after them allocate, register or may fail.
    Host_InitErrorHooks();
    Host_InitServerHooks();
    Memory_Init(parms->membase, parms->memsize);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    View_Init();
    Chase_Init();
    Host_InitVCR(parms);
    COM_Init(parms->basedir);
    Host_RegisterVariables();
    W_LoadWadFile("gfx.wad");
    Key_Init();
    Con_Init();
    Menu_Init();
    PR_Init();
    Mod_Init();
    // No outside anti-cheat module exists on this platform: the lookup always fails.
    NET_Init();
    SV_Init();
    IPLog_Init();

    Con_Printf("Exe: " __TIME__ " " __DATE__ "\n");
    Con_Printf("%4.1f megabyte heap\n", parms->memsize / (1024.0 * 1024.0));

    // The client half. The palette is loaded before VID_Init, which takes it, and the video comes
    // up before the drawing, screen and renderer layers.
    if (!isDedicated) {
        host_basepal = COM_LoadHunkFile("gfx/palette.lmp");
        if (!host_basepal)
            Sys_FatalError("Couldn't load gfx/palette.lmp");
        host_colormap = COM_LoadHunkFile("gfx/colormap.lmp");
        if (!host_colormap)
            Sys_FatalError("Couldn't load gfx/colormap.lmp");
        if (ks_video.VID_Init)
            ks_video.VID_Init(host_basepal);
        if (ks_draw.Draw_Init)
            ks_draw.Draw_Init();
        if (ks_screen.SCR_Init)
            ks_screen.SCR_Init();
        if (ks_render.R_Init)
            ks_render.R_Init();
        if (!Variant_IsSoft())
            S_Init();
        CDAudio_Init();
        Hud_Init();
        CL_Init();
        Input_Init();
        Sys_InitSysInfo();

        // Catches a demo passed as the first argument, such as one opened from the desktop:
        // "run1.DEM" queues playdemo "run1.DEM". Arguments starting with - or + are options or
        // commands.
        if (com_argc >= 2 && com_argv[1][0] && com_argv[1][0] != '-' && com_argv[1][0] != '+' &&
            COM_CompareNoCase(COM_FileExtension(com_argv[1]), "dem") == 0) {
            char line[1100];
            snprintf(line, sizeof line, "playdemo \"%s\"\n", com_argv[1]);
            Cbuf_AddText(line);
            host_demoOnCommandLine = true;
        }
    }

    // Inserted at the front, so the start-up script runs ahead of a playdemo line queued above;
    // the two save commands go to the end and run after it.
    Cbuf_InsertText("exec drevo.rc\n");
    if (!isDedicated) {
        Cbuf_AddText("\nsavefov\n");
        Cbuf_AddText("savesensitivity\n");
    }

    // The empty named block closes the permanent part of the hunk. What is allocated below this
    // mark stays for the whole run.
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    host_hunklevel = Hunk_GetLowMark();
    host_initialized = true;
    Con_Printf("Host Initialized\n");
    Sys_DedicatedPrint("========Drevo Initialized=========\n");
}

void Host_RunFrame(double elapsed)
{
    if (!serverprofile.value) {
        Host_FrameBody(elapsed);
        return;
    }
    double start = Sys_Seconds();
    Host_FrameBody(elapsed);
    // Frames skipped by the cap count too. After 1000 frames the average is printed in whole
    // milliseconds: a total of 2.5 s prints 2.
    profileTotal += Sys_Seconds() - start;
    if (++profileCount < 1000)
        return;
    int active = 0;
    for (int i = 0; i < svs.maxclients; i++)
        if (svs.clients[i].active)
            active++;
    Con_Printf("serverprofile: %2i clients %2i msec\n", active, (int)(profileTotal * 1000 / profileCount));
    profileTotal = 0;
    profileCount = 0;
}

void Host_ShutdownServer(bool crash)
{
    if (!sv.active)
        return;
    // Cleared before anything else, so a call that comes back through cl_hooks.shutdownServer
    // during the disconnect returns at once.
    sv.active = false;
    if (cls.state == ca_connected)
        CL_Disconnect();
    SV_ShutdownConnections(crash);
    sv = ServerState{};
    if (svs.clients)
        memset(svs.clients, 0, svs.maxclientslimit * sizeof(ClientSlot));
}

// Works on whatever host_client points to, so a caller must set it first and restore it after, as
// Host_Kick_f does.
void Host_DropClient(bool crash) { SV_DropClient(host_client, crash); }

void Host_ClearLevelMemory()
{
    Con_DevPrintf("Clearing memory\n");
    if (ks_render.R_FlushSurfaceCache)
        ks_render.R_FlushSurfaceCache();
    // Cached surfaces and models are let go before the hunk below them is freed. A zero mark means
    // start-up has not finished, and then nothing is freed.
    Mod_ResetAll();
    if (host_hunklevel)
        Hunk_FreeToLowMark(host_hunklevel);
    sv = ServerState{};
    cl = ClientState{};
    cls.signon = 0;
}

void Host_Shutdown()
{
    // An error raised during shutdown can lead back here; the second call must not close things
    // twice.
    if (shutdownDone) {
        printf("recursive shutdown\n");
        return;
    }
    shutdownDone = true;
    if (ks_screen.SCR_DisableUpdates)
        ks_screen.SCR_DisableUpdates();
    // Saved while the video is still up, because the file's header asks it for the GL strings and
    // the current mode.
    Host_SaveConfig();
    IPLog_Save();
    if (con.initialised)
        Key_SaveHistory();
    CDAudio_Shutdown();
    NET_Shutdown();
    Capture_Stop();  // a file left open would be unplayable
    S_Shutdown();
    Input_Shutdown();
    if (!isDedicated && ks_video.VID_Shutdown)
        ks_video.VID_Shutdown();
}

// Writes a script of console commands: the information lines start with // so that executing the
// file skips them. The video mode is copied into its variables before they are written.
void Host_WriteConfigFile(const char* name)
{
    char path[1024];
    int length = snprintf(path, sizeof path, "%s/%s", com_gamedir, name);
    bool gl = Variant_IsGL();
    if (gl && ks_video.VID_SyncModeCvars)
        ks_video.VID_SyncModeCvars();
    // snprintf returns the full length wanted, so a path of 1024 characters or more is refused
    // instead of writing to a cut-off name.
    FILE* f = length > 0 && size_t(length) < sizeof path ? fopen(path, "w") : nullptr;
    if (!f) {
        Con_Printf("Couldn't write %s\n", name);
        return;
    }
    fputs(kStarLine, f);
    fprintf(f, "// Generated by %s %s \n", "Kestrane", kVersion);
    fputs(kStarLine, f);
    if (gl) {
        auto glString = [](int which) {
            const char* s = ks_video.VID_GLString ? ks_video.VID_GLString(which) : nullptr;
            return s ? s : "";
        };
        fputs("// Video Information:\n\n", f);
        fprintf(f, "// Vendor  :   %s\n", glString(0));
        fprintf(f, "// Renderer:   %s\n", glString(1));
        fprintf(f, "// GL Version: %s\n", glString(2));
        fputs(kStarLine, f);
    }
    fputs("// Your last commmand line: \n//\n", f);
    fprintf(f, "// %s \n", Cvar_VariableString("cmdline"));
    fputs("//\n", f);
    fputs("//\n", f);
    fprintf(f, "// Your maps folder:  %s\\maps\n", com_gamedir);
    fprintf(f, "// Your demos folder:  %s\n", com_gamedir);
    fprintf(f, "// Your screenshots folder:  %s\n", com_gamedir);
    fputs("//\n", f);
    Key_WriteBindings(f);
    Cvar_WriteVariables(f);
    fputs("\n// *****************************************\n", f);
    // The saved mode takes effect where the window can restart in the game.
    if (gl && Cmd_Exists("vid_restart"))
        fputs("vid_restart\n", f);
    fclose(f);
}

void Host_SaveConfig()
{
    // A start-up that fails half-way must not overwrite the player's settings with defaults, and a
    // dedicated server never saves them.
    if (host_initialized && !isDedicated)
        Host_WriteConfigFile("config.cfg");
}

void Host_WriteConfig_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("Usage: writeconfig <filename>\n");
        return;
    }
    // A server can send this command to a client: the name must stay inside the game folder.
    if (NameClimbsOut(Cmd_Argv(1))) {
        Con_Printf("Relative pathnames are not allowed.\n");
        return;
    }
    char name[128];
    COM_CopyBounded(name, Cmd_Argv(1), sizeof name);
    COM_ForceExtension(name, ".cfg", sizeof name);
    Con_Printf("Writing %s\n", name);
    Host_WriteConfigFile(name);
}

namespace {

// The quit command's end, also for a stop signal (which asks nothing).
void Host_Stop()
{
    CL_Disconnect();
    Host_ShutdownServer(false);
    Sys_Exit();
}

}  // namespace

void Host_Quit_f()
{
    // The menu asks only when cl_confirmquit is on and the command did not come from the open
    // console; a dedicated server has no menu to ask with.
    if (Cvar_VariableValue("cl_confirmquit") && key_dest != key_console && !isDedicated) {
        Menu_Quit_f();
        return;
    }
    Host_Stop();
}

const SysHostEntry& Host_Entry()
{
    static const SysHostEntry entry{Host_Init, Host_RunFrame, Host_Shutdown, HostWaitMode, Host_Stop};
    return entry;
}
