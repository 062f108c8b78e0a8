// The 3-D renderer as the client and the host reach it: set-up, the view, dynamic lights,
// the effects the client spawns and the entity links. Filled by each program's renderer
// (builds/).
#pragma once

struct ClientEntity;

struct RendererLayer {
    void (*R_Init)();
    void (*R_PrepareNewMap)();  // the client has the new world model and its precaches
    void (*R_RenderView)();    // draws the view definition
    void (*R_SpreadDynamicLights)();  // marks what the dynamic lights reach
    void (*R_FlushSurfaceCache)();    // before level memory is released

    // Effects.
    void (*R_SpawnEntityParticles)(ClientEntity* ent);                // the particle-field effect
    void (*R_SpawnTrail)(float* start, const float* end, int kind);  // start is advanced in place
    void (*R_SpawnParticleEffect)(const float* origin, const float* direction, int color, int count);
    void (*R_SpawnExplosion)(const float* origin);
    void (*R_SpawnBlobExplosion)(const float* origin);
    void (*R_SpawnColorExplosion)(const float* origin, int colorStart, int colorLength);
    void (*R_SpawnLavaSplash)(const float* origin);
    void (*R_SpawnTeleportSplash)(const float* origin);

    void (*R_ParseParticleEffect)();  // reads svc_particle's fields; empty: the client drops them
    void (*R_LoadSkyBox)(const char* name);

    // Entities.
    void (*R_TranslatePlayerSkin)(int slot);
    void (*R_LinkEntityFragments)(ClientEntity* ent);
    void (*R_ResetEntityBlend)(ClientEntity* ent);  // smoothing restarts (software build)
    void (*R_UnlinkEntityFragments)(ClientEntity* ent);  // an entity that lost its model
    void (*R_LerpEntityOrigin)(ClientEntity* ent);       // smoothing after the relink (software build)
    void (*R_LerpEntityAngles)(ClientEntity* ent);
};

extern RendererLayer ks_render;
