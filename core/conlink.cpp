// The console link's requests. They run on the link's own thread and reach the console
// only through the system layer's locked input queue and screen text.
#include "core/conlink.h"

#include "core/console.h"
#include "core/sys.h"
#include "platform/conlink.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr size_t kData = 4;

// Assembled by hand: LittleLong is the main thread's to set while we may already run.
int32_t ReadWord(const unsigned char* p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

void WriteWord(unsigned char* p, int32_t value)
{
    auto v = (uint32_t)value;
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
unsigned char ToUpper(unsigned char c) { return IsLower(c) ? (unsigned char)(c - 'a' + 'A') : c; }

// The text runs to its NUL or, in a buffer without one, to the end of the buffer.
int TypeText(unsigned char* buffer, size_t size)
{
    std::string typed;
    for (size_t i = kData; i < size && buffer[i]; i++) {
        if (buffer[i] == '\n')
            buffer[i] = '\r';
        ConLinkKeyRecord records[2];
        ConLink_KeyRecords(buffer[i], records);
        // The console reads a character when its key goes up.
        typed += (char)records[1].character;
    }
    Sys_InjectConsoleInput(typed.c_str());
    return 1;
}

int ReadScreen(unsigned char* buffer, size_t size)
{
    if (size < kData + 8)
        return 0;
    int32_t first = ReadWord(buffer + kData);
    int32_t last = ReadWord(buffer + kData + 4);
    if (first < 0 || last < first || first >= Sys_ScreenLines())
        return 0;
    // As much of the range as the screen holds and the buffer takes, with its NUL.
    Sys_ScreenRead(first, last, reinterpret_cast<char*>(buffer + kData), size - kData);
    return 1;
}

}  // namespace

int ConLink_CharToScanCode(unsigned char character)
{
    if (character == '\r')
        return 28;
    if (IsUpper(character) || IsLower(character))
        return ToUpper(character) - 35;
    if (character >= '0' && character <= '9')
        return character - 46;
    return character;
}

void ConLink_KeyRecords(unsigned char character, ConLinkKeyRecord records[2])
{
    for (int i = 0; i < 2; i++) {
        records[i].keyDown = i == 0;
        records[i].repeatCount = 1;
        records[i].virtualKey = ToUpper(character);
        records[i].scanCode = (uint16_t)ConLink_CharToScanCode(character);
        records[i].character = character;
        records[i].controlKeyState = IsUpper(character) ? CONLINK_CAPSLOCK_ON : 0;
    }
}

int ConLink_SetConsoleSize(int columns, int lines)
{
    columns = std::min(columns, SYS_SCREEN_COLUMNS);
    lines = std::min(lines, SYS_SCREEN_MAX_LINES);
    // The emulated screen is always 80 columns wide.
    if (columns != SYS_SCREEN_COLUMNS)
        return 0;
    return Sys_ScreenSetLines(lines) ? 1 : 0;
}

void ConLink_ServeRequest(unsigned char* buffer, size_t size)
{
    if (!buffer || size < kData)
        return;
    int result;
    switch (ReadWord(buffer)) {
    case CONLINK_TYPE_TEXT: result = TypeText(buffer, size); break;
    case CONLINK_READ_SCREEN: result = ReadScreen(buffer, size); break;
    case CONLINK_GET_LINES:
        result = size >= kData + 4;
        if (result)
            WriteWord(buffer + kData, Sys_ScreenLines());
        break;
    case CONLINK_SET_LINES:
        result = size >= kData + 4 ? ConLink_SetConsoleSize(SYS_SCREEN_COLUMNS, ReadWord(buffer + kData)) : 0;
        break;
    default: return;
    }
    WriteWord(buffer, result);
}

void ConLink_Init(int memoryHandle, int requestEvent, int answerEvent)
{
    if (!memoryHandle || !requestEvent || !answerEvent)
        return;
    // Sized before the thread runs, so that a size the parent asks for at once stays.
    ConLink_SetConsoleSize(SYS_SCREEN_COLUMNS, 25);
    switch (Plat_ConLinkStart(memoryHandle, requestEvent, answerEvent, ConLink_ServeRequest)) {
    case PlatConLinkStart::Started: break;
    case PlatConLinkStart::NoDoneEvent: Con_SafePrintf("Couldn't create heventDone\n"); break;
    case PlatConLinkStart::BadHandles:
    case PlatConLinkStart::NoThread: Con_SafePrintf("Couldn't create DVHOST thread\n"); break;
    }
}

void ConLink_Shutdown() { Plat_ConLinkStop(); }
