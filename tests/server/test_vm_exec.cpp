// The interpreter: opcode semantics, calls, limits, run-time checks and their reports.
#include "tests/server/test_vm_fixture.h"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace vmtest;

namespace {

// A value in an opcode case: a float, a raw word, a string, or "some NaN".
struct Val {
    // Decides which of the fields below counts; the helper functions fill only that one and leave
    // the others at zero or null.
    enum Kind { F, I, S, NaN } kind;
    float f = 0;
    int32_t i = 0;
    const char* s = nullptr;
};
Val F(float f) { return {Val::F, f}; }
Val I(int32_t i) { return {Val::I, 0, i}; }
Val S(const char* s) { return {Val::S, 0, 0, s}; }
Val AnyNaN() { return {Val::NaN}; }
std::vector<Val> V(float x, float y, float z) { return {F(x), F(y), F(z)}; }

// Infinity and NaN are written as values so that the table can state the results of dividing by
// zero and of unordered comparisons.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row of the opcode table: operands a and b, and the expected result. The length of expect
// decides how many return words are compared, so a scalar result lists one value and a vector
// three. Only F and AnyNaN belong in expect, because the check reads the f field and never i or s.
struct OpCase {
    const char* label;
    uint16_t op;
    std::vector<Val> a, b, expect;
};

// Writes the operand into the program's globals and returns the offset of its first word, ready to
// be used as a statement operand.
int Place(ProgramBuilder& b, const std::vector<Val>& vals)
{
    // Three words are reserved even for a scalar or an empty list, so a vector opcode has a full
    // operand to read and a one-operand opcode such as NOT_F still gets a valid offset for b.
    int at = b.Alloc(3);
    for (size_t k = 0; k < vals.size(); k++) {
        const Val& v = vals[k];
        if (v.kind == Val::F || v.kind == Val::NaN)
            b.SetFloat(at + int(k), v.kind == Val::NaN ? kNaN : v.f);
        else if (v.kind == Val::I)
            b.SetWord(at + int(k), v.i);
        else
            b.SetWord(at + int(k), b.String(v.s));  // "" gets an offset of its own, not 0
    }
    return at;
}

struct ExecTest : VmTest {};

TEST_F(ExecTest, EveryOpcodeComputesItsResult)
{
    // The rows favour the edges where a plain C++ rewrite could go astray. BITAND of 7 and 3.9
    // cuts 3.9 to 3 and gives 3; AND with NaN is true because NaN is not equal to zero; NE_S gives
    // -1, 0 or 1 by text order rather than a plain yes or no.
    const std::vector<OpCase> cases = {
        {"MUL_F", OP_MUL_F, {F(3)}, {F(4)}, {F(12)}},
        {"MUL_V is a dot product", OP_MUL_V, V(1, 2, 3), V(4, 5, 6), {F(32)}},
        {"MUL_FV", OP_MUL_FV, {F(2)}, V(1, 2, 3), V(2, 4, 6)},
        {"MUL_VF", OP_MUL_VF, V(1, 2, 3), {F(2)}, V(2, 4, 6)},
        {"DIV", OP_DIV, {F(1)}, {F(4)}, {F(0.25f)}},
        {"DIV by zero is infinite", OP_DIV, {F(-1)}, {F(0)}, {F(-kInf)}},
        {"DIV zero by zero is NaN", OP_DIV, {F(0)}, {F(0)}, {AnyNaN()}},
        {"ADD_F", OP_ADD_F, {F(1.5f)}, {F(2)}, {F(3.5f)}},
        {"ADD_V", OP_ADD_V, V(1, 2, 3), V(10, 20, 30), V(11, 22, 33)},
        {"SUB_F", OP_SUB_F, {F(1)}, {F(3)}, {F(-2)}},
        {"SUB_V", OP_SUB_V, V(1, 2, 3), V(3, 2, 1), V(-2, 0, 2)},
        {"EQ_F", OP_EQ_F, {F(2)}, {F(2)}, {F(1)}},
        {"EQ_F -0 equals 0", OP_EQ_F, {F(-0.0f)}, {F(0)}, {F(1)}},
        {"EQ_F NaN is unequal", OP_EQ_F, {AnyNaN()}, {AnyNaN()}, {F(0)}},
        {"EQ_V", OP_EQ_V, V(1, 2, 3), V(1, 2, 3), {F(1)}},
        {"EQ_V one part differs", OP_EQ_V, V(1, 2, 3), V(1, 2, 4), {F(0)}},
        {"EQ_S compares text", OP_EQ_S, {S("abc")}, {S("abd")}, {F(0)}},
        {"EQ_S value 0 is the empty text", OP_EQ_S, {I(0)}, {S("")}, {F(1)}},
        {"EQ_E", OP_EQ_E, {I(96)}, {I(96)}, {F(1)}},
        {"EQ_FNC", OP_EQ_FNC, {I(3)}, {I(4)}, {F(0)}},
        {"NE_F NaN differs", OP_NE_F, {AnyNaN()}, {F(1)}, {F(1)}},
        {"NE_V", OP_NE_V, V(1, 2, 3), V(1, 2, 3), {F(0)}},
        {"NE_S lower first", OP_NE_S, {S("abc")}, {S("abd")}, {F(-1)}},
        {"NE_S higher first", OP_NE_S, {S("abd")}, {S("abc")}, {F(1)}},
        {"NE_S equal", OP_NE_S, {S("abc")}, {S("abc")}, {F(0)}},
        {"NE_S bytes are unsigned", OP_NE_S, {S("\xe9")}, {S("a")}, {F(1)}},
        {"NE_S longer text", OP_NE_S, {S("abcdef")}, {S("ab")}, {F(1)}},
        {"NE_E", OP_NE_E, {I(96)}, {I(0)}, {F(1)}},
        {"NE_FNC", OP_NE_FNC, {I(2)}, {I(2)}, {F(0)}},
        {"LE", OP_LE, {F(2)}, {F(2)}, {F(1)}},
        {"GE", OP_GE, {F(1)}, {F(2)}, {F(0)}},
        {"LT", OP_LT, {F(1)}, {F(2)}, {F(1)}},
        {"GT", OP_GT, {F(1)}, {F(2)}, {F(0)}},
        {"LT with NaN is false", OP_LT, {AnyNaN()}, {F(2)}, {F(0)}},
        {"GE with NaN is false", OP_GE, {F(2)}, {AnyNaN()}, {F(0)}},
        {"NOT_F of 0", OP_NOT_F, {F(0)}, {}, {F(1)}},
        {"NOT_F of -0", OP_NOT_F, {F(-0.0f)}, {}, {F(1)}},
        {"NOT_F of NaN", OP_NOT_F, {AnyNaN()}, {}, {F(0)}},
        {"NOT_V", OP_NOT_V, V(0, -0.0f, 0), {}, {F(1)}},
        {"NOT_V one part set", OP_NOT_V, V(0, 0, 1), {}, {F(0)}},
        {"NOT_S of 0", OP_NOT_S, {I(0)}, {}, {F(1)}},
        {"NOT_S of an empty text", OP_NOT_S, {S("")}, {}, {F(1)}},
        {"NOT_S of a text", OP_NOT_S, {S("x")}, {}, {F(0)}},
        {"NOT_ENT of the world", OP_NOT_ENT, {I(0)}, {}, {F(1)}},
        {"NOT_ENT of an entity", OP_NOT_ENT, {I(8)}, {}, {F(0)}},
        {"NOT_FNC", OP_NOT_FNC, {I(1)}, {}, {F(0)}},
        {"AND", OP_AND, {F(1)}, {F(2)}, {F(1)}},
        {"AND with -0", OP_AND, {F(1)}, {F(-0.0f)}, {F(0)}},
        {"AND with NaN", OP_AND, {F(1)}, {AnyNaN()}, {F(1)}},
        {"OR", OP_OR, {F(0)}, {F(-0.0f)}, {F(0)}},
        {"OR one set", OP_OR, {F(0)}, {F(3)}, {F(1)}},
        {"BITAND truncates", OP_BITAND, {F(7)}, {F(3.9f)}, {F(3)}},
        {"BITOR", OP_BITOR, {F(4)}, {F(1.5f)}, {F(5)}},
        {"BITAND saturates huge values", OP_BITAND, {F(1e10f)}, {F(255)}, {F(255)}},
        {"BITOR of NaN", OP_BITOR, {AnyNaN()}, {F(0)}, {F(float(INT32_MIN))}},
    };
    // Each row becomes a program of its own with one function: run the opcode into out, return
    // out, then compare the return words.
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.label);
        // SetUp frees the level's memory only once per test, so the loop must drop the previous
        // row's program itself, or the programs would pile up on the hunk.
        Hunk_FreeToLowMark(levelMark);
        ProgramBuilder b;
        b.Begin("t");
        int a = Place(b, c.a), bb = Place(b, c.b);
        // Three words, because the result may be a vector and OP_RETURN copies three words in any
        // case.
        int out = b.Local(3);
        b.Emit(c.op, a, bb, out);
        b.Emit(OP_RETURN, out);
        b.End();
        Load(b);
        PR_ExecuteProgram(Function("t"));
        for (size_t k = 0; k < c.expect.size(); k++) {
            const Val& e = c.expect[k];
            const VmWord& got = pr_globals[OFS_RETURN + int(k)];
            // NaN equals nothing, not even itself, and its bits may vary, so it is tested by
            // isnan. Other results are compared bit for bit, which also tells -0 from 0: a false
            // comparison must give the word 0, not 0x80000000.
            if (e.kind == Val::NaN)
                EXPECT_TRUE(std::isnan(got.f)) << k;
            else
                EXPECT_EQ(std::bit_cast<uint32_t>(got.f), std::bit_cast<uint32_t>(e.f)) << k << ": " << got.f;
        }
    }
}

