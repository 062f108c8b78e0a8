/*
 * Turns a compiled program into a file image and back, and prints it as text. WriteProgram lays
 * the tables out behind a fixed header of offsets and counts; ReadProgram checks that header,
 * copies the tables out, then checks the indices inside them. Both must agree on record sizes and
 * field order, so a change to one needs the same change to the other. The listing functions work
 * on the in-memory Program and lean on each other: Disassemble calls DisassembleStatement, which
 * gets its operand text from Operand and ValueText. The constant tables at the top fix the system
 * layout and the opcode names.
 */
#include "tools/progs/progs_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ksprogs {

namespace {

using VT = ValueType;

// Entries must stay in ascending word order with no gaps, and a vector takes three words:
// forward_vector at 59 puts up_vector at 62. Inserting an entry shifts the offset of every one
// after it.
constexpr SystemVar kGlobals[] = {
    {"self", VT::Entity, 28},
    {"other", VT::Entity, 29},
    {"world", VT::Entity, 30},
    {"time", VT::Float, 31},
    {"frame_time", VT::Float, 32},
    {"force_retouch", VT::Float, 33},
    {"map_name", VT::String, 34},
    {"deathmatch", VT::Float, 35},
    {"coop", VT::Float, 36},
    {"teamplay", VT::Float, 37},
    {"server_flags", VT::Float, 38},
    {"total_secrets", VT::Float, 39},
    {"total_monsters", VT::Float, 40},
    {"found_secrets", VT::Float, 41},
    {"killed_monsters", VT::Float, 42},
    {"parm1", VT::Float, 43},
    {"parm2", VT::Float, 44},
    {"parm3", VT::Float, 45},
    {"parm4", VT::Float, 46},
    {"parm5", VT::Float, 47},
    {"parm6", VT::Float, 48},
    {"parm7", VT::Float, 49},
    {"parm8", VT::Float, 50},
    {"parm9", VT::Float, 51},
    {"parm10", VT::Float, 52},
    {"parm11", VT::Float, 53},
    {"parm12", VT::Float, 54},
    {"parm13", VT::Float, 55},
    {"parm14", VT::Float, 56},
    {"parm15", VT::Float, 57},
    {"parm16", VT::Float, 58},
    {"forward_vector", VT::Vector, 59},
    {"up_vector", VT::Vector, 62},
    {"right_vector", VT::Vector, 65},
    {"trace_allsolid", VT::Float, 68},
    {"trace_startsolid", VT::Float, 69},
    {"trace_fraction", VT::Float, 70},
    {"trace_endpos", VT::Vector, 71},
    {"trace_plane_normal", VT::Vector, 74},
    {"trace_plane_dist", VT::Float, 77},
    {"trace_ent", VT::Entity, 78},
    {"trace_inopen", VT::Float, 79},
    {"trace_inwater", VT::Float, 80},
    {"msg_entity", VT::Entity, 81},
    {"main_function", VT::Function, 82},
    {"start_frame_function", VT::Function, 83},
    {"player_pre_think_function", VT::Function, 84},
    {"player_post_think_function", VT::Function, 85},
    {"client_kill_function", VT::Function, 86},
    {"client_connect_function", VT::Function, 87},
    {"put_client_in_server_function", VT::Function, 88},
    {"client_disconnect_function", VT::Function, 89},
    {"set_new_parms_function", VT::Function, 90},
    {"set_change_parms_function", VT::Function, 91},
};

// Offsets here count words inside an entity, not words of the globals, so they start again at 0.
// The same tiling rule holds: abs_min at 1 is a vector, so abs_max follows at 4.
constexpr SystemVar kFields[] = {
    {"model_index", VT::Float, 0},
    {"abs_min", VT::Vector, 1},
    {"abs_max", VT::Vector, 4},
    {"local_time", VT::Float, 7},
    {"move_type", VT::Float, 8},
    {"solid", VT::Float, 9},
    {"origin", VT::Vector, 10},
    {"old_origin", VT::Vector, 13},
    {"velocity", VT::Vector, 16},
    {"angles", VT::Vector, 19},
    {"angular_velocity", VT::Vector, 22},
    {"punch_angle", VT::Vector, 25},
    {"class_name", VT::String, 28},
    {"model", VT::String, 29},
    {"frame", VT::Float, 30},
    {"skin", VT::Float, 31},
    {"effects", VT::Float, 32},
    {"mins", VT::Vector, 33},
    {"maxs", VT::Vector, 36},
    {"size", VT::Vector, 39},
    {"touch", VT::Function, 42},
    {"use", VT::Function, 43},
    {"think", VT::Function, 44},
    {"blocked", VT::Function, 45},
    {"next_think", VT::Float, 46},
    {"ground_entity", VT::Entity, 47},
    {"health", VT::Float, 48},
    {"frags", VT::Float, 49},
    {"weapon", VT::Float, 50},
    {"weapon_model", VT::String, 51},
    {"weapon_frame", VT::Float, 52},
    {"current_ammo", VT::Float, 53},
    {"ammo_shells", VT::Float, 54},
    {"ammo_nails", VT::Float, 55},
    {"ammo_rockets", VT::Float, 56},
    {"ammo_cells", VT::Float, 57},
    {"items", VT::Float, 58},
    {"take_damage", VT::Float, 59},
    {"chain", VT::Entity, 60},
    {"dead_flag", VT::Float, 61},
    {"view_offset", VT::Vector, 62},
    {"button0", VT::Float, 65},
    {"button1", VT::Float, 66},
    {"button2", VT::Float, 67},
    {"impulse", VT::Float, 68},
    {"fix_angle", VT::Float, 69},
    {"view_angle", VT::Vector, 70},
    {"ideal_pitch", VT::Float, 73},
    {"net_name", VT::String, 74},
    {"enemy", VT::Entity, 75},
    {"flags", VT::Float, 76},
    {"colormap", VT::Float, 77},
    {"team", VT::Float, 78},
    {"max_health", VT::Float, 79},
    {"teleport_time", VT::Float, 80},
    {"armor_type", VT::Float, 81},
    {"armor_value", VT::Float, 82},
    {"water_level", VT::Float, 83},
    {"water_type", VT::Float, 84},
    {"ideal_yaw", VT::Float, 85},
    {"yaw_speed", VT::Float, 86},
    {"aim_entity", VT::Entity, 87},
    {"goal_entity", VT::Entity, 88},
    {"spawn_flags", VT::Float, 89},
    {"target", VT::String, 90},
    {"target_name", VT::String, 91},
    {"damage_taken", VT::Float, 92},
    {"damage_saved", VT::Float, 93},
    {"damage_inflictor", VT::Entity, 94},
    {"owner", VT::Entity, 95},
    {"move_dir", VT::Vector, 96},
    {"message", VT::String, 99},
    {"sounds", VT::Float, 100},
    {"noise", VT::String, 101},
    {"noise1", VT::String, 102},
    {"noise2", VT::String, 103},
    {"noise3", VT::String, 104},
};

// Walks the table with the word the next entry must start at. With first 28, self, other and world
// move it to 31, where time has to be. A gap, an overlap or a wrong order fails at the entry
// concerned, and a wrong total fails at the end.
constexpr bool Contiguous(std::span<const SystemVar> vars, int first, int end)
{
    int next = first;
    for (const SystemVar& v : vars) {
        if (v.offset != next)
            return false;
        next += v.type == VT::Vector ? 3 : 1;
    }
    return next == end;
}
// Checked at compile time, so a table edited without its word count, or the reverse, stops the
// build instead of shifting offsets unnoticed.
static_assert(Contiguous(kGlobals, 28, kSystemGlobalWords), "system globals must tile words 28..91");
static_assert(Contiguous(kFields, 0, kSystemFieldWords), "system fields must tile words 0..104");

// Indexed by opcode value, so the order must follow the Opcode enum exactly. Too many names fail
// to compile, but too few would leave null pointers at the end. The six load opcodes share the
// name INDIRECT, so a name alone does not identify an opcode.
constexpr const char* kOpNames[kOpcodeCount] = {
    "DONE", "MUL_F", "MUL_V", "MUL_FV", "MUL_VF", "DIV", "ADD_F", "ADD_V", "SUB_F", "SUB_V",
    "EQ_F", "EQ_V", "EQ_S", "EQ_E", "EQ_FNC", "NE_F", "NE_V", "NE_S", "NE_E", "NE_FNC",
    "LE", "GE", "LT", "GT",
    "INDIRECT", "INDIRECT", "INDIRECT", "INDIRECT", "INDIRECT", "INDIRECT", "ADDRESS",
    "STORE_F", "STORE_V", "STORE_S", "STORE_ENT", "STORE_FLD", "STORE_FNC",
    "STOREP_F", "STOREP_V", "STOREP_S", "STOREP_ENT", "STOREP_FLD", "STOREP_FNC",
    "RETURN", "NOT_F", "NOT_V", "NOT_S", "NOT_ENT", "NOT_FNC", "IF", "IFNOT",
    "CALL0", "CALL1", "CALL2", "CALL3", "CALL4", "CALL5", "CALL6", "CALL7", "CALL8",
    "STATE", "GOTO", "AND", "OR", "BITAND", "BITOR",
};

// Writes the low byte first by shifting, so the file is the same on any host byte order: 5927
// (0x1727) becomes 27 17 00 00.
void PutWord(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}
void PutHalf(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Align4(std::vector<uint8_t>& out)
{
    // A size of 10 gets two zero bytes; a multiple of 4 gets none.
    while (out.size() % 4)
        out.push_back(0);
}

uint32_t GetWord(std::span<const uint8_t> d, size_t at)
{
    // The caller must make sure that four bytes exist at this position. Each byte is widened to
    // unsigned before the shift, so a top byte of 0x80 or more does not shift into the sign bit of
    // an int.
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}
uint16_t GetHalf(std::span<const uint8_t> d, size_t at)
{
    return uint16_t(d[at] | d[at + 1] << 8);
}

float WordFloat(uint32_t w)
{
    float f;
    // Copies the bit pattern rather than converting the number: 0x3f800000 becomes 1.0, not
    // 1065353216.
    std::memcpy(&f, &w, 4);
    return f;
}

}  // namespace

int TypeWords(ValueType t)
{
    return t == VT::Vector ? 3 : 1;
}

const char* TypeName(ValueType t)
{
    switch (t) {
    case VT::Void: return "void";
    case VT::String: return "string";
    case VT::Float: return "float";
    case VT::Vector: return "vector";
    case VT::Entity: return "entity";
    case VT::Field: return "field";
    case VT::Function: return "function";
    case VT::Pointer: return "pointer";
    }
    // Reached for values outside the enum, which a definition read from a file can carry, since
    // ReadProgram does not limit the type number.
    return "bad";
}

const char* OpcodeName(uint16_t op)
{
    // The bound keeps an unknown opcode from indexing past the name table.
    return op < kOpcodeCount ? kOpNames[op] : "BAD";
}

// Both spans view constant tables with static storage, so they stay valid for the whole run.
std::span<const SystemVar> SystemGlobals() { return kGlobals; }
std::span<const SystemVar> SystemFields() { return kFields; }

bool IsSaveSystemGlobal(std::string_view name)
{
    static constexpr std::string_view kSaved[] = {"server_flags", "total_secrets", "total_monsters",
                                                  "found_secrets", "killed_monsters"};
    for (std::string_view s : kSaved)
        if (name == s)
            return true;
    // Takes "parm" followed by one or more digits. "parm7" passes, while "parm" alone and "parmx"
    // do not. The number itself is not limited to the 16 that exist in the table.
    if (name.size() > 4 && name.substr(0, 4) == "parm") {
        for (char c : name.substr(4))
            if (c < '0' || c > '9')
                return false;
        return true;
    }
    return false;
}

const char* Program::String(int32_t ofs) const
{
    // An offset outside the string table gives an empty text instead of an error, so the listing
    // code can print any name without testing it first. The pointer returned otherwise points into
    // strings and is valid only while that string is unchanged.
    if (ofs < 0 || size_t(ofs) >= strings.size())
        return "";
    return strings.c_str() + ofs;
}

std::vector<uint8_t> WriteProgram(const Program& p)
{
    // Room for the header is reserved first and filled in last, because each table's offset is
    // known only when the tables before it have been written.
    std::vector<uint8_t> out(kHeaderWords * 4, 0);
    int32_t hdr[kHeaderWords] = {};
    hdr[HDR_VERSION] = p.version;
    hdr[HDR_CRC] = p.crc;

    hdr[HDR_OFS_STATEMENTS] = int32_t(out.size());
    hdr[HDR_NUM_STATEMENTS] = int32_t(p.statements.size());
    // Eight bytes per statement. Signed operands pass through uint16_t and keep their bit pattern,
    // so a branch of -2 is stored as FE FF and ReadProgram casts it back to -2.
    for (const Statement& s : p.statements) {
        PutHalf(out, s.op);
        PutHalf(out, uint16_t(s.a));
        PutHalf(out, uint16_t(s.b));
        PutHalf(out, uint16_t(s.c));
    }
    // Global and field definitions share one record of 2 + 2 + 4 bytes; only the header words that
    // receive the offset and count differ.
    auto put_defs = [&](const std::vector<Def>& defs, HeaderWord ofs, HeaderWord num) {
        hdr[ofs] = int32_t(out.size());
        hdr[num] = int32_t(defs.size());
        for (const Def& d : defs) {
            PutHalf(out, d.type);
            PutHalf(out, d.offset);
            PutWord(out, uint32_t(d.name));
        }
    };
    put_defs(p.global_defs, HDR_OFS_GLOBALDEFS, HDR_NUM_GLOBALDEFS);
    put_defs(p.field_defs, HDR_OFS_FIELDDEFS, HDR_NUM_FIELDDEFS);

    hdr[HDR_OFS_FUNCTIONS] = int32_t(out.size());
    hdr[HDR_NUM_FUNCTIONS] = int32_t(p.functions.size());
    // Seven words and eight parameter size bytes make 36 bytes, the record size that ReadProgram
    // steps by.
    for (const Function& f : p.functions) {
        PutWord(out, uint32_t(f.first_statement));
        PutWord(out, uint32_t(f.parm_start));
        PutWord(out, uint32_t(f.locals));
        PutWord(out, uint32_t(f.profile));
        PutWord(out, uint32_t(f.name));
        PutWord(out, uint32_t(f.file));
        PutWord(out, uint32_t(f.num_parms));
        out.insert(out.end(), f.parm_size.begin(), f.parm_size.end());
    }

    hdr[HDR_OFS_STRINGS] = int32_t(out.size());
    // The count is the exact byte length, taken before padding, so the zeros added by Align4 do
    // not become part of the strings when the file is read. The tables before this one have record
    // sizes that are multiples of 4, so this is the one place where padding is needed to keep the
    // globals aligned.
    hdr[HDR_NUM_STRINGS] = int32_t(p.strings.size());
    out.insert(out.end(), p.strings.begin(), p.strings.end());
    Align4(out);

    hdr[HDR_OFS_GLOBALS] = int32_t(out.size());
    hdr[HDR_NUM_GLOBALS] = int32_t(p.globals.size());
    for (uint32_t g : p.globals)
        PutWord(out, g);
    hdr[HDR_ENTITY_FIELDS] = p.entity_fields;

    // The low byte goes first here too, as in PutWord, but the bytes are stored over the reserved
    // space instead of being appended.
    for (int i = 0; i < kHeaderWords; i++) {
        uint32_t v = uint32_t(hdr[i]);
        for (int k = 0; k < 4; k++)
            out[size_t(i) * 4 + k] = uint8_t(v >> (8 * k));
    }
    return out;
}

bool ReadProgram(std::span<const uint8_t> data, Program& out, std::string& error)
{
    // Clears whatever the caller passed in. After a false return, out may still hold the part that
    // was read before the error, so it should not be used.
    out = Program{};
    if (data.size() < size_t(kHeaderWords) * 4) {
        error = "file shorter than its header";
        return false;
    }
    int32_t hdr[kHeaderWords];
    for (int i = 0; i < kHeaderWords; i++)
        hdr[i] = int32_t(GetWord(data, size_t(i) * 4));
    out.version = hdr[HDR_VERSION];
    out.crc = hdr[HDR_CRC];
    out.entity_fields = hdr[HDR_ENTITY_FIELDS];

    // Checks that a whole table fits in the file. The sum is done in 64 bits because a count near
    // 2^31 times 36 would wrap in 32 bits and could look small. An empty table may start exactly
    // at the end of the file.
    auto table = [&](HeaderWord ofs, HeaderWord num, size_t rec, const char* what) -> bool {
        int64_t o = hdr[ofs], n = hdr[num];
        if (o < 0 || n < 0 || uint64_t(o) + uint64_t(n) * rec > data.size()) {
            error = std::string(what) + " table lies outside the file";
            return false;
        }
        return true;
    };
    // All six tables are checked before any is read, since GetWord and GetHalf do no bounds
    // checks. The record sizes must match the steps of the loops below. The first table that fails
    // sets the message.
    if (!table(HDR_OFS_STATEMENTS, HDR_NUM_STATEMENTS, 8, "statement") ||
        !table(HDR_OFS_GLOBALDEFS, HDR_NUM_GLOBALDEFS, 8, "global definition") ||
        !table(HDR_OFS_FIELDDEFS, HDR_NUM_FIELDDEFS, 8, "field definition") ||
        !table(HDR_OFS_FUNCTIONS, HDR_NUM_FUNCTIONS, 36, "function") ||
        !table(HDR_OFS_STRINGS, HDR_NUM_STRINGS, 1, "string") ||
        !table(HDR_OFS_GLOBALS, HDR_NUM_GLOBALS, 4, "globals"))
        return false;

    size_t at = size_t(hdr[HDR_OFS_STATEMENTS]);
    for (int i = 0; i < hdr[HDR_NUM_STATEMENTS]; i++, at += 8)
        out.statements.push_back({GetHalf(data, at), int16_t(GetHalf(data, at + 2)),
                                  int16_t(GetHalf(data, at + 4)), int16_t(GetHalf(data, at + 6))});
    auto read_defs = [&](std::vector<Def>& defs, HeaderWord ofs, HeaderWord num) {
        size_t p = size_t(hdr[ofs]);
        for (int i = 0; i < hdr[num]; i++, p += 8)
            defs.push_back({GetHalf(data, p), GetHalf(data, p + 2), int32_t(GetWord(data, p + 4))});
    };
    read_defs(out.global_defs, HDR_OFS_GLOBALDEFS, HDR_NUM_GLOBALDEFS);
    read_defs(out.field_defs, HDR_OFS_FIELDDEFS, HDR_NUM_FIELDDEFS);
    at = size_t(hdr[HDR_OFS_FUNCTIONS]);
    for (int i = 0; i < hdr[HDR_NUM_FUNCTIONS]; i++, at += 36) {
        Function f;
        f.first_statement = int32_t(GetWord(data, at));
        f.parm_start = int32_t(GetWord(data, at + 4));
        f.locals = int32_t(GetWord(data, at + 8));
        f.profile = int32_t(GetWord(data, at + 12));
        f.name = int32_t(GetWord(data, at + 16));
        f.file = int32_t(GetWord(data, at + 20));
        f.num_parms = int32_t(GetWord(data, at + 24));
        // The size bytes start after the seven words, at 28, and their eight bytes end the 36-byte
        // record.
        std::memcpy(f.parm_size.data(), &data[at + 28], kMaxParms);
        out.functions.push_back(f);
    }
    out.strings.assign(reinterpret_cast<const char*>(&data[size_t(hdr[HDR_OFS_STRINGS])]),
                       size_t(hdr[HDR_NUM_STRINGS]));
    at = size_t(hdr[HDR_OFS_GLOBALS]);
    for (int i = 0; i < hdr[HDR_NUM_GLOBALS]; i++, at += 4)
        out.globals.push_back(GetWord(data, at));

    // Names and indices must point inside their tables.
    auto bad_name = [&](int32_t ofs) { return ofs < 0 || size_t(ofs) >= out.strings.size(); };
    // These checks come after all tables are loaded, because they compare against the sizes of
    // strings, globals and statements.
    for (const Def& d : out.global_defs)
        if (bad_name(d.name) || d.offset >= out.globals.size()) {
            error = "global definition out of range";
            return false;
        }
    // A field definition may not carry the save flag, which belongs to globals. The limit is at
    // least 1 so that the null entry at offset 0 passes even when the program declares no entity
    // fields.
    for (const Def& d : out.field_defs)
        if (bad_name(d.name) || (d.type & kDefSaveGlobal) || d.offset >= std::max(out.entity_fields, 1)) {
            error = "field definition out of range";
            return false;
        }
    // A negative first statement is allowed, because it marks a builtin. The parameter count is
    // held to the length of the parm_size array.
    for (const Function& f : out.functions)
        if (bad_name(f.name) || bad_name(f.file) || f.first_statement >= int32_t(out.statements.size()) ||
            f.num_parms < 0 || f.num_parms > kMaxParms) {
            error = "function record out of range";
            return false;
        }
    for (const Statement& s : out.statements)
        if (s.op >= kOpcodeCount) {
            error = "bad opcode";
            return false;
        }
    return true;
}

namespace {

// Entry 0 is the null entry and is skipped. The match is on the starting word, so the second word
// of a vector is not found through the vector's definition. If several definitions share a word,
// the first wins.
const Def* GlobalDefAt(const Program& p, int word)
{
    for (size_t i = 1; i < p.global_defs.size(); i++)
        if (p.global_defs[i].offset == word)
            return &p.global_defs[i];
    return nullptr;
}

// Formats the value held in the globals at word, read as type t. The type decides everything,
// since the globals are plain 32-bit words that do not record what they hold.
std::string ValueText(const Program& p, ValueType t, int word)
{
    char buf[256];
    // Words past the end read as 0, so a vector that starts on the last word still prints, with
    // zeros for the missing components.
    auto g = [&](int k) -> uint32_t { return size_t(word + k) < p.globals.size() ? p.globals[size_t(word + k)] : 0; };
    switch (t) {
    case VT::Float: std::snprintf(buf, sizeof buf, "%g", WordFloat(g(0))); break;
    case VT::Vector:
        std::snprintf(buf, sizeof buf, "[%g, %g, %g]", WordFloat(g(0)), WordFloat(g(1)), WordFloat(g(2)));
        break;
    case VT::String: {
        std::string s = "\"";
        // Newlines and quotes are escaped so that a text stays on one listing line and its closing
        // quote can be told apart.
        for (const char* c = p.String(int32_t(g(0))); *c; c++)
            s += *c == '\n' ? std::string("\\n") : *c == '"' ? std::string("\\\"") : std::string(1, *c);
        return s + "\"";
    }
    case VT::Function: {
        // The word is an index into the function table. An index outside it is printed as a number
        // instead of being looked up.
        uint32_t f = g(0);
        if (f < p.functions.size())
            return std::string(p.String(p.functions[f].name)) + "()";
        std::snprintf(buf, sizeof buf, "function %u", f);
        break;
    }
    case VT::Field: {
        // The global holds an entity word offset, not an index into field_defs, so the name is
        // found by searching for that offset; .health has the value 48. An offset without a
        // definition prints as a number.
        for (size_t i = 1; i < p.field_defs.size(); i++)
            if (p.field_defs[i].offset == g(0))
                return std::string(".") + p.String(p.field_defs[i].name);
        std::snprintf(buf, sizeof buf, ".%u", g(0));
        break;
    }
    default: std::snprintf(buf, sizeof buf, "%u", g(0)); break;
    }
    return buf;
}

// Operand text: the word, its name or its constant value as the opcode reads it.
std::string Operand(const Program& p, int word, ValueType as)
{
    std::string s = std::to_string(word);
    // A name takes priority over a value. Word 31 with a definition called time prints as
    // "31(time)".
    if (const Def* d = GlobalDefAt(p, word))
        return s + "(" + p.String(d->name) + ")";
    // A function with parm_start 200 and locals 5 owns words 200 to 204, and these print as bare
    // numbers. Builtins have a negative first statement and are left out.
    for (const Function& f : p.functions)   // locals and temporaries have no fixed value
        if (f.first_statement > 0 && word >= f.parm_start && word < f.parm_start + f.locals)
            return s;
    // What remains above the system words is taken for a constant and shown with its value: word
    // 300 holding 2.5 prints as "300{2.5}". Lower words without a definition, such as the return
    // value and parameters, print as numbers.
    if (word >= kSystemGlobalWords)
        return s + "{" + ValueText(p, as, word) + "}";
    return s;
}

// The type each operand is printed as. Void marks an operand without a type of its own, which
// DisassembleStatement prints as a float if it has to appear.
struct OperandTypes {
    ValueType a, b, c;
};

OperandTypes TypesOf(uint16_t op)
{
    constexpr VT F = VT::Float, V = VT::Vector, S = VT::String, E = VT::Entity, D = VT::Field,
                 N = VT::Function, X = VT::Void;
    switch (op) {
    case OP_MUL_V: return {V, V, F};
    case OP_MUL_FV: return {F, V, V};
    case OP_MUL_VF: return {V, F, V};
    case OP_ADD_V: case OP_SUB_V: return {V, V, V};
    case OP_EQ_V: case OP_NE_V: return {V, V, F};
    case OP_EQ_S: case OP_NE_S: return {S, S, F};
    case OP_EQ_E: case OP_NE_E: return {E, E, F};
    case OP_EQ_FNC: case OP_NE_FNC: return {N, N, F};
    case OP_LOAD_F: return {E, D, F};
    case OP_LOAD_V: return {E, D, V};
    case OP_LOAD_S: return {E, D, S};
    case OP_LOAD_ENT: return {E, D, E};
    case OP_LOAD_FLD: return {E, D, D};
    case OP_LOAD_FNC: return {E, D, N};
    case OP_ADDRESS: return {E, D, X};
    case OP_STORE_V: case OP_STOREP_V: return {V, V, X};
    case OP_STORE_S: case OP_STOREP_S: return {S, S, X};
    case OP_STORE_ENT: case OP_STOREP_ENT: return {E, E, X};
    case OP_STORE_FLD: case OP_STOREP_FLD: return {D, D, X};
    case OP_STORE_FNC: case OP_STOREP_FNC: return {N, N, X};
    case OP_NOT_V: return {V, X, F};
    case OP_NOT_S: return {S, X, F};
    case OP_NOT_ENT: return {E, X, F};
    case OP_NOT_FNC: return {N, X, F};
    case OP_STATE: return {F, N, X};
    default:
        // The call opcodes take the function in a. The range test relies on OP_CALL0 to OP_CALL8
        // being consecutive in the enum.
        if (op >= OP_CALL0 && op <= OP_CALL8)
            return {N, X, X};
        // Everything not listed above is treated as working on floats, which covers the scalar
        // arithmetic, the ordering comparisons and the logical and bit operations.
        return {F, F, F};
    }
}

}  // namespace

// The index must lie inside statements, as it is not checked here. It is also the base for branch
// targets.
std::string DisassembleStatement(const Program& p, int index)
{
    const Statement& s = p.statements[size_t(index)];
    char head[32];
    std::snprintf(head, sizeof head, "%6d: %-10s ", index, OpcodeName(s.op));
    std::string line = head;
    OperandTypes t = TypesOf(s.op);
    // Branch distances are counted from the branch statement itself, not from the one after it. At
    // index 40, a GOTO with a = -5 prints "branch -5 (to 35)". Conditional branches hold the
    // distance in b because a is the condition.
    if (s.op == OP_IF || s.op == OP_IFNOT)
        line += Operand(p, s.a, VT::Float) + " branch " + std::to_string(s.b) + " (to " +
                std::to_string(index + s.b) + ")";
    else if (s.op == OP_GOTO)
        line += "branch " + std::to_string(s.a) + " (to " + std::to_string(index + s.a) + ")";
    else {
        // Operands the opcode reads or writes; the others are shown only when set.
        bool uses_b = !(s.op == OP_DONE || s.op == OP_RETURN || (s.op >= OP_NOT_F && s.op <= OP_NOT_FNC) ||
                        (s.op >= OP_CALL0 && s.op <= OP_CALL8));
        // The store and call tests are ranges over the enum, so a new opcode placed inside one of
        // them would be printed by the same rule. The NOT opcodes are missing here on purpose:
        // they have no b but write their result to c, so NOT_F prints a and c.
        bool uses_c = !(s.op == OP_DONE || s.op == OP_RETURN || (s.op >= OP_STORE_F && s.op <= OP_STOREP_FNC) ||
                        (s.op >= OP_CALL0 && s.op <= OP_CALL8) || s.op == OP_STATE);
        bool first = true;
        // The flag puts a comma before each operand but the first, whichever operands turn out to
        // be shown.
        auto add = [&](int w, ValueType ty) {
            if (!first)
                line += ", ";
            line += Operand(p, w, ty);
            first = false;
        };
        // Operand a is shown for every opcode but DONE, even when it is word 0. DONE shows it only
        // when it is set.
        if (s.a || s.op != OP_DONE)
            add(s.a, t.a);
        if (s.b || uses_b)
            add(s.b, t.b == VT::Void ? VT::Float : t.b);
        if (s.c || uses_c)
            add(s.c, t.c == VT::Void ? VT::Float : t.c);
    }
    // The opcode name is padded to a fixed width, so a statement without operands would otherwise
    // end in spaces.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::string Disassemble(const Program& p)
{
    std::string out;
    char buf[512];
    // The listing is built in pieces through one fixed buffer; snprintf cuts a longer line at the
    // buffer's size instead of writing past it.
    std::snprintf(buf, sizeof buf,
                  "; version %d, crc %d\n; %zu statements, %zu global definitions, %zu field definitions, "
                  "%zu functions, %zu string bytes, %zu global words, %d entity field words\n",
                  p.version, p.crc, p.statements.size(), p.global_defs.size(), p.field_defs.size(),
                  p.functions.size(), p.strings.size(), p.globals.size(), p.entity_fields);
    out += buf;
    out += "\n; fields\n";
    // This loop and the two below start at 1, because entry 0 of each table is its null entry.
    for (size_t i = 1; i < p.field_defs.size(); i++) {
        const Def& d = p.field_defs[i];
        std::snprintf(buf, sizeof buf, "field %4u %-8s %s\n", d.offset, TypeName(ValueType(d.type & 0x7fff)),
                      p.String(d.name));
        out += buf;
    }
    out += "\n; globals\n";
    for (size_t i = 1; i < p.global_defs.size(); i++) {
        const Def& d = p.global_defs[i];
        // The top bit is the save flag and has to be masked off before the type is used: 0x8002 is
        // a float (2) that prints with "(saved)".
        ValueType t = ValueType(d.type & 0x7fff);
        std::snprintf(buf, sizeof buf, "global %5u %-8s %s%s = %s\n", d.offset, TypeName(t), p.String(d.name),
                      (d.type & kDefSaveGlobal) ? " (saved)" : "", ValueText(p, t, d.offset).c_str());
        out += buf;
    }
    out += "\n; functions\n";
    for (size_t i = 1; i < p.functions.size(); i++) {
        const Function& f = p.functions[i];
        // A builtin has no statements to list. A first statement of -7 prints as "builtin #7".
        if (f.first_statement < 0) {
            std::snprintf(buf, sizeof buf, "builtin #%d %s (%d parameters)\n", -f.first_statement, p.String(f.name),
                          f.num_parms);
            out += buf;
            continue;
        }
        std::snprintf(buf, sizeof buf, "\nfunction %zu %s [%s] parameters %d at %d, locals %d\n", i,
                      p.String(f.name), p.String(f.file), f.num_parms, f.parm_start, f.locals);
        out += buf;
        // The function record stores no length, so the listing runs from the first statement up to
        // and including the next DONE. The size test ends it at the last statement if no DONE
        // follows.
        for (size_t s = size_t(f.first_statement); s < p.statements.size(); s++) {
            out += DisassembleStatement(p, int(s)) + "\n";
            if (p.statements[s].op == OP_DONE)
                break;
        }
    }
    return out;
}

}  // namespace ksprogs
