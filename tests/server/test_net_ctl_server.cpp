// The server side of the control protocol over UDP on 127.0.0.1, byte by byte: connect
// requests and their accept and reject replies (version, ban, the join password, a full
// server, repeats, client kinds and the trusted proxy), server, player and rule queries,
// the remote console, and hostile packets.
#include "tests/server/test_net_ctl_fixture.h"

#include "core/console.h"
#include "server/sv/server.h"
#include "tests/support/once.h"

#include <atomic>
#include <cstring>

using namespace nettest;
using namespace ctltest;

namespace {

// A RawPeer sends the bytes of a request, Ask lets the server take one turn through Serve, and the
// Reply is read field by field in wire order. The server has one accept socket for the whole run,
// while SetUp gives each test a new fakeServer and moves the clock past the delays left by the
// test before. ExpectAccept and RejectText decode the two outcomes of a connect request and also
// check that nothing follows the last field. The flood test has its own sending thread and runs
// the frames itself.
ConsoleVariable testTimelimit{"timelimit", "0", 0, 1};
ConsoleVariable testTeamplay{"teamplay", "0", 0, 1};
// It lacks the last 1 that marks the others as server variables, so it must stay out of the rule
// list.
ConsoleVariable testLocalOnly{"zzz_local", "1"};
// Empty until the rule test gives it a command line with passwords in it, to see them masked.
ConsoleVariable testCmdline{"cmdline", "", 0, 1};

std::string lastHostError;
// Printing the error as well puts it into the capture of a remote command, and so into the reply.
void RecordHostError(const char* text)
{
    lastHostError = text;
    Con_Printf("Host_Error: %s\n", text);
}

struct Player {
    const char* name;
    int colors;
    int frags;
};
// Indexed by slot and not by player number, since the slotPlayer hook is given the slot.
Player players[16];

class NetControlServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            port = FreePortText();
            // The address after -vornax is the trusted proxy's; the proxy test sends from it.
            StartNetwork({"test", "-ip", "127.0.0.1", "-port", port, "-listen", "-vornax", "127.0.0.9"});
            for (ConsoleVariable* v : {&sv_ipmasking, &testTimelimit, &testTeamplay, &testLocalOnly, &testCmdline})
                Cvar_RegisterVariable(v, nullptr);
            // Prints before it fails, so a test can see that output from before the error still
            // reaches the reply.
            Cmd_AddCommand("failing", [] {
                Con_Printf("half done\n");
                Host_Error("the command broke");
            });
            // Makes 2000 lines of 27 bytes, 54,000 bytes in all, to overfill the rcon reply.
            Cmd_AddCommand("chatty", [] {
                for (int i = 0; i < 2000; i++)
                    Con_Printf("line %04d of a long answer\n", i);
            });
        });
    }

    void SetUp() override
    {
        ASSERT_TRUE(net_landrivers[0].initialized);
        hostPort = atoi(port);
        fakeServer = FakeServer{};
        fakeServer.active = true;
        net_activeconnections = 0;
        net_controlHooks.slotPlayer = [](int slot, NetPlayerInfo* out) {
            COM_CopyBounded(out->name, players[slot].name, sizeof out->name);
            out->colors = players[slot].colors;
            out->frags = players[slot].frags;
            return true;
        };
        Cvar_Set("hostname", "test arena");
        Cvar_Set("sv_ipmasking", "1");
        TestClock::Advance(5);  // past every repeat window and rcon delay of the test before
        // Tests subtract from net_time to set a connection's age, so it has to catch up with the
        // clock after the step above.
        NET_SetNetTime();
    }

    void TearDown() override
    {
        while (net_activeSockets)
            NET_Close(net_activeSockets);
        Cvar_Set("ks_password", "");
        Cvar_Set("rcon_password", "");
        net_banAddress = 0;
        net_banMask = 0xFFFFFFFFu;
        // The frame depth and the error hook are changed by the test of an abandoned frame, and
        // left in place they would alter how later errors end.
        host_frameDepth = 0;
        host_errorHooks.error = nullptr;
        NET_ResetControlState();
    }

    // Lets the server answer what waits on its accept socket (at most a second's wait).
    static DVSocket* Serve()
    {
        double until = RealSeconds() + 1.0;
        // This check only looks for a waiting datagram and leaves it queued for
        // NET_CheckNewConnections below, which runs even when the wait ended with nothing.
        while (WINS_CheckNewConnections() == -1 && RealSeconds() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return NET_CheckNewConnections();
    }
    // Sends a request from the peer, lets the server answer, and gives its reply (empty
    // when there is none).
    Reply Ask(const RawPeer& peer, const Bytes& request, DVSocket** made = nullptr)
    {
        peer.SendTo(hostPort, request);
        DVSocket* s = Serve();
        if (made)
            *made = s;
        // Silence can only be shown by waiting it out, so a test that expects none sets
        // expectReply to false and waits 50 ms instead of a second.
        return Reply(peer.Receive(expectReply ? 1.0 : 0.05));
    }

    static inline const char* port;
    int hostPort = 0;
    // A test that turns this off for a silent request must turn it on again before the next one
    // that is answered. The fixture object is new for each test, so it starts as true.
    bool expectReply = true;
};

