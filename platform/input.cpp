// The buffered mouse and the joystick service on SDL2. The mouse device watches SDL's
// event queue: whatever mouse events the window's pump brings in while it is acquired
// become records, whichever thread reads them.
#include "platform/input.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <SDL.h>

struct PlatInputEvent {
    std::mutex lock;
    std::condition_variable cv;
    bool signalled = false;
};

namespace {

// ---- mouse ----
struct MouseDevice {
    std::mutex lock;
    bool refuse = false;
    bool open = false;
    bool created = false;
    bool acquired = false;
    // Set when the focus goes and cleared by create, acquire or release. It implies acquired is
    // false.
    bool lost = false;
    bool watching = false;
    // Starts at one record, and keeps its value across release and create.
    size_t capacity = 1;
    // Advances only when a record is queued, so folded or dropped input leaves no gap in the
    // numbers.
    uint32_t sequence = 0;
    std::deque<PlatMouseRecord> records;
    // Borrowed: clear it with PlatMouse_SetNotification(nullptr) or PlatMouse_Release before
    // destroying the event.
    PlatInputEvent* notify = nullptr;
} mouse;

bool VideoRunning() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Called with the lock held. A full buffer folds movement into the newest record of the
// same axis, so that only button and wheel records can be lost.
void AddRecordLocked(int offset, int32_t data)
{
    if (!mouse.created || !mouse.acquired)
        return;
    // With capacity 2 holding X +3 and a button press, an incoming X +2 turns the first record
    // into X +5. That record keeps its old time and sequence. Movement on an axis with no record
    // in the queue is dropped, and nothing is signalled for it.
    if (mouse.records.size() >= mouse.capacity) {
        if (offset != PLATMOUSE_X && offset != PLATMOUSE_Y)
            return;
        auto same = std::find_if(mouse.records.rbegin(), mouse.records.rend(),
                                 [offset](const PlatMouseRecord& r) { return r.offset == offset; });
        if (same == mouse.records.rend())
            return;
        same->data += data;
    } else {
        mouse.records.push_back({offset, data, SDL_GetTicks(), mouse.sequence++});
    }
    // The event's own lock is taken here inside mouse.lock. PlatInputEvent_Wait holds just the
    // event's lock, so the two are not taken in opposite orders.
    if (mouse.notify)
        PlatInputEvent_Signal(mouse.notify);
}

void AddRecord(int offset, int32_t data)
{
    std::lock_guard<std::mutex> guard(mouse.lock);
    AddRecordLocked(offset, data);
}

// Maps SDL's button numbers to offsets from PLATMOUSE_BUTTON0: the right button gives 1 and so
// record offset 13. Buttons beyond the fifth give -1 and make no record.
int ButtonIndex(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
    }
}

// Foreground use only: the focus going elsewhere takes the device away.
void LoseDevice()
{
    std::lock_guard<std::mutex> guard(mouse.lock);
    if (!mouse.acquired)
        return;
    mouse.acquired = false;
    mouse.lost = true;
    // Input from before the loss must not turn up after the next acquire.
    mouse.records.clear();
}

// SDL calls this on whichever thread adds the event, so shared state is touched only through the
// locking helpers. SDL ignores the return value of an event watch.
int SDLCALL WatchEvents(void*, SDL_Event* e)
{
    switch (e->type) {
    // One motion event gives up to two records, X before Y; an axis that did not move gives none.
    case SDL_MOUSEMOTION:
        if (e->motion.xrel)
            AddRecord(PLATMOUSE_X, e->motion.xrel);
        if (e->motion.yrel)
            AddRecord(PLATMOUSE_Y, e->motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (int i = ButtonIndex(e->button.button); i >= 0)
            AddRecord(PLATMOUSE_BUTTON0 + i, e->type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0);
        break;
    case SDL_MOUSEWHEEL: {
        // A flipped wheel reports the opposite sign, which is undone here: y = -2 gives -240
        // normally and +240 when flipped.
        int steps = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
        if (steps)
            AddRecord(PLATMOUSE_WHEEL, steps * 120);
        break;
    }
    case SDL_WINDOWEVENT:
        if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            LoseDevice();
        break;
    default:
        break;
    }
    return 1;
}

// ---- joystick ----
struct TestJoysticks {
    // While set, queries are answered from this table and SDL is not asked; driver then says
    // whether a joystick driver seems to exist.
    bool installed = false;
    bool driver = false;
    std::vector<PlatJoyTestDevice> devices;
} testJoy;

// True only after a successful init here, so that shutdown quits the subsystem just once for it.
bool joySubsystem = false;
// Handles kept between queries, indexed by device number; null where nothing is open.
SDL_Joystick* opened[PLATJOY_DEVICES];

// Each eighth of a turn is 4500 hundredths of a degree. The centre and impossible combinations
// such as up with down read as centred.
uint32_t PovOfHat(Uint8 hat)
{
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return PLATJOY_POV_CENTERED;
    }
}

// Starts the subsystem on first use. A failure is not remembered, so the next query tries again.
bool JoyDriver()
{
    if (!joySubsystem)
        joySubsystem = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    return joySubsystem;
}

