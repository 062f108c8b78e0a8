// The main window on SDL2. Without a display SDL's off-screen driver serves (Mesa gives
// it GL through EGL), so everything here also runs on a machine with no screen.
#include "platform/window/window.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <SDL.h>

#include "platform/window/window_sdl.h"

struct PlatWindow {
    SDL_Window* sdl;
    bool fullscreen;
    PlatWindowStyle style;
    int width, height;       // the client size asked for
    bool scaled = false;     // full-screen in a mode the display lacks: stretched over the desktop
    bool held = false;       // a full-screen device presents into it
    bool minimised = false;  // asked for: drivers without a screen never report it
    int blackFills = 0;
};

namespace {

std::string videoError;
bool glLibraryLoaded = false;
PlatWindow* mainWindow = nullptr;
int mouseButtons = 0;
// The pointer as the engine sees it: moved by relative motion, set by the engine.
int cursorX = 0, cursorY = 0;
int injectedDx = 0, injectedDy = 0;
// SDL reports raw relative motion and has no speed settings of its own to change.
int mouseParameters[3] = {6, 10, 1};
std::deque<PlatWindowEvent> injected;
// Events that one system event brings after the first.
std::deque<PlatWindowEvent> followUps;
// Messages posted from other threads, behind their own lock.
std::mutex postedLock;
std::deque<PlatWindowEvent> posted;

bool TakePosted(PlatWindowEvent* out)
{
    std::lock_guard<std::mutex> hold(postedLock);
    if (posted.empty())
        return false;
    *out = posted.front();
    posted.pop_front();
    return true;
}

bool AnyPosted()
{
    std::lock_guard<std::mutex> hold(postedLock);
    return !posted.empty();
}

// The requested full-screen mode; none means the desktop's.
bool displayModeSet = false;
PlatDisplayMode displayMode{};

bool testDisplay = false;
bool testScreen = false;  // the test modes are a screen's own: the stand-in adds what it lacks
PlatDisplayMode testDesktop{};
std::vector<PlatDisplayMode> testModes;

// A driver without gamma support keeps the ramp here, so that set and get still agree.
bool softRampSet = false;
uint16_t softRamp[PLAT_GAMMA_RAMP_SIZE];

int BitsOf(Uint32 format)
{
    int bits = SDL_BITSPERPIXEL(format);
    // Padded 24-bit colour is what other systems call a 32-bit display.
    if (bits == 24 && SDL_BYTESPERPIXEL(format) == 4)
        return 32;
    return bits;
}

bool IsOffscreen()
{
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    return driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
}

// A display that does not tell its rate (0) is taken to run at the usual 60 Hz, the rate the
// engine asks for by default.
PlatDisplayMode FromSdl(const SDL_DisplayMode& m)
{
    return {m.w, m.h, BitsOf(m.format), m.refresh_rate > 0 ? m.refresh_rate : 60};
}

// The modes the display itself has.
std::vector<PlatDisplayMode> OwnModes()
{
    if (testDisplay)
        return testModes;
    std::vector<PlatDisplayMode> modes;
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return modes;
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; i++) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) == 0 && m.w > 0 && m.h > 0)
            modes.push_back(FromSdl(m));
    }
    return modes;
}

// The sizes the programs' mode lists look for. A display that lacks one still offers it at
// its desktop depth: such a full-screen mode is shown stretched over the desktop (drivers
// without a screen take any size as it is).
constexpr int kStandardSizes[][2] = {{320, 200}, {320, 240}, {400, 300}, {512, 384},
                                     {640, 480}, {800, 600}, {1024, 768}};

std::vector<PlatDisplayMode> DisplayModes()
{
    std::vector<PlatDisplayMode> modes = OwnModes();
    PlatDisplayMode desktop;
    if ((testDisplay && !testScreen) || !Plat_DesktopMode(&desktop) || desktop.width <= 0)
        return modes;
    size_t own = modes.size();
    for (const auto& size : kStandardSizes) {
        bool present = false;
        for (size_t i = 0; i < own && !present; i++)
            present = modes[i].width == size[0] && modes[i].height == size[1] && modes[i].bpp == desktop.bpp;
        if (!present && (size[0] != desktop.width || size[1] != desktop.height))
            modes.push_back({size[0], size[1], desktop.bpp, desktop.refreshRate});
    }
    if (own == 0)
        modes.push_back(desktop);
    return modes;
}

