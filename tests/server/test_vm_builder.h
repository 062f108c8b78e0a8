// A small writer of game-logic program files for the VM tests and the benchmark: globals,
// fields, functions and statements are added by hand and Build() lays out the file.
#pragma once
#include "core/memory.h"
#include "server/vm/progs.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace vmtest {

class ProgramBuilder {
public:
    ProgramBuilder()
    {
        strings_.push_back(0);  // offset 0 is ""
        globals_.resize(GLOBALVARS_WORDS);
        statements_.push_back({OP_DONE, 0, 0, 0});
        functions_.push_back(ProgsFunction{});
        globalDefs_.push_back({0, 0, 0});
        fieldDefs_.push_back({0, 0, 0});
    }

    int32_t String(const std::string& s)
    {
        auto it = stringOffsets_.find(s);
        if (it != stringOffsets_.end())
            return it->second;
        int32_t at = int32_t(strings_.size());
        strings_.insert(strings_.end(), s.begin(), s.end());
        strings_.push_back(0);
        stringOffsets_[s] = at;
        return at;
    }

    // ---- globals ----
    int Alloc(int words)
    {
        int at = int(globals_.size());
        globals_.resize(globals_.size() + size_t(words));
        return at;
    }
    int Float(float v)
    {
        int at = Alloc(1);
        globals_[size_t(at)].f = v;
        return at;
    }
    int Int(int32_t v)
    {
        int at = Alloc(1);
        globals_[size_t(at)].i = v;
        return at;
    }
    int Vector(float x, float y, float z)
    {
        int at = Alloc(3);
        globals_[size_t(at)].f = x;
        globals_[size_t(at) + 1].f = y;
        globals_[size_t(at) + 2].f = z;
        return at;
    }
    int Str(const std::string& s) { return Int(String(s)); }
    void SetWord(int at, int32_t v) { globals_[size_t(at)].i = v; }
    void SetFloat(int at, float v) { globals_[size_t(at)].f = v; }
    // A named global definition over existing words.
    void DefGlobal(const std::string& name, uint16_t type, int offset)
    {
        globalDefs_.push_back({type, uint16_t(offset), String(name)});
    }

    // ---- fields ----
    // The next free field word(s) after the system fields, with a definition and the
    // global of the same name holding its offset, as a compiler lays them out.
    int Field(const std::string& name, uint16_t type)
    {
        int words = type == ev_vector ? 3 : 1;
        int at = nextField_;
        nextField_ += words;
        DefField(name, type, at);
        return at;
    }
    void DefField(const std::string& name, uint16_t type, int offset)
    {
        fieldDefs_.push_back({type, uint16_t(offset), String(name)});
        if (type == ev_vector) {
            for (int i = 0; i < 3; i++)
                fieldDefs_.push_back({ev_float, uint16_t(offset + i), String(name + "_" + "xyz"[i])});
        }
    }
    // A global holding a field offset, as INDIRECT and ADDRESS take it.
    int FieldRef(int fieldWord) { return Int(fieldWord); }
    void SetEntityFields(int count) { entityFields_ = count; }
    int EntityFields() const { return std::max(entityFields_, nextField_); }

    // ---- functions ----
    // Starts a function; its parameters take the first words of its locals.
    int Begin(const std::string& name, std::initializer_list<int> parmSizes = {})
    {
        ProgsFunction f{};
        f.firstStatement = int32_t(statements_.size());
        f.parmStart = int32_t(globals_.size());
        f.name = String(name);
        f.file = String("test.qc");
        f.numParms = int32_t(parmSizes.size());
        int i = 0;
        for (int s : parmSizes) {
            f.parmSize[i++] = uint8_t(s);
            Alloc(s);
        }
        functions_.push_back(f);
        current_ = int(functions_.size()) - 1;
        return current_;
    }
    // The words of parameter i of the current function.
    int Parm(int i) const
    {
        const ProgsFunction& f = functions_[size_t(current_)];
        int at = f.parmStart;
        for (int k = 0; k < i; k++)
            at += f.parmSize[k];
        return at;
    }
    int Local(int words = 1) { return Alloc(words); }
    void End()
    {
        ProgsFunction& f = functions_[size_t(current_)];
        f.locals = int32_t(globals_.size()) - f.parmStart;
    }
    // A function entry whose body is builtin number n.
    int Builtin(const std::string& name, int n, int numParms = 0)
    {
        ProgsFunction f{};
        f.firstStatement = -n;
        f.name = String(name);
        f.file = String("builtins");
        f.numParms = numParms;
        functions_.push_back(f);
        return int(functions_.size()) - 1;
    }
    // A global holding a function value.
    int FuncRef(int function) { return Int(function); }

    int Emit(uint16_t op, int a = 0, int b = 0, int c = 0)
    {
        statements_.push_back({op, int16_t(a), int16_t(b), int16_t(c)});
        return int(statements_.size()) - 1;
    }
    int Here() const { return int(statements_.size()); }
    // Sets the distance of a branch at `at` so that it lands on `target`.
    void Patch(int at, int target)
    {
        ProgsStatement& s = statements_[size_t(at)];
        if (s.op == OP_GOTO)
            s.a = int16_t(target - at);
        else
            s.b = int16_t(target - at);
    }

