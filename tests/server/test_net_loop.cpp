// The network layer over the loopback driver: a local client and server, the pool, poll
// procedures, the server search, send-to-all, recording, and the network commands.
#include "server/net/net_loop.h"
#include "server/net/net_vcr.h"
#include "tests/server/test_net_fixture.h"
#include "tests/support/once.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace nettest;

namespace {

// Shared start and clean-up for the tests below. The network layer lives for the whole program, so
// a test may change global state only if SetUp or TearDown puts it back, or if the test does so
// itself, as those that replace driver hooks do.
class NetLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // StartNetwork asserts that it runs once, while gtest calls SetUpTestSuite again on a
        // repeated run; the guard keeps the second call away from it.
        OncePerProgram([] { StartNetwork({"test", "-nolan"}); });
    }

    void SetUp() override
    {
        fakeServer = FakeServer{};
        fakeServer.active = true;
        net_listening = false;
        // NET_NewDVSocket refuses once this count reaches maxclients, so a count left by an
        // earlier test could make connects fail.
        net_activeconnections = 0;
        developer.value = 0;
        // ConnectWithoutAHostTakesTheOnlyServerFound leaves an automatic step behind. The poll
        // test needs a clock that stands still between its calls.
        TestClock::SetAutoStep(0);
        // The server search tests expect the name "local" in the list, which is what this host
        // name gives.
        Cvar_Set("hostname", "UNNAMED");
    }
    void TearDown() override
    {
        // NET_Close takes the socket off the active list, so the head moves on until the list is
        // empty. This also returns sockets that a test left open after a failed assertion.
        while (net_activeSockets)
            NET_Close(net_activeSockets);
        // Commands such as "maxplayers" queue "listen" commands; run them here so that they do not
        // fire in the middle of the next test.
        Cbuf_Execute();
    }

    // The client's connection to the local server and the server's side of it.
    static std::pair<DVSocket*, DVSocket*> ConnectLocal()
    {
        // The order matters: the connect leaves a pending connection, and the accept picks it up.
        // Either result can be null, so callers assert before using them.
        DVSocket* client = NET_Connect("local");
        DVSocket* server = NET_CheckNewConnections();
        return {client, server};
    }

    // Takes the bytes by value because the SizeBuffer only points into the vector, which must be
    // writable and live until the send returns. Gives 1 when sent, 0 when an unreliable message
    // has no room, and -1 when the socket or its peer is closed.
    static int Send(DVSocket* s, std::vector<uint8_t> bytes, bool reliable = true)
    {
        SizeBuffer m = MakeMessage(bytes);
        return reliable ? NET_SendMessage(s, &m) : NET_SendUnreliableMessage(s, &m);
    }
};

TEST_F(NetLoop, LocalClientAndServerExchangeMessagesInOrder)
{
    auto [client, server] = ConnectLocal();
    ASSERT_NE(client, nullptr);
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(client->address, "localhost");
    EXPECT_STREQ(server->address, "LOCAL");
    EXPECT_EQ(client->clientKind, CLIENT_KIND_KESTRANE);
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);  // one accept per connect

    const auto a = Pattern(100, 1), b = Pattern(7, 2), c = Pattern(8000, 3);
    uint32_t sentBefore = net_messagesSent;
    EXPECT_EQ(Send(client, a), 1);
    EXPECT_FALSE(NET_CanSendMessage(client)) << "until the server has read it";
    EXPECT_EQ(Send(client, b, false), 1);
    // The loopback driver does not enforce NET_CanSendMessage: a second reliable message is queued
    // behind the first two while the answer is still no.
    EXPECT_EQ(Send(client, c), 1);
    EXPECT_EQ(net_messagesSent, sentBefore) << "loopback messages are not counted";

    // The result tells the kind of message: 1 for reliable, 2 for unreliable, 0 for nothing
    // waiting.
    EXPECT_EQ(NET_GetMessage(server), 1);
    EXPECT_EQ(Received(), a);
    // Reading the first reliable message is enough to free the sender, although the second one is
    // still queued.
    EXPECT_TRUE(NET_CanSendMessage(client));
    EXPECT_EQ(NET_GetMessage(server), 2);
    EXPECT_EQ(Received(), b);
    EXPECT_EQ(NET_GetMessage(server), 1);
    EXPECT_EQ(Received(), c);
    EXPECT_EQ(NET_GetMessage(server), 0);
    EXPECT_EQ(server->receiveMessageLength, 0);

    const auto d = Pattern(1, 4);
    EXPECT_EQ(Send(server, d), 1);
    EXPECT_EQ(NET_GetMessage(client), 1);
    EXPECT_EQ(Received(), d);

    // A closed side leaves its peer talking to nobody.
    NET_Close(client);
    EXPECT_EQ(Send(server, d), -1);
    EXPECT_EQ(Send(server, d, false), -1);
    EXPECT_FALSE(NET_CanSendMessage(server));
    // The server's own socket is still open, so reading gives 0 (nothing waiting) and not the -1
    // of a disconnected socket.
    EXPECT_EQ(NET_GetMessage(server), 0);
    PrintCapture capture;
    // The closed socket went back to the pool and its memory remains, so the pointer can still be
    // used to check that calls on it are refused.
    EXPECT_EQ(NET_GetMessage(client), -1);
    EXPECT_EQ(Send(client, d, false), -1);
    EXPECT_EQ(capture.Text(), "NET_GetMessage: disconnected socket\nNET_SendMessage: disconnected socket\n");
}

