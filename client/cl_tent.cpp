// Temporary entities and beams.
#include "client/cl_tent.h"

#include "client/audio/snd_dma.h"
#include "client/cl_ents.h"
#include "client/client.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/random.h"
#include "core/variant.h"
#include "model/model.h"
#include "client/renderer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Turns the server's temporary entity messages into particles, dynamic lights, sounds and beams.
// CL_ParseTEnt reads a type, lets its layout decide which fields follow, and either starts a
// one-off effect or hands over to CL_ParseBeam, which stores the beam in cl_beams. CL_UpdateTEnts
// then rebuilds the live beams each frame as segments taken from CL_NewTempEntity, which also puts
// them on the visible list. CL_InitTEnts has to fill the sound table before PlaySound uses it. The
// renderer's effects are optional hooks, so a null one skips its visual part while the light and
// the sound still happen.
constexpr float kBeamLifetime = 0.2f;
constexpr float kSegmentLength = 30;

// The values index both kSoundNames and sounds, so the three must keep the same order.
enum TentSound { kWizardHit, kKnightHit, kTink, kRic1, kRic2, kRic3, kExplosion, kNumTentSounds };
constexpr const char* kSoundNames[kNumTentSounds] = {
    "wizard/hit.wav",    "hknight/hit.wav",   "weapons/tink1.wav",  "weapons/ric1.wav",
    "weapons/ric2.wav",  "weapons/ric3.wav",  "weapons/r_exp3.wav",
};
sfx_t* sounds[kNumTentSounds];

// CL_UpdateTEnts sets this back to 0, so a pointer from CL_NewTempEntity is good until the next
// update hands the same entry out again.
int temporaryCount;  // temporary entities handed out this frame

void ParticleEffect(const Vec3 origin, int color, int count)
{
    static const Vec3 still = {0, 0, 0};
    if (ks_render.R_SpawnParticleEffect)
        ks_render.R_SpawnParticleEffect(origin, still, color, count);
}

using OriginEffect = void (*RendererLayer::*)(const float* origin);

// The effect arrives as a pointer to a member of the renderer's hook table, so one null test
// serves all the hooks that take just an origin.
void SpawnAt(OriginEffect effect, const Vec3 origin)
{
    if (ks_render.*effect)
        (ks_render.*effect)(origin);
}

void ExplosionLight(const Vec3 origin)
{
    DynamicLight* dl = CL_AllocDlight(0);
    Vec_Copy(origin, dl->origin);
    dl->radius = 350;
    dl->die = float(cl.time + 0.5);
    dl->decay = 300;
}

void PlaySound(int type, const Vec3 origin)
{
    // Comparing pointers instead of text works because CL_TempEntitySound returns entries of
    // kSoundNames itself. A type without a sound gives null, which matches no entry, so nothing
    // plays.
    const char* name = CL_TempEntitySound(type);
    for (int i = 0; i < kNumTentSounds; i++)
        if (name == kSoundNames[i])
            S_StartSound(-1, 0, sounds[i], origin, 1, 1);
}

const char* BeamModelName(int type)
{
    switch (type) {
    case TEMP_LIGHTNING1:
        return "progs/bolt.mdl";
    case TEMP_LIGHTNING2:
        return "progs/bolt2.mdl";
    case TEMP_LIGHTNING3:
        return "progs/bolt3.mdl";
    default:
        return "progs/beam.mdl";
    }
}

// Pitch and yaw in whole degrees, 0..360, of a beam along d.
void BeamAngles(const Vec3 d, float* pitch, float* yaw)
{
    // A vertical beam has no heading, so yaw is fixed at 0 and pitch is 90 or 270; a beam of zero
    // length also ends up with 270. Otherwise the angles are cut to whole degrees and negative
    // ones wrapped: d = (0, -10, 0) gives yaw -90, stored as 270, and d = (30, 0, 40) gives pitch
    // 53.
    if (d[0] == 0 && d[1] == 0) {
        *yaw = 0;
        *pitch = d[2] > 0 ? 90 : 270;
        return;
    }
    *yaw = std::trunc(float(std::atan2(d[1], d[0]) * 180 / KS_PI));
    if (*yaw < 0)
        *yaw += 360;
    float forward = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    *pitch = std::trunc(float(std::atan2(d[2], forward) * 180 / KS_PI));
    if (*pitch < 0)
        *pitch += 360;
}

}  // namespace

void CL_InitTEnts()
{
    for (int i = 0; i < kNumTentSounds; i++)
        sounds[i] = S_PrecacheSound(kSoundNames[i]);
}

const char* CL_TempEntitySound(int type)
{
    switch (type) {
    case TEMP_SPIKE:
    case TEMP_SUPER_SPIKE: {
        // Four values in five give the tink. The rest draw again: 1 and 2 pick the first two
        // ricochets, while 0 and 3 both pick the third, which is therefore twice as likely as
        // either of the others.
        if (ks_rand() % 5)
            return kSoundNames[kTink];
        int r = ks_rand() & 3;
        return kSoundNames[r == 1 ? kRic1 : r == 2 ? kRic2 : kRic3];
    }
    case TEMP_WIZARD_SPIKE:
        return kSoundNames[kWizardHit];
    case TEMP_KNIGHT_SPIKE:
        return kSoundNames[kKnightHit];
    case TEMP_EXPLOSION:
    case TEMP_TAR_EXPLOSION:
    case TEMP_COLOR_EXPLOSION:
        return kSoundNames[kExplosion];
    default:
        return nullptr;
    }
}

