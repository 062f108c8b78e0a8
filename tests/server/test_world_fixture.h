// Collision and physics tests without a map: hand-built clip hulls for a small world (a
// floor at z 0, a wall at x 256, a pool 64 deep west of x -256) and for box-shaped brush
// models, and a small program whose callbacks record what ran.
#pragma once
#include "core/hoststate.h"
#include "model/model.h"
#include "server/sv/move.h"
#include "server/sv/phys.h"
#include "server/sv/server.h"
#include "server/sv/world.h"
#include "tests/server/test_vm_fixture.h"

#include <deque>
#include <string>
#include <vector>

namespace worldtest {

using vmtest::ProgramBuilder;

// A clip hull whose nodes and planes live as long as the store.
struct HullStore {
    std::vector<ClipNode> nodes;
    std::vector<SplitPlane> planes;

    int Plane(int axis, float dist)
    {
        SplitPlane p{};
        p.normal[axis] = 1;
        p.dist = dist;
        p.type = uint8_t(axis);
        planes.push_back(p);
        return int(planes.size()) - 1;
    }
    int Node(int plane, int front, int back)
    {
        nodes.push_back(ClipNode{plane, {int16_t(front), int16_t(back)}});
        return int(nodes.size()) - 1;
    }
    CollisionHull Hull(const Vec3 clipMins = nullptr, const Vec3 clipMaxs = nullptr)
    {
        CollisionHull h{};
        h.clipNodes = nodes.data();
        h.planes = planes.data();
        h.firstClipNode = 0;
        h.lastClipNode = int(nodes.size()) - 1;
        if (clipMins)
            Vec_Copy(clipMins, h.clipMins);
        if (clipMaxs)
            Vec_Copy(clipMaxs, h.clipMaxs);
        return h;
    }
};

constexpr float kHullMins[3][3] = {{0, 0, 0}, {-16, -16, -24}, {-32, -32, -24}};
constexpr float kHullMaxs[3][3] = {{0, 0, 0}, {16, 16, 32}, {32, 32, 64}};

// Solid for x >= wallX and z < floorZ; with water, a pool 64 deep west of x -256.
inline void RoomHull(HullStore& s, float wallX, float floorZ, bool water)
{
    s.Node(s.Plane(0, wallX), CONTENTS_SOLID, 1);
    s.Node(s.Plane(2, floorZ), water ? 2 : CONTENTS_EMPTY, CONTENTS_SOLID);
    if (water) {
        s.Node(s.Plane(0, -256), CONTENTS_EMPTY, 3);
        s.Node(s.Plane(2, 64), CONTENTS_EMPTY, CONTENTS_WATER);
    }
}

// Solid inside mins..maxs (the six-plane layout of the box hull).
inline void BoxHull(HullStore& s, const Vec3 mins, const Vec3 maxs)
{
    for (int i = 0; i < 6; i++) {
        int axis = i >> 1;
        int plane = s.Plane(axis, (i & 1) ? mins[axis] : maxs[axis]);
        int inward = i != 5 ? i + 1 : CONTENTS_SOLID;
        if (i & 1)
            s.Node(plane, inward, CONTENTS_EMPTY);
        else
            s.Node(plane, CONTENTS_EMPTY, inward);
    }
}

// A brush model made of one box (in its own coordinates), with hulls 0..2.
struct BoxBrush {
    HullStore stores[3];
    Model model{};
    void Build(const Vec3 mins, const Vec3 maxs)
    {
        model = Model{};
        model.type = mod_brush;
        model.bspVersion = BSP_VERSION;
        Vec_Copy(mins, model.mins);
        Vec_Copy(maxs, model.maxs);
        for (int h = 0; h < 3; h++) {
            stores[h] = HullStore{};
            Vec3 lo, hi;
            for (int i = 0; i < 3; i++) {
                lo[i] = mins[i] - kHullMaxs[h][i];
                hi[i] = maxs[i] - kHullMins[h][i];
            }
            BoxHull(stores[h], lo, hi);
            model.hulls[h] = stores[h].Hull(kHullMins[h], kHullMaxs[h]);
        }
    }
};

// The world: floor at z 0, wall at x 256, the pool (hull 0 only).
struct RoomWorld {
    HullStore stores[3];
    Model model{};
    void Build()
    {
        model = Model{};
        model.type = mod_brush;
        model.bspVersion = BSP_VERSION;
        model.mins[0] = -2048;
        model.mins[1] = -1024;
        model.mins[2] = -512;
        model.maxs[0] = 2048;
        model.maxs[1] = 1024;
        model.maxs[2] = 512;
        for (int h = 0; h < 3; h++) {
            stores[h] = HullStore{};
            RoomHull(stores[h], 256 - kHullMaxs[h][0], 0 - kHullMins[h][2], h == 0);
            model.hulls[h] = stores[h].Hull(kHullMins[h], kHullMaxs[h]);
        }
    }
};

// Words of the test program's globals.
struct ProgramWords {
    int counter, lastSelf, lastOther, lastTime, victim, farPos, gravityField;
};

struct WorldTest : vmtest::VmTest {
    static inline RoomWorld world;
    static inline BoxBrush brushes[2];
    static inline ProgramWords g;
    static inline std::deque<std::string> sounds;
    // A trace's ignored edict that is nothing: traces that ignore the world skip every
    // entity without an owner.
    static inline Edict* nobody;

