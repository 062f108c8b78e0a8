/*
 * Buffers console text, cuts it into lines and runs each line as a registered command, an alias or
 * a variable. Text added at the back waits its turn, while text inserted at the front by aliases,
 * scripts and stuffcmds runs next, and a stack of frames tracks how much of it is pending so that
 * runaway nesting can be stopped. Cbuf_Execute copies out one line at a time for
 * Cmd_ExecuteString, which fills the token list that handlers read through Cmd_Argc, Cmd_Argv and
 * Cmd_Args. Cbuf_Init must come before any text is queued, and commands must be registered before
 * host_initialized is set.
 */
#include "core/cmd.h"

#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"
#include "core/sys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Set before each dispatch, so a handler can tell a remote client's line from local text.
CommandSource cmd_source = src_command;
ConsoleCommand* cmd_functions;
CommandAlias* cmd_alias;
CmdHooks cmd_hooks;

namespace {

// Text is stored without its NUL, so scans are bounded by curSize.
SizeBuffer cmd_text;
// Raised by the wait command; Cbuf_Execute clears it after that line and leaves the rest for its
// next call.
bool cmd_wait;

// The text that aliases, execs and stuffcmds insert during a run, innermost (front of the
// buffer) last: how many of its bytes are still pending, and what inserted it. A frame
// whose last line is running stays until the next line is taken, so that what that line
// inserts counts one level deeper (an alias whose last word is itself nests without end).
enum class Inserted { Text, Alias, Exec };
struct TextFrame {
    int remaining;
    Inserted kind;
    // Compared only for Exec frames, to notice a script that is already running.
    char name[128];
};
// Outermost first: the entry at frameCount - 1 covers the bytes at the very front of the buffer.
TextFrame frames[CMD_MAX_NESTING];
int frameCount;
int runDepth;      // Cbuf_Execute may run again from inside one of its commands
int linesThisRun;  // lines of the outermost run

// The bytes at the front of the buffer that belong to frames.
int FramedBytes()
{
    int64_t total = 0;
    for (int i = 0; i < frameCount; i++)
        total += frames[i].remaining;
    return int(std::min<int64_t>(total, cmd_text.curSize));
}

// The ranges overlap, hence memmove. The caller must not ask for more than curSize.
void DropFront(int bytes)
{
    cmd_text.curSize -= bytes;
    memmove(cmd_text.data, cmd_text.data + bytes, static_cast<size_t>(cmd_text.curSize));
}

// Takes `bytes` (a line and its terminator) off the frames, innermost first.
void ConsumeFramed(int bytes)
{
    // An alias "a" with the text "a\n" leaves its frame at 0 when its line is taken; running that
    // line pushes a new frame on top, so the depth grows by one each round until the bound is hit.
    while (frameCount && frames[frameCount - 1].remaining == 0)
        frameCount--;
    // A line can span frames when inserted text lacks a final newline: with 3 bytes left on top
    // and a line of 5, the top frame is popped and 2 bytes come off the one below. Once the frames
    // run out, the rest is plain buffer text.
    while (bytes > 0 && frameCount) {
        TextFrame& f = frames[frameCount - 1];
        int d = std::min(f.remaining, bytes);
        f.remaining -= d;
        bytes -= d;
        if (f.remaining == 0 && bytes > 0)
            frameCount--;
    }
}

// Inserts text in front of the pending text. What would not fit beside it is refused up
// front: putting the pending bytes back would otherwise overflow a buffer that may not.
void RawInsert(const char* text)
{
    int64_t l = static_cast<int64_t>(strlen(text));
    // With a maxSize of 8192 and 8000 bytes pending, 191 new bytes go in and 192 are refused.
    if (cmd_text.curSize + l >= cmd_text.maxSize) {
        Con_Printf("Cbuf_AddText: overflow\n");
        return;
    }
    int pending = cmd_text.curSize;
    char* saved = nullptr;
    // The pending bytes are set aside, the buffer is emptied and refilled with the new text, and
    // the old bytes follow it, so the new text runs first.
    if (pending) {
        saved = static_cast<char*>(Z_Malloc(pending));
        memcpy(saved, cmd_text.data, static_cast<size_t>(pending));
        SZ_Clear(&cmd_text);
    }
    Cbuf_AddText(text);
    if (saved) {
        SZ_Write(&cmd_text, saved, pending);
        Z_Free(saved);
    }
}

// Inserts text; during a run it becomes a frame one level deeper. At the nesting bound
// the text of every frame is dropped instead: what runs away is the whole chain.
void InsertFramed(const char* text, Inserted kind, const char* name)
{
    // Frames exist only during a run, so the bound matters only then. Plain text queued behind the
    // frames is kept and still runs.
    if (runDepth && frameCount == CMD_MAX_NESTING) {
        Con_Printf("Command text nested more than %d deep (\"%s\"): stopped\n", CMD_MAX_NESTING, name);
        DropFront(FramedBytes());
        frameCount = 0;
        return;
    }
    // The growth is measured because RawInsert may refuse the text; added is then 0 and no frame
    // is pushed.
    int before = cmd_text.curSize;
    RawInsert(text);
    int added = cmd_text.curSize - before;
    if (!runDepth || added <= 0)
        return;
    TextFrame& f = frames[frameCount++];
    f.remaining = added;
    f.kind = kind;
    COM_CopyBounded(f.name, name, sizeof f.name);
}

// A script whose last line is the one now running still has its frame and counts as running. Names
// differing only in case count as the same script.
bool ExecRunning(const char* name)
{
    for (int i = 0; i < frameCount; i++)
        if (frames[i].kind == Inserted::Exec && !COM_CompareNoCase(frames[i].name, name))
            return true;
    return false;
}

// Counts nested Cbuf_Execute calls. Only the outermost resets the frames and the line budget, so a
// nested run shares both with the run around it.
struct RunScope {
    RunScope()
    {
        if (runDepth++ == 0) {
            frameCount = 0;  // what is pending now is the run's own text
            linesThisRun = 0;
        }
    }
    ~RunScope() { runDepth--; }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
};

// Zone copies of the last line's tokens, freed by the next Cmd_TokenizeString. A handler must copy
// what it still needs before it runs another command.
int cmd_argc;
char* cmd_argv[MAX_ARGS];
// Points into the tokenized text itself and lasts only as long as that text does; null when
// nothing follows the command name.
const char* cmd_args;

}  // namespace

