// The console link: each request on a buffer of its exact size (so that any stray byte
// is caught), the key records of typed text, and the thread over real descriptors.
#include "core/conlink.h"

#include "core/sys.h"
#include "platform/conlink.h"
#include "platform/system.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Buffer = std::vector<unsigned char>;

// Stores the value lowest byte first, one byte at a time, so the offset needs no alignment. Going
// through uint32_t makes the shifts well defined for negative values: -3 becomes FD FF FF FF.
void Put(Buffer& b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (unsigned char)((uint32_t)v >> (8 * i));
}

// The reverse of Put. Each byte is widened to unsigned before the shift, so a top byte of 0x80 or
// more does not shift into a sign bit.
int32_t Get(const Buffer& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)b[at + i] << (8 * i);
    return (int32_t)v;
}

// Builds the code in bytes 0 to 3 and the words from byte 4 on. The 0xEE filling makes bytes that
// the server never wrote recognisable. The size must cover 4 bytes plus 4 for each word, as Put
// does not check.
Buffer Request(int32_t code, std::vector<int32_t> words, size_t size)
{
    Buffer b(size, 0xEE);
    Put(b, 0, code);
    for (size_t i = 0; i < words.size(); i++)
        Put(b, 4 + 4 * i, words[i]);
    return b;
}

// The zero filling ends a shorter text with a NUL, while a text that fills the buffer gets none:
// "quit" in 8 bytes leaves no room for it. The size must be at least 4, or size - 4 would wrap
// around.
Buffer TextRequest(const std::string& text, size_t size)
{
    Buffer b(size, 0);
    Put(b, 0, CONLINK_TYPE_TEXT);
    memcpy(b.data() + 4, text.data(), std::min(text.size(), size - 4));
    return b;
}

// A dedicated console whose output is thrown away and whose input is empty.
class ConLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(in), 0);
        // Nothing is written to the pipe, and without O_NONBLOCK a read from it would wait
        // forever.
        fcntl(in[0], F_SETFL, O_NONBLOCK);
        out = open("/dev/null", O_WRONLY);
        ASSERT_GE(out, 0);
        // The descriptors have to be chosen before the console is opened on them.
        Plat_ConsoleUseDescriptors(in[0], out);
        ASSERT_TRUE(Plat_ConsoleOpen());
        isDedicated = true;
        ASSERT_TRUE(Sys_ScreenSetLines(25));
        // A line left half typed by an earlier test ends here.
        Sys_InjectConsoleInput("\r");
        // Drops the lines that are already complete, including the one just ended, until none is
        // left.
        while (Sys_ReadConsoleLine()) {
        }
        Sys_ScreenClear();
    }
    void TearDown() override
    {
        // The link is shut down first, so its thread is gone before the console state and
        // descriptors are taken away.
        ConLink_Shutdown();
        isDedicated = false;
        Plat_ConsoleUseDescriptors(0, 1);
        for (int fd : {in[0], in[1], out})
            close(fd);
        Sys_ScreenSetLines(25);
    }
    // A missing line reads as "<null>", which keeps it apart from an empty line that was really
    // typed.
    std::string Line()
    {
        const char* line = Sys_ReadConsoleLine();
        return line ? line : "<null>";
    }
    int in[2], out = -1;
};

TEST_F(ConLinkTest, TypedTextArrivesAsConsoleInput)
{
    Buffer b = TextRequest("map start\nsay hi\n", 64);
    ConLink_ServeRequest(b.data(), b.size());
    // The answer overwrites the request code in word 0: 1 when the request was carried out, 0 when
    // it was refused.
    EXPECT_EQ(Get(b, 0), 1);
    // Newlines become carriage returns in the buffer, as they are typed.
    EXPECT_EQ(std::string((char*)b.data() + 4), "map start\rsay hi\r");
    EXPECT_EQ(Line(), "map start");
    EXPECT_EQ(Line(), "say hi");
    EXPECT_EQ(Line(), "<null>");

    // Text without a NUL ends with the buffer.
    Buffer full = TextRequest("quit", 8);
    ConLink_ServeRequest(full.data(), full.size());
    EXPECT_EQ(Get(full, 0), 1);
    // The text had no newline, so it waits as a half typed line until this carriage return
    // completes it.
    Sys_InjectConsoleInput("\r");
    EXPECT_EQ(Line(), "quit");
}

