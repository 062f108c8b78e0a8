// The engine's system layer: process entry, clock, files, the dedicated console,
// fatal errors and exit. Built on platform/system.
#pragma once
#include <cstdint>
#include <cstddef>

struct HostParameters {
    char* basedir;   // folder of the executable, no trailing separator
    char* cachedir;  // always null
    int32_t argc;
    char** argv;
    void* membase;
    int32_t memsize;
};

using SysFileHandle = int;

extern bool isDedicated;

// The host sits above the system layer; the program hands its entry points in.
struct SysHostEntry {
    void (*init)(HostParameters* parms);
    void (*runFrame)(double elapsed);
    void (*shutdown)();
    // Client main-loop pacing, asked once per pass: 0 run at once, 1 wait up to 50 ms for
    // input and skip presenting (paused and inactive, minimised, drawing blocked),
    // 2 wait up to 20 ms (window inactive).
    int (*waitMode)();
    // An orderly end asked from outside (a stop signal): what the quit command does,
    // without a question. Null: Sys_Exit.
    void (*stop)();
};

int Sys_Main(int argc, char** argv, const SysHostEntry& host);

void Sys_Init();
double Sys_Seconds();
[[noreturn]] void Sys_FatalError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Sys_Exit();
void Sys_DedicatedPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
char* Sys_ReadConsoleLine();
void Sys_Sleep();
void Sys_PumpMessages();
void Sys_WaitForInput(int milliseconds);

int Sys_FileOpenRead(const char* path, SysFileHandle* handle);
SysFileHandle Sys_FileOpenWrite(const char* path);
void Sys_FileClose(SysFileHandle handle);
void Sys_FileSeek(SysFileHandle handle, int position);
int Sys_FileRead(SysFileHandle handle, void* dest, int count);
int Sys_FileWrite(SysFileHandle handle, const void* data, int count);
int Sys_FileExists(const char* path);
void Sys_MakeDirectory(const char* path);
void Sys_MakeWritable(void* start, size_t length);

void Sys_AcquireLock();
void Sys_ReleaseLock();
void Sys_SetClipboardText(const char* text);
// The clipboard's text, "" when empty; valid until the clipboard is next used.
const char* Sys_GetClipboardText();
void Sys_InitSysInfo();
void Sys_PageIn(void* base, int size);

// Tests replace the end of the fatal path (exit(1)) with their own; the hook must not return.
using SysFatalHook = void (*)(const char* text);
void Sys_SetFatalHook(SysFatalHook hook);

// Tests replace the end of Sys_Exit (exit(status)) likewise.
using SysExitHook = void (*)(int status);
void Sys_SetExitHook(SysExitHook hook);
// The host entry the exit paths shut down; Sys_Main sets it.
void Sys_SetHostEntry(const SysHostEntry* host);

// ---- start-up helpers ----
constexpr int SYS_MAX_ARGS = 50;
// Splits a Windows-style command-line tail in place into at most maxArgs tokens written
// to args (no program name): bytes outside 33..126 separate, a token that begins with a
// double quote runs without it to the next quote or the end. Returns the count.
int Sys_SplitCommandLine(char* tail, char** args, int maxArgs);
// The host block size for the given physical memory and arguments: the available memory
// raised to 12 MB and to half the total, capped at 32 MB (both seen as a 32-bit process
// sees them); "-heapsize" KB or "-mem" MB (which wins) override. The result may be out of
// the int32 range when a switch asks for too much; the caller refuses that.
int64_t Sys_ComputeHostMemSize(uint64_t availablePhysical, uint64_t totalPhysical, int argc, char** argv);
void Sys_InitTimer();

// ---- clock sources (tests drive them) ----
struct SysTickSources {
    bool (*counterFrequency)(int64_t* frequency);  // high-resolution counter; false when none
    int64_t (*counter)();
    uint32_t (*milliseconds)();  // 32-bit millisecond counter that wraps
};
// Null returns to the platform's. Takes effect at the next Sys_InitTimer.
void Sys_SetTickSources(const SysTickSources* sources);

// ---- dedicated console ----
// Typed text from elsewhere (the console link, tests), read by Sys_ReadConsoleLine before
// standard input. Thread-safe; at most 64 KB waits, the rest is dropped.
void Sys_InjectConsoleInput(const char* text);
// True while a fatal error waits for Enter on a dedicated server.
extern bool sys_fatalWaitsForEnter;

// What the dedicated console shows: an 80-column screen of lines, scrolled as text is
// printed. Thread-safe, for the console link.
constexpr int SYS_SCREEN_COLUMNS = 80;
constexpr int SYS_SCREEN_MAX_LINES = 9999;
// Resizes to 80 x lines (1..SYS_SCREEN_MAX_LINES); false when out of range.
bool Sys_ScreenSetLines(int lines);
int Sys_ScreenLines();
// Copies lines first..last from column 0, 80 characters a line, as far as the screen goes;
// returns the characters copied. out is always NUL-terminated.
int Sys_ScreenRead(int first, int last, char* out, size_t outSize);
void Sys_ScreenClear();

// Remote-console reply capture: when set, Sys_DedicatedPrint hands it every piece it prints.
extern void (*sys_printCapture)(const char* text);
// Whether a piece of len bytes may be captured into a reply buffer holding cur of max bytes
// (room for the text and 64 spare bytes). In size_t so that a long piece cannot wrap.
inline bool Sys_ReplyCaptureFits(size_t cur, size_t max, size_t len)
{
    return len + 64 < max && cur < max - len - 64;
}

// ---- hooks filled by the layers above ----
// The parent-process console link (started with the -HFILE, -HPARENT and -HCHILD values).
extern void (*sys_conLinkInit)(int fileHandle, int parentEvent, int childEvent);
extern void (*sys_conLinkShutdown)();
// The window system: pumps pending events and returns how many it handled (it calls
// Sys_Exit on a quit event); waits up to the given time for an event.
extern int (*sys_windowEventPump)();
extern void (*sys_windowEventWait)(int milliseconds);

struct SysHooks {
    void (*deactivateMouse)();        // before the fatal error box
    void (*prepareForError)();        // software build: instead of releasing the mouse
    int (*suspendBufferLock)();       // software build: around file operations and exits
    void (*restoreBufferLock)(int saved);
    void (*initFpu)();                // software build: masks exceptions, derives control words
    void (*errorBox)(const char* caption, const char* text);  // null: the platform's box
    const char* (*rendererName)();    // GL builds: the driver's renderer string, for sysinfo
};
extern SysHooks sys_hooks;

// Set by Sys_UpdateWinKeyHook: the key translation drops the system keys while set.
extern bool sys_winKeysDisabled;
// Set while the client loop waits because nothing is drawn; handled window events clear it.
extern bool sys_skipUpdate;

// ---- lock file, priority, system information ----
// The directory that holds "lock.dat" (the game directory); "." until set.
void Sys_SetLockDirectory(const char* directory);
// Pause between lock attempts (1000 ms; tests shorten it).
extern int sys_lockRetryMilliseconds;

bool Sys_SetPriorityClass(int priorityClass);
void Sys_UpdateWinKeyHook();
void Sys_HighPriorityChanged();
const char* Sys_SysInfoLine();
const char* Sys_BaseDirectory();
