// The file system: one ordered search path of directories and open pack archives, through
// which every data file is found and loaded.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/sys.h"

struct CacheUser;

constexpr int MAX_OSPATH = 1024;         // any path handed to the operating system
constexpr int MAX_QPATH = 64;            // a name inside the game tree
constexpr int MAX_FILES_IN_PACK = 4096;
constexpr int PACK_HEADER_SIZE = 12;
constexpr int PACK_ENTRY_SIZE = 64;      // 56 name bytes, position, length
constexpr int PACK_ENTRY_NAME_SIZE = 56;

struct PackedFile {
    char name[MAX_QPATH];
    int32_t filePos;
    int32_t fileLen;
};

struct PackFile {
    char filename[MAX_OSPATH];
    SysFileHandle handle;  // open for the life of the process
    int32_t numFiles;
    PackedFile* files;
};

struct SearchPath {
    char filename[MAX_OSPATH];  // directory entries only; empty for a pack
    PackFile* pack;             // null for a directory entry
    SearchPath* next;
};

extern SearchPath* com_searchpaths;
extern char com_basedir[MAX_OSPATH];
extern char com_gamedir[MAX_OSPATH];   // where files are written: the last directory added
extern char com_cachedir[MAX_OSPATH];  // empty when no cache directory is used
extern int com_filesize;               // length of the file found last, -1 when not found

// The loading-disc calls around every whole-file read; the renderer fills them.
struct FileHooks {
    void (*discBegin)();
    void (*discEnd)();
};
extern FileHooks com_fileHooks;

// Called by COM_Init.
void COM_InitFilesystem();
void COM_AddGameDirectory(const char* dir);
PackFile* COM_LoadPackFile(const char* packfile);
// Closes every open pack and empties the search path. The records stay in the memory they
// came from: for the end of the process and for tests that then start memory over.
void COM_ShutdownFilesystem();

// A name from outside (server, demo, console line) that stays inside the game tree:
// not empty, not absolute, no "..", no '\\' or ':'. Others are refused as not found.
bool COM_IsSafeGamePath(const char* name);

// Exactly one of handle and file must be given. Length, or -1 when not found.
int COM_FindFile(const char* filename, SysFileHandle* handle, FILE** file);
int COM_OpenFile(const char* filename, SysFileHandle* handle);
// A new stream positioned at the file's data; the caller closes it.
int COM_FOpenFile(const char* filename, FILE** file);
// Leaves the handle of an open pack alone.
void COM_CloseFile(SysFileHandle handle);

// usehunk: 0 zone, 1 hunk, 2 temporary hunk, 3 cache, 4 caller buffer or temporary hunk.
// The data is followed by a NUL. Null when the file is not found.
unsigned char* COM_LoadFile(const char* path, int usehunk);
unsigned char* COM_LoadHunkFile(const char* path);
unsigned char* COM_LoadTempFile(const char* path);
void COM_LoadCacheFile(const char* path, CacheUser* user);
unsigned char* COM_LoadStackFile(const char* path, void* buffer, int bufsize);

// Writes filename (relative, safe) in the game directory.
void COM_WriteFile(const char* filename, const void* data, int length);
// Creates every directory along an OS path (the last component is a file name).
void COM_CreatePath(const char* path);
void COM_CopyFile(const char* netpath, const char* cachepath);

// The `path` command.
void COM_Path_f();
