// System stand-ins that the core tests do not reach: shell open without a shell and the
// console's terminal input.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Exercises the platform layer against real system objects: a script that stands in for the
// desktop's opener, a pseudo-terminal, a pipe and a closed standard input. The opener script
// writes its argument count and arguments to a file, which the test waits for and compares. The
// console tests swap the descriptors the console reads from, and put 0 and 1 back before they end
// because that choice outlives a test.
class ShellOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/ks_shell_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        opener = dir + "/opener";
        record = dir + "/record";
        // The script writes to a temporary name and renames it, so the record appears complete or
        // not at all. The unnamed stream closes at the end of the statement, before the script is
        // run.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record << ".tmp'\nmv '" << record
                              << ".tmp' '" << record << "'\n";
        // A file made by a stream has no execute permission.
        chmod(opener.c_str(), 0700);
    }
    void TearDown() override
    {
        Plat_SetShellOpener(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    std::string WaitForRecord()
    {
        // The record appears when the script gets to it, so this polls for up to 500 times 10 ms,
        // five seconds, before giving up.
        for (int i = 0; i < 500; i++) {
            std::ifstream f(record);
            if (f) {
                std::stringstream s;
                s << f.rdbuf();
                return s.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "<no record>";
    }
    std::string dir, opener, record;
};

TEST_F(ShellOpen, TargetArrivesAsOneArgumentAndNoShellRunsIt)
{
    Plat_SetShellOpener(opener.c_str());
    // A space, a semicolon, $( ) and backticks: a shell would split this or run one of the touch
    // commands.
    std::string target = dir + "/a b;touch " + dir + "/pwned1 $(touch " + dir + "/pwned2) `touch " + dir + "/pwned3`";
    ASSERT_TRUE(Plat_ShellOpen(target.c_str()));
    // The first line is the argument count, so a target split at its spaces would not give 1.
    EXPECT_EQ(WaitForRecord(), "1\n" + target + "\n");
    struct stat st;
    for (const char* f : {"/pwned1", "/pwned2", "/pwned3"})
        EXPECT_NE(stat((dir + f).c_str(), &st), 0) << f;
}

TEST_F(ShellOpen, MissingOpenerOrTargetFails)
{
    Plat_SetShellOpener((dir + "/no-such-opener").c_str());
    EXPECT_FALSE(Plat_ShellOpen("/tmp"));
    // The opener is valid again, so the failures below come from the target alone.
    Plat_SetShellOpener(opener.c_str());
    EXPECT_FALSE(Plat_ShellOpen(""));
    EXPECT_FALSE(Plat_ShellOpen(nullptr));
}

// Reads what is pending, as the engine's console reader would.
std::string ReadPending()
{
    std::string s;
    unsigned char c;
    // Empty and End both stop the loop; a caller that must tell them apart reads once more.
    while (Plat_ConsoleReadByte(&c) == PlatConsoleRead::Byte)
        s += (char)c;
    return s;
}

TEST(PlatConsole, TerminalKeysArriveAsTheEngineExpects)
{
    // The master side plays the keyboard and the slave side is the console's input. O_NOCTTY keeps
    // the pair from becoming the test's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    // In canonical mode the terminal would hold bytes back until a newline and handle the delete
    // key itself. Echo would send the keys back to the master.
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);

    Plat_ConsoleUseDescriptors(slave, master);
    ASSERT_TRUE(Plat_ConsoleOpen());
    EXPECT_TRUE(Plat_ConsoleInputIsTerminal());
    // Delete, a cursor key and Escape-O sequences in between typed letters.
    const char typed[] = "ab\x7f\x1b[Ac\x1bOPd\x1b[1;5De\r";
    ASSERT_EQ(write(master, typed, sizeof typed - 1), (ssize_t)(sizeof typed - 1));
    std::string got;
    for (int i = 0; i < 100 && got.size() < 6; i++) {
        got += ReadPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, "ab\bcde\n");  // the terminal turns Enter into a newline
    Plat_ConsoleClose();
    // The console goes back to the standard descriptors before the pair is closed.
    Plat_ConsoleUseDescriptors(0, 1);
    close(slave);
    close(master);
}

TEST(PlatConsole, PipeInputEndsAtEndOfFile)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Plat_ConsoleUseDescriptors(p[0], 1);
    ASSERT_TRUE(Plat_ConsoleOpen());
    EXPECT_FALSE(Plat_ConsoleInputIsTerminal());
    unsigned char c;
    // With the write end open, an empty pipe means nothing yet, not the end.
    EXPECT_EQ(Plat_ConsoleReadByte(&c), PlatConsoleRead::Empty);
    ASSERT_EQ(write(p[1], "q\x7f", 2), 2);
    // Closing the only write end turns the state after the two bytes into end of file.
    close(p[1]);
    EXPECT_EQ(ReadPending(), "q\x7f");  // only a terminal's delete key is translated
    EXPECT_EQ(Plat_ConsoleReadByte(&c), PlatConsoleRead::End);
    EXPECT_TRUE(Plat_ConsoleInputEnded());

    // A closed descriptor is an end too, not a failure.
    close(p[0]);
    Plat_ConsoleUseDescriptors(p[0], 1);
    EXPECT_EQ(Plat_ConsoleReadByte(&c), PlatConsoleRead::End);
    Plat_ConsoleUseDescriptors(0, 1);
}

TEST(PlatConsole, ClosedStandardInputIsParkedSoNoFileTakesItsPlace)
{
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    // The system hands out the lowest free descriptor, so the next open would get 0 unless the
    // console has filled it.
    close(0);
    Plat_ConsoleUseDescriptors(0, 1);
    bool opened = Plat_ConsoleOpen();
    // The next file opened must not become the console's input.
    int next = open("/proc/self/status", O_RDONLY);
    unsigned char c;
    PlatConsoleRead r = Plat_ConsoleReadByte(&c);
    // Standard input is restored before the checks, so a failed one does not leave later tests
    // without it.
    dup2(saved, 0);
    close(saved);
    if (next >= 0)
        close(next);
    Plat_ConsoleUseDescriptors(0, 1);
    EXPECT_TRUE(opened);
    EXPECT_NE(next, 0);
    EXPECT_EQ(r, PlatConsoleRead::End);
}

}  // namespace
