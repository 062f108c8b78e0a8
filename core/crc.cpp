/*
 * Computes a 16-bit CRC one byte at a time from a table built at compile time.
 */
#include "core/crc.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned value = i << 8;
        for (int bit = 0; bit < 8; bit++)
            value = (value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1;
        table[i] = (uint16_t)value;
    }
    return table;
}

constexpr std::array<uint16_t, 256> crcTable = MakeTable();
static_assert(crcTable[1] == 0x1021 && crcTable[255] == 0x1EF0);

}  // namespace

void CRC_Init(Crc16State* crc) { *crc = 0xFFFF; }

// The state's high byte XORed with the input picks the entry: from 0xFFFF a zero byte picks entry
// 0xFF, 0x1EF0, and gives 0xFF00 ^ 0x1EF0 = 0xE1F0.
void CRC_ProcessByte(Crc16State* crc, uint8_t data)
{
    *crc = (uint16_t)((*crc << 8) ^ crcTable[(*crc >> 8) ^ data]);
}

uint16_t CRC_Value(Crc16State crc) { return crc; }

uint16_t CRC_Block(const void* data, size_t length)
{
    Crc16State crc;
    CRC_Init(&crc);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; i++)
        CRC_ProcessByte(&crc, bytes[i]);
    return crc;
}
