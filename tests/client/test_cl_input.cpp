// Movement input: buttons held by keys, the angles and move built from them, the bytes of
// clc_move and the delayed sending through the move queue.
#include "tests/client/test_cl_fixture.h"

#include "client/cl_input.h"
#include "server/sv/server.h"

#include <initializer_list>

namespace {

using namespace cltest;

// ResetButtons walks this list. The buttons are globals that outlive a test, so one left out would
// carry its hold and its edges into the next test.
KeyButton* const kButtons[] = {&in_mlook,  &in_klook,     &in_left,   &in_right,  &in_forward, &in_back,
                               &in_lookup, &in_lookdown,  &in_moveleft, &in_moveright, &in_strafe, &in_speed,
                               &in_use,    &in_jump,      &in_attack, &in_up,     &in_down};

// Tests press buttons through Run, as bound keys would, or set their state directly, then check
// what CL_BaseMove builds or what Frame leaves in TestServer::unreliable. SignOn comes first
// wherever a move is needed, since CL_BaseMove leaves the command alone until the sign-on is
// complete.
struct MoveInput : ClientTest {
    static void SetUpTestSuite()
    {
        ClientTest::SetUpTestSuite();
        // The lookup keeps the variable from being registered twice when another suite in the same
        // process has already done it.
        if (!Cvar_FindVar(ks_fullpitch.name))
            Cvar_RegisterVariable(&ks_fullpitch, nullptr);  // the server's, read by the client
    }

    static void ResetButtons()
    {
        for (KeyButton* b : kButtons)
            *b = KeyButton{};
    }

    void SetUp() override
    {
        ClientTest::SetUp();
        ResetButtons();
        in_impulse = 0;
        Cvar_Set("ks_lag", "0");
        Cvar_Set("ks_moveup", "0");
        Cvar_Set("ks_fullpitch", "0");
        // Runs whatever the settings above have queued, such as the announcement of a changed lag,
        // before the record of executed commands is cleared. In the other order that text would
        // turn up in the test itself.
        Cbuf_Execute();
        executed.clear();
    }

    static void Run(const char* text) { Cmd_ExecuteString(text, src_command); }

    // Connected and fully signed on, past the two moves a level never sends, with
    // nothing left queued by a test before.
    void SignOn()
    {
        Connect();
        cls.signon = 4;
        cl.movemessages = 2;
        double now = host_clock.realtime;
        // A clock this far ahead makes any queued move due, whatever lag it was built under. The
        // real time is put back afterwards, and the flushed moves are dropped from the record so
        // that a test counts its datagrams from zero.
        host_clock.realtime = 1e9;
        CL_SendMove();
        host_clock.realtime = now;
        TestServer::unreliable.clear();
    }

    // One frame of movement as the client builds and sends it.
    static void Frame()
    {
        MoveCommand cmd{};
        // The move is built first and then queued. With ks_lag at 0 it also leaves within
        // CL_SendMoveMessage; under a lag it waits for a later call that finds it due.
        CL_BaseMove(&cmd);
        CL_SendMoveMessage(&cmd);
    }
};

TEST_F(MoveInput, KeyStateReportsTheShareOfTheFrameAndClearsTheEdges)
{
    // The states combine held (1), went down (2) and went up (4). A press still held, 3, counts
    // half a frame; a press and release, 6, a quarter; a release and new press, 7, three quarters.
    // Edges that do not fit the hold, as in 2, 4 and 5, count nothing.
    const struct {
        int state;
        float value;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0.5f}, {4, 0}, {5, 0}, {6, 0.25f}, {7, 0.75f}};
    for (const auto& c : cases) {
        in_forward.state = c.state;
        EXPECT_EQ(CL_KeyState(&in_forward), c.value) << c.state;
        // Reading uses up the edges: state 3 yields 0.5 and leaves 1, so the next read of the same
        // key gives a whole frame. A second read within one frame would therefore get a different
        // answer.
        EXPECT_EQ(in_forward.state, c.state & KEYBUTTON_HELD) << c.state;
    }
}

