// Messages to clients at the end of a frame on the generated two-room map: entity updates
// against the baselines, what the visibility and line-of-sight culling leave out, the
// player's own state, and the reliable and unreliable sends with their overflows.
#include "core/variant.h"
#include "tests/support/fatal.h"
#include "tests/server/test_sv_fixture.h"
#include "tests/server/test_vm_builder.h"

#include <map>
#include <set>

namespace {

using namespace svtest;

// Checks what clients are sent when a server frame ends, on a real level with a scripted peer in
// place of a network connection. Setup spawns the map, joins one client and puts it in the game.
// Tests then change edicts, slots, cvars or the peer's answers, run SV_SendClientMessages or call
// a message writer on a local buffer, and compare the resulting bytes. Updates decodes entity
// updates through the engine's protocol readers, so expectations can be given as bits per entity.
// The server, the program globals and the cvars are shared, so some tests switch a value back as
// soon as the step that needs it is over.
struct Send : ServerTest<4> {
    TestPeer* peer = nullptr;
    ClientSlot* client = nullptr;
    Edict* viewer = nullptr;

    // The order matters: the level must be up before a client can join, and entering the game sets
    // the player's own position and angles, so a placement made earlier would be lost.
    void SetUp() override
    {
        ServerTest<4>::SetUp();
        Spawn("t_vis");
        peer = Join();
        client = SlotOf(peer);
        PutInGame(client);
        viewer = client->edict;
        Place(viewer, -256, 0, 24);  // room A
        // With fix_angle set, the view angles go out ahead of the client data. Clearing it lets
        // tests expect svc_clientdata as the first byte.
        viewer->v.fix_angle = 0;
    }

    // Another player in the game, the target of the line-of-sight checks.
    ClientSlot* SecondPlayer()
    {
        ClientSlot* other = SlotOf(Join());
        PutInGame(other);
        return other;
    }

    // An entity with a model, linked at a point, its baseline its current state.
    static Edict* Thing(float x, float y, float z, const char* model = "progs/medkit.mdl")
    {
        Edict* e = ED_Alloc();
        e->v.model = PR_SetString(model);
        e->v.model_index = float(SV_ModelIndex(model));
        // Place gives the entity its origin, so it has to run before the baseline copies that
        // origin. An untouched Thing then yields an update without change bits, and a bit seen
        // later comes from the test's own change.
        Place(e, x, y, z);
        EntityState& b = e->baseline;
        Vec_Copy(e->v.origin, b.origin);
        Vec_Copy(e->v.angles, b.angles);
        b.modelIndex = int(e->v.model_index);
        b.frame = b.colormap = b.skin = b.effects = 0;
        return e;
    }

