// Feeds arbitrary bytes to the datagram packet parser as a run of packets on one
// connection, and stops the process if the connection's state ever leaves its bounds.
// Shared by the fuzz target and the regression test of the inputs it found.
//
// Input: one set-up byte (bit 0: the connection waits for its first packet, bit 1: a
// reliable message is in flight), then packets, each a sender byte (bit 0: the peer or a
// stranger), a little-endian 16-bit length and that many bytes.
#pragma once
#include "server/net/net_dgrm.h"
#include "server/net/net_udp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace netfuzz {

inline int SwallowWrite(int, const uint8_t*, int len, const NetAddress*) { return len; }

inline void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "packet parser broke: %s\n", what);
        abort();
    }
}

inline void RunPackets(const uint8_t* data, size_t size)
{
    static uint8_t incoming[NET_MAXMESSAGE];
    static DVSocket sock;
    net_message = SizeBuffer{0, 0, incoming, NET_MAXMESSAGE, 0};

    LanDriver saved = net_landrivers[0];
    net_landrivers[0].Write = SwallowWrite;
    net_landrivers[0].AddrCompare = WINS_AddrCompare;
    net_landrivers[0].AddrToString = WINS_AddrToString;

    memset(&sock, 0, sizeof sock);
    sock.canSend = 1;
    NetAddress peer, stranger;
    WINS_MakeAddress(&peer, 0x7F000001u, 26000);
    WINS_MakeAddress(&stranger, 0x7F000001u, 26001);
    sock.addr = peer;

    size_t at = 0;
    if (size > 0) {
        uint8_t setup = data[at++];
        sock.awaitingFirstPacket = setup & 1;
        if (setup & 2) {
            sock.sendMessageLength = 3000;
            sock.sendSequence = 1;
            sock.canSend = 0;
        }
    }
    while (at + 3 <= size) {
        const NetAddress* from = (data[at] & 1) ? &stranger : &peer;
        size_t length = data[at + 1] | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = size - at;
        PacketResult r = Datagram_ProcessPacket(&sock, data + at, int(length), from);
        at += length;

        Check(sock.receiveMessageLength >= 0 && sock.receiveMessageLength <= NET_MAXMESSAGE, "receive length");
        Check(sock.sendMessageLength >= 0 && sock.sendMessageLength <= NET_MAXMESSAGE, "send length");
        Check(net_message.curSize >= 0 && net_message.curSize <= NET_MAXMESSAGE, "message length");
        if (r == PacketResult::Error)
            break;
    }
    net_landrivers[0] = saved;
}

}  // namespace netfuzz
