// The server-message parser: the server information, entity updates, client data, the
// scoreboard and the checks on everything a server sends.
#include "tests/client/test_cl_fixture.h"

#include "core/iplog.h"

namespace {

using namespace cltest;

// Adds nothing to ClientTest; a type of its own gives these tests their suite name. In the tests
// below an empty result from Parse means the message was accepted, otherwise the result is the
// error text. What went to the console is checked apart from that, through a PrintCapture.
struct Parser : ClientTest {};

// ---- server information ----

TEST_F(Parser, ServerInfoLoadsTheMapAndTheModelIndices)
{
    Connect();
    PrintCapture out;
    // Precache numbers start at 1 in the order of the names: the map is 1, its submodel "*1" is 2,
    // the player model 3 and gib2 4. The index checks below count on this order, so a new name
    // belongs at the end.
    ASSERT_EQ(Parse(ServerInfo(4, {"maps/start.bsp", "*1", "progs/player.mdl", "progs/gib2.mdl"})), "");
    EXPECT_STREQ(cl.levelname, "The Start");
    EXPECT_EQ(cl.maxclients, 4);
    EXPECT_EQ(cl.gametype, 1);
    ASSERT_NE(cl.worldmodel, nullptr);
    EXPECT_EQ(cl.worldmodel, cl.model_precache[1]);
    EXPECT_EQ(cl_entities[0].model, cl.worldmodel);
    ASSERT_NE(cl.model_precache[3], nullptr);
    EXPECT_STREQ(cl.model_precache[3]->name, "progs/player.mdl");
    EXPECT_EQ(cl_modelindex[MI_PLAYER], 3);
    EXPECT_EQ(cl_modelindex[37], 4);  // gib2
    // A model the server did not list keeps -1, so it cannot be mistaken for a valid precache
    // number.
    EXPECT_EQ(cl_modelindex[36], -1);
    EXPECT_STREQ(cl_mapname.string, "start");
    ASSERT_NE(cl.scores, nullptr);
    ASSERT_NE(cl.teamscores, nullptr);
    // The level title follows a bar of 35 middle characters between two end characters. The search
    // is for a substring because loading may print other lines around it.
    std::string bar = "\n\n\x1d" + std::string(35, '\x1e') + "\x1f\n\n\x02The Start\n";
    EXPECT_NE(out.Text().find(bar), std::string::npos) << out.Text();
}

// These failures differ from the ones in BadValuesEndTheGameNotTheProcess: the reason is printed,
// no world model is set and the connection stays up. Each case therefore looks at the console text
// and the client state, not at the result of Parse.
TEST_F(Parser, ServerInfoThatCannotBeUsedIsAbandoned)
{
    struct Case {
        const char* what;
        Msg message;
        const char* printed;
    };
    // The message stops right after the bad field. Nothing more is needed, as the parser gives up
    // on the version before it looks for the player count.
    Msg badProtocol;
    badProtocol.Byte(svc_serverinfo).Long(14);
    Msg badMax;
    badMax.Byte(svc_serverinfo).Long(GAME_PROTOCOL_VERSION).Byte(17);
    // Protocol, one player, game type 0 and level name "x" are all valid, so only the length of
    // the model list can be at fault.
    Msg tooMany;
    tooMany.Byte(svc_serverinfo).Long(GAME_PROTOCOL_VERSION).Byte(1).Byte(0).String("x");
    // The names cycle through "*1" to "*8", so the list is too long by its count of entries and
    // not by the number of different models. It needs no closing empty name, because the limit is
    // hit first.
    for (int i = 0; i < 256; i++)
        tooMany.String("*" + std::to_string(i % 8 + 1));
    std::vector<std::string> manySounds(256, "misc/talk.wav");
    std::vector<Case> cases = {
        {"protocol", badProtocol, "Server returned version 14, not 15"},
        {"maxclients", badMax, "Bad maxclients (17) from server\n"},
        {"models", tooMany, "Server sent too many model precaches\n"},
        {"sounds", ServerInfo(1, {"maps/start.bsp"}, manySounds), "Server sent too many sound precaches\n"},
        {"missing", ServerInfo(1, {"maps/start.bsp", "progs/nosuch.mdl"}), "Model progs/nosuch.mdl not found\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Connects afresh for every case, so that a world model or state left by the case before
        // cannot decide the checks.
        Connect();
        PrintCapture out;
        Parse(c.message);
        EXPECT_NE(out.Text().find(c.printed), std::string::npos) << out.Text();
        EXPECT_EQ(cl.worldmodel, nullptr);
        EXPECT_EQ(cls.state, ca_connected);  // still connected, not signed on
    }
}

// A model of another kind and an empty list end in the same error, so precache 1 is known to be a
// map before it is used as the world.
TEST_F(Parser, FirstModelMustBeAMap)
{
    Connect();
    PrintCapture quiet;
    EXPECT_EQ(Parse(ServerInfo(1, {"progs/player.mdl"})), "CL_ParseServerInfo: the first model is not a map");
    EXPECT_EQ(Parse(ServerInfo(1, {})), "CL_ParseServerInfo: the first model is not a map");
}

// Names that cannot be loaded must leave no entry behind in the model table, or a server could
// fill it by sending new lists again and again.
TEST_F(Parser, JunkModelNamesTakeNoLoaderSlots)
{
    Connect();
    PrintCapture quiet;
    int known = -1;
    for (int round = 0; round < 3; round++) {
        std::vector<std::string> names = {"maps/start.bsp"};
        // The round number is part of each name. With the same names every time, leaked entries
        // would be found again and reused, and the count would not grow.
        for (int i = 0; i < 200; i++)
            names.push_back("junk/" + std::to_string(round) + "_" + std::to_string(i) + ".mdl");
        // A submodel number far beyond what the map holds must not take an entry either.
        names.push_back("*9999");
        Parse(ServerInfo(1, names));
        // Taken after the first round, when the map itself has been loaded. A leak would add up to
        // 200 entries in each of the two later rounds.
        if (round == 0)
            known = Mod_NumKnown();  // the map and its submodels
    }
    EXPECT_EQ(Mod_NumKnown(), known);
}

// ---- the checks on what a server sends ----

TEST_F(Parser, BadValuesEndTheGameNotTheProcess)
{
    // Four players make 3 the last valid scoreboard slot, which is why several cases below use 4
    // as the first bad one.
    EnterLevel(4);
    struct Case {
        const char* what;
        Msg message;
        const char* error;
    };
    auto M = [] { return Msg(); };
    // Several expected numbers come from how fields are packed. Entity numbers are read as
    // unsigned 16-bit values, so -2 shows as 65534 and -32768 as 32768, while svc_setview keeps
    // its sign. A sound packs entity * 8 + channel, so 2049 * 8 gives entity 2049. A colormap
    // counts from 1, so 5 means slot 4. Extension bytes carry 16 on top of their value: 30 is team
    // 14, 15 is team -1, and the digits 4, 0, 0, 1 mean slot 4 with ping 1.
    std::vector<Case> cases = {
        {"code 0", M().Byte(svc_bad), "CL_ParseServerMessage: Illegible server message\n"},
        {"code 21", M().Byte(21), "CL_ParseServerMessage: Illegible server message\n"},
        {"hidelmp", M().Byte(svc_hidelmp), "CL_ParseServerMessage: Illegible server message\n"},
        {"code 38", M().Byte(38), "CL_ParseServerMessage: Illegible server message\n"},
        {"code 50", M().Byte(50), "CL_ParseServerMessage: Illegible server message\n"},
        {"code 52", M().Byte(52), "CL_ParseServerMessage: Illegible server message\n"},
        {"code 127", M().Byte(127), "CL_ParseServerMessage: Illegible server message\n"},
        {"short item", M().Byte(svc_time).Byte(0), "CL_ParseServerMessage: Bad server message"},
        {"stat 32", M().Byte(svc_updatestat).Byte(32).Long(1), "svc_updatestat: 32 is invalid"},
        {"version", M().Byte(svc_version).Long(14),
         "CL_ParseServerMessage: Server is protocol 14 instead of 15\n"},
        {"light style", M().Byte(svc_lightstyle).Byte(64).String("m"), "svc_lightstyle > MAX_LIGHTSTYLES"},
        {"name slot", M().Byte(svc_updatename).Byte(4).String("x"),
         "CL_ParseServerMessage: svc_updatename > MAX_SCOREBOARD"},
        {"frags slot", M().Byte(svc_updatefrags).Byte(200).Short(1),
         "CL_ParseServerMessage: svc_updatefrags > MAX_SCOREBOARD"},
        {"colors slot", M().Byte(svc_updatecolors).Byte(4).Byte(0),
         "CL_ParseServerMessage: svc_updatecolors > MAX_SCOREBOARD"},
        {"view 2048", M().Byte(svc_setview).Short(2048), "CL_ParseServerMessage: svc_setview 2048 is invalid"},
        {"view negative", M().Byte(svc_setview).Short(-1), "CL_ParseServerMessage: svc_setview -1 is invalid"},
        {"baseline", M().Byte(svc_spawnbaseline).Short(-2).Raw(Bytes(10, 0)),
         "CL_EntityNum: 65534 is an invalid number"},
        {"long update", M().Byte(0x80 | UPDATE_MOREBITS).Byte(UPDATE_LONGENTITY >> 8).Short(-32768),
         "CL_EntityNum: 32768 is an invalid number"},
        {"update 2048", M().Byte(0x80 | UPDATE_MOREBITS).Byte(UPDATE_LONGENTITY >> 8).Short(2048),
         "CL_EntityNum: 2048 is an invalid number"},
        {"colormap", M().Byte(0x80 | UPDATE_MOREBITS).Byte(UPDATE_COLORMAP >> 8).Byte(3).Byte(5),
         "i >= cl.maxclients"},
        {"signon", M().Byte(svc_signonnum).Byte(0), "Received signon 0 when at 0"},
        {"sound entity", M().Byte(svc_sound).Byte(0).Short(2049 * 8).Byte(1).Coord(0).Coord(0).Coord(0),
         "CL_ParseStartSoundPacket: ent = 2049"},
        {"temp entity", M().Byte(svc_temp_entity).Byte(14), "CL_ParseTEnt: bad type"},
        {"new team", M().Byte(svc_stufftext).Byte(1).Byte(ksc_new_team).Byte(30).Byte(20).String(""),
         "CL_ParseKestraneMessage: ksc_new_team invalid team"},
        {"erase team", M().Byte(svc_stufftext).Byte(1).Byte(ksc_erase_team).Byte(15).String(""),
         "CL_ParseKestraneMessage: ksc_erase_team invalid team"},
        {"team frags", M().Byte(svc_stufftext).Byte(1).Byte(ksc_team_frags).Byte(1).Raw({0x10, 0x10, 0x10, 0x11}).String(""),
         "CL_ParseKestraneMessage: ksc_team_frags invalid team"},
        {"ping slot", M().Byte(svc_stufftext).Byte(1).Byte(ksc_ping_times).Raw({0x14, 0x10, 0x10, 0x11}).String(""),
         "CL_ParseKestraneMessage: ksc_ping_times > MAX_SCOREBOARD"},
        {"disconnect", M().Byte(svc_disconnect), "EndGame: Server disconnected\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintCapture quiet;
        EXPECT_EQ(Parse(c.message), c.error);
    }
}

// Fills the table to its last entry, which must still work, and then sends one more, which must
// end in an error rather than a write past the array.
TEST_F(Parser, TooManyStaticEntities)
{
    EnterLevel();
    Msg m;
    // Each item is model 2, then frame, colormap and skin, then nine zero bytes: three coordinates
    // of two bytes and three angles of one.
    for (int i = 0; i < MAX_CL_STATIC_ENTITIES; i++)
        m.Byte(svc_spawnstatic).Byte(2).Byte(0).Byte(0).Byte(0).Raw(Bytes(9, 0));
    EXPECT_EQ(Parse(m), "");
    EXPECT_EQ(cl.num_statics, MAX_CL_STATIC_ENTITIES);
    EXPECT_EQ(cl_static_entities[0].model, cl.model_precache[2]);
    EXPECT_EQ(Parse(Msg().Byte(svc_spawnstatic).Byte(2).Byte(0).Byte(0).Byte(0).Raw(Bytes(9, 0))),
              "Too many static entities");
}

// Both fields keep room for the closing zero: 64 bytes hold 63 characters of a light style and 32
// bytes hold 31 of a name.
TEST_F(Parser, LongTextsAreCutToTheirFields)
{
    EnterLevel(2);
    Msg m;
    // Style 63 is the last valid one. The name item follows in the same message, so it is read
    // correctly only if all 100 characters were consumed and not just the 63 that were kept.
    m.Byte(svc_lightstyle).Byte(63).String(std::string(100, 'z'));
    m.Byte(svc_updatename).Byte(1).String(std::string(50, 'n'));
    ASSERT_EQ(Parse(m), "");
    EXPECT_EQ(cl_lightstyles[63].length, 63);
    EXPECT_EQ(std::string(cl_lightstyles[63].map), std::string(63, 'z'));
    EXPECT_EQ(std::string(cl.scores[1].name), std::string(31, 'n'));
}

// ---- entity updates ----

TEST_F(Parser, FastUpdateAtStageThreeSignsOn)
{
    EnterLevel();
    cls.signon = 3;
    // 0x80 with no other bits is a complete update: the next byte is the entity number, here 1,
    // and no fields follow. The first such update at stage 3 completes the sign-on.
    ASSERT_EQ(Parse(Msg().Byte(0x80).Byte(1)), "");
    EXPECT_EQ(cls.signon, 4);
}

TEST_F(Parser, FastUpdateTakesAbsentFieldsFromTheBaseline)
{
    EnterLevel();
    Msg m;
    // Sent first because an update stamps its entity with the server time, which msgtime is
    // checked against at the end.
    m.Byte(svc_time).Float(5.0f);
    // Baseline of entity 300: model 2, frame 7, colormap 0, skin 3. Origin and angle then
    // alternate axis by axis, giving origin (10, 20, 30) and yaw 90.
    m.Byte(svc_spawnbaseline).Short(300).Byte(2).Byte(7).Byte(0).Byte(3);
    m.Coord(10).Angle(0).Coord(20).Angle(90).Coord(30).Angle(0);
    // Entity 300 with a new frame and origin y; the alpha block of version 2 (12 bytes).
    m.Byte(0x80 | UPDATE_MOREBITS | UPDATE_FRAME | UPDATE_ORIGIN2);
    // The second flag byte holds the upper half of the bits, hence the shift. An entity above 255
    // needs the long form with a 16-bit number. The frame comes before the origin in the stream,
    // whatever order the flags are written in.
    m.Byte((UPDATE_LONGENTITY | UPDATE_ALPHA) >> 8).Short(300).Byte(9).Coord(-40);
    // The first float is the version of the block and the second the alpha. Only version 2 carries
    // the third float.
    m.Float(2.0f).Float(0.5f).Float(1.0f);
    // The block of another version is 8 bytes; the stream must stay in step after it.
    m.Byte(0x80 | UPDATE_MOREBITS).Byte(UPDATE_ALPHA >> 8).Byte(5).Float(1.0f).Float(0.25f);
    // Serves as a marker: if either alpha block were read with the wrong length, this item would
    // be misread and stat 20 would not become 77.
    m.Byte(svc_updatestat).Byte(20).Long(77);
    ASSERT_EQ(Parse(m), "");

    const ClientEntity& e = cl_entities[300];
    // One more than the highest entity used. The later update of entity 5 does not lower it.
    EXPECT_EQ(cl.num_entities, 301);
    EXPECT_EQ(e.model, cl.model_precache[2]);
    EXPECT_EQ(e.frame, 9);
    EXPECT_EQ(e.skinnum, 3);
    EXPECT_FLOAT_EQ(e.msg_origins[0][0], 10);
    // Only y was sent; x and z still come from the baseline. In the same way frame is 9 from the
    // update while skin 3 is the baseline's.
    EXPECT_FLOAT_EQ(e.msg_origins[0][1], -40);
    EXPECT_FLOAT_EQ(e.msg_origins[0][2], 30);
    EXPECT_FLOAT_EQ(e.msg_angles[0][1], 90);
    EXPECT_FLOAT_EQ(e.alpha, 0.5f);
    EXPECT_EQ(e.alpha_present, 1);
    EXPECT_DOUBLE_EQ(e.msgtime, 5.0);
    EXPECT_FLOAT_EQ(cl_entities[5].alpha, 0.25f);
    EXPECT_EQ(cl.stats[20], 77);
}

// Colormap numbers count from 1 and scoreboard slots from 0, so colormap 2 selects slot 1, whose
// colours were just set. Entity 3 sends no colormap and has none in its baseline, so it gets the
// unchanged video colormap.
TEST_F(Parser, PlayerColormapUsesTheSlotTranslation)
{
    EnterLevel(4);
    Msg m;
    m.Byte(svc_updatecolors).Byte(1).Byte(0x4D);
    m.Byte(0x80 | UPDATE_MOREBITS).Byte(UPDATE_COLORMAP >> 8).Byte(2).Byte(2);
    m.Byte(0x80).Byte(3);
    ASSERT_EQ(Parse(m), "");
    EXPECT_EQ(cl_entities[2].colormap, &cl.scores[1].translations.rows[0][0]);
    EXPECT_EQ(cl_entities[3].colormap, CL_VideoColormap());
}

// ---- client data ----

TEST_F(Parser, ClientDataFillsStatsItemsAndDeathLocation)
{
    EnterLevel();
    // The time and the view entity's origin are set before parsing because the parser copies them,
    // into the pickup times and the death location.
    cl.time = 12;
    cl.viewentity = 1;
    cl_entities[1].origin[0] = 64;
    ClientDataBlock b{};
    b.bits = CLIENTDATA_ITEMS | CLIENTDATA_WEAPON | CLIENTDATA_ARMOR | CLIENTDATA_ONGROUND | CLIENTDATA_VELOCITY2 |
             CLIENTDATA_PUNCH1;
    b.velocity[1] = 320;
    b.punchAngle[0] = -2;
    // Bits 0, 1 and 31. Bit 31 is the sign bit of an int, so it also checks that the loop over the
    // items reaches the last one.
    b.items = int(0x80000003u);
    b.weaponModel = 2;
    b.armor = 50;
    // The drop from 100 to 0 is what counts as the death; it makes the parser record where the
    // view entity stood.
    b.health = 0;
    b.ammo[2] = 9;
    b.activeWeapon = 0x20;
    Msg m;
    Proto_WriteClientData(m.Buffer(), b);
    cl.stats[STAT_HEALTH] = 100;
    // Item 0 is already held, so only items 1 and 31 are new and get the current time as their
    // pickup time.
    cl.items = 0x1;
    ASSERT_EQ(Parse(m), "");
    // No view height was sent, so it takes the default of 22.
    EXPECT_FLOAT_EQ(cl.viewheight, 22);
    EXPECT_FLOAT_EQ(cl.mvelocity[0][1], 320);
    EXPECT_FLOAT_EQ(cl.punchangle[0], -2);
    EXPECT_EQ(cl.onground, 1);
    EXPECT_EQ(cl.inwater, 0);
    EXPECT_EQ(cl.items, int(0x3 | (1u << 31)));
    EXPECT_FLOAT_EQ(cl.item_gettime[1], 12);
    EXPECT_FLOAT_EQ(cl.item_gettime[31], 12);
    EXPECT_FLOAT_EQ(cl.item_gettime[0], 0);  // held before
    EXPECT_EQ(cl.stats[STAT_WEAPON], 2);
    EXPECT_EQ(cl.stats[STAT_ARMOR], 50);
    EXPECT_EQ(cl.stats[STAT_HEALTH], 0);
    EXPECT_EQ(cl.stats[STAT_ROCKETS], 9);
    EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], 0x20);
    EXPECT_FLOAT_EQ(cl.death_location[0], 64);
}

// With com_ostrel set, the weapon byte is a bit number and the stat becomes 1 shifted by it: 5
// gives 32. Numbers from 32 up have no bit in an int and give 0. Without the flag the byte is
// stored as it came, as the test above shows with 0x20.
TEST_F(Parser, MissionPackWeaponIsABitNumber)
{
    EnterLevel();
    // A global that outlives the test, so it is put back at the end. The loop uses EXPECT and not
    // ASSERT, which would return before that happens.
    bool saved = com_ostrel;
    com_ostrel = true;
    for (auto [sent, stat] : std::vector<std::pair<int, int>>{{0, 1}, {5, 32}, {31, int(1u << 31)}, {32, 0}, {255, 0}}) {
        ClientDataBlock b{};
        b.bits = CLIENTDATA_ITEMS;
        b.activeWeapon = sent;
        Msg m;
        Proto_WriteClientData(m.Buffer(), b);
        EXPECT_EQ(Parse(m), "");
        EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], stat) << sent;
    }
    com_ostrel = saved;
}

