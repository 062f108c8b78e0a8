// The control protocol between real programs on 127.0.0.1: this test's own UDP socket
// queries a dedicated server byte by byte (server, player and rule information, the
// remote console, refused and accepted connects), a client joins with the join password,
// a second dedicated server queries the first with test2 and rcon, two servers find each
// other over IPX and a client joins over it, and a recorded session plays back to its end.
#include "tests/e2e/run_program.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

Bytes Ctl(int code, std::initializer_list<std::string> strings, Bytes tail = {})
{
    // Four zero bytes hold the place of the length word, which can be filled in only when the
    // strings and the tail are appended. They count towards the length.
    Bytes b = {0, 0, 0, 0, uint8_t(code)};
    for (const std::string& s : strings) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    b.insert(b.end(), tail.begin(), tail.end());
    // The word is the top bit plus the size of the whole packet, itself included, high byte first.
    // For kServerInfo that is 4 + 1 + 6 + 1 = 12 bytes, so the packet starts 80 00 00 0c.
    uint32_t word = 0x80000000u | uint32_t(b.size());
    for (int i = 0; i < 4; i++)
        b[i] = uint8_t(word >> (24 - 8 * i));
    return b;
}

// The strings of a reply after its code.
std::vector<std::string> Strings(const Bytes& reply)
{
    std::vector<std::string> out;
    std::string s;
    // A string is kept only when its zero arrives, so what follows the last zero is dropped. After
    // a server information reply's strings, the tail 0, 4, 3 adds one empty string and loses the 4
    // and the 3. A reply of five bytes or fewer, a timeout's empty one too, gives no strings.
    for (size_t i = 5; i < reply.size(); i++) {
        if (reply[i]) {
            s += char(reply[i]);
        } else {
            out.push_back(s);
            s.clear();
        }
    }
    return out;
}

// One loopback socket that keeps its port for its whole life, so a server sees all requests sent
// through one object as coming from the same peer. A test that needs a second peer makes a second
// object.
struct Udp {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    Udp()
    {
        // The port stays zero from the initialiser, which lets the system pick a free one.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Udp() { close(fd); }
    void Send(int port, const Bytes& b) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    Bytes Receive(double seconds) const
    {
        pollfd p{fd, POLLIN, 0};
        // A timeout, a poll error, a failed receive and an empty datagram all come back as an
        // empty result; callers read it as "no answer".
        if (poll(&p, 1, int(seconds * 1000)) <= 0)
            return {};
        // Large enough for the biggest UDP datagram, so a reply is not cut short.
        uint8_t buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes{};
    }
    // Sends once and returns the next datagram, whatever it is: nothing is repeated or matched to
    // the request. A reply that comes after the wait stays queued for the next call on this
    // socket.
    Bytes Ask(int port, const Bytes& request, double wait = 2.0) const
    {
        Send(port, request);
        return Receive(wait);
    }
};

// The probe's socket closes on return, so the port is free again but not reserved: start the
// program that uses it soon.
int FreeUdpPort()
{
    Udp probe;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(probe.fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

const Bytes kServerInfo = Ctl(2, {"DREVO"}, {3});

// Starts a dedicated server and waits until it answers a server information request.
bool StartServer(RunningProgram* p, const char* program, int port, std::vector<std::string> more)
{
    std::vector<std::string> args = {"-dedicated", "-noassocdem", "-noiplog", "-ip", "127.0.0.1", "-port",
                                     std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    if (!StartProgram(p, program, args))
        return false;
    Udp probe;
    // Up to 300 tries of 0.2 seconds, about a minute. Since a server without a map answers no
    // queries, the extra arguments have to include "+map". On failure the program may still be
    // running, so the caller's Stopping has to know it already.
    for (int i = 0; i < 300; i++)
        if (!probe.Ask(port, kServerInfo, 0.2).empty())
            return true;
    return false;
}

// The text needs its own newline to be taken as a command line.
void Type(const RunningProgram& p, const std::string& text)
{
    (void)!write(p.stdinFd, text.data(), text.size());
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000))); }

// Programs a test started stop with it, also when an assertion ends the test early.
struct Stopping {
    // Declare this after the programs it points to, so that it is destroyed first, while they
    // still exist. Programs without a positive pid are skipped.
    std::vector<RunningProgram*> programs;
    ~Stopping()
    {
        for (RunningProgram* p : programs)
            if (p->pid > 0)
                FinishProgram(*p, 2);
    }
};

TEST(NetControl, DedicatedServerAnswersQueriesAndConnects)
{
    int port = FreeUdpPort();
    RunningProgram server;
    Stopping stop{{&server}};
    ASSERT_TRUE(StartServer(&server, "kestrane-gl", port,
                            {"+hostname", "e2earena", "+rcon_password", "letmein", "+maxplayers", "4", "+map",
                             "start"}))
        << ProgramOutput(server);
    Udp q;

    Bytes info = q.Ask(port, kServerInfo);
    ASSERT_GE(info.size(), 5u);
    EXPECT_EQ(info[4], 0x83);
    std::vector<std::string> s = Strings(info);
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0], "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(s[1], "e2earena");
    EXPECT_EQ(s[2], "start");
    EXPECT_EQ(Bytes(info.end() - 3, info.end()), (Bytes{0, 4, 3})) << "0 of 4 users, version 3";

