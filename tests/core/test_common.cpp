/*
 * Checks the shared helpers for text parsing, number conversion, bounded strings, byte order, path
 * names, linked lists and the argument table, mostly by running rows of inputs against exact
 * results. Parsing leaves its token in the global com_token, and the argument tests work through
 * com_argc, com_argv, com_cmdline and the game flags, which a new COM_InitArgv call sets again.
 * The last test needs memory, the command buffer, the commands and the variables started in that
 * order before COM_Init publishes the command line as a variable.
 */
#include "core/common.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"

#include "tests/support/print_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

ConsoleCapture capture;

// COM_Parse returns the place to go on from and leaves the token in com_token, so the token is
// copied before the next call overwrites it. The loop ends on the null pointer and not on an empty
// token, which is why a pair of quotes still counts as one entry.
std::vector<std::string> Tokens(const char* text)
{
    std::vector<std::string> out;
    for (const char* p = COM_Parse(text); p; p = COM_Parse(p))
        out.push_back(com_token);
    return out;
}

using Strings = std::vector<std::string>;

TEST(ComParse, Tokens)
{
    struct Case {
        const char* text;
        Strings tokens;
    };
    // In the first row the colon stays with the word it ends, while the braces cut the word short
    // and become tokens of their own.
    const Case cases[] = {
        {"  say:{x} \"a b\" // comment", {"say:", "{", "x", "}", "a b"}},
        {"", {}},
        {"   \t\n", {}},
        {"// only a comment", {}},
        {"a // one\n b", {"a", "b"}},
        {"/ a/b", {"/", "a/b"}},                       // a lone slash starts a word
        {"\"unterminated text", {"unterminated text"}},
        {"\"\"", {""}},                                 // an empty quoted token is a token
        {"x\"y\"z", {"x\"y\"z"}},                        // quotes inside a word are kept
        {"a:b :c", {"a:b", ":", "c"}},                 // ':' alone is a token, inside a word not
        {"f(x)'y'", {"f", "(", "x", ")", "'", "y", "'"}},
        {"a\x80\xff" "b", {"a", "b"}},                 // bytes from 128 up are blanks
        {"\"two\nlines\" next", {"two\nlines", "next"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << '"' << c.text << '"';
}

TEST(ComParse, EndOfTextAfterAQuoteAndNull)
{
    const char* text = "\"open";
    const char* after = COM_Parse(text);
    ASSERT_NE(after, nullptr);
    // An unterminated quote still delivers its token, and the returned pointer rests on the
    // closing NUL. Only the call after that reports the end with null.
    EXPECT_EQ(after, text + strlen(text));
    EXPECT_EQ(COM_Parse(after), nullptr);
    // The call that finds nothing also empties com_token, so the earlier token does not linger.
    EXPECT_STREQ(com_token, "");
    EXPECT_EQ(COM_Parse(nullptr), nullptr);
}

TEST(ComParse, OverLongTokensKeep1023CharactersAndStayInStep)
{
    // The same length is tried as a bare word and as a quoted token, once for each value of quote.
    for (std::string quote : {"", "\""}) {
        std::string text = quote + std::string(3000, 'w') + quote + " next";
        const char* p = COM_Parse(text.c_str());
        ASSERT_NE(p, nullptr);
        // Of the 3000 characters 1023 are kept and 1977 dropped. The parser still has to step over
        // the dropped ones, or the next call would return more of them instead of "next".
        EXPECT_EQ(std::string(com_token), std::string(1023, 'w'));
        p = COM_Parse(p);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(com_token, "next");
    }
}

TEST(ComNumbers, StringToIntAndFloat)
{
    struct Case {
        const char* text;
        int i;
        float f;
    };
    // The integer reading stops at the first point, so "1.2.5" gives 1. The float reading collects
    // the digits 125 and scales once for the single digit after the last point, giving 12.5. A
    // quote mark yields the code of the character behind it, 65 for 'A'. 4294967297 is 2^32 + 1,
    // which wraps to 1 as an integer.
    const Case cases[] = {
        {"1.5", 1, 1.5f},
        {"1.2.5", 1, 12.5f},     // the last point counts
        {"-0x10", -16, -16.0f},
        {"0X1f", 31, 31.0f},
        {"0xzz", 0, 0.0f},
        {"'A", 65, 65.0f},
        {"-'A", -65, -65.0f},
        {"12abc", 12, 12.0f},
        {"", 0, 0.0f},
        {"-", 0, 0.0f},
        {" 5", 0, 0.0f},         // no blanks skipped
        {"2147483647", INT_MAX, 2147483647.0f},
        {"-2147483648", INT_MIN, -2147483648.0f},
        // Long digit strings wrap in 32 bits instead of overflowing a signed int.
        {"4294967297", 1, 4294967297.0f},
        {"0x100000005", 5, 4294967301.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(COM_StringToInt(c.text), c.i) << c.text;
        EXPECT_EQ(COM_StringToFloat(c.text), c.f) << c.text;
    }
    // The fraction is scaled by the 32-bit constant 0.1 in double precision.
    EXPECT_EQ(COM_StringToFloat("0.001"), static_cast<float>(1.0 * 0.1f * 0.1f * 0.1f));
    // 400 nines are beyond even a double. The 60 nines below fit a double but not a float, whose
    // largest value is about 3.4e38, so both ways of reaching infinity are covered.
    std::string huge(400, '9');
    EXPECT_EQ(COM_StringToFloat(huge.c_str()), INFINITY);
    EXPECT_EQ(COM_StringToFloat(("-" + std::string(60, '9')).c_str()), -INFINITY);
}

// The fraction is cut toward zero, values outside the 32-bit range stop at its nearest end, and
// NaN gives INT_MIN. A plain C++ cast is undefined for such values, so callers depend on these
// results.
TEST(ComNumbers, FloatToIntSaturates)
{
    struct Case {
        double v;
        int32_t i;
    };
    const Case cases[] = {
        {-2.7, -2}, {2.7, 2}, {1e20, INT_MAX}, {-1e20, INT_MIN}, {NAN, INT_MIN},
        {INFINITY, INT_MAX}, {2147483647.0, INT_MAX}, {-2147483648.0, INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(COM_FloatToInt(c.v), c.i) << c.v;
}

// A difference gives -1 whichever string is greater, so the result must not be used for sorting.
TEST(ComCompare, NoCaseIsEqualityOnly)
{
    struct Case {
        const char* a;
        const char* b;
        int n;
        int result;
    };
    // '[' and '{' lie 32 apart, just like the two cases of a letter, so folding by that one bit
    // without a letter check would wrongly match them. The row with limit 3 is equal because the
    // fourth characters are not looked at.
    const Case cases[] = {
        {"Alias", "alias", 99999, 0},
        {"a", "b", 99999, -1},
        {"b", "a", 99999, -1},
        {"abc", "ab", 99999, -1},
        {"", "", 99999, 0},
        {"[", "{", 99999, -1},            // only letters fold
        {"abcX", "ABCy", 3, 0},
        {"ab", "AB", 5, 0},                // both end at the same place
    };
    for (const Case& c : cases) {
        EXPECT_EQ(COM_CompareNoCaseN(c.a, c.b, c.n), c.result) << c.a << " / " << c.b;
        // The limit 99999 marks the rows where length plays no part, so there the version without
        // a limit must agree.
        if (c.n == 99999) {
            EXPECT_EQ(COM_CompareNoCase(c.a, c.b), c.result) << c.a << " / " << c.b;
        }
    }
}

TEST(ComStrings, BoundedCopyAndAppend)
{
    char buf[8];
    // The array starts full of 'z' so that bytes the copy leaves untouched show up. "abc" and its
    // NUL need four bytes, so a zero in buf[7] proves the rest was filled.
    memset(buf, 'z', sizeof buf);
    COM_CopyBounded(buf, "abc", sizeof buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[7], 0);  // filled with NULs like the C library's bounded copy
    COM_CopyBounded(buf, "0123456789", sizeof buf);
    EXPECT_STREQ(buf, "0123456");

    char cat[8] = "abc";
    EXPECT_EQ(COM_Strlcat(cat, "de", sizeof cat), 5u);
    EXPECT_STREQ(cat, "abcde");
    // The result is the length the joined text would have had, 5 + 5 = 10, although only 7
    // characters fit. A result not below the size therefore means the text was cut.
    EXPECT_EQ(COM_Strlcat(cat, "fghij", sizeof cat), 10u);
    EXPECT_STREQ(cat, "abcdefg");
    char full[4] = {'w', 'x', 'y', 'z'};  // no terminator within the size
    // With no NUL inside the size, the old length counts as the full 4. The result is 4 + 2 = 6
    // and nothing is written, not even a terminator.
    EXPECT_EQ(COM_Strlcat(full, "ab", sizeof full), 6u);
    EXPECT_EQ(memcmp(full, "wxyz", 4), 0);

    char trim[] = " \t\n lead";
    COM_TrimLeft(trim);
    EXPECT_STREQ(trim, "lead");
}

TEST(ComStrings, Formatting)
{
    char buf[6];
    // Five digits and the NUL fill the six bytes exactly, which still counts as fitting.
    EXPECT_EQ(COM_FormatLimited(buf, sizeof buf, "%d", 12345), 5);
    EXPECT_EQ(COM_FormatLimited(buf, sizeof buf, "%s", "too long"), -1);
    EXPECT_STREQ(buf, "too l");
    COM_FormatBounded(buf, sizeof buf, "%s", "abcdefgh");
    EXPECT_STREQ(buf, "abcde");

    capture.Start();
    // Too long a text gives -1 and one message naming the caller. The second call fits, returns
    // its length 2 and must add nothing to the captured output.
    EXPECT_EQ(COM_FormatChecked("Caller", buf, sizeof buf, "%s", "0123456789"), -1);
    EXPECT_EQ(COM_FormatChecked("Caller", buf, sizeof buf, "%s", "ok"), 2);
    EXPECT_EQ(capture.Stop(), "Caller: excessive string length, max = 6\n");

    std::string big(2000, 'q');
    EXPECT_EQ(strlen(COM_FormatTemp("%s", big.c_str())), 1023u);
}

TEST(ComByteOrder, SwapsThroughBytes)
{
    EXPECT_EQ(BigLong(0x01020304), 0x04030201);
    // These expectations hold on a little-endian machine, where the Little functions change
    // nothing and the Big ones swap.
    EXPECT_EQ(LittleLong(0x01020304), 0x01020304);
    EXPECT_EQ(BigShort(0x0102), 0x0201);
    EXPECT_EQ(LittleShort(static_cast<short>(0xFF80)), static_cast<short>(0xFF80));
    // The negative short checks that sign extension does not leak into the swapped bytes.
    EXPECT_EQ(ShortSwap(static_cast<short>(0x80FF)), static_cast<short>(0xFF80));
    EXPECT_EQ(BigFloat(BigFloat(-3.25f)), -3.25f);
    uint8_t bytes[4];
    // 1.0f has the bits 0x3F800000, so after the swap the bytes in memory begin with 3F and 80.
    float f = BigFloat(1.0f);
    memcpy(bytes, &f, 4);
    EXPECT_EQ(bytes[0], 0x3F);
    EXPECT_EQ(bytes[1], 0x80);
}

TEST(ComPaths, FileNameFunctions)
{
    char out[64];
    EXPECT_STREQ(COM_SkipPath("progs/player.mdl"), "player.mdl");
    EXPECT_STREQ(COM_SkipPath("noslash"), "noslash");

    struct Case {
        const char* in;
        const char* strip;
        const char* ext;
        const char* dir;
        const char* base;
    };
    // A name without a slash comes back whole as its directory. An empty or missing base name
    // gives "?model?", and an extension is cut to 7 characters, as "longext" shows.
    const Case cases[] = {
        {"progs/player.mdl", "progs/player", "mdl", "progs", "player"},
        {"noext", "noext", "", "noext", "?model?"},
        {"maps/.bsp", "maps/", "bsp", "maps", "?model?"},
        {"a/b.c/d", "a/b", "c/d", "a/b.c", "b"},      // the last '.' anywhere in the path
        {"x.longextension", "x", "longext", "x.longextension", "x"},
    };
    for (const Case& c : cases) {
        COM_StripExtension(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.strip) << c.in;
        EXPECT_STREQ(COM_FileExtension(c.in), c.ext) << c.in;
        COM_FileDirectory(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.dir) << c.in;
        COM_FileBase(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.base) << c.in;
    }

    struct ExtCase {
        const char* path;
        const char* forced;
        const char* defaulted;
    };
    // Here a dot in a directory name is no extension, so "dirx.old/mine" gets ".cfg" added. That
    // differs from COM_StripExtension, which cuts at the last dot anywhere.
    const ExtCase ext[] = {
        {"mine.txt", "mine.cfg", "mine.txt"},
        {"dirx.old/mine", "dirx.old/mine.cfg", "dirx.old/mine.cfg"},
        {"mine", "mine.cfg", "mine.cfg"},
    };
    for (const ExtCase& c : ext) {
        char path[32];
        COM_CopyBounded(path, c.path, sizeof path);
        COM_ForceExtension(path, ".cfg", sizeof path);
        EXPECT_STREQ(path, c.forced) << c.path;
        COM_CopyBounded(path, c.path, sizeof path);
        COM_DefaultExtension(path, ".cfg", sizeof path);
        EXPECT_STREQ(path, c.defaulted) << c.path;
    }
}

TEST(ComPaths, OutputsStayInsideTheirBuffers)
{
    char small[5];
    COM_StripExtension("longname.ext", small, sizeof small);
    EXPECT_STREQ(small, "long");
    COM_FileDirectory("directory/file", small, sizeof small);
    EXPECT_STREQ(small, "dire");
    COM_FileBase("dir/basename.ext", small, sizeof small);
    EXPECT_STREQ(small, "base");
    COM_FileBase("x", small, 4);
    EXPECT_STREQ(small, "?mo");
    char path[8] = "abcd";
    COM_ForceExtension(path, ".cfgcfg", sizeof path);
    EXPECT_STREQ(path, "abcd.cf");
    char same[16] = "dir/name.mdl";  // in place
    COM_FileBase(same, same, sizeof same);
    EXPECT_STREQ(same, "name");
}

TEST(ComLinks, CircularListOperations)
{
    Link head, a, b;
    // The head has to point at itself before the first insertion, because an empty circular list
    // has no null ends.
    ClearLink(&head);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    // Inserting before the head appends at the tail, so a and b keep the order in which they were
    // added.
    InsertLinkBefore(&a, &head);
    InsertLinkBefore(&b, &head);
    EXPECT_EQ(head.next, &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, &head);
    EXPECT_EQ(head.prev, &b);
    RemoveLink(&a);
    EXPECT_EQ(head.next, &b);
    EXPECT_EQ(b.prev, &head);
}

// Owns the argument strings and a table of writable pointers into them. The strings must not be
// changed in number after construction, and a copy of the object would still point at the strings
// of its source.
struct Argv {
    std::vector<std::string> args;
    std::vector<char*> ptrs;
    explicit Argv(std::vector<std::string> a) : args(std::move(a))
    {
        for (std::string& s : args)
            ptrs.push_back(s.data());
    }
    void Install() { COM_InitArgv(static_cast<int>(ptrs.size()), ptrs.data()); }
};

TEST(ComArgv, SafeAddsSevenSwitchesAndTheBlankSentinel)
{
    Argv a({"prog", "-safe", "-x", "+map"});
    a.Install();
    // Four given arguments and seven added switches make 11, at indexes 4 to 10. Index 11 lies
    // past the count and holds a blank string. The joined command line keeps only what was given,
    // each argument followed by a space.
    ASSERT_EQ(com_argc, 11);
    EXPECT_STREQ(com_argv[4], "-stdvid");
    EXPECT_STREQ(com_argv[10], "-dibonly");
    EXPECT_STREQ(com_argv[11], " ");
    EXPECT_EQ(COM_CheckParm("-nolan"), 5);
    EXPECT_STREQ(com_cmdline, "prog -safe -x +map ");
}

TEST(ComArgv, CheckParmIsExactAndSkipsTheProgramName)
{
    // Entry 0 matches "-x" but is skipped, so the answer is 2. This keeps 0 free to mean that the
    // switch was not found.
    Argv a({"-x", "-X", "-x", "-xy"});
    a.Install();
    EXPECT_EQ(COM_CheckParm("-x"), 2);
    EXPECT_EQ(COM_CheckParm("-X"), 1);
    EXPECT_EQ(COM_CheckParm("-xyz"), 0);
    EXPECT_EQ(COM_CheckParm("-safe"), 0);
    EXPECT_EQ(com_argc, 4);
}

TEST(ComArgv, BoundsAndFlags)
{
    std::vector<std::string> many{"prog"};
    for (int i = 0; i < 60; i++)
        many.push_back("-arg" + std::to_string(i) + std::string(10, 'p'));
    many.push_back("-ostrel");
    Argv a(many);
    a.Install();
    EXPECT_EQ(com_argc, MAX_NUM_ARGVS);
    EXPECT_EQ(strlen(com_cmdline), 255u);
    EXPECT_TRUE(com_standardGame);  // -ostrel was beyond the 50 taken

    Argv b({"prog", "-corvane", "-conhide", "-nosoundwarn"});
    b.Install();
    // The second list must work the flags out afresh, as com_standardGame was left true by the
    // first.
    EXPECT_FALSE(com_standardGame);
    EXPECT_TRUE(com_corvane);
    EXPECT_FALSE(com_ostrel);
    EXPECT_TRUE(com_conHidden);
    EXPECT_TRUE(com_noSoundWarnings);
    EXPECT_FALSE(com_brakmoor);
}

// Static storage keeps the block valid for whatever Memory_Init's users still hold after the test
// returns.
alignas(16) unsigned char memoryBlock[2 << 20];

TEST(ComInit, PublishesTheJoinedCommandLine)
{
    Cmd_ClearState();
    Cvar_ClearState();
    host_initialized = false;
    // Commands and variables take their memory from this block, so it must be set up before the
    // three Init calls below.
    Memory_Init(memoryBlock, sizeof memoryBlock);
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Argv a({"prog", "-basedir", "/nonexistent/ks"});
    a.Install();
    com_searchpaths = nullptr;
    COM_Init("/nonexistent/ks");

    ConsoleVariable* v = Cvar_FindVar("cmdline");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->string, "prog -basedir /nonexistent/ks ");
    EXPECT_STREQ(v->defaultString, v->string);  // set before the host is up
    EXPECT_EQ(v->server, 1);
    EXPECT_TRUE(Cmd_Exists("path"));
    EXPECT_EQ(BigLong(1), 0x01000000);
    // The argument strings are about to go out of scope, so the table is emptied first.
    COM_InitArgv(0, nullptr);
}

}  // namespace
