/*
 * Turns protocol messages into bytes and back: entity states and updates, client data and moves,
 * with helpers that classify command codes and temporary entities. Writers append to the
 * SizeBuffer they are given; readers take from the current message and rely on msg_read.badRead to
 * show that it ran short. Where fields are optional, a flag word goes ahead and says which ones
 * follow. The writer and reader of a pair must therefore test the same flags in the same order, or
 * all later fields are misread.
 */
#include "server/protocol.h"

#include "core/common.h"

#include <string>

// The position in the table is the command code, so entries must not be moved or removed. The "?"
// entries hold the unused codes and keep svc_fog at 51.
const char* const svc_strings[SVC_NAME_COUNT] = {
    "svc_bad",
    "svc_nop",
    "svc_disconnect",
    "svc_updatestat",
    "svc_version",
    "svc_setview",
    "svc_sound",
    "svc_time",
    "svc_print",
    "svc_stufftext",
    "svc_setangle",
    "svc_serverinfo",
    "svc_lightstyle",
    "svc_updatename",
    "svc_updatefrags",
    "svc_clientdata",
    "svc_stopsound",
    "svc_updatecolors",
    "svc_particle",
    "svc_damage",
    "svc_spawnstatic",
    "OBSOLETE svc_spawnbinary",
    "svc_spawnbaseline",
    "svc_temp_entity",
    "svc_setpause",
    "svc_signonnum",
    "svc_centerprint",
    "svc_killedmonster",
    "svc_foundsecret",
    "svc_spawnstaticsound",
    "svc_intermission",
    "svc_finale",
    "svc_cdtrack",
    "svc_sellscreen",
    "svc_cutscene",
    "svc_showlmp",
    "svc_hidelmp",
    "svc_skybox",
    "?", "?", "?", "?", "?", "?", "?", "?", "?", "?", "?", "?", "?",  // 38..50
    "svc_fog",
};

bool Proto_IsServerCommand(int code)
{
    // A byte with its top bit set opens an entity update and carries flags in its other bits, so
    // the whole upper half is accepted.
    if (code >= 128 && code <= 255)
        return true;
    // Code 21 is the obsolete entry in the name table, and svc_hidelmp is refused although it has
    // a name. A negative code fails here too.
    if (code <= svc_bad || code == 21 || code == svc_hidelmp)
        return false;
    // Leaves out the gap 38..50 between svc_skybox and svc_fog.
    return code <= svc_skybox || code == svc_fog;
}

// ---- entity state and fast updates ----

void Proto_WriteEntityState(SizeBuffer* sb, const EntityState& s)
{
    Msg_WriteByte(sb, s.modelIndex);
    Msg_WriteByte(sb, s.frame);
    Msg_WriteByte(sb, s.colormap);
    Msg_WriteByte(sb, s.skin);
    // Origin and angle alternate axis by axis; the reader depends on this order.
    for (int i = 0; i < 3; i++) {
        Msg_WriteCoord(sb, s.origin[i]);
        Msg_WriteAngle(sb, s.angles[i]);
    }
}

void Proto_ReadEntityState(EntityState* s)
{
    s->modelIndex = Msg_ReadByte();
    s->frame = Msg_ReadByte();
    s->colormap = Msg_ReadByte();
    s->skin = Msg_ReadByte();
    for (int i = 0; i < 3; i++) {
        s->origin[i] = Msg_ReadCoord();
        s->angles[i] = Msg_ReadAngle();
    }
    // Effects are not part of this message, so they are cleared rather than left at an old value.
    s->effects = 0;
}

void Proto_WriteEntityUpdate(SizeBuffer* sb, const EntityUpdate& u)
{
    // The signal flag is always set, which lets a receiver tell the first byte from an ordinary
    // command code.
    int bits = u.bits | UPDATE_SIGNAL;
    // Entity 255 still fits in a byte; 256 and above are sent as a short.
    if (u.entity >= 256)
        bits |= UPDATE_LONGENTITY;
    // Comes after the long-entity flag is added, since that flag may itself lie above the low
    // byte. Without the second byte the high flags would be lost.
    if (bits & ~0xFF)
        bits |= UPDATE_MOREBITS;

    Msg_WriteByte(sb, bits & 0xFF);
    if (bits & UPDATE_MOREBITS)
        Msg_WriteByte(sb, bits >> 8);
    if (bits & UPDATE_LONGENTITY)
        Msg_WriteShort(sb, u.entity);
    else
        Msg_WriteByte(sb, u.entity);

    const EntityState& s = u.state;
    if (bits & UPDATE_MODEL)
        Msg_WriteByte(sb, s.modelIndex);
    if (bits & UPDATE_FRAME)
        Msg_WriteByte(sb, s.frame);
    if (bits & UPDATE_COLORMAP)
        Msg_WriteByte(sb, s.colormap);
    if (bits & UPDATE_SKIN)
        Msg_WriteByte(sb, s.skin);
    if (bits & UPDATE_EFFECTS)
        Msg_WriteByte(sb, s.effects);
    static constexpr int originBits[3] = {UPDATE_ORIGIN1, UPDATE_ORIGIN2, UPDATE_ORIGIN3};
    static constexpr int angleBits[3] = {UPDATE_ANGLE1, UPDATE_ANGLE2, UPDATE_ANGLE3};
    for (int i = 0; i < 3; i++) {
        if (bits & originBits[i])
            Msg_WriteCoord(sb, s.origin[i]);
        if (bits & angleBits[i])
            Msg_WriteAngle(sb, s.angles[i]);
    }
    // The version goes first so that the reader knows how long the block is.
    // Proto_ReadEntityUpdateFields takes the fullbright value just for version 2, so
    // ALPHA_BLOCK_VERSION must agree with that.
    if (bits & UPDATE_ALPHA) {
        Msg_WriteFloat(sb, ALPHA_BLOCK_VERSION);
        Msg_WriteFloat(sb, u.alpha);
        Msg_WriteFloat(sb, u.fullbright);
    }
}

