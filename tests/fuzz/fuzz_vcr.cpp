// libFuzzer target: a VCR recording played back (-playback) through the network
// interface. Input: a count byte, that many call bytes (1 check for connections, 2 read a
// message, 3 send one, 4 ask whether one can be sent), then the recording. Seeds: small
// fixtures.
#include "server/net/net.h"
#include "server/net/net_vcr.h"
#include "tests/fuzz/fuzz_engine.h"

#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t calls = size ? std::min<size_t>(data[0], size - 1) : 0;
    const uint8_t* script = data + 1;
    size_t skip = size ? 1 + calls : 0;
    std::string path = fuzz::WriteGameFile("drevo.vcr", data + skip, size - skip);
    fuzz::Guarded([&] {
        fuzz::StartEngine({"-playback"});
        host_clock.hosttime = 0;
        if (Sys_FileOpenRead(path.c_str(), &net_vcrFile) == -1)
            abort();
        NET_Init();
        DVSocket* sock = nullptr;
        uint8_t bytes[64] = {1, 2, 3};
        SizeBuffer message{0, 0, bytes, int(sizeof bytes), 3};
        for (size_t i = 0; i < calls; i++) {
            switch (script[i] & 3) {
            case 0:
                if (DVSocket* s = NET_CheckNewConnections())
                    sock = s;
                break;
            case 1:
                if (sock && NET_GetMessage(sock) > 0)
                    fuzz::Check(net_message.curSize >= 0 && net_message.curSize <= net_message.maxSize, "message size");
                break;
            case 2:
                if (sock)
                    NET_SendMessage(sock, &message);
                break;
            default:
                if (sock)
                    NET_CanSendMessage(sock);
                break;
            }
        }
    });
    if (net_vcrFile != -1)
        Sys_FileClose(net_vcrFile);
    net_vcrFile = -1;
    return 0;
}
