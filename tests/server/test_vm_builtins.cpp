// The builtins, called as the interpreter calls them: arguments in the parameter words,
// results in the return words, the world and the clients behind fake seams.
#include "tests/server/test_vm_fixture.h"

#include "core/cmd.h"
#include "core/msg.h"

#include <cmath>
#include <string>
#include <vector>

using namespace vmtest;

namespace {

// CvarSetWithServerFlag reads value, server and string straight from these two objects after the
// builtin has run, so they stay at file scope and outlive each test.
ConsoleVariable testVar{"ks_testvar", "0"};
ConsoleVariable testPassword{"rcon_password", ""};
std::vector<std::string> changelevels;

// Registered under the name changelevel, this runs when the command buffer is executed and keeps
// the first argument instead of changing the map.
void Changelevel_f() { changelevels.push_back(Cmd_Argv(1)); }

// Message buffers behind the seams: the three server buffers and one per client.
struct Buffers {
    // Buffers 0 to 2 are indexed by the message destination value, and 3 + slot is the client's
    // own buffer, so slot 0 writes to 3 and slot 1 to 4. The expected buffer numbers in the tests
    // rely on this layout.
    uint8_t data[5][512];
    SizeBuffer sb[5];
    // Points each buffer at its own storage again and sets its length to zero. Old bytes stay in
    // data, but Bytes() copies only the first curSize of them, so they are not seen.
    void Reset()
    {
        for (int i = 0; i < 5; i++)
            sb[i] = SizeBuffer{1, 0, data[i], 512, 0};
    }
    std::vector<uint8_t> Bytes(int i) const { return std::vector<uint8_t>(data[i], data[i] + sb[i].curSize); }
};
Buffers buffers;
// Read by the clientInGame hook. SetUp puts slot 0 in the game and leaves slot 1 out, which lets
// LightStyles see both outcomes in one call.
bool inGame[2];

// These tables stand for the server's precache and light style lists. A null entry is a free
// place, so SetUp has to clear them or names from an earlier test would still be found.
const char* models[MAX_MODELS];
const char* sounds[MAX_SOUNDS];
const char* styles[MAX_LIGHTSTYLES];

// Narrows each int to a byte, so that an expected message can mix characters and numbers such as
// 0xfe without casts.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// A test writes arguments into the parameter words, runs a table entry through Call, and reads the
// return words, the program globals or the state recorded by the hooks. Parameter words keep their
// contents between calls, so many tests set only what changes. SetUp rebuilds the program, the
// buffers and the hooks it uses; a hook that only one test needs is set in that test.
struct BuiltinTest : VmTest {
    static void SetUpTestSuite()
    {
        VmTest::SetUpTestSuite();
        // The suite setup can run more than once in a process, for example when the tests are
        // repeated, while the command and variable lists live on. The flag keeps the same names
        // from being registered twice.
        static bool registered = false;
        if (!registered) {
            registered = true;
            Cvar_RegisterVariable(&testVar, nullptr);
            Cvar_RegisterVariable(&testPassword, nullptr);
            Cmd_AddCommand("changelevel", Changelevel_f);
            // Taken after Cmd_AddCommand, so that releasing the hunk down to this mark keeps the
            // record. A mark from before it would let the next load overwrite a command that is
            // still listed.
            levelMark = Hunk_GetLowMark();  // the command record lives on the hunk
        }
    }
    void SetUp() override
    {
        VmTest::SetUp();
        // The builtins need a loaded program for globals, strings and entities, but no code of it
        // runs here. One field and a function that ends at once are enough.
        ProgramBuilder b;
        b.DefField("class_name", ev_string, 28);
        b.Begin("t");
        b.Emit(OP_DONE);
        b.End();
        // Two client slots: entity 0 is the world, 1 and 2 are the clients, and the first ED_Alloc
        // in a test returns number 3.
        Load(b, 2);
        buffers.Reset();
        inGame[0] = true;
        inGame[1] = false;
        pr_world.serverBuffer = [](VmMessageDest d) { return &buffers.sb[int(d)]; };
        pr_world.clientMessage = [](int slot) { return &buffers.sb[3 + slot]; };
        pr_world.clientInGame = [](int slot) { return inGame[slot]; };
        memset(models, 0, sizeof models);
        memset(sounds, 0, sizeof sounds);
        memset(styles, 0, sizeof styles);
        // Index 0 is taken by the empty name, so the first precached name lands at index 1.
        models[0] = sounds[0] = "";
        pr_world.modelPrecache = models;
        pr_world.soundPrecache = sounds;
        pr_world.lightStyles = styles;
        changelevels.clear();
        // Tests start with the game running. Those that need the loading phase set this to false
        // themselves.
        sv.active = true;
    }