// The accept reply: the fresh socket's port, then kind 1, version 43, flags 0.
void ExpectAccept(Reply r, int* portOut = nullptr)
{
    // A failed ASSERT leaves this function but not the calling test, and portOut then keeps its
    // old value.
    ASSERT_TRUE(r.HeaderOk());
    ASSERT_EQ(r.Code(), CTL_REP_ACCEPT);
    int port = r.Long();
    EXPECT_EQ(r.Byte(), CLIENT_KIND_KESTRANE);
    EXPECT_EQ(r.Byte(), CLIENT_EXTENSION_VERSION);
    EXPECT_EQ(r.Byte(), 0);
    EXPECT_TRUE(r.AtEnd());
    if (portOut)
        *portOut = port;
}

// Failures come back as marker texts, so a comparison in the caller shows what went wrong.
std::string RejectText(Reply r)
{
    if (!r.HeaderOk() || r.Code() != CTL_REP_REJECT)
        return "<no reject>";
    std::string text = r.Str();
    return r.AtEnd() ? text : "<bad reject>";
}

std::string PasswordRefusal()
{
    // The title is drawn in the high half of the character set: each character is raised by 128,
    // so 'S' (83) becomes 211 and a blank becomes 160. The bytes 9d and 9f frame it.
    std::string title = "\x9d";
    for (char c : std::string("Server is password protected"))
        title += c == ' ' ? char(160) : char(c + 128);
    return title + "\x9f\nYou must use Kestrane v3.1 or above\n"
                   "Get it at the Kestrane web site and set ks_password to the server password\n";
}

TEST_F(NetControlServer, ServerInfoNamesTheAcceptSocketAndAnswersOnlyTheAsker)
{
    RawPeer asker, bystander;
    net_activeconnections = 3;
    Bytes request = ServerInfoRequest();
    // The first four bytes are the header: the control flag on top and the length below, which
    // counts the header too. Here that is 4 for the header, 1 for the code, 6 for "DREVO" with its
    // zero and 1 for the version, so 12.
    EXPECT_EQ(request, (Bytes{0x80, 0, 0, 12, 2, 'D', 'R', 'E', 'V', 'O', 0, 3}));

    Reply r = Ask(asker, request);
    ASSERT_TRUE(r.HeaderOk());
    ASSERT_EQ(r.Code(), CTL_REP_SERVER_INFO);
    EXPECT_EQ(r.Str(), "127.0.0.1:" + std::to_string(hostPort)) << "where a connect request must go";
    EXPECT_EQ(r.Str(), "test arena");
    EXPECT_EQ(r.Str(), "arena1");
    EXPECT_EQ(r.Byte(), 3);
    EXPECT_EQ(r.Byte(), 8);
    EXPECT_EQ(r.Byte(), NET_CONTROL_VERSION);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_TRUE(bystander.Receive(0.05).empty());

    // A long host name is cut to 255 characters.
    Cvar_Set("hostname", std::string(400, 'h').c_str());
    r = Ask(asker, request);
    // Skips the address to reach the host name.
    r.Str();
    EXPECT_EQ(r.Str(), std::string(255, 'h'));

    // Another game's request gets nothing.
    expectReply = false;
    uint32_t dropped = net_droppedControlPackets;
    EXPECT_TRUE(Ask(asker, ServerInfoRequest("OTHER")).Empty());
    // The packet is well formed and only names another game, yet it counts as dropped.
    EXPECT_EQ(net_droppedControlPackets, dropped + 1);
}