TEST_F(ExecTest, EqualTextsAtDifferentOffsetsCompareEqual)
{
    ProgramBuilder b;
    b.Begin("t");
    // y is left as a local here and gets its text only after loading, so the two equal texts
    // cannot share one offset in the program's string table.
    int x = b.Str("abc"), y = b.Local(), out = b.Local();
    b.Emit(OP_EQ_S, x, y, out);
    b.Emit(OP_RETURN, out);
    b.End();
    Load(b);
    // This has to follow Load, which sets up the globals and the strings. The text made at run
    // time has its own storage, so only a comparison of the characters can give 1.
    pr_globals[y].i = PR_SetString(ED_NewString("abc"));
    PR_ExecuteProgram(Function("t"));
    EXPECT_EQ(pr_globals[OFS_RETURN].f, 1.0f);
}

TEST_F(ExecTest, StoresCopyRawWords)
{
    for (uint16_t op : {OP_STORE_F, OP_STORE_S, OP_STORE_ENT, OP_STORE_FLD, OP_STORE_FNC, OP_STORE_V}) {
        SCOPED_TRACE(op);
        Hunk_FreeToLowMark(levelMark);
        ProgramBuilder b;
        b.Begin("t");
        // NaN and -0.0 are values that a float comparison or a conversion on the way could hide or
        // change; comparing the words as integers shows whether the bits arrived intact.
        int from = b.Vector(kNaN, -0.0f, 7), to = b.Local(3);
        b.Emit(op, from, to);
        b.Emit(OP_RETURN, to);
        b.End();
        Load(b);
        PR_ExecuteProgram(Function("t"));
        // The scalar stores promise only the first word, so the other two are checked for
        // OP_STORE_V alone.
        int words = op == OP_STORE_V ? 3 : 1;
        for (int k = 0; k < words; k++)
            EXPECT_EQ(pr_globals[OFS_RETURN + k].i, pr_globals[from + k].i);
    }
}

