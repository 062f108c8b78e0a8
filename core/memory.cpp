// Memory inside the host block: the hunk fills it from both ends, the cache lives in the gap
// between them and the zone is one low-hunk block carved up for small strings.
#include "core/memory.h"

#include "core/cmd.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/sys.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// In bytes; used when the command line gives no -zone value.
constexpr int DEFAULT_ZONE_SIZE = 1024 * 1024;
// A free block is split only if more than this many bytes would be left over; smaller remainders
// stay with the allocation.
constexpr int ZONE_MIN_FRAGMENT = 64;
constexpr int ZONE_TRAILER = 4;
constexpr char NO_HUNK_ROOM[] = "Not enough RAM allocated.  Try using \"-mem 64\" on the command line.";
constexpr char SEPARATOR[] = "-------------------------\n";

// Start of the hunk, aligned to 16 bytes by Memory_Init. The low area grows up from here and the
// high area grows down from hunk_base + hunk_size; both counters include the block headers.
uint8_t* hunk_base;
int hunk_size;
int hunk_low_used;
int hunk_high_used;
// At most one temp block exists, always the newest in the high area. hunk_temp_mark is the high
// mark from before it and means something only while this flag is set.
bool hunk_temp_active;
int hunk_temp_mark;

// Null until Memory_Init has cleared the zone; Z_TagMalloc then returns null and Z_CheckHeap does
// nothing.
MemoryZone* mainzone;
int zone_size;

// Sentinel of two rings over the same blocks: next/prev run in address order, while lru_next leads
// to the most recently used block and lru_prev to the least. An empty cache is the head linked to
// itself.
CacheBlock cache_head;

// Command records may live on the hunk, so a second Memory_Init (tests) must not register again.
bool flush_registered;
bool hunk_print_registered;

// For non-negative values: RoundUp(20, 16) is 35 / 16 * 16 = 32, and 32 stays 32.
int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

// The gap between the two areas. Cache blocks in it count as free, because they can be moved or
// evicted when the hunk needs the room.
int HunkFree() { return hunk_size - hunk_low_used - hunk_high_used; }

// Worked in 64 bits so a size near INT_MAX cannot wrap into a small block; -1 when it cannot fit.
int HunkBlockSize(int size)
{
    int64_t block = RoundUp(size, 16) + int64_t(sizeof(HunkHeader));
    return block > HunkFree() ? -1 : int(block);
}

// A name that fills the room gets no terminator, so readers must bound their reads or the caller
// must hold back a byte, as Cache_Alloc does.
void CopyName(char* dest, size_t room, const char* name)
{
    memset(dest, 0, room);
    for (size_t i = 0; name && i < room && name[i]; ++i)
        dest[i] = name[i];
}

// The size tests also protect the walkers: a size of zero would never advance them, and one beyond
// areaEnd would carry them out of the area.
void CheckHunkHeader(const uint8_t* at, const uint8_t* areaEnd)
{
    if (areaEnd - at < ptrdiff_t(sizeof(HunkHeader)))
        Sys_FatalError("Hunk_Check: bad size");
    const auto* h = reinterpret_cast<const HunkHeader*>(at);
    if (h->sentinel != HUNK_SENTINEL)
        Sys_FatalError("Hunk_Check: trashed sentinal");
    if (h->size < 16 || h->size % 16 != 0 || h->size > areaEnd - at)
        Sys_FatalError("Hunk_Check: bad size");
}

void ReleaseTemp()
{
    if (!hunk_temp_active)
        return;
    // Cleared first because Hunk_FreeToHighMark calls back into ReleaseTemp; with the flag still
    // set the two would recurse without end.
    hunk_temp_active = false;
    Hunk_FreeToHighMark(hunk_temp_mark);
}

