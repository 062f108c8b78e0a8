// libFuzzer target: arbitrary server messages to a client signed on to the start map.
// Run it with KS_BIN_DIR pointing at the folder that holds the generated zu1.
#include "tests/client/test_cl_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    clfuzz::RunMessages(data, size);
    return 0;
}