TEST_F(ConLinkTest, ScreenTextIsReadWithinTheScreenAndTheBuffer)
{
    Sys_DedicatedPrint("Host_Init\nsecond line\n");
    // The code word, 25 rows of 80 characters and a NUL. The rows follow each other without line
    // breaks, so the second one starts at character 80.
    Buffer b = Request(CONLINK_READ_SCREEN, {0, 24}, 4 + 2000 + 1);
    ConLink_ServeRequest(b.data(), b.size());
    EXPECT_EQ(Get(b, 0), 1);
    std::string text((char*)b.data() + 4);
    ASSERT_EQ(text.size(), 2000u);
    EXPECT_EQ(text.substr(0, 80), "Host_Init" + std::string(71, ' '));
    EXPECT_EQ(text.substr(80, 11), "second line");

    struct Case {
        const char* what;
        int32_t first, last;
        size_t size;
        int32_t result;
        size_t chars;  // characters before the NUL
    };
    // The buffer gives up 4 bytes to the result and 1 to the NUL, so 13 bytes carry 8 characters
    // and 104 carry 99. A last line past the end is cut back: 24 to 40 on a 25-line screen leaves
    // one row of 80. A first line outside the screen is refused.
    const Case cases[] = {
        {"one line", 1, 1, 4 + 81, 1, 80},
        {"lines past the end are not there", 24, 40, 4 + 2000, 1, 80},
        {"huge range, small buffer", 0, 0x7FFFFFFF, 4 + 100, 1, 99},
        {"a 13-byte buffer", 0, 0, 13, 1, 8},
        {"last before first", 5, 4, 4 + 2000, 0, 0},
        {"negative first", -1, 3, 4 + 2000, 0, 0},
        {"first past the screen", 25, 30, 4 + 2000, 0, 0},
        {"no room for the range", 0, 0, 11, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An 11-byte buffer cannot hold the code and both range words, which need 12. Request
        // would write past its end, so only the code is stored.
        Buffer r = c.size >= 12 ? Request(CONLINK_READ_SCREEN, {c.first, c.last}, c.size) : Buffer(c.size, 0xEE);
        if (c.size < 12)
            Put(r, 0, CONLINK_READ_SCREEN);
        ConLink_ServeRequest(r.data(), r.size());
        EXPECT_EQ(Get(r, 0), c.result);
        if (c.result) {
            EXPECT_EQ(strnlen((char*)r.data() + 4, r.size() - 4), c.chars);
        }
    }
}

TEST_F(ConLinkTest, LineCountIsReadAndSet)
{
    struct Case {
        int32_t code;
        std::vector<int32_t> words;
        size_t size;
        int32_t result;
        int linesAfter;
    };
    // The rows build on each other. 40 lines stay in force through the refused 0 and -3, a huge
    // count is cut to SYS_SCREEN_MAX_LINES, and buffers shorter than 8 bytes are refused without
    // touching the count.
    const Case cases[] = {
        {CONLINK_GET_LINES, {}, 8, 1, 25},
        {CONLINK_SET_LINES, {40}, 8, 1, 40},
        {CONLINK_SET_LINES, {0}, 8, 0, 40},
        {CONLINK_SET_LINES, {-3}, 8, 0, 40},
        {CONLINK_SET_LINES, {1000000}, 8, 1, SYS_SCREEN_MAX_LINES},
        {CONLINK_SET_LINES, {25}, 8, 1, 25},
        {CONLINK_GET_LINES, {}, 6, 0, 25},
        {CONLINK_SET_LINES, {}, 7, 0, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.words.empty() ? "" : " " + std::to_string(c.words[0])));
        Buffer b = Request(c.code, c.words, c.size);
        ConLink_ServeRequest(b.data(), b.size());
        EXPECT_EQ(Get(b, 0), c.result);
        EXPECT_EQ(Sys_ScreenLines(), c.linesAfter);
        if (c.code == CONLINK_GET_LINES && c.result) {
            EXPECT_EQ(Get(b, 4), c.linesAfter);
        }
    }
}