// The driver hook is a plain function pointer and cannot carry state, so the count is a global
// that the test resets.
int otherDriverConnects;
DVSocket* CountingConnect(const char*)
{
    otherDriverConnects++;
    return nullptr;
}

TEST_F(NetLoop, LocalInAnyCaseAsksOnlyTheLoopbackDriverWhichWantsItExact)
{
    // Stand in a second driver that would take anything.
    NetDriver saved = net_drivers[1];
    net_drivers[1].initialized = 1;
    net_drivers[1].Connect = CountingConnect;
    otherDriverConnects = 0;
    // Called directly, the driver accepts only the exact spelling "local".
    EXPECT_EQ(Loop_Connect("Local"), nullptr);
    // NET_Connect recognises the name in any case and so passes over driver 1, but the loopback
    // driver still refuses the capitals. The result is null with no other driver asked.
    EXPECT_EQ(NET_Connect("LOCAL"), nullptr);
    EXPECT_EQ(otherDriverConnects, 0);
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
    DVSocket* client = NET_Connect("local");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->driver, 0);
    EXPECT_EQ(otherDriverConnects, 0);
    net_drivers[1] = saved;
}

TEST_F(NetLoop, AcceptAfterTheClientClosedFindsNothing)
{
    DVSocket* client = NET_Connect("local");
    ASSERT_NE(client, nullptr);
    NET_Close(client);
    // Closing the client must also withdraw its pending connection, or the server would accept a
    // peer that is already gone.
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
}

TEST_F(NetLoop, UnreliableRecordsLeaveRoomForTheirHeader)
{
    auto [client, server] = ConnectLocal();
    ASSERT_NE(server, nullptr);
    // Kept as a guard: an overrun of the receive buffer would show up as a change in the socket's
    // other fields.
    const NetAddress addrBefore = server->addr;

    // A 5-byte payload takes 4 + 5 bytes rounded up to 12.
    EXPECT_EQ(Send(client, Pattern(5, 1), false), 1);
    EXPECT_EQ(server->receiveMessageLength, 12);

    // With 12 bytes used, 8177 more would need 8184 for the record: 4 past the buffer.
    struct Case {
        int size;
        int result;
        int lengthAfter;
    };
    // The order counts, as each case starts from the length the last one left. The refused 8177
    // leaves 12; 8176 + 4 = 8180 then fills the buffer to exactly 8192; after that even an empty
    // payload is refused, since its header alone needs 4 bytes.
    const Case cases[] = {{8177, 0, 12}, {8176, 1, 8192}, {0, 0, 8192}};
    for (const Case& c : cases) {
        EXPECT_EQ(Send(client, Pattern(c.size, 2), false), c.result) << c.size;
        EXPECT_EQ(server->receiveMessageLength, c.lengthAfter) << c.size;
    }
    EXPECT_EQ(memcmp(&server->addr, &addrBefore, sizeof addrBefore), 0) << "nothing written past the buffer";
    EXPECT_STREQ(server->address, "LOCAL");

    EXPECT_EQ(NET_GetMessage(server), 2);
    EXPECT_EQ(Received(), Pattern(5, 1));
    EXPECT_EQ(NET_GetMessage(server), 2);
    EXPECT_EQ(Received(), Pattern(8176, 2));

    // The same exact bound holds for an empty buffer: 8188 fits, 8189 does not.
    EXPECT_EQ(Send(client, Pattern(8189, 3), false), 0);
    // Both records were read, so the buffer is empty again: 8188 + 4 = 8192 fits, while 8189 + 4 =
    // 8193 rounds up to 8196.
    EXPECT_EQ(Send(client, Pattern(8188, 3), false), 1);
    EXPECT_EQ(server->receiveMessageLength, 8192);
}

