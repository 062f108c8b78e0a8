// The UDP driver: start-up, the host name, the choice of the local address, partial and
// textual addresses, reading and writing results, listening and broadcasts.
#include "server/net/net_udp.h"
#include "platform/net.h"
#include "tests/server/test_net_fixture.h"
#include "tests/support/once.h"

#include <chrono>
#include <thread>

using namespace nettest;

namespace {

uint32_t IP(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }
// As the system reports an interface address: network order.
uint32_t Wire(uint32_t ip) { return uint32_t(BigLong(int32_t(ip))); }

// Destinations in the order they were sent to, still in network order. The list outlives a single
// test, so SetUp empties it.
std::vector<NetSysAddress> sends;
bool RecordSend(int, const void*, int, const NetSysAddress& to)
{
    sends.push_back(to);
    return true;  // swallowed: nothing leaves the test
}

class NetUdp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            // Static because the engine goes on using this memory after the lambda has returned. 4
            // << 20 is 4194304 bytes, which still fits the int casts below.
            alignas(64) static unsigned char block[4 << 20];
            host_parms.membase = block;
            host_parms.memsize = int(sizeof block);
            Memory_Init(block, int(sizeof block));
            Cbuf_Init();
            Cmd_Init();
            Cvar_Init();
            Cvar_RegisterVariable(&hostname, nullptr);
        });
    }
    void SetUp() override
    {
        faults = NetSys_NoFaults();
        NetSys_SetFaults(&faults);
        Args({"test", "-ip", "127.0.0.1"});
        // UNNAMED is the value that start-up replaces by the machine's name. With another value
        // the name is kept, which tests use to keep a start quiet.
        Cvar_Set("hostname", "UNNAMED");
        net_hostport = 26000;
        developer.value = 0;
        isDedicated = false;
        sends.clear();
    }
    void TearDown() override
    {
        // Only a start that succeeded is owed a shutdown. It runs while the test's faults are
        // still installed, so the order of these steps matters.
        if (started)
            WINS_Shutdown();
        started = false;
        NetSys_SetFaults(nullptr);
    }

    static void Args(std::vector<const char*> args)
    {
        // Static so that the array outlives the call to COM_InitArgv. The strings are not copied
        // here, so callers must pass text that lives on, as literals do. Each call refills the
        // same array, which ends the use of the previous command line.
        static std::vector<char*> argv;
        argv.clear();
        for (const char* a : args)
            argv.push_back(const_cast<char*>(a));
        COM_InitArgv(int(argv.size()), argv.data());
    }
    // Applies the faults and starts the driver.
    int Start()
    {
        // Installed again because tests change the table after SetUp has handed it over.
        NetSys_SetFaults(&faults);
        int control = WINS_Init();
        // A return of -1 means that the driver is off, so TearDown must not shut it down.
        started = control != -1;
        return control;
    }
    // Starts without -ip on a machine with the given interfaces; gives the address chosen.
    uint32_t ChooseFrom(std::vector<uint32_t> interfaces, std::string* output = nullptr)
    {
        // The caller must first replace the command line from SetUp, since its -ip would settle
        // the address without a look at the interfaces.
        faults.interfaceCount = int(interfaces.size());
        for (size_t i = 0; i < interfaces.size(); i++)
            faults.interfaces[i] = Wire(interfaces[i]);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that gives one.
        EXPECT_NE(Start(), -1);
        // Captures from here on, so the text holds what the choice prints and not the line that a
        // successful start prints.
        PrintCapture capture;
        WINS_GetLocalAddress();
        if (output)
            *output = capture.Text();
        return WINS_LocalAddress();
    }

    NetSysFaults faults{};
    // True while a WINS_Init still waits for its WINS_Shutdown. Tests that shut the driver down
    // themselves must clear it, or TearDown would do so a second time.
    bool started = false;
};

// The name is cut at the first dot and after 15 characters, so averyveryverylongname.example gives
// averyveryverylo. A name in the form of an address would lose its meaning at the first dot and is
// left alone.
TEST_F(NetUdp, HostNameComesFromTheMachineName)
{
    struct Case {
        const char* machine;
        const char* hostname;
    };
    const Case cases[] = {
        {"gamebox.lan", "gamebox"},
        {"plain", "plain"},
        {"a.b.c", "a"},
        {"averyveryverylongname.example", "averyveryverylo"},
        {"10.0.0.7", "10.0.0.7"},  // looks like an address: kept whole
    };
    for (const Case& c : cases) {
        // The previous case has put its own name here. Without the reset that name would count as
        // chosen by the user and be kept.
        Cvar_Set("hostname", "UNNAMED");
        faults.hostName = c.machine;
        ASSERT_NE(Start(), -1);
        EXPECT_STREQ(hostname.string, c.hostname) << c.machine;
        WINS_Shutdown();
        started = false;
    }
    Cvar_Set("hostname", "my server");
    faults.hostName = "gamebox.lan";
    ASSERT_NE(Start(), -1);
    EXPECT_STREQ(hostname.string, "my server");
}

