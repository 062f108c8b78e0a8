// Once a frame, after the server messages: every entity placed between the last two
// updates, its lights and trails, and the list of entities the renderer draws. Also the
// dynamic lights and their fading.
#pragma once
#include "client/client.h"

// What the renderer draws this frame: the relinked entities, then the temporary ones.
extern ClientEntity* cl_visibleEntities[MAX_CL_VISIBLE_ENTITIES];
extern int cl_numVisibleEntities;

// A zeroed light with the key; a non-zero key takes over the light that key already has.
DynamicLight* CL_AllocDlight(int key);
// Shrinks the live lights by the frame's share of their decay.
void CL_DecayLights();

// How far the client time lies between the last two messages, 0..1; pulls the times back
// into the interval when they have run too far out of it.
float CL_LerpPoint();
void CL_RelinkEntities();
