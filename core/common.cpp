/*
 * Provides the low-level helpers other code builds on: linked lists, the argument list, byte
 * swapping, bounded string work, number parsing, a tokenizer and file name handling. COM_InitArgv
 * has to run before COM_Init, since COM_CheckParm searches the list it builds and COM_Init
 * publishes the joined command line as a cvar. COM_Parse hands its token over in the shared
 * com_token, and COM_FormatTemp and COM_FileExtension return static buffers, so each result lasts
 * only until the next call.
 */
#include "core/common.h"

#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/memory.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// ---- lists ----

void ClearLink(Link* l)
{
    // A link pointing at itself is an empty circular list, which is why insertion and removal need
    // no null checks.
    l->prev = l->next = l;
}

// The removed link keeps its old pointers, so it must be inserted or cleared before it is removed
// again.
void RemoveLink(Link* l)
{
    l->next->prev = l->prev;
    l->prev->next = l->next;
}

// Inserting before the list head appends at the tail, since the list is circular. before->prev has
// to be read before the last statement overwrites it.
void InsertLinkBefore(Link* l, Link* before)
{
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

// ---- argument list ----

int com_argc;
char** com_argv;
char com_cmdline[CMDLINE_LENGTH];

bool com_standardGame = true;
bool com_ostrel;
bool com_corvane;
bool com_brakmoor;
bool com_conHidden;
bool com_noSoundWarnings;

namespace {

constexpr int kNumSafeArgs = 7;
// Writable copies so the list can stay char** like the one the program got.
char safeArgs[kNumSafeArgs][12] = {"-stdvid", "-nolan", "-nosound", "-nocdaudio",
                                   "-joystick", "-nomouse", "-dibonly"};
char sentinelArg[] = " ";
// Room for the program's arguments, the options added by -safe and the sentinel.
char* argvList[MAX_NUM_ARGVS + kNumSafeArgs + 1];

ConsoleVariable cmdline{"cmdline", "0", 0, 1};

}  // namespace

// Only the pointers go into the new list, so the argument strings must stay alive as long as it is
// used.
void COM_InitArgv(int argc, char** argv)
{
    // Joined copy for the cmdline cvar: each argument and one blank, 255 characters at most.
    int n = 0;
    for (int j = 0; j < MAX_NUM_ARGVS && j < argc; j++) {
        const char* a = argv[j];
        for (int i = 0; a && a[i] && n < CMDLINE_LENGTH - 1; i++)
            com_cmdline[n++] = a[i];
        if (n < CMDLINE_LENGTH - 1)
            com_cmdline[n++] = ' ';
    }
    com_cmdline[n] = 0;

    bool safe = false;
    int count = 0;
    for (; count < MAX_NUM_ARGVS && count < argc; count++) {
        argvList[count] = argv[count];
        if (argv[count] && !strcmp(argv[count], "-safe"))
            safe = true;
    }
    // The extra options are appended as if typed, so COM_CheckParm finds them without a special
    // case.
    if (safe)
        for (int i = 0; i < kNumSafeArgs; i++)
            argvList[count++] = safeArgs[i];
    // Not counted in com_argc: reading the element after the last option yields a blank string.
    argvList[count] = sentinelArg;
    com_argc = count;
    com_argv = argvList;

    // The flags come after com_argv is in place, because COM_CheckParm reads it.
    com_standardGame = true;
    com_ostrel = com_corvane = false;
    if (COM_CheckParm("-ostrel")) {
        com_ostrel = true;
        com_standardGame = false;
    }
    if (COM_CheckParm("-corvane")) {
        com_corvane = true;
        com_standardGame = false;
    }
    com_brakmoor = COM_CheckParm("-brakmoor") != 0;
    com_conHidden = COM_CheckParm("-conhide") != 0;
    com_noSoundWarnings = COM_CheckParm("-nosoundwarn") != 0;
}

// Returns the position of the option, matched in exact case. Index 0 is not searched, which leaves
// 0 free to mean absent.
int COM_CheckParm(const char* parm)
{
    for (int i = 1; i < com_argc; i++) {
        if (!com_argv[i])
            continue;
        if (!strcmp(parm, com_argv[i]))
            return i;
    }
    return 0;
}

// ---- byte order ----

short ShortSwap(short l)
{
    uint16_t u;
    memcpy(&u, &l, 2);
    // 0x1234 becomes 0x3412. The unsigned copy keeps the sign bit out of the right shift.
    u = static_cast<uint16_t>((u >> 8) | (u << 8));
    memcpy(&l, &u, 2);
    return l;
}

short ShortNoSwap(short l) { return l; }

int LongSwap(int l)
{
    uint32_t u;
    memcpy(&u, &l, 4);
    // 0x11223344 becomes 0x44332211: the outer bytes trade places, and so do the inner two.
    u = (u >> 24) | ((u >> 8) & 0xff00u) | ((u << 8) & 0xff0000u) | (u << 24);
    memcpy(&l, &u, 4);
    return l;
}

int LongNoSwap(int l) { return l; }

// The bits travel through an int by memcpy, so the bytes are swapped without converting the value.
float FloatSwap(float f)
{
    int l;
    memcpy(&l, &f, 4);
    l = LongSwap(l);
    memcpy(&f, &l, 4);
    return f;
}

float FloatNoSwap(float f) { return f; }

namespace {
// The engine is built for little-endian machines; COM_Init checks and re-installs.
constexpr bool kLittle = std::endian::native == std::endian::little;
}

// Chosen at compile time, so the pointers already work before COM_Init runs.
short (*BigShort)(short) = kLittle ? ShortSwap : ShortNoSwap;
short (*LittleShort)(short) = kLittle ? ShortNoSwap : ShortSwap;
int (*BigLong)(int) = kLittle ? LongSwap : LongNoSwap;
int (*LittleLong)(int) = kLittle ? LongNoSwap : LongSwap;
float (*BigFloat)(float) = kLittle ? FloatSwap : FloatNoSwap;
float (*LittleFloat)(float) = kLittle ? FloatNoSwap : FloatSwap;

static void InitByteOrder()
{
    // Read as a short, these bytes give 1 on a little-endian machine and 256 on a big-endian one.
    const uint8_t swaptest[2] = {1, 0};
    short s;
    memcpy(&s, swaptest, 2);
    bool little = s == 1;
    BigShort = little ? ShortSwap : ShortNoSwap;
    LittleShort = little ? ShortNoSwap : ShortSwap;
    BigLong = little ? LongSwap : LongNoSwap;
    LittleLong = little ? LongNoSwap : LongSwap;
    BigFloat = little ? FloatSwap : FloatNoSwap;
    LittleFloat = little ? FloatNoSwap : FloatSwap;
}

// ---- formatting and copying ----

const char* COM_FormatTemp(const char* fmt, ...)
{
    // One buffer for all calls, so two results cannot be used side by side. Text past 1023
    // characters is cut.
    static char buffer[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

void COM_FormatBounded(char* dest, size_t size, const char* fmt, ...)
{
    if (!size)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dest, size, fmt, ap);
    va_end(ap);
    dest[size - 1] = 0;
}

// Returns the length, or -1 when the text was cut; dest then still holds the part that fits. A
// length equal to size counts as cut because the NUL needs a byte, so size 8 takes at most 7
// characters.
int COM_VFormatLimited(char* dest, size_t size, const char* fmt, va_list ap)
{
    if (!size)
        return -1;
    int n = vsnprintf(dest, size, fmt, ap);
    dest[size - 1] = 0;
    if (n < 0 || static_cast<size_t>(n) >= size)
        return -1;
    return n;
}

int COM_FormatLimited(char* dest, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = COM_VFormatLimited(dest, size, fmt, ap);
    va_end(ap);
    return n;
}

// Works like COM_VFormatLimited, but also prints a message naming the caller when the text was
// cut.
int COM_VFormatChecked(const char* caller, char* dest, size_t size, const char* fmt, va_list ap)
{
    // The report itself goes through a formatter; don't report the report.
    static bool reporting = false;
    int n = COM_VFormatLimited(dest, size, fmt, ap);
    if (n < 0 && !reporting) {
        reporting = true;
        Con_SafePrintf("%s: excessive string length, max = %d\n", caller, static_cast<int>(size));
        reporting = false;
    }
    return n;
}

int COM_FormatChecked(const char* caller, char* dest, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = COM_VFormatChecked(caller, dest, size, fmt, ap);
    va_end(ap);
    return n;
}

// strncpy fills the rest of dest with zeros, so no old bytes remain behind a short string. The two
// ranges must not overlap.
void COM_CopyBounded(char* dest, const char* src, size_t size)
{
    if (!size)
        return;
    strncpy(dest, src, size - 1);
    dest[size - 1] = 0;
}

// Returns the length the full result would have had, so size or more means it was cut. Adding
// "defg" to "abc" with size 6 leaves room for 2, giving "abcde" and 7. A dest without a NUL inside
// size is left alone.
size_t COM_Strlcat(char* dest, const char* src, size_t size)
{
    size_t dlen = strnlen(dest, size);
    size_t slen = strlen(src);
    if (dlen == size)
        return size + slen;
    size_t room = size - dlen - 1;
    size_t n = slen < room ? slen : room;
    memcpy(dest + dlen, src, n);
    dest[dlen + n] = 0;
    return dlen + slen;
}

// The caller owns the zone copy and releases it with Z_Free.
char* COM_CopyString(const char* text)
{
    size_t len = strlen(text) + 1;
    char* out = static_cast<char*>(Z_Malloc(static_cast<int>(len)));
    memcpy(out, text, len);
    return out;
}

void COM_TrimLeft(char* text)
{
    size_t skip = 0;
    // isspace is undefined for most negative values, hence the cast.
    while (text[skip] && isspace(static_cast<unsigned char>(text[skip])))
        skip++;
    if (skip)
        memmove(text, text + skip, strlen(text + skip) + 1);
}

// ---- comparison and numbers ----

int COM_CompareNoCaseN(const char* a, const char* b, int n)
{
    // Gives only 0 for equal or -1 for different, so it cannot be used for sorting. Just the
    // letters a to z are folded. Strings that end together stop at their NUL before n runs out.
    while (n-- > 0) {
        int c1 = static_cast<unsigned char>(*a++);
        int c2 = static_cast<unsigned char>(*b++);
        if (c1 != c2) {
            if (c1 >= 'a' && c1 <= 'z')
                c1 -= 'a' - 'A';
            if (c2 >= 'a' && c2 <= 'z')
                c2 -= 'a' - 'A';
            if (c1 != c2)
                return -1;
        }
        if (!c1)
            return 0;
    }
    return 0;
}

int COM_CompareNoCase(const char* a, const char* b)
{
    return COM_CompareNoCaseN(a, b, 99999);
}

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads an optional '-', then decimal digits, 0x and hex digits, or a single quote and one
// character. It stops at the first other character: "12abc" gives 12, "-0x10" gives -16, "'A"
// gives 65 and a text without digits gives 0.
int COM_StringToInt(const char* text)
{
    // Unsigned accumulation: long digit strings from files and packets wrap, never trap.
    bool negative = false;
    if (*text == '-') {
        negative = true;
        text++;
    }
    uint32_t val = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        for (int d; (d = HexDigit(*text)) >= 0; text++)
            val = val * 16u + static_cast<uint32_t>(d);
    } else if (text[0] == '\'') {
        val = static_cast<unsigned char>(text[1]);
    } else {
        for (; *text >= '0' && *text <= '9'; text++)
            val = val * 10u + static_cast<uint32_t>(*text - '0');
    }
    // Negating while still unsigned lets "-2147483648" reach the lowest int without overflow.
    if (negative)
        val = 0u - val;
    return static_cast<int32_t>(val);
}

float COM_StringToFloat(const char* text)
{
    double sign = 1.0;
    if (*text == '-') {
        sign = -1.0;
        text++;
    }
    double val = 0.0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        for (int d; (d = HexDigit(*text)) >= 0; text++)
            val = val * 16.0 + d;
    } else if (text[0] == '\'') {
        val = static_cast<unsigned char>(text[1]);
    } else {
        int decimals = -1;  // digits after the last point
        // Digits are collected as if there were no point: "1.25" gives val 125 and decimals 2, and
        // two multiplications by a tenth bring it back to about 1.25. Exponents are not read, so
        // "1e5" gives 1.
        for (;; text++) {
            if (*text == '.') {
                decimals = 0;
                continue;
            }
            if (*text < '0' || *text > '9')
                break;
            val = val * 10.0 + (*text - '0');
            if (decimals >= 0)
                decimals++;
        }
        // The factor is the float 0.1 widened to double, so results can differ in the last digits
        // from those of the standard library.
        for (int i = 0; i < decimals; i++)
            val *= static_cast<double>(0.1f);
    }
    val *= sign;
    // Converting a double beyond the float range is undefined, so such values become infinity
    // explicitly.
    if (val > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (val < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(val);
}

// NaN and out-of-range values would be undefined in a plain cast, so NaN gives the lowest int and
// the others the nearest limit. In range the fraction is cut toward zero: -1.9 gives -1.
int32_t COM_FloatToInt(double v)
{
    if (std::isnan(v))
        return std::numeric_limits<int32_t>::min();
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// ---- parser ----

char com_token[COM_TOKEN_SIZE];

// Bytes from 128 up are negative as signed char, so they count as blanks too.
static bool IsBlank(char c)
{
    return static_cast<signed char>(c) <= ' ';
}

// Each of these ends a word and is a token by itself. A colon is one only where a token starts:
// "a:b" stays whole, while ":b" gives ":" and then "b".
static bool IsBreak(char c)
{
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '\'';
}

// Returns where to continue, or null when no token is left. An empty quoted string gives an empty
// token with a non-null result, so the end must be judged by the return value and not by
// com_token.
const char* COM_Parse(const char* data)
{
    int len = 0;
    com_token[0] = 0;
    if (!data)
        return nullptr;

    // Over-long tokens keep what fits and are read to their end so parsing stays in step.
    auto put = [&len](char c) {
        if (len < COM_TOKEN_SIZE - 1)
            com_token[len++] = c;
    };

    for (;;) {
        while (*data && IsBlank(*data))
            data++;
        if (!*data)
            return nullptr;
        if (data[0] == '/' && data[1] == '/') {
            while (*data && *data != '\n')
                data++;
            // Blanks and comments may alternate, so the search starts over after each comment.
            continue;
        }
        break;
    }

    if (*data == '"') {
        data++;
        while (*data && *data != '"')
            put(*data++);
        com_token[len] = 0;
        // Without a closing quote this stays on the NUL, so the next call reports the end.
        return *data ? data + 1 : data;
    }

    if (IsBreak(*data) || *data == ':') {
        com_token[0] = *data;
        com_token[1] = 0;
        return data + 1;
    }

    // Quotes and slashes inside a word are ordinary characters, so a//b is one token.
    while (*data && !IsBlank(*data) && !IsBreak(*data))
        put(*data++);
    com_token[len] = 0;
    return data;
}

// ---- file names ----

const char* COM_SkipPath(const char* path)
{
    const char* last = path;
    for (; *path; path++)
        if (*path == '/')
            last = path + 1;
    return last;
}

void COM_StripExtension(const char* in, char* out, size_t outSize)
{
    if (!outSize)
        return;
    const char* dot = strrchr(in, '.');
    size_t n = dot ? static_cast<size_t>(dot - in) : strlen(in);
    if (n > outSize - 1)
        n = outSize - 1;
    // memmove lets out be the same buffer as in.
    memmove(out, in, n);
    out[n] = 0;
}

const char* COM_FileExtension(const char* path)
{
    static char exten[8];
    const char* dot = strrchr(path, '.');
    if (!dot) {
        exten[0] = 0;
        return exten;
    }
    // Only the first 7 characters of the extension are kept.
    COM_CopyBounded(exten, dot + 1, sizeof exten);
    return exten;
}

void COM_FileDirectory(const char* in, char* out, size_t outSize)
{
    if (!outSize)
        return;
    const char* slash = strrchr(in, '/');
    size_t n = slash ? static_cast<size_t>(slash - in) : strlen(in);
    if (n > outSize - 1)
        n = outSize - 1;
    memmove(out, in, n);
    out[n] = 0;
}

void COM_FileBase(const char* in, char* out, size_t outSize)
{
    if (!outSize)
        return;
    const char* dot = strrchr(in, '.');
    const char* start = in;
    // Only slashes before the last dot move the start, so "progs/player.mdl" gives "player". With
    // no dot, or nothing between slash and dot, the fixed name "?model?" is returned.
    if (dot)
        for (const char* p = in; p < dot; p++)
            if (*p == '/')
                start = p + 1;
    if (!dot || dot == start) {
        COM_CopyBounded(out, "?model?", outSize);
        return;
    }
    size_t n = static_cast<size_t>(dot - start);
    if (n > outSize - 1)
        n = outSize - 1;
    memmove(out, start, n);
    out[n] = 0;
}

static bool LastComponentHasDot(const char* path)
{
    return strchr(COM_SkipPath(path), '.') != nullptr;
}

void COM_ForceExtension(char* path, const char* ext, size_t pathSize)
{
    if (!pathSize)
        return;
    // When the last component has a dot, the last dot of the whole path lies there, so a dot in a
    // directory name is not touched.
    if (LastComponentHasDot(path))
        *strrchr(path, '.') = 0;
    char bounded[129];
    COM_CopyBounded(bounded, ext, sizeof bounded);
    COM_Strlcat(path, bounded, pathSize);
}

// Adds ext only when the last component has no dot, so "cfg.d/start" still gets one. pathSize is
// the size of the whole buffer, not the room left.
void COM_DefaultExtension(char* path, const char* ext, size_t pathSize)
{
    if (!pathSize || LastComponentHasDot(path))
        return;
    COM_Strlcat(path, ext, pathSize);
}

void COM_SetMapName(const char* name)
{
    // cl_mapname exists only where the client registered it; a dedicated server has none.
    if (Cvar_FindVar("cl_mapname"))
        Cvar_Set("cl_mapname", name);
}

// cmdline must be registered before the joined command line can be stored in it.
void COM_Init(const char* basedir)
{
    (void)basedir;  // the file system reads it from host_parms
    InitByteOrder();
    Cvar_RegisterVariable(&cmdline, nullptr);
    Cmd_AddCommand("path", COM_Path_f);
    COM_InitFilesystem();
    Cvar_Set("cmdline", com_cmdline);
}