// IF and IFNOT look at the bit pattern, so -0.0 is true for them.
TEST_F(ExecTest, BranchesTestTheRawWord)
{
    struct Case {
        uint16_t op;
        float value;
        float expect;  // 1 when the branch was taken
    } cases[] = {
        {OP_IF, -0.0f, 1}, {OP_IF, 0.0f, 0}, {OP_IF, 2.0f, 1},
        {OP_IFNOT, -0.0f, 0}, {OP_IFNOT, 0.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.value);
        Hunk_FreeToLowMark(levelMark);
        ProgramBuilder b;
        b.Begin("t");
        int v = b.Float(c.value), zero = b.Float(0), one = b.Float(1);
        // The target is not known yet, so the branch is emitted without one and patched two lines
        // below to the second return. Falling through returns 0 and taking the branch returns 1.
        // For -0.0 the word is 0x80000000, which is not zero, so IF jumps and IFNOT does not.
        int br = b.Emit(c.op, v);
        b.Emit(OP_RETURN, zero);
        b.Patch(br, b.Emit(OP_RETURN, one));
        b.End();
        Load(b);
        PR_ExecuteProgram(Function("t"));
        EXPECT_EQ(pr_globals[OFS_RETURN].f, c.expect);
    }
}

// Calls: parameters by their sizes, results in the return words, locals kept across
// recursion.
TEST_F(ExecTest, CallsPassParametersAndKeepLocals)
{
    ProgramBuilder b;
    // The list gives the size of each parameter in words: a float, then a vector. A wrong size
    // here would make the call copy too few or too many words into the parameters.
    int scale = b.Begin("scale", {1, 3});
    int out = b.Local(3);
    b.Emit(OP_MUL_FV, b.Parm(0), b.Parm(1), out);
    b.Emit(OP_RETURN, out);
    b.End();

    // A recursive factorial: it returns 1 for n up to 1 and otherwise n * fact(n - 1). The
    // returned index is needed inside the body, for the call to itself.
    int fact = b.Begin("fact", {1});
    int n = b.Parm(0), one = b.Float(1), t = b.Local(), r = b.Local();
    // The value of br from this line is dropped at once; the branch that gets patched is the OP_IF
    // on the next line, which skips the early return when n is greater than 1.
    int br = b.Emit(OP_GT, n, one, t);
    br = b.Emit(OP_IF, t);
    b.Emit(OP_RETURN, one);
    // The argument is computed straight into the parameter word, so no separate store is needed
    // before the call.
    b.Patch(br, b.Emit(OP_SUB_F, n, one, OFS_PARM0));
    b.Emit(OP_CALL1, b.FuncRef(fact));
    b.Emit(OP_MUL_F, n, OFS_RETURN, r);  // n is the caller's again
    b.Emit(OP_RETURN, r);
    b.End();

    b.Begin("caller");
    int two = b.Float(2), v = b.Vector(1, 2, 3), res = b.Local(3);
    b.Emit(OP_STORE_F, two, OFS_PARM0);
    b.Emit(OP_STORE_V, v, OFS_PARM1);
    b.Emit(OP_CALL2, b.FuncRef(scale));
    // The result is taken out of the return words before anything else can overwrite them, as any
    // further call or return would.
    b.Emit(OP_STORE_V, OFS_RETURN, res);
    b.Emit(OP_RETURN, res);
    b.End();
    Load(b);

    PR_ExecuteProgram(Function("caller"));
    EXPECT_EQ(pr_globals[OFS_RETURN].f, 2);
    EXPECT_EQ(pr_globals[OFS_RETURN + 1].f, 4);
    EXPECT_EQ(pr_globals[OFS_RETURN + 2].f, 6);

    // A call from the host passes its arguments by writing the parameter words itself. The 99
    // planted in n is a marker: the call overwrites n with 5, computes 5 * 4 * 3 * 2 * 1 = 120 and
    // must put 99 back when it leaves.
    pr_globals[OFS_PARM0].f = 5;
    pr_globals[n].f = 99;
    PR_ExecuteProgram(Function("fact"));
    EXPECT_EQ(pr_globals[OFS_RETURN].f, 120);
    EXPECT_EQ(pr_globals[n].f, 99) << "the outermost call restores its locals too";
    EXPECT_EQ(pr_depth, 0);
}

