// The sound system: effects, channels, spatialising, ambient and static sounds, and the
// per-frame update that drives the mixer.
#include "client/audio/snd_dma.h"

#include <cstdlib>
#include <cstring>

#include "client/audio/capture.h"
#include "client/audio/cd_audio.h"
#include "client/audio/snd_mem.h"
#include "client/audio/snd_mix.h"
#include "client/audio/snd_out.h"
#include "client/client.h"
#include "client/input/in_win.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/random.h"
#include "core/sys.h"
#include "model/model.h"

// Holds the playing sounds in one channel array: ambient channels at the front, then dynamic ones
// that S_PickChannel reuses, then static ones appended up to total_channels. Starting a sound
// fills a channel; S_Update then copies in the listener, works out the left and right volumes and
// has S_MixAhead paint up to a point ahead of the device. Painted time, sound time and channel
// ends share one scale in sample pairs. S_Init must come first, and S_Startup and S_Shutdown open
// and close the output after that.
SoundChannel snd_channels[MAX_CHANNELS];
// One past the last channel in use; static sounds raise it and S_StopAllSounds puts it back to
// FIRST_STATIC_CHANNEL.
int total_channels;
DmaBuffer* shm;
int32_t snd_paintedtime;
int32_t snd_soundtime;
// Stays set once S_Init has got past -nosound, while snd_started follows the output; that lets
// S_Startup open the device again after S_Shutdown.
bool snd_initialized;
bool snd_started;
bool snd_simsound;
bool snd_volumeChanged;

Vec3 listener_origin;
Vec3 listener_forward;
Vec3 listener_right;
Vec3 listener_up;

ConsoleVariable snd_nosound{"nosound", "0"};
ConsoleVariable snd_volume{"volume", "0.7", 1};
ConsoleVariable snd_precache{"precache", "1"};
ConsoleVariable snd_loadas8bit{"loadas8bit", "0"};
ConsoleVariable bgmvolume{"bgmvolume", "1", 1};
ConsoleVariable bgmbuffer{"bgmbuffer", "4096"};
ConsoleVariable ambient_level{"ambient_level", "0.3", 1};
ConsoleVariable ambient_fade{"ambient_fade", "100"};
ConsoleVariable snd_noextraupdate{"snd_noextraupdate", "0"};
ConsoleVariable snd_show{"snd_show", "0"};
ConsoleVariable snd_mixahead{"_snd_mixahead", "0.1", 1};

