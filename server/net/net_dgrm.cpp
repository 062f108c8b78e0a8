// The datagram driver: reliable and unreliable delivery, statistics and net_stats. The
// control protocol (connecting, accepting, searching) is in net_ctl.cpp.
#include "server/net/net_dgrm.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "server/net/net_udp.h"

#include <cstring>

// Carries reliable messages over datagrams by keeping one fragment in flight per connection.
// Datagram_SendMessage stores the message and sends its first part; the acknowledgement, handled
// in Datagram_ProcessPacket, either frees the connection for another message or marks the next
// part for sending. Datagram_GetMessage drives this: it resends an overdue fragment, passes what
// it reads to Datagram_ProcessPacket and sends a marked part before a normal return. Unreliable
// datagrams skip that cycle and have their own sequence numbers. A complete message is left in the
// shared net_message, so it must be used before the next one overwrites it.
DatagramStats net_datagramStats;
uint32_t net_banAddress;
// All ones makes a ban match a single address. Clearing low bits widens it to a range.
uint32_t net_banMask = 0xFFFFFFFFu;

namespace {

int myDriverLevel;

// Linux cuts a datagram to the buffer without a word, so read into more than the largest
// packet: a longer one then shows by its header length.
constexpr int kReadSize = 2048;
// Shared by all connections, so Datagram_ProcessPacket must copy a payload out before the next
// read.
uint8_t packetBuffer[kReadSize];

LanDriver& LanOf(const DVSocket* sock) { return net_landrivers[sock->lanDriver]; }

// Both words go out big-endian, flags and total length sharing the first. memcpy is used because a
// byte buffer need not be aligned for int32_t.
void PutHeader(uint8_t* packet, uint32_t flagsAndLength, uint32_t sequence)
{
    int32_t w0 = BigLong(int32_t(flagsAndLength));
    int32_t w1 = BigLong(int32_t(sequence));
    memcpy(packet, &w0, 4);
    memcpy(packet + 4, &w1, 4);
}

uint32_t GetWord(const uint8_t* at)
{
    int32_t w;
    memcpy(&w, at, 4);
    return uint32_t(BigLong(w));
}

// Sends the first fragment of what is left in the send buffer.
int SendFragment(DVSocket* sock, uint32_t sequence)
{
    uint32_t eom = 0;
    int dataLen = sock->sendMessageLength;
    // Exactly MAX_DATAGRAM bytes still fit one packet, which then carries PACKET_EOM; one byte
    // more makes two fragments.
    if (dataLen <= MAX_DATAGRAM)
        eom = PACKET_EOM;
    else
        dataLen = MAX_DATAGRAM;
    int packetLen = NET_HEADERSIZE + dataLen;

    uint8_t packet[NET_DATAGRAMSIZE];
    PutHeader(packet, uint32_t(packetLen) | PACKET_DATA | eom, sequence);
    // The fragment is taken from the start of the buffer, since each accepted acknowledgement
    // moves the unsent rest down there.
    memcpy(packet + NET_HEADERSIZE, sock->sendMessage, size_t(dataLen));
    return LanOf(sock).Write(sock->socket, packet, packetLen, &sock->addr);
}

// The write result is ignored: a lost acknowledgement makes the peer resend, and the duplicate is
// acknowledged again.
void SendAck(DVSocket* sock, uint32_t sequence, const NetAddress* to)
{
    uint8_t packet[NET_HEADERSIZE];
    PutHeader(packet, uint32_t(NET_HEADERSIZE) | PACKET_ACK, sequence);
    LanOf(sock).Write(sock->socket, packet, NET_HEADERSIZE, to);
}

// The server's connection learns its peer from the first packet of its kind: a reliable
// fragment or unreliable datagram numbered 0.
bool TakesAsFirstPacket(uint32_t flags, uint32_t sequence)
{
    return (flags & (PACKET_DATA | PACKET_UNRELIABLE)) && sequence == 0;
}

void PrintStats(const DVSocket* s)
{
    Con_Printf("canSend = %4u   \n", unsigned(s->canSend));
    Con_Printf("sendSeq = %4u   ", unsigned(s->sendSequence));
    Con_Printf("recvSeq = %4u   \n", unsigned(s->receiveSequence));
    Con_Printf("\n");
}

}  // namespace

bool Datagram_IsBanned(const NetAddress* addr)
{
    // A ban address of zero means no ban, and addresses of other families are not matched.
    if (!net_banAddress || addr->family != NET_FAMILY_IPV4)
        return false;
    // Only the peer's side is masked, so net_banAddress must have no bits outside the mask. With
    // mask 0xFFFFFF00 and ban 0x0A010200, the address 0x0A010237 is reduced to 0x0A010200 and
    // matches.
    return (WINS_AddressIP(addr) & net_banMask) == net_banAddress;
}