// DONE copies three words whatever the value; a float in the last global still works.
TEST_F(ExecTest, ReturnOfTheLastGlobalWord)
{
    ProgramBuilder b;
    b.Begin("t");
    // This takes the offset just past the 0, which the next line fills with 42. The order of these
    // two lines matters, because Float hands out the words in turn. The three words copied from
    // there reach beyond the last declared global.
    b.Emit(OP_RETURN, b.Float(0) + 1);  // the word after it is the last global
    b.Float(42);
    b.End();
    Load(b);
    PR_ExecuteProgram(Function("t"));
    EXPECT_EQ(pr_globals[OFS_RETURN].f, 42);
}

// A countdown loop of 2n + 1 statements.
ProgramBuilder Countdown(float n)
{
    ProgramBuilder b;
    b.Begin("loop");
    int i = b.Float(n), one = b.Float(1);
    // Each round takes two statements, the subtraction and the IF that jumps back to it, and a
    // single DONE ends the loop. Starting at n = 3 that makes 3 * 2 + 1 = 7. The start value must
    // be a whole number above zero, or i would never hit exactly 0.
    int top = b.Emit(OP_SUB_F, i, one, i);
    b.Patch(b.Emit(OP_IF, i), top);
    b.Emit(OP_DONE);
    b.End();
    return b;
}

TEST_F(ExecTest, RunawayLimitCountsEachCall)
{
    Load(Countdown(49999));  // 99999 statements
    // The two runs together execute 199998 statements, so they pass only if the limit is counted
    // per call. The second run also needs i back at 49999: left at 0, it would count down through
    // the negative numbers and never stop by itself.
    PR_ExecuteProgram(Function("loop"));
    PR_ExecuteProgram(Function("loop"));  // a fresh count
    EXPECT_EQ(pr_functions[Function("loop")].profile, 2 * 99999);

    Hunk_FreeToLowMark(levelMark);
    // One more round gives 100001 statements. The loop's length is always odd, so the tests put
    // the limit between 99999 and 100001 without touching 100000 itself.
    Load(Countdown(50000));
    std::string text = ExpectHostError([] { PR_ExecuteProgram(Function("loop")); });
    EXPECT_NE(text.find("runaway loop error\n"), std::string::npos) << text;
    EXPECT_EQ(pr_depth, 0);
}

// Builds down(n), which calls itself with n - 1 until n is 0, so a start value of n has n + 1
// functions active at the deepest point. The locals argument pads every level, which lets one
// program reach the depth limit and another the locals limit first.
ProgramBuilder Recursion(int locals)
{
    ProgramBuilder b;
    int f = b.Begin("down", {1});
    int n = b.Parm(0), one = b.Float(1);
    b.Local(locals);
    // IFNOT tests the raw word, which works here because 1 - 1 gives a positive zero. The jump
    // goes to the DONE at the end.
    int skip = b.Emit(OP_IFNOT, n);
    b.Emit(OP_SUB_F, n, one, OFS_PARM0);
    b.Emit(OP_CALL1, b.FuncRef(f));
    b.Patch(skip, b.Emit(OP_DONE));
    b.End();
    return b;
}