void SinkPrintf(MemoryPrintSink sink, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void SinkPrintf(MemoryPrintSink sink, const char* fmt, ...)
{
    char text[128];
    va_list ap;
    va_start(ap, fmt);
    // Lines longer than 127 characters are cut, not overrun.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    sink(text);
}

// Passed through "%s" so that a percent sign in a block name is not read as a format.
void ConsoleSink(const char* text) { Con_Printf("%s", text); }

void Hunk_Print_f() { Hunk_Print(false); }

// ---- cache internals

void Cache_MakeLRU(CacheBlock* cs)
{
    if (cs->lru_next || cs->lru_prev)
        Sys_FatalError("Cache_MakeLRU: active link");
    cache_head.lru_next->lru_prev = cs;
    cs->lru_next = cache_head.lru_next;
    cs->lru_prev = &cache_head;
    cache_head.lru_next = cs;
}

void Cache_UnlinkLRU(CacheBlock* cs)
{
    if (!cs->lru_next || !cs->lru_prev)
        Sys_FatalError("Cache_UnlinkLRU: NULL link");
    cs->lru_next->lru_prev = cs->lru_prev;
    cs->lru_prev->lru_next = cs->lru_next;
    // Null links mark the block as unlinked; Cache_MakeLRU refuses it otherwise.
    cs->lru_prev = cs->lru_next = nullptr;
}

// A fresh block at `at`, linked just before `before` in address order (the head appends).
CacheBlock* Cache_Place(uint8_t* at, int size, CacheBlock* before)
{
    auto* cs = reinterpret_cast<CacheBlock*>(at);
    memset(cs, 0, sizeof *cs);
    cs->size = size;
    cs->next = before;
    cs->prev = before->prev;
    before->prev->next = cs;
    before->prev = cs;
    Cache_MakeLRU(cs);
    return cs;
}

// First fit in address order through the gap between the hunk areas. notAtBottom is set when a
// block is being moved and bars the space below the first block. Returns null when no gap is large
// enough; the caller then decides what to evict.
CacheBlock* Cache_TryAlloc(int size, bool notAtBottom)
{
    uint8_t* lowEnd = hunk_base + hunk_low_used;
    uint8_t* highStart = hunk_base + hunk_size - hunk_high_used;

    if (cache_head.next == &cache_head && !notAtBottom) {
        if (size > highStart - lowEnd)
            Sys_FatalError("Cache_TryAlloc: %i is greater then free hunk", size);
        return Cache_Place(lowEnd, size, &cache_head);
    }

    uint8_t* candidate = lowEnd;
    for (CacheBlock* cs = cache_head.next; cs != &cache_head; cs = cs->next) {
        auto* at = reinterpret_cast<uint8_t*>(cs);
        // With notAtBottom the first gap is skipped, so a block being moved out of the low hunk's
        // way is not put back underneath the others.
        bool gapUsable = !notAtBottom || cs != cache_head.next;
        if (gapUsable && at - candidate >= size)
            return Cache_Place(candidate, size, cs);
        // While the low hunk grows over the first blocks, space below its new end is not ours.
        candidate = std::max(candidate, at + cs->size);
    }
    // The last gap runs from the end of the highest block to the high hunk.
    if (highStart - candidate >= size)
        return Cache_Place(candidate, size, &cache_head);
    return nullptr;
}

// Relocates a block, or drops it when there is no room. The old block stays linked while the new
// one is found, so the two cannot overlap in the copy. Data addresses change here, so owners must
// fetch them again through Cache_Lookup after a hunk or cache allocation.
void Cache_Move(CacheBlock* c)
{
    CacheBlock* fresh = Cache_TryAlloc(c->size, true);
    if (!fresh) {
        // Nowhere to go: the owner reloads it later.
        Cache_Free(c->user);
        return;
    }
    memcpy(fresh + 1, c + 1, size_t(c->size) - sizeof(CacheBlock));
    fresh->user = c->user;
    memcpy(fresh->name, c->name, sizeof fresh->name);
    // Must run while user->data still points at the old block, since Cache_Free finds its block
    // through it. Cache_Free also nulls the pointer, so the new address is stored only afterwards.
    Cache_Free(c->user);
    fresh->user->data = fresh + 1;
}

// Clears cache blocks out of the way of a grown low hunk. The ring is in address order, so once
// the first block starts at or above newLow the rest do too.
void Cache_FreeLow(int newLow)
{
    for (;;) {
        CacheBlock* c = cache_head.next;
        if (c == &cache_head || reinterpret_cast<uint8_t*>(c) >= hunk_base + newLow)
            return;
        Cache_Move(c);
    }
}

// The same for the high hunk, working from the highest block down. The last block is tested anew
// after each step, until it ends at or below the new high area.
void Cache_FreeHigh(int newHigh)
{
    CacheBlock* prev = nullptr;
    for (;;) {
        CacheBlock* c = cache_head.prev;
        if (c == &cache_head || reinterpret_cast<uint8_t*>(c) + c->size <= hunk_base + hunk_size - newHigh)
            return;
        if (c == prev) {
            Cache_Free(c->user);
        } else {
            Cache_Move(c);
            prev = c;
        }
    }
}

// The value after -zone in KB, as bytes clamped into int range; false when not given.
bool ZoneSizeFromCommandLine(int* bytes)
{
    // Starts at 1 to pass over the program name; the first -zone found decides. When it has no
    // value after it, *bytes is left alone and the default stands.
    for (int i = 1; i < host_parms.argc && host_parms.argv; ++i) {
        const char* arg = host_parms.argv[i];
        if (!arg || strcmp(arg, "-zone") != 0)
            continue;
        if (i + 1 >= host_parms.argc || !host_parms.argv[i + 1])
            return false;
        long kb = strtol(host_parms.argv[i + 1], nullptr, 10);
        // Clamping before the multiplication keeps the result in range: INT_MAX / 1024 + 1 is
        // 2097152 KB, or 2147483648 bytes, which the next line lowers to INT_MAX. Negative values
        // stay negative and are refused by Hunk_Alloc.
        int64_t size = std::clamp<int64_t>(kb, INT_MIN / 1024, INT_MAX / 1024 + 1) * 1024;
        *bytes = int(std::min<int64_t>(size, INT_MAX));
        return true;
    }
    return false;
}

}  // namespace

