// The clients on a real X display that has only its desktop mode (1024x768, as most
// screens lack 640x480): started with the default full-screen settings they still come up.
// Needs Xvfb; skipped without it.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// An X server of its own on a free display number, ended with the test.
struct XServer {
    pid_t pid = -1;
    std::string display;

    bool Start()
    {
        const char* xvfb = "/usr/bin/Xvfb";
        if (!Exists(xvfb))
            return false;
        for (int n = 71; n < 99 && pid < 0; n++) {
            if (Exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            std::string name = ":" + std::to_string(n);
            pid = fork();
            if (pid == 0) {
                execl(xvfb, xvfb, name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", (char*)nullptr);
                _exit(127);
            }
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            for (int i = 0; i < 100 && !Exists(socket); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!Exists(socket)) {
                Stop();
                continue;
            }
            display = name;
        }
        return pid > 0;
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~XServer() { Stop(); }
};

TEST(Display, DefaultFullScreenStartsOnADisplayWithoutItsMode)
{
    XServer x;
    if (!x.Start())
        GTEST_SKIP() << "no Xvfb here";
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);  // no session bus to reach, as in CI
    struct Program {
        const char* name;
        const char* started;
    };
    for (const Program& p : {Program{"kestrane-gl", "Video mode 640x480x32"}, Program{"kestrane-soft", ""}}) {
        std::string base = MakeGameBase();
        ProgramResult r = RunProgram(p.name,
                                     {"-noassocdem", "-noiplog", "-nosound", "-basedir", base, "-condebug", "+wait",
                                      "+wait", "+cl_confirmquit", "0", "+quit"},
                                     "", 60);
        std::string log = ReadFile(base + "/zu1/dvconsole.log");
        EXPECT_EQ(r.status, 0) << p.name << "\n" << r.output << log;
        EXPECT_FALSE(Has(r.output, "Specified video mode not available")) << r.output;
        EXPECT_TRUE(Has(log, p.started)) << p.name << "\n" << log;
    }
    unsetenv("DISPLAY");
}

}  // namespace