    // Silence is the expected answer here, so the wait is shortened from two seconds to half a
    // second.
    EXPECT_TRUE(q.Ask(port, Ctl(3, {}, {0}), 0.5).empty()) << "nobody plays";

    // The rules, chained; the command line shows without the password.
    std::string previous, cmdline;
    int rules = 0;
    // Each request names the rule received last, and the empty name asks for the first. A reply of
    // just the length word and the code, five bytes, ends the chain; the limit of 100 stops a
    // chain that does not end.
    for (; rules < 100; rules++) {
        Bytes r = q.Ask(port, Ctl(4, {previous}));
        ASSERT_GE(r.size(), 5u);
        if (r.size() == 5)
            break;
        std::vector<std::string> nv = Strings(r);
        ASSERT_EQ(nv.size(), 2u);
        previous = nv[0];
        if (nv[0] == "cmdline")
            cmdline = nv[1];
        EXPECT_NE(nv[0], "rcon_password");
    }
    EXPECT_GT(rules, 3);
    // Eight asterisks stand for a password of seven letters, so the mask does not give away its
    // length.
    EXPECT_TRUE(Has(cmdline, "+rcon_password ******** ")) << cmdline;
    EXPECT_FALSE(Has(cmdline, "letmein"));

    auto rcon = [&](const std::string& password, const std::string& command) {
        std::vector<std::string> t = Strings(q.Ask(port, Ctl(5, {password, command})));
        return t.empty() ? std::string("<none>") : t[0];
    };
    EXPECT_EQ(rcon("guess", "status"), "incorrect password");
    Pause(1.2);
    std::string status = rcon("letmein", "status");
    EXPECT_TRUE(Has(status, "map:     start")) << status;

    // Refused and accepted connects.
    EXPECT_EQ(rcon("letmein", "ks_password 5"), "\"ks_password\" set to \"5\"\n");
    // With a join password now set, this short request is refused because it ends after the
    // protocol version. The accepted one below goes on with 1, 43, 0, which the reply repeats, and
    // with the password 5 as a 32-bit number, low byte first.
    Bytes plain = Ctl(1, {"DREVO"}, {3});
    std::vector<std::string> refusal = Strings(q.Ask(port, plain));
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_TRUE(Has(refusal[0], "You must use Kestrane v3.1 or above\n")) << refusal[0];
    Bytes accepted = q.Ask(port, Ctl(1, {"DREVO"}, {3, 1, 43, 0, 5, 0, 0, 0}));
    ASSERT_EQ(accepted.size(), 12u);
    EXPECT_EQ(accepted[4], 0x81);
    // The twelve bytes are the length word, the code, a four-byte port with its low byte first and
    // the repeated 1, 43, 0. Two bytes are enough to read a UDP port. It differs from the
    // listening port because an accepted client gets a port of its own.
    int fresh = accepted[5] | accepted[6] << 8;
    EXPECT_NE(fresh, port);
    EXPECT_EQ(Bytes(accepted.end() - 3, accepted.end()), (Bytes{1, 43, 0}));

