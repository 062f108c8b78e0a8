/*
 * Checks the binary message format from both ends: the exact bytes the writers produce, the values
 * the readers give back, and what happens when a message or its buffer runs out. Tests write
 * through a Message's own SizeBuffer, then call StartReading, which hands that buffer to the
 * global net_message and rewinds, because the readers take no buffer argument and report through
 * msg_read. Reads must follow the writes in the same order, as the bytes carry no type marks. The
 * last group drives SZ_GetSpace and SZ_Print directly, where an overflow either empties the buffer
 * and sets a flag or raises a FatalError.
 */
#include "core/msg.h"
#include "core/console.h"
#include "tests/support/fatal.h"

#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

ConsoleCapture capture;

// A message buffer over a caller array; reading goes through net_message.
struct Message {
    // sb.data points into this vector, so it must not be resized, and the Message has to stay
    // alive while net_message is being read.
    std::vector<uint8_t> storage;
    SizeBuffer sb{};

    explicit Message(int size = 256, bool allowOverflow = false) : storage(size)
    {
        sb.data = storage.data();
        sb.maxSize = size;
        sb.allowOverflow = allowOverflow;
    }
    std::vector<uint8_t> Bytes() const { return {sb.data, sb.data + sb.curSize}; }
    void StartReading()
    {
        // The assignment fixes curSize at this moment: bytes written to sb afterwards lie beyond
        // what the readers see.
        net_message = sb;
        Msg_BeginReading();
    }
};

using Bytes = std::vector<uint8_t>;

struct WriteCase {
    const char* what;
    std::function<void(SizeBuffer*)> write;
    Bytes bytes;
};

TEST(MsgWrite, GoldenBytes)
{
    // Multi-byte values go out low byte first. A coordinate is a short in eighths, cut toward
    // zero: 10.9 * 8 = 87.2 gives 87, and -87 is 0xFFA9, sent as A9 FF. An angle loses its
    // fraction first and is then scaled to 256 or 65536 steps a turn: 359 * 256 / 360 gives 255,
    // while 1.9 becomes 1 * 256 / 360 and so 0, where keeping the fraction would give 1. In 16
    // bits, 90 * 65536 / 360 = 16384, sent as 00 40.
    const WriteCase cases[] = {
        {"char -1", [](SizeBuffer* b) { Msg_WriteChar(b, -1); }, {0xFF}},
        {"byte 256 keeps low bits", [](SizeBuffer* b) { Msg_WriteByte(b, 256 + 7); }, {7}},
        {"short -2", [](SizeBuffer* b) { Msg_WriteShort(b, -2); }, {0xFE, 0xFF}},
        {"short 0x12345", [](SizeBuffer* b) { Msg_WriteShort(b, 0x12345); }, {0x45, 0x23}},
        {"long", [](SizeBuffer* b) { Msg_WriteLong(b, 0x01020304); }, {4, 3, 2, 1}},
        {"long min", [](SizeBuffer* b) { Msg_WriteLong(b, INT_MIN); }, {0, 0, 0, 0x80}},
        {"float 1", [](SizeBuffer* b) { Msg_WriteFloat(b, 1.0f); }, {0, 0, 0x80, 0x3F}},
        {"string", [](SizeBuffer* b) { Msg_WriteString(b, "ab"); }, {'a', 'b', 0}},
        {"null string", [](SizeBuffer* b) { Msg_WriteString(b, nullptr); }, {0}},
        {"coord 10.9", [](SizeBuffer* b) { Msg_WriteCoord(b, 10.9f); }, {87, 0}},
        {"coord -0.1", [](SizeBuffer* b) { Msg_WriteCoord(b, -0.1f); }, {0, 0}},
        {"coord -10.9", [](SizeBuffer* b) { Msg_WriteCoord(b, -10.9f); }, {0xA9, 0xFF}},
        {"angle 90", [](SizeBuffer* b) { Msg_WriteAngle(b, 90); }, {64}},
        {"angle -90", [](SizeBuffer* b) { Msg_WriteAngle(b, -90); }, {192}},
        {"angle 359.9", [](SizeBuffer* b) { Msg_WriteAngle(b, 359.9f); }, {255}},
        {"angle 1.9 whole degrees", [](SizeBuffer* b) { Msg_WriteAngle(b, 1.9f); }, {0}},
        {"angle 720", [](SizeBuffer* b) { Msg_WriteAngle(b, 720); }, {0}},
        {"angle16 90.7", [](SizeBuffer* b) { Msg_WriteAngle16(b, 90.7f); }, {0x00, 0x40}},
        {"angle16 -90", [](SizeBuffer* b) { Msg_WriteAngle16(b, -90); }, {0x00, 0xC0}},
        // Out-of-range floats saturate (NaN as the x86 conversion: INT_MIN), then wrap.
        {"coord 1e30", [](SizeBuffer* b) { Msg_WriteCoord(b, 1e30f); }, {0xFF, 0xFF}},
        {"coord nan", [](SizeBuffer* b) { Msg_WriteCoord(b, NAN); }, {0, 0}},
        {"coord -inf", [](SizeBuffer* b) { Msg_WriteCoord(b, -INFINITY); }, {0, 0}},
        {"angle nan", [](SizeBuffer* b) { Msg_WriteAngle(b, NAN); }, {0}},
        {"angle 1e20", [](SizeBuffer* b) { Msg_WriteAngle(b, 1e20f); }, {0}},
        {"angle16 -1e20", [](SizeBuffer* b) { Msg_WriteAngle16(b, -1e20f); }, {0, 0}},
    };
    for (const WriteCase& c : cases) {
        // A fresh buffer for each case, so Bytes() holds just this writer's output.
        Message m;
        c.write(&m.sb);
        EXPECT_EQ(m.Bytes(), c.bytes) << c.what;
    }
}

