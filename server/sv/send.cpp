// The messages of the end of every server frame: what each client may see, the entity
// updates against the baselines, the player's own state, and the reliable and unreliable
// sends.
#include "server/sv/send.h"

#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "core/variant.h"
#include "model/model.h"
#include "server/sv/world.h"

#include <cstring>
#include <vector>

namespace {

// At the end of a server frame, SV_SendClientMessages copies frag changes and the shared reliable
// data into the active clients' messages, then builds an unreliable datagram for each spawned
// client and sends its reliable message when the connection can take one. The datagram holds the
// time, the player's own state, then the entities that pass a visibility mask and, for players,
// optional sight traces. The mask is a single static buffer refilled per viewer, while trace
// answers are kept between frames. One-shot values such as damage, fix_angle and the muzzle flash
// are cleared after they are written, so the order of steps matters.
constexpr int FL_HIDE_MARKED = 8192;  // viewer flag: entities with EF_HIDDEN stay unsent
constexpr int EF_HIDDEN = 32768;

// The 4 spare bytes cover the slack that SV_PvsBytes adds, so a world with the maximum number of
// leaves still fits.
uint8_t fatPvs[MAX_MAP_LEAFS / 8 + 4];
int fatBytes;
int rowBytes;  // the bytes of one visibility row: the rest of the mask stays clear

// Merges the visibility rows of the non-solid leaves within about 8 units of the point. The caller
// must clear the mask and set rowBytes first, since this only adds bits.
void AddToFatPvs(const Vec3 org, const BspNodeBase* node, Model* world)
{
    for (;;) {
        if (BspNode_IsLeaf(node)) {
            // A solid leaf adds nothing. If the walk reaches only solid leaves, the mask stays
            // zero and the viewer is sent no entity but its own.
            if (node->contents != CONTENTS_SOLID) {
                auto* leaf = const_cast<BspLeaf*>(static_cast<const BspLeaf*>(node));
                const uint8_t* row = Mod_LeafVisibility(leaf, world);
                for (int i = 0; i < rowBytes; i++)
                    fatPvs[i] |= row[i];
            }
            return;
        }
        const auto* n = static_cast<const BspNode*>(node);
        float d = Vec_Dot(org, n->plane->normal) - n->plane->dist;
        // With a plane at x = 100, a point at x = 112 gives d = 12 and takes the front side only;
        // at x = 105, d = 5 and both sides are walked. The margin keeps entities from vanishing
        // when the eye is right next to a leaf boundary.
        if (d > 8) {
            node = n->children[0];
        } else if (d < -8) {
            node = n->children[1];
        } else {
            // Only the front side recurses; the back side continues in the loop, which keeps the
            // stack shallower.
            AddToFatPvs(org, n->children[0], world);
            node = n->children[1];
        }
    }
}

// The field of an optional float, or its value when the program lacks the field.
float OptionalFloat(Edict* e, int offset, float missing)
{
    const VmWord* w = ED_OptionalField(e, offset);
    return w ? w->f : missing;
}

bool SoftBuild() { return ks_variant && Variant_IsSoft(); }

// The edict of an entity value the game logic set, or the world when the value names none.
Edict* EdictOrWorld(VmEntity value)
{
    int n = ED_EntityNumber(value);
    return EDICT_NUM(n >= 0 ? n : 0);
}

int LowestSetBit(int v)
{
    // A weapon value of 32 gives 5. With several bits set, the lowest one wins.
    for (int i = 0; i < 32; i++)
        if (v & (1 << i))
            return i;
    return 0;  // no weapon: the reader still takes a byte
}

}  // namespace

// ---- visibility ----

int SV_PvsBytes(const Model* world) { return (world->numLeafs + 31) >> 3; }

const uint8_t* SV_PvsAroundPoint(const Vec3 point, const Model* world)
{
    auto* w = const_cast<Model*>(world);
    // fatBytes is the larger of the two sizes: 100 leaves give 16 bytes here and 13 in rowBytes.
    // Both must be set before the walk, and SV_WriteEntityUpdates later takes its leaf limit from
    // fatBytes.
    fatBytes = SV_PvsBytes(world);
    rowBytes = (world->numLeafs + 7) >> 3;
    memset(fatPvs, 0, size_t(fatBytes));
    AddToFatPvs(point, w->nodes, w);
    // The result points at the shared mask, so it holds only until the next call.
    return fatPvs;
}