TEST_F(NetControlServer, PlayerInfoCountsActiveSlotsAndMasksAddresses)
{
    DVSocket conns[3] = {};
    players[1] = {"Ranger", 0x4d, 17};
    players[3] = {"Ogre", 0x12, -2};
    // Slots 1 and 3 are in use, so player numbers 0 and 1 in the requests must be found by
    // counting active slots, not by taking the number as a slot.
    fakeServer.slots[1] = &conns[0];
    fakeServer.slots[3] = &conns[1];
    fakeServer.slotActive[1] = fakeServer.slotActive[3] = true;
    fakeServer.slots[2] = &conns[2];  // a connection, but not active: not counted
    COM_CopyBounded(conns[0].address, "192.168.1.77:26000", NET_NAMELEN);
    // The time is sent as whole seconds with the fraction cut off: 125.7 gives 125.
    conns[0].connectTime = net_time - 125.7;
    COM_CopyBounded(conns[1].address, "LOCAL", NET_NAMELEN);
    conns[1].connectTime = net_time;

    RawPeer asker;
    Reply r = Ask(asker, Ctl(CTL_REQ_PLAYER_INFO).Byte(0).Done());
    ASSERT_TRUE(r.HeaderOk());
    ASSERT_EQ(r.Code(), CTL_REP_PLAYER_INFO);
    EXPECT_EQ(r.Byte(), 0);
    EXPECT_EQ(r.Str(), "Ranger");
    EXPECT_EQ(r.Long(), 0x4d);
    EXPECT_EQ(r.Long(), 17);
    EXPECT_EQ(r.Long(), 125);
    EXPECT_EQ(r.Str(), "192.168.1.xxx");
    EXPECT_TRUE(r.AtEnd());

    r = Ask(asker, Ctl(CTL_REQ_PLAYER_INFO).Byte(1).Done());
    EXPECT_EQ(r.Byte(), 1);
    EXPECT_EQ(r.Str(), "Ogre");
    r.Long();
    // Frags travel as a signed value, so a negative score survives.
    EXPECT_EQ(r.Long(), -2);

    expectReply = false;
    EXPECT_TRUE(Ask(asker, Ctl(CTL_REQ_PLAYER_INFO).Byte(2).Done()).Empty()) << "only two are active";
    expectReply = true;

    struct Case {
        const char* address;
        const char* masked;
        const char* plain;
    };
    // In a dotted address the last number and the port are replaced by xxx, and "LOCAL" is kept.
    // Text of another form, such as an IPX address, the short "10.1" or an empty one, is hidden as
    // a whole.
    const Case cases[] = {
        {"192.168.1.77:26000", "192.168.1.xxx", "192.168.1.77:26000"},
        {"LOCAL", "LOCAL", "LOCAL"},
        {"00000000:0200a1b2c3d4:26000", "xxx", "00000000:0200a1b2c3d4:26000"},
        {"10.1", "xxx", "10.1"},
        {"", "xxx", ""},
    };
    for (const Case& c : cases) {
        // The server reads the address from the connection at each request, so changing it here is
        // enough.
        COM_CopyBounded(conns[0].address, c.address, NET_NAMELEN);
        for (const char* masking : {"1", "0"}) {
            Cvar_Set("sv_ipmasking", masking);
            r = Ask(asker, Ctl(CTL_REQ_PLAYER_INFO).Byte(0).Done());
            // Passes over the player number, the name, and then colors, frags and time to reach
            // the address.
            r.Byte();
            r.Str();
            for (int i = 0; i < 3; i++)
                r.Long();
            EXPECT_EQ(r.Str(), *masking == '1' ? c.masked : c.plain) << c.address << " masking " << masking;
        }
    }
}

