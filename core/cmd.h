// The command buffer, console commands and aliases.
#pragma once
#include <cstdint>

struct SizeBuffer;

using CommandHandler = void (*)();

enum CommandSource { src_client = 0, src_command = 1 };
extern CommandSource cmd_source;

constexpr int MAX_ARGS = 80;
constexpr int MAX_ALIAS_NAME = 32;
constexpr int CMD_LINE_SIZE = 1024;  // one line of the command buffer, and an alias value
constexpr int CMD_BUFFER_SIZE = 8192;
// Bounds of one run of the command buffer, far beyond any ordinary script: text inserted
// by an alias, an exec or stuffcmds nests at most this deep before the nested text is
// dropped, and at most this many lines run before the rest of the buffer is dropped.
constexpr int CMD_MAX_NESTING = 256;
constexpr int CMD_MAX_LINES_PER_RUN = 100000;
constexpr int clc_stringcmd = 4;

struct ConsoleCommand {
    ConsoleCommand* next;  // ascending byte order of names
    const char* name;      // the registering module's string
    CommandHandler function;
};

struct CommandAlias {
    CommandAlias* next;  // newest first
    char name[MAX_ALIAS_NAME];
    char* value;  // zone copy, ends in a newline
};

extern ConsoleCommand* cmd_functions;
extern CommandAlias* cmd_alias;

// What the say macros read from the client.
struct CmdClientState {
    int health;   // stat 0
    int armor;    // stat 4
    int rockets;  // stat 8
    int cells;    // stat 9
    int items;    // item bits
    int matchMinutes;
    int matchSeconds;
    double matchClockTime;   // client time the minutes and seconds arrived
    double matchPauseStart;  // non-zero while the match clock is stopped
    double clientTime;
};

// What the commands reach above the core; the host fills these. Null hooks do nothing.
struct CmdHooks {
    // The client's reliable message to its server, or null when not connected.
    SizeBuffer* (*serverMessage)();
    bool (*demoPlayback)();
    void (*clientState)(CmdClientState* out);
    const char* (*location)();       // name of the place the player stands
    const char* (*deathLocation)();  // name of the place the player last died
};
extern CmdHooks cmd_hooks;

void Cbuf_Init();
void Cbuf_AddText(const char* text);
void Cbuf_InsertText(const char* text);
void Cbuf_Execute();

void Cmd_Init();
void Cmd_AddCommand(const char* name, CommandHandler handler);
int Cmd_Exists(const char* name);
const char* Cmd_CompleteCommand(const char* partial);

// Completion over names offered one by one: the smallest name at or after the partial
// text (byte order), else the smallest of all.
struct NameCompletion {
    const char* partial;
    const char* best = nullptr;
    const char* smallest = nullptr;
    void Consider(const char* name);
    const char* Result() const { return best ? best : smallest; }
};
int Cmd_Argc();
const char* Cmd_Argv(int index);
const char* Cmd_Args();
void Cmd_TokenizeString(const char* text);
void Cmd_ExecuteString(const char* text, CommandSource source);
void Cmd_ForwardToServer();
void Cmd_QueueDefaultAliases();

// Forgets every command, alias, token and the pending text without freeing them: for a
// restart of the memory they live in (tests that call Memory_Init again).
void Cmd_ClearState();
