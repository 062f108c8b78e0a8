/*
 * Turns a set of script sources into one bytecode program: statements, functions, global words,
 * strings and definitions. The files are all cut into tokens first; a first pass over the tokens
 * then enters globals, fields and functions in shared tables and skips function bodies. Start
 * values are evaluated next, and bodies are compiled last, so a body may use a name declared
 * further down or in a later file. In a body, expressions are parsed into trees and turned into
 * code at once, with a value known by the global word that holds it. The first CompileError thrown
 * ends the run.
 */
#include "tools/progs/compiler.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

namespace ksprogs {

namespace {

using VT = ValueType;

// Thrown from any depth of lexing, parsing or code generation and caught in Run. The file is an
// index into the source list, turned into a name only when the message is built. Nothing resumes
// after a throw, so one compile reports at most one error.
struct CompileError {
    int file;
    int line;
    std::string text;
};

// ---------------------------------------------------------------------------
// Tokens

enum class Tok { End, Ident, Number, String, Punct };

// For a String, text holds the contents with escapes already decoded and without the quotes. num
// has a meaning for Number tokens only, and it is never negative, because a minus sign is a token
// of its own that ParseUnary folds in later.
struct Token {
    Tok kind = Tok::End;
    std::string text;
    double num = 0;
    int file = 0;
    int line = 0;
};

// Explicit ASCII ranges keep the result independent of the locale. Bytes outside ASCII fail this
// test and are not operators either, so they are accepted only inside strings and comments.
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Cuts one file into tokens and closes the list with an End token, which the parser relies on:
// Peek and Next clamp to the last token instead of checking bounds. Each round skips blanks and
// comments, then reads exactly one token. Newlines are counted in the skipping part only, which is
// enough because no token may contain a raw line break.
std::vector<Token> Lex(const std::string& src, int file)
{
    std::vector<Token> out;
    size_t i = 0;
    int line = 1;
    auto fail = [&](const std::string& msg) { throw CompileError{file, line, msg}; };
    while (true) {
        while (i < src.size()) {
            char c = src[i];
            if (c == '\n') {
                line++;
                i++;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                i++;
            } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
                while (i < src.size() && src[i] != '\n')
                    i++;
            } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
                // The opening line is kept because line moves on with the comment's text; an
                // unclosed comment is then reported where it starts and not at the end of the
                // file.
                int start = line;
                i += 2;
                while (i + 1 < src.size() && !(src[i] == '*' && src[i + 1] == '/')) {
                    if (src[i] == '\n')
                        line++;
                    i++;
                }
                if (i + 1 >= src.size())
                    throw CompileError{file, start, "comment is never closed"};
                i += 2;
            } else {
                break;
            }
        }
        Token t;
        t.file = file;
        t.line = line;
        if (i >= src.size()) {
            out.push_back(t);
            return out;
        }
        char c = src[i];
        if (IsIdentStart(c)) {
            size_t s = i;
            while (i < src.size() && (IsIdentStart(src[i]) || IsDigit(src[i])))
                i++;
            t.kind = Tok::Ident;
            t.text = src.substr(s, i - s);
        } else if (IsDigit(c) || (c == '.' && i + 1 < src.size() && IsDigit(src[i + 1]))) {
            size_t s = i;
            t.kind = Tok::Number;
            // For 0x1F the digits start at s + 2 and i ends after the F, so "1F" goes to strtoll
            // and num becomes 31. The cast to unsigned char is required because isxdigit is
            // undefined for negative char values.
            if (c == '0' && i + 1 < src.size() && (src[i + 1] == 'x' || src[i + 1] == 'X')) {
                i += 2;
                while (i < src.size() && std::isxdigit(static_cast<unsigned char>(src[i])))
                    i++;
                t.num = double(std::strtoll(src.substr(s + 2, i - s - 2).c_str(), nullptr, 16));
            } else {
                while (i < src.size() && (IsDigit(src[i]) || src[i] == '.'))
                    i++;
                t.num = std::strtod(src.substr(s, i - s).c_str(), nullptr);
            }
            // A letter or underscore directly after a number is an error and does not start a new
            // token. This also rejects exponents: in 1e5 the scan stops after the 1 and the e
            // fails here.
            if (i < src.size() && IsIdentStart(src[i]))
                fail("bad number '" + src.substr(s, i - s + 1) + "'");
            t.text = src.substr(s, i - s);
        } else if (c == '"') {
            t.kind = Tok::String;
            i++;
            while (true) {
                // Checked before each character, so a string must end on the line it began on. A
                // line break inside the text has to be written as an escape, and longer texts can
                // be split into adjacent strings, which ParsePrimary joins.
                if (i >= src.size() || src[i] == '\n')
                    fail("string is not closed on its line");
                char d = src[i++];
                if (d == '"')
                    break;
                if (d == '\\') {
                    if (i >= src.size())
                        fail("string is not closed on its line");
                    char e = src[i++];
                    switch (e) {
                    case 'n': t.text += '\n'; break;
                    case 't': t.text += '\t'; break;
                    case '"': t.text += '"'; break;
                    case '\\': t.text += '\\'; break;
                    default: fail(std::string("unknown escape '\\") + e + "'");
                    }
                } else {
                    t.text += d;
                }
            }
        } else {
            static const char* kLong[] = {"...", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "|=", "&="};
            t.kind = Tok::Punct;
            // Longer operators are tried before single characters; otherwise "<=" would come out
            // as "<" and "=", and "..." as three dots. A new operator of more than one character
            // has to be added to this table, and one that begins with another entry must stand
            // before it.
            for (const char* p : kLong) {
                size_t n = std::strlen(p);
                if (src.compare(i, n, p) == 0) {
                    t.text = p;
                    break;
                }
            }
            if (t.text.empty()) {
                if (!std::strchr("+-*/!<>=(){}[],;.#&|", c))
                    fail(std::string("unexpected character '") + c + "'");
                t.text = std::string(1, c);
            }
            i += t.text.size();
        }
        out.push_back(t);
    }
}

// ---------------------------------------------------------------------------
// Types and symbols

struct Type {
    // For the five plain types this is the whole type. Field and Function need aux as well, and
    // Function also params and varargs. Types are built once by MakeType and afterwards shared
    // through const pointers.
    VT base = VT::Void;
    const Type* aux = nullptr;             // field: value type; function: return type
    std::vector<const Type*> params;       // function parameters
    bool varargs = false;
};
using TypeP = const Type*;

// Compares by structure because MakeType does not look for an equal type: two separate spellings
// of void(entity) are different objects. The pointer test is just the quick way out for shared
// ones. Parameter names are not part of a type, so they cannot make two declarations differ.
bool SameType(TypeP a, TypeP b)
{
    if (a == b)
        return true;
    if (!a || !b || a->base != b->base)
        return false;
    if (a->base == VT::Field)
        return SameType(a->aux, b->aux);
    if (a->base == VT::Function) {
        if (!SameType(a->aux, b->aux) || a->params.size() != b->params.size() || a->varargs != b->varargs)
            return false;
        for (size_t i = 0; i < a->params.size(); i++)
            if (!SameType(a->params[i], b->params[i]))
                return false;
    }
    return true;
}

// Writes a type in source notation for error messages, such as ".float" for a field or
// "void(entity, ...)" for a function with optional arguments.
std::string TypeText(TypeP t)
{
    if (!t)
        return "?";
    switch (t->base) {
    case VT::Field: return "." + TypeText(t->aux);
    case VT::Function: {
        std::string s = TypeText(t->aux) + "(";
        for (size_t i = 0; i < t->params.size(); i++)
            s += (i ? ", " : "") + TypeText(t->params[i]);
        if (t->varargs)
            s += t->params.empty() ? "..." : ", ...";
        return s + ")";
    }
    default: return TypeName(t->base);
    }
}

// One named thing: a variable, constant, field or function. Which members are meaningful depends
// on kind, so check it before reading word or field_ofs. A line of 0 marks a name declared by
// DeclareSystem, and NewGlobal uses that to word its message.
struct Symbol {
    enum Kind { Var, Const, Field, Func } kind = Var;
    std::string name;
    TypeP type = nullptr;      // Field: the field's value type
    int word = 0;              // Var/Const: its word (locals carry kLocalTag); Func: word of its index
    int field_ofs = 0;
    int func_index = 0;
    int builtin = 0;
    bool has_body = false;
    size_t body_token = 0;     // pass 2 starts compiling here
    int body_file = 0;
    bool value_set = false;    // consts: initialiser evaluated
    int file = 0, line = 0;
};

// Added to a word number that is relative to the locals of the function being compiled. The final
// place is unknown until the body is done and its constants are allocated. The tag is far above
// the 32000 words AllocGlobal permits, so CompileFunction can tell the two apart by size, and
// adding a small offset, as for the y part of a vector, leaves the tag intact.
constexpr int kLocalTag = 1 << 24;

// ---------------------------------------------------------------------------
// Expressions

struct Expr {
    // The kind fixes the layout of kids. Vec has three components; Member has the object, with the
    // part's name in text; Call has the callee followed by the arguments; Unary has one operand;
    // Binary and Assign have the left side and then the right. Code generation indexes kids by
    // these positions without checking.
    enum Kind { Num, Str, Vec, Name, Member, Call, Unary, Binary, Assign } kind;
    int file = 0, line = 0;
    double num = 0;
    std::string text;   // name, member, operator, string
    std::vector<std::unique_ptr<Expr>> kids;
};
using ExprP = std::unique_ptr<Expr>;

// Result of an expression: where it lies and what it is. The word may belong to a variable, a
// shared constant or a temporary, so generated code must not write to it unless it has just been
// obtained from Temp.
struct Val {
    int word = 0;
    TypeP type = nullptr;
};