bool SameMode(const PlatDisplayMode& a, const PlatDisplayMode& b)
{
    return a.width == b.width && a.height == b.height && a.bpp == b.bpp &&
           (b.refreshRate == 0 || a.refreshRate == 0 || a.refreshRate == b.refreshRate);
}

void ApplyDisplayMode(PlatWindow* w)
{
    bool fullscreen = w && (w->fullscreen || w->held);
    if (!w || testDisplay || (!fullscreen && !w->scaled))
        return;
    if (!fullscreen || !displayModeSet) {
        SDL_SetWindowFullscreen(w->sdl, 0);
        if (w->scaled) {
            SDL_SetWindowBordered(w->sdl, w->style == PlatWindowStyle::Captioned ? SDL_TRUE : SDL_FALSE);
            SDL_SetWindowSize(w->sdl, w->width, w->height);
        }
        w->scaled = false;
        return;
    }
    w->scaled = false;
    bool own = false;
    for (const auto& m : OwnModes())
        own = own || SameMode(m, displayMode);
    if (!own && !IsOffscreen()) {
        // The display has no such mode: the window covers the desktop and shows its
        // frames stretched, keeping the client size it was asked for.
        // Without a window manager the desktop full-screen state is not applied: the
        // window is also made to cover the desktop itself.
        w->scaled = true;
        PlatDisplayMode desktop{};
        if (Plat_DesktopMode(&desktop) && desktop.width > 0 && desktop.height > 0) {
            SDL_SetWindowBordered(w->sdl, SDL_FALSE);
            SDL_SetWindowPosition(w->sdl, 0, 0);
            SDL_SetWindowSize(w->sdl, desktop.width, desktop.height);
        }
        SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    SDL_DisplayMode m{};
    m.w = displayMode.width;
    m.h = displayMode.height;
    m.refresh_rate = displayMode.refreshRate;
    SDL_DisplayMode closest;
    if (SDL_GetClosestDisplayMode(0, &m, &closest))
        SDL_SetWindowDisplayMode(w->sdl, &closest);
    SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN);
}

// The character a key types on a plain layout, as the system's key translation gives it.
int KeyCharacter(const SDL_Keysym& key)
{
    SDL_Keycode sym = key.sym;
    if (sym <= 0 || sym >= 127)
        return 0;
    if (sym == SDLK_BACKSPACE)
        return 8;
    bool shift = (key.mod & KMOD_SHIFT) != 0;
    bool caps = (key.mod & KMOD_CAPS) != 0;
    if (sym >= 'a' && sym <= 'z' && shift != caps)
        return sym - 'a' + 'A';
    if (shift) {
        static constexpr const char* plain = "1234567890-=[]\\;',./`";
        static constexpr const char* shifted = "!@#$%^&*()_+{}|:\"<>?~";
        if (const char* p = strchr(plain, (int)sym))
            return shifted[p - plain];
    }
    return (int)sym;
}

int ButtonBit(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    case SDL_BUTTON_X1: return 8;
    case SDL_BUTTON_X2: return 16;
    default: return 0;
    }
}

}  // namespace