TEST_F(NetLoop, ReliableMessageThatDoesNotFitIsFatal)
{
    auto [client, server] = ConnectLocal();
    ASSERT_NE(server, nullptr);
    // Fills the buffer to its last byte. An unreliable message would now just return 0, but a
    // reliable one may not be dropped, so it ends in a fatal error.
    EXPECT_EQ(Send(client, Pattern(8188, 1), false), 1);
    EXPECT_EQ(FatalText([&] { Send(client, Pattern(1, 1)); }), "Loop_SendMessage: overflow\n");
}

TEST_F(NetLoop, PoolRefusesAtMaxClientsAndWhenEmpty)
{
    fakeServer.maxclients = 2;
    // Set by hand to reach the limit with the pool still full, which shows that the refusal comes
    // from the count and not from a lack of sockets.
    net_activeconnections = 2;
    EXPECT_EQ(NET_NewDVSocket(), nullptr);
    net_activeconnections = 0;

    std::vector<DVSocket*> taken;
    // With the count back at 0 only an empty pool ends this loop. Taking a socket does not raise
    // net_activeconnections, otherwise maxclients would stop it at 2 and not at 16 + 1 = 17.
    while (DVSocket* s = NET_NewDVSocket())
        taken.push_back(s);
    EXPECT_EQ(int(taken.size()), net_numsockets);
    EXPECT_EQ(net_numsockets, fakeServer.limit + 1) << "the limit, plus the client's own";
    EXPECT_STREQ(taken[0]->address, "UNSET ADDRESS");
    EXPECT_TRUE(taken[0]->canSend);

    NET_FreeDVSocket(taken[0]);
    EXPECT_TRUE(taken[0]->disconnected);
    EXPECT_EQ(FatalText([&] { NET_FreeDVSocket(taken[0]); }), "NET_FreeDVSocket: not active\n");
    // Starts at 1 because the first socket is already back in the pool, and freeing it again would
    // be fatal.
    for (size_t i = 1; i < taken.size(); i++)
        NET_FreeDVSocket(taken[i]);
}

std::string pollOrder;
void Mark(void* arg) { pollOrder += *static_cast<const char*>(arg); }

TEST_F(NetLoop, PollProceduresRunByTimeAndSameTimeLastScheduledFirst)
{
    static char names[] = "ABCD";
    // These are locals that the scheduler links into its list, so all four must have run before
    // the test returns; otherwise the list would point at dead objects.
    PollProcedure a{nullptr, 0, Mark, &names[0]}, b{nullptr, 0, Mark, &names[1]};
    PollProcedure c{nullptr, 0, Mark, &names[2]}, d{nullptr, 0, Mark, &names[3]};
    pollOrder.clear();
    // The clock stands still here, so a, b and d get exactly the same due time and their order
    // depends only on how ties are linked.
    NET_SchedulePoll(&a, 0.5);
    NET_SchedulePoll(&b, 0.5);
    NET_SchedulePoll(&c, 0.2);
    NET_SchedulePoll(&c, 0.2);  // moved, not linked twice
    NET_SchedulePoll(&d, 0.5);

    TestClock::Advance(0.3);
    NET_Poll();
    EXPECT_EQ(pollOrder, "C");
    // The clock is now at 0.6 s after scheduling, past the 0.5 s of the other three. A later entry
    // goes ahead of equal ones, hence D, B, A.
    TestClock::Advance(0.3);
    NET_Poll();
    EXPECT_EQ(pollOrder, "CDBA");
    // A procedure runs once per scheduling, so another poll adds nothing.
    NET_Poll();
    EXPECT_EQ(pollOrder, "CDBA");
}

