// Location names: the named boxes of a map's location file, which the say macros use to
// tell team mates where a point is.
#pragma once
#include "core/mathlib.h"

inline constexpr int MAX_LOCATIONS = 64;
inline constexpr int LOCATION_NAME_SIZE = 32;

struct LocationEntry {
    Vec3 min;  // z lowered by 32 after loading
    Vec3 max;  // z raised by 32
    float sizeSum;  // the box's extent along the three axes, before the z widening
    char name[LOCATION_NAME_SIZE];
};

// Loads "locs/<map>.loc" of the world model; a missing file leaves the list empty.
void Loc_LoadLocations();
// The name of the box the point is in or nearest to; "somewhere" when none.
const char* Loc_GetLocation(const Vec3 point);
// The entries loaded.
int Loc_Count();
const LocationEntry* Loc_Entry(int index);
