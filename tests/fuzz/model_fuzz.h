// What the loaders' fuzz targets share: one memory block set up once, fatal errors turned
// into exceptions, and each input loaded by both kinds of program.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "core/variant.h"
#include "model/model.h"
#include "tests/support/fatal.h"

namespace modelfuzz {

inline int FakeUpload(const char*, int, int, const unsigned char*, int) { return 1; }
inline int FakeUpload32(const char*, int, int, unsigned char*, int) { return 1; }

inline const VariantTable kGL = {.kind = BuildKind::GL, .programName = "fuzz", .rendererTag = "fuzz"};
inline const VariantTable kSoft = {.kind = BuildKind::Soft, .programName = "fuzz", .rendererTag = "fuzz"};

inline int Setup()
{
    static std::vector<uint8_t> memory(64 << 20);
    Sys_SetFatalHook([](const char* text) { throw FatalError(text); });
    Memory_Init(memory.data(), int(memory.size()));
    static char arg0[] = "fuzz";
    static char* argv[] = {arg0, nullptr};
    COM_InitArgv(1, argv);
    ks_variant = &kGL;
    Mod_Init();
    return Hunk_GetLowMark();
}

// Loads one input with the given loader under each program kind; errors are expected.
inline void Run(const uint8_t* data, size_t size, const char* name, void (*loader)(Model*, uint8_t*, int))
{
    static const int mark = Setup();
    std::vector<uint8_t> copy(data, data + size);
    for (const VariantTable* v : {&kGL, &kSoft}) {
        ks_variant = v;
        mod_drawHooks = v == &kGL ? ModelDrawHooks{.GL_LoadTexture = FakeUpload, .GL_LoadTexture32 = FakeUpload32}
                                  : ModelDrawHooks{};
        Mod_ClearState();
        Hunk_FreeToLowMark(mark);
        Model* m = Mod_FindName(name);
        std::vector<uint8_t> buffer = copy;
        try {
            loader(m, buffer.data(), int(buffer.size()));
        } catch (const FatalError&) {
        } catch (const HostAbort&) {
        }
    }
}

} // namespace modelfuzz
