// The CD front end over the MP3 player.
#include "client/audio/cd_audio.h"

#include <cstdint>

#include "client/audio/cd_mp3.h"
#include "client/audio/snd_dma.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"

// Turns track requests, console commands and cvar changes into calls on the MP3 player, and holds
// two things that player does not keep: whether music is enabled and whether the current file
// repeats. CDAudio_Init has to succeed first, since it sets the flags and adds the commands. When
// a file ends, CDAudio_MessageHandler passes the repeat flag to MP3_HandleEvents, which rewinds or
// stops.
ConsoleVariable cd_enabled{"cd_enabled", "1", 1};

namespace {

bool initialised;
bool enabled;
bool looping;
uint8_t lastTrack;

bool MusicAllowed() { return snd_started && enabled; }

void PrintUsage()
{
    Con_Printf("%s play|stop|pause|resume\n", Cmd_Argv(0));
    Con_Printf(" Put MP3s in gamedir/music!!!\n");
    Con_Printf(" spaces are allowed in file names\n");
}

// The arguments from first on, joined with single spaces (cut to fit).
void JoinArgs(int first, char* out, size_t size)
{
    out[0] = 0;
    for (int i = first; i < Cmd_Argc(); i++) {
        if (i > first)
            COM_Strlcat(out, " ", size);
        COM_Strlcat(out, Cmd_Argv(i), size);
    }
}

void PlayNamed(const char* name)
{
    MP3_Play(name, 1);
    // Set even when the file could not be opened; MP3_HandleEvents ignores it while nothing plays.
    looping = true;
}

void CD_f()
{
    if (Cmd_Argc() < 2) {
        PrintUsage();
        return;
    }
    const char* command = Cmd_Argv(1);
    if (!COM_CompareNoCase(command, "play")) {
        char name[128];
        JoinArgs(2, name, sizeof name);
        if (MusicAllowed())
            MP3_Stop();
        PlayNamed(name);
    } else if (!COM_CompareNoCase(command, "stop")) {
        CDAudio_Stop();
    } else if (!COM_CompareNoCase(command, "pause")) {
        CDAudio_Pause();
    } else if (!COM_CompareNoCase(command, "resume")) {
        CDAudio_Resume();
    }
}

void MP3_f()
{
    if (Cmd_Argc() < 2) {
        PrintUsage();
        return;
    }
    if (!COM_CompareNoCase(Cmd_Argv(1), "stop")) {
        CDAudio_Stop();
        return;
    }
    char name[1024];
    JoinArgs(1, name, sizeof name);
    if (snd_started)
        MP3_Stop();
    PlayNamed(name);
}

void EnabledChanged()
{
    if (cd_enabled.value != 0) {
        // The variable is kept at 0 or 1: a value of 5 is set to 1, and the nested call does the
        // enabling.
        if (cd_enabled.value != 1) {
            Cvar_Set("cd_enabled", "1");  // comes back here with 1
            return;
        }
        if (!initialised) {
            Con_Printf("CDAudio cannot be enabled because the device was not initialized\n");
        } else if (!enabled) {
            enabled = true;
            Con_Printf("MP3 enabled: Music on next map change\n");
        }
        return;
    }
    if (!initialised)
        return;
    if (enabled) {
        Con_DevPrintf("CDAudio has been turned off.\n");
        // Only repeating music is cut off here; a file meant to play once runs on to its end,
        // where MP3_HandleEvents stops it.
        if (looping)
            MP3_Stop();
        enabled = false;
    } else {
        Con_DevPrintf("CDAudio is already off\n");
    }
}

}  // namespace

int CDAudio_Init()
{
    if (cls.state == ca_dedicated)
        return -1;
    Cvar_RegisterVariable(&cd_enabled, EnabledChanged);
    if (COM_CheckParm("-nocdaudio")) {
        enabled = false;
        return -1;
    }
    if (!MP3_Init())
        return -1;
    initialised = enabled = true;
    looping = false;
    Cmd_AddCommand("cd", CD_f);
    Cmd_AddCommand("mp3", MP3_f);
    return 0;
}

void CDAudio_Shutdown()
{
    // Also when disabled: a file left playing would still be mixed at exit.
    if (initialised)
        MP3_Shutdown();
}

void CDAudio_Play(int track, bool loop)
{
    // Cleared before the checks, so a request that is turned down lets the current file play to
    // its end without repeating.
    looping = false;
    if (!snd_started)
        return;
    // The byte wraps: track 0 gives -1, stored as 255 and rejected as above 99, while track 2
    // gives 1 and plays track01.
    lastTrack = uint8_t(track - 1);
    Con_DevPrintf("Track name is %02i\n", lastTrack);
    if (lastTrack < 1 || lastTrack > 99 || !enabled)
        return;
    MP3_Stop();
    MP3_PlayTrack(lastTrack);
    looping = loop;
}

void CDAudio_Stop()
{
    if (MusicAllowed())
        MP3_Stop();
}

void CDAudio_Pause()
{
    if (MusicAllowed())
        MP3_SetPaused(true);
}

void CDAudio_Resume()
{
    if (MusicAllowed())
        MP3_SetPaused(false);
}

void CDAudio_Update() {}

void CDAudio_BgmVolumeChanged()
{
    // Maps 0..1 to the steps 0..10, so 0.5 becomes step 5; a value of 2 gives 20, which
    // MP3_SetVolume ignores.
    if (snd_started)
        MP3_SetVolume(COM_FloatToInt(float(bgmvolume.value * 10.0f)));
}

int CDAudio_MessageHandler()
{
    MP3_HandleEvents(looping);
    return 0;
}

int CDAudio_IsEnabled()
{
    if (!initialised)
        return -1;
    return enabled ? 1 : 0;
}
