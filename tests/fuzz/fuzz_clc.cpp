// libFuzzer target: client-to-server messages from a player in the game, as the server
// reads them each frame (moves, string commands, disconnects). Input: messages, each a
// byte (bit 0: unreliable), a little-endian 16-bit length and that many bytes. Seeds:
// small fixtures.
#include "tests/fuzz/server_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Guarded([&] {
        ClientSlot* player = svfuzz::StartLevel();
        svtest::TestPeer* peer = svfuzz::PeerOf(player);
        size_t at = 0;
        while (at + 3 <= size) {
            int kind = data[at] & 1 ? 2 : 1;
            size_t length = data[at + 1] | size_t(data[at + 2]) << 8;
            at += 3;
            length = std::min({length, size - at, size_t(NET_MAXMESSAGE)});
            peer->toServer.emplace_back(kind, svtest::Bytes(data + at, data + at + length));
            at += length;
        }
        PrintCapture quiet;
        for (int frame = 0; frame < 8 && !peer->toServer.empty(); frame++) {
            fuzz::Guarded([] { SV_RunClients(); });
            fuzz::Check(player->message.curSize >= 0 && player->message.curSize <= player->message.maxSize,
                        "client message");
        }
    });
    svfuzz::EndLevel();
    return 0;
}
