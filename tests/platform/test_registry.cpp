// The registry stand-in's file: values round-trip, damage is contained, limits hold.
#include "platform/registry.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace {

// Checks the file-backed registry by writing values through its setters and reading them back, by
// damaging the file behind its back and by pushing past its limits. Each test gets a temporary
// folder of its own, and SetUp points the registry at a file two folders below it that do not
// exist yet. Get and Contents give two views of the same state: one through the registry's
// interface, the other as raw file text.
class RegistryFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/ks_registry_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        path = dir + "/deep/er/registry.txt";
        Registry_SetFilePath(path.c_str());
    }
    void TearDown() override
    {
        // The registry lets go of the path before the folder goes, so a later test does not
        // inherit it.
        Registry_SetFilePath(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
    std::string Get(const char* key, const char* name)
    {
        char out[REGISTRY_MAX_VALUE + 1];
        // Failure becomes a visible text, so a missing value and an empty one compare differently.
        return Registry_GetString(key, name, out, sizeof out) ? out : "<none>";
    }
    std::string Contents()
    {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir, path;
};

TEST_F(RegistryFile, ValuesRoundTrip)
{
    EXPECT_EQ(Get(".dem", nullptr), "<none>");
    ASSERT_TRUE(Registry_SetString(".dem", nullptr, "Drevo"));  // creates the folders
    ASSERT_TRUE(Registry_SetString("Drevo\\shell\\open\\command", "", "/opt/k s/kestrane-gl \"%1\""));
    // Tab and newline separate fields and lines in the file, so this value only survives if they
    // are written escaped.
    ASSERT_TRUE(Registry_SetString("Odd", "name", "tab\there\nnew\\line\r"));

    EXPECT_EQ(Get(".DEM", ""), "Drevo");  // names ignore case; null and "" are the default
    EXPECT_EQ(Get("drevo\\SHELL\\open\\command", nullptr), "/opt/k s/kestrane-gl \"%1\"");
    EXPECT_EQ(Get("Odd", "NAME"), "tab\there\nnew\\line\r");
    EXPECT_EQ(Get("Odd", nullptr), "<none>");

    // Replacing a value keeps one entry; the other root is separate.
    ASSERT_TRUE(Registry_SetString(".dem", nullptr, "Other"));
    EXPECT_EQ(Get(".dem", nullptr), "Other");
    ASSERT_TRUE(Registry_SetString(".dem", nullptr, "Machine", RegistryRoot::LocalMachine));
    EXPECT_EQ(Get(".dem", nullptr), "Other");
    std::string text = Contents();
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    // The four lines are .dem, the open command, Odd, and .dem under the machine root. An appended
    // replacement or a raw newline from Odd would make five.
    EXPECT_EQ(lines, 4u) << text;

    uint32_t n = 0;
    // Above the signed 32-bit maximum of 2147483647 but below 4294967295, so it must be parsed as
    // unsigned.
    ASSERT_TRUE(Registry_SetString("Nums", "a", "4000000000"));
    ASSERT_TRUE(Registry_SetString("Nums", "b", "-1"));
    ASSERT_TRUE(Registry_SetString("Nums", "c", "12x"));
    EXPECT_TRUE(Registry_GetDword("Nums", "a", &n));
    EXPECT_EQ(n, 4000000000u);
    // A minus sign is refused rather than wrapped to 4294967295, and "12x" is refused rather than
    // read as 12.
    EXPECT_FALSE(Registry_GetDword("Nums", "b", &n));
    EXPECT_FALSE(Registry_GetDword("Nums", "c", &n));
}

TEST_F(RegistryFile, DamagedLinesAreSkippedAndTheRestKept)
{
    // This first write also creates the folders, which the plain stream below could not do.
    ASSERT_TRUE(Registry_SetString("Good", nullptr, "1"));
    {
        // The inner scope closes the stream, so the lines are on disk before the registry reads
        // them.
        std::ofstream f(path, std::ios::app);
        // A good line has four tab-separated fields: root, key, name, value. These have three
        // fields, an unknown escape, five fields and four empty ones; the last is good but lacks
        // its newline.
        f << "HKCR\tonly three\tfields\n"
          << "HKCR\tBad\t\tescape \\q\n"
          << "HKCR\tToo\tmany\tfields\there\n"
          << "\t\t\t\n"
          << "HKCR\tLast\t\tno newline";
    }
    EXPECT_EQ(Get("Good", nullptr), "1");
    EXPECT_EQ(Get("Bad", nullptr), "<none>");
    EXPECT_EQ(Get("Too", "many"), "<none>");
    EXPECT_EQ(Get("Last", nullptr), "no newline");
    // Writing after an unterminated line must not glue the new entry onto it; the check of Last
    // below would show that.
    ASSERT_TRUE(Registry_SetString("New", nullptr, "2"));
    EXPECT_EQ(Get("Good", nullptr), "1");
    EXPECT_EQ(Get("Last", nullptr), "no newline");
}

TEST_F(RegistryFile, LimitsRefuseInsteadOfCutting)
{
    std::string longValue(REGISTRY_MAX_VALUE + 1, 'v');
    std::string longKey(REGISTRY_MAX_KEY + 1, 'k');
    EXPECT_FALSE(Registry_SetString("K", nullptr, longValue.c_str()));
    EXPECT_FALSE(Registry_SetString(longKey.c_str(), nullptr, "x"));
    EXPECT_FALSE(Registry_SetString("", nullptr, "x"));
    EXPECT_FALSE(Registry_SetString(nullptr, nullptr, "x"));

    // A value longer than the caller's buffer is not cut short.
    ASSERT_TRUE(Registry_SetString("K", nullptr, "0123456789"));
    // Ten characters need eleven bytes with the terminator, so this buffer is one short.
    char small[10];
    EXPECT_FALSE(Registry_GetString("K", nullptr, small, sizeof small));

    // A file too large to read whole is left untouched rather than rewritten without its tail.
    {
        std::ofstream f(path, std::ios::app);
        f << std::string(REGISTRY_MAX_FILE, '#') << "\n";
    }
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_FALSE(Registry_SetString("Another", nullptr, "x"));
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_size, after.st_size);
}

TEST_F(RegistryFile, ProcessorKeyComesFromTheSystem)
{
    char name[256];
    uint32_t mhz = 0;
    if (!Plat_ProcessorInfo(name, sizeof name, &mhz) || !name[0])
        GTEST_SKIP() << "the system names no processor";
    const char* key = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    char out[256];
    ASSERT_TRUE(Registry_GetString(key, "ProcessorNameString", out, sizeof out, RegistryRoot::LocalMachine));
    EXPECT_STREQ(out, name);
    uint32_t speed = 0;
    // The speed is present only when the system reports one. It starts at 0, so the comparison
    // below also covers the case without it.
    EXPECT_EQ(Registry_GetDword(key, "~MHz", &speed, RegistryRoot::LocalMachine), mhz != 0);
    EXPECT_EQ(speed, mhz);
    EXPECT_FALSE(Registry_GetString(key, "ProcessorNameString", out, sizeof out));  // not under classes
}

}  // namespace
