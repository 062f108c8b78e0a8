// The file-handle table and the lock file.
#include "core/sys.h"
#include "platform/system.h"
#include "tests/support/fatal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets a temporary directory of its own with a five-byte file in it, which is why a
// successful open of `file` reports 5 throughout.
class SysFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/ks_sysfiles_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        file = dir + "/five.bin";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(file) << "hello";
    }
    void TearDown() override
    {
        // The handle table outlives a test, and the tests expect their first open to give 1, so
        // every slot from 1 to 9 is released here whether or not it was used.
        for (int h = 1; h < 10; h++)
            Sys_FileClose(h);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    std::string dir, file;
};

TEST_F(SysFiles, HandlesAreGivenLowestFirstUntilTheTableIsFull)
{
    SysFileHandle h = 0;
    for (int expected = 1; expected <= 9; expected++) {
        ASSERT_EQ(Sys_FileOpenRead(file.c_str(), &h), 5);
        EXPECT_EQ(h, expected);
    }
    try {
        Sys_FileOpenRead(file.c_str(), &h);
        FAIL() << "tenth open did not fail";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "out of handles");
    }

    // With holes at 4 and 7, the next two opens must fill 4 and then 7, whatever order the slots
    // were freed in.
    Sys_FileClose(4);
    Sys_FileClose(7);
    ASSERT_EQ(Sys_FileOpenRead(file.c_str(), &h), 5);
    EXPECT_EQ(h, 4);
    ASSERT_EQ(Sys_FileOpenRead(file.c_str(), &h), 5);
    EXPECT_EQ(h, 7);
}

TEST_F(SysFiles, FailedOpensUseNoHandle)
{
    // The fifo has no writer, so a plain blocking open for reading would hang the test. The open
    // has to report -1 without waiting for one.
    mkfifo((dir + "/fifo").c_str(), 0600);
    const std::string failing[] = {dir + "/missing", dir, dir + "/fifo", "/dev/null"};
    SysFileHandle h = 0;
    // Three rounds over four paths make twelve failures, more than the nine handles there are. If
    // a failure kept its slot, the table would run out before the last round ended.
    for (int round = 0; round < 3; round++)
        for (const std::string& path : failing) {
            EXPECT_EQ(Sys_FileOpenRead(path.c_str(), &h), -1) << path;
            EXPECT_EQ(h, -1);
            EXPECT_EQ(Sys_FileExists(path.c_str()), -1) << path;
        }
    EXPECT_EQ(Sys_FileExists(file.c_str()), 1);
    ASSERT_EQ(Sys_FileOpenRead(file.c_str(), &h), 5);
    EXPECT_EQ(h, 1);
}

TEST_F(SysFiles, WriteSeekReadRoundTrip)
{
    std::string path = dir + "/out.bin";
    SysFileHandle w = Sys_FileOpenWrite(path.c_str());
    EXPECT_EQ(w, 1);
    EXPECT_EQ(Sys_FileWrite(w, "abcdef", 6), 6);
    Sys_FileClose(w);

    SysFileHandle r;
    ASSERT_EQ(Sys_FileOpenRead(path.c_str(), &r), 6);
    char buf[8] = {};
    // Four of the six bytes remain after offset 2, so a request for 8 returns 4. The zeroed buffer
    // supplies the terminator that the string comparison needs.
    Sys_FileSeek(r, 2);
    EXPECT_EQ(Sys_FileRead(r, buf, 8), 4);
    EXPECT_STREQ(buf, "cdef");
    EXPECT_EQ(Sys_FileRead(r, buf, 8), 0);

    // Handles that name no open file move nothing.
    for (SysFileHandle bad : {-1, 0, 5, 10, 1000})
        EXPECT_EQ(Sys_FileRead(bad, buf, 8), 0) << bad;
}

TEST_F(SysFiles, WriteOpenFailureIsFatal)
{
    std::string path = dir + "/no/such/dir.bin";
    try {
        Sys_FileOpenWrite(path.c_str());
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), "Error opening " + path + ": " + strerror(ENOENT));
    }
    // The failed write open must have given its slot back, so the next open still gets handle 1.
    SysFileHandle h;
    ASSERT_EQ(Sys_FileOpenRead(file.c_str(), &h), 5);
    EXPECT_EQ(h, 1);
}

// ---- lock file ----

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Reads until end of file or an error. On a non-blocking pipe whose write end is still open, an
// empty pipe counts as the error and ends the loop.
std::string Drain(int fd)
{
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    return out;
}

// Two pipes keep the processes in step: the child takes the lock and reports 'y', then blocks in
// read until the parent sends a byte. The parent's failed acquire and its release therefore both
// happen while the child surely holds the lock.
TEST_F(SysFiles, LockIsExclusiveAcrossProcessesAndOnlyTheHolderRemovesIt)
{
    std::string lock = dir + "/lock.dat";
    Sys_SetLockDirectory(dir.c_str());
    sys_lockRetryMilliseconds = 5;

    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Sys_AcquireLock();
        char c = Exists(lock) ? 'y' : 'n';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);  // hold until told
        Sys_ReleaseLock();
        // _exit ends the child here, so it neither runs TearDown, which would delete the shared
        // directory, nor goes on with the remaining tests.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    // The other process holds it: every attempt fails, a warning goes to the console.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    Plat_ConsoleUseDescriptors(0, out[1]);
    isDedicated = true;
    Sys_AcquireLock();
    isDedicated = false;
    Plat_ConsoleUseDescriptors(0, 1);
    EXPECT_EQ(Drain(out[0]), "Warning: could not open lock; using crowbar\n");
    close(out[0]);
    close(out[1]);

    Sys_ReleaseLock();
    EXPECT_TRUE(Exists(lock)) << "released a lock it did not hold";

    (void)!write(toChild[1], "x", 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Exists(lock));

    Sys_AcquireLock();
    EXPECT_TRUE(Exists(lock));
    Sys_ReleaseLock();
    EXPECT_FALSE(Exists(lock));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

TEST_F(SysFiles, LockIsTakenOnceTheHolderLetsGoWithinTheRetries)
{
    std::string lock = dir + "/lock.dat";
    Sys_SetLockDirectory(dir.c_str());
    // The file disappears after about 120 ms, while pauses of 50 ms end near 50, 100 and 150 ms.
    // The first attempts fail and a later one succeeds.
    sys_lockRetryMilliseconds = 50;
    std::ofstream(lock) << "";  // a holder that goes away after a moment
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        usleep(120 * 1000);
        unlink(lock.c_str());
        _exit(0);
    }
    Sys_AcquireLock();
    waitpid(pid, nullptr, 0);
    // The child has removed its file and been reaped by now, so a file found here can only come
    // from this process's own acquire.
    EXPECT_TRUE(Exists(lock));
    Sys_ReleaseLock();
    EXPECT_FALSE(Exists(lock));
}

}  // namespace
