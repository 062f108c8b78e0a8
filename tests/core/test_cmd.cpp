/*
 * Drives the command buffer, tokenizer, aliases, scripts and server forwarding through their
 * public calls and checks what they run, print and send. Most tests put text into the buffer with
 * Run or Output and compare what the command "rec" stored in recorded, the captured console text,
 * or the bytes in serverBytes. The client side is a set of plain globals that reach the command
 * code through cmd_hooks, so a test changes connection, demo or player state by assigning to them.
 * SetUp rebuilds memory, buffer, commands and cvars for each test, and ExecTest adds a temporary
 * game directory on top of that. The later tests feed in text that would run without end and check
 * which text is dropped and which still runs.
 */
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"
#include "tests/support/fatal.h"

#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

ConsoleCapture capture;

using Strings = std::vector<std::string>;

// Static storage, so the 4 MiB stay off the stack. SetUp hands the same block to Memory_Init again
// for every test, so nothing allocated in one test may be used in the next.
alignas(16) unsigned char memoryBlock[4 << 20];

// What the command "rec" saw: its arguments joined by ','.
Strings recorded;
CommandSource recordedSource;

// Joins from argument 1 on, so "rec x y" stores "x,y" and a bare "rec" stores an empty string. The
// comma shows where the tokenizer split, which a space could not.
void Rec_f()
{
    std::string line;
    for (int i = 1; i < Cmd_Argc(); i++)
        line += (i > 1 ? "," : "") + std::string(Cmd_Argv(i));
    recorded.push_back(line);
    // cmd_source is copied while the command runs, so a test can check it after the call has
    // returned.
    recordedSource = cmd_source;
}

// The fake client behind the forwarding and say-macro hooks.
uint8_t serverBytes[1024];
SizeBuffer serverMessage;
bool connected;
bool playingDemo;
CmdClientState client;
const char* here;
const char* deathPlace;

// A null buffer is how this fake tells the command code that there is no connection.
SizeBuffer* FakeServerMessage() { return connected ? &serverMessage : nullptr; }
bool FakeDemoPlayback() { return playingDemo; }
void FakeClientState(CmdClientState* out) { *out = client; }
const char* FakeLocation() { return here; }
const char* FakeDeathLocation() { return deathPlace; }

// Client-registered cvars the say macros read.
ConsoleVariable clientVars[] = {
    {"ks_quad", "quad"}, {"ks_pent", "pent"}, {"ks_ring", "eyes"},
    {"ks_needrox", "I need rockets"}, {"ks_haverl", "I have RL"}, {"ks_needrl", "I need RL"},
    {"ks_weapons", "SSG:NG:SNG:GL:RL:LG"}, {"ks_noweapons", "no weapons"},
};
// Must match clientVars index for index, since SetUp pairs the two arrays by position.
const char* clientVarDefaults[] = {"quad", "pent", "eyes", "I need rockets", "I have RL",
                                   "I need RL", "SSG:NG:SNG:GL:RL:LG", "no weapons"};

class CmdTest : public ::testing::Test {
protected:
    // host_initialized has to be false before the first Cmd_AddCommand, which raises a fatal error
    // once the flag is set. Aliases, commands and variables of the previous test are cleared
    // before the memory block is set up afresh.
    void SetUp() override
    {
        Cmd_ClearState();
        Cvar_ClearState();
        host_initialized = false;
        Memory_Init(memoryBlock, sizeof memoryBlock);
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cmd_AddCommand("rec", Rec_f);
        recorded.clear();

        serverMessage = SizeBuffer{};
        serverMessage.data = serverBytes;
        serverMessage.maxSize = sizeof serverBytes;
        connected = true;
        playingDemo = false;
        // Zeroes every field, then gives the player health, because several say macros answer
        // differently for a dead player.
        client = CmdClientState{};
        client.health = 100;
        here = "red armor";
        deathPlace = "lava pit";
        // The hooks are given by position, so their order here has to follow CmdHooks.
        cmd_hooks = CmdHooks{FakeServerMessage, FakeDemoPlayback, FakeClientState, FakeLocation,
                             FakeDeathLocation};

        for (size_t i = 0; i < std::size(clientVars); i++) {
            // The array outlives each test, so a value changed by one test is put back before the
            // variable is registered again.
            clientVars[i].string = clientVarDefaults[i];
            Cvar_RegisterVariable(&clientVars[i], nullptr);
        }
    }
    // Takes the fakes out again, so tests elsewhere in the same program do not run against this
    // client.
    void TearDown() override { cmd_hooks = CmdHooks{}; }

