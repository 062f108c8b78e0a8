// Demos: the server messages one client received, with its view angles, written block by
// block to a ".dem" file and fed back to the parser at playback. CL_GetMessage and
// CL_StopPlayback (client/client.h) are the entry points the rest of the client uses.
#pragma once
#include <cstdint>

inline constexpr int DEMO_MAX_BLOCK = 8000;  // MAX_MSGLEN: the longest message a block holds

// The commands `record`, `stop`, `playdemo` and `timedemo`.
void CL_Record_f();
void CL_Stop_f();
void CL_PlayDemo_f();
void CL_TimeDemo_f();

// Closes a running recording with its end block (what `stop` does, from any caller).
void CL_StopRecording();
// The next block of the demo being played into net_message: 1, or 0 when none is due.
int CL_ReadDemoMessage();
// net_message as one block of the recording.
void CL_WriteDemoMessage();
// Ends a time demo and prints its frame rate.
void CL_FinishTimeDemo();

// Swaps the text "coop 0" for "cmd xs" in the stufftext items that open a message, so that
// a demo never sets the player's own cvar when it plays.
void CL_FilterDemoMessage(uint8_t* data, int size);
