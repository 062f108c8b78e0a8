// Present sinks (memory, and the SDL window surface, no GL needed) and the loss controller.
#include "platform/raster/raster.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/window/window_sdl.h"

namespace {

// Shows the frame in the window's own surface, scaled to it; a window without a surface
// (a driver with no frame buffer) keeps the frame in memory only.
void ShowInWindow(SrPresentSink* sink)
{
    SDL_Window* w = PlatWindow_Sdl(sink->window);
    if (!w)
        return;
    // The driver's own frame buffer: a GL texture behind it would cost more than the frame.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* screen = SDL_GetWindowSurface(w);
    if (!screen)
        return;
    // The alpha byte of the frame means nothing on the screen.
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(sink->frame.data(), sink->width, sink->height, 32,
                                                            sink->width * 4, SDL_PIXELFORMAT_RGB888);
    if (!frame)
        return;
    SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
    if (screen->w == sink->width && screen->h == sink->height) {
        SDL_BlitSurface(frame, nullptr, screen, nullptr);
    } else if (sink->letterbox) {
        // The whole frame at its own aspect, centred, black around it.
        int64_t w = screen->w, h = int64_t(screen->w) * sink->height / sink->width;
        if (h > screen->h) {
            h = screen->h;
            w = int64_t(screen->h) * sink->width / sink->height;
        }
        SDL_Rect to{int((screen->w - w) / 2), int((screen->h - h) / 2), int(w), int(h)};
        SDL_FillRect(screen, nullptr, 0);
        SDL_BlitScaled(frame, nullptr, screen, &to);
    } else {
        SDL_BlitScaled(frame, nullptr, screen, nullptr);
    }
    SDL_FreeSurface(frame);
    SDL_UpdateWindowSurface(w);
}

}  // namespace

void SrSetGamma(SrPresentSink* sink, const SrGammaTable* table)
{
    sink->gammaOn = false;
    if (!table)
        return;
    sink->gamma = *table;
    // A ramp that gives every level back unchanged costs a pass over the frame for nothing.
    for (int i = 0; i < 256 && !sink->gammaOn; i++)
        sink->gammaOn = table->r[i] >> 8 != i || table->g[i] >> 8 != i || table->b[i] >> 8 != i;
}

void SrPresent(SrPresentSink* sink, const SrSurface& back)
{
    if (back.bytes.empty())
        return;
    SrFlush(&back);
    sink->width = back.width;
    sink->height = back.height;
    sink->frame.resize(size_t(back.width) * size_t(back.height));
    int bpp = SrFormatBytes(back.format);
    for (int y = 0; y < back.height; y++) {
        const uint8_t* row = back.Row(y);
        uint32_t* out = sink->frame.data() + size_t(y) * size_t(back.width);
        if (back.format == SrFormat::XRGB8888 || back.format == SrFormat::ARGB8888)
            std::memcpy(out, row, size_t(back.width) * 4);
        else
            for (int x = 0; x < back.width; x++)
                out[x] = SrUnpack(back.format, row + x * bpp);
        if (sink->gammaOn)
            for (int x = 0; x < back.width; x++) {
                uint32_t c = out[x];
                out[x] = (c & 0xFF000000u) | uint32_t(sink->gamma.r[(c >> 16) & 255] >> 8) << 16 |
                         uint32_t(sink->gamma.g[(c >> 8) & 255] >> 8) << 8 | uint32_t(sink->gamma.b[c & 255] >> 8);
            }
    }
    sink->presents++;
    ShowInWindow(sink);
}

void SrLossForce(SrLossController* c, const SrLossScript& script)
{
    c->armed = true;
    c->script = script;
    c->presentsLeft = std::max(script.afterPresents, 0);
}

bool SrLossOnPresent(SrLossController* c)
{
    if (c->armed && c->presentsLeft-- <= 0) {
        c->armed = false;
        c->lost = true;
        c->pollsLeft = std::max(c->script.lostPolls, 0);
        c->resetFailuresLeft = std::max(c->script.resetFailures, 0);
    }
    return c->lost;
}

void SrLossFocus(SrLossController* c, bool focused, bool fullscreen)
{
    if (focused || !fullscreen || c->lost)
        return;
    // Lost until the focus comes back and the device is restored.
    c->lost = true;
    c->script = SrLossScript{};
    c->pollsLeft = 0;
    c->resetFailuresLeft = 0;
}

SrCoop SrLossPoll(SrLossController* c)
{
    if (!c->lost)
        return SrCoop::Ok;
    if (c->pollsLeft > 0) {
        c->pollsLeft--;
        return SrCoop::Lost;
    }
    return c->script.kind == SrLossKind::ModeChanged ? SrCoop::WrongMode : SrCoop::NotReset;
}

bool SrLossRestore(SrLossController* c)
{
    if (!c->lost)
        return true;
    if (c->pollsLeft > 0)
        return false;
    if (c->resetFailuresLeft > 0) {
        c->resetFailuresLeft--;
        return false;
    }
    c->lost = false;
    return true;
}