    // Each parameter takes three words, enough for a vector, so parameter 2 starts at OFS_PARM0 +
    // 6 even when it holds a single float.
    static void SetF(int parm, float f) { pr_globals[OFS_PARM0 + 3 * parm].f = f; }
    static void SetV(int parm, float x, float y, float z)
    {
        float* v = G_VECTOR(OFS_PARM0 + 3 * parm);
        v[0] = x;
        v[1] = y;
        v[2] = z;
    }
    // The parameter holds a string number, not a pointer, so the text is first made a program
    // string and then converted.
    static void SetS(int parm, const char* s) { pr_globals[OFS_PARM0 + 3 * parm].i = PR_SetString(ED_NewString(s)); }
    // Programs refer to an entity by its byte offset in the entity array, so the value is a
    // multiple of pr_edictSize and the world is 0.
    static void SetE(int parm, const Edict* e) { pr_globals[OFS_PARM0 + 3 * parm].i = EDICT_TO_PROG(e); }
    // Sets the argument count the interpreter would have set. It matters for builtins that join a
    // variable number of strings or take an optional last argument; the others can keep the
    // default of 8.
    static void Call(int n, int argc = 8)
    {
        pr_argc = argc;
        BuiltinTable[n]();
    }
    static float RetF() { return G_FLOAT(OFS_RETURN); }
    // Copies the text, since a later call may overwrite the buffer behind the returned string
    // number.
    static std::string RetS() { return PR_GetString(G_INT(OFS_RETURN)); }
    // Expects the builtin to stop with a host error whose printed text holds the message. The
    // added newline makes the end of the message count, so a longer one that merely starts the
    // same way does not pass.
    static std::string RunError(int n, const char* message, int argc = 8)
    {
        std::string text = ExpectHostError([&] { Call(n, argc); });
        EXPECT_NE(text.find(std::string(message) + "\n"), std::string::npos) << text;
        return text;
    }
};

// Numbers run from 0 to 78. A null entry would crash the interpreter when a program called it, so
// numbers without a function of their own must raise a run error instead.
TEST_F(BuiltinTest, EveryNumberHasAnEntry)
{
    ASSERT_EQ(pr_numBuiltins, 79);
    for (int n = 0; n < pr_numBuiltins; n++)
        EXPECT_NE(BuiltinTable[n], nullptr) << n;
    for (int n : {0, 5, 33, 39, 42, 50, 60, 61, 62, 63, 64, 65, 66, 71}) {
        SCOPED_TRACE(n);
        RunError(n, "unimplemented builtin");
    }
    // These pairs share one function, which is why other tests may call 75 or 76 and expect the
    // behaviour and messages of 20 and 19.
    EXPECT_EQ(BuiltinTable[75], BuiltinTable[20]);
    EXPECT_EQ(BuiltinTable[76], BuiltinTable[19]);
    EXPECT_EQ(BuiltinTable[77], BuiltinTable[68]);
}

// Whole numbers print without padding or decimals, others five wide with one decimal. -0.25 lies
// exactly between -0.2 and -0.3 and rounds to the even digit; 1e10 is whole but too large for an
// int, so it takes the decimal form.
TEST_F(BuiltinTest, NumbersAndVectorsAsText)
{
    struct Case {
        float v;
        const char* text;
    } cases[] = {{3, "3"}, {2.5f, "  2.5"}, {-0.25f, " -0.2"}, {-7, "-7"}, {1e10f, "10000000000.0"}, {NAN, "  nan"}};
    for (const Case& c : cases) {
        SetF(0, c.v);
        Call(26);
        EXPECT_EQ(RetS(), c.text) << c.v;
    }
    // One buffer for every call: a second result overwrites the first.
    SetF(0, 1);
    Call(26);
    VmString first = G_INT(OFS_RETURN);
    SetV(0, 1, -2, 3.5f);
    Call(27);
    // The same string number comes back, so the text read through first is now the vector's.
    EXPECT_EQ(G_INT(OFS_RETURN), first);
    EXPECT_STREQ(PR_GetString(first), "'  1.0  -2.0   3.5'");
    // Each value has 39 digits before the point. With ".0", the minus sign, two spaces and the
    // quotes, the full text would be 41 + 42 + 41 + 4 = 128 characters, so it has to be cut to
    // stay below 128.
    SetV(0, 3e38f, -3e38f, 3e38f);
    Call(27);
    EXPECT_LT(RetS().size(), 128u);
}

// 36 rounds halves away from zero, 37 goes down, 38 goes up and 43 drops the sign. 1e20 does not
// fit an int and must stop at the largest one; the literal 2147483647.0f is itself stored as
// 2147483648.
TEST_F(BuiltinTest, RoundingAndMaths)
{
    struct Case {
        int builtin;
        float in, out;
    } cases[] = {
        {36, -1.5f, -2}, {36, 1.5f, 2}, {36, 0.4f, 0}, {36, -0.4f, 0}, {36, 1e20f, 2147483647.0f},
        {37, -1.5f, -2}, {38, -1.5f, -1}, {38, 1.2f, 2}, {43, -3, 3},
    };
    for (const Case& c : cases) {
        SetF(0, c.in);
        Call(c.builtin);
        EXPECT_EQ(RetF(), c.out) << c.builtin << " " << c.in;
    }

    SetV(0, 3, 4, 0);
    Call(12);
    EXPECT_EQ(RetF(), 5);
    // Works on the same parameter: (3, 4, 0) divided by its length 5 gives 0.6 and 0.8.
    Call(9);
    EXPECT_FLOAT_EQ(G_VECTOR(OFS_RETURN)[0], 0.6f);
    EXPECT_FLOAT_EQ(G_VECTOR(OFS_RETURN)[1], 0.8f);
    // A zero vector has no direction and must come back as zeros. Dividing by its length would
    // give NaN, which makes the sum NaN and fails the comparison.
    SetV(0, 0, 0, 0);
    Call(9);
    EXPECT_EQ(G_VECTOR(OFS_RETURN)[0] + G_VECTOR(OFS_RETURN)[1] + G_VECTOR(OFS_RETURN)[2], 0);

    // The values are random, so only the range is checked, with both ends allowed.
    for (int i = 0; i < 50; i++) {
        Call(7);
        EXPECT_GE(RetF(), 0);
        EXPECT_LE(RetF(), 1);
    }
}

// Angles are expected from 0 up to 360, so (-1, -1, 0) has yaw 225 rather than -135, and (1, 0,
// -1) has pitch 315 rather than -45. Straight up and straight down have no yaw of their own and
// use 0.
TEST_F(BuiltinTest, DirectionsToAngles)
{
    struct Case {
        float x, y, z;
        float pitch, yaw;
    } cases[] = {
        {0, 0, -5, 270, 0}, {0, 0, 5, 90, 0}, {1, 0, 0, 0, 0}, {0, 1, 0, 0, 90},
        {-1, -1, 0, 0, 225}, {1, 0, 1, 45, 0}, {1, 0, -1, 315, 0}, {-1, 0, 0, 0, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        SetV(0, c.x, c.y, c.z);
        Call(51);
        EXPECT_EQ(G_VECTOR(OFS_RETURN)[0], c.pitch);
        EXPECT_EQ(G_VECTOR(OFS_RETURN)[1], c.yaw);
        EXPECT_EQ(G_VECTOR(OFS_RETURN)[2], 0);
        // Reads the vector still in parameter 0, since 51 wrote only the return words. Both
        // builtins must agree on the yaw.
        Call(13);
        EXPECT_EQ(RetF(), c.yaw);
    }
}

TEST_F(BuiltinTest, ChangeLevelQueuesOneSafeCommand)
{
    // The name becomes part of a line of command text, where a semicolon or line break starts
    // another command and a quote ends an argument. Names with these, with control characters or
    // with a step to a parent directory must stop the program before anything is queued.
    for (const char* bad : {"a;quit", "a\nrcon_password x", "x\"y", "../x", "a\rb", "\x01"}) {
        SCOPED_TRACE(bad);
        SetS(0, bad);
        RunError(70, "PF_change_level: bad map name");
    }
    SetS(0, "e1m2");
    Call(70);
    // A program may ask for a level change several times before the buffer runs. The first request
    // wins and the later one is dropped.
    SetS(0, "e1m3");
    Call(70);
    // Runs the queued text through Changelevel_f. Had a rejected name left something in the
    // buffer, it would run here too.
    Cbuf_Execute();
    EXPECT_EQ(changelevels, std::vector<std::string>{"e1m2"});
}

TEST_F(BuiltinTest, CvarSetWithServerFlag)
{
    SetS(0, "nosuch");
    SetS(1, "1");
    // The whole output is compared, so a second message for the same failure would fail the test.
    EXPECT_EQ(Printed([] { Call(72, 3); }), "Cvar_Set: variable nosuch not found\n") << "printed once, not set";

    SetS(0, "ks_testvar");
    SetS(1, "7");
    // The optional third argument sets the variable's server flag. The call with two arguments
    // below changes the value and leaves the flag at 1.
    SetF(2, 1);
    Call(72, 3);
    EXPECT_EQ(testVar.value, 7);
    EXPECT_EQ(testVar.server, 1);
    SetS(1, "8");
    Call(72, 2);
    EXPECT_EQ(testVar.value, 8);
    EXPECT_EQ(testVar.server, 1);

    SetS(0, "rcon_password");
    SetS(1, "secret");
    // Three arguments, and parameter 2 still holds 1, so the flag is asked for here as well. The
    // value is set but the flag must stay 0.
    Call(72, 3);
    EXPECT_STREQ(testPassword.string, "secret");
    EXPECT_EQ(testPassword.server, 0) << "never announced";

    SetS(0, "ks_testvar");
    Call(45);
    EXPECT_EQ(RetF(), 8);
}

TEST_F(BuiltinTest, PrecacheOnlyWhileLoading)
{
    // Static so that the captureless hook can reach it, and therefore emptied by hand at the start
    // of the test.
    static std::vector<std::pair<int, std::string>> loaded;
    loaded.clear();
    pr_world.loadModel = [](int i, const char* name) { loaded.emplace_back(i, name); };
    // Not active means the level is still loading, the only time the precache builtins accept
    // names.
    sv.active = false;
    SetS(0, "progs/a.mdl");
    VmString arg = G_INT(OFS_PARM0);
    Call(20);
    EXPECT_EQ(G_INT(OFS_RETURN), arg);
    // The same name again, through the alias: it must find the entry already there. A second entry
    // or load would put b.mdl at index 3 instead of 2.
    Call(75);
    SetS(0, "progs/b.mdl");
    Call(20);
    EXPECT_STREQ(models[1], "progs/a.mdl");
    EXPECT_STREQ(models[2], "progs/b.mdl");
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1], std::make_pair(2, std::string("progs/b.mdl")));

