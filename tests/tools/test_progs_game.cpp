// The game written in the game-logic language: it compiles, its entities match the
// maps' classes and keys, it precaches what the asset list makes, and it plays.
#include "tests/tools/test_progs_vm.h"
#include "tools/progs/compiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

using namespace ksprogs;

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Drops empty lines and those with # in the first column. Carriage returns are kept, since
// ReadText opens files in binary mode, so the lists need plain newline endings.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

// The static is filled on the first call, and a failed compile is kept as well, so tests check ok
// before they use the program. Sources are compiled in the order that sources.txt lists them. A
// file that cannot be opened reads as empty text.
const CompileResult& Game()
{
    static CompileResult result = [] {
        std::string dir = KS_PROGS_GAME_DIR;
        std::vector<SourceFile> sources;
        for (const std::string& name : Lines(ReadText(dir + "/sources.txt")))
            sources.push_back({name, ReadText(dir + "/" + name)});
        return Compile(sources);
    }();
    return result;
}

// Returns null if the name is absent. The pointer leads into defs and lasts only as long as that
// vector is left unchanged.
const Def* FindDef(const Program& p, const std::vector<Def>& defs, const std::string& name)
{
    for (const Def& d : defs)
        if (d.name && name == p.String(d.name))
            return &d;
    return nullptr;
}

// The engine side of a small world: entities by number, builtins that act on them.
struct World {
    // Room for 16 entities, numbers 0 to 15. Many builtins capture this, so a World must stay
    // where it was built: a copy's builtins would still act on the first object.
    explicit World(const Program& p) : vm(p, 16)
    {
        auto nothing = [](TestVm&) {};
        // Number 35 is in this list as well, but its recorder below replaces the empty one, so
        // this loop has to come first.
        for (int n : {8, 25, 35, 48, 52, 53, 54, 55, 56, 57, 58, 59, 21, 23, 24, 73, 74, 29, 30})
            vm.builtins[n] = nothing;
        vm.builtins[19] = [this](TestVm& v) { sounds.insert(v.Str(v.Parm(0))); v.g[1] = v.Parm(0); };
        vm.builtins[20] = [this](TestVm& v) { models.insert(v.Str(v.Parm(0))); v.g[1] = v.Parm(0); };
        vm.builtins[35] = [this](TestVm& v) { styles[int(v.ParmF(0))] = v.Str(v.Parm(1)); };
        // A fixed value in place of a random one makes the game take the same course on each run.
        vm.builtins[7] = [](TestVm& v) { v.ReturnF(0.25f); };
        vm.builtins[2] = [this](TestVm& v) { SetVec(v.Parm(0), "origin", {v.F(7), v.F(8), v.F(9)}); };
        vm.builtins[3] = [this](TestVm& v) {
            std::string name = v.Str(v.Parm(1));
            // In a lambda, ASSERT leaves just the lambda: the model stays unset, the failure is
            // recorded and the test carries on. Names starting with * are parts of the map and
            // need no precache.
            ASSERT_TRUE(name[0] == '*' || models.count(name)) << "set_model before precache: " << name;
            v.FieldRef(v.Parm(0), v.FieldWord("model")) = v.Parm(1);
            if (name[0] == '*') {   // brush models: a 64 x 8 x 96 slab
                SetVec(v.Parm(0), "mins", {0, 0, 0});
                SetVec(v.Parm(0), "maxs", {64, 8, 96});
                SetVec(v.Parm(0), "size", {64, 8, 96});
            }
        };
        vm.builtins[4] = [this](TestVm& v) {
            SetVec(v.Parm(0), "mins", {v.F(7), v.F(8), v.F(9)});
            SetVec(v.Parm(0), "maxs", {v.F(10), v.F(11), v.F(12)});
        };
        vm.builtins[1] = [](TestVm& v) {   // yaw only is enough here
            // The angles arrive in words 4 to 6, with yaw in the middle. Yaw 90 gives about (0, 1,
            // 0) in forward_vector; the other direction vectors are left as they were.
            float yaw = v.F(5) * 3.14159265f / 180;
            v.SetF(59, std::cos(yaw));
            v.SetF(60, std::sin(yaw));
            v.SetF(61, 0);
        };
        vm.builtins[44] = [](TestVm& v) { for (int k = 0; k < 3; k++) v.g[size_t(1 + k)] = v.g[size_t(59 + k)]; };
        vm.builtins[9] = [](TestVm& v) {
            float x = v.F(4), y = v.F(5), z = v.F(6), l = std::sqrt(x * x + y * y + z * z);
            // A zero vector has length 0 and stays zero instead of being divided into NaN. (3, 0,
            // 4) has length 5 and becomes (0.6, 0, 0.8).
            v.SetF(1, l ? x / l : 0);
            v.SetF(2, l ? y / l : 0);
            v.SetF(3, l ? z / l : 0);
        };
        vm.builtins[51] = [](TestVm& v) { v.SetF(1, 0); v.SetF(2, 0); v.SetF(3, 0); };
        vm.builtins[43] = [](TestVm& v) { v.ReturnF(std::fabs(v.ParmF(0))); };
        vm.builtins[12] = [](TestVm& v) { v.ReturnF(std::sqrt(v.F(4) * v.F(4) + v.F(5) * v.F(5) + v.F(6) * v.F(6))); };
        vm.builtins[41] = [](TestVm& v) { v.ReturnF(-1); };
        // Numbers are handed out upwards from 8 and not reused, which keeps them clear of the
        // entities that tests place by hand. Number 15 is the last that fits.
        vm.builtins[14] = [this](TestVm& v) { v.g[1] = v.Ent(next_free++); };
        // Removal is just noted, so a test can still read the fields of an entity that is gone.
        vm.builtins[15] = [this](TestVm& v) { removed.insert(v.Num(v.Parm(0))); };
        vm.builtins[45] = [](TestVm& v) { v.ReturnF(0); };
        vm.builtins[18] = [](TestVm& v) {   // find(start, field, text)
            int word = int(v.Parm(1));
            std::string want = v.Str(v.Parm(2));
            // The search begins after the start entity, so passing the last hit back in moves on
            // to the next one. When nothing is left the result is 0, the world.
            for (int n = v.Num(v.Parm(0)) + 1; n < int(v.edicts.size()); n++)
                if (want == v.Str(v.edicts[size_t(n)][size_t(word)])) {
                    v.g[1] = v.Ent(n);
                    return;
                }
            v.g[1] = 0;
        };
    }

