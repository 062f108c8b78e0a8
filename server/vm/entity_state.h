// The state of one entity as the network sends it: the server keeps one per entity as the
// baseline that updates are delta-coded against, the client one per entity it shows.
#pragma once
#include <cstdint>
#include "core/mathlib.h"

struct EntityState {
    Vec3 origin;
    Vec3 angles;
    int32_t modelIndex;
    int32_t frame;
    int32_t colormap;
    int32_t skin;
    int32_t effects;
};
static_assert(sizeof(EntityState) == 44, "the baseline is 44 bytes on every host");
