// The host: start-up, the frame, errors and shutdown.
#pragma once
#include <cstdint>
#include "core/sys.h"

struct ClientSlot;

void Host_Init(HostParameters* parms);
void Host_RunFrame(double elapsed);
void Host_Shutdown();

// Filters the elapsed time into host_clock; false when the frame-rate cap skips the frame.
bool Host_AdvanceClock(double elapsed);
void Host_ShutdownServer(bool crash);
// Drops the current client slot (host_client); crash skips telling the client and the game.
void Host_DropClient(bool crash);
void Host_ClearLevelMemory();
void Host_RegisterVariables();
void Host_InitErrorHooks();
// What the server, the client and the variables reach above them.
void Host_InitServerHooks();
void Host_InitClientSlots();
void Host_InitVCR(HostParameters* parms);
void Host_WriteConfigFile(const char* name);
void Host_SaveConfig();
void Host_WriteConfig_f();
void Host_InitCommands();
// The server side of `map` until the host commands bring the whole command.
void Host_Quit_f();

extern int host_hunklevel;
extern int host_minmemory;
extern bool host_demoOnCommandLine;
extern unsigned char* host_basepal;
extern unsigned char* host_colormap;
extern ClientSlot* host_client;

// The entry points the system layer drives.
const SysHostEntry& Host_Entry();