namespace {

// The nine points of the target the viewer may see: the origin, then the box corners.
void SightPoint(const Edict* target, int i, Vec3 out)
{
    const float* o = target->v.origin;
    if (i == 0) {
        Vec_Copy(o, out);
        return;
    }
    // The three low bits of c choose min or max per axis. For i = 6, c is 5 (binary 101), which
    // gives min x, max y and min z; for i = 1, c is 0 and gives the all-max corner.
    int c = i - 1;
    const float* mins = target->v.mins;
    const float* maxs = target->v.maxs;
    out[0] = o[0] + ((c & 1) ? mins[0] : maxs[0]);
    out[1] = o[1] + ((c & 2) ? mins[1] : maxs[1]);
    // The bottom corners are raised by 0.1 so that, for a target standing on a floor, they do not
    // lie exactly in the floor's plane.
    out[2] = o[2] + ((c & 4) ? mins[2] + 0.1f : maxs[2]);
}

// Hidden when every sight line hits. The answer is the same in any order, so the search
// starts from the point seen last time (*seen), which is usually still the one in view.
bool HiddenFrom(Edict* viewer, Edict* target, int* seen)
{
    Vec3 eye;
    Vec_Add(viewer->v.origin, viewer->v.view_offset, eye);
    TraceResult tr;
    for (int k = 0; k < 9; k++) {
        // The index wraps round, so all nine points are tried once: with *seen at 7 the order is
        // 7, 8, 0, 1 and on to 6.
        int i = (*seen + k) % 9;
        Vec3 point;
        SightPoint(target, i, point);
        // The trace runs against the world model only, so doors and other entities never hide a
        // target.
        if (!SV_CullTrace(sv.worldmodel, eye, point, &tr)) {
            *seen = i;
            return false;
        }
    }
    // *seen keeps its old value here, so the next search starts from the point that was last
    // clear.
    return true;
}

// Line-of-sight answers by viewer and target slot. The answer depends only on the world,
// the viewer's eye and the target's box, so it holds while none of them moves: players
// standing still cost no traces. Emptied with every new level.
struct CullMemo {
    bool valid;
    bool hidden;
    int seen;       // the sight point found clear last
    float key[12];  // eye, then the target's origin, mins and maxs
};
// A square table with one row per viewer slot and one column per target slot.
std::vector<CullMemo> cullMemo;
int cullMemoSide;
const Model* cullMemoWorld;

bool HiddenRemembered(Edict* viewer, int viewerSlot, Edict* target, int targetSlot)
{
    // A new world or client count makes the old answers meaningless. The assign resets all entries
    // to zero, so valid is false and seen starts at the origin point.
    if (cullMemoWorld != sv.worldmodel || cullMemoSide != svs.maxclients) {
        cullMemoSide = svs.maxclients;
        cullMemoWorld = sv.worldmodel;
        cullMemo.assign(size_t(cullMemoSide) * size_t(cullMemoSide), CullMemo{});
    }
    float key[12];
    Vec_Add(viewer->v.origin, viewer->v.view_offset, key);
    Vec_Copy(target->v.origin, key + 3);
    Vec_Copy(target->v.mins, key + 6);
    Vec_Copy(target->v.maxs, key + 9);
    // With 16 clients, viewer slot 2 and target slot 5 use entry 2 * 16 + 5 = 37. Both slots count
    // from 0, one less than the edict number, and must be below cullMemoSide.
    CullMemo& m = cullMemo[size_t(viewerSlot) * size_t(cullMemoSide) + size_t(targetSlot)];
    // The key is compared byte for byte, so the smallest movement of either player causes a new
    // search. A mismatch between equal values, such as 0 and -0, only costs extra traces.
    if (!m.valid || memcmp(m.key, key, sizeof key) != 0) {
        memcpy(m.key, key, sizeof key);
        // seen is carried over from the previous key, because a small move usually leaves the same
        // point in view.
        m.hidden = HiddenFrom(viewer, target, &m.seen);
        m.valid = true;
    }
    return m.hidden;
}

}  // namespace

