// Client input on the server: every frame each slot's messages are read, the commands a
// client may run are run, and the latest move turns into the player's angles and velocity.
// SV_RunClients and SV_SetIdealPitch are declared in server.h.
#pragma once
#include "core/mathlib.h"
#include "server/protocol.h"

// The commands a connected client may run. A text passes when its first word equals one
// of them ignoring case: a word that merely starts with one ("pausable" for "pause") does
// not, so a client can never reach another command, an alias or a variable by prefix.
bool SV_IsClientCommand(const char* text);

// Reads everything host_client has sent; false when the client must be dropped.
bool SV_ReadClientMessage();
// The rest of a clc_move into host_client: ping, angles (16-bit from a client of this
// program's family), moves, buttons and impulse.
void SV_ReadClientMove(MoveCommand* cmd);

// The movement of sv_player from host_client's last move, over one host frame.
void SV_ClientThink();
void SV_DropPunchAngle();
void SV_UserFriction();
void SV_Accelerate();
void SV_AirAccelerate(Vec3 wishveloc);
void SV_WaterMove();
void SV_WaterJump();
void SV_NoclipMove();
void SV_AirMove();

// The body roll of an entity moving sideways (the view's roll rule with the client's
// cl_rollangle and cl_rollspeed; 0 where they are not registered).
float SV_CalcRoll(const Vec3 angles, const Vec3 velocity);