// ---- scoreboard colours ----

TEST_F(Parser, TranslationRunsBackwardFromHighColourBases)
{
    EnterLevel(2);
    // 0xC4 is top colour 12 and bottom colour 4, so the source ranges begin at 12 * 16 = 192 and 4
    // * 16 = 64.
    ASSERT_EQ(Parse(Msg().Byte(svc_updatecolors).Byte(0).Byte(0xC4)), "");
    const TranslatedColorMap& t = cl.scores[0].translations;
    for (int row : {0, 33, 63}) {
        const uint8_t* source = CL_VideoColormap() + row * 256;
        for (int j = 0; j < 16; j++) {
            // The top range is copied in reverse: column 16 takes 207, column 31 takes 192. The
            // bottom range below runs forward, column 96 taking 64 and column 111 taking 79.
            EXPECT_EQ(t.rows[row][16 + j], source[207 - j]) << row << " " << j;
            EXPECT_EQ(t.rows[row][96 + j], source[64 + j]) << row << " " << j;
        }
        // Columns 15 and 112 lie just outside the two translated ranges and must stay as they are
        // in the source.
        EXPECT_EQ(t.rows[row][15], source[15]);
        EXPECT_EQ(t.rows[row][112], source[112]);
    }
}

// ---- small items ----

TEST_F(Parser, PauseFromTheServerKeepsTheLocalPause)
{
    EnterLevel();
    cl.paused = 2;
    ASSERT_EQ(Parse(Msg().Byte(svc_setpause).Byte(1)), "");
    EXPECT_EQ(cl.paused, 3);
    ASSERT_EQ(Parse(Msg().Byte(svc_setpause).Byte(0)), "");
    EXPECT_EQ(cl.paused, 2);
}

