// Common services: embedded lists, bounded strings, byte order, the program's argument
// list, the text parser and file-name helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdarg>

// ---- embedded circular doubly linked list ----
struct Link {
    Link* prev;
    Link* next;
};

void ClearLink(Link* l);
void RemoveLink(Link* l);
void InsertLinkBefore(Link* l, Link* before);

// ---- argument list ----
constexpr int MAX_NUM_ARGVS = 50;
constexpr int CMDLINE_LENGTH = 256;

extern int com_argc;
extern char** com_argv;              // com_argv[com_argc] is the " " sentinel
extern char com_cmdline[CMDLINE_LENGTH];

// Program-wide flags taken from switches by COM_InitArgv.
extern bool com_standardGame;        // cleared by -ostrel and -corvane
extern bool com_ostrel;
extern bool com_corvane;
extern bool com_brakmoor;
extern bool com_conHidden;           // -conhide
extern bool com_noSoundWarnings;     // -nosoundwarn

void COM_InitArgv(int argc, char** argv);
int COM_CheckParm(const char* parm);

// ---- byte order ----
short ShortSwap(short l);
short ShortNoSwap(short l);
int LongSwap(int l);
int LongNoSwap(int l);
float FloatSwap(float f);
float FloatNoSwap(float f);

extern short (*BigShort)(short l);
extern short (*LittleShort)(short l);
extern int (*BigLong)(int l);
extern int (*LittleLong)(int l);
extern float (*BigFloat)(float f);
extern float (*LittleFloat)(float f);

// ---- formatting and copying ----
constexpr int COM_TOKEN_SIZE = 1024;

// One static 1,024-byte buffer, valid until the next call.
const char* COM_FormatTemp(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void COM_FormatBounded(char* dest, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Length written, or -1 when the text was cut (dest still terminated).
int COM_FormatLimited(char* dest, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int COM_VFormatLimited(char* dest, size_t size, const char* fmt, va_list ap);
// As COM_FormatLimited, and reports a cut naming the caller.
int COM_FormatChecked(const char* caller, char* dest, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int COM_VFormatChecked(const char* caller, char* dest, size_t size, const char* fmt, va_list ap);

void COM_CopyBounded(char* dest, const char* src, size_t size);
size_t COM_Strlcat(char* dest, const char* src, size_t size);
char* COM_CopyString(const char* text);   // zone copy
void COM_TrimLeft(char* text);

// ---- comparison and numbers ----
// 0 when equal ignoring ASCII case, else -1: no ordering, never sort with these.
int COM_CompareNoCaseN(const char* a, const char* b, int n);
int COM_CompareNoCase(const char* a, const char* b);
int COM_StringToInt(const char* text);
float COM_StringToFloat(const char* text);
// Truncation toward zero that saturates out-of-range values; NaN gives INT32_MIN as the
// x86 conversion did. Every float from a file, packet or the VM goes through this.
int32_t COM_FloatToInt(double v);

// ---- parser ----
extern char com_token[COM_TOKEN_SIZE];
// Reads one token into com_token; returns the text after it, or null at the end.
const char* COM_Parse(const char* data);

// ---- file names ('/' is the only separator) ----
const char* COM_SkipPath(const char* path);
inline char* COM_SkipPath(char* path) { return const_cast<char*>(COM_SkipPath(static_cast<const char*>(path))); }
void COM_StripExtension(const char* in, char* out, size_t outSize);
const char* COM_FileExtension(const char* path);   // static buffer, at most 7 characters
void COM_FileDirectory(const char* in, char* out, size_t outSize);
void COM_FileBase(const char* in, char* out, size_t outSize);
void COM_ForceExtension(char* path, const char* ext, size_t pathSize);
void COM_DefaultExtension(char* path, const char* ext, size_t pathSize);

void COM_SetMapName(const char* name);
// Byte order, the cmdline cvar, then the file system.
void COM_Init(const char* basedir);
