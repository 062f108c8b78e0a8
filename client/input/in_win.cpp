// Mouse and joystick input. The pointer path reads the cursor's offset from the window
// centre each frame; the buffered path reads the mouse device's records, or with
// -m_smooth lets a high-priority thread collect them as they come so that the frame can
// extrapolate between samples. The joystick path reads six mappable axes, the buttons
// and the hat.
#include "client/input/in_win.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "client/cl_input.h"
#include "client/client.h"
#include "client/ui/keys.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/hoststate.h"
#include "core/sys.h"
#include "core/variant.h"
#include "platform/input.h"
#include "platform/window/window.h"
#include "server/sv/server.h"
#include "client/video_layer.h"

// Turns mouse and joystick state into key events, view angles and movement commands. Input_Init
// registers the variables once and starts the devices; Input_Move then runs each frame, mouse
// first and joystick second. dinputInUse selects the mouse path, and mouseActive gates both paths.
// With smoothing, a thread fills two rings and a few atomics, which the frame drains in
// ReadSmoothedMouse. Input_JoystickButtons reports from the position that the last successful
// Input_JoyMove read stored. Changing m_directinput tears the mouse down and starts it again
// through Input_RestartMouse.
ConsoleVariable m_filter{"m_filter", "0"};
ConsoleVariable m_forcewheel{"m_forcewheel", "0"};
ConsoleVariable m_accel{"m_accel", "0"};
ConsoleVariable m_directinput{"m_directinput", "0", 1};
ConsoleVariable cl_keypad{"cl_keypad", "0", 1};
ConsoleVariable in_keymap{"in_keymap", "1", 1};
ConsoleVariable in_joystick{"joystick", "0", 1};
ConsoleVariable m_rate{"m_rate", "60", 1};
ConsoleVariable m_showrate{"m_showrate", "0"};

// Both the thread's sample times and the frame's extrapolation use this clock, so a replacement
// must be callable from either thread.
double (*in_sampleClock)() = Sys_Seconds;