    static void SetUpTestSuite()
    {
        VmTest::SetUpTestSuite();
        static bool registered = false;
        if (!registered) {
            registered = true;
            for (ConsoleVariable* v : {&sv_maxvelocity, &sv_gravity, &sv_nostep})
                Cvar_RegisterVariable(v, nullptr);
            levelMark = Hunk_GetLowMark();
        }
    }

    // Callbacks: each adds one to counter and records self, other and time; some also
    // act on `victim`.
    static ProgramBuilder Program()
    {
        ProgramBuilder b;
        g.counter = b.Float(0);
        g.lastSelf = b.Int(0);
        g.lastOther = b.Int(0);
        g.lastTime = b.Float(0);
        g.victim = b.Int(0);
        g.farPos = b.Vector(1500, 500, 100);
        int one = b.Float(1);
        g.gravityField = b.Field("gravity", ev_float);
        int remove = b.FuncRef(b.Builtin("remove", 15, 1));
        int spawn = b.FuncRef(b.Builtin("spawn", 14));
        int setOrigin = b.FuncRef(b.Builtin("set_origin", 2, 2));

        auto record = [&] {
            b.Emit(OP_ADD_F, g.counter, one, g.counter);
            b.Emit(OP_STORE_ENT, 28, g.lastSelf);
            b.Emit(OP_STORE_ENT, 29, g.lastOther);
            b.Emit(OP_STORE_F, 31, g.lastTime);
        };
        for (const char* name : {"start_frame", "pre_think", "post_think", "noop"}) {
            b.Begin(name);
            b.Emit(OP_DONE);
            b.End();
        }
        b.Begin("count");
        record();
        b.Emit(OP_DONE);
        b.End();
        b.Begin("count_remove_self");
        record();
        b.Emit(OP_STORE_ENT, 28, OFS_PARM0);
        b.Emit(OP_CALL1, remove);
        b.Emit(OP_DONE);
        b.End();
        b.Begin("count_remove_victim");
        record();
        b.Emit(OP_STORE_ENT, g.victim, OFS_PARM0);
        b.Emit(OP_CALL1, remove);
        b.Emit(OP_DONE);
        b.End();
        b.Begin("count_move_victim");
        record();
        b.Emit(OP_STORE_ENT, g.victim, OFS_PARM0);
        b.Emit(OP_STORE_V, g.farPos, OFS_PARM1);
        b.Emit(OP_CALL2, setOrigin);
        b.Emit(OP_DONE);
        b.End();
        // Spawns an entity of move type 77 into victim.
        int moveTypeField = b.FieldRef(int(offsetof(EntityFields, move_type) / 4));
        int badType = b.Float(77);
        int pointer = b.Int(0);
        b.Begin("spawn_bad");
        b.Emit(OP_CALL0, spawn);
        b.Emit(OP_STORE_ENT, OFS_RETURN, g.victim);
        b.Emit(OP_ADDRESS, g.victim, moveTypeField, pointer);
        b.Emit(OP_STOREP_F, badType, pointer);
        b.Emit(OP_DONE);
        b.End();
        return b;
    }