    // The reply is not looked at, but waiting for it lets the server carry out the ban before the
    // next connect arrives.
    rcon("letmein", "ban 127.0.0.1");
    // A fresh socket asks as a newcomer, as q already has an accepted connection. The request
    // equals the accepted one, which leaves the ban as the reason for the refusal.
    Udp banned;
    EXPECT_EQ(Strings(banned.Ask(port, Ctl(1, {"DREVO"}, {3, 1, 43, 0, 5, 0, 0, 0}))),
              std::vector<std::string>{"You have been banned.\n"});
    rcon("letmein", "ban off");

    Type(server, "quit\n");
    ProgramResult r = FinishProgram(server, 30);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "rcon: bad password from 127.0.0.1:")) << r.output;
    // The failed attempt is logged with its sender but without the password that was tried.
    EXPECT_FALSE(Has(r.output, "guess"));
}

TEST(NetControl, ClientConnectsWithTheJoinPassword)
{
    int port = FreeUdpPort();
    RunningProgram server, client;
    Stopping stop{{&server, &client}};
    ASSERT_TRUE(
        StartServer(&server, "kestrane-gl", port, {"+developer", "1", "+ks_password", "731913", "+map", "start"}))
        << ProgramOutput(server);
    ASSERT_TRUE(StartProgram(&client, "kestrane-soft",
                             {"-noassocdem", "-noiplog", "-ip", "127.0.0.1", "-port", std::to_string(FreeUdpPort()),
                              "+ks_password", "731913", "+connect", "127.0.0.1:" + std::to_string(port)}));
    // Gives the client 300 rounds of 0.1 seconds to join. Running out is not reported here; the
    // check for "entered the game" below fails instead.
    for (int i = 0; i < 300 && !Has(ProgramOutput(server), "entered the game"); i++)
        Pause(0.1);
    FinishProgram(client, 1);
    Type(server, "quit\n");
    ProgramResult r = FinishProgram(server, 30);
    EXPECT_TRUE(Has(r.output, "Kestrane Client 127.0.0.1:")) << r.output;
    EXPECT_TRUE(Has(r.output, "entered the game")) << r.output;
    EXPECT_FALSE(Has(r.output, "731913")) << "the join password is never printed";
}

TEST(NetControl, SecondServerQueriesTheFirstWithTestAndRcon)
{
    int port = FreeUdpPort();
    RunningProgram first, second;
    Stopping stop{{&first, &second}};
    ASSERT_TRUE(
        StartServer(&first, "kestrane-gl", port, {"+rcon_password", "letmein", "+teamplay", "7", "+map", "start"}))
        << ProgramOutput(first);
    // Without a map a server answers no queries: the second one is ready when it runs.
    ASSERT_TRUE(StartProgram(&second, "kestrane-soft",
                             {"-dedicated", "-noassocdem", "-noiplog", "-ip", "127.0.0.1", "-port",
                              std::to_string(FreeUdpPort())}));
    for (int i = 0; i < 300 && !Has(ProgramOutput(second), "Host Initialized"); i++)
        Pause(0.1);

    std::string target = "127.0.0.1:" + std::to_string(port);
    Type(second, "test2 " + target + "\n");
    Pause(2.5);
    // The password and the target have to be set before the rcon line, which uses both. The pauses
    // leave time for the replies to be printed before the next command.
    Type(second, "rcon_password letmein\nrcon_server " + target + "\nrcon echo asked from afar\n");
    Pause(2.5);
    Type(second, "quit\n");
    ProgramResult b = FinishProgram(second, 30);
    Type(first, "quit\n");
    ProgramResult a = FinishProgram(first, 30);

    // The columns are fixed: the value starts 18 characters into the line, here "teamplay" and ten
    // spaces, and is padded to 16 characters.
    EXPECT_TRUE(Has(b.output, "teamplay          7               \n")) << b.output;
    EXPECT_TRUE(Has(b.output, "asked from afar \n")) << b.output;
    EXPECT_EQ(a.status, 0) << a.output;
}

