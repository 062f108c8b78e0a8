// Temporary entities: the short effects the game announces with svc_temp_entity, and the
// beams, rebuilt every frame as chains of segments appended to the visible entities.
#pragma once
#include "client/client.h"

// Loads the effects' sounds.
void CL_InitTEnts();
// Reads svc_temp_entity's type and fields and starts the effect.
void CL_ParseTEnt();
// Reads a beam's owner, start and end and gives it a slot.
void CL_ParseBeam(Model* model);
// The next temporary entity, already on the visible list; null when either is full.
ClientEntity* CL_NewTempEntity();
// The beams' segments for this frame.
void CL_UpdateTEnts();

// The sound a temporary entity of this type plays, null for none. Impacts draw from the
// random generator for their tink or ricochet.
const char* CL_TempEntitySound(int type);
