// Spawning a level of the generated game, accepting clients, the first sign-on stage,
// dropping clients, and the sound and particle events.
#include "tests/server/test_sv_fixture.h"

namespace {

using namespace svtest;

// Brings up levels of the generated game on a server with four slots and checks the state and the
// bytes that result. The fixture adds no setup, so each test spawns its level before peers join. A
// joined client's sign-on data waits in its slot's message until SV_SendClientMessages passes it
// to the peer, so tests look in one place or the other. Joining does not put a player in the game;
// PutInGame does, and broadcast prints depend on the difference. Golden builds the expected bytes.
struct Level : ServerTest<4> {};

// Expected bytes, spelled out.
struct Golden {
    Bytes b;
    Golden& U8(std::initializer_list<int> v)
    {
        for (int x : v)
            b.push_back(uint8_t(x));
        return *this;
    }
    // Low byte first, negatives in two's complement: -400 is 0xFE70 and becomes 0x70, 0xFE.
    Golden& S16(int v) { return U8({v & 0xFF, (v >> 8) & 0xFF}); }
    // The low half goes first, so 15 becomes 15, 0, 0, 0.
    Golden& S32(int v) { return S16(v & 0xFFFF).S16((v >> 16) & 0xFFFF); }
    Golden& Str(const std::string& s)
    {
        // The closing zero is added here, so an empty string still takes one byte.
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
};

// The order is that of the precache list. The server information sends names without numbers, so a
// name out of place would shift the numbers of those behind it.
const char* const kGameModels[] = {"progs/player.mdl", "progs/v_blaster.mdl", "progs/blaster.mdl",
                                   "progs/plasma.mdl", "progs/crawler.mdl", "progs/medkit.mdl",
                                   "progs/ammo_box.mdl", "progs/puff.spr"};
// Number 0 is not used for a sound, which makes player/pain.wav, the fifth name, number 5; the
// sound layout test relies on it.
const char* const kGameSounds[] = {
    "misc/h2ohit1.wav",   "demon/dland2.wav",    "weapons/blaster_fire.wav", "weapons/plasma_hit.wav",
    "player/pain.wav",    "player/death.wav",    "player/respawn.wav",       "items/health.wav",
    "items/ammo.wav",     "items/weapon.wav",    "doors/move.wav",           "doors/stop.wav",
    "plats/move.wav",     "plats/stop.wav",      "crawler/sight.wav",        "crawler/bite.wav",
    "crawler/pain.wav",   "crawler/death.wav",   "ambience/hum.wav",         "misc/trigger.wav"};

TEST_F(Level, LevelComesUpWithPrecachesWorldAndBaselines)
{
    // Raised just for the spawn and put back before a failed assertion can leave the test.
    developer.value = 1;
    PrintCapture capture;
    SV_SpawnServer("t_vis");
    developer.value = 0;
    ASSERT_TRUE(sv.active);
    EXPECT_EQ(sv.state, ss_active);
    EXPECT_NE(capture.Text().find("\nSV_SpawnServer: "), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find("SpawnServer: t_vis\n"), std::string::npos);
    EXPECT_NE(capture.Text().find("Server spawned.\n"), std::string::npos);

    EXPECT_STREQ(sv.model_precache[0], "");
    EXPECT_STREQ(sv.model_precache[1], "maps/t_vis.bsp");
    EXPECT_EQ(sv.models[1], sv.worldmodel);
    // Index 1 is the map, and its submodels after the first follow from 2 on. With 3 submodels, *1
    // and *2 take 2 and 3, and the player model gets 4.
    EXPECT_EQ(SV_ModelIndex("progs/player.mdl"), 1 + sv.worldmodel->numSubmodels);
    EXPECT_STREQ(PR_GetString(pr_global_struct->map_name), "t_vis");

    Edict* world = EDICT_NUM(0);
    EXPECT_STREQ(PR_GetString(world->v.model), "maps/t_vis.bsp");
    EXPECT_EQ(world->v.model_index, 1);
    EXPECT_EQ(world->v.solid, SOLID_BSP);
    EXPECT_EQ(world->v.move_type, MOVETYPE_PUSH);
    EXPECT_STREQ(PR_GetString(world->v.message), "Visibility test");
    // Edict 0 is the world, so slot i owns edict i + 1.
    for (int i = 0; i < svs.maxclients; i++)
        EXPECT_EQ(svs.clients[i].edict, EDICT_NUM(i + 1));

    // The sign-on buffer starts with the baselines: the world, then every player slot with
    // the player model and its own colormap.
    Reader r(Bytes(sv.signon.data, sv.signon.data + sv.signon.curSize));
    for (int n = 0; n <= svs.maxclients; n++) {
        ASSERT_EQ(r.Byte(), svc_spawnbaseline) << n;
        EXPECT_EQ(r.Short(), n);
        EntityState s;
        Proto_ReadEntityState(&s);
        EXPECT_EQ(s.modelIndex, n == 0 ? 1 : SV_ModelIndex("progs/player.mdl")) << n;
        EXPECT_EQ(s.colormap, n) << n;
    }
}

TEST_F(Level, MissingMapTakesTheDefaultMapOrLeavesTheServerDown)
{
    {
        PrintCapture capture;
        SV_SpawnServer("nosuch");
        EXPECT_FALSE(sv.active);
        EXPECT_NE(capture.Text().find("Couldn't spawn server maps/nosuch.bsp\n"), std::string::npos) << capture.Text();
    }
    // With a default map set, the same bad name succeeds. The server's name, the model list and
    // the game's map_name must all take the default, not the name asked for.
    Cvar_Set("sv_defaultmap", "start");
    Spawn("nosuch");
    EXPECT_STREQ(sv.name, "start");
    EXPECT_STREQ(sv.model_precache[1], "maps/start.bsp");
    EXPECT_STREQ(PR_GetString(pr_global_struct->map_name), "start");
}

TEST_F(Level, SkillIsRoundedAndClampedAndCoopEndsDeathmatch)
{
    // The value is rounded to the nearest whole number and held to 0 through 3. It is also written
    // back, so the cvar and pr_currentSkill agree.
    const struct {
        const char* skill;
        int expected;
    } cases[] = {{"2.6", 3}, {"-1", 0}, {"1.4", 1}, {"7", 3}};
    for (const auto& c : cases) {
        Cvar_Set("skill", c.skill);
        Spawn("start");
        EXPECT_EQ(pr_currentSkill, c.expected) << c.skill;
        EXPECT_EQ(Cvar_VariableValue("skill"), c.expected) << c.skill;
    }
    // With both modes asked for, coop wins, in the cvar as well as in the globals the game reads.
    Cvar_Set("deathmatch", "1");
    Cvar_Set("coop", "1");
    Spawn("start");
    EXPECT_EQ(Cvar_VariableValue("deathmatch"), 0);
    EXPECT_EQ(pr_global_struct->coop, 1);
    EXPECT_EQ(pr_global_struct->deathmatch, 0);
}

TEST_F(Level, ServerInformationGoldenBytes)
{
    Spawn("t_vis");
    TestPeer* peer = Join();
    ASSERT_NE(SlotOf(peer), nullptr);
    // One call passes the whole first sign-on stage to the peer as a single reliable message.
    SV_SendClientMessages();
    ASSERT_EQ(peer->reliable.size(), 1u);

    Golden g;
    // A \x escape takes in all hex digits that follow it, so text starting with a digit or a
    // letter from a to f must not stand directly behind one in the same literal.
    g.U8({svc_print}).Str("\n\x1d" + std::string(35, '\x1e') + "\x1f\n\n   \x01" + std::string(28, '\x02') + "\x03");
    g.U8({svc_print}).Str("\x02\n   \x04Kestrane Server Version 4.33\x06\n   \x07" + std::string(28, '\x08') + "\x09");
    // The 4 is the number of client slots in this fixture, and the title is the world's message
    // field.
    g.U8({svc_serverinfo}).S32(15).U8({4, 0}).Str("Visibility test").Str("maps/t_vis.bsp");
    // Submodel 0 is the map itself, already listed by its file name, so the starred names start at
    // 1.
    for (int i = 1; i < sv.worldmodel->numSubmodels; i++)
        g.Str("*" + std::to_string(i));
    for (const char* m : kGameModels)
        g.Str(m);
    // An empty name ends the list; without it a reader would take the sounds for more models.
    g.U8({0});
    for (const char* s : kGameSounds)
        g.Str(s);
    g.U8({0});
    g.U8({svc_cdtrack, 0, 0});
    // The view entity is edict 1, which belongs to slot 0, the first to be filled.
    g.U8({svc_setview}).S16(1);
    g.U8({svc_stufftext}).Str("ks_fullpitch 0; cl_fullpitch 0\n");
    g.U8({svc_signonnum, 1});
    EXPECT_EQ(peer->reliable[0], g.b);

    ClientSlot* c = SlotOf(peer);
    EXPECT_STREQ(c->name, "unconnected");
    EXPECT_FALSE(c->spawned);
    EXPECT_FALSE(c->sendsignon) << "cleared once the message went out";
    EXPECT_EQ(c->message.curSize, 0);
}

TEST_F(Level, FullPitchResetGoesOnlyToPlainClientsWhileTheCvarIsOff)
{
    Spawn("start");
    // Looks in the message still waiting in the slot, so it must run before anything is sent. The
    // string is built with an explicit length because the message contains zero bytes.
    auto hasReset = [](TestPeer* p) {
        ClientSlot* c = SlotOf(p);
        std::string text(reinterpret_cast<const char*>(c->message.data), size_t(c->message.curSize));
        return text.find("ks_fullpitch 0; cl_fullpitch 0\n") != std::string::npos;
    };
    EXPECT_TRUE(hasReset(Join(CLIENT_KIND_KESTRANE)));
    PrintCapture capture;
    TestPeer* proxy = TestNet::Connect(CLIENT_KIND_PROXY, "192.168.1.9:5000");
    // The connection gets its slot, and the line is printed, when the server takes it in here.
    SV_CheckForNewClients();
    EXPECT_EQ(capture.Text(), "Vornax Client 192.168.1.9:5000 connected\n");
    EXPECT_FALSE(hasReset(proxy));
    EXPECT_TRUE(svs.proxy_client);
    Cvar_Set("ks_fullpitch", "1");
    EXPECT_FALSE(hasReset(Join()));
}

TEST_F(Level, ConnectTakesNewParmsUnlessTheLevelCameFromASaveGame)
{
    Spawn("start");
    ClientSlot* c = SlotOf(Join());
    EXPECT_EQ(c->spawn_parms[0], 1) << "items: the blaster";
    EXPECT_EQ(c->spawn_parms[1], 100) << "health";

    // With loadgame set, the parms already in a slot must survive a connect. 42 is planted in slot
    // 1, the next free one, and parm 0 staying 0 proves that the game's new parms were not taken.
    sv.loadgame = true;
    svs.clients[1].spawn_parms[1] = 42;
    c = SlotOf(Join());
    ASSERT_EQ(c, &svs.clients[1]);
    EXPECT_EQ(c->spawn_parms[1], 42);
    EXPECT_EQ(c->spawn_parms[0], 0);
}

TEST_F(Level, ConnectionWithoutAFreeSlotIsClosedNotFatal)
{
    Spawn("start");
    for (int i = 0; i < svs.maxclients; i++)
        Join();
    net_activeconnections = 0;  // a count that drifted lets one more through
    TestPeer* extra = TestNet::Connect();
    ASSERT_NE(extra, nullptr);
    developer.value = 1;
    PrintCapture capture;
    SV_CheckForNewClients();
    developer.value = 0;
    EXPECT_NE(capture.Text().find("SV_CheckForNewClients: no free clients\n"), std::string::npos);
    // With no slot to own it, the connection has to be closed on the spot, while the server keeps
    // running.
    EXPECT_TRUE(extra->closed);
}

TEST_F(Level, NewLevelSendsReconnectAndTheServerInformationAgain)
{
    Spawn("start");
    TestPeer* peer = Join();
    SV_SendClientMessages();
    // Dropping the first level's sign-on message makes the reconnect command the first entry.
    peer->reliable.clear();
    Spawn("t_vis");
    ASSERT_GE(peer->reliable.size(), 1u);
    EXPECT_EQ(peer->reliable[0], Golden().U8({svc_stufftext}).Str("reconnect\n").b);
    ClientSlot* c = SlotOf(peer);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->edict, EDICT_NUM(1)) << "slots point at the new level's edicts";
    // The reconnect went out during the spawn, but the new server information still waits in the
    // slot. The print strings are read off to reach the command behind them.
    Reader r(Bytes(c->message.data, c->message.data + c->message.curSize));
    EXPECT_EQ(r.Byte(), svc_print);
    r.String();
    EXPECT_EQ(r.Byte(), svc_print);
    r.String();
    EXPECT_EQ(r.Byte(), svc_serverinfo);
    EXPECT_TRUE(c->sendsignon);
}

TEST_F(Level, ModelIndexOfAnUnprecachedModelIsFatal)
{
    Spawn("start");
    // An empty or null name means no model and gives 0, whereas a name missing from the precache
    // list stops the server.
    EXPECT_EQ(SV_ModelIndex(""), 0);
    EXPECT_EQ(SV_ModelIndex(nullptr), 0);
    EXPECT_EQ(Fatal([] { SV_ModelIndex("progs/nothing.mdl"); }), "SV_ModelIndex: model progs/nothing.mdl not precached");
}

TEST_F(Level, SaveSpawnParmsRunsTheGamesChangeFunction)
{
    Spawn("start");
    ClientSlot* c = SlotOf(Join());
    PutInGame(c);
    // 30 lies below the floor the game applies, so a stored 50 shows that its own function ran.
    c->edict->v.health = 30;
    pr_global_struct->server_flags = 5;
    SV_SaveSpawnParms();
    EXPECT_EQ(svs.serverflags, 5);
    EXPECT_EQ(c->spawn_parms[1], 50) << "the game keeps at least 50 health";
}

TEST_F(Level, BuiltinsReachTheServersBuffersClientsAndMap)
{
    Spawn("t_vis");
    // This client takes slot 0 and stays out of the game, while the next takes slot 1 and enters
    // it. The print check below needs that difference.
    ClientSlot* joining = SlotOf(Join());
    ClientSlot* playing = SlotOf(Join());
    PutInGame(playing);
    EXPECT_EQ(pr_world.serverBuffer(MSG_BROADCAST), &sv.datagram);
    EXPECT_EQ(pr_world.serverBuffer(MSG_ALL), &sv.reliable_datagram);
    EXPECT_EQ(pr_world.serverBuffer(MSG_INIT), &sv.signon);
    EXPECT_EQ(pr_world.clientMessage(0), &joining->message);
    // Both numbers lie just outside the valid slots, 0 to maxclients - 1.
    for (int n : {-1, svs.maxclients})
        EXPECT_EQ(pr_world.clientMessage(n), nullptr) << n;
    SizeBuffer* empty = pr_world.clientMessage(2);  // no one there: written and forgotten
    ASSERT_NE(empty, nullptr);
    // A separate buffer keeps the text from waiting in the slot for whoever connects there next.
    EXPECT_NE(empty, &svs.clients[2].message);
    Msg_WriteString(empty, "nobody reads this");
    EXPECT_EQ(pr_world.modelPrecache, sv.model_precache);
    EXPECT_EQ(pr_world.soundPrecache, sv.sound_precache);
    EXPECT_EQ(pr_world.lightStyles, sv.lightstyles);

    // Broadcast prints reach only players in the game.
    SZ_Clear(&joining->message);
    SZ_Clear(&playing->message);
    pr_world.printToAllClients("hello\n");
    EXPECT_EQ(joining->message.curSize, 0);
    EXPECT_EQ(Bytes(playing->message.data, playing->message.data + playing->message.curSize),
              Golden().U8({svc_print}).Str("hello\n").b);

    // The map's leaves and visibility for the check-client builtin.
    const Vec3 roomA = {-256, 0, 40};
    int leaf = pr_world.pointInLeaf(roomA);
    ASSERT_GT(leaf, 0);
    EXPECT_EQ(pr_world.leafCount(), sv.worldmodel->numLeafs);
    const uint8_t* row = pr_world.leafVisibility(leaf);
    ASSERT_NE(row, nullptr);
    // The bits start with leaf 1 as bit 0, since leaf 0 is the common solid leaf. Leaf 9 is bit 8,
    // the lowest bit of byte 1.
    EXPECT_TRUE(row[(leaf - 1) >> 3] & (1 << ((leaf - 1) & 7))) << "a leaf sees itself";
}

// ---- dropping ----

TEST_F(Level, DropTellsTheClientRunsTheGameAndEmptiesTheSlotForOthers)
{
    Spawn("start");
    TestPeer* a = Join();
    TestPeer* b = Join();
    ClientSlot* ca = SlotOf(a);
    ClientSlot* cb = SlotOf(b);
    PutInGame(ca);
    PutInGame(cb);
    COM_CopyBounded(ca->name, "alice", sizeof ca->name);
    // The game's farewell prints the name from the edict, so setting it in the slot alone would
    // not be enough.
    ca->edict->v.net_name = PR_SetString(ca->name);
    int active = net_activeconnections;

    PrintCapture capture;
    SV_DropClient(ca, false);
    ASSERT_EQ(a->reliable.size(), 1u);
    EXPECT_EQ(a->reliable[0].back(), svc_disconnect);
    EXPECT_TRUE(a->closed);
    EXPECT_FALSE(ca->active);
    EXPECT_EQ(ca->name[0], 0);
    // No real score equals this value, so the next comparison of frags finds a change.
    EXPECT_EQ(ca->old_frags, -999999);
    EXPECT_EQ(net_activeconnections, active - 1);

    // The game said goodbye to the others, then the slot is emptied for them.
    std::string other(reinterpret_cast<const char*>(cb->message.data), size_t(cb->message.curSize));
    EXPECT_NE(other.find("alice left with 0 frags\n"), std::string::npos);
    // Name, frags and colours of slot 0 are reset for the others. The game's farewell comes
    // earlier in the same buffer, so the end is compared, after a check that the buffer is long
    // enough for the pointer arithmetic.
    Golden tail;
    tail.U8({svc_updatename, 0}).Str("").U8({svc_updatefrags, 0}).S16(0).U8({svc_updatecolors, 0, 0});
    ASSERT_GE(cb->message.curSize, int(tail.b.size()));
    EXPECT_EQ(Bytes(cb->message.data + cb->message.curSize - tail.b.size(), cb->message.data + cb->message.curSize),
              tail.b);

    // A crash drop says nothing to the client and runs no game code.
    SZ_Clear(&cb->message);
    SV_DropClient(cb, true);
    EXPECT_TRUE(b->reliable.empty());
    EXPECT_TRUE(b->closed);
}

TEST_F(Level, ShutdownSendsDisconnectToEveryClientAndDropsThem)
{
    Spawn("start");
    TestPeer* a = Join();
    TestPeer* b = Join();
    PrintCapture quiet;
    SV_ShutdownConnections(false);
    for (TestPeer* p : {a, b}) {
        // The one-byte message to all, then the drop's own goodbye at the end of its message.
        ASSERT_GE(p->reliable.size(), 3u);
        // Entry 0 is the sign-on data waiting since the join, which goes out before the
        // disconnect.
        EXPECT_EQ(p->reliable[1], Bytes{svc_disconnect});
        EXPECT_EQ(p->reliable.back().back(), svc_disconnect);
        EXPECT_TRUE(p->closed);
    }
    for (int i = 0; i < svs.maxclients; i++)
        EXPECT_FALSE(svs.clients[i].active);
}

// ---- events ----

TEST_F(Level, SoundLayoutAndFieldMask)
{
    Spawn("start");
    Edict* e = EDICT_NUM(1);
    const Vec3 origin = {100, -50, 10}, mins = {-16, -16, -24}, maxs = {16, 16, 32};
    Vec_Copy(origin, e->v.origin);
    Vec_Copy(mins, e->v.mins);
    Vec_Copy(maxs, e->v.maxs);
    int pain = 5;  // "player/pain.wav"
    ASSERT_STREQ(sv.sound_precache[pain], "player/pain.wav");
    // The mask byte names the fields that differ from volume 255 and attenuation 1, and those
    // fields follow it. Attenuation is sent times 64 in one byte: 0.5 gives 32, and 4.0 gives 256,
    // which wraps to 0.
    const struct {
        int volume;
        float attenuation;
        Bytes optional;
    } cases[] = {{255, 1.0f, {0}}, {128, 1.0f, {SND_VOLUME, 128}}, {255, 0.5f, {SND_ATTENUATION, 32}},
                 {0, 4.0f, {SND_VOLUME | SND_ATTENUATION, 0, 0}}};
    for (const auto& c : cases) {
        // Without this the sounds of earlier passes would still be in the buffer.
        SV_ClearDatagram();
        SV_StartSound(e, 3, "player/pain.wav", c.volume, c.attenuation);
        Golden g;
        g.U8({svc_sound});
        g.b.insert(g.b.end(), c.optional.begin(), c.optional.end());
        // Entity and channel share a short, with the channel in the low three bits. The centre is
        // 100, -50 and 10 + (32 - 24) / 2 = 14, each times 8.
        g.S16(1 * 8 + 3).U8({pain}).S16(800).S16(-400).S16(112);  // the centre of the box
        EXPECT_EQ(Bytes(sv.datagram.data, sv.datagram.data + sv.datagram.curSize), g.b) << c.volume;
    }
}

TEST_F(Level, UnknownSoundIsReportedAndNotSent)
{
    Spawn("start");
    PrintCapture capture;
    // An unknown name is printed, not fatal, and leaves the datagram empty.
    SV_StartSound(EDICT_NUM(0), 0, "misc/none.wav", 255, 1);
    EXPECT_EQ(capture.Text(), "SV_StartSound: misc/none.wav not precacheed\n");
    EXPECT_EQ(sv.datagram.curSize, 0);
}

TEST_F(Level, SoundArgumentsOutOfRangeAreFatal)
{
    Spawn("start");
    Edict* e = EDICT_NUM(0);
    // Volume must lie in 0 to 255, and an attenuation of 4, accepted by the layout test, is still
    // allowed. Channel 8 would not fit its three bits: 0 * 8 + 8 would read as entity 1, channel
    // 0.
    EXPECT_EQ(Fatal([&] { SV_StartSound(e, 0, "player/pain.wav", 256, 1); }), "SV_StartSound: volume = 256");
    EXPECT_EQ(Fatal([&] { SV_StartSound(e, 0, "player/pain.wav", -1, 1); }), "SV_StartSound: volume = -1");
    EXPECT_EQ(Fatal([&] { SV_StartSound(e, 0, "player/pain.wav", 255, 4.5f); }),
              "SV_StartSound: attenuation = 4.500000");
    EXPECT_EQ(Fatal([&] { SV_StartSound(e, 8, "player/pain.wav", 255, 1); }), "SV_StartSound: channel = 8");
}

TEST_F(Level, ParticleDirectionIsClampedAndAFullDatagramTakesNoMoreEvents)
{
    Spawn("start");
    const Vec3 org = {1, 2, 3}, dir = {20, -20, 0}, zero = {0, 0, 0};
    // The direction is scaled before it is clamped to a signed byte, as 20 by itself would fit: it
    // ends as 127, and -20 as -128, or 0x80. The last two arguments travel in reverse order, 255
    // before 73.
    SV_StartParticle(org, dir, 73, 255);
    EXPECT_EQ(Bytes(sv.datagram.data, sv.datagram.data + sv.datagram.curSize),
              (Bytes{svc_particle, 8, 0, 16, 0, 24, 0, 127, 0x80, 0, 255, 73}));

    // Fifteen bytes are left, enough for the 12 of a particle event or the 11 of this sound, yet
    // neither is written: the last 16 bytes are kept free of new events.
    sv.datagram.curSize = PROTOCOL_MAX_DATAGRAM - 15;  // more than 1008 bytes held
    SV_StartParticle(zero, zero, 1, 1);
    SV_StartSound(EDICT_NUM(0), 0, "player/pain.wav", 255, 1);
    EXPECT_EQ(sv.datagram.curSize, PROTOCOL_MAX_DATAGRAM - 15);
}

}  // namespace