// ---- start-up

void Memory_Init(void* base, int size)
{
    auto addr = reinterpret_cast<uintptr_t>(base);
    // Bytes to the next 16-byte boundary: an address ending in 8 skips 8. The rest is rounded down
    // to a multiple of 16, so 100 bytes would leave 92 and then 80.
    uintptr_t skip = ((addr + 15) & ~uintptr_t(15)) - addr;
    int64_t usable = std::max<int64_t>(int64_t(size) - int64_t(skip), 0) & ~int64_t(15);

    hunk_base = static_cast<uint8_t*>(base) + skip;
    hunk_size = int(usable);
    hunk_low_used = 0;
    hunk_high_used = 0;
    hunk_temp_active = false;
    hunk_temp_mark = 0;
    mainzone = nullptr;
    zone_size = 0;

    // Must come before the first Hunk_Alloc, which walks the cache ring to clear its way.
    Cache_Init();

    int zoneSize = DEFAULT_ZONE_SIZE;
    ZoneSizeFromCommandLine(&zoneSize);
    // The zone is the first low-hunk block. Freeing to a mark below its end would wipe it while
    // mainzone still points there.
    auto* zone = static_cast<MemoryZone*>(Hunk_Alloc(zoneSize, "zone"));
    Z_ClearZone(zone, zoneSize);
    mainzone = zone;
    zone_size = zoneSize;

    if (!hunk_print_registered) {
        hunk_print_registered = true;
        Cmd_AddCommand("hunk_print", Hunk_Print_f);
    }
}

// ---- hunk