TEST_F(NetControlServer, RuleInfoChainsThroughServerVariablesOnly)
{
    ks_password.server = 1;  // even when flagged, a secret is never reported
    Cvar_Set("ks_password", "4242");
    Cvar_Set("teamplay", "2");
    Cvar_Set("cmdline", "/bin/prog -dedicated +rcon_password letmein +ks_password 4242 +map start ");

    RawPeer asker;
    std::vector<std::pair<std::string, std::string>> rules;
    std::string previous;
    // An empty name asks for the first rule, and each answer's name is sent back to get the next.
    // The guard stops a chain that runs in a circle.
    for (int guard = 0; guard < 100; guard++) {
        Reply r = Ask(asker, Ctl(CTL_REQ_RULE_INFO).Str(previous).Done());
        ASSERT_TRUE(r.HeaderOk());
        ASSERT_EQ(r.Code(), CTL_REP_RULE_INFO);
        // Five bytes are the header and the code alone, which is how the end of the list is told.
        if (r.Size() == 5)
            break;  // after the last
        std::string name = r.Str(), value = r.Str();
        ASSERT_TRUE(r.AtEnd());
        rules.emplace_back(name, value);
        previous = name;
    }
    ks_password.server = 0;
    // The rules come in name order. Both passwords in cmdline turn into eight stars, though one
    // has 7 characters and the other 4, so the length is hidden as well.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"cmdline", "/bin/prog -dedicated +rcon_password ******** +ks_password ******** +map start "},
        {"sv_ipmasking", "1"},
        {"teamplay", "2"},
        {"timelimit", "0"}};
    EXPECT_EQ(rules, expected);

    expectReply = false;
    // An unknown name gets silence, unlike the last rule, whose follow-up gets an empty reply.
    EXPECT_TRUE(Ask(asker, Ctl(CTL_REQ_RULE_INFO).Str("no_such_variable").Done()).Empty());
}

TEST_F(NetControlServer, RemoteConsoleAnswersTheRightPasswordOnly)
{
    // The guesser has a host address of its own because the delay after a wrong password is kept
    // by host; from one shared address it would hold up the admin too.
    RawPeer admin, guesser(IP(127, 0, 0, 33));
    auto rcon = [](const char* password, const char* command) {
        return Ctl(CTL_REQ_RCON).Str(password).Str(command).Done();
    };
    auto text = [](Reply r) {
        if (!r.HeaderOk() || r.Code() != CTL_REP_RCON)
            return std::string("<no rcon reply>");
        std::string t = r.Str();
        return r.AtEnd() ? t : std::string("<bad rcon reply>");
    };

    // The empty password sent here equals the empty rcon_password, and is still refused: an unset
    // password turns rcon off.
    EXPECT_EQ(text(Ask(admin, rcon("", "echo hi"))), "rcon is disabled on this server");

    Cvar_Set("rcon_password", "s3cret!");
    {
        PrintCapture console;
        // The guess is the true password without its last character, so a comparison that stopped
        // at the shorter text would let it in. The log line names the sender but not the guess.
        EXPECT_EQ(text(Ask(guesser, rcon("s3cret", "echo hi"))), "incorrect password");
        EXPECT_EQ(console.Text(), "rcon: bad password from 127.0.0.33:" + std::to_string(guesser.Port()) + "\n");
    }
    // A wrong guess makes its host wait a second, whatever it sends then.
    expectReply = false;
    // Even the right password gets no answer during the wait.
    EXPECT_TRUE(Ask(guesser, rcon("s3cret!", "echo hi")).Empty());
    expectReply = true;
    EXPECT_EQ(text(Ask(admin, rcon("s3cret!", "echo from the admin"))), "from the admin \n") << "other hosts go on";
    TestClock::Advance(1.1);
    EXPECT_EQ(text(Ask(guesser, rcon("s3cret!", "echo hi"))), "hi \n");

    // What the command prints and sets is the reply; the console capture is put back.
    PrintCapture outer;
    EXPECT_EQ(text(Ask(admin, rcon("s3cret!", "teamplay 3"))), "\"teamplay\" set to \"3\"\n");
    // The command's output went into the reply and none of it to the capture that was active
    // before.
    EXPECT_EQ(outer.Text(), "");
    Reply longReply = Ask(admin, rcon("s3cret!", "chatty"));
    EXPECT_TRUE(longReply.HeaderOk());
    EXPECT_LE(longReply.Size(), size_t(CTL_RCON_REPLY_SIZE));
    // The reply is filled to within 100 bytes of its limit and then cut, and the check below shows
    // that the beginning is what is kept.
    EXPECT_GT(longReply.Size(), size_t(CTL_RCON_REPLY_SIZE - 100));
    EXPECT_EQ(text(std::move(longReply)).substr(0, 27), "line 0000 of a long answer\n");
}