// Statement before the locals are placed. The operands are 32 bits wide so that they can hold
// words tagged with kLocalTag; CompileFunction narrows them to 16 bits once the real words are
// known.
struct IStmt {
    uint16_t op;
    int32_t a, b, c;
};

// Statement indexes of the jumps left open by break and continue. They are patched when the loop's
// end is reached, because the targets are not all known while its body is being compiled.
struct Loop {
    std::vector<size_t> breaks, continues;
};

// Holds the whole state of one compile and is meant for a single Run, which moves the finished
// program out at the end. It keeps a reference to the sources, so these must outlive it. Symbols
// and types are handed around as plain pointers into the two deques below.
class Compiler {
public:
    explicit Compiler(const std::vector<SourceFile>& sources) : sources_(sources) {}
    CompileResult Run();

private:
    // tokens
    const Token& Peek(int k = 0) const { return (*toks_)[std::min(pos_ + size_t(k), toks_->size() - 1)]; }
    // Returns the current token and steps on, but stays put on End. A loop that consumes tokens
    // until some closing mark must therefore test for End itself, or it would spin there forever.
    const Token& Next() { const Token& t = Peek(); if (pos_ + 1 < toks_->size()) pos_++; return t; }
    bool IsP(const char* p, int k = 0) const { return Peek(k).kind == Tok::Punct && Peek(k).text == p; }
    bool IsWord(const char* w, int k = 0) const { return Peek(k).kind == Tok::Ident && Peek(k).text == w; }
    bool Accept(const char* p) { if (IsP(p)) { Next(); return true; } return false; }
    void Expect(const char* p);
    std::string ExpectIdent(const char* what);
    [[noreturn]] void Fail(const std::string& msg) const { throw CompileError{Peek().file, Peek().line, msg}; }
    [[noreturn]] void FailAt(const Expr& e, const std::string& msg) const { throw CompileError{e.file, e.line, msg}; }
    void Warn(int file, int line, const std::string& msg);

    // types
    TypeP Prim(VT b);
    TypeP MakeType(Type t);
    bool IsTypeStart(int k = 0) const;
    TypeP ParseType();
    TypeP ParseTypeSuffix(TypeP base, std::vector<std::string>* names);

    // program tables
    int AllocGlobal(int words);
    int InternString(const std::string& s);
    int ConstWord(VT t, uint32_t a, uint32_t b = 0, uint32_t c = 0);
    int ConstFloat(float f);
    int ConstVector(float x, float y, float z);
    int ConstString(const std::string& s);
    int FieldConst(const Symbol& f, int component);
    void AddGlobalDef(VT t, int word, const std::string& name, bool save);

    // declarations
    void DeclareSystem();
    Symbol* Lookup(const std::string& name);
    Symbol* FindField(const std::string& name);
    Symbol* NewGlobal(const std::string& name, Symbol::Kind kind, const Token& at);
    void Pass1File();
    void TopLevelDecl();
    void DeclareFunction(const std::string& name, TypeP ft, const std::vector<std::string>& names, const Token& at);
    void ResolveInitialisers();

    // A start value that is parsed in the first pass but evaluated in ResolveInitialisers, so that
    // it can name a function declared later.
    struct PendingInit {
        Symbol* sym;
        ExprP expr;
    };
    std::vector<PendingInit> inits_;
    std::vector<std::vector<std::string>> param_names_;   // by function index

    // constant expressions
    struct ConstVal {
        // Constant as raw 32-bit patterns, one per word. Words the type does not use stay 0.
        TypeP type;
        uint32_t w[3];
    };
    ConstVal EvalConst(const Expr& e);
    uint32_t FloatBits(float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; }

    // expressions
    ExprP ParseExpr();
    ExprP ParseAssign();
    ExprP ParseBinary(int level);
    ExprP ParseUnary();
    ExprP ParsePostfix();
    ExprP ParsePrimary();
    ExprP NewExpr(Expr::Kind k, const Token& at);

    Val Rvalue(const Expr& e);
    Val RvalueBinary(const Expr& e);
    Val RvalueCall(const Expr& e);
    Val Assign(const Expr& e);
    Val Truth(Val v);
    Symbol* ResolveName(const Expr& e);

    // statements and code
    void CompileFunction(Symbol& f);
    void Statement();
    void Block();
    void LocalDecl();
    size_t EmitCondJump(const Expr& cond);   // jump taken when the condition is false
    size_t Emit(uint16_t op, int a = 0, int b = 0, int c = 0);
    void PatchJump(size_t at, size_t target);
    int Temp(int words);
    Symbol* AddLocal(const std::string& name, TypeP type, const Token& at);
    void CheckTypes(const Expr& at, TypeP want, TypeP got, const char* what);
    uint16_t StoreOp(TypeP t, bool pointer, const Expr& at);
    uint16_t LoadOp(TypeP t, const Expr& at);

    const std::vector<SourceFile>& sources_;
    std::vector<std::vector<Token>> file_tokens_;
    const std::vector<Token>* toks_ = nullptr;
    size_t pos_ = 0;
    int file_ = 0;

    Program prog_;
    // A deque and not a vector, here and for the symbols, because push_back must leave existing
    // elements where they are: types point at each other through aux and params, and the tables
    // hold Symbol pointers. The first five entries are the plain types, at the places Prim
    // expects.
    std::deque<Type> types_;
    std::deque<Symbol> symbols_;
    std::unordered_map<std::string, Symbol*> globals_;
    std::vector<Symbol*> functions_;   // by function index
    // Word of each constant already placed, by type and bit pattern. The type belongs in the key
    // because a float 0 and a string at offset 0 have the same bits.
    std::map<std::tuple<int, uint32_t, uint32_t, uint32_t>, int> consts_;
    std::map<int, int> field_consts_;
    std::unordered_map<std::string, int> strings_;
    // Next free word in an entity's field area. It starts behind the engine's own fields and, at
    // the end, gives the size of that area.
    int next_field_ = kSystemFieldWords;
    std::vector<std::string> warnings_;

    // function being compiled
    Symbol* func_ = nullptr;
    std::vector<IStmt> code_;
    std::vector<std::unordered_map<std::string, Symbol*>> scopes_;
    std::vector<Symbol*> locals_;
    // local_next_ is the first free word for locals and temporaries and moves back when a
    // statement gives its temporaries up. local_max_ is the highest point reached, which is what
    // the function must reserve.
    int local_next_ = 0, local_max_ = 0;
    std::vector<Loop> loops_;
};

void Compiler::Expect(const char* p)
{
    if (!Accept(p)) {
        const Token& t = Peek();
        Fail(std::string("expected '") + p + "' but found " + (t.kind == Tok::End ? "the end of the file" : "'" + t.text + "'"));
    }
}

std::string Compiler::ExpectIdent(const char* what)
{
    if (Peek().kind != Tok::Ident)
        Fail(std::string("expected ") + what + " but found " + (Peek().kind == Tok::End ? "the end of the file" : "'" + Peek().text + "'"));
    return Next().text;
}

void Compiler::Warn(int file, int line, const std::string& msg)
{
    warnings_.push_back(sources_[size_t(file)].name + ":" + std::to_string(line) + ": warning: " + msg);
}

// Relies on DeclareSystem having pushed the plain types in exactly this order. Changing one list
// without the other would hand out wrong types without any error. Field and Function yield null,
// as they need more than a base.
TypeP Compiler::Prim(VT b)
{
    static const VT kOrder[] = {VT::Void, VT::String, VT::Float, VT::Vector, VT::Entity};
    for (size_t i = 0; i < 5; i++)
        if (kOrder[i] == b)
            return &types_[i];
    return nullptr;
}

TypeP Compiler::MakeType(Type t)
{
    types_.push_back(std::move(t));
    return &types_.back();
}

// Looks ahead without consuming anything. A dot counts only if an identifier follows, which is how
// a field declaration such as ".float" is recognised.
bool Compiler::IsTypeStart(int k) const
{
    return IsWord("void", k) || IsWord("float", k) || IsWord("vector", k) || IsWord("string", k) || IsWord("entity", k) ||
           (IsP(".", k) && Peek(k + 1).kind == Tok::Ident);
}

// type := ['.'] base [ '(' params ')' ]
TypeP Compiler::ParseType()
{
    // The dot covers the complete type behind it, including a parameter list. So ".void()" is a
    // field that holds a function, which is valid although a plain void field is not.
    if (Accept(".")) {
        TypeP inner = ParseType();
        if (inner->base == VT::Void)
            Fail("a field cannot be of type void");
        Type t;
        t.base = VT::Field;
        t.aux = inner;
        return MakeType(t);
    }
    std::string w = ExpectIdent("a type");
    TypeP base;
    // A word that is no type is put back before failing, so that the error carries the line of
    // that word and not of the token after it.
    if (w == "void") base = Prim(VT::Void);
    else if (w == "float") base = Prim(VT::Float);
    else if (w == "vector") base = Prim(VT::Vector);
    else if (w == "string") base = Prim(VT::String);
    else if (w == "entity") base = Prim(VT::Entity);
    else { pos_--; Fail("'" + w + "' is not a type"); }
    if (IsP("("))
        return ParseTypeSuffix(base, nullptr);
    return base;
}

// '(' [type [name] {',' type [name]}] [',' '...'] ')'
TypeP Compiler::ParseTypeSuffix(TypeP ret, std::vector<std::string>* names)
{
    // Shared by function types and function declarations. The latter pass a list for the names,
    // while a mere type such as void(entity who) accepts the name and drops it.
    Expect("(");
    Type t;
    t.base = VT::Function;
    t.aux = ret;
    if (!IsP(")")) {
        while (true) {
            if (Accept("...")) {
                t.varargs = true;
                break;
            }
            TypeP p = ParseType();
            if (p->base == VT::Void)
                Fail("a parameter cannot be void");
            t.params.push_back(p);
            // A missing name is stored as an empty text so that names[i] keeps belonging to
            // params[i]. DeclareFunction rejects such gaps once a body follows.
            std::string n;
            if (Peek().kind == Tok::Ident)
                n = Next().text;
            if (names)
                names->push_back(n);
            if (!Accept(","))
                break;
        }
    }
    Expect(")");
    // Calls have a fixed number of parameter slots, and parm_size in the function record is filled
    // by parameter index, so the limit is enforced here for declarations and types alike.
    if (t.params.size() > size_t(kMaxParms))
        Fail("a function takes at most 8 parameters");
    return MakeType(t);
}

