// Collision and physics throughput: traces per second through the largest generated map
// (a mix of point and player-box traces), and physics frames per second of a scene of 200
// moving entities (bouncing and tossed things, wandering monsters of the game, lifts that
// carry them) in the lower room of the first level.
//
//   ks-bench-phys [seconds per measurement] [game folder holding zu1 (default: the program's folder)]
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/files.h"
#include "core/hoststate.h"
#include "core/memory.h"
#include "core/msg.h"
#include "model/model.h"
#include "server/net/net.h"
#include "server/sv/phys.h"
#include "server/sv/server.h"
#include "server/sv/world.h"
#include "server/vm/progs.h"
#include "tools/bench/bench_server_env.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A fixed sequence, so that every run measures the same work.
uint32_t seed = 12345;
// The seed is shared by both measurements, so one more draw in BenchTraces would move everything
// BenchPhysics places. The top 24 bits are used, which a float holds exactly, so the result can be
// 0 but stays below 1.
float Random01()
{
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1 << 24);
}
float Between(float lo, float hi) { return lo + (hi - lo) * Random01(); }

void Start(const std::string& base)
{
    bench::StartServer("ks-bench-phys", base, "0", 4);
    svs.maxclients = 1;
}

void Spawn(const char* map)
{
    SV_SpawnServer(map);
    // A map that fails to load ends the program here, so callers can use the server state without
    // checking it.
    if (!sv.active) {
        std::fprintf(stderr, "%s did not load\n", map);
        std::exit(1);
    }
}

// ---- traces ----

struct Segment {
    Vec3 start, end;
    bool box;
};

void BenchTraces(double seconds)
{
    Spawn("arena");
    Edict* passer = ED_Alloc();
    const Vec3 point = {0, 0, 0};
    const Vec3 mins = {-16, -16, -24}, maxs = {16, 16, 32};

    // Segments of up to 512 units anywhere in the hall; half of them a player's box.
    std::vector<Segment> segments(8192);
    for (size_t i = 0; i < segments.size(); i++) {
        Segment& s = segments[i];
        s.box = i & 1;
        for (int k = 0; k < 3; k++)
            s.start[k] = k < 2 ? Between(-620, 620) : Between(8, 360);
        // The end is at most 256 units from the start on each axis and may leave the range of the
        // starts: from z 8 it can reach down to -248.
        for (int k = 0; k < 3; k++)
            s.end[k] = s.start[k] + Between(-256, 256);
    }

    long long traces = 0, hits = 0, points = 0;
    auto start = Clock::now();
    // The clock is read once per pass over all 8192 segments, not once per trace, so that timing
    // adds little to the cost. At least one pass is made, the total is a multiple of 8192, and the
    // point share is exactly half.
    do {
        for (const Segment& s : segments) {
            TraceResult t = s.box ? SV_Move(s.start, mins, maxs, s.end, MOVE_NORMAL, passer)
                                  : SV_Move(s.start, point, point, s.end, MOVE_NORMAL, passer);
            hits += t.fraction < 1;
            points += !s.box;
        }
        traces += static_cast<long long>(segments.size());
    } while (Since(start) < seconds);
    // Taken again after the loop, because the last pass runs past the requested time.
    double elapsed = Since(start);
    std::printf("traces on the arena: %.0f per second (%lld traces, %.0f%% point, %.0f%% hit something)\n",
                double(traces) / elapsed, traces, 100.0 * double(points) / double(traces),
                100.0 * double(hits) / double(traces));
}

// ---- the physics scene ----

Edict* NewThing(int solid, int moveType, float half, float x, float y, float z)
{
    Edict* e = ED_Alloc();
    e->v.solid = float(solid);
    e->v.move_type = float(moveType);
    for (int k = 0; k < 3; k++) {
        e->v.mins[k] = -half;
        e->v.maxs[k] = half;
        e->v.size[k] = 2 * half;
    }
    e->v.origin[0] = x;
    e->v.origin[1] = y;
    e->v.origin[2] = z;
    // Linked last, once bounds and origin are set, because linking places the entity by them. A
    // half of 0 gives a point.
    SV_LinkEdict(e, false);
    return e;
}

