// The IP log's tree, its ring of nodes, its file and its commands.
#include "core/iplog.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/sys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int capacity;  // 0: logging off
// Each slot is also a tree node. Links are slot indexes with -1 for none, since 0 is a valid slot.
// The tree sorts by address: equal or lower to the left, higher to the right.
IpLogNode* ring;
int root = -1;
int nextIndex;
// Before and after the wrap, the slot at nextIndex is outside the tree between calls, so at most
// capacity - 1 names are held.
bool wrapped;

constexpr const char* kUnavailable = "IP logging not available\nRemove -noiplog command line option\n";

// The log lives in the base game directory whatever -game says, and so does its lock:
// every process sharing the file must meet at the same "lock.dat".
bool LogPath(char* out, size_t size, const char* file)
{
    return COM_FormatLimited(out, size, "%s/zu1%s%s", com_basedir, file[0] ? "/" : "", file) >= 0;
}

// Holds the lock for a scope, so early returns and exceptions release it too. The directory must
// be set before the lock is taken.
struct LogLock {
    LogLock()
    {
        char dir[MAX_OSPATH];
        if (LogPath(dir, sizeof dir, ""))
            Sys_SetLockDirectory(dir);
        Sys_AcquireLock();
    }
    ~LogLock() { Sys_ReleaseLock(); }
};

// The link that holds node i: the root or one of its parent's children; null when the
// node is not in the tree.
int32_t* LinkTo(int i)
{
    int p = ring[i].parent;
    // A parent of -1 marks both the root and an unlinked slot; comparing with root tells them
    // apart.
    if (p == -1)
        return root == i ? &root : nullptr;
    for (int32_t& child : ring[p].children)
        if (child == i)
            return &child;
    return nullptr;
}

// Every address in a precedes every address in b. Walks down instead of recursing: a
// log of one busy address is a chain as long as the ring.
int MergeSubtrees(int a, int b, int parent)
{
    // The walk follows the right edge of a and the left edge of b, where the two address ranges
    // meet. link is the field still to be filled, parent the node that owns it.
    int32_t result = -1;
    int32_t* link = &result;
    while (a != -1 && b != -1) {
        // A coin toss picks the upper node, so evictions do not steadily lean the tree to one
        // side.
        if (ks_rand() & 1) {
            *link = a;
            ring[a].parent = parent;
            parent = a;
            link = &ring[a].children[1];
            a = ring[a].children[1];
        } else {
            *link = b;
            ring[b].parent = parent;
            parent = b;
            link = &ring[b].children[0];
            b = ring[b].children[0];
        }
    }
    int rest = a != -1 ? a : b;
    *link = rest;
    if (rest != -1)
        ring[rest].parent = parent;
    return result;
}

// Takes node i out by putting its merged children in its place. No node changes slot, so the other
// indexes stay valid. A slot that is not in the tree is left as it is.
void Unlink(int i)
{
    int32_t* link = LinkTo(i);
    if (!link)
        return;
    IpLogNode& n = ring[i];
    *link = MergeSubtrees(n.children[0], n.children[1], n.parent);
    n.parent = n.children[0] = n.children[1] = -1;
}

void PutRecord(unsigned char* out, const IpLogNode& n)
{
    int32_t address = LittleLong(n.address);
    memcpy(out, &address, 4);
    memcpy(out + 4, n.name, IPLOG_NAME_SIZE);
}

// Records every whole record of a log file; a trailing partial record is ignored.
bool ReadLogFile(const char* path)
{
    SysFileHandle h;
    int length = Sys_FileOpenRead(path, &h);
    if (length < 0)
        return false;
    unsigned char chunk[IPLOG_RECORD_SIZE * 256];
    // Both this and the chunk size are multiples of the record size, so a full read never splits a
    // record.
    int left = length - length % IPLOG_RECORD_SIZE;
    while (left > 0) {
        int want = std::min(left, (int)sizeof chunk);
        int got = Sys_FileRead(h, chunk, want);
        got -= got % IPLOG_RECORD_SIZE;
        for (int at = 0; at < got; at += IPLOG_RECORD_SIZE) {
            int32_t address;
            memcpy(&address, chunk + at, 4);
            char name[IPLOG_NAME_SIZE];
            memcpy(name, chunk + at + 4, IPLOG_NAME_SIZE);
            name[IPLOG_NAME_SIZE - 1] = 0;  // the file need not terminate it
            IPLog_Record(LittleLong(address), name);
        }
        if (got < want)
            break;
        left -= got;
    }
    Sys_FileClose(h);
    return true;
}