// ---- command buffer ----

void Cbuf_Init()
{
    SZ_Alloc(&cmd_text, CMD_BUFFER_SIZE);
}

// Text that does not fit is refused whole, so no half command is queued. The caller supplies the
// newline; without it the next text added continues the same line.
void Cbuf_AddText(const char* text)
{
    int64_t l = static_cast<int64_t>(strlen(text));
    if (cmd_text.curSize + l >= cmd_text.maxSize) {
        Con_Printf("Cbuf_AddText: overflow\n");
        return;
    }
    SZ_Write(&cmd_text, text, static_cast<int>(l));
}

// Puts text ahead of everything pending. Called from a running command, it counts toward the
// nesting bound just as an alias does.
void Cbuf_InsertText(const char* text)
{
    InsertFramed(text, Inserted::Text, "inserted text");
}

// Runs lines until the buffer is empty, a wait stops it or the line budget is spent. Each line
// leaves the buffer before it runs, because its command may insert text at the front or call this
// function again.
void Cbuf_Execute()
{
    RunScope scope;
    while (cmd_text.curSize) {
        // Catches loops that never nest deeper, such as a command that keeps appending text with
        // Cbuf_AddText.
        if (++linesThisRun > CMD_MAX_LINES_PER_RUN) {
            Con_Printf("Command buffer ran more than %d lines in one frame: the rest is dropped\n",
                       CMD_MAX_LINES_PER_RUN);
            SZ_Clear(&cmd_text);
            frameCount = 0;
            break;
        }
        char* text = reinterpret_cast<char*>(cmd_text.data);
        // A line for the server goes whole, semicolons included.
        bool whole = cmd_text.curSize >= 4 && !memcmp(text, "cmd ", 4);
        // An odd count means the scan is inside quotes, where ';' is plain text: alias x "a;b";x
        // splits only after the closing quote. A newline ends the line even inside quotes, so an
        // unclosed quote cannot swallow the next line.
        int quotes = 0;
        int i;
        for (i = 0; i < cmd_text.curSize; i++) {
            if (text[i] == '"')
                quotes++;
            if (!(quotes & 1) && text[i] == ';' && !whole)
                break;
            if (text[i] == '\n')
                break;
        }

        // On the stack: a command may run the buffer again from inside this loop.
        char line[CMD_LINE_SIZE];
        int len = i;
        if (len > CMD_LINE_SIZE - 1) {
            Con_Printf("Cbuf_Execute: line too long, cut to %d characters\n", CMD_LINE_SIZE - 1);
            len = CMD_LINE_SIZE - 1;
        }
        memcpy(line, text, static_cast<size_t>(len));
        line[len] = 0;

        // One more than i for the terminator, unless the text ended without one. It is based on i
        // and not len, so the tail of a cut line is discarded instead of running as the next line.
        int taken = i == cmd_text.curSize ? i : i + 1;
        // Frames and buffer shrink together before the line runs, because at the nesting bound
        // InsertFramed drops FramedBytes() from the front and that count must match the buffer.
        ConsumeFramed(taken);
        DropFront(taken);

        Cmd_ExecuteString(line, src_command);

        // A nested run clears the flag itself, so its wait does not stop the run around it.
        if (cmd_wait) {
            cmd_wait = false;
            break;
        }
    }
}

