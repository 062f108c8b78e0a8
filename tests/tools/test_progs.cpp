// The game-logic compiler and the program file it writes.
#include "tests/tools/test_progs_vm.h"
#include "tools/progs/compiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace ksprogs;

namespace {

// Every compiled test program sets the slots the engine calls.
const char* kSlots = R"(
void on_frame() {}
start_frame_function = on_frame;
player_pre_think_function = on_frame;
player_post_think_function = on_frame;
client_kill_function = on_frame;
client_connect_function = on_frame;
put_client_in_server_function = on_frame;
client_disconnect_function = on_frame;
set_new_parms_function = on_frame;
set_change_parms_function = on_frame;
)";

// Compiles slots.ks first, so the compiler finds the engine's slots set and has nothing to warn
// about. The tested text stays a file of its own, so line numbers in its errors count from its own
// start.
CompileResult CompileOne(const std::string& text, const std::string& name = "test.ks")
{
    return Compile({{"slots.ks", kSlots}, {name, text}});
}

// Uses EXPECT because the ASSERT macros cannot return from a function that has a result. After a
// failed compile the test therefore goes on with whatever program came back. Warnings count as
// failures too.
Program MustCompile(const std::string& text)
{
    CompileResult r = CompileOne(text);
    EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_TRUE(r.warnings.empty()) << (r.warnings.empty() ? "" : r.warnings[0]);
    return r.program;
}

// The index counts 32-bit words, so index 2 reads bytes 8 to 11, in the host's byte order. The
// range is not checked; the caller must know the file is long enough.
uint32_t Word(const std::vector<uint8_t>& f, int index)
{
    uint32_t v;
    std::memcpy(&v, &f[size_t(index) * 4], 4);
    return v;
}

// Numbers in the tests depend on this text: its fields take 1 + 3 + 1 words and its builtins are
// numbered 2, 7 and 23. Change it together with those checks.
const char* kSample = R"(
void set_origin(entity e, vector o) = #2;
float random() = #7;
void broadcast_print(string s, ...) = #23;
.float speed;
.vector dest;
.string note;
float counter = 3;
void grow(float by) { counter = counter + by; }
)";

}  // namespace

TEST(ProgsFile, HeaderAndNullEntries)
{
    Program p = MustCompile(kSample);
    std::vector<uint8_t> f = WriteProgram(p);
    // Fifteen header words of 4 bytes: version, crc, an offset and a count for six tables, and the
    // entity field size. This must be an ASSERT, as Word would read past the end of a shorter
    // file.
    ASSERT_GE(f.size(), 60u);
    EXPECT_EQ(Word(f, HDR_VERSION), 6u);
    EXPECT_EQ(Word(f, HDR_CRC), 5927u);
    EXPECT_EQ(Word(f, HDR_NUM_STATEMENTS), p.statements.size());
    EXPECT_EQ(Word(f, HDR_NUM_GLOBALDEFS), p.global_defs.size());
    EXPECT_EQ(Word(f, HDR_NUM_FIELDDEFS), p.field_defs.size());
    EXPECT_EQ(Word(f, HDR_NUM_FUNCTIONS), p.functions.size());
    EXPECT_EQ(Word(f, HDR_NUM_STRINGS), p.strings.size());
    EXPECT_EQ(Word(f, HDR_NUM_GLOBALS), p.globals.size());
    // 105 system words, then speed (1), dest (3), note (1)
    EXPECT_EQ(Word(f, HDR_ENTITY_FIELDS), 110u);
    struct Table { HeaderWord ofs, num; size_t rec; } tables[] = {
        {HDR_OFS_STATEMENTS, HDR_NUM_STATEMENTS, 8}, {HDR_OFS_GLOBALDEFS, HDR_NUM_GLOBALDEFS, 8},
        {HDR_OFS_FIELDDEFS, HDR_NUM_FIELDDEFS, 8},   {HDR_OFS_FUNCTIONS, HDR_NUM_FUNCTIONS, 36},
        {HDR_OFS_STRINGS, HDR_NUM_STRINGS, 1},       {HDR_OFS_GLOBALS, HDR_NUM_GLOBALS, 4}};
    for (const Table& t : tables) {
        EXPECT_EQ(Word(f, t.ofs) % 4, 0u) << "table at header word " << t.ofs;
        EXPECT_LE(Word(f, t.ofs) + Word(f, t.num) * t.rec, f.size());
    }
    // Entry 0 of these tables stays blank so that index 0 can mean nothing: a function slot
    // holding 0 is unset, and name searches skip a definition whose name is 0.
    EXPECT_EQ(p.statements[0], Statement{});
    EXPECT_EQ(p.functions[0], Function{});
    EXPECT_EQ(p.global_defs[0], Def{});
    EXPECT_EQ(p.field_defs[0], Def{});
    EXPECT_EQ(p.strings[0], '\0');
    EXPECT_GE(p.globals.size(), size_t(kSystemGlobalWords));
}

