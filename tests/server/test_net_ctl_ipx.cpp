// The IPX driver over the IPX-in-UDP stand-in: address texts and names, comparison, the
// socket table, the sequence number on the wire, and two processes that find each other
// with the LAN search and play a connection over IPX.
#include "platform/net_ipx.h"
#include "server/net/net_ipx.h"
#include "tests/server/test_net_ctl_fixture.h"
#include "tests/support/once.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace nettest;
using namespace ctltest;

namespace {

// The fixture starts the network once with UDP switched off, so the engine's own calls, from
// NET_Slist_f to NET_Connect, go through LAN driver 1. Addresses are built by hand here: four
// network bytes, then the node from data + 4, then the port. The packet test sets a bare NetIpx
// socket beside the WIPX ones, which shows the header that WIPX_Write adds and WIPX_Read takes
// off. The last test forks a server, and a pipe holds the client back until that server listens.
// TearDown closes the engine's connections; a test closes the raw and WIPX sockets it opened
// itself.
NetAddress Ipx(std::initializer_list<int> network, std::initializer_list<int> node, int socket)
{
    NetAddress a{};
    a.family = NET_FAMILY_IPX;
    int i = 0;
    for (int v : network)
        a.data[i++] = uint8_t(v);
    for (int v : node)
        a.data[i++] = uint8_t(v);
    WIPX_SetSocketPort(&a, socket);
    return a;
}

// An IPX socket number whose UDP port is free.
int FreeSocketNumber() { return FreePort() ^ NETIPX_PORT_XOR; }

class NetIpx : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OncePerProgram([] { StartNetwork({"test", "-ipx", "-noudp"}); });
    }
    void SetUp() override
    {
        ASSERT_TRUE(net_landrivers[1].initialized);
        ASSERT_FALSE(net_landrivers[0].initialized) << "-noudp";
        TestClock::SetAutoStep(0.01);
        fakeServer = FakeServer{};
    }
    void TearDown() override
    {
        // The loop closes the head of the list again and again, so it ends only because NET_Close
        // takes the socket off net_activeSockets.
        while (net_activeSockets)
            NET_Close(net_activeSockets);
        TestClock::SetAutoStep(0);
    }
};

TEST_F(NetIpx, AddressTextsAndNames)
{
    NetAddress a = Ipx({0, 0, 0, 0}, {0x02, 0, 0x12, 0x34, 0xab, 0xcd}, 26000);
    EXPECT_STREQ(WIPX_AddrToString(&a), "00000000:02001234abcd:26000");
    NetAddress back{};
    // Upper case hex is read too, though the text written out is lower case.
    ASSERT_EQ(WIPX_StringToAddr("00000000:02001234ABCD:26000", &back), 0);
    EXPECT_EQ(WIPX_AddrCompare(&a, &back), 0);
    EXPECT_EQ(back.family, NET_FAMILY_IPX);

    // Each text breaks one part of the form: a missing port or separator, a wrong separator, a
    // digit that is not hex, a port of 65536 (one past 16 bits), a letter after the port, or an
    // IPv4 address.
    for (const char* bad : {"", "00000000:02001234abcd:", "00000000:02001234abcd", "00000000-02001234abcd:1",
                            "00000000:02001234abcd-1", "0000000g:02001234abcd:1", "00000000:0200123xabcd:1",
                            "00000000:02001234abcd:65536", "00000000:02001234abcd:12a", "127.0.0.1:26000"})
        EXPECT_EQ(WIPX_StringToAddr(bad, &back), -1) << bad;

    struct Case {
        const char* name;
        const char* text;  // of the address found, null: none
    };
    // A name without a port takes net_hostport, and 26001 is set just for this so that the added
    // port can be told from one given in the name.
    net_hostport = 26001;
    // Twelve hex digits alone get network zero and the host port; eleven are refused. A port in
    // the name wins over net_hostport, and the six digits of 123456 do not fit a port.
    const Case cases[] = {
        {"02001234abcd", "00000000:02001234abcd:26001"},
        {"0000000a:02001234abcd", "0000000a:02001234abcd:26001"},
        {"0000000a:02001234abcd:5", "0000000a:02001234abcd:5"},
        {"0000000a:02001234abcd:12345", "0000000a:02001234abcd:12345"},
        {"02001234abc", nullptr},
        {"0000000a:02001234abcd:123456", nullptr},
        {"localhost", nullptr},
    };
    for (const Case& c : cases) {
        NetAddress found{};
        int r = WIPX_GetAddrFromName(c.name, &found);
        if (c.text) {
            ASSERT_EQ(r, 0) << c.name;
            EXPECT_STREQ(WIPX_AddrToString(&found), c.text);
        } else {
            EXPECT_EQ(r, -1) << c.name;
        }
    }
    net_hostport = DEFAULT_NET_HOSTPORT;
}

