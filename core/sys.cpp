// Interim: replaced by the system layer.
#include "core/sys.h"
#include <cstdio>
#include <cstdlib>
#include <cstdarg>
bool isDedicated = false;
void Sys_FatalError(const char* fmt, ...) { va_list ap; va_start(ap, fmt); vfprintf(stderr, fmt, ap); va_end(ap); exit(1); }
int Sys_Main(int, char**, const SysHostEntry&) { return 0; }
void Sys_SetFatalHook(SysFatalHook) {}
