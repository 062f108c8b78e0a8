// libFuzzer target: a map's entity text as the server spawns it into a level of the start
// map (the game logic runs each entity's spawn function). Seeds: the entity text of the
// generated maps and small fixtures.
#include "tests/fuzz/server_fuzz.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    fuzz::Guarded([&] {
        svfuzz::StartLevel();
        PrintCapture quiet;
        ED_LoadFromFile(text.c_str());
        fuzz::Check(pr_numEdicts >= 0 && pr_numEdicts <= MAX_EDICTS, "entity count");
    });
    svfuzz::EndLevel();
    return 0;
}