void* Hunk_Alloc(int size, const char* name)
{
    if (size < 0)
        Sys_FatalError("Hunk_Alloc: bad size: %i", size);
    int block = HunkBlockSize(size);
    if (block < 0)
        Sys_FatalError("%s", NO_HUNK_ROOM);

    uint8_t* at = hunk_base + hunk_low_used;
    // Raised before Cache_FreeLow so that moved blocks are placed above the new end. The block is
    // zeroed only afterwards, because until then those bytes may still hold cache data.
    hunk_low_used += block;
    Cache_FreeLow(hunk_low_used);

    memset(at, 0, size_t(block));
    auto* h = reinterpret_cast<HunkHeader*>(at);
    h->sentinel = HUNK_SENTINEL;
    h->size = block;
    CopyName(h->name, sizeof h->name, name);
    return h + 1;
}

void* Hunk_AllocUnnamed(int size) { return Hunk_Alloc(size, "unknown"); }

int Hunk_GetLowMark() { return hunk_low_used; }

void Hunk_FreeToLowMark(int mark)
{
    if (mark < 0 || mark > hunk_low_used)
        Sys_FatalError("Hunk_FreeToLowMark: bad mark %i", mark);
    // Zeroing the released range also wipes the headers. The space becomes part of the gap, where
    // the cache may use it.
    memset(hunk_base + mark, 0, size_t(hunk_low_used - mark));
    hunk_low_used = mark;
}

void* Hunk_HighAllocName(int size, const char* name)
{
    if (size < 0)
        Sys_FatalError("Hunk_HighAllocName: bad size: %i", size);
    // Released before the size check, so the temp block's space counts as free for this request.
    // Any temp pointer is dead after this call.
    ReleaseTemp();
    int block = HunkBlockSize(size);
    if (block < 0)
        Sys_FatalError("%s", NO_HUNK_ROOM);

    hunk_high_used += block;
    Cache_FreeHigh(hunk_high_used);

    uint8_t* at = hunk_base + hunk_size - hunk_high_used;
    memset(at, 0, size_t(block));
    auto* h = reinterpret_cast<HunkHeader*>(at);
    h->sentinel = HUNK_SENTINEL;
    h->size = block;
    CopyName(h->name, sizeof h->name, name);
    return h + 1;
}

int Hunk_GetHighMark()
{
    // Without this the mark would include the temp block, and would lie above the used size once
    // that block was released.
    ReleaseTemp();
    return hunk_high_used;
}

void Hunk_FreeToHighMark(int mark)
{
    ReleaseTemp();
    if (mark < 0 || mark > hunk_high_used)
        Sys_FatalError("Hunk_FreeToHighMark: bad mark %i", mark);
    memset(hunk_base + hunk_size - hunk_high_used, 0, size_t(hunk_high_used - mark));
    hunk_high_used = mark;
}

// The block lasts only until the next high-hunk call, including another Hunk_AllocTemp; low
// allocations leave it alone.
void* Hunk_AllocTemp(int size)
{
    ReleaseTemp();
    hunk_temp_mark = Hunk_GetHighMark();
    // Hunk_HighAllocName rounds to 16 itself; rounding here first could wrap a huge size.
    void* data = Hunk_HighAllocName(size, "temp");
    // Set only after the allocation, as Hunk_HighAllocName releases whatever temp block is active
    // when it starts.
    hunk_temp_active = true;
    return data;
}

// Walks the low area only, header by header; the first damaged one is fatal.
void Hunk_Check()
{
    const uint8_t* end = hunk_base + hunk_low_used;
    for (const uint8_t* at = hunk_base; at < end;) {
        CheckHunkHeader(at, end);
        at += reinterpret_cast<const HunkHeader*>(at)->size;
    }
}

void Hunk_Print(bool all) { Hunk_PrintTo(all, ConsoleSink); }

