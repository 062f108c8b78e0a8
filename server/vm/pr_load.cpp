// Loading the game-logic program: header checks, byte order, and validation of every
// index the interpreter will later use without looking (so its loop stays check-free).
#include "server/vm/progs.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/sys.h"
#include "server/vm/pr_internal.h"
#include "server/vm/vm_world.h"

#include <cstring>
#include <initializer_list>

// Turns a program image on the hunk into the tables the VM runs on, and converts between VM values
// and host text. A load clears the old program, checks the header and table bounds, converts byte
// order in place, aligns the tables and validates their indices, and only then fills the shared
// pointers. The edict size and its division constants are derived next, and the optional fields
// are looked up last because that search reads the new tables. PR_AllocEdicts has to follow a
// load, since loading clears the edict pointer and sets the record size. The look-ups walk the
// definition tables in file order and work on whatever program is currently bound.
ProgsHeader pr_header;
ProgsFunction* pr_functions;
char* pr_strings;
int32_t pr_stringSize;
ProgsDef* pr_globalDefs;
ProgsDef* pr_fieldDefs;
ProgsStatement* pr_statements;
GlobalVars* pr_global_struct;
VmWord* pr_globals;
int pr_edictSize;
OptionalFields pr_optionalFields;
int pr_currentSkill;
uint8_t* pr_edicts;
int pr_numEdicts;

// These three are derived from pr_edictSize by BindEdictSize and hold only for that size, so all
// four must change together.
uint32_t pr_edictInverse;
int pr_edictShift;
uint64_t pr_edictMagic;
char* pr_tempString;

namespace {

ConsoleVariable nomonsters{"nomonsters", "0"};
ConsoleVariable gamecfg{"gamecfg", "0"};
ConsoleVariable scratch1{"scratch1", "0"};
ConsoleVariable scratch2{"scratch2", "0"};
ConsoleVariable scratch3{"scratch3", "0"};
ConsoleVariable scratch4{"scratch4", "0"};
ConsoleVariable savedgamecfg{"savedgamecfg", "0", 1};
ConsoleVariable saved1{"saved1", "0", 1};
ConsoleVariable saved2{"saved2", "0", 1};
ConsoleVariable saved3{"saved3", "0", 1};
ConsoleVariable saved4{"saved4", "0", 1};

// ---- byte order, through memcpy so unaligned tables are fine ----

int32_t Read32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return LittleLong(v);
}
// On a big-endian host a second pass over the same word would undo the first, so each word has to
// be converted exactly once.
void Swap32(uint8_t* p)
{
    int32_t v = Read32(p);
    memcpy(p, &v, 4);
}
void Swap16(uint8_t* p)
{
    int16_t v;
    memcpy(&v, p, 2);
    v = LittleShort(v);
    memcpy(p, &v, 2);
}

[[noreturn]] void Corrupt(const char* name, const char* what)
{
    Sys_FatalError("PR_LoadProgs: %s is corrupt (%s)", name, what);
}

// The 64-bit parameters keep count * elementSize from overflowing for any 32-bit count in the
// header. With offset 60 and 10 records of 8 bytes, a file of 140 bytes fits exactly, while 11
// records would need 148 and fail. An empty table may start right at the end of the file.
bool TableFits(int64_t offset, int64_t count, int64_t elementSize, int64_t fileSize)
{
    return offset >= 0 && count >= 0 && offset <= fileSize && offset + count * elementSize <= fileSize;
}

// The table itself when aligned for its records, else an aligned hunk copy.
template <typename T>
T* AlignedTable(uint8_t* image, int32_t offset, int32_t count, const char* blockName)
{
    // Alignment is judged on the address, not on the file offset. Because the copy is taken from
    // the image, byte order must already be converted there. The count must have passed TableFits,
    // or the copy would read past the image.
    uint8_t* at = image + offset;
    if (reinterpret_cast<uintptr_t>(at) % alignof(T) == 0)
        return reinterpret_cast<T*>(at);
    void* copy = Hunk_Alloc(int(sizeof(T)) * count, blockName);
    memcpy(copy, at, sizeof(T) * size_t(count));
    return static_cast<T*>(copy);
}