void BenchPhysics(double seconds)
{
    Spawn("start");
    // The lift of the map is model *2; copies of it tile the lower room's floor.
    const int liftModel = 1 + 2;
    std::vector<Edict*> lifts, tossed, walkers;
    for (int i = 0; i < 40; i++) {
        Edict* e = NewThing(SOLID_BSP, MOVETYPE_PUSH, 0, 0, 0, 0);
        e->v.model_index = float(liftModel);
        Vec_Copy(sv.models[liftModel]->mins, e->v.mins);
        Vec_Copy(sv.models[liftModel]->maxs, e->v.maxs);
        Vec_Subtract(e->v.maxs, e->v.mins, e->v.size);
        // the model lies at x 384..448, y -64..64, z -8..0
        e->v.origin[0] = float(64 * (i % 8));
        // Four rows 128 apart match the model's depth, and eight columns of 64 its width, so the
        // first 32 lifts cover x 384..896, y -256..256 without gaps.
        e->v.origin[1] = float(-192 + 128 * ((i / 8) % 4));
        // The integer division puts lifts 0 to 31 at -112 and the last eight 40 units higher. Lift
        // 35 gets the origin 192, -192, -72.
        e->v.origin[2] = -112 + float(i / 32) * 40;
        // A think time far beyond the run, so that no think falls due while the lifts move.
        e->v.next_think = 1e9f;
        e->v.velocity[2] = (i & 1) ? 40 : -40;
        // NewThing linked the lift as a point at the origin; with its real bounds and place it has
        // to be linked again.
        SV_LinkEdict(e, false);
        lifts.push_back(e);
    }
    for (int i = 0; i < 80; i++) {
        bool bounce = i & 1;
        Edict* e = NewThing(SOLID_BBOX, bounce ? MOVETYPE_BOUNCE : MOVETYPE_TOSS, bounce ? 0 : 8,
                            Between(400, 880), Between(-240, 240), Between(-40, 150));
        tossed.push_back(e);
    }
    ProgsFunction* crawler = ED_FindFunction("crawler");
    if (!crawler) {
        std::fprintf(stderr, "the game has no crawler\n");
        std::exit(1);
    }
    for (int i = 0; i < 80; i++) {
        Edict* e = ED_Alloc();
        e->v.origin[0] = Between(420, 860);
        e->v.origin[1] = Between(-220, 220);
        e->v.origin[2] = Between(-60, 100);
        e->v.angles[1] = Between(0, 360);
        // The spawn function works on the entity in self, so self is set before each run, after
        // the origin and angles are filled in.
        pr_global_struct->self = EDICT_TO_PROG(e);
        PR_ExecuteProgram(int(crawler - pr_functions));
        walkers.push_back(e);
    }

    long long frames = 0;
    auto frame = [&] {
        host_clock.frametime = 0.05;
        pr_global_struct->frame_time = 0.05f;
        // This loop never sends the datagram, so it is emptied before each step instead of filling
        // up over thousands of frames.
        SV_ClearDatagram();
        SV_Physics();
        frames++;
        // lifts turn round every second; things at rest are thrown up again
        if (frames % 20 == 0)
            for (Edict* e : lifts)
                e->v.velocity[2] = -e->v.velocity[2];
        for (Edict* e : tossed)
            if (COM_FloatToInt(e->v.flags) & FL_ONGROUND) {
                // Clearing the flags also drops FL_ONGROUND, so the thing counts as airborne again
                // and is not thrown a second time before it lands.
                e->v.flags = 0;
                e->v.velocity[0] = Between(-200, 200);
                e->v.velocity[1] = Between(-200, 200);
                e->v.velocity[2] = Between(200, 400);
            }
    };
    // Two seconds of game pass untimed, so the scene is in motion when measuring starts. 40 is a
    // multiple of the lifts' 20 frames, so resetting the counter keeps their turns in step.
    for (int i = 0; i < 40; i++)
        frame();
    frames = 0;
    auto start = Clock::now();
    do
        frame();
    while (Since(start) < seconds);
    double elapsed = Since(start);
    int moving = int(lifts.size() + tossed.size() + walkers.size());
    int alive = 0;
    // Monsters may be removed during the run; the entity total above still counts them, while this
    // counts those left at the end.
    for (Edict* e : walkers)
        alive += !e->free;
    std::printf("physics on start's lower room: %.0f frames per second, %.1f us per frame "
                "(%d entities: %zu lifts, %zu tossed, %d of %zu monsters in play; %d edicts)\n",
                double(frames) / elapsed, 1e6 * elapsed / double(frames), moving, lifts.size(), tossed.size(),
                alive, walkers.size(), pr_numEdicts);
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that isn't a number reads as 0 and is raised to the minimum of 0.1 seconds.
    double seconds = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 2.0;
    std::string base = argc > 2 ? argv[2] : std::string(argv[0]);
    if (argc <= 2) {
        size_t slash = base.rfind('/');
        base = slash == std::string::npos ? "." : base.substr(0, slash);
    }
    Start(base);
    static char quiet[1 << 16];
    SizeBuffer capture{1, 0, reinterpret_cast<uint8_t*>(quiet), int32_t(sizeof quiet), 0};
    // Console output from here on goes into the buffer, so printing doesn't weigh on the timings;
    // the results use printf and still appear.
    con_printCapture = &capture;
    BenchTraces(seconds);
    // Empties the buffer so that the second measurement has all 64 KB again.
    capture.curSize = 0;
    BenchPhysics(seconds);
    // capture is a local of main, so the console must let go of it before main returns.
    con_printCapture = nullptr;
    return 0;
}