TEST(NetControl, ServersFindEachOtherOverIpx)
{
    // IPX socket numbers are UDP ports with the top bit flipped.
    int port = FreeUdpPort() ^ 0x8000, other = FreeUdpPort() ^ 0x8000;
    RunningProgram server, seeker;
    Stopping stop{{&server, &seeker}};
    std::vector<std::string> ipx = {"-dedicated", "-noassocdem", "-noiplog", "-ipx", "-noudp", "-port"};
    std::vector<std::string> a = ipx, b = ipx;
    // The shared list ends with "-port", so the number must be the first thing added to each copy.
    a.push_back(std::to_string(port));
    a.insert(a.end(), {"+developer", "1", "+hostname", "ipxarena", "+map", "start"});
    b.push_back(std::to_string(other));
    // StartServer cannot be used here: it probes over UDP, which "-noudp" turns off. The server's
    // own output tells when it is ready.
    ASSERT_TRUE(StartProgram(&server, "kestrane-gl", a));
    ASSERT_TRUE(StartProgram(&seeker, "kestrane-soft", b));
    for (int i = 0; i < 300 && !Has(ProgramOutput(server), "Server spawned.\n"); i++)
        Pause(0.1);

    // The seeker stops listening and looks on the server's port.
    Type(seeker, "listen 0\nport " + std::to_string(port) + "\nslist\n");
    Pause(3);
    // The server is named by its host name rather than an address, so the search before it needs
    // its three seconds to find that name.
    Type(seeker, "test2 ipxarena\n");
    Pause(2.5);
    Type(seeker, "quit\n");
    ProgramResult found = FinishProgram(seeker, 30);
    Type(server, "quit\n");
    ProgramResult served = FinishProgram(server, 30);

    EXPECT_TRUE(Has(found.output, "ipxarena        start            0/ 8\n")) << found.output;
    EXPECT_TRUE(Has(found.output, "sv_ipmasking      1               \n")) << found.output;
    EXPECT_TRUE(Has(served.output, "Winsock IPX Initialized\n")) << served.output;
}

TEST(NetControl, ClientJoinsOverIpx)
{
    // For example UDP port 40000 (0x9c40) becomes 7232 (0x1c40). The flip undoes itself, so the
    // same operation converts either way.
    int port = FreeUdpPort() ^ 0x8000;
    RunningProgram server, client;
    Stopping stop{{&server, &client}};
    ASSERT_TRUE(StartProgram(&server, "kestrane-gl",
                             {"-dedicated", "-noassocdem", "-noiplog", "-ipx", "-noudp", "-port", std::to_string(port),
                              "+developer", "1", "+map", "start"}));
    for (int i = 0; i < 300 && !Has(ProgramOutput(server), "Server spawned.\n"); i++)
        Pause(0.1);
    // The server's node is 02 00 and its process number.
    char address[64];
    // The node is twelve hex digits: process number 4660 gives 020000001234. The server must
    // therefore be started first, and the pid must be that of the server program itself.
    snprintf(address, sizeof address, "00000000:0200%08x:%d", unsigned(server.pid), port);
    ASSERT_TRUE(StartProgram(&client, "kestrane-soft",
                             {"-noassocdem", "-noiplog", "-ipx", "-noudp", "-port",
                              std::to_string(FreeUdpPort() ^ 0x8000), "+connect", address}));
    for (int i = 0; i < 300 && !Has(ProgramOutput(server), "entered the game"); i++)
        Pause(0.1);
    FinishProgram(client, 1);
    Type(server, "quit\n");
    ProgramResult r = FinishProgram(server, 30);
    // The match stops after 0200 because the digits that follow differ from run to run.
    EXPECT_TRUE(Has(r.output, "Kestrane Client 00000000:0200")) << r.output;
    EXPECT_TRUE(Has(r.output, "entered the game")) << r.output;
}

