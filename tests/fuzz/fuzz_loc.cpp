// libFuzzer target: a location file as the client loads it for its map, then names looked
// up for a few points. Seeds: the generated locs/start.loc.
#include "client/client.h"
#include "client/loc.h"
#include "model/model.h"
#include "tests/fuzz/fuzz_engine.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool made = [] {
        std::string dir = fuzz::Base() + "/zu1/locs";
        mkdir(dir.c_str(), 0755);
        return true;
    }();
    (void)made;
    fuzz::WriteGameFile("locs/fuzz.loc", data, size);
    static Model world;
    COM_CopyBounded(world.name, "maps/fuzz.bsp", sizeof world.name);
    fuzz::Guarded([&] {
        fuzz::StartEngine();
        cl.worldmodel = &world;
        Loc_LoadLocations();
        fuzz::Check(Loc_Count() >= 0 && Loc_Count() <= MAX_LOCATIONS, "location count");
        for (int i = 0; i < Loc_Count(); i++)
            fuzz::Check(memchr(Loc_Entry(i)->name, 0, LOCATION_NAME_SIZE) != nullptr, "unterminated name");
        const Vec3 points[] = {{0, 0, 0}, {1e30f, -1e30f, 0}, {100, 200, -300}};
        for (const Vec3& p : points)
            Loc_GetLocation(p);
    });
    cl.worldmodel = nullptr;
    return 0;
}