    // Refused are names that are empty, start with a space or with a byte above 127 (negative
    // where char is signed), lead to a parent directory or begin at the root.
    for (const char* bad : {" x", "", "\x80x.wav", "../x.wav", "/etc/x.wav", "sound/../../x"}) {
        SCOPED_TRACE(bad);
        SetS(0, bad);
        RunError(19, "Bad string");
    }
    // Index 0 is taken, so MAX_SOUNDS - 1 new names fill the list and the next one overflows. Had
    // a rejected name above used up a place, this loop would overflow early.
    for (int i = 1; i < MAX_SOUNDS; i++) {
        SetS(0, ("s" + std::to_string(i)).c_str());
        Call(19);
    }
    SetS(0, "one.wav");
    RunError(76, "PF_precache_sound: overflow");

    sv.active = true;
    // The name is already in the list, yet the call is still an error once the level runs.
    SetS(0, "progs/a.mdl");
    RunError(20, "PF_Precache_*: Precache can only be done in spawn functions");

    SetS(0, "x");
    Call(68);
    EXPECT_EQ(RetS(), "x");
}

TEST_F(BuiltinTest, SetModelAndSize)
{
    static int links;
    links = 0;
    // Adds 1 for a plain link and 100 for one that touches triggers, so a single total shows how
    // many links were made and of which kind.
    pr_world.linkEdict = [](Edict*, bool touch) { links += touch ? 100 : 1; };
    // Only index 1 has bounds. Its height runs from -24 to 32, which gives the size of 56 expected
    // below.
    pr_world.modelBounds = [](int i, Vec3 mins, Vec3 maxs) {
        if (i != 1)
            return false;
        Vec3 lo = {-16, -16, -24}, hi = {16, 16, 32};
        Vec_Copy(lo, mins);
        Vec_Copy(hi, maxs);
        return true;
    };
    models[1] = "progs/a.mdl";
    models[2] = "progs/empty.mdl";
    Edict* e = ED_Alloc();
    SetE(0, e);
    SetS(1, "progs/a.mdl");
    Call(3);
    EXPECT_STREQ(PR_GetString(e->v.model), "progs/a.mdl");
    EXPECT_EQ(e->v.model_index, 1);
    EXPECT_EQ(e->v.size[2], 56);
    EXPECT_EQ(links, 1);
    // A listed model for which modelBounds returns false still gets its index, but its box is set
    // to zero instead of keeping that of the previous model.
    SetS(1, "progs/empty.mdl");
    Call(3);
    EXPECT_EQ(e->v.model_index, 2);
    EXPECT_EQ(e->v.size[0] + e->v.maxs[2], 0);

    SetS(1, "progs/nosuch.mdl");
    RunError(3, "no precache: progs/nosuch.mdl\n");

    SetV(1, -1, -1, -1);
    SetV(2, 1, 1, 1);
    Call(4);
    EXPECT_EQ(e->v.size[1], 2);
    // The y range would run from -1 down to -2. The box is refused, and no link is made for it.
    SetV(2, 1, -2, 1);
    RunError(4, "backwards mins/maxs");

    SetV(1, 5, 6, 7);
    Call(2);
    EXPECT_EQ(e->v.origin[2], 7);
    // Two model changes, one size and one origin make four links; the refused calls add none, and
    // a touching link would have added 100.
    EXPECT_EQ(links, 4) << "no touching links";

    // Not a multiple of the entity size, so it names no entity and must be refused before it is
    // turned into a pointer.
    G_INT(OFS_PARM0) = 7;
    RunError(2, "bad entity");
}