// Words 1 to 3 carry a return value, and parameters start at word 4 with three words each. Eight
// parameters end at word 27, which makes self at 28 the first word that may have a definition.
TEST(ProgsFile, SystemGlobalsAndFieldsAtFixedPlaces)
{
    Program p = MustCompile(kSample);
    // field definitions 1..n are the system fields in their fixed order
    ASSERT_GT(p.field_defs.size(), SystemFields().size());
    for (size_t i = 0; i < SystemFields().size(); i++) {
        const SystemVar& v = SystemFields()[i];
        const Def& d = p.field_defs[i + 1];
        EXPECT_STREQ(p.String(d.name), v.name);
        EXPECT_EQ(d.offset, v.offset) << v.name;
        EXPECT_EQ(d.type, uint16_t(v.type)) << v.name;
    }
    // Offset 104 plus one word makes 105 system words. The game's own fields follow, and the 5
    // words of kSample give the 110 in the header.
    EXPECT_EQ(SystemFields().back().offset, 104);
    for (const Def& d : p.field_defs)
        EXPECT_EQ(d.type & kDefSaveGlobal, 0);

    // A word of -1 means the place is not fixed and must merely lie beyond the system globals. The
    // parms are consecutive: parm1 at 43 puts parm16 at 43 + 15 = 58.
    struct Expect { const char* name; int word; ValueType type; bool saved; } want[] = {
        {"self", 28, ValueType::Entity, false},          {"other", 29, ValueType::Entity, false},
        {"world", 30, ValueType::Entity, false},         {"time", 31, ValueType::Float, false},
        {"map_name", 34, ValueType::String, false},      {"server_flags", 38, ValueType::Float, true},
        {"killed_monsters", 42, ValueType::Float, true}, {"parm1", 43, ValueType::Float, true},
        {"parm16", 58, ValueType::Float, true},          {"forward_vector", 59, ValueType::Vector, false},
        {"right_vector", 65, ValueType::Vector, false},  {"trace_ent", 78, ValueType::Entity, false},
        {"msg_entity", 81, ValueType::Entity, false},    {"start_frame_function", 83, ValueType::Function, false},
        {"set_change_parms_function", 91, ValueType::Function, false},
        {"counter", -1, ValueType::Float, true},          // the game's own globals are kept by saves
    };
    for (const Expect& w : want) {
        const Def* found = nullptr;
        for (const Def& d : p.global_defs)
            if (d.name && w.name == std::string(p.String(d.name)))
                found = &d;
        ASSERT_NE(found, nullptr) << w.name;
        if (w.word >= 0)
            EXPECT_EQ(found->offset, w.word) << w.name;
        else
            EXPECT_GE(found->offset, kSystemGlobalWords) << w.name;
        EXPECT_EQ(ValueType(found->type & 0x7fff), w.type) << w.name;
        EXPECT_EQ((found->type & kDefSaveGlobal) != 0, w.saved) << w.name;
    }
    // no definition sits on the return value or parameter words
    for (size_t i = 1; i < p.global_defs.size(); i++)
        EXPECT_GE(p.global_defs[i].offset, 28) << p.String(p.global_defs[i].name);
    // the function slots hold the index of the function assigned to them
    uint32_t slot = p.globals[83];
    ASSERT_GT(slot, 0u);
    EXPECT_STREQ(p.String(p.functions[slot].name), "on_frame");
}

