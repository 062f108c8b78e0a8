// The IP log: recording rules, the tree kept sound through wraps and merges, the file
// (read, merged on save, rewritten oldest first), the lock beside it, and the commands.
#include "core/iplog.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/sys.h"
#include "tests/support/archive_writers.h"
#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Entry = std::pair<int32_t, std::string>;
using Entries = std::vector<Entry>;

// Builds one file record: the address as four little-endian bytes, then a name field of fixed size
// padded with zeros. A name that fills the field is stored without a NUL.
Bytes Record(int32_t address, const std::string& name)
{
    Bytes b;
    AppendLE32(b, address);
    Bytes n(IPLOG_NAME_SIZE, 0);
    std::copy_n(name.begin(), std::min(name.size(), n.size()), n.begin());
    b.insert(b.end(), n.begin(), n.end());
    return b;
}

Bytes Records(const Entries& entries)
{
    Bytes b;
    for (const auto& [address, name] : entries) {
        Bytes r = Record(address, name);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// Reads whole records until fewer bytes than one record are left, and reports such a rest as a
// failure. Each name must have its NUL inside the field, which holds for files written by
// IPLog_Save but not for the unterminated record made by hand further down.
Entries ParseRecords(const Bytes& file)
{
    Entries out;
    for (size_t at = 0; at + IPLOG_RECORD_SIZE <= file.size(); at += IPLOG_RECORD_SIZE)
        out.emplace_back(GetLE32(file, at), std::string((const char*)file.data() + at + 4));
    EXPECT_EQ(file.size() % IPLOG_RECORD_SIZE, 0u);
    return out;
}

// Walks the tree checking every link and the order (left <= node < right); returns the
// entries in order.
Entries CheckedTree()
{
    Entries out;
    const IpLogNode* ring = IPLog_Nodes();
    // Nodes already visited. A repeated index means that the links form a loop or that two parents
    // share a child.
    std::set<int> seen;
    // A node waiting for its right side, with the address range its place in the tree permits. The
    // bounds are 64-bit so that the starting range lies outside any 32-bit address.
    struct Frame {
        int node, parent;
        int64_t low, high;  // low < address <= high
    };
    std::vector<Frame> stack;
    std::vector<Frame> pending;
    // In-order with explicit frames, so that a broken tree fails instead of recursing away.
    int at = IPLog_Root();
    int parent = -1;
    int64_t low = INT64_MIN, high = INT64_MAX;
    while (at != -1 || !pending.empty()) {
        if (at != -1) {
            EXPECT_TRUE(seen.insert(at).second) << "node " << at << " twice in the tree";
            // A looping tree would never end the walk; more distinct nodes than the ring holds is
            // the point to give up.
            if (seen.size() > (size_t)IPLog_Capacity())
                return out;
            EXPECT_EQ(ring[at].parent, parent) << "node " << at;
            EXPECT_GT(ring[at].address, low) << "node " << at;
            EXPECT_LE(ring[at].address, high) << "node " << at;
            // Going left narrows the range from above. The upper bound includes the node's own
            // address, because equal addresses are kept on the left.
            pending.push_back({at, parent, low, high});
            parent = at;
            high = ring[at].address;
            at = ring[at].children[0];
            continue;
        }
        // The left side of this node is finished, so its entry comes next. Its right side must
        // then hold strictly greater addresses, while the upper bound is still the one the node
        // itself had.
        Frame f = pending.back();
        pending.pop_back();
        out.emplace_back(ring[f.node].address, ring[f.node].name);
        at = ring[f.node].children[1];
        parent = f.node;
        low = ring[f.node].address;
        high = f.high;
    }
    // After the first wrap one slot is kept out of the tree, ready for the next recording. A ring
    // of 8 then has 7 live entries; before the wrap the live ones are those below the next index.
    int live = IPLog_Wrapped() ? IPLog_Capacity() - 1 : IPLog_NextIndex();
    EXPECT_EQ((int)seen.size(), live);
    if (IPLog_Wrapped()) {
        EXPECT_FALSE(seen.count(IPLog_NextIndex())) << "the node to reuse is still linked";
    }
    return out;
}

// The sort is stable, so entries with equal addresses keep the order in which they were given.
Entries Sorted(Entries e)
{
    std::stable_sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return e;
}

// Used where the order among equal addresses does not matter. A set hides duplicates, so callers
// compare the sizes as well.
std::set<Entry> AsSet(const Entries& e) { return {e.begin(), e.end()}; }

class IpLogTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::vector<std::string> args;
    std::vector<char*> argv;
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(16 << 20);

    // Builds a private base directory for the log. The lock retry time is cut to 1 ms so that a
    // held lock does not slow the tests, and the fixed seed makes the random test repeat the same
    // sequence on each run.
    void SetUp() override
    {
        Memory_Init(memory.data(), (int)memory.size());
        COM_CopyBounded(com_basedir, tmp.path.string().c_str(), sizeof com_basedir);
        fs::create_directories(tmp.path / "zu1");
        sys_lockRetryMilliseconds = 1;
        Host_BuildPlainCharTable();
        ks_srand(7);
        Args({});
    }
    void TearDown() override
    {
        // Size 0 switches the log off, so no ring is left in use when the next test starts the
        // memory over.
        IPLog_Open(0);
        Cmd_TokenizeString("");  // its strings live in the memory the next test starts over
    }

    // args is a member and is filled before any pointer is taken, because argv points into its
    // strings and is used after this call returns.
    void Args(const std::vector<std::string>& extra)
    {
        args = {"kestrane"};
        args.insert(args.end(), extra.begin(), extra.end());
        argv.clear();
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv((int)argv.size(), argv.data());
    }
    fs::path LogFile() const { return tmp.path / "zu1" / "iplog.dat"; }
    // Tokenizes the line and calls the handler directly, so a command can be tested without being
    // registered.
    std::string Command(void (*handler)(), const char* line)
    {
        PrintCapture capture;
        Cmd_TokenizeString(line);
        handler();
        return capture.Text();
    }
    std::string Matches(int32_t address)
    {
        PrintCapture capture;
        IPLog_PrintMatches(address);
        return capture.Text();
    }
};

// The first three octets are packed from the highest byte down: 10, 0 and 2 give 0x0A0002. The
// fourth octet is not kept.
constexpr int32_t kA = 0x0A0002;  // 10.0.2
constexpr int32_t kB = 0x7F0000;  // 127.0.0

TEST_F(IpLogTest, RecordingRules)
{
    struct Case {
        const char* what;
        std::vector<Entry> recorded;
        Entries tree;
    };
    // The pairs are recorded from left to right, and the second list is what the tree must then
    // hold. In the cut case the first 15 characters end in 'x', so no blanks are left to strip and
    // the tail is lost.
    const Case cases[] = {
        {"same pair twice", {{kA, "Alice"}, {kA, "Alice"}}, {{kA, "Alice"}}},
        {"trailing blanks go", {{kA, "Bob   "}, {kA, "Bob"}}, {{kA, "Bob"}}},
        {"blanks only and empty are ignored", {{kA, "    "}, {kA, ""}}, {}},
        {"inner and leading blanks stay", {{kA, " a b"}}, {{kA, " a b"}}},
        {"cut to 15 before blanks are stripped", {{kA, "fifteen_chars_x  tail"}}, {{kA, "fifteen_chars_x"}}},
        {"case matters", {{kA, "eve"}, {kA, "Eve"}}, {{kA, "eve"}, {kA, "Eve"}}},
        {"one name, two addresses", {{kB, "Zed"}, {kA, "Zed"}}, {{kA, "Zed"}, {kB, "Zed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IPLog_Open(64);
        for (const auto& [address, name] : c.recorded)
            IPLog_Record(address, name.c_str());
        EXPECT_EQ(AsSet(CheckedTree()), AsSet(c.tree));
        // The set comparison alone would miss a pair stored twice.
        EXPECT_EQ(CheckedTree().size(), c.tree.size());
    }
}

TEST_F(IpLogTest, PrintMatchesCountsEntries)
{
    IPLog_Open(64);
    EXPECT_EQ(Matches(kA), "0 entries found\n");
    IPLog_Record(kA, "Alice");
    IPLog_Record(kB, "Other");
    EXPECT_EQ(Matches(kA), "Alice\n1 entry found\n");
    IPLog_Record(kA, "Al");
    // Older names are listed first, the reverse of their order in the tree, where a later equal
    // address goes to the left.
    EXPECT_EQ(Matches(kA), "Alice\nAl\n2 entries found\n");
}

TEST_F(IpLogTest, OneAddressKeepsItsLast64Names)
{
    IPLog_Open(256);
    IPLog_Record(kB, "neighbour");
    // Records n0 to n65, which is 66 names. The limit of 64 drops the two oldest, so the expected
    // text starts at n2.
    for (int i = 0; i <= 65; i++)
        IPLog_Record(kA, ("n" + std::to_string(i)).c_str());
    std::string expected;
    for (int i = 2; i <= 65; i++)
        expected += "n" + std::to_string(i) + "\n";
    EXPECT_EQ(Matches(kA), expected + "64 entries found\n");
    // A name still known changes nothing; the neighbour was never touched.
    IPLog_Record(kA, "n30");
    EXPECT_EQ(Matches(kA), expected + "64 entries found\n");
    EXPECT_EQ(Matches(kB), "neighbour\n1 entry found\n");
    // 64 names for the one address plus the neighbour's. The dropped names must have left the
    // tree, not just the listing.
    EXPECT_EQ(CheckedTree().size(), 65u);
}

TEST_F(IpLogTest, FullRingReusesTheOldestNodes)
{
    // The eighth recording fills the ring and takes p1 out to free its slot. The ninth goes into
    // that slot and takes p2 out, so p3 to p9 remain.
    IPLog_Open(8);
    Entries all;
    for (int i = 1; i <= 9; i++) {
        all.emplace_back(0x010000 * i, "p" + std::to_string(i));
        IPLog_Record(all.back().first, all.back().second.c_str());
    }
    // Once full, the node to be reused next is out of the tree already.
    Entries kept(all.begin() + 2, all.end());
    EXPECT_EQ(CheckedTree(), Sorted(kept));
    EXPECT_EQ(Matches(all[0].first), "0 entries found\n");

    IPLog_Save();
    EXPECT_EQ(ParseRecords(ReadFileBytes(LogFile())), kept);  // oldest first
    // The lock is held during the save and must be gone afterwards, or the next save would find it
    // taken.
    EXPECT_FALSE(fs::exists(tmp.path / "zu1" / "lock.dat"));
}

// Random recordings over few addresses (long chains of equal addresses, many wraps)
// against a model of the ring; the tree stays sound after every step.
TEST_F(IpLogTest, TreeStaysSoundThroughWrapsAndMerges)
{
    // The ring holds at most 39 live entries here, so no address can reach the limit of 64 names
    // and the model can leave that rule out.
    constexpr int kCapacity = 40;
    IPLog_Open(kCapacity);
    std::vector<Entry> slots(kCapacity);
    std::vector<bool> live(kCapacity);
    int next = 0;
    for (int step = 0; step < 1500; step++) {
        // Five addresses times thirty names give 150 possible pairs, far more than fit. Steps
        // therefore hit known pairs as well as new ones, and the ring wraps many times.
        Entry e{(int32_t)(ks_rand() % 5) << 8, "n" + std::to_string(ks_rand() % 30)};
        IPLog_Record(e.first, e.second.c_str());
        bool known = false;
        for (int i = 0; i < kCapacity; i++)
            known |= live[i] && slots[i] == e;
        // A known pair leaves the ring as it is. A new one takes the next slot, and the slot after
        // that is emptied at once, just as the log unlinks the node it will reuse next.
        if (!known) {
            slots[next] = e;
            live[next] = true;
            next = (next + 1) % kCapacity;
            live[next] = false;
        }
        Entries model;
        for (int i = 0; i < kCapacity; i++)
            if (live[i])
                model.push_back(slots[i]);
        Entries tree = CheckedTree();
        ASSERT_EQ(AsSet(tree), AsSet(model)) << "step " << step;
        ASSERT_EQ(tree.size(), model.size()) << "step " << step;
        // CheckedTree reports through EXPECT, which does not stop the test. Leaving at the first
        // damaged step keeps its messages from being buried under those of later steps.
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST_F(IpLogTest, FileIsReadRecordByRecord)
{
    // The trailing blanks of Bob must go and the blank name must be skipped, so reading the file
    // follows the same rules as recording.
    Bytes file = Records({{kA, "Alice"}, {kA, "Bob   "}, {kB, "   "}});
    Bytes unterminated = Record(kB, "");
    std::fill(unterminated.begin() + 4, unterminated.end(), 'x');  // 16 bytes, no NUL
    file.insert(file.end(), unterminated.begin(), unterminated.end());
    Bytes partial = Record(kB, "partial");
    // Only 12 bytes of the last record are written, less than a whole one, so it must be ignored.
    file.insert(file.end(), partial.begin(), partial.begin() + 12);
    WriteFileBytes(LogFile(), file);

    IPLog_Open(64);
    // Equal addresses go left, so the later name comes first in order.
    EXPECT_EQ(CheckedTree(), (Entries{{kA, "Bob"}, {kA, "Alice"}, {kB, "xxxxxxxxxxxxxxx"}}));
}

TEST_F(IpLogTest, SaveMergesWhatOthersWroteAndRoundTrips)
{
    WriteFileBytes(LogFile(), Records({{kA, "Alice"}}));
    IPLog_Open(64);
    IPLog_Record(kB, "Bob");
    // Another process saves meanwhile.
    WriteFileBytes(LogFile(), Records({{kA, "Alice"}, {kA, "Carol"}}));
    IPLog_Save();
    // The log's own entries come first in the order it learned them, then what the merge found new
    // in the file. Alice is in both and is saved once.
    Entries saved{{kA, "Alice"}, {kB, "Bob"}, {kA, "Carol"}};
    EXPECT_EQ(ParseRecords(ReadFileBytes(LogFile())), saved);

    IPLog_Open(64);
    EXPECT_EQ(AsSet(CheckedTree()), AsSet(saved));
    // Reading and saving again without new entries must give the same sequence, so the age of
    // entries survives a restart.
    IPLog_Save();
    EXPECT_EQ(ParseRecords(ReadFileBytes(LogFile())), saved);
}

TEST_F(IpLogTest, SwitchesSetTheCapacity)
{
    struct Case {
        std::vector<std::string> args;
        int capacity;
    };
    // The number after -iplogsize is multiplied by 32, so 1 gives 32 nodes and 100 gives 3200.
    // Zero, a negative number or a missing value falls back to the default.
    const Case cases[] = {
        {{}, IPLOG_DEFAULT_NODES},
        {{"-noiplog"}, 0},
        {{"-iplogsize", "1"}, 32},
        {{"-iplogsize", "100"}, 3200},
        {{"-iplogsize", "0"}, IPLOG_DEFAULT_NODES},
        {{"-iplogsize", "-5"}, IPLOG_DEFAULT_NODES},
        {{"-iplogsize"}, IPLOG_DEFAULT_NODES},
        // A number standing second on an ordinary command line is no log size.
        {{"-listen", "16", "-dedicated"}, IPLOG_DEFAULT_NODES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // Each case starts with fresh memory and its own command line, as IPLog_Init would find
        // them at program start.
        Memory_Init(memory.data(), (int)memory.size());
        Args(c.args);
        IPLog_Init();
        EXPECT_EQ(IPLog_Capacity(), c.capacity);
        EXPECT_EQ(IPLog_Enabled(), c.capacity > 0);
    }
}

TEST_F(IpLogTest, OffMeansNothingIsKeptOrWritten)
{
    WriteFileBytes(LogFile(), Records({{kA, "Alice"}}));
    IPLog_Open(0);
    IPLog_Record(kA, "Bob");
    IPLog_Save();
    // The file existed before and still has its single old entry, so saving while off must not
    // write an empty log over it.
    EXPECT_EQ(ParseRecords(ReadFileBytes(LogFile())), (Entries{{kA, "Alice"}}));
    const std::string off = "IP logging not available\nRemove -noiplog command line option\n";
    EXPECT_EQ(Command(IPLog_Dump_f, "ipdump"), off);
    EXPECT_EQ(Command(IPLog_Merge_f, "ipmerge x"), off);
    EXPECT_FALSE(fs::exists(tmp.path / "zu1" / "iplog.txt"));
}

// The lock sits beside iplog.dat, not in the game directory that -game picks.
TEST_F(IpLogTest, LockFileSitsBesideTheLog)
{
    // Static because the hook is a plain function pointer: the lambda cannot capture a local
    // variable but can use a static one. It is cleared in case the test is repeated in the same
    // process.
    static std::string printed;
    printed.clear();
    sys_printCapture = [](const char* text) { printed += text; };
    isDedicated = true;
    fs::create_directories(tmp.path / "mod");
    Sys_SetLockDirectory((tmp.path / "mod").string().c_str());
    // A lock in the mod directory, where the general lock setting points. Opening the log must not
    // notice it.
    WriteFileBytes(tmp.path / "mod" / "lock.dat", {});
    IPLog_Open(8);
    // Taken before the second half, so output caused by the wrong lock is kept apart from the
    // warning expected later.
    std::string withModLock = printed;

    WriteFileBytes(tmp.path / "zu1" / "lock.dat", {});
    IPLog_Save();
    // Put back ahead of the checks, so the globals are restored whatever the checks find.
    isDedicated = false;
    sys_printCapture = nullptr;

    EXPECT_EQ(withModLock, "");
    // With the lock held by someone else the save gives up waiting, warns once and carries on.
    EXPECT_EQ(printed, "Warning: could not open lock; using crowbar\n");
    // Somebody else's lock is theirs to remove.
    EXPECT_TRUE(fs::exists(tmp.path / "zu1" / "lock.dat"));
}

TEST_F(IpLogTest, DumpWritesAddressOrderWithPlainNames)
{
    IPLog_Open(64);
    IPLog_Record(kB, "Zed");
    IPLog_Record(kA, "Alice");
    // A line break inside a name would split its line in the dump, so both kinds must come out as
    // blanks.
    IPLog_Record(kA, "a\nb\rc");
    const char glyphs[] = {'\x12', '\x1b', '\x8d', 'x', 0};  // font digits 0 and 9, a '>'
    IPLog_Record(0x010203, glyphs);
    EXPECT_EQ(Command(IPLog_Dump_f, "ipdump"), "Wrote iplog.txt\n");
    // The address column is padded to 18 characters. For the two names at 10.0.2 the later one
    // comes first, because the dump follows tree order and equal addresses go left.
    EXPECT_EQ(ReadFileText(tmp.path / "zu1" / "iplog.txt"),
              "1.2.3.xxx         09>x\n"
              "10.0.2.xxx        a b c\n"
              "10.0.2.xxx        Alice\n"
              "127.0.0.xxx       Zed\n");

    // With the directory gone the file cannot be created, and the command must say so instead of
    // claiming success.
    fs::remove_all(tmp.path / "zu1");
    EXPECT_EQ(Command(IPLog_Dump_f, "ipdump"), "Couldn't write iplog.txt.\n");
}

TEST_F(IpLogTest, MergeCommand)
{
    IPLog_Open(64);
    fs::path other = tmp.path / "other.dat";
    WriteFileBytes(other, Records({{kA, "Alice"}, {kB, "Bob"}}));
    EXPECT_EQ(Command(IPLog_Merge_f, "ipmerge"), "Usage: ipmerge <filename>\n");
    EXPECT_EQ(Command(IPLog_Merge_f, ("ipmerge " + (tmp.path / "none.dat").string()).c_str()),
              "Could not open " + (tmp.path / "none.dat").string() + "\n");
    EXPECT_EQ(Command(IPLog_Merge_f, ("ipmerge " + other.string()).c_str()), "Merged " + other.string() + "\n");
    // Merged entries join the live tree at once, without a save or a reopen.
    EXPECT_EQ(CheckedTree(), (Entries{{kA, "Alice"}, {kB, "Bob"}}));
}

TEST(IpLogAddress, ParsesTheFirstThreeOctets)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t address;
    };
    // The fourth octet and the port are dropped, and leading blanks are skipped. Fewer than three
    // octets, an octet outside 0 to 255, or one too long for an int makes the parse fail.
    const Case cases[] = {
        {"10.0.2.15:26000", true, 0x0A0002},
        {"   127.0.0", true, 0x7F0000},
        {"255.255.255", true, 0xFFFFFF},
        {"0.0.0", true, 0},
        {"LOCAL", false, 0},
        {"1.2", false, 0},
        {"256.1.1", false, 0},
        {"1.2.99999999999", false, 0},
        {"-1.2.3", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, which no valid address gives, so a parser that returns true without
        // storing a result is caught, even for 0.0.0. After a failure the value is not looked at.
        int32_t address = -1;
        EXPECT_EQ(IPLog_ParseAddress(c.text, &address), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
}

}  // namespace
