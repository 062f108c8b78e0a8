// Mouse and joystick: the pointer held at the window centre or the buffered mouse device
// (optionally read by a smoothing thread), and the joystick's axes, buttons and hat. They
// turn into view-angle changes, movement and key events.
#pragma once
#include "core/cvar.h"
#include "server/protocol.h"

extern ConsoleVariable m_filter;
extern ConsoleVariable m_forcewheel;
extern ConsoleVariable m_accel;
extern ConsoleVariable m_directinput;
extern ConsoleVariable cl_keypad;
extern ConsoleVariable in_keymap;
extern ConsoleVariable in_joystick;  // "joystick"
extern ConsoleVariable m_rate;
extern ConsoleVariable m_showrate;

void Input_Init();
void Input_Shutdown();
void Input_StartupMouse();
void Input_ActivateMouse();
void Input_DeactivateMouse();
void Input_ClipCursorToWindow();
void Input_ShowCursor();
void Input_HideCursor();
void Input_RestartMouse();
bool Input_MouseActive();
// Whether the buffered device is acquired (the options menu shows it).
bool Input_DirectInputAcquired();
// Button bits from the window: 1 left, 2 right, 4 middle, 8 and 16 the extra buttons.
void Input_MouseButtons(int state);
// Motion gathered during long drawing (called by the sound code).
void Input_AccumulateMouse();
// Forgets the mouse buttons and the movement gathered since the last frame.
void Input_ClearStates();
// Adds the mouse and joystick movement of this frame.
void Input_Move(MoveCommand* cmd);
void Input_MouseMove(MoveCommand* cmd);
void Input_JoyMove(MoveCommand* cmd);
void Input_JoystickButtons();
void Joy_AdvancedUpdate_f();

// The clock of the smoothing thread's samples, in seconds (tests replace it).
extern double (*in_sampleClock)();
