// kestrane-d3d7's own console command, reached by its wiring test.
#pragma once

// d3d_maxanisotropy [n]
void GL_MaxAnisotropy_f();
