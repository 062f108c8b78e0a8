/*
 * Runs programs as child processes with posix_spawn, gathers what they print and prepares the
 * temporary folders they work in. RunProgram does the whole job in one blocking call and reads the
 * output through a pipe. StartProgram returns at once and sends the output to a file, which
 * ProgramOutput can read at any time and FinishProgram reads a last time before deleting it. The
 * RunningProgram handed between those calls carries the pid, the write end of the input pipe and
 * the output path.
 */
#include "tests/e2e/run_program.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string BinDir()
{
    const char* d = getenv("KS_BIN_DIR");
    return d ? d : "bin";
}

std::string MakeTempDir()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/ks_e2e_XXXXXX";
    return mkdtemp(t) ? t : "";
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string MakeGameBase()
{
    std::string base = MakeTempDir();
    std::string game = base + "/zu1";
    mkdir(game.c_str(), 0755);
    for (const char* pack : {"pak0.pak", "pak1.pak"})
        if (symlink((BinDir() + "/zu1/" + pack).c_str(), (game + "/" + pack).c_str()) != 0)
            return "";
    return base;
}

std::string Waits(int frames)
{
    std::string s;
    for (int i = 0; i < frames; i++)
        s += "wait\n";
    return s;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdinText, double timeoutSeconds)
{
    ProgramResult r;
    int in[2], out[2];
    if (pipe(in) || pipe(out))
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child gets the read end as its input, and both output streams go to one pipe, which
    // keeps them in the order they were written.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // Were the child to keep the write end of its own input, it would never see end of input.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);

    std::string path = BinDir() + "/" + program;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // The parent's copy of the write end must go too, or read below would never return 0 after the
    // child ends.
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        r.output = "could not start " + path;
        return r;
    }
    // A child that exits without reading its input would otherwise kill the test process on write.
    // The setting holds for the whole process and is not restored.
    signal(SIGPIPE, SIG_IGN);
    if (!stdinText.empty())
        (void)!write(in[1], stdinText.data(), stdinText.size());
    close(in[1]);

    char buf[4096];
    for (;;) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Output read so far is kept. The kill makes WIFEXITED false below, so the status becomes
        // -1.
        if (elapsed > timeoutSeconds) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // The 100 ms limit brings the loop back to the time check even when the child prints
        // nothing.
        if (poll(&p, 1, 100) > 0) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            r.output.append(buf, (size_t)n);
        }
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

namespace {

double MonotonicNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

bool StartProgram(RunningProgram* running, const std::string& program, const std::vector<std::string>& args,
                  const std::vector<int>& keepFds)
{
    *running = RunningProgram{};
    std::string dir = MakeTempDir();
    if (dir.empty())
        return false;
    running->outputPath = dir + "/output.txt";
    int in[2];
    if (pipe(in))
        return false;
    // Keeps the write end out of this child and of programs started later; a copy held there would
    // stop FinishProgram's close from giving end of input.
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    for (int fd : keepFds) {
        int flags = fcntl(fd, F_GETFD);
        if (flags != -1)
            fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, running->outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Duplicating descriptor 1 after it was opened gives both streams one file offset, so they do
    // not overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);

    std::string path = BinDir() + "/" + program;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    running->startSeconds = MonotonicNow();
    pid_t pid;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    if (rc != 0) {
        close(in[1]);
        return false;
    }
    signal(SIGPIPE, SIG_IGN);
    running->pid = pid;
    running->stdinFd = in[1];
    return true;
}

std::string ProgramOutput(const RunningProgram& running) { return ReadFile(running.outputPath); }

ProgramResult FinishProgram(RunningProgram& running, double timeoutSeconds)
{
    ProgramResult r;
    if (running.stdinFd >= 0) {
        close(running.stdinFd);
        running.stdinFd = -1;
    }
    // With a pid of -1, waitpid would take any child and kill would signal every process it may
    // reach.
    if (running.pid <= 0)
        return r;
    int st = 0;
    double start = MonotonicNow();
    bool exited = false;
    while (!exited) {
        // Checked before the time-out, so a program that has already ended keeps its real exit
        // status even with a time-out of 0.
        pid_t w = waitpid(running.pid, &st, WNOHANG);
        if (w == running.pid) {
            exited = true;
            break;
        }
        if (w < 0)
            break;
        if (MonotonicNow() - start > timeoutSeconds) {
            kill(running.pid, SIGKILL);
            waitpid(running.pid, &st, 0);
            break;
        }
        usleep(10000);
    }
    // Marks the program as collected: a second call returns the default result.
    running.pid = -1;
    r.seconds = MonotonicNow() - running.startSeconds;
    // When waitpid fails, st is still 0 and would read as a normal exit, hence the test of exited.
    r.status = exited && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.output = ProgramOutput(running);
    unlink(running.outputPath.c_str());
    // rmdir removes only an empty folder, so the output file has to be deleted first.
    rmdir(running.outputPath.substr(0, running.outputPath.rfind('/')).c_str());
    return r;
}
