// The GL renderer's particle drawing over the shared pool.
#pragma once

#include "client/particles.h"

void R_DrawParticles();
// Scale of a particle at depth d in front of the eye.
float R_ParticleScale(float depth);
