// Entities: allocation and release, map entity text, printing, commands, save blocks.
#include "tests/server/test_vm_fixture.h"

#include "core/cmd.h"

#include <cstdio>
#include <string>

using namespace vmtest;

namespace {

// ED_LoadFromFile reads the game mode from this variable. The tests change it with Cvar_Set, by
// name.
ConsoleVariable testDeathmatch{"deathmatch", "0"};

// The program the entity tests load. DefField puts a field at a given word, which has to match the
// place of that member in the entity's fixed fields; Field adds one behind them that is reachable
// only by name. The members keep the numbers of functions and globals that tests compare with or
// change after the load.
struct EntityProgram {
    ProgramBuilder b;
    int infoThing, worldspawn;
    int counter, name, target;
    // Without lightLev the program has no light_lev field, for the case where a map's light key
    // has nowhere to go.
    explicit EntityProgram(bool lightLev = true)
    {
        b.DefField("model_index", ev_float, 0);
        b.DefField("origin", ev_vector, 10);
        b.DefField("angles", ev_vector, 19);
        b.DefField("class_name", ev_string, 28);
        b.DefField("model", ev_string, 29);
        b.DefField("think", ev_function, 44);
        b.DefField("health", ev_float, 48);
        b.DefField("solid", ev_float, 9);
        b.DefField("move_type", ev_float, 8);
        b.DefField("goal_entity", ev_entity, 88);
        b.DefField("spawn_flags", ev_float, 89);
        b.DefField("message", ev_string, 99);
        b.Field("aim_field", ev_field);
        if (lightLev)
            b.Field("light_lev", ev_float);

        // info_thing: self.health = 5
        infoThing = b.Begin("info_thing");
        int t = b.Local();
        // The 28 here is the global word of self, not the class_name field of the same number. The
        // first instruction leaves the address of self.health in t and the second stores 5 through
        // it, so a health of 5 later proves that the function ran.
        b.Emit(OP_ADDRESS, 28, b.FieldRef(48), t);
        b.Emit(OP_STOREP_F, b.Float(5), t);
        b.Emit(OP_DONE);
        b.End();
        worldspawn = b.Begin("worldspawn");
        b.Emit(OP_DONE);
        b.End();

        // ED_WriteGlobals writes only globals with the save flag, and of those only some types.
        // "unsaved" lacks the flag and "saved_vector" has an unsaved type, so neither may appear
        // in the output.
        counter = b.Float(3);
        b.DefGlobal("counter", ev_float | DEF_SAVEGLOBAL, counter);
        name = b.Str("hello");
        b.DefGlobal("name", ev_string | DEF_SAVEGLOBAL, name);
        target = b.Int(0);
        b.DefGlobal("target", ev_entity | DEF_SAVEGLOBAL, target);
        b.DefGlobal("unsaved", ev_float, b.Float(4));
        b.DefGlobal("saved_vector", ev_vector | DEF_SAVEGLOBAL, b.Vector(1, 2, 3));
    }
};

// Loads no program itself: tests load their own, and those with several cases do so once per case.
struct EdictTest : VmTest {
    static void SetUpTestSuite()
    {
        VmTest::SetUpTestSuite();
        // The variable list outlives the suite setup, so a second run of it must not register the
        // same object again.
        static bool registered = false;
        if (!registered) {
            registered = true;
            Cvar_RegisterVariable(&testDeathmatch, nullptr);
        }
    }
    void SetUp() override
    {
        VmTest::SetUp();
        // LoadFromFileSpawnsAndInhibits ends with this set to 1, and the value would otherwise
        // carry over to the next test.
        Cvar_Set("deathmatch", "0");
    }
};

// A record rests for half a second after it is freed, so that nothing still referring to it sees a
// different entity: 0.4 s is too soon, 0.6 s is enough. Records freed in the first moments of a
// level, as at 1.0, can be reused at once.
TEST_F(EdictTest, AllocReusesRecordsFreedLongEnoughAgo)
{
    struct Case {
        double freedAt, allocAt;
        bool reused;
    } cases[] = {{10.0, 10.4, false}, {10.0, 10.6, true}, {1.0, 1.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freedAt << " -> " << c.allocAt);
        // Releases the previous case's program and entities, so that each case starts with the
        // same record numbers.
        Hunk_FreeToLowMark(levelMark);
        Load(EntityProgram().b);
        Edict* e = ED_Alloc();
        EXPECT_EQ(NUM_FOR_EDICT(e), 2) << "after the client slots";
        sv.time = c.freedAt;
        ED_Free(e);
        sv.time = c.allocAt;
        EXPECT_EQ(ED_Alloc() == e, c.reused);
        // A reused record must also have its free mark removed.
        EXPECT_FALSE(e->free && c.reused);
    }
}

TEST_F(EdictTest, AllocStopsAtTheLastRecord)
{
    Load(EntityProgram().b);
    // Nothing is freed on the way, so each call adds a record until the count reaches the limit;
    // the next one has none to give.
    while (pr_numEdicts < MAX_EDICTS)
        ED_Alloc();
    EXPECT_EQ(NUM_FOR_EDICT(EDICT_NUM(MAX_EDICTS - 1)), MAX_EDICTS - 1);
    EXPECT_EQ(ExpectFatal([] { ED_Alloc(); }), "ED_Alloc: no free edicts");
}

TEST_F(EdictTest, FreeClearsTheVisibleFields)
{
    Load(EntityProgram().b);
    static int unlinked;
    unlinked = 0;
    pr_world.unlinkEdict = [](Edict*) { unlinked++; };
    Edict* e = ED_Alloc();
    // Any value other than 0 will do: the string is not read, only checked to be cleared.
    e->v.model = 5;
    e->v.take_damage = 2;
    e->v.model_index = 3;
    e->v.origin[1] = 7;
    e->v.angles[2] = 8;
    e->v.solid = 2;
    e->v.health = 50;
    sv.time = 4.5;
    ED_Free(e);
    EXPECT_TRUE(e->free);
    EXPECT_EQ(unlinked, 1);
    EXPECT_EQ(e->v.model, 0);
    EXPECT_EQ(e->v.take_damage + e->v.model_index + e->v.origin[1] + e->v.angles[2] + e->v.solid, 0);
    // The next think time is -1 rather than 0.
    EXPECT_EQ(e->v.next_think, -1);
    // The time of release is kept for the reuse rule in ED_Alloc. 4.5 is exact in a float, so it
    // can be compared directly.
    EXPECT_EQ(e->freeTime, 4.5f);
    EXPECT_EQ(e->v.health, 50) << "other fields stay";
}

TEST_F(EdictTest, NumberConversionsRefuseBadValues)
{
    Load(EntityProgram().b);
    EXPECT_EQ(ExpectFatal([] { EDICT_NUM(-1); }), "EDICT_NUM: bad number -1");
    EXPECT_EQ(ExpectFatal([] { EDICT_NUM(MAX_EDICTS); }), "EDICT_NUM: bad number 2048");
    // Number 5 is below MAX_EDICTS, so EDICT_NUM accepts it, but it lies past the records in use
    // and the way back is refused.
    EXPECT_EQ(ExpectFatal([] { NUM_FOR_EDICT(EDICT_NUM(5)); }), "NUM_FOR_EDICT: bad pointer");
    // Takes an offset as stored in program data and answers -1 for a bad one instead of ending the
    // game. The offset must be a whole multiple of the record size and lie within the array.
    EXPECT_EQ(ED_EntityNumber(3 * pr_edictSize), 3);
    EXPECT_EQ(ED_EntityNumber(3 * pr_edictSize + 4), -1);
    EXPECT_EQ(ED_EntityNumber(MAX_EDICTS * pr_edictSize), -1);
    EXPECT_EQ(ED_EntityNumber(-pr_edictSize), -1);
}

TEST_F(EdictTest, ParseEdictStoresKeysByFieldType)
{
    EntityProgram p;
    Load(p.b);
    Edict* e = ED_Alloc();
    // "aim_field" names the field health, at word 48. What gets stored is the content of global
    // word 48, so this marker is expected in the entity.
    pr_globals[48].i = 1234;  // the global at the field's word, which a field value takes
    // Starts after the opening brace, which the caller has consumed. "angle" becomes the yaw and
    // "light" the field light_lev; "_color", "sky" and "fog" are skipped without a message, unlike
    // "nosuch", and spaces at the end of a key are dropped.
    const char* text =
        "\"angle\" \"90\" \"light\" \"300\" \"_color\" \"1 0 0\" \"sky\" \"s\" \"fog\" \"f\" "
        "\"origin\" \"1 2\" \"message\" \"a\\nb\" \"goal_entity\" \"3\" \"aim_field\" \"health\" "
        "\"think\" \"info_thing\" \"nosuch\" \"1\" \"class_name  \" \"info_thing\" } rest";
    std::string printed = Printed([&] { EXPECT_STREQ(ED_ParseEdict(text, e), " rest"); });
    EXPECT_EQ(printed, "'nosuch' is not a field\n");
    EXPECT_EQ(e->v.angles[0], 0);
    EXPECT_EQ(e->v.angles[1], 90);
    EXPECT_EQ(e->v.origin[0], 1);
    EXPECT_EQ(e->v.origin[1], 2);
    EXPECT_EQ(e->v.origin[2], 0) << "missing numbers read as 0";
    EXPECT_FLOAT_EQ(ED_FieldWords(e)[ED_FieldOffset("light_lev") / 4].f, 300);
    // The map text holds a backslash and an n, which become a single line break when the string is
    // stored.
    EXPECT_STREQ(PR_GetString(e->v.message), "a\nb");
    // The text gives an entity number, the field its byte offset.
    EXPECT_EQ(e->v.goal_entity, 3 * pr_edictSize);
    EXPECT_EQ(ED_FieldWords(e)[ED_FieldOffset("aim_field") / 4].i, 1234);
    EXPECT_EQ(e->v.think, p.infoThing);
    EXPECT_STREQ(PR_GetString(e->v.class_name), "info_thing");
    EXPECT_FALSE(e->free);

    // An entity holding no pair at all is free; the world is not cleared first.
    const char* empty = "}";
    EXPECT_EQ(ED_ParseEdict(empty, e), empty + 1);
    EXPECT_TRUE(e->free);
    EDICT_NUM(0)->v.health = 9;
    ED_ParseEdict("\"origin\" \"1 1 1\" }", EDICT_NUM(0));
    EXPECT_EQ(EDICT_NUM(0)->v.health, 9);

    // The light key names a field the program may lack; the yaw is cut to 31 characters.
    Hunk_FreeToLowMark(levelMark);
    Load(EntityProgram(false).b);
    e = ED_Alloc();
    EXPECT_EQ(Printed([&] { ED_ParseEdict("\"light\" \"300\" }", e); }), "'light_lev' is not a field\n");
    ED_ParseEdict("\"angle\" \"12345678901234567890123456789012345\" }", e);
    EXPECT_FLOAT_EQ(e->v.angles[1], 1234567890123456789012345678901.0f);
}

// A value that cannot be converted prints a hint, if there is one, and ends in a host error. Text
// that breaks the structure of braces and pairs is fatal. A null in printed or fatal tells which
// way a case goes.
TEST_F(EdictTest, ParseEdictErrors)
{
    struct Case {
        const char* text;
        const char* printed;  // before the host error
        const char* fatal;    // or this fatal error
    } cases[] = {
        {"\"goal_entity\" \"5000\" }", "", nullptr},
        {"\"goal_entity\" \"-1\" }", "", nullptr},
        {"\"think\" \"nosuch\" }", "Can't find function nosuch\n", nullptr},
        {"\"aim_field\" \"nosuch\" }", "Can't find field nosuch\n", nullptr},
        {"\"health\" }", nullptr, "ED_ParseEntity: closing brace without data"},
        {"\"health\" \"1\"", nullptr, "ED_ParseEntity: EOF without closing brace"},
        {"\"health\"", nullptr, "ED_ParseEntity: EOF without closing brace"},
    };
    Load(EntityProgram().b);
    Edict* e = ED_Alloc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.fatal) {
            EXPECT_EQ(ExpectFatal([&] { ED_ParseEdict(c.text, e); }), c.fatal);
        } else {
            std::string text = ExpectHostError([&] { ED_ParseEdict(c.text, e); }, "ED_ParseEdict: parse error");
            EXPECT_EQ(text, c.printed);
        }
    }
}