namespace {

constexpr int kPitch = 0, kYaw = 1;
constexpr int kMouseButtons = 8;

// ---- mouse state ----
bool firstInitDone;
bool mouseInitialized;
std::atomic<bool> mouseActive;
// The last request to grab or release the mouse. It is kept even when no mouse is started, so that
// Input_StartupMouse can activate the new device after a restart.
bool grabWanted;
bool dinputInUse;
// The thread clears this when the device is lost; the frame side is what acquires it again.
std::atomic<bool> dinputAcquired;
bool cursorShown = true;
int accumX, accumY;
float oldRawX, oldRawY;
int oldButtons;
// Two acceleration values followed by the speed, in the order the command line switches in
// Input_StartupMouse treat them.
int appliedParams[3] = {0, 0, 1};
int savedParams[3];
// True while our mouse parameters are in force, which is when savedParams holds the user's own and
// must not be overwritten.
bool restoreParams;
bool ignoreDirectInputChange;
bool startedBefore;         // a mouse start-up ran already
int diButtons;              // the buffered path's button bits

// ---- smoothing ----
constexpr unsigned kRingSize = 64;
struct Sample {
    int move;
    double time;
};
// A queue with one writer, the thread, and one reader, the frame. Both counters run upwards
// without being reduced to the ring size; because 64 divides the range of unsigned, indexing and
// subtraction stay right when they wrap. read and lastExtrapolation belong to the frame side alone
// while the thread runs.
struct Ring {
    Sample samples[kRingSize];
    std::atomic<unsigned> written{0};
    unsigned read = 0;
    int lastExtrapolation = 0;
};
Ring ringX, ringY;
std::atomic<int> wheelUp, wheelDown;
std::atomic<int> smoothButtons;
// Input_Move's copy of the application's active state, so the thread need not call the video
// layer.
std::atomic<bool> appActive{true};
std::atomic<bool> stopThread;
PlatInputEvent* deviceEvent;
// Never destroyed by itself: an exit that skips the shutdown must not end in a
// terminate from a still-joinable thread.
std::thread* smoothThread;
bool smoothing;
bool rateVarsRegistered;

// ---- joystick ----
enum AxisMap { AxisNada = 0, AxisForward, AxisLook, AxisSide, AxisTurn, AxisFly };
// Added to an axis variable's action number to make that axis relative.
constexpr int kAxisRelative = 16;

ConsoleVariable joyname{"joyname", "joystick"};
ConsoleVariable joyadvanced{"joyadvanced", "0"};
ConsoleVariable joyadvaxisx{"joyadvaxisx", "0"};
ConsoleVariable joyadvaxisy{"joyadvaxisy", "0"};
ConsoleVariable joyadvaxisz{"joyadvaxisz", "0"};
ConsoleVariable joyadvaxisr{"joyadvaxisr", "0"};
ConsoleVariable joyadvaxisu{"joyadvaxisu", "0"};
ConsoleVariable joyadvaxisv{"joyadvaxisv", "0"};
ConsoleVariable joyforwardthreshold{"joyforwardthreshold", "0.15"};
ConsoleVariable joysidethreshold{"joysidethreshold", "0.15"};
ConsoleVariable joyflythreshold{"joyflythreshold", "0.15"};
ConsoleVariable joypitchthreshold{"joypitchthreshold", "0.15"};
ConsoleVariable joyyawthreshold{"joyyawthreshold", "0.15"};
ConsoleVariable joyforwardsensitivity{"joyforwardsensitivity", "-1.0"};
ConsoleVariable joysidesensitivity{"joysidesensitivity", "-1.0"};
ConsoleVariable joyflysensitivity{"joyflysensitivity", "-1.0"};
ConsoleVariable joypitchsensitivity{"joypitchsensitivity", "1.0"};
ConsoleVariable joyyawsensitivity{"joyyawsensitivity", "-1.0"};
ConsoleVariable joywwhack1{"joywwhack1", "0.0"};
ConsoleVariable joywwhack2{"joywwhack2", "0.0"};

// The position in this table is the axis number, shared with kAxisFlags, axisMap and
// joyPosition.axes.
ConsoleVariable* const kAxisVars[PLATJOY_AXES] = {&joyadvaxisx, &joyadvaxisy, &joyadvaxisz,
                                                  &joyadvaxisr, &joyadvaxisu, &joyadvaxisv};
constexpr uint32_t kAxisFlags[PLATJOY_AXES] = {PLATJOY_RETURNX, PLATJOY_RETURNY, PLATJOY_RETURNZ,
                                               PLATJOY_RETURNR, PLATJOY_RETURNU, PLATJOY_RETURNV};

bool joyVarsRegistered;
bool joyAvailable;
bool joyAdvancedPending;
int joyId;
int joyButtonCount;
bool joyHasPov;
int axisMap[PLATJOY_AXES];
bool axisRelative[PLATJOY_AXES];
uint32_t joyFlags;
uint32_t joyOldButtons;
int joyOldPov;
PlatJoyPosition joyPosition;

// A missing hook counts as active, so input is not blocked where the video layer cannot tell.
bool AppActive() { return !ks_variant || !ks_video.VID_AppActive || ks_video.VID_AppActive(); }

void WindowCentre(int* x, int* y)
{
    int left = 0, top = 0, width = 0, height = 0;
    if (ks_video.VID_WindowRect)
        ks_video.VID_WindowRect(&left, &top, &width, &height);
    *x = left + width / 2;
    *y = top + height / 2;
}

bool MouseLook() { return freelook.value != 0 || (in_mlook.state & KEYBUTTON_HELD); }
bool Strafing() { return in_strafe.state & KEYBUTTON_HELD; }

void ClampPitch()
{
    // The limits are wider with ks_fullpitch, and lopsided without it: -70 to 80.
    if (ks_fullpitch.value)
        cl.viewangles[kPitch] = std::clamp(cl.viewangles[kPitch], -90.0f, 90.0f);
    else
        cl.viewangles[kPitch] = std::clamp(cl.viewangles[kPitch], -70.0f, 80.0f);
}

void TapKey(int key)
{
    Key_Event(key, 0, true);
    Key_Event(key, 0, false);
}

// Key events for the mouse buttons whose bits changed.
void SendButtonChanges(int state)
{
    // Going from bits 1 to bits 2 sends a release for the first button and a press for the second.
    // An unchanged state sends nothing, so callers may pass the full state every time.
    for (int i = 0; i < kMouseButtons; i++) {
        int bit = 1 << i;
        if ((state & bit) != (oldButtons & bit))
            Key_Event(K_MOUSE1 + i, 0, (state & bit) != 0);
    }
    oldButtons = state;
}

void Force_CenterView_f() { cl.viewangles[kPitch] = 0; }

void DInputStatus_f()
{
    // With the cursor hidden this reports whether the device is really held; with it shown,
    // whether the buffered path is selected at all.
    bool state = cursorShown ? dinputInUse : dinputAcquired.load();
    Con_Printf("DirectInput Acquired = %s\n", state ? "true" : "false");
}

void DirectInputChanged()
{
    // Cvar_SetValue below can call this function again before it returns. The flag makes that
    // inner call return at once, so it cannot start a restart of its own.
    if (ignoreDirectInputChange) {
        ignoreDirectInputChange = false;
        return;
    }
    // Forced on from the command line: it stays on.
    if ((COM_CheckParm("-dinput") || COM_CheckParm("-m_smooth")) && m_directinput.value == 0) {
        ignoreDirectInputChange = true;
        Cvar_SetValue("m_directinput", 1);
        ignoreDirectInputChange = false;
        return;
    }
    // A new value that means the same as the running state, such as 1 changed to 2, does not
    // restart the mouse.
    if ((m_directinput.value != 0) != dinputInUse)
        Input_RestartMouse();
}

// ---- smoothing thread ----

// Reads every buffered record; returns the result that ended the reading.
template <class Handler>
PlatInputResult ForEachRecord(Handler&& handle)
{
    PlatMouseRecord r;
    PlatInputResult res;
    // The result is handed back because the reading ends both when the records run out and when
    // the device is lost, and just the latter needs action.
    while ((res = PlatMouse_Read(&r)) == PlatInputResult::Ok)
        handle(r);
    return res;
}

bool DeviceGone(PlatInputResult res)
{
    return res == PlatInputResult::InputLost || res == PlatInputResult::NotAcquired;
}

// The button bits after a record; only button records change them.
int ButtonBitsAfter(int bits, const PlatMouseRecord& r)
{
    if (r.offset < PLATMOUSE_BUTTON0 || r.offset >= PLATMOUSE_BUTTON0 + PLATMOUSE_BUTTONS)
        return bits;
    int bit = 1 << (r.offset - PLATMOUSE_BUTTON0);
    // The high bit of the low byte says pressed; clear means released.
    return (r.data & 0x80) ? bits | bit : bits & ~bit;
}

void ReadSmoothRecords()
{
    // One time is taken for the whole batch, so two samples of one batch are 0 apart. ReadRing
    // rejects such an interval and does not extrapolate from it.
    double now = in_sampleClock();
    PlatInputResult res = ForEachRecord([now](const PlatMouseRecord& r) {
        Ring* ring = r.offset == PLATMOUSE_X ? &ringX : r.offset == PLATMOUSE_Y ? &ringY : nullptr;
        if (ring) {
            unsigned w = ring->written.load(std::memory_order_relaxed);
            ring->samples[w % kRingSize] = {r.data, now};
            // The count is published after the sample is stored. The release store pairs with the
            // acquire load in ReadRing, so the frame cannot see a count whose sample is not yet
            // written.
            ring->written.store(w + 1, std::memory_order_release);
        } else if (r.offset == PLATMOUSE_WHEEL) {
            (r.data < 0 ? wheelDown : wheelUp)++;
        } else {
            smoothButtons = ButtonBitsAfter(smoothButtons, r);  // this thread is the only writer
        }
    });
    if (DeviceGone(res))
        dinputAcquired = false;
}

void SmoothThreadMain()
{
    PlatInput_RaiseThreadPriority();
    while (!stopThread) {
        // The time limit lets the thread look at its flags every 100 ms even when the mouse is
        // still.
        PlatInputEvent_Wait(deviceEvent, 100);
        if (stopThread)
            break;
        if (!appActive || !mouseActive || !dinputAcquired) {
            // Without this pause an event that stays signalled would make the loop spin while
            // input is off.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        ReadSmoothRecords();
    }
}

void StopMouseThread()
{
    if (!smoothThread)
        return;
    // The flag goes up before the signal, so a thread woken from its wait finds it set and leaves.
    // Only after the join may the flag be lowered for the next start.
    stopThread = true;
    PlatInputEvent_Signal(deviceEvent);
    smoothThread->join();
    delete smoothThread;
    smoothThread = nullptr;
    stopThread = false;
    smoothing = false;
}

void ResetRing(Ring& ring)
{
    ring.written = 0;
    ring.read = 0;
    ring.lastExtrapolation = 0;
}

bool Input_StartupMouseThread()
{
    if (!COM_CheckParm("-m_smooth"))
        return false;
    if (!deviceEvent)
        deviceEvent = PlatInputEvent_Create();
    PlatMouse_SetNotification(deviceEvent);
    // The rings are reset before the thread exists, as their reader fields are plain integers and
    // the reset is not made to run beside a writer.
    ResetRing(ringX);
    ResetRing(ringY);
    wheelUp = wheelDown = 0;
    smoothButtons = 0;
    smoothThread = new std::thread(SmoothThreadMain);
    smoothing = true;
    if (!rateVarsRegistered) {
        Cvar_RegisterVariable(&m_rate, nullptr);
        Cvar_RegisterVariable(&m_showrate, nullptr);
        rateVarsRegistered = true;
    }
    return true;
}

// The new movement of one axis, with this frame's extrapolation in place of the last one's.
int ReadRing(Ring& ring, double now, double rate, bool reportRate)
{
    // Extrapolation lends movement and takes it back. Say the last sample moved 10, came 16 ms
    // after the one before and is 8 ms old: 5 is added now. If the next frame finds a new sample
    // of 12 and guesses 6, it returns 12 + 6 - 5 = 13, so the guesses do not add up to drift. If
    // the writer got ahead by more than 64 samples, the older ones are lost.
    unsigned written = ring.written.load(std::memory_order_acquire);
    // Overtaken by the writer: only the newest samples are still in the ring.
    if (written - ring.read > kRingSize)
        ring.read = written - kRingSize;
    int sum = 0;
    bool fresh = ring.read != written;
    for (; ring.read != written; ring.read++)
        sum += ring.samples[ring.read % kRingSize].move;
    int extrapolation = 0;
    if (written >= 2) {
        const Sample& last = ring.samples[(written - 1) % kRingSize];
        const Sample& prev = ring.samples[(written - 2) % kRingSize];
        double interval = last.time - prev.time;
        double elapsed = now - last.time;
        if (reportRate && fresh && m_showrate.value && interval > 0.001)
            Con_Printf("mouse rate: %3d\n", int(1.0 / interval));
        // A guess is made only for a mouse that reports near the expected rate; at 60 that means
        // samples about 11.7 to 20 ms apart. Once the last sample is older than 20 ms the mouse
        // counts as stopped, the guess becomes 0 and the previous one is taken back.
        if (interval >= 0.7 / rate && interval <= 1.2 / rate && elapsed < 1.2 / rate)
            extrapolation = int(elapsed * last.move / interval);
    }
    int move = sum + extrapolation - ring.lastExtrapolation;
    ring.lastExtrapolation = extrapolation;
    return move;
}

void ReadSmoothedMouse(int* x, int* y)
{
    // This is where a loss seen by the thread is repaired, since the thread idles until the device
    // is held again.
    if (!dinputAcquired)
        dinputAcquired = PlatMouse_Acquire() == PlatInputResult::Ok;
    double now = in_sampleClock();
    // The floor of 10 keeps the divisions by rate in ReadRing away from zero and negative values.
    double rate = std::max(m_rate.value, 10.0f);
    // The horizontal samples tell the rate.
    *x = ReadRing(ringX, now, rate, true);
    *y = ReadRing(ringY, now, rate, false);
    // exchange takes the count and clears it in one step, so a notch arriving at that moment is
    // kept for the next frame.
    for (int n = wheelUp.exchange(0); n > 0; n--)
        TapKey(K_MWHEELUP);
    for (int n = wheelDown.exchange(0); n > 0; n--)
        TapKey(K_MWHEELDOWN);
    diButtons = smoothButtons;
}

void ReadBufferedMouse(int* x, int* y)
{
    // Movement is added to *x and *y, so the caller must start them at 0. diButtons is kept
    // between calls, because the records carry just changes.
    PlatInputResult res = ForEachRecord([x, y](const PlatMouseRecord& r) {
        if (r.offset == PLATMOUSE_X)
            *x += r.data;
        else if (r.offset == PLATMOUSE_Y)
            *y += r.data;
        else if (r.offset == PLATMOUSE_WHEEL)
            TapKey(r.data < 0 ? K_MWHEELDOWN : K_MWHEELUP);
        else
            diButtons = ButtonBitsAfter(diButtons, r);
    });
    if (DeviceGone(res))
        dinputAcquired = PlatMouse_Acquire() == PlatInputResult::Ok;
}

void ReleaseDirectInput()
{
    // The thread reads the device, so it must have ended before the device is released.
    StopMouseThread();
    if (dinputInUse)
        PlatMouse_Release();
    dinputInUse = false;
    dinputAcquired = false;
}

bool Input_StartupDirectInput()
{
    if (!PlatMouse_Open())
        return false;
    // A failure after the open must release what was opened, because dinputInUse stays false and
    // ReleaseDirectInput would then skip it.
    if (!PlatMouse_Create() || !PlatMouse_SetBufferSize(16)) {
        PlatMouse_Release();
        return false;
    }
    // The result is not needed: without -m_smooth no thread starts and the frame reads the buffer
    // itself.
    Input_StartupMouseThread();
    return true;
}

// ---- joystick ----

void RegisterJoystickVars()
{
    for (ConsoleVariable* v :
         {&joyname, &joyadvanced, &joyadvaxisx, &joyadvaxisy, &joyadvaxisz, &joyadvaxisr, &joyadvaxisu,
          &joyadvaxisv, &joyforwardthreshold, &joysidethreshold, &joyflythreshold, &joypitchthreshold,
          &joyyawthreshold, &joyforwardsensitivity, &joysidesensitivity, &joyflysensitivity,
          &joypitchsensitivity, &joyyawsensitivity, &joywwhack1, &joywwhack2})
        Cvar_RegisterVariable(v, nullptr);
    Cmd_AddCommand("joyadvancedupdate", Joy_AdvancedUpdate_f);
}

void Input_StartupJoystick()
{
    joyAvailable = false;
    if (!COM_CheckParm("-joystick"))
        return;
    if (!joyVarsRegistered) {
        RegisterJoystickVars();
        joyVarsRegistered = true;
    }
    int count = PlatJoy_DeviceCount();
    if (count <= 0) {
        Con_Printf("\njoystick not found -- driver not present\n\n");
        return;
    }
    int err = 0;
    int id = 0;
    // The first device that answers is used. err keeps the result of the last probe, so it is
    // non-zero after the loop only if none answered.
    for (; id < count; id++) {
        PlatJoyPosition probe{};
        probe.flags = PLATJOY_RETURNCENTERED;
        err = PlatJoy_GetPosition(id, &probe);
        if (err == 0)
            break;
    }
    if (err != 0) {
        Con_DevPrintf("joystick not found -- no valid joysticks (%x)\n", err);
        return;
    }
    PlatJoyCaps caps{};
    if (int capsErr = PlatJoy_GetCaps(id, &caps)) {
        Con_Printf("joystick not found -- invalid joystick capabilities (%x)\n", capsErr);
        return;
    }
    joyId = id;
    // The button state is a 32-bit word, so a larger count would shift past its end.
    joyButtonCount = std::clamp(caps.buttons, 0, 32);
    joyHasPov = caps.hasPov;
    joyOldButtons = 0;
    joyOldPov = 0;
    joyPosition = PlatJoyPosition{};
    joyAvailable = true;
    // The axis map is built at the first Input_JoyMove, so values set between start-up and that
    // frame still count.
    joyAdvancedPending = true;
    Con_Printf("\njoystick detected\n\n");
}

bool ReadJoystick()
{
    PlatJoyPosition pos{};
    pos.flags = joyFlags;
    if (PlatJoy_GetPosition(joyId, &pos) != 0)
        return false;
    if (joywwhack1.value)
        pos.axes[4] += 100;
    // A failed read leaves the last good position in place, so it does not look like a release of
    // all buttons.
    joyPosition = pos;
    return true;
}

int PovBits(uint32_t pov)
{
    // The hat reports hundredths of a degree, and four exact directions are recognised: 9000 gives
    // bit 2. A diagonal such as 4500 gives 0, as does the centred hat.
    switch (pov) {
    case 0: return 1;
    case 9000: return 2;
    case 18000: return 4;
    case 27000: return 8;
    default: return 0;
    }
}

}  // namespace

// ---- start-up and shutdown ----

void Input_Init()
{
    if (!firstInitDone) {
        // The text is set before the variable is registered below, so that it is the starting
        // value when Input_StartupMouse tests m_directinput.
        if (COM_CheckParm("-dinput") || COM_CheckParm("-m_smooth"))
            m_directinput.string = "1";
        Cvar_RegisterVariable(&m_filter, nullptr);
        Cvar_RegisterVariable(&m_forcewheel, nullptr);
        Cvar_RegisterVariable(&m_accel, nullptr);
        Cvar_RegisterVariable(&m_directinput, DirectInputChanged);
        Cvar_RegisterVariable(&cl_keypad, nullptr);
        Cvar_RegisterVariable(&in_keymap, Key_SetKeymap);
        Key_ReadKeymap();
        Cvar_RegisterVariable(&in_joystick, nullptr);
        Cmd_AddCommand("force_centerview", Force_CenterView_f);
        Cmd_AddCommand("dinput_status", DInputStatus_f);
        sys_hooks.deactivateMouse = Input_DeactivateMouse;
    }
    accumX = accumY = 0;
    oldRawX = oldRawY = 0;
    oldButtons = diButtons = 0;
    Input_StartupMouse();
    Input_StartupJoystick();
    firstInitDone = true;
}

void Input_StartupMouse()
{
    // With -nomouse mouseInitialized stays false, so Input_ActivateMouse just notes the request
    // and mouseActive is not set.
    if (COM_CheckParm("-nomouse"))
        return;
    mouseInitialized = true;
    // A mode change starts the mouse again: the old device and thread go first.
    ReleaseDirectInput();
    if (m_directinput.value) {
        dinputInUse = Input_StartupDirectInput();
        if (dinputInUse) {
            Con_SafePrintf("DirectInput initialized\n");
            if (smoothing)
                Con_SafePrintf("Mouse smoothing initialized\n");
        } else {
            Con_SafePrintf("DirectInput not initialized\n");
        }
    }
    if (!dinputInUse) {
        // While ours are applied the system's would read back as ours.
        if (!restoreParams)
            Plat_GetMouseParameters(savedParams);
        appliedParams[0] = appliedParams[1] = 0;
        appliedParams[2] = 1;
        // The switches let the user's own values through: -noforcemspd keeps the speed,
        // -noforcemaccel the two acceleration values, -noforcemparms all three.
        if (COM_CheckParm("-noforcemspd"))
            appliedParams[2] = savedParams[2];
        if (COM_CheckParm("-noforcemaccel")) {
            appliedParams[0] = savedParams[0];
            appliedParams[1] = savedParams[1];
        }
        if (COM_CheckParm("-noforcemparms"))
            std::copy(savedParams, savedParams + 3, appliedParams);
    }
    // If the mouse was grabbed when a mode change restarted it, the new device is taken at once.
    if (grabWanted)
        Input_ActivateMouse();
    // The first start leaves m_forcewheel as the user set it; later ones derive it from the mouse
    // path and the screen mode.
    if (startedBefore) {
        bool fullscreen = ks_video.VID_IsFullscreen && ks_video.VID_IsFullscreen();
        Cvar_SetValue("m_forcewheel", dinputInUse && fullscreen ? 1 : 0);
    }
    startedBefore = true;
}

void Input_ActivateMouse()
{
    grabWanted = true;
    if (!mouseInitialized)
        return;
    if (dinputInUse) {
        if (!dinputAcquired)
            dinputAcquired = PlatMouse_Acquire() == PlatInputResult::Ok;
    } else {
        Plat_SetMouseParameters(appliedParams);
        restoreParams = true;
        int cx, cy;
        WindowCentre(&cx, &cy);
        // The pointer path measures offsets from the centre, so the cursor starts there; otherwise
        // the first frame would see a jump.
        Plat_SetCursorPos(cx, cy);
        Plat_SetMouseCapture(Plat_MainWindow(), true);
    }
    // This is set even if the acquire failed, because the per-frame readers try again.
    mouseActive = true;
}

void Input_DeactivateMouse()
{
    grabWanted = false;
    if (!mouseInitialized)
        return;
    // The release must follow the same path as the grab, so dinputInUse may not change between the
    // two.
    if (dinputInUse) {
        if (dinputAcquired) {
            PlatMouse_Unacquire();
            dinputAcquired = false;
        }
    } else {
        if (restoreParams)
            Plat_SetMouseParameters(savedParams);
        restoreParams = false;
        Plat_SetMouseCapture(Plat_MainWindow(), false);
    }
    mouseActive = false;
}

void Input_ClipCursorToWindow()
{
    if (mouseInitialized && mouseActive && !dinputInUse)
        Plat_SetMouseCapture(Plat_MainWindow(), true);
}

void Input_ShowCursor()
{
    // Only real changes reach the platform, so repeated calls cannot unbalance a platform that
    // counts shows and hides.
    if (!cursorShown) {
        Plat_ShowCursor(true);
        cursorShown = true;
    }
}

void Input_HideCursor()
{
    if (cursorShown) {
        Plat_ShowCursor(false);
        cursorShown = false;
    }
}

void Input_Shutdown()
{
    // Deactivating comes first, while dinputInUse still tells which path has to be undone. The
    // event goes after ReleaseDirectInput has joined the thread that waits on it.
    Input_DeactivateMouse();
    Input_ShowCursor();
    ReleaseDirectInput();
    if (deviceEvent) {
        PlatInputEvent_Destroy(deviceEvent);
        deviceEvent = nullptr;
    }
    PlatJoy_Shutdown();
    joyAvailable = false;
}

void Input_RestartMouse()
{
    Input_DeactivateMouse();
    Input_ShowCursor();
    Input_Shutdown();
    // Input_StartupMouse sets this again unless the mouse is turned off. As firstInitDone stays
    // true, Input_Init skips registration and only restarts the devices, the joystick among them.
    mouseInitialized = false;
    accumX = accumY = 0;
    Input_Init();
    Input_ActivateMouse();
    Input_HideCursor();
}

bool Input_MouseActive() { return mouseActive; }
bool Input_DirectInputAcquired() { return dinputAcquired; }

// ---- per frame ----

void Input_MouseButtons(int state)
{
    // On the buffered path the buttons come from the device's own records, and taking them here as
    // well would mix two sources in oldButtons.
    if (!mouseActive || dinputInUse)
        return;
    SendButtonChanges(state);
}

void Input_AccumulateMouse()
{
    if (!mouseActive || dinputInUse)
        return;
    int cx, cy, x, y;
    WindowCentre(&cx, &cy);
    Plat_GetCursorPos(&x, &y);
    // The offset is banked and the cursor put back, so quick movement between frames is not cut
    // off at the edge of the screen. Input_MouseMove adds the bank to its own reading and empties
    // it.
    accumX += x - cx;
    accumY += y - cy;
    Plat_SetCursorPos(cx, cy);
}

void Input_ClearStates()
{
    if (!mouseActive)
        return;
    // The button memory is cleared without sending release events; a button still held will be
    // reported as pressed again.
    oldButtons = 0;
    accumX = accumY = 0;
}

void Input_MouseMove(MoveCommand* cmd)
{
    if (!mouseActive)
        return;
    int rawX = 0, rawY = 0;
    int cx, cy;
    WindowCentre(&cx, &cy);
    if (dinputInUse) {
        if (smoothing)
            ReadSmoothedMouse(&rawX, &rawY);
        else
            ReadBufferedMouse(&rawX, &rawY);
        SendButtonChanges(diButtons);
    } else {
        int x, y;
        Plat_GetCursorPos(&x, &y);
        rawX = x - cx + accumX;
        rawY = y - cy + accumY;
        accumX = accumY = 0;
    }

    float mx = float(rawX), my = float(rawY);
    if (m_filter.value) {
        // The share of the previous frame is at most a half. With m_filter 1, a raw 10 after a raw
        // 20 gives 15; with 0.5 it gives 12.5. The unfiltered values are remembered, so a movement
        // affects just one later frame.
        float f = std::clamp(m_filter.value, 0.0f, 1.0f) * 0.5f;
        mx = rawX * (1 - f) + oldRawX * f;
        my = rawY * (1 - f) + oldRawY * f;
    }
    oldRawX = float(rawX);
    oldRawY = float(rawY);

    float sens = sensitivity.value;
    // Acceleration grows with the distance moved in the frame: raw (3, 4) is 5 long, so m_accel
    // 0.1 raises a sensitivity of 3 to 3.5.
    if (m_accel.value)
        sens += std::sqrt(float(rawX) * rawX + float(rawY) * rawY) * m_accel.value;
    mx *= sens;
    my *= sens;

    bool look = MouseLook();
    // Sideways movement either strafes or turns, never both in a frame. Strafing is chosen by its
    // key, or by lookstrafe while looking.
    if (Strafing() || (lookstrafe.value && look))
        cmd->sidemove += m_side.value * mx;
    else
        cl.viewangles[kYaw] -= m_yaw.value * mx;
    if (look)
        View_StopPitchDrift();
    // Strafing takes priority over looking for the vertical movement, which then moves the player
    // up or down if the noclip angles are set, and otherwise forward or back.
    if (look && !Strafing()) {
        cl.viewangles[kPitch] += m_pitch.value * my;
        ClampPitch();
    } else if (Strafing() && cl_noclipAngles) {
        cmd->upmove -= m_forward.value * my;
    } else {
        cmd->forwardmove -= m_forward.value * my;
    }

    if ((rawX || rawY) && !dinputInUse)
        Plat_SetCursorPos(cx, cy);
}

void Input_Move(MoveCommand* cmd)
{
    bool active = AppActive();
    // Stored before the early return, so the smoothing thread also learns that the application
    // went inactive.
    appActive = active;
    if (!active)
        return;
    Input_MouseMove(cmd);
    Input_JoyMove(cmd);
}

// ---- joystick ----

void Joy_AdvancedUpdate_f()
{
    for (int i = 0; i < PLATJOY_AXES; i++) {
        axisMap[i] = AxisNada;
        axisRelative[i] = false;
    }
    if (joyadvanced.value) {
        if (strcmp(joyname.string, "joystick") != 0)
            Con_Printf("\n%s configured\n\n", joyname.string);
        for (int i = 0; i < PLATJOY_AXES; i++) {
            // The low four bits choose the action and the bit worth 16 makes the axis relative: 20
            // is 16 + 4, a relative turn axis.
            int v = int(kAxisVars[i]->value);
            axisMap[i] = v & 15;
            axisRelative[i] = (v & kAxisRelative) != 0;
        }
    } else {
        axisMap[0] = AxisTurn;
        axisMap[1] = AxisForward;
    }
    // Buttons and the hat are always requested, but axes only when mapped; the rest keep the 0
    // from ReadJoystick's cleared record.
    joyFlags = PLATJOY_RETURNCENTERED | PLATJOY_RETURNBUTTONS | PLATJOY_RETURNPOV;
    for (int i = 0; i < PLATJOY_AXES; i++)
        if (axisMap[i] != AxisNada)
            joyFlags |= kAxisFlags[i];
}

void Input_JoyMove(MoveCommand* cmd)
{
    if (joyAdvancedPending) {
        Joy_AdvancedUpdate_f();
        joyAdvancedPending = false;
    }
    // ReadJoystick must stay last, as it replaces joyPosition; with the joystick turned off the
    // stored position and buttons are left alone.
    if (!joyAvailable || !in_joystick.value || !ReadJoystick())
        return;
    float speed = (in_speed.state & KEYBUTTON_HELD) ? cl_movespeedkey.value : 1.0f;
    // Angles change by a rate times the frame time, so turning does not depend on the frame rate.
    // Movement commands are speeds and use the unscaled factor.
    float aspeed = speed * float(host_clock.frametime);
    bool look = MouseLook();

    for (int i = 0; i < PLATJOY_AXES; i++) {
        // The raw range is centred on 32768 and scaled to about -1 to 1, so 49152 becomes 0.5.
        float v = float(joyPosition.axes[i]) - 32768.0f;
        if (joywwhack2.value && axisMap[i] == AxisTurn) {
            // The curve softens small deflections and caps large ones: 8000 from the centre
            // becomes about 5986, or 0.18 after scaling, while full deflection stops at 14000,
            // about 0.43. The sign is put back afterwards.
            float curved = std::min(14000.0f, 300.0f * std::pow(std::fabs(v) * 0.00125f, 1.3f));
            v = v > 0 ? curved : v < 0 ? -curved : 0;
        }
        v /= 32768.0f;
        float mag = std::fabs(v);
        switch (axisMap[i]) {
        case AxisForward:
            // In the simple setup this axis doubles as the look axis while mouse look is on; the
            // advanced setup has an axis action of its own for that.
            if (joyadvanced.value || !look) {
                if (mag > joyforwardthreshold.value)
                    cmd->forwardmove += v * joyforwardsensitivity.value * speed * cl_forwardspeed.value;
            } else if (mag > joypitchthreshold.value) {
                float d = v * joypitchsensitivity.value * aspeed * cl_pitchspeed.value;
                cl.viewangles[kPitch] += m_pitch.value < 0 ? -d : d;
                View_StopPitchDrift();
            } else if (lookspring.value == 0) {
                View_StopPitchDrift();
            }
            break;
        case AxisLook:
            if (!look)
                break;
            if (mag > joypitchthreshold.value) {
                // A relative axis reports movement and not a held position, so it is scaled by up
                // to 180 degrees and not by the frame time.
                float scale = axisRelative[i] ? speed * 180.0f : aspeed * cl_pitchspeed.value;
                cl.viewangles[kPitch] += v * joypitchsensitivity.value * scale;
                View_StopPitchDrift();
            } else if (lookspring.value == 0) {
                View_StopPitchDrift();
            }
            break;
        case AxisSide:
            if (mag > joysidethreshold.value)
                cmd->sidemove += v * joysidesensitivity.value * speed * cl_sidespeed.value;
            break;
        case AxisTurn:
            if (Strafing() || (lookstrafe.value && look)) {
                if (mag > joysidethreshold.value)
                    cmd->sidemove -= v * joysidesensitivity.value * speed * cl_sidespeed.value;
            } else if (mag > joyyawthreshold.value) {
                float scale = axisRelative[i] ? speed * 180.0f : aspeed * cl_yawspeed.value;
                cl.viewangles[kYaw] += v * joyyawsensitivity.value * scale;
            }
            break;
        case AxisFly:
            if (mag > joyflythreshold.value)
                cmd->upmove += v * joyflysensitivity.value * speed * cl_upspeed.value;
            break;
        default:
            break;
        }
    }
    // Several axes can change the pitch, so the limit is applied once after all of them.
    ClampPitch();
}

void Input_JoystickButtons()
{
    if (!joyAvailable)
        return;
    uint32_t buttons = joyPosition.buttons;
    for (int i = 0; i < joyButtonCount; i++) {
        uint32_t bit = 1u << i;
        // The first four buttons map from K_JOY1 upwards. Later ones keep their index, so the
        // fifth is K_AUX1 + 4.
        if ((buttons & bit) != (joyOldButtons & bit))
            Key_Event((i < 4 ? K_JOY1 : K_AUX1) + i, 0, (buttons & bit) != 0);
    }
    joyOldButtons = buttons;
    if (!joyHasPov)
        return;
    // Moving the hat from one direction straight to another sends a release and a press; turning
    // it to a diagonal releases the direction held before.
    int pov = PovBits(joyPosition.pov);
    for (int i = 0; i < 4; i++) {
        int bit = 1 << i;
        if ((pov & bit) != (joyOldPov & bit))
            Key_Event(K_AUX29 + i, 0, (pov & bit) != 0);
    }
    joyOldPov = pov;
}
