// libFuzzer target: arbitrary packets on one datagram connection.
#include "tests/server/test_net_packet_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    netfuzz::RunPackets(data, size);
    return 0;
}