TEST_F(NetLoop, CommandsReportAndChangeTheSettings)
{
    // "maxplayers" refuses to change anything while a server is active.
    fakeServer.active = false;
    fakeServer.maxclients = 8;
    struct Case {
        const char* line;
        const char* output;
    };
    // The cases run in order and share state. "listen" still reports 0 after "maxplayers 40"
    // because the "listen 1" that it queued waits for Cbuf_Execute.
    const Case cases[] = {
        {"maxplayers", "\"maxplayers\" is \"8\"\n"},
        {"maxplayers 40", "\"maxplayers\" set to \"16\"\n"},
        {"port", "\"port\" is \"26000\"\n"},
        {"port 0", "Bad value, must be between 1 and 65534\n"},
        {"port 65535", "Bad value, must be between 1 and 65534\n"},
        {"listen", "\"listen\" is \"0\"\n"},
    };
    // (a capture of the output also shows what Cvar_Set changed, so compare the start)
    for (const Case& c : cases)
        EXPECT_EQ(RunCommand(c.line).rfind(c.output, 0), 0u) << c.line;

    // 40 became the limit, and more than one player needs listening.
    EXPECT_EQ(fakeServer.maxclients, 16);
    EXPECT_STREQ(Cvar_VariableString("deathmatch"), "1");
    Cbuf_Execute();
    EXPECT_TRUE(net_listening);

    // Values below 1 are raised to 1 without a message, unlike values above the limit, which are
    // reported.
    EXPECT_EQ(RunCommand("maxplayers 0").find("maxplayers"), std::string::npos);
    EXPECT_EQ(fakeServer.maxclients, 1);
    EXPECT_STREQ(Cvar_VariableString("deathmatch"), "0");
    Cbuf_Execute();
    EXPECT_FALSE(net_listening);

    fakeServer.active = true;
    EXPECT_EQ(RunCommand("maxplayers 4"), "maxplayers can not be changed while a server is running.\n");
    EXPECT_EQ(fakeServer.maxclients, 1);

    // A new port while listening re-opens the accept sockets: "listen 0" then "listen 1".
    RunCommand("listen 1");
    EXPECT_TRUE(net_listening);
    EXPECT_EQ(RunCommand("port 27000"), "");
    EXPECT_EQ(net_hostport, 27000);
    EXPECT_EQ(net_defaulthostport, 27000);
    Cbuf_Execute();
    EXPECT_TRUE(net_listening);
    // Puts the default port back, which other checks in this program expect to be 26000.
    RunCommand("port 26000");
    RunCommand("listen 0");
    Cbuf_Execute();
}

// Counts the loopback driver's search calls while it stands in for it.
int searchesSent, searchesPolled;
// Passes the call on, so the real search still fills the host list while the calls are counted.
void CountingSearch(bool xmit)
{
    (xmit ? searchesSent : searchesPolled)++;
    Loop_SearchForHosts(xmit);
}

TEST_F(NetLoop, SlistSendsTwicePollsUntilOneAndAHalfSecondsAndListsTheLocalServer)
{
    void (*original)(bool) = net_drivers[0].SearchForHosts;
    net_drivers[0].SearchForHosts = CountingSearch;
    searchesSent = searchesPolled = 0;
    PrintCapture capture;
    NET_Slist_f();
    double start = Sys_Seconds();
    // The 3 s bound ends the loop if the search never finishes, so that the test fails instead of
    // hanging.
    while (net_slistInProgress && Sys_Seconds() - start < 3.0) {
        TestClock::Advance(0.01);
        NET_Poll();
    }
    net_drivers[0].SearchForHosts = original;

    EXPECT_FALSE(net_slistInProgress);
    EXPECT_EQ(searchesSent, 2) << "at 0 s and again at 0.75 s";
    // On time, 1.5 / 0.1 gives 15 polls. The clock moves in steps of 0.01 s, and if each poll came
    // one step late the gap would be 0.11 s, which gives 13.
    EXPECT_GE(searchesPolled, 13) << "every 0.1 s from 0.1 s until 1.5 s have passed";
    EXPECT_LE(searchesPolled, 15);
    EXPECT_EQ(capture.Text(), "Looking for Drevo servers...\n"
                              "Server          Map             Users\n"
                              "--------------- --------------- -----\n"
                              "local           arena1           0/ 8\n"
                              "== end list ==\n\n");
    //                        "local" and "arena1" each in 15 columns, then " 0/ 8"
}