// ---- start and end ----

int Datagram_Init()
{
    myDriverLevel = net_driverlevel;
    // Registered before the -nolan test, so the command exists even when the driver declines to
    // start.
    Cmd_AddCommand("net_stats", NET_Stats_f);
    if (COM_CheckParm("-nolan"))
        return -1;
    for (int i = 0; i < net_numlandrivers; i++) {
        LanDriver& l = net_landrivers[i];
        l.initialized = 0;
        // A LAN driver that fails here stays uninitialized and is skipped by Listen and Shutdown;
        // the others still start.
        int csock = l.Init();
        if (csock == -1)
            continue;
        l.initialized = 1;
        l.controlSock = csock;
    }
    Datagram_InitControl();
    return 0;
}

void Datagram_Listen(bool state)
{
    for (int i = 0; i < net_numlandrivers; i++)
        if (net_landrivers[i].initialized)
            net_landrivers[i].Listen(state);
}

void Datagram_Shutdown()
{
    for (int i = 0; i < net_numlandrivers; i++)
        if (net_landrivers[i].initialized) {
            net_landrivers[i].Shutdown();
            net_landrivers[i].initialized = 0;
        }
}

void Datagram_Close(DVSocket* sock) { LanOf(sock).CloseSocket(sock->socket); }

// ---- sending ----

int Datagram_SendMessage(DVSocket* sock, const SizeBuffer* data)
{
    // Zero length is allowed and goes out as a bare header with PACKET_EOM. The result is -1 for
    // an error, 0 when the connection is busy and 1 when sent.
    if (data->curSize < 0 || data->curSize > NET_MAXMESSAGE) {
        Con_DevPrintf("Datagram_SendMessage: message of %d bytes is too long\n", int(data->curSize));
        return -1;
    }
    if (!sock->canSend) {
        // a fragment is still in flight: its rest must not be overwritten
        Con_DevPrintf("Datagram_SendMessage: previous message not yet acknowledged\n");
        return 0;
    }
    // The copy is kept until acknowledged, because resends and later fragments are built from it.
    memcpy(sock->sendMessage, data->data, size_t(data->curSize));
    sock->sendMessageLength = data->curSize;
    sock->canSend = 0;
    // The increment leaves the fragment in flight numbered sendSequence - 1, which both the resend
    // and the acknowledgement check rely on.
    if (SendFragment(sock, sock->sendSequence++) == -1)
        return -1;
    sock->lastSendTime = net_time;
    net_datagramStats.packetsSent++;
    return 1;
}

int Datagram_SendNextFragment(DVSocket* sock)
{
    sock->sendNext = 0;
    if (SendFragment(sock, sock->sendSequence++) == -1)
        return -1;
    sock->lastSendTime = net_time;
    net_datagramStats.packetsSent++;
    return 1;
}

int Datagram_ResendFragment(DVSocket* sock)
{
    sock->sendNext = 0;
    // Reuses the old number, so a receiver that already has the fragment recognizes a duplicate
    // instead of appending it twice.
    if (SendFragment(sock, sock->sendSequence - 1) == -1)
        return -1;
    sock->lastSendTime = net_time;
    net_datagramStats.packetsReSent++;
    return 1;
}

bool Datagram_CanSendMessage(DVSocket* sock)
{
    // Sends a fragment left pending by an acknowledgement. canSend stays 0 until the last fragment
    // is acknowledged.
    if (sock->sendNext)
        Datagram_SendNextFragment(sock);
    return sock->canSend != 0;
}

bool Datagram_CanSendUnreliableMessage(DVSocket*) { return true; }

int Datagram_SendUnreliableMessage(DVSocket* sock, const SizeBuffer* data)
{
    // Unreliable data is not split, so it must fit one packet.
    if (data->curSize < 0 || data->curSize > MAX_DATAGRAM) {
        Con_DevPrintf("Datagram_SendUnreliableMessage: message of %d bytes is too long\n", int(data->curSize));
        return -1;
    }
    int packetLen = NET_HEADERSIZE + data->curSize;
    uint8_t packet[NET_DATAGRAMSIZE];
    PutHeader(packet, uint32_t(packetLen) | PACKET_UNRELIABLE, sock->unreliableSendSequence++);
    memcpy(packet + NET_HEADERSIZE, data->data, size_t(data->curSize));
    if (LanOf(sock).Write(sock->socket, packet, packetLen, &sock->addr) == -1)
        return -1;
    net_datagramStats.packetsSent++;
    return 1;
}

// ---- receiving ----

