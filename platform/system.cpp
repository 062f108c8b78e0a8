// System services on POSIX, with SDL2 for the clipboard and the error box once video runs.
#include "platform/system.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <SDL.h>

// Handed to posix_spawnp so that the opener inherits this process's environment.
extern char** environ;

// ---- process and memory ----

namespace {

// A "Name:   1234 kB" line of /proc/meminfo, in bytes.
bool MeminfoValue(const char* line, const char* name, uint64_t* bytes)
{
    // Requiring the colon right after the name keeps a longer field name with the same beginning
    // from matching.
    size_t n = strlen(name);
    if (strncmp(line, name, n) != 0 || line[n] != ':')
        return false;
    char* end = nullptr;
    unsigned long long kb = strtoull(line + n + 1, &end, 10);
    if (end == line + n + 1)
        return false;
    *bytes = (uint64_t)kb * 1024u;
    return true;
}

}  // namespace

// Takes both figures from /proc/meminfo and lets sysinfo fill in whichever is missing. A figure
// that neither source supplies stays 0.
PlatMemoryStatus Plat_GetMemoryStatus()
{
    PlatMemoryStatus status{0, 0};
    bool haveAvail = false, haveTotal = false;
    if (FILE* f = fopen("/proc/meminfo", "re")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            haveAvail |= MeminfoValue(line, "MemAvailable", &status.availablePhysical);
            haveTotal |= MeminfoValue(line, "MemTotal", &status.totalPhysical);
        }
        fclose(f);
    }
    if (!haveAvail || !haveTotal) {
        struct sysinfo si;
        if (sysinfo(&si) == 0) {
            if (!haveAvail)
                status.availablePhysical = (uint64_t)si.freeram * si.mem_unit;
            if (!haveTotal)
                status.totalPhysical = (uint64_t)si.totalram * si.mem_unit;
        }
    }
    return status;
}

bool Plat_GetCurrentDirectory(char* out, size_t size)
{
    if (!out || size == 0)
        return false;
    return getcwd(out, size) != nullptr;
}

bool Plat_GetExecutablePath(char* out, size_t size)
{
    if (!out || size < 2)
        return false;
    // readlink adds no terminating zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", out, size - 1);
    // A full buffer may be a cut path.
    if (n <= 0 || (size_t)n >= size - 1)
        return false;
    out[n] = 0;
    return true;
}

// aligned_alloc wants a size that is a multiple of the alignment, so 1 becomes 64 and 65 becomes
// 128. Zero still yields a real block. Release it with Plat_FreeHostBlock.
void* Plat_AllocHostBlock(size_t size)
{
    size_t rounded = (size + 63) & ~(size_t)63;
    // Within 63 bytes of the largest size the addition wraps to a small number, which this
    // comparison catches.
    if (rounded < size)
        return nullptr;
    if (rounded == 0)
        rounded = 64;
    return aligned_alloc(64, rounded);
}

void Plat_FreeHostBlock(void* block) { free(block); }

// A short buffer gets a cut but terminated name, and the call still returns true.
bool Plat_GetOSName(char* out, size_t size)
{
    struct utsname u;
    if (!out || size == 0 || uname(&u) != 0)
        return false;
    snprintf(out, size, "%s %s", u.sysname, u.release);
    return true;
}

// Takes the first usable name and speed in /proc/cpuinfo and stops once it has both. One of them
// is enough for success; the other then stays empty or 0.
bool Plat_ProcessorInfo(char* name, size_t size, uint32_t* mhz)
{
    if (!name || size == 0 || !mhz)
        return false;
    name[0] = 0;
    *mhz = 0;
    FILE* f = fopen("/proc/cpuinfo", "re");
    if (!f)
        return false;
    char line[1024];
    bool haveName = false, haveSpeed = false;
    while ((!haveName || !haveSpeed) && fgets(line, sizeof line, f)) {
        char* colon = strchr(line, ':');
        if (!colon)
            continue;
        const char* value = colon + 1;
        while (*value == ' ' || *value == '\t')
            value++;
        if (!haveName && !strncmp(line, "model name", 10)) {
            snprintf(name, size, "%s", value);
            size_t n = strlen(name);
            // The line still carries its newline, and names may be padded with spaces. A name that
            // is blank after trimming does not count as found.
            while (n && (name[n - 1] == '\n' || name[n - 1] == '\r' || name[n - 1] == ' '))
                name[--n] = 0;
            haveName = n > 0;
        } else if (!haveSpeed && !strncmp(line, "cpu MHz", 7)) {
            double v = strtod(value, nullptr);
            // The upper bound keeps the rounded value within 32 bits before the cast; 2893.4
            // becomes 2893.
            if (v > 0 && v < 4.0e9) {
                *mhz = (uint32_t)(v + 0.5);
                haveSpeed = true;
            }
        }
    }
    fclose(f);
    return haveName || haveSpeed;
}