// An offset in range also names terminated text, because loading requires the last byte of the
// string block to be zero.
bool InStrings(int32_t offset, int32_t stringSize) { return offset >= 0 && offset < stringSize; }

// The words a statement operand reads or writes: none, one, three, or a branch distance.
enum OperandKind : uint8_t { NO = 0, SC = 1, VE = 3, BR = 4 };
struct Operands {
    OperandKind a, b, c;
};
// Rows are indexed by opcode and must stay in the order of the Opcode enum. A row left out at the
// end would become all NO and silently switch off the checks for that opcode. In LOAD_V, for
// example, the entity and the field are one word each and only the result takes three.
constexpr Operands kOperands[OP_COUNT] = {
    {VE, NO, NO},  // DONE (reads three words whatever the type; globals carry two spare words)
    {SC, SC, SC}, {VE, VE, SC}, {SC, VE, VE}, {VE, SC, VE}, {SC, SC, SC},  // MUL_F MUL_V MUL_FV MUL_VF DIV
    {SC, SC, SC}, {VE, VE, VE}, {SC, SC, SC}, {VE, VE, VE},                // ADD_F ADD_V SUB_F SUB_V
    {SC, SC, SC}, {VE, VE, SC}, {SC, SC, SC}, {SC, SC, SC}, {SC, SC, SC},  // EQ_*
    {SC, SC, SC}, {VE, VE, SC}, {SC, SC, SC}, {SC, SC, SC}, {SC, SC, SC},  // NE_*
    {SC, SC, SC}, {SC, SC, SC}, {SC, SC, SC}, {SC, SC, SC},                // LE GE LT GT
    {SC, SC, SC}, {SC, SC, VE}, {SC, SC, SC}, {SC, SC, SC}, {SC, SC, SC}, {SC, SC, SC},  // LOAD_*
    {SC, SC, SC},                                                          // ADDRESS
    {SC, SC, NO}, {VE, VE, NO}, {SC, SC, NO}, {SC, SC, NO}, {SC, SC, NO}, {SC, SC, NO},  // STORE_*
    {SC, SC, NO}, {VE, SC, NO}, {SC, SC, NO}, {SC, SC, NO}, {SC, SC, NO}, {SC, SC, NO},  // STOREP_*
    {VE, NO, NO},                                                          // RETURN
    {SC, NO, SC}, {VE, NO, SC}, {SC, NO, SC}, {SC, NO, SC}, {SC, NO, SC},  // NOT_*
    {SC, BR, NO}, {SC, BR, NO},                                            // IF IFNOT
    {SC, NO, NO}, {SC, NO, NO}, {SC, NO, NO}, {SC, NO, NO}, {SC, NO, NO},  // CALL0..4
    {SC, NO, NO}, {SC, NO, NO}, {SC, NO, NO}, {SC, NO, NO},                // CALL5..8
    {SC, SC, NO},                                                          // STATE
    {BR, NO, NO},                                                          // GOTO
    {SC, SC, SC}, {SC, SC, SC}, {SC, SC, SC}, {SC, SC, SC},                // AND OR BITAND BITOR
};

// DONE and RETURN read a..a+2 for any value, so globals get two spare zero words after them.
constexpr int GLOBALS_SPARE_WORDS = 2;

// Checks one operand against the program's own counts; index is the statement's position and
// matters only for branches. With 100 globals a vector may start at 97, covering 97 to 99, but not
// at 98.
bool OperandOk(OperandKind kind, int op, int value, int index, int numGlobals, int numStatements)
{
    switch (kind) {
    case NO:
        return true;
    case SC:
        return value >= 0 && value < numGlobals;
    case VE:
        // These two may start at the last global: with 100 globals, word 99 passes and the read of
        // 99 to 101 ends in the spare words.
        if (op == OP_DONE || op == OP_RETURN)
            return value >= 0 && value < numGlobals;
        return value >= 0 && value + 2 < numGlobals;
    case BR:
        // Branch distances are relative to the branching statement, so a value of -3 at statement
        // 10 leads to statement 7.
        return index + value >= 0 && index + value < numStatements;
    }
    return false;
}