namespace {

// Counts single samples, left and right separately: 32768 of 2 bytes fill the 64 KB buffer
// exactly, which is 16384 pairs or about 0.74 seconds at 22050 Hz.
constexpr int kSimSamples = 32768;
constexpr int kSimBufferBytes = 64 * 1024;

sfx_t* knownSfx;
int numSfx;
sfx_t* ambientSfx[NUM_AMBIENT_CHANNELS];
int32_t soundBuffers;   // wraps of the device position
int32_t oldSamplePos;
// The entities "play" and "playvol" sound from, one more each time.
constexpr int kFirstPlayEntity = 345;
constexpr int kFirstPlayVolEntity = 543;
int playEntity = kFirstPlayEntity;
int playVolEntity = kFirstPlayVolEntity;

void S_Play_f();
void S_PlayVol_f();
void S_StopAllSounds_f() { S_StopAllSounds(true); }
void S_SoundList_f();
void S_SoundInfo_f();
void S_VolumeDown_f();
void S_VolumeUp_f();

// "name" with ".wav" appended when it has no extension.
void PlayName(char* out, size_t size, const char* arg)
{
    if (strchr(arg, '.'))
        COM_CopyBounded(out, arg, size);
    else
        snprintf(out, size, "%s.wav", arg);
}

void S_Play_f()
{
    for (int i = 1; i < Cmd_Argc(); i++) {
        char name[256];
        PlayName(name, sizeof name, Cmd_Argv(i));
        sfx_t* sfx = S_PrecacheSound(name);
        // Entity channel 0 never replaces a sound of the same entity, so several names play
        // together. The origin is the listener's present place, so the sound starts at full volume
        // and fades as the listener moves away.
        S_StartSound(playEntity++, 0, sfx, listener_origin, 1.0f, 1.0f);
    }
}

void S_PlayVol_f()
{
    if (Cmd_Argc() < 3) {
        Con_Printf("Usage: playvol <filename>\n");
        return;
    }
    // Takes name and volume in pairs; a last name without a volume is left out, so "playvol a 0.5
    // b" plays only a.
    for (int i = 1; i + 1 < Cmd_Argc(); i += 2) {
        char name[256];
        PlayName(name, sizeof name, Cmd_Argv(i));
        sfx_t* sfx = S_PrecacheSound(name);
        float vol = COM_StringToFloat(Cmd_Argv(i + 1));
        S_StartSound(playVolEntity++, 0, sfx, listener_origin, vol, 1.0f);
    }
}

void S_SoundList_f()
{
    int total = 0;
    for (int i = 0; i < numSfx; i++) {
        sfx_t* sfx = &knownSfx[i];
        auto* sc = static_cast<SoundCache*>(Cache_Lookup(&sfx->cache));
        if (!sc)
            continue;
        // stereo is 0 or 1 here: 11025 mono samples of 2 bytes take 22050 bytes, and stereo
        // doubles that.
        int size = sc->length * sc->width * (sc->stereo + 1);
        total += size;
        Con_Printf(sc->loopstart >= 0 ? "L" : " ");
        Con_Printf("(%2db) %6i : %s\n", sc->width * 8, size, sfx->name);
    }
    Con_Printf("Total resident: %i\n", total);
}

void S_SoundInfo_f()
{
    if (!snd_started || !shm) {
        Con_Printf("sound system not started\n");
        return;
    }
    Con_Printf("%5d stereo\n", shm->channels - 1);
    Con_Printf("%5d samples\n", shm->samples);
    Con_Printf("%5d samplepos\n", shm->samplepos);
    Con_Printf("%5d samplebits\n", shm->samplebits);
    Con_Printf("%5d submission_chunk\n", shm->submission_chunk);
    Con_Printf("%5d speed\n", shm->speed);
    Con_Printf("0x%x dma buffer\n", unsigned(reinterpret_cast<uintptr_t>(shm->buffer)));
    Con_Printf("%5d total_channels\n", total_channels);
}

// The result is held to 0..1, so a step up from 0.95 gives 1.
void ChangeVolume(float delta)
{
    S_LocalSound("misc/menu3.wav");
    float v = snd_volume.value + delta;
    if (v < 0)
        v = 0;
    if (v > 1)
        v = 1;
    Cvar_SetValue("volume", v);
    snd_volumeChanged = true;
}

void S_VolumeDown_f() { ChangeVolume(-0.1f); }
void S_VolumeUp_f() { ChangeVolume(0.1f); }

bool IsViewEntity(int entnum) { return entnum == cl.viewentity; }

}  // namespace

int S_NumKnownSfx() { return numSfx; }
sfx_t* S_KnownSfx(int index) { return index >= 0 && index < numSfx ? &knownSfx[index] : nullptr; }

