// The system layer: process entry and main loop, clock, file handles, the dedicated
// console, the fatal-error and exit paths, the lock file and the system information.
#include "core/sys.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/conlink.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hoststate.h"
#include "core/variant.h"
#include "core/version.h"
#include "platform/registry.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifndef KS_HOMEPAGE_URL
#define KS_HOMEPAGE_URL "https://kestrane.example.org/"
#endif

bool isDedicated = false;
// True only while Sys_FatalError waits for Enter; it makes Sys_ReadConsoleLine accept an empty
// line and return quietly on a read error.
bool sys_fatalWaitsForEnter = false;
void (*sys_printCapture)(const char* text) = nullptr;
// The function pointers here can be replaced or set to null; each is tested before it is called.
void (*sys_conLinkInit)(int fileHandle, int parentEvent, int childEvent) = ConLink_Init;
void (*sys_conLinkShutdown)() = ConLink_Shutdown;
int (*sys_windowEventPump)() = nullptr;
void (*sys_windowEventWait)(int milliseconds) = nullptr;
SysHooks sys_hooks{};
bool sys_winKeysDisabled = false;
// Set by the main loop when the host asks for wait mode 1, and cleared by Sys_PumpMessages once
// window events have been handled.
bool sys_skipUpdate = false;
int sys_lockRetryMilliseconds = 1000;

namespace {

constexpr const char* kNoMemory = "Not enough memory free; check disk space";
// Slot 0 is never handed out, so at most 9 files can be open at once.
constexpr int kMaxHandles = 10;
constexpr size_t kMaxInjected = 64 * 1024;
constexpr const char* kStarLine = "***********************************\n";

const SysHostEntry* hostEntry;
SysFatalHook fatalHook;
SysExitHook exitHook;

HostParameters parms;
void* hostBlock;
char baseDirectory[1024];
char currentDirectory[1024];
char executablePath[1024];
// The extra 8 bytes hold the space, the quoted %1 and the NUL that follow the longest path.
char openCommand[1024 + 8];
// One entry more than the limit, for the closing null pointer.
char* argList[SYS_MAX_ARGS + 1];
bool conLinkStarted;
bool isNT;

ConsoleVariable sys_disableWinKeys{"sys_disableWinKeys", "0", 1};
ConsoleVariable sys_highpriority{"sys_highpriority", "0"};

// ---- clock ----
const SysTickSources platformTicks{Plat_PerformanceFrequency, Plat_PerformanceCounter, Plat_MillisecondTimer};
SysTickSources ticks = platformTicks;
bool usePerformanceCounter;
double counterFrequency;
// Makes the next Sys_Seconds call the zero point of the clock.
bool firstClockCall = true;
int64_t baseCounter;
uint32_t baseMilliseconds;

// ---- termination guards ----
struct TerminationGuards {
    bool errorShown;       // the first error box (or console text) is out
    bool waitedForEnter;   // a dedicated server already waited once
    bool hostShutdownRun;  // shared by the exit and fatal paths
    bool conLinkEnded;
};
TerminationGuards guards;
// Counts nested termination calls, such as a fatal error raised during the host's shutdown; the
// guards are reset only when the outermost one unwinds.
int terminationDepth;

// Only a test's hook can unwind out of an exit path; the next one then starts clean, as
// a new process would.
struct TerminationScope {
    TerminationScope() { ++terminationDepth; }
    ~TerminationScope()
    {
        if (--terminationDepth == 0) {
            guards = {};
            sys_fatalWaitsForEnter = false;
        }
    }
};

void RunHostShutdownOnce()
{
    if (guards.hostShutdownRun)
        return;
    guards.hostShutdownRun = true;
    // The host may not have finished its init when this runs, because a fatal error can come at
    // any point after hostEntry is set.
    if (hostEntry && hostEntry->shutdown)
        hostEntry->shutdown();
}

void EndConLinkOnce()
{
    if (guards.conLinkEnded)
        return;
    guards.conLinkEnded = true;
    if (sys_conLinkShutdown)
        sys_conLinkShutdown();
}

// ---- dedicated console: screen emulation and injected input ----
std::mutex consoleLock;
// consoleLock covers the screen size, cells and cursor as well as the injected text and its
// position. ScreenWrite and ScreenNewLine do not take it themselves: their caller must hold it.
int screenLines = 25;
// Rows are stored one after another without line breaks, so the size is always screenLines *
// SYS_SCREEN_COLUMNS.
std::vector<char> screenCells(25 * SYS_SCREEN_COLUMNS, ' ');
int cursorRow, cursorColumn;
// Bytes before injectedPos have been consumed already; the rest still waits to be read.
std::string injected;
size_t injectedPos;

void ScreenNewLine()
{
    cursorColumn = 0;
    if (++cursorRow < screenLines)
        return;
    // On the last row the cursor cannot go down, so all rows move up by one and the freed bottom
    // row is blanked.
    std::move(screenCells.begin() + SYS_SCREEN_COLUMNS, screenCells.end(), screenCells.begin());
    std::fill(screenCells.end() - SYS_SCREEN_COLUMNS, screenCells.end(), ' ');
    cursorRow = screenLines - 1;
}

// Between characters cursorColumn stays below SYS_SCREEN_COLUMNS, because reaching the edge wraps
// at once. The cell index in the default case relies on that.
void ScreenWrite(const char* text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        switch (c) {
        case '\n': ScreenNewLine(); break;
        case '\r': cursorColumn = 0; break;
        case '\b':
            // Only the cursor moves; erasing a character takes a backspace, a space and another
            // backspace, as Sys_ReadConsoleLine sends.
            if (cursorColumn > 0)
                cursorColumn--;
            break;
        case '\t':
            // Moves to the next multiple of 8: column 5 goes to 8, and column 8 goes to 16.
            cursorColumn = (cursorColumn + 8) & ~7;
            if (cursorColumn >= SYS_SCREEN_COLUMNS)
                ScreenNewLine();
            break;
        case '\a': break;
        default:
            screenCells[(size_t)cursorRow * SYS_SCREEN_COLUMNS + (size_t)cursorColumn] = c;
            if (++cursorColumn == SYS_SCREEN_COLUMNS)
                ScreenNewLine();
        }
    }
}