TEST_F(NetControlServer, RemoteConsoleRepliesEvenWhenTheCommandAbandonsTheFrame)
{
    Cvar_Set("rcon_password", "pw");
    // With a frame open and the error hook set, Host_Error leaves by throwing HostAbort, which
    // passes through the rcon code and out of Serve.
    host_frameDepth = 1;
    host_errorHooks.error = RecordHostError;
    RawPeer admin;
    // Ask is not used because the exception would leave it before it read the reply.
    admin.SendTo(hostPort, Ctl(CTL_REQ_RCON).Str("pw").Str("failing").Done());
    SizeBuffer* before = con_printCapture;
    EXPECT_THROW(Serve(), HostAbort);
    // The capture must be put back while the exception passes, or later prints would go to a
    // buffer that no longer exists.
    EXPECT_EQ(con_printCapture, before);
    Reply r(admin.Receive());
    ASSERT_EQ(r.Code(), CTL_REP_RCON);
    EXPECT_EQ(r.Str(), "half done\nHost_Error: the command broke\n");
}

TEST_F(NetControlServer, ConnectAcceptsOnAFreshSocket)
{
    RawPeer plain, family;
    DVSocket* made = nullptr;
    int port = 0;
    Bytes request = ConnectRequest();
    // This plain request has no extension bytes: 4 for the header, 1 for the code, 6 for the game
    // name and 1 for the version.
    ASSERT_EQ(request.size(), 12u);
    ExpectAccept(Ask(plain, request, &made), &port);
    ASSERT_NE(made, nullptr);
    // Each connection gets its own socket, and the accept socket stays free for other requests.
    EXPECT_NE(port, hostPort);
    EXPECT_EQ(made->port, port);
    EXPECT_EQ(made->clientKind, CLIENT_KIND_PLAIN);
    EXPECT_FALSE(made->awaitingFirstPacket);
    EXPECT_EQ(std::string(made->address), "127.0.0.1:" + std::to_string(plain.Port()));
    NetAddress fresh{};
    WINS_GetSocketAddr(made->socket, &fresh);
    EXPECT_EQ(WINS_GetSocketPort(&fresh), port);

    // A client of this family with version 34 or above is met at its first data packet.
    struct Case {
        std::vector<int> extension;
        int kind, version, flags;
        bool awaits;
    };
    // The extension holds kind, version, flags and password in that order, and fields left out
    // read as 0. Both kind 1 and a version of at least 34 are needed to wait for the first packet:
    // version 33 misses by one, and kind 0 does not wait even with version 43.
    const Case cases[] = {
        {{1, 43, 0, 0}, 1, 43, 0, true},
        {{1, 33}, 1, 33, 0, false},
        {{1}, 1, 0, 0, false},
        {{0, 43, 5}, 0, 43, 5, false},
    };
    for (const Case& c : cases) {
        RawPeer peer;
        ExpectAccept(Ask(peer, ConnectRequest(c.extension), &made));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->clientKind, c.kind);
        EXPECT_EQ(made->clientVersion, c.version);
        EXPECT_EQ(made->clientFlags, c.flags);
        EXPECT_EQ(made->awaitingFirstPacket != 0, c.awaits);
    }
}

