// The floating-point modes the software renderer switches between: high precision with
// rounding to nearest outside the 3-D frame, truncation inside it, and rounding up for
// the edge emitter's rows. Only the rounding takes effect here: SSE arithmetic has no
// precision control, so float stays 24-bit and double 53-bit whatever the mode.
#pragma once

void Sys_MaskFpuExceptions();
// Builds the three modes from the environment in force.
void Sys_DeriveFpuControlWords();

void Sys_SetFpuLowPrecision();
void Sys_SetFpuHighPrecision();
void Sys_SetFpuCeiling();

// System start-up of the software build: exceptions masked, then the modes derived.
void Sys_InitSoftwareFpu();