TEST_F(BuiltinTest, SearchingEntities)
{
    sv.time = 5;  // freed records are not reused at once
    // The field offset is in bytes, while programs pass a field as a word number, hence the
    // division by 4.
    int classField = ED_FieldOffset("class_name") / 4;
    std::vector<Edict*> e;
    for (int i = 0; i < 5; i++)
        e.push_back(ED_Alloc());  // 3..7
    for (int i : {0, 2, 4})
        e[size_t(i)]->v.class_name = PR_SetString(ED_NewString("door"));
    ED_Free(e[2]);
    // The radius search takes only solid entities. e[1] is solid but lies at 100, and e[3] keeps
    // solid 0, so e[0] and e[4] are left.
    e[0]->v.solid = e[1]->v.solid = e[4]->v.solid = 2;
    e[1]->v.origin[0] = 100;
    e[4]->v.mins[0] = -20;
    e[4]->v.maxs[0] = 0;  // box centre at x = -10

    // Searches by class name for the next entity after from. The result 0 is the world and means
    // that nothing more was found.
    auto find = [&](const Edict* from) {
        SetE(0, from);
        G_INT(OFS_PARM1) = classField;
        SetS(2, "door");
        Call(18);
        return G_INT(OFS_RETURN);
    };
    EXPECT_EQ(find(EDICT_NUM(0)), EDICT_TO_PROG(e[0]));
    EXPECT_EQ(find(e[0]), EDICT_TO_PROG(e[4])) << "free records are skipped";
    EXPECT_EQ(find(e[4]), 0);
    // Valid words are 0 to entityFieldCount - 1, so this is the first one outside the record.
    G_INT(OFS_PARM1) = pr_header.entityFieldCount;
    RunError(18, "bad field");

    SetV(0, 0, 0, 0);
    // The distance goes to the middle of the box: e[4] is centred at -10, exactly on the radius,
    // and still counts.
    SetF(1, 10);
    Call(22);
    EXPECT_EQ(G_INT(OFS_RETURN), EDICT_TO_PROG(e[4])) << "the last found first";
    // Results are linked through the chain field, e[4] to e[0] to the world, and the world ends
    // the list.
    EXPECT_EQ(e[4]->v.chain, EDICT_TO_PROG(e[0]));
    EXPECT_EQ(e[0]->v.chain, 0);

    SetE(0, e[1]);
    Call(47);
    // Entity 5 was freed, so the one after entity 4 is 6.
    EXPECT_EQ(G_INT(OFS_RETURN), EDICT_TO_PROG(e[3]));
    SetE(0, e[4]);
    Call(47);
    EXPECT_EQ(G_INT(OFS_RETURN), 0);
    SetE(0, EDICT_NUM(100));  // a record past the count
    Call(47);
    EXPECT_EQ(G_INT(OFS_RETURN), 0);

    Call(14);
    Edict* spawned = PROG_TO_EDICT(G_INT(OFS_RETURN));
    // Entity 5 was freed at the current time and is not reused yet, so the new record goes at the
    // end.
    EXPECT_EQ(NUM_FOR_EDICT(spawned), 8);
    SetE(0, spawned);
    Call(15);
    EXPECT_TRUE(spawned->free);
}