    // Takes an entity reference as made by vm.Ent, while Get, GetS and SetS take the plain number.
    // The three components lie in consecutive words.
    void SetVec(uint32_t ent, const char* field, std::array<float, 3> x)
    {
        int w = vm.FieldWord(field);
        for (int k = 0; k < 3; k++)
            vm.FieldRef(ent, w + k) = TestVm::Bits(x[size_t(k)]);
    }
    float Get(int num, const char* field, int k = 0) { return TestVm::AsF(vm.edicts[size_t(num)][size_t(vm.FieldWord(field) + k)]); }
    std::string GetS(int num, const char* field) { return vm.Str(vm.edicts[size_t(num)][size_t(vm.FieldWord(field))]); }
    void SetS(int num, const char* field, const std::string& s) { vm.edicts[size_t(num)][size_t(vm.FieldWord(field))] = vm.NewString(s); }
    void edicts_health(int num, float h) { vm.edicts[size_t(num)][size_t(vm.FieldWord("health"))] = TestVm::Bits(h); }
    // Runs the entity's think as the engine would once next_think has come.
    void Run_think(int num)
    {
        uint32_t fn = vm.edicts[size_t(num)][size_t(vm.FieldWord("think"))];
        ASSERT_NE(fn, 0u);
        // Cleared before the call, because the think function may schedule its next run and
        // clearing afterwards would wipe that out.
        vm.edicts[size_t(num)][size_t(vm.FieldWord("next_think"))] = 0;
        vm.g[28] = vm.Ent(num);
        vm.g[29] = 0;
        vm.Call(int(fn));
    }
    void Run(const char* fn, int self, int other = 0)
    {
        vm.g[28] = vm.Ent(self);
        vm.g[29] = vm.Ent(other);
        vm.Call(fn);
    }

    TestVm vm;
    std::set<std::string> models, sounds;
    std::map<int, std::string> styles;
    std::set<int> removed;
    int next_free = 8;
};

}  // namespace