int CapacityFromCommandLine()
{
    int i = COM_CheckParm("-iplogsize");
    if (!i || i + 1 >= com_argc || !com_argv[i + 1])
        return IPLOG_DEFAULT_NODES;
    // strtoll reports an out-of-range number through errno, so it is cleared first. Text such as
    // "64k" still counts as 64.
    errno = 0;
    char* end = nullptr;
    long long kb = strtoll(com_argv[i + 1], &end, 10);
    if (errno || end == com_argv[i + 1] || kb <= 0)
        return IPLOG_DEFAULT_NODES;
    // The cap comes before the multiplication so that a huge argument cannot overflow it.
    long long nodes = std::min<long long>(kb, IPLOG_MAX_NODES) * 1024 / (long long)sizeof(IpLogNode);
    return (int)std::min<long long>(nodes, IPLOG_MAX_NODES);
}

}  // namespace

void IPLog_Init()
{
    IPLog_Open(COM_CheckParm("-noiplog") ? 0 : CapacityFromCommandLine());
}

void IPLog_Open(int nodes)
{
    capacity = std::clamp(nodes, 0, IPLOG_MAX_NODES);
    ring = nullptr;
    root = -1;
    nextIndex = 0;
    wrapped = false;
    if (!capacity)
        return;
    ring = static_cast<IpLogNode*>(Hunk_Alloc(capacity * (int)sizeof(IpLogNode), "iplog"));
    for (int i = 0; i < capacity; i++) {
        ring[i] = IpLogNode{};
        ring[i].parent = ring[i].children[0] = ring[i].children[1] = -1;
    }

    char path[MAX_OSPATH];
    if (!LogPath(path, sizeof path, "iplog.dat"))
        return;
    LogLock lock;
    // The ring must be ready by now, as each record read goes through IPLog_Record. A missing file
    // just leaves the log empty.
    ReadLogFile(path);
}

bool IPLog_Enabled() { return capacity > 0; }

void IPLog_PrintUnavailable() { Con_Printf("%s", kUnavailable); }

void IPLog_Record(int32_t address, const char* name)
{
    if (!capacity || !name)
        return;
    // Zero-filled so that whole-field copies and saved records carry no stray bytes after the
    // name.
    char clean[IPLOG_NAME_SIZE] = {};
    size_t length = strnlen(name, IPLOG_NAME_SIZE - 1);
    memcpy(clean, name, length);
    // Names that differ only in trailing spaces count as one, and a name of nothing but spaces is
    // dropped.
    while (length > 0 && clean[length - 1] == ' ')
        clean[--length] = 0;
    if (!length)
        return;

    // Slots holding this address, from the root down, which is also oldest name first.
    int same[IPLOG_MAX_PER_ADDRESS];
    int sameCount = 0;
    int parent = -1;
    int32_t* link = &root;
    for (int at = root; at != -1; at = *link) {
        IpLogNode& n = ring[at];
        int side;
        if (n.address == address) {
            if (!strcmp(n.name, clean))
                return;
            if (sameCount < IPLOG_MAX_PER_ADDRESS)
                same[sameCount++] = at;
            // This keeps all names of one address on a single downward path, so one walk finds
            // them.
            side = 0;  // equal addresses always go left
        } else {
            side = address > n.address;
        }
        parent = at;
        link = &n.children[side];
    }

    if (sameCount == IPLOG_MAX_PER_ADDRESS) {
        // Full for this address: the name nearest the root goes, the new one comes last.
        for (int i = 0; i + 1 < sameCount; i++)
            memcpy(ring[same[i]].name, ring[same[i + 1]].name, IPLOG_NAME_SIZE);
        // With a limit of three, A, B, C plus D becomes B, C, D. No slot is used up and the tree
        // keeps its shape.
        memcpy(ring[same[sameCount - 1]].name, clean, IPLOG_NAME_SIZE);
        return;
    }

    IpLogNode& n = ring[nextIndex];
    n.address = address;
    memcpy(n.name, clean, IPLOG_NAME_SIZE);
    n.parent = parent;
    n.children[0] = n.children[1] = -1;
    *link = nextIndex;

    // With 4 slots, the fourth name fills slot 3, the index returns to 0 and slot 0 is unlinked.
    // The fifth name goes there and slot 1 is unlinked.
    if (++nextIndex == capacity) {
        nextIndex = 0;
        wrapped = true;
    }
    // The oldest node leaves the tree now, ready for the next name.
    if (wrapped)
        Unlink(nextIndex);
}

bool IPLog_ParseAddress(const char* text, int32_t* address)
{
    if (!text)
        return false;
    const char* p = text;
    int32_t value = 0;
    for (int octet = 0; octet < 3; octet++) {
        if (octet > 0 && *p++ != '.')
            return false;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
            p++;
        if (*p == '+')
            p++;
        if (*p < '0' || *p > '9')
            return false;
        int n = 0;
        // The range is checked at each digit, so a long number is refused before n can overflow.
        for (; *p >= '0' && *p <= '9'; p++) {
            n = n * 10 + (*p - '0');
            if (n > 255)
                return false;
        }
        value = value << 8 | n;
    }
    if (address)
        *address = value;
    return true;
}