TEST(ProgsFile, BuiltinsAndFunctionRecords)
{
    Program p = MustCompile(kSample);
    // Returns a reference, so a missing name yields a static blank record that outlives the call,
    // and the checks after it can still read something.
    auto find = [&](const char* name) -> const Function& {
        for (const Function& f : p.functions)
            if (std::string(p.String(f.name)) == name)
                return f;
        static Function none;
        ADD_FAILURE() << "no function " << name;
        return none;
    };
    const Function& so = find("set_origin");
    // A builtin has no code, so its number is stored negated in place of a first statement: #2
    // becomes -2.
    EXPECT_EQ(so.first_statement, -2);
    EXPECT_EQ(so.num_parms, 2);
    EXPECT_EQ(so.parm_size[0], 1);
    EXPECT_EQ(so.parm_size[1], 3);
    EXPECT_EQ(find("broadcast_print").first_statement, -23);
    const Function& grow = find("grow");
    EXPECT_GT(grow.first_statement, 0);
    EXPECT_EQ(grow.num_parms, 1);
    EXPECT_GE(grow.parm_start, kSystemGlobalWords);
    EXPECT_GE(grow.locals, 1);
    EXPECT_STREQ(p.String(grow.file), "test.ks");
}

TEST(ProgsFile, WriteReadRoundTrip)
{
    Program p = MustCompile(kSample);
    std::vector<uint8_t> bytes = WriteProgram(p);
    Program back;
    std::string err;
    ASSERT_TRUE(ReadProgram(bytes, back, err)) << err;
    EXPECT_EQ(back, p);
    EXPECT_EQ(WriteProgram(back), bytes);
    EXPECT_EQ(Disassemble(back), Disassemble(p));
}

