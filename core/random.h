// The program's one pseudo-random generator (0..32767), with the classic C library's
// linear congruential sequence so that runs repeat exactly.
#pragma once

int ks_rand();
void ks_srand(unsigned seed);
