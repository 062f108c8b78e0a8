// Packet runs that once broke the datagram parser, or come close to its bounds, replayed
// through the fuzz target's harness: each must leave the connection within bounds.
#include "tests/server/test_net_packet_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(NetPackets, KeptInputsStayWithinBounds)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(__FILE__).parent_path() / "test_net_packets";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        SCOPED_TRACE(entry.path().filename().string());
        netfuzz::RunPackets(bytes.data(), bytes.size());  // aborts when a bound is broken
        count++;
    }
    EXPECT_GT(count, 0);
}

}  // namespace
