/*
 * Finds game files by name and loads them into memory. com_searchpaths is a linked list searched
 * from the front, where each node is either a directory or an opened pack; COM_InitFilesystem has
 * to build it before lookups can succeed. COM_FindFile resolves a name and leaves its length in
 * com_filesize, and COM_LoadFile then reads the data into memory chosen by a mode number. Two of
 * its wrappers pass their target through file-level variables that are set only for the duration
 * of the call. Pack handles are shared and stay open, while a loose file gets a handle of its own,
 * and COM_CloseFile tells the two apart.
 */
#include "core/files.h"

#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"

#include <climits>
#include <cstring>
#include <vector>

SearchPath* com_searchpaths;
char com_basedir[MAX_OSPATH];
char com_gamedir[MAX_OSPATH];
char com_cachedir[MAX_OSPATH];
int com_filesize = -1;
FileHooks com_fileHooks;

namespace {

// When set, COM_FindFile passes over the front search node for "progs.dat" only.
bool proghack;

// Mode 3 and 4 targets of COM_LoadFile.
CacheUser* loadCache;
unsigned char* loadBuffer;
int loadBufferSize;

int32_t ReadLong(const unsigned char* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return LittleLong(v);
}

void DiscBegin()
{
    if (com_fileHooks.discBegin)
        com_fileHooks.discBegin();
}

void DiscEnd()
{
    if (com_fileHooks.discEnd)
        com_fileHooks.discEnd();
}

// Matches ".." only as a whole path component: "a/../b" is caught, "a..b" is not.
// COM_IsSafeGamePath is stricter and refuses both.
bool HasDotDotComponent(const char* path)
{
    for (const char* p = path; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        bool startsComponent = p == path || p[-1] == '/' || p[-1] == '\\';
        bool endsComponent = p[2] == 0 || p[2] == '/' || p[2] == '\\';
        if (startsComponent && endsComponent)
            return true;
    }
    return false;
}

// Releases what the node points to but not the node itself, which the caller still needs to free.
void ClosePackPath(SearchPath* search)
{
    if (search->pack) {
        Sys_FileClose(search->pack->handle);
        if (search->pack->files)
            Z_Free(search->pack->files);
        Z_Free(search->pack);
    }
}

}  // namespace

bool COM_IsSafeGamePath(const char* name)
{
    if (!name || !name[0] || name[0] == '/')
        return false;
    // Game data never needs these; from outside they would reach beyond the game tree.
    return !std::strstr(name, "..") && !std::strchr(name, '\\') && !std::strchr(name, ':');
}

// Returns null only when the file can't be opened; a file that opens but is malformed is a fatal
// error. On success the handle stays open and belongs to the returned pack.
PackFile* COM_LoadPackFile(const char* packfile)
{
    SysFileHandle handle;
    int fileLength = Sys_FileOpenRead(packfile, &handle);
    if (fileLength == -1)
        return nullptr;

    // The handle goes back before the fatal path, which tests and the host may survive.
    auto notAPack = [&]() {
        Sys_FileClose(handle);
        Sys_FatalError("%s is not a packfile", packfile);
    };

    unsigned char header[PACK_HEADER_SIZE];
    if (Sys_FileRead(handle, header, PACK_HEADER_SIZE) != PACK_HEADER_SIZE || std::memcmp(header, "PACK", 4) != 0)
        notAPack();

    // Held in 64 bits so that the sums of offset and length below can't overflow before they are
    // compared with the file length.
    int64_t dirOffset = ReadLong(header + 4);
    int64_t dirLength = ReadLong(header + 8);
    if (dirLength < 0 || dirLength % PACK_ENTRY_SIZE != 0)
        notAPack();

    int numFiles = (int)(dirLength / PACK_ENTRY_SIZE);
    if (numFiles > MAX_FILES_IN_PACK) {
        Sys_FileClose(handle);
        Sys_FatalError("%s has %i files", packfile, numFiles);
    }
    if (dirOffset < 0 || dirOffset + dirLength > fileLength)
        notAPack();

    // Allocated only after the length has passed the checks on sign, entry count and file size, so
    // a damaged header can't ask for an arbitrary amount.
    std::vector<unsigned char> directory((size_t)dirLength);
    Sys_FileSeek(handle, (int)dirOffset);
    if (Sys_FileRead(handle, directory.data(), (int)dirLength) != (int)dirLength)
        notAPack();

    // Every entry must lie inside the file before anything is kept.
    for (int i = 0; i < numFiles; i++) {
        const unsigned char* entry = directory.data() + (size_t)i * PACK_ENTRY_SIZE;
        int64_t filePos = ReadLong(entry + PACK_ENTRY_NAME_SIZE);
        int64_t fileLen = ReadLong(entry + PACK_ENTRY_NAME_SIZE + 4);
        if (filePos < 0 || fileLen < 0 || filePos + fileLen > fileLength)
            notAPack();
    }

    PackedFile* files = static_cast<PackedFile*>(Z_Malloc((int)(numFiles * sizeof(PackedFile))));
    for (int i = 0; i < numFiles; i++) {
        const unsigned char* entry = directory.data() + (size_t)i * PACK_ENTRY_SIZE;
        // The name field need not be terminated; keep at most 55 characters.
        size_t nameLength = strnlen(reinterpret_cast<const char*>(entry), PACK_ENTRY_NAME_SIZE - 1);
        std::memcpy(files[i].name, entry, nameLength);
        files[i].name[nameLength] = 0;
        files[i].filePos = ReadLong(entry + PACK_ENTRY_NAME_SIZE);
        files[i].fileLen = ReadLong(entry + PACK_ENTRY_NAME_SIZE + 4);
    }

    PackFile* pack = static_cast<PackFile*>(Z_Malloc(sizeof(PackFile)));
    COM_CopyBounded(pack->filename, packfile, sizeof pack->filename);
    pack->handle = handle;
    pack->numFiles = numFiles;
    pack->files = files;

    Con_Printf("Added packfile %s (%i files)\n", packfile, numFiles);
    return pack;
}

