// The main window, its events, the display modes, gamma ramps and the mouse capture.
// Runs headless: without a display the video system falls back to an off-screen driver.
// Tests can replace the display's mode list and inject events.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

struct PlatWindow;

// Starts the video system once; false (with Plat_VideoError) when none can be had.
bool Plat_VideoStart();
void Plat_VideoStop();
const char* Plat_VideoError();
const char* Plat_VideoDriverName();

// ---- display modes ----
struct PlatDisplayMode {
    int width;
    int height;
    int bpp;          // colour bits per pixel (15, 16, 24, 32; 8 is palettised)
    int refreshRate;  // Hz, 0 when unknown
};

bool Plat_DesktopMode(PlatDisplayMode* out);
// The display's modes by index from 0; false past the last one.
bool Plat_EnumDisplayMode(int index, PlatDisplayMode* out);
// Whether the display accepts the mode (the frequency must match unless it is 0).
bool Plat_TestDisplayMode(const PlatDisplayMode& mode);
// Full-screen windows created after this use the mode; null goes back to the desktop mode.
// A mode the display lacks (one of the standard sizes it is offered in) is shown stretched
// over the desktop; the window keeps the client size it was made with.
bool Plat_ChangeDisplayMode(const PlatDisplayMode* mode);

// The mode asked for by the last change; false while the desktop mode is in use.
bool Plat_RequestedDisplayMode(PlatDisplayMode* out);

// Tests: the display reports this desktop and exactly these modes; null desktop undoes it.
void Plat_SetTestDisplay(const PlatDisplayMode* desktop, std::span<const PlatDisplayMode> modes);
// Tests: a screen whose own modes are these; as on a real display, the standard sizes it
// lacks are offered too (at the desktop depth).
void Plat_SetTestScreen(const PlatDisplayMode* desktop, std::span<const PlatDisplayMode> modes);

// ---- the window ----
enum class PlatWindowStyle { Captioned, Popup, Fullscreen };

// Every window can take a GL context (double-buffered RGB with a depth buffer).
PlatWindow* Plat_CreateWindow(const char* title, int x, int y, int width, int height, PlatWindowStyle style);
void Plat_DestroyWindow(PlatWindow* window);
void Plat_ShowWindow(PlatWindow* window);
void Plat_MinimizeWindow(PlatWindow* window);
// Whether the window was minimised (by the user or by Plat_MinimizeWindow) and not restored.
bool Plat_WindowMinimised(PlatWindow* window);
// Fills the client area black at once, before anything is drawn into it.
void Plat_FillWindowBlack(PlatWindow* window);
// Tests: how often the window was filled black.
int Plat_WindowBlackFills(PlatWindow* window);
void Plat_RestoreWindow(PlatWindow* window);
void Plat_RaiseWindow(PlatWindow* window);
void Plat_MoveWindow(PlatWindow* window, int x, int y);
void Plat_WindowPosition(PlatWindow* window, int* x, int* y);
void Plat_WindowClientSize(PlatWindow* window, int* width, int* height);
// Gives an existing window another style and client size.
bool Plat_ReshapeWindow(PlatWindow* window, int width, int height, PlatWindowStyle style);
PlatWindowStyle Plat_GetWindowStyle(PlatWindow* window);
// Changes the frame of the window (captioned or pop-up), and its client size when one is given.
void Plat_SetWindowStyle(PlatWindow* window, PlatWindowStyle style, int width, int height);
// The window the events belong to (null when none exists).
PlatWindow* Plat_MainWindow();
// The screen size (the desktop mode's).
void Plat_ScreenSize(int* width, int* height);

// A yes/no question box; false when no box can be shown.
bool Plat_ConfirmBox(const char* title, const char* text);

// ---- events ----
// A window that loses the focus gets Activate (inactive), then FocusLost.
enum class PlatEventKind { None, Key, MouseButtons, MouseWheel, Move, Activate, FocusLost, Close, Quit, Message };

struct PlatWindowEvent {
    PlatEventKind kind;
    int scancode;   // Key: the key's position code (USB HID usage)
    int keyData;    // Key: the same position as a PC keyboard reports it: scan code in bits
                    // 16..23, bit 24 for the extended keys (0 when it has none)
    int character;  // Key: the ASCII character it types (0 when none)
    bool down;      // Key
    int buttons;    // MouseButtons: bits 1 left, 2 right, 4 middle, 8 and 16 the extra buttons
    int wheel;      // MouseWheel: positive away from the user
    int x, y;       // Move: the window position
    bool active;    // Activate
    bool minimised; // Activate
    int message;    // Message: the number it was posted with
    int param;      // Message
};

// The PC keyboard's keyData (see PlatWindowEvent) of a USB key position; 0 for keys it lacks.
int Plat_PcKeyData(int hidUsage);

// The next pending event (injected ones first); false when none is pending.
bool Plat_PollWindowEvent(PlatWindowEvent* out);
// Waits up to the given time for an event to be pending.
void Plat_WaitWindowEvent(int milliseconds);
void Plat_InjectWindowEvent(const PlatWindowEvent& event);
// Hands every pending event to the window procedure; returns how many.
int Plat_DispatchWindowEvents(void (*windowProc)(const PlatWindowEvent& event));
// Posts a Message event to the main window's queue; safe from any thread (the music
// player's end notice comes from the audio thread). It wakes Plat_WaitWindowEvent.
void Plat_PostWindowMessage(int message, int param);

// ---- mouse ----
// Captures the mouse in the window (relative motion, confined) or lets it go.
void Plat_SetMouseCapture(PlatWindow* window, bool captured);
void Plat_ShowCursor(bool shown);
// The pointer position on the screen. While the mouse is captured the pointer is not
// drawn and moves freely by the device's relative motion, however far it goes.
void Plat_GetCursorPos(int* x, int* y);
void Plat_SetCursorPos(int x, int y);
// Tests: motion as the device would report it.
void Plat_InjectMouseMotion(int dx, int dy);
// The pointer's speed parameters: two thresholds and an acceleration level.
void Plat_GetMouseParameters(int parameters[3]);
void Plat_SetMouseParameters(const int parameters[3]);

// ---- gamma ----
// 3 x 256 16-bit entries: red, then green, then blue.
inline constexpr size_t PLAT_GAMMA_RAMP_SIZE = 3 * 256;
bool Plat_GetGammaRamp(PlatWindow* window, uint16_t* ramp);
bool Plat_SetGammaRamp(PlatWindow* window, const uint16_t* ramp);
