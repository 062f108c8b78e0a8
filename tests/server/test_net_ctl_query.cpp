// The query commands test, test2 and rcon against this engine's server in the same
// process over UDP on 127.0.0.1 (the server answers between the polls), the port suffix
// of host names, and who may look at and change the ban.
#include "tests/server/test_net_ctl_fixture.h"

#include "server/sv/server.h"
#include "tests/support/once.h"

using namespace nettest;
using namespace ctltest;

namespace {

// Client and server share one process: RunQuery gives a console command, then takes turns between
// NET_CheckNewConnections, where the server answers, and NET_Poll, where the client reads the
// reply or gives up. The test clock is moved by hand, so a timeout costs little real time.
// fakeServer and the hooks set in SetUp supply the players, the client's prints and its privilege.
// TearDown resets the query state, since a query left running would make the next command refuse
// to start. Results are mostly checked as captured console text.
ConsoleVariable testTeamplay{"teamplay", "1", 0, 1};

// The sockets that sent, so that a stranger can aim at the query socket.
std::vector<int> sendingSockets;
bool NoteSender(int socket, const void*, int, const NetSysAddress&)
{
    sendingSockets.push_back(socket);
    return false;
}

// Filled by the printToClient hook, apart from the console capture, so a test can tell which of
// the two a reply went to.
std::string clientPrints;
// The hook reads this at the time of the call, so a test can grant the privilege halfway through.
bool clientPrivileged;

class NetControlQuery : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The network starts once and keeps its port, so the port is held as static text and SetUp
        // derives hostPort from it for each test. The two variables registered here are the rules
        // that test2 later lists.
        OncePerProgram([] {
            port = FreePortText();
            StartNetwork({"test", "-ip", "127.0.0.1", "-port", port, "-listen"});
            Cvar_RegisterVariable(&sv_ipmasking, nullptr);
            Cvar_RegisterVariable(&testTeamplay, nullptr);
        });
    }
    void SetUp() override
    {
        hostPort = atoi(port);
        net_hostport = net_defaulthostport = hostPort;
        fakeServer = FakeServer{};
        fakeServer.active = true;
        net_hostcacheCount = 0;
        clientPrints.clear();
        clientPrivileged = false;
        net_controlHooks.printToClient = [](const char* text) { clientPrints += text; };
        net_controlHooks.clientPrivileged = [] { return clientPrivileged; };
        // Puts five seconds between tests, so that delays such as the wait after a wrong rcon
        // password have run out.
        TestClock::Advance(5);
    }
    void TearDown() override
    {
        NET_ResetControlState();
        NetSys_SetFaults(nullptr);
        Cvar_Set("rcon_password", "");
        Cvar_Set("rcon_server", "");
        Cvar_Set("deathmatch", "0");
        net_banAddress = 0;
        net_banMask = 0xFFFFFFFFu;
        net_clientHooks = NetClientHooks{};
        cmd_hooks.serverMessage = nullptr;
    }

    // Runs the query to its end: the server answers what waits, the clock moves on and
    // the polls run. What the console printed meanwhile.
    static std::string RunQuery(const std::string& command, const std::function<void()>& meanwhile = [] {})
    {
        PrintCapture console;
        Cmd_ExecuteString(command.c_str(), src_command);
        // Runs after the command has sent its request but before the server looks at it, which is
        // the moment to change a password or slip in a forged reply.
        meanwhile();
        // The bound is 2000 steps of 0.01, or 20 seconds on the test clock, long enough for a
        // query without an answer to time out.
        for (int step = 0; step < 2000 && NET_QueryInProgress(); step++) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // The server goes first, so its reply can be waiting when the client polls in the same
            // step.
            NET_CheckNewConnections();
            TestClock::Advance(0.01);
            NET_Poll();
        }
        EXPECT_FALSE(NET_QueryInProgress()) << command;
        return console.Text();
    }
    std::string Target() const { return "127.0.0.1:" + std::to_string(hostPort); }

    static inline const char* port;
    int hostPort = 0;
};

TEST_F(NetControlQuery, TestListsThePlayers)
{
    // Slots 0 and 2 are taken and slot 1 is empty, so the listing has to step over the gap. The
    // 130 seconds since connecting show as 2 whole minutes, and colors 0x4d splits into 4 and 13.
    // The address loses its last number and port because sv_ipmasking is on.
    DVSocket conns[2] = {};
    fakeServer.slots[0] = &conns[0];
    fakeServer.slots[2] = &conns[1];
    fakeServer.slotActive[0] = fakeServer.slotActive[2] = true;
    COM_CopyBounded(conns[0].address, "192.168.1.77:26000", NET_NAMELEN);
    conns[0].connectTime = net_time - 130;
    COM_CopyBounded(conns[1].address, "LOCAL", NET_NAMELEN);
    conns[1].connectTime = net_time;
    net_controlHooks.slotPlayer = [](int slot, NetPlayerInfo* out) {
        COM_CopyBounded(out->name, slot == 0 ? "Ranger" : "Ogre", sizeof out->name);
        out->colors = slot == 0 ? 0x4d : 0;
        out->frags = slot == 0 ? 17 : -3;
        return true;
    };

    EXPECT_EQ(RunQuery("test " + Target()),
              "Ranger\n  frags: 17  colors:4 13  time:2\n  192.168.1.xxx\n"
              "Ogre\n  frags: -3  colors:0 0  time:0\n  LOCAL\n");
}