void ConsoleOut(const char* text, size_t length)
{
    // The real console is written before the lock is taken, so a slow terminal does not hold up
    // threads that read the screen copy or inject input.
    Plat_ConsoleWrite(text, length);
    std::lock_guard<std::mutex> lock(consoleLock);
    ScreenWrite(text, length);
}

void ConsoleOut(const char* text) { ConsoleOut(text, strlen(text)); }

bool PopInjected(unsigned char* c)
{
    std::lock_guard<std::mutex> lock(consoleLock);
    if (injectedPos >= injected.size())
        return false;
    *c = (unsigned char)injected[injectedPos++];
    // Once everything is read the string starts over, so it does not keep growing from one
    // injection to the next.
    if (injectedPos == injected.size()) {
        injected.clear();
        injectedPos = 0;
    }
    return true;
}

bool InjectedEmpty()
{
    std::lock_guard<std::mutex> lock(consoleLock);
    return injectedPos >= injected.size();
}

// ---- typed line ----
char typedLine[256];
int typedLength;  // wraps modulo 256

// The argument after a switch as a decimal number, 0 when absent or not a number.
int SwitchValue(const char* name)
{
    // Index 0 is the program itself, so 0 can stand for a switch that is not there.
    int i = COM_CheckParm(name);
    if (!i || i + 1 >= com_argc || !com_argv[i + 1])
        return 0;
    char* end = nullptr;
    errno = 0;
    long v = strtol(com_argv[i + 1], &end, 10);
    // The range test matters where long is wider than int. Digits followed by other text still
    // count: "12abc" gives 12.
    if (errno || end == com_argv[i + 1] || v < INT_MIN || v > INT_MAX)
        return 0;
    return (int)v;
}

int FindSwitch(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; i++)
        if (argv[i] && !strcmp(argv[i], name))
            return i;
    return 0;
}

// ---- file handles ----
std::FILE* files[kMaxHandles];

// Only finds a slot and does not reserve it: the caller claims it by storing the stream in files.
// With no slot free the program ends, so callers need not test the result.
int FindFreeHandle()
{
    for (int i = 1; i < kMaxHandles; i++)
        if (!files[i])
            return i;
    Sys_FatalError("out of handles");
}

// Gives null for a number out of range and for a closed slot alike, which lets the file functions
// treat a bad handle as nothing to do.
std::FILE* FileOf(SysFileHandle handle)
{
    if (handle < 1 || handle >= kMaxHandles)
        return nullptr;
    return files[handle];
}

// The software build's frame-buffer lock is dropped around every stream operation.
struct BufferLockScope {
    // Stays 0 when only the restore hook is set.
    int saved = 0;
    BufferLockScope()
    {
        if (sys_hooks.suspendBufferLock)
            saved = sys_hooks.suspendBufferLock();
    }
    ~BufferLockScope()
    {
        if (sys_hooks.restoreBufferLock)
            sys_hooks.restoreBufferLock(saved);
    }
};

// ---- lock file ----
std::string lockDirectory = ".";
// -1 means this process does not hold the lock.
int lockFd = -1;
// Remembered when the lock is taken, so a later Sys_SetLockDirectory cannot make the release
// remove a different file.
std::string lockPath;

// ---- system information ----
char sysInfoLine[1024];
char osName[30];

void Sys_Homepage_f()
{
    if (Plat_ShellOpen(KS_HOMEPAGE_URL))
        Con_Printf("%s home page opened in default browser\n", KS_PROGRAM_NAME);
    else
        Con_Printf("Opening home page failed\n");
}