    // One decoded update: the header bits, the raw bytes from the signal byte to the last field
    // for checks of size and content, and the two values of the extension block.
    struct Item {
        int bits;
        Bytes bytes;
        float alpha = 1, fullbright = 0;
    };
    // The entity updates the viewer gets now, by entity number.
    std::map<int, Item> Updates(Edict* who = nullptr)
    {
        uint8_t buf[PROTOCOL_MAX_DATAGRAM];
        SizeBuffer msg{0, 0, buf, int32_t(sizeof buf), 0};
        SV_WriteEntityUpdates(who ? who : viewer, &msg, false);
        Bytes all(buf, buf + msg.curSize);
        Reader r(all);
        std::map<int, Item> out;
        while (!r.AtEnd()) {
            // Reader and the Proto_ functions advance the same position, msg_read.readCount, so
            // the start is noted before the signal byte is taken. The slice from here to the
            // position after the fields is exactly one update.
            int start = msg_read.readCount;
            int code = r.Byte();
            EXPECT_TRUE(code & UPDATE_SIGNAL);
            int entity = -1;
            Item it;
            it.bits = Proto_ReadEntityUpdateHeader(code, &entity);
            EntityState s{};
            Proto_ReadEntityUpdateFields(it.bits, &s, &it.alpha, &it.fullbright);
            it.bytes.assign(all.begin() + start, all.begin() + msg_read.readCount);
            // A second update for the same entity would replace the first, so the map tells which
            // entities were sent, not how often.
            out[entity] = it;
        }
        return out;
    }
};

TEST_F(Send, FirstDatagramGoldenBytes)
{
    // Coordinates travel as 16-bit eighths, low byte first: x -256 becomes -2048, bytes 0x00 0xF8,
    // and z 25 becomes 200, bytes 0xC8 0x00. y is 0 like the empty baseline, so its field and bit
    // are absent.
    Place(viewer, -256, 0, 25);
    viewer->v.fix_angle = 1;
    SV_SendClientMessages();
    ASSERT_EQ(peer->unreliable.size(), 1u);

    uint8_t time[4];
    float t = float(sv.time);
    memcpy(time, &t, 4);
    Bytes expected = {svc_time, time[0], time[1], time[2], time[3],
                      // the spawn turned the view: the angles of the start spot
                      svc_setangle, 0, 0, 0,
                      // view height 22, not on the ground yet, blaster (item 1) and 25 cells
                      svc_clientdata, 0x00, 0x42, 1, 0, 0, 0, 3, 100, 0, 25, 0, 0, 0, 25, 1,
                      // its own entity: x and z away from the empty baseline
                      0x80 | 0x02 | 0x08, 1, 0x00, 0xF8, 0xC8, 0x00};
    EXPECT_EQ(peer->unreliable[0], expected);
    // Sending the angles uses the request up; a flag left set would turn the view back in later
    // frames as well.
    EXPECT_EQ(viewer->v.fix_angle, 0);
}

TEST_F(Send, OnlyChangedFieldsAreSentWithTheirBits)
{
    Edict* e = Thing(-200, 0, 24);
    int n = NUM_FOR_EDICT(e);
    // The origin has a tolerance in both directions: 0.05 is ignored, -0.2 is sent. Angles have
    // none as small as that, since a yaw of 0.01 counts. The frame is compared as a whole number:
    // 2.9 becomes 2 and differs from the baseline's 0, but 0.5 becomes 0 and sends nothing.
    const struct {
        const char* what;
        std::function<void()> change;
        int bits;
    } cases[] = {
        {"at rest", [] {}, 0},
        {"origin within 0.1", [&] { e->v.origin[0] += 0.05f; }, 0},
        {"origin x moved", [&] { e->v.origin[0] += 1; }, UPDATE_ORIGIN1},
        {"origin z moved back", [&] { e->v.origin[2] -= 0.2f; }, UPDATE_ORIGIN3},
        {"yaw", [&] { e->v.angles[1] = 0.01f; }, UPDATE_ANGLE2},
        {"pitch and roll", [&] { e->v.angles[0] = e->v.angles[2] = 5; }, UPDATE_ANGLE1 | UPDATE_ANGLE3},
        {"frame, skin, colormap, effects", [&] { e->v.frame = 2.9f; e->v.skin = 1; e->v.colormap = 3; e->v.effects = 4; },
         UPDATE_FRAME | UPDATE_SKIN | UPDATE_COLORMAP | UPDATE_EFFECTS},
        {"fraction of a frame", [&] { e->v.frame = 0.5f; }, 0},
        {"model", [&] { e->v.model_index = float(SV_ModelIndex("progs/ammo_box.mdl")); }, UPDATE_MODEL},
        {"stepping monster", [&] { e->v.move_type = MOVETYPE_STEP; }, UPDATE_NOLERP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fields are saved whole and put back at the end of the pass, so the changes of one
        // case never add to the next.
        EntityFields saved = e->v;
        c.change();
        auto u = Updates();
        ASSERT_TRUE(u.count(n));
        // A bit above 0xFF needs a second header byte, announced by UPDATE_MOREBITS in the first.
        // Without it the reader would take that byte for the entity number.
        int high = c.bits & ~0xFF ? UPDATE_MOREBITS : 0;
        EXPECT_EQ(u[n].bits, c.bits | UPDATE_SIGNAL | high);
        e->v = saved;
    }
    // The lerp cvar takes UPDATE_NOLERP away from a stepping monster, which leaves the bare signal
    // bit.
    e->v.move_type = MOVETYPE_STEP;
    Cvar_Set("sv_gameplayfix_monster_lerp", "1");
    EXPECT_EQ(Updates()[n].bits, UPDATE_SIGNAL);
    Cvar_Set("sv_gameplayfix_monster_lerp", "0");
}

TEST_F(Send, HighEntityNumberTravelsAsAShort)
{
    Edict* e = nullptr;
    // A number above 255 does not fit a byte, so edicts are used up until 300 is reached.
    while (!e || NUM_FOR_EDICT(e) < 300)
        e = ED_Alloc();  // no model: none of these is sent
    e->v.model = PR_SetString("progs/medkit.mdl");
    e->v.model_index = float(SV_ModelIndex("progs/medkit.mdl"));
    Place(e, -200, 0, 24);
    Vec_Copy(e->v.origin, e->baseline.origin);
    e->baseline.modelIndex = int(e->v.model_index);
    auto u = Updates();
    ASSERT_EQ(u.size(), 2u) << "the viewer and entity 300";
    // 0x81 is the signal with UPDATE_MOREBITS, 0x40 in the second byte says that the number is a
    // short, and 0x2C 0x01 is 0x012C, or 300. No field follows because model and origin equal the
    // baseline.
    EXPECT_EQ(u[300].bytes, (Bytes{0x81, 0x40, 0x2C, 0x01}));
}

TEST_F(Send, EntitiesWithoutAModelOrOutOfSightAreLeftOut)
{
    // The entities that must be missing are set up like the one called near, apart from what keeps
    // each out. That one is the control: it proves that a medkit in this part of the room is sent
    // at all.
    Edict* noModel = Thing(-200, 0, 24);
    noModel->v.model_index = 0;
    Edict* emptyName = Thing(-200, 20, 24);
    // The model index stays set, so this entity is left out for its missing name alone.
    emptyName->v.model = 0;
    Edict* roomB = Thing(256, 0, 24);
    Edict* hidden = Thing(-200, -20, 24);
    hidden->v.effects = 32768;
    Edict* near = Thing(-200, 40, 24);
    viewer->v.flags = float(int(viewer->v.flags) | 8192);

    auto u = Updates();
    EXPECT_TRUE(u.count(NUM_FOR_EDICT(near)));
    EXPECT_TRUE(u.count(NUM_FOR_EDICT(viewer))) << "its own entity always";
    for (Edict* e : {noModel, emptyName, roomB, hidden})
        EXPECT_FALSE(u.count(NUM_FOR_EDICT(e))) << NUM_FOR_EDICT(e);

    // The hide flag leaves only its own entity.
    uint8_t buf[PROTOCOL_MAX_DATAGRAM];
    SizeBuffer msg{0, 0, buf, int32_t(sizeof buf), 0};
    SV_WriteEntityUpdates(viewer, &msg, true);
    EXPECT_EQ(msg.curSize, 2 + 2 + 2) << "signal, number, x and z of its own";
}

TEST_F(Send, PlayerBehindTheWallIsCulledOnlyWhileCullingIsOn)
{
    ClientSlot* other = SecondPlayer();
    Edict* target = other->edict;
    int n = NUM_FOR_EDICT(target);
    // Round the corner in the north corridor: in the viewer's visible set, but the wall of
    // room A stands between the eye and every corner of the box.
    Place(target, 0, 288, 24);
    Vec3 eye;
    Vec_Add(viewer->v.origin, viewer->v.view_offset, eye);
    const uint8_t* pvs = SV_PvsAroundPoint(eye, sv.worldmodel);
    // Leaf numbers here index the visibility bits directly: leaf 10 is bit 2 of byte 1. Without
    // this check the target could be missing because of the visible set, and the line-of-sight
    // results below would prove nothing.
    ASSERT_GT(target->numLeafs, 0);
    int leaf = target->leafNums[0];
    ASSERT_TRUE(pvs[leaf >> 3] & (1 << (leaf & 7))) << "the corridor is in the visible set";

    Cvar_Set("sv_cullentities", "1");
    EXPECT_TRUE(SV_EntityHiddenFromClient(viewer, target));
    EXPECT_FALSE(Updates().count(n));
    Cvar_Set("sv_cullentities_notify", "1");
    {
        PrintCapture capture;
        Updates();
        EXPECT_EQ(capture.Text(), "Not visible\n");
    }
    Cvar_Set("sv_cullentities_notify", "0");
    Cvar_Set("sv_cullentities", "0");
    EXPECT_TRUE(Updates().count(n));

    // In plain sight it is sent with culling on; in the other room it never is.
    Cvar_Set("sv_cullentities", "1");
    Place(target, -160, 60, 24);
    EXPECT_FALSE(SV_EntityHiddenFromClient(viewer, target));
    EXPECT_TRUE(Updates().count(n));
    Place(target, 256, 0, 24);
    // The sight check is off here, so the target's absence comes from the visible set alone.
    Cvar_Set("sv_cullentities", "0");
    EXPECT_FALSE(Updates().count(n));
}

// The culling answers are remembered between frames: whatever moves (the viewer's eye, the
// target, its box, or the level under them), the next frame decides as a fresh trace does.
TEST_F(Send, CullingFollowsEveryMove)
{
    ClientSlot* other = SecondPlayer();
    Edict* target = other->edict;
    int n = NUM_FOR_EDICT(target);
    Cvar_Set("sv_cullentities", "1");

    struct Step {
        const char* what;
        Vec3 viewerAt, targetAt;
        float eyeHeight, top;
    };
    // The second step repeats the first, so an answer already remembered has to hold. The others
    // move the target, the viewer, the eye or the box, and a kept answer that should have changed
    // shows up as a wrong update.
    const Step steps[] = {
        {"round the corner", {-256, 0, 24}, {0, 288, 24}, 22, 32},
        {"the same again", {-256, 0, 24}, {0, 288, 24}, 22, 32},
        {"target in the room", {-256, 0, 24}, {-160, 60, 24}, 22, 32},
        {"target back round the corner", {-256, 0, 24}, {0, 288, 24}, 22, 32},
        {"viewer at the door", {-140, 200, 24}, {0, 288, 24}, 22, 32},
        {"viewer back", {-256, 0, 24}, {0, 288, 24}, 22, 32},
        {"eye raised", {-256, 0, 24}, {0, 288, 24}, 200, 32},
        {"eye lowered, box grown", {-256, 0, 24}, {0, 288, 24}, 22, 400},
    };
    std::set<bool> seen;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Place(viewer, s.viewerAt[0], s.viewerAt[1], s.viewerAt[2]);
        viewer->v.view_offset[2] = s.eyeHeight;
        // The box changes before Place, because linking works from the box as it is at that
        // moment.
        target->v.maxs[2] = s.top;
        Place(target, s.targetAt[0], s.targetAt[1], s.targetAt[2]);
        // With culling off, an update means that the target is in the visible set. This separates
        // the two reasons for absence: the target must be sent exactly when it is in the set and
        // the direct sight check does not hide it.
        Cvar_Set("sv_cullentities", "0");
        bool inSight = Updates().count(n);
        Cvar_Set("sv_cullentities", "1");
        bool hidden = SV_EntityHiddenFromClient(viewer, target);
        if (inSight)
            seen.insert(hidden);
        EXPECT_EQ(Updates().count(n), inSight && !hidden ? 1u : 0u);
    }
    // If each step gave the same answer, a memory that never changed would pass too.
    EXPECT_EQ(seen.size(), 2u) << "the steps in the visible set cover both answers";

    // A new level forgets them: the same places on another map are decided afresh.
    Place(viewer, -256, 0, 24);
    Place(target, 0, 288, 24);
    target->v.maxs[2] = 32;
    viewer->v.view_offset[2] = 22;
    // Asking here makes the server decide once for these exact places, so there is an old answer
    // that could wrongly survive the change of level.
    ASSERT_EQ(Updates().count(n), 0u);
    Spawn("arena");
    PutInGame(client);
    PutInGame(other);
    // A new level gives the slots new edicts, so the old pointers are read again. The number n
    // still fits, because a slot's edict number is its index plus one.
    viewer = client->edict;
    target = other->edict;
    Place(viewer, -256, 0, 24);
    Place(target, 0, 288, 24);
    EXPECT_EQ(Updates().count(n), SV_EntityHiddenFromClient(viewer, target) ? 0u : 1u);
}

TEST_F(Send, CullTraceStopsAtTheWall)
{
    const Vec3 a = {-256, 0, 46}, b = {256, 0, 46}, c = {-200, 50, 46};
    TraceResult tr;
    // True means blocked: the end point lies at the wall and the normal faces back to the start. A
    // free trace returns false, with fraction 1 and the end point at its goal.
    EXPECT_TRUE(SV_CullTrace(sv.worldmodel, a, b, &tr));
    EXPECT_NEAR(tr.endpos[0], -128, 0.1) << "the east wall of room A";
    EXPECT_FLOAT_EQ(tr.plane.normal[0], -1);
    EXPECT_FALSE(SV_CullTrace(sv.worldmodel, a, c, &tr));
    EXPECT_FLOAT_EQ(tr.fraction, 1);
    EXPECT_FLOAT_EQ(tr.endpos[1], 50);

    // A hull whose first node lies outside its node range names the culling walk.
    ClipNode node{0, {CONTENTS_EMPTY, CONTENTS_SOLID}};
    SplitPlane plane{};
    Model bad{};
    bad.hulls[0].clipNodes = &node;
    bad.hulls[0].planes = &plane;
    // First 1 above last 0 leaves an empty range, so whichever node the walk starts from is out of
    // bounds.
    bad.hulls[0].firstClipNode = 1;
    bad.hulls[0].lastClipNode = 0;
    try {
        SV_CullTrace(&bad, a, c, &tr);
        ADD_FAILURE() << "a bad node number is fatal";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "DV1BSP_RecursiveHullCheck: bad node number");
    }
}

