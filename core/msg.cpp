/*
 * Packs values into caller-supplied buffers and unpacks them again from net_message. Writers get
 * their room from SZ_GetSpace, which on overflow either ends the program or empties the buffer, so
 * a pointer it returns is meant for that one write. Readers share the cursor in msg_read and reach
 * their bytes through Take. Call Msg_BeginReading before parsing a new message; badRead then stays
 * set after a failed read, so one check at the end covers the whole parse.
 */
#include "core/msg.h"

#include "core/common.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/sys.h"

#include <cstring>

SizeBuffer net_message;
MessageReadState msg_read;

// ---- buffers ----

void SZ_Alloc(SizeBuffer* buf, int size)
{
    if (size < 256)
        size = 256;
    buf->data = static_cast<uint8_t*>(Hunk_Alloc(size, "sizebuf"));
    buf->maxSize = size;
    buf->curSize = 0;
}

void SZ_Clear(SizeBuffer* buf)
{
    buf->curSize = 0;
}

void* SZ_GetSpace(SizeBuffer* buf, int length)
{
    if (length < 0)
        Sys_FatalError("SZ_GetSpace: %i is > full buffer size", length);
    // The sum is taken in 64 bits so that a large length cannot wrap past the test.
    if (static_cast<int64_t>(buf->curSize) + length > buf->maxSize) {
        if (!buf->allowOverflow)
            Sys_FatalError("SZ_GetSpace: overflow without allowoverflow set");
        if (length > buf->maxSize)
            Sys_FatalError("SZ_GetSpace: %i is > full buffer size", length);
        buf->overflowed = 1;
        Con_Printf("SZ_GetSpace: overflow");
        // SZ_Clear leaves overflowed alone, so the owner can still see the loss later and has to
        // reset the flag itself.
        SZ_Clear(buf);
    }
    void* data = buf->data + buf->curSize;
    buf->curSize += length;
    return data;
}

void SZ_Write(SizeBuffer* buf, const void* data, int length)
{
    void* dest = SZ_GetSpace(buf, length);
    if (length > 0)
        memcpy(dest, data, static_cast<size_t>(length));
}

void SZ_Print(SizeBuffer* buf, const char* text)
{
    int len = static_cast<int>(strlen(text));
    bool join = buf->curSize > 0 && buf->data[buf->curSize - 1] == 0;
    // Joining over the NUL only when the text fits: an overflow empties the buffer, and
    // there would be no NUL left to write over.
    if (join && static_cast<int64_t>(buf->curSize) + len <= buf->maxSize) {
        // With "ab" and its NUL stored, curSize is 3; printing "cd" reserves 2 bytes, writes c, d
        // and NUL from index 2 and leaves curSize at 5.
        uint8_t* dest = static_cast<uint8_t*>(SZ_GetSpace(buf, len)) - 1;
        memcpy(dest, text, static_cast<size_t>(len) + 1);
        return;
    }
    SZ_Write(buf, text, len + 1);
}

// ---- writers ----

void Msg_WriteChar(SizeBuffer* sb, int c)
{
    auto* buf = static_cast<uint8_t*>(SZ_GetSpace(sb, 1));
    buf[0] = static_cast<uint8_t>(c);
}

void Msg_WriteByte(SizeBuffer* sb, int c)
{
    auto* buf = static_cast<uint8_t*>(SZ_GetSpace(sb, 1));
    buf[0] = static_cast<uint8_t>(c);
}

void Msg_WriteShort(SizeBuffer* sb, int c)
{
    auto* buf = static_cast<uint8_t*>(SZ_GetSpace(sb, 2));
    buf[0] = static_cast<uint8_t>(c);
    buf[1] = static_cast<uint8_t>(c >> 8);
}

void Msg_WriteLong(SizeBuffer* sb, int c)
{
    auto* buf = static_cast<uint8_t*>(SZ_GetSpace(sb, 4));
    uint32_t u = static_cast<uint32_t>(c);
    buf[0] = static_cast<uint8_t>(u);
    buf[1] = static_cast<uint8_t>(u >> 8);
    buf[2] = static_cast<uint8_t>(u >> 16);
    buf[3] = static_cast<uint8_t>(u >> 24);
}

