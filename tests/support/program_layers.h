// A program as a test puts it together: its identity and the interface records its
// renderer and video layer fill. Installing one copies the records into place.
#pragma once
#include "client/renderer.h"
#include "client/screen_layer.h"
#include "client/ui/draw2d.h"
#include "client/video_layer.h"
#include "core/variant.h"
#include "model/model.h"

struct TestProgram {
    VariantTable id{};
    VideoLayer video{};
    ScreenLayer screen{};
    Draw2DLayer draw{};
    RendererLayer render{};
    ModelDrawHooks model{};
};

inline void UseProgram(const TestProgram& p)
{
    ks_variant = &p.id;
    ks_video = p.video;
    ks_screen = p.screen;
    ks_draw = p.draw;
    ks_render = p.render;
    mod_drawHooks = p.model;
}

// No program: every record empty.
inline void UseNoProgram()
{
    ks_variant = nullptr;
    ks_video = {};
    ks_screen = {};
    ks_draw = {};
    ks_render = {};
    mod_drawHooks = {};
}

// Puts back what was installed when it was made.
struct SavedLayers {
    const VariantTable* variant = ks_variant;
    VideoLayer video = ks_video;
    ScreenLayer screen = ks_screen;
    Draw2DLayer draw = ks_draw;
    RendererLayer render = ks_render;
    ModelDrawHooks model = mod_drawHooks;
    ~SavedLayers()
    {
        ks_variant = variant;
        ks_video = video;
        ks_screen = screen;
        ks_draw = draw;
        ks_render = render;
        mod_drawHooks = model;
    }
};