void ValidateStatements(const char* name, const ProgsStatement* st, int count, int numGlobals)
{
    for (int i = 0; i < count; i++) {
        const ProgsStatement& s = st[i];
        // This has to come before the table look-up below, which would otherwise read past
        // kOperands. The opcode is unsigned, so one comparison covers both ends.
        if (s.op >= OP_COUNT)
            Corrupt(name, "bad opcode");
        const Operands& k = kOperands[s.op];
        if (!OperandOk(k.a, s.op, s.a, i, numGlobals, count) || !OperandOk(k.b, s.op, s.b, i, numGlobals, count) ||
            !OperandOk(k.c, s.op, s.c, i, numGlobals, count))
            Corrupt(name, "statement operand out of range");
    }
    // Nothing may run past the end of the statements.
    if (count > 0) {
        // IF, IFNOT and calls can continue with the following statement, so none of them may be
        // last. A closing GOTO is fine because its target was checked above. With no statements at
        // all, ValidateFunctions rejects any function that has code.
        int last = st[count - 1].op;
        if (last != OP_DONE && last != OP_RETURN && last != OP_GOTO)
            Corrupt(name, "last statement runs off the end");
    }
}

void ValidateFunctions(const char* name, const ProgsFunction* f, int count, const ProgsHeader& h)
{
    for (int i = 0; i < count; i++) {
        const ProgsFunction& fn = f[i];
        // A negative value passes because it marks a builtin. With zero statements, every
        // non-negative start fails here.
        if (fn.firstStatement >= h.statementCount)
            Corrupt(name, "function starts past the statements");
        if (!InStrings(fn.name, h.stringSize) || !InStrings(fn.file, h.stringSize))
            Corrupt(name, "function name outside the strings");
        // The sum is taken in 64 bits, since two large positive 32-bit values could otherwise wrap
        // to a negative number and pass.
        if (fn.parmStart < 0 || fn.locals < 0 || int64_t(fn.parmStart) + fn.locals > h.globalCount)
            Corrupt(name, "function locals outside the globals");
        // Varargs functions carry -1 - n; nothing is copied for them.
        if (fn.numParms > MAX_PARMS || fn.numParms < -1 - MAX_PARMS)
            Corrupt(name, "bad parameter count");
        // Builtins have no statements in this program, so their parameter sizes and extent are
        // left unchecked.
        if (fn.firstStatement < 0)
            continue;
        // Parameters are measured apart from the locals count. Sizes 1, 3 and 1 make 5 words, so
        // with 100 globals a parmStart of 95 fits and 96 does not. A varargs count is negative, so
        // the loop adds nothing.
        int64_t words = 0;
        for (int p = 0; p < fn.numParms; p++) {
            if (fn.parmSize[p] != 1 && fn.parmSize[p] != 3)
                Corrupt(name, "bad parameter size");
            words += fn.parmSize[p];
        }
        if (fn.parmStart + words > h.globalCount)
            Corrupt(name, "function parameters outside the globals");
    }
}

// Serves both tables: limit is the global count for global definitions and the entity field count
// for field definitions. With a limit of 105, a vector may start at 102 but not at 103. The offset
// is unsigned, so it needs no lower bound.
void ValidateDefs(const char* name, const ProgsDef* d, int count, int limit, int32_t stringSize, const char* what)
{
    for (int i = 0; i < count; i++) {
        // The save flag shares the type word. Without the mask a saved vector would not equal
        // ev_vector and would be measured as one word.
        int words = (d[i].type & ~DEF_SAVEGLOBAL) == ev_vector ? 3 : 1;
        if (d[i].offset + words > limit)
            Corrupt(name, what);
        if (!InStrings(d[i].name, stringSize))
            Corrupt(name, "definition name outside the strings");
    }
}

// Newton's iteration for the inverse modulo 2^32, relying on unsigned wrap-around; d must be odd,
// as an even number has no inverse. Four steps take the 3 correct bits to 6, 12, 24 and 48, which
// covers 32. For d = 3 the first step gives 3 * (2 - 9) = -21, and 3 * -21 = -63, which is 1
// modulo 64.
uint32_t InverseOdd(uint32_t d)
{
    uint32_t x = d;  // right to 3 bits; each step doubles that
    for (int i = 0; i < 4; i++)
        x *= 2u - d * x;
    return x;
}