    std::vector<ProgsStatement>& Statements() { return statements_; }
    std::vector<ProgsFunction>& Functions() { return functions_; }
    std::vector<ProgsDef>& GlobalDefs() { return globalDefs_; }
    std::vector<ProgsDef>& FieldDefs() { return fieldDefs_; }

    int version = PROG_VERSION;
    int crc = PROGHEADER_CRC;

    // Offsets of the header's words in the built file, for tests that corrupt them.
    enum HeaderWord {
        H_VERSION, H_CRC, H_STATEMENTS_OFS, H_STATEMENTS, H_GLOBALDEFS_OFS, H_GLOBALDEFS, H_FIELDDEFS_OFS,
        H_FIELDDEFS, H_FUNCTIONS_OFS, H_FUNCTIONS, H_STRINGS_OFS, H_STRINGS, H_GLOBALS_OFS, H_GLOBALS, H_FIELDS
    };

    // The file, little-endian: header, strings, statements, functions, defs, globals.
    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> out;
        out.reserve(60 + strings_.size() + 8 * statements_.size() + sizeof(ProgsFunction) * functions_.size() +
                    8 * (globalDefs_.size() + fieldDefs_.size()) + 4 * globals_.size() + 4);
        out.resize(60);
        auto put32 = [&out](int32_t v) {
            for (int i = 0; i < 4; i++)
                out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        };
        auto put16 = [&out](int v) {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(unsigned(v) >> 8));
        };
        auto align = [&out] {
            while (out.size() % 4)
                out.push_back(0);
        };
        int32_t h[15] = {};
        h[H_VERSION] = version;
        h[H_CRC] = crc;
        h[H_STRINGS_OFS] = int32_t(out.size());
        h[H_STRINGS] = int32_t(strings_.size());
        out.insert(out.end(), strings_.begin(), strings_.end());
        align();
        h[H_STATEMENTS_OFS] = int32_t(out.size());
        h[H_STATEMENTS] = int32_t(statements_.size());
        for (const auto& s : statements_) {
            put16(s.op);
            put16(s.a);
            put16(s.b);
            put16(s.c);
        }
        h[H_FUNCTIONS_OFS] = int32_t(out.size());
        h[H_FUNCTIONS] = int32_t(functions_.size());
        for (const auto& f : functions_) {
            for (int32_t v : {f.firstStatement, f.parmStart, f.locals, f.profile, f.name, f.file, f.numParms})
                put32(v);
            out.insert(out.end(), f.parmSize, f.parmSize + MAX_PARMS);
        }
        auto defs = [&](const std::vector<ProgsDef>& list, int ofsWord, int countWord) {
            h[ofsWord] = int32_t(out.size());
            h[countWord] = int32_t(list.size());
            for (const auto& d : list) {
                put16(d.type);
                put16(d.offset);
                put32(d.name);
            }
        };
        defs(globalDefs_, H_GLOBALDEFS_OFS, H_GLOBALDEFS);
        defs(fieldDefs_, H_FIELDDEFS_OFS, H_FIELDDEFS);
        h[H_GLOBALS_OFS] = int32_t(out.size());
        h[H_GLOBALS] = int32_t(globals_.size());
        for (const auto& w : globals_)
            put32(w.i);
        h[H_FIELDS] = EntityFields();
        for (int i = 0; i < 15; i++)
            for (int b = 0; b < 4; b++)
                out[size_t(4 * i + b)] = uint8_t(uint32_t(h[i]) >> (8 * b));
        return out;
    }

private:
    std::vector<char> strings_;
    std::map<std::string, int32_t> stringOffsets_;
    std::vector<VmWord> globals_;
    std::vector<ProgsStatement> statements_;
    std::vector<ProgsFunction> functions_;
    std::vector<ProgsDef> globalDefs_;
    std::vector<ProgsDef> fieldDefs_;
    int nextField_ = ENTITYFIELDS_WORDS;
    int entityFields_ = ENTITYFIELDS_WORDS;
    int current_ = 0;
};

// Copies a file onto the hunk (the VM addresses engine texts relative to it) and loads it.
inline void LoadImage(const std::vector<uint8_t>& file, const char* name = "progs.dat")
{
    auto* image = static_cast<uint8_t*>(Hunk_Alloc(int(file.size()), "progs"));
    memcpy(image, file.data(), file.size());
    PR_LoadProgsImage(name, image, int(file.size()));
}

inline int32_t Read32(const std::vector<uint8_t>& f, size_t at)
{
    int32_t v;
    memcpy(&v, f.data() + at, 4);
    return v;
}
inline void Write32(std::vector<uint8_t>& f, size_t at, int32_t v) { memcpy(f.data() + at, &v, 4); }

}  // namespace vmtest
