// The message protocol: what each writer puts on the wire, byte for byte, and that the
// shared readers take back exactly what was written.
#include "core/msg.h"
#include "server/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A buffer for one written message. It must not be copied, because the copy's sb would still point
// at the first object's data. Only the first curSize bytes are set, which is why Written stops
// there.
struct Wire {
    uint8_t data[2048];
    SizeBuffer sb{0, 0, data, int32_t(sizeof data), 0};
    Bytes Written() const { return Bytes(data, data + sb.curSize); }
};

// Kept at file scope because net_message goes on pointing here after Feed returns.
uint8_t incoming[8192];

// Puts bytes into the incoming message for the readers.
void Feed(const Bytes& b)
{
    // Replaces the whole global buffer, so whatever was left unread from an earlier message is
    // dropped. Reading has to restart after the write.
    net_message = SizeBuffer{0, 0, incoming, int32_t(sizeof incoming), 0};
    SZ_Write(&net_message, b.data(), int(b.size()));
    Msg_BeginReading();
}

Bytes F32(float f)
{
    uint8_t b[4];
    // Copies the bytes in the machine's own order, with no conversion.
    memcpy(b, &f, 4);
    return Bytes(b, b + 4);
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Protocol, MessageNamesAndTheCodesAClientAccepts)
{
    EXPECT_STREQ(svc_strings[0], "svc_bad");
    EXPECT_STREQ(svc_strings[svc_time], "svc_time");
    EXPECT_STREQ(svc_strings[21], "OBSOLETE svc_spawnbinary");
    EXPECT_STREQ(svc_strings[svc_skybox], "svc_skybox");
    for (int i = 38; i <= 50; i++)
        EXPECT_STREQ(svc_strings[i], "?") << i;
    EXPECT_STREQ(svc_strings[svc_fog], "svc_fog");

    for (int code = 0; code < 256; code++) {
        // Codes from 128 up are all accepted, since the top bit marks a fast entity update and the
        // other bits are its flags.
        bool bad = code == 0 || code == 21 || code == 36 || (code >= 38 && code <= 50) || (code >= 52 && code <= 127);
        EXPECT_EQ(Proto_IsServerCommand(code), !bad) << code;
    }
}

TEST(Protocol, EntityStateIsSentWithCoordAndAngleInterleaved)
{
    // Coordinates travel as shorts in eighths of a unit, so -2 becomes -16, or F0 FF. Angles
    // travel as bytes of 360/256 degrees, so 45 becomes 32. The effects value 99 must not show up
    // in the output.
    EntityState s{{1, -2, 3.5f}, {90, 180, 45}, 7, 3, 2, 1, 99};
    Wire w;
    Proto_WriteEntityState(&w.sb, s);
    // model, frame, colormap, skin; coord x (8, 0), angle x (64), coord y (-16), angle y
    // (128), coord z (28), angle z (32)
    EXPECT_EQ(w.Written(), (Bytes{7, 3, 2, 1, 8, 0, 64, 0xF0, 0xFF, 128, 28, 0, 32}));

    Feed(w.Written());
    EntityState r{};
    // Filled in beforehand so that the zero checked below proves the reader clears it.
    r.effects = 5;
    Proto_ReadEntityState(&r);
    EXPECT_EQ(r.modelIndex, 7);
    EXPECT_EQ(r.skin, 1);
    EXPECT_FLOAT_EQ(r.origin[2], 3.5f);
    EXPECT_FLOAT_EQ(r.angles[0], 90);
    // 180 degrees is sent as 128, which as a signed byte is -128 and so -180 degrees, the same
    // direction.
    EXPECT_FLOAT_EQ(r.angles[1], -180) << "angles come back as signed bytes";
    EXPECT_EQ(r.effects, 0) << "effects are not part of the sent baseline";
}

