// The MP3 player: file lookup in the music folders, opening, stopping, pausing, volume
// steps and the end-of-file events, over platform/music.
#include "client/audio/cd_mp3.h"

#include <cstring>

#include "core/common.h"
#include "core/console.h"
#include "core/files.h"
#include "core/sys.h"
#include "platform/music.h"

namespace {

constexpr int kPathSize = 1024;

// Hundredths of a decibel for each volume step.
constexpr int kVolumeSteps[11] = {-10000, -2000, -1400, -1040, -800, -602, -440, -310, -190, -90, 0};

bool libraryUp;
bool playing;
int volumeStep = 10;
char path[kPathSize];

// An absolute name or a ".." component would reach outside the music folder.
bool StaysInFolder(const char* name)
{
    if (name[0] == '/')
        return false;
    for (const char* p = name; *p;) {
        const char* end = strchr(p, '/');
        size_t n = end ? size_t(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p += n;
        if (*p)
            p++;
    }
    return true;
}

// The path formatted from a music folder, when it fits and names a readable file.
bool TryFolder(const char* folder, const char* name)
{
    return COM_FormatChecked("TouchMP3", path, sizeof path, "%s/music/%s", folder, name) >= 0 &&
           Sys_FileExists(path) > 0;
}

// Opens the file, registers for its end notice and starts it; false when nothing plays.
bool MP3_Open(const char* file, int verbosity)
{
    if (!file || !libraryUp)
        return false;
    PlatMusicOpen result = PlatMusic_Open(file);
    if (result == PlatMusicOpen::NotMp3) {
        if (verbosity > 0)
            Con_Printf("%s is not a playable MP3 file\n", file);
        else
            Con_DevPrintf("%s is not a playable MP3 file\n", file);
    }
    if (result != PlatMusicOpen::Ok)
        return false;
    PlatMusic_SetNotifyMessage(MP3_NOTIFY_MESSAGE, 0);
    PlatMusic_SetVolume(kVolumeSteps[volumeStep]);
    if (!PlatMusic_Run() || PlatMusic_GetState() != PlatMusicState::Running) {
        PlatMusic_SetNotifyMessage(0, 0);
        PlatMusic_Close();
        return false;
    }
    playing = true;
    return true;
}

}  // namespace

bool MP3_Init()
{
    if (!PlatMusic_Init()) {
        Con_Printf("ERROR - Could not initialize COM library");
        return false;
    }
    libraryUp = true;
    return true;
}

void MP3_Shutdown()
{
    if (!libraryUp)
        return;
    MP3_Stop();
    PlatMusic_Shutdown();
    libraryUp = false;
}

const char* TouchMP3(const char* name, int verbosity)
{
    char file[kPathSize];
    COM_CopyBounded(file, name, sizeof file);
    COM_DefaultExtension(file, ".mp3", sizeof file);
    bool found = StaysInFolder(file) &&
                 (TryFolder(com_gamedir, file) || TryFolder(COM_FormatTemp("%s/zu1", com_basedir), file));
    if (!found) {
        if (verbosity > 0)
            Con_Printf("couldn't find %s!!!\n", file);
        return nullptr;
    }
    if (verbosity)
        Con_DevPrintf("playing %s\n", path);
    return path;
}

void MP3_Play(const char* name, int verbosity)
{
    // Callers stop the music only when music is allowed; whatever still plays goes now,
    // or it would play on out of reach.
    MP3_Stop();
    MP3_Open(TouchMP3(name, verbosity), verbosity);
}

void MP3_PlayTrack(int n)
{
    char name[16];
    snprintf(name, sizeof name, "track%02i", n);
    MP3_Play(name, -1);
}

void MP3_Stop()
{
    if (!libraryUp || !playing)
        return;
    PlatMusic_SetNotifyMessage(0, 0);
    PlatMusic_Stop();
    PlatMusic_Close();
    playing = false;
}

void MP3_SetPaused(bool paused)
{
    if (!libraryUp || !playing)
        return;
    if (paused)
        PlatMusic_Pause();
    else
        PlatMusic_Run();
}

void MP3_SetVolume(int step)
{
    if (step < 0 || step > 10)
        return;
    volumeStep = step;
    if (libraryUp && playing)
        PlatMusic_SetVolume(kVolumeSteps[step]);
}

void MP3_HandleEvents(bool looping)
{
    if (!libraryUp || !playing)
        return;
    PlatMusicEvent e;
    while (playing && PlatMusic_GetEvent(&e)) {
        if (e != PlatMusicEvent::Complete)
            continue;
        if (looping)
            PlatMusic_SetPosition(0);
        else
            MP3_Stop();
    }
}