TEST_F(NetControlServer, RepeatedConnectWithinTwoSecondsGetsTheSamePortOnly)
{
    RawPeer peer;
    DVSocket* first = nullptr;
    DVSocket* again = nullptr;
    int port = 0, repeated = 0;
    ExpectAccept(Ask(peer, ConnectRequest({1, 43, 0, 0}), &first), &port);
    ASSERT_NE(first, nullptr);
    TestClock::Advance(1.5);
    ExpectAccept(Ask(peer, ConnectRequest({1, 43, 0, 0}), &again), &repeated);
    // The client gets its answer again, but no second connection is made.
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(repeated, port) << "with the extension bytes, so the client still knows the server's kind";
    // This request comes 2.5 seconds after the first and 1.0 after the repeat. It makes a new
    // connection, so the two seconds run from the first request and a repeat does not extend them.
    TestClock::Advance(1.0);
    ExpectAccept(Ask(peer, ConnectRequest({1, 43, 0, 0}), &again), &repeated);
    EXPECT_NE(again, nullptr) << "an older connection stays, the request makes a second";
    EXPECT_FALSE(first->disconnected);
    EXPECT_NE(repeated, port);
}

TEST_F(NetControlServer, ConnectRefusals)
{
    RawPeer peer;
    DVSocket* made = nullptr;
    // The second argument is the protocol version, here 2 where the server wants 3.
    EXPECT_EQ(RejectText(Ask(peer, ConnectRequest({}, 2), &made)), "Incompatible version.\n");
    EXPECT_EQ(made, nullptr);

    fakeServer.maxclients = 1;
    net_activeconnections = 1;
    EXPECT_EQ(RejectText(Ask(peer, ConnectRequest(), &made)), "Server is full.\n");
    EXPECT_EQ(made, nullptr);
    net_activeconnections = 0;

    expectReply = false;
    // A request for another game gets no reply at all, not a reject.
    EXPECT_TRUE(Ask(peer, Ctl(CTL_REQ_CONNECT).Str("OTHERGAME").Byte(3).Done(), &made).Empty());
    EXPECT_EQ(made, nullptr);
}

TEST_F(NetControlServer, BanRefusesItsNetworkOnly)
{
    RunCommand("ban 127.0.5.77 255.255.255.0");  // any address of the network will do
    EXPECT_EQ(RunCommand("ban"), "Banning 127.0.5.0 [255.255.255.0]\n");
    RawPeer banned(IP(127, 0, 5, 77)), neighbour(IP(127, 0, 6, 1));
    DVSocket* made = nullptr;
    EXPECT_EQ(RejectText(Ask(banned, ConnectRequest(), &made)), "You have been banned.\n");
    EXPECT_EQ(made, nullptr);
    ExpectAccept(Ask(neighbour, ConnectRequest(), &made));
    EXPECT_NE(made, nullptr);

    RunCommand("ban off");
    EXPECT_EQ(RunCommand("ban"), "Banning not active\n");
    ExpectAccept(Ask(banned, ConnectRequest(), &made));
}

TEST_F(NetControlServer, JoinPasswordIsCheckedAsANumber)
{
    struct Case {
        const char* password;    // ks_password
        std::vector<int> extension;
        bool accepted;
    };
    // The fourth extension field is compared with ks_password read as a whole number: "12.9"
    // counts as 12, and a value too large for 32 bits stops at the limit, 2147483647. A password
    // that reads as 0 lets everyone in, even a client that sends no field.
    const Case cases[] = {
        {"1234", {1, 43, 0, 1234}, true},
        {"1234", {1, 43, 0, 1235}, false},
        {"1234", {1, 43, 0}, false},  // no password field
        {"1234", {}, false},          // a plain client cannot give one
        {"99999999999", {1, 43, 0, 2147483647}, true},  // saturates
        {"-99999999999", {1, 43, 0, int(0x80000000u)}, true},
        {"12.9", {1, 43, 0, 12}, true},
        {"abc", {}, true},  // reads as 0: no password
        {"", {}, true},
    };
    for (const Case& c : cases) {
        Cvar_Set("ks_password", c.password);
        RawPeer peer;
        DVSocket* made = nullptr;
        Reply r = Ask(peer, ConnectRequest(c.extension), &made);
        SCOPED_TRACE(std::string(c.password) + " with " + std::to_string(c.extension.size()) + " extension fields");
        if (c.accepted) {
            ExpectAccept(std::move(r));
            EXPECT_NE(made, nullptr);
        } else {
            EXPECT_EQ(RejectText(std::move(r)), PasswordRefusal());
            EXPECT_EQ(made, nullptr);
        }
    }
    // A refusal is read by clients up to its first 31 characters: the title line.
    EXPECT_EQ(PasswordRefusal().find('\n'), 30u);

    Cvar_Set("ks_password", "secret");
    // The capture starts before the first request, so it sees whether the second one repeats the
    // message.
    PrintCapture console;
    RawPeer peer;
    ExpectAccept(Ask(peer, ConnectRequest()));
    RawPeer other;
    ExpectAccept(Ask(other, ConnectRequest()));
    EXPECT_EQ(console.Text(), "ks_password reads as 0: the server asks for no password\n") << "once, and no password";
}

