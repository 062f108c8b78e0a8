// Datagram sockets on 127.0.0.1, the machine's own addresses, and the failures tests
// can inject.
#include "core/common.h"
#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

uint32_t Wire(int a, int b, int c, int d)
{
    return uint32_t(BigLong(int32_t(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d))));
}
const uint32_t kLoopback = Wire(127, 0, 0, 1);

bool IsLoopbackNet(uint32_t wire) { return (uint32_t(BigLong(int32_t(wire))) >> 24) == 127; }

// A non-blocking socket bound to 127.0.0.1 on a port of the system's choice.
int LoopbackSocket(NetSysAddress* name = nullptr)
{
    int s = NetSys_OpenDatagram();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_NE(s, -1);
    EXPECT_TRUE(NetSys_SetNonBlocking(s));
    EXPECT_TRUE(NetSys_Bind(s, NetSysAddress{kLoopback, 0}));
    // Binding to port 0 lets the system choose, so the real port has to be read back before anyone
    // can send here.
    if (name) {
        EXPECT_TRUE(NetSys_GetSocketName(s, name));
    }
    return s;
}

// Waits (briefly) for a datagram to arrive on the socket.
int WaitBytes(int s)
{
    // Up to 1000 tries with 1 ms sleeps, so about a second or more. A negative count also ends the
    // wait, and 0 means nothing came.
    for (int i = 0; i < 1000; i++) {
        int n = NetSys_BytesWaiting(s);
        if (n != 0)
            return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// Global because the observer is a plain function with no context argument; SetUp empties it for
// each test.
std::vector<NetSysAddress> observed;
bool Swallow(int, const void*, int, const NetSysAddress& to)
{
    observed.push_back(to);
    return true;
}

class NetSys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start from NetSys_NoFaults and not from a zeroed record: zero can be an injected answer
        // itself, as when resolvedCount 0 makes a name resolve to nothing.
        faults = NetSys_NoFaults();
        observed.clear();
    }
    void TearDown() override { NetSys_SetFaults(nullptr); }
    // The tests call this again after changing faults, so none counts on an edit being noticed by
    // itself.
    void Apply() { NetSys_SetFaults(&faults); }
    NetSysFaults faults{};
};

TEST_F(NetSys, DatagramsTravelBetweenLoopbackSockets)
{
    NetSysAddress aName{}, bName{};
    int a = LoopbackSocket(&aName), b = LoopbackSocket(&bName);
    EXPECT_EQ(aName.ip, kLoopback);
    EXPECT_NE(aName.port, 0);

    uint8_t buf[100];
    NetSysAddress from{};
    EXPECT_EQ(NetSys_ReceiveFrom(b, buf, sizeof buf, &from), -1);
    EXPECT_EQ(NetSys_LastError(), NETSYS_EWOULDBLOCK);

    const uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(NetSys_SendTo(a, hello, 5, bName), 5);
    // Wait first: the socket does not block, so receiving too early would give -1.
    EXPECT_EQ(WaitBytes(b), 5);
    EXPECT_EQ(NetSys_ReceiveFrom(b, buf, sizeof buf, &from, true), 5);
    EXPECT_EQ(NetSys_BytesWaiting(b), 5) << "a peek leaves it";
    EXPECT_EQ(NetSys_ReceiveFrom(b, buf, sizeof buf, &from), 5);
    EXPECT_EQ(memcmp(buf, hello, 5), 0);
    EXPECT_EQ(from.ip, aName.ip);
    EXPECT_EQ(from.port, aName.port);

    // A datagram longer than the buffer is cut without a word; the rest is gone.
    std::vector<uint8_t> big(3000, 7);
    EXPECT_EQ(NetSys_SendTo(a, big.data(), int(big.size()), bName), 3000);
    EXPECT_EQ(WaitBytes(b), 3000);
    EXPECT_EQ(NetSys_ReceiveFrom(b, buf, sizeof buf, &from), int(sizeof buf));
    EXPECT_EQ(NetSys_ReceiveFrom(b, buf, sizeof buf, &from), -1);

    NetSys_Close(a);
    NetSys_Close(b);
}

TEST_F(NetSys, OwnAddressesComeFromTheInterfacesNotTheHostName)
{
    // Debian maps the host name to 127.0.1.1: that must not win over an interface.
    faults.resolvedCount = 1;
    faults.resolved[0] = Wire(127, 0, 1, 1);
    faults.interfaceCount = 2;
    faults.interfaces[0] = Wire(10, 1, 2, 3);
    faults.interfaces[1] = Wire(192, 168, 5, 5);
    Apply();
    uint32_t out[4];
    ASSERT_EQ(NetSys_LocalAddresses(out, 4), 2);
    EXPECT_EQ(out[0], Wire(10, 1, 2, 3));
    EXPECT_EQ(out[1], Wire(192, 168, 5, 5));

    // No interface: the host name's addresses, and without those 127.0.0.1.
    faults.interfaceCount = 0;
    Apply();
    ASSERT_EQ(NetSys_LocalAddresses(out, 4), 1);
    EXPECT_EQ(out[0], Wire(127, 0, 1, 1));
    faults.resolvedCount = 0;
    Apply();
    ASSERT_EQ(NetSys_LocalAddresses(out, 4), 1);
    EXPECT_EQ(out[0], kLoopback);

    // This machine: interface addresses, never loopback ones unless that is all there is.
    NetSys_SetFaults(nullptr);
    int n = NetSys_LocalAddresses(out, 4);
    ASSERT_GE(n, 1);
    for (int i = 0; i < n; i++) {
        // A loopback address is acceptable only as the single entry of the list.
        if (IsLoopbackNet(out[i])) {
            EXPECT_EQ(n, 1);
        }
    }
}