int Proto_ReadEntityUpdateHeader(int codeByte, int* entity)
{
    // The caller has already read the first byte in order to recognise the update, so it is passed
    // in rather than read again.
    int bits = codeByte & 0xFF;
    if (bits & UPDATE_MOREBITS) {
        int high = Msg_ReadByte();
        if (high < 0)
            return -1;
        bits |= high << 8;
    }
    *entity = (bits & UPDATE_LONGENTITY) ? Msg_ReadShort() : Msg_ReadByte();
    // Covers a message that ended within the entity number; *entity is then not to be used.
    if (msg_read.badRead)
        return -1;
    return bits;
}

// A field whose flag is clear keeps the value already in *s, so the caller must first load the
// state that the update is relative to.
void Proto_ReadEntityUpdateFields(int bits, EntityState* s, float* alpha, float* fullbright)
{
    if (bits & UPDATE_MODEL)
        s->modelIndex = Msg_ReadByte();
    if (bits & UPDATE_FRAME)
        s->frame = Msg_ReadByte();
    if (bits & UPDATE_COLORMAP)
        s->colormap = Msg_ReadByte();
    if (bits & UPDATE_SKIN)
        s->skin = Msg_ReadByte();
    if (bits & UPDATE_EFFECTS)
        s->effects = Msg_ReadByte();
    static constexpr int originBits[3] = {UPDATE_ORIGIN1, UPDATE_ORIGIN2, UPDATE_ORIGIN3};
    static constexpr int angleBits[3] = {UPDATE_ANGLE1, UPDATE_ANGLE2, UPDATE_ANGLE3};
    for (int i = 0; i < 3; i++) {
        if (bits & originBits[i])
            s->origin[i] = Msg_ReadCoord();
        if (bits & angleBits[i])
            s->angles[i] = Msg_ReadAngle();
    }
    if (bits & UPDATE_ALPHA) {
        int version = COM_FloatToInt(Msg_ReadFloat());
        float a = Msg_ReadFloat();
        // The pointer may be null, but the float has been read all the same; skipping the read
        // would shift everything after it.
        if (alpha)
            *alpha = a;
        // Other versions end after alpha, and *fullbright then stays as the caller left it.
        if (version == 2) {
            float f = Msg_ReadFloat();
            if (fullbright)
                *fullbright = f;
        }
    }
}

// ---- client data ----

void Proto_WriteClientData(SizeBuffer* sb, const ClientDataBlock& b)
{
    int bits = b.bits;
    Msg_WriteByte(sb, svc_clientdata);
    Msg_WriteShort(sb, bits);
    if (bits & CLIENTDATA_VIEWHEIGHT)
        Msg_WriteChar(sb, COM_FloatToInt(b.viewHeight));
    if (bits & CLIENTDATA_IDEALPITCH)
        Msg_WriteChar(sb, COM_FloatToInt(b.idealPitch));
    for (int i = 0; i < 3; i++) {
        // The shifts need the three punch flags to be consecutive bits, and likewise the velocity
        // flags.
        if (bits & (CLIENTDATA_PUNCH1 << i))
            Msg_WriteChar(sb, COM_FloatToInt(b.punchAngle[i]));
        // Velocity is sent in steps of 16 to fit a signed byte: 320 is sent as 20 and read back as
        // 320. The byte spans -2048 to 2032.
        if (bits & (CLIENTDATA_VELOCITY1 << i))
            Msg_WriteChar(sb, COM_FloatToInt(b.velocity[i] / 16));
    }
    // Items, health and the ammo fields have no flag test and are always sent.
    Msg_WriteLong(sb, b.items);
    if (bits & CLIENTDATA_WEAPONFRAME)
        Msg_WriteByte(sb, b.weaponFrame);
    if (bits & CLIENTDATA_ARMOR)
        Msg_WriteByte(sb, b.armor);
    if (bits & CLIENTDATA_WEAPON)
        Msg_WriteByte(sb, b.weaponModel);
    Msg_WriteShort(sb, b.health);
    Msg_WriteByte(sb, b.currentAmmo);
    for (int i = 0; i < 4; i++)
        Msg_WriteByte(sb, b.ammo[i]);
    Msg_WriteByte(sb, b.activeWeapon);
}

