// libFuzzer target: arbitrary packets on one datagram connection, and the same bytes as
// control packets to a server, a LAN search and a running query.
#include "tests/server/test_net_ctl_harness.h"
#include "tests/server/test_net_packet_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    netfuzz::RunPackets(data, size);
    ctlfuzz::RunControlPackets(data, size);
    return 0;
}