void Msg_WriteFloat(SizeBuffer* sb, float f)
{
    int l;
    memcpy(&l, &f, 4);
    l = LittleLong(l);
    SZ_Write(sb, &l, 4);
}

void Msg_WriteString(SizeBuffer* sb, const char* s)
{
    if (!s)
        SZ_Write(sb, "", 1);
    else
        SZ_Write(sb, s, static_cast<int>(strlen(s)) + 1);
}

void Msg_WriteCoord(SizeBuffer* sb, float f)
{
    // A coordinate of 10.5 is sent as 84; a short covers -4096 to 4095.875.
    Msg_WriteShort(sb, COM_FloatToInt(f * 8.0f));
}

// Whole degrees scaled in 32-bit arithmetic that wraps as the x86 original did, then
// divided toward zero.
static int ScaleAngle(float degrees, uint32_t steps)
{
    // For 90 degrees and 256 steps, 23040 / 360 gives 64. For -90 it gives -64, which the byte
    // mask sends as 192 and the sign extension in Msg_ReadChar turns back into -64.
    uint32_t scaled = static_cast<uint32_t>(COM_FloatToInt(degrees)) * steps;
    return static_cast<int32_t>(scaled) / 360;
}

void Msg_WriteAngle(SizeBuffer* sb, float f)
{
    Msg_WriteByte(sb, ScaleAngle(f, 256) & 255);
}

void Msg_WriteAngle16(SizeBuffer* sb, float f)
{
    Msg_WriteShort(sb, ScaleAngle(f, 65536) & 65535);
}

// ---- readers ----

void Msg_BeginReading()
{
    msg_read.readCount = 0;
    msg_read.badRead = 0;
}

// Start of n unread bytes, or null (and badRead) when fewer remain.
static const uint8_t* Take(int n)
{
    int64_t left = static_cast<int64_t>(net_message.curSize) - msg_read.readCount;
    if (msg_read.readCount < 0 || left < n) {
        msg_read.badRead = 1;
        return nullptr;
    }
    const uint8_t* p = net_message.data + msg_read.readCount;
    msg_read.readCount += n;
    return p;
}

int Msg_ReadChar()
{
    const uint8_t* p = Take(1);
    // Here -1 can also be real data, so only badRead tells a failed read apart; Msg_ReadByte has
    // no such overlap.
    return p ? static_cast<int8_t>(p[0]) : -1;
}

int Msg_ReadByte()
{
    const uint8_t* p = Take(1);
    return p ? p[0] : -1;
}

int Msg_PeekByte()
{
    const uint8_t* p = Take(1);
    if (!p)
        return -1;
    // Take moved the cursor only because it succeeded, so only this path steps it back.
    msg_read.readCount--;
    return p[0];
}

int Msg_ReadShort()
{
    const uint8_t* p = Take(2);
    return p ? static_cast<int16_t>(p[0] | p[1] << 8) : -1;
}

int Msg_ReadLong()
{
    const uint8_t* p = Take(4);
    if (!p)
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

float Msg_ReadFloat()
{
    const uint8_t* p = Take(4);
    if (!p)
        return -1;
    int l;
    memcpy(&l, p, 4);
    l = LittleLong(l);
    float f;
    memcpy(&f, &l, 4);
    return f;
}

const char* Msg_ReadString()
{
    // Each call overwrites the previous result, so copy it before reading another string.
    static char string[2048];
    size_t len = 0;
    while (len < sizeof string - 1) {
        int c = Msg_ReadChar();
        if (c == -1 || c == 0)
            break;
        string[len++] = static_cast<char>(c);
    }
    string[len] = 0;
    return string;
}

float Msg_ReadCoord()
{
    return Msg_ReadShort() * (1.0f / 8);
}

float Msg_ReadAngle()
{
    return Msg_ReadChar() * (360.0f / 256);
}

float Msg_ReadAngle16()
{
    return Msg_ReadShort() * (360.0f / 65536);
}