// The directory goes in first and its packs in front of it, so with pak0 and pak1 present the
// search order is pak1, pak0, directory. Each call also overwrites com_gamedir, so COM_WriteFile
// writes to the directory added last.
void COM_AddGameDirectory(const char* dir)
{
    COM_CopyBounded(com_gamedir, dir, sizeof com_gamedir);
    Sys_SetLockDirectory(com_gamedir);  // "lock.dat" lives in the game directory

    // pack isn't assigned for a directory node, yet the readers test it to tell the two kinds
    // apart, so this depends on Z_Malloc returning cleared memory.
    SearchPath* search = static_cast<SearchPath*>(Z_Malloc(sizeof(SearchPath)));
    COM_CopyBounded(search->filename, dir, sizeof search->filename);
    search->next = com_searchpaths;
    com_searchpaths = search;

    // pak0, pak1, ... until one is missing; each new one goes in front.
    for (int i = 0;; i++) {
        char pakfile[MAX_OSPATH];
        if (COM_FormatChecked("COM_AddGameDirectory", pakfile, sizeof pakfile, "%s/pak%i.pak", dir, i) < 0)
            break;
        PackFile* pack = COM_LoadPackFile(pakfile);
        if (!pack)
            break;
        search = static_cast<SearchPath*>(Z_Malloc(sizeof(SearchPath)));
        search->pack = pack;
        search->next = com_searchpaths;
        com_searchpaths = search;
    }
}

// Gives back the pack handles only. The nodes aren't passed to Z_Free; those built for -path come
// from the hunk, not the zone.
void COM_ShutdownFilesystem()
{
    for (SearchPath* s = com_searchpaths; s; s = s->next)
        if (s->pack)
            Sys_FileClose(s->pack->handle);
    com_searchpaths = nullptr;
    com_gamedir[0] = 0;
    com_cachedir[0] = 0;
    proghack = false;
}