TEST(Protocol, FastUpdateLayoutsAndRoundTrips)
{
    struct Case {
        const char* what;
        EntityUpdate u;
        Bytes expected;
    };
    // The writer adds some header bits itself: entity 300 asks for none, yet gets 0x81 for a
    // second flag byte and 0x40 for a two-byte number, 2C 01. An x of -1.5 is -12 in eighths, or
    // F4 FF, and a yaw of 90 is 64. In the last case the no-lerp flag takes up a bit but adds no
    // data.
    const Case cases[] = {
        {"at rest: signal byte and number", {0, 5, {}, 1, 0}, {0x80, 5}},
        {"entity 300: a short number with both high-byte bits",
         {0, 300, {}, 1, 0},
         {0x81, 0x40, 0x2C, 0x01}},
        {"origin x and yaw",
         {UPDATE_ORIGIN1 | UPDATE_ANGLE2, 2, {{-1.5f, 0, 0}, {0, 90, 0}, 0, 0, 0, 0, 0}, 1, 0},
         {0x80 | 0x02 | 0x10, 2, 0xF4, 0xFF, 64}},
        {"alpha 0.5: the 12-byte block after the fields",
         {UPDATE_ALPHA, 9, {}, 0.5f, 0},
         Cat({{0x81, 0x80, 9}, F32(2.0f), F32(0.5f), F32(0.0f)})},
        {"every field in order",
         {UPDATE_MODEL | UPDATE_FRAME | UPDATE_COLORMAP | UPDATE_SKIN | UPDATE_EFFECTS | UPDATE_ORIGIN1 |
              UPDATE_ANGLE1 | UPDATE_ORIGIN2 | UPDATE_ANGLE2 | UPDATE_ORIGIN3 | UPDATE_ANGLE3 | UPDATE_NOLERP,
          1,
          {{1, 2, 3}, {45, 90, 180}, 4, 5, 6, 7, 8},
          1,
          0},
         {0x80 | 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x40, 0x3F, 1, 4, 5, 6, 7, 8, 8, 0, 32, 16, 0, 64, 24, 0,
          128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wire w;
        Proto_WriteEntityUpdate(&w.sb, c.u);
        EXPECT_EQ(w.Written(), c.expected);

        Feed(w.Written());
        // The header reader expects its first byte to be taken already, as that byte is what tells
        // an update from an ordinary command.
        int code = Msg_ReadByte();
        int entity = -1;
        int bits = Proto_ReadEntityUpdateHeader(code, &entity);
        EXPECT_EQ(entity, c.u.entity);
        // These values differ from those in the cases, so a field that was not sent can be seen to
        // keep its baseline.
        EntityState s{{100, 100, 100}, {10, 10, 10}, 50, 50, 50, 50, 50};  // the baseline
        float alpha = 1, fullbright = -1;
        Proto_ReadEntityUpdateFields(bits, &s, &alpha, &fullbright);
        // Reading must end exactly at the last byte; one left over or missing would throw off the
        // next item in a real message.
        EXPECT_TRUE(msg_read.readCount == net_message.curSize && !msg_read.badRead);
        EXPECT_FLOAT_EQ(s.origin[0], (bits & UPDATE_ORIGIN1) ? c.u.state.origin[0] : 100);
        EXPECT_FLOAT_EQ(s.origin[2], (bits & UPDATE_ORIGIN3) ? c.u.state.origin[2] : 100);
        EXPECT_EQ(s.frame, (bits & UPDATE_FRAME) ? c.u.state.frame : 50);
        EXPECT_EQ(s.effects, (bits & UPDATE_EFFECTS) ? c.u.state.effects : 50);
        EXPECT_FLOAT_EQ(alpha, (bits & UPDATE_ALPHA) ? c.u.alpha : 1);
    }
}

TEST(Protocol, AlphaBlockOfAnotherVersionCarriesNoFullbright)
{
    // The block's leading float decides its length: 2 is followed by alpha and fullbright, while 1
    // is followed by alpha alone. The closing 0x80, 4 is the start of another update.
    Feed(Cat({{0x81, 0x80, 3}, F32(1.0f), F32(0.25f), {0x80, 4}}));
    int entity;
    int bits = Proto_ReadEntityUpdateHeader(Msg_ReadByte(), &entity);
    EntityState s{};
    // The 7 is a marker that survives only if the reader leaves fullbright alone.
    float alpha = 1, fullbright = 7;
    Proto_ReadEntityUpdateFields(bits, &s, &alpha, &fullbright);
    EXPECT_FLOAT_EQ(alpha, 0.25f);
    EXPECT_FLOAT_EQ(fullbright, 7) << "an 8-byte block";
    EXPECT_EQ(Msg_ReadByte(), 0x80) << "the next item starts right after it";
}

TEST(Protocol, ShortFastUpdateIsABadRead)
{
    // The low bit of 0x81 promises a second flag byte, and the message ends before it.
    Feed({0x81});
    int entity;
    EXPECT_EQ(Proto_ReadEntityUpdateHeader(Msg_ReadByte(), &entity), -1);
}

TEST(Protocol, ClientDataBlock)
{
    // An idle player: mask, items, weapon model, then the fixed tail.
    ClientDataBlock idle{};
    idle.bits = CLIENTDATA_ITEMS | CLIENTDATA_WEAPON;
    idle.items = 0x1001;
    idle.weaponModel = 3;
    idle.health = 100;
    idle.currentAmmo = 25;
    idle.ammo[0] = 25;
    idle.activeWeapon = 1;
    Wire w;
    Proto_WriteClientData(&w.sb, idle);
    // The mask is 0x4200, low byte first, then four bytes of items and the weapon model. The tail
    // is health as a short, the current ammo, four ammo counts and the active weapon. Armor and
    // weapon frame have no bit set, so they take no space.
    EXPECT_EQ(w.Written(), (Bytes{svc_clientdata, 0x00, 0x42, 0x01, 0x10, 0, 0, 3, 100, 0, 25, 25, 0, 0, 0, 1}));

    // Punch and velocity interleaved per axis; velocity goes out divided by 16.
    ClientDataBlock b = idle;
    b.bits |= CLIENTDATA_VIEWHEIGHT | CLIENTDATA_PUNCH1 | CLIENTDATA_VELOCITY1 | CLIENTDATA_VELOCITY3 |
              CLIENTDATA_ARMOR | CLIENTDATA_ONGROUND;
    b.viewHeight = -10;
    b.punchAngle[0] = -2;
    b.velocity[0] = 320;
    b.velocity[2] = -33;  // truncates to -2, read back as -32
    b.armor = 150;
    Wire w2;
    Proto_WriteClientData(&w2.sb, b);
    Bytes head(w2.data, w2.data + 7);
    // After the mask 0x66A5 come view height -10, punch x -2, velocity x 320 / 16 = 20, and
    // velocity z -33 / 16 cut to -2. The y axis has no bits set and is skipped.
    EXPECT_EQ(head, (Bytes{svc_clientdata, 0xA5, 0x66, 0xF6, 0xFE, 20, 0xFE}));

    // Starts one byte in, because the reader expects the message code to have been consumed.
    Feed(Bytes(w2.data + 1, w2.data + w2.sb.curSize));
    ClientDataBlock r;
    ASSERT_TRUE(Proto_ReadClientData(&r));
    EXPECT_EQ(r.bits, b.bits);
    EXPECT_FLOAT_EQ(r.viewHeight, -10);
    EXPECT_FLOAT_EQ(r.punchAngle[0], -2);
    EXPECT_FLOAT_EQ(r.velocity[0], 320);
    EXPECT_FLOAT_EQ(r.velocity[1], 0);
    EXPECT_FLOAT_EQ(r.velocity[2], -32);
    EXPECT_EQ(r.armor, 150);
    EXPECT_EQ(r.weaponFrame, 0);
    EXPECT_EQ(r.health, 100);
    EXPECT_EQ(r.activeWeapon, 1);

    // Reads into the same block, which still holds a view height of -10, so the default must come
    // from the reader.
    Feed(Bytes(w.data + 1, w.data + w.sb.curSize));
    ASSERT_TRUE(Proto_ReadClientData(&r));
    EXPECT_FLOAT_EQ(r.viewHeight, DEFAULT_VIEWHEIGHT) << "absent view height";

    // The mask announces four bytes of items but only two follow.
    Feed({0x00, 0x42, 1, 2});
    EXPECT_FALSE(Proto_ReadClientData(&r)) << "a cut block";
}

TEST(Protocol, MoveIs16BytesOr19WithWideAngles)
{
    MoveMessage m{2.5f, {{10, 90, -45}, 200.7f, -100.2f, 0}, MOVE_BUTTON_ATTACK | MOVE_BUTTON_JUMP, 7};
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "angle16" : "angle8");
        Wire w;
        Proto_WriteMove(&w.sb, m, wide);
        // Code 1, time 4, three angles, three shorts of movement 6, buttons 1 and impulse 1 make
        // 16 with one-byte angles. Two-byte angles add 3.
        ASSERT_EQ(w.sb.curSize, wide ? 19 : 16);
        EXPECT_EQ(w.data[0], clc_move);
        Feed(Bytes(w.data + 1, w.data + w.sb.curSize));
        MoveMessage r{};
        ASSERT_TRUE(Proto_ReadMove(&r, wide));
        EXPECT_FLOAT_EQ(r.time, 2.5f);
        // A one-byte angle has steps of about 1.4 degrees and a two-byte one of about 0.0055,
        // which sets the tolerances.
        EXPECT_NEAR(r.cmd.viewangles[0], 10, wide ? 0.01 : 1.5);
        EXPECT_NEAR(r.cmd.viewangles[2], -45, wide ? 0.01 : 1.5);
        EXPECT_FLOAT_EQ(r.cmd.forwardmove, 200) << "moves are truncated to shorts";
        EXPECT_FLOAT_EQ(r.cmd.sidemove, -100);
        EXPECT_EQ(r.buttons, 3);
        EXPECT_EQ(r.impulse, 7);
    }
    // Three bytes cannot even fill the four-byte time.
    Feed({0, 0, 0});
    MoveMessage r{};
    EXPECT_FALSE(Proto_ReadMove(&r, false));
}

TEST(Protocol, TemporaryEntityLayouts)
{
    using L = TempEntityLayout;
    // Indexed by the temporary entity's code, 0 to 13, so a new code needs an entry here, and the
    // check for 14 as the first invalid one has to move.
    const L expected[] = {L::Position, L::Position, L::Position, L::Position, L::Position, L::Beam, L::Beam,
                          L::Position, L::Position, L::Beam,     L::Position, L::Position, L::ColorExplosion, L::Beam};
    for (int t = 0; t <= TEMP_BEAM; t++)
        EXPECT_EQ(Proto_TempEntityLayout(t), expected[t]) << t;
    EXPECT_EQ(Proto_TempEntityLayout(14), L::Invalid);
    EXPECT_EQ(Proto_TempEntityLayout(-1), L::Invalid);
}

}  // namespace
