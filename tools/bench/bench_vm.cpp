// Runs a loop-heavy game-logic function (vector maths, field reads and writes, a call per
// entity) and the same algorithm in Lua 5.4 in two forms: entity fields by name (as the
// game's own code names them) and, the fastest fair form, fields in an array. Each round
// times the VM, then each Lua form, in turn; it prints the median of the rounds' times and
// of their ratios (above 1: the VM is faster).
//
//   ks-bench-vm [frames per timing] [rounds, at least 5]
#include "core/hoststate.h"
#include "core/memory.h"
#include "server/vm/progs.h"
#include "tests/server/test_vm_builder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs one algorithm as VM statements in this process and as Lua in a child process, and compares
// CPU seconds. Program builds the VM code, SetUpEntities makes the chain it walks, and main stores
// the chain's head in a global that the code reads. Each round then calls VmSeconds once and
// LuaSeconds for both forms. VM entities keep their state from round to round, while every Lua run
// builds its tables anew.
constexpr int kEntities = 64;
// Visiting an entity without slowing it takes 20 statements, three of them in the helper, so one
// call runs about 64 * 70 * 20 = 89,600.
constexpr int kRepeats = 70;  // passes over the chain per call, under the runaway limit
constexpr float kDt = 0.01f;
// Compared with the squared speed. Entity 1 starts at (1, 2, 100), which gives 10005, then 2501
// and 625 after two halvings, so the branch soon stops being taken.
constexpr float kLimit = 1000.0f;

// arg: frames, entities, passes, and "named" or "array" for where the fields are kept.
const char* kLuaScript = R"(
local function helper(x) return x * 0.5 + 1 end

local function frameNamed(first, reps, dt, limit)
  for r = 1, reps do
    local e = first
    while e do
      local vx, vy, vz = e.vx, e.vy, e.vz
      e.ox, e.oy, e.oz = e.ox + vx * dt, e.oy + vy * dt, e.oz + vz * dt
      if vx * vx + vy * vy + vz * vz > limit then
        vx, vy, vz = vx * 0.5, vy * 0.5, vz * 0.5
        e.vx, e.vy, e.vz = vx, vy, vz
      end
      e.health = helper(e.health)
      e = e.chain
    end
  end
end

-- The same with the fields at fixed array slots: 1-3 origin, 4-6 velocity, 7 health, 8 chain.
local function frameArray(first, reps, dt, limit)
  for r = 1, reps do
    local e = first
    while e do
      local vx, vy, vz = e[4], e[5], e[6]
      e[1], e[2], e[3] = e[1] + vx * dt, e[2] + vy * dt, e[3] + vz * dt
      if vx * vx + vy * vy + vz * vz > limit then
        vx, vy, vz = vx * 0.5, vy * 0.5, vz * 0.5
        e[4], e[5], e[6] = vx, vy, vz
      end
      e[7] = helper(e[7])
      e = e[8]
    end
  end
end

local frames, entities, reps, form = tonumber(arg[1]), tonumber(arg[2]), tonumber(arg[3]), arg[4]
local first = nil
local frame = frameNamed
if form == "array" then
  frame = frameArray
  for i = entities, 1, -1 do first = { 0, 0, 0, i, 2 * i, 100, 100, first } end
else
  for i = entities, 1, -1 do
    first = { ox = 0, oy = 0, oz = 0, vx = i, vy = 2 * i, vz = 100, health = 100, chain = first }
  end
end
frame(first, reps, 0.01, 1000)  -- warm-up
local start = os.clock()
for f = 1, frames do frame(first, reps, 0.01, 1000) end
local elapsed = os.clock() - start
print(string.format("%.6f %.3f", elapsed, form == "array" and first[1] or first.ox))
)";