void COM_InitFilesystem()
{
    int i = COM_CheckParm("-basedir");
    // Index 0 means the option is absent, and an option that is the last argument has no value;
    // both fall back to the host's directory, then to ".".
    const char* base = (i && i < com_argc - 1) ? com_argv[i + 1] : host_parms.basedir;
    COM_CopyBounded(com_basedir, base ? base : ".", sizeof com_basedir);
    // Later paths are joined with their own slash, so one trailing separator is dropped: "/games/"
    // becomes "/games" and yields "/games/zu1".
    size_t length = std::strlen(com_basedir);
    if (length > 0 && (com_basedir[length - 1] == '/' || com_basedir[length - 1] == '\\'))
        com_basedir[length - 1] = 0;

    com_cachedir[0] = 0;
    i = COM_CheckParm("-cachedir");
    if (i && i < com_argc - 1) {
        // A value starting with '-' leaves com_cachedir empty, which turns caching off without
        // consulting the host's setting.
        if (com_argv[i + 1][0] != '-')
            COM_CopyBounded(com_cachedir, com_argv[i + 1], sizeof com_cachedir);
    } else if (host_parms.cachedir) {
        COM_CopyBounded(com_cachedir, host_parms.cachedir, sizeof com_cachedir);
    }

    // Each addition goes in front of the earlier ones, so -game is searched before corvane, then
    // ostrel, then zu1, and the last one added receives written files.
    char dir[MAX_OSPATH];
    if (COM_FormatChecked("COM_InitFilesystem", dir, sizeof dir, "%s/zu1", com_basedir) >= 0)
        COM_AddGameDirectory(dir);
    if (COM_CheckParm("-ostrel") &&
        COM_FormatChecked("COM_InitFilesystem", dir, sizeof dir, "%s/ostrel", com_basedir) >= 0)
        COM_AddGameDirectory(dir);
    if (COM_CheckParm("-corvane") &&
        COM_FormatChecked("COM_InitFilesystem", dir, sizeof dir, "%s/corvane", com_basedir) >= 0)
        COM_AddGameDirectory(dir);

    i = COM_CheckParm("-game");
    if (i && i < com_argc - 1 &&
        COM_FormatChecked("COM_InitFilesystem", dir, sizeof dir, "%s/%s", com_basedir, com_argv[i + 1]) >= 0)
        COM_AddGameDirectory(dir);

    // -path replaces everything: each following argument is a pack or a directory.
    i = COM_CheckParm("-path");
    if (i) {
        // The packs dropped here are never read again; give their handles back.
        for (SearchPath* s = com_searchpaths; s;) {
            // Read before the node is freed. Z_Free fits here because COM_AddGameDirectory took
            // these nodes from the zone; the ones built below are on the hunk.
            SearchPath* next = s->next;
            ClosePackPath(s);
            Z_Free(s);
            s = next;
        }
        com_searchpaths = nullptr;

        // The last path named is searched first, and an argument starting with '+' or '-' ends the
        // list. com_gamedir isn't touched, so COM_WriteFile keeps using the directory chosen
        // above.
        for (i++; i < com_argc; i++) {
            const char* arg = com_argv[i];
            if (!arg || arg[0] == '+' || arg[0] == '-')
                break;
            SearchPath* search = static_cast<SearchPath*>(Hunk_AllocUnnamed(sizeof(SearchPath)));
            if (std::strcmp(COM_FileExtension(arg), "pak") == 0) {
                search->pack = COM_LoadPackFile(arg);
                if (!search->pack)
                    Sys_FatalError("Couldn't load packfile: %s", arg);
            } else {
                COM_CopyBounded(search->filename, arg, sizeof search->filename);
            }
            search->next = com_searchpaths;
            com_searchpaths = search;
        }
    }

    proghack = COM_CheckParm("-proghack") != 0;
}