TEST_F(Send, ClientDataBitsOfTheGame)
{
    // Each call writes to a fresh buffer but also changes the viewer: pending damage is written
    // once and cleared, so two calls in a row can differ.
    auto block = [&] {
        uint8_t buf[128];
        SizeBuffer msg{0, 0, buf, int32_t(sizeof buf), 0};
        SV_WriteClientData(viewer, &msg);
        return Bytes(buf, buf + msg.curSize);
    };
    // The two bytes after the command hold the bits, low byte first: 0x00 0x42 reads as 0x4200.
    // Standing on the ground adds 0x0400.
    auto bitsOf = [](const Bytes& b) { return b[1] | b[2] << 8; };

    Bytes idle = block();
    ASSERT_EQ(idle[0], svc_clientdata);
    EXPECT_EQ(bitsOf(idle), 0x4200);
    viewer->v.flags = float(int(viewer->v.flags) | FL_ONGROUND);
    EXPECT_EQ(bitsOf(block()), 0x4600);

    // Items carry the server flags in the top bits when the program has no items2.
    pr_global_struct->server_flags = 3;
    Bytes withFlags = block();
    // The items start at byte 3, after the command and the bits, so byte 6 is their top byte.
    // Flags 3 shifted by 28 leave 0x30 there.
    EXPECT_EQ(withFlags[6], (1 | 3 << 28) >> 24);

    // Damage comes first, from the centre of the inflictor's box, and is used up.
    Edict* inflictor = Thing(-100, 0, 40);
    viewer->v.damage_taken = 12;
    viewer->v.damage_saved = 3;
    viewer->v.damage_inflictor = EDICT_TO_PROG(inflictor);
    Bytes hurt = block();
    // Saved damage precedes taken damage. The inflictor was given no box, so the centre is its
    // origin: -100 and 40 in eighths are -800 (0xE0 0xFC) and 320 (0x40 0x01).
    EXPECT_EQ(Bytes(hurt.begin(), hurt.begin() + 9), (Bytes{svc_damage, 3, 12, 0xE0, 0xFC, 0, 0, 0x40, 0x01}));
    EXPECT_EQ(viewer->v.damage_taken, 0);
    EXPECT_EQ(block()[0], svc_clientdata);
    viewer->v.damage_taken = 1;
    viewer->v.damage_inflictor = 12345;  // not an entity: the world's box
    EXPECT_EQ(block()[0], svc_damage);

    // The mission-pack modes send the number of the weapon's lowest bit; none sends 0.
    com_standardGame = false;
    // 8 is 1 << 3, hence 3. By this rule weapon 1 and no weapon both give 0.
    viewer->v.weapon = 8;
    EXPECT_EQ(block().back(), 3);
    viewer->v.weapon = 0;
    EXPECT_EQ(block().back(), 0);
    com_standardGame = true;
}