void Sys_OpenFolder_f()
{
    if (Plat_ShellOpen(baseDirectory))
        Con_Printf("Drevo folder opened in Explorer\n");
    else
        Con_Printf("Opening Drevo folder failed\n");
}

void Sys_SysInfo_f() { Con_Printf("%s\n", sysInfoLine); }

// Being volatile, it forces the sums in Sys_PageIn to be computed; without it the compiler could
// drop the reads that touch the memory.
volatile uint32_t pageInSum;

}  // namespace

// ---- hooks and entry ----

void Sys_SetFatalHook(SysFatalHook hook) { fatalHook = hook; }
void Sys_SetExitHook(SysExitHook hook) { exitHook = hook; }
// Only the pointer is kept, so the entry must outlive its use here, up to the shutdown call at
// exit.
void Sys_SetHostEntry(const SysHostEntry* host) { hostEntry = host; }

// Splits the text in place: the results point into tail, whose separators are overwritten with
// NULs, so tail must be writable and outlive args. Outside quotes, spaces, control bytes and bytes
// from 127 up separate arguments. For example, -game "my mod" +map gives three entries, the second
// being my mod without its quotes. Anything past maxArgs is left unsplit.
int Sys_SplitCommandLine(char* tail, char** args, int maxArgs)
{
    int count = 0;
    auto* p = reinterpret_cast<unsigned char*>(tail);
    auto printable = [](unsigned char c) { return c > 32 && c < 127; };
    while (p && *p && count < maxArgs) {
        while (*p && !printable(*p))
            p++;
        if (!*p)
            break;
        // A quoted argument runs to the next quote or the end of the text, and two quotes in a row
        // give an empty argument. A quote inside an unquoted word is an ordinary character.
        if (*p == '"') {
            p++;
            args[count++] = reinterpret_cast<char*>(p);
            while (*p && *p != '"')
                p++;
        } else {
            args[count++] = reinterpret_cast<char*>(p);
            while (printable(*p))
                p++;
        }
        // At the end of the text there is already a NUL, and stepping over it would run past the
        // buffer.
        if (*p)
            *p++ = 0;
    }
    return count;
}

int64_t Sys_ComputeHostMemSize(uint64_t availablePhysical, uint64_t totalPhysical, int argc, char** argv)
{
    constexpr int64_t kMin = 12 * 1024 * 1024, kMax = 32 * 1024 * 1024;
    // What a 32-bit process was told on a machine with more memory than it can address.
    uint32_t avail = (uint32_t)std::min<uint64_t>(availablePhysical, 0x7FFFFFFF);
    uint32_t total = (uint32_t)std::min<uint64_t>(totalPhysical, 0x7FFFFFFF);

    // Starts from the available memory, raises it to 12 MB and then to half the total, and caps
    // the result at 32 MB. With 8 MB available of 64 MB, the size goes 8, 12, 32; with 4 MB
    // available of 16 MB it stops at 12, since half the total is only 8.
    int64_t size = avail;
    if ((int32_t)size < kMin)
        size = kMin;
    if ((uint32_t)size < total / 2)
        size = total / 2;
    if (size > kMax)
        size = kMax;

    // The switches come after the limits and so are not bound by them. -heapsize counts in KB and
    // -mem in MB; when both are given -mem wins, because it is read last. -mem 64 gives 67108864
    // bytes.
    int i = FindSwitch(argc, argv, "-heapsize");
    if (i && i + 1 < argc && argv[i + 1])
        size = (int64_t)COM_StringToInt(argv[i + 1]) * 1024;
    i = FindSwitch(argc, argv, "-mem");
    if (i && i + 1 < argc && argv[i + 1])
        size = (int64_t)COM_StringToInt(argv[i + 1]) * 1048576;
    return size;
}

