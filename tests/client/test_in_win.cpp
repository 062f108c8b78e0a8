// Mouse and joystick input: pointer motion and the buffered device turned into angles and
// moves, the smoothing thread's extrapolation, button keys, joystick axes, buttons and hat.
#include "tests/support/program_layers.h"
#include "tests/client/test_cl_fixture.h"

#include "client/cl_input.h"
#include "client/input/in_win.h"
#include "core/variant.h"
#include "platform/input.h"
#include "platform/window/window.h"
#include "server/sv/server.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace cltest;

bool appActive = true;
// Atomic because the test sets it while the smoothing thread may be reading it through
// in_sampleClock.
std::atomic<double> fakeClock{10.0};

const TestProgram kVariant = [] {
    TestProgram p{};
    p.id.kind = BuildKind::GL;
    VideoLayer& v = p.video;
    v.VID_AppActive = [] { return appActive; };
    v.VID_WindowRect = [](int* x, int* y, int* w, int* h) {
        *x = 100;
        *y = 50;
        *w = 640;
        *h = 480;
    };
    return p;
}();
// The middle of the window rectangle above: 100 + 640 / 2 and 50 + 480 / 2. Pointer motion is
// measured from here.
constexpr int kCentreX = 420, kCentreY = 290;

// The axes run from 0 to 65535 with rest at 32768, so a zeroed position would mean full
// deflection, not a stick at rest.
PlatJoyPosition Centred()
{
    PlatJoyPosition p{};
    for (uint32_t& a : p.axes)
        a = 32768;
    p.pov = PLATJOY_POV_CENTERED;
    return p;
}

// Since device 0 is unplugged, the tests set the state of device 1.
const PlatJoyTestDevice kJoysticks[] = {
    {false, {}, false, {}},                 // device 0 unplugged: the next one is used
    {true, {6, true}, false, Centred()},
};

bool joyVarsWithoutSwitch;

// Runs once for the suite. Input is first initialised without the joystick switch, to record
// whether the joystick variables exist then, and afterwards restarted with the switch and the test
// devices in place.
void StartInput()
{
    if (!Cvar_FindVar(ks_fullpitch.name))
        Cvar_RegisterVariable(&ks_fullpitch, nullptr);
    UseProgram(kVariant);
    PrintCapture quiet;
    Input_Init();
    joyVarsWithoutSwitch = Cvar_FindVar("joyadvanced") != nullptr;
    PlatJoy_TestInstall(true, kJoysticks);
    SetArgs({"-joystick"});
    Input_RestartMouse();
}

// The engine is started once for the suite, so variables, held buttons, angles and switches
// outlive a test. SetUp therefore puts back each setting that the tests here change and the
// results depend on.
struct InputTest : ClientTest {
    static void SetUpTestSuite()
    {
        ClientTest::SetUpTestSuite();
        StartClientWith(StartInput);
    }

    void SetUp() override
    {
        ClientTest::SetUp();
        UseProgram(kVariant);
        appActive = true;
        key_dest = key_game;
        for (KeyButton* b : {&in_mlook, &in_strafe, &in_speed})
            *b = KeyButton{};
        for (const char* v : {"m_filter", "m_accel", "lookstrafe", "ks_fullpitch", "joyadvanced", "joyadvaxisx",
                              "joywwhack2", "lookspring"})
            Cvar_Set(v, "0");
        Cvar_Set("freelook", "0");
        Cvar_Set("sensitivity", "2");
        Cvar_Set("m_pitch", "0.022");
        Cvar_Set("joystick", "1");
        cl_noclipAngles = false;
        Vec_Clear(cl.viewangles);
        // Every test starts from the pointer path and the test joystick.
        SetArgs({"-joystick"});
        // Undoes the refusal that RefusedDeviceLeavesThePointer switches on.
        PlatMouse_TestRefuse(false);
        PlatJoy_TestInstall(true, kJoysticks);
        {
            PrintCapture quiet;
            // The switches have to be replaced before this: with -dinput still given, the 0 would
            // be turned back into 1, as ForcedDirectInputCannotBeTurnedOff shows.
            Cvar_Set("m_directinput", "0");
            // TearDown shut the input down, so it is started again here even when m_directinput
            // was 0 already.
            Input_RestartMouse();
        }
        Plat_SetCursorPos(kCentreX, kCentreY);
        // Drops motion gathered so far, so that a test measures just what it injects itself.
        Input_ClearStates();
        PlatJoy_TestSetState(1, Centred());
        Input_JoystickButtons();
        memset(key_down, 0, sizeof key_down);
    }