// ---- tokenizer ----

int Cmd_Argc()
{
    return cmd_argc;
}

// Any index out of range gives an empty string, so handlers may read optional arguments without
// checking the count.
const char* Cmd_Argv(int index)
{
    if (index < 0 || index >= cmd_argc)
        return "";
    return cmd_argv[index];
}

const char* Cmd_Args()
{
    return cmd_args;
}

// Tokens past MAX_ARGS are parsed but not stored, while cmd_args still covers the whole rest of
// the line. The text must stay in place as long as cmd_args is used.
void Cmd_TokenizeString(const char* text)
{
    for (int i = 0; i < cmd_argc; i++)
        Z_Free(cmd_argv[i]);
    cmd_argc = 0;
    cmd_args = nullptr;

    for (;;) {
        // A newline is not skipped as a blank, since it ends the command.
        while (*text && static_cast<signed char>(*text) <= ' ' && *text != '\n')
            text++;
        if (*text == '\n' || !*text)
            return;
        // Noted before the second token is parsed, so the rest of the line keeps its quotes and
        // spacing.
        if (cmd_argc == 1)
            cmd_args = text;
        text = COM_Parse(text);
        if (!text)
            return;
        if (cmd_argc < MAX_ARGS)
            cmd_argv[cmd_argc++] = COM_CopyString(com_token);
    }
}

// ---- commands ----

