#include "render_soft/r_main.h"

SoftFrameView r_frame;
int32_t r_lightStyleValues[256];