int Sys_Main(int argc, char** argv, const SysHostEntry& host)
{
    // Set before anything can fail, so that a fatal error during start-up finds the host's
    // shutdown function.
    hostEntry = &host;
    // A service manager's stop or Ctrl-C in the terminal ends the game as quit does.
    Plat_CatchStopSignals();
    PlatMemoryStatus memory = Plat_GetMemoryStatus();

    if (!Plat_GetCurrentDirectory(currentDirectory, sizeof currentDirectory))
        Sys_FatalError("Couldn't determine current directory");
    // Drops one trailing slash.
    size_t n = strlen(currentDirectory);
    if (n > 0 && currentDirectory[n - 1] == '/')
        currentDirectory[n - 1] = 0;

    if (!Plat_GetExecutablePath(executablePath, sizeof executablePath))
        Sys_FatalError("FS_InitFilesystemEx: GetModuleFileName failed");
    snprintf(openCommand, sizeof openCommand, "%s \"%%1\"", executablePath);

    // The shell has split the command line already; keep at most 50 entries.
    int count = std::clamp(argc, 0, SYS_MAX_ARGS);
    // Plat_ConsoleWrite is used directly because isDedicated is not set yet, and
    // Sys_DedicatedPrint would print nothing.
    if (argc > count) {
        char note[128];
        int length = snprintf(note, sizeof note, "Command line: %d arguments past the first %d are ignored\n",
                              argc - count, SYS_MAX_ARGS);
        Plat_ConsoleWrite(note, length);
    }
    // Only the pointers are copied; the strings stay those of argv.
    for (int i = 0; i < count; i++)
        argList[i] = argv[i];
    argList[count] = nullptr;
    COM_InitArgv(count, argList);

    if (!COM_CheckParm("-noassocdem")) {
        Sys_RegisterDemoExtension();
        Sys_RegisterDemoClass();
        Sys_RegisterDemoOpenCommand(openCommand);
        Plat_ConsoleWrite("Registry Init\n", 14);
    }

    // The base directory is where the executable lies, not the current directory: /opt/game/bin
    // gives /opt/game.
    COM_CopyBounded(baseDirectory, executablePath, sizeof baseDirectory);
    char* cut = std::max(strrchr(baseDirectory, '/'), strrchr(baseDirectory, '\\'));
    if (cut)
        *cut = 0;

    parms.basedir = baseDirectory;
    parms.cachedir = nullptr;
    parms.argc = com_argc;
    parms.argv = com_argv;

    // Decided before the memory is allocated, because Sys_FatalError picks console text or an
    // error box by it.
    isDedicated = COM_CheckParm("-dedicated") != 0;
    // No start-up dialog: nothing can be shown before the video layer opens its window.

    int64_t size = Sys_ComputeHostMemSize(memory.availablePhysical, memory.totalPhysical, com_argc, com_argv);
    // parms.memsize is a 32-bit signed number, and the switches can ask for more than it holds or
    // for a negative size.
    if (size < 0 || size > INT32_MAX)
        Sys_FatalError("%s", kNoMemory);
    hostBlock = Plat_AllocHostBlock((size_t)size);
    if (!hostBlock)
        Sys_FatalError("%s", kNoMemory);
    memset(hostBlock, 0, (size_t)size);
    Sys_PageIn(hostBlock, (int)size);
    parms.membase = hostBlock;
    parms.memsize = (int32_t)size;

    if (isDedicated) {
        if (!Plat_ConsoleOpen())
            Sys_FatalError("Couldn't create dedicated server console");
        int hFile = SwitchValue("-HFILE");
        int hParent = SwitchValue("-HPARENT");
        int hChild = SwitchValue("-HCHILD");
        if (sys_conLinkInit) {
            sys_conLinkInit(hFile, hParent, hChild);
            // The link counts as started only when all three numbers are non-zero, although the
            // init function is called in either case. The wait in Sys_FatalError depends on this
            // flag.
            conLinkStarted = hFile && hParent && hChild;
        }
    }

    // Comes before the host's init so that the clock already works when the host starts.
    Sys_Init();
    Sys_DedicatedPrint("Host_Init\n");
    host.init(&parms);

    double oldTime = Sys_Seconds();
    for (;;) {
        // Checked once per pass, before the next frame. Sys_Exit does not return, so this is how a
        // requested stop leaves the loop.
        if (Plat_StopRequested()) {
            if (host.stop)
                host.stop();
            Sys_Exit();
        }
        double newTime;
        if (isDedicated) {
            newTime = Sys_Seconds();
            // Sleeps in 1 ms steps until a full tick has passed: with sys_ticrate at 0.05, frames
            // start at least 50 ms apart.
            while (newTime - oldTime < sys_ticrate.value) {
                Sys_Sleep();
                newTime = Sys_Seconds();
            }
        } else {
            // Mode 1 waits longest and also asks for screen updates to be skipped, mode 2 only
            // waits briefly, and any other mode runs the next frame at once.
            int mode = host.waitMode ? host.waitMode() : 0;
            if (mode == 1) {
                Sys_WaitForInput(50);
                sys_skipUpdate = true;
            } else if (mode == 2) {
                Sys_WaitForInput(20);
            }
            newTime = Sys_Seconds();
        }
        host.runFrame(newTime - oldTime);
        // Takes the time read before the frame rather than a fresh one, so the time spent inside
        // runFrame counts towards the next step.
        oldTime = newTime;
    }
}

void Sys_Init()
{
    if (sys_hooks.initFpu)
        sys_hooks.initFpu();
    Sys_InitTimer();
    char name[64];
    if (!Plat_GetOSName(name, sizeof name))
        Sys_FatalError("Couldn't get OS info");
    // Every system this runs on has what the engine needs from the NT line.
    isNT = true;
}

