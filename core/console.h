// Console output. Every print of the engine goes through here: to the dedicated console,
// the optional log file, the remote-console capture and the ring of text rows that the
// screen draws as the console and the notify lines.
#pragma once
#include <cstdint>

#include "core/cvar.h"

struct SizeBuffer;

void Con_Init();
void Con_Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Con_DevPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Con_SafePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

constexpr int CON_TEXTSIZE = 65536;
constexpr int NUM_CON_TIMES = 4;
constexpr int CON_DEFAULT_LINEWIDTH = 38;
constexpr int CON_PRINT_SIZE = 16384;

struct ConsoleState {
    char* text;  // CON_TEXTSIZE bytes on the hunk: rows of lineWidth characters
    float notifyTimes[NUM_CON_TIMES];  // realtime each of the last rows started; 0 not shown
    int32_t visLines;
    int32_t notifyHeight;
    int32_t lineWidth;
    int32_t current;     // ever-increasing; the row in memory is current mod totalLines
    int32_t backscroll;
    int32_t x;
    int32_t totalLines;
    int32_t debugLog;
    char logName[128];
    int32_t initialised;
    int32_t toggled;
    int32_t forcedUp;
    int32_t pendingOverwrite;
    int32_t filterHit;
    char lastCenterPrint[1024];
};
extern ConsoleState con;

extern ConsoleVariable con_notifytime;
extern ConsoleVariable con_notifylines;
extern ConsoleVariable con_logcenterprint;
extern ConsoleVariable con_nocenterprint;
extern ConsoleVariable ks_confilter;
extern ConsoleVariable ks_timestamp;
extern ConsoleVariable ks_removecr;

// Where key input goes, in the client's KeyDestination order.
enum ConsoleKeyDest { CON_KEY_GAME = 0, CON_KEY_CONSOLE = 1, CON_KEY_MESSAGE = 2, CON_KEY_MENU = 3 };

// The renderer's 2-D calls. Null hooks draw nothing.
struct ConsoleDrawHooks {
    void (*drawCharacter)(int x, int y, int num);        // Con_DrawCharacter
    void (*drawString)(int x, int y, const char* text);  // Draw_ConsoleString
    void (*drawBackground)(int lines);                   // Draw_ConsoleBackground
    int (*consoleWidth)();                               // pixels; 0 before video starts
};
extern ConsoleDrawHooks con_drawHooks;

// What a chat line's match-time stamp needs from the client.
struct ConsoleMatchInfo {
    bool demoPlayback;
    bool connectedToOwnKind;  // the server is of this program's family
    int matchMinutes;
    int matchSeconds;
    double matchClockTime;  // client time the clock was set
    double matchStopTime;   // non-zero while the clock is stopped
    double clientTime;
};

// What the console reaches above the core; the host fills these. Null hooks do nothing
// (and read as: no client, key input to the game).
struct ConsoleHooks {
    void (*localSound)(const char* name);  // S_LocalSound
    int (*keyDestination)();               // a ConsoleKeyDest
    void (*setKeyDestination)(int dest);
    void (*beginChat)(bool team);          // key input to the chat line
    const char* (*inputLine)(int* cursor); // the console line being typed and its cursor
    void (*clearInputLine)();              // empty the typed line, cursor at 1
    const char* (*chatLine)(bool* team);   // the chat text being typed
    bool (*connected)();
    void (*openMainMenu)();                // Menu_Main_f
    void (*hideLoadingPlaque)();           // SCR_HideLoadingPlaque
    int (*signOnStage)();                  // 4 when fully signed on
    bool (*screenUpdatesDisabled)();       // loading
    void (*drawFrame)();                   // SCR_DrawFrame
    bool (*deathmatch)();
    bool (*matchInfo)(ConsoleMatchInfo* out);  // false when there is no client
};
extern ConsoleHooks con_hooks;

// Remote-console reply capture: while set, the text of every Con_Printf is appended,
// joined to the text before it, on listen and dedicated servers alike. This is the only
// place console output is captured.
extern SizeBuffer* con_printCapture;
// Appends text to the capture buffer (when one is set and the text fits).
void Con_CaptureAppend(const char* text);

void Con_CheckResize();
void Con_Print(const char* text);
void Con_PrintfCentered(int width, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Con_LogCenterPrint(const char* text);
const char* Con_SeparatorLine(int width);
void Con_ClearNotify();
void Con_Linefeed();
void Con_DebugLog(const char* text);

void Con_DrawConsole(int lines, bool drawInput);
void Con_DrawInput();
void Con_DrawNotify();

void Con_ToggleConsole_f();
void Con_MessageMode_f();
void Con_MessageMode2_f();
void Con_Clear_f();
void Con_Dump_f();
void Con_Time_f();
void Con_Copy_f();