TEST_F(ExecTest, CallDepthAndLocalsLimits)
{
    Load(Recursion(1));
    pr_globals[OFS_PARM0].f = 30;  // 31 functions active at once
    PR_ExecuteProgram(Function("down"));
    EXPECT_EQ(pr_depth, 0);

    // One level more than before, 32 active functions, is over the depth limit.
    pr_globals[OFS_PARM0].f = 31;
    std::string text = ExpectHostError([] { PR_ExecuteProgram(Function("down")); });
    EXPECT_NE(text.find("stack overflow\n"), std::string::npos) << text;
    // The error leaves from the middle of the nested calls, so the depth must be put back to 0 for
    // the next call to start from an empty stack.
    EXPECT_EQ(pr_depth, 0);

    Hunk_FreeToLowMark(levelMark);
    // Two levels need at least 2 * 1100 = 2200 words, while the 1100 or so of a single level fit.
    // With the argument 1 the second call is therefore the one that fails, long before the depth
    // limit matters.
    Load(Recursion(1100));  // two levels hold over 2048 words
    pr_globals[OFS_PARM0].f = 1;
    text = ExpectHostError([] { PR_ExecuteProgram(Function("down")); });
    EXPECT_NE(text.find("PR_ExecuteProgram: locals stack overflow\n"), std::string::npos) << text;
    // Nothing stays on the locals stack after the error: one level fits again.
    pr_globals[OFS_PARM0].f = 0;
    // Had the failed run left its 1100 words on the stack, this one call would overflow too.
    PR_ExecuteProgram(Function("down"));
}