    void TearDown() override
    {
        Input_Shutdown();  // stops a smoothing thread
        ClientTest::TearDown();
    }

    // The command starts zeroed, so its fields hold just what this call added. Turning does not
    // show up there: it is added to cl.viewangles, which the tests clear between steps.
    static MoveCommand Move()
    {
        MoveCommand cmd{};
        Input_Move(&cmd);
        return cmd;
    }

    static MoveCommand MoveBy(int dx, int dy)
    {
        Plat_InjectMouseMotion(dx, dy);
        return Move();
    }

    // Setting m_directinput is what makes the input change over, so the switches must be in place
    // before it. The text printed on the way replaces the contents of printed.
    static void Restart(const std::vector<std::string>& args, const char* directInput, std::string* printed = nullptr)
    {
        SetArgs(args);
        PrintCapture capture;
        Cvar_Set("m_directinput", directInput);
        if (printed)
            *printed = capture.Text();
    }
};

void Vec_ClearAngles() { Vec_Clear(cl.viewangles); }

TEST_F(InputTest, KeyboardMappingStartsAsItsVariableSays)
{
    // Started with in_keymap at its default "1": on, and the first toggle turns it off.
    EXPECT_TRUE(Key_UsesKeymap());
    PrintCapture quiet;
    Cvar_Set("in_keymap", "0");
    EXPECT_FALSE(Key_UsesKeymap());
    Cvar_Set("in_keymap", "1");
    EXPECT_TRUE(Key_UsesKeymap());
}

TEST_F(InputTest, PointerMotionTurnsLooksOrMovesByTheLookAndStrafeRules)
{
    struct Case {
        const char* name;
        bool freelook, strafe, lookstrafe, noclip;
        // Yaw is -0.022 * 20 = -0.44 and pitch 0.022 * 8 = 0.176. Sideways movement is 20 * 0.8 =
        // 16, and pulling the mouse back by 8 moves -8. A held strafe button wins over looking for
        // both axes, while lookstrafe takes effect only while looking.
        float yaw, pitch, side, forward, up;
    };
    // dx 10, dy 4, sensitivity 2: x 20, y 8.
    const Case cases[] = {
        {"plain", false, false, false, false, -0.44f, 0, 0, -8, 0},
        {"freelook", true, false, false, false, -0.44f, 0.176f, 0, 0, 0},
        {"strafe", false, true, false, false, 0, 0, 16, -8, 0},
        {"strafe noclip", false, true, false, true, 0, 0, 16, 0, -8},
        {"lookstrafe", true, false, true, false, 0, 0.176f, 16, 0, 0},
        {"lookstrafe without look", false, false, true, false, -0.44f, 0, 0, -8, 0},
        {"look and strafe", true, true, false, false, 0, 0, 16, -8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_SetValue("freelook", c.freelook);
        Cvar_SetValue("lookstrafe", c.lookstrafe);
        in_strafe.state = c.strafe ? KEYBUTTON_HELD : 0;
        cl_noclipAngles = c.noclip;
        Vec_ClearAngles();
        MoveCommand cmd = MoveBy(10, 4);
        EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-4);
        EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-4);
        EXPECT_NEAR(cmd.sidemove, c.side, 1e-4);
        EXPECT_NEAR(cmd.forwardmove, c.forward, 1e-4);
        EXPECT_NEAR(cmd.upmove, c.up, 1e-4);
    }
    // The mouse-look button counts as freelook.
    Vec_ClearAngles();
    in_strafe.state = 0;
    in_mlook.state = KEYBUTTON_HELD;
    MoveBy(0, 4);
    EXPECT_NEAR(cl.viewangles[0], 0.176f, 1e-4);
}