void S_Init()
{
    snd_initialized = snd_started = false;
    // Leaves before any registration, so with -nosound the commands and variables below do not
    // exist.
    if (COM_CheckParm("-nosound"))
        return;

    Con_Printf("\nSound Initialization\n");
    snd_simsound = COM_CheckParm("-simsound") != 0;

    Cmd_AddCommand("play", S_Play_f);
    Cmd_AddCommand("playvol", S_PlayVol_f);
    Cmd_AddCommand("stopsound", S_StopAllSounds_f);
    Cmd_AddCommand("soundlist", S_SoundList_f);
    Cmd_AddCommand("soundinfo", S_SoundInfo_f);
    Cmd_AddCommand("volumedown", S_VolumeDown_f);
    Cmd_AddCommand("volumeup", S_VolumeUp_f);

    Cvar_RegisterVariable(&snd_nosound, nullptr);
    Cvar_RegisterVariable(&snd_volume, nullptr);
    Cvar_RegisterVariable(&snd_precache, nullptr);
    Cvar_RegisterVariable(&snd_loadas8bit, nullptr);
    Cvar_RegisterVariable(&bgmvolume, CDAudio_BgmVolumeChanged);
    Cvar_RegisterVariable(&bgmbuffer, nullptr);
    Cvar_RegisterVariable(&ambient_level, nullptr);
    Cvar_RegisterVariable(&ambient_fade, nullptr);
    Cvar_RegisterVariable(&snd_noextraupdate, nullptr);
    Cvar_RegisterVariable(&snd_show, nullptr);
    Cvar_RegisterVariable(&snd_mixahead, nullptr);

    if (host_parms.memsize < 0x800000) {
        Cvar_Set("loadas8bit", "1");
        Con_Printf("loading all sounds as 8bit\n");
    }

    // A start from scratch: the device is chosen anew; the times and the entities of the
    // play commands start over.
    snd_initialized = true;
    SNDDMA_ForgetChoice();
    snd_paintedtime = snd_soundtime = 0;
    soundBuffers = oldSamplePos = 0;
    playEntity = kFirstPlayEntity;
    playVolEntity = kFirstPlayVolEntity;
    S_Startup();
    S_InitScaleTable();

    // Has to exist before the first S_PrecacheSound below, which looks names up in it.
    knownSfx = static_cast<sfx_t*>(Hunk_Alloc(MAX_SFX * int(sizeof(sfx_t)), "sfx_t"));
    numSfx = 0;

    if (snd_simsound) {
        shm = static_cast<DmaBuffer*>(Hunk_Alloc(int(sizeof(DmaBuffer)), "shm"));
        shm->gamealive = 1;
        shm->soundalive = 1;
        shm->splitbuffer = 0;
        shm->channels = 2;
        shm->samples = kSimSamples;
        shm->submission_chunk = 1;
        shm->samplepos = 0;
        shm->samplebits = 16;
        shm->speed = 22050;
        shm->buffer = static_cast<uint8_t*>(Hunk_Alloc(kSimBufferBytes, "shmbuf"));
    }

    if (shm)
        Con_Printf("Sound sampling rate: %i Hz\n", shm->speed);
    // S_Startup reported a rate before the simulated buffer was made, so it is reported again once
    // shm is final.
    Capture_SetSoundSpeed(shm ? shm->speed : 0);

    ambientSfx[0] = S_PrecacheSound("ambience/water1.wav");
    ambientSfx[1] = S_PrecacheSound("ambience/wind2.wav");
    S_StopAllSounds(true);
}

void S_Startup()
{
    if (!snd_initialized)
        return;
    if (!snd_simsound && !SNDDMA_Init()) {
        snd_started = false;
        Capture_SetSoundSpeed(0);
        return;
    }
    snd_started = true;
    Capture_SetSoundSpeed(shm ? shm->speed : 0);
}

void S_Shutdown()
{
    if (!snd_started)
        return;
    // Clears shm and the flag before the device is closed, so nothing mixes into a buffer that is
    // going away.
    if (shm)
        shm->gamealive = 0;
    shm = nullptr;
    snd_started = false;
    Capture_SetSoundSpeed(0);
    if (!snd_simsound)
        SNDDMA_Shutdown();
}

// Finds the entry by exact, case-sensitive name or appends a new one. Entries are not moved or
// removed until S_Init builds a new table, so callers may keep the pointer.
sfx_t* S_FindName(const char* name)
{
    if (!name)
        Sys_FatalError("S_FindName: NULL\n");
    // The name needs room for its terminating zero, so a length equal to SFX_NAME_SIZE is already
    // too long.
    if (strlen(name) >= SFX_NAME_SIZE)
        Host_Error("Sound name too long: %s", name);
    for (int i = 0; i < numSfx; i++)
        if (!strcmp(knownSfx[i].name, name))
            return &knownSfx[i];
    if (numSfx == MAX_SFX)
        Host_Error("S_FindName: out of sfx_t");
    sfx_t* sfx = &knownSfx[numSfx++];
    COM_CopyBounded(sfx->name, name, sizeof sfx->name);
    return sfx;
}

// Gives null while sound is off, which S_StartSound and S_StaticSound accept. With precache at 0
// only the name is entered, and the data is loaded when the sound starts.
sfx_t* S_PrecacheSound(const char* name)
{
    if (!snd_started || snd_nosound.value)
        return nullptr;
    sfx_t* sfx = S_FindName(name);
    if (snd_precache.value)
        S_LoadSound(sfx);
    return sfx;
}

void S_TouchSound(const char* name)
{
    if (!snd_started)
        return;
    Cache_Lookup(&S_FindName(name)->cache);
}

void S_BeginPrecaching() {}
void S_EndPrecaching() {}