TEST_F(MoveInput, TwoKeysHoldAButtonAndAThirdIsRefused)
{
    // The number is the key that pressed the button, and a button has two slots for such keys. The
    // repeat must not take the second slot, or key 97 below would already be the third.
    Run("+forward 119");
    Run("+forward 119");  // auto-repeat
    EXPECT_EQ(in_forward.state, KEYBUTTON_HELD | KEYBUTTON_WENT_DOWN);
    Run("+forward 97");
    {
        PrintCapture out;
        Run("+forward 100");
        EXPECT_EQ(out.Text(), "Three keys down for a button!\n");
    }
    Run("-forward 100");  // holds nothing: changes nothing
    // Key 97 still holds the button, so letting go of 119 must not end the hold.
    Run("-forward 119");
    EXPECT_EQ(in_forward.state & KEYBUTTON_HELD, KEYBUTTON_HELD);
    Run("-forward 97");
    // Both edges are still set because no CL_KeyState call has read the button since the first
    // press.
    EXPECT_EQ(in_forward.state, KEYBUTTON_WENT_DOWN | KEYBUTTON_WENT_UP);
    EXPECT_EQ(in_forward.down[0], 0);
    EXPECT_EQ(in_forward.down[1], 0);

    // Typed by hand, the release frees the button whatever holds it.
    Run("+forward 119");
    Run("+forward");
    // Without a key number the release empties both slots and sets the state to the up edge alone,
    // so the down edge from the presses before is gone too.
    Run("-forward");
    EXPECT_EQ(in_forward.state, KEYBUTTON_WENT_UP);
    EXPECT_EQ(in_forward.down[0], 0);
    EXPECT_EQ(in_forward.down[1], 0);
}

TEST_F(MoveInput, BestWeaponTakesTheFirstOwnedWeaponWithAmmunition)
{
    constexpr int kShotgun = 1, kRocketLauncher = 32, kLightning = 64;
    // The arguments are tried from left to right. With the rocket launcher but no rockets, 7 is
    // passed over, 6 is not owned, and 1 is taken though its item bit is not set. In the last row
    // none of the numbers qualifies, so the impulse stays 0.
    const struct {
        const char* command;
        int items;
        int shells, rockets, cells;
        int impulse;
    } cases[] = {
        {"bestweapon 7 6 1", kRocketLauncher, 0, 0, 0, 1},
        {"bestweapon 7 6 1", kRocketLauncher, 0, 5, 0, 7},
        {"bestweapon 8 2", kShotgun | kLightning, 10, 0, 0, 2},
        {"bestweapon 8 2", kShotgun | kLightning, 10, 0, 30, 8},
        {"bestweapon 9 0 3", kShotgun, 10, 0, 0, 0},
    };
    for (const auto& c : cases) {
        in_impulse = 0;
        cl.items = c.items;
        cl.stats[STAT_SHELLS] = c.shells;
        cl.stats[STAT_ROCKETS] = c.rockets;
        cl.stats[STAT_CELLS] = c.cells;
        Run(c.command);
        EXPECT_EQ(in_impulse, c.impulse) << c.command << " items " << c.items;
    }
    // The argument may be hexadecimal: 0x0c is 12.
    Run("impulse 0x0c");
    EXPECT_EQ(in_impulse, 12);
}

TEST_F(MoveInput, AnglesTurnWithKeysAndStayInTheirLimits)
{
    SignOn();
    MoveCommand cmd{};
    in_left.state = KEYBUTTON_HELD;
    CL_BaseMove(&cmd);
    EXPECT_NEAR(cl.viewangles[1], 0.1 * 140, 0.01);  // a whole frame of 140 degrees a second
    in_left.state = 0;
    in_right.state = KEYBUTTON_HELD;
    in_speed.state = KEYBUTTON_HELD;
    // The speed key makes the turn 1.5 times as fast: 21 degrees back from 14 gives -7, which is
    // stored as 353.
    CL_BaseMove(&cmd);
    EXPECT_NEAR(cl.viewangles[1], 360 + 14 - 0.1 * 140 * 1.5, 0.01);  // wrapped below 0
    EXPECT_EQ(cmd.sidemove, 0);  // turning, not strafing
    in_right.state = in_speed.state = 0;

    // No button is held here, so CL_BaseMove does nothing to the angles but limit them. Pitch
    // stays within -70 to 80, or -90 to 90 with ks_fullpitch, and roll within 50 either way in
    // both modes.
    const struct {
        int fullpitch;
        float pitch, roll;
        float wantPitch, wantRoll;
    } limits[] = {{0, 85, 0, 80, 0}, {0, -75, 60, -70, 50}, {1, 85, -60, 85, -50}, {1, -95, 0, -90, 0}};
    for (const auto& c : limits) {
        Cvar_SetValue("ks_fullpitch", float(c.fullpitch));
        cl.viewangles[0] = c.pitch;
        cl.viewangles[2] = c.roll;
        CL_BaseMove(&cmd);
        EXPECT_EQ(cl.viewangles[0], c.wantPitch) << c.pitch << " fullpitch " << c.fullpitch;
        EXPECT_EQ(cl.viewangles[2], c.wantRoll) << c.roll;
    }

    // Keyboard look turns forward and back into pitch.
    Cvar_Set("ks_fullpitch", "0");
    cl.viewangles[0] = 0;
    in_klook.state = in_forward.state = KEYBUTTON_HELD;
    CL_BaseMove(&cmd);
    // Looking up is negative pitch: 150 degrees a second over a frame of 0.1 gives -15. The key is
    // spent on the look, so the forward move stays 0.
    EXPECT_NEAR(cl.viewangles[0], -0.1 * 150, 0.01);
    EXPECT_EQ(cmd.forwardmove, 0);
}

