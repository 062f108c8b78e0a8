// Interim console: prints to standard output until the console module is built.
#include "core/console.h"

#include <cstdarg>
#include <cstdio>

void Con_Init() {}

void Con_Printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

void Con_DevPrintf(const char* fmt, ...) { (void)fmt; }

void Con_SafePrintf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}