// The same algorithm in the VM's three-address code.
vmtest::ProgramBuilder Program(int* firstGlobal)
{
    vmtest::ProgramBuilder b;
    // Field offsets have to agree with the entity struct, since SetUpEntities fills the same
    // fields through its C++ members.
    const int fOrigin = 10, fVelocity = 16, fHealth = 48, fChain = 60;

    // Computes x * 0.5 + 1, so health goes 100, 51, 26.5 and settles towards 2 without growing.
    int helper = b.Begin("helper", {1});
    int x = b.Parm(0), t = b.Local();
    // These two constants are used again in the frame function below.
    int half = b.Float(0.5f), one = b.Float(1);
    b.Emit(OP_MUL_F, x, half, t);
    b.Emit(OP_ADD_F, t, one, t);
    b.Emit(OP_RETURN, t);
    b.End();

    b.Begin("frame");
    // Holds the head of the chain. It is 0 here, and the caller fills it after loading, using the
    // index handed back through firstGlobal.
    int first = b.Int(0);
    int reps = b.Float(kRepeats), r = b.Local(), e = b.Local();
    int vel = b.Local(3), org = b.Local(3), tmp = b.Local(3), d = b.Local(), c = b.Local(), p = b.Local();
    int h = b.Local();
    int dt = b.Float(kDt), limit = b.Float(kLimit);
    int origin = b.FieldRef(fOrigin), velocity = b.FieldRef(fVelocity), health = b.FieldRef(fHealth);
    int chain = b.FieldRef(fChain), helperRef = b.FuncRef(helper);

    b.Emit(OP_STORE_F, reps, r);
    // Each pass restarts here from the head of the chain.
    int outer = b.Emit(OP_STORE_ENT, first, e);
    // Entity 0 ends the chain. The jump target isn't known yet and is patched once the code after
    // the loop exists.
    int inner = b.Emit(OP_IFNOT, e);
    b.Emit(OP_LOAD_V, e, velocity, vel);
    b.Emit(OP_LOAD_V, e, origin, org);
    b.Emit(OP_MUL_VF, vel, dt, tmp);
    b.Emit(OP_ADD_V, org, tmp, org);
    // The vectors loaded above are copies, so the new origin has to be written back through an
    // address.
    b.Emit(OP_ADDRESS, e, origin, p);
    b.Emit(OP_STOREP_V, org, p);
    // Multiplying two vectors gives their dot product, here the squared speed in a single cell.
    b.Emit(OP_MUL_V, vel, vel, d);
    b.Emit(OP_GT, d, limit, c);
    int skip = b.Emit(OP_IFNOT, c);
    b.Emit(OP_MUL_VF, vel, half, vel);
    b.Emit(OP_ADDRESS, e, velocity, p);
    b.Emit(OP_STOREP_V, vel, p);
    // The emitted statement is also the landing place for entities under the limit, which skip the
    // three halving statements.
    b.Patch(skip, b.Emit(OP_LOAD_F, e, health, h));
    // The argument goes in the first parameter cell and the result comes back in the return cell,
    // which is stored before another call can replace it.
    b.Emit(OP_STORE_F, h, OFS_PARM0);
    b.Emit(OP_CALL1, helperRef);
    b.Emit(OP_ADDRESS, e, health, p);
    b.Emit(OP_STOREP_F, OFS_RETURN, p);
    b.Emit(OP_LOAD_ENT, e, chain, e);
    b.Patch(b.Emit(OP_GOTO), inner);
    // Leaving the inner loop lands here. The count drops from 70 by one per pass and the jump
    // below repeats until it is 0, so there are exactly 70 passes.
    b.Patch(inner, b.Emit(OP_SUB_F, r, one, r));
    b.Patch(b.Emit(OP_IF, r), outer);
    b.Emit(OP_DONE);
    b.End();
    *firstGlobal = first;
    return b;
}

const char* kScriptPath = "/tmp/ks-bench-vm.lua";

bool WriteScript()
{
    FILE* f = std::fopen(kScriptPath, "w");
    if (!f)
        return false;
    std::fputs(kLuaScript, f);
    // Buffered text may only reach the disk on closing, so a failed close counts as a failed
    // write.
    return std::fclose(f) == 0;
}

// Seconds of one Lua timing of the form, or -1 when lua5.4 did not run.
double LuaSeconds(int frames, const char* form, float* checksum)
{
    // The order of the arguments must match arg[1] to arg[4] in the script.
    std::string cmd = "lua5.4 " + std::string(kScriptPath) + " " + std::to_string(frames) + " " +
                      std::to_string(kEntities) + " " + std::to_string(kRepeats) + " " + form;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    double seconds = -1;
    // The script times itself after its warm-up, so starting Lua isn't counted. Without both
    // numbers on its output the result is -1.
    if (std::fscanf(p, "%lf %f", &seconds, checksum) != 2)
        seconds = -1;
    pclose(p);
    return seconds;
}

