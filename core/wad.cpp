/*
 * Reads two kinds of texture archive. A WAD2 file is loaded whole, checked and byte-swapped once,
 * and its lumps are then handed out as pointers into that block. WAD3 files stay open on disk:
 * loading one only adds its lumps to a shared index by name, and a texture's bytes are read when a
 * map record without pixels asks for them. Both kinds compare names in the 16-byte form of
 * W_NormalizeLumpName. Texture archives must be indexed before the map textures that need them are
 * loaded, and clearing the index closes their streams.
 */
#include "core/wad.h"

#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

unsigned char* wadBase;
int wadNumLumps;
WadLumpInfo* wadLumps;

// Filled from the front; an empty name marks the first free entry and ends the searches. Entries
// from one archive share its FILE pointer.
Wad3TextureEntry texwadLumps[WAD3_MAX_TEXTURES];

int32_t ReadLong(const unsigned char* p)
{
    // Copied bytewise because directory and texture fields may sit at any alignment.
    int32_t v;
    std::memcpy(&v, p, 4);
    return LittleLong(v);
}

// The fields of a texture record that the conversion needs, read from its bytes.
struct MipHeader {
    // One byte longer than the stored name, so a full 16-character name still ends in zero and can
    // be printed.
    char name[WAD_NAME_SIZE + 1];
    int32_t width;
    int32_t height;
    int32_t offsets[4];
};

// The caller must have checked that WAD3_MIPTEX_HEADER_SIZE bytes are there: the last offset is
// read from bytes 36 to 39.
MipHeader ReadMipHeader(const unsigned char* p)
{
    MipHeader h{};
    std::memcpy(h.name, p, WAD_NAME_SIZE);
    h.width = ReadLong(p + 16);
    h.height = ReadLong(p + 20);
    for (int i = 0; i < 4; i++)
        h.offsets[i] = ReadLong(p + 24 + 4 * i);
    return h;
}

// The upper limit also bounds the converted image: 4096 x 4096 pixels at 4 bytes each is 64 MB.
bool SizeIsSane(int32_t width, int32_t height)
{
    return width > 0 && height > 0 && width <= WAD3_MAX_TEXTURE_SIZE && height <= WAD3_MAX_TEXTURE_SIZE;
}

}  // namespace

