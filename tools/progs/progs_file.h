// The game-logic program file: records, the fixed system layout, writing, reading
// and a plain-text disassembly. Shared by the compiler, ks-progs and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ksprogs {

constexpr int32_t kProgsVersion = 6;
constexpr int32_t kProgsCrc = 5927;          // stands for the system layout below
constexpr int kHeaderWords = 15;
constexpr int kSystemGlobalWords = 92;
constexpr int kSystemFieldWords = 105;
constexpr int kReturnWord = 1;
constexpr int kParmWord0 = 4;                // parameter i at 4 + 3i
constexpr int kMaxParms = 8;
constexpr uint16_t kDefSaveGlobal = 0x8000;

enum class ValueType : uint16_t {
    Void = 0, String = 1, Float = 2, Vector = 3, Entity = 4, Field = 5, Function = 6, Pointer = 7
};

int TypeWords(ValueType t);
const char* TypeName(ValueType t);

enum Opcode : uint16_t {
    OP_DONE, OP_MUL_F, OP_MUL_V, OP_MUL_FV, OP_MUL_VF, OP_DIV, OP_ADD_F, OP_ADD_V, OP_SUB_F, OP_SUB_V,
    OP_EQ_F, OP_EQ_V, OP_EQ_S, OP_EQ_E, OP_EQ_FNC, OP_NE_F, OP_NE_V, OP_NE_S, OP_NE_E, OP_NE_FNC,
    OP_LE, OP_GE, OP_LT, OP_GT,
    OP_LOAD_F, OP_LOAD_V, OP_LOAD_S, OP_LOAD_ENT, OP_LOAD_FLD, OP_LOAD_FNC, OP_ADDRESS,
    OP_STORE_F, OP_STORE_V, OP_STORE_S, OP_STORE_ENT, OP_STORE_FLD, OP_STORE_FNC,
    OP_STOREP_F, OP_STOREP_V, OP_STOREP_S, OP_STOREP_ENT, OP_STOREP_FLD, OP_STOREP_FNC,
    OP_RETURN, OP_NOT_F, OP_NOT_V, OP_NOT_S, OP_NOT_ENT, OP_NOT_FNC, OP_IF, OP_IFNOT,
    OP_CALL0, OP_CALL1, OP_CALL2, OP_CALL3, OP_CALL4, OP_CALL5, OP_CALL6, OP_CALL7, OP_CALL8,
    OP_STATE, OP_GOTO, OP_AND, OP_OR, OP_BITAND, OP_BITOR,
    kOpcodeCount
};

// The name the engine's statement printer shows for each opcode.
const char* OpcodeName(uint16_t op);

struct Statement {
    uint16_t op = 0;
    int16_t a = 0, b = 0, c = 0;
    bool operator==(const Statement&) const = default;
};

struct Def {
    uint16_t type = 0;     // ValueType, plus kDefSaveGlobal on globals a save game keeps
    uint16_t offset = 0;   // globals word, or entity field word
    int32_t name = 0;      // string offset
    bool operator==(const Def&) const = default;
};

struct Function {
    int32_t first_statement = 0;   // -n: builtin number n
    int32_t parm_start = 0;
    int32_t locals = 0;
    int32_t profile = 0;
    int32_t name = 0;
    int32_t file = 0;
    int32_t num_parms = 0;
    std::array<uint8_t, kMaxParms> parm_size{};
    bool operator==(const Function&) const = default;
};

// A whole program in memory. Every table starts with its null entry.
struct Program {
    std::vector<Statement> statements;
    std::vector<Def> global_defs;
    std::vector<Def> field_defs;
    std::vector<Function> functions;
    std::string strings;              // NUL-terminated texts; offset 0 is ""
    std::vector<uint32_t> globals;
    int32_t entity_fields = 0;
    int32_t crc = kProgsCrc;
    int32_t version = kProgsVersion;
    bool operator==(const Program&) const = default;

    const char* String(int32_t ofs) const;
};

struct SystemVar {
    const char* name;
    ValueType type;
    int offset;
};

// Words 28..91 of the globals (0 is never written, 1..27 are the return value and
// parameters, which carry no definitions).
std::span<const SystemVar> SystemGlobals();
// Words 0..104 of every entity.
std::span<const SystemVar> SystemFields();
bool IsSaveSystemGlobal(std::string_view name);

// Header word indices.
enum HeaderWord {
    HDR_VERSION, HDR_CRC, HDR_OFS_STATEMENTS, HDR_NUM_STATEMENTS, HDR_OFS_GLOBALDEFS, HDR_NUM_GLOBALDEFS,
    HDR_OFS_FIELDDEFS, HDR_NUM_FIELDDEFS, HDR_OFS_FUNCTIONS, HDR_NUM_FUNCTIONS, HDR_OFS_STRINGS,
    HDR_NUM_STRINGS, HDR_OFS_GLOBALS, HDR_NUM_GLOBALS, HDR_ENTITY_FIELDS
};

std::vector<uint8_t> WriteProgram(const Program& p);
// Parses a file image; false with a message on any length, count or offset that lies.
bool ReadProgram(std::span<const uint8_t> data, Program& out, std::string& error);

// Readable listing: header, definitions, and every function's statements.
std::string Disassemble(const Program& p);
std::string DisassembleStatement(const Program& p, int index);

}  // namespace ksprogs