TEST_F(NetLoop, SlistWithNothingFoundSaysSo)
{
    // The loopback driver reports a host only while the server is active, so the list stays empty.
    fakeServer.active = false;
    PrintCapture capture;
    NET_Slist_f();
    while (net_slistInProgress) {
        TestClock::Advance(0.1);
        NET_Poll();
    }
    std::string text = capture.Text();
    EXPECT_NE(text.find("Looking for Drevo servers...\n"), std::string::npos);
    // The expected ending is 23 characters and two newlines, 25 in all.
    EXPECT_EQ(text.substr(text.size() - 25), "No Drevo servers found.\n\n");
}

void TwoServersFound(bool)
{
    // Sets the count rather than adding to it, so repeated calls during one search still leave two
    // hosts.
    net_hostcacheCount = 2;
    COM_CopyBounded(net_hostcache[0].name, "alpha", sizeof net_hostcache[0].name);
    COM_CopyBounded(net_hostcache[1].name, "beta", sizeof net_hostcache[1].name);
}

TEST_F(NetLoop, ConnectWithoutAHostTakesTheOnlyServerFound)
{
    // NET_Connect waits inside its own loop, where the test cannot call Advance; with a clock that
    // stands still it would never return.
    TestClock::SetAutoStep(0.001);  // the connect search polls until 1.5 s have passed
    {
        PrintCapture capture;
        DVSocket* client = NET_Connect(nullptr);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->driver, 0);
        EXPECT_NE(capture.Text().find("Connecting to...\nlocal @ local\n\n"), std::string::npos);
    }
    // Empties the active list so that the last check can show that the refused connect left no
    // socket behind.
    while (net_activeSockets)
        NET_Close(net_activeSockets);

    void (*original)(bool) = net_drivers[0].SearchForHosts;
    net_drivers[0].SearchForHosts = TwoServersFound;
    EXPECT_EQ(NET_Connect(""), nullptr) << "two servers and no host: no choice is made";
    net_drivers[0].SearchForHosts = original;
    EXPECT_EQ(net_activeSockets, nullptr);
}

TEST_F(NetLoop, SendToAllDeliversToLoopbackSlotsAtOnce)
{
    auto [client, server] = ConnectLocal();
    ASSERT_NE(server, nullptr);
    // A socket straight from the pool has no peer, so the driver is set by hand to have it treated
    // as a loopback connection.
    DVSocket* idle = NET_NewDVSocket();
    idle->driver = 0;
    fakeServer.slots[0] = server;
    fakeServer.slotActive[0] = true;
    fakeServer.slots[1] = idle;  // a connection on an inactive slot is done already
    auto bytes = Pattern(1, 9);
    SizeBuffer m = MakeMessage(bytes);
    // The result counts the slots not reached. The clock does not move here, so the 5 s limit
    // could not end a wait: delivery has to succeed without one.
    EXPECT_EQ(NET_SendToAll(&m, 5.0), 0);
    EXPECT_EQ(NET_GetMessage(client), 1);
    EXPECT_EQ(Received(), bytes);
}

