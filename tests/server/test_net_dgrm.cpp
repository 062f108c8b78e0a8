// The datagram transport over UDP on 127.0.0.1: reliable fragments and acknowledgements,
// unreliable sequencing, hostile packets, the reassembly bound, the first-packet rule,
// time-outs, send-to-all, and delivery through a relay that loses, repeats and reorders.
#include "server/net/net_dgrm.h"
#include "server/net/net_udp.h"
#include "platform/net.h"
#include "tests/server/test_net_fixture.h"
#include "tests/support/once.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <random>
#include <thread>

using namespace nettest;

namespace {

using Bytes = std::vector<uint8_t>;

double RealSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

NetAddress AddressOf(int socket)
{
    NetAddress a{};
    WINS_GetSocketAddr(socket, &a);
    return a;
}

Bytes Packet(uint32_t flags, int length, uint32_t sequence, const Bytes& payload)
{
    Bytes p(8);
    uint32_t w0 = flags | uint32_t(length), w1 = sequence;
    for (int i = 0; i < 4; i++) {
        p[i] = uint8_t(w0 >> (24 - 8 * i));
        p[4 + i] = uint8_t(w1 >> (24 - 8 * i));
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}
// A packet whose header length is what it carries.
Bytes Packet(uint32_t flags, uint32_t sequence, const Bytes& payload)
{
    return Packet(flags, 8 + int(payload.size()), sequence, payload);
}

struct Header {
    uint32_t flags;
    int length;
    uint32_t sequence;
};
Header ReadHeader(const Bytes& p)
{
    auto word = [&](int at) {
        return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
    };
    return Header{word(0) & ~PACKET_LENGTH_MASK, int(word(0) & PACKET_LENGTH_MASK), word(4)};
}

// A bare UDP socket on 127.0.0.1 that plays the other end by hand.
struct RawPeer {
    int socket = WINS_OpenSocket(0);
    NetAddress addr = AddressOf(socket);
    ~RawPeer() { WINS_CloseSocket(socket); }

    void Send(const DVSocket* to, const Bytes& bytes) const
    {
        NetAddress a = AddressOf(to->socket);
        ASSERT_EQ(WINS_Write(socket, bytes.data(), int(bytes.size()), &a), int(bytes.size()));
    }
    // The next packet, or empty when none came within the wait.
    Bytes Receive(double wait = 1.0) const
    {
        uint8_t buf[2048];
        double until = RealSeconds() + wait;
        do {
            NetAddress from{};
            int n = WINS_Read(socket, buf, sizeof buf, &from);
            if (n > 0)
                return Bytes(buf, buf + n);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } while (RealSeconds() < until);
        return {};
    }
};

class NetDatagram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OncePerProgram([] { StartNetwork({"test", "-ip", "127.0.0.1"}); });
    }

    void SetUp() override
    {
        ASSERT_TRUE(net_drivers[1].initialized);
        fakeServer = FakeServer{};
        net_activeconnections = 0;
        developer.value = 0;
        TestClock::SetAutoStep(0);
        net_datagramStats = DatagramStats{};
        net_messagesSent = net_messagesReceived = 0;
        net_unreliableMessagesSent = net_unreliableMessagesReceived = 0;
        Cvar_Set("net_messagetimeout", "300");
    }
    void TearDown() override
    {
        while (net_activeSockets)
            NET_Close(net_activeSockets);
        net_banAddress = 0;
        net_banMask = 0xFFFFFFFFu;
    }

    // A datagram connection on its own socket whose peer is the given address.
    static DVSocket* Connection(const NetAddress& peer)
    {
        net_driverlevel = 1;
        DVSocket* s = NET_NewDVSocket();
        EXPECT_NE(s, nullptr);
        s->lanDriver = 0;
        s->socket = WINS_OpenSocket(0);
        s->addr = peer;
        COM_CopyBounded(s->address, WINS_AddrToString(&peer), sizeof s->address);
        return s;
    }
    static std::pair<DVSocket*, DVSocket*> Pair()
    {
        DVSocket* a = Connection(NetAddress{});
        DVSocket* b = Connection(AddressOf(a->socket));
        a->addr = AddressOf(b->socket);
        return {a, b};
    }

