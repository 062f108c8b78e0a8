// Host commands from the local console and from connected (test) clients: replies, state
// changes, the sign-on, chat and its flood control, kick and give forms, the identify fold,
// the random messages and the game directory.
#include "tests/server/test_sv_fixture.h"

#include "client/client.h"
#include "client/client.h"
#include "host/host.h"
#include "host/host_cmd.h"
#include "core/iplog.h"
#include "core/sys.h"
#include "core/variant.h"

#include <cstdio>
#include <fstream>
#include <set>

using namespace svtest;

namespace {

VariantTable glVariant{BuildKind::GL, "kestrane-gl", "GL"};

// Brings up one host for the whole program; later calls return at once. The command line goes in
// before COM_InitFilesystem because -basedir names the generated game's directory, and memory
// comes before the subsystems that allocate from it.
void StartHost()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    // Static, and not resized after this, so host_parms.membase stays valid for as long as the
    // tests run.
    static std::vector<uint8_t> block(96 << 20);
    host_parms.membase = block.data();
    host_parms.memsize = int(block.size());
    Memory_Init(block.data(), int(block.size()));
    static std::vector<std::string> args = {"kestrane", "-basedir", GameDir(), "-listen", "4"};
    static std::vector<char*> argv;
    // args is complete by now, so the pointers taken here are not moved by a later insertion.
    for (std::string& a : args)
        argv.push_back(a.data());
    COM_InitArgv(int(argv.size()), argv.data());
    ks_variant = &glVariant;
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    COM_InitFilesystem();
    Host_RegisterVariables();
    Cvar_RegisterVariable(&hostname, nullptr);
    PR_Init();
    Mod_Init();
    SZ_Alloc(&net_message, NET_MAXMESSAGE);
    SV_Init();
    CL_Init();
    IPLog_Open(256);
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    // Taken after the start-up calls, so the mark lies above what they allocated from the low end
    // of the hunk.
    levelMark = Hunk_GetLowMark();
    sv_hooks.clearLevelMemory = ClearLevel;
}

// The text of the svc_print items at the start of a message.
std::string Prints(const uint8_t* data, int size)
{
    Reader r(Bytes(data, data + size));
    std::string out;
    while (!r.AtEnd()) {
        // A stufftext string is read and dropped to stay in step with the data. Any other code
        // ends the walk because its length is not known here, so prints behind such an item are
        // not returned.
        int code = r.Byte();
        if (code == svc_print)
            out += r.String();
        else if (code == svc_stufftext)
            r.String();
        else
            break;
    }
    return out;
}

// Makes the program a dedicated server for one scope and collects what it prints. A lambda that
// converts to a plain function pointer cannot capture an object, so the text is static. Two
// captures must not overlap, because each one clears the text and the first to end removes the
// hook.
struct DedicatedCapture {
    static inline std::string text;
    DedicatedCapture()
    {
        text.clear();
        isDedicated = true;
        sys_printCapture = [](const char* t) { text += t; };
    }
    ~DedicatedCapture()
    {
        sys_printCapture = nullptr;
        isDedicated = false;
    }
};

// Commands take two ways here. Local runs a line at once as console input and returns the printed
// text. Client queues a message on a test peer and lets the server read it. The replies collect in
// the slot's message, where Heard picks them up.
struct HostCommands : ::testing::Test {
    static void SetUpTestSuite() { StartHost(); }

    void SetUp() override
    {
        // Stands for a running host frame, as these tests call the commands without going through
        // Host_RunFrame.
        host_frameDepth = 1;
        isDedicated = false;
        cls.state = ca_disconnected;
        cls.demoplayback = 0;
        // Variables and the server outlive a test, so whatever the tests switch on is switched off
        // here.
        for (const char* v : {"deathmatch", "coop", "developer", "teamplay", "ks_spam_rate", "ks_tempmute",
                              "ks_connectmute", "ks_showedict", "ks_logbinds"})
            Cvar_Set(v, "0");
        // A wide grace, together with the zero rate above, keeps flood control out of tests that
        // send many lines.
        Cvar_Set("ks_spam_grace", "999");
        Cvar_Set("pausable", "1");
        Cvar_Set("hostname", "UNNAMED");
        svs.maxclients = 4;
        // Clears every allocated slot and not just the four in use, so no client of an earlier
        // test remains. This and the network come before Map, which starts the server on top of
        // them.
        memset(svs.clients, 0, size_t(svs.maxclientslimit) * sizeof(ClientSlot));
        TestNet::Install(svs.maxclientslimit + 2);
        Map("t_phys");
    }
    void TearDown() override
    {
        host_frameDepth = 0;
        isDedicated = false;
        // Leaves no active server behind, so the next SetUp starts its map from a stopped state.
        memset(&sv, 0, sizeof sv);
    }

    static void Map(const char* name)
    {
        PrintCapture quiet;
        SV_SpawnServer(name);
        // A failed ASSERT leaves this function only. The calling test goes on, and the captured
        // output explains why the map did not start.
        ASSERT_TRUE(sv.active) << quiet.Text();
    }