TEST_F(InputTest, FilterAveragesFramesAndAccelerationScalesBySpeed)
{
    Cvar_Set("m_filter", "1");
    MoveBy(10, 0);
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 2 * 5, 1e-4);  // half of this frame, half of none
    Vec_ClearAngles();
    MoveBy(0, 0);
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 2 * 5, 1e-4);  // half of the last frame
    // Off again, or the acceleration check would see an averaged movement instead of the full 3
    // and 4.
    Cvar_Set("m_filter", "0");
    Cvar_Set("m_accel", "0.5");
    Vec_ClearAngles();
    MoveBy(3, 4);  // speed 5: sensitivity 2 + 2.5
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 4.5f * 3, 1e-4);
}

TEST_F(InputTest, PitchIsClampedByFullPitch)
{
    Cvar_Set("freelook", "1");
    // Unclamped this would be 5000 * 2 * 0.022 = 220 degrees down, and the next move 440 degrees
    // up, so both run well past the limits.
    MoveBy(0, 5000);
    EXPECT_FLOAT_EQ(cl.viewangles[0], 80);
    MoveBy(0, -10000);
    EXPECT_FLOAT_EQ(cl.viewangles[0], -70);
    Cvar_Set("ks_fullpitch", "1");
    MoveBy(0, -10000);
    EXPECT_FLOAT_EQ(cl.viewangles[0], -90);
}

TEST_F(InputTest, PointerIsRecentredAndAccumulatedUntilCleared)
{
    Plat_InjectMouseMotion(7, 0);
    // Takes in the 7 and puts the pointer back in the middle. Without recentring, the next read
    // would find the pointer 10 away and the total would be 17 instead of 10.
    Input_AccumulateMouse();
    int x, y;
    Plat_GetCursorPos(&x, &y);
    EXPECT_EQ(x, kCentreX);
    MoveBy(3, 0);
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 2 * 10, 1e-4);
    Plat_GetCursorPos(&x, &y);
    EXPECT_EQ(x, kCentreX);
    EXPECT_EQ(y, kCentreY);

    Vec_ClearAngles();
    Plat_InjectMouseMotion(7, 0);
    Input_AccumulateMouse();
    Input_ClearStates();
    Move();
    EXPECT_FLOAT_EQ(cl.viewangles[1], 0);
}

TEST_F(InputTest, NothingMovesWhileInactiveOrReleased)
{
    appActive = false;
    MoveBy(10, 10);
    EXPECT_FLOAT_EQ(cl.viewangles[1], 0);
    appActive = true;
    // Drops any offset left by the ignored motion, so that it cannot count later.
    Plat_SetCursorPos(kCentreX, kCentreY);
    int params[3];
    Plat_GetMouseParameters(params);
    EXPECT_EQ(std::vector<int>(params, params + 3), (std::vector<int>{0, 0, 1}));  // ours while held
    Input_StartupMouse();  // again while held: the system's are still the ones kept
    // If the second startup had saved the parameters in force at that moment, this would bring
    // back 0, 0, 1 instead of the system's own.
    Input_DeactivateMouse();
    EXPECT_FALSE(Input_MouseActive());
    Plat_GetMouseParameters(params);
    EXPECT_EQ(std::vector<int>(params, params + 3), (std::vector<int>{6, 10, 1}));  // the system's back
    MoveBy(10, 10);
    EXPECT_FLOAT_EQ(cl.viewangles[1], 0);
    Input_MouseButtons(1);
    EXPECT_FALSE(key_down[K_MOUSE1]);
}

