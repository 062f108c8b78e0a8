// Inside the platform layer only: SDL's handle of a window.
#pragma once
#include <SDL.h>

struct PlatWindow;
SDL_Window* PlatWindow_Sdl(PlatWindow* window);