// Chooses a dynamic channel to overwrite, or null when the player's own sounds hold all of them
// against another entity. Without a match on entity and channel, the one with the least time left
// goes: at painted time 1000, ends of 5000, 0 and 3000 leave 4000, -1000 and 2000, so the second
// is taken. Finished and stopped channels therefore go first.
SoundChannel* S_PickChannel(int entnum, int entchannel)
{
    int firstToDie = -1;
    int lifeLeft = 0x7fffffff;
    for (int i = FIRST_DYNAMIC_CHANNEL; i < FIRST_STATIC_CHANNEL; i++) {
        SoundChannel& ch = snd_channels[i];
        // An entity channel of 0 matches nothing and -1 matches any sound of that entity. This
        // test precedes the protection below, so the player can replace a sound of their own.
        if (entchannel != 0 && ch.entnum == entnum && (ch.entchannel == entchannel || entchannel == -1)) {
            firstToDie = i;
            break;
        }
        // Others never cut off the player's own sounds.
        if (IsViewEntity(ch.entnum) && !IsViewEntity(entnum) && ch.sfx)
            continue;
        if (ch.end - snd_paintedtime < lifeLeft) {
            lifeLeft = ch.end - snd_paintedtime;
            firstToDie = i;
        }
    }
    if (firstToDie == -1)
        return nullptr;
    snd_channels[firstToDie].sfx = nullptr;
    return &snd_channels[firstToDie];
}

// Volume falls in a straight line with distance and is shifted between the sides by direction.
// With master_vol 255, dist_mult 1/1500 and a source 750 units away, straight ahead gives 127 on
// both sides, and straight to the right gives 255 right and 0 left.
void S_Spatialize(SoundChannel* ch)
{
    if (IsViewEntity(ch->entnum)) {
        ch->leftvol = ch->rightvol = ch->master_vol;
        return;
    }
    Vec3 source;
    Vec_Subtract(ch->origin, listener_origin, source);
    // Vec_Normalize returns the length and also makes source a unit vector, which the dot product
    // needs to stay within -1..1.
    float dist = Vec_Normalize(source) * ch->dist_mult;
    float dot = Vec_Dot(listener_right, source);
    float rscale = 1.0f, lscale = 1.0f;
    if (!shm || shm->channels != 1) {
        rscale = 1.0f + dot;
        lscale = 1.0f - dot;
    }
    // Beyond the range 1 - dist is negative, hence the clamp to 0. Close by and fully to one side,
    // the result can come near twice master_vol.
    ch->rightvol = int(float(ch->master_vol) * ((1.0f - dist) * rscale));
    if (ch->rightvol < 0)
        ch->rightvol = 0;
    ch->leftvol = int(float(ch->master_vol) * ((1.0f - dist) * lscale));
    if (ch->leftvol < 0)
        ch->leftvol = 0;
}

void S_StartSound(int entnum, int entchannel, sfx_t* sfx, const Vec3 origin, float fvol, float attenuation)
{
    if (!snd_started || !sfx || snd_nosound.value)
        return;
    SoundChannel* target = S_PickChannel(entnum, entchannel);
    if (!target)
        return;

    *target = SoundChannel{};
    Vec_Copy(origin, target->origin);
    target->dist_mult = attenuation / 1500.0f;
    target->master_vol = int(fvol * 255);
    target->entnum = entnum;
    target->entchannel = entchannel;
    S_Spatialize(target);
    // An inaudible sound is dropped before its data is loaded, and does not begin later if the
    // listener comes closer. The channel stays free because sfx is still null, though the sound it
    // held is already gone.
    if (!target->leftvol && !target->rightvol)
        return;

    SoundCache* sc = S_LoadSound(sfx);
    if (!sc)
        return;
    target->sfx = sfx;
    target->pos = 0;
    target->end = snd_paintedtime + sc->length;

    // Identical sounds started together are spread out a little, so that they do not
    // simply add up.
    for (int i = FIRST_DYNAMIC_CHANNEL; i < FIRST_STATIC_CHANNEL; i++) {
        SoundChannel* check = &snd_channels[i];
        // A position other than 0 means the other copy is already under way or was shifted itself,
        // so the two do not line up.
        if (check == target || check->sfx != sfx || check->pos)
            continue;
        // A tenth of a second: at 22050 Hz the skip is 0 to 2204 sample pairs.
        int range = int(0.1 * shm->speed);
        int skip = range > 0 ? ks_rand() % range : 0;
        // Within the sound: a skip past its end would make the copy silent.
        if (skip >= sc->length)
            skip = sc->length > 0 ? sc->length - 1 : 0;
        // Both move by the same amount to keep the end true: 11025 samples with a skip of 1000
        // start at 1000 and end 10025 after the painted time.
        target->pos += skip;
        target->end -= skip;
        break;
    }
}

