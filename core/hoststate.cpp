/*
 * Holds state shared by code below the host, builds the table that turns font codes into plain
 * text, and gives deep code two ways out. Host_Error and Host_EndGame format their message, end
 * the process when no frame is running, and otherwise call their hook, if set, and throw
 * HostAbort. The table is all zeros until its builder runs.
 */
#include "core/hoststate.h"
#include "core/variant.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

HostClock host_clock{0, 0, 0, 1.0, 0};
HostParameters host_parms{};
bool host_initialized = false;
HostErrorHooks host_errorHooks{};
int host_frameDepth = 0;
const VariantTable* ks_variant = nullptr;

ConsoleVariable sys_ticrate{"sys_ticrate", "0.05", 0, 1};
ConsoleVariable ks_dedrevo{"ks_dedrevo", "1"};
ConsoleVariable developer{"developer", "0"};

unsigned char host_plainCharTable[256];

void Host_BuildPlainCharTable()
{
    unsigned char* t = host_plainCharTable;
    for (int i = 0; i < 256; i++)
        t[i] = (unsigned char)i;
    t[0] = 0;
    for (int c : {1, 5, 14, 15, 28}) t[c] = '.';
    for (int c : {2, 3, 4, 6, 7, 8, 11}) t[c] = '#';
    t[9] = '\t';
    t[10] = '\n';
    t[12] = ' ';
    t[13] = '\r';
    t[16] = '[';
    t[17] = ']';
    for (int c = 18; c <= 27; c++) t[c] = (unsigned char)('0' + c - 18);
    t[29] = '<';
    t[30] = '-';
    t[31] = '>';
    // The high half is the alternate (coloured) set of the same glyphs.
    for (int c = 128; c < 256; c++) t[c] = t[c - 128];
    // Without this, code 128 would keep the zero copied from code 0 and end a string early.
    t[128] = '(';
    t[129] = '=';
    t[130] = ')';
    t[131] = '*';
    t[141] = '>';
}

namespace {
bool inError = false;
}

void Host_Error(const char* fmt, ...)
{
    // Reached when the error hook itself raises an error.
    if (inError)
        Sys_FatalError("Host_Error: recursively entered");
    inError = true;
    // The destructor also runs during the throw, so an error in a later frame is not taken for a
    // recursive one.
    struct Clear { ~Clear() { inError = false; } } clear;

    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    // No frame to return to (start-up, shutdown): there is nothing to recover into.
    if (host_frameDepth == 0)
        Sys_FatalError("Host_Error: %s\n", text);
    if (host_errorHooks.error)
        host_errorHooks.error(text);
    throw HostAbort{};
}

void Host_EndGame(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    if (host_frameDepth == 0)
        Sys_FatalError("Host_EndGame: %s\n", text);
    if (host_errorHooks.endGame)
        host_errorHooks.endGame(text);
    throw HostAbort{};
}
