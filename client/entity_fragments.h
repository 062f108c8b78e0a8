// The links of entities into the world's leaves (the fragments of the client's pool).
#pragma once

#include "client/client.h"

// Links the entity into every leaf its box touches; its top node is the first node the
// box straddles. "Too many efrags!\n" when the pool runs out.
void R_LinkEntityFragments(ClientEntity* e);
void R_UnlinkEntityFragments(ClientEntity* e);
