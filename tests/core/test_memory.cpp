/*
 * Runs the hunk, zone, cache and C heap wrappers against static byte arrays, comparing returned
 * addresses, raw block headers and fatal messages with computed values. The fixtures restart the
 * allocator before each of their tests, so marks, zone links and cached blocks start from a known
 * layout. Hunk blocks grow from both ends of the array, the zone is itself a hunk block, and
 * cached blocks sit in the room between the two marks, which is why hunk growth moves or drops
 * them. Fatal errors arrive as exceptions whose text is compared, after which the tests check that
 * the refused call left the state usable.
 */
#include "core/memory.h"

#include "core/cmd.h"
#include "core/hoststate.h"
#include "tests/support/fatal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The allocator-failure tests need malloc to return null instead of aborting under ASan.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

constexpr int BLOCK_SIZE = 256 * 1024;
// Must agree with the "-zone" value in SetUp, which counts kilobytes: 64 * 1024 = 65536.
constexpr int ZONE_SIZE = 64 * 1024;
constexpr char NO_ROOM[] = "Not enough RAM allocated.  Try using \"-mem 64\" on the command line.";

// The 16-byte alignment lets the tests compute expected addresses as g_block plus a mark; an
// unaligned start is tried separately by passing g_block + 4.
alignas(16) uint8_t g_block[BLOCK_SIZE];

// Turns the exception into its message so tables of cases can compare text. When the action
// returns normally the placeholder comes back, so a missing error shows up as a readable mismatch.
std::string FatalText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "<no fatal error>";
}

// Integer division drops the remainder after step - 1 is added, so exact multiples stay put:
// RoundUp(116, 16) is 131 / 16 * 16 = 128, and RoundUp(128, 16) stays 128. Meant for values that
// are not negative.
int RoundUp(int value, int step) { return (value + step - 1) / step * step; }

// Restarts the allocator as if the program had been launched with args, whose first entry stands
// for the program name. host_parms points into the local vector only until the return.
void InitWithArgs(std::vector<const char*> args, void* base, int size)
{
    HostParameters saved = host_parms;
    host_parms.argc = int(args.size());
    host_parms.argv = const_cast<char**>(args.data());
    // A destructor puts the old parameters back because Memory_Init may leave by exception, as the
    // bad zone sizes do; otherwise host_parms.argv would keep pointing into a destroyed vector.
    struct Restore {
        HostParameters parms;
        ~Restore() { host_parms = parms; }
    } restore{saved};
    Cmd_ClearState();  // memory start-up registers commands, whose records the restart overwrites
    Memory_Init(base, size);
}

// Gives each test a fresh hunk in g_block with a 64 KB zone, the zone starting as one free block.
class Memory : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(g_block, 0xAB, sizeof g_block);  // so zero-filling shows
        InitWithArgs({"kestrane", "-zone", "64"}, g_block, BLOCK_SIZE);
    }

    // Room between the two marks. Cached blocks lie inside it and are not subtracted, and reading
    // the high mark releases a pending temp block first, so this call has that side effect.
    static int FreeHunk() { return BLOCK_SIZE - Hunk_GetLowMark() - Hunk_GetHighMark(); }

    // A size of 0 gives true, which the zero-byte allocations rely on.
    static bool AllBytes(const void* data, int size, uint8_t value)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (int i = 0; i < size; ++i)
            if (p[i] != value)
                return false;
        return true;
    }
};

// ---- hunk