void Hunk_PrintTo(bool all, MemoryPrintSink sink)
{
    int totalBlocks = 0;

    // One area, low or high; runs of blocks with the same name are summed.
    auto walk = [&](const uint8_t* from, const uint8_t* to) {
        int sum = 0;
        for (const uint8_t* at = from; at < to;) {
            CheckHunkHeader(at, to);
            const auto* h = reinterpret_cast<const HunkHeader*>(at);
            // One byte longer than the field, as a stored name may fill it without a terminator.
            char name[sizeof h->name + 1] = {};
            memcpy(name, h->name, sizeof h->name);
            const uint8_t* next = at + h->size;
            ++totalBlocks;
            sum += h->size;
            if (all)
                SinkPrintf(sink, "%8p :%8i %8s\n", static_cast<const void*>(h), h->size, name);
            // The distance test comes first so that no header is read past the end of the area.
            // Same-named blocks that are not adjacent get separate totals.
            bool runEnds = to - next < ptrdiff_t(sizeof(HunkHeader))
                || strncmp(h->name, reinterpret_cast<const HunkHeader*>(next)->name, sizeof h->name) != 0;
            if (runEnds) {
                if (!all)
                    SinkPrintf(sink, "          :%8i %8s (TOTAL)\n", sum, name);
                sum = 0;
            }
            at = next;
        }
    };

    SinkPrintf(sink, "          :%8i total hunk size\n", hunk_size);
    sink(SEPARATOR);
    walk(hunk_base, hunk_base + hunk_low_used);
    sink(SEPARATOR);
    SinkPrintf(sink, "          :%8i REMAINING\n", HunkFree());
    sink(SEPARATOR);
    walk(hunk_base + hunk_size - hunk_high_used, hunk_base + hunk_size);
    sink(SEPARATOR);
    SinkPrintf(sink, "%8i total blocks\n", totalBlocks);
}

// ---- zone

void Z_ClearZone(MemoryZone* zone, int size)
{
    // Room for both headers plus 8 bytes of payload is the least that is accepted.
    if (size < int(sizeof(MemoryZone) + sizeof(ZoneBlock)) + 8)
        Sys_FatalError("Z_ClearZone: a zone of %i bytes is too small", size);
    auto* block = reinterpret_cast<ZoneBlock*>(reinterpret_cast<uint8_t*>(zone) + sizeof(MemoryZone));
    zone->size = 0;
    zone->blocklist.next = zone->blocklist.prev = block;
    // The list head has a non-zero tag, so the search never hands it out and Z_Free never merges a
    // block into it.
    zone->blocklist.tag = 1;
    zone->blocklist.zoneId = 0;
    zone->blocklist.size = 0;
    zone->rover = block;
    block->prev = block->next = &zone->blocklist;
    block->tag = 0;
    block->zoneId = ZONE_ID;
    // Rounded down to 8, the granularity of every later split.
    block->size = (size - int(sizeof(MemoryZone))) & ~7;
}

// Returns memory that is not cleared, or null when nothing fits. Tag 0 is refused because it marks
// a free block.
void* Z_TagMalloc(int size, int tag)
{
    if (tag == 0)
        Sys_FatalError("Z_TagMalloc: tried to use a 0 tag");
    if (!mainzone || size < 0 || size > zone_size)
        return nullptr;
    int64_t needed = RoundUp(int64_t(size) + int64_t(sizeof(ZoneBlock)) + ZONE_TRAILER, 8);

    // First fit from the rover, once round the ring.
    ZoneBlock* start = mainzone->rover;
    ZoneBlock* base = start;
    while (base->tag != 0 || base->size < needed) {
        base = base->next;
        // Back at the starting block: the whole ring has been looked at.
        if (base == start)
            return nullptr;
    }

    // With 200 bytes left over, a new free block of 200 follows this one; with 64 or fewer, this
    // block keeps them all.
    int extra = base->size - int(needed);
    if (extra > ZONE_MIN_FRAGMENT) {
        auto* rest = reinterpret_cast<ZoneBlock*>(reinterpret_cast<uint8_t*>(base) + needed);
        rest->size = extra;
        rest->tag = 0;
        rest->zoneId = ZONE_ID;
        rest->prev = base;
        rest->next = base->next;
        rest->next->prev = rest;
        base->next = rest;
        base->size = int(needed);
    }

    base->tag = tag;
    base->zoneId = ZONE_ID;
    // The next search starts after this block, so it does not pass the blocks just handed out
    // again.
    mainzone->rover = base->next;
    const int32_t trailer = ZONE_ID;
    // Written at the end of the whole block, which lies past the requested bytes by any padding or
    // unsplit remainder.
    memcpy(reinterpret_cast<uint8_t*>(base) + base->size - ZONE_TRAILER, &trailer, sizeof trailer);
    return base + 1;
}