TEST_F(MoveInput, HeldButtonsBecomeTheMove)
{
    SignOn();
    const struct {
        std::initializer_list<KeyButton*> held;
        float forward, side, up;
    } cases[] = {
        {{&in_forward}, 400, 0, 0},
        {{&in_back}, -400, 0, 0},
        {{&in_forward, &in_speed}, 800, 0, 0},
        {{&in_moveleft}, 0, -350, 0},
        {{&in_strafe, &in_right}, 0, 350, 0},
        {{&in_up, &in_speed}, 0, 0, 400},
        {{&in_down}, 0, 0, -200},
    };
    // A plain hold counts as a whole frame, so the full speeds appear: 400 along, 350 sideways and
    // 200 up or down. The speed key doubles them, and with the strafe key held the turn key
    // sidesteps.
    for (const auto& c : cases) {
        ResetButtons();
        for (KeyButton* b : c.held)
            b->state = KEYBUTTON_HELD;
        MoveCommand cmd{};
        cmd.forwardmove = 1234;  // zeroed first
        CL_BaseMove(&cmd);
        EXPECT_EQ(cmd.forwardmove, c.forward);
        EXPECT_EQ(cmd.sidemove, c.side);
        EXPECT_EQ(cmd.upmove, c.up);
    }

    // Before the sign-on ends nothing is built.
    cls.signon = 3;
    MoveCommand cmd{};
    cmd.forwardmove = 1234;
    // The odd value surviving shows that the call returned before it even zeroed the command.
    CL_BaseMove(&cmd);
    EXPECT_EQ(cmd.forwardmove, 1234);
}

TEST_F(MoveInput, MoveMessageBytes)
{
    const struct {
        uint8_t kind;
        Bytes angles;
    } cases[] = {
        {CLIENT_KIND_KESTRANE, {0x00, 0x20, 0x00, 0x40, 0x00, 0x00}},  // 16-bit: 45, 90, 0
        {CLIENT_KIND_PLAIN, {32, 64, 0}},                              // 8-bit
    };
    for (const auto& c : cases) {
        TestServer::Install();
        // The kind of server decides the width of the angles. In 16 bits 45 degrees is 45 * 65536
        // / 360 = 0x2000; in 8 bits it is 45 * 256 / 360 = 32.
        TestServer::kind = c.kind;
        SignOn();
        ResetButtons();
        cl.mtime[0] = 1.5;
        cl.viewangles[0] = 45;
        cl.viewangles[1] = 90;
        cl.viewangles[2] = 0;
        in_forward.state = in_moveright.state = KEYBUTTON_HELD;
        Run("+attack 200");
        in_impulse = 7;
        Frame();
        // The layout is the command byte, the server time as a float, three angles, three 16-bit
        // moves with the low byte first, the buttons and the impulse.
        Bytes want = {clc_move, 0x00, 0x00, 0xc0, 0x3f};  // 1.5
        want.insert(want.end(), c.angles.begin(), c.angles.end());
        want.insert(want.end(), {0x90, 0x01, 0x5e, 0x01, 0x00, 0x00, MOVE_BUTTON_ATTACK, 7});  // 400, 350, 0
        ASSERT_EQ(TestServer::unreliable.size(), 1u);
        EXPECT_EQ(TestServer::unreliable[0], want);
        // An impulse goes out with one move and is then cleared, or the next frame would repeat
        // it.
        EXPECT_EQ(in_impulse, 0);
        EXPECT_EQ(cl.cmd.forwardmove, 400);
        EXPECT_EQ(cl.cmd.viewangles[1], 90);

        // Released: no button. A tap within one frame still fires once.
        Run("-attack 200");
        Frame();
        // The button byte is the last but one, just before the impulse. The down edge keeps the
        // tap alive until a message is built, and building it clears the edge, so the frame after
        // carries no button.
        Run("+attack 200");
        Run("-attack 200");
        Frame();
        Frame();
        ASSERT_EQ(TestServer::unreliable.size(), 4u);
        EXPECT_EQ(TestServer::unreliable[1].end()[-2], 0);
        EXPECT_EQ(TestServer::unreliable[2].end()[-2], MOVE_BUTTON_ATTACK);
        EXPECT_EQ(TestServer::unreliable[3].end()[-2], 0);
        CL_Disconnect();
    }
}