void W_NormalizeLumpName(const char* in, char out[WAD_NAME_SIZE])
{
    int i = 0;
    for (; i < WAD_NAME_SIZE && in[i]; i++) {
        char c = in[i];
        out[i] = (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c;
    }
    // Clearing the tail lets names be compared with a 16-byte memcmp, whatever bytes followed the
    // terminator in the file.
    for (; i < WAD_NAME_SIZE; i++)
        out[i] = 0;
}

// Converts in place, so it belongs once to each loaded picture, before its width and height are
// used.
void W_SwapPicHeader(WadPic* pic)
{
    pic->width = LittleLong(pic->width);
    pic->height = LittleLong(pic->height);
}

// Any defect ends the program, since Sys_FatalError does not return. Code that fetches lumps later
// can therefore rely on the bounds and picture sizes checked here.
void W_LoadWadFile(const char* filename)
{
    unsigned char* base = COM_LoadHunkFile(filename);
    if (!base)
        Sys_FatalError("W_LoadWadFile: couldn't load %s\n\nGame data files are required to run; usually this means "
                       "you need Drevo shareware or registered version.",
                       filename);
    int64_t fileLength = com_filesize;

    if (fileLength < WAD_HEADER_SIZE || std::memcmp(base, "WAD2", 4) != 0)
        Sys_FatalError("Wad file %s doesn't have WAD2 id\n", filename);

    // Held in 64 bits so that the directory's end cannot overflow. For example, 100 lumps at
    // offset 5000 need a file of at least 5000 + 100 * 32 = 8200 bytes.
    int64_t numLumps = ReadLong(base + 4);
    int64_t tableOffset = ReadLong(base + 8);
    if (numLumps < 0 || tableOffset < 0 || tableOffset + numLumps * WAD_LUMP_INFO_SIZE > fileLength)
        Sys_FatalError("Wad file %s has a bad lump directory\n", filename);

    // A copy of the directory: the one in the file need not be aligned.
    WadLumpInfo* lumps =
        static_cast<WadLumpInfo*>(Hunk_Alloc((int)(numLumps * WAD_LUMP_INFO_SIZE), "wadinfo"));
    std::memcpy(lumps, base + tableOffset, (size_t)(numLumps * WAD_LUMP_INFO_SIZE));

    for (int i = 0; i < numLumps; i++) {
        WadLumpInfo* lump = &lumps[i];
        lump->filepos = LittleLong(lump->filepos);
        lump->disksize = LittleLong(lump->disksize);
        lump->size = LittleLong(lump->size);
        // The stored name may fill all 16 bytes without a terminator; the normaliser stops at 16
        // by itself, while the error messages need the terminated copy in shown.
        char name[WAD_NAME_SIZE];
        std::memcpy(name, lump->name, WAD_NAME_SIZE);
        W_NormalizeLumpName(name, lump->name);

        char shown[WAD_NAME_SIZE + 1] = {};
        std::memcpy(shown, lump->name, WAD_NAME_SIZE);
        // The larger of the two sizes counts: filepos 100, disksize 50 and size 80 give an end of
        // 180.
        int64_t end = (int64_t)lump->filepos + (lump->disksize > lump->size ? lump->disksize : lump->size);
        if (lump->filepos < 0 || lump->disksize < 0 || lump->size < 0 || end > fileLength)
            Sys_FatalError("Wad file %s: lump %s lies outside the file\n", filename, shown);

        if (lump->type == TYP_QPIC) {
            // Pictures are read in place as int32 fields, so they must be aligned.
            if (lump->size < (int)sizeof(WadPic) || lump->filepos % 4 != 0)
                Sys_FatalError("Wad file %s: picture %s is malformed\n", filename, shown);
            // The header must be swapped before the test below reads it. A 24 x 24 picture then
            // needs 8 + 576 = 584 bytes in its lump.
            WadPic* pic = reinterpret_cast<WadPic*>(base + lump->filepos);
            W_SwapPicHeader(pic);
            if (pic->width < 0 || pic->height < 0 ||
                (int64_t)sizeof(WadPic) + (int64_t)pic->width * pic->height > lump->size)
                Sys_FatalError("Wad file %s: picture %s is malformed\n", filename, shown);
        }
    }

    // Published only after every lump has passed, so the lookups never see a half-checked
    // directory.
    wadBase = base;
    wadNumLumps = (int)numLumps;
    wadLumps = lumps;
}

// Never returns null: a name that is not found is fatal, as is any lookup before W_LoadWadFile.
// With duplicate names the first entry wins, and characters past the sixteenth are ignored.
WadLumpInfo* W_GetLumpinfo(const char* name)
{
    char clean[WAD_NAME_SIZE];
    W_NormalizeLumpName(name, clean);
    for (int i = 0; i < wadNumLumps; i++)
        if (std::memcmp(clean, wadLumps[i].name, WAD_NAME_SIZE) == 0)
            return &wadLumps[i];
    Sys_FatalError("W_GetLumpinfo: %s not found", name);
}

void* W_GetLumpByName(const char* name) { return wadBase + W_GetLumpinfo(name)->filepos; }

void WAD3_ClearTextureWads()
{
    // Many entries share one stream; close each stream once.
    std::vector<FILE*> streams;
    for (const Wad3TextureEntry& e : texwadLumps) {
        if (!e.name[0])
            break;
        if (e.file && std::find(streams.begin(), streams.end(), e.file) == streams.end())
            streams.push_back(e.file);
    }
    for (FILE* f : streams)
        std::fclose(f);
    // Zeroing also drops the pointers to the streams just closed, so no later lookup can read
    // through them.
    std::memset(texwadLumps, 0, sizeof texwadLumps);
}

// Tries the three places in order and takes the first that opens. A damaged archive is reported
// and skipped, and the index keeps its earlier contents, because every lump is checked before the
// first entry is written.
void WAD3_LoadTextureWadFile(const char* filename)
{
    static const char* const kPlaces[] = {"textures/halflife/%s", "textures/%s", "%s"};
    FILE* file = nullptr;
    int length = -1;
    for (const char* place : kPlaces) {
        char path[MAX_OSPATH];
        // A path too long for the buffer only rules out this place; the next one is still tried.
        if (COM_FormatChecked("WAD3_LoadTextureWadFile", path, sizeof path, place, filename) < 0)
            continue;
        length = COM_FOpenFile(path, &file);
        if (file)
            break;
    }
    if (!file)
        Host_Error("Couldn't load halflife wad \"%s\"\n", filename);

    // Offsets are relative to the archive, which may sit inside a pack.
    long base = std::ftell(file);
    // For exits before indexing: no entry refers to the stream yet, so it must be closed here.
    auto refuse = [&](const char* message) {
        Con_Printf(message, filename);
        std::fclose(file);
    };

    unsigned char header[WAD_HEADER_SIZE];
    if (base < 0 || length < WAD_HEADER_SIZE || std::fread(header, 1, sizeof header, file) != sizeof header) {
        refuse("WAD3_LoadTextureWadFile: unable to read wad header");
        return;
    }
    if (std::memcmp(header, "WAD3", 4) != 0) {
        refuse("WAD3_LoadTextureWadFile: Wad file %s doesn't have WAD3 id\n");
        return;
    }
    int numLumps = ReadLong(header + 4);
    if (numLumps < 1 || numLumps > WAD3_MAX_TEXTURES) {
        Con_Printf("WAD3_LoadTextureWadFile: invalid number of lumps (%i)\n", numLumps);
        std::fclose(file);
        return;
    }
    int64_t tableOffset = ReadLong(header + 8);
    if (tableOffset < 0 || tableOffset + (int64_t)numLumps * WAD_LUMP_INFO_SIZE > length) {
        refuse("WAD3_LoadTextureWadFile: Wad file %s has a bad lump table\n");
        return;
    }
    if (std::fseek(file, base + (long)tableOffset, SEEK_SET) != 0) {
        refuse("WAD3_LoadTextureWadFile: unable to seek to lump table");
        return;
    }

    int mark = Hunk_GetLowMark();
    // Gives the temporary table back to the hunk on every return path below. Nothing that has to
    // outlive this function may be allocated on the low hunk after the mark.
    struct FreeTemp {
        int mark;
        ~FreeTemp() { Hunk_FreeToLowMark(mark); }
    } freeTemp{mark};
    int tableSize = numLumps * WAD_LUMP_INFO_SIZE;
    unsigned char* table = static_cast<unsigned char*>(Hunk_Alloc(tableSize, "wadtable"));
    if (std::fread(table, 1, (size_t)tableSize, file) != (size_t)tableSize) {
        refuse("WAD3_LoadTextureWadFile: unable to read lump table");
        return;
    }

    // A separate pass before indexing; checking inside the next loop could leave entries that
    // point to a refused archive.
    for (int i = 0; i < numLumps; i++) {
        const unsigned char* info = table + i * WAD_LUMP_INFO_SIZE;
        int64_t filepos = ReadLong(info);
        int64_t disksize = ReadLong(info + 4);
        if (filepos < 0 || disksize < 0 || filepos + disksize > length) {
            refuse("WAD3_LoadTextureWadFile: Wad file %s has a lump outside the file\n");
            return;
        }
    }

    bool used = false;
    for (int i = 0; i < numLumps; i++) {
        const unsigned char* info = table + i * WAD_LUMP_INFO_SIZE;
        char name[WAD_NAME_SIZE];
        char raw[WAD_NAME_SIZE + 1] = {};
        std::memcpy(raw, info + 16, WAD_NAME_SIZE);
        W_NormalizeLumpName(raw, name);

        // The entry of the same name (a later archive overrides), else the first free one.
        Wad3TextureEntry* slot = nullptr;
        for (Wad3TextureEntry& e : texwadLumps) {
            if (!e.name[0] || std::memcmp(e.name, name, WAD_NAME_SIZE) == 0) {
                slot = &e;
                break;
            }
        }
        // The table is full and holds no entry of this name; indexing stops at this lump.
        if (!slot)
            break;
        if (!slot->name[0])
            std::memcpy(slot->name, name, WAD_NAME_SIZE);
        slot->file = file;
        // Stored as a position in the stream, so the reader needs no archive base: an archive at
        // 1000 in a pack with a lump at 200 gives 1200.
        slot->filepos = (int32_t)(base + ReadLong(info));
        slot->size = ReadLong(info + 4);
        used = true;
    }
    // Once an entry refers to the stream it must stay open, until WAD3_ClearTextureWads closes it.
    if (!used)
        std::fclose(file);
}

// Expands the largest mip level through the palette stored behind the four levels. Bad sizes give
// null, but a zero first offset is fatal, so callers must deal with records without pixels
// beforehand.
unsigned char* ConvertWad3ToRGBA(const void* record, int recordLength)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    if (!bytes || recordLength < WAD3_MIPTEX_HEADER_SIZE) {
        Con_Printf("ConvertWad3ToRGBA: texture record too short\n");
        return nullptr;
    }
    MipHeader h = ReadMipHeader(bytes);
    if (h.offsets[0] == 0)
        Sys_FatalError("ConvertWad3ToRGBA: tex->offsets[0] == 0");

    if (!SizeIsSane(h.width, h.height) || h.offsets[0] < 0) {
        Con_Printf("ConvertWad3ToRGBA: texture %s is malformed\n", h.name);
        return nullptr;
    }
    int64_t pixels = (int64_t)h.width * h.height;
    // The four levels take 1 + 1/4 + 1/16 + 1/64 = 85/64 of the pixel count, and 2 bytes stand
    // before the palette. A 64 x 64 texture with pixels at 40 has its palette at 40 + 5440 + 2 =
    // 5482 and needs a record of 6250 bytes.
    int64_t paletteOffset = h.offsets[0] + pixels * 85 / 64 + 2;
    if (paletteOffset + 768 > recordLength) {
        Con_Printf("ConvertWad3ToRGBA: texture %s is malformed\n", h.name);
        return nullptr;
    }

    const unsigned char* in = bytes + h.offsets[0];
    const unsigned char* palette = bytes + paletteOffset;
    // A name starting with a brace makes index 255 a hole; in other textures 255 is an ordinary
    // colour.
    bool transparent = h.name[0] == '{';
    unsigned char* out = static_cast<unsigned char*>(Mem_Malloc((size_t)pixels * 4));
    for (int64_t i = 0; i < pixels; i++) {
        int index = in[i];
        unsigned char* px = out + i * 4;
        if (transparent && index == 255) {
            // Colour is cleared along with alpha, so the palette's entry for holes does not reach
            // the image.
            px[0] = px[1] = px[2] = px[3] = 0;
        } else {
            px[0] = palette[index * 3];
            px[1] = palette[index * 3 + 1];
            px[2] = palette[index * 3 + 2];
            px[3] = 255;
        }
    }
    return out;
}

