// A client process joins a dedicated server process over UDP on 127.0.0.1, both headless:
// it signs on to the start map, receives its entities and sees what the game prints.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The server runs in the background through StartProgram, while the client runs to its end inside
// RunProgram. Only then is the server told to quit, so its output covers the client's whole visit.
TEST(Client, JoinsADedicatedServerOverUdp)
{
    std::string serverBase = MakeGameBase();
    RunningProgram server;
    ASSERT_TRUE(StartProgram(&server, "kestrane-gl",
                             {"-dedicated", "-noassocdem", "-noiplog", "-basedir", serverBase, "-ip", "127.0.0.1",
                              "-port", "27961", "+developer", "1", "+map", "start"}));
    // Up to 300 looks, 100 ms apart, give the server about 30 seconds. The client connects from
    // its command line, so the map has to be up before it starts.
    for (int i = 0; i < 300 && !Has(ProgramOutput(server), "Server spawned.\n"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(Has(ProgramOutput(server), "Server spawned.\n")) << ProgramOutput(server);

    // The client's script: let the sign-on run, give up (the game prints it), list what
    // arrived and leave.
    std::string clientBase = MakeGameBase();
    // The first 600 frames leave time for the sign-on and the next 100 for the kill message to
    // come back before the entities are listed.
    WriteFile(clientBase + "/zu1/e2e.cfg", Waits(600) + "kill\n" + Waits(100) +
                                               "mapname\nentities\ncl_confirmquit 0\nquit\n");
    ProgramResult client = RunProgram("kestrane-gl",
                                      {"-noassocdem", "-noiplog", "-basedir", clientBase, "-ip", "127.0.0.1", "-port",
                                       "27962", "-condebug", "+_cl_name", "e2etester", "+developer", "1", "+connect",
                                       "127.0.0.1:27961", "+exec", "e2e.cfg"},
                                      "", 90);
    std::string log = ReadFile(clientBase + "/zu1/dvconsole.log");

    // Has to come before FinishProgram, which closes this pipe.
    ssize_t written = write(server.stdinFd, "quit\n", 5);
    EXPECT_EQ(written, 5);
    ProgramResult serverResult = FinishProgram(server, 30);

    EXPECT_EQ(client.status, 0) << client.output << log;
    EXPECT_TRUE(Has(log, "Connected to Kestrane server")) << log;
    // A hex escape runs on for as long as hex digits follow. T is not one, so the escape ends at
    // 02; a title starting with A to F would need the literal split in two.
    EXPECT_TRUE(Has(log, "\x02The Outpost\n")) << log;
    EXPECT_TRUE(Has(log, "CL_SignonReply: 4\n")) << log;
    EXPECT_TRUE(Has(log, "\"mapname\" is \"start\"\n")) << log;
    EXPECT_TRUE(Has(log, "  0:maps/start.bsp:")) << log;
    EXPECT_TRUE(Has(log, "  1:progs/player.mdl:")) << log;
    EXPECT_TRUE(Has(log, "e2etester gave up\n")) << log;
    EXPECT_TRUE(Has(log, "Sending clc_disconnect\n")) << log;
    for (const char* bad : {"Host_Error", "ERROR", "Illegible", "Bad server message"})
        EXPECT_FALSE(Has(log, bad)) << bad << "\n" << log;

    EXPECT_EQ(serverResult.status, 0) << serverResult.output;
    EXPECT_TRUE(Has(serverResult.output, "Kestrane Client 127.0.0.1:")) << serverResult.output;
    EXPECT_TRUE(Has(serverResult.output, "e2etester entered the game\n")) << serverResult.output;
    EXPECT_TRUE(Has(serverResult.output, "Client e2etester removed\n")) << serverResult.output;
}

// One process is server and client here: +map without -dedicated and without +connect. The checks
// follow the same sign-on and kill as over UDP, then the disconnect.
TEST(Client, PlaysALocalGameOverLoopback)
{
    std::string base = MakeGameBase();
    // The single wait between disconnect and status lets a frame pass, so that status is asked
    // after the connection has gone.
    WriteFile(base + "/zu1/e2e.cfg", Waits(150) + "kill\n" + Waits(50) + "entities\ndisconnect\nwait\nstatus\n" +
                                         "cl_confirmquit 0\nquit\n");
    ProgramResult r = RunProgram("kestrane-gl",
                                 {"-noassocdem", "-noiplog", "-basedir", base, "-port", "27963", "-condebug",
                                  "+developer", "1", "+map", "start", "+exec", "e2e.cfg"},
                                 "", 90);
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    EXPECT_EQ(r.status, 0) << r.output << log;
    EXPECT_TRUE(Has(log, "CL_EstablishConnection: connected to local\n")) << log;
    EXPECT_TRUE(Has(log, "CL_SignonReply: 4\n")) << log;
    EXPECT_TRUE(Has(log, "  1:progs/player.mdl:")) << log;
    EXPECT_TRUE(Has(log, "player gave up\n")) << log;
    EXPECT_TRUE(Has(log, "Sending clc_disconnect\n")) << log;
    // The local server went with the connection: status now asks a server that is not there.
    EXPECT_TRUE(Has(log, "Can't \"status\", not connected\n")) << log;
    EXPECT_FALSE(Has(log, "Host_Error")) << log;
}

}  // namespace

namespace {

// Waits up to seconds for piece to appear in what read() returns.
template <typename Read>
bool WaitFor(Read read, const std::string& piece, double seconds)
{
    // Ten looks a second: 30 seconds makes 300 of them. The look after the loop catches text that
    // came during the last sleep, and means that even 0 seconds looks once.
    for (int i = 0; i < int(seconds * 10); i++) {
        if (Has(read(), piece))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Has(read(), piece);
}

// Ends a program still running when the test leaves early.
struct EndsAtExit {
    // Holds a reference, so the guard must be declared after its RunningProgram to be destroyed
    // before it. Declared ahead of StartProgram it does no harm, because pid is -1 until the start
    // succeeds and again once FinishProgram has run.
    RunningProgram& program;
    ~EndsAtExit()
    {
        // A time-out of 0 kills a program that is still running almost at once, so a failed test
        // does not wait for it.
        if (program.pid > 0)
            FinishProgram(program, 0);
    }
};

// A service manager's SIGTERM ends a server as quit does (its players are told); Ctrl-C's
// SIGINT ends a client the same way.
TEST(Client, StopSignalsEndTheProgramsAsQuitDoes)
{
    std::string serverBase = MakeGameBase();
    RunningProgram server;
    EndsAtExit endServer{server};
    ASSERT_TRUE(StartProgram(&server, "kestrane-gl",
                             {"-dedicated", "-noassocdem", "-noiplog", "-basedir", serverBase, "-ip", "127.0.0.1",
                              "-port", "27964", "+developer", "1", "+map", "start"}));
    ASSERT_TRUE(WaitFor([&] { return ProgramOutput(server); }, "Server spawned.\n", 30)) << ProgramOutput(server);

    std::string clientBase = MakeGameBase();
    // The long wait keeps the client in the game while the signals are sent. Its quit is there to
    // end a client that the signal did not.
    WriteFile(clientBase + "/zu1/e2e.cfg", Waits(3000) + "cl_confirmquit 0\nquit\n");
    RunningProgram client;
    EndsAtExit endClient{client};
    ASSERT_TRUE(StartProgram(&client, "kestrane-gl",
                             {"-noassocdem", "-noiplog", "-basedir", clientBase, "-ip", "127.0.0.1", "-port", "27965",
                              "-condebug", "+_cl_name", "signaltester", "+developer", "1", "+connect",
                              "127.0.0.1:27964", "+exec", "e2e.cfg"}));
    std::string log = clientBase + "/zu1/dvconsole.log";
    // Kept in a variable and checked at the end, so that a failure here still stops both programs
    // and can show the server's full output.
    bool entered = WaitFor([&] { return ProgramOutput(server); }, "signaltester entered the game\n", 60);

    // The signal goes out before FinishProgram, which sets pid to -1. Until then the child has not
    // been reaped, so the pid is still its own even if it has already ended.
    kill(server.pid, SIGTERM);
    ProgramResult serverResult = FinishProgram(server, 30);
    // Waited for before the SIGINT; a client stopped earlier might leave without having logged the
    // server's departure.
    bool told = WaitFor([&] { return ReadFile(log); }, "Host_EndGame: Server disconnected\n", 30);
    kill(client.pid, SIGINT);
    ProgramResult clientResult = FinishProgram(client, 30);

    EXPECT_TRUE(entered) << serverResult.output;
    EXPECT_EQ(serverResult.status, 0) << serverResult.output;
    EXPECT_TRUE(Has(serverResult.output, "Client signaltester removed\n")) << serverResult.output;
    EXPECT_TRUE(told) << ReadFile(log);
    EXPECT_EQ(clientResult.status, 0) << clientResult.output << ReadFile(log);
    // Counted from StartProgram, so it includes the waits above. An exit status of 0 alone would
    // not tell the signal from the script's own quit.
    EXPECT_LT(clientResult.seconds, 60) << "the client ended before its script did";
}

}  // namespace