// Appends zeroed words to the global block and returns the first. The ceiling of 32000 keeps word
// numbers inside the signed 16-bit operands of a statement. Words are never given back.
int Compiler::AllocGlobal(int words)
{
    int w = int(prog_.globals.size());
    prog_.globals.resize(prog_.globals.size() + size_t(words), 0);
    if (prog_.globals.size() > 32000)
        Fail("the program needs more than 32000 global words");
    return w;
}

// Returns the offset of s in the string block, where texts lie one after another with a closing
// zero byte. Equal texts share one copy, so the same name used in several definitions costs its
// space once.
int Compiler::InternString(const std::string& s)
{
    auto it = strings_.find(s);
    if (it != strings_.end())
        return it->second;
    int ofs = int(prog_.strings.size());
    prog_.strings += s;
    prog_.strings += '\0';
    strings_[s] = ofs;
    return ofs;
}

// Finds or creates the word holding this constant. Literals and declared constants of equal type
// and value end up sharing it, so a write to such a word would change them all; Assign refuses
// constants for that reason. Comparison is by bits, which keeps 0 and -0 apart.
int Compiler::ConstWord(VT t, uint32_t a, uint32_t b, uint32_t c)
{
    auto key = std::make_tuple(int(t), a, b, c);
    auto it = consts_.find(key);
    if (it != consts_.end())
        return it->second;
    int w = AllocGlobal(TypeWords(t));
    prog_.globals[size_t(w)] = a;
    if (t == VT::Vector) {
        prog_.globals[size_t(w) + 1] = b;
        prog_.globals[size_t(w) + 2] = c;
    }
    consts_[key] = w;
    return w;
}

int Compiler::ConstFloat(float f) { return ConstWord(VT::Float, FloatBits(f)); }
int Compiler::ConstVector(float x, float y, float z) { return ConstWord(VT::Vector, FloatBits(x), FloatBits(y), FloatBits(z)); }
int Compiler::ConstString(const std::string& s) { return ConstWord(VT::String, uint32_t(InternString(s))); }

// A field is addressed at run time by a global word that contains its offset. One such word is
// made per offset on first use. For a vector field at offset 40, component 1 gives a word holding
// 41, defined under the field's name with "_y" added.
int Compiler::FieldConst(const Symbol& f, int component)
{
    int ofs = f.field_ofs + component;
    auto it = field_consts_.find(ofs);
    if (it != field_consts_.end())
        return it->second;
    int w = AllocGlobal(1);
    prog_.globals[size_t(w)] = uint32_t(ofs);
    static const char* kAxis[] = {"", "_y", "_z"};
    if (component == 0)
        AddGlobalDef(VT::Field, w, f.name, false);
    else
        AddGlobalDef(VT::Field, w, f.name + kAxis[component], false);
    field_consts_[ofs] = w;
    return w;
}

// Makes a global word known by name in the finished program. The save flag shares the 16-bit type
// with the value type, so readers of the definition must mask it out.
void Compiler::AddGlobalDef(VT t, int word, const std::string& name, bool save)
{
    Def d;
    d.type = uint16_t(uint16_t(t) | (save ? kDefSaveGlobal : 0));
    d.offset = uint16_t(word);
    d.name = InternString(name);
    prog_.global_defs.push_back(d);
}

void Compiler::DeclareSystem()
{
    // Must run before anything else touches the tables. This loop fixes the positions that Prim
    // depends on, and the lines after it reserve the engine's global words, so that AllocGlobal
    // hands out words behind them.
    for (VT b : {VT::Void, VT::String, VT::Float, VT::Vector, VT::Entity}) {
        Type t;
        t.base = b;
        types_.push_back(t);
    }
    // The first text interned takes offset 0, the value a string word has before anything is
    // stored in it.
    InternString("");
    // Entry 0 of each table stays blank, so real functions and definitions start at index 1. A
    // function word of 0 thus means that no function is set.
    prog_.statements.push_back({});
    prog_.functions.push_back({});
    prog_.global_defs.push_back({});
    prog_.field_defs.push_back({});
    prog_.globals.assign(kSystemGlobalWords, 0);

    Type fn_void;
    fn_void.base = VT::Function;
    fn_void.aux = Prim(VT::Void);
    // The engine's function variables are declared as void(). CheckTypes and ResolveInitialisers
    // compare only the return type between functions, so one with parameters may still be stored
    // there.
    TypeP void_fn = MakeType(fn_void);
    auto type_of = [&](VT t) { return t == VT::Function ? void_fn : Prim(t); };

    // Engine names are entered directly, not through NewGlobal, since their words and offsets are
    // given and not allocated. Their line stays 0.
    for (const SystemVar& v : SystemGlobals()) {
        Symbol& s = symbols_.emplace_back();
        s.kind = Symbol::Var;
        s.name = v.name;
        s.type = type_of(v.type);
        s.word = v.offset;
        globals_[s.name] = &s;
        AddGlobalDef(v.type, v.offset, v.name, IsSaveSystemGlobal(v.name));
    }
    for (const SystemVar& v : SystemFields()) {
        Symbol& s = symbols_.emplace_back();
        s.kind = Symbol::Field;
        s.name = v.name;
        s.type = type_of(v.type);
        s.field_ofs = v.offset;
        globals_[s.name] = &s;
        prog_.field_defs.push_back({uint16_t(v.type), uint16_t(v.offset), InternString(v.name)});
    }
    // Keeps these two lists in step with prog_.functions, which already has its blank entry; all
    // three are indexed by func_index.
    functions_.push_back(nullptr);
    param_names_.emplace_back();
}

// Searches from the innermost block outwards and then the globals, so a local hides an outer local
// or a global of the same name. During the first pass there are no scopes and this sees globals
// alone.
Symbol* Compiler::Lookup(const std::string& name)
{
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
        auto f = it->find(name);
        if (f != it->end())
            return f->second;
    }
    auto g = globals_.find(name);
    return g == globals_.end() ? nullptr : g->second;
}

// Skips the scopes on purpose: the name after a dot means a field even where a local variable has
// the same name.
Symbol* Compiler::FindField(const std::string& name)
{
    auto g = globals_.find(name);
    return g == globals_.end() || g->second->kind != Symbol::Field ? nullptr : g->second;
}

bool IsKeyword(const std::string& n)
{
    static const char* kWords[] = {"void", "float", "vector", "string", "entity", "const", "if", "else", "while",
                                   "do", "for", "return", "break", "continue", "state"};
    for (const char* w : kWords)
        if (n == w)
            return true;
    return false;
}

// Globals, constants, functions and fields share one namespace, so a field cannot carry the name
// of a global variable. The returned symbol is incomplete; the caller must fill in its type and
// its word or offset.
Symbol* Compiler::NewGlobal(const std::string& name, Symbol::Kind kind, const Token& at)
{
    if (IsKeyword(name))
        throw CompileError{at.file, at.line, "'" + name + "' is a keyword"};
    if (Symbol* old = Lookup(name))
        throw CompileError{at.file, at.line,
                           "'" + name + "' is already declared" +
                               (old->line ? " at " + sources_[size_t(old->file)].name + ":" + std::to_string(old->line)
                                          : std::string(" by the engine"))};
    Symbol& s = symbols_.emplace_back();
    s.kind = kind;
    s.name = name;
    s.file = at.file;
    s.line = at.line;
    globals_[name] = &s;
    return &s;
}

void Compiler::Pass1File()
{
    while (Peek().kind != Tok::End)
        TopLevelDecl();
}

// Handles one top-level item. The position of the parenthesis decides between two similar forms:
// "void() think;" has it inside the type and declares a variable holding a function, while "void
// think() {...}" has it after the name and declares the function itself.
void Compiler::TopLevelDecl()
{
    const Token at = Peek();
    // name = constant;   (sets the start value of a declared global, e.g. the engine's function slots)
    if (Peek().kind == Tok::Ident && !IsTypeStart() && !IsWord("const") && IsP("=", 1)) {
        std::string name = Next().text;
        Next();
        Symbol* s = Lookup(name);
        if (!s || s->kind != Symbol::Var)
            throw CompileError{at.file, at.line, "'" + name + "' is not a global variable"};
        // Queued behind earlier start values. When the same variable also has one at its
        // declaration, the entry that comes later in the sources wins, because ResolveInitialisers
        // works in that order.
        inits_.push_back({s, ParseExpr()});
        Expect(";");
        return;
    }
    bool is_const = false;
    if (IsWord("const")) {
        Next();
        is_const = true;
    }
    if (!IsTypeStart())
        Fail("expected a declaration but found '" + Peek().text + "'");
    TypeP type = ParseType();

    if (type->base == VT::Field) {
        if (is_const)
            Fail("a field cannot be const");
        do {
            const Token nt = Peek();
            std::string name = ExpectIdent("a field name");
            Symbol* s = NewGlobal(name, Symbol::Field, nt);
            s->type = type->aux;
            s->field_ofs = next_field_;
            // Fields are packed without gaps: a float at offset 100 is followed by the next field
            // at 101, a vector at 100 by one at 103. Offsets are stored in 16 bits, hence the
            // limit checked below.
            next_field_ += TypeWords(type->aux->base);
            prog_.field_defs.push_back({uint16_t(type->aux->base), uint16_t(s->field_ofs), InternString(name)});
            if (next_field_ > 0xffff)
                Fail("too many fields");
        } while (Accept(","));
        Expect(";");
        return;
    }

    Token nt = Peek();
    std::string name = ExpectIdent("a name");
    if (IsP("(")) {
        if (is_const)
            Fail("a function cannot be const");
        std::vector<std::string> names;
        TypeP ft = ParseTypeSuffix(type, &names);
        DeclareFunction(name, ft, names, nt);
        return;
    }
    if (type->base == VT::Void)
        throw CompileError{nt.file, nt.line, "a variable cannot be of type void"};
    while (true) {
        Symbol* s = NewGlobal(name, is_const ? Symbol::Const : Symbol::Var, nt);
        s->type = type;
        // A constant gets no word yet. ResolveInitialisers assigns one when the value is known,
        // possibly a word that a literal already uses. It also gets no definition, so its name
        // does not appear in the program.
        if (is_const) {
            Expect("=");
            inits_.push_back({s, ParseExpr()});
        } else {
            s->word = AllocGlobal(TypeWords(type->base));
            // Float, string and entity globals are marked for saving. Vectors, functions and field
            // references are not, so their values are not part of what the save flag covers.
            bool save = type->base == VT::Float || type->base == VT::String || type->base == VT::Entity;
            AddGlobalDef(type->base, s->word, name, save);
            if (Accept("="))
                inits_.push_back({s, ParseExpr()});
        }
        if (!Accept(","))
            break;
        nt = Peek();
        name = ExpectIdent("a name");
    }
    Expect(";");
}