void Sys_PageIn(void* base, int size)
{
    // Anything smaller has no pair of words 65536 bytes apart to read.
    if (!base || size < 65536 + 4)
        return;
    const auto* b = static_cast<const unsigned char*>(base);
    for (int pass = 0; pass < 4; pass++) {
        uint32_t sum = 0;
        // Reads each word together with the one 64 KB further on, four times over, to have the
        // whole block in memory before play. At a size of 65540 there is one step, and it ends
        // exactly at the last byte.
        for (int i = 0; i + 65536 + 4 <= size; i += 4) {
            uint32_t a, c;
            memcpy(&a, b + i, 4);
            memcpy(&c, b + i + 65536, 4);
            sum += a + c;
        }
        pageInSum = pageInSum + sum;
    }
}

// ---- clock ----

void Sys_SetTickSources(const SysTickSources* sources) { ticks = sources ? *sources : platformTicks; }

// Chooses the clock and restarts it from zero. Call it after Sys_SetTickSources, since the choice
// between counter and millisecond timer is made only here. The counter needs a frequency above
// zero because Sys_Seconds divides by it.
void Sys_InitTimer()
{
    firstClockCall = true;
    int64_t frequency = 0;
    usePerformanceCounter = !COM_CheckParm("-nohwtimer") && ticks.counterFrequency &&
                            ticks.counterFrequency(&frequency) && frequency > 0;
    if (usePerformanceCounter)
        counterFrequency = (double)frequency;
    // The millisecond timer needs no 1 ms period request here: it is exact already.
}

double Sys_Seconds()
{
    if (usePerformanceCounter) {
        int64_t now = ticks.counter();
        if (firstClockCall) {
            firstClockCall = false;
            baseCounter = now;
            return 0.0;
        }
        // The base is subtracted while both are still integers, so a large counter value loses no
        // precision in the double.
        return (double)(now - baseCounter) / counterFrequency;
    }
    uint32_t now = ticks.milliseconds();
    if (firstClockCall) {
        firstClockCall = false;
        baseMilliseconds = now;
        return 0.0;
    }
    // Unsigned subtraction survives one wrap of the timer: from 0xFFFFFF00 to 0x00000100 is 512
    // ms, or 0.512 s.
    return (uint32_t)(now - baseMilliseconds) * 0.001;
}

void Sys_Sleep() { Plat_SleepMilliseconds(1); }

void Sys_PumpMessages()
{
    if (sys_windowEventPump && sys_windowEventPump() > 0)
        sys_skipUpdate = false;
}

void Sys_WaitForInput(int milliseconds)
{
    // Without a window layer this sleeps for the whole time.
    if (sys_windowEventWait)
        sys_windowEventWait(milliseconds);
    else
        Plat_SleepMilliseconds(milliseconds);
}

// ---- fatal error and exit ----

void Sys_FatalError(const char* fmt, ...)
{
    TerminationScope scope;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 1023 characters.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    // The lock is not restored afterwards, because the process is about to end.
    if (sys_hooks.suspendBufferLock)
        sys_hooks.suspendBufferLock();

    if (isDedicated) {
        char line[1024 + 16];
        snprintf(line, sizeof line, "ERROR: %s\n", text);
        ConsoleOut("\n");
        ConsoleOut(kStarLine);
        ConsoleOut(line);
        ConsoleOut("Press Enter to exit\n");
        ConsoleOut(kStarLine);
        // Only the first error waits: one raised while waiting (a console read failing)
        // must not wait again inside the wait.
        if (!guards.waitedForEnter) {
            guards.waitedForEnter = true;
            sys_fatalWaitsForEnter = true;
            // Uses the platform clock, since an error can come before Sys_Init has set up
            // Sys_Seconds.
            double start = Plat_MonotonicSeconds();
            // Any finished line ends the wait, an empty one included. Otherwise it ends when input
            // is closed with nothing injected and no link running, on a stop request, or after 60
            // seconds.
            while (!Sys_ReadConsoleLine()) {
                // Input that has ended (a daemon, a closed pipe) is as good as Enter.
                if (Plat_ConsoleInputEnded() && InjectedEmpty() && !conLinkStarted)
                    break;
                if (Plat_StopRequested())
                    break;
                if (Plat_MonotonicSeconds() - start >= 60.0)
                    break;
                Plat_SleepMilliseconds(10);
            }
            sys_fatalWaitsForEnter = false;
        }
    } else {
        const char* caption = "Double Drevo Error";
        // Only the first error prepares the display or frees the mouse. One raised later on the
        // same way out keeps the "Double" caption and goes straight to the box.
        if (!guards.errorShown) {
            guards.errorShown = true;
            caption = "Drevo Error";
            if (ks_variant && Variant_IsSoft()) {
                if (sys_hooks.prepareForError)
                    sys_hooks.prepareForError();
            } else if (sys_hooks.deactivateMouse) {
                sys_hooks.deactivateMouse();
            }
        }
        if (sys_hooks.errorBox)
            sys_hooks.errorBox(caption, text);
        else
            Plat_ErrorBox(caption, text);
    }

    // The message is out before the shutdown starts, so it is seen even if the shutdown fails in
    // turn.
    RunHostShutdownOnce();
    EndConLinkOnce();
    Plat_ConsoleClose();
    if (fatalHook)
        fatalHook(text);
    exit(1);
}

