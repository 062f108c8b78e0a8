/*
 * Checks the CRC routines against fixed results, first as whole blocks, then one byte at a time
 * through a running state, so that both routes must agree.
 */
#include "core/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Expected values from an independent CRC-CCITT implementation started at 0xFFFF.
struct CrcCase {
    std::string data;
    uint16_t crc;
};

TEST(Crc16, KnownBlocks)
{
    // Explicit lengths make a zero byte count as data, while the empty block must return the start
    // value 0xFFFF.
    const CrcCase cases[] = {
        {"123456789", 0x29B1},
        {"abc", 0x514A},
        {"", 0xFFFF},
        {"A", 0xB915},
        {std::string(1, '\0'), 0xE1F0},
        {std::string(2, '\xff'), 0x0000},
    };
    for (const CrcCase& c : cases)
        EXPECT_EQ(CRC_Block(c.data.data(), c.data.size()), c.crc) << '"' << c.data << '"';
}

TEST(Crc16, BytewiseMatchesBlockOverEveryTableEntry)
{
    unsigned char all[256];
    for (int i = 0; i < 256; i++)
        all[i] = (unsigned char)i;
    EXPECT_EQ(CRC_Block(all, sizeof all), 0x3FBD);

    Crc16State crc;
    CRC_Init(&crc);
    EXPECT_EQ(CRC_Value(crc), 0xFFFF);
    for (unsigned char b : all)
        CRC_ProcessByte(&crc, b);
    EXPECT_EQ(CRC_Value(crc), 0x3FBD);
}

}  // namespace