TEST_F(Parser, SetAngleMovesTheTurnDeadline)
{
    EnterLevel();
    host_clock.realtime = 50;
    // deadline before -> after
    for (auto [before, after] : std::vector<std::pair<double, double>>{
             {49.8, 50.3}, {49.6, 50.0}, {49.45, 50.0}, {49.3, 49.7}, {10.0, 49.7}}) {
        cl_angleturn_deadline = before;
        ASSERT_EQ(Parse(Msg().Byte(svc_setangle).Angle(10).Angle(90).Angle(0)), "");
        EXPECT_DOUBLE_EQ(cl_angleturn_deadline, after) << before;
    }
    EXPECT_FLOAT_EQ(cl.viewangles[1], 90);
    EXPECT_FLOAT_EQ(cl.mviewangles[0][1], 90);
}

TEST_F(Parser, CountersAndIntermission)
{
    EnterLevel();
    // The two clocks differ so that the results tell which was used: svc_intermission takes the
    // server time, 31.7 cut to 31, and svc_cutscene the client time, 40.2 cut to 40.
    cl.mtime[0] = 31.7;
    cl.time = 40.2;
    Msg m;
    m.Byte(svc_killedmonster).Byte(svc_killedmonster).Byte(svc_foundsecret);
    // Two strings and two bytes that must be consumed though nothing is checked about them; the
    // intermission after them is recognised only if they were.
    m.Byte(svc_showlmp).String("a").String("b").Byte(1).Byte(2);
    m.Byte(svc_intermission);
    ASSERT_EQ(Parse(m), "");
    EXPECT_EQ(cl.stats[STAT_MONSTERS], 2);
    EXPECT_EQ(cl.stats[STAT_SECRETS], 1);
    EXPECT_EQ(cl.intermission, 1);
    EXPECT_EQ(cl.completed_time, 31);
    PrintCapture quiet;
    ASSERT_EQ(Parse(Msg().Byte(svc_cutscene).String("The end")), "");
    EXPECT_EQ(cl.intermission, 3);
    EXPECT_EQ(cl.completed_time, 40);
}