TEST(MsgRoundTrip, EveryTypedReaderReturnsWhatItsWriterWrote)
{
    Message m;
    const int chars[] = {-128, -1, 0, 127};
    const int bytes[] = {0, 1, 255};
    const int shorts[] = {-32768, -1, 0, 32767};
    const int longs[] = {INT_MIN, -1, 0, INT_MAX};
    const float floats[] = {0.0f, -1.5f, FLT_MAX, -FLT_MIN, INFINITY};
    // Multiples of 1/8 survive the trip exactly, so they can be compared with ==. The last two are
    // the ends of the range: -4096 * 8 = -32768 and 4095.875 * 8 = 32767.
    const float coords[] = {0.0f, 10.875f, -4096.0f, 4095.875f};
    // The byte is read back as signed, so angles return in the range from -180 to just under 180.
    // -180 is stored as 0x80 and returns as -128 * 360 / 256 = -180; +180 would store the same
    // byte and come back negative.
    const float angles[] = {0.0f, 90.0f, -90.0f, -180.0f};
    const float angles16[] = {0.0f, 45.0f, -135.0f};
    for (int v : chars) Msg_WriteChar(&m.sb, v);
    for (int v : bytes) Msg_WriteByte(&m.sb, v);
    for (int v : shorts) Msg_WriteShort(&m.sb, v);
    for (int v : longs) Msg_WriteLong(&m.sb, v);
    for (float v : floats) Msg_WriteFloat(&m.sb, v);
    for (float v : coords) Msg_WriteCoord(&m.sb, v);
    for (float v : angles) Msg_WriteAngle(&m.sb, v);
    for (float v : angles16) Msg_WriteAngle16(&m.sb, v);
    Msg_WriteString(&m.sb, "hello");
    Msg_WriteString(&m.sb, "");

    m.StartReading();
    for (int v : chars) EXPECT_EQ(Msg_ReadChar(), v);
    for (int v : bytes) EXPECT_EQ(Msg_ReadByte(), v);
    for (int v : shorts) EXPECT_EQ(Msg_ReadShort(), v);
    for (int v : longs) EXPECT_EQ(Msg_ReadLong(), v);
    for (float v : floats) EXPECT_EQ(Msg_ReadFloat(), v);
    for (float v : coords) EXPECT_EQ(Msg_ReadCoord(), v);
    for (float v : angles) EXPECT_EQ(Msg_ReadAngle(), v);
    for (float v : angles16) EXPECT_EQ(Msg_ReadAngle16(), v);
    EXPECT_STREQ(Msg_ReadString(), "hello");
    EXPECT_STREQ(Msg_ReadString(), "");
    EXPECT_FALSE(msg_read.badRead);
    // Stopping exactly at curSize shows that the readers together consumed as many bytes as the
    // writers produced, the NULs of both strings included.
    EXPECT_EQ(msg_read.readCount, m.sb.curSize);
}