int Plat_PcKeyData(int hidUsage)
{
    auto code = SDL_Scancode(hidUsage);
    constexpr int E = 0x100;
    static constexpr struct {
        SDL_Scancode hid;
        int pc;
    } kMap[] = {
        {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_D, 0x20},
        {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23},
        {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26},
        {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19},
        {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_T, 0x14},
        {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_X, 0x2D},
        {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03},
        {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07},
        {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09}, {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B},
        {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_BACKSPACE, 0x0E},
        {SDL_SCANCODE_TAB, 0x0F}, {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_MINUS, 0x0C},
        {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
        {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_NONUSHASH, 0x2B}, {SDL_SCANCODE_SEMICOLON, 0x27},
        {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_COMMA, 0x33},
        {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_CAPSLOCK, 0x3A},
        {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D}, {SDL_SCANCODE_F4, 0x3E},
        {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42},
        {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
        {SDL_SCANCODE_PRINTSCREEN, 0x37 | E}, {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_PAUSE, 0x45},
        {SDL_SCANCODE_INSERT, 0x52 | E}, {SDL_SCANCODE_HOME, 0x47 | E}, {SDL_SCANCODE_PAGEUP, 0x49 | E},
        {SDL_SCANCODE_DELETE, 0x53 | E}, {SDL_SCANCODE_END, 0x4F | E}, {SDL_SCANCODE_PAGEDOWN, 0x51 | E},
        {SDL_SCANCODE_RIGHT, 0x4D | E}, {SDL_SCANCODE_LEFT, 0x4B | E}, {SDL_SCANCODE_DOWN, 0x50 | E},
        {SDL_SCANCODE_UP, 0x48 | E}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45 | E}, {SDL_SCANCODE_KP_DIVIDE, 0x35 | E},
        {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_PLUS, 0x4E},
        {SDL_SCANCODE_KP_ENTER, 0x1C | E}, {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50},
        {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_4, 0x4B}, {SDL_SCANCODE_KP_5, 0x4C},
        {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48},
        {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
        {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_LSHIFT, 0x2A},
        {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_LGUI, 0x5B | E}, {SDL_SCANCODE_RCTRL, 0x1D | E},
        {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_RALT, 0x38 | E}, {SDL_SCANCODE_RGUI, 0x5C | E},
        {SDL_SCANCODE_APPLICATION, 0x5D | E},
    };
    for (const auto& m : kMap)
        if (m.hid == code)
            return ((m.pc & 0xFF) << 16) | ((m.pc & E) ? 1 << 24 : 0);
    return 0;
}

namespace {

bool Translate(const SDL_Event& e, PlatWindowEvent* out)
{
    *out = PlatWindowEvent{};
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->kind = PlatEventKind::Key;
        out->scancode = (int)e.key.keysym.scancode;
        out->keyData = Plat_PcKeyData(int(e.key.keysym.scancode));
        out->character = KeyCharacter(e.key.keysym);
        out->down = e.type == SDL_KEYDOWN;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.type == SDL_MOUSEBUTTONDOWN)
            mouseButtons |= ButtonBit(e.button.button);
        else
            mouseButtons &= ~ButtonBit(e.button.button);
        out->kind = PlatEventKind::MouseButtons;
        out->buttons = mouseButtons;
        return true;
    case SDL_MOUSEMOTION:
        out->kind = PlatEventKind::MouseButtons;
        out->buttons = mouseButtons;
        return true;
    case SDL_MOUSEWHEEL:
        out->kind = PlatEventKind::MouseWheel;
        out->wheel = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        return out->wheel != 0;
    case SDL_QUIT:
        out->kind = PlatEventKind::Quit;
        return true;
    case SDL_WINDOWEVENT: {
        bool minimised = mainWindow && (SDL_GetWindowFlags(mainWindow->sdl) & SDL_WINDOW_MINIMIZED);
        switch (e.window.event) {
        case SDL_WINDOWEVENT_MOVED:
            out->kind = PlatEventKind::Move;
            out->x = e.window.data1;
            out->y = e.window.data2;
            return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (mainWindow)
                mainWindow->minimised = false;
            out->kind = PlatEventKind::Activate;
            out->active = true;
            out->minimised = minimised;
            return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out->kind = PlatEventKind::Activate;
            out->minimised = minimised;
            followUps.push_back(PlatWindowEvent{.kind = PlatEventKind::FocusLost});
            return true;
        case SDL_WINDOWEVENT_MINIMIZED:
            out->kind = PlatEventKind::Activate;
            out->minimised = true;
            return true;
        case SDL_WINDOWEVENT_CLOSE:
            out->kind = PlatEventKind::Close;
            return true;
        default:
            return false;
        }
    }
    default:
        return false;
    }
}

}  // namespace