// Needs the exact entity channel, with no wildcard for -1, and stops the first match only. The end
// of 0 makes the channel an early choice for S_PickChannel.
void S_StopSound(int entnum, int entchannel)
{
    for (int i = FIRST_DYNAMIC_CHANNEL; i < FIRST_STATIC_CHANNEL; i++) {
        if (snd_channels[i].entnum == entnum && snd_channels[i].entchannel == entchannel) {
            snd_channels[i].end = 0;
            snd_channels[i].sfx = nullptr;
            return;
        }
    }
}

void S_StopAllSounds(bool clear)
{
    if (!snd_started)
        return;
    total_channels = FIRST_STATIC_CHANNEL;
    // Ambient and static channels are wiped too, so static sounds have to be placed again through
    // S_StaticSound.
    memset(snd_channels, 0, sizeof snd_channels);
    if (clear)
        S_ClearBuffer();
}

void S_StaticSound(sfx_t* sfx, const Vec3 origin, float vol, float attenuation)
{
    if (!sfx)
        return;
    if (total_channels == MAX_CHANNELS) {
        Con_Printf("total_channels == MAX_CHANNELS\n");
        return;
    }
    SoundChannel* ss = &snd_channels[total_channels++];
    SoundCache* sc = S_LoadSound(sfx);
    if (!sc)
        return;
    // A static channel is started once and left to run, so only a sound with a loop point is of
    // use in it.
    if (sc->loopstart == -1) {
        Con_Printf("Sound %s not looped\n", sfx->name);
        return;
    }
    ss->sfx = sfx;
    Vec_Copy(origin, ss->origin);
    // Unlike S_StartSound, the volume is already on the 0..255 scale.
    ss->master_vol = int(vol);
    // Attenuation comes in 64ths here: 64 has the reach of 1.0 in S_StartSound.
    ss->dist_mult = (attenuation / 64) / 1500.0f;
    ss->end = snd_paintedtime + sc->length;
    S_Spatialize(ss);
}

void S_UpdateAmbientSounds()
{
    if (!cl.worldmodel)
        return;
    BspLeaf* leaf = Mod_PointInLeaf(listener_origin, cl.worldmodel);
    if (!leaf || !ambient_level.value) {
        // Silences at once without a fade; master_vol is kept, so the fade goes on from there when
        // the channels return.
        for (int i = 0; i < NUM_AMBIENT_CHANNELS; i++)
            snd_channels[i].sfx = nullptr;
        return;
    }
    for (int i = 0; i < NUM_AMBIENT_CHANNELS; i++) {
        SoundChannel* ch = &snd_channels[i];
        ch->sfx = i < 2 ? ambientSfx[i] : nullptr;
        // A leaf level of 200 at the default 0.3 gives a target of 60; a level of 20 gives 6,
        // which counts as silence.
        float vol = ambient_level.value * float(leaf->ambientLevels[i]);
        if (vol < 8)
            vol = 0;
        // ambient_fade is in volume units per second: at 100, a frame of 0.05 seconds moves the
        // volume by 5. The tests after each step stop it at the target, so 58 goes to 60 and not
        // 63.
        float step = float(host_clock.frametime) * ambient_fade.value;
        if (float(ch->master_vol) < vol) {
            ch->master_vol = int(float(ch->master_vol) + step);
            if (float(ch->master_vol) > vol)
                ch->master_vol = int(vol);
        } else if (float(ch->master_vol) > vol) {
            ch->master_vol = int(float(ch->master_vol) - step);
            if (float(ch->master_vol) < vol)
                ch->master_vol = int(vol);
        }
        // Ambient sound has no direction, and S_Update starts spatialising after these channels,
        // so the volumes are set here.
        ch->leftvol = ch->rightvol = ch->master_vol;
    }
}