// Exactly one of handle and file must be given. Returns the length, also left in com_filesize, or
// -1 with the output set to -1 or null. A refused name takes the same exit as a missing file.
int COM_FindFile(const char* filename, SysFileHandle* handle, FILE** file)
{
    if (file && handle)
        Sys_FatalError("COM_FindFile: both handle and file set");
    if (!file && !handle)
        Sys_FatalError("COM_FindFile: neither handle or file set");

    if (!COM_IsSafeGamePath(filename)) {
        Con_DevPrintf("COM_FindFile: refused unsafe name \"%s\"\n", filename ? filename : "");
    } else {
        SearchPath* search = com_searchpaths;
        if (proghack && search && std::strcmp(filename, "progs.dat") == 0)
            search = search->next;

        for (; search; search = search->next) {
            if (PackFile* pack = search->pack) {
                for (int i = 0; i < pack->numFiles; i++) {
                    if (std::strcmp(pack->files[i].name, filename) != 0)
                        continue;
                    Sys_DedicatedPrint("PackFile: %s : %s\n", pack->filename, filename);
                    if (handle) {
                        *handle = pack->handle;
                        // The handle is the pack's own, so opening another entry of the same pack
                        // moves the read position. Finish reading one entry before opening the
                        // next.
                        Sys_FileSeek(pack->handle, pack->files[i].filePos);
                    } else {
                        *file = std::fopen(pack->filename, "rb");
                        if (!*file)
                            break;  // the pack vanished: go on as if not found here
                        // The stream covers the whole pack, so end of file doesn't mark the end of
                        // the entry; a reader has to count com_filesize bytes.
                        std::fseek(*file, pack->files[i].filePos, SEEK_SET);
                    }
                    com_filesize = pack->files[i].fileLen;
                    return com_filesize;
                }
                continue;
            }

            char netpath[MAX_OSPATH];
            if (COM_FormatChecked("COM_FindFile", netpath, sizeof netpath, "%s/%s", search->filename, filename) < 0)
                continue;
            if (Sys_FileExists(netpath) == -1)
                continue;

            if (com_cachedir[0]) {
                // The cache mirrors the full path below the cache directory.
                char cachepath[MAX_OSPATH];
                // With cache directory "/c", "/q/zu1/a.wav" maps to "/c/q/zu1/a.wav"; a relative
                // path needs the added slash.
                const char* sep = netpath[0] == '/' ? "" : "/";
                if (COM_FormatChecked("COM_FindFile", cachepath, sizeof cachepath, "%s%s%s", com_cachedir, sep,
                                      netpath) < 0)
                    continue;
                // The copy is made only when none exists; a cached file already there is used
                // without comparing it to the source.
                if (Sys_FileExists(cachepath) == -1)
                    COM_CopyFile(netpath, cachepath);
                COM_CopyBounded(netpath, cachepath, sizeof netpath);
            }

            Sys_DedicatedPrint("FindFile: %s\n", netpath);
            SysFileHandle h;
            int length = Sys_FileOpenRead(netpath, &h);
            if (length == -1)
                continue;
            if (handle) {
                *handle = h;
            } else {
                // For a stream the system handle served only to get the length.
                Sys_FileClose(h);
                *file = std::fopen(netpath, "rb");
                if (!*file)
                    continue;
            }
            com_filesize = length;
            return length;
        }
    }

    Sys_DedicatedPrint("FindFile: can't find %s\n", filename ? filename : "");
    if (handle)
        *handle = -1;
    else
        *file = nullptr;
    com_filesize = -1;
    return -1;
}

int COM_OpenFile(const char* filename, SysFileHandle* handle) { return COM_FindFile(filename, handle, nullptr); }

int COM_FOpenFile(const char* filename, FILE** file) { return COM_FindFile(filename, nullptr, file); }

// A handle that belongs to a pack on the search list is left open, since later lookups still read
// through it.
void COM_CloseFile(SysFileHandle handle)
{
    for (SearchPath* s = com_searchpaths; s; s = s->next)
        if (s->pack && s->pack->handle == handle)
            return;
    Sys_FileClose(handle);
}

// Modes: 0 zone, 1 hunk, 2 temporary hunk, 3 cache, 4 the caller's buffer if it fits. A missing
// file returns null, while a bad mode or a failed allocation is fatal. The data is followed by a
// zero byte that com_filesize doesn't count.
unsigned char* COM_LoadFile(const char* path, int usehunk)
{
    SysFileHandle h;
    int length = COM_OpenFile(path, &h);
    if (h == -1)
        return nullptr;

    // A directory or a huge file can report a length with no room for the NUL.
    if (length < 0 || length == INT_MAX) {
        COM_CloseFile(h);
        Sys_FatalError("COM_LoadFile: not enough space for %s", path);
    }

    char base[32];
    COM_FileBase(path, base, sizeof base);

    unsigned char* buf = nullptr;
    switch (usehunk) {
    case 0:
        buf = static_cast<unsigned char*>(Z_Malloc(length + 1));
        break;
    case 1:
        buf = static_cast<unsigned char*>(Hunk_Alloc(length + 1, base));
        break;
    case 2:
        buf = static_cast<unsigned char*>(Hunk_AllocTemp(length + 1));
        break;
    case 3:
        if (!loadCache) {
            COM_CloseFile(h);
            Sys_FatalError("COM_LoadFile: bad usehunk");
        }
        buf = static_cast<unsigned char*>(Cache_Alloc(loadCache, length + 1, base));
        break;
    case 4:
        // The terminator counts: a 1024-byte buffer takes a file of up to 1023 bytes, and a larger
        // one goes to the temporary hunk. Callers must therefore use the returned pointer, not
        // their own buffer. A null buffer has size 0 and always ends up here.
        if (length + 1 > loadBufferSize)
            buf = static_cast<unsigned char*>(Hunk_AllocTemp(length + 1));
        else
            buf = loadBuffer;
        break;
    default:
        COM_CloseFile(h);
        Sys_FatalError("COM_LoadFile: bad usehunk");
    }
    if (!buf) {
        COM_CloseFile(h);
        Sys_FatalError("COM_LoadFile: not enough space for %s", path);
    }

    buf[length] = 0;
    DiscBegin();
    int got = Sys_FileRead(h, buf, length);
    // A short read leaves no stale bytes: if 60 of 100 arrive, the 40 from offset 60 are zeroed,
    // and a negative result clears the whole length.
    if (got < length)
        std::memset(buf + (got > 0 ? got : 0), 0, (size_t)(length - (got > 0 ? got : 0)));
    COM_CloseFile(h);
    DiscEnd();
    return buf;
}