TEST_F(NetLoop, RecordingWritesEveryInterfaceCall)
{
    std::string path = testing::TempDir() + "net_record.vcr";
    net_vcrFile = Sys_FileOpenWrite(path.c_str());
    ASSERT_NE(net_vcrFile, -1);
    net_recording = true;
    // Each record starts with this time. 2.5 is exact in binary, so it can be compared for
    // equality after the round trip.
    host_clock.hosttime = 2.5;

    // The connect itself leaves no record; the file begins with the server's accept.
    DVSocket* client = NET_Connect("local");
    DVSocket* server = NET_CheckNewConnections();  // op 1 with the address
    ASSERT_NE(server, nullptr);
    NET_CheckNewConnections();  // op 1, tag 0
    Send(client, Pattern(3, 1));
    NET_GetMessage(server);       // op 2: 1, length, bytes
    NET_CanSendMessage(server);   // op 4
    Send(server, Pattern(2, 2));  // op 3

    // Recording stops before the file is closed, so that no later call writes to a closed handle.
    net_recording = false;
    Sys_FileClose(net_vcrFile);
    net_vcrFile = -1;

    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
    size_t at = 0;
    auto i32 = [&]() {
        int32_t v = 0;
        // Copied with memcpy because the 3 payload bytes leave later fields unaligned. Past the
        // end the value stays 0 but the position still moves on, so a short file gives failed
        // checks and no bad read.
        if (at + 4 <= f.size())
            memcpy(&v, &f[at], 4);
        at += 4;
        return LittleLong(v);
    };
    // Reads one head; gives its connection tag.
    auto head = [&](int op) {
        double t = 0;
        if (at + 8 <= f.size())
            memcpy(&t, &f[at], 8);
        at += 8;
        EXPECT_EQ(t, 2.5);
        EXPECT_EQ(i32(), op);
        return i32();
    };
    // A head is 16 bytes: time 8, op 4, tag 4. The accept adds a 64-byte address (80), the empty
    // accept adds nothing (16), each send and the can-send add a 4-byte result (20), and the read
    // adds result, length and 3 bytes (27). This is an ASSERT because the code below indexes the
    // bytes directly.
    ASSERT_EQ(f.size(), size_t(80 + 16 + 20 + 27 + 20 + 20));
    // The tag tells connections apart within the file, and 0 stands for no connection. The later
    // records of the server's socket must repeat this one.
    int32_t serverTag = head(VCR_OP_CONNECT);
    EXPECT_NE(serverTag, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&f[at]), "LOCAL");
    at += NET_NAMELEN;
    EXPECT_EQ(head(VCR_OP_CONNECT), 0);
    int32_t clientTag = head(VCR_OP_SENDMESSAGE);
    EXPECT_NE(clientTag, serverTag);
    EXPECT_EQ(i32(), 1);
    EXPECT_EQ(head(VCR_OP_GETMESSAGE), serverTag);
    EXPECT_EQ(i32(), 1);
    EXPECT_EQ(i32(), 3);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + long(at), f.begin() + long(at) + 3), Pattern(3, 1));
    at += 3;
    EXPECT_EQ(head(VCR_OP_CANSENDMESSAGE), serverTag);
    EXPECT_EQ(i32(), 1);
    EXPECT_EQ(head(VCR_OP_SENDMESSAGE), serverTag);
    EXPECT_EQ(i32(), 1);
    std::remove(path.c_str());
}

TEST_F(NetLoop, PortSwitchOutOfRangeIsFatal)
{
    struct Case {
        std::vector<const char*> args;
    };
    // A missing value, both ends just outside 1 to 65534, a word and a negative number. The three
    // spellings of the switch share one check, so the message says -port for each.
    const Case cases[] = {
        {{"test", "-port"}}, {{"test", "-port", "0"}}, {{"test", "-port", "65535"}},
        {{"test", "-udpport", "x"}}, {{"test", "-ipxport", "-3"}},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        COM_InitArgv(int(argv.size()), argv.data());
        EXPECT_EQ(FatalText([] { NET_Init(); }), "NET_Init: you must specify a number after -port") << c.args.back();
    }
    // Static, so that the strings and the array outlive this test; the cases above used vectors
    // that are gone after each round.
    static char a0[] = "test", a1[] = "-nolan";
    static char* restore[] = {a0, a1};
    COM_InitArgv(2, restore);
    // The failed starts must not have changed the port.
    EXPECT_EQ(net_hostport, 26000);
}

}  // namespace
