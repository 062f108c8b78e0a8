// Save games on the generated game: the written file, a save/load round trip, and what a
// broken or refused file does to the running game.
#include "tests/server/test_sv_fixture.h"

#include "client/client.h"
#include "host/host.h"
#include "host/host_save.h"
#include "core/sys.h"
#include "server/sv/phys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace svtest;

std::string ReadAll(const std::string& path)
{
    // A path that can't be opened gives an empty string, not an error, so a test that reads a file
    // it expects must notice the missing text itself.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary and is destroyed at the end of the statement, which flushes and closes
// the file before a following load opens it. An existing file of that name is replaced.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> Lines(const std::string& text)
{
    // The newlines are dropped, and a final newline adds no empty last line. Joining the result
    // again with "\n" after each line therefore gives back a text that ended in a newline, which
    // the tests rely on when they swap single lines of a save.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What a stdio writer of the VM puts out, as a string.
template <typename F>
std::string Written(F write)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    write(f);
    // The memory stream sets data and size when it is flushed or closed, so the close has to come
    // before the string is built. The buffer comes from malloc and belongs to the caller, hence
    // the free below.
    fclose(f);
    std::string s(data, size);
    free(data);
    return s;
}

// An entity's text without its absolute box, which linking recomputes.
std::string WithoutAbsBox(const std::string& block)
{
    std::string out;
    // This works line by line, so it takes a single entity block or the text of a whole save file
    // alike.
    for (const std::string& line : Lines(block))
        if (!line.starts_with("\"abs_min\" ") && !line.starts_with("\"abs_max\" "))
            out += line + "\n";
    return out;
}

// The level as the save game sees it.
struct LevelDump {
    std::string globals;
    std::vector<std::string> edicts;
    std::vector<std::string> styles;
    double time;
    std::vector<float> parms;
};

LevelDump Dump()
{
    LevelDump d;
    d.globals = Written(ED_WriteGlobals);
    // Free entities are dumped too, so the index in edicts is the entity number and its size is
    // pr_numEdicts.
    for (int i = 0; i < pr_numEdicts; i++)
        d.edicts.push_back(Written([i](FILE* f) { ED_Write(f, EDICT_NUM(i)); }));
    // A style that was never set is dumped as "m", the same text the save file holds for it. A
    // dump taken before a save, with a null style, then equals one taken after the load.
    for (const char* s : sv.lightstyles)
        d.styles.push_back(s ? s : "m");
    d.time = sv.time;
    d.parms.assign(svs.clients[0].spawn_parms, svs.clients[0].spawn_parms + NUM_SPAWN_PARMS);
    return d;
}

std::string Format(const char* fmt, double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// A single-player game of "start" with its player in the game, and save and load as the
// console runs them. Saves go to a folder of the test's own.
struct SaveGame : ServerTest<1> {
    // Both are set once in SetUpTestSuite and shared by the tests of the suite, so files written
    // by one test are still there for the next.
    static inline std::string root, dir;
    ClientSlot* player = nullptr;

    static void SetUpTestSuite()
    {
        StartServer(1);
        Cmd_AddCommand("save", Host_Savegame_f);
        Cmd_AddCommand("load", Host_Loadgame_f);
        levelMark = Hunk_GetLowMark();  // the commands live on the hunk, below every level
        cl_hooks.shutdownServer = Host_ShutdownServer;
        isDedicated = true;  // no client of our own to connect after a load
        // mkdtemp writes the chosen name back into its argument, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/ks-save-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        dir = root + "/game";  // a name climbing out still lands in the test's folder
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        COM_CopyBounded(com_gamedir, dir.c_str(), sizeof com_gamedir);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(root); }

    void SetUp() override
    {
        ServerTest<1>::SetUp();
        // The client state is global and tests change its level name, stats and intermission, so
        // it is cleared before each level. Loops over cases also call SetUp by hand to get this
        // same start.
        cl = ClientState{};
        cls.demonum = 0;
        Spawn("start");
        TestPeer* peer = Join();
        player = SlotOf(peer);
        ASSERT_NE(player, nullptr);
        PutInGame(player);
        // The values run upward from -4 in steps of 1.5 (-4, -2.5, -1, ...). They all differ, so a
        // swapped or skipped parameter shows, and as multiples of a half they pass through "%f"
        // text without loss.
        for (int i = 0; i < NUM_SPAWN_PARMS; i++)
            player->spawn_parms[i] = float(i) * 1.5f - 4;
    }

    static std::string Run(const std::string& line, CommandSource source = src_command)
    {
        // The capture has to exist before the command runs, and its text is taken while it is
        // still alive.
        PrintCapture capture;
        Cmd_ExecuteString(line.c_str(), source);
        return capture.Text();
    }

    static std::string Path(const std::string& name) { return dir + "/" + name; }

    // A save of the current game, as text.
    std::string SavedText(const char* name = "base")
    {
        std::string out = Run(std::string("save ") + name);
        // This is EXPECT and not ASSERT because a fatal assertion can't be used in a function that
        // returns a value. After a failed save the caller goes on with whatever ReadAll finds.
        EXPECT_NE(out.find("done.\n"), std::string::npos) << out;
        return ReadAll(Path(std::string(name) + ".sav"));
    }
};

// The comment has fixed columns: 22 characters of title, then "kills:", two numbers at least three
// wide around a slash, and padding up to 39. Blanks, newlines and tabs come out as underscores. In
// the last case the wide numbers run past the end: 22 + 6 + 6 + 1 leaves four characters, so
// -98765 is cut to "-987".
TEST(SaveComment, TitleKillsAndBlanks)
{
    struct Case {
        const char* title;
        int killed, total;
        const char* comment;
    } cases[] = {
        {"The Gate", 3, 45, "The_Gate______________kills:__3/_45____"},
        {"A title of thirty characters..", 0, 7, "A_title_of_thirty_charkills:__0/__7____"},
        {"", 100, 200, "______________________kills:100/200____"},
        {"Line one\nline\ttwo", 1, 1, "Line_one_line_two_____kills:__1/__1____"},
        {"\x10Gate\x11", 0, 0, "\x10Gate\x11________________kills:__0/__0____"},  // the font's brackets stay
        {"Big", 123456, -98765, "Big___________________kills:123456/-9876"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        cl = ClientState{};
        COM_CopyBounded(cl.levelname, c.title, sizeof cl.levelname);
        cl.stats[STAT_MONSTERS] = c.killed;
        cl.stats[STAT_TOTALMONSTERS] = c.total;
        char text[SAVEGAME_COMMENT_LENGTH + 1];
        // Filling the buffer with a visible character makes a byte that was left unwritten show
        // up, the closing zero included. With a zeroed buffer a missing terminator would pass.
        memset(text, 'x', sizeof text);
        Host_BuildSaveComment(text);
        EXPECT_EQ(std::string(text), std::string(c.comment).substr(0, SAVEGAME_COMMENT_LENGTH));
        EXPECT_EQ(strlen(text), size_t(SAVEGAME_COMMENT_LENGTH));
    }
    cl = ClientState{};
}

TEST_F(SaveGame, FileLaysOutEveryItemInOrder)
{
    COM_CopyBounded(cl.levelname, "The Gate", sizeof cl.levelname);
    cl.stats[STAT_MONSTERS] = 3;
    cl.stats[STAT_TOTALMONSTERS] = 45;
    sv.lightstyles[5] = nullptr;
    sv.lightstyles[6] = "abcz";
    sv.time = 12.25;
    // Freeing the last entity also fixes how the file ends, which the ends_with check below uses.
    ED_Free(EDICT_NUM(pr_numEdicts - 1));  // a free entity writes only its braces

    // The extension given is replaced by .sav, so s1.txt must not appear on disk.
    std::string out = Run("save s1.txt");
    EXPECT_EQ(out, "Saving game to " + Path("s1.sav") + "...\ndone.\n");
    EXPECT_FALSE(Exists(Path("s1.txt")));
    std::string text = ReadAll(Path("s1.sav"));
    std::vector<std::string> lines = Lines(text);
    ASSERT_GT(lines.size(), 85u);

    EXPECT_EQ(lines[0], "5");
    EXPECT_EQ(lines[1], "The_Gate______________kills:__3/_45____");
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        EXPECT_EQ(lines[2 + size_t(i)], Format("%f", double(player->spawn_parms[i]))) << i;
    EXPECT_EQ(lines[2], "-4.000000");
    EXPECT_EQ(lines[18], std::to_string(pr_currentSkill));
    EXPECT_EQ(lines[19], "start");
    EXPECT_EQ(lines[20], "12.250000");
    for (int i = 0; i < SV_MAX_LIGHTSTYLES; i++)
        EXPECT_EQ(lines[21 + size_t(i)], sv.lightstyles[i] ? sv.lightstyles[i] : "m") << i;
    EXPECT_EQ(lines[26], "m");
    EXPECT_EQ(lines[27], "abcz");

    // After the 85 lines: the globals block, then exactly one block per entity.
    size_t header = 0;
    // Each step moves just past the next newline, so after 85 steps header is the offset where the
    // globals block opens.
    for (int i = 0; i < 85; i++)
        header = text.find('\n', header) + 1;
    std::string blocks = Written(ED_WriteGlobals);
    for (int i = 0; i < pr_numEdicts; i++)
        blocks += Written([i](FILE* f) { ED_Write(f, EDICT_NUM(i)); });
    EXPECT_EQ(text.substr(header), blocks);
    EXPECT_EQ(text.substr(header, 2), "{\n");
    EXPECT_TRUE(text.ends_with("{\n}\n"));
    EXPECT_NE(blocks.find("\"class_name\" \"player\""), std::string::npos);
}

TEST_F(SaveGame, LoadRestoresWhatWasSaved)
{
    Edict* pl = player->edict;
    pl->v.net_name = PR_SetString("{ks}Bob");   // a brace inside a value stays in its block
    sv.lightstyles[3] = nullptr;                // saved as "m"
    // sv.lightstyles holds only the pointer, so the string is static to outlive this assignment.
    // 63 characters is the longest style a load takes; the test of broken files shows 64 being
    // refused.
    static const std::string longStyle(63, 'z');
    sv.lightstyles[7] = longStyle.c_str();
    // The freed entity lies before the last one, so the save has a gap. The load has to keep it,
    // or the entity after it would get another number.
    ED_Free(EDICT_NUM(pr_numEdicts - 2));
    pr_global_struct->killed_monsters = 2;
    sv.time = 37.5;
    // The file records pr_currentSkill. The cvar is set to match here and to 0 before the load, so
    // that finding 2 again proves that the load set it.
    Cvar_Set("skill", "2");
    pr_currentSkill = 2;

    std::string out = Run("save s1.txt");
    ASSERT_NE(out.find("done.\n"), std::string::npos) << out;
    // The dump is taken before the game moves on and is what the loaded level is compared with.
    LevelDump saved = Dump();
    std::string file = ReadAll(Path("s1.sav"));
    // Entities the game never linked (points without a box) are linked by the load, which
    // gives them an absolute box; nothing else may change.
    std::vector<bool> unlinked;
    // An entity in use whose area.prev is null is in none of the world's lists. This has to be
    // noted now, since after the load the difference is gone.
    for (int i = 0; i < pr_numEdicts; i++)
        unlinked.push_back(!EDICT_NUM(i)->free && !EDICT_NUM(i)->area.prev);

    // The game goes on: things move, come and go.
    pl->v.origin[0] += 64;
    SV_LinkEdict(pl, false);
    pr_global_struct->killed_monsters = 9;
    // The new entity takes a slot that the save holds as free or doesn't have at all. The load has
    // to undo it for the entity texts and the count to match.
    ED_Alloc()->v.health = 5;
    sv.lightstyles[0] = "a";
    sv.time = 99;
    Cvar_Set("skill", "0");

    out = Run("load s1");
    EXPECT_NE(out.find("Loading game from " + Path("s1.sav") + "...\n"), std::string::npos) << out;
    // This is fatal because the checks that follow read the loaded level.
    ASSERT_TRUE(sv.active) << out;
    EXPECT_TRUE(sv.paused);
    EXPECT_TRUE(sv.loadgame);
    EXPECT_EQ(cls.demonum, -1);
    EXPECT_EQ(pr_currentSkill, 2);
    EXPECT_EQ(Cvar_VariableValue("skill"), 2);
    EXPECT_STREQ(sv.name, "start");
    ASSERT_EQ(pr_numEdicts, int(saved.edicts.size()));
    LevelDump loaded = Dump();
    for (size_t i = 0; i < unlinked.size(); i++) {
        // Only entities noted as unlinked lose their box from the comparison. For the others the
        // box has to come back exactly, which also shows that moving and relinking the player was
        // undone.
        if (unlinked[i]) {
            saved.edicts[i] = WithoutAbsBox(saved.edicts[i]);
            loaded.edicts[i] = WithoutAbsBox(loaded.edicts[i]);
        }
    }
    EXPECT_EQ(loaded.edicts, saved.edicts);
    EXPECT_EQ(loaded.globals, saved.globals);
    EXPECT_EQ(loaded.styles, saved.styles);
    EXPECT_EQ(loaded.parms, saved.parms);
    EXPECT_EQ(sv.time, 37.5);
    // The style was null when saved. The file can't tell that from "m", so it comes back as a real
    // string.
    ASSERT_NE(sv.lightstyles[3], nullptr);
    EXPECT_STREQ(sv.lightstyles[3], "m");
    EXPECT_STREQ(PR_GetString(EDICT_NUM(1)->v.net_name), "{ks}Bob");

    // In-use solid entities are in the world's lists again, free ones are not.
    for (int i = 1; i < pr_numEdicts; i++) {
        Edict* e = EDICT_NUM(i);
        if (e->free) {
            EXPECT_EQ(e->area.prev, nullptr) << i;
        } else if (e->v.solid != SOLID_NOT) {
            EXPECT_NE(e->area.prev, nullptr) << i;
        }
    }

    // Once loaded, a game saves back to the file it was loaded from.
    std::string again = SavedText("again");
    // The first round is compared without boxes because the load linked more entities than the old
    // game had. By the second round those boxes are already in the file, so the two texts must be
    // equal in full.
    EXPECT_EQ(WithoutAbsBox(again), WithoutAbsBox(file));
    Run("load again");
    EXPECT_EQ(SavedText("third"), again);

    // The player who comes back keeps the saved spawn parameters.
    ClientSlot* back = SlotOf(Join());
    ASSERT_NE(back, nullptr);
    // Joining must not put fresh spawn parameters in place of the ones that came from the file.
    EXPECT_EQ(std::vector<float>(back->spawn_parms, back->spawn_parms + NUM_SPAWN_PARMS), saved.parms);
}

TEST_F(SaveGame, MapEntitiesPastTheSavedOnesLeaveTheWorld)
{
    std::string file = SavedText();
    int saved = pr_numEdicts;
    // Drop the last few entity blocks: the fresh map spawns more than the file holds.
    size_t cut = file.size();
    // Each search starts one character before the last hit, so it finds the opening brace of the
    // block before. After six rounds cut is where the sixth block from the end begins, and keeping
    // the text before it drops exactly six entities.
    for (int i = 0; i < 6; i++)
        cut = file.rfind("{\n", cut - 1);
    WriteAll(Path("short.sav"), file.substr(0, cut));
    int inUse = 0;  // the same map spawns the same entities again
    for (int i = saved - 6; i < saved; i++)
        inUse += !EDICT_NUM(i)->free;
    // If the dropped entities had all been free already, the checks below would pass without the
    // load doing anything, so at least one must be in use.
    ASSERT_GT(inUse, 0);

    std::string out = Run("load short");
    ASSERT_TRUE(sv.active) << out;
    EXPECT_EQ(pr_numEdicts, saved - 6);
    // The slots between the file's count and the map's own count were filled when the map spawned.
    // They have to be freed and unlinked, or things outside pr_numEdicts would still be found in
    // the world.
    for (int i = pr_numEdicts; i < saved; i++) {
        EXPECT_TRUE(EDICT_NUM(i)->free) << i;
        EXPECT_EQ(EDICT_NUM(i)->area.prev, nullptr) << i;
    }
}

TEST_F(SaveGame, SkillIsReadAsAFloat)
{
    std::vector<std::string> lines = Lines(SavedText());
    // The cases tell the conversion from plain truncation and from rounding: 0.9 gives 1 and 1.95
    // gives 2, yet 2.85 gives 2 and not 3. Values out of range are held to 0 and 3.
    struct Case {
        const char* text;
        int skill;
    } cases[] = {{"1.95", 2}, {"0.9", 1}, {"2.85", 2}, {"0", 0}, {"-5", 0}, {"1e9", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        lines[18] = c.text;
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        WriteAll(Path("skill.sav"), text);
        std::string out = Run("load skill");
        ASSERT_TRUE(sv.active) << out;
        EXPECT_EQ(pr_currentSkill, c.skill);
        EXPECT_EQ(Cvar_VariableValue("skill"), c.skill);
    }
}

TEST_F(SaveGame, SaveRefusalsWriteNothing)
{
    // Some cases break two rules at once to pin the order of the checks: intermission is reported
    // before multiplayer, and a bad name before a dead player.
    struct Case {
        const char* what;
        std::function<void(SaveGame*)> set;
        const char* line;
        const char* message;
    } cases[] = {
        {"no server", [](SaveGame*) { sv.active = false; }, "save r", "Not playing a local game.\n"},
        {"intermission first", [](SaveGame*) { cl.intermission = 1; svs.maxclients = 2; }, "save r",
         "Can't save in intermission.\n"},
        {"multiplayer", [](SaveGame*) { svs.maxclients = 2; }, "save r", "Can't save multiplayer games.\n"},
        {"no name", [](SaveGame*) {}, "save", "save <savename> : save a game\n"},
        {"two names", [](SaveGame*) {}, "save r s", "save <savename> : save a game\n"},
        {"climbs out", [](SaveGame*) {}, "save ../r", "Relative pathnames are not allowed.\n"},
        {"climbs out deeper", [](SaveGame*) {}, "save sub/../../r", "Relative pathnames are not allowed.\n"},
        {"dead player", [](SaveGame* t) { t->player->edict->v.health = 0; }, "save r",
         "Can't savegame with a dead player\n"},
        {"name check before the dead player", [](SaveGame* t) { t->player->edict->v.health = -3; },
         "save ..", "Relative pathnames are not allowed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case may stop the server, raise the client count or kill the player, so each one
        // starts from a fresh level. That replaces player as well, which is why the setters get
        // the test and read the slot when they are called.
        SetUp();
        c.set(this);
        EXPECT_EQ(Run(c.line), c.message);
        EXPECT_FALSE(Exists(Path("r.sav")));
        // The game directory is root + "/game", so a name such as ../r would land here if it were
        // let through.
        EXPECT_FALSE(Exists(root + "/r.sav"));
        TearDown();
    }
}

TEST_F(SaveGame, SaveOnlyFromTheLocalConsoleAndOnlyInsideTheGameDirectory)
{
    EXPECT_EQ(Run("save fromclient", src_client), "");
    EXPECT_FALSE(Exists(Path("fromclient.sav")));

    // An absolute name is joined below the game directory like any other.
    mkdir(Path("tmp").c_str(), 0755);
    std::string out = Run("save /tmp/ks-abs");
    EXPECT_EQ(out, "Saving game to " + dir + "//tmp/ks-abs.sav...\ndone.\n");
    EXPECT_TRUE(Exists(Path("tmp/ks-abs.sav")));

    out = Run("save nosuchdir/x");
    EXPECT_EQ(out, "Saving game to " + Path("nosuchdir/x.sav") + "...\nERROR: couldn't open save file for writing.\n");
}

// A file that is refused before anything happens leaves the game as it was.
TEST_F(SaveGame, BrokenOrRefusedFilesLeaveTheGameRunning)
{
    std::string good = SavedText();
    std::vector<std::string> lines = Lines(good);
    // Keeping the first n lines ends the file just before item n: 18 lines hold version, comment
    // and the 16 parameters, so the skill is the first thing missing.
    auto firstLines = [&lines](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += lines[i] + "\n";
        return s;
    };
    auto replaced = [&lines](size_t at, const std::string& with) {
        std::string s;
        for (size_t i = 0; i < lines.size(); i++)
            s += (i == at ? with : lines[i]) + "\n";
        return s;
    };
    // The lengths sit one past what is taken: a comment is 39 characters, a map name or light
    // style at most 63. The huge token shows that a name far longer than that is refused in the
    // same way.
    struct Case {
        const char* what;
        std::string text;  // written as bad.sav
        std::string message;
    } cases[] = {
        {"version 4", replaced(0, "4"), "Savegame is version 4, not 5\n"},
        {"version 6 with a comment", replaced(0, "6 x"), "Savegame is version 6, not 5\n"},
        {"no version", "", "Savegame is damaged: bad version\n"},
        {"version not a number", replaced(0, "five"), "Savegame is damaged: bad version\n"},
        {"only the version", firstLines(1), "Savegame is damaged: bad comment\n"},
        {"half the spawn parameters", firstLines(10), "Savegame is damaged: bad spawn parameters\n"},
        {"spawn parameter not a number", replaced(5, "1.0x"), "Savegame is damaged: bad spawn parameters\n"},
        {"no skill", firstLines(18), "Savegame is damaged: bad skill\n"},
        {"no map", firstLines(19), "Savegame is damaged: bad map name\n"},
        {"no time", firstLines(20), "Savegame is damaged: bad time\n"},
        {"half the light styles", firstLines(50), "Savegame is damaged: bad light styles\n"},
        {"comment of 40", replaced(1, std::string(40, 'c')), "Savegame is damaged: bad comment\n"},
        {"map name of 64", replaced(19, std::string(64, 'm')), "Savegame is damaged: bad map name\n"},
        {"light style of 64", replaced(30, std::string(64, 'a')), "Savegame is damaged: bad light styles\n"},
        {"huge token", replaced(19, std::string(100000, 'm')), "Savegame is damaged: bad map name\n"},
    };
    cls.demonum = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(Path("bad.sav"), c.text);
        // A marker time that a freshly spawned or loaded level would not have, so finding it again
        // shows that the level was not replaced.
        sv.time = 42;
        int count = pr_numEdicts;
        std::string out = Run("load bad");
        EXPECT_EQ(out, "Loading game from " + Path("bad.sav") + "...\n" + c.message);
        EXPECT_TRUE(sv.active);
        EXPECT_FALSE(sv.paused);
        EXPECT_EQ(sv.time, 42);
        EXPECT_EQ(pr_numEdicts, count);
        EXPECT_TRUE(player->active);
    }
    // The demo number is the one thing checked here that does change, although the loads were
    // refused.
    EXPECT_EQ(cls.demonum, -1);
}

TEST_F(SaveGame, LoadRefusalsBeforeTheFile)
{
    // This writes two good files: base.sav in the game directory, through SavedText, and a copy
    // one level above it. The refusals of "load base" from a client and of "load ../up" thus can't
    // be explained by a missing or damaged file.
    WriteAll(root + "/up.sav", SavedText());
    struct Case {
        std::string line;
        CommandSource source;
        std::string output;
    } cases[] = {
        {"load", src_command, "load <savename> : load a game\n"},
        {"load a b", src_command, "load <savename> : load a game\n"},
        {"load ../up", src_command, "Relative pathnames are not allowed.\n"},
        {"load base", src_client, ""},
        {"load nosuch", src_command,
         "Loading game from " + Path("nosuch.sav") + "...\nERROR: couldn't open save file for reading.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        sv.time = 42;
        EXPECT_EQ(Run(c.line, c.source), c.output);
        EXPECT_TRUE(sv.active);
        EXPECT_EQ(sv.time, 42);
    }
}

TEST_F(SaveGame, MissingMapEndsTheGame)
{
    std::vector<std::string> lines = Lines(SavedText());
    // The name is well formed, so the file passes the header checks and the load fails only when
    // it tries to start the map. By then the running game has been given up, unlike with a damaged
    // header.
    lines[19] = "nosuchmap";
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    WriteAll(Path("nomap.sav"), text);
    std::string out = Run("load nomap");
    EXPECT_NE(out.find("Couldn't load map\n"), std::string::npos) << out;
    EXPECT_FALSE(sv.active);
}

// The file around the blocks of a save of the current game, to build damaged ones from.
struct SaveParts {
    std::string header, globals, entities;  // entities: every entity block, each "{...}\n"
    std::string WithEntities(const std::string& e) const { return header + globals + e; }
    std::string Whole() const { return WithEntities(entities); }
    // The entity blocks with the given key and value added to the last of them.
    std::string WithKey(const std::string& key, const std::string& value) const
    {
        // The last closing brace in the entity text ends the last block. The text is cut there,
        // the new key goes in, and the brace is written again, so this needs entities to end with
        // a whole block.
        size_t last = entities.rfind('}');
        return WithEntities(entities.substr(0, last) + "\"" + key + "\" \"" + value + "\"\n}\n");
    }
};

TEST_F(SaveGame, DamagedBlocksAreRefusedAndTheGameGoesOn)
{
    std::string good = SavedText();
    size_t blocks = good.find("{\n");
    SaveParts parts;
    parts.header = good.substr(0, blocks);
    // The globals block runs from the first "{\n" to the next "}\n". The 2 takes in the brace and
    // its newline: with blocks at 100 and the closing brace at 400, the length is 402 - 100 = 302.
    parts.globals = good.substr(blocks, good.find("}\n", blocks) + 2 - blocks);
    parts.entities = good.substr(blocks + parts.globals.size());
    int count = pr_numEdicts;
    auto freeBlocks = [](int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += "{\n}\n";
        return s;
    };
    // Entities count from 0, so the last one of the good save is count - 1, and a block added
    // after it is reported as entity count.
    std::string lastEntity = "entity " + std::to_string(count - 1);
    // Where a case replaces the entities the bad block is entity 0; where it appends to the whole
    // save it is entity count. A reference may name 0 to count - 1, so count and -1 are the
    // nearest values outside. The filler of free blocks brings the total to MAX_EDICTS + 1, one
    // more than allowed.
    struct Case {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"globals without a brace", parts.header + "junk " + parts.globals + parts.entities,
         "the globals does not begin with a brace"},
        {"entity without a brace", parts.Whole() + "oops\n", "entity " + std::to_string(count) + " does not begin with a brace"},
        {"block past the buffer", parts.WithEntities("{\n" + std::string(40000, 'a') + "\n}\n"),
         "entity 0 is longer than 32767 characters"},
        {"unclosed block", parts.Whole() + "{\n\"classname\" \"x\"\n", "entity " + std::to_string(count) + " has no closing brace"},
        {"key without a value", parts.Whole() + "{\n\"classname\" }\n", "entity " + std::to_string(count) + " has a key without a value"},
        {"no blocks", parts.header, "no globals"},
        {"only the world, no player", parts.WithEntities("{\n\"classname\" \"worldspawn\"\n}\n"),
         "1 entities, too few for the world and 1 player(s)"},
        {"one entity too many", parts.Whole() + freeBlocks(MAX_EDICTS - count + 1), "more than 2048 entities"},
        {"entity past the count", parts.WithKey("ground_entity", std::to_string(count)),
         lastEntity + ": ground_entity names entity " + std::to_string(count) + " of " + std::to_string(count)},
        {"negative entity", parts.WithKey("ground_entity", "-1"),
         lastEntity + ": ground_entity names entity -1 of " + std::to_string(count)},
        {"unknown function", parts.WithKey("think", "no_such_function"), lastEntity + ": think names no function no_such_function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(Path("broken.sav"), c.text);
        sv.time = 42;
        std::string out;
        // Fatal hands back the text of a fatal error, or a fixed text when there was none. A
        // damaged file has to be refused with a console message and must not reach a fatal error.
        std::string fatal = Fatal([&] { out = Run("load broken"); });
        EXPECT_EQ(fatal, "<no fatal error>");
        EXPECT_EQ(out, "Loading game from " + Path("broken.sav") + "...\nSavegame is damaged: " + c.reason + "\n");
        EXPECT_TRUE(sv.active);
        EXPECT_FALSE(sv.paused);
        EXPECT_EQ(sv.time, 42);
        EXPECT_EQ(pr_numEdicts, count);
        EXPECT_TRUE(player->active);
    }

    // Every entity the limit allows loads.
    WriteAll(Path("full.sav"), parts.Whole() + freeBlocks(MAX_EDICTS - count));
    EXPECT_EQ(Fatal([] { Run("load full"); }), "<no fatal error>");
    EXPECT_EQ(pr_numEdicts, MAX_EDICTS);
}

// Without a running game the names are checked once the map has brought the program in;
// a damaged file then ends that server again.
TEST_F(SaveGame, DamagedNamesWithoutARunningGameEndTheNewServer)
{
    std::string good = SavedText();
    // The last closing brace of the file belongs to the last entity, so the bad key is added
    // inside that block and the file stays well formed.
    size_t last = good.rfind('}');
    WriteAll(Path("names.sav"), good.substr(0, last) + "\"think\" \"no_such_function\"\n}\n");
    // With the server down there is no running game to keep, so this load takes the other path: it
    // starts the map first and finds the unknown function afterwards.
    Host_ShutdownServer(false);
    ASSERT_FALSE(sv.active);
    std::string out = Run("load names");
    EXPECT_NE(out.find("Savegame is damaged: entity "), std::string::npos) << out;
    EXPECT_NE(out.find(": think names no function no_such_function\n"), std::string::npos) << out;
    EXPECT_FALSE(sv.active);
    Spawn("start");
}

}  // namespace