// Zeroed memory with tag 1. The heap is checked first, so earlier damage is reported before the
// list is changed; failure is fatal and callers need not test for null.
void* Z_Malloc(int size)
{
    Z_CheckHeap();
    void* data = Z_TagMalloc(size, 1);
    if (!data)
        Sys_FatalError("Z_Malloc: failed on allocation of %i bytes", size);
    memset(data, 0, size_t(size));
    return data;
}

void Z_Free(void* ptr)
{
    if (!ptr)
        Sys_FatalError("Z_Free: NULL pointer");

    // A pointer from elsewhere must not have its "header" read outside the zone.
    auto p = reinterpret_cast<uintptr_t>(ptr);
    auto zoneStart = reinterpret_cast<uintptr_t>(mainzone);
    uintptr_t firstData = zoneStart + sizeof(MemoryZone) + sizeof(ZoneBlock);
    if (!mainzone || p < firstData || p >= zoneStart + uintptr_t(zone_size) || (p - firstData) % 8 != 0)
        Sys_FatalError("Z_Free: freed a pointer without ZONEID");

    auto* block = static_cast<ZoneBlock*>(ptr) - 1;
    if (block->zoneId != ZONE_ID)
        Sys_FatalError("Z_Free: freed a pointer without ZONEID");
    if (block->tag == 0)
        Sys_FatalError("Z_Free: freed a freed pointer");

    block->tag = 0;
    // Merging with both neighbours at once keeps two free blocks from ever standing side by side,
    // which Z_CheckHeap insists on.
    ZoneBlock* other = block->prev;
    if (other->tag == 0) {
        other->size += block->size;
        other->next = block->next;
        other->next->prev = other;
        // The absorbed header no longer exists as a block, so a rover pointing at it must move to
        // the survivor.
        if (block == mainzone->rover)
            mainzone->rover = other;
        block = other;
    }
    other = block->next;
    if (other->tag == 0) {
        block->size += other->size;
        block->next = other->next;
        block->next->prev = block;
        if (other == mainzone->rover)
            mainzone->rover = block;
    }
}

// Checks each neighbouring pair: sizes must meet exactly, back links must agree and no two free
// blocks may touch. The walk stops at the last block, whose next is the list head at the zone's
// start.
void Z_CheckHeap()
{
    if (!mainzone)
        return;
    ZoneBlock* head = &mainzone->blocklist;
    for (ZoneBlock* block = head->next; block->next != head; block = block->next) {
        if (reinterpret_cast<uint8_t*>(block) + block->size != reinterpret_cast<uint8_t*>(block->next))
            Sys_FatalError("Z_CheckHeap: block size does not touch the next block\n");
        if (block->next->prev != block)
            Sys_FatalError("Z_CheckHeap: next block doesn't have proper back link\n");
        if (block->tag == 0 && block->next->tag == 0)
            Sys_FatalError("Z_CheckHeap: two consecutive free blocks\n");
    }
}

const MemoryZone* Z_MainZone() { return mainzone; }

// ---- cache