void Cmd_AddCommand(const char* name, CommandHandler handler)
{
    if (host_initialized)
        Sys_FatalError("Cmd_AddCommand after host_initialized");
    // Commands are looked up before variables, so a command of the same name would hide the
    // variable.
    if (Cvar_VariableString(name)[0]) {
        Con_Printf("Cmd_AddCommand: %s already defined as a var\n", name);
        return;
    }
    if (Cmd_Exists(name)) {
        Con_Printf("Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    auto* cmd = static_cast<ConsoleCommand*>(Hunk_AllocUnnamed(sizeof(ConsoleCommand)));
    // The pointer is kept, not copied, so the name must outlive the command, as a string literal
    // does.
    cmd->name = name;
    cmd->function = handler;
    // Walking the links instead of the nodes lets a new first entry go in like any other.
    ConsoleCommand** at = &cmd_functions;
    while (*at && strcmp((*at)->name, name) < 0)
        at = &(*at)->next;
    cmd->next = *at;
    *at = cmd;
}

// Case matters here, unlike in the lookup of Cmd_ExecuteString, and aliases are not considered.
int Cmd_Exists(const char* name)
{
    for (ConsoleCommand* cmd = cmd_functions; cmd; cmd = cmd->next)
        if (!strcmp(name, cmd->name))
            return 1;
    return 0;
}

// Names may come in any order. Offered "alias", "echo" and "exec", the partial text "ec" ends with
// best "echo", while "z" finds no best and the result falls back to "alias".
void NameCompletion::Consider(const char* name)
{
    if (!smallest || strcmp(name, smallest) < 0)
        smallest = name;
    if (strcmp(name, partial) >= 0 && (!best || strcmp(name, best) < 0))
        best = name;
}

// The alias list is unsorted, so both lists are searched in full. The result need not begin with
// the partial text, and is null when there are no names at all.
const char* Cmd_CompleteCommand(const char* partial)
{
    NameCompletion completion{partial};
    for (ConsoleCommand* cmd = cmd_functions; cmd; cmd = cmd->next)
        completion.Consider(cmd->name);
    for (CommandAlias* a = cmd_alias; a; a = a->next)
        completion.Consider(a->name);
    return completion.Result();
}

// Runs one line, trying commands, then aliases, then variables; names match in any case. The text
// must stay intact while the handler runs, since Cmd_Args points into it. A blank or comment-only
// line does nothing.
void Cmd_ExecuteString(const char* text, CommandSource source)
{
    cmd_source = source;
    Cmd_TokenizeString(text);
    if (!cmd_argc)
        return;

    for (ConsoleCommand* cmd = cmd_functions; cmd; cmd = cmd->next) {
        if (!COM_CompareNoCase(cmd_argv[0], cmd->name)) {
            // A command with a null handler is still recognized, so nothing further is tried.
            if (cmd->function)
                cmd->function();
            return;
        }
    }

    // A remote player may run registered commands only: an alias would run its text with
    // the local console's rights, and a variable would be set on the server.
    if (source == src_client) {
        Con_DevPrintf("Refused client command \"%s\": not a registered command\n", cmd_argv[0]);
        return;
    }

    for (CommandAlias* a = cmd_alias; a; a = a->next) {
        if (!COM_CompareNoCase(cmd_argv[0], a->name)) {
            // The alias text is only queued here and runs when the buffer takes its next line. Its
            // final newline keeps it from merging with the pending text.
            InsertFramed(a->value, Inserted::Alias, a->name);
            return;
        }
    }

    if (!Cvar_Command())
        Con_Printf("Unknown command \"%s\"\n", Cmd_Argv(0));
}

void Cmd_ClearState()
{
    cmd_functions = nullptr;
    cmd_alias = nullptr;
    cmd_argc = 0;
    cmd_args = nullptr;
    // The storage is forgotten too, so Cbuf_Init must run again before text is added.
    cmd_text = SizeBuffer{};
    cmd_wait = false;
    frameCount = 0;
    runDepth = 0;
    cmd_source = src_command;
}

// ---- say macros ----

namespace {

// Builds the expanded text of a say line, never past 127 characters.
struct SayText {
    char buf[128];
    // The text has no NUL while it is being built; ExpandSayMacros adds it at this position.
    int len = 0;

    void Add(const char* s)
    {
        while (*s && len < static_cast<int>(sizeof buf) - 1)
            buf[len++] = *s++;
    }
    void AddChar(char c)
    {
        if (len < static_cast<int>(sizeof buf) - 1)
            buf[len++] = c;
    }
    void AddInt(int v)
    {
        // Room for the longest int, -2147483648, which is 11 characters and the NUL.
        char n[16];
        snprintf(n, sizeof n, "%d", v);
        Add(n);
    }
};

void AddJoined(std::string& list, const char* name)
{
    if (!list.empty())
        list += ',';
    list += name;
}

// A dead player reports nothing. With bits 0x400000 and 0x80000 set, the values of ks_quad and
// ks_ring are joined by a comma.
void AddPowerups(SayText& out, const CmdClientState& cl)
{
    if (cl.health <= 0)
        return;
    std::string list;
    if (cl.items & 0x400000)
        AddJoined(list, Cvar_VariableString("ks_quad"));
    if (cl.items & 0x100000)
        AddJoined(list, Cvar_VariableString("ks_pent"));
    if (cl.items & 0x80000)
        AddJoined(list, Cvar_VariableString("ks_ring"));
    out.Add(list.c_str());
}

void AddRocketNeeds(SayText& out, const CmdClientState& cl)
{
    if (cl.health > 0 && (cl.items & 0x20))
        out.Add(Cvar_VariableString(cl.rockets < 5 ? "ks_needrox" : "ks_haverl"));
    else
        out.Add(Cvar_VariableString("ks_needrl"));
}

void AddWeapons(SayText& out, const CmdClientState& cl)
{
    std::string list;
    if (cl.health > 0) {
        // One ':'-separated name per item bit 2, 4, 8, 16, 32, 64.
        const char* names = Cvar_VariableString("ks_weapons");
        // Names and bits advance together, and an empty entry keeps its place: "a::c" gives a to
        // bit 2, an empty name to bit 4 and c to bit 8. A shorter list ends the loop early.
        for (int bit = 2; bit <= 64 && *names; bit <<= 1) {
            const char* end = strchr(names, ':');
            size_t n = end ? static_cast<size_t>(end - names) : strlen(names);
            if (cl.items & bit)
                AddJoined(list, std::string(names, n).c_str());
            names += n;
            if (*names == ':')
                names++;
        }
    }
    // A dead player arrives here with an empty list and so reports ks_noweapons too.
    out.Add(list.empty() ? Cvar_VariableString("ks_noweapons") : list.c_str());
}

void AddMatchTime(SayText& out, const CmdClientState& cl)
{
    int minutes, seconds;
    // The minutes and seconds were the time left at matchClockTime: 5:00 received at 100 and read
    // at 130.5 gives ceil(269.5) = 270, shown as 4:30. A stopped clock is read at its pause start,
    // which freezes it. Otherwise the client's own time is shown, counting up.
    if ((cl.matchMinutes || cl.matchSeconds) && cl.matchSeconds < 128) {
        double now = cl.matchPauseStart ? cl.matchPauseStart : cl.clientTime;
        int left = COM_FloatToInt(std::ceil(cl.matchMinutes * 60.0 + cl.matchSeconds - (now - cl.matchClockTime)));
        minutes = left / 60;
        seconds = left % 60;
    } else {
        int t = COM_FloatToInt(cl.clientTime);
        minutes = (t / 60) % 512;
        seconds = t % 60;
    }
    char text[32];
    snprintf(text, sizeof text, "%d:%02d", minutes, seconds);
    out.Add(text);
}

// A missing hook and a null answer both become an empty string, so the macro just vanishes from
// the text.
const char* CallText(const char* (*hook)())
{
    const char* s = hook ? hook() : nullptr;
    return s ? s : "";
}

void ExpandSayMacros(const char* in, SayText& out)
{
    // Without the hook all values stay 0, so the player counts as dead.
    CmdClientState cl{};
    if (cmd_hooks.clientState)
        cmd_hooks.clientState(&cl);

    // The limit is tested between macros, not inside one: at 99 characters a macro may still add
    // up to 28 before the buffer bound cuts it.
    while (*in && out.len < 100) {
        if (in[0] != '%' || !in[1]) {
            out.AddChar(*in++);
            continue;
        }
        switch (in[1]) {
        case '%': out.AddChar('%'); break;
        case 'a': out.AddInt(cl.armor); break;
        case 'c': out.AddInt(cl.cells); break;
        case 'd': out.Add(CallText(cmd_hooks.deathLocation)); break;
        case 'h': out.AddInt(cl.health); break;
        case 'l': out.Add(CallText(cmd_hooks.location)); break;
        case 'p': AddPowerups(out, cl); break;
        case 'r': AddRocketNeeds(out, cl); break;
        case 't': AddMatchTime(out, cl); break;
        case 'w': AddWeapons(out, cl); break;
        case 'x': out.AddInt(cl.rockets); break;
        default:
            out.AddChar(in[0]);
            out.AddChar(in[1]);
            break;
        }
        in += 2;
    }
    out.buf[out.len] = 0;
}

}  // namespace

// Sends the current tokens' line to the server, whichever command they belong to. The word cmd
// itself is dropped, so "cmd kick bob" sends "kick bob", while other commands keep their name.
void Cmd_ForwardToServer()
{
    SizeBuffer* msg = cmd_hooks.serverMessage ? cmd_hooks.serverMessage() : nullptr;
    if (!msg) {
        Con_Printf("Can't \"%s\", not connected\n", Cmd_Argv(0));
        return;
    }
    if (cmd_hooks.demoPlayback && cmd_hooks.demoPlayback())
        return;

    // Written only after both early returns, so no type byte goes out without its string.
    Msg_WriteByte(msg, clc_stringcmd);
    const char* name = Cmd_Argv(0);
    if ((!COM_CompareNoCase(name, "say") || !COM_CompareNoCase(name, "say_team")) && Cmd_Argc() >= 2) {
        SZ_Print(msg, name);
        SZ_Print(msg, " ");
        SayText text;
        ExpandSayMacros(Cmd_Args(), text);
        SZ_Print(msg, text.buf);
        return;
    }
    if (COM_CompareNoCase(name, "cmd")) {
        SZ_Print(msg, name);
        SZ_Print(msg, " ");
    }
    if (Cmd_Argc() > 1)
        SZ_Print(msg, Cmd_Args());
    else
        SZ_Print(msg, "\n");
}

// ---- built-in commands ----

namespace {

// Turns "+map e1 -nosound +skill 2" into the two lines "map e1 " and "skill 2"; options starting
// with '-' are left out.
void Cmd_StuffCmds_f()
{
    if (Cmd_Argc() != 1) {
        Con_Printf("stuffcmds : execute command line parameters\n");
        return;
    }
    // These go to the back of the buffer while the command line's text goes to the front, so the
    // command line runs first.
    if (!isDedicated)
        Cmd_QueueDefaultAliases();

    std::string joined;
    for (int i = 1; i < com_argc; i++) {
        if (!com_argv[i])
            continue;
        joined += com_argv[i];
        if (i != com_argc - 1)
            joined += ' ';
    }

    // Every run from after a '+' to before the next '+' or '-' becomes one line.
    std::string build;
    for (size_t i = 0; i < joined.size(); i++) {
        if (joined[i] != '+')
            continue;
        size_t j = joined.find_first_of("+-", i + 1);
        if (j == std::string::npos)
            j = joined.size();
        build.append(joined, i + 1, j - (i + 1));
        build += '\n';
        // Steps back so that the loop lands on the delimiter, since a '+' there starts the next
        // line.
        i = j - 1;
    }
    if (!build.empty())
        InsertFramed(build.c_str(), Inserted::Text, "stuffcmds");
}

// Inserts a script's text so that it runs before anything already pending. The file stays on the
// hunk only until InsertFramed has copied it, then the low mark releases it.
void Cmd_Exec_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("exec <filename> : execute a script file\n");
        return;
    }
    char name[128];
    COM_CopyBounded(name, Cmd_Argv(1), sizeof name);

    int mark = Hunk_GetLowMark();
    auto* f = reinterpret_cast<const char*>(COM_LoadHunkFile(name));
    // The name is tried as given first: "autoexec" then becomes "autoexec.cfg", but a name that
    // already has an extension is not tried again.
    if (!f && !strchr(COM_SkipPath(name), '.')) {
        COM_DefaultExtension(name, ".cfg", sizeof name);
        f = reinterpret_cast<const char*>(COM_LoadHunkFile(name));
    }
    if (!f) {
        Con_Printf("couldn't exec %s\n", name);
        return;
    }
    // Checked once the extension is settled, so "exec a" inside a.cfg is recognized as the same
    // script.
    if (ExecRunning(name)) {
        Hunk_FreeToLowMark(mark);
        Con_Printf("exec: %s is already being executed\n", name);
        return;
    }
    Con_Printf("execing %s\n", name);
    InsertFramed(f, Inserted::Exec, name);
    Hunk_FreeToLowMark(mark);
}

void Cmd_Echo_f()
{
    for (int i = 1; i < Cmd_Argc(); i++)
        Con_Printf("%s ", Cmd_Argv(i));
    Con_Printf("\n");
}

// Case matters here but not when an alias runs, so "Foo" and "foo" can both exist and running
// either picks the newer one.
CommandAlias* FindAliasExact(const char* name)
{
    for (CommandAlias* a = cmd_alias; a; a = a->next)
        if (!strcmp(name, a->name))
            return a;
    return nullptr;
}

void Cmd_Alias_f()
{
    if (Cmd_Argc() == 1) {
        int count = 0;
        // The stored value brings its own newline.
        for (CommandAlias* a = cmd_alias; a; a = a->next, count++)
            Con_Printf("   %s: %s", a->name, a->value);
        if (count)
            Con_Printf("%i alias command(s)\n", count);
        else
            Con_Printf("no alias commands found\n");
        return;
    }

    const char* name = Cmd_Argv(1);
    if (Cmd_Argc() == 2) {
        if (CommandAlias* a = FindAliasExact(name))
            Con_Printf("   %s: %s", a->name, a->value);
        return;
    }

    if (strlen(name) >= MAX_ALIAS_NAME) {
        Con_Printf("Alias name is too long\n");
        return;
    }

    // The value is completed before any alias is touched, so one that is too long leaves an old
    // definition intact.
    char value[CMD_LINE_SIZE];
    size_t len = 0;
    for (int i = 2; i < Cmd_Argc(); i++) {
        const char* arg = Cmd_Argv(i);
        // Counts the separating blank as well. At len 1000 a 21 character argument gives 1000 + 22
        // + 2 = 1024, which still fits.
        size_t n = strlen(arg) + (i > 2 ? 1 : 0);
        // Room for the argument, the final newline and the NUL.
        if (len + n + 2 > sizeof value) {
            Con_Printf("Alias value too long\n");
            return;
        }
        if (i > 2)
            value[len++] = ' ';
        memcpy(value + len, arg, strlen(arg));
        len += strlen(arg);
    }
    value[len++] = '\n';
    value[len] = 0;

    CommandAlias* a = FindAliasExact(name);
    if (a) {
        // A redefined alias keeps its place in the list. The old text may be freed even while the
        // alias runs, because the command buffer holds a copy.
        Z_Free(a->value);
    } else {
        a = static_cast<CommandAlias*>(Z_Malloc(sizeof(CommandAlias)));
        COM_CopyBounded(a->name, name, sizeof a->name);
        a->next = cmd_alias;
        cmd_alias = a;
    }
    a->value = COM_CopyString(value);
}

// The name must match in case, and an unknown one is ignored without a message.
void Cmd_Unalias_f()
{
    if (Cmd_Argc() != 2) {
        Con_Printf("unalias <name> : delete alias\n");
        return;
    }
    for (CommandAlias** at = &cmd_alias; *at; at = &(*at)->next) {
        CommandAlias* a = *at;
        if (!strcmp(Cmd_Argv(1), a->name)) {
            *at = a->next;
            Z_Free(a->value);
            Z_Free(a);
            return;
        }
    }
}

void Cmd_Wait_f()
{
    cmd_wait = true;
}

void Cmd_CommandLine_f()
{
    Con_Printf("Your command line: %s\n", Cvar_VariableString("cmdline"));
}

void Cmd_List_f()
{
    const char* prefix = Cmd_Argc() > 1 ? Cmd_Argv(1) : nullptr;
    size_t plen = prefix ? strlen(prefix) : 0;
    int count = 0;
    Con_Printf("\n");
    for (ConsoleCommand* cmd = cmd_functions; cmd; cmd = cmd->next) {
        if (prefix && strncmp(cmd->name, prefix, plen))
            continue;
        Con_Printf("%s\n", cmd->name);
        count++;
    }
    Con_Printf("\n%i command(s)", count);
    if (prefix)
        Con_Printf(" beginning with \"%s\"", prefix);
    Con_Printf("\n\n");
}

}  // namespace

