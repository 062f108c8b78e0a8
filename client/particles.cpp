// The particle pool and what spawns, moves and ages particles.
#include "client/particles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/anorms.h"
#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/msg.h"
#include "server/sv/server.h"

// Keeps a fixed pool of particles on two linked lists, free and active. Spawners move a particle
// from the free list to the active one and fill in its look, motion and expiry time; they stop
// early when the pool runs out. The update unlinks expired particles, draws the rest and then
// moves and ages them by type. The pool must be allocated and then reset before a spawner can get
// a particle, because allocation leaves both lists empty.
Particle* r_particles;
int r_numParticles;
Particle* r_activeParticles;
Particle* r_freeParticles;
// Runs on across trails and calls; its low bits choose the side and colour of tracer particles.
int r_tracerCount;

namespace {

constexpr int RAMP_EXPLODE[8] = {111, 109, 107, 105, 103, 101, 99, 97};
constexpr int RAMP_EXPLODE2[8] = {111, 110, 109, 108, 107, 106, 104, 102};
// Fire particles expire once ramp reaches 6, so indexes 0 to 5 are the ones read.
constexpr int RAMP_FIRE[8] = {109, 107, 6, 5, 4, 3, 0, 0};

// Turn rates in radians per second, from 0 to 2.55, drawn once and then kept so that the motion
// stays continuous between calls.
float glowYaw[NUM_ALIAS_NORMALS], glowPitch[NUM_ALIAS_NORMALS];

// Moves the head of the free list to the head of the active list, or returns null when none is
// free. Apart from the link, the fields keep what their last use left, so a spawner has to set
// those it relies on.
Particle* Take()
{
    Particle* p = r_freeParticles;
    if (!p)
        return nullptr;
    r_freeParticles = p->next;
    p->next = r_activeParticles;
    r_activeParticles = p;
    return p;
}

float Now() { return float(cl.time); }

// Origin jitter and velocity of the explosion kinds, per axis, x first.
void Scatter(Particle* p, const float* origin)
{
    for (int j = 0; j < 3; j++) {
        p->origin[j] = origin[j] + float((rand() % 32) - 16);
        p->velocity[j] = float((rand() % 512) - 256);
    }
}

// Offsets run from -bias to mod - 1 - bias: with mod 6 and bias 3, from -3 to 2.
void Jitter(Particle* p, const float* start, int mod, int bias)
{
    for (int j = 0; j < 3; j++)
        p->origin[j] = start[j] + float((rand() % mod) - bias);
}

}  // namespace

int R_ParticleCount()
{
    int i = COM_CheckParm("-particles");
    // When the option is the last argument it has no value to read, so the default applies.
    if (!i || i + 1 >= com_argc)
        return PARTICLES_DEFAULT;
    return std::clamp(COM_StringToInt(com_argv[i + 1]), PARTICLES_MIN, PARTICLES_MAX);
}

void R_InitParticles()
{
    r_numParticles = R_ParticleCount();
    r_particles = static_cast<Particle*>(Hunk_Alloc(r_numParticles * int(sizeof(Particle)), "particles"));
    r_freeParticles = r_activeParticles = nullptr;
}

// Chains the whole array into the free list in index order and drops the active list, so whatever
// was in flight vanishes at once.
void R_ResetParticles()
{
    r_freeParticles = r_numParticles ? r_particles : nullptr;
    r_activeParticles = nullptr;
    for (int i = 0; i < r_numParticles; i++)
        r_particles[i].next = i + 1 < r_numParticles ? &r_particles[i + 1] : nullptr;
}

void R_SpawnEntityParticles(ClientEntity* ent)
{
    // The first rate doubles as the filled mark: while it is zero, the tables are drawn.
    if (!glowYaw[0])
        for (int i = 0; i < NUM_ALIAS_NORMALS; i++) {
            glowYaw[i] = float(rand() & 255) * 0.01f;
            glowPitch[i] = float(rand() & 255) * 0.01f;
        }
    for (int i = 0; i < NUM_ALIAS_NORMALS; i++) {
        float yaw = Now() * glowYaw[i], pitch = Now() * glowPitch[i];
        Vec3 forward = {std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), -std::sin(pitch)};
        Particle* p = Take();
        if (!p)
            return;
        // Such a short life means the shell lasts about a frame unless it is spawned again.
        p->die = Now() + 0.01f;
        p->color = 111;
        p->type = pt_explode;
        for (int k = 0; k < 3; k++)
            p->origin[k] = ent->origin[k] + AliasNormalTable[i][k] * 64 + forward[k] * 16;
    }
}