    void SetUp() override
    {
        VmTest::SetUp();
        Load(Program(), 1);
        SV_InstallWorldBuiltins();
        sounds.clear();
        pr_world.startSound = [](Edict* e, int, const char* sample, int, float) {
            sounds.push_back(std::to_string(NUM_FOR_EDICT(e)) + " " + sample);
        };
        pr_global_struct->start_frame_function = Function("start_frame");
        pr_global_struct->player_pre_think_function = Function("pre_think");
        pr_global_struct->player_post_think_function = Function("post_think");

        world.Build();
        sv.worldmodel = &world.model;
        sv.models[1] = &world.model;
        for (int i = 0; i < 2; i++)
            sv.models[2 + i] = &brushes[i].model;
        Edict* w = EDICT_NUM(0);
        w->v.model_index = 1;
        w->v.solid = SOLID_BSP;
        w->v.move_type = MOVETYPE_PUSH;
        SV_ClearWorld();
        nobody = ED_Alloc();

        host_clock.frametime = 0.1;
        Cvar_Set("sv_gravity", "800");
        Cvar_Set("sv_maxvelocity", "2000");
        Cvar_Set("sv_nostep", "0");
    }
    void TearDown() override
    {
        svs.clients = nullptr;
        VmTest::TearDown();
    }

    static float Counter() { return pr_globals[g.counter].f; }
    static Edict* LastSelf() { return PROG_TO_EDICT(pr_globals[g.lastSelf].i); }
    static Edict* LastOther() { return PROG_TO_EDICT(pr_globals[g.lastOther].i); }
    static void SetVictim(const Edict* e) { pr_globals[g.victim].i = EDICT_TO_PROG(e); }

    static void Set(Vec3 v, float x, float y, float z)
    {
        v[0] = x;
        v[1] = y;
        v[2] = z;
    }

    // A new entity with a box, linked without touching.
    static Edict* Box(int solid, int moveType, float x, float y, float z, const Vec3 mins, const Vec3 maxs)
    {
        Edict* e = ED_Alloc();
        e->v.solid = float(solid);
        e->v.move_type = float(moveType);
        Set(e->v.origin, x, y, z);
        Vec_Copy(mins, e->v.mins);
        Vec_Copy(maxs, e->v.maxs);
        Vec_Subtract(maxs, mins, e->v.size);
        SV_LinkEdict(e, false);
        return e;
    }
    static Edict* Box(int solid, int moveType, float x, float y, float z, float half)
    {
        Vec3 mins = {-half, -half, -half}, maxs = {half, half, half};
        return Box(solid, moveType, x, y, z, mins, maxs);
    }
    // A pusher of brush model n (0 or 1) with the given box, at an origin.
    static Edict* Brush(int n, const Vec3 mins, const Vec3 maxs, float x, float y, float z)
    {
        brushes[n].Build(mins, maxs);
        Edict* e = Box(SOLID_BSP, MOVETYPE_PUSH, x, y, z, mins, maxs);
        e->v.model_index = float(2 + n);
        SV_LinkEdict(e, false);
        return e;
    }

    static std::string Fatal(const std::function<void()>& code) { return ExpectFatal(code); }
};

}  // namespace worldtest
