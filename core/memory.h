// The hunk, the zone and the cache, all inside the one host block.
#pragma once
#include <cstdint>
#include <cstddef>

struct CacheUser {
    void* data;
};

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
void Hunk_Print(bool all);

void* Z_Malloc(int size);
void* Z_TagMalloc(int size, int tag);
void Z_Free(void* ptr);
void Z_CheckHeap();

void* Cache_Alloc(CacheUser* user, int size, const char* name);
void* Cache_Lookup(CacheUser* user);
void Cache_Free(CacheUser* user);
void Cache_Flush();
void Cache_Report();

// C heap, for the few objects that live outside the host block.
void* Mem_Malloc(size_t size);
void* Mem_Calloc(size_t count, size_t size);
char* Mem_Strdup(const char* text);