// Uses the pixels in the map's record if it has them, otherwise looks its name up in the indexed
// archives. Null covers both a missing texture and a bad one.
unsigned char* WAD3_LoadTexture(const void* record, int recordLength)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    if (!bytes || recordLength < WAD3_MIPTEX_HEADER_SIZE)
        return nullptr;
    MipHeader mapTex = ReadMipHeader(bytes);
    if (mapTex.offsets[0] != 0)
        return ConvertWad3ToRGBA(record, recordLength);

    char name[WAD_NAME_SIZE];
    W_NormalizeLumpName(mapTex.name, name);
    const Wad3TextureEntry* entry = nullptr;
    for (const Wad3TextureEntry& e : texwadLumps) {
        if (!e.name[0])
            break;
        if (std::memcmp(e.name, name, WAD_NAME_SIZE) == 0) {
            entry = &e;
            break;
        }
    }
    if (!entry || !entry->file)
        return nullptr;

    // The raw lump lives on the hunk only during conversion; the returned image comes from
    // Mem_Malloc and survives the release.
    int mark = Hunk_GetLowMark();
    struct FreeTemp {
        int mark;
        ~FreeTemp() { Hunk_FreeToLowMark(mark); }
    } freeTemp{mark};
    unsigned char* data = static_cast<unsigned char*>(Hunk_Alloc(entry->size, "wad3tex"));
    // Entries share the stream and its position, so each read has to seek first. The size test
    // keeps ReadMipHeader below within the data.
    if (std::fseek(entry->file, entry->filepos, SEEK_SET) != 0 ||
        std::fread(data, 1, (size_t)entry->size, entry->file) != (size_t)entry->size ||
        entry->size < WAD3_MIPTEX_HEADER_SIZE) {
        Con_Printf("WAD3_LoadTexture: corrupt WAD3 file");
        return nullptr;
    }

    MipHeader lump = ReadMipHeader(data);
    // The archive's texture must have the size the map recorded; another of the same name but
    // different size is turned down without a message.
    if (lump.width != mapTex.width || lump.height != mapTex.height)
        return nullptr;
    // A texture without pixels in an archive is bad data, not a caller's mistake.
    if (lump.offsets[0] == 0) {
        Con_Printf("WAD3_LoadTexture: corrupt WAD3 file");
        return nullptr;
    }
    return ConvertWad3ToRGBA(data, entry->size);
}
