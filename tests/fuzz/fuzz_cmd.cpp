// libFuzzer target: command text through the command buffer: lines, quotes, aliases,
// exec, wait and the tokenizer, with the variables that the text may set. The buffer is
// run for a few frames; text that would never end must be stopped by the buffer's bounds
// (a hang is a finding). Seeds: the generated configuration scripts and small fixtures.
#include "core/console.h"
#include "tests/fuzz/fuzz_engine.h"

#include <string>

namespace {

ConsoleVariable fuzzVar{"fuzzvar", "0"};
ConsoleVariable fuzzArchived{"fuzzarchived", "1", 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Also a script of the game directory, so that the text can exec itself.
    fuzz::WriteGameFile("fuzz.cfg", data, size);
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    fuzz::Guarded([&] {
        fuzz::StartEngine();
        fuzzVar.string = "0";
        fuzzArchived.string = "1";
        Cvar_RegisterVariable(&fuzzVar, nullptr);
        Cvar_RegisterVariable(&fuzzArchived, nullptr);
        Cbuf_AddText(text.c_str());
        for (int frame = 0; frame < 4; frame++)
            Cbuf_Execute();
        Cbuf_AddText("exec fuzz.cfg\n");
        for (int frame = 0; frame < 4; frame++)
            Cbuf_Execute();
    });
    return 0;
}
