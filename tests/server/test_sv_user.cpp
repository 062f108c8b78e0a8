// Client input on the server: which client commands run, how moves are decoded, when a
// client is dropped, and the player's movement on the generated t_phys room.
#include "tests/server/test_sv_fixture.h"

#include "core/sys.h"
#include "server/sv/user.h"

#include <cmath>

using namespace svtest;

namespace {

// One client-to-server message.
struct ClientMessage {
    uint8_t data[256];
    // The buffer points into this object's own data array, so a copied ClientMessage would keep
    // writing to the original's bytes. Build one in place and chain the calls, which return a
    // reference to the same object.
    SizeBuffer sb{0, 0, data, int32_t(sizeof data), 0};
    ClientMessage& Byte(int b)
    {
        Msg_WriteByte(&sb, b);
        return *this;
    }
    ClientMessage& Text(const char* s)
    {
        Msg_WriteByte(&sb, clc_stringcmd);
        Msg_WriteString(&sb, s);
        return *this;
    }
    // angle16 must match the kind of the client that sends the message: a move takes 19 bytes with
    // it and 16 without, and the server picks the size it reads from the client's kind.
    ClientMessage& Move(const MoveMessage& m, bool angle16)
    {
        Proto_WriteMove(&sb, m, angle16);
        return *this;
    }
    // Copies the written part, so the result stays valid after a temporary message is gone.
    Bytes bytes() const { return Bytes(data, data + sb.curSize); }
};

// What the dedicated console printed.
struct DedicatedCapture {
    // Static because the print hook is a lambda without captures. It is shared by every capture,
    // so the constructor clears it and two captures must not overlap.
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

// Stand-ins for the host's commands, recording what reached them and from where.
std::vector<std::string> ran;
// Makes one string per run: the source, the name as typed, a bar and the first argument. "say
// hello" from a client gives "client say|hello"; any source other than src_client counts as local.
void Record() { ran.push_back(std::string(cmd_source == src_client ? "client " : "local ") + Cmd_Argv(0) + "|" +
                              (Cmd_Argc() > 1 ? Cmd_Argv(1) : "")); }

ConsoleVariable pausable{"pausable", "1"};

struct ClientInput : ServerTest<2> {
    TestPeer* peer = nullptr;
    ClientSlot* slot = nullptr;

    static void SetUpTestSuite()
    {
        ServerTest<2>::SetUpTestSuite();
        for (const char* name : {"status", "say", "say_rand0", "pause", "quit"})
            Cmd_AddCommand(name, Record);
        Cvar_RegisterVariable(&pausable, nullptr);
        // The alias leads to quit, which is one of the recorded commands, so an alias that a
        // client managed to run would show up in ran.
        Cmd_ExecuteString("alias kickall quit", src_command);
        levelMark = Hunk_GetLowMark();  // the records above outlive every level
    }

    // The slot exists only after the level is spawned and the peer has joined. The fixed name is
    // the one the refusal reports are searched for, and ran is cleared late so that commands from
    // spawning or joining do not count.
    void SetUp() override
    {
        ServerTest<2>::SetUp();
        Spawn("t_phys");
        peer = Join();
        slot = SlotOf(peer);
        COM_CopyBounded(slot->name, "player", sizeof slot->name);
        ran.clear();
        sv_hooks.keysToGame = nullptr;
    }

