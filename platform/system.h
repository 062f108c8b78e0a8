// Operating-system services of the system layer: memory status, directories, clocks,
// sleeping, the dedicated console, files, the lock file, process priority, the clipboard,
// shell open, the error box and the processor's name. Everything here works headless.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- process and memory ----
struct PlatMemoryStatus {
    uint64_t availablePhysical;
    uint64_t totalPhysical;
};
PlatMemoryStatus Plat_GetMemoryStatus();

// Both false when the path does not fit (or cannot be found).
bool Plat_GetCurrentDirectory(char* out, size_t size);
bool Plat_GetExecutablePath(char* out, size_t size);

// 64-byte aligned; null when it cannot be had.
void* Plat_AllocHostBlock(size_t size);
void Plat_FreeHostBlock(void* block);

// Operating system name and release for the system-information line.
bool Plat_GetOSName(char* out, size_t size);
// Processor model name and speed in MHz; false when the system tells neither.
bool Plat_ProcessorInfo(char* name, size_t size, uint32_t* mhz);

// ---- clocks ----
// The high-resolution counter (nanoseconds, frequency 1e9).
bool Plat_PerformanceFrequency(int64_t* frequency);
int64_t Plat_PerformanceCounter();
// Milliseconds of a 32-bit counter that wraps about every 49.7 days.
uint32_t Plat_MillisecondTimer();
// Seconds of a monotonic clock, for waits that must not depend on the engine's clock.
double Plat_MonotonicSeconds();
void Plat_SleepMilliseconds(int milliseconds);

// ---- stop signals ----
// From now on SIGINT and SIGTERM only ask the program to stop (a second one ends it at
// once); the main loop asks whether one came.
void Plat_CatchStopSignals();
bool Plat_StopRequested();

// ---- dedicated console ----
// The console reads and writes the given descriptors (standard input and output unless a
// test hands in others). When the input is the terminal in the foreground, opening switches
// it to unbuffered input without echo; closing, exit and the usual end signals restore it.
void Plat_ConsoleUseDescriptors(int inputFd, int outputFd);
bool Plat_ConsoleOpen();
void Plat_ConsoleClose();
void Plat_ConsoleWrite(const char* text, size_t length);

enum class PlatConsoleRead {
    Byte,   // one byte was read
    Empty,  // nothing pending now
    End,    // the input is closed or gone for good
    Error,  // a failure other than the above
};
// Never blocks. On a terminal the delete key arrives as backspace (8) and cursor-key
// sequences are dropped.
PlatConsoleRead Plat_ConsoleReadByte(unsigned char* out);
// True once a read has met the end of the input or an error; reset by opening anew.
bool Plat_ConsoleInputEnded();
bool Plat_ConsoleInputIsTerminal();

// ---- files ----
// Regular files only: a directory or a device never opens for reading.
std::FILE* Plat_FileOpenRead(const char* path);
// errno tells why it failed.
std::FILE* Plat_FileOpenWrite(const char* path);
bool Plat_MakeDirectory(const char* path);
// Makes the pages of a range readable, writable and executable (the range holds code).
bool Plat_MakeWritable(void* start, size_t length);

// ---- lock file ----
// Creates the file exclusively; the descriptor, or -1 when it exists or cannot be made.
int Plat_CreateExclusive(const char* path);
void Plat_CloseDescriptor(int fd);
bool Plat_RemoveFile(const char* path);

// ---- process ----
// 0 idle, 1 normal, 2 high, 3 realtime; false for other classes or when refused.
bool Plat_SetPriorityClass(int priorityClass);

// ---- desktop ----
// The clipboard of the video system when it runs, and always an in-memory copy.
bool Plat_SetClipboardText(const char* text);
const char* Plat_ClipboardText();

// Opens a folder or an address with the desktop's opener, as one argument and without a
// shell. False when the opener could not be started.
bool Plat_ShellOpen(const char* target);
// The opener program (default "xdg-open"); tests point it at a recorder.
void Plat_SetShellOpener(const char* program);

// A modal error box when the video system runs, else the text on standard error.
void Plat_ErrorBox(const char* caption, const char* text);