void Sys_Exit()
{
    TerminationScope scope;
    if (sys_hooks.suspendBufferLock)
        sys_hooks.suspendBufferLock();
    // Must come before the block is freed: the host was given that memory in parms.membase and may
    // still use it while shutting down.
    RunHostShutdownOnce();
    if (isDedicated)
        Plat_ConsoleClose();
    sys_winKeysDisabled = false;
    EndConLinkOnce();
    // The fatal path does not do this and leaves the block to the end of the process.
    Plat_FreeHostBlock(hostBlock);
    hostBlock = nullptr;
    if (exitHook)
        exitHook(0);
    exit(0);
}

// ---- dedicated console ----

void Sys_DedicatedPrint(const char* fmt, ...)
{
    if (!isDedicated)
        return;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 2047 characters is cut.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    // Until the host has built the table every entry is 0, which would swallow the text.
    if (ks_dedrevo.value != 0 && host_plainCharTable[(unsigned char)' '] == ' ')
        for (char* p = text; *p; p++)
            *p = (char)host_plainCharTable[(unsigned char)*p];
    ConsoleOut(text);
    if (sys_printCapture)
        sys_printCapture(text);
}

// Takes whatever input is ready and returns null when it runs out before a line is finished. The
// unfinished part stays in typedLine for the next call. A finished line is returned in that same
// buffer, so use it before calling again. Injected bytes are read ahead of the console.
char* Sys_ReadConsoleLine()
{
    if (!isDedicated)
        return nullptr;
    for (;;) {
        unsigned char byte;
        bool echo = true;
        if (!PopInjected(&byte)) {
            PlatConsoleRead r = Plat_ConsoleReadByte(&byte);
            if (r == PlatConsoleRead::Empty)
                return nullptr;
            if (r == PlatConsoleRead::End)
                return nullptr;
            if (r == PlatConsoleRead::Error) {
                // Raising another fatal error here would come from inside the wait of the first
                // one.
                if (sys_fatalWaitsForEnter)
                    return nullptr;
                Sys_FatalError("Error reading console input");
            }
            // Piped input was never shown on a screen, so it is not echoed either.
            echo = Plat_ConsoleInputIsTerminal();
        }

        // As a signed value, every byte from 128 up is negative and is dropped below along with
        // the control characters.
        auto ch = (signed char)byte;
        // Both line endings finish a line; with CR LF the second one sees an empty line, which is
        // normally ignored.
        if (ch == '\n')
            ch = '\r';
        if (ch == 8) {
            if (echo)
                ConsoleOut("\b \b");
            if (typedLength > 0)
                typedLength--;
            continue;
        }
        if (ch == '\r') {
            if (echo)
                ConsoleOut("\r\n");
            if (typedLength) {
                // typedLength is at most 255, so the NUL stays inside the buffer.
                typedLine[typedLength] = 0;
                typedLength = 0;
                return typedLine;
            }
            if (sys_fatalWaitsForEnter) {
                // An empty Enter has to give a non-null result here, or the fatal wait would not
                // notice it.
                typedLine[0] = '\r';
                typedLine[1] = 0;
                return typedLine;
            }
            continue;
        }
        if (ch < 32)
            continue;
        if (echo) {
            char c = (char)ch;
            ConsoleOut(&c, 1);
        }
        typedLine[typedLength] = (char)ch;
        typedLength = (typedLength + 1) & 255;
    }
}

void Sys_InjectConsoleInput(const char* text)
{
    if (!text)
        return;
    std::lock_guard<std::mutex> lock(consoleLock);
    // Only unread bytes count towards the limit. With 65,530 waiting, a text of 10 characters
    // keeps its first 6 and loses the rest.
    size_t waiting = injected.size() - injectedPos;
    size_t len = strlen(text);
    if (waiting >= kMaxInjected)
        return;
    injected.append(text, std::min(len, kMaxInjected - waiting));
}