TEST_F(Parser, NetTraceNamesEveryItem)
{
    EnterLevel();
    Cvar_Set("cl_shownet", "2");
    std::string text;
    {
        PrintCapture out;
        // Five bytes: svc_nop at 0, a two-byte fast update at 1, svc_fog with its own byte at 3.
        // The trace names each item by the offset of its first byte, and the end shows as 4, the
        // offset of the last byte.
        Parse(Msg().Byte(svc_nop).Byte(0x80).Byte(1).Byte(svc_fog).Byte(0));
        text = out.Text();
    }
    // Reset before the check, so that a failure does not leave the trace on for later tests.
    Cvar_Set("cl_shownet", "0");
    EXPECT_EQ(text, "------------------\n  0:svc_nop\n  1:fast update\n  3:svc_fog\n  4:END OF MESSAGE\n");
}

// ---- printed text ----

struct PrintParser : ClientTest {
    // Static because registration is handed its address, and the variable must outlive the fixture
    // object, which is built anew for every test.
    static inline ConsoleVariable pings{"ks_scoreboard_pings", "1"};
    static void SetUpTestSuite()
    {
        StartClient();
        // Registers the variable only if nothing else has, since a name may be registered once.
        if (!Cvar_FindVar("ks_scoreboard_pings"))
            Cvar_RegisterVariable(&pings, nullptr);
    }
    // Sends one line as a message of its own and returns what reached the console. The result of
    // Parse is dropped, so a parse error shows only through the missing text or state.
    std::string Print(const std::string& text)
    {
        PrintCapture out;
        Parse(Msg().Byte(svc_print).String(text));
        return out.Text();
    }
    // Writes the scoreboard directly, slot by slot, cutting names that are too long. Call it after
    // EnterLevel, with no more names than the level has players, as the index is not checked.
    void Names(std::vector<std::string> names)
    {
        for (size_t i = 0; i < names.size(); i++)
            COM_CopyBounded(cl.scores[i].name, names[i].c_str(), sizeof cl.scores[i].name);
    }
};

