// The particle pool shared by every renderer: the pool and its lists, the effects that
// spawn particles, the point file, and the ageing and motion each drawer runs per frame.
#pragma once
#include <cstdint>

#include "client/client.h"

struct Particle {
    Vec3 origin;
    float color;
    Vec3 velocity;
    float ramp;
    float die;
    int32_t type;
    Particle* next;
};

enum ParticleType { pt_static, pt_grav, pt_slowgrav, pt_fire, pt_explode, pt_explode2, pt_blob, pt_blob2 };

inline constexpr int PARTICLES_DEFAULT = 2048;
inline constexpr int PARTICLES_MIN = 512;
inline constexpr int PARTICLES_MAX = 8192;

extern Particle* r_particles;
extern int r_numParticles;
extern Particle* r_activeParticles;
extern Particle* r_freeParticles;
extern int r_tracerCount;

// The pool size from "-particles".
int R_ParticleCount();
void R_InitParticles();
void R_ResetParticles();
void R_SpawnEntityParticles(ClientEntity* ent);
void R_SpawnTrail(float* start, const float* end, int kind);
void R_ParseParticleMessage();
void R_SpawnParticleEffect(const float* origin, const float* direction, int color, int count);
void R_SpawnExplosion(const float* origin);
void R_SpawnBlobExplosion(const float* origin);
void R_SpawnColorExplosion(const float* origin, int colorStart, int colorLength);
void R_SpawnLavaSplash(const float* origin);
void R_SpawnTeleportSplash(const float* origin);
void R_LoadPointFile_f();
int R_ActiveParticleCount();

// One frame of the particles: expired ones go back to the free list, each live one is
// handed to draw before it moves and ages by the frame time (client time - previous).
void R_UpdateParticles(void (*draw)(const Particle* p, void* context), void* context);
