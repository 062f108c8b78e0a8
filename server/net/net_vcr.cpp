// The VCR playback driver: under -playback it stands in for net driver 0 and answers the
// network interface from "drevo.vcr" (net_vcrFile, opened by the host), which a run with
// -record wrote. The file is outside input: every count and length is checked.
#include "server/net/net_vcr.h"

#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "server/net/net.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

struct VcrHead {
    uint64_t timeBits;  // the host time, compared bit for bit
    int32_t op;
    int32_t tag;
};
// Holds the head of the record that has not been answered yet. Each operation checks it, reads its
// own body, then calls VCR_ReadNext to refill it.
VcrHead next;

[[noreturn]] void EndOfPlayback() { Sys_FatalError("=== END OF PLAYBACK===\n"); }

void ReadExactly(void* dest, int count)
{
    // A short read counts as the end of the recording, even in the middle of a record.
    if (Sys_FileRead(net_vcrFile, dest, count) != count)
        EndOfPlayback();
}

int32_t ReadLong()
{
    uint8_t b[4];
    ReadExactly(b, 4);
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// In playback driverData holds the recorded tag itself, not a pointer, so it must not be
// dereferenced.
int32_t TagOf(const DVSocket* sock) { return int32_t(reinterpret_cast<intptr_t>(sock->driverData)); }

// The next record is this call's: the same host time, op and (for a connection) tag.
void Expect(int op, const DVSocket* sock, const char* mismatch)
{
    // The times must match exactly, so playback has to repeat the recorded clock and order of
    // calls. A null sock skips the tag test, as a connect record's tag is an answer.
    if (next.timeBits != std::bit_cast<uint64_t>(host_clock.hosttime) || next.op != op ||
        (sock && next.tag != TagOf(sock)))
        Sys_FatalError("%s", mismatch);
}

void Nothing(bool) {}
void NothingAtAll() {}
void CloseNothing(DVSocket*) {}
DVSocket* VCR_Connect(const char*) { return nullptr; }
bool AlwaysTrue(DVSocket*) { return true; }

DVSocket* VCR_CheckNewConnections()
{
    Expect(VCR_OP_CONNECT, nullptr, "VCR missmatch");
    // Tag 0 records a poll that found no connection.
    if (!next.tag) {
        VCR_ReadNext();
        return nullptr;
    }
    DVSocket* sock = NET_NewDVSocket();
    if (!sock)
        Sys_FatalError("VCR missmatch");
    // The tag must be saved before VCR_ReadNext overwrites next.
    sock->driverData = reinterpret_cast<void*>(intptr_t(next.tag));
    ReadExactly(sock->address, NET_NAMELEN);
    // The text comes from the file and may lack a terminator.
    sock->address[NET_NAMELEN - 1] = 0;
    VCR_ReadNext();
    return sock;
}

int VCR_GetMessage(DVSocket* sock)
{
    Expect(VCR_OP_GETMESSAGE, sock, "VCR missmatch");
    int32_t ret = ReadLong();
    if (ret > 0) {
        int32_t length = ReadLong();
        // Checked against both limits before the bytes go into net_message.
        if (length < 0 || length > NET_MAXMESSAGE || length > net_message.maxSize)
            Sys_FatalError("VCR_GetMessage: bad length");
        SZ_Clear(&net_message);
        ReadExactly(net_message.data, length);
        net_message.curSize = length;
    }
    // Bodies differ in length, so the next head can be read only after this one is used up.
    VCR_ReadNext();
    return ret;
}

// The message is ignored and the recorded result returned. Reliable and unreliable sends both come
// here.
int VCR_SendMessage(DVSocket* sock, const SizeBuffer*)
{
    Expect(VCR_OP_SENDMESSAGE, sock, "VCR missmatch");
    int32_t ret = ReadLong();
    VCR_ReadNext();
    return ret;
}

bool VCR_CanSendMessage(DVSocket* sock)
{
    Expect(VCR_OP_CANSENDMESSAGE, sock, "VCR mismatch");
    int32_t ret = ReadLong();
    VCR_ReadNext();
    return ret != 0;
}

}  // namespace

void VCR_ReadNext()
{
    uint8_t head[16];
    ReadExactly(head, sizeof head);
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++)
        bits |= uint64_t(head[i]) << (8 * i);
    next.timeBits = bits;
    auto word = [&](int at) {
        return int32_t(uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 | uint32_t(head[at + 2]) << 16 |
                       uint32_t(head[at + 3]) << 24);
    };
    next.op = word(8);
    next.tag = word(12);
    // Refuses an unknown op at once, since its body length could not be known.
    if (next.op < VCR_OP_CONNECT || next.op > VCR_OP_CANSENDMESSAGE)
        Sys_FatalError("VCR_ReadNext: bad op");
}

int VCR_Init()
{
    NetDriver& d = net_drivers[0];
    d.Listen = Nothing;
    d.SearchForHosts = Nothing;
    d.Connect = VCR_Connect;
    d.CheckNewConnections = VCR_CheckNewConnections;
    d.GetMessage = VCR_GetMessage;
    d.SendMessage = VCR_SendMessage;
    d.SendUnreliableMessage = VCR_SendMessage;
    d.CanSendMessage = VCR_CanSendMessage;
    d.CanSendUnreliableMessage = AlwaysTrue;
    d.Close = CloseNothing;
    d.Shutdown = NothingAtAll;
    // The first head must be loaded before any operation runs, because Expect looks at next
    // straight away.
    VCR_ReadNext();
    return 0;
}
