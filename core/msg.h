// Message buffers and the wire encodings of the whole protocol (little-endian).
#pragma once
#include <cstdint>

struct SizeBuffer {
    int32_t allowOverflow;  // when 0, running out of room is fatal
    int32_t overflowed;     // set when the buffer ran out of room and was emptied
    uint8_t* data;
    int32_t maxSize;
    int32_t curSize;
};

void SZ_Alloc(SizeBuffer* buf, int size);  // hunk storage of at least 256 bytes
void SZ_Clear(SizeBuffer* buf);
void* SZ_GetSpace(SizeBuffer* buf, int length);
void SZ_Write(SizeBuffer* buf, const void* data, int length);
// Consecutive prints join into one NUL-terminated string.
void SZ_Print(SizeBuffer* buf, const char* text);

// Integer writers keep the low bits; floats from the VM go through COM_FloatToInt first.
void Msg_WriteChar(SizeBuffer* sb, int c);
void Msg_WriteByte(SizeBuffer* sb, int c);
void Msg_WriteShort(SizeBuffer* sb, int c);
void Msg_WriteLong(SizeBuffer* sb, int c);
void Msg_WriteFloat(SizeBuffer* sb, float f);
void Msg_WriteString(SizeBuffer* sb, const char* s);  // null writes one NUL
void Msg_WriteCoord(SizeBuffer* sb, float f);         // 1/8-unit short
void Msg_WriteAngle(SizeBuffer* sb, float f);         // 1/256 turn
void Msg_WriteAngle16(SizeBuffer* sb, float f);       // 1/65536 turn

// The message being parsed, filled by the network layer.
extern SizeBuffer net_message;

struct MessageReadState {
    int32_t readCount;  // index of the next byte of net_message
    int32_t badRead;    // a read needed more bytes than remained
};
extern MessageReadState msg_read;

// Readers never pass curSize: a failed read returns -1, sets badRead and does not advance.
void Msg_BeginReading();
int Msg_ReadChar();
int Msg_ReadByte();
int Msg_PeekByte();
int Msg_ReadShort();
int Msg_ReadLong();
float Msg_ReadFloat();
const char* Msg_ReadString();  // static buffer, at most 2,047 characters
float Msg_ReadCoord();
float Msg_ReadAngle();
float Msg_ReadAngle16();
