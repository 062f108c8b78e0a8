// What the control protocol's tests share: control packets built and read byte by byte,
// bare UDP sockets on any 127.x.y.z address that play the other end, and free ports.
#pragma once
#include "platform/net.h"
#include "server/net/net_ctl.h"
#include "server/net/net_udp.h"
#include "tests/server/test_net_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace ctltest {

using Bytes = std::vector<uint8_t>;

inline double RealSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline uint32_t IP(int a, int b, int c, int d)
{
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
}
inline uint32_t Wire(uint32_t ip) { return uint32_t(BigLong(int32_t(ip))); }
inline uint16_t WirePort(int port) { return uint16_t(BigShort(short(uint16_t(port)))); }
inline int HostPort(uint16_t wire) { return uint16_t(BigShort(short(wire))); }

// A control packet as a peer writes it.
class Ctl {
public:
    explicit Ctl(int code) : b_{0, 0, 0, 0, uint8_t(code)} {}
    Ctl& Str(const std::string& s)
    {
        b_.insert(b_.end(), s.begin(), s.end());
        b_.push_back(0);
        return *this;
    }
    Ctl& Byte(int v)
    {
        b_.push_back(uint8_t(v));
        return *this;
    }
    Ctl& Long(int32_t v)
    {
        for (int i = 0; i < 4; i++)
            b_.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return *this;
    }
    Bytes Done() const
    {
        Bytes out = b_;
        uint32_t word = 0x80000000u | uint32_t(out.size());
        for (int i = 0; i < 4; i++)
            out[i] = uint8_t(word >> (24 - 8 * i));
        return out;
    }

private:
    Bytes b_;
};

// Reads a control packet's fields in order; past the end every read fails.
class Reply {
public:
    explicit Reply(Bytes b) : b_(std::move(b)) {}
    bool Empty() const { return b_.empty(); }
    size_t Size() const { return b_.size(); }
    const Bytes& Raw() const { return b_; }
    // The header is right: the control flag and the packet's own length.
    bool HeaderOk() const
    {
        if (b_.size() < 5)
            return false;
        uint32_t word = uint32_t(b_[0]) << 24 | uint32_t(b_[1]) << 16 | uint32_t(b_[2]) << 8 | b_[3];
        return word == (0x80000000u | uint32_t(b_.size()));
    }
    int Code() const { return b_.size() > 4 ? b_[4] : -1; }
    std::string Str()
    {
        std::string s;
        while (at_ < b_.size() && b_[at_])
            s += char(b_[at_++]);
        ok_ = ok_ && at_ < b_.size();
        at_++;
        return s;
    }
    int Byte()
    {
        if (at_ >= b_.size()) {
            ok_ = false;
            return -1;
        }
        return b_[at_++];
    }
    int32_t Long()
    {
        if (at_ + 4 > b_.size()) {
            ok_ = false;
            at_ = b_.size();
            return -1;
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= uint32_t(b_[at_++]) << (8 * i);
        return int32_t(v);
    }
    bool AtEnd() const { return ok_ && at_ == b_.size(); }
    bool Ok() const { return ok_; }

private:
    Bytes b_;
    size_t at_ = 5;
    bool ok_ = true;
};

// A bare UDP socket on 127.x.y.z that plays a peer by hand.
struct RawPeer {
    int socket = -1;
    NetSysAddress addr{};

    explicit RawPeer(uint32_t ip = IP(127, 0, 0, 1))
    {
        socket = NetSys_OpenDatagram();
        NetSys_SetNonBlocking(socket);
        NetSys_Bind(socket, NetSysAddress{Wire(ip), 0});
        NetSys_GetSocketName(socket, &addr);
    }
    ~RawPeer() { NetSys_Close(socket); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    int Port() const { return HostPort(addr.port); }
    NetAddress Address() const
    {
        NetAddress a;
        WINS_MakeAddress(&a, uint32_t(BigLong(int32_t(addr.ip))), Port());
        return a;
    }
    void SendTo(int port, const Bytes& bytes, uint32_t ip = IP(127, 0, 0, 1)) const
    {
        NetSys_SendTo(socket, bytes.data(), int(bytes.size()), NetSysAddress{Wire(ip), WirePort(port)});
    }
    // The next packet, or empty when none came within the wait.
    Bytes Receive(double wait = 1.0, NetSysAddress* from = nullptr) const
    {
        uint8_t buf[65536];
        double until = RealSeconds() + wait;
        do {
            NetSysAddress sender{};
            int n = NetSys_ReceiveFrom(socket, buf, sizeof buf, &sender);
            if (n >= 0) {
                if (from)
                    *from = sender;
                return Bytes(buf, buf + n);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } while (RealSeconds() < until);
        return {};
    }
};

// A UDP port on 127.0.0.1 that nobody uses right now.
inline int FreePort()
{
    int probe = NetSys_OpenDatagram();
    NetSys_Bind(probe, NetSysAddress{Wire(IP(127, 0, 0, 1)), 0});
    NetSysAddress bound{};
    NetSys_GetSocketName(probe, &bound);
    NetSys_Close(probe);
    return HostPort(bound.port);
}

// "-port" and a free port, for a test program's command line.
inline const char* FreePortText()
{
    static char text[8];
    snprintf(text, sizeof text, "%d", FreePort());
    return text;
}

inline Bytes ServerInfoRequest(const std::string& game = NET_GAMENAME)
{
    return Ctl(CTL_REQ_SERVER_INFO).Str(game).Byte(NET_CONTROL_VERSION).Done();
}

// A connect request: plain (12 bytes) without kind, else with the extension fields that
// are given (kind, version, flags, password).
inline Bytes ConnectRequest(std::vector<int> extension = {}, int version = NET_CONTROL_VERSION)
{
    Ctl c(CTL_REQ_CONNECT);
    c.Str(NET_GAMENAME).Byte(version);
    for (size_t i = 0; i < extension.size(); i++) {
        if (i < 3)
            c.Byte(extension[i]);
        else
            c.Long(extension[i]);
    }
    return c.Done();
}

// The server side of the two-process tests, run in the forked child: takes one
// connection, reads the client's reliable "ping", answers "pong" and waits until the answer
// is acknowledged. Exits 0, or 10 (no connection), 11 (no "ping"), 12 (the connection is
// not a Kestrane client with its peer address known).
[[noreturn]] inline void AnswerOnePing(double seconds)
{
    nettest::TestClock::SetAutoStep(0.001);
    double until = RealSeconds() + seconds;
    auto tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    DVSocket* conn = nullptr;
    while (!conn && RealSeconds() < until) {
        conn = NET_CheckNewConnections();
        tick();
    }
    if (!conn)
        _exit(10);
    int got = 0;
    while (got != 1 && RealSeconds() < until) {
        got = NET_GetMessage(conn);
        tick();
    }
    if (got != 1 || std::string(reinterpret_cast<char*>(net_message.data), size_t(net_message.curSize)) != "ping")
        _exit(11);
    int status = conn->clientKind == CLIENT_KIND_KESTRANE && !conn->awaitingFirstPacket ? 0 : 12;
    std::vector<uint8_t> pong = {'p', 'o', 'n', 'g'};
    SizeBuffer m = nettest::MakeMessage(pong);
    NET_SendMessage(conn, &m);
    while (!NET_CanSendMessage(conn) && RealSeconds() < until) {
        NET_GetMessage(conn);
        tick();
    }
    _exit(status);
}

}  // namespace ctltest