TEST(ProgsGame, CompilesCleanly)
{
    const CompileResult& r = Game();
    ASSERT_TRUE(r.ok) << r.errors[0];
    for (const std::string& w : r.warnings)
        ADD_FAILURE() << w;
    const Program& p = r.program;
    // Words 83 to 91 are the nine function slots, from start_frame_function to
    // set_change_parms_function.
    for (int slot = 83; slot <= 91; slot++)
        EXPECT_NE(p.globals[size_t(slot)], 0u) << "function slot " << slot;
    std::vector<uint8_t> bytes = WriteProgram(p);
    Program back;
    std::string err;
    ASSERT_TRUE(ReadProgram(bytes, back, err)) << err;
    EXPECT_EQ(back, p);
}

TEST(ProgsGame, EveryStatementStaysInsideItsTables)
{
    const Program& p = Game().program;
    ASSERT_TRUE(Game().ok);
    for (size_t f = 1; f < p.functions.size(); f++) {
        const Function& fn = p.functions[f];
        if (fn.first_statement < 0)
            continue;
        EXPECT_LE(size_t(fn.parm_start + fn.locals), p.globals.size());
        size_t end = size_t(fn.first_statement);
        // Relies on each function's code ending in OP_DONE; the first one found marks the last
        // statement that a jump may reach.
        while (p.statements[end].op != OP_DONE)
            end++;
        for (size_t i = size_t(fn.first_statement); i <= end; i++) {
            const Statement& s = p.statements[i];
            std::string at = std::string(p.String(fn.name)) + ": " + DisassembleStatement(p, int(i));
            if (s.op == OP_IF || s.op == OP_IFNOT || s.op == OP_GOTO) {
                // Jumps are relative to their own statement, and OP_GOTO keeps the distance in a,
                // the others in b. A goto at 40 with -5 lands on 35. Distances may be negative, so
                // they skip the operand checks below.
                int target = int(i) + (s.op == OP_GOTO ? s.a : s.b);
                EXPECT_GE(target, fn.first_statement) << at;
                EXPECT_LE(target, int(end)) << at;
                if (s.op != OP_GOTO) {
                    EXPECT_LT(size_t(s.a), p.globals.size()) << at;
                }
                continue;
            }
            for (int w : {int(s.a), int(s.b), int(s.c)}) {
                EXPECT_GE(w, 0) << at;
                // An operand may be a vector that also uses the next two words, so w + 2 must
                // still exist.
                EXPECT_LT(size_t(w) + 2, p.globals.size()) << at;
            }
            if (s.op >= OP_CALL0 && s.op <= OP_CALL8) {
                uint32_t callee = p.globals[size_t(s.a)];
                bool is_global_const = s.a >= kSystemGlobalWords;
                // A zero here can be a function variable that is not assigned until the game runs,
                // so it is passed over.
                if (is_global_const && callee) {
                    EXPECT_LT(callee, p.functions.size()) << at;
                }
            }
        }
    }
}

TEST(ProgsGame, MapClassesAndKeysExist)
{
    const Program& p = Game().program;
    ASSERT_TRUE(Game().ok);
    for (const char* cls : {"world_root", "player_start", "deathmatch_start", "light", "door", "platform", "rotator",
                            "trigger", "level_exit", "crawler", "medkit", "ammo_box", "blaster_pickup", "ambient_hum",
                            "viewthing", "target_point"}) {
        const Def* d = FindDef(p, p.global_defs, cls);
        ASSERT_NE(d, nullptr) << "no spawn function " << cls;
        // Compares the whole type word, so the save mark must be clear on a spawn function as
        // well.
        EXPECT_EQ(d->type, uint16_t(ValueType::Function)) << cls;
    }
    // the engine turns "angle" into angles and "light" into light_lev
    for (const char* key : {"class_name", "origin", "angles", "model", "target", "target_name", "spawn_flags",
                            "message", "sounds", "health", "speed", "wait", "lip", "height", "map", "style",
                            "light_lev"})
        EXPECT_NE(FindDef(p, p.field_defs, key), nullptr) << "no field for map key " << key;
}

