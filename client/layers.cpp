// The records through which the client and the host reach the program's renderer and
// video layer; builds/ fills them before the host starts.
#include "client/renderer.h"
#include "client/screen_layer.h"
#include "client/ui/draw2d.h"
#include "client/video_layer.h"

VideoLayer ks_video;
ScreenLayer ks_screen;
Draw2DLayer ks_draw;
RendererLayer ks_render;