TEST_F(NetControlQuery, Test2ChainsThroughTheRules)
{
    // Name and value are padded to 16 characters each, with two blanks between them.
    EXPECT_EQ(RunQuery("test2 " + Target()),
              "sv_ipmasking      1               \n"
              "teamplay          1               \n");
}

TEST_F(NetControlQuery, RconRunsWithTheRightPasswordOnly)
{
    Cvar_Set("rcon_server", Target().c_str());
    Cvar_Set("rcon_password", "hunter2");
    // echo puts one blank after each word, so the double blank is lost and one is left at the end.
    // The reply carries one newline and the client prints the second.
    EXPECT_EQ(RunQuery("rcon echo remote  hello"), "remote hello \n\n");

    // The server has another password: the client's guess is refused and logged without it.
    std::string out = RunQuery("rcon echo hi", [] { Cvar_Set("rcon_password", "other"); });
    // Both sides read the same rcon_password variable. The request already holds "hunter2" when
    // the variable changes to "other", so the server compares the old guess with the new password.
    EXPECT_NE(out.find("rcon: bad password from 127.0.0.1:"), std::string::npos) << out;
    EXPECT_NE(out.find("incorrect password\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
}

TEST_F(NetControlQuery, QueryRepliesComeOnlyFromTheTarget)
{
    Cvar_Set("rcon_server", Target().c_str());
    Cvar_Set("rcon_password", "pw");
    NetSysFaults faults = NetSys_NoFaults();
    faults.sendObserver = NoteSender;
    sendingSockets.clear();
    NetSys_SetFaults(&faults);
    RawPeer stranger;
    std::string out = RunQuery("rcon echo real", [&] {
        // The observer comes off at once, so the list holds just the query's own send and its
        // first entry is the query socket.
        NetSys_SetFaults(nullptr);
        ASSERT_EQ(sendingSockets.size(), 1u);
        NetSysAddress query{};
        NetSys_GetSocketName(sendingSockets[0], &query);
        // The forged reply is queued before the server has run, so it reaches the client ahead of
        // the true one. It is well formed and differs in its sender; if it were taken, the query
        // would end with its text.
        stranger.SendTo(HostPort(query.port), Ctl(CTL_REP_RCON).Str("\x01spoofed chat").Done());
    });
    EXPECT_EQ(out, "real \n\n");
}

TEST_F(NetControlQuery, RconTargetAndItsRefusals)
{
    struct Case {
        const char* command;
        const char* password;
        const char* server;
        bool connected;
        std::string printed;
    };
    int silent = FreePort();
    // The checks run in this order: a command must be given, then a password, then a server. With
    // rcon_server empty, a connected client falls back to the server it last joined.
    const Case cases[] = {
        {"rcon", "pw", "", false, "usage: rcon <command>\n"},
        {"rcon status", "", "x", false, "rcon_password has not been set\n"},
        {"rcon status", "pw", "", false, "rcon_server has not been set\n"},
        {"rcon echo via connect", "pw", "", true, "via connect \n\n"},
    };
    // The hook is a lambda without captures that returns a pointer into this string, so the string
    // must be static.
    static std::string lastServer;
    lastServer = Target();
    for (const Case& c : cases) {
        Cvar_Set("rcon_password", c.password);
        Cvar_Set("rcon_server", c.server);
        net_clientHooks.connected = c.connected ? [] { return true; } : [] { return false; };
        net_clientHooks.lastServer = [] { return lastServer.c_str(); };
        EXPECT_EQ(RunQuery(c.command), c.printed) << c.command;
    }

    // Nothing listens on this port, so the query ends by timing out. The port message comes first
    // because the suffix differs from net_hostport.
    Cvar_Set("rcon_server", ("127.0.0.1:" + std::to_string(silent)).c_str());
    EXPECT_EQ(RunQuery("rcon status"), "Setting port to " + std::to_string(silent) + "\nrcon: no response\n");
}

TEST_F(NetControlQuery, OneQueryAtATime)
{
    PrintCapture console;
    RunCommand(("test " + Target()).c_str());
    // No poll has run since the command, so the query stays open and blocks the three commands
    // below.
    EXPECT_TRUE(NET_QueryInProgress());
    for (const char* other : {"test 127.0.0.1", "test2 127.0.0.1", "rcon status"})
        EXPECT_EQ(RunCommand(other), "There is already a test/rcon in progress\n") << other;
    // Without this reset the usage checks would get the "already in progress" line instead.
    NET_ResetControlState();
    EXPECT_EQ(RunCommand("test"), "Usage: test <host>\n");
    EXPECT_EQ(RunCommand("test2"), "Usage: test2 <host>\n");
    EXPECT_EQ(RunCommand("test nosuchhost.invalid"), "Could not resolve nosuchhost.invalid\n");
}

TEST_F(NetControlQuery, PortSuffixSetsTheHostPort)
{
    struct Case {
        const char* host;
        const char* left;
        int port;
        const char* printed;
    };
    // The cases run in order and share net_hostport, so a message appears just when the port
    // changes: the first plain "host" goes back from 27000 to 26000 and the second is silent. The
    // last colon counts, which keeps the one inside an IPX address. A suffix that is no number, or
    // is past 65535, stays in the name and the default port is used.
    const Case cases[] = {
        {"host:27000", "host", 27000, "Setting port to 27000\n"},
        {"host  :27000", "host", 27000, ""},  // already that port
        {"host", "host", 26000, "Using port 26000\n"},
        {"host", "host", 26000, ""},
        {"00000000:0200a1b2c3d4:26500", "00000000:0200a1b2c3d4", 26500, "Setting port to 26500\n"},
        {"host:x1", "host:x1", 26000, "Using port 26000\n"},
        {"host:70000", "host:70000", 26000, ""},
    };
    net_defaulthostport = 26000;
    for (const Case& c : cases) {
        char text[NET_NAMELEN];
        // The suffix is cut off in place, so the call needs a copy that can be written to.
        COM_CopyBounded(text, c.host, sizeof text);
        PrintCapture console;
        NET_ApplyPortSuffix(text);
        EXPECT_STREQ(text, c.left) << c.host;
        EXPECT_EQ(net_hostport, c.port) << c.host;
        EXPECT_EQ(console.Text(), c.printed) << c.host;
    }
}

TEST_F(NetControlQuery, BanChangesAreTheAdministrators)
{
    // The local console with a server changes it.
    EXPECT_EQ(RunCommand("ban 10.1.2.3"), "");
    EXPECT_EQ(RunCommand("ban"), "Banning 10.1.2.3 [255.255.255.255]\n");
    EXPECT_EQ(RunCommand("ban 10.1.2.3 255.255.0.0 extra"), "BAN ip_address [mask]\n");
    EXPECT_EQ(RunCommand("ban 10.1.2"), "BAN ip_address [mask]\n");
    // The two bad forms above left the ban as it was.
    EXPECT_EQ(RunCommand("ban"), "Banning 10.1.2.3 [255.255.255.255]\n");

    // A player outside deathmatch may look but not change; in deathmatch it is ignored.
    auto fromClient = [](const char* line) {
        clientPrints.clear();
        PrintCapture console;
        Cmd_ExecuteString(line, src_client);
        EXPECT_EQ(console.Text(), "") << "replies go to the client";
        return clientPrints;
    };
    EXPECT_EQ(fromClient("ban"), "Banning 10.1.2.3 [255.255.255.255]\n");
    EXPECT_EQ(fromClient("ban off"), "Only the server's administrator can change the ban\n");
    EXPECT_EQ(fromClient("ban 1.2.3.4"), "Only the server's administrator can change the ban\n");
    EXPECT_EQ(net_banAddress, IP(10, 1, 2, 3));
    Cvar_Set("deathmatch", "1");
    EXPECT_EQ(fromClient("ban"), "");
    EXPECT_EQ(fromClient("ban off"), "");
    // Deathmatch is still on, so the privilege outweighs it; "OFF" also shows that case does not
    // matter.
    clientPrivileged = true;
    EXPECT_EQ(fromClient("ban OFF"), "");
    EXPECT_EQ(net_banAddress, 0u);

    // Without a server the local console's ban goes to the server it is connected to.
    fakeServer.active = false;
    // Static for the same reason as the hook's other data: the lambda captures nothing and returns
    // a pointer that is used after it ends.
    static uint8_t bytes[64];
    static SizeBuffer toServer;
    toServer = SizeBuffer{0, 0, bytes, sizeof bytes, 0};
    cmd_hooks.serverMessage = [] { return &toServer; };
    EXPECT_EQ(RunCommand("ban 10.9.9.9"), "");
    ASSERT_GT(toServer.curSize, 1);
    // The command goes out as one message byte and then the whole line, zero-terminated.
    EXPECT_EQ(bytes[0], clc_stringcmd);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes + 1), "ban 10.9.9.9");
    // The ban was passed on and not applied here as well.
    EXPECT_EQ(net_banAddress, 0u);
}

}  // namespace