void BindEdictSize(int entityFieldCount)
{
    // Records hold pointers, so each one starts aligned for them.
    int size = EDICT_HEADER_SIZE + 4 * entityFieldCount;
    // Rounds up to a multiple of the alignment, which must be a power of two for the mask to work.
    // With an alignment of 8, 1236 becomes 1240.
    size = (size + int(alignof(Edict)) - 1) & ~(int(alignof(Edict)) - 1);
    pr_edictSize = size;
    // A size of 1240 is 8 * 155, so the shift is 3 and the inverse is that of 155. Entity value
    // 2480 then multiplies to 16 and rotates to 2. For 2484 the product has a bit set among its
    // lowest three, which the rotation moves to the top, giving a number far above any edict's.
    pr_edictShift = std::countr_zero(uint32_t(size));
    pr_edictInverse = InverseOdd(uint32_t(size) >> pr_edictShift);
    // 2^64 itself does not fit the type, so 2^64 - 1 is divided instead. The quotient differs only
    // when the size is a power of two, and there adding one gives exactly 2^64 / size, which still
    // divides correctly.
    pr_edictMagic = UINT64_MAX / uint64_t(size) + 1;
}

// Needs pr_header, pr_fieldDefs and pr_strings bound already. Zero can stand for a missing field
// because word 0 of the field block is model_index, part of the fixed layout.
void FindOptionalFields()
{
    OptionalFields& o = pr_optionalFields;
    o.gravity = ED_FieldOffset("gravity");
    o.items2 = ED_FieldOffset("items2");
    o.ammo_shells1 = ED_FieldOffset("ammo_shells1");
    o.ammo_nails1 = ED_FieldOffset("ammo_nails1");
    o.ammo_lava_nails = ED_FieldOffset("ammo_lava_nails");
    o.ammo_rockets1 = ED_FieldOffset("ammo_rockets1");
    o.ammo_multi_rockets = ED_FieldOffset("ammo_multi_rockets");
    o.ammo_cells1 = ED_FieldOffset("ammo_cells1");
    o.ammo_plasma = ED_FieldOffset("ammo_plasma");
    o.alpha = ED_FieldOffset("alpha");
    o.fullbright = ED_FieldOffset("fullbright");
}

// Compares addresses as integers, since the pointer may belong to an unrelated object. When the
// function returns true, *end is one past the block; when there is no block it is left unset.
bool InHostBlock(uintptr_t p, uintptr_t* end)
{
    auto base = reinterpret_cast<uintptr_t>(host_parms.membase);
    if (!base || host_parms.memsize <= 0)
        return false;
    *end = base + uintptr_t(host_parms.memsize);
    return p >= base && p < *end;
}

}  // namespace

// Only hands out names and handlers and reads no program data, so it can run before anything is
// loaded.
void PR_Init()
{
    Cmd_AddCommand("edict", ED_PrintEdict_f);
    Cmd_AddCommand("edicts", ED_PrintEdicts_f);
    Cmd_AddCommand("edictcount", ED_Count_f);
    Cmd_AddCommand("profile", PR_Profile_f);
    for (ConsoleVariable* v : {&nomonsters, &gamecfg, &scratch1, &scratch2, &scratch3, &scratch4, &savedgamecfg,
                               &saved1, &saved2, &saved3, &saved4})
        Cvar_RegisterVariable(v, nullptr);
}

void PR_LoadProgs(const char* name)
{
    if (!name || !name[0])
        Host_Error("PR_LoadProgs: passed empty progsname");
    uint8_t* image = COM_LoadHunkFile(name);
    if (!image)
        Sys_FatalError("PR_LoadProgs: couldn't load %s", name);
    Con_DevPrintf("Programs occupy %iK.\n", com_filesize / 1024);
    // The length travels in the global com_filesize, so no other file may be loaded between the
    // read above and this call.
    PR_LoadProgsImage(name, image, com_filesize);
}