bool Sys_ScreenSetLines(int lines)
{
    if (lines < 1 || lines > SYS_SCREEN_MAX_LINES)
        return false;
    std::lock_guard<std::mutex> lock(consoleLock);
    // Keep the cursor's line on the screen: drop lines from the top when shrinking past it.
    int drop = std::max(0, cursorRow - (lines - 1));
    std::vector<char> cells((size_t)lines * SYS_SCREEN_COLUMNS, ' ');
    // Shrinking from 25 lines to 10 with the cursor on row 24 drops 15 rows, keeps 10 and puts the
    // cursor on row 9. Growing drops nothing and adds blank rows at the bottom.
    int keep = std::min(lines, screenLines - drop);
    std::copy_n(screenCells.begin() + (ptrdiff_t)drop * SYS_SCREEN_COLUMNS, (size_t)keep * SYS_SCREEN_COLUMNS,
                cells.begin());
    screenCells.swap(cells);
    screenLines = lines;
    cursorRow -= drop;
    return true;
}

int Sys_ScreenLines()
{
    std::lock_guard<std::mutex> lock(consoleLock);
    return screenLines;
}

int Sys_ScreenRead(int first, int last, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    // Terminated first, so the caller gets an empty string for a bad range too.
    out[0] = 0;
    std::lock_guard<std::mutex> lock(consoleLock);
    if (first < 0 || last < first || first >= screenLines)
        return 0;
    // Both ends are included, and the 64-bit sum lets last be INT_MAX to mean everything from
    // first on.
    int64_t rows = std::min<int64_t>((int64_t)last - first + 1, screenLines - first);
    size_t count = (size_t)rows * SYS_SCREEN_COLUMNS;
    count = std::min(count, outSize - 1);
    // Rows are copied at full width with no line breaks, so the caller splits them by
    // SYS_SCREEN_COLUMNS.
    memcpy(out, screenCells.data() + (size_t)first * SYS_SCREEN_COLUMNS, count);
    out[count] = 0;
    return (int)count;
}

void Sys_ScreenClear()
{
    // Affects only the copy kept here, not the real console.
    std::lock_guard<std::mutex> lock(consoleLock);
    std::fill(screenCells.begin(), screenCells.end(), ' ');
    cursorRow = cursorColumn = 0;
}

// ---- files ----

int Sys_FileOpenRead(const char* path, SysFileHandle* handle)
{
    BufferLockScope bufferLock;
    // The slot is found before the file is opened, so running out of handles leaves no stream
    // behind.
    int i = FindFreeHandle();
    *handle = -1;
    std::FILE* f = path ? Plat_FileOpenRead(path) : nullptr;
    if (!f)
        return -1;
    // Stays -1 when the seek fails, which the test below turns into a refusal.
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        length = ftell(f);
    // A file too long for the engine's int lengths is refused, not misreported.
    if (length < 0 || length > INT_MAX || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return -1;
    }
    // The slot is filled only now, so no failed open uses up a handle.
    files[i] = f;
    *handle = i;
    return (int)length;
}

SysFileHandle Sys_FileOpenWrite(const char* path)
{
    BufferLockScope bufferLock;
    int i = FindFreeHandle();
    std::FILE* f = path ? Plat_FileOpenWrite(path) : nullptr;
    // Unlike opening for reading, a failure here ends the program, so the returned handle needs no
    // check.
    if (!f)
        Sys_FatalError("Error opening %s: %s", path ? path : "", strerror(path ? errno : EINVAL));
    files[i] = f;
    return i;
}

void Sys_FileClose(SysFileHandle handle)
{
    BufferLockScope bufferLock;
    if (std::FILE* f = FileOf(handle)) {
        fclose(f);
        // Frees the slot. An old copy of the handle does nothing until the slot is reused, and
        // from then on it reaches the new file.
        files[handle] = nullptr;
    }
}

void Sys_FileSeek(SysFileHandle handle, int position)
{
    BufferLockScope bufferLock;
    if (std::FILE* f = FileOf(handle))
        fseek(f, position, SEEK_SET);
}

int Sys_FileRead(SysFileHandle handle, void* dest, int count)
{
    BufferLockScope bufferLock;
    std::FILE* f = FileOf(handle);
    if (!f || !dest || count <= 0)
        return 0;
    // May be less than count at the end of the file.
    return (int)fread(dest, 1, (size_t)count, f);
}

int Sys_FileWrite(SysFileHandle handle, const void* data, int count)
{
    BufferLockScope bufferLock;
    std::FILE* f = FileOf(handle);
    if (!f || !data || count <= 0)
        return 0;
    return (int)fwrite(data, 1, (size_t)count, f);
}

// Tests by opening the file for reading, without using a handle slot. Both results are non-zero,
// so compare with 1 or -1 instead of testing for true.
int Sys_FileExists(const char* path)
{
    BufferLockScope bufferLock;
    std::FILE* f = path ? Plat_FileOpenRead(path) : nullptr;
    if (!f)
        return -1;
    fclose(f);
    return 1;
}

void Sys_MakeDirectory(const char* path)
{
    if (path)
        Plat_MakeDirectory(path);
}

void Sys_MakeWritable(void* start, size_t length)
{
    if (!Plat_MakeWritable(start, length))
        Sys_FatalError("Protection change failed");
}

