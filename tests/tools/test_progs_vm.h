// A tiny interpreter of compiled programs for the toolchain's tests: enough of the
// machine to run what the compiler emits and check what it computes.
#pragma once

#include "tools/progs/progs_file.h"

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Runs a compiled program statement by statement on its own copy of the globals and string table.
// A test registers builtins by number and then uses Call; arguments and results travel through
// fixed words of g, which builtins reach with Parm, ParmF and ReturnF. Entity values are byte
// offsets as Ent makes them, and field loads and stores go through FieldRef, which checks them
// against edicts. The program is held by reference, so it must outlive the machine. What a run
// leaves in g, strings and edicts is still there for the next Call.
struct TestVm {
    // The header takes up room in entity offsets alone; edicts stores just the fields. With 105
    // fields Stride is 96 + 420 = 516, so entity 2 is offset 1032.
    static constexpr int kHeaderBytes = 96;

    explicit TestVm(const ksprogs::Program& prog, int num_edicts = 8)
        : p(prog), g(prog.globals), strings(prog.strings),
          edicts(size_t(num_edicts), std::vector<uint32_t>(size_t(prog.entity_fields), 0))
    {
    }

    const ksprogs::Program& p;
    std::vector<uint32_t> g;
    std::string strings;
    std::vector<std::vector<uint32_t>> edicts;
    std::map<int, std::function<void(TestVm&)>> builtins;
    int argc = 0;
    long long statements_run = 0;

    int Stride() const { return kHeaderBytes + 4 * p.entity_fields; }
    uint32_t Ent(int num) const { return uint32_t(num * Stride()); }
    int Num(uint32_t ent) const { return int(ent) / Stride(); }

    float F(int w) const { float f; std::memcpy(&f, &g[size_t(w)], 4); return f; }
    void SetF(int w, float f) { std::memcpy(&g[size_t(w)], &f, 4); }
    static float AsF(uint32_t u) { float f; std::memcpy(&f, &u, 4); return f; }
    static uint32_t Bits(float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; }
    // An offset past the end reads as an empty string. The pointer goes into strings, so use it
    // before the next NewString.
    const char* Str(uint32_t ofs) const { return ofs < strings.size() ? strings.c_str() + ofs : ""; }
    // The new text starts where the table ended: adding "abc" to a table of 10 bytes returns 10
    // and leaves 14, terminator included.
    uint32_t NewString(const std::string& s)
    {
        uint32_t ofs = uint32_t(strings.size());
        strings += s;
        strings += '\0';
        return ofs;
    }
    // Parameters lie three words apart so that each can hold a vector; parameter 2 starts at
    // kParmWord0 + 6 even after two floats.
    float ParmF(int i) const { return F(ksprogs::kParmWord0 + 3 * i); }
    uint32_t Parm(int i) const { return g[size_t(ksprogs::kParmWord0 + 3 * i)]; }
    void ReturnF(float f) { SetF(ksprogs::kReturnWord, f); }

    int FindFunction(const std::string& name) const
    {
        // The search starts at 1 because 0 is the answer for a name that isn't found.
        for (size_t i = 1; i < p.functions.size(); i++)
            if (name == p.String(p.functions[i].name))
                return int(i);
        return 0;
    }
    int FieldWord(const std::string& name) const
    {
        for (const ksprogs::Def& d : p.field_defs)
            if (name == p.String(d.name) && d.name)
                return d.offset;
        throw std::runtime_error("no field " + name);
    }
    int GlobalWord(const std::string& name) const
    {
        for (const ksprogs::Def& d : p.global_defs)
            if (name == p.String(d.name) && d.name)
                return d.offset;
        throw std::runtime_error("no global " + name);
    }
    uint32_t& FieldRef(uint32_t ent, int word)
    {
        int n = Num(ent);
        if (n < 0 || size_t(n) >= edicts.size() || word < 0 || word >= p.entity_fields)
            throw std::runtime_error("field access out of range");
        return edicts[size_t(n)][size_t(word)];
    }

