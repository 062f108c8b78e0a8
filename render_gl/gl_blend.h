// The colour passes over the finished view: the view blend and the contrast boost.
#pragma once

// The view blend's 2-D form, over the view rectangle (hardware gamma allowed).
void R_DrawViewBlend();
// Brightens the whole screen by `contrast` (hardware gamma allowed but not active).
void R_DrawContrast();
