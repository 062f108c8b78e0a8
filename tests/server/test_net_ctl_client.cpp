// The client side of the control protocol: the connect handshake against a scripted peer
// (replies, refusals, silence, spoofed replies) and against this engine's own server in
// a forked process (accept, the fresh socket, a reliable exchange, each refusal), and the
// LAN search through a stand-in LAN driver, ending in a connect to the server it listed.
#include "tests/server/test_net_ctl_fixture.h"
#include "tests/support/once.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <functional>

using namespace nettest;
using namespace ctltest;

namespace {

// ---- a scripted server on its own thread ----

struct Scripted {
    bool fromStranger = false;  // sent by another socket than the one asked
    Bytes bytes;
};

// The thread is the last member and starts in the constructor's body, so the sockets and the
// script exist before Run uses them. The port is bound by then too: a request sent before the
// thread first reads waits in the socket.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Scripted> replies, int requestsToWaitFor = 1)
        : replies_(std::move(replies)), wanted_(requestsToWaitFor)
    {
        thread_ = std::thread([this] { Run(); });
    }
    // Waits for Run to end, which it does by itself: each awaited request costs at most 3 real
    // seconds.
    ~ScriptedServer() { thread_.join(); }
    int Port() const { return server_.Port(); }
    // What the server heard, once it is done.
    std::vector<Bytes> Requests()
    {
        // The join makes requests_ and client_ readable without a lock. The empty thread put in
        // its place gives the destructor, or a second call, something to join, since joining an
        // already joined thread throws.
        thread_.join();
        thread_ = std::thread([] {});
        return requests_;
    }
    // The port the last request came from. The server's thread writes client_, so call this only
    // after Requests() has joined it.
    int ClientPort() const { return HostPort(client_.port); }

private:
    void Run()
    {
        for (int i = 0; i < wanted_; i++) {
            Bytes request = server_.Receive(3.0, &client_);
            if (request.empty())
                break;
            requests_.push_back(request);
            // Only the first request is answered, with the whole script at once; later ones are
            // just recorded.
            if (i)
                continue;
            for (const Scripted& s : replies_) {
                const RawPeer& from = s.fromStranger ? stranger_ : server_;
                NetSys_SendTo(from.socket, s.bytes.data(), int(s.bytes.size()), client_);
            }
        }
    }

    RawPeer server_, stranger_;
    std::vector<Scripted> replies_;
    int wanted_;
    std::vector<Bytes> requests_;
    NetSysAddress client_{};
    std::thread thread_;
};

// ---- a LAN driver that replays replies ----

struct StandIn {
    NetAddress own;
    std::deque<std::pair<NetAddress, Bytes>> waiting;
    std::vector<Bytes> broadcasts;
};
StandIn standIn;

// Hands out one queued packet per call, cut to the reader's buffer; 0 means that nothing is
// waiting.
int StandInRead(int, uint8_t* buf, int len, NetAddress* from)
{
    if (standIn.waiting.empty())
        return 0;
    // The binding copies the front entry, so its bytes outlive the pop on the next line.
    auto [addr, bytes] = standIn.waiting.front();
    standIn.waiting.pop_front();
    *from = addr;
    int n = std::min(len, int(bytes.size()));
    memcpy(buf, bytes.data(), size_t(n));
    return n;
}
int StandInBroadcast(int, const uint8_t* buf, int len)
{
    standIn.broadcasts.emplace_back(buf, buf + len);
    return len;
}
int StandInSocketAddr(int, NetAddress* addr)
{
    *addr = standIn.own;
    return 0;
}
int StandInNoName(const char*, NetAddress*) { return -1; }

NetAddress Addr(uint32_t ip, int port)
{
    NetAddress a;
    WINS_MakeAddress(&a, ip, port);
    return a;
}

Bytes ServerInfoReply(const std::string& address, const std::string& name, const std::string& map, int users = 1,
                      int maxUsers = 8, int version = NET_CONTROL_VERSION)
{
    return Ctl(CTL_REP_SERVER_INFO).Str(address).Str(name).Str(map).Byte(users).Byte(maxUsers).Byte(version).Done();
}

// What the connectFailed hook last reported and how often it ran. The hook's lambda captures
// nothing, so it writes here; SetUp clears both.
std::string failedWith;
int failures;

class NetControlClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            port = FreePortText();
            StartNetwork({"test", "-ip", "127.0.0.1", "-port", port, "-listen"});
            savedIpx = net_landrivers[1];
        });
    }

    void SetUp() override
    {
        // Slot 0 carries the real UDP handshakes and is also the template InstallStandIn copies,
        // so no test makes sense without it.
        ASSERT_TRUE(net_landrivers[0].initialized);
        hostPort = atoi(port);
        fakeServer = FakeServer{};  // no local server: the loopback driver lists nothing
        net_activeconnections = 0;
        net_hostport = net_defaulthostport = hostPort;
        TestClock::SetAutoStep(0.01);  // every wait for time ends by itself
        failedWith.clear();
        failures = 0;
        net_clientHooks.connectFailed = [](const char* reason) {
            failedWith = reason;
            failures++;
        };
        net_connectFailReason[0] = 0;
    }
    void TearDown() override
    {
        // Relies on NET_Close taking the record off the active list. It runs before slot 1 is
        // restored, so sockets are closed under the same drivers the test used.
        while (net_activeSockets)
            NET_Close(net_activeSockets);
        net_landrivers[1] = savedIpx;
        net_clientHooks = NetClientHooks{};
        NetSys_SetFaults(nullptr);
        Cvar_Set("ks_password", "");
        net_banAddress = 0;
        net_banMask = 0xFFFFFFFFu;
        TestClock::SetAutoStep(0);
    }

    // The LAN search reads its replies from a stand-in in LAN driver slot 1.
    static void InstallStandIn(NetAddress own)
    {
        standIn = StandIn{own, {}, {}};
        LanDriver& l = net_landrivers[1];
        l = net_landrivers[0];
        l.name = "stand-in";
        l.initialized = 1;
        l.controlSock = 99;
        l.Read = StandInRead;
        l.Broadcast = StandInBroadcast;
        l.GetSocketAddr = StandInSocketAddr;
        l.GetAddrFromName = StandInNoName;
    }
    static void RunSearch()
    {
        net_slistSilent = false;
        NET_Slist_f();
        // Each poll may advance the search; the self-stepping test clock brings its timed steps
        // due without real waiting.
        while (net_slistInProgress)
            NET_Poll();
    }

    // The handshake with the scripted server on LAN driver 0; its connection or null.
    DVSocket* ConnectTo(int serverPort)
    {
        // The call below goes past NET_Connect, so the current driver has to be chosen by hand.
        net_driverlevel = 1;
        return Datagram_ConnectOnLanDriver(0, ("127.0.0.1:" + std::to_string(serverPort)).c_str());
    }

    // Runs this engine's server on the accept socket in a child process for a few seconds:
    // it accepts one connection, reads a reliable message and answers "pong". The child's
    // exit status says what it saw (0: a client of this family on a fresh socket).
    static pid_t ForkServer(const std::function<void()>& setUp = [] {})
    {
        // The child inherits the accept socket and a copy of all settings, so setUp changes the
        // server and leaves the client in the parent untouched. AnswerOnePing leaves through _exit
        // and never returns, which keeps the child from running the rest of the test program.
        pid_t pid = fork();
        if (pid != 0)
            return pid;
        setUp();
        AnswerOnePing(8);
    }
    // Also reaps the child. A child ended by a signal has no exit status and gives -1.
    static int ChildStatus(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Points into FreePortText's static buffer: it stays valid for the whole program, but another
    // call of that function would change the text.
    static inline const char* port;
    static inline LanDriver savedIpx;
    int hostPort = 0;
};

// ---- the handshake with a scripted peer ----

TEST_F(NetControlClient, HandshakeSendsTheExtendedRequestAndTakesTheAccept)
{
    Cvar_Set("ks_password", "4242");
    // An extended accept: the game port, then kind 1, version 43 and a flags byte. The failure
    // cases below set that last byte to 1 and expect a refusal.
    ScriptedServer server({{false, Ctl(CTL_REP_ACCEPT).Long(31337).Byte(1).Byte(43).Byte(0).Done()}});
    PrintCapture console;
    DVSocket* sock = ConnectTo(server.Port());
    ASSERT_NE(sock, nullptr) << console.Text();
    EXPECT_EQ(console.Text(), "trying...\nConnection accepted\n");

    std::vector<Bytes> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The length 19 is 4 header bytes, 1 code, 6 for the game name with its terminator, 1 protocol
    // version, then kind, version and flags, and 4 for the password. 4242 is 0x1092, sent low byte
    // first as 0x92, 0x10, 0, 0.
    EXPECT_EQ(requests[0], (Bytes{0x80, 0, 0, 19, 1, 'D', 'R', 'E', 'V', 'O', 0, 3, 1, 43, 0, 0x92, 0x10, 0, 0}));

    EXPECT_EQ(sock->clientKind, CLIENT_KIND_KESTRANE);
    EXPECT_EQ(sock->clientVersion, 43);
    EXPECT_EQ(WINS_GetSocketPort(&sock->addr), 31337) << "the server's fresh socket";
    EXPECT_EQ(std::string(sock->address), "127.0.0.1:" + std::to_string(server.Port()));
    NetAddress own{};
    WINS_GetSocketAddr(sock->socket, &own);
    EXPECT_NE(WINS_GetSocketPort(&own), server.ClientPort()) << "a fresh socket for the game";
    EXPECT_EQ(failures, 0);
}

