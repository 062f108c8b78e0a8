// WAD2 (the 2-D picture archive "gfx.wad", kept whole on the hunk) and WAD3 (texture
// archives of version-30 maps, whose textures carry their own palettes).
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int WAD_HEADER_SIZE = 12;
constexpr int WAD_LUMP_INFO_SIZE = 32;
constexpr int WAD_NAME_SIZE = 16;
constexpr int WAD3_MIPTEX_HEADER_SIZE = 40;  // name, width, height, four offsets
constexpr int WAD3_MAX_TEXTURES = 16384;
constexpr int WAD3_MAX_TEXTURE_SIZE = 4096;  // widest or tallest texture accepted

constexpr char TYP_PALETTE = '@';
constexpr char TYP_QPIC = 'B';  // a WadPic
constexpr char TYP_MIPTEX = 'D';

// One directory entry (the file layout; in memory with the integers converted and the
// name normalised).
struct WadLumpInfo {
    int32_t filepos;
    int32_t disksize;
    int32_t size;
    char type;
    char compression;
    char pad1, pad2;
    char name[WAD_NAME_SIZE];  // not terminated when 16 long
};
static_assert(sizeof(WadLumpInfo) == WAD_LUMP_INFO_SIZE);

// A picture lump: width and height, then width * height palette indices.
struct WadPic {
    int32_t width;
    int32_t height;
};
inline unsigned char* WadPic_Pixels(WadPic* pic) { return reinterpret_cast<unsigned char*>(pic + 1); }
inline const unsigned char* WadPic_Pixels(const WadPic* pic)
{
    return reinterpret_cast<const unsigned char*>(pic + 1);
}

struct Wad3TextureEntry {
    char name[64];
    FILE* file;  // stays open
    int32_t filepos;
    int32_t size;
};

// At most 16 characters, A-Z lowered, the rest of the 16 bytes zero.
void W_NormalizeLumpName(const char* in, char out[WAD_NAME_SIZE]);

void W_LoadWadFile(const char* filename);
WadLumpInfo* W_GetLumpinfo(const char* name);
// The lump's data inside the loaded file; its size is W_GetLumpinfo(name)->size.
void* W_GetLumpByName(const char* name);
void W_SwapPicHeader(WadPic* pic);

void WAD3_LoadTextureWadFile(const char* filename);
// Closes every texture archive and empties the index (game directory change, tests).
void WAD3_ClearTextureWads();
// record: a Wad3MipTexture as stored in the map (little-endian), recordLength its bytes.
// An RGBA image from the C heap (free() it), or null when there is none or it is malformed.
unsigned char* WAD3_LoadTexture(const void* record, int recordLength);
unsigned char* ConvertWad3ToRGBA(const void* record, int recordLength);