// The image must stay in memory as long as the program does: pr_strings points into it, and so
// does every table that was already aligned. Each failed check is fatal, so a caller never sees a
// half-bound program.
void PR_LoadProgsImage(const char* name, uint8_t* image, int size)
{
    // Nothing of an earlier program stays reachable while this one is checked.
    pr_header = ProgsHeader{};
    pr_functions = nullptr;
    pr_strings = nullptr;
    pr_stringSize = 0;
    pr_globalDefs = pr_fieldDefs = nullptr;
    pr_statements = nullptr;
    pr_global_struct = nullptr;
    pr_globals = nullptr;
    pr_edicts = nullptr;
    pr_numEdicts = 0;
    pr_tempString = nullptr;
    pr_optionalFields = OptionalFields{};
    PR_ResetExecution();
    pr_level = VmLevelState{};
    PR_ClearInterimLists();

    // The cast keeps the comparison signed; against a size_t, a negative size would count as huge
    // and pass.
    if (!image || size < int(sizeof(ProgsHeader)))
        Corrupt(name, "header");

    // 1. Header words, then the two checks before any table is touched.
    ProgsHeader h;
    // ProgsHeader is exactly 15 words of 4 bytes, so it can be filled as an array.
    int32_t* words = reinterpret_cast<int32_t*>(&h);
    for (int i = 0; i < 15; i++) {
        Swap32(image + 4 * i);
        memcpy(&words[i], image + 4 * i, 4);
    }
    if (h.version != PROG_VERSION)
        Sys_FatalError("%s has wrong version number (%i should be %i)", name, h.version, PROG_VERSION);
    // The checksum stands for the layouts of GlobalVars and EntityFields. With another layout,
    // host code using those structs would read and write the wrong words.
    if (h.crc != PROGHEADER_CRC)
        Sys_FatalError("%s system vars have been modified, progdefs is out of date", name);

    // 2. Every table inside the file.
    if (!TableFits(h.statementsOffset, h.statementCount, sizeof(ProgsStatement), size))
        Corrupt(name, "statements");
    if (!TableFits(h.globalDefsOffset, h.globalDefCount, sizeof(ProgsDef), size))
        Corrupt(name, "global definitions");
    if (!TableFits(h.fieldDefsOffset, h.fieldDefCount, sizeof(ProgsDef), size))
        Corrupt(name, "field definitions");
    if (!TableFits(h.functionsOffset, h.functionCount, sizeof(ProgsFunction), size) || h.functionCount < 1)
        Corrupt(name, "functions");
    // The size test comes before the look at the last byte, which would lie before the block if it
    // were empty. That closing zero lets strcmp and PR_GetString read from any offset in range
    // without a bound.
    if (!TableFits(h.stringsOffset, h.stringSize, 1, size) || h.stringSize < 1 ||
        image[h.stringsOffset + h.stringSize - 1] != 0)
        Corrupt(name, "strings");
    // pr_global_struct is laid over these words, so a shorter table would leave its last members
    // outside.
    if (!TableFits(h.globalsOffset, h.globalCount, 4, size) || h.globalCount < GLOBALVARS_WORDS)
        Corrupt(name, "globals");
    // The lower bound makes room for EntityFields in each record. The upper one keeps sizes within
    // an int: 2048 edicts of 65536 words come to 536870912 bytes plus headers.
    if (h.entityFieldCount < ENTITYFIELDS_WORDS || h.entityFieldCount > MAX_ENTITY_FIELD_WORDS)
        Corrupt(name, "entity field count");

    // 3. Host byte order, in the order of the file's records.
    for (int i = 0; i < h.statementCount; i++) {
        uint8_t* s = image + h.statementsOffset + 8 * i;
        for (int w = 0; w < 4; w++)
            Swap16(s + 2 * w);
    }
    for (int i = 0; i < h.functionCount; i++) {
        uint8_t* f = image + h.functionsOffset + int(sizeof(ProgsFunction)) * i;
        // first statement, parameter start, locals, name, file, parameter count; not the
        // profile word nor the size bytes
        for (int w : {0, 1, 2, 4, 5, 6})
            Swap32(f + 4 * w);
    }
    for (int i = 0; i < h.globalDefCount; i++) {
        uint8_t* d = image + h.globalDefsOffset + 8 * i;
        Swap16(d);
        Swap16(d + 2);
        Swap32(d + 4);
    }
    for (int i = 0; i < h.fieldDefCount; i++) {
        uint8_t* d = image + h.fieldDefsOffset + 8 * i;
        Swap16(d);
        Swap16(d + 2);
        Swap32(d + 4);
        // Read only after its swap, because the flag is the top bit of the word in host order.
        uint16_t type;
        memcpy(&type, d, 2);
        if (type & DEF_SAVEGLOBAL)
            Sys_FatalError("PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL");
    }
    // Floats, integers and vector components are all 4-byte words here, so one swap suits every
    // type.
    for (int i = 0; i < h.globalCount; i++)
        Swap32(image + h.globalsOffset + 4 * i);

    // 4. The tables, aligned for their records.
    auto* statements = AlignedTable<ProgsStatement>(image, h.statementsOffset, h.statementCount, "progstmt");
    auto* functions = AlignedTable<ProgsFunction>(image, h.functionsOffset, h.functionCount, "progfunc");
    auto* globalDefs = AlignedTable<ProgsDef>(image, h.globalDefsOffset, h.globalDefCount, "progdefs");
    auto* fieldDefs = AlignedTable<ProgsDef>(image, h.fieldDefsOffset, h.fieldDefCount, "progdefs");
    // Copied even when aligned, because the spare words must follow the last global and the image
    // has no room for them there. 100 globals take 408 bytes.
    auto* globals = static_cast<VmWord*>(Hunk_Alloc(4 * (h.globalCount + GLOBALS_SPARE_WORDS), "progglob"));
    memcpy(globals, image + h.globalsOffset, 4 * size_t(h.globalCount));

    // 5. Every index the interpreter trusts.
    ValidateStatements(name, statements, h.statementCount, h.globalCount);
    ValidateFunctions(name, functions, h.functionCount, h);
    ValidateDefs(name, globalDefs, h.globalDefCount, h.globalCount, h.stringSize, "global definition outside the globals");
    ValidateDefs(name, fieldDefs, h.fieldDefCount, h.entityFieldCount, h.stringSize, "field definition outside the fields");

    // The shared pointers are set from here on, after every check has passed.
    pr_header = h;
    pr_statements = statements;
    pr_functions = functions;
    pr_globalDefs = globalDefs;
    pr_fieldDefs = fieldDefs;
    pr_strings = reinterpret_cast<char*>(image + h.stringsOffset);
    pr_stringSize = h.stringSize;
    pr_globals = globals;
    pr_global_struct = reinterpret_cast<GlobalVars*>(globals);
    BindEdictSize(h.entityFieldCount);
    pr_tempString = static_cast<char*>(Hunk_Alloc(PR_TEMP_STRING_SIZE, "tempstr"));
    // Comes after the bindings above, since ED_FindField walks the field definitions and compares
    // names in the string block.
    FindOptionalFields();
}