// The opened SDL joystick of a device number, or an error code.
int OpenJoystick(int device, SDL_Joystick** out)
{
    if (device < 0 || device >= PLATJOY_DEVICES)
        return PLATJOY_ERR_BADDEVICE;
    if (!JoyDriver())
        return PLATJOY_ERR_NODRIVER;
    // Refreshes axis, button and attachment state, so a query does not depend on the event loop
    // having run.
    SDL_JoystickUpdate();
    // A handle whose stick was pulled out is closed first, which frees the slot for whatever now
    // has that number.
    if (opened[device] && !SDL_JoystickGetAttached(opened[device])) {
        SDL_JoystickClose(opened[device]);
        opened[device] = nullptr;
    }
    if (!opened[device]) {
        // A valid number with nothing behind it: with one stick connected, device 3 is unplugged,
        // while device 16 was already refused as a bad number.
        if (device >= SDL_NumJoysticks())
            return PLATJOY_ERR_UNPLUGGED;
        opened[device] = SDL_JoystickOpen(device);
        if (!opened[device])
            return PLATJOY_ERR_UNPLUGGED;
    }
    *out = opened[device];
    return 0;
}

}  // namespace

// ---- events and threads ----

PlatInputEvent* PlatInputEvent_Create() { return new PlatInputEvent; }
void PlatInputEvent_Destroy(PlatInputEvent* event) { delete event; }

// The flag is set under the lock so that a waiter about to sleep cannot miss it. Several signals
// before a wait merge into one, so a reader should drain the records until NoData after each wake.
void PlatInputEvent_Signal(PlatInputEvent* event)
{
    {
        std::lock_guard<std::mutex> guard(event->lock);
        event->signalled = true;
    }
    event->cv.notify_one();
}

bool PlatInputEvent_Wait(PlatInputEvent* event, int milliseconds)
{
    std::unique_lock<std::mutex> guard(event->lock);
    // The predicate catches a signal sent before the wait and ignores spurious wakeups. A negative
    // time counts as 0, a plain poll.
    bool got = event->cv.wait_for(guard, std::chrono::milliseconds(std::max(milliseconds, 0)),
                                  [event] { return event->signalled; });
    event->signalled = false;
    return got;
}