void Cache_Init()
{
    cache_head.next = cache_head.prev = &cache_head;
    cache_head.lru_next = cache_head.lru_prev = &cache_head;
    if (!flush_registered) {
        flush_registered = true;
        Cmd_AddCommand("flush", Cache_Flush);
    }
}

// Stores the data address in user->data, which must be null on entry, and keeps user in the block
// so that a later move or eviction can update it. The CacheUser must therefore stay at its address
// while its data is cached.
void* Cache_Alloc(CacheUser* user, int size, const char* name)
{
    if (user->data)
        Sys_FatalError("Cache_Alloc: already allocated");
    if (size <= 0)
        Sys_FatalError("Cache_Alloc: size %i", size);

    int64_t block = RoundUp(int64_t(size) + int64_t(sizeof(CacheBlock)), 16);
    // Too big even for an empty cache: fail before the rounding could wrap, and before
    // evicting everything for nothing.
    if (block > HunkFree())
        Sys_FatalError("Cache_TryAlloc: %i is greater then free hunk", block > INT_MAX ? size : int(block));

    for (;;) {
        CacheBlock* cs = Cache_TryAlloc(int(block), false);
        if (cs) {
            // One byte is held back; Cache_Place has zeroed it, so the name stays terminated.
            CopyName(cs->name, sizeof cs->name - 1, name);
            user->data = cs + 1;
            cs->user = user;
            break;
        }
        if (cache_head.lru_prev == &cache_head)
            Sys_FatalError("Cache_Alloc: out of memory");
        // Evicts the least recently used block and tries again, until freed neighbours leave a
        // large enough gap.
        Cache_Free(cache_head.lru_prev->user);
    }
    return Cache_Lookup(user);
}

void* Cache_Lookup(CacheUser* user)
{
    // Null means never loaded, or dropped to make room; the caller has to load it again.
    if (!user->data)
        return nullptr;
    CacheBlock* cs = static_cast<CacheBlock*>(user->data) - 1;
    // Unlinking and relinking makes the block the most recently used, and so the last to be
    // evicted.
    Cache_UnlinkLRU(cs);
    Cache_MakeLRU(cs);
    return user->data;
}

void Cache_Free(CacheUser* user)
{
    if (!user->data)
        Sys_FatalError("Cache_Free: not allocated");
    CacheBlock* cs = static_cast<CacheBlock*>(user->data) - 1;
    cs->prev->next = cs->next;
    cs->next->prev = cs->prev;
    cs->next = cs->prev = nullptr;
    // The null tells the owner that its data is gone. The bytes themselves are not cleared.
    user->data = nullptr;
    Cache_UnlinkLRU(cs);
}

void Cache_Flush()
{
    // Each Cache_Free takes the first block off the ring, so the loop ends with the head alone.
    while (cache_head.next != &cache_head)
        Cache_Free(cache_head.next->user);
}

void Cache_Report()
{
    // Reports the whole gap between the hunk areas, whether or not cache blocks fill it.
    Con_DevPrintf("%4.1f megabyte data cache\n", HunkFree() / double(1024 * 1024));
}

// ---- C heap

void* Mem_Malloc(size_t size)
{
    // malloc(0) may return null, so one byte is requested instead and null can only mean failure.
    void* p = malloc(size ? size : 1);
    if (!p)
        Sys_FatalError("Not enough memory free; check disk space");
    return p;
}

void* Mem_Calloc(size_t count, size_t size)
{
    // A zero count or size also yields a real one-byte block. calloc itself rejects a product that
    // overflows.
    void* p = (count && size) ? calloc(count, size) : calloc(1, 1);
    if (!p)
        Sys_FatalError("Not enough memory free; check disk space");
    return p;
}

char* Mem_Strdup(const char* text)
{
    // Includes the terminator. text must not be null.
    size_t length = strlen(text) + 1;
    auto* copy = static_cast<char*>(Mem_Malloc(length));
    memcpy(copy, text, length);
    return copy;
}