void PR_AllocEdicts(int maxclients)
{
    if (!pr_edictSize)
        Sys_FatalError("PR_AllocEdicts: no program loaded");
    // All records are reserved at once, so edicts never move and entity values, being byte offsets
    // from pr_edicts, stay valid as the count grows.
    pr_edicts = static_cast<uint8_t*>(Hunk_Alloc(MAX_EDICTS * pr_edictSize, "edicts"));
    // Counts entity 0, the world, plus one edict per client: 4 clients give 5.
    pr_numEdicts = maxclients + 1;
}

// ---- strings ----

const char* PR_GetString(VmString value)
{
    // Values inside the string block need no search for the terminator, as loading made sure the
    // block ends in zero.
    if (value > 0 && value < pr_stringSize)
        return pr_strings + value;
    if (value == 0 || !pr_strings)
        return "";
    // An engine text elsewhere in the host block; it must end before the block does.
    uintptr_t p = reinterpret_cast<uintptr_t>(pr_strings) + uintptr_t(intptr_t(value));
    uintptr_t end;
    // The value was sign-extended before the addition, so -16 names the byte 16 below pr_strings.
    // The memchr is bounded by the block's end, so unterminated text is refused instead of being
    // read past it.
    if (InHostBlock(p, &end)) {
        const char* text = reinterpret_cast<const char*>(p);
        if (memchr(text, 0, end - p))
            return text;
    }
    Con_DevPrintf("PR_GetString: bad string %i\n", value);
    return "";
}