TEST(ProgsGame, WorldPrecachesExactlyTheAssetList)
{
    ASSERT_TRUE(Game().ok);
    World w(Game().program);
    w.Run("world_root", 0);
    EXPECT_TRUE(w.models.count("progs/player.mdl"));
    EXPECT_TRUE(w.sounds.count("misc/h2ohit1.wav"));
    EXPECT_TRUE(w.sounds.count("demon/dland2.wav"));
    EXPECT_EQ(w.styles[0], "m");

    std::set<std::string> listed, precached;
    for (const std::string& line : Lines(ReadText(std::string(KS_PROGS_GAME_DIR) + "/../assets.txt")))
        listed.insert(line);
    for (const std::string& m : w.models)
        precached.insert(m);
    for (const std::string& s : w.sounds)   // sounds are named below "sound/"
        precached.insert("sound/" + s);
    // Comparing sets catches both directions, an asset the game uses but the list lacks and a
    // listed one that is never precached. Order and repeats do not matter.
    EXPECT_EQ(precached, listed);
}

TEST(ProgsGame, PlayerSpawnsFiresAndHurtsAMonster)
{
    ASSERT_TRUE(Game().ok);
    World w(Game().program);
    w.Run("world_root", 0);

    // entity 2: the start point, entity 3: a crawler in front of it
    w.SetS(2, "class_name", "player_start");
    w.SetVec(w.vm.Ent(2), "origin", {100, 50, 24});
    w.SetVec(w.vm.Ent(2), "angles", {0, 90, 0});
    w.SetS(3, "class_name", "crawler");
    w.Run("crawler", 3);
    EXPECT_EQ(w.Get(3, "health"), 60);
    EXPECT_EQ(w.Get(3, "move_type"), 4);
    EXPECT_EQ(w.vm.F(w.vm.GlobalWord("total_monsters")), 1);

    w.Run("set_new_parms", 0);
    w.Run("put_client_in_server", 1);
    EXPECT_EQ(w.GetS(1, "class_name"), "player");
    EXPECT_EQ(w.GetS(1, "model"), "progs/player.mdl");
    EXPECT_EQ(w.GetS(1, "weapon_model"), "progs/v_blaster.mdl");
    EXPECT_EQ(w.Get(1, "health"), 100);
    EXPECT_EQ(w.Get(1, "solid"), 3);
    EXPECT_EQ(w.Get(1, "move_type"), 3);
    EXPECT_EQ(w.Get(1, "take_damage"), 2);
    EXPECT_EQ(w.Get(1, "view_offset", 2), 22);
    // The start point's height of 24 plus 1.
    EXPECT_EQ(w.Get(1, "origin", 2), 25);
    EXPECT_EQ(w.Get(1, "mins", 2), -24);
    EXPECT_EQ(w.Get(1, "maxs", 2), 32);
    EXPECT_EQ(w.Get(1, "angles", 1), 90);

    // attack: one plasma ball leaves along the view, one cell is spent
    w.vm.SetF(31, 5);   // time
    w.vm.edicts[1][size_t(w.vm.FieldWord("button0"))] = TestVm::Bits(1);
    w.SetVec(w.vm.Ent(1), "view_angle", {0, 90, 0});
    w.Run("player_post_think", 1);
    int shot = w.next_free - 1;
    // next_free began at 8, so 8 as the latest number proves that exactly one entity was spawned
    // since the World was built.
    ASSERT_EQ(shot, 8);
    EXPECT_EQ(w.GetS(shot, "class_name"), "plasma");
    EXPECT_EQ(w.Get(shot, "move_type"), 9);
    EXPECT_NEAR(w.Get(shot, "velocity", 1), 900, 0.01);
    EXPECT_EQ(w.vm.edicts[size_t(shot)][size_t(w.vm.FieldWord("owner"))], w.vm.Ent(1));
    EXPECT_EQ(w.Get(1, "ammo_cells"), 24);
    EXPECT_EQ(w.Get(1, "current_ammo"), 24);

    // it hits the crawler: damage, the crawler turns on the player, the ball is gone
    uint32_t touch = w.vm.edicts[size_t(shot)][size_t(w.vm.FieldWord("touch"))];
    ASSERT_NE(touch, 0u);
    // A touch runs with the touched entity's own number in self and the one it met in other, here
    // the ball and the crawler. The hit takes 15 of the crawler's 60 health.
    w.vm.g[28] = w.vm.Ent(shot);
    w.vm.g[29] = w.vm.Ent(3);
    w.vm.Call(int(touch));
    EXPECT_EQ(w.Get(3, "health"), 45);
    EXPECT_EQ(w.vm.edicts[3][size_t(w.vm.FieldWord("enemy"))], w.vm.Ent(1));
    EXPECT_TRUE(w.removed.count(shot));

    // kill: the player dies and respawns on a button press
    w.Run("client_kill", 1);
    EXPECT_EQ(w.Get(1, "dead_flag"), 1);
    EXPECT_EQ(w.Get(1, "frags"), -1);
    w.vm.SetF(31, 10);
    w.vm.edicts[1][size_t(w.vm.FieldWord("button0"))] = 0;
    w.vm.edicts[1][size_t(w.vm.FieldWord("flags"))] = TestVm::Bits(512);
    w.Run("player_pre_think", 1);
    // Respawning takes two steps: with the button up dead_flag goes from 1 to 2, and the press
    // after that brings the player back. A button still held from before death is thus not enough.
    EXPECT_EQ(w.Get(1, "dead_flag"), 2);
    w.vm.edicts[1][size_t(w.vm.FieldWord("button0"))] = TestVm::Bits(1);
    w.Run("player_pre_think", 1);
    EXPECT_EQ(w.Get(1, "dead_flag"), 0);
    EXPECT_EQ(w.Get(1, "health"), 100);
}