// Lays particles from start towards end and advances the caller's start vector by one unit for
// each, so start is changed on return. The step sets how fast the length is used up: 30 units give
// 10 particles at step 3 and 30 at step 1. A zero length spawns nothing.
void R_SpawnTrail(float* start, const float* end, int kind)
{
    Vec3 dir;
    Vec_Subtract(end, start, dir);
    float length = Vec_Normalize(dir);
    float step = 3;
    // Adding 128 to a kind asks for the dense form: 130 is kind 2 with step 1.
    if (kind >= 128) {
        kind -= 128;
        step = 1;
    }
    // Rejected before the loop, since an unknown kind would take particles without giving them a
    // type or position.
    if (kind < 0 || kind > 6)
        return;
    while (length > 0) {
        length -= step;
        Particle* p = Take();
        if (!p)
            return;
        Vec_Clear(p->velocity);
        p->die = Now() + 2;
        switch (kind) {
        case 0:
            // Fire gains 5 ramp units a second, so a start of 0 to 3 burns out after 1.2 to 0.6
            // seconds, before the 2 second expiry. Kind 1 starts at 2 to 5 and lasts 0.8 to 0.2
            // seconds.
            p->ramp = float(rand() & 3);
            p->color = float(RAMP_FIRE[int(p->ramp)]);
            p->type = pt_fire;
            Jitter(p, start, 6, 3);
            break;
        case 1:
            p->ramp = float((rand() & 3) + 2);
            p->color = float(RAMP_FIRE[int(p->ramp)]);
            p->type = pt_fire;
            Jitter(p, start, 6, 3);
            break;
        case 2:
        case 4:
            p->color = float(67 + (rand() & 3));
            p->type = pt_grav;
            Jitter(p, start, 6, 3);
            // The extra 3 halves the number of particles at step 3: 30 units give 5 instead of 10.
            if (kind == 4)
                length -= 3;
            break;
        case 3:
        case 5:
            p->die = Now() + 0.5f;
            p->type = pt_static;
            // Bit 4 of the counter swaps the two shades after every four tracer particles.
            if (kind == 3)
                p->color = float((r_tracerCount & 4) ? 60 : 52);
            else
                p->color = float((r_tracerCount & 4) ? 238 : 230);
            r_tracerCount++;
            Vec_Copy(start, p->origin);
            // Odd and even counts drift to opposite sides. The velocity is at right angles to the
            // path in the horizontal plane, 30 units a second on a level path.
            if (r_tracerCount & 1) {
                p->velocity[0] = 30 * dir[1];
                p->velocity[1] = -30 * dir[0];
            } else {
                p->velocity[0] = -30 * dir[1];
                p->velocity[1] = 30 * dir[0];
            }
            break;
        case 6:
            p->color = float(152 + (rand() & 3));
            p->type = pt_static;
            p->die = Now() + 0.3f;
            for (int j = 0; j < 3; j++)
                p->origin[j] = start[j] + float((rand() & 15) - 8);
            break;
        }
        Vec_Add(start, dir, start);
    }
}

// The reads must keep the message's order: origin, direction, count, colour. Direction comes as
// signed sixteenths, so a byte of 32 gives 2, which the spawner turns into 30 units a second. A
// count of 255 stands for 1024 and selects the explosion.
void R_ParseParticleMessage()
{
    Vec3 origin, dir;
    for (int i = 0; i < 3; i++)
        origin[i] = Msg_ReadCoord();
    for (int i = 0; i < 3; i++)
        dir[i] = float(Msg_ReadChar()) * (1.0f / 16);
    int count = Msg_ReadByte();
    int color = Msg_ReadByte();
    R_SpawnParticleEffect(origin, dir, color, count == 255 ? 1024 : count);
}

namespace {

void ExplosionParticle(Particle* p, int i, const float* origin)
{
    // An upper bound that the ramp undercuts: from a start of 0 to 3, pt_explode reaches 8 after
    // 0.8 to 0.5 seconds and pt_explode2 sooner still.
    p->die = Now() + 5;
    p->color = float(RAMP_EXPLODE[0]);
    p->ramp = float(rand() & 3);
    p->type = (i & 1) ? pt_explode : pt_explode2;
    Scatter(p, origin);
}

}  // namespace