VmString PR_SetString(const char* text)
{
    // Null becomes 0, which PR_GetString turns back into an empty text.
    if (!text)
        return 0;
    if (!pr_strings)
        Sys_FatalError("PR_SetString: no program loaded");
    // Finds the signed distance from pr_strings and accepts it only if PR_GetString could follow
    // it back: inside the string block, or inside the host block and within 32 bits. Text
    // elsewhere is refused even when the distance would fit.
    auto reach = [](const char* t, VmString* out) {
        intptr_t d = intptr_t(reinterpret_cast<uintptr_t>(t) - reinterpret_cast<uintptr_t>(pr_strings));
        if (d >= 0 && d < pr_stringSize) {
            *out = VmString(d);
            return true;
        }
        uintptr_t end;
        if (d < INT32_MIN || d > INT32_MAX || !InHostBlock(reinterpret_cast<uintptr_t>(t), &end))
            return false;
        *out = VmString(d);
        return true;
    };
    VmString v;
    // No copy is made here, so the value refers to the caller's own buffer. Later changes to that
    // buffer show through, and it must outlive the value.
    if (reach(text, &v))
        return v;
    size_t len = strlen(text);
    // Every call with text out of reach takes new hunk space, even for text passed before, so
    // repeated calls keep adding up.
    auto* copy = static_cast<char*>(Hunk_Alloc(int(len + 1), "string"));
    memcpy(copy, text, len + 1);
    // The copy goes through the same test, because the hunk could still lie more than 32 signed
    // bits away.
    if (!reach(copy, &v))
        Sys_FatalError("PR_SetString: text out of the program's reach");
    return v;
}

// The text must not be null. An escape turns two characters into one, so the result never outgrows
// len + 1 bytes; a backslash, an n and one more letter take 3 bytes with the terminator.
char* ED_NewString(const char* text)
{
    size_t len = strlen(text);
    auto* out = static_cast<char*>(Hunk_Alloc(int(len + 1), "edstring"));
    char* w = out;
    for (size_t i = 0; i < len; i++) {
        // A backslash that ends the text has nothing to escape and is copied as it is.
        if (text[i] == '\\' && i + 1 < len) {
            i++;
            *w++ = text[i] == 'n' ? '\n' : '\\';
        } else {
            *w++ = text[i];
        }
    }
    *w = 0;
    return out;
}

// ---- look-ups ----

const ProgsDef* ED_FindField(const char* name)
{
    // With no program loaded the count is zero, so the null table is never touched. If a name
    // occurs twice, the first definition wins.
    for (int i = 0; i < pr_header.fieldDefCount; i++)
        if (!strcmp(pr_strings + pr_fieldDefs[i].name, name))
            return &pr_fieldDefs[i];
    return nullptr;
}

const ProgsDef* ED_FindGlobal(const char* name)
{
    for (int i = 0; i < pr_header.globalDefCount; i++)
        if (!strcmp(pr_strings + pr_globalDefs[i].name, name))
            return &pr_globalDefs[i];
    return nullptr;
}

// The result points into pr_functions itself, so its distance from the start of the table is the
// VmFunction value.
ProgsFunction* ED_FindFunction(const char* name)
{
    for (int i = 0; i < pr_header.functionCount; i++)
        if (!strcmp(pr_strings + pr_functions[i].name, name))
            return &pr_functions[i];
    return nullptr;
}

const ProgsDef* ED_FieldAtOffset(int offset)
{
    // The offset is in words and must be where the definition starts: a vector at 10 is not found
    // by asking for 11. Among definitions sharing an offset, the first in the file is returned.
    for (int i = 0; i < pr_header.fieldDefCount; i++)
        if (pr_fieldDefs[i].offset == offset)
            return &pr_fieldDefs[i];
    return nullptr;
}

const ProgsDef* ED_GlobalAtOffset(int offset)
{
    for (int i = 0; i < pr_header.globalDefCount; i++)
        if (pr_globalDefs[i].offset == offset)
            return &pr_globalDefs[i];
    return nullptr;
}

// Definitions count in words and callers get bytes within the field block, so word 105, the first
// after the fixed part, gives 420. A result of 0 means either a missing field or the one at word
// 0.
int ED_FieldOffset(const char* name)
{
    const ProgsDef* d = ED_FindField(name);
    return d ? d->offset * 4 : 0;
}