    // Hands the server one message from the client and runs the client step.
    void Send(const ClientMessage& m)
    {
        // The 1 marks an ordinary message; BadInputDropsTheClient uses -1 for a failed connection.
        peer->toServer.push_back({1, m.bytes()});
        SV_RunClients();
    }
};

TEST_F(ClientInput, OnlyWholeAllowedCommandNamesRun)
{
    Cvar_Set("developer", "1");
    struct Case {
        const char* text;
        const char* runs;  // what reached a command, or "" when it was only reported
    } cases[] = {
        {"status", "client status|"},
        {"STATUS", "client STATUS|"},
        {"  say hello", "client say|hello"},
        {"\"say\" quoted", "client say|quoted"},
        {"statusxyz", ""},   // a longer word is another command
        {"pausable 0", ""},  // must not pass as pause, nor set the variable
        {"say_rand0", ""},   // a registered command that merely starts with an allowed word
        {"kickall", ""},     // nor an alias, which would run with the console's rights
        {"quit", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ran.clear();
        PrintCapture capture;
        Send(ClientMessage().Text(c.text));
        // Flushes the command buffer too, so a refused command that was queued instead of run
        // would still be caught.
        Cbuf_Execute();
        EXPECT_EQ(ran.empty() ? "" : ran[0], std::string(c.runs));
        // The size check catches a command that ran twice, which comparing the first record alone
        // would miss.
        EXPECT_EQ(ran.size(), c.runs[0] ? 1u : 0u);
        // Empty text is neither run nor expected to be reported, so it skips the search for the
        // report.
        if (!c.runs[0] && c.text[0]) {
            EXPECT_NE(capture.Text().find(std::string("player tried to ") + c.text + "\n"), std::string::npos)
                << capture.Text();
        }
        EXPECT_TRUE(slot->active);
    }
    EXPECT_EQ(pausable.value, 1);
    Cvar_Set("developer", "0");
}

TEST_F(ClientInput, PrivilegedTextGoesToTheCommandBufferAsALine)
{
    slot->privileged = true;
    Send(ClientMessage().Text("quit"));
    EXPECT_TRUE(ran.empty()) << "queued, not run at once";
    Cbuf_Execute();
    // "local" shows that a privileged client's text runs from the buffer with a source other than
    // src_client, unlike the allowed commands above.
    EXPECT_EQ(ran, std::vector<std::string>{"local quit|"});
}

TEST_F(ClientInput, MovesAreReadWithTheAnglesOfTheClientsKind)
{
    // The cases cover the pitch limits of 80 and -70. A pitch that gets clamped must be answered
    // with svc_setangle, while a pitch in range, or 85 with ks_fullpitch set, passes unchanged and
    // gets no answer.
    struct Case {
        uint8_t kind;
        float pitch, yaw;
        float fullpitch;
        float wantPitch;
        bool setangle;
    } cases[] = {
        {CLIENT_KIND_PLAIN, 10, 90, 0, 10, false},
        {CLIENT_KIND_PLAIN, 85, 45, 0, 80, true},
        {CLIENT_KIND_KESTRANE, -75, 30, 0, -70, true},
        {CLIENT_KIND_KESTRANE, 85, 30, 1, 85, false},
        {CLIENT_KIND_KESTRANE, 12, 271, 0, 12, false},  // 8-bit would read 270
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.kind) << " pitch " << c.pitch);
        Cvar_SetValue("ks_fullpitch", c.fullpitch);
        // The server decodes by this kind and the writer by wide, so both have to come from the
        // same case.
        slot->netconnection->clientKind = c.kind;
        bool wide = c.kind == CLIENT_KIND_KESTRANE;
        // Leaves only the replies to this case's moves in the buffer that is read back below.
        SZ_Clear(&slot->message);
        // The ping is the server time less the time in the move: 5 - 4.75 = 0.25.
        sv.time = 5;
        MoveMessage m{4.75f, {{c.pitch, c.yaw, 0}, 200, -100, 50}, MOVE_BUTTON_ATTACK | MOVE_BUTTON_JUMP, 7};
        // Two moves and a no-op in one message: a wrong size for either garbles what follows.
        ClientMessage msg;
        msg.Move(m, wide).Move(m, wide).Byte(clc_nop);
        EXPECT_EQ(msg.sb.curSize, 2 * (wide ? 19 : 16) + 1);
        peer->toServer.push_back({1, msg.bytes()});
        // SV_ReadClientMessage takes no argument and works on host_client, so this must be set
        // before calling it directly.
        host_client = slot;
        ASSERT_TRUE(SV_ReadClientMessage());

        // An 8-bit angle is a multiple of 360 / 256 = 1.40625 degrees, so it may be off by up to
        // that much. A 16-bit step is about 0.0055 degrees, which fits within 0.01.
        float step = wide ? 0.01f : 360.0f / 256;  // the 16-bit writer sends whole degrees
        Edict* e = slot->edict;
        EXPECT_NEAR(e->v.view_angle[0], c.wantPitch, step);
        // Both sides are wrapped so that equal directions such as 271 and -89 compare as the same
        // angle.
        EXPECT_NEAR(WrapAngle(e->v.view_angle[1]), WrapAngle(c.yaw), step);
        EXPECT_EQ(slot->cmd.forwardmove, 200);
        EXPECT_EQ(slot->cmd.sidemove, -100);
        EXPECT_EQ(slot->cmd.upmove, 50);
        EXPECT_EQ(e->v.button0, 1);
        EXPECT_EQ(e->v.button2, 1);
        EXPECT_EQ(e->v.impulse, 7);
        // ping_times is a ring and num_pings keeps counting, so the newest entry is at num_pings -
        // 1 modulo the ring's size.
        EXPECT_FLOAT_EQ(slot->ping_times[(slot->num_pings - 1) % NUM_PING_TIMES], 0.25f);

        // The Reader and the Msg_Read calls share one read position, so the angles read below also
        // move r forward.
        Reader r(Bytes(slot->message.data, slot->message.data + slot->message.curSize));
        if (c.setangle) {
            for (int i = 0; i < 2; i++) {  // one per move
                EXPECT_EQ(r.Byte(), svc_setangle);
                // The reply carries 8-bit angles whatever the client's kind, hence the coarse
                // tolerance even for wide moves.
                EXPECT_NEAR(Msg_ReadAngle(), c.wantPitch, 360.0f / 256);
                Msg_ReadAngle();
                Msg_ReadAngle();
            }
        }
        // Without a clamp nothing was read above, so this also proves that no reply was sent.
        EXPECT_TRUE(r.AtEnd());
    }
}

TEST_F(ClientInput, BadInputDropsTheClient)
{
    MoveMessage m{1, {{0, 0, 0}, 0, 0, 0}, 0, 0};
    ClientMessage shortMove;
    shortMove.Move(m, false);
    // Leaves 13 of the 16 bytes, so the code is valid but the move runs out of data.
    shortMove.sb.curSize -= 3;
    struct Case {
        const char* name;
        int kind;
        Bytes bytes;
        const char* printed;
    } cases[] = {
        {"unknown code", 1, ClientMessage().Byte(clc_nop).Byte(9).bytes(), "SV_ReadClientMessage: unknown command char\n"},
        {"code zero", 1, ClientMessage().Byte(0).bytes(), "SV_ReadClientMessage: unknown command char\n"},
        {"short move", 1, shortMove.bytes(), "SV_ReadClientMessage: badread\n"},
        {"unterminated text", 1, Bytes{clc_stringcmd, 's', 'a', 'y'}, "SV_ReadClientMessage: badread\n"},
        {"disconnect", 1, ClientMessage().Byte(clc_disconnect).bytes(), ""},
        {"connection error", -1, Bytes{}, "SV_ReadClientMessage: NET_GetMessage failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case loses its client, so each joins a new one and leaves the fixture's own client
        // alone.
        TestPeer* p = Join();
        ClientSlot* s = SlotOf(p);
        ASSERT_NE(s, nullptr);
        p->toServer.push_back({c.kind, c.bytes});
        // Made after the join so that the text starts with what the server prints while reading
        // the bad input.
        DedicatedCapture dedicated;
        SV_RunClients();
        EXPECT_FALSE(s->active);
        EXPECT_TRUE(p->closed);
        // Compares just the start of the output, so lines printed after the error do not matter
        // and an empty expectation demands nothing.
        EXPECT_EQ(dedicated.text.substr(0, strlen(c.printed)), c.printed);
    }
    EXPECT_TRUE(slot->active) << "the quiet client stays";
}

// ---- movement ----

constexpr float kStand = 24 + 1.0f / 32;  // a player's origin z standing on a surface at 0

// Puts the client's player in the game with a frame of 0.1 seconds, which the worked numbers in
// these tests rely on. Tests place the player, fill slot->cmd and call Think, which skips message
// reading and the checks made by SV_RunClients.
struct Movement : ClientInput {
    Edict* player = nullptr;

    void SetUp() override
    {
        ClientInput::SetUp();
        PrintCapture quiet;
        PutInGame(slot);
        player = slot->edict;
        host_clock.frametime = 0.1;
        slot->cmd = MoveCommand{};
    }
    void Stand(float x, float y, float floor, float yaw = 0)
    {
        Place(player, x, y, floor + kStand);
        // The game keeps flags as a float, so they are converted to an integer to change a bit and
        // back again.
        player->v.flags = float(COM_FloatToInt(player->v.flags) | FL_ONGROUND);
        Vec_Clear(player->v.velocity);
        player->v.angles[1] = yaw;
        // Body and view start with the same yaw, because movement follows the view and not just
        // the body.
        player->v.view_angle[1] = yaw;
    }
    // SV_ClientThink takes no arguments, so both globals must point at this player first.
    void Think()
    {
        host_client = slot;
        sv_player = player;
        SV_ClientThink();
    }
};

TEST_F(Movement, FrictionDoublesWhereTheFloorEndsAhead)
{
    // The ledge of t_phys is 64 high and ends at x = -192 with a sheer drop.
    struct Case {
        // The player moves towards +x without a move command, so friction alone acts. From -300
        // the floor goes on for 108 units and 200 drops to 120; from -200 the edge is 8 units away
        // and 200 drops to 40.
        float x;
        float speed;
    } cases[] = {
        {-300, 200 - 0.1f * 200 * 4},      // floor 16 units ahead: sv_friction 4
        {-200, 200 - 0.1f * 200 * 4 * 2},  // no floor within 34 units: edgefriction 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Stand(c.x, 160, 64);
        player->v.velocity[0] = 200;
        Think();
        EXPECT_NEAR(player->v.velocity[0], c.speed, 1e-3);
    }
}

TEST_F(Movement, SlowSpeedsStopWithTheStopSpeedAsControl)
{
    Stand(0, -128, 0);
    player->v.velocity[0] = 30;  // control = sv_stopspeed 100: 0.1 * 100 * 4 = 40 > 30
    Think();
    // 30 - 40 would be negative; the speed has to end at exactly 0 and not turn backwards.
    EXPECT_EQ(player->v.velocity[0], 0);
}

TEST_F(Movement, GroundAccelerationReachesTheWishSpeedAlongTheView)
{
    // Yaw 90 turns forward into +y, so x must stay near 0.
    Stand(0, -128, 0, 90);
    slot->cmd.forwardmove = 400;  // clamped to sv_maxspeed 320
    slot->cmd.upmove = 300;       // walking players do not rise
    for (int i = 0; i < 10; i++)
        Think();
    EXPECT_NEAR(player->v.velocity[0], 0, 1e-2);
    EXPECT_NEAR(player->v.velocity[1], 320, 1e-2);
    EXPECT_EQ(player->v.velocity[2], 0);
}

TEST_F(Movement, AirControlAddsAtMostThirtyAlongTheWish)
{
    Place(player, 0, -128, 150);
    player->v.flags = float(COM_FloatToInt(player->v.flags) & ~FL_ONGROUND);
    Vec_Clear(player->v.velocity);
    slot->cmd.forwardmove = 320;
    // The wish of 320 counts as 30 in the air. The first call adds all 30; the second finds 30
    // already along the wish and adds nothing.
    Think();
    EXPECT_NEAR(player->v.velocity[0], 30, 1e-3);
    Think();
    EXPECT_NEAR(player->v.velocity[0], 30, 1e-3) << "already at the cap in that direction";
}

TEST_F(Movement, DeadPlayersOnlyLoseTheirPunch)
{
    Stand(0, -128, 0);
    player->v.health = 0;
    player->v.punch_angle[0] = 5;
    player->v.velocity[0] = 200;
    slot->cmd.forwardmove = 320;
    Think();
    EXPECT_NEAR(player->v.punch_angle[0], 4, 1e-5) << "10 a second";
    // The player stands on the ground with a move command, so an unchanged 200 shows that neither
    // friction nor acceleration ran.
    EXPECT_EQ(player->v.velocity[0], 200);
}

TEST_F(Movement, BodyAnglesFollowTheViewUnlessFixed)
{
    Stand(0, -128, 0);
    player->v.fix_angle = 0;  // the game sets it when it puts the player in
    player->v.view_angle[0] = 30;
    player->v.view_angle[1] = 120;
    player->v.punch_angle[0] = -6;
    Think();
    // The body takes a third of the view pitch plus punch, with the sign reversed: 25 becomes
    // about -8.33.
    EXPECT_NEAR(player->v.angles[0], (30 - 5) * -0.33333334f, 1e-4) << "the punch decays by 1 first";
    EXPECT_EQ(player->v.angles[1], 120);
    EXPECT_EQ(player->v.angles[2], 0) << "no roll without the view's roll variables";

    player->v.fix_angle = 1;
    player->v.view_angle[1] = 10;
    Think();
    // With fix_angle set the body keeps its old yaw of 120 although the view now points to 10.
    EXPECT_EQ(player->v.angles[1], 120);
}

TEST_F(Movement, IdleSwimmersDriftDown)
{
    Place(player, 192, -128, -64);  // in the pool
    player->v.water_level = 3;
    Vec_Clear(player->v.velocity);
    Think();
    EXPECT_LT(player->v.velocity[2], 0);
    // Sinking at 60, times 0.7 for water, gives a wish of 42; acceleration 10 over 0.1 seconds
    // reaches all of it, so the result is -42.
    EXPECT_NEAR(player->v.velocity[2], -60 * 0.7f * 10 * 0.1f, 1e-3);
}

TEST_F(Movement, AlternativeNoclipFliesAlongTheViewAtMostAtMaxSpeed)
{
    Place(player, 0, -128, 100);
    player->v.move_type = MOVETYPE_NOCLIP;
    player->v.view_angle[1] = 0;
    slot->cmd.forwardmove = 100;
    slot->cmd.upmove = 50;
    Think();
    EXPECT_NEAR(player->v.velocity[0], 100, 1e-3);
    // upmove counts double here, so 50 gives 100.
    EXPECT_NEAR(player->v.velocity[2], 100, 1e-3);
    // Forward 1000 exceeds the limit, so the whole vector is scaled down to a length of 320; the
    // first move, about 141 long, was left as it was.
    slot->cmd.forwardmove = 1000;
    Think();
    EXPECT_NEAR(Vec_Length(player->v.velocity), 320, 1e-2);
}

TEST_F(Movement, ThinkRunsOnlyWhenTheGameRuns)
{
    // Whether keys go to the game matters only for a lone player: the first case moves without
    // them, the third does not.
    struct Case {
        const char* name;
        int maxclients;
        bool paused;
        bool keysToGame;
        bool spawned;
        bool moves;
    } cases[] = {
        {"multiplayer", 2, false, false, true, true},
        {"paused", 2, true, true, true, false},
        {"lone player at the console", 1, false, false, true, false},
        {"lone player in game", 1, false, true, true, true},
        {"not spawned", 2, false, true, false, false},
    };
    // Static so that the hook, a lambda without captures, can read the current case's value.
    static bool keys;
    sv_hooks.keysToGame = [] { return keys; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        svs.maxclients = c.maxclients;
        sv.paused = c.paused;
        keys = c.keysToGame;
        slot->spawned = c.spawned;
        // Resets the velocity, so any speed found after Send comes from this case.
        Stand(0, -128, 0);
        MoveMessage m{1, {{0, 0, 0}, 320, 0, 0}, 0, 0};
        Send(ClientMessage().Move(m, false));
        EXPECT_EQ(player->v.velocity[0] != 0, c.moves);
        if (!c.spawned) {
            EXPECT_EQ(slot->cmd.forwardmove, 0) << "an unspawned client's move is zeroed";
        }
    }
    // Undoes the pause and the hook, which are global and would otherwise reach later tests.
    sv.paused = false;
    sv_hooks.keysToGame = nullptr;
}

TEST_F(Movement, IdealPitchFollowsRegularSteps)
{
    // A pitch of 99 means the function must leave the value alone, while 0 must be written. The
    // stairs drop 16 at a time, giving 16 * 0.8 = 12.8; a single drop is not taken for stairs.
    struct Case {
        const char* name;
        float x, y, floor, yaw;
        bool onground;
        float pitch;
    } cases[] = {
        // From the ledge down the stairs of 16: heights 48 48 32 32 32 16.
        {"down the stairs", -330, 160, 64, 180, true, -(-16) * 0.8f},
        {"flat floor", -150, -128, 0, 0, true, 0},
        {"in the air", 0, -128, 0, 0, false, 99},
        {"one step only", -260, 160, 64, 0, true, 99},  // the ledge's edge: one drop of 64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stand(c.x, c.y, c.floor, c.yaw);
        if (!c.onground)
            player->v.flags = 0;
        player->v.view_offset[2] = 22;
        // A value the function would not produce for these floors, so an untouched field can be
        // told from a computed 0.
        player->v.ideal_pitch = 99;
        sv_player = player;
        SV_SetIdealPitch();
        EXPECT_NEAR(player->v.ideal_pitch, c.pitch, 1e-4);
    }
}

}  // namespace
