// Control packet runs that once broke the control protocol, or come close to its bounds,
// replayed through the fuzz target's harness: requests served, search replies and query
// replies read, and everything sent a well-formed control packet.
#include "tests/server/test_net_ctl_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(NetControlPackets, KeptInputsStayWithinBounds)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(__FILE__).parent_path() / "test_net_ctl_packets";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        SCOPED_TRACE(entry.path().filename().string());
        ctlfuzz::RunControlPackets(bytes.data(), bytes.size());  // aborts when a bound is broken
        count++;
    }
    EXPECT_GT(count, 0);
    EXPECT_GT(ctlfuzz::packetsWritten, 2 * count) << "the runs reach the replies";
    EXPECT_GT(net_droppedControlPackets, 0);
}

}  // namespace