TEST_F(NetUdp, StartUpFailuresLeaveTheDriverOff)
{
    Cvar_Set("hostname", "kept");  // so that start-up prints nothing of its own
    faults.hostNameFails = true;
    EXPECT_EQ(Start(), -1);
    // The count of start-ups must be back at zero after a failure, or a later shutdown would not
    // match it.
    EXPECT_EQ(net_winsockStartups, 0);

    // Clears the host name fault first, since start-up would otherwise stop there again and not
    // reach the socket.
    faults = NetSys_NoFaults();
    faults.openFailures = 1;
    {
        PrintCapture capture;
        EXPECT_EQ(Start(), -1);
        EXPECT_EQ(capture.Text(), "WINS_Init: Unable to open control socket\n");
    }
    EXPECT_EQ(net_winsockStartups, 0);

    faults = NetSys_NoFaults();
    Args({"test", "-noudp"});
    EXPECT_EQ(Start(), -1);

    // After three refusals an ordinary start still works, so none of them left anything behind
    // that blocks it.
    Args({"test", "-ip", "127.0.0.1"});
    {
        PrintCapture capture;
        EXPECT_NE(Start(), -1);
        EXPECT_EQ(capture.Text(), "Winsock TCP/IP Initialized\n");
    }
    EXPECT_EQ(net_winsockStartups, 1);
    EXPECT_STREQ(net_myTcpipAddress, "127.0.0.1");
    EXPECT_EQ(WINS_LocalAddress(), IP(127, 0, 0, 1));
}

TEST_F(NetUdp, BadAddressSwitchesAreFatal)
{
    struct Case {
        std::vector<const char*> args;
        const char* text;
    };
    const Case cases[] = {
        {{"test", "-ip"}, "NET_Init: you must specify an IP address after -ip"},
        {{"test", "-ip", "300.1.1.1"}, "300.1.1.1 is not a valid IP address"},
        {{"test", "-ip", "gamebox"}, "gamebox is not a valid IP address"},
        {{"test", "-vornax"}, "NET_Init: you must specify an IP address after -vornax"},
        {{"test", "-vornax", "1.2.3"}, "1.2.3 is not a valid IP address"},
    };
    for (const Case& c : cases) {
        Args(c.args);
        // FatalText runs the call and gives the text of the fatal error that ended it.
        EXPECT_EQ(FatalText([&] { Start(); }), c.text);
        // Put back by hand: a start cut short by a fatal error does not return to set started, so
        // no shutdown will bring the count down.
        net_winsockStartups = 0;
    }
    Args({"test", "-ip", "127.0.0.1", "-vornax", "10.9.8.7"});
    ASSERT_NE(Start(), -1);
    EXPECT_EQ(net_trustedProxyAddress, IP(10, 9, 8, 7));
}

