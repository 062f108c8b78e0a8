/*
 * Checks the version text for each renderer kind, the output of the version command and the
 * registry values that tie demo files to the program. The code under test takes its input from
 * globals: ks_variant, con_printCapture and the registry path. Each test points one of them at its
 * own data, makes its calls, and sets it back at the end.
 */
#include "core/version.h"

#include "core/console.h"
#include "core/msg.h"
#include "core/variant.h"
#include "platform/registry.h"
#include "tests/support/archive_writers.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

TEST(Version, StringDiffersOnlyInTheRendererTag)
{
    const struct {
        BuildKind kind;
        const char* tag;
        const char* text;
    } cases[] = {
        {BuildKind::D3D8, KS_TAG_D3D8, "Windows DX8 4.33 Beta"},
        {BuildKind::D3D7, KS_TAG_D3D7, "Windows D3D 4.33 Beta"},
        {BuildKind::Soft, KS_TAG_SOFT, "Windows Win 4.33 Beta"},
        {BuildKind::GL, KS_TAG_GL, "Windows GL 4.33 Beta"},
    };
    const VariantTable* saved = ks_variant;
    for (const auto& c : cases) {
        // The table lives for one pass of the loop only, so ks_variant must be restored before
        // anything else reads it.
        VariantTable table{c.kind, "kestrane-test", c.tag};
        ks_variant = &table;
        EXPECT_STREQ(Host_VersionString(), c.text);
    }
    ks_variant = saved;
}

TEST(Version, CommandPrintsNameVersionAndBuildTime)
{
    std::vector<uint8_t> storage(1024);
    SizeBuffer buf{1, 0, storage.data(), (int32_t)storage.size(), 0};
    con_printCapture = &buf;
    Host_Version_f();
    con_printCapture = nullptr;

    std::string text(reinterpret_cast<const char*>(buf.data));
    // The time and date have the shape of the standard __TIME__ and __DATE__ macros. A one-digit
    // day is padded with a space, as in "Jan  5 2024", hence the class that accepts a blank or a
    // digit.
    EXPECT_TRUE(std::regex_match(text, std::regex("Kestrane version 4\\.33 Beta\n"
                                                  "Exe: \\d\\d:\\d\\d:\\d\\d [A-Z][a-z]{2} [ \\d]\\d \\d{4}\n")))
        << text;
}

TEST(Version, DemoAssociationWritesTheThreeKeys)
{
    TempDir tmp;
    const std::string file = (tmp.path / "registry.txt").string();
    // Sends the registry to a file in the temporary directory, so the association never reaches
    // the user's own settings.
    Registry_SetFilePath(file.c_str());

    Sys_RegisterDemoExtension();
    Sys_RegisterDemoClass();
    Sys_RegisterDemoOpenCommand("/opt/kestrane/kestrane-gl \"%1\"");

    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {".dem", "Drevo"},
        {"Drevo", "Drevo Demo"},
        {"Drevo\\shell\\open\\command", "/opt/kestrane/kestrane-gl \"%1\""},
    };
    for (const auto& c : cases) {
        // Zeroed for each key, so a value left from the previous key can't satisfy the comparison.
        char value[256] = {};
        ASSERT_TRUE(Registry_GetString(c.key, nullptr, value, sizeof value)) << c.key;
        EXPECT_STREQ(value, c.value) << c.key;
    }
    Registry_SetFilePath(nullptr);
}

}  // namespace