bool Plat_VideoStart()
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return true;
    // The engine handles its own signals and its own close request.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        videoError = SDL_GetError();
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            videoError += "; ";
            videoError += SDL_GetError();
            return false;
        }
    }
    // SDL drops the GL library with the last GL window; a context must outlive the window
    // it was made on (a mode change re-creates the window), so the library stays loaded.
    glLibraryLoaded = SDL_GL_LoadLibrary(nullptr) == 0;
    return true;
}
void Plat_VideoStop()
{
    if (mainWindow)
        Plat_DestroyWindow(mainWindow);
    injected.clear();
    followUps.clear();
    softRampSet = false;
    displayModeSet = false;
    if (glLibraryLoaded)
        SDL_GL_UnloadLibrary();
    glLibraryLoaded = false;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

const char* Plat_VideoError() { return videoError.c_str(); }

const char* Plat_VideoDriverName()
{
    const char* name = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    return name ? name : "";
}

// ---- display modes ----

bool Plat_DesktopMode(PlatDisplayMode* out)
{
    if (testDisplay) {
        *out = testDesktop;
        return true;
    }
    SDL_DisplayMode m;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDesktopDisplayMode(0, &m) != 0)
        return false;
    *out = FromSdl(m);
    return true;
}

bool Plat_EnumDisplayMode(int index, PlatDisplayMode* out)
{
    auto modes = DisplayModes();
    if (index < 0 || (size_t)index >= modes.size())
        return false;
    *out = modes[(size_t)index];
    return true;
}

bool Plat_TestDisplayMode(const PlatDisplayMode& mode)
{
    for (const auto& m : DisplayModes())
        if (SameMode(m, mode))
            return true;
    return false;
}

bool Plat_ChangeDisplayMode(const PlatDisplayMode* mode)
{
    if (mode && !Plat_TestDisplayMode(*mode))
        return false;
    displayModeSet = mode != nullptr;
    if (mode)
        displayMode = *mode;
    ApplyDisplayMode(mainWindow);
    return true;
}

bool Plat_RequestedDisplayMode(PlatDisplayMode* out)
{
    if (displayModeSet)
        *out = displayMode;
    return displayModeSet;
}

void Plat_SetTestDisplay(const PlatDisplayMode* desktop, std::span<const PlatDisplayMode> modes)
{
    testScreen = false;
    testDisplay = desktop != nullptr;
    testDesktop = desktop ? *desktop : PlatDisplayMode{};
    testModes.assign(modes.begin(), modes.end());
    displayModeSet = false;
}

void Plat_SetTestScreen(const PlatDisplayMode* desktop, std::span<const PlatDisplayMode> modes)
{
    Plat_SetTestDisplay(desktop, modes);
    testScreen = desktop != nullptr;
}

// ---- the window ----

PlatWindow* Plat_CreateWindow(const char* title, int x, int y, int width, int height, PlatWindowStyle style)
{
    if (!Plat_VideoStart() || width <= 0 || height <= 0)
        return nullptr;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    Uint32 flags = SDL_WINDOW_OPENGL;
    // A test display has no real modes behind it: its full-screen windows are pop-ups.
    bool fullscreen = style == PlatWindowStyle::Fullscreen && !testDisplay;
    if (style != PlatWindowStyle::Captioned)
        flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* sdl = SDL_CreateWindow(title ? title : "", x, y, width, height, flags);
    if (!sdl) {
        videoError = SDL_GetError();
        return nullptr;
    }
    auto* w = new PlatWindow{sdl, fullscreen, style, width, height};
    if (!mainWindow)
        mainWindow = w;
    ApplyDisplayMode(w);
    return w;
}

void Plat_DestroyWindow(PlatWindow* window)
{
    if (!window)
        return;
    SDL_DestroyWindow(window->sdl);
    if (mainWindow == window) {
        mainWindow = nullptr;
        softRampSet = false;
    }
    delete window;
}

