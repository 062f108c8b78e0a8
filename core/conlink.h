// The dedicated server's console link: a parent process that started us drives our
// console through a shared request buffer and two events (-HFILE, -HPARENT, -HCHILD).
// A thread of its own types text into the console, reads the screen and its height.
#pragma once
#include <cstddef>
#include <cstdint>

// Request codes in the buffer's first little-endian word; the same word carries the
// result back (non-zero = success). Data starts at byte 4.
enum ConLinkRequest : int32_t {
    CONLINK_TYPE_TEXT = 2,    // NUL-terminated text at 4 -> typed into the console
    CONLINK_READ_SCREEN = 3,  // first line at 4, last at 8 -> the lines' text from 4
    CONLINK_GET_LINES = 4,    // -> screen height at 4
    CONLINK_SET_LINES = 5,    // lines at 4 -> screen resized to 80 x lines
};

// Does nothing unless all three are non-zero.
void ConLink_Init(int memoryHandle, int requestEvent, int answerEvent);
// Ends the thread; safe to call when none runs.
void ConLink_Shutdown();

// Serves one request in place; codes it does not know leave the buffer alone. Every
// read and write stays inside size bytes.
void ConLink_ServeRequest(unsigned char* buffer, size_t size);

// What typing one character looks like to a console: a key-down and a key-up record.
constexpr uint32_t CONLINK_CAPSLOCK_ON = 0x80;
struct ConLinkKeyRecord {
    bool keyDown;
    uint16_t repeatCount;
    uint16_t virtualKey;  // the character in upper case
    uint16_t scanCode;
    unsigned char character;
    uint32_t controlKeyState;  // CONLINK_CAPSLOCK_ON for upper-case letters
};
void ConLink_KeyRecords(unsigned char character, ConLinkKeyRecord records[2]);
int ConLink_CharToScanCode(unsigned char character);

// Resizes the console screen, both limited to what the screen can hold (80 columns,
// SYS_SCREEN_MAX_LINES); 1 on success, 0 on failure.
int ConLink_SetConsoleSize(int columns, int lines);