TEST_F(Memory, HunkBlockSizesAreRoundedAndZeroFilled)
{
    // A block is a 16-byte header plus the size rounded up to 16: 17 becomes 32 + 16 = 48, 100
    // becomes 112 + 16 = 128, and a request for 0 still takes a header.
    const struct {
        int size;
        int block;
    } cases[] = {{0, 16}, {1, 32}, {15, 32}, {16, 32}, {17, 48}, {100, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        int low = Hunk_GetLowMark();
        auto* p = static_cast<uint8_t*>(Hunk_Alloc(c.size, "low"));
        EXPECT_EQ(Hunk_GetLowMark() - low, c.block);
        EXPECT_EQ(p, g_block + low + sizeof(HunkHeader));
        // The header lies directly before the returned data, so stepping back one HunkHeader
        // reaches it.
        const auto* h = reinterpret_cast<const HunkHeader*>(p) - 1;
        EXPECT_EQ(h->sentinel, HUNK_SENTINEL);
        EXPECT_EQ(h->size, c.block);
        EXPECT_TRUE(AllBytes(p, c.size, 0));

        int high = Hunk_GetHighMark();
        auto* q = static_cast<uint8_t*>(Hunk_HighAllocName(c.size, "high"));
        EXPECT_EQ(Hunk_GetHighMark() - high, c.block);
        // High blocks grow downward: the new one starts its whole size below the old high mark,
        // and its data follows the header as in a low block.
        EXPECT_EQ(q, g_block + BLOCK_SIZE - high - c.block + sizeof(HunkHeader));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
        EXPECT_TRUE(AllBytes(q, c.size, 0));
    }
    Hunk_Check();
}

TEST_F(Memory, HunkNamesKeepAtMostEightCharacters)
{
    // Reads all eight bytes of the field, since a full name such as "-HOST_HU" has no terminator
    // and a shorter one must be padded with zeros.
    auto name = [](void* data) { return std::string((static_cast<HunkHeader*>(data) - 1)->name, 8); };
    EXPECT_EQ(name(Hunk_Alloc(0, "-HOST_HUNKLEVEL-")), "-HOST_HU");
    EXPECT_EQ(name(Hunk_AllocUnnamed(4)), std::string("unknown\0", 8));
    EXPECT_EQ(name(Hunk_HighAllocName(4, "ab")), std::string("ab\0\0\0\0\0\0", 8));
}

TEST_F(Memory, HunkBadMarksAndSizesAreFatal)
{
    Hunk_Alloc(100, "low");
    Hunk_HighAllocName(100, "high");
    int low = Hunk_GetLowMark();
    int high = Hunk_GetHighMark();
    // Both marks are multiples of 16, so room is too. A request of room - 16 plus its header fits
    // exactly, while room - 15 rounds up to room and needs 16 bytes more.
    int room = FreeHunk();
    const struct {
        std::function<void()> action;
        std::string text;
    } cases[] = {
        {[] { Hunk_FreeToLowMark(-1); }, "Hunk_FreeToLowMark: bad mark -1"},
        {[=] { Hunk_FreeToLowMark(low + 16); }, "Hunk_FreeToLowMark: bad mark " + std::to_string(low + 16)},
        {[] { Hunk_FreeToHighMark(-1); }, "Hunk_FreeToHighMark: bad mark -1"},
        {[=] { Hunk_FreeToHighMark(high + 16); }, "Hunk_FreeToHighMark: bad mark " + std::to_string(high + 16)},
        {[] { Hunk_Alloc(-1, "x"); }, "Hunk_Alloc: bad size: -1"},
        {[] { Hunk_HighAllocName(-1, "x"); }, "Hunk_HighAllocName: bad size: -1"},
        {[] { Hunk_AllocTemp(-1); }, "Hunk_HighAllocName: bad size: -1"},
        // One byte more than the room, and sizes that would wrap when rounded in 32 bits.
        {[=] { Hunk_Alloc(room - 15, "x"); }, NO_ROOM},
        {[=] { Hunk_HighAllocName(room - 15, "x"); }, NO_ROOM},
        {[] { Hunk_Alloc(INT_MAX, "x"); }, NO_ROOM},
        {[] { Hunk_Alloc(INT_MAX - 15, "x"); }, NO_ROOM},
        {[] { Hunk_HighAllocName(INT_MAX - 20, "x"); }, NO_ROOM},
        {[] { Hunk_AllocTemp(INT_MAX); }, NO_ROOM},
    };
    // The cases share one hunk, so a refused call that moved a mark would be noticed by the checks
    // after the loop.
    for (const auto& c : cases)
        EXPECT_EQ(FatalText(c.action), c.text);

    // Nothing moved, and the exact remaining room is still usable.
    EXPECT_EQ(Hunk_GetLowMark(), low);
    EXPECT_EQ(Hunk_GetHighMark(), high);
    Hunk_Alloc(room - 16, "all");
    EXPECT_EQ(FreeHunk(), 0);
}

TEST_F(Memory, HunkFreeToMarkZeroesReleasedBytes)
{
    int low = Hunk_GetLowMark();
    memset(Hunk_Alloc(64, "low"), 0xFF, 64);
    Hunk_FreeToLowMark(low);
    EXPECT_EQ(Hunk_GetLowMark(), low);
    // 80 bytes are the 64 of data plus the 16-byte header, so the header must be cleared as well.
    EXPECT_TRUE(AllBytes(g_block + low, 80, 0));

    int high = Hunk_GetHighMark();
    memset(Hunk_HighAllocName(64, "high"), 0xFF, 64);
    Hunk_FreeToHighMark(high);
    EXPECT_EQ(Hunk_GetHighMark(), high);
    EXPECT_TRUE(AllBytes(g_block + BLOCK_SIZE - high - 80, 80, 0));
}

TEST_F(Memory, TempBlockIsReleasedByEveryHighOperation)
{
    const struct {
        const char* trigger;
        // Takes the high mark from before the temp block, because reading the mark inside the
        // action would itself release that block.
        std::function<void*(int start)> action;  // returns the next high block when it makes one
        int highAfter;                           // bytes above the starting high mark afterwards
    } cases[] = {
        {"second AllocTemp", [](int) { return Hunk_AllocTemp(100); }, 0},
        {"HighAllocName", [](int) { return Hunk_HighAllocName(100, "high"); }, 128},
        {"GetHighMark", [](int) -> void* { Hunk_GetHighMark(); return nullptr; }, 0},
        {"FreeToHighMark", [](int start) -> void* { Hunk_FreeToHighMark(start); return nullptr; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        // Drops what the previous case left at the high end, such as the 128 bytes of
        // HighAllocName.
        Hunk_FreeToHighMark(0);
        int start = Hunk_GetHighMark();
        void* temp = Hunk_AllocTemp(100);
        EXPECT_EQ((static_cast<HunkHeader*>(temp) - 1)->size, 128);
        memset(temp, 0x5A, 100);

        void* next = c.action(start);
        if (next) {
            EXPECT_EQ(next, temp) << "the temp block's room should be reused";
        }
        // Must come before Hunk_GetHighMark below, which releases temp blocks itself and would
        // hide an action that failed to. For the same reason a second temp block counts as 0 bytes
        // in highAfter.
        EXPECT_TRUE(AllBytes(temp, 100, 0));
        EXPECT_EQ(Hunk_GetHighMark() - start, c.highAfter);
    }
}

TEST_F(Memory, HunkCheckFindsTrashedHeaders)
{
    Hunk_Alloc(32, "a");
    // The middle block is the one damaged, so the walk has to get past a good header to find it.
    // Its true size is 32 + 16 = 48.
    auto* h = static_cast<HunkHeader*>(Hunk_Alloc(32, "b")) - 1;
    Hunk_Alloc(32, "c");
    Hunk_Check();

    // The bad sizes cover one that would not advance the walk (0), one that is not a multiple of
    // 16 (24), one that runs past the end of the hunk, and a negative one.
    const struct {
        std::function<void(HunkHeader*)> corrupt;
        const char* text;
    } cases[] = {
        {[](HunkHeader* b) { b->sentinel = 0; }, "Hunk_Check: trashed sentinal"},
        {[](HunkHeader* b) { b->size = 0; }, "Hunk_Check: bad size"},
        {[](HunkHeader* b) { b->size = 24; }, "Hunk_Check: bad size"},
        {[](HunkHeader* b) { b->size = BLOCK_SIZE; }, "Hunk_Check: bad size"},
        {[](HunkHeader* b) { b->size = INT_MIN; }, "Hunk_Check: bad size"},
    };
    for (const auto& c : cases) {
        // Each case starts from a good header, so the reported text belongs to that corruption
        // alone.
        HunkHeader saved = *h;
        c.corrupt(h);
        EXPECT_EQ(FatalText(Hunk_Check), c.text);
        EXPECT_EQ(FatalText([] { Hunk_PrintTo(false, [](const char*) {}); }), c.text);
        *h = saved;
    }
    Hunk_Check();
}

// Collects the output because the print callbacks are lambdas without captures.
std::string g_printed;

// Only neighbouring blocks with the same name are summed: the first two models give 48 + 32 = 80,
// and the one after sound gets its own line of 48. Low blocks take 176 bytes and high ones 160,
// leaving 262144 - 176 - 160 = 261808. The high side is listed from its lowest address, so the
// temp block comes before the older one.
TEST_F(Memory, HunkPrintSumsRunsOfNames)
{
    Hunk_FreeToLowMark(0);  // a known low area, without the zone
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    Hunk_Alloc(32, "model");
    Hunk_Alloc(1, "model");
    Hunk_Alloc(16, "sound");
    Hunk_Alloc(17, "model");
    Hunk_HighAllocName(100, "high");
    Hunk_AllocTemp(10);

    g_printed.clear();
    Hunk_PrintTo(false, [](const char* text) { g_printed += text; });
    EXPECT_EQ(g_printed,
        "          :  262144 total hunk size\n"
        "-------------------------\n"
        "          :      16 -HOST_HU (TOTAL)\n"
        "          :      80    model (TOTAL)\n"
        "          :      32    sound (TOTAL)\n"
        "          :      48    model (TOTAL)\n"
        "-------------------------\n"
        "          :  261808 REMAINING\n"
        "-------------------------\n"
        "          :      32     temp (TOTAL)\n"
        "          :     128     high (TOTAL)\n"
        "-------------------------\n"
        "       7 total blocks\n");

    // A trashed high block is caught too.
    auto* high = reinterpret_cast<HunkHeader*>(g_block + BLOCK_SIZE - 128);
    // The 100-byte block was the first at the high end, so its 128 bytes end where g_block ends.
    high->sentinel = 1;
    EXPECT_EQ(FatalText([] { Hunk_PrintTo(false, [](const char*) {}); }), "Hunk_Check: trashed sentinal");
}

// ---- zone

int ZoneBlockSize(int size) { return RoundUp(size + int(sizeof(ZoneBlock)) + 4, 8); }

// Follows the circular list once, leaving out the list head, which belongs to the zone structure
// and holds no data. A zone with nothing allocated gives one free block.
std::vector<const ZoneBlock*> ZoneBlocks()
{
    std::vector<const ZoneBlock*> blocks;
    const ZoneBlock* head = &Z_MainZone()->blocklist;
    for (const ZoneBlock* b = head->next; b != head; b = b->next)
        blocks.push_back(b);
    return blocks;
}

// Valid only for a pointer the zone returned; the header sits directly before the data.
ZoneBlock* HeaderOf(void* data) { return static_cast<ZoneBlock*>(data) - 1; }

TEST_F(Memory, ZoneBlockSizeIsHeaderTrailerAndDataRoundedToEight)
{
    // 3 and 4 bytes with the 4-byte trailer both fit in 8 bytes after the header, while 5 makes 9
    // and needs 16.
    for (int size : {0, 1, 3, 4, 5, 100}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<uint8_t*>(Z_Malloc(size));
        const ZoneBlock* b = HeaderOf(p);
        EXPECT_EQ(b->size, ZoneBlockSize(size));
        EXPECT_EQ(b->tag, 1);
        EXPECT_EQ(b->zoneId, ZONE_ID);
        int32_t trailer;
        // The trailer is the last four bytes of the block, behind the rounding padding, and not
        // necessarily right after the data.
        memcpy(&trailer, reinterpret_cast<const uint8_t*>(b) + b->size - 4, 4);
        EXPECT_EQ(trailer, ZONE_ID);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
    Z_CheckHeap();
}

TEST_F(Memory, ZoneMallocZeroFillsReusedMemory)
{
    void* p = Z_Malloc(200);
    memset(p, 0xEE, 200);
    Z_Free(p);
    void* q = Z_Malloc(200);
    // With the zone empty again the same address comes back, so the 0xEE bytes would still be
    // there if the second call did not clear them.
    EXPECT_EQ(q, p);
    EXPECT_TRUE(AllBytes(q, 200, 0));
}

TEST_F(Memory, ZoneSplitsOnlyWhenMoreThan64BytesRemain)
{
    const int whole = ZoneBlocks().at(0)->size;
    EXPECT_EQ(whole, ZONE_SIZE - int(sizeof(MemoryZone)));
    // Block sizes go in steps of 8, so 72 is the smallest remainder that is split off. With 64
    // left over, the caller's block keeps the whole size.
    for (int rest : {64, 72}) {
        SCOPED_TRACE(rest);
        int needed = whole - rest;
        // Taking off the header and trailer makes the resulting block exactly needed bytes, with
        // nothing added by rounding.
        void* p = Z_TagMalloc(needed - int(sizeof(ZoneBlock)) - 4, 7);
        ASSERT_NE(p, nullptr);
        auto blocks = ZoneBlocks();
        if (rest > 64) {
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(blocks[0]->size, needed);
            EXPECT_EQ(blocks[1]->size, rest);
            EXPECT_EQ(blocks[1]->tag, 0);
        } else {
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(blocks[0]->size, whole);
        }
        EXPECT_EQ(HeaderOf(p)->tag, 7);
        Z_CheckHeap();
        // Freeing merges the split parts, so the next remainder starts from one whole block again.
        Z_Free(p);
        EXPECT_EQ(ZoneBlocks().size(), 1u);
    }
}

TEST_F(Memory, ZoneFreeMergesWithFreeNeighbours)
{
    void* a = Z_Malloc(100);
    void* b = Z_Malloc(100);
    void* c = Z_Malloc(100);
    void* d = Z_Malloc(100);
    Z_Free(a);
    Z_Free(c);
    Z_CheckHeap();
    // The five are free a, b, free c, d and the free tail; a and c cannot merge while b lies
    // between them.
    EXPECT_EQ(ZoneBlocks().size(), 5u);

    Z_Free(b);  // between two free blocks
    auto blocks = ZoneBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], HeaderOf(a));
    EXPECT_EQ(blocks[0]->tag, 0);
    EXPECT_EQ(blocks[0]->size, 3 * ZoneBlockSize(100));
    EXPECT_EQ(blocks[1], HeaderOf(d));
    Z_CheckHeap();

    Z_Free(d);  // joins both sides: one block again
    ASSERT_EQ(ZoneBlocks().size(), 1u);
    EXPECT_EQ(ZoneBlocks()[0]->size, ZONE_SIZE - int(sizeof(MemoryZone)));
    Z_CheckHeap();
}

TEST_F(Memory, ZoneRoverFollowsMergedBlock)
{
    Z_Malloc(100);
    void* b = Z_Malloc(100);  // the rover now points at the free tail
    Z_Free(b);                // the tail merges into b
    // The old tail header is now inside b's block, so a rover left pointing at it would start the
    // search at something that is no longer a block.
    EXPECT_EQ(Z_Malloc(100), b);
    Z_CheckHeap();
}

// Fills the zone until Z_TagMalloc returns null, then frees the first block, which lies behind the
// rover. The last request shows that the search stops after a full circle instead of looping.
TEST_F(Memory, ZoneSearchWrapsRoundFromTheRover)
{
    std::vector<void*> blocks;
    while (void* p = Z_TagMalloc(1000, 1))
        blocks.push_back(p);
    ASSERT_GT(blocks.size(), 2u);
    Z_Free(blocks[0]);
    EXPECT_EQ(Z_TagMalloc(1000, 1), blocks[0]);
    EXPECT_EQ(Z_TagMalloc(1000, 1), nullptr);
    Z_CheckHeap();
}

TEST_F(Memory, ZoneMisuseIsFatal)
{
    void* freed = Z_Malloc(16);
    // Keeps the freed block apart from the free tail, so its header stays in place with tag 0 and
    // a second free can be recognised.
    void* inUse = Z_Malloc(64);
    Z_Free(freed);
    // Hunk memory is zero-filled, so 64 bytes into it the place where a zone header would be read
    // holds zeros and no zone id.
    auto* hunkData = static_cast<uint8_t*>(Hunk_Alloc(128, "other"));
    int onStack = 0;
    struct HeapInt {
        int* p = static_cast<int*>(Mem_Calloc(1, sizeof(int)));
        ~HeapInt() { free(p); }
    } onHeap;

    const struct {
        std::function<void()> action;
        std::string text;
    } cases[] = {
        {[] { Z_Free(nullptr); }, "Z_Free: NULL pointer"},
        {[=] { Z_Free(freed); }, "Z_Free: freed a freed pointer"},
        {[=] { Z_Free(hunkData + 64); }, "Z_Free: freed a pointer without ZONEID"},
        {[&] { Z_Free(&onStack); }, "Z_Free: freed a pointer without ZONEID"},
        {[&] { Z_Free(onHeap.p); }, "Z_Free: freed a pointer without ZONEID"},
        {[=] { Z_Free(static_cast<uint8_t*>(inUse) + 8); }, "Z_Free: freed a pointer without ZONEID"},
        {[] { Z_TagMalloc(10, 0); }, "Z_TagMalloc: tried to use a 0 tag"},
        {[] { Z_Malloc(ZONE_SIZE); }, "Z_Malloc: failed on allocation of 65536 bytes"},
        {[] { Z_Malloc(INT_MAX); }, "Z_Malloc: failed on allocation of 2147483647 bytes"},
        {[] { Z_Malloc(-1); }, "Z_Malloc: failed on allocation of -1 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FatalText(c.action), c.text);

    // Z_TagMalloc reports no room by returning null, where Z_Malloc turns the same result into a
    // fatal error. The two largest sizes would overflow an int once header and trailer are added.
    for (int size : {INT_MAX, INT_MAX - 20, -8})
        EXPECT_EQ(Z_TagMalloc(size, 1), nullptr) << size;
    Z_CheckHeap();
    Z_Free(inUse);
    EXPECT_EQ(ZoneBlocks().size(), 1u);
}

TEST_F(Memory, ZoneCheckHeapFindsBrokenLinks)
{
    ZoneBlock* a = HeaderOf(Z_Malloc(100));
    ZoneBlock* b = HeaderOf(Z_Malloc(100));
    // Damage of each kind breaks a different rule: a must end where b begins, b must link back to
    // a, and b must not be free while the tail after it is free too.
    const struct {
        std::function<void()> corrupt;
        const char* text;
    } cases[] = {
        {[=] { a->size += 8; }, "Z_CheckHeap: block size does not touch the next block\n"},
        {[=] { b->prev = b; }, "Z_CheckHeap: next block doesn't have proper back link\n"},
        {[=] { b->tag = 0; }, "Z_CheckHeap: two consecutive free blocks\n"},
    };
    for (const auto& c : cases) {
        // Both headers are saved and put back, since the next case and the final check need an
        // undamaged list.
        ZoneBlock savedA = *a, savedB = *b;
        c.corrupt();
        EXPECT_EQ(FatalText(Z_CheckHeap), c.text);
        EXPECT_EQ(FatalText([] { Z_Malloc(1); }), c.text) << "every Z_Malloc checks the heap";
        *a = savedA;
        *b = savedB;
    }
    Z_CheckHeap();
}

// ---- cache

int CacheBlockSize(int size) { return RoundUp(size + int(sizeof(CacheBlock)), 16); }

// Pairs a cache handle with the pattern written to its data. The cache keeps the address of user
// in the block header and changes user.data when it moves or drops the block, so a Cached object
// must stay where it is while it owns a block.
struct Cached {
    CacheUser user{};
    uint8_t pattern = 0;
    int size = 0;

    void Alloc(int bytes, uint8_t fill, const char* name = "cached")
    {
        size = bytes;
        pattern = fill;
        memset(Cache_Alloc(&user, bytes, name), fill, size_t(bytes));
    }
    // Reads through the current user.data, so it follows a moved block and gives false for a
    // dropped one.
    bool Intact() const
    {
        if (!user.data)
            return false;
        const auto* p = static_cast<const uint8_t*>(user.data);
        for (int i = 0; i < size; ++i)
            if (p[i] != pattern)
                return false;
        return true;
    }
    // Call it again after a hunk allocation, which may have moved the block, and only while
    // user.data is not null.
    uint8_t* Block() const { return static_cast<uint8_t*>(user.data) - sizeof(CacheBlock); }
};

// Sizes the blocks so that four of them fill the cache. Free room is a multiple of 16 and block is
// a quarter of it rounded down to 16, so at most 48 bytes stay unused; even a 64-byte hunk
// request, 80 with its header, has to push a cached block away.
class MemoryCache : public Memory {
protected:
    void SetUp() override
    {
        Memory::SetUp();
        // Four blocks fill the free hunk with less than one block to spare.
        block = (FreeHunk() / 4) & ~15;
        data = block - int(sizeof(CacheBlock));
        ASSERT_LT(FreeHunk() - 4 * block, block);
        ASSERT_EQ(CacheBlockSize(data), block);
    }
    // Allocates in address order, c[0] lowest, with a different pattern each, so a block holding
    // another's data is noticed.
    void Fill(Cached* c)
    {
        for (int i = 0; i < 4; ++i)
            c[i].Alloc(data, uint8_t(0x10 + i));
    }
    int block = 0;
    int data = 0;
};

TEST_F(MemoryCache, AllocPlacesBlocksUpwardFromTheLowHunk)
{
    Cached a, b;
    a.Alloc(100, 1, "a-name-longer-than-fifteen");
    b.Alloc(1, 2);
    EXPECT_EQ(a.Block(), g_block + Hunk_GetLowMark());
    EXPECT_EQ(b.Block(), a.Block() + CacheBlockSize(100));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.user.data) % 16, 0u);
    const auto* header = reinterpret_cast<const CacheBlock*>(a.Block());
    // The name field keeps 15 characters and a terminator.
    EXPECT_STREQ(header->name, "a-name-longer-t");
    EXPECT_EQ(header->size, CacheBlockSize(100));
    EXPECT_EQ(header->user, &a.user);
    EXPECT_EQ(Cache_Lookup(&a.user), a.user.data);

    Cache_Free(&a.user);
    EXPECT_EQ(a.user.data, nullptr);
    EXPECT_EQ(Cache_Lookup(&a.user), nullptr);
    EXPECT_TRUE(b.Intact());
}

TEST_F(MemoryCache, MisuseAndHugeSizesAreFatal)
{
    Cached a;
    a.Alloc(100, 1);
    CacheUser empty{};
    // Cached blocks do not reduce this figure, so a request for room bytes is too big only because
    // of its header.
    int room = FreeHunk();
    // The text gives the rounded block size with header when that can be computed, and the plain
    // request for sizes near INT_MAX, where adding the header would overflow.
    const struct {
        std::function<void()> action;
        std::string text;
    } cases[] = {
        {[&] { Cache_Alloc(&a.user, 10, "again"); }, "Cache_Alloc: already allocated"},
        {[&] { Cache_Alloc(&empty, 0, "zero"); }, "Cache_Alloc: size 0"},
        {[&] { Cache_Alloc(&empty, -5, "neg"); }, "Cache_Alloc: size -5"},
        {[&] { Cache_Free(&empty); }, "Cache_Free: not allocated"},
        {[&] { Cache_Alloc(&empty, room, "big"); },
            "Cache_TryAlloc: " + std::to_string(CacheBlockSize(room)) + " is greater then free hunk"},
        {[&] { Cache_Alloc(&empty, INT_MAX, "huge"); }, "Cache_TryAlloc: 2147483647 is greater then free hunk"},
        {[&] { Cache_Alloc(&empty, INT_MAX - 40, "huge"); },
            "Cache_TryAlloc: " + std::to_string(INT_MAX - 40) + " is greater then free hunk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FatalText(c.action), c.text);
    EXPECT_EQ(empty.data, nullptr);
    // An impossible request is refused before the cache starts evicting to make room.
    EXPECT_TRUE(a.Intact());
}

TEST_F(MemoryCache, FullCacheEvictsTheLeastRecentlyLookedUp)
{
    Cached c[4];
    Fill(c);
    Cache_Lookup(&c[0].user);  // order from least recent: 1, 2, 3, 0
    uint8_t* slot1 = c[1].Block();

    Cached e;
    e.Alloc(data, 0x77);
    EXPECT_EQ(c[1].user.data, nullptr);
    EXPECT_EQ(e.Block(), slot1);
    EXPECT_TRUE(c[0].Intact());
    EXPECT_TRUE(c[2].Intact());
    EXPECT_TRUE(c[3].Intact());

    Cached f;
    // The order is now 2, 3, 0, e, so the second eviction takes c[2] and spares c[0], which was
    // allocated first but looked up later.
    f.Alloc(data, 0x78);
    EXPECT_EQ(c[2].user.data, nullptr);
    EXPECT_TRUE(c[0].Intact());
    EXPECT_TRUE(c[3].Intact());
    EXPECT_TRUE(e.Intact());
}

TEST_F(MemoryCache, LowHunkGrowthMovesBlocksUpOrDropsThem)
{
    const int mark = Hunk_GetLowMark();
    {
        SCOPED_TRACE("room after the last block");
        Cached a, b;
        a.Alloc(1000, 1);
        b.Alloc(1000, 2);
        uint8_t* bBlock = b.Block();
        // The new 80 bytes overlap a, the lowest block, so a is copied to the space behind b, and
        // b stays where it was.
        Hunk_Alloc(64, "grow");
        EXPECT_TRUE(a.Intact());
        EXPECT_EQ(a.Block(), bBlock + CacheBlockSize(1000));
        EXPECT_EQ(b.Block(), bBlock);
        EXPECT_TRUE(b.Intact());
        // The handles go out of scope here while the cache would still hold their addresses, so it
        // is emptied first. Restoring the mark then gives the next scenario the same room.
        Cache_Flush();
        Hunk_FreeToLowMark(mark);
    }
    {
        SCOPED_TRACE("room in a gap");
        Cached c[4];
        Fill(c);
        uint8_t* gap = c[1].Block();
        Cache_Free(&c[1].user);
        auto* grown = static_cast<uint8_t*>(Hunk_Alloc(64, "grow"));
        // These bytes held c[0]'s header and data before it moved, so zeros show the memory is
        // cleared after the move.
        EXPECT_TRUE(AllBytes(grown, 64, 0));
        EXPECT_EQ(c[0].Block(), gap);
        EXPECT_TRUE(c[0].Intact());
        EXPECT_TRUE(c[2].Intact());
        EXPECT_TRUE(c[3].Intact());
        Cache_Flush();
        Hunk_FreeToLowMark(mark);
    }
    {
        SCOPED_TRACE("no room");
        Cached c[4];
        Fill(c);
        uint8_t* slot1 = c[1].Block();
        // No gap is left and the spare bytes are too few, so c[0] is dropped even though it
        // overlaps by only 80 bytes; the others keep their places.
        Hunk_Alloc(64, "grow");
        EXPECT_EQ(c[0].user.data, nullptr);
        EXPECT_EQ(c[1].Block(), slot1);
        EXPECT_TRUE(c[1].Intact());
        EXPECT_TRUE(c[2].Intact());
        EXPECT_TRUE(c[3].Intact());
        Cache_Flush();
        Hunk_FreeToLowMark(mark);
    }
    {
        SCOPED_TRACE("grown past the whole first block and into the gap");
        Cached c[4];
        Fill(c);
        Cache_Free(&c[1].user);
        // Takes block + 16 bytes with the header: all of c[0]'s slot and 16 bytes of the gap,
        // which leaves block - 16 there, too little for c[0].
        Hunk_Alloc(block, "grow");  // ends inside the gap, so the gap is too small now
        EXPECT_EQ(c[0].user.data, nullptr);
        EXPECT_TRUE(c[2].Intact());
        EXPECT_TRUE(c[3].Intact());
    }
}

TEST_F(MemoryCache, HighHunkGrowthMovesBlocksDownOrDropsThem)
{
    {
        SCOPED_TRACE("room in a gap");
        Cached c[4];
        Fill(c);
        uint8_t* gap = c[1].Block();
        Cache_Free(&c[1].user);
        // Takes 80 bytes from the top against at most 48 spare, so it reaches into c[3], the
        // highest block.
        auto* grown = static_cast<uint8_t*>(Hunk_HighAllocName(64, "high"));
        EXPECT_TRUE(AllBytes(grown, 64, 0));
        EXPECT_EQ(c[3].Block(), gap);
        EXPECT_TRUE(c[3].Intact());
        EXPECT_TRUE(c[0].Intact());
        EXPECT_TRUE(c[2].Intact());
        Cache_Flush();
        Hunk_FreeToHighMark(0);
    }
    {
        SCOPED_TRACE("no room");
        Cached c[4];
        Fill(c);
        // A temp block pushes cached blocks away just like a permanent high one, and c[3] does not
        // return when it is released.
        Hunk_AllocTemp(64);
        EXPECT_EQ(c[3].user.data, nullptr);
        EXPECT_TRUE(c[0].Intact());
        EXPECT_TRUE(c[1].Intact());
        EXPECT_TRUE(c[2].Intact());
        Cache_Flush();
        Hunk_FreeToHighMark(0);
    }
    {
        SCOPED_TRACE("the gap before the first block is never used");
        Cached c[4];
        Fill(c);
        Cache_Free(&c[0].user);
        Hunk_HighAllocName(64, "high");
        EXPECT_EQ(c[3].user.data, nullptr);
        EXPECT_TRUE(c[1].Intact());
        EXPECT_TRUE(c[2].Intact());
        Cache_Flush();
        Hunk_FreeToHighMark(0);
    }
    {
        SCOPED_TRACE("over two blocks: the last moves into the gap, the next is dropped");
        Cached c[4];
        Fill(c);
        uint8_t* gap = c[1].Block();
        Cache_Free(&c[1].user);
        // Needs block + 80 bytes, more than c[3]'s slot and the spare bytes together, so it also
        // cuts into c[2]. By then c[3] has filled the only gap.
        Hunk_HighAllocName(block + 64, "high");
        EXPECT_EQ(c[3].Block(), gap);
        EXPECT_TRUE(c[3].Intact());
        EXPECT_EQ(c[2].user.data, nullptr);
        EXPECT_TRUE(c[0].Intact());
    }
}

TEST_F(MemoryCache, FlushEmptiesTheCache)
{
    Cached c[4];
    Fill(c);
    Cache_Flush();
    for (const Cached& x : c)
        EXPECT_EQ(x.user.data, nullptr);
    Cached a;
    a.Alloc(data, 9);
    // The first block after a flush starts at the low mark again, so no remains of the old blocks
    // are in the way.
    EXPECT_EQ(a.Block(), g_block + Hunk_GetLowMark());
}

// ---- start-up and the C heap

alignas(16) uint8_t g_bigBlock[2 * 1024 * 1024];

// The switch counts kilobytes, may follow other switches, and falls back to 1024 when it or its
// value is absent. That default needs the 2 MB array, as it would not fit in g_block.
TEST(MemoryInit, ZoneSizeComesFromTheSwitch)
{
    const struct {
        std::vector<const char*> args;
        int zoneSize;
    } cases[] = {
        {{"kestrane"}, 1024 * 1024},
        {{"kestrane", "-zone"}, 1024 * 1024},
        {{"kestrane", "-zone", "64"}, 64 * 1024},
        {{"kestrane", "-mem", "8", "-zone", "2"}, 2 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        InitWithArgs(c.args, g_bigBlock, sizeof g_bigBlock);
        const auto* h = reinterpret_cast<const HunkHeader*>(Z_MainZone()) - 1;
        EXPECT_EQ(std::string(h->name, 4), "zone");
        EXPECT_EQ(h->size, c.zoneSize + int(sizeof(HunkHeader)));
        EXPECT_EQ(Hunk_GetLowMark() % 16, 0);
        // Shows that even the 2 KB zone can serve a request and take it back.
        Z_Free(Z_Malloc(100));
        Z_CheckHeap();
    }
}

TEST(MemoryInit, BadZoneSizesAreFatal)
{
    // Each value fails at a different point: 0 leaves no space for the zone's own structure, -4
    // becomes -4 * 1024 = -4096 bytes, 4096 asks for 4 MB of a 2 MB block, and the last does not
    // fit in an int.
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"0", "Z_ClearZone: a zone of 0 bytes is too small"},
        {"-4", "Hunk_Alloc: bad size: -4096"},
        {"4096", NO_ROOM},
        {"99999999999", NO_ROOM},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FatalText([&] { InitWithArgs({"kestrane", "-zone", c.value}, g_bigBlock, sizeof g_bigBlock); }),
            c.text);
}

TEST(MemoryInit, UnalignedBaseStillGivesAlignedBlocks)
{
    // Only the start is shifted; the shorter size keeps the end at the end of g_block, so low,
    // high, zone and cache addresses must all be aligned despite the odd base.
    InitWithArgs({"kestrane", "-zone", "64"}, g_block + 4, BLOCK_SIZE - 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Z_MainZone()) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Hunk_Alloc(1, "a")) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Hunk_HighAllocName(1, "b")) % 16, 0u);
    CacheUser user{};
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Cache_Alloc(&user, 1, "c")) % 16, 0u);
}

TEST(MemoryHeap, WrappersCopyOrFailFatally)
{
    char* copy = Mem_Strdup("text");
    EXPECT_STREQ(copy, "text");
    free(copy);
    // Standard malloc may return null for 0 bytes, so the wrapper must not treat that as running
    // out of memory, and the caller still gets a pointer to free.
    void* none = Mem_Malloc(0);
    EXPECT_NE(none, nullptr);
    free(none);
    auto* zeros = static_cast<uint8_t*>(Mem_Calloc(16, 4));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(zeros[i], 0);
    free(zeros);

    const char* text = "Not enough memory free; check disk space";
    EXPECT_EQ(FatalText([] { free(Mem_Malloc(SIZE_MAX / 2)); }), text);
    // The product of the two arguments exceeds SIZE_MAX, so this checks that an overflowing count
    // fails instead of yielding a small block.
    EXPECT_EQ(FatalText([] { free(Mem_Calloc(SIZE_MAX / 2, 4)); }), text);
}

}  // namespace
