// The IP log: which player names were seen from which /24 network. A search tree of
// fixed nodes taken from a ring (the oldest is reused when it is full), kept in
// "<base>/zu1/iplog.dat" and merged under "lock.dat" with other processes' names.
#pragma once
#include <cstdint>

constexpr int IPLOG_NAME_SIZE = 16;        // 15 characters and the terminator
constexpr int IPLOG_RECORD_SIZE = 20;      // little-endian address, then the name
constexpr int IPLOG_DEFAULT_NODES = 65536;
constexpr int IPLOG_MAX_PER_ADDRESS = 64;  // names kept for one address
// -iplogsize is in KB of 32-byte nodes; larger asks are held to this many nodes.
constexpr int IPLOG_MAX_NODES = 1 << 24;

// Links are ring indices, -1 for none; the node stays 32 bytes, as the size switch counts.
struct IpLogNode {
    int32_t address;  // (octet1 << 16) | (octet2 << 8) | octet3
    char name[IPLOG_NAME_SIZE];
    int32_t parent;
    int32_t children[2];  // [0] addresses <= this one, [1] greater
};
static_assert(sizeof(IpLogNode) == 32);

// From Host_Init: off with -noiplog, else sized by -iplogsize <KB> (0 or absent: 65,536
// nodes), then reads the file under the lock.
void IPLog_Init();
// IPLog_Init's work for a given capacity in nodes (0 = logging off); tests start here.
void IPLog_Open(int capacity);
// From Host_Shutdown: re-reads and merges the file under the lock, then rewrites it.
void IPLog_Save();

bool IPLog_Enabled();
// What ipdump, ipmerge and identify print while logging is off.
void IPLog_PrintUnavailable();

// Adds a name for an address. The server calls this when a player connects or renames,
// the client when a status answer tells a player's address.
void IPLog_Record(int32_t address, const char* name);
// The address of "%d.%d.%d" text (a connection address such as "10.0.2.15:26000" or a
// status line); false when it does not read so (e.g. "LOCAL") or an octet is not 0..255.
bool IPLog_ParseAddress(const char* text, int32_t* address);
// IPLog_Record for an address given as text; false (and nothing recorded) when it does not parse.
bool IPLog_RecordAddressText(const char* addressText, const char* name);

// Prints the names of an address and the count line (identify).
void IPLog_PrintMatches(int32_t address);

// Records every record of a log file; false when it does not open.
bool IPLog_MergeFile(const char* path);

// Command handlers (registered with the host commands).
void IPLog_Dump_f();   // ipdump: "<base>/zu1/iplog.txt"
void IPLog_Merge_f();  // ipmerge <file>

// ---- inspection, for tests ----
int IPLog_Capacity();
const IpLogNode* IPLog_Nodes();  // the ring
int IPLog_Root();                // -1 when empty
int IPLog_NextIndex();
bool IPLog_Wrapped();
