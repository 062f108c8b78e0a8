// A parent process drives a dedicated server's console through the link: shared memory
// and two events handed over as -HFILE, -HPARENT and -HCHILD.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Buffer = std::vector<unsigned char>;

// Request codes, sent as the first 32-bit word of the shared memory.
constexpr int32_t kTypeText = 2, kReadScreen = 3, kGetLines = 4, kSetLines = 5;
constexpr size_t kMemorySize = 8192;

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Stores the low byte first, so 60 becomes 3C 00 00 00. The caller must have made room for four
// bytes at that position.
void Put(Buffer& b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (unsigned char)((uint32_t)v >> (8 * i));
}

int32_t Get(const Buffer& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)b[at + i] << (8 * i);
    return (int32_t)v;
}

// Packs the words without gaps: {kSetLines, 60} gives eight bytes, with the 60 at offset 4.
Buffer Words(std::vector<int32_t> words)
{
    Buffer b(4 * words.size());
    for (size_t i = 0; i < words.size(); i++)
        Put(b, 4 * i, words[i]);
    return b;
}

// The code word, the characters and a closing NUL: "quit\n" takes 4 + 5 + 1 = 10 bytes.
Buffer Text(const std::string& text)
{
    Buffer b = Words({kTypeText});
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

// A wait of 0 only looks at the present state. The event is not consumed, so a later read still
// finds it.
bool Readable(int fd, int milliseconds)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, milliseconds) > 0 && (p.revents & POLLIN);
}

// The parent's end: the memory and the two events, inherited by the child.
struct Link {
    int memory = memfd_create("conlink", 0);
    int request = eventfd(0, 0);
    int answer = eventfd(0, 0);
    Link()
    {
        // A new memfd has length 0 and needs its size set before use. On failure the descriptor
        // becomes -1, which Ok reports.
        if (memory >= 0 && ftruncate(memory, kMemorySize) != 0) {
            close(memory);
            memory = -1;
        }
    }
    ~Link()
    {
        for (int fd : {memory, request, answer})
            if (fd >= 0)
                close(fd);
    }
    bool Ok() const { return memory >= 0 && request >= 0 && answer >= 0; }
    // The numbers mean the same in the child only if the descriptors are also passed to
    // StartProgram as keepFds. The memory's number is a parameter so that a test can pass another
    // value.
    std::vector<std::string> Switches(int file) const
    {
        return {"-HFILE", std::to_string(file), "-HPARENT", std::to_string(request), "-HCHILD", std::to_string(answer)};
    }
    void Signal() const
    {
        uint64_t one = 1;
        ASSERT_EQ(write(request, &one, sizeof one), (ssize_t)sizeof one);
    }
    // One request and its answer; the whole buffer afterwards, or empty on time-out.
    Buffer Ask(const Buffer& req, int milliseconds = 20000) const
    {
        // The request must be in memory before the event is raised, since the child may read it at
        // once. Bytes beyond the request keep what they held before.
        if (pwrite(memory, req.data(), req.size(), 0) != (ssize_t)req.size())
            return {};
        uint64_t one = 1;
        if (write(request, &one, sizeof one) != (ssize_t)sizeof one || !Readable(answer, milliseconds))
            return {};
        uint64_t count;
        // Reading sets the event back to 0. Without this the next Ask would take the old answer
        // for its own and return too early.
        if (read(answer, &count, sizeof count) != (ssize_t)sizeof count)
            return {};
        // The size is asked for each time because a test shrinks the memory while the link is in
        // use.
        struct stat st {};
        fstat(memory, &st);
        Buffer reply((size_t)st.st_size);
        if (pread(memory, reply.data(), reply.size(), 0) != (ssize_t)reply.size())
            return {};
        return reply;
    }
    // Screen lines first..last, one string of 80 characters each.
    std::vector<std::string> Screen(int first, int last) const
    {
        Buffer reply = Ask(Words({kReadScreen, first, last}));
        std::vector<std::string> lines;
        // Needs the result word, which must be 1, and at least one byte of text.
        if (reply.size() < 5 || Get(reply, 0) != 1)
            return lines;
        // strnlen stops at the end of the reply if there is no NUL. The text is then cut every 80
        // characters, so 2,000 of them make 25 lines.
        std::string text((const char*)reply.data() + 4, strnlen((const char*)reply.data() + 4, reply.size() - 4));
        for (size_t at = 0; at < text.size(); at += 80)
            lines.push_back(text.substr(at, 80));
        return lines;
    }
};