unsigned char* COM_LoadHunkFile(const char* path) { return COM_LoadFile(path, 1); }

unsigned char* COM_LoadTempFile(const char* path) { return COM_LoadFile(path, 2); }

void COM_LoadCacheFile(const char* path, CacheUser* user)
{
    loadCache = user;
    // The destructor clears the target however the call ends, including when a fatal error unwinds
    // through it.
    struct Forget {
        ~Forget() { loadCache = nullptr; }
    } forget;
    COM_LoadFile(path, 3);
}

unsigned char* COM_LoadStackFile(const char* path, void* buffer, int bufsize)
{
    // Forgotten after the call: a later direct mode-4 load must not reach a stale buffer.
    loadBuffer = static_cast<unsigned char*>(buffer);
    // Size 0 for a null buffer keeps mode 4 from ever choosing it.
    loadBufferSize = buffer ? bufsize : 0;
    struct Forget {
        ~Forget()
        {
            loadBuffer = nullptr;
            loadBufferSize = 0;
        }
    } forget;
    return COM_LoadFile(path, 4);
}

void COM_WriteFile(const char* filename, const void* data, int length)
{
    if (!COM_IsSafeGamePath(filename)) {
        Con_DevPrintf("COM_WriteFile: refused unsafe name \"%s\"\n", filename ? filename : "");
        return;
    }

    // Makes the game directory itself; subdirectories named within filename are not created here.
    Sys_MakeDirectory(com_gamedir);
    char name[MAX_OSPATH];
    if (COM_FormatChecked("COM_WriteFile", name, sizeof name, "%s/%s", com_gamedir, filename) < 0)
        return;

    SysFileHandle handle = Sys_FileOpenWrite(name);
    Sys_DedicatedPrint("COM_WriteFile: %s\n", name);
    Sys_FileWrite(handle, data, length);
    Sys_FileClose(handle);
}

void COM_CreatePath(const char* path)
{
    // The prefix is the caller's own directory; a ".." step would leave it.
    if (!path || HasDotDotComponent(path)) {
        Con_DevPrintf("COM_CreatePath: refused unsafe path \"%s\"\n", path ? path : "");
        return;
    }

    char dir[MAX_OSPATH];
    COM_CopyBounded(dir, path, sizeof dir);
    // Starts at the second character so that a leading slash doesn't produce an empty name. The
    // last component is taken as the file and not created: "/c/zu1/a.wav" makes "/c" and "/c/zu1".
    for (char* p = dir + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        Sys_MakeDirectory(dir);
        *p = '/';
    }
}

void COM_CopyFile(const char* netpath, const char* cachepath)
{
    SysFileHandle in;
    int remaining = Sys_FileOpenRead(netpath, &in);
    if (remaining == -1)
        return;

    // Has to precede the open, which needs the target's directories to exist.
    COM_CreatePath(cachepath);
    SysFileHandle out = Sys_FileOpenWrite(cachepath);

    char buf[4096];
    while (remaining > 0) {
        int count = remaining < (int)sizeof buf ? remaining : (int)sizeof buf;
        int got = Sys_FileRead(in, buf, count);
        // Without this exit, a file that yields less than its reported length would keep the loop
        // running, since remaining would never reach zero.
        if (got <= 0)
            break;
        Sys_FileWrite(out, buf, got);
        remaining -= got;
    }
    Sys_FileClose(in);
    Sys_FileClose(out);
}

// Prints in list order, so the first line shown is the first place searched.
void COM_Path_f()
{
    Con_Printf("Current search path:\n");
    for (SearchPath* s = com_searchpaths; s; s = s->next) {
        if (s->pack)
            Con_Printf("%s (%i files)\n", s->pack->filename, s->pack->numFiles);
        else
            Con_Printf("%s\n", s->filename);
    }
}
