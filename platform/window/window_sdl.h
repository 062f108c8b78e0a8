// Inside the platform layer only: SDL's handle of a window.
#pragma once
#include <SDL.h>

struct PlatWindow;
SDL_Window* PlatWindow_Sdl(PlatWindow* window);
// A full-screen window in a mode the display lacks: true, with the client size the
// engine draws at, which the presentation stretches over the whole window.
bool PlatWindow_Scaled(PlatWindow* window, int* width, int* height);
// A full-screen device presents into the window: whatever its style, it then takes the
// display mode as a full-screen window does.
void PlatWindow_HoldFullscreen(PlatWindow* window, bool held);
