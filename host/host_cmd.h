// Host commands: what the console and connected clients tell the host to do, and the
// host's text and command messages to the current client slot.
#pragma once

// svc_print with the text on host_client's reliable message (1024 bytes of text).
void Host_PrintToClient(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same to every active, spawned slot.
void Host_PrintToAllClients(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// svc_stufftext with the text on host_client's reliable message.
void Host_SendCommandToClient(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// `mapname`, which the command module cannot reach: registered by Host_InitCommands.
void Host_MapName_f();

// ---- random messages (say_rand0 .. say_rand9) ----
inline constexpr int HOST_RANDOM_FILES = 10;
inline constexpr int HOST_RANDOM_LINES = 64;
inline constexpr int HOST_RANDOM_LINE_SIZE = 64;  // 63 characters and the terminator

// Reads the lines of file n (0..9) from path; the number kept, -1 when it does not open.
int Host_LoadRandomMessages(int n, const char* path);
int Host_RandomMessageCount(int n);
const char* Host_RandomMessage(int n, int line);

// ---- identify ----
// A character as `identify` compares it: digits read as the letters they resemble, case
// and the font's brackets folded, everything else a dot.
char Host_IdentifyFold(int c);
// Whether name contains pattern once both are folded.
bool Host_IdentifyMatch(const char* name, const char* pattern);