// The header starts a list, and each following line is matched to a player by name until the last
// slot has been filled. A name may itself contain a line break, so "two\nlines" has to be matched
// as a whole.
TEST_F(PrintParser, PingListIsReadAndHidden)
{
    EnterLevel(4);
    Names({"alice", "two\nlines", "", "a_very_long_player_name"});
    Cvar_Set("ks_scoreboard_pings", "1");
    cl.time = 7;
    EXPECT_EQ(Print("Client ping times:\n"), "");
    EXPECT_DOUBLE_EQ(cl.ping_list_time, 7);
    EXPECT_EQ(Print("  25 alice\n"), "");
    EXPECT_EQ(Print("12345 two\nlines\n"), "");
    EXPECT_EQ(Print("  40 a_very_long_playXX\n"), "");  // the first 15 characters decide
    EXPECT_EQ(cl.scores[0].ping, 25);
    // Pings are capped at 9999, so the 12345 sent above is stored as that.
    EXPECT_EQ(cl.scores[1].ping, 9999);
    EXPECT_EQ(cl.scores[3].ping, 40);
    // The list is over: the next line prints.
    EXPECT_EQ(Print("  40 alice\n"), "  40 alice\n");
}

// A list the user asked for is still read into the scoreboard, but every line is also shown. The
// request is cleared when the last slot is filled, so the next list is hidden again.
TEST_F(PrintParser, PingListShownWhenAsked)
{
    EnterLevel(2);
    Names({"alice", "bob"});
    cl.ping_requested = 1;
    for (const char* line : {"Client ping times:\n", "  25 alice\n", "  30 bob\n"})
        EXPECT_EQ(Print(line), line);
    EXPECT_EQ(cl.scores[0].ping, 25);
    EXPECT_EQ(cl.scores[1].ping, 30);
    EXPECT_EQ(cl.ping_requested, 0);  // the list is over
}