TEST_F(Send, ExtensionFieldsOfAProgramThatHasThem)
{
    // A program declaring alpha, fullbright and items2, over the loaded map.
    vmtest::ProgramBuilder b;
    int alpha = b.Field("alpha", ev_float);
    int fullbright = b.Field("fullbright", ev_float);
    int items2 = b.Field("items2", ev_float);
    vmtest::LoadImage(b.Build());
    // The new program has its own field layout, so the edicts are allocated again and pointers to
    // the old ones must not be used. The world's links are cleared too, then the slots and the
    // viewer are pointed at the new edicts.
    PR_AllocEdicts(svs.maxclients);
    SV_ClearWorld();
    for (int i = 0; i < svs.maxclients; i++)
        svs.clients[i].edict = EDICT_NUM(i + 1);
    viewer = client->edict;
    // No game code has spawned this player, so its eye height is set by hand.
    viewer->v.view_offset[2] = 22;
    Place(viewer, -256, 0, 24);
    Edict* e = Thing(-200, 0, 24, "progs/player.mdl");
    int n = NUM_FOR_EDICT(e);
    auto field = [](Edict* ed, int word) -> float& { return ED_FieldWords(ed)[word].f; };

    // The block is sent for an alpha strictly between 0 and 1 or for a fullbright of 1. An alpha
    // of 0, as in a field never set, sends nothing, and neither does 1.5.
    const struct {
        float alpha, fullbright;
        bool block;
    } cases[] = {{0.5f, 0, true}, {1, 0, false}, {0, 0, false}, {1, 1, true}, {1.5f, 0, false}};
    for (const auto& c : cases) {
        field(e, alpha) = c.alpha;
        field(e, fullbright) = c.fullbright;
        Item u = Updates()[n];
        EXPECT_EQ(bool(u.bits & UPDATE_ALPHA), c.block) << c.alpha << " " << c.fullbright;
        if (c.block) {
            // Three header bytes, two of bits and one for the number, then 12 for the block; the
            // rest equals the baseline.
            EXPECT_EQ(u.bytes.size(), 3u + 12u);
            EXPECT_FLOAT_EQ(u.alpha, c.alpha);
            EXPECT_FLOAT_EQ(u.fullbright, c.fullbright);
        }
    }

    // The software build never sends the block.
    static const VariantTable soft{BuildKind::Soft, "kestrane-soft", "soft"};
    const VariantTable* saved = ks_variant;
    // The same alpha of 0.5 sent the block above, so the variant alone makes the difference. The
    // pointer is global and is put back right after the check.
    ks_variant = &soft;
    field(e, alpha) = 0.5f;
    EXPECT_EQ(Updates()[n].bits & UPDATE_ALPHA, 0);
    ks_variant = saved;

    // items2 goes into the items above bit 23.
    viewer->v.items = 1;
    field(viewer, items2) = 3;
    pr_global_struct->server_flags = 15;
    uint8_t buf[128];
    SizeBuffer msg{0, 0, buf, int32_t(sizeof buf), 0};
    SV_WriteClientData(viewer, &msg);
    int items;
    memcpy(&items, buf + 3, 4);
    // The server flags of 15 leave no trace when items2 exists: 3 << 23 fills bits 23 and 24, and
    // bits 28 to 31 stay clear.
    EXPECT_EQ(items, 1 | 3 << 23);
}