TEST_F(InputTest, WindowButtonsBecomeMouseKeys)
{
    // Bit n stands for K_MOUSE1 + n, so 1 | 4 presses the first and third buttons. A report
    // carries the full set of held buttons, and a bit missing from the next one is a release.
    Input_MouseButtons(1 | 4);
    EXPECT_TRUE(key_down[K_MOUSE1]);
    EXPECT_FALSE(key_down[K_MOUSE1 + 1]);
    EXPECT_TRUE(key_down[K_MOUSE1 + 2]);
    Input_MouseButtons(4);
    EXPECT_FALSE(key_down[K_MOUSE1]);
    EXPECT_TRUE(key_down[K_MOUSE1 + 2]);
    Input_ClearStates();  // forgets the held bits: the next report presses again
    // Input_MouseButtons acts on changes alone. Had the held bits been kept, the same report of 4
    // would be no change and this key would stay up.
    key_down[K_MOUSE1 + 2] = false;
    Input_MouseButtons(4);
    EXPECT_TRUE(key_down[K_MOUSE1 + 2]);
}

TEST_F(InputTest, BufferedDeviceGivesMotionButtonsAndWheel)
{
    std::string printed;
    Restart({"-joystick"}, "1", &printed);
    EXPECT_NE(printed.find("DirectInput initialized\n"), std::string::npos) << printed;
    EXPECT_TRUE(Input_DirectInputAcquired());
    // The wheel key is down and up again within one read, so the bound command is what proves it
    // was pressed.
    Key_SetBinding(K_MWHEELDOWN, "testcmd wheel");

    PlatMouse_TestInject(PLATMOUSE_X, 6);
    PlatMouse_TestInject(PLATMOUSE_Y, -2);
    PlatMouse_TestInject(PLATMOUSE_X, 4);
    PlatMouse_TestInject(PLATMOUSE_BUTTON0 + 1, 0x80);
    PlatMouse_TestInject(PLATMOUSE_WHEEL, -240);
    MoveCommand cmd = Move();
    // The binding puts its command in the buffer; it has to be run before executed can be checked.
    // One wheel report of -240 gives one command.
    Cbuf_Execute();
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 2 * 10, 1e-4);
    // The two X reports add up to 10 before scaling. Y is -2 * 2 = -4, and pushing the mouse away
    // moves forward, hence +4.
    EXPECT_NEAR(cmd.forwardmove, 4, 1e-4);
    EXPECT_TRUE(key_down[K_MOUSE1 + 1]);
    EXPECT_FALSE(key_down[K_MWHEELDOWN]);  // pressed and released
    EXPECT_EQ(executed, std::vector<std::string>{"testcmd wheel"});
    // Window button messages do not count while the device is used.
    Input_MouseButtons(1);
    EXPECT_FALSE(key_down[K_MOUSE1]);

    PlatMouse_TestInject(PLATMOUSE_BUTTON0 + 1, 0);
    Move();
    EXPECT_FALSE(key_down[K_MOUSE1 + 1]);

    // A device taken away is acquired again on the next read.
    PlatMouse_TestLose();
    Vec_ClearAngles();
    // This read finds the device lost and acquires it again; the motion injected afterwards must
    // then arrive as usual.
    Move();
    EXPECT_TRUE(Input_DirectInputAcquired());
    PlatMouse_TestInject(PLATMOUSE_X, 5);
    Move();
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 2 * 5, 1e-4);

    Restart({"-joystick"}, "0", &printed);
    EXPECT_FALSE(Input_DirectInputAcquired());
    Vec_ClearAngles();
    MoveBy(5, 0);
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 2 * 5, 1e-4);
}

TEST_F(InputTest, RefusedDeviceLeavesThePointer)
{
    PlatMouse_TestRefuse(true);
    std::string printed;
    Restart({"-joystick"}, "1", &printed);
    EXPECT_NE(printed.find("DirectInput not initialized\n"), std::string::npos) << printed;
    MoveBy(5, 0);
    EXPECT_NEAR(cl.viewangles[1], -0.022f * 2 * 5, 1e-4);
    PrintCapture status;
    Cmd_ExecuteString("dinput_status", src_command);
    EXPECT_EQ(status.Text(), "DirectInput Acquired = false\n");
}

