#pragma once
// The map source: a readable text of entities with key/value pairs and axis-aligned boxes.
//
//   version 29                      (or 30; optional, 29 by default)
//   novis                           (optional: write an empty visibility lump)
//   world_root {
//       message "The Outpost"
//       box air   -256 -256 0  256 256 192  all=rock bottom=floor top=ceiling
//       box water -128 -128 -64 128 128 0   all=floor top=*water
//   }
//   player_start { origin "0 0 24" angle 90 }
//   door { speed 100 box solid 0 -32 0 8 32 96 all=door }
//
// World boxes are painted in file order over a world that is solid everywhere, so "air"
// boxes carve rooms and later boxes overwrite earlier ones. Boxes of any other entity are
// solid and make that entity's brush model. Face names: -x +x -y +y -z +z, and the groups
// all, sides (the four x/y faces), top (+z) and bottom (-z).
#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mapc {

// Leaf contents as the engine numbers them.
enum : int {
    CONTENTS_EMPTY = -1,
    CONTENTS_SOLID = -2,
    CONTENTS_WATER = -3,
    CONTENTS_SLIME = -4,
    CONTENTS_LAVA = -5,
    CONTENTS_SKY = -6,
};

// A source error; what() reads "file:line: message".
struct MapError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Face order of a box: -x, +x, -y, +y, -z, +z.
struct MapBox {
    int contents = CONTENTS_SOLID;
    std::array<int, 3> mins{}, maxs{};
    std::array<std::string, 6> textures;
    int line = 0;
};

struct MapEntity {
    std::string className;
    std::vector<std::pair<std::string, std::string>> keys; // source order
    std::vector<MapBox> boxes;
    int line = 0;

    const std::string* Find(const std::string& key) const;
};

struct MapSource {
    std::string fileName;
    int version = 29;
    bool noVis = false;
    std::vector<MapEntity> entities; // entities[0] is the world
};

// Parses a map text; throws MapError naming the file and line.
MapSource Map_Parse(const std::string& text, const std::string& fileName);

// "x y z" -> three numbers; false when the text is not three numbers.
bool Map_ParseVector(const std::string& text, double out[3]);

} // namespace mapc