TEST_F(MoveInput, JumpSwimsUpUnderWaterWithMoveUp)
{
    SignOn();
    Cvar_Set("ks_moveup", "1");
    cl.stats[STAT_HEALTH] = 100;
    cl.inwater = 1;
    // Under water the press goes to in_up instead of in_jump. It is a fresh press, so it counts
    // for half the frame: 0.5 * 200 = 100.
    Run("+jump 32");
    EXPECT_EQ(in_jump.state, 0);
    Frame();
    ASSERT_EQ(TestServer::unreliable.size(), 1u);
    const Bytes& m = TestServer::unreliable[0];
    EXPECT_EQ(m[m.size() - 4] | m[m.size() - 3] << 8, 100);  // half a frame of 200 up
    EXPECT_EQ(m.end()[-2], 0);  // no jump bit
    // The release has to let go of in_up as well, or the player would keep rising after the key is
    // up.
    Run("-jump 32");
    EXPECT_EQ(in_up.state & KEYBUTTON_HELD, 0);

    // Out of the water the same key jumps.
    cl.inwater = 0;
    Run("+jump 32");
    EXPECT_EQ(in_jump.state & KEYBUTTON_HELD, KEYBUTTON_HELD);
    Frame();
    EXPECT_EQ(TestServer::unreliable.back().end()[-2], MOVE_BUTTON_JUMP);
}

TEST_F(MoveInput, LaggedMovesLeaveOnTimeAndInOrder)
{
    SignOn();
    Cvar_Set("ks_lag", "100");
    Cbuf_Execute();  // the announcement of the lag
    host_clock.realtime = 5.0;
    Frame();
    // The move was built at 5.0 with a lag of 100 milliseconds, so it is due at 5.1 and not a
    // millisecond earlier.
    host_clock.realtime = 5.099;
    CL_SendMove();
    EXPECT_TRUE(TestServer::unreliable.empty());
    host_clock.realtime = 5.1;
    CL_SendMove();
    EXPECT_EQ(TestServer::unreliable.size(), 1u);
    TestServer::unreliable.clear();

    // Forty moves built at once: the eight oldest give way, the rest leave in order.
    Cvar_Set("ks_lag", "400");
    // The impulse numbers the moves and is the last byte of the message. The queue holds 32, so
    // moves 1 to 8 are overwritten and 9 to 40 remain, all due at 5.5.
    for (int i = 1; i <= 40; i++) {
        in_impulse = i;
        Frame();
    }
    EXPECT_TRUE(TestServer::unreliable.empty());
    host_clock.realtime = 5.6;
    CL_SendMove();
    ASSERT_EQ(TestServer::unreliable.size(), 32u);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(TestServer::unreliable[size_t(i)].back(), 9 + i);
    // A move that has been sent is out of the queue, so a second call adds nothing.
    CL_SendMove();
    EXPECT_EQ(TestServer::unreliable.size(), 32u);
}

TEST_F(MoveInput, NothingLeavesDuringADemoAndALostConnectionDisconnects)
{
    SignOn();
    cls.demoplayback = 1;
    Frame();
    CL_SendMove();
    EXPECT_TRUE(TestServer::unreliable.empty());
    cls.demoplayback = 0;
    CL_SendMove();  // the move built during the demo is still queued
    ASSERT_EQ(TestServer::unreliable.size(), 1u);
    // One command byte, four of time, three of angles, six of moves, the buttons and the impulse
    // make 16; 16-bit angles would make 19.
    EXPECT_EQ(TestServer::unreliable[0].size(), 16u);  // 8-bit angles while it played

    // A failed send of a move does not raise a Host_Error: it is reported on the console and the
    // client disconnects on the spot, which is why Frame runs here without ErrorOf.
    net_drivers[0].SendUnreliableMessage = [](DVSocket*, const SizeBuffer*) { return -1; };
    PrintCapture out;
    Frame();
    EXPECT_NE(out.Text().find("CL_SendMove: lost server connection\n"), std::string::npos) << out.Text();
    EXPECT_EQ(cls.state, ca_disconnected);
}

}  // namespace
