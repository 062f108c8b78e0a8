// Movie capture: the game written to an AVI file, one video frame per captured screen
// update and the mixed sound of the same time, PCM or MP3. While a capture runs the host
// uses a fixed frame time and the sound clock follows the frames, not the device.
#pragma once
#include <cstdint>
#include <span>

#include "core/cvar.h"

extern ConsoleVariable capture_codec;
extern ConsoleVariable capture_fps;
extern ConsoleVariable capture_dir;
extern ConsoleVariable capture_console;
extern ConsoleVariable capture_hack;
extern ConsoleVariable capture_mp3;
extern ConsoleVariable capture_mp3_kbps;

// Screen set-up: the commands and variables, when the movie library is there.
void Capture_Init();

bool Capture_IsActive();
// The host's frame time while a capture is active.
double Capture_FrameTime();

// The sound output's rate in samples per second (0: no output); the sound system sets it
// when it opens or closes its output. Without an output a capture has no audio stream.
void Capture_SetSoundSpeed(int speed);
// While active, moves the sound time (sample pairs) on by one frame and returns true; the
// sound system reads the device position otherwise.
bool Capture_AdvanceSoundTime(int32_t* soundTime);
// Every block of interleaved 16-bit stereo samples the mixer writes to the output ring.
void Capture_AddAudio(std::span<const int16_t> samples);

// End of each screen update (the GL programs): reads the screen through the variant table.
void Capture_GrabFrame();
// For a program's own grab: whether this update's frame is to be written (the
// capture_hack skipping), and the frame itself, BGR rows from the bottom up.
bool Capture_FrameDue();
void Capture_WriteVideoFrame(std::span<const uint8_t> bgr, int width, int height);

// Demo playback stopped: ends a capture that capturedemo started.
void Capture_DemoEnded();
// Finishes the file of a running capture (the headers and index are written here).
void Capture_Stop();