// Averages the two middle values for an even count. The list must not be empty.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

VmEntity SetUpEntities()
{
    PR_AllocEdicts(1);
    VmEntity first = 0;
    // Built from the last entity back, so the chain runs 1 to 64 with the same speeds as the Lua
    // tables.
    for (int i = kEntities; i >= 1; i--) {
        Edict* e = ED_Alloc();
        e->v.velocity[0] = float(i);
        e->v.velocity[1] = float(2 * i);
        e->v.velocity[2] = 100;
        e->v.health = 100;
        e->v.chain = first;
        first = EDICT_TO_PROG(e);
    }
    return first;
}

// Seconds of one VM timing (CPU time, as Lua's os.clock measures), counting statements.
double VmSeconds(int function, int frames, double* statements)
{
    // Clears the counts of earlier runs, so the sum below covers this timing alone.
    for (int i = 0; i < pr_header.functionCount; i++)
        pr_functions[i].profile = 0;
    std::clock_t start = std::clock();
    for (int f = 0; f < frames; f++)
        PR_ExecuteProgram(function);
    // The clock is read before the counters are added up, which keeps that loop out of the time.
    double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    *statements = 0;
    for (int i = 0; i < pr_header.functionCount; i++)
        *statements += uint32_t(pr_functions[i].profile);
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 7;

    // Static because 16 MB could overflow the stack.
    static unsigned char block[16 << 20];
    host_parms.membase = block;
    host_parms.memsize = int(sizeof block);
    Memory_Init(block, int(sizeof block));

    int firstGlobal;
    vmtest::LoadImage(Program(&firstGlobal).Build());
    VmEntity first = SetUpEntities();
    // Comes after loading, as the image itself holds 0 there and the loop would end at once.
    pr_globals[firstGlobal].i = first;
    int frame = int(ED_FindFunction("frame") - pr_functions);
    // Also brings every entity under the speed limit, as the script's own warm-up does, so timed
    // frames no longer take the halving branch.
    PR_ExecuteProgram(frame);  // warm-up

    if (!WriteScript()) {
        std::printf("could not write %s\n", kScriptPath);
        return 1;
    }
    static constexpr const char* kForms[] = {"named", "array"};
    std::vector<double> vmTimes, luaTimes[2], ratios[2];
    double statements = 0;
    float checksums[2] = {};
    // Taking the VM and both Lua forms in turn spreads slow drift in the machine's speed over all
    // three.
    for (int r = 0; r < rounds; r++) {
        double vm = VmSeconds(frame, frames, &statements);
        vmTimes.push_back(vm);
        for (int k = 0; k < 2; k++) {
            double lua = LuaSeconds(frames, kForms[k], &checksums[k]);
            if (lua < 0 || vm <= 0) {
                std::printf("Lua: lua5.4 did not run\n");
                return 1;
            }
            luaTimes[k].push_back(lua);
            // Paired within the round: 0.6 s for Lua against 0.2 s for the VM gives 3.
            ratios[k].push_back(lua / vm);
        }
    }

    double vm = Median(vmTimes);
    std::printf("%d rounds of %d frames each; medians:\n", rounds, frames);
    std::printf("VM:              %.3f s, %.1f M statements/s\n", vm, statements / vm / 1e6);
    // Both forms do the same sums from the same start, so the two origins printed should match.
    for (int k = 0; k < 2; k++)
        std::printf("Lua, %s fields: %.3f s (origin x %.3f)\n", kForms[k], Median(luaTimes[k]), checksums[k]);
    for (int k = 0; k < 2; k++)
        std::printf("ratio (Lua time / VM time), %s fields: %.2f (range %.2f-%.2f)\n", kForms[k], Median(ratios[k]),
                    *std::min_element(ratios[k].begin(), ratios[k].end()),
                    *std::max_element(ratios[k].begin(), ratios[k].end()));
    return 0;
}
