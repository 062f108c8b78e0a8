// libFuzzer target: an IP log file merged into the running log (`ipmerge`), then the log
// listed, searched and written out. Seeds: the generated iplog.dat.
#include "core/iplog.h"
#include "tests/fuzz/fuzz_engine.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzz::WriteGameFile("merge.dat", data, size);
    fuzz::Guarded([&] {
        fuzz::StartEngine();
        sys_lockRetryMilliseconds = 1;
        COM_CopyBounded(com_basedir, fuzz::Base().c_str(), sizeof com_basedir);
        IPLog_Open(64);
        IPLog_MergeFile(path.c_str());
        const IpLogNode* nodes = IPLog_Nodes();
        int capacity = IPLog_Capacity();
        fuzz::Check(IPLog_Root() >= -1 && IPLog_Root() < capacity, "root outside the ring");
        for (int i = 0; i < capacity; i++)
            for (int child : nodes[i].children)
                fuzz::Check(child >= -1 && child < capacity, "child outside the ring");
        IPLog_PrintMatches(0x7F0000);
        IPLog_Dump_f();
    });
    fuzz::Guarded([] { IPLog_Open(0); });
    return 0;
}