TEST_F(ExecTest, BadFunctionValues)
{
    struct Case {
        const char* label;
        int32_t value;  // -1: a builtin number beyond the table
        const char* message;
    } cases[] = {
        {"zero", 0, "NULL function\n"},
        {"past the table", 1000, "NULL function\n"},
        {"negative", -5, "NULL function\n"},
        {"builtin 79", -1, "Bad builtin call number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Hunk_FreeToLowMark(levelMark);
        ProgramBuilder b;
        // The builtin is declared in every round, though only the last case calls it, so that the
        // program is otherwise the same for all four values.
        int bad = b.Builtin("nosuch", 79);
        b.Begin("t");
        // The value goes in as a function constant, so the bad number is met by the CALL0
        // statement at run time and not by the host. That makes it a run error with a printed
        // message, unlike the outermost calls below.
        b.Emit(OP_CALL0, b.FuncRef(c.value == -1 ? bad : c.value));
        b.Emit(OP_DONE);
        b.End();
        Load(b);
        std::string text = ExpectHostError([] { PR_ExecuteProgram(Function("t")); });
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }

    // At the outermost call the same values are the host error of a null function.
    for (int f : {0, pr_header.functionCount, -1})
        ExpectHostError([f] { PR_ExecuteProgram(f); }, "PR_ExecuteProgram: NULL function");
}

// ---- entities, fields, pointers ----

// t(): out = op(ent, fld), or with a store: the vector (1 2 3) stored at &ent.fld.
struct FieldProgram {
    // The program under construction and the offsets of its operands. The test loads b first and
    // then writes ent and fld in pr_globals, since the entity's value depends on the record size
    // known after loading.
    ProgramBuilder b;
    int ent, fld, out;
    explicit FieldProgram(uint16_t op, uint16_t store = OP_DONE)
    {
        b.Begin("t");
        ent = b.Local();
        fld = b.Local();
        out = b.Local(3);
        int src = b.Vector(1, 2, 3);
        b.Emit(op, ent, fld, out);
        // OP_DONE stands for no store. With a store, out holds the address made by OP_ADDRESS and
        // src is written through it; the function then returns the address, not the vector.
        if (store != OP_DONE)
            b.Emit(store, src, out);
        b.Emit(OP_RETURN, out);
        b.End();
    }
};

TEST_F(ExecTest, FieldLoadsAndStoresThroughPointers)
{
    FieldProgram p(OP_LOAD_V);
    Load(p.b);
    Edict* e = EDICT_NUM(1);
    Vec3 org = {4, 5, 6};
    Vec_Copy(org, e->v.origin);
    // Programs count fields in four-byte words, while offsetof counts bytes.
    int originWord = offsetof(EntityFields, origin) / 4;
    pr_globals[p.ent].i = EDICT_TO_PROG(e);
    pr_globals[p.fld].i = originWord;
    PR_ExecuteProgram(Function("t"));
    EXPECT_EQ(pr_globals[OFS_RETURN + 2].f, 6);

    Hunk_FreeToLowMark(levelMark);
    FieldProgram q(OP_ADDRESS, OP_STOREP_V);
    // The field block is set to 120 words before loading, so the records are laid out for that
    // size and the highest valid field is 119.
    q.b.SetEntityFields(120);
    Load(q.b);
    e = EDICT_NUM(2047);
    pr_globals[q.ent].i = EDICT_TO_PROG(e);
    pr_globals[q.fld].i = 117;  // the last vector of the block
    PR_ExecuteProgram(Function("t"));
    // The vector covers words 117 to 119, so its z part, 3, must land in the very last word.
    EXPECT_EQ(ED_FieldWords(e)[119].f, 3);
}

// Every typed store through a pointer and every typed load moves raw words.
TEST_F(ExecTest, TypedLoadsAndPointerStoresMoveRawWords)
{
    // Each store is paired with the load of the same type, so a value goes into the entity through
    // a pointer and comes back through the field.
    const std::pair<uint16_t, uint16_t> pairs[] = {
        {OP_STOREP_F, OP_LOAD_F}, {OP_STOREP_V, OP_LOAD_V}, {OP_STOREP_S, OP_LOAD_S},
        {OP_STOREP_ENT, OP_LOAD_ENT}, {OP_STOREP_FLD, OP_LOAD_FLD}, {OP_STOREP_FNC, OP_LOAD_FNC},
    };
    for (auto [store, load] : pairs) {
        SCOPED_TRACE(store);
        Hunk_FreeToLowMark(levelMark);
        ProgramBuilder b;
        b.Begin("t");
        // The field starts three words before the end of the block, the last place where a vector
        // still fits.
        int ent = b.Local(), fld = b.FieldRef(ENTITYFIELDS_WORDS - 3), ptr = b.Local(), out = b.Local(3);
        int src = b.Vector(kNaN, -0.0f, 5);
        b.Emit(OP_ADDRESS, ent, fld, ptr);
        b.Emit(store, src, ptr);
        b.Emit(load, ent, fld, out);
        b.Emit(OP_RETURN, out);
        b.End();
        Load(b);
        pr_globals[ent].i = EDICT_TO_PROG(EDICT_NUM(1));
        PR_ExecuteProgram(Function("t"));
        // All three entity words are checked after each store. A scalar store must leave the
        // second and third at the 0 of a fresh edict, which would reveal a store that copies a
        // whole vector.
        int words = load == OP_LOAD_V ? 3 : 1;
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(ED_FieldWords(EDICT_NUM(1))[ENTITYFIELDS_WORDS - 3 + k].i, k < words ? pr_globals[src + k].i : 0);
        for (int k = 0; k < words; k++)
            EXPECT_EQ(pr_globals[OFS_RETURN + k].i, pr_globals[src + k].i);
    }
}

// CALLn tells a builtin how many arguments it has.
TEST_F(ExecTest, CallsSetTheArgumentCount)
{
    // Static, because a lambda without captures can reach it only that way. Each print replaces
    // the text, so only the last call's output is left to check.
    static std::string printed;
    pr_world.printToAllClients = [](const char* t) { printed = t; };
    ProgramBuilder b;
    int bprint = b.Builtin("bprint", 23, -1);
    b.Begin("t");
    int s1 = b.Str("one "), s2 = b.Str("two "), s3 = b.Str("three");
    b.Emit(OP_STORE_S, s1, OFS_PARM0);
    b.Emit(OP_STORE_S, s2, OFS_PARM1);
    b.Emit(OP_STORE_S, s3, OFS_PARM2);
    // The call with three arguments comes first on purpose. The third parameter word still holds
    // its text during CALL2, so the output "one two " shows that the builtin goes by the count and
    // not by what lies in the parameters.
    b.Emit(OP_CALL3, b.FuncRef(bprint));
    b.Emit(OP_CALL2, b.FuncRef(bprint));
    b.Emit(OP_DONE);
    b.End();
    Load(b);
    PR_ExecuteProgram(Function("t"));
    EXPECT_EQ(printed, "one two ");
    EXPECT_EQ(pr_argc, 2);
}

// Each case breaks one rule for entity, field or pointer values: an entity is a whole multiple of
// the record size within the table, a field lies inside the block with all its words, and a
// pointer hits a whole word in a record's fields, not its header.
TEST_F(ExecTest, BadEntityFieldAndPointerValuesAreRunErrors)
{
    constexpr int last = ENTITYFIELDS_WORDS;  // first word past the field block
    constexpr int H = EDICT_HEADER_SIZE;
    struct Case {
        const char* label;
        uint16_t op;
        // A function rather than a number, because the record size is known only once the program
        // is loaded.
        int32_t (*value)(int32_t size);  // the entity, or for STOREP the pointer
        int32_t field;
        const char* message;
    } cases[] = {
        {"entity not on a record boundary", OP_LOAD_F, [](int32_t s) { return s + 4; }, 0, "bad entity"},
        {"entity past the last record", OP_LOAD_F, [](int32_t s) { return MAX_EDICTS * s; }, 0, "bad entity"},
        {"negative entity", OP_LOAD_ENT, [](int32_t s) { return -s; }, 0, "bad entity"},
        {"field past the block", OP_LOAD_F, [](int32_t s) { return s; }, last, "bad field"},
        {"negative field", OP_LOAD_S, [](int32_t s) { return s; }, -1, "bad field"},
        {"vector overlapping the end", OP_LOAD_V, [](int32_t s) { return s; }, last - 2, "bad field"},
        {"address of a bad entity", OP_ADDRESS, [](int32_t) { return 12; }, 0, "bad entity"},
        {"address of a bad field", OP_ADDRESS, [](int32_t s) { return s; }, last, "bad field"},
        {"pointer into a header", OP_STOREP_F, [](int32_t s) { return s + 4; }, 0, "bad pointer"},
        {"misaligned pointer", OP_STOREP_F, [](int32_t s) { return s + H + 2; }, 0, "bad pointer"},
        {"negative pointer", OP_STOREP_ENT, [](int32_t) { return -4; }, 0, "bad pointer"},
        {"vector past the block", OP_STOREP_V, [](int32_t s) { return s + H + 4 * (last - 2); }, 0, "bad pointer"},
        {"pointer past the records", OP_STOREP_F, [](int32_t s) { return MAX_EDICTS * s + H; }, 0, "bad pointer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Hunk_FreeToLowMark(levelMark);
        // Relies on the STOREP opcodes being numbered without a gap from OP_STOREP_F to
        // OP_STOREP_FNC.
        bool store = c.op >= OP_STOREP_F && c.op <= OP_STOREP_FNC;
        ProgramBuilder b;
        b.Begin("t");
        // For a store, ent holds the pointer and fld is not used. The vector cases start at last -
        // 2, so their words would be last - 2, last - 1 and last, the final one just outside the
        // block.
        int ent = b.Local(), fld = b.Local(), out = b.Local(3), src = b.Vector(1, 2, 3);
        if (store)
            b.Emit(c.op, src, ent);
        else
            b.Emit(c.op, ent, fld, out);
        b.Emit(OP_DONE);
        b.End();
        Load(b);
        pr_globals[ent].i = c.value(pr_edictSize);
        pr_globals[fld].i = c.field;
        // The host error itself carries only the general "Program error"; the exact reason has to
        // be looked up in the captured console text.
        std::string text = ExpectHostError([] { PR_ExecuteProgram(Function("t")); });
        EXPECT_NE(text.find(std::string(c.message) + "\n"), std::string::npos) << text;
    }
}

TEST_F(ExecTest, AddressOfTheWorldOnlyWhileLoading)
{
    FieldProgram p(OP_ADDRESS);
    Load(p.b);
    pr_globals[p.ent].i = 0;
    pr_globals[p.fld].i = 10;
    // An inactive server stands for the loading phase, when the world's fields may still be
    // written. The expected address is the header of record 0 plus 10 words of 4 bytes, that is
    // 40.
    sv.active = false;
    PR_ExecuteProgram(Function("t"));
    EXPECT_EQ(pr_globals[OFS_RETURN].i, EDICT_HEADER_SIZE + 40);

    sv.active = true;
    // The globals are unchanged, so the active flag alone turns the same statement into an error.
    std::string text = ExpectHostError([] { PR_ExecuteProgram(Function("t")); });
    EXPECT_NE(text.find("assignment to world entity\n"), std::string::npos);
}

TEST_F(ExecTest, StateSetsThinkAndFrame)
{
    ProgramBuilder b;
    int think = b.Begin("think");
    b.Emit(OP_DONE);
    b.End();
    b.Begin("t");
    int frame = b.Local();
    // OP_STATE names no entity: it works on self and reads the time from the global struct, which
    // is why both are set before the call. The next think time is 5 + 0.1 = 5.1.
    b.Emit(OP_STATE, frame, b.FuncRef(think));
    b.Emit(OP_DONE);
    b.End();
    Load(b);
    Edict* e = EDICT_NUM(1);
    pr_global_struct->self = EDICT_TO_PROG(e);
    pr_global_struct->time = 5;
    pr_globals[frame].f = -0.0f;  // equal to the frame 0: left alone
    PR_ExecuteProgram(Function("t"));
    EXPECT_FLOAT_EQ(e->v.next_think, 5.1f);
    // Compared by bits, because -0.0 == 0 would hide a write: a stored -0.0 would show as
    // 0x80000000.
    EXPECT_EQ(std::bit_cast<uint32_t>(e->v.frame), 0u);
    EXPECT_EQ(e->v.think, think);
    pr_globals[frame].f = 3;
    PR_ExecuteProgram(Function("t"));
    EXPECT_EQ(e->v.frame, 3);

    // An offset of 3 cannot be the start of a record, so self is checked like any other entity
    // value.
    pr_global_struct->self = 3;
    std::string text = ExpectHostError([] { PR_ExecuteProgram(Function("t")); });
    EXPECT_NE(text.find("bad entity\n"), std::string::npos);
}

// ---- reports ----

TEST_F(ExecTest, RunErrorPrintsStatementTraceAndMessage)
{
    ProgramBuilder b;
    int inner = b.Begin("inner");
    int x = b.Float(1);
    b.DefGlobal("x", ev_float, x);
    // Raises x from 1 to 2 before the next statement fails by calling function 0. The run ends by
    // the error and not by a return, so x still reads 2.0 in the operand checks below.
    b.Emit(OP_ADD_F, x, x, x);
    b.Emit(OP_CALL0, b.Int(0));
    b.Emit(OP_DONE);
    b.End();
    b.Begin("outer");
    b.Emit(OP_CALL0, b.FuncRef(inner));
    b.Emit(OP_DONE);
    b.End();
    Load(b);

    std::string text = ExpectHostError([] { PR_ExecuteProgram(Function("outer")); });
    EXPECT_NE(text.find("CALL0      "), std::string::npos) << text;
    // The trace runs from the innermost function outwards and ends with the host, which has no
    // function to name.
    EXPECT_NE(text.find("     test.qc : inner\n     test.qc : outer\n<NO FUNCTION>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NULL function\n"), std::string::npos);
    EXPECT_EQ(pr_depth, 0);

    // The statement printer's operand texts, padded to 20 and one more space.
    auto padded = [](std::string t) {
        // The max keeps a text longer than 20 characters whole; resize alone would cut it.
        t.resize(std::max<size_t>(t.size(), 20), ' ');
        return t + " ";
    };
    // GlobalString adds the value to the offset and name, GlobalName leaves it out, and a word
    // without a definition shows as "(?]".
    EXPECT_EQ(PR_GlobalString(x), padded(std::to_string(x) + "(x)  2.0"));
    EXPECT_EQ(PR_GlobalName(x), padded(std::to_string(x) + "(x)"));
    EXPECT_EQ(PR_GlobalString(5), padded("5(?]"));
    PR_ResetExecution();
    EXPECT_EQ(Printed(PR_StackTrace), "<NO STACK>\n");
}

TEST_F(ExecTest, TraceBuiltinPrintsEachStatement)
{
    ProgramBuilder b;
    int on = b.Builtin("traceon", 29);
    b.Begin("t");
    int x = b.Float(1);
    // Tracing is switched on by this call, so the lines looked for below come from the statements
    // after it.
    b.Emit(OP_CALL0, b.FuncRef(on));
    b.Emit(OP_ADD_F, x, x, x);
    // Branch offsets are relative to the branch itself, so 1 leads simply to the next statement.
    b.Emit(OP_GOTO, 1);
    b.Emit(OP_DONE);
    b.End();
    b.Begin("u");
    b.Emit(OP_ADD_F, x, x, x);
    b.Emit(OP_DONE);
    b.End();
    Load(b);
    std::string text = Printed([] { PR_ExecuteProgram(Function("t")); });
    EXPECT_NE(text.find("ADD_F      "), std::string::npos) << text;
    EXPECT_NE(text.find("GOTO       branch 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DONE"), std::string::npos) << text;
    EXPECT_TRUE(pr_trace);
    // pr_trace is still set from the first run, so the empty output shows that it is cleared when
    // a call starts, not when one ends.
    EXPECT_EQ(Printed([] { PR_ExecuteProgram(Function("u")); }), "") << "every call starts untraced";
}

TEST_F(ExecTest, ProfileReportsTenAndResets)
{
    ProgramBuilder b;
    std::vector<int> fns;
    for (int i = 0; i < 12; i++) {
        fns.push_back(b.Begin("f" + std::to_string(i)));
        // Function number i runs i jumps of one statement and a DONE, i + 1 statements in all. The
        // counts are 1 to 12 with no ties, so the order of the report is fixed.
        for (int k = 0; k < i; k++)
            b.Emit(OP_GOTO, 1);
        b.Emit(OP_DONE);
        b.End();
    }
    Load(b);
    for (int f : fns)
        PR_ExecuteProgram(f);

    sv.active = false;
    EXPECT_EQ(Printed(PR_Profile_f), "") << "only with an active server";
    sv.active = true;
    std::string text = Printed(PR_Profile_f);
    // All twelve functions have run, but the report stops at ten lines, from 12 down to 3.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << text;
    EXPECT_EQ(text.substr(0, 16), "     12 f11\n    ");
    // Nothing is left to report, so the first report must also have cleared the two functions it
    // did not print, those with counts 1 and 2.
    EXPECT_EQ(Printed(PR_Profile_f), "");
}

TEST_F(ExecTest, BuiltinAsCallbackRunsDirectly)
{
    ProgramBuilder b;
    int spawn = b.Builtin("spawn", 14);
    Load(b);
    int before = pr_numEdicts;
    // The host calls the builtin's function index with no program function around it. The new
    // entity comes back as a byte offset: the edict number, which equals the old count, times the
    // record size.
    PR_ExecuteProgram(spawn);
    EXPECT_EQ(pr_numEdicts, before + 1);
    EXPECT_EQ(pr_globals[OFS_RETURN].i, before * pr_edictSize);
}

}  // namespace
