// The hunk, the zone and the cache, all inside the one host block.
#pragma once
#include <cstdint>
#include <cstddef>

struct CacheUser {
    void* data;
};

inline constexpr int32_t HUNK_SENTINEL = 0x1DF001ED;
inline constexpr int32_t ZONE_ID = 0x1D4A11;

// In front of every hunk block, low or high.
struct HunkHeader {
    int32_t sentinel;
    int32_t size;    // whole block including this header, a multiple of 16
    char name[8];    // not terminated when 8 long
};
static_assert(sizeof(HunkHeader) == 16, "hunk blocks are counted in 16-byte steps");

// In front of every zone block; a used block also ends in a 4-byte ZONE_ID trailer.
struct ZoneBlock {
    int32_t size;    // whole block including header and trailer, a multiple of 8
    int32_t tag;     // 0 free, 1 Z_Malloc, other owner tags
    int32_t zoneId;
    ZoneBlock* next;
    ZoneBlock* prev;
};

struct MemoryZone {
    int32_t size;         // not maintained
    ZoneBlock blocklist;  // ring head, tag 1 so it is never merged
    ZoneBlock* rover;     // where the next search starts
};

// In front of every cache block. Kept a multiple of 16 so cache data stays 16-aligned.
struct alignas(16) CacheBlock {
    int32_t size;  // whole block including this header, a multiple of 16
    CacheUser* user;
    char name[16];
    CacheBlock* prev;  // address-ordered ring through the head
    CacheBlock* next;
    CacheBlock* lru_prev;  // head.lru_next is the most recently used
    CacheBlock* lru_next;
};
static_assert(sizeof(CacheBlock) % 16 == 0, "cache data must stay 16-aligned");

// base should be 16-aligned; it is rounded up (and size down) when it is not.
// Reads -zone <KB> from host_parms. May be called again to start over.
void Memory_Init(void* base, int size);

void* Hunk_Alloc(int size, const char* name);
void* Hunk_AllocUnnamed(int size);
int Hunk_GetLowMark();
void Hunk_FreeToLowMark(int mark);
void* Hunk_HighAllocName(int size, const char* name);
int Hunk_GetHighMark();
void Hunk_FreeToHighMark(int mark);
void* Hunk_AllocTemp(int size);
void Hunk_Check();
// all: one line per block; otherwise only the totals of each run of equal names.
void Hunk_Print(bool all);
// Hunk_Print into any line sink (the console by default).
using MemoryPrintSink = void (*)(const char* text);
void Hunk_PrintTo(bool all, MemoryPrintSink sink);

void Z_ClearZone(MemoryZone* zone, int size);
void* Z_Malloc(int size);
void* Z_TagMalloc(int size, int tag);
void Z_Free(void* ptr);
void Z_CheckHeap();
// The zone carved by Memory_Init, for integrity checks.
const MemoryZone* Z_MainZone();

void Cache_Init();
void* Cache_Alloc(CacheUser* user, int size, const char* name);
void* Cache_Lookup(CacheUser* user);
void Cache_Free(CacheUser* user);
void Cache_Flush();
void Cache_Report();

// C heap, for the few objects that live outside the host block.
void* Mem_Malloc(size_t size);
void* Mem_Calloc(size_t count, size_t size);
char* Mem_Strdup(const char* text);