    // Executes the buffer once, so text behind a "wait" stays pending for a later Cbuf_Execute.
    // The result is a copy, and recorded itself keeps the same lines for further checks.
    static Strings Run(const char* text)
    {
        recorded.clear();
        Cbuf_AddText(text);
        Cbuf_Execute();
        return recorded;
    }
    // Unlike Run, this leaves recorded as it was. A test that compares the whole list after Output
    // must start from an empty one, either fresh from SetUp or cleared by hand.
    static std::string Output(const char* text)
    {
        capture.Start();
        Cbuf_AddText(text);
        Cbuf_Execute();
        return capture.Stop();
    }
    // Built from the length and not as a C string, because the messages contain NUL bytes.
    // Messages pile up until a test sets curSize to 0.
    static std::string Sent() { return std::string(reinterpret_cast<char*>(serverBytes), serverMessage.curSize); }
};

TEST_F(CmdTest, BufferTextsToExecutedLines)
{
    struct Case {
        const char* text;
        Strings lines;
    };
    const Case cases[] = {
        {"rec a;rec b", {"a", "b"}},
        {"rec a\nrec b\n", {"a", "b"}},
        {"rec \"a;b\"", {"a;b"}},                      // semicolon inside quotes
        {"rec \"x\" y;rec z", {"x,y", "z"}},           // even quote count before ';'
        {"rec \"a;rec b", {"a;rec b"}},                // odd count: the rest is one line
        {"rec a;;\n\nrec b", {"a", "b"}},              // empty lines run nothing
        {"rec a // note;rec b", {"a", "b"}},           // ';' ends the comment's line
        {"REC upper", {"upper"}},                      // commands ignore case
        {"rec \"one two\" three", {"one two,three"}},
    };
    // Most rows have no newline at the end, so this also checks that the last line runs when the
    // buffer simply ends.
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.text), c.lines) << c.text;
}

TEST_F(CmdTest, CmdLinesGoToTheServerUnsplit)
{
    Run("cmd say a;b\nrec after\n");
    // Byte 4, the text after "cmd ", then a NUL. The explicit length of 9 (1 + 7 + 1) keeps the
    // NUL in the expected string.
    EXPECT_EQ(Sent(), std::string("\x04say a;b\0", 9));
    EXPECT_EQ(recorded, Strings{"after"});
    // Only pending text that begins with exactly "cmd " stays whole.
    serverMessage.curSize = 0;
    // Once "rec a" is taken off, the pending text starts with "cmd " and so stays whole up to the
    // newline: "c" is sent and not run.
    EXPECT_EQ(Run("rec a;cmd b;c\n"), Strings{"a"});
    // The literal is split because "b" is a hex digit and would otherwise become part of the \x
    // escape.
    EXPECT_EQ(Sent(), std::string("\x04" "b;c\0", 5));
    serverMessage.curSize = 0;
    // The space after ';' means the pending text does not begin with "cmd ", so this line is split
    // at the next ';' and "rec c" runs here.
    EXPECT_EQ(Run("rec a; cmd b;rec c\n"), (Strings{"a", "c"}));
    EXPECT_EQ(Sent(), std::string("\x04" "b\0", 3));
}

TEST_F(CmdTest, WaitDefersTheRestToTheNextExecute)
{
    // "wait" holds back the rest of its own line and the lines after it, so both b and c move to
    // the next execute.
    EXPECT_EQ(Run("rec a;wait;rec b\nrec c\n"), Strings{"a"});
    recorded.clear();
    Cbuf_Execute();
    EXPECT_EQ(recorded, (Strings{"b", "c"}));
}

TEST_F(CmdTest, OverflowIsRefusedWhole)
{
    Cbuf_AddText("rec kept\n");
    std::string big(9000, 'x');
    capture.Start();
    Cbuf_AddText(big.c_str());
    Cbuf_InsertText(std::string(8183, 'y').c_str());  // 8183 + 9 pending would be 8192
    // An insert that does not fit reports under the same Cbuf_AddText name, hence two equal
    // messages. Neither text is added in part, and the 9 bytes already pending still run.
    EXPECT_EQ(capture.Stop(), "Cbuf_AddText: overflow\nCbuf_AddText: overflow\n");
    Cbuf_Execute();
    EXPECT_EQ(recorded, Strings{"kept"});

    // 8,191 pending bytes fit.
    std::string fits = "rec fits;" + std::string(8191 - 10, '\n') + "\n";
    // 9 characters of "rec fits;" plus 8181 newlines plus 1 more make 8191, one below the 8192
    // that was refused above.
    ASSERT_EQ(fits.size(), 8191u);
    EXPECT_EQ(Run(fits.c_str()), Strings{"fits"});
}