PacketResult Datagram_ProcessPacket(DVSocket* sock, const uint8_t* packet, int length, const NetAddress* from)
{
    LanDriver& lan = LanOf(sock);
    bool fromPeer = lan.AddrCompare(from, &sock->addr) == 0;
    // Strangers are dropped before anything is counted, except while the connection still waits
    // for its first packet.
    if (!fromPeer && !sock->awaitingFirstPacket)
        return PacketResult::Consumed;

    // Must precede the GetWord calls, which read all eight header bytes.
    if (length < NET_HEADERSIZE) {
        net_datagramStats.shortPacketCount++;
        return PacketResult::Consumed;
    }
    uint32_t word = GetWord(packet);
    uint32_t flags = word & ~PACKET_LENGTH_MASK;
    int packetLen = int(word & PACKET_LENGTH_MASK);

    // Tested before the comparison with the received length, so an oversized claim from the peer
    // ends the connection, while a merely inconsistent length is dropped.
    if (packetLen > NET_DATAGRAMSIZE) {
        if (!fromPeer) {
            // a stranger cannot end a connection that waits for its client
            net_datagramStats.shortPacketCount++;
            return PacketResult::Consumed;
        }
        Con_Printf("Invalid length\n");
        return PacketResult::Error;
    }
    if (flags & PACKET_CONTROL)
        return PacketResult::Consumed;
    // A header that claims fewer bytes than a header, or more than arrived, is a lie;
    // extra bytes after the claimed length are not part of the packet.
    if (packetLen < NET_HEADERSIZE || packetLen > length) {
        net_datagramStats.shortPacketCount++;
        return PacketResult::Consumed;
    }
    uint32_t sequence = GetWord(packet + 4);
    const uint8_t* payload = packet + NET_HEADERSIZE;
    int payloadLen = packetLen - NET_HEADERSIZE;

    if (sock->awaitingFirstPacket) {
        // Anything else is dropped without an acknowledgement, so a peer's reliable fragment 0 can
        // be resent and accepted later.
        if (!TakesAsFirstPacket(flags, sequence))
            return PacketResult::Consumed;
        // Checked again here because this sender's address may differ from the one already stored.
        if (Datagram_IsBanned(from)) {
            Con_DevPrintf("Datagram_GetMessage: first packet from banned %s\n", lan.AddrToString(from));
            return PacketResult::Error;
        }
        if (lan.AddrCompare(from, &sock->addr) == -1) {
            char requester[NET_NAMELEN];
            // Copied so that the second AddrToString call in the same print cannot change the
            // first text.
            COM_CopyBounded(requester, lan.AddrToString(&sock->addr), sizeof requester);
            Con_DevPrintf("Datagram_GetMessage: %s connected from %s\n", requester, lan.AddrToString(from));
        }
        // From here on replies go to this address, and packets from others fail the peer test
        // above.
        sock->addr = *from;
        COM_CopyBounded(sock->address, lan.AddrToString(from), sizeof sock->address);
        sock->awaitingFirstPacket = 0;
    }

    // Counts stale and duplicate packets too, as those are sorted out further down.
    net_datagramStats.packetsReceived++;

    if (flags & PACKET_UNRELIABLE) {
        // An older datagram is discarded, not delivered late. Stop also ends the caller's read
        // loop with result 0, leaving further packets for the next call.
        if (sequence < sock->unreliableReceiveSequence) {
            Con_DevPrintf("Got a stale datagram\n");
            net_datagramStats.staleDatagramCount++;
            return PacketResult::Stop;
        }
        if (sequence != sock->unreliableReceiveSequence) {
            // If 5 was expected and 8 arrives, 5, 6 and 7 count as dropped and 9 is expected next.
            uint32_t count = sequence - sock->unreliableReceiveSequence;
            net_datagramStats.droppedDatagrams += count;
            Con_DevPrintf("Dropped %u datagram(s)\n", unsigned(count));
        }
        sock->unreliableReceiveSequence = sequence + 1;
        SZ_Clear(&net_message);
        SZ_Write(&net_message, payload, payloadLen);
        return PacketResult::Unreliable;
    }

    if (flags & PACKET_ACK) {
        // With sendSequence at 6, only an acknowledgement of 5 passes. A repeat of it fails the
        // next test, because ackSequence has already moved on to 6.
        if (sequence != sock->sendSequence - 1) {
            Con_DevPrintf("Stale ACK received\n");
            net_datagramStats.staleAckCount++;
            return PacketResult::Consumed;
        }
        if (sequence != sock->ackSequence) {
            Con_DevPrintf("Duplicate ACK received\n");
            net_datagramStats.staleAckCount++;
            return PacketResult::Consumed;
        }
        sock->ackSequence++;
        if (sock->ackSequence != sock->sendSequence)
            Con_DevPrintf("ack sequencing error\n");
        // Subtracts a full fragment even when the last was shorter, so zero or less means all was
        // acknowledged. A message of MAX_DATAGRAM + 100 bytes leaves 100 after the first
        // acknowledgement and a negative value after the second.
        sock->sendMessageLength -= MAX_DATAGRAM;
        if (sock->sendMessageLength > 0) {
            // The ranges can overlap, hence memmove.
            memmove(sock->sendMessage, sock->sendMessage + MAX_DATAGRAM, size_t(sock->sendMessageLength));
            sock->sendNext = 1;
        } else {
            sock->sendMessageLength = 0;
            sock->canSend = 1;
        }
        return PacketResult::Consumed;
    }

    if (flags & PACKET_DATA) {
        // Acknowledges before the duplicate test: if the earlier acknowledgement was lost, the
        // sender would otherwise keep resending and never advance.
        SendAck(sock, sequence, from);
        if (sequence != sock->receiveSequence) {
            net_datagramStats.receivedDuplicateCount++;
            return PacketResult::Consumed;
        }
        // Covers the final fragment as well, so the assembled message stays within NET_MAXMESSAGE.
        if (sock->receiveMessageLength + payloadLen > NET_MAXMESSAGE) {
            Con_DevPrintf("Datagram_GetMessage: reliable message too long\n");
            return PacketResult::Error;
        }
        sock->receiveSequence++;
        if (flags & PACKET_EOM) {
            SZ_Clear(&net_message);
            // Earlier fragments come first, then this payload directly from the packet. For a
            // single-fragment message the stored length is 0.
            SZ_Write(&net_message, sock->receiveMessage, sock->receiveMessageLength);
            SZ_Write(&net_message, payload, payloadLen);
            sock->receiveMessageLength = 0;
            return PacketResult::Reliable;
        }
        memcpy(sock->receiveMessage + sock->receiveMessageLength, payload, size_t(payloadLen));
        sock->receiveMessageLength += payloadLen;
        return PacketResult::Consumed;
    }
    return PacketResult::Consumed;
}