TEST_F(NetUdp, LocalAddressComesFromTheInterfacesByClass)
{
    Args({"test"});
    struct Case {
        std::vector<uint32_t> interfaces;
        uint32_t chosen;
    };
    const Case cases[] = {
        {{IP(169, 254, 3, 4), IP(192, 168, 0, 7)}, IP(192, 168, 0, 7)},  // link-local is unusable
        {{IP(192, 168, 0, 7), IP(81, 2, 3, 4)}, IP(81, 2, 3, 4)},        // internet beats local
        {{IP(81, 2, 3, 4), IP(192, 168, 0, 7)}, IP(81, 2, 3, 4)},
        {{IP(10, 0, 0, 1), IP(10, 0, 0, 2), IP(172, 16, 0, 3)}, IP(172, 16, 0, 3)},  // ties go later
        {{IP(10, 0, 0, 1)}, IP(10, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(ChooseFrom(c.interfaces, &output), c.chosen);
        char text[16];
        snprintf(text, sizeof text, "%u.%u.%u.%u", c.chosen >> 24, (c.chosen >> 16) & 255, (c.chosen >> 8) & 255,
                 c.chosen & 255);
        EXPECT_STREQ(net_myTcpipAddress, text);
        if (c.interfaces.size() > 1) {
            // rfind from position 0 can match only at the very start, so a result of 0 means that
            // the output begins with this line.
            EXPECT_EQ(output.rfind("\nMultiple IPs found\n", 0), 0u);
            EXPECT_NE(output.find(std::string("Using ip ") + text + "\n"), std::string::npos);
        } else {
            EXPECT_EQ(output, "");
        }
        WINS_Shutdown();
        started = false;
    }
    std::string output;
    ChooseFrom({IP(169, 254, 3, 4), IP(192, 168, 0, 7)}, &output);
    // Interfaces are listed in the order of the system, counted from 0. Both class names are
    // padded to 14 characters, so the addresses line up.
    EXPECT_NE(output.find("ip #0: unresolvable  169.254.3.4\nip #1: local network 192.168.0.7\n"), std::string::npos);
}

TEST_F(NetUdp, OldRuleTakesTheFirstUsableAddress)
{
    Args({"test", "-oldnet"});
    struct Case {
        std::vector<uint32_t> interfaces;
        uint32_t chosen;
        const char* printed;
    };
    const Case cases[] = {
        {{IP(81, 2, 3, 4), IP(10, 0, 0, 1)}, IP(81, 2, 3, 4), ""},
        {{IP(169, 254, 3, 4), IP(192, 168, 0, 7)}, IP(192, 168, 0, 7), ""},
        {{IP(0, 1, 2, 3)}, IP(0, 1, 2, 3), "Invalid IP (0.1.2.3): Is internet/network connected?\n"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(ChooseFrom(c.interfaces, &output), c.chosen);
        EXPECT_EQ(output, c.printed);
        WINS_Shutdown();
        started = false;
    }
    // A dedicated server chooses the same way.
    Args({"test"});
    // Needs no reset at the end, because SetUp clears it before the next test.
    isDedicated = true;
    EXPECT_EQ(ChooseFrom({IP(81, 2, 3, 4), IP(10, 0, 0, 1)}), IP(81, 2, 3, 4));
}

TEST_F(NetUdp, NamesStartingWithADigitArePartialAddresses)
{
    Args({"test"});
    ChooseFrom({IP(192, 168, 1, 20)});
    struct Case {
        const char* name;
        int result;
        uint32_t ip;
        int port;
    };
    const Case cases[] = {
        {"10", 0, IP(192, 168, 1, 10), 26000},
        {"10:27000", 0, IP(192, 168, 1, 10), 27000},
        {"5.6", 0, IP(192, 168, 5, 6), 26000},
        {"1.2.3.4", 0, IP(1, 2, 3, 4), 26000},
        {"1.2.3.4:65535", 0, IP(1, 2, 3, 4), 65535},
        {"1.2.3.4.5", -1},  // more than four groups
        {"10:0", -1},
        {"10:65536", -1},
        {"10:", -1},
        {"10:27x", -1},
        {"1234", -1},  // a fourth digit
        {"256", -1},
        {"10x", -1},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25.26.27.28.29.30", -1},
    };
    for (const Case& c : cases) {
        NetAddress a{};
        EXPECT_EQ(WINS_GetAddrFromName(c.name, &a), c.result) << c.name;
        // On failure the address is not looked at, so the failing cases leave out their ip and
        // port.
        if (c.result == 0) {
            EXPECT_EQ(WINS_AddressIP(&a), c.ip) << c.name;
            EXPECT_EQ(WINS_GetSocketPort(&a), c.port) << c.name;
        }
    }

    // A name that does not start with a digit goes to the resolver, whose answer is in network
    // order like the interfaces. The port is again the host port.
    faults.resolvedCount = 1;
    faults.resolved[0] = Wire(IP(9, 8, 7, 6));
    NetSys_SetFaults(&faults);
    NetAddress a{};
    EXPECT_EQ(WINS_GetAddrFromName("server.example", &a), 0);
    EXPECT_STREQ(WINS_AddrToString(&a), "9.8.7.6:26000");
    // A lookup that finds no address is a failure for the caller, not an empty address.
    faults.resolvedCount = 0;
    NetSys_SetFaults(&faults);
    EXPECT_EQ(WINS_GetAddrFromName("nowhere.example", &a), -1);
}

TEST_F(NetUdp, AddressTextsAndComparisons)
{
    NetAddress a{};
    ASSERT_EQ(WINS_StringToAddr("192.168.0.7:26001", &a), 0);
    EXPECT_EQ(a.family, NET_FAMILY_IPV4);
    EXPECT_STREQ(WINS_AddrToString(&a), "192.168.0.7:26001");
    // The port comes first, high byte first: 26001 is 0x6591.
    const uint8_t wire[14] = {0x65, 0x91, 192, 168, 0, 7};  // port, address, 8 zero bytes
    EXPECT_EQ(memcmp(a.data, wire, sizeof wire), 0);

    // Stricter than WINS_GetAddrFromName: all four groups and a port must be there, and nothing
    // may follow, not even a space.
    for (const char* bad : {"192.168.0.7", "1.2.3:5", "1.2.3.4:x", "1.2.3.4:70000", "256.1.1.1:5", "1.2.3.4:5 ", ""}) {
        NetAddress b{};
        EXPECT_EQ(WINS_StringToAddr(bad, &b), -1) << bad;
    }

    NetAddress otherPort = a, otherHost = a, otherFamily = a;
    WINS_SetSocketPort(&otherPort, 26002);
    // Bytes 0 and 1 hold the port and 2 to 5 the address, so this changes the last group from 7 to
    // 8.
    otherHost.data[5] = 8;
    otherFamily.family = NET_FAMILY_IPX;
    // 0 means the same address and port, 1 the same host on another port, and -1 another host or
    // family. Callers can thus tell a changed port from a stranger.
    EXPECT_EQ(WINS_AddrCompare(&a, &a), 0);
    EXPECT_EQ(WINS_AddrCompare(&a, &otherPort), 1);
    EXPECT_EQ(WINS_AddrCompare(&a, &otherHost), -1);
    EXPECT_EQ(WINS_AddrCompare(&a, &otherFamily), -1);

    char name[NET_NAMELEN];
    WINS_GetNameFromAddr(&a, name);
    EXPECT_STREQ(name, "192.168.0.7:26001");
}

TEST_F(NetUdp, SocketAddressOfALoopbackSocketIsTheLocalAddress)
{
    Args({"test"});
    ChooseFrom({IP(10, 1, 2, 3)});
    int s = NetSys_OpenDatagram();
    // Port 0 lets the system pick a free one, so the port has to be read back before it can be
    // compared.
    ASSERT_TRUE(NetSys_Bind(s, NetSysAddress{Wire(IP(127, 0, 0, 1)), 0}));
    NetSysAddress bound{};
    NetSys_GetSocketName(s, &bound);
    NetAddress a{};
    EXPECT_EQ(WINS_GetSocketAddr(s, &a), 0);
    EXPECT_EQ(WINS_AddressIP(&a), IP(10, 1, 2, 3));
    // BigShort gives a signed short. The cast to uint16_t brings ports above 32767 back from
    // negative numbers.
    EXPECT_EQ(WINS_GetSocketPort(&a), uint16_t(BigShort(short(bound.port))));
    NetSys_Close(s);
}

TEST_F(NetUdp, BroadcastsGoFromOneSocketAndFailQuietly)
{
    faults.sendObserver = RecordSend;
    // Just one failure: the first broadcast is refused and the second one, on the same socket,
    // must go through.
    faults.broadcastFailures = 1;
    int control = Start();
    ASSERT_NE(control, -1);
    const uint8_t data[4] = {1, 2, 3, 4};
    {
        PrintCapture capture;
        EXPECT_EQ(WINS_Broadcast(control, data, 4), -1);
        EXPECT_EQ(capture.Text(), "Unable to make socket broadcast capable\n");
    }

    EXPECT_EQ(WINS_Broadcast(control, data, 4), 4);
    // The host port is read at each broadcast, so the change shows in the next one without a
    // restart.
    net_hostport = 26010;
    EXPECT_EQ(WINS_Broadcast(control, data, 4), 4);
    // The refused attempt ended before anything was sent, so there are two entries and not three.
    ASSERT_EQ(sends.size(), 2u);
    // From a loopback address the broadcast stays on the loopback network.
    EXPECT_EQ(sends[0].ip, Wire(IP(127, 255, 255, 255)));
    EXPECT_EQ(uint16_t(BigShort(short(sends[0].port))), 26000);
    EXPECT_EQ(uint16_t(BigShort(short(sends[1].port))), 26010);

    // The first socket that broadcasts stays the only one allowed to; a second one is a fatal
    // error, not a return value.
    int other = WINS_OpenSocket(0);
    EXPECT_EQ(FatalText([&] { WINS_Broadcast(other, data, 4); }), "Attempted to use multiple broadcasts sockets");
    WINS_CloseSocket(other);

    // A send that fails is reported to the caller and nothing more.
    faults.sendFailures = 1;
    faults.sendError = NETSYS_EOTHER;
    NetSys_SetFaults(&faults);
    PrintCapture capture;
    EXPECT_EQ(WINS_Broadcast(control, data, 4), -1);
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(NetUdp, ReadAndWriteResults)
{
    ASSERT_NE(Start(), -1);
    int s = WINS_OpenSocket(0);
    uint8_t buf[16];
    NetAddress from{};
    EXPECT_EQ(WINS_Read(s, buf, sizeof buf, &from), 0) << "nothing waiting";

    struct Case {
        int error;
        int readResult;
        int writeResult;
    };
    // Would-block is no error in either direction. A refused connection reads as nothing waiting,
    // yet fails a write. Other errors give -1 both ways.
    const Case cases[] = {
        {NETSYS_EWOULDBLOCK, 0, 0},
        {NETSYS_ECONNREFUSED, 0, -1},
        {NETSYS_EOTHER, -1, -1},
    };
    NetAddress to{};
    WINS_MakeAddress(&to, IP(127, 0, 0, 1), 9);
    for (const Case& c : cases) {
        // One failure is armed for each direction, so the read and the write below each meet the
        // error of this case.
        faults.receiveFailures = 1;
        faults.receiveError = c.error;
        faults.sendFailures = 1;
        faults.sendError = c.error;
        NetSys_SetFaults(&faults);
        EXPECT_EQ(WINS_Read(s, buf, sizeof buf, &from), c.readResult) << c.error;
        EXPECT_EQ(WINS_Write(s, buf, 4, &to), c.writeResult) << c.error;
    }
    NetAddress ipx = to;
    ipx.family = NET_FAMILY_IPX;
    EXPECT_EQ(WINS_Write(s, buf, 4, &ipx), -1);

    // The two faults end differently: a socket that cannot be made non-blocking gives -1, while
    // one that cannot be bound is fatal.
    faults.nonBlockingFailures = 1;
    NetSys_SetFaults(&faults);
    EXPECT_EQ(WINS_OpenSocket(0), -1);
    // Cleared so that the next open gets as far as the bind.
    faults.nonBlockingFailures = 0;
    faults.bindFailures = 1;
    NetSys_SetFaults(&faults);
    EXPECT_EQ(FatalText([] { WINS_OpenSocket(0); }), "Unable to bind to 127.0.0.1:0");
    WINS_CloseSocket(s);
}

TEST_F(NetUdp, ListeningOpensTheAcceptSocketOnTheHostPort)
{
    // a free port on 127.0.0.1
    int probe = NetSys_OpenDatagram();
    ASSERT_TRUE(NetSys_Bind(probe, NetSysAddress{Wire(IP(127, 0, 0, 1)), 0}));
    NetSysAddress bound{};
    NetSys_GetSocketName(probe, &bound);
    NetSys_Close(probe);
    // Set before Start and WINS_Listen, so that the accept socket is opened on the port just found
    // free.
    net_hostport = uint16_t(BigShort(short(bound.port)));

    ASSERT_NE(Start(), -1);
    EXPECT_EQ(WINS_CheckNewConnections(), -1);
    WINS_Listen(true);
    int accept = WINS_CheckNewConnections();
    EXPECT_EQ(accept, -1) << "nothing waits yet";
    WINS_Listen(true);  // no second socket

    int client = WINS_OpenSocket(0);
    NetAddress server{};
    WINS_MakeAddress(&server, IP(127, 0, 0, 1), net_hostport);
    EXPECT_EQ(WINS_Write(client, nullptr, 0, &server), 0) << "an empty datagram";
    // Waits up to a second, as a datagram need not have arrived by the time the write returns.
    double until = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + 1;
    while ((accept = WINS_CheckNewConnections()) == -1 &&
           std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(accept, -1) << "an empty datagram waits too, so that it can be taken away";
    uint8_t buf[8];
    NetAddress from{};
    // A length of 0 is also the answer for nothing waiting. That the datagram was taken away shows
    // in the next check, which gives -1 again.
    EXPECT_EQ(WINS_Read(accept, buf, sizeof buf, &from), 0);
    EXPECT_EQ(WINS_CheckNewConnections(), -1);

    WINS_Listen(false);
    EXPECT_EQ(WINS_CheckNewConnections(), -1);
    WINS_CloseSocket(client);
}

}  // namespace