// ---- lock file ----

void Sys_SetLockDirectory(const char* directory) { lockDirectory = directory && directory[0] ? directory : "."; }

void Sys_AcquireLock()
{
    std::string path = lockDirectory + "/lock.dat";
    for (int attempt = 0; attempt < 10; attempt++) {
        // The exclusive create is the lock itself: it succeeds for one process as long as the file
        // exists.
        int fd = Plat_CreateExclusive(path.c_str());
        if (fd != -1) {
            lockFd = fd;
            lockPath = path;
            return;
        }
        // No wait follows the last try, so at the default of 1000 ms a held lock costs about 9
        // seconds before the program goes on without it.
        if (attempt < 9)
            Plat_SleepMilliseconds(sys_lockRetryMilliseconds);
    }
    Sys_DedicatedPrint("Warning: could not open lock; using crowbar\n");
}

void Sys_ReleaseLock()
{
    // Only the holder removes the file: after "using crowbar" it belongs to someone else.
    if (lockFd == -1)
        return;
    Plat_CloseDescriptor(lockFd);
    lockFd = -1;
    Plat_RemoveFile(lockPath.c_str());
}

// ---- process priority, keys, clipboard ----

bool Sys_SetPriorityClass(int priorityClass) { return Plat_SetPriorityClass(priorityClass); }

void Sys_HighPriorityChanged()
{
    // Only 1 and -1 change the class; any other value, such as 5, means normal.
    int v = COM_FloatToInt(sys_highpriority.value);
    int priorityClass = 1;
    const char* name = "normal";
    if (v == 1) {
        priorityClass = 2;
        name = "high";
    } else if (v == -1) {
        priorityClass = 0;
        name = "low";
    }
    if (Sys_SetPriorityClass(priorityClass))
        Con_Printf("Process priority set to %s\n", name);
    else
        Con_Printf("Changing process priority failed\n");
}

void Sys_UpdateWinKeyHook() { sys_winKeysDisabled = sys_disableWinKeys.value != 0; }

void Sys_SetClipboardText(const char* text)
{
    if (text)
        Plat_SetClipboardText(text);
}

const char* Sys_GetClipboardText() { return Plat_ClipboardText(); }

// ---- system information ----

void Sys_InitSysInfo()
{
    if (!Plat_GetOSName(osName, sizeof osName))
        Sys_FatalError("Couldn't get OS info");
    Con_Printf("Operating System: %s\n", osName);

    uint64_t total = Plat_GetMemoryStatus().totalPhysical;
    static constexpr const char* kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    uint32_t mhz = 0;
    if (!Registry_GetDword(kProcessorKey, "~MHz", &mhz, RegistryRoot::LocalMachine))
        mhz = 0;
    char processor[1024] = "";
    Registry_GetString(kProcessorKey, "ProcessorNameString", processor, sizeof processor, RegistryRoot::LocalMachine);
    const char* renderer = nullptr;
    if (sys_hooks.rendererName)
        renderer = sys_hooks.rendererName();

    // Half a megabyte is added to round to the nearest: 1073217536 bytes, or 1023.5 MB, shows as
    // 1024MB.
    COM_FormatBounded(sysInfoLine, sizeof sysInfoLine, "%dMB", (int)((total + 524288) / 1048576));
    const char* name = processor;
    while (*name == ' ' || *name == '\t')
        name++;
    // Each part is added only when known, so the line can be as short as the memory size alone. In
    // full it reads memory, processor, speed, renderer.
    if (*name) {
        char cpu[256];
        COM_CopyBounded(cpu, name, sizeof cpu);
        COM_Strlcat(sysInfoLine, ", ", sizeof sysInfoLine);
        COM_Strlcat(sysInfoLine, cpu, sizeof sysInfoLine);
    }
    if (mhz) {
        char speed[32];
        snprintf(speed, sizeof speed, " %uMHz", (unsigned)mhz);
        COM_Strlcat(sysInfoLine, speed, sizeof sysInfoLine);
    }
    if (renderer && renderer[0]) {
        COM_Strlcat(sysInfoLine, ", ", sizeof sysInfoLine);
        COM_Strlcat(sysInfoLine, renderer, sizeof sysInfoLine);
    }

    Cmd_AddCommand("homepage", Sys_Homepage_f);
    Cmd_AddCommand("opendrevofolder", Sys_OpenFolder_f);
    Cmd_AddCommand("sysinfo", Sys_SysInfo_f);
    Cvar_RegisterVariable(&sys_disableWinKeys, Sys_UpdateWinKeyHook);
    Cvar_RegisterVariable(&sys_highpriority, Sys_HighPriorityChanged);
}

const char* Sys_SysInfoLine() { return sysInfoLine; }

// Points at a static buffer that is empty until Sys_Main fills it.
const char* Sys_BaseDirectory() { return baseDirectory; }