TEST_F(ConLinkTest, UnknownCodesLeaveTheBufferAlone)
{
    for (int32_t code : {0, 1, 6, 9, -2}) {
        Buffer b = Request(code, {3, 4}, 16);
        Buffer before = b;
        ConLink_ServeRequest(b.data(), b.size());
        EXPECT_EQ(b, before) << code;
    }
    // Three bytes cannot hold even the code, so no result may be written either. The buffer is
    // filled directly because Put would write a fourth byte.
    Buffer tiny(3, CONLINK_GET_LINES);
    ConLink_ServeRequest(tiny.data(), tiny.size());
    EXPECT_EQ(tiny, Buffer(3, CONLINK_GET_LINES));
}

TEST(ConLinkKeys, RecordsOfATypedCharacter)
{
    // Letters fold to upper case and lose 35, so 'A' (65) gives 30 and 'Z' (90) gives 55. Digits
    // lose 46, so '0' (48) gives 2. Carriage return is a case of its own, and the remaining
    // characters stand for themselves.
    const std::pair<unsigned char, int> scanCodes[] = {
        {'\r', 28}, {'A', 30}, {'a', 30}, {'Z', 55}, {'z', 55}, {'0', 2}, {'9', 11}, {' ', 32}, {'.', 46}, {200, 200},
    };
    for (auto [c, code] : scanCodes)
        EXPECT_EQ(ConLink_CharToScanCode(c), code) << (int)c;

    ConLinkKeyRecord r[2];
    ConLink_KeyRecords('q', r);
    EXPECT_TRUE(r[0].keyDown);
    EXPECT_FALSE(r[1].keyDown);
    for (const ConLinkKeyRecord& k : r) {
        EXPECT_EQ(k.repeatCount, 1);
        // The virtual key is the upper case letter, while the character field keeps the case that
        // was typed.
        EXPECT_EQ(k.virtualKey, 'Q');
        EXPECT_EQ(k.scanCode, 46);  // upper case code - 35
        EXPECT_EQ(k.character, 'q');
        EXPECT_EQ(k.controlKeyState, 0u);
    }
    // An upper case letter is told by the caps lock state, which both the press and the release
    // must carry.
    ConLink_KeyRecords('Q', r);
    EXPECT_EQ(r[0].controlKeyState, CONLINK_CAPSLOCK_ON);
    EXPECT_EQ(r[1].controlKeyState, CONLINK_CAPSLOCK_ON);
    ConLink_KeyRecords('7', r);
    EXPECT_EQ(r[1].virtualKey, '7');
    EXPECT_EQ(r[1].controlKeyState, 0u);
}

// The parent's side of a link: shared memory and the two events.
struct Parent {
    int memory = Plat_SharedMemoryCreate(4096);
    int request = Plat_EventCreate();
    int answer = Plat_EventCreate();
    // The shared memory is a descriptor like the events, so the same call closes all three.
    ~Parent()
    {
        Plat_EventClose(memory);
        Plat_EventClose(request);
        Plat_EventClose(answer);
    }
    // Writes the request, signals, and waits for the answer; the buffer as it then is.
    bool Ask(const Buffer& req, Buffer* reply, int waitMs = 5000)
    {
        // The request has to be in memory before the signal, because the thread may read it as
        // soon as it wakes.
        if (pwrite(memory, req.data(), req.size(), 0) != (ssize_t)req.size() || !Plat_EventSignal(request))
            return false;
        if (!Plat_EventWait(answer, waitMs))
            return false;
        // The whole 4096 bytes are read back, as an answer can be much longer than its request. A
        // short read counts as failure.
        reply->assign(4096, 0);
        return pread(memory, reply->data(), reply->size(), 0) == (ssize_t)reply->size();
    }
};