// A line that is no ping entry is printed and ends the list at once. The well-formed line after it
// is then plain text, and alice's ping stays 0.
TEST_F(PrintParser, PingListEndsAtALineThatDoesNotFit)
{
    EnterLevel(2);
    Names({"alice", "bob"});
    EXPECT_EQ(Print("Client ping times:\n"), "");
    EXPECT_EQ(Print("alice has left\n"), "alice has left\n");
    EXPECT_EQ(Print("  30 alice\n"), "  30 alice\n");
    EXPECT_EQ(cl.scores[0].ping, 0);
}

TEST_F(PrintParser, PingHeaderWithoutScoreboardPingsIsPlainText)
{
    EnterLevel(2);
    Names({"alice"});
    Cvar_Set("ks_scoreboard_pings", "0");
    EXPECT_EQ(Print("Client ping times:\n"), "Client ping times:\n");
    EXPECT_EQ(Print("  25 alice\n"), "  25 alice\n");
    EXPECT_EQ(cl.scores[0].ping, 0);
    // The variable is shared by the whole suite, and other tests here count on it being on.
    Cvar_Set("ks_scoreboard_pings", "1");
}

TEST_F(PrintParser, MatchTextsSetTheClock)
{
    EnterLevel();
    cl.time = 100;
    Print("Match ends in 12 minutes\n");
    EXPECT_EQ(cl.minutes, 12);
    EXPECT_DOUBLE_EQ(cl.match_clock_time, 100);
    // The words before the number match, so the check has to look at what follows them; the
    // minutes stay at 12.
    Print("Match ends in The middle\n");  // 'T': not a clock
    EXPECT_EQ(cl.minutes, 12);
    cl.time = 110;
    Print("Match paused\n");
    EXPECT_DOUBLE_EQ(cl.match_pause_start, 110);
    cl.time = 115;
    Print("Match unpaused\n");
    // The pause lasted from 110 to 115, so the start of the clock moves from 100 to 105 and the
    // time spent paused does not count.
    EXPECT_DOUBLE_EQ(cl.match_clock_time, 105);
    EXPECT_DOUBLE_EQ(cl.match_pause_start, 0);
    Print("7 minutes remaining\n");
    EXPECT_EQ(cl.minutes, 7);
    Print("The match is over\n");
    // 255 minutes marks a match that has ended.
    EXPECT_EQ(cl.minutes, 255);
}