TEST(MsgRead, ConversionsOfTheReaders)
{
    Message m;
    Msg_WriteCoord(&m.sb, 10.9f);
    Msg_WriteAngle(&m.sb, -90);
    Msg_WriteAngle(&m.sb, 359.9f);  // 255: a signed char, so just below zero
    Msg_WriteShort(&m.sb, 16384);
    m.StartReading();
    // 10.9 was stored as 87 eighths, and 87 / 8 = 10.875.
    EXPECT_FLOAT_EQ(Msg_ReadCoord(), 10.875f);
    EXPECT_FLOAT_EQ(Msg_ReadAngle(), -90.0f);
    EXPECT_FLOAT_EQ(Msg_ReadAngle(), -1.40625f);
    // The short written above is taken as an angle here: 16384 * 360 / 65536 = 90.
    EXPECT_FLOAT_EQ(Msg_ReadAngle16(), 90.0f);
}

TEST(MsgRead, PastTheEndReturnsMinusOneAndKeepsThePosition)
{
    struct Case {
        const char* what;
        // A double holds every int and float exactly, so one comparison with -1 serves integer and
        // float readers alike.
        std::function<double()> read;
        int needs;
    };
    const Case cases[] = {
        {"char", [] { return Msg_ReadChar(); }, 1},
        {"byte", [] { return Msg_ReadByte(); }, 1},
        {"peek", [] { return Msg_PeekByte(); }, 1},
        {"short", [] { return Msg_ReadShort(); }, 2},
        {"long", [] { return Msg_ReadLong(); }, 4},
        {"float", [] { return Msg_ReadFloat(); }, 4},
    };
    for (const Case& c : cases) {
        Message m;
        // Writes needs + 1 bytes counting up from 0x40. For the long that is 0x40 to 0x44: the
        // short read below takes two and leaves three, one too few, starting at 0x42.
        for (int i = 0; i < c.needs - 1 + 2; i++)
            Msg_WriteByte(&m.sb, 0x40 + i);
        m.StartReading();
        Msg_ReadShort();  // leaves needs - 1 bytes
        int before = msg_read.readCount;
        EXPECT_EQ(c.read(), -1) << c.what;
        EXPECT_TRUE(msg_read.badRead) << c.what;
        EXPECT_EQ(msg_read.readCount, before) << c.what;
        if (c.needs > 1) {  // the bytes that were there are still readable
            EXPECT_EQ(Msg_ReadByte(), 0x42) << c.what;
        }
    }
}

TEST(MsgRead, PeekDoesNotAdvance)
{
    Message m;
    Msg_WriteByte(&m.sb, 9);
    m.StartReading();
    EXPECT_EQ(Msg_PeekByte(), 9);
    EXPECT_EQ(Msg_ReadByte(), 9);
    EXPECT_FALSE(msg_read.badRead);
}