// ---- datagrams and reliable messages ----

TEST_F(Send, FullDatagramStopsTheEntityListAndLeavesTheSharedEventsOut)
{
    // A grid of 20 by 10 inside room A. Each update takes at least 6 bytes for bits, number, x and
    // z, so 200 of them ask for 1200 or more, which is over the limit.
    for (int i = 0; i < 200; i++) {
        Edict* e = Thing(-360 + (i % 20) * 10, -100 + (i / 20) * 20, 24);
        e->baseline.origin[0] += 1;  // every one needs its x
        e->baseline.origin[2] += 1;
    }
    const int shared = 40;
    for (int i = 0; i < shared; i++)
        Msg_WriteByte(&sv.datagram, svc_nop);
    PrintCapture capture;
    SV_SendClientMessages();
    EXPECT_NE(capture.Text().find("packet overflow\n"), std::string::npos);
    ASSERT_EQ(peer->unreliable.size(), 1u);
    const Bytes& d = peer->unreliable[0];
    EXPECT_LT(d.size(), size_t(PROTOCOL_MAX_DATAGRAM));
    EXPECT_GE(d.size(), size_t(PROTOCOL_MAX_DATAGRAM - 16)) << "filled up to the last 16 bytes";
    // A run as long as the shared datagram would mean that it had been appended. Comparing with
    // its length, not with zero, tolerates an update that ends in the same byte value.
    size_t nops = 0;
    while (nops < d.size() && d[d.size() - 1 - nops] == svc_nop)
        nops++;
    EXPECT_LT(nops, size_t(shared)) << "no room for the shared datagram";
}