bool Proto_ReadClientData(ClientDataBlock* b)
{
    *b = ClientDataBlock{};
    int bits = Msg_ReadShort();
    b->bits = bits;
    // A missing view height means the default, not 0; the other optional fields stay at the
    // cleared block's values.
    b->viewHeight = (bits & CLIENTDATA_VIEWHEIGHT) ? float(Msg_ReadChar()) : float(DEFAULT_VIEWHEIGHT);
    if (bits & CLIENTDATA_IDEALPITCH)
        b->idealPitch = float(Msg_ReadChar());
    for (int i = 0; i < 3; i++) {
        if (bits & (CLIENTDATA_PUNCH1 << i))
            b->punchAngle[i] = float(Msg_ReadChar());
        if (bits & (CLIENTDATA_VELOCITY1 << i))
            b->velocity[i] = float(Msg_ReadChar() * 16);
    }
    b->items = Msg_ReadLong();
    if (bits & CLIENTDATA_WEAPONFRAME)
        b->weaponFrame = Msg_ReadByte();
    if (bits & CLIENTDATA_ARMOR)
        b->armor = Msg_ReadByte();
    if (bits & CLIENTDATA_WEAPON)
        b->weaponModel = Msg_ReadByte();
    b->health = Msg_ReadShort();
    b->currentAmmo = Msg_ReadByte();
    for (int i = 0; i < 4; i++)
        b->ammo[i] = Msg_ReadByte();
    b->activeWeapon = Msg_ReadByte();
    // Tested once at the end. On false the block may hold values from failed reads and should be
    // dropped.
    return !msg_read.badRead;
}

// ---- temporary entities ----

TempEntityLayout Proto_TempEntityLayout(int type)
{
    // The beam and colour explosion types are picked out first, because the range test below would
    // otherwise let them pass as plain positions.
    switch (type) {
    case TEMP_LIGHTNING1:
    case TEMP_LIGHTNING2:
    case TEMP_LIGHTNING3:
    case TEMP_BEAM:
        return TempEntityLayout::Beam;
    case TEMP_COLOR_EXPLOSION:
        return TempEntityLayout::ColorExplosion;
    default:
        return type >= TEMP_SPIKE && type <= TEMP_BEAM ? TempEntityLayout::Position : TempEntityLayout::Invalid;
    }
}

// ---- moves ----

void Proto_WriteMove(SizeBuffer* sb, const MoveMessage& m, bool angle16)
{
    Msg_WriteByte(sb, clc_move);
    Msg_WriteFloat(sb, m.time);
    for (int i = 0; i < 3; i++) {
        // The message does not say which angle size it uses, so both ends must agree on angle16
        // beforehand.
        if (angle16)
            Msg_WriteAngle16(sb, m.cmd.viewangles[i]);
        else
            Msg_WriteAngle(sb, m.cmd.viewangles[i]);
    }
    // Movement speeds travel as 16-bit integers, so fractions are lost.
    Msg_WriteShort(sb, COM_FloatToInt(m.cmd.forwardmove));
    Msg_WriteShort(sb, COM_FloatToInt(m.cmd.sidemove));
    Msg_WriteShort(sb, COM_FloatToInt(m.cmd.upmove));
    Msg_WriteByte(sb, m.buttons);
    Msg_WriteByte(sb, m.impulse);
}

bool Proto_ReadMove(MoveMessage* m, bool angle16)
{
    // Starts after the clc_move byte, which the caller must have read already.
    m->time = Msg_ReadFloat();
    for (int i = 0; i < 3; i++)
        m->cmd.viewangles[i] = angle16 ? Msg_ReadAngle16() : Msg_ReadAngle();
    m->cmd.forwardmove = float(Msg_ReadShort());
    m->cmd.sidemove = float(Msg_ReadShort());
    m->cmd.upmove = float(Msg_ReadShort());
    m->buttons = Msg_ReadByte();
    m->impulse = Msg_ReadByte();
    return !msg_read.badRead;
}

void Proto_WriteVersionFrame(SizeBuffer* sb, const char* line)
{
    // The rows above and below are VERSION_LINE_WIDTH characters wide. The line itself is neither
    // padded nor cut, so the caller must pass one of that width for the frame to line up.
    const std::string rule(VERSION_LINE_WIDTH, '\x02'), floor(VERSION_LINE_WIDTH, '\x08');
    std::string top = "\n\x1d" + std::string(35, '\x1e') + "\x1f\n\n   \x01" + rule + "\x03";
    Msg_WriteByte(sb, svc_print);
    Msg_WriteString(sb, top.c_str());
    // The frame goes out as two prints, and this second one continues where the first stopped, so
    // they must stay together and in order.
    std::string middle = "\x02\n   \x04" + std::string(line) + "\x06\n   \x07" + floor + "\x09";
    Msg_WriteByte(sb, svc_print);
    Msg_WriteString(sb, middle.c_str());
}