TEST_F(NetControlClient, HandshakeWithAPlainServerKeepsItsSocket)
{
    // The accept ends after the port, and the missing extension is what marks a plain server. The
    // client then plays on from the very socket that sent the request.
    ScriptedServer server({{false, Ctl(CTL_REP_ACCEPT).Long(4000).Done()}});
    PrintCapture console;
    DVSocket* sock = ConnectTo(server.Port());
    ASSERT_NE(sock, nullptr);
    // Called for its join, so that ClientPort() below can be read.
    server.Requests();
    EXPECT_EQ(sock->clientKind, CLIENT_KIND_PLAIN);
    NetAddress own{};
    WINS_GetSocketAddr(sock->socket, &own);
    EXPECT_EQ(WINS_GetSocketPort(&own), server.ClientPort());
}

TEST_F(NetControlClient, HandshakeFailuresAreReportedAndKeptForTheMenus)
{
    const std::string longReason = "\x9dThis server has a long reason that is cut\n";
    struct Case {
        const char* what;
        std::vector<Scripted> replies;
        std::string printed;
        std::string reason;
    };
    // The console gets the whole reason, the stored copy at most 31 characters of it. In the last
    // case the accept from the wrong port and the three-byte packet must both be passed over, so
    // that the reject behind them decides.
    const Case cases[] = {
        {"reject", {{false, Ctl(CTL_REP_REJECT).Str("Server is full.\n").Done()}}, "Server is full.\n",
         "Server is full.\n"},
        {"long reject", {{false, Ctl(CTL_REP_REJECT).Str(longReason).Done()}}, longReason, longReason.substr(0, 31)},
        {"other code", {{false, Ctl(CTL_REP_SERVER_INFO).Str("x").Done()}}, "Bad Response\n", "Bad Response"},
        {"cheat-free server",
         {{false, Ctl(CTL_REP_ACCEPT).Long(4000).Byte(1).Byte(43).Byte(1).Done()}},
         "Could not initialize security module\n",
         "Could not initialize security m"},  // 31 characters kept
        {"spoofed accept, then the real reject",
         {{true, Ctl(CTL_REP_ACCEPT).Long(4000).Done()},
          {false, Bytes{1, 2, 3}},
          {false, Ctl(CTL_REP_REJECT).Str("You have been banned.\n").Done()}},
         "You have been banned.\n",
         "You have been banned.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so the count has to start again for each case.
        failures = 0;
        ScriptedServer server(c.replies);
        int before = 0;
        for (DVSocket* s = net_activeSockets; s; s = s->next)
            before++;
        PrintCapture console;
        EXPECT_EQ(ConnectTo(server.Port()), nullptr);
        server.Requests();
        EXPECT_EQ(console.Text(), "trying...\n" + c.printed);
        EXPECT_EQ(std::string(net_connectFailReason), c.reason);
        EXPECT_EQ(failedWith, c.reason);
        EXPECT_EQ(failures, 1);
        int after = 0;
        for (DVSocket* s = net_activeSockets; s; s = s->next)
            after++;
        EXPECT_EQ(after, before) << "the record is freed";
    }
}

TEST_F(NetControlClient, SilentServerIsAskedThreeTimes)
{
    // Answers nothing and listens for three requests. Each of the three waits ends in a "still
    // trying..." line, the last one too, before the client gives up.
    ScriptedServer server({}, 3);
    PrintCapture console;
    EXPECT_EQ(ConnectTo(server.Port()), nullptr);
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(console.Text(), "trying...\nstill trying...\nstill trying...\nstill trying...\nNo Response\n");
    EXPECT_EQ(failedWith, "No Response");

    // One receive fails with an error other than "nothing waiting", which ends the attempt at once
    // instead of leading to another try.
    NetSysFaults faults = NetSys_NoFaults();
    faults.receiveFailures = 1;
    faults.receiveError = NETSYS_EOTHER;
    NetSys_SetFaults(&faults);
    PrintCapture again;
    EXPECT_EQ(ConnectTo(FreePort()), nullptr);
    EXPECT_EQ(again.Text(), "trying...\nNetwork Error\n");
}

// ---- against this engine's server ----

TEST_F(NetControlClient, ConnectsToTheEngineServerAndExchangesMessages)
{
    // The server needs a process of its own: NET_Connect blocks until it is answered, so this one
    // could not accept its own request.
    pid_t child = ForkServer();
    PrintCapture console;
    DVSocket* sock = NET_Connect(("127.0.0.1:" + std::to_string(hostPort)).c_str());
    ASSERT_NE(sock, nullptr) << console.Text();
    EXPECT_EQ(sock->clientKind, CLIENT_KIND_KESTRANE);

    std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
    SizeBuffer m = MakeMessage(ping);
    ASSERT_EQ(NET_SendMessage(sock, &m), 1);
    int got = 0;
    // The deadline uses real time, because the test clock steps on by itself and says nothing
    // about how long the child takes.
    double until = RealSeconds() + 8;
    while (got != 1 && RealSeconds() < until) {
        got = NET_GetMessage(sock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got, 1);
    EXPECT_EQ(Received(), (std::vector<uint8_t>{'p', 'o', 'n', 'g'}));
    // Comes after the pong is read, since the child stays until its answer is acknowledged or its
    // 8 seconds are over, and nothing is read here during the wait.
    EXPECT_EQ(ChildStatus(child), 0) << "the server met the client at its fresh socket";
}

TEST_F(NetControlClient, EngineServerRefusalsReachTheClient)
{
    struct Case {
        const char* what;
        std::function<void()> serverSetUp;
        std::string reason;
    };
    const Case cases[] = {
        {"join password", [] { Cvar_Set("ks_password", "77"); }, "\x9d\xd3\xe5\xf2\xf6\xe5\xf2\xa0\xe9\xf3"},
        {"ban",
         [] {
             net_banAddress = IP(127, 0, 0, 0);
             net_banMask = 0xFFFFFF00u;
         },
         "You have been banned.\n"},
        {"full", [] { net_activeconnections = 8; }, "Server is full.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = ForkServer(c.serverSetUp);
        PrintCapture console;
        net_driverlevel = 1;
        EXPECT_EQ(Datagram_ConnectOnLanDriver(0, ("127.0.0.1:" + std::to_string(hostPort)).c_str()), nullptr);
        // Compares only the start, as the password case lists just the first 10 bytes of its
        // reason.
        EXPECT_EQ(std::string(net_connectFailReason).substr(0, c.reason.size()), c.reason);
        EXPECT_EQ(failedWith, net_connectFailReason);
        // A refused client leaves the child polling until its time is up. It is ended and reaped
        // before the next case, or two servers would take packets from the same accept socket.
        kill(child, SIGTERM);
        ChildStatus(child);
    }
}

// ---- the LAN search ----

TEST_F(NetControlClient, SearchListsRepliesUnderUniqueNames)
{
    InstallStandIn(Addr(IP(10, 0, 0, 1), 5555));
    auto from = [](int last) { return Addr(IP(10, 0, 0, last), 26000); };
    auto reply = [&](int last, const std::string& name, int version = 3) {
        std::string address = "10.0.0." + std::to_string(last) + ":26000";
        standIn.waiting.emplace_back(from(last), ServerInfoReply(address, name, "dm" + std::to_string(last), 2,
                                                                 8, version));
    };
    // Names clash regardless of case. The second "arena" gets a 0 appended; "ARENA" becomes
    // "ARENA0", clashes with "arena0" and counts up to "ARENA1".
    reply(2, "arena");
    reply(3, "arena");
    reply(4, "ARENA");
    // our own request's answer, from our socket and from our host
    standIn.waiting.emplace_back(Addr(IP(10, 0, 0, 1), 5555), ServerInfoReply("10.0.0.1:26000", "me", "x"));
    standIn.waiting.emplace_back(Addr(IP(10, 0, 0, 1), 26000), ServerInfoReply("10.0.0.1:26000", "me", "x"));
    reply(2, "again");  // known already
    standIn.waiting.emplace_back(from(5), ServerInfoReply("evil.example:26000", "evil", "x"));  // no look-ups
    // Ends after the name, without map, user counts or version, so it must not be listed.
    standIn.waiting.emplace_back(from(5), Ctl(CTL_REP_SERVER_INFO).Str("10.0.0.5:26000").Str("cut").Done());
    // Another protocol version is still listed, with a star before the name.
    reply(6, "oldie", 2);
    reply(7, "srv9");
    // A final 9 is not counted up; a 0 is appended, giving "srv90".
    reply(8, "srv9");
    // The header gives its true length, 4, but there is no code byte after it.
    standIn.waiting.emplace_back(from(9), Bytes{0x80, 0, 0, 4});

    PrintCapture console;
    RunSearch();
    ASSERT_EQ(standIn.broadcasts.size(), 2u) << "at once, and once more 0.75 s later";
    EXPECT_EQ(standIn.broadcasts[0], ServerInfoRequest());
    EXPECT_EQ(standIn.broadcasts[1], ServerInfoRequest());
    EXPECT_EQ(console.Text(),
              "Looking for Drevo servers...\n"
              "Server          Map             Users\n"
              "--------------- --------------- -----\n"
              "arena           dm2              2/ 8\n"
              "arena0          dm3              2/ 8\n"
              "ARENA1          dm4              2/ 8\n"
              "*oldie          dm6              2/ 8\n"
              "srv9            dm7              2/ 8\n"
              "srv90           dm8              2/ 8\n"
              "== end list ==\n\n");
    EXPECT_EQ(std::string(net_hostcache[0].cname), "10.0.0.2:26000");
    EXPECT_EQ(net_hostcache[1].ldriver, 1);
}

TEST_F(NetControlClient, SearchNamesStayUniqueAtTheirEdges)
{
    InstallStandIn(Addr(IP(10, 0, 0, 1), 5555));
    const std::string full(15, 'n');
    const std::string high = std::string(14, 'h');  // a text ends at byte 255, so it is reached by counting up
    const std::string names[] = {"", "", full, full, high + "\xfe", high + "\xfe", high + "\xfe", "x"};
    int last = 2;
    // Each reply has its own address, or it would be dropped as a server already known.
    for (const std::string& n : names) {
        std::string address = "10.0.1." + std::to_string(last) + ":26000";
        standIn.waiting.emplace_back(Addr(IP(10, 0, 1, last), 26000), ServerInfoReply(address, n, "m"));
        last++;
    }
    standIn.waiting.emplace_back(Addr(IP(10, 0, 1, 99), 26000), ServerInfoReply("10.0.1.99:26000", "ninth", "m"));
    PrintCapture console;
    RunSearch();
    ASSERT_EQ(net_hostcacheCount, HOSTCACHESIZE) << "the ninth does not fit";
    // An empty name can still take a 0. At 15 characters nothing can be appended, so the last one
    // counts up: n becomes o, 0xfe becomes 0xff. The third high name finds 0xff taken as well; one
    // more step would wrap to the terminator, so its last character becomes 0.
    const std::string expected[] = {"", "0", full, std::string(14, 'n') + "o", high + "\xfe", high + "\xff",
                                    high + "0", "x"};
    for (int i = 0; i < HOSTCACHESIZE; i++)
        EXPECT_EQ(std::string(net_hostcache[i].name), expected[i]) << i;
}

TEST_F(NetControlClient, SearchThenConnectReachesTheListedServer)
{
    // What this engine's server says of itself, replayed by the stand-in.
    RawPeer asker;
    asker.SendTo(hostPort, ServerInfoRequest());
    double until = RealSeconds() + 1;
    // The server looks for a request just once below, so the packet must have reached the accept
    // socket first.
    while (WINS_CheckNewConnections() == -1 && RealSeconds() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Set before the request is served, because the reply carries this name.
    Cvar_Set("hostname", "listed");
    NET_CheckNewConnections();
    Bytes info = asker.Receive();
    ASSERT_FALSE(info.empty());

    InstallStandIn(Addr(IP(10, 0, 0, 1), 5555));
    standIn.waiting.emplace_back(Addr(IP(10, 0, 0, 2), 26000), info);
    PrintCapture console;
    RunSearch();
    ASSERT_EQ(net_hostcacheCount, 1) << console.Text();
    EXPECT_EQ(std::string(net_hostcache[0].cname), "127.0.0.1:" + std::to_string(hostPort));

    // Forked only now, so that the info request above was served here and the child has the accept
    // socket to itself.
    pid_t child = ForkServer();
    DVSocket* sock = NET_Connect("listed");
    ASSERT_NE(sock, nullptr) << console.Text();
    EXPECT_EQ(sock->lanDriver, 0);
    std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
    SizeBuffer m = MakeMessage(ping);
    NET_SendMessage(sock, &m);
    until = RealSeconds() + 8;
    while (NET_GetMessage(sock) != 1 && RealSeconds() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ChildStatus(child), 0);
}

}  // namespace