TEST(ProgsFile, ReaderRefusesLyingFiles)
{
    std::vector<uint8_t> good = WriteProgram(MustCompile(kSample));
    // Each case spoils one header word in a fresh copy. 1 << 20 statements would need 8 MiB and
    // 100000 functions 3.6 million bytes, while 0xFFFFFFF0 is -16 when read as signed.
    struct Case { const char* what; int word; uint32_t value; } cases[] = {
        {"statement count past the end", HDR_NUM_STATEMENTS, 1u << 20},
        {"negative globals offset", HDR_OFS_GLOBALS, 0xFFFFFFF0u},
        {"strings past the end", HDR_OFS_STRINGS, 1u << 24},
        {"functions overlap the end", HDR_NUM_FUNCTIONS, 100000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        std::memcpy(&bad[size_t(c.word) * 4], &c.value, 4);
        Program p;
        std::string err;
        EXPECT_FALSE(ReadProgram(bad, p, err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
    Program p;
    std::string err;
    // 40 bytes hold ten of the fifteen header words, so the length has to be checked before the
    // header is used.
    EXPECT_FALSE(ReadProgram(std::span<const uint8_t>(good.data(), 40), p, err));
}

TEST(ProgsFile, DisassemblyNamesOperands)
{
    Program p = MustCompile(R"(
.float speed;
void go() { self.speed = 250; }
)");
    std::string text = Disassemble(p);
    // One assignment takes two statements: ADDRESS forms a pointer from the entity in global 28
    // and the field, and STOREP_F writes the float through it. Constants are listed by value in
    // braces.
    EXPECT_NE(text.find("ADDRESS    28(self), "), std::string::npos) << text;
    EXPECT_NE(text.find("(speed)"), std::string::npos);
    EXPECT_NE(text.find("STOREP_F"), std::string::npos);
    EXPECT_NE(text.find("{250}"), std::string::npos);
    EXPECT_NE(text.find("version 6, crc 5927"), std::string::npos);
}

TEST(ProgsCompiler, ErrorsNameFileAndLine)
{
    struct Case { const char* source; const char* where; const char* text; } cases[] = {
        {"float a;\nvoid f()\n{\n    a = b;\n}\n", "bad.ks:4:", "'b' is not declared"},
        {"void f()\n{\n    float x = \"text\";\n}\n", "bad.ks:3:", "expected float but found string"},
        {"float a;\n\nfloat a;\n", "bad.ks:3:", "already declared"},
        {"void f() {\n  self.nothing = 1;\n}\n", "bad.ks:2:", "'nothing' is not a field"},
        {"void g(float a) {}\nvoid f() {\n\n  g();\n}\n", "bad.ks:4:", "takes 1 arguments, not 0"},
        {"void f() {\n  if (1) {\n", "bad.ks:1:", "never closed"},
        {"void f()\n{\n  return 3;\n}\n", "bad.ks:3:", "returns nothing"},
        {"float f()\n{\n  return;\n}\n", "bad.ks:3:", "must return float"},
        {"void f() {\n  break;\n}\n", "bad.ks:2:", "outside a loop"},
        {"const float C = 1;\nvoid f() {\n  C = 2;\n}\n", "bad.ks:3:", "is a constant"},
        {"void f() {\n  string s = \"open\n}\n", "bad.ks:2:", "not closed"},
        {"void b() = #;\n", "bad.ks:1:", "builtin number"},
        {"void p();\nvoid f() { p(); }\n", "bad.ks:1:", "never defined"},
        {"void f() {\n  vector v;\n  v.w = 1;\n}\n", "bad.ks:3:", "x, y and z"},
        {"self = 3;\n", "bad.ks:1:", "'self' is entity but its value is float"},
        {"void f() {\n\n  time = world;\n}\n", "bad.ks:3:", "expected float but found entity"},
        {"/* never\nclosed", "bad.ks:1:", "comment"},
    };
    for (const Case& c : cases) {
        CompileResult r = CompileOne(c.source, "bad.ks");
        ASSERT_FALSE(r.ok) << c.source;
        // One mistake must give one message, without follow-up errors. The check also guards the
        // access to errors[0].
        ASSERT_EQ(r.errors.size(), 1u);
        const std::string& e = r.errors[0];
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(e.rfind(c.where, 0), 0u) << e;
        EXPECT_NE(e.find("error:"), std::string::npos) << e;
        EXPECT_NE(e.find(c.text), std::string::npos) << e;
    }
}

TEST(ProgsCompiler, WarnsAboutUnsetEngineSlots)
{
    // Calls Compile directly, as CompileOne would fill the slots. An unset slot is a warning and
    // not an error, and the first one reported is the slot after the one set here.
    CompileResult r = Compile({{"only.ks", "void f() {}\nstart_frame_function = f;\n"}});
    ASSERT_TRUE(r.ok);
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_NE(r.warnings[0].find("player_pre_think_function"), std::string::npos);
}

// What compiled code computes, run on the test interpreter.
TEST(ProgsCompiler, CodeComputesWhatTheSourceSays)
{
    // Several functions add truth values with weights 1, 2, 4 and so on, so a wrong sum shows
    // which term failed: text_eq gives 1 + 2 + 0 = 3. Calls share the same parameter and return
    // words, so values must be kept across them: in nested, sub(10, 3) = 7 has to survive sub(4,
    // 2) = 2 to give 5. In parts, (1, 10, 3) doubles to (2, 20, 6) and loses 1 from z, which sums
    // to 27.
    Program p = MustCompile(R"(
float fact(float n) { if (n <= 1) return 1; return n * fact(n - 1); }
float sum_to(float n) { float i, s; for (i = 1; i <= n; i += 1) s += i; return s; }
float skip_odd(float n) {
    float i = 0, s = 0;
    while (1) {
        i += 1;
        if (i > n) break;
        if (i & 1) continue;
        s = s + i;
    }
    return s;
}
float do_once() { float k = 0; do k += 1; while (k < 0); return k; }
float dot3() { vector a = [1, 2, 3], b = [4, 5, 6]; return a * b; }
float parts() { vector v = [1, 2, 3]; v.y = 10; v = v * 2 - [0, 0, 1]; return v.x + v.y + v.z; }
float divide_vec() { vector v = [8, 4, 2] / 2; return v.x + v.y + v.z; }
float text_eq() { string a = "abc"; return (a == "abc") + 2 * (a != "abd") + 4 * (a != "abc"); }
float logic() { return (1 && 0) + 2 * (0 || 3) + 4 * !0 + 8 * (6 | 1) + 16 * (6 & 3); }
float negate() { vector v = -[1, 2, 3]; float f = 5; return -f + v.z; }
float sub(float a, float b) { return a - b; }
float nested() { return sub(sub(10, 3), sub(4, 2)); }
float compare(float a, float b) { return (a < b) + 2 * (a <= b) + 4 * (a > b) + 8 * (a >= b) + 16 * (a == b); }
.float hp;
.vector spot;
float fields() {
    entity e = other;
    e.hp = 40;
    e.hp -= 15;
    e.spot = [1, 2, 3];
    e.spot.z = 9;
    return e.hp + e.spot.x + e.spot.z;
}
float() pick;
float one() { return 1; }
float through_var() { pick = one; return pick() + 1; }
float truthy() { string s = ""; entity e = world; return !s + 2 * !e + 4 * !!other; }
)");
    TestVm vm(p);
    // This must not be the world: fields writes its results to other, and truthy expects !!other
    // to be 1.
    vm.g[29] = vm.Ent(3);   // other
    struct Case { const char* fn; float args[2]; float want; } cases[] = {
        {"fact", {5}, 120},         {"sum_to", {10}, 55},     {"skip_odd", {10}, 30},
        {"do_once", {}, 1},         {"dot3", {}, 32},         {"parts", {}, 2 + 20 + 5},
        {"divide_vec", {}, 7},      {"text_eq", {}, 3},       {"logic", {}, 0 + 2 + 4 + 56 + 32},
        {"negate", {}, -8},         {"nested", {}, 5},        {"compare", {1, 2}, 3},
        {"compare", {2, 2}, 2 + 8 + 16},                      {"fields", {}, 25 + 1 + 9},
        {"through_var", {}, 2},     {"truthy", {}, 7},
    };
    for (const Case& c : cases) {
        // Parameter slots are three words apart even for floats, so the second starts at 7.
        // Arguments that a case leaves out are zero.
        vm.SetF(4, c.args[0]);
        vm.SetF(7, c.args[1]);
        vm.Call(c.fn);
        EXPECT_FLOAT_EQ(vm.F(kReturnWord), c.want) << c.fn << "(" << c.args[0] << ", " << c.args[1] << ")";
    }
    // the field writes went to entity 3, nowhere else
    int hp = vm.FieldWord("hp");
    EXPECT_FLOAT_EQ(TestVm::AsF(vm.edicts[3][size_t(hp)]), 25);
    EXPECT_EQ(vm.edicts[2][size_t(hp)], 0u);
}

TEST(ProgsCompiler, CallsPlaceArgumentsAndStateSetsThink)
{
    // The arguments of show contain calls of their own, which reuse the shared parameter and
    // return words. The 8 from twice(4) must be put aside until the vector is built, or it would
    // be lost.
    Program p = MustCompile(R"(
void show(float a, vector b, string c) = #5;
float twice(float x) { return 2 * x; }
void walk() { state(3, walk); }
void go() { show(twice(4), [twice(1), 0, twice(2)], "go"); }
)");
    TestVm vm(p);
    float got_a = 0, got_b[3] = {};
    std::string got_c;
    int got_argc = -1;
    vm.builtins[5] = [&](TestVm& v) {
        got_argc = v.argc;
        got_a = v.ParmF(0);
        // The vector is the second parameter, so it lies in words 7 to 9, yet it counts as one
        // argument in argc.
        for (int k = 0; k < 3; k++)
            got_b[k] = v.F(7 + k);
        got_c = v.Str(v.Parm(2));
    };
    vm.Call("go");
    EXPECT_EQ(got_argc, 3);
    EXPECT_FLOAT_EQ(got_a, 8);
    EXPECT_FLOAT_EQ(got_b[0], 2);
    EXPECT_FLOAT_EQ(got_b[2], 4);
    EXPECT_EQ(got_c, "go");

    // state(3, walk) acts on self and reads the time, so both are set first. It then leaves frame
    // 3, next_think 10 + 0.1 and think holding the index of walk.
    vm.g[28] = vm.Ent(2);
    vm.SetF(31, 10);
    vm.Call("walk");
    EXPECT_FLOAT_EQ(TestVm::AsF(vm.edicts[2][46]), 10.1f);   // next_think
    EXPECT_FLOAT_EQ(TestVm::AsF(vm.edicts[2][30]), 3);       // frame
    EXPECT_EQ(vm.edicts[2][44], uint32_t(vm.FindFunction("walk")));
}

TEST(ProgsCompiler, OutputIsDeterministic)
{
    // The two compiles are separate, so output that followed memory addresses or some other state
    // of one run could differ here.
    std::vector<uint8_t> a = WriteProgram(MustCompile(kSample));
    std::vector<uint8_t> b = WriteProgram(MustCompile(kSample));
    EXPECT_EQ(a, b);
}