void S_Update(const float* origin, const float* forward, const float* right, const float* up)
{
    if (!snd_started || snd_blocked > 0)
        return;
    Vec_Copy(origin, listener_origin);
    Vec_Copy(forward, listener_forward);
    Vec_Copy(right, listener_right);
    Vec_Copy(up, listener_up);

    S_UpdateAmbientSounds();

    SoundChannel* combine = nullptr;
    for (int i = FIRST_DYNAMIC_CHANNEL; i < total_channels; i++) {
        SoundChannel* ch = &snd_channels[i];
        if (!ch->sfx)
            continue;
        // Computed afresh each frame, which also undoes the merging done below in the last one.
        S_Spatialize(ch);
        if (!ch->leftvol && !ch->rightvol)
            continue;
        if (i < FIRST_STATIC_CHANNEL)
            continue;
        // Many torches of one effect cost one mix.
        if (combine && combine->sfx == ch->sfx) {
            // The volume is moved, not copied; left in both channels it would be mixed twice.
            // Three torches with left volumes 40, 30 and 20 become 90, 0 and 0.
            combine->leftvol += ch->leftvol;
            combine->rightvol += ch->rightvol;
            ch->leftvol = ch->rightvol = 0;
            continue;
        }
        // The search ends at i itself when no earlier static channel has this effect. An earlier
        // one that is out of hearing still serves as the carrier and takes over the volume.
        int j = FIRST_STATIC_CHANNEL;
        while (j < i && snd_channels[j].sfx != ch->sfx)
            j++;
        combine = &snd_channels[j];
        if (combine != ch) {
            combine->leftvol += ch->leftvol;
            combine->rightvol += ch->rightvol;
            ch->leftvol = ch->rightvol = 0;
        }
    }

    if (snd_show.value) {
        // Counted after the merging, so a group of equal static sounds shows as one.
        int audible = 0;
        for (int i = 0; i < total_channels; i++)
            if (snd_channels[i].sfx && (snd_channels[i].leftvol || snd_channels[i].rightvol))
                audible++;
        Con_Printf("----(%i)----\n", audible);
    }

    S_MixAhead();
}

void S_UpdateSoundTime()
{
    if (Capture_AdvanceSoundTime(&snd_soundtime))
        return;
    int fullSamples = shm->samples / shm->channels;
    int samplePos = SNDDMA_GetPosition();
    // A smaller position than last time means the ring wrapped. This has to run at least once per
    // ring length, or a wrap goes uncounted.
    if (samplePos < oldSamplePos) {
        soundBuffers++;
        // Keeps the times far from the 32-bit limit.
        if (snd_paintedtime > 0x40000000) {
            soundBuffers = 0;
            snd_paintedtime = fullSamples;
            // The channel ends belong to the old time scale and would lie far in the future on the
            // new one.
            S_StopAllSounds(true);
        }
    }
    oldSamplePos = samplePos;
    // The device position counts single samples: with 32768 stereo samples, two wraps and position
    // 1000 give 2 * 16384 + 500 = 33268 pairs.
    snd_soundtime = soundBuffers * fullSamples + samplePos / shm->channels;
}

void S_MixAhead()
{
    if (!snd_started || snd_blocked > 0 || !shm)
        return;
    S_UpdateSoundTime();
    // When mixing has fallen behind the output, the missed stretch is skipped, since it could no
    // longer be heard in time.
    if (snd_paintedtime < snd_soundtime)
        snd_paintedtime = snd_soundtime;

    // Mixes _snd_mixahead seconds in advance: 0.1 at 22050 Hz is 2205 pairs. More bridges longer
    // frames but delays new sounds.
    int endtime = int(float(snd_soundtime) + snd_mixahead.value * float(shm->speed));
    int samps = shm->samples / shm->channels;
    // Going more than one ring ahead would overwrite samples that have not been played yet.
    if (endtime - snd_soundtime > samps)
        endtime = snd_soundtime + samps;

    SNDDMA_KeepPlaying();
    S_PaintChannels(endtime);
    SNDDMA_Submit();
}

void S_ExtraUpdate()
{
    // During a capture each S_MixAhead moves the sound clock on by a whole video frame, so an
    // extra call would push the sound ahead of the picture.
    if (Capture_IsActive())
        return;
    Input_AccumulateMouse();
    if (snd_noextraupdate.value)
        return;
    S_MixAhead();
}

void S_LocalSound(const char* name)
{
    if (snd_nosound.value || !snd_started)
        return;
    sfx_t* sfx = S_PrecacheSound(name);
    if (!sfx) {
        Con_Printf("S_LocalSound: can't cache %s\n", name);
        return;
    }
    static const Vec3 zero = {0, 0, 0};
    // Playing from the view entity gives full volume whatever the origin, and channel -1 replaces
    // a sound the player already has running.
    S_StartSound(cl.viewentity, -1, sfx, zero, 1, 1);
}