bool IPLog_RecordAddressText(const char* addressText, const char* name)
{
    int32_t address;
    if (!IPLog_ParseAddress(addressText, &address))
        return false;
    IPLog_Record(address, name);
    return true;
}

void IPLog_PrintMatches(int32_t address)
{
    int count = 0;
    for (int at = root; at != -1;) {
        const IpLogNode& n = ring[at];
        if (n.address == address) {
            Con_Printf("%s\n", n.name);
            count++;
        }
        // Equal goes left, as in IPLog_Record, so the walk meets each name of the address, oldest
        // first.
        at = n.children[n.address < address];
    }
    Con_Printf("%d %s found\n", count, count == 1 ? "entry" : "entries");
}

void IPLog_Save()
{
    if (!capacity)
        return;
    char path[MAX_OSPATH];
    if (!LogPath(path, sizeof path, "iplog.dat"))
        return;
    // Spans the read and the rewrite: were it released between them, names another process saved
    // then would be overwritten.
    LogLock lock;
    // Names that other processes saved meanwhile join ours before the file is rewritten.
    ReadLogFile(path);

    FILE* f = fopen(path, "wb");
    if (!f) {
        Con_Printf("Could not write iplog.dat\n");
        return;
    }
    bool ok = true;
    auto writeRange = [&](int from, int to) {
        unsigned char record[IPLOG_RECORD_SIZE];
        for (int i = from; i < to && ok; i++) {
            PutRecord(record, ring[i]);
            ok = fwrite(record, sizeof record, 1, f) == 1;
        }
    };
    // Oldest first. After a wrap the node at the next index is out of the tree.
    if (wrapped)
        writeRange(nextIndex + 1, capacity);
    // With 8 slots and nextIndex 3, slots 4 to 7 go first, then 0 to 2. Reading the file back in
    // this order preserves relative age, so the oldest names are still dropped first.
    writeRange(0, nextIndex);
    if (fclose(f) != 0 || !ok)
        Con_Printf("Could not write iplog.dat\n");
}

bool IPLog_MergeFile(const char* path) { return ReadLogFile(path); }

void IPLog_Dump_f()
{
    if (!capacity) {
        IPLog_PrintUnavailable();
        return;
    }
    char path[MAX_OSPATH];
    FILE* f = LogPath(path, sizeof path, "iplog.txt") ? fopen(path, "w") : nullptr;
    if (!f) {
        Con_Printf("Couldn't write iplog.txt.\n");
        return;
    }
    // In order, with a stack of our own: a degenerate tree is as deep as the ring.
    std::vector<int> stack;
    bool ok = true;
    // Names of one address come out newest first here, since later ones hang to the left.
    for (int at = root; ok && (at != -1 || !stack.empty());) {
        if (at != -1) {
            stack.push_back(at);
            at = ring[at].children[0];
            continue;
        }
        at = stack.back();
        stack.pop_back();
        const IpLogNode& n = ring[at];
        char address[24];
        snprintf(address, sizeof address, "%d.%d.%d.xxx", (n.address >> 16) & 255, (n.address >> 8) & 255,
                 n.address & 255);
        char name[IPLOG_NAME_SIZE];
        size_t i = 0;
        for (; i < IPLOG_NAME_SIZE - 1 && n.name[i]; i++) {
            // The table must have been built, or names print empty. Codes 10 and 138 both map to a
            // newline; the space below keeps each entry on one line.
            unsigned char c = host_plainCharTable[(unsigned char)n.name[i]];
            name[i] = (char)(c == '\n' || c == '\r' ? ' ' : c);
        }
        name[i] = 0;
        ok = fprintf(f, "%-16s  %s\n", address, name) > 0;
        at = n.children[1];
    }
    if (fclose(f) != 0 || !ok) {
        Con_Printf("Couldn't write iplog.txt.\n");
        return;
    }
    Con_Printf("Wrote iplog.txt\n");
}

void IPLog_Merge_f()
{
    if (!capacity) {
        IPLog_PrintUnavailable();
        return;
    }
    if (Cmd_Argc() < 2) {
        Con_Printf("Usage: ipmerge <filename>\n");
        return;
    }
    const char* path = Cmd_Argv(1);
    if (IPLog_MergeFile(path))
        Con_Printf("Merged %s\n", path);
    else
        Con_Printf("Could not open %s\n", path);
}

int IPLog_Capacity() { return capacity; }
// Null while logging is off.
const IpLogNode* IPLog_Nodes() { return ring; }
int IPLog_Root() { return root; }
int IPLog_NextIndex() { return nextIndex; }
bool IPLog_Wrapped() { return wrapped; }