// Accepts any number of matching prototypes and at most one definition, which is either a body or
// a builtin number. A prototype already creates the function's index and word, so calls compiled
// against it stay valid whichever definition follows. Run later rejects functions that never got
// one.
void Compiler::DeclareFunction(const std::string& name, TypeP ft, const std::vector<std::string>& names, const Token& at)
{
    Symbol* s = Lookup(name);
    if (s && s->kind == Symbol::Func) {
        if (!SameType(s->type, ft))
            throw CompileError{at.file, at.line, "'" + name + "' was declared as " + TypeText(s->type) + " at " +
                                                     sources_[size_t(s->file)].name + ":" + std::to_string(s->line)};
    } else {
        s = NewGlobal(name, Symbol::Func, at);
        s->type = ft;
        s->func_index = int(prog_.functions.size());
        prog_.functions.push_back({});
        functions_.push_back(s);
        param_names_.push_back(names);
        // The function's own word holds its index. Calls read the index from a word, so calling a
        // function by name and calling through a variable use the same code.
        s->word = AllocGlobal(1);
        prog_.globals[size_t(s->word)] = uint32_t(s->func_index);
        AddGlobalDef(VT::Function, s->word, name, false);
    }
    if (Accept(";"))
        return;
    if (s->has_body || s->builtin)
        throw CompileError{at.file, at.line, "'" + name + "' is defined twice"};
    if (Accept("=")) {
        Expect("#");
        // Numbers from 1 up are accepted, and they must be whole: 2.5 fails the floor test. Zero
        // is excluded because a builtin of 0 in the symbol means that there is none.
        if (Peek().kind != Tok::Number || Peek().num < 1 || Peek().num != std::floor(Peek().num))
            Fail("expected a builtin number after '#'");
        s->builtin = int(Next().num);
        Expect(";");
        return;
    }
    if (!IsP("{"))
        Fail("expected '{', ';' or '= #number' after the parameters of '" + name + "'");
    for (const std::string& n : names)
        if (n.empty())
            throw CompileError{at.file, at.line, "every parameter of a function with a body needs a name"};
    // The body's parameter names replace those of an earlier prototype, which may have had others
    // or none.
    param_names_[size_t(s->func_index)] = names;
    s->has_body = true;
    s->body_token = pos_;
    s->body_file = file_;
    s->file = at.file;
    s->line = at.line;
    // Skip the body; pass 2 compiles it once every name is known.
    int depth = 0;
    // Starts on the opening brace, so depth becomes 1 in the first round and the loop ends just
    // after the matching brace. Braces in strings and comments do not disturb the count, as it
    // works on tokens. The End test is needed because Next does not move past End.
    do {
        if (Peek().kind == Tok::End)
            throw CompileError{at.file, at.line, "the body of '" + name + "' is never closed"};
        if (IsP("{"))
            depth++;
        else if (IsP("}"))
            depth--;
        Next();
    } while (depth > 0);
}

// Evaluates a start value without emitting code. Numbers, strings, vectors, their negation,
// constants and function names are allowed. Arithmetic such as 2 + 3 is not folded, and a variable
// is refused even if it has a start value of its own.
Compiler::ConstVal Compiler::EvalConst(const Expr& e)
{
    switch (e.kind) {
    case Expr::Num: return {Prim(VT::Float), {FloatBits(float(e.num)), 0, 0}};
    case Expr::Str: return {Prim(VT::String), {uint32_t(InternString(e.text)), 0, 0}};
    case Expr::Vec: {
        ConstVal v{Prim(VT::Vector), {}};
        for (int i = 0; i < 3; i++) {
            ConstVal c = EvalConst(*e.kids[size_t(i)]);
            if (c.type->base != VT::Float)
                FailAt(e, "vector components must be numbers");
            v.w[i] = c.w[0];
        }
        return v;
    }
    case Expr::Unary:
        if (e.text == "-") {
            ConstVal c = EvalConst(*e.kids[0]);
            if (c.type->base == VT::Float || c.type->base == VT::Vector) {
                // Flipping the top bit changes the sign of an IEEE float: 1.0 is 0x3f800000 and
                // becomes 0xbf800000, which is -1.0. A vector has this done to its three words.
                for (int i = 0; i < TypeWords(c.type->base); i++)
                    c.w[i] ^= 0x80000000u;
                return c;
            }
        }
        break;
    case Expr::Name: {
        Symbol* s = Lookup(e.text);
        if (s && s->kind == Symbol::Const) {
            // Start values are worked through in source order, so a constant may use only
            // constants set before it. Without this check its word would still be 0 and some
            // unrelated global would be read.
            if (!s->value_set)
                FailAt(e, "constant '" + e.text + "' is used before its value is set");
            ConstVal c{s->type, {}};
            for (int i = 0; i < TypeWords(s->type->base); i++)
                c.w[i] = prog_.globals[size_t(s->word + i)];
            return c;
        }
        if (s && s->kind == Symbol::Func)
            return {s->type, {uint32_t(s->func_index), 0, 0}};
        break;
    }
    default: break;
    }
    FailAt(e, "a start value must be a constant");
}

// Runs once between the two passes. It has to come after all declarations, as values may name
// functions from later files, and before any body, as bodies read the words of constants.
void Compiler::ResolveInitialisers()
{
    for (PendingInit& p : inits_) {
        ConstVal c = EvalConst(*p.expr);
        Symbol* s = p.sym;
        // For functions only the return type has to agree, the same leniency as in CheckTypes. It
        // lets a function with parameters be put into a variable declared without them.
        bool ok = SameType(s->type, c.type) ||
                  (s->type->base == VT::Function && c.type->base == VT::Function && SameType(s->type->aux, c.type->aux));
        if (!ok)
            FailAt(*p.expr, "'" + s->name + "' is " + TypeText(s->type) + " but its value is " + TypeText(c.type));
        if (s->kind == Symbol::Const) {
            VT b = s->type->base;
            // Constants take a word through ConstWord and are shared; variables have their own
            // words, which are filled in place.
            s->word = b == VT::Vector ? ConstWord(b, c.w[0], c.w[1], c.w[2]) : ConstWord(b, c.w[0]);
        } else {
            for (int i = 0; i < TypeWords(s->type->base); i++)
                prog_.globals[size_t(s->word + i)] = c.w[i];
        }
        s->value_set = true;
    }
    inits_.clear();
}

// ---------------------------------------------------------------------------
// Expression parsing

ExprP Compiler::NewExpr(Expr::Kind k, const Token& at)
{
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->file = at.file;
    e->line = at.line;
    return e;
}

ExprP Compiler::ParseExpr() { return ParseAssign(); }

// The right side calls itself again, so assignments group to the right: a = b = 3 is a = (b = 3).
// Any expression is accepted on the left here; Assign decides later whether it can be stored to.
ExprP Compiler::ParseAssign()
{
    ExprP left = ParseBinary(0);
    static const char* kOps[] = {"=", "+=", "-=", "*=", "/=", "|=", "&="};
    for (const char* op : kOps) {
        if (IsP(op)) {
            const Token at = Next();
            ExprP e = NewExpr(Expr::Assign, at);
            e->text = op;
            e->kids.push_back(std::move(left));
            e->kids.push_back(ParseAssign());
            return e;
        }
    }
    return left;
}

// Climbs the levels from loosest to tightest and hands over to ParseUnary below the last. Operands
// come from the next level, and the loop folds them to the left, so 8 - 2 - 3 is (8 - 2) - 3 = 3.
// As "&" stands on a looser level than "==", a & b == c means a & (b == c), so bit tests in
// comparisons need parentheses.
ExprP Compiler::ParseBinary(int level)
{
    static const std::vector<std::vector<const char*>> kLevels = {
        {"||"}, {"&&"}, {"|"}, {"&"}, {"==", "!="}, {"<", "<=", ">", ">="}, {"+", "-"}, {"*", "/"}};
    if (level == int(kLevels.size()))
        return ParseUnary();
    ExprP left = ParseBinary(level + 1);
    while (true) {
        const char* found = nullptr;
        for (const char* op : kLevels[size_t(level)])
            if (IsP(op))
                found = op;
        if (!found)
            return left;
        const Token at = Next();
        ExprP e = NewExpr(Expr::Binary, at);
        e->text = found;
        e->kids.push_back(std::move(left));
        e->kids.push_back(ParseBinary(level + 1));
        left = std::move(e);
    }
}