TEST_F(CmdTest, InsertTextGoesInFrontOfPendingText)
{
    Cbuf_AddText("rec second\n");
    Cbuf_InsertText("rec first\n");
    Cbuf_Execute();
    EXPECT_EQ(recorded, (Strings{"first", "second"}));
}

TEST_F(CmdTest, OverLongLineIsCutWithAWarning)
{
    std::string text = "rec " + std::string(2000, 'q') + ";rec next\n";
    std::string out = Output(text.c_str());
    EXPECT_NE(out.find("cut to 1023"), std::string::npos) << out;
    ASSERT_EQ(recorded.size(), 2u);
    // The 1023 characters kept include "rec ", which leaves 1019 for the argument. The excess is
    // dropped up to the ';' and does not run as a line of its own.
    EXPECT_EQ(recorded[0], std::string(1019, 'q'));
    EXPECT_EQ(recorded[1], "next");
}

TEST_F(CmdTest, Tokenizer)
{
    std::string text = "t";
    for (int i = 1; i <= 80; i++)
        text += " " + std::to_string(i);
    Cmd_TokenizeString(text.c_str());  // 81 tokens
    // Tokens beyond the limit are dropped. With 81 tokens, index 79 is the last one stored, and an
    // index outside the list on either side gives an empty string and not null.
    EXPECT_EQ(Cmd_Argc(), MAX_ARGS);
    EXPECT_STREQ(Cmd_Argv(79), "79");
    EXPECT_STREQ(Cmd_Argv(80), "");
    EXPECT_STREQ(Cmd_Argv(-1), "");

    Cmd_TokenizeString("  first \"sec ond\"  third\nnot this");
    EXPECT_EQ(Cmd_Argc(), 3);
    EXPECT_STREQ(Cmd_Argv(1), "sec ond");
    // Cmd_Args is the raw text from the second token on, with quotes, double spaces and even the
    // part after the newline, though tokenizing stopped at that newline.
    EXPECT_STREQ(Cmd_Args(), "\"sec ond\"  third\nnot this");

    Cmd_TokenizeString("alone");
    EXPECT_EQ(Cmd_Argc(), 1);
    // Without arguments the result is null, not an empty string, so callers have to test for it.
    EXPECT_EQ(Cmd_Args(), nullptr);
    Cmd_TokenizeString("\x01\x80\xff word");  // control bytes and bytes from 128 up are blanks
    EXPECT_EQ(Cmd_Argc(), 1);
    Cmd_TokenizeString("\n word");
    // A newline ends the tokenizing even when it comes first, so "word" is not reached.
    EXPECT_EQ(Cmd_Argc(), 0);
}

TEST_F(CmdTest, RegistrationKeepsTheListSortedAndRefusesDuplicates)
{
    Cmd_AddCommand("Zed", Rec_f);
    Cmd_AddCommand("alpha", Rec_f);
    Cmd_AddCommand("_under", Rec_f);
    // The order is by byte value: "Zed" comes before "_under", and that before "alpha". The strict
    // comparison would also catch a name listed twice.
    for (ConsoleCommand* c = cmd_functions; c && c->next; c = c->next)
        EXPECT_LT(strcmp(c->name, c->next->name), 0) << c->name;

    ConsoleVariable var{"varname", "1"};
    // The variable has to be registered before the command of the same name, since the clash is
    // looked for when the command is added.
    Cvar_RegisterVariable(&var, nullptr);
    capture.Start();
    Cmd_AddCommand("rec", Rec_f);
    Cmd_AddCommand("varname", Rec_f);
    EXPECT_EQ(capture.Stop(),
              "Cmd_AddCommand: rec already defined\nCmd_AddCommand: varname already defined as a var\n");
    EXPECT_FALSE(Cmd_Exists("varname"));
    EXPECT_TRUE(Cmd_Exists("Zed"));
    EXPECT_FALSE(Cmd_Exists("zed"));  // exact

    host_initialized = true;
    EXPECT_THROW(Cmd_AddCommand("late", Rec_f), FatalError);
    host_initialized = false;
}