TEST_F(Send, SharedDatagramIsAppendedWhenItFits)
{
    Msg_WriteByte(&sv.datagram, svc_nop);
    SV_SendClientMessages();
    ASSERT_EQ(peer->unreliable.size(), 1u);
    EXPECT_EQ(peer->unreliable[0].back(), svc_nop);
}

TEST_F(Send, OverflowedReliableMessageDropsTheClient)
{
    {
        PrintCapture quiet;
        // Rounding down and adding one takes the total over the limit: for 250 bytes it would be 3
        // writes, or 300 bytes.
        for (int i = 0; i < MAX_MSGLEN / 100 + 1; i++)
            SZ_Write(&client->message, std::string(100, 'x').data(), 100);
    }
    ASSERT_TRUE(client->message.overflowed);
    SV_SendClientMessages();
    EXPECT_FALSE(client->active);
    EXPECT_TRUE(peer->closed);
    EXPECT_TRUE(peer->reliable.empty()) << "a crash drop says nothing";
    // The message buffer belongs to the slot, which a later client may take, so the overflow mark
    // must not outlive the drop.
    EXPECT_FALSE(client->message.overflowed);
}

TEST_F(Send, ReliableMessagesWaitForTheConnection)
{
    Msg_WriteByte(&client->message, svc_nop);
    peer->canSend = false;
    SV_SendClientMessages();
    EXPECT_TRUE(peer->reliable.empty());
    EXPECT_EQ(client->message.curSize, 1);

    peer->canSend = true;
    peer->sock->awaitingFirstPacket = 1;
    SV_SendClientMessages();
    EXPECT_TRUE(peer->reliable.empty()) << "nothing reliable before the peer's address is known";
    peer->sock->awaitingFirstPacket = 0;

    // The clock is moved so that last_message can be tied to the send that succeeds. Until then
    // the waiting byte stays in the slot.
    host_clock.realtime = 200;
    SV_SendClientMessages();
    ASSERT_EQ(peer->reliable.size(), 1u);
    EXPECT_EQ(peer->reliable[0], Bytes{svc_nop});
    EXPECT_EQ(client->message.curSize, 0);
    EXPECT_EQ(client->last_message, 200);
}