TEST_F(EdictTest, LoadFromFileSpawnsAndInhibits)
{
    // The world takes entity 0 and the client slot 1, so the blocks after the first become
    // entities 2 to 7 in order.
    const char* map =
        "{ \"class_name\" \"worldspawn\" }\n"
        "{ \"class_name\" \"info_thing\" \"spawn_flags\" \"2048\" }\n"  // 2: not in deathmatch
        "{ \"class_name\" \"info_thing\" \"spawn_flags\" \"512\" }\n"   // 3: not on skill 1
        "{ \"class_name\" \"info_thing\" \"spawn_flags\" \"256\" }\n"   // 4: not on skill 0
        "{ \"class_name\" \"info_thing\" \"spawn_flags\" \"1024\" }\n"  // 5: not on skill 2 and up
        "{ \"origin\" \"1 2 3\" }\n"                                    // 6: no class name
        "{ \"class_name\" \"nothing_here\" }\n";                        // 7: no function
    // At most one skill bit applies: skill 0 drops entity 4, skill 1 drops 3, skills 2 and 3 drop
    // 5, and -1 drops none. In deathmatch only the 2048 bit counts, so entity 2 goes and the skill
    // bits are ignored.
    struct Case {
        bool deathmatch;
        int skill;
        std::vector<int> spawned;  // entities whose spawn function ran
        int inhibited;
    } cases[] = {
        {false, 1, {2, 4, 5}, 1},
        {false, 0, {2, 3, 5}, 1},
        {false, 2, {2, 3, 4}, 1},
        {false, 3, {2, 3, 4}, 1},
        {false, -1, {2, 3, 4, 5}, 0},
        {true, 1, {3, 4, 5}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deathmatch << " skill " << c.skill);
        Hunk_FreeToLowMark(levelMark);
        Load(EntityProgram().b);
        Cvar_Set("deathmatch", c.deathmatch ? "1" : "0");
        pr_currentSkill = c.skill;
        developer.value = 1;
        // At this time a freed record keeps its number for half a second, so each block gets a new
        // one and the numbers follow the order of the map.
        sv.time = 5.0;  // freed records are not reused at once
        std::string text = Printed([&] { ED_LoadFromFile(map); });
        for (int n = 2; n <= 7; n++) {
            bool ran = std::find(c.spawned.begin(), c.spawned.end(), n) != c.spawned.end();
            // Health 5 comes only from the spawn function. Entities that were inhibited or have no
            // usable class must have been freed instead.
            EXPECT_EQ(EDICT_NUM(n)->v.health == 5, ran) << n;
            EXPECT_EQ(bool(EDICT_NUM(n)->free), !ran) << n;
        }
        EXPECT_FALSE(EDICT_NUM(0)->free);
        EXPECT_EQ(pr_global_struct->time, 5.0f);
        EXPECT_NE(text.find("No classname for:\n\nEDICT 6:\norigin         '  1.0   2.0   3.0'\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("No spawn function for:\n\nEDICT 7:\nclass_name     nothing_here\n"), std::string::npos);
        // Only entities dropped by their spawn flags are counted, not 6 and 7, which fail for
        // other reasons.
        EXPECT_NE(text.find(std::to_string(c.inhibited) + " entities inhibited\n"), std::string::npos);
    }

    // The empty first block goes to the world; after it the loader accepts only another opening
    // brace or the end of the text.
    EXPECT_EQ(ExpectFatal([] { ED_LoadFromFile("{ } x"); }), "ED_LoadFromFile: found x when expecting {");
}

TEST_F(EdictTest, PrintedEntitiesAndValues)
{
    EntityProgram p;
    Load(p.b);
    Edict* e = ED_Alloc();
    e->v.origin[0] = 1;
    e->v.origin[1] = 2;
    e->v.origin[2] = 3;
    e->v.class_name = PR_SetString(ED_NewString("info_thing"));
    e->v.health = 5;
    // Fields that are zero are left out, and names are padded to 15 characters so that the values
    // line up.
    EXPECT_EQ(Printed([&] { ED_Print(e); }),
              "\nEDICT 2:\norigin         '  1.0   2.0   3.0'\nclass_name     info_thing\nhealth           5.0\n");
    ED_Free(e);
    EXPECT_EQ(Printed([&] { ED_Print(e); }), "FREE\n");

    // shown is the form for people, saved the one that is read back by the parser. A bad entity is
    // therefore saved as 0 and an unknown field or function as empty text. The save flag in the
    // type is ignored when the value is formatted.
    struct Case {
        int type;
        VmWord v[3];
        const char* shown;
        const char* saved;
    } cases[] = {
        {ev_void, {}, "void", "void"},
        {ev_float, {{.f = 1.5f}}, "  1.5", "1.500000"},
        {ev_float | DEF_SAVEGLOBAL, {{.f = -2}}, " -2.0", "-2.000000"},
        {ev_vector, {{.f = 1}, {.f = 2}, {.f = 3}}, "'  1.0   2.0   3.0'", "1.000000 2.000000 3.000000"},
        {ev_entity, {{.i = 3 * pr_edictSize}}, "entity 3", "3"},
        {ev_entity, {{.i = 5}}, "bad entity 5", "0"},
        {ev_field, {{.i = 10}}, ".origin", "origin"},
        {ev_field, {{.i = 100}}, ".<field 100>", ""},
        {ev_function, {{.i = p.infoThing}}, "info_thing()", "info_thing"},
        {ev_function, {{.i = 999}}, "bad function 999", ""},
        {ev_pointer, {}, "pointer", "bad type 7"},
        {9, {}, "bad type 9", "bad type 9"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(PR_ValueString(c.type, c.v), c.shown);
        EXPECT_STREQ(PR_SaveValueString(c.type, c.v), c.saved);
    }
    VmWord s{.i = p.b.String("hello")};
    EXPECT_STREQ(PR_ValueString(ev_string, &s), "hello");
}

TEST_F(EdictTest, EntityCommands)
{
    Load(EntityProgram().b);
    // Only entities 0 and 1 exist at this point, so 2 is as wrong as -1 or 5000.
    for (const char* bad : {"edict -1", "edict 5000", "edict 2"})
        EXPECT_EQ(Printed([&] { Cmd_ExecuteString(bad, src_command); }), "Bad edict number\n") << bad;
    // The fields of the client are all zero, so only the heading is printed.
    EXPECT_EQ(Printed([] { Cmd_ExecuteString("edict 1", src_command); }), "\nEDICT 1:\n");

    Edict* a = ED_Alloc();  // 2: a model and solid
    a->v.model = PR_SetString(ED_NewString("m.mdl"));
    a->v.solid = 2;
    Edict* b = ED_Alloc();  // 3: a stepping monster with an empty model text
    b->v.move_type = 4;
    b->v.model = PR_SetString(ED_NewString(""));
    // Freed last, so no later allocation can take the record. It counts among the 5 records but
    // not among the 4 active ones.
    ED_Free(ED_Alloc());    // 4: free
    // b has a string number for its model but an empty text, so only a counts as visible.
    EXPECT_EQ(Printed([] { Cmd_ExecuteString("edictcount", src_command); }),
              "num_edicts:  5\nactive    :  4\nview      :  1\ntouch     :  1\nstep      :  1\n");
    std::string all = Printed([] { Cmd_ExecuteString("edicts", src_command); });
    EXPECT_EQ(all.substr(0, 12), "5 entities\n\n");
    EXPECT_NE(all.find("FREE\n"), std::string::npos);
}

// Collects what a writer puts into a temporary file. The position after writing is the length, and
// the rewind is needed both to read from the start and to switch the stream from writing to
// reading.
std::string Written(const std::function<void(FILE*)>& write)
{
    FILE* f = std::tmpfile();
    write(f);
    std::string out(size_t(std::ftell(f)), 0);
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

TEST_F(EdictTest, SaveBlocksRoundTrip)
{
    EntityProgram p;
    Load(p.b);
    // The global holds an entity offset, but the block must show the entity number 1, as offsets
    // depend on the record size.
    pr_globals[p.target].i = EDICT_TO_PROG(EDICT_NUM(1));
    std::string globals = Written(ED_WriteGlobals);
    EXPECT_EQ(globals, "{\n\"counter\" \"3.000000\"\n\"name\" \"hello\"\n\"target\" \"1\"\n}\n");

    Edict* e = ED_Alloc();
    e->v.origin[2] = -4;
    e->v.class_name = PR_SetString(ED_NewString("info_thing"));
    e->v.think = p.infoThing;
    e->v.goal_entity = EDICT_TO_PROG(EDICT_NUM(1));
    std::string block = Written([&](FILE* f) { ED_Write(f, e); });
    // Fields appear in the order the program defines them, and those that are zero are omitted.
    EXPECT_EQ(block,
              "{\n\"origin\" \"0.000000 0.000000 -4.000000\"\n\"class_name\" \"info_thing\"\n"
              "\"think\" \"info_thing\"\n\"goal_entity\" \"1\"\n}\n");

    Edict* copy = ED_Alloc();
    // Skips the opening brace, which ED_ParseEdict expects to have been read already.
    ED_ParseEdict(block.c_str() + 1, copy);
    EXPECT_EQ(copy->v.origin[2], -4);
    EXPECT_STREQ(PR_GetString(copy->v.class_name), "info_thing");
    EXPECT_EQ(copy->v.think, p.infoThing);
    EXPECT_EQ(copy->v.goal_entity, e->v.goal_entity);

    // Clears both values first, so that the checks below can only pass if the block restored them.
    pr_globals[p.counter].f = 0;
    pr_globals[p.name].i = 0;
    ED_ParseGlobals(globals.c_str() + 1);
    EXPECT_EQ(pr_globals[p.counter].f, 3);
    EXPECT_STREQ(PR_GetString(pr_globals[p.name].i), "hello");

    ED_Free(e);
    // A freed entity is still written, as an empty block, which ED_ParseEdict turns back into a
    // free record.
    EXPECT_EQ(Written([&](FILE* f) { ED_Write(f, e); }), "{\n}\n");

    // An unknown global is reported and skipped, while a known one with a bad value ends in a host
    // error.
    EXPECT_EQ(Printed([] { ED_ParseGlobals("\"nosuch\" \"1\" }"); }), "'nosuch' is not a global\n");
    ExpectHostError([] { ED_ParseGlobals("\"target\" \"9999\" }"); }, "ED_ParseGlobals: parse error");
    EXPECT_EQ(ExpectFatal([] { ED_ParseGlobals("\"counter\" }"); }), "ED_ParseEntity: closing brace without data");
    EXPECT_EQ(ExpectFatal([] { ED_ParseGlobals("\"counter\""); }), "ED_ParseEntity: EOF without closing brace");
}

}  // namespace
