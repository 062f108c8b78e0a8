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
void Sys_InitSysInfo();
void Sys_PageIn(void* base, int size);

// Tests replace the end of the fatal path (exit(1)) with their own; the hook must not return.
using SysFatalHook = void (*)(const char* text);
void Sys_SetFatalHook(SysFatalHook hook);