void SV_ForgetCulling()
{
    // Resetting the side and the world forces HiddenRemembered to rebuild the table on its next
    // call. Its pointer comparison alone would miss a new level whose world model landed at the
    // old address.
    cullMemo.clear();
    cullMemoSide = 0;
    cullMemoWorld = nullptr;
}

bool SV_CullTrace(const Model* model, const Vec3 start, const Vec3 end, TraceResult* trace)
{
    // The trace starts as a complete miss; a fraction still at 1 after the walk means the line is
    // clear.
    memset(trace, 0, sizeof *trace);
    trace->fraction = 1;
    trace->allsolid = true;
    const CollisionHull* hull = &model->hulls[0];
    Vec3 startL, endL;
    // The walk runs in coordinates shifted by the hull's clipMins, so a hit point is shifted back
    // below. On a miss the end point is copied from the caller's unshifted value.
    Vec_Subtract(start, hull->clipMins, startL);
    Vec_Subtract(end, hull->clipMins, endL);
    // the world's walk, under the culling trace's own names
    static const HullCheckVoice cull = {"DV1BSP_RecursiveHullCheck: bad node number", "backup past 0\n"};
    SV_RecursiveHullCheckAs(cull, hull, hull->firstClipNode, 0, 1, startL, endL, trace);
    if (trace->fraction != 1)
        Vec_Add(trace->endpos, hull->clipMins, trace->endpos);
    else
        Vec_Copy(end, trace->endpos);
    return trace->fraction < 1;
}

bool SV_EntityHiddenFromClient(Edict* viewer, Edict* target)
{
    // This path keeps no memory between calls and starts at the origin point; the answer is the
    // same as the remembered one.
    int seen = 0;
    return HiddenFrom(viewer, target, &seen);
}

// ---- entity updates ----

