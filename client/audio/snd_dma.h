// The sound system: the table of known sound effects, the playing channels, the listener,
// and the per-frame update that spatialises the channels and has the mixer paint ahead of
// the output device. Everything runs on the main thread from the host frame.
#pragma once
#include <cstdint>

#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/memory.h"

inline constexpr int MAX_CHANNELS = 128;
inline constexpr int MAX_DYNAMIC_CHANNELS = 8;
inline constexpr int NUM_AMBIENT_CHANNELS = 4;
inline constexpr int FIRST_DYNAMIC_CHANNEL = NUM_AMBIENT_CHANNELS;                       // 4
inline constexpr int FIRST_STATIC_CHANNEL = NUM_AMBIENT_CHANNELS + MAX_DYNAMIC_CHANNELS;  // 12
inline constexpr int MAX_SFX = 512;
inline constexpr int SFX_NAME_SIZE = 64;

// One known sound effect; records are never removed.
struct sfx_t {
    char name[SFX_NAME_SIZE];  // below "sound/", e.g. "misc/menu1.wav"
    CacheUser cache;           // its SoundCache, empty when not loaded or evicted
};

// A loaded sound, converted to the output speed; the samples follow the header.
struct SoundCache {
    int32_t length;     // samples after conversion
    int32_t loopstart;  // -1: does not loop
    int32_t speed;
    int32_t width;      // 1 signed 8-bit, 2 signed 16-bit
    int32_t stereo;     // always 0 once converted
    uint8_t data[4];    // length x width bytes
};
inline constexpr int SOUNDCACHE_HEADER = 24;

struct SoundChannel {
    sfx_t* sfx;  // null when free
    int32_t leftvol;
    int32_t rightvol;
    int32_t end;  // painted time at which the sound ends
    int32_t pos;  // next sample to paint
    int32_t entnum;
    int32_t entchannel;  // 0 any (never replaces), -1 matches every channel when picking
    Vec3 origin;
    float dist_mult;     // attenuation / 1500
    int32_t master_vol;  // 0..255
};

// The output ring the mixer writes into.
struct DmaBuffer {
    int32_t gamealive;
    int32_t soundalive;
    int32_t splitbuffer;
    int32_t channels;
    int32_t samples;  // ring length in single samples, a power of two
    int32_t submission_chunk;
    int32_t samplepos;
    int32_t samplebits;
    int32_t speed;
    uint8_t* buffer;  // null for the ring buffer device, which is reached by locking
};

extern SoundChannel snd_channels[MAX_CHANNELS];
extern int total_channels;
extern DmaBuffer* shm;  // null while no output exists
extern int32_t snd_paintedtime;  // sample pairs since the sound system started
extern int32_t snd_soundtime;
extern bool snd_initialized;
extern bool snd_started;
extern bool snd_simsound;  // -simsound: a memory ring of our own, no device
extern bool snd_volumeChanged;  // set by volumeup/volumedown, cleared by the volume bar

extern Vec3 listener_origin;
extern Vec3 listener_forward;
extern Vec3 listener_right;
extern Vec3 listener_up;

extern ConsoleVariable snd_nosound;     // "nosound"
extern ConsoleVariable snd_volume;      // "volume"
extern ConsoleVariable snd_precache;    // "precache"
extern ConsoleVariable snd_loadas8bit;  // "loadas8bit"
extern ConsoleVariable bgmvolume;
extern ConsoleVariable bgmbuffer;
extern ConsoleVariable ambient_level;
extern ConsoleVariable ambient_fade;
extern ConsoleVariable snd_noextraupdate;
extern ConsoleVariable snd_show;
extern ConsoleVariable snd_mixahead;  // "_snd_mixahead"

void S_Init();
void S_Startup();
void S_Shutdown();
sfx_t* S_FindName(const char* name);
sfx_t* S_PrecacheSound(const char* name);
void S_TouchSound(const char* name);
void S_BeginPrecaching();
void S_EndPrecaching();
void S_StartSound(int entnum, int entchannel, sfx_t* sfx, const Vec3 origin, float fvol, float attenuation);
void S_StopSound(int entnum, int entchannel);
void S_StopAllSounds(bool clear);
void S_StaticSound(sfx_t* sfx, const Vec3 origin, float vol, float attenuation);
void S_Update(const float* origin, const float* forward, const float* right, const float* up);
void S_ExtraUpdate();
void S_LocalSound(const char* name);
void S_MixAhead();
void S_UpdateSoundTime();

SoundChannel* S_PickChannel(int entnum, int entchannel);
void S_Spatialize(SoundChannel* ch);
void S_UpdateAmbientSounds();

// The effect table, for the loader's and the tests' eyes.
int S_NumKnownSfx();
sfx_t* S_KnownSfx(int index);