TEST_F(NetIpx, NetworkZeroMatchesAnyNetwork)
{
    NetAddress a = Ipx({0, 0, 0, 0}, {2, 0, 1, 2, 3, 4}, 100);
    struct Case {
        NetAddress b;
        int result;
    };
    // The result has three values: 0 for the same address, 1 for the same host with another socket
    // (100 against 101), -1 for another host.
    const Case cases[] = {
        {Ipx({0, 0, 0, 7}, {2, 0, 1, 2, 3, 4}, 100), 0},
        {Ipx({0, 0, 0, 0}, {2, 0, 1, 2, 3, 4}, 101), 1},
        {Ipx({0, 0, 0, 0}, {2, 0, 1, 2, 3, 5}, 100), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WIPX_AddrCompare(&a, &c.b), c.result) << WIPX_AddrToString(&c.b);
    // Zero is a wildcard, so matching does not carry over: network 7 and network 8 both match
    // network 0 but not each other.
    NetAddress x = Ipx({0, 0, 0, 7}, {2, 0, 1, 2, 3, 4}, 100), y = Ipx({0, 0, 0, 8}, {2, 0, 1, 2, 3, 4}, 100);
    EXPECT_EQ(WIPX_AddrCompare(&x, &y), -1) << "two given networks must agree";
    NetAddress udp;
    WINS_MakeAddress(&udp, 0x7F000001u, 100);
    EXPECT_EQ(WIPX_AddrCompare(&a, &udp), -1);
}

TEST_F(NetIpx, TheNineteenthSocketFails)
{
    std::vector<int> opened;
    for (;;) {
        int s = WIPX_OpenSocket(0);
        if (s == -1)
            break;
        opened.push_back(s);
        // Ends the test if the table has no limit, instead of opening sockets without end.
        ASSERT_LT(opened.size(), 40u);
    }
    EXPECT_EQ(opened.size() + 1, size_t(IPX_MAX_SOCKETS)) << "the control socket holds one";
    // The table is full at this point, so the entry just closed is the one free place and the next
    // open has to return the same number.
    WIPX_CloseSocket(opened.back());
    int again = WIPX_OpenSocket(0);
    EXPECT_EQ(again, opened.back()) << "a closed entry is taken again";
    opened.back() = again;
    for (int s : opened)
        WIPX_CloseSocket(s);
}

TEST_F(NetIpx, PacketsCarryASequenceNumberTheReaderStrips)
{
    int a = WIPX_OpenSocket(0), b = WIPX_OpenSocket(FreeSocketNumber());
    NetAddress to{}, from{};
    WIPX_GetSocketAddr(b, &to);
    uint8_t own[6];
    NetIpx_OwnNode(own);
    EXPECT_EQ(memcmp(to.data + 4, own, 6), 0);
    EXPECT_EQ(own[0], 0x02);

    // What goes out: the sending socket's sequence (0, 1, ...) and the payload.
    int raw = NetIpx_Open();
    // Socket number 0 lets the system choose, which is why the number is read back before rawTo is
    // filled in.
    ASSERT_TRUE(NetIpx_Bind(raw, 0));
    NetIpxAddress rawAddr{};
    NetIpx_GetSocketName(raw, &rawAddr);
    NetAddress rawTo{};
    rawTo.family = NET_FAMILY_IPX;
    memcpy(rawTo.data + 4, own, 6);
    WIPX_SetSocketPort(&rawTo, rawAddr.socket);
    const uint8_t hello[] = {'h', 'i'};
    // WIPX_Write reports the 2 payload bytes, although 6 go out with the sequence number in front.
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(WIPX_Write(a, hello, 2, &rawTo), 2);
    uint8_t buf[64];
    NetIpxAddress sender{};
    for (uint8_t expected : {0, 1}) {
        int n = -1;
        // The receive call does not block and gives a negative result while nothing waits, so it
        // is tried again.
        for (int tries = 0; tries < 1000 && n < 0; tries++)
            n = NetIpx_ReceiveFrom(raw, buf, sizeof buf, &sender);
        ASSERT_EQ(n, 6);
        // Byte 0 goes from 0 to 1 between the two packets, so the sequence number travels with its
        // low byte first.
        EXPECT_EQ(buf[0], expected);
        EXPECT_EQ(buf[4], 'h');
    }

    // What comes in: fewer than 4 bytes read as nothing, and the datagram is gone.
    NetIpxAddress bAddr = {{0, 0, 0, 0}, {}, uint16_t(WIPX_GetSocketPort(&to))};
    memcpy(bAddr.node, own, 6);
    const uint8_t shortOne[] = {1, 2, 3};
    NetIpx_SendTo(raw, shortOne, 3, bAddr);
    // The four 9s sit where the sequence number belongs; the reader drops them whatever their
    // value and hands over "ok".
    const uint8_t fine[] = {9, 9, 9, 9, 'o', 'k'};
    NetIpx_SendTo(raw, fine, 6, bAddr);
    // A datagram for another node on this machine is not for us.
    NetIpxAddress elsewhere = bAddr;
    // The socket number is unchanged, and the UDP port follows from it, so the node alone tells
    // this datagram from one meant for b.
    elsewhere.node[5] ^= 0xff;
    NetIpx_SendTo(raw, fine, 6, elsewhere);
    // The reads below do not wait, so the datagrams need a moment to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(WIPX_Read(b, buf, sizeof buf, &from), 0);
    EXPECT_EQ(WIPX_Read(b, buf, sizeof buf, &from), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ok");
    EXPECT_EQ(WIPX_GetSocketPort(&from), rawAddr.socket);
    EXPECT_EQ(WIPX_Read(b, buf, sizeof buf, &from), 0) << "the other node's datagram was dropped";

    NetIpx_Close(raw);
    WIPX_CloseSocket(a);
    WIPX_CloseSocket(b);
}

// Runs this engine's server over IPX in a child process (a node of its own): it answers
// the search, accepts one connection and answers its reliable message. Its status is 0
// when the connection was met at the client's fresh socket.
pid_t ForkIpxServer(int readyPipe)
{
    pid_t pid = fork();
    // The parent leaves here with the child's id; the lines below run in the child, on its own
    // copy of the network state.
    if (pid != 0)
        return pid;
    Cvar_Set("hostname", "ipxarena");
    Datagram_Listen(true);
    net_listening = true;
    // The byte is written after Datagram_Listen, so a search started once it is read cannot come
    // too early.
    char ready = 1;
    if (write(readyPipe, &ready, 1) != 1)
        _exit(9);
    // The child must not come back from this call: no return follows, and the test body belongs to
    // the parent.
    AnswerOnePing(10);
}

TEST_F(NetIpx, TwoProcessesFindEachOtherAndConnect)
{
    // Set before the fork so that both processes inherit the same port, one to listen on and one
    // to search.
    net_hostport = net_defaulthostport = FreeSocketNumber();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = ForkIpxServer(fds[1]);
    char ready = 0;
    ASSERT_EQ(read(fds[0], &ready, 1), 1);
    close(fds[0]);
    close(fds[1]);

    PrintCapture console;
    TestClock::SetAutoStep(0);
    NET_Slist_f();
    while (net_slistInProgress) {  // in step with real time, so that the other process answers
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TestClock::Advance(0.01);
        NET_Poll();
    }
    TestClock::SetAutoStep(0.01);
    ASSERT_EQ(net_hostcacheCount, 1) << console.Text();
    EXPECT_STREQ(net_hostcache[0].name, "ipxarena");
    EXPECT_EQ(net_hostcache[0].ldriver, 1);
    char childNode[16];
    // The child's node is 02 00 and then its process id as 32 bits: id 4660 is hex 1234 and gives
    // 020000001234.
    snprintf(childNode, sizeof childNode, "0200%08x", unsigned(child));
    EXPECT_EQ(std::string(net_hostcache[0].cname),
              std::string("00000000:") + childNode + ":" + std::to_string(net_hostport));

    // "ipxarena" is no IPX address text, so the name has to be found in the host cache that the
    // search filled.
    DVSocket* sock = NET_Connect("ipxarena");
    ASSERT_NE(sock, nullptr) << console.Text();
    EXPECT_EQ(sock->lanDriver, 1);
    std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
    SizeBuffer m = MakeMessage(ping);
    ASSERT_EQ(NET_SendMessage(sock, &m), 1);
    int got = 0;
    // Real time sets this limit, because the answer depends on another process and not on the test
    // clock.
    double until = RealSeconds() + 10;
    while (got != 1 && RealSeconds() < until) {
        got = NET_GetMessage(sock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(got, 1);
    EXPECT_EQ(Received(), (std::vector<uint8_t>{'p', 'o', 'n', 'g'}));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