ExprP Compiler::ParseUnary()
{
    if (IsP("!") || IsP("-")) {
        const Token at = Next();
        ExprP inner = ParseUnary();
        // A minus before a number becomes part of it. This saves a subtraction at run time and
        // lets [-1, 0, 2] count as a constant vector in Rvalue, which looks for plain Num nodes.
        if (at.text == "-" && inner->kind == Expr::Num) {
            inner->num = -inner->num;
            return inner;
        }
        ExprP e = NewExpr(Expr::Unary, at);
        e->text = at.text;
        e->kids.push_back(std::move(inner));
        return e;
    }
    return ParsePostfix();
}

// Wraps the expression so far in a new node for each dot or parenthesis, so chains nest with the
// last part outermost. For self.enemy.origin.x the top node is x, and origin, enemy and self lie
// below it.
ExprP Compiler::ParsePostfix()
{
    ExprP e = ParsePrimary();
    while (true) {
        if (IsP(".")) {
            const Token at = Next();
            ExprP m = NewExpr(Expr::Member, at);
            m->text = ExpectIdent("a field name after '.'");
            m->kids.push_back(std::move(e));
            e = std::move(m);
        } else if (IsP("(")) {
            const Token at = Next();
            ExprP c = NewExpr(Expr::Call, at);
            c->kids.push_back(std::move(e));
            if (!IsP(")")) {
                do
                    c->kids.push_back(ParseExpr());
                while (Accept(","));
            }
            Expect(")");
            e = std::move(c);
        } else {
            return e;
        }
    }
}

ExprP Compiler::ParsePrimary()
{
    const Token at = Peek();
    if (at.kind == Tok::Number) {
        Next();
        ExprP e = NewExpr(Expr::Num, at);
        e->num = at.num;
        return e;
    }
    if (at.kind == Tok::String) {
        ExprP e = NewExpr(Expr::Str, at);
        while (Peek().kind == Tok::String)   // adjacent texts join
            e->text += Next().text;
        return e;
    }
    if (at.kind == Tok::Ident) {
        // Keeps declarations and statements from being read as expressions. The first part of a
        // for loop goes through here too, so a variable cannot be declared there.
        if (IsKeyword(at.text))
            Fail("'" + at.text + "' cannot start an expression");
        Next();
        ExprP e = NewExpr(Expr::Name, at);
        e->text = at.text;
        return e;
    }
    if (Accept("(")) {
        ExprP e = ParseExpr();
        Expect(")");
        return e;
    }
    if (Accept("[")) {
        ExprP e = NewExpr(Expr::Vec, at);
        for (int i = 0; i < 3; i++) {
            if (i)
                Expect(",");
            e->kids.push_back(ParseExpr());
        }
        Expect("]");
        return e;
    }
    Fail(at.kind == Tok::End ? "expected an expression but the file ends" : "expected an expression but found '" + at.text + "'");
}

// ---------------------------------------------------------------------------
// Code generation

size_t Compiler::Emit(uint16_t op, int a, int b, int c)
{
    code_.push_back({op, a, b, c});
    return code_.size() - 1;
}

// Stores a jump's distance relative to the jump's own index, so a function's code can be placed
// anywhere in the program without adjusting it. OP_GOTO keeps the distance in a; the conditional
// jumps need a for the tested word and keep it in b.
void Compiler::PatchJump(size_t at, size_t target)
{
    IStmt& s = code_[at];
    int dist = int(target) - int(at);
    if (s.op == OP_GOTO)
        s.a = dist;
    else
        s.b = dist;
}

// Reserves words for a local or a temporary and returns them tagged. There is no release call:
// callers note local_next_ beforehand and set it back when the values are no longer needed.
int Compiler::Temp(int words)
{
    int w = local_next_;
    local_next_ += words;
    local_max_ = std::max(local_max_, local_next_);
    return kLocalTag | w;
}

// Only the innermost scope is checked for the name, so an inner block may reuse one from outside.
// Parameters sit in a scope of their own around the body, which means that a local in the body can
// hide a parameter.
Symbol* Compiler::AddLocal(const std::string& name, TypeP type, const Token& at)
{
    if (IsKeyword(name))
        throw CompileError{at.file, at.line, "'" + name + "' is a keyword"};
    if (scopes_.back().count(name))
        throw CompileError{at.file, at.line, "'" + name + "' is already declared in this block"};
    if (type->base == VT::Void)
        throw CompileError{at.file, at.line, "a variable cannot be of type void"};
    if (type->base == VT::Field)
        throw CompileError{at.file, at.line, "fields are declared outside functions"};
    Symbol& s = symbols_.emplace_back();
    s.kind = Symbol::Var;
    s.name = name;
    s.type = type;
    s.word = Temp(TypeWords(type->base));
    s.file = at.file;
    s.line = at.line;
    scopes_.back()[name] = &s;
    locals_.push_back(&s);
    return &s;
}

// Function types match when their return types do, whatever their parameters. The arguments of a
// call are checked against the type of the expression being called, not against the function
// stored in it at run time.
void Compiler::CheckTypes(const Expr& at, TypeP want, TypeP got, const char* what)
{
    if (SameType(want, got))
        return;
    if (want->base == VT::Function && got->base == VT::Function && SameType(want->aux, got->aux))
        return;
    FailAt(at, std::string(what) + ": expected " + TypeText(want) + " but found " + TypeText(got));
}

// Counts on both groups of store opcodes being numbered in the order float, vector, string,
// entity, field, function. With pointer set, the target operand is a word that holds an address
// made by OP_ADDRESS.
uint16_t Compiler::StoreOp(TypeP t, bool pointer, const Expr& at)
{
    int base = pointer ? OP_STOREP_F : OP_STORE_F;
    switch (t->base) {
    case VT::Float: return uint16_t(base);
    case VT::Vector: return uint16_t(base + 1);
    case VT::String: return uint16_t(base + 2);
    case VT::Entity: return uint16_t(base + 3);
    case VT::Field: return uint16_t(base + 4);
    case VT::Function: return uint16_t(base + 5);
    default: FailAt(at, "a " + TypeText(t) + " value cannot be stored");
    }
}

uint16_t Compiler::LoadOp(TypeP t, const Expr& at)
{
    switch (t->base) {
    case VT::Float: return OP_LOAD_F;
    case VT::Vector: return OP_LOAD_V;
    case VT::String: return OP_LOAD_S;
    case VT::Entity: return OP_LOAD_ENT;
    case VT::Field: return OP_LOAD_FLD;
    case VT::Function: return OP_LOAD_FNC;
    default: FailAt(at, "a " + TypeText(t) + " field cannot be read");
    }
}

Symbol* Compiler::ResolveName(const Expr& e)
{
    Symbol* s = Lookup(e.text);
    if (!s)
        FailAt(e, "'" + e.text + "' is not declared");
    return s;
}

int AxisOf(const std::string& m)
{
    return m == "x" ? 0 : m == "y" ? 1 : m == "z" ? 2 : -1;
}

// Emits the code that computes e and returns where the result lies. Names and literals emit
// nothing and yield their own word, so a caller reading the word later sees the variable's value
// at that moment. Other results go into fresh temporaries, which remain reserved until the
// enclosing statement resets local_next_.
Val Compiler::Rvalue(const Expr& e)
{
    switch (e.kind) {
    case Expr::Num: return {ConstFloat(float(e.num)), Prim(VT::Float)};
    case Expr::Str: return {ConstString(e.text), Prim(VT::String)};
    case Expr::Vec: {
        // Three plain numbers need no code and become one shared constant. Anything else, even the
        // name of a constant, takes the route with three stores.
        bool all_const = true;
        for (const ExprP& k : e.kids)
            all_const = all_const && k->kind == Expr::Num;
        if (all_const)
            return {ConstVector(float(e.kids[0]->num), float(e.kids[1]->num), float(e.kids[2]->num)), Prim(VT::Vector)};
        Val parts[3];
        for (int i = 0; i < 3; i++) {
            parts[i] = Rvalue(*e.kids[size_t(i)]);
            CheckTypes(*e.kids[size_t(i)], Prim(VT::Float), parts[i].type, "vector component");
        }
        // Taken after the components are computed, so their code is finished before the first
        // store. The vector's three words must be adjacent, since vector instructions address it
        // by its first word.
        int t = Temp(3);
        for (int i = 0; i < 3; i++)
            Emit(OP_STORE_F, parts[i].word, t + i);
        return {t, Prim(VT::Vector)};
    }
    case Expr::Name: {
        Symbol* s = ResolveName(e);
        switch (s->kind) {
        case Symbol::Var:
        case Symbol::Const: return {s->word, s->type};
        case Symbol::Func: return {s->word, s->type};
        case Symbol::Field: {
            Type t;
            t.base = VT::Field;
            // The symbol stores the type of the field's value. Used alone, the name stands for the
            // field itself, so that type is wrapped in a Field type here.
            t.aux = s->type;
            return {FieldConst(*s, 0), MakeType(t)};
        }
        }
        break;
    }
    case Expr::Member: {
        const Expr& obj = *e.kids[0];
        int axis = AxisOf(e.text);
        // e.field.x reads one word of the field directly
        if (axis >= 0 && obj.kind == Expr::Member) {
            // Without this route self.origin.y would load three words to use one. If the left part
            // turns out not to be an entity, the general case below takes over.
            Val ent = Rvalue(*obj.kids[0]);
            if (ent.type->base == VT::Entity) {
                Symbol* f = FindField(obj.text);
                if (!f || f->kind != Symbol::Field)
                    FailAt(obj, "'" + obj.text + "' is not a field");
                if (f->type->base != VT::Vector)
                    FailAt(e, "'." + e.text + "' needs a vector, but '" + obj.text + "' is " + TypeText(f->type));
                int t = Temp(1);
                Emit(OP_LOAD_F, ent.word, FieldConst(*f, axis), t);
                return {t, Prim(VT::Float)};
            }
        }
        Val o = Rvalue(obj);
        if (o.type->base == VT::Vector) {
            if (axis < 0)
                FailAt(e, "a vector has only the parts x, y and z, not '" + e.text + "'");
            // Part of a vector already in global words: its word plus 0, 1 or 2, with no code
            // needed.
            return {o.word + axis, Prim(VT::Float)};
        }
        if (o.type->base != VT::Entity)
            FailAt(e, "'." + e.text + "' needs an entity on its left, not " + TypeText(o.type));
        Symbol* f = FindField(e.text);
        if (!f || f->kind != Symbol::Field)
            FailAt(e, "'" + e.text + "' is not a field");
        int t = Temp(TypeWords(f->type->base));
        Emit(LoadOp(f->type, e), o.word, FieldConst(*f, 0), t);
        return {t, f->type};
    }
    case Expr::Call: return RvalueCall(e);
    case Expr::Unary: {
        Val v = Rvalue(*e.kids[0]);
        if (e.text == "-") {
            if (v.type->base == VT::Float) {
                int t = Temp(1);
                // Negation is a subtraction from zero.
                Emit(OP_SUB_F, ConstFloat(0), v.word, t);
                return {t, v.type};
            }
            if (v.type->base == VT::Vector) {
                int t = Temp(3);
                Emit(OP_SUB_V, ConstVector(0, 0, 0), v.word, t);
                return {t, v.type};
            }
            FailAt(e, "'-' needs a float or a vector, not " + TypeText(v.type));
        }
        int t = Temp(1);
        switch (v.type->base) {
        case VT::Float: Emit(OP_NOT_F, v.word, 0, t); break;
        case VT::Vector: Emit(OP_NOT_V, v.word, 0, t); break;
        case VT::String: Emit(OP_NOT_S, v.word, 0, t); break;
        case VT::Entity: Emit(OP_NOT_ENT, v.word, 0, t); break;
        case VT::Function:
        case VT::Field: Emit(OP_NOT_FNC, v.word, 0, t); break;
        default: FailAt(e, "'!' cannot test " + TypeText(v.type));
        }
        return {t, Prim(VT::Float)};
    }
    case Expr::Binary: return RvalueBinary(e);
    case Expr::Assign: return Assign(e);
    }
    FailAt(e, "bad expression");
}

