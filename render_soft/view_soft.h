// The software program's palette path for the view's colour shifts, and the smoothing of
// entity origins and angles between server updates.
#pragma once
#include <cstdint>

#include "core/cvar.h"

struct ClientEntity;
struct ColorShift;

extern ConsoleVariable r_polyblend;

// Once per screen update: fades the flashes and, when a shift or the gamma changed, hands
// the shifted, gamma-corrected palette to the video layer.
void View_UpdatePaletteSoft();
// The 768 bytes of the base palette through the four shifts (when blending) and the gamma table.
void View_ShiftPalette(const uint8_t* base, const ColorShift* shifts, bool blend, const uint8_t* gamma,
                       uint8_t* out);

void R_LerpEntityOrigin(ClientEntity* ent);
void R_LerpEntityAngles(ClientEntity* ent);
void R_ResetEntityLerp(ClientEntity* ent);
