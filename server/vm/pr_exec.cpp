// The interpreter: one run function, one switch. Operand indices were checked when the
// program was loaded; what the program computes at run time (entities, fields, pointers,
// functions) is checked here with one comparison each, and every error goes through
// PR_RunError, which knows the current statement.
#include "server/vm/progs.h"

#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "server/vm/pr_builtins.h"
#include "server/vm/pr_internal.h"
#include "server/vm/vm_world.h"

#include <cstdarg>
#include <cstring>

// Runs the compiled program: PR_ExecuteProgram is the way in from native code, fetches statements
// one at a time and works on a block of four-byte globals. Calls go through PR_EnterFunction and
// returns through PR_LeaveFunction, which keep pr_stack and localStack in step, while arguments
// and results travel in fixed words of the globals. Builtins run through BuiltinTable on the same
// words. Nested runs share the stacks, pr_xfunction and pr_xstatement, so each run remembers the
// depth at which it began and ends when it gets back there.
int pr_argc;
bool pr_trace;
int pr_depth;
ProgsFunction* pr_xfunction;
int pr_xstatement;

namespace {

// A suspended caller: its function and the index of the statement it was at. Resuming there makes
// the loop step on to the statement after the call.
struct StackEntry {
    int statement;
    ProgsFunction* function;
};

// One spare entry: the stack trace records the current function above the last one.
StackEntry pr_stack[MAX_STACK_DEPTH + 1];
// Holds the saved values of the globals that running calls have overwritten, not the live locals;
// localStackUsed counts the words in use.
int32_t localStack[LOCALSTACK_SIZE];
int localStackUsed;

// Indexed by opcode, so the order must follow the opcode numbers.
constexpr const char* kOpNames[OP_COUNT] = {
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

void AddProfile(ProgsFunction* f, int count)
{
    if (f)
        f->profile = int32_t(uint32_t(f->profile) + uint32_t(count));
}

// Puts the depth and the locals stack back when an error unwinds through a call.
struct ExecutionGuard {
    int depth;
    int locals;
    ProgsFunction* function;
    // Set just before each normal return. If it is still false, the destructor puts back the state
    // taken on entry, after PR_RunError has zeroed the depth; nested runs unwind from the inside
    // out, so the outermost state is set last.
    bool finished = false;
    ~ExecutionGuard()
    {
        if (finished)
            return;
        pr_depth = depth;
        localStackUsed = locals;
        pr_xfunction = function;
    }
};

// The text of a string operand; 0 is always the empty text.
inline const char* Str(int32_t v)
{
    // One unsigned comparison admits 1 up to pr_stringSize - 1. With a size of 100, 99 gives 98 <
    // 99 and is read directly; 0 wraps to 4294967295 and goes to PR_GetString, as do negative
    // numbers.
    return uint32_t(v) - 1u < uint32_t(pr_stringSize) - 1u ? pr_strings + v : PR_GetString(v);
}

inline float Compare(const char* a, const char* b)
{
    int r = strcmp(a, b);
    return r < 0 ? -1.0f : r > 0 ? 1.0f : 0.0f;
}

}  // namespace

void PR_ResetExecution()
{
    pr_depth = 0;
    localStackUsed = 0;
    pr_xfunction = nullptr;
    pr_xstatement = 0;
    pr_trace = false;
    pr_argc = 0;
}

// ---- printing ----

void PR_PrintStatement(const ProgsStatement* s)
{
    char line[1024];
    line[0] = 0;
    auto add = [&line](const char* text) { COM_Strlcat(line, text, sizeof line); };
    if (s->op < OP_COUNT) {
        add(kOpNames[s->op]);
        add(" ");
        for (size_t i = strlen(kOpNames[s->op]); i < 10; i++)
            add(" ");
    }
    char num[32];
    if (s->op == OP_IF || s->op == OP_IFNOT) {
        add(PR_GlobalString(s->a));
        COM_FormatBounded(num, sizeof num, "branch %i", s->b);
        add(num);
    } else if (s->op == OP_GOTO) {
        COM_FormatBounded(num, sizeof num, "branch %i", s->a);
        add(num);
    } else if (s->op >= OP_STORE_F && s->op <= OP_STORE_FNC) {
        add(PR_GlobalString(s->a));
        add(PR_GlobalName(s->b));
    } else {
        // An operand of 0 is taken as unused. The result operand is shown by name alone, since a
        // traced statement has not run yet and its word still holds an old value.
        if (s->a)
            add(PR_GlobalString(s->a));
        if (s->b)
            add(PR_GlobalString(s->b));
        if (s->c)
            add(PR_GlobalName(s->c));
    }
    add("\n");
    Con_Printf("%s", line);
}

void PR_StackTrace()
{
    if (pr_depth == 0) {
        Con_Printf("<NO STACK>\n");
        return;
    }
    pr_stack[pr_depth].function = pr_xfunction;
    for (int i = pr_depth; i >= 0; i--) {
        const ProgsFunction* f = pr_stack[i].function;
        if (!f)
            Con_Printf("<NO FUNCTION>\n");
        else
            Con_Printf("%12s : %s\n", PR_GetString(f->file), PR_GetString(f->name));
    }
}

void PR_Profile_f()
{
    if (!PR_ServerActive() || !pr_functions)
        return;
    int printed = 0;
    // Each round finds the highest counter and zeroes it after use. The loop goes on past the ten
    // printed entries so that all the positive counters start afresh.
    for (;;) {
        ProgsFunction* best = nullptr;
        int32_t max = 0;
        for (int i = 0; i < pr_header.functionCount; i++) {
            if (pr_functions[i].profile > max) {
                max = pr_functions[i].profile;
                best = &pr_functions[i];
            }
        }
        if (!best)
            break;
        if (printed < 10)
            Con_Printf("%7i %s\n", best->profile, PR_GetString(best->name));
        printed++;
        best->profile = 0;
    }
}

void PR_RunError(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    // Relies on pr_xstatement, which the run loop sets at calls, at its own errors and when
    // tracing, as it otherwise keeps its index in a local.
    if (pr_statements && pr_xstatement >= 0 && pr_xstatement < pr_header.statementCount)
        PR_PrintStatement(pr_statements + pr_xstatement);
    PR_StackTrace();
    Con_Printf("%s\n", text);

    pr_depth = 0;
    localStackUsed = 0;
    Host_Error("Program error");
}

// ---- calls ----

int PR_EnterFunction(ProgsFunction* f)
{
    pr_stack[pr_depth].statement = pr_xstatement;
    pr_stack[pr_depth].function = pr_xfunction;
    pr_depth++;
    if (pr_depth >= MAX_STACK_DEPTH)
        PR_RunError("stack overflow");

    // Locals live in the globals block: save what this call will overwrite.
    int c = f->locals;
    if (localStackUsed + c > LOCALSTACK_SIZE)
        PR_RunError("PR_ExecuteProgram: locals stack overflow\n");
    // Saved before the arguments are copied, because they go into these same words. With parmStart
    // 100, 5 locals and parameters of 3 and 1 words, words 100 to 104 are saved, then 100 to 102
    // come from the first argument and 103 from the second.
    memcpy(localStack + localStackUsed, pr_globals + f->parmStart, size_t(c) * 4);
    localStackUsed += c;

    int o = f->parmStart;
    for (int i = 0; i < f->numParms; i++)
        for (int j = 0; j < f->parmSize[i]; j++)
            pr_globals[o++] = pr_globals[OFS_PARM0 + i * 3 + j];

    pr_xfunction = f;
    return f->firstStatement - 1;  // the loop advances before it runs
}

int PR_LeaveFunction()
{
    if (pr_depth <= 0)
        Sys_FatalError("prog stack underflow");
    // The saved words belong to the function being left, so they go back before pr_xfunction
    // changes. This also gives a recursive function the locals of its earlier call.
    int c = pr_xfunction->locals;
    localStackUsed -= c;
    if (localStackUsed < 0)
        PR_RunError("PR_ExecuteProgram: locals stack underflow\n");
    memcpy(pr_globals + pr_xfunction->parmStart, localStack + localStackUsed, size_t(c) * 4);

    pr_depth--;
    pr_xfunction = pr_stack[pr_depth].function;
    return pr_stack[pr_depth].statement;
}

// ---- the run loop ----

void PR_ExecuteProgram(VmFunction fnum)
{
    if (fnum <= 0 || fnum >= pr_header.functionCount) {
        int self = pr_global_struct ? ED_EntityNumber(pr_global_struct->self) : -1;
        if (self > 0 && self < pr_numEdicts)
            ED_Print(EDICT_NUM(self));
        Host_Error("PR_ExecuteProgram: NULL function");
    }

    ExecutionGuard guard{pr_depth, localStackUsed, pr_xfunction};
    ProgsFunction* f = &pr_functions[fnum];
    pr_trace = false;

    // A builtin stored as a callback runs directly.
    if (f->firstStatement < 0) {
        // Negated as unsigned, which is defined even for the lowest int: a first statement of -23
        // gives builtin 23.
        uint32_t n = 0u - uint32_t(f->firstStatement);
        if (n >= uint32_t(pr_numBuiltins))
            PR_RunError("Bad builtin call number");
        pr_argc = 0;
        BuiltinTable[n]();
        guard.finished = true;
        return;
    }

    // Everything the loop reads stays in locals: the tables do not change during a call.
    VmWord* const g = pr_globals;
    const ProgsStatement* const code = pr_statements;
    ProgsFunction* const functions = pr_functions;
    const uint32_t functionCount = uint32_t(pr_header.functionCount);
    uint8_t* const edicts = pr_edicts;
    const uint32_t edictLimit = edicts ? MAX_EDICTS : 0;
    const uint32_t edictSize = uint32_t(pr_edictSize);
    // Used for an exact division by the record size without a divide. The product with the
    // inverse, rotated right by the shift, is the index for a true multiple and a huge number for
    // anything else. For a size of 12, which is 3 times 4, the inverse of 3 is 2863311531 and the
    // shift 2: the value 24 gives 8, rotated to 2, while 13 gives 2863311535, which rotates to
    // 3937053355.
    const uint32_t inverse = pr_edictInverse;
    const int shift = pr_edictShift;
    const uint32_t blockBytes = edictLimit * edictSize;
    const uint32_t fieldWords = uint32_t(pr_header.entityFieldCount);
    const uint32_t fieldBytes = fieldWords * 4;

    // Taken before the first entry, so a run started from inside a builtin stops at its own level
    // and not at the bottom.
    const int exitDepth = pr_depth;
    // A budget for this whole run, shared by the functions it calls; a nested run gets its own.
    int runaway = PR_RUNAWAY_LIMIT;
    int profileMark = runaway;  // statements are added to the profile at each change of function
    int s = PR_EnterFunction(f);
    const ProgsStatement* st;

// With the mark at 1000 and 940 left, 60 statements are added. It must run before pr_xfunction
// changes, or they are credited to the wrong function.
#define FLUSH_PROFILE() (AddProfile(pr_xfunction, profileMark - runaway), profileMark = runaway)
#define RUN_ERROR(...)            \
    do {                          \
        pr_xstatement = s;        \
        FLUSH_PROFILE();          \
        PR_RunError(__VA_ARGS__); \
    } while (0)
#define OPA (g + st->a)
#define OPB (g + st->b)
#define OPC (g + st->c)
// An entity value: a multiple of the record size below the last record.
#define CHECK_ENTITY(v)                                    \
    do {                                                   \
        if (std::rotr((v) * inverse, shift) >= edictLimit) \
            RUN_ERROR("bad entity");                       \
    } while (0)
#define FIELD_WORD(e, field) reinterpret_cast<VmWord*>(edicts + (e) + EDICT_HEADER_SIZE + 4u * (field))

    for (;;) {
        // s is advanced before the fetch, so jumps, calls and returns all leave it one below the
        // statement wanted next.
        st = code + ++s;
        if (--runaway == 0)
            RUN_ERROR("runaway loop error");
        if (pr_trace) {
            pr_xstatement = s;
            PR_PrintStatement(st);
        }

        switch (st->op) {
        case OP_ADD_F:
            OPC->f = OPA->f + OPB->f;
            break;
        case OP_ADD_V:
            OPC[0].f = OPA[0].f + OPB[0].f;
            OPC[1].f = OPA[1].f + OPB[1].f;
            OPC[2].f = OPA[2].f + OPB[2].f;
            break;
        case OP_SUB_F:
            OPC->f = OPA->f - OPB->f;
            break;
        case OP_SUB_V:
            OPC[0].f = OPA[0].f - OPB[0].f;
            OPC[1].f = OPA[1].f - OPB[1].f;
            OPC[2].f = OPA[2].f - OPB[2].f;
            break;
        case OP_MUL_F:
            OPC->f = OPA->f * OPB->f;
            break;
        case OP_MUL_V:
            OPC->f = OPA[0].f * OPB[0].f + OPA[1].f * OPB[1].f + OPA[2].f * OPB[2].f;
            break;
        case OP_MUL_FV:
            OPC[0].f = OPA->f * OPB[0].f;
            OPC[1].f = OPA->f * OPB[1].f;
            OPC[2].f = OPA->f * OPB[2].f;
            break;
        case OP_MUL_VF:
            OPC[0].f = OPB->f * OPA[0].f;
            OPC[1].f = OPB->f * OPA[1].f;
            OPC[2].f = OPB->f * OPA[2].f;
            break;
        case OP_DIV:
            OPC->f = OPA->f / OPB->f;
            break;

        case OP_BITAND:
            OPC->f = float(COM_FloatToInt(OPA->f) & COM_FloatToInt(OPB->f));
            break;
        case OP_BITOR:
            OPC->f = float(COM_FloatToInt(OPA->f) | COM_FloatToInt(OPB->f));
            break;

        case OP_GE:
            OPC->f = OPA->f >= OPB->f;
            break;
        case OP_LE:
            OPC->f = OPA->f <= OPB->f;
            break;
        case OP_GT:
            OPC->f = OPA->f > OPB->f;
            break;
        case OP_LT:
            OPC->f = OPA->f < OPB->f;
            break;
        case OP_AND:
            OPC->f = OPA->f != 0 && OPB->f != 0;
            break;
        case OP_OR:
            OPC->f = OPA->f != 0 || OPB->f != 0;
            break;

        case OP_NOT_F:
            OPC->f = OPA->f == 0;
            break;
        case OP_NOT_V:
            OPC->f = OPA[0].f == 0 && OPA[1].f == 0 && OPA[2].f == 0;
            break;
        // Both the number 0 and a string with no characters count as empty.
        case OP_NOT_S:
            OPC->f = OPA->i == 0 || !*Str(OPA->i);
            break;
        case OP_NOT_FNC:
        case OP_NOT_ENT:
            OPC->f = OPA->i == 0;
            break;

        case OP_EQ_F:
            OPC->f = OPA->f == OPB->f;
            break;
        case OP_EQ_V:
            OPC->f = OPA[0].f == OPB[0].f && OPA[1].f == OPB[1].f && OPA[2].f == OPB[2].f;
            break;
        case OP_EQ_S:
            OPC->f = !strcmp(Str(OPA->i), Str(OPB->i));
            break;
        case OP_EQ_E:
        case OP_EQ_FNC:
            OPC->f = OPA->i == OPB->i;
            break;
        case OP_NE_F:
            OPC->f = OPA->f != OPB->f;
            break;
        case OP_NE_V:
            OPC->f = OPA[0].f != OPB[0].f || OPA[1].f != OPB[1].f || OPA[2].f != OPB[2].f;
            break;
        case OP_NE_S:
            OPC->f = Compare(Str(OPA->i), Str(OPB->i));
            break;
        case OP_NE_E:
        case OP_NE_FNC:
            OPC->f = OPA->i != OPB->i;
            break;

        case OP_STORE_F:
        case OP_STORE_ENT:
        case OP_STORE_FLD:
        case OP_STORE_S:
        case OP_STORE_FNC:
            // Copied as an integer so that each type keeps its exact bits.
            OPB->i = OPA->i;
            break;
        case OP_STORE_V:
            OPB[0].i = OPA[0].i;
            OPB[1].i = OPA[1].i;
            OPB[2].i = OPA[2].i;
            break;

        case OP_STOREP_F:
        case OP_STOREP_ENT:
        case OP_STOREP_FLD:
        case OP_STOREP_S:
        case OP_STOREP_FNC:
        case OP_STOREP_V: {
            // A pointer names a word inside some record's field block.
            const uint32_t p = OPB->u;
            const uint32_t words = st->op == OP_STOREP_V ? 3 : 1;
            if (p >= blockBytes || (p & 3))
                RUN_ERROR("bad pointer");
            // The byte position inside the record's field block. A pointer into the header makes
            // the subtraction wrap to a huge number, so the next test refuses it as well.
            const uint32_t within = p - PR_EdictOf(p) * edictSize - EDICT_HEADER_SIZE;
            // For a vector the last allowed start is 12 bytes before the end, so its third word
            // still fits.
            if (within > fieldBytes - 4 * words)
                RUN_ERROR("bad pointer");
            auto* ptr = reinterpret_cast<VmWord*>(edicts + p);
            if (words == 1) {
                ptr->i = OPA->i;
            } else {
                ptr[0].i = OPA[0].i;
                ptr[1].i = OPA[1].i;
                ptr[2].i = OPA[2].i;
            }
            break;
        }

        case OP_ADDRESS: {
            const uint32_t e = OPA->u;
            const uint32_t field = OPB->u;
            CHECK_ENTITY(e);
            if (field >= fieldWords)
                RUN_ERROR("bad field");
            // The program may set the world's fields until the server is active, and not after
            // that.
            if (e == 0 && PR_ServerActive())
                RUN_ERROR("assignment to world entity");
            // A byte offset from the start of the block, which fits a 32-bit word as a native
            // pointer might not. The OP_STOREP cases take it.
            OPC->i = int32_t(e + EDICT_HEADER_SIZE + 4 * field);
            break;
        }

        case OP_LOAD_F:
        case OP_LOAD_FLD:
        case OP_LOAD_ENT:
        case OP_LOAD_S:
        case OP_LOAD_FNC: {
            const uint32_t e = OPA->u;
            const uint32_t field = OPB->u;
            CHECK_ENTITY(e);
            if (field >= fieldWords)
                RUN_ERROR("bad field");
            OPC->i = FIELD_WORD(e, field)->i;
            break;
        }
        case OP_LOAD_V: {
            const uint32_t e = OPA->u;
            const uint32_t field = OPB->u;
            CHECK_ENTITY(e);
            // A vector needs two more words after its first: with 100 field words, 97 is the last
            // start that passes.
            if (field >= fieldWords - 2)
                RUN_ERROR("bad field");
            const VmWord* from = FIELD_WORD(e, field);
            OPC[0].i = from[0].i;
            OPC[1].i = from[1].i;
            OPC[2].i = from[2].i;
            break;
        }

        // Tests the raw bits, so one opcode serves floats, entities and functions. The distance
        // counts from this statement: with b at 5 in statement 20, s becomes 24 and the loop runs
        // 25.
        case OP_IFNOT:
            if (!OPA->i)
                s += st->b - 1;  // the loop advances before it runs
            break;
        case OP_IF:
            if (OPA->i)
                s += st->b - 1;
            break;
        case OP_GOTO:
            s += st->a - 1;
            break;

        case OP_CALL0:
        case OP_CALL1:
        case OP_CALL2:
        case OP_CALL3:
        case OP_CALL4:
        case OP_CALL5:
        case OP_CALL6:
        case OP_CALL7:
        case OP_CALL8: {
            // PR_EnterFunction stores this as the place to return to, and an error inside a
            // builtin is reported at it.
            pr_xstatement = s;
            pr_argc = st->op - OP_CALL0;
            const uint32_t fn = OPA->u;
            if (fn == 0 || fn >= functionCount)
                RUN_ERROR("NULL function");
            ProgsFunction* nf = &functions[fn];
            FLUSH_PROFILE();
            if (nf->firstStatement < 0) {
                const uint32_t n = 0u - uint32_t(nf->firstStatement);
                if (n >= uint32_t(pr_numBuiltins))
                    RUN_ERROR("Bad builtin call number");
                // A builtin gets no stack entry: it reads the parameter words, leaves any result
                // in the return words, and the loop goes on with the next statement.
                BuiltinTable[n]();
                break;
            }
            s = PR_EnterFunction(nf);
            break;
        }

        case OP_DONE:
        case OP_RETURN:
            // Three words are copied whatever the type, as the result may be a vector. This has to
            // come before PR_LeaveFunction, which overwrites the locals that may hold it.
            g[OFS_RETURN] = g[st->a];
            g[OFS_RETURN + 1] = g[st->a + 1];
            g[OFS_RETURN + 2] = g[st->a + 2];
            FLUSH_PROFILE();
            s = PR_LeaveFunction();
            if (pr_depth == exitDepth) {
                guard.finished = true;
                return;
            }
            break;

        // Schedules the next animation step: at time 5.0 the think function in operand b is set
        // for 5.1, and operand a becomes the frame.
        case OP_STATE: {
            const uint32_t self = uint32_t(pr_global_struct->self);
            CHECK_ENTITY(self);
            EntityFields& v = reinterpret_cast<Edict*>(edicts + self)->v;
            v.next_think = float(pr_global_struct->time + 0.1);
            if (OPA->f != v.frame)
                v.frame = OPA->f;
            v.think = OPB->i;
            break;
        }

        default:
            RUN_ERROR("Bad opcode %i", st->op);
        }
    }

#undef FLUSH_PROFILE
#undef RUN_ERROR
#undef OPA
#undef OPB
#undef OPC
#undef CHECK_ENTITY
#undef FIELD_WORD
}