// A display without a window manager never hands out the focus; the window shown or
// raised in front is the active one there, as it would be on a desktop.
static void FocusWithoutWindowManager(PlatWindow* w)
{
    if (!IsOffscreen() || (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MINIMIZED))
        return;
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    e.window.windowID = SDL_GetWindowID(w->sdl);
    SDL_PushEvent(&e);
}

void Plat_ShowWindow(PlatWindow* w)
{
    if (!w)
        return;
    SDL_ShowWindow(w->sdl);
    FocusWithoutWindowManager(w);
}

void Plat_MinimizeWindow(PlatWindow* w)
{
    if (!w)
        return;
    SDL_MinimizeWindow(w->sdl);
    w->minimised = true;
}

void Plat_RestoreWindow(PlatWindow* w)
{
    if (!w)
        return;
    SDL_RestoreWindow(w->sdl);
    w->minimised = false;
}

bool Plat_WindowMinimised(PlatWindow* w)
{
    return w && (w->minimised || (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MINIMIZED));
}

void Plat_FillWindowBlack(PlatWindow* w)
{
    if (!w)
        return;
    w->blackFills++;
    // The same window surface that the memory-drawn devices present through: the driver's
    // own frame buffer, as they ask for, since the first call decides it for the window.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Surface* screen = SDL_GetWindowSurface(w->sdl)) {
        SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
        SDL_UpdateWindowSurface(w->sdl);
    } else {
        SDL_ClearError();
    }
}

int Plat_WindowBlackFills(PlatWindow* w) { return w ? w->blackFills : 0; }

void Plat_RaiseWindow(PlatWindow* w)
{
    if (!w)
        return;
    SDL_RaiseWindow(w->sdl);
    FocusWithoutWindowManager(w);
}

void Plat_MoveWindow(PlatWindow* w, int x, int y)
{
    if (w)
        SDL_SetWindowPosition(w->sdl, x, y);
}

void Plat_WindowPosition(PlatWindow* w, int* x, int* y)
{
    *x = *y = 0;
    if (w)
        SDL_GetWindowPosition(w->sdl, x, y);
}

void Plat_WindowClientSize(PlatWindow* w, int* width, int* height)
{
    *width = *height = 0;
    if (w && w->scaled) {
        *width = w->width;
        *height = w->height;
    } else if (w) {
        SDL_GetWindowSize(w->sdl, width, height);
    }
}

void PlatWindow_HoldFullscreen(PlatWindow* w, bool held)
{
    if (w)
        w->held = held;
}

bool PlatWindow_Scaled(PlatWindow* w, int* width, int* height)
{
    if (!w || !w->scaled)
        return false;
    *width = w->width;
    *height = w->height;
    return true;
}

bool Plat_ReshapeWindow(PlatWindow* w, int width, int height, PlatWindowStyle style)
{
    if (!w || width <= 0 || height <= 0)
        return false;
    w->style = style;
    w->width = width;
    w->height = height;
    w->fullscreen = style == PlatWindowStyle::Fullscreen && !testDisplay;
    SDL_SetWindowBordered(w->sdl, style == PlatWindowStyle::Captioned ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(w->sdl, width, height);
    ApplyDisplayMode(w);
    return true;
}

PlatWindowStyle Plat_GetWindowStyle(PlatWindow* w) { return w ? w->style : PlatWindowStyle::Captioned; }

void Plat_SetWindowStyle(PlatWindow* w, PlatWindowStyle style, int width, int height)
{
    if (!w || Plat_ReshapeWindow(w, width, height, style))
        return;
    w->style = style;
    SDL_SetWindowBordered(w->sdl, style == PlatWindowStyle::Captioned ? SDL_TRUE : SDL_FALSE);
}

PlatWindow* Plat_MainWindow() { return mainWindow; }

void Plat_ScreenSize(int* width, int* height)
{
    PlatDisplayMode m{};
    Plat_DesktopMode(&m);
    *width = m.width;
    *height = m.height;
}

// SDL's own handle of a window, for the GL stand-in.
SDL_Window* PlatWindow_Sdl(PlatWindow* w) { return w ? w->sdl : nullptr; }

// ---- events ----

bool Plat_PollWindowEvent(PlatWindowEvent* out)
{
    if (!injected.empty()) {
        *out = injected.front();
        injected.pop_front();
        return true;
    }
    if (!followUps.empty()) {
        *out = followUps.front();
        followUps.pop_front();
        return true;
    }
    if (TakePosted(out))
        return true;
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (Translate(e, out))
            return true;
    return false;
}

void Plat_WaitWindowEvent(int milliseconds)
{
    if (!injected.empty() || AnyPosted())
        return;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Delay((Uint32)(milliseconds > 0 ? milliseconds : 0));
        return;
    }
    SDL_WaitEventTimeout(nullptr, milliseconds);
}

