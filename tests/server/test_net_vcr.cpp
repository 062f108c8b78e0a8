// VCR playback: a run recorded over UDP replays with the same results and bytes, and a
// recording that does not match the replayed run, or lies about its lengths, stops it.
#include "server/net/net_vcr.h"
#include "tests/server/test_net_ctl_fixture.h"
#include "tests/support/once.h"

#include <bit>
#include <cstdio>
#include <fstream>

using namespace nettest;
using namespace ctltest;

namespace {

// Records a run of the NET_ calls over UDP, plays the file back and compares the answers; a second
// test builds recordings byte by byte to see what stops a playback and with which text. The
// network is started once, with -record. StartPlayback then turns recording off and leaves driver
// 0, answering from the file, as the only driver, so TearDown must restore the driver table entry,
// the driver count and the flag. Host time is set by hand throughout, because playback compares it
// with the recorded time to the last bit. File names carry the process id, so runs side by side do
// not share one.
std::string TempFile(const char* name)
{
    return std::string(testing::TempDir()) + "/" + name + "." + std::to_string(getpid());
}

void WriteBytes(const std::string& path, const Bytes& bytes)
{
    // Binary mode keeps the bytes as they are. The stream closes on return, so playback can open
    // the finished file at once.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One record as the network layer writes it.
struct Record {
    Bytes b;
    // A record starts with 16 bytes: the time as the 8 bytes of a double, then op and tag with 4
    // bytes each, low byte first. What follows depends on the op and is added with Long and Raw.
    Record(double time, int op, int32_t tag)
    {
        uint64_t bits = std::bit_cast<uint64_t>(time);
        for (int i = 0; i < 8; i++)
            b.push_back(uint8_t(bits >> (8 * i)));
        Long(op);
        Long(tag);
    }
    Record& Long(int32_t v)
    {
        // Shifts the unsigned form, so a negative value keeps its bits: -4 is written as FC FF FF
        // FF.
        for (int i = 0; i < 4; i++)
            b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return *this;
    }
    Record& Raw(const Bytes& more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};
Bytes Join(std::initializer_list<Record> records)
{
    Bytes all;
    for (const Record& r : records)
        all.insert(all.end(), r.b.begin(), r.b.end());
    return all;
}
Bytes Address(const std::string& text)
{
    // The address field has a fixed size and is filled up with zeros. The copy does not check the
    // length, so the text must fit NET_NAMELEN.
    Bytes a(NET_NAMELEN, 0);
    std::copy(text.begin(), text.end(), a.begin());
    return a;
}

class NetVcr : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OncePerProgram([] {
            // Kept in the fixture because the recorded run must send its connect request to this
            // same port.
            port = FreePortText();
            StartNetwork({"test", "-ip", "127.0.0.1", "-port", port, "-listen", "-record"});
            // Copied before a playback takes over entry 0, so that TearDown has something to put
            // back.
            savedLoopback = net_drivers[0];
        });
    }
    void TearDown() override
    {
        // Each call takes the head off the list of active sockets, so the loop ends with an empty
        // list.
        while (net_activeSockets)
            NET_FreeDVSocket(net_activeSockets);
        if (net_vcrFile != -1)
            Sys_FileClose(net_vcrFile);
        net_vcrFile = -1;
        net_drivers[0] = savedLoopback;
        net_numdrivers = MAX_NET_DRIVERS;
        net_recording = true;  // as -record started it; a playback turned it off
    }

    // Plays the file back: driver 0 answers from it and is the only driver.
    static void StartPlayback(const std::string& path)
    {
        // The second test starts one playback after another, so the file of the previous one is
        // closed first.
        if (net_vcrFile != -1)
            Sys_FileClose(net_vcrFile);
        ASSERT_NE(Sys_FileOpenRead(path.c_str(), &net_vcrFile), -1);
        // The file is now open for reading, so nothing may be recorded into it.
        net_recording = false;
        net_numdrivers = 1;
        VCR_Init();
        // The network start-up does not run again here, so the driver is marked as ready by hand.
        net_drivers[0].initialized = 1;
    }

    static inline const char* port;
    static inline NetDriver savedLoopback;
};

// What one call of the interface gave.
struct Answer {
    // Calls that give a bool are kept as 1 or 0. The message stays empty where a call has none to
    // show.
    int result;
    Bytes message;
    bool operator==(const Answer&) const = default;
};

TEST_F(NetVcr, RecordedRunReplaysTheSameResults)
{
    std::string path = TempFile("drevo.vcr");
    net_vcrFile = Sys_FileOpenWrite(path.c_str());
    ASSERT_NE(net_vcrFile, -1);
    RawPeer client;
    int hostPort = atoi(port);

    // The recorded run, one call per host time.
    std::vector<Answer> recorded;
    DVSocket* conn = nullptr;
    auto at = [](double t) { host_clock.hosttime = t; };
    at(1.0);
    recorded.push_back({NET_CheckNewConnections() ? 1 : 0, {}});
    client.SendTo(hostPort, ConnectRequest());
    at(1.05);
    // How many calls it takes before the request arrives differs from run to run, so these answers
    // are not kept in recorded. The replay loops in the same way.
    for (double until = RealSeconds() + 1; !conn && RealSeconds() < until;)
        conn = NET_CheckNewConnections();  // writes a connect record each call
    ASSERT_NE(conn, nullptr);
    at(1.1);
    recorded.push_back({1, Bytes(conn->address, conn->address + strlen(conn->address))});
    Reply accept(client.Receive());
    // The accept reply names the port of the new connection; data must go there and not to the
    // host port.
    int connPort = accept.Long();
    std::vector<uint8_t> payload = {'h', 'e', 'l', 'l', 'o'};
    Bytes data = {0x00, 0x09, 0x00, 0x0d, 0, 0, 0, 0};  // reliable, end of message, 13 bytes, sequence 0
    data.insert(data.end(), payload.begin(), payload.end());
    client.SendTo(connPort, data);
    // Gives the datagram time to arrive, since the single NET_GetMessage below does not wait for
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int got = NET_GetMessage(conn);
    recorded.push_back({got, Received()});
    at(1.15);
    recorded.push_back({NET_GetMessage(conn), {}});
    recorded.push_back({NET_CanSendMessage(conn) ? 1 : 0, {}});
    SizeBuffer m = MakeMessage(payload);
    recorded.push_back({NET_SendMessage(conn, &m), {}});
    recorded.push_back({NET_CanSendMessage(conn) ? 1 : 0, {}});
    // Closed before NET_Close, so the last record in the file is that of the second
    // NET_CanSendMessage.
    Sys_FileClose(net_vcrFile);
    net_vcrFile = -1;
    NET_Close(conn);
    // Entries count from 0: the check, the address, the message, the empty read, can-send, the
    // send, and can-send again.
    ASSERT_EQ(recorded[2], (Answer{1, payload}));
    EXPECT_EQ(recorded[5].result, 1);
    EXPECT_EQ(recorded[6].result, 0) << "unacknowledged";

    // The replay answers the same calls at the same host times from the file alone.
    StartPlayback(path);
    std::vector<Answer> replayed;
    at(1.0);
    replayed.push_back({NET_CheckNewConnections() ? 1 : 0, {}});
    at(1.05);
    conn = nullptr;
    // Passes over the records of the checks that found nobody until the one with the connection.
    while (!conn)
        conn = NET_CheckNewConnections();
    at(1.1);
    replayed.push_back({1, Bytes(conn->address, conn->address + strlen(conn->address))});
    // The members of a braced list are evaluated from left to right, so the message has been
    // fetched before Received looks at it.
    replayed.push_back({NET_GetMessage(conn), Received()});
    at(1.15);
    replayed.push_back({NET_GetMessage(conn), {}});
    replayed.push_back({NET_CanSendMessage(conn) ? 1 : 0, {}});
    // Differs from the recorded payload on purpose: the answer must come from the file, not from
    // the message sent.
    std::vector<uint8_t> other = {'x'};
    SizeBuffer m2 = MakeMessage(other);
    replayed.push_back({NET_SendMessage(conn, &m2), {}});
    // The last record's call finds the end of the file behind it.
    EXPECT_EQ(FatalText([] { NET_CanSendMessage(net_activeSockets); }), "=== END OF PLAYBACK===\n");
    // The replay of the seventh call ended in the fatal error and gave no answer, so six entries
    // are compared.
    recorded.pop_back();
    EXPECT_EQ(replayed, recorded);
    std::remove(path.c_str());
}

TEST_F(NetVcr, MismatchedOrLyingRecordsStopThePlayback)
{
    const double t = 2.5;
    // Adding 1 to the bits of 2.5 gives the next larger double, about 4.4e-16 away. A comparison
    // with any tolerance would let it pass.
    const double nextBit = std::bit_cast<double>(std::bit_cast<uint64_t>(t) + 1);
    const Record connected = Record(t, VCR_OP_CONNECT, 5).Raw(Address("10.0.0.7:26000"));
    struct Case {
        const char* what;
        Bytes file;
        std::function<void()> call;  // after the connection of tag 5 was replayed
        std::string fatal;
    };
    auto check = [] { NET_CanSendMessage(net_activeSockets); };
    auto get = [] { NET_GetMessage(net_activeSockets); };
    // The texts must match exactly: NET_CanSendMessage stops with another spelling than the other
    // two calls. For the bad op the call is empty, because the record after the connection is read
    // ahead and stops the playback while the connection is still being replayed.
    const Case cases[] = {
        {"time off by one bit", Join({connected, Record(nextBit, VCR_OP_CANSENDMESSAGE, 5).Long(1)}), check,
         "VCR mismatch"},
        {"another op", Join({connected, Record(t, VCR_OP_SENDMESSAGE, 5).Long(1)}), check, "VCR mismatch"},
        {"another connection", Join({connected, Record(t, VCR_OP_GETMESSAGE, 6).Long(0)}), get, "VCR missmatch"},
        {"message too long", Join({connected, Record(t, VCR_OP_GETMESSAGE, 5).Long(1).Long(8193)}), get,
         "VCR_GetMessage: bad length"},
        {"negative length", Join({connected, Record(t, VCR_OP_GETMESSAGE, 5).Long(2).Long(-4)}), get,
         "VCR_GetMessage: bad length"},
        {"message cut short", Join({connected, Record(t, VCR_OP_GETMESSAGE, 5).Long(1).Long(50).Raw(Bytes(10))}), get,
         "=== END OF PLAYBACK===\n"},
        {"bad op", Join({connected, Record(t, 9, 5)}), [] {}, "VCR_ReadNext: bad op"},
        {"connect expected", Join({connected, Record(t, VCR_OP_GETMESSAGE, 0).Long(0)}),
         [] { NET_CheckNewConnections(); }, "VCR missmatch"},
    };
    std::string path = TempFile("lying.vcr");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(path, c.file);
        host_clock.hosttime = t;
        // The start and the connection run inside too, since a bad record behind the connection is
        // fatal before c.call is reached.
        std::string fatal = FatalText([&] {
            StartPlayback(path);
            ASSERT_NE(NET_CheckNewConnections(), nullptr);
            c.call();
        });
        EXPECT_EQ(fatal, c.fatal);
        // Freed for each case, so that net_activeSockets points to the connection of the next one.
        while (net_activeSockets)
            NET_FreeDVSocket(net_activeSockets);
    }

    // The address text is forced to end inside its 64 bytes.
    WriteBytes(path, Join({Record(t, VCR_OP_CONNECT, 3).Raw(Bytes(NET_NAMELEN, 'A')), Record(t, VCR_OP_CONNECT, 0)}));
    StartPlayback(path);
    DVSocket* s = NET_CheckNewConnections();
    ASSERT_NE(s, nullptr);
    // The record fills all 64 bytes with letters and has no terminator, so 63 of them remain.
    EXPECT_EQ(strlen(s->address), size_t(NET_NAMELEN - 1));
    // The record with tag 0 is the last one, so reading ahead from it meets the end of the file.
    EXPECT_EQ(FatalText([] { EXPECT_EQ(NET_CheckNewConnections(), nullptr) << "tag 0: nobody new"; }),
              "=== END OF PLAYBACK===\n");
    std::remove(path.c_str());
}

}  // namespace