TEST_F(ConLinkTest, ThreadServesAParent)
{
    Parent p;
    ASSERT_GE(p.memory, 0);
    // A count other than 25 makes visible that starting the link resets the screen size.
    Sys_ScreenSetLines(50);
    {
        PrintCapture capture;
        ConLink_Init(p.memory, p.request, p.answer);
        EXPECT_EQ(capture.Text(), "");
    }
    ASSERT_TRUE(Plat_ConLinkRunning());

    Buffer reply;
    ASSERT_TRUE(p.Ask(Request(CONLINK_GET_LINES, {}, 8), &reply));
    EXPECT_EQ(Get(reply, 0), 1);
    EXPECT_EQ(Get(reply, 4), 25);  // the link starts the console at 80 x 25

    ASSERT_TRUE(p.Ask(Request(9, {}, 4), &reply));  // answered, word 0 untouched
    EXPECT_EQ(Get(reply, 0), 9);

    // The earlier requests are still in the shared memory, so the zero bytes after the text
    // matter: they end it before any leftovers.
    ASSERT_TRUE(p.Ask(TextRequest("status\n", 16), &reply));
    EXPECT_EQ(Get(reply, 0), 1);
    EXPECT_EQ(Line(), "status");

    Sys_DedicatedPrint("reply text\n");
    // Twelve bytes are enough to ask with. The thread works on the shared memory and not on the
    // length written here, so there is room for the 2000 characters that come back.
    ASSERT_TRUE(p.Ask(Request(CONLINK_READ_SCREEN, {0, 24}, 12), &reply));
    EXPECT_EQ(Get(reply, 0), 1);
    EXPECT_NE(std::string((char*)reply.data() + 4).find("reply text"), std::string::npos);

    ConLink_Shutdown();
    EXPECT_FALSE(Plat_ConLinkRunning());
    ConLink_Shutdown();  // twice is harmless
}

TEST_F(ConLinkTest, LostMappingEndsTheThread)
{
    Parent p;
    ConLink_Init(p.memory, p.request, p.answer);
    ASSERT_TRUE(Plat_ConLinkRunning());
    // Cutting the memory to nothing leaves the thread with no pages behind its mapping.
    ASSERT_EQ(ftruncate(p.memory, 0), 0);
    Buffer reply;
    // An empty request writes no bytes and only raises the signal. The wait is kept short since no
    // answer is expected.
    EXPECT_FALSE(p.Ask({}, &reply, 300));  // "Invalid hfileBuffer" on stderr, no answer
    ConLink_Shutdown();
    EXPECT_FALSE(Plat_ConLinkRunning());
}

TEST_F(ConLinkTest, NoThreadWithoutThreeGoodHandles)
{
    Parent p;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    struct Case {
        const char* what;
        int memory, request, answer;
        const char* printed;
    };
    // A handle of 0 means that no link is wanted, so nothing is printed. A handle that is given
    // but cannot be used prints the error. In both cases no thread may be running afterwards.
    const Case cases[] = {
        {"memory handle 0", 0, p.request, p.answer, ""},
        {"request handle 0", p.memory, 0, p.answer, ""},
        {"answer handle 0", p.memory, p.request, 0, ""},
        {"closed descriptor", p.memory, 1000, p.answer, "Couldn't create DVHOST thread\n"},
        {"memory that is a pipe", pipeFds[0], p.request, p.answer, "Couldn't create DVHOST thread\n"},
        {"negative descriptor", -4, p.request, p.answer, "Couldn't create DVHOST thread\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintCapture capture;
        ConLink_Init(c.memory, c.request, c.answer);
        EXPECT_FALSE(Plat_ConLinkRunning());
        EXPECT_EQ(capture.Text(), c.printed);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
