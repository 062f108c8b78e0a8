// CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF, no reflection, no final XOR),
// used to identify the game-logic header and texture data.
#pragma once
#include <cstddef>
#include <cstdint>

using Crc16State = uint16_t;

void CRC_Init(Crc16State* crc);
void CRC_ProcessByte(Crc16State* crc, uint8_t data);
uint16_t CRC_Value(Crc16State crc);
uint16_t CRC_Block(const void* data, size_t length);