// A float that is 1 when v is true (non-zero, non-empty, not the world).
Val Compiler::Truth(Val v)
{
    // Floats pass through as they are, so the result can be any non-zero number and not just 1.
    // Void must be kept out by the caller, because the default case below would treat it as a
    // function.
    if (v.type->base == VT::Float)
        return v;
    int t = Temp(1);
    switch (v.type->base) {
    case VT::Vector: Emit(OP_NOT_V, v.word, 0, t); break;
    case VT::String: Emit(OP_NOT_S, v.word, 0, t); break;
    case VT::Entity: Emit(OP_NOT_ENT, v.word, 0, t); break;
    default: Emit(OP_NOT_FNC, v.word, 0, t); break;
    }
    // The first instruction gave 1 for an empty value; this one inverts it in place, which is
    // allowed because t is a fresh temporary.
    Emit(OP_NOT_F, t, 0, t);
    return {t, Prim(VT::Float)};
}

// Computes both operands, left first, then chooses the instruction by the operand types; there are
// no conversions between types. This holds for "&&" and "||" as well: the right side runs even
// when the left already settles the result, so a call there takes place in any case.
Val Compiler::RvalueBinary(const Expr& e)
{
    const std::string& op = e.text;
    Val l = Rvalue(*e.kids[0]);
    Val r = Rvalue(*e.kids[1]);
    VT lb = l.type->base, rb = r.type->base;
    TypeP F = Prim(VT::Float), V = Prim(VT::Vector);
    auto bad = [&]() -> Val {
        FailAt(e, "'" + op + "' cannot combine " + TypeText(l.type) + " and " + TypeText(r.type));
    };
    // Reads l and r when it is called, not when it is defined. The branches for logic and division
    // replace them first and rely on that.
    auto emit3 = [&](uint16_t code, TypeP result) -> Val {
        int t = Temp(TypeWords(result->base));
        Emit(code, l.word, r.word, t);
        return {t, result};
    };
    if (op == "&&" || op == "||") {
        if (lb == VT::Void || rb == VT::Void)
            return bad();
        l = Truth(l);
        r = Truth(r);
        return emit3(op == "&&" ? OP_AND : OP_OR, F);
    }
    if (op == "==" || op == "!=") {
        // Functions may be compared whatever their parameters or return types; other operands must
        // have the same type.
        if (!SameType(l.type, r.type) && !(lb == VT::Function && rb == VT::Function))
            return bad();
        bool eq = op == "==";
        switch (lb) {
        case VT::Float: return emit3(eq ? OP_EQ_F : OP_NE_F, F);
        case VT::Vector: return emit3(eq ? OP_EQ_V : OP_NE_V, F);
        case VT::String: {
            // NE_S gives -1/0/1; turn it into a truth value
            if (eq)
                return emit3(OP_EQ_S, F);
            Val c = emit3(OP_EQ_S, F);
            Emit(OP_NOT_F, c.word, 0, c.word);
            return c;
        }
        case VT::Entity: return emit3(eq ? OP_EQ_E : OP_NE_E, F);
        case VT::Function:
        case VT::Field: return emit3(eq ? OP_EQ_FNC : OP_NE_FNC, F);
        default: return bad();
        }
    }
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
        if (lb != VT::Float || rb != VT::Float)
            return bad();
        return emit3(op == "<" ? OP_LT : op == "<=" ? OP_LE : op == ">" ? OP_GT : OP_GE, F);
    }
    if (op == "&" || op == "|") {
        if (lb != VT::Float || rb != VT::Float)
            return bad();
        return emit3(op == "&" ? OP_BITAND : OP_BITOR, F);
    }
    if (op == "+" || op == "-") {
        if (lb == VT::Float && rb == VT::Float)
            return emit3(op == "+" ? OP_ADD_F : OP_SUB_F, F);
        if (lb == VT::Vector && rb == VT::Vector)
            return emit3(op == "+" ? OP_ADD_V : OP_SUB_V, V);
        return bad();
    }
    if (op == "*") {
        if (lb == VT::Float && rb == VT::Float) return emit3(OP_MUL_F, F);
        // The product of two vectors is a single float, whereas scaling by a float, in either
        // order, gives a vector.
        if (lb == VT::Vector && rb == VT::Vector) return emit3(OP_MUL_V, F);
        if (lb == VT::Float && rb == VT::Vector) return emit3(OP_MUL_FV, V);
        if (lb == VT::Vector && rb == VT::Float) return emit3(OP_MUL_VF, V);
        return bad();
    }
    if (op == "/") {
        if (lb == VT::Float && rb == VT::Float)
            return emit3(OP_DIV, F);
        if (lb == VT::Vector && rb == VT::Float) {
            // A vector is divided by multiplying with the reciprocal: [2, 4, 6] / 2 computes 1 / 2
            // = 0.5 and then [2, 4, 6] * 0.5 = [1, 2, 3].
            int inv = Temp(1);
            Emit(OP_DIV, ConstFloat(1), r.word, inv);
            r = {inv, F};
            return emit3(OP_MUL_VF, V);
        }
        return bad();
    }
    return bad();
}

// Emits a call in four steps: evaluate the callee, evaluate the arguments, copy these to the
// parameter words, call. The callee may be any expression of function type, such as an entity's
// field, so its type and not a function symbol decides how many arguments are needed.
Val Compiler::RvalueCall(const Expr& e)
{
    const Expr& callee = *e.kids[0];
    Val fn = Rvalue(callee);
    if (fn.type->base != VT::Function)
        FailAt(e, "only a function can be called, and this is " + TypeText(fn.type));
    TypeP ft = fn.type;
    size_t nargs = e.kids.size() - 1;
    std::string fname = callee.kind == Expr::Name ? "'" + callee.text + "'" : "this function";
    // Fewer arguments than declared are an error even with varargs; the dots only permit more.
    // Extra arguments may have any type except void, and the limit on the total still applies to
    // them.
    if (nargs < ft->params.size() || (nargs > ft->params.size() && !ft->varargs))
        FailAt(e, fname + " takes " + std::to_string(ft->params.size()) + (ft->varargs ? " or more" : "") +
                      " arguments, not " + std::to_string(nargs));
    if (nargs > size_t(kMaxParms))
        FailAt(e, "a call passes at most 8 arguments");
    // Every argument is evaluated before any is placed, since a call inside one would
    // overwrite the parameter words.
    std::vector<Val> args;
    for (size_t i = 0; i < nargs; i++) {
        const Expr& a = *e.kids[i + 1];
        Val v = Rvalue(a);
        if (i < ft->params.size())
            CheckTypes(a, ft->params[i], v.type, ("argument " + std::to_string(i + 1) + " of " + fname).c_str());
        else if (v.type->base == VT::Void)
            FailAt(a, "a void value cannot be passed");
        args.push_back(v);
    }
    // Slots are three words apart so that any of them can take a vector. The third argument goes
    // to kParmWord0 + 6 even if the first two are floats.
    for (size_t i = 0; i < nargs; i++)
        Emit(StoreOp(args[i].type, false, e), args[i].word, kParmWord0 + 3 * int(i));
    Emit(uint16_t(OP_CALL0 + nargs), fn.word);
    TypeP ret = ft->aux;
    // There is no value, and the word 0 is only a filler. Users of the result must look at the
    // type, which makes the operations on it fail.
    if (ret->base == VT::Void)
        return {0, ret};
    int t = Temp(TypeWords(ret->base));
    // The result is copied out at once because the next call writes to the same return word. In
    // f() + g() the value of f would otherwise be lost.
    Emit(StoreOp(ret, false, e), kReturnWord, t);
    return {t, ret};
}

