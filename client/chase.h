// The chase camera: with `chase_active` the view is taken from behind the player (or, in
// mode 2, from a fixed offset) instead of from the eyes, never through the world.
#pragma once
#include "core/cvar.h"
#include "core/mathlib.h"

extern ConsoleVariable chase_back;
extern ConsoleVariable chase_up;
extern ConsoleVariable chase_right;
extern ConsoleVariable chase_active;
extern ConsoleVariable chase_yaw;
extern ConsoleVariable chase_roll;
extern ConsoleVariable chase_pitch;

void Chase_Init();
// A trace of the world's hull 0; impact is (0, 0, 0) when nothing was hit.
void Chase_TraceLine(const Vec3 start, const Vec3 end, Vec3 impact);
// Moves the eye of the view definition to the camera.
void Chase_Update();
