// The buffered mouse device and the joystick service, on SDL2. The mouse device collects
// the window's mouse events into a small buffer of records while it is acquired and
// signals an event when one arrives; the joystick service reports positions and
// capabilities by device number. Both run headless: tests install devices of their own
// and inject what the hardware would report.
#pragma once
#include <cstdint>
#include <span>

// ---- the buffered mouse ----
// What a record moved: the fixed data format of the device.
inline constexpr int PLATMOUSE_X = 0;
inline constexpr int PLATMOUSE_Y = 4;
inline constexpr int PLATMOUSE_WHEEL = 8;       // 120 a step, negative towards the user
inline constexpr int PLATMOUSE_BUTTON0 = 12;    // .. PLATMOUSE_BUTTON0 + 7; data 0x80 pressed, 0 released
inline constexpr int PLATMOUSE_BUTTONS = 8;

struct PlatMouseRecord {
    int offset;      // PLATMOUSE_*
    int32_t data;    // movement, wheel amount or button state
    uint32_t timeMs; // when it arrived (millisecond timer)
    uint32_t sequence;
};

enum class PlatInputResult {
    Ok,
    NoData,       // read: nothing buffered
    InputLost,    // the device was taken away (the window lost the focus); acquire again
    NotAcquired,
    Failed,
};

// The service; false when it cannot be had (tests can refuse it).
bool PlatMouse_Open();
// The one system mouse, not yet acquired; false when there is none.
bool PlatMouse_Create();
// Records kept between reads (at least 1).
bool PlatMouse_SetBufferSize(int records);
// While acquired, the device holds the mouse for itself (relative motion, no cursor).
PlatInputResult PlatMouse_Acquire();
void PlatMouse_Unacquire();
// Takes the oldest buffered record.
PlatInputResult PlatMouse_Read(PlatMouseRecord* out);
// Releases the device and the service.
void PlatMouse_Release();

// An auto-reset event the device signals when a record arrives.
struct PlatInputEvent;
PlatInputEvent* PlatInputEvent_Create();
void PlatInputEvent_Destroy(PlatInputEvent* event);
void PlatInputEvent_Signal(PlatInputEvent* event);
// True when it was signalled within the time (and resets it).
bool PlatInputEvent_Wait(PlatInputEvent* event, int milliseconds);
void PlatMouse_SetNotification(PlatInputEvent* event);  // null: none

// Raises the calling thread to the highest priority the process may give (kept as it is
// when refused).
void PlatInput_RaiseThreadPriority();

// Tests: the service refuses to open (or not), and records as the device would take them.
void PlatMouse_TestRefuse(bool refuse);
void PlatMouse_TestInject(int offset, int32_t data);
// The device loses the mouse, as when the window loses the focus.
void PlatMouse_TestLose();

// ---- the joystick ----
inline constexpr int PLATJOY_DEVICES = 16;
inline constexpr int PLATJOY_AXES = 6;            // x, y, z, r, u, v
inline constexpr uint32_t PLATJOY_POV_CENTERED = 0xFFFF;

// What a position query asks for.
inline constexpr uint32_t PLATJOY_RETURNX = 1;
inline constexpr uint32_t PLATJOY_RETURNY = 2;
inline constexpr uint32_t PLATJOY_RETURNZ = 4;
inline constexpr uint32_t PLATJOY_RETURNR = 8;
inline constexpr uint32_t PLATJOY_RETURNU = 16;
inline constexpr uint32_t PLATJOY_RETURNV = 32;
inline constexpr uint32_t PLATJOY_RETURNPOV = 64;
inline constexpr uint32_t PLATJOY_RETURNBUTTONS = 128;
inline constexpr uint32_t PLATJOY_RETURNCENTERED = 0x400;

// Position query results other than 0 (success).
inline constexpr int PLATJOY_ERR_NODRIVER = 1;
inline constexpr int PLATJOY_ERR_BADDEVICE = 2;
inline constexpr int PLATJOY_ERR_UNPLUGGED = 3;

struct PlatJoyPosition {
    uint32_t flags;                // what was asked for
    uint32_t axes[PLATJOY_AXES];   // 0..65535, 32768 centred
    uint32_t buttons;              // bit i: button i held
    uint32_t pov;                  // hundredths of a degree clockwise from forward, or centred
};

struct PlatJoyCaps {
    int buttons;
    bool hasPov;
};

// Device numbers the driver offers; 0 when there is no joystick driver.
int PlatJoy_DeviceCount();
// 0 on success, else a PLATJOY_ERR_* code.
int PlatJoy_GetPosition(int device, PlatJoyPosition* position);
int PlatJoy_GetCaps(int device, PlatJoyCaps* caps);
// Closes what the service opened.
void PlatJoy_Shutdown();

// Tests: a driver with exactly these devices (none: no driver at all), and their state.
struct PlatJoyTestDevice {
    bool plugged;
    PlatJoyCaps caps;
    bool capsFail;
    PlatJoyPosition state;
};
void PlatJoy_TestInstall(bool driver, std::span<const PlatJoyTestDevice> devices);
void PlatJoy_TestSetState(int device, const PlatJoyPosition& state);
// Back to the real service.
void PlatJoy_TestRemove();