TEST_F(InputTest, ForcedDirectInputCannotBeTurnedOff)
{
    std::string printed;
    Restart({"-dinput", "-joystick"}, "1", &printed);
    ASSERT_TRUE(Input_DirectInputAcquired());
    Restart({"-dinput", "-joystick"}, "0", &printed);
    EXPECT_FLOAT_EQ(m_directinput.value, 1);
    // Restart has overwritten printed, so this looks at the second change alone: neither a start
    // nor a failure may be reported.
    EXPECT_EQ(printed.find("DirectInput"), std::string::npos) << printed;  // not restarted
    EXPECT_TRUE(Input_DirectInputAcquired());
}

TEST_F(InputTest, SmoothingThreadExtrapolatesBetweenSamples)
{
    // Puts the thread's time stamps under the test's control. The real clock is restored at the
    // end, as the pointer outlives this test.
    in_sampleClock = [] { return fakeClock.load(); };
    fakeClock = 10.0;
    std::string printed;
    Restart({"-m_smooth", "-joystick"}, "1", &printed);
    EXPECT_NE(printed.find("Mouse smoothing initialized\n"), std::string::npos) << printed;
    ASSERT_NE(Cvar_FindVar("m_rate"), nullptr);
    {
        PrintCapture quiet;
        Input_StartupMouse();  // a mode change: one device and one thread again
    }

    // Waits until the thread has handed the frame reader this much horizontal movement.
    float total = 0;
    // The thread delivers in its own time, so this polls for up to 400 rounds of 5 ms. Yaw is
    // divided by -0.022 * 2 to get back to device counts, and total carries on between calls:
    // waiting for 12 includes the first 6.
    auto moveUntil = [&](float wanted) {
        for (int i = 0; i < 400 && std::fabs(total - wanted) > 1e-3; i++) {
            Vec_ClearAngles();
            Move();
            total += cl.viewangles[1] / (-0.022f * 2);
            if (std::fabs(total - wanted) > 1e-3)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return total;
    };
    const double interval = 1.0 / 60;
    PlatMouse_TestInject(PLATMOUSE_X, 6);
    EXPECT_NEAR(moveUntil(6), 6, 1e-3);
    // The clock moves before the next injection, so that the second sample is stamped one interval
    // after the first.
    fakeClock = 10.0 + interval;
    // Queued ahead of the motion, so once the total reaches 12 the button has been handled too.
    PlatMouse_TestInject(PLATMOUSE_BUTTON0, 0x80);
    PlatMouse_TestInject(PLATMOUSE_X, 6);
    EXPECT_NEAR(moveUntil(12), 12, 1e-3);
    EXPECT_TRUE(key_down[K_MOUSE1]);

    // 0.6 of an interval on: that much of the last movement comes early (truncated), and is
    // taken back once the samples stop.
    Vec_ClearAngles();
    // The last sample lies at 10 + interval, so 0.6 of an interval has passed since: 0.6 * 6 =
    // 3.6, cut to 3. Two intervals after that sample the guess is withdrawn, giving -3 and leaving
    // the sum at 12.
    fakeClock = 10.0 + 1.6 * interval;
    Move();
    EXPECT_NEAR(cl.viewangles[1] / (-0.022f * 2), 3, 1e-3);
    Vec_ClearAngles();
    fakeClock = 10.0 + 3 * interval;
    Move();
    EXPECT_NEAR(cl.viewangles[1] / (-0.022f * 2), -3, 1e-3);

    in_sampleClock = Sys_Seconds;
}

TEST_F(InputTest, JoystickVariablesNeedTheSwitch)
{
    // Recorded in StartInput before the switch was given; by now the variables exist because input
    // was restarted with it.
    EXPECT_FALSE(joyVarsWithoutSwitch);
    EXPECT_NE(Cvar_FindVar("joyadvanced"), nullptr);
}

TEST_F(InputTest, JoystickAxesTurnAndMove)
{
    host_clock.frametime = 0.1;
    PlatJoyPosition p = Centred();
    p.axes[0] = 65535;  // turn, full right
    p.axes[1] = 0;      // forward, full up
    PlatJoy_TestSetState(1, p);
    MoveCommand cmd = Move();
    // Full right is (65535 - 32768) / 32768, just short of 1, while full up is (0 - 32768) /
    // 32768, exactly -1. With a sensitivity of -1 that becomes forward at full speed.
    float v = 32767.0f / 32768;
    EXPECT_NEAR(cl.viewangles[1], v * -1 * 0.1f * cl_yawspeed.value, 1e-3);
    EXPECT_NEAR(cmd.forwardmove, -1 * -1 * cl_forwardspeed.value, 1e-3);

    // Inside the dead zone nothing moves.
    Vec_ClearAngles();
    // A deflection of 3000 / 32768, about 0.09, is small enough to be ignored.
    p.axes[0] = 32768 + 3000;
    p.axes[1] = 32768;
    PlatJoy_TestSetState(1, p);
    cmd = Move();
    EXPECT_FLOAT_EQ(cl.viewangles[1], 0);
    EXPECT_FLOAT_EQ(cmd.forwardmove, 0);

    // 0x14: a relative turn axis, 180 degrees a second at full deflection.
    Cvar_Set("joyadvanced", "1");
    Cvar_Set("joyadvaxisx", "20");
    // The axis settings take effect through this command; setting the variables is not enough.
    Cmd_ExecuteString("joyadvancedupdate", src_command);
    p.axes[0] = 65535;
    PlatJoy_TestSetState(1, p);
    Vec_ClearAngles();
    Move();
    // The relative axis is not scaled by the frame time: one Move turns the full 180, where the
    // first check was scaled by 0.1.
    EXPECT_NEAR(cl.viewangles[1], v * -1 * 180, 1e-2);

    // Switched off by the variable.
    Cvar_Set("joystick", "0");
    Vec_ClearAngles();
    Move();
    EXPECT_FLOAT_EQ(cl.viewangles[1], 0);
}

TEST_F(InputTest, JoystickButtonsAndHatBecomeKeys)
{
    PlatJoyPosition p = Centred();
    // Buttons 0 and 5, which land in different key ranges: K_JOY1 and K_AUX1 + 5. The hat angle is
    // in hundredths of a degree, so 9000 is a quarter turn and the second hat key.
    p.buttons = 1u | (1u << 5);
    p.pov = 9000;
    PlatJoy_TestSetState(1, p);
    Move();  // the position is read with the movement
    Input_JoystickButtons();
    EXPECT_TRUE(key_down[K_JOY1]);
    EXPECT_TRUE(key_down[K_AUX1 + 5]);
    EXPECT_TRUE(key_down[K_AUX29 + 1]);

    // Diagonal: the held hat key goes up and none goes down.
    p.buttons = 1u << 5;
    p.pov = 4500;
    PlatJoy_TestSetState(1, p);
    Move();
    Input_JoystickButtons();
    EXPECT_FALSE(key_down[K_JOY1]);
    EXPECT_TRUE(key_down[K_AUX1 + 5]);
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(key_down[K_AUX29 + i]) << i;
}

TEST_F(InputTest, MissingJoystickLeavesTheEngineWorking)
{
    struct Case {
        bool driver;
        bool plugged;
        bool capsFail;
        const char* message;
    };
    const Case cases[] = {
        {false, false, false, "\njoystick not found -- driver not present\n\n"},
        {true, false, false, ""},  // developer message only
        {true, true, true, "joystick not found -- invalid joystick capabilities"},
    };
    // Whatever goes wrong while looking for the joystick, the restart must leave the mouse
    // working, and asking for joystick buttons afterwards must do no harm.
    for (const Case& c : cases) {
        const PlatJoyTestDevice dev[] = {{c.plugged, {4, false}, c.capsFail, Centred()}};
        PlatJoy_TestInstall(c.driver, dev);
        std::string printed;
        {
            PrintCapture capture;
            Input_RestartMouse();
            printed = capture.Text();
        }
        if (*c.message) {
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        }
        EXPECT_EQ(printed.find("joystick detected"), std::string::npos) << printed;
        Vec_ClearAngles();
        MoveBy(5, 0);
        Input_JoystickButtons();
        EXPECT_NEAR(cl.viewangles[1], -0.022f * 2 * 5, 1e-4);
    }
}

}  // namespace
