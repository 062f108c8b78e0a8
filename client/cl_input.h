// Movement input: the held buttons that "+name"/"-name" bindings drive, the move command
// built from them once per frame, and the queue that sends moves with an optional delay.
#pragma once
#include "core/cvar.h"
#include "server/protocol.h"

// A button held by up to two keys at once.
struct KeyButton {
    int down[2];  // key numbers holding it, 0 none, -1 a command typed without a key number
    int state;    // KEYBUTTON_* bits
};
inline constexpr int KEYBUTTON_HELD = 1;
inline constexpr int KEYBUTTON_WENT_DOWN = 2;  // since the last CL_KeyState
inline constexpr int KEYBUTTON_WENT_UP = 4;

extern KeyButton in_mlook, in_klook;
extern KeyButton in_left, in_right, in_forward, in_back;
extern KeyButton in_lookup, in_lookdown, in_moveleft, in_moveright;
extern KeyButton in_strafe, in_speed, in_use, in_jump, in_attack;
extern KeyButton in_up, in_down;

extern int in_impulse;  // pending impulse, 0 none

extern ConsoleVariable ks_lag;  // move delay in milliseconds

inline constexpr int MOVE_QUEUE_SLOTS = 32;
inline constexpr int MOVE_SLOT_SIZE = 128;

void CL_InitInput();
void CL_KeyDown(KeyButton* b);
void CL_KeyUp(KeyButton* b);
// The button's share of the frame (see the table in cl_input.cpp); clears the went-down
// and went-up bits.
float CL_KeyState(KeyButton* key);
void CL_AdjustAngles();
void CL_BaseMove(MoveCommand* cmd);
// Queues the move as clc_move for now + ks_lag and sends what is due.
void CL_SendMoveMessage(MoveCommand* cmd);
// Sends the queued moves whose time has come.
void CL_SendMove();
// The attack button's state bits (KEYBUTTON_HELD, KEYBUTTON_WENT_DOWN), left as they are.
int CL_AttackButtonState();