TEST_F(NetControlServer, TrustedProxyKindNeedsTheProxyAddress)
{
    Cvar_Set("ks_password", "99");
    // Two sockets on the proxy's address differ only in their port, so they test what the server
    // ties to the address.
    RawPeer proxy(IP(127, 0, 0, 9)), secondFromProxy(IP(127, 0, 0, 9)), pretender;
    DVSocket* made = nullptr;

    // Claiming the proxy kind from elsewhere counts as a plain client: the password applies.
    EXPECT_EQ(RejectText(Ask(pretender, ConnectRequest({CLIENT_KIND_PROXY, 43, 0}), &made)), PasswordRefusal());

    // A plain request from the proxy's address is the proxy, and skips the password...
    ExpectAccept(Ask(proxy, ConnectRequest(), &made));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->clientKind, CLIENT_KIND_PROXY);
    // ...but only one at a time.
    EXPECT_EQ(RejectText(Ask(secondFromProxy, ConnectRequest(), &made)), PasswordRefusal());
    // Claimed from the proxy's address, the kind counts even now.
    ExpectAccept(Ask(secondFromProxy, ConnectRequest({CLIENT_KIND_PROXY, 43, 0}), &made));
    EXPECT_EQ(made->clientKind, CLIENT_KIND_PROXY);
}

TEST_F(NetControlServer, HostilePacketsAreDroppedAndCounted)
{
    Bytes good = ServerInfoRequest();
    // Replaces the header of a good request, high byte first, and leaves the rest alone, so the
    // header is the only thing wrong.
    auto withWord = [&](uint32_t word) {
        Bytes b = good;
        for (int i = 0; i < 4; i++)
            b[i] = uint8_t(word >> (24 - 8 * i));
        return b;
    };
    // The header still says 12 while 13 bytes arrive.
    Bytes trailing = good;
    trailing.push_back(0);
    const std::pair<const char*, Bytes> cases[] = {
        {"three bytes", Bytes{0x80, 0, 0}},
        {"all ones", Bytes{0xff, 0xff, 0xff, 0xff}},
        {"data flag too", withWord(0x80010000u | 12)},
        {"no control flag", withWord(12)},
        {"length too long", withWord(0x80000000u | 13)},
        {"length too short", withWord(0x80000000u | 11)},
        {"bytes beyond the length", trailing},
        {"header only", Ctl(0).Done()},
        {"unknown code", Ctl(7).Str(NET_GAMENAME).Done()},
        {"a reply sent to the server", Ctl(CTL_REP_ACCEPT).Long(1).Done()},
        {"empty datagram", Bytes{}},
    };
    RawPeer peer;
    expectReply = false;
    for (const auto& [what, bytes] : cases) {
        uint32_t dropped = net_droppedControlPackets;
        DVSocket* made = nullptr;
        EXPECT_TRUE(Ask(peer, bytes, &made).Empty()) << what;
        EXPECT_EQ(made, nullptr) << what;
        // An empty datagram is taken off the queue without being counted.
        if (!bytes.empty()) {
            EXPECT_EQ(net_droppedControlPackets, dropped + 1) << what;
        }
    }
    // Requests cut short are answered or ignored, never read past their end.
    const Bytes cut[] = {
        Ctl(CTL_REQ_CONNECT).Done(),
        Ctl(CTL_REQ_CONNECT).Str(NET_GAMENAME).Done(),
        Ctl(CTL_REQ_PLAYER_INFO).Done(),
        Ctl(CTL_REQ_RCON).Done(),
        Ctl(CTL_REQ_RULE_INFO).Done(),
    };
    // Ask is not used, because some of these may be answered. The reply is read and thrown away so
    // that it is not taken for the answer to the next request.
    for (const Bytes& b : cut) {
        peer.SendTo(hostPort, b);
        EXPECT_EQ(Serve(), nullptr);
        (void)peer.Receive(0.05);
    }
    expectReply = true;
    EXPECT_EQ(Ask(peer, good).Code(), CTL_REP_SERVER_INFO) << "the server still answers";
}