TEST(MsgRead, StringEnds)
{
    {  // 0xFF cuts the string and is consumed
        Message m;
        // The literal is split because a hex escape takes in all hex digits that follow, and c and
        // d are such digits. The length 6 includes the closing NUL, without which the second read
        // would end in badRead.
        SZ_Write(&m.sb, "ab\xff" "cd", 6);
        m.StartReading();
        EXPECT_STREQ(Msg_ReadString(), "ab");
        EXPECT_STREQ(Msg_ReadString(), "cd");
        EXPECT_FALSE(msg_read.badRead);
    }
    {  // the message ends before the NUL
        Message m;
        SZ_Write(&m.sb, "abc", 3);
        m.StartReading();
        EXPECT_STREQ(Msg_ReadString(), "abc");
        EXPECT_TRUE(msg_read.badRead);
    }
    {  // 2,047 characters at most; the rest stays for the next read
        Message m(4096);
        std::string longText(3000, 'x');
        Msg_WriteString(&m.sb, longText.c_str());
        m.StartReading();
        EXPECT_EQ(strlen(Msg_ReadString()), 2047u);
        // The cut loses no character: 3000 - 2047 = 953 remain, and this read ends at the real
        // NUL.
        EXPECT_EQ(strlen(Msg_ReadString()), 3000u - 2047u);
        EXPECT_FALSE(msg_read.badRead);
    }
}

TEST(SizeBuf, PrintJoinsConsecutiveTexts)
{
    Message m;
    SZ_Print(&m.sb, "ab");
    SZ_Print(&m.sb, "cd");
    // The second print overwrites the NUL of the first, so only one terminator remains.
    EXPECT_EQ(m.Bytes(), (Bytes{'a', 'b', 'c', 'd', 0}));

    Message after;  // after a non-NUL byte the text starts anew
    Msg_WriteByte(&after.sb, 4);
    SZ_Print(&after.sb, "x");
    SZ_Print(&after.sb, "y");
    EXPECT_EQ(after.Bytes(), (Bytes{4, 'x', 'y', 0}));
}

TEST(SizeBuf, OverflowAllowedEmptiesTheBufferAndSetsTheFlag)
{
    Message m(256, true);
    SZ_GetSpace(&m.sb, 200);
    capture.Start();
    // 200 + 100 exceeds 256, so the 200 bytes are dropped and the new space starts at the front of
    // the buffer.
    uint8_t* p = static_cast<uint8_t*>(SZ_GetSpace(&m.sb, 100));
    EXPECT_EQ(capture.Stop(), "SZ_GetSpace: overflow");
    EXPECT_EQ(p, m.sb.data);
    EXPECT_EQ(m.sb.curSize, 100);
    EXPECT_TRUE(m.sb.overflowed);
}

TEST(SizeBuf, PrintThatOverflowsStartsOverInsteadOfWritingBeforeTheBuffer)
{
    Message m(256, true);
    std::string fill(250, 'f');
    SZ_Print(&m.sb, fill.c_str());
    capture.Start();
    // The fill took 251 bytes with its NUL, and these 19 characters and their NUL no longer fit.
    // Joining means stepping back over the old NUL, but after the buffer has been emptied there is
    // none, so the text has to begin at data itself.
    SZ_Print(&m.sb, "twenty characters..");
    capture.Stop();
    EXPECT_TRUE(m.sb.overflowed);
    EXPECT_EQ(m.sb.curSize, 20);
    EXPECT_STREQ(reinterpret_cast<char*>(m.sb.data), "twenty characters..");
}

TEST(SizeBuf, FatalOverflows)
{
    struct Case {
        const char* what;
        bool allowOverflow;
        int first, second;
        const char* text;
    };
    // allowOverflow only helps when the request would fit an empty buffer. 300 bytes never fit
    // into 256, and a negative length is refused with the same message.
    const Case cases[] = {
        {"not allowed", false, 200, 100, "SZ_GetSpace: overflow without allowoverflow set"},
        {"longer than the buffer", true, 0, 300, "SZ_GetSpace: 300 is > full buffer size"},
        {"negative length", true, 0, -1, "SZ_GetSpace: -1 is > full buffer size"},
    };
    for (const Case& c : cases) {
        Message m(256, c.allowOverflow);
        SZ_GetSpace(&m.sb, c.first);
        try {
            SZ_GetSpace(&m.sb, c.second);
            ADD_FAILURE() << c.what;
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), c.text) << c.what;
        }
        // A refused request leaves the size as it was, so the first 200 bytes of the first case
        // still count.
        EXPECT_EQ(m.sb.curSize, c.first) << c.what;
    }
}

}  // namespace
