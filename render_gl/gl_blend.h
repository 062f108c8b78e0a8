// The colour passes over the finished view: the view blend and the contrast boost.
#pragma once

// The view blend: over the view rectangle in the 2-D pass with hardware gamma allowed,
// else as a quad before the eye at the end of the 3-D view.
void R_DrawViewBlend();
// The 3-D view blend as one large triangle over the view.
void R_DrawViewBlendTriangle();
// Brightens the whole screen by `contrast` (hardware gamma allowed but not active).
void R_DrawContrast();