// The client follows a status reply line by line: the header lines, then pairs of a player line
// and an address line. The count in "players: 3 active" tells how many pairs to expect, so the
// line after the third pair prints normally.
TEST_F(PrintParser, StatusReplyRecordsAddressesAndIsHidden)
{
    EnterLevel(4);
    IPLog_Open(64);  // on the hunk: after the level's memory was reset
    Names({"alice", "bob"});
    // Player numbers count from 1, so #1 is slot 0 and #2 is slot 1. #9 has no slot in a game of
    // four; its pair counts towards the three but is not recorded.
    std::vector<std::string> reply = {"host:    srv (anti-wallhack off)\n", "version: Kestrane 4.33 \n",
                                      "map:     start\n", "players: 3 active (4 max)\n\n",
                                      "#1  alice              0   0:01:00\n", "   10.1.2.3:26000\n",
                                      "#9  stranger           0   0:01:00\n", "   8.8.8.8:26000\n",
                                      "#2  bob                0   0:01:00\n", "   192.168.7.9:26000\n"};
    for (auto& line : reply)
        EXPECT_EQ(Print(line), "") << line;
    // Only the first three parts of an address are kept, packed into 24 bits; the last part and
    // the port are dropped.
    EXPECT_EQ(cl.scores[0].address, (10 << 16) | (1 << 8) | 2);
    EXPECT_EQ(cl.scores[1].address, (192 << 16) | (168 << 8) | 7);
    EXPECT_EQ(Print("after\n"), "after\n");
    // Asked for: the same reply is shown, and the request ends with it.
    cl.status_requested = 1;
    for (auto& line : reply)
        EXPECT_EQ(Print(line), line);
    EXPECT_EQ(cl.status_requested, 0);
    IPLog_Open(0);
}

// ---- extension messages ----

struct Extensions : ClientTest {
    // Adds the closing zero itself. The bytes passed in must hold no zero, as it would end the
    // string early; that is why values are sent with 0x10 added, making a digit 0 the byte 0x10.
    static Msg Stuff(const Bytes& bytes)
    {
        Msg m;
        m.Byte(svc_stufftext).Raw(bytes).Byte(0);
        return m;
    }
};

