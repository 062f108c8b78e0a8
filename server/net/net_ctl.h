// The datagram control protocol: connect requests and their replies, server, player and
// rule queries, the remote console, bans and the LAN search.
//
// A control packet is a big-endian word PACKET_CONTROL | total length, a code byte, then
// the code's fields: strings NUL-terminated, longs little-endian, bytes unsigned.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/net/net_dgrm.h"

inline constexpr const char* NET_GAMENAME = "DREVO";
inline constexpr int NET_CONTROL_VERSION = 3;

inline constexpr int CTL_REQ_CONNECT = 0x01;      // game name, version [, kind, version, flags, password]
inline constexpr int CTL_REQ_SERVER_INFO = 0x02;  // game name, version
inline constexpr int CTL_REQ_PLAYER_INFO = 0x03;  // player number (active slots only)
inline constexpr int CTL_REQ_RULE_INFO = 0x04;    // name of the previous variable
inline constexpr int CTL_REQ_RCON = 0x05;         // password, command line

inline constexpr int CTL_REP_ACCEPT = 0x81;       // port [, kind, version, flags]
inline constexpr int CTL_REP_REJECT = 0x82;       // reason
inline constexpr int CTL_REP_SERVER_INFO = 0x83;  // address, host name, map, users, max users, version
inline constexpr int CTL_REP_PLAYER_INFO = 0x84;  // number, name, colours, frags, seconds, address
inline constexpr int CTL_REP_RULE_INFO = 0x85;    // name, value (both absent after the last)
inline constexpr int CTL_REP_RCON = 0x86;         // text

// A connect request's extension fields are there when the packet is at least this long.
inline constexpr int CTL_CONNECT_KIND_LENGTH = 13;
inline constexpr int CTL_CONNECT_VERSION_LENGTH = 14;
inline constexpr int CTL_CONNECT_FLAGS_LENGTH = 15;
inline constexpr int CTL_CONNECT_PASSWORD_LENGTH = 19;
// A connection of this family from this version on learns its client's address from
// the first data packet, and the client moves to a fresh socket.
inline constexpr int CLIENT_VERSION_FRESH_SOCKET = 34;

// The bound of a remote-console reply, header included.
inline constexpr int CTL_RCON_REPLY_SIZE = 8192;

// Packets that arrived where control packets are read and were none, or no request.
extern uint32_t net_droppedControlPackets;

// A received packet is a control packet: 4 bytes or more, not all ones, exactly the
// control flag, and a length field equal to the bytes received.
bool Datagram_IsControlPacket(const uint8_t* packet, int length);

// The most control packets one check of a LAN driver's accept socket reads: enough to
// drain a flood of thousands a second at the server's frame rate, few enough that junk
// (dropped on its header) keeps the frame short.
inline constexpr int CTL_PACKETS_PER_CHECK = 256;

// Server side. Reads the packets waiting on a LAN driver's accept socket (at most
// CTL_PACKETS_PER_CHECK) and answers them, up to the first accepted connect request,
// whose new connection is returned.
DVSocket* Datagram_AcceptOnLanDriver(int lan);
// Answers the control packet in net_message that `from` sent to acceptSocket.
DVSocket* Datagram_ServeControlPacket(int lan, int acceptSocket, const NetAddress* from);
void Datagram_SendReject(int lan, const char* reason, int socket, const NetAddress* addr);

// Client side.
DVSocket* Datagram_ConnectOnLanDriver(int lan, const char* host);
void Datagram_SearchOnLanDriver(int lan, bool xmit);
// "host:27000" sets the host port and leaves "host"; without a port the default returns.
void NET_ApplyPortSuffix(char* host);

// The query commands' polls (scheduled by test, test2 and rcon); one query runs at a time.
void NET_PollTest();
void NET_PollTest2();
void NET_PollRcon();
bool NET_QueryInProgress();
// Ends a running query and forgets the remote console's wrong-password delays.
void NET_ResetControlState();

void NET_Ban_f();
void NET_Test_f();
void NET_Test2_f();
void NET_Rcon_f();