void PlatInput_RaiseThreadPriority()
{
    // Real-time scheduling needs a privilege most users lack; then the thread stays as it is.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

// ---- mouse ----

bool PlatMouse_Open()
{
    std::lock_guard<std::mutex> guard(mouse.lock);
    if (mouse.refuse)
        return false;
    mouse.open = true;
    return true;
}

bool PlatMouse_Create()
{
    {
        std::lock_guard<std::mutex> guard(mouse.lock);
        if (!mouse.open)
            return false;
        mouse.created = true;
        mouse.acquired = mouse.lost = false;
        mouse.records.clear();
        // A second watch would record each event twice, so creating again only resets the state.
        if (mouse.watching)
            return true;
        mouse.watching = true;
    }
    // SDL holds its own lock while it runs watches, and WatchEvents then takes mouse.lock.
    // Registering under mouse.lock would take the two in the opposite order and could deadlock.
    SDL_AddEventWatch(WatchEvents, nullptr);
    return true;
}

bool PlatMouse_SetBufferSize(int records)
{
    std::lock_guard<std::mutex> guard(mouse.lock);
    if (!mouse.created || records < 1)
        return false;
    mouse.capacity = size_t(records);
    // Shrinking drops the oldest records: going from five queued to a size of 3 loses the first
    // two.
    while (mouse.records.size() > mouse.capacity)
        mouse.records.pop_front();
    return true;
}

PlatInputResult PlatMouse_Acquire()
{
    {
        std::lock_guard<std::mutex> guard(mouse.lock);
        if (!mouse.created)
            return PlatInputResult::Failed;
        if (mouse.acquired)
            return PlatInputResult::Ok;
        // The queue needs no clearing here: create, unacquire and loss each empty it, and nothing
        // is added while not acquired.
        mouse.acquired = true;
        mouse.lost = false;
    }
    // Without a display there is no pointer to hold; the records still come.
    if (VideoRunning())
        SDL_SetRelativeMouseMode(SDL_TRUE);
    return PlatInputResult::Ok;
}

void PlatMouse_Unacquire()
{
    {
        std::lock_guard<std::mutex> guard(mouse.lock);
        if (!mouse.acquired)
            return;
        mouse.acquired = false;
        mouse.records.clear();
    }
    if (VideoRunning())
        SDL_SetRelativeMouseMode(SDL_FALSE);
}

PlatInputResult PlatMouse_Read(PlatMouseRecord* out)
{
    std::lock_guard<std::mutex> guard(mouse.lock);
    if (!mouse.created)
        return PlatInputResult::Failed;
    // Tested before acquired, because a lost device is also not acquired and the caller would
    // otherwise never see InputLost.
    if (mouse.lost)
        return PlatInputResult::InputLost;
    if (!mouse.acquired)
        return PlatInputResult::NotAcquired;
    if (mouse.records.empty())
        return PlatInputResult::NoData;
    *out = mouse.records.front();
    mouse.records.pop_front();
    return PlatInputResult::Ok;
}

void PlatMouse_SetNotification(PlatInputEvent* event)
{
    std::lock_guard<std::mutex> guard(mouse.lock);
    mouse.notify = event;
}

// Gives the pointer back first, then resets the state and removes the watch outside the lock.
// Buffer size, sequence and the test refusal stay as they were.
void PlatMouse_Release()
{
    PlatMouse_Unacquire();
    bool watching;
    {
        std::lock_guard<std::mutex> guard(mouse.lock);
        watching = mouse.watching;
        mouse.watching = mouse.created = mouse.open = mouse.lost = false;
        mouse.notify = nullptr;
        mouse.records.clear();
    }
    if (watching)
        SDL_DelEventWatch(WatchEvents, nullptr);
}

void PlatMouse_TestRefuse(bool refuse)
{
    std::lock_guard<std::mutex> guard(mouse.lock);
    mouse.refuse = refuse;
}

// Takes the same path as real events, so it is ignored unless the device is created and acquired.
void PlatMouse_TestInject(int offset, int32_t data) { AddRecord(offset, data); }

void PlatMouse_TestLose() { LoseDevice(); }

// ---- joystick ----

int PlatJoy_DeviceCount()
{
    if (testJoy.installed)
        return testJoy.driver ? PLATJOY_DEVICES : 0;
    return JoyDriver() ? PLATJOY_DEVICES : 0;
}

int PlatJoy_GetPosition(int device, PlatJoyPosition* position)
{
    if (testJoy.installed) {
        if (!testJoy.driver)
            return PLATJOY_ERR_NODRIVER;
        if (device < 0 || device >= PLATJOY_DEVICES)
            return PLATJOY_ERR_BADDEVICE;
        if (size_t(device) >= testJoy.devices.size() || !testJoy.devices[size_t(device)].plugged)
            return PLATJOY_ERR_UNPLUGGED;
        // The caller's request flags survive the overwrite. They do not limit the answer: the
        // other fields are filled whatever was asked for.
        uint32_t flags = position->flags;
        *position = testJoy.devices[size_t(device)].state;
        position->flags = flags;
        return 0;
    }
    SDL_Joystick* joy = nullptr;
    if (int err = OpenJoystick(device, &joy))
        return err;
    uint32_t flags = position->flags;
    *position = PlatJoyPosition{};
    position->flags = flags;
    int axes = std::min(SDL_JoystickNumAxes(joy), PLATJOY_AXES);
    // Shifts SDL's signed range to unsigned: -32768 becomes 0, 0 becomes 32768 and 32767 becomes
    // 65535. Axes the stick lacks read as centred.
    for (int i = 0; i < PLATJOY_AXES; i++)
        position->axes[i] = i < axes ? uint32_t(int(SDL_JoystickGetAxis(joy, i)) + 32768) : 32768;
    // The mask has 32 bits, and a shift by 32 or more would be undefined.
    int buttons = std::min(SDL_JoystickNumButtons(joy), 32);
    for (int i = 0; i < buttons; i++)
        if (SDL_JoystickGetButton(joy, i))
            position->buttons |= 1u << i;
    position->pov = SDL_JoystickNumHats(joy) > 0 ? PovOfHat(SDL_JoystickGetHat(joy, 0)) : PLATJOY_POV_CENTERED;
    return 0;
}

int PlatJoy_GetCaps(int device, PlatJoyCaps* caps)
{
    if (testJoy.installed) {
        PlatJoyPosition probe{};
        // The position query does the driver, range and plugged checks, so the index below is
        // known to be valid.
        if (int err = PlatJoy_GetPosition(device, &probe))
            return err;
        const PlatJoyTestDevice& d = testJoy.devices[size_t(device)];
        if (d.capsFail)
            return PLATJOY_ERR_BADDEVICE;
        *caps = d.caps;
        return 0;
    }
    SDL_Joystick* joy = nullptr;
    if (int err = OpenJoystick(device, &joy))
        return err;
    caps->buttons = std::min(SDL_JoystickNumButtons(joy), 32);
    caps->hasPov = SDL_JoystickNumHats(joy) > 0;
    return 0;
}

// Handles are closed before the subsystem quits. The cleared slots let a later query start
// everything again.
void PlatJoy_Shutdown()
{
    for (SDL_Joystick*& j : opened) {
        if (j)
            SDL_JoystickClose(j);
        j = nullptr;
    }
    if (joySubsystem)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    joySubsystem = false;
}

void PlatJoy_TestInstall(bool driver, std::span<const PlatJoyTestDevice> devices)
{
    testJoy.installed = true;
    testJoy.driver = driver;
    // Copied, so the caller's array may go away. Device numbers past its end report unplugged.
    testJoy.devices.assign(devices.begin(), devices.end());
}

void PlatJoy_TestSetState(int device, const PlatJoyPosition& state)
{
    if (device >= 0 && size_t(device) < testJoy.devices.size())
        testJoy.devices[size_t(device)].state = state;
}

void PlatJoy_TestRemove() { testJoy = TestJoysticks{}; }