    // A client that has connected and signed on under a name.
    static TestPeer* Player(const char* name, uint8_t kind = CLIENT_KIND_PLAIN, const char* address = "10.77.3.5:27001")
    {
        // The peer has to exist before SV_CheckForNewClients can accept it. Slots fill in
        // connecting order, which is why tests can call the third player "# 3".
        TestPeer* p = TestNet::Connect(kind, address);
        PrintCapture quiet;
        SV_CheckForNewClients();
        // The order matters: the name is set before spawn puts the player into the game, and
        // begin, which marks the client as spawned, comes last.
        for (std::string text : {std::string("prespawn"), "name " + std::string(name), std::string("spawn"),
                                 std::string("begin")})
            Client(p, text);
        // Everybody starts from an empty message ("... joined" went to the others).
        for (int i = 0; i < svs.maxclients; i++)
            if (svs.clients[i].active)
                SZ_Clear(&svs.clients[i].message);
        return p;
    }
    // Finds the slot through its socket. The result is null once the client has been dropped, so a
    // caller must not follow it after a kick.
    static ClientSlot* Slot(const TestPeer* p)
    {
        for (int i = 0; i < svs.maxclients; i++)
            if (svs.clients[i].active && svs.clients[i].netconnection == p->sock)
                return &svs.clients[i];
        return nullptr;
    }
    // The client sends a command; the server reads it in its client step.
    static void Client(TestPeer* p, const std::string& text)
    {
        // One command is the code byte, the text and a closing zero: "god" takes 5 bytes.
        Bytes b{clc_stringcmd};
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        p->toServer.push_back({1, b});
        SV_RunClients();
    }
    // What a client was sent since its message was last cleared; clears it.
    static std::string Heard(TestPeer* p)
    {
        // The peer must still hold a slot. What a kicked client was told is read from the peer's
        // reliable messages instead.
        ClientSlot* c = Slot(p);
        std::string text = Prints(c->message.data, c->message.curSize);
        SZ_Clear(&c->message);
        return text;
    }
    static std::string Local(const std::string& text)
    {
        PrintCapture capture;
        Cmd_ExecuteString(text.c_str(), src_command);
        return capture.Text();
    }
};

TEST_F(HostCommands, SignOnStagesFromTheClient)
{
    TestPeer* p = TestNet::Connect();
    SV_CheckForNewClients();
    ClientSlot* c = Slot(p);
    // Removes what connecting has queued, so that the sizes below count the reply to prespawn
    // alone.
    SZ_Clear(&c->message);

    Client(p, "prespawn");
    // The two extra bytes are the svc_signonnum code and the stage number 2.
    ASSERT_EQ(c->message.curSize, sv.signon.curSize + 2);
    EXPECT_EQ(memcmp(c->message.data, sv.signon.data, size_t(sv.signon.curSize)), 0);
    EXPECT_EQ(c->message.data[sv.signon.curSize], svc_signonnum);
    EXPECT_EQ(c->message.data[sv.signon.curSize + 1], 2);
    EXPECT_TRUE(c->sendsignon);

    Client(p, "spawn");
    EXPECT_EQ(c->message.data[0], svc_time) << "the message starts over";
    EXPECT_EQ(c->message.data[c->message.curSize - 2], svc_signonnum);
    EXPECT_EQ(c->message.data[c->message.curSize - 1], 3);
    EXPECT_EQ(c->edict->v.colormap, 1);
    EXPECT_EQ(c->edict->v.health, 100) << "the game put the player in";
    // Being in the game is not enough: the client counts as spawned after begin.
    EXPECT_FALSE(c->spawned);

    Client(p, "begin");
    EXPECT_TRUE(c->spawned);
    PrintCapture capture;
    // Going back to an earlier stage is refused, and the refusal is printed on the server's side.
    Client(p, "spawn");
    Client(p, "prespawn");
    EXPECT_EQ(capture.Text(), "Spawn not valid -- already spawned\nprespawn not valid -- already spawned\n");

    // The three calls may be evaluated in any order, but each returns its own text, so the joined
    // string is the same.
    EXPECT_EQ(Local("prespawn") + Local("spawn") + Local("begin"),
              "prespawn is not valid from the console\nspawn is not valid from the console\n"
              "begin is not valid from the console\n");
}

TEST_F(HostCommands, SignOnDataTooBigForTheMessageDropsTheClient)
{
    TestPeer* p = TestNet::Connect();
    SV_CheckForNewClients();
    // Only the size is changed, which makes the server copy more than the client's message can
    // take. It is set back right after the command.
    sv.signon.curSize = SIGNON_SIZE - 1;  // more than a reliable message can ever hold
    Client(p, "prespawn");
    sv.signon.curSize = 0;
    PrintCapture quiet;
    // The overflow itself does not end the connection inside the command; the peer is checked
    // after the server's send step.
    SV_SendClientMessages();
    EXPECT_TRUE(p->closed);
}

