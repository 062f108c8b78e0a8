// Messages to clients at the end of every server frame: the visibility of entities, the
// delta-coded entity updates, the player's own state, datagrams, reliable messages and
// keep-alives.
#pragma once
#include <cstdint>

#include "core/mathlib.h"
#include "core/msg.h"
#include "server/sv/server.h"

struct Model;
struct TraceResult;

// Leaves visible from any leaf within 8 units of the point: one bit per world leaf
// (bit i is leaf i + 1), (leaf count + 31) / 8 bytes, valid until the next call.
const uint8_t* SV_PvsAroundPoint(const Vec3 point, const Model* world);
// Its size in bytes for a world.
int SV_PvsBytes(const Model* world);

void SV_WriteEntityUpdates(Edict* clent, SizeBuffer* msg, bool hideOthers);
void SV_WriteClientData(Edict* player, SizeBuffer* msg);
// False when the client was dropped.
bool SV_SendClientDatagram(ClientSlot* client);
void SV_FlushReliableDatagram();
void SV_SendKeepAlive(ClientSlot* client);
void SV_SendClientMessages();

// Line of sight from the viewer's eye to the target's origin or a corner of its box.
bool SV_EntityHiddenFromClient(Edict* viewer, Edict* target);
// A point trace through the model's hull 0; true when it hits something.
bool SV_CullTrace(const Model* model, const Vec3 start, const Vec3 end, TraceResult* trace);
// Drops the remembered line-of-sight answers; a new level calls it.
void SV_ForgetCulling();