void SV_WriteEntityUpdates(Edict* clent, SizeBuffer* msg, bool hideOthers)
{
    // Visibility is taken from the eye, not from the feet or the origin.
    Vec3 org;
    Vec_Add(clent->v.origin, clent->v.view_offset, org);
    const uint8_t* pvs = SV_PvsAroundPoint(org, sv.worldmodel);
    // The number of leaves the mask can answer for; leaf numbers outside it are skipped rather
    // than read past its end.
    int pvsLeaves = fatBytes * 8;
    bool hideMarked = COM_FloatToInt(clent->v.flags) & FL_HIDE_MARKED;
    bool soft = SoftBuild();

    for (int e = 1; e < pr_numEdicts; e++) {
        Edict* ent = EDICT_NUM(e);
        // The client's own entity bypasses all these filters, so it is sent even without a model
        // or with hideOthers set.
        if (ent != clent) {
            if (!ent->v.model_index || !PR_GetString(ent->v.model)[0])
                continue;
            int i = 0;
            for (; i < ent->numLeafs; i++) {
                int leaf = ent->leafNums[i];
                // Leaf 21 is tested in byte 2, bit 5. One visible leaf is enough.
                if (leaf >= 0 && leaf < pvsLeaves && (pvs[leaf >> 3] & (1 << (leaf & 7))))
                    break;
            }
            // The loop ran out without a match. An entity linked to no leaves ends here too.
            if (i == ent->numLeafs)
                continue;
            if (hideOthers)
                continue;
            if (hideMarked && (COM_FloatToInt(ent->v.effects) & EF_HIDDEN))
                continue;
            // Edicts 1 to maxclients are the players, and only they are worth a trace; other
            // entities rely on the leaf mask alone.
            if (e <= svs.maxclients && sv_cullentities.value) {
                int viewer = NUM_FOR_EDICT(clent);
                // The memo is indexed by client slot, so a viewer outside the client range must
                // take the path without it.
                bool hidden = viewer >= 1 && viewer <= svs.maxclients
                                  ? HiddenRemembered(clent, viewer - 1, ent, e - 1)
                                  : SV_EntityHiddenFromClient(clent, ent);
                if (sv_cullentities_notify.value)
                    Con_Printf(hidden ? "Not visible\n" : "Visible\n");
                if (hidden)
                    continue;
            }
        }

        // A cheap stop before any work on the entity; the exact fit is tested once the update is
        // built. Entities go out in edict order, so the higher numbers are the ones left out.
        if (msg->maxSize - msg->curSize < 16) {
            Con_Printf("packet overflow\n");
            return;
        }

        const EntityState& base = ent->baseline;
        EntityUpdate u{};
        u.entity = e;
        for (int i = 0; i < 3; i++) {
            // Origin drift of up to 0.1 is not sent: against a baseline of 64, 64.05 sets no bit
            // and 64.25 does. Angles below are compared exactly.
            float miss = ent->v.origin[i] - base.origin[i];
            if (miss < -0.1f || miss > 0.1f)
                u.bits |= UPDATE_ORIGIN1 << i;
        }
        if (ent->v.angles[0] != base.angles[0])
            u.bits |= UPDATE_ANGLE1;
        if (ent->v.angles[1] != base.angles[1])
            u.bits |= UPDATE_ANGLE2;
        if (ent->v.angles[2] != base.angles[2])
            u.bits |= UPDATE_ANGLE3;
        if (ent->v.move_type == MOVETYPE_STEP && !sv_gameplayfix_monster_lerp.value)
            u.bits |= UPDATE_NOLERP;

        EntityState& s = u.state;
        Vec_Copy(ent->v.origin, s.origin);
        Vec_Copy(ent->v.angles, s.angles);
        // These fields are converted first, so the comparisons with the baseline use the same
        // integers the update carries.
        s.modelIndex = COM_FloatToInt(ent->v.model_index);
        s.frame = COM_FloatToInt(ent->v.frame);
        s.colormap = COM_FloatToInt(ent->v.colormap);
        s.skin = COM_FloatToInt(ent->v.skin);
        s.effects = COM_FloatToInt(ent->v.effects);
        if (base.colormap != s.colormap)
            u.bits |= UPDATE_COLORMAP;
        if (base.skin != s.skin)
            u.bits |= UPDATE_SKIN;
        if (base.frame != s.frame)
            u.bits |= UPDATE_FRAME;
        if (base.effects != s.effects)
            u.bits |= UPDATE_EFFECTS;
        if (base.modelIndex != s.modelIndex)
            u.bits |= UPDATE_MODEL;

        // The defaults for missing fields, 1 and 0, are the values that leave the alpha bit unset.
        u.alpha = OptionalFloat(ent, pr_optionalFields.alpha, 1.0f);
        u.fullbright = OptionalFloat(ent, pr_optionalFields.fullbright, 0.0f);
        // An alpha of 0.5 sets the bit, while 0 and 1 do not; any nonzero fullbright sets it
        // whatever the alpha. A soft build never sends it.
        if (!soft && ((u.alpha > 0 && u.alpha < 1) || u.fullbright != 0))
            u.bits |= UPDATE_ALPHA;

        // Built aside first: an update longer than the room left would overflow the
        // datagram, which is fatal, so it ends the list like a full packet.
        uint8_t one[MAX_ENTITY_UPDATE_SIZE];
        SizeBuffer item{0, 0, one, int32_t(sizeof one), 0};
        Proto_WriteEntityUpdate(&item, u);
        if (msg->maxSize - msg->curSize < item.curSize) {
            Con_Printf("packet overflow\n");
            return;
        }
        SZ_Write(msg, one, item.curSize);
    }
}

// ---- the player's own state ----