TEST_F(HostCommands, CheatsToggleSetAndClearOutsideDeathmatch)
{
    TestPeer* p = Player("alice");
    Edict* e = Slot(p)->edict;
    // The rows share one player and run in order, so the last two columns give the state after
    // each line. Turning noclip off leads back to walking, even though fly was on before it. A
    // wrong number of arguments prints the usage and changes nothing.
    struct Case {
        const char* text;
        const char* reply;
        int flags;  // god 64 | notarget 128
        int moveType;
    } cases[] = {
        {"god", "godmode ON\n", 64, MOVETYPE_WALK},
        {"god", "godmode OFF\n", 0, MOVETYPE_WALK},
        {"god 1", "godmode ON\n", 64, MOVETYPE_WALK},
        {"GOD 1", "godmode ON\n", 64, MOVETYPE_WALK},
        {"god 1 2", "god [value] : toggle god mode. values: 0 = off, 1 = on\n", 64, MOVETYPE_WALK},
        {"god 0", "godmode OFF\n", 0, MOVETYPE_WALK},
        {"notarget", "notarget ON\n", 128, MOVETYPE_WALK},
        {"notarget 0", "notarget OFF\n", 0, MOVETYPE_WALK},
        {"fly", "flymode ON\n", 0, MOVETYPE_FLY},
        {"noclip", "noclip ON\n", 0, MOVETYPE_NOCLIP},
        {"noclip", "noclip OFF\n", 0, MOVETYPE_WALK},
        {"fly 0", "flymode OFF\n", 0, MOVETYPE_WALK},
        {"noclip 1 1", "noclip [value] : toggle noclip mode. values: 0 = off, 1 = on\n", 0, MOVETYPE_WALK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Client(p, c.text);
        EXPECT_EQ(Heard(p), c.reply);
        // 192 is 64 + 128, so the other bits in the flags do not disturb the comparison.
        EXPECT_EQ(COM_FloatToInt(e->v.flags) & 192, c.flags);
        EXPECT_EQ(COM_FloatToInt(e->v.move_type), c.moveType);
    }

    // Sets the game's own global, not the variable. From here on cheats are ignored without a
    // reply, and health stays at 100.
    pr_global_struct->deathmatch = 1;
    Client(p, "god");
    Client(p, "noclip");
    Client(p, "give h 500");
    EXPECT_EQ(Heard(p), "");
    EXPECT_EQ(COM_FloatToInt(e->v.flags) & 64, 0);
    EXPECT_EQ(e->v.health, 100);

    EXPECT_EQ(Local("god"), "Can't \"god\", not connected\n") << "the console forwards";
}

TEST_F(HostCommands, GiveItemsAmmunitionHealthAndArmourBands)
{
    TestPeer* p = Player("alice");
    Edict* e = Slot(p)->edict;
    // Starts from no items, so the column below holds exactly the bits that were given.
    e->v.items = 0;
    struct Case {
        const char* text;
        int items;
        float* field;
        float value;
    } cases[] = {
        {"give 2", 1, nullptr, 0},
        {"give 5", 1 | 8, nullptr, 0},
        {"give 9", 1 | 8 | 128, nullptr, 0},
        {"give 1", 1 | 8 | 128, nullptr, 0},  // below the first weapon: nothing
        {"give h 75", 137, &e->v.health, 75},
        {"give s 30", 137, &e->v.ammo_shells, 30},
        {"give c 7x", 137, &e->v.ammo_cells, 7},
        {"give a 50", 137 | 8192, &e->v.armor_type, 0.3f},
        {"give a 120", 137 | 16384, &e->v.armor_type, 0.6f},
        {"give a 200", 137 | 32768, &e->v.armor_value, 200},
        {"give a 250", 137 | 32768, &e->v.armor_value, 200},  // above 200: nothing
        {"give l 5", 137 | 32768, &e->v.ammo_nails, e->v.ammo_nails},  // mission pack only
        {"give", 137 | 32768, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Client(p, c.text);
        EXPECT_EQ(COM_FloatToInt(e->v.items), c.items);
        // Rows without a field check the items alone.
        if (c.field) {
            EXPECT_FLOAT_EQ(*c.field, c.value);
        }
    }
}

TEST_F(HostCommands, ColorsAreCappedAndAnnounced)
{
    TestPeer* p = Player("alice");
    ClientSlot* c = Slot(p);
    SZ_Clear(&sv.reliable_datagram);
    Client(p, "color 15 20");
    // 20 keeps its low four bits and becomes 4, while 15 is capped at 13. Both share one byte, 13
    // * 16 + 4 = 212, and the team is the lower colour plus one, here 5.
    EXPECT_EQ(c->colors, 13 * 16 + 4);
    EXPECT_EQ(c->edict->v.team, 5);
    // The time of the change is what the mute after changes counts from.
    EXPECT_EQ(c->name_change_time, sv.time);
    ASSERT_EQ(sv.reliable_datagram.curSize, 3);
    EXPECT_EQ(Bytes(sv.reliable_datagram.data, sv.reliable_datagram.data + 3),
              (Bytes{svc_updatecolors, uint8_t(SV_SlotNumber(c)), 13 * 16 + 4}));
    Client(p, "color 13 4");
    EXPECT_EQ(sv.reliable_datagram.curSize, 3) << "unchanged colours send nothing";

    // A single number is used for both halves: 3 * 16 + 3 = 51.
    Local("color 3");
    EXPECT_EQ(cl_color.value, 3 * 16 + 3);
    EXPECT_EQ(Local("color"), "\"color\" is \"3 3\"\ncolor <0-13> [0-13]\n");
}

TEST_F(HostCommands, NamesAreBoundedRecordedAndAnnounced)
{
    TestPeer* p = Player("alice");
    ClientSlot* c = Slot(p);
    SZ_Clear(&sv.reliable_datagram);
    PrintCapture capture;
    Client(p, "name \"a name much longer than fifteen\"");
    // Fifteen characters remain, and the game's net_name has to carry the same cut text.
    EXPECT_STREQ(c->name, "a name much lon");
    EXPECT_STREQ(PR_GetString(c->edict->v.net_name), "a name much lon");
    EXPECT_EQ(capture.Text(), "alice renamed to a name much lon\n");
    // Without quotes the whole rest of the line is the name, not just its first word.
    Client(p, "name two words");
    EXPECT_STREQ(c->name, "two words");
    // Both renames are in the datagram, in order, so the first update still carries the earlier
    // name.
    Reader r(Bytes(sv.reliable_datagram.data, sv.reliable_datagram.data + sv.reliable_datagram.curSize));
    EXPECT_EQ(r.Byte(), svc_updatename);
    EXPECT_EQ(r.Byte(), SV_SlotNumber(c));
    EXPECT_EQ(r.String(), "a name much lon");

    Local("name Zed");
    EXPECT_STREQ(cl_name.string, "Zed");
    EXPECT_EQ(Local("name"), "\"name\" is \"Zed\"\n");
}

TEST_F(HostCommands, ABurstOfChangesInOneMessageIsNotFatal)
{
    TestPeer* p = Player("alice");
    TestPeer* q = Player("bob");
    Bytes b;
    // The last digit changes each time, so all 300 commands are real renames that have to be
    // announced. One update is 16 bytes: the code, the slot and 13 letters with their zero.
    // Together that is 4800 bytes from a single message.
    for (int i = 0; i < 300; i++) {
        std::string text = "name burst" + std::to_string(i % 10) + "xxxxxxx";
        b.push_back(clc_stringcmd);
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
    }
    p->toServer.push_back({1, b});
    PrintCapture quiet;
    SV_RunClients();
    EXPECT_STREQ(Slot(p)->name, "burst9xxxxxxx");
    // Whatever went out early, the last news bob gets about alice is her last name.
    SV_FlushReliableDatagram();
    ClientSlot* bob = Slot(q);
    std::string all(reinterpret_cast<const char*>(bob->message.data), size_t(bob->message.curSize));
    // The last "burst" in bob's message must also be the start of the last "burst9xxxxxxx", so no
    // older name follows the final one.
    EXPECT_EQ(all.rfind("burst"), all.rfind("burst9xxxxxxx"));
}

TEST_F(HostCommands, ChatLinesArePrefixedCutAndEchoed)
{
    TestPeer* alice = Player("alice");
    TestPeer* bob = Player("bob");
    // Longer than a chat line may be, to show where it is cut.
    std::string longText(100, 'x');
    struct Case {
        std::string text;
        std::string heard;
    } cases[] = {
        {"say hello", "\x01" "alice: hello\n"},
        {"say \"hello there\"", "\x01" "alice: hello there\n"},
        {"say \"", "\x01" "alice: \n"},
        {"say " + longText, "\x01" "alice: " + std::string(62 - 8, 'x') + "\n"},
        {"say", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new capture for each row clears the text left by the row before.
        DedicatedCapture dedicated;
        Client(alice, c.text);
        EXPECT_EQ(Heard(bob), c.heard);
        EXPECT_EQ(Heard(alice), c.heard);
        EXPECT_EQ(dedicated.text, c.heard.empty() ? "" : c.heard.substr(1)) << "echoed without the colour byte";
    }

    // Now the dedicated console speaks: its lines carry the host name in angle brackets, and its
    // say_team goes to everyone.
    isDedicated = true;
    cls.state = ca_dedicated;
    Cvar_Set("hostname", "myhost");
    Local("say hi all");
    EXPECT_EQ(Heard(bob), "\x01<myhost> hi all\n");
    Heard(alice);
    Local("say_team to everyone");
    EXPECT_EQ(Heard(alice), "\x01<myhost> to everyone\n");
}

TEST_F(HostCommands, TeamChatReachesTheTeamOnly)
{
    TestPeer* alice = Player("alice");
    TestPeer* bob = Player("bob");
    TestPeer* carol = Player("carol");
    // The second colour decides the team: alice and bob share 1, carol has 2. Their first colours
    // all differ and have no influence.
    Client(alice, "color 2 1");
    Client(bob, "color 5 1");
    Client(carol, "color 1 2");
    // Drops the messages of players who joined later, so that each check sees just the chat.
    for (TestPeer* p : {alice, bob, carol})
        Heard(p);
    Cvar_Set("teamplay", "1");
    Client(alice, "say_team go");
    EXPECT_EQ(Heard(bob), "\x01(alice): go\n");
    EXPECT_EQ(Heard(carol), "");
    Cvar_Set("teamplay", "0");
    Client(alice, "say_team go");
    EXPECT_EQ(Heard(carol), "\x01" "alice: go\n") << "without teamplay it is plain chat";
}

TEST_F(HostCommands, ChatFloodLetsTheGraceThroughThenOneLinePerRate)
{
    TestPeer* alice = Player("alice");
    TestPeer* bob = Player("bob");
    Cvar_Set("ks_spam_rate", "2");
    Cvar_Set("ks_spam_grace", "3");
    struct Case {
        double time;
        int lines;
        int heard;
    } cases[] = {
        {10, 4, 3},  // three at once
        {14, 2, 1},  // then one per 2 seconds; a refused line costs its share too
        {15, 1, 0},
        {20, 1, 1},
        {40, 4, 3},  // a long pause gives the whole grace back, never more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        sv.time = c.time;
        for (int i = 0; i < c.lines; i++)
            Client(alice, "say spam");
        std::string heard = Heard(bob);
        int count = 0;
        for (size_t at = heard.find("spam"); at != std::string::npos; at = heard.find("spam", at + 1))
            count++;
        EXPECT_EQ(count, c.heard);
    }
}

TEST_F(HostCommands, MutesAfterConnectingAndAfterChanges)
{
    TestPeer* alice = Player("alice");
    TestPeer* bob = Player("bob");
    ClientSlot* a = Slot(alice);
    Cvar_Set("ks_connectmute", "5");
    // The connection time is moved back instead of waiting. This mute runs on the system clock: 2
    // seconds are within the 5, and 6 are past them.
    a->netconnection->connectTime = Sys_Seconds() - 2;
    Client(alice, "say early");
    EXPECT_EQ(Heard(bob), "");
    a->netconnection->connectTime = Sys_Seconds() - 6;
    Client(alice, "say later");
    EXPECT_EQ(Heard(bob), "\x01" "alice: later\n");

    Cvar_Set("ks_tempmute", "1");
    // The mute after a change runs on server time. A colour change at 20 silences 20.5, and with a
    // limit of one second 21.5 is heard. The connection mute is still set but has already run out.
    sv.time = 20;
    Client(alice, "color 1 1");
    sv.time = 20.5;
    Client(alice, "say now");
    EXPECT_EQ(Heard(bob), "");
    sv.time = 21.5;
    Client(alice, "say now");
    EXPECT_EQ(Heard(bob), "\x01" "alice: now\n");
}

TEST_F(HostCommands, TellNeedsTheProxyAndReachesOneName)
{
    TestPeer* alice = Player("alice");
    TestPeer* proxy = Player("relay", CLIENT_KIND_PROXY);
    TestPeer* bob = Player("bob");
    Client(alice, "tell bob hi");
    EXPECT_EQ(Heard(alice), "\x01Tell is diabled on this server\n");
    // The name matches without regard to case, and the text that arrives still contains it as it
    // was typed.
    Client(proxy, "tell BOB hi there");
    EXPECT_EQ(Heard(bob), "relay: BOB hi there\n");
    EXPECT_EQ(Heard(alice), "");
    // A name without any text sends nothing.
    Client(proxy, "tell bob");
    EXPECT_EQ(Heard(bob), "");
}

TEST_F(HostCommands, KickByNumberOrNameWithTheKickersName)
{
    isDedicated = true;
    cls.state = ca_dedicated;
    TestPeer* alice = Player("alice");
    TestPeer* bob = Player("bob");
    TestPeer* carol = Player("carol");

    for (TestPeer* p : {alice, bob, carol})
        Heard(p);
    // Numbers count from 1 in connecting order, so 3 is carol, and the words after the number are
    // the reason.
    Local("kick # 3 spoke too much");
    ASSERT_FALSE(carol->reliable.empty());
    // Her slot is gone by now, so the text comes from the last reliable message the peer received,
    // which ends in the disconnect code.
    EXPECT_EQ(Prints(carol->reliable.back().data(), int(carol->reliable.back().size())),
              "Kicked by Console: spoke too much\n");
    EXPECT_EQ(carol->reliable.back().back(), svc_disconnect);
    EXPECT_TRUE(carol->closed);

    // None of these names a player: there are four slots, 0 lies below the first, and the rest are
    // out of range or not a number. The command must reject them before using them as an index.
    for (const char* number : {"9", "0", "-2147483648", "1e30", "nan"})
        Local(std::string("kick # ") + number + " nobody");
    EXPECT_FALSE(alice->closed);
    Heard(bob);
    Local("kick BOB");
    EXPECT_TRUE(bob->closed);
    EXPECT_EQ(Prints(bob->reliable.back().data(), int(bob->reliable.back().size())), "Kicked by Console\n");
    EXPECT_FALSE(alice->closed);

    // On a server that is not dedicated the kicker is named after _cl_name instead of "Console".
    isDedicated = false;
    cls.state = ca_disconnected;
    Cvar_Set("_cl_name", "host");
    Heard(alice);
    Local("kick alice go home");
    EXPECT_EQ(Prints(alice->reliable.back().data(), int(alice->reliable.back().size())),
              "Kicked by host: go home\n");
}

TEST_F(HostCommands, ClientsKickOnlyWithTheAdministratorsRight)
{
    TestPeer* alice = Player("alice");
    TestPeer* bob = Player("bob");
    // Without the right the client gets an answer in normal play and silence in deathmatch.
    Client(alice, "kick bob");
    EXPECT_FALSE(bob->closed);
    EXPECT_EQ(Heard(alice), "Only the server's administrator can kick players\n");
    pr_global_struct->deathmatch = 1;
    Client(alice, "kick bob");
    EXPECT_EQ(Heard(alice), "") << "ignored in deathmatch";

    // The right also holds in deathmatch, which is still on here.
    Slot(alice)->privileged = true;
    Client(alice, "kick alice");
    EXPECT_FALSE(alice->closed) << "nobody kicks himself";
    Heard(bob);
    Client(alice, "kick # 2 cheating");
    EXPECT_TRUE(bob->closed);
    EXPECT_EQ(Prints(bob->reliable.back().data(), int(bob->reliable.back().size())), "Kicked by alice: cheating\n");
}

TEST_F(HostCommands, DvcExecNeedsDeveloperAndTheRight)
{
    TestPeer* alice = Player("alice");
    Edict* e = Slot(alice)->edict;
    // This attempt is refused without a reply: the next Heard returns one message, from the second
    // attempt. The developer setting is therefore checked ahead of the client's right.
    Client(alice, "dvcexec client_kill");
    EXPECT_EQ(e->v.health, 100) << "developer is off";
    Cvar_Set("developer", "1");
    Client(alice, "dvcexec client_kill");
    EXPECT_EQ(Heard(alice), "Only the server's administrator can run game functions\n");
    EXPECT_EQ(e->v.health, 100);
    Slot(alice)->privileged = true;
    PrintCapture capture;
    Client(alice, "dvcexec no_such_function");
    EXPECT_NE(capture.Text().find("bad function\n"), std::string::npos);
    Client(alice, "dvcexec client_kill");
    EXPECT_EQ(e->v.health, 0);
}

TEST_F(HostCommands, KillPauseAndPing)
{
    TestPeer* alice = Player("alice");
    TestPeer* bob = Player("bob");
    Client(alice, "kill");
    EXPECT_EQ(Slot(alice)->edict->v.health, 0);
    Heard(alice);
    Heard(bob);
    Client(alice, "kill");
    EXPECT_EQ(Heard(alice), "Can't suicide -- already dead!\n");

    Cvar_Set("pausable", "0");
    Client(bob, "pause");
    EXPECT_EQ(Heard(bob), "Pause not allowed.\n");
    EXPECT_FALSE(sv.paused);
    Cvar_Set("pausable", "1");
    // Leaves room for the first pause alone, whose two bytes are compared below.
    SZ_Clear(&sv.reliable_datagram);
    Client(bob, "pause");
    EXPECT_TRUE(sv.paused);
    EXPECT_EQ(Heard(alice), "bob paused the game\n");
    EXPECT_EQ(Bytes(sv.reliable_datagram.data, sv.reliable_datagram.data + sv.reliable_datagram.curSize),
              (Bytes{svc_setpause, 1}));
    Client(bob, "pause");
    EXPECT_EQ(Heard(alice), "bob unpaused the game\n");

    // Every sample is filled because the command reports an average. 0.0505 s is 50.5 ms and is
    // shown as 50.
    for (float& t : Slot(alice)->ping_times)
        t = 0.0505f;
    for (float& t : Slot(bob)->ping_times)
        t = 0;
    Heard(bob);
    Client(bob, "ping");
    EXPECT_EQ(Heard(bob), "Client ping times:\n  50 alice\n   0 bob\n");
}

TEST_F(HostCommands, StatusFromTheConsoleAndFromAClient)
{
    TestPeer* alice = Player("alice");
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, shown as 1:02:05.
    Slot(alice)->netconnection->connectTime = Sys_Seconds() - 3725;
    Slot(alice)->edict->v.frags = 7;
    const std::string head =
        "host:    UNNAMED (anti-wallhack on [mode: players])\n"
        "version: Kestrane 4.33 \n"
        "map:     t_phys\n"
        "players: 1 active (4 max)\n\n"
        "#1  alice               7   1:02:05\n";
    // The console sees the full address. A client sees the last part and the port replaced by
    // "xxx" unless sv_ipmasking is off.
    EXPECT_EQ(Local("status"), head + "   10.77.3.5:27001\n");
    Client(alice, "status");
    EXPECT_EQ(Heard(alice), head + "   10.77.3.xxx\n");
    Cvar_Set("sv_ipmasking", "0");
    Client(alice, "status");
    EXPECT_EQ(Heard(alice), head + "   10.77.3.5:27001\n");
    // SetUp does not touch this variable, so it is set back here.
    Cvar_Set("sv_ipmasking", "1");
}

TEST_F(HostCommands, MapCommandsAndTheirRefusals)
{
    EXPECT_EQ(Local("mapname"), "\"mapname\" is \"t_phys\"\n");
    EXPECT_EQ(Local("changelevel"), "changelevel <levelname> : continue game on a new level\n");
    Local("changelevel t_view");
    EXPECT_STREQ(sv.name, "t_view");

    // There is no current client at this point, so the command has to refuse by its source alone.
    host_client = nullptr;
    Cmd_ExecuteString("map start", src_client);
    EXPECT_STREQ(sv.name, "t_view") << "a client cannot start maps";

    // A name that is not there keeps the game running, for every player.
    TestPeer* alice = Player("alice");
    // The missing map has to be noticed before the running level is given up, so the server, its
    // level and alice's slot must all survive.
    for (const char* line : {"map strat", "changelevel strat"}) {
        EXPECT_EQ(Local(line), "Couldn't spawn server maps/strat.bsp\n") << line;
        EXPECT_TRUE(sv.active) << line;
        EXPECT_STREQ(sv.name, "t_view") << line;
        ASSERT_NE(Slot(alice), nullptr) << line;
    }
    // When the requested level is missing, the default map is tried next, and the message names
    // that one.
    Cvar_Set("sv_defaultmap", "nomap");
    EXPECT_EQ(Local("changelevel strat"), "Couldn't spawn server maps/nomap.bsp\n");
    Cvar_Set("sv_defaultmap", "");

    // Stops the server by hand to reach the replies given without a running map.
    sv.active = false;
    EXPECT_EQ(Local("mapname"), "no map loaded\n");
    EXPECT_EQ(Local("changelevel start"), "Only the server may changelevel\n");
}

TEST_F(HostCommands, ViewthingFramesStayWithinTheModel)
{
    // The map loaded by SetUp contains no viewthing; t_view has one.
    EXPECT_EQ(Local("viewframe 1"), "No viewthing on map\n");
    Map("t_view");
    EXPECT_NE(Local("viewmodel progs/nothing.mdl").find("Can't load progs/nothing.mdl\n"), std::string::npos);
    Local("viewmodel progs/player.mdl");
    Edict* thing = nullptr;
    for (int i = 0; i < pr_numEdicts && !thing; i++)
        if (!strcmp(PR_GetString(EDICT_NUM(i)->v.class_name), "viewthing"))
            thing = EDICT_NUM(i);
    ASSERT_NE(thing, nullptr);
    Model* m = cl.model_precache[COM_FloatToInt(thing->v.model_index)];
    ASSERT_NE(m, nullptr);
    // The step to frame 1 below needs at least two frames.
    ASSERT_GT(m->numFrames, 1);

    // Frame numbers are held between 0 and numFrames - 1, so neither a huge nor a negative one can
    // point outside the model, and viewprev stays at 0.
    Local("viewframe 9999");
    EXPECT_EQ(thing->v.frame, m->numFrames - 1);
    Local("viewframe -4");
    EXPECT_EQ(thing->v.frame, 0);
    Local("viewprev");
    EXPECT_EQ(thing->v.frame, 0);
    std::string next = Local("viewnext");
    EXPECT_EQ(thing->v.frame, 1);
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(next.rfind("frame 1: ", 0), 0u) << next;
}

TEST_F(HostCommands, IdentifyFoldsDigitsCaseAndBrackets)
{
    struct Case {
        int c;
        char fold;
    } cases[] = {
        {'0', 'o'}, {'1', 'l'}, {'3', 'e'}, {'4', 'a'}, {'5', 's'}, {'7', 't'}, {'8', '8'}, {18, 'o'}, {27, '9'},
        {'@', 'a'}, {'Q', 'q'}, {'(', '['}, {'<', '['}, {'}', ']'}, {17, ']'}, {' ', '.'}, {'_', '.'}, {0, '.'},
        {200, 'h'},  // the high half folds like the low one
    };
    for (const Case& c : cases)
        EXPECT_EQ(Host_IdentifyFold(c.c), c.fold) << c.c;
    // 3 folds to e and 4 to a, so "B3ll4" becomes "bella". Below, 6 folds to b and 1 to l, so
    // "6e11a" is "bella" as well, and it may stand anywhere in the name.
    EXPECT_TRUE(Host_IdentifyMatch("B3ll4", "bella"));
    EXPECT_TRUE(Host_IdentifyMatch("[xx]Bella", "6e11a"));
    EXPECT_FALSE(Host_IdentifyMatch("Bob", "bella"));

    // The address log is opened once for all tests. This network is used nowhere else in these
    // tests, so exactly one entry can match.
    Player("B3ll4", CLIENT_KIND_PLAIN, "10.88.1.9:27001");
    EXPECT_EQ(Local("identify bella"), "known aliases for B3ll4:\nB3ll4\n1 entry found\n");
    EXPECT_EQ(Local("identify 10.88.1"), "known aliases for 10.88.1:\nB3ll4\n1 entry found\n");
    // An empty slot, the smallest int and a number too large for an int all have to end in the
    // same reply.
    for (const char* who : {"3", "-2147483648", "99999999999999999999"})
        EXPECT_EQ(Local(std::string("identify ") + who), "No such player\n") << who;
    EXPECT_EQ(Local("identify"), "usage: identify <player number or name>\n");
    // This address has no numeric form, so there is nothing to look up in the log.
    Player("local", CLIENT_KIND_PLAIN, "LOCAL");
    EXPECT_EQ(Local("identify 2"), "Could not determine IP information for local\n");
}

TEST_F(HostCommands, RandomMessagesKeepSixtyFourLinesAndCycleThroughAll)
{
    std::string path = ::testing::TempDir() + "msgrand_test.txt";
    {
        // Binary mode writes the \r\n pairs unchanged, so the loader itself has to remove the
        // carriage return.
        std::ofstream f(path, std::ios::binary);
        f << "\n" << std::string(100, 'L') << "\n";
        for (int i = 0; i < 100; i++)
            f << "line " << i << "\r\n";
    }
    EXPECT_EQ(Host_LoadRandomMessages(5, path.c_str()), 64);
    // A line keeps at most 63 characters.
    EXPECT_EQ(Host_RandomMessage(5, 0), std::string(63, 'L'));
    EXPECT_STREQ(Host_RandomMessage(5, 1), "line 0");
    EXPECT_STREQ(Host_RandomMessage(5, 63), "line 62");
    // A missing file gives -1, which differs from a file that holds no messages.
    EXPECT_EQ(Host_LoadRandomMessages(6, (path + ".missing").c_str()), -1);
    std::remove(path.c_str());

    // The generated game ships msgrand0.txt only.
    EXPECT_TRUE(Cmd_Exists("say_rand0"));
    EXPECT_FALSE(Cmd_Exists("say_rand1"));
    int n = Host_RandomMessageCount(0);
    ASSERT_GT(n, 1);
    SZ_Clear(&cls.message);
    Local("say_rand0");
    EXPECT_EQ(cls.message.curSize, 0) << "not connected";
    cls.state = ca_connected;
    // A set drops duplicates, so if a line came twice within the n rounds, another would be
    // missing from the comparison below.
    std::set<std::string> said;
    for (int round = 0; round < n; round++) {
        // Emptied each round, so the reader finds the newest command and not the first one.
        SZ_Clear(&cls.message);
        Local("say_rand0");
        Reader r(Bytes(cls.message.data, cls.message.data + cls.message.curSize));
        EXPECT_EQ(r.Byte(), clc_stringcmd);
        said.insert(r.String());
    }
    cls.state = ca_disconnected;
    std::set<std::string> all;
    for (int i = 0; i < n; i++)
        all.insert("say " + std::string(Host_RandomMessage(0, i)));
    EXPECT_EQ(said, all) << "one cycle says every line once";
}

TEST_F(HostCommands, GameDirectoryChecksAndRoundTrip)
{
    EXPECT_EQ(Local("gamedir"), "\"gamedir\" is \"zu1\"\n");
    // The comparison ignores case, so this counts as the directory already in use.
    EXPECT_EQ(Local("gamedir ZU1"), "\"game\" is already \"zu1\"\n");
    EXPECT_EQ(Local("gamedir ../elsewhere"), "Relative pathnames are not allowed.\n");
    EXPECT_EQ(Local("gamedir /tmp"), "Relative pathnames are not allowed.\n");

    // Changing to another directory and back must leave as many search paths as before, with
    // nothing of testmod remaining.
    int before = 0;
    for (SearchPath* s = com_searchpaths; s; s = s->next)
        before++;
    EXPECT_EQ(Local("gamedir testmod"), "\"gamedir\" changed to \"testmod\"\n");
    // The change stops the running server, because its level came from the old directory's files.
    EXPECT_FALSE(sv.active) << "the server stops";
    EXPECT_STREQ(COM_SkipPath(com_gamedir), "testmod");
    EXPECT_EQ(Local("gamedir zu1"), "\"gamedir\" changed to \"zu1\"\n");
    EXPECT_STREQ(COM_SkipPath(com_gamedir), "zu1");
    int after = 0;
    for (SearchPath* s = com_searchpaths; s; s = s->next)
        after++;
    EXPECT_EQ(after, before);
}

TEST_F(HostCommands, CommandsAreRegisteredOnce)
{
    for (const char* name :
         {"status", "gamedir", "cheatfree", "quit", "god", "notarget", "fly", "map", "restart", "changelevel",
          "connect", "reconnect", "name", "noclip", "version", "say", "say_team", "tell", "color", "kill", "pause",
          "spawn", "begin", "prespawn", "kick", "ping", "load", "save", "give", "startdemos", "demos", "stopdemo",
          "viewmodel", "viewframe", "viewnext", "viewprev", "mcache", "dvcexec", "identify", "ipdump", "ipmerge",
          "mapname"})
        EXPECT_TRUE(Cmd_Exists(name)) << name;
    // Quitting asks for confirmation by default, and the setting is archived, so a player's choice
    // goes into the written config.
    ConsoleVariable* v = Cvar_FindVar("cl_confirmquit");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->string, "1");
    EXPECT_TRUE(v->archive);
    EXPECT_EQ(Local("cheatfree"), "This is not a cheat-free server\n");
}

}  // namespace