void R_SpawnParticleEffect(const float* origin, const float* direction, int color, int count)
{
    for (int i = 0; i < count; i++) {
        Particle* p = Take();
        if (!p)
            return;
        // In this case direction and color are ignored.
        if (count == 1024) {
            ExplosionParticle(p, i, origin);
            continue;
        }
        p->die = Now() + 0.1f * float(rand() % 5);
        // Keeps the colour's group of eight and picks a random shade in it: 73 gives 72 to 79.
        p->color = float((color & ~7) + (rand() & 7));
        p->type = pt_slowgrav;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = origin[j] + float((rand() & 15) - 8);
            p->velocity[j] = direction[j] * 15;
        }
    }
}

void R_SpawnExplosion(const float* origin)
{
    for (int i = 0; i < 1024; i++) {
        Particle* p = Take();
        if (!p)
            return;
        ExplosionParticle(p, i, origin);
    }
}

void R_SpawnBlobExplosion(const float* origin)
{
    for (int i = 0; i < 1024; i++) {
        Particle* p = Take();
        if (!p)
            return;
        // The mask yields 0 or 8, so a particle lives either 1 or 1.4 seconds.
        p->die = Now() + 1 + float(rand() & 8) * 0.05f;
        if (i & 1) {
            p->type = pt_blob;
            p->color = float(66 + rand() % 6);
        } else {
            p->type = pt_blob2;
            p->color = float(150 + rand() % 6);
        }
        Scatter(p, origin);
    }
}

void R_SpawnColorExplosion(const float* origin, int colorStart, int colorLength)
{
    // From the server: a length of 0 counts as 1.
    if (colorLength <= 0)
        colorLength = 1;
    for (int i = 0; i < 512; i++) {
        Particle* p = Take();
        if (!p)
            return;
        p->die = Now() + 0.3f;
        // Cycles through the range: start 10 and length 3 give 10, 11, 12, 10 and so on.
        p->color = float(colorStart + i % colorLength);
        p->type = pt_blob;
        Scatter(p, origin);
    }
}

void R_SpawnLavaSplash(const float* origin)
{
    // A 32 by 32 grid with 8 unit spacing, 1024 particles in all, so a smaller pool leaves the
    // splash incomplete.
    for (int i = -16; i < 16; i++)
        for (int j = -16; j < 16; j++) {
            Particle* p = Take();
            if (!p)
                return;
            p->die = Now() + 2 + float(rand() & 31) * 0.02f;
            p->color = float(224 + (rand() & 7));
            p->type = pt_slowgrav;
            Vec3 dir;
            dir[0] = float(j * 8 + (rand() & 7));
            dir[1] = float(i * 8 + (rand() & 7));
            dir[2] = 256;
            // The offsets must be used before Vec_Normalize, which overwrites dir with a unit
            // vector.
            p->origin[0] = origin[0] + dir[0];
            p->origin[1] = origin[1] + dir[1];
            p->origin[2] = origin[2] + float(rand() & 63);
            Vec_Normalize(dir);
            float vel = float(50 + (rand() & 63));
            Vec_Scale(dir, vel, p->velocity);
        }
}

void R_SpawnTeleportSplash(const float* origin)
{
    // Fills a box of 8 by 8 by 14 cells, 896 particles. The factor 8 in dir has no effect on the
    // direction after normalizing; the speed is drawn separately, from 50 to 113.
    for (int i = -16; i < 16; i += 4)
        for (int j = -16; j < 16; j += 4)
            for (int k = -24; k < 32; k += 4) {
                Particle* p = Take();
                if (!p)
                    return;
                p->die = Now() + 0.2f + float(rand() & 7) * 0.02f;
                p->color = float(7 + (rand() & 7));
                p->type = pt_slowgrav;
                Vec3 dir = {float(j * 8), float(i * 8), float(k * 8)};
                p->origin[0] = origin[0] + float(i + (rand() & 3));
                p->origin[1] = origin[1] + float(j + (rand() & 3));
                p->origin[2] = origin[2] + float(k + (rand() & 3));
                Vec_Normalize(dir);
                float vel = float(50 + (rand() & 63));
                Vec_Scale(dir, vel, p->velocity);
            }
}

