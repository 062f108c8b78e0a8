// Host state that every subsystem reads, and the non-local error exits.
// The host (core/host) fills the hooks; everything below it only calls through them.
#pragma once
#include <cstdint>
#include "core/sys.h"
#include "core/cvar.h"

struct HostClock {
    double realtime;
    double oldrealtime;
    double frametime;
    double hosttime;
    int32_t framecount;
};

extern HostClock host_clock;
extern HostParameters host_parms;
extern bool host_initialized;

// Thrown by Host_Error and Host_EndGame, caught at the start of the host frame.
struct HostAbort {};

[[noreturn]] void Host_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Host_EndGame(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

struct HostErrorHooks {
    void (*error)(const char* text);    // everything Host_Error does after printing, before it unwinds
    void (*endGame)(const char* text);  // likewise for Host_EndGame
};
extern HostErrorHooks host_errorHooks;

// Non-zero while a host frame body runs, i.e. while there is a restart point to return to.
extern int host_frameDepth;

// Host variables read below the host (registered by the host with the others).
extern ConsoleVariable sys_ticrate;  // a dedicated server's frame interval
extern ConsoleVariable ks_dedrevo;   // plain-ASCII dedicated console output
extern ConsoleVariable developer;

// Font codes to printable ASCII, for console text that leaves the program as plain text.
extern unsigned char host_plainCharTable[256];
void Host_BuildPlainCharTable();