TEST_F(CmdTest, CompleteCommandTakesTheSmallestNameNotBelowThePartial)
{
    Run("alias ecology \"rec\"");
    // Both "echo" and the alias "ecology" are at or above "ec", and "echo" is the smaller. For
    // "eco" it falls below the partial, so "ecology" is next. Aliases and commands compete in one
    // order.
    EXPECT_STREQ(Cmd_CompleteCommand("ec"), "echo");
    EXPECT_STREQ(Cmd_CompleteCommand("eco"), "ecology");
    EXPECT_STREQ(Cmd_CompleteCommand("zzz"), "alias");  // nothing after: the smallest of all
}

TEST_F(CmdTest, Aliases)
{
    EXPECT_EQ(Run("alias x \"rec 1\"\nx\nX\n"), (Strings{"1", "1"}));
    EXPECT_EQ(Run("alias x rec 2 3\nx\n"), Strings{"2,3"});  // replaced, args joined
    // The stored value is the arguments joined by spaces plus a newline. Having no next entry
    // shows that the second definition replaced the first.
    EXPECT_STREQ(cmd_alias->value, "rec 2 3\n");
    EXPECT_EQ(cmd_alias->next, nullptr);
    // An alias may take the name of a command, but the command is looked up first, so the alias
    // text does not run.
    EXPECT_EQ(Run("alias rec \"rec alias\"\nrec command\n"), Strings{"command"});  // command wins

    Run("alias y \"rec y\"");  // y is now the head
    Run("unalias y");
    // Removing the head must leave the rest of the list reachable, so x still has to work.
    EXPECT_EQ(Run("x"), Strings{"2,3"});
    EXPECT_NE(Output("y").find("Unknown command \"y\""), std::string::npos);

    std::string listing = Output("alias");
    EXPECT_NE(listing.find("   x: rec 2 3\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("alias command(s)\n"), std::string::npos) << listing;
}

TEST_F(CmdTest, AliasBounds)
{
    std::string name31(31, 'n');
    std::string name32(32, 'n');
    EXPECT_EQ(Output(("alias " + name32 + " rec\n").c_str()), "Alias name is too long\n");
    // 31 characters is the longest name accepted, which leaves room for the NUL in 32 bytes.
    EXPECT_EQ(Run(("alias " + name31 + " \"rec ok\"\n" + name31 + "\n").c_str()), Strings{"ok"});

    Run("alias big \"rec old\"");
    // Longer than any buffered line: only a direct line can carry it.
    std::string huge = "alias big \"rec " + std::string(1100, 'v') + "\"";
    capture.Start();
    Cmd_ExecuteString(huge.c_str(), src_command);
    EXPECT_EQ(capture.Stop(), "Alias value too long\n");
    // A value that is refused leaves the earlier definition in force.
    EXPECT_EQ(Run("big"), Strings{"old"});
    // The longest value that fits: 1,022 characters, the newline and the NUL.
    std::string longest = "alias big \"rec " + std::string(1018, 'v') + "\"";
    Cmd_ExecuteString(longest.c_str(), src_command);
    // "rec " and 1018 characters make 1022, and the added newline makes 1023. The alias big was
    // the last name added, so it is at the head of the list.
    EXPECT_EQ(strlen(cmd_alias->value), 1023u);
}

TEST_F(CmdTest, ClientSourcedLinesRunRegisteredCommandsOnly)
{
    ConsoleVariable pausable{"pausable", "1"};
    Cvar_RegisterVariable(&pausable, nullptr);
    Run("alias evil \"rec ran\"");

    Cmd_ExecuteString("rec fine", src_client);
    EXPECT_EQ(recorded, Strings{"fine"});
    EXPECT_EQ(recordedSource, src_client);

    capture.Start();
    Cmd_ExecuteString("evil", src_client);
    Cmd_ExecuteString("pausable 0", src_client);
    EXPECT_EQ(capture.Stop(), "");  // no "Unknown command" for a client
    // The buffer is executed too, because alias text that had merely been queued would show up
    // only now.
    recorded.clear();
    Cbuf_Execute();
    EXPECT_TRUE(recorded.empty());
    EXPECT_STREQ(pausable.string, "1");

    Cmd_ExecuteString("pausable 0", src_command);  // the local console may
    EXPECT_STREQ(pausable.string, "0");
}

TEST_F(CmdTest, StuffCmdsTurnsPlusArgumentsIntoLines)
{
    // "+rec a;rec b" gives the lines "rec a" and "rec b". A '-' or '+' ends a line even inside a
    // word: "c-d" leaves "rec c", and "e+rec f" becomes "rec e" and "rec f".
    std::vector<std::string> args{"prog", "-noinjectaliases", "+rec", "a;rec", "b", "+rec",
                                  "c-d", "-x", "+rec", "e+rec", "f"};
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    // The pointers refer to the strings in args, which must stay alive and unmoved while this
    // command line is in use.
    COM_InitArgv(static_cast<int>(argv.size()), argv.data());

    std::string out = Output("stuffcmds\nrec later\n");
    // "later" comes last although it was already pending when stuffcmds ran, so the new lines go
    // in front of the waiting text.
    EXPECT_EQ(recorded, (Strings{"a", "b", "c", "e", "f", "later"}));
    EXPECT_EQ(out, "Automatic aliases disabled\n");
    EXPECT_EQ(Output("stuffcmds x"), "stuffcmds : execute command line parameters\n");
    COM_InitArgv(0, nullptr);
}

TEST_F(CmdTest, StuffCmdsQueuesTheDefaultAliases)
{
    char prog[] = "prog";
    char* argv[] = {prog};
    COM_InitArgv(1, argv);
    isDedicated = false;
    std::string out = Output("stuffcmds");
    EXPECT_NE(out.find("Extended aliases initialized\n"), std::string::npos);
    int count = 0;
    for (CommandAlias* a = cmd_alias; a; a = a->next)
        count++;
    // The count holds because SetUp starts without aliases, and one execute both queues the
    // definitions and runs them.
    EXPECT_EQ(count, 12);
    const char* teamloc = nullptr;
    for (CommandAlias* a = cmd_alias; a; a = a->next)
        if (!strcmp(a->name, "teamloc"))
            teamloc = a->value;
    ASSERT_NE(teamloc, nullptr);
    // The % macros are stored unexpanded. They are filled in when the line is sent, so they show
    // the state of that moment.
    EXPECT_STREQ(teamloc, "say_team I am at %l with %h health/%a armor\n");
    COM_InitArgv(0, nullptr);
}

// A game directory of scripts under a fresh base directory.
class ExecTest : public CmdTest {
protected:
    void SetUp() override
    {
        CmdTest::SetUp();
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a string
        // literal.
        char pattern[] = "/tmp/ks_exec_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        Write("my.cfg", "rec one\nrec two;rec three\n");
        // The first Write call creates zu1, so this has to come after it. Write does not create
        // the deeper directories itself.
        mkdir((base + "/zu1/dir.x").c_str(), 0755);
        Write("dir.x/name.cfg", "rec nested\n");
        Write("plain", "rec plain\n");
        args = {"prog", "-basedir", base};
        // Pointers are taken only once args is complete, since a vector that grows would move its
        // strings. Both vectors are members so that they last for the whole test.
        for (std::string& a : args)
            argv.push_back(a.data());
        COM_InitArgv(static_cast<int>(argv.size()), argv.data());
        com_searchpaths = nullptr;  // its entries died with the previous memory
        COM_InitFilesystem();
    }
    void TearDown() override
    {
        // Drops the command line before the strings it points to are destroyed along with the
        // fixture.
        COM_InitArgv(0, nullptr);
        std::filesystem::remove_all(base);
        CmdTest::TearDown();
    }
    // Replaces a file of the same name. The assertion returns from this function only, so the
    // calling test goes on after a failed open.
    void Write(const char* name, const char* text)
    {
        std::filesystem::create_directories(base + "/zu1");
        FILE* f = fopen((base + "/zu1/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
    std::string base;
    std::vector<std::string> args;
    std::vector<char*> argv;
};

TEST_F(ExecTest, RunsScriptsAndTriesTheCfgExtension)
{
    int mark = Hunk_GetLowMark();
    std::string out = Output("exec my\nrec after\n");
    EXPECT_EQ(recorded, (Strings{"one", "two", "three", "after"}));
    EXPECT_NE(out.find("execing my.cfg\n"), std::string::npos) << out;
    // Loading a script must not keep hunk memory, so the low mark is back where it was.
    EXPECT_EQ(Hunk_GetLowMark(), mark);

    EXPECT_EQ(Run("exec dir.x/name"), Strings{"nested"});  // the dot is not in the last part
    EXPECT_EQ(Run("exec plain"), Strings{"plain"});        // found as given first
    // A name with an extension is tried as it stands, while "nothere" is reported as "nothere.cfg"
    // because the extension was added for the second attempt.
    EXPECT_NE(Output("exec my.txt").find("couldn't exec my.txt\n"), std::string::npos);
    EXPECT_NE(Output("exec nothere").find("couldn't exec nothere.cfg\n"), std::string::npos);
    // Names that climb out of the game tree are not found.
    FILE* outside = fopen((base + "/outside.cfg").c_str(), "wb");
    ASSERT_NE(outside, nullptr);
    fputs("rec escaped\n", outside);
    fclose(outside);
    // From zu1 this path leads to a file that does exist, so an empty result means the name was
    // refused and not that the file was absent.
    EXPECT_TRUE(Run("exec ../outside.cfg").empty());
    EXPECT_EQ(Output("exec"), "exec <filename> : execute a script file\n");
}

// ---- text that would run without end ----

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search resumes one character after the last match, so overlapping matches count too:
    // "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(CmdTest, RunawayAliasesAreStoppedWithOneMessageAndTheBufferGoesOn)
{
    struct Case {
        const char* what;
        const char* text;
        const char* name;  // the one the message names
    };
    // In the second row a and b alternate by level, so the name in the message depends on the
    // exact depth limit. In the last row every level leaves another "a" pending, and a single
    // message requires that this nested text is dropped together with the level that was refused.
    const Case cases[] = {
        {"itself", "alias a a\na\n", "a"},
        {"through another", "alias a b\nalias b a\na\n", "a"},
        {"after a command", "alias a \"rec x;a\"\na\n", "a"},
        {"twice at every level", "alias a \"a;a\"\na\n", "a"},
    };
    for (const Case& c : cases) {
        std::string out = Output((std::string(c.text) + "rec after\n").c_str());
        EXPECT_EQ(Count(out, "Command text nested more than 256 deep"), 1) << c.what << ": " << out;
        EXPECT_NE(out.find(std::string("(\"") + c.name + "\")"), std::string::npos) << c.what;
        ASSERT_FALSE(recorded.empty()) << c.what;
        EXPECT_EQ(recorded.back(), "after") << c.what << ": text after the runaway still runs";
        EXPECT_EQ(Run("rec next"), Strings{"next"}) << c.what;
        // Aliases survive from row to row and have to be removed here. Output captures whatever
        // unalias may print when b was not defined.
        Output("unalias a\nunalias b\n");
    }
}

TEST_F(CmdTest, EndlessRunIsCutAtItsLineBoundAndTheBufferGoesOn)
{
    // Every alias calls the next twice: 2^20 lines, never more than 21 deep.
    std::string defs;
    for (int i = 0; i < 20; i++)
        defs += "alias l" + std::to_string(i) + " \"l" + std::to_string(i + 1) + ";l" + std::to_string(i + 1) + "\"\n";
    defs += "alias l20 echo\n";
    Output(defs.c_str());
    // 2^20 is 1,048,576 lines, far beyond the bound, while the nesting stays below the depth
    // limit. So the line count alone has to stop this run.
    std::string out = Output("l0\nrec dropped\n");
    EXPECT_EQ(Count(out, "Command buffer ran more than 100000 lines in one frame"), 1) << out;
    // Here the whole buffer is discarded, unlike at the depth limit, where text behind the runaway
    // line still runs.
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(Run("rec next"), Strings{"next"});
}

TEST_F(CmdTest, DeepButFiniteTextAndWaitLoopsAreLeftAlone)
{
    std::string defs;
    // d0 to d200 form a chain about 200 levels deep, below the limit of 256, so it must reach "rec
    // deep" without a message.
    for (int i = 0; i < 200; i++)
        defs += "alias d" + std::to_string(i) + " d" + std::to_string(i + 1) + "\n";
    defs += "alias d200 \"rec deep\"\n";
    Output(defs.c_str());
    std::string out = Output("d0\n");
    EXPECT_EQ(recorded, Strings{"deep"});
    EXPECT_EQ(out.find("nested"), std::string::npos) << out;

    // An alias that repeats itself after a wait runs once a frame, for as long as it likes.
    Output("alias loop \"rec x;wait;loop\"\n");
    recorded.clear();
    capture.Start();
    Cbuf_AddText("loop\n");
    // 300 rounds are more than the 256 levels allowed, so text that goes on after a wait must not
    // keep adding to the nesting depth.
    for (int frame = 0; frame < 300; frame++)
        Cbuf_Execute();
    EXPECT_EQ(capture.Stop(), "");
    EXPECT_EQ(recorded.size(), 300u);
    Output("alias loop \"\"\n");
    Cbuf_Execute();
}

TEST_F(CmdTest, StuffCmdsThatStuffsItselfIsStopped)
{
    // Running stuffcmds queues "stuffcmds" and "rec x" again, so it nests through the command line
    // without an alias being involved.
    std::vector<std::string> args{"prog", "-noinjectaliases", "+stuffcmds", "+rec", "x"};
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    COM_InitArgv(static_cast<int>(argv.size()), argv.data());
    std::string out = Output("stuffcmds\nstuffcmds\nrec after\n");
    EXPECT_EQ(Count(out, "nested more than 256 deep (\"stuffcmds\")"), 2) << out;  // one for each
    // Each of the two typed lines is stopped separately, and stopping the first does not take the
    // second or "rec after" with it.
    EXPECT_EQ(recorded.back(), "after");
    COM_InitArgv(0, nullptr);
}

TEST_F(ExecTest, ScriptAlreadyBeingExecutedIsNotExecutedAgain)
{
    Write("self.cfg", "rec self\nexec self\n");
    Write("ping.cfg", "rec ping\nexec pong.cfg\n");
    Write("pong.cfg", "rec pong\nexec ping\nrec pong done\n");
    struct Case {
        const char* line;
        Strings lines;
        const char* refused;
    };
    // For "exec ping", pong starts while ping is still open, so its "exec ping" is refused. The
    // rest of pong goes on and records "pong,done" before "after". The refusal skips one line and
    // does not abort the script.
    const Case cases[] = {
        {"exec self", {"self", "after"}, "exec: self.cfg is already being executed\n"},
        {"exec ping", {"ping", "pong", "pong,done", "after"}, "exec: ping.cfg is already being executed\n"},
    };
    for (const Case& c : cases) {
        recorded.clear();
        std::string out = Output((std::string(c.line) + "\nrec after\n").c_str());
        EXPECT_EQ(recorded, c.lines) << c.line;
        EXPECT_EQ(Count(out, c.refused), 1) << out;
    }
    // One after the other is no nesting.
    EXPECT_EQ(Run("exec my\nexec my\n"), (Strings{"one", "two", "three", "one", "two", "three"}));
}

TEST_F(CmdTest, PrintingCommands)
{
    // echo puts a space after every argument, including the last, so a space stands before the
    // newline.
    EXPECT_EQ(Output("echo a \"b c\""), "a b c \n");
    EXPECT_EQ(Output("echo a;echo b"), "a \nb \n");
    EXPECT_EQ(Output("cmdlist ec"), "\necho\n\n1 command(s) beginning with \"ec\"\n\n");
    EXPECT_EQ(Output("unalias"), "unalias <name> : delete alias\n");
}

TEST_F(CmdTest, ForwardingToTheServer)
{
    Cmd_AddCommand("kill", Cmd_ForwardToServer);
    Run("kill now please");
    // The command's own name is sent along with its arguments, whereas "cmd" is left out of the
    // message.
    EXPECT_EQ(Sent(), std::string("\x04kill now please\0", 17));
    serverMessage.curSize = 0;
    Run("kill");
    // Without arguments a newline takes their place: byte 4, "kill ", the newline and the NUL make
    // 8 bytes.
    EXPECT_EQ(Sent(), std::string("\x04kill \n\0", 8));
    serverMessage.curSize = 0;
    Run("cmd");
    EXPECT_EQ(Sent(), std::string("\x04\n\0", 3));

    serverMessage.curSize = 0;
    playingDemo = true;
    Run("kill");
    // During demo playback the command is dropped without writing to the server message.
    EXPECT_EQ(serverMessage.curSize, 0);
    connected = false;
    // playingDemo is still true here, so the missing connection is checked first and reported even
    // during playback.
    EXPECT_EQ(Output("kill"), "Can't \"kill\", not connected\n");
}

TEST_F(CmdTest, SayMacrosExpandWithTheClientState)
{
    Cmd_AddCommand("say", Cmd_ForwardToServer);
    Cmd_AddCommand("say_team", Cmd_ForwardToServer);
    struct Case {
        const char* line;
        int health, armor, rockets, cells, items;
        const char* sent;
    };
    // The bits that the rows combine in items. For %p the names come out as quad, pent, ring,
    // whatever the order in which the bits are joined.
    const int quad = 0x400000, pent = 0x100000, ring = 0x80000, rl = 0x20;
    const Case cases[] = {
        {"say %h/%a %z", 100, 50, 0, 0, 0, "say 100/50 %z"},
        {"say_team x %h/%a %z", 100, 50, 0, 0, 0, "say_team x 100/50 %z"},
        {"say %%h 100%", 1, 0, 0, 0, 0, "say %h 100%"},
        {"say %c cells %x rockets", 1, 0, 7, 9, 0, "say 9 cells 7 rockets"},
        {"say [%p]", 1, 0, 0, 0, quad | pent | ring, "say [quad,pent,eyes]"},
        {"say [%p]", 1, 0, 0, 0, ring, "say [eyes]"},
        {"say [%p]", 0, 0, 0, 0, quad, "say []"},
        {"say %r", 1, 0, 3, 0, rl, "say I need rockets"},
        {"say %r", 1, 0, 5, 0, rl, "say I have RL"},
        {"say %r", 1, 0, 50, 0, 0, "say I need RL"},
        {"say %r", -5, 0, 50, 0, rl, "say I need RL"},
        {"say %w", 1, 0, 0, 0, 2 | 32 | 64, "say SSG,RL,LG"},
        {"say %w", 1, 0, 0, 0, 1 | 128, "say no weapons"},
        {"say %w", 0, 0, 0, 0, 2, "say no weapons"},
        {"say at %l, died at %d", 1, 0, 0, 0, 0, "say at red armor, died at lava pit"},
    };
    for (const Case& c : cases) {
        client.health = c.health;
        client.armor = c.armor;
        client.rockets = c.rockets;
        client.cells = c.cells;
        client.items = c.items;
        serverMessage.curSize = 0;
        // The line is run directly, without the buffer, so its text reaches the macro code with no
        // splitting into lines.
        Cmd_ExecuteString(c.line, src_command);
        EXPECT_EQ(Sent(), "\x04" + std::string(c.sent) + std::string(1, '\0')) << c.line;
    }
}

TEST_F(CmdTest, SayMatchClock)
{
    Cmd_AddCommand("say", Cmd_ForwardToServer);
    struct Case {
        int minutes, seconds;
        double clockTime, pauseStart, clientTime;
        const char* sent;
    };
    // With 10:00 on the clock, started at 100, time 130 leaves 600 - 30 = 570 seconds, or 9:30.
    // Stopped at 110 it leaves 590, or 9:50. In the last row 36000 seconds are 600 minutes, and
    // 600 - 512 = 88.
    const Case cases[] = {
        {10, 0, 100.0, 0.0, 130.0, "say 9:30"},
        {10, 0, 100.0, 110.0, 130.0, "say 9:50"},   // a stopped clock counts to its stop time
        {0, 5, 100.0, 0.0, 100.5, "say 0:05"},      // ceiling of 4.5
        {0, 0, 0.0, 0.0, 125.5, "say 2:05"},        // no match clock: the client time
        {0, 200, 0.0, 0.0, 36000.0, "say 88:00"},   // seconds above 127: minutes modulo 512
    };
    for (const Case& c : cases) {
        client.matchMinutes = c.minutes;
        client.matchSeconds = c.seconds;
        client.matchClockTime = c.clockTime;
        client.matchPauseStart = c.pauseStart;
        client.clientTime = c.clientTime;
        serverMessage.curSize = 0;
        Cmd_ExecuteString("say %t", src_command);
        EXPECT_EQ(Sent(), "\x04" + std::string(c.sent) + std::string(1, '\0')) << c.sent;
    }
}

TEST_F(CmdTest, SayTextIsBounded)
{
    Cmd_AddCommand("say", Cmd_ForwardToServer);
    Cmd_ExecuteString(("say " + std::string(300, 'a')).c_str(), src_command);
    // The limit of 100 applies to the text after "say ", so the command name does not count
    // towards it.
    EXPECT_EQ(Sent(), "\x04say " + std::string(100, 'a') + std::string(1, '\0'));

    std::string place(60, 'p');
    here = place.c_str();
    serverMessage.curSize = 0;
    Cmd_ExecuteString(("say " + std::string(99, 'a') + "%l%l").c_str(), src_command);
    // The first %l starts at position 99, before the limit of 100, and may run past it, but the
    // text ends at 127 characters: 99 + 28. The second %l adds nothing.
    EXPECT_EQ(Sent(), "\x04say " + std::string(99, 'a') + std::string(28, 'p') + std::string(1, '\0'));
}

}  // namespace