void Plat_InjectWindowEvent(const PlatWindowEvent& event) { injected.push_back(event); }

int Plat_DispatchWindowEvents(void (*windowProc)(const PlatWindowEvent& event))
{
    int handled = 0;
    PlatWindowEvent e;
    while (Plat_PollWindowEvent(&e)) {
        windowProc(e);
        handled++;
    }
    return handled;
}

void Plat_PostWindowMessage(int message, int param)
{
    {
        std::lock_guard<std::mutex> hold(postedLock);
        PlatWindowEvent e{};
        e.kind = PlatEventKind::Message;
        e.message = message;
        e.param = param;
        posted.push_back(e);
    }
    // An event of no meaning of its own, so that a wait for events returns.
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Event wake{};
        wake.type = SDL_USEREVENT;
        SDL_PushEvent(&wake);
    }
}

// ---- mouse ----

void Plat_SetMouseCapture(PlatWindow* w, bool captured)
{
    if (!w)
        return;
    SDL_SetWindowGrab(w->sdl, captured ? SDL_TRUE : SDL_FALSE);
    SDL_SetRelativeMouseMode(captured ? SDL_TRUE : SDL_FALSE);
}

void Plat_GetCursorPos(int* x, int* y)
{
    int dx = 0, dy = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_GetRelativeMouseState(&dx, &dy);
    cursorX += dx + injectedDx;
    cursorY += dy + injectedDy;
    injectedDx = injectedDy = 0;
    *x = cursorX;
    *y = cursorY;
}

void Plat_SetCursorPos(int x, int y)
{
    // Motion from before the move no longer counts.
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_GetRelativeMouseState(nullptr, nullptr);
    injectedDx = injectedDy = 0;
    cursorX = x;
    cursorY = y;
}

void Plat_InjectMouseMotion(int dx, int dy)
{
    injectedDx += dx;
    injectedDy += dy;
}

void Plat_GetMouseParameters(int parameters[3]) { memcpy(parameters, mouseParameters, sizeof mouseParameters); }
void Plat_SetMouseParameters(const int parameters[3]) { memcpy(mouseParameters, parameters, sizeof mouseParameters); }

void Plat_ShowCursor(bool shown)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

// ---- gamma ----

bool Plat_GetGammaRamp(PlatWindow* w, uint16_t* ramp)
{
    if (!w)
        return false;
    if (softRampSet) {
        memcpy(ramp, softRamp, sizeof softRamp);
        return true;
    }
    return SDL_GetWindowGammaRamp(w->sdl, ramp, ramp + 256, ramp + 512) == 0;
}

bool Plat_SetGammaRamp(PlatWindow* w, const uint16_t* ramp)
{
    if (!w)
        return false;
    if (!softRampSet && SDL_SetWindowGammaRamp(w->sdl, ramp, ramp + 256, ramp + 512) == 0)
        return true;
    // Only a driver without a display of its own keeps the ramp itself.
    if (!IsOffscreen())
        return false;
    memcpy(softRamp, ramp, sizeof softRamp);
    softRampSet = true;
    return true;
}

bool Plat_ConfirmBox(const char* title, const char* text)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION, mainWindow ? mainWindow->sdl : nullptr, title, text, 2,
                           buttons, nullptr};
    int answer = 0;
    return SDL_ShowMessageBox(&box, &answer) == 0 && answer == 1;
}