TEST(NetControl, RecordedSessionPlaysBackToItsEnd)
{
    std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(chdir(dir.c_str()), 0) << "drevo.vcr is written where the program runs";
    int port = FreeUdpPort();
    RunningProgram recorder;
    Stopping stop{{&recorder}};
    ASSERT_TRUE(StartServer(&recorder, "kestrane-gl", port, {"-record", "+host_framerate", "0.05", "+map", "start"}))
        << ProgramOutput(recorder);

    // A client connects, then leaves with a disconnect in an unreliable datagram.
    Udp client;
    // No join password is set on this server, so the short request that ends with the version is
    // accepted.
    Bytes accept = client.Ask(port, Ctl(1, {"DREVO"}, {3}));
    ASSERT_EQ(accept.size(), 12u);
    int fresh = accept[5] | accept[6] << 8;
    Pause(0.5);
    // The first word holds the flag 0x0010 for unreliable data and the total length 9, high byte
    // first; then come sequence number 0 and the one-byte message 2, the disconnect.
    client.Send(fresh, Bytes{0x00, 0x10, 0x00, 0x09, 0, 0, 0, 0, 2});
    // The disconnect has to be handled before "quit", or it would be missing from the recording.
    for (int i = 0; i < 100 && !Has(ProgramOutput(recorder), "removed"); i++)
        Pause(0.1);
    Type(recorder, "quit\n");
    ProgramResult recorded = FinishProgram(recorder, 30);
    EXPECT_EQ(recorded.status, 0) << recorded.output;
    // The client never signed on or gave a name, so the server still calls it "unconnected".
    EXPECT_TRUE(Has(recorded.output, "Client unconnected removed\n")) << recorded.output;
    EXPECT_TRUE(Has(recorded.output, "Closing vcrfile.\n")) << recorded.output;

    std::ifstream file(dir + "/drevo.vcr", std::ios::binary);
    Bytes vcr((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GT(vcr.size(), 40u);
    // The tag is "VCR1" backwards, as a 32-bit word stored low byte first.
    EXPECT_EQ(Bytes(vcr.begin(), vcr.begin() + 4), (Bytes{'1', 'R', 'C', 'V'}));
    std::string header(vcr.begin(), vcr.begin() + 200);
    // The explicit length of 10 keeps the closing zero in the search text; without it the string
    // would end before the zero.
    EXPECT_TRUE(Has(header, std::string("-playback\0", 10))) << "in the place of -record";
    EXPECT_FALSE(Has(header, "-record"));

    // The replay gets every result from the file and runs out exactly at its end.
    ProgramResult replay = RunProgram("kestrane-gl", {"-playback"}, "", 60);
    // The replay is given no port or map and finds drevo.vcr through the working directory, so the
    // directory may be left and removed only afterwards.
    EXPECT_TRUE(Has(replay.output, "=== END OF PLAYBACK===")) << replay.output;
    EXPECT_FALSE(Has(replay.output, "VCR missmatch")) << replay.output;
    EXPECT_FALSE(Has(replay.output, "VCR mismatch")) << replay.output;
    // The file goes first because rmdir needs an empty directory, and leaving the directory keeps
    // later tests from running in a removed one.
    unlink((dir + "/drevo.vcr").c_str());
    (void)!chdir("/");
    rmdir(dir.c_str());
}

}  // namespace

namespace {

// A client of a dedicated server: its rcon goes to that server when rcon_server is empty,
// and it hears server variables changed there.
TEST(NetControl, ClientRconReachesItsServerAndHearsServerVariables)
{
    int port = FreeUdpPort();
    RunningProgram server;
    Stopping stop{{&server}};
    ASSERT_TRUE(StartServer(&server, "kestrane-gl", port, {"+rcon_password", "letmein", "+map", "start"}))
        << ProgramOutput(server);
    std::string base = MakeGameBase();
    // The signed-on client asks its server to change a server variable.
    WriteFile(base + "/zu1/e2e.cfg", Waits(200) + "rcon_password letmein\nrcon fraglimit 9\n" + Waits(60) +
                                         "cl_confirmquit 0\nquit\n");
    // No rcon_server is set, so the command has to fall back on the current connection. That is
    // why the script waits before its rcon, until the client is signed on, and again before
    // quitting, so that the answer can arrive.
    ProgramResult client = RunProgram("kestrane-gl",
                                      {"-window", "-width", "320", "-height", "240", "-noassocdem", "-noiplog",
                                       "-basedir", base, "-ip", "127.0.0.1", "-port", std::to_string(FreeUdpPort()),
                                       "-condebug", "+connect", "127.0.0.1:" + std::to_string(port), "+exec", "e2e.cfg"},
                                      "", 90);
    std::string log = ReadFile(base + "/zu1/dvconsole.log");
    Type(server, "quit\n");
    ProgramResult r = FinishProgram(server, 30);
    EXPECT_EQ(client.status, 0) << client.output << log;
    EXPECT_FALSE(Has(log, "rcon_server has not been set")) << log;
    // "changed to" is the notice about a server variable; a direct reply to setting one reads "set
    // to", as with ks_password in the first test.
    EXPECT_TRUE(Has(log, "\"fraglimit\" changed to \"9\"\n")) << log;
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