void SV_WriteClientData(Edict* ent, SizeBuffer* msg)
{
    if (ent->v.damage_taken || ent->v.damage_saved) {
        // The message carries the centre of the inflictor's box. Damage without an inflictor is
        // reported from the world entity.
        Edict* other = EdictOrWorld(ent->v.damage_inflictor);
        Msg_WriteByte(msg, svc_damage);
        Msg_WriteByte(msg, COM_FloatToInt(ent->v.damage_saved));
        Msg_WriteByte(msg, COM_FloatToInt(ent->v.damage_taken));
        for (int i = 0; i < 3; i++)
            Msg_WriteCoord(msg, other->v.origin[i] + 0.5f * (other->v.mins[i] + other->v.maxs[i]));
        // Cleared once written, so each hit is reported in one datagram only, even if that
        // datagram is lost.
        ent->v.damage_taken = 0;
        ent->v.damage_saved = 0;
    }

    // SV_SetIdealPitch takes no argument and works on sv_player, so the global is set first. Both
    // come before ideal_pitch is read below.
    sv_player = ent;
    SV_SetIdealPitch();

    if (ent->v.fix_angle) {
        Msg_WriteByte(msg, svc_setangle);
        for (int i = 0; i < 3; i++)
            Msg_WriteAngle(msg, ent->v.angles[i]);
        // The forced angles are a one-time order; left set, the flag would pin the player's view
        // every frame.
        ent->v.fix_angle = 0;
    }

    ClientDataBlock b{};
    // Items and weapon are flagged unconditionally; the other bits are added only for values that
    // differ from their defaults.
    b.bits = CLIENTDATA_ITEMS | CLIENTDATA_WEAPON;
    if (ent->v.view_offset[2] != DEFAULT_VIEWHEIGHT)
        b.bits |= CLIENTDATA_VIEWHEIGHT;
    if (ent->v.ideal_pitch)
        b.bits |= CLIENTDATA_IDEALPITCH;
    if (COM_FloatToInt(ent->v.flags) & FL_ONGROUND)
        b.bits |= CLIENTDATA_ONGROUND;
    if (ent->v.water_level >= 2)
        b.bits |= CLIENTDATA_INWATER;
    for (int i = 0; i < 3; i++) {
        // The axis number shifts the bit, so this relies on the three punch bits, and likewise the
        // three velocity bits, being consecutive.
        if (ent->v.punch_angle[i])
            b.bits |= CLIENTDATA_PUNCH1 << i;
        if (ent->v.velocity[i])
            b.bits |= CLIENTDATA_VELOCITY1 << i;
    }
    if (ent->v.weapon_frame)
        b.bits |= CLIENTDATA_WEAPONFRAME;
    if (ent->v.armor_value)
        b.bits |= CLIENTDATA_ARMOR;

    b.viewHeight = ent->v.view_offset[2];
    b.idealPitch = ent->v.ideal_pitch;
    Vec_Copy(ent->v.punch_angle, b.punchAngle);
    Vec_Copy(ent->v.velocity, b.velocity);
    b.items = COM_FloatToInt(ent->v.items);
    // The upper item bits have two possible sources. With an items2 field its bit 0 lands on bit
    // 23; without one, bit 0 of server_flags lands on bit 28. The ranges overlap, so only one
    // source is used.
    if (const VmWord* items2 = ED_OptionalField(ent, pr_optionalFields.items2))
        b.items |= COM_FloatToInt(items2->f) << 23;
    else
        b.items |= COM_FloatToInt(pr_global_struct->server_flags) << 28;
    b.weaponFrame = COM_FloatToInt(ent->v.weapon_frame);
    b.armor = COM_FloatToInt(ent->v.armor_value);
    b.weaponModel = SV_ModelIndex(PR_GetString(ent->v.weapon_model));
    b.health = COM_FloatToInt(ent->v.health);
    b.currentAmmo = COM_FloatToInt(ent->v.current_ammo);
    b.ammo[0] = COM_FloatToInt(ent->v.ammo_shells);
    b.ammo[1] = COM_FloatToInt(ent->v.ammo_nails);
    b.ammo[2] = COM_FloatToInt(ent->v.ammo_rockets);
    b.ammo[3] = COM_FloatToInt(ent->v.ammo_cells);
    int weapon = COM_FloatToInt(ent->v.weapon);
    // Outside the standard game the weapon is sent as a bit number, so a flag of 4096 travels as
    // 12 and fits in a byte.
    b.activeWeapon = com_standardGame ? weapon : LowestSetBit(weapon);
    Proto_WriteClientData(msg, b);
}

// ---- sends ----

bool SV_SendClientDatagram(ClientSlot* client)
{
    uint8_t buf[PROTOCOL_MAX_DATAGRAM];
    SizeBuffer msg{0, 0, buf, int32_t(sizeof buf), 0};

    Msg_WriteByte(&msg, svc_time);
    Msg_WriteFloat(&msg, float(sv.time));
    // The player's own state goes in before the entities, so a crowded scene cuts the entity list
    // and not this.
    SV_WriteClientData(client->edict, &msg);
    SV_WriteEntityUpdates(client->edict, &msg, client->hide_entities != 0);
    // The shared datagram is added whole or not at all; an exact fit is left out too.
    if (msg.curSize + sv.datagram.curSize < msg.maxSize)
        SZ_Write(&msg, sv.datagram.data, sv.datagram.curSize);

    if (NET_SendUnreliableMessage(client->netconnection, &msg) == -1) {
        SV_DropClient(client, true);
        // False tells the caller the client has been dropped, so its reliable message must not be
        // handled this frame.
        return false;
    }
    return true;
}