TEST_F(Send, FailedSendsAndDropRequestsEndTheClient)
{
    // toldToLeave separates two kinds of drop: after a failed send no goodbye is attempted, while
    // a requested drop still ends with svc_disconnect.
    const struct {
        const char* what;
        std::function<void(TestPeer*, ClientSlot*)> arrange;
        bool toldToLeave;
    } cases[] = {
        {"datagram fails", [](TestPeer* p, ClientSlot*) { p->unreliableResult = -1; }, false},
        {"reliable send fails",
         [](TestPeer* p, ClientSlot* c) {
             p->sendResult = -1;
             Msg_WriteByte(&c->message, svc_nop);
         },
         false},
        {"drop as soon as possible", [](TestPeer*, ClientSlot* c) { c->dropasap = true; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestPeer* p = Join();
        ClientSlot* slot = SlotOf(p);
        PutInGame(slot);
        c.arrange(p, slot);
        PrintCapture quiet;
        SV_SendClientMessages();
        EXPECT_FALSE(slot->active);
        EXPECT_TRUE(p->closed);
        // The goodbye may follow data that was already waiting, so the last byte of the last
        // message is compared.
        bool told = !p->reliable.empty() && p->reliable.back().back() == svc_disconnect;
        EXPECT_EQ(told, c.toldToLeave);
    }
}

TEST_F(Send, KeepAliveEveryFiveSecondsWhileSigningOn)
{
    TestPeer* p = Join();
    ClientSlot* c = SlotOf(p);
    // Waiting sign-on data would go out as a reliable message, so both the request and the bytes
    // are cleared, leaving a client with nothing to be sent but the keep-alive.
    c->sendsignon = false;
    c->last_message = host_clock.realtime;
    SZ_Clear(&c->message);
    host_clock.realtime += 4;
    SV_SendClientMessages();
    EXPECT_TRUE(p->unreliable.empty());
    // Four seconds were too few; now six have passed since last_message and one svc_nop goes out
    // unreliably. It counts as a message, so a second call at the same moment sends nothing.
    host_clock.realtime += 2;
    SV_SendClientMessages();
    ASSERT_EQ(p->unreliable.size(), 1u);
    EXPECT_EQ(p->unreliable[0], Bytes{svc_nop});
    SV_SendClientMessages();
    EXPECT_EQ(p->unreliable.size(), 1u);
    EXPECT_TRUE(p->reliable.empty());
}

TEST_F(Send, FragChangesAndSharedReliableEventsReachEveryClient)
{
    TestPeer* p2 = Join();
    ClientSlot* c2 = SlotOf(p2);
    // This client is not in the game and still holds its sign-on data, which is cleared so that
    // its message can be compared whole.
    SZ_Clear(&c2->message);
    client->old_frags = 0;
    c2->old_frags = 0;
    // Slot 0 alone now differs from its old_frags, so a single svc_updatefrags is written, ahead
    // of the shared event.
    viewer->v.frags = 3;
    Msg_WriteByte(&sv.reliable_datagram, svc_killedmonster);
    SV_FlushReliableDatagram();
    Bytes expected = {svc_updatefrags, 0, 3, 0, svc_killedmonster};
    for (ClientSlot* c : {client, c2})
        EXPECT_EQ(Bytes(c->message.data, c->message.data + c->message.curSize), expected);
    // Storing the sent score and emptying the shared buffer keep the next flush from repeating
    // either.
    EXPECT_EQ(client->old_frags, 3);
    EXPECT_EQ(sv.reliable_datagram.curSize, 0);
}

TEST_F(Send, MuzzleFlashLastsOneFrame)
{
    viewer->v.effects = 2 | 4;
    SV_SendClientMessages();
    // The bit of value 2 is gone after the frame, while the effect of value 4 has to survive.
    EXPECT_EQ(viewer->v.effects, 4);
}

}  // namespace