// Works out the target first, then the value, then emits the store. It returns the word of the
// value and not of the target, which is what an outer assignment in a = b = c stores on.
Val Compiler::Assign(const Expr& e)
{
    const Expr& target = *e.kids[0];
    const Expr& source = *e.kids[1];
    // Drops the "=" at the end: "+=" leaves "+", and a plain "=" leaves an empty text, which
    // selects the simple case below.
    std::string op = e.text.substr(0, e.text.size() - 1);

    // Where the value goes: a word, or a pointer made from an entity and a field word.
    bool pointer = false;
    int word = 0, ent = 0, fld = 0;
    TypeP type = nullptr;
    if (target.kind == Expr::Name) {
        Symbol* s = ResolveName(target);
        if (s->kind == Symbol::Const)
            FailAt(e, "'" + s->name + "' is a constant");
        if (s->kind != Symbol::Var)
            FailAt(e, "'" + s->name + "' cannot be assigned to");
        word = s->word;
        type = s->type;
    } else if (target.kind == Expr::Member) {
        int axis = AxisOf(target.text);
        const Expr& obj = *target.kids[0];
        bool done = false;
        // For self.origin.x = 1 the pointer is made for the one word, using the field word for
        // offset plus axis, so that y and z remain untouched.
        if (axis >= 0 && obj.kind == Expr::Member) {
            Val o = Rvalue(*obj.kids[0]);
            if (o.type->base == VT::Entity) {
                Symbol* f = FindField(obj.text);
                if (!f || f->kind != Symbol::Field)
                    FailAt(obj, "'" + obj.text + "' is not a field");
                if (f->type->base != VT::Vector)
                    FailAt(target, "'." + target.text + "' needs a vector");
                pointer = true;
                ent = o.word;
                fld = FieldConst(*f, axis);
                type = Prim(VT::Float);
                done = true;
            }
        }
        // One part of a vector variable is just a word of its own, so the store goes directly to
        // s->word plus the axis, without a pointer.
        if (!done && axis >= 0 && obj.kind == Expr::Name) {
            Symbol* s = ResolveName(obj);
            if (s->kind == Symbol::Var && s->type->base == VT::Vector) {
                word = s->word + axis;
                type = Prim(VT::Float);
                done = true;
            }
        }
        if (!done) {
            Val o = Rvalue(obj);
            if (o.type->base == VT::Vector)
                FailAt(target, "a vector has only the parts x, y and z, not '" + target.text + "'");
            if (o.type->base != VT::Entity)
                FailAt(target, "only a variable or an entity's field can be assigned to");
            Symbol* f = FindField(target.text);
            if (!f || f->kind != Symbol::Field)
                FailAt(target, "'" + target.text + "' is not a field");
            pointer = true;
            ent = o.word;
            fld = FieldConst(*f, 0);
            type = f->type;
        }
    } else {
        FailAt(e, "only a variable or an entity's field can be assigned to");
    }

    Val v;
    if (op.empty()) {
        v = Rvalue(source);
    } else {
        // The entity and field words found above serve both for reading the old value and for
        // storing the new one, so the target expression runs once even if it contains a call.
        // Vectors support "+=" and "-=" with a vector and "*=" with a float; other combinations
        // are refused.
        Val cur;
        if (pointer) {
            cur.word = Temp(TypeWords(type->base));
            cur.type = type;
            Emit(LoadOp(type, e), ent, fld, cur.word);
        } else {
            cur = {word, type};
        }
        Val r = Rvalue(source);
        VT lb = cur.type->base, rb = r.type->base;
        int t = Temp(TypeWords(lb));
        if (op == "+" && lb == VT::Float && rb == VT::Float) Emit(OP_ADD_F, cur.word, r.word, t);
        else if (op == "-" && lb == VT::Float && rb == VT::Float) Emit(OP_SUB_F, cur.word, r.word, t);
        else if (op == "*" && lb == VT::Float && rb == VT::Float) Emit(OP_MUL_F, cur.word, r.word, t);
        else if (op == "/" && lb == VT::Float && rb == VT::Float) Emit(OP_DIV, cur.word, r.word, t);
        else if (op == "|" && lb == VT::Float && rb == VT::Float) Emit(OP_BITOR, cur.word, r.word, t);
        else if (op == "&" && lb == VT::Float && rb == VT::Float) Emit(OP_BITAND, cur.word, r.word, t);
        else if (op == "+" && lb == VT::Vector && rb == VT::Vector) Emit(OP_ADD_V, cur.word, r.word, t);
        else if (op == "-" && lb == VT::Vector && rb == VT::Vector) Emit(OP_SUB_V, cur.word, r.word, t);
        else if (op == "*" && lb == VT::Vector && rb == VT::Float) Emit(OP_MUL_VF, cur.word, r.word, t);
        else
            FailAt(e, "'" + e.text + "' cannot combine " + TypeText(cur.type) + " and " + TypeText(r.type));
        v = {t, cur.type};
    }
    CheckTypes(e, type, v.type, "assignment");
    // The address is taken after the code for the source has run, immediately before the store
    // that uses it.
    if (pointer) {
        int p = Temp(1);
        Emit(OP_ADDRESS, ent, fld, p);
        Emit(StoreOp(type, true, e), v.word, p);
    } else {
        Emit(StoreOp(type, false, e), v.word, word);
    }
    return v;
}

// Returns the index of a jump whose distance is still 0; the caller has to give it to PatchJump.
// Strings and vectors are first inverted by a NOT, so for them the jump is an OP_IF on the
// inverted value, which is still taken when the condition is false.
size_t Compiler::EmitCondJump(const Expr& cond)
{
    Val v = Rvalue(cond);
    switch (v.type->base) {
    case VT::Float:
    case VT::Entity:
    case VT::Function:
    case VT::Field: return Emit(OP_IFNOT, v.word, 0);
    case VT::String:
    case VT::Vector: {
        // the raw pattern of a string or vector says nothing: test for empty/zero
        int t = Temp(1);
        Emit(v.type->base == VT::String ? OP_NOT_S : OP_NOT_V, v.word, 0, t);
        return Emit(OP_IF, t, 0);
    }
    default: FailAt(cond, "a condition cannot be " + TypeText(v.type));
    }
}

// The scope ends with the block, so its names can no longer be found afterwards, but local_next_
// is not moved back here.
void Compiler::Block()
{
    Expect("{");
    scopes_.emplace_back();
    while (!IsP("}")) {
        if (Peek().kind == Tok::End)
            Fail("a block is never closed");
        Statement();
    }
    Next();
    scopes_.pop_back();
}

void Compiler::LocalDecl()
{
    TypeP type = ParseType();
    do {
        const Token at = Peek();
        std::string name = ExpectIdent("a variable name");
        if (IsP("("))
            Fail("functions are declared outside functions");
        // Parsing does not look up names. The start value is turned into code after AddLocal, so a
        // name in it that equals the new variable refers to that variable.
        ExprP init;
        if (Accept("="))
            init = ParseExpr();
        Symbol* s = AddLocal(name, type, at);
        // Taken after AddLocal, so the reset below frees the temporaries of the start value and
        // leaves the variable's own words reserved.
        int mark = local_next_;
        if (init) {
            Val v = Rvalue(*init);
            CheckTypes(*init, type, v.type, ("start value of '" + name + "'").c_str());
            Emit(StoreOp(type, false, *init), v.word, s->word);
        }
        local_next_ = mark;
    } while (Accept(","));
    Expect(";");
}