void SV_FlushReliableDatagram()
{
    for (int i = 0; i < svs.maxclients; i++) {
        ClientSlot* c = &svs.clients[i];
        if (!c->edict)
            continue;
        // Compared as integers, the form in which frags are sent, so a change that converts to the
        // same number sends nothing.
        int frags = COM_FloatToInt(c->edict->v.frags);
        if (c->old_frags == frags)
            continue;
        for (int j = 0; j < svs.maxclients; j++) {
            ClientSlot* to = &svs.clients[j];
            if (!to->active)
                continue;
            Msg_WriteByte(&to->message, svc_updatefrags);
            Msg_WriteByte(&to->message, i);
            Msg_WriteShort(&to->message, frags);
        }
        // Updated only after all active clients have the new score queued, so each change is
        // queued once.
        c->old_frags = frags;
    }

    for (int j = 0; j < svs.maxclients; j++) {
        ClientSlot* to = &svs.clients[j];
        if (to->active)
            SZ_Write(&to->message, sv.reliable_datagram.data, sv.reliable_datagram.curSize);
    }
    // Cleared only after the loop, since every active client needs its own copy. Clients still
    // signing on get one too.
    SZ_Clear(&sv.reliable_datagram);
}

void SV_SendKeepAlive(ClientSlot* client)
{
    uint8_t buf[4];
    SizeBuffer msg{0, 0, buf, int32_t(sizeof buf), 0};
    Msg_WriteChar(&msg, svc_nop);
    if (NET_SendUnreliableMessage(client->netconnection, &msg) == -1)
        SV_DropClient(client, true);
    // Restarts the 5 second wait, so an idle client gets one such message per interval, not one
    // per frame.
    client->last_message = host_clock.realtime;
}

void SV_SendClientMessages()
{
    SV_FlushReliableDatagram();

    for (int i = 0; i < svs.maxclients; i++) {
        ClientSlot* client = &svs.clients[i];
        if (!client->active)
            continue;
        // Code called from here may read the current client from this global.
        host_client = client;

        if (client->spawned) {
            if (!SV_SendClientDatagram(client))
                continue;
        } else if (!client->sendsignon) {
            // Still signing on with nothing to send: only keep the connection alive.
            if (host_clock.realtime - client->last_message > 5)
                SV_SendKeepAlive(client);
            continue;
        }

        // The reliable message is not lost by waiting; it stays in the client's buffer for a later
        // frame.
        if (client->netconnection && client->netconnection->awaitingFirstPacket)
            continue;

        // Tested before sending, because a message that overflowed is no longer complete and the
        // client could not follow the stream.
        if (client->message.overflowed) {
            SV_DropClient(client, true);
            client->message.overflowed = false;
            continue;
        }

        if (client->message.curSize || client->dropasap) {
            // While the connection cannot take a reliable message, both the data and a requested
            // drop wait for a later frame.
            if (!NET_CanSendMessage(client->netconnection))
                continue;
            if (client->dropasap) {
                SV_DropClient(client, false);
            } else {
                if (NET_SendMessage(client->netconnection, &client->message) == -1)
                    SV_DropClient(client, true);
                // The buffer is emptied even when the send failed, as the client has been dropped
                // by then.
                SZ_Clear(&client->message);
                client->last_message = host_clock.realtime;
                // A client still signing on goes back to keep-alives until sendsignon is set
                // again.
                client->sendsignon = false;
            }
        }
    }

    // Runs after all clients are served; clearing the flash inside the client loop would hide it
    // from the later ones. The other effect bits are kept.
    for (int e = 1; e < pr_numEdicts; e++) {
        Edict* ent = EDICT_NUM(e);
        ent->v.effects = float(COM_FloatToInt(ent->v.effects) & ~EF_MUZZLEFLASH);
    }
}
