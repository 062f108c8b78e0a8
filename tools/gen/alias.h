#pragma once
// Alias models ("ZUPO" version 6) and sprites ("ZUSP" version 1): the in-memory forms the
// generator builds and their writers.
#include "tools/gen/canvas.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gen {

// Model effect flags.
enum AliasFlag : int {
    kFlagRocket = 1,
    kFlagGrenade = 2,
    kFlagGib = 4,
    kFlagRotate = 8,
    kFlagTracer = 0x10,
    kFlagZombieGib = 0x20,
    kFlagTracer2 = 0x40,
    kFlagTracer3 = 0x80,
};

struct Vec {
    double x = 0, y = 0, z = 0;
};

struct AliasPose {
    std::string name;
    std::vector<Vec> verts; // one position per mesh vertex
};

struct AliasFrame {
    std::vector<AliasPose> poses; // one for a single frame, several for a group
    std::vector<float> intervals; // groups: cumulative end times
};

struct AliasSkin {
    std::vector<Canvas> images;   // one, or a group
    std::vector<float> intervals; // groups: cumulative end times
};

struct AliasTexCoord {
    int onSeam = 0, s = 0, t = 0;
};

struct AliasTriangle {
    int facesFront = 1;
    std::array<int, 3> v{}; // in the file's winding
};

struct AliasModel {
    int skinWidth = 0, skinHeight = 0;
    std::vector<AliasSkin> skins;
    std::vector<AliasTexCoord> st;
    std::vector<AliasTriangle> tris;
    std::vector<AliasFrame> frames;
    Vec eye;
    int syncType = 0;
    int flags = 0;
};

// Scale, origin, bounding boxes and light normals are computed from the poses.
std::vector<uint8_t> Alias_Write(const AliasModel& m);

struct SpriteImage {
    Canvas image{1, 1};
    int originX = 0, originY = 0; // top-left corner relative to the sprite's origin (y up)
};

struct SpriteFrame {
    std::vector<SpriteImage> images; // one, or a group
    std::vector<float> intervals;    // groups: cumulative end times
};

struct SpriteModel {
    int type = 0; // orientation
    float beamLength = 0;
    int syncType = 0;
    std::vector<SpriteFrame> frames;
};

std::vector<uint8_t> Sprite_Write(const SpriteModel& s);

} // namespace gen
