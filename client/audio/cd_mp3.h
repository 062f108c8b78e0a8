// The MP3 player under the CD front end: finds a file in the music folders and plays it
// on the platform's music player. The player's end notice comes back to the main thread
// as a window message, which the window procedure hands to CDAudio_MessageHandler.
#pragma once

// The end notice's window message (WM_USER + 13 where that numbering is at home).
inline constexpr int MP3_NOTIFY_MESSAGE = 1037;

// The decoder library; prints an error and returns false when it cannot start.
bool MP3_Init();
void MP3_Shutdown();
// Plays a name below the music folders; the caller stops the previous music first.
// Verbosity above 0 reports what cannot be played, any other than 0 what plays.
void MP3_Play(const char* name, int verbosity);
void MP3_PlayTrack(int n);  // "track%02i", quietly
// The path of an existing music file, or null: in the game directory's music folder, else
// in the base game's. Names that would leave the music folder are not looked up.
const char* TouchMP3(const char* name, int verbosity);
void MP3_Stop();
void MP3_SetPaused(bool paused);
// Steps 0..10 (silent to full); other steps change nothing. The step is kept for the
// files that are opened later.
void MP3_SetVolume(int step);
// Takes every pending event of the player; at the end of the file it starts again from
// the beginning when looping, else the music stops.
void MP3_HandleEvents(bool looping);
