/*
 * Advances a wrapping 32-bit seed and returns its bits 16 to 30.
 */
#include "core/random.h"

#include <cstdint>

namespace {
uint32_t seed = 1;
}

int ks_rand()
{
    seed = seed * 214013u + 2531011u;
    return (int)((seed >> 16) & 0x7FFF);
}

void ks_srand(unsigned s) { seed = s; }