// Parses one statement and emits its code straight away. Nested statements recurse into it, which
// also ties an else to the nearest if. Branches that evaluate an expression set local_next_ back
// to mark, so later statements reuse the same temporaries.
void Compiler::Statement()
{
    const Token at = Peek();
    if (IsP("{")) {
        Block();
        return;
    }
    if (Accept(";"))
        return;
    if (IsTypeStart() && !IsP(".")) {
        LocalDecl();
        return;
    }
    int mark = local_next_;
    if (IsWord("if")) {
        Next();
        Expect("(");
        ExprP cond = ParseExpr();
        Expect(")");
        size_t jf = EmitCondJump(*cond);
        // The jump has been emitted and nothing after it reads the condition's temporaries, so the
        // body may use those words.
        local_next_ = mark;
        Statement();
        if (IsWord("else")) {
            Next();
            // With the conditional jump at 4, a body at 5 and 6 and this jump at 7, the else part
            // starts at 8. The first jump then gets distance 4. If the else part ends after 9,
            // this one gets 10 - 7 = 3.
            size_t jend = Emit(OP_GOTO);
            PatchJump(jf, code_.size());
            Statement();
            PatchJump(jend, code_.size());
        } else {
            PatchJump(jf, code_.size());
        }
        return;
    }
    if (IsWord("while")) {
        Next();
        Expect("(");
        // The condition's code starts here, and both the jump back and continue come to this
        // point, so it is computed anew for every round.
        size_t top = code_.size();
        ExprP cond = ParseExpr();
        Expect(")");
        size_t jf = EmitCondJump(*cond);
        local_next_ = mark;
        loops_.emplace_back();
        Statement();
        size_t back = Emit(OP_GOTO);
        PatchJump(back, top);
        PatchJump(jf, code_.size());
        for (size_t b : loops_.back().breaks) PatchJump(b, code_.size());
        for (size_t c : loops_.back().continues) PatchJump(c, top);
        loops_.pop_back();
        return;
    }
    if (IsWord("do")) {
        Next();
        size_t top = code_.size();
        loops_.emplace_back();
        Statement();
        if (!IsWord("while"))
            Fail("expected 'while' after the body of 'do'");
        Next();
        Expect("(");
        // Continue leads to the condition and not to the top, so a round that is cut short can
        // still end the loop. The index is unknown while the body is compiled, which is why such
        // jumps are collected.
        size_t cont = code_.size();
        ExprP cond = ParseExpr();
        Expect(")");
        Expect(";");
        size_t jf = EmitCondJump(*cond);
        local_next_ = mark;
        size_t back = Emit(OP_GOTO);
        PatchJump(back, top);
        PatchJump(jf, code_.size());
        for (size_t b : loops_.back().breaks) PatchJump(b, code_.size());
        for (size_t c : loops_.back().continues) PatchJump(c, cont);
        loops_.pop_back();
        return;
    }
    if (IsWord("for")) {
        Next();
        Expect("(");
        if (!IsP(";"))
            Rvalue(*ParseExpr());
        Expect(";");
        local_next_ = mark;
        size_t top = code_.size();
        // Marks a loop without a condition. There is then no exit jump to patch, and the loop ends
        // only by break or return.
        size_t jf = SIZE_MAX;
        if (!IsP(";")) {
            ExprP cond = ParseExpr();
            jf = EmitCondJump(*cond);
        }
        Expect(";");
        local_next_ = mark;
        // The step stands before the body in the source but must run after it. It is therefore
        // kept as a tree, and its code is emitted once the body is complete.
        ExprP step;
        if (!IsP(")"))
            step = ParseExpr();
        Expect(")");
        loops_.emplace_back();
        Statement();
        // Continue goes to the step, so the counter still advances. Without a step this is the
        // index of the jump back to the top.
        size_t cont = code_.size();
        if (step) {
            Rvalue(*step);
            local_next_ = mark;
        }
        size_t back = Emit(OP_GOTO);
        PatchJump(back, top);
        if (jf != SIZE_MAX)
            PatchJump(jf, code_.size());
        for (size_t b : loops_.back().breaks) PatchJump(b, code_.size());
        for (size_t c : loops_.back().continues) PatchJump(c, cont);
        loops_.pop_back();
        return;
    }
    if (IsWord("break") || IsWord("continue")) {
        bool brk = Next().text == "break";
        if (loops_.empty())
            throw CompileError{at.file, at.line, std::string("'") + (brk ? "break" : "continue") + "' outside a loop"};
        size_t j = Emit(OP_GOTO);
        (brk ? loops_.back().breaks : loops_.back().continues).push_back(j);
        Expect(";");
        return;
    }
    if (IsWord("return")) {
        Next();
        // A function with a return type must give a value and a void function must not; both are
        // checked at each return. Reaching the end of a body without a return is not reported.
        TypeP ret = func_->type->aux;
        if (Accept(";")) {
            if (ret->base != VT::Void)
                throw CompileError{at.file, at.line, "'" + func_->name + "' must return " + TypeText(ret)};
            Emit(OP_RETURN);
            return;
        }
        ExprP e = ParseExpr();
        Expect(";");
        if (ret->base == VT::Void)
            FailAt(*e, "'" + func_->name + "' returns nothing, so 'return' takes no value");
        Val v = Rvalue(*e);
        CheckTypes(*e, ret, v.type, "return value");
        Emit(OP_RETURN, v.word);
        local_next_ = mark;
        return;
    }
    if (IsWord("state")) {
        // state(frame, next): next_think = time + 0.1, frame and think of self
        Next();
        Expect("(");
        ExprP frame = ParseExpr();
        Expect(",");
        ExprP next = ParseExpr();
        Expect(")");
        Expect(";");
        Val f = Rvalue(*frame);
        CheckTypes(*frame, Prim(VT::Float), f.type, "frame of 'state'");
        Val n = Rvalue(*next);
        if (n.type->base != VT::Function)
            FailAt(*next, "the second part of 'state' must be a function");
        Emit(OP_STATE, f.word, n.word);
        local_next_ = mark;
        return;
    }
    ExprP e = ParseExpr();
    Expect(";");
    // Assignments and calls are the expressions that have an effect at the top. Others get a
    // warning but are still compiled, so that undeclared names and type errors in them are found
    // and calls inside them still run.
    if (e->kind != Expr::Assign && e->kind != Expr::Call)
        Warn(e->file, e->line, "this expression does nothing");
    Rvalue(*e);
    local_next_ = mark;
}

// Second pass for one function. It sets the token position back to the stored body, compiles into
// code_ with tagged locals, then places the locals and appends the finished statements to the
// program. The per-function state is cleared at the start, so nothing carries over from the
// previous function.
void Compiler::CompileFunction(Symbol& f)
{
    func_ = &f;
    code_.clear();
    locals_.clear();
    scopes_.clear();
    scopes_.emplace_back();
    local_next_ = local_max_ = 0;
    toks_ = &file_tokens_[size_t(f.body_file)];
    pos_ = f.body_token;
    file_ = f.body_file;

    const std::vector<std::string>& names = param_names_[size_t(f.func_index)];
    Function rec;
    rec.num_parms = int32_t(f.type->params.size());
    Token at;
    at.file = f.file;
    at.line = f.line;
    // Parameters must be the first locals added: parm_start is the first word of the block, and
    // the sizes recorded here describe them lying one after another. For a vector and then a float
    // they take words 0 to 2 and word 3.
    for (size_t i = 0; i < f.type->params.size(); i++) {
        AddLocal(names[i], f.type->params[i], at);
        rec.parm_size[i] = uint8_t(TypeWords(f.type->params[i]->base));
    }
    Block();
    // Ends a body that runs to its closing brace without a return. Jumps past the last statement
    // also land here, so a patched target is never outside the function.
    Emit(OP_DONE);

    // Place the locals after everything allocated so far and resolve their words.
    int base = AllocGlobal(std::max(local_max_, 0));
    // Operands below the tag are left alone: global words, constants and jump distances, including
    // negative ones. With base 500, a tagged word 7 becomes 507.
    auto fix = [&](int32_t& w) {
        if (w >= kLocalTag)
            w = base + (w - kLocalTag);
    };
    rec.first_statement = int32_t(prog_.statements.size());
    for (IStmt& s : code_) {
        fix(s.a);
        fix(s.b);
        fix(s.c);
        // Catches values that 16 bits cannot hold, since the casts below would silently cut them.
        // Global words stay under the limit of AllocGlobal, so in practice a very long jump is
        // what can end up here.
        if (s.a > 32767 || s.b > 32767 || s.c > 32767 || s.a < -32768 || s.b < -32768 || s.c < -32768)
            throw CompileError{f.file, f.line, "'" + f.name + "' does not fit the statement format"};
        prog_.statements.push_back({s.op, int16_t(s.a), int16_t(s.b), int16_t(s.c)});
    }
    for (Symbol* l : locals_) {
        // Brings the symbols in line with the placed code, so the definitions of locals and
        // parameters name their real words.
        fix(l->word);
        AddGlobalDef(l->type->base, l->word, l->name, false);
    }
    rec.parm_start = base;
    rec.locals = local_max_;
    rec.name = InternString(f.name);
    rec.file = InternString(sources_[size_t(f.file)].name);
    prog_.functions[size_t(f.func_index)] = rec;
    func_ = nullptr;
}

CompileResult Compiler::Run()
{
    CompileResult result;
    try {
        DeclareSystem();
        // All files are lexed before toks_ points at any of the lists, because growing
        // file_tokens_ could move them.
        for (size_t i = 0; i < sources_.size(); i++)
            file_tokens_.push_back(Lex(sources_[i].text, int(i)));
        for (size_t i = 0; i < sources_.size(); i++) {
            toks_ = &file_tokens_[i];
            pos_ = 0;
            file_ = int(i);
            Pass1File();
        }
        ResolveInitialisers();
        // Index 0 is the blank entry. This loop deals with builtins and missing bodies before any
        // code is generated, so an undefined function is reported ahead of errors inside bodies.
        for (size_t i = 1; i < functions_.size(); i++) {
            Symbol& f = *functions_[i];
            if (f.builtin) {
                Function rec;
                // A negative first statement marks a builtin: "= #23" is stored as -23. Functions
                // with a body have a positive one, since statement 0 is taken by the blank entry.
                rec.first_statement = -f.builtin;
                rec.num_parms = int32_t(f.type->params.size());
                for (size_t k = 0; k < f.type->params.size(); k++)
                    rec.parm_size[k] = uint8_t(TypeWords(f.type->params[k]->base));
                rec.name = InternString(f.name);
                rec.file = InternString(sources_[size_t(f.file)].name);
                prog_.functions[i] = rec;
            } else if (!f.has_body) {
                throw CompileError{f.file, f.line, "'" + f.name + "' is declared but never defined"};
            }
        }
        for (size_t i = 1; i < functions_.size(); i++)
            if (functions_[i]->has_body)
                CompileFunction(*functions_[i]);
        for (const SystemVar& v : SystemGlobals())
            if (v.type == VT::Function && v.offset != 82 && prog_.globals[size_t(v.offset)] == 0)
                warnings_.push_back(std::string("warning: '") + v.name + "' is not set; the engine calls it");
        // DONE and RETURN read three words from their operand: keep that inside the block.
        AllocGlobal(2);
        prog_.entity_fields = next_field_;
        result.ok = true;
        result.program = std::move(prog_);
    } catch (const CompileError& e) {
        // The index is checked before it is used, so an error without a valid file still gives a
        // message, with "?" for the name.
        std::string file = e.file >= 0 && size_t(e.file) < sources_.size() ? sources_[size_t(e.file)].name : "?";
        result.errors.push_back(file + ":" + std::to_string(e.line) + ": error: " + e.text);
    }
    // Done on success and failure alike, so warnings found before an error are still returned with
    // it.
    result.warnings = warnings_;
    return result;
}

}  // namespace

// Creates a new Compiler for each call, so separate compiles share no symbols, constants or
// strings.
CompileResult Compile(const std::vector<SourceFile>& sources)
{
    Compiler c(sources);
    return c.Run();
}

}  // namespace ksprogs