    // Runs function fnum to completion; throws on any machine error.
    void Call(int fnum)
    {
        struct Frame {
            int fn;
            int st;
            std::vector<uint32_t> saved;
        };
        std::vector<Frame> stack;
        int fn = 0, st = 0;
        // Locals live at fixed places in g, so a recursive call would overwrite those of the outer
        // one. The callee's whole block is therefore saved before the arguments are copied over
        // its start.
        auto enter = [&](int f) {
            const ksprogs::Function& r = p.functions[size_t(f)];
            Frame fr{fn, st, {}};
            fr.saved.assign(g.begin() + r.parm_start, g.begin() + r.parm_start + r.locals);
            stack.push_back(std::move(fr));
            int at = r.parm_start;
            // Arguments are packed as they move: a float followed by a vector is read from
            // parameter words 0 and 3 to 5 and lands in local words 0 to 3.
            for (int i = 0; i < r.num_parms; i++)
                for (int k = 0; k < r.parm_size[size_t(i)]; k++)
                    g[size_t(at++)] = g[size_t(ksprogs::kParmWord0 + 3 * i + k)];
            fn = f;
            // The loop increments st before it fetches, so entry stops one short of the first
            // statement.
            st = r.first_statement - 1;
            if (stack.size() > 32)
                throw std::runtime_error("stack overflow");
        };
        // Puts back the block that enter saved, then resumes the caller at its call statement,
        // from which the loop steps on. The block is found through fn, so fn must change after the
        // copy.
        auto leave = [&]() {
            const ksprogs::Function& r = p.functions[size_t(fn)];
            Frame& fr = stack.back();
            std::copy(fr.saved.begin(), fr.saved.end(), g.begin() + r.parm_start);
            fn = fr.fn;
            st = fr.st;
            stack.pop_back();
        };
        if (fnum <= 0 || size_t(fnum) >= p.functions.size())
            throw std::runtime_error("NULL function");
        enter(fnum);
        // The limit covers one Call with the program functions it enters; a builtin that uses Call
        // starts a fresh count. statements_run adds up over all of them.
        for (int count = 0;; count++) {
            if (count >= 100000)
                throw std::runtime_error("runaway loop error");
            statements_run++;
            const ksprogs::Statement& s = p.statements[size_t(++st)];
            auto A = [&](int k = 0) -> uint32_t& { return g[size_t(s.a + k)]; };
            auto B = [&](int k = 0) -> uint32_t& { return g[size_t(s.b + k)]; };
            auto C = [&](int k = 0) -> uint32_t& { return g[size_t(s.c + k)]; };
            auto fa = [&](int k = 0) { return AsF(A(k)); };
            auto fb = [&](int k = 0) { return AsF(B(k)); };
            auto setc = [&](float f, int k = 0) { C(k) = Bits(f); };
            using namespace ksprogs;
            switch (s.op) {
            case OP_DONE:
            case OP_RETURN:
                // Copied before leave, since the operand may be a local that leave overwrites.
                // Three words go across whatever the type, so a vector comes back whole.
                for (int k = 0; k < 3; k++)
                    g[size_t(kReturnWord + k)] = A(k);
                leave();
                if (stack.empty())
                    return;
                break;
            case OP_MUL_F: setc(fa() * fb()); break;
            case OP_MUL_V: setc(fa(0) * fb(0) + fa(1) * fb(1) + fa(2) * fb(2)); break;
            // The float is read once up front, so a result that overlaps it can't change the
            // factor halfway.
            case OP_MUL_FV: { float a = fa(); for (int k = 0; k < 3; k++) setc(a * fb(k), k); break; }
            case OP_MUL_VF: { float b = fb(); for (int k = 0; k < 3; k++) setc(fa(k) * b, k); break; }
            case OP_DIV: setc(fa() / fb()); break;
            case OP_ADD_F: setc(fa() + fb()); break;
            case OP_ADD_V: for (int k = 0; k < 3; k++) setc(fa(k) + fb(k), k); break;
            case OP_SUB_F: setc(fa() - fb()); break;
            case OP_SUB_V: for (int k = 0; k < 3; k++) setc(fa(k) - fb(k), k); break;
            case OP_EQ_F: setc(fa() == fb()); break;
            case OP_EQ_V: setc(fa(0) == fb(0) && fa(1) == fb(1) && fa(2) == fb(2)); break;
            case OP_EQ_S: setc(std::strcmp(Str(A()), Str(B())) == 0); break;
            case OP_EQ_E: case OP_EQ_FNC: setc(A() == B()); break;
            case OP_NE_F: setc(fa() != fb()); break;
            case OP_NE_V: setc(fa(0) != fb(0) || fa(1) != fb(1) || fa(2) != fb(2)); break;
            // Gives the sign of the comparison, not plain truth: "a" against "b" is -1, "b"
            // against "a" is 1, equal texts are 0.
            case OP_NE_S: { int c = std::strcmp(Str(A()), Str(B())); setc(float(c < 0 ? -1 : c > 0)); break; }
            case OP_NE_E: case OP_NE_FNC: setc(A() != B()); break;
            case OP_LE: setc(fa() <= fb()); break;
            case OP_GE: setc(fa() >= fb()); break;
            case OP_LT: setc(fa() < fb()); break;
            case OP_GT: setc(fa() > fb()); break;
            case OP_LOAD_F: case OP_LOAD_S: case OP_LOAD_ENT: case OP_LOAD_FLD: case OP_LOAD_FNC:
                C() = FieldRef(A(), int(B()));
                break;
            case OP_LOAD_V:
                for (int k = 0; k < 3; k++)
                    C(k) = FieldRef(A(), int(B()) + k);
                break;
            // The pointer is a byte offset that counts the header: field 10 of entity 2, with a
            // stride of 516, is 1032 + 96 + 40 = 1168.
            case OP_ADDRESS:
                C() = A() + uint32_t(kHeaderBytes) + 4 * B();
                break;
            case OP_STORE_F: case OP_STORE_S: case OP_STORE_ENT: case OP_STORE_FLD: case OP_STORE_FNC:
                B() = A();
                break;
            case OP_STORE_V: for (int k = 0; k < 3; k++) B(k) = A(k); break;
            case OP_STOREP_F: case OP_STOREP_S: case OP_STOREP_ENT: case OP_STOREP_FLD: case OP_STOREP_FNC:
            case OP_STOREP_V: {
                uint32_t ptr = B();
                // Undoes OP_ADDRESS: 1168 % 516 is 136, which gives back entity offset 1032 and
                // word (136 - 96) / 4 = 10. For a pointer into the header the unsigned subtraction
                // wraps to a huge word, and FieldRef throws.
                uint32_t ent = ptr - ptr % uint32_t(Stride());
                int word = int((ptr % uint32_t(Stride()) - kHeaderBytes) / 4);
                int n = s.op == OP_STOREP_V ? 3 : 1;
                for (int k = 0; k < n; k++)
                    FieldRef(ent, word + k) = A(k);
                break;
            }
            case OP_NOT_F: setc(fa() == 0); break;
            case OP_NOT_V: setc(fa(0) == 0 && fa(1) == 0 && fa(2) == 0); break;
            case OP_NOT_S: setc(A() == 0 || !*Str(A())); break;
            case OP_NOT_ENT: case OP_NOT_FNC: setc(A() == 0); break;
            // The raw word is tested, so a negative zero counts as true here, while OP_NOT_F takes
            // it for zero. Jumps are relative to the branch itself, less one for the loop's
            // increment: 5 at statement 10 continues at 15.
            case OP_IF: if (A()) st += s.b - 1; break;
            case OP_IFNOT: if (!A()) st += s.b - 1; break;
            case OP_GOTO: st += s.a - 1; break;
            case OP_AND: setc(fa() != 0 && fb() != 0); break;
            case OP_OR: setc(fa() != 0 || fb() != 0); break;
            case OP_BITAND: setc(float(int(fa()) & int(fb()))); break;
            case OP_BITOR: setc(float(int(fa()) | int(fb()))); break;
            case OP_STATE: {
                // The global words 28 and 31 and the fields 30, 44 and 46 are fixed numbers, not
                // looked up by name, so the program's layout must agree with them.
                uint32_t self = g[28];
                FieldRef(self, 46) = Bits(F(31) + 0.1f);
                FieldRef(self, 30) = A();
                FieldRef(self, 44) = B();
                break;
            }
            default:
                if (s.op >= OP_CALL0 && s.op <= OP_CALL8) {
                    uint32_t f = A();
                    if (f == 0 || f >= p.functions.size())
                        throw std::runtime_error("NULL function");
                    const ksprogs::Function& r = p.functions[f];
                    // A negative first statement is a builtin's number: -7 runs builtins[7]. It
                    // gets no frame and no saved locals, and the loop simply goes on to the next
                    // statement. argc is set for builtins alone.
                    if (r.first_statement < 0) {
                        auto b = builtins.find(-r.first_statement);
                        if (b == builtins.end())
                            throw std::runtime_error("no builtin " + std::to_string(-r.first_statement) + " (" +
                                                     p.String(r.name) + ")");
                        argc = s.op - OP_CALL0;
                        b->second(*this);
                    } else {
                        enter(int(f));
                    }
                    break;
                }
                throw std::runtime_error("bad opcode");
            }
        }
    }

    void Call(const std::string& name)
    {
        int f = FindFunction(name);
        if (!f)
            throw std::runtime_error("no function " + name);
        Call(f);
    }
};