TEST_F(NetSys, InjectedFailuresAndNames)
{
    faults.openFailures = 1;
    faults.hostName = "gamebox.lan";
    Apply();
    EXPECT_EQ(NetSys_OpenDatagram(), -1);
    EXPECT_EQ(NetSys_LastError(), NETSYS_EOTHER);
    char name[64];
    ASSERT_TRUE(NetSys_GetHostName(name, sizeof name));
    EXPECT_STREQ(name, "gamebox.lan");

    NetSysAddress bName{};
    // The one injected open failure was used up above, so both of these sockets open.
    int a = LoopbackSocket(), b = LoopbackSocket(&bName);
    // Cleared so that the next Apply does not make opening socket c fail; only its bind should.
    faults.openFailures = 0;
    faults.sendFailures = 1;
    faults.sendError = NETSYS_EWOULDBLOCK;
    faults.receiveFailures = 1;
    faults.receiveError = NETSYS_ECONNREFUSED;
    faults.bindFailures = 1;
    faults.hostNameFails = true;
    Apply();
    uint8_t buf[4] = {};
    EXPECT_EQ(NetSys_SendTo(a, buf, 4, bName), -1);
    EXPECT_EQ(NetSys_LastError(), NETSYS_EWOULDBLOCK);
    EXPECT_EQ(NetSys_SendTo(a, buf, 4, bName), 4) << "one failure only";
    // The injected error comes back without consuming anything: the 4 bytes of the second send are
    // still there to be read below.
    EXPECT_EQ(NetSys_ReceiveFrom(b, buf, 4, nullptr), -1);
    EXPECT_EQ(NetSys_LastError(), NETSYS_ECONNREFUSED);
    EXPECT_EQ(WaitBytes(b), 4);
    EXPECT_EQ(NetSys_ReceiveFrom(b, buf, 4, nullptr), 4);
    int c = NetSys_OpenDatagram();
    EXPECT_FALSE(NetSys_Bind(c, NetSysAddress{kLoopback, 0}));
    EXPECT_FALSE(NetSys_GetHostName(name, sizeof name));
    NetSys_Close(a);
    NetSys_Close(b);
    NetSys_Close(c);
}

TEST_F(NetSys, LimitedBroadcastStaysOnLoopbackWhereThatIsAllThereIs)
{
    const NetSysAddress everyone{NETSYS_BROADCAST, uint16_t(BigShort(26000))};
    faults.sendObserver = Swallow;
    faults.interfaceCount = 1;
    faults.interfaces[0] = Wire(10, 1, 2, 3);
    Apply();
    const uint8_t data[2] = {1, 2};

    int loop = LoopbackSocket();
    ASSERT_TRUE(NetSys_SetBroadcast(loop));
    EXPECT_EQ(NetSys_SendTo(loop, data, 2, everyone), 2);

    int any = NetSys_OpenDatagram();
    ASSERT_TRUE(NetSys_Bind(any, NetSysAddress{0, 0}));
    EXPECT_EQ(NetSys_SendTo(any, data, 2, everyone), 2);
    faults.interfaceCount = 0;
    Apply();
    EXPECT_EQ(NetSys_SendTo(any, data, 2, everyone), 2);

    ASSERT_EQ(observed.size(), 3u);
    EXPECT_EQ(observed[0].ip, Wire(127, 255, 255, 255));
    EXPECT_EQ(observed[0].port, everyone.port);
    EXPECT_EQ(observed[1].ip, NETSYS_BROADCAST) << "a machine on a network broadcasts there";
    EXPECT_EQ(observed[2].ip, Wire(127, 255, 255, 255));
    NetSys_Close(loop);
    NetSys_Close(any);
}

TEST_F(NetSys, NamesResolveWithOrWithoutATimeLimit)
{
    uint32_t out[4];
    for (int timeout : {0, 2000}) {
        int n = NetSys_ResolveName("localhost", out, 4, timeout);
        ASSERT_GE(n, 1) << timeout;
        bool found = false;
        for (int i = 0; i < n; i++)
            found |= out[i] == kLoopback;
        EXPECT_TRUE(found) << timeout;
    }
    // An injected count of 0 replaces the real lookup, so even localhost yields nothing.
    faults.resolvedCount = 0;
    Apply();
    EXPECT_EQ(NetSys_ResolveName("localhost", out, 4), 0);
}

}  // namespace
