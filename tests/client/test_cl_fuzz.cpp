// Server messages that once broke the client's parser, or come close to its bounds,
// replayed after a sign-on through the fuzz target's harness: each must end in a normal
// parse or a Host_Error, never a fatal error or a state out of bounds.
#include "tests/client/test_cl_fuzz_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

TEST(ClientParserInputs, KeptInputsStayWithinBounds)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(__FILE__).parent_path() / "test_cl_fuzz_inputs";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        SCOPED_TRACE(entry.path().filename().string());
        clfuzz::RunMessages(bytes.data(), bytes.size());  // aborts when a bound is broken
        count++;
    }
    EXPECT_GT(count, 0);
}

}  // namespace