int Datagram_GetMessage(DVSocket* sock)
{
    // A fragment unacknowledged for over a second is sent again. A successful resend restarts the
    // timer.
    if (!sock->canSend && net_time - sock->lastSendTime > 1.0)
        Datagram_ResendFragment(sock);

    LanDriver& lan = LanOf(sock);
    int ret = 0;
    // Skips consumed packets until one yields a message, so a call delivers at most one.
    for (;;) {
        NetAddress from{};
        int length = lan.Read(sock->socket, packetBuffer, kReadSize, &from);
        if (length == 0)
            break;
        if (length == -1) {
            Con_Printf("Read error\n");
            return -1;
        }
        PacketResult r = Datagram_ProcessPacket(sock, packetBuffer, length, &from);
        if (r == PacketResult::Error)
            return -1;
        if (r == PacketResult::Consumed)
            continue;
        ret = r == PacketResult::Reliable ? 1 : r == PacketResult::Unreliable ? 2 : 0;
        break;
    }
    // Done after the loop so that an acknowledgement just read releases the next fragment in the
    // same call.
    if (sock->sendNext)
        Datagram_SendNextFragment(sock);
    return ret;
}

// ---- statistics ----

void NET_Stats_f()
{
    if (Cmd_Argc() == 1) {
        const DatagramStats& s = net_datagramStats;
        Con_Printf("unreliable messages sent   = %u\n", net_unreliableMessagesSent);
        Con_Printf("unreliable messages recv   = %u\n", net_unreliableMessagesReceived);
        Con_Printf("reliable messages sent     = %u\n", net_messagesSent);
        Con_Printf("reliable messages received = %u\n", net_messagesReceived);
        Con_Printf("packetsSent                = %u\n", s.packetsSent);
        Con_Printf("packetsReSent              = %u\n", s.packetsReSent);
        Con_Printf("packetsReceived            = %u\n", s.packetsReceived);
        Con_Printf("receivedDuplicateCount     = %u\n", s.receivedDuplicateCount);
        Con_Printf("shortPacketCount           = %u\n", s.shortPacketCount);
        Con_Printf("droppedDatagrams           = %u\n", s.droppedDatagrams);
        return;
    }
    if (!strcmp(Cmd_Argv(1), "*")) {
        // The star lists free connections after the active ones, so closed ones still show their
        // last counters.
        for (const DVSocket* s = net_activeSockets; s; s = s->next)
            PrintStats(s);
        for (const DVSocket* s = net_freeSockets; s; s = s->next)
            PrintStats(s);
        return;
    }
    // An address is matched without regard to case, active connections first. Without a match
    // nothing is printed.
    const DVSocket* found = nullptr;
    for (const DVSocket* s = net_activeSockets; s && !found; s = s->next)
        if (!COM_CompareNoCase(Cmd_Argv(1), s->address))
            found = s;
    for (const DVSocket* s = net_freeSockets; s && !found; s = s->next)
        if (!COM_CompareNoCase(Cmd_Argv(1), s->address))
            found = s;
    if (found)
        PrintStats(found);
}