bool WaitFor(const std::function<bool()>& done, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

const char* const kInitialized = "========Drevo Initialized=========";

TEST(ConsoleLink, ParentTypesACommandAndReadsTheReply)
{
    Link link;
    ASSERT_TRUE(link.Ok());
    std::vector<std::string> args{"-dedicated", "-noassocdem"};
    for (const std::string& s : link.Switches(link.memory))
        args.push_back(s);
    RunningProgram server;
    ASSERT_TRUE(StartProgram(&server, "kestrane-gl", args, {link.memory, link.request, link.answer}));

    // Sent while the server may still be starting: the event keeps its count until it is read, so
    // the request is not lost. Ask waits up to 20 seconds for the answer.
    Buffer reply = link.Ask(Words({kGetLines}));
    ASSERT_FALSE(reply.empty()) << ProgramOutput(server);
    EXPECT_EQ(Get(reply, 0), 1);
    EXPECT_EQ(Get(reply, 4), 25);
    ASSERT_TRUE(WaitFor([&] { return Has(ProgramOutput(server), kInitialized); }, 60)) << ProgramOutput(server);

    std::vector<std::string> screen = link.Screen(0, 24);
    EXPECT_EQ(screen.size(), 25u);  // 2,000 characters

    // 9 is none of the request codes above. The answer event still comes, but the first word stays
    // 9 instead of turning into 1.
    reply = link.Ask(Words({9, 77}));
    ASSERT_FALSE(reply.empty());  // answered all the same
    EXPECT_EQ(Get(reply, 0), 9);

    reply = link.Ask(Text("echo link says hello\n"));
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(Get(reply, 0), 1);
    // The command's own output, not the echo of what was typed.
    auto replied = [&] {
        for (const std::string& line : link.Screen(0, 24))
            if (line.rfind("link says hello", 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor(replied, 20)) << ProgramOutput(server);

    reply = link.Ask(Words({kSetLines, 60}));
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(Get(reply, 0), 1);
    reply = link.Ask(Words({kGetLines}));
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(Get(reply, 4), 60);
    // 60 lines are 4,800 characters; with the result word and a NUL they still fit in the 8,192
    // bytes.
    EXPECT_EQ(link.Screen(0, 59).size(), 60u);

    // A range far beyond the buffer is cut to it, NUL included.
    ASSERT_EQ(ftruncate(link.memory, 64), 0);
    reply = link.Ask(Words({kReadScreen, 0, 0x7FFFFFFF}));
    ASSERT_EQ(reply.size(), 64u);
    EXPECT_EQ(Get(reply, 0), 1);
    // Of the 64 bytes, 4 hold the result word; the other 60 are 59 characters and the NUL.
    EXPECT_EQ(strnlen((const char*)reply.data() + 4, 60), 59u);

    reply = link.Ask(Text("quit\n"));
    ASSERT_FALSE(reply.empty());
    ProgramResult r = FinishProgram(server, 30);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "Host_Init\n")) << r.output;
}

TEST(ConsoleLink, OneHandleZeroStartsNoLink)
{
    Link link;
    ASSERT_TRUE(link.Ok());
    std::vector<std::string> args{"-dedicated", "-noassocdem"};
    // Zero stands in for the memory handle while both events are real, so the test can watch
    // whether the child touches them.
    for (const std::string& s : link.Switches(0))
        args.push_back(s);
    RunningProgram server;
    ASSERT_TRUE(StartProgram(&server, "kestrane-gl", args, {link.request, link.answer}));
    ASSERT_TRUE(WaitFor([&] { return Has(ProgramOutput(server), kInitialized); }, 60)) << ProgramOutput(server);

    // The count stays until someone reads it. A request still readable after two seconds without
    // an answer shows that the child left it alone.
    link.Signal();
    EXPECT_FALSE(Readable(link.answer, 2000));
    EXPECT_TRUE(Readable(link.request, 0)) << "nobody took the request";

    // With no link to type through, quit goes in by standard input.
    ASSERT_EQ(write(server.stdinFd, "quit\n", 5), 5);
    ProgramResult r = FinishProgram(server, 30);
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