// 1,000 junk datagrams a second at the accept socket, while the server runs a frame every
// 50 ms: a server query and a connect request sent during the flood are answered within
// a second, and everything queued is drained.
TEST_F(NetControlServer, FloodOfJunkDoesNotLockOthersOut)
{
    // Shared by the two threads, so both are atomic: stop ends the sender early, and sent shows at
    // the end that it kept its pace.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flooder([&] {
        RawPeer junk(IP(127, 0, 0, 7));
        double start = RealSeconds();
        // 3000 datagrams at one per millisecond last 3 seconds, longer than the 2.5 seconds of
        // frames below, so the flood does not run dry first.
        for (int i = 0; i < 3000 && !stop; i++) {
            Bytes b(10, uint8_t(i));
            // This test comes first, so i = 77, which both 7 and 11 divide, sends the packet with
            // the valid header and not the empty one.
            if (i % 7 == 0)
                b = Ctl(CTL_REQ_PLAYER_INFO + 40).Done();  // a valid header, no request
            else if (i % 11 == 0)
                b.clear();
            junk.SendTo(hostPort, b);
            sent++;
            // The due time is counted from the start and not from the last send, so a late
            // datagram is made up for: number 499 is due at 0.5 seconds whatever happened before.
            double due = start + (i + 1) / 1000.0;
            while (RealSeconds() < due && !stop)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    RawPeer asker, joiner;
    double start = RealSeconds();
    // Zero in the first two means not sent yet, and -1 in the last two means not answered yet.
    double askedAt = 0, joinedAt = 0, infoAfter = -1, acceptAfter = -1;
    DVSocket* made = nullptr;
    while (RealSeconds() - start < 2.5) {
        double now = RealSeconds() - start;
        // The first question waits 0.8 seconds so that the flood is well under way.
        if (!askedAt && now > 0.8) {
            asker.SendTo(hostPort, ServerInfoRequest());
            askedAt = now;
        }
        if (!joinedAt && now > 1.0) {
            joiner.SendTo(hostPort, ConnectRequest({CLIENT_KIND_KESTRANE, 20, 0}));
            joinedAt = now;
        }
        TestClock::Advance(0.05);
        // About 50 datagrams arrive in each frame, so one call must take many of them; at one per
        // call the queue would grow and the requests would be stuck behind it. A later null result
        // does not overwrite the connection found.
        if (DVSocket* s = NET_CheckNewConnections())
            made = s;
        if (askedAt && infoAfter < 0) {
            // Looks without waiting, so the frames keep their length while no answer is there.
            Reply r(asker.Receive(0.0));
            if (!r.Empty()) {
                EXPECT_EQ(r.Code(), CTL_REP_SERVER_INFO);
                // Measured from the start of the frame, so a request answered in the frame that
                // sent it gives exactly 0, which the check below allows.
                infoAfter = now - askedAt;
            }
        }
        if (joinedAt && acceptAfter < 0) {
            Reply r(joiner.Receive(0.0));
            if (!r.Empty()) {
                EXPECT_EQ(r.Code(), CTL_REP_ACCEPT);
                acceptAfter = now - joinedAt;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    // The thread uses variables of this function by reference, so it must end before they go.
    flooder.join();
    EXPECT_GT(sent.load(), 1500) << "the flood ran";
    EXPECT_GE(infoAfter, 0.0) << "the server query was never answered";
    EXPECT_LT(infoAfter, 1.0);
    EXPECT_GE(acceptAfter, 0.0) << "the connect request was never answered";
    EXPECT_LT(acceptAfter, 1.0);
    EXPECT_NE(made, nullptr);

    // One more frame takes what is left: nothing stays queued behind the flood.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    NET_CheckNewConnections();
    // The result -1 means that nothing waits on the accept socket.
    EXPECT_EQ(WINS_CheckNewConnections(), -1);
}

}  // namespace