void CL_ParseBeam(Model* model)
{
    // All seven fields are read before a slot is looked for, so a full beam list still leaves the
    // reader at the start of the next message.
    int owner = Msg_ReadShort();
    Vec3 start, end;
    for (float& c : start)
        c = Msg_ReadCoord();
    for (float& c : end)
        c = Msg_ReadCoord();
    if (msg_read.badRead)
        return;  // the message ended; the parser reports it

    Beam* last = std::end(cl_beams);
    // An owner has one beam at a time: its old slot is reused first, even if still live, so a
    // steady beam is refreshed and does not pile up. Failing that, a free or expired slot is
    // taken.
    Beam* slot = std::find_if(cl_beams, last, [owner](const Beam& b) { return b.entity == owner; });
    if (slot == last)
        slot = std::find_if(cl_beams, last, [](const Beam& b) { return !b.model || b.endtime < cl.time; });
    if (slot == last) {
        Con_Printf("beam list overflow!\n");
        return;
    }
    slot->entity = owner;
    slot->model = model;
    slot->endtime = float(cl.time + kBeamLifetime);
    Vec_Copy(start, slot->start);
    Vec_Copy(end, slot->end);
}

void CL_ParseTEnt()
{
    int type = Msg_ReadByte();
    TempEntityLayout layout = Proto_TempEntityLayout(type);
    if (layout == TempEntityLayout::Invalid)
        Host_Error("CL_ParseTEnt: bad type");  // a bad byte from the server ends the game, not the process
    if (layout == TempEntityLayout::Beam) {
        // The beam's sound is not started here, because this path returns before PlaySound.
        CL_ParseBeam(Mod_LoadByName(BeamModelName(type), true));
        return;
    }

    Vec3 pos;
    for (float& c : pos)
        c = Msg_ReadCoord();
    // The two colour bytes follow the position on the wire, and just in the colour explosion
    // layout; reading them for another type would eat the next message's bytes.
    int colorStart = 0, colorLength = 0;
    if (layout == TempEntityLayout::ColorExplosion) {
        colorStart = Msg_ReadByte();
        colorLength = Msg_ReadByte();
    }
    if (msg_read.badRead)
        return;  // the message ended; the parser reports it

    // Types without a case here have no visual effect but still reach PlaySound below.
    switch (type) {
    case TEMP_SPIKE:
        ParticleEffect(pos, 0, 10);
        break;
    case TEMP_SUPER_SPIKE:
    case TEMP_GUNSHOT:
        ParticleEffect(pos, 0, 20);
        break;
    case TEMP_WIZARD_SPIKE:
        ParticleEffect(pos, 20, 30);
        break;
    case TEMP_KNIGHT_SPIKE:
        ParticleEffect(pos, 226, 20);
        break;
    case TEMP_EXPLOSION:
        SpawnAt(&RendererLayer::R_SpawnExplosion, pos);
        ExplosionLight(pos);
        break;
    case TEMP_TAR_EXPLOSION:
        SpawnAt(&RendererLayer::R_SpawnBlobExplosion, pos);
        break;
    case TEMP_LAVA_SPLASH:
        SpawnAt(&RendererLayer::R_SpawnLavaSplash, pos);
        break;
    case TEMP_TELEPORT:
        SpawnAt(&RendererLayer::R_SpawnTeleportSplash, pos);
        break;
    case TEMP_COLOR_EXPLOSION:
        if (ks_render.R_SpawnColorExplosion)
            ks_render.R_SpawnColorExplosion(pos, colorStart, colorLength);
        ExplosionLight(pos);
        break;
    }
    PlaySound(type, pos);
}

ClientEntity* CL_NewTempEntity()
{
    // Both limits are tested before either count moves, so a refusal changes nothing.
    if (cl_numVisibleEntities >= MAX_CL_VISIBLE_ENTITIES || temporaryCount >= MAX_CL_TEMP_ENTITIES)
        return nullptr;
    // Entries are reused from frame to frame, so the whole record is reset to drop the last user's
    // angles, model and blend state.
    ClientEntity* ent = &cl_temp_entities[temporaryCount++];
    *ent = ClientEntity{};
    ent->colormap = CL_VideoColormap();
    cl_visibleEntities[cl_numVisibleEntities++] = ent;
    return ent;
}

void CL_UpdateTEnts()
{
    temporaryCount = 0;
    // The same time gives the same segment rolls.
    ks_srand(unsigned(COM_FloatToInt(cl.time * 1000)));

    for (Beam& b : cl_beams) {
        if (!b.model || b.endtime < cl.time)
            continue;
        // A beam owned by the viewed entity starts at that entity's present origin, so it follows
        // the player between server messages. The end stays where the server put it.
        if (b.entity == cl.viewentity)
            Vec_Copy(cl_entities[cl.viewentity].origin, b.start);

        Vec3 dir;
        Vec_Subtract(b.end, b.start, dir);
        float pitch, yaw;
        BeamAngles(dir, &pitch, &yaw);

        // Vec_Normalize leaves dir as a unit vector and returns the old length, so the steps below
        // are 30 units each.
        float length = Vec_Normalize(dir);
        Vec3 point;
        Vec_Copy(b.start, point);
        // A length of 70 makes three segments, at 0, 30 and 60 along the beam, the last one
        // reaching past the end. A length of 0 makes none.
        while (length > 0) {
            ClientEntity* ent = CL_NewTempEntity();
            // With no entity left the remaining beams are dropped too, for this frame only.
            if (!ent)
                return;
            Vec_Copy(point, ent->origin);
            ent->model = b.model;
            ent->angles[0] = pitch;
            ent->angles[1] = yaw;
            ent->angles[2] = float(ks_rand() % 360);
            Vec_MulAdd(point, kSegmentLength, dir, point);
            length -= kSegmentLength;
        }
    }
}
