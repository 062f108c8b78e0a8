// Loading the program file: header checks, refusal of corrupt files, table binding and
// the string values of engine texts.
#include "tests/server/test_vm_fixture.h"

#include <cstring>
#include <vector>

using namespace vmtest;

namespace {

using B = ProgramBuilder;

// A small valid program: one function over two locals, a global and a user field.
ProgramBuilder Base()
{
    // Hands out a fresh builder on each call, so a test may change its copy without touching the
    // next one. The vector goes at word 10, inside the engine's own fields, while speed takes a
    // new word after them.
    ProgramBuilder b;
    b.DefField("origin", ev_vector, 10);
    b.Field("speed", ev_float);
    b.Begin("f", {1});
    int x = b.Parm(0), y = b.Local();
    // Stores x + x in y, so f returns twice its parameter: 2 gives 4, 3 gives 6.
    b.Emit(OP_ADD_F, x, x, y);
    b.Emit(OP_RETURN, y);
    b.End();
    b.DefGlobal("y", ev_float, y);
    return b;
}

// Adds nothing to VmTest; it gives these tests their own GoogleTest suite name.
struct LoadTest : VmTest {};

TEST_F(LoadTest, ValidProgramBindsTheLayout)
{
    ProgramBuilder b = Base();
    int alpha = b.Field("alpha", ev_float);
    int gravity = b.Field("gravity", ev_float);
    int c = b.Float(7.5f);
    Load(b);

    EXPECT_EQ(pr_header.version, 6);
    // speed, alpha and gravity each add one word. origin lies inside the engine's words and adds
    // none.
    EXPECT_EQ(pr_header.entityFieldCount, ENTITYFIELDS_WORDS + 3);
    // The edict size is the header plus four bytes per field word, rounded up to a multiple of 8.
    // The three checks together pin it to that one value: it is divisible by 8, not below the sum,
    // and less than 8 above it.
    EXPECT_EQ(pr_edictSize % 8, 0);
    EXPECT_GE(pr_edictSize, EDICT_HEADER_SIZE + 4 * pr_header.entityFieldCount);
    EXPECT_LT(pr_edictSize, EDICT_HEADER_SIZE + 4 * pr_header.entityFieldCount + 8);
    EXPECT_EQ(static_cast<void*>(pr_global_struct), static_cast<void*>(pr_globals));
    EXPECT_EQ(pr_globals[c].f, 7.5f);
    // Optional fields are kept as byte offsets, four times the word the builder returned. A field
    // the program does not define, such as items2, reads 0.
    EXPECT_EQ(pr_optionalFields.alpha, alpha * 4);
    EXPECT_EQ(pr_optionalFields.gravity, gravity * 4);
    EXPECT_EQ(pr_optionalFields.items2, 0);
    // Two units are in play: ED_FieldOffset answers in bytes, 10 * 4 = 40, while ED_FieldAtOffset
    // below takes words, so 11 is the y component of the vector at 10.
    EXPECT_EQ(ED_FieldOffset("origin"), 40);
    EXPECT_EQ(ED_FindGlobal("y")->type, ev_float);
    EXPECT_EQ(ED_FieldAtOffset(11), ED_FindField("origin_y"));

    pr_globals[OFS_PARM0].f = 2;
    PR_ExecuteProgram(Function("f"));
    EXPECT_EQ(pr_globals[OFS_RETURN].f, 4);
}

TEST_F(LoadTest, VersionAndChecksumAreRefusedFirst)
{
    ProgramBuilder b = Base();
    b.version = 7;
    // An opcode that would be refused by itself. Getting the version message instead shows that
    // the version is tested before the statements.
    b.Statements().push_back({999, 0, 0, 0});  // never looked at
    EXPECT_EQ(ExpectFatal([&] { LoadImage(b.Build()); }), "progs.dat has wrong version number (7 should be 6)");
    // The version is right again but the bad statement is still there, so the checksum too must be
    // tested before the statements are.
    b.version = 6;
    b.crc = 5928;
    EXPECT_EQ(ExpectFatal([&] { LoadImage(b.Build()); }),
              "progs.dat system vars have been modified, progdefs is out of date");
}

TEST_F(LoadTest, CorruptFilesAreRefused)
{
    // edit changes the builder before the file is built, patch changes the finished bytes; a null
    // one is skipped. what is the text expected in the parentheses of the fatal message.
    struct Case {
        const char* what;
        void (*edit)(B& b);
        void (*patch)(std::vector<uint8_t>& f);
    } cases[] = {
        {"header", nullptr, [](std::vector<uint8_t>& f) { f.resize(40); }},
        {"statements", nullptr, [](std::vector<uint8_t>& f) { Write32(f, 4 * B::H_STATEMENTS_OFS, int32_t(f.size())); }},
        {"statements", nullptr, [](std::vector<uint8_t>& f) { Write32(f, 4 * B::H_STATEMENTS, -1); }},
        {"functions", nullptr, [](std::vector<uint8_t>& f) { Write32(f, 4 * B::H_FUNCTIONS, 0x7fffffff); }},
        {"functions", nullptr, [](std::vector<uint8_t>& f) { Write32(f, 4 * B::H_FUNCTIONS, 0); }},
        {"global definitions", nullptr, [](std::vector<uint8_t>& f) { Write32(f, 4 * B::H_GLOBALDEFS_OFS, -8); }},
        {"strings", nullptr,
         [](std::vector<uint8_t>& f) { Write32(f, 4 * B::H_STRINGS, Read32(f, 4 * B::H_STRINGS) - 1); }},
        {"globals", nullptr, [](std::vector<uint8_t>& f) { Write32(f, 4 * B::H_GLOBALS, GLOBALVARS_WORDS - 1); }},
        {"entity field count", nullptr, [](std::vector<uint8_t>& f) { Write32(f, 4 * B::H_FIELDS, 104); }},
        {"entity field count", nullptr, [](std::vector<uint8_t>& f) { Write32(f, 4 * B::H_FIELDS, 70000); }},
        {"bad opcode", [](B& b) { b.Statements()[1].op = OP_COUNT; }, nullptr},
        {"statement operand out of range", [](B& b) { b.Statements()[1].c = -1; }, nullptr},
        {"statement operand out of range", [](B& b) { b.Statements()[1].a = 30000; }, nullptr},
        {"statement operand out of range",
         [](B& b) { b.Statements()[1] = {OP_ADD_V, 0, 0, int16_t(b.Alloc(2))}; }, nullptr},
        {"statement operand out of range", [](B& b) { b.Statements()[1] = {OP_IF, 0, -2, 0}; }, nullptr},
        {"statement operand out of range", [](B& b) { b.Statements()[1] = {OP_GOTO, 2, 0, 0}; }, nullptr},
        {"last statement runs off the end", [](B& b) { b.Emit(OP_IFNOT, 0, -1); }, nullptr},
        {"function starts past the statements", [](B& b) { b.Functions()[1].firstStatement = 3; }, nullptr},
        {"function locals outside the globals", [](B& b) { b.Functions()[1].locals = 1000; }, nullptr},
        {"function locals outside the globals", [](B& b) { b.Functions()[1].parmStart = -1; }, nullptr},
        {"bad parameter count", [](B& b) { b.Functions()[1].numParms = 9; }, nullptr},
        {"bad parameter count", [](B& b) { b.Functions()[1].numParms = -10; }, nullptr},
        {"bad parameter size", [](B& b) { b.Functions()[1].parmSize[0] = 2; }, nullptr},
        {"function parameters outside the globals",
         [](B& b) {
             // The parameters start at the last global word and need three, so they run two words
             // past the end. A single local from the same start still fits, which keeps the locals
             // check from firing first.
             auto& f = b.Functions()[1];
             f.parmStart = b.Alloc(0) - 1;
             f.locals = 1;
             f.parmSize[0] = 3;
         },
         nullptr},
        {"function name outside the strings", [](B& b) { b.Functions()[1].file = 1 << 20; }, nullptr},
        {"definition name outside the strings", [](B& b) { b.GlobalDefs()[1].name = -1; }, nullptr},
        {"global definition outside the globals", [](B& b) { b.GlobalDefs()[1].offset = uint16_t(b.Alloc(0)); },
         nullptr},
        {"field definition outside the fields", [](B& b) { b.DefField("late", ev_vector, ENTITYFIELDS_WORDS - 1); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the previous case left on the hunk, so the cases do not pile up on each
        // other.
        Hunk_FreeToLowMark(levelMark);
        ProgramBuilder b = Base();
        if (c.edit)
            c.edit(b);
        std::vector<uint8_t> file = b.Build();
        if (c.patch)
            c.patch(file);
        EXPECT_EQ(ExpectFatal([&] { LoadImage(file); }), std::string("PR_LoadProgs: progs.dat is corrupt (") + c.what + ")");
        // The tables must be unbound after a refusal, and string lookups must then give the empty
        // text instead of reading the refused file.
        EXPECT_EQ(pr_functions, nullptr) << "nothing of a refused file stays bound";
        EXPECT_STREQ(PR_GetString(5), "");
    }

    ProgramBuilder b = Base();
    // This flag on a field definition has its own message without the "is corrupt" wording, so the
    // case does not fit the table above.
    b.FieldDefs()[1].type |= DEF_SAVEGLOBAL;
    EXPECT_EQ(ExpectFatal([&] { LoadImage(b.Build()); }), "PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL");
}

// What compilers write and the engine accepts: variable-argument counts, builtin numbers
// the table lacks (an error only when called), garbage in operands a statement ignores.
TEST_F(LoadTest, OdditiesOfRealProgramsLoad)
{
    ProgramBuilder b = Base();
    b.Builtin("bprint", 23, -1);
    // The count is -9, the lowest that loads; CorruptFilesAreRefused has -10 turned down.
    b.Builtin("sprint", 24, -1 - 8);
    b.Builtin("future", 500);
    b.Begin("g");
    // The jump of 1 goes to the OP_DONE that follows. The other two operands would be out of range
    // in an add, but a goto does not use them.
    b.Emit(OP_GOTO, 1, -7, 30000);
    b.Emit(OP_DONE);
    b.End();
    Load(b);
    PR_ExecuteProgram(Function("g"));
}

// Tables the file does not align for their records still load and run.
TEST_F(LoadTest, MisalignedTablesLoad)
{
    std::vector<uint8_t> file = Base().Build();
    // One extra byte behind the header moves all tables by one, and the loop adds 1 to the six
    // offsets to match. Tables that were aligned to 4 now start at odd positions.
    file.insert(file.begin() + 60, 0);
    for (int w : {B::H_STATEMENTS_OFS, B::H_GLOBALDEFS_OFS, B::H_FIELDDEFS_OFS, B::H_FUNCTIONS_OFS, B::H_STRINGS_OFS,
                  B::H_GLOBALS_OFS})
        Write32(file, size_t(4 * w), Read32(file, size_t(4 * w)) + 1);
    LoadImage(file);
    PR_AllocEdicts(1);
    EXPECT_NE(ED_FindField("speed"), nullptr);
    pr_globals[OFS_PARM0].f = 3;
    PR_ExecuteProgram(Function("f"));
    EXPECT_EQ(pr_globals[OFS_RETURN].f, 6);
}

TEST_F(LoadTest, LoadingByName)
{
    // The two failures leave by different ways: an empty name is a host error, a missing file is
    // fatal.
    ExpectHostError([] { PR_LoadProgs(""); }, "PR_LoadProgs: passed empty progsname");
    EXPECT_EQ(ExpectFatal([] { PR_LoadProgs("nosuch.dat"); }), "PR_LoadProgs: couldn't load nosuch.dat");
}

TEST_F(LoadTest, StringValues)
{
    ProgramBuilder b = Base();
    int32_t hello = b.String("hello");
    Load(b);
    developer.value = 1;

    EXPECT_STREQ(PR_GetString(hello), "hello");
    // A string value is a plain offset into the text, so it may point into the middle of a string.
    EXPECT_STREQ(PR_GetString(hello + 2), "llo");
    EXPECT_STREQ(PR_GetString(0), "");

    // Engine texts: hunk copies are plain offsets; texts elsewhere are copied first.
    char* copy = ED_NewString("made at run time");
    // Getting the same pointer back shows that hunk text is referred to in place, not copied.
    EXPECT_EQ(PR_GetString(PR_SetString(copy)), copy);
    static const char outside[] = "static text";
    VmString v = PR_SetString(outside);
    EXPECT_STREQ(PR_GetString(v), "static text");
    // A different pointer with the same text proves the copy was made.
    EXPECT_NE(PR_GetString(v), outside);

    // Out of reach, or not ended before the host block is: the empty text.
    std::string text = Printed([] {
        EXPECT_STREQ(PR_GetString(INT32_MIN), "");
        EXPECT_STREQ(PR_GetString(INT32_MAX), "");
    });
    EXPECT_NE(text.find("PR_GetString: bad string"), std::string::npos);
    int mark = Hunk_GetHighMark();
    auto* top = static_cast<char*>(Hunk_HighAllocName(64, "top"));
    auto* blockEnd = static_cast<char*>(host_parms.membase) + host_parms.memsize;
    // Fills everything from the allocation to the last byte of the host block, so a scan from top
    // finds no terminating zero. The offset itself is within reach; the missing end is what makes
    // the lookup give the empty text.
    memset(top, 'x', size_t(blockEnd - top));
    VmString unterminated = VmString(top - pr_strings);
    EXPECT_STREQ(PR_GetString(unterminated), "");
    Hunk_FreeToHighMark(mark);
}

TEST_F(LoadTest, EntityTextEscapes)
{
    Load(Base());
    // A backslash and n become a newline. A backslash before another character becomes one
    // backslash and that character is dropped, so a, backslash, x, b loses its x. A backslash at
    // the very end is kept.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\\nb", "a\nb"}, {"a\\xb", "a\\b"}, {"ab\\", "ab\\"}, {"\\\\", "\\"}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ED_NewString(c.in), c.out) << c.in;
}

}  // namespace