// ---- clocks ----

namespace {

int64_t MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace

// The counter runs in nanoseconds, so the frequency is fixed at 1000000000. The resolution is
// queried only to learn whether the clock exists.
bool Plat_PerformanceFrequency(int64_t* frequency)
{
    timespec res;
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0)
        return false;
    *frequency = 1000000000;
    return true;
}

int64_t Plat_PerformanceCounter() { return MonotonicNanoseconds(); }

// Keeps the low 32 bits, so it wraps after about 49.7 days. Compare two readings by unsigned
// subtraction, which stays right across one wrap.
uint32_t Plat_MillisecondTimer() { return (uint32_t)(uint64_t)(MonotonicNanoseconds() / 1000000); }

double Plat_MonotonicSeconds() { return (double)MonotonicNanoseconds() * 1e-9; }

void Plat_SleepMilliseconds(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec ts{milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the time left into ts, so the loop
    // waits out the remainder, not the full time again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- dedicated console ----

namespace {

int consoleIn = 0;
int consoleOut = 1;
bool inputIsTerminal;

// Bytes from inputPos up to inputLength are read but not yet delivered.
unsigned char inputBuffer[256];
int inputPos, inputLength;
// Stays set after an end or error until ResetInput clears it.
bool inputEnded;

// Terminal state, restored from the exit paths and from a signal handler.
termios savedTermios;
// Shared with the signal handler, and true only while savedTermios and termiosFd describe a
// terminal that needs restoring.
volatile sig_atomic_t termiosChanged;
// Kept apart from consoleIn, which Plat_ConsoleUseDescriptors may change before the old terminal
// is restored.
int termiosFd = -1;
bool atexitInstalled;
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Entry i holds the former action for kEndSignals[i], so the two arrays must keep the same length
// and order.
struct sigaction savedActions[4];

// Reached from exit, from Plat_ConsoleClose and from the signal handler; the flag makes a repeated
// call do nothing.
void RestoreTerminal()
{
    if (termiosChanged) {
        tcsetattr(termiosFd, TCSANOW, &savedTermios);
        termiosChanged = 0;
    }
}

volatile sig_atomic_t catchingStop;
volatile sig_atomic_t stopRequested;

// With catching on, the first SIGINT or SIGTERM only sets a flag for Plat_StopRequested. A second
// one, or another signal in the list, restores the terminal and ends the process.
void OnEndSignal(int sig)
{
    if ((sig == SIGINT || sig == SIGTERM) && catchingStop && !stopRequested) {
        stopRequested = 1;
        return;
    }
    RestoreTerminal();
    // Raising the signal again under its default action lets the parent process see the real cause
    // of death. It stays blocked while this handler runs and takes effect on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

void MakeTerminalRaw()
{
    // A background process that changes terminal settings is normally stopped by SIGTTOU, so only
    // the foreground group goes on.
    if (!isatty(consoleIn) || tcgetpgrp(consoleIn) != getpgrp())
        return;
    termios t;
    if (tcgetattr(consoleIn, &t) != 0)
        return;
    savedTermios = t;
    // Turns off line editing and echo but leaves signal keys alone, so Ctrl-C still raises SIGINT.
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    termiosFd = consoleIn;
    if (tcsetattr(consoleIn, TCSANOW, &t) != 0)
        return;
    // Set only after the saved state is complete and the change has succeeded, since a signal may
    // run RestoreTerminal at any moment from here on.
    termiosChanged = 1;
    // atexit adds another call each time, so reopening the console must not register it again.
    if (!atexitInstalled) {
        atexit(RestoreTerminal);
        atexitInstalled = true;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 4; i++)
        sigaction(kEndSignals[i], &sa, &savedActions[i]);
}

void ResetInput()
{
    inputPos = inputLength = 0;
    inputEnded = false;
}

// Drops the rest of an escape sequence (cursor keys and the like) already in the buffer.
void SkipEscapeSequence()
{
    // Without [ or O next, only the escape byte itself is dropped and the following byte counts as
    // ordinary input.
    if (inputPos >= inputLength || (inputBuffer[inputPos] != '[' && inputBuffer[inputPos] != 'O'))
        return;
    inputPos++;
    while (inputPos < inputLength) {
        unsigned char c = inputBuffer[inputPos++];
        // The first byte from 0x40 to 0x7E ends the sequence: in "[1;5C" the characters 1 ; 5 are
        // passed over and C finishes it.
        if (c >= 0x40 && c <= 0x7E)
            break;
    }
}

}  // namespace

// Works without a console. If called before Plat_ConsoleOpen, these handlers are among those that
// Plat_ConsoleClose puts back.
void Plat_CatchStopSignals()
{
    catchingStop = 1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool Plat_StopRequested() { return stopRequested != 0; }

// Call this before Plat_ConsoleOpen, which examines the descriptors. Input already buffered from
// the old one is discarded.
void Plat_ConsoleUseDescriptors(int inputFd, int outputFd)
{
    consoleIn = inputFd;
    consoleOut = outputFd;
    ResetInput();
}

bool Plat_ConsoleOpen()
{
    ResetInput();
    // A closed standard descriptor would be handed to the next file or socket opened, and
    // the console would read commands from it or print into it: park /dev/null there.
    for (int fd : {consoleIn, consoleOut}) {
        if (fd > 2 || fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = open("/dev/null", O_RDWR);
        if (null < 0)
            return false;
        // open returns the lowest free number, which may already be fd; only otherwise must it be
        // duplicated and the spare closed.
        if (null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    inputIsTerminal = isatty(consoleIn) != 0;
    // Still possible for a descriptor above 2, which the loop does not replace.
    if (fcntl(consoleOut, F_GETFD) == -1)
        return false;
    if (inputIsTerminal)
        MakeTerminalRaw();
    return true;
}

void Plat_ConsoleClose()
{
    // The flag is tested first because RestoreTerminal clears it. If the terminal was never
    // changed, no signal actions were saved and none may be put back.
    if (termiosChanged) {
        RestoreTerminal();
        for (int i = 0; i < 4; i++)
            sigaction(kEndSignals[i], &savedActions[i], nullptr);
    }
}

void Plat_ConsoleWrite(const char* text, size_t length)
{
    // Keep order with anything printed through stdio.
    fflush(stdout);
    while (length > 0) {
        ssize_t n = write(consoleOut, text, length);
        // A write may take only part of the text, so the loop moves on by what was accepted.
        if (n > 0) {
            text += n;
            length -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full non-blocking output gets up to one second to drain; after that the rest of the
        // text is dropped.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{consoleOut, POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0)
                continue;
        }
        return;  // a console that cannot take output loses it, as a closed window would
    }
}

// Does not wait for input: buffered bytes come first, then poll with a zero timeout decides
// whether read is called. After an error is reported once, later calls return End.
PlatConsoleRead Plat_ConsoleReadByte(unsigned char* out)
{
    for (;;) {
        while (inputPos < inputLength) {
            unsigned char c = inputBuffer[inputPos++];
            // Escape sequences are dropped and delete becomes backspace only for a terminal; piped
            // bytes pass unchanged.
            if (inputIsTerminal) {
                if (c == 27) {
                    SkipEscapeSequence();
                    continue;
                }
                if (c == 127)
                    c = 8;
            }
            *out = c;
            return PlatConsoleRead::Byte;
        }
        if (inputEnded)
            return PlatConsoleRead::End;

        pollfd p{consoleIn, POLLIN, 0};
        int r = poll(&p, 1, 0);
        if (r < 0) {
            if (errno == EINTR)
                return PlatConsoleRead::Empty;
            inputEnded = true;
            return PlatConsoleRead::Error;
        }
        if (r == 0)
            return PlatConsoleRead::Empty;
        // The descriptor is not open, which counts as the end of input, not an error.
        if (p.revents & POLLNVAL) {
            inputEnded = true;
            return PlatConsoleRead::End;
        }
        ssize_t n = read(consoleIn, inputBuffer, sizeof inputBuffer);
        if (n == 0) {
            inputEnded = true;
            return PlatConsoleRead::End;
        }
        if (n < 0) {
            // EIO: a background job reading its terminal; it may come to the front again.
            if (errno == EINTR || errno == EAGAIN || errno == EIO)
                return PlatConsoleRead::Empty;
            inputEnded = true;
            return PlatConsoleRead::Error;
        }
        // Loops back instead of returning so that new bytes go through the same terminal
        // translation.
        inputPos = 0;
        inputLength = (int)n;
    }
}

bool Plat_ConsoleInputIsTerminal() { return inputIsTerminal; }

bool Plat_ConsoleInputEnded() { return inputEnded && inputPos >= inputLength; }

// ---- files ----

std::FILE* Plat_FileOpenRead(const char* path)
{
    // Non-blocking open so that a FIFO cannot stall us before the type check.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    bool statted = fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // Callers read errno to learn the reason: EISDIR for a folder, EINVAL for other special
        // files. It is stored after close, which may overwrite it.
        int err = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = err;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted only for the open, so reads get ordinary behaviour back.
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    // On success the stream owns the descriptor and fclose releases it; only a failed fdopen
    // leaves it to be closed here.
    if (!f)
        close(fd);
    return f;
}

std::FILE* Plat_FileOpenWrite(const char* path) { return fopen(path, "wbe"); }

// A folder that already exists also gives false, with errno set to EEXIST.
bool Plat_MakeDirectory(const char* path) { return mkdir(path, 0777) == 0; }

bool Plat_MakeWritable(void* start, size_t length)
{
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return false;
    // mprotect needs a page-aligned start. With 4096-byte pages, 0x1234 moves back to 0x1000, and
    // the end is rounded up by the kernel, so neighbouring data on those pages changes protection
    // too.
    uintptr_t begin = (uintptr_t)start & ~(uintptr_t)(page - 1);
    uintptr_t end = (uintptr_t)start + length;
    if (end < (uintptr_t)start)
        return false;
    // Execute permission is kept because code on the same pages may still have to run.
    return mprotect((void*)begin, end - begin, PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
}

// ---- lock file ----

int Plat_CreateExclusive(const char* path) { return open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666); }

// Accepts the -1 of a failed Plat_CreateExclusive and does nothing.
void Plat_CloseDescriptor(int fd)
{
    if (fd >= 0)
        close(fd);
}

bool Plat_RemoveFile(const char* path) { return unlink(path) == 0; }

// ---- process ----

bool Plat_SetPriorityClass(int priorityClass)
{
    // Nice values for classes 0 to 2; class 3 uses real-time scheduling instead. Raising priority
    // usually needs privileges, and without them the call returns false.
    static constexpr int kNice[] = {19, 0, -10};
    if (priorityClass < 0 || priorityClass > 3)
        return false;
    if (priorityClass == 3) {
        sched_param sp{};
        sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
        return sched_setscheduler(0, SCHED_FIFO, &sp) == 0;
    }
    // Nice values do not affect a SCHED_FIFO process, so it must return to normal scheduling
    // first.
    if (sched_getscheduler(0) == SCHED_FIFO) {
        sched_param sp{};
        if (sched_setscheduler(0, SCHED_OTHER, &sp) != 0)
            return false;
    }
    return setpriority(PRIO_PROCESS, 0, kNice[priorityClass]) == 0;
}

// ---- desktop ----

namespace {

// Guards both strings below.
std::mutex desktopLock;
std::string clipboard;
std::string shellOpener = "xdg-open";

}  // namespace

// The text is always kept here as well, so copy and paste within the program work before video
// starts.
bool Plat_SetClipboardText(const char* text)
{
    if (!text)
        return false;
    std::lock_guard<std::mutex> lock(desktopLock);
    clipboard = text;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_SetClipboardText(text);
    return true;
}

// The pointer refers to the stored string and lasts only until a later clipboard call changes it.
const char* Plat_ClipboardText()
{
    std::lock_guard<std::mutex> lock(desktopLock);
    // What another program copied, once the video system runs.
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_HasClipboardText()) {
        if (char* text = SDL_GetClipboardText()) {
            clipboard = text;
            SDL_free(text);
        }
    }
    return clipboard.c_str();
}

// Null or an empty name brings back xdg-open.
void Plat_SetShellOpener(const char* program)
{
    std::lock_guard<std::mutex> lock(desktopLock);
    shellOpener = program && program[0] ? program : "xdg-open";
}

// Starts the opener directly, without a shell, so the target arrives as one argument with spaces
// and special characters intact. True means only that the program was started.
bool Plat_ShellOpen(const char* target)
{
    if (!target || !target[0])
        return false;
    std::string opener;
    {
        std::lock_guard<std::mutex> lock(desktopLock);
        // Copied under the lock so that the spawn itself runs without holding it.
        opener = shellOpener;
    }
    std::string arg = target;
    // argv needs writable character pointers, which the two local strings provide.
    char* argv[] = {opener.data(), arg.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    // The opener may outlive the call (it can run the browser itself): reap it aside.
    std::thread([pid] {
        int status;
        // Waiting collects the exit status, so the finished child does not remain as a zombie; an
        // interrupted wait is repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// Falls back to standard error when video is not running or SDL cannot show the box.
void Plat_ErrorBox(const char* caption, const char* text)
{
    if (SDL_WasInit(SDL_INIT_VIDEO) &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0)
        return;
    fprintf(stderr, "%s: %s\n", caption, text);
    fflush(stderr);
}