void R_LoadPointFile_f()
{
    char path[MAX_OSPATH];
    COM_FormatBounded(path, sizeof path, "maps/%s.pts", sv.name);
    FILE* f = nullptr;
    int length = COM_FOpenFile(path, &f);
    if (length < 0 || !f) {
        Con_Printf("couldn't open %s\n", path);
        return;
    }
    // The file's own bytes only: in a pack the next entry follows it.
    char* text = static_cast<char*>(malloc(size_t(length) + 1));
    size_t got = text ? fread(text, 1, size_t(length), f) : 0;
    fclose(f);
    if (!text)
        return;
    text[got] = 0;
    Con_Printf("Reading %s...\n", path);
    int count = 0;
    const char* cursor = text;
    for (;;) {
        Vec3 org;
        int used = 0;
        // %n gives the characters consumed, which moves the cursor to the next point. The end of
        // the text, or anything that is not three numbers, ends the loop.
        if (sscanf(cursor, "%f %f %f%n", &org[0], &org[1], &org[2], &used) != 3)
            break;
        cursor += used;
        count++;
        Particle* p = Take();
        if (!p) {
            Con_Printf("Not enough free particles\n");
            break;
        }
        // Counts the colours down from 15 to 0 and repeats, which shows the order of the points
        // along the path.
        p->color = float((-count) & 15);
        p->die = 99999;
        p->type = pt_static;
        // Needed even for pt_static: the update applies velocity to every type, and a reused
        // particle may still carry some.
        Vec_Clear(p->velocity);
        Vec_Copy(org, p->origin);
    }
    free(text);
    Con_Printf("%i points read\n", count);
}

// Walks the list, so the cost grows with the count; expired particles are included until the next
// update removes them.
int R_ActiveParticleCount()
{
    int n = 0;
    for (Particle* p = r_activeParticles; p; p = p->next)
        n++;
    return n;
}

void R_UpdateParticles(void (*draw)(const Particle* p, void* context), void* context)
{
    const float now = Now();
    const float dt = float(cl.time - cl.oldtime);
    const float ramp1 = dt * 5, ramp2 = dt * 10, ramp3 = dt * 15;
    // With sv_gravity at 800 this is a pull of 40 units a second, per second.
    const float grav = dt * sv_gravity.value * 0.05f;
    const float grow = 1 + dt * 4;
    auto dead = [now](const Particle* p) { return p->die < now; };
    // Expired particles at the head are removed first because that changes the list pointer
    // itself. Later ones are unlinked through their predecessor in the loop below, which relies on
    // p being alive.
    while (r_activeParticles && dead(r_activeParticles)) {
        Particle* p = r_activeParticles;
        r_activeParticles = p->next;
        p->next = r_freeParticles;
        r_freeParticles = p;
    }
    for (Particle* p = r_activeParticles; p; p = p->next) {
        while (p->next && dead(p->next)) {
            Particle* k = p->next;
            p->next = k->next;
            k->next = r_freeParticles;
            r_freeParticles = k;
        }
        // Drawn before it moves, so a new particle first appears exactly where it was spawned.
        draw(p, context);
        for (int k = 0; k < 3; k++)
            p->origin[k] += p->velocity[k] * dt;
        switch (p->type) {
        case pt_static:
            break;
        case pt_fire:
            p->ramp += ramp1;
            // Past the end of its ramp the particle gets an expiry in the past and keeps its last
            // colour; the next update returns it to the free list. This check also keeps the table
            // index in range.
            if (p->ramp >= 6)
                p->die = -1;
            else
                p->color = float(RAMP_FIRE[int(p->ramp)]);
            // Added rather than subtracted, so fire rises.
            p->velocity[2] += grav;
            break;
        case pt_explode:
            p->ramp += ramp2;
            if (p->ramp >= 8)
                p->die = -1;
            else
                p->color = float(RAMP_EXPLODE[int(p->ramp)]);
            // Speeds the particle up as it flies: a frame of 0.01 seconds multiplies the velocity
            // by 1.04. pt_explode2 slows down instead, by a factor of 0.99.
            for (int k = 0; k < 3; k++)
                p->velocity[k] += p->velocity[k] * dt * 4;
            p->velocity[2] -= grav;
            break;
        case pt_explode2:
            p->ramp += ramp3;
            if (p->ramp >= 8)
                p->die = -1;
            else
                p->color = float(RAMP_EXPLODE2[int(p->ramp)]);
            for (int k = 0; k < 3; k++)
                p->velocity[k] -= p->velocity[k] * dt;
            p->velocity[2] -= grav;
            break;
        case pt_blob:
            for (int k = 0; k < 3; k++)
                p->velocity[k] *= grow;
            p->velocity[2] -= grav;
            break;
        case pt_blob2:
            // The drag covers x and y only, so the fall is left to gravity.
            for (int k = 0; k < 2; k++)
                p->velocity[k] -= p->velocity[k] * dt * 4;
            p->velocity[2] -= grav;
            break;
        case pt_grav:
        case pt_slowgrav:
            p->velocity[2] -= grav;
            break;
        }
    }
}