TEST_F(BuiltinTest, MessageWrites)
{
    // Entity 2 is client slot 1, so destination 1 writes to buffer 4.
    pr_global_struct->msg_entity = EDICT_TO_PROG(EDICT_NUM(2));
    // Values are cut to their size and stored low byte first: 300 becomes 44 and -2 becomes fe ff.
    // A coordinate is sent in eighths, 1.5 * 8 = 12, and an angle in 256ths of a turn, 90 * 256 /
    // 360 = 64. The destination is a float and is truncated, so 1.9 means 1.
    struct Case {
        int builtin;
        float dest;
        std::function<void()> arg;
        int buffer;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {52, 0, [] { SetF(1, 300); }, 0, Bytes({44})},
        {53, 2, [] { SetF(1, -1); }, 2, Bytes({255})},
        {54, 3, [] { SetF(1, -2); }, 3, Bytes({0xfe, 0xff})},
        {55, 1, [] { SetF(1, 65536); }, 4, Bytes({0, 0, 1, 0})},
        {56, 0, [] { SetF(1, 1.5f); }, 0, Bytes({12, 0})},
        {57, 0, [] { SetF(1, 90); }, 0, Bytes({64})},
        {58, 0, [] { SetS(1, "hi"); }, 0, Bytes({'h', 'i', 0})},
        {59, 0, [] { SetE(1, EDICT_NUM(2)); }, 0, Bytes({2, 0})},
        {52, 1.9f, [] { SetF(1, 1); }, 4, Bytes({1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtin);
        buffers.Reset();
        SetF(0, c.dest);
        // The argument is set only now because all cases share parameter 1; setting it while the
        // table is built would leave just the last one.
        c.arg();
        Call(c.builtin);
        EXPECT_EQ(buffers.Bytes(c.buffer), c.bytes);
    }
    // Destinations run from 0 to 3.
    SetF(0, 4);
    RunError(52, "WriteDest: bad destination");
    SetF(0, 1);
    // With two client slots, entity 3 is an ordinary entity and has no buffer of its own.
    pr_global_struct->msg_entity = EDICT_TO_PROG(EDICT_NUM(3));
    RunError(52, "WriteDest: not a client");
    pr_global_struct->msg_entity = 12345;
    RunError(52, "WriteDest: not a client");
}

// The volume is scaled by 255 and truncated before the check: 0.5 gives 127, 1.5 gives 382 and
// -0.1 gives -25. NaN must be refused as well, though it is neither below nor above a limit, so a
// plain range test would let it through.
TEST_F(BuiltinTest, SoundArgumentsAreChecked)
{
    static int played;
    played = 0;
    pr_world.startSound = [](Edict*, int channel, const char* sample, int volume, float att) {
        EXPECT_EQ(channel, 2);
        EXPECT_STREQ(sample, "a.wav");
        EXPECT_EQ(volume, 127);
        EXPECT_EQ(att, 1);
        played++;
    };
    auto set = [](float channel, float volume, float att) {
        SetE(0, EDICT_NUM(1));
        SetF(1, channel);
        SetS(2, "a.wav");
        SetF(3, volume);
        SetF(4, att);
    };
    set(2, 0.5f, 1);
    Call(8);
    EXPECT_EQ(played, 1);
    struct Case {
        float channel, volume, att;
        const char* fatal;
    } cases[] = {
        {2, 1.5f, 1, "SV_StartSound: volume = 382"},
        {2, -0.1f, 1, "SV_StartSound: volume = -25"},
        {2, 1, 4.5f, "SV_StartSound: attenuation = 4.500000"},
        {2, 1, NAN, "SV_StartSound: attenuation = nan"},
        {8, 1, 1, "SV_StartSound: channel = 8"},
    };
    for (const Case& c : cases) {
        set(c.channel, c.volume, c.att);
        EXPECT_EQ(ExpectFatal([] { Call(8); }), c.fatal);
    }
    // Still the one good call: no refused case got as far as the hook.
    EXPECT_EQ(played, 1);
}

TEST_F(BuiltinTest, LightStyles)
{
    developer.value = 1;
    SetF(0, 64);
    SetS(1, "az");
    EXPECT_EQ(Printed([] { Call(35); }), "PF_light_style: bad style 64\n");
    // A negative number must be refused like 64, or the write would land before the start of the
    // table.
    SetF(0, -1);
    Call(35);

    sv.active = false;
    SetF(0, 5);
    Call(35);
    EXPECT_STREQ(styles[5], "az");
    EXPECT_EQ(buffers.sb[3].curSize, 0) << "nothing is sent while loading";

    sv.active = true;
    SetS(1, "m");
    Call(35);
    EXPECT_STREQ(styles[5], "m");
    // Only the change made while active is sent, as 12, the style number and the text with its
    // closing zero.
    EXPECT_EQ(buffers.Bytes(3), Bytes({12, 5, 'm', 0}));
    EXPECT_EQ(buffers.sb[4].curSize, 0) << "a slot not in the game gets nothing";
}

TEST_F(BuiltinTest, StaticEntitiesAndSounds)
{
    models[1] = "maps/x.bsp";
    models[2] = "progs/torch.mdl";
    sounds[1] = "ambience/wind.wav";
    Edict* e = ED_Alloc();
    e->v.model = PR_SetString(ED_NewString("progs/torch.mdl"));
    e->v.frame = 3;
    e->v.skin = 1;
    e->v.origin[0] = 1;
    e->v.angles[1] = 90;
    SetE(0, e);
    Call(69);
    // After 20 come the model index 2, frame 3, a zero and skin 1, then position and angle in turn
    // for each axis: x is 1 * 8 = 8 in two bytes, and the yaw of 90 is 64.
    EXPECT_EQ(buffers.Bytes(MSG_INIT), Bytes({20, 2, 3, 0, 1, 8, 0, 0, 0, 0, 64, 0, 0, 0}));
    // Once its data is in the buffer that new clients receive, the entity itself is no longer
    // needed and is freed.
    EXPECT_TRUE(e->free);

    e = ED_Alloc();
    e->v.model = PR_SetString(ED_NewString("progs/nosuch.mdl"));
    SetE(0, e);
    EXPECT_EQ(ExpectFatal([] { Call(69); }), "SV_ModelIndex: model progs/nosuch.mdl not precached");

    buffers.Reset();
    SetV(0, 0, 0, -1);
    SetS(1, "ambience/nosuch.wav");
    SetF(2, 0.5f);
    SetF(3, 2);
    // Unlike a missing model, a missing sound only prints a line, and nothing may be left in the
    // buffer.
    EXPECT_EQ(Printed([] { Call(74); }), "no precache: ambience/nosuch.wav\n");
    EXPECT_EQ(buffers.sb[MSG_INIT].curSize, 0);
    SetS(1, "ambience/wind.wav");
    Call(74);
    // z is -1 * 8 = -8, or f8 ff, followed by sound index 1, volume 0.5 * 255 = 127 and
    // attenuation 2 * 64 = 128.
    EXPECT_EQ(buffers.Bytes(MSG_INIT), Bytes({29, 0, 0, 0, 0, 0xf8, 0xff, 1, 127, 128}));
}

TEST_F(BuiltinTest, ClientTexts)
{
    SetE(0, EDICT_NUM(1));
    SetS(1, "hello ");
    SetS(2, "there");
    Call(24, 3);
    EXPECT_EQ(buffers.Bytes(3), Bytes({8, 'h', 'e', 'l', 'l', 'o', ' ', 't', 'h', 'e', 'r', 'e', 0}));
    buffers.Reset();
    // Parameter 2 still holds "there", but the count of 2 ends the text after "hello ".
    Call(73, 2);
    EXPECT_EQ(buffers.Bytes(3), Bytes({26, 'h', 'e', 'l', 'l', 'o', ' ', 0}));
    SetE(0, EDICT_NUM(3));
    EXPECT_EQ(Printed([] { Call(24, 2); }), "tried to sprint to a non-client\n");
    EXPECT_EQ(Printed([] { Call(73, 2); }), "tried to sprint to a non-client\n");

    static std::string all;
    pr_world.printToAllClients = [](const char* t) { all = t; };
    std::string longText(200, 'x');
    SetS(0, longText.c_str());
    SetS(1, longText.c_str());
    Call(23, 2);
    EXPECT_EQ(all, std::string(255, 'x')) << "joined text is cut at 255 characters";

    static std::pair<int, std::string> stuffed;
    // The slot is the entity number less one, so entity 2 is expected as slot 1.
    pr_world.sendCommandToClient = [](int slot, const char* t) { stuffed = {slot, t}; };
    SetE(0, EDICT_NUM(2));
    SetS(1, "bf\n");
    Call(21);
    EXPECT_EQ(stuffed, std::make_pair(1, std::string("bf\n")));
    // The world is not a client. Here that is a run error, whereas the two print builtins above
    // only report it and return.
    SetE(0, EDICT_NUM(0));
    RunError(21, "Parm 0 not a client");

    developer.value = 1;
    SetS(0, "dev ");
    SetS(1, "only\n");
    EXPECT_EQ(Printed([] { Call(25, 2); }), "dev only\n");
    EXPECT_EQ(Printed([] { Call(6); }), "break statement\n");
}

TEST_F(BuiltinTest, SpawnParameters)
{
    // The slot and the index are both part of each value: slot 1 gives 100 to 115, so a wrong
    // client or a shifted copy would show.
    pr_world.spawnParms = [](int slot) -> const float* {
        static float parms[NUM_SPAWN_PARMS];
        for (int i = 0; i < NUM_SPAWN_PARMS; i++)
            parms[i] = float(slot * 100 + i);
        return parms;
    };
    SetE(0, EDICT_NUM(2));
    Call(78);
    EXPECT_EQ(pr_global_struct->parm1, 100);
    EXPECT_EQ(pr_global_struct->parm16, 115);
    SetE(0, EDICT_NUM(3));
    RunError(78, "Entity is not a client");
}

TEST_F(BuiltinTest, MovementThroughTheWorld)
{
    static Vec3 moved;
    static VmTrace trace;
    // Returns the relink argument, so a result of 1 also shows that the builtin asked for
    // relinking.
    pr_world.moveStep = [](Edict* ent, const Vec3 move, bool relink) {
        Vec_Copy(move, moved);
        pr_global_struct->self = 0;  // as a touch callback would
        return relink;
    };
    pr_world.move = [](const Vec3, const Vec3, const Vec3, const Vec3, int, Edict*) { return trace; };

    Edict* self = ED_Alloc();
    pr_global_struct->self = EDICT_TO_PROG(self);
    // Yaw 90 and distance 10 make the move (0, 10). The cosine of 90 degrees is not exactly 0 in
    // floating point, hence the tolerance on x.
    SetF(0, 90);
    SetF(1, 10);
    Call(32);
    EXPECT_EQ(RetF(), 0) << "neither on ground, flying nor swimming";
    self->v.flags = 512;
    // A value the builtin cannot produce here, so the check on x fails if the hook was not called.
    moved[0] = 99;
    Call(32);
    EXPECT_EQ(RetF(), 1);
    EXPECT_NEAR(moved[0], 0, 1e-5);
    EXPECT_FLOAT_EQ(moved[1], 10);
    EXPECT_EQ(pr_global_struct->self, EDICT_TO_PROG(self)) << "self is restored";

    // Drop to floor: the trace stops at z 36, so the entity is moved there, marked as on the
    // ground and given the world as its ground entity.
    self->v.flags = 0;
    self->v.origin[2] = 100;
    trace = VmTrace{};
    trace.fraction = 0.25f;
    trace.endPos[2] = 36;
    trace.ent = EDICT_NUM(0);
    Call(34);
    EXPECT_EQ(RetF(), 1);
    EXPECT_EQ(self->v.origin[2], 36);
    EXPECT_EQ(self->v.flags, 512);
    EXPECT_EQ(self->v.ground_entity, 0);
    // A full trace means no floor within reach, which is reported as 0.
    trace.fraction = 1;
    Call(34);
    EXPECT_EQ(RetF(), 0);

    trace = VmTrace{};
    trace.fraction = 0.5f;
    trace.planeNormal[2] = 1;
    trace.ent = self;
    SetV(0, 0, 0, 0);
    SetV(1, 0, 0, -10);
    SetF(2, 1);
    SetE(3, EDICT_NUM(1));
    Call(16);
    // A trace returns nothing through the return words; programs read the outcome from these
    // globals.
    EXPECT_EQ(pr_global_struct->trace_fraction, 0.5f);
    EXPECT_EQ(pr_global_struct->trace_plane_normal[2], 1);
    EXPECT_EQ(pr_global_struct->trace_ent, EDICT_TO_PROG(self));

    // Aim: a straight hit on something that takes damage wins at once.
    pr_global_struct->forward_vector[0] = 1;
    self->v.take_damage = 2;
    SetE(0, EDICT_NUM(1));
    Call(44);
    EXPECT_EQ(G_VECTOR(OFS_RETURN)[0], 1);

    // Without a world these are run errors, not crashes.
    PR_ResetWorldHooks();
    RunError(34, "trace: no world loaded");
    SetV(0, 0, 0, 0);
    RunError(41, "pointcontents: no world loaded");
}

// The difference is taken the short way round: 350 to 10 is +20 and 10 to 350 is -20. Each step is
// limited by the yaw speed, so the latter moves by 5 from 10 to 5, while a speed above the
// difference lands on the ideal yaw without passing it.
TEST_F(BuiltinTest, ChangeYawTurnsTheShortWay)
{
    struct Case {
        float current, ideal, speed, result;
    } cases[] = {
        {350, 10, 30, 10}, {0, 90, 20, 20}, {90, 90, 5, 90}, {10, 350, 5, 5}, {-90, 0, 360, 0},
    };
    Edict* self = ED_Alloc();
    pr_global_struct->self = EDICT_TO_PROG(self);
    for (const Case& c : cases) {
        self->v.angles[1] = c.current;
        self->v.ideal_yaw = c.ideal;
        self->v.yaw_speed = c.speed;
        Call(49);
        EXPECT_NEAR(self->v.angles[1], c.result, 0.01) << c.current << " -> " << c.ideal;  // 1/65536 turns
    }
}

// The builtin picks a living client, keeps it for a while, and returns it only if the asking
// monster's leaf is marked visible; otherwise it returns the world.
TEST_F(BuiltinTest, CheckClientSeesThroughTheVisibilityMask)
{
    static uint8_t mask[1];
    // Positive x is leaf 2, everything else leaf 1. Bit 0 of the mask belongs to leaf 1, so with
    // mask 1 a monster in leaf 2 is not seen.
    pr_world.pointInLeaf = [](const Vec3 p) { return p[0] > 0 ? 2 : 1; };
    pr_world.leafVisibility = [](int) -> const uint8_t* { return mask; };
    pr_world.leafCount = [] { return 8; };
    Edict* client = EDICT_NUM(2);
    client->v.health = 10;
    EDICT_NUM(1)->v.health = 0;  // dead: skipped
    Edict* monster = ED_Alloc();
    pr_global_struct->self = EDICT_TO_PROG(monster);

    mask[0] = 1;  // leaf 1 visible
    sv.time = 10;
    Call(17);
    EXPECT_EQ(G_INT(OFS_RETURN), EDICT_TO_PROG(client));
    monster->v.origin[0] = 5;  // in leaf 2
    Call(17);
    EXPECT_EQ(G_INT(OFS_RETURN), 0);

    // The choice holds for 0.1 s even when the client dies.
    monster->v.origin[0] = 0;
    // The dead client is still the current choice but is not returned, and no other is picked in
    // its place yet.
    client->v.health = 0;
    Call(17);
    EXPECT_EQ(G_INT(OFS_RETURN), 0);
    client->v.health = 10;
    EDICT_NUM(1)->v.health = 5;
    // Only 0.05 s after the pick: entity 1 is alive by now, but the choice stays with entity 2. At
    // 10.2 the time is up, and the search goes on after entity 2 and wraps round to 1.
    sv.time = 10.05;
    Call(17);
    EXPECT_EQ(G_INT(OFS_RETURN), EDICT_TO_PROG(client));
    sv.time = 10.2;
    Call(17);
    EXPECT_EQ(G_INT(OFS_RETURN), EDICT_TO_PROG(EDICT_NUM(1)));
}

TEST_F(BuiltinTest, ErrorsEndTheGame)
{
    Edict* self = ED_Alloc();
    pr_global_struct->self = EDICT_TO_PROG(self);
    // The error header names the running function, taken from this pointer, since no interpreter
    // loop has set it.
    pr_xfunction = &pr_functions[Function("t")];
    SetS(0, "broken ");
    SetS(1, "state");
    std::string text = ExpectHostError([] { Call(10, 2); });
    // The 40 characters end at the first letter of the entity's printout, which shows that self is
    // printed after the message.
    EXPECT_EQ(text.substr(0, 40), "======SERVER ERROR in t:\nbroken state\n\nE");
    EXPECT_FALSE(self->free);
    text = ExpectHostError([] { Call(11, 2); });
    EXPECT_EQ(text.substr(0, 25), "======OBJECT ERROR in t:\n");
    // An object error removes the entity at fault, while the plain error above leaves it.
    EXPECT_TRUE(self->free);
    // Points into the loaded program, which the next load replaces, so it must not outlive the
    // test.
    pr_xfunction = nullptr;
}

}  // namespace
