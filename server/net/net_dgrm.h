// The datagram driver: game messages over connectionless datagrams through a LAN driver.
// Reliable messages (up to 8192 bytes) go stop-and-wait in fragments of up to 1024 bytes,
// each acknowledged before the next; unreliable ones are one sequenced datagram each.
//
// Every packet starts with an 8-byte header of two big-endian words: flags (high 16 bits)
// OR the packet length including the header (low 16 bits), then the sequence number.
// Control packets (PACKET_CONTROL) carry only the first word; they belong to the control
// protocol and are ignored on connection sockets.
#pragma once
#include <cstdint>

#include "server/net/net.h"

inline constexpr uint32_t PACKET_LENGTH_MASK = 0x0000FFFFu;
inline constexpr uint32_t PACKET_DATA = 0x00010000u;
inline constexpr uint32_t PACKET_ACK = 0x00020000u;
inline constexpr uint32_t PACKET_EOM = 0x00080000u;
inline constexpr uint32_t PACKET_UNRELIABLE = 0x00100000u;
inline constexpr uint32_t PACKET_CONTROL = 0x80000000u;

inline constexpr int NET_HEADERSIZE = 8;
inline constexpr int MAX_DATAGRAM = 1024;
inline constexpr int NET_DATAGRAMSIZE = MAX_DATAGRAM + NET_HEADERSIZE;

struct DatagramHeader {
    uint32_t flagsAndLength;
    uint32_t sequence;
};

// Transport statistics (process-wide). The last two are not part of net_stats: they count
// acknowledgements and unreliable datagrams that were out of date and dropped. Unsigned:
// a peer's sequence numbers decide some of them, and they wrap rather than overflow.
struct DatagramStats {
    uint32_t packetsSent;
    uint32_t packetsReSent;
    uint32_t packetsReceived;
    uint32_t receivedDuplicateCount;
    uint32_t shortPacketCount;
    uint32_t droppedDatagrams;
    uint32_t staleAckCount;
    uint32_t staleDatagramCount;
};
extern DatagramStats net_datagramStats;

// What one packet did on a connection.
enum class PacketResult {
    Consumed,    // taken or ignored; read on
    Stop,        // stale unreliable datagram: stop reading, no message
    Reliable,    // a whole reliable message is in net_message
    Unreliable,  // an unreliable message is in net_message
    Error,       // the connection is unusable (the caller closes it)
};
// Applies one received packet of length bytes from `from` to a datagram connection. An
// acknowledgement for a reliable fragment is sent back through the connection's LAN
// driver.
PacketResult Datagram_ProcessPacket(DVSocket* sock, const uint8_t* packet, int length, const NetAddress* from);

// Bans on IPv4 addresses: an address matches when (address AND mask) equals the banned
// address. No ban while the banned address is 0. Host-order values (net_udp.h).
extern uint32_t net_banAddress;
extern uint32_t net_banMask;
bool Datagram_IsBanned(const NetAddress* addr);

// Net driver slots.
int Datagram_Init();
void Datagram_Listen(bool state);
void Datagram_SearchForHosts(bool xmit);
DVSocket* Datagram_Connect(const char* host);
DVSocket* Datagram_CheckNewConnections();
int Datagram_GetMessage(DVSocket* sock);
int Datagram_SendMessage(DVSocket* sock, const SizeBuffer* data);
int Datagram_SendUnreliableMessage(DVSocket* sock, const SizeBuffer* data);
bool Datagram_CanSendMessage(DVSocket* sock);
bool Datagram_CanSendUnreliableMessage(DVSocket* sock);
void Datagram_Close(DVSocket* sock);
void Datagram_Shutdown();

// The control protocol's part (net_ctl.cpp): its commands, registered at start-up.
void Datagram_InitControl();

// The fragment after an acknowledged one, and the fragment in flight again.
int Datagram_SendNextFragment(DVSocket* sock);
int Datagram_ResendFragment(DVSocket* sock);

void NET_Stats_f();