    // The first non-zero result of NET_GetMessage within a real-time wait, else 0.
    static int GetWithin(DVSocket* s, double wait = 1.0)
    {
        double until = RealSeconds() + wait;
        do {
            if (int r = NET_GetMessage(s))
                return r;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } while (RealSeconds() < until);
        return 0;
    }
    // NET_GetMessage once what was sent to the connection has arrived.
    static int GetAfterArrival(DVSocket* s)
    {
        double until = RealSeconds() + 0.1;
        while (NetSys_BytesWaiting(s->socket) <= 0 && RealSeconds() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return NET_GetMessage(s);
    }

    static int Send(DVSocket* s, const Bytes& bytes, bool reliable = true)
    {
        Bytes copy = bytes;
        SizeBuffer m = MakeMessage(copy);
        return reliable ? NET_SendMessage(s, &m) : NET_SendUnreliableMessage(s, &m);
    }
};

TEST_F(NetDatagram, TwoEndpointsExchangeReliableAndUnreliableMessages)
{
    auto [a, b] = Pair();
    const Bytes small = Pattern(40, 1), big = Pattern(8192, 2), datagram = Pattern(1024, 3);

    EXPECT_EQ(Send(a, small), 1);
    EXPECT_EQ(GetWithin(b), 1);
    EXPECT_EQ(Received(), small);
    EXPECT_EQ(GetAfterArrival(a), 0);
    EXPECT_TRUE(NET_CanSendMessage(a)) << "the acknowledgement came back";

    // Eight fragments: each goes out when the one before is acknowledged.
    EXPECT_EQ(Send(a, big), 1);
    int result = 0;
    for (int round = 0; round < 100 && result == 0; round++) {
        result = GetWithin(b, 0.01);
        NET_GetMessage(a);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Received(), big);
    EXPECT_EQ(a->sendSequence, 9u);
    EXPECT_EQ(b->receiveSequence, 9u);

    EXPECT_EQ(Send(b, datagram, false), 1);
    EXPECT_EQ(GetWithin(a), 2);
    EXPECT_EQ(Received(), datagram);
    EXPECT_EQ(net_unreliableMessagesReceived, 1u);
    EXPECT_EQ(net_messagesReceived, 2u);
}

TEST_F(NetDatagram, LongMessageGoesInFragmentsEachAfterTheLastWasAcknowledged)
{
    RawPeer peer;
    DVSocket* s = Connection(peer.addr);
    const Bytes message = Pattern(2500, 7);
    ASSERT_EQ(Send(s, message), 1);

    const int sizes[] = {1024, 1024, 452};
    Bytes joined;
    for (uint32_t i = 0; i < 3; i++) {
        Bytes p = peer.Receive();
        ASSERT_EQ(p.size(), size_t(8 + sizes[i])) << i;
        Header h = ReadHeader(p);
        EXPECT_EQ(h.flags, PACKET_DATA | (i == 2 ? PACKET_EOM : 0u)) << i;
        EXPECT_EQ(h.length, int(p.size()));
        EXPECT_EQ(h.sequence, i);
        joined.insert(joined.end(), p.begin() + 8, p.end());
        EXPECT_TRUE(peer.Receive(0.02).empty()) << "nothing more before the acknowledgement";
        EXPECT_FALSE(NET_CanSendMessage(s));
        peer.Send(s, Packet(PACKET_ACK, i, {}));
        EXPECT_EQ(GetAfterArrival(s), 0);
    }
    EXPECT_EQ(joined, message);
    EXPECT_TRUE(NET_CanSendMessage(s));

    developer.value = 1;
    PrintCapture capture;
    peer.Send(s, Packet(PACKET_ACK, 2, {}));
    peer.Send(s, Packet(PACKET_ACK, 0, {}));
    GetAfterArrival(s);
    EXPECT_EQ(capture.Text(), "Duplicate ACK received\nStale ACK received\n");
}

TEST_F(NetDatagram, LostAcknowledgementIsResentAfterOneSecondAndDeliveredOnce)
{
    RawPeer peer;
    DVSocket* s = Connection(peer.addr);
    ASSERT_EQ(Send(s, Pattern(100, 1)), 1);
    Bytes first = peer.Receive();
    ASSERT_FALSE(first.empty());

    TestClock::Advance(0.9);
    NET_GetMessage(s);
    EXPECT_TRUE(peer.Receive(0.02).empty()) << "not before a second has passed";
    TestClock::Advance(0.2);
    NET_GetMessage(s);
    EXPECT_EQ(peer.Receive(), first) << "the same fragment again";
    EXPECT_EQ(net_datagramStats.packetsReSent, 1u);

    // The receiving side: a repeated fragment is acknowledged again but not delivered.
    RawPeer sender;
    DVSocket* r = Connection(sender.addr);
    sender.Send(r, first);
    EXPECT_EQ(GetWithin(r), 1);
    sender.Send(r, first);
    EXPECT_EQ(GetAfterArrival(r), 0);
    EXPECT_EQ(net_datagramStats.receivedDuplicateCount, 1u);
    for (int i = 0; i < 2; i++) {
        Bytes ack = sender.Receive();
        ASSERT_EQ(ack.size(), 8u);
        EXPECT_EQ(ReadHeader(ack).flags, PACKET_ACK);
        EXPECT_EQ(ReadHeader(ack).sequence, 0u);
    }
}

TEST_F(NetDatagram, UnreliableDatagramsSkipGapsAndDropStaleOnes)
{
    RawPeer peer;
    DVSocket* r = Connection(peer.addr);
    auto deliver = [&](uint32_t seq) {
        peer.Send(r, Packet(PACKET_UNRELIABLE, seq, Pattern(10, int(seq))));
        return GetAfterArrival(r);
    };
    EXPECT_EQ(deliver(4), 2);
    uint32_t dropped = net_datagramStats.droppedDatagrams;
    EXPECT_EQ(deliver(5), 2);
    EXPECT_EQ(deliver(7), 2);
    EXPECT_EQ(Received(), Pattern(10, 7));
    EXPECT_EQ(net_datagramStats.droppedDatagrams, dropped + 1);
    EXPECT_EQ(deliver(6), 0);
    EXPECT_EQ(net_datagramStats.staleDatagramCount, 1u);
    EXPECT_EQ(r->unreliableReceiveSequence, 8u);
}

// Sequence numbers far apart, near the top of the range: the gaps are counted modulo 2^32
// and the connection keeps delivering.
TEST_F(NetDatagram, HugeSequenceGapsAreCountedWithoutOverflow)
{
    RawPeer peer;
    DVSocket* r = Connection(peer.addr);
    auto deliver = [&](uint32_t seq) {
        peer.Send(r, Packet(PACKET_UNRELIABLE, seq, Pattern(10, int(seq & 0xFFFF))));
        return GetAfterArrival(r);
    };
    EXPECT_EQ(deliver(0x7FFFFFF0u), 2);
    EXPECT_EQ(deliver(0xFFFFFFF0u), 2);
    EXPECT_EQ(net_datagramStats.droppedDatagrams, 0x7FFFFFF0u + 0x7FFFFFFFu);
    EXPECT_EQ(deliver(0xFFFFFFFFu), 2);
    EXPECT_EQ(r->unreliableReceiveSequence, 0u) << "the next one expected wraps to 0";
    EXPECT_EQ(deliver(0), 2);
    EXPECT_EQ(Received(), Pattern(10, 0));
    EXPECT_NE(RunCommand("net_stats").find("droppedDatagrams           = 4294967293\n"), std::string::npos);
}

TEST_F(NetDatagram, HostilePacketsAreDroppedCountedAndLeaveTheConnectionWorking)
{
    struct Case {
        const char* what;
        Bytes packet;
        uint32_t DatagramStats::*counter;
    };
    const Case cases[] = {
        {"three bytes", {1, 2, 3}, &DatagramStats::shortPacketCount},
        {"length field below the header", Packet(PACKET_UNRELIABLE, 4, 0, {}), &DatagramStats::shortPacketCount},
        {"length beyond what arrived", Packet(PACKET_UNRELIABLE, 100, 0, Pattern(10, 1)),
         &DatagramStats::shortPacketCount},
        {"truncated fragment", Packet(PACKET_DATA | PACKET_EOM, 1032, 0, Pattern(500, 1)),
         &DatagramStats::shortPacketCount},
        {"acknowledgement from nowhere", Packet(PACKET_ACK, 12345, {}), &DatagramStats::staleAckCount},
        {"fragment from nowhere", Packet(PACKET_DATA | PACKET_EOM, 777, Pattern(5, 1)),
         &DatagramStats::receivedDuplicateCount},
        {"no kind at all", Packet(0, 3, Pattern(5, 1)), &DatagramStats::packetsReceived},
        {"control packet", Packet(PACKET_CONTROL, 0, Pattern(5, 1)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer peer;
        DVSocket* r = Connection(peer.addr);
        DatagramStats before = net_datagramStats;
        peer.Send(r, c.packet);
        EXPECT_EQ(GetAfterArrival(r), 0);
        if (c.counter) {
            EXPECT_EQ(net_datagramStats.*c.counter, before.*c.counter + 1);
        }
        EXPECT_EQ(r->receiveMessageLength, 0);
        EXPECT_EQ(r->receiveSequence, 0u);

        peer.Send(r, Packet(PACKET_DATA | PACKET_EOM, 0, Pattern(30, 2)));
        EXPECT_EQ(GetWithin(r), 1);
        EXPECT_EQ(Received(), Pattern(30, 2));
        NET_Close(r);
    }
}

TEST_F(NetDatagram, PacketsFromOtherAddressesAndBytesPastTheLengthAreIgnored)
{
    RawPeer peer, stranger;
    DVSocket* r = Connection(peer.addr);
    stranger.Send(r, Packet(PACKET_UNRELIABLE, 0, Pattern(20, 1)));
    stranger.Send(r, Packet(PACKET_UNRELIABLE, 2000, 0, {}));
    EXPECT_EQ(GetAfterArrival(r), 0);

    Bytes padded = Packet(PACKET_UNRELIABLE, 12, 0, Pattern(4, 2));
    padded.insert(padded.end(), 6, 0xEE);
    peer.Send(r, padded);
    EXPECT_EQ(GetWithin(r), 2);
    EXPECT_EQ(Received(), Pattern(4, 2));
}

TEST_F(NetDatagram, LengthFieldAboveTheLargestPacketEndsTheConnection)
{
    RawPeer peer;
    DVSocket* r = Connection(peer.addr);
    PrintCapture capture;
    peer.Send(r, Packet(PACKET_DATA, 2000, 0, Pattern(40, 1)));
    EXPECT_EQ(GetWithin(r), -1);
    EXPECT_EQ(capture.Text(), "Invalid length\n");
}

TEST_F(NetDatagram, RandomBytesNeverOverrunAnything)
{
    RawPeer peer;
    DVSocket* r = Connection(peer.addr);
    std::mt19937 rng(1234);
    for (int i = 0; i < 600; i++) {
        Bytes junk(1 + rng() % 1500);
        for (auto& b : junk)
            b = uint8_t(rng());
        if (i % 3 == 0)  // many with a plausible length and kind, to get past the first checks
            junk = Packet((rng() % 2 ? PACKET_DATA : PACKET_UNRELIABLE) | (rng() % 2 ? PACKET_EOM : 0u),
                          int(8 + rng() % 1100), rng() % 4, Pattern(int(rng() % 1100), i));
        peer.Send(r, junk);
        int result = GetAfterArrival(r);
        EXPECT_TRUE(result >= -1 && result <= 2);
        ASSERT_LE(r->receiveMessageLength, NET_MAXMESSAGE);
        ASSERT_LE(net_message.curSize, NET_MAXMESSAGE);
        if (result == -1) {
            NET_Close(r);
            r = Connection(peer.addr);
        }
    }
}

TEST_F(NetDatagram, ReassemblyStopsAtTheLargestMessage)
{
    struct Case {
        int lastFragment;  // bytes in the final fragment after seven full ones
        int result;
    };
    const Case cases[] = {{1024, 1}, {1, -1}};
    for (const Case& c : cases) {
        RawPeer peer;
        DVSocket* r = Connection(peer.addr);
        uint32_t seq = 0;
        for (; seq < 7; seq++) {
            peer.Send(r, Packet(PACKET_DATA, seq, Pattern(1024, int(seq))));
            EXPECT_EQ(GetAfterArrival(r), 0);
        }
        if (c.result == -1) {  // an eighth full fragment without the end mark fills the buffer
            peer.Send(r, Packet(PACKET_DATA, seq++, Pattern(1024, 7)));
            EXPECT_EQ(GetAfterArrival(r), 0);
        }
        developer.value = 1;
        PrintCapture capture;
        peer.Send(r, Packet(PACKET_DATA | PACKET_EOM, seq, Pattern(c.lastFragment, 8)));
        EXPECT_EQ(GetWithin(r), c.result);
        if (c.result == 1) {
            EXPECT_EQ(net_message.curSize, NET_MAXMESSAGE);
        } else {
            EXPECT_EQ(capture.Text(), "Datagram_GetMessage: reliable message too long\n");
            EXPECT_EQ(r->receiveMessageLength, NET_MAXMESSAGE);
        }
        developer.value = 0;
        NET_Close(r);
    }
}

TEST_F(NetDatagram, ServerSideLearnsItsPeerFromTheFirstPacketOfItsKind)
{
    RawPeer requester, client, third;
    DVSocket* r = Connection(requester.addr);
    r->awaitingFirstPacket = 1;

    // Nothing that is not numbered 0 counts, and a stranger cannot end the connection.
    client.Send(r, Packet(PACKET_UNRELIABLE, 1, Pattern(5, 1)));
    client.Send(r, Packet(PACKET_ACK, 0, {}));
    client.Send(r, Packet(PACKET_DATA, 2000, 0, {}));
    EXPECT_EQ(GetAfterArrival(r), 0);
    EXPECT_TRUE(r->awaitingFirstPacket);

    client.Send(r, Packet(PACKET_DATA | PACKET_EOM, 0, Pattern(9, 2)));
    EXPECT_EQ(GetWithin(r), 1);
    EXPECT_FALSE(r->awaitingFirstPacket);
    EXPECT_EQ(WINS_AddrCompare(&r->addr, &client.addr), 0);
    EXPECT_STREQ(r->address, WINS_AddrToString(&client.addr));

    // From then on only that address.
    third.Send(r, Packet(PACKET_UNRELIABLE, 0, Pattern(5, 3)));
    requester.Send(r, Packet(PACKET_UNRELIABLE, 0, Pattern(5, 3)));
    EXPECT_EQ(GetAfterArrival(r), 0);
    client.Send(r, Packet(PACKET_UNRELIABLE, 0, Pattern(5, 4)));
    EXPECT_EQ(GetWithin(r), 2);

    // A banned address is refused even when it sneaks in this way.
    net_banAddress = 0x7F000001u;
    DVSocket* banned = Connection(requester.addr);
    banned->awaitingFirstPacket = 1;
    client.Send(banned, Packet(PACKET_UNRELIABLE, 0, Pattern(5, 5)));
    EXPECT_EQ(GetWithin(banned), -1);
}

TEST_F(NetDatagram, SendsThatCannotFitOrWouldOverwriteAreRefused)
{
    RawPeer peer;
    DVSocket* s = Connection(peer.addr);
    EXPECT_EQ(Send(s, Pattern(8193, 1)), -1);
    EXPECT_EQ(Send(s, Pattern(1025, 1), false), -1);
    EXPECT_EQ(Send(s, Pattern(1024, 1), false), 1);
    EXPECT_EQ(peer.Receive().size(), 1032u);

    const Bytes first = Pattern(2000, 2);
    EXPECT_EQ(Send(s, first), 1);
    EXPECT_EQ(Send(s, Pattern(50, 3)), 0) << "a message is in flight";
    EXPECT_EQ(s->sendMessageLength, 2000);
    Bytes p = peer.Receive();
    ASSERT_EQ(p.size(), 1032u);
    EXPECT_EQ(Bytes(p.begin() + 8, p.end()), Bytes(first.begin(), first.begin() + 1024));
}

TEST_F(NetDatagram, SilentConnectionsTimeOut)
{
    RawPeer peer;
    fakeServer.active = true;
    DVSocket* silent = Connection(peer.addr);
    DVSocket* unnamed = Connection(peer.addr);
    fakeServer.unconnected = unnamed;

    TestClock::Advance(10.5);
    EXPECT_EQ(NET_GetMessage(unnamed), -1) << "no name after 10 s";
    EXPECT_TRUE(unnamed->disconnected);
    EXPECT_EQ(NET_GetMessage(silent), 0) << "a named client may be silent longer";

    TestClock::Advance(290.0);
    EXPECT_EQ(NET_GetMessage(silent), -1);
    EXPECT_TRUE(silent->disconnected);

    // Without a running server the name does not matter.
    fakeServer.active = false;
    DVSocket* idle = Connection(peer.addr);
    fakeServer.unconnected = idle;
    TestClock::Advance(11.0);
    EXPECT_EQ(NET_GetMessage(idle), 0);
}

TEST_F(NetDatagram, SendToAllGivesUpOnClientsThatNeverAcknowledge)
{
    RawPeer mute, helpful;
    DVSocket* a = Connection(mute.addr);
    DVSocket* b = Connection(helpful.addr);
    fakeServer.slots[0] = a;
    fakeServer.slots[1] = b;
    fakeServer.slotActive[0] = fakeServer.slotActive[1] = true;

    // The helpful client acknowledges whatever arrives, on its own thread.
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread responder([&] {
        while (!stop) {
            uint8_t buf[2048];
            NetAddress from{};
            int n = WINS_Read(helpful.socket, buf, sizeof buf, &from);
            if (n >= 8) {
                seen++;
                Bytes ack = Packet(PACKET_ACK, ReadHeader(Bytes(buf, buf + n)).sequence, {});
                WINS_Write(helpful.socket, ack.data(), 8, &from);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    });

    TestClock::SetAutoStep(0.00005);  // every clock reading is 50 us later
    Bytes bytes = Pattern(1, 5);
    SizeBuffer m = MakeMessage(bytes);
    double start = Sys_Seconds();
    int pending = NET_SendToAll(&m, 5.0);
    double took = Sys_Seconds() - start;
    stop = true;
    responder.join();

    EXPECT_EQ(pending, 1);
    EXPECT_GE(took, 5.0);
    EXPECT_LT(took, 5.5);
    EXPECT_TRUE(b->canSend);
    EXPECT_FALSE(a->canSend);
    EXPECT_GE(seen.load(), 1);
}

TEST_F(NetDatagram, StatsListTheCountersAndOneConnection)
{
    RawPeer peer;
    DVSocket* s = Connection(peer.addr);
    std::string all = RunCommand("net_stats");
    for (const char* line : {"unreliable messages sent   = ", "reliable messages received = ",
                             "packetsReSent              = ", "droppedDatagrams           = "})
        EXPECT_NE(all.find(line), std::string::npos) << line;
    std::string one = RunCommand((std::string("net_stats \"") + s->address + "\"").c_str());
    EXPECT_EQ(one, "canSend =    1   \nsendSeq =    0   recvSeq =    0   \n\n");
}

// ---- the relay ----

// Sits between two endpoints: each side's peer address is one of the relay's sockets.
// Packets are lost, repeated and held back at random, so that they also overtake each
// other. Time is the test clock.
class LossyRelay {
public:
    LossyRelay(uint32_t seed, double loss, double duplicate, double maxDelay)
        : rng_(seed), loss_(loss), duplicate_(duplicate), maxDelay_(maxDelay)
    {
    }
    ~LossyRelay()
    {
        WINS_CloseSocket(sideA_);
        WINS_CloseSocket(sideB_);
    }
    // a talks to the relay's socket A and b to its socket B.
    void Connect(DVSocket* a, DVSocket* b)
    {
        toA_ = AddressOf(a->socket);
        toB_ = AddressOf(b->socket);
        a->addr = AddressOf(sideA_);
        b->addr = AddressOf(sideB_);
    }
    void Pump(double now)
    {
        Take(sideA_, sideB_, toB_, now);
        Take(sideB_, sideA_, toA_, now);
        // the due ones, earliest first
        std::sort(queue_.begin(), queue_.end(), [](const Held& x, const Held& y) { return x.due < y.due; });
        while (!queue_.empty() && queue_.front().due <= now) {
            const Held& h = queue_.front();
            WINS_Write(h.from, h.bytes.data(), int(h.bytes.size()), &h.to);
            queue_.pop_front();
        }
    }
    bool Empty() const { return queue_.empty(); }
    double NextDue() const { return queue_.front().due; }
    int dropped = 0, repeated = 0;

private:
    struct Held {
        double due;
        int from;
        NetAddress to;
        Bytes bytes;
    };
    void Take(int socket, int out, const NetAddress& to, double now)
    {
        uint8_t buf[2048];
        NetAddress from{};
        for (int n; (n = WINS_Read(socket, buf, sizeof buf, &from)) > 0;) {
            if (Chance(loss_)) {
                dropped++;
                continue;
            }
            int copies = Chance(duplicate_) ? 2 : 1;
            repeated += copies - 1;
            for (int i = 0; i < copies; i++)
                queue_.push_back(Held{now + Uniform() * maxDelay_, out, to, Bytes(buf, buf + n)});
        }
    }
    double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
    bool Chance(double p) { return Uniform() < p; }

    std::mt19937 rng_;
    double loss_, duplicate_, maxDelay_;
    int sideA_ = WINS_OpenSocket(0), sideB_ = WINS_OpenSocket(0);
    NetAddress toA_{}, toB_{};
    std::deque<Held> queue_;
};

// An unreliable payload that shows whether it arrived whole: its number, then the
// pattern of that number.
Bytes Datagram(uint32_t number)
{
    Bytes d = Pattern(int(8 + number % 600), int(number + 100000));
    for (int i = 0; i < 4; i++)
        d[i] = uint8_t(number >> (8 * i));
    return d;
}
bool DatagramIntact(const Bytes& d, uint32_t* number)
{
    if (d.size() < 8)
        return false;
    *number = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    return d == Datagram(*number);
}

TEST_F(NetDatagram, EveryReliableMessageArrivesOnceAndInOrderThroughALossyRelay)
{
    constexpr int kMessages = 10000;
    std::mt19937 sizes(99);
    std::vector<int> size(kMessages);
    for (int& s : size) {
        int kind = int(sizes() % 100);
        s = kind < 75 ? 1 + int(sizes() % 200) : kind < 95 ? 200 + int(sizes() % 1200) : 1500 + int(sizes() % 6693);
    }

    auto [sender, receiver] = Pair();
    LossyRelay relay(7, 0.20, 0.05, 0.050);
    relay.Connect(sender, receiver);

    int sent = 0, delivered = 0, unreliableSent = 0;
    uint32_t lastDatagram[2] = {0, 0};
    int datagramsIn[2] = {0, 0};
    auto readAll = [&](DVSocket* s, int side) {
        for (int r; (r = NET_GetMessage(s)) != 0;) {
            ASSERT_NE(r, -1);
            Bytes got = Received();
            if (r == 2) {
                uint32_t n;
                ASSERT_TRUE(DatagramIntact(got, &n)) << "unreliable message corrupted";
                ASSERT_TRUE(datagramsIn[side] == 0 || n > lastDatagram[side]) << "unreliable out of order";
                lastDatagram[side] = n;
                datagramsIn[side]++;
                continue;
            }
            ASSERT_EQ(side, 1);
            ASSERT_LT(delivered, kMessages) << "more messages than were sent";
            ASSERT_EQ(got, Pattern(size[delivered], delivered)) << "message " << delivered;
            delivered++;
            // the receiving side answers with a datagram, as a server sends updates
            Bytes d = Datagram(uint32_t(delivered));
            EXPECT_EQ(Send(receiver, d, false), 1);
        }
    };

    double realStart = RealSeconds();
    long iterations = 0;
    while (delivered < kMessages && iterations < 3000000 && RealSeconds() - realStart < 120) {
        iterations++;
        double now = Sys_Seconds();
        if (sent < kMessages && NET_CanSendMessage(sender)) {
            ASSERT_EQ(Send(sender, Pattern(size[sent], sent)), 1);
            sent++;
            Bytes d = Datagram(uint32_t(++unreliableSent));
            ASSERT_EQ(Send(sender, d, false), 1);
        }
        relay.Pump(now);
        readAll(receiver, 1);
        readAll(sender, 0);
        relay.Pump(now);
        if (HasFatalFailure())
            return;

        // On to the next thing that can happen: a held packet falls due or a fragment
        // is re-sent.
        if (!relay.Empty() && relay.NextDue() <= now)
            continue;
        double next = now + 0.001;
        if (!relay.Empty())
            next = relay.NextDue();
        else if (!sender->canSend)
            next = std::max(next, sender->lastSendTime + 1.0 + 1e-6);
        TestClock::Advance(next - now);
    }
    EXPECT_EQ(delivered, kMessages) << "after " << iterations << " steps";
    EXPECT_GT(relay.dropped, 0);
    EXPECT_GT(relay.repeated, 0);
    EXPECT_GT(net_datagramStats.packetsReSent, 0);
    EXPECT_GT(net_datagramStats.receivedDuplicateCount, 0);
    EXPECT_GT(datagramsIn[0], 0);
    EXPECT_GT(datagramsIn[1], 0);
    EXPECT_LT(datagramsIn[1], unreliableSent) << "some datagrams were lost on the way";
}

}  // namespace