// The aliases are appended, so they are defined when the buffer next reaches them, and they
// replace earlier aliases of the same names.
void Cmd_QueueDefaultAliases()
{
    if (COM_CheckParm("-noinjectaliases")) {
        Con_Printf("Automatic aliases disabled\n");
        return;
    }
    // The semicolons are inside quotes, so this is one alias command now and splits into steps
    // only when the alias runs.
    Cbuf_AddText("alias +quickgrenade \"-attack;wait;impulse 6;wait;+attack\"\n");
    Cbuf_AddText("alias -quickgrenade \"-attack;wait;bestweapon 7 8 5 3 4 2 1\"\n");
    Cbuf_AddText("alias +quickrocket \"-attack;wait;impulse 7;wait;+attack\"\n");
    Cbuf_AddText("alias -quickrocket \"-attack;wait;bestweapon 8 5 3 4 2 7 1\"\n");
    Cbuf_AddText("alias +quickshaft \"-attack;wait;impulse 8;wait;+attack\"\n");
    Cbuf_AddText("alias -quickshaft \"-attack;wait;bestweapon 7 5 8 3 4 2 1\"\n");
    Cbuf_AddText("alias +quickshot \"-attack;wait;impulse 2;wait;+attack\"\n");
    Cbuf_AddText("alias -quickshot \"-attack;wait;bestweapon 7 8 5 3 4 2 1\"\n");
    Cbuf_AddText("alias bestsafe \"bestweapon 8 5 3 4 2 1\"\n");
    // The macros are stored as they stand and expanded only when the say_team line is forwarded.
    Cbuf_AddText("alias teamloc \"say_team I am at %l with %h health/%a armor\"\n");
    if (COM_CheckParm("-nosoundkeys")) {
        Con_Printf("Automatic sound keys disabled\n");
    } else {
        Cbuf_AddText("bind \"-\" \"volumedown\"\n");
        Cbuf_AddText("bind \"=\" \"volumeup\"\n");
    }
    // Each wait ends a run of the buffer, which spreads the zoom steps over successive runs.
    Cbuf_AddText("alias +zoom \"savefov; savesensitivity; fov 70; sensitivity 4; wait; fov 58; "
                 "sensitivity 3.25; wait; fov 45; sensitivity 2.50; wait; fov 32; sensitivity 1.74; "
                 "wait; fov 20; sensitivity 14.0\"\n");
    Cbuf_AddText("alias -zoom \"fov 32; sensitivity 1.75; wait; fov 45; sensitivity 2.50; wait; "
                 "fov 58; sensitivity 3.25; wait; sensitivity 4; wait; restoresensitivity; restorefov\"\n");
    Con_Printf("Extended aliases initialized\n");
}

// Needs the hunk in place and host_initialized still unset, since Cmd_AddCommand allocates from
// the one and checks the other.
void Cmd_Init()
{
    Cmd_AddCommand("stuffcmds", Cmd_StuffCmds_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("alias", Cmd_Alias_f);
    Cmd_AddCommand("unalias", Cmd_Unalias_f);
    Cmd_AddCommand("cmd", Cmd_ForwardToServer);
    Cmd_AddCommand("wait", Cmd_Wait_f);
    Cmd_AddCommand("commandline", Cmd_CommandLine_f);
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    // mapname (host commands) and matrix (screen) are registered by their own modules.
}