TEST(ProgsGame, DoorOpensWaitsAndCloses)
{
    ASSERT_TRUE(Game().ok);
    World w(Game().program);
    w.Run("world_root", 0);
    w.SetS(1, "class_name", "player");
    w.edicts_health(1, 100);
    w.SetS(4, "class_name", "door");
    // The * lets the name pass without a precache and gives the door the 64 x 8 x 96 slab, whose
    // height sets the travel: 96 - 8 = 88.
    w.SetS(4, "model", "*1");
    w.SetVec(w.vm.Ent(4), "angles", {0, -1, 0});   // "angle" "-1": opens upwards
    w.Run("door", 4);
    EXPECT_EQ(w.Get(4, "solid"), 4);
    EXPECT_EQ(w.Get(4, "move_type"), 7);
    EXPECT_EQ(w.Get(4, "move_dir", 2), 1);
    EXPECT_EQ(w.Get(4, "pos2", 2), 96 - 8);   // its height less the lip
    EXPECT_EQ(w.Get(4, "speed"), 100);

    // a touch starts it up: 88 units at 100 a second, timed on the pusher's own clock
    w.vm.edicts[4][size_t(w.vm.FieldWord("local_time"))] = TestVm::Bits(2);
    uint32_t touch = w.vm.edicts[4][size_t(w.vm.FieldWord("touch"))];
    w.vm.g[28] = w.vm.Ent(4);
    w.vm.g[29] = w.vm.Ent(1);
    w.vm.Call(int(touch));
    EXPECT_NEAR(w.Get(4, "velocity", 2), 100, 1e-3);
    // 88 units at 100 a second take 0.88 seconds, added to the local_time of 2. The global time is
    // still 0 here, so using that clock would give 0.88.
    EXPECT_NEAR(w.Get(4, "next_think"), 2 + 0.88, 1e-4);
    EXPECT_EQ(w.Get(4, "mover_state"), 2);

    // arriving: at the top, it waits 3 seconds, then heads back down
    w.Run_think(4);
    // The test engine does not move entities by their velocity, so the exact 88 shows that the
    // game itself puts the door at its end position on arrival.
    EXPECT_EQ(w.Get(4, "origin", 2), 88);
    EXPECT_EQ(w.Get(4, "velocity", 2), 0);
    EXPECT_EQ(w.Get(4, "mover_state"), 0);
    w.vm.edicts[4][size_t(w.vm.FieldWord("local_time"))] = TestVm::Bits(2.88f);
    w.Run_think(4);   // the think set by the arrival: door_go_down needs a new local time
    EXPECT_EQ(w.Get(4, "mover_state"), 3);
    EXPECT_NEAR(w.Get(4, "velocity", 2), -100, 1e-3);
}
