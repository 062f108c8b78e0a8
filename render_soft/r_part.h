// Particles in the software renderer: each live particle of the shared pool is plotted as
// a small square of its colour, z-tested against the world, then moved and aged.
#pragma once

struct Particle;

void R_DrawParticles();
void D_PlotParticle(const Particle* p);