TEST_F(Extensions, TeamsFragsAndResetThenTheCommandRuns)
{
    EnterLevel(4);
    // 0x12 and 0x14 are 2 and 4 after taking off 0x10: team 2, with 4 as the upper half of its
    // colours.
    ASSERT_EQ(Parse(Stuff({1, ksc_new_team, 0x12, 0x14})), "");
    EXPECT_EQ(cl.teamscores[2].colors, 4 * 16 + 2);
    EXPECT_EQ(cl.teamgame, 1);
    // After the team come four hex digits, F F F B. Read as a signed 16-bit number, 0xFFFB is -5.
    ASSERT_EQ(Parse(Stuff({1, ksc_team_frags, 0x12, 0x1F, 0x1F, 0x1F, 0x1B})), "");
    EXPECT_EQ(cl.teamscores[2].frags, -5);
    ASSERT_EQ(Parse(Stuff({1, ksc_erase_team, 0x12})), "");
    EXPECT_EQ(cl.teamscores[2].colors, 0);
    Parse(Stuff({1, ksc_new_team, 0x1D, 0x10}));
    Bytes reset = {1, ksc_match_reset};
    // Text after the extension's own bytes is still a console command. It is only queued by the
    // parser and runs at Cbuf_Execute.
    for (char c : std::string("testcmd hi\n"))
        reset.push_back(uint8_t(c));
    ASSERT_EQ(Parse(Stuff(reset)), "");
    EXPECT_EQ(cl.teamscores[13].colors, 0);
    Cbuf_Execute();
    EXPECT_EQ(executed, std::vector<std::string>{"testcmd hi"});
}

TEST_F(Extensions, MatchTimeAndPingTimes)
{
    EnterLevel(4);
    cl.time = 33;
    // Two hex digits each for minutes and seconds: 1 and 4 give 0x14, which is 20, and 3 and B
    // give 0x3B, which is 59.
    ASSERT_EQ(Parse(Stuff({1, ksc_match_time, 0x11, 0x14, 0x13, 0x1B})), "");
    EXPECT_EQ(cl.minutes, 0x14);
    EXPECT_EQ(cl.seconds, 0x3B);
    EXPECT_DOUBLE_EQ(cl.match_clock_time, 33);
    // 0x2064: slot 2, 100 ms; then the closing 0.
    ASSERT_EQ(Parse(Stuff({1, ksc_ping_times, 0x12, 0x10, 0x16, 0x14, 0x10, 0x10, 0x10, 0x10})), "");
    EXPECT_EQ(cl.scores[2].ping, 100);
    cl.time = 40;
    // A list with only the closing 0 is valid. It renews the time of the list and leaves the pings
    // already stored.
    ASSERT_EQ(Parse(Stuff({1, ksc_ping_times, 0x10, 0x10, 0x10, 0x10})), "");
    EXPECT_DOUBLE_EQ(cl.ping_list_time, 40);
    EXPECT_EQ(cl.scores[2].ping, 100);
}

// The length of an unknown message cannot be known, so only its code is consumed and the rest is
// treated as command text.
TEST_F(Extensions, UnknownCodeReadsNothingMore)
{
    EnterLevel();
    Bytes b = {1, 9};
    for (char c : std::string("testcmd x\n"))
        b.push_back(uint8_t(c));
    ASSERT_EQ(Parse(Stuff(b)), "");
    Cbuf_Execute();
    EXPECT_EQ(executed, std::vector<std::string>{"testcmd x"});
}

TEST_F(Extensions, VersionQueryAnsweredOncePerTwentySeconds)
{
    EnterLevel();
    Msg m;
    // Queued ahead of the query, to show that the reply is run directly and does not flush the
    // commands already waiting.
    m.Byte(svc_stufftext).String("testcmd queued\n");
    // The query is recognised although its last letters are missing.
    m.Byte(svc_print).String("\x01someone: dv_versi\n");
    host_clock.realtime = 1000;
    PrintCapture quiet;
    ASSERT_EQ(Parse(m), "");
    // Only the reply ran; what the server queued before waits for the command buffer.
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].rfind("say Kestrane version ", 0), 0u) << executed[0];
    // Ten seconds after the first reply, so this query gets none. At 1020 the full twenty have
    // passed and the next is answered.
    host_clock.realtime = 1010;
    Parse(Msg().Byte(svc_print).String("\x01other: dv_version\n"));
    EXPECT_EQ(executed.size(), 1u);
    host_clock.realtime = 1020;
    Parse(Msg().Byte(svc_print).String("x: dv_version\n"));
    EXPECT_EQ(executed.size(), 2u);
    Parse(Msg().Byte(svc_print).String(": dv_version\n"));  // from the second character on only
    // Far enough past the last reply that the time limit no longer applies. Only the colon
    // standing at the very start of the line can explain why nothing is sent.
    host_clock.realtime = 1050;
    Parse(Msg().Byte(svc_print).String(": dv_version\n"));
    EXPECT_EQ(executed.size(), 2u);
    Cbuf_Execute();
    EXPECT_EQ(executed.back(), "testcmd queued");
}

}  // namespace
